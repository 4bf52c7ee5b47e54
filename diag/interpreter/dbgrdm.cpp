// The interpreter's DML executor.
#include "diag/interpreter/dbgrdm.h"

#include <strings.h>

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/upkeep/dbgruapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/lx.h"

namespace {

[[noreturn]] void bad_value(dbgc *ctx, const char *fname, uint32_t type, const char *text) {
  dbgrdmte_type_err(ctx, fname, type, text);
}

// A whole decimal integer: an optional sign (only when negative values are
// allowed), digits and nothing else, within [lo, hi].
bool whole(const char *t, bool sign, int64_t lo, uint64_t hi, uint64_t *mag, bool *neg) {
  *neg = false;
  if (sign && (*t == '-' || *t == '+')) *neg = *t++ == '-';
  if (!*t) return false;
  uint64_t v = 0;
  for (; *t; ++t) {
    if (*t < '0' || *t > '9') return false;
    uint32_t d = uint32_t(*t - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *mag = v;
  if (*neg) return v <= uint64_t(-(lo + 1)) + 1;
  return v <= hi;
}

// A relation name that can name a file of its own: a letter or underscore,
// then letters, digits, '_', '$' or '#'; at most 30 bytes.
bool plain_name(const char *n) {
  if (!n || !*n || strlen(n) > 30) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(n[0])) return false;
  for (const char *p = n + 1; *p; ++p)
    if (!alpha(*p) && !(*p >= '0' && *p <= '9') && *p != '$' && *p != '#') return false;
  return true;
}

const char *fname_of(const dbgripitcx *it, const dbgripfi *f) {
  ptrdiff_t i = f - it->fip;
  if (i >= 0 && i < it->fcnt && it->fname[i][0]) return it->fname[i];
  return f->fname ? f->fname : "";
}

uint32_t pos_of(const dbgripitcx *it, const dbgripfi *f) { return uint32_t(f - it->fip); }

// Bytes a value takes in the record: a file handle is held whole.
uint32_t width(const dbgripfi *f) {
  if (f->dtyp == DBGRM_T_BFILE) return uint32_t(sizeof(filehdl));
  if (f->dtyp == DBGRM_T_JTIM) return uint32_t(sizeof(ldidate));
  return f->size;
}

void set_len(uint8_t *row, const dbgripfi *f, uint16_t len) {
  memcpy(row + f->loff, &len, sizeof len);
}

void free_hdl(dbgc *ctx, dbgrdmhdl **slot) {
  dbgrdmhdl *h = *slot;
  if (!h) return;
  dbgrdmfm_free_mem(ctx, reinterpret_cast<void **>(&h->row2), "dbgrdm row buf");
  dbgrdmfm_free_mem(ctx, reinterpret_cast<void **>(&h->row1), "dbgrdm row buf");
  dbgrdmfm_free_mem(ctx, reinterpret_cast<void **>(slot), "dbgrdm hdl");
}

}  // namespace

extern "C" {

int dbgrdmam_alloc_mem(dbgc *ctx, void **slot, size_t size, const char *comment) {
  *slot = dbgc_heap_alloc(ctx, size, comment);
  return 1;
}

int dbgrdmfm_free_mem(dbgc *ctx, void **slot, const char *comment) {
  if (*slot) kghfrf(ctx->gp, ctx->heap, *slot, comment);
  *slot = nullptr;
  return 1;
}

void dbgrdmte_type_err(dbgc *ctx, const char *fname, uint32_t type, const char *text) {
  kgesec3(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_VALUE, KGE_STR(fname), KGE_NUM(type), KGE_STR(text));
}

int dbgrdmo_operation(dbgc *ctx, const char *rname, const char *pred, uint32_t op, dbgrdmhdl **out) {
  dbgrdmhdl *h = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!out) kgesec1(ctx->gp, dbgc_fac(ctx), 48200, KGE_NUM(5));
    // The engine opens the relation by this name as a file name.
    if (!plain_name(rname)) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_RELNAME, KGE_STR(rname ? rname : ""));
    if (op > DBGRDM_OP_INSERT) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrdmo_operation_1", 1, KGE_NUM(op));
    dbgrdmam_alloc_mem(ctx, reinterpret_cast<void **>(&h), sizeof *h, "dbgrdm hdl");
    dbgrdmam_alloc_mem(ctx, reinterpret_cast<void **>(&h->row1), DBGRDM_ROWBUF, "dbgrdm row buf");
    dbgrdmam_alloc_mem(ctx, reinterpret_cast<void **>(&h->row2), DBGRDM_ROWBUF, "dbgrdm row buf");
    h->op = op;
    h->rname = rname;
    h->pred = pred;
    if (int32_t rc = sLdiGetDate(&h->now, LDI_TSTZ, 0, 0))
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgrdmo_operation_2", 1, KGE_NUM(uint64_t(int64_t(rc))));
    dbgripclr_clear_itcx(&h->itcx);
    dbgrippredi_init_pred_2(&h->predobj, DBGRIP_NOPRED, pred);
    h->predobj.options |= DBGRIP_PO_NOCAT;
    if (!dbgrip_start_iterator(ctx, &h->itcx, DBGRIP_RID_END, rname, h->row1, DBGRIP_MODE_UPDATE, &h->predobj))
      kgerse(ctx->gp);
    *out = h;
  });
  if (!err) return 1;
  if (h) {
    int32_t mark = kgetop(ctx->gp);
    dbgc_protect(ctx, [&] { dbgree_stop_scan(ctx, &h->itcx); });
    kge::drop_to(ctx->gp, mark);
    free_hdl(ctx, &h);
  }
  return 0;
}

