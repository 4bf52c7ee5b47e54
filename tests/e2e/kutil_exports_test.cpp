#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/testutil.h"

// Loaded libraries bind to the kernel's containers, hashes, timestamp
// translation and file-name expansion by name, tables included.
TEST(AgentBinary, ExportsKernelUtilitiesByName) {
  const std::string nm = "/usr/bin/nm";
  if (!qt::exists(nm)) GTEST_SKIP() << "nm is not installed";
  qt::TempDir d;
  auto r = qt::run({nm, "-D", "--defined-only", QUILL_AGENT_PATH}, {"PATH=/usr/bin:/bin"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const std::string &l : qt::lines(r.out)) names.push_back(l.substr(l.rfind(' ') + 1));
  for (const char *want : {"kgghash", "kgghash2", "kggmd5Update", "kggmd5padding", "kggisaac", "kggbt",
                           "kggperm", "kggfaInitH", "kggfaAlloc", "kggfaRollback", "kgghteInit",
                           "kgghteFind", "tabKgghteSizes", "kgghteDefaultCallbacks", "__PGOSF226_kgghteHash",
                           "kggecAlloc", "kggslInit", "kggslSort", "kggchk", "kggsrc", "kggdmlf",
                           "kgstmNotify", "kgstmLdiToEpochTs", "kgstmHighResToEpochTs", "slgpn",
                           "slgpn_32tt"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}
