// Query predicates on a relation handle: the WHERE, internal and HAVING
// slots with their binds, and the field resolver the evaluator calls for
// every name of a predicate text.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/language/dbgvapi.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgapi.h"

extern "C" {
// These two strings are the values behind positions -8 and -9 in the field resolver. The asm
// labels give them symbol names with a dot, which C++ identifiers cannot spell.
const char dbgrmqm_t_0[2] __asm__("dbgrmqm_t.0") = "T";
const char dbgrmqm_f_0[2] __asm__("dbgrmqm_f.0") = "F";
}

namespace {

// The resolver hands out the addresses of these lengths through a const_cast, so they need static
// storage and nothing may write through the pointers.
const int16_t kTfSize = 1;       // dbgrmqm_tf_sz
const int16_t kRecnoSize = 4;    // dbgrmqm_recno_sz

// Gives the address of the handle's predicate pointer rather than the pointer, so that compiling
// can fill the slot in place. An unknown slot gives null, which the callers turn into an internal
// error.
void **slot_of(dbgrmmdrh *rh, uint32_t slot) {
  switch (slot) {
    case DBGRMQM_WHERE: return &rh->pred;
    case DBGRMQM_INTERNAL: return &rh->inner_pred;
    case DBGRMQM_HAVING: return &rh->having_pred;
  }
  return nullptr;
}

// Steps shared by compile and bind: handle, buffers, a scan not started.
void check_prepared(dbgc *ctx, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
  dbgrmmd_check_handle(ctx, rh);
  if (!(rh->flags & DBGRMMD_HF_BUFFERS)) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_BUFFERS, KGE_NUM(2));
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  // START is the window in which predicates and binds may change. A missing scan counts as
  // started; a query reset sets START again.
  if (!ss || !(ss->flags & DBGRMQM_SF_START)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_STARTED);
}

// Runs the body under dbgc_protect and turns a raised error into a 0 return. The handle is pushed
// only if its magic matches, so a null or foreign handle still reaches the body, whose own checks
// raise the proper error. The pop sits outside the protected part so that it happens on failure
// too.
template <class F>
int on_handle(dbgc *ctx, dbgrmmdrh *rh, const char *where, F &&body) {
  uint64_t id = 0;
  bool pushed = false;
  int err = dbgc_protect(ctx, [&] {
    if (rh && rh->magic == DBGRMMD_HANDLE_MAGIC) {
      id = dbgrmmd_push(ctx, rh, where);
      pushed = true;
    }
    body();
  });
  if (pushed) dbgrmmd_pop(ctx, id);
  return err ? 0 : 1;
}

// The evaluator's name callback has no result.
void resolve(dbgc *ctx, const char *name, void *frc, void **value, int16_t **lenp, int16_t *width, uint32_t *type,
             uint32_t *flags, int16_t *tag) {
  dbgrmqmpff_predicate_find_field(ctx, name, frc, value, lenp, width, type, flags, tag);
}

}  // namespace

