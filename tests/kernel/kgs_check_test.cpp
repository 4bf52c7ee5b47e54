// Slab allocator checks and dumps on deliberately damaged heaps, pools,
// slabs and elements: each kind of damage is found and named.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kgs_host.h"
#include "kgs_model.h"

namespace {

using kgstest::Arena;

// Fixture for checks on hand-damaged allocator memory. A test builds a pool and a heap in place,
// breaks one field or byte directly, then reads the outcome from the return value (1 for sound, 0
// for damaged) and from the text the host collected in its trace or ring.
class KgsCheckTest : public ::testing::Test {
 protected:
  KgsHost host;
  // Declared after host because it is built from host.ctx(). Members are constructed in
  // declaration order and destroyed in reverse, so the context exists for the arena's whole life.
  Arena arena{host.ctx(), true};
  kgsmp *ctx() { return host.ctx(); }
  // Created in place: a heap is known by the place of its handle word.
  void top(uintptr_t *h, uintptr_t pool, uint32_t flags = 0) {
    EXPECT_EQ(kgs_create_top_heap_impl(ctx(), h, "checked", "dir/kgs_check_test.cpp", flags, pool, 1), 1);
  }
  // Counts matches in s. The search resumes one character after the start of the last match, so
  // overlapping matches count too: "aa" is found twice in "aaa".
  static size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) ++n;
    return n;
  }
};

TEST_F(KgsCheckTest, GuardDamageIsReportedUpToTheLimit) {
  uintptr_t pool = arena.pool(0, nullptr);
  uintptr_t h = 0;
  top(&h, pool, KGS_HEAP_GUARD);
  std::vector<char *> p;
  // A 13-byte request leaves slack at offsets 13 to 15, and the trailer starts at the next
  // multiple of 8, offset 16. The damage below relies on this layout, so a different request size
  // needs different offsets.
  for (int i = 0; i < 8; ++i) p.push_back(static_cast<char *>(kgs_alloc_impl(ctx(), nullptr, 13, "guarded", &h, 0)));
  EXPECT_EQ(kgs_check_heap(ctx(), &h, 3, 1), 1);
  // Five damaged elements: header, trailer and the slack bytes.
  p[0][-1] ^= 1;
  p[1][-8] ^= 1;
  p[2][16] ^= 1;
  // The two slack writes store 0, which is found only because the guard fill there is not 0. The
  // flips with ^= 1 above change the byte whatever it held.
  p[3][13] = 0;
  p[4][15] = 0;
  host.clearTrace();
  // With a limit of 3 and five damaged elements, three are reported under a single heading and the
  // scan says it stopped early.
  EXPECT_EQ(kgs_check_heap(ctx(), &h, 3, 0), 0);
  const std::string t = host.trace();
  EXPECT_EQ(count(t, "kgs_check_embed:"), 3u) << t;
  EXPECT_EQ(count(t, "kgs:  Corrupted elements for heap"), 1u) << t;
  EXPECT_NE(t.find("   The scan was terminated before end-of-heap.\n"), std::string::npos);
  // A limit of 0 is 10: all five, and the scan runs to the end.
  host.clearTrace();
  EXPECT_EQ(kgs_check_heap(ctx(), &h, 0, 0), 0);
  EXPECT_EQ(count(host.trace(), "kgs_check_embed:"), 5u);
  EXPECT_EQ(host.trace().find("The scan was terminated"), std::string::npos);
  for (const char *what : {"bad header", "bad trailer", "corrupted trailing bytes"})
    EXPECT_NE(host.trace().find(what), std::string::npos) << what;
  // Through the pools the slab scan counts the same five.
  EXPECT_EQ(kgs_check_pool(ctx(), pool), 0);
  // The count must be exactly 5. The two failed heap checks before it reported 3 and 5 elements,
  // so adding those in would have given 13.
  EXPECT_EQ(kgs_pool_of(pool)->corruption, 5u);
}

