// The slab allocator on process-private pools: size classes, guard words,
// large pieces, quotas and redeployed slabs, quarantine, heap trees and
// their destruction, handle and lock checks, and a randomised model.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kgs_host.h"
#include "kgs_model.h"
#include "support/testheap.h"

namespace {

using kgstest::Arena;

// Host and arena are fresh for each test, so pools may be damaged on purpose. The arena takes the
// host's context and must stay declared after it.
class KgsTest : public ::testing::Test {
 protected:
  KgsHost host;
  Arena arena{host.ctx(), true};
  kgsmp *ctx() { return host.ctx(); }
  // Clears the frames an internal error left behind.
  void reset_frames() { host.area()->top = host.area()->frames; }
  // A heap is known by the place of its handle word: created in place.
  void top(uintptr_t *h, uintptr_t pool, uint32_t flags = 0, const char *name = "top", uint32_t count = 1) {
    EXPECT_EQ(kgs_create_top_heap_impl(ctx(), h, name, "some/dir/kgs_test.cpp", flags, pool, count), 1);
  }
};

TEST_F(KgsTest, SizeClassesFollowTheSlab) {
  kgs_pool_t *p = kgs_pool_of(arena.pool(0, nullptr));
  uint32_t out[KGS_BUCKETS + 1];
  // The uneven sizes come from sharing out a 65536-byte slab: 42 elements get 1560.4 bytes each,
  // cut to the multiple of 8 below, 1560. In the same way 21, 10 and 5 elements give 3120, 6552
  // and 13104.
  const std::vector<uint32_t> shared = {8,    16,   24,   32,   48,   64,   96,    128,   192,   256,   384,   512,
                                        768,  1024, 1560, 2048, 3120, 4096, 6552,  8192,  13104, 16384, 32768, 65536};
  const std::vector<uint32_t> priv = {8, 16, 24, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
  for (uint32_t pga : {0u, 1u}) {
    // Without a list of the caller's own, the defaults are used. The result ends with a 0, hence
    // the one extra place in the output array.
    ASSERT_EQ(kgs_get_size_list(ctx(), p, nullptr, out, pga), 1);
    std::vector<uint32_t> got;
    for (int i = 0; out[i]; ++i) got.push_back(out[i]);
    EXPECT_EQ(got, pga ? priv : shared);
  }
  // A 65536-byte slab holds two elements of 24576, so each may as well be 32768 bytes. 13 is
  // simply rounded up to 16.
  EXPECT_EQ(kgs_final_size(24576, 65536), 32768u);
  EXPECT_EQ(kgs_final_size(13, 65536), 16u);
  // Both sizes grow to 32768 and are merged into one class, and 65536 is added at the end so that
  // the largest class is a whole slab.
  const int32_t both[] = {24576, 32768, 0};
  ASSERT_EQ(kgs_get_size_list(ctx(), p, both, out, 1), 1);
  EXPECT_EQ(out[0], 32768u);
  EXPECT_EQ(out[1], 65536u);
  EXPECT_EQ(out[2], 0u);
  // A caller's sizes must rise; the falling pair is refused.
  const int32_t bad[] = {64, 32, 0};
  EXPECT_EQ(kgs_get_size_list(ctx(), p, bad, out, 1), 0);
  EXPECT_NE(host.ring().find("kgs_get_size_list:  bad order|"), std::string::npos);
  // The pool record size and the other published sizes come from the records.
  uint64_t v = 0;
  const struct { int key; int known; uint64_t value; } keys[] = {
      {'0', 1, KGS_POOL_SIZE}, {'1', 1, KGS_POOL_SIZE}, {'2', 1, sizeof(kgs_slab_control_t)},
      {'3', 1, 65536},         {'4', 1, 65536},         {'6', 0, 0}};
  // An unknown key is reported by the result, and the caller's value, 7 here, must stay untouched.
  for (const auto &k : keys) {
    v = 7;
    EXPECT_EQ(kgs_query(ctx(), k.key, &v), k.known) << char(k.key);
    EXPECT_EQ(v, k.known ? k.value : 7u) << char(k.key);
  }
  // The index is the power of two that covers the value: 5 needs 8, so 3, while 1000 and 1024 both
  // give 10. 0 and 1 share index 0.
  const struct { uint64_t in; uint32_t out; } histo[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {1000, 10}, {1024, 10}};
  for (const auto &h : histo) EXPECT_EQ(kgs_histo_index(h.in), h.out) << h.in;
  // The second and third rows differ only in the private-pool argument, which adds bit 0x004 to
  // the result.
  const struct { uint32_t level, flags, pga, out; } events[] = {
      {0x1000, 0x3FF, 0, 0x047}, {0x1, 0x3FF, 1, 0x047}, {0x1, 0x3FF, 0, 0x043},
      {0x12, 0x001, 1, 0x031},   {0x40000, 0, 0, 0x200}};
  for (const auto &e : events) EXPECT_EQ(kgs_translate_event(e.level, e.flags, e.pga), e.out) << std::hex << e.level;
}

// A pool creation that fails must not leave a handle that looks usable, and a good one must map
// each request size to the tightest bucket.
TEST_F(KgsTest, PoolCreationFailuresAndTranslation) {
  uintptr_t word = reinterpret_cast<uintptr_t>(arena.pool_memory());
  const int32_t bad[] = {64, 32, 0};
  EXPECT_EQ(kgs_create_pool(ctx(), &word, bad, KGS_POOL_PGA, &arena.inst, 0), 0);
  // The word held the address of the pool's memory before the call; the failure replaces it with
  // the value of an invalid handle.
  EXPECT_EQ(word, KGS_HANDLE_MASK);
  EXPECT_NE(host.ring().find("kgs_create_pool:  bucket problem|"), std::string::npos);
  kgs_pool_t *p = kgs_pool_of(arena.pool(0, nullptr));
  EXPECT_EQ(p->magic, KGS_POOL_MAGIC);
  EXPECT_EQ(p->state, uint32_t(KGS_POOL_READY));
  EXPECT_EQ(p->active_buckets, 15);
  EXPECT_EQ(p->max_size, 65536u);
  // Entry i serves 8i-7 .. 8i bytes from the smallest bucket that holds 8i.
  for (uint32_t i = 0; i <= p->max_size / 8; ++i) {
    kgs_bucket_t *b = p->kgsp_translate[i];
    ASSERT_NE(b, nullptr) << i;
    EXPECT_GE(b->size, 8 * i);
    if (b->index > 0) {
      EXPECT_LT(p->buckets[b->index - 1].size, 8 * i);
    }
  }
  // A pool in creation cannot be destroyed.
  p->state = KGS_POOL_CREATING;
  std::string name;
  uintptr_t w = kgs_encode(p);
  EXPECT_EQ(host.raises([&] { kgs_destroy_pool(ctx(), &w); }, &name), host.internalError());
  EXPECT_EQ(name, "kgs_destroy_pool");
  // The pool was never really in creation, so its state is put back for whatever uses or tears
  // down the arena afterwards.
  p->state = KGS_POOL_READY;
}

// In a guarded pool the user's memory starts 8 bytes into the element, between a head and a
// trailer of two words each. The 4096-byte request is the exception: it gets no guards and starts
// at the element itself.
TEST_F(KgsTest, GuardWordsSurroundUserMemory) {
  uintptr_t pool = arena.pool(KGS_POOL_GUARD, nullptr);
  uintptr_t h = 0;
  top(&h, pool);
  const uint32_t sizes[] = {0, 13, 16, 4096};
  for (uint32_t n : sizes) {
    SCOPED_TRACE(n);
    void *p = nullptr;
    ASSERT_NE(kgs_alloc_impl(ctx(), &p, n, "guarded", &h, 0), nullptr);
    kgs_element_t *e = nullptr;
    ASSERT_EQ(kgs_find_element(ctx(), p, &e, 1), 1);
    auto *m = reinterpret_cast<unsigned char *>(kgs_element_memory(e->slab, e));
    if (n == 4096) {
      EXPECT_EQ(static_cast<void *>(m), p);
      EXPECT_EQ(e->state & KGS_DEBUG_BIT, 0u);
    } else {
      EXPECT_EQ(static_cast<void *>(m + 8), p);
      EXPECT_NE(e->state & KGS_DEBUG_BIT, 0u);
      const uint32_t *w = reinterpret_cast<uint32_t *>(m);
      EXPECT_EQ(w[0], KGS_GUARD_HEAD);
      EXPECT_EQ(w[1], KGS_GUARD_TAIL);
      // The trailer follows the 8-byte head and the size rounded up to 8. For 13 bytes that is (13
      // + 15) & ~7 = 24, for 0 bytes 8, directly after the head.
      const uint32_t *t = reinterpret_cast<uint32_t *>(m + ((n + 15) & ~7u));
      EXPECT_EQ(t[0], KGS_GUARD_HEAD);
      EXPECT_EQ(t[1], KGS_GUARD_TAIL);
      // The gap up to the trailer is filled with 0xFE, so even an overrun by one byte shows. For
      // 13 bytes these are user offsets 13 to 15; sizes divisible by 8 have no gap.
      for (uint32_t i = n; i % 8 != 0; ++i) EXPECT_EQ(m[8 + i], 0xFE) << i;
      EXPECT_EQ(kgs_check_embed(ctx(), e, m, n, nullptr, nullptr), 1);
    }
    EXPECT_EQ(kgs_free_impl(ctx(), &p, "gone", &h), 1);
  }
  // A damaged trailer: freed all the same, reported by result and trace,
  // signalled only when the heap asks for it.
  for (uint32_t flags : {0u, uint32_t(KGS_HEAP_SIGNAL_FREE)}) {
    uintptr_t g = 0;
  top(&g, pool, flags, "damaged");
    void *p = kgs_alloc_impl(ctx(), nullptr, 13, "overrun", &g, 0);
    // Writes one byte past the request, into the gap before the trailer and not into the guard
    // words.
    static_cast<char *>(p)[13] = 'x';
    host.clearTrace();
    if (flags) {
      EXPECT_EQ(host.raises([&] { kgs_free_impl(ctx(), &p, "gone", &g); }), host.internalError());
      EXPECT_EQ(host.code, KGS_ERR_GUARD);
    } else {
      // The result 0 reports the damage, yet the pointer is cleared because the element really was
      // freed. A caller must not free it again.
      EXPECT_EQ(kgs_free_impl(ctx(), &p, "gone", &g), 0);
      EXPECT_EQ(p, nullptr);
    }
    EXPECT_NE(host.trace().find("kgs_check_embed:  corrupted trailing bytes"), std::string::npos) << host.trace();
    // Whether the error was raised or only returned, nothing may be left allocated in the heap.
    EXPECT_EQ(kgs_is_free_heap(&g), 1);
    uint64_t freed = 0;
    EXPECT_EQ(kgs_destroy_heap(ctx(), &g, &freed), 1);
  }
  uint64_t freed = 0;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
  EXPECT_EQ(kgstest::check_pool(ctx(), kgs_pool_of(pool)), "");
}

TEST_F(KgsTest, LargestBucketThenLargePieces) {
  uintptr_t pool = arena.pool(0, nullptr);
  kgs_pool_t *pp = kgs_pool_of(pool);
  uintptr_t h = 0;
  top(&h, pool, KGS_HEAP_SIGNAL_LARGE);
  // A request of exactly the largest bucket's size still comes from a slab; one byte more becomes
  // a large piece with its own descriptor.
  void *a = kgs_alloc_impl(ctx(), nullptr, pp->max_size, "last bucket", &h, 0);
  kgs_element_t *e = nullptr;
  ASSERT_EQ(kgs_find_element(ctx(), a, &e, 1), 1);
  EXPECT_EQ(kgs_bucket_of(e->slab), &pp->buckets[pp->active_buckets - 1]);
  void *b = kgs_alloc_impl(ctx(), nullptr, pp->max_size + 1, "large", &h, KGS_ALLOC_ZERO);
  ASSERT_NE(b, nullptr);
  // Large pieces do not belong to slabs, so the element lookup fails and they are found through
  // their heap instead.
  EXPECT_EQ(kgs_find_element(ctx(), b, &e, 1), 0);
  kgs_large_t *d = kgs_find_large(ctx(), kgs_heap_of(h), b);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->requested, pp->max_size + 1);
  EXPECT_EQ(d->large_type, KGS_LARGE_TEMP);
  // Checks the very last of the 65537 bytes, which a clearing step that stopped at the largest
  // bucket size would leave out.
  EXPECT_EQ(static_cast<unsigned char *>(b)[pp->max_size], 0);
  // The pool counts a large piece by its rounded size, the heap by what was requested: 65536 +
  // 65537 = 131073.
  EXPECT_EQ(pp->large_size, d->rounded);
  EXPECT_EQ(kgs_heap_of(h)->size, 2 * uint64_t(pp->max_size) + 1);
  // A perm large piece cannot be freed, but goes with its heap.
  void *c = kgs_alloc_impl(ctx(), nullptr, 100000, "perm large", &h, KGS_ALLOC_PERM);
  // A refused free leaves the caller's pointer as it was, unlike the free of a damaged element.
  EXPECT_EQ(kgs_free_impl(ctx(), &c, "no", &h), 0);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(kgs_free_impl(ctx(), &b, "yes", &h), 1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(kgstest::check_heap(ctx(), kgs_heap_of(h)), "");
  // Over-sized requests are refused and signalled with the heap's flag.
  EXPECT_EQ(host.raises([&] { kgs_alloc_impl(ctx(), nullptr, 2147483647u, "huge", &h, 0); }), host.internalError());
  EXPECT_EQ(host.code, KGS_ERR_OVERSIZED);
  uint64_t freed = 0;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
  // Only the bucket element is reported as freed. The temporary piece went earlier, and the
  // permanent one is released with the heap but not counted.
  EXPECT_EQ(freed, uint64_t(pp->max_size));
  EXPECT_EQ(pp->large_size, 0u);
  EXPECT_EQ(kgstest::check_pool(ctx(), pp), "");
}

TEST_F(KgsTest, QuotasRefuseAndRedeploy) {
  uintptr_t pool = arena.pool(0, nullptr);
  uintptr_t h = 0;
  top(&h, pool, KGS_HEAP_SIGNAL_MEMORY);
  kgs_heap_t *heap = kgs_heap_of(h);
  void *p = kgs_alloc_impl(ctx(), nullptr, 40, "a", &h, 0);
  // The quota equals what the heap already holds, so even a request for 0 bytes is refused.
  heap->quota = heap->size;
  EXPECT_EQ(kgs_alloc_impl(ctx(), nullptr, 0, "zero", &h, KGS_ALLOC_NOSIGNAL), nullptr);
  EXPECT_NE(host.ring().find("kgs_alloc:  quota exceeded|"), std::string::npos);
  // The heap was created with KGS_HEAP_SIGNAL_MEMORY, so the same failure raises an error unless
  // the call passes KGS_ALLOC_NOSIGNAL.
  EXPECT_EQ(host.raises([&] { kgs_alloc_impl(ctx(), nullptr, 0, "zero", &h, 0); }), host.internalError());
  EXPECT_EQ(host.code, KGS_ERR_MEMORY);
  heap->quota = 0;
  EXPECT_EQ(kgs_free_impl(ctx(), &p, "a", &h), 1);

  // One slab's worth of quota: a bucket without slabs takes over the
  // empty slab of another bucket and cuts it for its own size.
  kgs_pool_t *pp = kgs_pool_of(pool);
  // The 40-byte element lived in the 64-byte bucket. Freeing it left that bucket with one empty
  // slab, the only one that can be taken over.
  kgs_bucket_t *small = pp->kgsp_translate[64 / 8];
  kgs_bucket_t *big = pp->kgsp_translate[1024 / 8];
  ASSERT_EQ(kggr_count(&small->empty), 1u);
  // One byte short of what a new slab for the big bucket would cost, so the pool cannot grow and
  // has to reuse what it has.
  pp->quota = pp->size + kgs_slab_cost(65536, big->per_slab) - 1;
  void *q = kgs_alloc_impl(ctx(), nullptr, 1024, "redeployed", &h, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(kggr_count(&small->empty), 0u);
  kgs_element_t *e;
  ASSERT_EQ(kgs_find_element(ctx(), q, &e, 1), 1);
  EXPECT_EQ(kgs_bucket_of(e->slab), big);
  // The slab must be cut again for 1024-byte elements; with the old element count, elements would
  // run past its end.
  EXPECT_EQ(e->slab->element_count, big->per_slab);
  EXPECT_NE(host.ring().find("kgs_redeploy_slab|"), std::string::npos);
  EXPECT_EQ(kgstest::check_pool(ctx(), pp), "");
  // Nothing left to redeploy: the allocation fails and says why.
  EXPECT_EQ(kgs_alloc_impl(ctx(), nullptr, 8, "none", &h, KGS_ALLOC_NOSIGNAL), nullptr);
  EXPECT_NE(host.ring().find("kgs_alloc:  no memory|"), std::string::npos);
  EXPECT_EQ(kgs_free_impl(ctx(), &q, "a", &h), 1);
  EXPECT_EQ(kgs_free_empty_slabs(ctx(), pool), 0);
  EXPECT_EQ(pp->size, 0u);
  uint64_t freed;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
}

// A write to freed memory is noticed when the element is about to be handed out again, not at the
// write. With quarantine the element is set aside and the caller gets another one.
TEST_F(KgsTest, WriteAfterFreeIsQuarantined) {
  uintptr_t pool = arena.pool(KGS_POOL_POISON | KGS_POOL_CHECK_POISON | KGS_POOL_QUARANTINE, nullptr);
  uintptr_t h = 0;
  top(&h, pool);
  void *a = kgs_alloc_impl(ctx(), nullptr, 100, "victim", &h, 0);
  // The free clears the pointer it is given, so a copy is kept to write through afterwards.
  void *keep = a;
  ASSERT_EQ(kgs_free_impl(ctx(), &a, "freed", &h), 1);
  static_cast<char *>(keep)[5] = 1;
  host.clearTrace();
  void *b = kgs_alloc_impl(ctx(), nullptr, 100, "next", &h, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, keep);
  char line[128];
  snprintf(line, sizeof line, "kgs_alloc:  corrupted free element in pga pool %p\n",
           static_cast<void *>(kgs_pool_of(pool)));
  EXPECT_NE(host.trace().find(line), std::string::npos) << host.trace();
  kgs_element_t *e = nullptr;
  ASSERT_EQ(kgs_find_element(ctx(), b, &e, 1), 1);
  // The damaged element stays in its slab, on a list of its own, where it can be inspected and is
  // not handed out.
  EXPECT_EQ(kggr_count(&e->slab->quarantine), 1u);
  kgs_bucket_t *bk = kgs_bucket_of(e->slab);
  EXPECT_EQ(bk->stats[KGS_ST_QUARANTINED], 1u);
  EXPECT_EQ(bk->stats[KGS_ST_CORRUPTED], 1u);
  // Without quarantine the damaged element is handed out after a note.
  uintptr_t pool2 = arena.pool(KGS_POOL_CHECK_POISON, nullptr);
  uintptr_t g = 0;
  top(&g, pool2);
  a = kgs_alloc_impl(ctx(), nullptr, 100, "victim", &g, 0);
  keep = a;
  kgs_free_impl(ctx(), &a, "freed", &g);
  static_cast<char *>(keep)[5] = 1;
  // Getting the same address back shows that this pool only notes the damage and goes on using the
  // element.
  EXPECT_EQ(kgs_alloc_impl(ctx(), nullptr, 100, "next", &g, 0), keep);
  EXPECT_NE(host.ring().find("kgs_alloc:  poison|"), std::string::npos);
  uint64_t freed;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
  EXPECT_EQ(kgs_destroy_heap(ctx(), &g, &freed), 1);
  EXPECT_EQ(kgstest::check_pool(ctx(), kgs_pool_of(pool2)), "");
}

// Releasing the quarantine: a damaged element comes back repainted and is
// handed out again without being taken for damaged a second time, also
// from a slab that filled up meanwhile.
TEST_F(KgsTest, QuarantinedElementsReturnToUse) {
  for (bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "slab full" : "slab available");
    uintptr_t pool = arena.pool(KGS_POOL_POISON | KGS_POOL_CHECK_POISON | KGS_POOL_QUARANTINE, nullptr);
    uintptr_t h = 0;
    top(&h, pool);
    void *a = kgs_alloc_impl(ctx(), nullptr, 100, "victim", &h, 0);
    char *victim = static_cast<char *>(a);
    ASSERT_EQ(kgs_free_impl(ctx(), &a, "freed", &h), 1);
    victim[5] = 1;
    std::vector<void *> live;
    live.push_back(kgs_alloc_impl(ctx(), nullptr, 100, "next", &h, 0));
    kgs_element_t *e = nullptr;
    ASSERT_EQ(kgs_find_element(ctx(), live[0], &e, 1), 1);
    kgs_slab_control_t *s = e->slab;
    kgs_bucket_t *b = kgs_bucket_of(s);
    ASSERT_EQ(kggr_count(&s->quarantine), 1u);
    // Remembered here because the release empties the list, and the loop further down has to
    // recognise this element.
    kgs_element_t *q = kgs_of_link(kggr_first(&s->quarantine));
    if (fill) {
      while (s->free_count > 0) live.push_back(kgs_alloc_impl(ctx(), nullptr, 100, "fill", &h, 0));
      // The next request finds the slab empty of free elements and files it
      // as full.
      live.push_back(kgs_alloc_impl(ctx(), nullptr, 100, "more", &h, 0));
      ASSERT_EQ(s->state, KGS_SLAB_FULL);
    }
    // Only the element on the quarantine list can be released.
    EXPECT_EQ(host.raises([&] { kgs_unquarantine(ctx(), kgs_pool_of(pool), s, e); }), host.internalError());
    reset_frames();
    host.clearTrace();
    EXPECT_EQ(kgs_unquarantine_pool(ctx(), pool), 1);
    EXPECT_EQ(kggr_count(&s->quarantine), 0u);
    EXPECT_EQ(b->stats[KGS_ST_UNQUARANTINED], b->stats[KGS_ST_QUARANTINED]);
    EXPECT_NE(host.ring().find("kgs_unquarantine|"), std::string::npos);
    EXPECT_EQ(kgstest::check_pool(ctx(), kgs_pool_of(pool)), "");
    // Repainted: the next allocations hand it out, and nothing new is
    // found damaged.
    bool back = false;
    // Elements come back in no promised order, so up to one more than a slab's worth of
    // allocations is made until the released one turns up.
    for (int i = 0; i <= s->element_count && !back; ++i) {
      void *p = kgs_alloc_impl(ctx(), nullptr, 100, "again", &h, 0);
      ASSERT_NE(p, nullptr);
      kgs_element_t *pe = nullptr;
      ASSERT_EQ(kgs_find_element(ctx(), p, &pe, 1), 1);
      back = pe == q;
      live.push_back(p);
    }
    EXPECT_TRUE(back);
    // Both counters stay at 1. Had the release not repainted the element, the poison check would
    // have found the old write again.
    EXPECT_EQ(b->stats[KGS_ST_QUARANTINED], 1u);
    EXPECT_EQ(b->stats[KGS_ST_CORRUPTED], 1u);
    // Nothing quarantined: nothing changes.
    EXPECT_EQ(kgs_unquarantine_pool(ctx(), pool), 1);
    EXPECT_EQ(b->stats[KGS_ST_UNQUARANTINED], 1u);
    for (void *&p : live) kgs_free_impl(ctx(), &p, "done", &h);
    uint64_t freed;
    EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
    EXPECT_EQ(kgstest::check_pool(ctx(), kgs_pool_of(pool)), "");
  }
  // No pool, or not a pool.
  host.clearTrace();
  // A handle of 0 and a block without the pool's magic are refused with different notes, so the
  // trace tells which it was.
  EXPECT_EQ(kgs_unquarantine_pool(ctx(), 0), 0);
  EXPECT_NE(host.ring().find("kgs_unquarantine_pool:  no heap|"), std::string::npos);
  std::vector<unsigned char> junk(KGS_POOL_SIZE, 0);
  EXPECT_EQ(kgs_unquarantine_pool(ctx(), kgs_encode(junk.data())), 0);
  EXPECT_NE(host.ring().find("kgs_unquarantine_pool:  bad magic|"), std::string::npos);
}

// Destroying a heap takes its whole subtree with it and reports the freed bytes of all the heaps
// in it, leaving siblings and the parent alone.
TEST_F(KgsTest, HeapTreesAreDestroyedChildrenFirst) {
  uintptr_t pools = arena.pools(4, 0);
  uintptr_t root = 0;
  top(&root, pools, 0, "root", 4);
  kgs_pool_t *first = kgs_pool_of(pools);
  uintptr_t kids[5] = {};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(kgs_create_heap_impl(ctx(), &kids[i], "kid", nullptr, 0, &root), 1);
    // Children are spread over the root's four pools in turn, so the fifth child is back on the
    // first pool.
    EXPECT_EQ(kgs_heap_of(kids[i])->pool, first + (i % 4)) << i;
    EXPECT_EQ(kgs_heap_of(kids[i])->parent, kgs_heap_of(root));
  }
  // Only the file's base name is kept as the source, and a null name is replaced by a fixed text.
  EXPECT_EQ(std::string(kgs_heap_of(kids[0])->source), "no file");
  EXPECT_EQ(std::string(kgs_heap_of(root)->source), "kgs_test.cpp");
  uintptr_t all = 0;
  ASSERT_EQ(kgs_create_heap_impl(ctx(), &all, "all", nullptr, KGS_HEAP_ALL_POOLS, &root), 1);
  EXPECT_EQ(kgs_heap_of(all)->pool_count, 4);
  uintptr_t grandchild = 0;
  ASSERT_EQ(kgs_create_heap_impl(ctx(), &grandchild, "grand", nullptr, 0, &kids[1]), 1);
  // A child of a heap with a single pool has no choice and uses its parent's pool.
  EXPECT_EQ(kgs_heap_of(grandchild)->pool, first + 1);

  void *p = kgs_alloc_impl(ctx(), nullptr, 100, "temp", &kids[1], 0);
  kgs_alloc_impl(ctx(), nullptr, 28, "temp", &grandchild, 0);
  kgs_alloc_impl(ctx(), nullptr, 60, "perm", &kids[1], KGS_ALLOC_PERM);
  kgs_alloc_impl(ctx(), nullptr, 7, "temp", &root, 0);
  ASSERT_NE(p, nullptr);
  uint64_t freed = 0;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &kids[1], &freed), 1);
  // 100 from the child and 28 from the grandchild. The permanent 60 bytes are released too but not
  // counted.
  EXPECT_EQ(freed, 128u);
  EXPECT_EQ(kids[1], 0u);
  // The first call cleared the handle word, so destroying twice is an ordinary failure and touches
  // no freed heap.
  EXPECT_EQ(kgs_destroy_heap(ctx(), &kids[1], &freed), 0);
  EXPECT_NE(host.ring().find("kgs_destroy_heap:  bad heap|"), std::string::npos);
  // Five children and the one on all pools made six; one is gone.
  EXPECT_EQ(kggr_count(&kgs_heap_of(root)->children), 5u);
  EXPECT_EQ(kgs_destroy_child_heaps(ctx(), &root, &freed), 1);
  EXPECT_EQ(kggr_count(&kgs_heap_of(root)->children), 0u);
  EXPECT_EQ(kgs_destroy_heap(ctx(), &root, &freed), 1);
  EXPECT_EQ(freed, 7u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kgstest::check_pool(ctx(), first + i), "") << i;
  EXPECT_EQ(first->detaches + first->parallel_detaches, 4u);

  std::string name;
  // Pool counts of 1 and 4 are accepted elsewhere in this test file, while 3 raises an error
  // before a heap exists.
  EXPECT_EQ(host.raises([&] { uintptr_t w = 0; top(&w, pools, 0, "three", 3); }, &name), host.internalError());
  EXPECT_EQ(name, "kgs_create_generic:  invalid pool count");
  reset_frames();
}

