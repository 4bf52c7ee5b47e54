// Evaluation of a compiled predicate: the walk with its short-circuit
// rules, NULL handling, the seventeen comparison operators, ordering, the
// arithmetic on numbers, dates and timestamps, IN lists and BETWEEN pairs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "diag/repository/engine/dbgrmeint.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "platform/nls/lxk.h"
#include "platform/runtime/slrt.h"

using namespace dbgrme;

namespace {

enum { kLt, kGt, kEq };

// Operands read afresh at every evaluation: row fields, binds, and the
// handle's pseudo-fields (LAST_RECNO is only known once the row source
// has positioned itself, after the constants were first evaluated).
constexpr uint32_t kLive = DBGRME_EF_ROW | DBGRME_EF_BIND | DBGRME_EF_REMAP;

inline void compare(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res, int kind) {
  if (!prep(ctx, st, l) || !prep(ctx, st, r)) {
    nullres(res);
    return;
  }
  int32_t c = dbgrme_cmp(ctx, st, l, r);
  setbool(res, kind == kEq ? c == 0 : kind == kLt ? c < 0 : c > 0);
}

// A JNUM as the 64 bits of its integer value (two's complement), so that
// bit tests work on unsigned values above the signed range too.
uint64_t jnumbits(dbgc *ctx, const dbgrmeelem *e) {
  int64_t v = 0;
  int32_t rc = lnxsni(static_cast<const uint8_t *>(e->data), size_t(e->len), &v, 8, 0);
  if (rc == LDI_ENUMBER) {
    // Above 2^63 - 1: subtract 2^64 (twice -2^63) and read again.
    int64_t m = INT64_MIN;
    uint8_t half[LNX_MAX], a[LNX_MAX], b[LNX_MAX];
    size_t hl = sizeof half, al = sizeof a, bl = sizeof b;
    rc = lnxmin(&m, 8, LNX_SIGNED, half, &hl);
    if (!rc) rc = lnxadd(static_cast<const uint8_t *>(e->data), size_t(e->len), half, hl, a, &al);
    if (!rc) rc = lnxadd(a, al, half, hl, b, &bl);
    if (!rc) rc = lnxsni(b, bl, &v, 8, 0);
  }
  if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
  return uint64_t(v);
}

void bitop(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res, bool isor) {
  if (!prep(ctx, st, l) || !prep(ctx, st, r)) {
    nullres(res);
    return;
  }
  uint64_t a = jnumbits(ctx, l), b = jnumbits(ctx, r);
  setbool(res, isor ? (a | b) != 0 : (a & b) != 0);
}

void numop(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res,
           int32_t (*f)(const uint8_t *, size_t, const uint8_t *, size_t, uint8_t *, size_t *)) {
  if (!prep(ctx, st, l) || !prep(ctx, st, r)) {
    nullres(res);
    return;
  }
  size_t n = size_t(res->maxlen);
  int32_t rc = f(static_cast<const uint8_t *>(l->data), size_t(l->len), static_cast<const uint8_t *>(r->data),
                 size_t(r->len), static_cast<uint8_t *>(res->own), &n);
  // Division by zero and results out of range are the user's errors.
  if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
  res->data = res->own;
  res->len = int16_t(n);
}

// The timestamp of the left side: a JTIM, or a text read as one.
void lefttim(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, ldidate *out) {
  if (l->cast == DBGRM_T_TEXT)
    text2jtim(ctx, st, l->data, l->len, out);
  else
    memcpy(out, l->data, sizeof *out);
}

void timop(dbgc *ctx, dbgrmepst *st, const ldidate *in, dbgrmeelem *r, bool add, ldidate *out) {
  ldiinter iv{};
  int32_t rc = LdiInterFromNumber(static_cast<const uint8_t *>(r->data), size_t(r->len), &iv, LDIU_DAY);
  if (!rc)
    rc = add ? LdiDateInterAddTZ(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), in, &iv, out)
             : LdiDateInterSubtractTZ(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), in, &iv, out);
  if (rc) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_timadd_1", 1, KGE_NUM(rc));
  (void)st;
}

void tim(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res, bool add) {
  if (!prep(ctx, st, l) || !prep(ctx, st, r)) {
    nullres(res);
    return;
  }
  ldidate a, out;
  lefttim(ctx, st, l, &a);
  timop(ctx, st, &a, r, add, &out);
  memcpy(res->own, &out, sizeof out);
  res->data = res->own;
  res->len = int16_t(sizeof out);
}

