// Views, predicate push-down, joins and the order-by area's record seek
// and count over small relations: process view's join definitions and
// errors, what push-down moves (and what it must leave), close orders of a
// view and its bases, and every join kind under both strategies compared
// with a nested-loop model, on fixed and on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmj.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/repository/engine/dbgrmqmv.h"
#include "repository/rel_make.h"

namespace {

using rt::Made;

// Fields of every test relation: K SB4, V SB4, S TEXT(8) whose surrogate
// is "none", PAD TEXT(300) so that a few hundred rows fill many pages.
const char kNone[] = "none";

struct Tab {
  Tab(rt::Repo &repo, const char *n, bool keyed = true) : m(repo), name(n) {
    EXPECT_EQ(m.fields({{"K", 4, 4}, {"V", 4, 4}, {"S", 9, 8, 1, kNone, 4}, {"PAD", 9, 300}}), "");
    EXPECT_EQ(m.create(name), "");
    EXPECT_EQ(m.open(name), "");
    if (keyed) {
      EXPECT_EQ(m.key("KK", {"K"}), "");
    }
  }
  void insert(std::optional<int32_t> k, int32_t v, const std::string &s = "x") {
    int32_t kk = k.value_or(0);
    std::string ss = s, pad(200, 'p');
    void *vals[4] = {&kk, &v, ss.data(), pad.data()};
    uint16_t lens[4] = {uint16_t(k ? 4 : 0), 4, uint16_t(ss.size()), uint16_t(pad.size())};
    ASSERT_EQ(dbgrmdmir_insert_record(m.ctx(), m.rh, vals, lens), 1) << rt::newest_error(m.ctx());
  }
  Made m;
  const char *name;
};

// A reading handle with its buffers defined and its scan made.
struct Side {
  // cb: the fetch callback of a relation that has no file.
  Side(dbgc *c, const char *name, dbgripfcb *cb = nullptr) : ctx(c) {
    ok = dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_READ, nullptr, nullptr, cb,
                                            cb ? 0u : uint32_t(DBGRMMD_OF_STORED), nullptr);
    if (!ok) return;
    void *vals[4] = {&k, &v, s, pad};
    dbgrmmddb_define_buffers(ctx, rh, vals, lens);
    dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); });
  }
  ~Side() {
    close_scan();
    if (rh && !dbgrmmdcra_close_record_access(ctx, &rh, 1)) ADD_FAILURE() << rt::newest_error(ctx);
  }
  void close_scan() {
    if (rh && rh->scan && dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); }))
      ADD_FAILURE() << rt::newest_error(ctx);
  }
  dbgrmqmss *scan() { return static_cast<dbgrmqmss *>(rh->scan); }
  std::string pred(const char *text) {
    return dbgrmqmp_predicate(ctx, rh, text, DBGRME_CANNED_NONE) ? "" : rt::newest_error(ctx);
  }
  // The K values of every row (-1 for NULL); "" or the error.
  std::string keys(std::vector<int32_t> *out) {
    for (;;) {
      uint32_t res = 0;
      if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) return rt::newest_error(ctx);
      if (res & DBGRMQM_EOD) return "";
      out->push_back(lens[0] ? k : -1);
    }
  }
  dbgc *ctx;
  dbgrmmdrh *rh = nullptr;
  int ok = 0;
  int32_t k = 0, v = 0;
  char s[9] = {}, pad[301] = {};
  uint16_t lens[4] = {};
};

// The view columns X, Y, Z of the test views map to base fields: X and Z
// to K and V of their base, Y is computed (not pushable).
struct Map {
  dbgrmmdrh *base[3] = {};
  const char *name[3] = {"K", nullptr, "V"};
  int16_t no[3] = {0, 0, 1};
  int calls = 0;
};
void mapper(dbgc *, void *mv, int16_t tag, dbgrmmdrh **rel, int16_t *fno, const char **name, uint32_t *pushable) {
  auto *m = static_cast<Map *>(mv);
  ++m->calls;
  int t = tag >= 0 && tag < 3 ? tag : 1;
  *rel = m->base[t];
  *fno = m->name[t] ? m->no[t] : 0;
  *name = m->name[t];
  *pushable = m->name[t] ? 1 : 0;
}

class Views : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  // A view handle over the given bases (columns X, Y, Z).
  std::unique_ptr<Side> view(std::vector<dbgrmmdrh *> bases) {
    if (!made_view) {
      made_view = std::make_unique<Made>(repo);
      EXPECT_EQ(made_view->fields({{"X", 4, 4}, {"Y", 4, 4}, {"Z", 4, 4}}), "");
      EXPECT_EQ(made_view->create("VW"), "");
      made_view->close();
    }
    auto v = std::make_unique<Side>(ctx(), "VW");
    v->rh->related_cnt = int16_t(bases.size());
    for (size_t i = 0; i < bases.size(); ++i) v->rh->related[i] = bases[i];
    return v;
  }
  uint32_t eval(void *st) {
    uint32_t r = 9;
    EXPECT_EQ(dbgrme_eval(ctx(), static_cast<dbgrmepst *>(st), &r), 1) << rt::newest_error(ctx());
    return r;
  }
  rt::Repo repo;
  std::unique_ptr<Made> made_view;
};

