// Functions the client layer calls when they are linked in: the
// extractor's entry for errors given directly with its frame context. The
// prototypes are those of the defining module. A file that calls one marks
// it `#pragma weak <name>` and tests it before the call.
#ifndef QUILL_CLIENT_KPEDBGUP_H
#define QUILL_CLIENT_KPEDBGUP_H

#include <cstdint>

extern "C" {

struct dbgc;
struct kpummgl_t;
struct kpummtls_t;

// Typed arguments: kind 0 a 64-bit number, kind 1 a length and a text.
int dbgePostErrorDirect(dbgc *ctx, const char *facility, int32_t err, uint8_t internal, int32_t count, ...);
int dbgecPushPtr_int(dbgc *ctx, uint32_t attr, void *ptr, const char *where, uint64_t *id);
void dbgecPop(dbgc *ctx, uint64_t id);

}  // extern "C"

#endif
