// In-memory trace records: layout inside buffers, continuation, walking,
// deleting the newest record, recovery after a writer stopped in mid-record,
// the lock-free snapshot and a randomised run against a model.
#include <atomic>
#include <deque>
#include <random>
#include <thread>

#include "recio.h"

using tt::Env;

namespace {

dbgtbAttr attr(uint64_t flags) { return dbgtbAttr{1, DBGT_COMP_ZRV, "test bucket", flags}; }

// A segmented bucket over n areas of the given size each.
struct SegBucket {
  SegBucket(dbgc *ctx, size_t n, size_t size, uint64_t flags) : mem(n, std::vector<uint8_t>(size)) {
    std::vector<void *> areas;
    std::vector<size_t> sizes;
    for (auto &m : mem) {
      areas.push_back(m.data());
      sizes.push_back(m.size());
    }
    dbgtbAttr a = attr(flags);
    dbgtbBucketCreateSegmented(ctx, &a, &b, areas.data(), sizes.data(), uint32_t(n), 0);
  }
  std::vector<std::vector<uint8_t>> mem;
  dbgtbBucket *b = nullptr;
};

std::vector<uint32_t> reversed(std::vector<uint32_t> v) { return std::vector<uint32_t>(v.rbegin(), v.rend()); }

}  // namespace

TEST(TraceRecords, BufferMinimumAndSequenceArithmetic) {
  Env e;
  std::vector<uint8_t> area(DBGTR_BUF_MIN + 8);
  SegBucket s(e.ctx, 1, 400, 0);
  ASSERT_NE(s.b, nullptr);
  dbgtrBuf *buf = nullptr;
  EXPECT_EQ(e.caught([&] { dbgtrBufInit(e.ctx, s.b, &buf, area.data(), DBGTR_BUF_MIN); }), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->newest_end_dbgtrBuf, reinterpret_cast<uint8_t *>(buf) + DBGTR_BUF_HDR);
  std::string err;
  EXPECT_NE(e.caught([&] { dbgtrBufInit(e.ctx, s.b, &buf, area.data(), DBGTR_BUF_MIN - 1); }, &err), 0);
  EXPECT_NE(err.find("dbgtr:buf_min_len"), std::string::npos) << err;

  struct {
    uint16_t a, b;
    uint32_t n;
  } nb[] = {{1, 3, 3}, {65534, 2, 4}, {5, 5, 1}, {65535, 1, 2}};
  for (auto &c : nb) EXPECT_EQ(dbgtrBufSeqNumBufs(c.a, c.b), c.n) << c.a << ".." << c.b;
  struct {
    uint16_t a, b, n;
    int in;
  } rg[] = {{65534, 2, 1, 1}, {65534, 2, 3, 0}, {65534, 2, 0, 0}, {3, 7, 7, 1}, {3, 7, 8, 0}, {3, 7, 2, 0}};
  for (auto &c : rg) EXPECT_EQ(dbgtrBufSeqInRange(c.a, c.b, c.n), c.in) << c.a << ".." << c.b << " " << c.n;
}

