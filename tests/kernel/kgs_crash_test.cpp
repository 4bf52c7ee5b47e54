// Crash recovery of the slab allocator: a shared pool lives in a shared
// mapping with latches of the latch host; a forked child works on it and is
// killed at a cut point of an operation; the parent recovers the child's
// frames and finds every structure consistent and usable.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kgs_host.h"
#include "kgs_model.h"
#include "support/latchhost.h"

namespace {

constexpr uint64_t kTotal = 16ull << 20;
constexpr int kHeaps = 4, kSlots = 24;

struct World {
  uintptr_t pool;
  uintptr_t heaps[kHeaps];     // 0 the root, the others its children (0: none)
  void *slots[kHeaps][kSlots];
  int destroying;              // heap whose destruction is under way, -1 none
};

// A shared arena: buddy instance over a segment of the mapping, the shared
// address-range table, the shared blob table and one pool with its latches.
struct SharedArena {
  KgsHost &host;
  qt::LatchHost shm{kTotal + (3u << 20)};
  char *data;
  kgsf saved;
  kgb_instance_t *inst;
  World *world;
  kgs_process_t *dead;
  std::vector<kgslt *> classes;

  SharedArena(KgsHost &h, uint32_t flags, uint64_t quota) : host(h), saved(*h.table()) {
    kgsmp *ctx = host.ctx();
    shm.install(host.table());
    // Frames name words of the shared structures: they live in the mapping.
    kgs_init_process(ctx, shm.take<kgs_process_t>(), "survivor");
    kgsms *s = ctx->kgsmsp_;
    s->kgb_latch_p = shm.latch();
    s->kgt_latch_p = shm.latch();
    s->kgs_heap_latch_p = shm.latch();
    s->kgs_pool_latch_p = shm.latch();
    s->kgs_blob_latch_p = shm.latch();
    classes = {s->kgb_latch_p, s->kgt_latch_p, s->kgs_heap_latch_p, s->kgs_pool_latch_p, s->kgs_blob_latch_p};
    inst = kgs_shared_instance(ctx, shm, kTotal, &data);
    world = shm.take<World>();
    world->destroying = -1;
    dead = shm.take<kgs_process_t>();
    world->pool = reinterpret_cast<uintptr_t>(shm.take(KGS_POOL_SIZE, 64));
    EXPECT_EQ(kgs_create_pool(ctx, &world->pool, nullptr, flags | KGS_POOL_RECOVER, inst, quota), 1);
    EXPECT_EQ(kgs_create_pool_locks(ctx, world->pool, shm.take(49 * sizeof(pthread_mutex_t), 64)), 1);
    EXPECT_EQ(kgs_create_top_heap_impl(ctx, &world->heaps[0], "root", __FILE__, 0, world->pool, 1), 1);
    for (int k = 1; k < kHeaps; ++k)
      EXPECT_EQ(kgs_create_heap_impl(ctx, &world->heaps[k], "child", __FILE__, 0, &world->heaps[0]), 1);
  }
  ~SharedArena() {
    kgsmp *ctx = host.ctx();
    ctx->kgt_sga_table_ = nullptr;
    ctx->kgs_sga_control_ = nullptr;
    ctx->kgs_sga_instance_ = nullptr;
    kgsms *s = ctx->kgsmsp_;
    s->kgb_latch_p = s->kgt_latch_p = s->kgs_heap_latch_p = s->kgs_pool_latch_p = s->kgs_blob_latch_p = nullptr;
    *host.table() = saved;
    host.survive();
  }
  kgs_pool_t *pool() { return kgs_pool_of(world->pool); }

