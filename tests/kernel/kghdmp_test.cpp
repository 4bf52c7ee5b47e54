// Heap dumps and the heap error report: the dump of a small heap built by a
// fixed sequence, chunk lines of damaged chunks, and the report's dumps.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/kernel/kgh_host.h"

using namespace kghtest;

namespace {

// Addresses differ from run to run; sizes and layout do not.
std::string Masked(const std::string &t) {
  static const std::regex addr("0x[0-9a-fA-F]{6,}|\\b[0-9a-f]{10,}\\b");
  return std::regex_replace(t, addr, "@");
}

// A heap with every section: freeable chunks (one freed), a sub-heap held in
// a recreatable chunk, an unpinned recreatable chunk on the LRU, permanent
// memory and a mark with a bound mark-freeable chunk.
struct SmallHeap {
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *h = nullptr;
  kghds *sub = nullptr;
  kghlrud lru;
  void *a = nullptr, *b = nullptr, *c = nullptr, *r = nullptr, *m = nullptr;
  SmallHeap() {
    h = host.NewDesc(3);
    static const uint32_t sizes[3] = {0, 100, 400};
    kghini(ctx, h, 4096, host.top(), KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 3, sizes, nullptr, 0, "small heap");
    kghlru(ctx, h, &lru);
    kghalp(ctx, h, 48, 0, 0, "perm");
    a = kghalf(ctx, h, 40, 0, 0, "chunk a");
    b = kghalf(ctx, h, 200, 0, 0, "chunk b");
    c = kghalf(ctx, h, 64, 0, 0, "chunk c");
    kghfrf(ctx, h, b, "chunk b");
    r = kghalo(ctx, h, 96, 0x7fffffff, nullptr, nullptr, KGHAL_RECR | kOwnerType, 0, "recr");
    kghupr(ctx, h, r, nullptr);
    sub = host.NewDesc(1);
    kghini(ctx, sub, 1024, h, KGH_NOALT, kSubType, KGH_NOSTAT, 1, nullptr, nullptr, 0, "sub heap");
    kghalf(ctx, sub, 100, 0, 0, "in sub");
    kghmrk(ctx, h, 0);
    m = kghalo(ctx, h, 32, 0x7fffffff, nullptr, nullptr, KGHAL_MFREE, 0, "marked");
    kgh_mark_area(ctx, h, m);
  }
};

TEST(KghDmp, GoldenDumpOfASmallHeap) {
  SmallHeap s;
  s.host.ClearTrace();
  kghidmp(s.ctx, s.h);
  const char *want =
      "\n"
      "******************************************************\n"
      "HEAP DUMP heap name=\"small heap\"  desc=@\n"
      " extent sz=0x1040 alt=32767 het=32767 rec=0 flg=2 opc=2\n"
      " parent=@ owner=(nil) nex=(nil) xsz=0xfc8 heap=(nil)\n"
      " fl2=0x20, nex=(nil)\n"
      "EXTENT 0 addr=@\n"
      "  Chunk @ sz=       88    perm      \"perm           \"  alo=88\n"
      "  Chunk @ sz=     2008    perm      \"perm           \"  alo=120\n"
      "  Chunk @ sz=      536    free      \"               \"\n"
      "  Chunk @ sz=     1016    recreate  \"sub heap       \"  latch=(nil)\n"
      "     ds @ sz=     1016 ct=        1\n"
      "  Chunk @ sz=       88    freeable  \"chunk c        \"\n"
      "  Chunk @ sz=       80    mfreeable \"marked         \" prv=@ nxt=@\n"
      "  Chunk @ sz=      144    recreate  \"               \"  latch=(nil)\n"
      "  Chunk @ sz=       64    freeable  \"chunk a        \"\n"
      "Total heap size    =     4024\n"
      "FREE LISTS:\n"
      " Bucket 0 size=24\n"
      "  Chunk @ sz=        0    kghdsx\n"
      " Bucket 1 size=128\n"
      " Bucket 2 size=424\n"
      "  Chunk @ sz=      536    free      \"               \"\n"
      "Total free space   =      536\n"
      "UNPINNED RECREATABLE CHUNKS (lru first):\n"
      "  Chunk @ sz=      144    recreate  \"               \"  latch=(nil)\n"
      "SEPARATOR\n"
      "Unpinned space     =      144  rcr=0 trn=1\n"
      "PERMANENT CHUNKS:\n"
      "  Chunk @ sz=     2008    perm      \"perm           \"  alo=120\n"
      "  Chunk @ sz=       88    perm      \"perm           \"  alo=88\n"
      "Permanent space    =     2096\n"
      "MARKS:\n"
      "  Mark @\n"
      "    Chunk @ sz=       80    mfreeable \"marked         \" prv=@ nxt=@\n"
      "******************************************************\n";
  EXPECT_EQ(Masked(s.host.trace()), want);
}

TEST(KghDmp, HeapWithoutExtentsShowsItsDescriptorOnly) {
  Host host;
  kghds *h = host.SubHeap(host.top(), 4096, "empty");
  host.ClearTrace();
  kghidmp(host.ctx(), h);
  EXPECT_EQ(Masked(host.trace()),
            "\n******************************************************\n"
            "HEAP DUMP heap name=\"empty\"  desc=@\n"
            " extent sz=0x1040 alt=32767 het=32767 rec=0 flg=2 opc=0\n"
            " parent=@ owner=(nil) nex=(nil) xsz=0x0 heap=(nil)\n"
            " fl2=0x20, nex=(nil)\n");
}

// The chunk lines stop a walk at a chunk whose neighbour does not point back,
// and go on past a size that only makes the chunk after next look wrong.
TEST(KghDmp, DamagedNeighboursAreReportedNotFollowed) {
  {
    SmallHeap s;
    kghchk *r = HeaderOf(s.r, KGH_RCRHDR);
    kghchk *saved = r->prev;
    r->prev = HeaderOf(s.c);   // should name the mark-freeable chunk
    s.host.ClearTrace();
    kghidmp(s.ctx, s.h);
    const std::string &t = s.host.trace();
    EXPECT_NE(t.find("NEXT CHUNK'S PREVIOUS POINTER NOT POINTING TO CURRENT CHUNK"), std::string::npos) << t;
    EXPECT_NE(t.find("\nDump of memory from 0x"), std::string::npos);
    // The walk stopped: the chunks behind it are not in the extent section.
    std::string ext = t.substr(0, t.find("Total heap size"));
    EXPECT_EQ(ext.find("chunk a"), std::string::npos) << ext;
    EXPECT_NE(t.find("PERMANENT CHUNKS:"), std::string::npos);
    r->prev = saved;
  }
  {
    SmallHeap s;
    kghchk *m = HeaderOf(s.m, KGH_MFRHDR);
    kghword saved = m->hdr;
    size_t rs = HeaderOf(s.r, KGH_RCRHDR)->hdr & KGH_SZ_MASK;
    m->hdr += rs;   // now reaches over the recreatable chunk
    s.host.ClearTrace();
    kghidmp(s.ctx, s.h);
    const std::string &t = s.host.trace();
    EXPECT_NE(t.find("NEXT NEXT CHUNK'S PREVIOUS POINTER NOT POINTING TO NEXT CHUNK"), std::string::npos) << t;
    EXPECT_NE(t.find("Two suspect chunks will be dumped with their memory contents\n"
                     "The first chunk (above) may have corrupted the size of the second chunk\n"
                     "More likely is that the second chunk has corrupted the following chunk\n"),
              std::string::npos);
    // The walk went on to the mark-freeable chunk, which then stops it.
    std::string ext = t.substr(0, t.find("Total heap size"));
    EXPECT_NE(ext.find("mfreeable \"marked"), std::string::npos) << ext;
    EXPECT_NE(ext.find("NEXT CHUNK'S PREVIOUS POINTER NOT POINTING TO CURRENT CHUNK"), std::string::npos);
    m->hdr = saved;
  }
  {
    SmallHeap s;
    kghchk *c = HeaderOf(s.c);
    kghword saved = c->hdr;
    c->hdr = 0x12345678u & ~(kghword)KGH_MAGIC_MASK;
    s.host.ClearTrace();
    kghidmp(s.ctx, s.h);
    const std::string &t = s.host.trace();
    // Seen from the chunk before it, which is then dumped with its memory.
    EXPECT_NE(t.find("BAD MAGIC NUMBER IN NEXT CHUNK (12345678)"), std::string::npos) << t;
    EXPECT_NE(t.find("\nDump of memory from 0x"), std::string::npos);
    c->hdr = saved;
  }
}

// A heap error writes its banner, the memory around the address and the
// heap's dump, then unwinds.
TEST(KghDmp, HeapErrorReportDumpsTheHeap) {
  SmallHeap s;
  s.host.ClearTrace();
  Caught got = Catch(s.ctx, [&] { kghfrf(s.ctx, s.h, s.b, "again"); });
  EXPECT_EQ(got.first, "17183");
  const std::string &t = s.host.trace();
  size_t banner = t.find("********** Internal heap ERROR 17183 addr=");
  size_t mem = t.find("***** Dump of memory around addr ");
  size_t dump = t.find("HEAP DUMP heap name=\"small heap\"");
  size_t hla = t.find(" Hla: 255\n\n");
  ASSERT_NE(banner, std::string::npos) << t;
  ASSERT_NE(mem, std::string::npos);
  ASSERT_NE(dump, std::string::npos);
  ASSERT_NE(hla, std::string::npos);
  EXPECT_LT(banner, mem);
  EXPECT_LT(mem, dump);
  EXPECT_LT(dump, hla);
  EXPECT_EQ(kghpgp(s.ctx)->errdepth, 0);

  // No address: no memory dump.
  s.host.ClearTrace();
  got = Catch(s.ctx, [&] { kghnerror(s.ctx, s.h, "kghtest:named", nullptr); });
  EXPECT_EQ(got.first, "kghtest:named");
  EXPECT_NE(s.host.trace().find("***** Internal heap ERROR kghtest:named addr=(nil) ds="), std::string::npos);
  EXPECT_EQ(s.host.trace().find("Dump of memory around"), std::string::npos);
  EXPECT_NE(s.host.trace().find("HEAP DUMP heap name=\"small heap\""), std::string::npos);
}

// While a report runs, further heap errors are only traced, five deep; the
// sixth unwinds through the error layer.
TEST(KghDmp, RecursiveErrorsAreTracedThenSignalled) {
  SmallHeap s;
  kghpg_t *pg = kghpgp(s.ctx);
  Caught got = Catch(s.ctx, [&] {
    pg->errdepth = 1;
    for (int i = 0; i < 5; ++i) kgherror(s.ctx, s.h, 17100 + i, i == 0 ? s.a : nullptr);
    EXPECT_EQ(pg->errdepth, 6);
    kgherror(s.ctx, s.h, 17199, nullptr);
    ADD_FAILURE() << "the sixth recursive error returned";
  });
  EXPECT_EQ(got.first, "17199");
  const std::string &t = s.host.trace();
  EXPECT_NE(t.find("**** Recursive heap error: 17100 addr="), std::string::npos) << t;
  EXPECT_NE(t.find("**** Recursive heap error: 17104 addr=(nil)"), std::string::npos);
  EXPECT_EQ(t.find("Recursive heap error: 17199"), std::string::npos);
  // Only the first, with an address, dumped memory.
  EXPECT_EQ(t.find("***** Dump of memory around addr "), t.rfind("***** Dump of memory around addr "));
  EXPECT_NE(t.find("***** Dump of memory around addr "), std::string::npos);
  EXPECT_EQ(pg->errdepth, 0);
}

}  // namespace
