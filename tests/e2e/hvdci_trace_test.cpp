// Black-box runs of hvdci's SHOW TRACE over a trace file written by the
// trace writer: results at the terminal, and in an output file that a
// second interpreter shows in the user's editor and deletes.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "support/pty.h"
#include "e2e/hvdci_env.h"
#include "support/testutil.h"
#include "trace/trace_env.h"

namespace {

namespace fs = std::filesystem;

// Waits for a condition that a detached child brings about.
template <class F>
bool eventually(F &&f) {
  for (int i = 0; i < 300; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return f();
}

class HvdciTrace : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::string base = dir / "b";
  std::string home;

  void SetUp() override {
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0700), 0);
    qt::RunResult r = run("create home base=" + base + " product_type=kalvo product_id=db1 instance_id=inst1");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    home = base + "/diag/kalvo/db1/inst1";
    writeTrace();
    write("ed.sh", "#!/bin/sh\nprintf '[%s]' \"$@\" > \"$REC.tmp\"\ncat \"$1\" >> \"$REC.tmp\"\n"
                   "mv \"$REC.tmp\" \"$REC\"\n");
    chmod((dir / "ed.sh").c_str(), 0700);
  }
  // One trace file with a record, or with `count` numbered records,
  // written by the trace writer of a context of its own, copied into the
  // home's trace directory.
  void writeTrace(const char *name = "t_1", int count = 0) {
    tt::Env e{true, -1, true};
    dbgtfFile w{};
    dbgtfdFileInit(e.ctx, &w, nullptr, name, 0);
    ASSERT_EQ(dbgtfFilePush(e.ctx, &w), 1);
    dbgtfPutStrLen(e.ctx, "", 0);
    if (count == 0)
      dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("%s"), 1, DBGA_STR,
                  "hello record\n");
    for (int i = 0; i < count; ++i) {
      char text[40];
      snprintf(text, sizeof text, "numbered record %06d\n", i);
      dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("%s"), 1, DBGA_STR, text);
    }
    char buf[600];
    dbgtfdFileGetName(e.ctx, &w, buf, sizeof buf, 0);
    dbgtfFile *out = nullptr;
    dbgtfFilePop(e.ctx, &out);
    w.cbk_dbgtfFile(e.ctx, &w, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    std::string path = buf;
    std::string stem = path.substr(0, path.rfind('.'));
    for (const char *ext : {".trc", ".trm"})
      fs::copy_file(stem + ext, home + "/trace/" + name + ext, fs::copy_options::overwrite_existing);
  }
  void write(const std::string &name, const std::string &text) { std::ofstream(dir / name) << text; }
  std::vector<std::string> env() {
    return e2e::program_env(dir, {"TZ=UTC", "TMPDIR=" + (dir / "tmp"), "EDITOR=" + (dir / "ed.sh"),
                                  "REC=" + (dir / "rec")});
  }
  qt::RunResult run(const std::string &stmts) { return e2e::run_hvdci(dir, env(), "exec=" + stmts); }
  std::vector<std::string> tmpFiles() {
    std::vector<std::string> v;
    for (auto &d : fs::directory_iterator(dir / "tmp")) v.push_back(d.path().filename());
    return v;
  }
};

TEST_F(HvdciTrace, TerminalOutputFileEditorAndCleanUp) {
  std::string set = "set base " + base + "; ";
  qt::RunResult r = run(set + "show trace t_1.trc -term");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("hello record"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("t_1.trc\n" + std::string(58, '-') + "\nLEVEL PAYLOAD"), std::string::npos) << r.out;
  EXPECT_TRUE(tmpFiles().empty());
  // Without -TERM: the output file, shown by the editor in the background
  // and deleted once the editor returns.
  r = run(set + "show trace t_1.trc");
  const std::string lead = "Output the results to file: " + (dir / "tmp") + "/zrvout_";
  size_t at = r.out.find(lead);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string path = r.out.substr(at + 28, r.out.find('\n', at) - at - 28);
  EXPECT_EQ(path.substr(path.size() - 6), "_1.hvo") << path;
  EXPECT_EQ(r.out.find("hello record"), std::string::npos) << r.out;
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "rec"); }));
  std::string seen = qt::read_file(dir / "rec");
  EXPECT_EQ(seen.rfind("[" + path + "]", 0), 0u) << seen;
  EXPECT_NE(seen.find("hello record"), std::string::npos) << seen;
  EXPECT_TRUE(eventually([&] { return !fs::exists(path); })) << path;
  // A display that selects nothing leaves no file and starts no editor;
  // the next file still takes the next number.
  fs::remove(dir / "rec");
  r = run(set + "show trace t_1.trc -xp '/nosuch'; show trace t_1.trc");
  EXPECT_NE(r.out.find("_2.hvo\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("_1.hvo\n"), std::string::npos) << r.out;
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "rec"); }));
  EXPECT_TRUE(eventually([&] { return tmpFiles().empty(); }));
}

TEST_F(HvdciTrace, ScriptsKeepTheFileAndViewInternalDeletesOnlyItsOwn) {
  write("s.hvi", "set base " + base + "\nshow trace t_1.trc\n");
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=s.hvi < /dev/null", dir.path(),
                                   QUILL_HVDCI_PATH};
  qt::RunResult r = qt::run(argv, env(), dir.path());
  EXPECT_EQ(r.out.find("Output the results"), std::string::npos) << r.out;
  std::vector<std::string> files = tmpFiles();
  ASSERT_EQ(files.size(), 1u);
  std::string kept = (dir / "tmp") + "/" + files[0];
  EXPECT_NE(qt::read_file(kept).find("hello record"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // VIEW_INTERNAL shows any file but deletes only an output file of this
  // program.
  write("mine.txt", "x\n");
  for (const std::string &f : {dir / "mine.txt", kept}) {
    fs::remove(dir / "rec");
    r = run("view_internal " + f);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fs::exists(dir / "rec"));
    EXPECT_EQ(qt::read_file(dir / "rec").rfind("[" + f + "]", 0), 0u);
  }
  EXPECT_TRUE(fs::exists(dir / "mine.txt"));
  EXPECT_FALSE(fs::exists(kept));
}

// The interrupt key during a long listing ends the listing like the end of
// the data (the trace reader polls before each fill); the interpreter goes
// on, and the key at its prompt ends it.
TEST_F(HvdciTrace, InterruptKeyEndsAListing) {
  constexpr int kRecords = 20000;
  writeTrace("t_big", kRecords);
  qt::Pty s({QUILL_HVDCI_PATH}, env(), dir.path());
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
  s.send("set base " + base + "; show trace t_big.trc -term\n");
  // Unread output stops the listing soon, so it is still running here.
  ASSERT_TRUE(s.expect_seen("numbered record 000000\n")) << s.out();
  char last[40];
  snprintf(last, sizeof last, "numbered record %06d\n", kRecords - 1);
  ASSERT_EQ(s.out().find(last), std::string::npos) << "the listing ended before the key";
  kill(s.pid(), SIGINT);
  ASSERT_TRUE(s.expect_tail("hvdci> ", 60000)) << s.out().substr(s.out().size() - std::min<size_t>(2000, s.out().size()));
  EXPECT_EQ(s.out().find(last), std::string::npos);
  EXPECT_EQ(s.out().find("DUD-"), std::string::npos);
  kill(s.pid(), SIGINT);
  EXPECT_EQ(s.finish(), 0);
}

}  // namespace
