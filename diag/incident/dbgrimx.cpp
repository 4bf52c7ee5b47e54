// Export of the incident relations: by the time window of a package (the
// packaging callback of the incident-metadata component) and by a list of
// incident ids into export files of the current directory.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimx.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/upkeep/dbgruapi.h"
#include "kernel/kgapi.h"

#pragma weak dbgpxExportMetadata

namespace {

using dbgcfr::framed;

// The packaging service is a later layer: without it no export is made,
// and the package must not look complete.
void export_metadata(dbgc *ctx, dbgpcefctx *cef, uint32_t rid, dbgrippred *pred) {
  if (!dbgpxExportMetadata)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrimxistm_1: no package export", 1, KGE_NUM(rid));
  dbgpxExportMetadata(ctx, cef, rid, pred);
}

void range_pred(dbgc *ctx, dbgrippred *pred, const char *text, uint64_t *lo, uint64_t *hi) {
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, text);
  dbgrippred_add_bind(ctx, pred, lo, 8, DBGRM_T_SEQ, 1);
  dbgrippred_add_bind(ctx, pred, hi, 8, DBGRM_T_SEQ, 2);
}

void export_file(dbgc *ctx, const char *name, dbgrippred *pred) {
  dbgreexst *st = nullptr;
  uint32_t rows = 0;
  if (!dbgre_exp(ctx, &st, name, pred, nullptr, nullptr, 1, DBGREE_F_BEGIN | DBGREE_F_ROWS | DBGREE_F_END, &rows,
                 nullptr))
    kgerse(ctx->gp);
}

// Where the problem ids of an export by list go, and how many fit.
struct ProbList {
  dbgrmevec *list;
  uint32_t cap;
};

}  // namespace

uint32_t dbgrimxgircb_get_irange_cb(dbgc *, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return 1;
  auto *r = static_cast<dbgrimirange *>(cbctx);
  const auto *row = static_cast<const dbgricr *>(itcx->buf);
  if (row->iid < r->iid_lo) r->iid_lo = row->iid;
  if (row->iid > r->iid_hi) r->iid_hi = row->iid;
  if (row->pid < r->pid_lo) r->pid_lo = row->pid;
  if (row->pid > r->pid_hi) r->pid_hi = row->pid;
  return 0;
}

int dbgrimxistm_exp_incsch_bytime(dbgc *ctx, dbgpcefctx *cef) {
  return framed(ctx, [&] {
    dbgrimirange r{UINT64_MAX, 0, UINT64_MAX, 0};
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "create_time >= :1 and create_time <= :2");
    dbgrippred_add_bind(ctx, &pred, &cef->begin_time, 20, DBGRM_T_JTIM, 1);
    dbgrippred_add_bind(ctx, &pred, &cef->end_time, 20, DBGRM_T_JTIM, 2);
    dbgricr row;
    if (!dbgripritc_rltniter_wcbf(ctx, DBGRIM_RID_INCIDENT, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, &row, &pred,
                                  &dbgrimxgircb_get_irange_cb, &r))
      kgerse(ctx->gp);

    dbgrippred p;
    range_pred(ctx, &p, "incident_id >= :1 and incident_id <= :2", &r.iid_lo, &r.iid_hi);
    export_metadata(ctx, cef, DBGRIM_RID_INCIDENT, &p);
    range_pred(ctx, &p, "incident_id >= :1 and incident_id <= :2", &r.iid_lo, &r.iid_hi);
    export_metadata(ctx, cef, DBGRIM_RID_INCCKEY, &p);
    // The files go by the package's own incidents, not by the window.
    dbgrmevec vec{cef->inccnt, DBGRM_T_SEQ, 0, 0, cef->incids};
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, "incident_id in :1");
    dbgrippred_add_bind(ctx, &p, &vec, 8, DBGRIP_BT_LIST, 1);
    export_metadata(ctx, cef, DBGRIM_RID_INCFILE, &p);
    range_pred(ctx, &p, "problem_id >= :1 and problem_id <= :2", &r.pid_lo, &r.pid_hi);
    export_metadata(ctx, cef, DBGRIM_RID_PROBLEM, &p);
  });
}

uint32_t dbgrimxicb_inclist_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return 1;
  auto *pl = static_cast<ProbList *>(cbctx);
  // One row per listed incident: more rows than ids means the relation
  // answered rows the predicate did not ask for.
  if (pl->list->count >= pl->cap)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrimxicb_inclist_cb_1", 1, KGE_NUM(pl->cap));
  static_cast<uint64_t *>(pl->list->elems)[pl->list->count++] = static_cast<const dbgricr *>(itcx->buf)->pid;
  return 0;
}

void dbgrimgpl_get_problist(dbgc *ctx, dbgrippred *pred, dbgrmevec *list, uint64_t *pids) {
  uint32_t cap = list->count;
  list->count = 0;
  list->type = DBGRM_T_SEQ;
  list->elems = pids;
  ProbList pl{list, cap};
  dbgricr row;
  if (!dbgripritc_rltniter_wcbf(ctx, DBGRIM_RID_INCIDENT, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, &row, pred,
                                &dbgrimxicb_inclist_cb, &pl))
    kgerse(ctx->gp);
}

int dbgrimxis_exp_incsch_bylist(dbgc *ctx, uint64_t *iids, uint16_t count) {
  return framed(ctx, [&] {
    dbgrmevec ivec{count, DBGRM_T_SEQ, 0, 0, iids};
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "incident_id in :1");
    dbgrippred_add_bind(ctx, &pred, &ivec, 8, DBGRIP_BT_LIST, 1);
    // At most one problem per listed incident: sized from the count.
    struct Pids {
      dbgc *ctx;
      uint64_t *p;
      ~Pids() {
        if (p) kghfrf(ctx->gp, ctx->heap, p, "dbgrim export problem ids");
      }
    } pids{ctx, static_cast<uint64_t *>(
                    dbgc_heap_alloc(ctx, sizeof(uint64_t) * (count ? count : 1), "dbgrim export problem ids"))};
    dbgrmevec pvec{count, DBGRM_T_SEQ, 0, 0, nullptr};
    dbgrimgpl_get_problist(ctx, &pred, &pvec, pids.p);

    export_file(ctx, "INCIDENT", &pred);
    export_file(ctx, "INCCKEY", &pred);
    export_file(ctx, "INCIDENT_FILE", &pred);
    dbgrippred pp;
    dbgrippredi_init_pred_2(&pp, DBGRIP_NOPRED, "problem_id in :1");
    dbgrippred_add_bind(ctx, &pp, &pvec, 8, DBGRIP_BT_LIST, 1);
    export_file(ctx, "PROBLEM", &pp);
  });
}
