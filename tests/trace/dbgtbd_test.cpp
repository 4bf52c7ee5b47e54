// Bucket dumps: prefix choice, banners and warnings on the disk road, the
// busy bit, the "dumpBuckets" action, the memory output and the two roads
// of the bucket assertion.
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtbd.h"
#include "diag/trace/dbgtfm.h"
#include "recio.h"

using tt::Env;

namespace {

// The texts that reached the disk road, each without its trace-point
// prefix (source position and group name).
std::vector<std::string> diskTexts() {
  std::vector<std::string> v;
  for (const std::string &t : tt::diskSeen().texts) {
    size_t p = t.rfind('\x01');
    v.push_back(p == std::string::npos ? t : t.substr(p + 1));
  }
  return v;
}
std::string joined() {
  std::string s;
  for (const std::string &t : diskTexts()) s += t;
  return s;
}

const std::string kRule(79, '-');

}  // namespace

TEST(BucketDump, WriteFlagsTable) {
  dbgtbBucket b{};
  b.flags_dbgtbBucket = DBGTB_P_TIME | DBGTB_P_SEQ | DBGTB_P_COMP;
  dbgtbBucket all{};
  all.flags_dbgtbBucket = DBGTB_P_TIME | DBGTB_P_SEQ | DBGTB_P_COMP | DBGTB_P_OPER | DBGTB_P_FILELINE |
                          DBGTB_P_SECT | DBGTB_P_FUNC;
  struct Case {
    const char *what;
    const dbgtbBucket *bucket;
    uint32_t dflags, want;
  } cases[] = {
      {"no bits: the bucket's own fields", &b, 0, 0x7},
      {"direction alone: the bucket's own fields", &b, 0x10000000, 0x7},
      {"every bucket field", &all, 0, 0x7f},
      {"file@line only", &b, 0x100000, 0x8},
      {"operation, file@line, name, function", &b, 0x780000, 0x78},
      {"function only", &b, 0x400000, 0x10},
      {"time, newest first", &b, 0x10010000, 0x1},
      {"another bit: explicit, and no field", &all, 0x1, 0},
      {"no bucket", nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    uint32_t w = 0xdead;
    dbgtbBucketDumpWriteFlagsGet(c.bucket, c.dflags, &w);
    EXPECT_EQ(w, c.want) << c.what;
  }
}

namespace {
// Three formatted records and a data record in a bucket.
void fillBucket(dbgc *ctx, dbgtbBucket *b) {
  for (uint32_t i = 1; i <= 3; i++)
    dbgtTrc_int(ctx, 0, 0, DBGT_CTL_MEM, 0, "fn", b, DBGT_TEXT("record %u of %s\n"), 2, DBGA_UB4, i, DBGA_STR,
                "three");
  const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
  dbgtTrcData_int(ctx, 0, 0, DBGT_CTL_MEM, 0, "fn", b, DBGT_TEXT(""), 0, bytes, sizeof bytes);
}
}  // namespace

// A dump of a bucket: begin banner, warnings, end banner, in order, on
// the disk road (the records themselves go to the active file's record
// output); the bucket is unlocked afterwards.
TEST(BucketDump, BannersAndWarnings) {
  Env e;
  dbgtbBucket *b = e.defBucket();
  ASSERT_NE(b, nullptr);
  fillBucket(e.ctx, b);
  b->drop_dbgtbBucket[0] = 3;
  b->drop_dbgtbBucket[1] = 0;
  tt::DiskWatch w;
  EXPECT_EQ(dbgtbBucketDump(e.ctx, DBGTB_DEFAULT, 0), 1);
  std::vector<std::string> t = diskTexts();
  ASSERT_EQ(t.size(), 3u);
  std::string name = b->name_dbgtbBucket ? b->name_dbgtbBucket : "";
  char key[200] = "";
  uint32_t wf;
  dbgtbBucketDumpWriteFlagsGet(b, 0, &wf);
  dbgtfAutoWriteKeyGet(e.ctx, wf, key, sizeof key);
  EXPECT_EQ(t.front(), kRule + "\nTrace Bucket Dump Begin: " + name + "\n" + key + "DATA\n" + kRule + "\n");
  EXPECT_EQ(t[1], "*** warning: 3 trace records were dropped due to asynch signals ***\n");
  EXPECT_EQ(t.back(), kRule + "\nTrace Bucket Dump End: " + name + "\n");
  EXPECT_EQ(joined().find("truncation"), std::string::npos);
  // The begin and end are one bucket-dump group.
  const std::vector<dbgtDiskRec> &r = tt::diskSeen().recs;
  EXPECT_EQ(r.front().kind_dbgtDiskRec & 0xf, DBGT_KIND_BDUMP_B);
  EXPECT_EQ(r.back().kind_dbgtDiskRec & 0xf, DBGT_KIND_BDUMP_E);
  EXPECT_EQ(r.front().grpid_dbgtDiskRec, r.back().grpid_dbgtDiskRec);
  EXPECT_FALSE(b->flags_dbgtbBucket & DBGTB_BUSY);

  // Truncation warning, and nothing for a null bucket.
  b->drop_dbgtbBucket[0] = 0;
  b->drop_dbgtbBucket[1] = 2;
  tt::DiskWatch w2;
  EXPECT_EQ(dbgtbBucketDump(e.ctx, b, DBGTB_DUMP_NEWEST), 1);
  EXPECT_NE(joined().find("*** warning: 2 trace records were dropped due to truncation ***\n"), std::string::npos);
  EXPECT_EQ(joined().find("asynch"), std::string::npos);
  tt::DiskWatch w3;
  EXPECT_EQ(dbgtbBucketDump(e.ctx, nullptr, 0), 0);
  EXPECT_TRUE(tt::diskSeen().texts.empty());
}

// The meta-data banners, a caller's name and data text, and a handle that
// was never opened.
TEST(BucketDump, MetaDataBannersAndNames) {
  Env e;
  tt::DiskWatch w;
  dbgtGrp h;
  dbgtbBucketDumpHeader(e.ctx, e.defBucket(), 0, "mine", nullptr, 0, &h);
  EXPECT_NE(h.id_dbgtGrp, 0u);
  dbgtbBucketDumpFooter(e.ctx, e.defBucket(), 0, "mine", &h);
  dbgtbBucketDumpHeader(e.ctx, e.defBucket(), 1, "mine", "extra text\n", 0, &h);
  dbgtbBucketDumpFooter(e.ctx, e.defBucket(), 1, "mine", &h);
  std::vector<std::string> t = diskTexts();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], kRule + "\nTrace Bucket Meta-data Dump Begin: mine\n" + kRule + "\n");
  EXPECT_EQ(t[1], kRule + "\nTrace Bucket Meta-data Dump End: mine\n");
  EXPECT_EQ(t[2], kRule + "\nTrace Bucket Dump Begin: mine\nextra text\nDATA\n" + kRule + "\n");
  EXPECT_EQ(t[3], kRule + "\nTrace Bucket Dump End: mine\n");
  // Without a context nothing is written and the handle stays closed.
  tt::DiskWatch w2;
  dbgtbBucketDumpHeader(nullptr, e.defBucket(), 1, "x", nullptr, 0, &h);
  EXPECT_EQ(h.id_dbgtGrp, 0u);
  dbgtbBucketDumpFooter(nullptr, e.defBucket(), 1, "x", &h);
  EXPECT_TRUE(tt::diskSeen().texts.empty());
}

