// Heap manager against the allocators a user would pick instead (glibc,
// tcmalloc, jemalloc, mimalloc): freeable chunk pairs on a mixed small-size
// workload and a ring of live chunks; releasing 10,000 allocations by
// destroying a sub-heap against an obstack freed whole and a mimalloc heap
// destroyed; heap-stack scratch memory against an obstack and alloca; the
// cost per allocation with 10^3 to 10^6 live chunks against glibc's.
// Run with --benchmark_repetitions and --benchmark_enable_random_interleaving
// so the peers alternate.
#include <alloca.h>
#include <benchmark/benchmark.h>
#include <obstack.h>

#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "bench/peer_alloc.h"
#include "kernel/kghstk.h"
#include "tests/kernel/kgh_host.h"

#define obstack_chunk_alloc malloc
#define obstack_chunk_free free

namespace {

using kghtest::Host;

constexpr int kRing = 64;
constexpr int kSizes = 1024;

// Mixed small sizes, 8 to 512 bytes, most of them small.
std::vector<size_t> MixedSizes() { return peer::MixedSizes(kSizes, 12345, 8, 505, 120); }

// Each allocation is freed at once, over a background ring of live chunks.
template <class Alloc, class Release>
void Pairs(benchmark::State &state, Alloc alloc, Release release) {
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = alloc(sizes[i]);
  size_t k = 0;
  for (auto _ : state) {
    void *p = alloc(sizes[k++ % kSizes]);
    benchmark::DoNotOptimize(p);
    release(p);
  }
  for (void *p : ring) release(p);
  state.SetItemsProcessed(state.iterations());
}

// A ring of live chunks: each step frees the oldest and allocates anew.
template <class Alloc, class Release>
void Ring(benchmark::State &state, Alloc alloc, Release release) {
  std::vector<size_t> sizes = MixedSizes();
  void *ring[kRing];
  for (int i = 0; i < kRing; ++i) ring[i] = alloc(sizes[i]);
  size_t k = 0;
  for (auto _ : state) {
    int i = (int)(k % kRing);
    release(ring[i]);
    ring[i] = alloc(sizes[k % kSizes]);
    benchmark::DoNotOptimize(ring[i]);
    ++k;
  }
  for (void *p : ring) release(p);
  state.SetItemsProcessed(state.iterations());
}

// Arg 0: the top process heap (16 free lists); arg 1: a sub-heap with one.
kghds *BenchHeap(Host &host, benchmark::State &state) {
  return state.range(0) == 0 ? host.top() : host.SubHeap(host.top(), 16384, "bench sub");
}

void BM_KghalfKghfrfPairs(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = BenchHeap(host, state);
  Pairs(state, [ctx, h](size_t n) { return kghalf(ctx, h, n, 0, 0, "bench"); },
        [ctx, h](void *p) { kghfrf(ctx, h, p, "bench"); });
}
BENCHMARK(BM_KghalfKghfrfPairs)->Arg(0)->Arg(1);

// Arg: peer::Kind.
void BM_MallocFreePairs(benchmark::State &state) {
  const peer::Allocator *a = peer::Get(int(state.range(0)));
  if (!a) return state.SkipWithError("not loadable");
  state.SetLabel(a->name);
  Pairs(state, [a](size_t n) { return a->alloc(n); }, [a](void *p) { a->release(p); });
}
BENCHMARK(BM_MallocFreePairs)->DenseRange(0, peer::kKinds - 1);

void BM_KghalfKghfrfRing(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = BenchHeap(host, state);
  Ring(state, [ctx, h](size_t n) { return kghalf(ctx, h, n, 0, 0, "bench"); },
       [ctx, h](void *p) { kghfrf(ctx, h, p, "bench"); });
}
BENCHMARK(BM_KghalfKghfrfRing)->Arg(0)->Arg(1);

void BM_MallocFreeRing(benchmark::State &state) {
  const peer::Allocator *a = peer::Get(int(state.range(0)));
  if (!a) return state.SkipWithError("not loadable");
  state.SetLabel(a->name);
  Ring(state, [a](size_t n) { return a->alloc(n); }, [a](void *p) { a->release(p); });
}
BENCHMARK(BM_MallocFreeRing)->DenseRange(0, peer::kKinds - 1);

// Many live chunks, as a document tree holds them: the heap is filled with
// 10^3 to 10^6 chunks of mixed small sizes, then each step frees a random
// live one and allocates a new size in its place, so freed chunks of every
// size lie about the free lists. The cost per step should not grow with
// the number of live chunks. Arg: live chunks; the heap is a sub-heap
// with one free list, as most heaps of the runtime are.
constexpr size_t kLiveSteps = 1 << 16;

template <class Alloc, class Release>
void Live(benchmark::State &state, Alloc alloc, Release release) {
  const size_t live = size_t(state.range(0));
  std::vector<size_t> sizes = peer::MixedSizes(kLiveSteps, 4242, 8, 1017, 120);
  std::vector<void *> ring(live);
  for (size_t i = 0; i < live; ++i) ring[i] = alloc(sizes[i % kLiveSteps]);
  uint64_t x = 88172645463325252ull;
  size_t k = 0;
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    size_t i = size_t(x % live);
    release(ring[i]);
    ring[i] = alloc(sizes[k++ % kLiveSteps]);
    benchmark::DoNotOptimize(ring[i]);
  }
  for (void *p : ring) release(p);
  state.SetItemsProcessed(state.iterations());
}

