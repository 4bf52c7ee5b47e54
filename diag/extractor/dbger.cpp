// Fast rules: which debug actions an error being handled deserves, and the
// check that refuses a malformed rule when its library registers it.
#include "diag/extractor/dbger.h"

#include <cstring>

#include "diag/core/dbgcint.h"
#include "diag/core/dbgdpact.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/extractor/dbgec.h"
#include "diag/extractor/dbgemd.h"
#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "platform/runtime/sldbgc.h"

namespace {

constexpr uint64_t kIntRun = ~uint64_t(0), kIntEnd = ~uint64_t(1);
const char *const kStrRun = reinterpret_cast<const char *>(1);
const char *const kStrEnd = reinterpret_cast<const char *>(16);

bool takes_ints(uint32_t code) {
  switch (code) {
    case 2: case 3: case 4: case 5: case 6: case 8: case 10: case 11: case 12: return true;
    default: return false;
  }
}
bool takes_strs(uint32_t code) { return code == 5 || code == 7 || code == 9; }

[[noreturn]] void rule_error(dbgc *ctx, const char *name, int32_t n = 0, const char *a1 = nullptr,
                             const char *a2 = nullptr) {
  if (n == 2) kgesin(ctx->gp, dbgc_fac(ctx), name, 2, KGE_STR(a1 ? a1 : ""), KGE_STR(a2 ? a2 : ""));
  kgesin(ctx->gp, dbgc_fac(ctx), name, 0);
}

}  // namespace

