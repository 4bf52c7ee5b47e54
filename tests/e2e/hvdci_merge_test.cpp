// Black-box runs of hvdci's MERGE FILE and MERGE ALERT over a home whose
// trace files and alert log were written by the trace and alert writers.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/repository/alert/dbgrl.h"
#include "diag/home/dbgr.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "platform/runtime/slrt.h"
#include "support/testutil.h"
#include "trace/trace_env.h"

namespace {

constexpr uint64_t kEpoch2000ns = 946684800000000ull * 1000;
uint64_t g_us = 0;
uint64_t testClock() { return kEpoch2000ns + g_us * 1000; }

class HvdciMerge : public ::testing::Test {
 protected:
  tt::Env e{true, -1, true};
  dbgtfFile w{};
  std::string home;
  slrt_clock_fn old = nullptr;

  void SetUp() override {
    old = slrt_set_clock(SLRT_CLOCK_REALTIME, testClock);
    home = dbgr_cur_home(e.ctx)->homedir;
  }
  void TearDown() override { slrt_set_clock(SLRT_CLOCK_REALTIME, old); }
  static void at(uint64_t sec) { g_us = (800000000 + sec) * 1000000; }
  // A trace file of records (payload, second) written by the writer.
  void write(const char *name, std::vector<std::pair<std::string, uint64_t>> recs) {
    at(recs.front().second);
    dbgtfdFileInit(e.ctx, &w, nullptr, name, 0);
    ASSERT_EQ(dbgtfFilePush(e.ctx, &w), 1);
    for (auto &[text, sec] : recs) {
      at(sec);
      dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_FRESHTS, 0, "fn", nullptr, DBGT_TEXT("%s"), 1,
                  DBGA_STR, (text + "\n").c_str());
    }
    dbgtfFile *out = nullptr;
    dbgtfFilePop(e.ctx, &out);
    w.cbk_dbgtfFile(e.ctx, &w, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  }
  void alert(const std::string &text, uint64_t sec) {
    at(sec);
    ASSERT_EQ(dbgrlWriteAlertText(e.ctx, nullptr, text.data(), uint32_t(text.size())), 1) << e.errors();
  }
  qt::RunResult run(const std::string &stmts) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + e.dir.path(), "TZ=UTC",
                                    "TALVEK_HOME=" + e.dir.path() + "/talvek"};
    qt::add_sanitizer_env(env);
    // A script, so that a predicate may hold quotes.
    std::string script = e.dir.path() + "/m.hvi";
    std::ofstream(script, std::ios::trunc) << "set homepath -path " << home << "\n" << stmts << "\n";
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\" < /dev/null", e.dir.path(),
                                     QUILL_HVDCI_PATH, "script=" + script};
    return qt::run(argv, env, e.dir.path());
  }
  // The positions of the texts in out, which must all be there.
  static std::vector<size_t> where(const std::string &out, const std::vector<std::string> &texts) {
    std::vector<size_t> v;
    for (const std::string &t : texts) {
      size_t p = out.find(t);
      EXPECT_NE(p, std::string::npos) << t << "\n" << out;
      v.push_back(p);
    }
    return v;
  }
  static bool rising(const std::vector<size_t> &v) {
    for (size_t i = 1; i < v.size(); i++)
      if (v[i] <= v[i - 1]) return false;
    return true;
  }
};

TEST_F(HvdciMerge, FilesAndAlertsInTimeOrder) {
  write("a.trc", {{"rec-a1", 1}, {"rec-a3", 3}, {"rec-a5", 5}});
  write("b.trc", {{"rec-b2", 2}, {"rec-b4", 4}});
  alert("alert-at-3s", 3);
  // Listed files interleave; each file's records keep their order.
  qt::RunResult r = run("merge file a.trc b.trc -term");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Files to be merged"), std::string::npos) << r.out;
  EXPECT_TRUE(rising(where(r.out, {"rec-a1", "rec-b2", "rec-a3", "rec-b4", "rec-a5"}))) << r.out;
  EXPECT_EQ(r.out.find("alert-at-3s"), std::string::npos) << r.out;
  // -ALERT adds the home's alert log.
  r = run("merge file a.trc -alert -term");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(rising(where(r.out, {"rec-a1", "alert-at-3s", "rec-a5"}))) << r.out;
  // MERGE ALERT: the alert log alone, a predicate passed on.
  r = run("merge alert -term");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("alert-at-3s"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("rec-a1"), std::string::npos) << r.out;
  r = run("merge alert -term -p \"message_text like '%nomatch%'\"");
  EXPECT_EQ(r.out.find("alert-at-3s"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
}

// Merges that find nothing end quietly: no error, no output.
TEST_F(HvdciMerge, EmptyMergesEndQuietly) {
  write("a.trc", {{"rec-a1", 1}});
  for (const char *stmts : {"merge file -i 5 -term", "merge file nothere.trc -term"}) {
    qt::RunResult r = run(stmts);
    EXPECT_EQ(r.status, 0) << stmts << r.out << r.err;
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << stmts << "\n" << r.out;
    EXPECT_EQ(r.out.find("Files to be merged"), std::string::npos) << stmts << "\n" << r.out;
  }
  // Without a log.xml the alert merge has an empty source only.
  std::filesystem::remove(home + "/alert/log.xml");
  qt::RunResult r = run("merge alert -term");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
}

// A listed file of an incident directory is one block at its time with
// -INSERT_INCIDENT; without it only its name is listed.
TEST_F(HvdciMerge, IncidentFilesAsOneBlock) {
  write("p.trc", {{"rec-p1", 1}, {"rec-p9", 9}});
  write("x_i.trc", {{"inc-r5", 5}, {"inc-r20", 20}});
  std::string inc = home + "/incident/incdir_5";
  std::filesystem::create_directories(inc);
  for (const char *ext : {".trc", ".trm"})
    std::filesystem::rename(home + "/trace/x_i" + ext, inc + "/x_i" + ext);
  qt::RunResult r = run("merge file p.trc x_i.trc -insert_incident -term");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  // The block keeps the file's time: rec-p9 follows inc-r20.
  EXPECT_TRUE(rising(where(r.out, {"rec-p1", "inc-r5", "inc-r20", "rec-p9"}))) << r.out;
  r = run("merge file p.trc x_i.trc -term");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("incdir_5/x_i.trc"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("inc-r5"), std::string::npos) << r.out;
  EXPECT_TRUE(rising(where(r.out, {"rec-p1", "rec-p9"}))) << r.out;
}

}  // namespace
