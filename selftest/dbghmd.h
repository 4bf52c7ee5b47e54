// The health-check store's debug driver, the DEBUG command's layer "hmh":
// one numbered operation per statement against the current home, its lines
// printed through the relation layer's debug output.
#ifndef QUILL_SELFTEST_DBGHMD_H
#define QUILL_SELFTEST_DBGHMD_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

enum : uint32_t { DBGHMD_MAX_OPCODE = 29 };

// 1 on success, another value an operation returned; a raised error is
// raised again after the failure line.
int dbghmd_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt);
// Word idx as atol reads it (a signed 32-bit number, widened), or dflt
// when the statement has fewer words.
uint64_t dbghmd_get_debug_numprm(dbgvgstmt *stmt, uint32_t idx, uint64_t dflt);

}  // extern "C"

#endif
