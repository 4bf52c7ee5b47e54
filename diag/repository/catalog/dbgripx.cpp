// Callback iteration and the DML driver: a scan that calls a per-row
// callback after every fetch, and one action (insert, update, upsert,
// delete, insert-if-absent) performed on the rows a predicate selects,
// inside a relation transaction when the context's transaction mode asks.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripiti.h"
#include "diag/repository/engine/dbgrmapi.h"

namespace {

using dbgcfr::gp;

// For these lengths only the length itself is handed on, and no value bytes are moved.
bool nocopy(uint16_t len) { return len == 0 || len > DBGRIP_LEN_NOCOPY; }

// One field of a source record in the context's layout into its value
// buffer; the length from the source's slot, else the one held.
void copy_field(dbgc *ctx, dbgripitcx *itcx, uint16_t i, const uint8_t *src) {
  const dbgripfi &f = itcx->fip[i];
  uint16_t e = itcx->fidx[i];
  // Skips fields that have no value buffer in this context or no place in the record.
  if (e >= DBGRIP_MAX_FIELDS || f.foff == DBGRIP_NOSLOT) return;
  uint16_t len = itcx->lens[e];
  if (f.loff != DBGRIP_NOSLOT) memcpy(&len, src + f.loff, 2);
  // Stored before the no-copy test, so that a zero or special length still reaches the engine
  // although its bytes are left alone.
  itcx->lens[e] = len;
  if (nocopy(len)) return;
  // A length beyond the field would write past its buffer.
  if (len > f.size)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripxdml_exec_dmlact_2: length exceeds field", 3, KGE_STR(f.fname ? f.fname : ""),
           KGE_NUM(len), KGE_NUM(f.size));
  // memmove, unlike memcpy, allows the source record to overlap the context's value buffers.
  memmove(itcx->vals[e], src + f.foff, len);
}

// Answers 0 for each row, which lets the scan run on to the end of data, where the row count is
// complete.
uint32_t count_cb(dbgc *, dbgripitcx *itcx, void *out) {
  if (!(itcx->flags & DBGRIPIT_EOD)) return 0;
  *static_cast<uint32_t *>(out) = itcx->rcount;
  return DBGRIP_CB_STOP;
}

}  // namespace

