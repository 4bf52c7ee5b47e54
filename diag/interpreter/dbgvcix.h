// The interpreter's calls outside its folder. Layers below (trace reading
// and the viewer, health, packaging, the extractor) are called directly
// through their own headers, included here. Layers above (client, selftest)
// are plain prototypes: a file that calls one marks it `#pragma weak
// <name>` and refuses (48427) or skips when it is absent; a layer that
// defines one includes this header, so a mismatch does not compile.
#ifndef QUILL_DIAG_INTERPRETER_DBGVCIX_H
#define QUILL_DIAG_INTERPRETER_DBGVCIX_H

#include <cstddef>
#include <cstdint>

#include "diag/extractor/dbge.h"
#include "diag/extractor/dbgeum.h"
#include "diag/health/dbghmr.h"
#include "diag/interpreter/dbgeudc.h"
#include "diag/package/dbgpapi.h"
#include "diag/viewer/dbgvfapi.h"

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
