// Granules moving between pools: no-access chunks and their range check,
// reserved granules and reserved regions, the pool operation state and the
// choice of the heap that grows.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kghgran.h"
#include "kernel/kghpool.h"
#include "kgh_host.h"
#include "kgh_sga.h"
#include "support/latchhost.h"

using kghtest::Host;
using kghtest::InstallSga;
using kghtest::SgaPool;

extern "C" void kghchk_new(kgsmp *ctx, kghds *heap);
extern "C" void kghichk(kgsmp *ctx, kghds *heap, int descend);

namespace {

constexpr size_t kGran = 64 * 1024;
constexpr unsigned kGrans = 24;

struct Shared {
  kgsms sms;
  kgslt *clat[8];
  uint32_t epoch;
  uint32_t gran_next;
  uint32_t seam_calls;
  alignas(64) unsigned char root[KGH_POOL_ROOT_SIZE];
  alignas(64) unsigned char root2[KGH_POOL_ROOT_SIZE];
};

Shared *g_sh = nullptr;
char *g_arena = nullptr;

void *GranAlloc(kgsmp *, kghds *, size_t, size_t, size_t *outsz, void **outaddr, uint32_t flags, uintptr_t,
                const char *) {
  if (flags & 0x30000000u) return nullptr;
  if (g_sh->gran_next >= kGrans) return nullptr;
  *outaddr = g_arena + (size_t)g_sh->gran_next++ * kGran;
  *outsz = kGran;
  return *outaddr;
}

// Runs fn and answers the error it raised, 0 when none; the error is cleared.
template <class F>
int Raises(kgsmp *ctx, F fn) {
  int err = kge_protect(ctx, fn, [&](int) { kgekeep(ctx); });
  if (err) kgeres(ctx);
  return err;
}

// A shared pool whose granules lie on multiples of their size.
class Pool {
 public:
  explicit Pool(unsigned nsp, const char *name = "sga")
      : lh_(sizeof(Shared) + 14 * KGH_SPB_SIZE + (kGrans + 2) * kGran + (1 << 16)) {
    sh_ = lh_.take<Shared>();
    blocks_ = lh_.take(7 * KGH_SPB_SIZE, 64);
    blocks2_ = lh_.take(7 * KGH_SPB_SIZE, 64);
    uintptr_t a = reinterpret_cast<uintptr_t>(lh_.take((kGrans + 1) * kGran, 64));
    arena_ = reinterpret_cast<char *>((a + kGran - 1) / kGran * kGran);
    g_sh = sh_;
    g_arena = arena_;
    ctx_ = host_.ctx();
    lh_.install(host_.sf());
    kgsms *sms = &sh_->sms;
    InstallSga(ctx_, host_, lh_, sms, sh_->clat, &sh_->epoch, kGran, &GranAlloc);
    root_ = SgaPool(ctx_, sh_->root, blocks_, nsp, name);
    sms->kgsmsg_ = root_;
    root2_ = SgaPool(ctx_, sh_->root2, blocks2_, nsp, "large pool");
  }
  ~Pool() {
    g_sh = nullptr;
    g_arena = nullptr;
  }

  kgsmp *ctx() { return ctx_; }
  kgslt *NewLatch() { return lh_.latch(); }
  kghds *root() { return root_; }
  kghds *root2() { return root2_; }
  Shared *sh() { return sh_; }
  Host &host() { return host_; }
  kghds *heap(unsigned s, unsigned k) { return kghspb_heap(kghpoolof(root_)->sp[s], k); }
  // A granule straight from the arena, owned by nobody yet.
  char *Gran() { return sh_->gran_next < kGrans ? arena_ + (size_t)sh_->gran_next++ * kGran : nullptr; }

  int Check(kghds *h) {
    return Raises(ctx_, [&] { kghchk_new(ctx_, h); });
  }
  void CheckAll() {
    EXPECT_EQ(Check(root_), 0) << host_.trace();
    EXPECT_EQ(Check(root2_), 0) << host_.trace();
  }

  // Runs fn under the latch of heap h, as the heap's callers do.
  template <class F>
  void Latched(kghds *h, F fn) {
    unsigned idx = kgh_latch_idx(ctx_, h);
    kgh_latch_get(ctx_, h, idx, h, 1);
    fn(kgh_rec_entry(ctx_, idx));
    kgh_latch_rel(ctx_, idx);
  }

 private:
  qt::LatchHost lh_;
  Host host_;
  Shared *sh_;
  void *blocks_;
  void *blocks2_;
  char *arena_;
  kgsmp *ctx_;
  kghds *root_;
  kghds *root2_ = nullptr;
};

using Hdr = kghword;
inline uint32_t cls(const void *c) { return (uint32_t)(*static_cast<const Hdr *>(c) & KGH_CLS_MASK); }
inline size_t sz(const void *c) { return *static_cast<const Hdr *>(c) & KGH_SZ_MASK; }

// The chunks of a granule as (class, size) pairs.
std::vector<std::pair<uint32_t, size_t>> Chunks(const char *g) {
  std::vector<std::pair<uint32_t, size_t>> v;
  const char *c = g + KGH_NWEXHDR;
  for (;;) {
    Hdr h = *reinterpret_cast<const Hdr *>(c);
    v.emplace_back((uint32_t)(h & KGH_CLS_MASK), h & KGH_SZ_MASK);
    if ((h & KGH_LAST) || !(h & KGH_SZ_MASK)) break;
    c += h & KGH_SZ_MASK;
  }
  return v;
}

size_t PartCount(const char *g) {
  const kghnwex *x = reinterpret_cast<const kghnwex *>(g);
  size_t n = 0;
  for (const kghlst *l = x->part.fwd; l != &x->part && n < 100; l = l->fwd) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// No-access chunks.

TEST(KghNoAccess, RangeCheckByClass) {
  Pool pool(1);
  alignas(16) Hdr buf[64] = {};
  struct Case {
    uint32_t cls;
    size_t hdr;
  } cases[] = {{KGH_CLS_PERM, KGH_PRMHDR},  {KGH_CLS_FREE, KGH_FRBHDR},  {KGH_CLS_FREEABLE, KGH_FRBHDR},
               {KGH_CLS_RECR, KGH_RCRHDR},  {KGH_CLS_MFREE, KGH_MFRHDR}, {KGH_CLS_NOACC, KGH_NACHDR}};
  char *c = reinterpret_cast<char *>(buf);
  size_t n = sizeof buf;
  for (const Case &k : cases) {
    buf[0] = k.cls | n | KGH_MAGIC;
    size_t s = 0, e = 0;
    EXPECT_EQ(kghrange_check(pool.ctx(), pool.root(), c, c + k.hdr, n - k.hdr, &s, &e), c + k.hdr) << std::hex << k.cls;
    EXPECT_EQ(s, k.hdr);
    EXPECT_EQ(e, n);
    EXPECT_EQ(kghrange_check(pool.ctx(), pool.root(), c, c + k.hdr - KGH_WORD, 8, nullptr, nullptr), nullptr);
    EXPECT_EQ(kghrange_check(pool.ctx(), pool.root(), c, c + k.hdr, n - k.hdr + 1, nullptr, nullptr), nullptr);
  }
  buf[0] = 0x60000000u | n | KGH_MAGIC;   // class 3 is invalid
  EXPECT_EQ(kghrange_check(pool.ctx(), pool.root(), c, c + 64, 8, nullptr, nullptr), nullptr);
  EXPECT_STREQ(kgh_get_noaccess_comment(), "KGH: NO ACCESS");
  EXPECT_EQ(kgh_get_noaccess_comment(), kgh_noaccess_comment);
}

TEST(KghNoAccess, GranuleEntersWithRemainderAndPiecesBecomeFree) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  void *p = kghalo(ctx, pool.root(), 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "first");
  ASSERT_NE(p, nullptr);
  kghds *h = pool.heap(1, 0);
  ASSERT_NE(h->ext, nullptr);

  // A granule given whole: one free chunk spanning it.
  char *whole = pool.Gran();
  pool.Latched(h, [&](kghre *re) { kghadd_noacc_ex(ctx, re, h, whole, kGran); });
  auto v = Chunks(whole);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], std::make_pair(KGH_CLS_FREE, kGran - KGH_NWEXHDR));
  EXPECT_EQ(PartCount(whole), 0u);
  pool.CheckAll();

  // Only the first quarter belongs to the heap.
  char *g = pool.Gran();
  const size_t q = kGran / 4;
  pool.Latched(h, [&](kghre *re) { kghadd_noacc_ex(ctx, re, h, g, q); });
  v = Chunks(g);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], std::make_pair(KGH_CLS_FREE, q - KGH_NWEXHDR - KGH_NACHDR));
  EXPECT_EQ(v[1], std::make_pair(KGH_CLS_NOACC, kGran - q + KGH_NACHDR));
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->freeb, q - KGH_NWEXHDR - KGH_NACHDR);
  EXPECT_EQ(PartCount(g), 1u);
  pool.CheckAll();

  // The middle of the no-access chunk: one no-access chunk either side.
  char *mid = g + kGran / 2;
  pool.Latched(h, [&](kghre *re) { EXPECT_EQ(kghfree_noaccess(ctx, re, h, g, mid, 4096), 0); });
  v = Chunks(g);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[1].first, KGH_CLS_NOACC);
  EXPECT_EQ(v[2], std::make_pair(KGH_CLS_FREE, 4096 - (size_t)KGH_NACHDR));
  EXPECT_EQ(v[3].first, KGH_CLS_NOACC);
  EXPECT_EQ(PartCount(g), 2u);
  pool.CheckAll();

  // Right after the first no-access header up to the free piece: the header
  // becomes free memory too and everything merges into one free chunk.
  char *c1 = g + q - KGH_NACHDR;
  size_t upto = (size_t)(mid - (c1 + KGH_NACHDR));
  pool.Latched(h, [&](kghre *re) { kghfree_noaccess(ctx, re, h, g, c1 + KGH_NACHDR, upto); });
  v = Chunks(g);
  ASSERT_EQ(v.size(), 2u) << v.size();
  EXPECT_EQ(v[0].first, KGH_CLS_FREE);
  EXPECT_EQ(v[1].first, KGH_CLS_NOACC);
  EXPECT_EQ(PartCount(g), 1u);
  pool.CheckAll();

  // A range crossing the end of the no-access chunk is refused; so is one too
  // short to leave a free chunk and the header of the chunk behind it.
  char *c2 = g + KGH_NWEXHDR + v[0].second;
  std::vector<unsigned char> before(g, g + kGran);
  pool.Latched(h, [&](kghre *re) {
    kghfree_noaccess(ctx, re, h, g, g + kGran - 64, 128);
    kghfree_noaccess(ctx, re, h, g, c2 + KGH_NACHDR + 256, KGH_NACHDR);
    kghfree_noaccess(ctx, re, h, g, c2 + KGH_NACHDR, KGH_WORD);
  });
  EXPECT_TRUE(std::equal(before.begin(), before.end(), reinterpret_cast<unsigned char *>(g)));

  // The whole user area of the last no-access chunk: none left behind.
  pool.Latched(h, [&](kghre *re) { kghfree_noaccess(ctx, re, h, g, c2 + KGH_NACHDR, sz(c2) - KGH_NACHDR); });
  v = Chunks(g);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], std::make_pair(KGH_CLS_FREE, kGran - KGH_NWEXHDR));
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->freeb, kGran - KGH_NWEXHDR);
  EXPECT_EQ(PartCount(g), 0u);
  pool.CheckAll();
  // The memory is the heap's now.
  std::vector<void *> got;
  for (int i = 0; i < 40; ++i) got.push_back(kghalo(ctx, pool.root(), 3000, 0x7fffffff, nullptr, nullptr,
                                                    KGHAL_FREEABLE, 0, "use"));
  for (void *x : got) ASSERT_NE(x, nullptr);
  pool.CheckAll();
  for (void *x : got) kghfrf(ctx, pool.root(), x, "use");
  kghfrf(ctx, pool.root(), p, "first");
  pool.CheckAll();
}

TEST(KghNoAccess, ScansAndDumpsShowTheComment) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  void *p = kghalo(ctx, pool.root(), 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "first");
  ASSERT_NE(p, nullptr);
  kghds *h = pool.heap(1, 0);
  char *g = pool.Gran();
  pool.Latched(h, [&](kghre *re) { kghadd_noacc_ex(ctx, re, h, g, kGran / 2); });
  struct Seen {
    int noacc = 0;
    std::string cmt;
  } seen;
  kghscn(ctx, h,
         [](kgsmp *, kghds *, void *a, void *, size_t, const char *type, const char *cmt, uint32_t, kghds *) {
           if (!strcmp(type, "no access")) {
             static_cast<Seen *>(a)->noacc++;
             static_cast<Seen *>(a)->cmt = cmt;
           }
         },
         &seen);
  EXPECT_EQ(seen.noacc, 1);
  EXPECT_EQ(seen.cmt, "KGH: NO ACCESS");
  pool.host().ClearTrace();
  size_t budget = 1 << 20;
  uintptr_t wlo = 0, whi = 0;
  kghdmpch(pool.host().sf()->trace_printf, ctx, h, reinterpret_cast<kghchk *>(g + kGran / 2 - KGH_NACHDR), nullptr,
           0, 0, 0, &budget, &wlo, &whi);
  EXPECT_NE(pool.host().trace().find("no access \"KGH: NO ACCESS "), std::string::npos) << pool.host().trace();
  kghfrf(ctx, pool.root(), p, "first");
}


