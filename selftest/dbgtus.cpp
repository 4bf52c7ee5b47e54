// The tracing self-tests of copied record strings (test 22) and of the two
// memory-dump paths (test 21).
#include <cstring>
#include <utility>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "selftest/dbgtu.h"
#include "selftest/dbgtui.h"
#include "selftest/dbgtuup.h"

using namespace dbgtu;

namespace {

constexpr uint32_t kBig = 1048576;
// The segmented buckets are built from pieces of this size. A thousand of them take 512000 bytes,
// which fits in one kBig buffer.
constexpr uint32_t kPiece = 512;
constexpr uint32_t kTraced = DBGT_CTL_MEM | DBGT_CTL_DISK | DBGT_CTL_FRESHTS | DBGT_CTL_SEQ | DBGT_CTL_P_SECT;

void say(dbgtuOutCb out, const char *text) {
  if (out) out(text);
}

// A narrative record of the test function func.
#define TU_NARR(ctx, func, fmt, ...)                                             \
  do {                                                                          \
    const Pt np_{(ctx), 0, 0, 0, DBGT_CTL_DISK, nullptr, (func)};                \
    uint64_t nw_ = word(np_);                                                   \
    if (pass(np_, nw_, DBGT_TEXT(fmt)))                                         \
      dbgtTrc_int((ctx), 0, 0, uint32_t(nw_), uint32_t(nw_ >> 32), (func), nullptr, DBGT_TEXT(fmt), __VA_ARGS__); \
  } while (0)

// Does nothing when the context has no trace context. Both tests clear the flag before they
// produce output and set it again at the end.
void testMode(dbgc *ctx, bool on) {
  if (dbgtc *t = tctx(ctx)) {
    if (on)
      t->flags_dbgtc |= DBGTC_TESTOUT;
    else
      t->flags_dbgtc &= ~DBGTC_TESTOUT;
  }
}

// Lines of 73 characters, 30 of them: what makes a text over-long.
#define DBGTU_L1(k) #k ". how long can we make this string......................................\n"
#define DBGTU_L2(k) #k ". how long can we make this string.....................................\n"
#define DBGTU_FILLER                                                                                        \
  DBGTU_L1(1) DBGTU_L1(2) DBGTU_L1(3) DBGTU_L1(4) DBGTU_L1(5) DBGTU_L1(6) DBGTU_L1(7) DBGTU_L1(8)              \
  DBGTU_L1(9) DBGTU_L2(10) DBGTU_L2(11) DBGTU_L2(12) DBGTU_L2(13) DBGTU_L2(14) DBGTU_L2(15) DBGTU_L2(16)     \
  DBGTU_L2(17) DBGTU_L2(18) DBGTU_L2(19) DBGTU_L2(20) DBGTU_L2(21) DBGTU_L2(22) DBGTU_L2(23) DBGTU_L2(24)    \
  DBGTU_L2(25) DBGTU_L2(26) DBGTU_L2(27) DBGTU_L2(28) DBGTU_L2(29) DBGTU_L2(30)
// Each line is 73 characters and a newline, so the filler adds 2220 bytes to a text. It holds no %
// sign and can therefore stand before or after a format without changing its argument count.
static_assert(sizeof DBGTU_FILLER - 1 == 30 * 74, "thirty lines of 73 characters");

// The opening or closing line of a copy-out test's loop i of loops, under
// the control word c.
void loopLine(const Pt &p, uint64_t c, const char *text, uint32_t i, uint32_t loops) {
  // The filter is asked with an empty text, while the record gets the real one. The word c was
  // worked out by the caller and is sent on as its low and high halves.
  if (pass(p, c, DBGT_TEXT("")))
    dbgtTrc_int(p.ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), p.func, p.bucket, text, 2, 0x13, i, 0x13,
                loops);
}

// The member oc has to stay first: the record dumper hands its address to the callback, which
// casts it back to the whole RecChk. A zero in must or mustnot turns that check off.
struct RecChk {
  dbgtRecOutCtx oc;
  uint8_t must;
  uint8_t mustnot;
};

}  // namespace

