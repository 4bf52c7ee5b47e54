// The real-free allocator: range mapping, heap creation, first-fit runs,
// coalescing, release back to the system, growth and a randomised model.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "osd/skgm.h"
#include "osd/skgmrf.h"
#include "support/faultprobe.h"
#include "support/printcap.h"

namespace {

std::string printed;
constexpr auto print_fn = qt::print_into<&printed, void, void>;
const skgmrf_cbtab cbtab = {print_fn};

skgmrf_conf conf(uintptr_t unit) {
  skgmrf_conf c;
  memset(&c, 0, sizeof c);
  c.cb = &cbtab;
  c.unit = unit;
  return c;
}

// Resident pages of a range, from mincore.
size_t resident(const void *addr, size_t len) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> v((len + page - 1) / page);
  if (mincore(const_cast<void *>(addr), len, v.data()) != 0) return size_t(-1);
  size_t n = 0;
  for (unsigned char c : v) n += c & 1;
  return n;
}

class RealFree : public ::testing::Test {
 protected:
  void TearDown() override {
    if (heap) skgmrf_destroy(&e, heap);
  }
  skgmrf_heap *make(uint64_t blksz, uint32_t flags = 0, uint64_t maxsize = 0) {
    skgmrf_conf c = conf(4096);
    skgmrf_params p = {maxsize, blksz};
    heap = skgmrf_create(&e, &c, &p, flags);
    return heap;
  }
  slerc e;
  skgmrf_heap *heap = nullptr;
};

TEST_F(RealFree, BlockSizeMustBeAMultipleOfTheUnit) {
  struct Case {
    uint64_t req;
    bool ok;
    uint64_t blksz;
  } cases[] = {{5000, false, 0}, {8192, true, 8192}, {4096, true, 4096}, {12288, true, 16384}};
  for (const Case &c : cases) {
    ASSERT_EQ(make(c.req) != nullptr, c.ok) << c.req;
    if (!c.ok) {
      EXPECT_EQ(e.slercoer, SKGM_EINVAL);
      EXPECT_EQ(e.slercose[0], 1u);
      EXPECT_EQ(e.slercose[1], 4096u);
      continue;
    }
    EXPECT_EQ(heap->blksz, c.blksz);
    EXPECT_EQ(heap->magic, SKGMRF_MAGIC);
    EXPECT_EQ(heap->flags >> 24, uint32_t(SKGMRF_KIND));
    // The first free run starts at block 1, never touched (given back).
    skgmrf_blk *d = skgmrf_desc(heap, 1);
    EXPECT_EQ(d->flags, uint32_t(SKGMRF_FREE | SKGMRF_GIVEN));
    EXPECT_EQ(uint64_t(d->size) * heap->blksz, heap->segs[1].end - heap->segs[1].start);
    skgmrf_destroy(&e, heap);
    heap = nullptr;
  }
}

