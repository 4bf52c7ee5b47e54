// The interpreter's calls into the layers above it (client, selftest):
// plain prototypes. A file that calls one marks it `#pragma weak <name>`
// and refuses (48427) or skips when it is absent; a file that defines one
// includes this header, so a mismatch does not compile. (The layers below
// are called directly through their own front doors.)
#ifndef QUILL_DIAG_INTERPRETER_DBGVCI_UP_H
#define QUILL_DIAG_INTERPRETER_DBGVCI_UP_H

#include <cstdint>

#include "diag/extractor/dbgeapi.h"
#include "diag/health/dbghmapi.h"
extern "C" {

struct dbgc;
struct dbgvgstmt;

// Client: the base directory of the client's home.
int kpeDbgFindHVDBase(dbgc *ctx, char *buf, uint32_t *len, int zero);

// Self-tests: the DEBUG drivers of the layers "hmi", "hds", "hms",
// "hmimt", "zj", "hmh", "gxk" and "zmw" (an absent one answers as an
// unknown layer).
int dbgrid_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt);
int dbgrfdd_debug(dbgc *ctx, dbgvgstmt *stmt);
void dbgrmtsd_debug(dbgc *ctx, dbgvgstmt *stmt);
int dbgrigded_debug_event_driver(dbgc *ctx, dbgvgstmt *params);
int dbgud_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt);
int dbghmd_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt);
int dbgeudDebug(dbgc *ctx, dbgvgstmt *stmt);
int dbgpdDebug(dbgc *ctx, dbgvgstmt *stmt);

}  // extern "C"

#endif
