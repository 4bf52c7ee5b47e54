// Shared pools: subpool and duration choice, the latch directory, the latch
// protocol, the undo of interrupted changes (in process and with a child
// killed under the latch), out-of-memory reports and the clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kghpool.h"
#include "kgh_host.h"
#include "kgh_sga.h"
#include "support/latchhost.h"

using kghtest::Host;
using kghtest::InstallSga;
using kghtest::SgaPool;

extern "C" void kghchk_new(kgsmp *ctx, kghds *heap);

namespace {

constexpr size_t kGran = 64 * 1024;
constexpr unsigned kGrans = 48;
constexpr unsigned kSlots = 64;

// What the processes share: the shared context, the pool root, its blocks,
// the granule arena and the callers' result words.
struct Shared {
  kgsms sms;
  kgslt *clat[8];
  uint32_t epoch;
  uint32_t gran_next;
  uint32_t gran_budget;
  uint32_t growths_allowed;
  uint32_t growths;
  uint32_t seam_calls;
  void *slot[kSlots];
  alignas(64) unsigned char root[KGH_POOL_ROOT_SIZE];
};

Shared *g_sh = nullptr;
char *g_arena = nullptr;

void *GranAlloc(kgsmp *, kghds *, size_t, size_t, size_t *outsz, void **outaddr, uint32_t flags, uintptr_t,
                const char *) {
  if (flags & 0x20000000u) return nullptr;   // report mode
  if (flags & 0x10000000u) {                 // the host adds memory to the pool
    if (!g_sh->growths_allowed) return nullptr;
    g_sh->growths_allowed--;
    g_sh->growths++;
    g_sh->gran_budget++;
    return g_sh;
  }
  uint32_t i = __atomic_load_n(&g_sh->gran_next, __ATOMIC_SEQ_CST);
  if (i >= g_sh->gran_budget || i >= kGrans) return nullptr;
  g_sh->gran_next = i + 1;
  *outaddr = g_arena + (size_t)i * kGran;
  *outsz = kGran;
  return *outaddr;
}

class Pool {
 public:
  explicit Pool(unsigned nsp, const char *name = "sga", bool latches = true)
      : lh_(sizeof(Shared) + 7 * KGH_SPB_SIZE + (kGrans + 2) * kGran + (1 << 16)) {
    sh_ = lh_.take<Shared>();
    blocks_ = lh_.take(7 * KGH_SPB_SIZE, 64);
    // Granules lie on multiples of their size: the owner of an address is
    // found in the header of the granule it rounds down to.
    uintptr_t a = reinterpret_cast<uintptr_t>(lh_.take((kGrans + 1) * kGran, 64));
    arena_ = reinterpret_cast<char *>((a + kGran - 1) / kGran * kGran);
    g_sh = sh_;
    g_arena = arena_;
    sh_->gran_budget = kGrans;
    ctx_ = host_.ctx();
    if (latches) lh_.install(host_.sf());
    kgsms *sms = &sh_->sms;
    InstallSga(ctx_, host_, lh_, sms, sh_->clat, &sh_->epoch, kGran, &GranAlloc);
    root_ = SgaPool(ctx_, sh_->root, blocks_, nsp, name);
    sms->kgsmsg_ = root_;
  }
  ~Pool() {
    g_sh = nullptr;
    g_arena = nullptr;
  }

  kgsmp *ctx() { return ctx_; }
  kghds *root() { return root_; }
  Shared *sh() { return sh_; }
  Host &host() { return host_; }
  qt::LatchHost &lh() { return lh_; }
  kghds *heap(unsigned s, unsigned k) { return kghspb_heap(kghpoolof(root_)->sp[s], k); }

  // Every duration heap must pass the full check; errors fail the test.
  void CheckAll() {
    int err = kge_protect(ctx_, [&] { kghchk_new(ctx_, root_); }, [&](int) { kgekeep(ctx_); });
    EXPECT_EQ(err, 0) << host_.trace();
    if (err) kgeres(ctx_);
  }

  // Freeable chunks left in the pool's granules.
  size_t LiveChunks() {
    size_t n = 0;
    kghpool *p = kghpoolof(root_);
    for (unsigned s = 1; s <= p->nsp; ++s)
      for (unsigned k = 0; k < 4; ++k)
        for (kghext *x = heap(s, k)->ext; x; x = x->next) {
          auto *c = reinterpret_cast<struct kghchk *>(reinterpret_cast<char *>(x) + KGH_NWEXHDR);
          for (;;) {
            kghword cls = c->hdr & KGH_CLS_MASK;
            if (cls == KGH_CLS_FREEABLE || cls == KGH_CLS_RECR) ++n;
            if (c->hdr & KGH_LAST) break;
            c = reinterpret_cast<struct kghchk *>(reinterpret_cast<char *>(c) + (c->hdr & KGH_SZ_MASK));
          }
        }
    return n;
  }

