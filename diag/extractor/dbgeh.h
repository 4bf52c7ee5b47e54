// The extractor's host interface: the incident-id cache hooks, simulated
// errors, suspending incidents, reading the current error and incident,
// error descriptions, flood-control counts and asynchronous actions.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEH_H
#define QUILL_DIAG_EXTRACTOR_DBGEH_H

#include <cstdint>

#include "diag/extractor/dbge.h"
#include "diag/incident/dbgrimapi.h"

extern "C" {

// Options word bits read here.
enum : uint32_t { DBGEH_OPT_TESTMODE = 0x1, DBGEH_OPT_NOREFILL = 0x80 };
// Locations of the simulated-error points.
enum : uint64_t {
  DBGEH_SIM_GXK_ACTION = 2,
  DBGEH_SIM_ZRV_WRITE = 3,
  DBGEH_SIM_CREATE_INC = 5,
  DBGEH_SIM_ZRV_OPEN = 6,
  DBGEH_SIM_ZRV_CLOSE = 7,
};
enum : int32_t { DBGEH_ERR_MEMORY = 4031, DBGEH_ERR_INTERNAL = 15700, DBGEH_ERR_FATAL = 15701,
                 DBGEH_ERR_REGULAR = 49301, DBGEH_ERR_NOLIB = 48903, DBGEH_ERR_NOACTION = 49102 };

// The host's incident-id cache callback.
typedef dbgrimidcache *(*dbgeIncIdCacheCbf)(dbgc *ctx);

int dbgeInitIncIdCache(dbgc *ctx);
int dbgeReInitIncIdCache(dbgc *ctx, int force);
// The refill the two above call; tests replace it to make tries fail.
extern int (*dbgeh_populate_seam)(dbgc *ctx, dbgrimidcache *c);

void dbgeSimErrSig(dbgc *ctx, uint64_t location);
int dbgeSimErrMap(void *ignored, dbgdArgBlock *params, uint64_t *out);

int dbgeSuspendIncident(dbgc *ctx, const uint32_t *list, const uint32_t **prev);
int dbgeSuspendClr(dbgc *ctx, const uint32_t *list);
int dbgeIsGXKInit(dbgc *ctx);
dbgex_errdesc *dbgeGetCurErrorDesc(dbgc *ctx);
uint64_t dbgeGetCurIncId(dbgc *ctx);
int dbgeGetESErrorDesc(dbgc *ctx, dbgex_errdesc *d, int32_t n);
int dbgeBuildErrorDesc(dbgc *ctx, dbgex_errdesc *d, const char *fac, uint32_t errnum, uint8_t internal,
                       uint32_t argc, ...);
int dbgeGetEFCCount(dbgc *ctx, const char *pkey, uint16_t *count);
int dbgeGetAFCCount(dbgc *ctx, uint32_t gid, uint16_t *count);
int dbgeGetAsyncActivForED(dbgc *ctx, const dbgex_errdesc *d, void *buf, uint32_t size, uint32_t *used);
int dbgeDispActionActiv(dbgc *ctx, const void *buf, int runhere);
int dbgeActionCtrlTargetFunc(dbgc *ctx, dbgdArgBlock *b, uint64_t *target);

}  // extern "C"

#endif
