// Entry points of layers above that the language front end calls: the
// command interpreter's output. A weak reference: when the interpreter is
// not linked in, dumps go to the trace output.
#ifndef QUILL_DIAG_LANGUAGE_DBGVEXT_H
#define QUILL_DIAG_LANGUAGE_DBGVEXT_H

#include <cstdint>

extern "C" {

struct dbgc;

// Interpreter output (printf-style).
int dbgvciso_output(dbgc *ctx, const char *fmt, ...) __attribute__((weak, format(printf, 2, 3)));

}  // extern "C"

#endif
