// Trace buckets: the kinds at their size limits, growth, dropping when
// full, the default bucket, iterators, positions and snapshots.
#include "diag/core/dbgfcs.h"
#include "recio.h"

using tt::Env;

namespace {

dbgtbAttr attr(uint64_t flags) { return dbgtbAttr{1, DBGT_COMP_ZRV, "test bucket", flags}; }

// Valid for heap-backed buckets only: their structure starts with the general bucket header and
// adds the size fields behind it.
dbgtbHeapBucket *heapOf(dbgtbBucket *b) { return reinterpret_cast<dbgtbHeapBucket *>(b); }

// Fills a bucket until it has grown as far as it will.
void fill(dbgc *ctx, dbgtbBucket *b, uint32_t records) {
  for (uint32_t i = 1; i <= records; i++) tt::writeRec(ctx, b, i, 200);
}

}  // namespace

// The size decides the form. Below DBGTB_EMB_MIN nothing is created, up to one buffer's limit the
// bucket is embedded, and above it the same area is cut into a chain of buffers.
TEST(TraceBuckets, EmbeddedAndSegmentedSizes) {
  Env e;
  dbgtbAttr a = attr(0);
  std::vector<uint8_t> area(200000);
  // Starts as a non-null dummy so that the first check proves a refused creation sets the pointer
  // to null.
  dbgtbBucket *b = reinterpret_cast<dbgtbBucket *>(1);
  // Areas are aligned for the headers' pointers.
  uint8_t *base = area.data() + ((DBGTR_ALIGN - reinterpret_cast<uintptr_t>(area.data()) % DBGTR_ALIGN) % DBGTR_ALIGN);
  dbgtbBucketCreateEmbedded(e.ctx, &a, &b, base, DBGTB_EMB_MIN - 1);
  EXPECT_EQ(b, nullptr);
  dbgtbBucketCreateEmbedded(e.ctx, &a, &b, base, DBGTB_EMB_MIN);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(dbgtbKind(b), DBGTB_EMBEDDED);
  EXPECT_EQ(dbgtbBucketNumBufs(e.ctx, b), 1u);
  EXPECT_EQ(tt::writeRec(e.ctx, b, 1, 10), 1);
  // Above one buffer's limit an embedded area becomes a segmented bucket.
  struct {
    size_t size;
    uint32_t bufs;
  } seg[] = {{65534, 1}, {140000, 3}, {2 * 65533 + sizeof(dbgtbSegBucket) + DBGTB_SEG_MINBUF - 1, 2}};
  // One buffer takes at most 65533 bytes. 140000 leaves 140000 - 131066 = 8934 after two, enough
  // for the header and a third buffer. The last size leaves one byte less than a chained buffer
  // needs, so it stays at two.
  for (auto &c : seg) {
    dbgtbBucketCreateEmbedded(e.ctx, &a, &b, base, c.size);
    ASSERT_NE(b, nullptr) << c.size;
    EXPECT_EQ(dbgtbKind(b), DBGTB_SEGMENTED) << c.size;
    EXPECT_EQ(dbgtbBucketNumBufs(e.ctx, b), c.bufs) << c.size;
    // The header sits at the very start of the client's area, ahead of the buffers.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(b), base);
  }
  // A second area below a chained buffer's least size is not used.
  void *areas[2] = {base, base + 100000};
  size_t sizes[2] = {DBGTB_SEG_MIN + 40, DBGTB_SEG_MINBUF - 1};
  dbgtbBucketCreateSegmented(e.ctx, &a, &b, areas, sizes, 2, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(dbgtbBucketNumBufs(e.ctx, b), 1u);
  // The first area has to hold the bucket header as well as a buffer. When it is one byte too
  // small the whole creation fails, unlike a short second area, which is merely skipped.
  sizes[0] = DBGTB_SEG_MIN - 1;
  dbgtbBucketCreateSegmented(e.ctx, &a, &b, areas, sizes, 2, 0);
  EXPECT_EQ(b, nullptr);
  sizes[0] = DBGTB_SEG_MIN;
  // The first size is valid again here, so it is the count of zero areas that is refused.
  dbgtbBucketCreateSegmented(e.ctx, &a, &b, areas, sizes, 0, 0);
  EXPECT_EQ(b, nullptr);
  dbgtbBucketCreateSegmented(e.ctx, &a, &b, areas, sizes, 1, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(dbgtbBucketNumBufs(e.ctx, b), 1u);
}

TEST(TraceBuckets, HeapBackedCreationAndGrowth) {
  Env e;
  dbgtbAttr a = attr(0);
  dbgtbBucket *b = nullptr;
  // The initial size is raised to the least heap-backed size.
  dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 100, 100000, DBGTB_HEAP_MIN - 1, "hb", 0);
  EXPECT_EQ(b, nullptr);
  // The initial size of 100 is raised to the minimum, which is also the maximum, so the bucket can
  // never grow and the large growth step has no effect.
  dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 100, 100000, DBGTB_HEAP_MIN, "hb", 0);
  ASSERT_NE(b, nullptr);
  fill(e.ctx, b, 20);
  EXPECT_EQ(dbgtbBucketNumBufs(e.ctx, b), 1u);
  EXPECT_EQ(heapOf(b)->total_dbgtbHeapBucket, DBGTB_HEAP_MIN);
  dbgtbBucketDestroy(e.ctx, &b);
  EXPECT_EQ(b, nullptr);

  struct {
    size_t initial, grow, max;
    // In the second case the last step is cut to what remains: 16384 + 3616 = 20000. In the third
    // a step of 100 is raised to DBGTB_SEG_MINBUF, and the 10 bytes left after two steps are too
    // few for another buffer.
    std::vector<uint32_t> totals;   // after each growth
  } cases[] = {
      {8192, 8192, 8192, {8192}},
      {8192, 8192, 20000, {8192, 16384, 20000}},
      {8192, 100, 8192 + 2 * DBGTB_SEG_MINBUF + 10,
       {8192, 8192 + DBGTB_SEG_MINBUF, 8192 + 2 * DBGTB_SEG_MINBUF}},
  };
  for (auto &c : cases) {
    dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, c.initial, c.grow, c.max, "hb", 0);
    ASSERT_NE(b, nullptr);
    std::vector<uint32_t> seen{heapOf(b)->total_dbgtbHeapBucket};
    // 1000 records of 20 bytes are 20000 bytes of payload before any headers, enough to take each
    // case to its maximum and then round again.
    for (uint32_t i = 1; i <= 1000; i++) {
      tt::writeRec(e.ctx, b, i, 20);
      if (heapOf(b)->total_dbgtbHeapBucket != seen.back()) seen.push_back(heapOf(b)->total_dbgtbHeapBucket);
    }
    EXPECT_EQ(seen, c.totals) << c.max;
    // Each growth adds one buffer, so the totals seen and the buffers in the chain must agree in
    // number.
    EXPECT_EQ(dbgtbBucketNumBufs(e.ctx, b), c.totals.size());
    bool intact = false;
    std::vector<uint32_t> v = tt::ids(e.ctx, b, 1, &intact);
    EXPECT_TRUE(intact);
    // Newest first, so the front is the last record written, even after the bucket has wrapped.
    EXPECT_EQ(v.front(), 1000u);
    dbgtbBucketDestroy(e.ctx, &b);
  }
  // Header only: no buffer until the first record.
  dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 0, 1000, 5000, "hb", 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->cur_dbgtbBucket, nullptr);
  EXPECT_EQ(tt::writeRec(e.ctx, b, 1, 10), 1);
  EXPECT_EQ(dbgtbBucketNumBufs(e.ctx, b), 1u);
  dbgtbBucketDestroy(e.ctx, &b);
  dbgtbBucketDestroy(e.ctx, &b);   // a null bucket is accepted
}