static int append(dbgc *ctx, dbgrdmlist *l, const char *text) {
  return dbgr_framed(ctx, [&] {
    if (l->cnt >= DBGRDM_SLOTS - 1)
      kgesec1(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_TOOMANY, KGE_STR(text ? text : ""));
    l->text[l->cnt++] = text;
    return 1;
  });
}

int dbgrdmlc_left_column(dbgc *ctx, dbgrdmhdl *h, const char *name) { return append(ctx, &h->cols, name); }
int dbgrdmrc_right_column(dbgc *ctx, dbgrdmhdl *h, const char *text) { return append(ctx, &h->vals, text); }

dbgripfi *dbgrdmff_find_field(dbgripitcx *it, const char *name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < it->fcnt; ++i)
    if (strcasecmp(fname_of(it, &it->fip[i]), name) == 0) return &it->fip[i];
  return nullptr;
}

void dbgrdmtc_type_coerce(dbgc *ctx, dbgrdmhdl *h, dbgripfi *f, uint32_t pos) {
  dbgripitcx *it = &h->itcx;
  const char *fname = fname_of(it, f);
  const char *text = h->vals.text[pos] ? h->vals.text[pos] : "";
  if (f->loff == DBGRIP_NOSLOT) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrdmtc_type_coerce", 1, KGE_STR(fname));
  uint8_t *row = h->op == DBGRDM_OP_UPDATE ? h->row2 : h->row1;
  if (uint32_t(f->loff) + 2 > DBGRDM_ROWBUF || uint32_t(f->foff) + width(f) > DBGRDM_ROWBUF)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrdmtc_type_coerce_2", 1, KGE_STR(fname));
  bool notnull = (f->flg & DBGRIP_FF_NOTNULL) != 0;
  if (dbgrdm_is_null(text)) {
    if (notnull) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_NOTNULL, KGE_STR(fname));
    set_len(row, f, 0);
    h->src[pos] = nullptr;
    return;
  }
  if (h->op == DBGRDM_OP_UPDATE) {
    if (dbgripfi *s = dbgrdmff_find_field(it, text)) {
      if (s->dtyp != f->dtyp) dbgrdmte_type_err(ctx, fname, f->dtyp, text);
      // A source that may not fit its target is refused before any row
      // changes.
      if (s->size > f->size) {
        uint32_t most = f->dtyp == DBGRM_T_TEXT && f->size ? f->size - 1u : f->size;
        kgesec2(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_TOOLONG, KGE_STR(fname), KGE_NUM(most));
      }
      h->src[pos] = s;
      return;
    }
    h->src[pos] = nullptr;
  }
  uint16_t len = 0;
  dbgrdm_convert(ctx, fname, f->dtyp, f->size, notnull, text, row + f->foff, &len, &h->now);
  set_len(row, f, len);
}

