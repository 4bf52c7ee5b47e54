// Health-check objects: message groups, one object and one fixed array of
// messages each.
#include "diag/health/dbghmoint.h"

using namespace dbghmoint;

extern "C" {

namespace {

// Relies on the callback clearing the memory, since num_used is not set here and
// dbghmo_message_add_msg starts from it. A count of 0 is refused before anything is allocated.
dbghmo_msgobj *alloc_msgobj(dbgc *ctx, uint16_t num, dbghmo_alloc_cbf *alloc) {
  if (num == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_ZERO_COUNT, KGE_STR("num_msgs"));
  auto *obj = static_cast<dbghmo_msgobj *>(alloc(ctx, sizeof(dbghmo_msgobj), 1, "dbghmo: message object allocation"));
  obj->recs = static_cast<dbghmm_msgrec *>(alloc(ctx, size_t(num) * sizeof(dbghmm_msgrec), 1, "dbghmo: msg recs allocate"));
  obj->num_alloc = num;
  return obj;
}

// Completes a group that was read from storage. The object id is taken from the last record read,
// or is 0 when there was none.
void finish_msgobj(dbghmo_msgobj *obj, uint64_t grpid, uint32_t n) {
  obj->num_used = n;
  obj->grpid = grpid;
  obj->objid = n ? obj->recs[n - 1].objid : 0;
  obj->msgh = nullptr;
}

}  // namespace

int dbghmo_message_allocate_object(dbgc *ctx, uint16_t num_msgs, dbghmo_alloc_cbf *alloc, dbghmo_msgobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "msg_objpp");
    *out = alloc_msgobj(ctx, num_msgs, alloc);
  });
}

// Appends one message. args and lens may be null, which leaves a message with just its number.
// Object id, group id and sequence number stay zero until dbghmo_message_initialize_object sets
// them.
int dbghmo_message_add_msg(dbgc *ctx, uint32_t msgno, const char *const *args, const uint16_t *lens,
                           dbghmo_msgobj *obj) {
  return framed(ctx, [&] {
    if (!obj) null_arg(ctx, "msg_objp");
    if (obj->num_used >= obj->num_alloc) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_MSG_FULL);
    // Every argument is checked before the entry is touched.
    for (uint32_t a = 0; a < DBGHMO_MSG_ARGS && args && lens; ++a)
      if (args[a] && lens[a] > DBGHM_VALUE_MAX) {
        char name[8];
        // Arguments are numbered from 1 in the error, so index 0 is reported as "arg1".
        snprintf(name, sizeof name, "arg%u", a + 1);
        too_long(ctx, name, strlen(name), args[a], lens[a]);
      }
    dbghmm_msgrec *e = &obj->recs[obj->num_used];
    memset(e, 0, sizeof *e);
    e->msgno = msgno;
    for (uint32_t a = 0; a < DBGHMO_MSG_ARGS && args && lens; ++a) {
      // A null argument is skipped but keeps its place: with the second one null, the third still
      // lands in args[2] and args[1] has length 0.
      if (!args[a]) continue;
      memcpy(e->args[a].text, args[a], lens[a]);
      e->args[a].len = lens[a];
    }
    ++obj->num_used;
  });
}

// Call this after the last message is added and before the records are written, as
// dbghmo_create_recommendation_object does; messages added later would miss their ids.
int dbghmo_message_initialize_object(dbgc *ctx, uint64_t objid, uint64_t grpid, uint32_t reserved,
                                     dbghmo_msgobj *obj) {
  (void)ctx;
  (void)reserved;
  obj->objid = objid;
  obj->grpid = grpid;
  for (uint32_t i = 0; i < obj->num_used; ++i) {
    obj->recs[i].objid = objid;
    // The record's msgid holds the group id, and it is the column the read by group selects on.
    // seqno gives the position within the group, starting at 0.
    obj->recs[i].msgid = grpid;
    obj->recs[i].seqno = i;
  }
  return 1;
}

int dbghmo_message_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_msgobj **objpp) {
  return framed(ctx, [&] {
    if (!freef) null_arg(ctx, "free_funcp");
    if (!objpp) null_arg(ctx, "msg_objpp");
    dbghmo_msgobj *obj = *objpp;
    if (!obj) return;
    // The array is freed before the object that holds its address. Clearing the caller's pointer
    // afterwards makes a repeated call do nothing.
    if (obj->recs) freef(ctx, obj->recs, "dbghmo msgobj recp");
    freef(ctx, obj, "dbghmo msgobjp");
    *objpp = nullptr;
  });
}

