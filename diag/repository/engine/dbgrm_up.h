// Functions of layers above the relation engine that it calls when they are
// linked in: the extractor's frame context around handle operations.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRM_UP_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRM_UP_H

#include <cstdint>

// A file that calls one marks it `#pragma weak <name>` (null while the
// layer is absent) and tests it before the call; the defining layer
// includes this header so that a mismatch does not compile.
extern "C" {

struct dbgc;

// The extractor's frame context records the handle an operation works on.
// Unbound: nothing is recorded.
int dbgecPushPtr_int(dbgc *ctx, uint32_t attr, void *ptr, const char *where, uint64_t *id);
void dbgecPop(dbgc *ctx, uint64_t id);

}  // extern "C"

#endif
