// Page access of the relation store. A read checks the page (a checksum
// that fails three reads marks it corrupt on disk) and shows a page stamped
// by another unfinished transaction as it was before it; the first store of
// a data or key page in a transaction saves its disk image to the
// before-image file, synced, before writing over it.
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmqmki.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "kernel/kgapi.h"

namespace {

bool aligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & (DBGRM_IO_ALIGN - 1)) == 0; }
const dbgrmph *hdr(const uint8_t *page) { return reinterpret_cast<const dbgrmph *>(page); }
bool relation_file(const dbgrmflfr *fref) { return fref->loc.file.svc == DBGR_SVC_METADATA ||
                                                   fref->loc.path.svc == DBGR_SVC_METADATA; }

// Free pages formatted in one go are written in runs of this many; a new
// file's, which are written through to the disk one run at a time, in
// longer ones.
constexpr uint32_t kFormatRun = 32, kInitRun = 256;

// n formatted free pages from first, checked and written in one write (free
// pages carry no stamp).
void write_run(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t n, uint8_t *run) {
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t *p = run + size_t(k) * DBGRM_PAGE_SIZE;
    auto *h = reinterpret_cast<dbgrmph *>(p);
    h->sp2 = dbgrmblcs_check_sum(p + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE);
    h->sp3 |= DBGRM_SP3_CSUM;
  }
  dbgrmflwp_write_page(ctx, fref, first, n, run, n * DBGRM_PAGE_SIZE);
}

}  // namespace

extern "C" {

void dbgrmblcv_check_version(dbgc *ctx, const uint8_t *page) {
  if (hdr(page)->vrs > DBGRM_VERSION)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRM_ERR_VERSION, KGE_NUM(hdr(page)->vrs), KGE_NUM(DBGRM_VERSION));
}

}  // extern "C"

namespace {

// The page read and checked; pre >= 0: pd->buf holds it already, as read
// from the file (0) or from the pages the transaction holds (1).
uint8_t get_page(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pd, int pre) {
  kgsmp *gp = ctx->gp;
  if (!aligned(pd->buf))
    kgesin(gp, dbgc_fac(ctx), "dbgrmblgp_get_page_2", 2, KGE_HEX(pd->buf), KGE_HEX(dbgrm_page_up(pd->buf)));
  dbgrmflpin &pin = fref->pins[fref->pinidx % DBGRMFL_PINS];
  pin.page = pd->page;
  pin.seq = ++fref->pinseq;
  fref->pinidx = uint16_t((fref->pinidx + 1) % DBGRMFL_PINS);
  pd->flags &= uint8_t(~(DBGRMBL_HELD | DBGRMBL_CHECKED));
  // A held page was checked when it was read or built: not again.
  if (pre < 0 ? dbgrmflrp_read_page(ctx, fref, pd->page, 1, pd->buf, DBGRM_PAGE_SIZE) != 0 : pre == 1) {
    pd->flags |= DBGRMBL_HELD;
    pd->kind = hdr(pd->buf)->typ;
    pd->flags &= uint8_t(~DBGRMBL_UNUSABLE);
    return pd->kind;
  }
  for (int attempt = 0;;) {
    const dbgrmph *h = hdr(pd->buf);
    if (h->corrupt == DBGRM_CORRUPT) {
      pd->flags |= DBGRMBL_UNUSABLE;
      return DBGRM_CORRUPT;
    }
    if (h->dba != pd->page && relation_file(fref)) {
      if (pd->flags & DBGRMBL_TOLERATE) {
        pd->flags |= DBGRMBL_UNUSABLE;
        return 0;
      }
      uint32_t found = h->dba;
      uint8_t typ = h->typ;
      dbgrmblcp_corrupt_page(ctx, fref, pd, 0);
      kgesin(gp, dbgc_fac(ctx), "dbgrmblgp_get_page_1", 3, KGE_NUM(pd->page), KGE_NUM(found), KGE_NUM(typ));
    }
    dbgrmblcv_check_version(ctx, pd->buf);
    if (pd->page >= DBGRM_FIRST_CHECKED && h->sp2 != 0 && (h->sp3 & DBGRM_SP3_CSUM)) {
      uint32_t sum = dbgrmblcs_check_sum(pd->buf + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE);
      if (sum != h->sp2) {
        if (++attempt < DBGRMBL_READS) {
          dbgrmflrp_read_page(ctx, fref, pd->page, 1, pd->buf, DBGRM_PAGE_SIZE);
          continue;
        }
        uint32_t stored = h->sp2;
        dbgrmblcp_corrupt_page(ctx, fref, pd, 0);
        kgesin(gp, dbgc_fac(ctx), "dbgrmblgp_get_page_3", 3, KGE_NUM(pd->page), KGE_NUM(sum), KGE_NUM(stored));
      }
    }
    pd->kind = h->typ;
    pd->flags &= uint8_t(~DBGRMBL_UNUSABLE);
    return h->typ;
  }
}

}  // namespace

