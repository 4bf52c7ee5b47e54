// Health-check objects: the id cache, runs and recommendations.
#include "diag/health/dbghmoint.h"

using namespace dbghmoint;

extern "C" {

namespace {

// The record's field holds the stored width of a file handle, as the
// catalogue lays it out; the handle is cut to it as the staging layer does.
void put_filehdl(uint8_t *field, const filehdl &fh) {
  // Clearing first leaves zeros behind a handle shorter than the field; the copy takes the smaller
  // of the two sizes.
  memset(field, 0, DBGHM_BFILE_SIZE);
  memcpy(field, &fh, sizeof fh < DBGHM_BFILE_SIZE ? sizeof fh : size_t(DBGHM_BFILE_SIZE));
}

// The field gets an initialized handle, not plain zeros, while the length of 0 says that no file
// is set.
void empty_filehdl(dbgc *ctx, uint8_t *field, uint16_t *len) {
  filehdl fh;
  memset(&fh, 0, sizeof fh);
  dbgcfr::ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
  put_filehdl(field, fh);
  *len = 0;
}

}  // namespace

// Runs a change and repeats it while it fails with the lock error, up to DBGHM_ATTEMPTS calls in
// total. Other errors end the loop at once. The callback may run again on a repeat, so it must not
// depend on running once per row. Failure is returned as 0, and callers check it.
int dbghmo_dmldrv(dbgc *ctx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred, dbghmo_dmlcbf *cb,
                  void *cbctx) {
  kgsmp *g = gp(ctx);
  kgebar bar;
  kge_push_barrier(g, &bar);
  int ok = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    ok = dbgrip_dmldrv(ctx, action, rid, buf, pred, cb, cbctx);
    if (ok || kgegec(g, 1) != DBGHM_ERR_LOCK || attempt >= DBGHM_ATTEMPTS) break;
    kgeres_where(g, "dbghmo_dmldrv");
  }
  kge_pop_barrier(g, &bar);
  return ok;
}

int dbghmo_sco_alloc_and_populate_object(dbgc *ctx, dbghmo_alloc_cbf *alloc, uint32_t block, dbghmo_scoobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "seq_cache_objpp");
    // Only the low 16 bits count, and 0 there selects the default: 0x10005 gives blocks of 5,
    // while 0x10000 gives DBGHMO_SCO_DEFAULT.
    uint32_t size = block & 0xFFFF;
    if (!size) size = DBGHMO_SCO_DEFAULT;
    uint64_t first = 0;
    dbgcfr::ok(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &first, size));
    auto *sco = static_cast<dbghmo_scoobj *>(alloc(ctx, sizeof(dbghmo_scoobj), 1, "dbghmo sco obj"));
    sco->next = first;
    sco->size = size;
    sco->used = 0;
    *out = sco;
  });
}

// Hands out ids from a reserved block and reserves another when it is used up. With next = 100 and
// size = 3, the calls return 100, 101 and 102; if the fourth reserves a block starting at 200, it
// returns 200 and leaves used at 1.
int dbghmo_sco_get_seq_id(dbgc *ctx, dbghmo_scoobj *sco, uint64_t *id) {
  return framed(ctx, [&] {
    if (!sco) null_arg(ctx, "seq_cache_objp");
    if (!id) null_arg(ctx, "seq_idp");
    if (sco->used < sco->size) {
      *id = sco->next + sco->used++;
      return;
    }
    uint64_t first = 0;
    // Reserved into a local first, so a failure leaves the cache exhausted but consistent, and the
    // next call tries again.
    dbgcfr::ok(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &first, sco->size));
    sco->next = first;
    sco->used = 1;
    *id = first;
  });
}

// Ids still left in the block are not given back, so gaps in the numbering are normal.
int dbghmo_sco_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_scoobj **scopp) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!scopp) null_arg(ctx, "seq_cache_objpp");
    if (!*scopp) return;
    freef(ctx, *scopp, "dbghmo sco free obj");
    *scopp = nullptr;
  });
}

