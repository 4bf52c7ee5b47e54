// Health-check record operations: inserts that retry lock time-outs, reads
// by key, the named-run upsert, finding-set memberships, deletes by key and
// the batched deletes of the purge, and the store's one id sequence (that
// of HM_RUN).
#include "diag/health/dbghmm.h"

#include <cstdio>
#include <cstring>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"

void (*dbghmm_attempt_seam)(dbgc *ctx, uint32_t rid, uint32_t attempt) = nullptr;

namespace {

using dbgcfr::gp;

// One bind of an 8-byte id.
void bind_id(dbgc *ctx, dbgrippred *pred, uint64_t *id, uint16_t pos) {
  dbgrippred_add_bind(ctx, pred, id, 8, DBGRM_T_SEQ, pos);
}

// Insert with retry: each attempt under the barrier, lock time-outs
// cleared and tried again at once (each attempt already waited for the
// lock as long as the relation layer does).
void insert_retry(dbgc *ctx, uint32_t rid, void *rec) {
  kgsmp *g = gp(ctx);
  kgebar bar;
  kge_push_barrier(g, &bar);
  int ok = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    if (dbghmm_attempt_seam) dbghmm_attempt_seam(ctx, rid, attempt);
    ok = dbgrip_insdrv(ctx, &it, rid, rec, 1);
    if (ok) break;
    if (kgegec(g, 1) != DBGHM_ERR_LOCK || attempt >= DBGHM_ATTEMPTS) {
      dbgripsit_stop_iterator_p(ctx, &it);
      break;
    }
    kgeres_where(g, "dbghmm_insert_retry");
    dbgripsit_stop_iterator_p(ctx, &it);
  }
  kge_pop_barrier(g, &bar);
  if (!ok) kgerse(g);
}

// Reads the first row of a keyed predicate into rec; false when none. The
// iteration is stopped on every path.
bool read_first(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *rec, size_t size) {
  kgsmp *g = gp(ctx);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  alignas(8) uint8_t work[sizeof(dbghmm_runrec)];
  int ok = 0;
  bool found = false;
  int err = dbgc_protect(ctx, [&] {
    ok = dbgrip_relation_iterator(ctx, &it, rid, nullptr, DBGRIP_MODE_READ, work, pred);
    found = ok && !(it.flags & DBGRIPIT_EOD);
  });
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err || !ok) kgerse(g);
  if (found) memcpy(rec, work, size);
  return found;
}

void delete_by_key(dbgc *ctx, uint32_t rid, const char *text, uint64_t *k1, uint64_t *k2) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, text);
  bind_id(ctx, &pred, k1, 1);
  if (k2) bind_id(ctx, &pred, k2, 2);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, rid, nullptr, &pred, nullptr, nullptr)) kgerse(gp(ctx));
}

void batched_delete(dbgc *ctx, uint32_t rid, dbgripitcx *itcx, dbgrippred *pred) {
  int ok = dbgripdrm_dmldrv_mt(ctx, itcx, DBGRIP_ACT_DELETE, rid, nullptr, pred, nullptr, nullptr);
  // Ready for the caller's next execution with changed bind values.
  dbghmm_ready_itcx(itcx);
  if (!ok) kgerse(gp(ctx));
}

void default_name(dbghmm_runrec *rec) {
  if (rec->run_name.len != 0) return;
  snprintf(rec->run_name.text, sizeof rec->run_name.text, "HM_RUN_%llu", (unsigned long long)rec->run_id);
  rec->run_name.len = uint16_t(strlen(rec->run_name.text));
}

}  // namespace

