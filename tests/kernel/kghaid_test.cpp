// Heap debugging aids: protection settings and the selection of heaps and
// comments, guarded chunks, heap names and chunk comments.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <tuple>
#include <vector>

#include "osd/slrac.h"
#include "tests/kernel/kgh_host.h"

using namespace kghtest;

namespace {

TEST(KghAid, SettingsAreCutToTheirFields) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghmprotpg_t *mp = kghmprotpgp(ctx);
  const std::string longc(40, 'c'), longh(30, 'h');
  kgh_set_chkhp_comment(ctx, longc.c_str(), longh.c_str(), 1, 1, 1);
  EXPECT_EQ(std::string(mp->cmt), std::string(15, 'c'));
  EXPECT_EQ(std::string(mp->heap), std::string(15, 'h'));
  EXPECT_EQ(mp->fixed, 1);
  EXPECT_EQ(mp->all, 1);
  EXPECT_EQ(mp->descend, 1u);
  EXPECT_EQ(mp->marker, 0xdeadbeefu);
  // A fixed choice without descent is refused and stores nothing.
  mp->marker = 0;
  Caught got = Catch(ctx, [&] { kgh_set_chkhp_comment(ctx, "x", "y", 0, 0, 1); });
  EXPECT_EQ(got.first, "kgh_selective_overrun_prot_1");
  EXPECT_EQ(mp->marker, 0u);
  EXPECT_EQ(mp->cmt[0], 'c');
}

TEST(KghAid, SelectionByCommentAndHeapName) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 1024, "plain");
  EXPECT_EQ(kgh_selective_overrun_protect(ctx, h, "anything"), 1);   // settings never stored
  kgh_set_chkhp_comment(ctx, "abcdefghijklmnopqrst", "nomatch", 0, 0, 0);
  h->fl2 &= (uint8_t)~KGHF2_PROTUNSET;
  EXPECT_EQ(kgh_selective_overrun_protect(ctx, h, "abcdefghijklmnXYZ"), 1);   // 14 characters agree
  EXPECT_EQ(kgh_selective_overrun_protect(ctx, h, "abcdefghijklmXYZ"), 0);
  kgh_set_chkhp_comment(ctx, "short", "nomatch", 0, 0, 0);
  EXPECT_EQ(kgh_selective_overrun_protect(ctx, h, "short"), 1);
  EXPECT_EQ(kgh_selective_overrun_protect(ctx, h, "shorter"), 0);
  EXPECT_EQ(kgh_selective_overrun_protect(ctx, h, nullptr), 0);

  // By heap name, decided at a sub-heap's first use.
  for (uint32_t descend : {1u, 0u}) {
    kgh_set_chkhp_comment(ctx, "none", "target", descend, 0, 0);
    kghds *n = host.SubHeap(host.top(), 2048, "target");
    kghds *sub = host.SubHeap(n, 1024, "leaf");
    sub->fl2 |= KGHF2_PROTUNSET;
    n->fl2 |= KGHF2_PROTUNSET;
    n->fl2 &= (uint8_t)~KGHF2_PROTSEL;
    int chosen = kgh_selective_overrun_protect(ctx, sub, "other");
    EXPECT_EQ(chosen, descend ? 1 : 0);
    EXPECT_TRUE(n->fl2 & KGHF2_PROTSEL) << descend;
    EXPECT_EQ((sub->fl2 & KGHF2_PROTSEL) != 0, descend != 0);
    EXPECT_FALSE(sub->fl2 & KGHF2_PROTUNSET);
    EXPECT_FALSE(n->fl2 & KGHF2_PROTUNSET);
  }
}

int Protect(kgsmp *, void *addr, size_t len, int32_t mode) {
  return mprotect(addr, len, mode == 1 ? PROT_NONE : PROT_READ | PROT_WRITE);
}

// A guarded chunk's memory ends at a protected page, made accessible again
// when the chunk is freed.
TEST(KghAid, GuardedChunks) {
  Host host;
  kgsmp *ctx = host.ctx();
  const_cast<kgsf *>(ctx->kgsfpt_)->protect = &Protect;
  const size_t pg = kghpgp(ctx)->pgsz;
  kghds *h = host.SubHeap(host.top(), 4096, "guarded");
  kghalf(ctx, h, 40, 0, 0, "plain");
  kghpgp(ctx)->cf = KGHCF_PROTALL;
  std::vector<std::pair<char *, size_t>> got;
  for (size_t size : {size_t(1), size_t(100), size_t(5000)}) {
    char *p = static_cast<char *>(kghalf(ctx, h, size, 0, 0, "guarded"));
    size_t usable = kghwrlen(ctx, h, p, KGHAL_FREEABLE);
    EXPECT_EQ(usable, std::max<size_t>(KGH_ROUND(size), KGH_MINCHK - KGH_FRBHDR)) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p + usable) % pg, 0u) << size;
    EXPECT_EQ(slrac(p + usable - 1, 1), 0);
    EXPECT_NE(slrac(p + usable, 1), 0) << size;
    memset(p, 0x5a, usable);
    got.emplace_back(p, usable);
  }
  EXPECT_TRUE(h->flg & KGHF_PROT);
  kghpgp(ctx)->cf = 0;
  EXPECT_EQ(CheckHeap(h), "");
  kghfrf(ctx, h, got[0].first, "guarded");
  EXPECT_EQ(slrac(got[0].first + got[0].second, 1), 0);   // the page is ordinary memory again
  // The rest go with the heap.
  kghfrh(ctx, h);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(slrac(got[i].first + got[i].second, 1), 0) << i;
}

