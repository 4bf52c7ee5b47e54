// Health-check objects: findings and finding sets.
#include "diag/health/dbghmoint.h"

using namespace dbghmoint;

extern "C" {

namespace {

// The stored row and the object share name id, version and information
// list: the row's list is read and compared with the object's. Each row is
// tested by itself, its status included.
bool same_finding(dbgc *ctx, const dbghmm_fdgrec &row, const dbghmm_fdgrec &want, dbghmo_infolist *ifl,
                  bool any_status, bool allow_zero_hash) {
  if (row.name_id != want.name_id || row.version != want.version) return false;
  if (!any_status && row.status != DBGHMO_FDG_OPEN) return false;
  if (row.hash_code == 0 && allow_zero_hash) return true;
  dbghmo_infolist *other = nullptr;
  int ok = dbghmo_read_ifl_obj_byid(ctx, row.fdg_id, 2, row.name_id, DBGHMO_IFL_READ_CAP, dbghmo_alloc, &other);
  uint32_t eq = 0;
  if (ok && ifl) dbghmo_compare_ifl_objects(ifl, other, &eq);
  if (other) dbghmo_infolist_free_object(ctx, dbghmo_free, &other);
  dbgcfr::ok(ctx, ok);
  return eq == 1;
}

dbgrippred hash_pred(dbgc *ctx, uint64_t *hash) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "hash_code = :1");
  dbgrippred_add_bind(ctx, &pred, hash, 8, DBGRM_T_UB8, 1);
  return pred;
}

// Scans the rows of the object's hash in read mode for a stored finding the
// object repeats (dup: non-duplicate rows, status by flag 4) or its parent
// (any status); 0 when none.
uint64_t search_read(dbgc *ctx, const dbghmo_fdgobj *obj, bool any_status) {
  uint64_t hash = obj->rec.hash_code;
  dbgrippred pred = hash_pred(ctx, &hash);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbghmm_fdgrec row;
  uint64_t found = 0;
  int err = dbgc_protect(ctx, [&] {
    for (;;) {
      dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDG, nullptr, DBGRIP_MODE_READ, &row, &pred));
      if (it.flags & DBGRIPIT_EOD) break;
      if (row.flags & DBGHMO_FDGREC_DUP) continue;
      if (same_finding(ctx, row, obj->rec, obj->ifl, any_status, true)) {
        found = row.fdg_id;
        break;
      }
    }
  });
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err) kgerse(gp(ctx));
  return found;
}

void mark_dup(dbghmo_fdgobj *obj, uint64_t found) {
  obj->rec.flags |= DBGHMO_FDGREC_DUP;
  obj->flags |= DBGHMO_FDG_DUP;
  obj->fdg_id = found;
}

void create_fdg_record(dbgc *ctx, dbghmo_fdgobj *obj) {
  kgsmp *g = gp(ctx);
  bool any = (obj->flags & DBGHMO_FDG_ANYSTATUS) != 0;
  uint64_t found = search_read(ctx, obj, any);
  if (found) {
    mark_dup(obj, found);
    uint64_t id;
    dbghmm_create_fdg_record(ctx, &obj->rec, &id);
    return;
  }
  // Search again holding the relation for writing, and insert through the
  // same open scan, so a duplicate stored meanwhile is still seen.
  uint64_t hash = obj->rec.hash_code;
  dbgrippred pred = hash_pred(ctx, &hash);
  dbgripitcx it;
  dbghmm_fdgrec row;
  bool have = false;
  kgebar bar;
  kge_push_barrier(g, &bar);
  int ok = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    dbgripclr_clear_itcx(&it);
    it.flags |= DBGRIPIT_KEEPOPEN;
    ok = dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDG, nullptr, DBGRIP_MODE_UPDATE, &row, &pred);
    if (ok || kgegec(g, 1) != DBGHM_ERR_LOCK || attempt >= DBGHM_ATTEMPTS) break;
    kgeres_where(g, "dbghmo_create_fdg_record");
    dbgripsit_stop_iterator_p(ctx, &it);
  }
  kge_pop_barrier(g, &bar);
  if (!ok) {
    dbgripsit_stop_iterator_p(ctx, &it);
    kgerse(g);
  }
  have = !(it.flags & DBGRIPIT_EOD);
  int err = dbgc_protect(ctx, [&] {
    while (have) {
      if (!(row.flags & DBGHMO_FDGREC_DUP) && same_finding(ctx, row, obj->rec, obj->ifl, any, true)) {
        mark_dup(obj, row.fdg_id);
        break;
      }
      dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDG, nullptr, DBGRIP_MODE_UPDATE, &row, &pred));
      have = !(it.flags & DBGRIPIT_EOD);
    }
    dbgcfr::ok(ctx, dbgripxdml_exec_dmlact(ctx, &it, DBGRIP_ACT_INSERT, &obj->rec));
  });
  int serr = dbgripsit_stop_iterator_p(ctx, &it) ? 0 : 1;
  if (err || serr) kgerse(g);
}