TEST_F(Views, ProcessViewJoinDefinitions) {
  Tab p(repo, "P"), i(repo, "I");
  struct Case {
    const char *text;
    int nbases;
    const char *err;
    uint32_t kind;
    const char *left, *right;   // names joined by ","
  } cases[] = {
      {"P.K = I.V", 2, "", 1, "K", "V"},
      {"P.K = I.V(+)", 2, "", 2, "K", "V"},
      {"P.K(+) = I.V", 2, "", 1, "K", "V"},
      {"P.K = I.V and P.V = I.K", 2, "", 1, "K,V", "V,K"},
      {"I.V = P.K and P.V = I.K", 2, "", 1, "V,K", "K,V"},
      {"P.K = I.V and P.V = I.K(+)", 2, "48292()", 0, "", ""},
      {"P.K = 5", 2, "", 5, "", ""},
      {nullptr, 2, "", 5, "", ""},
      {"P.K = P.V", 1, "", 0, "", ""},
      {"P.K = P.V(+)", 1, "48293()", 0, "", ""},
      {"P.K = I.V and P.V = I.K and P.K = I.K and P.V = I.V and P.S = I.S and P.PAD = I.PAD", 2,
       "48206(4,6,5)", 0, "", ""},
  };
  for (const Case &c : cases) {
    Side ps(ctx(), "P"), is(ctx(), "I");
    std::vector<dbgrmmdrh *> bases{ps.rh};
    if (c.nbases == 2) bases.push_back(is.rh);
    auto v = view(bases);
    Map map;
    map.base[0] = map.base[2] = ps.rh;
    dbgrmmdjside l, r;
    uint32_t kind = 99;
    int ok = dbgrmmdpv_process_view(ctx(), v->rh, c.text, &mapper, &map, &l, &r, &kind);
    std::string what = c.text ? c.text : "(none)";
    if (*c.err) {
      EXPECT_EQ(ok, 0) << what;
      EXPECT_EQ(rt::newest_error(ctx()), c.err) << what;
      continue;
    }
    ASSERT_EQ(ok, 1) << what << " " << rt::newest_error(ctx());
    EXPECT_EQ(kind, c.kind) << what;
    auto names = [](const dbgrmmdjside &s) {
      std::string out;
      for (int n = 0; n < s.cnt; ++n) out += std::string(n ? "," : "") + s.names[n];
      return out;
    };
    EXPECT_EQ(names(l), c.left) << what;
    EXPECT_EQ(names(r), c.right) << what;
    if (c.kind == 1 || c.kind == 2) {
      // Sides name their relations; the conditions left every predicate.
      bool swapped = std::string(c.text).rfind("I.", 0) == 0;
      EXPECT_EQ(l.rh, swapped ? is.rh : ps.rh) << what;
      EXPECT_EQ(r.rh, swapped ? ps.rh : is.rh) << what;
      EXPECT_EQ(ps.rh->pred, nullptr) << what;
      EXPECT_EQ(is.rh->pred, nullptr) << what;
      EXPECT_EQ(eval(v->rh->inner_pred), 1u) << what;
    }
    if (c.kind == 5) {
      EXPECT_EQ(l.rh, ps.rh);
      EXPECT_EQ(r.rh, is.rh);
    }
    // The WHERE state moved to the internal slot.
    EXPECT_EQ(v->rh->pred, nullptr) << what;
    if (c.text && c.kind != 1 && c.kind != 2) {
      // A condition on one base moved down into that base.
      ASSERT_NE(ps.rh->pred, nullptr) << what;
      EXPECT_EQ(eval(v->rh->inner_pred), 1u) << what;
    }
  }
}

