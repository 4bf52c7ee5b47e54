// Helpers of the context, registry and product modules that stay inside
// diag/core: errors raised with mixed arguments and with a text argument.
// Everything the layers above use is in dbgcapi.h, included here.
#ifndef QUILL_DIAG_CORE_DBGCINT_H
#define QUILL_DIAG_CORE_DBGCINT_H

#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgcfmt.h"

extern "C" {

// A named internal error with a text and two numbers; never returns.
[[noreturn]] void dbgc_ierr_mixed(dbgc *ctx, const char *name, const char *text, uint64_t n1,
                                  uint64_t n2);
// A numbered error of the facility with a text argument; never returns.
[[noreturn]] void dbgc_signal_text(dbgc *ctx, int32_t errnum, const char *text);

}  // extern "C"

#endif
