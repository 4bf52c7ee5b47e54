// Build-time packer of the query language's parse tables.
//
// bison builds the LALR(1) automaton of dbgvg.y; this program includes its
// output, unpacks the action and goto tables and packs them again in the
// layout the parser runtime drives (terminal index 1 for end of input, 2
// for the error token, one comb vector for actions and gotos, -32768 for a
// state without explicit terminal entries). Nonterminals keep bison's
// order. It also writes the production and token name tables and a header
// that names every production by its left side and its position among that
// side's alternatives, which is how the reduce routine finds its actions.
//
// usage: dbgvpzgen <bison report> <out .cpp> <out .h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/parser/pzpack.h"
#include <vector>

int yylex(void);
void yyerror(const char *);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-macros"
#include "dbgvg.tab.c"
#pragma GCC diagnostic pop

int yylex(void) { return 0; }
void yyerror(const char *) {}

namespace {

constexpr int kFirstCode = 256;   // token code = 256 + terminal index
constexpr int kLastCode = 499;
constexpr int kMapSize = kLastCode + 1;

[[noreturn]] void die(const std::string &msg) {
  std::fprintf(stderr, "dbgvpzgen: %s\n", msg.c_str());
  std::exit(1);
}

int termIndex(int sym) {
  if (sym == 0) return 1;               // $end
  if (sym == 1 || sym == 2) return 2;   // error, invalid token
  return sym;
}

using Row = pzgenRow;

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) die("usage: dbgvpzgen <report> <out.cpp> <out.h>");
  const int kStates = YYNSTATES, kTerms = YYNTOKENS, kNT = YYNNTS, kProds = YYNRULES + 1;

  {
    std::ifstream rep(argv[1]);
    if (!rep) die(std::string("cannot read ") + argv[1]);
    std::string line;
    while (std::getline(rep, line))
      if (line.find(" conflicts:") != std::string::npos) die("bison reports a conflict: " + line);
  }
  for (int c = 259; c <= kLastCode; c++)
    if (yytranslate[c] != c - kFirstCode) die("token codes are not 256 + index at " + std::to_string(c));

  auto nt = [&](int sym) { return sym - YYNTOKENS; };

  std::vector<Row> rows;
  std::vector<int> dact(kStates, 0);
  for (int s = 0; s < kStates; s++) {
    dact[s] = yydefact[s];
    Row r{false, s, {}};
    if (yypact[s] != YYPACT_NINF) {
      for (int t = 0; t < YYNTOKENS; t++) {
        int i = yypact[s] + t;
        if (i < 0 || i > YYLAST || yycheck[i] != t) continue;
        int v = yytable[i];
        if (v == YYTABLE_NINF || v == 0) die("explicit error entry in state " + std::to_string(s));
        r.cells.push_back({termIndex(t), v});
      }
    }
    if (s == YYFINAL) {
      if (!r.cells.empty()) die("accepting state has explicit entries");
      dact[s] = 1;
    }
    if (!r.cells.empty()) rows.push_back(r);
  }
  std::vector<int> dgoto(kNT, 0);
  for (int k = 0; k < YYNNTS; k++) {
    dgoto[k] = k == 0 ? -1 : yydefgoto[k];
    Row r{true, k, {}};
    if (k != 0 && yypgoto[k] != YYPACT_NINF) {
      for (int s = 0; s < kStates; s++) {
        int i = yypgoto[k] + s;
        if (i < 0 || i > YYLAST || yycheck[i] != s) continue;
        if (yytable[i] != yydefgoto[k]) r.cells.push_back({s, yytable[i]});
      }
    }
    if (!r.cells.empty()) rows.push_back(r);
  }

  pzgenPacked packed = pzgenPack(rows, kStates, kNT);
  std::vector<int> &atabl = packed.atabl, &chek = packed.chek, &act = packed.act, &gto = packed.gto;
  const int last = int(chek.size()) - 1;
  if (last > 32767) die("packed table too large");

  for (int s = 0; s < kStates; s++) {
    for (int t = 0; t < YYNTOKENS; t++) {
      if (t == 1 || t == 2) continue;
      int want = yydefact[s] ? -yydefact[s] : 0;
      if (yypact[s] != YYPACT_NINF) {
        int i = yypact[s] + t;
        if (i >= 0 && i <= YYLAST && yycheck[i] == t) want = yytable[i];
      }
      if (s == YYFINAL) want = -1;
      int ti = termIndex(t), got = dact[s] ? -dact[s] : 0;
      if (act[s] != -32768) {
        int i = act[s] + ti;
        if (i >= 0 && i <= last && chek[i] == ti) got = atabl[i];
      }
      if (got != want) die("packing error in state " + std::to_string(s));
    }
  }

  std::vector<std::string> yddb(kProds);
  yddb[0] = "-no such reduction-";
  std::vector<int> lhsn(kProds, 0), rhsc(kProds, 0);
  for (int p = 1; p < kProds; p++) {
    lhsn[p] = nt(yyr1[p]);
    rhsc[p] = yyr2[p];
  }
  // The accepting reduction takes the start symbol only: the runtime never
  // shifts the end of input.
  rhsc[1] = 1;
  {
    std::ifstream rep(argv[1]);
    std::string line, lhs;
    bool in_grammar = false;
    while (std::getline(rep, line)) {
      if (line == "Grammar") { in_grammar = true; continue; }
      if (!in_grammar) continue;
      if (line.rfind("Terminals", 0) == 0) break;
      std::istringstream in(line);
      int n;
      if (!(in >> n)) continue;
      std::vector<std::string> words;
      std::string w;
      while (in >> w) words.push_back(w);
      if (words.empty()) continue;
      size_t k = 1;
      if (words[0] != "|") { lhs = words[0]; lhs.pop_back(); }
      std::string text = lhs + ":  ";
      bool first = true;
      for (; k < words.size(); k++) {
        std::string sym = words[k];
        if (sym == "%empty" || sym == "ε") continue;
        if (sym == "$end") sym = "end$";
        text += (first ? "" : " ") + sym;
        first = false;
      }
      if (first) text.pop_back();
      if (n + 1 >= kProds) die("unexpected production number in report");
      yddb[n + 1] = text;
    }
  }
  for (int p = 1; p < kProds; p++)
    if (yddb[p].empty()) die("production name missing for " + std::to_string(p));

  std::vector<std::string> tmdb = {"-end of file-", "end$", "error"};
  for (int t = 3; t < YYNTOKENS; t++) tmdb.push_back(yytname[t]);
  tmdb.push_back("-list end-");

  std::vector<int> map(kMapSize, 2);
  map[0] = 1;
  map[257] = 1;
  for (int c = 259; c < kMapSize; c++) map[c] = c - kFirstCode;
  std::vector<int> tkno(kTerms, 0);
  tkno[1] = 257;
  tkno[2] = 258;
  for (int t = 3; t < kTerms; t++) tkno[t] = kFirstCode + t;

  auto emit = [](std::ostream &o, const char *type, const char *name, const std::vector<int> &v) {
    o << "extern \"C\" const " << type << " " << name << "[" << v.size() << "] = {";
    for (size_t i = 0; i < v.size(); i++) o << (i % 12 ? " " : "\n  ") << v[i] << ",";
    o << "\n};\n";
  };
  auto emits = [](std::ostream &o, const char *name, const std::vector<std::string> &v) {
    o << "extern \"C\" const char *const " << name << "[" << v.size() << "] = {\n";
    for (auto &s : v) o << "  \"" << s << "\",\n";
    o << "};\n";
  };

  std::ofstream cpp(argv[2]);
  cpp << "// Generated by dbgvpzgen from dbgvg.y; do not edit.\n"
      << "#include \"diag/language/dbgvpzp.h\"\n\n";
  emit(cpp, "int16_t", "dbgvpzplhsn", lhsn);
  emit(cpp, "int16_t", "dbgvpzprhsc", rhsc);
  emit(cpp, "int16_t", "dbgvpzpact", act);
  emit(cpp, "int16_t", "dbgvpzpdact", dact);
  emit(cpp, "int16_t", "dbgvpzpgoto", gto);
  emit(cpp, "int16_t", "dbgvpzpdgoto", dgoto);
  emit(cpp, "int16_t", "dbgvpzpatabl", atabl);
  emit(cpp, "int16_t", "dbgvpzpchek", chek);
  emit(cpp, "int16_t", "dbgvpzpmap", map);
  emit(cpp, "int16_t", "dbgvpzptkno", tkno);
  emits(cpp, "dbgvpzpyddb", yddb);
  emits(cpp, "dbgvpzptmdb", tmdb);
  if (!cpp) die("cannot write the tables");

  std::ofstream h(argv[3]);
  h << "// Generated by dbgvpzgen from dbgvg.y; do not edit.\n"
    << "#ifndef QUILL_DIAG_LANGUAGE_DBGVPZTAB_H\n#define QUILL_DIAG_LANGUAGE_DBGVPZTAB_H\n"
    << "#define DBGVPZP_NSTATES " << kStates << "\n"
    << "#define DBGVPZP_NPRODS " << kProds << "\n"
    << "#define DBGVPZP_NNTS " << kNT << "\n"
    << "#define DBGVPZP_MAXTERM " << (kTerms - 1) << "\n"
    << "#define DBGVPZP_NMAP " << kMapSize << "\n"
    << "#define DBGVPZP_LAST " << last << "\n"
    << "// Productions: DBGVPZ_<left side>_<n> is the n-th alternative of that side.\n";
  std::map<std::string, int> alt;
  for (int p = 2; p < kProds; p++) {
    std::string l = yytname[yyr1[p]];
    h << "#define DBGVPZ_" << l << "_" << ++alt[l] << " " << p << "\n";
  }
  h << "#endif\n";
  if (!h) die("cannot write the table header");
  return 0;
}
