// Query reset (soft and full), the fetch services and row tracing.
#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrmqm.h"
#include "diag/repository/dbgrx.h"
#include "kernel/kge.h"

extern "C" {

int dbgrmqmrq_reset_query_full(dbgc *ctx, dbgrmmdrh *, int32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmrq_reset_query_full_not_built", 0);
}

int dbgrmqmfs_fetch_services(dbgc *ctx, dbgrmmdrh *, uint16_t, void *, uintptr_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmfs_fetch_services_not_built", 0);
}

void dbgrmqmtr_trace_rec(dbgc *ctx, dbgrmmdrh *, const uint8_t *, const uint8_t *const *, const uint16_t *, const uint8_t *, int32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmtr_trace_rec_not_built", 0);
}

}  // extern "C"
