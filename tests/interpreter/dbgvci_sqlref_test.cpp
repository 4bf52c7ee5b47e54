// hvdci's SELECT answers against SQLite's on the same rows: a home is
// filled with incidents (mixed letter case, NULLs, several problems), the
// relations are copied into SQLite, and random queries run through the
// interpreter's statement path and through SQLite. Run by hand with
// SQLREF_SEED and SQLREF_COUNT for a longer run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvci_up.h"
#include "diag/language/dbgvapi.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "repository/repo_env.h"
#include "support/testutil.h"

namespace {

using Row = std::vector<std::string>;   // "\x01" is NULL
const std::string kNull = "\x01";

struct Answer {
  std::string error;   // empty: rows
  std::vector<Row> rows;
  bool more = false;   // the count line says more rows were left
};

// ---------------------------------------------------------------------------
// The dialect. Everything in which this language differs on purpose from
// SQL is said here, and the SQLite side of each query is built through it.
//  - TEXT compares without letter case: SQLite's TEXT columns are declared
//    COLLATE NOCASE, so =, <, IN, BETWEEN, ORDER BY, GROUP BY, MIN and MAX
//    fold case as the evaluator does.
//  - '' is NULL: an empty value is stored as NULL in SQLite and the
//    generator writes no '' literal.
//  - LIKE as the matcher does: letter case counts, % and _ as usual
//    (SQLite's case_sensitive_like); patterns use no escape character.
//  - ORDER BY and GROUP BY compare the stored bytes of a value, so TEXT
//    sorts and groups with letter case (COLLATE BINARY on those keys).
//  - Arithmetic precedence as the grammar has it: * and / bind tighter than
//    + and -, left to right, which is SQL's; the generator uses integers
//    only and no division, whose result types differ.
//  - ORDER BY has one direction for all its keys; NULLs sort after all
//    values ascending and before them descending (NULLS LAST / FIRST).
//  - avg is compared as a number to 9 significant digits (the engine's
//    numbers are decimal, SQLite's binary).
//  - vshowincb is the incident listing's view: the incidents that are not
//    flood-controlled (or flagged 4 or 8), each with its problem's key or
//    the listing's text for a missing one.
// And what the design refuses, with its message, instead of answering:
//  - aggregates over vshowincb with a condition with OR on incident fields
//    (the view's grouped rows would read a stale incident), refused with
//    Dialect::kRefusal; the same with AND is answered and compared.
// ---------------------------------------------------------------------------
struct Column {
  const char *name;
  bool text;
};
struct Dialect {
  static const char *textColumn() { return "TEXT COLLATE NOCASE"; }
  static std::string order(bool asc) { return asc ? " asc nulls last" : " desc nulls first"; }
  static std::string key(const Column &c) { return std::string(c.name) + (c.text ? " collate binary" : ""); }
  static void setUp(sqlite3 *db) { sqlite3_exec(db, "pragma case_sensitive_like = on", nullptr, nullptr, nullptr); }
  static constexpr const char *kRefusal = "DUD-48337";
  static constexpr const char *kListingView =
      "create view vshowincb as select incident.incident_id as incident_id, coalesce(problem.problem_key, "
      "'Unknown Problem key: **[missing PID]') collate nocase as problem_key from incident left join problem on "
      "incident.problem_id = problem.problem_id where incident.flood_controlled != 1 or (incident.flags & 4) != 0 "
      "or (incident.flags & 8) != 0";
  static std::string hvdOrder(bool asc) { return asc ? " asc" : " desc"; }
};

// ---------------------------------------------------------------------------
// The interpreter, on a repository context, its output spooled to a file.
class Interp {
 public:
  Interp() {
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx(), &p, sizeof(cienv), 1, "client context");
    env = cienvp = static_cast<cienv *>(p);
    int err = run([&] { dbgvcis_init_cienv(ctx(), env); });
    EXPECT_EQ(err, 0) << kge_stack_text(repo.gp());
    EXPECT_TRUE(dbgvgsi_stmt_init(ctx(), &stmt));
  }
  ~Interp() {
    dbgvgsc_stmt_cleanup(ctx(), &stmt);
    run([&] { dbgvcis_term_cienv(ctx(), env); });
    cienvp = nullptr;
  }
  dbgc *ctx() { return repo.ctx(); }
  template <class F>
  int run(F &&body) {
    std::string text;
    int err = repo.protect(body, &text);
    if (err) ADD_FAILURE() << text;
    return err;
  }
  // Runs statements as the command loop does; what they print.
  std::string stmts(const std::string &text) {
    env->flags &= ~CIENV_TERMOUT;
    dbgvciec_exec_cmd(ctx(), &stmt, ("spool " + spool).c_str());
    std::string in = text + " ";
    env->input_buf.valid = uint32_t(in.size());
    std::memcpy(env->input_buf.data, in.data(), in.size());
    env->input_buf.pos = 0;
    env->flags |= CIENV_EXEC_STRING;
    env->flags &= ~CIENV_EXIT;
    while (!(env->flags & CIENV_EXIT)) dbgvciec_exec_cmd(ctx(), &stmt, nullptr);
    dbgvciec_exec_cmd(ctx(), &stmt, "spool off");
    return qt::read_file(spool + ".hvo");
  }
  // The rows of one query's table, cells cut at the dash line's columns.
  Answer query(const std::string &q) {
    std::string out = stmts(q + ";");
    Answer a;
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
      size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      lines.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    for (const std::string &l : lines)
      if (l.rfind("DUD-", 0) == 0) a.error += l;
    if (!a.error.empty()) return a;
    size_t d = 0;
    while (d < lines.size() && lines[d].rfind("---", 0) != 0) ++d;
    if (d == lines.size()) return a;  // no rows: no table
    std::vector<std::pair<size_t, size_t>> cols;
    const std::string &dash = lines[d];
    for (size_t i = 0; i < dash.size();) {
      if (dash[i] != '-') { ++i; continue; }
      size_t j = i;
      while (j < dash.size() && dash[j] == '-') ++j;
      cols.push_back({i, j - i});
      i = j;
    }
    for (size_t k = d + 1; k < lines.size(); ++k) {
      const std::string &l = lines[k];
      if (l.find(" rows fetched") != std::string::npos) a.more = l.find("more available") != std::string::npos;
      if (l.find(" rows fetched") != std::string::npos || l.empty()) break;
      Row r;
      for (auto [at, w] : cols) {
        std::string cell = at < l.size() ? l.substr(at, w) : "";
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        r.push_back(cell.empty() ? kNull : cell);
      }
      a.rows.push_back(r);
    }
    return a;
  }

