// The packaging DEBUG layer "zmw": numbered test operations over the
// packaging API, and the pieces of the driver its tests call.
#ifndef QUILL_SELFTEST_DBGPDD_H
#define QUILL_SELFTEST_DBGPDD_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

// 1; what an operation raises goes on to the caller.
int dbgpdDebug(dbgc *ctx, dbgvgstmt *stmt);
// A numeric word (the default when it is missing or not wholly a decimal
// number), the opcode list, the current home's identity and the first
// package file like a pattern.
uint64_t dbgpdGetDebugNumPrm(dbgvgstmt *stmt, uint32_t index, uint64_t def);
void dbgpdListOpcodes(dbgc *ctx);
void dbgpdTestGetHvdInfo(dbgc *ctx);
uint64_t dbgpdTestGetFileId(dbgc *ctx, const char *pattern);

}  // extern "C"

#endif
