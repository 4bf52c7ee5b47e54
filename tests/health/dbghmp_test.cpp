// The finalization row of the health-check store, run through the real
// component table: runs collected by source incident, incident key and
// end time, their reports regenerated, HM_RUN rows exported and report
// files added to the package.
#include <filesystem>
#include <set>

#include "diag/health/dbghmp.h"
#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpm.h"
#include "diag/package/dbgpx.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/home/dbgrf.h"
#include "health/hm_report.h"
#include "package/pkg_env.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint64_t> &exported() {
  static std::vector<uint64_t> v;
  return v;
}
uint32_t &exported_rows() {
  static uint32_t n;
  return n;
}
uint32_t collect_ids(dbgc *, dbgripitcx *itcx, void *) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  exported().push_back(static_cast<const dbghmm_runrec *>(itcx->buf)->run_id);
  return 0;
}
// The HM_RUN rows an export selects, read with its own predicate.
void on_export(dbgc *ctx, uint32_t rid, dbgrippred *pred, uint32_t rows) {
  if (rid != DBGHMM_RID_RUN) return;
  exported_rows() = rows;
  dbghmm_runrec r;
  dbgripritc_rltniter_wcbf(ctx, rid, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, &r, pred, collect_ids, nullptr);
}

uint32_t copy_row(dbgc *, dbgripitcx *itcx, void *cbctx, uint32_t) {
  memcpy(itcx->buf, cbctx, sizeof(dbgrikr));
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

// A package's bounds as finalization computes them, taken by a row that
// runs just before the health-check row.
dbgpcefctx *&seen_cef() {
  static dbgpcefctx *c;
  return c;
}
std::function<void(dbgc *, dbgpcefctx *)> &before_hook() {
  static std::function<void(dbgc *, dbgpcefctx *)> f;
  return f;
}
int wrapped_hook(dbgc *ctx, dbgpcefctx *cef) {
  if (before_hook()) before_hook()(ctx, cef);
  return dbghmp_exp_run_schema_and_reports(ctx, cef);
}

class HookTest : public hmt::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    software_home_ = std::make_unique<rt::Env>("TALVEK_HOME", repo.tmp());
    memcpy(saved_, dbgpCeft, sizeof saved_);
    exported().clear();
    exported_rows() = 0;
    dbgpx_export_seam = on_export;
    before_hook() = nullptr;
    group(100, {{1001, {"x", "y"}}});
  }
  void TearDown() override {
    memcpy(dbgpCeft, saved_, sizeof saved_);
    dbgpx_export_seam = nullptr;
    before_hook() = nullptr;
    software_home_.reset();
  }
  // A package of the incidents, with only the health-check component
  // enabled.
  uint64_t package(std::vector<uint64_t> iids) {
    uint64_t id = 0;
    EXPECT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
    for (uint64_t i : iids) {
      dbgpm_pkgincrec pi{id, 7, i, 0, 0};
      EXPECT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &pi); }), "");
    }
    EXPECT_EQ(rc(dbgpSetConfigValue(ctx(), 13, 0x3FFu & ~0x8u)), "");
    return id;
  }
  void key(uint64_t iid, const std::string &name, const std::string &value) {
    dbgrikr row, work;
    memset(&row, 0, sizeof row);
    row.iid = iid;
    memcpy(row.kname, name.data(), name.size());
    row.kname_len = uint16_t(name.size());
    memcpy(row.value, value.data(), value.size());
    row.value_len = uint16_t(value.size());
    ASSERT_EQ(rc(dbgrip_dmldrv(ctx(), DBGRIP_ACT_INSERT, DBGRIM_RID_INCCKEY, &work, nullptr, copy_row, &row)), "");
  }
  void runrec(uint64_t id, uint64_t src = 0) {
    dbghmm_runrec r = hmt::run(id, "run" + std::to_string(id), 5);
    r.src_incident_id = src;
    add_run(r);
  }
  std::string finalize(uint64_t pkgid) {
    std::string err = rc(dbgpFinalizePackage(ctx(), pkgid, 0));
    if (!err.empty()) err += qt::read_file(repo.home() + "/incpkg/pkg_" + std::to_string(pkgid) + "/seq_1/finalize.log");
    return err;
  }
  // The names of the package's files.
  std::multiset<std::string> files(uint64_t pkgid) {
    std::multiset<std::string> out;
    EXPECT_EQ(run_call([&] {
                for (const pkt::PkgFile &f : pkt::pkg_files(ctx(), pkgid)) out.insert(f.name);
              }),
              "");
    return out;
  }
  std::multiset<std::string> reports(std::multiset<std::string> all) {
    std::multiset<std::string> r;
    for (const std::string &f : all)
      if (f.rfind("HMREPORT_", 0) == 0) r.insert(f);
    return r;
  }
  std::unique_ptr<rt::Env> software_home_;
  dbgpcef saved_[DBGPCEF_ROWS + 1];
};

