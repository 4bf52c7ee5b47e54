// Output of the packaging commands: the interpreter's output, or the trace
// output when no interpreter is linked in. Long texts go out in pieces so
// that neither path cuts them.
#ifndef QUILL_DIAG_PACKAGE_DBGPDO_H
#define QUILL_DIAG_PACKAGE_DBGPDO_H

#include <cstddef>

struct dbgc;

namespace dbgpdo {

void write(dbgc *ctx, const char *s, size_t n);
__attribute__((format(printf, 2, 3))) void out(dbgc *ctx, const char *fmt, ...);

}  // namespace dbgpdo

#endif
