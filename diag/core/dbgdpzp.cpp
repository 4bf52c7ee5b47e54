// Event-setting parser: generated tables of dbgdg.y, the parse entry, the
// parser-runtime binding and the reduce routine with the grammar's actions
// (dbgdpzp.h).
#include "diag/core/dbgdpzp.h"

#include "diag/core/dbgdpztab.h"

namespace {

const pzbindGrammar kGrammar = {"dbgdpzp", &dbgdpzptabs, dbgdpzax, dbgdpzpcval, dbgdpzpcste,
                                DBGDPZ_DBGMSG, DBGDPZ_TOKMSG, DBGDPZ_TOKEND};

}  // namespace

extern "C" void dbgdpzpcste(void *dst, const void *src) { pzbindCopyEntry(dst, src); }

extern "C" void dbgdpzpcval(void *dst, const void *src) { pzbindCopyValue(dst, src); }

extern "C" void dbgdpzpk(void *cli, pzctx *ctx, lpmpctx *lpm, int, uint16_t start,
                         const pzCbks *cbk, uint8_t mode) {
  pzbindInit(ctx, kGrammar, cli, lpm, start, cbk, mode);
}

extern "C" void dbgdpzpz(pzctx *ctx) { pz5ctxfr7(ctx); }

extern "C" int8_t dbgdpzpparse(void *cli, const pzCbks *cbk, uint16_t start, uint8_t mode) {
  return static_cast<int8_t>(pzbindParse(kGrammar, cli, cbk, start, mode));
}