// Hashes the hashed entries in name order, so lists with the same distinct names and values give
// the same code whatever order they were added in. The ids, types and entries without the flag
// play no part. A list with nothing to hash gives 0.
int dbghmo_get_hash_code(dbgc *ctx, const dbghmo_infolist *ifl, uint64_t *hash) {
  *hash = 0;
  if (!ifl || ifl->num_used == 0) return 1;
  auto **sorted = static_cast<const dbghmm_inforec **>(
      dbghmo_alloc(ctx, ifl->num_used * sizeof(dbghmm_inforec *), 1, "hash code alloc"));
  uint32_t n = 0;
  auto less = [](const dbghmm_inforec *a, const dbghmm_inforec *b) {
    return strcmp(a->name.text, b->name.text) < 0;  // unsigned bytes up to the zero byte
  };
  for (uint32_t i = 0; i < ifl->num_used; ++i) {
    const dbghmm_inforec *e = &ifl->recs[i];
    if (!(e->flags & DBGHMO_IFL_HASHED)) continue;
    // Insertion after every entry not greater: equal names keep list order.
    uint32_t at = n;
    // Shifts larger names up by one to open a slot. For b, a, c the array goes from b to a b to a
    // b c; the array is sized for num_used, which n cannot exceed.
    while (at > 0 && less(e, sorted[at - 1])) {
      sorted[at] = sorted[at - 1];
      --at;
    }
    sorted[at] = e;
    ++n;
  }
  uint64_t h = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Each step is seeded with the two halves of the previous result, so the code depends on the
    // whole sequence and therefore on the sorting above.
    h = kgghash2(sorted[i]->name.text, sorted[i]->name.len, uint32_t(h), uint32_t(h >> 32));
    h = kgghash2(sorted[i]->value.text, sorted[i]->value.len, uint32_t(h), uint32_t(h >> 32));
  }
  *hash = h;
  dbghmo_free(ctx, sorted, "hash code alloc");
  return 1;
}

int dbghmo_initialize_run_object(dbgc *ctx, dbghmo_runobj *obj, const char *run_name, const char *check_name,
                                 uint32_t name_id, uint32_t timeout, uint32_t mode, uint32_t flags,
                                 uint64_t src_incident_id, dbghmo_infolist *ifl) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "run_objectp");
    if (!check_name) null_arg(ctx, "check_namep");
    if (!ifl) null_arg(ctx, "run_info");
    // Built in a local record and copied to the object at the end, so a name that is refused or an
    // id that cannot be obtained leaves the object's record unchanged.
    dbghmm_runrec rec;
    memset(&rec, 0, sizeof rec);
    put_name(ctx, rec.run_name, run_name, "namep");
    put_name(ctx, rec.check_name, check_name, "check_namep");
    // obj->sco is read here, so the caller must set it before this call.
    new_ids(ctx, obj->sco, &rec.run_id, 1);
    rec.name_id = name_id;
    rec.timeout = timeout;
    rec.mode = mode;
    rec.flags = flags;
    rec.src_incident_id = src_incident_id;
    rec.status = 1;
    rec.start_time.len = DBGHM_LEN_NOW;
    rec.modified_time.len = DBGHM_LEN_NOW;
    empty_filehdl(ctx, rec.report_file, &rec.report_file_len);
    obj->rec = rec;
    obj->ifl = ifl;
    obj->ifl2 = nullptr;
  });
}

// Writes an initialized run: the run row goes in first, then the list's entries under the run's
// id. Whether the run has a name decides which create call is used.
int dbghmo_create_run_object(dbgc *ctx, dbghmo_runobj *obj, uint64_t *run_id) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "run_objectp");
    if (!run_id) null_arg(ctx, "run_idp");
    *run_id = obj->rec.run_id;
    if (obj->rec.run_name.len)
      dbghmm_create_run_record2(ctx, &obj->rec, run_id);
    else
      dbghmm_create_run_record(ctx, &obj->rec, run_id);
    insert_infos(ctx, obj->ifl, obj->rec.run_id);
  });
}