  // The work of the child: allocations of many sizes, frees, and child
  // heaps destroyed and created again; with poison, writes after frees.
  void work(unsigned seed, bool scribble) {
    kgsmp *ctx = host.ctx();
    std::mt19937 rng(seed);
    for (int i = 0; i < 700; ++i) {
      int k = int(rng() % kHeaps);
      unsigned r = rng() % 100;
      if (k > 0 && r < 2) {
        uint64_t freed;
        if (world->heaps[k]) {
          world->destroying = k;
          kgs_destroy_heap(ctx, &world->heaps[k], &freed);
          memset(world->slots[k], 0, sizeof world->slots[k]);
          world->destroying = -1;
        } else {
          kgs_create_heap_impl(ctx, &world->heaps[k], "again", nullptr, 0, &world->heaps[0]);
        }
        continue;
      }
      if (world->heaps[k] == 0) continue;
      void **slot = &world->slots[k][rng() % kSlots];
      if (*slot) {
        void *was = *slot;
        kgs_free_impl(ctx, slot, "child free", &world->heaps[k]);
        if (scribble && r < 8) static_cast<char *>(was)[0] = 0x11;
      } else {
        uint64_t n = r < 8 ? 70000 + rng() % 130000 : rng() % 5000;
        kgs_alloc_impl(ctx, slot, n, "child", &world->heaps[k], KGS_ALLOC_NOSIGNAL);
      }
    }
  }

  // Every heap reachable from the root, the root first.
  std::vector<kgs_heap_t *> reachable() {
    std::vector<kgs_heap_t *> out{kgs_heap_of(world->heaps[0])};
    for (size_t i = 0; i < out.size(); ++i) {
      kggrhd *c = &out[i]->children;
      for (kggrlk *l = c->anchor_kggrhd.next_kggrlk; l != &c->anchor_kggrhd; l = l->next_kggrlk)
        out.push_back(kgs_heap_of_sibling(l));
    }
    return out;
  }

