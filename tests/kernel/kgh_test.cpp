// Heap core: initialisation, allocation and free with coalescing, search,
// marks and release, sizes, statistics categories.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/kernel/kgh_host.h"

// The on-demand heap check; its header names the chunk record otherwise.
extern "C" void kghchk_new(kgsmp *ctx, kghds *heap);

using namespace kghtest;

namespace {

// The bytes an extent of a sub-heap holds, from its holder in the parent.
size_t ExtentBytes(kghext *x) {
  // The oldest extent ends the list (its next is null) and sits in a recreatable chunk of the
  // parent, while later ones sit in freeable chunks. The two headers differ in size, so the wrong
  // choice would read the holder's size word from the wrong place.
  uint32_t hdr = x->next ? KGH_FRBHDR : KGH_RCRHDR;
  return (HeaderOf(x, hdr)->hdr & KGH_SZ_MASK) - hdr - KGH_EXTHDR;
}

// This works for sub-heaps only, because ExtentBytes steps back into the parent's chunk header. A
// top heap's extents come straight from the host's allocator and have no such holder in front of
// them.
size_t HeapBytes(kghds *h) {
  size_t t = 0;
  for (kghext *x = h->ext; x; x = x->next) t += ExtentBytes(x);
  return t;
}

size_t PermUnused(kghds *h) {
  size_t t = 0;
  for (kghprm *p = h->perm; p; p = p->next) {
    // The low 31 bits of the used word are the byte count. The top bit is masked off so that it
    // cannot turn the unused tail into a huge number.
    size_t used = p->used & 0x7fffffff;
    t += (p->hdr & KGH_SZ_MASK) - used;
  }
  return t;
}

// total - in use == free bytes + the oldest extent's permanent chunk + unused permanent tails.
void ExpectSizeIdentity(kgsmp *ctx, kghds *h) {
  // The links are checked first, because the sums below walk the same free lists and extents and
  // mean little if those are broken. The checks are EXPECTs, so a failure is recorded and the
  // calling test goes on.
  EXPECT_EQ(CheckHeap(h), "");
  uint64_t inuse = 0, total = 0;
  kgh_heap_sizes(ctx, h, &inuse, &total);
  // The two sides come from different places: total is the heap's own answer, while HeapBytes
  // reads the holders in the parent. An extent the heap forgot to count, or counted twice, shows
  // up here.
  EXPECT_EQ(total, HeapBytes(h));
  EXPECT_EQ(total - inuse, FreeBytes(h) + KGH_FIRSTPERM + PermUnused(h));
}

// Requests up to 512 bytes all give the smallest extent. From 513 on, the overhead is added and
// the sum rounded up, so 4096 becomes 4096 + KGH_EXTOVH, which needs no further rounding.
TEST(KghInit, ExtentSizeRule) {
  Host host;
  struct Case {
    size_t req;
    size_t want;
  } cases[] = {
      {0, KGH_MINEXT},
      {511, KGH_MINEXT},
      {512, KGH_MINEXT},
      {513, KGH_ROUND(513 + KGH_EXTOVH)},
      {4096, 4096 + KGH_EXTOVH},
  };
  for (const Case &c : cases) {
    kghds *h = host.SubHeap(host.top(), c.req, "x");
    EXPECT_EQ(h->extsz, c.want) << c.req;
  }
  // Only the low 16 bits of the size are kept: 0x12345 loses its leading 1 and becomes 0x2345,
  // both in the result and in the context field.
  EXPECT_EQ(kgh_register_extent_size(host.ctx(), 0x12345), 0x2345u);
  EXPECT_EQ(host.ctx()->kghstdeszpga_, 0x2345u);
}

TEST(KghInit, BucketsAndName) {
  Host host;
  kgsmp *ctx = host.ctx();
  {
    // Three entries give two buckets, because the repeated size 0 collapses into one. A bucket's
    // minimum is a chunk size, not a request size: the rounded entry plus the header of its class,
    // which is why even size 0 yields KGH_FRBHDR.
    const uint32_t sizes[] = {0, 0, 100};
    const uint32_t cls[] = {0x2000, 0x2000, 0x2000};
    kghds *h = host.NewDesc(3);
    kghini(ctx, h, 0, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 3, sizes, cls, 0,
           "a name longer than fourteen");
    ASSERT_EQ(h->nbk, 2);
    EXPECT_EQ(kghbkt(h)[0].minsz, KGH_FRBHDR);
    EXPECT_EQ(kghbkt(h)[1].minsz, KGH_ROUND(100) + KGH_FRBHDR);
    // The name is cut to fourteen characters, and the trailing blank counts as the fourteenth.
    EXPECT_STREQ(h->name, "a name longer ");
    EXPECT_TRUE(h->flg & KGHF_INIT);
  }
  {
    // The entries come unsorted and with mixed classes, and the buckets must come out in ascending
    // order of minimum. The two entries of 200 bytes stay separate buckets because their classes
    // add headers of different sizes.
    const uint32_t sizes[] = {400, 200, 100, 200};
    const uint32_t cls[] = {0x2000, 0x3000, 0x1000, 0x4000};
    kghds *h = host.NewDesc(4);
    kghini(ctx, h, 0, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 4, sizes, cls, 0, "sorted");
    std::vector<uint32_t> got;
    for (unsigned i = 0; i < h->nbk; ++i) got.push_back(kghbkt(h)[i].minsz);
    std::vector<uint32_t> want = {KGH_ROUND(100) + KGH_PRMHDR, KGH_ROUND(200) + KGH_MFRHDR,
                                  KGH_ROUND(200) + KGH_RCRHDR, KGH_ROUND(400) + KGH_FRBHDR};
    // The expected minimums are sorted here rather than written in order, since their order
    // depends on the header sizes and not just on the request sizes.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  // A bucket count of 0 or 256 is refused with one code, and a class of 0x5000 with another. The
  // code arrives as the first argument of the internal error, whose number 48001 is the one the
  // host put in its service table.
  struct Bad {
    int nbk;
    uint32_t cls;
    const char *code;
  } bad[] = {{0, 0x2000, "17100"}, {256, 0x2000, "17100"}, {2, 0x5000, "17102"}};
  for (const Bad &b : bad) {
    // The arrays have 300 entries so that even the refused count of 256 stays inside them if they
    // are read.
    std::vector<uint32_t> sizes(300, 64), cls(300, b.cls);
    kghds *h = host.NewDesc(255);
    Caught c = Catch(ctx, [&] {
      kghini(ctx, h, 0, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, b.nbk, sizes.data(), cls.data(), 0, "bad");
    });
    EXPECT_EQ(c.err, 48001);
    EXPECT_EQ(c.first, b.code);
  }
}

// A heap can be set up by copying a template descriptor instead of running kghini again. The
// bucket lists are circular, with their heads inside the descriptor, so a copy needs its heads
// pointed at itself. With plain copied links, both heaps would share the template's lists.
TEST(KghInit, CopyOfATemplate) {
  Host host;
  kgsmp *ctx = host.ctx();
  const uint32_t sizes[] = {64, 512};
  const uint32_t cls[] = {0x2000, 0x2000};
  kghds *tmpl = host.NewDesc(2);
  kghini(ctx, tmpl, 2048, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 2, sizes, cls, 0, "template");
  kghds *a = host.NewDesc(2);
  kghds *b = host.NewDesc(2);
  kghinf(ctx, a, tmpl, host.top());
  kghinf_cmt(ctx, b, tmpl, host.top(), "renamed");
  EXPECT_STREQ(a->name, "template");
  EXPECT_STREQ(b->name, "renamed");
  EXPECT_EQ(a->nbk, 2);
  EXPECT_EQ(kghbkt(a)[1].minsz, kghbkt(tmpl)[1].minsz);
  EXPECT_EQ(a->extsz, tmpl->extsz);
  // Each copy has lists of its own.
  void *pa = kghalf(ctx, a, 100, 0, 0, "a");
  void *pb = kghalf(ctx, b, 100, 0, 0, "b");
  EXPECT_EQ(Extents(a), 1u);
  EXPECT_EQ(Extents(b), 1u);
  // The template must stay without extents after both copies have allocated. If a copy's links
  // still led into the template, memory would turn up in the wrong heap.
  EXPECT_EQ(Extents(tmpl), 0u);
  EXPECT_EQ(CheckHeap(a), "");
  EXPECT_EQ(CheckHeap(b), "");
  kghfrf(ctx, a, pa, "a");
  kghfrf(ctx, b, pb, "b");
  kgh_install_comment(ctx, a, "another name here");
  EXPECT_STREQ(a->name, "another name h");
}

// A heap with the KGHMEM_PGA allocator and a sub-heap beneath it both count as process-private. A
// parentless heap with KGH_NOALT, one with allocator offset 0 and a null heap all answer 0, so the
// query may be asked about null.
TEST(KghInit, PrivateHeapQueries) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *sub = host.SubHeap(host.top(), 1024, "sub");
  kghds *noalt = host.NewDesc(1);
  kghini(ctx, noalt, 1024, nullptr, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "no alt");
  kghds *slab = host.NewDesc(1);
  kghini(ctx, slab, 1024, nullptr, 0, 0, KGH_NOSTAT, 1, nullptr, nullptr, 0, "alt het 0");
  EXPECT_EQ(kghispga(ctx, host.top()), 1);
  EXPECT_EQ(kghispga(ctx, sub), 1);
  EXPECT_EQ(kghispga(ctx, noalt), 0);
  EXPECT_EQ(kghispga(ctx, slab), 0);
  EXPECT_EQ(kghispga(ctx, nullptr), 0);
  EXPECT_EQ(kghisdsnew(ctx, sub, 1), nullptr);
  uint8_t dur = 9, idx = 9;
  EXPECT_EQ(kgh_find_dur_and_idx(ctx, sub, &dur, &idx), 0);
  // The table is indexed by the allocation class shifted down twelve bits, so a class of 0x2000
  // reads entry 2. The permanent entry is 0 because a piece of permanent memory has no header of
  // its own; only the chunk it is carved from has one.
  EXPECT_EQ(kghgchsz()[KGHAL_FREEABLE >> 12], KGH_FRBHDR);
  EXPECT_EQ(kghgchsz()[KGHAL_RECR >> 12], KGH_RCRHDR);
  EXPECT_EQ(kghgchsz()[KGHAL_MFREE >> 12], KGH_MFRHDR);
  EXPECT_EQ(kghgchsz()[KGHAL_PERM >> 12], 0u);
}

TEST(KghAlloc, SmallRequestSizes) {
  Host host;
  kgsmp *ctx = host.ctx();
  // The sizes straddle the rounding edges: a word, one byte more than a word, and 0, which is a
  // valid request and gets a chunk of at least the smallest size.
  for (size_t size : {size_t(0), size_t(1), size_t(KGH_WORD), size_t(KGH_WORD + 1), size_t(100), size_t(1000)}) {
    kghds *h = host.SubHeap(host.top(), 4096, "sizes");
    void *p = kghalf(ctx, h, size, 0, 0, "c");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % KGH_WORD, 0u);
    EXPECT_EQ(ChunkSize(p), HalfChunk(size)) << size;
    EXPECT_EQ(kghlen(ctx, h, p, KGHAL_FREEABLE), HalfChunk(size) - KGH_FRBHDR);
    // Three queries count the same single chunk. kghasp and kghbignsp include its header, while
    // kghbigcasp leaves it out.
    EXPECT_EQ(kghasp(ctx, h), HalfChunk(size));
    EXPECT_EQ(kghbignsp(ctx, h), HalfChunk(size));
    EXPECT_EQ(kghbigcasp(ctx, h), HalfChunk(size) - KGH_FRBHDR);
    EXPECT_STREQ(reinterpret_cast<kghfrb *>(HeaderOf(p))->cmt, "c");
    // The heap is released in each round, so the next size starts from an empty heap and the exact
    // sums above stay those of one chunk.
    kghfrh(ctx, h);
  }
  kghds *empty = host.SubHeap(host.top(), 4096, "empty");
  EXPECT_EQ(kghasp(ctx, empty), 0u);
  EXPECT_EQ(kghbignsp(ctx, empty), 0u);
}

