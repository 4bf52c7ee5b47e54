// The growable chunked array: chunk shapes, growth through the three levels,
// the growth limit and allocation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "client/kopd.h"
#include "support/testheap.h"

namespace {

// Allocator on the test heap that counts live blocks and can be told to fail.
struct Mem {
  long live = 0;
  long fail_after = -1;    // allocations left before failing; -1 never
  static void *alloc(void *ctx, size_t n) {
    auto *m = static_cast<Mem *>(ctx);
    if (m->fail_after == 0) return nullptr;
    if (m->fail_after > 0) --m->fail_after;
    ++m->live;
    return qt::heap_alloc(n, "kopd test");
  }
  static void free(void *ctx, void *p) {
    --static_cast<Mem *>(ctx)->live;
    qt::heap_free(p, "kopd test");
  }
};

// Appends as the array's users do: grow when the next position reaches the capacity.
template <class T>
bool append(kopdar *ar, const T &v) {
  if (uint32_t(ar->next_kopdar) == ar->cap_kopdar && kopdmm(ar) != 0) return false;
  memcpy(kopdent(ar, uint32_t(ar->next_kopdar - 1), sizeof(T)), &v, sizeof(T));
  ar->next_kopdar++;
  return true;
}

TEST(Kopd, ChunkShapeFollowsTheEntrySize) {
  struct Case {
    size_t esize;
    uint8_t shift;
  } cases[] = {{8, 8}, {1, 11}, {24, 7}, {700, 2}, {1024, 1}, {2048, 1}, {5000, 1}};
  for (const Case &c : cases) {
    Mem m;
    kopdar *ar = kopdarnew(Mem::alloc, Mem::free, &m, c.esize);
    ASSERT_NE(ar, nullptr);
    uint32_t per = 1u << c.shift;
    EXPECT_EQ(ar->cshift_kopdar, c.shift) << c.esize;
    EXPECT_EQ(ar->cap_kopdar, per);
    EXPECT_EQ(ar->step_kopdar, per);
    EXPECT_EQ(ar->emask_kopdar, per - 1);
    EXPECT_EQ(ar->cmask_kopdar, 0xffu << c.shift);
    EXPECT_EQ(ar->dmask_kopdar, 0xff00u << c.shift);
    EXPECT_EQ(ar->dshift_kopdar, c.shift + 8);
    EXPECT_EQ(ar->csize_kopdar, c.esize * per);
    EXPECT_EQ(ar->next_kopdar, 1);
    EXPECT_EQ(ar->first_kopdar, 1);
    EXPECT_EQ(ar->level_kopdar, 0);
    EXPECT_EQ(m.live, 2);
    kopd_free(ar);
    EXPECT_EQ(m.live, 0);
  }
}

TEST(Kopd, The256thEntryAddsTheSecondChunk) {
  Mem m;
  kopdar *ar = kopdarnew(Mem::alloc, Mem::free, &m, 8);
  void *first_chunk = ar->base_kopdar;
  for (uint64_t i = 0; i < 255; ++i) ASSERT_TRUE(append(ar, i));
  EXPECT_EQ(ar->level_kopdar, 0);
  EXPECT_EQ(ar->cap_kopdar, 256u);
  ASSERT_TRUE(append(ar, uint64_t(255)));
  EXPECT_EQ(ar->level_kopdar, 1);
  EXPECT_EQ(ar->cap_kopdar, 512u);
  void **dir = static_cast<void **>(ar->base_kopdar);
  EXPECT_EQ(dir[0], first_chunk);
  EXPECT_EQ(kopdent(ar, 255, 8), static_cast<char *>(first_chunk) + 255 * 8);
  for (uint64_t i = 256; i < 512; ++i) ASSERT_TRUE(append(ar, i));
  for (uint32_t i = 256; i < 512; ++i)
    EXPECT_EQ(kopdent(ar, i, 8), static_cast<char *>(dir[1]) + (i - 256) * 8);
  for (uint32_t i = 0; i < 512; ++i) EXPECT_EQ(*static_cast<uint64_t *>(kopdent(ar, i, 8)), i);
  kopd_free(ar);
  EXPECT_EQ(m.live, 0);
}

TEST(Kopd, RandomAppendsMatchAVectorThroughLevelTwo) {
  std::mt19937 rng(106);
  for (size_t esize : {size_t(8), size_t(24), size_t(2048)}) {
    Mem m;
    kopdar *ar = kopdarnew(Mem::alloc, Mem::free, &m, esize);
    // Past one full directory of chunks, so the top table is in use.
    const uint32_t per = ar->step_kopdar;
    const uint32_t n = per * 256 + per * (1 + rng() % 300) + rng() % per;
    std::vector<uint32_t> want;
    std::vector<char> e(esize);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t v = rng();
      want.push_back(v);
      memset(e.data(), int(v & 0xff), esize);
      memcpy(e.data(), &v, sizeof v < esize ? sizeof v : esize);
      if (uint32_t(ar->next_kopdar) == ar->cap_kopdar) {
        ASSERT_EQ(kopdmm(ar), 0);
      }
      memcpy(kopdent(ar, uint32_t(ar->next_kopdar - 1), esize), e.data(), esize);
      ar->next_kopdar++;
    }
    EXPECT_EQ(ar->level_kopdar, 2) << esize;
    std::set<void *> chunks;
    for (uint32_t i = 0; i < n; ++i) {
      auto *p = static_cast<unsigned char *>(kopdent(ar, i, esize));
      uint32_t got = 0;
      memcpy(&got, p, sizeof got < esize ? sizeof got : esize);
      ASSERT_EQ(got, esize >= 4 ? want[i] : (want[i] & 0xff)) << esize << " entry " << i;
      if (esize > 4) {
        EXPECT_EQ(p[esize - 1], want[i] & 0xff);
      }
      chunks.insert(p - (i & ar->emask_kopdar) * esize);
    }
    EXPECT_EQ(chunks.size(), size_t((n + per - 1) / per));
    kopd_free(ar);
    EXPECT_EQ(m.live, 0) << esize;
  }
}

