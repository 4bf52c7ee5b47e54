// Package finalization: the component table's run conditions over fixture
// callbacks, the warning file and 49441, the exports into a sequence and
// a finalization killed midway.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "diag/viewer/dbgvf.h"
#include "diag/package/dbgp_up.h"
#include "diag/package/dbgpx.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/home/dbgrfr.h"
#include "diag/incident/dbgrim.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "diag/home/dbgrfs.h"
#include "diag/repository/upkeep/dbgree.h"
#include "diag/incident/dbgrim_up.h"
#include "platform/nls/ldi.h"
#include "pkg_env.h"
#include "tests/support/tracefeed.h"
#include "trace/trace_env.h"

using pkt::PkgTest;

namespace {

// Which table rows ran, as 1-based row numbers, in order.
std::vector<int> &ran() {
  static std::vector<int> v;
  return v;
}
std::set<int> &failing() {
  static std::set<int> s;
  return s;
}
// Rows that fail the other way: 0 returned, the error kept.
std::set<int> &quiet() {
  static std::set<int> s;
  return s;
}
std::function<void(dbgc *, dbgpcefctx *, int)> &on_row() {
  static std::function<void(dbgc *, dbgpcefctx *, int)> f;
  return f;
}

template <int I>
int fixture_cb(dbgc *ctx, dbgpcefctx *cef) {
  ran().push_back(I + 1);
  if (on_row()) on_row()(ctx, cef, I + 1);
  if (failing().count(I + 1)) kgesin(ctx->gp, dbgc_fac(ctx), "fixture_row_failed", 1, KGE_NUM(I + 1));
  if (quiet().count(I + 1)) {
    dbgc_protect(ctx, [&] { kgesin(ctx->gp, dbgc_fac(ctx), "fixture_row_returned_0", 1, KGE_NUM(I + 1)); });
    return 0;
  }
  return 1;
}
template <size_t... I>
constexpr std::array<dbgpcefcb, sizeof...(I)> fixtures(std::index_sequence<I...>) {
  return {fixture_cb<int(I)>...};
}
const auto kFixtures = fixtures(std::make_index_sequence<DBGPCEF_ROWS>());


class Finalize : public pkt::SelHomeTest {
 protected:
  void SetUp() override {
    pkt::SelHomeTest::SetUp();
    if (HasFatalFailure()) return;
    // A software home without the identifier program.
    software_home(repo.tmp());
    memcpy(saved_, dbgpCeft, sizeof saved_);
    ran().clear();
    failing().clear();
    quiet().clear();
    on_row() = nullptr;
    dbgpx_export_seam = nullptr;
  }
  void TearDown() override {
    memcpy(dbgpCeft, saved_, sizeof saved_);
    on_row() = nullptr;
    dbgpx_export_seam = nullptr;
    pkt::SelHomeTest::TearDown();
  }
  void bind_fixtures() {
    for (uint32_t i = 0; i < DBGPCEF_ROWS; ++i) dbgpCeft[i].cb = kFixtures[i];
  }
  uint64_t create(uint32_t level) {
    uint64_t id = 0;
    EXPECT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
    dbgpm_pkgrec r;
    EXPECT_EQ(run_call([&] { dbgpmReadPkg(ctx(), id, &r); }), "");
    r.correlation_level = level;
    EXPECT_EQ(run_call([&] { dbgpmUpdatePkg(ctx(), &r); }), "");
    return id;
  }
  void set_param(uint32_t id, uint32_t value) { ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), id, value)), ""); }
  dbgpm_pkghistrec hist(uint64_t pkgid, uint32_t seq) {
    dbgpm_pkghistrec h;
    memset(&h, 0, sizeof h);
    uint64_t p = pkgid;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1 and sequence = :2");
    dbgrippred_add_bind(ctx(), &pred, &p, 8, DBGRM_T_SEQ, 1);
    dbgrippred_add_bind(ctx(), &pred, &seq, 4, DBGRM_T_UB4, 2);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    EXPECT_EQ(run_call([&] {
                if (!dbgrip_relation_iterator(ctx(), &it, DBGPM_RID_PKGHIST, nullptr, DBGRIP_MODE_READ, &h, &pred))
                  kgerse(ctx()->gp);
                if (it.flags & DBGRIPIT_EOD) memset(&h, 0, sizeof h);
              }),
              "");
    dbgripsit_stop_iterator_p(ctx(), &it);
    return h;
  }
  std::string export_dir(const std::string &name) {
    std::string d = home() + "/incpkg/" + name;
    std::filesystem::create_directories(d);
    return d;
  }
  std::string seq_dir(uint64_t pkgid, uint32_t seq) {
    return home() + "/incpkg/pkg_" + std::to_string(pkgid) + "/seq_" + std::to_string(seq);
  }
  // The package's file paths as recorded.
  std::vector<std::string> files(uint64_t pkgid) {
    std::vector<std::string> out;
    out.reserve(6000);
    EXPECT_EQ(run_call([&] {
                for (const pkt::PkgFile &f : pkt::pkg_files(ctx(), pkgid))
                  out.push_back(f.name + "|" + std::to_string(f.flags));
              }),
              "");
    return out;
  }
  dbgpcef saved_[DBGPCEF_ROWS + 1];
};

