// hvdci's DEBUG command from exec texts: layers by name, unknown layers,
// and the check flag that holds HOST commands back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repository/repo_env.h"
#include "support/testutil.h"

namespace {

class HvdciDebug : public ::testing::Test {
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

TEST_F(HvdciDebug, LayerNamesWithoutRegardToCase) {
  qt::RunResult lower = hvdci(in() + "debug hms nosuch metadump");
  qt::RunResult upper = hvdci(in() + "DEBUG HMS nosuch metadump");
  EXPECT_EQ(lower.status, 0) << lower.err;
  EXPECT_NE(lower.out.find("DUD-48210"), std::string::npos) << lower.out;
  EXPECT_EQ(lower.out, upper.out);
  // Layers whose drivers are in other folders: the meter and the console.
  qt::RunResult r = hvdci(in() + "debug HMIMT;debug zj");
  EXPECT_NE(r.out.find("Debug operation Succeeded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ReturnCode = 1"), std::string::npos) << r.out;
}

TEST_F(HvdciDebug, UnknownLayers) {
  qt::RunResult r = hvdci("debug zrv 1 2;debug foo;debug hm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "unknown layer name\nunknown layer name\nunknown layer name\n");
}

TEST_F(HvdciDebug, HostRunsAgainAfterADebugStatement) {
  // The check flag is set only while a driver runs.
  qt::RunResult r = hvdci("debug foo;host 'echo ran'");
  EXPECT_EQ(r.out, "unknown layer name\nran\n");
}

}  // namespace