// What push-down moves into the base of a one-relation view, seen in the
// rows the base then delivers and in the pages its scan reads.
TEST_F(Views, PushDownMovesWhatOneBaseCanApply) {
  Tab p(repo, "P");
  for (int32_t k = 0; k < 300; ++k) p.insert(k, k % 7);
  uint32_t full_pages = 0;
  {
    Side all(ctx(), "P");
    std::vector<int32_t> ks;
    ASSERT_EQ(all.keys(&ks), "");
    ASSERT_EQ(ks.size(), 300u);
    full_pages = all.scan()->pages_read;
    ASSERT_GT(full_pages, 10u);
  }
  struct Case {
    const char *text;
    size_t base_rows;   // rows the base delivers afterwards
    bool moved;         // something went into the base predicate
    int pages;          // 1 fewer than a quarter of a full scan, -1 all, 0 not looked at
  } cases[] = {
      {"X = 5", 1, true, 1},
      {"X >= 100 and X < 110", 10, true, 1},
      {"X >= 100 and X < 110 and Y = 3", 10, true, 1},
      {"X = 5 or X = 6", 300, false, -1},
      {"Y = 5", 300, false, -1},
      {"Z = 3", 43, true, -1},
      {"P.K = 7", 1, true, 1},
      {"ROWNUM < 4", 3, true, 0},
  };
  for (const Case &c : cases) {
    Side ps(ctx(), "P");
    auto v = view({ps.rh});
    Map map;
    map.base[0] = map.base[2] = ps.rh;
    ASSERT_EQ(v->pred(c.text), "") << c.text;
    ASSERT_EQ(dbgrmqmvo_view_optimization(ctx(), v->rh, 1, v->rh->related, &mapper, &map), 1)
        << c.text << " " << rt::newest_error(ctx());
    EXPECT_EQ(ps.rh->pred != nullptr, c.moved) << c.text;
    std::vector<int32_t> ks;
    ASSERT_EQ(ps.keys(&ks), "") << c.text;
    EXPECT_EQ(ks.size(), c.base_rows) << c.text;
    if (c.pages > 0) {
      EXPECT_LT(ps.scan()->pages_read, full_pages / 4) << c.text;
    } else if (c.pages < 0) {
      EXPECT_GE(ps.scan()->pages_read, full_pages) << c.text;
    }
  }
}

// Over two bases only field-against-constant conditions move, and never
// into the base that supplies NULLs to an outer join.
TEST_F(Views, PushDownOverTwoBases) {
  Tab p(repo, "P"), i(repo, "I");
  for (int32_t k = 0; k < 30; ++k) {
    p.insert(k, k % 3);
    i.insert(k, k % 5);
  }
  struct Case {
    const char *text;
    size_t p_rows, i_rows;   // rows each base delivers afterwards
  } cases[] = {
      {"P.K = I.V and I.K = 3 and P.V = 2 and P.K < I.K", 10, 1},
      {"P.K = I.V(+) and I.K = 3 and P.V = 2 and P.K < I.K", 10, 30},
      {"P.K = I.V and (I.K = 3 or P.V = 2)", 30, 30},
  };
  for (const Case &c : cases) {
    Side ps(ctx(), "P"), is(ctx(), "I");
    auto v = view({ps.rh, is.rh});
    Map map;
    dbgrmmdjside l, r;
    uint32_t kind = 0;
    ASSERT_EQ(dbgrmmdpv_process_view(ctx(), v->rh, c.text, &mapper, &map, &l, &r, &kind), 1)
        << c.text << " " << rt::newest_error(ctx());
    std::vector<int32_t> pk, ik;
    ASSERT_EQ(ps.keys(&pk), "");
    ASSERT_EQ(is.keys(&ik), "");
    EXPECT_EQ(pk.size(), c.p_rows) << c.text;
    EXPECT_EQ(ik.size(), c.i_rows) << c.text;
    EXPECT_EQ(map.calls, 0) << c.text;
  }
}

// Closing the view before its base, or the base before the view, leaves
// no predicate pointing at freed comparisons (AddressSanitizer watches).
TEST_F(Views, CloseOrderOfViewAndBase) {
  Tab p(repo, "P");
  for (int32_t k = 0; k < 20; ++k) p.insert(k, 1);
  for (bool view_first : {true, false}) {
    Side ps(ctx(), "P");
    auto v = view({ps.rh});
    Map map;
    map.base[0] = map.base[2] = ps.rh;
    ASSERT_EQ(v->pred("X < 5 and Z = 1"), "");
    ASSERT_EQ(dbgrmqmvo_view_optimization(ctx(), v->rh, 1, v->rh->related, &mapper, &map), 1)
        << rt::newest_error(ctx());
    ASSERT_NE(ps.rh->pushed_borrowed, nullptr);
    if (view_first) {
      v.reset();
      // The base lost the borrowed conditions: every row passes.
      std::vector<int32_t> ks;
      ASSERT_EQ(ps.keys(&ks), "");
      EXPECT_EQ(ks.size(), 20u);
      EXPECT_EQ(ps.rh->pushed_borrowed, nullptr);
    } else {
      std::vector<int32_t> ks;
      ASSERT_EQ(ps.keys(&ks), "");
      EXPECT_EQ(ks.size(), 5u);
      ps.close_scan();
      EXPECT_EQ(v->rh->pushed_lent, nullptr);
      v.reset();
    }
  }
}

