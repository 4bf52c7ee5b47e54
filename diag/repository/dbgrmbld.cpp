// Page dumps, their print callbacks and the corruption tool.
#include "diag/repository/dbgrmbld.h"

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "kernel/kge.h"

extern "C" {

int dbgrmbldbr_dump_block_range(dbgc *ctx, dbgrmflfr *, uint32_t, uint32_t, int32_t, int32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmbldbr_dump_block_range_not_built", 0);
}

void dbgrmblcb_corrupt_block(dbgc *ctx, dbgrmflfr *, uint32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblcb_corrupt_block_not_built", 0);
}

}  // extern "C"