// ---------------------------------------------------------------------------
// Reserved granules.

kgslt *g_watch = nullptr;        // subpool latch that must be free when the pool latch is asked for
int g_pool_gets = 0, g_pool_gets_watch_held = 0;
int (*g_real_get)(kgsmp *, kgslt *, int32_t, void *, uintptr_t) = nullptr;
int WatchGet(kgsmp *ctx, kgslt *l, int32_t wait, void *obj, uintptr_t where) {
  if (l == ctx->kgsmsp_->kghlat_p) {
    ++g_pool_gets;
    if (g_watch && !qt::LatchHost::latch_free_now(g_watch)) ++g_pool_gets_watch_held;
  }
  return g_real_get(ctx, l, wait, obj, where);
}

TEST(KghReserve, SettingsListAndCounts) {
  Pool pool(2);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  struct {
    uint32_t in, out;
  } pct[] = {{80, 50}, {50, 50}, {49, 49}, {0, 0}, {0xffffffffu, 50}};
  for (auto &c : pct) {
    kghpool_set_rsvpct(ctx, root, c.in);
    EXPECT_EQ(kghpool_get_rsvpct(ctx, root), c.out) << c.in;
  }
  kghpool_set_rsvmin(ctx, root, 4000);
  EXPECT_EQ(kghpool_get_rsvmin(ctx, root), 4000u);
  kghpool_set_rsvpct(ctx, root, 0);

  // An empty list answers null without any latch call.
  kghpg_t *pg = kghpgp(ctx);
  uint32_t gets0 = pg->lat[0].gets, gets1 = pg->lat[1].gets;
  EXPECT_EQ(kghget_reserved_extent(ctx, nullptr, pool.heap(1, 0), 1000, 1), nullptr);
  EXPECT_EQ(pg->lat[0].gets, gets0);
  EXPECT_EQ(pg->lat[1].gets, gets1);
  EXPECT_EQ(kgh_check_reserved_list(root), 0);

  char *a = pool.Gran(), *b = pool.Gran();
  kghreserve_extent(ctx, root, a);
  kghreserve_extent(ctx, root, b);
  EXPECT_EQ(kghpool_get_reserve_count(ctx, root), 2u);
  EXPECT_EQ(kgh_count_reserved_extents(ctx, root), 2u);
  EXPECT_EQ(kgh_count_reserved_extents(ctx, pool.heap(1, 0)), 0u);
  EXPECT_EQ(kghpool_get_cursiz(ctx, root), 2u);
  EXPECT_EQ(kgh_check_reserved_list(root), 1);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(a)->state, 3);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(a)->heap, root);
  EXPECT_EQ(pg->hla, 255);
  // The most recently reserved goes first; the current size stays.
  EXPECT_EQ(kghunreserve_extent(ctx, root), b);
  void *out = nullptr;
  EXPECT_EQ(kghremove_reserved(ctx, root, &out), a);
  EXPECT_EQ(out, a);
  EXPECT_EQ(kghremove_reserved(ctx, root, &out), nullptr);
  EXPECT_EQ(kghpool_get_reserve_count(ctx, root), 0u);
  EXPECT_EQ(kghpool_get_cursiz(ctx, root), 2u);

  // Only a pool root takes or gives reserved granules.
  pool.host().ClearTrace();
  Raises(ctx, [&] { EXPECT_EQ(kghunreserve_extent(ctx, pool.heap(1, 0)), nullptr); });
  EXPECT_NE(pool.host().trace().find("kghreserve_1"), std::string::npos) << pool.host().trace();
  EXPECT_NE(Raises(ctx, [&] { kghreserve_extent(ctx, pool.heap(1, 0), a); }), 0);
}

TEST(KghReserve, GrowthDropsAndRetakesTheSubpoolLatch) {
  Pool pool(2);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  void *p = kghalo(ctx, root, 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "first");
  ASSERT_NE(p, nullptr);
  kghds *h = kgh_get_spds_by_chunk(ctx, root, p);
  ASSERT_NE(h, nullptr);
  char *g = pool.Gran();
  kghreserve_extent(ctx, root, g);

  kghpg_t *pg = kghpgp(ctx);
  unsigned idx = kgh_latch_idx(ctx, h);
  kgh_latch_get(ctx, h, idx, h, 1);
  kgh_latch_get(ctx, h, idx, h, 1);
  kghre *re = kgh_rec_entry(ctx, idx);
  kghds dummy{};
  re->nested = &dummy;
  h->opc = 9;
  g_real_get = pool.host().sf()->latch_get;
  pool.host().sf()->latch_get = &WatchGet;
  g_watch = kgh_latch_of(ctx, idx);
  g_pool_gets = g_pool_gets_watch_held = 0;
  void *got = kghget_reserved_extent(ctx, re, h, 1000, 0);
  pool.host().sf()->latch_get = g_real_get;
  g_watch = nullptr;
  EXPECT_EQ(got, g);
  EXPECT_EQ(h->nex, g);
  EXPECT_EQ(h->xsz, kGran);
  EXPECT_EQ(g_pool_gets, 1);
  EXPECT_EQ(g_pool_gets_watch_held, 0);   // never under the subpool latch
  // The caller's latch is back with its hold count and state.
  EXPECT_EQ(pg->hla, idx);
  EXPECT_EQ(pg->lat[idx].hold, 2u);
  EXPECT_EQ(re->nested, &dummy);
  EXPECT_EQ(h->opc, 9);
  EXPECT_FALSE(qt::LatchHost::latch_free_now(kgh_latch_of(ctx, idx)));
  re->nested = nullptr;
  kghaddex(ctx, re, h);
  kgh_latch_rel(ctx, idx);
  kgh_latch_rel(ctx, idx);
  EXPECT_EQ(pg->hla, 255);
  EXPECT_EQ(kghpool_get_reserve_count(ctx, root), 0u);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->heap, h);
  pool.CheckAll();
  kghfrf(ctx, root, p, "first");
}

TEST(KghReserve, DurationsTakeOnlyBelowAnEighth) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  kghpolini(ctx, root, 0, 0, 0, 0, 1, 1);
  void *p = kghalo(ctx, root, 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "first");
  ASSERT_NE(p, nullptr);
  kghds *h = kgh_get_spds_by_chunk(ctx, root, p);
  kghnwex *nw = reinterpret_cast<kghnwex *>(h->ext);
  const uint32_t share50 = (uint32_t)((kGran / 100) * 50);
  const uint32_t eighth = (uint32_t)(kGran >> 3);
  struct Case {
    uint32_t pct, freeb;
    int force;
    uint8_t state;
    bool taken;
  } cases[] = {
      {50, 100, 0, 1, false},                // below the share: D is huge unsigned
      {50, 100, 1, 1, true},                 // forced
      {50, 100, 0, 2, true},                 // the newest is quiescing
      {0, eighth - 1, 0, 1, true},
      {0, eighth, 0, 1, false},
      {50, share50 + eighth - 1, 0, 1, true},
      {50, share50 + eighth, 0, 1, false},
  };
  uint32_t freeb0 = nw->freeb;
  uint8_t state0 = nw->state;
  for (const Case &c : cases) {
    char *g = pool.Gran();
    ASSERT_NE(g, nullptr);
    kghreserve_extent(ctx, root, g);
    kghpool_set_rsvpct(ctx, root, c.pct);
    nw->freeb = c.freeb;
    nw->state = c.state;
    size_t xsz = 0;
    void *got = kghadd_reserved_extent(ctx, root, h, &xsz, 0, c.force, h->ext);
    EXPECT_EQ(got != nullptr, c.taken) << c.pct << " " << c.freeb << " " << c.force;
    EXPECT_EQ(xsz, c.taken ? kGran : 0u);
    EXPECT_EQ(kghpool_get_reserve_count(ctx, root), c.taken ? 0u : 1u);
    if (got) h->nex = nullptr;   // handed back to nobody: the case only looks at the choice
    else kghunreserve_extent(ctx, root);
  }
  nw->freeb = freeb0;
  nw->state = state0;
  // A heap that grew meanwhile gets nothing.
  kghreserve_extent(ctx, root, pool.Gran());
  EXPECT_EQ(kghadd_reserved_extent(ctx, root, h, nullptr, 0, 1, nullptr), nullptr);
  EXPECT_EQ(kghpool_get_reserve_count(ctx, root), 1u);
  kghfrf(ctx, root, p, "first");
}

TEST(KghReserve, GrowRequestSendsTheGranuleToTheHeap) {
  Pool pool(2);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  kghpool *P = kghpoolof(root);
  void *p = kghalo(ctx, root, 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE | KGHAL_SUBPOOL | (2u << 28), 0,
                   "first");
  ASSERT_NE(p, nullptr);
  kghds *h2 = pool.heap(2, 0);
  ASSERT_EQ(kgh_get_spds_by_chunk(ctx, root, p), h2);
  P->growmask = 1u << (0 + 2 + 3);   // duration 1, subpool 2
  char *g = pool.Gran();
  kghreserve_extent(ctx, root, g);
  EXPECT_EQ(P->growmask, 0u);
  EXPECT_EQ(kghpool_get_reserve_count(ctx, root), 0u);
  EXPECT_EQ(kghpool_get_cursiz(ctx, root), 1u);
  EXPECT_EQ(reinterpret_cast<kghext *>(g), h2->ext);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->heap, h2);
  EXPECT_EQ(kghpgp(ctx)->hla, 255);
  pool.CheckAll();
  kghfrf(ctx, root, p, "first");
}

TEST(KghGrow, ChooseGrowWalksDurationsAndSubpools) {
  Pool pool(3);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  kghpolini(ctx, root, 0, 0, 0, 0, 1, 1);
  kghpool *P = kghpoolof(root);
  auto bit = [](unsigned d, unsigned s) { return 1u << ((7 * (d - 1) + s + 3) & 31); };
  // An empty mask: the last chosen heap, cursors untouched.
  P->grow[0] = 2; P->grow[1] = 3; P->grow[2] = 3; P->grow[3] = 2;
  EXPECT_EQ(kghchoose_grow(ctx, nullptr, root, 0), kghspb_heap(P->sp[2], 2));
  EXPECT_EQ(P->grow[0], 2u);
  EXPECT_EQ(P->grow[1], 3u);
  EXPECT_EQ(P->grow[2], 3u);
  EXPECT_EQ(P->grow[3], 2u);
  P->grow[0] = P->grow[1] = 1;
  P->growmask = bit(1, 1) | bit(1, 3) | bit(3, 2);
  // Peeking names the heap and keeps the mask.
  EXPECT_EQ(kghchoose_grow(ctx, nullptr, root, 1), kghspb_heap(P->sp[1], 0));
  EXPECT_EQ(P->growmask, bit(1, 1) | bit(1, 3) | bit(3, 2));
  struct {
    unsigned s, k;
    uint32_t dcur, scur;
  } want[] = {{1, 0, 1, 2}, {3, 0, 2, 1}, {2, 2, 4, 1}};
  for (auto &w : want) {
    EXPECT_EQ(kghchoose_grow(ctx, nullptr, root, 0), kghspb_heap(P->sp[w.s], w.k));
    EXPECT_EQ(P->grow[0], w.dcur);
    EXPECT_EQ(P->grow[1], w.scur);
  }
  EXPECT_EQ(P->growmask, 0u);
  EXPECT_EQ(kghchoose_grow(ctx, nullptr, root, 0), kghspb_heap(P->sp[2], 2));
  // Not a root: nothing.
  EXPECT_EQ(kghchoose_grow(ctx, nullptr, pool.heap(1, 0), 0), nullptr);
}

TEST(KghGrow, OperationStateAndFlushLimit) {
  Pool pool(2);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  EXPECT_EQ(kghpool_start_alloc(ctx, root), 2u);
  EXPECT_EQ(kghpool_get_op(ctx, root), 0);   // nothing active
  kghpool_continue_op(ctx, root);
  EXPECT_EQ(kghpool_get_op(ctx, root), 0);
  EXPECT_EQ(kghpool_start_quiesce(ctx, root, 3), 3u);
  EXPECT_EQ(kghpool_get_target_count(ctx, root), 3u);
  EXPECT_EQ(kghpool_start_shrink(ctx, root), 4u);
  kghpool_continue_op(ctx, root);
  kghpool_cancel_op(ctx, root);
  EXPECT_EQ(kghpool_get_op(ctx, root), 4 | 0x40 | 0x80);
  kghpool_set_status(ctx, root, 7);
  kghpool_end_op(ctx, root);
  EXPECT_EQ(kghpool_get_op(ctx, root), 0);
  EXPECT_EQ(kghpool_get_status(ctx, root), 0u);
  EXPECT_EQ(kghpool_get_target_count(ctx, root), 0u);
  EXPECT_EQ(kghpool_start_reserve(ctx, root, 2), 1u);
  kghreserve_extent(ctx, root, pool.Gran());
  kghpool_save_size(ctx, root);
  kghreserve_extent(ctx, root, pool.Gran());
  kghpool_save_size(ctx, root);
  EXPECT_EQ(kghpoolof(root)->savesz, 1u);
  struct {
    uint32_t in, out;
  } lim[] = {{100, 2048}, {2048, 2048}, {2049, 2049}, {70000, 70000}};
  for (auto &c : lim) {
    kghsmf(ctx, root, c.in);
    for (unsigned s = 1; s <= 2; ++s)
      for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(pool.heap(s, k)->lru->flushlim, c.out) << c.in;
  }
  EXPECT_EQ(kghpgp(ctx)->hla, 255);
}

