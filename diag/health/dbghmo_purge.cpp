// Health-check objects: validity of the health-check data, the
// invalidation cleanup and the retention purge.
#include "diag/health/dbghmoint.h"

using namespace dbghmoint;

extern "C" {

uint32_t dbghmo_close_all_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  dbghmm_fdgrec *w = row_of(itcx);
  if (w->status != DBGHMO_FDG_OPEN) return 0;
  w->status = DBGHMO_FDG_CLOSED;
  w->close_reason = *static_cast<uint32_t *>(cbctx);
  w->modified_time.len = DBGHM_LEN_NOW;
  w->child_count = 0;
  return DBGRIP_CB_PERFORM;
}

int dbghmo_is_hm_data_valid(dbgc *ctx, uint32_t *valid) {
  return framed(ctx, [&] {
    if (!valid) kgesin(gp(ctx), dbgc_fac(ctx), "dbghmo_is_hm_data_valid-1", 0);
    *valid = 1;
    dbgruinviv_is_valid(ctx, DBGRUINV_COMP_HM, valid);
  });
}

int dbghmo_perform_invalidation(dbgc *ctx, uint32_t flags) {
  return framed(ctx, [&] {
    dbgruinvi_invalidate_int(ctx, DBGRUINV_COMP_HM, 0);
    if (flags & 0x1) {
      dbgruinvc_cleanup(ctx, DBGRUINV_COMP_HM, nullptr);
      dbgruinvi_invalidate_int(ctx, DBGRUINV_COMP_HM, 1);
    }
  });
}

int dbghmo_perform_validation(dbgc *ctx) {
  return framed(ctx, [&] {
    uint32_t valid = 1;
    dbgruinviv_is_valid(ctx, DBGRUINV_COMP_HM, &valid);
    if (valid) return;
    dbgruinvc_cleanup(ctx, DBGRUINV_COMP_HM, nullptr);
    dbgruinvi_invalidate_int(ctx, DBGRUINV_COMP_HM, 1);
  });
}

int dbghmo_internal_invalidate(dbgc *ctx, void *arg) {
  (void)arg;
  return framed(ctx, [&] {
    uint32_t valid = 1;
    dbgruinviv_is_valid(ctx, DBGRUINV_COMP_HM, &valid);
    if (valid) kgesin(gp(ctx), dbgc_fac(ctx), "dbghmo_internal_invalidate-1", 0);
    uint32_t reason = DBGHMO_CLOSE_INVALIDATED;
    dbgcfr::ok(ctx, dbghmo_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGHMM_RID_FDG, nullptr, nullptr, dbghmo_close_all_fdg_cbf,
                                &reason));
  });
}

namespace {

// One id list of the purge bound to its prepared delete.
struct PurgeList {
  uint64_t ids[DBGHMO_PURGE_BATCH];
  dbgrmevec vec{0, DBGRM_T_SEQ, 0, 0, ids};
  dbgrippred pred;
  dbgripitcx it;
  PurgeList(dbgc *ctx, const char *text) {
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, text);
    dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 1);
    dbgripclr_clear_itcx(&it);
    it.flags |= DBGRIPIT_KEEPOPEN | DBGRIPIT_CBKEEP | DBGRIPIT_SVC32;
  }
  bool full() const { return vec.count >= DBGHMO_PURGE_BATCH; }
  void add(uint64_t id) { ids[vec.count++] = id; }
};

struct PassDef {
  uint32_t rid;
  const char *pred;                // the rows that are old enough
  const char *owners;              // the same rows of one batch by id
};
const PassDef kPasses[3] = {
    {DBGHMM_RID_RUN, "start_time < :1", "run_id in :1 and start_time < :2"},
    {DBGHMM_RID_FDG, "status = 1 and create_time < :1", "fdg_id in :1 and status = 1 and create_time < :2"},
    {DBGHMM_RID_RECO, "create_time < :1", "recommendation_id in :1 and create_time < :2"},
};

}  // namespace

