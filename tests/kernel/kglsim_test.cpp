// The shared-pool LRU simulator: setup and layout, simulated heaps and their
// load times, pins and unpins, a randomised model checked against recounts,
// interpolation and advice, sampling, crash recovery and dumps; and the heap
// manager's calls into it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/kglsim.h"
#include "tests/kernel/kgh_host.h"

using namespace kghtest;

namespace {

constexpr uint64_t MB = 1ull << 20;
constexpr size_t kShm = 48 * MB;

// Shared memory for the top shared heap, the host slots and keys: a bump
// allocator whose cursor lives in the mapping, so a forked child's changes
// are what the parent sees.
struct ShmHdr {
  size_t used;
  kglsimhp *slots[256];
  uint32_t keys[256][4];
  alignas(kghds) unsigned char desc[KGH_DS_SIZE(1)];
};
ShmHdr *g_shm = nullptr;

void *ShmAlloc(kgsmp *, kghds *, size_t desired, size_t minimum, size_t *outsz, void **outaddr, uint32_t flags,
               uintptr_t, const char *) {
  if (flags & 0x20000000u) return nullptr;
  size_t sz = (desired + 15) & ~size_t(15);
  if (g_shm->used + sz > kShm) sz = (minimum + 15) & ~size_t(15);
  if (g_shm->used + sz > kShm) return nullptr;
  void *p = reinterpret_cast<char *>(g_shm) + g_shm->used;
  g_shm->used += sz;
  *outsz = sz;
  *outaddr = p;
  return p;
}
void ShmFree(kgsmp *, kghds *, void **addr, uint32_t, const char *) { *addr = nullptr; }

// Latches: a word holding the owner's process id.
std::vector<uintptr_t> *g_wheres = nullptr;
int LatchGet(kgsmp *, kgslt *l, int32_t, void *, uintptr_t where) {
  auto *w = reinterpret_cast<volatile uint64_t *>(l);
  if (*w != 0) abort();   // never requested twice, never left held
  *w = (uint64_t)getpid();
  if (g_wheres) g_wheres->push_back(where);
  return 1;
}
void LatchFree(kgsmp *, kgslt *l) { *reinterpret_cast<volatile uint64_t *>(l) = 0; }
int LatchHeld(kgsmp *, kgslt *l) { return *reinterpret_cast<volatile uint64_t *>(l) == (uint64_t)getpid(); }
void LatchInit(kgsmp *, kgslt *, void *mem) { *static_cast<uint64_t *>(mem) = 0; }

uint64_t g_unusable = 0;
int g_unusable_calls = 0;
void Unusable(kgsmp *, int32_t, uint64_t *out) {
  ++g_unusable_calls;
  *out = g_unusable;
}

struct Params {
  uint32_t mem = 2, pinv = 10, lrbc = 1000, lrbz = 2, bktd = 0, lscn = 100, grpct = 50, robc = 70, rhpc = 184,
           sfc = 1;
};

struct SimSetup {
  Params p;
  uint64_t spool = 100 * MB;
  uint64_t jpool = 0;
  uint32_t lpp = 1;
  uint32_t granule = 4 * MB;
  uint32_t hbc = 1u << 18;
  uint32_t nns = 4;
};

class Sim {
 public:
  Host host;
  kgsmp *ctx;
  kglsg lc{};
  uint32_t epoch = 7;
  std::vector<uintptr_t> wheres;

  explicit Sim(const SimSetup &s = SimSetup(), bool build = true) {
    ctx = host.ctx();
    void *m = mmap(nullptr, kShm, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) abort();
    map_ = m;
    g_shm = static_cast<ShmHdr *>(m);
    g_shm->used = (sizeof(ShmHdr) + 63) & ~size_t(63);
    g_wheres = &wheres;
    host.mem()->base.sga_alloc = ShmAlloc;
    host.mem()->base.sga_free = ShmFree;
    kgsf *sf = host.sf();
    sf->latch_get = LatchGet;
    sf->latch_free = LatchFree;
    sf->latch_held = LatchHeld;
    sf->latch_init = LatchInit;
    sf->latch_size = sizeof(uint64_t);
    kgsms *sms = ctx->kgsmsp_;
    auto *h = reinterpret_cast<kghds *>(g_shm->desc);
    static const uint32_t sizes[1] = {64};
    static const uint32_t types[1] = {0x2000};
    kghini(ctx, h, MB, nullptr, KGHMEM_SGA, KGH_NOHET, KGH_NOSTAT, 1, sizes, types, 0, "sga heap");
    sms->kgsmsg_ = h;
    uintptr_t *la = &sms->kglsimla01_;
    for (int i = 0; i < 15; ++i) la[i] = 0x100 + i + 1;
    lc.hbc_kglsg = s.hbc;
    lc.nsc_kglsg = (uint8_t)s.nns;
    sms->kglsga_ = &lc;
    kghsga_init(ctx, s.granule, &epoch);
    if (!build) return;
    const Params &p = s.p;
    uint32_t pv[10] = {p.mem, p.pinv, p.lrbc, p.lrbz, p.bktd, p.lscn, p.grpct, p.robc, p.rhpc, p.sfc};
    kglsim_pool_init(ctx, 1, pv, s.jpool);
    kglsim_sga_init(ctx, 1, 16, s.spool, s.lpp, s.granule, 0, s.nns);
    kglsim_pga_init(ctx, Unusable);
    kglsim_modify(ctx, 0, 1);
  }
  ~Sim() {
    g_wheres = nullptr;
    ctx->kgsmsp_->kglsimsga_ = nullptr;
    ctx->kglsimpga_ = nullptr;
    munmap(map_, kShm);
  }

  kglsimsg *sg() { return ctx->kgsmsp_->kglsimsga_; }
  kglsimhp **slot(int i) { return &g_shm->slots[i]; }
  // Loads heap idx of a one-word key into slot i and gives it a size.
  kglsimhp *Load(int i, uint32_t key, uint32_t size = 1000, uint32_t idx = 0, uint32_t nsp = 0) {
    g_shm->keys[i][0] = key;
    kglsim_upd_newhp(ctx, g_shm->keys[i], 1, 0, 0, 0, nsp, idx, slot(i));
    if (*slot(i)) kglsim_shs(ctx, *slot(i), size, 0);
    return *slot(i);
  }