extern "C" {

// Converts a field's type to the stored form (stored nonzero) or back from it. The integer range
// moves by DBGRM_T_BO_DELTA, while JTIM and BFILE have the separate stored codes 23 and 22. So
// JTIM becomes 23 with stored set, and 23 becomes JTIM again without it; types outside these cases
// pass through unchanged.
uint32_t dbgrmqmgt_get_typ(const dbgrmmdfd *fd, uint32_t stored) {
  uint32_t t = fd->type;
  if (stored) {
    if (t >= DBGRM_T_UB8 && t <= DBGRM_T_SEQ) return t + DBGRM_T_BO_DELTA;
    if (t == DBGRM_T_JTIM) return 23;
    if (t == DBGRM_T_BFILE) return 22;
    return t;
  }
  if (t >= DBGRM_T_BO_UB8 && t <= DBGRM_T_BO_SEQ) return t - DBGRM_T_BO_DELTA;
  if (t == 22) return DBGRM_T_BFILE;
  if (t == 23) return DBGRM_T_JTIM;
  return t;
}

// Undoes only the integer shift. Unlike dbgrmqmgt_get_typ with stored 0, it leaves 22 and 23 as
// they are.
uint32_t dbgrmqmst_set_typ(const dbgrmmdfd *fd) {
  uint32_t t = fd->type;
  return t >= DBGRM_T_BO_UB8 && t <= DBGRM_T_BO_SEQ ? t - DBGRM_T_BO_DELTA : t;
}

// Resolves a name to the addresses of its value and length, not to a value, so one compiled
// predicate can be evaluated against row after row. Positions from 0 up are fields, negative ones
// are built-in names. For "*" and the handle's own fields *flags is not written, so the caller
// must initialise it.
int16_t dbgrmqmpff_predicate_find_field(dbgc *ctx, const char *name, void *frcp, void **value, int16_t **lenp,
                                        int16_t *width, uint32_t *type, uint32_t *flags, int16_t *tag) {
  kgsmp *gp = ctx->gp;
  auto *frc = static_cast<dbgrmqmfrc *>(frcp);
  dbgrmmdrh *rh = frc->rh;
  if (name[0] == '*' && name[1] == 0) {
    *width = 8;
    *type = frc->stored ? DBGRM_T_BO_UB8 : DBGRM_T_UB8;
    *value = rh->values[0];
    *lenp = reinterpret_cast<int16_t *>(rh->lengths[0]);
    // "*" borrows the buffers of field 0, so field 0 is marked as read by the predicate.
    rh->pred_reads[0] |= 1;
    *tag = 0;
    return 0;
  }
  int16_t pos = 0;
  dbgrmmdrh *owner = rh;
  // The lookup may change owner to another handle; buffers, type and read marks must then come
  // from owner, not from rh.
  dbgrmmdff_find_field_full(ctx, name, rh, &pos, &owner);
  if (pos >= 0) {
    const dbgrmmdfd *fd = pos < owner->shared->field_cnt ? owner->shared->fields[pos] : nullptr;
    if (!fd) kgesin(gp, dbgc_fac(ctx), "dbgrmqmpff_predicate_find_field", 1, KGE_NUM(pos));
    *width = fd->len;
    // One bit per field in 64-bit words: position 70 sets bit 6 of word 1.
    if (pos < int16_t(DBGRM_MAX_FIELDS)) owner->pred_reads[pos / 64] |= uint64_t(1) << (pos % 64);
    *value = owner->values[pos];
    *lenp = reinterpret_cast<int16_t *>(owner->lengths[pos]);
    *tag = pos;
    // Only the handle's own fields can be in stored form. A field of another relation gets the
    // converted type whatever frc->stored says, and is flagged with 0x10000.
    if (owner == rh) {
      *type = dbgrmqmgt_get_typ(fd, frc->stored);
    } else {
      *type = dbgrmqmgt_get_typ(fd, 0);
      *flags |= 0x10000;
    }
    return pos;
  }
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  switch (pos) {
    case -1:
      dbgrmqmsd_sysdate(ctx, rh);
      *flags = 0x20002, *type = DBGRM_T_JDAT, *width = 7;
      *value = rh->sysdate, *lenp = reinterpret_cast<int16_t *>(&rh->sysdate_len);
      break;
    case -2:
      dbgrmqmst_systime(ctx, rh);
      *flags = 0x20002, *type = DBGRM_T_JTIM, *width = 20;
      *value = rh->systime, *lenp = reinterpret_cast<int16_t *>(&rh->systime_len);
      break;
    case -3:
      *flags = 0x20022, *type = DBGRM_T_UB4, *width = 4;
      *value = &rh->rownum, *lenp = reinterpret_cast<int16_t *>(&rh->rownum_len);
      // Resolving this name has a side effect: the scan is told that the predicate depends on the
      // row number. The address given is the live counter, so its value follows the rows.
      if (ss) ss->flags |= DBGRMQM_SF_ROWNUM;
      break;
    // Positions -6 and -7 read the numbers that dbgrmqmfs_fetch_services stores under
    // DBGRMQM_FS_LASTRECNO and DBGRMQM_FS_FIRSTRECNO.
    case -6:
      *flags = 0x20002, *type = DBGRM_T_UB4, *width = 4;
      *value = &rh->fetch_svc1, *lenp = const_cast<int16_t *>(&kRecnoSize);
      break;
    case -7:
      *flags = 0x20002, *type = DBGRM_T_UB4, *width = 4;
      *value = &rh->fetch_svc2, *lenp = const_cast<int16_t *>(&kRecnoSize);
      break;
    case -8:
    case -9:
      *flags = 0x2, *type = DBGRM_T_BOOL, *width = 4;
      *value = const_cast<char *>(pos == -8 ? dbgrmqm_t_0 : dbgrmqm_f_0);
      *lenp = const_cast<int16_t *>(&kTfSize);
      return pos;
    // The counter that dbgrmqmgr_get_rec raises for each record it folds into the next one of its
    // group.
    case -10:
      *flags = 0x20002, *type = DBGRM_T_UB4, *width = 4;
      *value = &rh->rowcnt, *lenp = reinterpret_cast<int16_t *>(&rh->rowcnt_len);
      break;
    // These names are known to the lookup but are refused inside a predicate.
    case -11:
    case -12:
      kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_SEQPRED);
    default:
      kgesin(gp, dbgc_fac(ctx), "dbgrmqmpff_predicate_find_field", 1, KGE_NUM(int64_t(pos)));
  }
  *tag = pos;
  return pos;
}

