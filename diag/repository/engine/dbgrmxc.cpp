// Before-image transactions. Before a data, key or space-map page first
// changes in transaction seq, its disk image (not the caller's half-changed
// copy) goes to the next slot of BI<seq>.bi, and that file is synced (its
// directory entry was at begin) before the page is written: no page on disk
// is newer than its undo. The page's stamp (seq, slot and a random tag
// the slot repeats; seq's low 48 bits in a map page's spare header bytes)
// names that image. The transaction holds the "BI" lock of seq to its end;
// another that meets the stamp first looks for the file (none: finished,
// with no lock file made), then tries the lock. Busy: the owner runs, and a
// reader takes the saved image. No file: the change is final (commit deletes
// it after syncing the relation files, rollback once every slot is back).
// Lock taken, file present: the owner died, and every slot goes back.
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/repository/engine/dbgrmqmki.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slmem.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr char kLockType[] = "BI";
constexpr const char *kBeginTag = "dbgrmxcbt_begin_transaction";
constexpr const char *kCheckTag = "dbgrmxcxa_xaction_active";
constexpr uint32_t kCheckWait = 1, kWaitForever = 0x7fffffff;
enum { kErrLock = DBGRF_ERR_LOCK, kErrSyncFile = 48124 };

uint32_t rd32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
uint64_t rd64(const uint8_t *p) { uint64_t v; memcpy(&v, p, 8); return v; }
uint16_t rd16(const uint8_t *p) { uint16_t v; memcpy(&v, p, 2); return v; }
void wr32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
void wr64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }
void wr16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }

// Space-map pages have no room for the page stamp: the stamping
// transaction's number (low 48 bits) sits in the header's spare bytes, and
// a saved map image names its relation there instead.
constexpr uint32_t kMapOff = offsetof(dbgrmph, reserved);
constexpr uint64_t kMapSeqMask = (uint64_t(1) << 48) - 1;
// The image file is made a step long, which holds the images of most
// transactions, and grows by the images taken so far, between these bounds.
constexpr uint32_t kImageStep = 16, kImageStepMax = 256;
uint64_t map_stamp(const uint8_t *p) {
  uint64_t v = 0;
  memcpy(&v, p + kMapOff, 6);
  return v;
}
void set_map_stamp(uint8_t *p, uint64_t seq) { memcpy(p + kMapOff, &seq, 6); }

bool stamped_kind(const uint8_t *page) {
  uint8_t typ = reinterpret_cast<const dbgrmph *>(page)->typ;
  return typ == DBGRM_KIND_DATA || typ == DBGRM_KIND_KEY;
}

// Clears the stamp: the flag bit and the sequence and slot words.
void clear_stamp(uint8_t *page) {
  wr16(page + DBGRMXC_OFF_FLG, uint16_t(rd16(page + DBGRMXC_OFF_FLG) & ~DBGRM_BI_STAMPED));
  memset(page + DBGRMXC_OFF_SEQ, 0, DBGRMXC_OFF_FLG - DBGRMXC_OFF_SEQ);
}

void bi_name(char *buf, uint64_t seq) { snprintf(buf, DBGRMXC_FNAME, "BI%llu", static_cast<unsigned long long>(seq)); }

// The reference of before-image file seq, its name formed in name
// (DBGRMXC_FNAME bytes).
void bi_ref(dbgc *ctx, uint64_t seq, char *name, dbgrmflfr *fref, const char *althome) {
  bi_name(name, seq);
  dbgrmflcfr_create_file_reference(ctx, name, fref, nullptr, DBGR_SVC_BI, althome);
}

// Answers "finished" this process learned: a page read before one may
// hold what its rollback undid since.
std::atomic<uint64_t> g_outcomes{0};
std::atomic<uint64_t> g_undone{0};
// Map pages check_map put back on this thread (dbgrmxc_maps_put_back).
__thread uint32_t t_maps_put_back;
void learned_finished(dbgrmxcxh *xh) {
  xh->cached = DBGRMXC_FINISHED;
  xh->flags |= DBGRMXC_CACHED;
  g_outcomes.fetch_add(1, std::memory_order_relaxed);
}

// Transactions this process found finished, for every handle: a stamp
// whose image file is gone never comes back to life, so a new handle need
// not ask the lock and the directory again. Keyed by the page's random tag
// as well, in case a number is handed out again.
struct Finished {
  uint64_t seq;
  uint32_t tag;
  uint32_t home;
};
constexpr uint32_t kFinished = 64;
std::mutex g_fin_mu;
// Pairs of slots by the number's hash: a scan of a relation whose pages
// carry the stamps of hundreds of transactions keeps them all, each found
// with one look; a pair that is full loses its older one.
constexpr uint32_t kFinishedSlots = 2048;
Finished g_fin[kFinishedSlots];
uint32_t fin_pair(uint64_t seq, uint32_t home) {
  uint64_t h = (seq ^ (uint64_t(home) << 32)) * 0x9E3779B97F4A7C15ull;
  return uint32_t(h >> 40) & (kFinishedSlots - 2);
}

uint32_t home_hash(const char *althome) {
  uint32_t h = 5381;
  for (const char *p = althome ? althome : ""; *p; ++p) h = h * 33 + uint8_t(*p);
  return h;
}
bool known_finished(uint64_t seq, uint32_t tag, const char *althome) {
  uint32_t home = home_hash(althome);
  uint32_t s = fin_pair(seq, home);
  std::lock_guard<std::mutex> g(g_fin_mu);
  for (uint32_t i = s; i < s + 2; ++i)
    if (g_fin[i].seq == seq && g_fin[i].tag == tag && g_fin[i].home == home && seq) return true;
  return false;
}
// Map stamps carry the number alone (its low 48 bits): numbers are never
// handed out twice, so one found finished stays finished for the maps too.
Finished g_fin_maps[kFinished];
uint32_t g_fin_maps_next = 0;
void remember_map_finished_locked(uint64_t seq, uint32_t home) {
  g_fin_maps[g_fin_maps_next] = Finished{seq & kMapSeqMask, 0, home};
  g_fin_maps_next = (g_fin_maps_next + 1) % kFinished;
}
bool known_map_finished(uint64_t seq, const char *althome) {
  uint32_t home = home_hash(althome);
  std::lock_guard<std::mutex> g(g_fin_mu);
  for (const Finished &f : g_fin_maps)
    if (f.seq == seq && f.home == home && seq) return true;
  return false;
}
void remember_map_finished(uint64_t seq, const char *althome) {
  std::lock_guard<std::mutex> g(g_fin_mu);
  remember_map_finished_locked(seq, home_hash(althome));
}
void remember_finished(uint64_t seq, uint32_t tag, const char *althome) {
  uint32_t home = home_hash(althome);
  uint32_t s = fin_pair(seq, home);
  Finished f{seq, tag, home};
  std::lock_guard<std::mutex> g(g_fin_mu);
  if (!(g_fin[s].seq == seq && g_fin[s].tag == tag && g_fin[s].home == home)) {
    g_fin[s + 1] = g_fin[s];
    g_fin[s] = f;
  }
  remember_map_finished_locked(seq, home);
}

// Transaction numbers come from the catalogue's sequence in blocks, one
// catalogue transaction per block: the sequence is on disk past the block
// before any number of it is used, so numbers stay unique across
// processes and never come back after a crash; what a process leaves
// unused is a gap. A block belongs to one home and one process (a forked
// child reserves its own); a process that keeps beginning transactions
// gets larger blocks, one that begins a few takes one number at a time.
struct NumberBlock {
  pid_t pid;
  uint64_t gen;
  uint64_t next, end;
  uint32_t size;
  uint32_t hash;
  // A number of the block whose empty image file a commit made, its
  // directory entry synced with the commit's: 0 none.
  uint64_t spare;
  char home[DBGR_BASE_LEN + DBGR_HOME_LEN + 3];
};
constexpr uint32_t kBlocks = 4;
std::mutex g_num_mu;
NumberBlock g_blocks[kBlocks];
uint32_t g_block_next = 0;
std::atomic<uint64_t> g_num_gen{1};

// The home the numbers belong to, or false when it is not known.
bool number_home(dbgc *ctx, const char *althome, char *buf, size_t size) {
  if (althome) {
    snprintf(buf, size, "@%s", althome);
    return true;
  }
  hvdhome *h = dbgr_cur_home(ctx);
  if (!h) return false;
  snprintf(buf, size, "%s|%s", h->basedir, h->homedir);
  return true;
}

NumberBlock *find_block(const char *home, uint32_t hash, pid_t pid) {
  for (NumberBlock &b : g_blocks)
    if (b.pid == pid && b.hash == hash && !strcmp(b.home, home)) return &b;
  return nullptr;
}

// Without asking the catalogue: the number whose image file was made
// ahead (*spare set) or, with reserve, the next of the block. False when
// the block has neither.
bool block_number(dbgc *ctx, const char *althome, bool reserve, uint64_t *out, bool *spare) {
  char home[sizeof NumberBlock::home];
  if (!number_home(ctx, althome, home, sizeof home)) return false;
  std::lock_guard<std::mutex> g(g_num_mu);
  NumberBlock *b = find_block(home, home_hash(home), getpid());
  if (!b || b->gen != g_num_gen.load(std::memory_order_acquire)) return false;
  *spare = b->spare != 0;
  if (b->spare) {
    *out = b->spare;
    b->spare = 0;
    return true;
  }
  if (!reserve || b->next >= b->end) return false;
  *out = b->next++;
  return true;
}
void set_spare(dbgc *ctx, const char *althome, uint64_t seq) {
  char home[sizeof NumberBlock::home];
  if (!number_home(ctx, althome, home, sizeof home)) return;
  std::lock_guard<std::mutex> g(g_num_mu);
  NumberBlock *b = find_block(home, home_hash(home), getpid());
  if (b && b->gen == g_num_gen.load(std::memory_order_acquire) && !b->spare) b->spare = seq;
}

void next_number(dbgc *ctx, const char *althome, uint64_t *out, bool *spare) {
  *spare = false;
  if (block_number(ctx, althome, false, out, spare)) return;
  char home[sizeof NumberBlock::home];
  if (!number_home(ctx, althome, home, sizeof home)) {
    if (!dbgrmxc_cat.xact_seq(ctx, althome, out, 1)) kgerse(ctx->gp);
    return;
  }
  uint32_t hash = home_hash(home);
  pid_t pid = getpid();
  uint64_t gen = g_num_gen.load(std::memory_order_acquire);
  uint32_t size = 1;
  {
    std::lock_guard<std::mutex> g(g_num_mu);
    NumberBlock *b = find_block(home, hash, pid);
    if (b && b->gen == gen) {
      if (b->next < b->end) {
        *out = b->next++;
        return;
      }
      size = b->size < DBGRMXC_NUMBER_BLOCK ? b->size * 2 : DBGRMXC_NUMBER_BLOCK;
    }
  }
  uint64_t first = 0;
  if (!dbgrmxc_cat.xact_seq(ctx, althome, &first, size)) kgerse(ctx->gp);
  *out = first;
  std::lock_guard<std::mutex> g(g_num_mu);
  // A set of the sequence meanwhile makes the rest of the block suspect.
  if (g_num_gen.load(std::memory_order_acquire) != gen) return;
  NumberBlock *b = find_block(home, hash, pid);
  if (!b) {
    b = &g_blocks[g_block_next];
    g_block_next = (g_block_next + 1) % kBlocks;
  } else if (b->gen == gen && b->end - b->next >= size - 1) {
    // Another thread reserved meanwhile and has more left: this rest is a gap.
    return;
  }
  b->pid = pid;
  b->gen = gen;
  b->hash = hash;
  snprintf(b->home, sizeof b->home, "%s", home);
  b->next = first + 1;
  b->end = first + size;
  b->size = size;
  b->spare = 0;
}

uint32_t lock_id1(uint64_t seq) { return uint32_t(seq); }
uint32_t lock_id2(uint64_t seq) { return uint32_t(seq >> 32); }