  rt::Repo repo;
  cienv *env = nullptr;
  dbgvgstmt stmt{};
  std::string spool = repo.tmp() + "/out";
};

// ---------------------------------------------------------------------------
// The rows: incidents over a few problem keys in several letter cases.
const Column kIncCols[] = {{"incident_id", false}, {"problem_id", false},        {"status", false},
                           {"error_facility", true}, {"error_number", false},     {"error_arg1", true},
                           {"signalling_component", true}, {"suspect_component", true}, {"ecid", true},
                           {"impact", false}, {"flood_controlled", false}, {"flags", false}};
const Column kFileCols[] = {{"incident_id", false}, {"owner_id", false}, {"flags", false}};
const Column kProbCols[] = {{"problem_id", false}, {"problem_key", true}, {"impact1", false},
                            {"last_incident", false}};

// Text values the rows and the literals draw from, in several cases.
const char *const kWords[] = {"comp", "Comp", "XYZ", "abc", "ABC", "sus", "Sus", "e1", "E2", "mid", "zz"};

// Problem keys: enough of them to close key pages of PROBLEM, each
// spelt in a letter case of its own.
std::string problemKey(int i, uint64_t spelling) {
  std::string k = "pk " + std::string(1, char('a' + i % 26)) + std::to_string(i / 26);
  for (size_t b = 0; b < k.size(); ++b)
    if ((spelling >> b) & 1) k[b] = char(std::toupper(static_cast<unsigned char>(k[b])));
  return k;
}
constexpr int kProblemKeys = 40;

void fill(Interp &it, std::mt19937_64 &rng, int n) {
  dbgc *ctx = it.ctx();
  static const uint32_t errs[] = {600, 601, 700, 7445};
  auto pick = [&](int k) { return int(rng() % uint64_t(k)); };
  auto word = [&]() -> const char * { return pick(4) == 0 ? nullptr : kWords[pick(11)]; };
  for (int i = 0; i < n; ++i) {
    auto h = std::make_unique<dbgriichd>();
    std::string pkey = problemKey(pick(kProblemKeys), rng());
    const char *sig = word(), *sus = word(), *ecid = word();
    ASSERT_EQ(dbgrim_init_ichd(ctx, h.get()), 1);
    ASSERT_EQ(dbgrim_pack_incinfo(ctx, &h->hdr, pick(3) ? "DUD" : "dud", errs[pick(4)], 0, uint32_t(pick(4)),
                                  sig ? sig : "", nullptr, sus, nullptr, ecid, pkey.data(), uint16_t(pkey.size()), 0),
              1);
    if (pick(2)) {
      const char *a1 = kWords[pick(11)];
      dbgrimpea_pack_errarg(ctx, &h->hdr, 1, a1, uint32_t(strlen(a1)));
    }
    ASSERT_EQ(dbgrim_pack_alert(ctx, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "m"), 1);
    ASSERT_EQ(dbgrim_create_incident(ctx, &h->hdr, 0), 1);
    // None, one or two files.
    for (int f = pick(4) - 1; f > 0; --f) {
      std::string name = "f" + std::to_string(f) + ".trc";
      dbgvpincfile file{name.c_str(), h->hdr.iid, nullptr};
      ASSERT_EQ(dbgrimxaif_exec_add_incfile(ctx, &file), 1);
    }
  }
}

