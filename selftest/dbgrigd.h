// The incident meter's DEBUG layer "hmimt": one meter operation chosen by
// an opcode, and the readers of the statement's words it uses.
#ifndef QUILL_SELFTEST_DBGRIGD_H
#define QUILL_SELFTEST_DBGRIGD_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

// 1; raises again what the operation raised, after the failure line.
int dbgrigded_debug_event_driver(dbgc *ctx, dbgvgstmt *params);
// Word 1 as atol reads it, 0 without words.
int64_t dbgrig_get_debug_numprm(dbgvgstmt *params);
// Word index (dflt when absent) in *out; its length.
uint16_t dbgrig_get_debug_strprm(dbgvgstmt *params, uint16_t index, const char **out, const char *dflt);

}  // extern "C"

#endif