std::vector<int> all_but(std::initializer_list<int> skip) {
  std::vector<int> v;
  for (int i = 1; i <= int(DBGPCEF_ROWS); ++i)
    if (std::find(skip.begin(), skip.end(), i) == skip.end()) v.push_back(i);
  return v;
}

}  // namespace

// The seven run conditions, over fixture callbacks bound to every row.
TEST_F(Finalize, RunConditionsPickTheRows) {
  const std::vector<int> pass1 = {9, 11, 12};
  auto with_pass1 = [&](std::vector<int> v) {
    for (int r : pass1)
      if (std::find(v.begin(), v.end(), r) != v.end()) v.push_back(r);
    return v;
  };
  struct Case {
    const char *name;
    uint32_t level;
    uint32_t disable_component;
    uint32_t disable_zmw;
    bool readonly;
    std::vector<int> pass0;
  } cases[] = {
      {"basic", 1, 0, 0, false, all_but({3, 4, 21})},
      {"typical", 2, 0, 0, false, all_but({2, 4, 21})},
      {"all", 4, 0, 0, false, all_but({2, 3, 21})},
      {"level 0 runs every level", 0, 0, 0, false, all_but({21})},
      {"component 2 disabled", 4, 2, 0, false, all_but({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 21})},
      {"callback 2.5 disabled", 4, 0, 16, false, all_but({2, 3, 5, 21})},
      {"read-only home", 4, 0, 0, true, all_but({2, 3, 20})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bind_fixtures();
    set_param(13, c.disable_component);
    set_param(15, c.disable_zmw);
    uint64_t id = create(c.level);
    ran().clear();
    std::unique_ptr<pkt::RoSetting> ro;
    if (c.readonly) ro = std::make_unique<pkt::RoSetting>(home(), base());
    EXPECT_EQ(rc(dbgpFinalizePackage(ctx(), id, 0)), "");
    EXPECT_EQ(ran(), with_pass1(c.pass0));
  }
}

// A continuation sequence of a split generation runs nothing; the
// metadata sequence that ends it runs everything.
TEST_F(Finalize, SplitGenerationRunsOnlyOnItsMetadataSequence) {
  bind_fixtures();
  uint64_t id = create(4);
  dbgpfinwarn w{};
  dbgpgenctx cont{1, 1, 0};
  ASSERT_EQ(run_call([&] { dbgpFinalizePackageInt(ctx(), id, 0, &cont, &w); }), "");
  EXPECT_TRUE(ran().empty());
  dbgpm_pkghistrec h = hist(id, 1);
  EXPECT_EQ(h.status, 2u);
  EXPECT_EQ(h.flags, DBGPM_HIST_CONTINUES);
  EXPECT_EQ(h.base_sequence, 1u);
  dbgpgenctx last{1, 1, 1};
  ASSERT_EQ(run_call([&] { dbgpFinalizePackageInt(ctx(), id, 0, &last, &w); }), "");
  EXPECT_EQ(ran().size(), DBGPCEF_ROWS - 3 + 3);  // rows 2, 3 and 21 skipped; 9, 11, 12 twice
  EXPECT_EQ(w.warned, 0u);
}

// History row, directories and the context a callback sees.
TEST_F(Finalize, HistoryDirectoriesAndContext) {
  bind_fixtures();
  uint64_t id = create(4);
  std::string dest;
  uint16_t compid = 0;
  on_row() = [&](dbgc *, dbgpcefctx *cef, int row) {
    if (row == 22) {
      dest = cef->dest;
      compid = cef->compid;
    }
  };
  ASSERT_EQ(rc(dbgpFinalizePackage(ctx(), id, 1)), "");
  dbgpm_pkghistrec h = hist(id, 1);
  EXPECT_EQ(h.status, 2u);
  EXPECT_EQ(h.mode, 1u);
  EXPECT_EQ(h.base_sequence, 1u);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_NE(h.archive_time.len, 0u);
  EXPECT_TRUE(std::filesystem::is_directory(seq_dir(id, 1) + "/export"));
  EXPECT_EQ(std::filesystem::weakly_canonical(dest), std::filesystem::weakly_canonical(seq_dir(id, 1) + "/export"));
  EXPECT_EQ(compid, 5);
  dbgpm_pkgrec r;
  ASSERT_EQ(run_call([&] { dbgpmReadPkg(ctx(), id, &r); }), "");
  EXPECT_EQ(r.status, 2u);
  // A base sequence below the new one is flagged.
  dbgpgenctx gen{1, 0, 0};
  r.last_sequence = 2;
  ASSERT_EQ(run_call([&] { dbgpmUpdatePkg(ctx(), &r); }), "");
  dbgpfinwarn w{};
  ASSERT_EQ(run_call([&] { dbgpFinalizePackageInt(ctx(), id, 0, &gen, &w); }), "");
  h = hist(id, 3);
  EXPECT_EQ(h.base_sequence, 1u);
  EXPECT_EQ(h.flags, DBGPM_HIST_BASE_BELOW);
  EXPECT_EQ(rc(dbgpFinalizePackage(ctx(), 0, 0)).find("49401") != std::string::npos, true);
}

// Two failing callbacks: one finalize.log with two blocks in table order,
// history flag 8, the log recorded as a package file and 49441 naming it.
TEST_F(Finalize, FailingCallbacksLeaveOneWarningFile) {
  bind_fixtures();
  failing() = {22, 4};
  uint64_t id = create(4);
  EXPECT_EQ(dbgpFinalizePackage(ctx(), id, 0), 0);
  std::string err = repo.take_errors();
  std::string log = seq_dir(id, 1) + "/finalize.log";
  EXPECT_NE(err.find("49441"), std::string::npos) << err;
  EXPECT_NE(err.find("finalize.log"), std::string::npos) << err;
  std::string text = qt::read_file(log);
  std::string w1 = "Warning while finalize package " + std::to_string(id) + " (2.4):\n";
  std::string w2 = "Warning while finalize package " + std::to_string(id) + " (5.1):\n";
  size_t a = text.find(w1), b = text.find(w2);
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_NE(text.find("fixture_row_failed", a), std::string::npos);
  EXPECT_EQ(text.find("Warning", b + 1), std::string::npos) << text;
  dbgpm_pkghistrec h = hist(id, 1);
  EXPECT_EQ(h.status, 2u);
  EXPECT_EQ(h.flags, DBGPM_HIST_WARNED);
  bool recorded = false;
  for (const std::string &f : files(id)) recorded |= f.find("finalize.log") != std::string::npos;
  EXPECT_TRUE(recorded);
  // Every row still ran.
  EXPECT_EQ(ran().size(), DBGPCEF_ROWS - 3 + 3);
}

// A row that returns 0 with its error kept warns like one that raises;
// one that returns 0 with no error is not a failure.
TEST_F(Finalize, RowsReturningZeroWithAnErrorWarn) {
  bind_fixtures();
  quiet() = {4};
  uint64_t id = create(4);
  EXPECT_EQ(dbgpFinalizePackage(ctx(), id, 0), 0);
  std::string err = repo.take_errors();
  EXPECT_NE(err.find("49441"), std::string::npos) << err;
  std::string text = qt::read_file(seq_dir(id, 1) + "/finalize.log");
  EXPECT_NE(text.find("Warning while finalize package " + std::to_string(id) + " (2.4):\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("fixture_row_returned_0"), std::string::npos) << text;
  EXPECT_EQ(hist(id, 1).flags, DBGPM_HIST_WARNED);
}

// A package with more incidents than the context holds: the first 1000
// are used and the caller is warned of the rest.
TEST_F(Finalize, MoreIncidentsThanTheContextHoldsWarns) {
  bind_fixtures();
  uint64_t id = create(4);
  for (uint64_t i = 1; i <= 1001; ++i) {
    dbgpm_pkgincrec pi = pkt::pinc(id, i, 0, 0);
    ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &pi); }), "");
  }
  uint16_t seen = 0;
  on_row() = [&](dbgc *, dbgpcefctx *cef, int) { seen = cef->inccnt; };
  EXPECT_EQ(dbgpFinalizePackage(ctx(), id, 0), 0);
  std::string err = repo.take_errors();
  EXPECT_NE(err.find("49441"), std::string::npos) << err;
  EXPECT_EQ(seen, DBGPCEF_MAX_INC);
  std::string text = qt::read_file(seq_dir(id, 1) + "/finalize.log");
  EXPECT_NE(text.find("1001 incidents"), std::string::npos) << text;
  EXPECT_EQ(hist(id, 1).flags, DBGPM_HIST_WARNED);
}