 private:
  qt::LatchHost lh_;
  Host host_;
  Shared *sh_;
  void *blocks_;
  char *arena_;
  kgsmp *ctx_;
  kghds *root_;
};

TEST(KghPool, RootLayoutAndNames) {
  Pool pool(3);
  kghpool *p = kghpoolof(pool.root());
  EXPECT_EQ(p->nsp, 3u);
  EXPECT_EQ(p->sp[0], nullptr);
  for (unsigned s = 1; s <= 3; ++s)
    for (unsigned k = 0; k < 4; ++k) {
      kghds *h = pool.heap(s, k);
      EXPECT_EQ(h->spn, s);
      EXPECT_EQ(h->dur, k + 1);
      EXPECT_EQ(h->rec, 9);
      EXPECT_EQ(kgh_pool_root(h), pool.root());
      EXPECT_EQ(std::string(h->name), "sga(" + std::to_string(s) + "," + std::to_string(k) + ")");
    }
  // A root named with 9 characters or more leaves its duration heaps unnamed.
  Pool longer(1, "ninechars");
  EXPECT_EQ(longer.heap(1, 0)->name[0], 0);
}

TEST(KghPool, SubpoolAndDurationChoice) {
  Pool pool(3);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  // Durations disabled: every duration uses the heap with index 0.
  for (uint32_t d = 1; d <= 4; ++d) EXPECT_EQ(kghspds_keyed(ctx, root, 4, d), pool.heap(2, 0));
  kghpolini2(ctx, root, 0, 0, 0, 0, 7, 1);
  EXPECT_EQ(kghpoolof(root)->pflags & KGHP_DUR, KGHP_DUR);
  EXPECT_EQ(kghspds_keyed(ctx, root, 3, 3), pool.heap(1, 3));
  EXPECT_EQ(kghspds_keyed(ctx, root, 3, 4), pool.heap(1, 3));
  EXPECT_EQ(kghspds_keyed(ctx, root, 3, 0), pool.heap(1, 1));
  kghpolini(ctx, root, 0, 0, 0, 0, 7, 1);
  EXPECT_EQ(kghspds_keyed(ctx, root, 3, 3), pool.heap(1, 2));
  // Not a pool root: returned unchanged.
  EXPECT_EQ(kghspds_keyed(ctx, pool.heap(1, 0), 3, 3), pool.heap(1, 0));
  // Round robin walks the subpools; with one subpool everything is subpool 1.
  kghpg_t *pg = kghpgp(ctx);
  pg->rr = 0;
  bool rr = false;
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(kgh_pool_pick(ctx, root, 0, 0, &rr)->spn, i % 3 + 1);
  Pool one(1);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kgh_pool_pick(one.ctx(), one.root(), 0, 0, &rr)->spn, 1);
    EXPECT_EQ(kghspds_keyed(one.ctx(), one.root(), i, 2)->spn, 1);
  }
  // Subpool bits of the flags.
  EXPECT_EQ(kgh_pool_pick(ctx, root, KGHAL_SUBPOOL | (2u << 28), 0, &rr)->spn, 2);
  EXPECT_FALSE(rr);
}

TEST(KghPool, LatchDirectory) {
  Pool pool(3);
  kgsmp *ctx = pool.ctx();
  kghds *root = pool.root();
  root->rec = 0;   // the directory is filled before the recovery kind is switched on
  auto dir = std::make_unique<kghldir>();
  kghlatch_dir_init(ctx, root, dir.get());
  root->rec = 9;
  EXPECT_EQ(dir->state, 2);
  EXPECT_EQ(kghlatch_register(ctx, root, 0x1234, 1, 0), 0);
  EXPECT_EQ(kghlatch_register(ctx, root, 0x1234, 0, 1), 0);
  EXPECT_EQ(dir->last, 1);   // registered twice, kept once
  EXPECT_EQ(dir->slot[1].flags, 0x01);
  EXPECT_EQ(dir->slot[1].spn, 2);   // (slot 1 mod 3) + 1
  bool rr = true;
  EXPECT_EQ(kgh_pool_pick(ctx, root, 0, 0x1234, &rr)->spn, 2);
  EXPECT_FALSE(rr);
  for (uintptr_t k = 2; k <= KGH_LDIR_SLOTS; ++k) kghlatch_register(ctx, root, 0x10000 + k, 0, 0);
  EXPECT_EQ(dir->last, KGH_LDIR_SLOTS);
  pool.host().ClearTrace();
  int err = kge_protect(ctx, [&] { kghlatch_register(ctx, root, 0x99999, 0, 0); }, [&](int) { kgekeep(ctx); });
  EXPECT_NE(err, 0);
  EXPECT_NE(pool.host().trace().find("KGHLATCH_REG4"), std::string::npos);
  kgeres(ctx);
  kghlatch_dir_end(ctx, root);
  pool.host().ClearTrace();
  err = kge_protect(ctx, [&] { kghlatch_register(ctx, root, 0x1234, 0, 0); }, [&](int) { kgekeep(ctx); });
  EXPECT_NE(err, 0);
  EXPECT_NE(pool.host().trace().find("KGHLATCH_REG3"), std::string::npos);
  kgeres(ctx);
  // The dump lists the slots.
  pool.host().ClearTrace();
  kghlatch_dir_dump(ctx, root);
  EXPECT_NE(pool.host().trace().find("KGH Latch Directory Information"), std::string::npos);
  EXPECT_NE(pool.host().trace().find("Slot [  1] Latch: 0x1234  Index: 2"), std::string::npos);
}

TEST(KghPool, AllocFreeUnderLatches) {
  Pool pool(3);
  kgsmp *ctx = pool.ctx();
  kghpg_t *pg = kghpgp(ctx);
  std::vector<void *> got;
  for (int i = 0; i < 60; ++i) {
    void *p = kghalo(ctx, pool.root(), 100 + 37 * i, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "pooltest");
    ASSERT_NE(p, nullptr);
    memset(p, 0xab, 100 + 37 * i);
    got.push_back(p);
    EXPECT_EQ(pg->hla, 255);
  }
  // Every subpool got its share by round robin, each under its own latch.
  for (unsigned s = 1; s <= 3; ++s) {
    EXPECT_NE(pool.heap(s, 0)->ext, nullptr);   // durations disabled: all in index 0
    EXPECT_EQ(pg->lat[s].hold, 0u);
    EXPECT_GE(pg->lat[s].gets, 20u);
  }
  pool.CheckAll();
  // Permanent memory goes to duration 1.
  void *perm = kghalp(ctx, pool.root(), 40, 1, 0, "perm");
  ASSERT_NE(perm, nullptr);
  kghpolini(ctx, pool.root(), 0, 0, 0, 0, 1, 1);
  void *perm2 = kghalp(ctx, pool.root(), 40, 1, 0, "perm");
  ASSERT_NE(kgh_get_spds_by_chunk(ctx, pool.root(), perm2), nullptr);
  EXPECT_EQ(kgh_get_spds_by_chunk(ctx, pool.root(), perm2)->dur, 1);
  ASSERT_NE(kgh_get_spds_by_chunk(ctx, pool.root(), perm), nullptr);
  for (void *p : got) kghfrf(ctx, pool.root(), p, "pooltest");
  EXPECT_EQ(pool.LiveChunks(), 0u);
  pool.CheckAll();
  for (unsigned s = 0; s < 8; ++s) {
    kghre *re = kgh_rec_entry(ctx, s);
    EXPECT_EQ(re->szon + re->u4on + re->hdon + re->offn, 0u);
  }
}