void take_bi_lock(dbgc *ctx, uint64_t seq, uint32_t timeout, const char *where, dbgrf_lck_hdl **out,
                  const char *althome) {
  if (!dbgrfgl_get_lock(ctx, timeout, kLockType, lock_id1(seq), lock_id2(seq), where, out, 0, althome))
    kgerse(ctx->gp);
}
void drop_bi_lock(dbgc *ctx, uint64_t seq, const char *where, dbgrf_lck_hdl **hdl) {
  if (*hdl && !dbgrfrl_release_lock(ctx, kLockType, lock_id1(seq), lock_id2(seq), where, hdl)) kgerse(ctx->gp);
}

uint32_t next_tag(const void *seed) {
  static thread_local uint64_t state = 0;
  state ^= reinterpret_cast<uintptr_t>(seed) ^ slrt_clock_ns(SLRT_CLOCK_MONOTONIC);
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  uint32_t t = uint32_t(state >> 32);
  return t ? t : 1;
}

void close_if_open(dbgc *ctx, dbgrmflfr *fref) {
  if (fref->flags & DBGRMFL_OPEN) dbgrmflcf_close_file(ctx, fref);
}

// Closes the transaction's own image file without a further sync: every
// image that undoes a page written to disk was synced before that write,
// and an image not synced undoes nothing on disk.
void close_images(dbgc *ctx, dbgrmxcxh *xh) {
  if (!(xh->bif.flags & DBGRMFL_OPEN)) return;
  if (auto *iov = static_cast<skgfiov *>(xh->bif.fd.bds.iov)) iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
  dbgrmflcf_close_file(ctx, &xh->bif);
}

dbgrmxcxh *new_handle(dbgc *ctx, uint32_t flags) {
  auto *xh = static_cast<dbgrmxcxh *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgrmxcxh), 1, 0, "xaction handle"));
  xh->flags = flags;
  return xh;
}
void free_held(dbgc *ctx, dbgrmxcxh *xh) {
  dbgrmxchd *hd = xh->held;
  if (!hd) return;
  xh->held = nullptr;
  if (hd->raw) kghfrf(ctx->gp, ctx->heap, hd->raw, "held pages");
  if (hd->img_raw) kghfrf(ctx->gp, ctx->heap, hd->img_raw, "held images");
  kghfrf(ctx->gp, ctx->heap, hd, "held pages");
}
// The images kept with the batch go out together (not synced).
void write_images(dbgc *ctx, dbgrmxcxh *xh) {
  dbgrmxchd *hd = xh->held;
  if (!hd || !hd->img_n) return;
  dbgrmflwp_write_page(ctx, &xh->bif, hd->img_first, hd->img_n, hd->imgs, hd->img_n * DBGRM_PAGE_SIZE);
  hd->img_n = 0;
}
void drop_map(dbgc *ctx, dbgrmxcxh *xh, uint32_t i) {
  kghfrf(ctx->gp, ctx->heap, xh->maps[i].raw, "map copy");
  xh->maps[i] = xh->maps[--xh->nmaps];
}
void drop_maps(dbgc *ctx, dbgrmxcxh *xh) {
  while (xh->nmaps) drop_map(ctx, xh, xh->nmaps - 1);
}
// The relation locks go before anything of the end may take them again.
void drop_kept(dbgc *ctx, dbgrmxcxh *xh) {
  int err = 0;
  while (xh->nkept) {
    dbgrmlmlr **l = &xh->kept[--xh->nkept];
    err |= dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, l); });
  }
  if (err) kgerse(ctx->gp);
}
void drop_turns(dbgc *ctx, dbgrmxcxh *xh) {
  while (xh->nturns) {
    dbgrmlmlr **t = &xh->turns[xh->nturns - 1];
    int err = dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, t); });
    --xh->nturns;
    if (err) kgerse(ctx->gp);
  }
}
// Files a commit synced, by device and inode: each once.
struct Synced {
  uint32_t n = 0;
  uint64_t dev[2 * DBGRMXC_HANDLES], ino[2 * DBGRMXC_HANDLES];
  bool has(uint64_t d, uint64_t i) const {
    for (uint32_t k = 0; k < n; ++k)
      if (dev[k] == d && ino[k] == i) return true;
    return false;
  }
  void add(uint64_t d, uint64_t i) {
    if (n < 2 * DBGRMXC_HANDLES) dev[n] = d, ino[n++] = i;
  }
};

// Closes the descriptors kept for the commit's syncs; with sync, syncs
// those of files not in done first (the first failure is raised after all
// are closed).
void end_later(dbgc *ctx, dbgrmxcxh *xh, bool sync, const Synced *done = nullptr) {
  int first = 0;
  for (uint32_t i = 0; i < xh->nlater; ++i) {
    if (sync && !first && !(done && done->has(xh->later_dev[i], xh->later_ino[i])))
      first = sskgfr_fdatasync(xh->later[i]);
    close(xh->later[i]);
  }
  xh->nlater = 0;
  if (first) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRM_ERR_OPEN, KGE_STR("relation file sync"));
}

// Every relation file the transaction wrote reaches the disk, each once
// however many handles and kept descriptors name it.
void sync_written(dbgc *ctx, dbgrmxcxh *xh) {
  Synced done;
  for (uint32_t i = 0; i < xh->nhandles + xh->nparked; ++i) {
    dbgrmflfr *fref = i < xh->nhandles ? &xh->handles[i]->fref : xh->parked[i - xh->nhandles];
    auto *iov = static_cast<skgfiov *>(fref->fd.bds.iov);
    if (!(fref->flags & DBGRMFL_OPEN) || !iov) continue;
    struct stat st;
    bool known = fstat(iov->sys.fd, &st) == 0;
    if (known && done.has(st.st_dev, st.st_ino)) continue;
    dbgrmxc_sync_file(ctx, fref);
    // A descriptor writing through is not synced: the file's other writes are not covered.
    if (known && !(iov->sys.syncflags & (4 | 8))) done.add(st.st_dev, st.st_ino);
  }
  end_later(ctx, xh, true, &done);
}

// Keeps a descriptor of fref's file for the commit's sync, one per file.
// False when none can be kept.
bool keep_for_commit(dbgrmxcxh *xh, dbgrmflfr *fref) {
  auto *iov = static_cast<skgfiov *>(fref->fd.bds.iov);
  struct stat st;
  if (!iov || fstat(iov->sys.fd, &st) != 0) return false;
  for (uint32_t i = 0; i < xh->nlater; ++i)
    if (xh->later_dev[i] == st.st_dev && xh->later_ino[i] == st.st_ino) return true;
  if (xh->nlater >= DBGRMXC_HANDLES) return false;
  int d = fcntl(iov->sys.fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return false;
  xh->later[xh->nlater] = d;
  xh->later_dev[xh->nlater] = st.st_dev;
  xh->later_ino[xh->nlater++] = st.st_ino;
  return true;
}

// Closes the transaction's parked references, with sync syncing each
// first (the first failure is raised after all are closed), and frees them.
void close_parked(dbgc *ctx, dbgrmxcxh *xh, bool sync) {
  kgsmp *gp = ctx->gp;
  bool failed = false;
  while (xh->nparked) {
    dbgrmflfr *p = xh->parked[--xh->nparked];
    if (p->flags & DBGRMFL_OPEN) {
      if (sync && !failed && dbgc_protect(ctx, [&] { dbgrmxc_sync_file(ctx, p); })) failed = true;
      if (auto *iov = static_cast<skgfiov *>(p->fd.bds.iov)) iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
      int32_t at = kgetop(gp);
      if (dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, p); })) {
        if (failed) kge::drop_to(gp, at);
        failed = true;
      }
    }
    kghfrf(gp, ctx->heap, p, "parked reference");
  }
  if (failed) kgerse(gp);
}

// A spare made at begin whose entry no sync put on disk goes again: its
// number is a gap.
void drop_spare(dbgc *ctx, dbgrmxcxh *xh) {
  if (!xh->next_spare) return;
  char fname[DBGRMXC_FNAME];
  uint64_t seq = xh->next_spare;
  xh->next_spare = 0;
  dbgrmflfr f;
  memset(&f, 0, sizeof f);
  int32_t before = kgetop(ctx->gp);
  if (dbgc_protect(ctx, [&] {
        bi_ref(ctx, seq, fname, &f, xh->althome_ptr);
        dbgrmflrf_remove_file(ctx, &f);
      }))
    kge::drop_to(ctx->gp, before);
}

void free_handle(dbgc *ctx, dbgrmxcxh *xh) {
  drop_spare(ctx, xh);
  if (xh->nkept) {
    int32_t top = kgetop(ctx->gp);
    if (dbgc_protect(ctx, [&] { drop_kept(ctx, xh); })) kge::drop_to(ctx->gp, top);
  }
  end_later(ctx, xh, false);
  free_held(ctx, xh);
  int32_t before = kgetop(ctx->gp);
  if (dbgc_protect(ctx, [&] { close_parked(ctx, xh, false); })) kge::drop_to(ctx->gp, before);
  drop_maps(ctx, xh);
  kghfrf(ctx->gp, ctx->heap, xh, "xaction handle");
}

// Whether the transaction stamped a map page of this reference.
bool stamped_map_of(const dbgrmxcxh *xh, const dbgrmflfr *fref) {
  for (uint32_t i = 0; i < xh->nmapfiles; ++i)
    if (xh->mapfiles[i] == fref) return true;
  return false;
}

bool same_file(const dbgrmflfr *a, const dbgrmflfr *b) {
  return a->loc.file.svc == b->loc.file.svc && a->loc.path.altoff == b->loc.path.altoff &&
         !strcmp(a->loc.file.name, b->loc.file.name) && !strcmp(a->loc.path.text, b->loc.path.text);
}

// The context's transaction when it holds pages.
dbgrmxcxh *holding(dbgc *ctx) {
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  return xh && xh->held && xh->held->n ? xh : nullptr;
}

bool is_owner(const dbgrmxchd *hd, const dbgrmflfr *fref) {
  for (uint32_t i = 0; i < hd->nowners; ++i)
    if (hd->owners[i] == fref) return true;
  return false;
}

constexpr uint32_t kHeldSlots = 2 * DBGRMXC_BATCH_MAX;
uint32_t held_hash(const dbgrmflfr *fref, uint32_t page) {
  uint64_t h = (reinterpret_cast<uintptr_t>(fref) >> 4) * 0x9E3779B97F4A7C15ull ^ uint64_t(page) * 0xC2B2AE3D27D4EB4Full;
  return uint32_t(h >> 40) % kHeldSlots;
}
int32_t find_held(const dbgrmxchd *hd, const dbgrmflfr *fref, uint32_t page) {
  if (!hd->n) return -1;
  for (uint32_t k = held_hash(fref, page);; k = (k + 1) % kHeldSlots) {
    uint16_t e = hd->slot[k];
    if (!e) return -1;
    if (hd->page[e - 1] == page && hd->fref[e - 1] == fref) return int32_t(e - 1);
  }
}
void index_held(dbgrmxchd *hd, uint32_t i) {
  uint32_t k = held_hash(hd->fref[i], hd->page[i]);
  while (hd->slot[k]) k = (k + 1) % kHeldSlots;
  hd->slot[k] = uint16_t(i + 1);
}

uint8_t *held_page(dbgrmxchd *hd, uint32_t i) { return hd->pages + size_t(i) * DBGRM_PAGE_SIZE; }

// A full batch buffer (a few MiB) is made present a step at a time ahead
// of the pages about to be written: a fault per page first touched costs
// more here than the copy into it. Its first step is left to the faults: a
// transaction that stops there pays no more than it touches.
constexpr uint32_t kPresentStep = 64;
// Held pages and images start in a small buffer, then grow to the bound.
constexpr uint32_t kFirstBatch = 16;
void make_present(uint8_t *buf, uint32_t cap, uint32_t *present, uint32_t upto) {
  if (cap <= kFirstBatch || upto <= *present) return;
  uint32_t end = upto > *present + kPresentStep ? upto : *present + kPresentStep;
  if (end > cap) end = cap;
  ssMemPrefault(buf + size_t(*present) * DBGRM_PAGE_SIZE, size_t(end - *present) * DBGRM_PAGE_SIZE);
  *present = end;
}