// Rows 9, 11 and 12 run again after pass 0, so their exports see the
// files the first pass added; finalize.log is recorded after them.
TEST_F(Finalize, SecondPassExportsSeeFilesOfTheFirst) {
  bind_fixtures();
  dbgpCeft[8].cb = saved_[8].cb;    // package files
  dbgpCeft[10].cb = saved_[10].cb;  // their metadata
  uint64_t id = create(4);
  std::string extra = home() + "/trace/extra.trc";
  std::filesystem::create_directories(home() + "/trace");
  std::ofstream(extra) << "x";
  on_row() = [&](dbgc *ctx, dbgpcefctx *cef, int row) {
    if (row == 1) dbgpmUpsertFileString(ctx, cef->pkgid, 0, 0, 0, extra.c_str(), 0);
  };
  std::vector<std::pair<uint32_t, uint32_t>> exports;
  static std::vector<std::pair<uint32_t, uint32_t>> *sink;
  sink = &exports;
  dbgpx_export_seam = [](dbgc *, uint32_t rid, dbgrippred *, uint32_t n) { sink->emplace_back(rid, n); };
  ASSERT_EQ(rc(dbgpFinalizePackage(ctx(), id, 0)), "") << qt::read_file(seq_dir(id, 1) + "/finalize.log");
  // Pass 0 exports before the later export files exist; pass 1 sees the
  // trace file and the export files of pass 0.
  ASSERT_EQ(exports.size(), 4u);
  EXPECT_EQ(exports[0], std::make_pair(uint32_t(DBGPM_RID_PKGFILE), 1u));
  EXPECT_EQ(exports[1], std::make_pair(uint32_t(DBGPM_RID_FILEMD), 2u));
  EXPECT_EQ(exports[2], std::make_pair(uint32_t(DBGPM_RID_PKGFILE), 3u));
  EXPECT_EQ(exports[3], std::make_pair(uint32_t(DBGPM_RID_FILEMD), 3u));
}

