// Looking up the calling thread's diagnostic context, which every framework
// call does, against a bare thread-local read and against the out-of-line
// thread-local getter a user would write.
#include "diag/core/dbgc.h"

#include <benchmark/benchmark.h>

namespace {

thread_local dbgc *bare_ctx;

void BM_BareThreadLocal(benchmark::State &state) {
  bare_ctx = reinterpret_cast<dbgc *>(&state);
  for (auto _ : state) {
    dbgc *c = bare_ctx;
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareThreadLocal);

thread_local dbgc *getter_ctx;
__attribute__((noinline)) dbgc *GetCtxOutOfLine() { return getter_ctx; }

void BM_OutOfLineGetter(benchmark::State &state) {
  getter_ctx = reinterpret_cast<dbgc *>(&state);
  for (auto _ : state) {
    dbgc *c = GetCtxOutOfLine();
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OutOfLineGetter);

// Lookups on a thread that holds a fresh context of its own.
template <class Get>
void LookUp(benchmark::State &state, Get get) {
  dbgc *mine = nullptr;
  if (dbgc_new_diagctx(5, &mine) != 0) {
    state.SkipWithError("no context");
    return;
  }
  for (auto _ : state) {
    dbgc *c = get();
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
  dbgc_rls_diagctx(5, &mine);
}

void BM_GetDiagCtx(benchmark::State &state) {
  LookUp(state, [] {
    dbgc *c = nullptr;
    dbgc_get_diagctx(5, &c);
    return c;
  });
}
BENCHMARK(BM_GetDiagCtx);

void BM_IGetDiagCtx(benchmark::State &state) {
  LookUp(state, [] {
    dbgc *c = nullptr;
    dbgc_iget_diagctx(&c);
    return c;
  });
}
BENCHMARK(BM_IGetDiagCtx);

// The inline accessor the runtime's own callers use.
void BM_CurDiagCtx(benchmark::State &state) {
  LookUp(state, [] { return dbgc_cur_diagctx(5); });
}
BENCHMARK(BM_CurDiagCtx);

}  // namespace

BENCHMARK_MAIN();