// ---------------------------------------------------------------------------
// SQLite.
struct Ref {
  sqlite3 *db = nullptr;
  Ref() {
    sqlite3_open(":memory:", &db);
    Dialect::setUp(db);
  }
  ~Ref() { sqlite3_close(db); }
  void exec(const std::string &s) {
    char *msg = nullptr;
    if (sqlite3_exec(db, s.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      ADD_FAILURE() << s << ": " << (msg ? msg : "");
      sqlite3_free(msg);
    }
  }
  Answer query(const std::string &q) {
    Answer a;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      a.error = sqlite3_errmsg(db);
      return a;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      Row r;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_NULL) {
          r.push_back(kNull);
        } else {
          const auto *t = sqlite3_column_text(st, c);
          r.push_back(reinterpret_cast<const char *>(t));
        }
      }
      a.rows.push_back(r);
    }
    sqlite3_finalize(st);
    return a;
  }
};

std::string quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Copies a relation as hvdci's plain full scan gives it.
void copy_relation(Interp &it, Ref &ref, const char *rel, const Column *cols, size_t n) {
  std::string list, decl;
  for (size_t i = 0; i < n; ++i) {
    list += (i ? ", " : "") + std::string(cols[i].name);
    decl += (i ? ", " : "") + std::string(cols[i].name) + (cols[i].text ? std::string(" ") + Dialect::textColumn()
                                                                          : std::string(" INTEGER"));
  }
  ref.exec(std::string("create table ") + rel + " (" + decl + ")");
  Answer a = it.query("select " + list + " from " + rel);
  ASSERT_TRUE(a.error.empty()) << a.error;
  ASSERT_FALSE(a.rows.empty()) << rel;
  for (const Row &r : a.rows) {
    std::string vals;
    for (size_t i = 0; i < r.size(); ++i) vals += (i ? ", " : "") + (r[i] == kNull ? std::string("NULL") : quote(r[i]));
    ref.exec(std::string("insert into ") + rel + " values (" + vals + ")");
  }
}

// ---------------------------------------------------------------------------
// Queries: the same text for both sides where the dialects agree.
struct Query {
  std::string hvd, sql;
  bool ordered = false;   // compare in order on the first `keys` columns
  size_t keys = 0;
  int rownum = -1;        // ROWNUM limit: a subset of the unlimited answer
  std::string sql_unlimited;
  bool refusable = false; // a form the interpreter may refuse (Dialect::kRefusal)
  size_t cols = 0;        // compare the first columns only (listings show more)
  int limit = -1;         // a listing's row limit: the head of the ordered answer `sql`
  size_t keycol = 0;      // the listing's order column, equal row by row (others may tie)
};

// Incident fields a listing's predicate names unqualified.
const Column kListCols[] = {{"incident_id", false},   {"status", false},         {"error_facility", true},
                            {"error_number", false},  {"error_arg1", true},      {"signalling_component", true},
                            {"suspect_component", true}, {"impact", false},      {"flood_controlled", false}};