TEST(TraceRecords, LayoutFlagsAndContinuation) {
  Env e;
  SegBucket s(e.ctx, 4, 400, DBGTB_ATTR_NOWRAP);
  ASSERT_NE(s.b, nullptr);
  ASSERT_EQ(dbgtbBucketNumBufs(e.ctx, s.b), 4u);
  dbgtrBuf *b1 = dbgtbBucketBufFirstGet(e.ctx, s.b);
  ASSERT_EQ(tt::writeRec(e.ctx, s.b, 1, 10), 1);
  ASSERT_EQ(tt::writeRec(e.ctx, s.b, 2, 10), 1);
  dbgtrRec *r1 = b1->oldest_dbgtrBuf, *r2 = b1->newest_dbgtrBuf;
  EXPECT_EQ(reinterpret_cast<uint8_t *>(r1), dbgtrBufRecStart(b1));
  EXPECT_EQ(r1->flags_dbgtrRec, DBGTR_TYPE_DATA | DBGTR_REC_FIRST);
  EXPECT_EQ(r1->prev_dbgtrRec, 0);
  EXPECT_EQ(r2->flags_dbgtrRec, DBGTR_TYPE_DATA);
  EXPECT_EQ(r2->prev_dbgtrRec, dbgtrOff(b1, r1));
  EXPECT_EQ(r2->bseq_dbgtrRec, r1->bseq_dbgtrRec + 1);
  EXPECT_EQ(b1->seq_dbgtrBuf, 1);
  // A record larger than the rest of the buffer continues in the next one.
  ASSERT_EQ(tt::writeRec(e.ctx, s.b, 3, 500), 1);
  dbgtrBuf *b2 = dbgtbBucketBufNextGet(e.ctx, s.b, b1);
  dbgtrRec *first = b1->newest_dbgtrBuf;
  EXPECT_EQ(first->flags_dbgtrRec, DBGTR_TYPE_DATA | DBGTR_REC_CONT | DBGTR_REC_LAST);
  dbgtrRec *cont = reinterpret_cast<dbgtrRec *>(dbgtrBufRecStart(b2));
  EXPECT_EQ(cont->flags_dbgtrRec & 0x2ff, DBGTR_TYPE_CONT | DBGTR_REC_FIRST);
  EXPECT_EQ(cont->bseq_dbgtrRec, first->bseq_dbgtrRec);
  EXPECT_EQ(b2->seq_dbgtrBuf, 2);
  bool intact = false;
  EXPECT_EQ(tt::ids(e.ctx, s.b, 0, &intact), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(intact);
  // A record whose first part does not fit the rest starts at the next
  // buffer's start, and the previous newest becomes its buffer's last.
  dbgtrBuf *cur = s.b->cur_dbgtbBucket;
  dbgtrRec *before = cur->newest_dbgtrBuf;
  uint32_t left = uint32_t(cur->end_dbgtrBuf - cur->newest_end_dbgtrBuf);
  dbgtrResCtx rc;
  ASSERT_EQ(dbgtrReserveSpace(e.ctx, &rc, s.b, left - 4, left - 4, 1, DBGTR_TYPE_EMPTY), 1);
  dbgtrRecEndSegment(e.ctx, &rc, 1);
  EXPECT_NE(s.b->cur_dbgtbBucket, cur);
  EXPECT_NE(before->flags_dbgtrRec & DBGTR_REC_LAST, 0);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(rc.first_dbgtrResCtx), dbgtrBufRecStart(s.b->cur_dbgtbBucket));
  EXPECT_EQ(rc.first_dbgtrResCtx->flags_dbgtrRec, DBGTR_TYPE_EMPTY | DBGTR_REC_FIRST);
  EXPECT_EQ(tt::ids(e.ctx, s.b, 0), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(TraceRecords, ContinuationNeverOverwritesItsOwnStart) {
  Env e;
  std::vector<uint8_t> area(600);
  dbgtbAttr a = attr(0);
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateEmbedded(e.ctx, &a, &b, area.data(), area.size());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(tt::writeRec(e.ctx, b, 1, 40), 1);
  // Larger than the whole buffer: goes round once, then stops at its start.
  EXPECT_EQ(tt::writeRec(e.ctx, b, 2, 2000), 2);
  EXPECT_EQ(b->drop_dbgtbBucket[1], 1);
  EXPECT_EQ(b->flags_dbgtbBucket & DBGTB_BUSY, 0u);
  std::vector<uint32_t> v = tt::ids(e.ctx, b, 1);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], 2u);
  ASSERT_EQ(tt::writeRec(e.ctx, b, 3, 20), 1);
  bool intact = false;
  EXPECT_EQ(tt::ids(e.ctx, b, 1, &intact).front(), 3u);
}

TEST(TraceRecords, ReentryIsDroppedAndCounted) {
  Env e;
  SegBucket s(e.ctx, 1, 1000, 0);
  ASSERT_EQ(tt::writeRec(e.ctx, s.b, 1, 10), 1);
  dbgtrResCtx rc;
  ASSERT_EQ(dbgtrReserveSpace(e.ctx, &rc, s.b, 8, 8, 1, DBGTR_TYPE_DATA), 1);
  dbgtrBuf snapshot = *s.b->cur_dbgtbBucket;
  EXPECT_EQ(tt::writeRec(e.ctx, s.b, 2, 10), 0);
  EXPECT_EQ(s.b->drop_dbgtbBucket[0], 1);
  EXPECT_EQ(s.b->cur_dbgtbBucket->newest_dbgtrBuf, snapshot.newest_dbgtrBuf);
  EXPECT_EQ(s.b->cur_dbgtbBucket->newest_end_dbgtrBuf, snapshot.newest_end_dbgtrBuf);
  dbgtbBucketStatIncr(s.b, 0, 70000);
  EXPECT_EQ(s.b->drop_dbgtbBucket[0], 65535);
  EXPECT_EQ(dbgtbBucketStatIncr(s.b, 0, 1), 65535);
  EXPECT_EQ(s.b->drop_dbgtbBucket[0], 65535);
}

