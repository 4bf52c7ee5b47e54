// The "hms" DEBUG layer.
#include "diag/repository/dbgrmts.h"

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "kernel/kge.h"

extern "C" {

// Raises an internal error named after the entry point, using only the context; the statement
// parameter is unnamed and never read.
void dbgrmtsd_debug(dbgc *ctx, dbgvgstmt *) { kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmtsd_debug_not_built", 0); }

void dbgrmtsdd_debug_ddl(dbgc *ctx, dbgvgstmt *, const char *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmtsdd_debug_ddl_not_built", 0);
}

}  // extern "C"