TEST(KghAlloc, FirstExtentRequestToParent) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "first");
  ASSERT_EQ(h->extsz, 4096 + KGH_EXTOVH);
  // The descriptor holds no memory until the first allocation, so this one-byte request is what
  // makes the heap fetch an extent from its parent.
  kghalf(ctx, h, 1, 0, 0, "x");
  ASSERT_EQ(Extents(h), 1u);
  // The desired size is the extent size less one nesting slack; the parent
  // had room, so the holder has exactly that payload.
  kghchk *holder = HeaderOf(h->ext, KGH_RCRHDR);
  // The oldest extent is held by a recreatable chunk. This heap was made with KGH_NOHET, so the
  // holder's type is the plain KGHAL_SUBEXT and not the offset of an owner record.
  EXPECT_EQ(holder->hdr & KGH_CLS_MASK, KGH_CLS_RECR);
  EXPECT_EQ(holder->hdr & KGH_SZ_MASK, KGH_ROUND(h->extsz - KGH_SUBEXT_SLACK) + KGH_RCRHDR);
  EXPECT_EQ(reinterpret_cast<kghrcr *>(holder)->type, KGHAL_SUBEXT);
  EXPECT_EQ(h->ext->heap, h);
  // The oldest extent begins with the permanent chunk and its size-zero marker.
  kghprm *p = reinterpret_cast<kghprm *>(h->ext + 1);
  // The whole header word is compared, so the last bit must be clear too: the extent's free space
  // follows this permanent chunk.
  EXPECT_EQ(p->hdr, KGH_CLS_PERM | KGH_FIRSTPERM | KGH_MAGIC);
  EXPECT_EQ(h->perm, p);
  EXPECT_EQ(kghdsx_get_first_extent(ctx, h), h->ext);
}

// A remainder of exactly KGH_MINCHK is not split off, so the request gets the whole 400-byte hole.
// One word more and the hole is split: the front keeps the remainder as a free chunk and the
// caller gets the tail, which is why the address moves up by extra.
TEST(KghAlloc, SplitOnlyAboveTheSmallestChunk) {
  Host host;
  kgsmp *ctx = host.ctx();
  for (size_t extra : {size_t(KGH_MINCHK), size_t(KGH_MINCHK + KGH_WORD)}) {
    kghds *h = host.SubHeap(host.top(), 4096, "split");
    const size_t hole = 400;
    // The small chunks on both sides stay allocated. Without them the freed hole would merge with
    // free space around it and would no longer be 400 bytes long.
    kghalf(ctx, h, 8, 0, 0, "left");
    void *a = kghalf(ctx, h, hole - KGH_FRBHDR, 0, 0, "hole");
    kghalf(ctx, h, 8, 0, 0, "right");
    kghfrf(ctx, h, a, "hole");
    void *b = kghalf(ctx, h, hole - extra - KGH_FRBHDR, 0, 0, "again");
    if (extra <= KGH_MINCHK) {
      EXPECT_EQ(b, a);
      EXPECT_EQ(ChunkSize(b), hole);
    } else {
      EXPECT_EQ(ChunkSize(b), hole - extra);
      EXPECT_EQ(static_cast<char *>(b), static_cast<char *>(a) + extra);   // the tail is handed out
    }
    ExpectSizeIdentity(ctx, h);
  }
}

// The test keeps its own sum of chunk sizes, headers and rounding included, and after each call
// compares it with two separate queries and with the size identity. An error in the bookkeeping is
// thus pinned to the call that made it.
TEST(KghAlloc, ScriptWithExactSizes) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "script");
  std::vector<void *> live;
  size_t inuse = 0;
  const size_t sizes[] = {10, 200, 33, 64, 500, 8, 120, 1500};
  for (size_t s : sizes) {
    live.push_back(kghalf(ctx, h, s, 1, 0, "script"));
    inuse += HalfChunk(s);
    uint64_t u = 0, t = 0;
    kgh_heap_sizes(ctx, h, &u, &t);
    EXPECT_EQ(u, inuse);
    EXPECT_EQ(kghbigasp(ctx, h), inuse);
    ExpectSizeIdentity(ctx, h);
  }
  // Every second chunk is freed first, so the free chunks lie among allocated ones and the counts
  // are tested on a broken-up heap.
  for (size_t i = 0; i < live.size(); i += 2) {
    inuse -= ChunkSize(live[i]);
    kghfrf(ctx, h, live[i], "script");
    EXPECT_EQ(kghbigasp(ctx, h), inuse);
    ExpectSizeIdentity(ctx, h);
  }
  // Three bytes of permanent memory round up to one word. A header is added once for the chunk the
  // piece is carved from, so this first call costs KGH_PRMHDR + KGH_WORD.
  void *perm = kghalp(ctx, h, 3, 1, 0, "perm");
  ASSERT_NE(perm, nullptr);
  // The first permanent chunk after the oldest extent's own counts its header.
  inuse += KGH_PRMHDR + KGH_WORD;
  EXPECT_EQ(kghbig_permsp(ctx, h), KGH_PRMHDR + KGH_WORD);
  EXPECT_EQ(kghbigasp(ctx, h), inuse);
  ExpectSizeIdentity(ctx, h);
  for (size_t i = 1; i < live.size(); i += 2) kghfrf(ctx, h, live[i], "script");
  EXPECT_EQ(kghbigasp(ctx, h), KGH_PRMHDR + KGH_WORD);
  // With only permanent memory left, kghbignsp answers 0 while kghbigasp still counts it. The two
  // queries differ by exactly that part.
  EXPECT_EQ(kghbignsp(ctx, h), 0u);
  // The permanent space grows by one word with no second header, since the piece comes from the
  // chunk already in use.
  kghalp(ctx, h, 0, 0, 0, "perm");   // a zero size takes one word
  EXPECT_EQ(kghbig_permsp(ctx, h), KGH_PRMHDR + 2 * KGH_WORD);
}

// Freeing x1 and x3 adds two list entries, because x2 still separates them. Freeing x2 then joins
// all three: two entries leave the list and one comes back, so the count ends one above the start.
TEST(KghFree, ThreeWayCoalescing) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "merge");
  void *x1 = kghalf(ctx, h, 40, 0, 0, "1");
  void *x2 = kghalf(ctx, h, 72, 0, 0, "2");
  void *x3 = kghalf(ctx, h, 104, 0, 0, "3");
  void *x4 = kghalf(ctx, h, 24, 0, 0, "4");
  // Tails are handed out, so the chunks lie x4 < x3 < x2 < x1, x1 last.
  ASSERT_EQ(static_cast<char *>(x3) + ChunkSize(x3), static_cast<char *>(x2));
  ASSERT_EQ(static_cast<char *>(x2) + ChunkSize(x2), static_cast<char *>(x1));
  size_t before = 0;
  FreeBytes(h, &before);
  size_t span = ChunkSize(x1) + ChunkSize(x2) + ChunkSize(x3);
  kghfrf(ctx, h, x1, "1");
  kghfrf(ctx, h, x3, "3");
  size_t n = 0;
  FreeBytes(h, &n);
  EXPECT_EQ(n, before + 2);
  kghfrf(ctx, h, x2, "2");
  FreeBytes(h, &n);
  EXPECT_EQ(n, before + 1);
  kghchk *merged = HeaderOf(x3);
  // The merged chunk begins at x3, the lowest of the three. It must take over the last bit from
  // x1, or a walk of the extent would run past its end, and its back link must name x4.
  EXPECT_EQ(merged->hdr & KGH_CLS_MASK, KGH_CLS_FREE);
  EXPECT_EQ(merged->hdr & KGH_SZ_MASK, span);
  EXPECT_TRUE(merged->hdr & KGH_LAST);
  EXPECT_EQ(merged->prev, HeaderOf(x4));
  // It sits on the list of its size: the next request of exactly that size takes it whole.
  EXPECT_EQ(kghalf(ctx, h, span - KGH_FRBHDR, 0, 0, "again"), x3);
  ExpectSizeIdentity(ctx, h);
}

