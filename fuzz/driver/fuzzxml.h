// A harness's XML toolkit context: a private heap on the diagnostic
// context's heap, with the context's language.
#ifndef QUILL_FUZZ_DRIVER_FUZZXML_H
#define QUILL_FUZZ_DRIVER_FUZZXML_H

#include <cstdlib>

#include "diag/core/dbgc.h"
#include "diag/xmlkit/dbgxtk.h"
#include "kernel/kge.h"
#include "platform/nls/lxdbg.h"

namespace fz {

// Makes the context; aborts when it cannot be made.
inline void xml_begin(dbgc *ctx, dbgxtk_ctx *t) {
  kgsmp *k = ctx->gp;
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
  lxlhd *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
  lxglo *glo = static_cast<lxglo *>(ctx->nls.glo);
  const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
  if (kge_protect(k, [&] { dbgxtkInitXmlCtx(k, t, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo); },
                  [](int) {}))
    std::abort();
  kgeres_where(k, "fuzz");
}

// Clears what the run left on the error stack and destroys the context.
inline void xml_end(dbgc *ctx, dbgxtk_ctx *t) {
  kgsmp *k = ctx->gp;
  kgeres_where(k, "fuzz");
  if (kge_protect(k, [&] { dbgxtkDestroyXmlCtx(k, t); }, [](int) {})) std::abort();
}

}  // namespace fz

#endif
