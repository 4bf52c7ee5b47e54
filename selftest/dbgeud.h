// The user actions' DEBUG layer "gxk": schema, seeding, test actions and
// parameters, the GXK commands' test login and default incident.
#ifndef QUILL_SELFTEST_DBGEUD_H
#define QUILL_SELFTEST_DBGEUD_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

// DEBUG GXK <command> [words]: 1; raises what an operation raised.
int dbgeudDebug(dbgc *ctx, dbgvgstmt *stmt);
// Its parts (raise on failure).
void dbgeudDebugShowSyntax(dbgc *ctx, uint32_t num, const char *name);
int64_t dbgeudGetDebugNumPrm(dbgvgstmt *stmt, uint32_t index);
void dbgeudTestAddParameter(dbgc *ctx, uint64_t iid, const char *name, uint32_t invid, uint32_t pos,
                            const char *value);
void dbgeudTestSetLogin(dbgc *ctx, dbgvgstmt *stmt);
void dbgeudTestSetLastInc(dbgc *ctx);
void dbgeudTestAddAction(dbgc *ctx, dbgvgstmt *stmt, uint32_t cmd);

}  // extern "C"

#endif
