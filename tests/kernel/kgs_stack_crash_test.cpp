// Crash recovery of the debug-mode scratch stack: its heap draws from a
// shared pool so that the parent sees what a forked child left when it was
// killed inside a stack allocation, free or pop; the parent recovers the
// child's frames and finds the stack heap consistent and usable.
#include <gtest/gtest.h>

#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kgs_host.h"
#include "kgs_model.h"
#include "support/latchhost.h"

namespace {

constexpr uint64_t kTotal = 8ull << 20;

// A shared pool in a shared mapping, with latches of the latch host.
struct SharedArena {
  KgsHost &host;
  qt::LatchHost shm{kTotal + (3u << 20)};
  kgsf saved;
  kgs_process_t *dead;
  uintptr_t *pool;
  uintptr_t *heap;

  explicit SharedArena(KgsHost &h) : host(h), saved(*h.table()) {
    kgsmp *ctx = host.ctx();
    shm.install(host.table());
    kgs_init_process(ctx, shm.take<kgs_process_t>(), "survivor");
    kgsms *s = ctx->kgsmsp_;
    s->kgb_latch_p = s->kgt_latch_p = s->kgs_heap_latch_p = shm.latch();
    s->kgs_pool_latch_p = s->kgs_blob_latch_p = shm.latch();
    char *data = nullptr;
    kgb_instance_t *inst = kgs_shared_instance(ctx, shm, kTotal, &data);
    dead = shm.take<kgs_process_t>();
    pool = shm.take<uintptr_t>();
    *pool = reinterpret_cast<uintptr_t>(shm.take(KGS_POOL_SIZE, 64));
    EXPECT_EQ(kgs_create_pool(ctx, pool, nullptr, KGS_POOL_RECOVER, inst, 0), 1);
    EXPECT_EQ(kgs_create_pool_locks(ctx, *pool, shm.take(49 * sizeof(pthread_mutex_t), 64)), 1);
    // The stack heap's handle word is the context's, as the stack operations
    // expect; the child inherits it.
    heap = reinterpret_cast<uintptr_t *>(&ctx->kgs_pga_stack_);
    EXPECT_EQ(kgs_create_top_heap_impl(ctx, heap, "stack", __FILE__, 0, *pool, 1), 1);
  }
  ~SharedArena() {
    kgsmp *ctx = host.ctx();
    ctx->kgt_sga_table_ = nullptr;
    ctx->kgs_sga_control_ = nullptr;
    ctx->kgs_sga_instance_ = nullptr;
    ctx->kgs_pga_stack_ = nullptr;
    kgsms *s = ctx->kgsmsp_;
    s->kgb_latch_p = s->kgt_latch_p = s->kgs_heap_latch_p = s->kgs_pool_latch_p = s->kgs_blob_latch_p = nullptr;
    *host.table() = saved;
    host.survive();
  }
};

// The child pushes and pops scratch memory of mixed sizes at rising depths.
void work(kgsmp *ctx, unsigned seed) {
  unsigned r = seed;
  for (int round = 0; round < 40; ++round) {
    ctx->kgepga_.depth_kgepg = 1;
    void *a = kgs_stack_alloc_impl(ctx, 100 + round, "a");
    ctx->kgepga_.depth_kgepg = 2;
    r = r * 1103515245u + 12345u;
    void *b = kgs_stack_alloc_impl(ctx, (r >> 8) % 3 == 0 ? 90000 : 200, "b");
    void *c = kgs_stack_alloc_impl(ctx, 48, "c");
    kgs_stack_free(ctx, c, "free c");
    if (round % 2) {
      kgs_stack_pop(ctx, 1);
    } else {
      kgs_stack_free(ctx, b, "free b");
      kgs_stack_free(ctx, a, "free a");
    }
  }
}

TEST(KgsStackCrashTest, KilledInsideStackOperationsIsRecovered) {
  KgsHost host;
  std::vector<int> points = {int(KGS_CUT_OP) + 52, int(KGS_CUT_OP) + 53, int(KGS_CUT_OP) + 33,
                             int(KGS_CUT_OP) + 34, int(KGS_CUT_OP) + 35, int(KGS_CUT_OP) + 42,
                             int(KGS_CUT_OP) + 50, int(KGS_CUT_OP) + 51};
  for (int s = 1; s <= 3; ++s) {
    points.push_back(int(KGGR_CUT_INSERT) + s);
    points.push_back(int(KGGR_CUT_REMOVE) + s);
  }
  int killed = 0, runs = 0;
  for (int point : points) {
    for (int nth : {1, 4, 17}) {
      SCOPED_TRACE(testing::Message() << "point 0x" << std::hex << point << std::dec << " nth " << nth);
      ++runs;
      SharedArena a(host);
      kgsmp *ctx = host.ctx();
      const int r = host.run_killable(a.dead, point, nth, [&] {
        if (kgs_stack_declare(ctx, a.heap, 1) != 1) _exit(3);
        work(ctx, unsigned(point * 7 + nth));
      });
      ASSERT_NE(r, -1);
      killed += r;
      ASSERT_EQ(kgs_recover(ctx, a.dead), 1) << host.ring();
      EXPECT_EQ(a.dead->top, a.dead->frames);
      kgs_heap_t *h = kgs_heap_of(*a.heap);
      EXPECT_EQ(kgstest::check_heap(ctx, h), "");
      EXPECT_EQ(kgstest::check_pool(ctx, kgs_pool_of(*a.pool)), "");
      EXPECT_EQ(kgs_check_pool(ctx, *a.pool), 1) << host.ring();
      // What is left is the stack's live allocations; the heap can take more.
      void *more = kgs_alloc_impl(ctx, nullptr, 64, "after", a.heap, 0);
      EXPECT_NE(more, nullptr);
      EXPECT_EQ(kgs_free_impl(ctx, &more, "after", a.heap), 1);
      host.clearTrace();
    }
  }
  EXPECT_GT(killed, runs / 2);
}

}  // namespace