void BM_KghalfManyLive(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 65536, "bench live");
  Live(state, [ctx, h](size_t n) { return kghalf(ctx, h, n, 0, 0, "bench"); },
       [ctx, h](void *p) { kghfrf(ctx, h, p, "bench"); });
  kghfrh(ctx, h);
}
BENCHMARK(BM_KghalfManyLive)->RangeMultiplier(10)->Range(1000, 1000000);

void BM_MallocManyLive(benchmark::State &state) {
  Live(state, [](size_t n) { return malloc(n); }, [](void *p) { free(p); });
}
BENCHMARK(BM_MallocManyLive)->RangeMultiplier(10)->Range(1000, 1000000);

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

// The region a user would release whole: an obstack freed to its start.
void BM_ObstackFreeWhole10000(benchmark::State &state) {
  std::vector<size_t> sizes = MixedSizes();
  struct obstack ob;
  obstack_init(&ob);
  obstack_chunk_size(&ob) = 8192;   // the sub-heap's extent size
  void *base = obstack_alloc(&ob, 1);
  for (auto _ : state) {
    state.PauseTiming();
    obstack_free(&ob, base);
    base = obstack_alloc(&ob, 1);
    for (int i = 0; i < kMany; ++i) benchmark::DoNotOptimize(obstack_alloc(&ob, sizes[i % kSizes]));
    state.ResumeTiming();
    obstack_free(&ob, base);
    state.PauseTiming();
    base = obstack_alloc(&ob, 1);
    state.ResumeTiming();
  }
  obstack_free(&ob, nullptr);
  state.SetItemsProcessed(state.iterations() * kMany);
}
BENCHMARK(BM_ObstackFreeWhole10000);

void BM_MimallocHeapDestroy10000(benchmark::State &state) {
  const peer::MiHeap *mi = peer::GetMiHeap();
  if (!mi) return state.SkipWithError("not loadable");
  std::vector<size_t> sizes = MixedSizes();
  for (auto _ : state) {
    state.PauseTiming();
    void *heap = mi->heap_new();
    for (int i = 0; i < kMany; ++i) benchmark::DoNotOptimize(mi->heap_malloc(heap, sizes[i % kSizes]));
    state.ResumeTiming();
    mi->heap_destroy(heap);
  }
  state.SetItemsProcessed(state.iterations() * kMany);
}
BENCHMARK(BM_MimallocHeapDestroy10000);

// Scratch memory: a few nested allocations taken and given back in order.
// Arg 0: the exported calls; arg 1: the inline fast paths the runtime uses.
void BM_KghstackAllocFree(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  std::vector<size_t> sizes = MixedSizes();
  size_t k = 0;
  if (state.range(0) == 0) {
    for (auto _ : state) {
      void *a = kghstack_alloc(ctx, sizes[k % kSizes], "bench a");
      void *b = kghstack_alloc(ctx, sizes[(k + 1) % kSizes], "bench b");
      benchmark::DoNotOptimize(a);
      benchmark::DoNotOptimize(b);
      kghstack_free(ctx, b);
      kghstack_free(ctx, a);
      ++k;
    }
  } else {
    for (auto _ : state) {
      void *a = kghstack_alloc_fast(ctx, sizes[k % kSizes], "bench a");
      void *b = kghstack_alloc_fast(ctx, sizes[(k + 1) % kSizes], "bench b");
      benchmark::DoNotOptimize(a);
      benchmark::DoNotOptimize(b);
      kghstack_free_fast(ctx, b);
      kghstack_free_fast(ctx, a);
      ++k;
    }
  }
  kghstack_finish(ctx);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KghstackAllocFree)->Arg(0)->Arg(1);

void BM_ObstackScratch(benchmark::State &state) {
  std::vector<size_t> sizes = MixedSizes();
  struct obstack ob;
  obstack_init(&ob);
  size_t k = 0;
  for (auto _ : state) {
    void *a = obstack_alloc(&ob, sizes[k % kSizes]);
    void *b = obstack_alloc(&ob, sizes[(k + 1) % kSizes]);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    obstack_free(&ob, b);
    obstack_free(&ob, a);
    ++k;
  }
  obstack_free(&ob, nullptr);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ObstackScratch);

__attribute__((noinline)) void alloca_pair(size_t na, size_t nb) {
  void *a = alloca(na);
  void *b = alloca(nb);
  benchmark::DoNotOptimize(a);
  benchmark::DoNotOptimize(b);
}

void BM_AllocaScratch(benchmark::State &state) {
  std::vector<size_t> sizes = MixedSizes();
  size_t k = 0;
  for (auto _ : state) {
    alloca_pair(sizes[k % kSizes], sizes[(k + 1) % kSizes]);
    ++k;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_AllocaScratch);

}  // namespace

// glibc gives a freed top of its heap back to the system past 128 KB; on a
// virtual machine each such trim costs far more than the release being
// timed. The heap manager keeps what it was given, so the C library is
// asked to do the same.
int main(int argc, char **argv) {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
