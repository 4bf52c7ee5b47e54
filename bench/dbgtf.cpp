// Trace files: formatted records written through a trace point to a trace
// file, against the same lines written with fprintf to a FILE*.
//
// Run with repetitions interleaved, e.g.
//   build/bench/bench_dbgtf --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"

namespace {

struct Ctx {
  dbgc *ctx = nullptr;
  std::string base;
  dbgtfFile file{};
  Ctx() {
    char t[] = "/tmp/dbgtf_bench_XXXXXX";
    base = mkdtemp(t) ? t : "";
    if (dbgc_new_diagctx(7, &ctx) || dbgc_iset_hvd_par(7, ctx, base.c_str(), 1, "prod", "inst") ||
        dbgc_iset_hvd_enable(7, ctx, 1, nullptr) || dbgc_init_all(7, ctx)) {
      ctx = nullptr;
      return;
    }
    dbgtfdFileInit(ctx, &file, nullptr, "bench.trc", 0);
    dbgtfFilePush(ctx, &file);
  }
  ~Ctx() {
    if (!ctx) return;
    dbgtfFile *out;
    dbgtfFilePop(ctx, &out);
    file.cbk_dbgtfFile(ctx, &file, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    dbgc_rls_diagctx(7, &ctx);
    std::string cmd = "rm -rf '" + base + "'";
    if (std::system(cmd.c_str()) != 0) base.clear();
  }
};
Ctx &env() {
  static Ctx c;
  return c;
}

void BM_TraceFileRecord(benchmark::State &state) {
  Ctx &c = env();
  if (!c.ctx) {
    state.SkipWithError("no context");
    return;
  }
  uint32_t i = 0;
  if (c.file.type_dbgtfFile != DBGTF_TYPE_HVD) {
    state.SkipWithError("no repository");
    return;
  }
  for (auto _ : state) {
    dbgtTrc_int(c.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_P_COMP, 0, "bench", nullptr,
                DBGT_TEXT("record %u of the benchmark, value=%s\n"), 2, DBGA_UB4, i++, DBGA_STR, "something");
  }
  state.SetItemsProcessed(state.iterations());
  if (c.file.err_dbgtfFile) state.SkipWithError("the trace file failed");
}
BENCHMARK(BM_TraceFileRecord);

void BM_Fprintf(benchmark::State &state) {
  Ctx &c = env();
  std::string path = c.base + "/fprintf.txt";
  FILE *f = std::fopen(path.c_str(), "a");
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  uint32_t i = 0;
  for (auto _ : state) std::fprintf(f, "%s: record %u of the benchmark, value=%s\n", "diag_zrv", i++, "something");
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fprintf);

// fprintf with a flush per line: what a reader of the file sees at once.
void BM_FprintfFlushed(benchmark::State &state) {
  Ctx &c = env();
  std::string path = c.base + "/fprintf_flushed.txt";
  FILE *f = std::fopen(path.c_str(), "a");
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  uint32_t i = 0;
  for (auto _ : state) {
    std::fprintf(f, "%s: record %u of the benchmark, value=%s\n", "diag_zrv", i++, "something");
    std::fflush(f);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFlushed);

}  // namespace

BENCHMARK_MAIN();
