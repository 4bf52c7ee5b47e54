// ORDER BY and GROUP BY: rows collected into record pages, a heap sort of
// their addresses, and the sorted delivery that collapses groups.
#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrmqm.h"
#include "diag/repository/dbgrx.h"
#include "kernel/kge.h"

extern "C" {

// Raises an internal error from each sorting and grouping entry that has a context, while the
// comparison callback traps. The public calls return int but do not catch the error themselves, so
// it reaches the caller's protection and not its result test. Handles, record state and output
// arguments stay untouched.
int dbgrmqmo_order_by(dbgc *ctx, dbgrmmdrh *, const char *const *, uint16_t, int32_t, uint32_t, uint32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmo_order_by_not_built", 0);
}

int dbgrmqmg_group_by(dbgc *ctx, dbgrmmdrh *, const char *const *, uint16_t, int32_t, uint32_t, uint32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmg_group_by_not_built", 0);
}

int dbgrmqmoi_order_by(dbgc *ctx, dbgrmmdrh *, const char *const *, uint16_t, int32_t, uint32_t, uint32_t, int32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmoi_order_by_not_built", 0);
}

void dbgrmqmro_remove_orderby(dbgc *ctx, dbgrmmdrh *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmro_remove_orderby_not_built", 0);
}

void dbgrmqmoe_empty_orderby(dbgc *ctx, dbgrmqmob *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmoe_empty_orderby_not_built", 0);
}

int dbgrmqmpr_put_rec(dbgc *ctx, dbgrmmdrh *, dbgrmqmob *, const uint8_t *, uint32_t, uint32_t, uint16_t, const int32_t *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmpr_put_rec_not_built", 0);
}

void dbgrmqmgr_get_rec(dbgc *ctx, dbgrmqmob *, dbgrmmdrh *, uint32_t *, int32_t *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmgr_get_rec_not_built", 0);
}

void dbgrmqms_sort(dbgc *ctx, kghssg *, uint32_t, uint32_t, dbgrmqmscb, void *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqms_sort_not_built", 0);
}

// The comparison signature carries an opaque pointer and two items but no dbgc, so there is
// nothing to raise an error through and the process stops here.
int dbgrmqmsc_sort_callback(void *, const void *, const void *) {
  __builtin_trap();   // dbgrmqmsc_sort_callback_not_built
}

}  // extern "C"