TEST_F(RealFree, OneMegabyteFreedReleasedAndTakenAgainReadsZeros) {
  const size_t MB = 1 << 20;
  // With a full table the first segment holds the tables and two blocks, so
  // the megabyte gets a segment of its own, which release unmaps whole. With
  // a small table it lies in the first segment and its pages are replaced.
  for (uint32_t flags : {0u, uint32_t(SKGMRF_SMALLTABLE)}) {
    ASSERT_NE(make(4096, flags, flags ? 0 : 0), nullptr);
    char *pad = nullptr;
    if (flags) {
      // A segment of two megabytes, freed; the megabyte takes its first
      // half and another allocation its second, so the freed megabyte is
      // the last free run of a segment that is not all free.
      char *grow = static_cast<char *>(skgmrf_alloc(&e, heap, 2 * MB));
      ASSERT_NE(grow, nullptr);
      skgmrf_free(&e, heap, grow);
    }
    uint64_t reg1 = 1, reg2 = 1;
    skgmrf_statreg(&e, heap, &reg1, &reg2);
    EXPECT_EQ(reg1, heap->bfreeable);
    char *p = static_cast<char *>(skgmrf_alloc(&e, heap, MB));
    ASSERT_NE(p, nullptr);
    if (flags) {
      pad = static_cast<char *>(skgmrf_alloc(&e, heap, MB));
      ASSERT_EQ(pad, p + MB);
    }
    uint32_t b = skgmrf_addrtoblkno(heap, p);
    uint32_t s = skgmrf_blknotosegno(heap, b);
    EXPECT_EQ(skgmrf_blknotoaddr(heap, b), p);
    EXPECT_EQ(heap->balloc, flags ? 2 * MB : MB);
    memset(p, 0xab, MB);
    EXPECT_EQ(resident(p, MB), MB / 4096);
    skgmrf_free(&e, heap, p);
    EXPECT_EQ(heap->balloc, flags ? MB : 0u);
    EXPECT_EQ(reg2, heap->bfreeable);
    EXPECT_GE(heap->bfreeable, MB);
    EXPECT_EQ(static_cast<unsigned char>(p[100]), 0xab);  // freed memory stays mapped
    size_t released = 0;
    ASSERT_EQ(skgmrf_release(&e, heap, MB, &released), 0);
    EXPECT_EQ(released, MB) << flags;
    skgmrf_blk *d = skgmrf_desc(heap, flags ? b : heap->segs[s].first);
    EXPECT_EQ(d->flags & SKGMRF_GIVEN, uint32_t(SKGMRF_GIVEN)) << flags;
    EXPECT_EQ((d->flags & SKGMRF_UNMAPPED) != 0, flags == 0) << flags;
    if (flags) {
      EXPECT_EQ(resident(p, MB), 0u);  // fresh pages, nothing resident
    }
    char *q = static_cast<char *>(skgmrf_alloc(&e, heap, MB));
    ASSERT_NE(q, nullptr);
    if (flags) {
      EXPECT_EQ(q, p);
    }
    for (size_t i = 0; i < MB; i += 512) ASSERT_EQ(q[i], 0) << i;
    skgmrf_statunreg(&e, heap);
    uint64_t before = reg1;
    skgmrf_free(&e, heap, q);
    EXPECT_EQ(reg1, before);  // no longer updated
    skgmrf_destroy(&e, heap);
    heap = nullptr;
  }
}

TEST_F(RealFree, FreeOfAnythingButARunStartDoesNothing) {
  ASSERT_NE(make(4096), nullptr);
  char *p = static_cast<char *>(skgmrf_alloc(&e, heap, 3 * 4096));
  ASSERT_NE(p, nullptr);
  int local;
  void *bad[] = {p + 1, p + 4096, &local, nullptr};
  for (void *a : bad) {
    skgmrf_free(&e, heap, a);
    EXPECT_EQ(heap->nalloc, 1u);
    EXPECT_EQ(heap->balloc, 3u * 4096);
  }
  skgmrf_free(&e, heap, p);
  EXPECT_EQ(heap->nalloc, 0u);
  skgmrf_free(&e, heap, p);  // twice
  EXPECT_EQ(heap->nalloc, 0u);
  EXPECT_EQ(skgmrf_alloc(&e, heap, 0), nullptr);
  EXPECT_EQ(e.slercoer, 0);
  // More blocks than the descriptor limit: one warning, no memory, no code.
  printed.clear();
  EXPECT_EQ(skgmrf_alloc(&e, heap, size_t(SKGMRF_DESC_LIMIT) * 4096), nullptr);
  EXPECT_EQ(printed, "WARNING: out of private memory [2]\n");
  EXPECT_EQ(e.slercoer, 0);
  skgmrf_heap fake;
  memset(&fake, 0, sizeof fake);
  EXPECT_EQ(skgmrf_alloc(&e, &fake, 10), nullptr);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(e.slercose[0], 4u);
  size_t out = 7;
  EXPECT_EQ(skgmrf_release(&e, &fake, 10, &out), -1);
  EXPECT_EQ(e.slercose[0], 7u);
  EXPECT_EQ(out, 0u);
}

