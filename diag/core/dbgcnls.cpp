// The context's language handles as the layers above take them: made on
// first use (dbgfd.cpp builds them).
#include "diag/core/dbgcapi.h"

lxglo *dbgc_nls_glo(dbgc *ctx) {
  if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
  return static_cast<lxglo *>(ctx->nls.glo);
}

lxlhd *dbgc_nls_lang(dbgc *ctx) {
  if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
  return static_cast<lxlhd *>(ctx->nls.lxhnd);
}
