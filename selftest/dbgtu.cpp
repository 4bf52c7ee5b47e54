// The tracing self-test driver, its in-driver tests, the shared printers
// and readers, the portable bucket tests and the section and dump tests.
#include "selftest/dbgtu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgc_up.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "diag/viewer/dbgvf_up.h"
#include "platform/runtime/slrt.h"
#include "selftest/dbgtui.h"

namespace dbgtu {

// Runs the numbered tracing self-tests and prints their results through the caller's callback. A
// trace point is a Pt: word or wordFor turns it into a 64-bit control word, pass decides whether
// that word lets the record out, and rec, beg and end hand the text on to the trace library.
// dbgtuBasic marks the trace context as under test, dispatches through runTest and removes the
// mark on the normal and the error exit. The bucket and group tests write through these helpers,
// then call dbgtuDumpBucket, which redirects trace output into memory to show the bucket's
// content.
uint64_t wordFor(const Pt &p, uint64_t w) {
  // All ones means that no word was worked out beforehand, so the point is evaluated in full here.
  if (w == ~uint64_t(0)) return word(p);
  // A nonzero word is merged with the point's defaults, passed as two 32-bit halves; zero means no
  // setting, and the default flags stand alone.
  uint64_t c = w ? dbgtCtrl_intEvalCtrlFlags(p.ctx, p.comp, p.level, p.deflo, 0, uint32_t(w), uint32_t(w >> 32))
                 : uint64_t(p.deflo);
  // A word that names neither memory nor disk has no destination and becomes 0, so callers can
  // simply test for nonzero.
  return (c & (DBGT_CTL_MEM | DBGT_CTL_DISK)) ? c : 0;
}

bool pass(const Pt &p, uint64_t w, const char *text) {
  if (!p.ctx || !(w & (DBGT_CTL_MEM | DBGT_CTL_DISK))) return false;
  // A bucket point with in-memory tracing off goes on only if its default flags include disk. This
  // looks at deflo and not at w, which is why dbgtuBasicBucketP builds a second point with the
  // evaluated word as its default.
  if (p.bucket && !p.ctx->inmem_trace && !(p.deflo & DBGT_CTL_DISK)) return false;
  if (!((w >> 32) & DBGT_CTLH_FILTERS)) return true;
  // The filters compare the point's own source place.
  const char *colon = std::strchr(text, ':');
  const char *sep = std::strchr(text, '\x01');
  char file[256] = "";
  uint32_t line = 0;
  if (colon && sep && colon < sep) {
    size_t n = std::min<size_t>(size_t(colon - text), sizeof file - 1);
    std::memcpy(file, text, n);
    file[n] = 0;
    line = uint32_t(std::strtoul(colon + 1, nullptr, 10));
  }
  return dbgtCtrl_intEvalTraceFilters(p.ctx, p.comp, p.oper, p.level, uint32_t(w), uint32_t(w >> 32), p.bucket,
                                      p.func, file, line) != 0;
}

void rec(const Pt &p, uint64_t w, const char *text, uint32_t n) {
  if (!pass(p, w, text)) return;
  dbgtTrc_int(p.ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), p.func, p.bucket, text, n, DBGTU_SEQ10);
}

void beg(const Pt &p, uint64_t w, dbgtGrp *h, uint32_t magic, const char *text, uint32_t n) {
  // Cleared before the test, so that a group that is refused keeps id 0 and end passes over it.
  std::memset(h, 0, sizeof *h);
  if (!pass(p, w, text)) return;
  dbgtGrpB_int(h, magic, p.ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), p.func, p.bucket, text, n,
               DBGTU_SEQ10);
}

void end(dbgtGrp *h, const char *func, const char *text, uint32_t n) {
  if (!h->id_dbgtGrp) return;
  // A group with a context is closed by the library. One marked DBGT_GRP_WRF instead gets an empty
  // text written through its kernel context.
  if (h->ctx_dbgtGrp)
    dbgtGrpE_int(h, func, text, n, DBGTU_SEQ10);
  else if (h->magic_dbgtGrp == DBGT_GRP_WRF)
    dbgtWrf_int(h->gp_dbgtGrp, "", 0);
  h->id_dbgtGrp = 0;
}

}  // namespace dbgtu

using namespace dbgtu;

