// Problem update: the service request and bug number of existing problems,
// the only fields a caller may change after creation.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimx.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"

namespace {

// Both texts sit in 65-byte fields: 64 bytes and a terminator.
constexpr uint16_t kTextMax = DBGRIM_TEXT_MAX;

void check_len(dbgc *ctx, const char *field, uint16_t len) {
  if (len > kTextMax)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrimdmlcb_exec_updprob_1", 2, KGE_STR(field), KGE_NUM(len));
}

void copy_text(char *dst, uint16_t *dlen, const char *src, uint16_t len) {
  memcpy(dst, src, len);
  dst[len] = '\0';
  *dlen = len;
}

}  // namespace

void dbgrimdmlcb_exec_updprob(dbgc *ctx, dbgrimdmlctx *req, dbgripr *row) {
  // Checked before either field is touched, so a refused request leaves the
  // row as it was.
  if (req->mask & DBGRIM_PM_SR) check_len(ctx, "service_request", req->prob.sr_len);
  if (req->mask & DBGRIM_PM_BUG) check_len(ctx, "bug_number", req->prob.bug_len);
  if (req->mask & DBGRIM_PM_SR) copy_text(row->sr, &row->sr_len, req->prob.sr, req->prob.sr_len);
  if (req->mask & DBGRIM_PM_BUG) copy_text(row->bug, &row->bug_len, req->prob.bug, req->prob.bug_len);
}

void dbgrimupwp_upd_prob_wpred(dbgc *ctx, dbgrimdmlctx *req, dbgrippred *pred) {
  req->opcode = DBGRIM_OP_PROBLEM;
  // Refused before the driver runs: no row is read or written.
  if (req->mask & DBGRIM_PM_SR) check_len(ctx, "service_request", req->prob.sr_len);
  if (req->mask & DBGRIM_PM_BUG) check_len(ctx, "bug_number", req->prob.bug_len);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGRIM_RID_PROBLEM, nullptr, pred, &dbgrimdmlcb_dml_cbf, req))
    kgerse(ctx->gp);
}

int dbgrimuppr_update_problem(dbgc *ctx, dbgrimdmlctx *req, uint64_t pid) {
  if (!ctx) return 0;
  return dbgc_protect(ctx, [&] {
           dbgrippred pred;
           dbgrippredi_init_pred_2(&pred, 1, nullptr);   // "problem_id = :1"
           dbgrippred_add_bind(ctx, &pred, &pid, 8, DBGRM_T_SEQ, 1);
           dbgrimupwp_upd_prob_wpred(ctx, req, &pred);
         })
             ? 0
             : 1;
}