extern "C" {

void dbgtuStrCopyOutNonTrunc(dbgc *ctx, dbgtbBucket *b, uint32_t lo, uint32_t hi, uint32_t loops);
void dbgtuStrCopyOutTrunc(dbgc *ctx, dbgtbBucket *b, uint32_t lo, uint32_t hi, uint32_t loops);
int dbgtuBucketChkOutRecsCb(dbgc *ctx, dbgtRecOutCtx *chk, dbgtRecUnp *rec);
void dbgtuDumpRecUnp(dbgc *ctx, dbgtRecUnp *rec);
void dbgtuCompareBuckets(dbgc *ctx, dbgtbBucket *b1, dbgtbBucket *b2, char *t1, char *t2, uint32_t cap);
void dbgtuDumpMemDiff(dbgc *ctx, const void *addr, uint32_t size, const char *name, uint32_t nofold, char *t1,
                      char *t2, uint32_t cap, dbgtbBucket *b);

// Writes one set of short records of each sort (text, data, section and dump) per loop. Called
// twice with the same loops but a different lo, it fills two buckets whose dumps can be compared,
// so nothing that varies between calls may enter the texts.
void dbgtuStrCopyOutNonTrunc(dbgc *ctx, dbgtbBucket *b, uint32_t lo, uint32_t hi, uint32_t loops) {
  // The name is static because the records are dumped after this function has returned.
  static const char F[] = "dbgtuStrCopyOutNonTrunc";
  const Pt p{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST4, 1, lo | kTraced, b, F};
  // The control word is computed afresh for each trace point instead of once per loop, with lo
  // coming in through p.deflo and hi given separately.
  auto w = [&] {
    uint64_t c = dbgtPointCtl(ctx, p.comp, p.level, p.deflo, hi);
    return c;
  };
  for (uint32_t i = 1; i <= loops; i++) {
    loopLine(p, w(), DBGT_TEXT("--- start dbgtuStrCopyOutNonTrunc() loop %u of %u ---\n"), i, loops);
    uint64_t c;
    // The assignment inside the call lets pass test the very word that the record is then written
    // with. The same pattern is used at the points below.
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtTrc_int(ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b, DBGT_TEXT("no argument test\n"), 0);
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtTrc_int(ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b, DBGT_TEXT("ub2 value test: %u\n"), 1,
                  0x12, 57);
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtTrc_int(ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b,
                  DBGT_TEXT("five argument test: %u, %u, %u, %u, %u\n"), 5, 0x13, 5, 0x13, 4, 0x13, 3, 0x13, 2,
                  0x13, 1);
    static const uint64_t d[7] = {1, 2, 3, 4, 5, 6, 7};
    // Each row pairs an operation code with a number of 8-byte words. The row {4, 7} sends all 56
    // bytes of d, and {1, 0} sends a null pointer with length 0, which covers the empty record.
    static const struct {
      uint16_t op;
      uint32_t n;
    } data[5] = {{1, 0}, {2, 1}, {3, 2}, {0, 3}, {4, 7}};
    for (const auto &x : data)
      if (pass(p, c = w(), DBGT_TEXT("")))
        dbgtTrcData_int(ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b, DBGT_TEXT(""), x.op,
                        x.n ? d : nullptr, x.n * 8);
    dbgtGrp h;
    // If the opening point is filtered out, the handle keeps its zero id and the closing call is
    // skipped.
    std::memset(&h, 0, sizeof h);
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b,
                   DBGT_GTEXT("Section One", "Starting section %u \n"), 1, 0x13, 1);
    if (h.id_dbgtGrp) dbgtGrpE_int(&h, F, DBGT_TEXT("end section %u (no newline) "), 1, 0x13, 2);
    // The handle is used again for the dump group, so it is cleared first; otherwise the section's
    // old id could let the closing call run for a dump that had not been opened.
    std::memset(&h, 0, sizeof h);
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtGrpB_int(&h, DBGT_GRP_DUMP, ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b,
                   DBGT_GTEXT("Dump One", "Starting dump %u \n"), 1, 0x13, 3);
    if (h.id_dbgtGrp) dbgtGrpE_int(&h, F, DBGT_TEXT("end dump %u\n"), 1, 0x13, 4);
    loopLine(p, w(), DBGT_TEXT("--- end dbgtuStrCopyOutNonTrunc() loop %u of %u ---\n"), i, loops);
  }
}

