// Queries on relations: describing fields and keys, the field resolver and
// its pseudo-fields, the call order of predicates and binds, fetches over
// empty and filled relations, ROWNUM limits, and keyed queries compared
// with full scans and a model (same rows, fewer pages read). Damaged data
// pages are passed over with a trace record and an alert.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <cstdarg>

#include "diag/core/dbgc_up.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtrec.h"
#include "osd/sskgfr.h"
#include "repository/rel_make.h"
#include "repository/trc_catch.h"
#include "support/printcap.h"

namespace {

using rt::Made;

class Query : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

// A row of the test relation: A SB4, B SB8, T TEXT(8), PAD TEXT(300).
struct Row {
  std::optional<int32_t> a;
  std::optional<int64_t> b;
  std::optional<std::string> t;
  bool operator<(const Row &o) const { return std::tie(a, b, t) < std::tie(o.a, o.b, o.t); }
  bool operator==(const Row &o) const { return std::tie(a, b, t) == std::tie(o.a, o.b, o.t); }
};

std::string show(const Row &r) {
  auto s = [](auto &o) { return o ? std::to_string(*o) : std::string("null"); };
  return "(" + s(r.a) + "," + s(r.b) + "," + (r.t ? *r.t : "null") + ")";
}

// The relation with keys KA (A), KAB (A, B), KT (T).
struct Rel {
  Rel(rt::Repo &repo, const char *n) : m(repo), name(n) {
    EXPECT_EQ(m.fields({{"A", 4, 4}, {"B", 2, 8}, {"T", 9, 8}, {"PAD", 9, 300}}), "");
    EXPECT_EQ(m.create(name), "");
    EXPECT_EQ(m.open(name), "");
    EXPECT_EQ(m.key("KA", {"A"}), "");
    EXPECT_EQ(m.key("KAB", {"A", "B"}), "");
    EXPECT_EQ(m.key("KT", {"T"}), "");
  }
  int insert(const Row &r) {
    int32_t a = r.a.value_or(0);
    int64_t b = r.b.value_or(0);
    std::string t = r.t.value_or(""), pad(200, 'p');
    void *vals[4] = {&a, &b, t.data(), pad.data()};
    uint16_t lens[4] = {uint16_t(r.a ? 4 : 0), uint16_t(r.b ? 8 : 0), uint16_t(r.t ? t.size() : 0),
                        uint16_t(pad.size())};
    return dbgrmdmir_insert_record(m.ctx(), m.rh, vals, lens);
  }
  Made m;
  const char *name;
};

// A reading handle with buffers defined and its scan made.
struct Reader {
  Reader(dbgc *c, const char *name, int32_t mode = DBGRMMD_READ) : ctx(c) {
    ok = dbgrmmdora_open_record_access_full(ctx, name, &rh, mode, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                            nullptr);
    if (!ok) return;
    void *vals[4] = {&a, &b, t, pad};
    dbgrmmddb_define_buffers(ctx, rh, vals, lens);
    dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); });
  }
  ~Reader() {
    if (!rh) return;
    if (dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); })) ADD_FAILURE() << rt::newest_error(ctx);
    if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) ADD_FAILURE() << rt::newest_error(ctx);
  }
  dbgrmqmss *scan() { return static_cast<dbgrmqmss *>(rh->scan); }
  Row row() const {
    Row r;
    if (lens[0]) r.a = a;
    if (lens[1]) r.b = b;
    if (lens[2]) r.t = std::string(t, lens[2]);
    return r;
  }
  // Every row; "" or the error.
  std::string all(std::vector<Row> *out, uint32_t *last = nullptr) {
    for (;;) {
      uint32_t res = 0;
      if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) return rt::newest_error(ctx);
      if (last) *last = res;
      if (res & DBGRMQM_EOD) return "";
      out->push_back(row());
    }
  }
  dbgc *ctx;
  dbgrmmdrh *rh = nullptr;
  int ok = 0;
  int32_t a = 0;
  int64_t b = 0;
  char t[9] = {};
  char pad[301] = {};
  uint16_t lens[4] = {};
};

int describe_cb(dbgc *, void *cbctx, const char *name, int16_t pos, uint32_t type, int16_t maxlen, int32_t nullable,
                const void *, int16_t surr_len) {
  auto *out = static_cast<std::string *>(cbctx);
  *out += std::string(name) + ":" + std::to_string(pos) + ":" + std::to_string(type) + ":" + std::to_string(maxlen) +
          ":" + std::to_string(nullable) + ":" + std::to_string(surr_len) + " ";
  return 1;
}

TEST_F(Query, DescribeFieldsAndKeys) {
  Rel r(repo, "DESCR");
  Reader q(ctx(), "DESCR");
  ASSERT_TRUE(q.ok) << rt::newest_error(ctx());
  std::string fields;
  ASSERT_EQ(dbgrmmddf_describe_fields(ctx(), q.rh, &describe_cb, &fields), 1) << rt::newest_error(ctx());
  // The stored byte-ordered SB4 and SB8 come back as 4 and 2.
  EXPECT_EQ(fields, "A:0:4:4:1:0 B:1:2:8:1:0 T:2:9:8:1:0 PAD:3:9:300:1:0 ");

  char name[32] = {};
  int16_t cnt = 0;
  uint16_t pos[5] = {};
  ASSERT_EQ(dbgrmmddk_describe_keys(ctx(), q.rh, 1, name, &cnt, pos), 1) << rt::newest_error(ctx());
  EXPECT_STREQ(name, "KAB");
  EXPECT_EQ(cnt, 2);
  EXPECT_EQ(pos[0], 0);
  EXPECT_EQ(pos[1], 1);
  struct Bad {
    int16_t slot;
    const char *want;
  } bad[] = {{3, "48219()"}, {5, "48200(3,5,5)"}};
  for (const Bad &c : bad) {
    EXPECT_EQ(dbgrmmddk_describe_keys(ctx(), q.rh, c.slot, name, &cnt, pos), 0);
    EXPECT_EQ(rt::newest_error(ctx()), c.want) << c.slot;
  }
  EXPECT_EQ(dbgrmmddk_describe_keys(ctx(), q.rh, 0, name, nullptr, pos), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(4)");
}

TEST_F(Query, FindFieldAndVirtualFields) {
  // The test's own relations in place of the home's.
  for (const char *n : {"INCIDENT", "PROBLEM"})
    if (!dbgrmmddr_destroy_relation_full(ctx(), n, DBGRMMD_DF_SET, nullptr)) repo.take_errors();
  Rel r(repo, "INCIDENT");
  Rel p(repo, "PROBLEM");
  Rel ab(repo, "AB");
  dbgrmmdrh *rh = r.m.rh;
  struct Case {
    const char *text;
    bool owner;
    int16_t pos;
    const char *err;
  } cases[] = {
      {"ROWNUM", true, -3, ""},
      {"sysdate", true, -1, ""},
      {"incident.t", true, 2, ""},
      {"PROBLEM.T", false, 0, "48207('PROBLEM.T')"},
      {"NOPE", true, 0, "48207('NOPE')"},
      {"INCIDENT.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", true, 0, "48207"},
  };
  for (const Case &c : cases) {
    int16_t pos = 99;
    dbgrmmdrh *owner = nullptr;
    int err = dbgc_protect(ctx(), [&] { dbgrmmdff_find_field_full(ctx(), c.text, rh, &pos, c.owner ? &owner : nullptr); });
    std::string e = err ? rt::newest_error(ctx()) : "";
    if (*c.err) {
      EXPECT_EQ(e.substr(0, strlen(c.err)), c.err) << c.text;
      continue;
    }
    EXPECT_EQ(e, "") << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
    EXPECT_EQ(owner, rh) << c.text;
  }

  // A join of PROBLEM and AB: a qualified name goes to its relation even
  // when another comes first; a name both hold is ambiguous.
  rh->related_cnt = 2;
  rh->related[0] = p.m.rh;
  rh->related[1] = ab.m.rh;
  int16_t pos = 0;
  dbgrmmdrh *owner = nullptr;
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmmdff_find_field_full(ctx(), "ab.pad", rh, &pos, &owner); }), 0)
      << rt::newest_error(ctx());
  EXPECT_EQ(owner, ab.m.rh);
  EXPECT_EQ(pos, 3);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmmdff_find_field_full(ctx(), "PROBLEM.B", rh, &pos, &owner); }), 0);
  EXPECT_EQ(owner, p.m.rh);
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrmmdff_find_field_full(ctx(), "X.B", rh, &pos, &owner); }), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48207('X.B')");
  // Own fields come first; a name only the joined ones hold is ambiguous.
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmmdff_find_field_full(ctx(), "B", rh, &pos, &owner); }), 0);
  EXPECT_EQ(owner, rh);
  rh->related_cnt = 0;
  Rel x(repo, "XONLY");
  rh = x.m.rh;
  rh->related_cnt = 2;
  rh->related[0] = p.m.rh;
  rh->related[1] = ab.m.rh;
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrmmdff_find_field_full(ctx(), "ZZ", rh, &pos, &owner); }), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48207('ZZ')");
  rh->related_cnt = 0;
  // A relation without the joined ones' fields: a name both hold is
  // ambiguous, one only a qualifier picks is not.
  Made z(repo);
  ASSERT_EQ(z.fields({{"Z", 4, 4}}), "");
  ASSERT_EQ(z.create("ZONLY"), "");
  ASSERT_EQ(z.open("ZONLY"), "");
  z.rh->related_cnt = 2;
  z.rh->related[0] = p.m.rh;
  z.rh->related[1] = ab.m.rh;
  struct Joined {
    const char *text;
    dbgrmmdrh *owner;
    int16_t pos;
    const char *err;
  } joined[] = {
      {"t", nullptr, 0, "48291('T')"},
      {"ab.T", ab.m.rh, 2, ""},
      {"zonly.z", z.rh, 0, ""},
      {"zonly.t", nullptr, 0, "48291('T')"},
      {"", nullptr, 0, "48207('')"},
  };
  for (const Joined &c : joined) {
    owner = nullptr;
    pos = 99;
    int err = dbgc_protect(ctx(), [&] { dbgrmmdff_find_field_full(ctx(), c.text, z.rh, &pos, &owner); });
    EXPECT_EQ(err ? rt::newest_error(ctx()) : "", c.err) << c.text;
    if (*c.err) continue;
    EXPECT_EQ(owner, c.owner) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
  }
  z.rh->related_cnt = 0;

  // Virtual fields: SYSDATE stays the same for the handle's life.
  Reader q(ctx(), "INCIDENT");
  const dbgrmmdrfl *d = nullptr;
  void *v1 = nullptr, *v2 = nullptr;
  uint16_t len = 0;
  ASSERT_EQ(dbgrmmddv_describe_vfield(ctx(), q.rh, "sysdate", 0, &d, &v1, &len), 1) << rt::newest_error(ctx());
  EXPECT_EQ(d, &dbgrmmd_rfl[1]);
  EXPECT_EQ(len, 7);
  uint8_t first[7];
  memcpy(first, v1, 7);
  q.rh->sysdate[6] ^= 0x55;   // a later call must not take the date again
  ASSERT_EQ(dbgrmmddv_describe_vfield(ctx(), q.rh, nullptr, 1, &d, &v2, &len), 1);
  EXPECT_EQ(v1, v2);
  EXPECT_NE(memcmp(first, v2, 7), 0);
  EXPECT_EQ(dbgrmmddv_describe_vfield(ctx(), q.rh, "TRUE", 0, &d, &v1, &len), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48207('TRUE')");
  ASSERT_EQ(dbgrmmddv_describe_vfield(ctx(), q.rh, "ROWNUM", 0, &d, &v1, &len), 1);
  EXPECT_EQ(v1, &q.rh->rownum);
  EXPECT_TRUE(q.rh->flags & DBGRMMD_HF_ROWNUM);
}

