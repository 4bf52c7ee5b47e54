// The non-portable bucket test (test 1): buckets of every kind at their
// size limits, record packing and formatting, positions, snapshots, the
// default bucket, and the text-output and private-context phase.
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "selftest/dbgtu.h"
#include "selftest/dbgtui.h"

using namespace dbgtu;

namespace {

constexpr uint32_t kMax = 65533;

[[noreturn]] void fail(dbgc *ctx, const char *tag) { kgeasnmierr(ctx->gp, dbgc_fac(ctx), tag, 0); }
#define TU_FAIL(ctx, tag, n, ...) kgeasnmierr((ctx)->gp, dbgc_fac(ctx), (tag), (n), __VA_ARGS__)

struct NP {
  dbgc *ctx;
  dbgtuOutCb out;
  const char *func;
  Pt dp() const { return Pt{ctx, 0, 0, 0, DBGT_CTL_DISK, nullptr, func}; }
  Pt bp(dbgtbBucket *b) const { return Pt{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST4, 1, 0x1E, b, func}; }
  void blank() const {
    Pt p = dp();
    rec(p, word(p), DBGT_TEXT(" \n"), 0);
  }
  void print(dbgtbBucket *b, uint32_t f) const { dbgtuDumpBucket(ctx, b, f, 1, out); }
  // A bucket record of the text fmt with the one number i.
  void numRec(dbgtbBucket *b, const char *fmt, uint32_t i) const {
    const Pt p = bp(b);
    uint64_t w = word(p);
    if (pass(p, w, fmt)) dbgtTrc_int(ctx, p.comp, p.oper, uint32_t(w), uint32_t(w >> 32), p.func, b, fmt, 1, 0x13, i);
  }
  // The records write writes, between blank lines, then the bucket's dump
  // with flags f.
  template <class F>
  void shown(dbgtbBucket *b, uint32_t f, F write) const {
    blank();
    write();
    blank();
    print(b, f);
  }
};

// A bucket point with typed arguments of any kind.
#define TU_BREC(np, b, fmt, n, ...)                                                                   \
  do {                                                                                                \
    Pt p_ = (np).bp(b);                                                                               \
    uint64_t w_ = word(p_);                                                                           \
    if (pass(p_, w_, DBGT_TEXT(fmt)))                                                                 \
      dbgtTrc_int(p_.ctx, p_.comp, p_.oper, uint32_t(w_), uint32_t(w_ >> 32), p_.func, p_.bucket,     \
                  DBGT_TEXT(fmt), (n) __VA_OPT__(,) __VA_ARGS__);                                    \
  } while (0)
#define TU_DREC(np, fmt, n, ...)                                                                      \
  do {                                                                                                \
    Pt p_ = (np).dp();                                                                                \
    uint64_t w_ = word(p_);                                                                           \
    if (pass(p_, w_, DBGT_TEXT(fmt)))                                                                 \
      dbgtTrc_int(p_.ctx, 0, 0, uint32_t(w_), uint32_t(w_ >> 32), p_.func, nullptr, DBGT_TEXT(fmt), (n) \
                  __VA_OPT__(,) __VA_ARGS__);                                                                       \
  } while (0)

}  // namespace