// ---------------------------------------------------------------------------
// Reserved regions.

TEST(KghRegion, SmallRequestHoldsTheMinimumAndDissolves) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.NewDesc(3);
  static const uint32_t sizes[3] = {0, 100, 400};
  kghini(ctx, h, 4096, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 3, sizes, nullptr, 0, "regions");
  kghlrud lru;
  kghlru(ctx, h, &lru);
  kghlru_frl(ctx, h, &lru);
  void *a = kghalf(ctx, h, 64, 0, 0, "a");
  kghrsv(ctx, h, 10, 70000);
  EXPECT_EQ(lru.rsvmin, 70000u);
  ASSERT_NE(lru.rgnlst.fwd, &lru.rgnlst);
  auto *st = reinterpret_cast<kghstop *>(reinterpret_cast<char *>(lru.rgnlst.fwd) - offsetof(kghstop, node));
  EXPECT_EQ(st->hdr & ~(kghword)KGH_LAST, KGH_CLS_FREEABLE | KGH_RSV | KGH_STOPSZ | KGH_MAGIC);
  EXPECT_EQ(st->mark, KGH_STOPMARK);
  EXPECT_STREQ(st->cmt, "reserved stopper");
  auto *f = reinterpret_cast<kghfree *>(reinterpret_cast<char *>(st) + KGH_STOPSZ);
  size_t fsz = f->hdr & KGH_SZ_MASK;
  EXPECT_EQ(f->hdr & KGH_CLS_MASK, KGH_CLS_FREE);
  EXPECT_TRUE(f->hdr & KGH_RSV);
  EXPECT_GE(fsz, KGH_RSV_MINFREE);
  EXPECT_GE(fsz, KGH_RSV_LEAST);
  EXPECT_EQ(f->node.back, &lru.rbk[0].lst);
  auto *en = reinterpret_cast<kghstop *>(reinterpret_cast<char *>(f) + fsz);
  EXPECT_EQ(en->mark, KGH_STOPMARK);
  EXPECT_EQ(en->node.fwd, &en->node);
  EXPECT_EQ(en->prev, reinterpret_cast<kghchk *>(f));

  // The reserved scan walks the region and stops at the end stopper.
  std::vector<std::string> seen;
  kghrsc(ctx, h,
         [](kgsmp *, kghds *, void *arg, void *, size_t, const char *type, const char *, uint32_t, kghds *) {
           static_cast<std::vector<std::string> *>(arg)->push_back(type);
         },
         &seen);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(Raises(ctx, [&] { kghchk_new(ctx, h); }), 0) << host.trace();

  // Dissolved: no reserved chunk is left, the memory is ordinary free memory.
  kghext *x = nullptr;
  for (kghext *e = h->ext; e; e = e->next)
    if (reinterpret_cast<char *>(e) < reinterpret_cast<char *>(st) &&
        reinterpret_cast<char *>(st) < reinterpret_cast<char *>(e) + 0x4000000)
      if (!x || e > x) x = e;
  ASSERT_NE(x, nullptr);
  kgh_remove_reserved(ctx, nullptr, h, x);
  EXPECT_EQ(lru.rgnlst.fwd, &lru.rgnlst);
  for (kghchk *c = reinterpret_cast<kghchk *>(x + 1);; c = reinterpret_cast<kghchk *>(reinterpret_cast<char *>(c) +
                                                                                      (c->hdr & KGH_SZ_MASK))) {
    EXPECT_FALSE(c->hdr & KGH_RSV);
    if (c->hdr & KGH_LAST) break;
  }
  EXPECT_EQ(Raises(ctx, [&] { kghchk_new(ctx, h); }), 0) << host.trace();
  void *big = kghalf(ctx, h, 60000, 0, 0, "big");
  EXPECT_NE(big, nullptr);
  kghfrf(ctx, h, big, "big");
  kghfrf(ctx, h, a, "a");
  // Shared heaps keep no regions.
  kghds *sh = host.NewDesc(1);
  kghini(ctx, sh, 4096, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "shared");
  kghlrud lru2;
  kghlru(ctx, sh, &lru2);
  sh->rec = 9;
  EXPECT_NE(Raises(ctx, [&] { kghrsv(ctx, sh, 10, 0); }), 0);
  sh->rec = 0;
}


// ---------------------------------------------------------------------------
// Quiescing and moving a granule piece by piece.

// The granule of pool heap h that holds p.
char *GranOf(void *p) { return reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(p) / kGran * kGran); }

TEST(KghQuiesce, GranuleMovesPieceByPiece) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *A = pool.root(), *B = pool.root2();
  kghpolini(ctx, A, 0, 0, 0, 0, 1, 1);
  const uint32_t d4 = KGHAL_FREEABLE | KGHAL_DUR1 | KGHAL_DUR3;
  // Fill the duration-4 heap until a second granule is in use; keep one
  // chunk X in it and free the rest.
  std::vector<void *> got;
  char *g0 = nullptr, *g = nullptr;
  for (int i = 0; i < 40 && !g; ++i) {
    void *p = kghalo(ctx, A, 8000, 0x7fffffff, nullptr, nullptr, d4, 0, "fill");
    ASSERT_NE(p, nullptr);
    if (!g0) g0 = GranOf(p);
    if (GranOf(p) != g0) g = GranOf(p);
    got.push_back(p);
  }
  ASSERT_NE(g, nullptr);
  void *X = kghalo(ctx, A, 8000, 0x7fffffff, nullptr, nullptr, d4, 0, "X");
  ASSERT_EQ(GranOf(X), g);
  for (void *p : got)
    if (GranOf(p) == g) kghfrf(ctx, A, p, "fill");
  kghds *h = reinterpret_cast<kghnwex *>(g)->heap;
  ASSERT_EQ(h->dur, 4);
  ASSERT_EQ(kghcheck_extent_in_heap(ctx, A, g), 1);
  ASSERT_EQ(kghcheck_extent_in_heap(ctx, B, g), 0);
  pool.CheckAll();

  uint32_t fr = 0;
  ASSERT_EQ(kghquiesceable_extent(ctx, A, g, &fr, nullptr, 0), 1);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->state, 2);
  EXPECT_EQ(fr, reinterpret_cast<kghnwex *>(g)->freeb);
  EXPECT_EQ(kghpool_get_quiescing_count(ctx, A), 1u);
  // A chunk still in use: the granule is not finished.
  uint32_t left = 0;
  EXPECT_EQ(kghquiesce_extent(ctx, A, g, &left), 0);
  pool.CheckAll();

  // Pieces out of A, checked after every step; the host keeps them.
  const uint32_t u = 4096;
  struct Piece {
    uintptr_t a;
    size_t n;
  };
  std::vector<Piece> pieces;
  uintptr_t a = 0;
  size_t n = 0;
  while (kgh_next_free(ctx, A, g, u, u, &a, &n) == 1) {
    EXPECT_EQ(a % u, 0u);
    EXPECT_EQ(n % u, 0u);
    pieces.push_back({a, n});
    pool.CheckAll();
    ASSERT_LT(pieces.size(), 20u);
  }
  ASSERT_GE(pieces.size(), 2u);   // the free memory either side of X
  // X blocks the top: the granule is still A's.
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->heap, h);
  kghfrf(ctx, A, X, "X");
  pool.CheckAll();
  while (kgh_next_free(ctx, A, g, u, u, &a, &n) == 1) {
    pieces.push_back({a, n});
    pool.CheckAll();
    ASSERT_LT(pieces.size(), 20u);
  }
  // Neighbouring pieces ended as one no-access chunk behind the top piece.
  EXPECT_EQ(a, reinterpret_cast<uintptr_t>(g));
  EXPECT_EQ(n % u, 0u);
  EXPECT_EQ(kghpool_get_quiescing_count(ctx, A), 0u);
  for (kghext *x = h->ext; x; x = x->next) EXPECT_NE(reinterpret_cast<char *>(x), g);
  size_t total = n;
  for (auto &p : pieces) total += p.n;
  EXPECT_EQ(total, kGran);
  pool.CheckAll();

  // B takes them: the top first, then the rest, checked after every step.
  void *pb = kghalo(ctx, B, 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "b");
  ASSERT_NE(pb, nullptr);
  kghconsume_chunk(ctx, B, g, g, n);
  EXPECT_EQ(kghcheck_extent_in_heap(ctx, B, g), 1);
  pool.CheckAll();
  for (auto &p : pieces) {
    kghconsume_chunk(ctx, B, g, reinterpret_cast<void *>(p.a), p.n);
    pool.CheckAll();
  }
  auto v = Chunks(g);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], std::make_pair(KGH_CLS_FREE, kGran - KGH_NWEXHDR));
  EXPECT_EQ(kghpgp(ctx)->hla, 255);
  kghfrf(ctx, B, pb, "b");
  for (void *p : got)
    if (GranOf(p) != g) kghfrf(ctx, A, p, "fill");
  pool.CheckAll();
}

TEST(KghQuiesce, ReservedGranuleLeavesTheCursor) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *A = pool.root();
  char *r1 = pool.Gran(), *r2 = pool.Gran();
  kghreserve_extent(ctx, A, r1);
  kghreserve_extent(ctx, A, r2);
  ASSERT_EQ(kghquiesceable_extent(ctx, A, r1, nullptr, nullptr, 0), 1);
  ASSERT_EQ(kghquiesceable_extent(ctx, A, r2, nullptr, nullptr, 0), 1);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(r1)->state, 4);
  EXPECT_EQ(kghpool_get_reserve_count(ctx, A), 0u);
  EXPECT_EQ(kghpool_get_quiescing_count(ctx, A), 2u);
  // The next finishes r1 (the oldest) and the cursor moves on to r2.
  void *out = nullptr;
  EXPECT_EQ(kghquiesce_next_extent(ctx, A, &out), 1);
  EXPECT_EQ(out, r1);
  // r2 finished by name: the host owns it now, so the next call must not
  // work on it again.
  EXPECT_EQ(kghquiesce_extent(ctx, A, r2, nullptr), 1);
  EXPECT_EQ(kghpool_get_quiescing_count(ctx, A), 0u);
  EXPECT_EQ(kghpool_get_cursiz(ctx, A), 0u);
  out = nullptr;
  EXPECT_EQ(kghquiesce_next_extent(ctx, A, &out), 0);
  EXPECT_EQ(out, nullptr);
  // A nonzero out word on entry is misuse.
  out = r1;
  EXPECT_NE(Raises(ctx, [&] { kghquiesce_next_extent(ctx, A, &out); }), 0);
}

TEST(KghQuiesce, UnquiesceRestoresTheGranule) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *A = pool.root();
  void *p = kghalo(ctx, A, 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "first");
  kghds *h = kgh_get_spds_by_chunk(ctx, A, p);
  char *g = pool.Gran();
  kghnwaex(ctx, A, g, kGran);
  ASSERT_EQ(reinterpret_cast<kghnwex *>(g)->heap, h);
  EXPECT_EQ(kgh_count_free_extents(ctx, A), 1u);
  ASSERT_EQ(kghquiesceable_extent(ctx, A, g, nullptr, nullptr, 1), 1);
  pool.CheckAll();
  // While quiescing its memory is not handed out.
  void *q = kghalo(ctx, A, 30000, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "q");
  EXPECT_NE(GranOf(q), g);
  kghfrf(ctx, A, q, "q");
  kghunquiesce_extent(ctx, A, g);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->state, 1);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->adur, h->dur);
  EXPECT_EQ(kghpool_get_quiescing_count(ctx, A), 0u);
  pool.CheckAll();
  // Quiesced again and finished: entirely free, it leaves the pool whole.
  ASSERT_EQ(kghquiesceable_extent(ctx, A, g, nullptr, nullptr, 1), 1);
  uint32_t cur = kghpool_get_cursiz(ctx, A);
  void *out = nullptr;
  EXPECT_EQ(kghquiesce_next_extent(ctx, A, &out), 1);
  EXPECT_EQ(out, g);
  EXPECT_EQ(kghpool_get_cursiz(ctx, A), cur - 1);
  for (kghext *x = h->ext; x; x = x->next) EXPECT_NE(reinterpret_cast<char *>(x), g);
  pool.CheckAll();
  kghfrf(ctx, A, p, "first");
}


