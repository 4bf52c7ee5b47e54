// Event help texts and the dumps of the event state.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dbgd_env_test.h"
#include "diag/core/dbgc.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdp.h"

using namespace dbgdt;

namespace {

// The syntax help as the event language documents it.
const char kSyntax[] = R"TXT(Event Help:
***********

  Formal Event Syntax
  --------------------
    <event_spec>   ::= '<event_id> [<event_scope>]
                                   [<event_filter_list>]
                                   [<event_parameters>]
                                   [<action_list>]
                                   [off]'

    <event_id>     ::= <event_name | number>[<target_parameters>]

    <event_scope>  ::= [<scope_name>: scope_parameters]

    <event_filter> ::= {<filter_name>: filter_parameters}

    <action>       ::= <action_name>(action_parameters)

    <*_parameters> ::= <parameter_name> = <value>[, ]


  Some Examples
  -------------
    * Set event 10235 level 1:
      alter session set events '10235';

    * Set events SQL_TRACE (a.k.a. 10046) level 1:
      alter session set events 'sql_trace';

    * Turn off event SQL_TRACE:
      alter session set events 'sql_trace off';

    * Set events SQL_TRACE with parameter <plan_stat> set to 'never'
      and parameter <wait> set to 'true':
      alter session set events 'sql_trace wait=true, plan_stat=never';

    * Trace in-memory the SQL_MONITOR component (the target) and all its
      sub-components at level high. Get high resolution time for each
      trace:
      alter session set events 'trace[sql_mon.*] memory=high,
                                                 get_time=highres';

    * On-disk trace PX servers p000 and p005 for components 'sql_mon'
      and 'sql_optimizer' (including sub-components) at level highest:
      alter system set events 'trace[sql_mon | sql_optimizer.*]
                                    {process: pname = p000 | p005}';

    * Same as above but only when SQL id '7ujay4u33g337' is executed:
      alter system set events 'trace[sql_mon | sql_optimizer.*]
                                    [sql: 7ujay4u33g337]
                                    {process: pname = p000 | p005}';

    * Execute an action immediatly by using 'immediate' for the event
      name:
      alter session set events 'immediate eventdump(system)'

    * Create an incident labeled 'table_missing' when external error
      942 is signaled by process id 14534:
      alter session set events '942 {process: 14534}
                                    incident(table_missing)';


  Notes
  -----
    * Implicit parameter level is 1 by default
      e.g. '10053' is same as '10053 level 1'

    * Event target (see [<target_parameters>] construct) is only
      supported by specific events like the TRACE[] event

    * <event_scope> and/or <event_filter> are constructs
      that can be used for any event

    * Same event can be set simultaneously for a different scope or
      target but not for different filters.

    * '|' character can be used to select multiple targets, scope or
      filters.

      E.g. 'sql_trace [sql: sql_id=g3yc1js3g2689 | sql_id=7ujay4u33g337]'

    * '=' sign is optional in <*_parameters>

      E.g. 'sql_trace level 12';

    * Like QV/SQL, no need to specify the parameter name for target,
      scope, filters and action. Resolution is done by position in
      that case:

      E.g. 'sql_trace [sql: g3yc1js3g2689 | 7ujay4u33g337]'


  Help sub-topics
  ---------------

    NAME    [<event_name>]      List all events or describe <event_name>
    SCOPE   [<scope_name>]      List all scopes or describe <scope_name>
    FILTER  [<filter_name>]     List all filters or describe <filter_name>
    ACTION  [<action_name>]     List all actions or describe <action_name>
)TXT";

// A list row: the name in 20 columns, a blank, the rest.
std::string row(const std::string &name, const std::string &rest) {
  // The size test guards an unsigned subtraction. "trace[]" has 7 characters and gets 13 blanks of
  // padding plus the separator. "enable_xml_inc_staging" has 22, and 20 - 22 would wrap to a huge
  // count, so it gets the separator alone.
  return name + std::string(name.size() < 20 ? 20 - name.size() : 0, ' ') + " " + rest + "\n";
}
std::string sp(size_t n) { return std::string(n, ' '); }