// Freeing the last chunk of an extent does not return the extent; it only sets a flag on the heap
// and another on its parent. The memory goes back when kghfrempty is called, which also clears the
// heap's flag.
TEST(KghFree, EmptyExtentsAreMarkedAndReturned) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 1024, "extents");
  std::vector<void *> v;
  while (Extents(h) < 3) v.push_back(kghalf(ctx, h, 200, 0, 0, "fill"));
  uint64_t parent_before = kghbignsp(ctx, host.top());
  // Free everything in the newest extent.
  kghext *newest = h->ext;
  // The newest extent is at the head of the list. Its address range is its header plus the bytes
  // it holds, and this range picks out which of the saved pointers belong to it.
  char *lo = reinterpret_cast<char *>(newest), *hi = lo + ExtentBytes(newest) + KGH_EXTHDR;
  for (void *&p : v)
    if (p >= static_cast<void *>(lo) && p < static_cast<void *>(hi)) {
      kghfrf(ctx, h, p, "fill");
      // The pointer is cleared so that the later loop, which frees what is left, does not free it
      // a second time.
      p = nullptr;
    }
  EXPECT_TRUE(h->flg & KGHF_EMPTYEXT);
  EXPECT_TRUE(host.top()->fl2 & KGHF2_SUBEMPTY);
  kghfrempty(ctx, h);
  EXPECT_EQ(Extents(h), 2u);
  EXPECT_FALSE(h->flg & KGHF_EMPTYEXT);
  // The parent's count in use drops because the chunk that held the extent was freed there.
  EXPECT_LT(kghbignsp(ctx, host.top()), parent_before);
  // The oldest extent is never returned, even when all of it is free.
  for (void *p : v)
    if (p) kghfrf(ctx, h, p, "fill");
  kghfrempty(ctx, h);
  EXPECT_EQ(Extents(h), 1u);
  EXPECT_EQ(kghbignsp(ctx, h), 0u);
}

// Empty extents lie two levels down, and a single call on the parent must find them in both
// sub-heaps. The parent's KGHF2_SUBEMPTY flag tells it that there is something to look for.
TEST(KghFree, EmptyExtentsOfSubHeapsAreFoundFromTheParent) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *parent = host.SubHeap(host.top(), 65536, "parent");
  kghds *subs[2] = {host.SubHeap(parent, 1024, "sub a"), host.SubHeap(parent, 1024, "sub b")};
  std::vector<void *> v[2];
  for (int k = 0; k < 2; ++k)
    while (Extents(subs[k]) < 3) v[k].push_back(kghalf(ctx, subs[k], 200, 0, 0, "fill"));
  std::vector<kghds *> seen;
  // The callback is a lambda without captures, so it can reach the vector only through a static
  // pointer. It is set on each run, because the vector itself is local to the test.
  static std::vector<kghds *> *seen_p;
  seen_p = &seen;
  kghrcappl(ctx, parent, [](kgsmp *, kghds *h) { seen_p->push_back(h); }, 1);
  // The walk reports the sub-heaps before the heap they hang from, here with the later one first
  // and the parent last.
  EXPECT_EQ(seen, (std::vector<kghds *>{subs[1], subs[0], parent}));
  for (int k = 0; k < 2; ++k)
    for (void *p : v[k]) kghfrf(ctx, subs[k], p, "fill");
  EXPECT_TRUE(parent->fl2 & KGHF2_SUBEMPTY);
  uint64_t before = kghbignsp(ctx, parent);
  kghfrempty_ex(ctx, parent, 0);
  EXPECT_FALSE(parent->fl2 & KGHF2_SUBEMPTY);
  EXPECT_EQ(Extents(subs[0]), 1u);
  EXPECT_EQ(Extents(subs[1]), 1u);
  EXPECT_LT(kghbignsp(ctx, parent), before);
}

// Each kind of misuse must raise its own code, leave a line in the trace and close the error
// report. None of the table's cases may free r, because the steps after the loop still need it
// allocated.
TEST(KghFree, MisuseIsReported) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "misuse");
  kghalf(ctx, h, 8, 0, 0, "left");
  void *a = kghalf(ctx, h, 64, 0, 0, "a");
  kghalf(ctx, h, 8, 0, 0, "right");
  void *r = kghalo(ctx, h, 64, 0x7fffffff, nullptr, nullptr, KGHAL_MFREE, 0, "m");
  // The chunk is freed once here so that the first case is a second free. Its allocated neighbours
  // keep it from merging, so its header stays where it was.
  kghfrf(ctx, h, a, "a");
  struct Case {
    const char *what;
    std::function<void()> fn;
    const char *first;
  } cases[] = {
      {"second kghfrf", [&] { kghfrf(ctx, h, a, "a"); }, "17183"},
      {"kghfrf of null", [&] { kghfrf(ctx, h, nullptr, "a"); }, "kghfrf1"},
      {"kghfrf of another class", [&] { kghfrf(ctx, h, r, "m"); }, "17182"},
      {"kghfre class", [&] { void *s = r; kghfre(ctx, h, &s, 0x1000, "m"); }, "KGHFRE1"},
      // An address that is no chunk address: its header is never read.
      {"kghfrf misaligned", [&] { kghfrf(ctx, h, static_cast<char *>(r) + 1, "m"); }, "17182"},
      {"kghfre misaligned", [&] { void *s = static_cast<char *>(r) + 1; kghfre(ctx, h, &s, KGHAL_MFREE, "m"); },
       "17112"},
      {"kghgrw misaligned", [&] { kghgrw(ctx, h, static_cast<char *>(r) + 1, KGHAL_MFREE, 500, 0, "m"); }, "17114"},
      {"kghlen misaligned", [&] { kghlen(ctx, h, static_cast<char *>(r) + 1, KGHAL_MFREE); }, "17114"},
  };
  // The trace is cleared for each case. Otherwise a case could pass on the text that an earlier
  // one left behind.
  for (auto &c : cases) {
    host.ClearTrace();
    Caught got = Catch(ctx, c.fn);
    EXPECT_EQ(got.err, 48001) << c.what;
    EXPECT_EQ(got.first, c.first) << c.what;
    EXPECT_NE(host.trace().find("Internal heap ERROR " + std::string(c.first)), std::string::npos) << host.trace();
    EXPECT_EQ(kghpgp(ctx)->errdepth, 0);   // the unwinding ended the report
  }
  // kghfre takes the address of the caller's pointer and sets the pointer to null after the free.
  // Putting the stale address back by hand is what makes the second call a double free.
  void *slot = r;
  kghfre(ctx, h, &slot, KGHAL_MFREE, "m");
  EXPECT_EQ(slot, nullptr);
  slot = r;
  Caught got = Catch(ctx, [&] { kghfre(ctx, h, &slot, KGHAL_MFREE, "m"); });
  EXPECT_EQ(got.first, "KGHFRE3");
  void *none = nullptr;
  kghfre(ctx, h, &none, KGHAL_FREEABLE, "none");   // an empty slot is ignored
  ExpectSizeIdentity(ctx, h);
}

// A free whose neighbours disagree with the chunk is reported before the
// heap is touched: the chunk stays allocated and the lists stay as they were.
TEST(KghFree, DamagedNeighboursAreReportedBeforeAnyChange) {
  // All the chunks here are freeable ones, so one header size serves to get from each address to
  // its header.
  auto hdr = [](void *p) { return reinterpret_cast<kghchk *>(static_cast<char *>(p) - KGH_FRBHDR); };
  const kghword kMagicBits = KGH_MAGIC_MASK;
  struct Case {
    const char *what;
    bool free_before;   // the predecessor is free (merged into the extent's free front)
    bool damage_next;   // damage the successor, else the predecessor
    std::function<void(kghchk *)> damage;
    const char *first;
    const char *trace;
  } cases[] = {
      {"successor header", false, true, [&](kghchk *n) { n->hdr &= ~kMagicBits; }, "17147", nullptr},
      {"successor's back link", false, true, [](kghchk *n) { n->prev = n; }, "kghfrf:nxt", "link mismatch chunk"},
      {"predecessor header", false, false, [&](kghchk *p) { p->hdr &= ~kMagicBits; }, "17114", nullptr},
      {"free predecessor's size", true, false, [](kghchk *p) { p->hdr -= KGH_WORD; }, "kghfrf:prv",
       "link mismatch chunk"},
      {"free predecessor in a reserved region", true, false, [](kghchk *p) { p->hdr |= KGH_RSV; }, "17402",
       nullptr},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.what);
    Host host;
    kgsmp *ctx = host.ctx();
    kghds *h = host.SubHeap(host.top(), 4096, "damage");
    // Tails are handed out first: the later chunk lies below the earlier.
    void *next = kghalf(ctx, h, 40, 0, 0, "next");
    void *a = kghalf(ctx, h, 40, 0, 0, "a");
    void *prev = kghalf(ctx, h, 40, 0, 0, "prev");
    // The damage is meant for a particular neighbour, so the layout is asserted before anything is
    // damaged: prev lies directly below a, and next directly above it.
    ASSERT_EQ(hdr(a)->prev, hdr(prev));
    kghchk *victim = hdr(next);
    if (!k.damage_next) {
      if (k.free_before) kghfrf(ctx, h, prev, "prev");
      // If prev was freed it has merged with the free space below it, and the predecessor's header
      // now lies at the start of that larger chunk. The victim is therefore read from a's back
      // link and not from prev.
      victim = hdr(a)->prev;
    }
    // The headers of a and its neighbour, the back link and the free bytes are saved before the
    // damage. The first three allow exact comparison and repair; the last must be taken now, since
    // one case alters the size of a free chunk.
    const kghword before_a = hdr(a)->hdr, before_v = victim->hdr;
    kghchk *const before_vprev = victim->prev;
    const size_t free_before = FreeBytes(h);
    k.damage(victim);
    const kghword damaged_v = victim->hdr;
    host.ClearTrace();
    Caught got = Catch(ctx, [&] { kghfrf(ctx, h, a, "a"); });
    EXPECT_EQ(got.err, 48001);
    EXPECT_EQ(got.first, k.first);
    if (k.trace) {
      EXPECT_NE(host.trace().find(k.trace), std::string::npos) << host.trace();
    }
    EXPECT_EQ(hdr(a)->hdr, before_a);
    // The victim must still hold the damaged value: the failed free neither repaired it nor wrote
    // over it.
    EXPECT_EQ(victim->hdr, damaged_v);
    // Undo the damage: the heap must then be whole and free the chunk.
    victim->hdr = before_v;
    victim->prev = before_vprev;
    EXPECT_EQ(FreeBytes(h), free_before);
    ASSERT_EQ(CheckHeap(h), "");
    // Once the damage is undone, the same free must succeed. This shows that the refused attempt
    // left no half-done state behind.
    kghfrf(ctx, h, a, "a");
    EXPECT_EQ(CheckHeap(h), "");
  }
}

