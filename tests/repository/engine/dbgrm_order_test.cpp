// Ordering and grouping (NULLs and signed values, ROWCNT, aggregates),
// projection functions, query reset and fetch services, row tracing and
// the purge for retention.
#include <gtest/gtest.h>

#include <cstdarg>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgd.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgsm.h"
#include "repository/dbgrm_query2.h"
#include "repository/trc_catch.h"

namespace {

using q2::H;
using q2::Rec;
using q2::Tab;

class Order : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

std::vector<std::optional<int32_t>> values(const std::vector<Rec> &rows) {
  std::vector<std::optional<int32_t>> out;
  for (const Rec &r : rows) out.push_back(r.v);
  return out;
}

const char *const kV[] = {"V"};
const char *const kT[] = {"T"};
const char *const kVT[] = {"V", "T"};

TEST_F(Order, NullsAndSignedValues) {
  Tab tab(repo, "ORD");
  std::optional<int32_t> vs[] = {5, -2, std::nullopt, 0, -7, 3, -2};
  uint32_t id = 0;
  for (auto v : vs) ASSERT_EQ(tab.insert({++id, v, "t", 10}), 1) << rt::newest_error(ctx());
  tab.m.close();
  using V = std::vector<std::optional<int32_t>>;
  struct Case {
    int32_t dir;
    V want;
  } cases[] = {
      {1, V{-7, -2, -2, 0, 3, 5, std::nullopt}},
      {-1, V{std::nullopt, 5, 3, 0, -2, -2, -7}},
  };
  for (const Case &c : cases) {
    H h(ctx(), "ORD");
    ASSERT_EQ(dbgrmqmo_order_by(ctx(), h.rh, kV, 1, c.dir, 0, 0), 1) << rt::newest_error(ctx());
    EXPECT_EQ(values(h.all()), c.want) << c.dir;
    // A soft reset delivers the same order again.
    ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), h.rh, 0), 1) << rt::newest_error(ctx());
    EXPECT_EQ(values(h.all()), c.want) << c.dir;
  }
  struct Bad {
    const char *const *names;
    uint16_t n;
    int32_t dir;
    const char *want;
  } bad[] = {
      {kV, 1, 0, "48200(0)"},
      {nullptr, 1, 1, "48200(3)"},
  };
  static const char *const sysdate[] = {"SYSDATE"};
  static const char *const nope[] = {"NOPE"};
  for (const Bad &b : bad) {
    H h(ctx(), "ORD");
    EXPECT_EQ(dbgrmqmo_order_by(ctx(), h.rh, b.names, b.n, b.dir, 0, 0), 0);
    EXPECT_EQ(rt::newest_error(ctx()), b.want);
  }
  for (const char *const *names : {sysdate, nope}) {
    H h(ctx(), "ORD");
    EXPECT_EQ(dbgrmqmo_order_by(ctx(), h.rh, names, 1, 1, 0, 0), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48207('" + std::string(names[0]) + "')");
    // No ordering is left: every row in file order.
    EXPECT_EQ(h.scan()->ob, nullptr);
    EXPECT_EQ(h.all().size(), 7u);
  }
  // After the first fetch the ordering is refused.
  H h(ctx(), "ORD");
  ASSERT_EQ(h.next(), 1);
  EXPECT_EQ(dbgrmqmo_order_by(ctx(), h.rh, kV, 1, 1, 0, 0), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48222()");
}

TEST_F(Order, ManyRowsSortLikeTheLibrary) {
  Tab tab(repo, "MANY", 16, false);
  tab.m.close();
  H h(ctx(), "MANY");
  ASSERT_EQ(dbgrmqmo_order_by(ctx(), h.rh, kV, 1, 1, 0, 0), 1) << rt::newest_error(ctx());
  auto *ob = static_cast<dbgrmqmob *>(h.scan()->ob);
  std::mt19937 rng(7);
  std::vector<int32_t> want;
  // More records than one segment of record pointers and one record page
  // hold, put as the fetch puts stored rows (ID, V big-endian).
  for (uint32_t i = 0; i < 17000; ++i) {
    int32_t v = int32_t(rng() % 20001) - 10000;
    want.push_back(v);
    uint32_t be_id = __builtin_bswap32(i), be_v = __builtin_bswap32(uint32_t(v));
    const uint8_t *cols[2] = {reinterpret_cast<uint8_t *>(&be_id), reinterpret_cast<uint8_t *>(&be_v)};
    uint16_t lens[2] = {4, 4};
    uint8_t nb[2] = {0, 0};
    kdrhd head{0x6C, 0, 2, 0, 0};
    uint8_t img[64];
    uint32_t n = kdrwri(img, &head, 0, cols, lens, nb);
    ASSERT_EQ(dbgrmqmpr_put_rec(ctx(), h.rh, ob, img, n, i, 0, nullptr), 1);
  }
  EXPECT_GT(ob->recs.maxitems, uint32_t(DBGRMQMO_SEG));
  std::sort(want.begin(), want.end());
  std::vector<int32_t> got;
  for (;;) {
    uint32_t eod = 0;
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmgr_get_rec(ctx(), ob, h.rh, &eod, nullptr); }), 0)
        << rt::newest_error(ctx());
    if (eod) break;
    got.push_back(h.v);
  }
  EXPECT_EQ(got, want);
}