std::string help(Env &env, const char *topic, const char *name) {
  // Emptied first, so the returned copy holds the output of this call alone.
  seen().trace.clear();
  dbgdHelp(env.ctx, topic, name, 0);
  return seen().trace;
}

TEST(DbgdHelp, SyntaxHelpIsTheDocumentedText) {
  Env env;
  // A null topic selects the syntax text. One newline comes before it and one after; as kSyntax
  // already ends with a newline, the output closes with an empty line.
  EXPECT_EQ(help(env, nullptr, nullptr), std::string("\n") + kSyntax + "\n");
}

TEST(DbgdHelp, UnknownTopicPrintsANewline) {
  Env env;
  // An unknown topic is not an error. It prints the same single newline as a known topic with
  // nothing to list, so the output does not tell the two apart.
  EXPECT_EQ(help(env, "nonsense", nullptr), "\n");
  // No library of the process defines a listed scope.
  EXPECT_EQ(help(env, "SCOPE", nullptr), "\n");
  // Reached through the framework's help entry, which adds its own newline.
  seen().trace.clear();
  dbgc_help(env.ctx, "EVENT", "scope", nullptr, 0);
  EXPECT_EQ(seen().trace, "\n\n");
}

TEST(DbgdHelp, EventListsLeaveOutHiddenEventsAndMarkTargets) {
  Env env;
  // The whole text is compared, so an extra row fails the test: hidden events such as simerr and
  // the events of the test library must stay out. Square brackets after a name mark an event that
  // takes a target.
  EXPECT_EQ(help(env, "name", nullptr),
            "\nEvents in library KORVI:\n------------------------------\n" +
                row("trace[]", "Main event to control ZRV tracing") +
                row("disable_gxk_action[]", "Event used by GXK to disable actions") +
                row("hms_trace[]", "Event to dump hms performance trace records") +
                row("hms_rowsrc_trace[]", "Event to dump hms row source tracing") +
                row("sweep_verification", "Event to enable sweep file verification") +
                row("enable_xml_inc_staging", "Event to enable xml incident staging format") +
                "\nEvents in library BREVIN:\n------------------------------\n" +
                row("kg_event[]", "Support old error number events (use err# for short)") + "\n");
  // "Filter" here and "filter" below select the same topic, so case does not matter; "brevin"
  // finds the library BREVIN likewise.
  EXPECT_EQ(help(env, "Filter", nullptr),
            "\nEvent filters in library KORVI:\n------------------------------\n" +
                row("occurence", "filter to implement counting for event checks") +
                row("callstack", "filter to only fire an event when a function is on the stack") +
                row("tag", "filter to only fire an event when a tag is set") +
                "\nEvent filters in library BREVIN:\n------------------------------\n" +
                row("errarg", "filter to set error events only for a specific error argument") + "\n");
  // One library by its name.
  EXPECT_EQ(help(env, "filter", "brevin"),
            "\nEvent filters in library BREVIN:\n------------------------------\n" +
                row("errarg", "filter to set error events only for a specific error argument") + "\n");
}

TEST(DbgdHelp, OneFilterShowsItsArgumentsInBraces) {
  Env env;
  // Braces enclose a filter's arguments, while targets stand in square brackets and action
  // parameters in parentheses. The second argument is indented by 13, the length of "{occurence:"
  // plus two blanks, and argument names are padded to 16 columns so that the types line up.
  EXPECT_EQ(help(env, "name", "occurence"),
            "\noccurence: filter to implement counting for event checks\n\nUsage\n-------\n"
            "{occurence:  start_after     <ub4>,\n" +
                sp(13) + "end_after       <ub4> }\n" + "\n");
}

TEST(DbgdHelp, EnumerationsBreakTheirLinesEverySixValues) {
  Env env;
  // simerr is hidden from the lists but described by name; its target is an
  // enumeration of 14 values.
  std::string cont = " |\n" + sp(26);
  // A break follows the values at positions 6 and 12, counted from 0, so the 14 values come out as
  // 7, 6 and 1. err_type has 6 values and stays on one line. The 26 blanks of a continued line
  // match the 9 characters of "simerr [ ", the 16 of the name column and the "<".
  EXPECT_EQ(help(env, "name", "KORVI.simerr"),
            "\nsimerr: Event used by GXK to simulate crashes\n\nUsage\n-------\n"
            "simerr [ location        < none | sql_comp | gxk_action | zrv_write | sql_exec | "
            "hvd_create_inc | zrv_open" +
                cont + "zrv_close | upgrade_1 | upgrade_2 | upgrade_3 | sqladv_init | sqladv_tunesql" + cont +
                "makesql_binds > ]\n"
                "   err_type        < segv | named_internal | internal | memory | regular | fatal >,\n"
                "   location_code   <ub4>\n"
                "\n");
}