TEST_F(KgsTest, HandlesAndLocksAreChecked) {
  uintptr_t pool = arena.pool(0, nullptr);
  uintptr_t h = 0;
  top(&h, pool);
  // The heap remembers where its handle word lives. A copy has the right value at the wrong
  // address, so handles must be passed by address and never duplicated.
  uintptr_t copy = h;
  std::string name;
  EXPECT_EQ(host.raises([&] { kgs_alloc_impl(ctx(), nullptr, 8, "copy", &copy, 0); }, &name), host.internalError());
  EXPECT_EQ(name.rfind("kgs_verify_heap:  back kgsel:", 0), 0u) << name;
  EXPECT_NE(host.trace().find("kgs_dump_debug:  heap\n"), std::string::npos);
  // A private heap taken twice names both sites.
  kgs_heap_t *heap = kgs_heap_of(h);
  // Marks the heap as taken by hand, as if an operation on it were still running. The error must
  // name the present site and the trace both, which is how a nested use is tracked down.
  heap->is_active = 1;
  heap->lock_point = "kgs_lock_heap:  elsewhere:1";
  host.clearTrace();
  EXPECT_EQ(host.raises([&] { kgs_alloc_impl(ctx(), nullptr, 8, "twice", &h, 0); }, &name), host.internalError());
  EXPECT_EQ(name.rfind("kgs_lock_heap:  kgsel:", 0), 0u) << name;
  EXPECT_NE(host.trace().find(" vs kgs_lock_heap:  elsewhere:1\n"), std::string::npos) << host.trace();
  // The mark has to be cleared, or the destroy below would fail on it as well.
  heap->is_active = 0;
  reset_frames();
  uint64_t freed;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
}

