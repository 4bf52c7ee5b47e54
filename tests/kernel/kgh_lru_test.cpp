// Recreatable chunks: pins, the two-section LRU, the flush that asks owners
// to give their chunks up, and sub-heaps held in recreatable chunks.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/kernel/kgh_host.h"

using namespace kghtest;

namespace {

struct LruHeap {
  Host host;
  kghlrud lru;
  kghds *h;
  explicit LruHeap(size_t extsz = 65536) {
    h = host.SubHeap(host.top(), extsz, "lru heap");
    kghlru(host.ctx(), h, &lru);
  }
  void *Recr(size_t size = 150) {
    return kghalo(host.ctx(), h, size, 0x7fffffff, nullptr, nullptr, KGHAL_RECR | kOwnerType, 0, "recr");
  }
  // The LRU in forward order from sentinel A, B shown as null.
  std::vector<void *> Order() {
    std::vector<void *> v;
    for (kghlst *n = lru.a.fwd; n != &lru.a; n = n->fwd)
      v.push_back(n == &lru.b ? nullptr : reinterpret_cast<char *>(n) - offsetof(kghrcr, lru) + KGH_RCRHDR);
    return v;
  }
};

kghrcr *Rcr(void *p) { return reinterpret_cast<kghrcr *>(HeaderOf(p, KGH_RCRHDR)); }

TEST(KghLru, PinsAndUnpins) {
  LruHeap t;
  kgsmp *ctx = t.host.ctx();
  void *a = t.Recr();
  EXPECT_EQ(Rcr(a)->pin, KGH_PIN_PINNED);
  EXPECT_EQ(Rcr(a)->type, kOwnerType);
  EXPECT_EQ(KGHISPIR(a), KGH_PIN_PINNED);
  EXPECT_EQ(Rcr(a)->lru.back, nullptr);
  kghupr(ctx, t.h, a, nullptr);
  EXPECT_EQ(KGHISPIR(a), 0);
  EXPECT_EQ(t.lru.tcnt, 1u);
  uint64_t chg = t.lru.chg;
  kghupr(ctx, t.h, a, nullptr);   // not pinned: nothing happens
  EXPECT_EQ(t.lru.chg, chg);
  struct Case {
    int mode;
    uint8_t from;
    uint8_t want;
  } cases[] = {{1, 0x00, 0x0a}, {1, 0x02, 0x0e}, {2, 0x00, 0x0c}, {3, 0x06, 0x08}, {0, 0x04, 0x0c}};
  for (const Case &c : cases) {
    Rcr(a)->pin = c.from;
    kghpir(ctx, t.h, a, c.mode);
    EXPECT_EQ(Rcr(a)->pin, c.want) << c.mode;
  }
  EXPECT_EQ(t.lru.tcnt, 1u);   // pinning leaves it where it is
}

TEST(KghLru, UnpinPlacesBySection) {
  LruHeap t;
  kgsmp *ctx = t.host.ctx();
  std::vector<void *> c;
  for (int i = 0; i < 40; ++i) c.push_back(t.Recr(64));
  for (void *p : c) kghupr(ctx, t.h, p, nullptr);
  EXPECT_EQ(t.lru.tcnt, 40u);
  EXPECT_EQ(t.Order().front(), c[0]);   // least recently used first
  // A recurrent chunk joins the recurrent section while the transient one is long.
  kghpir(ctx, t.h, c[5], 2);
  kghupr(ctx, t.h, c[5], nullptr);
  EXPECT_EQ(t.lru.rcnt, 1u);
  EXPECT_EQ(Rcr(c[5])->sect, 1u);
  EXPECT_EQ(t.Order().back(), c[5]);
  // Unpinned again while recurrent in the recurrent section: it does not move.
  uint64_t chg = t.lru.chg;
  kghpir(ctx, t.h, c[5], 0);
  kghupr(ctx, t.h, c[5], nullptr);
  EXPECT_EQ(t.lru.chg, chg);
  EXPECT_EQ(KGHISPIR(c[5]), 0);
  // Flag 0x04 puts a chunk at the least recently used end.
  kghpir(ctx, t.h, c[30], 0);
  kghupr_flg(ctx, t.h, c[30], nullptr, 0x04, nullptr);
  EXPECT_EQ(t.Order().front(), c[30]);
  // With 32 or fewer transient chunks a recurrent chunk stays transient.
  for (int i = 6; i < 14; ++i) {
    void *slot = c[i];
    kghfre(ctx, t.h, &slot, KGHAL_RECR, "gone");
  }
  ASSERT_LE(t.lru.tcnt, 32u);
  kghpir(ctx, t.h, c[20], 2);
  kghupr(ctx, t.h, c[20], nullptr);
  EXPECT_EQ(Rcr(c[20])->sect, 0u);
}

TEST(KghLru, RebalanceMovesRecurrentChunks) {
  LruHeap t;
  kgsmp *ctx = t.host.ctx();
  std::vector<void *> c;
  for (int i = 0; i < 46; ++i) c.push_back(t.Recr(64));
  for (int i = 0; i < 45; ++i) kghupr(ctx, t.h, c[i], nullptr);
  for (int i = 0; i < 10; ++i) {
    kghpir(ctx, t.h, c[i], 2);
    kghupr(ctx, t.h, c[i], nullptr);
  }
  ASSERT_EQ(t.lru.rcnt, 10u);
  ASSERT_EQ(t.lru.tcnt, 35u);
  for (int i = 10; i < 40; ++i) {
    void *slot = c[i];
    kghfre(ctx, t.h, &slot, KGHAL_RECR, "gone");
  }
  ASSERT_EQ(t.lru.tcnt, 5u);
  // 10 recurrent and 5 transient: q = 0, so all ten move to the transient section.
  kghupr(ctx, t.h, c[45], nullptr);
  EXPECT_EQ(t.lru.rcnt, 0u);
  EXPECT_EQ(t.lru.tcnt, 16u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Rcr(c[i])->sect & 1, 0u);
  std::vector<void *> order = t.Order();
  EXPECT_EQ(order.back(), nullptr);   // B is now at the recurrent end, which is empty
  EXPECT_EQ(order[order.size() - 2], c[45]);
}

// Fills the heap's free space so that a request of `need` cannot be served.
void FillUp(kgsmp *ctx, kghds *h, size_t need) {
  for (;;) {
    size_t largest = 0;
    kghbk *bk = kghbkt(h);
    for (unsigned i = 0; i < h->nbk; ++i)
      for (kghlst *n = bk[i].lst.fwd; n != &bk[i].lst; n = n->fwd)
        largest = std::max<size_t>(largest, reinterpret_cast<kghchk *>(reinterpret_cast<char *>(n) -
                                                                          offsetof(kghfree, node))->hdr &
                                                  KGH_SZ_MASK);
    if (largest < need) return;
    kghalf(ctx, h, largest - need >= KGH_MINCHK + 64 ? 64 : largest - KGH_FRBHDR, 0, 0, "filler");
  }
}

TEST(KghLru, FlushAsksOwnersLeastRecentFirst) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghlrud lru;
  kghds *t = host.NewDesc(1);
  kghini(ctx, t, 8192, nullptr, KGHMEM_PGA, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "lru top");
  kghlru(ctx, t, &lru);
  std::vector<void *> c;
  for (int i = 0; i < 20; ++i)
    c.push_back(kghalo(ctx, t, 150, 0x7fffffff, nullptr, nullptr, KGHAL_RECR | kOwnerType, 0, "recr"));
  for (int i = 0; i < 15; ++i) kghupr(ctx, t, c[i], nullptr);
  host.keep.push_back(c[1]);   // its owner will not give it up
  const size_t need = 600;
  FillUp(ctx, t, HalfChunk(need));
  size_t extents = host.extent_allocs();
  host.set_budget(host.used());
  // The general allocator asks the LRU when the heap cannot grow.
  void *p = kghalo(ctx, t, need, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "needs a flush");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(host.extent_allocs(), extents);
  ASSERT_GE(host.owner_calls.size(), 5u);
  for (size_t i = 0; i < host.owner_calls.size(); ++i) EXPECT_EQ(host.owner_calls[i], c[i]);
  for (int i = 15; i < 20; ++i)
    EXPECT_EQ(std::count(host.owner_calls.begin(), host.owner_calls.end(), c[i]), 0) << "pinned " << i;
  EXPECT_NE(Rcr(c[1])->lru.back, nullptr);   // kept by its owner, still on the LRU
  EXPECT_EQ(lru.freed, host.owner_calls.size() - 1);
  EXPECT_EQ(lru.flrec[9].reqsz, HalfChunk(need));
  EXPECT_STREQ(lru.flrec[9].cmt, "needs a flush");
  // The marker size frees every unpinned chunk and searches nothing.
  host.keep.clear();
  kghbk *bk = kghbkt(t);
  EXPECT_EQ(kghfrunp(ctx, t, 0x3fffffd, bk, bk + 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(lru.tcnt + lru.rcnt, 0u);
  for (int i = 0; i < 15; ++i) EXPECT_NE(std::count(host.owner_calls.begin(), host.owner_calls.end(), c[i]), 0);
  host.set_budget(SIZE_MAX / 2);
  kghfrh(ctx, t);
  EXPECT_EQ(host.live_extents(), Extents(host.top()));
}

TEST(KghLru, SubHeapPinsAndFlushThroughItsOwner) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghlrud lru;
  kghds *parent = host.SubHeap(host.top(), 65536, "parent");
  kghlru(ctx, parent, &lru);
  kghds *sub = host.SubHeap(parent, 1024, "held", kSubType);
  EXPECT_EQ(kghispih(ctx, sub), 1);   // no extents yet
  for (int i = 0; i < 50; ++i) kghalf(ctx, sub, 100, 0, 0, "in sub");
  ASSERT_GT(Extents(sub), 1u);
  kghext *first = kghdsx_get_first_extent(ctx, sub);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(kghispih(ctx, sub), KGH_PIN_PINNED);
  kghrcr *holder = Rcr(first);
  holder->pin = 0;
  EXPECT_EQ(kghpih(ctx, sub, 1), 0x0a);
  EXPECT_EQ(kghpih(ctx, sub, 1), 0x0e);
  holder->pin = 0;
  EXPECT_EQ(kghpih(ctx, sub, 3), 0x08);
  // Unpinning the sub-heap puts its holder on the parent's LRU.
  kghuph(ctx, sub, 77, nullptr);
  EXPECT_EQ(sub->owner, 77u);
  EXPECT_EQ(kghispih(ctx, sub), 0);
  EXPECT_EQ(lru.tcnt, 1u);
  uint64_t nsp_with = kghbignsp(ctx, parent);
  kghbk *bk = kghbkt(parent);
  EXPECT_EQ(kghfrunp(ctx, parent, 0x3fffffd, bk, bk + 1, nullptr, nullptr), nullptr);
  ASSERT_EQ(host.sub_calls.size(), 1u);
  EXPECT_EQ(host.sub_calls[0], sub);
  EXPECT_EQ(sub->ext, nullptr);
  EXPECT_EQ(lru.tcnt, 0u);
  EXPECT_LT(kghbignsp(ctx, parent), nsp_with);
  EXPECT_EQ(kghbignsp(ctx, parent), 0u);
}

TEST(KghLru, FexReturnsFreeExtentsAndRefreshesTheHolder) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghlrud lru;
  kghds *parent = host.SubHeap(host.top(), 65536, "parent");
  kghlru(ctx, parent, &lru);
  kghds *sub = host.SubHeap(parent, 1024, "held", kSubType);
  std::vector<void *> v;
  for (int i = 0; i < 40; ++i) v.push_back(kghalf(ctx, sub, 100, 0, 0, "in sub"));
  size_t n = Extents(sub);
  ASSERT_GT(n, 2u);
  for (void *p : v) kghfrf(ctx, sub, p, "in sub");
  EXPECT_EQ(kghfex(ctx, sub), 0);
  EXPECT_EQ(Extents(sub), 1u);
  EXPECT_EQ(kghispih(ctx, sub), 0);
  EXPECT_EQ(lru.tcnt, 1u);
  EXPECT_EQ(Rcr(kghdsx_get_first_extent(ctx, sub))->pin & KGH_PIN_TOUCHED, KGH_PIN_TOUCHED);
}

}  // namespace