TEST(TraceRecords, DeleteNewestAcrossTwoBuffers) {
  Env e;
  SegBucket s(e.ctx, 3, 400, DBGTB_ATTR_NOWRAP);
  ASSERT_EQ(tt::writeRec(e.ctx, s.b, 1, 10), 1);
  ASSERT_EQ(tt::writeRec(e.ctx, s.b, 2, 10), 1);
  dbgtrBuf *b1 = s.b->cur_dbgtbBucket;
  dbgtrRec *n2 = b1->newest_dbgtrBuf;
  uint8_t *end2 = b1->newest_end_dbgtrBuf;
  ASSERT_EQ(tt::writeRec(e.ctx, s.b, 3, 500), 1);
  ASSERT_NE(s.b->cur_dbgtbBucket, b1);
  dbgtrRecDeleteNewest(e.ctx, s.b);
  EXPECT_EQ(s.b->cur_dbgtbBucket, b1);
  EXPECT_EQ(b1->newest_dbgtrBuf, n2);
  EXPECT_EQ(b1->newest_end_dbgtrBuf, end2);
  EXPECT_EQ(tt::ids(e.ctx, s.b, 1), (std::vector<uint32_t>{2, 1}));
  dbgtrRecDeleteNewest(e.ctx, s.b);
  EXPECT_EQ(tt::ids(e.ctx, s.b, 1), (std::vector<uint32_t>{1}));
  // Writing goes on where the deleted records were.
  ASSERT_EQ(tt::writeRec(e.ctx, s.b, 4, 10), 1);
  EXPECT_EQ(tt::ids(e.ctx, s.b, 0), (std::vector<uint32_t>{1, 4}));
  // A circular bucket refuses.
  SegBucket c(e.ctx, 1, 1000, 0);
  std::string err;
  EXPECT_NE(e.caught([&] { dbgtrRecDeleteNewest(e.ctx, c.b); }, &err), 0);
  EXPECT_NE(err.find("wrap:dbgtRecDeleteNewest"), std::string::npos);
}

// A randomised run: after every record, the bucket holds exactly the
// newest records written (a circular bucket) or the first ones (a bucket
// that drops), each intact except a cut-short last one, and walking newest
// to oldest is the reverse of oldest to newest.
TEST(TraceRecords, RandomSizesAgainstAModel) {
  Env e;
  for (uint64_t flags : {uint64_t(0), uint64_t(DBGTB_ATTR_NOWRAP), uint64_t(DBGTB_ATTR_FENCED)}) {
    std::mt19937 rng(1234 + unsigned(flags));
    SegBucket s(e.ctx, 4, 700, flags);
    ASSERT_NE(s.b, nullptr);
    std::vector<uint32_t> written;
    uint32_t complete = 0;
    for (uint32_t id = 1; id <= 600; id++) {
      uint32_t len = rng() % 4 == 0 ? rng() % 1200 : rng() % 120;
      int r = tt::writeRec(e.ctx, s.b, id, len);
      if (r) written.push_back(id);
      if (r == 1) complete = id;
      bool intact = false;
      std::vector<uint32_t> older = tt::ids(e.ctx, s.b, 1, &intact);
      std::vector<uint32_t> newer = tt::ids(e.ctx, s.b, 0);
      ASSERT_EQ(older, reversed(newer)) << "flags " << flags << " id " << id;
      ASSERT_FALSE(older.empty());
      if (flags & DBGTB_ATTR_NOWRAP) {
        // The first records stay; later ones are dropped and counted.
        std::vector<uint32_t> firsts(written.begin(), written.begin() + long(newer.size()));
        ASSERT_EQ(newer, firsts) << id;
      } else {
        ASSERT_EQ(older.front(), written.back()) << id;
        for (size_t k = 1; k < older.size(); k++) {
          ASSERT_EQ(older[k], older[k - 1] - 1) << id;
        }
        if (r == 1) {
          ASSERT_TRUE(intact) << "flags " << flags << " id " << id;
        }
      }
    }
    EXPECT_GT(complete, 0u);
    if (flags & DBGTB_ATTR_NOWRAP) {
      EXPECT_GT(s.b->drop_dbgtbBucket[1], 0);
    }
  }
}

