// The evaluator's type model: widths, cast classes, allowed conversions,
// conversion at evaluation time, the compile-time type checks and binds.
#include <cstdio>
#include <cstring>

#include "diag/repository/engine/dbgrmeint.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"

using namespace dbgrme;

namespace {

// Gives the operands of a predicate their comparison types and converts values to them. At compile
// time dbgrme_alloc_cast checks a conversion, records the cast and allocates its buffer; the
// dbgrme_chk_tree walk then tests operators against those casts and may switch a native operand to
// a key field's byte order. At evaluation prep calls dbgrme_perform_cast, which writes into the
// buffer made earlier and so depends on that order. Binds are recorded in the state by address,
// and the state also holds the date defaults that text conversions share.
void reverse(const void *src, void *dst, size_t n) {
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  for (size_t i = 0; i < n; ++i) d[i] = s[n - 1 - i];
}

bool numeric(uint32_t t) { return (t >= 1 && t <= 6) || (t >= 14 && t <= 19); }

}  // namespace

namespace dbgrme {

void text2jdat(dbgc *ctx, dbgrmepst *st, const void *text, int16_t len, uint8_t *out) {
  // One reading of today serves the whole state, so its conversions agree even when evaluation
  // runs past midnight. The flag is set last, so a failed reading is tried again on the next call.
  if (!(st->flags & DBGRME_SF_DATE)) {
    // The defaults of every conversion of this state: today, taken once.
    ldidate today;
    int32_t rc = sldxgd(&st->dx, &today, nullptr);
    if (!rc) rc = ldxite(&st->dx, &today, st->dateout);
    if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
    memcpy(st->datetpl, st->dateout, LDI_JDAT_SIZE);
    st->flags |= DBGRME_SF_DATE;
  }
  int32_t rc = ldxstd(&st->dx, out, st->dateout, static_cast<const char *>(text), size_t(len), &st->dx);
  if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
}

void text2jtim(dbgc *ctx, dbgrmepst *st, const void *text, int16_t len, ldidate *out) {
  if (!(st->flags & DBGRME_SF_NOW)) {
    int32_t rc = sLdiGetDate(&st->now, LDI_TSTZ, 0, 0);
    if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
    st->flags |= DBGRME_SF_NOW;
  }
  int32_t rc = dbgvu_str_to_jtim(ctx, static_cast<const char *>(text), size_t(len), &st->now, out);
  if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
}

}  // namespace dbgrme

