// Build-time generator of a grammar's parse tables, shared by the grammars'
// table generators.
//
// bison builds the LALR(1) automaton; the grammar's generator includes
// bison's output (pzgenin.h) and hands its tables here with what is the
// grammar's own. This unpacks the action and goto tables and packs them
// again in the layout the parser runtime drives (terminal index 1 for end of
// input, 2 for the error token, one comb vector for actions and gotos,
// -32768 for a state without explicit terminal entries), checks the packing
// against bison's tables and bison's report for conflicts, and writes the
// tables, the production and token name tables, and a header with the
// table sizes, the tables' record for the runtime binding, the names of the
// productions and the grammar's action table.
//
// Productions are named <rules>_<left side>_<n>, n counting the left side's
// alternatives from 1 in grammar order. A production names its semantic
// action in the grammar with a comment "/* => name */" on the line where
// the production starts (inside the braces of a mid-rule action, for the
// mid-rule symbol); several productions may name one action. The header's
// <rules>_ACTIONS(ACT, NONE) lists, in production order, ACT(name) for each
// production that names one and NONE for the others, so a reduce routine
// builds its dispatch table from it and a missing action function is a
// compile error.
//
// A generator's usage: <tool> <bison report> <grammar> <out .cpp> <out .h>
#ifndef QUILL_PLATFORM_PARSER_PZGEN_H
#define QUILL_PLATFORM_PARSER_PZGEN_H

#include <map>
#include <ostream>
#include <string>
#include <vector>

// bison's tables, widened to int.
struct pzgenBison {
  int nstates, ntokens, nnts, nrules, final, last, pactNinf, tableNinf;
  std::vector<int> pact, defact, pgoto, defgoto, table, check, r1, r2, rline, translate;
  std::vector<const char *> tname;
};

// One production as the report lists it, with the grammar's symbol names.
struct pzgenProd {
  std::string text;   // "lhs:  rhs", the production's name
  std::string lhs;
  std::vector<std::string> rhs;
  bool mid;           // the left side is a mid-rule symbol
};

// What is a grammar's own.
struct pzgenGrammar {
  const char *tool;       // the generator's name, for messages
  const char *grammar;    // the grammar file, for the generated files' heads
  const char *prefix;     // of the table names (prefix + "act", ...)
  const char *macro;      // of the header's size macros (macro + "_LAST", ...)
  const char *guard;      // the header's include guard
  const char *include;    // the header the table source includes
  const char *conflict;   // a report line holding this text is a conflict
  int mapSize;            // token codes the token map covers
  const char *rules;      // prefix of the production names and the action table
  // Expected dimensions, checked against bison's and its report's; 0: any.
  int states = 0, terms = 0, prods = 0;
  // The grammar's own nonterminal order; empty: bison's.
  std::vector<std::string> ntOrder{};
  // bison's names of mid-rule symbols and the names the grammar gives them.
  std::map<std::string, std::string> alias{};
  // The accepting reduction takes the start symbol only (the runtime never
  // shifts the end of input).
  bool acceptStartOnly = false;
  bool lineTable = false;           // writes prefix + "line", each production's line
  const char *reduce = nullptr;     // writes prefix + "red" with it, and the one-entry tables
};

[[noreturn]] void pzgenDie(const pzgenGrammar &g, const std::string &msg);

// Runs the generator; its exit status.
int pzgenRun(const pzgenGrammar &g, const pzgenBison &b, int argc, char **argv);

#endif
