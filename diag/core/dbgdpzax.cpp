// Reduce routine of the event-setting grammar: the semantic action
// of each production, then the production's symbols off the parser stack
// and its left side on. The grammar names each production's action; the
// reduce routine dispatches through the generated list of those names, and
// a production without one traces its text.

#include <cstring>

#include "diag/core/dbgdp.h"
#include "diag/core/dbgdpztab.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr uint32_t kScopeKind = 0x4;
constexpr uint32_t kFilterKind = 0x100;

struct Red {
  pzctx *ctx;
  dbgdPrsCtx *pc;
  int prod;
  int n;         // right-side length
  pzstke *rhs;   // first right-side entry (rhs[k - 1] is $k)

  const char *arg(int k) const { return static_cast<const char *>(rhs[k - 1].val_pzstke); }
  void result(const void *v) { ctx->res_pzctx = const_cast<void *>(v); }
  const char *production() const { return dbgdpzpyddb[prod]; }
  // The compound name of the last compound_string1, "lib.name".
  const char *lib() const { return pc->cname_dbgdPrsCtx[0]; }
  const char *name() const { return pc->cname_dbgdPrsCtx[1]; }
  kgsmp *kctx() const { return dbgdpsmKgsmp(pc->ctx_dbgdPrsCtx); }
  const dbgdpStoreTab *st() const { return dbgdpGetStoreTab(); }

  bool tracing() const {
    return dbgdpsmTrcOn(pc->ctx_dbgdPrsCtx, pc->trclo_dbgdPrsCtx, pc->trchi_dbgdPrsCtx, 1);
  }
  template <class... A>
  void trace(const char *fmt, A... a) const {
    if (!tracing()) return;
    dbgdpsmTrc(pc->ctx_dbgdPrsCtx, pc->trclo_dbgdPrsCtx, pc->trchi_dbgdPrsCtx, 1, "dbgdpzax",
               "dbgdg.y", dbgdpzpline[prod], fmt, a...);
  }
  // A store routine failed: the statement cannot be complete.
  void failed(const char *how = "") {
    pc->err_dbgdPrsCtx = 1;
    trace("eventPrx->err_dbgdPrsCtx = TRUE%s\n", how);
  }
  void argsClear() {
    pc->args_dbgdPrsCtx.count_dbgdpArgTexts = 0;
    pc->args_dbgdPrsCtx.flags_dbgdpArgTexts = 0;
  }
  void nameValue() { pc->args_dbgdPrsCtx.flags_dbgdpArgTexts |= DBGDP_ARG_NAMEVAL; }
  void actClear() {
    pc->act_dbgdPrsCtx.flags_dbgdpActSpec &= ~uint32_t(DBGDP_ACT_SPECIAL);
    pc->act_dbgdPrsCtx.name_dbgdpActSpec = nullptr;
    pc->act_dbgdPrsCtx.lib_dbgdpActSpec = nullptr;
    pc->act_dbgdPrsCtx.args_dbgdpActSpec = nullptr;
    argsClear();
  }
  void putName(const char *name) {
    dbgdpArgTexts &a = pc->args_dbgdPrsCtx;
    if (a.count_dbgdpArgTexts < DBGDP_MAXARGS)
      a.name_dbgdpArgTexts[a.count_dbgdpArgTexts] = const_cast<char *>(name);
  }
  void putValue(const char *val) {
    dbgdpArgTexts &a = pc->args_dbgdPrsCtx;
    if (a.count_dbgdpArgTexts < DBGDP_MAXARGS)
      a.val_dbgdpArgTexts[a.count_dbgdpArgTexts++] = const_cast<char *>(val);
  }
  char *copy(const char *text, const char *comment) {
    size_t n = std::strlen(text);
    char *p = static_cast<char *>(dbgdpsmAlloc(pc->ctx_dbgdPrsCtx, pc->pheap_dbgdPrsCtx, n + 1, comment));
    if (!p) dbgdpsmSig(kctx(), DBGDP_ERR_NOMEM, 0);
    std::memcpy(p, text, n + 1);
    return p;
  }
  // An old-style qualifier: one name/value pair.
  void pair(const char *name, const char *val) {
    putName(name);
    putValue(val);
  }

