// The cost of the extractor on a recorded internal error: one it skips, and
// one that makes an incident (staged, dumped and swept into its rows),
// against the same error with no extractor bound to the error stack.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgch.h"
#include "diag/core/dbgcint.h"
#include "diag/extractor/dbge.h"
#include "kernel/kge.h"

namespace {

struct Home {
  dbgc *ctx = nullptr;
  char dir[32] = "/tmp/gxkbenchXXXXXX";
  Home() {
    if (!mkdtemp(dir)) abort();
    dbgc_new_diagctx(5, &ctx);
    dbgc_iset_hvd_par(5, ctx, dir, 1, "prod", "inst");
    if (dbgc_init_all(5, ctx) != 0) abort();
  }
  ~Home() {
    dbgc_rls_diagctx(5, &ctx);
    std::filesystem::remove_all(dir);
  }
};

Home &home() {
  static Home h;
  return h;
}

void record(dbgc *ctx, const char *text) {
  kgsmp *gp = ctx->gp;
  kge_protect(gp, [&] { kgesin(gp, dbgc_fac(ctx), text, 0); }, [](int) {});
  kgeres_where(gp, "bench");
}

void BM_NoExtractor(benchmark::State &st) {
  dbgc *ctx = home().ctx;
  auto saved = dbgc_hook.post_error;
  dbgc_hook.post_error = nullptr;
  for (auto _ : st) record(ctx, "bench error");
  dbgc_hook.post_error = saved;
}

void BM_Skipped(benchmark::State &st) {
  dbgc *ctx = home().ctx;
  dbgeSetSkipList(ctx, 1);
  for (auto _ : st) record(ctx, "bench error");
  dbgeSetSkipList(ctx, 0);
}

// A problem of its own per error, so flood control never stops one.
void BM_Incident(benchmark::State &st) {
  dbgc *ctx = home().ctx;
  static uint64_t n = 0;
  for (auto _ : st) {
    std::string text = "bench incident " + std::to_string(++n);
    record(ctx, text.c_str());
  }
}

}  // namespace

BENCHMARK(BM_NoExtractor);
BENCHMARK(BM_Skipped);
BENCHMARK(BM_Incident)->Iterations(200);
BENCHMARK_MAIN();
