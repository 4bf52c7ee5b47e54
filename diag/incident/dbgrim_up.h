// Functions of packaging and of the extractor that the incident layer
// calls when they are linked in. Each calling file marks the names it uses
// `#pragma weak` and tests them before use.
#ifndef QUILL_DIAG_INCIDENT_DBGRIM_UP_H
#define QUILL_DIAG_INCIDENT_DBGRIM_UP_H

#include <cstddef>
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

// Extractor: the registry's impacts of a problem key (four gids and the
// callback's, five u32 out); 1 when the key has a row. Unbound: the meter
// answers from its stored rows only.
struct dbgex_errdesc;
int dbgepkiGetImpacts(dbgc *ctx, const char *pkey, dbgex_errdesc *errdesc, uint32_t *impacts);
// Extractor: the simulated-error point; signals what a "simerr" setting at
// the location asks for.
void dbgeSimErrSig(dbgc *ctx, uint64_t location);

}  // extern "C"

#endif
