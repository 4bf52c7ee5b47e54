// Query-language parser: generated tables of dbgvg.y, the run entry, the
// parser-runtime binding and the reduce routine with the grammar's actions
// (dbgvpzp.h).
#include "diag/language/dbgvpzp.h"

#include "diag/language/dbgvpztab.h"

namespace {

// The runtime's messages for this grammar are numbered from 0.
const pzbindGrammar kGrammar = {"dbgvpzp", &dbgvpzptabs, dbgvpzax, dbgvpzpcval, dbgvpzpcste, 0, 0, 0};

}  // namespace

extern "C" void dbgvpzpcste(void *dst, const void *src) { pzbindCopyEntry(dst, src); }

extern "C" void dbgvpzpcval(void *dst, const void *src) { pzbindCopyValue(dst, src); }

extern "C" void dbgvpzpk(void *cli, pzctx *ctx, lpmpctx *lpm, uint16_t ident, const pzCbks *cbk,
                         uint8_t trace) {
  pzbindInit(ctx, kGrammar, cli, lpm, ident, cbk, trace);
}

extern "C" void dbgvpzpz(pzctx *ctx) { pz5ctxfr7(ctx); }

extern "C" uint8_t dbgvpzpparse(void *cli, const pzCbks *cbk, uint16_t ident, uint8_t trace) {
  return static_cast<uint8_t>(pzbindParse(kGrammar, cli, cbk, ident, trace));
}
