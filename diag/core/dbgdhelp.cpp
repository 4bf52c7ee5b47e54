// Help on the event language (syntax, events, scopes, filters, actions and
// their parameters) from the registry's definitions, the help error of a
// statement that asks for an event's usage, and the trace dumps of the
// event state.
#include <cstring>
#include <string>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdi.h"
#include "diag/core/dbgdp.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "kernel/kgapi.h"


namespace {

// Byte widths that go in front of each value handed to the typed output: W4 for 32-bit integers,
// WP for pointers. The width must match the value that follows it.
constexpr int32_t W4 = 4, WP = 8;

// One string per printed line, without a newline, since dbgdSyntaxHelp adds it. The strings are
// printed as arguments of "%s", so a percent sign in them would not be taken as a conversion.
const char *const kSyntax[] = {
    "Event Help:",
    "***********",
    "",
    "  Formal Event Syntax",
    "  --------------------",
    "    <event_spec>   ::= '<event_id> [<event_scope>]",
    "                                   [<event_filter_list>]",
    "                                   [<event_parameters>]",
    "                                   [<action_list>]",
    "                                   [off]'",
    "",
    "    <event_id>     ::= <event_name | number>[<target_parameters>]",
    "",
    "    <event_scope>  ::= [<scope_name>: scope_parameters]",
    "",
    "    <event_filter> ::= {<filter_name>: filter_parameters}",
    "",
    "    <action>       ::= <action_name>(action_parameters)",
    "",
    "    <*_parameters> ::= <parameter_name> = <value>[, ]",
    "",
    "",
    "  Some Examples",
    "  -------------",
    "    * Set event 10235 level 1:",
    "      alter session set events '10235';",
    "",
    "    * Set events SQL_TRACE (a.k.a. 10046) level 1:",
    "      alter session set events 'sql_trace';",
    "",
    "    * Turn off event SQL_TRACE:",
    "      alter session set events 'sql_trace off';",
    "",
    "    * Set events SQL_TRACE with parameter <plan_stat> set to 'never'",
    "      and parameter <wait> set to 'true':",
    "      alter session set events 'sql_trace wait=true, plan_stat=never';",
    "",
    "    * Trace in-memory the SQL_MONITOR component (the target) and all its",
    "      sub-components at level high. Get high resolution time for each",
    "      trace:",
    "      alter session set events 'trace[sql_mon.*] memory=high,",
    "                                                 get_time=highres';",
    "",
    "    * On-disk trace PX servers p000 and p005 for components 'sql_mon'",
    "      and 'sql_optimizer' (including sub-components) at level highest:",
    "      alter system set events 'trace[sql_mon | sql_optimizer.*]",
    "                                    {process: pname = p000 | p005}';",
    "",
    "    * Same as above but only when SQL id '7ujay4u33g337' is executed:",
    "      alter system set events 'trace[sql_mon | sql_optimizer.*]",
    "                                    [sql: 7ujay4u33g337]",
    "                                    {process: pname = p000 | p005}';",
    "",
    "    * Execute an action immediatly by using 'immediate' for the event",
    "      name:",
    "      alter session set events 'immediate eventdump(system)'",
    "",
    "    * Create an incident labeled 'table_missing' when external error",
    "      942 is signaled by process id 14534:",
    "      alter session set events '942 {process: 14534}",
    "                                    incident(table_missing)';",
    "",
    "",
    "  Notes",
    "  -----",
    "    * Implicit parameter level is 1 by default",
    "      e.g. '10053' is same as '10053 level 1'",
    "",
    "    * Event target (see [<target_parameters>] construct) is only",
    "      supported by specific events like the TRACE[] event",
    "",
    "    * <event_scope> and/or <event_filter> are constructs",
    "      that can be used for any event",
    "",
    "    * Same event can be set simultaneously for a different scope or",
    "      target but not for different filters.",
    "",
    "    * '|' character can be used to select multiple targets, scope or",
    "      filters.",
    "",
    "      E.g. 'sql_trace [sql: sql_id=g3yc1js3g2689 | sql_id=7ujay4u33g337]'",
    "",
    "    * '=' sign is optional in <*_parameters>",
    "",
    "      E.g. 'sql_trace level 12';",
    "",
    "    * Like QV/SQL, no need to specify the parameter name for target,",
    "      scope, filters and action. Resolution is done by position in",
    "      that case:",
    "",
    "      E.g. 'sql_trace [sql: g3yc1js3g2689 | 7ujay4u33g337]'",
    "",
    "",
    "  Help sub-topics",
    "  ---------------",
    "",
    "    NAME    [<event_name>]      List all events or describe <event_name>",
    "    SCOPE   [<scope_name>]      List all scopes or describe <scope_name>",
    "    FILTER  [<filter_name>]     List all filters or describe <filter_name>",
    "    ACTION  [<action_name>]     List all actions or describe <action_name>",
};

// Libraries whose definitions help never lists.
bool unlisted(uint32_t lib) { return lib == 11 || lib == 13 || lib == 14 || lib == 15; }

// Definitions may lack a name or description; an empty string keeps strlen and "%s" away from a
// null pointer.
const char *str(const char *s) { return s ? s : ""; }

// The typed output of the context, with the generic context first.
struct Out {
  dbgc *ctx;
  dbgc_typed_fn fn;
  kgsmp *gp;
  int last = 0;
  // The context is dereferenced here, so each exported help function tests it for null before
  // building an Out.
  explicit Out(dbgc *c) : ctx(c), fn(dbgc_typed_out(c)), gp(c->gp) {}
  template <class... A>
  void operator()(const char *fmt, int32_t n, A... args) {
    // Without an output function the help is silently dropped and last stays 0. Values come as
    // pairs of width and value: s2 passes n = 2 followed by WP, a, WP, b.
    if (fn) last = fn(gp, fmt, n, args...);
  }
  // Fixed text also goes through "%s", so it can hold any character.
  void text(const char *t) { (*this)("%s", 1, WP, t); }
  void s1(const char *fmt, const char *a) { (*this)(fmt, 1, WP, str(a)); }
  void s2(const char *fmt, const char *a, const char *b) { (*this)(fmt, 2, WP, str(a), WP, str(b)); }
  void s3(const char *fmt, const char *a, const char *b, const char *c) {
    (*this)(fmt, 3, WP, str(a), WP, str(b), WP, str(c));
  }
};

// Prints the parameters one per line, separated by commas. The caller may already have written an
// opening such as "{name: " on the current line; then first is 0 and the first parameter follows
// directly, while the later ones are indented by the width of that opening to line up beneath it.
void paramHelp(Out &out, const dbgdParamDef *const *params, uint16_t count, uint32_t indent, int first) {
  for (uint32_t i = 0; i < count && params; ++i) {
    const dbgdParamDef *pd = params[i];
    uint32_t ind;
    if (i > 0) {
      out.text(",\n");
      ind = indent;
    } else {
      ind = first ? indent : 0;
    }
    // The star takes its width from the first pair and pads an empty string to it. After "trace
    // [", 7 characters wide, the first name follows one space at width 0, and the next lines get 7
    // + 1 spaces, so the names share a column.
    out("%*s %-15s", 2, W4, int32_t(ind), WP, "", WP, str(pd ? pd->name : nullptr));
    if (!pd) continue;
    // Only the low 16 bits select the type; higher bits are ignored here.
    uint32_t type = pd->type & 0xffff;
    switch (type) {
      case DBGD_PRM_STRING: out.text(" <string>"); break;
      case DBGD_PRM_UB4: out.text(" <ub4>"); break;
      case DBGD_PRM_UB8: out.text(" <ub8>"); break;
      case DBGD_PRM_POINTER: out.text(" <pointer>"); break;
      case DBGD_PRM_DERIVED: out.text(" <derived>"); break;
      case DBGD_PRM_ENUM: {
        out.s1(" < %s", pd->nvalues && pd->values ? pd->values[0] : "");
        for (uint32_t k = 1; k < pd->nvalues && pd->values; ++k) {
          // A new line starts at k = 7, 13, 19 and so on, so the first line holds seven values and
          // each further line up to six. The test k >= 2 is needed because k = 1 also gives a
          // remainder of 0. With nine values, the last two go on the second line.
          if (k >= 2 && (k - 1) % 6 == 0) {
            // A blank name of the same width moves the wrapped values past the name column.
            out(" |\n%*s %-15s", 2, W4, int32_t(indent), WP, "", WP, " ");
            out.s1("  %s", pd->values[k]);
          } else {
            out.s1(" | %s", pd->values[k]);
          }
        }
        out.text(" >");
        break;
      }
      default: out(" <type[%u]>", 1, W4, type); break;
    }
  }
}

// Describes one event when the name resolves to a definition, and otherwise lists definitions. The
// kind (0 plain events, 1 scopes, 2 filters) restricts only the list: a name that resolves is
// described by its own flags, so asking for a scope by a filter's name still shows the filter.
void eventHelp(Out &out, int kind, const char *name) {
  dbgc *ctx = out.ctx;
  uint32_t lib = 0, gid = 0;
  if (!dbgfcsParseName(ctx, DBGF_KIND_EVENT, name, &lib, &gid)) {
    out.s1("Error: \"%s\" not a known event/library name\n", name);
    out.text("Use <event_name>, <library_name> or <library_name>.<event_name>\n");
    return;
  }
  // A nonzero gid means the name stands for one definition; with gid 0 the library found by the
  // parser is handed to the iteration below.
  if (gid) {
    const EventDef *d = static_cast<const EventDef *>(dbgfcsIlcsGetDef(ctx, gid));
    if (!d) return;
    const char *nm = str(d->name);
    uint32_t len = uint32_t(strlen(nm));
    out.s2("\n%s: %s\n\n", nm, d->desc);
    out.text("Usage\n");
    out.text("-------\n");
    uint16_t nt = uint16_t(d->ntparams);
    // The flags choose the brackets of the usage line, and the first match wins: braces for a
    // filter, square brackets for a scope, and the name followed by brackets for an event with
    // targets.
    if (d->kflags & DBGD_EVT_FILTER) {
      out.s1("{%s: ", nm);
      // The indent is the width of the text just printed: "{process: " is 7 + 3 = 10 characters.
      // Changing that opening text means changing the offset too.
      paramHelp(out, d->tparams, nt, len + 3, 0);
      out.text(" }\n");
    } else if (d->kflags & DBGD_EVT_SCOPE) {
      out.s1("[%s: ", nm);
      paramHelp(out, d->tparams, nt, len + 3, 0);
      out.text(" ]\n");
    } else if (d->kflags & DBGD_EVT_TARGETED) {
      out.s1("%s [", nm);
      // Here the opening is the name, a space and a bracket, hence 2 instead of 3.
      paramHelp(out, d->tparams, nt, len + 2, 0);
      out.text(" ]");
    } else {
      out.s1("%s", nm);
    }
    if (uint16_t(d->nparams)) {
      out.text("\n");
      // The ordinary parameters start on a line of their own, so the first one is indented as
      // well.
      paramHelp(out, d->params, uint16_t(d->nparams), 2, 1);
      out.text("\n");
    }
    return;
  }
  // Indexed by kind, which must therefore be 0, 1 or 2. The spaces are part of the words: "Event",
  // "s " and "in library" join to "Events in library".
  static const char *const kWord[] = {"s ", " scopes ", " filters "};
  uint32_t cursor = 0, header = 0;
  // After each call the cursor holds the gid of the definition returned, which is where the
  // library number comes from. It must not be changed in the loop, because the next call continues
  // from it.
  while (const EventDef *d = static_cast<const EventDef *>(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_EVENT, lib, &cursor))) {
    uint32_t l = dbgfGidLib(cursor);
    // Both skips come before the heading, so a library with nothing to show for this kind gets no
    // heading.
    if (unlisted(l) || (d->kflags & DBGD_EVT_NOHELP)) continue;
    bool scope = d->kflags & DBGD_EVT_SCOPE, filter = d->kflags & DBGD_EVT_FILTER;
    if ((kind == 0 && (scope || filter)) || (kind == 1 && !scope) || (kind == 2 && !filter)) continue;
    // A heading is printed whenever the library differs from the previous one listed, so one
    // heading per library depends on the iteration returning a library's definitions together.
    if (l != header) {
      out.s2("\nEvent%sin library %s:\n", kWord[kind], dbgfcsLibName(ctx, l));
      out.text("------------------------------\n");
      header = l;
    }
    std::string nm = str(d->name);
    // The brackets mark events that take a target and count towards the 20-character column.
    if (d->kflags & DBGD_EVT_TARGETED) nm += "[]";
    out.s2("%-20s %s\n", nm.c_str(), d->desc);
  }
}