TEST_F(Query, CallOrderAndResolver) {
  Rel r(repo, "ORDER1");
  ASSERT_EQ(r.insert({1, 1, "a"}), 1) << rt::newest_error(ctx());
  r.m.close();
  // Before the buffers are defined.
  dbgrmmdrh *raw = nullptr;
  ASSERT_EQ(dbgrmmdora_open_record_access_full(ctx(), "ORDER1", &raw, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                               DBGRMMD_OF_STORED, nullptr),
            1);
  dbgc_protect(ctx(), [&] { dbgrmqmis_init_scan(ctx(), raw); });
  EXPECT_EQ(dbgrmqmp_predicate(ctx(), raw, "A = 1", DBGRME_CANNED_NONE), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48228(2)");
  dbgc_protect(ctx(), [&] { dbgrmqmcs_close_scan(ctx(), raw, 0); });
  EXPECT_EQ(dbgrmmdcra_close_record_access(ctx(), &raw, 1), 1);
  EXPECT_EQ(dbgrmqmp_predicate(ctx(), nullptr, "A = 1", DBGRME_CANNED_NONE), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");

  struct Case {
    const char *text;
    const char *err;
  } cases[] = {
      {"NEXTVAL = 1", "48262()"},
      {"CURRVAL > 1", "48262()"},
      {"RECNOBLK = 1", "internal"},
      {"NOSUCH = 1", "48207('NOSUCH')"},
  };
  for (const Case &c : cases) {
    Reader q(ctx(), "ORDER1");
    EXPECT_EQ(dbgrmqmp_predicate(ctx(), q.rh, c.text, DBGRME_CANNED_NONE), 0) << c.text;
    std::string e = rt::newest_error(ctx());
    if (std::string(c.err) == "internal")
      EXPECT_NE(e.find("dbgrmqmpff_predicate_find_field"), std::string::npos) << e;
    else
      EXPECT_NE(e.find(c.err), std::string::npos) << c.text << " " << e;
  }

  // Binds before and after the predicate; refused once fetching started.
  {
    Reader q(ctx(), "ORDER1");
    int32_t one = 1;
    ASSERT_EQ(dbgrmqmb_bind(ctx(), q.rh, &one, DBGRM_T_SB4, 4, 1), 1) << rt::newest_error(ctx());
    std::string longtext = "A = :1 and T = 'a'" + std::string(300, ' ');
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, longtext.c_str(), DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    EXPECT_EQ(strlen(q.rh->stats.predicate), 255u);
    std::vector<Row> rows;
    ASSERT_EQ(q.all(&rows), "");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(dbgrmqmp_predicate(ctx(), q.rh, "A = 2", DBGRME_CANNED_NONE), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48222()");
    EXPECT_EQ(dbgrmqmb_bind(ctx(), q.rh, &one, DBGRM_T_SB4, 4, 2), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48222()");
    EXPECT_EQ(dbgrmqmp_predicate_full(ctx(), q.rh, "A = 2", DBGRME_CANNED_NONE, DBGRMQM_HAVING), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48222()");
  }
  {
    Reader q(ctx(), "ORDER1");
    EXPECT_EQ(dbgrmqmp_predicate_full(ctx(), q.rh, "A = 2", DBGRME_CANNED_NONE, DBGRMQM_HAVING), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48256()");
    // A bind is read by reference at evaluation time.
    int32_t v = 7;
    ASSERT_EQ(dbgrmqmb_bind(ctx(), q.rh, &v, DBGRM_T_SB4, 4, 1), 1) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, "A = :1", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    v = 1;
    std::vector<Row> rows;
    ASSERT_EQ(q.all(&rows), "");
    EXPECT_EQ(rows.size(), 1u);
  }

  // The resolver's constants and pseudo-fields.
  Reader q(ctx(), "ORDER1");
  dbgrmqmfrc frc{1, q.rh, 0, nullptr, 0};
  void *val = nullptr;
  int16_t *lenp = nullptr, width = 0, tag = 5;
  uint32_t type = 0, flags = 1;
  dbgrmqmpff_predicate_find_field(ctx(), "TRUE", &frc, &val, &lenp, &width, &type, &flags, &tag);
  EXPECT_EQ(memcmp(val, "T", 1), 0);
  EXPECT_EQ(*lenp, 1);
  EXPECT_EQ(type, 13u);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(tag, 5);   // unchanged
  dbgrmqmpff_predicate_find_field(ctx(), "false", &frc, &val, &lenp, &width, &type, &flags, &tag);
  EXPECT_EQ(memcmp(val, "F", 1), 0);
  flags = 1;
  dbgrmqmpff_predicate_find_field(ctx(), "A", &frc, &val, &lenp, &width, &type, &flags, &tag);
  EXPECT_EQ(type, 18u);   // stored form of SB4
  EXPECT_EQ(val, &q.a);
  EXPECT_EQ(width, 4);
  frc.stored = 0;
  dbgrmqmpff_predicate_find_field(ctx(), "B", &frc, &val, &lenp, &width, &type, &flags, &tag);
  EXPECT_EQ(type, 2u);
  dbgrmqmpff_predicate_find_field(ctx(), "ROWNUM", &frc, &val, &lenp, &width, &type, &flags, &tag);
  EXPECT_EQ(flags, 0x20022u);
  EXPECT_EQ(tag, -3);
  EXPECT_EQ(val, &q.rh->rownum);
}

TEST_F(Query, TypeMappings) {
  struct Case {
    uint32_t type, stored1, stored0, set;
  } cases[] = {{1, 15, 1, 1},  {4, 18, 4, 4},    {15, 15, 1, 1}, {19, 19, 5, 5},
               {8, 23, 8, 8},  {11, 22, 11, 11}, {22, 22, 11, 22}, {23, 23, 8, 23}, {9, 9, 9, 9}};
  for (const Case &c : cases) {
    dbgrmmdfd fd{};
    fd.type = c.type;
    EXPECT_EQ(dbgrmqmgt_get_typ(&fd, 1), c.stored1) << c.type;
    EXPECT_EQ(dbgrmqmgt_get_typ(&fd, 0), c.stored0) << c.type;
    EXPECT_EQ(dbgrmqmst_set_typ(&fd), c.set) << c.type;
  }
}

TEST_F(Query, EmptyRowNumAndSequence) {
  Rel r(repo, "SMALL");
  r.m.close();
  {
    // An empty relation: end at once, every length 0; again without reading.
    Reader q(ctx(), "SMALL");
    q.lens[0] = q.lens[1] = q.lens[2] = q.lens[3] = 9;
    uint32_t res = 0;
    ASSERT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1) << rt::newest_error(ctx());
    EXPECT_EQ(res, DBGRMQM_EOD);
    for (uint16_t l : q.lens) EXPECT_EQ(l, 0);
    uint32_t pages = q.scan()->pages_read;
    ASSERT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1);
    EXPECT_EQ(res, DBGRMQM_EOD);
    EXPECT_EQ(q.scan()->pages_read, pages);
  }
  {
    Rel w(repo, "SMALL2");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(w.insert({i, i, "x"}), 1) << rt::newest_error(ctx());
  }
  {
    Reader q(ctx(), "SMALL2");
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, "ROWNUM < 3", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    std::vector<Row> rows;
    uint32_t last = 0;
    ASSERT_EQ(q.all(&rows, &last), "");
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(last, DBGRMQM_EOD | DBGRMQM_LIMITED);
  }
  {
    Reader q(ctx(), "SMALL2");
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, "ROWNUM <= 5", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    std::vector<Row> rows;
    uint32_t last = 0;
    ASSERT_EQ(q.all(&rows, &last), "");
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(last, DBGRMQM_EOD);
  }
  {
    Reader q(ctx(), "SMALL2");
    const dbgrmmdrfl *d = nullptr;
    void *v = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(dbgrmmddv_describe_vfield(ctx(), q.rh, "CURRVAL", 0, &d, &v, &len), 1);
    uint32_t res = 0;
    EXPECT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48263()");
  }
  {
    // NEXTVAL takes one value per row, and CURRVAL follows it.
    Reader q(ctx(), "SMALL2", DBGRMMD_WRITE);
    const dbgrmmdrfl *d = nullptr;
    void *nv = nullptr, *cv = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(dbgrmmddv_describe_vfield(ctx(), q.rh, "NEXTVAL", 0, &d, &nv, &len), 1);
    ASSERT_EQ(dbgrmmddv_describe_vfield(ctx(), q.rh, "CURRVAL", 0, &d, &cv, &len), 1);
    std::vector<uint64_t> seen;
    for (;;) {
      uint32_t res = 0;
      ASSERT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1) << rt::newest_error(ctx());
      if (res & DBGRMQM_EOD) break;
      seen.push_back(*static_cast<uint64_t *>(nv));
      EXPECT_EQ(*static_cast<uint64_t *>(cv), seen.back());
    }
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
  }
  {
    // The interrupt test hook stops the fetch after its countdown.
    Reader q(ctx(), "SMALL2");
    dbgrhvdctx *hvd = dbgr_hvd(ctx());
    ASSERT_NE(hvd, nullptr);
    hvd->testflags |= DBGR_TA_INTR;
    hvd->testcount = 2;
    uint32_t res = 0;
    EXPECT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1);
    EXPECT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1);
    EXPECT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48223(996,'SMALL2')");
    EXPECT_FALSE(hvd->testflags & DBGR_TA_INTR);
  }
}

// A keyed query over a relation whose rows all lie on the high-water-mark
// page: every trace line from the predicate to the end of data, in order.
TEST_F(Query, TraceLinesOfAKeyedQuery) {
  {
    Rel r(repo, "QTR");
    for (int32_t a : {0, 1, 2}) ASSERT_EQ(r.insert({a, 1, "x"}), 1) << rt::newest_error(ctx());
  }
  for (int pass = 0; pass < 2; ++pass) {
    rt::TraceCatch tc(ctx());
    Reader q(ctx(), "QTR");
    ASSERT_TRUE(q.ok) << rt::newest_error(ctx());
    if (pass == 1) {
      // Asked for, the key pages' ranges are gathered first.
      ASSERT_EQ(dbgrmqmfs_fetch_services(ctx(), q.rh, DBGRMQM_FS_PRECACHE, nullptr, 0), 1);
    }
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, "A = 1", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    std::vector<Row> rows;
    ASSERT_EQ(q.all(&rows), "");
    ASSERT_EQ(rows.size(), 1u);
    uint32_t hwm = q.scan()->hwm_dba, root = q.rh->shared->root_dba[0];
    ASSERT_NE(hwm, 0u);
    // No page of the relation is closed yet: the key's first page holds no
    // ranges and ends the walk at once.
    EXPECT_NE(root, 0u);
    std::vector<std::string> want = {
        "Relation QTR using predicate A = 1\n",
        "key=KA flg = 6 kpflg = 2\n",
    };
    // Asked for once per scan, the pre-cache finds no key page to gather.
    if (pass == 1) want.push_back("entering pre-cache routine\n");
    std::vector<std::string> rest = {
        "scan key being called - kpflg = 2\n",
        qt::format("hwm found is %u\n", hwm),
        "yielding hwm page? kp_flag = 0\n",
        qt::format("yes - dba  = %u\n", hwm),
        qt::format("block=0x%08x slot=0x0000 filter=0\n", hwm),
        qt::format("block=0x%08x slot=0x0001 filter=1\n", hwm),
        qt::format("block=0x%08x slot=0x0002 filter=0\n", hwm),
        "scan key being called - kpflg = 12\n",
        qt::format("already yielded hwm page (kpflg = %u)\n", hwm),
        "Relation QTR Examined 3 Fetched 1 Rows flg = 10 kpflg = 8\n",
    };
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(tc.texts(), want) << pass;
    // Unarmed, the points write to memory only, into the handle's bucket.
    for (const rt::TrcLine &l : tc.lines) {
      EXPECT_EQ(l.lo & (DBGRMMD_TRC_MEM | DBGRMMD_TRC_DISK), DBGRMMD_TRC_MEM) << l.text;
      EXPECT_EQ(l.bucket, dbgrmmd_bucket(q.rh)) << l.text;
    }
    // A further fetch after the end reads nothing and says so again.
    tc.lines.clear();
    uint32_t res = 0;
    ASSERT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1);
    EXPECT_EQ(tc.texts(), std::vector<std::string>{"Relation QTR Examined 3 Fetched 1 Rows flg = 10 kpflg = 8\n"});
  }
}