// The held pages of reference from belong to reference to (same file).
void rekey(dbgrmxchd *hd, dbgrmflfr *from, dbgrmflfr *to) {
  for (uint32_t i = 0; i < hd->n; ++i)
    if (hd->fref[i] == from) hd->fref[i] = to;
  uint32_t w = 0;
  for (uint32_t i = 0; i < hd->nowners; ++i)
    if (hd->owners[i] != from && hd->owners[i] != to) hd->owners[w++] = hd->owners[i];
  hd->nowners = w;
  hd->owners[hd->nowners++] = to;
  memset(hd->slot, 0, sizeof hd->slot);
  for (uint32_t i = 0; i < hd->n; ++i) index_held(hd, i);
}

// A write reference of a file whose held pages wait under a parked
// reference takes them over, before it reads, writes or holds a page of
// the file: a page never waits under two references.
void adopt(dbgrmxcxh *xh, dbgrmflfr *fref) {
  dbgrmxchd *hd = xh->held;
  if (!xh->nparked || !hd || !hd->n || !(fref->flags & DBGRMFL_OPEN) || !(fref->flags & DBGRMFL_WRITE) ||
      is_owner(hd, fref))
    return;
  for (uint32_t i = 0; i < xh->nparked; ++i) {
    dbgrmflfr *p = xh->parked[i];
    if (p == fref) return;
    if (is_owner(hd, p) && same_file(p, fref)) return rekey(hd, p, fref);
  }
}

// A write handle of the transaction closes with pages held: they wait
// under a reference of the transaction's own to the file (one per file,
// opened once) for the batch's one write after its one sync of the
// images, and the commit syncs the file. Closing the handle needs no
// image sync. False when no such reference can be had.
bool park(dbgc *ctx, dbgrmxcxh *xh, dbgrmflfr *fref) {
  kgsmp *gp = ctx->gp;
  dbgrmflfr *p = nullptr;
  for (uint32_t i = 0; i < xh->nparked && !p; ++i)
    if (same_file(xh->parked[i], fref)) p = xh->parked[i];
  if (!p) {
    if (xh->nparked >= DBGRMXC_HANDLES) return false;
    p = static_cast<dbgrmflfr *>(kghalf(gp, ctx->heap, sizeof(dbgrmflfr), 1, 0, "parked reference"));
    p->loc = fref->loc;
    p->bucket = fref->bucket;
    p->flags = DBGRMFL_MADE;
    int32_t before = kgetop(gp);
    if (dbgc_protect(ctx, [&] { dbgrmflof_open_file(ctx, p, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS); })) {
      kge::drop_to(gp, before);
      kghfrf(gp, ctx->heap, p, "parked reference");
      return false;
    }
    xh->parked[xh->nparked++] = p;
  }
  p->stamp = fref->stamp;
  p->stamp_wrap = fref->stamp_wrap;
  rekey(xh->held, fref, p);
  return true;
}

// The owner of the held pages among the references: fref itself, or null.
// Another reference to one of their files (a second handle, a repair
// tool) must find them on disk, so they are written out first.
dbgrmxchd *owner_or_flush(dbgc *ctx, dbgrmflfr *fref) {
  dbgrmxcxh *xh = holding(ctx);
  if (!xh) return nullptr;
  adopt(xh, fref);
  dbgrmxchd *hd = xh->held;
  if (is_owner(hd, fref)) return hd;
  if (&xh->bif == fref || &xh->xbif == fref) return nullptr;
  for (uint32_t i = 0; i < hd->nowners; ++i)
    if (same_file(hd->owners[i], fref)) {
      dbgrmxc_flush(ctx, xh);
      break;
    }
  return nullptr;
}

// What a slot holds: the page it saves and the relation's catalogue id.
// False for a slot that holds no saved page: it was never completed, and
// its live page was not touched, since the copy reaches the disk first.
struct Slot {
  bool map;
  uint32_t objid, tag, page;
};
bool parse_slot(const uint8_t *copy, Slot *sl) {
  const dbgrmph *ch = reinterpret_cast<const dbgrmph *>(copy);
  sl->map = ch->typ == DBGRM_KIND_MAP;
  if (ch->btyp != DBGRM_BTYP || (!sl->map && !stamped_kind(copy))) return false;
  sl->objid = rd32(copy + (sl->map ? kMapOff : DBGRMXC_OFF_OBJID));
  sl->tag = rd32(copy + DBGRMXC_OFF_TAG);
  sl->page = sl->map ? ch->dba : rd32(copy + DBGRMXC_OFF_SLOT);
  return sl->page == ch->dba && (sl->map || sl->page >= DBGRM_FIRST_KEY_PAGE);
}

// Writes slot k's page over the live one in the open file when the live
// page still carries this transaction's stamp, and syncs the file. False
// when the live page is unreadable: the slot is kept.
bool put_back(dbgc *ctx, dbgrmflfr *fref, uint64_t seq, uint32_t k, const Slot &sl, uint8_t *copy,
              uint8_t *live) {
  dbgrmblpd pd{live, sl.page, copy[2], 0};
  dbgrmblgp_get_page(ctx, fref, &pd);
  if (pd.flags & DBGRMBL_UNUSABLE) return false;
  bool ours = sl.map ? live[2] == DBGRM_KIND_MAP && map_stamp(live) == (seq & kMapSeqMask)
                     : stamped_kind(live) && (rd16(live + DBGRMXC_OFF_FLG) & DBGRM_BI_STAMPED) &&
                           rd64(live + DBGRMXC_OFF_SEQ) == seq && rd32(live + DBGRMXC_OFF_TAG) == sl.tag &&
                           rd32(live + DBGRMXC_OFF_SLOT) == k;
  // Not ours: repaired already (perhaps by a writer that has not synced
  // yet), or never stamped by this slot; on disk before the file goes.
  if (ours) {
    memcpy(live, copy, DBGRM_PAGE_SIZE);
    uint32_t stamp = fref->stamp;
    uint16_t wrap = fref->stamp_wrap;
    if (sl.map) {
      set_map_stamp(live, 0);
    } else {
      clear_stamp(live);
      // The page keeps the relation stamp it had before the change.
      const dbgrmtx *tx = reinterpret_cast<const dbgrmtx *>(live);
      fref->stamp = tx->stamp;
      fref->stamp_wrap = tx->stamp_wrap;
    }
    int err = dbgc_protect(ctx, [&] { dbgrmblwp_write_page(ctx, fref, &pd); });
    fref->stamp = stamp;
    fref->stamp_wrap = wrap;
    if (err) kgerse(ctx->gp);
  }
  dbgrmxc_sync_file(ctx, fref);
  return true;
}

// Relation files this process holds open for writing under their relation
// lock: their slots go back through them, since their lock cannot be taken
// again. A bit of touched is set for each file a slot was put back in.
struct Held {
  dbgrmflfr *const *frefs;
  uint32_t n;
  uint32_t touched;
};

bool same_file(const fileloc &a, const fileloc &b) {
  return a.path.kind == b.path.kind && a.path.svc == b.path.svc && a.path.altoff == b.path.altoff &&
         strcmp(a.path.text, b.path.text) == 0 && a.file.svc == b.file.svc &&
         strcasecmp(a.file.name, b.file.name) == 0;
}

// The relation a slot's catalogue id names, and a reference to its file;
// false when the catalogue does not know it.
bool slot_relation(dbgc *ctx, const Slot &sl, char (&name)[DBGRM_NAME_LEN + 2], dbgrmflfr *fref) {
  const char *rname = dbgrmxc_cat.name ? dbgrmxc_cat.name(ctx, sl.objid) : nullptr;
  if (!rname || strnlen(rname, DBGRM_NAME_LEN + 1) > DBGRM_NAME_LEN) return false;
  memset(name, 0, sizeof name);
  dbgrmmduc_up_case(rname, name);
  memset(fref, 0, sizeof *fref);
  dbgrmflcfr_create_file_reference(ctx, name, fref, nullptr, DBGR_SVC_METADATA, nullptr);
  return true;
}

// Puts one saved page back when its live page still carries this
// transaction's stamp. Answers false when the slot must be kept (relation
// unknown or busy, live page unreadable).
bool restore_slot(dbgc *ctx, uint64_t seq, uint32_t k, uint8_t *copy, uint8_t *live, Held *held) {
  kgsmp *gp = ctx->gp;
  Slot sl;
  if (!parse_slot(copy, &sl)) return true;
  char name[DBGRM_NAME_LEN + 2];
  dbgrmflfr fref;
  if (!slot_relation(ctx, sl, name, &fref)) return false;
  bool done = false;
  dbgrmlmlr *lock = nullptr;
  for (uint32_t i = 0; held && i < held->n; ++i) {
    if (!same_file(held->frefs[i]->loc, fref.loc)) continue;
    done = put_back(ctx, held->frefs[i], seq, k, sl, copy, live);
    held->touched |= 1u << i;
    return done;
  }
  int32_t before = kgetop(gp);
  int err = dbgc_protect(ctx, [&] {
    dbgrmlmal_acquire_lock(ctx, &lock, name, DBGRMLM_MODE, DBGRMLM_WAIT_NONE, nullptr);
    dbgrmflof_open_file(ctx, &fref, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
    done = put_back(ctx, &fref, seq, k, sl, copy, live);
  });
  if (err) {
    // A relation whose file is gone has nothing left to restore.
    bool gone = kge::raised_since(gp, before, DBGRM_ERR_NOFILE);
    bool busy = kge::raised_since(gp, before, DBGRF_ERR_LOCKTIME);
    if (!gone && !busy) {
      dbgc_protect(ctx, [&] { close_if_open(ctx, &fref); });
      if (lock) dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &lock); });
      kgerse(gp);
    }
    kge::drop_to(gp, before);
    done = gone;
  }
  // The lock goes even when the file fails to close; the first failure
  // is signalled after both.
  int cerr = dbgc_protect(ctx, [&] { close_if_open(ctx, &fref); });
  int32_t at = kgetop(gp);
  if (dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &lock); })) {
    if (cerr) kge::drop_to(gp, at);
    cerr = 1;
  }
  if (cerr) kgerse(gp);
  return done;
}

// Puts every slot of an open before-image file back; true when all are.
bool restore_slots(dbgc *ctx, uint64_t seq, dbgrmflfr *bif, uint32_t slots, Held *held) {
  g_undone.fetch_add(1, std::memory_order_relaxed);
  bool complete = true;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *copy) {
    dbgrm_with_pages(ctx, 1, [&](uint8_t *live) {
      for (uint32_t k = 0; k < slots; ++k) {
        dbgrmflrp_read_page(ctx, bif, k, 1, copy, DBGRM_PAGE_SIZE);
        if (!restore_slot(ctx, seq, k, copy, live, held)) complete = false;
      }
    });
  });
  return complete;
}

// Copies into buf the image of fref's map page `page` that running
// transaction seq saved, its stamp cleared. False when its file is gone
// (the owner finished meanwhile) or holds no such image.
bool saved_map(dbgc *ctx, uint64_t seq, dbgrmflfr *fref, uint32_t page, uint8_t *buf) {
  kgsmp *gp = ctx->gp;
  char fname[DBGRMXC_FNAME];
  dbgrmflfr bif;
  memset(&bif, 0, sizeof bif);
  bi_ref(ctx, seq, fname, &bif, nullptr);
  int32_t before = kgetop(gp);
  if (dbgc_protect(ctx, [&] { dbgrmflof_open_file(ctx, &bif, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS); })) {
    if (!kge::raised_since(gp, before, DBGRM_ERR_NOFILE)) kgerse(gp);
    kge::drop_to(gp, before);
    return false;
  }
  bool found = false;
  int err = dbgc_protect(ctx, [&] {
    dbgrm_with_pages(ctx, 1, [&](uint8_t *copy) {
      // The first image of the page is the one from before the transaction.
      for (uint32_t k = 0; k < bif.fd.bds.nblocks && !found; ++k) {
        dbgrmflrp_read_page(ctx, &bif, k, 1, copy, DBGRM_PAGE_SIZE);
        Slot sl;
        char name[DBGRM_NAME_LEN + 2];
        dbgrmflfr rel;
        if (!parse_slot(copy, &sl) || !sl.map || sl.page != page || !slot_relation(ctx, sl, name, &rel) ||
            !same_file(rel.loc, fref->loc))
          continue;
        memcpy(buf, copy, DBGRM_PAGE_SIZE);
        set_map_stamp(buf, 0);
        found = true;
      }
    });
  });
  if (dbgc_protect(ctx, [&] { close_if_open(ctx, &bif); }) || err) kgerse(gp);
  return found;
}