extern "C" {

uint32_t dbgerFindNxtIntArg(dbgc *ctx, const uint64_t *list, uint32_t start) {
  if (list[start] == kIntRun || list[start] == kIntEnd)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgerFindNxtIntArg_hitDeadEnd", 0);
  uint32_t i = start;
  while (list[i] != kIntRun) {
    if (list[i] == kIntEnd) kgesin(ctx->gp, dbgc_fac(ctx), "dbgerFindNxtIntArg_hitDeadEnd", 0);
    ++i;
  }
  return i;
}

uint32_t dbgerFindNxtStrArg(dbgc *ctx, const char *const *list, uint32_t start) {
  if (list[start] == kStrRun || list[start] == kStrEnd)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgerFindNxtStrArg_hitDeadEnd", 0);
  uint32_t i = start;
  while (list[i] != kStrRun) {
    if (list[i] == kStrEnd) kgesin(ctx->gp, dbgc_fac(ctx), "dbgerFindNxtStrArg_hitDeadEnd", 0);
    ++i;
  }
  return i;
}

int dbgerMatchFacility(const dbgex_errdesc *d, const uint64_t *run, uint32_t) {
  return d && uint32_t(run[0]) == d->facgid;
}

int dbgerMatchError(const dbgex_errdesc *d, const uint64_t *run, uint32_t n) {
  if (!d || uint32_t(run[0]) != d->facgid) return 0;
  for (uint32_t i = 1; i < n; ++i)
    if (uint32_t(run[i]) == d->errnum) return 1;
  return 0;
}

int dbgerMatchErrorArg(const dbgex_errdesc *d, uint64_t pos, const char *const *run, uint32_t n) {
  if (!d || pos == 0 || pos > d->argc) return 0;
  const char *arg = d->argv[pos - 1];
  uint32_t len = d->argl[pos - 1];
  for (uint32_t i = 0; i < n; ++i) {
    const char *c = run[i];
    if (c && strlen(c) == len && (len == 0 || lstmclo(c, arg, len) == 0)) return 1;
  }
  return 0;
}

int dbgerMatchSigComp(dbgc *ctx, const uint64_t *run, uint32_t n) {
  uint32_t sig = dbgemdGetIncSignalComp(ctx);
  for (uint32_t i = 0; i < n; ++i)
    if (sig && uint32_t(run[i]) == sig) return 1;
  return 0;
}

int dbgerMatchSigFunc(dbgc *ctx, const char *const *run, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (run[i] && dbgemdIsFunNameSignal(ctx, run[i])) return 1;
  return 0;
}

int dbgerMatchActiveComp(dbgc *ctx, const uint64_t *run, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (dbgemdCompIsActive(ctx, uint32_t(run[i]))) return 1;
  return 0;
}

int dbgerMatchActiveFunc(dbgc *ctx, const char *const *run, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (run[i] && dbgemdIsFunNameOnStack(ctx, run[i])) return 1;
  return 0;
}

int dbgerMatchTag(dbgc *ctx, const uint64_t *run, uint32_t n, int active) {
  for (uint32_t i = 0; i < n; ++i)
    if ((dbgecTagIsActive(ctx, uint32_t(run[i])) != 0) == (active != 0)) return 1;
  return 0;
}

int dbgerMatchImpact(dbgc *ctx, const uint64_t *run, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (dbgemdIsIncImpact(ctx, uint32_t(run[i]))) return 1;
  return 0;
}

int dbgerEvalConditions(dbgc *ctx, dbgeInvCtx *ic, const dbgeFastRuleDef *rule, int incflag) {
  const dbgex_errdesc *d = ic ? ic->desc : nullptr;
  uint32_t ip = 0, sp = 0;
  for (const uint32_t *c = rule->conds; c && *c; ++c) {
    uint32_t code = *c;
    if (code == 1) return incflag ? 1 : 0;
    if (code < 2 || code > 12) continue;
    uint32_t iend = ip, send = sp;
    if (takes_ints(code)) iend = dbgerFindNxtIntArg(ctx, rule->intargs, ip);
    if (takes_strs(code)) send = dbgerFindNxtStrArg(ctx, rule->strargs, sp);
    const uint64_t *iv = rule->intargs + ip;
    uint32_t in = iend - ip;
    const char *const *sv = rule->strargs + sp;
    uint32_t sn = send - sp;
    int ok = 0;
    switch (code) {
      case 2: ok = dbgerMatchFacility(d, iv, in); break;
      case 3: ok = dbgerMatchError(d, iv, in); break;
      case 4: ok = d && (iv[0] >> 32) == 0 && uint32_t(iv[0]) == d->internal; break;
      case 5: ok = dbgerMatchErrorArg(d, iv[0] & 0xffffffffu, sv, sn); break;
      case 6: ok = dbgerMatchSigComp(ctx, iv, in); break;
      case 7: ok = dbgerMatchSigFunc(ctx, sv, sn); break;
      case 8: ok = dbgerMatchActiveComp(ctx, iv, in); break;
      case 9: ok = dbgerMatchActiveFunc(ctx, sv, sn); break;
      case 10: ok = dbgerMatchTag(ctx, iv, in, 1); break;
      case 11: ok = dbgerMatchTag(ctx, iv, in, 0); break;
      case 12: ok = dbgerMatchImpact(ctx, iv, in); break;
    }
    if (!ok) return 0;
    if (takes_ints(code)) ip = iend + 1;
    if (takes_strs(code)) sp = send + 1;
  }
  return 1;
}

void dbgerAddActions(dbgc *ctx, dbgeInvCtx *ic, const dbgeFastRuleDef *rule) {
  uint32_t ap = 0;
  for (const uint32_t *a = rule->actids; a && *a; ++a) {
    if (ic->nact >= DBGE_MAX_ACTIONS) {
      dbgetWarn(ctx, "Too many GXK actions to run");
      return;
    }
    uint32_t end = dbgerFindNxtStrArg(ctx, rule->actargs, ap);
    uint32_t count = end - ap;
    if (count == 1 && !rule->actargs[ap]) count = 0;
    dbgeAction &e = ic->actions[ic->nact];
    e.gid = *a;
    e.argc = count;
    e.argv = const_cast<const char **>(rule->actargs + ap);
    ic->ran[ic->nact] = 0;
    ic->nact++;
    ap = end + 1;
  }
}

void dbgerEvaluateRules(dbgc *ctx, dbgeInvCtx *ic, int incflag) {
  if (!ctx || !ic) return;
  uint32_t cursor = 0;
  while (const void *d = dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_FASTRULE, DBGF_ALL_LIBS, &cursor)) {
    auto *rule = static_cast<const dbgeFastRuleDef *>(d);
    if (dbgerEvalConditions(ctx, ic, rule, incflag)) dbgerAddActions(ctx, ic, rule);
  }
}