// Many rows with ties, values of mixed lengths (equal in their first
// eight bytes, one a prefix of another) and NULLs come out in exactly the
// order the heap sort of the records in scan order gives, ties included,
// for a text field first, a signed field first and both, either way.
TEST_F(Order, TiesAndMixedLengthsComeOutInHeapSortOrder) {
  Tab tab(repo, "TIES", 16, false);
  const char *texts[] = {"", "a", "ab", "abcdefgh", "abcdefghi", "abcdefgi", "abcdefg", "B", "b", "zzzzzzzzzzzz"};
  std::mt19937 rng(11);
  for (uint32_t id = 1; id <= 700; ++id) {
    Rec r;
    r.id = id;
    if (rng() % 6) r.v = int32_t(rng() % 7) - 3;
    r.t = texts[rng() % 10];
    ASSERT_EQ(tab.insert(r), 1) << rt::newest_error(ctx());
  }
  tab.m.close();
  std::vector<Rec> scan;
  {
    H h(ctx(), "TIES");
    scan = h.all();
  }
  ASSERT_EQ(scan.size(), 700u);
  // The records' comparison: a NULL after values, texts by their bytes and
  // then length, V as a signed number; times the direction.
  auto field_cmp = [](const Rec &x, const Rec &y, char f) {
    bool xn = f == 'T' ? x.t.empty() : !x.v, yn = f == 'T' ? y.t.empty() : !y.v;
    if (xn || yn) return xn && yn ? 0 : xn ? 2 : -2;   // 2: a NULL decides
    if (f == 'V') return *x.v < *y.v ? -1 : *x.v > *y.v;
    int c = memcmp(x.t.data(), y.t.data(), std::min(x.t.size(), y.t.size()));
    if (c) return c < 0 ? -1 : 1;
    return x.t.size() < y.t.size() ? -1 : x.t.size() > y.t.size();
  };
  struct Case {
    std::vector<const char *> names;
    int32_t dir;
  };
  const Case cases[] = {{{"T"}, 1}, {{"T"}, -1}, {{"V"}, 1}, {{"T", "V"}, 1}, {{"T", "V"}, -1}, {{"V", "T"}, -1}};
  for (const Case &c : cases) {
    auto cmp = [&](const Rec &x, const Rec &y) {
      for (const char *n : c.names) {
        int r = field_cmp(x, y, n[0]);
        if (r == 2 || r == -2) return r / 2 * c.dir;
        if (r) return r * c.dir;
      }
      return 0;
    };
    // The heap sort over the records in the order the scan put them.
    std::vector<Rec> a = scan;
    auto at = [&](uint32_t k) -> Rec & { return a[k - 1]; };
    uint32_t n = uint32_t(a.size());
    for (uint32_t i = 2; i <= n; ++i)
      for (uint32_t k = i; k > 1 && cmp(at(k), at(k / 2)) >= 1; k /= 2) std::swap(at(k), at(k / 2));
    for (uint32_t m = n; m >= 2; --m) {
      std::swap(at(1), at(m));
      if (m == 2) break;
      for (uint32_t k = 1; 2 * k <= m - 1;) {
        uint32_t ch = 2 * k;
        if (ch + 1 <= m - 1 && cmp(at(ch), at(ch + 1)) < 1) ++ch;
        if (cmp(at(ch), at(k)) < 1) break;
        std::swap(at(ch), at(k));
        k = ch;
      }
    }
    std::vector<uint32_t> want, got;
    for (const Rec &r : a) want.push_back(r.id);
    H h(ctx(), "TIES");
    ASSERT_EQ(dbgrmqmo_order_by(ctx(), h.rh, c.names.data(), uint16_t(c.names.size()), c.dir, 0, 0), 1)
        << rt::newest_error(ctx());
    for (const Rec &r : h.all()) got.push_back(r.id);
    EXPECT_EQ(got, want) << c.names[0] << " " << c.names.size() << " " << c.dir;
  }
}

