// Describing an open relation: its fields and keys, and the pseudo-fields
// as virtual fields.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/language/dbgvapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldx.h"
#include "platform/runtime/slrt.h"

namespace {

// Describes an open relation handle: its fields through a callback, its keys slot by slot, and its
// pseudo-fields as a descriptor plus a pointer to the value; it also finds the return type of a
// function given as text. The three describe calls run through described, which checks the handle,
// gives the body a reg function and turns a raised error into 0. Calling reg registers the handle
// and requires it to be prepared. The date and time values are fetched once and flagged in the
// handle, so later requests find the same ones.
constexpr int kMaxFields = DBGRM_MAX_FIELDS;

// Runs body with the handle checked and registered; 1, or 0 with the error
// kept.
template <class F>
int described(dbgc *ctx, dbgrmmdrh *rh, const char *where, F &&body) {
  kgsmp *gp = ctx->gp;
  uint64_t id = 0;
  bool pushed = false;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    dbgrmmd_check_handle(ctx, rh);
    // The body decides when to register, so it can check its own arguments first, as the key
    // description does.
    body([&] {
      id = dbgrmmd_push(ctx, rh, where);
      // Set before the prepared test: when that test raises, the registration is still popped
      // below.
      pushed = true;
      if (!(rh->flags & DBGRMMD_HF_PREPARED)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_NOTOPEN);
    });
  });
  if (pushed) dbgrmmd_pop(ctx, id);
  return err ? 0 : 1;
}

}  // namespace

extern "C" {

// Calls back in slot order. A zero return from the callback ends the walk and makes the whole call
// return 0.
int dbgrmmddf_describe_fields(dbgc *ctx, dbgrmmdrh *rh, dbgrmmddfcb cb, void *cbctx) {
  kgsmp *gp = ctx->gp;
  return described(ctx, rh, "dbgrmmddf_describe_fields", [&](auto reg) {
    reg();
    const dbgrmmdrs *rs = rh->shared;
    for (int i = 0; i < rs->field_cnt && i < kMaxFields; ++i) {
      const dbgrmmdfd *fd = rs->fields[i];
      // Empty slots are skipped, so the callback is given the field's own idx and not the loop
      // counter.
      if (!fd) continue;
      // A local copy, since the mapping below must not alter the shared record.
      uint32_t type = fd->type;
      // Byte-ordered types are reported as the types callers gave.
      if (type >= DBGRM_T_BO_UB8 && type <= DBGRM_T_BO_SEQ) type -= DBGRM_T_BO_UB8 - DBGRM_T_UB8;
      // Flag and pointer must both be present; otherwise the callback gets a null surrogate of
      // length 0.
      bool surr = (fd->flags & DBGRMMD_FD_SURROGATE) && fd->surrogate;
      if (!cb(ctx, cbctx, fd->name, fd->idx, type, fd->len, (fd->flags & DBGRMMD_FD_NOTNULL) ? 0 : 1,
              surr ? fd->surrogate : nullptr, surr ? fd->surrogate_len : 0))
        kgerse(gp);
    }
  });
}

// The caller provides name with DBGRM_NAME_LEN + 1 bytes and positions with room for
// DBGRM_MAX_KEYS entries.
int dbgrmmddk_describe_keys(dbgc *ctx, dbgrmmdrh *rh, int16_t slot, char *name, int16_t *count,
                            uint16_t *positions) {
  kgsmp *gp = ctx->gp;
  return described(ctx, rh, "dbgrmmddk_describe_keys", [&](auto reg) {
    if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    if (!count) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(4));
    if (!positions) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(5));
    const dbgrmmdrs *rs = rh->shared;
    if (!(rs->flags & DBGRMMD_SF_STORED)) kgesec0(gp, dbgc_fac(ctx), DBGRMMD_ERR_NOFILEREL);
    reg();
    if (slot < 0 || slot >= int(DBGRM_MAX_KEYS))
      kgesec3(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3), KGE_NUM(slot), KGE_NUM(5));
    // Read only after the range check, because slot indexes both arrays.
    const dbgrmkd *kd = rs->keys[slot];
    if (rs->key_obj[slot] == -1 || !kd) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_NOKEY);
    // A name of full length has no terminator in the record, so the scan is bounded and the
    // terminator added here.
    size_t n = strnlen(kd->name, DBGRM_NAME_LEN);
    memcpy(name, kd->name, n);
    name[n] = 0;
    // Clamped to 0 through DBGRM_MAX_KEYS, which keeps the copy within positions: a stored count
    // of -2 is reported as 0.
    int16_t c = kd->cnt < 0 ? 0 : kd->cnt > int(DBGRM_MAX_KEYS) ? int16_t(DBGRM_MAX_KEYS) : kd->cnt;
    *count = c;
    for (int i = 0; i < c; ++i) positions[i] = uint16_t(kd->fidx[i]);
  });
}

// Has no protected section of its own; an error goes to the caller's, such as the one in
// described.
void dbgrmqmsd_sysdate(dbgc *ctx, dbgrmmdrh *rh) {
  if (rh->flags & DBGRMMD_HF_SYSDATE) return;
  // The date context is created on first need and has to exist before sldxgd uses it.
  if (!ctx->nls.datectx) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  ldidate now;
  if (sldxgd(static_cast<ldxctx *>(ctx->nls.datectx), &now, rh->sysdate))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmsd_sysdate", 0);
  // Set only after success, so a failed fetch is tried again at the next request.
  rh->flags |= DBGRMMD_HF_SYSDATE;
}