TEST(KghQuiesce, LayoutMapOfUnits) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  void *p = kghalo(ctx, pool.root(), 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "first");
  kghds *h = pool.heap(1, 0);
  char *g = pool.Gran();
  const uint32_t u = kGran / 16;
  // No-access memory over units 4 to 7.
  pool.Latched(h, [&](kghre *re) {
    kghadd_noacc_ex(ctx, re, h, g, 4 * u);
    kghfree_noaccess(ctx, re, h, g, g + 8 * u, 8 * u);
  });
  pool.CheckAll();
  uint8_t map[2];
  kgh_bitmap_of_extent(ctx, g, map, u, kGran);
  EXPECT_EQ(map[0], 0x0f);
  EXPECT_EQ(map[1], 0xff);
  pool.host().ClearTrace();
  kgh_dump_extent(ctx, pool.root(), g, map, u, kGran);
  char want[512];
  snprintf(want, sizeof want,
           "Dumping layout\nAddress %p to %p in %s (idx=1, dur=1)\nAddress %p to %p not in this pool\n"
           "Address %p to %p in %s (idx=1, dur=1)\n",
           static_cast<void *>(g), static_cast<void *>(g + 4 * u), h->name, static_cast<void *>(g + 4 * u),
           static_cast<void *>(g + 8 * u), static_cast<void *>(g + 8 * u), static_cast<void *>(g + kGran), h->name);
  EXPECT_EQ(pool.host().trace(), want);
  // Reserved and wrong sizes.
  char *r = pool.Gran();
  kghreserve_extent(ctx, pool.root(), r);
  pool.host().ClearTrace();
  kgh_dump_extent(ctx, pool.root(), r, map, u, kGran);
  EXPECT_NE(pool.host().trace().find("(reserved)\n"), std::string::npos);
  EXPECT_NE(Raises(ctx, [&] { kgh_dump_extent(ctx, pool.root(), g, map, u, kGran / 2); }), 0);
  kghfrf(ctx, pool.root(), p, "first");
}

// Random growth, quiescing, unquiescing, piece moves from A to B and
// allocations in both, against a model of the live chunks and granules.
// Wholly reserved granules: a granule that comes after a failed best-fit
// search of the reserved lists is reserved memory as a whole.

constexpr uint32_t kRsvMin = 4096;

// The next granule heap h takes is marked as reserved memory.
void MarkNextGranuleReserved(kgsmp *ctx, kghds *h) {
  h->lru->rsvmin = kRsvMin;
  kghlru_frl(ctx, h, h->lru);
  h->lru->bfmiss = 1;
}

// The reserved bucket a free chunk is linked on, -1 for a heap bucket, -2
// for none (linked to itself).
int ListOf(kghds *h, void *chunk) {
  kghlst *n = &static_cast<kghfree *>(chunk)->node;
  for (kghlst *p = n->fwd; p != n; p = p->fwd) {
    for (int i = 0; i < h->lru->nrbk; ++i)
      if (p == &h->lru->rbk[i].lst) return i;
    for (int i = 0; i < h->nbk; ++i)
      if (p == &kghbkt(h)[i].lst) return -1;
  }
  return -2;
}

// Every chunk of the granule carries the reserved bit, and every free one
// sits on the reserved bucket of its size (off the lists while quiescing).
void ExpectAllReserved(kghds *h, char *g) {
  const bool quiescing = reinterpret_cast<kghnwex *>(g)->state == 2;
  for (char *c = g + KGH_NWEXHDR;; c += sz(c)) {
    Hdr hd = *reinterpret_cast<Hdr *>(c);
    EXPECT_TRUE(hd & KGH_RSV) << (void *)c;
    if (cls(c) == KGH_CLS_FREE) {
      int b = ListOf(h, c);
      if (quiescing) {
        EXPECT_EQ(b, -2) << (void *)c;
        continue;
      }
      ASSERT_GE(b, 0) << (void *)c;
      EXPECT_EQ(kgh_rsv_bucket(h->lru, sz(c)), &h->lru->rbk[b]);
    }
    if (hd & KGH_LAST) break;
  }
}

// A chunk freed into a granule that is leaving its heap is not handed out
// again: while quiescing it is merged but kept off the lists until the
// granule is emptied (or taken back, which files it); on the reserved list
// it is neither merged nor filed.
TEST(KghQuiesce, ChunksFreedIntoALeavingGranuleAreNotHandedOut) {
  const uint32_t d4 = KGHAL_FREEABLE | KGHAL_DUR1 | KGHAL_DUR3;
  constexpr size_t kN = 8000;
  enum End { kFinish, kUnquiesce, kReserved };
  for (End end : {kFinish, kUnquiesce, kReserved}) {
    SCOPED_TRACE(end);
    Pool pool(1);
    kgsmp *ctx = pool.ctx();
    kghds *A = pool.root();
    kghpolini(ctx, A, 0, 0, 0, 0, 1, 1);
    // Fill until a second granule g is in use, then take X, Y and Z from
    // it: splits hand out tails, so Y lies right before X.
    std::vector<void *> got;
    char *g0 = nullptr, *g = nullptr;
    for (int i = 0; i < 40 && !g; ++i) {
      void *p = kghalo(ctx, A, kN, 0x7fffffff, nullptr, nullptr, d4, 0, "fill");
      ASSERT_NE(p, nullptr);
      if (!g0) g0 = GranOf(p);
      if (GranOf(p) != g0) g = GranOf(p);
      got.push_back(p);
    }
    ASSERT_NE(g, nullptr);
    void *X = kghalo(ctx, A, kN, 0x7fffffff, nullptr, nullptr, d4, 0, "X");
    void *Y = kghalo(ctx, A, kN, 0x7fffffff, nullptr, nullptr, d4, 0, "Y");
    void *Z = kghalo(ctx, A, kN, 0x7fffffff, nullptr, nullptr, d4, 0, "Z");
    ASSERT_EQ(GranOf(X), g);
    ASSERT_EQ(GranOf(Z), g);
    char *cx = static_cast<char *>(X) - KGH_FRBHDR;
    char *cy = static_cast<char *>(Y) - KGH_FRBHDR;
    const size_t xsz = sz(cx);
    ASSERT_EQ(cy + sz(cy), cx);
    kghds *h = reinterpret_cast<kghnwex *>(g)->heap;
    auto *gx = reinterpret_cast<kghnwex *>(g);

    if (end == kReserved) {
      kghfrf(ctx, A, Y, "Y");
      // As a granule parked on the reserved list while it still held
      // chunks would be.
      gx->state = 3;
    } else {
      ASSERT_EQ(kghquiesceable_extent(ctx, A, g, nullptr, nullptr, 0), 1);
      ASSERT_EQ(gx->state, 2);
      uint32_t left = 0;
      EXPECT_EQ(kghquiesce_extent(ctx, A, g, &left), 0);   // X, Y and Z are in use
      kghfrf(ctx, A, Y, "Y");
      pool.CheckAll();
    }
    kghfrf(ctx, A, X, "X");
    EXPECT_EQ(cls(cx), KGH_CLS_FREE);
    EXPECT_EQ(ListOf(h, end == kReserved ? cx : cy), -2) << "filed";
    if (end == kReserved) {
      EXPECT_EQ(sz(cx), xsz) << "merged";
    } else {
      EXPECT_EQ(sz(cy), 2 * xsz) << "not merged";
      pool.CheckAll();
    }
    // New requests of the same size never get X's memory.
    std::vector<void *> fresh;
    for (int i = 0; i < 8; ++i) {
      void *q = kghalo(ctx, A, kN, 0x7fffffff, nullptr, nullptr, d4, 0, "new");
      ASSERT_NE(q, nullptr);
      EXPECT_FALSE(static_cast<char *>(q) >= cx && static_cast<char *>(q) < cx + xsz) << q;
      fresh.push_back(q);
    }
    if (end == kFinish) {
      // Emptied: the granule is given up once the rest of it goes.
      kghfrf(ctx, A, Z, "Z");
      for (void *p : got)
        if (GranOf(p) == g) kghfrf(ctx, A, p, "fill");
      EXPECT_EQ(kghquiesce_extent(ctx, A, g, nullptr), 1);
      for (kghext *x = h->ext; x; x = x->next) EXPECT_NE(reinterpret_cast<char *>(x), g);
      pool.CheckAll();
    } else if (end == kUnquiesce) {
      // Taken back: the merged chunk is filed and serves again.
      kghunquiesce_extent(ctx, A, g);
      EXPECT_EQ(ListOf(h, cy), -1);
      pool.CheckAll();
      void *q = kghalo(ctx, A, kN, 0x7fffffff, nullptr, nullptr, d4, 0, "again");
      EXPECT_EQ(GranOf(q), g);
      kghfrf(ctx, A, q, "again");
      kghfrf(ctx, A, Z, "Z");
      pool.CheckAll();
    }
    for (void *q : fresh) kghfrf(ctx, A, q, "new");
    if (end == kReserved) continue;
    for (void *p : got)
      if (GranOf(p) != g || end == kUnquiesce) kghfrf(ctx, A, p, "fill");
    pool.CheckAll();
  }
}

TEST(KghQuiesce, RandomisedAgainstAModel) {
  uint32_t moved = 0, unquiesced = 0, reserved = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    Pool pool(1);
    kgsmp *ctx = pool.ctx();
    kghds *A = pool.root(), *B = pool.root2();
    kghpolini(ctx, A, 0, 0, 0, 0, 1, 1);
    unsigned rs = seed;
    struct Live {
      kghds *root;
      unsigned char *p;
      size_t n;
      unsigned char v;
    };
    std::vector<Live> live;
    std::vector<char *> quiescing;
    uint32_t gransB = 0;
    size_t bytes = 0;
    auto alloc = [&](kghds *root) {
      size_t n = 64 + rand_r(&rs) % 6000;
      if (bytes + n > 6 * kGran) return;   // the arena must never run dry
      bytes += n;
      uint32_t fl = KGHAL_FREEABLE | (root == A && rand_r(&rs) % 2 ? KGHAL_DUR1 | KGHAL_DUR3 : 0);
      auto *p = static_cast<unsigned char *>(kghalo(ctx, root, n, 0x7fffffff, nullptr, nullptr, fl, 0, "rnd"));
      if (!p) return;
      unsigned char v = (unsigned char)rand_r(&rs);
      memset(p, v, n);
      live.push_back({root, p, n, v});
    };
    auto intact = [&](const Live &l) {
      for (size_t i = 0; i < l.n; ++i)
        if (l.p[i] != l.v) return false;
      return true;
    };
    for (int step = 0; step < 300; ++step) {
      int op = rand_r(&rs) % 10;
      if (op <= 3) {
        alloc(op <= 2 ? A : B);
      } else if (op == 4 && !live.empty()) {
        size_t i = rand_r(&rs) % live.size();
        ASSERT_TRUE(intact(live[i])) << seed << " " << step;
        kghfrf(ctx, live[i].root, live[i].p, "rnd");
        bytes -= live[i].n;
        live.erase(live.begin() + (long)i);
      } else if (op == 5) {
        if (char *g = pool.sh()->gran_next + 10 < kGrans ? pool.Gran() : nullptr) {
          // Every other granule arrives as reserved memory.
          if (rand_r(&rs) % 2)
            for (unsigned k = 0; k < 4; ++k) MarkNextGranuleReserved(ctx, pool.heap(1, k));
          kghnwaex(ctx, A, g, kGran);
          if (reinterpret_cast<kghnwex *>(g)->f2 & KGH_NW_RSVMEM) ++reserved;
        }
      } else if (op == 6) {
        // Quiesce a granule of a duration heap of A.
        std::vector<char *> cands;
        for (unsigned k = 0; k < 4; ++k)
          for (kghext *x = pool.heap(1, k)->ext; x; x = x->next)
            if (reinterpret_cast<kghnwex *>(x)->state == 1 && x->next) cands.push_back(reinterpret_cast<char *>(x));
        if (cands.empty()) continue;
        char *g = cands[rand_r(&rs) % cands.size()];
        if (kghquiesceable_extent(ctx, A, g, nullptr, nullptr, rand_r(&rs) % 2) == 1) quiescing.push_back(g);
      } else if (op == 7 && !quiescing.empty()) {
        size_t i = rand_r(&rs) % quiescing.size();
        kghunquiesce_extent(ctx, A, quiescing[i]);
        ++unquiesced;
        quiescing.erase(quiescing.begin() + (long)i);
      } else if (op >= 8 && !quiescing.empty()) {
        // Move one quiescing granule: pieces until the top goes, then B
        // takes them all; a granule with memory in use stays quiescing.
        size_t i = rand_r(&rs) % quiescing.size();
        char *g = quiescing[i];
        std::vector<std::pair<uintptr_t, size_t>> pieces;
        uintptr_t a = 0;
        size_t n = 0;
        int r;
        while ((r = kgh_next_free(ctx, A, g, 4096, 4096, &a, &n)) == 1) {
          pieces.emplace_back(a, n);
          ASSERT_LT(pieces.size(), 40u);
        }
        if (a != reinterpret_cast<uintptr_t>(g) || reinterpret_cast<kghnwex *>(g)->state != 4) {
          // Not finished: pieces already out are lost to both pools for now.
          pool.CheckAll();
          continue;
        }
        quiescing.erase(quiescing.begin() + (long)i);
        kghconsume_chunk(ctx, B, g, g, n);
        for (auto &p : pieces) kghconsume_chunk(ctx, B, g, reinterpret_cast<void *>(p.first), p.second);
        ++gransB;
      }
      if (step % 10 == 0) {
        pool.CheckAll();
        if (HasFailure()) return;
      }
    }
    pool.CheckAll();
    for (auto &l : live) {
      ASSERT_TRUE(intact(l)) << seed;
      kghfrf(ctx, l.root, l.p, "rnd");
    }
    pool.CheckAll();
    EXPECT_EQ(kghpgp(ctx)->hla, 255);
    EXPECT_EQ(kghpool_get_cursiz(ctx, B), gransB);
    moved += gransB;
  }
  // The runs did move granules and take some back, reserved ones among them.
  EXPECT_GT(moved, 3u);
  EXPECT_GT(unquiesced, 3u);
  EXPECT_GT(reserved, 3u);
}