// One delivered pair of a join: the driving row's K and V, the joined
// row's K and V (-1 for NULL), and whether the answer was 10.
using Pair = std::tuple<int32_t, int32_t, int32_t, int32_t, int>;

struct Data {
  std::vector<std::pair<std::optional<int32_t>, int32_t>> d, j;   // (K, V)
};

// What a nested loop over the rows gives for a join kind.
std::vector<Pair> model(const Data &x, uint32_t kind) {
  std::vector<Pair> out;
  for (auto &[dk, dv] : x.d) {
    int n = 0;
    for (auto &[jk, jv] : x.j) {
      if (kind != DBGRMJ_K_ALL && !(dk && jk && *dk == *jk)) continue;
      ++n;
      if (kind <= DBGRMJ_K_OUTER || kind == DBGRMJ_K_ALL) out.emplace_back(dk.value_or(-1), dv, jk.value_or(-1), jv, 0);
    }
    if (kind == DBGRMJ_K_OUTER && !n) out.emplace_back(dk.value_or(-1), dv, -1, -1, 0);
    if ((kind == DBGRMJ_K_EXISTS && n) || (kind == DBGRMJ_K_NOTEXISTS && !n)) out.emplace_back(dk.value_or(-1), dv, 0, 0, 1);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Joins : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  void load(const Data &x, int round = 0) {
    dname = "D" + std::to_string(round);
    jname = "J" + std::to_string(round);
    d = std::make_unique<Tab>(repo, dname.c_str());
    j = std::make_unique<Tab>(repo, jname.c_str());
    for (auto &[k, v] : x.d) d->insert(k, v);
    for (auto &[k, v] : x.j) j->insert(k, v);
  }
  struct Run {
    std::vector<Pair> pairs;
    std::string err;
    uint32_t jflags = 0;           // the joined handle's flags after the first join fetch
    bool d_sorted = false, j_sorted = false;
    bool null_row_ok = true;       // every NULL row: lengths 0, surrogate in S
  };
  // Runs a join the way the access layer drives it: fetch a driving row,
  // then ask the joined handle until it answers 0 (or 10).
  Run join(uint32_t kind, uint32_t hint, int32_t dir, const char *dpred = nullptr, const char *jpred = nullptr) {
    Run r;
    Side ds(ctx(), dname.c_str()), js(ctx(), jname.c_str(), jcb);
    if (dpred && !ds.pred(dpred).empty()) return r.err = "dpred", r;
    if (jpred && !js.pred(jpred).empty()) return r.err = "jpred", r;
    const char *names[] = {"K"};
    uint16_t n = kind == DBGRMJ_K_ALL ? 0 : 1;
    if (!dbgrmjoj_open_join(ctx(), ds.rh, nullptr, names, n, DBGRMJ_DRIVING, hint, dir, kind) ||
        !dbgrmjoj_open_join(ctx(), ds.rh, js.rh, names, n, DBGRMJ_JOINED, 0, 0, kind == DBGRMJ_K_ALL ? kind : 0))
      return r.err = rt::newest_error(ctx()), r;
    bool first = true;
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t res = 0;
      if (!dbgrmqmf_fetch(ctx(), ds.rh, &res, nullptr)) return r.err = rt::newest_error(ctx()), r;
      bool dend = res & DBGRMQM_EOD;
      for (;;) {
        uint32_t a = 99;
        if (!dbgrmqmf_fetch(ctx(), js.rh, &a, nullptr)) return r.err = rt::newest_error(ctx()), r;
        if (first) r.jflags = js.rh->flags, first = false;
        if (dend) {
          if (a != DBGRMJ_A_EOD) r.err = "answer " + std::to_string(a) + " after the end";
          r.d_sorted = ds.scan()->ob != nullptr;
          r.j_sorted = js.scan()->ob != nullptr;
          std::sort(r.pairs.begin(), r.pairs.end());
          return r;
        }
        int32_t dk = ds.lens[0] ? ds.k : -1;
        if (a == DBGRMJ_A_NONE) break;
        if (a == DBGRMJ_A_DECIDED) {
          r.pairs.emplace_back(dk, ds.v, 0, 0, 1);
          break;
        }
        if (a != DBGRMJ_A_ROW) return r.err = "answer " + std::to_string(a), r;
        bool null_row = js.lens[1] == 0;
        if (null_row && (js.lens[0] || js.lens[2] || memcmp(js.s, kNone, 5) != 0)) r.null_row_ok = false;
        r.pairs.emplace_back(dk, ds.v, null_row ? -1 : js.lens[0] ? js.k : -1, null_row ? -1 : js.v, 0);
      }
    }
    r.err = "no end";
    return r;
  }
  rt::Repo repo;
  std::unique_ptr<Tab> d, j;
  std::string dname, jname;
  dbgripfcb *jcb = nullptr;   // J has no file: its rows come from this callback
};