// The undo table: an interrupted allocation is rolled back while the
// caller's word is still 0 and kept once it holds the address; a free the
// same way round. The recovery entry is caught as the change commits.
kghre g_seen;
void CatchCommit(kghre *re, int commit) {
  if (commit) g_seen = *re;
}

TEST(KghPool, UndoTable) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghds *h = pool.heap(1, 1);
  void *keep = kghalo(ctx, pool.root(), 500, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "warm");
  ASSERT_NE(keep, nullptr);
  struct Case {
    bool alloc;
    bool word_done;   // the caller's word already shows the result
    bool rolled_back;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, true}, {false, true, false}};
  for (const Case &c : cases) {
    void *&w = pool.sh()->slot[0];
    w = nullptr;
    if (!c.alloc) {
      ASSERT_NE(kghalo(ctx, h, 300, 0x7fffffff, nullptr, &w, KGHAL_FREEABLE, 0, "t"), nullptr);
    }
    size_t before = pool.LiveChunks();
    void *addr = w;
    kghrec_test_seam = &CatchCommit;
    if (c.alloc) kghalo(ctx, h, 300, 0x7fffffff, nullptr, &w, KGHAL_FREEABLE, 0, "t");
    else kghfre(ctx, h, &w, KGHAL_FREEABLE, "t");
    kghrec_test_seam = nullptr;
    ASSERT_GT(g_seen.szon, 0u) << "case " << (&c - cases);
    if (c.alloc) addr = w;
    // Put the entry back as it stood just before the commit, the caller's
    // word as the case says.
    kghre *re = kgh_rec_entry(ctx, 1);
    *re = g_seen;
    h->opc = c.alloc ? 2 : 3;
    w = c.alloc ? (c.word_done ? addr : nullptr) : (c.word_done ? nullptr : addr);
    kghundo(ctx, re, h);
    kgh_rec_commit(ctx, re);
    size_t after = pool.LiveChunks();
    size_t want = c.rolled_back ? before : (c.alloc ? before + 1 : before - 1);
    EXPECT_EQ(after, want);
    EXPECT_EQ(re->rtn, nullptr);
    pool.CheckAll();
    if (pool.LiveChunks() > 1) {
      void *a = addr;
      kghfre(ctx, h, &a, KGHAL_FREEABLE, "t");
    }
    EXPECT_EQ(pool.LiveChunks(), 1u);
  }
}

// A logged word stored twice gets its oldest value back.
TEST(KghPool, ReplayNewestFirst) {
  kghre re;
  memset(&re, 0, sizeof re);
  uintptr_t word = 1;
  uint32_t small = 5;
  kghrlog_ = &re;
  kghlog(KGHL_HDO, &word);
  word = 2;
  kghlog(KGHL_HDO, &word);
  word = 3;
  kghlog(KGHL_U4O, &small);
  small = 6;
  kghrlog_ = nullptr;
  kghunphy(nullptr, &re);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(small, 5u);
  EXPECT_EQ(re.hdon + re.u4on, 0u);
  // An entry with no heap is left alone.
  kghundo(nullptr, &re, nullptr);
}

// A child changing the pool is killed at every logged store and at every
// commit in turn. The survivor finds the latch's holder dead, cleans up
// through the recovery entry and frees the latch; the pool then checks
// clean and every change is wholly there or wholly gone.
int g_kill_at = 0;
void KillSeam(kghre *, int) {
  if (++g_sh->seam_calls == (uint32_t)g_kill_at) raise(SIGKILL);
}

// Slots 0-23 hold freeable chunks, 24-63 recreatable ones.
constexpr unsigned kRecr0 = 24;

void AllocFreeScript(kgsmp *ctx, kghds *root, Shared *sh) {
  for (unsigned i = 0; i < 24; ++i) {
    uintptr_t key = (i % 3 == 0) ? 0x100 + i : 0;
    size_t size = 40 + 211 * (i % 7);
    if (!sh->slot[i]) kghalo(ctx, root, size, 0x7fffffff, nullptr, &sh->slot[i], KGHAL_FREEABLE, key, "child");
  }
  for (unsigned i = 0; i < 24; i += 2)
    if (sh->slot[i]) kghfre(ctx, root, &sh->slot[i], KGHAL_FREEABLE, "child");
}

// Requests placed in subpool 1.
constexpr uint32_t kSub1 = KGHAL_SUBPOOL | (1u << 28);

// Unpins into the transient section, recurrent chunks into the recurrent
// one, frees off the LRU and an unpin that rebalances the two sections, all
// on the LRU of one subpool.
void UnpinScript(kgsmp *ctx, kghds *root, Shared *sh) {
  for (unsigned i = kRecr0; i < kSlots; ++i)
    if (!sh->slot[i])
      kghalo(ctx, root, 100 + 8 * (i % 5), 0x7fffffff, nullptr, &sh->slot[i], KGHAL_RECR | kghtest::kOwnerType | kSub1,
             0, "recr");
  for (unsigned i = kRecr0; i < kSlots - 1; ++i) kghupr(ctx, root, sh->slot[i], nullptr);
  for (unsigned i = kRecr0; i < kRecr0 + 6; ++i) {
    kghpir(ctx, root, sh->slot[i], 2);
    kghupr(ctx, root, sh->slot[i], nullptr);
  }
  for (unsigned i = kRecr0 + 6; i < kRecr0 + 36; ++i) kghfre(ctx, root, &sh->slot[i], KGHAL_RECR, "recr");
  kghupr(ctx, root, sh->slot[kSlots - 1], nullptr);
}