// Follows the short variant without its data records, with 2220 bytes of filler in every text
// between the loop lines. In the ub2 record the filler comes first, so its one conversion lies
// beyond that length; elsewhere the filler follows the formatted part.
void dbgtuStrCopyOutTrunc(dbgc *ctx, dbgtbBucket *b, uint32_t lo, uint32_t hi, uint32_t loops) {
  static const char F[] = "dbgtuStrCopyOutTrunc";
  const Pt p{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST4, 1, lo | kTraced, b, F};
  auto w = [&] { return dbgtPointCtl(ctx, p.comp, p.level, p.deflo, hi); };
  for (uint32_t i = 1; i <= loops; i++) {
    loopLine(p, w(), DBGT_TEXT("--- start dbgtuStrCopyOutNonTrunc() loop %u of %u ---\n"), i, loops);
    uint64_t c;
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtTrc_int(ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b,
                  DBGT_TEXT("no argument test\n" DBGTU_FILLER), 0);
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtTrc_int(ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b,
                  DBGT_TEXT(DBGTU_FILLER "ub2 value test: %u\n"), 1, 0x12, 57);
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtTrc_int(ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b,
                  DBGT_TEXT("five argument test: %u, %u, %u, %u, %u\n" DBGTU_FILLER), 5, 0x13, 5, 0x13, 4, 0x13, 3,
                  0x13, 2, 0x13, 1);
    dbgtGrp h;
    std::memset(&h, 0, sizeof h);
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b,
                   DBGT_GTEXT("Section One", "Starting section %u \n" DBGTU_FILLER), 1, 0x13, 1);
    if (h.id_dbgtGrp) dbgtGrpE_int(&h, F, DBGT_TEXT("end section %u\n" DBGTU_FILLER), 1, 0x13, 2);
    std::memset(&h, 0, sizeof h);
    if (pass(p, c = w(), DBGT_TEXT("")))
      dbgtGrpB_int(&h, DBGT_GRP_DUMP, ctx, p.comp, p.oper, uint32_t(c), uint32_t(c >> 32), F, b,
                   DBGT_GTEXT("Dump One", "Starting dump %u \n" DBGTU_FILLER), 1, 0x13, 3);
    if (h.id_dbgtGrp) dbgtGrpE_int(&h, F, DBGT_TEXT("end dump %u\n" DBGTU_FILLER), 1, 0x13, 4);
    loopLine(p, w(), DBGT_TEXT("--- end dbgtuStrCopyOutNonTrunc() loop %u of %u ---\n"), i, loops);
  }
}

// Prints one unpacked record by setting up a file-output context and calling its write function
// directly, without going through a bucket or an iterator.
void dbgtuDumpRecUnp(dbgc *ctx, dbgtRecUnp *rec) {
  TU_NARR(ctx, "dbgtuDumpRecUnp", "\n", 0);
  dbgtRecOutCtx oc;
  dbgtfRecUnpFileCtxInit(&oc, 0x5f);
  oc.write_dbgtRecOutCtx(ctx, &oc, rec);
  TU_NARR(ctx, "dbgtuDumpRecUnp", "\n \n", 0);
}