// A busy bucket is dumped all the same, counts one record dropped by
// re-entry and stays busy.
TEST(BucketDump, BusyBucket) {
  Env e;
  dbgtbBucket *b = e.defBucket();
  b->drop_dbgtbBucket[0] = 0;
  b->flags_dbgtbBucket |= DBGTB_BUSY;
  tt::DiskWatch w;
  EXPECT_EQ(dbgtbBucketDump(e.ctx, b, 0), 1);
  EXPECT_EQ(b->drop_dbgtbBucket[0], 1);
  EXPECT_TRUE(b->flags_dbgtbBucket & DBGTB_BUSY);
  EXPECT_NE(joined().find("1 trace records were dropped due to asynch signals"), std::string::npos);
  b->flags_dbgtbBucket &= ~DBGTB_BUSY;
}

// An error raised while dumping reaches the caller after the bucket was
// unlocked.
TEST(BucketDump, ErrorUnlocksFirst) {
  Env e;
  dbgtbBucket *b = e.defBucket();
  tt::DiskWatch w;
  static kgsmp *gp;
  static dbgtbBucket *seen;
  static bool busyAtRaise;
  gp = e.gp;
  seen = b;
  dbgt_disk_seam.rec = [](dbgc *ctx, const dbgtDiskRec *r, int, va_list *) {
    if ((r->kind_dbgtDiskRec & 0xf) == DBGT_KIND_BDUMP_E) {
      busyAtRaise = seen->flags_dbgtbBucket & DBGTB_BUSY;
      kgesec0(gp, dbgc_fac(ctx), 48935);
    }
  };
  std::string stack;
  EXPECT_EQ(e.caught([&] { dbgtbBucketDump(e.ctx, b, 0); }, &stack), 48935);
  EXPECT_TRUE(busyAtRaise);
  EXPECT_FALSE(b->flags_dbgtbBucket & DBGTB_BUSY);
}