TEST_F(KgsTest, DumpsAndDigests) {
  // A comment may be a name, quoted or not, followed by an @ and a path. Quotes and directories
  // are removed, and a comment without an @ gets the fixed file text.
  const struct { const char *in, *name, *file; } cases[] = {
      {"plain", "plain", "<no file>"},
      {"\"quoted\"", "quoted", "<no file>"},
      {"buf@dir/file.c:12", "buf", "file.c:12"},
      {"\"q\"@here", "q", "here"},
  };
  for (const auto &c : cases) {
    uint32_t len;
    const char *file;
    const char *n = kgs_digest(ctx(), c.in, &len, &file);
    // The name is a piece of the original string and is not ended at its length, so it is only
    // valid together with len.
    EXPECT_EQ(std::string(n, len), c.name);
    EXPECT_STREQ(file, c.file);
  }
  unsigned char area[64];
  memset(area, 'A', sizeof area);
  host.clearTrace();
  kgs_dump_area(ctx(), area, sizeof area);
  // Equal lines of the 64 identical bytes are folded into a repeat note.
  EXPECT_NE(host.trace().find("        repeats "), std::string::npos) << host.trace();
  uintptr_t pool = arena.pool(0, nullptr);
  uintptr_t h = 0;
  top(&h, pool);
  void *p = kgs_alloc_impl(ctx(), nullptr, 1, "one@x/y.c", &h, 0);
  kgs_element_t *e;
  ASSERT_EQ(kgs_find_element(ctx(), p, &e, 1), 1);
  host.clearTrace();
  kgs_dump_element(ctx(), e, 0);
  EXPECT_NE(host.trace().find("temp          1 byte   "), std::string::npos) << host.trace();
  EXPECT_NE(host.trace().find("\"one\" <y.c>"), std::string::npos) << host.trace();
  uint64_t freed;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
}

