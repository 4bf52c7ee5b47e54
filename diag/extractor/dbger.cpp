// Fast rules: which debug actions an error being handled deserves, and the
// check that refuses a malformed rule when its library registers it.
#include "diag/extractor/dbger.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgea.h"
#include "diag/extractor/dbgec.h"
#include "diag/extractor/dbgemd.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"
#include "platform/runtime/slrt.h"

namespace {

// Evaluates the registered fast rules against the error being handled, queues the actions of those
// that match and runs them, synchronous ones first. A rule's condition codes and action ids are
// lists ended by 0, while their arguments lie in flat lists divided by run markers and closed by
// an end marker. Evaluation and the registration check share one walker, so both pair conditions
// with arguments alike. dbgerEvaluateRules fills the invocation context's action list, which
// dbgerRunActions and dbgerGetAsyncActActivation then read.
constexpr uint64_t kIntRun = ~uint64_t(0), kIntEnd = ~uint64_t(1);
// Markers are told apart by pointer value and must not be read as text. Null is not a marker, so
// it can stand as an entry within a run.
const char *const kStrRun = reinterpret_cast<const char *>(1);
const char *const kStrEnd = reinterpret_cast<const char *>(16);

bool takes_ints(uint32_t code) {
  switch (code) {
    case 2: case 3: case 4: case 5: case 6: case 8: case 10: case 11: case 12: return true;
    default: return false;
  }
}
// Code 5 appears here and in takes_ints: it consumes an integer run for the argument's position
// and a string run for the accepted texts.
bool takes_strs(uint32_t code) { return code == 5 || code == 7 || code == 9; }

// Walks a rule's conditions (codes 1 to 12; others are passed over), each
// with the runs of integer and string arguments it takes, until visit
// answers false.
template <class F>
void each_condition(dbgc *ctx, const dbgeFastRuleDef *rule, F &&visit) {
  // The two positions advance independently. For conditions 3, 7, 6 with integers F, 10, run, C,
  // run, end, code 3 gets F and 10, code 7 moves only sp, and code 6 starts at index 3 with C.
  uint32_t ip = 0, sp = 0;
  for (const uint32_t *c = rule->conds; c && *c; ++c) {
    uint32_t code = *c;
    // A code passed over here consumes no run, so the arguments of later conditions stay in step.
    if (code < 1 || code > 12) continue;
    uint32_t iend = ip, send = sp;
    if (takes_ints(code)) iend = dbgerFindNxtIntArg(ctx, rule->intargs, ip);
    if (takes_strs(code)) send = dbgerFindNxtStrArg(ctx, rule->strargs, sp);
    if (!visit(code, rule->intargs + ip, iend - ip, rule->strargs + sp, send - sp)) return;
    if (takes_ints(code)) ip = iend + 1;
    if (takes_strs(code)) sp = send + 1;
  }
}

void dump_rule(dbgc *ctx, const dbgeFastRuleDef *rule);

// A malformed rule's error goes through the custom-dump bracket, so that
// the incident it makes shows the rule.
[[noreturn]] void rule_error(dbgc *ctx, const dbgeFastRuleDef *rule, const char *name, int32_t n = 0,
                             const char *a1 = nullptr, const char *a2 = nullptr) {
  kgsmp *gp = ctx->gp;
  dbgeSetGXKFlag(ctx, 1);
  if (n == 2)
    kgerin(gp, dbgc_fac(ctx), name, 2, KGE_STR(a1 ? a1 : ""), KGE_STR(a2 ? a2 : ""));
  else
    kgerin(gp, dbgc_fac(ctx), name, 0);
  // kgerin comes back to its caller, which leaves room for the dump between raising the error and
  // kgerse, the call that does not return.
  dbgeStartGXKCustomDump(ctx);
  dump_rule(ctx, rule);
  dbgeEndGXKCustomDump(ctx);
  dbgeEndGXKInvocation(ctx);
  // An error the extractor did not take leaves the flag for the next one.
  dbgeClrGXKFlag(ctx, 1);
  kgerse(gp);
}

}  // namespace

extern "C" {
void dbgerDmpRuleDef(dbgc *ctx, const dbgeFastRuleDef *rule);
}

