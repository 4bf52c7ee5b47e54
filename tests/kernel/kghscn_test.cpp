// Heap scans and summaries: what the callbacks receive, where scans stop on
// damage, and the heap-tree and extent summaries.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/kernel/kgh_host.h"

using namespace kghtest;

namespace {

struct Seen {
  void *addr;
  size_t size;
  std::string type, cmt;
  uint32_t cls;
  kghds *sub;
};
void Collect(kgsmp *, kghds *, void *arg, void *addr, size_t size, const char *type, const char *cmt, uint32_t cls,
             kghds *sub) {
  static_cast<std::vector<Seen> *>(arg)->push_back({addr, size, type, cmt, cls, sub});
}
struct Text {
  size_t size;
  std::string text;
};
void CollectText(kgsmp *, kghds *, void *arg, size_t size, const char *text) {
  static_cast<std::vector<Text> *>(arg)->push_back({size, text});
}

TEST(KghScn, ChunksOfEveryClassWithTheirTexts) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "scanned");
  kghalp(ctx, h, 40, 0, 0, "perm");
  void *a = kghalf(ctx, h, 100, 0, 0, "chunk a");
  void *b = kghalf(ctx, h, 100, 0, 0, "chunk b");
  kghalf(ctx, h, 100, 0, 0, "1 not a word");   // a comment that is not shown
  kghalo(ctx, h, 64, 0x7fffffff, nullptr, nullptr, KGHAL_MFREE, 0, "marked");
  kghds *sub = host.SubHeap(h, 1024, "child");
  // A second extent of the child: a freeable chunk here.
  while (Extents(sub) < 2) kghalf(ctx, sub, 600, 0, 0, "grow child");
  void *pending = kghalo(ctx, h, 64, 0x7fffffff, nullptr, nullptr, KGHAL_RECR | KGHAL_SUBEXT, 0, "pending");
  kghfrf(ctx, h, b, "chunk b");
  std::vector<Seen> seen;
  kghscn(ctx, h, Collect, &seen);
  std::map<std::string, int> by;
  size_t total = 0, freeb = 0;
  for (const Seen &s : seen) {
    by[s.type + "/" + s.cmt]++;
    total += s.size;
    if (s.type == "free") freeb += s.size;
    if (s.type == "recr" && s.cls == KGHAL_SUBEXT && s.sub) {
      EXPECT_EQ(s.sub, sub);
    }
    if (s.type == "freeable" && s.cmt == "child") {
      EXPECT_EQ(s.sub, sub);
    }
  }
  EXPECT_EQ(total, ChunkBytes(h));
  EXPECT_EQ(freeb, FreeBytes(h));
  EXPECT_EQ(by["freeable/chunk a"], 1);
  EXPECT_EQ(by["freeable/"], 1);
  EXPECT_EQ(by["mark/mark"], 1);
  EXPECT_EQ(by["recr/child"], 1);
  EXPECT_EQ(by["freeable/child"], 1);
  EXPECT_EQ(by["recr/being allocated"], 1);
  EXPECT_GE(by["perm/permanent memory"], 2);
  (void)a;
  (void)pending;

  // The process-private scan goes into the sub-heap instead of its holders,
  // and names a holder without its sub-heap an orphan.
  std::vector<Text> texts;
  kgh_pga_chunk_scan(ctx, host.top(), host.top()->ext, CollectText, &texts);
  std::map<std::string, int> tb;
  for (const Text &t : texts) tb[t.text]++;
  EXPECT_GE(tb["grow child"], 2);
  EXPECT_EQ(tb["chunk a"], 1);
  EXPECT_EQ(tb["orphan extent"], 1);
  EXPECT_EQ(tb["scanned"] + tb["child"], 0);
  texts.clear();
  kgh_pga_heap_scan(ctx, h, CollectText, &texts);   // not a top heap: nothing
  EXPECT_TRUE(texts.empty());
}

