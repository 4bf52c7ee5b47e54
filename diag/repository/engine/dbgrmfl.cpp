// Relation file references over the repository's block files. Open turns
// the file layer's errors into the store's own (missing, already there),
// reads and writes are timed into the reference's statistics with slow ones
// reported, and each write or removal bumps a process-wide change count
// that read-ahead buffers are checked against.
#include "diag/repository/engine/dbgrmfl.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqmki.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

namespace {

enum { kErrCreateExists = 48126, kErrMissing = 48166, kBlock = 4096 };

const char *file_name(const dbgrmflfr *fref) { return fref->loc.file.name; }

// Elapsed milliseconds of the low 32 bits of two clock readings, through a
// floating-point difference as the statistics have always been kept.
uint64_t elapsed_ms(uint64_t t0, uint64_t t1) {
  double d = double(uint32_t(t1)) - double(uint32_t(t0));
  if (d < 0) d += 4294967296.0;   // the low word wrapped
  return uint64_t(d);
}

void resignal(dbgc *ctx) { kgerse(ctx->gp); }

std::atomic<uint64_t> g_changes{0};
// Writes that reached a file (held pages go out later), counted per slot
// of the file's name, and removals or replacements of any file.
constexpr uint32_t kFileSlots = 256;
std::atomic<uint64_t> g_file_changes[kFileSlots];
std::atomic<uint64_t> g_all_files{0};
// The latest page writes of every slot, by the slot's count after each: a
// run read ahead stays good for the pages none of the writes since its
// request touched.
struct SlotWrite {
  uint32_t slot, first, count;
  uint64_t after;
};
constexpr uint32_t kWriteLog = 64;
std::mutex g_log_mu;
SlotWrite g_log[kWriteLog];
uint32_t g_log_next = 0;

uint32_t mix(uint32_t h, const char *s) {
  for (; *s; ++s) h = (h ^ uint8_t(*s)) * 16777619u;
  return h;
}

// Relation files stay open between uses (kept in the repository context's
// table): a relation opened per statement is not identified and opened
// again each time. Keeping a descriptor must defer no sync: read-only ones
// write through, and a write descriptor is synced first as its close would
// sync it (none when the transaction it wrote in syncs the file at its end).
bool keepable(const dbgrmflfr *fref, uint32_t how) {
  return fref->loc.file.svc == DBGR_SVC_METADATA &&
         (how == (uint32_t(DBGRMFL_READ) | DBGRMFL_DIRECT) || how == uint32_t(DBGRMFL_RDWR));
}
skgfiov *iov_of(const dbgrmflfr *fref) { return static_cast<skgfiov *>(fref->fd.bds.iov); }
// A write descriptor whose close would sync it is synced as that close
// would, first; false when that fails (the close then reports it).
bool keep_defers_no_sync(const dbgrmflfr *fref) {
  if (fref->fd.opflags != uint32_t(DBGRMFL_RDWR)) return true;
  skgfiov *iov = iov_of(fref);
  if (!iov || iov->sys.aiopend) return false;
  if (!(iov->sys.syncflags & (4 | 8 | SKGF_SYNC_NOCLOSE))) {
    if (sskgfr_fdatasync(iov->sys.fd)) return false;
    iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
  }
  return true;
}

bool path_of(dbgc *ctx, const fileloc *fl, char *buf, size_t size) {
  int32_t before = kgetop(ctx->gp);
  if (dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, buf, size, DBGRF_FORM_PHYS, 0, 0)) return true;
  kge::drop_to(ctx->gp, before);
  return false;
}

// A relation's metadata file named in fl: false, the error dropped, when
// the name cannot be placed.
bool metadata_loc(dbgc *ctx, const char *name, const char *althome, fileloc *fl) {
  memset(fl, 0, sizeof *fl);
  int32_t before = kgetop(ctx->gp);
  if (dbgrfsfln_set_fileloc_namesvcalt(ctx, fl, DBGR_SVC_METADATA, name, althome)) return true;
  kge::drop_to(ctx->gp, before);
  return false;
}

}  // namespace

