// Included once by a grammar's table generator after it defines
// PZGEN_AUTOMATON as the name of bison's output: brings in bison's tables
// and gives them as pzgenTables().
#include "platform/parser/pzgen.h"

int yylex(void);
void yyerror(const char *);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-macros"
#include PZGEN_AUTOMATON
#pragma GCC diagnostic pop

int yylex(void) { return 0; }
void yyerror(const char *) {}

namespace {

template <class T, size_t N>
std::vector<int> pzgenInts(const T (&a)[N]) {
  return std::vector<int>(a, a + N);
}

pzgenBison pzgenTables() {
  return pzgenBison{YYNSTATES, YYNTOKENS, YYNNTS, YYNRULES, YYFINAL, YYLAST, YYPACT_NINF,
                    YYTABLE_NINF, pzgenInts(yypact), pzgenInts(yydefact), pzgenInts(yypgoto),
                    pzgenInts(yydefgoto), pzgenInts(yytable), pzgenInts(yycheck), pzgenInts(yyr1),
                    pzgenInts(yyr2), pzgenInts(yyrline), pzgenInts(yytranslate),
                    std::vector<const char *>(std::begin(yytname), std::end(yytname))};
}

}  // namespace
