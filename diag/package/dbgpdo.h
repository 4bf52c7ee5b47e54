// Output of the packaging commands: the interpreter's output, or the trace
// output when no interpreter is linked in. Long texts go out in pieces so
// that neither path cuts them.
#ifndef QUILL_DIAG_PACKAGE_DBGPDO_H
#define QUILL_DIAG_PACKAGE_DBGPDO_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgv_up.h"

// Only packaging's own files include this header, never the interpreter.
#pragma weak dbgvciso_output

namespace dbgpdo {

inline void write(dbgc *ctx, const char *s, size_t n) {
  while (n) {
    int k = n > 1000 ? 1000 : int(n);
    if (dbgvciso_output)
      dbgvciso_output(ctx, "%.*s", k, s);
    else
      dbgc_trcprintf(ctx, "%.*s", k, s);
    s += k;
    n -= size_t(k);
  }
}

__attribute__((format(printf, 2, 3))) inline void out(dbgc *ctx, const char *fmt, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  write(ctx, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

}  // namespace dbgpdo

#endif