// With DBGTB_ATTR_NOWRAP a full bucket keeps its oldest records and counts the rest as dropped.
// Without it new records replace old ones, and that is not counted as a drop.
TEST(TraceBuckets, FullBucketDropsOrOverwrites) {
  Env e;
  for (uint64_t flags : {uint64_t(DBGTB_ATTR_NOWRAP), uint64_t(0)}) {
    dbgtbAttr a = attr(flags);
    dbgtbBucket *b = nullptr;
    dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 1000, 1000, 1000, "hb", 0);
    ASSERT_NE(b, nullptr);
    for (uint32_t i = 1; i <= 50; i++) tt::writeRec(e.ctx, b, i, 60);
    std::vector<uint32_t> v = tt::ids(e.ctx, b, 0);
    ASSERT_FALSE(v.empty());
    if (flags) {
      EXPECT_EQ(v.front(), 1u);                        // the oldest stay
      // Every record not kept is counted, and so is a kept one cut short.
      std::vector<dbgtrRecPos> recs = tt::walk(e.ctx, b, 1);
      // The walk runs newest first, so the front is the last record that got in, the one that may
      // have been cut at the end of the space.
      bool cut = !tt::readRec(e.ctx, recs.front()).intact;
      // If 8 of the 50 records were kept and the last of them cut short, the counter would stand
      // at 50 - 8 + 1 = 43.
      EXPECT_EQ(b->drop_dbgtbBucket[1], 50 - v.size() + (cut ? 1 : 0));
    } else {
      EXPECT_EQ(v.back(), 50u);                        // the newest overwrite
      EXPECT_EQ(b->drop_dbgtbBucket[1], 0);
    }
    // A reset empties the bucket and clears the drop count but leaves the bucket itself in use; it
    // still has to be destroyed.
    dbgtbBucketReset(e.ctx, b);
    EXPECT_EQ(b->drop_dbgtbBucket[1], 0);
    EXPECT_TRUE(tt::ids(e.ctx, b, 0).empty());
    EXPECT_EQ(dbgtbBucketIsEmpty(e.ctx, b), 1);
    dbgtbBucketDestroy(e.ctx, &b);
  }
}