// Page-aligned chunks, then chunks with a guard page behind them.
void CarveScript(kgsmp *ctx, kghds *root, Shared *sh) {
  // A page-aligned request that a free chunk fits exactly: no split first.
  const size_t n = 1000;
  kghalo(ctx, root, n + 2 * 4096 + 2 * KGH_MINCHK, 0x7fffffff, nullptr, &sh->slot[10], KGHAL_FREEABLE | kSub1, 0, "fit");
  kghalo(ctx, root, 64, 0x7fffffff, nullptr, &sh->slot[11], KGHAL_FREEABLE | kSub1, 0, "fence");
  kghfre(ctx, root, &sh->slot[10], KGHAL_FREEABLE, "fit");
  kghalo(ctx, root, n, 0x7fffffff, nullptr, &sh->slot[10], KGHAL_FREEABLE | KGHAL_PGALN | kSub1, 0, "pgaln");
  for (unsigned i = 0; i < 6; ++i)
    if (!sh->slot[i])
      kghalo(ctx, root, 700 + 300 * i, 0x7fffffff, nullptr, &sh->slot[i], KGHAL_FREEABLE | KGHAL_PGALN, 0x100, "pgaln");
  kghpgp(ctx)->cf = KGHCF_PROTALL;
  for (unsigned i = 6; i < 10; ++i)
    if (!sh->slot[i]) kghalo(ctx, root, 500 + 64 * i, 0x7fffffff, nullptr, &sh->slot[i], KGHAL_FREEABLE, 0x100, "guard");
  kghpgp(ctx)->cf = 0;
  for (unsigned i = 0; i < 10; i += 3)
    if (sh->slot[i]) kghfre(ctx, root, &sh->slot[i], KGHAL_FREEABLE, "carve");
}

void Recover(Pool &pool) {
  kgsmp *ctx = pool.ctx();
  for (int i = 0; i < 8; ++i) {
    auto *m = reinterpret_cast<pthread_mutex_t *>(pool.sh()->clat[i]);
    int rc = pthread_mutex_trylock(m);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(m);
      kghcln(ctx, 3, pool.sh()->clat[i]);
      pthread_mutex_unlock(m);
    } else if (rc == 0) {
      pthread_mutex_unlock(m);
    }
  }
}

// Every LRU ring: the links agree, the section counts and words match the
// nodes, and every node is a recreatable chunk.
void ExpectLrusWhole(Pool &pool, uint32_t k) {
  kghpool *p = kghpoolof(pool.root());
  for (unsigned s = 1; s <= p->nsp; ++s)
    for (unsigned d = 0; d < 4; ++d) {
      kghlrud *l = pool.heap(s, d)->lru;
      if (!l) continue;
      uint32_t t = 0, r = 0;
      bool recurrent = false;
      unsigned guard = 0;
      for (kghlst *n = l->a.fwd; n != &l->a && ++guard < 1000; n = n->fwd) {
        ASSERT_EQ(n->fwd->back, n) << "kill point " << k;
        if (n == &l->b) {
          recurrent = true;
          continue;
        }
        auto *c = reinterpret_cast<kghrcr *>(reinterpret_cast<char *>(n) - offsetof(kghrcr, lru));
        ASSERT_EQ(c->hdr & KGH_CLS_MASK, KGH_CLS_RECR) << "kill point " << k;
        EXPECT_EQ(c->sect & 1, recurrent ? 1u : 0u) << "kill point " << k;
        ++(recurrent ? r : t);
      }
      EXPECT_EQ(t, l->tcnt) << "kill point " << k;
      EXPECT_EQ(r, l->rcnt) << "kill point " << k;
    }
}

// Every granule's count of free bytes is the sum of its free chunks.
void ExpectGranuleFreeBytes(Pool &pool, uint32_t k) {
  kghpool *p = kghpoolof(pool.root());
  for (unsigned s = 1; s <= p->nsp; ++s)
    for (unsigned d = 0; d < 4; ++d)
      for (kghext *x = pool.heap(s, d)->ext; x; x = x->next) {
        auto *g = reinterpret_cast<kghnwex *>(x);
        uint32_t sum = 0;
        auto *c = reinterpret_cast<struct kghchk *>(reinterpret_cast<char *>(x) + KGH_NWEXHDR);
        for (;;) {
          if ((c->hdr & KGH_CLS_MASK) == KGH_CLS_FREE) sum += (uint32_t)(c->hdr & KGH_SZ_MASK);
          if (c->hdr & KGH_LAST) break;
          c = reinterpret_cast<struct kghchk *>(reinterpret_cast<char *>(c) + (c->hdr & KGH_SZ_MASK));
        }
        EXPECT_EQ(g->freeb, sum) << "kill point " << k << " granule " << (void *)g;
      }
}

// After the whole unpin script: six chunks went recurrent, thirty transient
// ones were freed, and the last unpin moved the recurrent six back.
void UnpinOutcome(Pool &pool) {
  kghlrud *l = pool.heap(1, 0)->lru;
  EXPECT_EQ(l->rcnt, 0u);
  EXPECT_EQ(l->tcnt, 10u);
}

struct CrashCase {
  const char *name;
  void (*script)(kgsmp *, kghds *, Shared *);
  int min_killed;
  void (*outcome)(Pool &);   // checks the state a whole run leaves, or null
};
const CrashCase kCrashCases[] = {
    {"alloc and free", &AllocFreeScript, 100, nullptr},
    {"unpin, rebalance and free off the LRU", &UnpinScript, 100, &UnpinOutcome},
    {"page-aligned and guarded carving", &CarveScript, 60, nullptr},
};

void PrintTo(const CrashCase &c, std::ostream *os) { *os << c.name; }

class KghPoolCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(KghPoolCrash, ChildKilledUnderLatchAtEveryStore) {
  const CrashCase &cc = GetParam();
  Pool pool(3);
  kgsmp *ctx = pool.ctx();
  Shared *sh = pool.sh();
  // Learn how many seam calls the whole script makes.
  sh->seam_calls = 0;
  pid_t pid = fork();
  if (pid == 0) {
    g_kill_at = 0;
    kghrec_test_seam = &KillSeam;
    cc.script(ctx, pool.root(), sh);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0);
  uint32_t total = sh->seam_calls;
  ASSERT_GT(total, (uint32_t)cc.min_killed);
  if (cc.outcome) cc.outcome(pool);
  auto reset = [&] {
    for (unsigned i = 0; i < kSlots; ++i)
      if (sh->slot[i]) kghfre(ctx, pool.root(), &sh->slot[i], i < kRecr0 ? KGHAL_FREEABLE : KGHAL_RECR, "child");
    EXPECT_EQ(pool.LiveChunks(), 0u);
  };
  reset();
  int killed = 0;
  for (uint32_t k = 1; k <= total; ++k) {
    sh->seam_calls = 0;
    pid = fork();
    if (pid == 0) {
      g_kill_at = (int)k;
      kghrec_test_seam = &KillSeam;
      cc.script(ctx, pool.root(), sh);
      _exit(0);
    }
    waitpid(pid, &st, 0);
    if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) ++killed;
    else EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "kill point " << k;
    Recover(pool);
    for (unsigned s = 0; s < 8; ++s) {
      kghre *re = kgh_rec_entry(ctx, s);
      EXPECT_EQ(re->szon + re->u4on + re->hdon + re->offn, 0u) << "kill point " << k;
      if (re->heap) {
        EXPECT_EQ(re->heap->opc, 0) << "kill point " << k;
      }
    }
    EXPECT_EQ(kghpgp(ctx)->hla, 255);
    pool.CheckAll();
    ExpectLrusWhole(pool, k);
    ExpectGranuleFreeBytes(pool, k);
    // Every word a caller holds names a live chunk; nothing else is live.
    size_t held = 0;
    for (unsigned i = 0; i < kSlots; ++i) held += sh->slot[i] != nullptr;
    EXPECT_EQ(pool.LiveChunks(), held) << "kill point " << k;
    reset();
    pool.CheckAll();
    ExpectLrusWhole(pool, k);
    if (HasFailure()) {
      ADD_FAILURE() << "first failing kill point " << k << "\n" << pool.host().trace().substr(0, 4000);
      break;
    }
  }
  EXPECT_GT(killed, cc.min_killed);
}

INSTANTIATE_TEST_SUITE_P(Ops, KghPoolCrash, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase> &i) {
                           std::string n;
                           for (const char *c = i.param.name; *c; ++c)
                             if (isalnum((unsigned char)*c)) n += *c;
                           return n;
                         });

// Out of shared memory: the grow request bit of the heap's duration and
// subpool is set, and the error carries size, pool, object and comments.
TEST(KghPoolNospc, GrowBitsAndReport) {
  struct Case {
    unsigned s, dur;
    uint32_t bit;
  } cases[] = {{7, 4, 31}, {1, 1, 4}, {3, 2, 13}};
  for (const Case &c : cases) {
    Pool pool(7);
    kgsmp *ctx = pool.ctx();
    kghpolini(ctx, pool.root(), 0, 0, 0, 0, 1, 1);
    pool.sh()->gran_budget = 0;
    kghds *h = pool.heap(c.s, c.dur - 1);
    int err = kge_protect(ctx, [&] { kghalo(ctx, h, 1000, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "ask"); },
                          [&](int) { kgekeep(ctx); });
    EXPECT_EQ(err, 48004);
    EXPECT_EQ(kghpoolof(pool.root())->growmask, 1u << c.bit);
    int32_t len = 0;
    const char *a = kgeprm(ctx, 0, 2, &len);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a, len), "shared pool");
    a = kgeprm(ctx, 0, 3, &len);
    EXPECT_EQ(std::string(a, len), "unknown object");
    a = kgeprm(ctx, 0, 4, &len);
    EXPECT_EQ(std::string(a, len), h->name);   // the current comment itself: the heap names it
    kgeres(ctx);
    // The latch was given up and the entry emptied.
    EXPECT_EQ(kghpgp(ctx)->hla, 255);
    EXPECT_EQ(kghpgp(ctx)->lat[c.s].hold, 0u);
    EXPECT_TRUE(qt::LatchHost::latch_free_now(pool.sh()->clat[c.s]));
  }
}

TEST(KghPoolNospc, DescriptionLengths) {
  struct Case {
    size_t len;
    std::string want;
  } cases[] = {{31, std::string(31, 'd')}, {32, std::string(28, 'd') + "..."}, {0, "unknown object"}};
  for (const Case &c : cases) {
    Pool pool(1);
    kgsmp *ctx = pool.ctx();
    pool.sh()->gran_budget = 0;
    std::string desc(c.len ? c.len : 5, 'd');
    kghpgp(ctx)->desc = desc.c_str();
    kghpgp(ctx)->desclen = (uint32_t)c.len;
    int err = kge_protect(ctx, [&] { kghalf(ctx, pool.root(), 100, 0, 0, "x"); }, [&](int) { kgekeep(ctx); });
    EXPECT_EQ(err, 48004);
    int32_t len = 0;
    const char *a = kgeprm(ctx, 0, 3, &len);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a, len), c.want);
    kgeres(ctx);
    kghpgp(ctx)->desc = nullptr;
  }
}

TEST(KghPoolNospc, HostGrowthRetakesTheLatch) {
  Pool pool(2);
  kgsmp *ctx = pool.ctx();
  pool.sh()->gran_budget = 0;
  pool.sh()->growths_allowed = 1;
  void *p = kghalo(ctx, pool.heap(2, 0), 1000, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "grow");
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(pool.sh()->growths, 1u);
  EXPECT_EQ(kghpgp(ctx)->lat[2].hold, 0u);
  EXPECT_EQ(kghpgp(ctx)->hla, 255);
  pool.CheckAll();
}

// Without a latch service the shortage is the fatal out-of-process-memory
// error, never the shared one.
TEST(KghPoolNospc, NoLatchServiceIsFatal) {
  Pool pool(1, "sga", false);
  kgsmp *ctx = pool.ctx();
  pool.sh()->gran_budget = 0;
  EXPECT_EQ(pool.heap(1, 0)->rec, 0);
  int err = kge_protect_fatal(ctx, [&] { kghalf(ctx, pool.root(), 100, 0, 0, "x"); }, [&](int) { kgekeep(ctx); });
  EXPECT_EQ(err, 48002);
  EXPECT_TRUE(kgeiserr(ctx, 48003));
  EXPECT_FALSE(kgeiserr(ctx, 48004));
  kgeres(ctx);
}

