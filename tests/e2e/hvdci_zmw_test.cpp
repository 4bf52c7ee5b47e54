// hvdci's ZMW, HELP ZMW and DEBUG ZMW statements from exec texts, as a user
// types them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "repository/repo_env.h"
#include "support/testutil.h"

namespace {

class HvdciZmw : public ::testing::Test {
 protected:
  qt::TempDir dir;
  rt::Repo repo;

  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  qt::RunResult hvdci(const std::string &stmts) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TALVEK_HOME=" + (dir / "talvek"), "HOME=" + dir.path()};
    qt::add_sanitizer_env(env);
    return qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", dir.path(), QUILL_HVDCI_PATH, "exec=" + stmts},
                   env, dir.path());
  }
  std::string in() { return "set homepath -path " + repo.home() + ";"; }
};

TEST_F(HvdciZmw, HelpPrintsTheTopicText) {
  std::ifstream f(std::string(QUILL_TESTS_DIR) + "/package/golden/help_25.txt", std::ios::binary);
  std::stringstream want;
  want << f.rdbuf();
  qt::RunResult r = hvdci("help zmw delete package");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want.str());
}

TEST_F(HvdciZmw, CreateShowAndDelete) {
  qt::RunResult r = hvdci(in() + "zmw create package;zmw delete package 1;zmw show package;zmw create package");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Created package 1 without any contents, correlation level typical\n"
            "Deleted package 1\n"
            "Created package 2 without any contents, correlation level typical\n");
  r = hvdci(in() + "zmw show package 2 basic");
  EXPECT_NE(r.out.find("   PACKAGE_ID             2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   INCLUDED_FILES         0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DETAILS"), std::string::npos) << r.out;
}

TEST_F(HvdciZmw, DebugReadOnlyHomeAndUnsupportedOpcode) {
  std::string base = dir / "ro";
  ASSERT_EQ(system(("mkdir -p " + base).c_str()), 0);
  qt::RunResult r = hvdci(in() + "debug zmw readonly '" + base + "';debug zmw 35");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Opcode=15\nDebug: Set Read-Only Home\nSet home " + base + "/diag/kalvo/db/db1\nReturnCode = 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Opcode=35\nUnsupported opcode: 35\nReturnCode = 1\n"), std::string::npos) << r.out;
}

}  // namespace