void update_fdg(dbgc *ctx, uint64_t id, dbghmo_dmlcbf *cb, void *cbctx) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "fdg_id = :1");
  dbgrippred_add_bind(ctx, &pred, &id, 8, DBGRM_T_SEQ, 1);
  dbghmm_fdgrec work;
  memset(&work, 0, sizeof work);
  dbgcfr::ok(ctx, dbghmo_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGHMM_RID_FDG, &work, &pred, cb, cbctx));
}

void stamp_msgs(dbgc *ctx, dbghmo_fdgobj *obj, uint64_t id) {
  if (obj->msg) dbghmo_message_initialize_object(ctx, id, obj->rec.msg_grpid, 0, obj->msg);
  if (obj->dmsg) dbghmo_message_initialize_object(ctx, id, obj->rec.damage_msggrp_id, 0, obj->dmsg);
}

}  // namespace

uint32_t dbghmo_update_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  auto *obj = static_cast<dbghmo_fdgobj *>(cbctx);
  dbghmm_fdgrec *w = row_of(itcx);
  dbghm_jtim created = w->create_time;
  *w = obj->rec;
  w->create_time = created;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t dbghmo_inc_child_count_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  auto *obj = static_cast<dbghmo_fdgobj *>(cbctx);
  dbghmm_fdgrec *w = row_of(itcx);
  ++w->child_count;
  if (w->status == DBGHMO_FDG_CLOSED) {
    w->status = DBGHMO_FDG_OPEN;
    w->close_reason = 0;
    w->create_time.len = DBGHM_LEN_NOW;
  }
  w->priority = obj->rec.priority;
  w->modified_time.len = DBGHM_LEN_NOW;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t dbghmo_dec_child_count_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  uint32_t n = *static_cast<uint32_t *>(cbctx);
  dbghmm_fdgrec *w = row_of(itcx);
  w->child_count = w->child_count > n ? w->child_count - n : 0;
  if (w->child_count == 0) {
    w->status = DBGHMO_FDG_CLOSED;
    w->close_reason = DBGHMO_CLOSE_LAST_CHILD;
  }
  w->modified_time.len = DBGHM_LEN_NOW;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t dbghmo_close_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  (void)ctx;
  (void)action;
  dbghmm_fdgrec *w = row_of(itcx);
  w->close_reason = *static_cast<uint32_t *>(cbctx);
  w->status = DBGHMO_FDG_CLOSED;
  w->modified_time.len = DBGHM_LEN_NOW;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