namespace {

constexpr uint32_t kBufSz = 16384;
constexpr uint32_t kReadSz = 2048;

void say(dbgtuOutCb out, const char *text) {
  if (out) out(text);
}

// Channel state of a trace file object.
bool chanOpen(const dbgtfFile *f, uint32_t bit) { return (f->fflags_dbgtfFile & bit) != 0; }

// Test 16: the words choose display, directory and file name.
void metaTest(dbgc *ctx, dbgtuOutCb out, const char *s1, const char *s2, const char *s3) {
  dbgtfFile *act = nullptr;
  if (!dbgtfGetActiveFile(ctx, &act)) act = nullptr;
  auto isDisplay = [](const char *s) { return s && lstclo(s, "display") == 0; };
  int display = 0;
  // The display word is looked for in s3, then in s2, and in s1 only when s2 is missing. Found in
  // s2 or s1 it is taken out, so that it cannot pass for a file name: "f display" leaves f as the
  // name.
  if (isDisplay(s3)) {
    display = 1;
  } else if (s2) {
    if (isDisplay(s2)) display = 1, s2 = nullptr;
  } else if (isDisplay(s1)) {
    display = 1, s1 = nullptr;
  }
  const char *dir = nullptr, *name = nullptr;
  if (s1 && s2)
    dir = s1, name = s2;
  else
    name = s1 ? s1 : s2;
  // A user's directory is joined with a bare file name only.
  if (dir && name && std::strchr(name, '/')) {
    say(out, "Failure: file name must not contain a directory\n");
    return;
  }
  // The flag stays set on the active file only while the validator runs; the error handler and the
  // line after the protected call both clear it.
  if (act) act->flags_dbgtfFile |= DBGTF_F_METAOFF;
  uint32_t rc = 0;
  kgsmp *gp = ctx->gp;
  int err = kge_protect(
      gp, [&] { rc = dbgtuMetaValidate(ctx, dir, name, display); },
      [&](int) {
        // The mask is widened before it is inverted. A 32-bit inverse would have zeros in its
        // upper half and clear those bits of a 64-bit flag word too.
        if (act) act->flags_dbgtfFile &= ~uint64_t(DBGTF_F_METAOFF);
        kgerse(gp);
      });
  (void)err;
  if (act) act->flags_dbgtfFile &= ~uint64_t(DBGTF_F_METAOFF);
  if (rc == DBGTFM_SUCCESS) {
    say(out, "Success!\n");
  } else if (rc == DBGTFM_VALIDIMPOSSIBLE) {
    say(out, "Missing text metadata record: TRM file cannot be fully validated\n");
  } else {
    char buf[200];
    skgoprint(buf, sizeof buf, "Failure: return code is %u\n", 1, SKGO_W4, rc);
    say(out, buf);
  }
}

// Test 17: trace records and free text until n bytes are counted.
void fillTest(dbgc *ctx, const char *s1) {
  uint64_t n = std::strtoull(s1, nullptr, 10);
  uint32_t r = 1;
  const Pt p{ctx, 0, 0, 0, DBGT_CTL_DISK, nullptr, "dbgtuBasic"};
  // Each turn stands for 20 bytes: "%-7u : " prints 10 characters for numbers of up to seven
  // digits, and the free text is 10 more. With n = 45 the loop runs for c = 0, 20 and 40. A
  // refused record still counts.
  for (uint64_t c = 0; c < n; c += 20) {
    uint64_t w = word(p);
    const char *text = DBGT_TEXT("%-7u : ");
    if (pass(p, w, text)) {
      // Raised before use, so the first record shows 2.
      r++;
      dbgtTrc_int(ctx, 0, 0, uint32_t(w), uint32_t(w >> 32), p.func, nullptr, text, 1, 0x13, r);
    }
    dbgtfPutStr(ctx, "123456789\n", 10);
  }
}

// Test 18: close the default file and remove what s1 names.
void removeTest(dbgc *ctx, const char *s1) {
  dbgtfFile *f = dbgtfdFileGetDefault(ctx);
  if (!f || !f->cbk_dbgtfFile) return;
  // Both channels are closed before a file is removed. A word other than all, meta or data still
  // closes the default file but removes nothing.
  f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  const bool all = lstclo(s1, "all") == 0;
  fileloc fl;
  if ((all || lstclo(s1, "meta") == 0) && dbgtfdFileGetLoc(ctx, f, DBGTF_CH_META, &fl))
    dbgrfrmfi_remove_file_i(ctx, &fl, 0, 2, "dbgtuBasic");
  if ((all || lstclo(s1, "data") == 0) && dbgtfdFileGetLoc(ctx, f, DBGTF_CH_DATA, &fl))
    dbgrfrmfi_remove_file_i(ctx, &fl, 0, 2, "dbgtuBasic");
}

void runTest(dbgc *ctx, dbgtuOutCb out, int32_t test, const char *s1, const char *s2, const char *s3) {
  dbgtc *t = tctx(ctx);
  switch (test) {
    case 1:
      // Real time stamps: the non-portable test's prints are not compared.
      if (t) t->flags_dbgtc &= ~DBGTC_TESTOUT;
      kge_protect(ctx->gp, [&] { dbgtuBasicNP(ctx, out); },
                  [&](int) { kgeasnmierr(ctx->gp, dbgc_fac(ctx), "dbgtu:basic_np_err", 0); });
      break;
    case 2: dbgtuBasicP(ctx, out); break;
    case 3: dbgtuTestPutStr(ctx, out); break;
    case 4: dbgtuSection(ctx, out); break;
    case 5: dbgtuFileTest(ctx, out); break;
    case 6: dbgtuDump(ctx, out); break;
    case 9: dbgtuCtrTst(ctx, out); break;
    case 10: dbgtuCtrLvl0Tst(ctx, out); break;
    case 11: dbgtuCtrNoMemDiskTst(ctx, out); break;
    case 12: dbgtuLargeFile(ctx, out); break;
    case 13:
      // Tests 13 and 14 only turn a switch, which outlasts this run because dbgtuBasic clears just
      // DBGTC_TESTOUT. It decides how the control tests 9, 11 and 15 get their words when they are
      // run later.
      if (t) t->flags_dbgtc &= ~DBGTU_TC_CTLCACHE;
      break;
    case 14:
      if (t) t->flags_dbgtc |= DBGTU_TC_CTLCACHE;
      break;
    case 15:
      // Set only around the test. modeOf looks at DBGTU_TC_CTLCACHE first, so after test 14 this
      // switch has no effect until test 13 has run.
      if (t) t->flags_dbgtc |= DBGTU_TC_CTLFIXED;
      dbgtuCtrTst2(ctx, out);
      if (t) t->flags_dbgtc &= ~DBGTU_TC_CTLFIXED;
      break;
    case 16: metaTest(ctx, out, s1, s2, s3); break;
    case 17:
    case 18:
    case 19:
      // Tests 17 to 19 use s1 without testing it for null, so it is checked here; test 19 needs s2
      // too, while s3 may be left out.
      if (!s1 || (test == 19 && !s2)) {
        say(out, "Missing argument\n");
        break;
      }
      if (test == 17) {
        fillTest(ctx, s1);
      } else if (test == 18) {
        removeTest(ctx, s1);
      } else if (dbgtfFile *f = dbgtfdFileGetDefault(ctx)) {
        dbgtfdFileSetPrefix(ctx, f, s1);
        dbgtfdFileSetPidStr(ctx, f, s2);
        if (s3) dbgtfdFileSetSuffix(ctx, f, s3);
      }
      break;
    case 7: dbgtuParserTst(ctx, out); break;
    case 8: dbgtuNavigatorTest(ctx, out); break;
    case 21: dbgtuDumpMemUT(ctx, out); break;
    case 22: dbgtuStrCopyTestMain(ctx, out); break;
    case 20:
      if (dbgtfFile *f = dbgtfdFileGetDefault(ctx)) {
        say(out, chanOpen(f, DBGTF_FF_DOPEN) ? "Data channel: open\n" : "Data channel: closed\n");
        say(out, chanOpen(f, DBGTF_FF_MOPEN) ? "Meta-data channel: open\n" : "Meta-data channel: closed\n");
      }
      break;
    default:
      say(out, "Undefined test\n");
      break;
  }
}

}  // namespace