// Each batch of at most 500 old rows is gathered by a read scan, then their
// information and message rows are deleted, and the rows themselves last:
// a purge cut short at any point leaves no dependent row without its owner,
// and the next purge finds the owners again.
int dbghmo_purge_hm_schema(dbgc *ctx, const ldidate *exp, uint32_t automatic) {
  if (!exp) return 1;
  auto *info = static_cast<PurgeList *>(dbghmo_alloc(ctx, sizeof(PurgeList), 1, "dbghmo purge lists"));
  auto *msgs = static_cast<PurgeList *>(dbghmo_alloc(ctx, sizeof(PurgeList), 1, "dbghmo purge lists"));
  new (info) PurgeList(ctx, "info_id in :1");
  new (msgs) PurgeList(ctx, "msgid in :1");
  ldidate cut = *exp;
  dbgripitcx scan;
  dbgripclr_clear_itcx(&scan);
  int err = dbgc_protect(ctx, [&] {
    auto flush_msgs = [&] {
      if (!msgs->vec.count) return;
      dbghmm_delete_msg_records(ctx, 0, 0, &msgs->it, &msgs->pred);
      msgs->vec.count = 0;
    };
    auto add_msg = [&](uint64_t id) {
      if (msgs->full()) flush_msgs();
      msgs->add(id);
    };
    for (const PassDef &pass : kPasses) {
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, pass.pred);
      dbgrippred_add_bind(ctx, &pred, &cut, uint16_t(sizeof cut), DBGRM_T_JTIM, 1);
      // The owners of a batch: their ids are the information list's.
      dbgrippred opred;
      dbgrippredi_init_pred_2(&opred, DBGRIP_NOPRED, pass.owners);
      dbgrippred_add_bind(ctx, &opred, &info->vec, 8, DBGRIP_BT_LIST, 1);
      dbgrippred_add_bind(ctx, &opred, &cut, uint16_t(sizeof cut), DBGRM_T_JTIM, 2);
      for (;;) {
        info->vec.count = 0;
        msgs->vec.count = 0;
        dbgripclr_clear_itcx(&scan);
        alignas(8) uint8_t row[sizeof(dbghmm_runrec)];
        while (!info->full()) {
          dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &scan, pass.rid, nullptr, DBGRIP_MODE_READ, row, &pred));
          if (scan.flags & DBGRIPIT_EOD) break;
          if (pass.rid == DBGHMM_RID_RUN) {
            info->add(reinterpret_cast<dbghmm_runrec *>(row)->run_id);
          } else if (pass.rid == DBGHMM_RID_FDG) {
            auto *f = reinterpret_cast<dbghmm_fdgrec *>(row);
            info->add(f->fdg_id);
            add_msg(f->msg_grpid);
            add_msg(f->damage_msggrp_id);
          } else {
            auto *r = reinterpret_cast<dbghmm_recorec *>(row);
            info->add(r->recommendation_id);
            add_msg(r->msg_grpid);
          }
        }
        dbgcfr::ok(ctx, dbgripsit_stop_iterator_p(ctx, &scan));
        uint32_t batch = info->vec.count;
        if (!batch) break;
        flush_msgs();
        // The owner ids stay in the list for the owners' delete.
        dbghmm_delete_info_records(ctx, 0, &info->it, &info->pred);
        dbgcfr::ok(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, pass.rid, nullptr, &opred, nullptr, nullptr));
        info->vec.count = 0;
        if ((automatic & 0x1) || batch < DBGHMO_PURGE_BATCH) break;
      }
    }
  });
  if (err) dbgripsit_stop_iterator_p(ctx, &scan);
  dbgripsit_stop_iterator_p(ctx, &info->it);
  dbgripsit_stop_iterator_p(ctx, &msgs->it);
  dbghmo_free(ctx, info, "dbghmo purge lists");
  dbghmo_free(ctx, msgs, "dbghmo purge lists");
  if (err) return 0;
  return 1;
}

}  // extern "C"