// SHOW INCIDENT as users list: the first `last` rows (50 when 0) of the
// incidents the predicate keeps, newest first or by problem key.
Query listing(int last, const std::string &hpred, const std::string &spred, int bykey) {
  Query q;
  q.hvd = "show incident";
  if (!hpred.empty()) q.hvd += " -p \"" + hpred + "\"";
  if (bykey) q.hvd += bykey > 0 ? " -orderby problem_key" : " -orderby problem_key dsc";
  if (last) q.hvd += " -last " + std::to_string(last);
  q.sql = "select v.incident_id, v.problem_key from vshowincb v, incident i where v.incident_id = i.incident_id";
  if (!spred.empty()) q.sql += " and (" + spred + ")";
  q.sql += bykey ? " order by v.problem_key collate binary" + Dialect::order(bykey > 0) : " order by v.incident_id desc";
  q.cols = 2;
  q.limit = last ? last : 50;
  q.keycol = bykey ? 1 : 0;
  return q;
}

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng(seed) {}
  int pick(int n) { return int(rng() % uint64_t(n)); }

  std::string literal(const Column &c) {
    if (!std::strcmp(c.name, "problem_key")) return quote(problemKey(pick(kProblemKeys), rng()));
    if (c.text) return quote(kWords[pick(11)]);
    if (!std::strcmp(c.name, "error_number")) {
      static const int v[] = {600, 601, 650, 700, 7445};
      return std::to_string(v[pick(5)]);
    }
    return std::to_string(pick(std::strcmp(c.name, "incident_id") == 0 ? 200 : 8));
  }
  // An integer operand on the right: a literal or a small sum or product.
  std::string number(const Column &c) {
    std::string l = literal(c);
    switch (pick(5)) {
      case 0: return l + " + " + std::to_string(pick(3));
      case 1: return l + " - " + std::to_string(pick(3)) + " * " + std::to_string(pick(3));
      default: return l;
    }
  }
  std::string atom(const Column *cols, size_t n, const std::string &qual) {
    const Column &c = cols[pick(int(n))];
    std::string f = qual + c.name;
    static const char *const ops[] = {"=", "!=", "<", "<=", ">", ">="};
    // IN and BETWEEN, or their negations.
    auto list = [&](const char *op) {
      std::string s = f + op + literal(c);
      for (int k = pick(3); k >= 0; --k) s += ", " + literal(c);
      return s + ")";
    };
    auto range = [&](const char *op) {
      std::string a = literal(c), b = literal(c);
      return f + op + a + " and " + b;
    };
    switch (pick(12)) {
      case 9: return list(" not in (");
      case 10: return range(" not between ");
      case 11:
        if (c.text) return f + " not like " + (pick(2) ? std::string("'pk%'") : std::string("'%a%'"));
        return f + " = " + literal(c);
      case 0: return f + " is null";
      case 1: return f + " is not null";
      case 2: return list(" in (");
      case 3: return range(" between ");
      case 4:
        if (c.text) {
          static const char *const pats[] = {"'co%'", "'C_mp'", "'%s%'", "'a%'", "'%Z'", "'e_'", "'PK %'", "'pk _1'"};
          return f + " like " + pats[pick(8)];
        }
        [[fallthrough]];
      default:
        return f + " " + ops[pick(6)] + " " + (c.text ? literal(c) : number(c));
    }
  }
  std::string pred(const Column *cols, size_t n, const std::string &qual, int depth) {
    if (depth <= 0 || pick(3) == 0) return atom(cols, n, qual);
    std::string l = pred(cols, n, qual, depth - 1), r = pred(cols, n, qual, depth - 1);
    return "(" + l + (pick(2) ? " and " : " or ") + r + ")";
  }

  // A predicate for both sides: the same text, its names qualified for
  // each (the interpreter's names unqualified where the form says so).
  std::pair<std::string, std::string> pred2(const Column *cols, size_t n, const std::string &hq,
                                            const std::string &sq, int depth) {
    std::string w = pred(cols, n, "\x02", depth), h, q;
    for (char ch : w) {
      h += ch == '\x02' ? hq : std::string(1, ch);
      q += ch == '\x02' ? sq : std::string(1, ch);
    }
    return {h, q};
  }

  Query next() {
    Query q;
    int form = pick(13);
    bool prob = form == 0 || form == 1;
    const Column *cols = prob ? kProbCols : kIncCols;
    size_t n = prob ? std::size(kProbCols) : std::size(kIncCols);
    std::string rel = prob ? "problem" : "incident";
    std::string w = pred(cols, n, "", 3);
    auto col = [&]() -> const Column & { return cols[pick(int(n))]; };
    auto intcol = [&]() -> const Column & {
      for (;;) {
        const Column &c = col();
        if (!c.text) return c;
      }
    };
    static const char *const kJoinP = " from incident, problem where incident.problem_id = problem.problem_id and ";
    static const char *const kJoinF =
        " from incident, incident_file where incident.incident_id = incident_file.incident_id and ";
    switch (form) {
      case 0:
      case 2: {  // plain
        std::string a = col().name, b = col().name;
        q.hvd = q.sql = "select " + a + ", " + b + " from " + rel + " where " + w;
        break;
      }
      case 1:
      case 3: {  // ordered on one or two keys
        const Column &c1 = col(), &c2 = col();
        std::string k1 = c1.name, k2 = c2.name, v = col().name;
        bool two = pick(2) && k1 != k2;
        bool asc = pick(2);
        std::string keys = two ? k1 + ", " + k2 : k1;
        q.hvd = "select " + keys + ", " + v + " from " + rel + " where " + w + " order by " + keys +
                Dialect::hvdOrder(asc);
        std::string sk = Dialect::key(c1) + Dialect::order(asc);
        if (two) sk += ", " + Dialect::key(c2) + Dialect::order(asc);
        q.sql = "select " + keys + ", " + v + " from " + rel + " where " + w + " order by " + sk;
        q.ordered = true;
        q.keys = two ? 2 : 1;
        break;
      }
      case 4: {  // aggregates, with or without groups
        std::string x = intcol().name;
        static const char *const fns[] = {"count(*)", "sum", "min", "max", "avg"};
        std::string f = fns[pick(5)];
        std::string agg = f == "count(*)" ? f : f + "(" + x + ")";
        if (pick(2)) {
          q.hvd = q.sql = "select " + agg + " from " + rel + " where " + w;
        } else {
          const Column &gc = col();
          std::string g = gc.name;
          std::string s = "select " + g + ", " + agg + " from " + rel + " where " + w + " group by ";
          std::string h = pick(3) == 0 ? " having " + agg + " > " + std::to_string(pick(4)) : "";
          q.hvd = s + g + h;
          q.sql = s + Dialect::key(gc) + h;
        }
        break;
      }
      case 5: {  // ROWNUM
        int k = 1 + pick(8);
        q.hvd = "select incident_id from incident where (" + w + ") and rownum <= " + std::to_string(k);
        q.sql_unlimited = "select incident_id from incident where " + w;
        q.rownum = k;
        break;
      }
      case 6: {  // join with PROBLEM, unordered or ordered on a key or a selected field
        std::string wi = pred(kIncCols, std::size(kIncCols), "incident.", 2);
        std::string sel = "select incident.incident_id, problem.problem_key, incident.problem_id";
        q.hvd = q.sql = sel + kJoinP + wi;
        int o = pick(4);
        if (o) {
          bool asc = pick(2);
          static const Column keys[] = {{"incident.problem_id", false}, {"problem.problem_id", false},
                                        {"incident.incident_id", false}, {"problem.problem_key", true}};
          const Column &k = keys[pick(4)];
          q.hvd = "select " + std::string(k.name) + ", incident.incident_id, problem.problem_key" + kJoinP + wi +
                  " order by " + k.name + Dialect::hvdOrder(asc);
          q.sql = "select " + std::string(k.name) + ", incident.incident_id, problem.problem_key" + kJoinP + wi +
                  " order by " + Dialect::key(k) + Dialect::order(asc);
          q.ordered = true;
          q.keys = 1;
        }
        break;
      }
      case 7: {  // join with INCIDENT_FILE
        std::string wi = pred(kIncCols, std::size(kIncCols), "incident.", 2);
        q.hvd = q.sql = "select incident.incident_id, incident_file.owner_id, incident.error_number" +
                        std::string(kJoinF) + wi;
        break;
      }
      case 8: {  // aggregates over a join, grouped on either relation, with or without HAVING
        std::string wi = pred(kIncCols, std::size(kIncCols), "incident.", 2);
        static const char *const aggs[] = {"count(*)",           "max(problem.impact1)", "min(incident.impact)",
                                           "sum(incident.status)", "avg(incident.error_number)",
                                           "min(problem.problem_key)"};
        std::string agg = aggs[pick(6)];
        static const Column groups[] = {{"problem.problem_key", true}, {"incident.status", false},
                                        {"incident.error_facility", true}, {"problem.impact1", false}};
        if (pick(3) == 0) {
          q.hvd = q.sql = "select " + agg + kJoinP + wi;
          break;
        }
        const Column &g = groups[pick(4)];
        // HAVING reads the aggregates the projection holds.
        std::string h = pick(2) && agg != "min(problem.problem_key)" ? " having " + agg + " > " + std::to_string(pick(3))
                                                                     : "";
        std::string s = "select " + std::string(g.name) + ", " + agg + kJoinP + wi + " group by ";
        q.hvd = s + g.name + h;
        q.sql = s + Dialect::key(g) + h;
        break;
      }
      case 9: {  // the incident listing's view, on its own columns or on incident fields
        static const Column vcols[] = {{"incident_id", false}, {"problem_key", true}};
        if (pick(3) == 0) {
          // Aggregates over the view's rows, grouped or not.
          static const char *const aggs[] = {"count(*)", "max(incident_id)", "min(problem_key)"};
          std::string agg = aggs[pick(3)];
          // On incident fields a condition with OR is refused here.
          bool inc = pick(2);
          auto [h, sq] = inc ? pred2(kIncCols + 2, std::size(kIncCols) - 2, "", "i.", 2) : pred2(vcols, 2, "", "", 2);
          std::string from = inc ? " from vshowincb v, incident i where v.incident_id = i.incident_id and "
                                 : " from vshowincb v where ";
          std::string sagg = agg == "count(*)" ? agg : agg.substr(0, 4) + "v." + agg.substr(4);
          q.refusable = inc && h.find(" or ") != std::string::npos;
          if (pick(2)) {
            q.hvd = "select " + agg + " from vshowincb where " + h;
            q.sql = "select " + sagg + from + sq;
          } else {
            q.hvd = "select problem_key, " + agg + " from vshowincb where " + h + " group by problem_key";
            q.sql = "select v.problem_key, " + sagg + from + sq + " group by v.problem_key collate binary";
          }
        } else if (pick(2)) {
          auto [h, sq] = pred2(vcols, 2, "", "", 2);
          q.hvd = "select incident_id, problem_key from vshowincb where " + h;
          q.sql = "select incident_id, problem_key from vshowincb where " + sq;
        } else {
          auto [h, sq] = pred2(kIncCols + 2, std::size(kIncCols) - 2, "", "i.", 2);
          q.hvd = "select incident_id, problem_key from vshowincb where " + h;
          q.sql = "select v.incident_id, v.problem_key from vshowincb v, incident i where v.incident_id = "
                  "i.incident_id and " + sq;
        }
        break;
      }
      case 10: {  // SHOW INCIDENT -p over incident fields (PROBLEM_ID is the problem's too)
        auto [h, sq] = pred2(kIncCols + 2, std::size(kIncCols) - 2, "", "i.", 2);
        q.hvd = "show incident -all -p \"" + h + "\"";
        q.sql = "select v.incident_id, v.problem_key from vshowincb v, incident i where v.incident_id = i.incident_id "
                "and " + sq;
        q.cols = 2;
        break;
      }
      case 11: {  // SHOW INCIDENT with its row limit, maybe -p, maybe ordered by problem key
        static const int lasts[] = {0, 1, 2, 5, 9, 20, 31, 49, 50, 51, 60};
        int last = lasts[pick(11)];
        std::pair<std::string, std::string> p;
        if (pick(3)) p = pred2(kListCols, std::size(kListCols), "", "i.", 2);
        q = listing(last, p.first, p.second, pick(4) ? 0 : pick(2) ? 1 : -1);
        break;
      }
      default: {  // SHOW PROBLEM -p
        auto [h, sq] = pred2(kProbCols, std::size(kProbCols), "", "", 2);
        q.hvd = "show problem -all -p \"" + h + "\"";
        q.sql = "select problem_id, problem_key from problem where " + sq;
        q.cols = 2;
        break;
      }
    }
    return q;
  }

 private:
  std::mt19937_64 rng;
};