  std::vector<kgslt *> latches() {
    std::vector<kgslt *> out = classes;
    out.push_back(inst->latch);
    kgs_pool_t *p = pool();
    out.push_back(p->latch);
    for (int i = 0; i < p->active_buckets; ++i) out.push_back(p->buckets[i].latch);
    for (kgs_heap_t *h : reachable()) out.push_back(h->latch);
    kgs_control_t *t = host.ctx()->kgs_sga_control_;
    for (uint32_t i = 0; i < t->slots[0].slot_count && t->slots[i].blob_size; ++i) out.push_back(t->slots[i].latch);
    return out;
  }
};

struct Config {
  const char *name;
  uint32_t flags;
  bool quota;
};

class KgsCrashTest : public ::testing::TestWithParam<Config> {
 protected:
  KgsHost host;
};

TEST_P(KgsCrashTest, KilledProcessesAreRecovered) {
  const Config &cfg = GetParam();
  std::vector<int> points;
  for (int op = 33; op <= 62; ++op)
    if (op != 52 && op != 53) points.push_back(int(KGS_CUT_OP) + op);
  points.push_back(int(KGS_CUT_OP) + 33 + 0x100);
  points.push_back(int(KGS_CUT_OP) + 34 + 0x100);
  for (int s = 1; s <= 3; ++s) {
    points.push_back(int(KGGR_CUT_INSERT) + s);
    points.push_back(int(KGGR_CUT_REMOVE) + s);
  }
  int killed = 0, runs = 0;
  for (int point : points) {
    for (int nth : {1, 9}) {
      SCOPED_TRACE(testing::Message() << "point 0x" << std::hex << point << std::dec << " nth " << nth);
      ++runs;
      // The quota leaves room for a few slabs only, so slabs are redeployed.
      SharedArena a(host, cfg.flags, cfg.quota ? 60 * 70000 : 0);
      kgsmp *ctx = host.ctx();
      int was_killed = host.run_killable(a.dead, point, nth, [&] {
        a.work(unsigned(point * 31 + nth), (cfg.flags & KGS_POOL_POISON) != 0);
      });
      ASSERT_NE(was_killed, -1);
      killed += was_killed;

      ASSERT_EQ(kgs_recover(ctx, a.dead), 1) << host.ring();
      EXPECT_EQ(a.dead->top, a.dead->frames);
      EXPECT_EQ(ctx->kgs_pga_.process_kgspga->top, ctx->kgs_pga_.process_kgspga->frames);
      // A second recovery finds nothing to do and changes nothing.
      // (The slabs' memory is left out: a copy of it costs more than it shows.)
      auto *base = static_cast<unsigned char *>(a.shm.base());
      auto *tail = reinterpret_cast<unsigned char *>(a.data + kTotal);
      auto *used = static_cast<unsigned char *>(a.shm.take(1, 1));
      std::vector<unsigned char> head(base, reinterpret_cast<unsigned char *>(a.data)), rest(tail, used);
      EXPECT_EQ(kgs_recover(ctx, a.dead), 1);
      EXPECT_EQ(memcmp(head.data(), base, head.size()), 0);
      EXPECT_EQ(memcmp(rest.data(), tail, rest.size()), 0);

      for (kgslt *l : a.latches()) {
        if (l) {
          EXPECT_TRUE(qt::LatchHost::latch_free_now(l));
        }
      }
      ASSERT_EQ(kgstest::check_pool(ctx, a.pool()), "");
      for (kgs_heap_t *h : a.reachable()) ASSERT_EQ(kgstest::check_heap(ctx, h), "") << h;
      EXPECT_EQ(kgb_check(ctx, a.inst), 1) << host.trace();

      // What the slots hold is exactly what the heaps hold, and the survivor
      // can free it all.
      World *w = a.world;
      for (int k = 0; k < kHeaps; ++k) {
        if (w->heaps[k] == 0) continue;
        for (void *&p : w->slots[k]) {
          // Large pieces of a heap cut in its destruction may be gone
          // before the heap: the heap lives on without them.
          if (p && k == w->destroying) {
            kgs_free_impl(ctx, &p, "parent", &w->heaps[k]);
          } else if (p) {
            EXPECT_EQ(kgs_free_impl(ctx, &p, "parent", &w->heaps[k]), 1) << k << " " << host.ring();
          }
        }
        EXPECT_EQ(kgs_heap_of(w->heaps[k])->size, 0u) << k;
      }
      uint64_t freed = 0;
      EXPECT_EQ(kgs_destroy_heap(ctx, &w->heaps[0], &freed), 1);
      EXPECT_EQ(kgstest::check_pool(ctx, a.pool()), "");
      kgs_free_empty_slabs(ctx, w->pool);
      if (cfg.flags == 0) {
        EXPECT_EQ(a.pool()->size, 0u);
      }
      EXPECT_EQ(kgb_check(ctx, a.inst), 1) << host.trace();
      host.clearTrace();
    }
  }
  EXPECT_GT(killed, runs / 2);
}

INSTANTIATE_TEST_SUITE_P(Pools, KgsCrashTest,
                         ::testing::Values(Config{"Plain", 0, false},
                                           Config{"DebugWithQuota",
                                                  KGS_POOL_POISON | KGS_POOL_CHECK_POISON | KGS_POOL_QUARANTINE |
                                                      KGS_POOL_GUARD,
                                                  true},
                                           Config{"Holding", KGS_POOL_HOLD | KGS_POOL_POISON, false}),
                         [](const testing::TestParamInfo<Config> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A blob free reads the extent's chain head and count only once it holds
// the slot's latch: logged earlier, a replay could write back a chain that
// another process changed meanwhile.
kgs_process_t *g_area = nullptr;
std::vector<int> g_ops_at_get;
int (*g_get)(kgsmp *, kgslt *, int32_t, void *, uintptr_t) = nullptr;
int spy_get(kgsmp *ctx, kgslt *latch, int32_t mode, void *obj, uintptr_t where) {
  if (where == 77 && g_area && g_area->top > g_area->frames) g_ops_at_get.push_back((g_area->top - 1)->op);
  return g_get(ctx, latch, mode, obj, where);
}

TEST(KgsBlobTest, FreeTakesTheSlotLatchBeforeLogging) {
  KgsHost host;
  SharedArena a(host, 0, 0);
  kgsmp *ctx = host.ctx();
  kgs_pool_t *p = a.pool();
  void *blob = nullptr;
  kgs_blob_alloc(ctx, &blob, p->heap_blob, 0);
  ASSERT_NE(blob, nullptr);
  ASSERT_NE(ctx->kgs_sga_control_->slots[p->heap_blob].latch, nullptr);
  g_area = ctx->kgs_pga_.process_kgspga;
  g_get = host.table()->latch_get;
  host.table()->latch_get = spy_get;
  ctx->kgsmsp_->kgs_blob_free_where_ = 77;
  kgs_blob_free(ctx, &blob, p->heap_blob, 0);
  host.table()->latch_get = g_get;
  ctx->kgsmsp_->kgs_blob_free_where_ = 0;
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(g_ops_at_get, std::vector<int>{KGS_OP_NONE});
}

}  // namespace