TEST_F(KgsCheckTest, WriteAfterFreeIsRepaired) {
  uintptr_t pool = arena.pool(KGS_POOL_POISON, nullptr);
  uintptr_t h = 0;
  top(&h, pool);
  void *keep = kgs_alloc_impl(ctx(), nullptr, 40, "keep", &h, 0);
  void *gone = kgs_alloc_impl(ctx(), nullptr, 40, "gone", &h, 0);
  // The free takes the address of gone, so the element's address is kept separately for the stray
  // write below.
  char *was = static_cast<char *>(gone);
  EXPECT_EQ(kgs_free_impl(ctx(), &gone, "free", &h), 1);
  EXPECT_EQ(kgs_check_pool(ctx(), pool), 1);
  was[3] = 0x11;
  host.clearTrace();
  EXPECT_EQ(kgs_check_pool(ctx(), pool), 0);
  EXPECT_NE(host.trace().find("kgs_check_slab:  corrupted free element\n"), std::string::npos);
  // The final "done" entry shows that the pool walk went on to its end after meeting the corrupted
  // element.
  EXPECT_NE(host.ring().find("kgs_check_pool:  done|"), std::string::npos);
  // The failing check itself wrote the fill byte back over 0x11, so the same damage is reported
  // once and the next check passes. The cast matters: where char is signed, the byte would compare
  // as -1, not 255.
  EXPECT_EQ(static_cast<unsigned char>(was[3]), 0xFF);
  EXPECT_EQ(kgs_check_pool(ctx(), pool), 1);
  EXPECT_EQ(kgs_check_heap(ctx(), &h, 0, 1), 1);
  kgs_free_impl(ctx(), &keep, "free", &h);
}