// The rows of a joined relation without a file, made by its fetch callback,
// which counts how often a query starts over them and how many it makes.
struct ExtRows {
  std::vector<std::pair<int32_t, int32_t>> rows;   // (K, V)
  size_t at = 0;
  int starts = 0, made = 0;
};
ExtRows g_ext;

void ext_rows(dbgc *, void **, void *, void *vals, uint16_t **lens, uint32_t *eod, uint16_t op, int32_t, void **,
              uint16_t *, void **, uint16_t *) {
  if (op == 2) ++g_ext.starts;
  if (op == 2 || op == 16 || op == 32) g_ext.at = 0;
  if (op != 8) return;
  if (g_ext.at >= g_ext.rows.size()) {
    *eod = 1;
    return;
  }
  auto **v = static_cast<void **>(vals);
  const auto &[k, val] = g_ext.rows[g_ext.at++];
  memcpy(v[0], &k, 4);
  memcpy(v[1], &val, 4);
  memcpy(v[2], "x", 1);
  *lens[0] = *lens[1] = 4;
  *lens[2] = 1;
  *lens[3] = 0;
  ++g_ext.made;
}

const char *kind_name(uint32_t k) {
  static const char *const n[] = {"plain", "inner", "outer", "exists", "not-exists", "all"};
  return k < 6 ? n[k] : "?";
}

// The fixed cases: each kind under both strategies and both directions
// against the model.
TEST_F(Joins, EveryKindAgainstTheModel) {
  Data x;
  // D: 1 (no match), 2 twice (equal driving values), 3 (three matches),
  // NULL; J: 2 twice, 3 three times, 4, NULL.
  x.d = {{1, 10}, {2, 20}, {2, 21}, {3, 30}, {std::nullopt, 40}};
  x.j = {{2, 200}, {2, 201}, {3, 300}, {3, 301}, {3, 302}, {4, 400}, {std::nullopt, 500}};
  load(x);
  for (uint32_t kind = 0; kind <= DBGRMJ_K_ALL; ++kind)
    for (uint32_t hint : {DBGRMJ_H_NL, DBGRMJ_H_SM})
      for (int32_t dir : {1, -1}) {
        Run r = join(kind, hint, dir);
        std::string what = std::string(kind_name(kind)) + " hint " + std::to_string(hint) + " dir " + std::to_string(dir);
        ASSERT_EQ(r.err, "") << what;
        EXPECT_EQ(r.pairs, model(x, kind)) << what;
        EXPECT_TRUE(r.null_row_ok) << what;
        bool sm = kind == DBGRMJ_K_EXISTS || kind == DBGRMJ_K_NOTEXISTS || (kind != DBGRMJ_K_ALL && hint == DBGRMJ_H_SM);
        EXPECT_EQ((r.jflags & DBGRMJ_HF_SM) != 0, sm) << what;
        EXPECT_EQ((r.jflags & DBGRMJ_HF_NL) != 0, !sm) << what;
        // A join without a condition never sorts either side.
        if (kind == DBGRMJ_K_ALL) {
          EXPECT_FALSE(r.d_sorted || r.j_sorted) << what;
        }
      }
}

// Answers per driving row, in order: an inner join's unmatched row answers
// 0 at once; an outer join gives one NULL row then 0.
TEST_F(Joins, AnswersForOneDrivingRow) {
  Data x;
  x.d = {{1, 10}};
  x.j = {{2, 200}};
  load(x);
  for (uint32_t hint : {DBGRMJ_H_NL, DBGRMJ_H_SM})
    for (uint32_t kind : {DBGRMJ_K_INNER, DBGRMJ_K_OUTER, DBGRMJ_K_NOTEXISTS}) {
      Side ds(ctx(), dname.c_str()), js(ctx(), jname.c_str());
      const char *names[] = {"K"};
      ASSERT_EQ(dbgrmjoj_open_join(ctx(), ds.rh, nullptr, names, 1, DBGRMJ_DRIVING, hint, 1, kind), 1);
      ASSERT_EQ(dbgrmjoj_open_join(ctx(), ds.rh, js.rh, names, 1, DBGRMJ_JOINED, 0, 0, 0), 1);
      // A projection of the joined relation, whose length the NULL row clears.
      const dbgrmmdrfl *desc = nullptr;
      void *pval = nullptr;
      int16_t plen = 99;
      ASSERT_EQ(dbgrmmddpf_define_projection_function(ctx(), js.rh, &desc, "length(S)", &pval, &plen), 1)
          << rt::newest_error(ctx());
      uint32_t res = 0;
      ASSERT_EQ(dbgrmqmf_fetch(ctx(), ds.rh, &res, nullptr), 1);
      std::vector<uint32_t> got;
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(dbgrmqmf_fetch(ctx(), js.rh, &res, nullptr), 1) << rt::newest_error(ctx());
        got.push_back(res);
      }
      std::vector<uint32_t> want = kind == DBGRMJ_K_INNER   ? std::vector<uint32_t>{0}
                                   : kind == DBGRMJ_K_OUTER ? std::vector<uint32_t>{2, 0}
                                                            : std::vector<uint32_t>{10};
      got.resize(want.size());
      EXPECT_EQ(got, want) << kind_name(kind) << " hint " << hint;
      if (kind == DBGRMJ_K_OUTER) {
        // The NULL row: lengths 0, the surrogate in S, projection length 0.
        EXPECT_EQ(js.lens[0], 0);
        EXPECT_EQ(js.lens[2], 0);
        EXPECT_STREQ(js.s, kNone);
        EXPECT_EQ(plen, 0);
      }
      ASSERT_EQ(dbgrmqmf_fetch(ctx(), ds.rh, &res, nullptr), 1);
      ASSERT_EQ(dbgrmqmf_fetch(ctx(), js.rh, &res, nullptr), 1);
      EXPECT_EQ(res, DBGRMJ_A_EOD);
    }
}