// The package's row exported alone, read back as exactly that row; the
// export file is a package file flagged as an export.
TEST_F(Finalize, ExportOfAPackageRowReadsBackAsThatRow) {
  uint64_t id = 0;
  for (int i = 0; i < 7; ++i) id = create(2);
  ASSERT_EQ(id, 7u);
  dbgpm_pkgrec want;
  ASSERT_EQ(run_call([&] { dbgpmReadPkg(ctx(), 7, &want); }), "");
  std::string out = export_dir("seven");
  auto cef = std::make_unique<dbgpcefctx>();
  cef->pkgid = 7;
  snprintf(cef->dest, sizeof cef->dest, "%s", out.c_str());
  ASSERT_EQ(run_call([&] { dbgpxExportZmwPkg(ctx(), cef.get()); }), "");
  std::string file = out + "/ZMW_PACKAGE.dmp";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::vector<std::string> f = files(7);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], "ZMW_PACKAGE.dmp|2");
  // Replaced, not appended, on a second export.
  ASSERT_EQ(run_call([&] { dbgpxExportZmwPkg(ctx(), cef.get()); }), "");

  // Back into a home that lost its package rows: exactly package 7's.
  uint64_t all[] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(run_call([&] { dbgpmDeleteAny(ctx(), DBGPM_RID_PKG, all, 7); }), "");
  dbgreimst *h = nullptr;
  fileloc fl{};
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &fl.path, out.c_str(), nullptr), 1);
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, "ZMW_PACKAGE.dmp"), 1);
  uint32_t n = 0;
  ASSERT_EQ(dbgre_imp(ctx(), &h, &fl, &n, 0), 1) << repo.take_errors();
  EXPECT_EQ(n, 1u);
  dbgpm_pkgrec got;
  int found = 0;
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkg(ctx(), 7, &got); }), "");
  ASSERT_EQ(found, 1);
  EXPECT_EQ(got.package_id, 7u);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.correlation_level, want.correlation_level);
  EXPECT_EQ(std::string(got.name, got.name_len), std::string(want.name, want.name_len));
  EXPECT_EQ(got.last_sequence, want.last_sequence);
  EXPECT_EQ(got.problem_id, want.problem_id);
  EXPECT_EQ(got.flags, want.flags);
  for (uint64_t other = 1; other < 7; ++other) {
    ASSERT_EQ(run_call([&] { found = dbgpmReadPkg(ctx(), other, &got); }), "");
    EXPECT_EQ(found, 0) << other;
  }
}