// Each structural damage ends the check with its own ring entry; the
// damage is undone after each case.
TEST_F(KgsCheckTest, StructuralDamageIsNamed) {
  uintptr_t pool = arena.pool(0, nullptr);
  kgs_pool_t *p = kgs_pool_of(pool);
  uintptr_t h = 0;
  top(&h, pool);
  void *a = kgs_alloc_impl(ctx(), nullptr, 24, "a", &h, 0);
  kgs_element_t *e = nullptr;
  ASSERT_EQ(kgs_find_element(ctx(), a, &e, 1), 1);
  kgs_slab_control_t *s = e->slab;
  kgs_bucket_t *b = kgs_bucket_of(s);
  // The slab's last descriptor, used as a free element since only one allocation has been made
  // from this heap.
  kgs_element_t *free_one = kgs_desc(s) + s->element_count - 1;
  // One kind of damage: the expected ring label without its closing bar, the change that causes
  // it, and the change that takes it back.
  struct Case {
    const char *label;
    std::function<void()> damage, undo;
  };
  // Shared by all cases through reference captures. This works because each undo runs before the
  // next damage overwrites the saved value; two cases must not be in force at once.
  uint32_t saved32 = 0;
  int32_t saved_i = 0;
  void *saved_p = nullptr;
  uint64_t saved64 = 0;
  const std::vector<Case> cases = {
      {"kgs_check_pool:  bad magic or state", [&] { saved32 = p->magic; p->magic = 1; }, [&] { p->magic = saved32; }},
      {"kgs_check_pool:  bad active bucket count", [&] { saved_i = p->active_buckets; p->active_buckets = 1; },
       [&] { p->active_buckets = saved_i; }},
      {"kgs_check_bucket:  size too small", [&] { saved32 = p->buckets[1].size; p->buckets[1].size = p->buckets[0].size; },
       [&] { p->buckets[1].size = saved32; }},
      {"kgs_check_pool:  bad size", [&] { p->size += 8; }, [&] { p->size -= 8; }},
      {"kgs_check_slab:  bad magic", [&] { s->magic = 2; }, [&] { s->magic = KGS_SLAB_MAGIC; }},
      {"kgs_check_slab:  invalid free count", [&] { saved_i = s->free_count; s->free_count = -1; },
       [&] { s->free_count = saved_i; }},
      {"kgs_check_slab:  base", [&] { saved_p = free_one->link.prev_kggrlk; free_one->link.prev_kggrlk = nullptr; },
       [&] { free_one->link.prev_kggrlk = static_cast<kggrlk *>(saved_p); }},
      {"kgs_check_slab:  corrupt free list",
       [&] { saved_p = free_one->link.next_kggrlk; free_one->link.next_kggrlk = reinterpret_cast<kggrlk *>(kgs_desc(s) + 1); },
       [&] { free_one->link.next_kggrlk = static_cast<kggrlk *>(saved_p); }},
      {"kgsb_check_bucket:  quarantine", [&] { b->stats[KGS_ST_QUARANTINED]++; }, [&] { b->stats[KGS_ST_QUARANTINED]--; }},
      {"kgs_check_pool:  bad max size", [&] { saved32 = p->max_size; p->max_size = 1u << 30; },
       [&] { p->max_size = saved32; }},
      {"kgs_check_pool:  the quota is less than the size", [&] { saved64 = p->quota; p->quota = 1; },
       [&] { p->quota = saved64; }},
  };
  // The undamaged pool has to pass first, otherwise a failure in the loop could not be put down to
  // the case's own damage.
  ASSERT_EQ(kgs_check_pool(ctx(), pool), 1) << host.ring();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    c.damage();
    // The damage sits in the pool, bucket or slab, yet the check starts from the heap: with 1 as
    // the last argument it has to reach those levels as well.
    EXPECT_EQ(kgs_check_heap(ctx(), &h, 0, 1), 0);
    // The added bar ties the match to the end of the label, so a longer message that merely begins
    // with the same words does not count.
    EXPECT_NE(host.ring().find(std::string(c.label) + "|"), std::string::npos) << host.ring();
    c.undo();
    EXPECT_EQ(kgs_check_pool(ctx(), pool), 1) << host.ring();
    EXPECT_EQ(host.frames(), 0);
  }
  // A walk over a free chain that loops ends.
  kgs_element_t *f0 = static_cast<kgs_element_t *>(s->first_free);
  saved_p = f0->link.next_kggrlk;
  // The first free element now links to itself. A walk that simply followed links to a null would
  // never return, so getting a result at all is part of the test.
  f0->link.next_kggrlk = reinterpret_cast<kggrlk *>(f0);
  EXPECT_EQ(kgs_check_pool(ctx(), pool), 0);
  EXPECT_NE(host.ring().find("kgs_check_slab:  corrupt free list|"), std::string::npos);
  f0->link.next_kggrlk = static_cast<kggrlk *>(saved_p);
  // The heap's own findings: a slab in the wrong state or off its list.
  s->state = KGS_SLAB_EMPTY;
  host.clearTrace();
  EXPECT_EQ(kgs_check_heap(ctx(), &h, 0, 0), 0);
  EXPECT_NE(host.trace().find("kgs_check_heap:  bad slab state 9 for"), std::string::npos);
  s->state = KGS_SLAB_WANTED;
  host.clearTrace();
  EXPECT_EQ(kgs_check_heap(ctx(), &h, 0, 0), 0);
  EXPECT_NE(host.trace().find("kgs_check_heap:  bad slab list (state 12) for"), std::string::npos);
  s->state = KGS_SLAB_AVAIL;
  EXPECT_EQ(kgs_check_heap(ctx(), &h, 0, 1), 1);
  uintptr_t none = 0;
  EXPECT_EQ(kgs_check_heap(ctx(), &none, 0, 0), 0);
  EXPECT_NE(host.ring().find("kgs_check_heap:  null private|"), std::string::npos);
  // Same value, different address: the check refuses it. A heap's handle word therefore cannot be
  // copied or moved while the heap is in use.
  uintptr_t copy = h;
  EXPECT_EQ(kgs_check_heap(ctx(), &copy, 0, 0), 0);
  EXPECT_NE(host.ring().find("kgs_check_heap:  bad back|"), std::string::npos);
  kgs_free_impl(ctx(), &a, "f", &h);
}

TEST_F(KgsCheckTest, HeapDumpStopsAtItsLimit) {
  uintptr_t pool = arena.pool(0, nullptr);
  uintptr_t h = 0;
  top(&h, pool);
  uintptr_t kid = 0;
  ASSERT_EQ(kgs_create_heap_impl(ctx(), &kid, "kid", nullptr, 0, &h), 1);
  for (int i = 0; i < 5; ++i) kgs_alloc_impl(ctx(), nullptr, 16, "\"buffer\"@/a/b/file:12", &h, 0);
  kgs_alloc_impl(ctx(), nullptr, 16, "kidstuff", &kid, 0);
  host.clearTrace();
  // The limit applies to each heap separately: the parent stops after 3 of its 5 entries, yet the
  // child's entry is still printed, and both heaps get their end line.
  EXPECT_EQ(kgs_dump_heap(ctx(), &h, 0, 3, 1), 1);
  const std::string t = host.trace();
  EXPECT_EQ(count(t, "\"buffer\" <file:12>"), 3u) << t;
  EXPECT_NE(t.find("  The scan was terminated before end-of-heap.\n"), std::string::npos);
  EXPECT_NE(t.find("kidstuff"), std::string::npos);
  EXPECT_EQ(count(t, "  end pga heap "), 2u);
  // Exactly as many entries as the limit: no termination line.
  host.clearTrace();
  // Five entries against a limit of 5. The termination line belongs only to a dump that leaves an
  // entry out, so a limit test that is off by one would show here.
  EXPECT_EQ(kgs_dump_heap(ctx(), &h, 0, 5, 0), 1);
  EXPECT_EQ(host.trace().find("The scan was terminated"), std::string::npos);
  uintptr_t copy = h;
  EXPECT_EQ(kgs_dump_heap(ctx(), &copy, 0, 0, 0), 0);
  EXPECT_NE(host.ring().find("kgs_dump_heap:  bad back|"), std::string::npos);
}