extern "C" {

uint8_t dbgrmblgp_get_page(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pd) { return get_page(ctx, fref, pd, -1); }

void dbgrmblgmp_get_many_pages(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pds, uint32_t count) {
  if (count == 0) return;
  if (!aligned(pds[0].buf))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblgp_get_many_page_2", 2, KGE_HEX(pds[0].buf),
           KGE_HEX(dbgrm_page_up(pds[0].buf)));
  dbgrmflrp_read_page(ctx, fref, pds[0].page, count, pds[0].buf, count * DBGRM_PAGE_SIZE);
  // No page that fails a check leaves here looking like data: a wrong page
  // number flags it and every page after it, and a checksum that does not
  // match flags the page, so that the caller reads it again one by one
  // (three reads and the corrupt mark).
  bool lost = false;
  for (uint32_t i = 0; i < count; ++i) {
    const dbgrmph *h = hdr(pds[i].buf);
    if (lost || h->corrupt == DBGRM_CORRUPT || h->dba != pds[i].page) {
      if (!lost && h->corrupt != DBGRM_CORRUPT) lost = true;
      pds[i].flags |= DBGRMBL_UNUSABLE;
      continue;
    }
    dbgrmblcv_check_version(ctx, pds[i].buf);
    if (pds[i].page >= DBGRM_FIRST_CHECKED && h->sp2 != 0 && (h->sp3 & DBGRM_SP3_CSUM) &&
        dbgrmblcs_check_sum(pds[i].buf + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE) != h->sp2) {
      pds[i].flags |= DBGRMBL_UNUSABLE;
      continue;
    }
    pds[i].kind = h->typ;
    pds[i].flags &= uint8_t(~DBGRMBL_UNUSABLE);
  }
}

void dbgrmblwp_write_page(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pd) {
  uint8_t *p = pd->buf;
  dbgrmph *h = reinterpret_cast<dbgrmph *>(p);
  if (h->typ == DBGRM_KIND_DATA || h->typ == DBGRM_KIND_KEY) {
    dbgrmtx *tx = reinterpret_cast<dbgrmtx *>(p);
    tx->stamp = fref->stamp;
    tx->stamp_wrap = fref->stamp_wrap;
  }
  if (h->dba != pd->page)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblwp_write_page_2", 2, KGE_NUM(h->dba), KGE_NUM(pd->page));
  if (!aligned(p))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblwp_write_page_2", 2, KGE_HEX(p), KGE_HEX(dbgrm_page_up(p)));
  h->sp2 = dbgrmblcs_check_sum(p + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE);
  h->sp3 |= DBGRM_SP3_CSUM;
  dbgrmflwp_write_page(ctx, fref, pd->page, 1, p, DBGRM_PAGE_SIZE);
}

void dbgrmblcp_corrupt_page(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pd, int32_t) {
  kgsmp *gp = ctx->gp;
  dbgrmph *h = reinterpret_cast<dbgrmph *>(pd->buf);
  h->corrupt = DBGRM_CORRUPT;
  // Like every write of a relation's pages, the mark goes to disk only
  // under the relation's lock: held here already, or taken now with the
  // relation's turn if both are free. A reader that finds either held
  // leaves the page to its holder, whose write may be what it saw half
  // done.
  dbgrmlmlr *lock = nullptr, *turn = nullptr;
  bool locked = !relation_file(fref);
  if (!locked && h->dba == pd->page) {
    const char *name = fref->loc.file.name;
    const pathinfo &pi = fref->loc.path;
    dbgrmlmlr key;
    dbgrmlmfn_form_name(name, DBGRMLM_MODE, &key);
    locked = dbgrf_lck_held_seq(key.type, key.id1, key.id2) != 0;
    const char *alt = pi.altoff < 0 ? nullptr : pi.altoff > 0 && size_t(pi.altoff) < sizeof pi.text ? pi.text + pi.altoff : "";
    if (!locked && (!alt || *alt)) {
      int32_t before = kgetop(gp);
      if (dbgc_protect(ctx, [&] {
            dbgrmlm_take_turn(ctx, &turn, name, DBGRMLM_WAIT_NONE, alt);
            dbgrmlmal_acquire_lock(ctx, &lock, name, DBGRMLM_MODE, DBGRMLM_WAIT_NONE, alt);
          }))
        kge::drop_to(gp, before);
      locked = lock != nullptr;
      if (!locked && turn) {
        if (dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &turn); })) kge::drop_to(gp, before);
      }
    }
  }
  if (h->dba == pd->page && locked) {
    // The mark goes to disk through a second reference opened for writing;
    // the page is written as it is (no new checksum, no stamp).
    dbgrmflfr w;
    memset(&w, 0, sizeof w);
    w.loc = fref->loc;
    w.flags = DBGRMFL_MADE;
    int err = dbgc_protect(ctx, [&] {
      dbgrmflof_open_file(ctx, &w, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
      dbgrmflwp_write_page(ctx, &w, pd->page, 1, pd->buf, DBGRM_PAGE_SIZE);
    });
    if (w.flags & DBGRMFL_OPEN) dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &w); });
    if (lock && dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &lock); }) && !err) err = 1;
    if (turn && dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &turn); }) && !err) err = 1;
    if (err) kgerse(gp);
  }
  kgesoftnmierr(gp, dbgc_fac(ctx), "dbgrmblcp_corrupt_page", 2, KGE_STR(fref->loc.file.name), KGE_NUM(pd->page));
}