// A held index out of range is signalled; a host that mutes the error gets
// control back before any entry is touched.
int32_t g_mute_level(kgsmp *, int32_t ev) { return ev == 30000 + 17175 ? 999 : 0; }
TEST(KghPoolClean, BadHeldIndexMuted) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  int32_t on = 1;
  ctx->kgsdtf_ = &on;
  pool.host().sf()->event_level = &g_mute_level;
  kghpgp(ctx)->hla = 9;
  int err = kge_protect(ctx, [&] { kghcln(ctx, 0, nullptr); }, [&](int) { kgekeep(ctx); });
  EXPECT_EQ(err, 0);
  pool.host().sf()->event_level = nullptr;
  err = kge_protect(ctx, [&] { kghcln(ctx, 0, nullptr); }, [&](int) { kgekeep(ctx); });
  EXPECT_NE(err, 0);
  kgeres(ctx);
  kghpgp(ctx)->hla = 255;
}

// Scans of a pool visit every duration heap under its latch; dumps print
// the pool's descriptor lines.
struct ScanCount {
  size_t freeable = 0, granules = 0, lrus = 0;
  bool spn_ok = true;
};
TEST(KghPool, ScansAndDumps) {
  Pool pool(3);
  kgsmp *ctx = pool.ctx();
  std::vector<void *> got;
  for (int i = 0; i < 9; ++i)
    got.push_back(kghalo(ctx, pool.root(), 200, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "scan"));
  ScanCount n;
  kghnwscn(ctx, pool.root(),
           [](kgsmp *, kghds *, void *a, void *, size_t, const char *type, const char *cmt, uint32_t, kghds *) {
             if (!strcmp(type, "freeable") && !strcmp(cmt, "scan")) static_cast<ScanCount *>(a)->freeable++;
           },
           &n, 1);
  EXPECT_EQ(n.freeable, 9u);
  kghdsnew_exscn(ctx, pool.root(),
                 [](kgsmp *, kghds *h, void *a, void *, void *, kghds *own, uintptr_t, uintptr_t state, uintptr_t,
                    uintptr_t, uintptr_t spn, uintptr_t, uintptr_t) {
                   auto *c = static_cast<ScanCount *>(a);
                   c->granules++;
                   c->spn_ok = c->spn_ok && own == h && spn == h->spn && state == 1;
                 },
                 &n);
  EXPECT_EQ(n.granules, 3u);
  EXPECT_TRUE(n.spn_ok);
  kghdsnew_luscn(ctx, pool.root(),
                 [](kgsmp *, kghds *h, void *a, kghlrud *l, uintptr_t spn, uintptr_t) {
                   static_cast<ScanCount *>(a)->lrus += l == h->lru && spn == h->spn;
                 },
                 &n);
  EXPECT_EQ(n.lrus, 3u);
  EXPECT_EQ(kghpgp(ctx)->hla, 255);
  pool.host().ClearTrace();
  kghdmp(ctx, pool.root(), 0);
  const std::string &t = pool.host().trace();
  EXPECT_NE(t.find(" ds for latch 1: 0x"), std::string::npos) << t.substr(0, 2000);
  EXPECT_NE(t.find(" latch set 2 of 3\n durations disabled for this heap\n"), std::string::npos);
  EXPECT_NE(t.find("HEAP DUMP heap name=\"sga(3,0)\""), std::string::npos);
  for (void *p : got) kghfrf(ctx, pool.root(), p, "scan");
}

TEST(KghPool, SizeSanityAndLatchCheck) {
  Pool pool(2);
  kgsmp *ctx = pool.ctx();
  kghpoolof(pool.root())->rsvpct = 10;
  size_t cut = kGran - (kGran / 100) * 10;
  EXPECT_EQ(kgh_size_sanity_check(ctx, pool.heap(1, 0), cut), 1);
  EXPECT_EQ(kgh_size_sanity_check(ctx, pool.heap(1, 0), cut + 1), 0);
  EXPECT_EQ(kghlkchknw(pool.root()), 1);
  pool.heap(2, 3)->flg |= 0x08;
  EXPECT_EQ(kghlkchknw(pool.root()), 0);
  EXPECT_EQ(kghlkchknw(pool.heap(1, 0)), 0);
  EXPECT_EQ(kghissga(ctx, pool.heap(2, 1)), 1);
  EXPECT_EQ(kghissga(ctx, pool.host().top()), 0);
}

}  // namespace

// Completion of interrupted extent returns and releases on a private
// sub-heap: the piece left in the heap's new-extent word goes back to the
// parent, and both heaps check clean afterwards.
namespace {

using kghtest::Host;

struct SubFixture {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *sub = host.SubHeap(host.top(), 4096, "sub");
  std::vector<void *> live;

  SubFixture() {
    for (int i = 0; i < 14; ++i) live.push_back(kghalf(ctx, sub, 1500, 0, 0, "x"));
  }
  unsigned Extents() {
    unsigned n = 0;
    for (kghext *x = sub->ext; x; x = x->next) ++n;
    return n;
  }
  kghext *At(unsigned pos) {
    kghext *x = sub->ext;
    while (pos--) x = x->next;
    return x;
  }
  // Frees every freeable chunk of the extent, but the first one when keep_first is set.
  void Empty(kghext *x, bool keep_first) {
    auto *c = reinterpret_cast<kghchk *>(x + 1);
    bool first = true;
    for (;;) {
      kghword h = c->hdr;
      auto *next = reinterpret_cast<kghchk *>(reinterpret_cast<char *>(c) + (h & KGH_SZ_MASK));
      if ((h & KGH_CLS_MASK) == KGH_CLS_FREEABLE) {
        if (!(keep_first && first)) {
          void *u = reinterpret_cast<char *>(c) + KGH_FRBHDR;
          live.erase(std::find(live.begin(), live.end(), u));
          kghfrf(ctx, sub, u, "x");
        }
        first = false;
      }
      if (h & KGH_LAST) break;
      c = next;
    }
  }
  void Check(kghds *h) {
    int err = kge_protect(ctx, [&] { kghchk_new(ctx, h); }, [&](int) { kgekeep(ctx); });
    EXPECT_EQ(err, 0) << host.trace();
    if (err) kgeres(ctx);
  }
  uint64_t TopInUse() {
    uint64_t inuse = 0, total = 0;
    kgh_heap_sizes(ctx, host.top(), &inuse, &total);
    return inuse;
  }
};

// The free chunk that ends an extent, taken off its free list as the
// return of free extents does first.
kghfree *UnlinkLastFree(kghext *x) {
  auto *c = reinterpret_cast<kghchk *>(x + 1);
  while (!(c->hdr & KGH_LAST)) c = reinterpret_cast<kghchk *>(reinterpret_cast<char *>(c) + (c->hdr & KGH_SZ_MASK));
  auto *fc = reinterpret_cast<kghfree *>(c);
  fc->node.back->fwd = fc->node.fwd;
  fc->node.fwd->back = fc->node.back;
  return fc;
}

}  // namespace

