// The fetch callbacks of ALERT_EXT, DIR_EXT and DUAL and the walk's entry
// callback that turns a directory entry into a DIR_EXT row.
#include "diag/repository/upkeep/dbgrxcb.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/alert/dbgrlapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

// Supplies the rows of three external relations, each through one function driven by an operation
// code. Code 1 allocates the state kept in *state, 2 starts a scan, 8 fetches a row or sets *eod,
// 16 and 32 end the scan but keep the state, and 4 frees it. For DIR_EXT, dir_start fixes the root
// and the depth, and each fetch advances the directory walk, which calls dbgrx_cb through
// walk_entry to write the columns. Column pointers are valid for the fetch that passed them, so
// they are stored anew each time.
constexpr int16_t kAlertFilename = 29;
enum : uint32_t { kLT = 1, kLE = 4, kEQ = 5 };

// Code of the most recent error, or 0 when none is recorded.
int32_t newest(dbgc *ctx) { return kgetop(ctx->gp) > 0 ? kgegec(ctx->gp, 1) : 0; }

const dbgrmqmxtl *terms_of(void *vals) { return static_cast<const dbgrmqmxtl *>(vals); }

// Runs a reader step; end of data clears its error and answers false.
template <class F>
bool reader(dbgc *ctx, F &&step) {
  // The depth is noted before the step so that just the errors the step added are dropped at end
  // of data; errors recorded earlier by callers stay.
  int32_t mark = kgetop(ctx->gp);
  if (step()) return true;
  if (newest(ctx) != DBGRLR_ERR_EOD) kgerse(ctx->gp);
  kge::drop_to(ctx->gp, mark);
  return false;
}

// A term's constant as an unsigned 32-bit number.
bool term_number(const dbgrmqmxt &t, uint32_t *out) {
  // Accepts the number format and plain integers of 4 or 8 bytes; of an 8-byte value the low 32
  // bits are kept. On false the caller must not rely on out.
  if (!t.val || t.len <= 0) return false;
  if (t.type == DBGRM_T_JNUM) {
    int64_t x = 0;
    if (lnxsni(static_cast<const uint8_t *>(t.val), size_t(t.len), &x, 8, LNX_SIGNED)) return false;
    *out = uint32_t(x);
    return true;
  }
  if (t.len == 4) {
    memcpy(out, t.val, 4);
    return true;
  }
  if (t.len == 8) {
    uint64_t x;
    memcpy(&x, t.val, 8);
    *out = uint32_t(x);
    return true;
  }
  return false;
}

// A column may have no length slot or no value buffer, and each is tested by itself. With bytes 0
// the length is stored and the buffer is left alone, which is how a missing time is written.
void put(void **vals, uint16_t **lens, uint16_t fid, const void *src, uint16_t len, size_t bytes) {
  if (lens[fid]) *lens[fid] = len;
  if (vals[fid] && bytes) memcpy(vals[fid], src, bytes);
}

// Writes n + 1 bytes, so the buffer needs room for the terminator, which the stored length does
// not count. The source itself need not be terminated.
void put_text(void **vals, uint16_t **lens, uint16_t fid, const char *s, size_t n) {
  if (lens[fid]) *lens[fid] = uint16_t(n);
  if (!vals[fid]) return;
  memcpy(vals[fid], s, n);
  static_cast<char *>(vals[fid])[n] = '\0';
}

// Can be called repeatedly: a walk that has ended or was not started is just marked as ended. For
// an open one the pointer is cleared before the call, so an error raised there leaves no stale
// walk behind in d.
void end_walk(dbgc *ctx, dbgrx_dir *d) {
  if (d->walk_end || !d->walk) {
    d->walk = nullptr;
    d->walk_end = 1;
    return;
  }
  int done = 1;
  dbgrf_dir_state *w = d->walk;
  d->walk = nullptr;
  d->walk_end = 1;
  if (!dbgrflds_list_dir_state(ctx, w, &done)) kgerse(ctx->gp);
}

// Relies on d->ctx, which the fetch operation sets before it advances the walk.
int walk_entry(const char *, void *arg, dbgrf_dir_entry *ent) {
  auto *d = static_cast<dbgrx_dir *>(arg);
  return dbgrx_cb(d->ctx, d, ent);
}