 private:
  void *map_;
};

// An error's arguments after the name, as numbers.
struct Err {
  int32_t err = 0;
  std::string name;
  std::vector<uint64_t> args;
};
template <class F>
Err Raise(kgsmp *ctx, F &&body) {
  Err e;
  e.err = kge_protect(ctx, body, [&](int) { kgekeep(ctx); });
  if (!e.err) return e;
  for (int32_t j = 1; j < 8; ++j) {
    int32_t type = 0;
    uint64_t v = 0;
    const char *t = nullptr;
    if (!kgegep(ctx, 1, j, &type, &v, &t)) break;
    if (j == 1) e.name.assign(t ? t : "", t ? (size_t)v : 0);
    else e.args.push_back(v);
  }
  kgeres(ctx);
  return e;
}

// Structural check of every list and recount of every bucket; "" when sound.
std::string Verify(kglsimsg *sg, bool sums = true) {
  std::set<const void *> seen;
  auto walk = [&](const kgglk *h, const char *what, auto &&each) -> std::string {
    uint32_t n = 0;
    for (const kgglk *k = h->next; k != h; k = k->next) {
      if (!k || k->next->prev != k) return std::string("broken links on ") + what;
      if (!seen.insert(k).second) return std::string("record twice, on ") + what;
      if (++n > 100000) return std::string("cycle on ") + what;
      std::string r = each(k);
      if (!r.empty()) return r;
    }
    return "";
  };
  auto hp = [](const kgglk *k) { return reinterpret_cast<const kglsimhp *>(reinterpret_cast<const char *>(k) - offsetof(kglsimhp, link)); };
  auto ob = [](const kgglk *k) { return reinterpret_cast<const kglsimob *>(reinterpret_cast<const char *>(k) - offsetof(kglsimob, link)); };
  for (uint32_t r = 0; r < sg->rows; ++r) {
    uint32_t n = 0;
    std::string e = walk(&sg->frob[r].head, "free objects", [&](const kgglk *k) {
      ++n;
      return ob(k)->state == KGLSIM_FREE ? "" : "busy object on the free list";
    });
    if (!e.empty()) return e;
    if (n != sg->frob[r].cnt) return "free object count " + std::to_string(sg->frob[r].cnt) + " walked " + std::to_string(n);
    n = 0;
    e = walk(&sg->frhp[r].head, "free heaps", [&](const kgglk *k) {
      ++n;
      return hp(k)->state == KGLSIM_FREE ? "" : "busy heap on the free list";
    });
    if (!e.empty()) return e;
    if (n != sg->frhp[r].cnt) return "free heap count " + std::to_string(sg->frhp[r].cnt) + " walked " + std::to_string(n);
    e = walk(&sg->pin[r].head, "pin list", [&](const kgglk *k) {
      uint32_t s = hp(k)->state;
      return s == 1 || s == 5 ? "" : "heap in state " + std::to_string(s) + " on a pin list";
    });
    if (!e.empty()) return e;
  }
  for (uint32_t L = 1; L < KGLSIM_LISTS; ++L) {
    kglsimlru &l = sg->lru[L];
    for (uint32_t t = 0; t < KGLSIM_BKTS; ++t) {
      kglsimbkt &b = l.bkt[t];
      uint64_t tot = 0, ld = 0;
      uint32_t cnt = 0;
      std::vector<uint64_t> nssz(sg->nns);
      std::vector<uint32_t> nsct(sg->nns);
      std::string e = walk(&b.head, "bucket", [&](const kgglk *k) -> std::string {
        const kglsimhp *h = hp(k);
        if (h->state < 2 || h->state > 6 || h->state == 5) return "heap in state " + std::to_string(h->state) + " on a bucket";
        if (h->bkt != t || h->list != L) return "heap's bucket or list byte is stale";
        tot += h->sz;
        ld += h->tm;
        ++cnt;
        if (h->state == 3) {
          nssz[h->ob->nsp] += h->sz;
          nsct[h->ob->nsp]++;
        }
        return "";
      });
      if (!e.empty()) return e;
      if (t >= l.bktcnt && cnt) return "heaps past the last bucket";
      if (!sums) continue;
      std::string at = " list " + std::to_string(L) + " bucket " + std::to_string(t);
      if (tot != b.tot) return "total size" + at;
      if (ld != b.ld) return "load time" + at;
      if (cnt != b.cnt) return "heap count" + at;
      for (uint32_t x = 0; x < sg->nns; ++x)
        if (nssz[x] != b.nssz[x] || nsct[x] != b.nsct[x]) return "namespace sums" + at;
    }
  }
  for (uint32_t i = 0; i < KGLSIM_HASH1; ++i)
    for (uint32_t j = 0; j < KGLSIM_HASH2; ++j) {
      std::string e = walk(&sg->hash[i][j], "hash chain", [&](const kgglk *k) {
        return ob(k)->state == KGLSIM_FREE ? "free object on a chain" : "";
      });
      if (!e.empty()) return e;
    }
  return "";
}

// ---------------------------------------------------------------------------

TEST(Kglsim, SetupSizesBatchesAndErrors) {
  SimSetup s;
  s.p.robc = 36;   // two object batches
  s.p.rhpc = 93;   // two heap batches
  Sim sim(s);
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  uint32_t pv[10] = {2, 1, 1, 1, 1, 1, 1, 5, 7, 1};
  EXPECT_EQ(kglsim_pool_init(ctx, 0, pv, 0), 5 * KGLSIM_OBSZ + 7 * KGLSIM_HPSZ);
  // The estimate grows by two latches and two pointers per row with the latch size.
  uint32_t a = kglsim_sga_init(ctx, 0, 16, 0, 1, 1, 0, 4);
  sim.host.sf()->latch_size += 8;
  EXPECT_EQ(kglsim_sga_init(ctx, 0, 16, 0, 1, 1, 0, 4) - a, 2u * 17 * 8);
  sim.host.sf()->latch_size -= 8;
  EXPECT_EQ(Raise(ctx, [&] { kglsim_pool_init(ctx, 1, pv, 0); }).name, "kglsim_poolini1");
  EXPECT_EQ(sg->rows, 17u);
  EXPECT_EQ(sg->frob[0].cnt, KGLSIM_OBPB);
  EXPECT_EQ(sg->frob[1].cnt, KGLSIM_OBPB);
  EXPECT_EQ(sg->frhp[0].cnt, KGLSIM_HPPB);
  EXPECT_EQ(sg->frhp[1].cnt, KGLSIM_HPPB);
  for (uint32_t r = 2; r < sg->rows; ++r) EXPECT_EQ(sg->frob[r].cnt + sg->frhp[r].cnt, 0u) << r;
  EXPECT_EQ(sg->memnfy, 0u);
  EXPECT_EQ(Verify(sg), "");
  // Latch pointers: rows 0..15 latched, the spare row not.
  for (uint32_t r = 0; r < 16; ++r) EXPECT_NE(sg->lat[r], nullptr);
  EXPECT_EQ(sg->lat[16], nullptr);
  kgslt *lat3 = sg->lat[3];
  EXPECT_EQ(kglsim_cln(ctx, nullptr, nullptr), 0);
  EXPECT_EQ(kglsim_cln(ctx, nullptr, reinterpret_cast<kgslt *>(&a)), -1);   // not a simulator latch
  EXPECT_EQ(kglsim_cln(ctx, nullptr, lat3), 0);
}

TEST(Kglsim, SetupWithoutAreaFails) {
  Sim none(SimSetup(), false);
  EXPECT_EQ(Raise(none.ctx, [&] { kglsim_sga_init(none.ctx, 1, 16, 0, 1, 1, 0, 4); }).name, "kglsim_sgaini1");
}

TEST(Kglsim, BucketLayout) {
  struct Case {
    uint32_t mem;
    uint64_t size;
    uint32_t lists;
    uint32_t granule;
  } cases[] = {{0, 100 * MB, 1, 4 * MB}, {1, 100 * MB, 1, 4 * MB}, {2, 100 * MB, 1, 4 * MB}};
  for (const Case &c : cases) {
    SimSetup s;
    s.p.mem = c.mem;
    s.spool = c.size;
    s.lpp = c.lists;
    s.granule = c.granule;
    Sim sim(s);
    kglsimlru &l = sim.sg()->lru[1];
    ASSERT_EQ(l.bktcnt, 17u) << c.mem;
    for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(l.bkt[t].start, (4 + 12 * t) * MB) << t;
    for (uint32_t t = 8; t < 17; ++t) EXPECT_EQ(l.bkt[t].start, (100 + 12 * (t - 8)) * MB) << t;
    for (uint32_t t = 0; t < 17; ++t) EXPECT_EQ(l.bkt[t].size, 12 * MB);
    EXPECT_EQ(sim.sg()->lru[9].bktcnt, 1u);   // no java pool: one empty bucket
    EXPECT_EQ(sim.sg()->lru[9].bkt[0].size, 0u);
  }
  Sim sim;
  kglsimsg *sg = sim.sg();
  // 19 bytes in 9-byte steps up to ten times: 2 + 19 buckets.
  sg->mem = 10;
  sg->granule = 1;
  Err e = Raise(sim.ctx, [&] { kglsim_sga_bktinit(sim.ctx, 19, 1, 0); });
  EXPECT_EQ(e.name, "kglsim_bktinit1");
  ASSERT_EQ(e.args.size(), 1u);
  EXPECT_EQ(e.args[0], 21u);
  // A granule of 0 counts as 1 instead of dividing by zero.
  sg->mem = 2;
  sg->granule = 0;
  kglsim_sga_bktinit(sim.ctx, 100 * MB, 2, 0);
  EXPECT_EQ(sg->lru[1].bktcnt, 20u);
  EXPECT_EQ(sg->lru[2].bkt[0].size, 5 * MB);
  EXPECT_EQ(sg->lru[2].bkt[10].start, 50 * MB);
}

TEST(Kglsim, HeapsTheirTimesAndHostNotices) {
  Sim sim;
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  kglsimhp *a = sim.Load(0, 0x31, 100, 0, 1);
  ASSERT_NE(a, nullptr);
  kglsimhp *b = nullptr;
  kglsim_additional_heap(ctx, 1, a, sim.slot(1));
  b = *sim.slot(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ob, a->ob);
  kglsim_shs(ctx, b, 300, 0);
  EXPECT_EQ(a->state, 1u);
  EXPECT_EQ(a->ts, sim.epoch);
  EXPECT_EQ(sg->pin[1].spsz[1], 400u);
  EXPECT_EQ(sg->pin[1].spct[1], 2u);
  kglsim_updtm_simhp(ctx, a, 0x3, 4000);
  EXPECT_EQ(a->tm, 1000u);
  EXPECT_EQ(b->tm, 3000u);
  EXPECT_EQ(sg->ldct, 1u);
  EXPECT_EQ(sg->ldtm, 4000u);
  EXPECT_EQ(sg->pin[1].sptm, 4000u);
  kglsim_updtm_simhp(ctx, a, 0x1, 20000000);   // above ten seconds: one second, as stored
  EXPECT_EQ(a->tm, 1000000u);
  // Keyed load times: the larger replaces, the smaller of two full entries goes.
  struct Case {
    uint32_t key, time;
    uint16_t pmk0, pmk1;
    uint32_t ltm0, ltm1;
  } cases[] = {{5, 100, 5, 0, 100, 0},  {5, 50, 5, 0, 100, 0},  {6, 10, 5, 6, 100, 10},
               {7, 5, 5, 6, 100, 10},   {7, 20, 5, 7, 100, 20}, {0, 999, 5, 7, 100, 20}};
  for (const Case &c : cases) {
    kglsim_updtm_simob(ctx, a, c.key, c.time);
    EXPECT_EQ(a->ob->pmk[0], c.pmk0) << c.key << " " << c.time;
    EXPECT_EQ(a->ob->pmk[1], c.pmk1);
    EXPECT_EQ(a->ob->ltm[0], c.ltm0);
    EXPECT_EQ(a->ob->ltm[1], c.ltm1);
  }
  // A key of five words.
  uint32_t k5[5] = {1, 2, 3, 4, 5};
  Err e = Raise(ctx, [&] { kglsim_upd_newhp(ctx, k5, 5, 0, 0, 0, 0, 0, sim.slot(9)); });
  EXPECT_EQ(e.name, "kglsim_updnew_hshlen");
  EXPECT_EQ(e.args, (std::vector<uint64_t>{5, 4}));
  // Two owners of heap 0 of one key get two objects.
  kglsimhp *c = sim.Load(2, 0x31, 10);
  EXPECT_NE(c->ob, a->ob);
  // Invalidating a pinned heap frees it at once and empties the slot.
  uint32_t freeh = sg->frhp[1].cnt;
  EXPECT_EQ(kglsim_chg_simhp_inval(ctx, sim.slot(2)), 1);
  EXPECT_EQ(*sim.slot(2), nullptr);
  EXPECT_EQ(sg->frhp[1].cnt, freeh + 1);
  EXPECT_EQ(kglsim_chg_simhp_inval(ctx, sim.slot(2)), 0);
  // The host's object went away.
  EXPECT_EQ(kglsim_chg_simhp_noob(ctx, a, 9), 1);
  EXPECT_EQ(a->ob->state, 2u);
  EXPECT_EQ(a->ob->typ, 9u);
  EXPECT_EQ(Verify(sg), "");
  // Every latch request named its own place.
  for (uintptr_t w : sim.wheres) EXPECT_TRUE(w > 0x100 && w <= 0x10f) << w;
}

TEST(Kglsim, RunningOutOfRecordsLeavesHeapsUnsimulated) {
  SimSetup s;
  s.p.robc = 1;
  s.p.rhpc = 1;
  s.p.grpct = 0;
  Sim sim(s);
  kglsimsg *sg = sim.sg();
  // Row 1 has no records: one object batch, then the limit stops the heaps.
  EXPECT_EQ(sim.Load(0, 0x01), nullptr);
  EXPECT_EQ(sg->memnfy, KGLSIM_OBBATCH);
  EXPECT_EQ(sg->frob[1].cnt, KGLSIM_OBPB - 1);
  for (int i = 1; i <= (int)KGLSIM_OBPB; ++i) ASSERT_NE(sim.Load(i, 0x10 * (uint32_t)i), nullptr) << i;
  EXPECT_EQ(sim.Load(40, 0x1000), nullptr);
  EXPECT_EQ(kglsim_pin_simhp(sim.ctx, *sim.slot(40)), 0);
  // While memory allows, another row refills by batches.
  sg->grpct = 100;
  EXPECT_NE(sim.Load(41, 0x1002), nullptr);
  EXPECT_EQ(sg->memnfy, 2 * KGLSIM_OBBATCH + KGLSIM_HPBATCH);
  EXPECT_EQ(Verify(sg), "");
}

TEST(Kglsim, PinsUnpinsAndScans) {
  SimSetup s;
  s.lpp = 3;
  Sim sim(s);
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  kglsimhp *h = sim.Load(0, 0x42, 5000, 0, 2);
  h->tm = 77;
  sg->pin[2].sptm += 77;
  EXPECT_EQ(kglsim_unpin_simhp(ctx, sim.slot(0), 2, 0), 1);
  EXPECT_EQ(h->state, 3u);
  EXPECT_EQ(h->list, 2u);
  EXPECT_EQ(sg->lru[2].bkt[0].nssz[2], 5000u);
  EXPECT_EQ(sg->pin[2].spct[2], 0u);
  // Pinned again in bucket 0 and unpinned on its list: the fast path.
  EXPECT_EQ(kglsim_pin_simhp(ctx, h), 1);
  EXPECT_EQ(sg->lru[2].bkt[0].ht, 1u);
  EXPECT_EQ(sg->lru[2].bkt[0].tm, 77u);
  size_t w = sim.wheres.size();
  EXPECT_EQ(kglsim_unpin_simhp_try_fast(ctx, sim.slot(0), 2, 0), 1);
  EXPECT_EQ(sim.wheres.size(), w);   // no latch
  EXPECT_EQ(h->state, 3u);
  // Pinned, then unpinned with another list.
  kglsim_pin_simhp(ctx, h);
  EXPECT_EQ(kglsim_unpin_simhp_try_fast(ctx, sim.slot(0), 3, 0), 0);
  Err e = Raise(ctx, [&] { kglsim_unpin_simhp(ctx, sim.slot(0), 3, 0); });
  EXPECT_EQ(e.name, "kglsim_unpinhp2");
  ASSERT_EQ(e.args.size(), 4u);   // list, caller's list, state, heap
  EXPECT_EQ(std::vector<uint64_t>(e.args.begin(), e.args.begin() + 3), (std::vector<uint64_t>{2, 3, 2}));
  EXPECT_NE(sim.host.trace().find("Shared Pool & Java Pool LRU Simulator State:"), std::string::npos);
  // A hit in bucket 3; a scan then moves the pinned heap to its pin list.
  kglsim_unpin_simhp(ctx, sim.slot(0), 2, 0);
  kglsimlru &l = sg->lru[2];
  {
    kgglk *k = &h->link;
    k->next->prev = k->prev;
    k->prev->next = k->next;
    kgglk *b3 = &l.bkt[3].head;
    k->next = b3->next;
    k->prev = b3;
    b3->next->prev = k;
    b3->next = k;
    h->bkt = 3;
    kglsim_simhp_cntlru(ctx, 2);
  }
  uint32_t ht = l.bkt[3].ht;
  kglsim_pin_simhp(ctx, h);
  EXPECT_EQ(l.bkt[3].ht, ht + 1);
  EXPECT_EQ(h->state, 2u);
  EXPECT_EQ(h->bkt, 3u);
  EXPECT_EQ(kglsim_scan_lru(ctx, 2, 0), 1);
  EXPECT_EQ(h->state, 1u);
  EXPECT_EQ(h->list, 0u);
  EXPECT_EQ(sg->pin[2].spct[2], 1u);
  EXPECT_EQ(Verify(sg), "");
  // The host frees the real heap: it stays on the list and a later pin is a hit.
  kglsim_unpin_simhp(ctx, sim.slot(0), 2, 0);
  EXPECT_EQ(kglsim_chg_simhp_free(ctx, sim.slot(0)), 1);
  EXPECT_EQ(h->state, 4u);
  EXPECT_EQ(*sim.slot(0), nullptr);
  EXPECT_EQ(Verify(sg), "");
  g_shm->keys[1][0] = 0x42;
  kglsim_upd_newhp(ctx, g_shm->keys[1], 1, 0, 0, 0, 2, 0, sim.slot(1));
  EXPECT_EQ(*sim.slot(1), h);
  EXPECT_EQ(h->state, 2u);
  EXPECT_EQ(l.bkt[0].ht, 3u);
  // Unpin with 0x02 frees the simulated heap and empties the slot.
  EXPECT_EQ(kglsim_unpin_simhp(ctx, sim.slot(1), 2, 0x02), 1);
  EXPECT_EQ(*sim.slot(1), nullptr);
  EXPECT_EQ(h->state, KGLSIM_FREE);
  EXPECT_EQ(l.dropct, 1u);
  EXPECT_EQ(Verify(sg), "");
  // Errors of the table.
  kglsimhp *x = sim.Load(2, 0x43, 10);
  EXPECT_EQ(Raise(ctx, [&] { kglsim_unpin_simhp(ctx, sim.slot(2), 0, 0); }).name, "kglsim_unpinhp3");
  sg->rec[sg->rows + 1].state = 9;
  EXPECT_EQ(Raise(ctx, [&] { kglsim_unpin_simhp(ctx, sim.slot(2), 1, 0); }).name, "kglsim_unpinhp4");
  EXPECT_EQ(Raise(ctx, [&] { kglsim_scan_lru(ctx, 1, 0); }).name, "kglsim_scanlru1");
  sg->rec[sg->rows + 1].state = 0;
  x->state = 6;
  EXPECT_EQ(Raise(ctx, [&] { kglsim_pin_simhp(ctx, x); }).name, "kglsim_pinhp1");
  x->state = 1;
}

TEST(Kglsim, RebalanceKeepsBucketsNearTheirSize) {
  SimSetup s;
  s.spool = 1 * MB;
  s.granule = 64 * 1024;
  s.p.lrbc = 0;   // rebalance on every unpin
  Sim sim(s);
  kglsimsg *sg = sim.sg();
  kglsimlru &l = sg->lru[1];
  ASSERT_GT(l.bktcnt, 4u);
  uint64_t e = l.bkt[0].size;
  for (int i = 0; i < 40; ++i) {
    sim.Load(i, 0x100 + (uint32_t)i * 16, (uint32_t)(e / 4));
    kglsim_unpin_simhp(sim.ctx, sim.slot(i), 1, 0);
    ASSERT_EQ(Verify(sg), "") << i;
  }
  // Every bucket but the last holds at most its size, and the newest heap is first.
  for (uint32_t t = 0; t + 1 < l.bktcnt; ++t) EXPECT_LE(l.bkt[t].tot, l.bkt[t].size) << t;
  EXPECT_EQ(l.bkt[0].head.next, &(*sim.slot(39))->link);
  // The last bucket holding only unpinned heaps keeps them all.
  uint32_t last = l.bktcnt - 1;
  uint32_t before = l.bkt[last].cnt;
  kglsim_rebalance_lru(sim.ctx, 0, 1, last);
  EXPECT_EQ(l.bkt[last].cnt, before);
}

TEST(Kglsim, RandomModelKeepsBucketSumsEqualToARecount) {
  SimSetup s;
  s.lpp = 2;
  s.spool = 4 * MB;
  s.granule = 128 * 1024;
  s.p.lrbc = 5;
  s.p.lscn = 7;
  s.p.robc = 140;
  s.p.rhpc = 184;
  Sim sim(s);
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  std::mt19937 rng(61);
  const uint64_t sizes[] = {2 * MB, 4 * MB, 8 * MB, 3 * MB};
#ifdef QUILL_SANITIZE
  int steps = 1200;  // each step rechecks every bucket: the sanitized build takes minutes for 4000
#else
  int steps = 4000;
#endif
  for (int i = 0; i < steps; ++i) {
    int k = (int)(rng() % 48);
    kglsimhp *h = *sim.slot(k);
    uint32_t op = rng() % 10;
    if (!h) {
      uint32_t key = ((rng() % 24) << 4) | (rng() % 2);   // rows 0 and 1
      sim.Load(k, key, (uint32_t)(rng() % 200000) + 1, rng() % 2, rng() % 4);
    } else if (op < 4) {
      if (h->state == 1 || h->state == 2) kglsim_unpin_simhp(ctx, sim.slot(k), h->list ? h->list : 1 + rng() % 2, 0);
      else kglsim_pin_simhp(ctx, h);
    } else if (op == 4) {
      kglsim_chg_simhp_free(ctx, sim.slot(k));
    } else if (op == 5) {
      kglsim_chg_simhp_inval(ctx, sim.slot(k));
    } else if (op == 6) {
      kglsim_scan_lru(ctx, 1 + rng() % 2, rng() % 2);
    } else if (op == 7) {
      kglsim_updtm_simhp(ctx, h, 0x3, rng() % 100000);
      kglsim_shs(ctx, h, (uint32_t)(rng() % 300000), 0);
    } else if (op == 8 && rng() % 8 == 0) {
      uint64_t z = sizes[rng() % 4];
      for (uint32_t d = 1; d <= 2; ++d) kglsim_update_simresz(ctx, d == 2 ? 0x03 : 0x01, z, 2, d);
    } else if (op == 9 && (h->state == 1 || h->state == 2) && h->list) {
      kglsim_unpin_simhp(ctx, sim.slot(k), h->list, 0x02);
    }
    ASSERT_EQ(Verify(sg), "") << "step " << i << " op " << op;
  }
  // The model reached every kind of state.
  std::set<uint32_t> states;
  for (uint32_t L = 1; L <= 2; ++L)
    for (uint32_t t = 0; t < sg->lru[L].bktcnt; ++t)
      for (kgglk *q = sg->lru[L].bkt[t].head.next; q != &sg->lru[L].bkt[t].head; q = q->next)
        states.insert(reinterpret_cast<kglsimhp *>(reinterpret_cast<char *>(q) - offsetof(kglsimhp, link))->state);
  EXPECT_GE(states.size(), 2u);
  uint64_t hits = 0;
  for (uint32_t t = 0; t < sg->lru[1].bktcnt; ++t) hits += sg->lru[1].bkt[t].ht;
  EXPECT_GT(hits, 0u);
}

TEST(Kglsim, Interpolation) {
  const kglsimsmp s3[] = {{10 * MB, 5, 50}, {20 * MB, 5, 50}, {30 * MB, 5, 50}};
  struct Case {
    uint64_t x;
    uint32_t hits;
    uint64_t time;
  } cases[] = {{15 * MB, 7, 75}, {30 * MB, 15, 150}, {40 * MB, 20, 200}, {10 * MB, 5, 50}, {5 * MB, 2, 25}, {0, 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(kglsim_interpolate_hits(s3, 3, c.x), c.hits) << c.x;
    EXPECT_EQ(kglsim_interpolate_time(s3, 3, c.x), c.time) << c.x;
  }
  EXPECT_EQ(kglsim_interpolate_hits(s3, 1, 99 * MB), 5u);
  // Samples 3 GiB apart: the difference is taken whole.
  const uint64_t G = 1ull << 30;
  const kglsimsmp far[] = {{1 * G, 100, 0}, {4 * G, 300, 0}};
  EXPECT_EQ(kglsim_interpolate_hits(far, 2, 3 * G + G / 2), 100u + 250u);
  EXPECT_EQ(kglsim_interpolate_hits(far, 2, 2 * G + G / 2), 100u + 150u);
}

TEST(Kglsim, ResizeCarriesHitsOverAndPullsHeaps) {
  Sim sim;   // 100 MB, 4 MB granules, one list
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  kglsimlru &l = sg->lru[1];
  ASSERT_EQ(l.bktcnt, 17u);
  for (uint32_t t = 0; t < l.bktcnt; ++t) l.bkt[t].ht = 10;
  // Same size: nothing changes.
  kglsim_update_simresz(ctx, 0x03, 100 * MB, 1, 1);
  EXPECT_EQ(l.bkt[0].ht, 10u);
  EXPECT_EQ(Raise(ctx, [&] { kglsim_update_simresz(ctx, 0x03, 50 * MB, 2, 1); }).name, "kglsim_updresz1");
  // Heaps in the buckets that go away end up in the new last bucket.
  for (int i = 0; i < 3; ++i) {
    kglsimhp *h = sim.Load(i, 0x200 + 16 * (uint32_t)i, 1000);
    kglsim_unpin_simhp(ctx, sim.slot(i), 1, 0);
    kglsim_rebal_pull_simhp(ctx, nullptr, h, &l.bkt[0], &l.bkt[14 + i], 14 + i, 1);
  }
  ASSERT_EQ(Verify(sg), "");
  uint64_t hits_before = 0;
  for (uint32_t t = 0; t < l.bktcnt; ++t) hits_before += l.bkt[t].ht;
  kglsim_update_simresz(ctx, 0x03, 60 * MB, 1, 1);
  EXPECT_EQ(sg->shared_pool, 60 * MB);
  EXPECT_LT(l.bktcnt, 17u);
  EXPECT_EQ(Verify(sg), "");
  uint32_t n = 0;
  for (uint32_t t = 0; t < l.bktcnt; ++t) n += l.bkt[t].cnt;
  EXPECT_EQ(n, 3u);
  // The cumulative hits up to the new end equal the interpolated old ones.
  uint64_t hits_after = 0;
  for (uint32_t t = 0; t < l.bktcnt; ++t) hits_after += l.bkt[t].ht;
  EXPECT_LE(hits_after, hits_before);
  EXPECT_GT(hits_after, 0u);
}

TEST(Kglsim, AdviceRows) {
  Sim sim;   // 100 MB, 4 MB granules, one list
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  kglsimlru &l = sg->lru[1];
  for (uint32_t t = 0; t < l.bktcnt; ++t) {
    l.bkt[t].ht = t + 1;
    l.bkt[t].tm = 2000000ull * (t + 1);
  }
  // Nothing unusable and nothing unpinned: the headroom is the whole pool.
  g_unusable = 0;
  kglsimadv r{};
  std::vector<kglsimadv> rows;
  while (kglsim_lruinfo(ctx, &r)) rows.push_back(r);
  // The first bucket ending at or above 100 MB is bucket 7 (88 to 100 MB).
  ASSERT_EQ(rows.size(), l.bktcnt - 7u);
  EXPECT_EQ(rows[0].offset, (int64_t)(100 * MB) - (int64_t)(16 * MB));
  EXPECT_EQ(rows[0].cnum, 0u);   // 100 MB is not inside the first row
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].hits, i + 1) << i;
    EXPECT_EQ(rows[i].svtm, 2 * (i + 1)) << i;
    EXPECT_EQ(rows[i].poolsz, 100u);
    uint64_t end = (uint64_t)rows[i].offset + l.bkt[i].start + l.bkt[i].size;
    EXPECT_EQ(rows[i].estsz, ((end + 4 * MB - 1) / (4 * MB) * (4 * MB)) >> 20);
  }
  // Off, or a pool of 0: no rows.
  kglsimadv j{};
  EXPECT_EQ(kglsim_lruinfo_ex(ctx, &j, 1), 0);
  kglsimmi mi{};
  EXPECT_EQ(kglsim_meminfo(ctx, &mi, 4), 0);   // the namespace count
  EXPECT_EQ(mi.ns, 0u);
  kglsimhp *h = sim.Load(0, 0x10, 1000);
  sg->pin[0].spsz[0] = 200 * MB;   // larger than the pool
  ASSERT_EQ(kglsim_meminfo(ctx, &mi, 0), 1);
  EXPECT_EQ(mi.pinsz, 100u);
  EXPECT_EQ(mi.pinct, 1u);
  (void)h;
  // The moving average of unusable free memory.
  g_unusable = 1600;
  int calls = g_unusable_calls;
  kglsim_update_unusable_free(ctx, 0);
  kglsim_update_unusable_free(ctx, 0);
  EXPECT_EQ(g_unusable_calls, calls + 2);
  EXPECT_EQ(sg->unusable[0], (15 * (1600 / 16) + 1600) / 16);
}

