// Records for memory whose arguments are all fixed-size values are read
// once and reserved and packed in one pass (or packed value by value from
// what was read when the record does not fit); the bytes and the state of
// the bucket must be those of the general road, record after record,
// through wraps of small buffers, with and without a fence, sequence
// numbers, copied strings, groups and a busy bucket.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "diag/trace/dbgtapi.h"
#include "diag/trace/dbgtin.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kgh.h"
#include "trace_env.h"

namespace {

using tt::Env;

constexpr uint32_t kMem = DBGT_CTL_MEM;
constexpr uint32_t kUB1 = 0x11, kUB2 = 0x12, kUB4 = 0x13, kUB8 = 0x14, kDBL = 0x15, kPTR = 0x16, kSTR = 0x18;
constexpr uint32_t kAttrUB1 = 0x21, kAttrUB2 = 0x22, kAttrUB4 = 0x23, kAttrUB8 = 0x24, kAttrPTR = 0x26;

constexpr int kCases = 18;

// One record (two for a group) of case k with values derived from i.
void record(dbgc *ctx, dbgtbBucket *b, int k, uint32_t i, uint32_t lo) {
  const char *f = "onepass";
  uint64_t big = 0x1122334455667788ull * (i + 1);
  double d = i * 0.5;
  void *p = reinterpret_cast<void *>(uintptr_t(0x1000 + i));
  switch (k) {
    case 0: dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("none\n"), 0); break;
    case 1: dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u\n"), 1, kUB4, i); break;
    case 2: dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %llu\n"), 2, kUB1, i & 0xff, kUB8, big); break;
    case 3:
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %f %p\n"), 3, kUB2, i & 0xffff, kDBL, d, kPTR, p);
      break;
    case 4:
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %u\n"), 2, kAttrUB4, i, 7u, kUB1, 3u);
      break;
    case 5:
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %u %u %u %u %u %u %u\n"), 8, kUB1, 1u, kUB8, big,
                  kUB2, 2u, kAttrUB8, big + 1, 9u, kUB1, 4u, kDBL, d, kUB4, i, kPTR, p);
      break;
    case 6:  // more arguments than one pass takes
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("nine\n"), 9, kUB1, 1u, kUB1, 2u, kUB1, 3u, kUB1, 4u, kUB1,
                  5u, kUB1, 6u, kUB1, 7u, kUB1, 8u, kUB8, big);
      break;
    case 7:  // a string goes in segments: the general road
      dbgtTrc_int(ctx, 1, 0, kMem, 0, f, b, DBGT_TEXT("%u %s\n"), 2, kUB4, i, kSTR, "a string argument");
      break;
    case 8: {
      dbgtGrp g;
      std::memset(&g, 0, sizeof g);
      dbgtGrpB_int(&g, DBGT_GRP_SECT, ctx, 1, 0, lo, 0, f, b, DBGT_GTEXT("sect", "begin %u\n"), 1, kUB4, i);
      dbgtGrpE_int(&g, f, DBGT_TEXT("end %u %p\n"), 2, kAttrUB4, i, 5u, kPTR, p);
      break;
    }
    case 10:  // values of one width: 8 bytes
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%llu %p %llu\n"), 3, kUB8, big, kPTR, p, kUB8, big >> 3);
      break;
    case 11:  // 2 bytes
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %u\n"), 2, kUB2, i & 0xffff, kUB2, 0xbeefu);
      break;
    case 12:  // 1 byte
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %u %u\n"), 3, kUB1, i & 0xff, kUB1, 1u, kUB1, 2u);
      break;
    case 13:  // values wider than their types keep their types' low bytes
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %u %u %u\n"), 4, kUB1, 0x1234u + i, kUB2, 0xfedcba98u - i,
                  kAttrUB4, -int(i) - 1, 0x80000000u | i, kUB4, ~uint32_t(i));
      break;
    case 14:  // named narrow values and a pointer
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %u %p %llu\n"), 4, kAttrUB1, i & 0xff, 21u, kAttrUB2,
                  i * 5, 22u, kAttrPTR, p, 23u, kUB8, big);
      break;
    case 15:  // integers, then a string: left to the general road having written nothing
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %llu %s\n"), 3, kUB2, i, kUB8, big, kSTR, "tail");
      break;
    case 16:  // eight named values
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("eight named\n"), 8, kAttrUB1, 1u, 31u, kAttrUB8, big, 32u,
                  kAttrUB2, i, 33u, kAttrUB4, i * 3, 34u, kAttrPTR, p, 35u, kAttrUB1, 2u, 36u, kAttrUB8, ~big, 37u,
                  kAttrUB4, 0u, 38u);
      break;
    case 17:  // integers, then a double
      dbgtTrc_int(ctx, 1, 0, lo, 0, f, b, DBGT_TEXT("%u %u %f\n"), 3, kUB4, i, kUB1, 7u, kDBL, d);
      break;
    default: {
      dbgtGrp g;
      std::memset(&g, 0, sizeof g);
      dbgtGrpB_int(&g, DBGT_GRP_DUMP, ctx, 1, 0, lo, DBGT_CTLH_BDUMP, f, b, DBGT_GTEXT("dump", "begin\n"), 0);
      dbgtGrpE_int(&g, f, DBGT_TEXT("end %s\n"), 1, kSTR, "no values");
      break;
    }
  }
}

