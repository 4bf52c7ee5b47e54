// Record count and record seek over a query's order-by area: how many
// records it collected, and where the next delivery starts.
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/repository/engine/dbgrmqmv.h"
#include "diag/repository/engine/dbgrmqmvh.h"
#include "kernel/kgapi.h"

namespace {

constexpr const char *kNoOrder = "dbgrmqmrc_record_count_no_order_by";

template <class F>
int on_area(dbgc *ctx, dbgrmmdrh *rh, const char *where, F &&body) {
  return dbgrmqmv::on_handle(ctx, rh, where, [&] {
    kgsmp *gp = ctx->gp;
    if (rh->mode == DBGRMMD_NOACCESS) kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_MODE, KGE_NUM(2), KGE_NUM(0));
    if (!(rh->flags & DBGRMMD_HF_PREPARED)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_NOTOPEN);
    if (!(rh->flags & DBGRMMD_HF_BUFFERS)) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_BUFFERS, KGE_NUM(2));
    auto *ss = static_cast<dbgrmqmss *>(rh->scan);
    auto *ob = ss ? static_cast<dbgrmqmob *>(ss->ob) : nullptr;
    if (!ob) kgesin(gp, dbgc_fac(ctx), kNoOrder, 0);
    body(ss, ob);
  });
}

}  // namespace

extern "C" {

int dbgrmqmrc_record_count(dbgc *ctx, dbgrmmdrh *rh, uint32_t *count) {
  return on_area(ctx, rh, "dbgrmqmrc_record_count", [&](dbgrmqmss *, dbgrmqmob *ob) {
    if (!count) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    *count = ob->reccnt;
  });
}

int dbgrmqmsr_seek_record(dbgc *ctx, dbgrmmdrh *rh, uint32_t recno) {
  return on_area(ctx, rh, "dbgrmqmsr_seek_record", [&](dbgrmqmss *ss, dbgrmqmob *ob) {
    if (recno >= ob->reccnt) kgesin(ctx->gp, dbgc_fac(ctx), kNoOrder, 2, KGE_NUM(recno), KGE_NUM(ob->reccnt));
    ob->recpos = recno;
    ss->flags &= uint16_t(~DBGRMQM_SF_END);
  });
}

}  // extern "C"
