// The sample trace file that the trace reader's tests read back, and the
// parser and navigator tests over it (tests 7 and 8).
#include <algorithm>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "diag/viewer/dbgvfapi.h"
#include "diag/viewer/dbgvf_up.h"
#include "selftest/dbgtu.h"
#include "selftest/dbgtui.h"

using namespace dbgtu;

namespace {

constexpr uint32_t kAttrSq = 0x1060007;
constexpr uint32_t kTestClient = 13;

void setTestMode(dbgc *ctx, bool on) {
  if (dbgtc *t = tctx(ctx)) {
    if (on)
      t->flags_dbgtc |= DBGTC_TESTOUT;
    else
      t->flags_dbgtc &= ~DBGTC_TESTOUT;
  }
}

// Appends a free-form line to the data channel behind the trace API: no
// metadata entry, no prefix. It goes through the file's writer, which
// keeps the account of where the file ends.
void freeForm(dbgc *ctx, dbgtfFile *f, const char *text) {
  if (!(f->fflags_dbgtfFile & DBGTF_FF_DOPEN)) return;
  dbgtfdDirectWriteDataCh(ctx, f, text, uint32_t(std::strlen(text)), 0);
}

void writeSample(dbgc *ctx, dbgtuOutCb out, dbgtfFile *f) {
  static const char F[] = "dbgtuParserWrite";
  const Pt p{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST2, 4, 0xC04, nullptr, F};
  dbgtGrp h[5];
  beg(p, word(p), &h[0], DBGT_GRP_SECT, DBGT_GTEXT("Section One", "Starting section one arg1=%u \n"), 1);
  {
    std::memset(&h[1], 0, sizeof h[1]);
    uint64_t w = word(p);
    const char *t = DBGT_GTEXT("Section Two", "Starting section two arg1=%u arg2=%f\n");
    if (pass(p, w, t))
      dbgtGrpB_int(&h[1], DBGT_GRP_SECT, ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), F, nullptr, t, 2,
                   0x13, 1, 0x15, 0.99);
  }
  {
    std::memset(&h[2], 0, sizeof h[2]);
    uint64_t w = word(p);
    const char *t = DBGT_GTEXT("Section Three", "Starting section three No. arg1=%u arg2=%u arg3=%s\n");
    if (pass(p, w, t))
      dbgtGrpB_int(&h[2], DBGT_GRP_SECT, ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), F, nullptr, t, 3,
                   0x13, 1, 0x13, 2, DBGA_STR, "It is a string");
  }
  {
    std::memset(&h[3], 0, sizeof h[3]);
    uint64_t w = word(p);
    const char *t = DBGT_GTEXT("Dump One", "Starting dump one  No. %u %u %u arg4=%u \n");
    if (pass(p, w, t))
      dbgtGrpB_int(&h[3], DBGT_GRP_DUMP, ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), F, nullptr, t, 4,
                   0x13, 1, 0x13, 2, 0x13, 3, 0x23, 9999, kAttrSq);
  }
  beg(p, word(p), &h[4], DBGT_GRP_SECT, DBGT_GTEXT("Section Four", "Starting section four No. %u %u %u %u %u\n"),
      5);
  rec(p, word(p), DBGT_TEXT("in section: AAAAAAAAAAAAAAAAAAAAAAAA\n"), 0);
  rec(p, word(p), DBGT_TEXT("in section: BBBBBBBBBBBBBBBBBBBBBBBB\n"), 0);
  rec(p, word(p), DBGT_TEXT("Regular trace record %u\n"), 1);
  rec(p, word(p), DBGT_TEXT(" \n"), 0);
  const Pt np{ctx, 0, 0, 0, DBGT_CTL_DISK, nullptr, F};
  rec(np, word(np), DBGT_TEXT(""), 0);
  dbgtuBasicP(ctx, out);
  end(&h[3], F, DBGT_TEXT("end dump one %u\n"), 1);
  end(&h[2], F, DBGT_TEXT("end section three %u.%u\n"), 2);
  end(&h[1], F, DBGT_TEXT("end section two %u.%u.%u\n"), 3);
  end(&h[0], F, DBGT_TEXT("end section one %u.%u.%u.%u\n"), 4);
  rec(p, word(p), DBGT_TEXT("out section: AAAAAAAAAAAAAAAAAAAAAAAA\n"), 0);
  rec(p, word(p), DBGT_TEXT("out section: BBBBBBBBBBBBBBBBBBBBBBBB\n"), 0);
  freeForm(ctx, f, "Free form record 1\n");
  freeForm(ctx, f, "Free form record 2\n\n");
  freeForm(ctx, f, "Free form record 3\n");
  beg(p, word(p), &h[0], DBGT_GRP_SECT, DBGT_GTEXT("Section Operation", "Starting section operation \n"), 0);
  const Pt o1{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST1, 2, 0x404, nullptr, F};
  const Pt o2{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST2, 2, 0x404, nullptr, F};
  rec(o1, word(o1), DBGT_TEXT("On disk: test operation: zrv_oper_test1, component: diag_zrv\n"), 0);
  rec(o2, word(o2), DBGT_TEXT("On disk: test operation: zrv_oper_test2, component: diag_zrv\n"), 0);
  end(&h[0], F, DBGT_TEXT("end section operation\n"), 0);
  dbgtuBasicP(ctx, out);
  dbgtuBucketWrite(ctx, out);
  // "Section Four" stays open: the file ends inside it.
}