// File metadata and the copy log go out for the package's own files only.
TEST_F(Finalize, FileExportsCarryOnlyThePackagesOwnFiles) {
  uint64_t a = create(2), b = create(2);
  std::filesystem::create_directories(home() + "/trace");
  for (const char *n : {"a1.trc", "a2.trc", "b1.trc"}) std::ofstream(home() + "/trace/" + n) << n;
  uint64_t fa = 0, fb = 0;
  ASSERT_EQ(run_call([&] {
              fa = dbgpmUpsertFileString(ctx(), a, 0, 0, 0, (home() + "/trace/a1.trc").c_str(), 0);
              dbgpmUpsertFileString(ctx(), a, 0, 0, 0, (home() + "/trace/a2.trc").c_str(), 0);
              fb = dbgpmUpsertFileString(ctx(), b, 0, 0, 0, (home() + "/trace/b1.trc").c_str(), 0);
            }),
            "");
  for (uint64_t f : {fa, fb}) {
    dbgpm_copylogrec cl{};
    cl.file_id = f;
    cl.operation = 1;
    cl.package_id = f == fa ? a : b;
    ASSERT_EQ(run_call([&] { dbgpmInsertCopyLog(ctx(), &cl); }), "");
  }
  struct Case {
    uint64_t pkg;
    int (*cb)(dbgc *, dbgpcefctx *);
    uint32_t rows;
  } cases[] = {
      {a, dbgpxExportZmwFileMd, 2}, {a, dbgpxExportZmwFileCopyLog, 1},
      {b, dbgpxExportZmwFileMd, 1}, {b, dbgpxExportZmwFileCopyLog, 1},
  };
  static uint32_t last_rows;
  dbgpx_export_seam = [](dbgc *, uint32_t, dbgrippred *, uint32_t n) { last_rows = n; };
  for (const Case &c : cases) {
    std::string out = export_dir("files");
    auto cef = std::make_unique<dbgpcefctx>();
    cef->pkgid = c.pkg;
    snprintf(cef->dest, sizeof cef->dest, "%s", out.c_str());
    last_rows = 99;
    ASSERT_EQ(run_call([&] { c.cb(ctx(), cef.get()); }), "");
    EXPECT_EQ(last_rows, c.rows) << c.pkg;
  }
  // A package without files exports no file rows.
  uint64_t empty = create(2);
  std::string out = export_dir("empty");
  auto cef = std::make_unique<dbgpcefctx>();
  cef->pkgid = empty;
  snprintf(cef->dest, sizeof cef->dest, "%s", out.c_str());
  last_rows = 99;
  ASSERT_EQ(run_call([&] { dbgpxExportZmwFileCopyLog(ctx(), cef.get()); }), "");
  EXPECT_EQ(last_rows, 0u);
}

// The callback context printed for the debug driver.
TEST_F(Finalize, DumpOfTheCallbackContext) {
  auto cef = std::make_unique<dbgpcefctx>();
  cef->compid = 2;
  cef->pkgid = 5;
  cef->inccnt = 2;
  cef->incids[0] = 11;
  cef->incids[1] = 12;
  cef->inctypes[1] = 1;
  snprintf(cef->dest, sizeof cef->dest, "/x/export");
  rt::printed().clear();
  ASSERT_EQ(run_call([&] { dbgpmDumpCefCtx(ctx(), cef.get()); }), "");
  std::string got = pkt::out() + rt::printed();
  EXPECT_NE(got.find("Component id:   2\nPackage_id:     5\nInc number:     2\n"
                     "Incident id:   11, type 0 (Main)\nIncident id:   12, type 1 (Correlated)\n"
                     "Destination:    /x/exportStart time:     "),
            std::string::npos)
      << got;
  cef->inctypes[0] = 7;
  EXPECT_NE(run_call([&] { dbgpmDumpCefCtx(ctx(), cef.get()); }).find("dbgpmGetIncTypeStr_1"), std::string::npos);
}