// Scans stop silently at a foreign extent and at a damaged chunk; a damaged
// chunk ends only its own extent.
TEST(KghScn, StopsSilentlyAtDamage) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 1024, "damaged");
  for (int i = 0; i < 8; ++i) kghalf(ctx, h, 600, 0, 0, "fill");
  ASSERT_GE(Extents(h), 3u);
  kghext *second = h->ext->next;
  std::vector<Seen> all;
  kghscn(ctx, h, Collect, &all);

  second->heap = host.top();
  std::vector<Seen> seen;
  host.ClearTrace();
  kghscn(ctx, h, Collect, &seen);
  second->heap = h;
  EXPECT_EQ(host.trace(), "");
  size_t first_ext = 0;
  for (const Seen &s : all) {
    if (static_cast<char *>(s.addr) > reinterpret_cast<char *>(h->ext) &&
        static_cast<char *>(s.addr) < reinterpret_cast<char *>(h->ext) + 8192)
      ++first_ext;
  }
  EXPECT_EQ(seen.size(), first_ext);

  // A chunk of size 8 in the newest extent: that extent ends there, the rest are walked.
  kghchk *c = reinterpret_cast<kghchk *>(h->ext + 1);
  kghword saved = c->hdr;
  c->hdr = (c->hdr & ~(kghword)KGH_SZ_MASK) | 8;
  seen.clear();
  kghscn(ctx, h, Collect, &seen);
  c->hdr = saved;
  EXPECT_EQ(seen.size(), all.size() - first_ext);
}

TEST(KghScn, ReservedScanWithoutReservedMemory) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 1024, "nores");
  kghalf(ctx, h, 10, 0, 0, "x");
  std::vector<Seen> seen;
  kghrsc(ctx, h, Collect, &seen);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, "Empty");
  EXPECT_EQ(seen[0].cmt, "No Reserved");
  EXPECT_EQ(seen[0].addr, nullptr);
  kghlrud lru;
  kghlru(ctx, h, &lru);
  lru.rsvmin = 100;   // reserved memory configured, none in the heap
  seen.clear();
  kghrsc(ctx, h, Collect, &seen);
  EXPECT_TRUE(seen.empty());
}

// A checked permanent chunk too small for its trailer is one corrupted piece
// and the free rest.
TEST(KghScn, CheckedPermanentChunkInPieces) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "cpm");
  kghalp(ctx, h, 64, 0, 0, "p");
  kghprm *p = h->perm;
  kghword saved = p->used;
  p->used = KGH_PRMHDR | 0x80000000u;
  std::vector<Seen> seen;
  kghscn(ctx, h, Collect, &seen);
  p->used = saved;
  std::vector<Seen> mine;
  for (const Seen &s : seen)
    if (static_cast<char *>(s.addr) >= reinterpret_cast<char *>(p) &&
        static_cast<char *>(s.addr) < reinterpret_cast<char *>(p) + (p->hdr & KGH_SZ_MASK))
      mine.push_back(s);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].cmt, "corrupted permanent memory");
  EXPECT_EQ(mine[0].size, KGH_PRMHDR);
  EXPECT_EQ(mine[1].cmt, "free permanent memory");
  EXPECT_EQ(mine[0].size + mine[1].size, p->hdr & KGH_SZ_MASK);
}

