// Heap checks: a sound heap passes silently; each kind of damage is reported
// with its own heap error and unwinds, never faults; the check hooks run from
// heap operations when the check flags ask for them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>

#include "tests/kernel/kgh_host.h"
#include "kernel/kghchk.h"

using namespace kghtest;

namespace {

typedef struct kghchk chunk_t;

// A sub-heap of two extents with freeable, free, mark-freeable, recreatable
// and permanent chunks, and a mark.
struct CheckedHeap {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = nullptr;
  kghlrud lru;
  void *a, *b, *c, *d, *m, *r, *big;
  CheckedHeap() {
    h = host.NewDesc(3);
    static const uint32_t sizes[3] = {0, 100, 400};
    kghini(ctx, h, 2048, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 3, sizes, nullptr, 0, "checked");
    kghlru(ctx, h, &lru);
    kghalp(ctx, h, 40, 0, 0, "perm");
    a = kghalf(ctx, h, 64, 0, 0, "a");
    b = kghalf(ctx, h, 200, 0, 0, "b");
    c = kghalf(ctx, h, 64, 0, 0, "c");
    d = kghalf(ctx, h, 64, 0, 0, "d");
    kghfrf(ctx, h, b, "b");
    r = kghalo(ctx, h, 80, 0x7fffffff, nullptr, nullptr, KGHAL_RECR | kOwnerType, 0, "recr");
    kghupr(ctx, h, r, nullptr);
    kghmrk(ctx, h, 0);
    m = kghalo(ctx, h, 32, 0x7fffffff, nullptr, nullptr, KGHAL_MFREE, 0, "marked");
    kgh_mark_area(ctx, h, m);
    big = kghalf(ctx, h, 1500, 0, 0, "second extent");
  }
  Caught Check() { return Catch(ctx, [&] { kghchk(ctx, h); }); }
};

TEST(KghChk, SoundHeapPassesSilently) {
  CheckedHeap s;
  ASSERT_GE(Extents(s.h), 2u);
  s.host.ClearTrace();
  Caught got = s.Check();
  EXPECT_EQ(got.err, 0) << got.first;
  EXPECT_EQ(s.host.trace(), "");
  // The top heap holding it is sound too, with its sub-heap walked.
  got = Catch(s.ctx, [&] { kghichk(s.ctx, s.host.top(), 1); });
  EXPECT_EQ(got.err, 0) << got.first << s.host.trace();
}

// Each damage, made and then undone, gives its own error.
TEST(KghChk, CorruptionMatrix) {
  CheckedHeap s;
  const size_t pg = (size_t)sysconf(_SC_PAGESIZE);
  char *hole = static_cast<char *>(mmap(nullptr, pg, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(hole, MAP_FAILED);
  // Layout: chunks are cut from the tails of free chunks, and b's room went
  // to the recreatable and mark-freeable chunks, so the oldest extent reads
  // ..., free, d, c, marked, recr, a (last).
  chunk_t *ca = HeaderOf(s.a), *cc = HeaderOf(s.c), *cd = HeaderOf(s.d);
  auto *fb = reinterpret_cast<kghfree *>(cd->prev);
  ASSERT_EQ(cc->prev, cd);
  ASSERT_EQ(fb->hdr & KGH_CLS_MASK, KGH_CLS_FREE);
  kghext *newer = s.h->ext;
  const kghword ha = ca->hdr, hc = cc->hdr, hd = cd->hdr, hp = s.h->perm->hdr;
  kghlst *const bfwd = fb->node.fwd, *const bback = fb->node.back;
  const kghword mk = s.h->mark->magic;
  auto free_of = [](kghword h) { return (h & ~(kghword)KGH_CLS_MASK) | KGH_CLS_FREE; };
  struct Case {
    const char *what;
    std::function<void()> damage;
    const char *first;
  } cases[] = {
      {"overwritten magic", [&] { ca->hdr &= ~(kghword)KGH_MAGIC_MASK; }, "17128"},
      {"size past the extent", [&] { cd->hdr += 0x100000; }, "17158"},
      {"last chunk short of the extent end", [&] { ca->hdr -= 2 * KGH_WORD; }, "17132"},
      {"wrong previous pointer", [&] { cc->prev = ca; }, "17163"},
      {"two free neighbours", [&] { cd->hdr = free_of(hd); }, "17162"},
      {"free chunk on no list", [&] { bback->fwd = bfwd; bfwd->back = bback; }, "17137"},
      {"free-list link to an allocated chunk", [&] { fb->node.fwd = &reinterpret_cast<kghfree *>(ca)->node; },
       "17134"},
      {"free-list link into unreadable memory", [&] { fb->node.fwd = reinterpret_cast<kghlst *>(hole + 64); },
       "17133"},
      {"extent of another heap", [&] { newer->heap = s.host.top(); }, "17125"},
      {"mark without its magic", [&] { s.h->mark->magic = 0; }, "17194"},
      {"permanent chunk of another class", [&] { s.h->perm->hdr ^= KGH_CLS_PERM | KGH_CLS_FREEABLE; }, "17143"},
  };
  auto repair = [&] {
    ca->hdr = ha;
    cc->hdr = hc;
    cd->hdr = hd;
    cc->prev = cd;
    s.h->perm->hdr = hp;
    fb->node.fwd = bfwd;
    fb->node.back = bback;
    bback->fwd = &fb->node;
    bfwd->back = &fb->node;
    newer->heap = s.h;
    s.h->mark->magic = mk;
  };
  for (auto &c : cases) {
    c.damage();
    s.host.ClearTrace();
    Caught got = s.Check();
    repair();
    EXPECT_EQ(got.err, 48001) << c.what;
    EXPECT_EQ(got.first, c.first) << c.what << "\n" << s.host.trace().substr(0, 400);
    EXPECT_NE(s.host.trace().find("Internal heap ERROR " + std::string(c.first)), std::string::npos) << c.what;
    EXPECT_EQ(kghpgp(s.ctx)->errdepth, 0);
    EXPECT_EQ(s.Check().err, 0) << "after repairing " << c.what << "\n" << s.host.trace().substr(0, 400);
  }
  munmap(hole, pg);
}

TEST(KghChk, CycleInTheExtentListAndSkippedHeaps) {
  CheckedHeap s;
  kghext *newer = s.h->ext;
  kghext *older = newer->next;
  newer->next = newer;
  Caught got = s.Check();
  EXPECT_EQ(got.first, "kghichk:cycle");
  // A heap being reset, or checked while a report runs, is not checked.
  s.h->opc = 6;
  EXPECT_EQ(s.Check().err, 0);
  s.h->opc = 0;
  kghpgp(s.ctx)->errdepth = 1;
  EXPECT_EQ(Catch(s.ctx, [&] { kghichk(s.ctx, s.h, 0); }).err, 0);
  kghpgp(s.ctx)->errdepth = 0;
  newer->next = older;
  EXPECT_EQ(s.Check().err, 0);
  EXPECT_EQ(Catch(s.ctx, [&] { kghckf(s.ctx, s.h); }).first, "17124");
}

TEST(KghChk, ChainCheckFollowsPreviousPointers) {
  CheckedHeap s;
  chunk_t *ca = HeaderOf(s.a), *cc = HeaderOf(s.c), *cd = HeaderOf(s.d);
  EXPECT_EQ(Catch(s.ctx, [&] { kghchchk(s.ctx, s.h, ca); }).err, 0);
  // The walk goes backwards from a, over c.
  cc->hdr &= ~(kghword)KGH_MAGIC_MASK;
  s.host.ClearTrace();
  Caught got = Catch(s.ctx, [&] { kghchchk(s.ctx, s.h, ca); });
  EXPECT_EQ(got.first, "17110");
  EXPECT_NE(s.host.trace().find("ERROR:Bad magic number or prv "), std::string::npos);
  cc->hdr |= KGH_MAGIC;
  // A chunk reached from an extent of another heap.
  got = Catch(s.ctx, [&] { kghchchk(s.ctx, s.host.top(), cd); });
  EXPECT_EQ(got.first, "17189");
}

// With check flags set, heap operations check before they change the heap.
TEST(KghChk, HooksRunFromHeapOperations) {
  CheckedHeap s;
  kghpgp(s.ctx)->cf = KGHCF_HEAP | 3;
  void *x = kghalf(s.ctx, s.h, 24, 0, 0, "hooked");
  kghfrf(s.ctx, s.h, x, "hooked");
  chunk_t *cd = HeaderOf(s.d);
  chunk_t *saved = cd->prev;
  cd->prev = nullptr;
  EXPECT_EQ(Catch(s.ctx, [&] { kghalf(s.ctx, s.h, 24, 0, 0, "hooked"); }).first, "17163");
  // A free checks the chunk's chain first: it now ends at d, in no extent of the heap.
  EXPECT_EQ(Catch(s.ctx, [&] { kghfrf(s.ctx, s.h, s.a, "a"); }).first, "17189");
  cd->prev = saved;
  kghpgp(s.ctx)->cf = 0;
}

// After a random sequence the checks pass and the dump's totals agree with
// the heap's lists and size queries.
TEST(KghChk, RandomSequenceBalances) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "random");
  std::mt19937 rng(23);
  std::vector<std::pair<void *, uint32_t>> live;
  kghpgp(ctx)->cf = 3;   // chunk checks on every operation
  for (int i = 0; i < 600; ++i) {
    if (!live.empty() && rng() % 3 == 0) {
      size_t k = rng() % live.size();
      void *slot = live[k].first;
      kghfre(ctx, h, &slot, live[k].second, "random");
      live[k] = live.back();
      live.pop_back();
    } else {
      uint32_t cls = rng() % 4 == 0 ? KGHAL_MFREE : KGHAL_FREEABLE;
      size_t size = 1 + rng() % (rng() % 8 == 0 ? 6000 : 300);
      live.emplace_back(kghalo(ctx, h, size, 0x7fffffff, nullptr, nullptr, cls, 0, "random"), cls);
      if (rng() % 16 == 0) kghalp(ctx, h, rng() % 200, 0, 0, "random perm");
    }
  }
  kghpgp(ctx)->cf = 0;
  EXPECT_EQ(Catch(ctx, [&] { kghchk(ctx, h); }).err, 0) << host.trace().substr(0, 300);
  host.ClearTrace();
  kghidmp(ctx, h);
  const std::string &t = host.trace();
  auto total = [&](const char *label) {
    size_t p = t.find(label);
    EXPECT_NE(p, std::string::npos) << label;
    return std::stoull(t.substr(p + strlen(label)));
  };
  uint64_t inuse = 0, size = 0;
  kgh_heap_sizes(ctx, h, &inuse, &size);
  EXPECT_EQ(total("Total free space   ="), FreeBytes(h));
  size_t held = 0;
  for (kghext *x = h->ext; x; x = x->next) held += HeaderOf(x, x->next ? KGH_FRBHDR : KGH_RCRHDR)->hdr & KGH_SZ_MASK;
  // Every extent's chunks fill its holder but for the two headers.
  EXPECT_EQ(total("Total heap size    ="), held - Extents(h) * KGH_EXTHDR - (Extents(h) - 1) * KGH_FRBHDR - KGH_RCRHDR);
  EXPECT_EQ(t.find("ERROR"), std::string::npos);
  EXPECT_EQ(t.find("Dump of memory"), std::string::npos);
}

}  // namespace
