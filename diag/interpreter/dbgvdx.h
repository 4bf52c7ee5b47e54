// The components' DEBUG drivers that the interpreter reaches before, or
// beside, their layers: weak references, null while unbound. An unbound
// driver's layer answers as an unknown layer.
#ifndef QUILL_DIAG_INTERPRETER_DBGVDX_H
#define QUILL_DIAG_INTERPRETER_DBGVDX_H

extern "C" {

struct dbgc;
struct dbgvgstmt;

// Viewer tests: 1, or 0 with the opcode's error kept.
int dbgvt_debug_viewer_driver(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
// Home files, relation store, self-test events.
int dbgrfdd_debug(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
void dbgrmtsd_debug(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgrid_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
// Health-check store, user actions, packaging.
int dbghmd_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgeudDebug(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgpdDebug(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));

}  // extern "C"

#endif