// The sizes near SIZE_MAX test that the limit is compared before the header is added. Adding a
// header of H bytes to SIZE_MAX wraps round to H - 1, which would look like a tiny request that
// can be served.
TEST(KghAlloc, SizeLimitIsAlwaysChecked) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "limit");
  // No check flags are on, so the refusals below come from the ordinary path and not from optional
  // checking.
  ASSERT_EQ(kghpgp(ctx)->cf, 0u);
  for (size_t size : {size_t(KGH_MAXCHK), size_t(0xffffffffu), SIZE_MAX, SIZE_MAX - 7}) {
    host.ClearTrace();
    Caught c = Catch(ctx, [&] { kghalf(ctx, h, size, 0, 0, "huge"); });
    EXPECT_EQ(c.err, 48001) << size;
    EXPECT_EQ(c.first, "KGHALF1");
    EXPECT_NE(host.trace().find("kghalf bad size"), std::string::npos);
  }
  Caught c = Catch(ctx, [&] { kghalp(ctx, h, size_t(KGH_MAXCHK) + 1, 0, 0, "huge"); });
  EXPECT_EQ(c.first, "KGHALP1");
  // The fourth argument is the smallest size the caller accepts, so a minimum of 100 for a size of
  // 50 is a contradiction. Elsewhere 0x7fffffff in that place asks for the full size.
  c = Catch(ctx, [&] { kghalo(ctx, h, 50, 100, nullptr, nullptr, KGHAL_FREEABLE, 0, "range"); });
  EXPECT_EQ(c.first, "17176");
  // A minimum below the cap that passes it once rounded and given its header.
  for (uint32_t cls : {KGHAL_FREEABLE, KGHAL_RECR, KGHAL_MFREE}) {
    size_t minsz = KGH_MAXCHK - KGH_WORD;
    c = Catch(ctx, [&] { kghalo(ctx, h, KGH_MAXCHK, minsz, nullptr, nullptr, cls, 0, "near cap"); });
    EXPECT_EQ(c.first, "KGHALO2") << cls;
  }
  c = Catch(ctx, [&] { kghalo(ctx, h, 50, 0x7fffffff, nullptr, nullptr, 0x5000, 0, "class"); });
  EXPECT_EQ(c.first, "17103");
  // Every request above was refused before the heap tried to grow, so it still has no extent.
  EXPECT_EQ(Extents(h), 0u);
}

// The address comes back both as the result and in the slot, and the slot must be null on entry.
// The second call passes the slot still filled and is refused, so an address held there is not
// overwritten.
TEST(KghAlloc, RangeAndResultSlot) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "range");
  void *slot = nullptr;
  size_t usable = 0;
  void *p = kghalo(ctx, h, 100, 0x7fffffff, &usable, &slot, KGHAL_FREEABLE | KGHAL_ZERO, 0, "r");
  EXPECT_EQ(slot, p);
  // The usable size is the rounded one, not the 100 bytes asked for, and the zero fill must cover
  // all of it.
  EXPECT_EQ(usable, KGH_ROUND(100));
  for (size_t i = 0; i < usable; ++i) ASSERT_EQ(static_cast<char *>(p)[i], 0);
  Caught c = Catch(ctx, [&] { kghalo(ctx, h, 100, 0x7fffffff, nullptr, &slot, KGHAL_FREEABLE, 0, "r"); });
  EXPECT_EQ(c.first, "KGHALO4");
  // A range: anything between the minimum and the size will do.
  void *big = kghalo(ctx, h, 100000, 64, &usable, nullptr, KGHAL_FREEABLE, 0, "big");
  ASSERT_NE(big, nullptr);
  EXPECT_GE(usable, 64u);
  EXPECT_LE(usable, 100000u);
}

// On a heap with this flag a shortage is answered with null, so nothing unwinds and no protected
// block is needed. The flag is set on the descriptor by hand after kghini.
TEST(KghAlloc, NoFailHeapAnswersNull) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "nofail");
  h->fl2 |= KGHF2_NOFAIL;
  // A size range on an empty heap searches only and does not grow.
  EXPECT_EQ(kghalo(ctx, h, 200, 100, nullptr, nullptr, KGHAL_FREEABLE, 0, "r"), nullptr);
  // Setting the budget to what is already used makes the host refuse every further extent, so the
  // next request fails for lack of memory.
  host.set_budget(host.used());
  EXPECT_EQ(kghalo(ctx, h, 200, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "r"), nullptr);
}

TEST(KghAlloc, OutOfProcessMemory) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "oom");
  kghalf(ctx, h, 10, 0, 0, "first");
  host.set_budget(host.used());
  // The shortage ends as the fatal error 48002, with the memory error 48003 still among the
  // recorded errors. The block that catches fatal errors is needed here, and its handler keeps the
  // messages so that they can be read below.
  int32_t err = kge_protect_fatal(ctx, [&] { kghalf(ctx, h, 100000, 0, 0, "too big"); },
                                  [&](int) { kgekeep(ctx); });
  EXPECT_EQ(err, 48002);   // no latch service: the shortage is fatal
  EXPECT_TRUE(kgeiserr(ctx, 48003));
  // The out-of-memory error names the size and both comments.
  int32_t len = 0;
  // Entry 0 is the oldest message, the original shortage. Its first argument is the chunk size
  // with header and rounding, not the 100000 bytes the caller asked for.
  const char *a1 = kgeprm(ctx, 0, 1, &len);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(std::string(a1, len), std::to_string(HalfChunk(100000)));
  const char *a2 = kgeprm(ctx, 0, 2, &len);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(std::string(a2, len), "too big");
  kgeres(ctx);
  // A comment that is the current comment itself is reported as the heap's name.
  err = kge_protect_fatal(ctx, [&] {
    kghalo(ctx, h, 100000, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE, 0, "range");
  }, [&](int) { kgekeep(ctx); });
  EXPECT_EQ(err, 48002);
  a2 = kgeprm(ctx, 0, 2, &len);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(std::string(a2, len), "oom");
  kgeres(ctx);
  // The host counts calls made in report mode and refuses them. Neither failure above may have
  // made one.
  EXPECT_EQ(host.reports(), 0);
}

