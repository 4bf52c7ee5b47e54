// Heap manager against the C library's allocator: freeable chunk pairs on a
// mixed small-size workload, releasing 10,000 allocations by destroying a
// sub-heap, and heap-stack scratch memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "tests/kernel/kgh_host.h"

namespace {

using kghtest::Host;

constexpr int kRing = 64;
constexpr int kSizes = 1024;

// Mixed small sizes, 8 to 512 bytes, most of them small.
std::vector<size_t> MixedSizes() {
  std::vector<size_t> v(kSizes);
  uint32_t x = 12345;
  for (size_t &s : v) {
    x = x * 1103515245u + 12345u;
    uint32_t r = (x >> 16) & 0x7fff;
    s = (r % 4 == 0) ? 8 + r % 505 : 8 + r % 120;
  }
  return v;
}

// Arg 0: the top process heap (16 free lists); arg 1: a sub-heap with one.
// Each allocation is freed at once, over a background of live chunks.
void BM_KghalfKghfrfPairs(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = state.range(0) == 0 ? host.top() : host.SubHeap(host.top(), 16384, "bench sub");
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = kghalf(ctx, h, sizes[i], 0, 0, "bench");
  size_t k = 0;
  for (auto _ : state) {
    void *p = kghalf(ctx, h, sizes[k++ % kSizes], 0, 0, "bench");
    benchmark::DoNotOptimize(p);
    kghfrf(ctx, h, p, "bench");
  }
  for (void *p : ring) kghfrf(ctx, h, p, "bench");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KghalfKghfrfPairs)->Arg(0)->Arg(1);

void BM_MallocFreePairs(benchmark::State &state) {
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = malloc(sizes[i]);
  size_t k = 0;
  for (auto _ : state) {
    void *p = malloc(sizes[k++ % kSizes]);
    benchmark::DoNotOptimize(p);
    free(p);
  }
  for (void *p : ring) free(p);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFreePairs);

// A ring of live chunks: each step frees the oldest and allocates anew.
void BM_KghalfKghfrfRing(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = state.range(0) == 0 ? host.top() : host.SubHeap(host.top(), 16384, "bench sub");
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = kghalf(ctx, h, sizes[i], 0, 0, "bench");
  size_t k = 0;
  for (auto _ : state) {
    int i = (int)(k % kRing);
    kghfrf(ctx, h, ring[i], "bench");
    ring[i] = kghalf(ctx, h, sizes[k % kSizes], 0, 0, "bench");
    benchmark::DoNotOptimize(ring[i]);
    ++k;
  }
  for (void *p : ring) kghfrf(ctx, h, p, "bench");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KghalfKghfrfRing)->Arg(0)->Arg(1);

void BM_MallocFreeRing(benchmark::State &state) {
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = malloc(sizes[i]);
  size_t k = 0;
  for (auto _ : state) {
    int i = (int)(k % kRing);
    free(ring[i]);
    ring[i] = malloc(sizes[k % kSizes]);
    benchmark::DoNotOptimize(ring[i]);
    ++k;
  }
  for (void *p : ring) free(p);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFreeRing);

constexpr int kMany = 10000;

void BM_SubheapRelease10000(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *parent = host.SubHeap(host.top(), 65536, "parent");
  kghds *sub = host.SubHeap(parent, 8192, "released");
  std::vector<size_t> sizes = MixedSizes();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kMany; ++i) benchmark::DoNotOptimize(kghalf(ctx, sub, sizes[i % kSizes], 0, 0, "many"));
    state.ResumeTiming();
    kghfrh(ctx, sub);
  }
  state.SetItemsProcessed(state.iterations() * kMany);
}
BENCHMARK(BM_SubheapRelease10000);

void BM_Free10000(benchmark::State &state) {
  std::vector<size_t> sizes = MixedSizes();
  std::vector<void *> v(kMany);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kMany; ++i) v[i] = malloc(sizes[i % kSizes]);
    state.ResumeTiming();
    for (int i = 0; i < kMany; ++i) free(v[i]);
  }
  state.SetItemsProcessed(state.iterations() * kMany);
}
BENCHMARK(BM_Free10000);

// Scratch memory: a few nested allocations taken and given back in order.
void BM_KghstackAllocFree(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  std::vector<size_t> sizes = MixedSizes();
  size_t k = 0;
  for (auto _ : state) {
    void *a = kghstack_alloc(ctx, sizes[k % kSizes], "bench a");
    void *b = kghstack_alloc(ctx, sizes[(k + 1) % kSizes], "bench b");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    kghstack_free(ctx, b);
    kghstack_free(ctx, a);
    ++k;
  }
  kghstack_finish(ctx);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KghstackAllocFree);

void BM_MallocFreeScratch(benchmark::State &state) {
  std::vector<size_t> sizes = MixedSizes();
  size_t k = 0;
  for (auto _ : state) {
    void *a = malloc(sizes[k % kSizes]);
    void *b = malloc(sizes[(k + 1) % kSizes]);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    free(b);
    free(a);
    ++k;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MallocFreeScratch);

}  // namespace

BENCHMARK_MAIN();