// Numbers compare as numbers; everything else as text without letter case
// only where the reference folds it (it gives back the stored spelling).
std::string norm(const std::string &v) {
  if (v == kNull) return v;
  char *end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (end && *end == '\0' && !v.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", d);
    return buf;
  }
  return v;
}
Row normRow(const Row &r) {
  Row o;
  for (const auto &v : r) o.push_back(norm(v));
  return o;
}
std::string show(const Answer &a) {
  if (!a.error.empty()) return "error: " + a.error;
  std::string s = std::to_string(a.rows.size()) + " rows\n";
  for (const Row &r : a.rows) {
    s += "  ";
    for (const auto &v : r) s += (v == kNull ? std::string("NULL") : v) + " | ";
    s += "\n";
  }
  return s;
}


bool agree(const Query &q, const Answer &h0, Ref &ref, std::string *why) {
  if (q.refusable && h0.error.find(Dialect::kRefusal) != std::string::npos) return true;
  if (!h0.error.empty()) return *why = "hvdci refused: " + h0.error, false;
  Answer h = h0;
  if (q.cols)
    for (Row &r : h.rows) r.resize(std::min(r.size(), q.cols));
  if (q.limit >= 0) {
    Answer all = ref.query(q.sql);
    if (!all.error.empty()) return *why = "reference refused: " + all.error, false;
    size_t want = std::min(size_t(q.limit), all.rows.size());
    if (h.rows.size() != want) return *why = "expected " + std::to_string(want) + " rows of\n" + show(all), false;
    std::multiset<Row> pool;
    for (const Row &r : all.rows) pool.insert(normRow(r));
    for (size_t i = 0; i < want; ++i) {
      Row r = normRow(h.rows[i]);
      if (r[q.keycol] != normRow(all.rows[i])[q.keycol])
        return *why = "row " + std::to_string(i) + " out of order in\n" + show(all), false;
      auto it = pool.find(r);
      if (it == pool.end()) return *why = "a row not in\n" + show(all), false;
      pool.erase(it);
    }
    if (h.more != (all.rows.size() > want))
      return *why = std::string(h.more ? "more rows said" : "no more rows said") + " of\n" + show(all), false;
    return true;
  }
  if (q.rownum >= 0) {
    Answer all = ref.query(q.sql_unlimited);
    std::multiset<Row> pool;
    for (const Row &r : all.rows) pool.insert(normRow(r));
    size_t want = std::min(size_t(q.rownum), all.rows.size());
    if (h.rows.size() != want) return *why = "expected " + std::to_string(want) + " rows of\n" + show(all), false;
    for (const Row &r : h.rows) {
      auto it = pool.find(normRow(r));
      if (it == pool.end()) return *why = "a row not in\n" + show(all), false;
      pool.erase(it);
    }
    return true;
  }
  Answer s = ref.query(q.sql);
  if (!s.error.empty()) return *why = "reference refused: " + s.error, false;
  std::vector<Row> a, b;
  for (const Row &r : h.rows) a.push_back(normRow(r));
  for (const Row &r : s.rows) b.push_back(normRow(r));
  bool ok = a.size() == b.size();
  if (ok && q.ordered) {
    for (size_t i = 0; ok && i < a.size(); ++i)
      for (size_t k = 0; k < q.keys; ++k) ok = ok && a[i][k] == b[i][k];
  }
  std::vector<Row> fa = a, fb = b;
  std::sort(fa.begin(), fa.end());
  std::sort(fb.begin(), fb.end());
  ok = ok && fa == fb;
  if (!ok) *why = "reference:\n" + show(s);
  return ok;
}