TEST_F(HookTest, RunsOfIncidentsKeysAndWindow) {
  runrec(1, 500);                 // started by a package incident, never ended
  runrec(2, 999);                 // another incident's, not packaged
  runrec(42);                     // named by a key
  runrec(43);                     // named by a key longer than 100 characters
  runrec(0);                      // what a key without digits names
  runrec(44);                     // named by a key of another name
  key(500, "HmRunId", "42");
  key(501, "HmRunId", "x42");
  key(501, "HmRunId", std::string(150, '0') + "43");
  key(501, "OtherKey", "44");
  key(777, "HmRunId", "2");       // an incident outside the package
  uint64_t pkg = package({500, 501});
  ASSERT_EQ(finalize(pkg), "");
  std::sort(exported().begin(), exported().end());
  EXPECT_EQ(exported(), (std::vector<uint64_t>{0, 1, 42, 43}));
  EXPECT_EQ(exported_rows(), 4u);
  EXPECT_TRUE(fs::exists(repo.home() + "/incpkg/pkg_" + std::to_string(pkg) + "/seq_1/export/HM_RUN.dmp"));
  std::multiset<std::string> want = {"HMREPORT_run0.hm", "HMREPORT_run1.hm", "HMREPORT_run42.hm",
                                     "HMREPORT_run43.hm"};
  std::multiset<std::string> all = files(pkg);
  EXPECT_EQ(reports(all), want);
  EXPECT_EQ(all.count("HM_RUN.dmp"), 1u);
  for (uint64_t id : {0, 1, 42, 43}) {
    EXPECT_NE(read_run(id).report_file_len, 0u) << id;
    EXPECT_FALSE(hmt::report_lines(qt::read_file(hm_dir() + "/HMREPORT_run" + std::to_string(id) + ".hm")).empty());
  }
  EXPECT_EQ(read_run(2).report_file_len, 0u);
}

TEST_F(HookTest, WindowBoundsAreInclusive) {
  uint64_t pkg = package({});
  // Runs ending at the bounds, just outside them, and never.
  before_hook() = [this](dbgc *, dbgpcefctx *cef) {
    auto ended = [&](uint64_t id, const ldidate &t) {
      dbghmm_runrec r = hmt::run(id, "w" + std::to_string(id), 5);
      memcpy(r.end_time.val, &t, sizeof t);
      r.end_time.len = DBGHM_JTIM_SIZE;
      add_run(r);
    };
    ended(10, cef->begin_time);
    ended(11, cef->end_time);
    runrec(12);
    seen_cef() = cef;
  };
  dbgpCeft[19].cb = wrapped_hook;
  ASSERT_EQ(dbgpCeft[19].compid, 4u);
  ASSERT_EQ(finalize(pkg), "");
  std::sort(exported().begin(), exported().end());
  EXPECT_EQ(exported(), (std::vector<uint64_t>{10, 11}));
  EXPECT_EQ(reports(files(pkg)), (std::multiset<std::string>{"HMREPORT_w10.hm", "HMREPORT_w11.hm"}));
}

TEST_F(HookTest, AtMostTwoHundredRuns) {
  for (uint64_t i = 1; i <= 201; ++i) runrec(i, 600);
  uint64_t pkg = package({600});
  ASSERT_EQ(finalize(pkg), "");
  EXPECT_EQ(exported().size(), size_t(DBGHMP_MAX_RUNS));
  EXPECT_EQ(exported_rows(), DBGHMP_MAX_RUNS);
  std::multiset<std::string> r = reports(files(pkg));
  EXPECT_EQ(r.size(), size_t(DBGHMP_MAX_RUNS));
  // The one left out has no report either.
  uint32_t without = 0;
  for (uint64_t i = 1; i <= 201; ++i) without += read_run(i).report_file_len == 0;
  EXPECT_EQ(without, 1u);
}

TEST_F(HookTest, NothingToPackage) {
  runrec(1, 999);
  uint64_t pkg = package({});
  ASSERT_EQ(finalize(pkg), "");
  EXPECT_TRUE(exported().empty());
  EXPECT_EQ(exported_rows(), 0u);
  EXPECT_TRUE(reports(files(pkg)).empty());
}

// A run whose report cannot be written fails the row: finalization warns
// and the package carries no report of it.
TEST_F(HookTest, FailingReportReachesTheWarningFile) {
  dbghmm_runrec r = hmt::run(1, "bad/name", 5);
  r.src_incident_id = 500;
  add_run(r);
  uint64_t pkg = package({500});
  std::string err = finalize(pkg);
  EXPECT_NE(err.find("49441"), std::string::npos) << err;
  EXPECT_NE(err.find("(4.1)"), std::string::npos) << err;
  EXPECT_NE(err.find("48177"), std::string::npos) << err;
  EXPECT_TRUE(reports(files(pkg)).empty());
}

}  // namespace