int dbghmo_initialize_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint64_t run_id, uint32_t name_id,
                                 const char *name, uint32_t clsname_id, const char *clsname, uint32_t type,
                                 uint32_t priority, uint32_t flags, uint32_t version, dbghmo_msgobj *msg,
                                 dbghmo_msgobj *dmsg, dbghmo_infolist *ifl, dbghmo_fdgobj *parent) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "fdg_objp");
    if (!name) null_arg(ctx, "namep");
    if (!clsname) null_arg(ctx, "clsnamep");
    if (!msg) null_arg(ctx, "fdg_msgp");
    dbghmm_fdgrec rec = obj->rec;  // the record flags stay as the caller set them
    put_name(ctx, rec.name, name, "namep");
    put_name(ctx, rec.clsname, clsname, "clsnamep");
    rec.run_id = run_id;
    rec.pfdg_id = parent ? parent->fdg_id : 0;
    rec.name_id = name_id;
    rec.clsname_id = clsname_id;
    rec.type = type;
    rec.priority = priority;
    rec.version = version;
    rec.status = DBGHMO_FDG_OPEN;
    uint64_t ids[3];
    new_ids(ctx, obj->sco, ids, 3);
    rec.fdg_id = ids[0];
    rec.msg_grpid = ids[1];
    rec.num_msg = msg->num_used;
    msg->grpid = rec.msg_grpid;
    if (dmsg) {
      rec.damage_msggrp_id = ids[2];
      rec.num_damage_msg = dmsg->num_used;
      dmsg->grpid = rec.damage_msggrp_id;
    } else {
      rec.damage_msggrp_id = 0;
      rec.num_damage_msg = 0;
    }
    rec.child_count = 0;
    rec.create_time.len = DBGHM_LEN_NOW;
    rec.modified_time.len = 0;
    rec.close_reason = 0;
    rec.instance_number = 0;
    rec.spare_ub8 = 0;
    dbghmo_get_hash_code(ctx, ifl, &rec.hash_code);
    obj->rec = rec;
    obj->fdg_id = rec.fdg_id;
    obj->ifl = ifl;
    obj->msg = msg;
    obj->dmsg = dmsg;
    obj->flags = flags;
    obj->parent = parent;
  });
}

int dbghmo_create_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint64_t *fdg_id) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "fdg_objp");
    if (!fdg_id) null_arg(ctx, "fdg_idp");
    uint64_t id = obj->rec.fdg_id;
    *fdg_id = id;
    stamp_msgs(ctx, obj, id);
    if (obj->ifl) dbghmo_infolist_set_id(ctx, obj->ifl, id);
    for (dbghmo_msgobj *m : {obj->msg, obj->dmsg})
      if (m)
        for (uint32_t i = 0; i < m->num_used; ++i) dbghmm_create_message_record(ctx, &m->recs[i]);
    insert_infos(ctx, obj->ifl, id);
    create_fdg_record(ctx, obj);
    if (obj->parent && !(obj->flags & DBGHMO_FDG_DUP)) {
      obj->parent->rec.priority = obj->rec.priority;
      dbgcfr::ok(ctx, dbghmo_update_fdg_object(ctx, obj->parent, DBGHMO_UPD_ADD_CHILD));
    }
  });
}

int dbghmo_update_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint32_t mode) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "fdg_objp");
    if (mode & DBGHMO_UPD_ADD_CHILD)
      update_fdg(ctx, obj->fdg_id, dbghmo_inc_child_count_cbf, obj);
    else
      update_fdg(ctx, obj->rec.fdg_id, dbghmo_update_fdg_cbf, obj);
  });
}

int dbghmo_get_parent_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint32_t unused, uint64_t *fdg_id) {
  (void)unused;
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "fdg_objp");
    if (!fdg_id) null_arg(ctx, "fdg_idp");
    uint64_t found = search_read(ctx, obj, true);
    obj->flags |= DBGHMO_FDG_ANYSTATUS;
    if (found) {
      *fdg_id = found;
      obj->fdg_id = found;
      dbghmm_read_fdgrec_byid(ctx, found, &obj->rec);
      stamp_msgs(ctx, obj, found);
      if (obj->ifl) dbghmo_infolist_set_id(ctx, obj->ifl, found);
      return;
    }
    obj->rec.status = DBGHMO_FDG_CLOSED;
    uint64_t own = 0;
    dbgcfr::ok(ctx, dbghmo_create_fdg_object(ctx, obj, &own));
    *fdg_id = obj->fdg_id;
  });
}