TEST(KghUndoExtents, WholeExtentReturnIsCompleted) {
  for (bool with_entry : {true, false}) {
    SCOPED_TRACE(with_entry ? "with entry" : "without entry");
    SubFixture f;
    ASSERT_GE(f.Extents(), 3u);
    unsigned before = f.Extents();
    kghext *x = f.At(1);
    f.Empty(x, false);
    uint64_t used = f.TopInUse();
    // Interrupted after the extent left the list, before the parent got it.
    UnlinkLastFree(x);
    f.At(0)->next = x->next;
    x->heap = nullptr;
    f.sub->nex = x;
    f.sub->xsz = 1;
    f.sub->opc = 10;
    kghre re{};
    kghunfun(f.ctx, with_entry ? &re : nullptr, f.sub);
    EXPECT_EQ(f.sub->nex, nullptr);
    EXPECT_EQ(f.Extents(), before - 1);
    EXPECT_LT(f.TopInUse(), used);
    f.sub->opc = 0;
    f.Check(f.sub);
    f.Check(f.host.top());
    // The heap goes on serving and releasing.
    f.live.push_back(kghalf(f.ctx, f.sub, 3000, 0, 0, "y"));
    kghfrh(f.ctx, f.sub);
    f.Check(f.host.top());
  }
}

TEST(KghUndoExtents, ExtentTailReturnIsCompleted) {
  SubFixture f;
  kghext *x = f.At(1);
  f.Empty(x, true);
  uint64_t used = f.TopInUse();
  kghfree *fc = UnlinkLastFree(x);
  fc->prev->hdr |= KGH_LAST;
  f.sub->nex = fc;
  f.sub->xsz = 1;
  f.sub->opc = 5;
  kghre re{};
  kghunfun(f.ctx, &re, f.sub);
  EXPECT_EQ(f.sub->nex, nullptr);
  EXPECT_LT(f.TopInUse(), used);
  f.sub->opc = 0;
  f.Check(f.sub);
  f.Check(f.host.top());
}

// A release interrupted after the newest extent left the list: the next
// release frees it with the rest, and the parent gets all of it back.
TEST(KghUndoExtents, InterruptedReleaseFreesThePendingExtent) {
  SubFixture f;
  kghext *x = f.sub->ext;
  f.sub->ext = x->next;
  f.sub->nex = x;
  f.sub->opc = 6;
  kghfrh(f.ctx, f.sub);
  EXPECT_EQ(f.sub->nex, nullptr);
  EXPECT_EQ(f.sub->ext, nullptr);
  f.Check(f.host.top());
  // The parent holds nothing of the sub-heap any more.
  EXPECT_EQ(f.TopInUse(), 0u);
}

// Whether the hook rule's heap check brackets itself with a latch, which
// latch, and which recovery entry names the heap.
TEST(KghPoolHookCheck, LatchDecision) {
  Pool pool(3);
  kgsmp *ctx = pool.ctx();
  kghpg_t *pg = kghpgp(ctx);
  uintptr_t ready = 1;
  ctx->kgsupg_.words_kgsup[0] = &ready;
  kghds *dur = pool.heap(2, 0);
  void *a = nullptr;
  kghalo(ctx, dur, 100, 0x7fffffff, nullptr, &a, KGHAL_FREEABLE, 0, "x");
  kghds *priv = pool.host().SubHeap(pool.host().top(), 4096, "priv");
  kghalf(ctx, priv, 100, 0, 0, "x");
  struct Case {
    const char *what;
    kghds *h;
    int I;
    uint32_t cf;
    int held;           // a latch this process holds meanwhile, -1 none
    uintptr_t ready;
    int latch;          // the latch index taken, -1 none
    int entry;          // the recovery entry that names the heap
  };
  const Case cases[] = {
      {"shared heap: its subpool latch", dur, 0, 0x08, -1, 1, 2, 2},
      {"shared heap inside its latched change: counted, the entry kept", dur, 0, 0x08, 2, 1, 2, -1},
      {"private heap: nothing", priv, 0, 0x08, -1, 1, -1, -1},
      {"private heap and the top heaps: the pool latch", priv, 0, 0x18, -1, 1, 0, 0},
      {"private heap under another latch: nothing", priv, 0, 0x18, 1, 1, -1, -1},
      {"root under a subpool latch: that latch, the root's entry", pool.root(), 3, 0x08, -1, 1, 3, 0},
      {"host not ready for latches: nothing", dur, 0, 0x08, -1, 0, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ready = c.ready;
    if (c.held >= 0) kgh_latch_get(ctx, dur, c.held, nullptr, 0);
    uint32_t gets[8];
    for (int i = 0; i < 8; ++i) gets[i] = pg->lat[i].gets;
    kghds *seen[8];
    void *word = nullptr;
    for (int i = 0; i < 8; ++i) {
      seen[i] = kgh_rec_entry(ctx, i)->heap;
      kgh_rec_entry(ctx, i)->heap = nullptr;
      kgh_rec_entry(ctx, i)->rtn = &word;   // a change's result word
    }
    pg->cf = c.cf;
    int err = kge_protect(ctx, [&] { kghhchk(ctx, c.h, c.I); }, [&](int) { kgekeep(ctx); });
    EXPECT_EQ(err, 0) << pool.host().trace();
    if (err) kgeres(ctx);
    EXPECT_EQ(pg->cf, c.cf);
    pg->cf = 0;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(pg->lat[i].gets - gets[i], i == c.latch ? 1u : 0u) << "latch " << i;
      EXPECT_EQ(kgh_rec_entry(ctx, i)->heap, i == c.entry ? c.h : nullptr) << "entry " << i;
      // Only the entry the check opened is committed.
      EXPECT_EQ(kgh_rec_entry(ctx, i)->rtn, i == c.entry ? nullptr : &word) << "entry " << i;
      kgh_rec_entry(ctx, i)->heap = seen[i];
      kgh_rec_entry(ctx, i)->rtn = nullptr;
    }
    if (c.held >= 0) {
      EXPECT_EQ(pg->hla, c.held);
      EXPECT_EQ(pg->lat[c.held].hold, 1);
      kgh_latch_rel(ctx, c.held);
    }
    EXPECT_EQ(pg->hla, 255);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pg->lat[i].hold, 0) << "latch " << i;
  }
  ctx->kgsupg_.words_kgsup[0] = nullptr;
  kghfre(ctx, dur, &a, KGHAL_FREEABLE, "x");
}