void *dbgrmblam_alloc_mem(void *cbctx, size_t size) {
  dbgc *ctx = static_cast<dbgc *>(cbctx);
  return kghalf(ctx->gp, ctx->heap, size, 1, 0, "dbgrmblam allocation");
}

void dbgrmblfm_free_mem(void *cbctx, void *mem) {
  dbgc *ctx = static_cast<dbgc *>(cbctx);
  if (mem) kghfrf(ctx->gp, ctx->heap, mem, "dbgrmblam allocation");
}

void dbgrmbl_format_page(uint8_t *page, uint32_t no, uint8_t kind) {
  memset(page, 0, DBGRM_HDR_SIZE);
  *reinterpret_cast<dbgrmph *>(page) = dbgrmph{DBGRM_BTYP, DBGRM_VERSION, kind, 0, no, 0, 0, {}};
  ktb4frm(page + DBGRM_HDR_SIZE, 1, DBGRM_BODY_SIZE);
}

}  // extern "C"

namespace {

// One read of the page; false when it must be read again: an owner that
// rolls back puts its pages back before its file goes, so an answer
// "finished" learned after the read may come from a rollback that undid
// what the buffer holds.
uint32_t page_tag(const uint8_t *page) {
  uint32_t t;
  memcpy(&t, page + DBGRMXC_OFF_TAG, 4);
  return t;
}

// A handle's list of n entries, full at *cap, doubled (first when empty)
// in the context's heap under comment.
template <class T>
void grow_list(dbgc *ctx, T **list, uint32_t n, uint32_t *cap, uint32_t first, const char *comment) {
  uint32_t want = *cap ? *cap * 2 : first;
  auto *grown = static_cast<T *>(kghalf(ctx->gp, ctx->heap, want * sizeof(T), 0, 0, comment));
  if (n) memcpy(grown, *list, n * sizeof(T));
  if (*list) kghfrf(ctx->gp, ctx->heap, *list, comment);
  *list = grown;
  *cap = want;
}

// Pages a reading handle keeps for its close to clear, at most, and the
// longest run of pages it reads again at once.
constexpr uint32_t kStaleMax = 8192, kStaleRun = 32;

// A reading handle took the page as read, its stamp naming a transaction
// known to be over.
void note_stale(dbgc *ctx, dbgrmmdrh *rh, uint32_t page, uint64_t seq, uint32_t tag) {
  if (rh->althome_ptr || (rh->stale_cnt && rh->stale[rh->stale_cnt - 1].page == page)) return;
  if (rh->mode != DBGRMMD_READ) return;
  if (rh->stale_cnt == rh->stale_cap) {
    if (rh->stale_cap >= kStaleMax) return;
    grow_list(ctx, &rh->stale, rh->stale_cnt, &rh->stale_cap, 64, "stale stamps");
  }
  rh->stale[rh->stale_cnt++] = dbgrmmdss{seq, page, tag};
}

// The page as read still carries the finished stamp e and is sound: only
// then is its stamp cleared.
bool still_stale(const uint8_t *buf, const dbgrmmdss &e) {
  const dbgrmph *h = hdr(buf);
  if (h->btyp != DBGRM_BTYP || h->corrupt == DBGRM_CORRUPT || h->dba != e.page || h->vrs > DBGRM_VERSION) return false;
  if (h->sp2 != 0 && (h->sp3 & DBGRM_SP3_CSUM) && dbgrmblcs_check_sum(buf + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE) != h->sp2)
    return false;
  return dbgrmxc_stamp_of(buf) == e.seq && page_tag(buf) == e.tag && dbgrmxc_known_finished(e.seq, e.tag, nullptr);
}

// A writer writes a page it cleared of a finished stamp (or restored).
void keep_cleared(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, bool restored) {
  // A transaction that holds the handle's pages keeps the cleared page: it
  // goes out with the batch (where a change of it would go anyway), not
  // in a write of its own.
  if (!restored && rh->xaction && dbgrmxc_holds(ctx, rh->xaction, rh) && !dbgrmxc_is_held(ctx, &rh->fref, pd->page))
    dbgrmxc_hold(ctx, rh->xaction, &rh->fref, pd->page, pd->buf);
  dbgrmblwp_write_page(ctx, &rh->fref, pd);
  if (restored) dbgrmxccb_clear_beforeimage(ctx, rh->xaction, pd->buf);
}

bool read_page_once(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, int pre) {
  get_page(ctx, &rh->fref, pd, pre);
  if (pd->flags & DBGRMBL_UNUSABLE) return true;
  // Row code indexes data and key bodies by their own offsets: a body that
  // fails its check is unusable like a corrupt page.
  if (!(pd->flags & DBGRMBL_HELD) && (pd->kind == DBGRM_KIND_DATA || pd->kind == DBGRM_KIND_KEY))
    pd->flags |= kdb4chk1(pd->buf + DBGRM_HDR_SIZE, 0, 10, DBGRM_BODY_SIZE, nullptr, nullptr, nullptr) != 0
                     ? DBGRMBL_UNUSABLE
                     : DBGRMBL_CHECKED;
  if (pd->flags & DBGRMBL_UNUSABLE) return true;
  uint64_t x = dbgrmxc_stamp_of(pd->buf);
  if (!x) return true;
  // The handle's own transaction, or the context's, changed the page.
  if (rh->xaction && !(rh->xaction->flags & DBGRMXC_CHECKONLY) && rh->xaction->seq == x) return true;
  auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  if (cur && cur->seq == x) return true;
  bool fresh = !rh->xaction || rh->xaction->xseq != x || !(rh->xaction->flags & DBGRMXC_CACHED);
  auto finished = [&] {
    return rh->xaction->xseq == x && (rh->xaction->flags & DBGRMXC_CACHED) && rh->xaction->cached == DBGRMXC_FINISHED;
  };
  // Known finished before the read (this process committed it, say): the
  // page read holds its final state and need not be read again.
  bool known = (!fresh && finished()) ||
               dbgrmxc_known_finished(x, page_tag(pd->buf), rh->althome_ptr);
  uint32_t r = dbgrmxcxa_xaction_active(ctx, &rh->xaction, pd->buf, (rh->flags & DBGRMMD_HF_WAIT) != 0,
                                        rh->althome_ptr);
  ++rh->stats.xact_checks;
  if (r == DBGRMXC_UNFINISHED && fresh && !rh->xaction->running && !rh->althome_ptr) {
    // The owner is gone: all of its images go back at once, space maps
    // with them, so that keyed reads find what full scans find; this
    // handle's own relation through its file when it writes. Slots of a
    // relation another writer locks stay for the page-wise path below.
    int32_t before = kgetop(ctx->gp);
    if (dbgc_protect(ctx, [&] { dbgrmxc_rollback_gone(ctx, x, rh); }))
      kge::drop_to(ctx->gp, before);
    return false;
  }
  if (r == DBGRMXC_FINISHED && !known) return false;
  bool restored = false;
  if (r == DBGRMXC_UNFINISHED) {
    // A writer never puts an image back over a transaction that still runs.
    if (rh->mode == DBGRMMD_WRITE && rh->xaction->running)
      kgesec2(ctx->gp, dbgc_fac(ctx), DBGRMXC_ERR_BUSY, KGE_STR("dbgrmblrp_read_page"),
              KGE_STR(rh->xaction->xfname));
    dbgrmxcrb_restore_beforeimage(ctx, rh->xaction, pd->buf);
    pd->flags &= uint8_t(~DBGRMBL_CHECKED);
    // The file went while the owner was waited for.
    if (finished()) return false;
    restored = (rh->xaction->flags & DBGRMXC_EXOPEN) != 0;
    if (restored) ++rh->stats.restored;
  } else if (r != DBGRMXC_FINISHED) {
    return true;
  }
  if (rh->mode != DBGRMMD_WRITE) {
    if (r == DBGRMXC_FINISHED) note_stale(ctx, rh, pd->page, x, page_tag(pd->buf));
    return true;
  }
  keep_cleared(ctx, rh, pd, restored);
  return true;
}

}  // namespace