// The component's trace setting decides where the points write, or that
// they write nothing.
TEST_F(Query, TraceSettingOfTheComponent) {
  {
    Rel r(repo, "QTS");
    for (int32_t a : {4, 5}) ASSERT_EQ(r.insert({a, 1, "x"}), 1) << rt::newest_error(ctx());
  }
  struct Case {
    const char *setting;
    uint32_t want;   // control bits of every line; 0: no line
  } cases[] = {
      {"trace[hms_comp] disk=highest", DBGRMMD_TRC_MEM | DBGRMMD_TRC_DISK},
      {"trace[hms_comp] memory=disable, disk=low", DBGRMMD_TRC_DISK},
      {"trace[hms_comp] memory=disable", 0},
  };
  for (const Case &c : cases) {
    rt::TraceCatch tc(ctx());
    ASSERT_EQ(tc.arm(c.setting), 1) << c.setting << repo.take_errors();
    Reader q(ctx(), "QTS");
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, "A > 4", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    std::vector<Row> rows;
    ASSERT_EQ(q.all(&rows), "");
    EXPECT_EQ(rows.size(), 1u);
    if (!c.want) {
      EXPECT_TRUE(tc.lines.empty()) << c.setting << ": " << tc.lines.front().text;
      continue;
    }
    ASSERT_FALSE(tc.lines.empty()) << c.setting;
    EXPECT_EQ(tc.lines.front().text, "Relation QTS using predicate A > 4\n");
    for (const rt::TrcLine &l : tc.lines)
      EXPECT_EQ(l.lo & (DBGRMMD_TRC_MEM | DBGRMMD_TRC_DISK), c.want) << c.setting << ": " << l.text;
  }
}