// Rolls back transaction seq when its owner is gone: takes its lock (with
// this timeout), puts every slot back and deletes the file once all are.
enum Gone { kRunning, kNoFile, kPartly, kDone };
Gone rollback_gone(dbgc *ctx, uint64_t seq, uint32_t timeout, Held *held) {
  kgsmp *gp = ctx->gp;
  dbgrmxcxh *xh = nullptr;
  Gone out = kRunning;
  int err = dbgc_protect(ctx, [&] {
    xh = new_handle(ctx, DBGRMXC_CHECKONLY);
    xh->seq = seq;
    bi_ref(ctx, seq, xh->fname, &xh->bif, nullptr);
    // No file, nothing to put back: known without a lock file of ours.
    if (dbgrmfl_present(ctx, &xh->bif) == 0) {
      out = kNoFile;
      return;
    }
    int32_t before = kgetop(gp);
    if (dbgc_protect(ctx, [&] {
          take_bi_lock(ctx, seq, timeout, kCheckTag, &xh->lock, nullptr);
          dbgrmflof_open_file(ctx, &xh->bif, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
        })) {
      // Still running, or nothing left to roll back.
      bool nofile = kge::raised_since(gp, before, DBGRM_ERR_NOFILE);
      if (!nofile && !kge::raised_since(gp, before, DBGRF_ERR_LOCKTIME)) kgerse(gp);
      kge::drop_to(gp, before);
      drop_bi_lock(ctx, seq, kCheckTag, &xh->lock);
      out = nofile ? kNoFile : kRunning;
      return;
    }
    bool complete = restore_slots(ctx, seq, &xh->bif, xh->bif.fd.bds.nblocks, held);
    out = complete ? kDone : kPartly;
    close_if_open(ctx, &xh->bif);
    // The file goes only once every slot is back on disk.
    if (complete) {
      dbgrmflrf_remove_file(ctx, &xh->bif);
      dbgrmxc_sync_dir(ctx, nullptr);
    }
    drop_bi_lock(ctx, seq, kCheckTag, &xh->lock);
  });
  if (xh) {
    if (err) {
      dbgc_protect(ctx, [&] { close_if_open(ctx, &xh->bif); });
      if (xh->lock) dbgc_protect(ctx, [&] { drop_bi_lock(ctx, seq, kCheckTag, &xh->lock); });
    }
    free_handle(ctx, xh);
  }
  if (err) kgerse(gp);
  return out;
}

// The handle's file when it writes under its relation lock in the default
// home (where the catalogue's relations live).
dbgrmflfr *held_file(dbgrmflfr *fref) {
  return (fref->flags & DBGRMFL_OPEN) && (fref->flags & DBGRMFL_WRITE) && fref->loc.path.altoff == -1 ? fref
                                                                                                       : nullptr;
}

// What a handle cached from pages that were put back under it: the
// insert hint and its scan's space map.
void refresh(dbgc *ctx, dbgrmmdrh *rh) {
  if (auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction)) drop_maps(ctx, xh);
  if (rh->shared) rh->shared->insert_hint = 0;
  if (rh->cached) rh->cached->insert_hint = 0;
  dbgrmqm_map_restored(ctx, rh);
}

// The owner's rollback puts its images back at once, through the files
// its write handles hold, so that its own handles see the old map and
// pages too. True when every slot is back. A slot that cannot go back
// (relation busy, an error) stays for readers and recovery.
bool undo_own(dbgc *ctx, dbgrmxcxh *xh) {
  drop_maps(ctx, xh);
  if (xh->althome_ptr || !(xh->bif.flags & DBGRMFL_OPEN)) return false;
  dbgrmflfr *frefs[DBGRMXC_HANDLES];
  dbgrmmdrh *rhs[DBGRMXC_HANDLES];
  uint32_t n = 0;
  for (uint32_t i = 0; i < xh->nhandles; ++i)
    if (dbgrmflfr *f = held_file(&xh->handles[i]->fref)) {
      frefs[n] = f;
      rhs[n++] = xh->handles[i];
    }
  Held held{frefs, n, 0};
  bool complete = false;
  int32_t before = kgetop(ctx->gp);
  if (dbgc_protect(ctx, [&] { complete = restore_slots(ctx, xh->seq, &xh->bif, xh->next_slot, &held); })) {
    kge::drop_to(ctx->gp, before);
    complete = false;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (held.touched & (1u << i)) refresh(ctx, rhs[i]);
  return complete;
}

// The file name of a before-image file ("BI" digits ".bi", letters in
// either case) and its number; false for any other name.
bool parse_bi_name(const char *name, uint64_t *seq) {
  if (!name || (name[0] != 'b' && name[0] != 'B') || (name[1] != 'i' && name[1] != 'I')) return false;
  const char *p = name + 2;
  uint64_t v = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    uint64_t d = uint64_t(*p - '0');
    if (v > (~uint64_t(0) - d) / 10) return false;
    v = v * 10 + d;
  }
  if (!digits || p[0] != '.' || (p[1] != 'b' && p[1] != 'B') || (p[2] != 'i' && p[2] != 'I') || p[3]) return false;
  *seq = v;
  return true;
}

// The next transaction's image file, made empty as this one begins, before
// it takes any relation's turn, so that the directory sync that ends this
// one puts both entries on disk and the next transaction's first image
// needs none of the directory. Its number, to hand out (set_spare) once
// that sync is done; 0 when none was made (one is ready already, or the
// next begin makes its file as usual). A power cut leaves an empty file,
// which recovery removes.
uint64_t make_spare(dbgc *ctx, const char *althome) {
  kgsmp *gp = ctx->gp;
  uint64_t seq = 0;
  bool spare = false;
  if (!block_number(ctx, althome, true, &seq, &spare)) return 0;
  if (spare) {
    set_spare(ctx, althome, seq);
    return 0;
  }
  char fname[DBGRMXC_FNAME];
  dbgrmflfr f;
  memset(&f, 0, sizeof f);
  int32_t before = kgetop(gp);
  if (dbgc_protect(ctx, [&] {
        bi_ref(ctx, seq, fname, &f, althome);
        dbgrmflof_open_file(ctx, &f, DBGRMFL_CREATE, kImageStep, DBGRM_ERR_BIEXISTS);
        // Empty: nothing of it needs a sync but its entry.
        if (auto *iov = static_cast<skgfiov *>(f.fd.bds.iov)) iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
        dbgrmflcf_close_file(ctx, &f);
      })) {
    kge::drop_to(gp, before);
    dbgc_protect(ctx, [&] { close_if_open(ctx, &f); });
    kge::drop_to(gp, before);
    return 0;
  }
  return seq;
}

uint32_t recovery_file(dbgc *ctx, const char *fname, void *arg) {
  return dbgrmxcri_rollback_internal_cbf(ctx, fname, *static_cast<uint32_t *>(arg));
}

}  // namespace

extern "C" {

dbgrmxc_catalog dbgrmxc_cat;

uint64_t dbgrmxc_outcomes(void) { return g_outcomes.load(std::memory_order_relaxed); }
uint64_t dbgrmxc_undone(void) { return g_undone.load(std::memory_order_relaxed); }

namespace {
// Whether the transaction keeps the turn of the relation lock of these ids.
bool keeps_turn(const dbgrmxcxh *xh, uint32_t id1, uint32_t id2) {
  for (uint32_t i = 0; i < xh->nturns; ++i)
    if (xh->turns[i]->id1 == id1 && xh->turns[i]->id2 == id2) return true;
  return false;
}
bool keeps_turn_of(const dbgrmxcxh *xh, const char *name) {
  dbgrmlmlr want;
  dbgrmlmfn_form_name(name, DBGRMLM_MODE, &want);
  return keeps_turn(xh, want.id1, want.id2);
}
}  // namespace

void dbgrmxc_take_turn(dbgc *ctx, const char *name, uint32_t timeout, const char *althome, dbgrmlmlr **turn) {
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  bool mine = xh && !(xh->flags & DBGRMXC_CHECKONLY) && xh->lock;
  if (mine && keeps_turn_of(xh, name)) return;
  dbgrmlm_take_turn(ctx, turn, name, timeout, althome);
  // Kept by the transaction while it has room; else given back as a
  // writer outside a transaction does.
  if (mine && xh->nturns < DBGRMXC_TURNS) {
    xh->turns[xh->nturns++] = *turn;
    *turn = nullptr;
  }
}

void dbgrmxc_turn_done(dbgc *ctx, dbgrmlmlr **turn) {
  if (*turn) dbgrmlmrl_release_lock(ctx, turn);
}

int dbgrmxc_keep_lock(dbgc *, dbgrmxcxh *xh, dbgrmlmlr **lock, const char *althome) {
  // While the transaction keeps the turn, a writer of another session
  // waits for its end before it takes the relation lock anyway.
  if (!xh || !*lock || althome || (xh->flags & DBGRMXC_CHECKONLY) || !xh->lock || xh->nkept >= DBGRMXC_TURNS)
    return 0;
  if (!keeps_turn(xh, (*lock)->id1, (*lock)->id2)) return 0;
  xh->kept[xh->nkept++] = *lock;
  *lock = nullptr;
  return 1;
}

dbgrmlmlr *dbgrmxc_take_kept_lock(dbgc *ctx, uint32_t id1, uint32_t id2, const char *althome) {
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  if (!xh || althome) return nullptr;
  for (uint32_t i = 0; i < xh->nkept; ++i) {
    dbgrmlmlr *l = xh->kept[i];
    if (l->id1 != id1 || l->id2 != id2) continue;
    xh->kept[i] = xh->kept[--xh->nkept];
    l->wait_ms = 0;
    return l;
  }
  return nullptr;
}

void dbgrmxc_forget_numbers(void) { g_num_gen.fetch_add(1, std::memory_order_acq_rel); }

int dbgrmxc_known_finished(uint64_t seq, uint32_t tag, const char *althome) {
  return known_finished(seq, tag, althome) ? 1 : 0;
}

int dbgrmxc_probe_finished(dbgc *ctx, uint64_t seq, uint32_t tag, const char *althome) {
  if (!seq) return 0;
  if (known_finished(seq, tag, althome)) return 1;
  char fname[DBGRMXC_FNAME];
  dbgrmflfr f;
  memset(&f, 0, sizeof f);
  int32_t before = kgetop(ctx->gp);
  int present = -1;
  if (dbgc_protect(ctx, [&] {
        bi_ref(ctx, seq, fname, &f, althome);
        present = dbgrmfl_present(ctx, &f);
      }))
    kge::drop_to(ctx->gp, before);
  // As the active check learns it: the image file goes only with its
  // owner's end.
  if (present != 0) return 0;
  g_outcomes.fetch_add(1, std::memory_order_relaxed);
  remember_finished(seq, tag, althome);
  return 2;
}

uint64_t dbgrmxc_stamp_of(const uint8_t *page) {
  if (!stamped_kind(page) || !(rd16(page + DBGRMXC_OFF_FLG) & DBGRM_BI_STAMPED)) return 0;
  return rd64(page + DBGRMXC_OFF_SEQ);
}

void dbgrmxc_clear_stamp(uint8_t *page) { clear_stamp(page); }

int dbgrmxc_clear_map_stamp(uint8_t *page, uint64_t seq) {
  if (!seq || map_stamp(page) != seq || !known_map_finished(seq, nullptr)) return 0;
  set_map_stamp(page, 0);
  return 1;
}

void dbgrmxc_sync_file(dbgc *ctx, dbgrmflfr *fref) {
  if (!(fref->flags & DBGRMFL_OPEN)) return;
  auto *iov = static_cast<skgfiov *>(fref->fd.bds.iov);
  auto *io = static_cast<sdbgrfb_ioctx *>(fref->fd.bds.ioctx);
  if (!iov || !io) return;
  slerc rec;
  skgfsync(&rec, &io->fctx, iov);
  if (rec.slercoer) {
    kgersc(ctx->gp, &rec);
    kgesec1(ctx->gp, dbgc_fac(ctx), DBGRM_ERR_OPEN, KGE_STR(fref->loc.file.name));
  }
}

void dbgrmxc_sync_by_commit(dbgc *ctx, dbgrmxcxh *xh, dbgrmflfr *fref) {
  auto *iov = static_cast<skgfiov *>(fref->fd.bds.iov);
  if (!(fref->flags & DBGRMFL_OPEN) || !iov) return;
  if (!keep_for_commit(xh, fref)) dbgrmxc_sync_file(ctx, fref);
  iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
}

void dbgrmxc_sync_dir(dbgc *ctx, const char *althome) {
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  dbgrf_set_pathinfo_svctype0(&pi, DBGR_SVC_BI, althome);
  char dir[DBGRF_PFNAME_LEN + 1];
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, dir, sizeof dir, 1, 0, 0)) kgerse(ctx->gp);
  if (int e = sskgfr_fsync_dir(dir)) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRM_ERR_OPEN, KGE_STR(dir)), (void)e;
}

