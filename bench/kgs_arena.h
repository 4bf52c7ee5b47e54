// A private slab pool over a private buddy instance, every record taken from
// the heap manager's top heap: what the slab allocator benchmarks stand on.
#pragma once

#include "kernel/kgh.h"
#include "kernel/kgs.h"
#include "tests/kernel/kgh_host.h"

namespace kgsbench {

struct SlabArena {
  kghtest::Host host;
  kgsmp *ctx = host.ctx();
  kgb_instance_t *inst = nullptr;
  uintptr_t pool = 0;
  explicit SlabArena(const char *tag) {
    auto take = [&](size_t n) { return kghalf(ctx, host.top(), n, 1, 0, tag); };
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
  }
  // Heaps on the pool are gone by now: the derived destructors drop them.
  ~SlabArena() {
    kgs_destroy_pool(ctx, &pool);
    kgb_destroy(ctx, inst);
    ctx->kgt_pga_table_ = nullptr;
  }
  SlabArena(const SlabArena &) = delete;
  SlabArena &operator=(const SlabArena &) = delete;
};

}  // namespace kgsbench
