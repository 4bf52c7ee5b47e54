// Release of the extractor's per-context state and its alert-log reports.
#include "diag/extractor/dbge.h"

#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"

namespace {

void write_failure(dbgc *ctx) {
  char buf[DBGEX_TEXT];
  buf[0] = 0;
  kgebem(ctx->gp, 1, buf, sizeof buf);
  dbgeWriteLine(ctx, "GXK encountered the following error:");
  dbgeWriteLine(ctx, buf);
}

// The text is the one argument of a fixed format, so that a per-cent sign
// in a problem key or an argument is written as it is.
void report(dbgc *ctx, uint32_t type, uint32_t level, const char *fn, uint32_t line, const char *text) {
  if (!ctx || !dbgc_hook.alert_write) return;
  (void)dbgc_hook.alert_write(ctx, nullptr, type, DBGE_COMP_GXK, 0, level, "%s", fn, line, 1, 8,
                              text ? text : "");
}

}  // namespace

extern "C" {

void dbgetError(dbgc *ctx, const char *text) { report(ctx, 3, 8, "dbgetError", 100, text); }

void dbgetWarn(dbgc *ctx, const char *text) { report(ctx, 4, 16, "dbgetWarn", 78, text); }

void dbgeFreeIncIdCache(dbgc *ctx) {
  dbgeGlob *g = dbgeGetGlob(ctx);
  if (!g) return;
  if (g->priv && g->idcache) {
    kghfrf(ctx->gp, ctx->heap, g->idcache, "dbgeFreeIncIdCache");
    g->priv = 0;
  }
  g->idcache = nullptr;
}

void dbgeFreeGlobalCtx(dbgc *ctx, kghds *heap, dbgeGlob **glob) {
  if (!glob || !*glob) return;
  dbgeFreeIncIdCache(ctx);
  kghfrf(ctx->gp, heap, *glob, "dbgeFreeGlobalCtx");
  *glob = nullptr;
}

void dbgeFreeProcessCtx(dbgc *ctx) {
  if (!(ctx->flags & DBGC_FLG_GXKPCTX)) return;
  ctx->flags &= ~DBGC_FLG_GXKPCTX;
  for (int i = 0; i < 2; ++i) {
    auto *ic = static_cast<dbgeInvCtx *>(ctx->gxk_pctx[i]);
    if (ic && ic->ih) {
      kghfrf(ctx->gp, ctx->heap, ic->ih, "dbgeFreeProcessCtx");
      ic->ih = nullptr;
    }
  }
  for (int i = 0; i < 2; ++i) {
    auto *ic = static_cast<dbgeInvCtx *>(ctx->gxk_pctx[i]);
    if (ic && !dbgrimimdaf_free(ctx, &ic->imda)) {
      write_failure(ctx);
      kgeres_where(ctx->gp, "dbgeFreeProcessCtx");
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (ctx->gxk_pctx[i]) kghfrf(ctx->gp, ctx->heap, ctx->gxk_pctx[i], "dbgeFreeProcessCtx");
    ctx->gxk_pctx[i] = nullptr;
  }
}

}  // extern "C"
