// A small formatter for the common trace lines of the context's printers.
#ifndef QUILL_DIAG_CORE_DBGCFMT_H
#define QUILL_DIAG_CORE_DBGCFMT_H

#include <cstdarg>
#include <cstddef>

namespace dbgcfmt {
// What vsnprintf(buf, size, fmt, ap) writes, for the common trace lines:
// flags '-' and '0', a width, a precision of a text, the length modifiers
// and d i u x X c s p %. Returns the length written, or -1 (buf undefined)
// for a format or a value it does not serve or a line that does not fit,
// which the caller then gives to vsnprintf.
int vformat(char *buf, size_t size, const char *fmt, va_list ap);
}  // namespace dbgcfmt

#endif
