// Build-time packer of the event-setting parse tables (dbgdg.y).
//
// The shared generator does the work; this names what is the grammar's own:
// its expected size, its nonterminal order (first appearance, with the three
// value-carrying nonterminals first), the name of its one mid-rule symbol,
// the line, reduce-routine and one-entry tables, and the DBGDPZ_ names of
// its productions and action table.
//
// usage: dbgdpzgen <bison report> <dbgdg.y> <out .cpp> <out .h>

#define PZGEN_AUTOMATON "dbgdg.tab.c"
#include "platform/parser/pzgenin.h"

int main(int argc, char **argv) {
  pzgenGrammar g{"dbgdpzgen", "dbgdg.y", "dbgdpzp", "DBGDPZP", "QUILL_DIAG_CORE_DBGDPZTAB_H",
                 "diag/core/dbgdpzp.h", "conflict", 299, "DBGDPZ"};
  g.states = 148;
  g.terms = 43;    // terminal indexes 0..42
  g.prods = 107;   // productions 0..106
  g.ntOrder = {
      "$accept", "action_name", "event_name", "old_action_id", "command", "statement",
      "eventSpec_expr", "immediate_expr", "event_iter", "event_help", "event_expr",
      "eventOn_expr", "eventOff_expr", "eventId_expr", "payload_expr", "action_expr",
      "simple_eventId", "targeted_eventId", "named_event", "compound_string1",
      "target_qual_expr", "filter_iter_expr", "scope_expr", "qualifier_expr",
      "scopename_expr", "filter_expr", "filtername_expr", "qualifier_iter", "qualifier_def",
      "arg_iter", "argNameValue_iter", "argPos_iter", "argNV_def", "arg_name", "arg_value",
      "compound_string2", "argPos_def", "old_action_expr", "action_iter", "action_def",
      "action_id", "$$75", "old_action_iter", "special_action", "act_qual_def",
      "old_action_def", "act_qual_iter"};
  g.alias = {{"$@1", "$$75"}};
  g.lineTable = true;
  g.reduce = "dbgdpzax";
  return pzgenRun(g, pzgenTables(), argc, argv);
}
