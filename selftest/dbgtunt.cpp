// The text-output and private-context phase of the non-portable test:
// newlines, their conversion, the kernel-context road with and without a
// diagnostic context, the host's services, the write-depth limit and
// private contexts with the repository on, off and unset.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "selftest/dbgtu.h"
#include "selftest/dbgtui.h"

using namespace dbgtu;



namespace {

// The calls below that create, configure, initialise and release a private context take this same
// client number, so a change here reaches them together.
constexpr uint32_t kClient = 13;
// The count n has to equal the number of KGE_ arguments that follow. At least one such argument is
// needed, because the macro puts a comma before __VA_ARGS__; privateCtx has none to give and so
// calls kgeasnmierr directly.
#define TU_FAIL(ctx, tag, n, ...) kgeasnmierr((ctx)->gp, dbgc_fac(ctx), (tag), (n), __VA_ARGS__)

// This table runs in step with strs_out and strs_cnv_in: row i of each belongs to the same case,
// so a row must be added to all three at the same place. The loop stops at the null in this table
// only.
const char *const strs_in[21] = {"a", "\n", "a\n", "\na", "\n\n", "a\n\n", "\n\na", "a\n b\n", "\n a\n b",
                                 "a\n\n b\n\n", "\n\n a\n\n b", "\r\n", "a\r\n", "\r\na", "\r\n\r\n", "a\r\n\r\n",
                                 "\r\n\r\na", "a\n\r\n", "a\r\n\n", "a\n\r\nb\r\n", nullptr};
// Existing "\r\n" pairs stay as they are and only a bare "\n" gains a "\r". The mixed row
// "a\n\r\n" therefore becomes "a\r\n\r\n", not a text with doubled carriage returns.
const char *const strs_out[21] = {"a", "\r\n", "a\r\n", "\r\na", "\r\n\r\n", "a\r\n\r\n", "\r\n\r\na",
                                  "a\r\n b\r\n", "\r\n a\r\n b", "a\r\n\r\n b\r\n\r\n", "\r\n\r\n a\r\n\r\n b",
                                  "\r\n", "a\r\n", "\r\na", "\r\n\r\n", "a\r\n\r\n", "\r\n\r\na", "a\r\n\r\n",
                                  "a\r\n\r\n", "a\r\n\r\nb\r\n", nullptr};
// These are the texts expected after converting back. They differ from strs_in wherever the input
// already held "\r\n": the row "a\r\n" comes back as "a\n", so the round trip is not an identity.
const char *const strs_cnv_in[21] = {"a", "\n", "a\n", "\na", "\n\n", "a\n\n", "\n\na", "a\n b\n", "\n a\n b",
                                     "a\n\n b\n\n", "\n\n a\n\n b", "\n", "a\n", "\na", "\n\n", "a\n\n", "\n\na",
                                     "a\n\n", "a\n\n", "a\n\nb\n", nullptr};

// Each text is converted from a separate buffer, then in place, then back to plain newlines. A
// 0xFF byte just past the permitted area shows an overrun. Mode 0 gives a tight destination and
// checks only bounds and agreement between the two conversions; mode 1 gives ample room and also
// checks the exact text.
void newlineConversion(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  uint8_t work[80];
  char keep[80];
  for (uint32_t mode = 0; mode < 2; mode++) {
    for (uint32_t i = 0; strs_in[i]; i++) {
      const char *in = strs_in[i], *out = strs_out[i], *cnv = strs_cnv_in[i];
      const uint32_t il = uint32_t(std::strlen(in)), ol = uint32_t(std::strlen(out)),
                     cl = uint32_t(std::strlen(cnv));
      // Mode 0 allows one byte more than the input, which may be too little for the result: "a\n\n
      // b\n\n" has 7 characters, so S is 8, while its full conversion needs 11. Mode 1 uses 79,
      // which leaves work[79] as the last byte for the guard.
      const uint32_t S = mode ? 79 : il + 1;
      char *w = reinterpret_cast<char *>(work);
      std::memset(work, 0, sizeof work);
      work[S] = 0xFF;
      uint32_t R = dbgaFmtConvNewlineGenToOs_int(gp, in, il, w, S, "\r\n", 2);
      // A result that fills all S bytes fails as well: with no terminator inside the area, strlen
      // runs on over the 0xFF guard and no longer equals R.
      if (work[S] != 0xFF || R > S || std::strlen(w) != R)
        TU_FAIL(ctx, "dbgtu:nlcnv[1]_overrun", 5, KGE_HEX(work), KGE_NUM(work[S]), KGE_NUM(R), KGE_NUM(S),
                KGE_NUM(strnlen(w, S)));
      if (mode && (R != ol || std::memcmp(w, out, ol) != 0))
        TU_FAIL(ctx, "dbgtu:nlcnv[1]_g2o_2buf", 4, KGE_NUM(R), KGE_NUM(ol), KGE_TXT(w, R), KGE_TXT(out, ol));
      std::memcpy(keep, w, R);
      const uint32_t kr = R;
      std::memset(work, 0, sizeof work);
      work[S] = 0xFF;
      std::memcpy(w, in, il);
      // The byte after the input is made non-zero, so the converter has to go by il and write its
      // own terminator. For "a" the text stays one character long, and the strnlen check passes
      // only if work[1] has been turned from 0xFF to zero.
      work[il] = 0xFF;
      uint32_t R2 = dbgaFmtConvNewlineGenToOs_int(gp, w, il, w, S, "\r\n", 2);
      if (work[S] != 0xFF || R2 > S || strnlen(w, S) != R2)
        TU_FAIL(ctx, "dbgtu:nlcnv[2]_overrun", 5, KGE_HEX(work), KGE_NUM(work[S]), KGE_NUM(R2), KGE_NUM(S),
                KGE_NUM(strnlen(w, S)));
      // Converting in place must give what the two-buffer call gave, even in mode 0, where the
      // result may be cut short. That is why keep and kr are saved before work is cleared.
      if (R2 != kr || std::memcmp(w, keep, kr) != 0)
        TU_FAIL(ctx, "dbgtu:nlcnv[2]_overrun", 4, KGE_TXT(w, R2), KGE_TXT(keep, kr), KGE_NUM(R2), KGE_NUM(kr));
      if (mode && (R2 != ol || std::memcmp(w, out, ol) != 0))
        TU_FAIL(ctx, "dbgtu:nlcnv[2]_g2o_2buf", 4, KGE_NUM(R2), KGE_NUM(ol), KGE_TXT(w, R2), KGE_TXT(out, ol));
      // Overwriting the terminator leaves R2 as the only mark of where the text ends. The way back
      // may shrink the text but not lengthen it, and nl starts at the largest value so that a
      // length left unset fails the nl > R2 test.
      work[R2] = 0xFF;
      uint32_t nl = ~0u;
      dbgaParseConvNewlineOsToGen(gp, w, R2, &nl, nullptr, 0);
      if (work[R2] != 0xFF || nl > R2)
        TU_FAIL(ctx, "dbgtu:nlcnv[3]_overrun", 4, KGE_HEX(work), KGE_NUM(work[R2]), KGE_NUM(nl), KGE_NUM(R2));
      if (mode && (nl != cl || std::memcmp(w, cnv, cl) != 0))
        TU_FAIL(ctx, "dbgtu:nlcnv[3]_g2o_2buf", 4, KGE_NUM(nl), KGE_NUM(cl), KGE_TXT(w, nl), KGE_TXT(cnv, cl));
    }
  }
}

// A trace point of a generic context: through its diagnostic context when
// it has one, else as plain text.
void kpoint(kgsmp *gp, const char *text, uint32_t n, const char *sarg = nullptr, uint32_t uarg = 0) {
  // The context is read from gp at each call, so clearing gp->dbgc_ is enough to move the whole
  // series to the plain-text road.
  dbgc *dc = gp->dbgc_;
  if (dc) {
    const Pt p{dc, 0, 0, 0, 0x206, reinterpret_cast<dbgtbBucket *>(uintptr_t(1)), "dbgtuBasicNP"};
    uint64_t w = word(p);
    if (!pass(p, w, text)) return;
    // A string argument takes precedence over a number, and a uarg of 0 counts as absent. In the
    // last case all twenty values are passed whatever n is; n tells how many the text uses, so it
    // must not exceed 20.
    if (sarg)
      dbgtTrc_int(dc, 0, 0, uint32_t(w), uint32_t(w >> 32), p.func, p.bucket, text, 1, DBGA_STR, sarg);
    else if (uarg)
      dbgtTrc_int(dc, 0, 0, uint32_t(w), uint32_t(w >> 32), p.func, p.bucket, text, 1, 0x13, uarg);
    else
      dbgtTrc_int(dc, 0, 0, uint32_t(w), uint32_t(w >> 32), p.func, p.bucket, text, n, DBGTU_SEQ10, 0x13, 11,
                  0x13, 12, 0x13, 13, 0x13, 14, 0x13, 15, 0x13, 16, 0x13, 17, 0x13, 18, 0x13, 19, 0x13, 20);
    return;
  }
  // The texts carry a location before the first \x01, which plain output must not show:
  // "file:1001\x01arg check %u\n" is written as "arg check %u\n". A text without the mark is
  // written whole.
  const char *plain = std::strchr(text, '\x01');
  plain = plain ? plain + 1 : text;
  if (sarg)
    dbgtWrf_int(gp, plain, 1, DBGA_STR, sarg);
  else if (uarg)
    dbgtWrf_int(gp, plain, 1, 0x13, uarg);
  else
    dbgtWrf_int(gp, plain, n, DBGTU_SEQ10, 0x13, 11, 0x13, 12, 0x13, 13, 0x13, 14, 0x13, 15, 0x13, 16, 0x13, 17,
                0x13, 18, 0x13, 19, 0x13, 20);
}

// Opens and closes one empty group on either road. Only the ten values of DBGTU_SEQ10 are handed
// over on the plain road, so n must stay within 0 to 10. The magic matters only when there is a
// diagnostic context.
void kgroup(kgsmp *gp, uint32_t magic, const char *btext, const char *etext, uint32_t n) {
  dbgc *dc = gp->dbgc_;
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  if (dc) {
    const Pt p{dc, 0, 0, 0, 0x206, reinterpret_cast<dbgtbBucket *>(uintptr_t(1)), "dbgtuBasicNP"};
    beg(p, word(p), &h, magic, btext, n);
    end(&h, p.func, etext, n);
    return;
  }
  h.id_dbgtGrp = 1;
  h.magic_dbgtGrp = DBGT_GRP_WRF;
  h.ctllo_dbgtGrp = 0x206;
  h.gp_dbgtGrp = gp;
  // An opening text has two marks, one after the location and one after the group's name, so both
  // are skipped to reach the format. A closing text has no name and only its first mark is
  // skipped.
  const char *b = std::strchr(btext, '\x01');
  b = b ? std::strchr(b + 1, '\x01') : nullptr;
  dbgtWrf_int(gp, b ? b + 1 : btext, n, DBGTU_SEQ10);
  const char *e = std::strchr(etext, '\x01');
  dbgtWrf_int(h.gp_dbgtGrp, e ? e + 1 : etext, n, DBGTU_SEQ10);
}

// Texts of the kernel-context series, n arguments each.
#define TU_A1 "%u"
#define TU_A2 "%u,%u"
#define TU_A3 "%u,%u,%u"
#define TU_A4 "%u,%u,%u,%u"
#define TU_A5 "%u,%u,%u,%u,%u"
// Entry n holds exactly n conversions, in runs of five: entry 7 is "%u,%u,%u,%u,%u - %u,%u". The
// index thus doubles as the argument count given to the trace calls.
const char *const kArgs[21] = {
    "", TU_A1, TU_A2, TU_A3, TU_A4, TU_A5, TU_A5 " - " TU_A1, TU_A5 " - " TU_A2, TU_A5 " - " TU_A3,
    TU_A5 " - " TU_A4, TU_A5 " - " TU_A5, TU_A5 " - " TU_A5 " - " TU_A1, TU_A5 " - " TU_A5 " - " TU_A2,
    TU_A5 " - " TU_A5 " - " TU_A3, TU_A5 " - " TU_A5 " - " TU_A4, TU_A5 " - " TU_A5 " - " TU_A5,
    TU_A5 " - " TU_A5 " - " TU_A5 " - " TU_A1, TU_A5 " - " TU_A5 " - " TU_A5 " - " TU_A2,
    TU_A5 " - " TU_A5 " - " TU_A5 " - " TU_A3, TU_A5 " - " TU_A5 " - " TU_A5 " - " TU_A4,
    TU_A5 " - " TU_A5 " - " TU_A5 " - " TU_A5};

// Trace-point texts built once (they must outlive the records in the
// default bucket).
struct Texts {
  char recs[21][160];
  char sb[11][160], se[11][160], db[11][160], de[11][160];
  Texts() {
    // The format strings are inserted through %s, so their %u survive for the later trace call.
    // The literal is split after \x01 where the next letter is a hex digit, as in "arg", "end" and
    // "Dump"; joined, that letter would become part of the escape.
    for (uint32_t n = 1; n <= 20; n++)
      std::snprintf(recs[n], sizeof recs[n], "%s:%u\x01" "arg check %s%s", __FILE_NAME__, 1000 + n, kArgs[n],
                    n <= 10 ? "\n" : " \n");
    for (uint32_t n = 0; n <= 10; n++) {
      const char *sp = n ? " " : "", *tail = n <= 5 ? " \n" : "\n";
      std::snprintf(sb[n], sizeof sb[n], "%s:%u\x01Section\x01Section arg check%s%s%s", __FILE_NAME__, 1100 + n, sp,
                    kArgs[n], tail);
      std::snprintf(se[n], sizeof se[n], "%s:%u\x01" "end section%s%s%s", __FILE_NAME__, 1100 + n, sp, kArgs[n], tail);
      std::snprintf(db[n], sizeof db[n], "%s:%u\x01" "Dump\x01" "Dump arg check%s%s%s", __FILE_NAME__, 1200 + n, sp,
                    kArgs[n], tail);
      std::snprintf(de[n], sizeof de[n], "%s:%u\x01" "end dump%s%s%s", __FILE_NAME__, 1200 + n, sp, kArgs[n], tail);
    }
  }
};
// The function-local static is built on first use and lasts until the program ends, so records may
// go on pointing at its texts after kseries returns.
const Texts &texts() {
  static const Texts t;
  return t;
}

// The flag changes only the wording of the first three lines; the points and groups after them are
// the same on both roads.
void kseries(kgsmp *gp, bool zrv) {
  const Texts &t = texts();
  if (zrv) {
    kpoint(gp, DBGT_TEXT("going through zrv 1\n"), 0);
    kpoint(gp, DBGT_TEXT("going through zrv %u\n"), 1, nullptr, 2);
    kpoint(gp, DBGT_TEXT("going through zrv %s\n"), 1, "3");
  } else {
    kpoint(gp, DBGT_TEXT("going through WRF 1\n"), 0);
    kpoint(gp, DBGT_TEXT("going through WRF %u\n"), 1, nullptr, 2);
    kpoint(gp, DBGT_TEXT("going through WRF %s\n"), 1, "3");
  }
  kpoint(gp, DBGT_TEXT(" \n"), 0);
  for (uint32_t n = 1; n <= 20; n++) kpoint(gp, t.recs[n], n);
  kpoint(gp, DBGT_TEXT(" \n"), 0);
  for (uint32_t n = 0; n <= 10; n++) kgroup(gp, DBGT_GRP_SECT, t.sb[n], t.se[n], n);
  for (uint32_t n = 0; n <= 10; n++) kgroup(gp, DBGT_GRP_DUMP, t.db[n], t.de[n], n);
}

const char *const kNewlines[8] = {"two newlines [two]\n\nthen no newline ", "but wait ", "we can always ",
                                  "add a new line [one]\n", "solitary newlines coming up[three]\n", "\n", "\n",
                                  "newline 1 [one]\nnewline 2 [two]\n\nnewline 3 [one]\n"};

// The context-level writer is used first, then the host's own trace_write if there is one. A host
// without a function table or without that entry ends the test quietly.
void hostServices(kgsmp *gp) {
  for (const char *t : kNewlines) dbgc_wrfn(gp, t, 0);
  if (!gp->kgsfpt_ || !gp->kgsfpt_->trace_write) return;
  for (const char *t : {"new line auto [one]", "new line manual [one]\nauto[one]", "new line manual [one]\n"})
    gp->kgsfpt_->trace_write(gp, t, std::strlen(t));
}

// The caller owns the returned context and must give it back with dbgc_rls_diagctx. The repository
// mode is left unset here, so a caller that wants one sets it before dbgc_init_all.
dbgc *privateCtx(dbgc *ctx) {
  dbgc *pc = nullptr;
  dbgc_new_diagctx(kClient, &pc);
  if (!pc) kgeasnmierr(ctx->gp, dbgc_fac(ctx), "dbgtu:private_ctx", 0);
  dbgc_iset_hvd_par(kClient, pc, "?/log", 1, "@", "@");
  return pc;
}

// The bucket lives inside area512, which must hold 512 bytes, and is destroyed before returning so
// that the next private context can use the same area. If no bucket is created the test is
// skipped.
void privateBucket(dbgc *pc, dbgtuOutCb out, char *area512) {
  dbgtbAttr attr{1, DBGTU_COMP_ZRV, "zrv test stand-alone diag-ctx", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateEmbedded(pc, &attr, &b, area512, 512);
  if (!b) return;
  dbgtuBasicBucketP(pc, out, b);
  dbgtbBucketDestroy(pc, &b);
}

}  // namespace

// Runs the phases in a fixed order and returns the status of the last private context's release.
// Both gp->dbgc_ and the write depth are changed for a while and must be back in place before
// anything else is traced.
extern "C" uint32_t dbgtuBasicNPText(dbgc *ctx, dbgtuOutCb out, char *area512) {
  kgsmp *gp = ctx->gp;
  const Pt dp{ctx, 0, 0, 0, DBGT_CTL_DISK, nullptr, "dbgtuBasicNP"};
  // These eight records have the same texts as kNewlines, so the same newline patterns go through
  // trace records here and through the plain writer in hostServices.
  rec(dp, word(dp), DBGT_TEXT("two newlines [two]\n\nthen no newline "), 0);
  rec(dp, word(dp), DBGT_TEXT("but wait "), 0);
  rec(dp, word(dp), DBGT_TEXT("we can always "), 0);
  rec(dp, word(dp), DBGT_TEXT("add a new line [one]\n"), 0);
  rec(dp, word(dp), DBGT_TEXT("solitary newlines coming up[three]\n"), 0);
  rec(dp, word(dp), DBGT_TEXT("\n"), 0);
  rec(dp, word(dp), DBGT_TEXT("\n"), 0);
  rec(dp, word(dp), DBGT_TEXT("newline 1 [one]\nnewline 2 [two]\n\nnewline 3 [one]\n"), 0);

  newlineConversion(ctx);

  dbgc *saved = gp->dbgc_;
  gp->dbgc_ = nullptr;
  // An error raised in the series would otherwise leave gp without its diagnostic context, so the
  // handler restores the pointer before raising the error again. The assignment after the call
  // covers the normal way out.
  kge_protect(
      gp, [&] { kseries(gp, false); },
      [&](int) {
        gp->dbgc_ = saved;
        kgerse(gp);
      });
  gp->dbgc_ = saved;
  kseries(gp, true);

  hostServices(gp);

  dbgtc *t = tctx(ctx);
  dbgtfFile *f = nullptr;
  if (t && dbgtfGetActiveFile(ctx, &f) && f) {
    if (f->err_dbgtfFile) TU_FAIL(ctx, "dbgtu:before:file_in_err", 1, KGE_NUM(f->err_dbgtfFile));
    rec(dp, word(dp), DBGT_TEXT("before: write diagnostics to the alert\n"), 0);
    dbgtfPutStr(ctx, "before: one more time\n", 22);
    if (t->wdepth_dbgtc != 0) TU_FAIL(ctx, "dbgtu:rec_write!=0", 1, KGE_NUM(t->wdepth_dbgtc));
    // With the depth already at its limit, both writing roads are called and must leave the
    // counter as they found it. The counter has to be 0 beforehand, or the forced value would hide
    // an earlier imbalance.
    t->wdepth_dbgtc = DBGTF_DEPTH_MAX;
    rec(dp, word(dp), DBGT_TEXT("write diagnostics to the alert\n"), 0);
    dbgtfPutStr(ctx, "one more time\n", 14);
    if (t->wdepth_dbgtc != DBGTF_DEPTH_MAX) {
      uint32_t d = t->wdepth_dbgtc;
      // The depth goes back to 0 before the failure is raised, so that reporting it does not run
      // at the write limit.
      t->wdepth_dbgtc = 0;
      TU_FAIL(ctx, "dbgtu:rec_write!=MAX", 1, KGE_NUM(d));
    }
    t->wdepth_dbgtc = 0;
    rec(dp, word(dp), DBGT_TEXT("after: write diagnostics to the alert\n"), 0);
    dbgtfPutStr(ctx, "after: one more time\n", 21);
    // The active file is asked for again, so the error flag is read from whichever file is current
    // after the writes.
    if (dbgtfGetActiveFile(ctx, &f) && f && f->err_dbgtfFile)
      TU_FAIL(ctx, "dbgtu:after:file_in_err", 1, KGE_NUM(f->err_dbgtfFile));
  }

  // Repository on.
  dbgc *pc = privateCtx(ctx);
  dbgc_iset_hvd_enable(kClient, pc, 1, nullptr);
  dbgc_init_all(kClient, pc);
  privateBucket(pc, out, area512);
  hostServices(pc->gp);
  dbgc_rls_diagctx(kClient, &pc);

  // Repository off, its writes handed to the main context.
  dbgc_wricb cbs{ctx, dbgtuHvdDisabledCB, dbgtuHvdDisabledCB};
  pc = privateCtx(ctx);
  int r = dbgc_iset_hvd_enable(kClient, pc, 0, &cbs);
  if (r) {
    // The private context is released before the failure is raised, because control does not come
    // back here to do it. The failure itself goes through the main context, which is still valid.
    dbgc_rls_diagctx(kClient, &pc);
    TU_FAIL(ctx, "pset:hvd_disable", 1, KGE_NUM(r));
  }
  r = dbgc_init_all(kClient, pc);
  if (r) {
    dbgc_rls_diagctx(kClient, &pc);
    TU_FAIL(ctx, "init_all:hvd_disable", 1, KGE_NUM(r));
  }
  privateBucket(pc, out, area512);
  dbgc_wrfn(pc->gp, "wrf add a new line [one]\n", 0);
  if (pc->gp->kgsfpt_) {
    if (pc->gp->kgsfpt_->trace_write) pc->gp->kgsfpt_->trace_write(pc->gp, "new line auto [one]", 19);
    if (pc->gp->kgsfpt_->alert_write) pc->gp->kgsfpt_->alert_write(pc->gp, "write to alert\n", 15);
  }
  dbgc_rls_diagctx(kClient, &pc);

  // Repository mode never set.
  pc = privateCtx(ctx);
  r = dbgc_init_all(kClient, pc);
  if (r) {
    dbgc_rls_diagctx(kClient, &pc);
    TU_FAIL(ctx, "init_all:hvd_not_set", 1, KGE_NUM(r));
  }
  dbgc_wrfn(pc->gp, "wrf add a new line [one]\n", 0);
  dbgc_rls_diagctx(kClient, &pc);

  // Repository off without callbacks is refused.
  pc = privateCtx(ctx);
  r = dbgc_iset_hvd_enable(kClient, pc, 0, nullptr);
  // Here an error is the expected result: any code other than 48702 fails the test, and so does 0.
  // The context was created all the same and still has to be released.
  if (r != 48702) {
    dbgc_rls_diagctx(kClient, &pc);
    TU_FAIL(ctx, "hvd disable but no callbacks", 1, KGE_NUM(r));
  }
  return uint32_t(dbgc_rls_diagctx(kClient, &pc));
}