void dbgrdmsa_semantic_analysis(dbgc *ctx, dbgrdmhdl *h, dbgrdmlist *list, uint32_t kind) {
  dbgripitcx *it = &h->itcx;
  if (kind == 1) {
    bool named[DBGRIP_MAX_FIELDS] = {};
    for (uint32_t i = 0; i < list->cnt; ++i) {
      dbgripfi *f = dbgrdmff_find_field(it, list->text[i]);
      if (!f) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_NOFIELD, KGE_STR(list->text[i] ? list->text[i] : ""));
      list->field[i] = f;
      named[pos_of(it, f)] = true;
    }
    if (h->op != DBGRDM_OP_INSERT) return;
    for (uint32_t i = 0; i < it->fcnt; ++i)
      if ((it->fip[i].flg & DBGRIP_FF_NOTNULL) && !named[i])
        kgesec1(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_NOTNULL, KGE_STR(fname_of(it, &it->fip[i])));
    for (uint32_t i = 0; i < it->fcnt; ++i)
      if (it->fip[i].loff != DBGRIP_NOSLOT && it->fip[i].loff + 2u <= DBGRDM_ROWBUF) set_len(h->row1, &it->fip[i], 0);
    return;
  }
  // A value for each column, or for each field up to their count.
  uint32_t room = h->cols.cnt ? h->cols.cnt : h->op == DBGRDM_OP_INSERT ? it->fcnt : 0;
  if (h->cols.cnt ? list->cnt != room : list->cnt > room)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_COUNT, KGE_NUM(list->cnt), KGE_NUM(room));
  bool given[DBGRIP_MAX_FIELDS] = {};
  for (uint32_t i = 0; i < list->cnt; ++i) {
    dbgripfi *f = h->cols.cnt ? h->cols.field[i] : &it->fip[i];
    uint32_t p = pos_of(it, f);
    given[p] = true;
    if (h->op == DBGRDM_OP_UPDATE) h->predobj.updset[p / 8] |= uint8_t(1u << (p % 8));
    dbgrdmtc_type_coerce(ctx, h, f, i);
  }
  if (h->op != DBGRDM_OP_INSERT) return;
  // Fields left without a value are NULL: a NOT NULL one is refused here,
  // before anything is written.
  for (uint32_t i = 0; i < it->fcnt; ++i)
    if ((it->fip[i].flg & DBGRIP_FF_NOTNULL) && !given[i])
      kgesec1(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_NOTNULL, KGE_STR(fname_of(it, &it->fip[i])));
}

uint32_t dbgrdm_cbf(dbgc *ctx, dbgripitcx *, void *cbctx, uint32_t action) {
  if (action != DBGRIP_ACT_UPDATE) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrdm_cbf", 1, KGE_NUM(action));
  auto *h = static_cast<dbgrdmhdl *>(cbctx);
  for (uint32_t i = 0; i < h->cols.cnt && i < h->vals.cnt; ++i) {
    const dbgripfi *s = h->src[i];
    if (!s) continue;
    const dbgripfi *t = h->cols.field[i];
    uint16_t len;
    memcpy(&len, h->row1 + s->loff, sizeof len);
    uint32_t n = len == 0 || len > DBGRIP_LEN_NOCOPY ? 0 : s->dtyp == DBGRM_T_BFILE || s->dtyp == DBGRM_T_JTIM ? width(s) : len;
    if (n > width(t)) n = width(t);
    memcpy(h->row2 + t->foff, h->row1 + s->foff, n);
    set_len(h->row2, t, len);
  }
  return DBGRIP_CB_PERFORM;
}

int dbgrdme_execute(dbgc *ctx, dbgrdmhdl **hp, uint32_t *rows) {
  dbgrdmhdl *h = hp ? *hp : nullptr;
  if (!h) return 0;
  int err = dbgc_protect(ctx, [&] {
    uint32_t action = 0;
    dbgripdmlcbf *cb = nullptr;
    if (h->op == DBGRDM_OP_UPDATE) {
      dbgrdmsa_semantic_analysis(ctx, h, &h->cols, 1);
      dbgrdmsa_semantic_analysis(ctx, h, &h->vals, 0);
      h->predobj.updsrc = h->row2;
      action = DBGRIP_ACT_UPDATE;
      cb = dbgrdm_cbf;
    } else if (h->op == DBGRDM_OP_INSERT) {
      if (h->cols.cnt) dbgrdmsa_semantic_analysis(ctx, h, &h->cols, 1);
      dbgrdmsa_semantic_analysis(ctx, h, &h->vals, 0);
      action = DBGRIP_ACT_INSERT;
    } else {
      action = DBGRIP_ACT_DELETE;
    }
    if (!dbgripdrm_dmldrv_mt(ctx, &h->itcx, action, DBGRIP_RID_END, h->row1, &h->predobj, cb, h))
      kgerse(ctx->gp);
    // An insert writes its one row; the context counts rows it fetched.
    h->rcount = h->op == DBGRDM_OP_INSERT ? 1 : h->itcx.rcount;
    if (rows) *rows = h->rcount;
  });
  int32_t mark = kgetop(ctx->gp);
  int serr = dbgc_protect(ctx, [&] { dbgree_stop_scan(ctx, &h->itcx); });
  // The statement's own error is the one reported.
  if (err)
    kge::drop_to(ctx->gp, mark);
  free_hdl(ctx, hp);
  return err || serr ? 0 : 1;
}