extern "C" {

dbgtbBucket *dbgrmflcfr_create_file_reference(dbgc *ctx, const char *name, dbgrmflfr *fref, dbgtbBucket *bucket,
                                              int32_t svc, const char *althome) {
  memset(fref, 0, sizeof *fref);
  dbgrfsfln_set_fileloc_namesvcalt(ctx, &fref->loc, svc, name, althome);
  fref->bucket = bucket;
  fref->flags = DBGRMFL_MADE;
  return bucket;
}

void dbgrmflof_open_file(dbgc *ctx, dbgrmflfr *fref, uint32_t mode, uint32_t bcount, int32_t errnum) {
  kgsmp *gp = ctx->gp;
  if (!(fref->flags & DBGRMFL_MADE)) kgesin(gp, dbgc_fac(ctx), "dbgrmflof_open_file_1", 0);
  bool create = (mode & DBGRMFL_CREATE_BIT) != 0;
  // Writes are plain: callers sync where order matters and close syncs the
  // rest. A reference that only reads is opened writing through, so that
  // its close has nothing to flush.
  uint32_t how = mode == DBGRMFL_READ ? mode | DBGRMFL_DIRECT : mode;
  fref->kept = 0;
  if (!create && keepable(fref, how)) {
    char path[DBGRF_PFNAME_LEN + 1];
    uint64_t done = 0, known[2];
    bool have = path_of(ctx, &fref->loc, path, sizeof path);
    // A relation opened per statement inside a transaction that keeps it
    // is taken back without a look at its path.
    bool vouched = have && dbgrmxc_known_file(ctx, path, &known[0], &known[1]);
    if (have && dbgrfk_take(ctx, path, how, &fref->fd, &fref->kept, &done, vouched ? known : nullptr)) {
      // Same file as when parked: what was learned of its space maps holds.
      fref->map_done = done;
      fref->flags |= DBGRMFL_OPEN;
      if (how == uint32_t(DBGRMFL_RDWR)) {
        fref->flags |= DBGRMFL_WRITE;
        // Its new writes are this reference's to sync, at close by default.
        if (skgfiov *iov = iov_of(fref)) iov->sys.syncflags &= ~SKGF_SYNC_NOCLOSE;
      }
      return;
    }
  }
  if (!dbgrfobf_open_block_file(ctx, &fref->loc, how, kBlock, create ? bcount : 0, &fref->fd)) {
    int32_t top = kgetop(gp), cause = top > 0 ? kgeerr(gp, top - 1) : 0;
    // The file layer stacks its summary on top of the cause; look at both.
    bool exists = false, missing = false;
    for (int32_t i = top - 1; i >= 0 && i >= top - 3; --i) {
      if (kgeerr(gp, i) == kErrCreateExists) exists = true;
      if (kgeerr(gp, i) == kErrMissing) missing = true;
    }
    if (create) {
      if (exists) kgesec0(gp, dbgc_fac(ctx), errnum);
      if (cause) resignal(ctx);
      kgesec1(gp, dbgc_fac(ctx), DBGRM_ERR_OPEN, KGE_STR(file_name(fref)));
    }
    if (missing) kgesec1(gp, dbgc_fac(ctx), DBGRM_ERR_NOFILE, KGE_STR(file_name(fref)));
    kgesec1(gp, dbgc_fac(ctx), DBGRM_ERR_OPEN, KGE_STR(file_name(fref)));
  }
  fref->flags |= DBGRMFL_OPEN;
  if (mode == DBGRMFL_RDWR) fref->flags |= DBGRMFL_WRITE;
}

void dbgrmflcf_close_file(dbgc *ctx, dbgrmflfr *fref) {
  if (!(fref->flags & DBGRMFL_MADE))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmflcf_close_file_1", 1, KGE_NUM(fref->flags));
  if (fref->flags & DBGRMFL_OPEN) {
    dbgrmxc_held_close(ctx, fref);
    if (keepable(fref, fref->fd.opflags) && keep_defers_no_sync(fref) &&
        dbgrfk_keep(ctx, &fref->fd, fref->fd.opflags, fref->kept, fref->map_done)) {
      fref->kept = 0;
      fref->flags &= uint16_t(~DBGRMFL_OPEN);
      return;
    }
  }
  fref->kept = 0;
  if (!dbgrfcf_close_file(ctx, &fref->fd)) resignal(ctx);
  fref->flags &= uint16_t(~DBGRMFL_OPEN);
}

void dbgrmfliow_iowait(dbgc *ctx, dbgrmflfr *fref, uint64_t elapsed) {
  if (elapsed <= DBGRMFL_SLOW_MS) return;
  if (!dbgr_flag(ctx, DBGR_F_TOOLCMD)) return;
  kgsmp *gp = ctx->gp;
  // Recorded, dumped and cleared again by the soft report: the I/O succeeded.
  kgesoftnmierr(gp, dbgc_fac(ctx), "dbgrmflrp_read_page_io_time", 2, KGE_STR(file_name(fref)), KGE_NUM(elapsed));
}

// ---------------------------------------------------------------------------
// Pages of held relation locks.

namespace {

constexpr uint32_t kLockFiles = 8, kLockPages = 16;
constexpr uint64_t kStale = ~uint64_t(0);
constexpr char kLockType[] = "AM", kTurnType[] = "AT";

struct LockEntry {
  bool used;
  char path[DBGRF_PFNAME_LEN + 1];   // the relation file
  uint32_t slot;                     // its change slot
  uint32_t id1, id2;                 // its lock's key
  const dbgc *ctx;                   // the context whose hold the copies are of
  uint64_t seq;                      // that hold's mark number (0: none)
  uint64_t gen;                      // the file's count the copies match, kStale: none
  bool checked;                      // the descriptor's file compared in this hold
  bool have_id;
  uint64_t dev, ino;                 // the file the copies came from
  uint32_t n;
  uint32_t page[kLockPages];
  uint64_t last[kLockPages];
  uint8_t *buf;                      // kLockPages pages, from the table's heap
  uint64_t tick;
};

struct LockTable {
  LockEntry e[kLockFiles];
  uint64_t tick;
  uint64_t hits;
};

std::mutex g_lock_mu;
std::atomic<uint32_t> g_lock_used{0};
std::atomic<bool> g_lock_keep{true};

LockTable *lock_table(kgsmp *gp, bool make, kghds **heap = nullptr) {
  kghds *h = nullptr;
  if (!make && !gp->dbgrmkit_) return nullptr;
  void **slot = dbgrmqmki_process_slot(gp, &h);
  if (!*slot && make)
    *slot = kghalf(gp, h, sizeof(LockTable), 1, 0, "held lock pages table");
  if (heap) *heap = h;
  return static_cast<LockTable *>(*slot);
}

void lock_forget(LockEntry &e) {
  e.n = 0;
  e.gen = kStale;
}

// Writes that reached a file of the slot and images put back, by this
// process. A removal or replacement of the file itself drops its copies
// by name (lock_drop_path); a file made again under the name is another
// file to the descriptor check.
uint64_t gen_of_slot(uint32_t slot) { return dbgrmfl_slot_writes(slot) + dbgrmxc_undone(); }

void lock_drop_path(dbgc *ctx, const char *path) {
  if (!g_lock_used.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> g(g_lock_mu);
  LockTable *t = lock_table(ctx->gp, false);
  if (!t) return;
  for (LockEntry &e : t->e)
    if (e.used && strcmp(e.path, path) == 0) {
      lock_forget(e);
      e.have_id = false;
    }
}

// A file whose name is not known went: no copies stay good.
void lock_forget_all(dbgc *ctx) {
  std::lock_guard<std::mutex> g(g_lock_mu);
  if (LockTable *t = lock_table(ctx->gp, false))
    for (LockEntry &e : t->e) lock_forget(e), e.have_id = false;
}

// The entry of fref's file whose copies are good for the caller now: the
// caller's context holds the file's lock through the hold they are of,
// and nothing changed the file since they matched it. A write may also
// refresh them once that hold ended while the thread still holds the
// relation's turn (its transaction's end writes so): the next hold keeps
// them only if no one took the lock in between. Under g_lock_mu.
LockEntry *lock_valid(dbgc *ctx, LockTable *t, const dbgrmflfr *fref, bool writing = false) {
  if (!(fref->flags & DBGRMFL_OPEN)) return nullptr;
  uint32_t slot = dbgrmfl_file_slot(fref);
  for (LockEntry &e : t->e) {
    if (!e.used || e.slot != slot || e.ctx != ctx || strcmp(e.path, fref->fd.path) != 0) continue;
    if (!e.seq || e.gen == kStale) return nullptr;
    if (e.gen != gen_of_slot(slot)) {
      lock_forget(e);
      return nullptr;
    }
    // Out of the hold the copies are not given, yet stay for the next one.
    uint64_t held = dbgrf_lck_held_seq(kLockType, e.id1, e.id2);
    if (held != e.seq && !(writing && !held && dbgrf_lck_held_seq(kTurnType, e.id1, e.id2))) return nullptr;
    if (!e.checked) {
      // Once per hold: the descriptor is of the file the copies came from.
      const auto *iov = static_cast<const skgfiov *>(fref->fd.bds.iov);
      struct stat st;
      if (!iov || fstat(iov->sys.fd, &st) != 0) {
        lock_forget(e);
        return nullptr;
      }
      if (!e.have_id || e.dev != uint64_t(st.st_dev) || e.ino != uint64_t(st.st_ino)) e.n = 0;
      e.dev = uint64_t(st.st_dev);
      e.ino = uint64_t(st.st_ino);
      e.have_id = true;
      e.checked = true;
    }
    e.tick = ++t->tick;
    return &e;
  }
  return nullptr;
}

// Page p's copy in e, made when make and there is none (the least recently
// used goes), else null.
uint8_t *lock_page(LockTable *t, LockEntry &e, uint32_t p, bool make) {
  for (uint32_t i = 0; i < e.n; ++i)
    if (e.page[i] == p) {
      e.last[i] = ++t->tick;
      return e.buf + size_t(i) * DBGRM_PAGE_SIZE;
    }
  if (!make) return nullptr;
  uint32_t i = e.n;
  if (i == kLockPages) {
    i = 0;
    for (uint32_t k = 1; k < kLockPages; ++k)
      if (e.last[k] < e.last[i]) i = k;
  } else {
    ++e.n;
  }
  e.page[i] = p;
  e.last[i] = ++t->tick;
  return e.buf + size_t(i) * DBGRM_PAGE_SIZE;
}

// Single-page reads: the copy when good (1), else nothing (0, *gen the
// count to fill the copy from the disk's page with).
int lock_read(dbgc *ctx, const dbgrmflfr *fref, uint32_t p, void *buf, uint64_t *gen) {
  *gen = kStale;
  if (!g_lock_used.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> g(g_lock_mu);
  LockTable *t = lock_table(ctx->gp, false);
  LockEntry *e = t ? lock_valid(ctx, t, fref) : nullptr;
  if (!e) return 0;
  if (const uint8_t *c = lock_page(t, *e, p, false)) {
    memcpy(buf, c, DBGRM_PAGE_SIZE);
    ++t->hits;
    return 1;
  }
  *gen = e->gen;
  return 0;
}

// The page as the disk gave it, read while the count stood at gen.
void lock_filled(dbgc *ctx, const dbgrmflfr *fref, uint32_t p, const void *buf, uint64_t gen) {
  if (gen == kStale) return;
  std::lock_guard<std::mutex> g(g_lock_mu);
  LockTable *t = lock_table(ctx->gp, false);
  LockEntry *e = t ? lock_valid(ctx, t, fref) : nullptr;
  if (e && e->gen == gen) memcpy(lock_page(t, *e, p, true), buf, DBGRM_PAGE_SIZE);
}

// A write through fref begins: the copies of its file are not good until
// it ends well. The entry's index (and its hold) for lock_wrote, or -1.
int lock_writing(dbgc *ctx, const dbgrmflfr *fref, uint64_t *seq) {
  if (!g_lock_used.load(std::memory_order_relaxed)) return -1;
  std::lock_guard<std::mutex> g(g_lock_mu);
  LockTable *t = lock_table(ctx->gp, false);
  LockEntry *e = t ? lock_valid(ctx, t, fref, true) : nullptr;
  if (!e) return -1;
  e->gen = kStale;
  *seq = e->seq;
  return int(e - t->e);
}

// The write begun at lock_writing reached the file: the copies take its
// pages (a single page is kept when it had no copy) and match again.
void lock_wrote(dbgc *ctx, const dbgrmflfr *fref, int idx, uint64_t seq, uint32_t n, const uint32_t *firsts,
                const uint32_t *counts, uint8_t *const *bufs) {
  if (idx < 0) return;
  std::lock_guard<std::mutex> g(g_lock_mu);
  LockTable *t = lock_table(ctx->gp, false);
  if (!t) return;
  LockEntry &e = t->e[idx];
  if (!e.used || e.seq != seq || e.ctx != ctx || e.gen != kStale || strcmp(e.path, fref->fd.path) != 0) return;
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t k = 0; k < counts[r]; ++k) {
      bool one = n == 1 && counts[r] == 1;
      if (uint8_t *c = lock_page(t, e, firsts[r] + k, one))
        memcpy(c, bufs[r] + size_t(k) * DBGRM_PAGE_SIZE, DBGRM_PAGE_SIZE);
    }
  e.gen = gen_of_slot(e.slot);
}

}  // namespace

void dbgrmfl_keep_lock_pages(int32_t on) { g_lock_keep.store(on != 0, std::memory_order_relaxed); }

void dbgrmfl_lock_taken(dbgc *ctx, const char *name, const char *althome, const dbgrf_lck_hdl *hdl, uint32_t id1,
                        uint32_t id2, bool turn) {
  if (!hdl) return;
  // A hold without the turn (or with the copies off) is given no copies
  // and leaves none to the next.
  const bool keep = turn && g_lock_keep.load(std::memory_order_relaxed);
  dbgrmflfr fr;
  char path[DBGRF_PFNAME_LEN + 1];
  if (!metadata_loc(ctx, name, althome, &fr.loc)) return;
  bool have = path_of(ctx, &fr.loc, path, sizeof path);
  uint32_t slot = dbgrmfl_file_slot(&fr);
  std::lock_guard<std::mutex> g(g_lock_mu);
  kghds *heap = nullptr;
  LockTable *t = nullptr;
  LockEntry *e = nullptr;
  if (have) {
    t = lock_table(ctx->gp, true, &heap);
    for (LockEntry &x : t->e)
      if (x.used && x.slot == slot && strcmp(x.path, path) == 0) e = &x;
  } else if ((t = lock_table(ctx->gp, false))) {
    // No name to keep copies under: none of this key may stay good.
    for (LockEntry &x : t->e)
      if (x.used && x.id1 == id1 && x.id2 == id2) lock_forget(x), x.seq = 0;
    return;
  }
  if (!t) return;
  uint64_t now = gen_of_slot(slot);
  if (e) {
    bool good = e->ctx == ctx && e->seq && e->seq == hdl->lds.prev_seq && e->gen == now;
    if (!good) e->n = 0;
  } else {
    e = &t->e[0];
    for (LockEntry &x : t->e) {
      if (!x.used) {
        e = &x;
        break;
      }
      if (x.tick < e->tick) e = &x;
    }
    if (!e->buf)
      e->buf = static_cast<uint8_t *>(kghalf(ctx->gp, heap, size_t(kLockPages) * DBGRM_PAGE_SIZE, 0, 0,
                                             "held lock pages"));
    if (!e->used) g_lock_used.fetch_add(1, std::memory_order_relaxed);
    e->used = true;
    snprintf(e->path, sizeof e->path, "%s", path);
    e->slot = slot;
    e->n = 0;
    e->have_id = false;
  }
  if (!keep) e->n = 0;
  e->id1 = id1;
  e->id2 = id2;
  e->ctx = ctx;
  e->seq = keep ? hdl->lds.seq : 0;
  e->gen = now;
  e->checked = false;
  e->tick = ++t->tick;
}

uint64_t dbgrmfl_lock_page_hits(dbgc *ctx) {
  std::lock_guard<std::mutex> g(g_lock_mu);
  LockTable *t = lock_table(ctx->gp, false);
  return t ? t->hits : 0;
}

// Under the relation lock only this process changes the file: through
// the reference itself (whose writes drop the pages they write), by writes
// of any reference that reached the file, and by put-backs.
static uint64_t locked_gen(const dbgrmflfr *fref) {
  return dbgrmfl_slot_changes(dbgrmfl_file_slot(fref)) + dbgrmxc_undone();
}

// Page p's copy read ahead, as the file still holds it; null when there is
// none or it may be older than the file.
static const uint8_t *take_pre(dbgrmflfr *fref, uint32_t p) {
  if (fref->pre_gen != locked_gen(fref)) {
    fref->pre_n = 0;
    return nullptr;
  }
  for (uint32_t i = 0; i < fref->pre_n; ++i)
    if (fref->pre_buf[i] && fref->pre_page[i] == p) return fref->pre_buf[i];
  return nullptr;
}

int dbgrmflrp_read_page(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, void *buf, uint32_t bytes) {
  if (!(fref->flags & (DBGRMFL_MADE | DBGRMFL_OPEN)))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmflrp_read_page_1", 1, KGE_NUM(fref->flags));
  // A page the current transaction holds back is newer than the disk's.
  if (dbgrmxc_held_read(ctx, fref, first, count, static_cast<uint8_t *>(buf))) return 1;
  if (fref->pre_n && count == 1) {
    if (const uint8_t *pre = take_pre(fref, first)) {
      if (pre != buf) memcpy(buf, pre, DBGRM_PAGE_SIZE);
      return 0;
    }
  }
  uint64_t gen = kStale;
  bool one = count == 1 && bytes == DBGRM_PAGE_SIZE;
  if (one && lock_read(ctx, fref, first, buf, &gen)) return 0;
  ++fref->reads;
  uint64_t t0 = sltrgatime64();
  uint32_t blocks = count, size = bytes;
  if (!dbgrfrbf_read_block_file(ctx, &fref->fd, first, &blocks, buf, &size)) resignal(ctx);
  uint64_t e = elapsed_ms(t0, sltrgatime64());
  if (e > fref->maxrd) fref->maxrd = e;
  fref->totrd += e;
  dbgrmfliow_iowait(ctx, fref, e);
  if (count > 1) dbgrmxc_held_patch(ctx, fref, first, count, static_cast<uint8_t *>(buf));
  else if (one && blocks == 1 && size == bytes) lock_filled(ctx, fref, first, buf, gen);
  return 0;
}

int dbgrmflrm_read_pages(dbgc *ctx, dbgrmflfr *fref, uint32_t n, const uint32_t *pages, uint8_t *const *bufs,
                         uint8_t *held) {
  if (!(fref->flags & DBGRMFL_OPEN) || n > DBGRF_MANY_BLOCKS) return 0;
  uint32_t want[DBGRF_MANY_BLOCKS];
  void *into[DBGRF_MANY_BLOCKS];
  uint32_t m = 0;
  uint64_t gen = kStale;
  for (uint32_t i = 0; i < n; ++i) {
    held[i] = uint8_t(dbgrmxc_held_read(ctx, fref, pages[i], 1, bufs[i]) ? 1 : 0);
    uint64_t g = kStale;
    if (held[i] || lock_read(ctx, fref, pages[i], bufs[i], &g)) continue;
    if (g != kStale) gen = g;
    want[m] = pages[i], into[m++] = bufs[i];
  }
  if (!m) return 1;
  uint64_t t0 = sltrgatime64();
  if (!dbgrfrmb_read_many_blocks(ctx, &fref->fd, m, want, into)) return 0;
  fref->reads += m;
  uint64_t e = elapsed_ms(t0, sltrgatime64());
  if (e > fref->maxrd) fref->maxrd = e;
  fref->totrd += e;
  dbgrmfliow_iowait(ctx, fref, e);
  for (uint32_t i = 0; i < m; ++i) lock_filled(ctx, fref, want[i], into[i], gen);
  return 1;
}

// Pages read ahead that a write through the reference replaces go (one
// the transaction holds is read from there until it is written so).
static void pre_written(dbgrmflfr *fref, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < fref->pre_n; ++i)
    if (fref->pre_page[i] - first < count) fref->pre_buf[i] = nullptr;
}

int dbgrmfl_pre_read(dbgc *ctx, dbgrmflfr *fref, uint32_t n, const uint32_t *pages, uint8_t *const *bufs) {
  fref->pre_n = 0;
  if (n > DBGRMFL_PRE) return 0;
  uint8_t held[DBGRMFL_PRE] = {};
  uint64_t gen = locked_gen(fref);
  if (!dbgrmflrm_read_pages(ctx, fref, n, pages, bufs, held)) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    fref->pre_page[i] = pages[i];
    fref->pre_buf[i] = held[i] ? nullptr : bufs[i];
  }
  fref->pre_n = n;
  fref->pre_gen = gen;
  return 1;
}