// Runs `count` queries from `seed`; the disagreements, each with the query
// and both answers.
std::vector<std::string> differ(uint64_t seed, int count) {
  std::vector<std::string> bad;
  Interp it;
  EXPECT_EQ(it.repo.rc(), 0);
  std::mt19937_64 rows(seed ^ 0x5eed);
  // Ids as several writers leave them: runs with blocks of ids between
  // them, and above the last, that were taken and never used.
  for (uint64_t skip : {37, 5, 70, 20}) {
    fill(it, rows, 20);
    uint64_t last = 0;
    EXPECT_EQ(dbgripglsq_get_lastseq(it.ctx(), DBGRIM_RID_INCIDENT, nullptr, &last), 1);
    EXPECT_EQ(dbgripssq_set_seq(it.ctx(), DBGRIM_RID_INCIDENT, nullptr, last + skip, 0), 1);
  }
  it.stmts("set base " + it.repo.base());
  // The listing's view leaves out flood-controlled incidents, and names
  // the problem of an incident whose problem row is gone by a text.
  Answer gone = it.query("select problem_id from incident where incident_id = 90 or incident_id = 184");
  EXPECT_EQ(gone.rows.size(), 2u);
  std::string dml = "update incident set flood_controlled = 1 where 'incident_id > 188 or incident_id = 60 or incident_id = 99'; ";
  for (const Row &r : gone.rows) dml += "delete from problem where problem_id = " + r[0] + "; ";
  it.stmts(dml + "commit");
  Ref ref;
  copy_relation(it, ref, "incident", kIncCols, std::size(kIncCols));
  copy_relation(it, ref, "problem", kProbCols, std::size(kProbCols));
  copy_relation(it, ref, "incident_file", kFileCols, std::size(kFileCols));
  ref.exec(Dialect::kListingView);
  if (::testing::Test::HasFatalFailure()) return bad;
  // Listings every run makes: every limit up to more than the view holds
  // (so one ends at each place the reads of id ranges can), fewer rows
  // than asked for, predicates the incident read tests (one on the id
  // itself) and one the view above tests, problem-key order with ties,
  // and the two incidents without a problem row.
  std::vector<Query> fixed;
  for (int last = 0; last <= 76; ++last) fixed.push_back(listing(last, "", "", 0));
  fixed.insert(fixed.end(), {
      listing(0, "error_number = 600", "i.error_number = 600", 0),
      listing(4, "error_number != 600", "i.error_number != 600", 0),
      listing(6, "incident_id < 70", "i.incident_id < 70", 0),
      listing(3, "incident_id > 150", "i.incident_id > 150", 0),
      listing(0, "incident_id > 200", "i.incident_id > 200", 0),
      listing(8, "status = 1 or error_number = 700", "i.status = 1 or i.error_number = 700", 0),
      listing(7, "problem_key like 'pk a%' or problem_key like 'Unknown%'",
              "v.problem_key like 'pk a%' or v.problem_key like 'Unknown%'", 0),
      listing(7, "", "", 1),
      listing(7, "error_number = 601", "i.error_number = 601", -1),
  });
  for (size_t i = 0; i < fixed.size(); ++i) {
    Answer h = it.query(fixed[i].hvd);
    std::string why;
    if (!agree(fixed[i], h, ref, &why))
      bad.push_back("listing " + std::to_string(i) + ": " + fixed[i].hvd + "\nhvdci: " + show(h) + why);
  }
  Gen g(seed);
  for (int i = 0; i < count; ++i) {
    Query q = g.next();
    Answer h = it.query(q.hvd);
    std::string why;
    if (!agree(q, h, ref, &why))
      bad.push_back("query " + std::to_string(i) + ": " + q.hvd + "\nhvdci: " + show(h) + why);
  }
  return bad;
}

