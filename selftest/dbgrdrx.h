// Functions of the command interpreter, not built yet, that the debug
// drivers call when it is linked in: the words of a DEBUG statement.
#ifndef QUILL_SELFTEST_DBGRDRX_H
#define QUILL_SELFTEST_DBGRDRX_H

#include <cstdint>

// The prototypes are those of the defining layer. A file that calls one
// marks it `#pragma weak <name>` (null while the layer is absent) and
// tests it before the call.
extern "C" {

struct dbgvgstmt;

// Word i of a DEBUG statement (0 is the layer word). Unbound: the debug
// driver's interpreter entry runs with no words.
const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i);
// The number of DEBUG words after the layer word. Unbound: the relation
// store's debug command sees none.
uint16_t dbgvdgpc_get_param_count(dbgvgstmt *stmt);

}  // extern "C"

#endif