// Called for each record that dbgtuBucketChkOutRecs dumps. It returns 1 for a good record; for a
// bad one it raises an incident and leaves through kgerse, so there is no return value on that
// path.
int dbgtuBucketChkOutRecsCb(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *rec) {
  const RecChk *chk = reinterpret_cast<const RecChk *>(oc);
  const uint8_t fl = rec->kind_dbgtRecUnp;
  const char *tag = nullptr;
  uint8_t want = 0;
  // A failed string copy is tested first and counts against the record whatever the caller asked
  // for. The must test is met by any one of its bits, while a single bit of mustnot is enough to
  // fail.
  if (fl & DBGT_KIND_STRFAIL)
    tag = "dbgtu:truncated_rec_outputted";
  else if (chk->must && !(fl & chk->must))
    tag = "dbgtu:set_flags", want = chk->must;
  else if (chk->mustnot && (fl & chk->mustnot))
    tag = "dbgtu:not_set_flags", want = chk->mustnot;
  if (!tag) return 1;
  kgsmp *gp = ctx->gp;
  // The offending record goes into the incident's custom dump.
  dbgeSetGXKFlag(ctx, 1);
  // A non-zero want adds the expected bits as a middle argument, hence the count 3. The
  // failed-copy case leaves want at 0 and passes two.
  if (want)
    kgerin(gp, dbgc_fac(ctx), tag, 3, KGE_NUM(fl), KGE_NUM(want), KGE_HEX(rec));
  else
    kgerin(gp, dbgc_fac(ctx), tag, 2, KGE_NUM(fl), KGE_HEX(rec));
  // The record is printed between the start and end calls so that it lands in the custom dump, and
  // the invocation is closed before kgerse raises the error onward.
  dbgeStartGXKCustomDump(ctx);
  dbgtuDumpRecUnp(ctx, rec);
  dbgeEndGXKCustomDump(ctx);
  dbgeEndGXKInvocation(ctx);
  kgerse(gp);
}

void dbgtuBucketChkOutRecs(dbgc *ctx, dbgtbBucket *b, uint8_t must, uint8_t mustnot) {
  // The callback sits in the slot that normally holds a record writer, so dumping a record amounts
  // to checking it and nothing is printed for a good one.
  RecChk chk{{dbgtuBucketChkOutRecsCb, 0}, must, mustnot};
  dbgtbIter it;
  dbgtbBucketIterInit(ctx, &it, b, 0);
  dbgtrRecPos pos;
  dbgtRecDumpArg da{&chk.oc, nullptr};
  while (dbgtbBucketIterNextGet(ctx, &it, &pos)) dbgtrRecDump(ctx, &pos, &da);
}

// Dumps both buckets into memory, copies the two texts to the trace and then compares record
// counts and texts. The order matters: the contents are already in the trace when a difference is
// reported. Both t1 and t2 must hold cap bytes.
void dbgtuCompareBuckets(dbgc *ctx, dbgtbBucket *b1, dbgtbBucket *b2, char *t1, char *t2, uint32_t cap) {
  static const char F[] = "dbgtuCompareBuckets";
  dbgtfFile *popped = nullptr;
  for (auto [b, t] : {std::pair{b1, t1}, std::pair{b2, t2}}) {
    // An empty string is stored first, so a push that fails leaves a valid text for strlen and
    // strcmp.
    t[0] = 0;
    dbgtbOutCtx o;
    dbgtbOutCtxInit(ctx, &o, b, t, cap, nullptr, 0);
    if (dbgtfFilePush(ctx, &o.tf_dbgtbOutCtx)) {
      dbgtbBucketDump(ctx, b, 0x780000);
      // Popping brings back the former output file; without it the second dump and the narrative
      // lines would still go to the capture buffer.
      dbgtfFilePop(ctx, &popped);
    }
  }
  TU_NARR(ctx, F, "Comparing Buckets\n-----------------\n\n--- Bucket 1's contents ---\n\n", 0);
  dbgtfPutStr(ctx, t1, std::strlen(t1));
  TU_NARR(ctx, F, "\n--- Bucket 2's contents ---\n\n", 0);
  dbgtfPutStr(ctx, t2, std::strlen(t2));
  uint64_t n1 = dbgtbBucketNumRecsGet(ctx, b1), n2 = dbgtbBucketNumRecsGet(ctx, b2);
  if (n1 != n2) kgesin(ctx->gp, dbgc_fac(ctx), "dbgtu:bucket_#recs!equal", 2, KGE_NUM(n1), KGE_NUM(n2));
  if (std::strcmp(t1, t2) != 0)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgtu:bucket_output!equal", 2, KGE_NUM(std::strlen(t1)),
           KGE_NUM(std::strlen(t2)));
}

