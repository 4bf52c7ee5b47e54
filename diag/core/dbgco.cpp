// The client call table a host hands to the context for user actions.
#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"

extern "C" {

int dbgcoSetupTci(dbgc *ctx, dbgc_cbf **out) {
  int rc = dbgc_protect(ctx, [&] {
    if (!ctx->tci)
      ctx->tci = static_cast<dbgc_cbf *>(
          dbgc_heap_alloc(ctx, DBGC_TCI_COUNT * sizeof(dbgc_cbf), "dbgco tci functions"));
    *out = ctx->tci;
  });
  return rc == 0;
}

int dbgcoVerifyTci(dbgc *ctx) {
  if (!ctx) return 0;
  if (ctx->flags & DBGC_FLG_TCI_OK) return 1;
  if (!ctx->tci) return 0;
  for (int i = 0; i < DBGC_TCI_COUNT; ++i)
    if (!ctx->tci[i]) return 0;
  ctx->flags |= DBGC_FLG_TCI_OK;
  return 1;
}

}  // extern "C"
