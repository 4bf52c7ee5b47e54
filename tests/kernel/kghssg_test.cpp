/*
 * Exercises segmented arrays, whose items sit in equal-sized segments reached through a directory
 * of pointers. The tests follow an array from setup through on-demand allocation, growth,
 * truncation and release, mostly by reading its descriptor fields and the heap's in-use bytes
 * before and after. Memory comes from a sub-heap or, in one test, from a callback pair that
 * records live blocks in a shared set. An array has to be set up before items are reached, and
 * released with the same kind of memory source that built it.
 */
#include "kernel/kghssg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kgh_host.h"
#include <functional>

namespace {

using kghtest::Host;

using kghtest::InternalError;

class Kghssg : public ::testing::Test {
 protected:
  Host host;
  kgsmp *ctx = host.ctx();
  // Members initialise in declaration order, so the host must come first, then the context, then
  // the sub-heap made from it.
  kghds *heap = host.SubHeap(host.top(), 4096, "ssg test");
};

TEST_F(Kghssg, SegmentsAreAllocatedOnDemandAndTheLastIsShort) {
  kghssg a;
  // The initial count of 0 defers allocation. 1000 items at 128 per segment need eight segments,
  // seven full ones covering items 0 to 895.
  kghssgai(ctx, &a, heap, 1000, 4, 128, 0, KGHSSG_FREEABLE | KGHSSG_ZERO, "ssg", nullptr);
  EXPECT_EQ(a.nalloc, 0u);
  auto *p0 = static_cast<uint32_t *>(kghssgmm(ctx, &a, 0));
  ASSERT_NE(p0, nullptr);
  EXPECT_EQ(a.nalloc, 128u);
  EXPECT_EQ(*p0, 0u);
  // Item 999 allocates up to the last segment, which holds 104 items.
  auto *p999 = static_cast<uint32_t *>(kghssgmm(ctx, &a, 999));
  ASSERT_NE(p999, nullptr);
  EXPECT_EQ(a.nalloc, 1000u);
  // 999 = 7 * 128 + 103, so the item lies 412 bytes into segment 7.
  EXPECT_EQ(static_cast<char *>(a.dir[7]) + 103 * 4, reinterpret_cast<char *>(p999));
  const uint32_t before = a.nalloc;
  // Index 1000 is one past the end: it yields null and must not allocate anything.
  EXPECT_EQ(kghssgmm(ctx, &a, 1000), nullptr);
  EXPECT_EQ(a.nalloc, before);
  // Items never move and every address maps back to its index.
  for (uint32_t i = 0; i < 1000; ++i) *static_cast<uint32_t *>(kghssg_item(ctx, &a, i)) = i * 7;
  // A step of 37 visits both ends, since 27 * 37 = 999.
  for (uint32_t i = 0; i < 1000; i += 37) {
    // This lookup takes a byte offset, not an index, and does no allocation check here because the
    // loop above has reached all items.
    void *p = kghssggptr(&a, uint64_t(i) * 4);
    EXPECT_EQ(*static_cast<uint32_t *>(p), i * 7);
    EXPECT_EQ(kghssgix(ctx, &a, p), i);
  }
  kghssgfr(ctx, &a, nullptr, "ssg");
}

TEST_F(Kghssg, GrowthReplacesTheShortSegmentAndWidensTheDirectory) {
  // Both sizes start from eight segments with 104 items in the last. 1020 still fits eight, the
  // last growing to 1020 - 896 = 124, so the directory stays. 1100 needs a ninth slot and thus a
  // new directory; the short segment fills to 128, but the ninth is left unallocated, giving 1024.
  struct Case {
    uint32_t n, nalloc, lastItems;
    bool newdir;
  } cases[] = {{1020, 1020, 124, false}, {1100, 1024, 128, true}};
  for (const Case &c : cases) {
    kghssg a;
    kghssgai(ctx, &a, heap, 1000, 4, 128, 1000, KGHSSG_FREEABLE, "ssg", nullptr);
    for (uint32_t i = 0; i < 1000; ++i) *static_cast<uint32_t *>(kghssg_item(ctx, &a, i)) = i;
    // Kept only for comparing addresses; growth may replace the directory, so it is not
    // dereferenced.
    void **olddir = a.dir;
    kghssggr(ctx, &a, c.n);
    EXPECT_EQ(a.maxitems, c.n);
    EXPECT_EQ(a.nalloc, c.nalloc) << c.n;
    EXPECT_EQ(a.dir != olddir, c.newdir) << c.n;
    for (uint32_t i = 0; i < 1000; ++i)
      ASSERT_EQ(*static_cast<uint32_t *>(kghssggptr(&a, uint64_t(i) * 4)), i) << c.n;
    // The replaced segment takes writes up to its new end.
    *static_cast<uint32_t *>(kghssggptr(&a, uint64_t(7 * 128 + c.lastItems - 1) * 4)) = 1;
    kghssgfr(ctx, &a, nullptr, "ssg");
  }
}

TEST_F(Kghssg, TruncateAndShrinkFreeTheSegmentsBeyond) {
  kghssg a;
  kghssgai(ctx, &a, heap, 1000, 4, 128, 1000, KGHSSG_FREEABLE, "ssg", nullptr);
  uint64_t inuse0, total0, inuse1, total1;
  kgh_heap_sizes(ctx, heap, &inuse0, &total0);
  // Truncation keeps whole segments: 130 items need two, so 256 stay allocated. It leaves the item
  // limit alone, which is why item 900 can be reached again below.
  kghssgtr(ctx, &a, 130, nullptr, "ssg");
  EXPECT_EQ(a.nalloc, 256u);
  EXPECT_EQ(a.dir[2], nullptr);
  kgh_heap_sizes(ctx, heap, &inuse1, &total1);
  EXPECT_LT(inuse1, inuse0);
  // Reaching an item past the truncation allocates it again.
  EXPECT_NE(kghssgmm(ctx, &a, 900), nullptr);
  // Shrinking lowers the limit itself, so the last segment is counted short: 128 + 72 = 200.
  kghssggr(ctx, &a, 200);
  EXPECT_EQ(a.maxitems, 200u);
  EXPECT_EQ(a.nalloc, 200u);
  EXPECT_EQ(a.dir[2], nullptr);
  kghssgfr(ctx, &a, nullptr, "ssg");
}

TEST_F(Kghssg, SingleSegmentLivesInOneChunkWithItsDescriptor) {
  uint64_t inuse0, total0;
  kgh_heap_sizes(ctx, heap, &inuse0, &total0);
  // A null descriptor asks for one to be allocated. All 50 items fit one 64-item segment, so they
  // are allocated at once despite the initial count of 0.
  kghssg *a = kghssgai(ctx, nullptr, heap, 50, 8, 64, 0, KGHSSG_FREEABLE | KGHSSG_ZERO, "one", nullptr);
  EXPECT_TRUE(a->flags & KGHSSG_SINGLE);
  EXPECT_TRUE(a->flags & KGHSSG_OWNDESC);
  EXPECT_EQ(a->nalloc, 50u);
  // The chunk holds the descriptor, then a single directory slot, then the items.
  EXPECT_EQ(reinterpret_cast<char *>(a->dir), reinterpret_cast<char *>(a + 1));
  EXPECT_EQ(a->dir[0], static_cast<void *>(a->dir + 1));
  EXPECT_EQ(*static_cast<uint64_t *>(kghssggptr(a, 49 * 8)), 0u);
  kghssgfr(ctx, a, nullptr, "one");
  uint64_t inuse1, total1;
  kgh_heap_sizes(ctx, heap, &inuse1, &total1);
  EXPECT_EQ(inuse1, inuse0);
}

TEST_F(Kghssg, TwoLevelDirectoryGrowsAcrossThePageBoundary) {
  // S = 128 bytes, P = 16 page-table slots: one directory page covers 2048
  // bytes (512 items of 4 bytes).
  kghssg a;
  kghssgai(ctx, &a, heap, 4000, 4, 32, 0, KGHSSG_FREEABLE | KGHSSG_PAGED_OK | KGHSSG_ZERO, "pg",
           nullptr);
  EXPECT_TRUE(a.flags & KGHSSG_PAGED_OK);
  EXPECT_FALSE(a.flags & KGHSSG_PAGED);
  for (uint32_t i = 0; i < 512; ++i) *static_cast<uint32_t *>(kghssg_item(ctx, &a, i)) = i + 1;
  EXPECT_FALSE(a.flags & KGHSSG_PAGED);
  void **firstdir = a.dir;
  // Item 512 is the first beyond the first page, so reaching it forces the second level.
  for (uint32_t i = 512; i < 4000; ++i) *static_cast<uint32_t *>(kghssg_item(ctx, &a, i)) = i + 1;
  EXPECT_TRUE(a.flags & KGHSSG_PAGED);
  // The old directory becomes page 0 of the new one, so existing segments stay where they are.
  EXPECT_EQ(a.dir[0], static_cast<void *>(firstdir));
  EXPECT_EQ(a.nalloc, 4000u);
  for (uint32_t i = 0; i < 4000; ++i)
    ASSERT_EQ(*static_cast<uint32_t *>(kghssggptr(&a, uint64_t(i) * 4)), i + 1);
  // Truncating back under one page returns to one level.
  kghssgtr(ctx, &a, 100, nullptr, "pg");
  EXPECT_FALSE(a.flags & KGHSSG_PAGED);
  EXPECT_EQ(a.dir, firstdir);
  EXPECT_EQ(*static_cast<uint32_t *>(kghssggptr(&a, 99 * 4)), 100u);
  kghssgfr(ctx, &a, nullptr, "pg");
}

// Blocks handed out by cbAlloc and not yet returned through cbFree; its size shows how many an
// array holds.
std::set<void *> g_live;
void *cbAlloc(size_t size, int zero, const char *) {
  void *p = zero ? calloc(1, size) : malloc(size);
  g_live.insert(p);
  return p;
}
void cbFree(void *p, const char *) {
  g_live.erase(p);
  free(p);
}

TEST_F(Kghssg, CallbackMemoryIsFreedOnlyThroughTheCallback) {
  kghssg a;
  kghssgai(ctx, &a, nullptr, 300, 4, 100, 250, 0, "cb", cbAlloc);
  EXPECT_TRUE(a.flags & KGHSSG_CBK);
  EXPECT_EQ(g_live.size(), 4u);  // directory and three segments
  // 50 items need one segment, leaving that and the directory.
  kghssgtr(ctx, &a, 50, cbFree, "cb");
  EXPECT_EQ(g_live.size(), 2u);
  kghssgfr(ctx, &a, cbFree, "cb");
  EXPECT_TRUE(g_live.empty());
}

TEST_F(Kghssg, MisuseIsANamedInternalError) {
  kghssg a;
  struct Case {
    const char *name;
    // Each body sets up the shared descriptor itself, so the cases don't depend on one another.
    std::function<void()> f;
  } cases[] = {
      {"kghssgai1", [&] { kghssgai(ctx, &a, heap, 10, 4, 4, 0, 0, "x", cbAlloc); }},
      {"kghssgai1", [&] { kghssgai(ctx, &a, nullptr, 10, 4, 4, 0, 0, "x", nullptr); }},
      {"kghssgai5", [&] { kghssgai(ctx, &a, heap, 4000, 4, 16, 0, KGHSSG_PAGED_OK, "x", nullptr); }},
      {"kghssgix2",
       [&] {
         kghssgai(ctx, &a, heap, 10, 4, 4, 10, KGHSSG_FREEABLE, "x", nullptr);
         // A stack address lies in no segment, so it has no index.
         int local;
         kghssgix(ctx, &a, &local);
       }},
      {"kghssgtr2",
       [&] {
         // Without the freeable flag, truncation is refused.
         kghssgai(ctx, &a, heap, 10, 4, 4, 10, 0, "x", nullptr);
         kghssgtr(ctx, &a, 0, nullptr, "x");
       }},
      {"kghssgtr1",
       [&] {
         kghssgai(ctx, &a, heap, 10, 4, 4, 10, KGHSSG_FREEABLE, "x", nullptr);
         // A heap-backed array must not be given a free callback.
         kghssgtr(ctx, &a, 0, cbFree, "x");
       }},
  };
  for (const Case &c : cases) EXPECT_EQ(InternalError(ctx, c.f), c.name);
}

TEST_F(Kghssg, CopyZeroAndStack) {
  kghssg a, b;
  kghssgai(ctx, &a, heap, 300, 2, 64, 300, KGHSSG_FREEABLE, "c", nullptr);
  kghssgai(ctx, &b, heap, 300, 2, 64, 300, KGHSSG_FREEABLE, "c", nullptr);
  for (uint32_t i = 0; i < 300; ++i) *static_cast<uint16_t *>(kghssg_item(ctx, &a, i)) = uint16_t(i);
  // Both arrays have the same shape and are fully allocated; 300 items at 64 per segment make the
  // copy cross four segment boundaries.
  kghssgcop(ctx, &a, &b);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(*static_cast<uint16_t *>(kghssg_item(ctx, &b, i)), i);
  kghssgzero(&b);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(*static_cast<uint16_t *>(kghssg_item(ctx, &b, i)), 0);
  kghssgfr(ctx, &a, nullptr, "c");
  kghssgfr(ctx, &b, nullptr, "c");

  kghssk s;
  kghsskinit(ctx, &s, heap, 256, 8);
  EXPECT_EQ(s.top, -1);
  EXPECT_EQ(s.arr.perseg, 32u);
  // With 8-byte pointers, 256 bytes hold 32 directory slots, each for a segment of 32 items: 1024
  // in all.
  EXPECT_EQ(s.arr.maxitems, 256u * (256 / sizeof(void *)) / 8);
  kghsskdstry(&s);
}

TEST_F(Kghssg, DumpPrintsTheHeaderAndEverySegment) {
  kghssg a;
  kghssgai(ctx, &a, heap, 10, 4, 4, 10, KGHSSG_FREEABLE | KGHSSG_ZERO, "d", nullptr);
  // Drops earlier output so that the searches see only the dump.
  host.ClearTrace();
  kghssgdmp(ctx, &a);
  const std::string &t = host.trace();
  EXPECT_NE(t.find("Segmented array:\n  nitems: 10, nalloc: 10, flags: 3\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  items per segment: 4, item size: 4, segments: 3\n"), std::string::npos);
  // Ten items at four per segment make three segments, numbered from 1 in the dump.
  EXPECT_NE(t.find("\nSegment #3: \n"), std::string::npos);
  kghssgfr(ctx, &a, nullptr, "d");
}

}  // namespace

