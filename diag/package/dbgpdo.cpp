// Output of the packaging commands (dbgpdo.h).
#include "diag/package/dbgpdo.h"

#include <cstdarg>
#include <cstdio>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgv_up.h"

#pragma weak dbgvciso_output

namespace dbgpdo {

// Needs no terminating zero, since the length bounds each piece: 2500 bytes go out as 1000, 1000
// and 500. A length of 0 writes nothing.
void write(dbgc *ctx, const char *s, size_t n) {
  while (n) {
    int k = n > 1000 ? 1000 : int(n);
    // The weak symbol's address is null when no interpreter is linked in.
    if (dbgvciso_output)
      dbgvciso_output(ctx, "%.*s", k, s);
    else
      dbgc_trcprintf(ctx, "%.*s", k, s);
    s += k;
    n -= size_t(k);
  }
}

// Formats into a fixed buffer, so at most 8191 bytes of the result are written.
void out(dbgc *ctx, const char *fmt, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the full length even when it cut the text: 9000 is therefore reduced to
  // 8191, the bytes really stored.
  write(ctx, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

}  // namespace dbgpdo