void dat(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res, bool add) {
  if (!prep(ctx, st, l) || !prep(ctx, st, r)) {
    nullres(res);
    return;
  }
  uint8_t jd[LDI_JDAT_SIZE];
  const uint8_t *src = static_cast<const uint8_t *>(l->data);
  if (l->cast == DBGRM_T_TEXT) {
    text2jdat(ctx, st, l->data, l->len, jd);
    src = jd;
  }
  // A JDAT has no zone: its JTIM form is a date without zone (it keeps its
  // wall clock), so days and their fractions are calendar arithmetic, the
  // same under every process zone.
  ldidate in, t, out, back;
  int32_t rc = ldxeti(&st->dx, src, &in);
  if (!rc) rc = LdiDateFromLDX(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), &in, &t);
  if (rc) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_timadd_1", 1, KGE_NUM(rc));
  timop(ctx, st, &t, r, add, &out);
  rc = LdiDateToLDX(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), &out, &back);
  if (!rc) rc = ldxite(&st->dx, &back, static_cast<uint8_t *>(res->own));
  if (rc) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_timadd_1", 1, KGE_NUM(rc));
  res->data = res->own;
  res->len = LDI_JDAT_SIZE;
}

// Signed big-endian order (the byte-ordered signed integers).
int signedbe(const uint8_t *a, const uint8_t *b, size_t n) {
  if (n == 0) return 0;
  if (a[0] != b[0]) return int(a[0] ^ 0x80) < int(b[0] ^ 0x80) ? -1 : 1;
  int c = memcmp(a + 1, b + 1, n - 1);
  return c < 0 ? -1 : c > 0;
}

// Integer fields compared with integer literals or binds: the order their
// numbers have, without the detour through JNUM or a byte-order copy of the
// other side per row. So are two integer binds (a sort-merge join's
// comparison of its two sides' buffers). False when the comparison is not
// of that shape.
bool fastint(dbgrmepst *st, dbgrmecmp *c) {
  dbgrmetree *t = c->right;
  if (!t || t->fn != dbgrme_noop || c->op < DBGVE_LT || c->op > DBGVE_NE || st->trcflags) return false;
  dbgrmeelem *f = c->field, *o = t->lo;
  bool fbind = (f->flags & DBGRME_EF_BIND) && !(f->flags & (DBGRME_EF_VEC | DBGRME_EF_LIST | DBGRME_EF_ROW));
  if (!((f->flags & DBGRME_EF_ROW) || fbind) || (f->flags & (DBGRME_EF_FUNC | DBGRME_EF_UNRES)) ||
      (o->flags & (DBGRME_EF_ROW | DBGRME_EF_FUNC | DBGRME_EF_UNRES)))
    return false;
  if (!isint(f->type) || !isint(o->type)) return false;
  // Stored most significant byte first or native, either side: compared as
  // numbers, or as one byte-ordered type that both are forms of (their raw
  // order is that of their numbers).
  auto form_of = [](const dbgrmeelem *e) { return e->type == e->cast || boform(e->cast, e->type); };
  bool jnum = f->cast == DBGRM_T_JNUM && o->cast == DBGRM_T_JNUM;
  bool bo = f->cast == o->cast && f->cast >= DBGRM_T_BO_UB8 && f->cast <= DBGRM_T_BO_SEQ && form_of(f) && form_of(o);
  if (!jnum && !bo) return false;
  int16_t fl = *f->lenp, ol = *o->lenp;
  if ((fl && fl != intwidth(f->type)) || (ol && ol != intwidth(o->type))) return false;
  c->res->flags &= ~DBGRME_EF_NULL;
  if (!fl || !ol) {
    nullres(c->res);
    return true;
  }
  __int128 a = issigned(f->type) ? __int128(int64_t(intval(f->type, f->own, fl))) : __int128(intval(f->type, f->own, fl));
  __int128 b = issigned(o->type) ? __int128(int64_t(intval(o->type, o->own, ol))) : __int128(intval(o->type, o->own, ol));
  int32_t ord = a < b ? -1 : a > b;
  if (st->firstcmp == 0) st->firstcmp = ord;
  bool v;
  switch (c->op) {
    case DBGVE_LT: v = ord < 0; break;
    case DBGVE_GE: v = ord >= 0; break;
    case DBGVE_GT: v = ord > 0; break;
    case DBGVE_LE: v = ord <= 0; break;
    case DBGVE_EQ: v = ord == 0; break;
    default: v = ord != 0; break;
  }
  setbool(c->res, v);
  return true;
}


// Members of an IN list kept in the order of the comparison, so that a
// row's value is found by a binary search rather than compared with
// every member. Built for constant lists once, for vector binds once the
// caller's elements are the same at two evaluations in a row.
enum : uint32_t { kWalk, kBytes, kText, kSigned };
// Shorter lists are walked: a search saves nothing there.
constexpr uint32_t kMinSorted = 8;

// The order dbgrme_cmp gives a value of l's shape; kWalk where the
// comparison can fail (timestamps).
uint32_t orderkind(const dbgrmeelem *l) {
  if (l->cast == DBGRM_T_JTIM) return kWalk;
  if (l->type == DBGRM_T_TEXT) return kText;
  if (l->cast == DBGRM_T_BO_SB8 || l->cast == DBGRM_T_BO_SB4) return kSigned;
  return kBytes;
}

