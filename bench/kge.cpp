// Protected blocks against a plain call (no error) and against a C++
// try/catch of the same depth (an error that unwinds), the transport the
// error layer itself rides on.
#include "kernel/kge.h"

#include <benchmark/benchmark.h>

#include "tests/kernel/kgh_host.h"

namespace {

// A generic context with heaps, the facility numbers and the heap stack's pop
// hook, as the runtime sets it up.
kgsmp *context() {
  static kghtest::Host host;
  return host.ctx();
}

volatile int sink;

__attribute__((noinline)) void work(int v) { sink = v; }

struct Raised {
  int num;
};

__attribute__((noinline)) void work_or_throw(int v) {
  if (v >= 0) throw Raised{v + 1};
  sink = v;
}

__attribute__((noinline)) void work_or_raise(kgsmp *ctx, int v) {
  if (v >= 0) kgepop(ctx, nullptr, v + 1);
  sink = v;
}

void BM_PlainCall(benchmark::State &state) {
  int i = 0;
  for (auto _ : state) work(i++);
}

void BM_ProtectedNoError(benchmark::State &state) {
  kgsmp *ctx = context();
  int i = 0;
  for (auto _ : state) {
    kge_protect(ctx, [&] { work(i++); }, [&](int) { sink = -1; });
  }
}

void BM_TryNoThrow(benchmark::State &state) {
  int i = 0;
  for (auto _ : state) {
    try {
      work_or_throw(-1 - (i++ & 1));
    } catch (const Raised &r) {
      sink = r.num;
    }
  }
}

void BM_TryThrowCatch(benchmark::State &state) {
  int i = 0;
  for (auto _ : state) {
    try {
      work_or_throw(i++ & 1023);
    } catch (const Raised &r) {
      sink = r.num;
    }
  }
}

// The unwinding alone: the frame takes the error number straight from kgepop.
void BM_ProtectedUnwind(benchmark::State &state) {
  kgsmp *ctx = context();
  int i = 0;
  for (auto _ : state) {
    kge_protect(ctx, [&] { work_or_raise(ctx, i++ & 1023); }, [&](int e) { sink = e; });
  }
}

// A signalled error as kernel code raises it: recorded with an argument,
// unwound, caught and cleared.
void BM_ProtectedSignalAndClear(benchmark::State &state) {
  kgsmp *ctx = context();
  int i = 0;
  for (auto _ : state) {
    kge_protect(ctx, [&] { kgesec1(ctx, nullptr, 1000, KGE_NUM(i++)); }, [&](int e) { sink = e; });
    kgeres(ctx);
  }
}

BENCHMARK(BM_PlainCall);
BENCHMARK(BM_ProtectedNoError);
BENCHMARK(BM_TryNoThrow);
BENCHMARK(BM_TryThrowCatch);
BENCHMARK(BM_ProtectedUnwind);
BENCHMARK(BM_ProtectedSignalAndClear);

}  // namespace

BENCHMARK_MAIN();
