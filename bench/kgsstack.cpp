// Scratch stacks: the slab allocator's stack in normal mode against the heap
// manager's segment stack (kghstack_alloc/kghstack_free). Each iteration
// nests four allocations of mixed sizes (16 bytes to about 2 KiB) and frees them
// newest first: four alloc/free pairs. Run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving so the two alternate.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/kgs_arena.h"
#include "bench/peer_alloc.h"
#include "kernel/kgh.h"
#include "kernel/kgs.h"
#include "tests/kernel/kgh_host.h"

namespace {

using kghtest::Host;

constexpr int kSizes = 4096;
constexpr int kNest = 4;

std::vector<size_t> MixedSizes() { return peer::MixedSizes(kSizes, 77, 16, 2048, 240); }

// The stack heap on the shared bench arena.
struct SlabStack : kgsbench::SlabArena {
  SlabStack() : SlabArena("kgs stack bench") { kgh_create_stack(ctx, pool, 0); }
  ~SlabStack() {
    kgs_stack_pop(ctx, 0);
    uint64_t freed;
    kgs_destroy_heap(ctx, reinterpret_cast<uintptr_t *>(&ctx->kgs_pga_stack_), &freed);
  }
};

void BM_KgsStack(benchmark::State &state) {
  SlabStack s;
  std::vector<size_t> sizes = MixedSizes();
  void *p[kNest];
  size_t k = 0;
  for (auto _ : state) {
    for (int i = 0; i < kNest; ++i) p[i] = kgs_stack_alloc_impl(s.ctx, uint32_t(sizes[k++ % kSizes]), "bench");
    benchmark::DoNotOptimize(p);
    for (int i = kNest - 1; i >= 0; --i) kgs_stack_free(s.ctx, p[i], "bench");
  }
  state.SetItemsProcessed(state.iterations() * kNest);
}
BENCHMARK(BM_KgsStack);

void BM_KghStack(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  std::vector<size_t> sizes = MixedSizes();
  void *p[kNest];
  size_t k = 0;
  for (auto _ : state) {
    for (int i = 0; i < kNest; ++i) p[i] = kghstack_alloc(ctx, sizes[k++ % kSizes], "bench");
    benchmark::DoNotOptimize(p);
    for (int i = kNest - 1; i >= 0; --i) kghstack_free(ctx, p[i]);
  }
  kghstack_finish(ctx);
  state.SetItemsProcessed(state.iterations() * kNest);
}
BENCHMARK(BM_KghStack);

}  // namespace

BENCHMARK_MAIN();