inline int32_t order(uint32_t kind, const void *a, int16_t al, const void *b, int16_t bl) {
  if (kind == kText) return textcmp(a, size_t(al), b, size_t(bl));
  if (kind == kSigned) return signedbe(static_cast<const uint8_t *>(a), static_cast<const uint8_t *>(b), size_t(al));
  return lmebucp(a, size_t(al), b, size_t(bl));
}

}  // namespace

struct dbgrmeinx {
  struct Ent {
    const uint8_t *p;
    int16_t len;
    uint32_t pos;          // place in the list
  };
  uint32_t kind;           // kWalk until built
  bool built;
  bool failed;             // the members could not be prepared: walk
  uint32_t ltype, lcast;   // the value side it was built for
  int16_t width;           // signed order: the members' one length
  uint32_t n;
  Ent *ents;
  uint32_t entcap;
  uint8_t *bytes;
  size_t bytecap;
  bool hasfirst;           // the first non-NULL member, which a walk meets first
  Ent first;
  bool lastnull;           // the last member is NULL
  // Vector binds: the elements as the index was built from them.
  uint8_t *snap;
  size_t snaplen, snapcap;
  bool snapped;
};

namespace {

dbgrmeinx *inxof(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e) {
  if (!e->inx) e->inx = static_cast<dbgrmeinx *>(salloc(ctx, st, sizeof(dbgrmeinx), "in-list index"));
  return e->inx;
}

// Room in the index's own buffers; grown in the state's sub-heap, which
// keeps an outgrown buffer until the state goes.
void room(dbgc *ctx, dbgrmepst *st, dbgrmeinx *x, uint32_t ents, size_t bytes) {
  if (ents > x->entcap) {
    x->entcap = ents * 2;
    x->ents = static_cast<dbgrmeinx::Ent *>(salloc(ctx, st, sizeof(dbgrmeinx::Ent) * x->entcap, "in-list entries"));
  }
  if (bytes > x->bytecap) {
    x->bytecap = bytes * 2;
    x->bytes = static_cast<uint8_t *>(salloc(ctx, st, x->bytecap, "in-list values"));
  }
}

// Fills the index from count members; get(i, el) prepares member i in el
// and answers false for a NULL one. False when a member cannot be
// prepared (its error dropped: the walk meets it as before) or the
// members do not share one order.
template <class Get>
bool build(dbgc *ctx, dbgrmepst *st, dbgrmeinx *x, const dbgrmeelem *l, uint32_t count, Get get) {
  struct Tmp {
    size_t off;
    int16_t len;
    uint32_t pos;
  };
  std::vector<Tmp> tmp;
  std::vector<uint8_t> vals;
  bool last = false;
  int32_t before = kgetop(ctx->gp);
  int err = dbgc_protect(ctx, [&] {
    for (uint32_t i = 0; i < count; ++i) {
      dbgrmeelem el{};
      last = !get(i, &el);
      if (last) continue;
      tmp.push_back({vals.size(), el.len, i});
      vals.insert(vals.end(), static_cast<const uint8_t *>(el.data), static_cast<const uint8_t *>(el.data) + el.len);
    }
  });
  if (err) {
    kge::drop_to(ctx->gp, before);
    return false;
  }
  uint32_t kind = orderkind(l);
  if (kind == kWalk) return false;
  if (kind == kSigned)
    for (const Tmp &t : tmp)
      if (t.len != tmp[0].len) return false;
  room(ctx, st, x, uint32_t(tmp.size()), vals.size());
  if (!vals.empty()) memcpy(x->bytes, vals.data(), vals.size());
  x->n = uint32_t(tmp.size());
  for (uint32_t i = 0; i < x->n; ++i) x->ents[i] = {x->bytes + tmp[i].off, tmp[i].len, tmp[i].pos};
  x->hasfirst = x->n != 0;
  if (x->hasfirst) x->first = x->ents[0];
  // Equal members stay in list order: the search answers the first.
  std::sort(x->ents, x->ents + x->n, [kind](const dbgrmeinx::Ent &a, const dbgrmeinx::Ent &b) {
    int32_t c = order(kind, a.p, a.len, b.p, b.len);
    return c < 0 || (c == 0 && a.pos < b.pos);
  });
  x->kind = kind;
  x->width = x->n ? x->first.len : 0;
  x->lastnull = last;
  x->ltype = l->type;
  x->lcast = l->cast;
  x->built = true;
  return true;
}

// Whether the index answers for the prepared value l: built for its
// shape and, in the signed order, of the members' length. Like the walk's
// first comparison, the search sets the state's first ordering result.
bool usable(dbgrmepst *st, const dbgrmeinx *x, const dbgrmeelem *l) {
  if (!x->built || x->ltype != l->type || x->lcast != l->cast) return false;
  if (x->kind == kSigned && x->n && l->len != x->width) return false;
  if (st->firstcmp == 0 && x->hasfirst) st->firstcmp = order(x->kind, l->data, l->len, x->first.p, x->first.len);
  return true;
}

// Place in the list of the first member equal to l, or -1.
int64_t search(const dbgrmeinx *x, const dbgrmeelem *l) {
  uint32_t lo = 0, hi = x->n;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const dbgrmeinx::Ent &e = x->ents[mid];
    if (order(x->kind, e.p, e.len, l->data, l->len) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < x->n && order(x->kind, x->ents[lo].p, x->ents[lo].len, l->data, l->len) == 0) return x->ents[lo].pos;
  return -1;
}

// A literal list: 1 when l is among its members, 0 when not, -1 when the
// list must be walked (traced comparisons, few or changing members, a
// NULL value).
int litfind(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r) {
  auto *list = static_cast<dbgrmelist *>(r->data);
  if (st->trcflags || list->count < kMinSorted || (r->inx && r->inx->failed)) return -1;
  if (!prep(ctx, st, l)) return -1;
  dbgrmeinx *x = r->inx;
  if (!x || !x->built) {
    x = inxof(ctx, st, r);
    // Members read afresh at each evaluation keep the walk.
    for (uint16_t i = 0; i < list->count; ++i)
      if (list->mem[i]->flags & (kLive | DBGRME_EF_FUNC)) x->failed = true;
    if (x->failed || !build(ctx, st, x, l, list->count, [&](uint32_t i, dbgrmeelem *el) {
          dbgrmeelem *m = list->mem[i];
          if (!prep(ctx, st, m)) return false;
          *el = *m;
          return true;
        })) {
      x->failed = true;
      return -1;
    }
  }
  if (!usable(st, x, l)) return -1;
  return search(x, l) >= 0 ? 1 : 0;
}

// The caller's elements of a vector, as bytes to tell a change by.
size_t snapsize(const dbgrmeelem *vec, const dbgrmevec *d) {
  if (!(vec->flags & DBGRME_EF_VECLEN)) return size_t(d->count) * size_t(vec->maxlen);
  size_t n = 0;
  auto *ent = static_cast<const dbgrmevent *>(d->elems);
  for (uint32_t i = 0; i < d->count; ++i) n += sizeof(int16_t) + size_t(ent[i].len > 0 ? ent[i].len : 0);
  return n;
}
template <class F> void snapwalk(const dbgrmeelem *vec, const dbgrmevec *d, F f) {
  if (!(vec->flags & DBGRME_EF_VECLEN)) return f(d->elems, size_t(d->count) * size_t(vec->maxlen));
  auto *ent = static_cast<const dbgrmevent *>(d->elems);
  for (uint32_t i = 0; i < d->count; ++i) {
    int16_t len = ent[i].len > 0 ? ent[i].len : 0;
    f(&len, sizeof len);
    if (len) f(ent[i].value, size_t(len));
  }
}
bool samesnap(const dbgrmeinx *x, const dbgrmeelem *vec, const dbgrmevec *d) {
  if (!x->snapped || snapsize(vec, d) != x->snaplen) return false;
  size_t at = 0;
  bool same = true;
  snapwalk(vec, d, [&](const void *p, size_t n) {
    if (same && n) same = memcmp(x->snap + at, p, n) == 0;
    at += n;
  });
  return same;
}
void takesnap(dbgc *ctx, dbgrmepst *st, dbgrmeinx *x, const dbgrmeelem *vec, const dbgrmevec *d) {
  size_t n = snapsize(vec, d);
  if (n > x->snapcap) {
    x->snapcap = n * 2;
    x->snap = static_cast<uint8_t *>(salloc(ctx, st, x->snapcap, "in-list snapshot"));
  }
  size_t at = 0;
  snapwalk(vec, d, [&](const void *p, size_t k) {
    if (k) memcpy(x->snap + at, p, k);
    at += k;
  });
  x->snaplen = n;
  x->snapped = true;
}

// A vector bind: the place of the first element equal to value, -1 or
// -2 as the walk answers, in *out; false when the vector must be walked.
bool vecsearch(dbgc *ctx, dbgrmepst *st, dbgrmeelem *value, dbgrmeelem *vec, int32_t *out) {
  auto *d = static_cast<dbgrmevec *>(vec->own);
  if (st->trcflags || !d || d->count < kMinSorted || vec->type == DBGRM_T_BFILE ||
      (vec->flags & DBGRME_EF_BFVCONV))
    return false;
  if (!prep(ctx, st, value)) return false;
  dbgrmeinx *x = inxof(ctx, st, vec);
  if (!samesnap(x, vec, d)) {
    // A vector that changes at every evaluation is walked.
    takesnap(ctx, st, x, vec, d);
    x->built = x->failed = false;
    return false;
  }
  if (x->failed) return false;
  if (!x->built) {
    bool fieldtype = (d->flags & DBGRME_VF_FIELDTYPE) != 0;
    if (!build(ctx, st, x, value, d->count, [&](uint32_t i, dbgrmeelem *el) {
          vecelem(vec, i, el);
          if (fieldtype) el->cast = value->cast;
          return prep(ctx, st, el);
        })) {
      x->failed = true;
      return false;
    }
  }
  if (!usable(st, x, value)) return false;
  int64_t pos = search(x, value);
  if (pos >= 0) {
    d->hit = int32_t(pos);
    if (vec->flags & DBGRME_EF_VECLEN) static_cast<dbgrmevent *>(d->elems)[pos].hit = 1;
    *out = int32_t(pos);
  } else {
    d->hit = -1;
    *out = x->lastnull ? -2 : -1;
  }
  return true;
}
}  // namespace