extern "C" {

void dbgrmblrp_read_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd) {
  while (!read_page_once(ctx, rh, pd, -1)) {
  }
}

void dbgrmblrp_read_page_in(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, int32_t held) {
  // Only the first read is the one given; a page read again comes from
  // the file, as it would.
  for (int pre = held ? 1 : 0; !read_page_once(ctx, rh, pd, pre); pre = -1) {
  }
}

int dbgrmblap_accept_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd) {
  const dbgrmph *h = hdr(pd->buf);
  if (h->corrupt == DBGRM_CORRUPT || h->dba != pd->page || h->vrs > DBGRM_VERSION) return 0;
  if (pd->page >= DBGRM_FIRST_CHECKED && h->sp2 != 0 && (h->sp3 & DBGRM_SP3_CSUM) &&
      dbgrmblcs_check_sum(pd->buf + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE) != h->sp2)
    return 0;
  pd->flags &= uint8_t(~DBGRMBL_CHECKED);
  if (h->typ == DBGRM_KIND_DATA || h->typ == DBGRM_KIND_KEY) {
    if (kdb4chk1(pd->buf + DBGRM_HDR_SIZE, 0, 10, DBGRM_BODY_SIZE, nullptr, nullptr, nullptr) != 0) return 0;
    pd->flags |= DBGRMBL_CHECKED;
  }
  uint64_t x = dbgrmxc_stamp_of(pd->buf);
  if (x) {
    // Only a transaction known to be over: one that may still run is
    // asked about, and its images read, at the time of the page's read.
    dbgrmxcxh *xh = rh->xaction;
    auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
    bool own = (xh && !(xh->flags & DBGRMXC_CHECKONLY) && xh->seq == x) || (cur && cur->seq == x);
    // Known before the run was read: a run read before a transaction was
    // learned finished is not given (its gen moved).
    bool over = (xh && xh->xseq == x && (xh->flags & DBGRMXC_CACHED) && xh->cached == DBGRMXC_FINISHED) ||
                dbgrmxc_known_finished(x, page_tag(pd->buf), rh->althome_ptr);
    if (!own && !over) return 0;
    if (!own) {
      uint32_t r = dbgrmxcxa_xaction_active(ctx, &rh->xaction, pd->buf, 0, rh->althome_ptr);
      ++rh->stats.xact_checks;
      // A writer keeps the cleared page, as its read of the page would.
      if (rh->mode == DBGRMMD_WRITE) keep_cleared(ctx, rh, pd, false);
      else if (r == DBGRMXC_FINISHED) note_stale(ctx, rh, pd->page, x, page_tag(pd->buf));
    }
  }
  dbgrmflpin &pin = rh->fref.pins[rh->fref.pinidx % DBGRMFL_PINS];
  pin.page = pd->page;
  pin.seq = ++rh->fref.pinseq;
  rh->fref.pinidx = uint16_t((rh->fref.pinidx + 1) % DBGRMFL_PINS);
  pd->kind = h->typ;
  pd->flags &= uint8_t(~DBGRMBL_UNUSABLE);
  return 1;
}