// Runs five bucket layouts, each with a pair of like buckets: the first is filled with string
// copying asked for, the second without. Buffers 0 and 1 receive the dumps for comparison, and
// buffers 2 and 3 are the memory of the buckets.
void dbgtuStrCopyTestMain(dbgc *ctx, dbgtuOutCb out) {
  static const char F[] = "dbgtuStrCopyTestMain";
  kgsmp *gp = ctx->gp;
  testMode(ctx, false);
  char *buf[4];
  for (auto &x : buf) x = static_cast<char *>(kghstack_alloc(gp, kBig, "dbgtut"));
  void *pieces[2][1000];
  size_t lens[1000];
  for (uint32_t i = 0; i < 1000; i++) {
    // Piece i starts at i * 512, so the last one, 999, starts at 511488 and ends at 512000. Both
    // sets of pieces share the one array of lengths.
    pieces[0][i] = buf[2] + i * kPiece;
    pieces[1][i] = buf[3] + i * kPiece;
    lens[i] = kPiece;
  }
  static const struct {
    const char *title, *name;
    uint32_t flags;
    int kind;  // 0 segmented, 1 embedded
    // The meaning follows kind: the fifth case, with kind 0 and size 20, uses the first 20 pieces
    // or 10240 bytes, while the third, with kind 1 and size 512, uses 512 bytes of one buffer.
    uint32_t size;  // pieces or bytes
    bool trunc;
    uint32_t loops;
  } cases[5] = {
      {"match output + segmented buffers", "zrv test 1", 0x138, 0, 1000, false, 5},
      {"match output + large buffer", "zrv test 2", 0x138, 1, kBig, false, 15},
      {"truncated output + small buffer", "zrv test 3", 0x38, 1, 512, true, 3},
      {"truncated output + large buffer", "zrv test 4", 0x38, 1, kBig, true, 1},
      {"truncated output + segmented buffersr", "zrv test 5", 0x38, 0, 20, true, 5},
  };
  uint32_t n = 0;
  for (const auto &c : cases) {
    n++;
    TU_NARR(ctx, F, "\nTEST%u: %s\n---------------------------------------------------------------------\n", 2,
            0x13, n, DBGA_STR, c.title);
    dbgtbAttr attr{1, DBGTU_COMP_ZRV, c.name, c.flags};
    dbgtbBucket *b[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; k++) {
      if (c.kind == 0)
        dbgtbBucketCreateSegmented(ctx, &attr, &b[k], pieces[k], lens, c.size, 0);
      else
        dbgtbBucketCreateEmbedded(ctx, &attr, &b[k], buf[2 + k], c.size);
    }
    for (int k = 0; k < 2; k++) {
      // Only the first bucket gets DBGT_CTL_COPYSTR. The checks after the loop depend on this:
      // each record of b[0] must carry DBGT_KIND_STRCOPY and no record of b[1] may.
      const uint32_t lo = k == 0 ? uint32_t(DBGT_CTL_COPYSTR) : 0u;
      if (c.trunc)
        dbgtuStrCopyOutTrunc(ctx, b[k], lo, 0, c.loops);
      else
        dbgtuStrCopyOutNonTrunc(ctx, b[k], lo, 0, c.loops);
    }
    dbgtuBucketChkOutRecs(ctx, b[0], DBGT_KIND_STRCOPY, 0);
    dbgtuBucketChkOutRecs(ctx, b[1], 0, DBGT_KIND_STRCOPY);
    // Equal output is demanded only where the texts are short. The cases with over-long texts are
    // dumped for reading, without a comparison.
    if (!c.trunc) {
      TU_NARR(ctx, F, "\n", 0);
      dbgtuCompareBuckets(ctx, b[0], b[1], buf[0], buf[1], kBig);
    } else {
      TU_NARR(ctx, F, "\n--- dumping bucket 1 ---\n\n", 0);
      dbgtbBucketDump(ctx, b[0], 0x780000);
      TU_NARR(ctx, F, "\n--- dumping bucket 2 ---\n\n", 0);
      dbgtbBucketDump(ctx, b[1], 0x780000);
    }
    // Both buckets must be gone before the next case, which builds new ones in the same memory.
    dbgtbBucketDestroy(ctx, &b[1]);
    dbgtbBucketDestroy(ctx, &b[0]);
  }
  for (int i = 3; i >= 0; i--) kghstack_free(gp, buf[i]);
  testMode(ctx, true);
  say(out, "Completed testing of record strings copy\n");
}