extern "C" {

// Indexed by opcode, so the rows must stay in opcode order; dbgtuRecFmtCb checks this. It refuses
// the last row and keeps its own list of value counts, so a new format needs a change in both
// places.
const dbgtuFmtCbOpcode dbgtuFmtCbOpcodeMap[6] = {
    {0, "test (args 3): %u, %u, %u\n"},
    {1, "test (args 0)\n"},
    {2, "test (args 1): %u\n"},
    {3, "test (args 2): %u, %u\n"},
    {4, "test (args 7): %u, %u, %u, %u, %u, %u, %u\n"},
    {5, "illegal internal tracing opcode"},
};

void dbgtuBasic(dbgc *ctx, dbgtuOutCb out, int32_t test, const char *s1, const char *s2, const char *s3) {
  dbgtc *t = tctx(ctx);
  if (t) t->flags_dbgtc |= DBGTC_TESTOUT;
  kgsmp *gp = ctx->gp;
  // If a test leaves by an error, the handler removes the mark first and then passes the error on
  // to the caller.
  kge_protect(
      gp, [&] { runTest(ctx, out, test, s1, s2, s3); },
      [&](int) {
        if (t) t->flags_dbgtc &= ~DBGTC_TESTOUT;
        kgerse(gp);
      });
  if (t) t->flags_dbgtc &= ~DBGTC_TESTOUT;
}

void dbgtuDumpBucket(dbgc *ctx, dbgtbBucket *bucket, uint32_t dflags, int hdrftr, dbgtuOutCb out) {
  kgsmp *gp = ctx->gp;
  dbgtbBucket *b = dbgtbResolve(ctx, bucket);
  // This first dump goes to whatever trace file is active; the second one below goes to the
  // buffers.
  dbgtbBucketDump(ctx, bucket, dflags);
  char *b1 = static_cast<char *>(kghstack_alloc(gp, kBufSz, "dbgtut"));
  char *b2 = static_cast<char *>(kghstack_alloc(gp, kBufSz, "dbgtut"));
  char *b3 = static_cast<char *>(kghstack_alloc(gp, kBufSz, "dbgtut"));
  b1[0] = b2[0] = b3[0] = 0;
  dbgtbOutCtx o;
  dbgtfFile *popped = nullptr;
  dbgtbOutCtxInit(ctx, &o, b, b1, kBufSz, b2, kBufSz);
  if (dbgtfFilePush(ctx, &o.tf_dbgtbOutCtx)) {
    dbgtbBucketDump(ctx, bucket, dflags);
    // Each push needs its pop before o is initialised again or goes out of scope, or tracing would
    // go on through a stale object.
    dbgtfFilePop(ctx, &popped);
  }
  say(out, b1);
  if (hdrftr) {
    dbgtGrp h;
    // The header and the footer share this handle, so the header has to be dumped first.
    std::memset(&h, 0, sizeof h);
    b3[0] = 0;
    // o is used again, now with b3 alone, so b2 keeps what the record dump left in it until it is
    // printed between header and footer.
    dbgtbOutCtxInit(ctx, &o, b, b3, kBufSz, nullptr, 0);
    if (dbgtfFilePush(ctx, &o.tf_dbgtbOutCtx)) {
      dbgtbBucketDumpHeader(ctx, b, 1, nullptr, nullptr, 0, &h);
      dbgtfFilePop(ctx, &popped);
    }
    say(out, b3);
    say(out, b2);
    b3[0] = 0;
    dbgtbOutCtxInit(ctx, &o, b, b3, kBufSz, nullptr, 0);
    if (dbgtfFilePush(ctx, &o.tf_dbgtbOutCtx)) {
      dbgtbBucketDumpFooter(ctx, b, 1, nullptr, &h);
      dbgtfFilePop(ctx, &popped);
    }
    say(out, b3);
  }
  kghstack_free(gp, b3);
  kghstack_free(gp, b2);
  kghstack_free(gp, b1);
}

void dbgtu2DumpBucket(dbgc *ctx, dbgtbBucket *bucket, uint32_t dflags, dbgtuOutCb out) {
  kgsmp *gp = ctx->gp;
  dbgtbBucket *b = dbgtbResolve(ctx, bucket);
  dbgtbBucketDump(ctx, bucket, dflags);
  char *b1 = static_cast<char *>(kghstack_alloc(gp, kBufSz, "dbgtut"));
  char *b2 = static_cast<char *>(kghstack_alloc(gp, kBufSz, "dbgtut"));
  char *b3 = static_cast<char *>(kghstack_alloc(gp, kBufSz, "dbgtut"));
  b1[0] = b2[0] = b3[0] = 0;
  dbgtbOutCtx o;
  dbgtbOutCtxInit(ctx, &o, b, b1, kBufSz, b2, kBufSz);
  if (dbgtfFilePush(ctx, &o.tf_dbgtbOutCtx)) {
    dbgtbBucketDump(ctx, bucket, dflags);
    // Printed while the redirection is still in force, so a trace made by the callback would go
    // through o as well.
    say(out, b1);
    dbgtfFile *popped = nullptr;
    dbgtfFilePop(ctx, &popped);
  } else {
    say(out, b1);
  }
  kghstack_free(gp, b3);
  kghstack_free(gp, b2);
  kghstack_free(gp, b1);
}

void dbgtuFileRead(dbgc *ctx, dbgtfFile *f, uint32_t flags, dbgtuOutCb out) {
  if (!f || !f->cbk_dbgtfFile || !f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_EXISTS)) return;
  char buf[kReadSz];
  char pbuf[kReadSz + 4];
  if (flags & DBGTU_FR_DATA) {
    if (!f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_SEEK, 0u, 0u, 1u, 1)) {
      if (flags & DBGTU_FR_SEEKERR) say(out, "Fail to seek in the data channel\n");
    } else {
      uint32_t carry = 0;
      bool first = true;
      for (;;) {
        uint32_t len = kReadSz - carry;
        int ok = len ? f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_READ, buf + carry, &len) : 1;
        // A failed read counts as the end of the file, so what was carried over is still printed.
        if (!ok) len = 0;
        const bool eof = len == 0;
        uint32_t have = carry + len;
        if (have == 0) break;
        // Cut behind the last newline of what was read; at the end (or a
        // full buffer without one) take everything.
        uint32_t cut = have;
        // With "ab", a newline and "cd" in the buffer, have is 5, cut is 3 and carry is 2: "cd"
        // waits at the front of buf for the next chunk.
        if (!eof) {
          const void *nl = nullptr;
          for (uint32_t i = have; i > 0; i--)
            if (buf[i - 1] == '\n') {
              nl = buf + i - 1;
              break;
            }
          if (nl) cut = uint32_t(static_cast<const char *>(nl) - buf) + 1;
        }
        uint32_t conv = cut;
        std::memcpy(pbuf, buf, cut);
        dbgaParseConvNewlineOsToGen(ctx->gp, pbuf, cut, &conv, nullptr, 0);
        pbuf[conv] = 0;
        const char *piece = pbuf;
        // Only the first chunk can lose its first line; if that chunk holds no newline it is
        // printed whole.
        if (first && (flags & DBGTU_FR_SKIP1)) {
          if (const char *nl = std::strchr(pbuf, '\n')) piece = nl + 1;
        }
        first = false;
        if (*piece) say(out, piece);
        carry = have - cut;
        std::memmove(buf, buf + cut, carry);
        if (eof) {
          if (!carry) break;
        }
      }
    }
  }
  if (flags & DBGTU_FR_META) {
    if (!f->cbk_dbgtfFile(ctx, f, DBGTF_CH_META, DBGTF_OP_SEEK, 0u, 0u, 1u, 1)) {
      if (flags & DBGTU_FR_SEEKERR) say(out, "Fail to seek in the meta data channel\n");
    } else {
      for (;;) {
        uint32_t len = kReadSz - 1;
        if (!f->cbk_dbgtfFile(ctx, f, DBGTF_CH_META, DBGTF_OP_READ, buf, &len) || len == 0) break;
        buf[len] = 0;
        say(out, buf);
      }
    }
  }
  if (flags & DBGTU_FR_REMOVE) f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_REMOVE);
}