void dbgrmfl_pre_drop(dbgrmflfr *fref, uint32_t keep) {
  if (fref->pre_n > keep) fref->pre_n = keep;
}

void dbgrmflwp_write_page(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, void *buf, uint32_t bytes) {
  if (!(fref->flags & (DBGRMFL_MADE | DBGRMFL_OPEN)))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmflwp_write_page_1", 1, KGE_NUM(fref->flags));
  ++fref->writes;
  g_changes.fetch_add(1, std::memory_order_relaxed);
  dbgrmxc_map_written(ctx, fref, first, count, static_cast<const uint8_t *>(buf));
  if (dbgrmxc_held_write(ctx, fref, first, count, static_cast<uint8_t *>(buf))) return;
  dbgrmfl_write_through(ctx, fref, first, count, buf, bytes);
}

// What a write through the reference changes before the disk sees it.
static void about_to_write(dbgrmflfr *fref, uint32_t first, uint32_t count) {
  // The reference's own write leaves its other pages read ahead good.
  bool pre_current = fref->pre_n && fref->pre_gen == locked_gen(fref);
  pre_written(fref, first, count);
  uint32_t slot = dbgrmfl_file_slot(fref);
  {
    std::lock_guard<std::mutex> hold(g_log_mu);
    uint64_t after = g_file_changes[slot].fetch_add(1, std::memory_order_relaxed) + 1;
    g_log[g_log_next++ % kWriteLog] = SlotWrite{slot, first, count, after};
  }
  if (pre_current) fref->pre_gen = locked_gen(fref);
}