struct Seg {
  dbgc *ctx;
  uint8_t *area[3];
  dbgtbBucket *b = nullptr;
  static constexpr size_t kArea = 700;
  Seg(dbgc *c, bool fence) : ctx(c) {
    dbgtbAttr a{1, DBGT_COMP_ZRV, "onepass", fence ? uint64_t(DBGTB_ATTR_FENCED) : 0};
    void *areas[3];
    size_t sizes[3];
    for (int i = 0; i < 3; i++) {
      // Zeroed, so that bytes no record wrote compare equal too.
      area[i] = static_cast<uint8_t *>(kghalf(ctx->gp, ctx->heap, kArea, 1, 0, "one pass test area"));
      areas[i] = area[i];
      sizes[i] = kArea;
    }
    dbgtbBucketCreateSegmented(ctx, &a, &b, areas, sizes, 3, 0);
  }
  ~Seg() {
    for (uint8_t *a : area) kghfrf(ctx->gp, ctx->heap, a, "one pass test area");
  }
};

// Buffers compared byte for byte from their first record on, their headers
// by sequence, flags and offsets, and the buckets by fence and next number.
void expectSame(dbgc *ctx, dbgtbBucket *x, dbgtbBucket *y, uint32_t at) {
  auto off = [](const dbgtrBuf *b, const void *p) {
    return p ? long(static_cast<const uint8_t *>(p) - reinterpret_cast<const uint8_t *>(b)) : -1L;
  };
  dbgtrBuf *bx = dbgtbBucketBufFirstGet(ctx, x), *by = dbgtbBucketBufFirstGet(ctx, y);
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(bx && by);
    ASSERT_EQ(bx->seq_dbgtrBuf, by->seq_dbgtrBuf) << "record " << at << " buffer " << i;
    ASSERT_EQ(bx->flags_dbgtrBuf, by->flags_dbgtrBuf) << "record " << at << " buffer " << i;
    ASSERT_EQ(off(bx, bx->oldest_dbgtrBuf), off(by, by->oldest_dbgtrBuf)) << "record " << at << " buffer " << i;
    ASSERT_EQ(off(bx, bx->newest_dbgtrBuf), off(by, by->newest_dbgtrBuf)) << "record " << at << " buffer " << i;
    ASSERT_EQ(off(bx, bx->newest_end_dbgtrBuf), off(by, by->newest_end_dbgtrBuf)) << "record " << at;
    size_t n = size_t(bx->end_dbgtrBuf - dbgtrBufRecStart(bx));
    ASSERT_EQ(n, size_t(by->end_dbgtrBuf - dbgtrBufRecStart(by)));
    ASSERT_EQ(memcmp(dbgtrBufRecStart(bx), dbgtrBufRecStart(by), n), 0) << "record " << at << " buffer " << i;
    ASSERT_EQ(off(bx, dbgtrBufRecStart(bx)), off(by, dbgtrBufRecStart(by)));
    ASSERT_EQ(bx == dbgtbCurGet(x), by == dbgtbCurGet(y)) << "record " << at;
    bx = dbgtbBucketBufNextGet(ctx, x, bx);
    by = dbgtbBucketBufNextGet(ctx, y, by);
  }
  ASSERT_EQ(memcmp(&x->bctx_dbgtbBucket, &y->bctx_dbgtbBucket, sizeof x->bctx_dbgtbBucket), 0) << "record " << at;
  ASSERT_EQ(dbgtbDropGet(x, 0), dbgtbDropGet(y, 0)) << "record " << at;
  ASSERT_EQ(dbgtbDropGet(x, 1), dbgtbDropGet(y, 1)) << "record " << at;
}