// A dump that avoids latch contention lets the heap's latch go after every
// thousand free chunks it printed and takes it again.
TEST(KghPoolDump, ThousandFreeChunksLetTheLatchGo) {
  Pool pool(1);
  kgsmp *ctx = pool.ctx();
  kghpg_t *pg = kghpgp(ctx);
  kghds *d = pool.heap(1, 0);
  std::vector<void *> v(2100, nullptr);
  for (auto &p : v) kghalo(ctx, d, 40, 0x7fffffff, nullptr, &p, KGHAL_FREEABLE, 0, "x");
  for (size_t i = 0; i < v.size(); i += 2) kghfre(ctx, d, &v[i], KGHAL_FREEABLE, "x");
  for (uint32_t flags : {0x0010u, 0u}) {
    SCOPED_TRACE(flags);
    pool.host().ClearTrace();
    uint32_t gets = pg->lat[1].gets;
    kghdmp_new(ctx, d, 0, flags);
    EXPECT_EQ(pg->lat[1].gets - gets, flags ? 2u : 1u);
    EXPECT_EQ(pg->hla, 255);
    EXPECT_EQ(pg->lat[1].hold, 0);
    bool skipped = pool.host().trace().find("skipping the rest of this free list") != std::string::npos;
    EXPECT_EQ(skipped, flags != 0);
  }
  for (auto &p : v)
    if (p) kghfre(ctx, d, &p, KGHAL_FREEABLE, "x");
  pool.CheckAll();
}

// A shared sub-heap of a pool is released under its subpool latch; one
// whose release was cut short (its newest extent already off the list) is
// finished by the next release or by the clean-up of its latch's entry.
TEST(KghPoolRelease, SharedSubHeapUnderItsLatch) {
  enum Way { Whole, CutThenRelease, CutThenCleanUp };
  for (Way way : {Whole, CutThenRelease, CutThenCleanUp}) {
    SCOPED_TRACE(way);
    Pool pool(3);
    kgsmp *ctx = pool.ctx();
    kghpg_t *pg = kghpgp(ctx);
    auto *sub = static_cast<kghds *>(pool.lh().take(KGH_DS_SIZE(1)));
    kghphini(ctx, sub, 0, 2, 4096, pool.root(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0x01, "shsub");
    ASSERT_EQ(sub->rec, 9);
    ASSERT_NE(sub->spn, 0);
    for (int i = 0; i < 12; ++i) kghalf(ctx, sub, 1500, 0, 0, "x");
    unsigned n = 0;
    for (kghext *x = sub->ext; x; x = x->next) ++n;
    ASSERT_GE(n, 3u);
    EXPECT_GT(pool.LiveChunks(), 0u);
    if (way != Whole) {
      kghext *x = sub->ext;
      sub->ext = x->next;
      sub->nex = x;
      sub->opc = 6;
    }
    uint32_t gets = pg->lat[sub->spn].gets;
    if (way == CutThenCleanUp) {
      kghre *re = kgh_rec_entry(ctx, sub->spn);
      kghundo(ctx, re, sub);
      sub->opc = 0;   // what the clean-up does after the undo
    } else {
      kghfrh(ctx, sub);
      EXPECT_GT(pg->lat[sub->spn].gets, gets);
    }
    EXPECT_EQ(sub->ext, nullptr);
    EXPECT_EQ(sub->nex, nullptr);
    EXPECT_EQ(sub->opc, 0);
    EXPECT_EQ(pg->hla, 255);
    EXPECT_EQ(pg->lat[sub->spn].hold, 0);
    // Every extent went back to the pool.
    EXPECT_EQ(pool.LiveChunks(), 0u);
    pool.CheckAll();
  }
}

// Growing a chunk, setting a mark and releasing to a mark are private-heap
// operations: a shared heap refuses them and keeps no latch.
TEST(KghPoolRefused, PrivateOnlyOperations) {
  Pool pool(2);
  kgsmp *ctx = pool.ctx();
  kghpg_t *pg = kghpgp(ctx);
  kghds *d = pool.heap(1, 0);
  void *a = nullptr;
  kghalo(ctx, d, 200, 0x7fffffff, nullptr, &a, KGHAL_FREEABLE, 0, "x");
  kghmark fake{};
  struct Case {
    const char *what;
    std::function<void()> call;
    const char *error;
  };
  const Case cases[] = {
      {"grow", [&] { kghgrw(ctx, d, a, KGHAL_FREEABLE, 4000, 0, "x"); }, "17184"},
      {"mark", [&] { kghmrk(ctx, d, 0); }, "KGHMRK01"},
      {"release to a mark with checks on", [&] {
         pg->cf = 1;
         kghrsp(ctx, d, &fake);
       }, "17173"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pool.host().ClearTrace();
    int err = kge_protect(ctx, [&] { c.call(); }, [&](int) { kgekeep(ctx); });
    pg->cf = 0;
    EXPECT_NE(err, 0);
    if (err) kgeres(ctx);
    EXPECT_NE(pool.host().trace().find(c.error), std::string::npos) << pool.host().trace().substr(0, 400);
    EXPECT_EQ(pg->lat[1].hold, 0);
    EXPECT_EQ(pg->hla, 255);
  }
  kghfre(ctx, d, &a, KGHAL_FREEABLE, "x");
  pool.CheckAll();
}
