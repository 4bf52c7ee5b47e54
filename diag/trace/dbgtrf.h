// Record-format callbacks: how a component renders its own binary data
// records (registry kind 23), and the formatting service they write with.
#ifndef QUILL_DIAG_TRACE_DBGTRF_H
#define QUILL_DIAG_TRACE_DBGTRF_H

#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"

extern "C" {

// What a record-format callback writes into.
struct dbgtrfFmtCtx {
  dbgc *ctx_dbgtrfFmtCtx;
  dbgaAttrOutCtx *out_dbgtrfFmtCtx;
};
// The payload comes with its length in bytes: a callback reads nothing past it.
typedef int (*dbgtrfRecFmtFn)(dbgc *ctx, void *fmtctx, uint32_t compgid, uint16_t opcode, const uint64_t *data,
                              uint32_t len, uint32_t reserved);

// The callback registered for the component in its library; 1, or 0 with
// null results.
int dbgtrfRecFmtCbGet(dbgc *ctx, uint32_t comp, dbgtrfRecFmtFn *fn, void **w1, void **w2);
// Formats fmt with n typed arguments into the format context's output.
uint32_t dbgtrfFmt_int(dbgtrfFmtCtx *fc, const char *fmt, uint32_t n, ...);

}  // extern "C"

#endif