// A polled interrupt leaves a short call stack in the trace when the
// repository asks for one, and stops the fetch with the callback's code.
int g_intr_code = 0;
int interrupt_now(kgsmp *) { return g_intr_code; }

TEST_F(Query, InterruptLeavesAShortStack) {
  {
    Rel r(repo, "INTR");
    ASSERT_EQ(r.insert({1, 1, "x"}), 1) << rt::newest_error(ctx());
  }
  kgsmp *gp = ctx()->gp;
  kgsf sf = *gp->kgsfpt_;
  sf.interrupt_check = interrupt_now;
  const kgsf *old = gp->kgsfpt_;
  gp->kgsfpt_ = &sf;
  uint32_t old_flags = ctx()->flags;
  ctx()->flags |= DBGC_FLG_INTR_OK;
  dbgrhvdctx *hvd = dbgr_hvd(ctx());
  ASSERT_NE(hvd, nullptr);
  uint32_t old_hvd = hvd->flags;
  for (bool stack : {false, true}) {
    hvd->flags = stack ? old_hvd | 0x10 : old_hvd & ~0x10u;
    rt::TraceCatch tc(ctx());
    Reader q(ctx(), "INTR");
    g_intr_code = 0;
    uint32_t res = 0;
    ASSERT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1) << rt::newest_error(ctx());
    tc.lines.clear();
    g_intr_code = 77;
    EXPECT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48223(77,'INTR')");
    g_intr_code = 0;
    if (!stack) {
      EXPECT_TRUE(tc.lines.empty());
      continue;
    }
    ASSERT_EQ(tc.lines.size(), 1u);
    EXPECT_EQ(tc.lines[0].text.rfind("Short Stack\n", 0), 0u) << tc.lines[0].text;
    EXPECT_GT(tc.lines[0].text.size(), strlen("Short Stack\n\n"));
  }
  hvd->flags = old_hvd;
  ctx()->flags = old_flags;
  gp->kgsfpt_ = old;
}

// The newer flag: a page changed by a writer that opened after the reader
// is newer for that reader, and for nobody who opened after the change.
TEST_F(Query, NewerFlagComparesWithTheStampTakenAtOpen) {
  {
    Rel r(repo, "NEWER");
    for (int32_t a : {1, 2}) ASSERT_EQ(r.insert({a, 1, "x"}), 1) << rt::newest_error(ctx());
  }
  auto newer_of_all = [&](Reader &q) {
    std::vector<int32_t> out;
    for (;;) {
      uint32_t res = 0;
      int32_t newer = -1;
      if (!dbgrmqmf_fetch(ctx(), q.rh, &res, &newer)) {
        ADD_FAILURE() << rt::newest_error(ctx());
        break;
      }
      if (res & DBGRMQM_EOD) break;
      out.push_back(newer);
    }
    return out;
  };
  using V = std::vector<int32_t>;
  {
    Reader before(ctx(), "NEWER");
    EXPECT_EQ(newer_of_all(before), (V{0, 0}));
  }
  Reader early(ctx(), "NEWER");
  ASSERT_TRUE(early.ok) << rt::newest_error(ctx());
  {
    Rel w(repo, "NEWER2");   // another relation: its writes change nothing here
    ASSERT_EQ(w.insert({9, 9, "y"}), 1);
  }
  {
    Made m(repo);
    ASSERT_EQ(m.open("NEWER"), "");
    int32_t a = 3;
    int64_t b = 1;
    char t[] = "x";
    std::string pad(200, 'p');
    void *vals[4] = {&a, &b, t, pad.data()};
    uint16_t lens[4] = {4, 8, 1, uint16_t(pad.size())};
    ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
    // Open meanwhile: the page is newer while the writer holds it too.
    Reader during(ctx(), "NEWER");
    EXPECT_EQ(newer_of_all(during), (V{1, 1, 1}));
  }
  EXPECT_EQ(newer_of_all(early), (V{1, 1, 1}));
  Reader late(ctx(), "NEWER");
  EXPECT_EQ(newer_of_all(late), (V{0, 0, 0}));
}

// The model of the keyed relation: rows in insertion order.
std::vector<Row> fill(Rel &r, uint32_t n) {
  std::vector<Row> rows;
  static const char *texts[] = {"a", "b", "ba", "bb", "bcd", "bce", "c", "cab", "zz"};
  for (uint32_t i = 0; i < n; ++i) {
    Row w;
    if (i % 53 != 52) w.a = int32_t(i / 8) - 20;
    if (i % 8 != 7) w.b = int64_t(i % 8) - 3;
    if (i % 11 != 10) w.t = texts[(i / 25) % 9];
    rows.push_back(w);
    EXPECT_EQ(r.insert(w), 1) << rt::newest_error(r.m.ctx());
  }
  return rows;
}

struct Pred {
  const char *text;
  std::function<bool(const Row &)> model;
  bool keyed;   // a key must cut the pages read
};

std::vector<Pred> predicates() {
  auto a = [](const Row &r) { return r.a.value_or(INT32_MIN); };
  return {
      {"A = 5", [=](const Row &r) { return r.a && a(r) == 5; }, true},
      {"A = -7", [=](const Row &r) { return r.a && a(r) == -7; }, true},
      {"A > 60", [=](const Row &r) { return r.a && a(r) > 60; }, true},
      {"A >= 60", [=](const Row &r) { return r.a && a(r) >= 60; }, true},
      {"A < -15", [=](const Row &r) { return r.a && a(r) < -15; }, true},
      {"A <= -15", [=](const Row &r) { return r.a && a(r) <= -15; }, true},
      {"A between 3 and 9", [=](const Row &r) { return r.a && a(r) >= 3 && a(r) <= 9; }, true},
      {"A >= -3 and A <= 2", [=](const Row &r) { return r.a && a(r) >= -3 && a(r) <= 2; }, true},
      {"A in (40, 0, 7)", [=](const Row &r) { return r.a && (a(r) == 40 || a(r) == 0 || a(r) == 7); }, true},
      {"A = 5 and B = 2", [=](const Row &r) { return r.a && a(r) == 5 && r.b && *r.b == 2; }, true},
      {"A = 5 and B > -2", [=](const Row &r) { return r.a && a(r) == 5 && r.b && *r.b > -2; }, true},
      {"A = 5 and B is null", [=](const Row &r) { return r.a && a(r) == 5 && !r.b; }, true},
      {"A = 6 and B = -2", [=](const Row &r) { return r.a && a(r) == 6 && r.b && *r.b == -2; }, true},
      {"A = 6 and B <= -1", [=](const Row &r) { return r.a && a(r) == 6 && r.b && *r.b <= -1; }, true},
      {"A > 20 and A < 23", [=](const Row &r) { return r.a && a(r) > 20 && a(r) < 23; }, true},
      // TEXT compares without letter case: an equality or IN bounds its
      // pages by both spellings; a range has no such bound and reads all.
      {"T between 'b' and 'bcd'", [](const Row &r) { return r.t && *r.t >= "b" && *r.t <= "bcd"; }, false},
      {"T between 'B' and 'BCD'", [](const Row &r) { return r.t && *r.t >= "b" && *r.t <= "bcd"; }, false},
      {"T = 'cab'", [](const Row &r) { return r.t && *r.t == "cab"; }, true},
      {"T = 'CaB'", [](const Row &r) { return r.t && *r.t == "cab"; }, true},
      {"T in ('BA', 'zZ')", [](const Row &r) { return r.t && (*r.t == "ba" || *r.t == "zz"); }, true},
      {"B = -2", [](const Row &r) { return r.b && *r.b == -2; }, false},
      {"A is null", [](const Row &r) { return !r.a; }, false},
      {"A != 5", [=](const Row &r) { return r.a && a(r) != 5; }, false},
      // NOT BETWEEN and NOT IN bound no key.
      {"A not between 3 and 9", [=](const Row &r) { return r.a && (a(r) < 3 || a(r) > 9); }, false},
      {"A not in (40, 0, 7) and B = 1", [=](const Row &r) {
         return r.a && a(r) != 40 && a(r) != 0 && a(r) != 7 && r.b && *r.b == 1; }, false},
      {"T not between 'b' and 'bcd'", [](const Row &r) { return r.t && (*r.t < "b" || *r.t > "bcd"); }, false},
      {"T not in ('a', 'zz')", [](const Row &r) { return r.t && *r.t != "a" && *r.t != "zz"; }, false},
  };
}

