// Problem update (service request and bug number of existing problems) and
// the export of the incident relations: by the time window of a package and
// by a list of incident ids into export files of the current directory.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMX_H
#define QUILL_DIAG_INCIDENT_DBGRIMX_H

#include <cstdint>

#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrim_up.h"

extern "C" {

// Problem update: the caller fills the mask (DBGRIM_PM_*) and the texts of
// the request's problem image; the opcode is set here. A text longer than
// 64 bytes is refused with the internal error "dbgrimdmlcb_exec_updprob_1"
// and the row keeps its values.
int dbgrimuppr_update_problem(dbgc *ctx, dbgrimdmlctx *req, uint64_t pid);
void dbgrimupwp_upd_prob_wpred(dbgc *ctx, dbgrimdmlctx *req, dbgrippred *pred);   // raises
void dbgrimdmlcb_exec_updprob(dbgc *ctx, dbgrimdmlctx *req, dbgripr *row);         // raises

// Lowest and highest incident and problem ids of a scan; an empty scan
// leaves lowest above highest, which selects nothing.
struct dbgrimirange {
  uint64_t iid_lo;
  uint64_t iid_hi;
  uint64_t pid_lo;
  uint64_t pid_hi;
};

// The list bind of an "in :1" predicate is the engine's vector record
// (dbgrmevec: count, element type 5, pointer to the ids).
struct dbgrmevec;

int dbgrimxistm_exp_incsch_bytime(dbgc *ctx, dbgpcefctx *cef);
uint32_t dbgrimxgircb_get_irange_cb(dbgc *ctx, dbgripitcx *itcx, void *range);
// Writes INCIDENT.dmp, INCCKEY.dmp, INCIDENT_FILE.dmp and PROBLEM.dmp into
// the current directory.
int dbgrimxis_exp_incsch_bylist(dbgc *ctx, uint64_t *iids, uint16_t count);
// Collects the problem id of each incident the predicate selects into
// pids, which has room for the list's count; raises.
void dbgrimgpl_get_problist(dbgc *ctx, dbgrippred *pred, dbgrmevec *list, uint64_t *pids);
uint32_t dbgrimxicb_inclist_cb(dbgc *ctx, dbgripitcx *itcx, void *list);

}  // extern "C"

#endif
