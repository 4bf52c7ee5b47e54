// Functions of later layers that the extractor's folder calls when they
// are linked in. Each calling file marks the names it uses `#pragma weak`
// and tests them before use.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEUP_H
#define QUILL_DIAG_EXTRACTOR_DBGEUP_H

#include <cstdint>

extern "C" {

struct dbgvgstmt;

// Interpreter: word i of a DEBUG statement (0 is the layer word), null past
// the end, and the number of words after the layer word. Unbound: the
// console's DEBUG driver sees no words and runs opcode 0.
const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i);
uint16_t dbgvdgpc_get_param_count(dbgvgstmt *stmt);

}  // extern "C"

#endif
