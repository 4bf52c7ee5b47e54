// Layers above the repository file layer that it calls when they are
// linked in: the catalogue's schema, the extractor, trace files, alert log.
#ifndef QUILL_DIAG_HOME_DBGR_UP_H
#define QUILL_DIAG_HOME_DBGR_UP_H

#include <cstdint>

// The prototypes are those of the defining layers, which include this
// header. A file that calls one marks it `#pragma weak <name>` (null while
// the layer is absent) and tests it before the call; an unbound one is
// skipped as the comment says.
extern "C" {

struct dbgc;

// Catalogue. Unbound: no relation description is cached, the version sum
// is 0 and the schema phases create nothing.
uint32_t dbgripgcrc_get_cachrel_count(void);
uint32_t dbgripgsvs_get_schema_versum(void);
void dbgripp1is_phase1_init_schema(dbgc *ctx);
void dbgripp2is_phase2_init_schema(dbgc *ctx);
// Extractor: re-reads the incident-id cache. Unbound: nothing is re-read.
int dbgeReInitIncIdCache(dbgc *ctx, int mode);
// Trace files: the context's default trace file and its close (the close
// operation of a repository trace file). Unbound: there is none to close.
struct dbgtfFile;
dbgtfFile *dbgtfdFileGetDefault(dbgc *ctx);
int dbgtfdFileClose(dbgc *ctx, dbgtfFile *f);

// Alert log: set up and released with the home's context state; the disk
// layer's messages. Unbound: no alert log is kept.
void dbgrlAlertInitialize(dbgc *ctx);
void dbgrlAlertDelete(dbgc *ctx);
int dbgrlWraCbk(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

#endif