TEST(DbgdHelp, NamesThatDoNotResolve) {
  Env env;
  // An unresolved name is reported in the trace and the call returns normally, so no kge_protect
  // is needed. A bare name may be an event or a library, hence the wording.
  EXPECT_EQ(help(env, "name", "nosuch"),
            "Error: \"nosuch\" not a known event/library name\n"
            "Use <event_name>, <library_name> or <library_name>.<event_name>\n\n");
  EXPECT_EQ(help(env, "action", "nosuch"),
            "Error: \"nosuch\" not a known action/library name\n"
            "Use <acttion_name>, <library_name> or <library_name>.<action_name>\n\n");
}

TEST(DbgdHelp, OneActionWithItsParameters) {
  Env env;
  // act1 has no description, so its name line ends in a blank. Later parameters are indented by
  // six, the width of "act1( ", and the closing parenthesis follows the last type directly.
  EXPECT_EQ(help(env, "action", "act1"),
            "act1 \nUsage\n-------\n"
            "act1( p1              <string>,\n"
            "      p2              <ub4>,\n"
            "      p3              < abcd | defg >,\n"
            "      p4              <ub8>)\n"
            "\n");
  EXPECT_EQ(help(env, "action", "QUARN1.tasync"),
            "tasync (async)\nUsage\n-------\ntasync( text            <string>)\n\n");
  // A description goes on its own line behind a tab, and an action without parameters still prints
  // an empty pair of parentheses.
  EXPECT_EQ(help(env, "action", "BREVIN.dumpKGERing"),
            "dumpKGERing \n\t- Dump contents of KGE ring buffer\nUsage\n-------\ndumpKGERing()\n\n");
}

TEST(DbgdHelp, ActionListsByDescriptionLength) {
  Env env;
  // The limit lies between 49 and 50 characters: 49 stay on the row behind " - ", 50 move to the
  // next line behind a tab. The tdesc50 row still pads its name, so its first line ends in 14
  // blanks, 13 of padding and the separator.
  EXPECT_EQ(help(env, "action", "ZELMA"),
            "\nActions in library ZELMA:\n---------------------------\n" +
                row("tdesc49", " - a description of exactly forty-nine characters ok") +
                row("tdesc50", "\n\t - a description of exactly fifty characters, see: ok") +
                row("tasync2", "(async)") + "\n");
  // An action with neither description nor async mark still gets a full row, so the 16 characters
  // of kwb_dump_buckets are followed by 5 blanks.
  EXPECT_EQ(help(env, "action", "BREVIN"),
            "\nActions in library BREVIN:\n---------------------------\n" + row("kwb_dump_buckets", "") +
                row("dumpKGERing", " - Dump contents of KGE ring buffer") + "\n");
}