extern "C" {

void dbgrme_sz(dbgc *ctx, uint32_t type, int16_t *width) {
  switch (type) {
    case 0: *width = 0; return;
    case 1: case 2: case 5: case 15: case 16: case 19: *width = 8; return;
    case 3: case 4: case 17: case 18: *width = 4; return;
    case 6: *width = LNX_MAX; return;
    case 7: *width = LDI_JDAT_SIZE; return;
    case 8: case 23: *width = 20; return;
    case 9: *width = kTextWidth; return;
    case 13: *width = 1; return;
    default: kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_sz_1", 1, KGE_NUM(type));
  }
}

// Folds types into a few comparison classes, so that integers of different width and sign meet as
// numbers; a type not named here is its own class.
uint32_t dbgrme_cast(uint32_t type) {
  if (numeric(type)) return DBGRM_T_JNUM;
  if (type == DBGRM_T_BFILE || type == DBGRME_T_BFKEY) return DBGRM_T_TEXT;
  if (type == DBGRME_T_TIMKEY) return DBGRM_T_JTIM;
  return type;
}

// Target 0 asks for no conversion. A target outside the listed types is an internal error, while a
// listed but disallowed pair ends in castfail: 9 to 7 passes, 7 to 9 fails.
void dbgrme_check_cast(dbgc *ctx, uint32_t src, uint32_t target) {
  if (target == 0 || target == src) return;
  if (!((target >= 1 && target <= 9) || target == 11 || (target >= 14 && target <= 19)))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_check_cast_1", 1, KGE_NUM(target));
  bool ok;
  if (numeric(src))
    ok = numeric(target);
  else if (src == 7)
    ok = target == 7;
  else if (src == 8 || src == 23)
    ok = target == 8;
  else if (src == 9)
    ok = target == 7 || target == 8 || target == 9 || target == 11;
  else if (src == 11 || src == 22)
    ok = target == 9 || target == 11;
  else
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_check_cast_2", 1, KGE_NUM(src));
  if (!ok) castfail(ctx, src, target, 0, 0);
}

void dbgrme_alloc_cast(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e, uint32_t target) {
  // An unresolved element has no type to check, so it gets cast 0 and no buffer;
  // dbgrme_perform_cast later turns it into NULL.
  if (e->flags & DBGRME_EF_UNRES) {
    e->cast = 0;
    return;
  }
  dbgrme_check_cast(ctx, e->type, target);
  uint32_t cls = dbgrme_cast(target);
  e->cast = cls;
  int16_t size;
  if (e->type == DBGRM_T_TEXT || e->type == DBGRM_T_BFILE || e->type == DBGRME_T_BFKEY)
    size = (e->flags & DBGRME_EF_CONST) ? *e->lenp : e->csize;
  else
    dbgrme_sz(ctx, cls, &size);
  // A date written in few characters still needs room for its binary form: a 10-byte text cast to
  // DBGRM_T_JTIM gets 20 bytes.
  if (cls == DBGRM_T_JDAT && size < LDI_JDAT_SIZE) size = LDI_JDAT_SIZE;
  if (cls == DBGRM_T_JTIM && size < 20) size = 20;
  e->csize = size;
  if (e->type == cls || size == 0) return;
  e->cbuf = salloc(ctx, st, size_t(size), "cast buf");
}

// DBGRME_EF_CONV marks a converted value, so prep doesn't convert it again until load fetches the
// source anew and clears the flag.
void dbgrme_perform_cast(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e) {
  kgsmp *gp = ctx->gp;
  if (e->flags & DBGRME_EF_UNRES) {
    if (e->len)
      kgesin(gp, dbgc_fac(ctx), "dbgrme_perform_cast_2", 4, KGE_NUM(e->type), KGE_NUM(e->cast), KGE_NUM(e->flags),
             KGE_NUM(e->len));
    e->flags |= DBGRME_EF_NULL;
    e->len = 0;
    return;
  }
  if (e->type == DBGRM_T_BFILE) {
    // The locator text of the file handle; a bind is converted once.
    if (!(e->flags & DBGRME_EF_BFCONV)) {
      if (!dbgrfcfb_convert_filehdl_bfile(ctx, 0, static_cast<filehdl *>(e->data), static_cast<char *>(e->cbuf)))
        kgerse(gp);
      uint32_t n = 0;
      if (!dbgrfbfs_bfile_size(ctx, static_cast<char *>(e->cbuf), 1, &n)) kgerse(gp);
      // Kept in csize because later evaluations of a converted bind skip this block and still need
      // the locator's length.
      e->csize = int16_t(n);
      if ((e->flags & DBGRME_EF_BIND) && !(e->flags & DBGRME_EF_VEC)) e->flags |= DBGRME_EF_BFCONV;
    }
    e->data = e->cbuf;
    e->len = e->csize;
    e->flags |= DBGRME_EF_CONV;
    return;
  }
  if (e->type == DBGRME_T_BFKEY) {
    uint32_t n = 0;
    if (!dbgrfbfs_bfile_size(ctx, static_cast<char *>(e->data), 1, &n)) kgerse(gp);
    e->len = int16_t(n);
    e->flags |= DBGRME_EF_CONV;
    return;
  }
  uint8_t tmp[8];
  size_t outlen = size_t(e->csize);
  int16_t len = 0;
  switch (e->cast) {
    case DBGRM_T_JNUM: {
      uint32_t t = e->type;
      const void *src = e->data;
      size_t slen = size_t(e->len);
      int32_t rc;
      // Byte-ordered integers are turned back to native order first and t drops to the native
      // type, so the branches below serve both forms. A four-byte 00 00 01 02 becomes 02 01 00 00,
      // which is 258 on a little-endian machine.
      if (t >= 15 && t <= 19) {
        size_t w = size_t(intwidth(t));
        if (slen < w) w = slen;
        reverse(e->data, tmp, w);
        src = tmp;
        slen = w;
        t -= DBGRM_T_BO_DELTA;
      }
      if (t == 1 || t == 3 || t == 5)
        rc = lnxmin(src, slen, LNX_UNSIGNED, static_cast<uint8_t *>(e->cbuf), &outlen);
      else if (t == 2 || t == 4)
        rc = lnxmin(src, slen, LNX_SIGNED, static_cast<uint8_t *>(e->cbuf), &outlen);
      else if (t == DBGRM_T_DOUBLE)
        rc = lnxren(src, slen, static_cast<uint8_t *>(e->cbuf), &outlen);
      else
        kgesin(gp, dbgc_fac(ctx), "dbgrme_perform_cast_1", 2, KGE_NUM(e->type), KGE_NUM(e->cast));
      if (rc) kgesin(gp, dbgc_fac(ctx), "dbgrme_perform_cast_1", 3, KGE_NUM(e->type), KGE_NUM(e->cast), KGE_NUM(rc));
      len = int16_t(outlen);
      break;
    }
    case DBGRM_T_JDAT:
      if (e->type != DBGRM_T_TEXT)
        kgesin(gp, dbgc_fac(ctx), "dbgrme_perform_cast_2", 2, KGE_NUM(e->type), KGE_NUM(e->cast));
      text2jdat(ctx, st, e->data, e->len, static_cast<uint8_t *>(e->cbuf));
      len = LDI_JDAT_SIZE;
      break;
    case DBGRM_T_JTIM: {
      ldidate d;
      if (e->type == DBGRME_T_TIMKEY) {
        if (int32_t rc = LdiDateFromArray(static_cast<const uint8_t *>(e->data), LDI_TSTZ, 9, 0, &d, 0))
          kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
      } else if (e->type == DBGRM_T_TEXT) {
        text2jtim(ctx, st, e->data, e->len, &d);
      } else {
        kgesin(gp, dbgc_fac(ctx), "dbgrme_perform_cast_3", 2, KGE_NUM(e->type), KGE_NUM(e->cast));
      }
      memcpy(e->cbuf, &d, sizeof d);
      len = int16_t(sizeof d);
      break;
    }
    // The opposite direction, chosen by dbgrme_typ_chk: a native four-byte 258 becomes 00 00 01 02
    // and can be compared with the key's raw bytes.
    case DBGRM_T_BO_UB8: case DBGRM_T_BO_SB8: case DBGRM_T_BO_SEQ: case DBGRM_T_BO_UB4: case DBGRM_T_BO_SB4: {
      int16_t w = intwidth(e->cast);
      if (e->len < w) w = e->len;
      reverse(e->data, e->cbuf, size_t(w));
      len = w;
      break;
    }
    default:
      return;
  }
  e->data = e->cbuf;
  e->len = len;
  e->flags |= DBGRME_EF_CONV;
}

int dbgrmett_typ_transform(uint32_t type, uint32_t native, uint32_t *out) {
  if (boform(type, native)) {
    if (out) *out = type;
    return 1;
  }
  return 0;
}

// The state is not read, which lets dbgrmefrt_function_return_type pass null.
uint32_t dbgrme_element_type(dbgc *ctx, dbgrmepst *, uint32_t kind) {
  switch (kind) {
    case DBGVE_UB8: return DBGRM_T_UB8;
    case DBGVE_SB8: return DBGRM_T_SB8;
    case DBGVE_DOUBLE: return DBGRM_T_DOUBLE;
    case DBGVE_TEXT: return DBGRM_T_TEXT;
    default: kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_add_element_2", 1, KGE_NUM(kind));
  }
}

// Works from the leaves up, so an inner mismatch is raised before the node above it is judged by
// its operands' casts.
void dbgrme_typ_chk1(dbgc *ctx, dbgrmepst *st, dbgrmetree *node) {
  if (!node) return;
  uint32_t side[2] = {0, 0};
  bool have[2] = {false, false};
  dbgrmetree *sub[2] = {node->lt, node->rt};
  dbgrmeelem *op[2] = {node->lo, node->ro};
  for (int i = 0; i < 2; ++i) {
    if (sub[i]) {
      dbgrme_typ_chk1(ctx, st, sub[i]);
      side[i] = sub[i]->res->cast;
      have[i] = true;
    } else if (op[i]) {
      if (op[i]->flags & DBGRME_EF_ROWNUM) detail(ctx, "ROWNUM not allowed here");
      if (op[i]->flags & DBGRME_EF_FUNC) checkfunc(ctx, st, op[i]);
      side[i] = op[i]->cast;
      have[i] = true;
    }
  }
  if (!have[1]) side[1] = side[0];
  uint32_t l = side[0], r = side[1], t = node->res->cast;
  bool ok = true;
  // A date may be combined with a number or with its own class, but must stand on the left: date
  // and number pass, number and date fail. Text is accepted in place of the date. Results that are
  // neither date, timestamp nor number are not tested.
  if (t == DBGRM_T_JDAT)
    ok = (l == DBGRM_T_JDAT || l == DBGRM_T_TEXT) && (r == l || r == DBGRM_T_JNUM);
  else if (t == DBGRM_T_JTIM)
    ok = (l == DBGRM_T_JTIM || l == DBGRM_T_TEXT) && (r == l || r == DBGRM_T_JNUM);
  else if (t == DBGRM_T_JNUM && node->fn != dbgrme_inlist_promote)
    ok = l == DBGRM_T_JNUM && r == DBGRM_T_JNUM;
  if (!ok) castfail(ctx, l, r, t, 0);
}

void dbgrme_typ_chk(dbgc *ctx, dbgrmepst *st, dbgrmecmp *cmp) {
  if (cmp->fn == dbgrme_cond_true) return;
  dbgrmeelem *f = cmp->field;
  if (f->flags & DBGRME_EF_FUNC) checkfunc(ctx, st, f);
  dbgrmetree *r = cmp->right;
  if (!r) return;
  uint32_t op = cmp->op;
  bool inop = op == DBGVE_IN || op == DBGVE_NOTIN;
  bool betw = op == DBGVE_BETWEEN || op == DBGVE_NOTBETWEEN;
  bool bitop = op == DBGVE_BITAND || op == DBGVE_BITOR || op == DBGVE_NOTBITAND;
  // Byte-ordered key fields against native values of the same shape:
  // compare raw big-endian bytes instead of numbers.
  if (!bitop && r->lo && !r->lt && !r->ro && (r->fn == dbgrme_noop || r->fn == dbgrme_inlist_promote) &&
      dbgrmett_typ_transform(f->type, r->lo->type, nullptr)) {
    // The operand is cast to the field's own type in place of DBGRM_T_JNUM, so only the operand
    // needs converting and the field is compared as stored.
    dbgrmeelem *o = r->lo;
    o->cast = f->type;
    if (!o->cbuf) {
      o->csize = 8;
      o->cbuf = salloc(ctx, st, 8, "cast buf");
    }
    // Type and cast of a plain result are set alike, so prep doesn't reverse the bytes a second
    // time.
    if (r->fn == dbgrme_noop) {
      r->res->type = r->res->cast = f->type;
    } else {
      r->res->cast = f->type;
      r->res->cbuf = o->cbuf;
      r->res->csize = o->csize;
      if ((o->flags & DBGRME_EF_VEC) && o->own) static_cast<dbgrmevec *>(o->own)->flags |= DBGRME_VF_FIELDTYPE;
    }
    r->res->flags |= DBGRME_EF_COPY;
    if (!(r->res->flags & DBGRME_EF_OWN) && r->fn == dbgrme_noop) {
      int16_t w;
      dbgrme_sz(ctx, f->type, &w);
      r->res->own = salloc(ctx, st, size_t(w), "elem buf");
      r->res->flags |= DBGRME_EF_OWN;
    }
    // With cast equal to type, prep leaves the field alone, and the cast test below sees equal
    // types.
    f->cast = f->type;
  }
  // Must follow the block above, which may have changed both casts. The IN and BETWEEN families
  // are exempt because their right side is a list or a pair.
  if (!inop && !betw && f->cast != r->res->cast) castfail(ctx, f->cast, r->res->cast, 0, op);
  if ((f->flags & DBGRME_EF_ROWNUM) && op != DBGVE_LT && op != DBGVE_LE) detail(ctx, "Only < or <= allowed with ROWNUM");
  if ((op == DBGVE_LIKE || op == DBGVE_NOTLIKE) && (f->cast != DBGRM_T_TEXT || r->res->cast != DBGRM_T_TEXT))
    castfail(ctx, f->cast, r->res->cast, 0, op);
  if (bitop && (f->cast != DBGRM_T_JNUM || r->res->cast != DBGRM_T_JNUM)) castfail(ctx, f->cast, r->res->cast, 0, op);
  dbgrme_typ_chk1(ctx, st, r);
}

// Goes left side first, so when several comparisons are wrong the leftmost one raises its error.
void dbgrme_chk_tree(dbgc *ctx, dbgrmepst *st, dbgrmecond *cond) {
  if (!cond) return;
  if (cond->lc) dbgrme_chk_tree(ctx, st, cond->lc);
  if (cond->lcmp) dbgrme_typ_chk(ctx, st, cond->lcmp);
  if (cond->rc) dbgrme_chk_tree(ctx, st, cond->rc);
  if (cond->rcmp) dbgrme_typ_chk(ctx, st, cond->rcmp);
}

// The first match wins, and since dbgrme_bind appends, that is the earliest bind of a number; an
// unbound number gives null.
dbgrmebind *dbgrme_find_bind(dbgrmeblink *list, int16_t num) {
  for (dbgrmeblink *l = list; l; l = l->next)
    if (l->bind->num == num) return l->bind;
  return nullptr;
}

// Records where a value lives, not the value, so the caller's memory must stay valid as long as
// the state is evaluated. An error is reported by 0 and leaves a state made here in *pst for the
// caller to free.
int dbgrme_bind(dbgc *ctx, dbgrmepst **pst, void *value, uint32_t type, int16_t len, int16_t num) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (!pst) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_NULLARG, KGE_NUM(1));
    if (!value) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_NULLARG, KGE_NUM(3));
    if (!*pst) *pst = newstate(ctx);
    dbgrmepst *st = *pst;
    if (st->magic != DBGRME_MAGIC) kgesec2(gp, dbgc_fac(ctx), DBGRME_ERR_MAGIC, KGE_NUM(3), KGE_NUM(st->magic));
    bool vec = type == DBGRME_T_VEC || type == DBGRME_T_VECL;
    uint32_t et = type;
    // For a vector, the type checked and stored from here on is that of its elements; hit starts
    // at -1, as no element has matched yet.
    if (vec) {
      dbgrmevec *v = static_cast<dbgrmevec *>(value);
      et = v->type;
      v->hit = -1;
      if (v->flags & DBGRME_VF_BOTH) st->flags |= DBGRME_SF_BOTH;
    }
    int16_t need;
    switch (et) {
      case 1: case 2: case 5: need = 8; break;
      case 3: case 4: case 14: need = 4; break;
      case 6: need = LNX_MAX; break;
      case 7: need = LDI_JDAT_SIZE; break;
      case 8: need = 20; break;
      case 11: need = int16_t(sizeof(filehdl)); break;
      case 9: case 10:
        if (type == DBGRME_T_VEC) detail(ctx, "INLIST style binds don't support variable width types");
        need = len;
        break;
      default: kgesin(gp, dbgc_fac(ctx), "dbgre_bind_1", 1, KGE_NUM(et));
    }
    // Fixed types need their exact width: type 3 with len 8 fails with need 4. Texts pass with the
    // length given, since need was set to len, and DBGRME_T_VECL skips the test.
    if (type != DBGRME_T_VECL && len != need)
      kgesec3(gp, dbgc_fac(ctx), DBGRME_ERR_BINDLEN, KGE_NUM(5), KGE_NUM(need), KGE_NUM(len));
    auto *b = static_cast<dbgrmebind *>(salloc(ctx, st, sizeof(dbgrmebind), "bind"));
    b->value = value;
    b->type = et;
    b->len = len;
    b->num = num;
    b->flags = uint8_t(vec ? DBGRME_BF_VEC | (type == DBGRME_T_VECL ? DBGRME_BF_VECLEN : 0) : DBGRME_BF_SCALAR);
    DBGT_TRC(ctx, kComp, 0, 1, DBGT_CTL_MEM, 0, "dbgrme_bind", st->bucket, "BIND POS (%d): ADDR=%p, TYP=%d SZ=%d\n",
             4, DBGA_UB4, uint32_t(num), DBGA_PTR, value, DBGA_UB4, et, DBGA_UB4, uint32_t(len));
    auto *l = static_cast<dbgrmeblink *>(salloc(ctx, st, sizeof(dbgrmeblink), "bind list"));
    l->bind = b;
    dbgrmeblink **tail = &st->binds;
    while (*tail) tail = &(*tail)->next;
    *tail = l;
  });
  return err ? 0 : 1;
}

}  // extern "C"
