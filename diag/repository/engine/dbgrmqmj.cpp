// Projection functions of a handle: their records, compilation into the
// handle's function state and their evaluation at the points of a fetch.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrme.h"
#include "kernel/kgapi.h"

namespace {

// Adapter with the signature the projection compiler calls back for each field name; it passes
// everything on to the lookup that predicates use, so names resolve alike in both.
void resolve(dbgc *ctx, const char *name, void *frc, void **value, int16_t **lenp, int16_t *width, uint32_t *type,
             uint32_t *flags, int16_t *tag) {
  dbgrmqmpff_predicate_find_field(ctx, name, frc, value, lenp, width, type, flags, tag);
}

// Frees the parts before the record that holds their pointers. Either part may still be null when
// a definition failed midway. The descriptor given to the caller is vfield itself, so it ends here
// too.
void free_record(dbgc *ctx, dbgrmqmfp *fp) {
  kgsmp *gp = ctx->gp;
  if (fp->vfield) kghfrf(gp, ctx->heap, fp->vfield, "vfield");
  if (fp->text) kghfrf(gp, ctx->heap, fp->text, "func");
  kghfrf(gp, ctx->heap, fp, "field projection");
}

void delete_state(dbgc *ctx, dbgrmmdrh *rh) {
  if (!rh->projfn) return;
  auto **slot = reinterpret_cast<dbgrmepst **>(&rh->projfn);
  int ok = dbgrmepfd_projection_function_delete(ctx, slot);
  // Cleared before the error is raised again, so that no later call evaluates or deletes this
  // state a second time.
  rh->projfn = nullptr;
  if (!ok) kgerse(ctx->gp);
}

}  // namespace

extern "C" {

void dbgrmqmpd_projection_delete(dbgc *ctx, dbgrmmdrh *rh, int32_t free_records) {
  delete_state(ctx, rh);
  // Records outlive the state only as descriptors the caller holds; their
  // compiled calls are gone with it.
  for (uint16_t i = 0; i < rh->proj_cnt; ++i) {
    auto *fp = static_cast<dbgrmqmfp *>(rh->proj[i]);
    if (!fp) continue;
    // Kept records stay in proj, and a later definition can set projfn again; the null node makes
    // dbgrmqmpe_projection_eval skip them then.
    fp->node = nullptr;
    if (free_records) {
      free_record(ctx, fp);
      rh->proj[i] = nullptr;
    }
  }
  // Without freeing, the count stays, and new definitions are appended after the kept records.
  if (free_records) rh->proj_cnt = 0;
}

// Compiles fp->text into the one state all projections of the handle share; the slot goes by
// address, so the callee can fill or replace it.
void dbgrmqmpf_parse_function(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmfp *fp) {
  kgsmp *gp = ctx->gp;
  dbgrmqmfrc frc{0, rh, 0, nullptr, 0};
  auto **slot = reinterpret_cast<dbgrmepst **>(&rh->projfn);
  if (!dbgrmefpf_field_projection_function(ctx, slot, &fp->node, fp->text, &resolve, &frc,
                                           rh->appfn_resolver, rh->appfn_ctx)) {
    // Null also tells dbgrmmddpf_define_projection_function that the earlier records lost their
    // compiled calls.
    rh->projfn = nullptr;
    kgerse(gp);
  }
}

void dbgrmqmpe_projection_eval(dbgc *ctx, dbgrmmdrh *rh, uint16_t mode) {
  if (!rh->proj_cnt || !rh->projfn) return;
  kgsmp *gp = ctx->gp;
  auto *st = static_cast<dbgrmepst *>(rh->projfn);
  for (uint16_t i = 0; i < rh->proj_cnt; ++i) {
    auto *fp = static_cast<dbgrmqmfp *>(rh->proj[i]);
    if (!fp || !fp->node) continue;
    void *value = nullptr;
    int16_t len = 0;
    if (!dbgrmefpe_field_projection_eval(ctx, st, fp->node, &value, &len, mode)) kgerse(gp);
    // In group mode, or when no value comes back, the caller's length keeps what it held.
    if (mode != DBGRMQM_PE_GROUP && value && fp->lenp) *fp->lenp = len;
  }
}

int dbgrmmddpf_define_projection_function(dbgc *ctx, dbgrmmdrh *rh, const dbgrmmdrfl **desc, const char *text,
                                          void **value, int16_t *lenp) {
  kgsmp *gp = ctx->gp;
  dbgrmqmfp *fp = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(2));
    if (!text) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(4));
    if (!(rh->flags & DBGRMMD_HF_BUFFERS)) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_BUFFERS, KGE_NUM(2));
    // Tested before anything is allocated: at the maximum the call fails and reports the count it
    // would have reached.
    if (rh->proj_cnt >= DBGRMQM_PROJ_MAX)
      kgesec3(gp, dbgc_fac(ctx), DBGRMQM_ERR_PROJMAX, KGE_NUM(4), KGE_NUM(rh->proj_cnt + 1),
              KGE_NUM(DBGRMQM_PROJ_MAX));
    fp = static_cast<dbgrmqmfp *>(kghalf(gp, ctx->heap, sizeof(dbgrmqmfp), 1, 0, "field projection"));
    size_t n = strlen(text);
    fp->text = static_cast<char *>(kghalf(gp, ctx->heap, n + 1, 0, 0, "func"));
    // The n + 1 bytes include the terminator: "abc" takes 4. The copy must last as long as the
    // record, since vfield's name points into it.
    memcpy(fp->text, text, n + 1);
    // Must precede the descriptor, whose type, length and grouping are read from the compiled
    // node.
    dbgrmqmpf_parse_function(ctx, rh, fp);
    auto *vf = static_cast<dbgrmmdrfl *>(kghalf(gp, ctx->heap, sizeof(dbgrmmdrfl), 1, 0, "vfield"));
    fp->vfield = vf;
    vf->name = fp->text;
    vf->type = dbgrmeft_func_typ(fp->node);
    vf->len = uint16_t(dbgrmefs_func_sz(fp->node));
    vf->idx = 0x7FFF;
    vf->agg = dbgrmefg_func_grp(fp->node);
    fp->lenp = lenp;
    if (desc) *desc = vf;
    if (value) *value = dbgrmefp_func_ptr(fp->node);
    // Entered last, when nothing more can fail, so proj never holds a half-built record.
    rh->proj[rh->proj_cnt++] = fp;
  });
  if (!err) return 1;
  // This record never reached proj, so the cleanup of the handle below cannot free it again.
  if (fp) free_record(ctx, fp);
  // A failed compile took the state and every call compiled in it: the
  // handle keeps no record pointing into freed memory.
  if (rh && !rh->projfn && rh->proj_cnt) dbgc_protect(ctx, [&] { dbgrmqmpd_projection_delete(ctx, rh, 1); });
  return 0;
}

}  // extern "C"
