#include "kernel/kggfa.h"

#include "kernel/kge.h"

#include "kgg_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kHdr = sizeof(kggfach);

size_t chunkBytes(const kggfach *c) {
  return size_t(c->end - reinterpret_cast<const uint8_t *>(c));
}

std::vector<size_t> chainSizes(const kggfa *fa) {
  std::vector<size_t> out;
  for (const kggfach *c = fa->first; c != nullptr; c = c->next) out.push_back(chunkBytes(c));
  return out;
}

class Kggfa : public ::testing::Test {
 protected:
  KggHost host;
  kgsmp *ctx = host.ctx();
};

}  // namespace

TEST_F(Kggfa, SizesAreRoundedAndAFittingRequestStaysInTheChunk) {
  kggfa *fa = kggfaInit(ctx, host.heap(), 0, 0);
  EXPECT_EQ(fa->flags, KGGFA_PGA | KGGFA_OWNHEAP);
  EXPECT_EQ(fa->cursor, nullptr);
  uint8_t *a = static_cast<uint8_t *>(kggfaAlloc(ctx, fa, 5));
  uint8_t *b = static_cast<uint8_t *>(kggfaAlloc(ctx, fa, 1));
  EXPECT_EQ(b - a, 8);  // 5 bytes take 8
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % KGGFA_ALIGN, 0u);
  // Take exactly what is left of the chunk: served from it, not a new one.
  kggfach *chunk = fa->current;
  size_t left = size_t(fa->limit - fa->cursor);
  uint8_t *c = static_cast<uint8_t *>(kggfaAlloc(ctx, fa, left));
  EXPECT_EQ(fa->current, chunk);
  EXPECT_EQ(fa->cursor, fa->limit);
  EXPECT_EQ(c + left, chunk->end);
  // The next byte needs a new chunk, linked behind the current one.
  kggfaAlloc(ctx, fa, 1);
  EXPECT_NE(fa->current, chunk);
  EXPECT_EQ(chunk->next, fa->current);
  kggfaDestroy(ctx, fa);
}

TEST_F(Kggfa, ProcessHeapChunksDoubleUpToTheCap) {
  kggfa *fa = kggfaInit(ctx, host.heap(), 0, 0);
  EXPECT_EQ(fa->chunksize, uint32_t(KGGFA_DEF_PGA));
  for (int i = 0; i < 300; ++i) kggfaAlloc(ctx, fa, 1000);
  std::vector<size_t> sizes = chainSizes(fa);
  ASSERT_GE(sizes.size(), 8u);
  std::vector<size_t> want = {1024 + kHdr, 2048 + kHdr, 4096 + kHdr, 8192 + kHdr, 16384 + kHdr,
                              32768 + kHdr, KGGFA_MAXCHUNK + kHdr};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sizes[i], want[i]) << i;
  for (size_t i = want.size(); i < sizes.size(); ++i) EXPECT_EQ(sizes[i], KGGFA_MAXCHUNK + kHdr) << i;
  // A single request above the cap gets a chunk of its own size.
  kggfaAlloc(ctx, fa, 100000);
  EXPECT_EQ(chunkBytes(fa->current), 100000 + kHdr);
  kggfaDestroy(ctx, fa);
}

TEST_F(Kggfa, RollbackReusesTheSameAddresses) {
  kggfa *fa = kggfaInit(ctx, host.heap(), 64, 0);
  kggfaAlloc(ctx, fa, 24);
  kggfasp *outer = kggfaSavePoint(ctx, fa);
  std::vector<void *> first;
  for (int i = 0; i < 50; ++i) first.push_back(kggfaAlloc(ctx, fa, 40));  // spans chunks
  size_t chunks = chainSizes(fa).size();
  kggfaRollback(ctx, fa, outer);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(kggfaAlloc(ctx, fa, 40), first[i]) << i;
  EXPECT_EQ(chainSizes(fa).size(), chunks);  // chunks behind the save point are reused in order

  // An inner save point: rolling back to it keeps what came before it.
  kggfaRollback(ctx, fa, outer);
  void *keep = kggfaAlloc(ctx, fa, 8);
  kggfasp *inner = kggfaSavePoint(ctx, fa);
  void *gone = kggfaAlloc(ctx, fa, 8);
  kggfaRollback(ctx, fa, inner);
  EXPECT_EQ(kggfaAlloc(ctx, fa, 8), gone);
  EXPECT_NE(keep, gone);
  kggfaDestroy(ctx, fa);
}

