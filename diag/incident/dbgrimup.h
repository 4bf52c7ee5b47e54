// Functions of the extractor and of the interpreter that the incident
// layer, and the extractor's DEBUG drivers, call when they are linked in. Each calling file marks
// the names it uses `#pragma weak` and tests them before use.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMUP_H
#define QUILL_DIAG_INCIDENT_DBGRIMUP_H

#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct dbgriichd;
struct dbgrippred;

// The context each packaging export callback receives when a package is
// finalized; packaging fills it, the incident store and the extractor read
// it (package id, time window, incidents).
enum : uint32_t { DBGPCEF_MAX_INC = 1000, DBGPCEF_DEST_BUF = 445 };
struct dbgpcefctx {
  dbgc *ctx;
  uint16_t compid;                   // component of the running callback
  uint64_t pkgid;
  ldidate begin_time;
  ldidate end_time;
  uint64_t incids[DBGPCEF_MAX_INC];  // ordered by incident id
  uint32_t inctypes[DBGPCEF_MAX_INC];   // 0 main, 1 correlated
  uint16_t inccnt;
  uint64_t driving_iid;
  char dest[DBGPCEF_DEST_BUF];       // physical path of the export directory
  uint32_t corr_level;               // 1 basic, 2 typical, 4 all
};


// Packaging: exports the rows of the relation that match the predicate
// (all without one) into the package's export directory and adds the file
// to the package; raises. Unbound: the export hooks raise a named internal
// error.
int dbgpxExportMetadata(dbgc *ctx, dbgpcefctx *cef, uint32_t rid, dbgrippred *pred);

// Extractor: fires the simulated error set for a location. Unbound: none.
void dbgeSimErrSig(dbgc *ctx, uint64_t location);

// Extractor: the registry's impacts of a problem key (four gids and the
// callback's, five u32 out); 1 when the key has a row. Unbound: the meter
// answers from its stored rows only.
struct dbgex_errdesc;
int dbgepkiGetImpacts(dbgc *ctx, const char *pkey, dbgex_errdesc *errdesc, uint32_t *impacts);

// Interpreter: word i of a DEBUG statement (0 is the layer word), null past
// the end, and the number of words after the layer word. Unbound: the DEBUG
// drivers of the meter and of the console records see no words (opcode 0).
struct dbgvgstmt;
const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i);
uint16_t dbgvdgpc_get_param_count(dbgvgstmt *stmt);
// Word i as above; when it exists, *literal tells whether it was written as
// a quoted string. Unbound: the viewer's test driver is not reached.
const char *dbgvdgp_get_parameter_strliteral(dbgvgstmt *stmt, uint32_t i, int *literal);

}  // extern "C"

#endif
