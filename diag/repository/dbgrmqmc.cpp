// The pre-cache of a key's page ranges, the page purge and the purge for
// retention.
#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrmqm.h"
#include "diag/repository/dbgrx.h"
#include "kernel/kge.h"

extern "C" {

// Raises an internal error from every entry point, tagged with that function's name, before any
// argument except the context is used. No dbgc_protect stands here, so the error passes to
// whatever protection the caller has set up. The functions with a result have no return statement
// and depend on kgesin not coming back.
void dbgrmqmpc_pre_cache(dbgc *ctx, dbgrmmdrh *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmpc_pre_cache_not_built", 0);
}

uint32_t dbgrmqmsc_scan_cache(dbgc *ctx, dbgrmmdrh *, uint32_t *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmsc_scan_cache_not_built", 0);
}

void dbgrmqmpcf_free_cache(dbgc *ctx, dbgrmqmss *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmpcf_free_cache_not_built", 0);
}

void dbgrmqmpp_purge_page(dbgc *ctx, dbgrmmdrh *, dbgrmqmss *, dbgrmflfr *, uint32_t, int32_t, int32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmpp_purge_page_not_built", 0);
}

int dbgrmqmcsd_check_slow_delete(dbgc *ctx, dbgrmmdrh *, dbgrmqmss *, uint32_t, int32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmcsd_check_slow_delete_not_built", 0);
}

int dbgrmqmpfr_purge_for_retention(dbgc *ctx, dbgrmmdrh *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmpfr_purge_for_retention_not_built", 0);
}

}  // extern "C"