// Strategy choice at the first join fetch, and the declaration's errors.
TEST_F(Joins, StrategyChoiceAndDeclarationErrors) {
  Data x;
  for (int32_t k = 0; k < 101; ++k) x.d.emplace_back(k, k);
  for (int32_t k = 0; k < 101; k += 3) x.j.emplace_back(k, k);
  load(x);
  struct Case {
    const char *dpred;
    bool on_k;                             // the predicate's field, K or V
    uint32_t want;
  } cases[] = {
      {"K >= 0", true, DBGRMJ_HF_SM},      // 101 sorted driving rows
      {"K >= 1", true, DBGRMJ_HF_NL},      // 100 rows and a key
      {"V >= 0", false, DBGRMJ_HF_SM},     // a full scan of 101 rows
      {"V >= 1", false, DBGRMJ_HF_NL},     // a full scan of 100 sorted rows, J keyed on K
  };
  for (const Case &c : cases) {
    Run r = join(DBGRMJ_K_INNER, DBGRMJ_H_CHOOSE, 1, c.dpred);
    ASSERT_EQ(r.err, "") << c.dpred;
    EXPECT_EQ(r.jflags & (DBGRMJ_HF_SM | DBGRMJ_HF_NL), c.want) << c.dpred;
    // Nested loop drops the joined relation's ordering.
    EXPECT_EQ(r.j_sorted, c.want == DBGRMJ_HF_SM) << c.dpred;
    const int32_t least = c.dpred[5] - '0';
    Data y = x;
    y.d.erase(std::remove_if(y.d.begin(), y.d.end(),
                             [&](auto &p) { return (c.on_k ? *p.first : p.second) < least; }),
              y.d.end());
    EXPECT_EQ(r.pairs, model(y, DBGRMJ_K_INNER)) << c.dpred;
  }

  Side ds(ctx(), dname.c_str()), js(ctx(), jname.c_str());
  const char *names[] = {"K", "V", "S", "PAD", "K", "V"};
  struct Bad {
    dbgrmmdrh *d, *j;
    uint16_t n;
    uint32_t node, hint, kind;
    const char *want;
  } bad[] = {
      {nullptr, nullptr, 1, 1, 1, 1, "48200(2)"},
      {ds.rh, nullptr, 1, 1, 3, 1, "dbgrmjoj_open_join_invalid_hint"},
      {ds.rh, nullptr, 1, 3, 1, 1, "dbgrmjoj_open_join_invalid_node_type"},
      {ds.rh, nullptr, 6, 1, 1, 1, "48206(4,6,5)"},
      {ds.rh, js.rh, 1, 2, 0, 0, "48206(5,1,0)"},   // the driving side was not declared
  };
  for (const Bad &b : bad) {
    EXPECT_EQ(dbgrmjoj_open_join(ctx(), b.d, b.j, names, b.n, b.node, b.hint, 1, b.kind), 0) << b.want;
    std::string e = rt::newest_error(ctx());
    EXPECT_NE(e.find(b.want), std::string::npos) << e;
  }
  const char *unknown[] = {"NOPE"};
  EXPECT_EQ(dbgrmjoj_open_join(ctx(), ds.rh, nullptr, unknown, 1, 1, 1, 1, 1), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48207('NOPE')");
  EXPECT_EQ(ds.rh->join_type, DBGRMJ_NONE);
  const char *rownum[] = {"ROWNUM"};
  EXPECT_EQ(dbgrmjoj_open_join(ctx(), ds.rh, nullptr, rownum, 1, 1, 1, 1, 1), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48207('ROWNUM')");
}

// A joined relation whose rows come from a callback without a key on the
// join field: the nested loop would have the callback make every row again
// for each driving row, so the choice is sort-merge even for a small keyed
// driving relation; with such a key the nested loop stays.
TEST_F(Joins, CallbackRowsWithoutAJoinKeyAreMadeOnce) {
  Data x;
  for (int32_t k = 0; k < 30; ++k) x.d.emplace_back(k, k);
  x.j = {{2, 200}, {2, 201}, {3, 300}, {5, 500}, {40, 4000}};
  load(x);
  for (bool keyed : {false, true}) {
    std::string name = keyed ? "XJK" : "XJ";
    {
      Made m(repo);
      ASSERT_EQ(m.fields({{"K", 4, 4}, {"V", 4, 4}, {"S", 9, 8, 1, kNone, 4}, {"PAD", 9, 300}}), "");
      ASSERT_EQ(dbgrmmdcrf_create_relation_full(ctx(), &m.rh, name.c_str(), 0, 1, 0, reinterpret_cast<void *>(&ext_rows),
                                                nullptr),
                1)
          << rt::newest_error(ctx());
      m.close();
      if (keyed) {
        ASSERT_EQ(dbgrmmdora_open_record_access_full(ctx(), name.c_str(), &m.rh, DBGRMMD_WRITE, nullptr, nullptr,
                                                     &ext_rows, DBGRMMD_OF_NOFILECHK, nullptr),
                  1)
            << rt::newest_error(ctx());
        ASSERT_EQ(m.key("XK", {"K"}), "");
        m.close();
      }
    }
    jname = name;
    jcb = &ext_rows;
    g_ext.rows.clear();
    for (auto &[k, v] : x.j) g_ext.rows.emplace_back(*k, v);
    for (uint32_t kind : {DBGRMJ_K_INNER, DBGRMJ_K_OUTER}) {
      g_ext.starts = g_ext.made = 0;
      Run r = join(kind, DBGRMJ_H_CHOOSE, 1, "K >= 0");
      std::string what = name + " " + kind_name(kind);
      ASSERT_EQ(r.err, "") << what;
      EXPECT_EQ(r.pairs, model(x, kind)) << what;
      EXPECT_EQ(r.jflags & (DBGRMJ_HF_SM | DBGRMJ_HF_NL), keyed ? DBGRMJ_HF_NL : DBGRMJ_HF_SM) << what;
      if (!keyed) {
        EXPECT_LE(g_ext.starts, 2) << what;
        EXPECT_LE(g_ext.made, 2 * int(x.j.size())) << what;
      }
    }
  }
  jcb = nullptr;
}

// A keyed query re-run by a soft reset with another bind value, with the
// pre-cache on (as the nested loop runs its joined relation), finds the
// rows of the new value.
TEST_F(Joins, SoftResetWithPreCacheScansTheNewRange) {
  Data x;
  for (int32_t k = 0; k < 200; ++k) x.d.emplace_back(k, k);
  x.j = x.d;
  load(x);
  Side q(ctx(), dname.c_str());
  int32_t want = 0;
  ASSERT_EQ(dbgrmqmb_bind(ctx(), q.rh, &want, DBGRM_T_SB4, 4, 1), 1);
  ASSERT_EQ(q.pred("K = :1"), "");
  ASSERT_EQ(dbgrmqmfs_fetch_services(ctx(), q.rh, DBGRMQM_FS_PRECACHE, nullptr, 0), 1);
  for (int32_t v : {5, 150, 5, 199, 0}) {
    want = v;
    ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), q.rh, 0), 1) << rt::newest_error(ctx());
    uint32_t before = q.scan()->pages_read;
    std::vector<int32_t> ks;
    ASSERT_EQ(q.keys(&ks), "");
    EXPECT_EQ(ks, std::vector<int32_t>{v});
    EXPECT_LE(q.scan()->pages_read - before, 3u) << v;
  }
}

