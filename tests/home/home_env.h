// What the home layer's tests share: the lock-table slots a flow left
// held, and a fixture over a fresh repository that names full paths.
#ifndef QUILL_TESTS_HOME_HOME_ENV_H
#define QUILL_TESTS_HOME_HOME_ENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfl.h"
#include "repository/repo_env.h"

namespace ht {

// The slots of the process-wide lock table that hold a lock.
inline int held_slots() {
  int n = 0;
  for (uint32_t i = 0; i < DBGRF_LCK_SLOTS; ++i) {
    dbgrf_lck_slot s;
    dbgrf_lck_slot_get(i, &s);
    n += s.state == DBGRF_LCK_HELD;
  }
  return n;
}

// A repository in a fresh base, and the location of a full path.
class PathTest : public ::testing::Test {
 protected:
  rt::Repo repo;
  dbgc *ctx() { return repo.ctx(); }
  pathinfo full(const std::string &p) {
    pathinfo pi{};
    EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, p.c_str(), nullptr), 1);
    return pi;
  }
};

}  // namespace ht

#endif
