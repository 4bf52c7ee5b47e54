// Relation sequences: allocate, last, set and raise over the counter the
// engine keeps in a relation's file, re-creating a missing relation once.
#include "diag/repository/catalog/dbgripsq.h"

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"

namespace {

// Runs the worker in an error frame: 1, or 0 with the error kept.
int framed(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint32_t code, uint64_t *value,
           uint32_t count) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] { dbgripsqo_sequence_op(ctx, rid, rh, code, value, count, home); });
  return err ? 0 : 1;
}

}  // namespace

extern "C" {

void dbgripsqo_sequence_op(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint32_t code, uint64_t *value, uint32_t count,
                           const char *home) {
  kgsmp *gp = ctx->gp;
  if (!(ctx->hvd_flags & DBGC_HVD_ENABLED)) kgesec0(gp, dbgc_fac(ctx), DBGRIPSQ_ERR_NOREPO);
  // 0xFFFF names no entry: nothing to give the engine, nothing to re-create.
  if (rid == DBGRIP_RID_END) kgesin(gp, dbgc_fac(ctx), "dbgripsqo_2: illegal rid", 1, KGE_NUM(rid));
  const dbgripri *ri = dbgrip_rinfo_rid(ctx, rid);
  if (ri->flag & DBGRIP_F_NOTSTORED)
    kgesin(gp, dbgc_fac(ctx), "dbgripsqo_1: unsupported inmemory relation", 1, KGE_NUM(rid));
  for (int attempt = 0;; ++attempt) {
    kgebar bar;
    kge_push_barrier(gp, &bar);
    int ok = dbgrmmdso_sequence_op_full(ctx, ri->rname, rh, code, value, count, 0, home);
    if (ok) {
      kge_pop_barrier(gp, &bar);
      return;
    }
    bool missing = kgegec(gp, 1) == DBGRM_ERR_NOFILE || kgegec(gp, 2) == DBGRMMD_ERR_NOFILE_W;
    kge_pop_barrier(gp, &bar);
    if (attempt > 0 || !missing) kgerse(gp);
    // A file whose header cannot be read still holds rows and the counter:
    // it is left for repair, never destroyed and made again here (its rows
    // would be lost and its ids handed out again).
    dbgripcr_check_remake(ctx, ri->rname, home);
    kgeres_where(gp, "dbgripsqo_sequence_op");
    // Processes that find it missing together all create it; the first
    // makes it and the others take it as made.
    if (!home) {
      dbgripc1r_create_one_rltn(ctx, ri, DBGRIPCR_EXISTS_OK, 0);
    } else if (!dbgripcr3_create_relation_3(ctx, ri, DBGRIPCR_EXISTS_OK | DBGRIPCR_NO_INIT, 0, nullptr, home)) {
      // Init actions and the mark work on the current home only.
      kgesec1(gp, dbgc_fac(ctx), DBGRIPCR_ERR_CREATE, KGE_STR(ri->rname));
    }
  }
}

int dbgripasq_alloc_newseq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t *out, uint32_t count) {
  return framed(ctx, rid, nullptr, rh, DBGRMMD_SEQ_ALLOC, out, count);
}

int dbgripasq2_alloc_newseq_2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t *out,
                              uint32_t count) {
  return framed(ctx, rid, home, rh, DBGRMMD_SEQ_ALLOC, out, count);
}

int dbgripglsq_get_lastseq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t *out) {
  return dbgripglsq2_get_lastseq_2(ctx, rid, nullptr, rh, out);
}

// The engine keeps the next value to hand out; these calls speak of the
// last one handed out (0 on a fresh relation), so that a value read and set
// again elsewhere (an export and its import) never hands out a number twice.
int dbgripglsq2_get_lastseq_2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t *out) {
  uint64_t next = 0;
  if (!framed(ctx, rid, home, rh, DBGRMMD_SEQ_READ, out ? &next : nullptr, 1)) return 0;
  if (out) *out = next ? next - 1 : 0;
  return 1;
}

int dbgripgsg_get_signature(dbgc *ctx, uint32_t rid, const char *home, dbgrmflsig *out) {
  if (!ctx || !out || !(ctx->hvd_flags & DBGC_HVD_ENABLED) || rid == DBGRIP_RID_END) return 0;
  const dbgripri *ri = dbgrip_rinfo_rid(ctx, rid);
  if (!ri || (ri->flag & DBGRIP_F_NOTSTORED)) return 0;
  return dbgrmfl_signature(ctx, ri->rname, home, out);
}

int dbgripssq_set_seq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t value, int force) {
  return dbgripssq2_set_seq2(ctx, rid, nullptr, rh, value, force);
}

int dbgripssq2_set_seq2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t value, int force) {
  if (value == UINT64_MAX) {
    // No value would be left to hand out after it.
    if (!ctx) return 0;
    return dbgc_protect(ctx, [&] {
             kgesec3(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_SEQOVERFLOW, KGE_NUM(6), KGE_NUM(value), KGE_NUM(1));
           })
               ? 0
               : 1;
  }
  uint64_t v = value + 1;
  return framed(ctx, rid, home, rh, force ? DBGRMMD_SEQ_RAISE : DBGRMMD_SEQ_SET, &v, 0);
}

}  // extern "C"