namespace {

// Recoverable allocation: every chunk's address is stored by the allocator
// into the word that keeps it, and freeing clears those words.
TEST_F(Kghssg, RecoverableArraysKeepEveryChunkReachable) {
  uint64_t inuse0, total0;
  kgh_heap_sizes(ctx, heap, &inuse0, &total0);
  kghssg a;
  kghssgai(ctx, &a, heap, 4000, 4, 32, 0,
           KGHSSG_FREEABLE | KGHSSG_RCV | KGHSSG_PAGED_OK | KGHSSG_ZERO, "rcv", nullptr);
  ASSERT_NE(a.dir, nullptr);
  for (uint32_t i = 0; i < 4000; ++i) *static_cast<uint32_t *>(kghssg_item(ctx, &a, i)) = i;
  EXPECT_TRUE(a.flags & KGHSSG_PAGED);
  EXPECT_EQ(a.pending, nullptr);
  for (uint32_t i = 0; i < 4000; i += 101) EXPECT_EQ(*static_cast<uint32_t *>(kghssggptr(&a, i * 4)), i);
  // An expansion that was interrupted after the page became the directory
  // is completed by the free.
  a.pending = a.dir;
  // With this bit clear, the directory looks one-level while pending still names it as the page
  // directory. The free must go by pending, or the in-use bytes would not return to their starting
  // value.
  a.flags &= uint16_t(~KGHSSG_PAGED);
  kghssgfr(ctx, &a, nullptr, "rcv");
  uint64_t inuse1, total1;
  kgh_heap_sizes(ctx, heap, &inuse1, &total1);
  EXPECT_EQ(inuse1, inuse0);
  // Growing a recoverable array is refused. This array is built after the in-use check, so its
  // memory doesn't affect that balance.
  EXPECT_EQ(InternalError(ctx, [&] {
              kghssg b;
              kghssgai(ctx, &b, heap, 10, 4, 4, 0, KGHSSG_RCV | KGHSSG_FREEABLE, "x", nullptr);
              kghssggr(ctx, &b, 20);
            }),
            "kghssgr-rcvallo");
}

}  // namespace
