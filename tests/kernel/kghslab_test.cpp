// Top heaps backed by the slab allocator: created with their handle in the
// descriptor, destroyed through it (also by the recovery callback), and
// slab-backed sub-heaps refused.
#include <gtest/gtest.h>

#include <string>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kgs.h"
#include "kernel/kgsrf.h"
#include "kgs_host.h"
#include "kgs_model.h"

namespace {

TEST(KghSlab, TopHeapsCarryTheirHandle) {
  KgsHost host;
  kgstest::Arena arena(host.ctx(), true);
  kgsmp *ctx = host.ctx();
  uintptr_t pool = arena.pool(0, nullptr);
  for (int pga : {1, 0}) {
    kghds h;
    memset(&h, 0xab, sizeof h);
    kgh_init_top_heap(ctx, &h, pool, pga);
    EXPECT_EQ(h.opc, pga ? 19 : 18);
    EXPECT_EQ(h.parent, nullptr);
    ASSERT_NE(h.nex, nullptr);
    uintptr_t *w = reinterpret_cast<uintptr_t *>(&h.nex);
    EXPECT_EQ(kgs_is_free_heap(w), 1);
    if (pga) {
      kgh_free_slab_heap(ctx, &h);
    } else {
      // The recovery callback of an interrupted creation destroys it too.
      kgs_recovery_t f{};
      f.data.heap = &h;
      EXPECT_EQ(kgh_recover(ctx, &f), 1);
    }
    EXPECT_EQ(*w, 0u);   // destroyed: the handle word is cleared
    // Once gone, a second free does nothing.
    kgh_free_slab_heap(ctx, &h);
  }
}

TEST(KghSlab, SubHeapsAreRefused) {
  KgsHost host;
  kgsmp *ctx = host.ctx();
  kghds h{}, parent{};
  int err = kge_protect(ctx, [&] { kgh_init_slab_heap(ctx, &h, &parent); }, [&](int) { kgekeep(ctx); });
  EXPECT_NE(err, 0);
  int32_t len = 0;
  const char *a = kgeprm(ctx, 0, 1, &len);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a, len), "kgh_init_slab_heap:  grandparent");
  kgeres(ctx);
}

}  // namespace