TEST(JoinTypes, SetTyp) {
  dbgrmmdfd fd{};
  const uint32_t in[] = {15, 16, 17, 18, 19, 1, 6, 9, 14, 20};
  const uint32_t out[] = {1, 2, 3, 4, 5, 1, 6, 9, 14, 20};
  for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) {
    fd.type = in[i];
    EXPECT_EQ(dbgrmj_set_typ(&fd), out[i]) << in[i];
  }
}

// Random data in both relations (small key range, some NULL keys, runs of
// equal values): every kind, strategy and direction against the model.
TEST_F(Joins, RandomisedAgainstTheModel) {
  std::mt19937 rng(43);
  for (int round = 0; round < 4; ++round) {
    Data x;
    int nd = 5 + int(rng() % 40), nj = 5 + int(rng() % 60), range = 2 + int(rng() % 12);
    auto key = [&]() -> std::optional<int32_t> {
      if (rng() % 10 == 0) return std::nullopt;
      return int32_t(rng() % uint32_t(range));
    };
    for (int i = 0; i < nd; ++i) x.d.emplace_back(key(), i);
    for (int i = 0; i < nj; ++i) x.j.emplace_back(key(), 1000 + i);
    load(x, round);
    for (uint32_t kind = 0; kind <= DBGRMJ_K_ALL; ++kind)
      for (uint32_t hint : {DBGRMJ_H_NL, DBGRMJ_H_SM, DBGRMJ_H_CHOOSE})
        for (int32_t dir : {1, -1}) {
          Run r = join(kind, hint, dir);
          std::string what = "round " + std::to_string(round) + " " + kind_name(kind) + " hint " +
                             std::to_string(hint) + " dir " + std::to_string(dir);
          ASSERT_EQ(r.err, "") << what;
          ASSERT_EQ(r.pairs, model(x, kind)) << what;
        }
  }
}