// With 160 desired and 100 as the minimum, best fit takes the chunk nearest to 160 on either side.
// In the second row 136 is 24 bytes short and 240 is 80 too long, so 136 wins. In the first row
// 184 and 136 are both 24 away and 184 is taken. First fit takes the first chunk of at least 160
// bytes: 200 and 240.
TEST(KghSearch, BestFitAgainstFirstFit) {
  Host host;
  kgsmp *ctx = host.ctx();
  struct Case {
    std::vector<size_t> sizes;   // chunk sizes in list order
    size_t desired;
    size_t best;
    size_t first;
  } cases[] = {
      {{200, 184, 136}, 160, 184, 200},
      {{120, 136, 240}, 160, 136, 240},
  };
  for (const Case &c : cases) {
    kghds *h = host.SubHeap(host.top(), 4096, "fit");
    std::vector<void *> holes;
    // The spacers stay allocated between the holes, so each freed hole keeps its own size and
    // place on the list.
    kghalf(ctx, h, 8, 0, 0, "spacer");
    for (size_t s : c.sizes) {
      holes.push_back(kghalf(ctx, h, s - KGH_FRBHDR, 0, 0, "hole"));
      kghalf(ctx, h, 8, 0, 0, "spacer");
    }
    // Freed last comes first on the list.
    for (size_t i = holes.size(); i-- > 0;) kghfrf(ctx, h, holes[i], "hole");
    kghbk *bk = kghbkt(h);
    kghchk *best = kghsrch_best_fit(h, c.desired, 100, bk, bk + 1);
    kghchk *first = kghsrch(h, c.desired, bk, bk + 1);
    ASSERT_NE(best, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(best->hdr & KGH_SZ_MASK, c.best);
    EXPECT_EQ(first->hdr & KGH_SZ_MASK, c.first);
  }
}

TEST(KghSearch, BucketBoundaries) {
  Host host;
  kgsmp *ctx = host.ctx();
  std::vector<uint32_t> sizes, cls;
  // The bucket minimums are 64 bytes apart. The hole sizes below include one word above bucket
  // 68's minimum, the exact minimum of bucket 69 and a size well past it, where an off-by-one
  // choice would show.
  for (int i = 0; i < 70; ++i) {
    sizes.push_back(64 * (i + 1));
    cls.push_back(0x2000);
  }
  kghds *h = host.NewDesc(70);
  kghini(ctx, h, 65536, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 70, sizes.data(), cls.data(), 0, "many");
  ASSERT_EQ(h->nbk, 70);
  // Every free chunk lands in the bucket whose range holds its size, the
  // binary shortcut notwithstanding.
  std::vector<void *> holes;
  kghalf(ctx, h, 8, 0, 0, "spacer");
  for (size_t s : {size_t(KGH_MINCHK), size_t(88), size_t(64 * 33 + KGH_FRBHDR), size_t(64 * 69 + KGH_FRBHDR + 8),
                   size_t(64 * 70 + KGH_FRBHDR), size_t(64 * 70 + KGH_FRBHDR + 800)}) {
    holes.push_back(kghalf(ctx, h, s - KGH_FRBHDR, 0, 0, "hole"));
    kghalf(ctx, h, 8, 0, 0, "spacer");
  }
  for (void *p : holes) kghfrf(ctx, h, p, "hole");
  kghbk *bk = kghbkt(h);
  for (int i = 0; i < 70; ++i) {
    // The first bucket has no lower limit, since chunks below its minimum have nowhere else to go.
    // The last one has no upper limit.
    uint32_t lo = i == 0 ? 0 : bk[i].minsz;
    uint32_t hi = i == 69 ? UINT32_MAX : bk[i + 1].minsz;
    for (kghlst *n = bk[i].lst.fwd; n != &bk[i].lst; n = n->fwd) {
      auto *c = reinterpret_cast<kghchk *>(reinterpret_cast<char *>(n) - offsetof(kghfree, node));
      size_t s = c->hdr & KGH_SZ_MASK;
      if (s == 0) continue;   // the oldest extent's marker
      EXPECT_GE(s, lo) << i;
      EXPECT_LT(s, hi) << i;
    }
  }
}

// Releasing to a mark must undo what came after it and leave what came before. The mark lives in
// permanent memory itself, so the sizes to restore are taken before kghmrk is called.
TEST(KghMark, ReleaseRestoresSizes) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "marks");
  kghalp(ctx, h, 100, 0, 0, "before");
  void *f = kghalf(ctx, h, 300, 0, 0, "freeable");
  uint64_t u0 = 0, t0 = 0;
  kgh_heap_sizes(ctx, h, &u0, &t0);
  uint64_t perm0 = kghbig_permsp(ctx, h);
  kghprm *cur0 = h->perm;
  kghmark *m = kghmrk(ctx, h, 0);
  ASSERT_EQ(m->magic, KGH_MARK_MAGIC);
  // This is the mark's offset in its chunk. After the release the used size must equal it, which
  // means that the space of the mark itself is given back too.
  size_t off = static_cast<size_t>(reinterpret_cast<char *>(m) - reinterpret_cast<char *>(m->pchk));
  // Permanent memory past the current chunk's end, and mark-freeable chunks bound to the mark.
  for (int i = 0; i < 6; ++i) kghalp(ctx, h, 700, 0, 0, "after");
  // The six pieces of 700 bytes overflow the current permanent chunk, so the release has to drop
  // whole chunks as well as shorten one.
  EXPECT_NE(h->perm, cur0);
  // kgh_mark_area ties this chunk to the mark, so the release must free it. The chunk f was not
  // tied and must survive; it is freed by hand at the end.
  void *mf = kghalo(ctx, h, 90, 0x7fffffff, nullptr, nullptr, KGHAL_MFREE, 0, "bound");
  kgh_mark_area(ctx, h, mf);
  EXPECT_GT(kghbig_permsp(ctx, h), perm0);
  EXPECT_EQ(kghrsp(ctx, h, m), cur0);
  EXPECT_EQ(h->mark, nullptr);
  EXPECT_EQ(h->perm->used & 0x7fffffff, off);
  EXPECT_EQ(kghbig_permsp(ctx, h), perm0);
  uint64_t u1 = 0, t1 = 0;
  kgh_heap_sizes(ctx, h, &u1, &t1);
  // The bytes in use are equal again although six permanent pieces and the tied chunk were never
  // freed one by one.
  EXPECT_EQ(u1, u0);
  ExpectSizeIdentity(ctx, h);
  kghfrf(ctx, h, f, "freeable");
}

// Releasing to the older mark also drops the newer one, which was set after it. A later release to
// the newer mark finds it no longer on the chain and is refused, so marks must be released newest
// first or skipped altogether.
TEST(KghMark, OlderThenNewerIsAnError) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "marks");
  kghalp(ctx, h, 10, 0, 0, "p");
  kghmark *older = kghmrk(ctx, h, 0);
  kghalp(ctx, h, 10, 0, 0, "p");
  kghmark *newer = kghmrk(ctx, h, 0);
  kghalp(ctx, h, 10, 0, 0, "p");
  kghrsp(ctx, h, older);
  EXPECT_EQ(h->mark, nullptr);
  Caught c = Catch(ctx, [&] { kghrsp(ctx, h, newer); });
  EXPECT_EQ(c.err, 48001);
  EXPECT_EQ(c.first, "17177");
  // With checks on, a damaged mark is caught before the chain is walked.
  kghmark *m = kghmrk(ctx, h, 0);
  kghpgp(ctx)->cf = 1;
  // The damaged mark is a copy outside the heap, so the real mark and the chain stay intact. The
  // last line of the test relies on this.
  kghmark bogus = *m;
  bogus.magic = 0;
  c = Catch(ctx, [&] { kghrsp(ctx, h, &bogus); });
  EXPECT_EQ(c.first, "17174");
  kghpgp(ctx)->cf = 0;
  EXPECT_EQ(h->mark, m);
}

// Destroying a sub-heap must give every holder chunk back to the parent. The test compares the
// parent's counts before the sub-heap existed and after it is gone.
TEST(KghRelease, SubHeapDestructionReturnsEveryExtent) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *parent = host.SubHeap(host.top(), 65536, "parent");
  // One chunk stays allocated in the parent throughout, so its counts are not zero and must come
  // back to an exact value.
  kghalf(ctx, parent, 100, 0, 0, "keep");
  uint64_t nsp = kghbignsp(ctx, parent);
  uint64_t inuse0 = 0, total0 = 0;
  kgh_heap_sizes(ctx, parent, &inuse0, &total0);
  kghds *sub = host.SubHeap(parent, 1024, "sub");
  for (int i = 0; i < 2000; ++i) kghalf(ctx, sub, 40 + i % 50, 0, 0, "many");
  kghalp(ctx, sub, 100, 0, 0, "perm");
  ASSERT_GT(Extents(sub), 20u);
  // All the sub-heap takes from its parent, holder headers included, must equal the growth of the
  // parent's count in use.
  EXPECT_EQ(kghbigghs(ctx, sub, 0), kghbignsp(ctx, parent) - nsp);
  kghfrh(ctx, sub);
  EXPECT_EQ(sub->ext, nullptr);
  EXPECT_EQ(sub->perm, nullptr);
  EXPECT_EQ(sub->nex, nullptr);
  EXPECT_EQ(kghbignsp(ctx, parent), nsp);
  uint64_t inuse1 = 0, total1 = 0;
  kgh_heap_sizes(ctx, parent, &inuse1, &total1);
  // Only the bytes in use are compared. The total is left out, since the parent may keep extents
  // it fetched while the sub-heap was growing.
  EXPECT_EQ(inuse1, inuse0);
  // The descriptor can be used again at once.
  EXPECT_NE(kghalf(ctx, sub, 10, 0, 0, "again"), nullptr);
  kghfrh(ctx, sub);
  // Releasing an unused heap does nothing; nor does a second release.
  kghds *fresh = host.SubHeap(parent, 1024, "fresh");
  kghfrh(ctx, fresh);
  kghfrh(ctx, fresh);
  EXPECT_EQ(kghbignsp(ctx, parent), nsp);
  // A top heap gives its extents back to the host.
  kghds *top2 = host.NewDesc(1);
  kghini(ctx, top2, 4096, nullptr, KGHMEM_PGA, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "top2");
  size_t live = host.live_extents();
  for (int i = 0; i < 100; ++i) kghalf(ctx, top2, 500, 0, 0, "t");
  EXPECT_GT(host.live_extents(), live);
  kghfrh(ctx, top2);
  EXPECT_EQ(host.live_extents(), live);
}

// A reset empties a heap without destroying it. With mode 0 all extents stay; with mode 1 all but
// the oldest go back to the parent. No pointer into the heap is used after either.
TEST(KghRelease, ResetKeepsTheOldestExtent) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 1024, "reset");
  while (Extents(h) < 3) kghalf(ctx, h, 300, 0, 0, "fill");
  kghalp(ctx, h, 50, 0, 0, "perm");
  // The mark is left in place on purpose: a reset gives up the permanent memory the mark lies in,
  // so the heap must forget it.
  kghmrk(ctx, h, 0);
  uint64_t parent_before = kghbignsp(ctx, host.top());
  // Mode 0 keeps every extent, each made one free chunk again.
  kghrst(ctx, h, 0);
  EXPECT_EQ(Extents(h), 3u);
  // Everything but the oldest extent's initial permanent chunk must be on the free list again.
  EXPECT_EQ(FreeBytes(h), HeapBytes(h) - KGH_FIRSTPERM);
  EXPECT_EQ(kghbignsp(ctx, host.top()), parent_before);
  EXPECT_EQ(CheckHeap(h), "");
  while (Extents(h) < 4) kghalf(ctx, h, 300, 0, 0, "fill");
  parent_before = kghbignsp(ctx, host.top());
  kghrst(ctx, h, 1);
  ASSERT_EQ(Extents(h), 1u);
  EXPECT_LT(kghbignsp(ctx, host.top()), parent_before);
  EXPECT_EQ(h->mark, nullptr);
  ASSERT_NE(h->perm, nullptr);
  EXPECT_EQ(h->perm->next, nullptr);
  EXPECT_EQ(h->perm->hdr & KGH_SZ_MASK, KGH_FIRSTPERM);
  size_t n = 0;
  EXPECT_EQ(FreeBytes(h, &n), ExtentBytes(h->ext) - KGH_FIRSTPERM);
  EXPECT_EQ(n, 2u);   // the free chunk and the marker
  EXPECT_EQ(kghasp(ctx, h), 0u);
  // The heap must be usable at once after the reset, without another kghini.
  kghfrf(ctx, h, kghalf(ctx, h, 10, 0, 0, "after"), "after");
}

