// Show incident: the three modes over incidents written at once, the ten
// rows kept of each detail relation, a missing problem, the row-limit and
// dump flags, and the error path.
#include <cstdarg>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "diag/incident/dbgrimsi.h"
#include "diag/language/dbgvp.h"
#include "diag/repository/engine/dbgrmf.h"
#include "incident/incenv.h"
#include "support/printcap.h"

namespace {

using inc::Home;

std::string g_dbg;
constexpr auto capture = qt::print_into<&g_dbg, int, kgsmp>;

class ShowInc : public Home {
 protected:
  void TearDown() override {
    if (begun_) dbgrimsie_end(ctx(), s.get());
  }
  void begin(uint16_t mode) {
    s = std::make_unique<dbgrimsicx>();
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrimsib_begin(ctx(), s.get(), nullptr); }), 0) << inc::take(ctx()).text;
    begun_ = true;
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrimsicx_enable_mode(ctx(), s.get(), mode); }), 0);
  }
  // The next incident: false at the end.
  bool fetch(dbgrippred *pred = nullptr, int dump = 0) {
    int ok = dbgrimsils_show_incident_ls(ctx(), s.get(), pred, dump);
    EXPECT_EQ(ok, 1) << inc::take(ctx()).text;
    return ok && !(dbgrimsi_incit(s.get())->flags & DBGRIPIT_EOD);
  }
  uint64_t row_iid() {
    uint64_t v;
    memcpy(&v, s->incrow, 8);
    return v;
  }
  void add_keys(uint64_t iid, int n) {
    std::vector<dbgrimimde> e(n);
    std::vector<std::string> names(n);
    dbgrimimda arr;
    ASSERT_EQ(dbgrimimdai_init(ctx(), &arr, e.data(), n), 1);
    for (int i = 0; i < n; ++i) {
      names[i] = "K" + std::to_string(i);
      ASSERT_EQ(dbgrimdapk_pack_imda(ctx(), &arr, iid, names[i].data(), uint16_t(names[i].size()), "v", 1, 0), 1);
    }
    auto h = std::make_unique<dbgriichd>();
    ASSERT_EQ(dbgrim_init_ichd(ctx(), h.get()), 1);
    ASSERT_EQ(dbgrimdain_insert_imda(ctx(), h.get(), &arr, 0), 1) << inc::take(ctx()).text;
  }
  void add_files(uint64_t iid, int n) {
    std::string dir = incarea() + "/incdir_" + std::to_string(iid);
    for (int i = 0; i < n; ++i) {
      std::string name = "f" + std::to_string(i) + ".trc";
      std::ofstream(dir + "/" + name) << "x";
      dbgvpincfile f{name.c_str(), iid, nullptr};
      ASSERT_EQ(dbgrimxaif_exec_add_incfile(ctx(), &f), 1) << inc::take(ctx()).text;
    }
  }
  void drop_problem(uint64_t pid) {
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIM_PRED_PID, nullptr);
    dbgrippred_add_bind(ctx(), &p, &pid, 8, DBGRM_T_SEQ, 1);
    ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_DELETE, DBGRIM_RID_PROBLEM, nullptr, &p, nullptr, nullptr), 1)
        << inc::take(ctx()).text;
  }
  std::unique_ptr<dbgrimsicx> s;
  bool begun_ = false;
};

