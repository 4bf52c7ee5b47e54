// A repository home and a private directory to run hvdci in with exec
// texts, as a user types them.
#ifndef QUILL_TESTS_E2E_HVDCI_ENV_H
#define QUILL_TESTS_E2E_HVDCI_ENV_H

#include "qt_paths.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repository/repo_env.h"
#include "support/testutil.h"

namespace e2e {

class HvdciHome : public ::testing::Test {
 protected:
  qt::TempDir dir;
  rt::Repo repo;

  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  // Runs "hvdci exec=<stmts>" in dir with a small environment.
  qt::RunResult hvdci(const std::string &stmts) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TALVEK_HOME=" + (dir / "talvek"), "HOME=" + dir.path()};
    qt::add_sanitizer_env(env);
    return qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", dir.path(), QUILL_HVDCI_PATH, "exec=" + stmts},
                   env, dir.path());
  }
  // The statement that selects the repository's home.
  std::string in() { return "set homepath -path " + repo.home() + ";"; }
};

}  // namespace e2e

#endif