// A writer that stopped in mid-record leaves the bucket busy; recovery
// keeps exactly the whole records the fence names.
TEST(TraceRecords, RecoveryKeepsOnlyWholeRecords) {
  Env e;
  // The last one is longer than the bucket: it overwrites every record.
  for (uint32_t partLen : {20u, 900u, 1500u, 2500u}) {
    SegBucket s(e.ctx, 4, 700, DBGTB_ATTR_FENCED);
    ASSERT_NE(s.b, nullptr);
    std::mt19937 rng(partLen);
    uint32_t id = 1;
    for (; id <= 40; id++) ASSERT_EQ(tt::writeRec(e.ctx, s.b, id, rng() % 300), 1);
    uint32_t lastWhole = id - 1;
    tt::writeRec(e.ctx, s.b, id, partLen, false);
    EXPECT_NE(s.b->flags_dbgtbBucket & DBGTB_BUSY, 0u);
    dbgtbBucketRecover(e.ctx, s.b);
    EXPECT_EQ(s.b->flags_dbgtbBucket & DBGTB_BUSY, 0u);
    bool intact = false;
    std::vector<uint32_t> v = tt::ids(e.ctx, s.b, 1, &intact);
    if (partLen == 2500u) {
      EXPECT_TRUE(v.empty());
      continue;
    }
    ASSERT_FALSE(v.empty()) << partLen;
    EXPECT_TRUE(intact) << partLen;
    EXPECT_EQ(v.front(), lastWhole) << partLen;
    for (size_t k = 1; k < v.size(); k++) {
      EXPECT_EQ(v[k], v[k - 1] - 1) << partLen;
    }
    EXPECT_EQ(tt::ids(e.ctx, s.b, 0), reversed(v));
    // The bucket takes records again.
    ASSERT_EQ(tt::writeRec(e.ctx, s.b, 100, 50), 1);
    EXPECT_EQ(tt::ids(e.ctx, s.b, 1).front(), 100u);
  }
  // Without a valid fence the bucket is emptied.
  SegBucket s(e.ctx, 1, 1000, DBGTB_ATTR_FENCED);
  tt::writeRec(e.ctx, s.b, 1, 20, false);
  dbgtbBucketRecover(e.ctx, s.b);
  EXPECT_TRUE(tt::ids(e.ctx, s.b, 1).empty());
  // An unfenced bucket cannot be recovered.
  SegBucket u(e.ctx, 1, 1000, 0);
  std::string err;
  EXPECT_NE(e.caught([&] { dbgtbBucketRecover(e.ctx, u.b); }, &err), 0);
  EXPECT_NE(err.find("dbgtb:fence_recover"), std::string::npos);
}

// Snapshots taken while another thread writes hold only whole records,
// the newest ones in order.
TEST(TraceRecords, SnapshotWhileAnotherThreadWrites) {
  Env e;
  SegBucket s(e.ctx, 6, 900, DBGTB_ATTR_FENCED);
  ASSERT_NE(s.b, nullptr);
  for (uint32_t id = 1; id <= 30; id++) tt::writeRec(e.ctx, s.b, id, 40);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> lastId{30};
  std::thread writer([&] {
    std::mt19937 rng(7);
    for (uint32_t id = 31; !stop.load(std::memory_order_relaxed); id++) {
      tt::writeRec(e.ctx, s.b, id, rng() % 700);
      lastId.store(id, std::memory_order_relaxed);
    }
  });
  int good = 0;
  // Enough snapshots, and the writer well under way.
  for (int i = 0; i < 300 || (lastId.load() < 3000 && i < 200000); i++) {
    dbgtbBucket *copy = nullptr;
    int status = -1;
    ASSERT_EQ(dbgtbBucketSnapshot(e.ctx, s.b, e.ctx->heap, e.gp, "snapshot copy", 0, &copy, &status), 1)
        << e.errors();
    ASSERT_NE(copy, nullptr);
    if (status == 0) {
      EXPECT_NE(copy->flags_dbgtbBucket & DBGTB_SNAPSHOT, 0u);
      bool intact = false;
      std::vector<uint32_t> v = tt::ids(e.ctx, copy, 1, &intact);
      EXPECT_TRUE(intact) << "snapshot " << i;
      for (size_t k = 1; k < v.size(); k++) {
        ASSERT_EQ(v[k], v[k - 1] - 1) << "snapshot " << i;
      }
      if (!v.empty()) good++;
    }
    dbgtbBucketDestroy(e.ctx, &copy);
  }
  stop = true;
  writer.join();
  EXPECT_GT(good, 0);
  EXPECT_GT(lastId.load(), 30u);
  EXPECT_EQ(e.errors(), "");
}

// The debugging dump of a position takes a null position as an empty one.
TEST(TraceRecords, ANullPositionDumpsAsAnEmptyOne) {
  Env e;
  ASSERT_EQ(e.run("trace[diag_zrv] disk=highest"), 1) << e.errors();
  tt::DiskWatch w;
  dbgtrDebugPosDump(e.ctx, 0, nullptr, "empty position", 0);
  std::string all;
  for (const std::string &t : tt::diskSeen().texts) all += t;
  EXPECT_NE(all.find("(dbgtrPosition) empty position"), std::string::npos) << all;
  EXPECT_NE(all.find("pos start_buf : 0 , off : 0\npos end_buf   : 0 , off : 0"), std::string::npos) << all;
}
