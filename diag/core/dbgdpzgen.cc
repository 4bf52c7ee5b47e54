// Build-time packer of the event-setting parse tables.
//
// bison builds the LALR(1) automaton of dbgdg.y; this program includes its
// output, unpacks the action and goto tables into full matrices and packs
// them again in the layout the parser runtime drives (terminal index 1 for
// end of input, 2 for the error token, one comb vector for actions and gotos,
// -32768 for a state without explicit terminal entries). Nonterminals are
// renumbered into the grammar's own order. It also checks bison's report for
// conflicts and writes the production and token name tables.
//
// usage: dbgdpzgen <bison report> <out .cpp> <out .h>

#include <algorithm>
#include <cctype>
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
#include "dbgdg.tab.c"
#pragma GCC diagnostic pop

int yylex(void) { return 0; }
void yyerror(const char *) {}

namespace {

// The grammar's own nonterminal order (first appearance, with the three
// value-carrying nonterminals first); "$$75" is bison's "$@1".
const char *const kNonterminals[] = {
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
constexpr int kNT = sizeof(kNonterminals) / sizeof(kNonterminals[0]);
constexpr int kStates = 148;
constexpr int kTerms = 43;       // terminal indexes 0..42
constexpr int kProds = 107;      // productions 0..106
constexpr int kFirstCode = 256;  // token code = 256 + terminal index
constexpr int kMapSize = 299;

[[noreturn]] void die(const std::string &msg) {
  std::fprintf(stderr, "dbgdpzgen: %s\n", msg.c_str());
  std::exit(1);
}

std::string bisonName(int sym) {
  std::string n = yytname[sym];
  return n == "$@1" ? "$$75" : n;
}

// Terminal index of a bison token symbol.
int termIndex(int sym) {
  if (sym == 0) return 1;  // $end
  if (sym == 1 || sym == 2) return 2;  // error, invalid token
  return sym;
}

using Row = pzgenRow;

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) die("usage: dbgdpzgen <report> <out.cpp> <out.h>");

  // The report must show a conflict-free automaton of the expected size.
  {
    std::ifstream rep(argv[1]);
    if (!rep) die(std::string("cannot read ") + argv[1]);
    std::string line;
    int states = 0;
    while (std::getline(rep, line)) {
      if (line.find("conflict") != std::string::npos) die("bison reports a conflict: " + line);
      if (line.rfind("State ", 0) == 0) states++;
    }
    if (states != kStates) die("bison report shows " + std::to_string(states) + " states");
  }
  if (YYNSTATES != kStates || YYNTOKENS != kTerms || YYNNTS != kNT || YYNRULES + 1 != kProds)
    die("grammar dimensions changed");

  // Nonterminal renumbering: bison symbol -> grammar number.
  std::map<int, int> ntnum;
  for (int k = 0; k < YYNNTS; k++) {
    std::string n = bisonName(YYNTOKENS + k);
    int found = -1;
    for (int j = 0; j < kNT; j++)
      if (n == kNonterminals[j]) found = j;
    if (found < 0) die("unknown nonterminal " + n);
    ntnum[YYNTOKENS + k] = found;
  }
  for (int t = 3; t < YYNTOKENS; t++) {
    if (yytranslate[kFirstCode + t] != t) die("token codes are not 256 + index");
  }