TEST_F(Kggfa, AllocClearZeroesReusedMemory) {
  kggfa *fa = kggfaInit(ctx, host.heap(), 0, 0);
  kggfasp *sp = kggfaSavePoint(ctx, fa);
  memset(kggfaAlloc(ctx, fa, 64), 0xAB, 64);
  kggfaRollback(ctx, fa, sp);
  uint8_t *p = static_cast<uint8_t *>(kggfaAllocClear(ctx, fa, 61));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << i;
  kggfaDestroy(ctx, fa);
}

TEST_F(Kggfa, ResetStartsOverAndABigRequestTakesANewChunk) {
  kggfa *fa = kggfaInit(ctx, host.heap(), 0, 0);
  void *a = kggfaAlloc(ctx, fa, 16);
  kggfaAlloc(ctx, fa, 1500);  // second chunk
  kggfaReset(ctx, fa);
  EXPECT_EQ(fa->current, nullptr);
  EXPECT_EQ(fa->cursor, nullptr);
  EXPECT_EQ(kggfaAlloc(ctx, fa, 16), a);  // the first chunk again
  kggfaReset(ctx, fa);
  // Larger than the first chunk holds: a new chunk, not a failure.
  size_t firstRoom = chunkBytes(fa->first) - kHdr;
  void *big = kggfaAlloc(ctx, fa, firstRoom + 8);
  EXPECT_NE(fa->current, fa->first);
  EXPECT_GE(size_t(fa->current->end - static_cast<uint8_t *>(big)), firstRoom + 8);
  kggfaDestroy(ctx, fa);
}

TEST_F(Kggfa, OutOfMemoryForThePreferredSizeFallsBackToTheLeast) {
  host.latches();
  kggfa *fa = kggfaInit(ctx, host.heap(), 0, 0);
  host.heaps().set_budget(host.heaps().used() + 300000);
  // Pieces of 1000 bytes until the heap has nothing left: before the end,
  // a chunk of exactly one piece serves where the preferred size did not.
  int err = host.raises([&] {
    for (int i = 0; i < 100000; ++i) kggfaAlloc(ctx, fa, 1000);
  });
  EXPECT_EQ(err, host.outOfMemory());
  // Preferred sizes first; once they are refused, chunks of exactly one piece.
  std::vector<size_t> sizes = chainSizes(fa);
  auto fallback = std::find(sizes.begin(), sizes.end(), 1000 + kHdr);
  ASSERT_NE(fallback, sizes.end());
  ASSERT_NE(fallback, sizes.begin());
  EXPECT_EQ(*(fallback - 1), KGGFA_MAXCHUNK + kHdr);
  for (auto it = fallback; it != sizes.end(); ++it) EXPECT_EQ(*it, 1000 + kHdr);
  EXPECT_EQ(kgetop(ctx), 0);  // the fallback cleared the error it caught
  kggfaDestroy(ctx, fa);
}

TEST_F(Kggfa, OtherErrorsOfTheHeapPassThrough) {
  kggfa *fa = kggfaInit(ctx, host.heap(), 0, 0);
  // A request too large for any heap chunk is the heap's own error.
  std::string name;
  int err = host.raises([&] { kggfaAlloc(ctx, fa, size_t(1) << 40); }, &name);
  EXPECT_NE(err, 0);
  EXPECT_NE(err, host.outOfMemory());
  kggfaDestroy(ctx, fa);
}

TEST_F(Kggfa, ArenaWithoutSubHeapLivesInTheCallersHeap) {
  kggfa *fa = kggfaInitH(ctx, host.heap(), 100, KGGFA_NOSUBHEAP, "test arena");
  EXPECT_EQ(fa->chunkheap, host.heap());
  EXPECT_EQ(fa->flags, KGGFA_PGA);
  EXPECT_STREQ(fa->comment, "test arena");
  char *p = static_cast<char *>(kggfaAlloc(ctx, fa, 6));
  memcpy(p, "hello", 6);
  kggfaDestroy(ctx, fa);  // does nothing
  EXPECT_STREQ(p, "hello");
  EXPECT_EQ(kggfaAlloc(ctx, fa, 8), p + 8);
  // Everything goes with the heap (the host frees it).
}
