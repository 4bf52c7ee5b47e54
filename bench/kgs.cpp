// Slab allocator on a process-private pool against the allocators a user
// would pick instead (glibc, tcmalloc, jemalloc, mimalloc) and against the
// heap manager (kghalf/kghfrf): a ring of live allocations of mixed sizes,
// 16 to 4096 bytes, where each step frees the oldest and allocates anew.
// Run with --benchmark_repetitions and --benchmark_enable_random_interleaving
// so the peers alternate.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <vector>

#include "bench/kgs_arena.h"
#include "bench/peer_alloc.h"
#include "kernel/kgs.h"
#include "tests/kernel/kgh_host.h"

namespace {

using kghtest::Host;

constexpr int kRing = 256;
constexpr int kSizes = 4096;

// Most requests small, some up to a page.
std::vector<size_t> MixedSizes() { return peer::MixedSizes(kSizes, 2024, 16, 4081, 240); }

// One top heap on the shared bench arena.
struct Slabs : kgsbench::SlabArena {
  uintptr_t heap = 0;
  Slabs() : SlabArena("kgs bench") { kgs_create_top_heap_impl(ctx, &heap, "bench", __FILE__, 0, pool, 1); }
  ~Slabs() {
    uint64_t freed;
    kgs_destroy_heap(ctx, &heap, &freed);
  }
};

void BM_KgsRing(benchmark::State &state) {
  Slabs s;
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = kgs_alloc_impl(s.ctx, nullptr, sizes[i], "bench", &s.heap, 0);
  size_t k = 0;
  for (auto _ : state) {
    void **slot = &ring[k % kRing];
    kgs_free_impl(s.ctx, slot, "bench", &s.heap);
    *slot = kgs_alloc_impl(s.ctx, nullptr, sizes[k++ % kSizes], "bench", &s.heap, 0);
    benchmark::DoNotOptimize(*slot);
  }
  for (void *&p : ring) kgs_free_impl(s.ctx, &p, "bench", &s.heap);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KgsRing);

void BM_KghRing(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.top();
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = kghalf(ctx, h, sizes[i], 0, 0, "bench");
  size_t k = 0;
  for (auto _ : state) {
    void *&slot = ring[k % kRing];
    kghfrf(ctx, h, slot, "bench");
    slot = kghalf(ctx, h, sizes[k++ % kSizes], 0, 0, "bench");
    benchmark::DoNotOptimize(slot);
  }
  for (void *p : ring) kghfrf(ctx, h, p, "bench");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KghRing);

// Arg: peer::Kind.
void BM_MallocRing(benchmark::State &state) {
  const peer::Allocator *a = peer::Get(int(state.range(0)));
  if (!a) return state.SkipWithError("not loadable");
  state.SetLabel(a->name);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = a->alloc(sizes[i]);
  size_t k = 0;
  for (auto _ : state) {
    void *&slot = ring[k % kRing];
    a->release(slot);
    slot = a->alloc(sizes[k++ % kSizes]);
    benchmark::DoNotOptimize(slot);
  }
  for (void *p : ring) a->release(p);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocRing)->DenseRange(0, peer::kKinds - 1);

}  // namespace

BENCHMARK_MAIN();