TEST(TraceBuckets, AttributesAndLock) {
  Env e;
  // The two high bits of 0x6000000f are not attributes the bucket keeps: what is read back below
  // has 0xf and the three named flags, and nothing else.
  dbgtbAttr a = attr(0x6000000f | DBGTB_ATTR_OPER | DBGTB_ATTR_NOWRAP | DBGTB_ATTR_FENCED);
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 1000, 1000, 1000, "hb", 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags_dbgtbBucket & ~DBGTB_KIND_MASK,
            DBGTB_P_TIME | DBGTB_P_SEQ | DBGTB_P_COMP | DBGTB_P_FILELINE | DBGTB_P_OPER | DBGTB_FENCED);
  dbgtbAttr back{};
  dbgtbBucketAttrGet(b, &back);
  EXPECT_EQ(back.flags_dbgtbAttr, 0xfu | DBGTB_ATTR_OPER | DBGTB_ATTR_NOWRAP | DBGTB_ATTR_FENCED);
  EXPECT_EQ(back.owner_dbgtbAttr, DBGT_COMP_ZRV);
  EXPECT_STREQ(back.name_dbgtbAttr, "test bucket");
  EXPECT_EQ(dbgtbBucketLock(e.ctx, b), 1);
  // The lock does not wait and does not nest. A second attempt returns 0 at once and counts one
  // drop in slot 0, the slot for re-entry.
  EXPECT_EQ(dbgtbBucketLock(e.ctx, b), 0);
  EXPECT_EQ(b->drop_dbgtbBucket[0], 1);
  // One unlock is enough, because the failed attempt took nothing. The write that follows would
  // fail if the bucket were still busy.
  dbgtbBucketUnlock(e.ctx, b);
  EXPECT_EQ(tt::writeRec(e.ctx, b, 1, 10), 1);
  dbgtbBucketDestroy(e.ctx, &b);
}

// The last argument of the iterator and of ids gives the direction: 1 from the newest record back,
// 0 from the oldest on.
TEST(TraceBuckets, IteratorBothWays) {
  Env e;
  dbgtbAttr a = attr(0);
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 2000, 1000, 2000, "hb", 0);
  dbgtrRecPos p;
  dbgtbIter it;
  dbgtbBucketIterInit(e.ctx, &it, b, 1);
  // A bucket without records ends the iteration at the first call.
  EXPECT_EQ(dbgtbBucketIterNextGet(e.ctx, &it, &p), 0);
  for (uint32_t i = 1; i <= 3; i++) tt::writeRec(e.ctx, b, i, 10);
  EXPECT_EQ(tt::ids(e.ctx, b, 1), (std::vector<uint32_t>{3, 2, 1}));
  EXPECT_EQ(tt::ids(e.ctx, b, 0), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(dbgtbBucketNumRecsGet(e.ctx, b), 3u);
  dbgtbBucketDestroy(e.ctx, &b);
}