// The test context of the reader tests: client 13 beside the caller's, with
// the caller's print routine. Null when it cannot be set up (the error is
// the caller's).
dbgc *testCtx(dbgc *ctx) {
  dbgc *pc = nullptr;
  dbgc_new_diagctx(kTestClient, &pc);
  dbgc_iset_hvd_par(kTestClient, pc, "?/log", 1, "@", "@");
  dbgc_iset_hvd_enable(kTestClient, pc, 1, nullptr);
  int rc = dbgc_init_all(kTestClient, pc);
  if (rc) {
    if (pc) dbgc_rls_diagctx(kTestClient, &pc);
    kgesin(ctx->gp, dbgc_fac(ctx), "init_dctx:dbgtuReaderTest", 1, KGE_NUM(rc));
  }
  pc->printf_out = ctx->printf_out;
  return pc;
}

// Runs body on the test context behind a barrier; what it leaves above the
// barrier is dropped, as the reader's end-of-data errors are expected.
template <class Body>
void onTestCtx(dbgc *ctx, Body &&body) {
  dbgc *pc = testCtx(ctx);
  kgsmp *pgp = pc->gp;
  kgebar bar;
  kge_push_barrier(pgp, &bar);
  int err = kge_protect(pgp, [&] { body(pc); }, [&](int) {});
  kgeres_where(pgp, "dbgtuReaderTest");
  kge_pop_barrier(pgp, &bar);
  dbgc_rls_diagctx(kTestClient, &pc);
  if (err) kgesin(ctx->gp, dbgc_fac(ctx), "dbgtuReaderTest:err", 1, KGE_NUM(err));
}

void count(dbgc *pc, dbgtn_scanctx *s) {
  uint32_t ff = 0, reg = 0;
  dbgte_rec *r = nullptr;
  while (dbgtnGetNext(pc, s, &r) == 1) {
    if (!r) break;
    if (r->type_dbgte_rec == 2)
      ff++;
    else if (r->type_dbgte_rec)
      reg++;
    else if (pc->printf_out)
      pc->printf_out(pc->gp, "Error happens\n");
  }
  if (pc->printf_out) {
    pc->printf_out(pc->gp, "The free form record num = %u\n", ff);
    pc->printf_out(pc->gp, "The regular record num = %u\n", reg);
  }
}

}  // namespace

extern "C" {

void dbgtuBucketWrite(dbgc *ctx, dbgtuOutCb out) {
  static const char F[] = "dbgtuBucketWrite";
  kgsmp *gp = ctx->gp;
  dbgtbAttr attr{1, DBGTU_COMP_ZRV, "viewer test", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(ctx, &attr, &b, gp->kgsmpg_, gp, 1024, 1024, 1024, "dbgtuBucketWrite", 0);
  if (!b) return;
  // One decision for the four points; the event is asked only while
  // in-memory tracing is on.
  uint64_t w = ctx->inmem_trace ? dbgtPointCtl(ctx, DBGTU_COMP_ZRV, 1, 0x1A, 0) : uint64_t(0x1A);
  if (!(w & (DBGT_CTL_MEM | DBGT_CTL_DISK))) w = 0;
  const Pt p{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST4, 1, uint32_t(w), b, F};
  const bool on = w && (ctx->inmem_trace || (w & DBGT_CTL_DISK));
  kge_protect(
      gp,
      [&] {
        dbgtGrp h1, h2;
        std::memset(&h1, 0, sizeof h1);
        std::memset(&h2, 0, sizeof h2);
        if (on) {
          rec(p, w, DBGT_TEXT("A regular record in bucket arg1=%u\n"), 1);
          if (pass(p, w, DBGT_GTEXT("Section one", "Section one in bucket arg1=%u \n")))
            dbgtGrpB_int(&h1, DBGT_GRP_SECT, ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), F, b,
                         DBGT_GTEXT("Section one", "Section one in bucket arg1=%u \n"), 1, 0x13, 2);
          if (pass(p, w, DBGT_GTEXT("Section two", "Section two in bucket arg1=%u \n")))
            dbgtGrpB_int(&h2, DBGT_GRP_SECT, ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), F, b,
                         DBGT_GTEXT("Section two", "Section two in bucket arg1=%u \n"), 1, 0x13, 3);
          if (pass(p, w, DBGT_TEXT("A regular record in bucket section arg1=%u\n")))
            dbgtTrc_int(ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), F, b,
                        DBGT_TEXT("A regular record in bucket section arg1=%u\n"), 1, 0x13, 4);
          end(&h2, F, DBGT_TEXT("End section two in bucket\n"), 0);
          end(&h1, F, DBGT_TEXT("End section one in bucket\n"), 0);
        }
        dbgtuDumpBucket(ctx, b, 0, 1, out);
      },
      [&](int) {
        dbgtbBucketDestroy(ctx, &b);
        kgerse(gp);
      });
  if (b) dbgtbBucketDestroy(ctx, &b);
}

