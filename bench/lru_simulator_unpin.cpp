// The cost the shared-pool LRU simulator adds to an unpin: kghupr_flg of a
// recreatable chunk without a simulator handle against the same unpin that
// also unpins its simulated heap (pinned again each round, as the host
// would), and simulator pin/unpin pairs alone.
#include "kernel/kglsim.h"
#include "tests/kernel/kgh_host.h"

#include <benchmark/benchmark.h>

namespace {

struct Bench {
  kghtest::Host host;
  kgsmp *ctx;
  kglsg lc{};
  kghds *sga;
  kghds *heap;
  kghlrud lru;
  void *chunk;
  kglsimhp *slot = nullptr;
  uint32_t key = 0x10;

  Bench() {
    ctx = host.ctx();
    sga = host.SubHeap(host.top(), 1 << 20, "sga heap");
    ctx->kgsmsp_->kgsmsg_ = sga;
    lc.hbc_kglsg = 1u << 18;
    lc.nsc_kglsg = 4;
    ctx->kgsmsp_->kglsga_ = &lc;
    uint32_t pv[10] = {2, 10, 1000, 2, 0, 100, 50, 70, 184, 1};
    kglsim_pool_init(ctx, 1, pv, 0);
    kglsim_sga_init(ctx, 1, 16, 100u << 20, 1, 4u << 20, 0, 4);
    kglsim_modify(ctx, 0, 1);
    heap = host.SubHeap(host.top(), 65536, "lru heap");
    kghlru(ctx, heap, &lru);
    heap->spn = 1;
    chunk = kghalo(ctx, heap, 100, 0x7fffffff, nullptr, nullptr, KGHAL_RECR | kghtest::kOwnerType, 0, "recr");
    kglsim_upd_newhp(ctx, &key, 1, 0, 0, 0, 0, 0, &slot);
    kglsim_shs(ctx, slot, 1000, 0);
    kglsim_unpin_simhp(ctx, &slot, 1, 0);
  }
};

Bench &bench() {
  static Bench b;
  return b;
}

void BM_UnpinPlain(benchmark::State &st) {
  Bench &b = bench();
  for (auto _ : st) {
    kghpir(b.ctx, b.heap, b.chunk, 0);
    kghupr_flg(b.ctx, b.heap, b.chunk, nullptr, 0, nullptr);
  }
}

void BM_UnpinWithSimulator(benchmark::State &st) {
  Bench &b = bench();
  for (auto _ : st) {
    kghpir(b.ctx, b.heap, b.chunk, 0);
    kglsim_pin_simhp(b.ctx, b.slot);
    kghupr_flg(b.ctx, b.heap, b.chunk, nullptr, 1, &b.slot);
  }
}

void BM_SimPinUnpin(benchmark::State &st) {
  Bench &b = bench();
  for (auto _ : st) {
    kglsim_pin_simhp(b.ctx, b.slot);
    benchmark::DoNotOptimize(kglsim_unpin_simhp(b.ctx, &b.slot, 1, 0));
  }
}

BENCHMARK(BM_UnpinPlain)->Repetitions(5);
BENCHMARK(BM_UnpinWithSimulator)->Repetitions(5);
BENCHMARK(BM_SimPinUnpin)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
