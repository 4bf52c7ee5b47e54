// The shared half of the grammars' table generators: reads bison's tables,
// report and production annotations, repacks the tables for the parser
// runtime and writes them with their header.
#include "platform/parser/pzgen.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/parser/pzpack.h"

namespace {

// Terminal index of a bison token symbol.
int termIndex(int sym) {
  if (sym == 0) return 1;               // $end
  if (sym == 1 || sym == 2) return 2;   // error, invalid token
  return sym;
}

std::string named(const pzgenGrammar &g, const std::string &sym) {
  auto it = g.alias.find(sym);
  return it == g.alias.end() ? sym : it->second;
}

// The report must show no conflict and, when the grammar says how many, the
// expected number of states.
void checkReport(const pzgenGrammar &g, const char *path) {
  std::ifstream rep(path);
  if (!rep) pzgenDie(g, std::string("cannot read ") + path);
  std::string line;
  int states = 0;
  while (std::getline(rep, line)) {
    if (line.find(g.conflict) != std::string::npos) pzgenDie(g, "bison reports a conflict: " + line);
    if (line.rfind("State ", 0) == 0) states++;
  }
  if (g.states && states != g.states)
    pzgenDie(g, "bison report shows " + std::to_string(states) + " states");
}

// A symbol as part of a C name: a mid-rule symbol "$$n" is "midn".
std::string cname(const std::string &sym) {
  if (sym.rfind("$$", 0) == 0) return "mid" + sym.substr(2);
  std::string out;
  for (char c : sym) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : 'x';
  return out;
}

// An action named in the grammar: "/* => name */" on one line.
struct Annotation {
  std::string name;
  bool braced;     // inside a mid-rule action's braces
  bool used = false;
};

// The grammar's action names by line, from its rules section.
std::map<int, std::vector<Annotation>> readAnnotations(const pzgenGrammar &g, const char *path) {
  std::ifstream in(path);
  if (!in) pzgenDie(g, std::string("cannot read ") + path);
  std::map<int, std::vector<Annotation>> out;
  std::string line;
  int no = 0, marks = 0;
  while (std::getline(in, line)) {
    no++;
    if (line.rfind("%%", 0) == 0) marks++;
    if (marks != 1) continue;
    for (size_t at = line.find("/*"); at != std::string::npos; at = line.find("/*", at + 2)) {
      size_t end = line.find("*/", at);
      std::string body = line.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
      std::istringstream words(body);
      std::string arrow, name, rest;
      if (!(words >> arrow) || arrow != "=>") continue;
      if (!(words >> name) || (words >> rest) || end == std::string::npos)
        pzgenDie(g, "line " + std::to_string(no) + ": an action is named \"/* => name */\"");
      for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
          pzgenDie(g, "line " + std::to_string(no) + ": bad action name " + name);
      size_t open = line.rfind('{', at);
      bool braced = open != std::string::npos && line.find('}', open) > at;
      out[no].push_back({name, braced});
    }
  }
  return out;
}

// Productions from the report's grammar listing ("  N lhs: rhs",
// "  N    | rhs"); production 0 is none.
std::vector<pzgenProd> readProductions(const pzgenGrammar &g, const char *path, int nprods) {
  std::vector<pzgenProd> prods(static_cast<size_t>(nprods));
  prods[0].text = "-no such reduction-";
  std::ifstream rep(path);
  std::string line, lhs;
  bool in_grammar = false;
  while (std::getline(rep, line)) {
    if (line == "Grammar") {
      in_grammar = true;
      continue;
    }
    if (!in_grammar) continue;
    if (line.rfind("Terminals", 0) == 0) break;
    std::istringstream in(line);
    int n;
    if (!(in >> n)) continue;
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    if (words.empty()) continue;
    if (words[0] != "|") {
      lhs = words[0];
      lhs.pop_back();
      lhs = named(g, lhs);
    }
    pzgenProd prod{lhs + ":  ", lhs, {}, lhs.rfind("$$", 0) == 0};
    for (size_t k = 1; k < words.size(); k++) {
      std::string sym = words[k];
      if (sym == "%empty" || sym == "ε") continue;
      sym = sym == "$end" ? "end$" : named(g, sym);
      prod.text += (prod.rhs.empty() ? "" : " ") + sym;
      prod.rhs.push_back(sym);
    }
    if (prod.rhs.empty()) prod.text.pop_back();   // an empty right side: "lhs: "
    if (n + 1 >= nprods) pzgenDie(g, "unexpected production number in report");
    prods[size_t(n + 1)] = prod;
  }
  for (size_t p = 1; p < prods.size(); p++)
    if (prods[p].text.empty()) pzgenDie(g, "production name missing for " + std::to_string(p));
  return prods;
}

void emit(std::ostream &o, const std::string &name, const std::vector<int> &v) {
  o << "extern \"C\" const int16_t " << name << "[" << v.size() << "] = {";
  for (size_t i = 0; i < v.size(); i++) o << (i % 12 ? " " : "\n  ") << v[i] << ",";
  o << "\n};\n";
}

void emits(std::ostream &o, const std::string &name, const std::vector<std::string> &v) {
  o << "extern \"C\" const char *const " << name << "[" << v.size() << "] = {\n";
  for (auto &s : v) o << "  \"" << s << "\",\n";
  o << "};\n";
}

}  // namespace

