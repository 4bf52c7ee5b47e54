// Layers that the repository calls but that are built later: the relation
// access layer's schema phases and catalogue counts, the alert log's state
// and its writer for the disk-file layer,
// and the extractor's incident-id cache.
// Each is a weak reference, bound by its exported name when that layer is
// linked in; an unbound one is skipped as the comment says.
#ifndef QUILL_DIAG_REPOSITORY_DBGRX_H
#define QUILL_DIAG_REPOSITORY_DBGRX_H

#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;

#define DBGRX_WEAK __attribute__((weak))
// Relation access layer. Unbound: the catalogue count is 100, the version
// sum 0, and the schema phases create nothing.
uint32_t dbgripgcrc_get_cachrel_count(void) DBGRX_WEAK;
uint32_t dbgripgsvs_get_schema_versum(void) DBGRX_WEAK;
void dbgripp1is_phase1_init_schema(dbgc *ctx) DBGRX_WEAK;
void dbgripp2is_phase2_init_schema(dbgc *ctx) DBGRX_WEAK;
// Alert log: the disk-file layer's alert writer of the block-file I/O
// context (unbound: the slot stays empty and such messages are dropped).
int dbgrlWraCbk(dbgc *ctx, const char *fmt, ...) DBGRX_WEAK;
// Alert log: the state hung on the context.
void dbgrlAlertInitialize(dbgc *ctx) DBGRX_WEAK;
void dbgrlAlertDelete(dbgc *ctx) DBGRX_WEAK;
// Extractor.
int dbgeReInitIncIdCache(dbgc *ctx, int mode) DBGRX_WEAK;
#undef DBGRX_WEAK

}  // extern "C"

#endif