// A child killed at random points of a finalization leaves the history row
// at status 1 or 2; finalizing again completes it. Every other round waits
// for a first finished finalization before its kill, so that kills land
// inside later runs even on a loaded machine.
TEST_F(Finalize, KilledMidwayLeavesStatusOneOrTwoAndFinishesAgain) {
  uint64_t id = create(4);
  std::mt19937 rng(42);
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      for (int i = 0; i < 50; ++i) {
        if (!dbgpFinalizePackage(ctx(), id, 0)) _exit(2);
        char c = 1;
        if (write(fds[1], &c, 1) != 1) _exit(3);
      }
      _exit(0);
    }
    close(fds[1]);
    if (round % 2) {
      char c;
      ASSERT_EQ(read(fds[0], &c, 1), 1);
    }
    usleep(useconds_t(std::uniform_int_distribution<int>(0, 20000)(rng)));
    kill(child, SIGKILL);
    int st = 0;
    waitpid(child, &st, 0);
    close(fds[0]);
    killed += WIFSIGNALED(st);
    ASSERT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0)) << round;
    dbgpm_pkghistrec h = hist(id, 1);
    if (round % 2) {
      EXPECT_EQ(h.package_id, id) << round;
    }
    if (h.package_id) {
      EXPECT_TRUE(h.status == 1 || h.status == 2) << round << " " << h.status;
    }
  }
  EXPECT_GT(killed, 0);
  ASSERT_EQ(rc(dbgpFinalizePackage(ctx(), id, 0)), "");
  EXPECT_EQ(hist(id, 1).status, 2u);
  dbgpm_pkgrec r;
  ASSERT_EQ(run_call([&] { dbgpmReadPkg(ctx(), id, &r); }), "");
  EXPECT_EQ(r.status, 2u);
}

namespace {

// A trace reader that hands over every ".trc" file of one directory.
struct FixtureReader {
  std::string dir;
  std::vector<std::string> names;
  int calls = 0;
};
FixtureReader *g_reader = nullptr;

int fixture_trace_files(dbgc *ctx, const ldidate *, const ldidate *, int (*cb)(dbgc *, void *, dbgvf_fentry *),
                        void *cbctx, uint32_t) {
  ++g_reader->calls;
  qt::feed_trace_files(ctx, g_reader->dir, g_reader->names, cb, cbctx);
  return 1;
}

}  // namespace

