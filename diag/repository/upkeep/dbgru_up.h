// Functions of layers above repository upkeep that its retention purge
// calls when they are linked in: the incident, health and packaging purges.
#ifndef QUILL_DIAG_REPOSITORY_UPKEEP_DBGRU_UP_H
#define QUILL_DIAG_REPOSITORY_UPKEEP_DBGRU_UP_H

#include <cstdint>

#include "platform/nls/ldi.h"

// The prototypes are those of the defining layers, which include this
// header. A file that calls one marks it `#pragma weak <name>` (null while
// the layer is absent) and tests it before the call.
extern "C" {

struct dbgc;
struct dbgrippred;

// Retention purge (dbgrup). The incident, health-check and packaging
// services purge their own data: unbound, their purge-service row is
// skipped (a sweep file whose incident directory cannot be removed stays).
struct dbgrup_purge_ctx;
int dbgpmPurgeSvcCb(dbgc *ctx, dbgrup_purge_ctx *pc);
int dbgrim_purge_incident(dbgc *ctx, dbgrippred *pred);
int dbgrim_remove_incdir(dbgc *ctx, uint64_t incid, uint32_t flags);
int dbghmo_purge_hm_schema(dbgc *ctx, const ldidate *exp, uint32_t automatic);

}  // extern "C"

#endif
