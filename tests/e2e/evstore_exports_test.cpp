#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/testutil.h"

// Hosts set events from text through the agent's exported entry points.
TEST(AgentBinary, ExportsEventSettingFromTextByName) {
  const std::string nm = "/usr/bin/nm";
  if (!qt::exists(nm)) GTEST_SKIP() << "nm is not installed";
  qt::TempDir d;
  auto r = qt::run({nm, "-D", "--defined-only", QUILL_AGENT_PATH}, {"PATH=/usr/bin:/bin"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const std::string &l : qt::lines(r.out)) names.push_back(l.substr(l.rfind(' ') + 1));
  for (const char *want :
       {"dbgdInitParse", "dbgdInitParseCbks", "dbgdInitParseCbks2", "dbgdEndParse", "dbgdParseCmd",
        "dbgdParseCmdDiag", "dbgdSetEvents", "dbgdGetNxtEventStmt", "dbgdGetNxtEventStmt_StackAlloc",
        "dbgdpStoreEvent", "dbgdpStoreEventIdByName", "dbgdpStorePayload", "dbgdpMorphEvent",
        "dbgdpBuildEventSpecStr", "dbgdapMakeArgNode", "dbgdapValidateArg", "dbgdapStoreAction",
        "dbgdapConvArg", "dbgtCtrlTargetsCbk", "dbgtCtrlVerifyCbk"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}
