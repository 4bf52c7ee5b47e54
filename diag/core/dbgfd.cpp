// Language and date-format handles of a context, made on first use from
// the context heap.
#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"
#include "platform/nls/lx.h"

namespace {

constexpr const char *LANGUAGE = "AMERICAN_AMERICA.US7ASCII";
constexpr const char *TRACE_OUTFMT = "DD-MON-YY HH24:MI:SS";
enum { OUTFMT_SIZE = 200 };

struct datefmt_blk {
  ldxctx datectx;                // trace block only
  char outfmt[OUTFMT_SIZE];      // trace block only
  ldifmt mask;
  ldidef dflt;
};

struct fmt_row {
  const char *mask;
  const char *comment;
};
const fmt_row formats[DBGC_DATEFMT_COUNT] = {
    {"YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM", "dbgf-date"},
    {"YYYY-MM-DD\"T\"HH24:MI:SS.FF3TZH:TZM", "dbgf-date-xml-alert"},
    {"Dy Mon DD HH24:MI:SS YYYY", "dbgf-date-old-alert"},
    {"DD-MON-YY HH24:MI:SS", "dbgf-date-viewer"},
    {"YYYY-MM-DD HH24:MI:SS \"GMT\"TZH:TZM", "dbgf-date-console"},
};

void need_nls(dbgc *ctx) {
  if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
}

}  // namespace

extern "C" {

int dbgfdin_diagctx_init_nls(dbgc *ctx) {
  // One pair per context, in the context heap: callers ask again whenever
  // they find either missing, and the heap goes with the context.
  auto *glo = static_cast<lxglo *>(ctx->nls.glo);
  auto *hnd = static_cast<lxlhd *>(ctx->nls.lxhnd);
  if (!glo) {
    glo = static_cast<lxglo *>(dbgc_heap_alloc(ctx, LXGLO_SIZE, "dbgf-glo"));
    lxinitc(glo, lxdobl, 0, 0);
    ctx->nls.glo = glo;
  }
  if (!hnd) {
    hnd = static_cast<lxlhd *>(dbgc_heap_alloc(ctx, LXLHD_SIZE, "dbgf-lxhnd"));
    lxhLaToId(LANGUAGE, strlen(LANGUAGE), hnd, 0, glo);
    ctx->nls.lxhnd = hnd;
  }
  return 0;
}

int dbgfdid_diagctx_init_date(dbgc *ctx, void (*errcb)(void *, int32_t), void *arg) {
  datefmt_blk *blk[DBGC_DATEFMT_COUNT];
  for (int i = 0; i < DBGC_DATEFMT_COUNT; ++i)
    blk[i] = static_cast<datefmt_blk *>(
        dbgc_heap_alloc(ctx, sizeof(datefmt_blk), formats[i].comment));
  datefmt_blk *trc = blk[DBGC_DATEFMT_TRACE];
  ctx->nls.datectx = &trc->datectx;
  ctx->nls.datefmt = trc->outfmt;
  need_nls(ctx);
  auto *glo = static_cast<lxglo *>(ctx->nls.glo);
  auto *hnd = static_cast<lxlhd *>(ctx->nls.lxhnd);
  ldxini(&trc->datectx, glo, hnd, errcb, arg);
  ldxsto(&trc->datectx, TRACE_OUTFMT, strlen(TRACE_OUTFMT), trc->outfmt, OUTFMT_SIZE);
  for (int i = 0; i < DBGC_DATEFMT_COUNT; ++i) {
    need_nls(ctx);
    (void)LdiParseForOutput(glo, hnd, formats[i].mask, strlen(formats[i].mask), &blk[i]->mask,
                            sizeof blk[i]->mask);
    LdiInitDef(glo, hnd, &blk[i]->dflt);
    ctx->nls.mask[i] = &blk[i]->mask;
    ctx->nls.dflt[i] = &blk[i]->dflt;
  }
  return 0;
}

}  // extern "C"