namespace dbgrme {

bool vecelem(dbgrmeelem *vec, uint32_t i, dbgrmeelem *out) {
  auto *d = static_cast<dbgrmevec *>(vec->own);
  if (!d || i >= d->count) return false;
  memset(out, 0, sizeof *out);
  out->type = vec->type;
  out->cast = vec->cast;
  out->cbuf = vec->cbuf;
  out->csize = vec->csize;
  out->lenp = &out->maxlen;
  if (vec->flags & DBGRME_EF_BFVCONV) {
    // The locator texts converted once.
    auto *ent = static_cast<dbgrmevent *>(vec->bcb[1]);
    out->data = ent[i].value;
    out->len = ent[i].len;
    out->type = out->cast = DBGRM_T_TEXT;
  } else if (vec->flags & DBGRME_EF_VECLEN) {
    auto *ent = static_cast<dbgrmevent *>(d->elems);
    out->data = ent[i].value;
    out->len = ent[i].len;
  } else {
    out->data = static_cast<char *>(d->elems) + size_t(i) * size_t(vec->maxlen);
    out->len = vec->maxlen;
  }
  out->own = out->data;
  out->maxlen = out->len;
  return true;
}

int32_t vecfind(dbgc *ctx, dbgrmepst *st, dbgrmeelem *value, dbgrmeelem *vec) {
  auto *d = static_cast<dbgrmevec *>(vec->own);
  int32_t found;
  if (vecsearch(ctx, st, value, vec, &found)) return found;
  dbgrmeelem el, res{};
  res.lenp = &res.maxlen;
  setbool(&res, false);
  if (vec->type == DBGRM_T_BFILE && !(vec->flags & DBGRME_EF_BFVCONV)) bfvconvert(ctx, st, vec);
  for (uint32_t i = 0; vecelem(vec, i, &el); ++i) {
    if (d->flags & DBGRME_VF_FIELDTYPE) el.cast = value->cast;
    res.flags &= ~DBGRME_EF_NULL;
    dbgrme_cmp_eq(ctx, st, value, &el, &res);
    if (istrue(&res)) {
      d->hit = int32_t(i);
      if (vec->flags & DBGRME_EF_VECLEN) static_cast<dbgrmevent *>(d->elems)[i].hit = 1;
      return int32_t(i);
    }
  }
  if (d) d->hit = -1;
  // The last comparison's NULL mark tells a NULL value apart.
  return isnullres(&res) ? -2 : -1;
}

void bfvconvert(dbgc *ctx, dbgrmepst *st, dbgrmeelem *vec) {
  auto *d = static_cast<dbgrmevec *>(vec->own);
  if (!vec->bcb) vec->bcb = static_cast<void **>(salloc(ctx, st, 2 * sizeof(void *), "bcb buf"));
  uint32_t n = d ? d->count : 0;
  // 527 bytes: the longest stored form and its terminator.
  enum { kText = 527 };
  char *buf = static_cast<char *>(salloc(ctx, st, size_t(n ? n : 1) * kText, "bcb buffer"));
  auto *ent = static_cast<dbgrmevent *>(salloc(ctx, st, size_t(n ? n : 1) * sizeof(dbgrmevent), "bcb elms"));
  for (uint32_t i = 0; i < n; ++i) {
    dbgrmeelem el;
    vecelem(vec, i, &el);
    char *t = buf + size_t(i) * kText;
    if (!dbgrfcfb_convert_filehdl_bfile(ctx, 0, static_cast<filehdl *>(el.data), t)) kgerse(ctx->gp);
    uint32_t len = 0;
    if (!dbgrfbfs_bfile_size(ctx, t, 1, &len)) kgerse(ctx->gp);
    if (len >= kText) len = kText - 1;
    t[len] = '\0';
    ent[i].len = int16_t(len);
    ent[i].value = t;
  }
  vec->bcb[0] = buf;
  vec->bcb[1] = ent;
  vec->flags |= DBGRME_EF_BFCONV | DBGRME_EF_BFVCONV;
}

}  // namespace dbgrme

