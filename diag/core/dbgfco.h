// Components, operations and impacts: accessors by gid, walks over the
// component tree, component help and the registry's dump callbacks.
#ifndef QUILL_DIAG_CORE_DBGFCO_H
#define QUILL_DIAG_CORE_DBGFCO_H

#include <cstdint>

#include "diag/core/dbgf.h"

extern "C" {

const char *dbgfcoName(dbgc *ctx, uint32_t gid);
const char *dbgfcoDesc(dbgc *ctx, uint32_t gid);
uint32_t dbgfcoParent(dbgc *ctx, uint32_t gid);
const char *const *dbgfcoPrefixes(dbgc *ctx, uint32_t gid);
const char *dbgfopName(dbgc *ctx, uint32_t gid);
const char *dbgimptGetName(dbgc *ctx, uint32_t gid);

uint32_t dbgfcoSearchByName(dbgc *ctx, const char *libname, const char *name);
int dbgfcoGetNext(dbgc *ctx, uint32_t lib, uint32_t *cursor, uint32_t *parent,
                  const char **name, const char **desc);
int dbgfcoTreeGetNext(dbgc *ctx, uint32_t root, uint32_t *cursor, uint32_t *parent,
                      uint32_t *depth, const char **name, const char **desc);

int dbgfcoHelp(dbgc *ctx, const char *text);
int dbgfcoComponentHelp(dbgc *ctx, uint32_t gid);

int dbgfcoDumpDef(dbgc *ctx, const void *def);
int dbgfopDumpDef(dbgc *ctx, const void *def);
int dbgimptDumpDef(dbgc *ctx, const void *def);

}  // extern "C"

#endif
