// Functions of the extractor and of the interpreter that the incident
// layer, and the extractor's DEBUG drivers, call when they are linked in. Each calling file marks
// the names it uses `#pragma weak` and tests them before use.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMUP_H
#define QUILL_DIAG_INCIDENT_DBGRIMUP_H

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

// Interpreter: word i of a DEBUG statement (0 is the layer word), null past
// the end, and the number of words after the layer word. Unbound: the DEBUG
// drivers of the meter and of the console records see no words (opcode 0).
struct dbgvgstmt;
const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i);
uint16_t dbgvdgpc_get_param_count(dbgvgstmt *stmt);
// Word i as above; when it exists, *literal tells whether it was written as
// a quoted string. Unbound: the viewer's test driver is not reached.
const char *dbgvdgp_get_parameter_strliteral(dbgvgstmt *stmt, uint32_t i, int *literal);

// Interpreter: its environment, null when no interpreter runs. The GXK
// commands keep their default incident and test login there.
struct cienv;
extern cienv *cienvp;

}  // extern "C"

// Where the GXK settings sit in cienv (the interpreter's record; the
// extractor's test checks these against the real layout): the default
// incident (u64), the login flags (u64: 1 login, 2 password) and the
// login and password, 31 bytes each.
enum : size_t {
  DBGRIMUP_CIENV_GXK_INCIDENT = 4184,
  DBGRIMUP_CIENV_GXK_FLAGS = 4192,
  DBGRIMUP_CIENV_GXK_LOGIN = 4200,
  DBGRIMUP_CIENV_GXK_PASSWORD = 4231,
};

#endif