// The debug action dumps the default bucket unless client 2 or 3 owns the
// context; it reports success either way.
TEST(BucketDump, DumpBucketsAction) {
  Env e;
  ASSERT_NE(e.ctx->owner, nullptr);
  uint32_t own = e.ctx->owner->libid;
  for (uint32_t lib : {own, 2u, 3u}) {
    e.ctx->owner->libid = lib;
    tt::DiskWatch w;
    EXPECT_EQ(dbgtbBucketDumpAction(e.ctx, nullptr), 1u);
    bool dumped = joined().find("Trace Bucket Dump Begin") != std::string::npos;
    EXPECT_EQ(dumped, lib == own) << lib;
  }
  e.ctx->owner->libid = own;
}

TEST(BucketDump, MemoryOutput) {
  char data[10], meta[8];
  dbgtbOutCtx o{};
  o.dbuf_dbgtbOutCtx = data;
  o.dcap_dbgtbOutCtx = sizeof data;
  o.mbuf_dbgtbOutCtx = meta;
  o.mcap_dbgtbOutCtx = sizeof meta;
  dbgtbOutCtxWrite(nullptr, &o, "abcd", 4, "12", 2);
  dbgtbOutCtxWrite(nullptr, &o, "efghijkl", 8, "345678", 6);
  EXPECT_STREQ(data, "abcdefghi");
  EXPECT_EQ(o.dused_dbgtbOutCtx, 9u);
  EXPECT_STREQ(meta, "1234567");
  dbgtbOutCtxWrite(nullptr, &o, "zz", 2, "zz", 2);
  EXPECT_STREQ(data, "abcdefghi");
  uint64_t pos = 77;
  dbgtbOutCtxTell(nullptr, &o, 1, &pos);
  EXPECT_EQ(pos, 9u);
  dbgtbOutCtxTell(nullptr, &o, 2, &pos);
  EXPECT_EQ(pos, 7u);
  pos = 77;
  dbgtbOutCtxTell(nullptr, &o, 3, &pos);
  EXPECT_EQ(pos, 77u);
  // No metadata buffer: the metadata part is skipped.
  char d2[16];
  dbgtbOutCtx n{};
  n.dbuf_dbgtbOutCtx = d2;
  n.dcap_dbgtbOutCtx = sizeof d2;
  dbgtbOutCtxWrite(nullptr, &n, "x", 1, "meta", 4);
  EXPECT_STREQ(d2, "x");
  EXPECT_EQ(n.mused_dbgtbOutCtx, 0u);
}

// The debugging dump of a bucket: its own lines, then each buffer.
TEST(BucketDump, DebugDump) {
  Env e;
  dbgtbBucket *b = e.defBucket();
  tt::DiskWatch w;
  dbgtbDebugBucketDump(e.ctx, 1, DBGTB_DEFAULT, 0);
  std::string s = joined();
  char addr[64];
  std::snprintf(addr, sizeof addr, "  (dbgtbBucket) addr: %p flags: 0x%x\n", static_cast<void *>(b),
                b->flags_dbgtbBucket);
  EXPECT_NE(s.find("  ------------------------------------\n" + std::string(addr)), std::string::npos) << s;
  std::snprintf(addr, sizeof addr, "  cur_buf addr: %p\n", static_cast<void *>(b->cur_dbgtbBucket));
  EXPECT_NE(s.find(addr), std::string::npos) << s;
  size_t bufs = 0;
  for (size_t p = s.find("(dbgtrBuf["); p != std::string::npos; p = s.find("(dbgtrBuf[", p + 1)) bufs++;
  EXPECT_EQ(bufs, dbgtbBucketNumBufs(e.ctx, b));
}