// In a holding pool a freed element waits on the bucket's held list before it returns to its slab,
// so that late use of it does less harm to new owners.
TEST_F(KgsTest, HeldElementsWaitBeforeReuse) {
  uintptr_t pool = arena.pool(KGS_POOL_HOLD, nullptr);
  uintptr_t h = 0;
  top(&h, pool);
  void *a = kgs_alloc_impl(ctx(), nullptr, 200, "a", &h, 0);
  void *keep = a;
  ASSERT_NE(kgs_alloc_impl(ctx(), nullptr, 200, "b", &h, 0), nullptr);
  ASSERT_EQ(kgs_free_impl(ctx(), &a, "held", &h), 1);
  EXPECT_EQ(a, nullptr);
  kgs_element_t *e = nullptr;
  ASSERT_EQ(kgs_find_element(ctx(), keep, &e, 1), 1);
  EXPECT_EQ(e->state & KGS_STATE_BITS, KGS_HELD);
  kgs_bucket_t *b = kgs_bucket_of(e->slab);
  EXPECT_EQ(kggr_count(&b->held), 1u);
  // The held element no longer counts for the heap; the 200 bytes are those of the second
  // allocation.
  EXPECT_EQ(kgs_heap_of(h)->size, 200u);
  EXPECT_NE(kgs_alloc_impl(ctx(), nullptr, 200, "c", &h, 0), keep);
  // Too young to go; two time units old it returns to its slab.
  kgs_unhold(ctx(), b);
  EXPECT_EQ(kggr_count(&b->held), 1u);
  // While an element is held, its size bits store the time of the free. This makes it two units
  // older; adding the full range first keeps the subtraction from going below zero when the clock
  // has just wrapped.
  uint32_t t = (kgs_hold_now() + (KGS_SIZE_BITS + 1) - 2) & KGS_SIZE_BITS;
  e->state = (e->state & ~KGS_SIZE_BITS) | t;
  kgs_unhold(ctx(), b);
  EXPECT_EQ(kggr_count(&b->held), 0u);
  EXPECT_EQ(e->state & KGS_STATE_BITS, KGS_FREE);
  EXPECT_EQ(host.frames(), 0);
  uint64_t freed;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
  EXPECT_EQ(freed, 400u);
  EXPECT_EQ(kgstest::check_pool(ctx(), kgs_pool_of(pool)), "");
}

