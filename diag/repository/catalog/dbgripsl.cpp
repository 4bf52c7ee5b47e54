// Range sweeps and lists of staged objects: the staging directories are
// walked through DIR_EXT, newest state names first, each object under its
// own lock; the walk itself takes none.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsti.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slbase.h"
#include "platform/runtime/slrt.h"

using dbgripst::gp;
using dbgripst::ok;

namespace {

enum : uint32_t {
  RID_DIR_EXT = 52,
  PRED_DEFAULT = 5,
  PRED_INFLIGHT = 6,
  PRED_ARCHIVE = 7,
  TIME_NONE = 0xFFFFFFFFu,
};

// Seconds of the realtime clock; false when the clock fails.
bool now_secs(time_t *t) {
  uint64_t ns = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  if (ns == SLRT_CLOCK_FAILED) return false;
  *t = time_t(ns / 1000000000ull);
  return true;
}

// Acts on one listed file; false when it is skipped.
bool act(dbgc *ctx, dbgripswilctx *sc, const char *fname) {
  uint32_t fid = 0, typ = 0;
  uint64_t id = 0;
  if (!dbgripgsfi_get_swpfn_info(ctx, fname, &fid, &id, &typ)) return false;
  if (fid != sc->fid) return false;
  if (sc->start != 0 && (id < sc->start || id > sc->end)) return false;
  uint32_t lo = uint32_t(id), hi = uint32_t(id >> 32);
  uint32_t outcome = sc->last;
  if (sc->flags & DBGRIPSW_L_SWEEP) {
    if (sc->flags & DBGRIPSW_L_RESWEEP)
      ok(ctx, dbgriprsao_resweep_archobj(ctx, fid, lo, hi, &outcome));
    else if (typ == DBGRIPSN_INFLIGHT)
      dbgripfssx_force_sweep_stgx(ctx, fid, lo, hi, &outcome);
    else
      ok(ctx, dbgripsto_sweep_staged_obj(ctx, fid, lo, hi, &outcome, typ));
  }
  sc->last = outcome;
  if (sc->cb) sc->cb(ctx, lo, hi, outcome);
  return true;
}

// Whether the home's sweep directory holds no entry at all: its walk
// would list nothing for any of the sweep predicates, which name only
// files under it. false when the directory cannot be read (the walk then
// reports what is wrong).
bool sweep_dir_empty(dbgc *ctx) {
  kgsmp *k = gp(ctx);
  int32_t mark = kgetop(k);
  pathinfo pi;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_SWEEP, 0, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr))
      kgerse(k);
  });
  if (err) {
    kge::drop_to(k, mark);
    return false;
  }
  return dbgrfdie_dir_is_empty(ctx, &pi) == 1;
}

}  // namespace