TEST_F(Order, GroupsCountRows) {
  Tab tab(repo, "GRP");
  struct In {
    int32_t v;
    const char *t;
  } in[] = {{2, "b"}, {1, "a"}, {1, "a"}, {3, "c"}, {1, "z"}};
  uint32_t id = 0;
  for (const In &r : in) ASSERT_EQ(tab.insert({++id, r.v, r.t, 5}), 1);
  tab.m.close();
  auto grouped = [&](H &h) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    while (h.next() == 1) out.emplace_back(h.v, h.rh->rowcnt);
    return out;
  };
  using G = std::vector<std::pair<int32_t, uint32_t>>;
  {
    H h(ctx(), "GRP");
    ASSERT_EQ(dbgrmqmg_group_by(ctx(), h.rh, kV, 1, 1, 0, 0), 1) << rt::newest_error(ctx());
    EXPECT_EQ(grouped(h), (G{{1, 3}, {2, 1}, {3, 1}}));
  }
  {
    // GROUP BY then ORDER BY the leading field: groups descending.
    H h(ctx(), "GRP");
    ASSERT_EQ(dbgrmqmg_group_by(ctx(), h.rh, kVT, 2, 1, 0, 0), 1) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmqmo_order_by(ctx(), h.rh, kV, 1, -1, 0, 0), 1) << rt::newest_error(ctx());
    EXPECT_EQ(grouped(h), (G{{3, 1}, {2, 1}, {1, 1}, {1, 2}}));
    EXPECT_EQ(dbgrmqmg_group_by(ctx(), h.rh, kV, 1, 1, 0, 0), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48222()");
  }
  {
    H h(ctx(), "GRP");
    ASSERT_EQ(dbgrmqmg_group_by(ctx(), h.rh, kVT, 2, 1, 0, 0), 1);
    EXPECT_EQ(dbgrmqmo_order_by(ctx(), h.rh, kT, 1, 1, 0, 0), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48222()");
  }
  {
    // No fields: one group of every row.
    H h(ctx(), "GRP");
    ASSERT_EQ(dbgrmqmg_group_by(ctx(), h.rh, nullptr, 0, 1, 0, 0), 1) << rt::newest_error(ctx());
    G g = grouped(h);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].second, 5u);
  }
  {
    H h(ctx(), "GRP");
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), h.rh, "V = 99", DBGRME_CANNED_NONE), 1);
    ASSERT_EQ(dbgrmqmg_group_by(ctx(), h.rh, kV, 1, 1, 0, 0), 1);
    EXPECT_EQ(h.next(), 0);
  }
}