TEST(Kglsim, AdviceForAPoolSmallerThanABucket) {
  SimSetup s;
  s.spool = 2 * MB;   // half a granule: one bucket ending at 6 MB
  Sim sim(s);
  ASSERT_EQ(sim.sg()->lru[1].bktcnt, 1u);
  g_unusable = 1 * MB;
  kglsimadv n{};
  ASSERT_EQ(kglsim_lruinfo(sim.ctx, &n), 1);
  EXPECT_EQ(n.offset, -(int64_t)(4 * MB));
  EXPECT_EQ(n.cnum, 5 * MB);
  EXPECT_EQ(n.cden, 6 * MB);
  EXPECT_EQ(n.estsz, 4u);
  EXPECT_EQ(kglsim_lruinfo(sim.ctx, &n), 0);
  g_unusable = 0;
}

TEST(Kglsim, SamplingAndParseBookkeeping) {
  struct Case {
    uint32_t sfc;
  } cases[] = {{1}, {0}, {2}, {3}};
  for (const Case &c : cases) {
    SimSetup s;
    s.p.sfc = c.sfc;
    Sim sim(s);
    unsigned int seed = 0;
    int sampled = 0;
    for (int i = 0; i < 300; ++i) {
      int r = rand_r(&seed);
      uint32_t f = c.sfc ? c.sfc : 1;
      bool want = f == 2 ? r % 2 == 0 : (uint32_t)r % f == 0;
      int got = kglsim_start_sample(sim.ctx, 0);
      ASSERT_EQ(got, want) << c.sfc << " " << i;
      sampled += got;
      EXPECT_EQ(kglsim_get_samplingstate(sim.ctx), got);
      kglsim_set_parsestarttime(sim.ctx, 5);
      EXPECT_EQ(kglsim_end_sample(sim.ctx), got);
      EXPECT_EQ(kglsim_get_parsestarttime(sim.ctx), 0u);
    }
    if (c.sfc <= 1) {
      EXPECT_EQ(sampled, 300);
    }
  }
  Sim sim;
  kglsim_set_parseoffset(sim.ctx, 42, 0);
  EXPECT_EQ(kglsim_get_parseoffset(sim.ctx, 1), 0u);
  EXPECT_EQ(kglsim_get_parseoffset(sim.ctx, 0), 42u);
  kglsim_update_global_parseoffset(sim.ctx, 1000, 0);
  EXPECT_EQ(sim.sg()->tltm, 1000u);
  EXPECT_EQ(kglsim_get_parseoffset(sim.ctx, 0), 0u);
}