// Reads at most num_msgs records of a group. Further rows are left unread without an error, unlike
// the information list reader, which raises when rows exceed its capacity. num_msgs must not be 0.
int dbghmo_read_msgobj_bygrpid(dbgc *ctx, uint64_t grpid, uint16_t num_msgs, dbghmo_alloc_cbf *alloc,
                               dbghmo_msgobj **out) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "msg_objpp");
    dbghmo_msgobj *obj = alloc_msgobj(ctx, num_msgs, alloc);
    *out = obj;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "msgid = :1");
    dbgrippred_add_bind(ctx, &pred, &grpid, 8, DBGRM_T_SEQ, 1);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    uint32_t n = 0;
    // The iterator keeps one record buffer for the whole scan.
    dbghmm_msgrec row;
    int err = dbgc_protect(ctx, [&] {
      while (n < obj->num_alloc) {
        if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_MSG, nullptr, DBGRIP_MODE_READ, &row, &pred))
          kgerse(gp(ctx));
        if (it.flags & DBGRIPIT_EOD) break;
        memcpy(&obj->recs[n++], &row, sizeof row);
      }
    });
    // Runs after success and failure alike, before a caught error is raised again, so the iterator
    // does not stay open.
    dbgripsit_stop_iterator_p(ctx, &it);
    if (err) kgerse(gp(ctx));
    finish_msgobj(obj, grpid, n);
  });
}

// Reads a group through an iterator and predicate owned by the caller, expecting num_msgs rows. If
// the scan ends short, it is repeated once. Expecting 3 and finding 2, n returns to 0 and the
// second scan overwrites the records from the start.
int dbghmo_read_msgobj_mt_bygrpid(dbgc *ctx, uint64_t grpid, uint16_t num_msgs, dbghmo_alloc_cbf *alloc,
                                  dbghmo_msgobj **out, dbgripitcx *itcx, dbgrippred *pred) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!out) null_arg(ctx, "msg_objpp");
    if (!itcx) null_arg(ctx, "msg_itcxp");
    dbghmo_msgobj *obj = alloc_msgobj(ctx, num_msgs, alloc);
    *out = obj;
    uint32_t n = 0;
    bool rescanned = false;
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, itcx, DBGHMM_RID_MSG, nullptr, DBGRIP_MODE_READ, nullptr, pred))
        kgerse(gp(ctx));
      if (!(itcx->flags & DBGRIPIT_EOD)) {
        // No record buffer was passed to the iterator, so the row is taken from the iterator's own
        // buffer and must be copied before the next step.
        memcpy(&obj->recs[n++], itcx->buf, sizeof(dbghmm_msgrec));
        if (n >= obj->num_alloc) break;
        continue;
      }
      if (n >= obj->num_alloc) break;
      if (!rescanned) {
        // Rows may still have been on their way in: one more scan.
        rescanned = true;
        n = 0;
        dbghmm_ready_itcx(itcx);
        continue;
      }
      // A second short scan is not fatal: the iterator and block state are dumped, a soft error is
      // recorded, and the caller gets the n records found.
      dbgripditcx_dump_itcx(ctx, itcx);
      if (itcx->rh) dbgrmsddb_dump_bucket(ctx, itcx->rh);
      uint64_t push = 0;
      bool pushed = dbgecPushPtr_int(ctx, 0x01060019u, itcx->rh,
                                     "FILE:dbghmo LINE:2942 FUNCTION:dbghmo_read_msgobj_mt_bygrpid() ID:dbgec*", &push);
      if (itcx->rh) dbgrmbldf_dump_file(ctx, itcx->rh);
      kgesoftnmierr(gp(ctx), dbgc_fac(ctx), "dbghmo_read_msgobj_mt_bygrpid", 1, KGE_NUM(grpid));
      // Popped only if the push succeeded, to keep the context stack balanced.
      if (pushed) dbgecPop(ctx, push);
      break;
    }
    // The iterator belongs to the caller, so it is made ready for another use instead of being
    // stopped.
    dbghmm_ready_itcx(itcx);
    finish_msgobj(obj, grpid, n);
  });
}

}  // extern "C"