int dbgrdm_is_null(const char *text) { return text && strcasecmp(text, "NULL") == 0; }

void dbgrdm_convert(dbgc *ctx, const char *fname, uint32_t type, uint32_t size, uint32_t notnull,
                    const char *text, void *out, uint16_t *len, const ldidate *now) {
  if (dbgrdm_is_null(text)) {
    if (notnull) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_NOTNULL, KGE_STR(fname));
    *len = 0;
    return;
  }
  uint64_t mag;
  bool neg;
  switch (type) {
    case DBGRM_T_UB8:
    case DBGRM_T_SEQ:
      if (!whole(text, false, 0, UINT64_MAX, &mag, &neg)) bad_value(ctx, fname, type, text);
      memcpy(out, &mag, 8);
      *len = 8;
      return;
    case DBGRM_T_SB8: {
      if (!whole(text, true, INT64_MIN, INT64_MAX, &mag, &neg)) bad_value(ctx, fname, type, text);
      int64_t v = neg ? int64_t(0 - mag) : int64_t(mag);
      memcpy(out, &v, 8);
      *len = 8;
      return;
    }
    case DBGRM_T_UB4: {
      if (!whole(text, false, 0, UINT32_MAX, &mag, &neg)) bad_value(ctx, fname, type, text);
      uint32_t v = uint32_t(mag);
      memcpy(out, &v, 4);
      *len = 4;
      return;
    }
    case DBGRM_T_SB4: {
      if (!whole(text, true, INT32_MIN, INT32_MAX, &mag, &neg)) bad_value(ctx, fname, type, text);
      int32_t v = neg ? int32_t(int64_t(0) - int64_t(mag)) : int32_t(mag);
      memcpy(out, &v, 4);
      *len = 4;
      return;
    }
    case DBGRM_T_JTIM: {
      if (strcasecmp(text, "SYSTIMESTAMP") == 0) {
        *len = DBGRDM_LEN_SYSTIME;
        return;
      }
      if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
      if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
      auto *glo = static_cast<lxglo *>(ctx->nls.glo);
      auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
      lditz tz{};
      ldidate d{};
      int32_t rc = LdiDateExtractTZ(glo, lang, now, &tz);
      if (!rc)
        rc = LdiDateFromString(glo, lang, 0, text, strlen(text),
                               static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), LDI_TSTZ, &tz,
                               now, &d, ctx->nls.datectx, 0);
      if (rc) bad_value(ctx, fname, type, text);
      memcpy(out, &d, sizeof d);
      *len = sizeof d;
      return;
    }
    case DBGRM_T_TEXT: {
      size_t n = strlen(text);
      uint32_t most = size ? size - 1 : 0;
      if (n > most) kgesec2(ctx->gp, dbgc_fac(ctx), DBGRDM_ERR_TOOLONG, KGE_STR(fname), KGE_NUM(most));
      memcpy(out, text, n);
      *len = uint16_t(n);
      return;
    }
    case DBGRM_T_BFILE: {
      if (strlen(text) > DBGRF_PATHTEXT_LEN) bad_value(ctx, fname, type, text);
      filehdl fh;
      dbgrfifh_init_filehdl(ctx, &fh);
      if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fh.location.path, text, nullptr)) kgerse(ctx->gp);
      // Stored as its locator text, which every reader parses and confines
      // to a home of the base: a value they would refuse is refused here.
      char loc[DBGRF_BFILE_BUF];
      filehdl back;
      if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, &fh, loc) ||
          !dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &back, loc))
        bad_value(ctx, fname, type, text);
      memcpy(out, &fh, sizeof fh);
      *len = 808;
      return;
    }
    default:
      // No conversion for this type: refused rather than stored as NULL.
      bad_value(ctx, fname, type, text);
  }
}

}  // extern "C"