void dbgrmxc_sync_images(dbgc *ctx, dbgrmxcxh *xh) {
  if (!xh->unsynced) return;
  write_images(ctx, xh);
  // The file's entry went to disk at begin.
  dbgrmxc_sync_file(ctx, &xh->bif);
  xh->unsynced = 0;
}

uint32_t dbgrmxc_batch_pages = DBGRMXC_BATCH_MAX;

// The image file grows a step at a time, not a block per image: a blank
// page written at the step's end sizes it once. Recovery passes over a
// blank slot as one never completed.
static void grow_images(dbgc *ctx, dbgrmxcxh *xh) {
  uint32_t step = xh->next_slot < kImageStep ? kImageStep : xh->next_slot;
  if (step > kImageStepMax) step = kImageStepMax;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *blank) {
    memset(blank, 0, DBGRM_PAGE_SIZE);
    dbgrmflwp_write_page(ctx, &xh->bif, xh->next_slot + step - 1, 1, blank, DBGRM_PAGE_SIZE);
  });
}

// Saves an image into the next slot. While the transaction holds pages,
// the image waits with them: a batch's images go out in one write just
// before its one sync (every live write syncs the images first), so no
// page they undo is written before that sync.
static void put_image(dbgc *ctx, dbgrmxcxh *xh, const uint8_t *copy) {
  dbgrmxchd *hd = xh->held;
  xh->unsynced = 1;
  if (!hd || !hd->n) {
    if (xh->next_slot >= xh->bif.fd.bds.nblocks) grow_images(ctx, xh);
    dbgrmflwp_write_page(ctx, &xh->bif, xh->next_slot, 1, const_cast<uint8_t *>(copy), DBGRM_PAGE_SIZE);
    return;
  }
  if (hd->img_n && hd->img_first + hd->img_n != xh->next_slot) write_images(ctx, xh);
  if (hd->img_n >= hd->img_cap) {
    if (hd->img_cap >= uint32_t(DBGRMXC_BATCH_MAX)) {
      write_images(ctx, xh);
    } else {
      // As the held pages grow: a small batch first, then the bound.
      uint32_t cap = hd->img_cap ? uint32_t(DBGRMXC_BATCH_MAX) : kFirstBatch;
      auto *raw = static_cast<uint8_t *>(kghalf(ctx->gp, ctx->heap, size_t(cap) * DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN,
                                                0, 0, "held images"));
      uint8_t *imgs = dbgrm_page_align(raw);
      hd->img_present = cap > kPresentStep ? uint32_t(kPresentStep) : cap;
      make_present(imgs, cap, &hd->img_present, hd->img_n + 1);
      if (hd->img_n) memcpy(imgs, hd->imgs, size_t(hd->img_n) * DBGRM_PAGE_SIZE);
      if (hd->img_raw) kghfrf(ctx->gp, ctx->heap, hd->img_raw, "held images");
      hd->img_raw = raw;
      hd->imgs = imgs;
      hd->img_cap = cap;
    }
  }
  make_present(hd->imgs, hd->img_cap, &hd->img_present, hd->img_n + 1);
  if (!hd->img_n) hd->img_first = xh->next_slot;
  memcpy(hd->imgs + size_t(hd->img_n) * DBGRM_PAGE_SIZE, copy, DBGRM_PAGE_SIZE);
  ++hd->img_n;
}

// Pages of one file that follow each other go out as one write: the batch
// is put in file and page order first.
static void sort_held(dbgrmxchd *hd) {
  uint32_t n = hd->n;
  auto before = [&](uint32_t a, uint32_t b) {
    return hd->fref[a] != hd->fref[b] ? reinterpret_cast<uintptr_t>(hd->fref[a]) < reinterpret_cast<uintptr_t>(hd->fref[b])
                                      : hd->page[a] < hd->page[b];
  };
  bool sorted = true;
  for (uint32_t i = 1; i < n && sorted; ++i) sorted = !before(i, i - 1);
  if (sorted) return;
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), before);
  // Each cycle of the permutation moves through one spare page.
  std::vector<bool> done(n);
  alignas(16) static thread_local uint8_t spare[DBGRM_PAGE_SIZE];
  for (uint32_t i = 0; i < n; ++i) {
    if (done[i] || order[i] == i) continue;
    memcpy(spare, held_page(hd, i), DBGRM_PAGE_SIZE);
    dbgrmflfr *f = hd->fref[i];
    uint32_t pg = hd->page[i];
    uint32_t j = i;
    while (order[j] != i) {
      uint32_t k = order[j];
      memcpy(held_page(hd, j), held_page(hd, k), DBGRM_PAGE_SIZE);
      hd->fref[j] = hd->fref[k];
      hd->page[j] = hd->page[k];
      done[j] = true;
      j = k;
    }
    memcpy(held_page(hd, j), spare, DBGRM_PAGE_SIZE);
    hd->fref[j] = f;
    hd->page[j] = pg;
    done[j] = true;
  }
  memset(hd->slot, 0, sizeof hd->slot);
  for (uint32_t i = 0; i < n; ++i) index_held(hd, i);
}


int dbgrmxc_holds(dbgc *ctx, dbgrmxcxh *xh, dbgrmmdrh *rh) {
  // Only under the relation lock: no writer of another process can meet a
  // page whose stamp is not yet on disk.
  if (xh != ctx->rel_xaction || (xh->flags & DBGRMXC_CHECKONLY) || !(rh->flags & DBGRMMD_HF_LOCKED)) return 0;
  if (!(rh->fref.flags & DBGRMFL_OPEN) || rh->mode != DBGRMMD_WRITE || !dbgrmxc_batch_pages) return 0;
  for (uint32_t i = 0; i < xh->nhandles; ++i)
    if (xh->handles[i] == rh) return 1;
  return 0;
}

void dbgrmxc_hold(dbgc *ctx, dbgrmxcxh *xh, dbgrmflfr *fref, uint32_t page, const uint8_t *disk) {
  kgsmp *gp = ctx->gp;
  if (!xh->held) xh->held = static_cast<dbgrmxchd *>(kghalf(gp, ctx->heap, sizeof(dbgrmxchd), 1, 0, "held pages"));
  adopt(xh, fref);
  dbgrmxchd *hd = xh->held;
  if (find_held(hd, fref, page) >= 0) return;
  uint32_t bound = dbgrmxc_batch_pages < uint32_t(DBGRMXC_BATCH_MAX) ? dbgrmxc_batch_pages : uint32_t(DBGRMXC_BATCH_MAX);
  if (hd->n >= bound || (!is_owner(hd, fref) && hd->nowners >= DBGRMXC_HANDLES)) dbgrmxc_flush(ctx, xh);
  if (hd->n >= hd->cap) {
    // A small transaction does not pay for a full batch; one that outgrows
    // its first step gets the bound at once: memory first touched costs
    // more than its copy, and steps between would be touched and dropped.
    uint32_t cap = hd->cap ? uint32_t(DBGRMXC_BATCH_MAX) : kFirstBatch;
    auto *raw = static_cast<uint8_t *>(kghalf(gp, ctx->heap, size_t(cap) * DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN, 0, 0,
                                              "held pages"));
    uint8_t *pages = dbgrm_page_align(raw);
    hd->present = cap > kPresentStep ? uint32_t(kPresentStep) : cap;
    make_present(pages, cap, &hd->present, hd->n + 1);
    if (hd->n) memcpy(pages, hd->pages, size_t(hd->n) * DBGRM_PAGE_SIZE);
    if (hd->raw) kghfrf(gp, ctx->heap, hd->raw, "held pages");
    hd->raw = raw;
    hd->pages = pages;
    hd->cap = cap;
  }
  make_present(hd->pages, hd->cap, &hd->present, hd->n + 1);
  if (!is_owner(hd, fref)) hd->owners[hd->nowners++] = fref;
  hd->fref[hd->n] = fref;
  hd->page[hd->n] = page;
  memcpy(held_page(hd, hd->n), disk, DBGRM_PAGE_SIZE);
  index_held(hd, hd->n);
  ++hd->n;
}

int dbgrmxc_is_held(dbgc *ctx, dbgrmflfr *fref, uint32_t page) {
  dbgrmxcxh *xh = holding(ctx);
  if (xh) adopt(xh, fref);
  return xh && find_held(xh->held, fref, page) >= 0;
}

void dbgrmxc_flush(dbgc *ctx, dbgrmxcxh *xh) {
  dbgrmxchd *hd = xh->held;
  if (!hd || !hd->n) return;
  // Inserts check only what they change: the whole body is checked here,
  // before any page of the batch goes out.
  for (uint32_t i = 0; i < hd->n; ++i) dbgrmblcw_check_written(ctx, held_page(hd, i));
  // No live page of the batch reaches the disk before the images that undo
  // it: one sync for the whole batch.
  dbgrmxc_sync_images(ctx, xh);
  sort_held(hd);
  // Pages held one after another that follow each other in one file lie
  // together in the batch too: they go out as one write, and the writes of
  // one file go out together.
  uint32_t firsts[DBGRF_MANY_BLOCKS], counts[DBGRF_MANY_BLOCKS];
  uint8_t *bufs[DBGRF_MANY_BLOCKS];
  uint32_t runs = 0;
  for (uint32_t i = 0, j; i < hd->n; i = j) {
    for (j = i + 1; j < hd->n && hd->fref[j] == hd->fref[i] && hd->page[j] == hd->page[i] + (j - i); ++j) {
    }
    firsts[runs] = hd->page[i];
    counts[runs] = j - i;
    bufs[runs++] = held_page(hd, i);
    if (runs == DBGRF_MANY_BLOCKS || j == hd->n || hd->fref[j] != hd->fref[i]) {
      dbgrmfl_write_runs(ctx, hd->fref[i], runs, firsts, counts, bufs);
      runs = 0;
    }
  }
  hd->n = 0;
  hd->nowners = 0;
  memset(hd->slot, 0, sizeof hd->slot);
}

int dbgrmxc_held_read(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, uint8_t *buf) {
  dbgrmxchd *hd = owner_or_flush(ctx, fref);
  if (!hd || count != 1) return 0;
  int32_t i = find_held(hd, fref, first);
  if (i < 0) return 0;
  memcpy(buf, held_page(hd, uint32_t(i)), DBGRM_PAGE_SIZE);
  return 1;
}

void dbgrmxc_held_patch(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, uint8_t *buf) {
  dbgrmxcxh *xh = holding(ctx);
  if (xh) adopt(xh, fref);
  if (!xh || !is_owner(xh->held, fref)) return;
  for (uint32_t k = 0; k < count; ++k) {
    int32_t i = find_held(xh->held, fref, first + k);
    if (i >= 0) memcpy(buf + size_t(k) * DBGRM_PAGE_SIZE, held_page(xh->held, uint32_t(i)), DBGRM_PAGE_SIZE);
  }
}

