// What the layers above use of tracing: the trace API and its control
// (dbgt.h), typed arguments (dbga.h), buckets and their dumps (dbgtb.h,
// dbgtbd.h), in-memory records and record views (dbgtr.h, dbgtrec.h),
// record-format callbacks (dbgtrf.h), trace files (dbgtf.h) and reading a
// .trm file back (dbgtfm.h); and the one-pass road of a record of values
// for a trace point that writes one per row. The rest (the trace context's
// internals, the inline roads into the bucket buffers, the metadata
// channel's internals) stays inside diag/trace; dbgt_up.h declares the calls
// into the layers above.
#ifndef QUILL_DIAG_TRACE_DBGTAPI_H
#define QUILL_DIAG_TRACE_DBGTAPI_H

#include <cstdint>

#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtbd.h"
#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtfm.h"
#include "diag/trace/dbgtr.h"
#include "diag/trace/dbgtrec.h"
#include "diag/trace/dbgtrf.h"

template <uint32_t>
using dbgtWordVal = uint64_t;
// The record dbgtTrc_int (ctx, comp, oper, lo, 0, func, bucket, text, n,
// then each type word W and its value) writes, for plain values and a
// control word that sends it to memory only, without a sequence number, a
// fresh time stamp or copied strings, when it fits in the bucket's current
// buffer: 1. Else -1, having written nothing: the caller makes that call.
// The layout of the words folds where it is defined, in diag/trace, for
// each list of words a trace point above writes per row.
template <uint32_t... W>
int dbgtTrcWords(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, const char *func, void *bucket,
                 const char *text, dbgtWordVal<W>... v);
// A scan's row: block, slot and whether it passed the filter.
extern template int dbgtTrcWords<DBGA_UB4, DBGA_UB2, DBGA_UB4>(dbgc *, uint32_t, uint32_t, uint32_t, const char *,
                                                               void *, const char *, uint64_t, uint64_t, uint64_t);

#endif