// Several heaps of one pool against a model of what each holds.
TEST_F(KgsTest, RandomisedModel) {
  uintptr_t pool = arena.pool(KGS_POOL_GUARD | KGS_POOL_POISON, nullptr);
  kgs_pool_t *pp = kgs_pool_of(pool);
  constexpr int kHeaps = 4, kSlots = 64;
  uintptr_t heaps[kHeaps];
  for (auto &h : heaps) top(&h, pool);
  std::vector<void *> slots(kHeaps * kSlots, nullptr);
  std::map<void *, uint64_t> sizes;
  std::mt19937 rng(7);
  for (int step = 0; step < 6000; ++step) {
    int i = int(rng() % slots.size());
    uintptr_t *h = &heaps[i / kSlots];
    if (slots[i]) {
      // The model's entry is found by the pointer, so it must go before the free clears the slot.
      sizes.erase(slots[i]);
      ASSERT_EQ(kgs_free_impl(ctx(), &slots[i], "free", h), 1);
    } else {
      // One request in four may reach 99999 bytes, so some go past the largest bucket and become
      // large pieces. The rest stay below 600 to keep the small classes busy.
      uint64_t n = rng() % 4 == 0 ? rng() % 100000 : rng() % 600;
      slots[i] = kgs_alloc_impl(ctx(), nullptr, n, "model", h, 0);
      ASSERT_NE(slots[i], nullptr);
      // Writes every requested byte. A block that is too short or overlaps another would damage
      // guard words or poison, which later frees and checks report.
      memset(slots[i], 0x5A, n);
      sizes[slots[i]] = n;
    }
    if (step % 1000 == 999) {
      ASSERT_EQ(kgstest::check_pool(ctx(), pp), "") << step;
      for (int k = 0; k < kHeaps; ++k) {
        uint64_t sum = 0;
        for (int j = 0; j < kSlots; ++j)
          if (slots[k * kSlots + j]) sum += sizes[slots[k * kSlots + j]];
        // A heap's size is the sum of the requested bytes, without rounding or guards, so it must
        // match the model exactly.
        EXPECT_EQ(kgs_heap_of(heaps[k])->size, sum);
        ASSERT_EQ(kgstest::check_heap(ctx(), kgs_heap_of(heaps[k])), "");
      }
    }
  }
  // The heaps still hold live allocations here, so the destroys have to return all of them.
  for (auto &h : heaps) {
    uint64_t freed;
    EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
  }
  EXPECT_EQ(kgstest::check_pool(ctx(), pp), "");
  EXPECT_EQ(pp->large_size, 0u);
  // Slabs are kept when they become empty, so they are given back explicitly. A size of 0
  // afterwards proves that no slab was still thought to be in use.
  kgs_free_empty_slabs(ctx(), pool);
  EXPECT_EQ(pp->size, 0u);
}

}  // namespace