int dbgrmxc_held_write(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, const uint8_t *buf) {
  dbgrmxchd *hd = owner_or_flush(ctx, fref);
  if (!hd) return 0;
  bool any = false;
  for (uint32_t k = 0; k < count && !any; ++k) any = find_held(hd, fref, first + k) >= 0;
  if (!any) return 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t *src = buf + size_t(k) * DBGRM_PAGE_SIZE;
    int32_t i = find_held(hd, fref, first + k);
    if (i >= 0)
      memcpy(held_page(hd, uint32_t(i)), src, DBGRM_PAGE_SIZE);
    else
      dbgrmfl_write_through(ctx, fref, first + k, 1, const_cast<uint8_t *>(src), DBGRM_PAGE_SIZE);
  }
  return 1;
}

namespace {
// The context's transaction when fref is the file of one of its handles
// writing under the relation lock in the default home (the write mode, not
// the open's write bit, tells a writing handle).
dbgrmxcxh *map_keeper(dbgc *ctx, dbgrmflfr *fref) {
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  if (!xh || (xh->flags & DBGRMXC_CHECKONLY) || !(fref->flags & DBGRMFL_OPEN) || fref->loc.path.altoff != -1)
    return nullptr;
  for (uint32_t i = 0; i < xh->nhandles; ++i) {
    dbgrmmdrh *rh = xh->handles[i];
    if (&rh->fref == fref) return (rh->flags & DBGRMMD_HF_LOCKED) && rh->mode == DBGRMMD_WRITE ? xh : nullptr;
  }
  return nullptr;
}
int32_t find_map(const dbgrmxcxh *xh, const dbgrmflfr *fref, uint32_t page) {
  for (uint32_t i = 0; i < xh->nmaps; ++i)
    if (xh->maps[i].fref == fref && xh->maps[i].page == page) return int32_t(i);
  return -1;
}
}  // namespace

const uint8_t *dbgrmxc_map_peek(dbgc *ctx, dbgrmflfr *fref, uint32_t page) {
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  if (!xh || !xh->nmaps || !map_keeper(ctx, fref)) return nullptr;
  int32_t i = find_map(xh, fref, page);
  return i < 0 ? nullptr : xh->maps[i].buf;
}

int dbgrmxc_map_read(dbgc *ctx, dbgrmflfr *fref, uint32_t page, uint8_t *buf) {
  const uint8_t *m = dbgrmxc_map_peek(ctx, fref, page);
  if (!m) return 0;
  memcpy(buf, m, DBGRM_PAGE_SIZE);
  return 1;
}

void dbgrmxc_map_keep(dbgc *ctx, dbgrmflfr *fref, uint32_t page, const uint8_t *buf) {
  dbgrmxcxh *xh = map_keeper(ctx, fref);
  if (!xh) return;
  int32_t i = find_map(xh, fref, page);
  if (i < 0) {
    if (xh->nmaps >= DBGRMXC_MAPS) drop_map(ctx, xh, 0);
    dbgrmxcmp &m = xh->maps[xh->nmaps];
    m.raw = static_cast<uint8_t *>(kghalf(ctx->gp, ctx->heap, DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN, 0, 0, "map copy"));
    m.buf = dbgrm_page_align(m.raw);
    m.fref = fref;
    m.page = page;
    i = int32_t(xh->nmaps++);
  }
  memcpy(xh->maps[i].buf, buf, DBGRM_PAGE_SIZE);
}

namespace {
// By the path the descriptor was opened with; a reference not open
// counts as every file. Every page write asks, so eight bytes a step; a
// collision only makes a file look written.
bool file_hash(const dbgrmflfr *fref, uint64_t *out) {
  const char *p = fref->fd.path;
  size_t n = strnlen(p, sizeof fref->fd.path);
  if (!n) return false;
  uint64_t h = 1469598103934665603ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    h = (h ^ w) * 1099511628211ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ uint8_t(p[i])) * 1099511628211ull;
  *out = h;
  return true;
}
void note_written(dbgrmxcxh *xh, const dbgrmflfr *fref) {
  if (xh->nwrote > DBGRMXC_HANDLES) return;
  uint64_t h = 0;
  if (!file_hash(fref, &h)) {
    xh->nwrote = DBGRMXC_HANDLES + 1;
    return;
  }
  for (uint32_t i = 0; i < xh->nwrote; ++i)
    if (xh->wrote[i] == h) return;
  if (xh->nwrote < DBGRMXC_HANDLES) xh->wrote[xh->nwrote] = h;
  ++xh->nwrote;
}
}  // namespace

int dbgrmxc_may_have_written(const dbgrmxcxh *xh, const dbgrmflfr *fref) {
  uint64_t h = 0;
  if (xh->nwrote > DBGRMXC_HANDLES || !file_hash(fref, &h)) return 1;
  for (uint32_t i = 0; i < xh->nwrote; ++i)
    if (xh->wrote[i] == h) return 1;
  for (uint32_t i = 0; i < xh->nhandles; ++i)
    if (same_file(&xh->handles[i]->fref, fref) || !strcmp(xh->handles[i]->fref.fd.path, fref->fd.path)) return 1;
  return 0;
}

void dbgrmxc_map_written(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, const uint8_t *buf) {
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  if (!xh) return;
  note_written(xh, fref);
  for (uint32_t i = 0; i < xh->nmaps;) {
    dbgrmxcmp &m = xh->maps[i];
    if (m.fref == fref) {
      if (m.page >= first && m.page - first < count)
        memcpy(m.buf, buf + size_t(m.page - first) * DBGRM_PAGE_SIZE, DBGRM_PAGE_SIZE);
    } else if (same_file(m.fref, fref)) {
      drop_map(ctx, xh, i);
      continue;
    }
    ++i;
  }
}

void dbgrmxc_held_close(dbgc *ctx, dbgrmflfr *fref) {
  if (auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction)) {
    for (uint32_t i = 0; i < cur->nmaps;) {
      if (same_file(cur->maps[i].fref, fref))
        drop_map(ctx, cur, i);
      else
        ++i;
    }
  }
  auto *iov = static_cast<skgfiov *>(fref->fd.bds.iov);
  // A closed reference is not among those commit syncs. The transaction
  // keeps a descriptor of the relation file of a write handle that worked
  // in it (just detached) and syncs it at its end, before the images go;
  // other files are synced at their close, here when pages were held.
  auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  bool leaving = cur && cur->leaving == fref;
  if (leaving) cur->leaving = nullptr;
  bool writer = leaving && !(cur->flags & DBGRMXC_CHECKONLY) && (fref->flags & DBGRMFL_WRITE) &&
                fref->loc.file.svc == DBGR_SVC_METADATA;
  bool ours = false;
  if (dbgrmxcxh *xh = holding(ctx)) {
    // Parked only while no other writer can take the relation: its turn
    // stays with the transaction.
    bool parks = writer && iov && xh == cur && cur->leaving_turn && fref->loc.path.altoff == -1;
    if (parks && is_owner(xh->held, fref) && park(ctx, xh, fref)) {
      iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
      return;
    }
    for (uint32_t i = 0; i < xh->held->nowners && !ours; ++i) {
      const dbgrmflfr *o = xh->held->owners[i];
      bool parked = false;
      for (uint32_t k = 0; parks && k < xh->nparked && !parked; ++k) parked = xh->parked[k] == o;
      ours = !parked && same_file(o, fref);
    }
    // Its held pages go out now: the reference they name goes away.
    if (ours) dbgrmxc_flush(ctx, xh);
  }
  if (!iov) return;
  // One descriptor per file: a relation opened per statement closes often.
  if (writer && keep_for_commit(cur, fref)) {
    iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
    return;
  }
  if (!ours) return;
  // Synced here, its close need not sync it again.
  dbgrmxc_sync_file(ctx, fref);
  iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
}

namespace {
bool file_id(const dbgrmflfr *fref, uint64_t *dev, uint64_t *ino) {
  auto *iov = static_cast<skgfiov *>(fref->fd.bds.iov);
  struct stat st;
  if (!(fref->flags & DBGRMFL_OPEN) || !iov || fstat(iov->sys.fd, &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}
// Whether fref is open on the file of e: by its path while no file was
// removed or made again here since (other writers keep out while the
// transaction keeps the relation's turn), else by device and inode.
bool is_file_of(const dbgrmflfr *fref, const dbgrmxchh &e) {
  if (!(fref->flags & DBGRMFL_OPEN)) return false;
  if (e.replaced == dbgrmfl_replacements() && strcmp(fref->fd.path, e.path) == 0) return true;
  uint64_t dev = 0, ino = 0;
  return file_id(fref, &dev, &ino) && dev == e.dev && ino == e.ino;
}
bool writes_header(const dbgrmmdrh *rh) {
  return rh->mode == DBGRMMD_WRITE && rh->shared && (rh->shared->flags & DBGRMMD_SF_AUTHORITATIVE) &&
         (rh->fref.flags & DBGRMFL_OPEN);
}

// A header a closed write handle left: through a parked reference to its
// file, else through one of its own that the commit syncs with the rest.
// true when it was written.
bool write_left_header(dbgc *ctx, dbgrmxcxh *xh, dbgrmxchh &e) {
  kgsmp *gp = ctx->gp;
  for (uint32_t k = 0; k < xh->nparked; ++k) {
    dbgrmflfr *p = xh->parked[k];
    if (!(p->flags & DBGRMFL_OPEN) || strcmp(p->fd.path, e.path) != 0) continue;
    if (is_file_of(p, e)) {
      dbgrmmd_put_header(ctx, p, &e.hdr);
      return true;
    }
  }
  bool wrote = false;
  dbgrmflfr w;
  memset(&w, 0, sizeof w);
  w.loc = e.loc;
  w.flags = DBGRMFL_MADE;
  int32_t before = kgetop(gp);
  int err = dbgc_protect(ctx, [&] {
    dbgrmflof_open_file(ctx, &w, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
    // A relation dropped and made again since has a header of its own.
    if (!is_file_of(&w, e)) return;
    dbgrmmd_put_header(ctx, &w, &e.hdr);
    wrote = true;
    dbgrmxc_sync_by_commit(ctx, xh, &w);
  });
  if (w.flags & DBGRMFL_OPEN) {
    int32_t at = kgetop(gp);
    if (dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &w); })) {
      if (err) kge::drop_to(gp, at);
      err = 1;
    }
  }
  if (!err) return wrote;
  // Dropped with its relation: nothing left to write.
  if (kge::raised_since(gp, before, DBGRM_ERR_NOFILE)) {
    kge::drop_to(gp, before);
    return false;
  }
  kgerse(gp);
}

// The headers of the relations the transaction wrote, once each as it
// ends, after its held pages went out (not in their submission: a reader
// elsewhere that sees a new stamp must find the pages it covers) and
// before the syncs that end it:
// those its closed write handles left, and with commit those of its write
// handles still open, which their close then need not write again. Each
// stamp ends above the one on disk, so that a reader in another process
// sees the change, the key-range index's readers among them. The paths
// written go to written (room for DBGRMXC_TURNS + DBGRMXC_HANDLES); their
// count is returned.
uint32_t write_headers(dbgc *ctx, dbgrmxcxh *xh, bool commit, const char **written) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < xh->nheaders; ++i) {
    dbgrmxchh &e = xh->headers[i];
    bool newer = false;
    for (uint32_t j = 0; commit && j < xh->nhandles && !newer; ++j)
      newer = writes_header(xh->handles[j]) && strcmp(xh->handles[j]->fref.fd.path, e.path) == 0 &&
              is_file_of(&xh->handles[j]->fref, e);
    if (!newer && write_left_header(ctx, xh, e)) written[n++] = e.path;
  }
  xh->nheaders = 0;
  if (!commit) return n;
  for (uint32_t j = 0; j < xh->nhandles; ++j) {
    dbgrmmdrh *rh = xh->handles[j];
    if (!writes_header(rh)) continue;
    dbgrmmdrs *rs = rh->shared;
    rh->hdr_committed = 0;
    dbgrmmd_header_image(rs, DBGRMMD_HEADER, &rh->hdr);
    dbgrmmd_put_header(ctx, &rh->fref, &rh->hdr);
    rs->stamp = rh->hdr.stamp;
    rs->stamp_wrap = rh->hdr.stamp_wrap;
    // Pages the handle writes after the commit are newer than its header.
    uint64_t next = ((uint64_t(rh->hdr.stamp_wrap) << 32 | rh->hdr.stamp) + 1) & ((uint64_t(1) << 48) - 1);
    rh->fref.stamp = uint32_t(next);
    rh->fref.stamp_wrap = uint16_t(next >> 32);
    rh->hdr_gen = dbgrmxc_file_gen(&rh->fref);
    rh->hdr_committed = DBGRMMD_HDR_WRITTEN;
    written[n++] = rh->fref.fd.path;
  }
  return n;
}
// The headers written for open handles are on disk with their files.
void headers_synced(dbgrmxcxh *xh) {
  for (uint32_t j = 0; j < xh->nhandles; ++j)
    if (xh->handles[j]->hdr_committed == DBGRMMD_HDR_WRITTEN) xh->handles[j]->hdr_committed = DBGRMMD_HDR_SYNCED;
}
}  // namespace