void dbgerDmpRuleDef(dbgc *ctx, const dbgeFastRuleDef *rule) {
  dbgc_trcprintf(ctx, "\nDumping RuleDef structure for rule %s\n", rule && rule->name ? rule->name : "");
}

void dbgerChkConditions(dbgc *ctx, const dbgeFastRuleDef *rule) {
  uint32_t ip = 0, sp = 0;
  for (const uint32_t *c = rule->conds; c && *c; ++c) {
    uint32_t code = *c;
    if (code < 2 || code > 12) continue;
    uint32_t iend = ip, send = sp;
    if (takes_ints(code)) iend = dbgerFindNxtIntArg(ctx, rule->intargs, ip);
    if (takes_strs(code)) send = dbgerFindNxtStrArg(ctx, rule->strargs, sp);
    const uint64_t *iv = rule->intargs + ip;
    uint32_t in = iend - ip;
    const char *const *sv = rule->strargs + sp;
    uint32_t sn = send - sp;
    switch (code) {
      case 3:
        if (!dbgfcsIlcsGetDef(ctx, uint32_t(iv[0]))) rule_error(ctx, "dbgerChkConditions:Invalid Facility Id");
        if (in < 2) rule_error(ctx, "dbgerChkConditions:Error Number Absent");
        break;
      case 5:
        if (!sv[0]) rule_error(ctx, "dbgerChkConditions:Error Arg Absent");
        break;
      case 6: case 8: case 10: case 11: case 12:
        for (uint32_t i = 0; i < in; ++i)
          if (!dbgfcsIlcsGetDef(ctx, uint32_t(iv[i]))) rule_error(ctx, "dbgerChkConditions:Invalid Component Id");
        break;
      case 7: case 9:
        for (uint32_t i = 0; i < sn; ++i)
          if (!sv[i]) rule_error(ctx, "dbgerChkConditions:Signaling Function Absent");
        break;
      default: break;
    }
    if (takes_ints(code)) ip = iend + 1;
    if (takes_strs(code)) sp = send + 1;
  }
}

void dbgerChkActArgs(dbgc *ctx, const dbgeFastRuleDef *rule) {
  uint32_t ap = 0;
  for (const uint32_t *a = rule->actids; a && *a; ++a) {
    auto *act = static_cast<const ActDef *>(dbgfcsIlcsGetDef(ctx, *a));
    if (!act || dbgfGidKind(*a) != DBGF_KIND_ACTION) rule_error(ctx, "dbgerChkConditions:Invalid Action Id");
    uint32_t end = dbgerFindNxtStrArg(ctx, rule->actargs, ap);
    for (uint32_t k = ap; k < end; ++k) {
      const char *arg = rule->actargs[k];
      uint32_t idx = k - ap;
      if (!arg || idx >= (act->nparams & 0xffff) || !act->params || !act->params[idx]) continue;
      if (!dbgdapValidateArg(ctx, act->params[idx], arg))
        rule_error(ctx, "dbgerChkConditions:Invalid Argument for Action", 2, act->name, arg);
    }
    ap = end + 1;
  }
}

void dbgerChkLibRules(dbgc *ctx, uint32_t lib) {
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    uint32_t cursor = 0;
    while (const void *d = dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_FASTRULE, lib, &cursor)) {
      if (dbgfGidLib(cursor) != lib) break;
      auto *rule = static_cast<const dbgeFastRuleDef *>(d);
      int e = kge_protect(
          gp,
          [&] {
            dbgerChkConditions(ctx, rule);
            dbgerChkActArgs(ctx, rule);
          },
          [&](int) {});
      if (e) {
        // The rule goes into the trace beside its error before the refusal.
        dbgerDmpRuleDef(ctx, rule);
        kgerse(gp);
      }
    }
  }, [&](int) {});
  if (err) kgesin(gp, dbgc_fac(ctx), "dbgerRuleChk:InvalidRule", 0);
}

void dbgerFastRulesRegNfy(dbgc *ctx, uint32_t lib, uint32_t kind, uint32_t, uint32_t registering, uint32_t) {
  if (!ctx || !registering || kind != DBGF_KIND_FASTRULE) return;
  dbgerChkLibRules(ctx, lib);
}

void dbgerRulesRegNfy(dbgc *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