TEST_F(KgsCheckTest, PoolAllocationAndBlobDumps) {
  uintptr_t pool = arena.pool(0, nullptr);
  kgs_pool_t *p = kgs_pool_of(pool);
  uintptr_t h = 0;
  top(&h, pool);
  void *a = kgs_alloc_impl(ctx(), nullptr, 40, "first@dir/one.c:1", &h, 0);
  void *b = kgs_alloc_impl(ctx(), nullptr, 40, "second@dir/two.c:2", &h, 0);
  void *big = kgs_alloc_impl(ctx(), nullptr, 70000, "large@dir/three.c:3", &h, 0);
  host.clearTrace();
  // Asked about b with a last argument of 1, the dump also names its neighbour a.
  EXPECT_EQ(kgs_dump_alloc(ctx(), &h, b, 1), 1);
  EXPECT_NE(host.trace().find("\"second\" <two.c:2>"), std::string::npos) << host.trace();
  EXPECT_NE(host.trace().find("\"first\" <one.c:1>"), std::string::npos) << host.trace();
  host.clearTrace();
  // An address 8 bytes inside the large allocation is accepted, while one 16 bytes inside the
  // 40-byte element is refused below.
  EXPECT_EQ(kgs_dump_alloc(ctx(), &h, static_cast<char *>(big) + 8, 0), 1);
  EXPECT_NE(host.trace().find("\"large\" <three.c:3>"), std::string::npos);
  EXPECT_EQ(kgs_dump_alloc(ctx(), &h, static_cast<char *>(a) + 16, 0), 0);

  host.clearTrace();
  EXPECT_EQ(kgs_dump_pool(ctx(), pool), 1);
  const std::string t = host.trace();
  EXPECT_NE(t.find("pga pool "), std::string::npos);
  EXPECT_NE(t.find("  recover        = f\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  large size     = " + std::to_string(p->large_size) + "\n"), std::string::npos) << t;
  kgs_bucket_t *bk = kgs_find_bucket(ctx(), p, 40);
  char line[64];
  // Rebuilds the expected row for the bucket serving 40 bytes, its index found by pointer
  // difference. Both live 40-byte allocations together show as a single 1, so the columns do not
  // count elements.
  snprintf(line, sizeof line, "  %2d:  %6u %4u %4u %4u %4u\n", int(bk - p->buckets), bk->size, 0u, 1u, 0u, 0u);
  EXPECT_NE(t.find(line), std::string::npos) << t;
  p->magic = 5;
  host.clearTrace();
  EXPECT_EQ(kgs_dump_pool(ctx(), pool), 0);
  EXPECT_NE(host.trace().find("kgs_dump_pool:  bad magic 0x5 vs 0x81002931\n"), std::string::npos);
  // The raw memory lines must come before the complaint. If they were missing, find would return
  // npos, the largest value, and the comparison would fail too.
  EXPECT_LT(host.trace().find("    0x"), host.trace().find("bad magic"));
  // Restored before the blob dump and the frees below use the pool again.
  p->magic = KGS_POOL_MAGIC;
  EXPECT_EQ(kgs_dump_pool(ctx(), 0), 0);

  host.clearTrace();
  kgs_dump_blobs(ctx(), 1);
  // rfind with position 0 can match only at the start, so this tests that the trace begins with
  // the heading.
  EXPECT_EQ(host.trace().rfind("Dump of pga blobs:\n", 0), 0u);
  EXPECT_GT(count(host.trace(), "\n"), 1u);
  for (void *x : {a, b, big}) kgs_free_impl(ctx(), &x, "f", &h);
}

}  // namespace