TEST(KghAid, HeapNamesAndComments) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 1024, "old");
  kgh_update_comment(ctx, h, "abcdefghij", "klmnop");
  EXPECT_STREQ(h->name, "abcdefghij^klm");
  kgh_update_comment(ctx, h, nullptr, "x");
  EXPECT_STREQ(h->name, "abcdefghij^klm");

  void *p = kghalf(ctx, h, 30, 0, 0, "before");
  kgh_overwrite_comment(ctx, p, KGHAL_FREEABLE, "after");
  EXPECT_STREQ(reinterpret_cast<kghfrb *>(HeaderOf(p))->cmt, "after");
  kgh_overwrite_comment(ctx, p, KGHAL_MFREE, "ignored");
  EXPECT_STREQ(reinterpret_cast<kghfrb *>(HeaderOf(p))->cmt, "after");
  HeaderOf(p)->hdr &= ~(kghword)KGH_MAGIC_MASK;
  EXPECT_EQ(Catch(ctx, [&] { kgh_overwrite_comment(ctx, p, KGHAL_FREEABLE, "x"); }).first,
            "kgh_overwrite_comment:kghhdmag");
  HeaderOf(p)->hdr |= KGH_MAGIC;
}

void Piece(kgsmp *, kghds *, void *arg, void *addr, size_t size, const char *, const char *cmt, uint32_t, kghds *) {
  static_cast<std::vector<std::tuple<void *, size_t, std::string>> *>(arg)->emplace_back(addr, size, cmt);
}

// Checked permanent memory: records with comments and a trailer that keeps
// naming the first record, read back by the scan and the dump.
TEST(KghAid, CheckedPermanentMemory) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "cpm");
  kghalp(ctx, h, 64, 0, 0, "plain perm");
  kghprm *p = h->perm;
  const size_t first = KGH_ROUND(p->used);
  struct {
    size_t n;
    const char *cmt;
  } allocs[] = {{40, "one"}, {24, "two"}, {100, "three"}};
  int already = 0;
  for (auto &a : allocs) {
    void *m = kghaddcpm(ctx, nullptr, h, already, 0, p, a.n);
    memset(m, 0x33, a.n);
    kghcompletecpm(ctx, nullptr, h, m, p, a.cmt);
    already = 1;
    kghword *t = reinterpret_cast<kghword *>(reinterpret_cast<char *>(p) + KGH_ROUND(p->used & 0x7fffffff) -
                                             2 * KGH_WORD);
    EXPECT_EQ(t[0] & KGH_SZ_MASK, first) << a.cmt;   // the trailer names the first record
  }
  EXPECT_TRUE(p->used & 0x80000000u);
  std::vector<std::tuple<void *, size_t, std::string>> pieces;
  kghscn(ctx, h, Piece, &pieces);
  std::vector<std::pair<size_t, std::string>> mine;
  for (auto &pc : pieces)
    if (static_cast<char *>(std::get<0>(pc)) >= reinterpret_cast<char *>(p) &&
        static_cast<char *>(std::get<0>(pc)) < reinterpret_cast<char *>(p) + (p->hdr & KGH_SZ_MASK))
      mine.emplace_back(std::get<1>(pc), std::get<2>(pc));
  std::vector<std::pair<size_t, std::string>> want = {
      {first, "permanent memory"},
      {2 * KGH_WORD + KGH_ROUND(40), "one"},
      {2 * KGH_WORD + KGH_ROUND(24), "two"},
      {2 * KGH_WORD + KGH_ROUND(100), "three"},
      {2 * KGH_WORD, "CPM trailer"},
      {(p->hdr & KGH_SZ_MASK) - (p->used & 0x7fffffff), "free permanent memory"}};
  EXPECT_EQ(mine, want);

  host.ClearTrace();
  kghidmp(ctx, h);
  EXPECT_NE(host.trace().find("cprm      \"two            \"\n"), std::string::npos) << host.trace();
  EXPECT_NE(host.trace().find("cprm      \"CPM trailer    \"\n"), std::string::npos);
  // A damaged record is named in the dump and cut short in the scan.
  kghword *rec2 = reinterpret_cast<kghword *>(reinterpret_cast<char *>(p) + first + 2 * KGH_WORD + KGH_ROUND(40));
  kghword saved = rec2[0];
  rec2[0] = 0;
  host.ClearTrace();
  kghidmp(ctx, h);
  EXPECT_NE(host.trace().find("cprm      CORRUPTED CPM\n"), std::string::npos) << host.trace();
  pieces.clear();
  kghscn(ctx, h, Piece, &pieces);
  bool corrupted = false;
  for (auto &pc : pieces) corrupted |= std::get<2>(pc) == "corrupted permanent memory";
  EXPECT_TRUE(corrupted);
  rec2[0] = saved;
}

}  // namespace
