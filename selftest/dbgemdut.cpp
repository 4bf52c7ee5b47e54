// The incident-metadata self-tests: metadata values, the component lookup,
// the incident-context queries and the short call-stack parser; the harness
// entry dbgemdTest and the test problem key's reference-impact callback.
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeapi.h"
#include "diag/incident/dbgrimapi.h"
#include "kernel/kgapi.h"
#include "selftest/dbgeut.h"

using dbgeut::Rep;

namespace {

constexpr uint64_t kIncId = 2347273;
constexpr uint32_t kGxk = 0x1050005;
constexpr uint32_t kImpact1 = 0x1110001;
constexpr uint32_t kImpact2 = 0x1110002;
const char kProbKey[] = "TVK 600 [bogus] [unittest] [PK]";
constexpr size_t kStackWork = 1024;

const char *verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

void items(Rep &r, bool dumping, const dbgemdMDVal *arr, uint16_t count, int *ok) {
  r.p(" - Count > 1: %s\n", verdict(count >= 2));
  for (uint16_t i = 0; arr && i < count; ++i) {
    const dbgemdMDVal &v = arr[i];
    int kl = v.keylen > DBGEMD_KEY ? int(DBGEMD_KEY) : int(v.keylen);
    int vl = v.vallen > DBGEMD_VAL ? int(DBGEMD_VAL) : int(v.vallen);
    if (dumping) r.p("[%d] - ('%.*s', '%.*s')\n", int(i), kl, v.key, vl, v.val);
    if (!v.keylen || !v.key[0] || !v.vallen || !v.val[0]) *ok = 0;
  }
  r.p(" - dbgemdVal array: %s\n", verdict(*ok == 1));
}

void fill_md(dbgc *ctx, Rep &r, bool dumping) {
  r.p("Testing dbgemdFillMDKeysValue function:\n");
  dbgemdMDVal one[1];
  std::memset(one, 0, sizeof one);
  uint16_t count = 0;
  uint32_t pos = 0;
  int st = dbgemdFillMDKeysValue(ctx, one, 1, &count, &pos);
  r.p(" - Array too small: %s\n", verdict(st == DBGEMD_TOOMANY && count == 1));
  // 256 items do not belong on the stack of a test thread.
  auto *arr = static_cast<dbgemdMDVal *>(
      kghalf(ctx->gp, ctx->heap, 256 * sizeof(dbgemdMDVal), 1, 0, "dbgemdTestFillMDValues:arr"));
  count = 0;
  st = dbgemdFillMDKeysValue(ctx, arr, 256, &count, &pos);
  r.p(" - Ret val: %s\n", verdict(st == DBGEMD_OK));
  int ok = 1;
  items(r, dumping, arr, count, &ok);
  kghfrf(ctx->gp, ctx->heap, arr, "dbgemdTestFillMDValues:arr");
}

void find_comp(dbgc *ctx, Rep &r) {
  struct Row {
    const char *func;
    uint32_t gid;
  };
  static const Row rows[] = {
      {"dbge", kGxk},           {"dbgemdCreate", kGxk},        {"dbgeaAlloc", kGxk},
      {"dbgefcini", kGxk},      {"dbgtbHeap", 0x1050001},      {"dbgana", 0x1050001},
      {"dbga", 0x1050001},      {"dbgfcsRegister", 0x1050007}, {"dbgc_init_all", 0x1050006},
      {"dbgvdd_debug", 0x1050015}, {"dbgvl_peek", 0x1050016},  {"dbgvp_get_cmd", 0x1050016},
      {"dbgvf_set_home", 0x1050017}, {"&dbgare", 0},           {"dbgz", 0},
      {"dbgzaqwerfggd", 0},     {"db", 0},
  };
  r.p("Testing dbgemdFindComp function: ");
  bool ok = true;
  for (int i = 0; i < int(sizeof rows / sizeof rows[0]); ++i) {
    uint32_t got = dbgemdFindComp(ctx, rows[i].func, nullptr);
    if (got != rows[i].gid) {
      r.p("[%d: '%s', %d]  ", i, rows[i].func, int(got));
      ok = false;
    }
  }
  r.p("%s\n", verdict(ok));
}

void dump_incctx(dbgc *ctx, Rep &r, const dbgemd_incctx *icx) {
  uint16_t n = icx->nframes > DBGEMD_FRAMES ? uint16_t(DBGEMD_FRAMES) : icx->nframes;
  for (uint16_t i = 0; i < n; ++i) {
    char fn[DBGEMD_FNAME + 1];
    std::memcpy(fn, icx->funcs[i], DBGEMD_FNAME);
    fn[DBGEMD_FNAME] = 0;
    const char *cname = nullptr;
    dbgemdFindComp(ctx, fn, &cname);
    r.p("FunComp: [%d] [%s] [%d] [%s]", int(i), fn, int(icx->comps[i]), cname ? cname : "");
    r.p("%s\n", i == icx->sigidx ? " <- Signal" : "");
  }
  uint16_t m = icx->nmd > DBGEMD_MAX_MD ? uint16_t(DBGEMD_MAX_MD) : icx->nmd;
  for (uint16_t i = 0; i < m; ++i) {
    const dbgemdMDVal &v = icx->md[i];
    int kl = v.keylen > DBGEMD_KEY ? int(DBGEMD_KEY) : int(v.keylen);
    int vl = v.vallen > DBGEMD_VAL ? int(DBGEMD_VAL) : int(v.vallen);
    r.p("MD: [%d] [%.*s=%.*s] [%d]\n", int(i), kl, v.key, vl, v.val, int(v.flags));
  }
  for (int i = 0; i < 4; ++i) r.p("Impacts: [%d] [%d]\n", i, int(icx->impacts[i]));
  r.p("RefImpact: [%d]\n", int(icx->impacts[4]));
}

// The short stack from the frame of the entry on, or all of it when the
// entry is not found.
const char *from_entry(const char *stack) {
  static const char kEntry[] = "dbgemdTest";
  const size_t el = sizeof kEntry - 1;
  for (const char *p = stack; (p = std::strstr(p, kEntry)) != nullptr; p += el) {
    bool starts = p == stack || (p - stack >= 2 && p[-2] == '<' && p[-1] == '-');
    if (starts && (p[el] == '(' || p[el] == '+' || p[el] == '<' || p[el] == 0)) return p;
  }
  return stack;
}

void fill_incctx(dbgc *ctx, Rep &r, bool dumping) {
  r.p("Testing dbgemdFillIncCtx function:\n");
  kgsmp *gp = ctx->gp;
  // The records live in the context heap for the length of the test.
  auto *icx = static_cast<dbgemd_incctx *>(kghalf(gp, ctx->heap, sizeof(dbgemd_incctx), 1, 0,
                                                  "dbgemdTestFillIncCtx:incctx"));
  auto *desc = static_cast<dbgex_errdesc *>(kghalf(gp, ctx->heap, sizeof(dbgex_errdesc), 1, 0,
                                                   "dbgemdTestFillIncCtx:errdesc"));
  auto *ih = static_cast<dbgriichd *>(kghalf(gp, ctx->heap, sizeof(dbgriichd), 1, 0, "dbgemdTestFillIncCtx:ih"));
  struct Free {
    dbgc *ctx;
    void *a, *b, *c;
    ~Free() {
      kghfrf(ctx->gp, ctx->heap, c, "dbgemdTestFillIncCtx:ih");
      kghfrf(ctx->gp, ctx->heap, b, "dbgemdTestFillIncCtx:errdesc");
      kghfrf(ctx->gp, ctx->heap, a, "dbgemdTestFillIncCtx:incctx");
    }
  } free_them{ctx, icx, desc, ih};
  icx->iid = kIncId;
  std::strncpy(icx->pkey, kProbKey, sizeof icx->pkey - 1);
  icx->desc = desc;
  icx->ih = ih;
  uint32_t pos = 0;
  dbgemdFillIncCtx(ctx, icx, &pos, 0);
  // The call stack as seen from the entry: the frames of the test's own
  // helpers above it come and go with the compiler's inlining.
  char stack[DBGEMD_STACKBUF];
  stack[0] = 0;
  dbgemdGetCallStack(ctx, DBGEMD_FRAMES, stack, sizeof stack, 0);
  dbgemdFillCompFunNamesInt(ctx, icx, from_entry(stack));
  icx->sigidx = dbgemdSignalFrame(icx);
  ih->hdr.flags |= 0x8;

  r.p("  Testing IncCtx API (negative):\n");
  dbgemdMDVal *arr = nullptr;
  uint16_t count = 0;
  r.p("    dbgemdIsIncCtxActive: %s\n", verdict(dbgemdIsIncCtxActive(ctx) == 0));
  r.p("    dbgemdCompIsActive: %s\n", verdict(dbgemdCompIsActive(ctx, kGxk) == 0));
  r.p("    dbgemdCompNameIsActive: %s\n", verdict(dbgemdCompNameIsActive(ctx, "diag_gxk") == 0));
  r.p("    dbgemdCompNameIsSignal: %s\n", verdict(dbgemdCompNameIsSignal(ctx, "diag_gxk") == 0));
  r.p("    dbgemdGetIncSignalComp: %s\n", verdict(dbgemdGetIncSignalComp(ctx) == 0));
  r.p("    dbgemdIsFunNameOnStack: %s\n", verdict(dbgemdIsFunNameOnStack(ctx, "dbkemdTest") == 0));
  r.p("    dbgemdIsFunNameSignal: %s\n", verdict(dbgemdIsFunNameSignal(ctx, "dbgemdTest") == 0));
  r.p("    dbgemdGetIncImpacts: %s\n", verdict(dbgemdGetIncImpacts(ctx) == nullptr));
  r.p("    dbgemdIsIncImpact 1: %s\n", verdict(dbgemdIsIncImpact(ctx, kImpact1) == 0));
  r.p("    dbgemdIsIncImpact 2: %s\n", verdict(dbgemdIsIncImpact(ctx, 0) == 0));
  r.p("    dbgemdIsIncImpact 3: %s\n", verdict(dbgemdIsIncImpact(ctx, kImpact2) == 0));
  r.p("    dbgemdIsIncImpactName: %s\n", verdict(dbgemdIsIncImpactName(ctx, "Diag Utest Impact") == 0));
  r.p("    dbgemdGetIncId: %s\n", verdict(dbgemdGetIncId(ctx) == 0));
  r.p("    dbgemdGetIncMD: %s\n", verdict(dbgemdGetIncMD(ctx, &arr, &count) == 0));
  r.p("    dbgemdGetIncProbKey: %s\n", verdict(dbgemdGetIncProbKey(ctx) == nullptr));
  r.p("    dbgemdGetIncErrorDesc: %s\n", verdict(dbgemdGetIncErrorDesc(ctx) == nullptr));
  r.p("    dbgemdIsIncStaged: %s\n", verdict(dbgemdIsIncStaged(ctx) == 0));

  ctx->gxk_incctx = icx;
  r.p("  Testing IncCtx API (positive):\n");
  r.p("    dbgemdIsIncCtxActive: %s\n", verdict(dbgemdIsIncCtxActive(ctx) == 1));
  r.p("    dbgemdCompIsActive: %s\n", verdict(dbgemdCompIsActive(ctx, kGxk) == 1));
  r.p("    dbgemdCompNameIsActive: %s\n", verdict(dbgemdCompNameIsActive(ctx, "kalvo_gxk") == 1));
  r.p("    dbgemdCompNameIsActive (F): %s\n", verdict(dbgemdCompNameIsActive(ctx, "kalvo_gxk_bogus") == 0));
  r.p("    dbgemdCompNameIsSignal: %s\n", verdict(dbgemdCompNameIsSignal(ctx, "diag_gxk") == 1));
  r.p("    dbgemdCompNameIsSignal (F): %s\n", verdict(dbgemdCompNameIsSignal(ctx, "kalvo_gxk") == 0));
  r.p("    dbgemdGetIncSignalComp: %s\n", verdict(dbgemdGetIncSignalComp(ctx) == kGxk));
  r.p("    dbgemdIsFunNameOnStack: %s\n", verdict(dbgemdIsFunNameOnStack(ctx, "tpidrv") == 1));
  r.p("    dbgemdIsFunNameOnStack (F): %s\n", verdict(dbgemdIsFunNameOnStack(ctx, "dbkemdTestBogusName") == 0));
  r.p("    dbgemdIsFunNameSignal: %s\n", verdict(dbgemdIsFunNameSignal(ctx, "dbgemdTest") == 1));
  r.p("    dbgemdIsFunNameSignal (F): %s\n", verdict(dbgemdIsFunNameSignal(ctx, "tpidrv") == 0));
  r.p("    dbgemdGetIncImpacts: %s\n", verdict(dbgemdGetIncImpacts(ctx) == icx->impacts));
  r.p("    dbgemdIsIncImpact 1: %s\n", verdict(dbgemdIsIncImpact(ctx, kImpact1) == 1));
  r.p("    dbgemdIsIncImpact 2: %s\n", verdict(dbgemdIsIncImpact(ctx, 0) == 0));
  r.p("    dbgemdIsIncImpact 3: %s\n", verdict(dbgemdIsIncImpact(ctx, kImpact2) == 1));
  r.p("    dbgemdIsIncImpactName: %s\n", verdict(dbgemdIsIncImpactName(ctx, "Diag Utest Impact") == 1));
  r.p("    dbgemdIsIncImpactName (F): %s\n", verdict(dbgemdIsIncImpactName(ctx, "Diag Bogus Impact") == 0));
  r.p("    dbgemdGetIncId: %s\n", verdict(dbgemdGetIncId(ctx) == kIncId));
  r.p("    dbgemdGetIncMD: %s\n", verdict(dbgemdGetIncMD(ctx, &arr, &count) == 1));
  const char *pk = dbgemdGetIncProbKey(ctx);
  r.p("    dbgemdGetIncProbKey: %s\n", verdict(pk && std::strcmp(pk, kProbKey) == 0));
  r.p("    dbgemdGetIncErrorDesc: %s\n", verdict(dbgemdGetIncErrorDesc(ctx) == desc));
  r.p("    dbgemdIsIncStaged: %s\n", verdict(dbgemdIsIncStaged(ctx) == 1));
  int ok = 1;
  items(r, dumping, arr, count, &ok);
  if (dumping) dump_incctx(ctx, r, icx);
  ctx->gxk_incctx = nullptr;
}

void parse_cs(dbgc *ctx, Rep &r, const char *text, int32_t len) {
  if (!text || len < 0) len = 0;
  // The work buffer holds at most 1023 characters and the terminator.
  size_t n = size_t(len) < kStackWork - 1 ? size_t(len) : kStackWork - 1;
  char work[kStackWork];
  if (n) std::memcpy(work, text, n);
  work[n] = 0;
  n = std::strlen(work);
  r.p("Parsing short call stack:\n'%.*s'\nResults:\n", int(n), work);
  auto *icx = static_cast<dbgemd_incctx *>(
      kghalf(ctx->gp, ctx->heap, sizeof(dbgemd_incctx), 1, 0, "dbgemdTestFillCompFunNamesInt:incctx"));
  dbgemdFillCompFunNamesInt(ctx, icx, work);
  uint16_t frames = icx->nframes > DBGEMD_FRAMES ? uint16_t(DBGEMD_FRAMES) : icx->nframes;
  for (uint16_t i = 0; i < frames; ++i) {
    char fn[DBGEMD_FNAME + 1];
    std::memcpy(fn, icx->funcs[i], DBGEMD_FNAME);
    fn[DBGEMD_FNAME] = 0;
    r.p("[%d] [%s]\n", int(i), fn);
  }
  kghfrf(ctx->gp, ctx->heap, icx, "dbgemdTestFillCompFunNamesInt:incctx");
}

}  // namespace

