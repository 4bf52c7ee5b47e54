// Layers that the repository calls but that are built later: the relation
// access layer's schema phases and catalogue counts, the alert log's state
// and its writer for the disk-file layer, the extractor's incident-id cache
// and the interpreter's word reader. The prototypes are those of the
// defining layers. A file that calls one marks it `#pragma weak <name>` (null
// while the layer is absent) and tests it before the call; an unbound one
// is skipped as the comment says.
#ifndef QUILL_DIAG_REPOSITORY_DBGRX_H
#define QUILL_DIAG_REPOSITORY_DBGRX_H

#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;

// Relation access layer. Unbound: the catalogue count is 100, the version
// sum 0, and the schema phases create nothing.
uint32_t dbgripgcrc_get_cachrel_count(void);
uint32_t dbgripgsvs_get_schema_versum(void);
void dbgripp1is_phase1_init_schema(dbgc *ctx);
void dbgripp2is_phase2_init_schema(dbgc *ctx);
// Alert log: the disk-file layer's alert writer of the block-file I/O
// context (unbound: the slot stays empty and such messages are dropped).
int dbgrlWraCbk(dbgc *ctx, const char *fmt, ...);
// Alert log: the state hung on the context.
void dbgrlAlertInitialize(dbgc *ctx);
void dbgrlAlertDelete(dbgc *ctx);
// Extractor.
int dbgeReInitIncIdCache(dbgc *ctx, int mode);
// Interpreter: word i of a DEBUG statement (0 is the layer word). Unbound:
// the debug driver's interpreter entry runs with no words.
const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i);
// Trace files: the context's default trace file and its close (the close
// operation of a repository trace file). Unbound: there is none to close.
struct dbgtfFile;
dbgtfFile *dbgtfdFileGetDefault(dbgc *ctx);
int dbgtfdFileClose(dbgc *ctx, dbgtfFile *f);

}  // extern "C"

#endif
