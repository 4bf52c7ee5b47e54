// Entry points of layers above that the language front end calls: the
// command interpreter's output and input, and the purge service lookup of
// repository upkeep. A file that calls one marks it `#pragma weak`
// (never in a header, which would make the defining layer's own uses weak):
// when the interpreter is not linked in, dumps go to the trace output and
// a statement has to come as a text.
#ifndef QUILL_DIAG_LANGUAGE_DBGV_UP_H
#define QUILL_DIAG_LANGUAGE_DBGV_UP_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvlcbs;

// Interpreter output (printf-style).
int dbgvciso_output(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The interpreter's lexer input callbacks (next character, peek,
// substitution test, substitute, store, restore) over its current input:
// the terminal, a script or the exec text.
extern const dbgvlcbs pcbs_dbgvcis;

// The purge service id of a PURGE -TYPE keyword; 0xFFFF when unknown.
// Unbound: no type is known.
uint16_t dbgrupgetsvid(dbgc *ctx, const char *keyword);

}  // extern "C"

#endif