void check_keyed(dbgc *ctx, const char *name, const std::vector<Row> &model) {
  Reader full(ctx, name);
  std::vector<Row> all;
  ASSERT_EQ(full.all(&all), "");
  std::vector<Row> want_all = model;
  std::sort(all.begin(), all.end());
  std::sort(want_all.begin(), want_all.end());
  ASSERT_EQ(all, want_all);
  uint32_t full_pages = full.scan()->pages_read;
  for (const Pred &p : predicates()) {
    Reader q(ctx, name);
    ASSERT_EQ(dbgrmqmp_predicate(ctx, q.rh, p.text, DBGRME_CANNED_NONE), 1) << p.text << rt::newest_error(ctx);
    std::vector<Row> got;
    ASSERT_EQ(q.all(&got), "") << p.text;
    std::vector<Row> want;
    for (const Row &r : model)
      if (p.model(r)) want.push_back(r);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.size(), want.size()) << p.text;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
      if (!(got[i] == want[i])) {
        ADD_FAILURE() << p.text << ": " << show(got[i]) << " vs " << show(want[i]);
        break;
      }
    if (p.keyed) {
      EXPECT_TRUE(q.scan()->flags & DBGRMQM_SF_KEY) << p.text;
      EXPECT_LT(q.scan()->pages_read, full_pages) << p.text;
    } else {
      EXPECT_FALSE(q.scan()->flags & DBGRMQM_SF_KEY) << p.text;
    }
  }
}

TEST_F(Query, KeyedQueriesMatchFullScans) {
  std::vector<Row> model;
  {
    Rel r(repo, "KEYED");
    model = fill(r, 900);
  }
  check_keyed(ctx(), "KEYED", model);
}

TEST_F(Query, KeyChoice) {
  {
    Rel r(repo, "CHOICE");
    fill(r, 100);
  }
  struct Case {
    const char *text;
    int16_t key;
  } cases[] = {
      {"A = 1", 0},                // ties go to the earlier slot
      {"A = 1 and B = 2", 1},      // more leading columns
      {"B = 2", -1},               // not a leading column
      {"A = 1 and A > 0 and A < 3 and A >= 1", -1},   // a fourth on one field
      {"A in (1, 2) and B = 2", -1},   // IN needs a one-column key
      {"T like 'b%'", -1},
      {"A = 1 or A = 2", -1},
  };
  for (const Case &c : cases) {
    Reader q(ctx(), "CHOICE");
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, c.text, DBGRME_CANNED_NONE), 1) << c.text << rt::newest_error(ctx());
    uint32_t res = 0;
    ASSERT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1) << c.text << rt::newest_error(ctx());
    if (c.key < 0) {
      EXPECT_TRUE(q.scan()->flags & DBGRMQM_SF_FULL) << c.text;
    } else {
      EXPECT_TRUE(q.scan()->flags & DBGRMQM_SF_KEY) << c.text;
      EXPECT_EQ(q.scan()->key_idx, c.key) << c.text;
    }
  }
  // A single lower bound: the value, then an open stop column (NULL alone).
  Reader q(ctx(), "CHOICE");
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, "A > 3", DBGRME_CANNED_NONE), 1);
  uint32_t res = 0;
  ASSERT_EQ(dbgrmqmf_fetch(ctx(), q.rh, &res, nullptr), 1);
  const uint8_t start[] = {4, 0x80, 0, 0, 3, DBGRM_KI_END};
  const uint8_t stop[] = {DBGRM_KI_NULL, DBGRM_KI_END};
  EXPECT_EQ(memcmp(q.scan()->start_key, start, sizeof start), 0);
  EXPECT_EQ(memcmp(q.scan()->stop_key, stop, sizeof stop), 0);
}

// A writer killed at its n-th file write, after the rows in old: a full
// scan and every keyed query then agree with each other, hold every old
// row, and hold no row twice.
int g_kill_at = 0, g_writes = 0;
int kill_write(int, size_t *, uint64_t) {
  if (++g_writes == g_kill_at) raise(SIGKILL);
  return 0;
}

TEST_F(Query, KilledWriterLeavesScansThatAgree) {
  std::vector<Row> old;
  {
    Rel r(repo, "KILLED");
    old = fill(r, 200);
  }
  std::string base = repo.base();
  int kills = 0;
  std::map<Row, int> expected;
  for (const Row &r : old) ++expected[r];
  for (int at = 1; at < 400; at += 7) {
    // Each child's rows differ from every other's by B.
    std::vector<Row> added;
    for (uint32_t i = 200; i < 320; ++i) added.push_back(Row{int32_t(i / 8) - 20, int64_t(at) * 1000 + i, "bb"});
    for (const Row &r : added) ++expected[r];
    pid_t pid = fork();
    if (pid == 0) {
      qt::on_own_thread([&] {
        rt::RepoOpts o;
        o.base = base.c_str();
        rt::Repo child(o);
        Made m(child);
        if (!m.open("KILLED").empty()) _exit(3);
        g_kill_at = at;
        g_writes = 0;
        static const sskgfr_faults faults = {kill_write, nullptr, nullptr, nullptr};
        sskgfr_set_faults(&faults);
        for (const Row &w : added) {
          int32_t a = *w.a;
          int64_t b = *w.b;
          std::string t = *w.t, pad(200, 'p');
          void *vals[4] = {&a, &b, t.data(), pad.data()};
          uint16_t lens[4] = {4, 8, uint16_t(t.size()), uint16_t(pad.size())};
          if (!dbgrmdmir_insert_record(child.ctx(), m.rh, vals, lens)) _exit(4);
        }
        _exit(0);
      });
      _exit(9);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFSIGNALED(st)) {
      ASSERT_EQ(WEXITSTATUS(st), 0) << at;
      break;
    }
    ASSERT_EQ(WTERMSIG(st), SIGKILL) << at;
    ++kills;
    Reader full(ctx(), "KILLED");
    std::vector<Row> all;
    ASSERT_EQ(full.all(&all), "") << at;
    std::map<Row, int> seen;
    for (const Row &r : all) ++seen[r];
    for (const Row &r : old) EXPECT_GE(seen[r], 1) << "kill " << at << " lost " << show(r);
    for (auto &[r, n] : seen) EXPECT_LE(n, expected[r]) << "kill " << at << " repeated " << show(r);
    for (const char *text : {"A = 5", "A >= 20", "A = 5 and B = 2", "T = 'bb'"}) {
      Reader q(ctx(), "KILLED");
      ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, text, DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
      std::vector<Row> got;
      ASSERT_EQ(q.all(&got), "") << text << " kill " << at;
      EXPECT_TRUE(q.scan()->flags & DBGRMQM_SF_KEY) << text;
      std::map<Row, int> g;
      for (const Row &r : got) ++g[r];
      // The keyed rows are exactly the full scan's rows that match.
      Reader chk(ctx(), "KILLED");
      ASSERT_EQ(dbgrmqmp_predicate(ctx(), chk.rh, text, DBGRME_CANNED_NONE), 1);
      chk.scan()->flags = uint16_t(chk.scan()->flags | DBGRMQM_SF_JOINED);   // no key choice
      std::vector<Row> want;
      ASSERT_EQ(chk.all(&want), "");
      EXPECT_FALSE(chk.scan()->flags & DBGRMQM_SF_KEY);
      std::map<Row, int> w;
      for (const Row &r : want) ++w[r];
      EXPECT_EQ(g, w) << text << " kill " << at;
    }
  }
  EXPECT_GE(kills, 5);
}