// HAVING reads what grouping computes for any projected aggregate, avg
// with its running sum and count too; an aggregate that is not projected
// has no grouped value.
TEST_F(Order, HavingOnTheGroupedAggregate) {
  Tab tab(repo, "HAV");
  int32_t vs[] = {1, 1, 2, 1, 3, 3};
  uint32_t id = 0;
  for (int32_t v : vs) ASSERT_EQ(tab.insert({++id, v, "abc", 5}), 1);
  tab.m.close();
  struct Case {
    const char *first, *second;   // projection functions in order
    const char *having;
    int64_t bind;                  // bound as :1 when the text names it
    std::map<int32_t, uint64_t> want;
    const char *err;
  } cases[] = {
      {"count(*)", nullptr, "count(*) > 1", 0, {{1, 3}, {3, 2}}, ""},
      {"count(*)", nullptr, "count(*) = :1", 3, {{1, 3}}, ""},
      {"count(*)", nullptr, "V = 2", 0, {{2, 1}}, ""},
      {"length(T)", "count(*)", "count(*) > 1", 0, {{1, 3}, {3, 3}}, ""},
      {"count(*)", "avg(ID)", "avg(ID) > 3", 0, {{3, 2}}, ""},
      {"length(T)", "count(*)", "max(ID) > 1", 0, {}, "48261"},
  };
  for (const Case &c : cases) {
    H h(ctx(), "HAV");
    const dbgrmmdrfl *d = nullptr;
    void *p[2] = {};
    int16_t l[2] = {};
    ASSERT_EQ(dbgrmmddpf_define_projection_function(ctx(), h.rh, &d, c.first, &p[0], &l[0]), 1)
        << rt::newest_error(ctx());
    if (c.second) {
      ASSERT_EQ(dbgrmmddpf_define_projection_function(ctx(), h.rh, &d, c.second, &p[1], &l[1]), 1);
    }
    // Without a grouping there is nothing to test HAVING against.
    EXPECT_EQ(dbgrmqmhp_having_by(ctx(), h.rh, c.having, DBGRME_CANNED_NONE), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48256()");
    ASSERT_EQ(dbgrmqmg_group_by(ctx(), h.rh, kV, 1, 1, 0, 0), 1) << rt::newest_error(ctx());
    int64_t b = c.bind;
    if (strstr(c.having, ":1")) {
      ASSERT_EQ(dbgrmqmhb_having_bind(ctx(), h.rh, &b, DBGRM_T_SB8, 8, 1), 1) << rt::newest_error(ctx());
    }
    int ok = dbgrmqmhp_having_by(ctx(), h.rh, c.having, DBGRME_CANNED_NONE);
    if (*c.err) {
      EXPECT_EQ(ok, 0) << c.having;
      EXPECT_EQ(rt::newest_error(ctx()).substr(0, 5), c.err) << c.having;
      // The failed condition is not kept: every group comes.
      EXPECT_EQ(h.rh->having_pred, nullptr);
      EXPECT_EQ(h.all().size(), 3u);
      continue;
    }
    ASSERT_EQ(ok, 1) << c.having << rt::newest_error(ctx());
    std::map<int32_t, uint64_t> got;
    while (h.next() == 1) {
      uint64_t n = 0;
      memcpy(&n, p[0], 8);
      got[h.v] = n;
    }
    EXPECT_EQ(h.err, "") << c.having;
    EXPECT_EQ(got, c.want) << c.having;
  }
}

TEST_F(Order, ProjectionFunctions) {
  Tab tab(repo, "PROJ");
  int32_t vs[] = {1, 1, 2, 1};
  uint32_t id = 0;
  for (int32_t v : vs) ASSERT_EQ(tab.insert({++id, v, "abc", 5}), 1);
  tab.m.close();
  {
    // count(*) per group, next to a row function.
    H h(ctx(), "PROJ");
    const dbgrmmdrfl *d1 = nullptr, *d2 = nullptr;
    void *p1 = nullptr, *p2 = nullptr;
    int16_t l1 = -1, l2 = -1;
    ASSERT_EQ(dbgrmmddpf_define_projection_function(ctx(), h.rh, &d1, "length(T)", &p1, &l1), 1)
        << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmmddpf_define_projection_function(ctx(), h.rh, &d2, "count(*)", &p2, &l2), 1)
        << rt::newest_error(ctx());
    EXPECT_EQ(d2->idx, 0x7FFF);
    EXPECT_EQ(d2->agg, 1u);
    EXPECT_STREQ(d2->name, "count(*)");
    ASSERT_EQ(dbgrmqmg_group_by(ctx(), h.rh, kV, 1, 1, 0, 0), 1) << rt::newest_error(ctx());
    std::map<int32_t, uint64_t> counts;
    while (h.next() == 1) {
      uint64_t c = 0;
      ASSERT_EQ(l2, 8);
      memcpy(&c, p2, 8);
      counts[h.v] = c;
      EXPECT_GT(l1, 0);
    }
    EXPECT_EQ(counts, (std::map<int32_t, uint64_t>{{1, 3}, {2, 1}}));
    EXPECT_EQ(l1, 0);   // end of data clears the slots
    EXPECT_EQ(l2, 0);
  }
  {
    // A failed second definition leaves no state and no records.
    H h(ctx(), "PROJ");
    int16_t l = 0;
    void *p = nullptr;
    const dbgrmmdrfl *d = nullptr;
    ASSERT_EQ(dbgrmmddpf_define_projection_function(ctx(), h.rh, &d, "count(*)", &p, &l), 1);
    EXPECT_EQ(dbgrmmddpf_define_projection_function(ctx(), h.rh, &d, "sub(T, 1)", &p, &l), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48260('sub')");
    EXPECT_EQ(h.rh->projfn, nullptr);
    EXPECT_EQ(h.rh->proj_cnt, 0);
    EXPECT_EQ(h.all().size(), 4u);
  }
  {
    // A 71st projection is refused.
    H h(ctx(), "PROJ");
    int16_t l[71];
    void *p = nullptr;
    for (int i = 0; i < 70; ++i)
      ASSERT_EQ(dbgrmmddpf_define_projection_function(ctx(), h.rh, nullptr, "length(T)", &p, &l[i]), 1) << i;
    EXPECT_EQ(dbgrmmddpf_define_projection_function(ctx(), h.rh, nullptr, "length(T)", &p, &l[70]), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48206(4,71,70)");
    EXPECT_EQ(h.all().size(), 4u);
  }
}

// The field type resolver of the return-type question.
void field_types(dbgc *, void *, const char *name, dbgrmeftr *out) {
  if (strcmp(name, "T") == 0) *out = {DBGRM_T_TEXT, 16};
  if (strcmp(name, "V") == 0) *out = {DBGRM_T_SB4, 4};
}

int app_fn(dbgc *, dbgrmereq *) { return 1; }
void app_resolver(dbgc *, const char *name, uint32_t *type, int16_t *width, dbgrmeappfn *fn, uint32_t *) {
  if (strcmp(name, "bucket_of") != 0) return;
  *type = DBGRM_T_JTIM;
  *width = 20;
  *fn = &app_fn;
}

// The evaluator's analysis of a parsed call, and the engine's entry that
// parses the text, asks it and frees the parse whatever the outcome.
TEST_F(Order, ReturnTypes) {
  struct Case {
    const char *text;
    uint32_t type;
    int16_t len;
    const char *err;
  } cases[] = {
      {"sum(V, V)", 0, 0, "48265(2,1)"},
      {"sub(T, 1)", DBGRM_T_TEXT, 16, ""},
      {"count(*)", DBGRM_T_UB8, 8, ""},
      {"substr(:1, 1)", 0, 0, "48248('substr',"},
      {"nosuch(T)", 0, 0, "48260('nosuch')"},
      {"toupper(T)", DBGRM_T_TEXT, 16, ""},
      {"nvl(T, 'a text of twenty-two')", DBGRM_T_TEXT, 21, ""},
      {"bucket_of(V)", DBGRM_T_JTIM, 20, ""},
      {"Bucket_of(V)", 0, 0, "48260('Bucket_of')"},
      {"toupper(T, T)", 0, 0, "48265(2,1)"},
  };
  for (const Case &c : cases) {
    dbgve_elem *e = nullptr;
    kghds *heap = nullptr;
    ASSERT_EQ(dbgvepf_parse_function(ctx(), c.text, &e, &heap), 1) << c.text << rt::newest_error(ctx());
    uint32_t type = 0;
    int16_t len = 0;
    int ok = dbgrmefrt_function_return_type(ctx(), e, &field_types, nullptr, &type, &len, &app_resolver);
    std::string err = ok ? "" : rt::newest_error(ctx());
    EXPECT_EQ(err.substr(0, strlen(c.err)), c.err) << c.text << " " << err;
    EXPECT_EQ(err.empty(), *c.err == 0) << c.text;
    if (ok) {
      EXPECT_EQ(type, c.type) << c.text;
      EXPECT_EQ(len, c.len) << c.text;
    }
    EXPECT_EQ(dbgvecf_clean_function(ctx(), e, &heap), 1);

    dbgrmmdrfr res{0, 0};
    ok = dbgrmmdrfd_resolve_function_definition(ctx(), c.text, &field_types, nullptr, &res, &app_resolver, nullptr);
    std::string err2 = ok ? "" : rt::newest_error(ctx());
    EXPECT_EQ(err2, err) << c.text;
    EXPECT_EQ(res.type, ok ? c.type : 0) << c.text;
    EXPECT_EQ(res.len, ok ? uint16_t(c.len) : 0) << c.text;
  }
  // A text that does not parse, and no text.
  dbgrmmdrfr res{0, 0};
  EXPECT_EQ(dbgrmmdrfd_resolve_function_definition(ctx(), "toupper(T", &field_types, nullptr, &res, nullptr, nullptr),
            0);
  EXPECT_NE(rt::newest_error(ctx()), "");
  EXPECT_EQ(dbgrmmdrfd_resolve_function_definition(ctx(), nullptr, &field_types, nullptr, &res, nullptr, nullptr), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
}

TEST_F(Order, ResetAndFetchServices) {
  Tab tab(repo, "SVC");
  for (uint32_t i = 1; i <= 5; ++i) ASSERT_EQ(tab.insert({i, int32_t(i), "s", 5}), 1);
  tab.m.close();
  H h(ctx(), "SVC");
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), h.rh, "V > 3", DBGRME_CANNED_NONE), 1);
  uint32_t five = 5;
  ASSERT_EQ(dbgrmqmfs_fetch_services(ctx(), h.rh, DBGRMQM_FS_LASTRECNO, &five, 0), 1);
  EXPECT_EQ(h.rh->fetch_svc1, 5u);
  EXPECT_EQ(h.all().size(), 2u);
  EXPECT_EQ(h.rh->fetch_svc1, 0x7fffffffu);   // the first fetch sets it
  // A code outside the table changes nothing.
  dbgrmmdrh before = *h.rh;
  dbgrmqmss sbefore = *h.scan();
  EXPECT_EQ(dbgrmqmfs_fetch_services(ctx(), h.rh, 64, nullptr, 0), 1);
  EXPECT_EQ(memcmp(&before, h.rh, sizeof before), 0);
  EXPECT_EQ(memcmp(&sbefore, h.scan(), sizeof sbefore), 0);
  uint32_t tail = 9;
  EXPECT_EQ(dbgrmqmfs_fetch_services(ctx(), h.rh, DBGRMQM_FS_ISTAIL, &tail, 0), 1);
  EXPECT_EQ(tail, 0u);
  // The soft reset keeps the predicate; the full one drops it.
  ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), h.rh, 0), 1);
  EXPECT_EQ(h.all().size(), 2u);
  ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), h.rh, 1), 1) << rt::newest_error(ctx());
  EXPECT_EQ(h.all().size(), 5u);
  EXPECT_EQ(dbgrmqmfs_fetch_services(ctx(), nullptr, 64, nullptr, 0), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
  EXPECT_EQ(dbgrmqmrq_reset_query_full(ctx(), nullptr, 0), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
  {
    H t(ctx(), "SVC", DBGRMMD_READ_TAIL);
    ASSERT_TRUE(t.ok) << rt::newest_error(ctx());
    EXPECT_EQ(dbgrmqmfs_fetch_services(ctx(), t.rh, DBGRMQM_FS_ISTAIL, &tail, 0), 1);
    EXPECT_EQ(tail, 1u);
    EXPECT_EQ(dbgrmqmo_order_by(ctx(), t.rh, kV, 1, 1, 0, 0), 0);
    EXPECT_NE(rt::newest_error(ctx()).find("dbgrmqmo_order_by_and_cont"), std::string::npos);
  }
}

// The row-trace level of a relation: a setting on the relation's name
// hash wins over one on all relations (target all ones); a setting without
// a payload traces row heads; none at all, or one for another relation, is 0.
TEST_F(Order, RowTraceLevelComesFromTheRelationOrAllRelations) {
  rt::Made m(repo);
  ASSERT_EQ(m.fields({{"S", 4, 4}}), "");
  ASSERT_EQ(m.create("TRC"), "");
  ASSERT_EQ(m.open("TRC", DBGRMMD_READ), "");
  dbgc *c = ctx();
  dbgdEventGrp *g = dbgdGetActiveEventGrp(c);
  ASSERT_NE(g, nullptr);
  std::vector<std::string> texts;
  texts.reserve(8);
  std::vector<uint32_t> values;
  values.reserve(8);
  auto set = [&](uint64_t target, const uint32_t *flags) {
    if (!g->body_dbgdEventGrp) dbgdInitEventGrpBody(c, c->gp, g);
    dbgdEventGrpBody *b = g->body_dbgdEventGrp;
    dbgdArgBlock payload{};
    if (flags) {
      values.push_back(*flags);
      payload.val_dbgdArgBlock[0] = &values.back();
      payload.len_dbgdArgBlock[0] = 4;
      payload.count_dbgdArgBlock = 1;
    }
    texts.push_back("rowtrace[" + std::to_string(target) + "]");
    dbgdEventNode n{};
    n.gid_dbgdEventNode = DBGRMQM_EVT_ROWTRACE;
    n.target_dbgdEventNode = target;
    n.level_dbgdEventNode = 1;
    n.flags_dbgdEventNode = DBGD_KIND_TARGETED;
    n.seq_dbgdEventNode = 1;
    n.evname_dbgdEventNode = texts.back().data();
    n.spec_dbgdEventNode = texts.back().data();
    n.payload_dbgdEventNode = flags ? &payload : nullptr;
    n.origin_dbgdEventNode = g->id_dbgdEventGrp;
    n.stamp_dbgdEventNode = g->version_dbgdEventGrp + 1;
    dbgdEventNode *copy = nullptr;
    dbgdCopyEventNode(c, &copy, &n, c->gp, b);
    dbgdLinkEvent(c, c->gp, copy, b, nullptr, nullptr);
    g->version_dbgdEventGrp += 1;
    dbgdRebuildFastChk(c, b);
    dbgdEnableIfActiveGrp(c, g);
  };
  EXPECT_EQ(dbgrmqmte_trace_enabled(c, m.rh), 0u);
  const uint32_t values_only = DBGRMQM_TR_VALUES, own = DBGRMQM_TR_VALUES | DBGRMQM_TR_MATCHED;
  set(dbgrmlm_hash("OTHER"), &values_only);
  EXPECT_EQ(dbgrmqmte_trace_enabled(c, m.rh), 0u);
  set(~uint64_t(0), nullptr);
  EXPECT_EQ(dbgrmqmte_trace_enabled(c, m.rh), uint32_t(DBGRMQM_TR_HEAD));
  set(dbgrmlm_hash(m.rh->shared->name), &own);
  EXPECT_EQ(dbgrmqmte_trace_enabled(c, m.rh), own);
}

// Rows go into the handle's bucket as the group HMSRST of the store's
// component.
TEST_F(Order, RowTraceLines) {
  rt::Made m(repo);
  ASSERT_EQ(m.fields({{"S", 4, 4}, {"U", 1, 8}, {"T", 9, 8}}), "");
  ASSERT_EQ(m.create("TRC"), "");
  ASSERT_EQ(m.open("TRC", DBGRMMD_READ), "");
  // A stored row: S = -2 (big-endian), U stored as a UB8, T missing (a
  // field added after the row was written).
  uint8_t s[4] = {0xFF, 0xFF, 0xFF, 0xFE};
  uint8_t u[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t *cols[3] = {s, u, nullptr};
  uint16_t lens[3] = {4, 8, 0};
  uint8_t nulls[1] = {0};
  uint8_t row[3] = {0x6C, 0, 2};
  m.rh->shared->fields[1]->type = DBGRM_T_UB8;
  struct Case {
    uint32_t flags;
    int32_t matched;
    const char *want;
  } cases[] = {
      {DBGRMQM_TR_MATCHED, 0, ""},
      {DBGRMQM_TR_MATCHED, 1, ""},
      {DBGRMQM_TR_VALUES, 1, "[S] = -2\n[U] = *Unsupported type 1\n[T] =  *NULL*\n"},
      {DBGRMQM_TR_VALUES, 0, ""},
      {DBGRMQM_TR_HEAD | DBGRMQM_TR_MATCHED, 0, ""},
      // Open made the scan state: the line names the row's address too.
      {DBGRMQM_TR_HEAD, 0, "[group HMSRST]: Relation Name = TRC\nRow Sequence # = 0 - Rowid = 0.0\n[end]\n"},
      {DBGRMQM_TR_HEAD | DBGRMQM_TR_VALUES, 1,
       "[group HMSRST]: Relation Name = TRC\nRow Sequence # = 0 - Rowid = 0.0\n"
       "[S] = -2\n[U] = *Unsupported type 1\n[T] =  *NULL*\n[end]\n"},
  };
  for (const Case &c : cases) {
    rt::TraceCatch tc(ctx());
    m.rh->rowtrace = c.flags;
    dbgrmqmtr_trace_rec(ctx(), m.rh, row, cols, lens, nulls, c.matched);
    EXPECT_EQ(tc.joined(), c.want) << c.flags << "," << c.matched;
    for (const rt::TrcLine &l : tc.lines) {
      if (!l.bucket) continue;   // a group's end names none
      EXPECT_EQ(l.bucket, dbgrmmd_bucket(m.rh)) << l.text;
    }
  }
  m.rh->shared->fields[1]->type = DBGRM_T_BO_UB8;
}

TEST_F(Order, RetentionPurge) {
  Tab tab(repo, "RET", 700);
  // Pages of rows 0..199; V = id % 3.
  for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(tab.insert({i, int32_t(i % 3), "r", 600}), 1);
  tab.m.close();
  {
    H h(ctx(), "RET");
    EXPECT_EQ(dbgrmqmpfr_purge_for_retention(ctx(), h.rh), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48213(2,1)");
  }
  {
    H h(ctx(), "RET", DBGRMMD_WRITE);
    ASSERT_EQ(h.next(), 1);
    EXPECT_EQ(dbgrmqmpfr_purge_for_retention(ctx(), h.rh), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48244()");
    // Keyed range with a further condition and a strict bound: rows with
    // V = 1 and the row equal to the bound stay.
    ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), h.rh, 1), 1);
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), h.rh, "ID < 150 and V != 1", DBGRME_CANNED_NONE), 1)
        << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmqmpfr_purge_for_retention(ctx(), h.rh), 1) << rt::newest_error(ctx());
    EXPECT_TRUE(h.scan()->flags & DBGRMQM_SF_KEY);
    EXPECT_EQ(h.next(), 0);   // the scan has ended
  }
  std::vector<uint32_t> left;
  {
    H h(ctx(), "RET");
    for (const Rec &r : h.all()) left.push_back(r.id);
  }
  std::sort(left.begin(), left.end());
  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < 200; ++i)
    if (i >= 150 || i % 3 == 1) want.push_back(i);
  EXPECT_EQ(left, want);
  {
    // A predicate on a field without a key: row by row.
    H h(ctx(), "RET", DBGRMMD_WRITE);
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), h.rh, "T = 'r' and V = 1", DBGRME_CANNED_NONE), 1);
    ASSERT_EQ(dbgrmqmpfr_purge_for_retention(ctx(), h.rh), 1) << rt::newest_error(ctx());
  }
  {
    H h(ctx(), "RET");
    for (const Rec &r : h.all()) EXPECT_NE(r.v, 1);
  }
  {
    // No predicate: every page emptied.
    H h(ctx(), "RET", DBGRMMD_WRITE);
    ASSERT_EQ(dbgrmqmpfr_purge_for_retention(ctx(), h.rh), 1) << rt::newest_error(ctx());
  }
  H h(ctx(), "RET");
  EXPECT_EQ(h.all().size(), 0u);
  // The emptied pages take rows again and keyed queries find them.
  ASSERT_EQ(tab.m.open("RET"), "");
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(tab.insert({1000 + i, 0, "n", 600}), 1);
  tab.m.close();
  H k(ctx(), "RET");
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), k.rh, "ID >= 1010 and ID < 1020", DBGRME_CANNED_NONE), 1);
  EXPECT_EQ(k.all().size(), 10u);
}

}  // namespace