TEST_F(ShowInc, DetailKeepsTenFilesAndKeysOfEachIncidentAndItsOwnProblem) {
  uint64_t a = create("PK-many"), b = create("PK-other");
  ASSERT_NE(a * b, 0u) << last.text;
  add_keys(a, 25);
  add_files(a, 12);
  add_files(b, 1);
  size_t keys_b = 0;
  for (auto &k : inc::keys(ctx())) keys_b += k.iid == b;

  begin(DBGRIMSI_DETAIL);
  std::map<uint64_t, std::string> pkeys;
  int rows = 0;
  while (fetch()) {
    ++rows;
    uint64_t id = s->ichd.hdr.iid;
    EXPECT_EQ(id, row_iid());
    pkeys[id] = std::string(s->ichd.prob.pkey, s->ichd.prob.pkey_len);
    EXPECT_EQ(s->ichd.prob.pid, s->ichd.hdr.pid);
    for (uint32_t i = 0; i < s->ichd.nfiles; ++i) EXPECT_EQ(s->ichd.files[i].iid, id);
    for (uint32_t i = 0; i < s->ichd.ika.count; ++i) EXPECT_EQ(s->ichd.ika.keys[i].iid, id);
    if (id == a) {
      EXPECT_EQ(s->ichd.nfiles, 10u);
      EXPECT_EQ(s->ichd.ika.count, 10u);
    } else {
      EXPECT_EQ(s->ichd.nfiles, 1u);
      EXPECT_EQ(s->ichd.ika.count, keys_b);
    }
  }
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(pkeys, (std::map<uint64_t, std::string>{{a, "PK-many"}, {b, "PK-other"}}));
  EXPECT_FALSE(s->ichd.hdr.flags & DBGRIM_F_SHOWMULTI);
  EXPECT_FALSE(s->flags & DBGRIMSI_ROWLIMIT);
}

TEST_F(ShowInc, MissingProblemInDetailAndBasicModes) {
  uint64_t a = create("PK-gone"), b = create("PK-kept");
  ASSERT_NE(a * b, 0u) << last.text;
  uint64_t pid = inc::incidents(ctx())[a].pid;
  drop_problem(pid);
  const std::string missing = "Unknown Problem key: **[missing PID]";

  begin(DBGRIMSI_DETAIL);
  std::map<uint64_t, std::string> got;
  while (fetch()) {
    got[s->ichd.hdr.iid] = std::string(s->ichd.prob.pkey, s->ichd.prob.pkey_len);
    if (s->ichd.hdr.iid == a) {
      EXPECT_EQ(s->ichd.prob.pid, pid);
      EXPECT_EQ(s->ichd.prob.firstinc, 0u);
      EXPECT_EQ(s->ichd.prob.lastinc, 0u);
    }
  }
  // The incident after the missing one still finds its problem.
  EXPECT_EQ(got, (std::map<uint64_t, std::string>{{a, missing}, {b, "PK-kept"}}));
  ASSERT_EQ(dbgrimsie_end(ctx(), s.get()), 1);

  begin(DBGRIMSI_BASIC);
  std::vector<uint64_t> order;
  got.clear();
  while (fetch()) {
    order.push_back(s->ichd.hdr.icr.iid);
    got[s->ichd.hdr.icr.iid] = std::string(s->ichd.prob.pkey, s->ichd.prob.pkey_len);
    EXPECT_TRUE(s->ichd.hdr.icr.creatm_len > 0 && s->ichd.hdr.icr.creatm_len <= DBGRIP_LEN_NOCOPY);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{b, a}));  // newest first
  EXPECT_EQ(got, (std::map<uint64_t, std::string>{{a, missing}, {b, "PK-kept"}}));
}

TEST_F(ShowInc, IncidentsOnlyModeReadsNoDetail) {
  uint64_t a = create("PK-plain");
  ASSERT_NE(a, 0u) << last.text;
  add_files(a, 2);
  begin(DBGRIMSI_INCONLY);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(s->ichd.hdr.iid, a);
  EXPECT_EQ(s->ichd.hdr.pid, inc::incidents(ctx())[a].pid);
  EXPECT_EQ(s->ichd.nfiles, 0u);
  EXPECT_EQ(s->ichd.ika.count, 0u);
  EXPECT_EQ(s->ichd.prob.pkey_len, 0u);
  std::string st(reinterpret_cast<char *>(s->incrow + DBGRIM_VINC_STSTR), inc::at<uint16_t>(s->incrow, DBGRIM_VINC_STSTR_LEN));
  EXPECT_EQ(st, "ready");
  EXPECT_FALSE(fetch());
}