// A child moving a granule from A to B is killed at every logged store and
// every commit in turn; after the clean-up both pools check clean.
int g_kill_at = 0;
void KillSeam(kghre *, int) {
  if (++g_sh->seam_calls == (uint32_t)g_kill_at) raise(SIGKILL);
}

void MoveScript(kgsmp *ctx, kghds *A, kghds *B, char *g) {
  if (kghquiesceable_extent(ctx, A, g, nullptr, nullptr, 1) != 1) _exit(3);
  std::vector<std::pair<uintptr_t, size_t>> pieces;
  uintptr_t a = 0;
  size_t n = 0;
  while (kgh_next_free(ctx, A, g, 4096, 4096, &a, &n) == 1) pieces.emplace_back(a, n);
  if (a != reinterpret_cast<uintptr_t>(g)) _exit(4);
  kghconsume_chunk(ctx, B, g, g, n);
  for (auto &p : pieces) kghconsume_chunk(ctx, B, g, reinterpret_cast<void *>(p.first), p.second);
}

void Recover(Pool &pool) {
  for (int i = 0; i < 8; ++i) {
    kgslt *l = kgh_latch_of(pool.ctx(), (unsigned)i);
    auto *m = reinterpret_cast<pthread_mutex_t *>(l);
    int rc = pthread_mutex_trylock(m);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(m);
      kghcln(pool.ctx(), 3, l);
      pthread_mutex_unlock(m);
    } else if (rc == 0) {
      pthread_mutex_unlock(m);
    }
  }
}

// Recovers the pool after kill point k; no recovery entry may stay in use.
void RecoverClean(Pool &pool, uint32_t k) {
  Recover(pool);
  for (unsigned s = 0; s < 8; ++s) {
    kghre *re = kgh_rec_entry(pool.ctx(), s);
    EXPECT_EQ(re->szon + re->u4on + re->hdon + re->offn, 0u) << "kill point " << k;
  }
}

// Whether a check failed by kill point k; the first such point is then
// reported with the pool's trace.
bool FailedAt(Pool &pool, uint32_t k) {
  if (!::testing::Test::HasFailure()) return false;
  ADD_FAILURE() << "first failing kill point " << k << "\n" << pool.host().trace().substr(0, 3000);
  return true;
}

// Runs script in a child killed at its k-th logged store or commit (never
// for k 0, which counts them into total instead): 1 when it was killed, 0
// when it ran to the end, -1 when it failed.
template <class F>
int RunKilledAt(Shared *sh, uint32_t k, uint32_t *total, F script) {
  sh->seam_calls = 0;
  pid_t pid = fork();
  if (pid == 0) {
    g_kill_at = (int)k;
    kghrec_test_seam = &KillSeam;
    _exit(script() ? 0 : 5);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL && k) return 1;
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  if (k == 0) *total = sh->seam_calls;
  return 0;
}

TEST(KghQuiesceCrash, ChildKilledWhileMovingAGranule) {
  uint32_t total = 0;
  int killed = 0;
  for (uint32_t k = 0; k == 0 || k <= total; ++k) {
    Pool pool(1);
    kgsmp *ctx = pool.ctx();
    kghds *A = pool.root(), *B = pool.root2();
    void *pa = kghalo(ctx, A, 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "a");
    void *pb = kghalo(ctx, B, 100, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "b");
    ASSERT_TRUE(pa && pb);
    char *g = pool.Gran();
    kghnwaex(ctx, A, g, kGran);
    pool.sh()->seam_calls = 0;
    pid_t pid = fork();
    if (pid == 0) {
      g_kill_at = (int)k;
      kghrec_test_seam = &KillSeam;
      MoveScript(ctx, A, B, g);
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (k == 0) {
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
      total = pool.sh()->seam_calls;
      ASSERT_GT(total, 20u);
    } else if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
      ++killed;
    }
    RecoverClean(pool, k);
    pool.CheckAll();
    // The granule is A's or B's, never both, and each pool still works.
    kghnwex *x = reinterpret_cast<kghnwex *>(g);
    bool inA = false, inB = false;
    for (kghext *e = pool.heap(1, 0)->ext; e; e = e->next) inA |= reinterpret_cast<char *>(e) == g;
    for (kghext *e = kghspb_heap(kghpoolof(B)->sp[1], 0)->ext; e; e = e->next) inB |= reinterpret_cast<char *>(e) == g;
    EXPECT_FALSE(inA && inB) << "kill point " << k;
    if (inB) {
      EXPECT_EQ(x->heap, kghspb_heap(kghpoolof(B)->sp[1], 0)) << "kill point " << k;
    }
    void *qa = kghalo(ctx, A, 3000, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "after");
    void *qb = kghalo(ctx, B, 3000, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "after");
    EXPECT_TRUE(qa && qb);
    kghfrf(ctx, A, qa, "after");
    kghfrf(ctx, B, qb, "after");
    kghfrf(ctx, A, pa, "a");
    kghfrf(ctx, B, pb, "b");
    pool.CheckAll();
    if (FailedAt(pool, k)) return;
  }
  EXPECT_GT(killed, 20);
}

// ---------------------------------------------------------------------------
// Wholly reserved granules.

void *AllocF(kgsmp *ctx, kghds *root, size_t n, const char *cmt) {
  return kghalo(ctx, root, n, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, cmt);
}

// Marks the first granule of the pool's heap reserved memory and answers the
// first allocation, made in it.
void *FirstInReservedGranule(Pool &pool) {
  MarkNextGranuleReserved(pool.ctx(), pool.heap(1, 0));
  return AllocF(pool.ctx(), pool.root(), 100, "first");
}

size_t LargestFree(char *g) {
  size_t m = 0;
  for (auto &c : Chunks(g))
    if (c.first == KGH_CLS_FREE && c.second > m) m = c.second;
  return m;
}

TEST(KghReservedGranule, AllocationsAndFreesStayInReservedMemory) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root(), *h = pool.heap(1, 0);
  ASSERT_EQ(h->ext, nullptr);
  // The heap's first granule: its permanent chunk, the allocation and the
  // free rest all carry the bit; the mark is used up.
  void *first = FirstInReservedGranule(pool);
  ASSERT_NE(first, nullptr);
  char *g = GranOf(first);
  ASSERT_EQ(reinterpret_cast<char *>(h->ext), g);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->f2 & KGH_NW_RSVMEM, KGH_NW_RSVMEM);
  EXPECT_EQ(h->lru->bfmiss, 0);
  EXPECT_EQ(cls(g + KGH_NWEXHDR), KGH_CLS_PERM);
  ExpectAllReserved(h, g);
  pool.CheckAll();

  // The pool cannot grow: requests above the reserved minimum are served
  // from the reserved lists, and every free goes back to them.
  const uint32_t keep = pool.sh()->gran_next;
  pool.sh()->gran_next = kGrans;
  struct Live {
    unsigned char *p;
    size_t n;
    unsigned char v;
  };
  std::vector<Live> live;
  unsigned rs = 7;
  int allocs = 0, frees = 0;
  for (int step = 0; step < 400; ++step) {
    size_t n = kRsvMin + 1 + rand_r(&rs) % 9000;
    size_t need = (n + KGH_FRBHDR + KGH_WORD - 1) / KGH_WORD * KGH_WORD;
    if (rand_r(&rs) % 3 && LargestFree(g) >= need) {
      auto *p = static_cast<unsigned char *>(
          AllocF(ctx, root, n, "rsv"));
      ASSERT_NE(p, nullptr) << step;
      ASSERT_EQ(GranOf(p), g) << step;
      EXPECT_TRUE(*reinterpret_cast<Hdr *>(p - KGH_FRBHDR) & KGH_RSV);
      unsigned char v = (unsigned char)rand_r(&rs);
      memset(p, v, n);
      live.push_back({p, n, v});
      ++allocs;
    } else if (!live.empty()) {
      size_t i = rand_r(&rs) % live.size();
      for (size_t k = 0; k < live[i].n; ++k) ASSERT_EQ(live[i].p[k], live[i].v) << step;
      kghfrf(ctx, root, live[i].p, "rsv");
      live.erase(live.begin() + (long)i);
      ++frees;
    }
    ExpectAllReserved(h, g);
    pool.CheckAll();
    if (HasFailure()) return;
  }
  EXPECT_GT(allocs, 50);
  EXPECT_GT(frees, 50);
  for (auto &l : live) kghfrf(ctx, root, l.p, "rsv");
  kghfrf(ctx, root, first, "first");
  // All of it is one reserved free chunk again behind the permanent chunk.
  auto v = Chunks(g);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1], std::make_pair(KGH_CLS_FREE, kGran - KGH_NWEXHDR - KGH_FIRSTPERM));
  ExpectAllReserved(h, g);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->freeb, kGran - KGH_NWEXHDR - KGH_FIRSTPERM);
  pool.CheckAll();

  // A small request cannot use reserved memory: the next granule is ordinary.
  pool.sh()->gran_next = keep;
  void *small = AllocF(ctx, root, 100, "small");
  ASSERT_NE(small, nullptr);
  char *g2 = GranOf(small);
  EXPECT_NE(g2, g);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g2)->f2 & KGH_NW_RSVMEM, 0);
  for (char *c = g2 + KGH_NWEXHDR;; c += sz(c)) {
    EXPECT_FALSE(*reinterpret_cast<Hdr *>(c) & KGH_RSV);
    if (*reinterpret_cast<Hdr *>(c) & KGH_LAST) break;
  }
  pool.CheckAll();
  kghfrf(ctx, root, small, "small");
  pool.CheckAll();
}

// Each broken form of a reserved or ordinary granule gives its own error.
TEST(KghReservedGranule, CheckTableOfLayouts) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root(), *h = pool.heap(1, 0);
  void *first = FirstInReservedGranule(pool);
  ASSERT_NE(first, nullptr);
  const uint32_t keep = pool.sh()->gran_next;
  pool.sh()->gran_next = kGrans;
  void *d = AllocF(ctx, root, 6000, "d");
  pool.sh()->gran_next = keep;
  void *b = AllocF(ctx, root, 200, "b");
  ASSERT_TRUE(d && b);
  char *g = GranOf(first), *g2 = GranOf(b);
  ASSERT_NE(g, g2);
  ASSERT_EQ(GranOf(d), g);
  // Reserved granule: permanent, free, d, first. Ordinary: free, b.
  auto *gx = reinterpret_cast<kghnwex *>(g), *g2x = reinterpret_cast<kghnwex *>(g2);
  Hdr *hp = reinterpret_cast<Hdr *>(g + KGH_NWEXHDR);
  auto *rf = reinterpret_cast<kghfree *>(g + KGH_NWEXHDR + KGH_FIRSTPERM);
  Hdr *hd = reinterpret_cast<Hdr *>(static_cast<char *>(d) - KGH_FRBHDR);
  Hdr *hb = reinterpret_cast<Hdr *>(static_cast<char *>(b) - KGH_FRBHDR);
  ASSERT_EQ(cls(rf), KGH_CLS_FREE);
  ASSERT_TRUE(rf->hdr & KGH_RSV);
  ASSERT_EQ(cls(g2 + KGH_NWEXHDR), KGH_CLS_FREE);
  auto *of = reinterpret_cast<kghfree *>(g2 + KGH_NWEXHDR);
  kghlst *rback = rf->node.back;
  auto flip = [](auto *w, auto bit) { *w ^= bit; };
  // The reserved free chunk moved to the ordinary bucket of its size.
  auto to_heap_bucket = [&] {
    kghlst *n = &rf->node;
    n->back->fwd = n->fwd;
    n->fwd->back = n->back;
    kghbk *bk = kghbkt(h) + h->nbk - 1;
    n->fwd = bk->lst.fwd;
    n->back = &bk->lst;
    bk->lst.fwd->back = n;
    bk->lst.fwd = n;
  };
  auto to_reserved_bucket = [&] {
    kghlst *n = &rf->node;
    n->back->fwd = n->fwd;
    n->fwd->back = n->back;
    n->fwd = rback->fwd;
    n->back = rback;
    rback->fwd->back = n;
    rback->fwd = n;
  };
  struct Case {
    const char *what;
    std::function<void()> make, undo;
    const char *first;
  } cases[] = {
      {"sound", [] {}, [] {}, ""},
      {"granule loses its mark", [&] { gx->f2 &= ~KGH_NW_RSVMEM; }, [&] { gx->f2 |= KGH_NW_RSVMEM; }, "17451"},
      {"permanent chunk loses the bit", [&] { flip(hp, KGH_RSV); }, [&] { flip(hp, KGH_RSV); }, "17452"},
      {"allocated chunk loses the bit", [&] { flip(hd, KGH_RSV); }, [&] { flip(hd, KGH_RSV); }, "17452"},
      {"free chunk loses the bit", [&] { flip(&rf->hdr, KGH_RSV); }, [&] { flip(&rf->hdr, KGH_RSV); }, "17452"},
      {"reserved free chunk on a heap list", to_heap_bucket, to_reserved_bucket, "17456"},
      {"ordinary granule takes the mark", [&] { g2x->f2 |= KGH_NW_RSVMEM; }, [&] { g2x->f2 &= ~KGH_NW_RSVMEM; },
       "17452"},
      {"ordinary chunk with the bit", [&] { flip(hb, KGH_RSV); }, [&] { flip(hb, KGH_RSV); }, "17451"},
      {"ordinary free chunk with the bit", [&] { flip(&of->hdr, KGH_RSV); }, [&] { flip(&of->hdr, KGH_RSV); },
       "17451"},
  };
  for (const Case &c : cases) {
    c.make();
    kghtest::Caught got = kghtest::Catch(ctx, [&] { kghchk_new(ctx, root); });
    EXPECT_EQ(got.first, c.first) << c.what;
    EXPECT_EQ(got.err != 0, *c.first != 0) << c.what;
    c.undo();
    EXPECT_EQ(pool.Check(root), 0) << c.what << " undone";
  }
  kghfrf(ctx, root, d, "d");
  kghfrf(ctx, root, b, "b");
  kghfrf(ctx, root, first, "first");
  pool.CheckAll();
}