uint64_t envNumber(const char *name, uint64_t dflt) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : dflt;
}

TEST(SqlReference, RandomQueriesAgreeWithSqlite) {
  uint64_t seed = envNumber("SQLREF_SEED", 163);
  int count = int(envNumber("SQLREF_COUNT", 600));
  std::vector<std::string> bad = differ(seed, count);
  for (size_t i = 0; i < bad.size() && i < 20; ++i) ADD_FAILURE() << bad[i];
  EXPECT_EQ(bad.size(), 0u) << "disagreements of " << count << " queries, seed " << seed;
}

}  // namespace

// Enough problems to close key pages: a TEXT key condition in another
// letter case still finds its rows there, and a range on it reads all.
TEST(SqlReference, TextKeyConditionsIgnoreLetterCaseOnClosedPages) {
  Interp it;
  for (int i = 0; i < 40; ++i) {
    auto h = std::make_unique<dbgriichd>();
    std::string pkey = "PK " + std::to_string(i);
    ASSERT_EQ(dbgrim_init_ichd(it.ctx(), h.get()), 1);
    ASSERT_EQ(dbgrim_pack_incinfo(it.ctx(), &h->hdr, "DUD", 600, 0, 0, "comp", nullptr, "comp", nullptr, nullptr,
                                  pkey.data(), uint16_t(pkey.size()), 0),
              1);
    ASSERT_EQ(dbgrim_pack_alert(it.ctx(), &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "m"), 1);
    ASSERT_EQ(dbgrim_create_incident(it.ctx(), &h->hdr, 0), 1);
  }
  it.stmts("set base " + it.repo.base());
  struct Case {
    const char *query;
    const char *count;
  } cases[] = {
      {"select count(*) from problem where problem_key = 'pk 3'", "1"},
      {"select count(*) from problem where problem_key = 'PK 3'", "1"},
      {"select count(*) from problem where problem_key in ('pk 3', 'Pk 30', 'pk 99')", "2"},
      {"select count(*) from problem where problem_key > 'comp'", "40"},
      {"select count(*) from problem where problem_key between 'pk 1' and 'PK 2'", "12"},
      // NOT IN and NOT BETWEEN choose no key; the other conditions may.
      {"select count(*) from problem where problem_key not in ('pk 3', 'PK 30') and problem_id > 0", "38"},
      {"select count(*) from problem where problem_key not between 'pk 1' and 'PK 2' and problem_id > 0", "28"},
      {"select count(*) from problem where impact1 not in (2, 7, 6, 3) and problem_id > 0", "40"},
      {"select count(*) from problem where impact1 not between 2 and 7 and problem_id > 0", "40"},
      {"select count(*) from problem where problem_id between 3 and 0 and impact1 not in (2, 7) and "
       "impact1 not in (1, 2, 0, 0)", "0"},
  };
  for (const Case &c : cases) {
    Answer a = it.query(c.query);
    ASSERT_TRUE(a.error.empty()) << c.query << ": " << a.error;
    ASSERT_EQ(a.rows.size(), 1u) << c.query;
    EXPECT_EQ(a.rows[0][0], c.count) << c.query;
  }
}

