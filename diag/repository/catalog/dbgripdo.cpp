// The relation access layer's debug line.
#include "diag/repository/catalog/dbgripdo.h"

#include <cstdarg>
#include <cstdio>

extern "C" void dbgripdo_dbgout(dbgc *ctx, const char *fmt, ...) {
  if (!ctx || !ctx->printf_out || !fmt) return;
  char line[DBGRIPDO_LINE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Passed as an argument so a '%' in the formatted text is not read again.
  ctx->printf_out(ctx->gp, "%s", line);
}
