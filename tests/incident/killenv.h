// Kill rounds over one repository base (support/killrounds.h): the base is
// made once, each child opens it afresh and works until killed, and after
// each kill a fresh context in the parent checks what it finds.
#ifndef QUILL_TESTS_INCIDENT_KILLENV_H
#define QUILL_TESTS_INCIDENT_KILLENV_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "incident/incenv.h"
#include "support/killrounds.h"

namespace inc {

// The options that open the repository at base.
inline rt::RepoOpts at(const std::string &base) {
  rt::RepoOpts o;
  o.base = base.c_str();
  return o;
}

// work(base, fd) runs in the child and never returns; check(ctx, words)
// runs in the parent over a context just opened on the base, with every
// word the killed child wrote. Call under ASSERT_NO_FATAL_FAILURE.
inline void repo_kill_rounds(const qt::KillPlan &plan,
                             const std::function<void(const std::string &base, int fd)> &work,
                             const std::function<void(dbgc *c, const std::vector<uint64_t> &words)> &check) {
  qt::TempDir dir;
  {
    rt::Repo setup(at(dir.path()));
    ASSERT_EQ(setup.rc(), 0) << setup.take_errors();
  }
  qt::kill_rounds(plan, [&](int fd, int) { work(dir.path(), fd); },
                  [&](int, const std::vector<uint64_t> &words) {
                    rt::Repo fresh(at(dir.path()));
                    ASSERT_EQ(fresh.rc(), 0) << fresh.take_errors();
                    check(fresh.ctx(), words);
                  });
}

}  // namespace inc

#endif