// A saved position lets a caller discard what was written after it. This works in a bucket that
// does not wrap, since there no later record can have overwritten an earlier one.
TEST(TraceBuckets, PositionsRollBack) {
  Env e;
  dbgtbAttr a = attr(DBGTB_ATTR_NOWRAP);
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 400, 400, 4000, "hb", 0);
  ASSERT_NE(b, nullptr);
  tt::writeRec(e.ctx, b, 1, 20);
  tt::writeRec(e.ctx, b, 2, 20);
  dbgtbPos pos;
  dbgtbBucketPosGet(e.ctx, &pos, b);
  // These 18 records carry 1800 bytes of payload into a bucket that began with 400, so the restore
  // has to go back across buffers added after the position was taken.
  for (uint32_t i = 3; i <= 20; i++) tt::writeRec(e.ctx, b, i, 100);
  EXPECT_GT(dbgtbBucketNumBufs(e.ctx, b), 1u);
  EXPECT_EQ(dbgtbBucketPosRestore(e.ctx, &pos), 1);
  EXPECT_EQ(tt::ids(e.ctx, b, 1), (std::vector<uint32_t>{2, 1}));
  // Writing goes on right behind record 2, with nothing of the discarded records in between.
  tt::writeRec(e.ctx, b, 30, 20);
  EXPECT_EQ(tt::ids(e.ctx, b, 0), (std::vector<uint32_t>{1, 2, 30}));
  dbgtbBucketDestroy(e.ctx, &b);
  // Circular buckets have no positions.
  dbgtbAttr c = attr(0);
  dbgtbBucketCreateHeapBacked(e.ctx, &c, &b, e.ctx->heap, e.gp, 400, 400, 4000, "hb", 0);
  std::string err;
  EXPECT_NE(e.caught([&] { dbgtbBucketPosGet(e.ctx, &pos, b); }, &err), 0);
  EXPECT_NE(err.find("wrap:dbgtBucketPosGet"), std::string::npos);
  dbgtbBucketDestroy(e.ctx, &b);
}

TEST(TraceBuckets, KindErrorsAndPools) {
  Env e;
  dbgtbAttr a = attr(0);
  // A bare header with no buffers is enough here, as these calls are meant to fail on the kind and
  // pool checks.
  alignas(8) uint8_t mem[sizeof(dbgtbBucket)];
  dbgtbBucket *b = reinterpret_cast<dbgtbBucket *>(mem);
  std::string err;
  EXPECT_NE(e.caught([&] { dbgtbBucketInit(e.ctx, b, &a, DBGTB_POOL, 0); }, &err), 0);
  EXPECT_NE(err.find("dbgtb:pool_id=NULL"), std::string::npos);
  // A non-zero pool id is accepted, so the header now describes a pool bucket, which the destroy
  // call below refuses.
  dbgtbBucketInit(e.ctx, b, &a, DBGTB_POOL, 0x1180001);
  // Destroy takes the address of the pointer and may clear it, so it gets a copy and b stays
  // usable.
  dbgtbBucket *pb = b;
  EXPECT_NE(e.caught([&] { dbgtbBucketDestroy(e.ctx, &pb); }, &err), 0);
  EXPECT_NE(err.find("dbgtbBucketDest1"), std::string::npos);
  // Forces kind bits that the next-buffer lookup has no case for, to reach its error.
  b->flags_dbgtbBucket = (b->flags_dbgtbBucket & ~DBGTB_KIND_MASK) | 3;
  EXPECT_NE(e.caught([&] { dbgtbBucketBufNextGet(e.ctx, b, nullptr); }, &err), 0);
  EXPECT_NE(err.find("dbgtb:bufNextGet"), std::string::npos);
}

