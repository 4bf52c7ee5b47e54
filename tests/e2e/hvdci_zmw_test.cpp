// hvdci's ZMW, HELP ZMW and DEBUG ZMW statements from exec texts, as a user
// types them.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hvdci_env.h"

namespace {

class HvdciZmw : public e2e::HvdciHome {};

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