// Compiles a predicate into one slot of the handle. With a null text, canned selects the predicate
// instead. The evaluator calls back into resolve for the names it meets.
int dbgrmqmp_predicate_full(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned, uint32_t slot) {
  kgsmp *gp = ctx->gp;
  return on_handle(ctx, rh, "dbgrmqmp_predicate_full", [&] {
    check_prepared(ctx, rh);
    // HAVING needs dbgrmqmg_group_by to have run first, since that call sets the GROUP flag on the
    // ordering state. check_prepared has already ruled out a null scan.
    if (slot == DBGRMQM_HAVING) {
      auto *ob = static_cast<dbgrmqmob *>(static_cast<dbgrmqmss *>(rh->scan)->ob);
      if (!ob || !(ob->flags & DBGRMQMO_GROUP)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_HAVING);
    }
    void **ps = slot_of(rh, slot);
    if (!ps) kgesin(gp, dbgc_fac(ctx), "dbgrmqmp_predicate_full_slot", 1, KGE_NUM(slot));
    const char *shown = text;
    // The looked-up text serves the statistics and the trace; dbgrme_predicate still receives the
    // null text together with canned.
    if (!shown) shown = dbgvegp_get_predstr(ctx, canned);
    if (slot == DBGRMQM_WHERE) {
      // At most 255 characters are kept, and the terminator follows them: a text of 300 characters
      // ends with a zero at index 255.
      size_t n = shown ? strnlen(shown, 255) : 0;
      memcpy(rh->stats.predicate, shown ? shown : "", n);
      rh->stats.predicate[n] = 0;
    }
    // WHERE and internal predicates resolve the handle's own fields with their stored types,
    // HAVING with the converted ones.
    dbgrmqmfrc frc{slot == DBGRMQM_HAVING ? 0u : 1u, rh, 0, nullptr, 0};
    if (!dbgrme_predicate(ctx, reinterpret_cast<dbgrmepst **>(ps), text,
                          &resolve, &frc, canned))
      kgerse(gp);
    DBGRMMD_TRC(ctx, rh, 1, DBGRMMD_TRC_MEM, "dbgrmqmp_predicate_full", "Relation %s using predicate %s\n", 2,
                DBGRMMD_TA_TEXT, rh->shared->name, DBGRMMD_TA_TEXT, shown ? shown : "");
  });
}

int dbgrmqmp_predicate(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned) {
  return dbgrmqmp_predicate_full(ctx, rh, text, canned, DBGRMQM_WHERE);
}

int dbgrmqmip_int_predicate(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned) {
  return dbgrmqmp_predicate_full(ctx, rh, text, canned, DBGRMQM_INTERNAL);
}

// Works in two steps: the condition is compiled like any other predicate, then its aggregates are
// tied to those of the projection through dbgrmqmhr_having_remap. The aggregates must therefore be
// in rh->proj before this call.
int dbgrmqmhp_having_by(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned) {
  if (!dbgrmqmp_predicate_full(ctx, rh, text, canned, DBGRMQM_HAVING)) return 0;
  kgsmp *gp = ctx->gp;
  return on_handle(ctx, rh, "dbgrmqmhp_having_by", [&] {
    if (dbgrme_having_predicate(ctx, static_cast<dbgrmepst *>(rh->having_pred), &dbgrmqmhr_having_remap, rh)) return;
    // A condition whose aggregates read nothing grouped is not kept.
    if (!dbgrme_delete_predicate(ctx, reinterpret_cast<dbgrmepst **>(&rh->having_pred))) kgerse(gp);
    // Cleared before the raise, so that the handle does not keep a pointer to the deleted
    // predicate.
    rh->having_pred = nullptr;
    kgerse(gp);
  });
}

void dbgrmqmhr_having_remap(dbgc *, dbgrmefunc *fn, void *rhp, int *found, void **data, int16_t **lenp,
                            uint32_t *type, int16_t *fno) {
  auto *rh = static_cast<dbgrmmdrh *>(rhp);
  *found = 0;
  // Any projected aggregate may be named, not only the first.
  for (uint32_t i = 0; i < uint32_t(rh->proj_cnt) && !*found; ++i) {
    // Entries without an evaluation node are passed over. If no entry matches, *found stays 0.
    auto *fp = static_cast<dbgrmqmfp *>(rh->proj[i]);
    if (fp && fp->node) *found = dbgrmefhm_having_match(fp->node, fn, data, lenp, type, fno) ? 1 : 0;
  }
}

// Binds a value in the predicate of the chosen slot, under the same preconditions as compiling:
// buffers present and the scan not started.
int dbgrmqmb_bind_full(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num,
                       uint32_t slot) {
  kgsmp *gp = ctx->gp;
  return on_handle(ctx, rh, "dbgrmqmb_bind_full", [&] {
    check_prepared(ctx, rh);
    void **ps = slot_of(rh, slot);
    if (!ps) kgesin(gp, dbgc_fac(ctx), "dbgrmqmb_bind_full_slot", 1, KGE_NUM(slot));
    if (!dbgrme_bind(ctx, reinterpret_cast<dbgrmepst **>(ps), value, type, len, num)) kgerse(gp);
  });
}

int dbgrmqmb_bind(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num) {
  return dbgrmqmb_bind_full(ctx, rh, value, type, len, num, DBGRMQM_WHERE);
}

int dbgrmqmib_int_bind(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num) {
  return dbgrmqmb_bind_full(ctx, rh, value, type, len, num, DBGRMQM_INTERNAL);
}

int dbgrmqmhb_having_bind(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num) {
  return dbgrmqmb_bind_full(ctx, rh, value, type, len, num, DBGRMQM_HAVING);
}

}  // extern "C"