  // Store calls through the installed table.
  bool storeEvent(int on) { return st() && st()->storeEvent(pc, on); }
  bool byNum(const char *num) { return st() && st()->storeEventIdByNum(pc, num); }
  bool byName(const char *lib, const char *name, const void **def, dbgdpNodeRoom *tmpl) {
    return st() && st()->storeEventIdByName(pc, lib, name, def, tmpl);
  }
  bool targets(const void *def, dbgdpLstHd *list) { return st() && st()->storeTargetIds(pc, def, list); }
  bool qualArgs(const void *def) { return st() && st()->storeQualArgs(pc, def); }
  bool filters(const void *def) { return st() && st()->buildFilters(pc, def); }
  bool payload() { return st() && st()->storePayload(pc); }
  bool action() { return st() && st()->storeAction(pc); }
  uint32_t kindFlags(const void *def) const { return st() && def ? st()->defKindFlags(def) : 0; }
  const char *defName(const void *def) const {
    const char *n = st() && def ? st()->defName(def) : nullptr;
    return n ? n : "";
  }

};

void eos(Red &r) { r.trace("got to EOS\n"); }
void statementEnd(Red &r) {
  r.trace("got to event_expr EOS\n");
  if (!r.pc->err_dbgdPrsCtx) r.pc->complete_dbgdPrsCtx = 1;
}
void nextEvent(Red &r) {
  r.trace("event_iter: event_expr ':' event_iter\n");
  dbgdpResetPrsCtxTempState(r.pc);
}
void eventOn(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  r.trace("%s\n", r.production());
  if (!p.err_dbgdPrsCtx) {
    if (p.staging_dbgdPrsCtx & DBGDP_STG_OFF) {
      if (!r.storeEvent(0)) r.failed("(1)");
    } else if (!r.storeEvent(1)) {
      r.failed("(2)");
    }
  }
  dbgdpResetPrsCtxTempState(r.pc);
}
void eventOff(Red &r) {
  r.trace("%s\n", r.production());
  if (!r.pc->err_dbgdPrsCtx && !r.storeEvent(0)) r.failed();
  dbgdpResetPrsCtxTempState(r.pc);
}
void plainEvent(Red &r) {
  r.trace("%s\n", r.production());
  if (r.pc->err_dbgdPrsCtx) return;
  r.argsClear();
  if (!r.payload()) r.failed();
  r.argsClear();
}
void eventWithPayload(Red &r) { r.trace("eventOn_expr: eventId_expr payload_expr\n"); }
void eventWithAction(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  r.trace("%s\n", r.production());
  if (p.staging_dbgdPrsCtx & DBGDP_STG_PAYLOAD) return;
  r.argsClear();
  if (p.staging_dbgdPrsCtx & DBGDP_STG_SPECIAL) {
    dbgdpForeverChk(r.pc);
    r.nameValue();
    if (!r.payload()) r.failed("(1)");
  } else if (!r.payload()) {
    r.failed("(2)");
  }
  r.argsClear();
}
void eventByNumber(Red &r) {
  r.trace("simple_eventId: _NUMBER '%s'\n", r.arg(1));
  if (!r.byNum(r.arg(1))) r.failed();
}
// event_name | compound_string1.
void namedEvent(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  bool plain = r.prod == DBGDPZ_named_event_1;
  if (plain)
    r.trace("named_event: event_name '%s'\n", r.arg(1));
  else
    r.trace("named_event: compound_string1 '%s.%s'\n", r.lib(), r.name());
  if (!r.byName(plain ? nullptr : r.lib(), plain ? r.arg(1) : r.name(), &p.evdef_dbgdPrsCtx,
                &p.evtmpl_dbgdPrsCtx))
    r.failed();
}
void eventName(Red &r) {
  r.trace("event_name: _STRING '%s'\n", r.arg(1));
  r.result(r.arg(1));
}
void eventHelp(Red &r) {
  r.trace("%s\n", r.production());
  // The request names the event by its gid (the template's first word).
  uint32_t gid;
  std::memcpy(&gid, r.pc->evtmpl_dbgdPrsCtx.bytes_dbgdpNodeRoom, sizeof gid);
  r.pc->help_dbgdPrsCtx = gid ? gid : 1;
}
void targetQualifiers(Red &r) {
  r.trace("%s\n", r.production());
  if (!r.targets(r.pc->evdef_dbgdPrsCtx, &r.pc->evtgt_dbgdPrsCtx)) r.failed();
  r.pc->nqual_dbgdPrsCtx = 0;
}
// A scope or filter definition must be of its kind before its qualifiers
// are stored.
void scope(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  r.trace("%s\n", r.production());
  if (!(r.kindFlags(p.scopedef_dbgdPrsCtx) & kScopeKind)) {
    r.failed("(2)");
    if (r.st() && p.scopedef_dbgdPrsCtx)
      dbgdpsmRec(r.kctx(), DBGDP_ERR_NOTSCOPE, 1, KGE_STR(r.defName(p.scopedef_dbgdPrsCtx)));
  } else if (!r.targets(p.scopedef_dbgdPrsCtx, &p.scopetgt_dbgdPrsCtx)) {
    r.failed("(1)");
  }
  p.staging_dbgdPrsCtx &= ~uint32_t(DBGDP_STG_SCOPE);
  p.nqual_dbgdPrsCtx = 0;
}
void filter(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  r.trace("%s\n", r.production());
  if (!(r.kindFlags(p.filtdef_dbgdPrsCtx) & kFilterKind)) {
    r.failed("(2)");
    if (r.st() && p.filtdef_dbgdPrsCtx)
      dbgdpsmRec(r.kctx(), DBGDP_ERR_NOTFILTER, 1, KGE_STR(r.defName(p.filtdef_dbgdPrsCtx)));
  } else if (!r.filters(p.filtdef_dbgdPrsCtx)) {
    r.failed("(1)");
  }
  p.staging_dbgdPrsCtx &= ~uint32_t(DBGDP_STG_FILTER);
  p.nqual_dbgdPrsCtx = 0;
}
// The definition a filter or scope names (event_name | compound_string1)
// into def and tmpl; staged with bit on success.
void stageDefinition(Red &r, const char *what, bool plain, const void **def, dbgdpNodeRoom *tmpl,
                     uint32_t bit) {
  if (plain)
    r.trace("%s: event_name '%s'\n", what, r.arg(1));
  else
    r.trace("%s: compound_string1 '%s.%s'\n", what, r.lib(), r.name());
  if (r.byName(plain ? nullptr : r.lib(), plain ? r.arg(1) : r.name(), def, tmpl))
    r.pc->staging_dbgdPrsCtx |= bit;
  else
    r.failed();
}
void filterName(Red &r) {
  stageDefinition(r, "filtername_expr", r.prod == DBGDPZ_filtername_expr_1, &r.pc->filtdef_dbgdPrsCtx,
                  &r.pc->filttmpl_dbgdPrsCtx, DBGDP_STG_FILTER);
}
void scopeName(Red &r) {
  stageDefinition(r, "scopename_expr", r.prod == DBGDPZ_scopename_expr_1, &r.pc->scopedef_dbgdPrsCtx,
                  &r.pc->scopetmpl_dbgdPrsCtx, DBGDP_STG_SCOPE);
}
void nothing(Red &) {}
void qualifiers(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  r.trace("%s\n", r.production());
  const void *def = (p.staging_dbgdPrsCtx & DBGDP_STG_SCOPE)    ? p.scopedef_dbgdPrsCtx
                    : (p.staging_dbgdPrsCtx & DBGDP_STG_FILTER) ? p.filtdef_dbgdPrsCtx
                                                               : p.evdef_dbgdPrsCtx;
  if (!r.qualArgs(def)) r.failed();
  r.argsClear();
}
void payload(Red &r) {
  r.trace("%s\n", r.production());
  if (!r.payload()) r.failed();
  r.argsClear();
}
void nameValueArgs(Red &r) {
  r.trace("%s\n", r.production());
  r.nameValue();
}
// A word names itself in the trace; a keyword shows its production.
void argName(Red &r) {
  if (r.prod == DBGDPZ_arg_name_1)
    r.trace("arg_name: _STRING '%s'\n", r.arg(1));
  else
    r.trace("%s\n", r.production());
  r.putName(r.arg(1));
}
void argValue(Red &r) {
  if (r.prod == DBGDPZ_arg_value_1)
    r.trace("arg_value: _STRING '%s'\n", r.arg(1));
  else
    r.trace("%s\n", r.production());
  r.putValue(r.arg(1));
}
// "a.b" or "a.b.c" from the compound name just read.
void argValueCompound(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  bool two = r.prod == DBGDPZ_arg_value_6;
  size_t n = std::strlen(p.cname_dbgdPrsCtx[0]) + std::strlen(p.cname_dbgdPrsCtx[1]) + 2;
  if (!two) n += std::strlen(p.cname_dbgdPrsCtx[2]) + 1;
  char *s = static_cast<char *>(dbgdpsmAlloc(p.ctx_dbgdPrsCtx, p.pheap_dbgdPrsCtx, n,
                                             two ? "DBGDG dot string " : "DBGDG dot.dot string "));
  if (!s) dbgdpsmSig(r.kctx(), DBGDP_ERR_NOMEM, 0);
  int w = two ? lstprintf(s, "%s.%s", p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1])
              : lstprintf(s, "%s.%s.%s", p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1], p.cname_dbgdPrsCtx[2]);
  s[w] = '\0';
  r.trace(two ? "arg_value: compound_string1 '%s'\n" : "arg_value: compound_string2 '%s'\n", s);
  r.putValue(s);
}
// a.b or a.b.c: the words at $1, $3 and $5.
void compoundName(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  r.trace("%s\n", r.production());
  int words = (r.n + 1) / 2;
  for (int k = 0; k < words; k++) p.cname_dbgdPrsCtx[k] = const_cast<char *>(r.arg(2 * k + 1));
  p.ncname_dbgdPrsCtx = words;
}
// name ( ) | name ( args ).
void actionCall(Red &r) {
  r.trace("%s\n", r.production());
  if (r.prod == DBGDPZ_action_def_1) r.nameValue();
  if (!r.action()) r.failed();
  r.actClear();
}
void actionId(Red &r) {
  dbgdpActSpec &a = r.pc->act_dbgdPrsCtx;
  if (r.prod == DBGDPZ_action_id_1) {
    r.trace("action_id: action_name '%s'\n", r.arg(1));
    a.name_dbgdpActSpec = const_cast<char *>(r.arg(1));
    return;
  }
  r.trace("action_id : compound_string1 '%s.%s'\n", r.lib(), r.name());
  a.lib_dbgdpActSpec = const_cast<char *>(r.lib());
  a.name_dbgdpActSpec = const_cast<char *>(r.name());
}
void actionNameWord(Red &r) {
  r.trace("%s\n", r.production());
  r.result(r.arg(1));
}
void markImmediate(Red &r) { r.pc->stmtflags_dbgdPrsCtx |= DBGDP_STMT_IMMEDIATE; }
void traceActions(Red &r) {
  r.trace("%s\n", r.production());
  r.pc->staging_dbgdPrsCtx |= DBGDP_STG_SPECIAL;
}
void specialActionDone(Red &r) {
  r.trace("%s\n", r.production());
  r.nameValue();
  if (!r.action()) r.failed();
  r.actClear();
}
void specialAction(Red &r) {
  r.trace("%s\n", r.production());
  r.pc->act_dbgdPrsCtx.name_dbgdpActSpec = const_cast<char *>(r.arg(1));
  r.pc->act_dbgdPrsCtx.flags_dbgdpActSpec |= DBGDP_ACT_SPECIAL;
}
// An old-style action with a name is stored as an action, else its
// qualifiers are the event's payload.
void oldAction(Red &r) {
  dbgdPrsCtx &p = *r.pc;
  r.trace("%s\n", r.production());
  if (r.arg(1)) {
    dbgdpForeverChk(r.pc);
    r.nameValue();
    if (!r.action()) {
      p.err_dbgdPrsCtx = 1;
      r.trace("dbgdpStoreAction:eventPrx->err_dbgdPrsCtx = TRUE\n");
    }
  } else {
    r.argsClear();
    dbgdpForeverChk(r.pc);
    r.nameValue();
    if (!r.payload()) {
      p.err_dbgdPrsCtx = 1;
      r.trace("dbgdpStorePayload:eventPrx->err_dbgdPrsCtx = TRUE\n");
    }
    p.staging_dbgdPrsCtx |= DBGDP_STG_PAYLOAD;
  }
  r.actClear();
}
void oldActionQualified(Red &r) {
  r.trace("%s\n", r.production());
  dbgdpForeverChk(r.pc);
  r.nameValue();
  if (r.arg(1)) {
    if (!r.action()) r.failed("(1)");
  } else {
    if (!r.payload()) r.failed("(2)");
    r.pc->staging_dbgdPrsCtx |= DBGDP_STG_PAYLOAD;
  }
  r.actClear();
}
void namedOldAction(Red &r) {
  dbgdpActSpec &a = r.pc->act_dbgdPrsCtx;
  r.trace("%s\n", r.production());
  r.nameValue();
  a.flags_dbgdpActSpec |= DBGDP_ACT_NAMED;
  a.name_dbgdpActSpec = const_cast<char *>(r.arg(2));
  r.result(r.arg(2));
  r.trace("\tname is %s\n", r.arg(2));
}
void unnamedOldAction(Red &r) {
  r.trace("%s\n", r.production());
  r.result(nullptr);
}
void qualifierPairs(Red &r) {
  r.trace("%s\n", r.production());
  r.nameValue();
}
// Old-style qualifiers, each one name/value pair.
void foreverQualifier(Red &r) {
  r.trace("%s\n", r.production());
  r.pair(r.copy("forever", "DBGDG forever"), r.copy("1", "DBGDG 1"));
}
// LIFE n is spelt out as lifetime; LIFETIME n is taken as written.
void lifeQualifier(Red &r) {
  r.trace("%s\n", r.production());
  r.pair(r.prod == DBGDPZ_act_qual_def_2 ? r.copy("lifetime", "DBGDG life") : r.arg(1), r.arg(2));
}
void afterQualifier(Red &r) {
  r.trace("%s\n", r.production());
  r.pair(r.copy("armcount", "DBGDG after n times"), r.arg(2));
}
void increaseQualifier(Red &r) {
  r.trace("%s\n", r.production());
  bool full = r.prod == DBGDPZ_act_qual_def_6;
  r.pair(r.copy("traceinc", "DBGDG increment"), r.copy("1", full ? "DBGDG 1" : "DBGDG increment"));
}
void decreaseQualifier(Red &r) {
  r.trace("%s\n", r.production());
  r.pair(r.copy("traceinc", "DBGDG decrement"), r.copy("2", "DBGDG decrement"));
}
void constantQualifier(Red &r) {
  r.trace("%s\n", r.production());
  r.pair(r.copy("traceinc", "DBGDG decrement"), r.copy("0", "DBGDG decrement"));
}
void offQualifier(Red &r) {
  r.trace("act_qual_def: OFF\n");
  r.pc->staging_dbgdPrsCtx |= DBGDP_STG_OFF;
}
void argQualifier(Red &r) {
  r.trace("act_qual_def: argNV_def (for level and address)\n");
  r.nameValue();
}

using Action = void (*)(Red &);
#define DBGDPZA_ACT(f) &f
constexpr Action kActions[] = {DBGDPZ_ACTIONS(DBGDPZA_ACT, nullptr)};
#undef DBGDPZA_ACT
static_assert(sizeof kActions / sizeof kActions[0] == DBGDPZP_NPRODS, "one action slot per production");

}  // namespace

extern "C" int dbgdpzax(pzctx *ctx, int prod) {
  int n = dbgdpzprhsc[prod];
  if (!pzbindReduceReady(ctx, n)) return 0;

  pzstke *stk = ctx->stk_pzctx;
  int top = ctx->top_pzctx;
  Red r{ctx, static_cast<dbgdPrsCtx *>(ctx->cli_pzctx), prod, n, stk + (top - n + 1)};
  if (kActions[prod])
    kActions[prod](r);
  else if (prod >= 2)
    r.trace("%s\n", r.production());
  else
    r.result(r.rhs[0].val_pzstke);   // accepting: the start symbol's value
  return pzbindReduceDone(ctx, n, dbgdpzplhsn[prod]);
}
