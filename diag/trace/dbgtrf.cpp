// Record-format callbacks and their formatting service.
#include "diag/trace/dbgtrf.h"

#include <cstdarg>

#include "diag/core/dbgcapi.h"

extern "C" {

// Looks up the callback that renders a component's binary records and formats text for such
// callbacks. The lookup scans the library in the id's top byte (0x4050006 gives 4) and nulls its
// results first, so a miss leaves no stale pointers.
int dbgtrfRecFmtCbGet(dbgc *ctx, uint32_t comp, dbgtrfRecFmtFn *fn, void **w1, void **w2) {
  *fn = nullptr;
  *w1 = *w2 = nullptr;
  uint32_t lib = comp >> 24;
  if (!ctx || lib == 0 || lib >= DBGF_LIB_COUNT) return 0;
  uint32_t cursor = 0;
  while (const void *d = dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_RECFMTCB, lib, &cursor)) {
    const RecFmtCbDef *r = static_cast<const RecFmtCbDef *>(d);
    if (r->compgid == comp) {
      *fn = r->fmt;
      *w1 = r->w1;
      *w2 = r->w2;
      return 1;
    }
  }
  return 0;
}

uint32_t dbgtrfFmt_int(dbgtrfFmtCtx *fc, const char *fmt, uint32_t n, ...) {
  if (!fc || !fc->out_dbgtrfFmtCtx) return 0;
  va_list ap;
  va_start(ap, n);
  // The iterator is built on ap itself, so va_end waits until formatting is done.
  dbgaAttrIter it;
  dbgaAttrVaState st;
  dbgaAttrValistToUnpackedCbGet(fc->ctx_dbgtrfFmtCtx, &ap, n, &it, &st);
  uint32_t r = dbgaFmtAttrCb(fc->ctx_dbgtrfFmtCtx, fc->out_dbgtrfFmtCtx, fmt, &it, n);
  va_end(ap);
  return r;
}

}  // extern "C"
