// Health-check store tests: a stand-alone context with its repository in a
// fresh temporary base, and record images filled the way the store's
// callers fill them.
#ifndef QUILL_TESTS_HEALTH_HM_ENV_H
#define QUILL_TESTS_HEALTH_HM_ENV_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "diag/core/dbgcapi.h"
#include "diag/health/dbghmm.h"
#include "diag/health/dbghmo.h"
#include "diag/health/dbghms.h"
#include "repository/rel_make.h"
#include "repository/repo_env.h"

namespace hmt {

inline void set_text(dbghm_text32 &f, const std::string &s) {
  memset(f.text, 0, sizeof f.text);
  memcpy(f.text, s.data(), s.size());
  f.len = uint16_t(s.size());
}
inline void set_text(dbghm_text513 &f, const std::string &s) {
  memset(f.text, 0, sizeof f.text);
  memcpy(f.text, s.data(), s.size());
  f.len = uint16_t(s.size());
}
inline std::string text(const dbghm_text32 &f) { return std::string(f.text, f.len); }
inline std::string text(const dbghm_text513 &f) { return std::string(f.text, f.len); }

inline dbghmm_runrec run(uint64_t id, const std::string &name = "", uint32_t status = 1) {
  dbghmm_runrec r;
  memset(&r, 0, sizeof r);
  r.run_id = id;
  set_text(r.run_name, name);
  set_text(r.check_name, "DB Structure Integrity Check");
  r.status = status;
  r.start_time.len = DBGHM_LEN_NOW;
  r.modified_time.len = DBGHM_LEN_NOW;
  return r;
}

// A repository with the health-check schema in place.
class HmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    ASSERT_EQ(dbghms_create_hm_schema(ctx()), 1) << rt::newest_error(ctx());
  }
  dbgc *ctx() { return repo.ctx(); }
  // Runs a call that signals; "" or the newest error.
  template <class F>
  std::string run_call(F &&f) {
    if (dbgc_protect(ctx(), f)) return rt::newest_error(ctx());
    return "";
  }
  // A call that answers 0 with the error kept.
  std::string rc(int ok) { return ok ? "" : rt::newest_error(ctx()); }
  rt::Repo repo;
};

// Forks a child that opens the base in a thread of its own and runs
// body(its context, ready) there; body calls ready() once the parent may go
// on. The child exits 0 when body returns, 3 when the base does not open,
// 5 when ready cannot be told. Answers the child's pid once ready came, -1
// (with a failure) when it did not.
inline pid_t fork_base_child(const std::string &base,
                             const std::function<void(dbgc *ctx, const std::function<void()> &ready)> &body) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t pid = rt::fork_child(base, [&](rt::Repo &child) {
    body(child.ctx(), [&] {
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(5);
    });
    return 0;
  });
  EXPECT_GE(pid, 0);
  close(ready[1]);
  char c = 0;
  bool came = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  EXPECT_TRUE(came) << "the child did not get ready";
  return came ? pid : -1;
}

}  // namespace hmt

#endif