extern "C" {

void dbgtuBasicBucketNP(dbgc *ctx, dbgtuOutCb out, dbgtbBucket *b) {
  const NP np{ctx, out, "dbgtuBasicBucketNP"};
  dbgtuBasicBucketP(ctx, out, b);
  np.blank();
  TU_BREC(np, b, "ub2 value test %u\n", 1, 0x12, 2);
  TU_BREC(np, b, "ub1 value test %u\n", 1, 0x11, 0);
  np.blank();
  for (uint32_t i = 0; i < 10; i++)
    np.shown(b, 0, [&] {
      if (i % 2 == 0)
        TU_BREC(np, b, "even record %u\n", 1, 0x23, i, 0x1060003);
      else
        TU_BREC(np, b, "odd record %u %s\n", 2, 0x13, i, DBGA_STR, "some other string");
    });
  for (uint32_t i = 10; i < 20; i++) np.shown(b, 0, [&] { TU_BREC(np, b, "small record %u\n", 1, 0x13, i); });
  np.blank();
  np.print(b, 0x10000000);
  dbgtbBucketReset(ctx, dbgtbResolve(ctx, b));
  np.blank();
  np.print(b, 0x10000000);
  for (uint32_t i = 20; i < 30; i++)
    np.shown(b, 0x10140000, [&] { TU_BREC(np, b, "after reset %u\n", 1, 0x13, i); });
  np.blank();
  np.print(b, 0x10001000);
  np.blank();
  np.print(b, 0x107F0000);
  char digits[1025];
  for (uint32_t i = 0; i < 1024; i++) digits[i] = char('0' + i % 10);
  digits[1024] = 0;
  for (uint32_t l = 1024; l >= 64; l /= 2)
    np.shown(b, 0, [&] { TU_BREC(np, b, "long string %s\n", 1, 0x19, digits, l); });
  const void *nullp = nullptr;
  const char *nulls = nullptr;
  np.blank();
  TU_BREC(np, b, "pointer %p\n", 1, 0x16, nullp);
  TU_BREC(np, b, "string w/ len %s\n", 1, 0x19, "OK NOTOKAY", 2);
  TU_BREC(np, b, "empty string %s\n", 1, DBGA_STR, "");
  np.blank();
  np.print(b, 0);
  np.blank();
  TU_BREC(np, b, "%%f = %f\n", 1, 0x15, double(1.1f));
  TU_BREC(np, b, "%%f = %f\n", 1, 0x15, 1.2);
  np.blank();
  np.print(b, 0);
  np.blank();
  TU_BREC(np, b, "ptr: %p str: %s str(l1): %s str(l2): %s strl: %.*s strl2: %.*s c: %5c \n", 9, 0x16, nullp,
          DBGA_STR, nulls, 0x19, nulls, 0, 0x19, nulls, 1, 0x13, 0, DBGA_STR, nulls, 0x13, 1, DBGA_STR, nulls,
          0x13, 99);
  np.blank();
  np.print(b, 0);
  const void *p4a = reinterpret_cast<const void *>(uintptr_t(0x4A));
  np.blank();
  TU_BREC(np, b, "ptr(0x4A)_as_num d=%d u=%u x=%x X=%X c=%c\n", 5, 0x16, p4a, 0x16, p4a, 0x16, p4a, 0x16, p4a,
          0x16, p4a);
  TU_BREC(np, b, "num(0x4A)_as_ptr p=%p (ub1) p=%p (ub2) p=%p (ub4) p=%p (ub8)\n", 4, 0x11, 0x4A, 0x12, 0x4A,
          0x13, 0x4A, 0x14, uint64_t(0x4A));
  np.blank();
  np.print(b, 0);
  np.blank();
#define TU_MIS(kind, txt, ...)                                    \
  TU_BREC(np, b, "\n" txt "_as_num d=%d\n", 1, kind, __VA_ARGS__); \
  TU_BREC(np, b, "\n" txt "_as_num u=%u\n", 1, kind, __VA_ARGS__); \
  TU_BREC(np, b, "\n" txt "_as_num x=%x\n", 1, kind, __VA_ARGS__); \
  TU_BREC(np, b, "\n" txt "_as_num X=%X\n", 1, kind, __VA_ARGS__); \
  TU_BREC(np, b, "\n" txt "_as_num c=%c\n", 1, kind, __VA_ARGS__); \
  TU_BREC(np, b, "\n" txt "_as_num f=%f\n", 1, kind, __VA_ARGS__)
  TU_MIS(DBGA_STR, "str(NULL)", nulls);
  TU_MIS(DBGA_STR, "str(\"real\")", "real");
  TU_MIS(0x19, "strl(\"real\")", "real", 4);
#undef TU_MIS
  TU_BREC(np, b, "\nptr(NULL)_as_float f=%f\n", 1, 0x16, nullp);
  TU_BREC(np, b, "\nptr(0xA)_as_float f=%f\n", 1, 0x16, reinterpret_cast<const void *>(uintptr_t(0xA)));
  TU_BREC(np, b, "\nflt(.3)_as_ptr p=%p\n", 1, 0x15, 0.3);
  TU_BREC(np, b, "\nptr(0x4A)_as_str s=%s\n", 1, 0x16, p4a);
  TU_BREC(np, b, "\nnum(0x4A)_as_str s=%s\n", 1, 0x13, 0x4A);
  np.blank();
  np.print(b, 0);
  np.blank();
  TU_BREC(np, b, "%*swidth specifier\n", 2, 0x11, 2, DBGA_STR, "");
  TU_BREC(np, b, "%*swidth specifier\n", 2, 0x12, 4, DBGA_STR, "");
  TU_BREC(np, b, "%*swidth specifier\n", 2, 0x13, 6, DBGA_STR, "");
  TU_BREC(np, b, "%*swidth specifier\n", 2, 0x14, uint64_t(8), DBGA_STR, "");
  TU_BREC(np, b, "%*snegative width specifier\n", 2, 0x13, -2, DBGA_STR, "");
  TU_BREC(np, b, "%%d = %d\n", 1, 0x11, -1);
  TU_BREC(np, b, "%%d = %d\n", 1, 0x12, -2);
  TU_BREC(np, b, "%%d = %d\n", 1, 0x13, -4);
  TU_BREC(np, b, "%%d = %d\n", 1, 0x14, uint64_t(int64_t(-8)));
  TU_BREC(np, b, "%%u = %u\n", 1, 0x11, 1);
  TU_BREC(np, b, "%%u = %u\n", 1, 0x12, 2);
  TU_BREC(np, b, "%%u = %u\n", 1, 0x13, 4);
  TU_BREC(np, b, "%%u = %u\n", 1, 0x14, uint64_t(8));
  TU_BREC(np, b, "%%c = %c\n", 1, 0x11, 'a');
  TU_BREC(np, b, "%%c = %c\n", 1, 0x12, 'b');
  TU_BREC(np, b, "%%c = %c\n", 1, 0x13, 'c');
  TU_BREC(np, b, "%%c = %c\n", 1, 0x14, uint64_t('d'));
  TU_BREC(np, b, "precision %.*s\n", 2, 0x13, 2, DBGA_STR, "OK NOTOKAY");
  TU_BREC(np, b, "%%lu = %lu\n", 1, 0x14, uint64_t(8));
  TU_BREC(np, b, "too many %% %u %u", 1, 0x14, uint64_t(8));
  {
    const Pt p0{ctx, 0, 0, 0, 0x6, b, np.func};
    rec(p0, word(p0), DBGT_TEXT("\n"), 0);
    const Pt pz{ctx, DBGTU_COMP_ZRV, 0, 0, 0x6, b, np.func};
    rec(pz, word(pz), DBGT_TEXT("no ts or seq\n"), 0);
    if (ctx->inmem_trace) {
      const Pt pn{ctx, DBGTU_COMP_ZRV, 0, 0, 0, b, np.func};
      rec(pn, word(pn), DBGT_TEXT("never recorded\n"), 0);
    }
  }
  np.blank();
  np.print(b, 0);
  np.blank();
  const Pt dp = np.dp();
  rec(dp, word(dp), DBGT_TEXT("arg check %u,%u,%u\n"), 3);
  rec(dp, word(dp), DBGT_TEXT("arg check %u,%u,%u,%u\n"), 4);
  rec(dp, word(dp), DBGT_TEXT("arg check %u,%u,%u,%u,%u\n"), 5);
  rec(dp, word(dp), DBGT_TEXT("arg check %u,%u,%u,%u,%u - %u\n"), 6);
  rec(dp, word(dp), DBGT_TEXT("arg check %u,%u,%u,%u,%u - %u,%u\n"), 7);
  rec(dp, word(dp), DBGT_TEXT("arg check %u,%u,%u,%u,%u - %u,%u,%u\n"), 8);
  rec(dp, word(dp), DBGT_TEXT("arg check %u,%u,%u,%u,%u - %u,%u,%u,%u\n"), 9);
  rec(dp, word(dp), DBGT_TEXT("arg check %u,%u,%u,%u,%u - %u,%u,%u,%u,%u\n"), 10);
  np.blank();
}

void dbgtuBasicFillBucket(dbgc *ctx, dbgtbBucket *b) {
  if (ctx) {
    const Pt p{ctx, DBGTU_COMP_ZRV, 0, 1, 0x1A, b, "dbgtuBasicFillBucket"};
    for (uint32_t i = 0; i < kMax; i++) {
      if (!ctx->inmem_trace) break;
      uint64_t w = word(p);
      if (pass(p, w, DBGT_TEXT("filer record %u\n")))
        dbgtTrc_int(ctx, p.comp, 0, uint32_t(w), uint32_t(w >> 32), p.func, b, DBGT_TEXT("filer record %u\n"), 1,
                    0x13, i);
    }
  }
  dbgtbBucketDump(ctx, b, 0);
}

int dbgtuHvdDisabledCB(void *arg, const char *text, size_t len, int) {
  dbgc *main = static_cast<dbgc *>(arg);
  dbgc_wrfn(main->gp, "%.*s", 2, 4, int(len), 4, text);
  return 1;
}

}  // extern "C"

