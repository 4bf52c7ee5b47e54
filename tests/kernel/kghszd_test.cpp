// The private heap summary dump: size units, the sharing of free space, the
// grouping by sub-heap name, the balance of what a level counts, and levels.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/kernel/kgh_host.h"

using namespace kghtest;

namespace {

TEST(KghSzd, SizesPrintWithTheirUnit) {
  Host host;
  kgsmp *ctx = host.ctx();
  struct {
    uint64_t v;
    const char *want;
  } cases[] = {{0x980000, "9728 KB"}, {0x980001, "  10 MB"}, {0x260000000ull, "9728 MB"}, {0x260000001ull, "  10 GB"},
               {511, "   0 KB"}, {512, "   1 KB"}};
  for (auto &c : cases) {
    kghszslot s;
    memset(&s, 0, sizeof s);
    s.kind = 3;
    s.key = "comment";
    s.count = 1;
    s.size = c.v;
    host.ClearTrace();
    kghszd_dump_stat_slot(ctx, &s);
    EXPECT_EQ(host.trace(), std::string("    ") + c.want + ",   1 chunk:   \"comment                   \"\n") << c.v;
  }
  kghszslot misc;
  memset(&misc, 0, sizeof misc);
  misc.kind = 4;
  host.ClearTrace();
  kghszd_dump_stat_slot(ctx, &misc);   // an empty miscellaneous slot prints nothing
  EXPECT_EQ(host.trace(), "");
  misc.size = 4096;
  misc.count = 3;
  misc.freeheld = 2048;
  kghszd_dump_stat_slot(ctx, &misc);
  EXPECT_EQ(host.trace(), "       4 KB,   3 chunks:  \"miscellaneous             \" 2 KB free held\n");
}

// What a level counts balances: charged slots, permanent, uncommented,
// undistributed and empty-extent free bytes add up to the total.
TEST(KghSzd, LevelBalancesAfterARandomSequence) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "random");
  std::mt19937 rng(144);
  std::vector<void *> live;
  for (int i = 0; i < 400; ++i) {
    if (!live.empty() && rng() % 3 == 0) {
      size_t k = rng() % live.size();
      kghfrf(ctx, h, live[k], "r");
      live[k] = live.back();
      live.pop_back();
    } else {
      static const char *const cmts[] = {"alpha", "beta", "gamma", "delta"};
      live.push_back(kghalf(ctx, h, 1 + rng() % 700, 0, 0, cmts[rng() % 4]));
      if (rng() % 20 == 0) kghalp(ctx, h, 64, 0, 0, "p");
      if (rng() % 25 == 0) kghalo(ctx, h, 48, 0x7fffffff, nullptr, nullptr, KGHAL_MFREE, 0, nullptr);
    }
  }
  kghszmatch m;
  memset(&m, 0, sizeof m);
  kghszrec r;
  memset(&r, 0, sizeof r);
  r.misc.kind = 4;
  kghszd_collect_heap_stats(ctx, h, 0, &r, &m);
  kghszd_merge_clear_count_slots(ctx, &r);
  EXPECT_EQ(r.total, ChunkBytes(h));
  EXPECT_EQ(r.free, FreeBytes(h));
  uint64_t charged = r.misc.size;
  for (auto &s : r.sum) charged += s.kind ? s.size : 0;
  for (auto &s : r.cand) EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(charged + r.perm + r.uncommented + r.undist + r.emptyfree, r.total);
  EXPECT_GT(r.uncommented, 0u);
}

// An extent that is one free chunk counts as empty-extent free, not as
// undistributed.
TEST(KghSzd, EmptyExtentFree) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 1024, "empty ext");
  kghalf(ctx, h, 100, 0, 0, "keep");
  void *big = kghalf(ctx, h, 3000, 0, 0, "big");
  ASSERT_EQ(Extents(h), 2u);
  kghfrf(ctx, h, big, "big");
  kghszmatch m;
  memset(&m, 0, sizeof m);
  kghszrec r;
  memset(&r, 0, sizeof r);
  kghszd_collect_heap_stats(ctx, h, 0, &r, &m);
  kghchk *c = reinterpret_cast<kghchk *>(h->ext + 1);
  ASSERT_TRUE(c->hdr & KGH_LAST);
  EXPECT_EQ(r.emptyfree, c->hdr & KGH_SZ_MASK);
  EXPECT_EQ(r.undist + r.emptyfree, r.free);   // the oldest extent holds permanent memory: nothing shared
}

// Two sub-heaps of one name, each with its holder and a second extent: one
// slot, four chunks, two heaps.
TEST(KghSzd, SubHeapsOfOneNameShareASlot) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 8192, "parent");
  for (int i = 0; i < 2; ++i) {
    kghds *s = host.SubHeap(h, 512, "twin");
    while (Extents(s) < 2) kghalf(ctx, s, 300, 0, 0, "fill");
  }
  kghszmatch m;
  memset(&m, 0, sizeof m);
  kghszrec r;
  memset(&r, 0, sizeof r);
  kghszd_collect_heap_stats(ctx, h, 0, &r, &m);
  kghszd_merge_clear_count_slots(ctx, &r);
  int found = 0;
  for (auto &s : r.sum) {
    if (s.kind != 1) continue;
    ++found;
    EXPECT_EQ(std::string(s.name, strnlen(s.name, 15)), "twin");
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.holders, 2u);
    host.ClearTrace();
    kghszd_dump_stat_slot(ctx, &s);
    EXPECT_NE(host.trace().find(",   2 heaps:   \"twin           \""), std::string::npos) << host.trace();
  }
  EXPECT_EQ(found, 1);
}

// The dump goes down a level only while the sub-heaps hold more than 40% of
// the first level.
TEST(KghSzd, LevelsFollowTheLargestSubHeaps) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *big = host.SubHeap(host.top(), 4096, "big child");
  for (int i = 0; i < 40; ++i) kghalf(ctx, big, 2000, 0, 0, "bulk");
  kghalf(ctx, host.top(), 100, 0, 0, "small");
  host.ClearTrace();
  kgh_summary_heap_dump(ctx, 0, nullptr);
  const std::string &t = host.trace();
  EXPECT_NE(t.find("PRIVATE HEAP SUMMARY DUMP\n"), std::string::npos) << t;
  EXPECT_NE(t.find("heap:    \"big child      \""), std::string::npos) << t;
  EXPECT_NE(t.find("Summary of subheaps at depth 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("chunks:  \"bulk"), std::string::npos) << t;
  EXPECT_EQ(t.find("Summary of subheaps at depth 2"), std::string::npos);
}

// A small sub-heap is not summarised below the first level.
TEST(KghSzd, SmallSubHeapsEndTheDump) {
  Host host2;
  kghds *small = host2.SubHeap(host2.top(), 1024, "small child");
  kghalf(host2.ctx(), small, 10, 0, 0, "x");
  for (int i = 0; i < 20; ++i) kghalf(host2.ctx(), host2.top(), 1000, 0, 0, "direct");
  host2.ClearTrace();
  kghds *arr[1] = {host2.top()};
  kgh_summary_heap_dump(host2.ctx(), 1, arr);
  EXPECT_NE(host2.trace().find("PRIVATE HEAP SUMMARY DUMP"), std::string::npos);
  EXPECT_EQ(host2.trace().find("Summary of subheaps"), std::string::npos);
}

}  // namespace
