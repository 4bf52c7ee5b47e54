// Work over a repository base opened afresh, for children of power-cut
// and kill runs: the child's first thread still has the parent's context,
// so the work runs on a thread of its own.
#ifndef QUILL_TESTS_REPOSITORY_FRESH_REPO_H
#define QUILL_TESTS_REPOSITORY_FRESH_REPO_H

#include <functional>
#include <string>

#include "incident/killenv.h"
#include "support/testutil.h"

namespace rt {

// fn's result over a context opened on base; 1 when the base does not open.
inline int on_fresh_repo(const std::string &base, const std::function<int(dbgc *)> &fn) {
  int rc = 0;
  qt::on_own_thread([&] {
    rt::Repo r(inc::at(base));
    rc = r.rc() ? 1 : fn(r.ctx());
  });
  return rc;
}

// Opens base (making its home) and runs set-up over it in the calling
// thread; the home's path, or "" after a failure, which set-up reports.
inline std::string prepared_home(const std::string &base, const std::function<bool(dbgc *)> &setup) {
  rt::Repo r(inc::at(base));
  EXPECT_EQ(r.rc(), 0) << r.take_errors();
  if (r.rc() || !setup(r.ctx())) return "";
  return r.home();
}

}  // namespace rt

#endif