namespace {

// Phase 1 and 2 cases: run the series and the filler, then destroy.
void exercise(dbgc *ctx, dbgtuOutCb out, dbgtbBucket *&b) {
  dbgtuBasicBucketNP(ctx, out, b);
  dbgtuBasicFillBucket(ctx, b);
  dbgtbBucketDestroy(ctx, &b);
}

void phase1(dbgc *ctx, dbgtuOutCb out, char *area512) {
  kgsmp *gp = ctx->gp;
  static const struct {
    const char *name;
    uint32_t flags, size;
  } cases[6] = {{"zrv test embedded 1: 512 byte", 0x7F, 512},
                {"zrv test embedded 2: max", 0x0B, kMax},
                {"zrv test embedded 3: max + 1", 0x0B, kMax + 1},
                {"zrv test embedded 4: max + min + 512", 0x0B, 66185},
                {"zrv test embedded 5: max*2", 0x0B, kMax * 2},
                {"zrv test embedded 6: max*3", 0x0B, kMax * 3}};
  for (uint32_t i = 0; i < 6; i++) {
    dbgtbAttr attr{1, DBGTU_COMP_ZRV, cases[i].name, cases[i].flags};
    char *area = i == 0 ? area512 : static_cast<char *>(kghstack_alloc(gp, cases[i].size, "dbgtu:embt"));
    dbgtbBucket *b = nullptr;
    dbgtbBucketCreateEmbedded(ctx, &attr, &b, area, cases[i].size);
    if (b) exercise(ctx, out, b);
    if (i) kghstack_free(gp, area);
  }
  for (uint32_t sz : {1u, 0u}) {
    dbgtbAttr attr{1, DBGTU_COMP_ZRV, sz ? "zrv test embedded 7: 1" : "zrv test embedded 8: 0", 0x0B};
    dbgtbBucket *b = nullptr;
    dbgtbBucketCreateEmbedded(ctx, &attr, &b, nullptr, sz);
    if (b) fail(ctx, sz ? "dbgtu:embed_sz_1" : "dbgtu:embed_sz_0");
  }
}

void phase2(dbgc *ctx, dbgtuOutCb out, char *area512) {
  kgsmp *gp = ctx->gp;
  static const struct {
    const char *name;
    uint32_t n;
    size_t len[3];
  } cases[5] = {{"zrv test segmented 1: 512 byte", 1, {512}},
                {"zrv test segmented 2: b[0]=max*2", 1, {kMax * 2}},
                {"zrv test segmented 3: b[0]=max,b[1]=1", 2, {kMax, 1}},
                {"zrv test segmented 4: b[0]=b[1]=b[2]=max*2", 3, {kMax * 2, kMax * 2, kMax * 2}},
                {"zrv test segmented 5: b[0]=b[2]=max*2,b[1]=1", 3, {kMax * 2, 1, kMax * 2}}};
  void *addr[10];
  size_t len[10];
  for (uint32_t c = 0; c < 5; c++) {
    std::memset(addr, 0, sizeof addr);
    std::memset(len, 0, sizeof len);
    for (uint32_t k = 0; k < cases[c].n; k++) {
      len[k] = cases[c].len[k];
      addr[k] = c == 0 ? area512 : kghstack_alloc(gp, len[k], "dbgtu:embt");
    }
    dbgtbAttr attr{1, DBGTU_COMP_ZRV, cases[c].name, 0x0B};
    dbgtbBucket *b = nullptr;
    dbgtbBucketCreateSegmented(ctx, &attr, &b, addr, len, cases[c].n, 0);
    if (b) exercise(ctx, out, b);
    if (c)
      for (uint32_t k = cases[c].n; k-- > 0;) kghstack_free(gp, addr[k]);
  }
  static const struct {
    const char *name, *tag;
    size_t first;
  } bad[2] = {{"zrv test segmented 6: b[0]=1,b[1]=b[2]=max", "dbgtu:seg_sz_1", 1},
              {"zrv test segmented 7: b[0]=0,b[1]=b[2]=max", "dbgtu:seg_sz_0", 0}};
  for (const auto &x : bad) {
    std::memset(addr, 0, sizeof addr);
    std::memset(len, 0, sizeof len);
    len[0] = x.first, len[1] = kMax, len[2] = kMax;
    dbgtbAttr attr{1, DBGTU_COMP_ZRV, x.name, 0x0B};
    dbgtbBucket *b = nullptr;
    dbgtbBucketCreateSegmented(ctx, &attr, &b, addr, len, 3, 0);
    if (b) fail(ctx, x.tag);
  }
  dbgtbAttr attr{1, DBGTU_COMP_ZRV, "zrv test segmented 8: num_bufs=0,bufs=NULL", 0x0B};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateSegmented(ctx, &attr, &b, nullptr, nullptr, 0, 0);
  if (b) fail(ctx, "dbgtu:num_bufs_0");
}

void snapshotSteps(dbgc *ctx, dbgtbBucket *b) {
  const NP np{ctx, nullptr, "dbgtuBasicNP"};
  kgsmp *gp = ctx->gp;
  TU_DREC(np, " \n*** Dumping debug info for bucket=%p ***\n", 1, 0x16, static_cast<void *>(b));
  dbgtbDebugBucketDump(ctx, 0, b, 0);
  TU_DREC(np, " \n*** Dumping records for bucket=%p ***\n", 1, 0x16, static_cast<void *>(b));
  dbgtbIter it;
  dbgtrRecPos pos;
  dbgtbBucketIterInit(ctx, &it, b, 0);
  for (uint32_t n = 0; dbgtbBucketIterNextGet(ctx, &it, &pos); n++) {
    char text[80];
    skgoprint(text, sizeof text, "rec[%u]", 1, SKGO_W4, n);
    dbgtrDebugRecDump(ctx, 1, &pos, text, 0);
  }
  TU_DREC(np, " \n*** End of debug info for bucket=%p ***\n", 1, 0x16, static_cast<void *>(b));
  dbgtc *t = tctx(ctx);
  const bool soft = t && (t->flags_dbgtc & DBGTC_SOFTASSERT);
  dbgtbOptionsUpdate(ctx, 0, 1);
  dbgtbBucket *snap = nullptr;
  int status = 0;
  if (!dbgtbBucketSnapshot(ctx, b, gp->kgsmpg_, gp, "dbgtu:snapshot", 0, &snap, &status)) kgerse(gp);
  dbgtbBucketIterInit(ctx, &it, snap, 0);
  if (!dbgtbBucketIterNextGet(ctx, &it, &pos))
    TU_FAIL(ctx, "dbgtu:no_recs_to_dump", 2, KGE_HEX(snap), KGE_HEX(&it));
  dbgtrRec *first = pos.rec_dbgtrRecPos;
  dbgtrBuf *fbuf = pos.buf_dbgtrRecPos;
  kge_protect(
      gp,
      [&] {
        dbgtbAssert(ctx, 0, "dbgtu:FakeSnapshotError", 1, fbuf->bucket_dbgtrBuf, fbuf, first, 4, KGE_HEX(first),
                    KGE_NUM(2), KGE_HEX(fbuf), KGE_NUM(4));
        fail(ctx, "dbgtu:assert_not_raised");
      },
      [&](int err) {
        if (err != DBGTB_ERR_SNAPSHOT) TU_FAIL(ctx, "dbgtu:assert_err_not_converted", 1, KGE_NUM(err));
        kgeres_where(gp, "dbgtun.cpp:snapshot");
      });
  kge_protect(
      gp,
      [&] {
        first->flags_dbgtrRec = 0x00FF;
        first->len_dbgtrRec = 0xFFFF;
        uint32_t n = 0;
        dbgtbBucketIterInit(ctx, &it, snap, 0);
        while (dbgtbBucketIterNextGet(ctx, &it, &pos)) n++;
        if (n) fail(ctx, "dbgtu:corrupt_rec_missed");
      },
      [&](int err) {
        if (kgegec(gp, 1) == 0) return;
        TU_FAIL(ctx, "dbgtu:unexp_err", 1, KGE_NUM(err));
      });
  dbgtbBucketDestroy(ctx, &snap);
  if (soft)
    dbgtbOptionsUpdate(ctx, 1, 0);
  else
    dbgtbOptionsUpdate(ctx, 0, 1);
}

void phase3(dbgc *ctx, dbgtuOutCb out) {
  kgsmp *gp = ctx->gp;
  static const struct {
    const char *name;
    uint32_t flags, init, grow, max;
  } cases[4] = {{"zrv test heap 1 - 3 bufs", 0x007, 512, 256, 1024},
                {"zrv test heap 2 - 2 bufs", 0x207, 512, 256, 768},
                {"zrv test heap 3 - no wrap", 0x107, 512, 256, 1024},
                {"zrv test heap 4 - 1 buf", 0x007, 512, 128, 512}};
  for (uint32_t c = 0; c < 4; c++) {
    dbgtbAttr attr{1, DBGTU_COMP_ZRV, cases[c].name, cases[c].flags};
    dbgtbBucket *b = nullptr;
    dbgtbBucketCreateHeapBacked(ctx, &attr, &b, gp->kgsmpg_, gp, cases[c].init, cases[c].grow, cases[c].max,
                                "dbgtuBasic", 0);
    if (!b) continue;
    dbgtuBasicBucketNP(ctx, out, b);
    if (c == 1) snapshotSteps(ctx, b);
    dbgtbBucketDestroy(ctx, &b);
  }
}

void phase4(dbgc *ctx, char *area512) {
  dbgtbAttr attr{1, DBGTU_COMP_ZRV, "zrv test embedded: coverage", 0x20F};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateEmbedded(ctx, &attr, &b, area512, 512);
  dbgtbBucketDestroy(ctx, &b);
  if (b) fail(ctx, "dbgtu:!null_after_destroy");
  dbgtbBucketDestroy(ctx, &b);
}

void phase5(dbgc *ctx, dbgtuOutCb out) {
  kgsmp *gp = ctx->gp;
  const NP np{ctx, out, "dbgtuBasicNP"};
  dbgtbAttr attr{1, DBGTU_COMP_ZRV, "call context tests", 0x100};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(ctx, &attr, &b, gp->kgsmpg_, gp, 512, 512, 2048, "dbgtUTBasic", 0);
  if (!b) return;
  auto recs = [&](const char *fmt, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i <= to; i++) np.shown(b, 0, [&] { np.numRec(b, fmt, i); });
  };
  auto del = [&](uint32_t n, bool printEach) {
    for (uint32_t i = 0; i < n; i++) {
      dbgtrRecDeleteNewest(ctx, b);
      if (printEach) {
        np.blank();
        np.print(b, 0);
      }
    }
  };
  static const char *const kRec = DBGT_TEXT("record %u\n");
  np.blank();
  np.print(b, 0);
  TU_DREC(np, " \n*** Add 1 long rec and delete it ***\n", 0);
  char longs[257];
  for (uint32_t i = 0; i < 256; i++) longs[i] = char('0' + i % 10);
  longs[256] = 0;
  np.blank();
  TU_BREC(np, b, "long string %s\n", 1, DBGA_STR, longs);
  np.blank();
  np.print(b, 0);
  dbgtrRecDeleteNewest(ctx, b);
  np.blank();
  np.print(b, 0);
  TU_DREC(np, " \n*** Add 20 ***\n", 0);
  recs(kRec, 0, 19);
  TU_DREC(np, " \n*** Delete them all ***\n", 0);
  del(20, true);
  TU_DREC(np, " \n*** Add 15 ***\n", 0);
  recs(kRec, 0, 14);
  TU_DREC(np, " \n*** Delete only 5 ***\n", 0);
  del(5, true);
  TU_DREC(np, " \n*** Add 10 ***\n", 0);
  recs(kRec, 15, 24);
  TU_DREC(np, " \n*** Make room for positional tests (delete 5) ***\n", 0);
  del(5, false);
  np.blank();
  np.print(b, 0);
  dbgtbPos P;
  dbgtbBucketPosGet(ctx, &P, b);
  static const char *const kAfter = DBGT_TEXT("record after pos %u\n");
  auto check = [&](bool want, const char *tag) {
    int r = dbgtbBucketPosRestore(ctx, &P);
    if ((r != 0) != want) fail(ctx, tag);
    np.blank();
    np.print(b, 0);
  };
  auto group = [&](const char *fmt, uint32_t from, uint32_t to) {
    np.shown(b, 0, [&] {
      for (uint32_t i = from; i <= to; i++) np.numRec(b, fmt, i);
    });
  };
  TU_DREC(np, " \n*** Restore to pos no records added ***\n", 0);
  check(true, "pos[1]:dbgtUTBasicNP");
  TU_DREC(np, " \n*** Add one record and then restore to pos ***\n", 0);
  group(kAfter, 1, 1);
  check(true, "pos[2]:dbgtUTBasicNP");
  TU_DREC(np, " \n*** Add two records and then restore to pos ***\n", 0);
  group(kAfter, 1, 2);
  check(true, "pos[3]:dbgtUTBasicNP");
  TU_DREC(np, " \n*** Try restoring stale position (delete 1) ***\n", 0);
  del(1, true);
  check(false, "pos[4]:dbgtUTBasicNP");
  TU_DREC(np, " \n*** Try restoring stale position (add 3) ***\n", 0);
  group(DBGT_TEXT("record overlap pos %u\n"), 1, 3);
  check(false, "pos[4.5]:dbgtUTBasicNP");
  TU_DREC(np, " \n*** Try restoring stale position (delete all) ***\n", 0);
  dbgtbBucketReset(ctx, b);
  np.blank();
  np.print(b, 0);
  check(false, "pos[4]:dbgtUTBasicNP");
  TU_DREC(np, " \n*** Get the pos of an empty buck. and restore to it ***\n", 0);
  dbgtbBucketReset(ctx, b);
  dbgtbBucketPosGet(ctx, &P, b);
  check(true, "pos[5]:dbgtUTBasicNP");
  TU_DREC(np, " \n*** Add 1 record and restore to empty bucket ***\n", 0);
  dbgtbBucketPosGet(ctx, &P, b);
  group(kAfter, 1, 1);
  check(true, "pos[6]:dbgtUTBasicNP");
  TU_DREC(np, " \n*** Save pos after 1, add 40, restore to 1***\n", 0);
  group(DBGT_TEXT("record before pos %u\n"), 1, 1);
  dbgtbBucketPosGet(ctx, &P, b);
  group(kAfter, 1, 40);
  check(true, "pos[7]:dbgtUTBasicNP");
  dbgtbBucketDestroy(ctx, &b);
}