// Twin buckets, fenced and then not, written record after record: each(i,
// busy, fast, general) writes record i to both, the buckets locked for it
// every 37th record; after each record the two must hold the same. start
// and end run before and after the records of each pass.
struct TwinPass {
  std::function<void(const Seg &fast, const Seg &general)> start;
  std::function<void(uint32_t i, bool busy, dbgtbBucket *fast, dbgtbBucket *general)> each;
  std::function<void(dbgtbBucket *fast)> end;
};
void twinRun(Env &e, const TwinPass &p) {
  for (bool fence : {true, false}) {
    SCOPED_TRACE(fence ? "fenced" : "not fenced");
    Seg fast(e.ctx, fence), general(e.ctx, fence);
    ASSERT_NE(fast.b, nullptr);
    ASSERT_NE(general.b, nullptr);
    if (p.start) p.start(fast, general);
    if (::testing::Test::HasFatalFailure()) return;
    for (uint32_t i = 0; i < 900; i++) {
      bool busy = i % 37 == 5;
      if (busy) {
        ASSERT_EQ(dbgtbBucketLock(e.ctx, fast.b), 1);
        ASSERT_EQ(dbgtbBucketLock(e.ctx, general.b), 1);
      }
      p.each(i, busy, fast.b, general.b);
      if (::testing::Test::HasFatalFailure()) return;
      if (busy) {
        dbgtbBucketUnlock(e.ctx, fast.b);
        dbgtbBucketUnlock(e.ctx, general.b);
      }
      expectSame(e.ctx, fast.b, general.b, i);
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (p.end) p.end(fast.b);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(TraceOnePass, SameBytesAndStateAsTheGeneralRoad) {
  Env e;
  dbgtc *t = dbgt_tctx(e.ctx);
  ASSERT_NE(t, nullptr);
  uint32_t fastRecs = 0;
  TwinPass p;
  p.start = [&](const Seg &fast, const Seg &general) {
    // The two areas' offsets from an 8-byte boundary decide the padding:
    // both buckets get their buffers at the same offsets.
    for (int i = 0; i < 3; i++) ASSERT_EQ(uintptr_t(fast.area[i]) % 8, uintptr_t(general.area[i]) % 8);
    fastRecs = 0;
  };
  p.each = [&](uint32_t i, bool busy, dbgtbBucket *fast, dbgtbBucket *general) {
    int k = int((i * 7 + i / 5) % kCases);
    uint32_t lo = kMem | (i % 3 == 0 ? uint32_t(DBGT_CTL_SEQ) : 0) | (i % 11 == 4 ? uint32_t(DBGT_CTL_COPYSTR) : 0);
    // Both records get the same sequence numbers and group ids.
    uint32_t seq = *t->seq_ptr_dbgtc, gid = t->gid_dbgtc;
    record(e.ctx, fast, k, i, lo);
    *t->seq_ptr_dbgtc = seq;
    t->gid_dbgtc = gid;
    dbgt_one_pass = 0;
    record(e.ctx, general, k, i, lo);
    dbgt_one_pass = 1;
    fastRecs += (k <= 5 || k >= 10) && k != 15 && !busy && !(lo & DBGT_CTL_COPYSTR);
  };
  p.end = [&](dbgtbBucket *fast) {
    EXPECT_GT(fastRecs, 400u);
    // The records read back whole, the newest first; the busy bucket
    // dropped its records.
    std::vector<dbgtrRecPos> recs = tt::walk(e.ctx, fast, 1);
    ASSERT_FALSE(recs.empty());
    EXPECT_GT(dbgtbDropGet(fast, 0), 20);
  };
  twinRun(e, p);
}

}  // namespace

namespace {

const char *const kFunc = "onepass";
const char *const kText3 = DBGT_TEXT("%u %u %u\n");

// The ordinary call of three values.
int call3(dbgc *ctx, dbgtbBucket *b, uint32_t lo, const dbgaScalar (&v)[3]) {
  auto one = [&](int i, auto f) { return v[i].len < 8 ? f(uint32_t(v[i].v)) : f(v[i].v); };
  // Each value goes as its type takes it from the list.
  return one(0, [&](auto x0) {
    return one(1, [&](auto x1) {
      return one(2, [&](auto x2) {
        return dbgtTrc_int(ctx, 1, 0, lo, 0, kFunc, b, kText3, 3, uint32_t(v[0].type), x0, uint32_t(v[1].type), x1,
                           uint32_t(v[2].type), x2);
      });
    });
  });
}

}  // namespace

// The inline road of a call site (and dbgtTrcWords, which takes it for
// the store's per-row record) writes what the general road writes,
// record after record, through wraps of small buffers; it leaves to the
// ordinary call what it does not take (a record that does not fit, a busy
// bucket, sequence numbers, copied strings), and writes nothing then.
TEST(TraceOnePass, InlineRoadOfACallSiteWritesWhatTheGeneralRoadWrites) {
  Env e;
  dbgtc *t = dbgt_tctx(e.ctx);
  ASSERT_NE(t, nullptr);
  uint32_t took = 0, left = 0;
  TwinPass p;
  p.start = [&](const Seg &, const Seg &) { took = left = 0; };
  p.each = [&](uint32_t i, bool busy, dbgtbBucket *fast, dbgtbBucket *general) {
    uint32_t lo = kMem | (i % 7 == 3 ? uint32_t(DBGT_CTL_SEQ) : 0) | (i % 13 == 6 ? uint32_t(DBGT_CTL_COPYSTR) : 0);
    uint32_t seq = *t->seq_ptr_dbgtc;
    uint64_t ts = dbgt_last_ts;
    // The store's per-row signature, and other widths.
    const dbgaScalar a[3] = {dbgtin::val(kUB4, 0x1000 + i), dbgtin::val(kUB2, 0x10000 + i), dbgtin::val(kUB4, i & 1)};
    const dbgaScalar b[3] = {dbgtin::val(kUB1, 0x100 + i), dbgtin::val(kUB8, 0x1122334455667788ull * i),
                             dbgtin::val(kPTR, 0x1000 + i)};
    const dbgaScalar(&v)[3] = i % 2 ? a : b;
    // The store's signature through the entry the layers above call.
    bool in = (i % 2 ? dbgtTrcWords<kUB4, kUB2, kUB4>(e.ctx, 1, 0, lo, kFunc, fast, kText3, 0x1000 + i, 0x10000 + i,
                                                      i & 1)
                     : dbgtin::trcVals(e.ctx, 1, 0, lo, kFunc, fast, kText3, v)) == 1;
    if (!in) call3(e.ctx, fast, lo, v);
    // The general road's record gets the same sequence number and stamp.
    *t->seq_ptr_dbgtc = seq;
    uint64_t after = dbgt_last_ts;
    dbgt_last_ts = ts;
    dbgt_one_pass = 0;
    call3(e.ctx, general, lo, v);
    dbgt_one_pass = 1;
    dbgt_last_ts = after;
    bool plain = !busy && lo == kMem;
    EXPECT_TRUE(plain || !in) << "record " << i;
    took += in;
    left += plain && !in;
  };
  p.end = [&](dbgtbBucket *) {
    EXPECT_GT(took, 400u);
    EXPECT_GT(left, 20u) << "records that did not fit the current buffer";
  };
  ASSERT_NO_FATAL_FAILURE(twinRun(e, p));
  // Nothing for a control word asking for the disk or a fresh stamp, nor
  // without a bucket.
  dbgtbBucket *def = t->def_bucket_dbgtc;
  ASSERT_NE(def, nullptr);
  const dbgaScalar one[1] = {dbgtin::val(kUB4, 7)};
  EXPECT_EQ(dbgtin::trcVals(e.ctx, 1, 0, kMem | DBGT_CTL_DISK, kFunc, def, kText3, one), -1);
  EXPECT_EQ(dbgtin::trcVals(e.ctx, 1, 0, kMem | DBGT_CTL_FRESHTS, kFunc, def, kText3, one), -1);
  EXPECT_EQ(dbgtin::trcVals(e.ctx, 1, 0, kMem, kFunc, nullptr, kText3, one), -1);
  EXPECT_EQ(dbgtin::trcVals(e.ctx, 1, 0, 0, kFunc, def, kText3, one), -1);
}