void dbgtuParserWrite(dbgc *ctx, dbgtuOutCb out, const char *name) {
  kgsmp *gp = ctx->gp;
  auto *f = static_cast<dbgtfFile *>(kghstack_alloc(gp, sizeof(dbgtfFile), "dbgtut"));
  std::memset(f, 0, sizeof *f);
  dbgtfdFileInit(ctx, f, nullptr, name, 0);
  if (!dbgtfFilePush(ctx, f)) {
    kghstack_free(gp, f);
    return;
  }
  dbgtfFile *popped = nullptr;
  // An error on the way must not leave the sample file on the caller's
  // file stack.
  kge_protect(
      gp, [&] { writeSample(ctx, out, f); },
      [&](int) {
        f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
        dbgtfFilePop(ctx, &popped);
        kgerse(gp);
      });
  f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_FLUSH);
  f->cbk_dbgtfFile(ctx, f, DBGTF_CH_META, DBGTF_OP_FLUSH);
  f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  dbgtfFilePop(ctx, &popped);
  kghstack_free(gp, f);
}

int dbgtuParserFileRemove(dbgc *ctx, dbgtuOutCb, const char *name) {
  kgsmp *gp = ctx->gp;
  auto *f = static_cast<dbgtfFile *>(kghstack_alloc(gp, sizeof(dbgtfFile), "dbgtut"));
  std::memset(f, 0, sizeof *f);
  dbgtfdFileInit(ctx, f, nullptr, name, 0);
  int r = f->cbk_dbgtfFile ? f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_REMOVE) : 0;
  kghstack_free(gp, f);
  return r;
}

void dbgtuParserTst(dbgc *ctx, dbgtuOutCb out) {
  onTestCtx(ctx, [&](dbgc *pc) {
    kgsmp *pgp = pc->gp;
    setTestMode(pc, false);
    dbgtuParserWrite(pc, out, "pfile");
    auto *f = static_cast<dbgtfFile *>(kghstack_alloc(pgp, sizeof(dbgtfFile), "dbgtut"));
    std::memset(f, 0, sizeof *f);
    dbgtfdFileInit(pc, f, nullptr, "pfile", 0);
    auto *p = static_cast<dbgtp_ctx *>(kghstack_alloc(pgp, sizeof(dbgtp_ctx), "dbgtut"));
    auto *copy = static_cast<dbgte_rec *>(kghstack_alloc(pgp, sizeof(dbgte_rec), "dbgtut"));
    dbgtpCtxInit(pc, p, pc->heap);
    dbgtpAddFile(pc, p, f);
    setTestMode(pc, true);
    dbgte_rec *r = nullptr;
    while (dbgtpFetchIter(pc, p, &r) == 1 && r) {
      std::memset(copy, 0, sizeof *copy);
      dbgteRecCopy(pc, r, copy, pc->heap);
      dbgteRecDump(pc, copy);
      dbgteRecCln(pc, copy, pc->heap);
    }
    f->cbk_dbgtfFile(pc, f, DBGTF_CH_BOTH, DBGTF_OP_REMOVE);
    kghstack_free(pgp, copy);
    kghstack_free(pgp, p);
    kghstack_free(pgp, f);
  });
}

