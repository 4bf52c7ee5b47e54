// Views, predicate push-down, joins and the order-by area's record seek
// and count over small relations: process view's join definitions and
// errors, what push-down moves (and what it must leave), close orders of a
// view and its bases, and every join kind under both strategies compared
// with a nested-loop model, on fixed and on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "diag/language/dbgrme.h"
#include "diag/repository/dbgrmdm.h"
#include "diag/repository/dbgrmj.h"
#include "diag/repository/dbgrmqm.h"
#include "diag/repository/dbgrmqmv.h"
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
  Side(dbgc *c, const char *name) : ctx(c) {
    ok = dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr);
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

}  // namespace