extern "C" {

void dbghmm_ready_itcx(dbgripitcx *itcx) {
  itcx->fstatus &= ~DBGRIP_FS_EOD;
  itcx->flags &= ~DBGRIPIT_EOD;
  // A scan the iterator closed at its end starts afresh; an open one is
  // rebuilt with the current binds.
  if (itcx->flags & DBGRIPIT_OPEN)
    itcx->flags |= DBGRIPIT_RESTART;
  else
    itcx->flags &= ~DBGRIPIT_STARTED;
}

int dbghmm_alloc_newseq(dbgc *ctx, uint32_t rid, const char *name, uint64_t *first, uint32_t count) {
  (void)name;  // the catalogue entry names the relation
  kgsmp *g = gp(ctx);
  int err = dbgc_protect(ctx, [&] {
    kgebar bar;
    kge_push_barrier(g, &bar);
    int ok = 0;
    for (uint32_t attempt = 1;; ++attempt) {
      ok = dbgripasq_alloc_newseq(ctx, rid, nullptr, first, count);
      if (ok || kgegec(g, 1) != DBGHM_ERR_LOCK || attempt >= DBGHM_ATTEMPTS) break;
      kgeres_where(g, "dbghmm_alloc_newseq");
    }
    kge_pop_barrier(g, &bar);
    if (!ok) kgerse(g);
  });
  return err ? 0 : 1;
}

int dbghmm_create_run_record(dbgc *ctx, dbghmm_runrec *rec, uint64_t *run_id) {
  default_name(rec);
  insert_retry(ctx, DBGHMM_RID_RUN, rec);
  *run_id = rec->run_id;
  return 1;
}

uint32_t dbghmm_prep_runrec_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)itcx;
  auto *pair = static_cast<dbghmm_cbpair *>(cbctx);
  auto *work = static_cast<dbghmm_runrec *>(pair->work);
  if (action == DBGRIP_ACT_INSERT) {
    memcpy(work, pair->rec, sizeof *work);
    return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
  }
  if (action == DBGRIP_ACT_UPDATE) {
    uint16_t n = work->run_name.len < DBGHM_NAME_SIZE ? work->run_name.len : uint16_t(DBGHM_NAME_SIZE);
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_RUN_EXISTS, KGE_TXT(work->run_name.text, n));
  }
  kgesin(gp(ctx), dbgc_fac(ctx), "dbghmm_prep_runrec_cbf", 1, KGE_NUM(action));
  return 0;
}

int dbghmm_create_run_record2(dbgc *ctx, dbghmm_runrec *rec, uint64_t *run_id) {
  default_name(rec);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "run_name = :1");
  char name[DBGHM_NAME_SIZE + 1] = {};
  uint16_t n = rec->run_name.len < DBGHM_NAME_SIZE ? rec->run_name.len : uint16_t(DBGHM_NAME_SIZE);
  memcpy(name, rec->run_name.text, n);
  dbgrippred_add_bind(ctx, &pred, name, uint16_t(strnlen(name, n)), DBGRM_T_TEXT, 1);
  dbghmm_runrec work;
  memset(&work, 0, sizeof work);
  dbghmm_cbpair pair{&work, rec};
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGHMM_RID_RUN, &work, &pred, dbghmm_prep_runrec_cbf, &pair))
    kgerse(gp(ctx));
  *run_id = rec->run_id;
  return 1;
}

int dbghmm_create_fdg_record(dbgc *ctx, dbghmm_fdgrec *rec, uint64_t *fdg_id) {
  insert_retry(ctx, DBGHMM_RID_FDG, rec);
  *fdg_id = rec->fdg_id;
  return 1;
}

int dbghmm_create_recommendation_record(dbgc *ctx, dbghmm_recorec *rec, uint64_t *reco_id) {
  insert_retry(ctx, DBGHMM_RID_RECO, rec);
  *reco_id = rec->recommendation_id;
  return 1;
}

int dbghmm_create_fdgset_record(dbgc *ctx, dbghmm_fdgsetrec *rec) {
  insert_retry(ctx, DBGHMM_RID_FDGSET, rec);
  return 1;
}

int dbghmm_create_info_record(dbgc *ctx, dbghmm_inforec *rec) {
  insert_retry(ctx, DBGHMM_RID_INFO, rec);
  return 1;
}

int dbghmm_create_message_record(dbgc *ctx, dbghmm_msgrec *rec) {
  insert_retry(ctx, DBGHMM_RID_MSG, rec);
  return 1;
}

int dbghmm_read_runrec_byid(dbgc *ctx, uint64_t run_id, dbghmm_runrec *rec) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "run_id = :1");
  bind_id(ctx, &pred, &run_id, 1);
  if (!read_first(ctx, DBGHMM_RID_RUN, &pred, rec, sizeof *rec))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_RUN, KGE_NUM(run_id));
  return 1;
}

int dbghmm_read_runrec_byname(dbgc *ctx, const char *name, dbghmm_runrec *rec) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "run_name = :1");
  dbgrippred_add_bind(ctx, &pred, const_cast<char *>(name), uint16_t(strlen(name)), DBGRM_T_TEXT, 1);
  if (!read_first(ctx, DBGHMM_RID_RUN, &pred, rec, sizeof *rec))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_RUN_NAME, KGE_STR(name));
  return 1;
}

