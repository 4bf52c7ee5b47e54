// Build-time packer of the event-setting parse tables (dbgdg.y).
//
// The shared generator does the work; this names what is the grammar's own:
// its expected size, its nonterminal order (first appearance, with the three
// value-carrying nonterminals first), the name of its one mid-rule symbol,
// the line, reduce-routine and one-entry tables, and the enum that names
// every production by its symbols.
//
// usage: dbgdpzgen <bison report> <out .cpp> <out .h>

#include <cctype>
#include <set>

#define PZGEN_AUTOMATON "dbgdg.tab.c"
#include "platform/parser/pzgenin.h"

namespace {

// A symbol as part of a C name.
std::string ident(const std::string &sym) {
  if (sym == "$$75") return "mid75";
  std::string out;
  for (char c : sym) out += (isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : 'x';
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  pzgenGrammar g{"dbgdpzgen", "dbgdg.y", "dbgdpzp", "DBGDPZP", "QUILL_DIAG_CORE_DBGDPZTAB_H",
                 "diag/core/dbgdpzp.h", "conflict", 299};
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
  // Named constants of the productions, from their symbols, so that the
  // reduce routine keeps its actions when productions are added or moved.
  g.names = [&g](std::ostream &h, const std::vector<pzgenProd> &prods) {
    std::vector<std::string> rname(prods.size());
    std::set<std::string> seen;
    for (size_t p = 1; p < prods.size(); p++) {
      rname[p] = "DBGDPZ_R_" + ident(prods[p].lhs) + "_";
      for (const std::string &sym : prods[p].rhs) rname[p] += "_" + ident(sym);
      if (prods[p].rhs.empty()) rname[p] += "_empty";
      if (!seen.insert(rname[p]).second) pzgenDie(g, "two productions named " + rname[p]);
    }
    h << "// Productions, as the reduce routine sees them.\nenum dbgdpzRule {\n";
    for (size_t p = 1; p < prods.size(); p++)
      h << "  " << rname[p] << " = " << p << ",   // " << prods[p].text << "\n";
    h << "};\n";
  };
  return pzgenRun(g, pzgenTables(), argc, argv);
}
