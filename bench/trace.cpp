// Tracing: a trace point with no setting (the fast path) against a bare
// branch on a word, and memory-only records into a bucket against a plain
// ring buffer of the same size taking records of the same length.
//
// Run with repetitions interleaved, e.g.
//   build/bench/bench_trace --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtb.h"

namespace {

constexpr uint32_t kComp = DBGD_COMP_EVENTS;

struct Ctx {
  dbgc *ctx = nullptr;
  Ctx() {
    std::string base = "/tmp/trace_bench_" + std::to_string(getpid());
    if (dbgc_new_diagctx(7, &ctx) || dbgc_iset_hvd_par(7, ctx, base.c_str(), 1, "prod", "inst") ||
        dbgc_init_all(7, ctx))
      ctx = nullptr;
  }
  ~Ctx() {
    if (ctx) dbgc_rls_diagctx(7, &ctx);
  }
};
Ctx &env() {
  static Ctx c;
  return c;
}

void BM_BareBranch(benchmark::State &state) {
  void *word = nullptr;
  benchmark::DoNotOptimize(word);
  uint32_t n = 0;
  for (auto _ : state) {
    if (__builtin_expect(static_cast<void *volatile &>(word) != nullptr, 0)) n++;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BareBranch);

void BM_TracePointNoSetting(benchmark::State &state) {
  dbgc *ctx = env().ctx;
  if (!ctx) return state.SkipWithError("no context");
  uint32_t i = 0;
  for (auto _ : state) {
    DBGT_TRC(ctx, kComp, 0, 1, 0, 0, "bench", DBGTB_DEFAULT, "point %u\n", 1, DBGA_UB4, i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_TracePointNoSetting);

// Records of two 4-byte arguments: the bucket's fixed payload, two type
// bytes and the two values.
constexpr size_t kRecLen = sizeof(dbgtrRec) + DBGT_VA_FIXED + 2 + 8;

void BM_BucketRecords(benchmark::State &state) {
  dbgc *ctx = env().ctx;
  if (!ctx) return state.SkipWithError("no context");
  size_t size = size_t(state.range(0));
  dbgtbAttr a{1, DBGT_COMP_ZRV, "bench", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(ctx, &a, &b, ctx->heap, ctx->gp, size, size, size, "bench bucket", 0);
  uint32_t i = 0;
  for (auto _ : state) {
    dbgtTrc_int(ctx, kComp, 0, DBGT_CTL_MEM, 0, "bench", b, DBGT_TEXT("a=%u b=%u\n"), 2, DBGA_UB4, i, DBGA_UB4,
                i * 3);
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  dbgtbBucketDestroy(ctx, &b);
}
BENCHMARK(BM_BucketRecords)->Arg(8192)->Arg(65533);

// A plain ring: records of the same length copied in at a cursor that
// wraps, with a header of the length and a counter.
void BM_PlainRing(benchmark::State &state) {
  size_t size = size_t(state.range(0));
  std::vector<uint8_t> ring(size);
  size_t pos = 0;
  uint32_t i = 0;
  struct {
    uint16_t len, seq;
    uint32_t comp;
    const char *text, *func;
    uint32_t a, b;
  } rec{};
  for (auto _ : state) {
    if (pos + kRecLen > size) pos = 0;
    rec.len = uint16_t(kRecLen);
    rec.seq = uint16_t(i);
    rec.comp = kComp;
    rec.text = "a=%u b=%u\n";
    rec.func = "bench";
    rec.a = i;
    rec.b = i * 3;
    std::memcpy(ring.data() + pos, &rec, sizeof rec < kRecLen ? sizeof rec : kRecLen);
    pos = (pos + kRecLen + 3) & ~size_t(3);
    ++i;
    benchmark::DoNotOptimize(ring.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PlainRing)->Arg(8192)->Arg(65533);

}  // namespace

BENCHMARK_MAIN();