// Missing keys are reported as empty text with length 0, so the error can be built from whichever
// bounds exist.
[[noreturn]] void bad_root(dbgc *ctx, int32_t keyid, void **lowv, uint16_t *lowl, void **highv, uint16_t *highl) {
  const char *lo = lowv && lowv[0] ? static_cast<const char *>(lowv[0]) : "";
  const char *hi = highv && highv[0] ? static_cast<const char *>(highv[0]) : "";
  int ll = lowv && lowv[0] && lowl ? lowl[0] : 0;
  int hl = highv && highv[0] && highl ? highl[0] : 0;
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrxde_dir_ext", 3, KGE_NUM(uint32_t(keyid)), KGE_TXT(lo, ll), KGE_TXT(hi, hl));
}

void dir_start(dbgc *ctx, dbgrx_dir *d, void *vals, int32_t keyid, void **lowv, uint16_t *lowl, void **highv,
               uint16_t *highl) {
  kgsmp *gp = ctx->gp;
  // A scan may be restarted without having been closed, so an earlier walk is ended before its
  // fields are overwritten.
  end_walk(ctx, d);
  memset(d->root, 0, sizeof d->root);
  if (keyid < 0) {
    hvdhome *home = dbgr_cur_home(ctx);
    if (!home) kgesin(gp, dbgc_fac(ctx), "dbgrxde_dir_ext_3", 0);
    snprintf(d->root, sizeof d->root, "%s/%s", home->basedir, "diag");
  } else {
    // A key must name exactly one directory: key 0 with low and high bounds of equal length and
    // content. A range of directories is refused. The pointers are tested before the lengths are
    // read, and the length must leave room for the terminator already zeroed in d->root.
    if (keyid != 0 || !lowv || !highv || !lowl || !highl || !lowv[0] || !highv[0] || lowl[0] != highl[0] ||
        memcmp(lowv[0], highv[0], lowl[0]) != 0 || lowl[0] >= sizeof d->root)
      bad_root(ctx, keyid, lowv, lowl, highv, highl);
    memcpy(d->root, lowv[0], lowl[0]);
  }
  memset(&d->rootpi, 0, sizeof d->rootpi);
  if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &d->rootpi, d->root, nullptr)) kgerse(gp);
  // lrootlen goes in as the capacity and comes back as the length. It is cut to the buffer again
  // before it is used as an index for the terminator.
  d->lrootlen = DBGRX_LROOT_BUF - 1;
  memset(d->lroot, 0, sizeof d->lroot);
  if (!dbgrfcpl_convert_path_logical(ctx, d->root, uint16_t(strlen(d->root)), d->lroot, &d->lrootlen, 0))
    kgerse(gp);
  if (d->lrootlen >= DBGRX_LROOT_BUF) d->lrootlen = DBGRX_LROOT_BUF - 1;
  d->lroot[d->lrootlen] = '\0';
  d->level = DBGRX_NO_LEVEL;
  if (const dbgrmqmxtl *tl = terms_of(vals)) {
    // The first usable condition on the level limits the depth of the walk: level < 3 gives 2,
    // level <= 3 gives 3. An equality bounds the walk from above alone, so level = 2 still
    // produces entries of levels 0 and 1 here.
    for (uint32_t i = 0; i < tl->count; ++i) {
      const dbgrmqmxt &t = tl->terms[i];
      uint32_t v = 0;
      if (t.fno != DBGRX_DE_LEVEL || (t.op != kLT && t.op != kLE && t.op != kEQ) || !term_number(t, &v)) continue;
      d->level = t.op == kLT ? v - 1 : v;
      break;
    }
  }
  // Opened last, after everything that can raise an error. Until then walk_end is still 1 from
  // end_walk, so a fetch after a failed start answers end of data.
  d->walk = dbgrf_dir_state_init(ctx, &d->rootpi, d, walk_entry, d->level);
  d->walk_end = 0;
}

}  // namespace