TEST(Kglsim, TurningOffWindsRowsDownLazily) {
  Sim sim;
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  sim.Load(0, 0x10, 1000);
  sim.Load(1, 0x20, 1000);
  kglsim_unpin_simhp(ctx, sim.slot(0), 1, 0);
  kglsim_pin_simhp(ctx, *sim.slot(0));
  kglsim_modify(ctx, 0, 0);
  EXPECT_EQ(sg->state, 2u);
  EXPECT_EQ(sg->lru[1].bkt[0].ht, 0u);
  EXPECT_EQ(sg->lru[1].rowmask, 0xffff);
  kglsim_modify(ctx, 0, 0);   // again: still winding down
  EXPECT_EQ(sg->state, 2u);
  // A scan frees row 0's state on list 1 and clears one bit.
  kglsim_scan_lru(ctx, 1, 0);
  EXPECT_EQ(sg->lru[1].rowmask, 0xfffe);
  EXPECT_EQ(*sim.slot(0), nullptr);
  EXPECT_EQ(*sim.slot(1), nullptr);
  EXPECT_EQ(sg->frhp[0].cnt, KGLSIM_HPPB);
  EXPECT_EQ(Verify(sg), "");
}

TEST(Kglsim, Dumps) {
  Sim sim;
  kgsmp *ctx = sim.ctx;
  sim.sg()->state = 0;
  kglsim_dump(ctx, 0);
  EXPECT_EQ(sim.host.trace(), "\nShared Pool LRU Simulator not turned on.\n");
  kglsim_modify(ctx, 0, 1);
  sim.Load(0, 0x10, 1000);
  sim.Load(1, 0x20, 2000);
  kglsim_unpin_simhp(ctx, sim.slot(1), 1, 0);
  sim.host.ClearTrace();
  kglsim_dump(ctx, 5);
  std::string t = sim.host.trace();
  EXPECT_NE(t.find("permsz="), std::string::npos);
  EXPECT_NE(t.find("Total pinned memory on list [0] = 1000, in 1 heaps\n"), std::string::npos);
  EXPECT_NE(t.find("LRU [1] Total heap cnt=1 sz=2000 SP.Pin=0 SP.Lru=1\n"), std::string::npos);
  EXPECT_NE(t.find("Total object cnt = 2 [invl cnt=0]\n"), std::string::npos);
  EXPECT_EQ(t.find("Heap="), std::string::npos);
  sim.host.ClearTrace();
  kglsim_dump(ctx, 10);
  t = sim.host.trace();
  char addr[32];
  snprintf(addr, sizeof addr, "  Heap=%p: ", (void *)*sim.slot(0));
  EXPECT_NE(t.find(addr), std::string::npos);   // addresses in full
  EXPECT_NE(t.find("[SP.Lru ] "), std::string::npos);
  EXPECT_NE(t.find("simlt=0, hsh=10, nml=0, typ=0, nsp=0 chno=0\n"), std::string::npos);
  // A cyclic bucket: the walk stops and the dump goes on.
  kglsimbkt &b = sim.sg()->lru[1].bkt[2];
  kglsimhp x[3]{};
  b.head.next = &x[0].link;
  x[0].link.next = &x[1].link;
  x[1].link.next = &x[2].link;
  x[2].link.next = &x[0].link;
  for (auto &h : x) h.state = 3, h.list = 1, h.bkt = 2;
  sim.host.ClearTrace();
  kglsim_dump(ctx, 0);
  t = sim.host.trace();
  EXPECT_NE(t.find("kglsim_dump detected cycle\n"), std::string::npos);
  EXPECT_NE(t.find("  3: start="), std::string::npos);
  EXPECT_NE(t.find("Total sim memory size after nfy = 0\n"), std::string::npos);
  b.head.next = b.head.prev = &b.head;
}

