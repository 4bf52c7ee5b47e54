// A benchmark's home: a fresh base on a real disk (QUILL_BENCH_DIR,
// default /var/tmp) and a stand-alone diagnostic context over it, both
// gone when the benchmark ends.
#ifndef QUILL_BENCH_BENCHHOME_H
#define QUILL_BENCH_BENCHHOME_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "diag/core/dbgc.h"

namespace benchhome {

// A fresh directory on a real disk (QUILL_BENCH_DIR, default /var/tmp);
// empty when it cannot be made.
inline std::string bench_dir(const char *prefix) {
  const char *d = getenv("QUILL_BENCH_DIR");
  std::string tmpl = std::string(d ? d : "/var/tmp") + "/" + prefix + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) return "";
  return tmpl;
}

// A stand-alone diagnostic context over a fresh base; `ctx` is null when
// it cannot be made. The base goes with it.
struct Home {
  std::string base;
  dbgc *ctx = nullptr;

  explicit Home(const char *prefix) {
    base = bench_dir(prefix);
    if (base.empty()) return;
    if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par1(5, ctx, base.c_str(), 1, "db", "db1", 0) ||
        dbgc_iset_hvd_enable(5, ctx, 1, nullptr) || dbgc_init_all(5, ctx)) {
      if (ctx) dbgc_rls_diagctx(5, &ctx);
      ctx = nullptr;
    }
  }
  ~Home() {
    if (ctx) dbgc_rls_diagctx(5, &ctx);
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
  Home(const Home &) = delete;
  Home &operator=(const Home &) = delete;
};

}  // namespace benchhome

#endif