int dbghmo_read_fdg_object_by_id(dbgc *ctx, uint64_t fdg_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                                 dbghmo_fdgobj *obj) {
  (void)unused;
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "fdg_objp");
    dbghmm_read_fdgrec_byid(ctx, fdg_id, &obj->rec);
    dbghmo_msgobj *m = nullptr;
    int ok = dbghmo_read_msgobj_bygrpid(ctx, obj->rec.msg_grpid, uint16_t(obj->rec.num_msg), alloc, &m);
    obj->msg = m;
    dbgcfr::ok(ctx, ok);
    obj->dmsg = nullptr;
    if (uint16_t(obj->rec.num_damage_msg) > 0) {
      dbghmo_msgobj *d = nullptr;
      ok = dbghmo_read_msgobj_bygrpid(ctx, obj->rec.damage_msggrp_id, uint16_t(obj->rec.num_damage_msg), alloc, &d);
      obj->dmsg = d;
      dbgcfr::ok(ctx, ok);
    }
    dbghmo_infolist *ifl = nullptr;
    ok = dbghmo_read_ifl_obj_byid(ctx, fdg_id, 2, obj->rec.name_id, DBGHMO_IFL_READ_CAP, alloc, &ifl);
    obj->ifl = ifl;
    dbgcfr::ok(ctx, ok);
  });
}

int dbghmo_close_finding(dbgc *ctx, uint64_t fdg_id, uint32_t reason) {
  return framed(ctx, [&] {
    dbghmo_fdgobj obj;
    memset(&obj, 0, sizeof obj);
    int rok = dbghmo_read_fdg_object_by_id(ctx, fdg_id, 0, dbghmo_alloc, &obj);
    if (!rok) {
      dbghmo_free_fdg_object_contents(ctx, dbghmo_free, &obj);
      kgerse(gp(ctx));
    }
    // The equal open rows are gathered first and updated after the scan.
    std::vector<std::pair<uint64_t, bool>> rows;
    uint64_t hash = obj.rec.hash_code;
    dbgrippred pred = hash_pred(ctx, &hash);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbghmm_fdgrec row;
    int err = dbgc_protect(ctx, [&] {
      for (;;) {
        dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDG, nullptr, DBGRIP_MODE_READ, &row, &pred));
        if (it.flags & DBGRIPIT_EOD) break;
        if (same_finding(ctx, row, obj.rec, obj.ifl, false, false))
          rows.emplace_back(row.fdg_id, !(row.flags & DBGHMO_FDGREC_DUP));
      }
    });
    dbgripsit_stop_iterator_p(ctx, &it);
    uint32_t count = 0;
    bool failed = err != 0;
    for (size_t i = 0; i < rows.size() && !failed; ++i) {
      uint32_t r = reason;
      failed = dbgc_protect(ctx, [&] { update_fdg(ctx, rows[i].first, dbghmo_close_fdg_cbf, &r); }) != 0;
      if (!failed && rows[i].second) ++count;
    }
    int perr = 0;
    if (obj.rec.pfdg_id && count > 0)
      perr = dbgc_protect(ctx, [&] { update_fdg(ctx, obj.rec.pfdg_id, dbghmo_dec_child_count_cbf, &count); });
    dbghmo_free_fdg_object_contents(ctx, dbghmo_free, &obj);
    if (failed || perr) kgerse(gp(ctx));
  });
}

int dbghmo_delete_fdg_object(dbgc *ctx, uint64_t fdg_id) {
  return framed(ctx, [&] {
    dbghmm_fdgrec rec;
    dbghmm_read_fdgrec_byid(ctx, fdg_id, &rec);
    dbghmm_delete_fdg_record(ctx, fdg_id);
    dbghmm_delete_info_records(ctx, fdg_id, nullptr, nullptr);
    if (rec.msg_grpid) dbghmm_delete_msg_records(ctx, fdg_id, rec.msg_grpid, nullptr, nullptr);
    if (rec.damage_msggrp_id) dbghmm_delete_msg_records(ctx, fdg_id, rec.damage_msggrp_id, nullptr, nullptr);
  });
}

int dbghmo_free_fdg_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_fdgobj *obj) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!obj) null_arg(ctx, "fdg_objp");
    dbgcfr::ok(ctx, dbghmo_infolist_free_object(ctx, freef, &obj->ifl));
    dbgcfr::ok(ctx, dbghmo_message_free_object(ctx, freef, &obj->msg));
    dbgcfr::ok(ctx, dbghmo_message_free_object(ctx, freef, &obj->dmsg));
  });
}