// 2500 trace files with their metadata files, some handed over twice:
// every file recorded once, in batches of at most 2000 records with one
// block of 2000 ids reserved per batch.
TEST_F(Finalize, ManyTraceFilesAreRecordedWithoutDuplicates) {
  uint64_t id = create(4);
  uint64_t other = create(4);
  FixtureReader reader;
  reader.dir = home() + "/trace";
  std::filesystem::create_directories(reader.dir);
  for (int i = 0; i < 2500; ++i) {
    std::string base = reader.dir + "/db1_ora_" + std::to_string(i);
    std::ofstream(base + ".trc") << "t";
    std::ofstream(base + ".trm") << "m";
    reader.names.push_back("db1_ora_" + std::to_string(i) + ".trc");
  }
  // A metadata file handed over by itself is not a trace file.
  reader.names.push_back("db1_ora_0.trm");
  // A file another package recorded keeps its row and id.
  uint64_t known = 0;
  ASSERT_EQ(run_call([&] {
              known = dbgpmUpsertFileString2(ctx(), other, 0, 0, 0, reader.dir.c_str(), "db1_ora_7.trc", 0);
            }),
            "");
  auto lastseq = [&] {
    uint64_t v = 0;
    EXPECT_EQ(dbgripglsq_get_lastseq(ctx(), DBGPM_RID_FILEMD, nullptr, &v), 1) << repo.take_errors();
    return v;
  };
  auto rows = [&] {
    uint32_t n = 0;
    EXPECT_EQ(dbgripgrc_get_rcount(ctx(), DBGPM_RID_FILEMD, nullptr, &n), 1) << repo.take_errors();
    return n;
  };
  uint64_t seq0 = lastseq();
  g_reader = &reader;
  dbgpm_trace_files_seam = fixture_trace_files;
  auto cef = std::make_unique<dbgpcefctx>();
  cef->pkgid = id;
  ASSERT_EQ(run_call([&] { dbgpmGetTraceTimeRangeAll(ctx(), cef.get()); }), "");
  // 5000 records: batches of 2000, 2000 and 1000.
  EXPECT_EQ(lastseq() - seq0, 3u * 2000u);
  EXPECT_EQ(rows(), 5000u);
  // A file excluded since keeps its status when it is handed over again.
  dbgpm_pkgfilerec pf;
  ASSERT_EQ(run_call([&] {
              ASSERT_EQ(dbgpmReadPkgFileId(ctx(), id, known, &pf), 1);
              dbgpmSetExcludeStatus(ctx(), id, known, 1);
            }),
            "");
  // Handed over again (a second window), recorded files stay single; the
  // block reserved for them goes unused.
  reader.names.resize(50);
  uint64_t seq1 = lastseq();
  ASSERT_EQ(run_call([&] { dbgpmGetTraceTimeRangeAll(ctx(), cef.get()); }), "");
  dbgpm_trace_files_seam = nullptr;
  EXPECT_EQ(lastseq() - seq1, 2000u);
  EXPECT_EQ(rows(), 5000u);
  EXPECT_EQ(reader.calls, 2);
  ASSERT_EQ(run_call([&] { ASSERT_EQ(dbgpmReadPkgFileId(ctx(), id, known, &pf), 1); }), "");
  EXPECT_EQ(pf.exclude, 1u);
  std::vector<std::string> f = files(id);
  std::set<std::string> unique(f.begin(), f.end());
  EXPECT_EQ(f.size(), 5000u);
  EXPECT_EQ(unique.size(), 5000u);
  EXPECT_TRUE(unique.count("db1_ora_2499.trm|0"));
  EXPECT_TRUE(unique.count("db1_ora_0.trc|0"));
  EXPECT_EQ(files(other), (std::vector<std::string>{"db1_ora_7.trc|0"}));
}

// Alert logs: XML logs changed since the start of the range, text alert
// logs of the trace directory whatever their time.
TEST_F(Finalize, AlertLogsOfTheRange) {
  uint64_t id = create(4);
  std::string alert = home() + "/alert", trace = home() + "/trace";
  std::filesystem::create_directories(alert);
  std::filesystem::create_directories(trace);
  for (const char *n : {"log.xml", "log_1.xml"}) std::ofstream(alert + "/" + n) << "<msg/>";
  for (const char *n : {"alert_db1.log", "other.log", "alert.trc"}) std::ofstream(trace + "/" + n) << "x";
  // log_1.xml was last written in 2000, before the range.
  struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (alert + "/log_1.xml").c_str(), old, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (trace + "/alert_db1.log").c_str(), old, 0), 0);
  auto cef = std::make_unique<dbgpcefctx>();
  cef->pkgid = id;
  ASSERT_EQ(LdiDateConstructN(&cef->begin_time, 2020, 1, 1, 0, 0, 0, 0, nullptr, LDI_TSTZ), 0);
  ASSERT_EQ(LdiDateConstructN(&cef->end_time, 2020, 1, 2, 0, 0, 0, 0, nullptr, LDI_TSTZ), 0);
  ASSERT_EQ(run_call([&] { dbgpmGetAlertTimeRange(ctx(), cef.get()); }), "");
  std::vector<std::string> f = files(id);
  std::sort(f.begin(), f.end());
  EXPECT_EQ(f, (std::vector<std::string>{"alert_db1.log|0", "log.xml|0"}));
}