static void written(dbgc *ctx, dbgrmflfr *fref, uint64_t t0) {
  uint64_t e = elapsed_ms(t0, sltrgatime64());
  if (e > fref->maxwr) fref->maxwr = e;
  fref->totwr += e;
  dbgrmfliow_iowait(ctx, fref, e);
}

void dbgrmfl_write_through(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, void *buf, uint32_t bytes) {
  uint64_t seq = 0;
  int held = lock_writing(ctx, fref, &seq);
  about_to_write(fref, first, count);
  uint64_t t0 = sltrgatime64();
  uint32_t blocks = count, size = bytes;
  if (!dbgrfwbf_write_block_file(ctx, &fref->fd, first, &blocks, buf, &size)) resignal(ctx);
  written(ctx, fref, t0);
  if (held >= 0 && blocks == count && size == bytes && bytes == count * DBGRM_PAGE_SIZE) {
    uint8_t *b = static_cast<uint8_t *>(buf);
    lock_wrote(ctx, fref, held, seq, 1, &first, &count, &b);
  }
}

void dbgrmfl_write_runs(dbgc *ctx, dbgrmflfr *fref, uint32_t n, const uint32_t *firsts, const uint32_t *counts,
                        uint8_t *const *bufs) {
  if (n == 1) return dbgrmfl_write_through(ctx, fref, firsts[0], counts[0], bufs[0], counts[0] * DBGRM_PAGE_SIZE);
  uint64_t seq = 0;
  int held = lock_writing(ctx, fref, &seq);
  for (uint32_t i = 0; i < n; ++i) about_to_write(fref, firsts[i], counts[i]);
  uint64_t t0 = sltrgatime64();
  void *into[DBGRF_MANY_BLOCKS];
  for (uint32_t i = 0; i < n; ++i) into[i] = bufs[i];
  if (!dbgrfwmr_write_many_runs(ctx, &fref->fd, n, firsts, counts, into)) resignal(ctx);
  written(ctx, fref, t0);
  lock_wrote(ctx, fref, held, seq, n, firsts, counts, bufs);
}