// The flag copies the engine's report that the row limit cut the result
// short; a listing that runs out of rows leaves it clear.
TEST_F(ShowInc, RowLimitStopsTheListingAndARunOutLeavesTheFlagClear) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(create("PK-lim"), 0u) << last.text;
  struct Case {
    uint16_t mode;
    const char *pred;
    int rows;
  } cases[] = {
      {DBGRIMSI_INCONLY, "rownum <= 2", 2}, {DBGRIMSI_INCONLY, "rownum <= 3", 3},
      {DBGRIMSI_INCONLY, "rownum <= 9", 3}, {DBGRIMSI_BASIC, "rownum <= 1", 1},
      {DBGRIMSI_BASIC, "rownum <= 5", 3},   {DBGRIMSI_DETAIL, "rownum <= 2", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pred) + " mode " + std::to_string(c.mode));
    begin(c.mode);
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, c.pred);
    int n = 0;
    while (fetch(&p)) ++n;
    EXPECT_EQ(n, c.rows);
    if (n == 3) {
      EXPECT_FALSE(s->flags & DBGRIMSI_ROWLIMIT);
    }
    EXPECT_EQ((s->flags & DBGRIMSI_ROWLIMIT) != 0, (dbgrimsi_incit(s.get())->flags & DBGRIPIT_SCANCOND) != 0);
    EXPECT_EQ(dbgrimsie_end(ctx(), s.get()), 1);
    begun_ = false;
  }
}

TEST_F(ShowInc, DumpFlagHoldsForLaterFetches) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(create("PK-dump"), 0u) << last.text;
  auto saved = ctx()->printf_out;
  ctx()->printf_out = capture;
  g_dbg.clear();
  begin(DBGRIMSI_DETAIL);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(g_dbg, "");
  ASSERT_TRUE(fetch(nullptr, 1));
  size_t after_dump = g_dbg.size();
  EXPECT_NE(g_dbg.find("[diagv_incident] Record"), std::string::npos) << g_dbg;
  EXPECT_NE(g_dbg.find("[PROBLEM] Record"), std::string::npos) << g_dbg;
  ASSERT_TRUE(fetch());
  EXPECT_GT(g_dbg.size(), after_dump);
  ctx()->printf_out = saved;
  EXPECT_TRUE(s->ichd.hdr.flags & DBGRIM_F_DEBUG);
}

TEST_F(ShowInc, DetailModeTwiceJoinsOnce) {
  ASSERT_NE(create("PK-twice"), 0u) << last.text;
  begin(DBGRIMSI_DETAIL);
  dbgrimsicx_enable_mode(ctx(), s.get(), DBGRIMSI_DETAIL);
  dbgrimsicx_enable_mode(ctx(), s.get(), DBGRIMSI_INCONLY);
  dbgrimsicx_enable_mode(ctx(), s.get(), DBGRIMSI_DETAIL);
  EXPECT_EQ(s->probpred.bcnt, 1u);
  EXPECT_EQ(s->joinpred[0].bcnt, 1u);
  EXPECT_EQ(s->joinpred[1].bcnt, 1u);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(std::string(s->ichd.prob.pkey, s->ichd.prob.pkey_len), "PK-twice");
}

TEST_F(ShowInc, FetchErrorKeepsTheErrorAndStopsTheIterators) {
  ASSERT_NE(create("PK-err"), 0u) << last.text;
  begin(DBGRIMSI_INCONLY);
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, "no_such_field = 1");
  EXPECT_EQ(dbgrimsils_show_incident_ls(ctx(), s.get(), &p, 0), 0);
  inc::Err e = inc::take(ctx());
  EXPECT_NE(e.num, 0);
  EXPECT_NE(e.num, DBGRIM_ERR_SHOWINC);
  EXPECT_EQ(dbgrimsi_incit(s.get())->rh, nullptr);
  EXPECT_EQ(dbgrimsie_end(ctx(), s.get()), 1);
  for (dbgripitcx *it : s->its) EXPECT_EQ(it, nullptr);
  begun_ = false;
}

TEST_F(ShowInc, ObsoleteEntryRecordsItsError) {
  auto h = std::make_unique<dbgriichd>();
  EXPECT_EQ(dbgrim_read_incident_info(ctx(), h.get()), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrim_read_incident_info: Obsoleted"), std::string::npos);
}

}  // namespace
