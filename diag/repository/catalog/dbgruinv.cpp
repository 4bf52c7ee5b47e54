// Component invalidation: a component marks its repository data invalid,
// and later checks the mark, runs its cleanup and marks it valid again.
#include "diag/repository/catalog/dbgruinv.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "kernel/kgapi.h"

#pragma weak dbghmo_internal_invalidate

namespace {

constexpr const char *kName = "hvd_invalidation";
constexpr const char *kPred = "compid = :1";

// The accepted ids 0 and 1 are also indexes into dbgruinvt, so a new component needs a row at its
// own position as well as a test here.
bool known(uint32_t compid) { return compid == DBGRUINV_COMP_FOO || compid == DBGRUINV_COMP_HM; }

// The bind takes the address of compid, so the variable has to live until the query is done.
// Callers pass their own parameter for that reason.
void select_comp(dbgc *ctx, dbgrippred *pred, uint32_t *compid) {
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, kPred);
  dbgrippred_add_bind(ctx, pred, compid, 4, DBGRM_T_UB4, 1);
}

}  // namespace

extern "C" {

int dbgrupinvf_invalidate_foo(dbgc *ctx, void *arg) {
  (void)arg;
  if (ctx->printf_out) ctx->printf_out(ctx->gp, "In the cleanup of foo invalidation \n");
  return 1;
}

// Rows are found by position and not by a search, so their order has to follow the component ids.
extern const dbgruinv_compdef dbgruinvt[3] = {
    {DBGRUINV_COMP_FOO, "FOO", 1, 0, dbgrupinvf_invalidate_foo},
    {DBGRUINV_COMP_HM, "HM", 1, 0, dbghmo_internal_invalidate},
    {DBGRUINV_END, nullptr, 0, 0, nullptr},
};

int dbgruinviv_is_valid(dbgc *ctx, uint32_t compid, uint32_t *valid) {
  kgsmp *gp = ctx->gp;
  if (!known(compid)) kgesin(gp, dbgc_fac(ctx), "1:dbgruinviv_is_valid", 1, KGE_NUM(compid));
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrippred pred;
  select_comp(ctx, &pred, &compid);
  // Only this column is asked for, so the rest of rec should not be relied on.
  if (!dbgripafp_add_fldprj(ctx, &pred, "valid")) kgerse(gp);
  dbgruinv_rec rec;
  memset(&rec, 0, sizeof rec);
  if (!dbgrip_relation_iterator(ctx, &itcx, DBGRUINV_RID, kName, DBGRIP_MODE_READ, &rec, &pred)) kgerse(gp);
  // A component without a row has never been marked, and that counts as valid.
  if (itcx.flags & DBGRIPIT_EOD) {
    *valid = 1;
    return 1;
  }
  *valid = rec.valid ? 1 : 0;
  if (!dbgripsit_stop_iterator_p(ctx, &itcx)) kgerse(gp);
  return 1;
}

uint32_t dbgruiuc_inv_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *mark, uint32_t action) {
  const dbgruinv_rec *m = static_cast<const dbgruinv_rec *>(mark);
  dbgruinv_rec *row = static_cast<dbgruinv_rec *>(itcx->buf);
  // A new row takes the whole mark. An existing one changes only in valid and keeps its other
  // columns.
  if (action == DBGRIP_ACT_INSERT)
    memcpy(row, m, sizeof *m);
  else if (action == DBGRIP_ACT_UPDATE)
    row->valid = m->valid;
  else
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgruiuc_inv_upsert_cbf-1: unsupported DML action.", 1, KGE_NUM(action));
  // There is one mark per component, so the scan ends after the first row.
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

int dbgruinvi_invalidate_int(dbgc *ctx, uint32_t compid, uint32_t valid) {
  kgsmp *gp = ctx->gp;
  if (!known(compid)) kgesin(gp, dbgc_fac(ctx), "1:dbgruinvi_invalidate", 1, KGE_NUM(compid));
  dbgruinv_rec mark;
  memset(&mark, 0, sizeof mark);
  mark.compid = compid;
  // Any nonzero value is stored as 1.
  mark.valid = valid ? 1 : 0;
  dbgrippred pred;
  select_comp(ctx, &pred, &compid);
  // The scan fetches into row while the callback reads from mark. With one record for both, the
  // fetch would overwrite the new value.
  dbgruinv_rec row;
  memset(&row, 0, sizeof row);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRUINV_RID, &row, &pred, dbgruiuc_inv_upsert_cbf, &mark)) kgerse(gp);
  return 1;
}

// Runs the cleanup but leaves the mark as it is. Setting it valid again takes a separate call of
// dbgruinvi_invalidate_int.
int dbgruinvc_cleanup(dbgc *ctx, uint32_t compid, void *arg) {
  kgsmp *gp = ctx->gp;
  if (!known(compid)) kgesin(gp, dbgc_fac(ctx), "1:dbgruinvi_invalidate", 1, KGE_NUM(compid));
  dbgruinvcbf *cb = dbgruinvt[compid].cleanup;
  // The health store's cleanup is linked with that layer: without it the
  // data cannot be cleaned, which is no success.
  if (!cb) kgesin(gp, dbgc_fac(ctx), "dbgruinvc_cleanup_1: no cleanup", 1, KGE_NUM(compid));
  if (!cb(ctx, arg)) {
    // An error the callback has recorded is passed on in preference to the general one, so the
    // caller gets either 1 or a raise.
    if (kgetop(gp) > 0) kgerse(gp);
    kgesin(gp, dbgc_fac(ctx), "dbgruinvc_cleanup_2: cleanup failed", 1, KGE_NUM(compid));
  }
  return 1;
}

}  // extern "C"