extern "C" {

int32_t dbgrme_cmp(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r) {
  int32_t c;
  if (l->cast == DBGRM_T_JTIM) {
    ldidate a, b;
    memcpy(&a, l->data, sizeof a);
    memcpy(&b, r->data, sizeof b);
    // Times are stored to the nanosecond but shown, and so typed back, to
    // the microsecond: compared at that precision, a time copied from a
    // listing finds its row.
    a.nsec -= a.nsec % 1000u;
    b.nsec -= b.nsec % 1000u;
    int32_t o = 0;
    if (int32_t rc = LdiDateCompare(&a, &b, &o)) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
    c = o;
  } else if (l->type == DBGRM_T_TEXT) {
    c = textcmp(l->data, size_t(l->len), r->data, size_t(r->len));
  } else if ((l->cast == DBGRM_T_BO_SB8 || l->cast == DBGRM_T_BO_SB4) && l->len == r->len) {
    c = signedbe(static_cast<const uint8_t *>(l->data), static_cast<const uint8_t *>(r->data), size_t(l->len));
  } else {
    c = lmebucp(l->data, size_t(l->len), r->data, size_t(r->len));
  }
  if (st) {
    if (st->firstcmp == 0) st->firstcmp = c;
    if (__builtin_expect(st->trcflags != 0, 0)) {
      const char *name = l->name ? l->name : "";
      DBGT_TRC(ctx, kComp, 0, 1, DBGT_CTL_MEM, 0, "dbgrme_cmp", st->callerbkt,
               "Comparing [%s] - compares as %d\n", 2, DBGA_STR, name, DBGA_UB4, uint32_t(c));
    }
  }
  return c;
}

void dbgrme_negate_result(dbgrmeelem *res) {
  if (isnullres(res)) return;
  setbool(res, !istrue(res));
}

void dbgrme_cond_unary(dbgc *, dbgrmepst *, dbgrmeelem *l, dbgrmeelem *, dbgrmeelem *res) {
  setbool(res, istrue(l) && !isnullres(l));
}

void dbgrme_cond_and(dbgc *, dbgrmepst *, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  if (isnullres(l) || isnullres(r) || !istrue(l))
    setbool(res, false);
  else
    setbool(res, istrue(r));
}

void dbgrme_cond_or(dbgc *, dbgrmepst *, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  if (isnullres(l) && isnullres(r))
    setbool(res, false);
  else if (istrue(l) && !isnullres(l))
    setbool(res, true);
  else
    setbool(res, istrue(r) && !isnullres(r));
}

void dbgrme_cond_true(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *res) { setbool(res, true); }

void dbgrme_cmp_lt(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  compare(ctx, st, l, r, res, kLt);
}
void dbgrme_cmp_gt(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  compare(ctx, st, l, r, res, kGt);
}
void dbgrme_cmp_eq(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  compare(ctx, st, l, r, res, kEq);
}
void dbgrme_cmp_gte(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  compare(ctx, st, l, r, res, kLt);
  dbgrme_negate_result(res);
}
void dbgrme_cmp_lte(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  compare(ctx, st, l, r, res, kGt);
  dbgrme_negate_result(res);
}
void dbgrme_cmp_neq(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  compare(ctx, st, l, r, res, kEq);
  dbgrme_negate_result(res);
}

void dbgrme_cmp_like(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  if (!prep(ctx, st, l) || !prep(ctx, st, r)) {
    nullres(res);
    return;
  }
  int32_t err = 0;
  int32_t m = lxkLike(l->data, size_t(l->len), r->data, size_t(r->len), "\\", 1, &err, dbgc_nls_glo(ctx), dbgc_nls_lang(ctx));
  // A pattern the matcher refuses is the user's error.
  if (err) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(err));
  setbool(res, m != 0);
}
void dbgrme_cmp_notlike(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  dbgrme_cmp_like(ctx, st, l, r, res);
  dbgrme_negate_result(res);
}