extern "C" {

void dbgripiswcx_init_swilctx(dbgripswilctx *sc, uint32_t fid, uint64_t start, uint64_t end, uint32_t limit,
                              dbgripswilcbf *cb, uintptr_t cbctx, uint32_t flags) {
  sc->start = start;
  sc->end = end;
  sc->stime = 0;
  sc->limit = limit;
  sc->fid = fid;
  sc->flags = flags;
  sc->last = DBGRIPSW_NOTHING;
  sc->cbctx = cbctx;
  sc->cb = cb;
}

uint32_t dbgripgsilcb(dbgc *ctx, dbgripitcx *itcx, void *arg) {
  auto *sc = static_cast<dbgripswilctx *>(arg);
  if (itcx->flags & DBGRIPIT_EOD) return 1;
  const dbgripri *ri = dbgrip_rinfo_rid(ctx, RID_DIR_EXT);
  const dbgripfi &f = ri->fifp[dbgripmfn_map_fname2fid(ctx, RID_DIR_EXT, "Physical_Filename")];
  const uint8_t *row = static_cast<const uint8_t *>(itcx->buf);
  uint16_t len = 0;
  memcpy(&len, row + f.loff, sizeof len);
  if (len > f.size) len = f.size;
  char fname[128] = {};
  if (len < sizeof fname) {
    memcpy(fname, row + f.foff, len);
    act(ctx, sc, fname);
  }
  time_t now;
  if (sc->limit != TIME_NONE && now_secs(&now) && now - sc->stime >= time_t(sc->limit)) {
    sc->flags |= DBGRIPSW_L_STOPPED;
    return 1;
  }
  if (dbgr_test_action(ctx, DBGR_TA_STAGE) && dbgr_clr_test_flag(ctx, DBGR_TA_STAGE)) {
    sc->flags |= DBGRIPSW_L_STOPPED;
    return 1;
  }
  return 0;
}

int dbgripgsolx_get_stgoblst_wctx(dbgc *ctx, dbgripswilctx *sc) {
  kgsmp *k = gp(ctx);
  // Most listings find the sweep directory empty (every staged object
  // swept already): they end here, without parsing the predicate and
  // setting up the walk for it.
  if (!(sc->flags & DBGRIPSW_L_RESWEEP) && sweep_dir_empty(ctx)) {
    if (!now_secs(&sc->stime)) sc->limit = TIME_NONE;
    return 1;
  }
  auto *pred = static_cast<dbgrippred *>(kghalf(k, ctx->heap, sizeof(dbgrippred), 1, 0, "dbgripswil pred"));
  int err = dbgc_protect(ctx, [&] {
    if (!now_secs(&sc->stime)) sc->limit = TIME_NONE;
    uint32_t id = (sc->flags & DBGRIPSW_L_RESWEEP)    ? PRED_ARCHIVE
                  : (sc->flags & DBGRIPSW_L_INFLIGHT) ? PRED_INFLIGHT
                                                      : PRED_DEFAULT;
    dbgrippredi_init_pred_2(pred, id, nullptr);
    pred->obyopt[0] = -1;
    pred->obycnt = 1;
    pred->obylst[0] = "Physical_Filename";
    ok(ctx, dbgripritc_rltniter_wcbf(ctx, RID_DIR_EXT, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, nullptr, pred,
                                     dbgripgsilcb, sc));
  });
  kghfrf(k, ctx->heap, pred, "dbgripswil pred");
  return err ? 0 : 1;
}

int dbgripsorx_swpobj_range_wctx(dbgc *ctx, dbgripswilctx *sc) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!(ctx->hvd_flags & DBGC_HVD_ENABLED) || !dbgr_ready(ctx)) {
    kgerec0(gp(ctx), dbgc_fac(ctx), DBGRIPSW_ERR_NOREPO);
    return 0;
  }
  const uint32_t mark = DBGR_F_SWEEPRANGE | DBGR_F_SWEEP;
  uint32_t had = hvd->flags & mark;
  hvd->flags |= mark;
  sc->flags |= DBGRIPSW_L_SWEEP;
  int rc = dbgripgsolx_get_stgoblst_wctx(ctx, sc);
  hvd->flags &= ~(mark & ~had);
  return rc;
}

int dbgripssor_sweep_stgobj_range(dbgc *ctx, uint32_t fid, uint64_t start, uint64_t end, uint32_t limit,
                                  uint32_t *stopped, dbgripswilcbf *cb, uint32_t flags) {
  dbgripswilctx sc;
  dbgripiswcx_init_swilctx(&sc, fid, start, end, limit, cb, 0, flags);
  int rc = dbgripsorx_swpobj_range_wctx(ctx, &sc);
  if (stopped) *stopped = (sc.flags & DBGRIPSW_L_STOPPED) ? 1 : 0;
  return rc;
}

int dbgripgsol_get_staged_objlist(dbgc *ctx, uint32_t fid, uint64_t start, uint64_t end, uint32_t limit,
                                  uint32_t *stopped, dbgripswilcbf *cb, uintptr_t cbctx, uint32_t sweep) {
  dbgripswilctx sc;
  dbgripiswcx_init_swilctx(&sc, fid, start, end, limit, cb, cbctx, sweep ? uint32_t(DBGRIPSW_L_SWEEP) : 0u);
  int rc = dbgripgsolx_get_stgoblst_wctx(ctx, &sc);
  if (stopped) *stopped = (sc.flags & DBGRIPSW_L_STOPPED) ? 1 : 0;
  return rc;
}

}  // extern "C"