void dbgrmflrf_remove_file(dbgc *ctx, dbgrmflfr *fref) {
  if (!(fref->flags & DBGRMFL_MADE))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmflrf_remove_file_1", 1, KGE_NUM(fref->flags));
  g_changes.fetch_add(1, std::memory_order_relaxed);
  g_all_files.fetch_add(1, std::memory_order_relaxed);
  char path[DBGRF_PFNAME_LEN + 1];
  if (path_of(ctx, &fref->loc, path, sizeof path)) {
    dbgrfk_drop(ctx, path);
    lock_drop_path(ctx, path);
  } else {
    lock_forget_all(ctx);
  }
  if (!dbgrfrmfi_remove_file_i(ctx, &fref->loc, 0, 1, "dbgrmflrf_remove_file")) resignal(ctx);
}

uint64_t dbgrmfl_changes(void) { return g_changes.load(std::memory_order_relaxed); }
uint64_t dbgrmfl_page_gen(void) { return dbgrmfl_changes() + dbgrmxc_outcomes(); }
uint32_t dbgrmfl_file_slot(const dbgrmflfr *fref) {
  // The fields that tell two references of one file apart (as the
  // transaction layer compares them).
  uint32_t h = 2166136261u;
  h = (h ^ uint32_t(fref->loc.file.svc)) * 16777619u;
  h = (h ^ uint32_t(fref->loc.path.altoff)) * 16777619u;
  h = mix(h, fref->loc.file.name);
  h = mix(h, fref->loc.path.text);
  // The low bits of the product alone would see only the names' low bits.
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return h % kFileSlots;
}