// The order-by area's record count and seek.
TEST_F(Joins, RecordSeekAndCount) {
  Data x;
  x.d = {{5, 1}, {3, 2}, {9, 3}, {1, 4}};
  x.j = {{1, 1}};
  load(x);
  Side q(ctx(), dname.c_str());
  const char *by[] = {"K"};
  ASSERT_EQ(dbgrmqmo_order_by(ctx(), q.rh, by, 1, 1, 0, 0), 1) << rt::newest_error(ctx());
  uint32_t n = 99;
  ASSERT_EQ(dbgrmqmrc_record_count(ctx(), q.rh, &n), 1) << rt::newest_error(ctx());
  EXPECT_EQ(n, 0u);
  std::vector<int32_t> ks;
  ASSERT_EQ(q.keys(&ks), "");
  EXPECT_EQ(ks, (std::vector<int32_t>{1, 3, 5, 9}));
  ASSERT_EQ(dbgrmqmrc_record_count(ctx(), q.rh, &n), 1);
  EXPECT_EQ(n, 4u);
  struct Seek {
    uint32_t to;
    std::vector<int32_t> rest;
  } seeks[] = {{0, {1, 3, 5, 9}}, {3, {9}}, {1, {3, 5, 9}}};
  for (const Seek &s : seeks) {
    ASSERT_EQ(dbgrmqmsr_seek_record(ctx(), q.rh, s.to), 1) << rt::newest_error(ctx());
    ks.clear();
    ASSERT_EQ(q.keys(&ks), "");
    EXPECT_EQ(ks, s.rest) << s.to;
  }
  EXPECT_EQ(dbgrmqmsr_seek_record(ctx(), q.rh, 4), 0);
  std::string e = rt::newest_error(ctx());
  EXPECT_NE(e.find("dbgrmqmrc_record_count_no_order_by"), std::string::npos) << e;
  EXPECT_NE(e.find(",4,4)"), std::string::npos) << e;

  Side plain(ctx(), dname.c_str());
  EXPECT_EQ(dbgrmqmrc_record_count(ctx(), plain.rh, &n), 0);
  e = rt::newest_error(ctx());
  EXPECT_NE(e.find("dbgrmqmrc_record_count_no_order_by"), std::string::npos) << e;
  EXPECT_EQ(dbgrmqmsr_seek_record(ctx(), plain.rh, 0), 0);
  e = rt::newest_error(ctx());
  EXPECT_NE(e.find("dbgrmqmrc_record_count_no_order_by"), std::string::npos) << e;
  EXPECT_EQ(dbgrmqmrc_record_count(ctx(), nullptr, &n), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
}

// ROWNUM numbers the view's rows: it stays on an ordered view and moves to
// the first base of an unordered one.
TEST_F(Views, RownumStaysOnAnOrderedView) {
  Tab p(repo, "P");
  for (int32_t k = 0; k < 10; ++k) p.insert(k, 1);
  for (bool ordered : {false, true}) {
    Side ps(ctx(), "P");
    auto v = view({ps.rh});
    Map map;
    map.base[0] = map.base[2] = ps.rh;
    const char *by[] = {"X"};
    if (ordered) {
      ASSERT_EQ(dbgrmqmo_order_by(ctx(), v->rh, by, 1, 1, 0, 0), 1) << rt::newest_error(ctx());
    }
    ASSERT_EQ(v->pred("ROWNUM < 4"), "");
    ASSERT_EQ(dbgrmqmvo_view_optimization(ctx(), v->rh, 1, v->rh->related, &mapper, &map), 1)
        << rt::newest_error(ctx());
    std::vector<int32_t> ks;
    ASSERT_EQ(ps.keys(&ks), "");
    EXPECT_EQ(ks.size(), ordered ? 10u : 3u) << ordered;
  }
}

}  // namespace