// What a statement prints: its rows, or its error alone (no header, no row
// count), substitution variables inside predicates, and the design's
// refusals with the restriction they name.
TEST(SqlReference, StatementsPrintTheirAnswerOrTheirErrorAlone) {
  Interp it;
  std::mt19937_64 rows(11);
  fill(it, rows, 12);
  it.stmts("set base " + it.repo.base());
  it.stmts("define inc 3");
  struct Case {
    const char *stmt;
    std::vector<const char *> shows;   // in this order
    std::vector<const char *> never;
  } cases[] = {
      {"select incident_id from incident where incident_id = ~inc;", {"INCIDENT_ID", "\n3 ", "1 rows fetched"}, {"DUD-"}},
      {"select count(*) from incident where incident_id <= ~inc or incident_id = 9;", {"\n4 ", "1 rows fetched"}, {"DUD-"}},
      {"show incident -p \"incident_id = ~inc\"", {"\n3 ", "1 rows fetched"}, {"DUD-"}},
      {"select incident_id from incident where incident_id = ~nosuch;", {"DUD-48418"}, {"rows fetched", "HVD Home"}},
      {"select incident_id from incident where incident_id = = 3;", {"DUD-48415"}, {"rows fetched", "HVD Home"}},
      {"select count(*) from incident where incident_id = = 3;", {"DUD-48415"}, {"rows fetched", "HVD Home"}},
      {"show incident -p \"incident_id = = 3\"", {"DUD-48415"}, {"rows fetched", "HVD Home"}},
      {"select incident_id from incident where incident_id > 99;", {"HVD Home", "0 rows fetched"}, {"DUD-"}},
      // Aggregates over a join count the joined rows: every incident has its problem.
      {"select count(*) from incident, problem where incident.problem_id = problem.problem_id;",
       {"COUNT(*)", "\n12 ", "1 rows fetched"}, {"DUD-"}},
      {"select count(*) from incident, problem where incident.problem_id = problem.problem_id and "
       "(incident.incident_id = 2 or incident.incident_id > 10);",
       {"\n3 ", "1 rows fetched"}, {"DUD-"}},
      {"select max(incident.incident_id) from incident, problem where incident.problem_id = problem.problem_id "
       "group by incident.problem_id having max(incident.incident_id) > 99;",
       {"0 rows fetched"}, {"DUD-"}},
      {"select incident.incident_id from incident, problem where incident.problem_id = problem.problem_id order by "
       "problem.impact2 desc;",
       {"DUD-48337", "neither a join key nor selected"}, {"rows fetched"}},
      // A condition with OR on incident fields tests every incident of the listing.
      {"select incident_id from vshowincb where incident_id = 4 or error_number = 99 or incident_id = 9;",
       {"\n9 ", "\n4 ", "2 rows fetched"}, {"DUD-"}},
      // A join's grouping leaves no view of its own behind, also when the statement fails.
      {"select count(*) from incident, problem where incident.problem_id = problem.problem_id group by nosuch;",
       {"DUD-48343"}, {"rows fetched"}},
      {"select count(*) from view;", {"\n0 ", "1 rows fetched"}, {"DUD-"}},
  };
  for (const Case &c : cases) {
    std::string out = it.stmts(c.stmt);
    size_t at = 0;
    for (const char *s : c.shows) {
      size_t f = out.find(s, at);
      EXPECT_NE(f, std::string::npos) << c.stmt << " shows no " << s << " in\n" << out;
      if (f != std::string::npos) at = f;
    }
    for (const char *s : c.never) EXPECT_EQ(out.find(s), std::string::npos) << c.stmt << " shows " << s << " in\n" << out;
  }
}