// Works like eventHelp, with a lookup, a description of one action or a list by library, but on
// action definitions and without kinds.
void actionHelp(Out &out, const char *name) {
  dbgc *ctx = out.ctx;
  uint32_t lib = 0, gid = 0;
  if (!dbgfcsParseName(ctx, DBGF_KIND_ACTION, name, &lib, &gid)) {
    out.s1("Error: \"%s\" not a known action/library name\n", name);
    out.text("Use <acttion_name>, <library_name> or <library_name>.<action_name>\n");
    return;
  }
  if (gid) {
    const ActDef *d = static_cast<const ActDef *>(dbgfcsIlcsGetDef(ctx, gid));
    if (!d) return;
    const char *nm = str(d->name);
    const char *mark = (d->flags & DBGD_ACT_ASYNC) ? "(async)" : "";
    // A description shorter than 3 characters is treated as none, and only the name and mark are
    // printed.
    if (strlen(str(d->desc)) < 3)
      out.s2("%s %s\n", nm, mark);
    else
      out.s3("%s %s\n\t- %s\n", nm, mark, d->desc);
    out.text("Usage\n");
    out.text("-------\n");
    out.s1("%s(", nm);
    // The offset of 1 covers the opening parenthesis, so further parameters line up under the
    // first.
    if (uint16_t(d->nparams)) paramHelp(out, d->params, uint16_t(d->nparams), uint32_t(strlen(nm)) + 1, 0);
    out.text(")\n");
    return;
  }
  uint32_t cursor = 0, header = 0;
  while (const ActDef *d = static_cast<const ActDef *>(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_ACTION, lib, &cursor))) {
    uint32_t l = dbgfGidLib(cursor);
    if (unlisted(l)) continue;
    if (l != header) {
      out.s1("\nActions in library %s:\n", dbgfcsLibName(ctx, l));
      out.text("---------------------------\n");
      header = l;
    }
    if (d->flags & DBGD_ACT_NOHELP) continue;
    const char *mark = (d->flags & DBGD_ACT_ASYNC) ? "(async)" : "";
    // The length picks the layout: under 2 characters the description is dropped, from 2 to 49 it
    // follows on the same line, and from 50 on it gets a line of its own.
    size_t dl = strlen(str(d->desc));
    if (dl < 2)
      out.s2("%-20s %s\n", d->name, mark);
    else if (dl < 50)
      out.s3("%-20s %s - %s\n", d->name, mark, d->desc);
    else
      out.s3("%-20s %s\n\t - %s\n", d->name, mark, d->desc);
  }
}

}  // namespace

