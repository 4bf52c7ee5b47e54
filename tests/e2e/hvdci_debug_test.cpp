// hvdci's DEBUG command from exec texts: layers by name, unknown layers,
// and the check flag that holds HOST commands back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/hvdci_env.h"

namespace {

class HvdciDebug : public e2e::HvdciHome {};

TEST_F(HvdciDebug, LayerNamesWithoutRegardToCase) {
  qt::RunResult lower = hvdci(in() + "debug hms nosuch metadump");
  qt::RunResult upper = hvdci(in() + "DEBUG HMS nosuch metadump");
  EXPECT_EQ(lower.status, 0) << lower.err;
  EXPECT_NE(lower.out.find("DUD-48210"), std::string::npos) << lower.out;
  EXPECT_EQ(lower.out, upper.out);
  // The meter's and the console's layers.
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