extern "C" {

// Ties each action to the callback that the iteration runs for it. The driver searches by action
// and raises for one that is not listed. Upsert has its own callback because insert or update can
// be chosen only once the scan has shown whether a row exists.
const dbgripdmlact dbgripdmlacttab[DBGRIP_DMLACT_COUNT] = {
    {DBGRIP_ACT_INSERT, DBGRIP_MODE_UPDATE, 1, &dbgripppcb_prep_perform_cbf},
    {DBGRIP_ACT_UPDATE, DBGRIP_MODE_UPDATE, 0, &dbgripppcb_prep_perform_cbf},
    {DBGRIP_ACT_UPSERT, DBGRIP_MODE_UPDATE, 0, &dbgrip_upsert_cbf},
    {DBGRIP_ACT_DELETE, DBGRIP_MODE_UPDATE, 0, &dbgripppcb_prep_perform_cbf},
    {DBGRIP_ACT_INSNX, DBGRIP_MODE_UPDATE, 1, &dbgripppcb_prep_perform_cbf},
};

// Both accessors give the address of context state, so a change made by one driver call is seen by
// calls nested in its callbacks.
uint16_t *dbgrip_xact_mode(dbgc *ctx) { return &ctx->rel_state1; }
uint16_t *dbgrip_xact_depth(dbgc *ctx) { return &ctx->rel_state3; }

int dbgripxdml_exec_dmlact(dbgc *ctx, dbgripitcx *itcx, uint32_t action, const void *src) {
  return dbgc_protect(ctx, [&] {
           // Has to come first: insert passes lens to the engine, and copy_field falls back on it
           // for a field without a length slot.
           if (!dbgriprfdl_refresh_dlens(ctx, itcx, DBGRIP_DL_TOENG)) kgerse(gp(ctx));
           if (src)
             for (uint16_t i = 0; i < itcx->fcnt; ++i) copy_field(ctx, itcx, i, static_cast<const uint8_t *>(src));
           // Upsert is not accepted here. dbgrip_upsert_cbf turns it into insert or update before
           // calling.
           switch (action) {
             case DBGRIP_ACT_INSERT:
             case DBGRIP_ACT_INSNX:
               if (!dbgrmdmir_insert_record(ctx, itcx->rh, itcx->vals, itcx->lens)) kgerse(gp(ctx));
               break;
             case DBGRIP_ACT_UPDATE: {
               const dbgrippred *pred = itcx->pred;
               if (pred && pred->updsrc) {
                 // Only fields marked in the update set are taken from updsrc, the others keep
                 // what the fetch delivered. The second bound keeps the index inside the bitmap.
                 for (uint16_t i = 0; i < itcx->fcnt && i < 8 * DBGRIP_UPDSET_BYTES; ++i)
                   if (pred->updset[i / 8] & (1u << (i % 8)))
                     copy_field(ctx, itcx, i, static_cast<const uint8_t *>(pred->updsrc));
               }
               if (!dbgrip::update_row(ctx, itcx->rh)) kgerse(gp(ctx));
               break;
             }
             case DBGRIP_ACT_DELETE:
               if (!dbgrip::delete_row(ctx, itcx->rh)) kgerse(gp(ctx));
               break;
             default:
               kgesin(gp(ctx), dbgc_fac(ctx), "dbgripxdml_exec_dmlact_1: invalid DML action.", 1, KGE_NUM(action));
           }
         }) == 0;
}

uint32_t dbgripppcb_prep_perform_cbf(dbgc *ctx, dbgripitcx *itcx, void *arg) {
  auto *dc = static_cast<dbgripdmlcx *>(arg);
  // At the end of data there is no current row to act on.
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  // Without a user callback each row is acted on. With one, an answer lacking PERFORM leaves the
  // row untouched, and the scan goes on unless STOP is also set.
  uint32_t ans = dc->cb ? dc->cb(ctx, itcx, dc->cbctx, dc->action) : DBGRIP_CB_PERFORM;
  if (!(ans & DBGRIP_CB_PERFORM)) return ans;
  if (dc->action == DBGRIP_ACT_INSNX) {
    // For insert-if-absent cbctx must point to a dbgripinx pointer. The batch action does the work
    // in one go, so the scan ends here.
    dbgrip::batch_action(ctx, itcx, static_cast<dbgripinx **>(dc->cbctx));
    return DBGRIP_CB_STOP;
  }
  if (!dbgripxdml_exec_dmlact(ctx, itcx, dc->action, nullptr)) kgerse(gp(ctx));
  // An insert fetches no rows that could run out, so without a callback to end it one record is
  // written and the loop stopped. A callback that wants to insert several records answers PERFORM,
  // and adds STOP on the last.
  if (dc->action == DBGRIP_ACT_INSERT && !dc->cb) return DBGRIP_CB_STOP;
  return ans;
}

uint32_t dbgrip_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *arg) {
  auto *dc = static_cast<dbgripdmlcx *>(arg);
  if (!dc->cb) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrip_upsert_cbf_1: CBF must tbe provided", 0);
  if (dc->action != DBGRIP_ACT_UPSERT)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgrip_upsert_cbf_2: illegal action", 1, KGE_NUM(dc->action));
  uint32_t ans;
  // If the predicate selects two rows, the callback is asked twice with UPDATE, and the end of
  // data then finds rcount 2 and stops. An answer with STOP on the first row leaves the second
  // unchanged.
  if (!(itcx->flags & DBGRIPIT_EOD)) {
    ans = dc->cb(ctx, itcx, dc->cbctx, DBGRIP_ACT_UPDATE);
    if ((ans & DBGRIP_CB_PERFORM) && !dbgripxdml_exec_dmlact(ctx, itcx, DBGRIP_ACT_UPDATE, nullptr)) kgerse(gp(ctx));
  } else if (itcx->rcount == 0) {
    // The scan ended without a single row, so the record is absent and the callback fills the
    // buffer for an insert.
    ans = dc->cb(ctx, itcx, dc->cbctx, DBGRIP_ACT_INSERT);
    if ((ans & DBGRIP_CB_PERFORM) && !dbgripxdml_exec_dmlact(ctx, itcx, DBGRIP_ACT_INSERT, nullptr)) kgerse(gp(ctx));
  } else {
    ans = DBGRIP_CB_STOP;
  }
  return ans;
}