std::string ptr(const void *p) {
  char buf[32];
  // The output of %p differs between C libraries, above all for null, so expected addresses are
  // formatted at run time. 32 bytes hold "0x", the 16 digits of a 64-bit address and the
  // terminator.
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

TEST(DbgdDump, DefaultGroupActiveWithoutSettings) {
  Env env;
  seen().trace.clear();
  // One group is both default and active here, so it is dumped once, under a label that names both
  // roles.
  dbgdDmpEventsDiagInfo(env.ctx);
  dbgdEventGrp *g = env.grp();
  // Without a body the dump says that the descriptor is NULL and leaves out masks and table. Id 1
  // and version 1 are the values of a fresh context.
  EXPECT_EQ(seen().trace,
            "----- Events Diagnostic Information Dump -----\n"
            "Active Fast Chk Desc in DiagCtx is " + ptr(nullptr) + "\n"
            "Active Event group is Default Group\n"
            "--- Dump of Event Group  ---\n"
            "Event Group desc : Default/Active Event Group\nLocated at Address " + ptr(g) + "\n"
            "Event group id 1\n"
            "Event group version 1\n"
            "Event group heap " + ptr(g->heap_dbgdEventGrp) + "\n"
            "Fast Check Descriptor is NULL\n"
            "\n"
            "----- END Dump of Event Group ----\n"
            "----- END Events Diagnostic Information Dump -----\n");
}

TEST(DbgdDump, GroupWithSettingsAndAnotherActiveGroup) {
  Env env;
  Spec s(kEvent, 3);
  apply(env, {&s});
  // Taken before the other group becomes active, because env.grp() returns the active group and
  // would then give that one.
  dbgdEventGrp *def = env.grp();
  dbgdEventGrpBody *b = def->body_dbgdEventGrp;
  dbgdEventGrp *other = nullptr;
  dbgdInitEventGrp(env.ctx, &other, env.gp, env.ctx->heap, 2, 0);
  dbgdSetActiveEventGrp(env.ctx, other, nullptr);
  seen().trace.clear();
  dbgdDmpEventsDiagInfo(env.ctx);
  // This is a reference, not a copy, so the checks on it must come before the trace is cleared for
  // the next dump.
  const std::string &t = seen().trace;
  // Pieces are searched for instead of comparing the whole text, as the expected contents of the
  // binary table dump are not spelled out. Two distinct groups give two sections, each with its
  // own label.
  EXPECT_NE(t.find("Active Event group is not Default Group\n"), std::string::npos);
  EXPECT_NE(t.find("Event Group desc : Default Event Group\n"), std::string::npos);
  EXPECT_NE(t.find("Event Group desc : Active Event Group\n"), std::string::npos);
  EXPECT_NE(t.find("Event group version 2\n"), std::string::npos);
  // The words follow from target 3: 3 & 63 = 3 sets bit 3 of word 0, printed as 8, and 3 >> 6 = 0
  // sets bit 0 of word 1, printed as 1. Word 2 is 0 because no scope is set.
  EXPECT_NE(t.find("Dumping Fast Check Descriptor " + ptr(b) + "\n"
                   "ub8 0 is 8\nub8 1 is 1\nub8 2 is 0\n"
                   "Subheap address " + ptr(b->subheap_dbgdEventGrpBody) + "\n"
                   "Event Count 1\nHash table size 64\nBinary dump of hash table\n"),
            std::string::npos)
      << t;
  dbgdDestroyEventGrp(env.ctx, env.gp, &other);
  seen().trace.clear();
  // A null group is accepted: one line comes out, and the description "none" is not printed.
  dbgdDmpEventGrp(env.ctx, nullptr, "none");
  EXPECT_EQ(seen().trace, "Event group is NULL\n");
}

TEST(DbgdHelp, HelpStatementEndsWithTheHelpError) {
  Env env;
  auto pc = std::make_unique<dbgdPrsCtx>();
  pc->help_dbgdPrsCtx = DBGD_EV_OCCURENCE;
  std::string text;
  // The help text travels as an error: it stands in the arguments on the error stack, from which
  // the handler collects it, and kge_protect returns the number alone.
  int err = kge_protect(env.gp, [&] { dbgdPrintHelpMsg(env.ctx, pc.get()); }, [&](int) { text = errors(env.gp); });
  EXPECT_EQ(err, DBGD_ERR_HELP);
  EXPECT_EQ(text, "49161(occurence,\n <event> {occurence : start_after = <num>, end_after = <num>}  <rest of "
                  "event spec> \n)");
  kgeres_where(env.gp, "test");
  // The gid is well formed, but library 1 has no definition for event 200. That is an internal
  // error, 48001, not a help text.
  pc->help_dbgdPrsCtx = dbgfGid(1, DBGF_KIND_EVENT, 200);
  err = kge_protect(env.gp, [&] { dbgdPrintHelpMsg(env.ctx, pc.get()); }, [&](int) { text = errors(env.gp); });
  EXPECT_EQ(err, 48001);
  EXPECT_EQ(text, "48001(dbgdPrintHelpMsg:EventDef_missing)");
}

}  // namespace
