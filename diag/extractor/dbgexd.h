// The extractor's own diagnostic dumps.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEXD_H
#define QUILL_DIAG_EXTRACTOR_DBGEXD_H

#include "diag/core/dbgc_up.h"
#include "diag/extractor/dbge.h"

extern "C" {

void dbgexExecuteDiagDmp(dbgc *ctx);
void dbgexDmpDiagCtx(dbgc *ctx);
void dbgexDmpGXKDiagInfo(dbgc *ctx);
void dbgexDmpInvCtx(dbgc *ctx, const dbgeInvCtx *ic);
void dbgexDmpIncCtx(dbgc *ctx, const dbgemd_incctx *icx);
void dbgexDmpThreadLocalRoot(dbgc *ctx);

}  // extern "C"

#endif
