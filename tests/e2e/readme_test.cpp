// The top README's road, walked as a newcomer types it: the programs it
// names exist, and its commands run as written (with /tmp paths moved into
// a private directory) and print what it says they print. Its section on
// the repository and hvdci is walked by hvdci_results_test.cpp.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

std::string readme() { return qt::read_file(std::string(QUILL_SOURCE_DIR) + "/README.md"); }

// The README's indented lines (its commands), without their indent.
std::vector<std::string> shown(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("    ", 0) == 0) out.push_back(line.substr(4));
  return out;
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

class Readme : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::vector<std::string> lines = shown(readme());

  void SetUp() override {
    // Commands run in a directory whose build/ is this tree, as from the top
    // of a checkout.
    ASSERT_EQ(symlink(QUILL_BUILD_DIR, (dir / "build").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "home").c_str(), 0700), 0);
  }
  std::vector<std::string> env() {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "HOME=" + (dir / "home"), "TZ=UTC",
                                  "TMPDIR=" + dir.path(), "QUILL_STANDIN_LIFETIME_MS=20000"};
    qt::add_sanitizer_env(e);
    return e;
  }
  // A README line as it runs here: /tmp/<x> becomes a private directory.
  std::string here(const std::string &line) { return replaceAll(line, "/tmp/", dir.path() + "/tmp/"); }
  qt::RunResult sh(const std::string &cmd, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> e = env();
    e.insert(e.end(), extra.begin(), extra.end());
    return qt::run({"/bin/sh", "-c", "exec < /dev/null; cd \"$0\" && " + cmd, dir.path()}, e, dir.path());
  }
  // The first shown line that starts with the text.
  std::string line(const std::string &start) {
    for (const std::string &l : lines)
      if (l.rfind(start, 0) == 0) return l;
    ADD_FAILURE() << "the README no longer shows a line starting with: " << start;
    return "false";
  }
};

// Every build/ path the README names exists in the tree.
TEST_F(Readme, TheProgramsItNamesAreBuilt) {
  const std::string text = readme();
  std::regex path("build/[A-Za-z0-9_./-]*[A-Za-z0-9_]");
  size_t n = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path); it != std::sregex_iterator(); ++it) {
    std::string p = it->str();
    size_t end = size_t(it->position()) + p.size();
    if (end < text.size() && text[end] == '<') continue;  // a name pattern such as bench_<name>
    if (p.rfind("build/bench", 0) == 0) continue;          // built by hand
    ++n;
    EXPECT_TRUE(fs::exists(fs::path(QUILL_BUILD_DIR) / p.substr(6))) << p;
  }
  EXPECT_GE(n, 6u) << "the README names the programs it builds";
}

// hvdseed as the README says: a base that exists gets the incidents.
TEST_F(Readme, HvdseedFillsAnExistingBase) {
  ASSERT_NE(readme().find("build/fixtures/hvdseed <base>\n<count>"), std::string::npos);
  ASSERT_EQ(mkdir((dir / "seeded").c_str(), 0700), 0);
  qt::RunResult r = sh("build/fixtures/hvdseed seeded 3");
  ASSERT_EQ(r.status, 0) << r.err;
  r = sh("build/hvdci exec=\"set base " + (dir / "seeded") + "; select incident_id from incident\"");
  EXPECT_NE(r.out.find("3 rows fetched"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / "seeded/diag/kalvo/app/app1"));
}

// The agent: -h needs TALVEK_HOME, and the development-mode block starts,
// checks and stops the stand-in daemon.
TEST_F(Readme, TheAgentRunsAsShown) {
  ASSERT_NE(readme().find("prints \"TALVEK_HOME is not set\" and\nexits with 1"), std::string::npos);
  qt::RunResult r = sh("build/quillodagent -h");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("TALVEK_HOME is not set"), std::string::npos) << r.out;
  // The pipe as an absolute path inside this test's own directory.
  const std::string pipe = dir.path() + "/tmp/qtry/pipe";
  std::string block = here(line("mkdir -p /tmp/qtry/bin")) + " && " +
                      replaceAll(here(line("export TALVEK_HOME=/tmp/qtry")), "qtry_pipe", pipe) + " && " +
                      here(line("build/quillodagent -r && build/quillodagent -c && build/quillodagent -s"));
  r = sh(block);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("skgpspawn succeeded for \"" + dir.path() + "/tmp/qtry/bin/quillod -d -f -p " + pipe),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("-d -s -p " + pipe), std::string::npos) << r.out;
}

// The exec= and DEBUG lines of the README run; the tracing self-test's
// file lands in hvdci's own home under $HOME when no home is selected.
TEST_F(Readme, TheDebugLinesRunAsShown) {
  qt::RunResult r = sh(line("build/hvdci exec=\"debug hmi 0\""));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Debug operation Succeeded"), std::string::npos) << r.out;
  r = sh(line("build/hvdci exec=\"show homes\""));
  EXPECT_EQ(r.status, 0) << r.out;
  r = sh(line("build/hvdci exec=\"debug viewer 9 17 2000\""));
  EXPECT_EQ(r.status, 0) << r.out;
  size_t traces = 0;
  for (const auto &e : fs::recursive_directory_iterator(dir / "home/tvkdiag_root/diag"))
    if (e.path().extension() == ".trc") ++traces;
  EXPECT_GT(traces, 0u) << "no trace file under $HOME/tvkdiag_root/diag";
}

}  // namespace
