#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/testutil.h"

// Loaded libraries bind to the OS base services and the language layer by
// name, data words included.
TEST(AgentBinary, ExportsOsBaseServicesByName) {
  const std::string nm = "/usr/bin/nm";
  if (!qt::exists(nm)) GTEST_SKIP() << "nm is not installed";
  qt::TempDir d;
  auto r = qt::run({nm, "-D", "--defined-only", QUILL_AGENT_PATH}, {"PATH=/usr/bin:/bin"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const std::string &l : qt::lines(r.out)) names.push_back(l.substr(l.rfind(' ') + 1));
  for (const char *want : {"skgoprint", "skgovprint", "skgstmGetEpochTs", "sltln", "slnrm", "slsfopen", "slrac",
                           "slrac_check", "skgvm_vminfo", "skgpscanfullid", "lmsaicmt", "lmsagbf", "lxhLaToId",
                           "lxdobl", "sLdiGetDate", "LdiDateToString", "lnxsni", "slgsinfo", "slorpath",
                           "slrac_flag", "SKGVM_info_sig_p"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}
