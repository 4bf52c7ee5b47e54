// A small formatter for the common trace lines of the context's printers.
#ifndef QUILL_DIAG_CORE_DBGCFMT_H
#define QUILL_DIAG_CORE_DBGCFMT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace dbgcfmt {
// Digits of v in base 10 or 16 (any other base counts as 16), written
// backwards to end of an area of at least 20 bytes; returns the first and
// the count in n. The bases are constants so that no digit takes a
// division.
inline const char *digits(uint64_t v, int base, bool upper, char *end, size_t *n) {
  char *p = end;
  if (base == 10) {
    do {
      *--p = char('0' + v % 10);
      v /= 10;
    } while (v);
  } else {
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      *--p = set[v & 15];
      v >>= 4;
    } while (v);
  }
  *n = size_t(end - p);
  return p;
}

// What vsnprintf(buf, size, fmt, ap) writes, for the common trace lines:
// flags '-' and '0', a width, a precision of a text, the length modifiers
// and d i u x X c s p %. Returns the length written, or -1 (buf undefined)
// for a format or a value it does not serve or a line that does not fit,
// which the caller then gives to vsnprintf.
int vformat(char *buf, size_t size, const char *fmt, va_list ap);
// vformat, and vsnprintf where it does not serve: vsnprintf's result.
int vprint(char *buf, size_t size, const char *fmt, va_list ap);
}  // namespace dbgcfmt

#endif
