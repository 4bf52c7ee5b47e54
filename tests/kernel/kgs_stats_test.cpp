// Slab allocator statistics and sizes, debug settings, wanted ranges and
// the poison pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kgs_host.h"
#include "kgs_model.h"

namespace {

using kgstest::Arena;

// Each test gets a fresh host and a private arena but creates its own pools, because the tests
// need different pool flags. The arena is built from the host's context and so must be declared
// after it.
class KgsStatsTest : public ::testing::Test {
 protected:
  KgsHost host;
  Arena arena{host.ctx(), true};
  kgsmp *ctx() { return host.ctx(); }
  // Created in place: a heap is known by the place of its handle word.
  void top(uintptr_t *h, uintptr_t pool, uint32_t flags = 0, const char *name = "stats heap") {
    EXPECT_EQ(kgs_create_top_heap_impl(ctx(), h, name, "x.cpp", flags, pool, 1), 1);
  }
};

// Statistics cover the heap alone when the last argument is 0 and its child heaps too when it is
// 1.
TEST_F(KgsStatsTest, HeapStatisticsAndSizes) {
  uintptr_t pool = arena.pool(0, nullptr);
  uintptr_t h = 0;
  top(&h, pool, 0, "a long heap name here");
  uintptr_t kid = 0;
  ASSERT_EQ(kgs_create_heap_impl(ctx(), &kid, "kid", nullptr, 0, &h), 1);
  void *e = kgs_alloc_impl(ctx(), nullptr, 20, "e", &h, 0);
  void *l = kgs_alloc_impl(ctx(), nullptr, 70000, "l", &h, 0);
  kgs_alloc_impl(ctx(), nullptr, 5, "k", &kid, 0);
  kgs_heap_stats_t st;
  ASSERT_EQ(kgs_get_heap_stats(ctx(), &h, &st, 0), 1);
  // The record's name field holds only the first 15 characters, so this heap appears as "a long
  // heap nam".
  EXPECT_EQ(std::string(st.name), std::string(kgs_heap_of(h)->comment, 15));
  EXPECT_EQ(st.parent, nullptr);
  // A large piece is on both lists.
  EXPECT_EQ(st.count, 3u);
  // Only the requested bytes are added up, 20 + 70000. The large piece adds 2 to the count but its
  // size just once.
  EXPECT_EQ(st.size, 70020u);
  ASSERT_EQ(kgs_get_heap_stats(ctx(), &h, &st, 1), 1);
  EXPECT_EQ(st.count, 4u);
  // The child's single 5-byte element brings the totals to 4 and 70025.
  EXPECT_EQ(st.size, 70025u);
  ASSERT_EQ(kgs_get_heap_stats(ctx(), &kid, &st, 0), 1);
  // The parent is reported as the address of its handle word, the same thing by which callers name
  // a heap.
  EXPECT_EQ(st.parent, &h);
  EXPECT_EQ(kgs_find_size(ctx(), &h, e), 20u);
  EXPECT_EQ(kgs_find_size(ctx(), &h, l), 70000u);
  // Only the exact start of an allocation is recognised. An address 8 bytes into the large piece
  // gives size 0 and a note in the ring.
  EXPECT_EQ(kgs_find_size(ctx(), &h, static_cast<char *>(l) + 8), 0u);
  EXPECT_NE(host.ring().find("kgs_find_large_size:  no such address|"), std::string::npos);
  uintptr_t none = 0;
  // A handle word of 0 counts as a free heap, while a heap with one live element does not.
  EXPECT_EQ(kgs_is_free_heap(&none), 1);
  EXPECT_EQ(kgs_is_free_heap(&kid), 0);
  uint64_t freed;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
}

// The record is read by hosts as 32-bit words: check the words themselves.
TEST_F(KgsStatsTest, PoolStatisticsImage) {
  uintptr_t pool = arena.pool(0, nullptr);
  kgs_pool_t *p = kgs_pool_of(pool);
  uintptr_t h = 0;
  top(&h, pool);
  std::vector<void *> v;
  for (int i = 0; i < 3000; ++i) v.push_back(kgs_alloc_impl(ctx(), nullptr, 16, "x", &h, 0));
  // Freeing every second element leaves 1500 free ones scattered over the slabs, so the free count
  // has to come from partly used slabs.
  for (int i = 0; i < 3000; i += 2) kgs_free_impl(ctx(), &v[i], "f", &h);
  kgs_bucket_t *b = kgs_find_bucket(ctx(), p, 16);
  const int bi = int(b - p->buckets);
  // Different values in the two halves show the word order of 64-bit fields: the low half, 4,
  // comes first in word 3 and the high half, 5, in word 4.
  p->forced_unholds = 0x0000000500000004ull;
  p->histogram[63] = 77;
  auto *st = new kgs_pool_stats_t;
  ASSERT_EQ(kgs_get_pool_stats(ctx(), pool, st, 1), 1);
  const auto *w = reinterpret_cast<const uint32_t *>(st);
  EXPECT_EQ(w[0], uint32_t(p->active_buckets));
  EXPECT_EQ(w[1], uint32_t(sizeof(kgs_element_t)));
  EXPECT_EQ(w[2], p->max_size);
  EXPECT_EQ(w[3], 4u);
  EXPECT_EQ(w[4], 5u);
  EXPECT_EQ(w[9] | (uint64_t(w[10]) << 32), p->size);
  EXPECT_EQ(w[15], p->detach_max);
  // The histogram starts at word 21, so its last entry, 63, is word 84. A planted value there
  // catches any shift of the fields before it.
  EXPECT_EQ(w[21 + 63], 77u);
  // The bucket records begin at word 149 and take 31 words each, so bucket 2 would start at word
  // 149 + 62 = 211. Changing a field's width or order breaks hosts that read by these numbers.
  const uint32_t *blk = w + 149 + 31 * bi;
  EXPECT_EQ(blk[30], 16u);
  EXPECT_EQ(blk[10], uint32_t(b->frees));
  EXPECT_EQ(blk[16], uint32_t(b->stats[KGS_ST_SLABS_TAKEN]));
  EXPECT_EQ(blk[26], kggr_count(&b->empty));
  EXPECT_EQ(blk[27], kggr_count(&b->avail));
  EXPECT_EQ(blk[28], kggr_count(&b->full));
  // Free elements: the avail slabs' free counts.
  uint64_t free_elements = blk[24] | (uint64_t(blk[25]) << 32);
  // Free elements are found in available, wanted and empty slabs. An empty slab counts with all
  // its elements.
  EXPECT_EQ(free_elements, kgs_count_free(ctx(), &b->avail) + kgs_count_free(ctx(), &b->wanted) +
                               uint64_t(kggr_count(&b->empty)) * uint32_t(b->per_slab));
  EXPECT_GE(free_elements, 1500u);
  EXPECT_EQ(host.frames(), 0);
  // With the last argument 0 the free elements are not counted, and the field must be 0 rather
  // than keep the number from the call before.
  ASSERT_EQ(kgs_get_pool_stats(ctx(), pool, st, 0), 1);
  EXPECT_EQ(st->buckets[bi].free_elements, 0u);
  delete st;
  // Takes the planted counter value out again before the pool is used further.
  p->forced_unholds = 0;
  for (void *&x : v)
    if (x) kgs_free_impl(ctx(), &x, "f", &h);
}

TEST_F(KgsStatsTest, HeapAndPoolSettings) {
  uintptr_t pool = arena.pool(KGS_POOL_RECOVER, nullptr);
  kgs_pool_t *p = kgs_pool_of(pool);
  uintptr_t h = 0;
  top(&h, pool, KGS_HEAP_SIGNAL_LARGE);
  // Setting flags replaces the old ones, except that 0x80 is not accepted and 0x20 stays on: 0x11
  // becomes 0x31, and 0x00 leaves 0x20.
  const struct { uint32_t in; uint8_t out; } heap_flags[] = {{0xFF, 0x7F}, {0x00, 0x20}, {0x80, 0x20}, {0x11, 0x31}};
  for (const auto &c : heap_flags) {
    EXPECT_EQ(kgs_set_heap_flags(ctx(), &h, c.in), 1);
    EXPECT_EQ(kgs_heap_of(h)->flags, c.out) << std::hex << c.in;
  }
  // The quota is passed as a low and a high half: 5 and 1 make 4294967301.
  EXPECT_EQ(kgs_set_heap_quota(ctx(), &h, 5, 1), 1);
  EXPECT_EQ(kgs_heap_of(h)->quota, (1ull << 32) | 5);
  // The debug flags are the bits 0x3FC. All others are fixed when the pool is created, and each
  // call below must leave them alone.
  const uint32_t keep = p->flags & ~0x3FCu;
  // Asking for 0x020 turns on 0x010 as well, and both rows with it also set the top bit of
  // free_state. The two lowest bits of 0x3FF are dropped, giving 0x3FC.
  const struct { uint32_t in, debug, free_state; } pool_flags[] = {
      {0x020, 0x030, 0x80000000u}, {0x000, 0, 0}, {0x3FF, 0x3FC, 0x80000000u}, {0x108, 0x108, 0}};
  for (const auto &c : pool_flags) {
    EXPECT_EQ(kgs_set_pool_debug(ctx(), pool, c.in), 1);
    EXPECT_EQ(p->flags & 0x3FCu, c.debug) << std::hex << c.in;
    EXPECT_EQ(p->flags & ~0x3FCu, keep) << std::hex << c.in;
    EXPECT_EQ(p->free_state, c.free_state) << std::hex << c.in;
  }
  kgs_set_pool_debug(ctx(), pool, 0);
  // This is the handle value that a failed pool creation leaves behind, and it must be refused
  // without being used as an address.
  EXPECT_EQ(kgs_set_pool_debug(ctx(), KGS_HANDLE_MASK, 0x10), 0);
  EXPECT_NE(host.ring().find("kgs_set_pool_debug:  not valid|"), std::string::npos);
  EXPECT_EQ(host.frames(), 0);
}

TEST_F(KgsStatsTest, WantedRanges) {
  uintptr_t pool = arena.pool(0, nullptr);
  kgs_pool_t *p = kgs_pool_of(pool);
  uintptr_t h = 0;
  top(&h, pool);
  // Three slabs of the 64-byte class: one full, one partly used, one empty.
  kgs_bucket_t *b = kgs_find_bucket(ctx(), p, 64);
  const int per = b->per_slab;
  std::vector<void *> v;
  for (int i = 0; i < 3 * per; ++i) v.push_back(kgs_alloc_impl(ctx(), nullptr, 64, "w", &h, 0));
  // The second slab keeps just its last element, v[2 * per - 1], so it is still partly used and
  // can be found through that element below.
  for (int i = per; i < 2 * per - 1; ++i) kgs_free_impl(ctx(), &v[i], "f", &h);
  for (int i = 2 * per; i < 3 * per; ++i) kgs_free_impl(ctx(), &v[i], "f", &h);
  EXPECT_EQ(kggr_count(&b->full), 1u);
  EXPECT_EQ(kggr_count(&b->avail), 1u);
  EXPECT_EQ(kggr_count(&b->empty), 1u);
  kgs_element_t *e = nullptr;
  ASSERT_EQ(kgs_find_element(ctx(), v[0], &e, 1), 1);
  kgs_slab_control_t *full = e->slab;
  ASSERT_EQ(kgs_find_element(ctx(), v[2 * per - 1], &e, 1), 1);
  kgs_slab_control_t *part = e->slab;
  // The empty slab has no live element to look up, so its control is taken from the front of the
  // bucket's empty list.
  kgs_slab_control_t *empty = kgs_slab_of_link(b->empty.anchor_kggrhd.next_kggrlk);
  // The slabs may lie in any order in memory, so the range runs from the lowest start to the
  // highest start plus one slab size.
  char *lo = static_cast<char *>(std::min({full->slab, part->slab, empty->slab}));
  char *hi = static_cast<char *>(std::max({full->slab, part->slab, empty->slab})) + p->slab_size;
  const uint64_t size_before = p->size;
  EXPECT_EQ(kgs_set_wanted(ctx(), pool, lo, 0, 0, 1), 1);  // length 0: nothing
  EXPECT_EQ(kggr_count(&b->empty), 1u);
  EXPECT_EQ(kgs_set_wanted(ctx(), pool, nullptr, 1, 0, 1), 0);
  EXPECT_NE(host.ring().find("kgs_set_wanted:  no memory|"), std::string::npos);
  // Wanting the range gives the empty slab back at once, which lowers the pool's size. Slabs with
  // live elements cannot go yet and move to the wanted list.
  EXPECT_EQ(kgs_set_wanted(ctx(), pool, lo, uint32_t(hi - lo), 0, 1), 1);
  EXPECT_EQ(kggr_count(&b->empty), 0u);
  EXPECT_EQ(kggr_count(&b->wanted), 2u);
  EXPECT_EQ(full->state, KGS_SLAB_WANTED);
  EXPECT_EQ(part->state, KGS_SLAB_WANTED);
  EXPECT_LT(p->size, size_before);
  EXPECT_EQ(kgs_check_pool(ctx(), pool), 1) << host.ring();
  // Taking the request back files each wanted slab by its use: the one with free elements is
  // available again, the other full.
  EXPECT_EQ(kgs_set_wanted(ctx(), pool, lo, uint32_t(hi - lo), 0, 0), 1);
  EXPECT_EQ(part->state, KGS_SLAB_AVAIL);
  EXPECT_EQ(full->state, KGS_SLAB_FULL);
  EXPECT_EQ(kgstest::check_pool(ctx(), p), "");
  EXPECT_EQ(host.frames(), 0);
  for (void *&x : v)
    if (x) kgs_free_impl(ctx(), &x, "f", &h);
}

// A chunk is clean only if every byte matches the poison, whatever the pattern's length.
TEST_F(KgsStatsTest, PoisonPatternSetsTheChunk) {
  std::vector<unsigned char> pattern(5, 0);
  kgs_init_poison(pattern.data(), 5);
  EXPECT_EQ(pattern, std::vector<unsigned char>(5, 0xFF));
  std::vector<unsigned char> area(23, 0xFF);
  const struct { const void *pattern; uint32_t len; } patterns[] = {{nullptr, 0}, {pattern.data(), 5}};
  for (const auto &pp : patterns) {
    kgs_set_poison(ctx(), pp.pattern, pp.len);
    EXPECT_EQ(kgs_check_poison(ctx(), area.data(), 23), 1);
    EXPECT_EQ(kgs_check_poison(ctx(), area.data(), 0), 1);
    // The last byte is the hard one: 23 is no multiple of 8, nor of the pattern's 5, so it falls
    // in the tail after the whole units.
    area[22] = 0;
    EXPECT_EQ(kgs_check_poison(ctx(), area.data(), 23), 0);
    area[22] = 0xFF;
  }
  // Drops the pattern before the local buffer holding it goes out of scope.
  kgs_set_poison(ctx(), nullptr, 0);
}

}  // namespace