// At entry work holds the stored row. It is overwritten with the caller's record, except for the
// start and resume times, which keep their stored values.
uint32_t dbghmo_update_run_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)itcx;
  (void)action;
  auto *pair = static_cast<dbghmm_cbpair *>(cbctx);
  auto *work = static_cast<dbghmm_runrec *>(pair->work);
  // A full copy is needed, because the memcpy below overwrites the row that the two times come
  // from.
  dbghmm_runrec stored = *work;
  memcpy(work, pair->rec, sizeof *work);
  work->start_time = stored.start_time;
  work->resume_time = stored.resume_time;
  // The predicate selects a single run id, so the update stops after the first row.
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

int dbghmo_update_run_object(dbgc *ctx, dbghmo_runobj *obj, uint32_t flags) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "run_objp");
    // This changes the caller's object too, not just the stored row, and so does the end time when
    // DBGHMO_RUN_END is given.
    obj->rec.modified_time.len = DBGHM_LEN_NOW;
    if (flags & DBGHMO_RUN_END) obj->rec.end_time.len = DBGHM_LEN_NOW;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "run_id = :1");
    uint64_t id = obj->rec.run_id;
    dbgrippred_add_bind(ctx, &pred, &id, 8, DBGRM_T_SEQ, 1);
    dbghmm_runrec work;
    memset(&work, 0, sizeof work);
    // work is also the buffer given to the driver, so what the callback writes through the pair is
    // what gets stored.
    dbghmm_cbpair pair{&work, &obj->rec};
    dbgcfr::ok(ctx, dbghmo_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGHMM_RID_RUN, &work, &pred, dbghmo_update_run_cbf, &pair));
  });
}

int dbghmo_read_run_obj_byid(dbgc *ctx, uint64_t run_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                             dbghmo_runobj *obj) {
  (void)unused;
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "run_objp");
    dbghmm_read_runrec_byid(ctx, run_id, &obj->rec);
    dbghmo_infolist *ifl = nullptr;
    // The status is held back until the list is stored in the object. After a failed read,
    // dbghmo_free_run_object_contents can then still free the list that was allocated.
    int ok = dbghmo_read_ifl_obj_byid(ctx, run_id, 0, obj->rec.name_id, DBGHMO_IFL_READ_CAP, alloc, &ifl);
    obj->ifl = ifl;
    dbgcfr::ok(ctx, ok);
  });
}

int dbghmo_delete_run_object(dbgc *ctx, uint64_t run_id) {
  return framed(ctx, [&] {
    dbghmm_runrec rec;
    dbghmm_read_runrec_byid(ctx, run_id, &rec);
    dbghmm_delete_run_record(ctx, run_id);
    dbghmm_delete_info_records(ctx, run_id, nullptr, nullptr);
  });
}

// Frees the two lists but not the run object itself. Each pointer must be null or refer to a live
// list; both are null afterwards.
int dbghmo_free_run_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_runobj *obj) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!obj) null_arg(ctx, "run_objectp");
    dbgcfr::ok(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl));
    dbgcfr::ok(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl2));
  });
}

int dbghmo_initialize_recommendation_object(dbgc *ctx, dbghmo_recoobj *obj, uint64_t fdg_id, uint64_t run_id,
                                            uint32_t name_id, const char *name, uint32_t type, uint32_t flags,
                                            uint32_t rank, dbghmo_msgobj *msg, uint32_t est_repair_time,
                                            uint32_t unused1, uint32_t act_repair_time, const char *script,
                                            uint32_t unused2, dbghmo_infolist *ifl) {
  (void)unused1;
  (void)unused2;
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "reco_objp");
    if (!name) null_arg(ctx, "namep");
    if (!msg) null_arg(ctx, "reco_msgp");
    dbghmm_recorec rec;
    memset(&rec, 0, sizeof rec);
    put_name(ctx, rec.name, name, "namep");
    rec.fdg_id = fdg_id;
    rec.run_id = run_id;
    rec.name_id = name_id;
    rec.type = type;
    rec.flags = flags;
    rec.rank = rank;
    rec.est_repair_time = est_repair_time;
    rec.data_loss_time = est_repair_time;
    rec.act_repair_time = act_repair_time;
    // The count is fixed at this point, so messages must be added before this call. The read by id
    // uses the stored count as the capacity of its message object.
    rec.num_msg = msg->num_used;
    rec.create_time.len = DBGHM_LEN_NOW;
    filehdl fh;
    memset(&fh, 0, sizeof fh);
    dbgcfr::ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
    // Without a script the field still receives the initialized handle, but its length stays 0
    // from the memset.
    if (script) {
      dbgcfr::ok(ctx, dbgrfsfln_set_fileloc_namesvcalt(ctx, &fh.location, DBGR_SVC_HM, script, nullptr));
      rec.repair_script_len = DBGHM_BFILE_SIZE;
    }
    put_filehdl(rec.repair_script, fh);
    // One id is for the recommendation and one for its message group, which ties the message rows
    // to it.
    uint64_t ids[2];
    new_ids(ctx, obj->sco, ids, 2);
    rec.recommendation_id = ids[0];
    rec.msg_grpid = ids[1];
    // The object is changed after the steps that can raise, so a failed call leaves its record,
    // messages and list as they were.
    obj->rec = rec;
    msg->grpid = rec.msg_grpid;
    obj->msg = msg;
    obj->ifl = ifl;
  });
}