uint64_t dbgrmfl_slot_changes(uint32_t slot) {
  return g_all_files.load(std::memory_order_relaxed) +
         g_file_changes[slot % kFileSlots].load(std::memory_order_relaxed);
}

uint64_t dbgrmfl_slot_writes(uint32_t slot) { return g_file_changes[slot % kFileSlots].load(std::memory_order_relaxed); }

int dbgrmfl_slot_untouched(uint32_t slot, uint64_t since, uint64_t upto, uint32_t page) {
  if (upto < since) return 0;
  std::lock_guard<std::mutex> hold(g_log_mu);
  uint64_t seen = 0;
  for (const SlotWrite &w : g_log) {
    if (w.slot != slot % kFileSlots || w.after <= since || w.after > upto) continue;
    if (page >= w.first && page - w.first < w.count) return 0;
    ++seen;
  }
  // A write the log no longer holds may have touched it.
  return seen == upto - since;
}
uint64_t dbgrmfl_replacements(void) { return g_all_files.load(std::memory_order_relaxed); }

uint32_t dbgrmfl_run_span(const dbgrmflfr *fref, uint32_t p, uint32_t want) {
  uint32_t pages = (fref->flags & DBGRMFL_OPEN) ? fref->fd.bds.nblocks : 0;
  uint32_t n = pages > p ? pages - p : 0;
  if (n > want) n = want;
  return n > DBGRMFL_RUN_PAGES ? uint32_t(DBGRMFL_RUN_PAGES) : n;
}

