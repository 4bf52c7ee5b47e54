// General-configuration capture: every GeneralConfigurationSource of the
// registry adds its items, each one typed trace record, inside the groups
// "General Configuration" and "General Configuration Source" that the
// configuration report reads back.
#include "diag/extractor/dbggc.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbge.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

constexpr uint32_t kStrAttr = (DBGA_KIND_ATTR << 4) | DBGA_T_STR;
constexpr uint32_t kCStrAttr = (DBGA_KIND_ATTR << 4) | DBGA_T_CSTR;
constexpr uint32_t kUb4Attr = (DBGA_KIND_ATTR << 4) | DBGA_T_UB4;
constexpr uint32_t kLevel = 1;

uint64_t point(dbgc *ctx) { return dbgtPointCtl(ctx, DBGGC_COMP, kLevel, 0x2004, 0); }

}  // namespace

extern "C" {

int dbggcShouldCapCategory(const dbggcCapState *st, int32_t category) {
  if (!st) return 0;
  if (st->category == DBGGC_CAT_ALL) return category != int32_t(DBGGC_CAT_UT);
  return category == st->category;
}

int dbggcAddConfItem(dbggcCapState *st, int32_t category, const char *, const char *name, uint16_t namelen,
                     const char *value, uint16_t valuelen) {
  if (!dbggcShouldCapCategory(st, category)) return 1;
  dbgc *ctx = st->ctx;
  return dbgc_protect(ctx, [&] {
    const char *n = name ? name : "";
    const char *v = value ? value : "";
    int nl = namelen ? int(namelen) : int(strlen(n));
    int vl = valuelen ? int(valuelen) : int(strlen(v));
    uint64_t ctl = point(ctx);
    if (!ctl) return;
    dbgtTrc_int(ctx, DBGGC_COMP, 0, uint32_t(ctl), uint32_t(ctl >> 32), "dbggcAddConfItem", nullptr,
                DBGT_TEXT("[%04u]: %s=%s\n"), 3, kUb4Attr, int(category), int(DBGGC_ATTR_CATEGORY), kCStrAttr, n, nl,
                int(DBGGC_ATTR_NAME), kCStrAttr, v, vl, int(DBGGC_ATTR_VALUE));
  }) ? 0 : 1;
}

int dbggcsGetNext(dbgc *ctx, uint32_t *iter, dbggcSourceCbf **cb, const char **name) {
  auto *src = static_cast<const DBGGCSourceDef *>(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_GCSOURCE, DBGF_ALL_LIBS, iter));
  if (!src) return 0;
  if (cb) *cb = src->capture;
  if (name) *name = src->name;
  return 1;
}

int dbggcCaptureConfigCat(dbgc *ctx, int32_t category) {
  if (!ctx) return 1;
  if (ctx->iparams && (ctx->iparams->options & DBGGC_OPT_NOGC)) return 1;
  kgsmp *gp = ctx->gp;
  dbgeSigOn sig(ctx);
  const char *func = "dbggcCaptureConfigCat";
  dbggcCapState st{ctx, category, 0};
  return dbgc_protect(ctx, [&] {
    uint64_t ctl = point(ctx);
    uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
    dbgtGrp outer;
    std::memset(&outer, 0, sizeof outer);
    if (ctl)
      dbgtGrpB_int(&outer, DBGT_GRP_DUMP, ctx, DBGGC_COMP, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("General Configuration", "========= General Configuration ========\n"), 0);
    int32_t failed = 0;
    uint32_t cursor = 0;
    dbggcSourceCbf *capture = nullptr;
    const char *srcname = nullptr;
    while (dbggcsGetNext(ctx, &cursor, &capture, &srcname)) {
      if (!capture) continue;
      const char *name = srcname ? srcname : "";
      dbgtGrp g;
      std::memset(&g, 0, sizeof g);
      if (ctl)
        dbgtGrpB_int(&g, DBGT_GRP_DUMP, ctx, DBGGC_COMP, 0, lo, hi, func, nullptr,
                     DBGT_GTEXT("General Configuration Source", "--------- GC Source: [%s] --------\n"), 1, kStrAttr,
                     name, int(DBGGC_ATTR_SOURCE));
      st.running = 1;
      int err = kge_protect(gp, [&] { (void)capture(ctx, &st, name); }, [&](int) { kgekeep(gp); });
      st.running = 0;
      if (err) {
        failed = err;
        if (g.id_dbgtGrp) dbgtGrpE_int(&g, func, DBGT_TEXT("Error in GC Source: %d\n"), 1, DBGA_UB4, int(err));
        break;
      }
      if (g.id_dbgtGrp) dbgtGrpE_int(&g, func, DBGT_TEXT(""), 0);
    }
    if (outer.id_dbgtGrp)
      dbgtGrpE_int(&outer, func, DBGT_TEXT("========= End of General Configuration ========\n"), 0);
    if (failed) kgerse(gp);
  }) ? 0 : 1;
}

uint32_t dbggcDumpGC(dbgc *ctx, dbgdArgBlock *) {
  (void)dbggcCaptureConfigCat(ctx, DBGGC_CAT_ALL);
  return 1;
}

uint32_t dbggcUTDumpGC(dbgc *ctx, dbgdArgBlock *) {
  (void)dbggcCaptureConfigCat(ctx, DBGGC_CAT_UT);
  return 1;
}

int dbggcSource(dbgc *, void *state, const char *source) {
  auto *st = static_cast<dbggcCapState *>(state);
  char buf[DBGGC_DESC];
  for (int32_t i = 0;; ++i) {
    size_t n = slgsds(i, buf, sizeof buf);
    if (!n) break;
    if (n > sizeof buf - 1) n = sizeof buf - 1;
    // Trailing newlines and other control characters are not part of the value.
    while (n && static_cast<unsigned char>(buf[n - 1]) < 0x20) --n;
    buf[n] = 0;
    if (!n) continue;
    char item[32];
    snprintf(item, sizeof item, "item %d", int(i));
    (void)dbggcAddConfItem(st, 0, source, item, 0, buf, 0);
  }
  return 1;
}

}  // extern "C"