// The health-check schema goes out whole, one file per relation, each
// recorded as an export file of the package.
TEST_F(Finalize, HealthCheckSchemaExportWritesSixFiles) {
  uint64_t id = create(2);
  std::string out = export_dir("hm");
  auto cef = std::make_unique<dbgpcefctx>();
  cef->pkgid = id;
  snprintf(cef->dest, sizeof cef->dest, "%s", out.c_str());
  static std::vector<uint32_t> rids;
  rids.clear();
  dbgpx_export_seam = [](dbgc *, uint32_t rid, dbgrippred *pred, uint32_t) {
    EXPECT_EQ(pred, nullptr);
    rids.push_back(rid);
  };
  ASSERT_EQ(run_call([&] { dbgpxExportHmSchema(ctx(), cef.get()); }), "");
  EXPECT_EQ(rids, (std::vector<uint32_t>{26, 27, 28, 29, 30, 31}));
  std::vector<std::string> want;
  for (const char *n : {"HM_RUN", "HM_FINDING", "HM_RECOMMENDATION", "HM_FDG_SET", "HM_INFO", "HM_MESSAGE"}) {
    EXPECT_TRUE(std::filesystem::exists(out + "/" + n + ".dmp")) << n;
    want.push_back(std::string(n) + ".dmp|2");
  }
  std::vector<std::string> f = files(id);
  std::sort(f.begin(), f.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(f, want);
}

namespace {

// A dump file written by the trace writer into the home's trace directory;
// with a process file, a record carries its path in the "filename"
// attribute, as an incident's main dump continues the process's trace.
std::string write_dump(dbgc *ctx, const char *name, const std::string &procfile) {
  constexpr uint32_t kFilenameAttr = 0x1060013;
  constexpr uint32_t kAttrStr = (DBGA_KIND_ATTR << 4) | DBGA_T_STR;
  dbgtfFile w{};
  return tt::write_trace(ctx, w, name, [&] {
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("Dump continued from file: "), 0);
    if (!procfile.empty())
      dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("%s\n"), 1, kAttrStr,
                  procfile.c_str(), kFilenameAttr);
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("%s"), 1, DBGA_STR, "dump body\n");
  });
}

}  // namespace

// Basic level with the real trace reader: each incident's main dump names
// the process trace file it continues; that file and its metadata file are
// recorded. Dumps that name none, files that are gone and files that are
// not main dumps add nothing.
TEST_F(Finalize, BasicLevelRecordsTheProcessTraceFilesOfIncidentDumps) {
  // The trace writer writes into the context's default home.
  use_default_home();
  uint64_t id = create(1);
  std::string trace = home() + "/trace";
  std::filesystem::create_directories(trace);
  for (const char *n : {"db1_ora_77.trc", "db1_ora_77.trm", "db1_ora_88.trc", "db1_ora_99.trc", "db1_ora_99.trm"})
    std::ofstream(trace + "/" + n) << "t";
  struct Case {
    uint64_t iid;
    const char *dump;
    std::string procfile;
    uint32_t flags;
    bool remove;
  } cases[] = {
      {5, "db1_ora_77_i5", trace + "/db1_ora_77.trc", 1, false},
      {6, "db1_ora_88_i6", trace + "/db1_ora_88.trc", 1, false},  // no metadata file
      {7, "db1_ora_7_i7", "", 1, false},                          // names no process file
      {8, "db1_ora_99_i8", trace + "/db1_ora_99.trc", 0, false},  // not a main dump
      {9, "db1_ora_99_i9", trace + "/db1_ora_99.trc", 1, true},   // gone
  };
  std::vector<uint64_t> iids;
  for (const Case &c : cases) {
    std::string path = write_dump(ctx(), c.dump, c.procfile);
    ASSERT_EQ(repo.take_errors(), "");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    ASSERT_EQ(pkt::add_incfile(ctx(), c.iid, path, c.flags), "") << repo.take_errors();
    if (c.remove) std::filesystem::remove(path);
    iids.push_back(c.iid);
  }
  // Incident 10 of another package names db1_ora_99 too.
  ASSERT_EQ(pkt::add_incfile(ctx(), 10, write_dump(ctx(), "db1_ora_99_i10", trace + "/db1_ora_99.trc"), 1), "");
  auto cef = std::make_unique<dbgpcefctx>();
  cef->pkgid = id;
  cef->inccnt = uint16_t(iids.size());
  std::copy(iids.begin(), iids.end(), cef->incids);
  ASSERT_EQ(run_call([&] { dbgpmGetTraceTimeRangeBasic(ctx(), cef.get()); }), "");
  std::vector<std::string> f = files(id);
  std::sort(f.begin(), f.end());
  EXPECT_EQ(f, (std::vector<std::string>{"db1_ora_77.trc|0", "db1_ora_77.trm|0", "db1_ora_88.trc|0"}));
  // Again: nothing twice.
  ASSERT_EQ(run_call([&] { dbgpmGetTraceTimeRangeBasic(ctx(), cef.get()); }), "");
  EXPECT_EQ(files(id).size(), 3u);
}