// Dumps the same memory through a trace point and through the plain writer, captures both and
// requires equal texts. It then sends the dump to bucket b and prints that bucket under two sets
// of flags. The buffers t1 and t2 are overwritten, and b is reset.
void dbgtuDumpMemDiff(dbgc *ctx, const void *addr, uint32_t size, const char *name, uint32_t nofold, char *t1,
                      char *t2, uint32_t cap, dbgtbBucket *b) {
  static const char F[] = "dbgtuDumpMemDiff";
  const Pt np{ctx, 0, 0, 0, DBGT_CTL_DISK, nullptr, F};
  const uint64_t nw = word(np);
  // Tracing counts as on when the word is non-zero and has somewhere to go, either memory or disk.
  // The narrative and the copies of the captured text depend on it.
  const bool on = nw && (ctx->inmem_trace || (nw & DBGT_CTL_DISK));
  dbgtfFile *popped = nullptr;
  if (on)
    TU_NARR(ctx, F,
            "===============================================================================\n"
            "dbgtuDumpMemDiff test=%s memSize=%u START\n",
            2, DBGA_STR, name, 0x13, size);
  t1[0] = 0;
  dbgtbOutCtx o;
  dbgtbOutCtxInit(ctx, &o, nullptr, t1, cap, nullptr, 0);
  if (dbgtfFilePush(ctx, &o.tf_dbgtbOutCtx)) {
    if (on && pass(np, nw, DBGT_TEXT("")))
      dbgtDumpMem_int(ctx, 0, 0, uint32_t(nw), uint32_t(nw >> 32), F, nullptr,
                      DBGT_GTEXT("dbgtuDumpMemUT", "%s"), DBGT_TEXT("%s"), "dbgtuDumpMemUT", addr, size, nofold);
    dbgtfFilePop(ctx, &popped);
  }
  const uint32_t l1 = uint32_t(std::strlen(t1));
  if (on) {
    TU_NARR(ctx, F, "\ndbgtDumpMem output (len=%u):\n---------------------------------------------\n", 1, 0x13,
            l1);
    dbgtfPutStr(ctx, t1, l1);
  }
  t2[0] = 0;
  dbgtbOutCtxInit(ctx, &o, nullptr, t2, cap, nullptr, 0);
  if (dbgtfFilePush(ctx, &o.tf_dbgtbOutCtx)) {
    // The title is the same as in the trace-point dump above, since a different one would make the
    // two texts unequal.
    dbgtDumpMemWrf_int(ctx->gp, "dbgtuDumpMemUT", addr, size, nofold);
    dbgtfFilePop(ctx, &popped);
  }
  const uint32_t l2 = uint32_t(std::strlen(t2));
  if (on) {
    TU_NARR(ctx, F, "\ndbgtDumpMemWrf_int output (len=%u):\n---------------------------------------------\n", 1,
            0x13, l2);
    dbgtfPutStr(ctx, t2, l2);
    TU_NARR(ctx, F,
            "\ndbgtuDumpMemDiff test=%s memSize=%u END\n"
            "===============================================================================\n",
            2, DBGA_STR, name, 0x13, size);
  }
  if (std::strcmp(t1, t2) != 0)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgtuDumpMemDiff:!equal", 2, KGE_STR(name), KGE_NUM(size));
  // A dump has to print more characters than it reads bytes: for 1024 bytes, a text of 1024
  // characters or fewer is reported.
  if (l1 <= size) kgesin(ctx->gp, dbgc_fac(ctx), "dbgtuDumpMemDiff:out_2_small", 2, KGE_NUM(size), KGE_NUM(l1));
  const Pt mp{ctx, 0, 0, 0, DBGT_CTL_MEM, b, F};
  for (uint32_t dflags : {0u, 0x500000u}) {
    // Without the reset the second round would print the first round's dump as well.
    dbgtbBucketReset(ctx, b);
    uint64_t mw = word(mp);
    if (ctx->inmem_trace && pass(mp, mw, DBGT_TEXT("")))
      dbgtDumpMem_int(ctx, 0, 0, uint32_t(mw), uint32_t(mw >> 32), F, b, DBGT_GTEXT("dbgtuDumpMemUTMem", "%s"),
                      DBGT_TEXT("%s"), "dbgtuDumpMemUTMem", addr, size, nofold);
    dbgtbBucketDump(ctx, b, dflags);
    if (dflags == 0)
      TU_NARR(ctx, F, "\n", 0);
    else
      TU_NARR(ctx, F, "\n\n", 0);
  }
}