TEST_F(RealFree, NeighboursCoalesceOnFree) {
  ASSERT_NE(make(4096, SKGMRF_SMALLTABLE), nullptr);
  char *a = static_cast<char *>(skgmrf_alloc(&e, heap, 4096));
  char *b = static_cast<char *>(skgmrf_alloc(&e, heap, 2 * 4096));
  char *c = static_cast<char *>(skgmrf_alloc(&e, heap, 4096));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(b, a + 4096);
  EXPECT_EQ(c, b + 2 * 4096);
  skgmrf_free(&e, heap, a);
  skgmrf_free(&e, heap, c);
  EXPECT_EQ(heap->nfreeable, 2u);
  skgmrf_free(&e, heap, b);
  EXPECT_EQ(heap->nfreeable, 1u);
  skgmrf_blk *d = skgmrf_desc(heap, skgmrf_addrtoblkno(heap, a));
  EXPECT_EQ(d->flags, uint32_t(SKGMRF_FREE));
  EXPECT_EQ(d->size, 4u);
  // The joined run serves a larger request at the same place.
  EXPECT_EQ(skgmrf_alloc(&e, heap, 4 * 4096), a);
}

TEST_F(RealFree, GrowthAndReleaseOfWholeSegmentsButNeverTheFirst) {
  ASSERT_NE(make(4096), nullptr);
  std::vector<char *> big;
  for (int i = 0; i < 6; ++i) {
    char *p = static_cast<char *>(skgmrf_alloc(&e, heap, 1 << 20));
    ASSERT_NE(p, nullptr);
    memset(p, i + 1, 1 << 20);
    big.push_back(p);
  }
  uint32_t segs = heap->nsegs;
  ASSERT_GT(segs, 1u);
  for (char *p : big) skgmrf_free(&e, heap, p);
  size_t released = 0;
  ASSERT_EQ(skgmrf_release(&e, heap, size_t(1) << 40, &released), 0);
  EXPECT_GE(released, size_t(6) << 20);
  EXPECT_EQ(heap->nsegs, segs);  // segments are unmapped, not forgotten
  for (uint32_t s = 2; s <= heap->nsegs; ++s) {
    skgmrf_blk *d = skgmrf_desc(heap, heap->segs[s].first);
    EXPECT_EQ(d->flags, uint32_t(SKGMRF_FREE | SKGMRF_GIVEN | SKGMRF_UNMAPPED)) << s;
    EXPECT_EQ(qt::read_faults(reinterpret_cast<char *>(heap->segs[s].start)), 1) << s;
  }
  // Segment 1 holds the heap and stays mapped.
  EXPECT_EQ(heap->magic, SKGMRF_MAGIC);
  EXPECT_EQ(qt::read_faults(reinterpret_cast<char *>(heap->segs[1].start)), 0);
  EXPECT_EQ(heap->bfreeable + heap->balloc, 0u);
  // An unmapped segment is mapped again for a request it can hold.
  char *again = static_cast<char *>(skgmrf_alloc(&e, heap, 1 << 20));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(heap->nsegs, segs);
  printed.clear();
  skgmrf_dump(heap, 6);
  EXPECT_NE(printed.find("Dump of Real-Free Memory Allocator Heap"), std::string::npos);
  EXPECT_NE(printed.find("[unmapped]"), std::string::npos);
  EXPECT_NE(printed.find("Alloc whole nblks=256"), std::string::npos);
  EXPECT_NE(printed.find("Segment [002] --"), std::string::npos);
}

TEST(RealFreeRanges, AlignedMappingsAndReMapping) {
  slerc e;
  slercClear(&e);
  int fd = skgmrf_init(&e);
  ASSERT_GE(fd, 0);
  const size_t align = 1 << 21, len = 2 * align;
  char *p = static_cast<char *>(skgmrf_maprange(&e, fd, nullptr, len, 0, align));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
  memset(p, 1, len);
  // Discarding with the no-access flag makes the range fault and frees it.
  ASSERT_EQ(sskgmrf_validaterange(&e, p, fd, 4096, 0, 0, SKGMRF_NOACCESS), 0);
  EXPECT_EQ(qt::read_faults(p), 1);
  ASSERT_EQ(sskgmrf_validaterange(&e, p, fd, 4096, 0, 1, SKGMRF_NOACCESS), 0);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[4096], 1);
  EXPECT_EQ(skgmrf_unmaprange(&e, p, len), 0);
  // A length that is not a multiple of the alignment cannot be trimmed.
  char *q = static_cast<char *>(skgmrf_maprange(&e, fd, nullptr, align + 4096, 0, align));
  if (q) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % align, 0u);
    skgmrf_unmaprange(&e, q, align + 4096);
  }
  EXPECT_EQ(skgmrf_unmaprange(&e, reinterpret_cast<void *>(1), 4096), -1);
  EXPECT_EQ(e.slercose[0], 104u);
  EXPECT_EQ(sskgmrf_destroy(&e, fd), 0);
  EXPECT_EQ(sskgmrf_destroy(&e, fd), -1);
  EXPECT_EQ(e.slercose[0], 102u);
}

