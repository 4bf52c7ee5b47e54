// Reduce routine of the event-setting grammar: the semantic action
// of each production (by its number in dbgdg.y), then the production's
// symbols off the parser stack and its left side on.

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
  pzstke *rhs;   // first right-side entry (rhs[k - 1] is $k)

  const char *arg(int k) const { return static_cast<const char *>(rhs[k - 1].val_pzstke); }
  void result(const void *v) { ctx->res_pzctx = const_cast<void *>(v); }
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

  void run();
};

void Red::run() {
  dbgdPrsCtx &p = *pc;
  switch (prod) {
    case DBGDPZ_R_command___EOS:
      trace("got to EOS\n");
      break;
    case DBGDPZ_R_command__statement__EOS:
      trace("got to event_expr EOS\n");
      if (!p.err_dbgdPrsCtx) p.complete_dbgdPrsCtx = 1;
      break;
    case DBGDPZ_R_event_iter__event_expr__COLON_event_iter:
      trace("event_iter: event_expr ':' event_iter\n");
      dbgdpResetPrsCtxTempState(pc);
      break;
    case DBGDPZ_R_event_expr__eventOn_expr:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (!p.err_dbgdPrsCtx) {
        if (p.staging_dbgdPrsCtx & DBGDP_STG_OFF) {
          if (!storeEvent(0)) failed("(1)");
        } else if (!storeEvent(1)) {
          failed("(2)");
        }
      }
      dbgdpResetPrsCtxTempState(pc);
      break;
    case DBGDPZ_R_event_expr__eventOff_expr:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (!p.err_dbgdPrsCtx && !storeEvent(0)) failed();
      dbgdpResetPrsCtxTempState(pc);
      break;
    case DBGDPZ_R_eventOn_expr__eventId_expr:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (!p.err_dbgdPrsCtx) {
        argsClear();
        if (!payload()) failed();
        argsClear();
      }
      break;
    case DBGDPZ_R_eventOn_expr__eventId_expr_payload_expr:
      trace("eventOn_expr: eventId_expr payload_expr\n");
      break;
    case DBGDPZ_R_eventOn_expr__eventId_expr_action_expr:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (p.staging_dbgdPrsCtx & DBGDP_STG_PAYLOAD) break;
      argsClear();
      if (p.staging_dbgdPrsCtx & DBGDP_STG_SPECIAL) {
        dbgdpForeverChk(pc);
        nameValue();
        if (!payload()) failed("(1)");
      } else if (!payload()) {
        failed("(2)");
      }
      argsClear();
      break;
    case DBGDPZ_R_simple_eventId___NUMBER:
      trace("simple_eventId: _NUMBER '%s'\n", arg(1));
      if (!byNum(arg(1))) failed();
      break;
    case DBGDPZ_R_named_event__event_name:
      trace("named_event: event_name '%s'\n", arg(1));
      if (!byName(nullptr, arg(1), &p.evdef_dbgdPrsCtx, &p.evtmpl_dbgdPrsCtx)) failed();
      break;
    case DBGDPZ_R_named_event__compound_string1:
      trace("named_event: compound_string1 '%s.%s'\n", p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1]);
      if (!byName(p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1], &p.evdef_dbgdPrsCtx,
                  &p.evtmpl_dbgdPrsCtx))
        failed();
      break;
    case DBGDPZ_R_event_name___STRING:
      trace("event_name: _STRING '%s'\n", arg(1));
      result(arg(1));
      break;
    case DBGDPZ_R_event_help__named_event__HELP: {
      trace("%s\n", dbgdpzpyddb[prod]);
      // The request names the event by its gid (the template's first word).
      uint32_t gid;
      std::memcpy(&gid, p.evtmpl_dbgdPrsCtx.bytes_dbgdpNodeRoom, sizeof gid);
      p.help_dbgdPrsCtx = gid ? gid : 1;
      break;
    }
    case DBGDPZ_R_target_qual_expr___LBRKT_qualifier_expr__RBRKT:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (!targets(p.evdef_dbgdPrsCtx, &p.evtgt_dbgdPrsCtx)) failed();
      p.nqual_dbgdPrsCtx = 0;
      break;
    case DBGDPZ_R_scope_expr___LBRKT_scopename_expr__COLON_qualifier_expr__RBRKT:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (!(kindFlags(p.scopedef_dbgdPrsCtx) & kScopeKind)) {
        failed("(2)");
        if (st() && p.scopedef_dbgdPrsCtx) {
          const char *n = defName(p.scopedef_dbgdPrsCtx);
          dbgdpsmRec(kctx(), DBGDP_ERR_NOTSCOPE, 1, KGE_STR(n));
        }
      } else if (!targets(p.scopedef_dbgdPrsCtx, &p.scopetgt_dbgdPrsCtx)) {
        failed("(1)");
      }
      p.staging_dbgdPrsCtx &= ~uint32_t(DBGDP_STG_SCOPE);
      p.nqual_dbgdPrsCtx = 0;
      break;
    case DBGDPZ_R_filter_expr___LBRACE_filtername_expr__COLON_qualifier_expr__RBRACE:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (!(kindFlags(p.filtdef_dbgdPrsCtx) & kFilterKind)) {
        failed("(2)");
        if (st() && p.filtdef_dbgdPrsCtx) {
          const char *n = defName(p.filtdef_dbgdPrsCtx);
          dbgdpsmRec(kctx(), DBGDP_ERR_NOTFILTER, 1, KGE_STR(n));
        }
      } else if (!filters(p.filtdef_dbgdPrsCtx)) {
        failed("(1)");
      }
      p.staging_dbgdPrsCtx &= ~uint32_t(DBGDP_STG_FILTER);
      p.nqual_dbgdPrsCtx = 0;
      break;
    case DBGDPZ_R_filtername_expr__event_name:
    case DBGDPZ_R_filtername_expr__compound_string1: {
      bool one = prod == DBGDPZ_R_filtername_expr__event_name;
      if (one)
        trace("filtername_expr: event_name '%s'\n", arg(1));
      else
        trace("filtername_expr: compound_string1 '%s.%s'\n", p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1]);
      if (byName(one ? nullptr : p.cname_dbgdPrsCtx[0], one ? arg(1) : p.cname_dbgdPrsCtx[1],
                 &p.filtdef_dbgdPrsCtx, &p.filttmpl_dbgdPrsCtx))
        p.staging_dbgdPrsCtx |= DBGDP_STG_FILTER;
      else
        failed();
      break;
    }
    case DBGDPZ_R_scopename_expr__event_name:
    case DBGDPZ_R_scopename_expr__compound_string1: {
      bool one = prod == DBGDPZ_R_scopename_expr__event_name;
      if (one)
        trace("scopename_expr: event_name '%s'\n", arg(1));
      else
        trace("scopename_expr: compound_string1 '%s.%s'\n", p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1]);
      if (byName(one ? nullptr : p.cname_dbgdPrsCtx[0], one ? arg(1) : p.cname_dbgdPrsCtx[1],
                 &p.scopedef_dbgdPrsCtx, &p.scopetmpl_dbgdPrsCtx))
        p.staging_dbgdPrsCtx |= DBGDP_STG_SCOPE;
      else
        failed();
      break;
    }
    case DBGDPZ_R_qualifier_expr__qualifier_iter:
    case DBGDPZ_R_qualifier_iter__qualifier_def:
    case DBGDPZ_R_qualifier_iter__qualifier_def__BAR_qualifier_iter:
      break;
    case DBGDPZ_R_qualifier_def__arg_iter: {
      trace("%s\n", dbgdpzpyddb[prod]);
      const void *def = (p.staging_dbgdPrsCtx & DBGDP_STG_SCOPE)    ? p.scopedef_dbgdPrsCtx
                        : (p.staging_dbgdPrsCtx & DBGDP_STG_FILTER) ? p.filtdef_dbgdPrsCtx
                                                                   : p.evdef_dbgdPrsCtx;
      if (!qualArgs(def)) failed();
      argsClear();
      break;
    }
    case DBGDPZ_R_payload_expr__argNameValue_iter:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (!payload()) failed();
      argsClear();
      break;
    case DBGDPZ_R_argNameValue_iter__argNV_def:
      trace("%s\n", dbgdpzpyddb[prod]);
      nameValue();
      break;
    case DBGDPZ_R_arg_name___STRING:
      trace("arg_name: _STRING '%s'\n", arg(1));
      putName(arg(1));
      break;
    case DBGDPZ_R_arg_name___NAME:
    case DBGDPZ_R_arg_name___FOREVER:
      trace("%s\n", dbgdpzpyddb[prod]);
      putName(arg(1));
      break;
    case DBGDPZ_R_arg_value___STRING:
      trace("arg_value: _STRING '%s'\n", arg(1));
      putValue(arg(1));
      break;
    case DBGDPZ_R_arg_value___DEBUGGER:
    case DBGDPZ_R_arg_value___CRASH:
    case DBGDPZ_R_arg_value___TVKDEBUG:
    case DBGDPZ_R_arg_value___NUMBER:
      trace("%s\n", dbgdpzpyddb[prod]);
      putValue(arg(1));
      break;
    case DBGDPZ_R_arg_value__compound_string1:
    case DBGDPZ_R_arg_value__compound_string2: {
      bool two = prod == DBGDPZ_R_arg_value__compound_string1;
      size_t n = std::strlen(p.cname_dbgdPrsCtx[0]) + std::strlen(p.cname_dbgdPrsCtx[1]) + 2;
      if (!two) n += std::strlen(p.cname_dbgdPrsCtx[2]) + 1;
      char *s = static_cast<char *>(dbgdpsmAlloc(p.ctx_dbgdPrsCtx, p.pheap_dbgdPrsCtx, n,
                                                 two ? "DBGDG dot string " : "DBGDG dot.dot string "));
      if (!s) dbgdpsmSig(kctx(), DBGDP_ERR_NOMEM, 0);
      int w = two ? lstprintf(s, "%s.%s", p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1])
                  : lstprintf(s, "%s.%s.%s", p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1],
                              p.cname_dbgdPrsCtx[2]);
      s[w] = '\0';
      trace(two ? "arg_value: compound_string1 '%s'\n" : "arg_value: compound_string2 '%s'\n", s);
      putValue(s);
      break;
    }
    case DBGDPZ_R_compound_string1___STRING__PERIOD__STRING:
      trace("%s\n", dbgdpzpyddb[prod]);
      p.cname_dbgdPrsCtx[0] = const_cast<char *>(arg(1));
      p.cname_dbgdPrsCtx[1] = const_cast<char *>(arg(3));
      p.ncname_dbgdPrsCtx = 2;
      break;
    case DBGDPZ_R_compound_string2___STRING__PERIOD__STRING__PERIOD__STRING:
      trace("%s\n", dbgdpzpyddb[prod]);
      p.cname_dbgdPrsCtx[0] = const_cast<char *>(arg(1));
      p.cname_dbgdPrsCtx[1] = const_cast<char *>(arg(3));
      p.cname_dbgdPrsCtx[2] = const_cast<char *>(arg(5));
      p.ncname_dbgdPrsCtx = 3;
      break;
    case DBGDPZ_R_action_def__action_id__LPAREN__RPAREN:
      trace("%s\n", dbgdpzpyddb[prod]);
      nameValue();
      if (!action()) failed();
      actClear();
      break;
    case DBGDPZ_R_action_def__action_id__LPAREN_arg_iter__RPAREN:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (!action()) failed();
      actClear();
      break;
    case DBGDPZ_R_action_id__action_name:
      trace("action_id: action_name '%s'\n", arg(1));
      p.act_dbgdPrsCtx.name_dbgdpActSpec = const_cast<char *>(arg(1));
      break;
    case DBGDPZ_R_action_id__compound_string1:
      trace("action_id : compound_string1 '%s.%s'\n", p.cname_dbgdPrsCtx[0], p.cname_dbgdPrsCtx[1]);
      p.act_dbgdPrsCtx.lib_dbgdpActSpec = p.cname_dbgdPrsCtx[0];
      p.act_dbgdPrsCtx.name_dbgdpActSpec = p.cname_dbgdPrsCtx[1];
      break;
    case DBGDPZ_R_action_name___STRING:
      trace("%s\n", dbgdpzpyddb[prod]);
      result(arg(1));
      break;
    case DBGDPZ_R_mid75__empty:
      p.stmtflags_dbgdPrsCtx |= DBGDP_STMT_IMMEDIATE;
      break;
    case DBGDPZ_R_old_action_expr___TRACE_old_action_iter:
      trace("%s\n", dbgdpzpyddb[prod]);
      p.staging_dbgdPrsCtx |= DBGDP_STG_SPECIAL;
      break;
    case DBGDPZ_R_old_action_expr__special_action:
    case DBGDPZ_R_old_action_expr__special_action_act_qual_def:
      trace("%s\n", dbgdpzpyddb[prod]);
      nameValue();
      if (!action()) failed();
      actClear();
      break;
    case DBGDPZ_R_special_action___DEBUG:
    case DBGDPZ_R_special_action___DEBUGGER:
    case DBGDPZ_R_special_action___CRASH:
    case DBGDPZ_R_special_action___TVKDEBUG:
      trace("%s\n", dbgdpzpyddb[prod]);
      p.act_dbgdPrsCtx.name_dbgdpActSpec = const_cast<char *>(arg(1));
      p.act_dbgdPrsCtx.flags_dbgdpActSpec |= DBGDP_ACT_SPECIAL;
      break;
    case DBGDPZ_R_old_action_def__old_action_id:
      trace("%s\n", dbgdpzpyddb[prod]);
      if (arg(1)) {
        dbgdpForeverChk(pc);
        nameValue();
        if (!action()) {
          p.err_dbgdPrsCtx = 1;
          trace("dbgdpStoreAction:eventPrx->err_dbgdPrsCtx = TRUE\n");
        }
      } else {
        argsClear();
        dbgdpForeverChk(pc);
        nameValue();
        if (!payload()) {
          p.err_dbgdPrsCtx = 1;
          trace("dbgdpStorePayload:eventPrx->err_dbgdPrsCtx = TRUE\n");
        }
        p.staging_dbgdPrsCtx |= DBGDP_STG_PAYLOAD;
      }
      actClear();
      break;
    case DBGDPZ_R_old_action_def__old_action_id_act_qual_iter:
      trace("%s\n", dbgdpzpyddb[prod]);
      dbgdpForeverChk(pc);
      nameValue();
      if (arg(1)) {
        if (!action()) failed("(1)");
      } else {
        if (!payload()) failed("(2)");
        p.staging_dbgdPrsCtx |= DBGDP_STG_PAYLOAD;
      }
      actClear();
      break;
    case DBGDPZ_R_old_action_id___NAME_action_name:
      trace("%s\n", dbgdpzpyddb[prod]);
      nameValue();
      p.act_dbgdPrsCtx.flags_dbgdpActSpec |= DBGDP_ACT_NAMED;
      p.act_dbgdPrsCtx.name_dbgdpActSpec = const_cast<char *>(arg(2));
      result(arg(2));
      trace("\tname is %s\n", arg(2));
      break;
    case DBGDPZ_R_old_action_id___NAME__CONTEXT:
    case DBGDPZ_R_old_action_id___NAME__ALL:
      trace("%s\n", dbgdpzpyddb[prod]);
      result(nullptr);
      break;
    case DBGDPZ_R_act_qual_iter__act_qual_def:
      trace("%s\n", dbgdpzpyddb[prod]);
      nameValue();
      break;
    case DBGDPZ_R_act_qual_def___FOREVER:
      trace("%s\n", dbgdpzpyddb[prod]);
      pair(copy("forever", "DBGDG forever"), copy("1", "DBGDG 1"));
      break;
    case DBGDPZ_R_act_qual_def___LIFE__NUMBER:
      trace("%s\n", dbgdpzpyddb[prod]);
      pair(copy("lifetime", "DBGDG life"), arg(2));
      break;
    case DBGDPZ_R_act_qual_def___LIFETIME__NUMBER:
      trace("%s\n", dbgdpzpyddb[prod]);
      pair(arg(1), arg(2));
      break;
    case DBGDPZ_R_act_qual_def___AFTER__NUMBER__TIMES:
    case DBGDPZ_R_act_qual_def___AFTER__NUMBER__OCCURENCES:
      trace("%s\n", dbgdpzpyddb[prod]);
      pair(copy("armcount", "DBGDG after n times"), arg(2));
      break;
    case DBGDPZ_R_act_qual_def___TYPE__INCREMENT:
      trace("%s\n", dbgdpzpyddb[prod]);
      pair(copy("traceinc", "DBGDG increment"), copy("1", "DBGDG 1"));
      break;
    case DBGDPZ_R_act_qual_def___TYPE__INCR:
      trace("%s\n", dbgdpzpyddb[prod]);
      pair(copy("traceinc", "DBGDG increment"), copy("1", "DBGDG increment"));
      break;
    case DBGDPZ_R_act_qual_def___TYPE__DECREMENT:
    case DBGDPZ_R_act_qual_def___TYPE__DECR:
      trace("%s\n", dbgdpzpyddb[prod]);
      pair(copy("traceinc", "DBGDG decrement"), copy("2", "DBGDG decrement"));
      break;
    case DBGDPZ_R_act_qual_def___TYPE__CONSTANT:
    case DBGDPZ_R_act_qual_def___TYPE__CONST:
      trace("%s\n", dbgdpzpyddb[prod]);
      pair(copy("traceinc", "DBGDG decrement"), copy("0", "DBGDG decrement"));
      break;
    case DBGDPZ_R_act_qual_def___OFF:
      trace("act_qual_def: OFF\n");
      p.staging_dbgdPrsCtx |= DBGDP_STG_OFF;
      break;
    case DBGDPZ_R_act_qual_def__argNV_def:
      trace("act_qual_def: argNV_def (for level and address)\n");
      nameValue();
      break;
    default:
      if (prod >= 2 && prod <= 106) {
        trace("%s\n", dbgdpzpyddb[prod]);
      } else {
        result(rhs[0].val_pzstke);
      }
      break;
  }
}

}  // namespace

extern "C" int dbgdpzax(pzctx *ctx, int prod) {
  int n = dbgdpzprhsc[prod];
  if (!pzbindReduceReady(ctx, n)) return 0;

  pzstke *stk = ctx->stk_pzctx;
  int top = ctx->top_pzctx;
  Red r{ctx, static_cast<dbgdPrsCtx *>(ctx->cli_pzctx), prod, stk + (top - n + 1)};
  r.run();
  return pzbindReduceDone(ctx, n, dbgdpzplhsn[prod]);
}