// The run's buffer made ready for n pages, no read in flight into it.
static void run_prepare(dbgc *ctx, dbgrmflrun *run, uint32_t n, const char *heap_comment) {
  kgsmp *gp = ctx->gp;
  if (n > DBGRMFL_RUN_PAGES)
    kgesin(gp, dbgc_fac(ctx), "dbgrmfl_run_read_1", 2, KGE_NUM(n), KGE_NUM(DBGRMFL_RUN_PAGES));
  dbgrmfl_run_drop(ctx, run);
  run->count = 0;
  if (run->cap < n) {
    if (run->mem) kghfrf(gp, ctx->heap, run->mem, heap_comment);
    run->mem = kghalf(gp, ctx->heap, size_t(n) * DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN, 0, 0, heap_comment);
    run->buf = dbgrm_page_align(run->mem);
    run->cap = n;
  }
}

int dbgrmfl_run_read(dbgc *ctx, dbgrmflrun *run, dbgrmflfr *fref, uint32_t p, uint32_t n, uint64_t gen,
                     const char *heap_comment) {
  kgsmp *gp = ctx->gp;
  run_prepare(ctx, run, n, heap_comment);
  int32_t before = kgetop(gp);
  if (dbgc_protect(ctx, [&] { dbgrmflrp_read_page(ctx, fref, p, n, run->buf, n * DBGRM_PAGE_SIZE); })) {
    kge::drop_to(gp, before);
    return 0;
  }
  run->first = p;
  run->count = n;
  run->gen = gen;
  return 1;
}