TEST_F(RealFree, RandomisedModelOfAllocFreeAndRelease) {
  ASSERT_NE(make(4096), nullptr);
  std::mt19937 rng(20261215);
  struct Live {
    size_t size;
    unsigned char fill;
  };
  std::map<char *, Live> live;
  uint64_t reg1 = 0, reg2 = 0;
  skgmrf_statreg(&e, heap, &reg1, &reg2);
  for (int step = 0; step < 3000; ++step) {
    int op = int(rng() % 10);
    if (op < 5 || live.empty()) {
      size_t size = 1 + rng() % (op == 0 ? (3 << 20) : 40000);
      char *p = static_cast<char *>(skgmrf_alloc(&e, heap, size));
      ASSERT_NE(p, nullptr) << step;
      // No overlap with anything live.
      auto next = live.lower_bound(p);
      if (next != live.end()) {
        ASSERT_LE(p + size, next->first) << step;
      }
      if (next != live.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second.size, p) << step;
      }
      unsigned char fill = static_cast<unsigned char>(rng());
      // The ends and the middle are enough to see a run handed out twice.
      size_t edge = size < 64 ? size : 64;
      memset(p, fill, edge);
      memset(p + size - edge, fill, edge);
      p[size / 2] = char(fill);
      live[p] = {size, fill};
    } else if (op < 9) {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      ASSERT_EQ(static_cast<unsigned char>(it->first[0]), it->second.fill);
      ASSERT_EQ(static_cast<unsigned char>(it->first[it->second.size - 1]), it->second.fill);
      skgmrf_free(&e, heap, it->first);
      live.erase(it);
    } else {
      size_t want = rng() % (4 << 20), got = 0;
      uint64_t freeable = heap->bfreeable;
      ASSERT_EQ(skgmrf_release(&e, heap, want, &got), 0);
      EXPECT_LE(heap->bfreeable, freeable);
    }
    uint64_t bytes = 0;
    for (auto &l : live) bytes += (l.second.size + 4095) / 4096 * 4096;
    ASSERT_EQ(heap->balloc, bytes) << step;
    ASSERT_EQ(heap->nalloc, live.size()) << step;
    ASSERT_EQ(reg1, heap->balloc + heap->bfreeable);
    ASSERT_EQ(reg2, heap->bfreeable);
  }
  for (auto &l : live) {
    ASSERT_EQ(static_cast<unsigned char>(l.first[l.second.size / 2]), l.second.fill);
    skgmrf_free(&e, heap, l.first);
  }
  size_t got = 0;
  ASSERT_EQ(skgmrf_release(&e, heap, size_t(1) << 40, &got), 0);
  EXPECT_EQ(heap->balloc + heap->bfreeable, 0u);
}

TEST_F(RealFree, SmallTableGrowsItsDescriptors) {
  ASSERT_NE(make(4096, SKGMRF_SMALLTABLE), nullptr);
  EXPECT_EQ(heap->avail, uint32_t(SKGMRF_CHUNK));
  // 8 MB in blocks of 4 KB needs more than 1024 descriptors.
  char *p = static_cast<char *>(skgmrf_alloc(&e, heap, 8 << 20));
  ASSERT_NE(p, nullptr);
  EXPECT_GT(heap->avail, uint32_t(SKGMRF_CHUNK));
  memset(p, 9, 8 << 20);
  skgmrf_free(&e, heap, p);
  EXPECT_EQ(heap->nalloc, 0u);
}

}  // namespace