namespace {

// The pre-cache asked for by fetch service 32 gives keyed queries the same
// rows, reading fewer key pages' worth of data pages at most.
TEST_F(Order, PreCacheKeepsKeyedResults) {
  Tab tab(repo, "PRE", 700);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(tab.insert({i, int32_t(i % 5), "p", 600}), 1);
  tab.m.close();
  const char *preds[] = {"ID >= 100 and ID < 140", "ID = 7", "ID in (3, 250)", "ID > 290"};
  for (const char *p : preds) {
    H plain(ctx(), "PRE"), cached(ctx(), "PRE");
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), plain.rh, p, DBGRME_CANNED_NONE), 1);
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), cached.rh, p, DBGRME_CANNED_NONE), 1);
    ASSERT_EQ(dbgrmqmfs_fetch_services(ctx(), cached.rh, DBGRMQM_FS_PRECACHE, nullptr, 0), 1);
    std::vector<Rec> a = plain.all(), b = cached.all();
    EXPECT_TRUE(cached.err.empty()) << cached.err;
    EXPECT_NE(cached.scan()->precache, nullptr) << p;
    EXPECT_EQ(a, b) << p;
    EXPECT_FALSE(a.empty()) << p;
    EXPECT_LE(cached.scan()->pages_read, plain.scan()->pages_read) << p;
    // A soft reset runs it again from the list's start.
    ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), cached.rh, 0), 1);
    ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), plain.rh, 0), 1);
    EXPECT_EQ(plain.all(), a) << p << plain.err;
    EXPECT_EQ(cached.all(), a) << p;
  }
}

}  // namespace
