// The trace navigator: records per second of a full scan over a trace file
// with nested sections and dumps, without a predicate, with the path
// "/*/dump[nm='x']/*", and the plain parser over the same file; the
// differences are the cost of the section stack and of path evaluation.
// The file's size in MiB comes from QUILL_BENCH_TRACE_MB (default 1024).
//
//   build/bench/bench_dbgtn --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <string>

#include "bench/tracefile.h"
#include "diag/trace/dbga.h"
#include "diag/viewer/dbgtn.h"
#include "kernel/kgsm.h"

namespace {

// A section with a dump (every other one named "x") holding a nested
// section: stack depths 1 to 3.
void write_nested(dbgc *ctx, uint32_t i) {
  static const std::string pad(300, 'x');
  dbgtGrp s{}, d{}, in{};
  dbgtGrpB_int(&s, DBGT_GRP_SECT, ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr,
               DBGT_GTEXT("sect", "section\n"), 0);
  for (uint32_t k = 0; k < 8; k++)
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("rec %u %s\n"), 2, DBGA_UB4, k,
                DBGA_STR, pad.c_str() + (i * 7 + k * 31) % 300);
  if (i % 2)
    dbgtGrpB_int(&d, DBGT_GRP_DUMP, ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr,
                 DBGT_GTEXT("x", "dump\n"), 0);
  else
    dbgtGrpB_int(&d, DBGT_GRP_DUMP, ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr,
                 DBGT_GTEXT("y", "dump\n"), 0);
  for (uint32_t k = 0; k < 8; k++)
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("dumped %u\n"), 1, DBGA_UB4, k);
  dbgtGrpB_int(&in, DBGT_GRP_SECT, ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr,
               DBGT_GTEXT("inner", "inner\n"), 0);
  for (uint32_t k = 0; k < 4; k++)
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("deep %u\n"), 1, DBGA_UB4, k);
  dbgtGrpE_int(&in, "fn", DBGT_TEXT("end\n"), 0);
  dbgtGrpE_int(&d, "fn", DBGT_TEXT("end\n"), 0);
  dbgtGrpE_int(&s, "fn", DBGT_TEXT("end\n"), 0);
}

using Env = tracebench::TraceFile;
Env &env() {
  static Env e("/tmp/dbgtn_bench_XXXXXX", 64, write_nested);
  return e;
}

void scan(benchmark::State &state, const char *predicate) {
  Env &e = env();
  if (!e.ctx) {
    state.SkipWithError("no context");
    return;
  }
  uint64_t returned = 0;
  for (auto _ : state) {
    dbgtfFile r{};
    dbgtfdFileInit(e.ctx, &r, nullptr, "bench.trc", 0);
    auto *nav = static_cast<dbgtn_ctx *>(kghalf(e.ctx->gp, e.ctx->heap, sizeof(dbgtn_ctx), 1, 0, "bench nav"));
    auto *s = static_cast<dbgtn_scanctx *>(kghalf(e.ctx->gp, e.ctx->heap, sizeof(dbgtn_scanctx), 1, 0, "bench scan"));
    dbgtnCtxInit(e.ctx, nav, e.ctx->heap);
    dbgtnAddFile(e.ctx, nav, &r);
    dbgtnScanCtxInit(e.ctx, nav, s, nullptr, 1);
    if (predicate) dbgtnAddPredicate(e.ctx, s, predicate);
    dbgte_rec *rec;
    uint64_t n = 0;
    while (dbgtnGetNext(e.ctx, s, &rec) == 1) n++;
    kgeres_where(e.ctx->gp, "bench");
    returned += n;
    dbgtnScanCtxTerm(e.ctx, nav, s);
    dbgtnCtxTerm(e.ctx, nav);
    kghfrf(e.ctx->gp, e.ctx->heap, s, "bench scan");
    kghfrf(e.ctx->gp, e.ctx->heap, nav, "bench nav");
  }
  state.SetBytesProcessed(int64_t(e.bytes * state.iterations()));
  state.counters["returned/s"] = benchmark::Counter(double(returned), benchmark::Counter::kIsRate);
}

void BM_ScanNoPredicate(benchmark::State &state) { scan(state, nullptr); }
BENCHMARK(BM_ScanNoPredicate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScanWithPath(benchmark::State &state) { scan(state, "/*/dump[nm='x']/*"); }
BENCHMARK(BM_ScanWithPath)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlainParser(benchmark::State &state) { tracebench::plain_parser(state, env()); }
BENCHMARK(BM_PlainParser)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