void pzgenDie(const pzgenGrammar &g, const std::string &msg) {
  std::fprintf(stderr, "%s: %s\n", g.tool, msg.c_str());
  std::exit(1);
}

int pzgenRun(const pzgenGrammar &g, const pzgenBison &b, int argc, char **argv) {
  if (argc != 5) pzgenDie(g, std::string("usage: ") + g.tool + " <report> <grammar> <out.cpp> <out.h>");
  const char *outCpp = argv[3], *outH = argv[4];
  const int kStates = b.nstates, kTerms = b.ntokens, kProds = b.nrules + 1;
  const int kNT = g.ntOrder.empty() ? b.nnts : int(g.ntOrder.size());
  const std::string p = g.prefix;

  checkReport(g, argv[1]);
  if ((g.states && kStates != g.states) || (g.terms && kTerms != g.terms) || kNT != b.nnts ||
      (g.prods && kProds != g.prods))
    pzgenDie(g, "grammar dimensions changed");
  for (int c = 259; c < g.mapSize; c++)
    if (b.translate[size_t(c)] != c - 256)
      pzgenDie(g, "token codes are not 256 + index at " + std::to_string(c));

  // Nonterminal numbers: bison's nonterminal k -> the grammar's number.
  std::vector<int> ntnum(size_t(b.nnts));
  for (int k = 0; k < b.nnts; k++) {
    if (g.ntOrder.empty()) {
      ntnum[size_t(k)] = k;
      continue;
    }
    std::string n = named(g, b.tname[size_t(b.ntokens + k)]);
    int found = -1;
    for (int j = 0; j < kNT; j++)
      if (n == g.ntOrder[size_t(j)]) found = j;
    if (found < 0) pzgenDie(g, "unknown nonterminal " + n);
    ntnum[size_t(k)] = found;
  }

  // Unpack bison's explicit terminal actions and gotos.
  std::vector<pzgenRow> rows;
  std::vector<int> dact(size_t(kStates), 0);
  for (int s = 0; s < kStates; s++) {
    dact[size_t(s)] = b.defact[size_t(s)];
    pzgenRow r{false, s, {}};
    if (b.pact[size_t(s)] != b.pactNinf) {
      for (int t = 0; t < kTerms; t++) {
        int i = b.pact[size_t(s)] + t;
        if (i < 0 || i > b.last || b.check[size_t(i)] != t) continue;
        int v = b.table[size_t(i)];
        if (v == b.tableNinf || v == 0) pzgenDie(g, "explicit error entry in state " + std::to_string(s));
        r.cells.push_back({termIndex(t), v});
      }
    }
    if (s == b.final) {
      if (!r.cells.empty()) pzgenDie(g, "accepting state has explicit entries");
      dact[size_t(s)] = 1;   // reducing $accept accepts
    }
    if (!r.cells.empty()) rows.push_back(r);
  }
  std::vector<int> dgoto(size_t(kNT), 0);
  for (int k = 0; k < b.nnts; k++) {
    int nt = ntnum[size_t(k)];
    dgoto[size_t(nt)] = nt == 0 ? -1 : b.defgoto[size_t(k)];
    pzgenRow r{true, nt, {}};
    if (nt != 0 && b.pgoto[size_t(k)] != b.pactNinf) {
      for (int s = 0; s < kStates; s++) {
        int i = b.pgoto[size_t(k)] + s;
        if (i < 0 || i > b.last || b.check[size_t(i)] != s) continue;
        if (b.table[size_t(i)] != b.defgoto[size_t(k)]) r.cells.push_back({s, b.table[size_t(i)]});
      }
    }
    if (!r.cells.empty()) rows.push_back(r);
  }

  // Pack: largest rows first, each at the lowest base whose cells are free;
  // bases are all different so that no lookup can hit another row's cell.
  pzgenPacked packed = pzgenPack(rows, kStates, kNT);
  std::vector<int> &atabl = packed.atabl, &chek = packed.chek, &act = packed.act, &gto = packed.gto;
  const int last = int(chek.size()) - 1;
  if (last > 32767) pzgenDie(g, "packed table too large");

  // Check the packed tables against bison's.
  for (int s = 0; s < kStates; s++) {
    for (int t = 0; t < kTerms; t++) {
      if (t == 1 || t == 2) continue;
      int want = b.defact[size_t(s)] ? -b.defact[size_t(s)] : 0;
      if (b.pact[size_t(s)] != b.pactNinf) {
        int i = b.pact[size_t(s)] + t;
        if (i >= 0 && i <= b.last && b.check[size_t(i)] == t) want = b.table[size_t(i)];
      }
      if (s == b.final) want = -1;
      int ti = termIndex(t), got = dact[size_t(s)] ? -dact[size_t(s)] : 0;
      if (act[size_t(s)] != -32768) {
        int i = act[size_t(s)] + ti;
        if (i >= 0 && i <= last && chek[size_t(i)] == ti) got = atabl[size_t(i)];
      }
      if (got != want) pzgenDie(g, "packing error in state " + std::to_string(s));
    }
  }

  std::vector<int> lhsn(size_t(kProds), 0), rhsc(size_t(kProds), 0);
  for (int q = 1; q < kProds; q++) {
    lhsn[size_t(q)] = ntnum[size_t(b.r1[size_t(q)] - b.ntokens)];
    rhsc[size_t(q)] = b.r2[size_t(q)];
  }
  if (g.acceptStartOnly) rhsc[1] = 1;

  std::vector<pzgenProd> prods = readProductions(g, argv[1], kProds);
  std::vector<std::string> yddb;
  for (const pzgenProd &q : prods) yddb.push_back(q.text);

  std::vector<std::string> tmdb = {"-end of file-", "end$", "error"};
  for (int t = 3; t < kTerms; t++) tmdb.push_back(b.tname[size_t(t)]);
  tmdb.push_back("-list end-");

  std::vector<int> map(size_t(g.mapSize), 2);
  map[0] = 1;
  map[257] = 1;
  for (int c = 259; c < g.mapSize; c++) map[size_t(c)] = c - 256;
  std::vector<int> tkno(size_t(kTerms), 0);
  for (int t = 1; t < kTerms; t++) tkno[size_t(t)] = 256 + t;

  // Report the states that can reduce by more than one production.
  for (int s = 0; s < kStates; s++) {
    if (act[size_t(s)] == -32768 || !dact[size_t(s)]) continue;
    std::string extra;
    for (int t = 0; t < kTerms; t++) {
      int i = act[size_t(s)] + t;
      if (i >= 0 && i <= last && chek[size_t(i)] == t && atabl[size_t(i)] < 0)
        extra += " " + std::to_string(-atabl[size_t(i)]);
    }
    if (!extra.empty())
      std::printf("%s: state %d default %d, explicit%s\n", g.tool, s, dact[size_t(s)], extra.c_str());
  }

  // Production names and actions.
  std::vector<std::string> rname(prods.size()), action(prods.size());
  std::set<std::string> seen;
  std::map<std::string, int> alt;
  std::map<int, std::vector<Annotation>> notes = readAnnotations(g, argv[2]);
  for (size_t q = 2; q < prods.size(); q++) {
    rname[q] = std::string(g.rules) + "_" + cname(prods[q].lhs) + "_" + std::to_string(++alt[prods[q].lhs]);
    if (!seen.insert(rname[q]).second) pzgenDie(g, "two productions named " + rname[q]);
    auto it = notes.find(b.rline[q]);
    if (it == notes.end()) continue;
    for (Annotation &a : it->second) {
      if (a.braced != prods[q].mid || a.used) continue;
      if (!action[q].empty()) pzgenDie(g, "two actions for " + prods[q].text);
      action[q] = a.name;
      a.used = true;
    }
  }
  for (auto &[no, list] : notes)
    for (const Annotation &a : list)
      if (!a.used) pzgenDie(g, "line " + std::to_string(no) + ": action " + a.name + " names no production");

  std::ofstream cpp(outCpp);
  cpp << "// Generated by " << g.tool << " from " << g.grammar << "; do not edit.\n"
      << "#include \"" << g.include << "\"\n\n";
  emit(cpp, p + "lhsn", lhsn);
  emit(cpp, p + "rhsc", rhsc);
  emit(cpp, p + "act", act);
  emit(cpp, p + "dact", dact);
  emit(cpp, p + "goto", gto);
  emit(cpp, p + "dgoto", dgoto);
  emit(cpp, p + "atabl", atabl);
  emit(cpp, p + "chek", chek);
  emit(cpp, p + "map", map);
  emit(cpp, p + "tkno", tkno);
  if (g.lineTable) {
    std::vector<int> line(size_t(kProds), 0);
    for (int q = 1; q < kProds; q++) line[size_t(q)] = b.rline[size_t(q)];
    emit(cpp, p + "line", line);
  }
  emits(cpp, p + "yddb", yddb);
  emits(cpp, p + "tmdb", tmdb);
  if (g.reduce)
    cpp << "extern \"C\" const pzredfn " << p << "red[1] = {" << g.reduce << "};\n"
        << "extern \"C\" const int16_t " << p << "roff[1] = {0};\n"
        << "extern \"C\" const int16_t " << p << "gram[1] = {0};\n"
        << "extern \"C\" const int16_t " << p << "ntgr[1] = {0};\n";
  auto opt = [&](const char *name) { return g.reduce ? p + name : std::string("nullptr"); };
  cpp << "\nextern const pzbindTables " << p << "tabs = {\n"
      << "  " << p << "dact, " << p << "dgoto, " << p << "act, " << p << "goto, " << p << "atabl, "
      << p << "chek,\n"
      << "  " << p << "lhsn, " << p << "rhsc, " << opt("roff") << ", " << opt("gram") << ", " << p
      << "map, " << p << "tkno, " << opt("ntgr") << ",\n"
      << "  " << p << "yddb, " << p << "tmdb, " << opt("red") << ",\n"
      << "  " << kNT << ", " << (kTerms - 1) << ", " << last << ", " << g.mapSize << "};\n";
  if (!cpp) pzgenDie(g, "cannot write the tables");

  const std::string m = g.macro;
  std::ofstream h(outH);
  h << "// Generated by " << g.tool << " from " << g.grammar << "; do not edit.\n"
    << "#ifndef " << g.guard << "\n#define " << g.guard << "\n"
    << "#define " << m << "_NSTATES " << kStates << "\n"
    << "#define " << m << "_NPRODS " << kProds << "\n"
    << "#define " << m << "_NNTS " << kNT << "\n"
    << "#define " << m << "_MAXTERM " << (kTerms - 1) << "\n"
    << "#define " << m << "_NMAP " << g.mapSize << "\n"
    << "#define " << m << "_LAST " << last << "\n"
    << "#include \"platform/parser/pzbind.h\"\n"
    << "// The tables above, for the runtime binding.\n"
    << "extern const pzbindTables " << p << "tabs;\n";
  const std::string r = g.rules;
  h << "// Productions: " << r << "_<left side>_<n> is the n-th alternative of that side.\n";
  for (size_t q = 2; q < prods.size(); q++) h << "#define " << rname[q] << " " << q << "\n";
  h << "// Action of each production in production order, as the grammar names it.\n"
    << "#define " << r << "_ACTIONS(ACT, NONE) \\\n  NONE, /* 0 */ \\\n  NONE, /* 1 accept */ \\\n";
  for (size_t q = 2; q < prods.size(); q++) {
    std::string text = prods[q].text;
    for (size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at)) text.insert(at + 1, " ");
    h << "  " << (action[q].empty() ? std::string("NONE") : "ACT(" + action[q] + ")") << ", /* " << q
      << " " << text << " */" << (q + 1 < prods.size() ? " \\" : "") << "\n";
  }
  h << "#endif\n";
  if (!h) pzgenDie(g, "cannot write the table header");
  return 0;
}
