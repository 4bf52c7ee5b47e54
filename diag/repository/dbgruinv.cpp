// Not yet built: each entry point raises an internal error naming itself.
#include "diag/repository/dbgruinv.h"

#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrx.h"
#include "kernel/kge.h"

#pragma weak dbghmo_internal_invalidate

// Gives the invalidation entry points bodies that raise an internal error, and defines the table
// pairing component codes with their callbacks. The macro joins its suffix to fn at compile time,
// so fn must be a string literal.
#define NOT_BUILT(ctx, fn) kgesin((ctx)->gp, dbgc_fac(ctx), fn "_not_built", 0)

extern "C" {

int dbgruinviv_is_valid(dbgc *ctx, uint32_t compid, uint32_t *valid) {
  (void)compid;
  (void)valid;
  NOT_BUILT(ctx, "dbgruinviv_is_valid");
}

int dbgruinvi_invalidate_int(dbgc *ctx, uint32_t compid, uint32_t valid) {
  (void)compid;
  (void)valid;
  NOT_BUILT(ctx, "dbgruinvi_invalidate_int");
}

int dbgruinvc_cleanup(dbgc *ctx, uint32_t compid, void *arg) {
  (void)compid;
  (void)arg;
  NOT_BUILT(ctx, "dbgruinvc_cleanup");
}

uint32_t dbgruiuc_inv_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *mark, uint32_t action) {
  (void)itcx;
  (void)mark;
  (void)action;
  NOT_BUILT(ctx, "dbgruiuc_inv_upsert_cbf");
}

int dbgrupinvf_invalidate_foo(dbgc *ctx, void *arg) {
  (void)arg;
  NOT_BUILT(ctx, "dbgrupinvf_invalidate_foo");
}

// The DBGRUINV_END row stays last, and the bound of 3 counts it. The HM callback is a weak symbol,
// so its slot is null when nothing linked in defines it.
extern const dbgruinv_compdef dbgruinvt[3] = {
    {DBGRUINV_COMP_FOO, "FOO", 1, 0, dbgrupinvf_invalidate_foo},
    {DBGRUINV_COMP_HM, "HM", 1, 0, dbghmo_internal_invalidate},
    {DBGRUINV_END, nullptr, 0, 0, nullptr},
};

}  // extern "C"
