// Scratch stacks: the slab allocator's stack in normal mode against the heap
// manager's segment stack (kghstack_alloc/kghstack_free). Each iteration
// nests four allocations of mixed sizes (16 bytes to about 2 KiB) and frees them
// newest first: four alloc/free pairs. Run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving so the two alternate.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/peer_alloc.h"
#include "kernel/kgh.h"
#include "kernel/kgs.h"
#include "tests/kernel/kgh_host.h"

namespace {

using kghtest::Host;

constexpr int kSizes = 4096;
constexpr int kNest = 4;

std::vector<size_t> MixedSizes() { return peer::MixedSizes(kSizes, 77, 16, 2048, 240); }

// A private pool over a private buddy instance, the stack heap on it;
// every record from the heap manager's top heap.
struct SlabStack {
  Host host;
  kgsmp *ctx = host.ctx();
  kgb_instance_t *inst;
  uintptr_t pool = 0;
  SlabStack() {
    auto take = [&](size_t n) { return kghalf(ctx, host.top(), n, 1, 0, "kgs stack bench"); };
    kgs_init_process(ctx, static_cast<kgs_process_t *>(take(sizeof(kgs_process_t))), "bench");
    size_t tb = KGT_HEADER_SIZE + 64 * sizeof(kgt_entry_t);
    auto *t = static_cast<kgt_table_t *>(take(tb));
    kgt_init(ctx, t, tb, 0, 65536);
    ctx->kgt_pga_table_ = t;
    inst = static_cast<kgb_instance_t *>(take(sizeof(kgb_instance_t)));
    kgb_params_t p{1, 65536, 0x3FFFFFFFFFFFFFFFull, 4 << 20, 0, 0, nullptr};
    kgb_create(ctx, inst, &p);
    ctx->kgs_pga_instance_ = inst;
    size_t bb = 64 * sizeof(kgs_blob_slot_t);
    kgs_setup_blobs(ctx, take(bb), bb, 1);
    pool = reinterpret_cast<uintptr_t>(take(KGS_POOL_SIZE));
    kgs_create_pool(ctx, &pool, nullptr, KGS_POOL_PGA, inst, 0);
    kgh_create_stack(ctx, pool, 0);
  }
  ~SlabStack() {
    kgs_stack_pop(ctx, 0);
    uint64_t freed;
    kgs_destroy_heap(ctx, reinterpret_cast<uintptr_t *>(&ctx->kgs_pga_stack_), &freed);
    kgs_destroy_pool(ctx, &pool);
    kgb_destroy(ctx, inst);
    ctx->kgt_pga_table_ = nullptr;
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
