// What a print, trace or alert hook is given, gathered in a text: the
// printf-style hooks of every context type (kgsmp, dbgc, skgcbctx...) and
// the typed ones (a count of width words before the values). The output is
// kept whole however long it is, up to its first NUL as a C string is.
#ifndef QUILL_TESTS_SUPPORT_PRINTCAP_H
#define QUILL_TESTS_SUPPORT_PRINTCAP_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "osd/skgo.h"

namespace qt {

// Appends printf-style output to a text; what vsnprintf returns.
inline int vappend(std::string &to, const char *fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char buf[1024];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n >= 0 && size_t(n) < sizeof buf) {
    to += buf;
  } else if (n > 0) {
    std::vector<char> big(size_t(n) + 1);
    vsnprintf(big.data(), big.size(), fmt, again);
    to += big.data();
  }
  va_end(again);
  return n;
}

inline std::string vformat(const char *fmt, va_list ap) {
  std::string s;
  vappend(s, fmt, ap);
  return s;
}

inline std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

// Appends typed output (skgovprint) to a text; the characters it printed.
inline int typed_vappend(std::string &to, const char *fmt, int32_t count, va_list ap) {
  for (size_t size = 2048;; size *= 2) {
    std::vector<char> buf(size);
    va_list again;
    va_copy(again, ap);
    int n = skgovprint(buf.data(), size, fmt, count, again);
    va_end(again);
    // Printed in full only when it left room to spare.
    if (n < 0 || size_t(n) + 1 < size || size >= (size_t(1) << 24)) {
      if (n > 0) to.append(buf.data(), size_t(n));
      return n;
    }
  }
}

// A printf-style hook that gathers into *Out, of the type of the slot it
// fills (its context type and int or void result, deduced there):
//   ctx->printf_out = qt::print_into<&text>;
template <std::string *Out, class R, class Ctx>
R print_into(Ctx *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vappend(*Out, fmt, ap);
  va_end(ap);
  return static_cast<R>(n);
}

// The same for a typed hook.
template <std::string *Out, class R, class Ctx>
R typed_print_into(Ctx *, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = typed_vappend(*Out, fmt, count, ap);
  va_end(ap);
  return static_cast<R>(n);
}

}  // namespace qt

#endif