void dbgtuFileReadCur(dbgc *ctx, dbgtuOutCb out) {
  dbgtfFile *f = nullptr;
  // 0xF is data, metadata, removal and seek messages (1 + 2 + 4 + 8), so the current file is
  // deleted after it is printed.
  if (dbgtfGetActiveFile(ctx, &f) && f && f->cbk_dbgtfFile)
    dbgtuFileRead(ctx, f, 0xF, out);
  else
    say(out, "Fail to get the file access callback\n");
}

int dbgtuRecFmtCb(dbgc *ctx, void *fmtctx, uint32_t, uint16_t opcode, const uint64_t *d, uint32_t len, uint32_t) {
  if (opcode >= 5) kgesin(ctx->gp, dbgc_fac(ctx), "dbgtu:opcode_too_big", 1, KGE_NUM(opcode));
  const dbgtuFmtCbOpcode &row = dbgtuFmtCbOpcodeMap[opcode];
  if (row.opcode != opcode)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgtu:opcode!=entry", 3, KGE_NUM(opcode), KGE_NUM(row.opcode),
           KGE_STR(row.fmt));
  auto *fc = static_cast<dbgtrfFmtCtx *>(fmtctx);
  // Each format takes as many values as it has conversions; bytes past the
  // payload (a record may be shorter than its format wants) read as zero.
  static const uint8_t nvals[5] = {3, 0, 1, 2, 7};
  const uint32_t n = nvals[opcode];
  uint64_t v[7] = {};
  // Opcode 3 wants two values, 16 bytes: with len 8 only v[0] is filled, and with len 40 the rest
  // is ignored.
  if (d) std::memcpy(v, d, std::min<size_t>(len, n * sizeof v[0]));
  return int(dbgtrfFmt_int(fc, row.fmt, n, 0x14, v[0], 0x14, v[1], 0x14, v[2], 0x14, v[3], 0x14, v[4], 0x14, v[5],
                           0x14, v[6]));
}

