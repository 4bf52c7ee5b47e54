// Functions of layers above tracing that it calls when they are linked in:
// the extractor's record dump callback and its component lookup. The prototypes are those of the
// defining layers. A file that calls one marks it `#pragma weak <name>` (null
// while the layer is absent) and tests it before use. The extractor's
// custom-dump bracket is declared once, in kernel/kg_up.h.
#ifndef QUILL_DIAG_TRACE_DBGT_UP_H
#define QUILL_DIAG_TRACE_DBGT_UP_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgtrRecPos;

void dbgecRecCCDumpCb(dbgc *ctx, dbgtrRecPos *pos, void *arg);
// The name of the component whose function-name prefix fits the function
// best, or null.
const char *dbgemdFindCompName(dbgc *ctx, const char *func);
// The extractor's simulated-error point: signals what a "simerr" setting
// at the location asks for.
void dbgeSimErrSig(dbgc *ctx, uint64_t location);

}  // extern "C"

#endif