// Granules entering with a no-access remainder, their pieces freed, and a
// reserved granule quiesced, cut into pieces and taken back.
TEST(KghReservedGranule, NoAccessPiecesAndQuiesceKeepTheBit) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root(), *h = pool.heap(1, 0);
  void *p = AllocF(ctx, root, 100, "first");
  ASSERT_NE(p, nullptr);
  MarkNextGranuleReserved(ctx, h);
  char *g = pool.Gran();
  const size_t q = kGran / 4;
  pool.Latched(h, [&](kghre *re) { kghadd_noacc_ex(ctx, re, h, g, q); });
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->f2 & KGH_NW_RSVMEM, KGH_NW_RSVMEM);
  auto v = Chunks(g);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].first, KGH_CLS_NOACC);
  ExpectAllReserved(h, g);
  pool.CheckAll();
  // The middle, then the rest right after the first piece's header.
  char *mid = g + kGran / 2;
  pool.Latched(h, [&](kghre *re) { kghfree_noaccess(ctx, re, h, g, mid, 4096); });
  ASSERT_EQ(Chunks(g).size(), 4u);
  ExpectAllReserved(h, g);
  pool.CheckAll();
  char *c1 = g + q - KGH_NACHDR;
  pool.Latched(h, [&](kghre *re) { kghfree_noaccess(ctx, re, h, g, c1 + KGH_NACHDR, (size_t)(mid - c1) - KGH_NACHDR); });
  ASSERT_EQ(Chunks(g).size(), 2u);
  ExpectAllReserved(h, g);
  pool.CheckAll();
  char *c2 = g + KGH_NWEXHDR + Chunks(g)[0].second;
  pool.Latched(h, [&](kghre *re) { kghfree_noaccess(ctx, re, h, g, c2 + KGH_NACHDR, sz(c2) - KGH_NACHDR); });
  v = Chunks(g);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], std::make_pair(KGH_CLS_FREE, kGran - KGH_NWEXHDR));
  ExpectAllReserved(h, g);
  pool.CheckAll();

  // Quiesced, one piece out, then taken back: its free chunks return to the
  // reserved lists; every step checks clean.
  ASSERT_EQ(kghquiesceable_extent(ctx, root, g, nullptr, nullptr, 0), 1);
  pool.CheckAll();
  uintptr_t a = 0;
  size_t n = 0;
  ASSERT_EQ(kgh_next_free(ctx, root, g, 4096, 4096, &a, &n), 1);
  EXPECT_EQ(n % 4096, 0u);
  ExpectAllReserved(h, g);
  pool.CheckAll();
  kghunquiesce_extent(ctx, root, g);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->state, 1);
  ExpectAllReserved(h, g);
  pool.CheckAll();
  kghfrf(ctx, root, p, "first");
  pool.CheckAll();
}

// A child allocating and freeing in a reserved granule is killed at every
// logged store and commit; after the clean-up the pool checks clean and the
// granule is still reserved memory throughout.
TEST(KghReservedGranuleCrash, ChildKilledAllocatingAndFreeing) {
  uint32_t total = 0;
  int killed = 0;
  for (uint32_t k = 0; k == 0 || k <= total; ++k) {
    Pool pool(1);
    kgsmp *ctx = pool.ctx();
    kghds *root = pool.root(), *h = pool.heap(1, 0);
    void *first = FirstInReservedGranule(pool);
    ASSERT_NE(first, nullptr);
    char *g = GranOf(first);
    pool.sh()->gran_next = kGrans;
    void *a = AllocF(ctx, root, 5000, "a");
    ASSERT_EQ(GranOf(a), g);
    int r = RunKilledAt(pool.sh(), k, &total, [&] {
      void *b = AllocF(ctx, root, 6000, "b");
      void *c = AllocF(ctx, root, 7000, "c");
      if (!b || !c) return false;
      kghfrf(ctx, root, a, "a");   // merges with nothing free
      kghfrf(ctx, root, c, "c");   // merges with the free front
      kghfrf(ctx, root, first, "first");
      return true;
    });
    ASSERT_GE(r, 0) << "kill point " << k;
    killed += r;
    if (k == 0) {
      ASSERT_GT(total, 10u);
    }
    RecoverClean(pool, k);
    pool.CheckAll();
    ExpectAllReserved(h, g);
    // Reserved memory still serves a large request.
    void *after = AllocF(ctx, root, 5000, "after");
    EXPECT_EQ(GranOf(after), g) << "kill point " << k;
    kghfrf(ctx, root, after, "after");
    pool.CheckAll();
    if (FailedAt(pool, k)) return;
  }
  EXPECT_GT(killed, 10);
}


TEST(KghFind, ChunkOfAnAddress) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *A = pool.root();
  auto *p = static_cast<char *>(kghalo(ctx, A, 500, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "find"));
  void *user = nullptr, *inner = nullptr;
  uint32_t cls = 0;
  size_t usable = 0, innersz = 0;
  EXPECT_EQ(kghfindchunk(ctx, A, p + 100, &user, &cls, &usable, &inner, &innersz), 1);
  EXPECT_EQ(user, p);
  EXPECT_EQ(cls, KGHAL_FREEABLE);
  EXPECT_GE(usable, 500u);
  // Free memory, and a granule no heap owns, hold no chunk.
  kghfrf(ctx, A, p, "find");
  EXPECT_EQ(kghfindchunk(ctx, A, p + 100, &user, &cls, &usable, &inner, &innersz), 0);
  char *unowned = pool.Gran();
  EXPECT_EQ(kghfindchunk(ctx, A, unowned + 4096, &user, &cls, &usable, &inner, &innersz), 0);

  // Addresses outside every granule of the pool, as error reports hand them
  // in: a block whose first page is unmapped, and one holding junk. Neither
  // is read as a granule header, found or dumped.
  {
    size_t g = kghsgp(ctx)->gransz;
    ASSERT_GT(g, 8192u);
    auto *m = static_cast<char *>(mmap(nullptr, 3 * g, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(m, MAP_FAILED);
    char *blk = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(m) + g - 1) / g * g);
    memset(blk + g, 0xAB, g);
    ASSERT_EQ(munmap(blk, 4096), 0);
    for (char *addr : {blk + 8192, blk + g + 100}) {
      EXPECT_EQ(kgh_get_spds_by_any_addr(ctx, A, addr), nullptr);
      EXPECT_EQ(kghfindchunk(ctx, A, addr, &user, &cls, &usable, &inner, &innersz), 0);
      kghdmpchoose(ctx, A, 0, addr);
    }
    EXPECT_EQ(kgh_get_spds_by_any_addr(ctx, A, unowned + 4096), kgh_get_spds_by_chunk(ctx, A, unowned + 4096));
    munmap(m, 3 * g);
  }

  // A chunk of a private sub-heap: the holder chunk and the inner one.
  Host &host = pool.host();
  kghds *sub = host.SubHeap(host.top(), 2048, "sub");
  auto *q = static_cast<char *>(kghalf(ctx, sub, 64, 0, 0, "inner"));
  ASSERT_NE(q, nullptr);
  inner = nullptr;
  EXPECT_EQ(kghfindchunk(ctx, host.top(), q, &user, &cls, &usable, &inner, &innersz), 1);
  EXPECT_EQ(inner, q);
  EXPECT_GE(innersz, 64u);
  EXPECT_LT(reinterpret_cast<char *>(user), q);
  kghfrf(ctx, sub, q, "inner");
}


// A private heap whose chunks are counted in category 0x8001 of stats.
kghds *CountedHeap(Host &host, kghstent *stats, const char *name) {
  kgsmp *ctx = host.ctx();
  static const char *names[] = {"counted"};
  kgh_register_category_names(ctx, 0x8001, 1, names);
  kgh_register_category_stats(ctx, stats);
  kghds *h = host.NewDesc(1);
  kghini(ctx, h, 4096, host.top(), KGH_NOALT, KGH_NOHET, 0x8001, 1, nullptr, nullptr, 0, name);
  return h;
}

TEST(KghFind, SubtractingAnExtentsChunks) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghstent stats[1] = {};
  kghds *h = CountedHeap(host, stats, "counted");
  void *small = kghalf(ctx, h, 100, 0, 0, "small");
  auto *big = static_cast<char *>(kghalf(ctx, h, 6000, 0, 0, "big"));
  ASSERT_TRUE(small && big);
  kghext *newest = h->ext;
  ASSERT_LT(reinterpret_cast<char *>(newest), big);
  ASSERT_NE(newest->next, nullptr);
  size_t bigsz = *reinterpret_cast<kghword *>(big - KGH_FRBHDR) & KGH_SZ_MASK;
  uint64_t before = stats[0].chk;
  // Only the in-use bytes of the newest extent's chunks leave the count.
  kgh_subtract_extent_chunks(ctx, h, newest);
  EXPECT_EQ(before - stats[0].chk, bigsz - KGH_FRBHDR);
  kgh_update_category_stats(ctx, 1, 0, (uint32_t)(bigsz - KGH_FRBHDR), 0x8001);
  kghfrh(ctx, h);
  EXPECT_EQ(stats[0].chk, 0u);
  kgh_unregister_category_stats(ctx);
}

}  // namespace

// ---------------------------------------------------------------------------
// Java pages.

namespace {

// root2 serves java pages; a private sub-heap of it is the java heap.
struct JavaPool {
  Pool pool{1};
  kgsmp *ctx = pool.ctx();
  kghds *J = pool.root2();
  kghds *D = nullptr;
  kghds *H = nullptr;
  JavaPool() {
    kghspsjv(ctx, J, 1);
    D = kghspb_heap(kghpoolof(J)->sp[1], 0);
    H = pool.host().SubHeap(J, 4096, "jheap");
  }
  ~JavaPool() { kghspsjv(ctx, J, 0); }
  kghjfl *List() { return reinterpret_cast<kghjfl *>(reinterpret_cast<char *>(kghpoolof(J)->sp[1]) + KGH_SPB_LIST); }
  char *Grant() {
    char *g = pool.Gran();
    kghnwaex(ctx, D, g, kGran);
    return g;
  }
  // A page, or null when the pool has none (the heap reports out of memory).
  void *Page() {
    size_t usable = 0;
    void *p = nullptr;
    if (Raises(ctx, [&] {
          p = kghalo(ctx, H, KGH_JPAYLOAD, KGH_JPAYLOAD, &usable, nullptr, KGHAL_FREEABLE | KGHAL_JAVA, 0, "jpage");
        }))
      return nullptr;
    if (p) {
      EXPECT_EQ(usable, KGH_JPAYLOAD);
    }
    return p;
  }
  void Free(void *p) { kghfre(ctx, H, &p, KGHAL_FREEABLE, "jpage"); }
  size_t ListLen() {
    size_t n = 0;
    kghjfl *fl = List();
    for (kghlst *l = fl->head.fwd; l != &fl->head && n < 100000; l = l->fwd) ++n;
    return n;
  }
  // The free list, its counts and the page states agree.
  void CheckPages(const char *g, const std::string &where) {
    uint32_t c[4];
    kgh_java_page_counts(ctx, const_cast<char *>(g), c);
    kghjfl *fl = List();
    EXPECT_EQ(ListLen(), fl->nfree) << where;
    EXPECT_EQ(c[1], fl->nfree) << where;
    EXPECT_EQ(c[0], fl->nalloc) << where;
    for (kghlst *l = fl->head.fwd; l != &fl->head; l = l->fwd)
      EXPECT_NE(*reinterpret_cast<kghword *>(l), KGH_JMARK) << where;
    EXPECT_EQ(pool.Check(J), 0) << where << pool.host().trace();
    EXPECT_EQ(pool.Check(H), 0) << where << pool.host().trace();
  }
};

std::set<void *> g_scanned;
void ScanCb(kgsmp *, kghds *, void *arg, void *addr, size_t size, const char *type, const char *, uint32_t, kghds *sub) {
  EXPECT_EQ(size, KGH_JPAGE - KGH_JCHK);
  EXPECT_STREQ(type, "normal");
  EXPECT_EQ(sub, static_cast<kghds *>(arg));
  g_scanned.insert(addr);
}

}  // namespace