// Prepares patterned memory and runs each of eight ranges twice, with nofold 0 and 1, which also
// picks the name in the table. Buffers 0 and 1 take the captured texts, 2 is the memory to dump
// and 3 holds the bucket.
void dbgtuDumpMemUT(dbgc *ctx, dbgtuOutCb out) {
  kgsmp *gp = ctx->gp;
  say(out, "Testing dbgtDumpMem...\n");
  testMode(ctx, false);
  char *buf[4];
  for (auto &x : buf) x = static_cast<char *>(kghstack_alloc(gp, kBig, "dbgtut"));
  // Every 512 bytes hold 256 bytes counting 0 to 9 over and over, then 256 zeros. Byte 37 is 7,
  // byte 255 is 5 and byte 300 is 0, so the dumps meet both changing and repeated data.
  for (uint32_t i = 0; i < kBig; i++) buf[2][i] = char((i % 512) < 256 ? (i % 256) % 10 : 0);
  // Rounds the start up to a multiple of 4, skipping at most 3 bytes. Offsets 1 and 37 are then
  // sure to be unaligned and 256 aligned. The furthest read ends 1283 bytes into the buffer at
  // most.
  const char *m = reinterpret_cast<const char *>((reinterpret_cast<uintptr_t>(buf[2]) + 3) & ~uintptr_t(3));
  dbgtbAttr attr{1, DBGTU_COMP_ZRV, "dbgtuDumpMemUT", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateEmbedded(ctx, &attr, &b, buf[3], kBig);
  static const struct {
    uint32_t off, size;
    const char *name[2];
  } cases[8] = {
      {0, 10, {"dbgtu:first_10", "dbgtu:first_10_norep"}},
      {0, 1024, {"dbgtu:first_1024", "dbgtu:first_1024_norep"}},
      {1, 10, {"dbgtu:skip1_10", "dbgtu:skip1_10_norep"}},
      {1, 1024, {"dbgtu:skip1_1024", "dbgtu:skip1_1024_norep"}},
      {37, 10, {"dbgtu:skip37_10", "dbgtu:skip37_10_norep"}},
      {37, 1024, {"dbgtu:skip37_1024", "dbgtu:skip37_1024_norep"}},
      {256, 10, {"dbgtu:skip256_10", "dbgtu:skip256_10_norep"}},
      {256, 1024, {"dbgtu:skip256_1024", "dbgtu:skip256_1024_norep"}},
  };
  for (const auto &c : cases)
    for (uint32_t nofold = 0; nofold < 2; nofold++)
      dbgtuDumpMemDiff(ctx, m + c.off, c.size, c.name[nofold], nofold, buf[0], buf[1], kBig, b);
  // The bucket is destroyed while its memory, buf[3], is still allocated. The buffers are then
  // freed in the reverse of the order they were taken.
  if (b) dbgtbBucketDestroy(ctx, &b);
  for (int i = 3; i >= 0; i--) kghstack_free(gp, buf[i]);
  testMode(ctx, true);
  say(out, "Completed testing of dbgtDumpMem\n");
}

}  // extern "C"
