// Projection functions in the evaluator: the handle's function state, the
// compilation and evaluation of one call, its deletion and the result
// type of a function text asked before any handle exists.
#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/language/dbgrme.h"
#include "diag/repository/dbgrx.h"
#include "kernel/kge.h"

extern "C" {

int dbgrmefpf_field_projection_function(dbgc *ctx, dbgrmepst **, dbgrmefunc **, const char *, dbgrmenamecb, void *,
                                        dbgrmeresolver, void *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmefpf_field_projection_function_not_built", 0);
}

int dbgrmefpe_field_projection_eval(dbgc *ctx, dbgrmepst *, dbgrmefunc *, void **, int16_t *, uint16_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmefpe_field_projection_eval_not_built", 0);
}

int dbgrmepfd_projection_function_delete(dbgc *ctx, dbgrmepst **) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmepfd_projection_function_delete_not_built", 0);
}

int dbgrmefrt_function_return_type(dbgc *ctx, const dbgve_elem *, dbgrmeftcb, void *, uint32_t *, int16_t *,
                                   dbgrmeresolver) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmefrt_function_return_type_not_built", 0);
}

}  // extern "C"
