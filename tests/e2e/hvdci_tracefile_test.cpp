// Black-box runs of hvdci's SHOW TRACEFILE over homes that hvdci creates,
// with trace files, metadata files and incident directories in them.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hvdci_env.h"
#include "support/testutil.h"

namespace {

// Builds two homes under one base, fills them with small files at fixed modification times, and
// checks which paths SHOW TRACEFILE lists and in what order. Each run starts a new interpreter, so
// its statements must first choose a home or a base; only the files from SetUp are shared. The raw
// output goes through a filter that keeps the listing lines, which are then compared sorted where
// order does not matter and as printed where it does.
class HvdciTraceFile : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::string base = dir / "b";
  std::string h1, h2;

  void SetUp() override {
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    std::string mk;
    for (const char *h : {"db1", "db2"})
      mk += "create home base=" + base + " product_type=kalvo product_id=" + h + " instance_id=inst1;";
    qt::RunResult r = run(mk);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    h1 = base + "/diag/kalvo/db1/inst1";
    h2 = base + "/diag/kalvo/db2/inst1";
    // Files with distinct modification times, oldest first.
    file(h1 + "/trace/a_1.trc", 100);
    file(h1 + "/trace/a_1.trm", 101);
    file(h1 + "/trace/b_2.trc", 300);
    file(h1 + "/trace/alert_x.log", 50);
    // The incident files get times 205 and 209, between a_1.trc at 100 and b_2.trc at 300, so
    // ordering by time must mix the two kinds of directory.
    for (int id : {5, 9}) {
      std::string inc = h1 + "/incident/incdir_" + std::to_string(id);
      ASSERT_EQ(mkdir(inc.c_str(), 0700), 0);
      file(inc + "/a_1_i" + std::to_string(id) + ".trc", 200 + id);
      file(inc + "/a_1_i" + std::to_string(id) + ".trm", 200 + id);
    }
    file(h2 + "/trace/c_3.trc", 400);
    file(h2 + "/trace/it's.trc", 410);
  }
  void file(const std::string &path, time_t when) {
    // The temporary stream closes at the end of this statement. The write is then finished before
    // utime sets the time, and cannot replace it afterwards.
    std::ofstream(path) << "x\n";
    struct utimbuf t {1700000000 + when, 1700000000 + when};
    ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
  }
  qt::RunResult run(const std::string &stmts) {
    // TZ=UTC keeps the printed times independent of the machine's zone.
    return e2e::run_hvdci(dir, e2e::program_env(dir, {"TZ=UTC"}), "exec=" + stmts);
  }
  // The listing lines (three blanks first), in output order.
  static std::vector<std::string> lines(const std::string &out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("   ", 0) == 0 && l.find(".") != std::string::npos) v.push_back(l);
    return v;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(HvdciTraceFile, OneHomeTwoHomesPatternsPathsAndIncidents) {
  const std::string t1 = "diag/kalvo/db1/inst1/trace/", i5 = "diag/kalvo/db1/inst1/incident/incdir_5/",
                    i9 = "diag/kalvo/db1/inst1/incident/incdir_9/", t2 = "diag/kalvo/db2/inst1/trace/";
  std::string one = "set homepath -path " + h1 + "; ";
  struct Case {
    std::string stmts;
    // Only the actual lines get sorted, so each list must already be in byte order: "incident"
    // before "trace", "a_1.trc" before "alert_x.log".
    std::vector<std::string> want;  // without time texts, sorted
  };
  const Case cases[] = {
      {one + "show tracefile",
       {"     " + i5 + "a_1_i5.trc", "     " + i9 + "a_1_i9.trc", "     " + t1 + "a_1.trc",
        "     " + t1 + "alert_x.log", "     " + t1 + "b_2.trc"}},
      {"set base " + base + "; show tracefile",
       {"     " + i5 + "a_1_i5.trc", "     " + i9 + "a_1_i9.trc", "     " + t1 + "a_1.trc",
        "     " + t1 + "alert_x.log", "     " + t1 + "b_2.trc", "     " + t2 + "c_3.trc",
        "     " + t2 + "it's.trc"}},
      {one + "show tracefile %a_1%", {"     " + i5 + "a_1_i5.trc", "     " + i9 + "a_1_i9.trc", "     " + t1 + "a_1.trc"}},
      {one + "show tracefile -path " + h1 + "/trace", {"     " + t1 + "a_1.trc", "     " + t1 + "alert_x.log",
                                                      "     " + t1 + "b_2.trc"}},
      {one + "show tracefile -i 5", {"     " + i5 + "a_1_i5.trc"}},
      {"set base " + base + "; show tracefile -i 9", {"     " + i9 + "a_1_i9.trc"}},
  };
  for (const Case &c : cases) {
    qt::RunResult r = run(c.stmts);
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << c.stmts << "\n" << r.out;
    EXPECT_EQ(sorted(lines(r.out)), c.want) << c.stmts << "\n" << r.out;
    // Metadata files lie beside several of the trace files but must stay out of the listing.
    EXPECT_EQ(r.out.find(".trm"), std::string::npos) << r.out;
  }
}

// -t lists oldest first and -rt newest first, each line with its time.
TEST_F(HvdciTraceFile, OrderByModificationTime) {
  std::string one = "set homepath -path " + h1 + "; ";
  qt::RunResult r = run(one + "show tracefile -t");
  std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 5u) << r.out;
  const char *order[] = {"alert_x.log", "a_1.trc", "a_1_i5.trc", "a_1_i9.trc", "b_2.trc"};
  for (size_t i = 0; i < 5; i++) {
    // Three blanks and the 18 characters of the time end at column 21, where two blanks and the
    // path's "diag" follow.
    EXPECT_NE(got[i].find(order[i]), std::string::npos) << i << " " << got[i];
    // "   DD-MON-YY HH24:MI:SS  path"
    EXPECT_EQ(got[i].substr(21, 4), "  di") << got[i];
    EXPECT_EQ(got[i].substr(5, 1), "-") << got[i];
  }
  // 1700000000 is 14-NOV-23 22:13:20 UTC, and the 50 seconds of alert_x.log make it 22:14:10.
  EXPECT_NE(got[0].find("14-NOV-23 22:14:10"), std::string::npos) << got[0];
  r = run(one + "show tracefile -rt");
  std::vector<std::string> rev = lines(r.out);
  // Reversed, the -rt listing must equal the -t listing in full, times included.
  std::reverse(rev.begin(), rev.end());
  EXPECT_EQ(rev, got);
}

}  // namespace