int dbghmm_read_fdgrec_byid(dbgc *ctx, uint64_t fdg_id, dbghmm_fdgrec *rec) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "fdg_id = :1");
  bind_id(ctx, &pred, &fdg_id, 1);
  if (!read_first(ctx, DBGHMM_RID_FDG, &pred, rec, sizeof *rec))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_FDG, KGE_NUM(fdg_id));
  return 1;
}

int dbghmm_read_recorec_byid(dbgc *ctx, uint64_t reco_id, dbghmm_recorec *rec) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "recommendation_id = :1");
  bind_id(ctx, &pred, &reco_id, 1);
  if (!read_first(ctx, DBGHMM_RID_RECO, &pred, rec, sizeof *rec))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_RECO, KGE_NUM(reco_id));
  return 1;
}

uint32_t dbghmm_update_fdgset_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)itcx;
  (void)action;
  auto *pair = static_cast<dbghmm_cbpair *>(cbctx);
  memcpy(pair->work, pair->rec, sizeof(dbghmm_fdgsetrec));
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

int dbghmm_update_fdgset_record(dbgc *ctx, uint64_t set_id, uint64_t fdg_id, uint32_t flags) {
  dbghmm_fdgsetrec rec, work;
  memset(&rec, 0, sizeof rec);
  memset(&work, 0, sizeof work);
  rec.fdg_set_id = set_id;
  rec.fdg_id = fdg_id;
  rec.flags = flags;
  rec.create_time.len = DBGHM_LEN_NOW;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "fdg_set_id = :1 and fdg_id = :2");
  bind_id(ctx, &pred, &set_id, 1);
  bind_id(ctx, &pred, &fdg_id, 2);
  dbghmm_cbpair pair{&work, &rec};
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGHMM_RID_FDGSET, &work, &pred, dbghmm_update_fdgset_cbf, &pair))
    kgerse(gp(ctx));
  return 1;
}

int dbghmm_delete_run_record(dbgc *ctx, uint64_t run_id) {
  delete_by_key(ctx, DBGHMM_RID_RUN, "run_id = :1", &run_id, nullptr);
  return 1;
}

int dbghmm_delete_fdg_record(dbgc *ctx, uint64_t fdg_id) {
  delete_by_key(ctx, DBGHMM_RID_FDG, "fdg_id = :1", &fdg_id, nullptr);
  return 1;
}

int dbghmm_delete_reco_record(dbgc *ctx, uint64_t reco_id) {
  delete_by_key(ctx, DBGHMM_RID_RECO, "recommendation_id = :1", &reco_id, nullptr);
  return 1;
}

int dbghmm_delete_fdgset_record(dbgc *ctx, uint64_t set_id, uint64_t fdg_id) {
  kgsmp *g = gp(ctx);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "fdg_set_id = :1 and fdg_id = :2");
  bind_id(ctx, &pred, &set_id, 1);
  bind_id(ctx, &pred, &fdg_id, 2);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbghmm_fdgsetrec work;
  bool second = false;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDGSET, nullptr, DBGRIP_MODE_UPDATE, &work, &pred))
      kgerse(g);
    if (it.flags & DBGRIPIT_EOD) return;
    if (!dbgrmdmdr_delete_record(ctx, it.rh, 0)) kgerse(g);
    if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDGSET, nullptr, DBGRIP_MODE_UPDATE, &work, &pred))
      kgerse(g);
    second = !(it.flags & DBGRIPIT_EOD);
  });
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err) kgerse(g);
  if (second) kgesin(g, dbgc_fac(ctx), "dbghmm_delete_fdgset_record-1", 2, KGE_NUM(set_id), KGE_NUM(fdg_id));
  return 1;
}

int dbghmm_delete_info_records(dbgc *ctx, uint64_t info_id, dbgripitcx *itcx, dbgrippred *pred) {
  if (itcx) {
    batched_delete(ctx, DBGHMM_RID_INFO, itcx, pred);
    return 1;
  }
  delete_by_key(ctx, DBGHMM_RID_INFO, "info_id = :1", &info_id, nullptr);
  return 1;
}

int dbghmm_delete_msg_records(dbgc *ctx, uint64_t objid, uint64_t msgid, dbgripitcx *itcx, dbgrippred *pred) {
  if (itcx) {
    batched_delete(ctx, DBGHMM_RID_MSG, itcx, pred);
    return 1;
  }
  delete_by_key(ctx, DBGHMM_RID_MSG, "objid = :1 and msgid = :2", &objid, &msgid);
  return 1;
}

}  // extern "C"
