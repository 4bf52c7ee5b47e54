// Calls of the viewer into the command interpreter, a layer of the same
// rank, and into packaging functions that are not linked in everywhere:
// weak references, null when they are absent.
#ifndef QUILL_DIAG_VIEWER_DBGVFX_H
#define QUILL_DIAG_VIEWER_DBGVFX_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgvmhdl.h"

extern "C" {

// The interpreter environment's list of selected homes (its first word is
// the number of homes; a null environment is the process's own), and the
// full path of its i-th home.
void *dbgvcis_selected_homes(void *env) __attribute__((weak));
const char *dbgvcis_home_path(const void *homes, uint32_t i) __attribute__((weak));

// Output of the viewer's test driver, the home switch and the parse-tree
// dump of the statements it parses (prototypes of diag/interpreter/dbgvci.h).
struct dbgc;
struct dbgvgstmt;
struct kgsmp;
int dbgvciso_output(dbgc *ctx, const char *fmt, ...) __attribute__((weak, format(printf, 2, 3)));
void dbgvcisob_output_buf(dbgc *ctx, const char *buf, size_t len) __attribute__((weak));
int dbgvcis_debug_outcbf(kgsmp *gp, const char *fmt, ...) __attribute__((weak, format(printf, 2, 3)));
int dbgvcis_set_home_bypath(dbgc *ctx, const char *path) __attribute__((weak));
void dbgvcis_dump_ptree(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
// Marks the interpreter as having no usable base, as when none was found at
// its start.
void dbgvcis_set_no_base(void) __attribute__((weak));

// The interpreter's relation query service (diag/interpreter/dbgvm.h).
int dbgvm_query(dbgc *ctx, dbgvmhdl *h, dbgvmcbf *cb, void *cbctx, int update) __attribute__((weak));

}  // extern "C"

#endif
