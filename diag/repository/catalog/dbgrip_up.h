// Functions of layers above the catalogue that it calls or names when they
// are linked in: init actions, fetch and sweep callbacks, view functions.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIP_UP_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIP_UP_H

#include <cstdint>

// The prototypes are those of the defining layers, which include this
// header. A file that calls or names one marks it `#pragma weak <name>`
// (null while the layer is absent) and tests it before use; an unbound one
// is skipped as its comment says.
extern "C" {

struct dbgc;

// Fetch callbacks of the external relations that the catalogue names,
// defined by repository upkeep. Unbound: the entry's callback is null.
void dbgrxae_alert_ext(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens,
                       uint32_t *eod, uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl,
                       void **highv, uint16_t *highl);
void dbgrxde_dir_ext(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens,
                     uint32_t *eod, uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl,
                     void **highv, uint16_t *highl);
void dbgrxd_dual(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens, uint32_t *eod,
                 uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl, void **highv,
                 uint16_t *highl);

// The debug driver's fetch callback of its test relation, named by the
// catalogue. Unbound: the entry's callback is null.
void dbgridr2fcb_fetchcb(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens,
                         uint32_t *eod, uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl,
                         void **highv, uint16_t *highl);

// Incident layer: the sweep callback that the staged-object file types
// Incident and Incident_2 name. Unbound: those file types have none.
struct stgcx;
void dbgrimswcb_sweep_cb(dbgc *ctx, stgcx *scx);

// Application functions of the incident and packaging layers, called by
// view texts. Unbound: the function validates nothing and yields an empty
// value.
struct dbgripafreq;
void dbgrimvpv_proj_vinc_impact_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimvas_active_status_cbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFBfileStrCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFBfileSzCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFBfileTsCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVPHFSPackageHistoryFileSizeCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFFileSzCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFFileTsCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmFSFullSzDetailCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmISIncrementalSzDetailCbf(dbgc *ctx, dbgripafreq *req);
void dbgrimvif_sz_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimvif_ts_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrims_source_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrigvpv_proj_vinc_impact_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrima_advisor_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimbs_bucket_start_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimbe_bucket_end_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimvir_incident_range(dbgc *ctx, dbgripafreq *req);

// The application-function table's rows, in table order: name, function,
// result type and size, flags. dbgrip_appfunc, the evaluator's entries and
// the tests all expand this one list.
#define DBGRIPAF_ROWS(X)                                                                                      \
  X("dbgrimvpv_proj_vinc_impact_cbf", dbgrimvpv_proj_vinc_impact_cbf, DBGRM_T_TEXT, 129, 0)                  \
  X("dbgrimvas_active_status_cbf", dbgrimvas_active_status_cbf, DBGRM_T_UB4, 4, 0)                           \
  X("dbgpmVIPFBfileStrCbf", dbgpmVIPFBfileStrCbf, DBGRM_T_TEXT, 513, 0)                                      \
  X("dbgpmVIPFBfileSzCbf", dbgpmVIPFBfileSzCbf, DBGRM_T_UB8, 8, 0)                                           \
  X("dbgpmVIPFBfileTsCbf", dbgpmVIPFBfileTsCbf, DBGRM_T_TEXT, 101, 0)                                        \
  X("dbgpmVPHFSPackageHistoryFileSizeCbf", dbgpmVPHFSPackageHistoryFileSizeCbf, DBGRM_T_UB8, 8, 0)           \
  X("dbgpmVIPFFileSzCbf", dbgpmVIPFFileSzCbf, DBGRM_T_UB8, 8, 0)                                             \
  X("dbgpmVIPFFileTsCbf", dbgpmVIPFFileTsCbf, DBGRM_T_TEXT, 101, 0)                                          \
  X("dbgpmFSFullSzDetailCbf", dbgpmFSFullSzDetailCbf, DBGRM_T_UB8, 8, 0)                                     \
  X("dbgpmISIncrementalSzDetailCbf", dbgpmISIncrementalSzDetailCbf, DBGRM_T_UB8, 8, 0)                       \
  X("dbgrimvif_sz_cbf", dbgrimvif_sz_cbf, DBGRM_T_UB8, 8, 0)                                                 \
  X("dbgrimvif_ts_cbf", dbgrimvif_ts_cbf, DBGRM_T_TEXT, 101, 0)                                              \
  X("dbgrims_source_cbf", dbgrims_source_cbf, DBGRM_T_UB4, 4, 0)                                             \
  X("dbgrigvpv_proj_vinc_impact_cbf", dbgrigvpv_proj_vinc_impact_cbf, DBGRM_T_TEXT, 129, 0)                  \
  X("dbgrima_advisor_cbf", dbgrima_advisor_cbf, DBGRM_T_TEXT, 33, 0)                                         \
  X("dbgrimbs_bucket_start_cbf", dbgrimbs_bucket_start_cbf, DBGRM_T_JTIM, 20, 0)                             \
  X("dbgrimbe_bucket_end_cbf", dbgrimbe_bucket_end_cbf, DBGRM_T_JTIM, 20, 0)                                 \
  X("diag_incident_id_allocation", dbgrimvir_incident_range, DBGRM_T_TEXT, 257, DBGRIP_AF_EXTERNAL)

// Init actions of the user-action, packaging and incident-meter layers and
// the health-check store's invalidation cleanup. Unbound: the relation is
// left unseeded (still marked initialised); the cleanup of component HM
// fails with an internal error.
int dbgeumPopulateActDef(dbgc *ctx);
int dbgeumPopulatePrmDef(dbgc *ctx);
int dbgeumPopulateIncTyp(dbgc *ctx);
int dbgeumPopulateIncActMap(dbgc *ctx);
int dbgpmPopulateConfig(dbgc *ctx);
int dbgrig_impact_initialize(dbgc *ctx);
int dbgrig_pk_impacts_initialize(dbgc *ctx);
int dbghmo_internal_invalidate(dbgc *ctx, void *arg);

}  // extern "C"

#endif