extern "C" {

int32_t dbgemdTestFillMDValues(dbgc *ctx, char *buf, int32_t size, int dumping) {
  Rep r(buf, size);
  fill_md(ctx, r, dumping != 0);
  return r.count();
}
int32_t dbgemdTestFindComp(dbgc *ctx, char *buf, int32_t size) {
  Rep r(buf, size);
  find_comp(ctx, r);
  return r.count();
}
int32_t dbgemdTestFillIncCtx(dbgc *ctx, char *buf, int32_t size, int dumping) {
  Rep r(buf, size);
  fill_incctx(ctx, r, dumping != 0);
  return r.count();
}
int32_t dbgemdTestFillCompFunNamesInt(dbgc *ctx, char *buf, int32_t size, const char *stack) {
  Rep r(buf, size);
  parse_cs(ctx, r, stack, stack ? int32_t(std::strlen(stack)) : 0);
  return r.count();
}
int32_t dbgemdTestMDValues_int(dbgc *, char *buf, int32_t size, int dumping, dbgemdMDVal *arr, uint16_t count,
                               int *ok, int32_t written) {
  Rep r(buf ? buf + written : nullptr, size - written);
  int local = 1;
  items(r, dumping != 0, arr, count, ok ? ok : &local);
  return written + r.count();
}
int32_t dbgemdTestDumpIncCtx(dbgc *ctx, char *buf, int32_t size, dbgemd_incctx *icx) {
  Rep r(buf, size);
  if (icx) dump_incctx(ctx, r, icx);
  return r.count();
}

uint32_t dbgepkiRefFctTest(const void *) { return kImpact1; }

int32_t dbgemdTest(dbgc *ctx, char *buf, int32_t size, int32_t argc, const char *const *argv,
                   const int32_t *argl) {
  Rep r(buf, size);
  if (!ctx || !ctx->gp || !ctx->heap) return 0;
  kgsmp *gp = ctx->gp;
  void *saved = ctx->gxk_incctx;
  int err = kge_protect(
      gp,
      [&] {
        if (argc > 2 && argv && argl && dbgeut::kwmatch(argv[1], argl[1], "parse_cs")) {
          parse_cs(ctx, r, argv[2], argl[2]);
          return;
        }
        bool dumping = argc > 1;
        fill_md(ctx, r, dumping);
        find_comp(ctx, r);
        fill_incctx(ctx, r, dumping);
      },
      [](int) {});
  if (err) kgeres_where(gp, "dbgemdTest");
  ctx->gxk_incctx = saved;
  return r.count();
}

}  // extern "C"