void dbgrme_cmp_isnull(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *, dbgrmeelem *res) {
  setbool(res, !prep(ctx, st, l));
}
void dbgrme_cmp_isnotnull(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  dbgrme_cmp_isnull(ctx, st, l, r, res);
  dbgrme_negate_result(res);
}

void dbgrme_cmp_bitand(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  bitop(ctx, st, l, r, res, false);
}
void dbgrme_cmp_bitor(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  bitop(ctx, st, l, r, res, true);
}
void dbgrme_cmp_notbitand(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  bitop(ctx, st, l, r, res, false);
  dbgrme_negate_result(res);
}

void dbgrme_cmp_in(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  setbool(res, false);
  if (r->flags & DBGRME_EF_LITLIST) {
    int in = litfind(ctx, st, l, r);
    if (in >= 0) {
      setbool(res, in == 1);
      return;
    }
    auto *list = static_cast<dbgrmelist *>(r->data);
    for (uint16_t i = 0; i < list->count; ++i) {
      dbgrmeelem *m = list->mem[i];
      if (!prep(ctx, st, m)) continue;
      res->flags &= ~DBGRME_EF_NULL;
      dbgrme_cmp_eq(ctx, st, l, m, res);
      if (istrue(res)) return;
    }
    return;
  }
  int32_t i = vecfind(ctx, st, l, r);
  if (i >= 0)
    setbool(res, true);
  else if (i == -2)
    nullres(res);
}
void dbgrme_cmp_notin(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  dbgrme_cmp_in(ctx, st, l, r, res);
  dbgrme_negate_result(res);
}