namespace {

// Runs a failing assertion; returns the error that unwound and the text
// that reached the disk road.
struct AssertRun {
  int err = 0;
  std::string stack, text;
};
AssertRun failAssert(Env &e, uint32_t flags, dbgtbBucket *b, dbgtrBuf *buf, dbgtrRec *rec) {
  AssertRun r;
  tt::DiskWatch w;
  r.err = e.caught([&] { dbgtbAssert(e.ctx, 0, "dbgtb:test_assert", flags, b, buf, rec, 1, KGE_NUM(77)); },
                   &r.stack);
  r.text = joined();
  return r;
}

}  // namespace

// Snapshot copies take the soft road: error 48935 alone reaches the
// caller, after the error text, the location and the assertion dump.
TEST(BucketAssert, SoftRoadOnSnapshot) {
  Env e;
  dbgtbBucket *b = e.defBucket();
  tt::writeRec(e.ctx, b, 1, 40);
  dbgtrRecPos newest;
  dbgtrRecNewestGet(e.ctx, b, &newest);
  b->flags_dbgtbBucket |= DBGTB_SNAPSHOT;
  e.tctx()->flags_dbgtc &= ~DBGTC_SOFTASSERT;
  AssertRun r = failAssert(e, 1, b, newest.buf_dbgtrRecPos, newest.rec_dbgtrRecPos);
  EXPECT_EQ(r.err, DBGTB_ERR_SNAPSHOT);
  EXPECT_EQ(r.stack.find("dbgtb:test_assert"), std::string::npos) << r.stack;
  const char *order[] = {"48935", "Snapshot Error Location: PXLOCM(\"dbgtb:test_assert\")\n \n",
                         "--- Record being operated on at error time ---\n", "(dbgtrRec)",
                         "--- Buffer being operated on at error time ---\n", "(dbgtrBuf[",
                         "--- Bucket being operated on at error time ---\n", "(dbgtbBucket) addr:"};
  size_t at = 0;
  for (const char *o : order) {
    size_t p = r.text.find(o, at);
    ASSERT_NE(p, std::string::npos) << o << "\n" << r.text;
    at = p;
  }
  EXPECT_EQ(r.text.find("DEBUGINFO"), std::string::npos);

  // With soft assertions enabled the soft internal error is reported and
  // removed again: still only 48935 reaches the caller.
  e.tctx()->flags_dbgtc |= DBGTC_SOFTASSERT;
  r = failAssert(e, 1, b, nullptr, newest.rec_dbgtrRecPos);
  EXPECT_EQ(r.err, DBGTB_ERR_SNAPSHOT);
  EXPECT_NE(r.text.find("\nDEBUGINFO: the following soft-assert is used to track bad ZRV bucket snapshots\n\n"),
            std::string::npos);
  EXPECT_EQ(r.stack.find("dbgtb:test_assert"), std::string::npos) << r.stack;
  char skipped[128];
  std::snprintf(skipped, sizeof skipped, "error_record: %p (dump skipped, record buffer is null)\n",
                static_cast<void *>(newest.rec_dbgtrRecPos));
  EXPECT_NE(r.text.find(skipped), std::string::npos) << r.text;
  b->flags_dbgtbBucket &= ~DBGTB_SNAPSHOT;
}

// Anything else takes the hard road: the named internal error unwinds,
// with the assertion dump written first. A true condition does nothing.
TEST(BucketAssert, HardRoad) {
  Env e;
  dbgtbBucket *b = e.defBucket();
  struct Case {
    uint32_t flags, bflags;
  } cases[] = {{0, DBGTB_SNAPSHOT}, {1, 0}, {0, 0}};
  for (const Case &c : cases) {
    b->flags_dbgtbBucket |= c.bflags;
    AssertRun r = failAssert(e, c.flags, b, nullptr, nullptr);
    b->flags_dbgtbBucket &= ~c.bflags;
    EXPECT_NE(r.err, 0);
    EXPECT_NE(r.err, DBGTB_ERR_SNAPSHOT);
    EXPECT_NE(r.stack.find("dbgtb:test_assert"), std::string::npos) << r.stack;
    EXPECT_NE(r.text.find("--- Bucket being operated on at error time ---\n"), std::string::npos);
    EXPECT_EQ(r.text.find("Snapshot Error Location"), std::string::npos);
    EXPECT_EQ(r.text.find("--- Record being"), std::string::npos);
  }
  tt::DiskWatch w;
  EXPECT_EQ(e.caught([&] { dbgtbAssert(e.ctx, 1, "dbgtb:never", 0, b, nullptr, nullptr, 0); }), 0);
  EXPECT_TRUE(tt::diskSeen().texts.empty());
}