extern "C" {

void dbgrxae_alert_ext(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens, uint32_t *eod,
                       uint16_t op, int32_t keyid, void **lowv, uint16_t *, void **, uint16_t *) {
  kgsmp *gp = ctx->gp;
  auto *rc = static_cast<alert_ctx *>(*state);
  switch (op) {
    case 1:
      if (!rc) *state = kghalf(gp, ctx->heap, sizeof(alert_ctx), 1, 0, "alert_ctx");
      return;
    case 2: {
      if (!rc) kgesin(gp, dbgc_fac(ctx), "dbgrxae_alert_ext_2", 0);
      const char *fname = nullptr;
      uint32_t flen = 0;
      if (const dbgrmqmxtl *tl = terms_of(vals)) {
        // The first equality on the file name chooses the file to read. Without one, fname stays
        // null and flen 0.
        for (uint32_t i = 0; i < tl->count; ++i) {
          const dbgrmqmxt &t = tl->terms[i];
          if (t.op == kEQ && t.fno == kAlertFilename && t.val && t.len > 0) {
            fname = static_cast<const char *>(t.val);
            flen = uint32_t(t.len);
            // A text constant may count its terminator.
            while (flen && fname[flen - 1] == '\0') --flen;
            break;
          }
        }
      }
      rc->rh = hdl;
      if (!reader(ctx, [&] { return dbgrlrInitReadCtx_Full(ctx, rc, fname, flen); })) return;
      auto *rh = static_cast<dbgrmmdrh *>(hdl);
      uint32_t wait = 0;
      if (rh && !dbgrmqmfs_fetch_services(ctx, rh, DBGRMQM_FS_ISTAIL, &wait, 0)) kgerse(gp);
      // A key bound only from above ("record_id < 3") gives nothing to
      // position by: the rows are read from the start and the predicate
      // keeps those below the bound.
      if (keyid >= 0 && (!lowv || !lowv[0])) keyid = -1;
      // A key that runs into end of data means the scan has no rows, so the context is marked as
      // ended instead of raising an error.
      if (keyid >= 0 && !reader(ctx, [&] { return dbgrlrUseKey(ctx, rc, keyid, hdl, lowv); })) {
        rc->flags |= DBGRLR_F_EOD;
        return;
      }
      if (wait) rc->flags |= DBGRLR_F_TAIL;
      rc->rh = hdl;
      return;
    }
    case 8:
      if (!rc) kgesin(gp, dbgc_fac(ctx), "dbgrxae_alert_ext_2", 0);
      if (!reader(ctx, [&] { return dbgrlrReadAlertMsg(ctx, rc); })) {
        *eod = 1;
        return;
      }
      dbgrlrPackMsg(ctx, rc, static_cast<void **>(vals), lens);
      return;
    case 4:
      if (rc) {
        // Closed before it is freed, since closing works on the context. Codes 16 and 32 close it
        // too but keep the block, so that code 2 can start another scan with it.
        if (!dbgrlrCloseReadCtx(ctx, rc)) kgerse(gp);
        kghfrf(gp, ctx->heap, rc, "alert_ctx");
      }
      *state = nullptr;
      return;
    case 16:
    case 32:
      if (rc && !dbgrlrCloseReadCtx(ctx, rc)) kgerse(gp);
      return;
    default:
      kgesin(gp, dbgc_fac(ctx), "dbgrxae_alert_ext_1", 1, KGE_NUM(op));
  }
}

// Answers 1 without writing anything for an entry below the depth limit, and 0 once the row is
// filled.
int dbgrx_cb(dbgc *ctx, dbgrx_dir *d, dbgrf_dir_entry *ent) {
  if (ent->depth > d->level) return 1;
  void **vals = d->vals;
  uint16_t **lens = d->lens;
  put_text(vals, lens, DBGRX_DE_ROOT, d->lroot, d->lrootlen);
  // This is the physical path, which the retention purge uses to find the file; the logical forms
  // are for comparison with home-relative names.
  put_text(vals, lens, DBGRX_DE_PPATH, ent->dir, strnlen(ent->dir, DBGRX_LPATH_MAX));
  char buf[DBGRX_LROOT_BUF] = {};
  uint16_t n = DBGRX_LPATH_MAX;
  if (!dbgrfcpl_convert_path_logical(ctx, ent->dir, uint16_t(strlen(ent->dir)), buf, &n, 0)) kgerse(ctx->gp);
  if (n > DBGRX_LPATH_MAX) n = DBGRX_LPATH_MAX;
  put_text(vals, lens, DBGRX_DE_LPATH, buf, n);
  put_text(vals, lens, DBGRX_DE_PNAME, ent->name, strnlen(ent->name, DBGRX_LNAME_MAX));
  n = DBGRX_LNAME_MAX;
  // buf still holds the directory's logical path, so it is cleared before the shorter name is
  // converted into it.
  memset(buf, 0, sizeof buf);
  if (!dbgrfcfl_convert_file_logical(ctx, ent->name, uint16_t(strlen(ent->name)), buf, &n)) kgerse(ctx->gp);
  if (n > DBGRX_LNAME_MAX) n = DBGRX_LNAME_MAX;
  put_text(vals, lens, DBGRX_DE_LNAME, buf, n);
  uint32_t type = uint32_t(ent->kind), level = ent->depth;
  put(vals, lens, DBGRX_DE_TYPE, &type, 4, 4);
  put(vals, lens, DBGRX_DE_LEVEL, &level, 4, 4);
  // A missing time gets length 0 and leaves the buffer as it was, so readers must test the length
  // first, as dbgruppxf_cbf does before it judges an entry's age.
  put(vals, lens, DBGRX_DE_CTIME, &ent->ctime, ent->ctime_missing ? 0 : 20, ent->ctime_missing ? 0 : 20);
  put(vals, lens, DBGRX_DE_MTIME, &ent->mtime, ent->mtime_missing ? 0 : 20, ent->mtime_missing ? 0 : 20);
  return 0;
}

void dbgrxde_dir_ext(dbgc *ctx, void **state, void *, void *vals, uint16_t **lens, uint32_t *eod, uint16_t op,
                     int32_t keyid, void **lowv, uint16_t *lowl, void **highv, uint16_t *highl) {
  kgsmp *gp = ctx->gp;
  auto *d = static_cast<dbgrx_dir *>(*state);
  switch (op) {
    case 1:
      if (!d) {
        d = static_cast<dbgrx_dir *>(kghalf(gp, ctx->heap, sizeof(dbgrx_dir), 1, 0, "dbgrx_dir"));
        // Marked as ended from the beginning, so a fetch without a started scan gives end of data.
        d->walk_end = 1;
        *state = d;
      }
      return;
    case 2:
      if (!d) kgesin(gp, dbgc_fac(ctx), "dbgrxde_dir_ext_2", 1, KGE_NUM(op));
      dir_start(ctx, d, vals, keyid, lowv, lowl, highv, highl);
      return;
    case 8: {
      if (!d) kgesin(gp, dbgc_fac(ctx), "dbgrxde_dir_ext_2", 1, KGE_NUM(op));
      if (d->walk_end || !d->walk) {
        *eod = 1;
        return;
      }
      d->vals = static_cast<void **>(vals);
      d->lens = lens;
      d->ctx = ctx;
      int done = 0;
      if (!dbgrflds_list_dir_state(ctx, d->walk, &done)) kgerse(gp);
      // The state is forgotten here without going through end_walk, which would otherwise hand the
      // released walk back a second time.
      if (done) {
        // The walk released its state.
        d->walk = nullptr;
        d->walk_end = 1;
        *eod = 1;
      }
      return;
    }
    case 4:
      if (d) {
        end_walk(ctx, d);
        kghfrf(gp, ctx->heap, d, "dbgrx_dir");
      }
      *state = nullptr;
      return;
    case 16:
    case 32:
      if (d) end_walk(ctx, d);
      return;
    default:
      kgesin(gp, dbgc_fac(ctx), "dbgrxde_dir_ext_2", 1, KGE_NUM(op));
  }
}

// DUAL's state: the value and the rows returned in this scan.
struct dbgrxd_state {
  char value;
  uint16_t count;
};
static_assert(sizeof(dbgrxd_state) == 4, "dual_ctx is 4 bytes");

void dbgrxd_dual(dbgc *ctx, void **state, void *, void *vals, uint16_t **lens, uint32_t *eod, uint16_t op, int32_t,
                 void **, uint16_t *, void **, uint16_t *) {
  kgsmp *gp = ctx->gp;
  auto *s = static_cast<dbgrxd_state *>(*state);
  switch (op) {
    case 1:
      if (!s) {
        s = static_cast<dbgrxd_state *>(kghalf(gp, ctx->heap, sizeof(dbgrxd_state), 1, 0, "dual_ctx"));
        s->value = 'X';
        *state = s;
      }
      return;
    case 2:
    case 16:
    case 32:
      // Resetting the count lets the single row be returned again in the next scan.
      if (s) s->count = 0;
      return;
    case 4:
      if (s) kghfrf(gp, ctx->heap, s, "dual_ctx");
      *state = nullptr;
      return;
    case 8:
      if (!s) kgesin(gp, dbgc_fac(ctx), "dbgrxd_dual_1", 1, KGE_NUM(op));
      // The first fetch returns 'X' with length 1 and raises the count to 1; the second finds the
      // count above 0 and sets *eod.
      if (s->count == 0) {
        put_text(static_cast<void **>(vals), lens, 0, &s->value, 1);
      } else {
        *eod = 1;
      }
      ++s->count;
      return;
    default:
      kgesin(gp, dbgc_fac(ctx), "dbgrxd_dual_1", 1, KGE_NUM(op));
  }
}

}  // extern "C"
