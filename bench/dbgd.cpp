// A trace point's question "is the trace event set for my component?":
// with no event set (a pointer test), with settings for other targets (two
// bit tests more), with a setting whose bits collide (the check walks one
// bucket and finds nothing) and with a matching setting (the full check),
// against a bare branch on a word in memory.
#include <benchmark/benchmark.h>

#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgd.h"

namespace {

constexpr uint64_t kComp = DBGD_COMP_EVENTS;   // bits 17 of mask 0 and 0 of mask 1

// What a trace point does before it writes anything.
inline uint32_t tracePoint(dbgc *ctx) {
  dbgdEventGrpBody *b = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (__builtin_expect(b != nullptr, 0) && dbgdFastChk(b, kComp))
    return dbgdChkEventInt(ctx, b, DBGD_EV_TRACE, kComp, nullptr);
  return 0;
}

struct Ctx {
  dbgc *ctx = nullptr;
  bool ok = false;
  Ctx() {
    ok = dbgc_new_diagctx(5, &ctx) == 0 && dbgc_iset_hvd_par(5, ctx, "/tmp/dbgd_bench", 1, "prod", "inst") == 0 &&
         dbgc_init_all(5, ctx) == 0;
  }
  ~Ctx() { dbgc_rls_diagctx(5, &ctx); }

  // Puts one "trace" setting for a target into the default group.
  void add(uint64_t target, uint32_t level = 1) {
    dbgdEventGrp *g = dbgdGetDefaultEventGrp(ctx);
    if (!g->body_dbgdEventGrp) dbgdInitEventGrpBody(ctx, ctx->gp, g);
    dbgdEventNode src;
    memset(&src, 0, sizeof src);
    src.gid_dbgdEventNode = DBGD_EV_TRACE;
    src.target_dbgdEventNode = target;
    src.level_dbgdEventNode = level;
    src.flags_dbgdEventNode = DBGD_KIND_TARGETED;
    src.seq_dbgdEventNode = 1;
    dbgdEventNode *c = nullptr;
    dbgdCopyEventNode(ctx, &c, &src, ctx->gp, g->body_dbgdEventGrp);
    dbgdLinkEvent(ctx, ctx->gp, c, g->body_dbgdEventGrp, nullptr, nullptr);
    dbgdRebuildFastChk(ctx, g->body_dbgdEventGrp);
    dbgdEnableIfActiveGrp(ctx, g);
  }
};

// Targets that share neither bit with kComp, and some that share one.
void addUnrelated(Ctx &c) {
  for (uint64_t t = 1; t <= 16; ++t) c.add(t | (8 << 6));         // mask 0 bits 1..16, mask 1 bit 8
  for (uint64_t hi = 1; hi < 8; ++hi) c.add(17 | (hi << 6));       // mask 0 bit 17, mask 1 bits 1..7
}

void BM_BareBranch(benchmark::State &state) {
  void *word = nullptr;
  void *volatile *p = &word;
  uint32_t n = 0;
  for (auto _ : state) {
    if (__builtin_expect(*p != nullptr, 0)) ++n;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BareBranch);

void BM_TracePointNoEvents(benchmark::State &state) {
  Ctx c;
  if (!c.ok) return state.SkipWithError("no context");
  uint32_t n = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory();
    n += tracePoint(c.ctx);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_TracePointNoEvents);

void BM_TracePointUnrelatedSettings(benchmark::State &state) {
  Ctx c;
  if (!c.ok) return state.SkipWithError("no context");
  addUnrelated(c);
  uint32_t n = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory();
    n += tracePoint(c.ctx);
    benchmark::DoNotOptimize(n);
  }
  if (n) state.SkipWithError("an unrelated setting answered");
}
BENCHMARK(BM_TracePointUnrelatedSettings);

void BM_TracePointCollidingSetting(benchmark::State &state) {
  Ctx c;
  if (!c.ok) return state.SkipWithError("no context");
  addUnrelated(c);
  c.add(kComp + 4096);   // the same two bits, another target
  uint32_t n = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory();
    n += tracePoint(c.ctx);
    benchmark::DoNotOptimize(n);
  }
  if (n) state.SkipWithError("a colliding setting answered");
}
BENCHMARK(BM_TracePointCollidingSetting);

void BM_TracePointMatchingSetting(benchmark::State &state) {
  Ctx c;
  if (!c.ok) return state.SkipWithError("no context");
  addUnrelated(c);
  c.add(kComp, 3);
  uint32_t n = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory();
    n += tracePoint(c.ctx);
    benchmark::DoNotOptimize(n);
  }
  if (n == 0) state.SkipWithError("the setting did not answer");
}
BENCHMARK(BM_TracePointMatchingSetting);

}  // namespace

BENCHMARK_MAIN();
