// Package finalization's health-check row. Runs are collected from three
// sources into one bounded list, which then serves as the "in" list of
// the export and of the file scan.
#include "diag/health/dbghmp.h"

#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/health/dbghmm.h"
#include "diag/health/dbghmo.h"
#include "diag/health/dbghmr.h"
#include "diag/health/dbghm_up.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

#pragma weak dbgpxExportMetadata
#pragma weak dbgpAddFileLocs

namespace {

using dbgcfr::gp;
using dbgcfr::ok;

// A full list is not an error: with 200 ids held, the 201st is dropped and the scan goes on.
// Duplicates stay in, so a run found by two passes has its report generated twice.
void add(dbghmp_runids *runs, uint64_t id) {
  if (runs->count < DBGHMP_MAX_RUNS) runs->ids[runs->count++] = id;
}

// Runs one read scan and raises if it fails. The buffer has to be the row type of rid, because the
// callbacks cast itcx->buf without a check.
void iterate(dbgc *ctx, uint32_t rid, void *buf, dbgrippred *pred, dbgripritcbf *cb, void *cbctx) {
  ok(ctx, dbgripritc_rltniter_wcbf(ctx, rid, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, buf, pred, cb, cbctx));
}

// Fills the list in three passes: runs whose source incident is in the package, runs named by the
// incidents' HmRunId keys, and runs that ended in the package's time window. It only appends, so
// the caller sets count to 0 first.
void collect(dbgc *ctx, dbgpcefctx *cef, dbghmp_runids *runs) {
  dbghmm_runrec run;
  // Capped so that neither incident pass reads past incids. With no incidents this is 0 and only
  // the time window finds runs.
  uint16_t ninc = cef->inccnt < DBGPCEF_MAX_INC ? cef->inccnt : uint16_t(DBGPCEF_MAX_INC);
  if (ninc) {
    dbgrmevec incs{ninc, DBGRM_T_SEQ, 0, 0, cef->incids};
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "src_incident_id in :1");
    dbgrippred_add_bind(ctx, &pred, &incs, 8, DBGRIP_BT_LIST, 1);
    iterate(ctx, DBGHMM_RID_RUN, &run, &pred, dbghmp_run_inclist_cbf, runs);
  }
  static const char kKey[] = "HmRunId";
  for (uint16_t i = 0; i < ninc; ++i) {
    uint64_t iid = cef->incids[i];
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "incident_id = :1 and key_name = :2");
    dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
    dbgrippred_add_bind(ctx, &pred, const_cast<char *>(kKey), 7, DBGRM_T_TEXT, 2);
    dbgrikr key;
    iterate(ctx, DBGRIM_RID_INCCKEY, &key, &pred, dbghmp_inckey_runid_cbf, runs);
  }
  dbgrippred pred;
  // Both ends count: a run that ended exactly at begin_time or end_time is taken.
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "end_time >= :1 and end_time <= :2");
  dbgrippred_add_bind(ctx, &pred, &cef->begin_time, 20, DBGRM_T_JTIM, 1);
  dbgrippred_add_bind(ctx, &pred, &cef->end_time, 20, DBGRM_T_JTIM, 2);
  iterate(ctx, DBGHMM_RID_RUN, &run, &pred, dbghmp_run_inclist_cbf, runs);
}

void runs_pred(dbgc *ctx, dbgrippred *pred, dbgrmevec *vec) {
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, "run_id in :1");
  dbgrippred_add_bind(ctx, pred, vec, 8, DBGRIP_BT_LIST, 1);
}

}  // namespace

extern "C" {

uint32_t dbghmp_run_inclist_cbf(dbgc *, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  add(static_cast<dbghmp_runids *>(cbctx), static_cast<const dbghmm_runrec *>(itcx->buf)->run_id);
  return 0;
}

uint32_t dbghmp_inckey_runid_cbf(dbgc *, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  const auto *key = static_cast<const dbgrikr *>(itcx->buf);
  // Converted from the stored value and its own length, however long.
  char text[sizeof key->value + 1];
  // The stored value may fill its field without a zero byte, so its length is capped and a
  // terminated copy goes to strtoull: "412" with length 3 gives run id 412.
  size_t n = key->value_len < sizeof key->value ? key->value_len : sizeof key->value;
  memcpy(text, key->value, n);
  text[n] = 0;
  add(static_cast<dbghmp_runids *>(cbctx), strtoull(text, nullptr, 10));
  return 0;
}

uint32_t dbghmp_run_add_file_to_pkg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  const auto *run = static_cast<const dbghmm_runrec *>(itcx->buf);
  auto *cef = static_cast<dbgpcefctx *>(cbctx);
  // The reports are generated before this scan, and that step fills report_file; a row still
  // without one breaks that order and raises instead of being skipped.
  if (run->report_file_len == 0)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbghmp_run_add_file_to_pkg_cbf-1: run report NULL.", 1, KGE_NUM(run->run_id));
  fileloc fl;
  memcpy(&fl, run->report_file, sizeof fl);
  // A weak symbol is null when nothing in the program defines it, so it is tested before the call.
  if (!dbgpAddFileLocs) kgesin(gp(ctx), dbgc_fac(ctx), "dbghmp_run_add_file_to_pkg_cbf-2", 0);
  ok(ctx, dbgpAddFileLocs(ctx, cef->pkgid, &fl, 1));
  return 0;
}

int dbghmp_prepare_run_reports(dbgc *ctx, const dbghmp_runids *runs) {
  // The first run that fails ends the loop: later runs get no new report, while those already
  // written stay.
  return dbgc_protect(ctx, [&] {
           char fname[DBGHMR_FNAME_SIZE];
           for (uint16_t i = 0; i < runs->count; ++i)
             ok(ctx, dbghmr_create_run_report(ctx, nullptr, runs->ids[i], nullptr, dbghmo_alloc, fname));
         })
             ? 0
             : 1;
}

int dbghmp_exp_run_schema_and_reports(dbgc *ctx, dbgpcefctx *cef) {
  if (!dbgpxExportMetadata) kgesin(gp(ctx), dbgc_fac(ctx), "dbghmp_exp_run_schema_and_reports-1", 0);
  dbghmp_runids runs;
  runs.count = 0;
  collect(ctx, cef, &runs);
  // This has to come before the export and the file scan: creating a report stores its file
  // reference in the run row, and both steps below read those rows.
  ok(ctx, dbghmp_prepare_run_reports(ctx, &runs));
  dbgrmevec vec{runs.count, DBGRM_T_SEQ, 0, 0, runs.ids};
  dbgrippred pred;
  runs_pred(ctx, &pred, &vec);
  dbgpxExportMetadata(ctx, cef, DBGHMM_RID_RUN, &pred);
  // The file scan gets a vector and predicate of its own, so nothing the export did to the first
  // pair carries over.
  dbgrmevec vec2{runs.count, DBGRM_T_SEQ, 0, 0, runs.ids};
  dbgrippred files;
  runs_pred(ctx, &files, &vec2);
  dbghmm_runrec run;
  iterate(ctx, DBGHMM_RID_RUN, &run, &files, dbghmp_run_add_file_to_pkg_cbf, cef);
  return 1;
}

}  // extern "C"