TEST(TraceBuckets, SnapshotOfEmptyAndOfWrittenBuckets) {
  Env e;
  dbgtbAttr a = attr(DBGTB_ATTR_FENCED);
  dbgtbBucket *b = nullptr, *copy = nullptr;
  dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 0, 1000, 5000, "hb", 1);
  int status = -1;
  EXPECT_EQ(dbgtbBucketSnapshot(e.ctx, b, e.ctx->heap, e.gp, "copy", 0, &copy, &status), 1);
  // The return value and the status say different things: the call returns 1 because it made a
  // copy, and status 1 says that the copy holds no snapshot. The empty copy must be destroyed all
  // the same.
  EXPECT_EQ(status, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(tt::ids(e.ctx, copy, 1).empty());
  dbgtbBucketDestroy(e.ctx, &copy);
  // 60 records of 150 bytes are 9000 bytes of payload against a maximum of 5000, so the bucket has
  // wrapped and the copy must still give the same ids in the same order.
  for (uint32_t i = 1; i <= 60; i++) tt::writeRec(e.ctx, b, i, 150);
  // Set by hand to show that the copy takes over the drop counters as well as the records.
  b->drop_dbgtbBucket[0] = 3;
  EXPECT_EQ(dbgtbBucketSnapshot(e.ctx, b, e.ctx->heap, e.gp, "copy", 0, &copy, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(copy->drop_dbgtbBucket[0], 3);
  bool intact = false;
  EXPECT_EQ(tt::ids(e.ctx, copy, 1, &intact), tt::ids(e.ctx, b, 1));
  EXPECT_TRUE(intact);
  dbgtbBucketDestroy(e.ctx, &copy);
  dbgtbBucketDestroy(e.ctx, &b);
}

struct DefCase {
  bool inmem;
  int32_t size;
  uint32_t max;   // 0: no default bucket
};

// Sizes of -1, 0 and 4000 all end at a maximum of 8192, and 100000 is taken as given. In each case
// the bucket starts with 8192 bytes, so a larger size is room to grow and not memory taken at
// once.
TEST(TraceBuckets, DefaultBucketSizes) {
  const DefCase cases[] = {{false, -1, 0}, {true, -1, 8192}, {true, 0, 8192}, {true, 4000, 8192},
                           {true, 100000, 100000}};
  for (const DefCase &c : cases) {
    Env e(c.inmem, c.size);
    if (!c.max) {
      EXPECT_EQ(e.defBucket(), nullptr);
      continue;
    }
    ASSERT_NE(e.defBucket(), nullptr) << c.size;
    EXPECT_EQ(heapOf(e.defBucket())->max_dbgtbHeapBucket, c.max) << c.size;
    EXPECT_EQ(heapOf(e.defBucket())->total_dbgtbHeapBucket, 8192u);
    EXPECT_NE(e.tctx()->flags_dbgtc & DBGTC_OWNDEFBKT, 0u);
    EXPECT_NE(e.tctx()->flags_dbgtc & DBGTC_SOFTASSERT, 0u);
    EXPECT_STREQ(e.defBucket()->name_dbgtbBucket, "default trace bucket");
  }
}

TEST(TraceBuckets, ClientGivenDefaultBucket) {
  // Declared outside the block so that the client's bucket still exists after the context is gone.
  std::vector<uint8_t> area(4000);
  dbgtbAttr a = attr(0);
  dbgtbBucket *mine = nullptr;
  {
    Env e;
    dbgtbBucketCreateEmbedded(e.ctx, &a, &mine, area.data(), area.size());
    ASSERT_NE(mine, nullptr);
    std::string err;
    // Library id 20 is turned down with error 48701 and the default bucket stays as it was; the
    // same call with Env::kLib succeeds below.
    EXPECT_EQ(dbgtbDefaultBucketSet(e.ctx, 20, mine), 0);
    EXPECT_NE(e.errors().find("48701"), std::string::npos);
    dbgtbBucket *owned = e.defBucket();
    EXPECT_EQ(dbgtbDefaultBucketSet(e.ctx, Env::kLib, nullptr), 1);
    EXPECT_EQ(e.defBucket(), owned);   // a null keeps the owned bucket
    EXPECT_EQ(dbgtbDefaultBucketSet(e.ctx, Env::kLib, mine), 1);
    EXPECT_EQ(e.defBucket(), mine);
    // The ownership bit has to go with the change, since this bucket lies in the test's vector and
    // is not the context's to free.
    EXPECT_EQ(e.tctx()->flags_dbgtc & DBGTC_OWNDEFBKT, 0u);
    // DBGTB_DEFAULT stands for whichever bucket is the default at the time of the call, so the
    // record lands in mine.
    dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, 0x2, 0, "f", DBGTB_DEFAULT, DBGT_TEXT("x\n"), 0);
  }
  // The client's bucket outlives the context and keeps its record.
  EXPECT_EQ(mine->cur_dbgtbBucket->newest_dbgtrBuf->flags_dbgtrRec & 0xff, DBGTR_TYPE_VA);
}