// ---------------------------------------------------------------------------
// Portable bucket tests.

void dbgtuBasicP(dbgc *ctx, dbgtuOutCb out) {
  dbgtbAttr attr{1, DBGTU_COMP_ZRV, "zrv test portable", 0};
  dbgtbBucket *b = nullptr;
  kgsmp *gp = ctx->gp;
  dbgtbBucketCreateHeapBacked(ctx, &attr, &b, gp->kgsmpg_, gp, 1024, 1024, 1024, "dbgtuBasicP", 0);
  if (!b) return;
  kge_protect(
      gp, [&] { dbgtuBasicBucketP(ctx, out, b); },
      [&](int) {
        dbgtbBucketDestroy(ctx, &b);
        kgerse(gp);
      });
  if (b) dbgtbBucketDestroy(ctx, &b);
}

void dbgtuBasicBucketP(dbgc *ctx, dbgtuOutCb out, dbgtbBucket *bucket) {
  static const char F[] = "dbgtuBasicBucketP";
  const Pt dp{ctx, 0, 0, 0, DBGT_CTL_DISK, nullptr, F};
  const Pt bp{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST4, 1, 0x1E, bucket, F};
  const Pt sp{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST2, 4, 0xE44, nullptr, F};
  // C is worked out once and used for several records, while bp is evaluated again for the second
  // test.
  const uint64_t C = word(bp);
  // Records written with C have C as their default.
  const Pt cp{ctx, bp.comp, bp.oper, bp.level, uint32_t(C), bucket, F};
  const bool cOn = C && (ctx->inmem_trace || (C & DBGT_CTL_DISK));

  dbgtuDumpBucket(ctx, bucket, 0, 1, out);
  rec(dp, word(dp), DBGT_TEXT(" \n"), 0);
  rec(dp, word(dp), DBGT_TEXT(" \n"), 0);
  if (cOn) {
    // Four records without a newline between them make up the one line "first test".
    rec(cp, C, DBGT_TEXT("f"), 0);
    rec(cp, C, DBGT_TEXT("ir"), 0);
    rec(cp, C, DBGT_TEXT("st "), 0);
    rec(cp, C, DBGT_TEXT("test\n"), 0);
  }
  rec(dp, word(dp), DBGT_TEXT(" \n"), 0);
  dbgtuDumpBucket(ctx, bucket, 0, 1, out);
  // An empty message still carries this line as its source place, so the filters are asked once,
  // and the blank records are left out together with the one between them.
  if (word(dp) && cOn && pass(cp, C, DBGT_TEXT(""))) {
    rec(dp, word(dp), DBGT_TEXT(" \n"), 0);
    rec(bp, word(bp), DBGT_TEXT("second test\n"), 0);
    rec(dp, word(dp), DBGT_TEXT(" \n"), 0);
  }
  dbgtuDumpBucket(ctx, bucket, 0, 1, out);
  dbgtGrp h;
  beg(dp, word(dp), &h, DBGT_GRP_SECT, DBGT_GTEXT("Section Test", "Starting section %u \n"), 1);
  if (cOn && pass(cp, C, DBGT_TEXT(""))) {
    rec(sp, word(sp), DBGT_TEXT(" \n"), 0);
    rec(cp, C, DBGT_TEXT("third test %u\n"), 1);
    rec(sp, word(sp), DBGT_TEXT(" \n"), 0);
  }
  end(&h, F, DBGT_TEXT(""), 0);
  dbgtuDumpBucket(ctx, bucket, 0, 1, out);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Section and dump tests: the same shapes, sections or dumps.

namespace {

// The texts of the ten groups of the section and dump tests: a section's
// and a dump's, the n-th taking n + 1 arguments.
struct GroupText {
  const char *sect, *dump;
};
const GroupText kGroupText[10] = {
    {DBGT_GTEXT("Section One", "Starting section %u \n"),
     DBGT_GTEXT("Dump One", "Starting section %u \n")},
    {DBGT_GTEXT("Section Two", "Starting section %u %u\n"),
     DBGT_GTEXT("Dump Two", "Starting section %u %u\n")},
    {DBGT_GTEXT("Section Three", "Starting section No. %u %u %u\n"),
     DBGT_GTEXT("Dump Three", "Starting section No. %u %u %u\n")},
    {DBGT_GTEXT("Section Four", "Starting section No. %u %u %u %u \n"),
     DBGT_GTEXT("Dump Four", "Starting section No. %u %u %u %u \n")},
    {DBGT_GTEXT("Section Five", "Starting section No. %u %u %u %u %u\n"),
     DBGT_GTEXT("Dump Five", "Starting section No. %u %u %u %u %u\n")},
    {DBGT_GTEXT("Section Six", "Section arg check %u,%u,%u,%u,%u - %u\n"),
     DBGT_GTEXT("Dump Six", "Dump arg check %u,%u,%u,%u,%u - %u\n")},
    {DBGT_GTEXT("Section Seven", "Section arg check %u,%u,%u,%u,%u - %u,%u\n"),
     DBGT_GTEXT("Dump Seven", "Dump arg check %u,%u,%u,%u,%u - %u,%u\n")},
    {DBGT_GTEXT("Section Eight", "Section arg check %u,%u,%u,%u,%u - %u,%u,%u\n"),
     DBGT_GTEXT("Dump Eight", "Dump arg check %u,%u,%u,%u,%u - %u,%u,%u\n")},
    {DBGT_GTEXT("Section Nine", "Section arg check %u,%u,%u,%u,%u - %u,%u,%u,%u\n"),
     DBGT_GTEXT("Dump Nine", "Dump arg check %u,%u,%u,%u,%u - %u,%u,%u,%u\n")},
    {DBGT_GTEXT("Section Ten", "Section arg check %u,%u,%u,%u,%u - %u,%u,%u,%u,%u\n"),
     DBGT_GTEXT("Dump Ten", "Dump arg check %u,%u,%u,%u,%u - %u,%u,%u,%u,%u\n")},
};

// Opens group i of the tests, a section or a dump.
void begGroup(const Pt &p, dbgtGrp *g, uint32_t magic, bool sect, int i) {
  // Row i holds i + 1 conversions, so the argument count follows from the index.
  beg(p, word(p), &g[i], magic, sect ? kGroupText[i].sect : kGroupText[i].dump, uint32_t(i + 1));
}

void groups(dbgc *ctx, dbgtuOutCb out, bool sect) {
  const char *F = sect ? "dbgtuSection" : "dbgtuDump";
  const uint32_t M = sect ? DBGT_GRP_SECT : DBGT_GRP_DUMP;
  const Pt p1{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST2, 4, sect ? 0xE44u : 0xC04u, nullptr, F};
#define TU2(s, d) (sect ? (s) : (d))
  dbgtGrp outer, g[10];
  // outer is opened only in the dump form and is closed in phase 2, so both phases lie inside it.
  // In the section form it is never set and must not be passed to end.
  if (!sect) beg(p1, word(p1), &outer, M, DBGT_GTEXT("dbgtuDump", "Starting dump %u \n"), 1);

  // Phase 1: the active trace file.
  for (int i = 0; i < 5; i++) begGroup(p1, g, M, sect, i);
  rec(p1, word(p1), TU2(DBGT_TEXT(" \n"), DBGT_TEXT("one trace record\n")), 0);
  rec(p1, word(p1), DBGT_TEXT("Regular trace record %u\n"), 1);
  rec(p1, word(p1), TU2(DBGT_TEXT(" \n"), DBGT_TEXT("another trace record \n")), 0);
  // The five open groups nest and are closed from the innermost out, with end texts of 0 to 4
  // arguments.
  end(&g[4], F, DBGT_TEXT("end section"), 0);
  end(&g[3], F, DBGT_TEXT("end section %u"), 1);
  end(&g[2], F, DBGT_TEXT("end section %u.%u"), 2);
  end(&g[1], F, DBGT_TEXT("end section %u.%u.%u"), 3);
  end(&g[0], F, DBGT_TEXT("end section %u.%u.%u.%u"), 4);
  rec(p1, word(p1), DBGT_TEXT("\n"), 0);
  rec(p1, word(p1), DBGT_TEXT("Zero arg"), 0);
  // From here each group is closed before the next one opens, so groups six to ten do not nest in
  // one another.
  begGroup(p1, g, M, sect, 5);
  end(&g[5], F, DBGT_TEXT("end section %u.%u.%u.%u.%u"), 5);
  begGroup(p1, g, M, sect, 6);
  end(&g[6], F, DBGT_TEXT("end section %u.%u.%u.%u.%u.%u"), 6);
  begGroup(p1, g, M, sect, 7);
  end(&g[7], F, DBGT_TEXT("end section %u.%u.%u.%u.%u.%u.%u"), 7);
  begGroup(p1, g, M, sect, 8);
  if (sect)
    end(&g[8], F, DBGT_TEXT("end section %u.%u.%u.%u.%u.%u.%u.%u"), 8);
  else
    end(&g[8], F, DBGT_TEXT("end section %u.%u.%u.%u.%u.%u.%u"), 7);
  begGroup(p1, g, M, sect, 9);
  end(&g[9], F, DBGT_TEXT("end section %u.%u.%u.%u.%u.%u.%u.%u.%u.%u"), 10);
  rec(p1, word(p1), DBGT_TEXT(" \n"), 0);

  // Phase 2: the test bucket (and, by default, the file).
  kgsmp *gp = ctx->gp;
  dbgtbAttr attr{1, DBGTU_COMP_ZRV, "zrv test portable", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(ctx, &attr, &b, gp->kgsmpg_, gp, 4096, 4096, 4096, "dbgtuBasicP", 0);
  // If no bucket was made, b is null and these points go out without one; pass applies its bucket
  // rule only to a non-null bucket.
  const Pt p2{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST4, 1, 0x1E, b, F};
  kge_protect(
      gp,
      [&] {
        for (int i = 0; i < 5; i++) begGroup(p2, g, M, sect, i);
        rec(p2, word(p2), DBGT_TEXT(" \n"), 0);
        rec(p2, word(p2), DBGT_TEXT("Regular trace record %u\n"), 1);
        rec(p2, word(p2), DBGT_TEXT(" \n"), 0);
        for (int i = 4; i >= 0; i--) end(&g[i], F, DBGT_TEXT(""), 0);
        for (int i = 5; i < 10; i++) {
          begGroup(p2, g, M, sect, i);
          end(&g[i], F, DBGT_TEXT(""), 0);
        }
        if (!sect) {
          // Closed before the last record, which therefore stands outside the dump.
          end(&outer, F, DBGT_TEXT(""), 0);
          rec(p1, word(p1), DBGT_TEXT("The END!!!\n"), 0);
        }
        if (b) dbgtuDumpBucket(ctx, b, 0, 1, out);
      },
      [&](int) {
        if (b) dbgtbBucketDestroy(ctx, &b);
        kgerse(gp);
      });
#undef TU2
  if (b) dbgtbBucketDestroy(ctx, &b);
}

}  // namespace

extern "C" {

void dbgtuSection(dbgc *ctx, dbgtuOutCb out) { groups(ctx, out, true); }
void dbgtuDump(dbgc *ctx, dbgtuOutCb out) { groups(ctx, out, false); }

}  // extern "C"