int dbgrmfl_run_start(dbgc *ctx, dbgrmflrun *run, dbgrmflfr *fref, uint32_t p, uint32_t n, uint64_t gen,
                      const char *heap_comment) {
  if (!(fref->flags & DBGRMFL_OPEN) || n < 1) return 0;
  run_prepare(ctx, run, n, heap_comment);
  if (!run->req)
    run->req = kghalf(ctx->gp, ctx->heap, sizeof(sdbgrfb_aread), 1, 0, "read-ahead request");
  auto *ar = static_cast<sdbgrfb_aread *>(run->req);
  if (!dbgrfsar_start_read(ctx, &fref->fd, p, n, run->buf, ar)) return 0;
  ++fref->reads;
  run->first = p;
  run->want = n;
  run->gen = gen;
  return 1;
}

int dbgrmfl_run_finish(dbgc *ctx, dbgrmflrun *run, dbgrmflfr *fref) {
  auto *ar = static_cast<sdbgrfb_aread *>(run->req);
  run->count = 0;
  if (!ar || !ar->busy) return 0;
  uint64_t t0 = sltrgatime64();
  int whole = dbgrfcar_collect_read(ctx, ar);
  uint64_t e = elapsed_ms(t0, sltrgatime64());
  if (e > fref->maxrd) fref->maxrd = e;
  fref->totrd += e;
  if (!whole) return 0;
  dbgrmfliow_iowait(ctx, fref, e);
  // Pages the transaction holds back are newer than the disk's.
  dbgrmxc_held_patch(ctx, fref, run->first, run->want, run->buf);
  run->count = run->want;
  return 1;
}

void dbgrmfl_run_drop(dbgc *ctx, dbgrmflrun *run) {
  auto *ar = static_cast<sdbgrfb_aread *>(run->req);
  if (ar && ar->busy) dbgrfcar_collect_read(ctx, ar);
  run->count = 0;
}

uint32_t dbgrmfl_run_pending(const dbgrmflrun *run) {
  auto *ar = static_cast<const sdbgrfb_aread *>(run->req);
  return ar && ar->busy ? run->want : 0;
}

const uint8_t *dbgrmfl_run_page(const dbgrmflrun *run, uint32_t p, uint64_t gen) {
  if (!run->count || p < run->first || p - run->first >= run->count || run->gen != gen) return nullptr;
  return run->buf + size_t(p - run->first) * DBGRM_PAGE_SIZE;
}

void dbgrmfl_run_free(dbgc *ctx, dbgrmflrun *run, const char *heap_comment) {
  dbgrmfl_run_drop(ctx, run);
  if (run->req) kghfrf(ctx->gp, ctx->heap, run->req, "read-ahead request");
  run->req = nullptr;
  if (run->mem) kghfrf(ctx->gp, ctx->heap, run->mem, heap_comment);
  run->mem = nullptr;
  run->buf = nullptr;
  run->cap = 0;
  run->count = 0;
}

int dbgrmfl_signature(dbgc *ctx, const char *name, const char *althome, dbgrmflsig *out) {
  fileloc fl;
  char path[DBGRF_PFNAME_LEN + 1];
  if (!metadata_loc(ctx, name, althome, &fl)) return 0;
  struct stat st;
  if (!path_of(ctx, &fl, path, sizeof path) || fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return 0;
  *out = dbgrmflsig{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                    int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)};
  return 1;
}

int dbgrmfl_present(dbgc *ctx, const dbgrmflfr *fref) {
  if (!(fref->flags & DBGRMFL_MADE)) return -1;
  char path[DBGRF_PFNAME_LEN + 1];
  if (!path_of(ctx, &fref->loc, path, sizeof path)) return -1;
  struct stat st;
  if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

void dbgrmfl_forget(dbgc *ctx, const char *name, const char *althome) {
  g_all_files.fetch_add(1, std::memory_order_relaxed);
  fileloc fl;
  char path[DBGRF_PFNAME_LEN + 1];
  if (!metadata_loc(ctx, name, althome, &fl)) {
    lock_forget_all(ctx);
    return;
  }
  if (path_of(ctx, &fl, path, sizeof path)) {
    dbgrfk_drop(ctx, path);
    lock_drop_path(ctx, path);
  } else {
    lock_forget_all(ctx);
  }
}

}  // extern "C"