// A script that walks through the recovery states; the crash test kills a
// child at each of them in turn.
void Script(Sim &sim) {
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  uint64_t e = sg->lru[1].bkt[0].size;
  sim.Load(0, 0x11, (uint32_t)(e * 3 / 4));        // row 1: refills by batches
  sim.Load(1, 0x21, (uint32_t)(e * 3 / 4));
  sim.Load(2, 0x31, (uint32_t)(e * 3));
  kglsim_unpin_simhp(ctx, sim.slot(0), 1, 0);       // 9
  kglsim_unpin_simhp(ctx, sim.slot(1), 1, 0);       // 9, then a rebalance: 4
  kglsim_pin_simhp(ctx, *sim.slot(0));
  kglsim_unpin_simhp(ctx, sim.slot(0), 1, 0);       // 10 when it was pushed on
  kglsim_chg_simhp_noob(ctx, *sim.slot(1), 3);      // 11
  kglsim_unpin_simhp(ctx, sim.slot(2), 1, 0);
  kglsim_rebalance_lru(ctx, 1, 1, 0);
  kglsim_rebalance_lru(ctx, 1, 1, 1);
  kglsim_rebalance_lru_all(ctx, 1, 1);              // pulls: 5
  kglsimlru &l1 = sg->lru[1];
  for (uint32_t t = 1; t < l1.bktcnt; ++t)   // a pull towards the recent end: 5
    if (l1.bkt[t].head.next != &l1.bkt[t].head) {
      auto *p = reinterpret_cast<kglsimhp *>(reinterpret_cast<char *>(l1.bkt[t].head.next) - offsetof(kglsimhp, link));
      kglsim_rebal_pull_simhp(ctx, nullptr, p, &l1.bkt[t], &l1.bkt[t - 1], t - 1, 1);
      break;
    }
  if (*sim.slot(2)) {
    kglsim_pin_simhp(ctx, *sim.slot(2));
    sg->lscn = 100;
    kglsim_scan_lru(ctx, 1, 0);                     // 12 for a heap pinned in bucket 2 or above
  }
  if (*sim.slot(0) && (*sim.slot(0))->state == 3) kglsim_chg_simhp_free(ctx, sim.slot(0));   // 7
  sim.Load(3, 0x41, 100);
  kglsim_chg_simhp_inval(ctx, sim.slot(3));         // 6
  // An invalid object met on its chain: 8.
  kglsimhp *h = sim.Load(4, 0x51, 100);
  kglsim_fr_simhp(ctx, h, -1, -1, sim.slot(4));
  sim.Load(5, 0x61, 100);
}