extern "C" {

// Without a topic the syntax text is printed; an unknown topic prints nothing but the closing
// newline. The name is passed on only with a topic.
int dbgdHelp(dbgc *ctx, const char *topic, const char *name, uint32_t) {
  if (!ctx) return 0;
  Out out(ctx);
  if (!topic) {
    dbgdSyntaxHelp(ctx);
  } else if (lstclo(topic, "scope") == 0) {
    eventHelp(out, 1, name);
  } else if (lstclo(topic, "filter") == 0) {
    eventHelp(out, 2, name);
  } else if (lstclo(topic, "action") == 0) {
    actionHelp(out, name);
  } else if (lstclo(topic, "name") == 0) {
    eventHelp(out, 0, name);
  }
  out.text("\n");
  // This is the result of the closing newline's output call, or 0 when the context has no output
  // function; results of earlier calls are overwritten.
  return out.last;
}

void dbgdSyntaxHelp(dbgc *ctx) {
  if (!ctx) return;
  Out out(ctx);
  out.text("\n");
  for (const char *line : kSyntax) out.s1("%s\n", line);
}

// The kind is passed through unchecked and must be 0 for events, 1 for scopes or 2 for filters.
void dbgdEventHelp(dbgc *ctx, int kind, const char *name) {
  if (!ctx) return;
  Out out(ctx);
  eventHelp(out, kind, name);
}

void dbgdActionHelp(dbgc *ctx, const char *name) {
  if (!ctx) return;
  Out out(ctx);
  actionHelp(out, name);
}

// Pass a nonzero indentFirst when the list starts a fresh line, and 0 when it continues a line
// that already has its opening text.
void dbgdParamHelp(dbgc *ctx, const dbgdParamDef *const *params, uint16_t count, uint32_t indent, int indentFirst) {
  if (!ctx) return;
  Out out(ctx);
  paramHelp(out, params, count, indent, indentFirst);
}

// Delivers the usage as an error: the event's name and usage text become the arguments of
// DBGD_ERR_HELP, so the help reaches whoever receives the error of the statement.
void dbgdPrintHelpMsg(dbgc *ctx, dbgdPrsCtx *pc) {
  const EventDef *d = static_cast<const EventDef *>(dbgfcsIlcsGetDef(ctx, pc->help_dbgdPrsCtx));
  // The internal error must not return, because the definition is used right after it.
  if (!d) dbgc_ierr(ctx, "dbgdPrintHelpMsg:EventDef_missing", 0);
  kgesec2(ctx->gp, dbgc_fac(ctx), DBGD_ERR_HELP, KGE_STR(str(d->name)), KGE_STR(str(d->usage)));
}

// ---------------------------------------------------------------------------
// Dumps into the trace, written whatever the "trace" settings say.

void dbgdDmpEventGrp(dbgc *ctx, dbgdEventGrp *grp, const char *desc) {
  // The values end up as printf arguments, which is why pointers are cast to void pointers and
  // 64-bit values to unsigned long long below.
  auto w = [ctx](const char *fmt, auto... a) { dbgdTrc(ctx, 255, DBGD_TRC_FILE, fmt, a...); };
  if (!grp) {
    w("Event group is NULL\n");
    return;
  }
  w("--- Dump of Event Group  ---\n");
  w("Event Group desc : %s\nLocated at Address %p\n", str(desc), static_cast<void *>(grp));
  w("Event group id %u\n", grp->id_dbgdEventGrp);
  w("Event group version %llu\n", (unsigned long long)grp->version_dbgdEventGrp);
  w("Event group heap %p\n", static_cast<void *>(grp->heap_dbgdEventGrp));
  dbgdEventGrpBody *b = grp->body_dbgdEventGrp;
  if (!b) {
    w("Fast Check Descriptor is NULL\n");
    w("\n");
  } else {
    w("Dumping Fast Check Descriptor %p\n", static_cast<void *>(b));
    for (unsigned i = 0; i < 3; ++i) w("ub8 %u is %llu\n", i, (unsigned long long)b->mask_dbgdEventGrpBody[i]);
    w("Subheap address %p\n", static_cast<void *>(b->subheap_dbgdEventGrpBody));
    w("Event Count %u\n", b->count_dbgdEventGrpBody);
    w("Hash table size %u\n", b->nbkt_dbgdEventGrpBody);
    w("Binary dump of hash table\n");
    // The memory dumper writes through the generic context's trace function, so the dump is left
    // out without that context. It covers the bucket heads only; the settings chained to them are
    // not followed.
    if (ctx && ctx->gp)
      kghmemdmp(ctx->gp, ctx->gp->kgsfpt_->trace_printf, b->hash_dbgdEventGrpBody,
                b->nbkt_dbgdEventGrpBody * sizeof(dbgdLink));
    w("\n");
  }
  w("----- END Dump of Event Group ----\n");
}

void dbgdDmpEventsDiagInfo(dbgc *ctx) {
  if (!ctx) return;
  auto w = [ctx](const char *fmt, auto... a) { dbgdTrc(ctx, 255, DBGD_TRC_FILE, fmt, a...); };
  w("----- Events Diagnostic Information Dump -----\n");
  // The context word holds the address of a body pointer, so it takes two steps to reach the
  // active body, and the word itself may be null.
  dbgdEventGrpBody **fc = dbgdCtxFastChk(ctx);
  w("Active Fast Chk Desc in DiagCtx is %p\n", static_cast<void *>(fc ? *fc : nullptr));
  dbgdEventGrp *def = dbgdCtxDefGrp(ctx), *act = dbgdCtxActGrp(ctx);
  // When both words name the same group it is dumped once. If both are null, this branch is taken
  // too, and dbgdDmpEventGrp reports the null group.
  if (def == act) {
    w("Active Event group is Default Group\n");
    dbgdDmpEventGrp(ctx, def, "Default/Active Event Group");
  } else {
    w("Active Event group is not Default Group\n");
    dbgdDmpEventGrp(ctx, def, "Default Event Group");
    dbgdDmpEventGrp(ctx, act, "Active Event Group");
  }
  w("----- END Events Diagnostic Information Dump -----\n");
}

}  // extern "C"