// Over closed pages the key page's range entries are traced one by one and
// the pre-cache gathers them first; the lines agree with what the scan did.
TEST_F(Query, TraceLinesOverRangeEntries) {
  {
    Rel r(repo, "QTR2");
    fill(r, 200);
  }
  rt::TraceCatch tc(ctx());
  Reader q(ctx(), "QTR2");
  ASSERT_EQ(dbgrmqmfs_fetch_services(ctx(), q.rh, DBGRMQM_FS_PRECACHE, nullptr, 0), 1);
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, "A = 0", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
  std::vector<Row> rows;
  ASSERT_EQ(q.all(&rows), "");
  EXPECT_EQ(rows.size(), 8u);
  uint32_t root = q.rh->shared->root_dba[0];
  ASSERT_NE(root, 0u);
  std::vector<std::string> t = tc.texts();
  auto has = [&](const std::string &line) { return std::find(t.begin(), t.end(), line) != t.end(); };
  // The first key page's entry count, from the pre-cache's line (a second
  // key page of the chain holds no ranges).
  int nrow = 0;
  for (const std::string &l : t)
    if (!nrow) sscanf(l.c_str(), "entering pre-cache routine nrow = %d sno = 1\n", &nrow);
  ASSERT_GT(nrow, 2) << testing::PrintToString(t);
  EXPECT_TRUE(has(qt::format("pre-cache reading dba %u found 1 rows\n", root)));
  EXPECT_TRUE(has(qt::format("scan cache examining dba %u\n", root)));
  EXPECT_TRUE(has(qt::format("scan cache match on dba %u\n", root)));
  EXPECT_TRUE(has(qt::format("dba = 0x%08x sno = 1 nrow = %d\n", root, nrow)));
  // Every entry slot once, in order; each match is followed by that data
  // page's rows, and every examined row has its line.
  int next_slot = 1, matches = 0, rows_traced = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned kp = 0, slot = 0, blk = 0, sno = 0;
    int match = -1, filter = -1;
    if (sscanf(t[i].c_str(), "index block=0x%x index slot=0x%x match=%d", &kp, &slot, &match) == 3) {
      EXPECT_EQ(kp, root);
      EXPECT_EQ(int(slot), next_slot++);
      if (match == 1) {
        ++matches;
        ASSERT_LT(i + 1, t.size());
        EXPECT_EQ(sscanf(t[i + 1].c_str(), "block=0x%x slot=0x%x filter=%d", &blk, &sno, &filter), 3) << t[i + 1];
      }
    } else if (sscanf(t[i].c_str(), "block=0x%x slot=0x%x filter=%d", &blk, &sno, &filter) == 3) {
      ++rows_traced;
    }
  }
  EXPECT_EQ(next_slot, nrow);
  EXPECT_GE(matches, 1);
  EXPECT_EQ(uint32_t(rows_traced), q.scan()->examined_cnt);
  EXPECT_EQ(t.back(), qt::format("Relation QTR2 Examined %u Fetched 8 Rows flg = 10 kpflg = %d\n",
                                 q.scan()->examined_cnt, int(q.scan()->flags_kp)));
}

// The texts of a bucket's records, oldest first, as a dump replays them.
std::vector<std::string> bucket_texts(dbgc *ctx, void *bucket) {
  static std::vector<std::string> *out;
  std::vector<std::string> texts;
  out = &texts;
  dbgtRecOutCtx oc{[](dbgc *c, dbgtRecOutCtx *, dbgtRecUnp *v) {
                     char buf[2048];
                     dbgaAttrOutCtx ao;
                     dbgaAttrOutCtxInit(&ao, buf, 0, sizeof buf, nullptr, 0, 0, nullptr, 0, 0);
                     uint32_t len = v->fmtcb_dbgtRecUnp->fn_dbgtRecFmtCb(c, v->fmtcb_dbgtRecUnp, &ao);
                     out->emplace_back(buf, len);
                     return 1;
                   },
                   0};
  dbgtRecDumpArg arg{&oc, nullptr};
  dbgtbIter it;
  dbgtbBucketIterInit(ctx, &it, static_cast<dbgtbBucket *>(bucket), 0);
  dbgtrRecPos pos;
  while (dbgtbBucketIterNextGet(ctx, &it, &pos)) dbgtrRecDump(ctx, &pos, &arg);
  out = nullptr;
  return texts;
}

// The (block, slot, filter) of each per-row line among texts.
std::vector<std::tuple<unsigned, unsigned, int>> row_lines(const std::vector<std::string> &texts) {
  std::vector<std::tuple<unsigned, unsigned, int>> v;
  for (const std::string &t : texts) {
    unsigned blk = 0, sno = 0;
    int filter = -1;
    if (sscanf(t.c_str(), "block=0x%x slot=0x%x filter=%d", &blk, &sno, &filter) == 3) v.emplace_back(blk, sno, filter);
  }
  return v;
}

// Unarmed, the record of every examined row goes into the handle's bucket,
// which keeps the newest of them as they come, over its small buffers: the
// same records, in the same order, as the trace point writes.
TEST_F(Query, RowRecordsReachTheHandlesBucket) {
  {
    Rel r(repo, "QBKT");
    fill(r, 700);
  }
  // B is no key's first field: a full scan.
  const char *pred = "B = 1";
  std::vector<std::tuple<unsigned, unsigned, int>> written;
  {
    rt::TraceCatch tc(ctx());
    Reader q(ctx(), "QBKT");
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, pred, DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    std::vector<Row> rows;
    ASSERT_EQ(q.all(&rows), "");
    written = row_lines(tc.texts());
    ASSERT_EQ(written.size(), size_t(q.scan()->examined_cnt));
  }
  Reader q(ctx(), "QBKT");
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), q.rh, pred, DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
  std::vector<Row> rows;
  ASSERT_EQ(q.all(&rows), "");
  EXPECT_EQ(rows.size(),
            size_t(std::count_if(written.begin(), written.end(), [](auto &l) { return std::get<2>(l) == 1; })));
  auto kept = row_lines(bucket_texts(ctx(), q.rh->bucket));
  ASSERT_GT(kept.size(), 100u);
  ASSERT_LT(kept.size(), written.size()) << "the bucket wrapped";
  std::vector<std::tuple<unsigned, unsigned, int>> newest(written.end() - long(kept.size()), written.end());
  EXPECT_EQ(kept, newest);
  EXPECT_GT(std::count_if(kept.begin(), kept.end(), [](auto &l) { return std::get<2>(l) == 1; }), 0);
}

