// The health-check store's part of package finalization: the runs of the
// package's incidents and time window, their reports regenerated, their
// HM_RUN rows exported and their report files added to the package.
#ifndef QUILL_DIAG_HEALTH_DBGHMP_H
#define QUILL_DIAG_HEALTH_DBGHMP_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgpcefctx;
struct dbgripitcx;

enum : uint32_t { DBGHMP_MAX_RUNS = 200 };

// The run ids collected, in the order found; the same id may come twice.
struct dbghmp_runids {
  uint64_t ids[DBGHMP_MAX_RUNS];
  uint16_t count;
};

// Row 20 of the finalization table: 1, or raises (the table reads no
// result; a failure must reach its warning file).
int dbghmp_exp_run_schema_and_reports(dbgc *ctx, dbgpcefctx *cef);
// 1, or 0 with the error kept.
int dbghmp_prepare_run_reports(dbgc *ctx, const dbghmp_runids *runs);
// Row callbacks (context: the collection, or the callback context).
uint32_t dbghmp_run_inclist_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx);
uint32_t dbghmp_inckey_runid_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx);
uint32_t dbghmp_run_add_file_to_pkg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx);

}  // extern "C"

#endif