  // Unpack bison's explicit terminal actions and gotos.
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
      dact[s] = 1;  // reducing $accept accepts
    }
    if (!r.cells.empty()) rows.push_back(r);
  }
  std::vector<int> dgoto(kNT, 0);
  for (int k = 0; k < YYNNTS; k++) {
    int nt = ntnum[YYNTOKENS + k];
    dgoto[nt] = nt == 0 ? -1 : yydefgoto[k];
    Row r{true, nt, {}};
    if (nt != 0 && yypgoto[k] != YYPACT_NINF) {
      for (int s = 0; s < kStates; s++) {
        int i = yypgoto[k] + s;
        if (i < 0 || i > YYLAST || yycheck[i] != s) continue;
        if (yytable[i] != yydefgoto[k]) r.cells.push_back({s, yytable[i]});
      }
    }
    if (!r.cells.empty()) rows.push_back(r);
  }

  // Pack: largest rows first, each at the lowest base whose cells are free;
  // bases are all different so that no lookup can hit another row's cell.
  pzgenPacked packed = pzgenPack(rows, kStates, kNT);
  std::vector<int> &atabl = packed.atabl, &chek = packed.chek, &act = packed.act, &gto = packed.gto;
  const int last = int(chek.size()) - 1;

  // Check the packed tables against bison's matrices.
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

  // Production and token name tables.
  std::vector<std::string> yddb(kProds);
  yddb[0] = "-no such reduction-";
  // Named constants of the productions, from their symbols, so that the
  // reduce routine keeps its actions when productions are added or moved.
  std::vector<std::string> rname(kProds);
  std::vector<int> lhsn(kProds, 0), rhsc(kProds, 0);
  for (int p = 1; p < kProds; p++) {
    lhsn[p] = ntnum[yyr1[p]];
    rhsc[p] = yyr2[p];
  }
  // Right sides come from the report's grammar listing ("  N lhs: rhs").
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
      size_t k = 0;
      if (words[0] == "|") k = 1;
      else { lhs = words[0]; lhs.pop_back(); k = 1; }
      if (lhs == "$@1") lhs = "$$75";
      std::string text = lhs + ":  ";
      auto ident = [](std::string sym) {
        if (sym == "$$75") return std::string("mid75");
        std::string out;
        for (char c : sym) out += (isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : 'x';
        return out;
      };
      std::string cname = "DBGDPZ_R_" + ident(lhs) + "_";
      bool first = true;
      for (; k < words.size(); k++) {
        std::string sym = words[k];
        if (sym == "%empty" || sym == "ε") continue;
        if (sym == "$end") sym = "end$";
        if (sym == "$@1") sym = "$$75";
        text += (first ? "" : " ") + sym;
        cname += "_" + ident(sym);
        first = false;
      }
      if (first) cname += "_empty";
      if (first) text.pop_back();   // an empty right side: "lhs: "
      if (n + 1 >= kProds) die("unexpected production number in report");
      yddb[n + 1] = text;
      rname[n + 1] = cname;
    }
  }
  {
    std::set<std::string> seen;
    for (int p = 1; p < kProds; p++)
      if (!seen.insert(rname[p]).second) die("two productions named " + rname[p]);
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
  for (int t = 1; t < kTerms; t++) tkno[t] = kFirstCode + t;

  // Report the states that can reduce by more than one production.
  for (int s = 0; s < kStates; s++) {
    if (act[s] == -32768 || !dact[s]) continue;
    std::string extra;
    for (int t = 0; t < kTerms; t++) {
      int i = act[s] + t;
      if (i >= 0 && i <= last && chek[i] == t && atabl[i] < 0)
        extra += " " + std::to_string(-atabl[i]);
    }
    if (!extra.empty())
      std::printf("dbgdpzgen: state %d default %d, explicit%s\n", s, dact[s], extra.c_str());
  }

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
  cpp << "// Generated by dbgdpzgen from dbgdg.y; do not edit.\n"
      << "#include \"diag/core/dbgdpzp.h\"\n\n";
  emit(cpp, "int16_t", "dbgdpzplhsn", lhsn);
  emit(cpp, "int16_t", "dbgdpzprhsc", rhsc);
  emit(cpp, "int16_t", "dbgdpzpact", act);
  emit(cpp, "int16_t", "dbgdpzpdact", dact);
  emit(cpp, "int16_t", "dbgdpzpgoto", gto);
  emit(cpp, "int16_t", "dbgdpzpdgoto", dgoto);
  emit(cpp, "int16_t", "dbgdpzpatabl", atabl);
  emit(cpp, "int16_t", "dbgdpzpchek", chek);
  emit(cpp, "int16_t", "dbgdpzpmap", map);
  emit(cpp, "int16_t", "dbgdpzptkno", tkno);
  std::vector<int> line(kProds, 0);
  for (int p = 1; p < kProds; p++) line[p] = yyrline[p];
  emit(cpp, "int16_t", "dbgdpzpline", line);
  emits(cpp, "dbgdpzpyddb", yddb);
  emits(cpp, "dbgdpzptmdb", tmdb);
  cpp << "extern \"C\" const pzredfn dbgdpzpred[1] = {dbgdpzax};\n"
      << "extern \"C\" const int16_t dbgdpzproff[1] = {0};\n"
      << "extern \"C\" const int16_t dbgdpzpgram[1] = {0};\n"
      << "extern \"C\" const int16_t dbgdpzpntgr[1] = {0};\n";
  if (!cpp) die("cannot write the tables");

  std::ofstream h(argv[3]);
  h << "// Generated by dbgdpzgen from dbgdg.y; do not edit.\n"
    << "#ifndef QUILL_DIAG_CORE_DBGDPZTAB_H\n#define QUILL_DIAG_CORE_DBGDPZTAB_H\n"
    << "#define DBGDPZP_NSTATES " << kStates << "\n"
    << "#define DBGDPZP_NPRODS " << kProds << "\n"
    << "#define DBGDPZP_NNTS " << kNT << "\n"
    << "#define DBGDPZP_MAXTERM " << (kTerms - 1) << "\n"
    << "#define DBGDPZP_NMAP " << kMapSize << "\n"
    << "#define DBGDPZP_LAST " << last << "\n";
  h << "// Productions, as the reduce routine sees them.\nenum dbgdpzRule {\n";
  for (int p = 1; p < kProds; p++) h << "  " << rname[p] << " = " << p << ",   // " << yddb[p] << "\n";
  h << "};\n#endif\n";
  if (!h) die("cannot write the table header");
  return 0;
}
