// Fast rules: conditions on the error being handled and the debug actions
// each matching rule appends to the invocation's action list.
#ifndef QUILL_DIAG_EXTRACTOR_DBGER_H
#define QUILL_DIAG_EXTRACTOR_DBGER_H

#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbge.h"

extern "C" {

void dbgerEvaluateRules(dbgc *ctx, dbgeInvCtx *ic, int incflag);
int dbgerEvalConditions(dbgc *ctx, dbgeInvCtx *ic, const dbgeFastRuleDef *rule, int incflag);
void dbgerAddActions(dbgc *ctx, dbgeInvCtx *ic, const dbgeFastRuleDef *rule);
uint32_t dbgerFindNxtIntArg(dbgc *ctx, const uint64_t *list, uint32_t start);
uint32_t dbgerFindNxtStrArg(dbgc *ctx, const char *const *list, uint32_t start);
int dbgerMatchFacility(const dbgex_errdesc *d, const uint64_t *run, uint32_t n);
int dbgerMatchError(const dbgex_errdesc *d, const uint64_t *run, uint32_t n);
int dbgerMatchErrorArg(const dbgex_errdesc *d, uint64_t pos, const char *const *run, uint32_t n);
int dbgerMatchSigComp(dbgc *ctx, const uint64_t *run, uint32_t n);
int dbgerMatchSigFunc(dbgc *ctx, const char *const *run, uint32_t n);
int dbgerMatchActiveComp(dbgc *ctx, const uint64_t *run, uint32_t n);
int dbgerMatchActiveFunc(dbgc *ctx, const char *const *run, uint32_t n);
int dbgerMatchTag(dbgc *ctx, const uint64_t *run, uint32_t n, int active);
int dbgerMatchImpact(dbgc *ctx, const uint64_t *run, uint32_t n);
void dbgerChkLibRules(dbgc *ctx, uint32_t lib);
void dbgerChkConditions(dbgc *ctx, const dbgeFastRuleDef *rule);
void dbgerChkActArgs(dbgc *ctx, const dbgeFastRuleDef *rule);
void dbgerDmpRuleDef(dbgc *ctx, const dbgeFastRuleDef *rule);

// Running the chosen actions.
enum : uint32_t {
  DBGER_OPT_OWNDUMPS = 0x10000,      // client option: the host makes its own error dumps
  DBGER_ACT_OWNDUMPS = 0x100,        // action allowed under that option
};
constexpr uint32_t DBGER_EV_DISABLE = dbgfGid(1, DBGF_KIND_EVENT, 3);  // "disable_gxk_action"
void dbgerRunActions(dbgc *ctx, dbgeInvCtx *ic, const dbgef_pkey *pk);
uint32_t dbgerRunAction(dbgc *ctx, uint32_t gid, const ActDef *def, uint32_t argc, const char *const *argv);
int dbgerPackArgDesc(dbgc *ctx, const ActDef *def, uint32_t argc, const char *const *argv, dbgdArgBlock *desc,
                     uint8_t *buf);
int dbgerCtrlAction(dbgc *ctx, uint32_t gid);
uint32_t dbgerGetAsyncActActivation(dbgc *ctx, dbgeInvCtx *ic, void *buf, uint32_t size);

}  // extern "C"

#endif
