// A power cut just after a generation returned: the output directory
// holds the archive and not the generation's own emptied directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pkg_env.h"
#include "support/powercut.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

// Prepares a named package holding one file, then generates it in a child whose run ends in a
// simulated power cut. The repository used for the setup is closed first, so the child opens its
// own. The note tells that generation had returned before the cut, and only then does the listing
// of the output directory mean anything.
TEST(GenerateDirCut, TheGenerationsDirectoryStaysGoneAfterACut) {
  qt::TempDir dir;
  rt::RepoOpts o;
  o.base = dir.path().c_str();
  std::string out = dir.path() + "/out", home;
  fs::create_directories(out);
  uint64_t id = 0;
  std::string f;
  qt::TempDir talvek;
  rt::Env software_home("TALVEK_HOME", talvek.path().c_str());
  {
    rt::Repo r(o);
    ASSERT_EQ(r.rc(), 0) << r.take_errors();
    home = DBGR_GET_HVDHOME(r.ctx(), r.hvd()->cursel)->homedir;
    fs::create_directories(home + "/trace/cut");
    f = home + "/trace/cut/a.trc";
    std::ofstream(f) << std::string(5000, 'a');
    const char *v[] = {f.c_str()};
    ASSERT_TRUE(dbgpCreatePackage(r.ctx(), &id, 2) && dbgpNamePackage(r.ctx(), id, "cut", 3) &&
                dbgpAddFileNames(r.ctx(), id, v, 1))
        << r.take_errors();
  }
  qt::CutRun r = qt::power_cut_run(dir.path(), UINT32_MAX, [&](const qt::Note &note) -> int {
    rt::Repo child(o);
    if (child.rc()) return 1;
    if (!dbgpGeneratePackage(child.ctx(), id, 0, out.c_str(), nullptr)) return 2;
    note("generated");
    return 0;
  });
  // The run has to end by the cut and not by one of the child's return codes, which stand for a
  // failed step.
  ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code;
  ASSERT_EQ(r.notes, std::vector<std::string>{"generated"});
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u) << "the output directory holds more than the archive: " << ::testing::PrintToString(names);
  // A match at position 0 means that the name starts with the package's name.
  EXPECT_EQ(names[0].rfind("cut_", 0), 0u) << names[0];
  EXPECT_EQ(names[0].find(".dbgpgen_"), std::string::npos) << names[0];
}

}  // namespace