uint64_t dbgrmxc_file_gen(const dbgrmflfr *fref) {
  return dbgrmfl_slot_writes(dbgrmfl_file_slot(fref)) + dbgrmxc_undone();
}

int dbgrmxc_defer_header(dbgc *ctx, dbgrmxcxh *xh, dbgrmmdrh *rh, const dbgrmfh *h) {
  if (!xh || ctx->rel_xaction != xh || (xh->flags & DBGRMXC_CHECKONLY) || !xh->lock || rh->althome_ptr ||
      !rh->shared || rh->fref.loc.path.altoff != -1 || !keeps_turn_of(xh, rh->shared->name))
    return 0;
  if (!(rh->fref.flags & DBGRMFL_OPEN)) return 0;
  dbgrmxchh *e = nullptr;
  for (uint32_t i = 0; i < xh->nheaders && !e; ++i)
    if (is_file_of(&rh->fref, xh->headers[i])) e = &xh->headers[i];
  if (!e) {
    uint64_t dev = 0, ino = 0;
    if (xh->nheaders >= DBGRMXC_TURNS || !file_id(&rh->fref, &dev, &ino)) return 0;
    e = &xh->headers[xh->nheaders++];
    e->loc = rh->fref.loc;
    snprintf(e->path, sizeof e->path, "%s", rh->fref.fd.path);
    e->dev = dev;
    e->ino = ino;
  }
  e->replaced = dbgrmfl_replacements();
  e->hdr = *h;
  return 1;
}

int dbgrmxc_known_file(dbgc *ctx, const char *path, uint64_t *dev, uint64_t *ino) {
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  if (!xh || (xh->flags & DBGRMXC_CHECKONLY) || !xh->lock) return 0;
  for (uint32_t i = 0; i < xh->nheaders; ++i) {
    const dbgrmxchh &e = xh->headers[i];
    if (e.replaced != dbgrmfl_replacements() || strcmp(e.path, path) != 0) continue;
    *dev = e.dev;
    *ino = e.ino;
    return 1;
  }
  return 0;
}

void dbgrmxc_attach(dbgc *ctx, dbgrmxcxh *xh, dbgrmmdrh *rh) {
  for (uint32_t i = 0; i < xh->nhandles; ++i)
    if (xh->handles[i] == rh) return;
  if (xh->nhandles >= DBGRMXC_HANDLES)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmxc_attach", 1, KGE_NUM(xh->nhandles));
  xh->handles[xh->nhandles++] = rh;
}

void dbgrmxc_detach(dbgrmxcxh *xh, dbgrmmdrh *rh) {
  for (uint32_t i = 0; i < xh->nhandles; ++i)
    if (xh->handles[i] == rh) {
      xh->handles[i] = xh->handles[--xh->nhandles];
      xh->leaving = &rh->fref;
      // No other writer gets the relation before the transaction ends.
      xh->leaving_turn = rh->shared && keeps_turn_of(xh, rh->shared->name);
      return;
    }
}

int dbgrmxcbt_begin_transaction(dbgc *ctx, dbgrmxcxh **slot, const char *althome) {
  kgsmp *gp = ctx->gp;
  dbgrmxcxh *xh = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!slot) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    // Numbers come only from the catalogue's sequence: none is made up.
    if (!dbgrmxc_cat.xact_seq) kgesin(gp, dbgc_fac(ctx), "dbgrmxcbt_begin_transaction:noseq", 0);
    xh = new_handle(ctx, 0);
    for (;;) {
      bool spare = false;
      next_number(ctx, althome, &xh->seq, &spare);
      int32_t before = kgetop(gp);
      if (!spare) {
        take_bi_lock(ctx, xh->seq, kCheckWait, kBeginTag, &xh->lock, althome);
      } else if (dbgc_protect(ctx, [&] { take_bi_lock(ctx, xh->seq, kCheckWait, kBeginTag, &xh->lock, althome); })) {
        // Its file is being recovered by another: take the next number.
        if (!kge::raised_since(gp, before, DBGRF_ERR_LOCKTIME)) kgerse(gp);
        kge::drop_to(gp, before);
        continue;
      }
      bi_ref(ctx, xh->seq, xh->fname, &xh->bif, althome);
      if (spare) {
        // Made by the last commit here, its entry on disk with that commit.
        if (!dbgc_protect(ctx, [&] { dbgrmflof_open_file(ctx, &xh->bif, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS); })) {
          xh->dir_synced = 1;
          break;
        }
        // Removed meanwhile (a recovery found it empty): made again.
        if (!kge::raised_since(gp, before, DBGRM_ERR_NOFILE)) kgerse(gp);
        kge::drop_to(gp, before);
      }
      // Sized for the images most transactions take, as it is made.
      if (!dbgc_protect(ctx, [&] { dbgrmflof_open_file(ctx, &xh->bif, DBGRMFL_CREATE, kImageStep, DBGRM_ERR_BIEXISTS); }))
        break;
      if (!kge::raised_since(gp, before, DBGRM_ERR_BIEXISTS)) kgerse(gp);
      // A file of this number is left over: take the next number.
      kge::drop_to(gp, before);
      drop_bi_lock(ctx, xh->seq, kBeginTag, &xh->lock);
    }
    xh->tag = next_tag(xh);
    if (althome) {
      snprintf(xh->althome, sizeof xh->althome, "%s", althome);
      xh->althome_ptr = xh->althome;
    }
    xh->next_spare = make_spare(ctx, xh->althome_ptr);
    // A file made here has its entry put on disk now, with the spare's,
    // before any relation's turn is taken: its first image needs no
    // directory sync while other writers wait.
    if (!xh->dir_synced) {
      dbgrmxc_sync_dir(ctx, xh->althome_ptr);
      xh->dir_synced = 1;
    }
    *slot = xh;
  });
  if (err && xh) {
    dbgc_protect(ctx, [&] { close_if_open(ctx, &xh->bif); });
    if (xh->lock) dbgc_protect(ctx, [&] { drop_bi_lock(ctx, xh->seq, kBeginTag, &xh->lock); });
    free_handle(ctx, xh);
  }
  return err ? 0 : 1;
}

int dbgrmxcct_commit_transaction_real(dbgc *ctx, dbgrmxcxh **slot, uint32_t mode) {
  int err = dbgc_protect(ctx, [&] {
    if (!slot || !*slot) return;
    dbgrmxcxh *xh = *slot;
    if (mode == DBGRMXC_DROP) {
      if (xh->flags & DBGRMXC_CHECKONLY) {
        close_if_open(ctx, &xh->xbif);
        free_handle(ctx, xh);
        *slot = nullptr;
      }
      return;
    }
    if (xh->flags & DBGRMXC_CHECKONLY) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmxcct_commit_transaction_real", 1,
                                             KGE_NUM(mode));
    // As when each handle gave its lock back at its close: the end's own
    // steps (an undo among them) may take the relation locks.
    drop_kept(ctx, xh);
    // Held pages go out first: rollback puts their images back from disk.
    dbgrmxc_flush(ctx, xh);
    const char *written[uint32_t(DBGRMXC_TURNS) + uint32_t(DBGRMXC_HANDLES)];
    uint32_t nwritten = write_headers(ctx, xh, mode == DBGRMXC_COMMIT, written);
    dbgrmqmki_end_transaction(ctx, xh, mode == DBGRMXC_COMMIT, written, nwritten);
    if (mode == DBGRMXC_COMMIT) {
      // Every changed page is on disk before the images that undo it go.
      sync_written(ctx, xh);
      headers_synced(xh);
    }
    bool undone = mode == DBGRMXC_ROLLBACK && undo_own(ctx, xh);
    // What a rollback put back is on disk before its images go too.
    end_later(ctx, xh, true);
    close_parked(ctx, xh, mode != DBGRMXC_COMMIT);
    close_if_open(ctx, &xh->xbif);
    close_images(ctx, xh);
    if (mode == DBGRMXC_COMMIT || undone) {
      dbgrmflrf_remove_file(ctx, &xh->bif);
      dbgrmxc_sync_dir(ctx, xh->althome_ptr);
      uint64_t spare = xh->next_spare;
      xh->next_spare = 0;
      // Only now may another thread's transaction write into it.
      if (spare) set_spare(ctx, xh->althome_ptr, spare);
      // The stamps it leaves are stale: this process's next reader of its
      // pages need not ask the lock and the directory.
      remember_finished(xh->seq, xh->tag, xh->althome_ptr);
      // Nor its next writer of the maps it stamped, through these handles.
      if (mode == DBGRMXC_COMMIT)
        for (uint32_t i = 0; i < xh->nhandles; ++i)
          if (stamped_map_of(xh, &xh->handles[i]->fref)) xh->handles[i]->fref.map_done = xh->seq & kMapSeqMask;
    }
    drop_bi_lock(ctx, xh->seq, kBeginTag, &xh->lock);
    // The relations go to the next writer once the images are settled.
    drop_turns(ctx, xh);
    for (uint32_t i = 0; i < xh->nhandles; ++i)
      if (xh->handles[i]->xaction == xh) xh->handles[i]->xaction = nullptr;
    if (ctx->rel_xaction == xh) ctx->rel_xaction = nullptr;
    free_handle(ctx, xh);
    *slot = nullptr;
  });
  return err ? 0 : 1;
}

void dbgrmxccb_create_beforeimage(dbgc *ctx, dbgrmxcxh *xh, uint8_t *copy, uint8_t *live, uint32_t objid,
                                  uint32_t page) {
  wr32(copy + DBGRMXC_OFF_OBJID, objid);
  wr32(copy + DBGRMXC_OFF_TAG, xh->tag);
  wr32(copy + DBGRMXC_OFF_SLOT, page);
  // Synced by the caller before the live page is written.
  put_image(ctx, xh, copy);
  wr32(live + DBGRMXC_OFF_TAG, xh->tag);
  wr64(live + DBGRMXC_OFF_SEQ, xh->seq);
  wr32(live + DBGRMXC_OFF_SLOT, xh->next_slot);
  wr16(live + DBGRMXC_OFF_FLG, DBGRM_BI_STAMPED);
  ++xh->next_slot;
}

// A map page as it is on disk while the page is not held: the copy the
// transaction kept of it when it read or wrote it, else a read.
static void read_map_as_on_disk(dbgc *ctx, dbgrmflfr *fref, uint32_t page, uint8_t *buf) {
  if (!dbgrmxc_map_read(ctx, fref, page, buf)) dbgrmflrp_read_page(ctx, fref, page, 1, buf, DBGRM_PAGE_SIZE);
}

