// Functions of layers above tracing that it calls when they are linked in:
// the extractor's record dump callback. The prototypes are those of the
// defining layers. A file that calls one marks it `#pragma weak <name>` (null
// while the layer is absent) and tests it before use. The extractor's
// custom-dump bracket is declared once, in kernel/kgeup.h.
#ifndef QUILL_DIAG_TRACE_DBGTUP_H
#define QUILL_DIAG_TRACE_DBGTUP_H

extern "C" {

struct dbgc;
struct dbgtrRecPos;

void dbgecRecCCDumpCb(dbgc *ctx, dbgtrRecPos *pos, void *arg);

}  // extern "C"

#endif