TEST(KghGrow, InPlaceAndByMove) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "grow");
  void *a = kghalf(ctx, h, 64, 0, 0, "a");
  memset(a, 'a', 64);
  // A request for less than the chunk already holds returns the same address and moves nothing.
  EXPECT_EQ(kghgrw(ctx, h, a, KGHAL_FREEABLE, 40, 0, "a"), a);
  // Its predecessor is the big free chunk: it grows in place.
  void *b = kghgrw(ctx, h, a, KGHAL_FREEABLE, 1000, 0, "a");
  EXPECT_GE(kghlen(ctx, h, b, KGHAL_FREEABLE), 1000u);
  // The address may change when the free space in front is taken in, since the chunk then starts
  // lower. The contents must move along, so the bytes are checked and not the address.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<char *>(b)[i], 'a');
  ExpectSizeIdentity(ctx, h);
  // Boxed in by allocated neighbours, it moves.
  void *c = kghalf(ctx, h, 64, 0, 0, "c");
  memset(c, 'c', 64);
  kghalf(ctx, h, 8, 0, 0, "box");
  void *d = kghgrw(ctx, h, c, KGHAL_FREEABLE, 2000, 0, "c");
  EXPECT_NE(d, c);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<char *>(d)[i], 'c');
  ExpectSizeIdentity(ctx, h);
}

// Giving back the end of a chunk follows the rule for splitting: a tail of up to KGH_MINCHK bytes
// cannot become a chunk and stays with the allocation, and one word more is freed. The call clears
// the end pointer in both cases.
TEST(KghFree, EndOfAnAllocationGoesBack) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "fen");
  struct Case {
    size_t from_end;
    size_t back;
  } cases[] = {{KGH_MINCHK - KGH_WORD, 0}, {KGH_MINCHK, 0}, {KGH_MINCHK + KGH_WORD, KGH_MINCHK + KGH_WORD}};
  for (const Case &c : cases) {
    kghalf(ctx, h, 8, 0, 0, "spacer");
    void *p = kghalf(ctx, h, 496, 0, 0, "fen");
    kghalf(ctx, h, 8, 0, 0, "spacer");
    size_t size = ChunkSize(p);
    // The payload ends at the chunk size less its header, so this address lies from_end bytes
    // before the end.
    void *end = static_cast<char *>(p) + (size - KGH_FRBHDR) - c.from_end;
    kghfen(ctx, h, p, KGHAL_FREEABLE, &end, "fen");
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(ChunkSize(p), size - c.back);
    ExpectSizeIdentity(ctx, h);
  }
  // Permanent memory: the current chunk's used size comes back to the end.
  char *pm = static_cast<char *>(kghalp(ctx, h, 200, 0, 0, "perm"));
  uint64_t perm = kghbig_permsp(ctx, h);
  // Keeping 50 of the 200 bytes means keeping the rounded size. With rounding to 8 bytes that is
  // 56, so 144 bytes return to the permanent chunk.
  void *pend = pm + 50;
  kghfen(ctx, h, pm, KGHAL_PERM, &pend, "perm");
  EXPECT_EQ(pend, nullptr);
  EXPECT_EQ(kghbig_permsp(ctx, h), perm - (200 - KGH_ROUND(50)));
  // An end past the allocated part is refused, as is one in front of the allocation further down.
  // The two errors have different codes.
  void *beyond = pm + 400;
  Caught bad = Catch(ctx, [&] { kghfen(ctx, h, pm, KGHAL_PERM, &beyond, "perm"); });
  EXPECT_EQ(bad.first, "17155");
  void *p = kghalf(ctx, h, 100, 0, 0, "fen");
  void *before = static_cast<char *>(p) - 8;
  Caught got = Catch(ctx, [&] { kghfen(ctx, h, p, KGHAL_FREEABLE, &before, "fen"); });
  EXPECT_EQ(got.first, "17154");
}

TEST(KghStats, CategoriesCountChunksAndExtents) {
  Host host;
  kgsmp *ctx = host.ctx();
  static const char *names[] = {"one", "two", "three"};
  kghstent stats[3];
  // The names are numbered from 0x8001, so category 0x8003 is stats[2]. A name that is not
  // registered gives 0x7fff.
  kgh_register_category_names(ctx, 0x8001, 3, names);
  kgh_register_category_stats(ctx, stats);
  EXPECT_EQ(kgh_get_stats_category_index(ctx, "two"), 0x8002);
  EXPECT_EQ(kgh_get_stats_category_index(ctx, "four"), 0x7fff);
  // Counter rules.
  kgh_update_category_stats(ctx, 1, 1, 100, 0x8003);
  kgh_update_category_stats(ctx, 1, 1, 50, 0x8003);
  // The extent count goes 100, 150 and then 30, while the high-water mark stays at 150.
  kgh_update_category_stats(ctx, 0, 1, 120, 0x8003);
  EXPECT_EQ(stats[2].ext, 30u);
  EXPECT_EQ(stats[2].hwm, 150u);
  kgh_update_category_stats(ctx, 1, 0, 40, 0x8003);
  // Taking 100 from a count of 40 stops at 0. The counter must not wrap round to a huge value.
  kgh_update_category_stats(ctx, 0, 0, 100, 0x8003);
  EXPECT_EQ(stats[2].chk, 0u);
  kgh_update_category_stats(ctx, 1, 0, 40, 0x9000);   // out of range
  // A sub-heap counts its chunks and extents.
  kghds *h = host.NewDesc(1);
  kghini(ctx, h, 4096, host.top(), KGH_NOALT, KGH_NOHET, 0x8001, 1, nullptr, nullptr, 0, "counted");
  EXPECT_EQ(h->cstat, 0x8001);
  void *p = kghalf(ctx, h, 100, 0, 0, "c");
  // Chunks are counted by payload, without the header. The permanent piece below likewise adds
  // only its rounded 20 bytes, not the header of its chunk.
  EXPECT_EQ(stats[0].chk, HalfChunk(100) - KGH_FRBHDR);
  EXPECT_EQ(stats[0].ext, h->xsz);
  kghalp(ctx, h, 20, 0, 0, "p");
  EXPECT_EQ(stats[0].chk, HalfChunk(100) - KGH_FRBHDR + KGH_ROUND(20));
  kghfrf(ctx, h, p, "c");
  EXPECT_EQ(stats[0].chk, KGH_ROUND(20));
  kghfrh(ctx, h);
  EXPECT_EQ(stats[0].chk, 0u);
  EXPECT_EQ(stats[0].ext, 0u);
  // The release brings both counts to zero, but the high-water mark outlives the heap.
  EXPECT_GT(stats[0].hwm, 0u);
  // A sub-heap below a counted heap cannot take a category of its own.
  kghini(ctx, h, 4096, host.top(), KGH_NOALT, KGH_NOHET, 0x8001, 1, nullptr, nullptr, 0, "counted");
  kghds *below = host.SubHeap(h, 1024, "below");
  // The call answers with the counted heap above and leaves the lower one without a category. Its
  // extents are already counted there, so a category of its own would count the same memory twice.
  EXPECT_EQ(kghset_stats_category(ctx, below, 0x8002), h);
  EXPECT_EQ(below->cstat, KGH_NOSTAT);
  kgh_unregister_category_stats(ctx);
  EXPECT_EQ(kgh_get_stats_category_index(ctx, "two"), 0x7fff);
  // After the names and counters are withdrawn, an update for a known category must leave the
  // caller's array alone.
  kgh_update_category_stats(ctx, 1, 0, 40, 0x8001);
  EXPECT_EQ(stats[0].chk, 0u);
  // A callback offset is told of every allocation and free.
  kghds *acct = host.NewDesc(1);
  // The category here is the offset of a callback in the memory-service table, not a number of a
  // counter. The first allocation also fetches an extent, yet only two calls are expected, so the
  // callback hears of chunks and not of extents.
  kghini(ctx, acct, 4096, host.top(), KGH_NOALT, KGH_NOHET, kAcctCat, 1, nullptr, nullptr, 0, "acct");
  void *q = kghalf(ctx, acct, 64, 0, 0, "q");
  kghfrf(ctx, acct, q, "q");
  ASSERT_EQ(host.acct_calls.size(), 2u);
  EXPECT_EQ(host.acct_calls[0], std::make_pair(1, size_t(HalfChunk(64) - KGH_FRBHDR)));
  EXPECT_EQ(host.acct_calls[1], std::make_pair(0, size_t(HalfChunk(64) - KGH_FRBHDR)));
}

// With flag 4, new memory is filled with 0xff, and permanent requests are served as freeable
// chunks with headers of their own. A zero-size request remains allowed until KGHCF_ZEROERR is
// added.
TEST(KghCheck, FillsAndPermanentAsFreeable) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = host.SubHeap(host.top(), 4096, "checks");
  kghpgp(ctx)->cf = 4;
  unsigned char *p = static_cast<unsigned char *>(kghalf(ctx, h, 64, 0, 0, "filled"));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0xff);
  void *q = kghalp(ctx, h, 40, 0, 0, "perm");
  EXPECT_TRUE(h->flg & KGHF_PERMFRB);
  EXPECT_EQ(HeaderOf(q)->hdr & KGH_CLS_MASK, KGH_CLS_FREEABLE);
  Caught c = Catch(ctx, [&] { kghalf(ctx, h, 0, 0, 0, "zero"); });
  EXPECT_EQ(c.err, 0);
  kghpgp(ctx)->cf = 4 | KGHCF_ZEROERR;
  c = Catch(ctx, [&] { kghalf(ctx, h, 0, 0, 0, "zero"); });
  EXPECT_EQ(c.first, "17146");
  // The flags are cleared before the host's destructor releases the heaps.
  kghpgp(ctx)->cf = 0;
}

}  // namespace