// Chunks are never written here, so they all share one block: only the
// directories are real, which keeps the limit within reach.
struct SharedChunks {
  size_t csize = 0;
  long dirs = 0;
  alignas(16) static inline char chunk[4096];
  static void *alloc(void *ctx, size_t n) {
    auto *s = static_cast<SharedChunks *>(ctx);
    if (n == s->csize) return chunk;
    ++s->dirs;
    return qt::heap_alloc(n, "kopd dir");
  }
  static void free(void *ctx, void *p) {
    if (p == chunk) return;
    --static_cast<SharedChunks *>(ctx)->dirs;
    qt::heap_free(p, "kopd dir");
  }
};

TEST(Kopd, GrowthStopsAt255FullDirectoriesAndLeavesTheArrayAlone) {
  SharedChunks s;
  s.csize = 4096;
  kopdar *ar = kopdarnew(SharedChunks::alloc, SharedChunks::free, &s, 2048);
  ASSERT_NE(ar, nullptr);
  ASSERT_EQ(ar->csize_kopdar, 4096u);
  int rc = 0;
  uint32_t grown = 0;
  while ((rc = kopdmm(ar)) == 0) ++grown;
  EXPECT_EQ(rc, KOPD_ERR_LIMIT);
  EXPECT_EQ(ar->cap_kopdar, 255u * 256 * 2);
  EXPECT_EQ(grown + 1, 255u * 256);
  EXPECT_EQ(ar->level_kopdar, 2);
  void **top = static_cast<void **>(ar->base_kopdar);
  EXPECT_NE(top[254], nullptr);
  EXPECT_EQ(top[255], nullptr);
  EXPECT_EQ(kopdmm(ar), KOPD_ERR_LIMIT);
  EXPECT_EQ(ar->cap_kopdar, 255u * 256 * 2);
  kopd_free(ar);
  EXPECT_EQ(s.dirs, 0);
}

TEST(Kopd, AFailedAllocationLeavesTheArrayUnchanged) {
  // One failing allocation at each kind of growth: the first directory, a
  // chunk in a directory, the top table, a new directory of the top table.
  struct Case {
    uint32_t grow_first;   // successful growths before the failing one
    long fail_after;       // allocations of the failing growth that succeed
  } cases[] = {{0, 0}, {0, 1}, {5, 0}, {255, 0}, {255, 1}, {255, 2}, {256 + 255, 0}, {256 + 255, 1}};
  for (const Case &c : cases) {
    Mem m;
    kopdar *ar = kopdarnew(Mem::alloc, Mem::free, &m, 2048);
    for (uint32_t i = 0; i < c.grow_first; ++i) ASSERT_EQ(kopdmm(ar), 0);
    void *base = ar->base_kopdar;
    uint32_t cap = ar->cap_kopdar;
    uint8_t level = ar->level_kopdar;
    std::vector<void *> slots;
    if (level >= 1) {
      slots.assign(static_cast<void **>(base), static_cast<void **>(base) + KOPD_SLOTS);
    }
    long live = m.live;
    m.fail_after = c.fail_after;
    EXPECT_EQ(kopdmm(ar), KOPD_ERR_NOMEM) << c.grow_first << "/" << c.fail_after;
    EXPECT_EQ(ar->base_kopdar, base);
    EXPECT_EQ(ar->cap_kopdar, cap);
    EXPECT_EQ(ar->level_kopdar, level);
    if (level >= 1) {
      EXPECT_TRUE(std::equal(slots.begin(), slots.end(), static_cast<void **>(base)));
    }
    EXPECT_EQ(m.live, live);
    m.fail_after = -1;
    EXPECT_EQ(kopdmm(ar), 0);
    kopd_free(ar);
    EXPECT_EQ(m.live, 0);
  }
  Mem m;
  m.fail_after = 1;   // the header, not the first chunk
  EXPECT_EQ(kopdarnew(Mem::alloc, Mem::free, &m, 8), nullptr);
  EXPECT_EQ(m.live, 0);
}

}  // namespace