TEST(KghSummary, HeapTree) {
  Host host;
  kgsmp *ctx = host.ctx();
  EXPECT_EQ(kghhtrctxgetsz(ctx, 0), sizeof(kghhtrctx));
  EXPECT_EQ(kghhtrctxgetsz(ctx, 3), sizeof(kghhtrctx) + 3 * sizeof(kghhtrent));
  kghds *h = host.SubHeap(host.top(), 2048, "root");
  kghalf(ctx, h, 10, 0, 0, "x");
  EXPECT_EQ(kghhtrhcnt(ctx, h), 1u);
  kghds *s1 = host.SubHeap(h, 1024, "s1");
  kghalf(ctx, s1, 10, 0, 0, "x");
  kghds *s2 = host.SubHeap(s1, 512, "s2");
  kghalf(ctx, s2, 10, 0, 0, "x");
  uint32_t n = kghhtrhcnt(ctx, h);
  EXPECT_EQ(n, 3u);
  std::vector<char> mem(kghhtrctxgetsz(ctx, n));
  kghhtrctxini(ctx, mem.data(), (uint32_t)mem.size());
  auto *c = reinterpret_cast<kghhtrctx *>(mem.data());
  EXPECT_EQ(c->cap, n);
  kghhtrsummary(ctx, c, h, 0, nullptr);
  ASSERT_EQ(c->count, 3u);
  // Pre-order: a heap before its sub-heaps.
  EXPECT_STREQ(c->ent[0].name, "root");
  EXPECT_EQ(c->ent[0].depth, 0u);
  EXPECT_STREQ(c->ent[1].name, "s1");
  EXPECT_EQ(c->ent[1].heap, s1);
  EXPECT_EQ(c->ent[2].depth, 2u);
  EXPECT_EQ(c->ent[2].size, ChunkBytes(s2));

  // A depth limit of 1: the heap alone.
  uint32_t limit = 1;
  kghhtrsummary(ctx, c, h, 0x10001, &limit);
  EXPECT_EQ(c->count, 1u);
  // A tree that grew past the count: filled up to the capacity only.
  kghds *s3 = host.SubHeap(h, 1024, "s3");
  kghalf(ctx, s3, 10, 0, 0, "x");
  kghhtrsummary(ctx, c, h, 0, nullptr);
  EXPECT_EQ(c->count, c->cap);
  EXPECT_EQ(Catch(ctx, [&] { kghhtrsummary(ctx, nullptr, h, 0, nullptr); }).first, "kghhtrsummary01");
  EXPECT_EQ(Catch(ctx, [&] { kghhtrsummary(ctx, c, h, 2, nullptr); }).first, "kghhtrsummary03");
  EXPECT_EQ(Catch(ctx, [&] { kghhtrsummary(ctx, c, h, 0x10000, nullptr); }).first, "kghhtrsummary04");
}

TEST(KghSummary, ExtentCountListsFourToALine) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 1024, "five");
  while (Extents(h) < 5) kghalf(ctx, h, 700, 0, 0, "fill");
  ASSERT_EQ(Extents(h), 5u);
  uint32_t count = 0;
  host.ClearTrace();
  EXPECT_EQ(kghgran_summary(ctx, h, &count, 2), 0);
  EXPECT_EQ(count, 5u);
  std::string t = host.trace();
  std::vector<std::string> lines;
  for (size_t p = 0; p < t.size();) {
    size_t e = t.find('\n', p);
    lines.push_back(t.substr(p, e - p));
    p = e + 1;
  }
  ASSERT_EQ(lines.size(), 5u) << t;
  EXPECT_EQ(lines[0].rfind("extent summary for heap 0x", 0), 0u);
  EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), 'x'), 4);
  EXPECT_EQ(lines[1].rfind("  0x", 0), 0u);
  EXPECT_EQ(std::count(lines[2].begin(), lines[2].end(), 'x'), 1);
  EXPECT_EQ(lines[3], "heap extent count 5");
  EXPECT_EQ(lines[4], "total heap extent count = 5");
  host.ClearTrace();
  kghgran_summary(ctx, h, &count, 0);
  EXPECT_EQ(host.trace(), "");
  // Holding another heap latch: counted as a conflict, not waited for.
  kghpgp(ctx)->hla = 3;
  EXPECT_EQ(kghgran_summary(ctx, h, &count, 1), 1);
  EXPECT_EQ(count, 0u);
  kghpgp(ctx)->hla = 255;
}

}  // namespace