// Each free list keeps a bound on its chunk sizes so that searches can skip
// it. Random scripts of the calls that link, unlink, split and merge chunks
// must keep every bound at or above its list's sizes, and the fast
// allocation must still take the chunk a plain first-fit walk finds.
TEST(KghSearch, ListBoundsAgreeWithTheLists) {
  // The bucket of a size by the plain forward scan.
  auto bucket_of = [](kghds *h, size_t s) {
    // This is the plain answer to compare with: the last bucket whose minimum is not above the
    // size. It uses none of the heap's shortcuts, so an error in those cannot hide here.
    kghbk *bk = kghbkt(h);
    unsigned i = 0;
    while (i + 1 < h->nbk && s >= bk[i + 1].minsz) ++i;
    return i;
  };
  auto bounds_hold = [&bucket_of](kghds *h) -> std::string {
    kghbk *bk = kghbkt(h);
    for (unsigned i = 0; i < h->nbk; ++i)
      for (kghlst *n = bk[i].lst.fwd; n != &bk[i].lst; n = n->fwd) {
        auto *c = reinterpret_cast<kghchk *>(reinterpret_cast<char *>(n) - offsetof(kghfree, node));
        size_t s = c->hdr & KGH_SZ_MASK;
        // The bound may be higher than the largest chunk on the list, which costs a search some
        // time. If it were lower, a search would skip a list that holds a fit.
        if (s > bk[i].maxsz) return "bucket " + std::to_string(i) + " bound too low";
        if (bucket_of(h, s) != i) return "chunk of " + std::to_string(s) + " on list " + std::to_string(i);
      }
    // The summary word has one bit for each of the first 32 buckets, set exactly when the bound is
    // not zero. A heap with fewer buckets must keep the spare bits clear.
    for (unsigned i = 0; i < 32; ++i) {
      bool bit = (h->lists >> i) & 1;
      if (bit != (i < h->nbk && bk[i].maxsz != 0)) return "summary bit " + std::to_string(i);
    }
    return "";
  };
  // The address kghalf must return: first fit from the size's bucket on,
  // the tail of the chunk when the rest is worth keeping.
  auto first_fit = [](kghds *h, size_t need) -> void * {
    kghbk *bk = kghbkt(h);
    unsigned i = 0;
    while (i + 1 < h->nbk && need >= bk[i + 1].minsz) ++i;
    for (; i < h->nbk; ++i)
      for (kghlst *n = bk[i].lst.fwd; n != &bk[i].lst; n = n->fwd) {
        auto *c = reinterpret_cast<char *>(n) - offsetof(kghfree, node);
        size_t s = reinterpret_cast<kghchk *>(c)->hdr & KGH_SZ_MASK;
        // For a 400-byte chunk and a need of 120, the 280 bytes left over are above KGH_MINCHK, so
        // the result lies 280 bytes into the chunk, past the new header. If too little is left,
        // the chunk is taken from its start.
        if (s >= need) return c + (s - need > KGH_MINCHK ? s - need : 0) + KGH_FRBHDR;
      }
    return nullptr;
  };
  Host host;
  kgsmp *ctx = host.ctx();
  std::vector<uint32_t> sizes, cls;
  for (int i = 0; i < 70; ++i) {
    sizes.push_back(24 * (i + 1));
    cls.push_back(0x2000);
  }
  kghds *many = host.NewDesc(70);
  kghini(ctx, many, 4096, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 70, sizes.data(), cls.data(), 0, "many");
  // Minimums that neither double nor step evenly: octaves with several
  // buckets, octaves with none, neighbours a word apart.
  const uint32_t odd_sizes[] = {8, 40, 48, 56, 100, 300, 310, 320, 1000, 1008, 5000, 5100, 30000};
  const uint32_t odd_cls[13] = {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000,
                                0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000};
  kghds *odd = host.NewDesc(13);
  kghini(ctx, odd, 16384, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 13, odd_sizes, odd_cls, 0, "odd");
  // The four heaps cover different bucket layouts: the host's top heap with sizes that double, a
  // single list, seventy narrow buckets and the uneven set.
  kghds *heaps[] = {host.top(), host.SubHeap(host.top(), 2048, "one list"), many, odd};
  for (kghds *h : heaps) {
    SCOPED_TRACE(h->name);
    // The seed is fixed for each heap, so a failing step number can be reproduced. The low bits of
    // such a generator repeat quickly, which is why the result is shifted before use.
    uint32_t x = 99;
    auto rnd = [&x](uint32_t n) {
      x = x * 1103515245u + 12345u;
      return (x >> 8) % n;
    };
    std::vector<void *> live;
    std::vector<void *> marked;
    for (int step = 0; step < 4000; ++step) {
      uint32_t op = rnd(10);
      size_t sz = rnd(4) == 0 ? 1 + rnd(1500) : 1 + rnd(200);
      if (op < 4 || live.empty()) {
        // The expected address has to be worked out before the call, since the allocation changes
        // the lists. When no fit exists the heap must grow, and then no address can be foretold.
        void *want = first_fit(h, HalfChunk(sz));
        void *p = kghalf(ctx, h, sz, 0, 0, "script");
        if (want) {
          ASSERT_EQ(p, want) << "step " << step;
        }
        live.push_back(p);
      } else if (op < 7) {
        size_t i = rnd((uint32_t)live.size());
        kghfrf(ctx, h, live[i], "script");
        // The last pointer fills the gap and the vector shrinks by one. The order of the live
        // pointers does not matter.
        live[i] = live.back();
        live.pop_back();
      } else if (op == 7) {
        size_t i = rnd((uint32_t)live.size());
        // ChunkSize includes the header, so the new size is above the present payload even when
        // the random part is 0, and each call really has to grow.
        live[i] = kghgrw(ctx, h, live[i], KGHAL_FREEABLE, ChunkSize(live[i]) + rnd(300), 0, "script");
      } else if (op == 8) {
        size_t i = rnd((uint32_t)live.size());
        // The kept size runs from 1 byte to the full payload, so the end always lies inside the
        // allocation and the call is a valid one.
        size_t keep = 1 + rnd((uint32_t)(ChunkSize(live[i]) - KGH_FRBHDR));
        void *end = static_cast<char *>(live[i]) + keep;
        kghfen(ctx, h, live[i], KGHAL_FREEABLE, &end, "script");
      } else if (rnd(3) == 0) {
        kghalp(ctx, h, 1 + rnd(100), 0, 0, "script");
      } else {
        // Half of these requests accept any size down to half of what they ask for, which takes
        // the search through its range path.
        void *p = kghalo(ctx, h, sz, rnd(2) ? 0x7fffffff : sz / 2, nullptr, nullptr, KGHAL_MFREE, 0, "script");
        kghfre(ctx, h, &p, KGHAL_MFREE, "script");
      }
      if (step % 50 == 0) {
        ASSERT_EQ(bounds_hold(h), "") << "step " << step;
        ASSERT_EQ(CheckHeap(h), "") << "step " << step;
      }
    }
    ASSERT_EQ(bounds_hold(h), "");
    // Freeing everything left drives the merging of neighbours, where bounds must rise as chunks
    // grow.
    for (void *p : live) kghfrf(ctx, h, p, "script");
    ASSERT_EQ(bounds_hold(h), "");
    ASSERT_EQ(CheckHeap(h), "");
  }
}

// A long last list goes into size-class order. From then on every request
// served from it takes a chunk of the smallest class that fits (or, when
// its own class has fits only deep down, of a class above), the heap check
// finds the order and the class starts the descriptor names, also after a
// release to a mark frees chunks into the ordered list.
TEST(KghSearch, LongListsGoBySizeClass) {
  // The heap here has a single list, so that list is also the last one and serves every request.
  Host host;
  kgsmp *ctx = host.ctx();
  // The heap's own check reports by raising an internal error. This turns it into text, empty when
  // the heap is whole and otherwise the error's name with the trace.
  auto kernel_check = [ctx, &host](kghds *h) {
    std::string name = InternalError(ctx, [&] { kghchk_new(ctx, h); });
    return name.empty() ? name : name + "\n" + host.trace();
  };
  kghds *heaps[] = {host.SubHeap(host.top(), 8192, "one list")};
  for (kghds *h : heaps) {
    SCOPED_TRACE(h->name);
    kghbk *last = kghbkt(h) + h->nbk - 1;
    // Small holes far outnumber the walk a plain list allows.
    // Spacers come from the last list too, so that they lie between the holes.
    std::vector<void *> live, holes;
    size_t spacer = last->minsz ? last->minsz : 8;
    live.push_back(kghalf(ctx, h, spacer, 0, 0, "spacer"));
    void *big = kghalf(ctx, h, 3000, 0, 0, "big");
    for (int i = 0; i < 400; ++i) {
      live.push_back(kghalf(ctx, h, spacer, 0, 0, "spacer"));
      holes.push_back(kghalf(ctx, h, last->minsz + 40, 0, 0, "hole"));
    }
    live.push_back(kghalf(ctx, h, spacer, 0, 0, "spacer"));
    // The big chunk is freed first and the holes after it. Later frees go to the front of the
    // list, so it ends up behind 400 chunks that are too small for the request.
    kghfrf(ctx, h, big, "big");
    for (void *p : holes) kghfrf(ctx, h, p, "hole");
    EXPECT_EQ(h->ixon, 0) << "a list is put in order by a search, not by frees";
    void *again = kghalf(ctx, h, 3000, 0, 0, "big");
    EXPECT_EQ(again, big) << "the only fit, behind 400 smaller chunks";
    // The search that had to walk so far has switched the list to size-class order, and the flag
    // records it.
    EXPECT_EQ(h->ixon, 1);
    ASSERT_EQ(kernel_check(h), "");
    kghfrf(ctx, h, again, "big");

    uint32_t x = 7;
    auto rnd = [&x](uint32_t n) {
      x = x * 1103515245u + 12345u;
      return (x >> 8) % n;
    };
    // The classes of last-list chunks that fit a request, and the free
    // chunk of the last list that holds an address.
    auto last_list = [last]() {
      // The list is copied as addresses and sizes, because the allocation that follows changes it.
      std::vector<std::pair<char *, size_t>> v;
      for (kghlst *n = last->lst.fwd; n != &last->lst; n = n->fwd) {
        char *c = reinterpret_cast<char *>(n) - offsetof(kghfree, node);
        v.emplace_back(c, reinterpret_cast<kghchk *>(c)->hdr & KGH_SZ_MASK);
      }
      return v;
    };
    kghmark *mark = nullptr;
    for (int step = 0; step < 6000; ++step) {
      // The mark is set halfway, so the release after the loop returns permanent memory into a
      // list that is already in order.
      if (step == 3000) mark = kghmrk(ctx, h, 0);
      uint32_t op = rnd(10);
      size_t sz = rnd(4) == 0 ? 1 + rnd(3000) : 1 + rnd(300);
      if (op < 5 || live.empty()) {
        size_t need = HalfChunk(sz);
        unsigned best = KGH_NCLS;
        auto free_last = last_list();
        for (auto [c, n] : free_last)
          if (n >= need) best = std::min(best, kgh_size_class(n));
        bool from_last = need >= last->minsz || h->nbk == 1;
        void *p = kghalf(ctx, h, sz, 0, 0, "script");
        if (from_last && best < KGH_NCLS) {
          size_t from = 0;
          for (auto [c, n] : free_last)
            if (static_cast<char *>(p) > c && static_cast<char *>(p) < c + n) from = n;
          ASSERT_NE(from, 0u) << "step " << step << ": a fit was on the list";
          unsigned got = kgh_size_class(from);
          if (got != best) {
            // A higher class is accepted only when the best fit was in the request's own class.
            // That class can also hold chunks too small for the request, so a fit may lie deep in
            // it; in any higher class every chunk fits.
            EXPECT_TRUE(got > best && best == kgh_size_class(need)) << "step " << step;
          }
        }
        live.push_back(p);
      } else if (op < 8) {
        size_t i = rnd((uint32_t)live.size());
        kghfrf(ctx, h, live[i], "script");
        live[i] = live.back();
        live.pop_back();
      } else if (op == 8) {
        size_t i = rnd((uint32_t)live.size());
        live[i] = kghgrw(ctx, h, live[i], KGHAL_FREEABLE, ChunkSize(live[i]) + rnd(300), 0, "script");
      } else {
        void *p = kghalo(ctx, h, sz, 0x7fffffff, nullptr, nullptr, KGHAL_MFREE, 0, "script");
        if (rnd(2)) kghfre(ctx, h, &p, KGHAL_MFREE, "script");
        if (rnd(3) == 0) kghalp(ctx, h, 1 + rnd(100), 0, 0, "script");
      }
      if (step % 100 == 0) {
        ASSERT_EQ(kernel_check(h), "") << "step " << step;
        ASSERT_EQ(CheckHeap(h), "") << "step " << step;
      }
    }
    kghrsp(ctx, h, mark);
    EXPECT_EQ(kernel_check(h), "");
    EXPECT_EQ(CheckHeap(h), "");
  }
}