uint32_t dbgrmbl_probe_stamps(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *buf, uint32_t first, uint32_t n) {
  dbgrmxcxh *xh = rh->xaction;
  auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  uint32_t learned = 0;
  uint64_t asked[8] = {};
  uint32_t nasked = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t *pg = buf + size_t(i) * DBGRM_PAGE_SIZE;
    const dbgrmph *h = hdr(pg);
    // Only a page that is the one asked for: a damaged one's words name
    // no transaction.
    if (h->corrupt == DBGRM_CORRUPT || h->dba != first + i || h->btyp != DBGRM_BTYP) continue;
    uint64_t x = dbgrmxc_stamp_of(pg);
    if (!x || (xh && !(xh->flags & DBGRMXC_CHECKONLY) && xh->seq == x) || (cur && cur->seq == x)) continue;
    // A transaction still running is asked about once.
    bool again = false;
    for (uint32_t j = 0; j < nasked && j < 8 && !again; ++j) again = asked[j] == x;
    if (again) continue;
    if (dbgrmxc_probe_finished(ctx, x, page_tag(pg), rh->althome_ptr) == 2) ++learned;
    asked[nasked++ % 8] = x;
  }
  return learned;
}

uint8_t *dbgrmbl_check_copy(dbgc *ctx, dbgrmmdrh *rh) {
  if (!rh->bcb_raw) {
    rh->bcb_raw = static_cast<uint8_t *>(kghalf(ctx->gp, ctx->heap, DBGRMMD_PAGEBUF, 0, 0, "block check buffer"));
    rh->bcb_size = DBGRMMD_PAGEBUF;
  }
  return dbgrm_page_align(rh->bcb_raw);
}

