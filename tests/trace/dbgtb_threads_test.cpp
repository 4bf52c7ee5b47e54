// Snapshots of a bucket taken by another thread while its owner writes and
// the bucket grows; run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "recio.h"

namespace {

using tt::Env;

dbgtbHeapBucket *heapOf(dbgtbBucket *b) { return reinterpret_cast<dbgtbHeapBucket *>(b); }

// A kept copy holds whole records with consecutive ids up to the newest it
// saw; a copy the writer overtook is refused, never kept torn. The writer
// waits for a snapshot every few records, so copies are taken while the
// chain grows (a copy sized before a growth once wrapped round into its own
// first buffer and overran it).
TEST(TraceThreads, SnapshotWhileHeapBucketGrows) {
  Env e;
  dbgtbAttr a{1, DBGT_COMP_ZRV, "grow", DBGTB_ATTR_FENCED};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 8192, 8192, 8192 * 12, "grow", 0);
  ASSERT_NE(b, nullptr);
  constexpr uint32_t kRecs = 4000;
  std::atomic<uint32_t> written{0};
  std::atomic<bool> done{false};
  std::atomic<uint32_t> attempts{0};
  int kept = 0, refused = 0, bad = 0;
  std::thread reader([&] {
    Env r;  // the copy comes from this thread's own context and heap
    while (!done.load()) {
      uint32_t before = written.load();
      dbgtbBucket *copy = nullptr;
      int status = -1;
      if (!dbgtbBucketSnapshot(r.ctx, b, r.ctx->heap, r.gp, "snap", 0, &copy, &status)) {
        ++bad;
        done = true;
        break;
      }
      if (status == 0) {
        ++kept;
        bool intact = false;
        std::vector<uint32_t> v = tt::ids(r.ctx, copy, 1, &intact);
        // Empty only when taken while the first record was in flight.
        bool consecutive = v.empty() ? before == 0 : v.front() >= before;
        for (size_t i = 1; consecutive && i < v.size(); i++) consecutive = v[i] + 1 == v[i - 1];
        if (!intact || !consecutive) ++bad;
      } else {
        ++refused;
      }
      dbgtbBucketDestroy(r.ctx, &copy);
      attempts.fetch_add(1);
    }
  });
  bool wrote = true;
  for (uint32_t i = 1; wrote && i <= kRecs; i++) {
    wrote = tt::writeRec(e.ctx, b, i, 40 + i % 90) == 1;
    written.store(i);
    if (i % 16 == 0)
      for (uint32_t seen = attempts.load(); attempts.load() == seen && !done.load();) std::this_thread::yield();
  }
  done = true;
  reader.join();
  ASSERT_TRUE(wrote);
  EXPECT_EQ(bad, 0) << kept << " kept, " << refused << " refused";
  EXPECT_GT(heapOf(b)->total_dbgtbHeapBucket, 8192u) << "the bucket grew while it was read";
  EXPECT_GT(kept + refused, 0);
  // Once the writer rests a snapshot is kept and equals the bucket.
  dbgtbBucket *copy = nullptr;
  int status = -1;
  ASSERT_EQ(dbgtbBucketSnapshot(e.ctx, b, e.ctx->heap, e.gp, "snap", 0, &copy, &status), 1);
  EXPECT_EQ(status, 0);
  bool intact = false;
  EXPECT_EQ(tt::ids(e.ctx, copy, 1, &intact), tt::ids(e.ctx, b, 1));
  EXPECT_TRUE(intact);
  dbgtbBucketDestroy(e.ctx, &copy);
  dbgtbBucketDestroy(e.ctx, &b);
}

}  // namespace
