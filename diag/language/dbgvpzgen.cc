// Build-time packer of the query language's parse tables (dbgvg.y).
//
// The shared generator does the work; this names what is the grammar's own:
// its token map covers the codes up to 499, only unresolved conflicts stop
// the build, the accepting reduction takes the start symbol only, and the
// header names every production by its left side and its position among
// that side's alternatives, which is how the reduce routine finds its
// actions. Nonterminals keep bison's order.
//
// usage: dbgvpzgen <bison report> <out .cpp> <out .h>

#define PZGEN_AUTOMATON "dbgvg.tab.c"
#include "platform/parser/pzgenin.h"

int main(int argc, char **argv) {
  pzgenGrammar g{"dbgvpzgen", "dbgvg.y", "dbgvpzp", "DBGVPZP", "QUILL_DIAG_LANGUAGE_DBGVPZTAB_H",
                 "diag/language/dbgvpzp.h", " conflicts:", 500};
  g.acceptStartOnly = true;
  g.names = [](std::ostream &h, const std::vector<pzgenProd> &prods) {
    h << "// Productions: DBGVPZ_<left side>_<n> is the n-th alternative of that side.\n";
    std::map<std::string, int> alt;
    for (size_t p = 2; p < prods.size(); p++)
      h << "#define DBGVPZ_" << prods[p].lhs << "_" << ++alt[prods[p].lhs] << " " << p << "\n";
  };
  return pzgenRun(g, pzgenTables(), argc, argv);
}