void dbgrmqmst_systime(dbgc *ctx, dbgrmmdrh *rh) {
  if (rh->flags & DBGRMMD_HF_SYSTIME) return;
  ldidate now;
  if (sLdiGetDate(&now, LDI_TSTZ, 0, 0)) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmst_systime", 0);
  static_assert(sizeof now <= sizeof rh->systime);
  memcpy(rh->systime, &now, sizeof now);
  rh->flags |= DBGRMMD_HF_SYSTIME;
}

// Without text, index is the row in dbgrmmd_rfl. With text the name decides and index is ignored,
// except for 0x7FFF.
int dbgrmmddv_describe_vfield(dbgc *ctx, dbgrmmdrh *rh, const char *text, int16_t index,
                              const dbgrmmdrfl **desc, void **value, uint16_t *len) {
  kgsmp *gp = ctx->gp;
  return described(ctx, rh, "dbgrmmddv_describe_vfield", [&](auto reg) {
    reg();
    if (desc) *desc = nullptr;
    if (value) *value = nullptr;
    // This index means a computed projection: the callee receives desc, value and len, and the
    // table is not consulted.
    if (index == 0x7FFF) {
      // The length slot is the fetch's i16 for the computed value.
      if (!dbgrmmddpf_define_projection_function(ctx, rh, desc, text, value, reinterpret_cast<int16_t *>(len)))
        kgerse(gp);
      return;
    }
    int row = index;
    if (text) {
      // Stays -1 when no name matches, which leads to the default case.
      row = -1;
      char up[64];
      size_t n = strnlen(text, sizeof up);
      // At most 63 characters fit with the terminator. For longer text strnlen gives 64, the
      // lookup is skipped and the field counts as unknown.
      if (n < sizeof up) {
        dbgrmmduc_up_case(text, up);
        for (int r = 0; r < DBGRMMD_RFL_COUNT; ++r)
          if (strcmp(up, dbgrmmd_rfl[r].name) == 0) {
            row = r;
            break;
          }
      }
    }
    // The value pointer handed out refers into the handle, so it must not be used after the handle
    // is gone.
    void *v = nullptr;
    switch (row) {
      case 1:
        dbgrmqmsd_sysdate(ctx, rh);
        v = rh->sysdate;
        break;
      case 2:
        dbgrmqmst_systime(ctx, rh);
        v = rh->systime;
        break;
      case 3:
        rh->flags |= DBGRMMD_HF_ROWNUM;
        rh->rowfill = 0xFFFFFFFFu;
        v = &rh->rownum;
        break;
      case 4: v = &rh->recnoblk; break;
      case 5: v = &rh->recnoslt; break;
      case 10: v = &rh->rowcnt; break;
      case 11:
        // Asking for this value also marks the handle as using it; the next case does the same
        // with its own flag.
        rh->pseudo_flags |= DBGRMQM_PF_CURRVAL;
        v = &rh->currval;
        break;
      case 12:
        rh->pseudo_flags |= DBGRMQM_PF_NEXTVAL;
        v = &rh->nextval;
        break;
      default:
        // An unknown name is reported with its text, a bad index as an internal error. A row
        // without a case above ends here too, even if its name was found.
        if (text) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_FIELD, KGE_STR(text));
        kgesin(gp, dbgc_fac(ctx), "dbgrmmddv_describe_vfield_invalid_fidx", 1, KGE_NUM(index));
    }
    if (desc) *desc = &dbgrmmd_rfl[row];
    if (value) *value = v;
    if (len) *len = dbgrmmd_rfl[row].len;
  });
}

// Fills res only after both parsing and type analysis succeed; when either fails, res is left as
// it was.
int dbgrmmdrfd_resolve_function_definition(dbgc *ctx, const char *text, dbgrmeftcb ftcb, void *ftctx,
                                           dbgrmmdrfr *res, dbgrmeresolver appcb, void *) {
  kgsmp *gp = ctx->gp;
  dbgve_elem *fn = nullptr;
  kghds *heap = nullptr;
  bool parsed = false;
  int err = dbgc_protect(ctx, [&] {
    if (!text) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (!ftcb) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    if (!res) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(5));
    if (!dbgvepf_parse_function(ctx, text, &fn, &heap)) kgerse(gp);
    // Separates a failed parse, after which nothing is cleaned here, from a failed analysis, after
    // which the function must be.
    parsed = true;
    uint32_t type = 0;
    int16_t len = 0;
    if (!dbgrmefrt_function_return_type(ctx, fn, ftcb, ftctx, &type, &len, appcb)) kgerse(gp);
    res->type = type;
    res->len = uint16_t(len);
  });
  // The parsed function goes also when the analysis failed.
  if (parsed && !dbgvecf_clean_function(ctx, fn, &heap)) err = 1;
  // A failed clean-up also returns 0, although res may already be filled.
  return err ? 0 : 1;
}

}  // extern "C"
