// Export hooks of the packaging service for the user-action relations and
// the console's activity log. Each exports through the packaging service
// and raises on failure; each returns 1.
#ifndef QUILL_DIAG_EXTRACTOR_DBGUP_H
#define QUILL_DIAG_EXTRACTOR_DBGUP_H

#include <cstdint>

#include "diag/incident/dbgrim_up.h"

extern "C" {

int dbgeumExportActDef(dbgc *ctx, dbgpcefctx *cef);
int dbgeumExportPrmDef(dbgc *ctx, dbgpcefctx *cef);
int dbgeumExportAct(dbgc *ctx, dbgpcefctx *cef);
int dbgeumExportPrm(dbgc *ctx, dbgpcefctx *cef);
int dbgeumExportIncType(dbgc *ctx, dbgpcefctx *cef);
int dbgeumExportIncTypeMap(dbgc *ctx, dbgpcefctx *cef);
int dbgupExportUserActLogs(dbgc *ctx, dbgpcefctx *cef);
// The rows of rid that belong to the package's incidents.
int dbgpeumExportIncList(dbgc *ctx, dbgpcefctx *cef, uint32_t rid);

}  // extern "C"

#endif
