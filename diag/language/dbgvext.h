// Entry points of other layers that the language front end calls but that
// are built separately: the repository's metadata cache (below) and the
// command interpreter's output (above). They are weak references: when the
// layer is not linked in, the front end goes without (canned predicate
// trees are then not cached and dumps go to the trace output).
#ifndef QUILL_DIAG_LANGUAGE_DBGVEXT_H
#define QUILL_DIAG_LANGUAGE_DBGVEXT_H

#include <cstdint>

extern "C" {

struct dbgc;

// Repository metadata cache: 1 on success, else 0 with the error kept.
int dbgrfe_find_entry1(dbgc *ctx, uint32_t kind, const void *key, uint32_t keylen, void **value,
                       int homespec, const char *althome, int *found) __attribute__((weak));
int dbgrce_create_entry1(dbgc *ctx, uint32_t kind, const void *key, uint32_t keylen, void *value,
                         const char *home, int zero, void **displaced) __attribute__((weak));

// Interpreter output (printf-style).
int dbgvciso_output(dbgc *ctx, const char *fmt, ...) __attribute__((weak, format(printf, 2, 3)));

}  // extern "C"

#endif