int dbghmo_fdgset_allocate_object(dbgc *ctx, uint16_t num_fdgs, dbghmo_alloc_cbf *alloc, dbghmo_fdgsetobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "fdgset_objpp");
    if (num_fdgs == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_ZERO_COUNT, KGE_STR("num_fdgs"));
    auto *set = static_cast<dbghmo_fdgsetobj *>(alloc(ctx, sizeof(dbghmo_fdgsetobj), 1, "dbghmo:fdgset:alloc"));
    set->ids = static_cast<uint64_t *>(alloc(ctx, size_t(num_fdgs) * 8, 1, "dbghmo:fdgset:alloc: recp"));
    set->num_alloc = num_fdgs;
    *out = set;
  });
}

int dbghmo_add_fdg_to_fdgset_object(dbgc *ctx, uint64_t fdg_id, dbghmo_fdgsetobj *set) {
  return framed(ctx, [&] {
    if (!set) null_arg(ctx, "fdgset_objp");
    if (set->num_used >= set->num_alloc) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_SET_FULL);
    set->ids[set->num_used++] = fdg_id;
  });
}

int dbghmo_create_fdgset_object(dbgc *ctx, dbghmo_fdgsetobj *set, uint64_t *set_id) {
  return framed(ctx, [&] {
    if (!set) null_arg(ctx, "fs_objectp");
    if (!set_id) null_arg(ctx, "fs_idp");
    uint64_t id = 0;
    dbgcfr::ok(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &id, 1));
    set->set_id = id;
    *set_id = id;
    for (uint32_t i = 0; i < set->num_used; ++i) {
      dbghmm_fdgsetrec r;
      memset(&r, 0, sizeof r);
      r.fdg_set_id = id;
      r.fdg_id = set->ids[i];
      r.create_time.len = DBGHM_LEN_NOW;
      dbghmm_create_fdgset_record(ctx, &r);
    }
  });
}

int dbghmo_read_fdgset_object_by_id(dbgc *ctx, uint64_t set_id, dbghmo_alloc_cbf *alloc, dbghmo_fdgsetobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "fs_objectpp");
    dbghmo_fdgsetobj *set = nullptr;
    dbgcfr::ok(ctx, dbghmo_fdgset_allocate_object(ctx, DBGHMO_FDGSET_READ_CAP, alloc, &set));
    *out = set;
    set->set_id = set_id;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "fdg_set_id = :1");
    dbgrippred_add_bind(ctx, &pred, &set_id, 8, DBGRM_T_SEQ, 1);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbghmm_fdgsetrec row;
    int err = dbgc_protect(ctx, [&] {
      for (;;) {
        dbgcfr::ok(ctx, dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDGSET, nullptr, DBGRIP_MODE_READ, &row, &pred));
        if (it.flags & DBGRIPIT_EOD) break;
        set->ids[set->num_used++] = row.fdg_id;
        if (set->num_used == set->num_alloc) {
          uint32_t cap = set->num_used + DBGHMO_FDGSET_GROW;
          auto *ids = static_cast<uint64_t *>(alloc(ctx, size_t(cap) * 8, 1, "allocate bigger fdglist "));
          memcpy(ids, set->ids, size_t(set->num_used) * 8);
          // The read has no free callback; the standard pair's old array
          // goes back to the context heap at once.
          if (alloc == dbghmo_alloc) dbghmo_free(ctx, set->ids, "dbghmo:fdgset:alloc: recp");
          set->ids = ids;
          set->num_alloc = cap;
        }
      }
    });
    dbgripsit_stop_iterator_p(ctx, &it);
    if (err) kgerse(gp(ctx));
  });
}

int dbghmo_fdgset_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_fdgsetobj **setpp) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!setpp) null_arg(ctx, "fdgset_objpp");
    dbghmo_fdgsetobj *set = *setpp;
    if (!set) return;
    if (set->ids) freef(ctx, set->ids, "dbghmo:fdgset:alloc: recp");
    freef(ctx, set, "dbghmo:fdgset:alloc");
    *setpp = nullptr;
  });
}

}  // extern "C"