// A full scan reads runs of pages in one read, the next run in the
// background; a change this process makes between two fetch calls, on a
// page either run holds, is seen.
TEST_F(Query, FullScanReadsRunsAndSeesOwnChanges) {
  std::vector<Row> model;
  {
    Rel r(repo, "RUNS");
    model = fill(r, 900);
  }
  auto a_is = [](const Row &r, int32_t v) { return r.a && *r.a == v; };
  {
    // Every row in one call: the pages come in runs.
    Reader q(ctx(), "RUNS");
    const char *by[] = {"A"};
    ASSERT_EQ(dbgrmqmo_order_by(ctx(), q.rh, by, 1, 1, 0, 0), 1) << rt::newest_error(ctx());
    std::vector<Row> got, want = model;
    ASSERT_EQ(q.all(&got), "");
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_GT(q.scan()->pages_read, 30u);
    EXPECT_LT(q.rh->fref.reads * 4, q.scan()->pages_read);
  }
  // The first page of each value of A. One row per call: the page under
  // the scan's position stays as read while the next run comes in.
  std::map<int32_t, uint32_t> page_of;
  {
    Reader f(ctx(), "RUNS");
    std::vector<Row> got, want = model;
    for (;;) {
      uint32_t res = 0;
      ASSERT_EQ(dbgrmqmf_fetch(ctx(), f.rh, &res, nullptr), 1);
      if (res & DBGRMQM_EOD) break;
      got.push_back(f.row());
      if (f.lens[0]) page_of.emplace(f.a, f.rh->recnoblk);
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  // A first call that stops on a row of A = first while a later page with
  // rows of A = later lies in the run it holds, or in the next run or the
  // one after it, which are read in the background meanwhile. Deleting
  // the rows of A = later then hides them from the rest of the scan each
  // way.
  std::set<int32_t> gone;
  for (int which : {0, 1, 2}) {
    static const char *const kRuns[] = {"run held", "next run in flight", "run after it in flight"};
    SCOPED_TRACE(kRuns[which]);
    std::unique_ptr<Reader> q;
    int32_t first = 0, later = 0;
    std::vector<Row> got;
    for (auto it = page_of.begin(); it != page_of.end() && !q; ++it) {
      // Rows of A lie in the order of A: a row of A = first comes first.
      auto r = std::make_unique<Reader>(ctx(), "RUNS");
      std::string text = "A = " + std::to_string(it->first) + " or A > " + std::to_string(it->first);
      ASSERT_EQ(dbgrmqmp_predicate(ctx(), r->rh, text.c_str(), DBGRME_CANNED_NONE), 1);
      uint32_t res = 0;
      ASSERT_EQ(dbgrmqmf_fetch(ctx(), r->rh, &res, nullptr), 1) << rt::newest_error(ctx());
      ASSERT_TRUE(res & DBGRMQM_ROW);
      dbgrmqmss *ss = r->scan();
      const dbgrmflrun &run = which == 0 ? ss->ra : which == 1 ? ss->ra_next : ss->ra_after;
      uint32_t n = which ? dbgrmfl_run_pending(&run) : run.count;
      for (auto next = page_of.upper_bound(it->first); n && next != page_of.end() && !q; ++next)
        if (next->second != it->second && next->second >= run.first && next->second - run.first < n) {
          first = it->first;
          later = next->first;
          got.push_back(r->row());
          q = std::move(r);
        }
    }
    ASSERT_TRUE(q) << "no run held a later page";
    ASSERT_EQ(*got[0].a, first);
    uint32_t res = 0;
    {
      Reader w(ctx(), "RUNS", DBGRMMD_WRITE);
      std::string text = "A = " + std::to_string(later);
      ASSERT_EQ(dbgrmqmp_predicate(ctx(), w.rh, text.c_str(), DBGRME_CANNED_NONE), 1);
      for (;;) {
        ASSERT_EQ(dbgrmqmf_fetch(ctx(), w.rh, &res, nullptr), 1) << rt::newest_error(ctx());
        if (res & DBGRMQM_EOD) break;
        ASSERT_EQ(dbgrmdmdr_delete_record(ctx(), w.rh, 0), 1) << rt::newest_error(ctx());
      }
    }
    ASSERT_EQ(q->all(&got), "");
    std::vector<Row> want;
    for (const Row &r : model)
      if (r.a && *r.a >= first && !a_is(r, later) && !gone.count(*r.a)) want.push_back(r);
    gone.insert(later);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// Alerts as written through the alert hook, their texts arguments filled in.
std::vector<std::string> *g_alerts = nullptr;
int catch_alert(dbgc *, void *, uint32_t, uint32_t comp, uint32_t, uint32_t, const char *fmt, const char *, uint32_t,
                int count, ...) {
  if (!g_alerts || comp != DBGRMMD_COMP) return 1;
  va_list ap;
  va_start(ap, count);
  std::string out;
  int used = 0;
  for (const char *p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && used < count) {
      int type = va_arg(ap, int);
      out += type == 8 ? va_arg(ap, const char *) : "<?>";
      ++used;
      ++p;
    } else {
      out += *p;
    }
  }
  va_end(ap);
  g_alerts->push_back(out);
  return 1;
}

// Damaged data pages (a body whose checksum fails, a page that names
// another page, one marked corrupt) are passed over: the rows of the other
// pages come back, and each damaged page is told once per open, as a trace
// record and an alert naming relation and page, whichever way the scan
// meets it (full scan, keyed query, a second scan of the same handle).
TEST_F(Query, DamagedDataPagesAreSkippedAndReportedOncePerOpen) {
  struct Case {
    const char *what;
    void (*damage)(std::vector<uint8_t> &page);
  };
  const Case cases[] = {
      {"checksum fails", [](std::vector<uint8_t> &p) { p[2000] ^= 0x10; }},
      {"names another page", [](std::vector<uint8_t> &p) { p[4] ^= 0x40; }},
      {"marked corrupt", [](std::vector<uint8_t> &p) { p[3] = DBGRM_CORRUPT; }},
  };
  auto old_alert = dbgc_hook.alert_write;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    (void)dbgrmmddr_destroy_relation_full(ctx(), "DMG", DBGRMMD_DF_SET, nullptr);
    repo.take_errors();
    std::map<int32_t, uint32_t> page_of;   // row A -> its data page
    {
      Rel r(repo, "DMG");
      for (int32_t a = 0; a < 200; ++a) ASSERT_EQ(r.insert(Row{a, a, "t"}), 1) << rt::newest_error(ctx());
      r.m.close();
      Reader all(ctx(), "DMG");
      ASSERT_TRUE(all.ok);
      for (;;) {
        uint32_t res = 0;
        ASSERT_EQ(dbgrmqmf_fetch(ctx(), all.rh, &res, nullptr), 1) << rt::newest_error(ctx());
        if (res & DBGRMQM_EOD) break;
        page_of[all.a] = all.scan()->curblk_scan;
      }
      ASSERT_EQ(page_of.size(), 200u);
      // Two pages whose rows are known; the first holds A = 0.
      std::set<uint32_t> pages;
      for (auto &[a, p] : page_of) pages.insert(p);
      ASSERT_GE(pages.size(), 4u);
      for (uint32_t p : {page_of[0], page_of[199]}) {
        std::vector<uint8_t> b = r.m.page("DMG", p);
        c.damage(b);
        r.m.put_page("DMG", p, b);
      }
    }
    const std::set<uint32_t> bad = {page_of[0], page_of[199]};
    std::vector<Row> want;
    for (auto &[a, p] : page_of)
      if (!bad.count(p)) want.push_back(Row{a, a, "t"});
    std::vector<std::string> alerts;
    g_alerts = &alerts;
    dbgc_hook.alert_write = catch_alert;
    rt::TraceCatch tc(ctx());
    auto reported = [&](uint32_t p) {
      std::string page = "page " + std::to_string(p) + " ";
      return std::count_if(alerts.begin(), alerts.end(), [&](const std::string &a) {
        return a.find("relation DMG") != std::string::npos && a.find(page) != std::string::npos;
      });
    };
    for (int open = 0; open < 2; ++open) {
      alerts.clear();
      tc.lines.clear();
      Reader rd(ctx(), "DMG");
      ASSERT_TRUE(rd.ok);
      std::vector<Row> got;
      ASSERT_EQ(rd.all(&got), "");
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      // Again through the same handle: a full scan and a keyed query that
      // meets the first damaged page.
      for (const char *pred : {static_cast<const char *>(nullptr), "A = 0"}) {
        ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmis_init_scan(ctx(), rd.rh); }), 0);
        if (pred) {
          ASSERT_EQ(dbgrmqmp_predicate(ctx(), rd.rh, pred, DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
        }
        std::vector<Row> again;
        ASSERT_EQ(rd.all(&again), "");
        EXPECT_EQ(again.size(), pred ? 0u : want.size());
      }
      EXPECT_EQ(alerts.size(), 2u) << "open " << open;
      for (uint32_t p : bad) {
        EXPECT_EQ(reported(p), 1) << "page " << p << " open " << open;
        size_t traced = 0;
        for (const std::string &l : tc.texts())
          traced += l.find("relation DMG: damaged data page " + std::to_string(p) + " ") != std::string::npos;
        EXPECT_EQ(traced, 1u) << "page " << p << " open " << open;
      }
    }
    dbgc_hook.alert_write = old_alert;
    g_alerts = nullptr;
  }
}

}  // namespace