void dbgrmxc_save_map_page(dbgc *ctx, dbgrmflfr *fref, uint8_t *buf, uint32_t page) {
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  dbgrmmdrh *rh = nullptr;
  if (xh && !(xh->flags & DBGRMXC_CHECKONLY))
    for (uint32_t i = 0; i < xh->nhandles && !rh; ++i)
      if (&xh->handles[i]->fref == fref) rh = xh->handles[i];
  // A write outside a transaction ends any earlier claim on the page: an
  // image saved before it must not come back over it.
  if (!rh) {
    set_map_stamp(buf, 0);
    return;
  }
  uint64_t own = xh->seq & kMapSeqMask;
  if (map_stamp(buf) == own) {
    // Its image is on disk: later changes of the page in the transaction
    // wait with the batch, like the data and key pages, instead of going
    // to disk one by one.
    if (dbgrmxc_holds(ctx, xh, rh) && !dbgrmxc_is_held(ctx, fref, page))
      dbgrm_with_pages(ctx, 1, [&](uint8_t *disk) {
        read_map_as_on_disk(ctx, fref, page, disk);
        dbgrmxc_hold(ctx, xh, fref, page, disk);
      });
    return;
  }
  // The image saved is the page as it is on disk, before this transaction.
  // Held back, the page waits for its batch's one sync of the images, as
  // the data and key pages do.
  bool held = false;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *copy) {
    read_map_as_on_disk(ctx, fref, page, copy);
    if (dbgrmxc_holds(ctx, xh, rh)) {
      dbgrmxc_hold(ctx, xh, fref, page, copy);
      held = true;
    }
    set_map_stamp(copy, 0);
    wr32(copy + kMapOff, rh->shared ? rh->shared->objid : DBGRMMD_OBJID_NONE);
    put_image(ctx, xh, copy);
  });
  ++xh->next_slot;
  if (!held) dbgrmxc_sync_images(ctx, xh);
  set_map_stamp(buf, own);
  if (!stamped_map_of(xh, fref) && xh->nmapfiles < DBGRMXC_HANDLES) xh->mapfiles[xh->nmapfiles++] = fref;
}

uint32_t dbgrmxcxa_xaction_active(dbgc *ctx, dbgrmxcxh **slot, uint8_t *page, uint32_t wait, const char *althome) {
  kgsmp *gp = ctx->gp;
  if (!*slot) *slot = new_handle(ctx, DBGRMXC_CHECKONLY);
  dbgrmxcxh *xh = *slot;
  uint64_t x = rd64(page + DBGRMXC_OFF_SEQ);
  if (!(xh->flags & DBGRMXC_CHECKONLY) && x == xh->seq) return DBGRMXC_UNDECIDED;
  // A result is kept only once the owner is known to be gone: a running
  // owner may still commit.
  if (x == xh->xseq && (xh->flags & DBGRMXC_CACHED)) {
    if (xh->cached == DBGRMXC_FINISHED) clear_stamp(page);
    xh->running = 0;
    return xh->cached;
  }
  uint32_t tag = rd32(page + DBGRMXC_OFF_TAG);
  if (known_finished(x, tag, althome)) {
    // Kept as if learned here, so that the caller's one re-read of the
    // page finds it known.
    close_if_open(ctx, &xh->xbif);
    xh->flags &= ~DBGRMXC_EXOPEN;
    xh->xseq = x;
    bi_name(xh->xfname, x);
    xh->running = 0;
    xh->cached = DBGRMXC_FINISHED;
    xh->flags |= DBGRMXC_CACHED;
    clear_stamp(page);
    return DBGRMXC_FINISHED;
  }
  close_if_open(ctx, &xh->xbif);
  xh->flags &= ~(DBGRMXC_EXOPEN | DBGRMXC_CACHED);
  xh->xseq = x;
  bi_ref(ctx, x, xh->xfname, &xh->xbif, althome);
  dbgrf_lck_hdl *lock = nullptr;
  // No image file: the owner's end removed it (a commit after syncing the
  // relation files, a rollback once every slot was back), as the lock's
  // way below would find; learned without making, writing and removing a
  // lock file, so that a reader leaves the home as it found it.
  uint32_t result = dbgrmfl_present(ctx, &xh->xbif) == 0 ? DBGRMXC_FINISHED : DBGRMXC_UNFINISHED;
  xh->running = 0;
  int32_t before = kgetop(gp);
  int err = result == DBGRMXC_FINISHED ? 0 : dbgc_protect(ctx, [&] {
    take_bi_lock(ctx, x, wait ? kWaitForever : kCheckWait, kCheckTag, &lock, althome);
    dbgrmflof_open_file(ctx, &xh->xbif, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
    xh->flags |= DBGRMXC_EXOPEN;
    drop_bi_lock(ctx, x, kCheckTag, &lock);
  });
  if (err) {
    if (kge::raised_since(gp, before, DBGRF_ERR_LOCKTIME)) {
      result = DBGRMXC_UNFINISHED;
      xh->running = 1;
    } else if (kge::raised_since(gp, before, DBGRM_ERR_NOFILE)) {
      result = DBGRMXC_FINISHED;
    } else if (kge::raised_since(gp, before, kErrLock)) {
      result = DBGRMXC_UNDECIDED;
    } else {
      if (lock) dbgc_protect(ctx, [&] { drop_bi_lock(ctx, x, kCheckTag, &lock); });
      kgerse(gp);
    }
    kge::drop_to(gp, before);
    if (lock && dbgc_protect(ctx, [&] { drop_bi_lock(ctx, x, kCheckTag, &lock); })) kgerse(gp);
  }
  if (result == DBGRMXC_UNDECIDED || xh->running) return result;
  if (result == DBGRMXC_FINISHED) {
    learned_finished(xh);
    remember_finished(x, tag, althome);
    clear_stamp(page);
    return result;
  }
  xh->cached = result;
  xh->flags |= DBGRMXC_CACHED;
  return result;
}

void dbgrmxcrb_restore_beforeimage(dbgc *ctx, dbgrmxcxh *xh, uint8_t *page) {
  kgsmp *gp = ctx->gp;
  g_undone.fetch_add(1, std::memory_order_relaxed);
  uint32_t slot = rd32(page + DBGRMXC_OFF_SLOT);
  uint32_t tag = rd32(page + DBGRMXC_OFF_TAG);
  uint32_t no = reinterpret_cast<const dbgrmph *>(page)->dba;
  if (!(xh->flags & DBGRMXC_EXOPEN)) {
    int32_t before = kgetop(gp);
    if (dbgc_protect(ctx, [&] { dbgrmflof_open_file(ctx, &xh->xbif, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS); })) {
      if (!kge::raised_since(gp, before, DBGRM_ERR_NOFILE)) kgerse(gp);
      kge::drop_to(gp, before);
      learned_finished(xh);
      clear_stamp(page);
      return;
    }
    xh->flags |= DBGRMXC_EXOPEN;
  }
  dbgrm_with_pages(ctx, 1, [&](uint8_t *copy) {
    uint32_t blocks = xh->xbif.fd.bds.nblocks;
    if (slot >= blocks && blocks) kgesin(gp, dbgc_fac(ctx), "dbgrmxcrb_restore_beforeimage", 2, KGE_NUM(slot),
                                         KGE_NUM(blocks));
    dbgrmflrp_read_page(ctx, &xh->xbif, slot, 1, copy, DBGRM_PAGE_SIZE);
    if (rd32(copy + DBGRMXC_OFF_TAG) != tag)
      kgesin(gp, dbgc_fac(ctx), "dbgrmxcrb_restore_beforeimage", 2, KGE_NUM(tag), KGE_NUM(rd32(copy + DBGRMXC_OFF_TAG)));
    // A slot must hold the image of the page it is asked for.
    const dbgrmph *ch = reinterpret_cast<const dbgrmph *>(copy);
    if (ch->dba != no || rd32(copy + DBGRMXC_OFF_SLOT) != no || ch->typ != page[2])
      kgesin(gp, dbgc_fac(ctx), "dbgrmxcrb_restore_beforeimage", 2, KGE_NUM(no), KGE_NUM(ch->dba));
    memcpy(page, copy, DBGRM_PAGE_SIZE);
    clear_stamp(page);
    xh->last_slot = slot;
  });
}

void dbgrmxccb_clear_beforeimage(dbgc *ctx, dbgrmxcxh *xh, uint8_t *page) {
  if (!(xh->flags & DBGRMXC_EXOPEN)) return;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *copy) {
    memcpy(copy, page, DBGRM_PAGE_SIZE);
    wr32(copy + DBGRMXC_OFF_SLOT, reinterpret_cast<const dbgrmph *>(page)->dba);
    dbgrmflwp_write_page(ctx, &xh->xbif, xh->last_slot, 1, copy, DBGRM_PAGE_SIZE);
  });
}

int dbgrmxcir_internal_rollback(dbgc *ctx, uint64_t seq, uint32_t) {
  return dbgc_protect(ctx, [&] { rollback_gone(ctx, seq, kCheckWait, nullptr); }) ? 0 : 1;
}

void dbgrmxc_rollback_gone(dbgc *ctx, uint64_t seq, dbgrmmdrh *rh) {
  if (auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction)) drop_maps(ctx, xh);
  dbgrmflfr *f = held_file(&rh->fref);
  Held held{&f, f ? 1u : 0u, 0};
  Gone g = rollback_gone(ctx, seq, kCheckWait, &held);
  if (auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction)) drop_maps(ctx, xh);
  if (g >= kPartly) refresh(ctx, rh);
}

uint32_t dbgrmxc_check_map(dbgc *ctx, dbgrmflfr *fref, uint8_t *buf, uint32_t page) {
  uint64_t x = map_stamp(buf);
  if (!x || x == fref->map_done || fref->loc.path.altoff != -1) return 0;
  auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  if (cur && !(cur->flags & DBGRMXC_CHECKONLY) && (cur->seq & kMapSeqMask) == x) return 0;
  // Numbers are never reused: a finished one stays finished.
  if (known_map_finished(x, nullptr)) {
    fref->map_done = x;
    fref->map_stale = page;
    return 0;
  }
  dbgrmflfr *f = held_file(fref);
  Held held{&f, f ? 1u : 0u, 0};
  // A running owner is not waited for.
  Gone g = rollback_gone(ctx, x, 0, &held);
  if (g == kNoFile || g == kDone) {
    fref->map_done = x;
    fref->map_stale = page;
    remember_map_finished(x, nullptr);
  }
  if (g != kRunning) {
    if (g >= kPartly) ++t_maps_put_back;
    return g >= kPartly ? 1 : 0;
  }
  // A writer keeps the live map, so that it never writes over a running
  // transaction's. A reader takes the map from before the transaction, as
  // it does the data and key pages; when the owner finished meanwhile it
  // reads the page again.
  if (f) return 0;
  ++t_maps_put_back;
  return saved_map(ctx, x, fref, page, buf) ? 0 : 1;
}

uint32_t dbgrmxc_maps_put_back(void) { return t_maps_put_back; }

uint32_t dbgrmxcri_rollback_internal_cbf(dbgc *ctx, const char *fname, uint32_t mode) {
  uint64_t seq;
  if (!parse_bi_name(fname, &seq)) return 0;
  if (mode != 1) {
    if (!dbgrmxcir_internal_rollback(ctx, seq, 0)) kgerse(ctx->gp);
    return 0;
  }
  // Only a file whose owner is gone is deleted: its lock is taken first.
  kgsmp *gp = ctx->gp;
  dbgrf_lck_hdl *lock = nullptr;
  dbgrmflfr fref;
  char name[DBGRMXC_FNAME];
  bi_ref(ctx, seq, name, &fref, nullptr);
  int32_t before = kgetop(gp);
  int err = dbgc_protect(ctx, [&] {
    take_bi_lock(ctx, seq, kCheckWait, kCheckTag, &lock, nullptr);
    dbgrmflrf_remove_file(ctx, &fref);
    dbgrmxc_sync_dir(ctx, nullptr);
  });
  bool busy = err && kge::raised_since(gp, before, DBGRF_ERR_LOCKTIME);
  if (busy) kge::drop_to(gp, before);
  if (lock && dbgc_protect(ctx, [&] { drop_bi_lock(ctx, seq, kCheckTag, &lock); })) kgerse(gp);
  if (err && !busy) kgerse(gp);
  return 0;
}

int dbgrmxcr_rollback(dbgc *ctx, uint32_t mode) {
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrmxc_cat.dir_files) kgesin(gp, dbgc_fac(ctx), "dbgrmxcr_rollback:noiter", 0);
    if (!dbgrmxc_cat.dir_files(ctx, &recovery_file, &mode)) kgerse(gp);
  });
  return err ? 0 : 1;
}

}  // extern "C"
