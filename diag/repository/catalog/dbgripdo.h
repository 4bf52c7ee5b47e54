// The relation access layer's debug line: one formatted line handed to the
// context's line output. Kept apart so dump code can include it alone.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPDO_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPDO_H

#include "diag/core/dbgcapi.h"

extern "C" {

// The longest line passed on, terminator included; longer output is cut.
enum { DBGRIPDO_LINE = 512 };

// Formats one line (cut at DBGRIPDO_LINE - 1 characters) and hands it to
// the context's line output; does nothing when the context has none.
void dbgripdo_dbgout(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

#endif
