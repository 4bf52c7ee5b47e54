// Helpers of the context, registry and product modules that stay inside
// diag/core: errors raised with mixed arguments and with a text argument.
// Everything the layers above use is in dbgcapi.h, included here.
#ifndef QUILL_DIAG_CORE_DBGCINT_H
#define QUILL_DIAG_CORE_DBGCINT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"

namespace dbgcfmt {
// What vsnprintf(buf, size, fmt, ap) writes, for the common trace lines:
// flags '-' and '0', a width, a precision of a text, the length modifiers
// and d i u x X c s p %. Returns the length written, or -1 (buf undefined)
// for a format or a value it does not serve or a line that does not fit,
// which the caller then gives to vsnprintf.
int vformat(char *buf, size_t size, const char *fmt, va_list ap);
}  // namespace dbgcfmt

extern "C" {

// A named internal error with a text and two numbers; never returns.
[[noreturn]] void dbgc_ierr_mixed(dbgc *ctx, const char *name, const char *text, uint64_t n1,
                                  uint64_t n2);
// A numbered error of the facility with a text argument; never returns.
[[noreturn]] void dbgc_signal_text(dbgc *ctx, int32_t errnum, const char *text);

}  // extern "C"

#endif