uint8_t *dbgrmbl_scratch(dbgc *ctx, dbgrmmdrh *rh) {
  if (!rh->bcb_scratch)
    rh->bcb_scratch = static_cast<uint8_t *>(kghalf(ctx->gp, ctx->heap, DBGRM_PAGE_SIZE, 0, 0, "block check buffer"));
  return rh->bcb_scratch;
}

void dbgrmblsp_store_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd) {
  bool fresh = !rh->bcb_raw;
  uint8_t *copy = dbgrmbl_check_copy(ctx, rh);
  if (fresh) memcpy(copy, pd->buf, DBGRM_PAGE_SIZE);
  dbgrmxcxh *xh = rh->xaction;
  bool written = true;
  // Data pages and key pages (whose ranges describe the data pages) are
  // saved, so that an undone change leaves keyed reads exact.
  if (xh && !(xh->flags & DBGRMXC_CHECKONLY) && (pd->kind == DBGRM_KIND_DATA || pd->kind == DBGRM_KIND_KEY)) {
    uint64_t other = dbgrmxc_stamp_of(pd->buf);
    bool held = false;
    // The page as the disk holds it: a copy the transaction keeps is the
    // page as last written, which is the disk's unless the page is held.
    auto disk_image = [&](uint8_t *disk) {
      if (!dbgrmxc_is_held(ctx, &rh->fref, pd->page) && dbgrmxc_map_read(ctx, &rh->fref, pd->page, disk)) return;
      dbgrmflrp_read_page(ctx, &rh->fref, pd->page, 1, disk, DBGRM_PAGE_SIZE);
    };
    if (other != xh->seq) {
      if (other)
        kgesin(ctx->gp, dbgc_fac(ctx), "DBGRMXCBI", 2, KGE_NUM(other), KGE_NUM(xh->seq));
      // The image saved is the page as it is on disk: the row layer's copy
      // may already hold a part of this change.
      dbgrm_with_pages(ctx, 1, [&](uint8_t *disk) {
        disk_image(disk);
        // Held back, the page waits for its batch's one sync of the images.
        if (dbgrmxc_holds(ctx, xh, rh)) {
          dbgrmxc_hold(ctx, xh, &rh->fref, pd->page, disk);
          held = true;
        }
        dbgrmxccb_create_beforeimage(ctx, xh, disk, pd->buf, rh->shared ? rh->shared->objid : DBGRMMD_OBJID_NONE,
                                     pd->page);
      });
      ++rh->stats.before_images;
    } else {
      held = dbgrmxc_is_held(ctx, &rh->fref, pd->page);
      // Written out with an earlier batch, its image is on disk already:
      // held again, it waits for the next batch rather than forcing a sync
      // of the images of this one.
      if (!held && dbgrmxc_holds(ctx, xh, rh)) {
        dbgrm_with_pages(ctx, 1, [&](uint8_t *disk) {
          disk_image(disk);
          dbgrmxc_hold(ctx, xh, &rh->fref, pd->page, disk);
        });
        held = true;
      }
    }
    // The images are on disk before a page they undo is overwritten.
    if (!held) dbgrmxc_sync_images(ctx, xh);
    written = !held;
  }
  // A held page is checked whole when its batch goes out.
  if (written) dbgrmblcw_check_written(ctx, pd->buf);
  dbgrmblwp_write_page(ctx, &rh->fref, pd);
  // Readers keep the key ranges: they learn of the change by the stamp.
  if (pd->kind == DBGRM_KIND_KEY) dbgrmqmki_key_stored(ctx, rh);
}

void dbgrmblfbr_free_block_resources(dbgc *ctx, dbgrmmdrh *rh) {
  if (rh->bcb_raw) kghfrf(ctx->gp, ctx->heap, rh->bcb_raw, "block check buffer");
  if (rh->bcb_scratch) kghfrf(ctx->gp, ctx->heap, rh->bcb_scratch, "block check buffer");
  rh->bcb_raw = nullptr;
  rh->bcb_scratch = nullptr;
  rh->bcb_size = 0;
  dbgrmfl_run_free(ctx, &rh->fra, "free page read-ahead");
  if (rh->damaged) kghfrf(ctx->gp, ctx->heap, rh->damaged, "damaged pages");
  rh->damaged = nullptr;
  rh->damaged_cnt = rh->damaged_cap = 0;
  if (rh->stale) kghfrf(ctx->gp, ctx->heap, rh->stale, "stale stamps");
  rh->stale = nullptr;
  rh->stale_cnt = rh->stale_cap = 0;
}

namespace {
// A page whose stamp was cleared goes out with a fresh checksum, as it was
// otherwise (no relation stamp put in).
void write_raw(dbgc *ctx, dbgrmflfr *fref, uint32_t page, uint8_t *buf) {
  dbgrmph *h = reinterpret_cast<dbgrmph *>(buf);
  h->sp2 = dbgrmblcs_check_sum(buf + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE);
  h->sp3 |= DBGRM_SP3_CSUM;
  dbgrmflwp_write_page(ctx, fref, page, 1, buf, DBGRM_PAGE_SIZE);
}
}  // namespace

