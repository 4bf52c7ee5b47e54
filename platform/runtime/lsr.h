// Array sort of the runtime library: a stable sort of fixed-width elements
// by a caller's comparison.
#ifndef QUILL_PLATFORM_RUNTIME_LSR_H
#define QUILL_PLATFORM_RUNTIME_LSR_H

#include <cstddef>

extern "C" {

// cmp answers negative, 0 or positive for a before, equal to or after b.
typedef int (*lsrcmp)(const void *a, const void *b, void *ctx);
// Sorts count elements of width bytes in place; equal elements keep their
// order. Returns 0, or -1 for a bad argument.
int lsrsrx(void *array, size_t count, size_t width, lsrcmp cmp, void *ctx);

}  // extern "C"

#endif