void dbgrme_cmp_between(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  dbgrmeelem *const *pair = static_cast<dbgrmeelem *const *>(r->data);
  dbgrmeelem *lo = pair[0], *hi = pair[1];
  if (lo->flags & DBGRME_EF_VEC) {
    dbgrmeelem a, b, t{};
    t.lenp = &t.maxlen;
    for (uint32_t i = 0; vecelem(lo, i, &a) && vecelem(hi, i, &b); ++i) {
      t.flags = 0;
      dbgrme_cmp_gte(ctx, st, l, &a, &t);
      if (!istrue(&t)) continue;
      t.flags = 0;
      dbgrme_cmp_lte(ctx, st, l, &b, &t);
      if (istrue(&t)) {
        setbool(res, true);
        return;
      }
    }
    setbool(res, false);
    return;
  }
  dbgrme_cmp_gte(ctx, st, l, lo, res);
  if (istrue(res)) dbgrme_cmp_lte(ctx, st, l, hi, res);
}
void dbgrme_cmp_notbetween(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  dbgrme_cmp_between(ctx, st, l, r, res);
  dbgrme_negate_result(res);
}

void dbgrme_noop(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *, dbgrmeelem *res) {
  if (!prep(ctx, st, l)) {
    nullres(res);
    return;
  }
  res->data = l->data;
  res->len = l->len;
  if (res->flags & DBGRME_EF_COPY) {
    memcpy(res->own, l->data, size_t(l->len));
    res->data = res->own;
  }
}

void dbgrme_numadd(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  numop(ctx, st, l, r, res, lnxadd);
}
void dbgrme_numsub(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  numop(ctx, st, l, r, res, lnxsub);
}
void dbgrme_nummul(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  numop(ctx, st, l, r, res, lnxmul);
}
void dbgrme_numdiv(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  numop(ctx, st, l, r, res, lnxdiv);
}
void dbgrme_timadd(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  tim(ctx, st, l, r, res, true);
}
void dbgrme_timsub(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  tim(ctx, st, l, r, res, false);
}
void dbgrme_datadd(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  dat(ctx, st, l, r, res, true);
}
void dbgrme_datsub(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  dat(ctx, st, l, r, res, false);
}

void dbgrme_inlist_promote(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *, dbgrmeelem *res) {
  if (l->flags & DBGRME_EF_LIST) {
    auto *list = static_cast<dbgrmelist *>(l->own);
    for (uint16_t i = 0; i < list->count; ++i) {
      dbgrmeelem *m = list->mem[i];
      if (m->flags & DBGRME_EF_FUNC)
        dbgrme_exec_func(ctx, st, m, DBGRME_M_EVAL);
      else if (m->flags & kLive)
        load(m);
    }
  } else if (l->type == DBGRM_T_BFILE && !(res->flags & DBGRME_EF_BFVCONV)) {
    res->own = l->own;
    bfvconvert(ctx, st, res);
  }
  res->data = l->own;
  res->len = l->maxlen;
}

void dbgrme_between_promote(dbgc *, dbgrmepst *, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res) {
  auto **pair = static_cast<dbgrmeelem **>(res->own);
  pair[0] = l;
  pair[1] = r;
  res->data = res->own;
  res->len = 8;
}

void dbgrme_exec_func(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e, uint16_t mode) {
  dbgrmefunc *fn = e->func;
  for (uint16_t i = 0; i < fn->argc; ++i) {
    dbgrmeelem *a = fn->args[i];
    if (a->flags & DBGRME_EF_FUNC)
      dbgrme_exec_func(ctx, st, a, mode);
    else if (a->flags & kLive)
      load(a);
  }
  fn->res->flags &= ~DBGRME_EF_NULL;
  functions_0[fn->row].fn(ctx, st, mode, fn, fn->res);
  e->data = fn->res->data;
  e->len = (fn->res->flags & DBGRME_EF_NULL) ? 0 : fn->res->len;
  e->flags &= ~(DBGRME_EF_NULL | DBGRME_EF_CONV);
}

