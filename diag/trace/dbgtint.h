// Helpers the tracing modules share: named internal errors with up to six
// number arguments, and the trace context of a diagnostic context.
#ifndef QUILL_DIAG_TRACE_DBGTINT_H
#define QUILL_DIAG_TRACE_DBGTINT_H

#include <cstdint>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/trace/dbgt.h"

// Raises the internal error name with n (at most 6) number arguments.
[[noreturn]] void dbgt_ierr(dbgc *ctx, const char *name, int n, uint64_t a1 = 0, uint64_t a2 = 0,
                            uint64_t a3 = 0, uint64_t a4 = 0, uint64_t a5 = 0, uint64_t a6 = 0);

inline dbgtc *dbgt_tctx(dbgc *ctx) { return ctx ? static_cast<dbgtc *>(ctx->trcctx) : nullptr; }
inline uint64_t dbgt_hx(const void *p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

#endif