TEST(KghJava, PagesComeFromTheGranuleAndGoBack) {
  JavaPool jp;
  kgsmp *ctx = jp.ctx;
  EXPECT_EQ(jp.Page(), nullptr);   // no java granule yet, no reserved one
  char *g = jp.Grant();
  uint32_t c[4];
  kgh_java_page_counts(ctx, g, c);
  const uint32_t pages = c[1];
  EXPECT_EQ(c[3], 1u);                          // one map page for a small granule
  EXPECT_EQ(c[0] + c[1] + c[2] + c[3], (kGran - 4096) / 4096);
  EXPECT_EQ(jp.List()->nfree, pages);
  jp.CheckPages(g, "granted");

  std::vector<char *> got;
  for (uint32_t i = 0; i < pages; ++i) {
    auto *p = static_cast<char *>(jp.Page());
    ASSERT_NE(p, nullptr) << i;
    char *page = p - KGH_JOFF;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
    EXPECT_EQ(*reinterpret_cast<kghword *>(page), KGH_JMARK);
    EXPECT_TRUE(page > g && page + 4096 <= g + kGran);
    memset(p, 0x5a, KGH_JPAYLOAD);   // the whole payload is the caller's
    got.push_back(p);
  }
  EXPECT_EQ(jp.Page(), nullptr);   // all pages out: the next report is the caller's
  EXPECT_EQ(jp.List()->nalloc, pages);
  jp.CheckPages(g, "all out");

  // The heap dump counts the granule's pages.
  jp.pool.host().ClearTrace();
  kghdmpchoose(ctx, jp.J, 1, g + 4096);
  char line[128];
  snprintf(line, sizeof line, "  contains 4k-pages for java: %4u in-use %4u free %4u noacc %4u map\n", pages, 0u, 0u, 1u);
  EXPECT_NE(jp.pool.host().trace().find(line), std::string::npos) << jp.pool.host().trace().substr(0, 2000);

  // The scan of kind 3 reports exactly the allocated pages, with their heap.
  g_scanned.clear();
  kghnwscn(ctx, jp.J, &ScanCb, jp.H, 3);
  EXPECT_EQ(g_scanned.size(), got.size());
  for (char *p : got) EXPECT_EQ(g_scanned.count(p - KGH_FRBHDR), 1u);

  // A freed page goes to the tail: it is the next one handed out.
  char *mid = got[pages / 2];
  jp.Free(mid);
  EXPECT_EQ(jp.List()->nfree, 1u);
  jp.CheckPages(g, "one freed");
  EXPECT_EQ(jp.Page(), mid);

  // Releasing the heap gives every page back.
  kghfrh(ctx, jp.H);
  EXPECT_EQ(jp.List()->nalloc, 0u);
  EXPECT_EQ(jp.List()->nfree, pages);
  jp.CheckPages(g, "released");
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->freeb, pages * 4096u);
}

TEST(KghJava, ReservedGranuleServesWhenTheListIsEmpty) {
  JavaPool jp;
  char *g = jp.pool.Gran();
  kghreserve_extent(jp.ctx, jp.J, g);
  EXPECT_EQ(kghpool_get_reserve_count(jp.ctx, jp.J), 1u);
  void *p = jp.Page();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kghpool_get_reserve_count(jp.ctx, jp.J), 0u);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(g)->heap, jp.D);
  jp.CheckPages(g, "reserved taken");
  jp.Free(p);
  jp.CheckPages(g, "freed");
}

TEST(KghJava, MapStagesStatesUntilItsPagesAreInHand) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  alignas(4096) static uint8_t mpage[4096];
  kghjmap m{};
  m.need = 1;
  // Staged states, one entry per page, the same entry for the same page.
  for (uint32_t i = 0; i < KGH_JSTAGED; ++i) *kgh_get_java_access_ptr(ctx, &m, i * 5) = (uint8_t)(1 + i % 3);
  EXPECT_EQ(kgh_get_java_access_ptr(ctx, &m, 5), &m.staged[1].state);
  EXPECT_EQ(m.nstaged, KGH_JSTAGED);
  EXPECT_NE(Raises(ctx, [&] { kgh_get_java_access_ptr(ctx, &m, 7); }), 0);   // a 33rd entry
  memset(mpage, 0, sizeof mpage);
  m.pages[0] = mpage;
  kgh_javamap_check_fully_alloc(ctx, &m);
  EXPECT_EQ(m.ready, 1u);
  EXPECT_EQ(m.nstaged, 0u);
  for (uint32_t i = 0; i < KGH_JSTAGED; ++i) {
    uint32_t pi = i * 5;
    EXPECT_EQ((mpage[pi >> 2] >> (2 * (pi & 3))) & 3, 1 + i % 3) << pi;
  }
  EXPECT_EQ(kgh_javamap_is_map_page(ctx, &m, mpage), 1);
  EXPECT_EQ(kgh_javamap_is_map_page(ctx, &m, mpage + 4096), 0);
  EXPECT_NE(Raises(ctx, [&] { kgh_get_java_access_ptr(ctx, &m, 1); }), 0);   // already mapped
}

TEST(KghJava, PiecesAndHalfPages) {
  JavaPool jp;
  kgsmp *ctx = jp.ctx;
  char *g = jp.pool.Gran();
  char *p0 = g + 4096;   // the first page
  // The first piece: the header page and pages 0 to 2; one of them holds the map.
  kghconsume_chunk(ctx, jp.J, g, g, 4 * 4096);
  uint32_t c[4];
  kgh_java_page_counts(ctx, g, c);
  EXPECT_EQ(c[3], 1u);
  EXPECT_EQ(c[1], 2u);
  EXPECT_EQ(jp.List()->nfree, 2u);
  jp.CheckPages(g, "first piece");
  // 2048 bytes at the start of page 5: half present, not allocatable.
  kghconsume_chunk(ctx, jp.J, g, p0 + 5 * 4096, 2048);
  kgh_java_page_counts(ctx, g, c);
  EXPECT_EQ(c[1], 2u);
  EXPECT_EQ(jp.List()->nfree, 2u);
  uint32_t idx = 0, first = 0, count = 0;
  kgh_find_free_javapages(ctx, jp.D, reinterpret_cast<kghjmap *>(g + KGH_NWEXHDR + KGH_FRBHDR), g, &idx, &first, &count);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(count, 2u);
  // Its second half completes it.
  kghconsume_chunk(ctx, jp.J, g, p0 + 5 * 4096 + 2048, 2048);
  EXPECT_EQ(jp.List()->nfree, 3u);
  // Pages 3 and 4 whole.
  kghconsume_chunk(ctx, jp.J, g, p0 + 3 * 4096, 2 * 4096);
  EXPECT_EQ(jp.List()->nfree, 5u);
  jp.CheckPages(g, "pieces");
  // Sizes not a multiple of half a page are refused.
  EXPECT_NE(Raises(ctx, [&] { kghconsume_chunk(ctx, jp.J, g, p0 + 7 * 4096, 1000); }), 0);
  std::set<char *> pages;
  for (int i = 0; i < 5; ++i) {
    auto *p = static_cast<char *>(jp.Page());
    ASSERT_NE(p, nullptr);
    pages.insert(p - KGH_JOFF);
  }
  EXPECT_EQ(pages.count(p0 + 5 * 4096), 1u);
  EXPECT_EQ(jp.Page(), nullptr);
  jp.CheckPages(g, "all out");
}

TEST(KghJava, QuiesceGivesTheGranuleBackPageByPage) {
  JavaPool jp;
  kgsmp *ctx = jp.ctx;
  char *g = jp.Grant();
  void *p = jp.Page();
  ASSERT_NE(p, nullptr);
  uint32_t pages = jp.List()->nfree + 1;
  // In use: only the pass that takes pieces can move it.
  EXPECT_EQ(kghquiesceable_java_extent_chkpin(ctx, jp.D, g), 1);
  EXPECT_EQ(kgh_free_extents(ctx, jp.D), 0u);
  jp.Free(p);
  EXPECT_EQ(kgh_free_extents(ctx, jp.D), 1u);
  EXPECT_EQ(kghquiesceable_java_extent_chkpin(ctx, jp.D, g), 0);
  // Entirely free: it qualifies, its pages leave the list, and unquiescing
  // puts them back.
  EXPECT_EQ(kghquiesceable_extent(ctx, jp.J, g, nullptr, nullptr, 0), 1);
  EXPECT_EQ(jp.List()->nfree, 0u);
  EXPECT_EQ(jp.Page(), nullptr);
  kghunquiesce_extent(ctx, jp.J, g);
  EXPECT_EQ(jp.List()->nfree, pages);
  jp.CheckPages(g, "unquiesced");
  // Piece by piece: two pages at a time, then the rest of the granule.
  EXPECT_EQ(kghquiesceable_extent(ctx, jp.J, g, nullptr, nullptr, 0), 1);
  uintptr_t a = 0;
  size_t n = 0;
  size_t taken = 0;
  int rc;
  while ((rc = kgh_next_free(ctx, jp.J, g, 8192, 8192, &a, &n)) == 1) {
    EXPECT_EQ(n % 8192, 0u);
    EXPECT_EQ(a % 8192, 0u);
    taken += n;
  }
  EXPECT_EQ(a, reinterpret_cast<uintptr_t>(g));   // the granule is whole again for the host
  // Pages that make no aligned pair go with the granule.
  EXPECT_GE(taken, (pages - 2) * 4096u - 8192);
  bool in = false;
  for (kghext *e = jp.D->ext; e; e = e->next) in |= reinterpret_cast<char *>(e) == g;
  EXPECT_FALSE(in);
  EXPECT_EQ(kghpool_get_quiescing_count(ctx, jp.J), 0u);
  EXPECT_EQ(jp.pool.Check(jp.J), 0) << jp.pool.host().trace();
}

TEST(KghJava, QuiesceNextFinishesAFreeGranule) {
  JavaPool jp;
  kgsmp *ctx = jp.ctx;
  char *g = jp.Grant();
  EXPECT_EQ(kghquiesceable_extent(ctx, jp.J, g, nullptr, nullptr, 0), 1);
  void *out = nullptr;
  EXPECT_EQ(kghquiesce_next_extent(ctx, jp.J, &out), 1);
  EXPECT_EQ(out, g);
  EXPECT_EQ(jp.D->ext == reinterpret_cast<kghext *>(g), false);
  EXPECT_EQ(jp.List()->nfree, 0u);
  EXPECT_EQ(jp.pool.Check(jp.J), 0) << jp.pool.host().trace();
}

// A child getting and freeing java pages is killed at every logged store and
// commit; after the clean-up the pool, its free page list and the counts agree.
TEST(KghJavaCrash, ChildKilledInPageGetAndFree) {
  uint32_t total = 0;
  int killed = 0;
  for (uint32_t k = 0; k == 0 || k <= total; ++k) {
    JavaPool jp;
    char *g = jp.Grant();
    void *keep = jp.Page();
    ASSERT_NE(keep, nullptr);
    int r = RunKilledAt(jp.pool.sh(), k, &total, [&] {
      // The parent's page stays the parent's: the child frees only its own.
      void *a = jp.Page();
      void *b = jp.Page();
      jp.Free(a);
      void *c = jp.Page();
      jp.Free(b);
      return a && b && c == a;
    });
    ASSERT_GE(r, 0) << "kill point " << k;
    killed += r;
    RecoverClean(jp.pool, k);
    std::string at = "kill point " + std::to_string(k);
    jp.CheckPages(g, at);
    // The pool still serves pages after the clean-up.
    void *after = jp.Page();
    EXPECT_TRUE(after || jp.List()->nfree == 0) << at;
    if (after) jp.Free(after);
    jp.CheckPages(g, at + " after");
    if (FailedAt(jp.pool, k)) return;
  }
  EXPECT_GT(killed, 10);
}

// ---------------------------------------------------------------------------
// The emptying pass and its owners.

namespace {
int g_release_calls = 0;
int ReleaseYes(kgsmp *, kghds *, void *) {
  ++g_release_calls;
  return 1;
}
}  // namespace