namespace {

// A row of four integer columns of each width and sign, any of them NULL.
struct IntRow {
  std::optional<uint32_t> u4;
  std::optional<int32_t> s4;
  std::optional<uint64_t> u8;
  std::optional<int64_t> s8;
  auto key() const { return std::tie(u4, s4, u8, s8); }
  bool operator<(const IntRow &o) const { return key() < o.key(); }
  bool operator==(const IntRow &o) const { return key() == o.key(); }
};

// Every row a full scan of name with the predicate passes, and the scan's
// examined rows and equality columns passed over by their bytes.
struct IntScan {
  std::vector<IntRow> rows;
  uint32_t examined = 0, filtered_cols = 0;
  std::string err;
};
IntScan int_scan(dbgc *ctx, const char *name, const std::string &pred, uint32_t *bind = nullptr) {
  IntScan out;
  dbgrmmdrh *rh = nullptr;
  if (!dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                          nullptr)) {
    out.err = rt::newest_error(ctx);
    return out;
  }
  uint32_t u4 = 0;
  int32_t s4 = 0;
  uint64_t u8 = 0;
  int64_t s8 = 0;
  char pad[201] = {};
  void *vals[5] = {&u4, &s4, &u8, &s8, pad};
  uint16_t lens[5] = {};
  dbgrmmddb_define_buffers(ctx, rh, vals, lens);
  if (dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); }) ||
      (bind && !dbgrmqmb_bind(ctx, rh, bind, DBGRM_T_UB4, 4, 1)) ||
      !dbgrmqmp_predicate(ctx, rh, pred.c_str(), DBGRME_CANNED_NONE)) {
    out.err = rt::newest_error(ctx);
  } else {
    for (;;) {
      uint32_t res = 0;
      // A bound value changed between fetch calls is seen by the next row.
      if (bind && out.rows.size() == 3) *bind = 7;
      if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) {
        out.err = rt::newest_error(ctx);
        break;
      }
      if (res & DBGRMQM_EOD) break;
      IntRow r;
      if (lens[0]) r.u4 = u4;
      if (lens[1]) r.s4 = s4;
      if (lens[2]) r.u8 = u8;
      if (lens[3]) r.s8 = s8;
      out.rows.push_back(r);
    }
    auto *ss = static_cast<dbgrmqmss *>(rh->scan);
    out.examined = ss->examined_cnt;
    out.filtered_cols = ss->kf_cols;
  }
  if (dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); })) ADD_FAILURE() << rt::newest_error(ctx);
  if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) ADD_FAILURE() << rt::newest_error(ctx);
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

}  // namespace

// A full scan passes over the rows whose stored bytes of a column its
// predicates bind to one integer constant differ from the constant's: the
// answers are the evaluator's, as the same test written so that no
// equality must hold ("(p) or (p)") gives them, for each width and sign,
// NULLs, constants out of a column's range, fractions and expressions.
TEST_F(Query, FullScanEqualitiesMatchTheEvaluator) {
  {
    Made m(repo);
    ASSERT_EQ(m.fields({{"U4", 3, 4}, {"S4", 4, 4}, {"U8", 1, 8}, {"S8", 2, 8}, {"PAD", 9, 200}}), "");
    ASSERT_EQ(m.create("INTEQ"), "");
    ASSERT_EQ(m.open("INTEQ"), "");
    const uint32_t u4s[] = {0, 42, 0xFFFFFFFFu, 7, 0x2A000000u};
    const int32_t s4s[] = {-3, 3, INT32_MIN, INT32_MAX, 0};
    const uint64_t u8s[] = {4294967338ull, 42, UINT64_MAX, 0x8000000000000000ull, 9};
    const int64_t s8s[] = {-1, 1, INT64_MIN, 4294967293ll, -4294967296ll};
    std::string pad(150, 'p');
    for (uint32_t i = 0; i < 600; ++i) {
      uint32_t u4 = u4s[i % 5];
      int32_t s4 = s4s[(i / 5) % 5];
      uint64_t u8 = u8s[(i / 3) % 5];
      int64_t s8 = s8s[(i / 7) % 5];
      void *vals[5] = {&u4, &s4, &u8, &s8, pad.data()};
      uint16_t lens[5] = {uint16_t(i % 13 == 4 ? 0 : 4), uint16_t(i % 17 == 5 ? 0 : 4), uint16_t(i % 19 == 6 ? 0 : 8),
                          uint16_t(i % 23 == 7 ? 0 : 8), uint16_t(pad.size())};
      ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
    }
  }
  struct Case {
    const char *pred;
    uint32_t cols;   // columns passed over by their bytes
    bool some;       // rows pass
  };
  const Case cases[] = {
      {"U4 = 42", 1, true},
      {"U4 = 4294967295", 1000, true},
      {"S4 = -3", 1, true},
      {"S4 = -2147483648", 1, true},
      {"U8 = 4294967338", 1, true},
      {"S8 = -1", 1, true},
      {"S8 = -9223372036854775808", 1, true},
      {"S8 = 4294967293", 1, true},
      // Only the comparison made first: a row it fails is never asked
      // about the others, so no error or trace of theirs is lost.
      {"U4 = 42 and S4 = 3", 1, true},
      {"U4 = 7 and S8 = -1 and U8 = 9", 1, true},
      {"S4 > 0 and U4 = 42", 0, true},
      {"U4 = 40 + 2", 1, true},
      {"U4 = 42.0", 1, true},
      {"U4 = 704643072 and PAD is not null", 1, true},
      {"S4 = 3 and (U4 = 42 or U4 = 7)", 1, true},
      {"(U4 = 42 or U4 = 7) and S4 = 3", 0, true},
      // No row can hold these; what the constant converts to decides only
      // which rows are tested.
      {"U4 = 42.5", 1000, false},
      {"U4 = 4294967338", 1000, false},
      {"U4 = -1", 1000, false},
      {"S4 = 4294967293", 1000, false},
      {"U8 = 18446744073709551615", 1000, true},
      // Not equalities every row must meet.
      {"U4 = 42 or S4 = 3", 0, true},
      {"U4 != 42", 0, true},
      {"U4 in (42, 7)", 0, true},
  };
  for (const Case &c : cases) {
    std::string p = c.pred;
    IntScan got = int_scan(ctx(), "INTEQ", p);
    IntScan want = int_scan(ctx(), "INTEQ", "(" + p + ") or (" + p + ")");
    ASSERT_EQ(want.err, "") << p;
    EXPECT_EQ(want.filtered_cols, 0u) << p;
    EXPECT_EQ(got.err, want.err) << p;
    EXPECT_EQ(got.rows, want.rows) << p;
    EXPECT_EQ(got.examined, want.examined) << p;
    EXPECT_EQ(!got.rows.empty(), c.some) << p;
    // 1000: whatever the constant's conversion allows.
    if (c.cols != 1000) {
      EXPECT_EQ(got.filtered_cols, c.cols) << p;
    }
  }
  // A comparison made before the equality that fails on a row fails the
  // scan as it would without the filter.
  for (const char *p : {"PAD > 5 and U4 = 42", "U4 = 42 and PAD > 5"}) {
    IntScan got = int_scan(ctx(), "INTEQ", p);
    IntScan want = int_scan(ctx(), "INTEQ", std::string("(") + p + ") or (" + p + ")");
    EXPECT_NE(want.err, "") << p;
    EXPECT_EQ(got.err, want.err) << p;
  }
  // A bind is read again for each row: its rows are all tested.
  uint32_t v = 42;
  IntScan bound = int_scan(ctx(), "INTEQ", "U4 = :1", &v);
  ASSERT_EQ(bound.err, "");
  EXPECT_EQ(bound.filtered_cols, 0u);
  v = 42;
  IntScan rebound = int_scan(ctx(), "INTEQ", "(U4 = :1) or (U4 = :1)", &v);
  EXPECT_EQ(bound.rows, rebound.rows);
  EXPECT_TRUE(std::any_of(bound.rows.begin(), bound.rows.end(), [](const IntRow &r) { return r.u4 == 7u; }));
}