void dbgtuNavigatorTest(dbgc *ctx, dbgtuOutCb out) {
  onTestCtx(ctx, [&](dbgc *pc) {
    kgsmp *pgp = pc->gp;
    auto pr = [&](const char *fmt, const char *s = nullptr) {
      if (pc->printf_out) pc->printf_out(pc->gp, fmt, s);
    };
    auto *nav = static_cast<dbgtn_ctx *>(kghstack_alloc(pgp, sizeof(dbgtn_ctx), "dbgtut"));
    auto *a = static_cast<dbgtn_scanctx *>(kghstack_alloc(pgp, sizeof(dbgtn_scanctx), "dbgtut"));
    auto *b = static_cast<dbgtn_scanctx *>(kghstack_alloc(pgp, sizeof(dbgtn_scanctx), "dbgtut"));
    auto *par = static_cast<dbgte_rec *>(kghstack_alloc(pgp, sizeof(dbgte_rec), "dbgtut"));
    auto *f1 = static_cast<dbgtfFile *>(kghstack_alloc(pgp, sizeof(dbgtfFile), "dbgtut"));
    auto *f2 = static_cast<dbgtfFile *>(kghstack_alloc(pgp, sizeof(dbgtfFile), "dbgtut"));
    std::memset(a, 0, sizeof *a);
    std::memset(b, 0, sizeof *b);
    std::memset(f1, 0, sizeof *f1);
    std::memset(f2, 0, sizeof *f2);
    const bool navok = dbgtnCtxInit(pc, nav, pc->heap) != 0;
    if (!navok && out) out("Navigator context  initialization fails\n");
    setTestMode(pc, false);
    dbgtuParserWrite(pc, out, "nfile");
    dbgtfdFileInit(pc, f1, nullptr, "nfile", 0);
    dbgtfdFileInit(pc, f2, nullptr, "nfile", 0);
    if (navok) {
      dbgtnAddFile(pc, nav, f1);
      dbgtnAddFile(pc, nav, f2);
      setTestMode(pc, true);
      dbgtnScanCtxInit(pc, nav, a, nullptr, 1);
      dbgte_rec *r = nullptr;
      if (dbgtnGetNext(pc, a, &r) == 1 && r) {
        dbgtnGetNext(pc, a, &r);
        dbgtnGetNext(pc, a, &r);
        char pos[2049], text[2049];
        uint32_t len = 2048;
        if (r) {
          dbgteRecPosToString(pc, &r->pos_dbgte_rec, pos, &len, 3);
          pos[std::min<uint32_t>(len, 2048)] = 0;
          pr("Position string is %s\n", pos);
          const char *s = nullptr;
          uint32_t sl = 0;
          dbgteGetRecPayload(pc, r, &s, &sl);
          sl = std::min<uint32_t>(sl, 2048);
          if (s) std::memcpy(text, s, sl);
          text[s ? sl : 0] = 0;
          pr("%s", text);
          s = nullptr;
          sl = 0;
          dbgteGetRecStr(pc, r, &s, &sl);
          sl = std::min<uint32_t>(sl, 2048);
          if (s) std::memcpy(text, s, sl);
          text[s ? sl : 0] = 0;
          pr("%s", text);
          dbgtnScanCtxInit(pc, nav, b, &r->pos_dbgte_rec, 0);
          pr("*******Section Two Records************\n");
          count(pc, b);
          dbgtnScanCtxTerm(pc, nav, b);
        }
        if (dbgtnGetNext(pc, a, &r) == 1 && r) {
          std::memset(par, 0, sizeof *par);
          if (dbgtnGetParent(pc, a, r, par, 0)) {
            dbgteRecCln(pc, par, pc->heap);
            dbgtnScanCtxInit(pc, nav, b, &par->pos_dbgte_rec, 0);
            pr("*******From the parent************\n");
            count(pc, b);
            dbgtnScanCtxTerm(pc, nav, b);
          }
        }
        if (dbgtnGetNext(pc, a, &r) == 1 && r) {
          std::memset(par, 0, sizeof *par);
          if (dbgtnGetRootParent(pc, a, r, par)) {
            dbgteRecCln(pc, par, pc->heap);
            dbgtnScanCtxInit(pc, nav, b, &par->pos_dbgte_rec, 0);
            pr("*******Scan from Root************\n");
            count(pc, b);
            dbgtnScanCtxTerm(pc, nav, b);
          }
        }
      }
      pr("******* Linear Mode after Section Four ************\n");
      count(pc, a);
      dbgtnScanCtxTerm(pc, nav, a);
      dbgtnCtxTerm(pc, nav);
    }
    f1->cbk_dbgtfFile(pc, f1, DBGTF_CH_BOTH, DBGTF_OP_REMOVE);
    kghstack_free(pgp, f2);
    kghstack_free(pgp, f1);
    kghstack_free(pgp, par);
    kghstack_free(pgp, b);
    kghstack_free(pgp, a);
    kghstack_free(pgp, nav);
  });
}

}  // extern "C"