int dbgripricm_rltniter_wcbf_mt(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, uint32_t action,
                                uint32_t mode, void *buf, dbgrippred *pred, dbgripritcbf *cb, void *cbctx) {
  dbgripitcx own;
  dbgripitcx *x = itcx;
  // A caller without an iterator context gets a local one, which lasts for this call only.
  if (!x) {
    dbgripclr_clear_itcx(&own);
    x = &own;
  }
  int err = dbgc_protect(ctx, [&] {
    // A caller's own context must have been cleared before its first use. The magic catches one
    // that was not before its flags are relied on.
    if (x->magic != DBGRIPITCX_MAGIC)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripitcx: forgot clr_itcx", 1, KGE_NUM(x->magic));
    // The callback also runs at the end of data, where an upsert still has to insert, so the
    // iterator is asked not to close by itself. Stopping it is then up to the loop below.
    x->flags |= DBGRIPIT_KEEPOPEN;
    bool nofetch = action == DBGRIP_ACT_INSERT || action == DBGRIP_ACT_INSNX;
    if (nofetch) x->flags |= DBGRIPIT_NOFETCH;
    if (action == DBGRIP_ACT_DELETE) x->flags |= DBGRIPIT_DELETING;
    uint32_t ans = 0;
    while (!((x->flags & DBGRIPIT_STARTED) && (x->flags & DBGRIPIT_EOD)) && !(ans & DBGRIP_CB_STOP)) {
      if (!dbgrip_relation_iterator(ctx, x, rid, name, mode, buf, pred)) kgerse(gp(ctx));
      if (cb) ans = cb(ctx, x, cbctx);
      // Stops once the callback has seen the last row or asked to end. With CBKEEP set the
      // iterator stays open, and the caller has to stop it.
      if (!(x->flags & DBGRIPIT_CBKEEP) && ((ans & DBGRIP_CB_STOP) || (x->flags & DBGRIPIT_EOD)))
        if (!dbgripsit_stop_iterator_p(ctx, x)) kgerse(gp(ctx));
      // Nothing is fetched and nobody answers: one pass is all there is.
      if (!cb && nofetch) break;
    }
    // Finishes the pass that left the loop through the break above.
    if (!cb && nofetch && !(x->flags & DBGRIPIT_CBKEEP) && !dbgripsit_stop_iterator_p(ctx, x)) kgerse(gp(ctx));
  });
  // The error is not raised again: the iterator is cleaned up and 0 tells the caller to do it.
  if (err) {
    dbgripicl_iter_cleanup(ctx, x);
    return 0;
  }
  return 1;
}

int dbgripritc_rltniter_wcbf(dbgc *ctx, uint32_t rid, const char *name, uint32_t action, uint32_t mode, void *buf,
                             dbgrippred *pred, dbgripritcbf *cb, void *cbctx) {
  return dbgripricm_rltniter_wcbf_mt(ctx, nullptr, rid, name, action, mode, buf, pred, cb, cbctx);
}

int dbgripdrm_dmldrv_mt(dbgc *ctx, dbgripitcx *itcx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred,
                        dbgripdmlcbf *cb, void *cbctx) {
  uint16_t &xmode = *dbgrip_xact_mode(ctx);
  uint16_t &depth = *dbgrip_xact_depth(ctx);
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  bool counted = false;
  int err = dbgc_protect(ctx, [&] {
    if (xmode != DBGRIP_XM_NONE) {
      // Only the outermost call with no open transaction begins one. A call made from a callback
      // joins the one already running.
      if (!*cur && depth == 0 && !dbgrmxcbt_begin_transaction(ctx, cur, pred ? pred->althome : nullptr))
        kgerse(gp(ctx));
      ++depth;
      // Tells the failure path whether depth still includes this call.
      counted = true;
    }
    const dbgripdmlact *a = nullptr;
    for (const dbgripdmlact &t : dbgripdmlacttab)
      if (t.action == action) a = &t;
    if (!a) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrip_dml_drv_1: unsupported DML action.", 1, KGE_NUM(action));
    dbgripdmlcx dc{action, cbctx, cb};
    if (!dbgripricm_rltniter_wcbf_mt(ctx, itcx, rid, nullptr, action, a->mode, buf, pred, a->cb, &dc))
      kgerse(gp(ctx));
    if (counted) {
      --depth;
      // Cleared before the commit, so that a failing commit does not lower depth a second time.
      counted = false;
      // In AUTO mode a nested call takes depth from 2 to 1 and commits nothing, then the outer
      // call takes it to 0 and commits both. In OPEN mode the transaction is left for the caller
      // to end.
      if (xmode == DBGRIP_XM_AUTO && depth == 0 && !dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_COMMIT))
        kgerse(gp(ctx));
    }
  });
  if (!err) return 1;
  if (counted) --depth;
  // Unlike the commit, the rollback does not wait for depth 0, so a failure in a nested call
  // undoes the outer call's changes too.
  if (xmode == DBGRIP_XM_AUTO || xmode == DBGRIP_XM_OPEN) {
    // The before image stays so that the change is rolled back; the error
    // being reported stays on top.
    int32_t before = kgetop(gp(ctx));
    dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_ROLLBACK);
    kge::drop_to(gp(ctx), before);
  }
  return 0;
}

int dbgrip_dmldrv(dbgc *ctx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred, dbgripdmlcbf *cb,
                  void *cbctx) {
  return dbgripdrm_dmldrv_mt(ctx, nullptr, action, rid, buf, pred, cb, cbctx);
}

int dbgripgrc_get_rcount(dbgc *ctx, uint32_t rid, dbgrippred *pred, uint32_t *count) {
  *count = 0;
  // The count is written only at the end of data, so a failed scan leaves the 0 set above.
  return dbgripricm_rltniter_wcbf_mt(ctx, nullptr, rid, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, nullptr, pred,
                                     &count_cb, count);
}

}  // extern "C"