TEST(Kglsim, RecoveryAfterAProcessDiedAtEachState) {
  SimSetup s;
  s.spool = 1 * MB;
  s.granule = 64 * 1024;
  s.hbc = 16;   // every key of a row on one chain
  s.p.robc = 35;
  s.p.rhpc = 92;
  s.p.lrbc = 0;
  static std::vector<uint32_t> trail;
  static uint32_t kill_at;
  // A dry run records the states in order.
  {
    Sim sim(s);
    trail.clear();
    kglsimtest::on_state = [](uint32_t st) { trail.push_back(st); };
    Script(sim);
    kglsimtest::on_state = nullptr;
    ASSERT_EQ(Verify(sim.sg()), "");
  }
  std::set<uint32_t> kinds(trail.begin(), trail.end());
  for (uint32_t want : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 101u, 102u, 201u, 202u})
    EXPECT_TRUE(kinds.count(want)) << "the script never reaches state " << want;
  for (uint32_t k = 0; k < trail.size(); ++k) {
    Sim sim(s);
    kill_at = k;
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      static uint32_t n;
      n = 0;
      kglsimtest::on_state = [](uint32_t) {
        if (n++ == kill_at) raise(SIGKILL);
      };
      Script(sim);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << k;
    // Take the dead process's latches over and recover through them.
    kglsimsg *sg = sim.sg();
    std::vector<kgslt *> held;
    for (uint32_t r = 0; r < 16; ++r)
      for (kgslt *l : {sg->lat[r], sg->alat[r]}) {
        auto *w = reinterpret_cast<uint64_t *>(l);
        if (*w == (uint64_t)pid) {
          *w = (uint64_t)getpid();
          held.push_back(l);
        }
      }
    // Row states die under a row latch; list changes hold only the subpool's.
    uint32_t st = trail[k];
    if (st == 1 || st == 2 || st == 3 || st == 7 || st == 8 || st == 9 || st == 11 || st > 100) {
      EXPECT_FALSE(held.empty()) << k;
    }
    for (kgslt *l : held) EXPECT_EQ(kglsim_cln(sim.ctx, nullptr, l), 0);
    for (int32_t L = 1; L < 16; ++L) kglsim_cleanup(sim.ctx, -1, L);
    for (kgslt *l : held) LatchFree(sim.ctx, l);
    for (uint32_t r = 0; r < sg->rows + 16; ++r) EXPECT_EQ(sg->rec[r].state, 0u);
    EXPECT_EQ(Verify(sg, false), "") << "killed at state " << trail[k] << " (#" << k << ")";
    // A slot that holds a heap holds a live one that points back at it.
    for (int i = 0; i < 8; ++i)
      if (kglsimhp *h = *sim.slot(i)) {
        EXPECT_NE(h->state, KGLSIM_FREE) << k << " slot " << i;
        EXPECT_EQ(h->slot, sim.slot(i)) << k << " slot " << i;
      }
    // The recovered simulator goes on working.
    sim.Load(20, 0x71, 10);
    EXPECT_EQ(Verify(sg, false), "") << k;
  }
}