void dbgrmbl_clear_stale(dbgc *ctx, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  uint32_t n = rh->stale_cnt;
  uint32_t map = rh->fref.map_stale;
  uint64_t map_seq = rh->fref.map_done;
  rh->stale_cnt = 0;
  rh->fref.map_stale = 0;
  if ((!n && !map) || rh->althome_ptr || !relation_file(&rh->fref) || ctx->rel_xaction) return;
  const char *name = rh->fref.loc.file.name;
  dbgrmlmlr key;
  dbgrmlmfn_form_name(name, DBGRMLM_MODE, &key);
  // A hold of this process (another handle's) writes the pages itself.
  if (dbgrf_lck_held_seq(key.type, key.id1, key.id2)) return;
  std::sort(rh->stale, rh->stale + n, [](const dbgrmmdss &a, const dbgrmmdss &b) { return a.page < b.page; });
  // Like every write of a relation's pages, under its lock, with its turn
  // (no transaction's end is writing pages): a writer in the way keeps
  // the stamps for a later reader to clear.
  dbgrmlmlr *lock = nullptr, *turn = nullptr;
  int32_t before = kgetop(gp);
  if (dbgc_protect(ctx, [&] {
        dbgrmlm_take_turn(ctx, &turn, name, DBGRMLM_WAIT_NONE, nullptr);
        dbgrmlmal_acquire_lock(ctx, &lock, name, DBGRMLM_MODE, DBGRMLM_WAIT_NONE, nullptr);
      }))
    kge::drop_to(gp, before);
  if (lock) {
    dbgrmflfr w;
    memset(&w, 0, sizeof w);
    w.loc = rh->fref.loc;
    w.flags = DBGRMFL_MADE;
    if (dbgc_protect(ctx, [&] {
          // The ends that made the stamps stale are on disk before a page
          // stops naming them: an image file that came back after a power
          // cut would have its recovery pass over the cleared pages.
          dbgrmxc_sync_dir(ctx, nullptr);
          dbgrmflof_open_file(ctx, &w, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
          dbgrm_with_pages(ctx, kStaleRun, [&](uint8_t *bufs) {
            uint8_t *buf = bufs;
            // The pages read again in runs of neighbours, as the scan
            // read them.
            for (uint32_t i = 0; i < n;) {
              uint32_t first = rh->stale[i].page, j = i + 1;
              while (j < n && rh->stale[j].page - first < kStaleRun) ++j;
              uint32_t count = rh->stale[j - 1].page - first + 1;
              dbgrmflrp_read_page(ctx, &w, first, count, bufs, count * DBGRM_PAGE_SIZE);
              for (; i < j; ++i) {
                const dbgrmmdss &e = rh->stale[i];
                uint8_t *pg = bufs + size_t(e.page - first) * DBGRM_PAGE_SIZE;
                if (!still_stale(pg, e)) continue;
                // Stamp and checksum lie in the page's first 512 bytes,
                // the rest is written as it was: a write cut short leaves
                // the page whole, stamped or not. Unsynced: a clearing
                // lost is only done again.
                dbgrmxc_clear_stamp(pg);
                write_raw(ctx, &w, e.page, pg);
              }
            }
            // The space map read with a finished stamp, likewise.
            if (map) {
              dbgrmflrp_read_page(ctx, &w, map, 1, buf, DBGRM_PAGE_SIZE);
              const dbgrmph *h = hdr(buf);
              if (h->btyp == DBGRM_BTYP && h->typ == DBGRM_KIND_MAP && h->dba == map && h->corrupt != DBGRM_CORRUPT &&
                  dbgrmxc_clear_map_stamp(buf, map_seq))
                write_raw(ctx, &w, map, buf);
            }
          });
        }))
      kge::drop_to(gp, before);
    if ((w.flags & DBGRMFL_OPEN) && dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &w); }))
      kge::drop_to(gp, before);
  }
  if (lock && dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &lock); })) kge::drop_to(gp, before);
  if (turn && dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &turn); })) kge::drop_to(gp, before);
}