int dbghmo_create_recommendation_object(dbgc *ctx, dbghmo_recoobj *obj, uint64_t *reco_id) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "reco_objp");
    if (!reco_id) null_arg(ctx, "reco_idp");
    *reco_id = obj->rec.recommendation_id;
    // The messages got no ids when they were added. They must be stamped before the loop below
    // writes them, or they would be stored without the group id that a later read selects on.
    dbghmo_message_initialize_object(ctx, obj->rec.recommendation_id, obj->rec.msg_grpid, 0, obj->msg);
    if (obj->ifl) dbghmo_infolist_set_id(ctx, obj->ifl, obj->rec.recommendation_id);
    for (uint32_t i = 0; i < obj->msg->num_used; ++i) dbghmm_create_message_record(ctx, &obj->msg->recs[i]);
    insert_infos(ctx, obj->ifl, obj->rec.recommendation_id);
    // The recommendation row is written last, after its messages and information entries.
    dbghmm_create_recommendation_record(ctx, &obj->rec, reco_id);
  });
}

int dbghmo_read_recommendation_object_by_id(dbgc *ctx, uint64_t reco_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                                            dbghmo_recoobj *obj) {
  (void)unused;
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "reco_objp");
    dbghmm_read_recorec_byid(ctx, reco_id, &obj->rec);
    dbghmo_msgobj *msg = nullptr;
    int ok = dbghmo_read_msgobj_bygrpid(ctx, obj->rec.msg_grpid, uint16_t(obj->rec.num_msg), alloc, &msg);
    // Stored before the status is checked, so that a partly read group stays reachable for
    // freeing; the information list below is handled the same way.
    obj->msg = msg;
    dbgcfr::ok(ctx, ok);
    dbghmo_infolist *ifl = nullptr;
    ok = dbghmo_read_ifl_obj_byid(ctx, reco_id, 3, obj->rec.name_id, DBGHMO_IFL_READ_CAP, alloc, &ifl);
    obj->ifl = ifl;
    dbgcfr::ok(ctx, ok);
  });
}

int dbghmo_delete_recommendation_object(dbgc *ctx, uint64_t reco_id) {
  return framed(ctx, [&] {
    dbghmm_recorec rec;
    // The record is read before it is deleted because its message group id is needed for the last
    // step. A group id of 0 means there are no messages to delete.
    dbghmm_read_recorec_byid(ctx, reco_id, &rec);
    dbghmm_delete_reco_record(ctx, reco_id);
    dbghmm_delete_info_records(ctx, reco_id, nullptr, nullptr);
    if (rec.msg_grpid) dbghmm_delete_msg_records(ctx, reco_id, rec.msg_grpid, nullptr, nullptr);
  });
}

// Frees the messages and the list but not the recommendation object. Both pointers are null
// afterwards, so calling it again is harmless.
int dbghmo_free_recommendation_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_recoobj *obj) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!obj) null_arg(ctx, "reco_objp");
    dbgcfr::ok(ctx, dbghmo_message_free_object(ctx, freef, &obj->msg));
    dbgcfr::ok(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl));
  });
}

}  // extern "C"
