// The tracing self-tests of trace files (free text, named files in a
// private context, a file beyond 4 GB, the metadata validator) and of
// trace control (which records the settings and control words let out).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "selftest/dbgtu.h"
#include "selftest/dbgtui.h"

using namespace dbgtu;

namespace {

// Tests writing to trace files and the choice of which trace points write. A test that reads its
// file back pushes its own dbgtfFile as the active file, writes, pops and closes it, then
// initialises the object again under the same name. The control tests fetch one word per component
// through modeOf and ctlWord and merge it with each point through wordFor, so the switches of
// tests 13 to 15 change the results while the points stay the same. dbgtuMetaValidate reads a
// metadata file in chunks and returns a code, leaving the verdict to its caller.
void say(dbgtuOutCb out, const char *text) {
  if (out) out(text);
}

// Lines of the validator go to the context's formatted print.
void ctxPrint(dbgc *ctx, const char *text) {
  // The text goes in as an argument and not as the format, so percent signs in it print as they
  // are. With neither printer set the line is dropped.
  if (ctx->typed_out)
    ctx->typed_out(ctx->gp, "%s", 1, SKGO_W8, text);
  else if (ctx->printf_out)
    ctx->printf_out(ctx->gp, "%s", text);
}
void ctxPrintf(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void ctxPrintf(dbgc *ctx, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  ctxPrint(ctx, buf);
}
void parserPrint(void *arg, const char *text) { ctxPrint(static_cast<dbgc *>(arg), text); }

// Closes a trace file object that may be open.
void closeFile(dbgc *ctx, dbgtfFile *f) {
  if (f->cbk_dbgtfFile) f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
}

// The value that wordFor takes as "not worked out yet, evaluate the point itself".
constexpr uint64_t kAllOnes = ~uint64_t(0);

// The control word of a traced component in the mode the switches choose.
enum Mode { CACHED, FIXED, EVENT };
// The cache switch wins over the fixed one, and fixedOk lets a caller leave the fixed mode out.
// With neither switch, or no trace context, the answer is EVENT.
Mode modeOf(dbgc *ctx, bool fixedOk) {
  dbgtc *t = tctx(ctx);
  uint32_t fl = t ? t->flags_dbgtc : 0;
  if (fl & DBGTU_TC_CTLCACHE) return CACHED;
  if (fixedOk && (fl & DBGTU_TC_CTLFIXED)) return FIXED;
  return EVENT;
}
// The dynamic control word of the component's "trace" setting, 0 when
// none fires.
uint64_t settingWord(dbgc *ctx, uint32_t comp) {
  const dbgdEventGrpBody *b = ctx ? static_cast<const dbgdEventGrpBody *>(ctx->act_body) : nullptr;
  if (!b || !dbgdFastChk(b, comp)) return 0;
  dbgdArgBlock *payload = nullptr;
  if (!dbgdChkEventInt(ctx, const_cast<dbgdEventGrpBody *>(b), DBGT_EV_TRACE, comp, &payload)) return 0;
  const dbgtTrcCtl *r = dbgtCtrlRecOf(payload);
  // Levels go in the upper half and flags in the lower, the layout that wordFor splits again:
  // dynlevels 1 with dynflags 0x400 gives 0x100000400.
  return r ? (uint64_t(r->dynlevels) << 32 | r->dynflags) : 0;
}
uint64_t ctlWord(dbgc *ctx, Mode m, uint32_t comp) {
  if (m == CACHED) return settingWord(ctx, comp);
  if (m == EVENT) return kAllOnes;
  // Fixed mode replaces the setting with a constant word for each component; DBGTU_COMP_TESTC1
  // takes the default arm. Only the return value is used, pair is not read here.
  uint32_t pair[2];
  switch (comp) {
    case DBGTU_COMP_ZRV: return dbgtBuildDynamicControlFlags(4, 255, 0x480, 0, pair);
    case DBGTU_COMP_TESTP: return dbgtBuildDynamicControlFlags(4, 2, 0x400, 0, pair);
    case DBGTU_COMP_TESTC2: return dbgtBuildDynamicControlFlags(5, 3, 0x400, 0, pair);
    default: return dbgtBuildDynamicControlFlags(255, 255, 0, 0, pair);
  }
}

// A guarded point: silent unless the word is nonzero and in-memory
// tracing is on.
void guarded(const Pt &p, uint64_t w, const char *text) {
  // Zero silences the point here, whereas wordFor alone would fall back to its default flags. The
  // marker of EVENT mode is nonzero and goes on to be evaluated.
  if (!w || !p.ctx->inmem_trace) return;
  rec(p, wordFor(p, w), text, 0);
}

#define DBGTU_VERSE \
  "The trace runs on through night and day, from dawn to dusk,\n" \
  "it counts each byte along the way, and never stops to rest;\n" \
  "four giga past, it will not stay at all;\n" \
  "but onward writes, without delay.\n" \
  "Each line it keeps, each word it sends,\n" \
  "a file that grows and never ends,\n" \
  "till four and a half the counter bends,\n" \
  "and there the long-file test attends.\n" \
  "The seek goes far, the tell comes true,\n" \
  "the offsets wide in sixty-two,\n" \
  "no word is lost, no line askew,\n" \
  "the large-file road is carried through.\n" \
  "So let it run and let it write,\n" \
  "from dusk to dawn and through the night,\n" \
  "until the count is out of sight:\n" \
  "the test is done, the file is right.\n" \
  "Then close it, clear it, end the rite.\n"
static_assert(sizeof DBGTU_VERSE - 1 == 672, "the large-file record text is 672 characters");

}  // namespace

extern "C" {

void dbgtuTestPutStr(dbgc *ctx, dbgtuOutCb out) {
  static const char *const texts[3] = {"put str test 1\n", "put str test 2\n", "put str test 3\n"};
  // Each text is 15 characters long, and the call must return just that number. A short write
  // prints no line at all, so a full pass shows six equal lines: three here and one for each null
  // case below.
  for (const char *t : texts)
    if (dbgtfPutStrLen(ctx, t, 15) == 15) say(out, "Test put string passed\n");
  say(out, dbgtfPutStrLen(nullptr, texts[2], 15) == 0 ? "Test put string passed\n"
                                                       : "Test put string failed on null context\n");
  say(out, dbgtfPutStrLen(nullptr, nullptr, 15) == 0 ? "Test put string passed\n"
                                                      : "Test put string failed on null context and null string\n");
  say(out, dbgtfPutStrLen(ctx, nullptr, 15) == 0 ? "Test put string passed\n"
                                                  : "Test put string failed on null string\n");
}

void dbgtuFileTest(dbgc *ctx, dbgtuOutCb out) {
  enum { CLIENT = 13 };
  dbgc *pc = nullptr;
  dbgc_new_diagctx(CLIENT, &pc);
  dbgc_iset_hvd_par(CLIENT, pc, "?/log", 1, "@", "@");
  dbgc_iset_hvd_enable(CLIENT, pc, 1, nullptr);
  int rc = dbgc_init_all(CLIENT, pc);
  if (rc) {
    if (pc) dbgc_rls_diagctx(CLIENT, &pc);
    kgesin(ctx->gp, dbgc_fac(ctx), "init_dctx:dbgtuFileTest", 1, KGE_NUM(rc));
  }
  kgsmp *pgp = pc->gp;
  // Both objects come from the caller's kernel context, so they outlive the private one and are
  // freed after its release.
  auto *a = static_cast<dbgtfFile *>(kghstack_alloc(ctx->gp, sizeof(dbgtfFile), "dbgtut"));
  auto *b = static_cast<dbgtfFile *>(kghstack_alloc(ctx->gp, sizeof(dbgtfFile), "dbgtut"));
  std::memset(a, 0, sizeof *a);
  std::memset(b, 0, sizeof *b);
  dbgtfFile *popped = nullptr;
  int err = kge_protect(
      pgp,
      [&] {
        const struct {
          dbgtfFile *f;
          const char *name;
        } writes[2] = {{a, "test_lib"}, {b, "test_file1"}};
        for (const auto &w : writes) {
          dbgtfFile *f = w.f;
          dbgtfdFileInit(pc, f, nullptr, w.name, 0);
          if (dbgtfFilePush(pc, f)) {
            dbgtuBasicP(pc, out);
            dbgtfFilePop(pc, &popped);
          }
          closeFile(pc, f);
        }
        struct {
          dbgtfFile *f;
          const char *name, *title;
        } shows[2] = {{b, "test_file1", "           From file test_file1          \n"},
                      {a, "test_lib", "           From file test_lib              \n"}};
        for (auto &s : shows) {
          // The same object is initialised again after it was closed, and finds the file by its
          // name.
          dbgtfdFileInit(pc, s.f, nullptr, s.name, 0);
          if (dbgtfFilePush(pc, s.f)) {
            say(out, "--------------------------------------------------\n");
            say(out, s.title);
            say(out, "--------------------------------------------------\n");
            // Prints the file and also removes it, since dbgtuFileReadCur asks for both.
            dbgtuFileReadCur(pc, out);
            dbgtfFilePop(pc, &popped);
          }
          closeFile(pc, s.f);
        }
      },
      [&](int) { kgekeep(pgp); });
  // An error in the private context is the caller's.
  if (err) {
    // The order matters: the private error is reset, its context released and the buffers freed
    // before the error is raised again on the caller's context, because kgesin does not come back.
    kgeres_where(pgp, "dbgtuFileTest");
    dbgc_rls_diagctx(CLIENT, &pc);
    kghstack_free(ctx->gp, b);
    kghstack_free(ctx->gp, a);
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgtuFileTest:private", 1, KGE_NUM(err));
  }
  dbgc_rls_diagctx(CLIENT, &pc);
  kghstack_free(ctx->gp, b);
  kghstack_free(ctx->gp, a);
}

void dbgtuLargeFile(dbgc *ctx, dbgtuOutCb out) {
  // Above 4294967296, so a byte count or offset held in 32 bits would have wrapped. At 672
  // characters of text a record, it takes up to about 6.7 million records.
  constexpr uint64_t kGoal = 4500000000ull;
  // Points in a row that may pass without the count growing.
  constexpr uint32_t kStall = 1000;
  auto *f = static_cast<dbgtfFile *>(kghstack_alloc(ctx->gp, sizeof(dbgtfFile), "dbgtut"));
  std::memset(f, 0, sizeof *f);
  dbgtfdFileInit(ctx, f, nullptr, "bigfile", 0);
  dbgtfFile *popped = nullptr;
  const bool pushed = dbgtfFilePush(ctx, f) != 0;
  const Pt p{ctx, DBGTU_COMP_ZRV, 0, 0, DBGT_CTL_DISK, nullptr, "dbgtuLargeFile"};
  uint64_t last = f->bytes_dbgtfFile;
  uint32_t still = 0;
  // Also ends on a write error or when 1000 records in a row add nothing, as happens when the
  // settings refuse the point; the goal alone would then never be reached.
  while (pushed && f->bytes_dbgtfFile < kGoal && !f->err_dbgtfFile && still < kStall) {
    rec(p, word(p), DBGT_TEXT(DBGTU_VERSE), 0);
    if (f->bytes_dbgtfFile > last)
      last = f->bytes_dbgtfFile, still = 0;
    else
      still++;
  }
  if (pushed && f->bytes_dbgtfFile >= kGoal && !f->err_dbgtfFile) {
    say(out, "Success, no error and file size > 4GB\n");
  } else {
    char buf[1000];
    // The stored error length is capped at the text's maximum; without an error it is 0 and %.*s
    // prints nothing.
    uint32_t el = f->err_dbgtfFile ? std::min<uint32_t>(f->errlen_dbgtfFile, DBGTF_ERRTXT_MAX) : 0;
    skgoprint(buf, sizeof buf,
              "Failure, wrote only %llu bytes instead of >4GB.\nMay be large file support for trace file is not "
              "properly implemented (see sdbgrfu)?\nError is: %.*s\n",
              3, SKGO_W8, (unsigned long long)f->bytes_dbgtfFile, SKGO_W4, int(el), SKGO_W8, f->errtxt_dbgtfFile);
    say(out, buf);
  }
  if (pushed) dbgtfFilePop(ctx, &popped);
  closeFile(ctx, f);
  // Runs on failure as well, so gigabytes of test text are not left on disk. The file is popped
  // and closed before it.
  if (f->cbk_dbgtfFile) f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_REMOVE);
  kghstack_free(ctx->gp, f);
}

uint32_t dbgtuMetaValidate(dbgc *ctx, const char *dir, const char *name, int display) {
  kgsmp *gp = ctx->gp;
  constexpr uint32_t kBuf = 4000;
  char dirbuf[513], namebuf[513];
  // A missing directory or name comes from dbgtfGetName. The buffers live in the function's scope
  // because dir and name go on pointing into them.
  if (!dir) {
    dirbuf[0] = 0;
    dbgtfGetName(ctx, dirbuf, sizeof dirbuf, 6);
    dir = dirbuf;
  }
  if (!name) {
    namebuf[0] = 0;
    dbgtfGetName(ctx, namebuf, sizeof namebuf, 3);
    name = namebuf;
  }
  fileloc fl;
  std::memset(&fl, 0, sizeof fl);
  filedesc fd;
  std::memset(&fd, 0, sizeof fd);
  // True just while fd is open, so that the error handler knows whether to close it.
  bool open = false;
  // code tells why reading stopped, result holds the latest complaint about a single record. A
  // code other than success wins at the return.
  uint32_t code = DBGTFM_SUCCESS, result = DBGTFM_SUCCESS;
  char *buf = static_cast<char *>(kghstack_alloc(gp, kBuf, "dbgtut"));
  auto *rc = static_cast<dbgtfmRCtx *>(kghstack_alloc(gp, sizeof(dbgtfmRCtx), "dbgtut"));
  std::memset(rc, 0, sizeof *rc);
  dbgtfmParser ps{parserPrint, ctx};
  kgebar bar;
  kge_push_barrier(gp, &bar);
  int err = kge_protect(
      gp,
      [&] {
        dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, dir, nullptr);
        dbgrfsff_set_fileinfo_fullname(ctx, &fl.file, name);
        if (!dbgrfosf_open_stream_file(ctx, &fl, 513, &fd)) kgerse(gp);
        open = true;
        uint32_t carry = 0;
        // base is the file offset of buf[0]. With 3999 bytes read and 99 of them carried over,
        // consumed is 3900 and the next chunk starts at base 3900.
        uint64_t base = 0, consumed = 0;
        bool first = true, restart = false;
        for (;;) {
          base += consumed;
          uint32_t len = kBuf - 1 - carry;
          if (!dbgrfrsf_read_stream_file(ctx, &fd, buf + carry, &len)) kgerse(gp);
          if (len == 0) {
            // Bytes still carried over when nothing more can be read are a record that was never
            // completed, which returns 2.
            code = carry ? 2u : uint32_t(DBGTFM_SUCCESS);
            break;
          }
          const uint32_t have = carry + len;
          buf[have] = 0;
          const char *cur = buf;
          carry = 0;
          // The header is read from the first chunk alone and moves cur to the first record. If it
          // cannot be parsed the loop ends, but the file is still closed below.
          if (first) {
            first = false;
            uint32_t ver = 0, pl = 0, sl = 0;
            uint64_t ts = 0;
            const char *proc = nullptr, *sys = nullptr;
            uint32_t h = dbgtfmInitReadCtx(nullptr, rc, &cur, &ver, &ts, &proc, &pl, &sys, &sl);
            if (h != DBGTFM_SUCCESS) {
              ctxPrintf(ctx, "meta header: failed to parse it (err=%u)\n", h);
              code = h;
              break;
            }
            if (!ctx->nls.glo || !ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
            char tsb[64];
            size_t tl = sizeof tsb;
            kgstmEpochTsToString(gp, static_cast<lxlhd *>(ctx->nls.lxhnd), static_cast<lxglo *>(ctx->nls.glo),
                                 int64_t(ts), nullptr, tsb, &tl);
            if (tl >= sizeof tsb) tl = sizeof tsb - 1;
            ctxPrintf(ctx, "meta header: version=%u flags=%llu ts=\"%.*s\" osid=%.*s sid=%.*s\n", ver,
                      (unsigned long long)rc->hflags_dbgtfmRCtx, int(tl), tsb, int(pl), proc ? proc : "", int(sl),
                      sys ? sys : "");
          }
          const char *endp = buf + have;
          bool readOn = false;
          // A search for a restart point that ran off the end of the last chunk goes on here. If
          // this chunk has none either, it is skipped whole.
          if (restart) {
            if (!dbgtfmMoveParseRestartPoint(nullptr, nullptr, &cur)) readOn = true;
            else restart = false;
          }
          while (!readOn) {
            dbgtfmRec r;
            std::memset(&r, 0, sizeof r);
            // Kept because dbgtfmReadNextRecord is given cur to move; a record cut off by the
            // chunk's end must be read again from its start.
            const char *at = cur;
            uint32_t a = dbgtfmReadNextRecord(ctx, rc, &cur, &r);
            if (a == DBGTFM_SUCCESS) {
              uint32_t v = dbgtfmValidateRecord(&ps, rc, r.off_dbgtfmRec, &r, display);
              if (v == DBGTFM_SUCCESS) continue;
              result = v;
              // A record that cannot be checked is noted, and reading goes on with the next. Any
              // other complaint falls through to the search for a restart point.
              if (v == DBGTFM_VALIDIMPOSSIBLE) continue;
            } else if (a == DBGTFM_EOB) {
              carry = uint32_t(endp - at);
              std::memmove(buf, at, carry);
              break;
            } else {
              dbgtfmPrintError(&ps, base + uint64_t(at - buf), a);
              result = a;
            }
            // With no restart point left in the chunk, carry stays 0 and the rest of it is
            // dropped; the search goes on in the next one.
            if (!dbgtfmMoveParseRestartPoint(nullptr, nullptr, &cur)) {
              restart = true;
              readOn = true;
            }
          }
          consumed = have - carry;
        }
        // Cleared before the close, so that a failing close does not make the handler close the
        // file a second time.
        open = false;
        if (!dbgrfcf_close_file(ctx, &fd)) kgerse(gp);
      },
      [&](int) {
        if (open) dbgrfcf_close_file(ctx, &fd);
        kgekeep(gp);
      });
  kge_pop_barrier(gp, &bar);
  // kgekeep brings an error back to this point, so the barrier and both buffers are released on
  // either path before it is raised again.
  kghstack_free(gp, rc);
  kghstack_free(gp, buf);
  if (err) kgerse(gp);
  return code != DBGTFM_SUCCESS ? code : result;
}

// ---------------------------------------------------------------------------
// Trace-control tests.

int dbgtuCtrTst(dbgc *ctx, dbgtuOutCb out) {
  static const char F[] = "dbgtuCtrTst";
  const Mode m = modeOf(ctx, false);
  const uint64_t wz = ctlWord(ctx, m, DBGTU_COMP_ZRV), wp = ctlWord(ctx, m, DBGTU_COMP_TESTP);
  auto *f = static_cast<dbgtfFile *>(kghstack_alloc(ctx->gp, sizeof(dbgtfFile), "dbgtut"));
  std::memset(f, 0, sizeof *f);
  dbgtfFile *popped = nullptr;
  dbgtfdFileInit(ctx, f, nullptr, "test_ctl", 0);
  if (dbgtfFilePush(ctx, f)) {
    // The points come in pairs: p2 and p2h differ only in level, z1 and z2 only in operation. The
    // output thus shows how the setting's level and operation affect them.
    const Pt p2{ctx, DBGTU_COMP_TESTP, DBGTU_OPER_TEST2, 4, 0x1244, nullptr, F};
    const Pt p2h{ctx, DBGTU_COMP_TESTP, DBGTU_OPER_TEST2, 5, 0x1244, nullptr, F};
    const Pt z1{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST1, 4, 0x204, nullptr, F};
    const Pt z2{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST2, 4, 0x204, nullptr, F};
    rec(p2, wordFor(p2, wp), DBGT_TEXT("On disk: High level, compoment: diag_testp\n"), 0);
    rec(p2h, wordFor(p2h, wp), DBGT_TEXT("On disk: Highest level, compoment: diag_testp\n"), 0);
    rec(z1, wordFor(z1, wz), DBGT_TEXT("On disk: test operation: zrv_oper_test1, compoment: diag_zrv\n"), 0);
    rec(z2, wordFor(z2, wz), DBGT_TEXT("On disk: test operation: zrv_oper_test2, compoment: diag_zrv\n"), 0);
    // One decision carried into a dump that writes several records.
    uint64_t w = wordFor(p2, wp);
    // The decision is made once, with this line as the source place, and travels to
    // dbgtuDumpCtrlTest in the ctl field instead of being evaluated there again.
    if (w && (ctx->inmem_trace || (w & DBGT_CTL_DISK)) && pass(p2, w, DBGT_TEXT(""))) {
      dbgtuDumpCtrl dc{ctx, DBGTU_COMP_TESTP, DBGTU_OPER_TEST2, 4, w, nullptr, nullptr};
      dbgtuDumpCtrlTest(&dc);
    }
    dbgtfFilePop(ctx, &popped);
  }
  closeFile(ctx, f);
  dbgtfdFileInit(ctx, f, nullptr, "test_ctl", 0);
  if (dbgtfFilePush(ctx, f)) {
    dbgtuFileRead(ctx, f, DBGTU_FR_DATA | DBGTU_FR_REMOVE, out);
    dbgtfFilePop(ctx, &popped);
  }
  closeFile(ctx, f);
  kghstack_free(ctx->gp, f);
  return dbgtuCtrTst2(ctx, out);
}

void dbgtuDumpCtrlTest(const dbgtuDumpCtrl *dc) {
  static const char *const texts[4] = {
      DBGT_TEXT("On disk: High level, compoment: diag_testp Begin the controlled dump\n"),
      DBGT_TEXT("On disk: High level, compoment: diag_testpRecord one\n"),
      DBGT_TEXT("On disk: High level, compoment: diag_testpRecord two\n"),
      DBGT_TEXT("On disk: High level, compoment: diag_testpEnd the controlled dump\n"),
  };
  const uint64_t w = dc->ctl;
  for (const char *text : texts) {
    if (dc->ctx) {
      const Pt p{dc->ctx, dc->comp, dc->oper, dc->level, uint32_t(w), static_cast<dbgtbBucket *>(dc->bucket),
                 "dbgtuDumpCtrlTest"};
      if ((dc->ctx->inmem_trace || (w & DBGT_CTL_DISK)) && pass(p, w, text))
        dbgtTrc_int(dc->ctx, dc->comp, dc->oper, uint32_t(w), uint32_t(w >> 32), p.func, dc->bucket, text, 0);
    } else if (dc->gp && (w & DBGT_CTL_DISK)) {
      // With only a kernel context the text is written straight out, less its source place, which
      // ends at the \x01 byte.
      dbgtWrf_int(dc->gp, std::strchr(text, '\x01') + 1, 0);
    }
  }
}

int dbgtuCtrLvl0Tst(dbgc *ctx, dbgtuOutCb out) {
  // The bucket lives in this stack array, so it must be destroyed before the function returns.
  alignas(8) char area[512];
  dbgtbAttr attr{1, DBGTU_COMP_TESTP, "zrv test lvl0 control", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateEmbedded(ctx, &attr, &b, area, sizeof area);
  // Has a bucket but asks for disk alone. The dump below shows whether the record reached the
  // bucket as well.
  const Pt p{ctx, DBGTU_COMP_TESTP, 0, 0, DBGT_CTL_DISK, b, "dbgtuCtrLvl0Tst"};
  rec(p, word(p), DBGT_TEXT("this is a disk only trace\n"), 0);
  if (b) {
    dbgtuDumpBucket(ctx, b, 0, 1, out);
    dbgtbBucketDestroy(ctx, &b);
  }
  return 1;
}

int dbgtuCtrNoMemDiskTst(dbgc *ctx, dbgtuOutCb out) {
  static const char F[] = "dbgtuCtrNoMemDiskTst";
  const Mode m = modeOf(ctx, false);
  const uint64_t wp = ctlWord(ctx, m, DBGTU_COMP_TESTP);
  auto *f = static_cast<dbgtfFile *>(kghstack_alloc(ctx->gp, sizeof(dbgtfFile), "dbgtut"));
  std::memset(f, 0, sizeof *f);
  dbgtfFile *popped = nullptr;
  dbgtfdFileInit(ctx, f, nullptr, "test_no_ctl", 0);
  const bool pushed = dbgtfFilePush(ctx, f) != 0;
  alignas(8) char area[512];
  dbgtbAttr attr{1, DBGTU_COMP_TESTP, "ZRV test NO flags", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateEmbedded(ctx, &attr, &b, area, sizeof area);
  if (pushed) {
    auto pt = [&](uint32_t level, uint32_t lo) { return Pt{ctx, DBGTU_COMP_TESTP, 0, level, lo, b, F}; };
    guarded(pt(3, 0), wp, DBGT_TEXT("this trace can go to memory/disk if lvl >= MEDIUM\n"));
    guarded(pt(3, 0x2000), wp, DBGT_TEXT("this trace should never go to memory\n"));
    // This point and the next use rec and not guarded. With no setting (word 0) they fall back to
    // their default flags, and in-memory tracing being off does not silence them by itself.
    rec(pt(255, 0x6006), wordFor(pt(255, 0x6006), wp),
        DBGT_TEXT("this trace should always go to both disk and memory\n"), 0);
    rec(pt(255, 0x2004), wordFor(pt(255, 0x2004), wp),
        DBGT_TEXT("ksdwrf() behavior but unlike ksdwrf(), can be disabled\n"), 0);
    guarded(pt(3, 0x4000), wp, DBGT_TEXT("this trace should never go to disk\n"));
    guarded(pt(3, 0x6000), wp, DBGT_TEXT("this trace is dead!\n"));
    dbgtfFilePop(ctx, &popped);
  }
  closeFile(ctx, f);
  dbgtfdFileInit(ctx, f, nullptr, "test_no_ctl", 0);
  // Read without a push, since dbgtuFileRead works on the object it is given.
  dbgtuFileRead(ctx, f, DBGTU_FR_DATA | DBGTU_FR_REMOVE | DBGTU_FR_SKIP1, out);
  closeFile(ctx, f);
  if (b) {
    dbgtuDumpBucket(ctx, b, 0, 0, out);
    dbgtbBucketDestroy(ctx, &b);
  }
  kghstack_free(ctx->gp, f);
  return 1;
}

int dbgtuCtrTst2(dbgc *ctx, dbgtuOutCb out) {
  static const char F[] = "dbgtuCtrTst2";
  const Mode m = modeOf(ctx, true);
  const uint64_t wz = ctlWord(ctx, m, DBGTU_COMP_ZRV), wp = ctlWord(ctx, m, DBGTU_COMP_TESTP),
                 w1 = ctlWord(ctx, m, DBGTU_COMP_TESTC1), w2 = ctlWord(ctx, m, DBGTU_COMP_TESTC2);
  kgsmp *gp = ctx->gp;
  auto *f = static_cast<dbgtfFile *>(kghstack_alloc(gp, sizeof(dbgtfFile), "dbgtut"));
  std::memset(f, 0, sizeof *f);
  dbgtfFile *popped = nullptr;
  dbgtfdFileInit(ctx, f, nullptr, "test_ctl2", 0);
  if (dbgtfFilePush(ctx, f)) {
    auto pt = [&](uint32_t comp, uint32_t oper, uint32_t level, uint32_t lo) {
      return Pt{ctx, comp, oper, level, lo, nullptr, F};
    };
    const uint32_t P = DBGTU_COMP_TESTP, O1 = DBGTU_OPER_TEST1;
    // Levels 1 to 5 of one component with the same default flags show where the setting's level
    // cuts off. Levels 1 to 3 are run again further down with 0x1200 instead of 0x1240.
    guarded(pt(P, O1, 1, 0x1240), wp, DBGT_TEXT("Default off: line:239 Lowest level, component: diag_testp\n"));
    guarded(pt(P, O1, 2, 0x1240), wp, DBGT_TEXT("Default off: line:241 Low level, component: diag_testp\n"));
    guarded(pt(P, O1, 3, 0x1240), wp, DBGT_TEXT("Default off: Medium level, component: diag_testp\n"));
    guarded(pt(P, O1, 4, 0x1240), wp, DBGT_TEXT("Default off: High level, component: diag_testp\n"));
    guarded(pt(P, O1, 5, 0x1240), wp, DBGT_TEXT("Default off: Highest level, component: diag_testp\n"));
    guarded(pt(P, O1, 1, 0x1240), wp, DBGT_TEXT("Default off: Lowest level, component: diag_testp\n"));
    guarded(pt(DBGTU_COMP_TESTC1, O1, 1, 0x1240), w1,
            DBGT_TEXT("Default off: Lowest level, component: diag_testc1\n"));
    guarded(pt(DBGTU_COMP_TESTC2, O1, 1, 0x1240), w2,
            DBGT_TEXT("Default off: Lowest level, component: diag_testc2\n"));
    guarded(pt(DBGTU_COMP_ZRV, O1, 2, 0x200), wz,
            DBGT_TEXT("Default off: test operation: zrv_oper_test1, component: diag_zrv\n"));
    guarded(pt(DBGTU_COMP_ZRV, DBGTU_OPER_TEST2, 2, 0x200), wz,
            DBGT_TEXT("Default off: test operation: zrv_oper_test2, component: diag_zrv\n"));
    guarded(pt(P, O1, 1, 0x1200), wp, DBGT_TEXT("Default off: Lowest level, component: diag_testp\n"));
    guarded(pt(P, O1, 2, 0x1200), wp, DBGT_TEXT("Default off: Low level, component: diag_testp\n"));
    guarded(pt(P, O1, 3, 0x1200), wp, DBGT_TEXT("Default off: Medium level, component: diag_testp\n"));
    rec(pt(P, O1, 2, 0x127c), wordFor(pt(P, O1, 2, 0x127c), wp),
        DBGT_TEXT("On disk (default output ts/seq): Low level, component: diag_testp\n"), 0);
    // Code that has only the kernel context.
    const uint64_t kw = settingWord(ctx, P);
    dbgc *saved = gp->dbgc_;
    // Hides the diagnostic context from dbgtWrf_int, as for code that has none. The pointer must
    // be back before the pop and the later calls that work through ctx.
    gp->dbgc_ = nullptr;
    static const struct {
      uint32_t lo;
      const char *text;
    } kpts[3] = {{0x200, "Default off: GP testing (level low)\n"},
                 {0x204, "Default disk: GP testing (level low)\n"},
                 {0x202, "Default in-memory: GP testing (level low)\n"}};
    for (const auto &k : kpts) {
      // A word of 0 means no setting and leaves the point's own flags; otherwise the two are
      // merged as in wordFor, but with a null context. Then only the disk bit counts, as there is
      // no bucket to write to.
      uint64_t fl = (kw && kw != kAllOnes)
                        ? dbgtCtrl_intEvalCtrlFlags(nullptr, P, 2, k.lo, 0, uint32_t(kw), uint32_t(kw >> 32))
                        : uint64_t(k.lo);
      if (fl & DBGT_CTL_DISK) dbgtWrf_int(gp, k.text, 0);
    }
    gp->dbgc_ = saved;
    dbgtfFilePop(ctx, &popped);
  }
  closeFile(ctx, f);
  dbgtfdFileInit(ctx, f, nullptr, "test_ctl2", 0);
  if (dbgtfFilePush(ctx, f)) {
    dbgtuFileRead(ctx, f, DBGTU_FR_DATA | DBGTU_FR_REMOVE, out);
    dbgtfFilePop(ctx, &popped);
  }
  closeFile(ctx, f);
  kghstack_free(gp, f);

  dbgtbAttr attr{1, DBGTU_COMP_TESTP, "zrv test portable", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(ctx, &attr, &b, gp->kgsmpg_, gp, 1024, 1024, 1024, "dbgtuBasicP", 0);
  if (b && ctx->inmem_trace) {
    struct {
      uint32_t comp, level;
      uint64_t w;
      const char *text;
    } pts[8] = {
        {DBGTU_COMP_TESTP, 1, wp, DBGT_TEXT("dbgtu2:In memory: Lowest level, component: diag_testp\n")},
        {DBGTU_COMP_TESTP, 2, wp, DBGT_TEXT("dbgtu2:In memory: Low level, component: diag_testp\n")},
        {DBGTU_COMP_TESTP, 3, wp, DBGT_TEXT("dbgtu2:In memory: Medium level, component: diag_testp\n")},
        {DBGTU_COMP_TESTP, 4, wp, DBGT_TEXT("dbgtu2:In memory: High level, component: diag_testp\n")},
        {DBGTU_COMP_TESTP, 5, wp, DBGT_TEXT("dbgtu2:In memory: Highest level, component: diag_testp\n")},
        {DBGTU_COMP_TESTP, 1, wp, DBGT_TEXT("dbgtu2:In memory: Lowest level, component: diag_testp\n")},
        {DBGTU_COMP_TESTC1, 1, w1, DBGT_TEXT("dbgtu2:In memory: Lowest level, component: diag_testc1\n")},
        {DBGTU_COMP_TESTC2, 1, w2, DBGT_TEXT("dbgtu2:In memory: Lowest level, component: diag_testc2\n")},
    };
    for (const auto &q : pts) {
      if (!ctx->inmem_trace) break;
      const Pt p{ctx, q.comp, DBGTU_OPER_TEST1, q.level, 0x1222, b, F};
      // Not guarded, so with word 0 the point falls back to its default flags 0x1222.
      rec(p, wordFor(p, q.w), q.text, 0);
    }
  }
  if (b) {
    // Also runs with in-memory tracing off, and then shows a bucket to which this test wrote no
    // records.
    dbgtu2DumpBucket(ctx, b, 0, out);
    dbgtbBucketDestroy(ctx, &b);
  }
  return 1;
}

}  // extern "C"