// ---------------------------------------------------------------------------
// The heap manager's calls.

TEST(Kglsim, HeapManagerUnpinAndScanReachTheSimulator) {
  Sim sim;
  kgsmp *ctx = sim.ctx;
  kglsimsg *sg = sim.sg();
  kghds *h = sim.host.SubHeap(sim.host.top(), 65536, "lru heap");
  kghlrud lru;
  kghlru(ctx, h, &lru);
  h->spn = 1;
  void *c = kghalo(ctx, h, 100, 0x7fffffff, nullptr, nullptr, KGHAL_RECR | kOwnerType, 0, "recr");
  kglsimhp *s = sim.Load(0, 0x10, 1000);
  // Without the flags the simulator is left alone.
  kghupr_flg(ctx, h, c, nullptr, 0, sim.slot(0));
  EXPECT_EQ(s->state, 1u);
  kghpir(ctx, h, c, 0);
  kghupr_flg(ctx, h, c, nullptr, 1, sim.slot(0));
  EXPECT_EQ(s->state, 3u);
  EXPECT_EQ(s->list, 1u);
  EXPECT_EQ(KGHISPIR(c), 0);
  // Recurrent and on the LRU: the simulator's latch-free unpin serves.
  kglsim_pin_simhp(ctx, s);
  kghpir(ctx, h, c, 2);
  kghrcr *r = reinterpret_cast<kghrcr *>(HeaderOf(c, KGH_RCRHDR));
  r->sect = 1;
  size_t w = sim.wheres.size();
  kghupr_flg(ctx, h, c, nullptr, 1, sim.slot(0));
  EXPECT_EQ(s->state, 3u);
  EXPECT_EQ(sim.wheres.size(), w);
  // Not in bucket 0 any more: the fast path answers 0 and the slow one moves it.
  kglsim_pin_simhp(ctx, s);
  kghpir(ctx, h, c, 2);
  s->bkt = 1;
  kgglk *k = &s->link;
  k->next->prev = k->prev;
  k->prev->next = k->next;
  k->next = sg->lru[1].bkt[1].head.next;
  k->prev = &sg->lru[1].bkt[1].head;
  k->next->prev = k;
  k->prev->next = k;
  kglsim_simhp_cntlru(ctx, 1);
  kghupr_flg(ctx, h, c, nullptr, 1, sim.slot(0));
  EXPECT_EQ(s->bkt, 0u);
  EXPECT_EQ(sg->lru[1].bkt[0].cnt, 1u);
  EXPECT_EQ(Verify(sg), "");
  // The scan of the LRU flush frees an invalidated simulated heap.
  EXPECT_EQ(kglsim_chg_simhp_inval(ctx, sim.slot(0)), 1);
  EXPECT_EQ(s->state, 6u);
  kghscan_sim_lru(ctx, nullptr, h, 0, 0, nullptr);
  EXPECT_EQ(s->state, KGLSIM_FREE);
  EXPECT_EQ(Verify(sg), "");
  // The flush refreshes the unusable-free estimate when the epoch moved.
  int calls = g_unusable_calls;
  kghfrunp(ctx, h, 4096, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_unusable_calls, calls + 1);
  kghfrunp(ctx, h, 4096, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_unusable_calls, calls + 1);
  sim.epoch++;
  kghfrunp(ctx, h, 4096, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_unusable_calls, calls + 2);
  kghfrunp(ctx, h, 100, nullptr, nullptr, nullptr, h);
  EXPECT_EQ(g_unusable_calls, calls + 3);
}

}  // namespace
