// Packaging tests: a stand-alone context with its repository in a fresh
// temporary home, record builders and a capture of the printed output.
#ifndef QUILL_TESTS_PACKAGE_PKG_ENV_H
#define QUILL_TESTS_PACKAGE_PKG_ENV_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "diag/core/dbgcint.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpd.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripit.h"
#include "kernel/kgsm.h"
#include "repository/repo_env.h"

namespace pkt {

inline std::string &out() {
  static std::string s;
  return s;
}
inline int capture(kgsmp *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = rt::vappend(out(), fmt, ap);
  va_end(ap);
  return n;
}

inline dbgpm_pkgrec pkg(const std::string &name) {
  dbgpm_pkgrec r;
  memset(&r, 0, sizeof r);
  memcpy(r.name, name.data(), name.size());
  r.name_len = uint16_t(name.size());
  r.correlation_level = 2;
  return r;
}
inline dbgpm_pkgincrec pinc(uint64_t p, uint64_t i, uint32_t type, uint32_t exclude, uint64_t prob = 7) {
  return dbgpm_pkgincrec{p, prob, i, type, exclude};
}

class PkgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    saved_ = ctx()->gp->kgsfpt_;
    table_ = *saved_;
    table_.trace_printf = capture;
    ctx()->gp->kgsfpt_ = &table_;
    out().clear();
  }
  void TearDown() override { ctx()->gp->kgsfpt_ = saved_; }
  dbgc *ctx() { return repo.ctx(); }
  // Runs a call that signals; "" or the error stack.
  template <class F>
  std::string run_call(F &&f) {
    if (dbgc_protect(ctx(), f)) return repo.take_errors();
    return "";
  }
  std::string rc(int ok) { return ok ? "" : repo.take_errors(); }
  rt::Repo repo;

 private:
  const kgsf *saved_ = nullptr;
  kgsf table_;
};

}  // namespace pkt

#endif
