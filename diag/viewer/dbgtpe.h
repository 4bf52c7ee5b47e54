// Parsed path expressions of the trace navigator ("/*/dump[nm='x']"): the
// node list that the command language's path mode builds, in a sub-heap
// of its own.
#ifndef QUILL_DIAG_VIEWER_DBGTPE_H
#define QUILL_DIAG_VIEWER_DBGTPE_H

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"

extern "C" {

typedef dbgvppathhd dbgtpe_expr;
typedef dbgvpnode dbgtpe_node;

int dbgtpeParse(dbgc *ctx, const char *text, dbgtpe_expr **expr, kghds **heap);
int dbgtpeDump(dbgc *ctx, const dbgtpe_expr *expr);
int dbgtpeCleanup(dbgc *ctx, dbgtpe_expr *expr, kghds **heap);

}  // extern "C"

#endif