void phase6(dbgc *ctx, dbgtuOutCb out) {
  const NP np{ctx, out, "dbgtuBasicNP"};
  dbgtbBucket *def = reinterpret_cast<dbgtbBucket *>(uintptr_t(1));
  np.print(def, 0);
  for (uint32_t i = 0; i < 200; i++) {
    TU_BREC(np, def, "add record to default bucket %u\n", 1, 0x13, i);
    if (i % 10 == 0) np.print(def, 0);
  }
  np.print(def, 0x10000000);
  dbgtbDebugBucketDump(ctx, 0, def, 0);
  dbgtrDebugPosDump(ctx, 0, nullptr, "empty position", 0);
}

void phase7(dbgc *ctx) {
  const Pt bp{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST4, 1, 0x1E, nullptr, "dbgtuBasicNP"};
  dbgaDmpParams ps{ctx, DBGTU_COMP_ZRV, DBGTU_OPER_TEST4, 1, dbgtPointCtl(ctx, bp.comp, 1, 0x1E, 0),
                   reinterpret_cast<void *>(uintptr_t(1)), nullptr};
  dbgaDmpCtx dc;
  dbgaDmpCtxInit(0, &ps, &dc);
  dbgaDmpParams *got = dbgaDmpCtxParamStructGet(&dc);
  if (got != &ps) TU_FAIL(ctx, "ps_ret!=ps:dbgtuBasicNP", 2, KGE_HEX(got), KGE_HEX(&ps));
  const void *def = dbgfcsIlcsGetDef(ctx, 0x1060007);
  (void)dbgaGetFmtstr(ctx, 0x1060007);
  (void)dbgaGetFmtstr(ctx, 0);
  dbgaDumpCbf cb = nullptr;
  (void)dbgaGetDmpcb(ctx, 0x1060007, &cb);
  (void)dbgaGetDmpcb(ctx, 0, &cb);
  dbgaDumpDef(ctx->gp, static_cast<const AttrDef *>(def));
  dbgaDumpDef(ctx->gp, nullptr);
}

}  // namespace

extern "C" uint32_t dbgtuBasicNPText(dbgc *ctx, dbgtuOutCb out, char *area512);

extern "C" uint32_t dbgtuBasicNP(dbgc *ctx, dbgtuOutCb out) {
  alignas(8) char area[512];
  phase1(ctx, out, area);
  phase2(ctx, out, area);
  phase3(ctx, out);
  phase4(ctx, area);
  phase5(ctx, out);
  phase6(ctx, out);
  phase7(ctx);
  return dbgtuBasicNPText(ctx, out, area);
}
