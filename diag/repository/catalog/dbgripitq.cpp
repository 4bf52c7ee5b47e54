// The engine's query clauses, row changes and fetch services as the row
// access layer uses them.
#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripiti.h"
#include "diag/repository/engine/dbgrmapi.h"

namespace dbgrip {

int group_by(dbgc *ctx, dbgrmmdrh *rh, const dbgrippred *pred) {
  return dbgrmqmg_group_by(ctx, rh, pred->gbylst, pred->gbycnt, pred->gbyopt[0], uint32_t(pred->gbyopt[1]),
                           uint32_t(pred->gbyopt[2]));
}

int having_by(dbgc *ctx, dbgrmmdrh *rh, const char *having) {
  return dbgrmqmhp_having_by(ctx, rh, having, int32_t(DBGRIP_NOPRED));
}

int order_by(dbgc *ctx, dbgrmmdrh *rh, const dbgrippred *pred) {
  return dbgrmqmo_order_by(ctx, rh, pred->obylst, pred->obycnt, pred->obyopt[0], uint32_t(pred->obyopt[1]),
                           uint32_t(pred->obyopt[2]));
}

int reset_query(dbgc *ctx, dbgrmmdrh *rh, bool full) { return dbgrmqmrq_reset_query_full(ctx, rh, full ? 1 : 0); }

int update_row(dbgc *ctx, dbgrmmdrh *rh) { return dbgrmdmur_update_record(ctx, rh); }

int delete_row(dbgc *ctx, dbgrmmdrh *rh) { return dbgrmdmdr_delete_record(ctx, rh, 0); }

namespace {

void service(dbgc *ctx, dbgrmmdrh *rh, uint16_t code, void *arg, uintptr_t value) {
  if (!dbgrmqmfs_fetch_services(ctx, rh, code, arg, value)) kgerse(ctx->gp);
}

}  // namespace

void fetch_services(dbgc *ctx, dbgripitcx *itcx) {
  const dbgrippred *pred = itcx->pred;
  uint32_t opt = pred ? pred->options : 0;
  if (itcx->flags & DBGRIPIT_SVC32) service(ctx, itcx->rh, DBGRMQM_FS_PRECACHE, nullptr, 0);
  if (opt & DBGRIP_PO_ROWCB)
    service(ctx, itcx->rh, DBGRMQM_FS_SKIPERR, pred->rowcb, reinterpret_cast<uintptr_t>(pred->rowcbctx));
  if (opt & DBGRIP_PO_SVC512) service(ctx, itcx->rh, DBGRMQM_FS_FLAG512, nullptr, 0);
  if (itcx->rip && (itcx->rip->flag & (DBGRIP_F_PARSED | DBGRIP_F_PUBLIC)))
    service(ctx, itcx->rh, DBGRMQM_FS_CBSTATE, itcx, 0);
  if (opt & DBGRIP_PO_SVC2048) service(ctx, itcx->rh, DBGRMQM_FS_RAWSCAN, nullptr, 0);
}

void resolver_service(dbgc *ctx, dbgripitcx *itcx) {
  static const dbgrmeresolver resolver = &app_resolver;
  service(ctx, itcx->rh, DBGRMQM_FS_APPFN, const_cast<dbgrmeresolver *>(&resolver),
          reinterpret_cast<uintptr_t>(itcx));
}

}  // namespace dbgrip