void dbgrmbl_note_damaged(dbgc *ctx, dbgrmmdrh *rh, uint32_t page) {
  for (uint32_t i = 0; i < rh->damaged_cnt; ++i)
    if (rh->damaged[i] == page) return;
  if (rh->damaged_cnt == rh->damaged_cap)
    grow_list(ctx, &rh->damaged, rh->damaged_cnt, &rh->damaged_cap, 8, "damaged pages");
  rh->damaged[rh->damaged_cnt++] = page;
  char name[DBGRM_NAME_LEN + 1] = {};
  if (rh->shared) memcpy(name, rh->shared->name, strnlen(rh->shared->name, DBGRM_NAME_LEN));
  char no[16];
  snprintf(no, sizeof no, "%u", page);
  // The scan goes on without the page's rows: the caller is told here.
  DBGRMMD_TRC(ctx, rh, 1, DBGRMMD_TRC_MEM | DBGRMMD_TRC_DISK, "dbgrmbl_note_damaged",
              "relation %s: damaged data page %s skipped\n", 2, DBGRMMD_TA_TEXT, name, DBGRMMD_TA_TEXT, no);
  if (dbgc_hook.alert_write)
    (void)dbgc_hook.alert_write(ctx, nullptr, 3, DBGRMMD_COMP, 0, 8,
                                "relation %s: data page %s is damaged; its rows were skipped", "dbgrmbl_note_damaged",
                                __LINE__, 2, 8, name, 8, no);
}

void dbgrmblfbr_format_block_range(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t last, uint32_t *count) {
  kgsmp *gp = ctx->gp;
  *count = 0;
  if (last < first) return;
  // n pages from q written, or false when the device is full (cleared).
  auto fits = [&](uint32_t q, uint32_t n, uint8_t *pages) {
    int32_t before = kgetop(gp);
    if (!dbgc_protect(ctx, [&] { write_run(ctx, fref, q, n, pages); })) return true;
    if (!kge::raised_since(gp, before, DBGRMSM_ERR_DEVFULL)) kgerse(gp);
    kge::drop_to(gp, before);
    return false;
  };
  // One write per run of pages; a run the device has no room for goes
  // again page by page, so that the count is of the pages written.
  dbgrm_with_pages(ctx, kFormatRun, [&](uint8_t *run) {
    for (uint64_t p = first; p <= last; p += kFormatRun) {
      uint32_t n = last - p + 1 < kFormatRun ? uint32_t(last - p + 1) : kFormatRun;
      for (uint32_t k = 0; k < n; ++k)
        dbgrmbl_format_page(run + size_t(k) * DBGRM_PAGE_SIZE, uint32_t(p + k), DBGRM_KIND_FREE);
      if (fits(uint32_t(p), n, run)) {
        *count += n;
        continue;
      }
      for (uint32_t k = 0; k < n && fits(uint32_t(p + k), 1, run + size_t(k) * DBGRM_PAGE_SIZE); ++k) ++*count;
      return;
    }
  }, "block layer format run");
}

void dbgrmblibl_init_block_layer(dbgc *ctx, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrs *rs = rh->shared;
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  // Free pages go out in runs of consecutive pages, one write each; a run
  // is written before anything that ends the formatting.
  int err = dbgrm_protect_pages(ctx, 1 + kInitRun, [&](uint8_t *buf) {
    uint8_t *run = buf + DBGRM_PAGE_SIZE;
    uint32_t page = 0, keys = 0, first = 0, n = 0;
    auto flush = [&] {
      if (!n) return;
      uint32_t count = n;
      n = 0;
      write_run(ctx, &rh->fref, first, count, run);
    };
    while (dbgrmsmss_scan_segment(ctx, &rh->fref, &sd, &page, DBGRMSM_SCAN_ALL)) {
      if (dbgr_test_action(ctx, DBGR_TA_BLKINIT) && dbgr_clr_test_flag(ctx, DBGR_TA_BLKINIT)) {
        flush();
        kgesec1(gp, dbgc_fac(ctx), 48223, KGE_TXT(rs->name, strnlen(rs->name, sizeof rs->name)));
      }
      if (keys < DBGRM_MAX_KEYS) {
        flush();
        dbgrmbl_format_page(buf, page, DBGRM_KIND_KEY);
        rs->root_dba[keys++] = page;
        dbgrmblkpi_key_page_init(ctx, rh, buf, -1, dbgrmf_map_page_of(page));
        dbgrmsmmpf_mark_page_full(ctx, &rh->fref, &sd, page, 0);
        dbgrmblpd pd{buf, page, buf[2], 0};
        dbgrmblsp_store_page(ctx, rh, &pd);
        continue;
      }
      if (n && (n == kInitRun || page != first + n)) flush();
      if (!n) first = page;
      dbgrmbl_format_page(run + size_t(n++) * DBGRM_PAGE_SIZE, page, DBGRM_KIND_FREE);
    }
    flush();
  }, "block layer format run");
  dbgrmsmfsd_free_sd(ctx, &sd);
  if (err) kgerse(gp);
}

}  // extern "C"
