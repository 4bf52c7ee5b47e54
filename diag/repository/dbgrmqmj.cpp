// Projection functions of a handle: their records, compilation into the
// handle's function state and their evaluation at the points of a fetch.
#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrmqm.h"
#include "diag/repository/dbgrx.h"
#include "kernel/kge.h"

extern "C" {

void dbgrmqmpf_parse_function(dbgc *ctx, dbgrmmdrh *, dbgrmqmfp *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmpf_parse_function_not_built", 0);
}

void dbgrmqmpe_projection_eval(dbgc *ctx, dbgrmmdrh *, uint16_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmpe_projection_eval_not_built", 0);
}

int dbgrmmddpf_define_projection_function(dbgc *ctx, dbgrmmdrh *, const dbgrmmdrfl **, const char *, void **, int16_t *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmmddpf_define_projection_function_not_built", 0);
}

void dbgrmqmpd_projection_delete(dbgc *ctx, dbgrmmdrh *, int32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmpd_projection_delete_not_built", 0);
}

}  // extern "C"