void dbgrme_eval_expr_tree(dbgc *ctx, dbgrmepst *st, dbgrmetree *node, uint16_t mode) {
  dbgrmeelem *ops[2] = {nullptr, nullptr};
  dbgrmetree *sub[2] = {node->lt, node->rt};
  dbgrmeelem *opnd[2] = {node->lo, node->ro};
  for (int i = 0; i < 2; ++i) {
    if (sub[i]) {
      dbgrme_eval_expr_tree(ctx, st, sub[i], mode);
      ops[i] = sub[i]->res;
    } else if (dbgrmeelem *o = opnd[i]) {
      if (o->flags & DBGRME_EF_FUNC)
        dbgrme_exec_func(ctx, st, o, mode);
      else if (o->flags & kLive)
        load(o);
      ops[i] = o;
    }
  }
  node->res->flags &= ~DBGRME_EF_NULL;
  node->fn(ctx, st, ops[0], ops[1], node->res);
}

void dbgrme_eval_comp(dbgc *ctx, dbgrmepst *st, dbgrmecmp *c) {
  if (c->fn == dbgrme_cond_true) {
    c->res->flags &= ~DBGRME_EF_NULL;
    setbool(c->res, true);
    return;
  }
  if (fastint(st, c)) return;
  dbgrmeelem *f = c->field;
  if (f->flags & DBGRME_EF_FUNC)
    dbgrme_exec_func(ctx, st, f, DBGRME_M_EVAL);
  else
    load(f);
  dbgrmeelem *r = nullptr;
  if (dbgrmetree *t = c->right) {
    dbgrme_eval_expr_tree(ctx, st, t, DBGRME_M_EVAL);
    r = t->res;
    if (c->op != DBGVE_IN && c->op != DBGVE_NOTIN && c->op != DBGVE_BETWEEN && c->op != DBGVE_NOTBETWEEN)
      prep(ctx, st, r);
  }
  c->res->flags &= ~DBGRME_EF_NULL;
  c->fn(ctx, st, f, r, c->res);
  if (__builtin_expect(st->trcflags != 0, 0)) {
    const char *op = c->op < 18 ? dbgrme_comp_typ_0[c->op] : "";
    DBGT_TRC(ctx, kComp, 0, 1, DBGT_CTL_MEM, 0, "dbgrme_eval_comp", st->callerbkt,
             "Comparison op (%s) - result = %s\n", 2, DBGA_STR, op, DBGA_STR, istrue(c->res) ? "TRUE" : "FALSE");
  }
}

void dbgrme_ieval(dbgc *ctx, dbgrmepst *st, dbgrmecond *c) {
  dbgrmeelem *l, *r = nullptr;
  if (c->lc) {
    dbgrme_ieval(ctx, st, c->lc);
    l = c->lc->res;
  } else {
    dbgrme_eval_comp(ctx, st, c->lcmp);
    l = c->lcmp->res;
  }
  c->res->flags &= ~DBGRME_EF_NULL;
  if (c->rc || c->rcmp) {
    if (!(st->flags & DBGRME_SF_BOTH)) {
      if (c->kind == DBGRME_AND && (!istrue(l) || isnullres(l))) {
        setbool(c->res, false);
        return;
      }
      if (c->kind == DBGRME_OR && istrue(l) && !isnullres(l)) {
        setbool(c->res, true);
        return;
      }
    }
    if (c->rc) {
      dbgrme_ieval(ctx, st, c->rc);
      r = c->rc->res;
    } else {
      dbgrme_eval_comp(ctx, st, c->rcmp);
      r = c->rcmp->res;
    }
  }
  c->fn(ctx, st, l, r, c->res);
}

uint32_t dbgrme_eval_in_frame(dbgc *ctx, dbgrmepst *st) {
  if (!st) return 1;
  if (st->magic != DBGRME_MAGIC) kgesec2(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_MAGIC, KGE_NUM(2), KGE_NUM(st->magic));
  st->firstcmp = 0;
  if (!st->root) return 1;
  dbgrme_ieval(ctx, st, st->root);
  return istrue(st->root->res) ? 1 : 0;
}

int dbgrme_eval(dbgc *ctx, dbgrmepst *st, uint32_t *result) {
  if (!ctx) return 0;
  if (!st) {
    if (result) *result = 1;
    return 1;
  }
  uint32_t out = 0;
  if (dbgc_protect(ctx, [&] { out = dbgrme_eval_in_frame(ctx, st); })) return 0;
  if (result) *result = out;
  return 1;
}

}  // extern "C"