namespace {
void dump_rule(dbgc *ctx, const dbgeFastRuleDef *rule) { dbgerDmpRuleDef(ctx, rule); }

// The index of the next run marker from start (not at start itself); the
// list's end marker first is an internal error with tag.
template <class T>
uint32_t next_run(dbgc *ctx, const T *list, uint32_t start, T run, T end, const char *tag) {
  // A run cannot be empty, so an action without arguments is written as a single null entry
  // followed by the run marker.
  if (list[start] == run || list[start] == end) kgesin(ctx->gp, dbgc_fac(ctx), tag, 0);
  uint32_t i = start;
  while (list[i] != run) {
    // The search has no length to go by: every list must contain a run marker or the end marker at
    // or after start.
    if (list[i] == end) kgesin(ctx->gp, dbgc_fac(ctx), tag, 0);
    ++i;
  }
  return i;
}
}  // namespace

extern "C" {

uint32_t dbgerFindNxtIntArg(dbgc *ctx, const uint64_t *list, uint32_t start) {
  return next_run(ctx, list, start, kIntRun, kIntEnd, "dbgerFindNxtIntArg_hitDeadEnd");
}

uint32_t dbgerFindNxtStrArg(dbgc *ctx, const char *const *list, uint32_t start) {
  return next_run(ctx, list, start, kStrRun, kStrEnd, "dbgerFindNxtStrArg_hitDeadEnd");
}

int dbgerMatchFacility(const dbgex_errdesc *d, const uint64_t *run, uint32_t) {
  return d && uint32_t(run[0]) == d->facgid;
}

// The first integer is the facility and the rest are error numbers: F, 10, 20 matches error 10 or
// 20 of facility F, while F alone matches nothing.
int dbgerMatchError(const dbgex_errdesc *d, const uint64_t *run, uint32_t n) {
  if (!d || uint32_t(run[0]) != d->facgid) return 0;
  for (uint32_t i = 1; i < n; ++i)
    if (uint32_t(run[i]) == d->errnum) return 1;
  return 0;
}

// Positions count from 1, so pos 1 reads argv[0]; position 0 and positions beyond argc match
// nothing.
int dbgerMatchErrorArg(const dbgex_errdesc *d, uint64_t pos, const char *const *run, uint32_t n) {
  if (!d || pos == 0 || pos > d->argc) return 0;
  const char *arg = d->argv[pos - 1];
  uint32_t len = d->argl[pos - 1];
  for (uint32_t i = 0; i < n; ++i) {
    const char *c = run[i];
    // The lengths must agree before the texts are compared, so a rule's text cannot match as a
    // mere prefix. An empty text matches an empty argument.
    if (c && strlen(c) == len && (len == 0 || lstmclo(c, arg, len) == 0)) return 1;
  }
  return 0;
}

int dbgerMatchSigComp(dbgc *ctx, const uint64_t *run, uint32_t n) {
  uint32_t sig = dbgemdGetIncSignalComp(ctx);
  // A signalling component of 0 means none is known, and it must not match a 0 in the rule.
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

// One tag in the wanted state is enough. With one listed tag active and another inactive, both
// code 10 and code 11 are met.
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

// All conditions must hold, and the walk stops at the first that fails. A rule without conditions
// matches. With no descriptor, codes 2 to 5 fail.
int dbgerEvalConditions(dbgc *ctx, dbgeInvCtx *ic, const dbgeFastRuleDef *rule, int incflag) {
  const dbgex_errdesc *d = ic ? ic->desc : nullptr;
  int result = 1;
  each_condition(ctx, rule, [&](uint32_t code, const uint64_t *iv, uint32_t in, const char *const *sv, uint32_t sn) {
    int ok = 0;
    switch (code) {
      // Settles the rule by incflag alone and ends the walk, so conditions listed after this code
      // are not looked at; those before it have already held.
      case 1: result = incflag ? 1 : 0; return false;
      case 2: ok = dbgerMatchFacility(d, iv, in); break;
      case 3: ok = dbgerMatchError(d, iv, in); break;
      // The upper half must be 0, or a larger number could match after being narrowed to 32 bits.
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
    if (!ok) result = 0;
    return ok != 0;
  });
  return result;
}

void dbgerAddActions(dbgc *ctx, dbgeInvCtx *ic, const dbgeFastRuleDef *rule) {
  uint32_t ap = 0;
  for (const uint32_t *a = rule->actids; a && *a; ++a) {
    // Tested before each action, so when the list fills up midway, this rule's earlier actions
    // stay queued and the rest are dropped with a warning.
    if (ic->nact >= DBGE_MAX_ACTIONS) {
      dbgetWarn(ctx, "Too many GXK actions to run");
      return;
    }
    uint32_t end = dbgerFindNxtStrArg(ctx, rule->actargs, ap);
    uint32_t count = end - ap;
    // Turns the placeholder run into no arguments. For a, b, run, null, run, end, the first action
    // gets two arguments from index 0 and the second, starting at index 3, gets none.
    if (count == 1 && !rule->actargs[ap]) count = 0;
    dbgeAction &e = ic->actions[ic->nact];
    e.gid = *a;
    e.argc = count;
    // Points into the rule's own list instead of copying, so the rule must stay loaded for as long
    // as the queued action is used.
    e.argv = const_cast<const char **>(rule->actargs + ap);
    ic->ran[ic->nact] = 0;
    ic->nact++;
    ap = end + 1;
  }
}

// Appends to the actions already in the context. Matches are not merged: an action named by two
// matching rules is queued twice.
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

// The visitor answers true throughout, so the walk covers every condition, unlike evaluation,
// which stops at the first failure. rule_error does not return, so the first fault found ends the
// check.
void dbgerChkConditions(dbgc *ctx, const dbgeFastRuleDef *rule) {
  each_condition(ctx, rule, [&](uint32_t code, const uint64_t *iv, uint32_t in, const char *const *sv, uint32_t sn) {
    switch (code) {
      case 3:
        if (!dbgfcsIlcsGetDef(ctx, uint32_t(iv[0]))) rule_error(ctx, rule, "dbgerChkConditions:Invalid Facility Id");
        // A facility without any error number could never match in dbgerMatchError.
        if (in < 2) rule_error(ctx, rule, "dbgerChkConditions:Error Number Absent");
        break;
      case 5:
        // Only the first text is required; null entries after it are passed over by
        // dbgerMatchErrorArg.
        if (!sv[0]) rule_error(ctx, rule, "dbgerChkConditions:Error Arg Absent");
        break;
      // Components, tags and impacts are all given as gids, so one lookup serves them all, under
      // the same error name.
      case 6: case 8: case 10: case 11: case 12:
        for (uint32_t i = 0; i < in; ++i)
          if (!dbgfcsIlcsGetDef(ctx, uint32_t(iv[i]))) rule_error(ctx, rule, "dbgerChkConditions:Invalid Component Id");
        break;
      case 7: case 9:
        for (uint32_t i = 0; i < sn; ++i)
          if (!sv[i]) rule_error(ctx, rule, "dbgerChkConditions:Signaling Function Absent");
        break;
      default: break;
    }
    return true;
  });
}

void dbgerChkActArgs(dbgc *ctx, const dbgeFastRuleDef *rule) {
  uint32_t ap = 0;
  for (const uint32_t *a = rule->actids; a && *a; ++a) {
    auto *act = static_cast<const ActDef *>(dbgfcsIlcsGetDef(ctx, *a));
    // The id must both resolve and be of the action kind, since a gid of another kind would lead
    // to a row that is not an ActDef.
    if (!act || dbgfGidKind(*a) != DBGF_KIND_ACTION) rule_error(ctx, rule, "dbgerChkConditions:Invalid Action Id");
    uint32_t end = dbgerFindNxtStrArg(ctx, rule->actargs, ap);
    for (uint32_t k = ap; k < end; ++k) {
      const char *arg = rule->actargs[k];
      uint32_t idx = k - ap;
      // Null arguments, arguments beyond the parameter count in the low 16 bits of nparams, and
      // parameters without a definition are accepted unchecked.
      if (!arg || idx >= (act->nparams & 0xffff) || !act->params || !act->params[idx]) continue;
      if (!dbgdapValidateArg(ctx, act->params[idx], arg))
        rule_error(ctx, rule, "dbgerChkConditions:Invalid Argument for Action", 2, act->name, arg);
    }
    ap = end + 1;
  }
}

void dbgerChkLibRules(dbgc *ctx, uint32_t lib) {
  kgsmp *gp = ctx->gp;
  // Two protection levels: the inner one catches a rule's error and signals it again, and the
  // outer one catches that and turns it into a single error for the whole library.
  int err = kge_protect(gp, [&] {
    uint32_t cursor = 0;
    while (const void *d = dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_FASTRULE, lib, &cursor)) {
      // The iterator can move on to definitions of another library, which are not this
      // registration's concern.
      if (dbgfGidLib(cursor) != lib) break;
      auto *rule = static_cast<const dbgeFastRuleDef *>(d);
      int e = kge_protect(
          gp,
          [&] {
            dbgerChkConditions(ctx, rule);
            dbgerChkActArgs(ctx, rule);
          },
          [&](int) {});
      // Signals the caught error again, so the first bad rule ends the walk.
      if (e) kgerse(gp);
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

// ---- Running the chosen actions ----

namespace {

// State of one dbgerRunActions call, shared by its synchronous and asynchronous passes, so the
// failure limit and the abort carry over from the first to the second.
struct RunState {
  uint32_t gids[DBGE_MAX_ACTIONS];
  int answers[DBGE_MAX_ACTIONS];
  uint32_t cached;
  // Counts internal and fatal errors only; at three, no further action is started.
  uint32_t failures;
  bool abort;
  // Centiseconds spent in actions that succeeded; failed and flood-controlled ones add nothing.
  uint32_t total;
};

// Remembers the flood-control answer for each action, so one queued twice is asked about once and
// treated the same both times. Without a problem key nothing is held back.
int fc_answer(dbgc *ctx, RunState &rs, uint32_t gid, const dbgef_pkey *pk) {
  for (uint32_t i = 0; i < rs.cached; ++i)
    if (rs.gids[i] == gid) return rs.answers[i];
  int a = pk ? dbgefFloodControlAction(ctx, gid, pk) : 0;
  if (rs.cached < DBGE_MAX_ACTIONS) {
    rs.gids[rs.cached] = gid;
    rs.answers[rs.cached] = a;
    rs.cached++;
  }
  return a;
}

uint32_t csec_now() { return sltrgcs(nullptr); }

}  // namespace

extern "C" {

int dbgerPackArgDesc(dbgc *ctx, const ActDef *def, uint32_t argc, const char *const *argv, dbgdArgBlock *desc,
                     uint8_t *buf) {
  std::memset(desc, 0, sizeof *desc);
  uint32_t nparams = def->nparams & 0xffff;
  // The count follows the definition, not argc: parameters without an argument stay in the
  // descriptor with a null value and length 0.
  desc->count_dbgdArgBlock = nparams;
  // The descriptor holds 16 values; a definition with more cannot be run.
  if (nparams > DBGD_MAXARGS) return 0;
  uint32_t pos = 0;
  for (uint32_t i = 0; i < nparams && i < argc; ++i) {
    const dbgdParamDef *pd = def->params ? def->params[i] : nullptr;
    if (!pd) continue;
    uint32_t len = dbgdapGetArgLen(pd);
    // Rounds up to a multiple of 4, so that each value starts aligned: 5 becomes 8, and 8 stays.
    pos = (pos + 3) & ~3u;
    // Tests the largest size the parameter may take before anything is written: a 4-byte value
    // after position 5 starts at 8, so 12 must lie below the area's size. Afterwards pos grows
    // only by the bytes produced.
    if (pos + len >= DBGDA_VALUE_AREA) return 0;
    const char *text = argv ? argv[i] : nullptr;
    uint32_t n = 0;
    // A derived parameter is computed even when no text was given; other kinds need text.
    if ((pd->type & 0xffff) == DBGD_PRM_DERIVED) {
      if (pd->derive) n = pd->derive(ctx, text, buf + pos, len);
    } else if (text) {
      n = dbgdapConvArg(ctx, pd, text, buf + pos);
    }
    if (n > 0) {
      desc->val_dbgdArgBlock[i] = buf + pos;
      desc->len_dbgdArgBlock[i] = n;
      pos += n;
    }
  }
  return 1;
}

// The values live in this call's own buffer, so the descriptor is valid only until it returns. An
// answer of 0 covers both arguments that do not fit and an action that reports failure.
uint32_t dbgerRunAction(dbgc *ctx, uint32_t gid, const ActDef *def, uint32_t argc, const char *const *argv) {
  dbgdArgBlock desc;
  alignas(8) uint8_t buf[DBGDA_VALUE_AREA];
  if (!dbgerPackArgDesc(ctx, def, argc, argv, &desc, buf)) return 0;
  return dbgdaExecuteAction(ctx, def, gid, &desc, 0) ? 1 : 0;
}

// Answers 1 when an event disables the action, either for every error or only for the one named in
// the event's payload.
int dbgerCtrlAction(dbgc *ctx, uint32_t gid) {
  auto *body = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (!body) return 0;
  dbgdArgBlock *payload = nullptr;
  if (!dbgdChkEventInt(ctx, body, DBGER_EV_DISABLE, gid, &payload)) return 0;
  const char *fac = nullptr;
  uint32_t faclen = 0, err = 0;
  if (payload && payload->count_dbgdArgBlock >= 1 && payload->val_dbgdArgBlock[0]) {
    fac = static_cast<const char *>(payload->val_dbgdArgBlock[0]);
    // The stored length may count terminating zeros, while the comparison below uses strlen: ABC
    // stored with its terminator goes from 4 to 3.
    faclen = payload->len_dbgdArgBlock[0];
    while (faclen && !fac[faclen - 1]) --faclen;
  }
  if (payload && payload->count_dbgdArgBlock >= 2 && payload->val_dbgdArgBlock[1] &&
      payload->len_dbgdArgBlock[1] >= sizeof(uint32_t))
    std::memcpy(&err, payload->val_dbgdArgBlock[1], sizeof err);
  // A payload lacking either the facility or the error number does not narrow the event, so the
  // action is disabled for every error.
  if (!fac || !faclen || !err) return 1;
  const dbgex_errdesc *d = dbgemdGetIncErrorDesc(ctx);
  // An event limited to one error cannot be matched without a descriptor, so the action stays
  // enabled.
  if (!d || !d->fac) return 0;
  return strlen(d->fac) == faclen && lstmclo(d->fac, fac, faclen) == 0 && d->errnum == err;
}

void dbgerRunActions(dbgc *ctx, dbgeInvCtx *ic, const dbgef_pkey *pk) {
  if (!ctx || !ic) return;
  kgsmp *gp = ctx->gp;
  const kgsf *sf = gp->kgsfpt_;
  RunState rs;
  std::memset(&rs, 0, sizeof rs);
  uint32_t options = ctx->iparams ? ctx->iparams->options : 0;
  dbgc_trcprintf(ctx, "----- START GXK Actions Dump -----\n");
  // Both passes walk the same list and each skips the other's actions, so all synchronous actions
  // come before any asynchronous one, whatever order the rules queued them in.
  for (int pass = 0; pass < 2; ++pass) {
    const bool async = pass == 1;
    if (rs.failures >= 3 || rs.abort) break;
    dbgc_trcprintf(ctx, "Executing %s actions\n", async ? "ASYNC" : "SYNC");
    for (uint32_t i = 0; i < ic->nact && rs.failures < 3 && !rs.abort; ++i) {
      const dbgeAction &a = ic->actions[i];
      if (!a.gid) continue;
      const ActDef *def = nullptr;
      bool opened = false;
      // Remembers the error stack's level, so that a failed action's errors can be dropped without
      // touching those of the error being handled.
      int32_t mark = kgetop(gp);
      // Each action has its own protection, so an error in one does not keep the next from
      // running.
      int err = kge_protect(
          gp,
          [&] {
            def = static_cast<const ActDef *>(dbgfcsIlcsGetDef(ctx, a.gid));
            if (!def || dbgfGidKind(a.gid) != DBGF_KIND_ACTION) {
              def = nullptr;
              char msg[64];
              snprintf(msg, sizeof msg, "GXK action definition is missing: %d", int(a.gid));
              dbgetError(ctx, msg);
              return;
            }
            bool is_async = (def->flags & DBGD_ACT_ASYNC) != 0;
            if (is_async != async) return;
            if ((options & DBGER_OPT_OWNDUMPS) && !(def->flags & DBGER_ACT_OWNDUMPS)) return;
            const char *name = def->name ? def->name : "";
            if (dbgerCtrlAction(ctx, a.gid)) {
              dbgc_trcprintf(ctx, "GXK Action '%s' disabled thru event control\n", name);
              return;
            }
            const char *kind = async ? "Async" : "Sync";
            dbgc_trcprintf(ctx, "----- START GXK Action: '%s' (%s) -----\n", name, kind);
            // Tells the error handler whether a START line is waiting for its END line; an error
            // raised before this point gets no END line.
            opened = true;
            const char *status = "SUCCESS";
            uint32_t elapsed = 0;
            if (fc_answer(ctx, rs, a.gid, pk)) {
              dbgc_trcprintf(ctx, "GXK Action '%s' was flood controlled\n", name);
              status = "FLOOD CONTROLLED";
            } else {
              uint32_t t0 = csec_now();
              if (dbgerRunAction(ctx, a.gid, def, a.argc, a.argv)) {
                // Set only for an action that succeeded, so flood-controlled and failed ones keep
                // the 0 from dbgerAddActions.
                ic->ran[i] = 1;
                elapsed = csec_now() - t0;
                rs.total += elapsed;
              } else {
                status = "FAILURE";
              }
            }
            opened = false;
            dbgc_trcprintf(ctx, "----- END GXK Action: '%s' (%s, %d csec) -----\n", name, status, int(elapsed));
          },
          [&](int e) {
            if (def)
              dbgc_trcprintf(ctx, "GXK encounter an error while executing action '%s'\n", def->name ? def->name : "");
            else
              dbgc_trcprintf(ctx, "GXK encounter an error while executing an action\n");
            char text[1024];
            text[0] = 0;
            // The text is read while the action's errors are still on the stack; they are dropped
            // only after the protected call returns.
            kgebem(gp, 1, text, sizeof text);
            dbgc_trcprintf(ctx, "Errors:\n%s", text);
            if (kgeisermsg(gp, -1)) {
              dbgc_trcprintf(ctx, "Abort remaining actions due to an error message!\n");
              rs.abort = true;
            }
            // Other errors end their own action without counting, and so does an action that
            // merely answers failure.
            if (sf && (e == sf->internal_error || e == sf->fatal_error)) rs.failures++;
            if (opened)
              dbgc_trcprintf(ctx, "----- END GXK Action: '%s' (%s, %d csec) -----\n", def->name ? def->name : "",
                             "FAILURE", 0);
          });
      if (err) kge::drop_to(gp, mark);
    }
  }
  dbgc_trcprintf(ctx, "----- END GXK Actions Dump (total %d csec) -----\n", int(rs.total));
}

}  // extern "C"

extern "C" {

// Packs the enabled asynchronous actions into buf without running them and returns the bytes used.
// An empty action list gives 0 and leaves buf untouched.
uint32_t dbgerGetAsyncActActivation(dbgc *ctx, dbgeInvCtx *ic, void *buf, uint32_t size) {
  if (!ctx || !ic || !ic->nact) return 0;
  auto *b = static_cast<uint8_t *>(buf);
  uint32_t pos = 0;
  for (uint32_t i = 0; i < ic->nact; ++i) {
    const dbgeAction &a = ic->actions[i];
    auto *def = static_cast<const ActDef *>(dbgfcsIlcsGetDef(ctx, a.gid));
    // Stricter than dbgerRunActions, which logs a missing definition and moves on: here it is an
    // internal error.
    if (!def || dbgfGidKind(a.gid) != DBGF_KIND_ACTION)
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgerGetAsyncActActivation:actDef", 1, KGE_NUM(a.gid));
    if (!(def->flags & DBGD_ACT_ASYNC) || dbgerCtrlAction(ctx, a.gid)) continue;
    // Descriptor and values last for one turn of the loop, so they are packed into buf before the
    // next action is prepared.
    dbgdArgBlock desc;
    alignas(8) uint8_t vals[DBGDA_VALUE_AREA];
    if (!dbgerPackArgDesc(ctx, def, a.argc, a.argv, &desc, vals))
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgerGetAsyncActActivation:argDesc", 1, KGE_NUM(a.gid));
    pos += dbgea_add_pack_to_buffer(ctx, a.gid, desc.count_dbgdArgBlock, desc.val_dbgdArgBlock, desc.len_dbgdArgBlock,
                                    b + pos, size - pos, 0, 0);
  }
  // The closing entry is added even when no action qualified, so a list of purely synchronous
  // actions still produces a closed buffer.
  pos += dbgea_close_buffer(ctx, b + pos, size - pos);
  return pos;
}

}  // extern "C"
