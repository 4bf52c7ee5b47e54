// A harness's diagnostic context: a fresh temporary base, removed at exit,
// and a library-5 context over it with the repository on or off.
#ifndef QUILL_FUZZ_DRIVER_FUZZCTX_H
#define QUILL_FUZZ_DRIVER_FUZZCTX_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/home/dbgrf.h"
#include "fuzz/driver/fuzztmp.h"

namespace fz {

class Base {
 public:
  Base() : dir_(private_dir("quillfuzz")) {}
  ~Base() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Base(const Base &) = delete;
  Base &operator=(const Base &) = delete;
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};

// A new context of library 5 over base; aborts when it cannot be built.
// options are the context's start-up options (dbgc_iset_options).
inline dbgc *new_ctx(const Base &base, bool repository, uint32_t options = 0) {
  dbgc *ctx = nullptr;
  if (dbgc_new_diagctx(5, &ctx) != 0 || !ctx ||
      (options && dbgc_iset_options(5, ctx, options) != 0) ||
      dbgc_iset_hvd_par(5, ctx, base.dir().c_str(), 1, "db", "db1") != 0 ||
      (repository && dbgc_iset_hvd_enable(5, ctx, 1, nullptr) != 0) || dbgc_init_all(5, ctx) != 0)
    std::abort();
  return ctx;
}

// Output callbacks that drop everything: inputs make the code under test
// print a great deal, and none of it is judged.
inline int quiet(kgsmp *, const char *, ...) { return 0; }
inline int quiet_typed(kgsmp *, const char *, int32_t, ...) { return 0; }

// The harness's one repository context, built on the first input over a
// base of its own.
inline dbgc *repo_ctx() {
  static Base base;
  static dbgc *ctx = new_ctx(base, true);
  return ctx;
}

// The same with both print channels quiet.
inline dbgc *quiet_ctx(uint32_t options = 0) {
  static Base base;
  static dbgc *ctx = [options] {
    dbgc *c = new_ctx(base, true, options);
    c->printf_out = quiet;
    c->typed_out = quiet_typed;
    return c;
  }();
  return ctx;
}

// A repository context over a base of its own, for inputs that raise
// internal errors on purpose: their call-stack dumps probe every frame
// word and would take most of each run, so there are none.
struct RepoCtx {
  Base base;
  dbgc *ctx = new_ctx(base, true, DBGC_OPT_NO_CALLSTACK);
};

// A repository context and the path of one file of its sweep directory,
// which a harness fills with its input.
struct SweepFile : RepoCtx {
  std::string file;
  explicit SweepFile(const char *name) {
    char dir[DBGRF_PATH_BUF] = {};
    if (!dbgrfgsp_get_service_path(ctx, dir, sizeof dir, DBGR_SVC_SWEEP)) std::abort();
    file = std::string(dir) + "/" + name;
  }
};

}  // namespace fz

#endif