TEST(KghQuiesce, OwnerLatchesAreOnlyTriedAndPinnedChunksLeaveTheLru) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *A = pool.root();
  Host &host = pool.host();
  host.mem()->owner_release = reinterpret_cast<void *>(&ReleaseYes);
  g_release_calls = 0;
  const uint32_t fl = KGHAL_RECR | kghtest::kOwnerType;
  void *r1 = kghalo(ctx, A, 300, 0x7fffffff, nullptr, nullptr, fl, 0, "r1");
  void *r2 = kghalo(ctx, A, 300, 0x7fffffff, nullptr, nullptr, fl, 0, "r2");
  ASSERT_TRUE(r1 && r2);
  kghds *h = kgh_get_spds_by_chunk(ctx, A, r1);
  ASSERT_EQ(h, kgh_get_spds_by_chunk(ctx, A, r2));
  char *g = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(r1) / kGran * kGran);
  kgslt *L = pool.NewLatch();
  pool.Latched(h, [&](kghre *) {
    kghupr(ctx, h, r1, L);
    kghupr(ctx, h, r2, nullptr);
    kghpir(ctx, h, r2, 0);   // pinned again, still on the LRU
  });
  auto *c2 = reinterpret_cast<kghrcr *>(static_cast<char *>(r2) - KGH_RCRHDR);
  ASSERT_NE(c2->lru.back, nullptr);
  uint32_t onlru = h->lru->rcnt + h->lru->tcnt;

  // Another process holds r1's owner latch: the pass does not wait for it.
  std::atomic<int> phase{0};
  std::thread holder([&] {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(L));
    phase = 1;
    while (phase != 2) usleep(1000);
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(L));
  });
  while (phase != 1) usleep(1000);
  // The heap's permanent chunk and both recreatable chunks hold memory.
  int held = 0;
  pool.Latched(h, [&](kghre *) { held = kghquiesce_regular_extent(ctx, h, g); });
  EXPECT_EQ(held, 3);
  EXPECT_TRUE(host.owner_calls.empty());
  phase = 2;
  holder.join();

  // A pinned chunk asked to go leaves the LRU first, so no flush frees it
  // while its owner decides.
  int rc = -1;
  pool.Latched(h, [&](kghre *re) { rc = kghrecr_quiesce(ctx, h, re, c2); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(c2->lru.back, nullptr);
  EXPECT_EQ(h->lru->rcnt + h->lru->tcnt, onlru - 1);
  EXPECT_EQ(g_release_calls, 1);
  EXPECT_TRUE(c2->pin & 0x10);

  // The owner latch is free now: the owner frees r1.
  pool.Latched(h, [&](kghre *) { held = kghquiesce_regular_extent(ctx, h, g); });
  EXPECT_EQ(held, 2);
  ASSERT_EQ(host.owner_calls.size(), 1u);
  EXPECT_EQ(host.owner_calls[0], r1);
  EXPECT_TRUE(qt::LatchHost::latch_free_now(L));
  kghunquiesce_extent(ctx, A, g);
  pool.CheckAll();
}

// Checked permanent memory: the lookup names the record's bytes, and an
// extent leaving the counts takes only the bytes the records hand out.
TEST(KghFind, CheckedPermanentRecords) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghstent stats[1] = {};
  kghds *h = CountedHeap(host, stats, "cpmheap");
  kghalp(ctx, h, 64, 0, 0, "plain perm");
  kghprm *p = h->perm;
  const size_t sizes[] = {40, 24, 100};
  std::vector<char *> recs;
  for (size_t i = 0; i < 3; ++i) {
    auto *m = static_cast<char *>(kghaddcpm(ctx, nullptr, h, i > 0, 0, p, sizes[i]));
    kghcompletecpm(ctx, nullptr, h, m, p, "rec");
    recs.push_back(m);
  }
  ASSERT_TRUE(p->used & 0x80000000u);
  for (size_t i = 0; i < 3; ++i) {
    void *user = nullptr, *inner = nullptr;
    uint32_t cls = 0;
    size_t usable = 0, innersz = 0;
    ASSERT_EQ(kghfindchunk(ctx, h, recs[i] + 3, &user, &cls, &usable, &inner, &innersz), 1) << i;
    EXPECT_EQ(cls, KGHAL_PERM);
    EXPECT_EQ(user, reinterpret_cast<char *>(p) + KGH_PRMHDR);
    EXPECT_EQ(inner, recs[i]) << i;
    EXPECT_EQ(innersz, KGH_ROUND(sizes[i])) << i;
  }
  // The chunk's own part holds no record.
  void *inner = nullptr;
  size_t innersz = 0;
  ASSERT_EQ(kghfindchunk(ctx, h, reinterpret_cast<char *>(p) + KGH_PRMHDR, nullptr, nullptr, nullptr, &inner, &innersz), 1);
  EXPECT_EQ(inner, nullptr);
  // The records are written directly here, so the count is raised first.
  stats[0].chk += 100000;
  uint64_t before = stats[0].chk;
  const size_t used = p->used & 0x7fffffff;
  const size_t first = reinterpret_cast<kghprm *>(reinterpret_cast<char *>(h->ext) + KGH_EXTHDR)->used;
  ASSERT_NE(reinterpret_cast<char *>(h->ext) + KGH_EXTHDR, reinterpret_cast<char *>(p));
  kgh_subtract_extent_chunks(ctx, h, h->ext);
  EXPECT_EQ(before - stats[0].chk, (first - KGH_PRMHDR) + (used - KGH_PRMHDR - 3 * 2 * KGH_WORD));
  stats[0].chk = 0;
  kghfrh(ctx, h);
  kgh_unregister_category_stats(ctx);
}

// ---------------------------------------------------------------------------
// Extents from elsewhere.

TEST(KghGrow, ExtentFromAnotherHeapGoesToTheHeapAskingToGrow) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *A = pool.root();
  kghpool *P = kghpoolof(A);
  kghds *src = pool.host().top();
  // No heap asks to grow: nothing is taken.
  uint32_t cur = P->cursz;
  EXPECT_EQ(kghext_numa(ctx, src, A, 8192, 8192, KGHAL_FREEABLE, 0, "numa"), nullptr);
  EXPECT_EQ(P->cursz, cur);
  P->growmask = 1u << (0 + 1 + 3);   // duration 1, subpool 1
  kghds *want = kghchoose_grow(ctx, nullptr, A, 1);
  ASSERT_NE(want, nullptr);
  auto *m = static_cast<char *>(kghext_numa(ctx, src, A, 8192, 8192, KGHAL_FREEABLE, 0, "numa"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(reinterpret_cast<char *>(want->ext), m);
  EXPECT_EQ(reinterpret_cast<kghnwex *>(m)->heap, want);
  EXPECT_EQ(P->cursz, cur + 1);
  EXPECT_EQ(P->growmask, 1u << 4);   // a peek: the request stays
  // It ends in one free chunk of the size asked for (less the heap's own
  // permanent chunk when it is the heap's first extent).
  auto ch = Chunks(m);
  ASSERT_FALSE(ch.empty());
  EXPECT_EQ(ch.back().first, KGH_CLS_FREE);
  EXPECT_GE(ch.back().second, 8192u - KGH_FIRSTPERM);
  EXPECT_EQ(want->nex, nullptr);
}

TEST(KghGrow, CallerMemoryBecomesTheFirstExtent) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "firstext");
  alignas(16) static char buf[8192];
  kghaddex_first(ctx, h, buf, sizeof buf);
  auto *holder = reinterpret_cast<kghrcr *>(buf);
  EXPECT_EQ(holder->hdr, KGH_CLS_RECR | KGH_LAST | sizeof buf | KGH_MAGIC);
  EXPECT_EQ(holder->type, KGHAL_SUBEXT);
  EXPECT_EQ(holder->pin, KGH_PIN_PINNED);
  EXPECT_EQ(reinterpret_cast<char *>(h->ext), buf + KGH_RCRHDR);
  EXPECT_EQ(h->nex, nullptr);
  auto *p = static_cast<char *>(kghalf(ctx, h, 100, 0, 0, "in first"));
  EXPECT_TRUE(p > buf && p < buf + sizeof buf);
  EXPECT_EQ(Raises(ctx, [&] { kghichk(ctx, h, 0); }), 0) << host.trace();
  kghfrf(ctx, h, p, "in first");
  EXPECT_EQ(Raises(ctx, [&] { kghichk(ctx, h, 0); }), 0) << host.trace();
  // The descriptor goes with the host; the memory stays the caller's.
}

// A child quiescing a java granule and taking it out page by page is killed
// at every logged store and commit; after the clean-up the free page list
// holds only free pages of the pool, and unquiescing what is left brings the
// counts and the map back in line.
TEST(KghJavaCrash, ChildKilledWhileQuiescing) {
  uint32_t total = 0;
  int killed = 0;
  for (uint32_t k = 0; k == 0 || k <= total; ++k) {
    JavaPool jp;
    kgsmp *ctx = jp.ctx;
    char *g = jp.Grant();
    int r = RunKilledAt(jp.pool.sh(), k, &total, [&] {
      if (kghquiesceable_extent(ctx, jp.J, g, nullptr, nullptr, 0) != 1) return false;
      uintptr_t a = 0;
      size_t n = 0;
      while (kgh_next_free(ctx, jp.J, g, 8192, 8192, &a, &n) == 1) {
      }
      return a == reinterpret_cast<uintptr_t>(g);
    });
    ASSERT_GE(r, 0) << "kill point " << k;
    killed += r;
    Recover(jp.pool);
    std::string at = "kill point " + std::to_string(k);
    kghjfl *fl = jp.List();
    EXPECT_EQ(jp.ListLen(), fl->nfree) << at;
    for (kghlst *l = fl->head.fwd; l != &fl->head; l = l->fwd) {
      EXPECT_NE(*reinterpret_cast<kghword *>(l), KGH_JMARK) << at;
      EXPECT_TRUE(reinterpret_cast<char *>(l) > g && reinterpret_cast<char *>(l) < g + kGran) << at;
    }
    EXPECT_EQ(jp.pool.Check(jp.J), 0) << at << jp.pool.host().trace();
    bool in = false;
    for (kghext *e = jp.D->ext; e; e = e->next) in |= reinterpret_cast<char *>(e) == g;
    kghnwex *x = reinterpret_cast<kghnwex *>(g);
    if (in && x->state == 2) {
      kghunquiesce_extent(ctx, jp.J, g);
      jp.CheckPages(g, at);
      EXPECT_EQ(x->state, 1) << at;
    }
    if (!in) {
      EXPECT_EQ(fl->nfree, 0u) << at;
    }
    if (FailedAt(jp.pool, k)) return;
  }
  EXPECT_GT(killed, 10);
}

// The scan of kind 3 describes each allocated java page through the page's
// chunk header: comments through the comment printer, cut at 15 characters,
// and a page whose header is no freeable java chunk header is not reported.
namespace {
struct JavaSeen {
  std::string type, cmt;
  size_t size;
  kghds *sub;
};
std::vector<std::pair<void *, JavaSeen>> g_jseen;
void JavaSeenCb(kgsmp *, kghds *, void *, void *addr, size_t size, const char *type, const char *cmt, uint32_t,
                kghds *sub) {
  g_jseen.push_back({addr, {type, cmt, size, sub}});
}
}  // namespace

TEST(KghJava, ScanDescribesEachPageByItsChunkHeader) {
  struct Case {
    const char *comment;
    kghword clear, set;   // header bits changed before the scan
    bool reported;
    const char *shown;
  } cases[] = {
      {"jpage", 0, 0, true, "jpage"},
      {"averyveryverylongcomment", 0, 0, true, "averyveryveryl"
                                                 "o"},
      {"ab\x01" "cd", 0, 0, true, "ab.cd"},
      {"9lives", 0, 0, true, ""},   // the printer shows only comments that start with a letter
      {"nojava", KGH_JAVA, 0, false, nullptr},
      {"notlast", KGH_LAST, 0, false, nullptr},
      {"recrcls", 0, KGH_CLS_RECR, false, nullptr},
      {"badmagic", KGH_MAGIC, 0, false, nullptr},
  };
  JavaPool jp;
  kgsmp *ctx = jp.ctx;
  jp.Grant();
  std::vector<char *> pages;
  for (const Case &c : cases) {
    size_t usable = 0;
    auto *p = static_cast<char *>(
        kghalo(ctx, jp.H, KGH_JPAYLOAD, KGH_JPAYLOAD, &usable, nullptr, KGHAL_FREEABLE | KGHAL_JAVA, 0, c.comment));
    ASSERT_NE(p, nullptr) << c.comment;
    pages.push_back(p);
  }
  std::vector<kghword> saved;
  for (size_t i = 0; i < pages.size(); ++i) {
    auto *h = reinterpret_cast<kghword *>(pages[i] - KGH_JOFF + KGH_JCHK);
    saved.push_back(*h);
    *h = (*h & ~cases[i].clear) | cases[i].set;
  }
  g_jseen.clear();
  kghnwscn(ctx, jp.J, &JavaSeenCb, nullptr, 3);
  for (size_t i = 0; i < pages.size(); ++i) {
    const Case &c = cases[i];
    void *chunk = pages[i] - KGH_FRBHDR;
    auto it = std::find_if(g_jseen.begin(), g_jseen.end(), [&](const auto &e) { return e.first == chunk; });
    ASSERT_EQ(it != g_jseen.end(), c.reported) << c.comment;
    if (!c.reported) continue;
    EXPECT_EQ(it->second.type, "normal") << c.comment;
    EXPECT_EQ(it->second.cmt, c.shown) << c.comment;
    EXPECT_EQ(it->second.size, KGH_JPAGE - KGH_JCHK) << c.comment;
    EXPECT_EQ(it->second.sub, jp.H) << c.comment;
  }
  EXPECT_EQ(g_jseen.size(), 4u);
  for (size_t i = 0; i < pages.size(); ++i) *reinterpret_cast<kghword *>(pages[i] - KGH_JOFF + KGH_JCHK) = saved[i];
  for (char *p : pages) jp.Free(p);
}

// The subpool byte of an address is the one its granule's header records;
// only a pool root names one.
TEST(KghFind, SubpoolOfAnAddressComesFromItsGranule) {
  Pool pool(3);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  kghpool *P = kghpoolof(root);
  struct Case {
    uint32_t sp;
    size_t off;
  } cases[] = {{1, 100}, {2, 4096}, {3, kGran - 1}, {2, 0}};
  for (const Case &c : cases) {
    char *g = pool.Gran();
    ASSERT_NE(g, nullptr);
    kghnwaex(ctx, kghspb_heap(P->sp[c.sp], 0), g, kGran);
    uint8_t out = 0xff;
    EXPECT_EQ(kgh_dsidx_by_chunk(ctx, root, g + c.off, &out), &out);
    EXPECT_EQ(out, c.sp) << c.off;
    // A granule whose header was changed answers by its header.
    reinterpret_cast<kghnwex *>(g)->spn = (uint8_t)(c.sp % 3 + 1);
    kgh_dsidx_by_chunk(ctx, root, g + c.off, &out);
    EXPECT_EQ(out, c.sp % 3 + 1) << c.off;
    reinterpret_cast<kghnwex *>(g)->spn = (uint8_t)c.sp;
    out = 0xff;
    kgh_dsidx_by_chunk(ctx, pool.host().top(), g + c.off, &out);
    EXPECT_EQ(out, 0u) << "a private heap names no subpool";
  }
}
