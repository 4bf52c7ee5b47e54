// Shared inside the row access layer: the engine's query clauses and fetch
// services as the iterator applies them, and small helpers.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPITI_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPITI_H

#include "diag/repository/catalog/dbgripit.h"

namespace dbgrip {

inline const char *althome(const dbgripitcx *itcx) { return itcx->pred ? itcx->pred->althome : nullptr; }

// 1, or 0 with the error kept.
int group_by(dbgc *ctx, dbgrmmdrh *rh, const dbgrippred *pred);
int having_by(dbgc *ctx, dbgrmmdrh *rh, const char *having);
int order_by(dbgc *ctx, dbgrmmdrh *rh, const dbgrippred *pred);
int reset_query(dbgc *ctx, dbgrmmdrh *rh, bool full);
int update_row(dbgc *ctx, dbgrmmdrh *rh);
int delete_row(dbgc *ctx, dbgrmmdrh *rh);
// Raise.
void fetch_services(dbgc *ctx, dbgripitcx *itcx);
void resolver_service(dbgc *ctx, dbgripitcx *itcx);
// The application functions as the engine's evaluator resolves and calls
// them: the rows of dbgrip_appfunc behind the evaluator's own types.
__attribute__((visibility("hidden"))) void app_resolver(dbgc *ctx, const char *name, uint32_t *type,
                                                        int16_t *width, dbgrmeappfn *fn, uint32_t *extra);
// The insert pass of an insert-if-absent batch on the open context.
void batch_action(dbgc *ctx, dbgripitcx *itcx, dbgripinx **ref);

}  // namespace dbgrip

#endif