// The memory output pushed on the file stack takes a whole dump: the text
// in its data buffer (the bucket's records replayed between the banners),
// the metadata in its other buffer, each entry of which slices its line
// out of the data.
TEST(BucketDump, DumpIntoMemoryOutput) {
  Env e;
  static char data[16384], meta[16384];
  dbgtbOutCtx o;
  dbgtbOutCtxInit(e.ctx, &o, e.defBucket(), data, sizeof data, meta, sizeof meta);
  EXPECT_EQ(o.tf_dbgtbOutCtx.type_dbgtfFile, DBGTF_TYPE_MEM);
  fillBucket(e.ctx, e.defBucket());
  e.defBucket()->drop_dbgtbBucket[0] = 2;
  ASSERT_EQ(dbgtfFilePush(e.ctx, &o.tf_dbgtbOutCtx), 1);
  EXPECT_EQ(dbgtbBucketDump(e.ctx, DBGTB_DEFAULT, 0), 1);
  dbgtfFile *popped = nullptr;
  ASSERT_EQ(dbgtfFilePop(e.ctx, &popped), 1);
  EXPECT_EQ(popped, &o.tf_dbgtbOutCtx);
  std::string d(data), m(meta);
  EXPECT_EQ(d.size(), o.dused_dbgtbOutCtx);
  size_t b = d.find("Trace Bucket Dump Begin: "), w = d.find("*** warning: 2 trace records were dropped"),
         en = d.find("Trace Bucket Dump End: ");
  EXPECT_NE(b, std::string::npos) << d;
  EXPECT_LT(b, w);
  EXPECT_LT(w, en);
  EXPECT_NE(en, std::string::npos) << d;
  // The records, oldest first, with their arguments, then the data record
  // in hex, all before the end banner.
  size_t at = w;
  for (const char *rec : {"record 1 of three\n", "record 2 of three\n", "record 3 of three\n", "deadbeef\n"}) {
    size_t p = d.find(rec, at);
    ASSERT_NE(p, std::string::npos) << rec << "\n" << d;
    EXPECT_LT(p, en);
    at = p;
  }

  dbgtfmRCtx rc;
  const char *cur = m.c_str();
  uint32_t ver, pl, sl;
  uint64_t ts;
  const char *p, *s;
  ASSERT_EQ(dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &p, &pl, &s, &sl), DBGTFM_SUCCESS) << m;
  std::vector<std::string> slices;
  while (*cur) {
    dbgtfmRec r{};
    ASSERT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS) << m;
    if (r.type_dbgtfmRec != 2) continue;
    ASSERT_LE(r.off_dbgtfmRec + r.len_dbgtfmRec, d.size());
    slices.push_back(d.substr(r.off_dbgtfmRec, r.len_dbgtfmRec));
  }
  ASSERT_EQ(slices.size(), 7u) << m;
  EXPECT_NE(slices[0].find("Trace Bucket Dump Begin: "), std::string::npos) << slices[0];
  EXPECT_NE(slices[1].find("*** warning: 2 trace records"), std::string::npos) << slices[1];
  EXPECT_NE(slices[2].find("record 1 of three\n"), std::string::npos) << slices[2];
  EXPECT_NE(slices[5].find("deadbeef\n"), std::string::npos) << slices[5];
  EXPECT_NE(slices[6].find("Trace Bucket Dump End: "), std::string::npos) << slices[6];

  // The access callback serves write and tell only.
  uint64_t pos = 0;
  EXPECT_EQ(o.tf_dbgtbOutCtx.cbk_dbgtfFile(e.ctx, &o.tf_dbgtbOutCtx, DBGTF_CH_DATA, DBGTF_OP_TELL, &pos), 1);
  EXPECT_EQ(pos, o.dused_dbgtbOutCtx);
  EXPECT_EQ(o.tf_dbgtbOutCtx.cbk_dbgtfFile(e.ctx, &o.tf_dbgtbOutCtx, DBGTF_CH_DATA, DBGTF_OP_CLOSE), 0);
}
