// The predicate object: what a caller says about a query besides the
// relation. The iterator copies nothing out of it; binds reach the engine
// by pointer at the first fetch.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"

extern "C" {

dbgrippred *dbgrippredi_init_pred_2(dbgrippred *pred, uint32_t predid, const char *text) {
  pred->predid = predid;
  pred->predstr = text;
  pred->bcnt = 0;
  pred->having = nullptr;
  pred->obycnt = 0;
  pred->gbycnt = 0;
  pred->prjcnt = 0;
  pred->reserved = 0;
  memset(pred->updset, 0, sizeof pred->updset);
  pred->updsrc = nullptr;
  pred->options = 0;
  pred->rowcb = nullptr;
  pred->rowcbctx = nullptr;
  pred->althome = nullptr;
  pred->pdcnt = 0;
  pred->vtext = nullptr;
  return pred;
}

uint16_t dbgrippred_add_bind(dbgc *ctx, dbgrippred *pred, void *value, uint16_t len, uint32_t type, uint16_t num) {
  // The table has 100 entries: a further bind would write past it.
  if (pred->bcnt >= DBGRIP_MAX_BINDS)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrippred_add_bind_1", 2, KGE_NUM(pred->bcnt), KGE_NUM(DBGRIP_MAX_BINDS));
  dbgripbind &b = pred->binds[pred->bcnt];
  b.value = value;
  b.len = len;
  b.type = type;
  b.num = num;
  return ++pred->bcnt;
}

int dbgripafp2_add_fldprj2(dbgc *ctx, dbgrippred *pred, const char *name, uint16_t flags) {
  return dbgc_protect(ctx, [&] {
           if (pred->prjcnt >= DBGRIP_MAX_FIELDS)
             kgesin(ctx->gp, dbgc_fac(ctx), "dbgripafnm_1: max count exceeded", 2, KGE_NUM(pred->prjcnt),
                    KGE_NUM(DBGRIP_MAX_FIELDS));
           pred->prj[pred->prjcnt].flags = flags;
           pred->prj[pred->prjcnt].name = name;
           ++pred->prjcnt;
         }) == 0;
}

int dbgripafp_add_fldprj(dbgc *ctx, dbgrippred *pred, const char *name) {
  return dbgripafp2_add_fldprj2(ctx, pred, name, DBGRIP_PRJ_FIELD);
}

int dbgripapdp_add_pdpred(dbgc *ctx, dbgrippred *pred, dbgrippdpred *pd, uint32_t vrid, uint32_t brid,
                          uint32_t predid, const char *text) {
  return dbgc_protect(ctx, [&] {
           if (pred->pdcnt >= DBGRIP_MAX_PDPRED)
             kgesin(ctx->gp, dbgc_fac(ctx), "dbgripapdp_1: max pdpred exceeded", 2, KGE_NUM(pred->pdcnt),
                    KGE_NUM(DBGRIP_MAX_PDPRED));
           pd->vrid = vrid;
           pd->brid = brid;
           pd->pred.predid = predid;
           pd->pred.predstr = text;
           pred->pdp[pred->pdcnt++] = pd;
         }) == 0;
}

}  // extern "C"