namespace {

// The table mixes sizes below, at and above 4096 bytes with all three chunk classes, since the
// space to skip before a page depends on the header that precedes the memory.
TEST(KghAlloc, PageAlignedChunks) {
  Host host;
  kgsmp *ctx = host.ctx();
  const size_t pg = kghpgp(ctx)->pgsz;
  kghds *h = host.SubHeap(host.top(), 4096, "aligned");
  // A small chunk is allocated first, so the heap already has an extent and a neighbour whose
  // place has nothing to do with pages.
  kghalf(ctx, h, 40, 0, 0, "before");
  struct Case {
    size_t size;
    uint32_t cls;
  } cases[] = {{1, KGHAL_FREEABLE}, {4096, KGHAL_FREEABLE}, {5000, KGHAL_FREEABLE}, {100, KGHAL_MFREE},
               {8192, KGHAL_RECR | 7}};
  std::vector<std::pair<void *, uint32_t>> got;
  for (const Case &c : cases) {
    size_t usable = 0;
    void *p = kghalo(ctx, h, c.size, 0x7fffffff, &usable, nullptr, c.cls | KGHAL_PGALN, 0, "page");
    ASSERT_NE(p, nullptr);
    // The memory starts on a page and covers whole pages.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % pg, 0u) << c.size;
    EXPECT_GE(usable, c.size);
    EXPECT_EQ(usable % pg, 0u) << c.size;
    // The whole usable size is written, not just the size asked for. If it reached past the chunk,
    // the next header would be overwritten and the heap check would fail.
    memset(p, 0x5a, usable);
    EXPECT_EQ(CheckHeap(h), "") << c.size;
    // Only the class bits are kept for the free, so the type number in the recreatable case is
    // dropped.
    got.emplace_back(p, c.cls & KGHAL_CLASS);
  }
  for (auto &g : got) {
    void *slot = g.first;
    kghfre(ctx, h, &slot, g.second, "page");
  }
  ExpectSizeIdentity(ctx, h);
}

TEST(KghAlloc, PageAlignedSubHeapExtents) {
  Host host;
  kgsmp *ctx = host.ctx();
  const size_t pg = kghpgp(ctx)->pgsz;
  kghds *h = host.NewDesc(1);
  // The flag value 0x02 asks for extents aligned to pages.
  kghini(ctx, h, 6000, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0x02, "pgext");
  for (int i = 0; i < 6; ++i) kghalf(ctx, h, 3000, 0, 0, "fill");
  ASSERT_GE(Extents(h), 2u);
  // Later extents begin on a page; in the oldest, held by a recreatable chunk,
  // the extent header sits just before the page.
  for (kghext *x = h->ext; x; x = x->next)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(x->next ? x : x + 1) % pg, 0u);
  EXPECT_EQ(CheckHeap(h), "");
  // The parent is checked as well, because alignment is made by cutting chunks in the parent, and
  // the pieces left over must be proper chunks there. The check is repeated once the extents are
  // returned.
  EXPECT_EQ(CheckHeap(host.top()), "");
  kghfrh(ctx, h);
  EXPECT_EQ(CheckHeap(host.top()), "");
}

}  // namespace

namespace {

// The parent's chunks (offset in its extent, header, predecessor) and its
// free lists in order, as text independent of where the extents landed.
std::string ParentImage(kghds *h) {
  // Two runs get their extents at different addresses, so places are written as an extent number
  // and an offset. The map turns an address found on a free list back into that form.
  std::map<const char *, std::pair<int, const char *>> where;   // chunk -> extent index, extent base
  std::string out;
  int xi = 0;
  for (kghext *x = h->ext; x; x = x->next, ++xi) {
    const char *base = reinterpret_cast<const char *>(x);
    for (kghchk *c = reinterpret_cast<kghchk *>(x + 1);; c = reinterpret_cast<kghchk *>(reinterpret_cast<char *>(c) + (c->hdr & KGH_SZ_MASK))) {
      where[reinterpret_cast<const char *>(c)] = {xi, base};
      // Each line holds a chunk's place, its full header word and the offset of its predecessor,
      // so a difference in size, class, flags or back link makes the texts unequal.
      out += std::to_string(xi) + ":" + std::to_string(reinterpret_cast<char *>(c) - base) + " " +
             std::to_string(c->hdr & ~(kghword)0) + " " +
             (c->prev ? std::to_string(reinterpret_cast<char *>(c->prev) - base) : std::string("-")) + "\n";
      if (c->hdr & KGH_LAST) break;
    }
  }
  kghbk *bk = kghbkt(h);
  for (unsigned i = 0; i < h->nbk; ++i) {
    out += "list " + std::to_string(i) + " max " + std::to_string(bk[i].maxsz) + ":";
    for (kghlst *p = bk[i].lst.fwd; p != &bk[i].lst; p = p->fwd) {
      const char *c = reinterpret_cast<const char *>(p) - offsetof(kghfree, node);
      auto it = where.find(c);
      // An entry that the walk did not meet prints as a question mark. The oldest extent's marker
      // is one, since it lies inside the permanent chunk that the walk steps over.
      out += it == where.end() ? std::string(" ?") : " " + std::to_string(it->second.first) + ":" + std::to_string(c - it->second.second);
    }
    out += "\n";
  }
  // The flags and the opc field are part of the text, so the two ways of release must agree on
  // them as well as on chunks and lists.
  return out + "flags " + std::to_string(h->flg) + " " + std::to_string(h->fl2) + " opc " + std::to_string(h->opc);
}

// Two sub-heaps grow side by side in a parent that also serves chunks of
// its own, so their extents lie in runs broken by strangers; some parent
// chunks are freed around them. Then one sub-heap is destroyed.
std::string DestroyScenario(bool extent_by_extent, int seed) {
  // Each run builds its own host and draws all sizes from the seed, so two runs with one seed make
  // the same calls up to the release.
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *parent = host.SubHeap(host.top(), 65536, "parent");
  kghds *sub = host.SubHeap(parent, 1024, "sub");
  kghds *other = host.SubHeap(parent, 1024, "other");
  std::vector<void *> own;
  uint32_t x = uint32_t(seed);
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    uint32_t r = x >> 16;
    kghalf(ctx, sub, 16 + r % 300, 0, 0, "sub");
    if (r % 7 == 0) kghalf(ctx, other, 16 + r % 200, 0, 0, "other");
    if (r % 11 == 0) own.push_back(kghalf(ctx, parent, 16 + r % 500, 0, 0, "own"));
  }
  // Freeing every second chunk of the parent's own leaves holes beside some of the extents, so the
  // release also has to merge with free neighbours.
  for (size_t i = 0; i < own.size(); i += 2) kghfrf(ctx, parent, own[i], "own");
  EXPECT_EQ(CheckHeap(parent), "");
  // With a check flag on, the release takes the extent-by-extent way.
  if (extent_by_extent) kghpgp(ctx)->cf = KGHCF_NOSUCC;
  kghfrh(ctx, sub);
  // The flag is dropped right after the release, so the check and the image below are taken under
  // the same settings in both runs.
  kghpgp(ctx)->cf = 0;
  EXPECT_EQ(CheckHeap(parent), "");
  EXPECT_EQ(sub->ext, nullptr);
  return ParentImage(parent);
}

}  // namespace

// Releasing a sub-heap in one step is a shortcut and must leave the same parent as returning its
// extents singly, down to the order of the free lists. That order decides which chunk a later
// request gets.
TEST(KghRelease, OneStepReleaseLeavesTheParentAsExtentByExtent) {
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    std::string batched = DestroyScenario(false, seed);
    std::string single = DestroyScenario(true, seed);
    EXPECT_EQ(batched, single);
    // Two empty texts would compare equal, so the length shows that there was a real heap to
    // compare.
    EXPECT_GT(batched.size(), 100u);
  }
}
