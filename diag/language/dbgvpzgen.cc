// Build-time packer of the query language's parse tables (dbgvg.y).
//
// The shared generator does the work; this names what is the grammar's own:
// its token map covers the codes up to 499, only unresolved conflicts stop
// the build, the accepting reduction takes the start symbol only, and the
// productions and the action table are named DBGVPZ_. Nonterminals keep
// bison's order.
//
// usage: dbgvpzgen <bison report> <dbgvg.y> <out .cpp> <out .h>

#define PZGEN_AUTOMATON "dbgvg.tab.c"
#include "platform/parser/pzgenin.h"

int main(int argc, char **argv) {
  pzgenGrammar g{"dbgvpzgen", "dbgvg.y", "dbgvpzp", "DBGVPZP", "QUILL_DIAG_LANGUAGE_DBGVPZTAB_H",
                 "diag/language/dbgvpzp.h", " conflicts:", 500, "DBGVPZ"};
  g.acceptStartOnly = true;
  return pzgenRun(g, pzgenTables(), argc, argv);
}
