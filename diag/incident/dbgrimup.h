// Functions of the extractor and of the interpreter that the incident
// layer calls when they are linked in. Each calling file marks
// the names it uses `#pragma weak` and tests them before use.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMUP_H
#define QUILL_DIAG_INCIDENT_DBGRIMUP_H

#include <cstdint>

extern "C" {

struct dbgc;

// Extractor: fires the simulated error set for a location. Unbound: none.
void dbgeSimErrSig(dbgc *ctx, uint64_t location);

// Extractor: the registry's impacts of a problem key (four gids and the
// callback's, five u32 out); 1 when the key has a row. Unbound: the meter
// answers from its stored rows only.
struct dbgex_errdesc;
int dbgepkiGetImpacts(dbgc *ctx, const char *pkey, dbgex_errdesc *errdesc, uint32_t *impacts);

// Interpreter: word i of a DEBUG statement (0 is the layer word) and the
// number of words after the layer word. Unbound: the meter's debug driver
// sees no words (opcode 0).
struct dbgvgstmt;
const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i);
uint16_t dbgvdgpc_get_param_count(dbgvgstmt *stmt);

}  // extern "C"

#endif
