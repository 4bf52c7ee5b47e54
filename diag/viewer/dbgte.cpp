// Trace records read back: attribute lookup, predicates over records, deep
// copies, positions and their texts, debug output.
#include "diag/viewer/dbgte.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"

namespace {

// Common attributes of the "DIAG" library.
enum : uint32_t {
  // A common attribute needs a case in both commonValue and commonSlot: one that the first finds
  // and the second does not know raises an internal error in dbgtePredFindFields.
  kCo = 0x1060004, kNm = 0x1060005, kTi = 0x1060006, kSq = 0x1060007, kFi = 0x106000d,
  kLi = 0x106000e, kFct = 0x106000f, kOp = 0x1060011, kId = 0x1060012,
};
// Relation field types a record answers with.
enum : uint32_t { kUb8 = 1, kSb8 = 2, kText = 9, kDouble = 14, kNoField = 0x80 };

using dbgcfr::fac;
using dbgcfr::framed;

// Raises and does not return; pos is the argument's place in the caller's list, counting ctx as 1.
void nullArg(dbgc *ctx, int pos) { kgesec1(ctx->gp, fac(ctx), DBGTE_ERR_NULLARG, KGE_NUM(pos)); }

void print(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void print(dbgc *ctx, const char *fmt, ...) {
  if (!ctx->printf_out) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // The finished line is passed as data for "%s", so percent signs in trace text are not taken as
  // formats. Lines are cut at 1023 characters by the buffer above.
  ctx->printf_out(ctx->gp, "%s", line);
}

// Index of a common attribute in the record's predicate slots, -1 if none.
int commonSlot(uint32_t gid) {
  // Each common attribute has its own index into cval_dbgte_rec and clen_dbgte_rec, so a predicate
  // can hold addresses of several of them at once.
  switch (gid) {
    case kTi: return 0;
    case kSq: return 1;
    case kNm: return 2;
    case kId: return 3;
    case kCo: return 4;
    case kOp: return 5;
    case kFi: return 6;
    case kLi: return 7;
    case kFct: return 8;
    default: return -1;
  }
}

// The common attribute gid as carried by na: 1 with a string or number.
bool commonValue(const dbgte_na *na, uint32_t gid, const char **s, uint64_t *v) {
  *s = nullptr;
  *v = 0;
  switch (gid) {
    case kTi: *v = na->ti_dbgte_na; break;
    case kSq: *v = na->sq_dbgte_na; break;
    case kId: *v = na->id_dbgte_na; break;
    case kLi: *v = na->li_dbgte_na; break;
    case kNm: *s = na->nm_dbgte_na; break;
    case kCo: *s = na->co_dbgte_na; break;
    case kOp: *s = na->op_dbgte_na; break;
    case kFi: *s = na->fi_dbgte_na; break;
    case kFct: *s = na->fct_dbgte_na; break;
    default: return false;
  }
  // Zero and null mean "not carried": a record with id 0 has no common id, and dbgteRecFindAttr
  // goes on to search the parsed attributes.
  return *s != nullptr || *v != 0;
}

// The end itself counts as inside, which admits an empty value right behind the last byte. Callers
// check separately that the whole length fits.
bool inside(const char *p, const char *base, uint32_t len) { return base && p >= base && p <= base + len; }

// Indexed by the record type, so the order must follow the DBGTE_ type values; dbgteRecDump uses
// entry 0 for types beyond the last.
const char *const kTypeNames[] = {"WRONG", "TR", "FREE FORM", "SECTION", "DUMP", "BUCKET DUMP",
                                  "SECTION END", "DUMP END", "BUCKET END"};

}  // namespace

extern "C" {

int dbgteRecFindAttr(dbgc *ctx, dbgte_rec *rec, dbgaParsedAttr **out, const char *name) {
  if (!rec || !rec->na_dbgte_rec || !name) return 0;
  // A common attribute is not stored in parsed form, so it is built in this one scratch slot of
  // the record. The next lookup on the same record overwrites it.
  dbgaParsedAttr *a = &rec->scratch_dbgte_rec;
  std::memset(a, 0, sizeof *a);
  uint32_t nl = uint32_t(std::strlen(name));
  a->cname = name;
  a->cnamel = nl;
  // Set before the search, so after a miss out points at a slot with a name but no value. The
  // return value, not the pointer, tells whether the attribute was found.
  if (out) *out = a;
  // Without a context the library cannot be asked, and just the parsed attributes are searched.
  uint32_t gid = ctx ? dbgaSearchByName(ctx, dbgte::diagLib(), name) : 0;
  const char *s;
  uint64_t v;
  if (gid && commonValue(rec->na_dbgte_rec, gid, &s, &v)) {
    a->kind = DBGA_KIND_ATTR;
    if (s) {
      a->valp = s;
      a->vlen = uint32_t(std::strlen(s));
      a->vlen16 = uint16_t(a->vlen);
      a->byref = 1;
      a->vtype = DBGA_T_STR;
    } else {
      a->val.u = v;
      // The pointer refers to the scratch slot's own number, and byref stays 0, which is how
      // callers tell it from a text.
      a->valp = reinterpret_cast<const char *>(&a->val);
      a->vlen = 8;
      a->vlen16 = 8;
      a->vtype = DBGA_T_UB8;
    }
    return 1;
  }
  // Both limits are needed: the count may exceed the number of entries the array holds.
  for (uint32_t i = 0; i < rec->nattr_dbgte_rec && i < DBGTE_NATTR; i++) {
    dbgaParsedAttr *u = &rec->attr_dbgte_rec[i];
    bool hit = false;
    if (u->kind == DBGA_KIND_ATTR) {
      // The short name is consulted only when there is no cname. Lengths are compared first, so a
      // name that is merely a prefix does not match.
      if (u->cname && u->cnamel)
        hit = u->cnamel == nl && lstmclo(u->cname, name, nl) == 0;
      else
        hit = u->sname && u->snamel == nl && lstmclo(u->sname, name, nl) == 0;
    } else if (u->kind == DBGA_KIND_PLAIN) {
      hit = u->sname && u->snamel == nl && lstmclo(u->sname, name, nl) == 0;
    } else {
      kgesin(ctx->gp, fac(ctx), "dbgteRecFindAttr", 1, KGE_NUM(u->kind));
    }
    if (hit) {
      if (out) *out = u;
      return 1;
    }
  }
  return 0;
}

// The field callback of the predicate engine. It hands out addresses inside the record rather than
// values, so the record must stay in place until the evaluation is over.
void dbgtePredFindFields(dbgc *ctx, const char *name, void *cbctx, void **data, int16_t **lenp, int16_t *width,
                         uint32_t *type, uint32_t *flags, int16_t *) {
  auto *rec = static_cast<dbgte_rec *>(cbctx);
  // Eight characters take in the terminator after the seven letters, so a longer name starting
  // with "payload" does not match.
  if (lstmclo(name, "payload", 8) == 0) {
    uint32_t n = rec->paylen_dbgte_rec;
    rec->paylen16_dbgte_rec = uint16_t(n > DBGTE_PRED_TEXTMAX ? DBGTE_PRED_TEXTMAX : n);
    *type = kText;
    *data = const_cast<char *>(rec->payload_dbgte_rec ? rec->payload_dbgte_rec : "");
    *lenp = reinterpret_cast<int16_t *>(&rec->paylen16_dbgte_rec);
    *width = int16_t(DBGTE_PRED_TEXTMAX);
    return;
  }
  dbgaParsedAttr *a = nullptr;
  // An unknown name is no error here; the flag tells the engine that the record has no such field.
  if (!dbgteRecFindAttr(ctx, rec, &a, name)) {
    *flags |= kNoField;
    return;
  }
  if (a == &rec->scratch_dbgte_rec) {
    // The scratch attribute is reused by the next lookup: give the value a
    // slot of its own.
    int k = commonSlot(dbgaSearchByName(ctx, dbgte::diagLib(), name));
    if (k < 0) kgesin(ctx->gp, fac(ctx), "dbgtePredFindFields", 1, KGE_NUM(a->vtype));
    // The text itself belongs to the record's common attributes and outlasts the scratch slot, so
    // just its length needs a place of its own.
    if (a->vtype == DBGA_T_STR) {
      *type = kText;
      *data = const_cast<char *>(a->valp);
      rec->clen_dbgte_rec[k] = int16_t(a->vlen > DBGTE_PRED_TEXTMAX ? DBGTE_PRED_TEXTMAX : a->vlen);
      *width = int16_t(DBGTE_PRED_TEXTMAX);
    } else {
      // The number lives in the scratch slot, so it is copied: a predicate comparing two common
      // numbers would otherwise read the second one twice.
      rec->cval_dbgte_rec[k] = a->val.u;
      *type = kUb8;
      *data = &rec->cval_dbgte_rec[k];
      rec->clen_dbgte_rec[k] = 8;
      *width = 8;
    }
    *lenp = &rec->clen_dbgte_rec[k];
    return;
  }
  *lenp = reinterpret_cast<int16_t *>(&a->vlen16);
  switch (a->vtype) {
    // Integers of all four widths are answered as 8 bytes from val; the sign flag picks between
    // the signed and unsigned field type.
    case DBGA_T_UB1: case DBGA_T_UB2: case DBGA_T_UB4: case DBGA_T_UB8:
      *type = a->sign ? kSb8 : kUb8;
      *data = &a->val;
      *width = 8;
      break;
    case DBGA_T_DBL:
      *type = kDouble;
      *data = &a->val;
      *width = 8;
      break;
    case DBGA_T_PTR: case DBGA_T_STR: case DBGA_T_CSTR:
      *type = kText;
      *data = const_cast<char *>(a->valp ? a->valp : "");
      // The cut is made in the attribute itself: vlen16 is shortened for good, while vlen keeps
      // the full length.
      if (a->vlen16 > DBGTE_PRED_TEXTMAX) a->vlen16 = uint16_t(DBGTE_PRED_TEXTMAX);
      *width = int16_t(DBGTE_PRED_TEXTMAX);
      break;
    default:
      kgesin(ctx->gp, fac(ctx), "dbgtePredFindFields", 1, KGE_NUM(a->vtype));
  }
}

int dbgtePredEval(dbgc *ctx, const char *pred, dbgte_rec *rec) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  dbgrmepst *st = nullptr;
  uint32_t result = 0;
  // The predicate is compiled, evaluated and deleted within one call. On an error the handler
  // deletes what was compiled and raises the error again, so the caller gets no result.
  kge_protect(
      gp,
      [&] {
        if (!dbgrme_predicate(ctx, &st, pred, dbgtePredFindFields, rec, 0x7fffffff)) kgerse(gp);
        if (!dbgrme_eval(ctx, st, &result)) kgerse(gp);
        dbgrme_delete_predicate(ctx, &st);
      },
      [&](int) {
        if (st) dbgrme_delete_predicate(ctx, &st);
        kgerse(gp);
      });
  return result ? 1 : 0;
}

int dbgtePredEvalKept(dbgc *ctx, dbgrmepst **kept, const char *pred, dbgte_rec *rec) {
  if (!ctx || !kept) return 0;
  kgsmp *gp = ctx->gp;
  uint32_t result = 0;
  kge_protect(
      gp,
      [&] {
        // Stays 0 on the first call, when nothing is kept yet, and so leads to a compile. Later
        // calls rebind the kept predicate to the new record and compile again only if the engine
        // does not report it as the same.
        int same = 0;
        if (*kept && !dbgrme_rebind(ctx, *kept, dbgtePredFindFields, rec, &same)) kgerse(gp);
        if (!same) {
          if (*kept) dbgrme_delete_predicate(ctx, kept);
          // The text is read only here, so one kept handle belongs to one predicate text.
          if (!dbgrme_predicate(ctx, kept, pred, dbgtePredFindFields, rec, 0x7fffffff)) kgerse(gp);
        }
        if (!dbgrme_eval(ctx, *kept, &result)) kgerse(gp);
      },
      [&](int) {
        // A kept predicate does not survive an error in its evaluation; it is deleted before the
        // error goes on to the caller.
        if (*kept) dbgrme_delete_predicate(ctx, kept);
        kgerse(gp);
      });
  return result ? 1 : 0;
}

// Needs the destination's text and mtext to be in place already, since pointers are translated
// into them; dbgteRecCopy therefore copies the attributes after both texts.
void dbgteAttrCopy(dbgc *, const dbgte_rec *src, dbgte_rec *dst, uint32_t idx) {
  const dbgaParsedAttr *s = &src->attr_dbgte_rec[idx];
  dbgaParsedAttr *d = &dst->attr_dbgte_rec[idx];
  std::memset(d, 0, sizeof *d);
  d->kind = s->kind;
  d->vlen16 = s->vlen16;
  // A pointer into one of the source's texts moves to the same place in the
  // copy's; a new-format name moves to the copy's name slot.
  auto move = [&](const char *p, uint32_t plen) -> const char * {
    if (!p) return nullptr;
    // A name 120 bytes into the source's text ends up 120 bytes into the copy's. The whole name
    // must lie within the text, not just its start.
    if (inside(p, src->text_dbgte_rec, src->textlen_dbgte_rec) && dst->text_dbgte_rec &&
        p + plen <= src->text_dbgte_rec + src->textlen_dbgte_rec)
      return dst->text_dbgte_rec + (p - src->text_dbgte_rec);
    if (inside(p, src->mtext_dbgte_rec, src->mlen_dbgte_rec) && dst->mtext_dbgte_rec &&
        p + plen <= src->mtext_dbgte_rec + src->mlen_dbgte_rec)
      return dst->mtext_dbgte_rec + (p - src->mtext_dbgte_rec);
    char *slot = dst->aname_dbgte_rec[idx];
    uint32_t n = plen > DBGTE_STRCOPY ? DBGTE_STRCOPY : plen;
    std::memcpy(slot, p, n);
    slot[n] = 0;
    return slot;
  };
  d->sname = move(s->sname, s->snamel);
  // The length is cut only for a name that went to the slot, where at most DBGTE_STRCOPY bytes
  // were kept; a name moved within a text keeps its full length.
  d->snamel = s->sname ? (s->snamel > DBGTE_STRCOPY && d->sname == dst->aname_dbgte_rec[idx] ? DBGTE_STRCOPY
                                                                                              : s->snamel)
                       : 0;
  d->cname = move(s->cname, s->cnamel);
  d->cnamel = s->cname ? (s->cnamel > DBGTE_STRCOPY && d->cname == dst->aname_dbgte_rec[idx] ? DBGTE_STRCOPY
                                                                                             : s->cnamel)
                       : 0;
  d->vtype = s->vtype;
  d->sign = s->sign;
  d->val = s->val;
  d->vlen = s->vlen;
  if (s->byref && s->vtype >= DBGA_T_DATA && s->vtype <= DBGA_T_CSTR) {
    d->byref = 1;
    if (inside(s->valp, src->text_dbgte_rec, src->textlen_dbgte_rec) && dst->text_dbgte_rec &&
        s->valp + s->vlen <= src->text_dbgte_rec + src->textlen_dbgte_rec) {
      d->valp = dst->text_dbgte_rec + (s->valp - src->text_dbgte_rec);
    } else {
      // A value outside the source's text has no counterpart in the copy, so it becomes an empty
      // string instead of a pointer into foreign memory.
      d->valp = "";
      d->vlen = 0;
      d->vlen16 = 0;
    }
  } else if (s->byref) {
    d->byref = 1;
    // For the remaining by-reference types the pointer is taken over unchanged, so what it points
    // to must outlive the copy.
    d->valp = s->valp;
  } else {
    // An inline value must be reached through the copy's own val; the source's pointer would lead
    // back into the source record.
    d->valp = reinterpret_cast<const char *>(&d->val);
  }
}

int dbgteRecCopy(dbgc *ctx, const dbgte_rec *src, dbgte_rec *dst, kghds *heap) {
  return framed(ctx, [&] {
    if (!src) nullArg(ctx, 2);
    if (!dst) nullArg(ctx, 3);
    if (!heap) nullArg(ctx, 4);
    kgsmp *gp = ctx->gp;
    // Wipes the destination without freeing anything: a record that still owns texts from an
    // earlier copy has to go through dbgteRecCln first.
    std::memset(dst, 0, sizeof *dst);
    uint32_t tl = src->textlen_dbgte_rec;
    if (tl && src->text_dbgte_rec) {
      // The counted bytes: a payload may hold a NUL.
      char *t = static_cast<char *>(kghalf(gp, heap, size_t(tl) + 1, 0, 0, "dbgteRecCopy_1"));
      std::memcpy(t, src->text_dbgte_rec, tl);
      t[tl] = 0;
      dst->text_dbgte_rec = t;
      dst->textlen_dbgte_rec = tl;
      dst->rawlen_dbgte_rec = src->rawlen_dbgte_rec;
      uint32_t pl = src->paylen_dbgte_rec > tl ? tl : src->paylen_dbgte_rec;
      // The payload is the tail of the text: with 100 bytes of text and 30 of payload it starts at
      // offset 70. The clamp above keeps the offset from going below 0.
      dst->payload_dbgte_rec = t + (tl - pl);
      dst->paylen_dbgte_rec = pl;
    }
    if (src->mtext_dbgte_rec && src->mlen_dbgte_rec) {
      char *m = static_cast<char *>(kghalf(gp, heap, size_t(src->mlen_dbgte_rec) + 1, 0, 0, "dbgteRecCopy_2"));
      std::memcpy(m, src->mtext_dbgte_rec, src->mlen_dbgte_rec);
      m[src->mlen_dbgte_rec] = 0;
      dst->mtext_dbgte_rec = m;
    }
    // The length locates the next record even without a text to keep.
    dst->mlen_dbgte_rec = src->mlen_dbgte_rec;
    // Marks the texts as owned by this record, which is what dbgteRecCln checks before it frees
    // anything.
    dst->flags_dbgte_rec = src->flags_dbgte_rec | DBGTE_F_COPY;
    uint32_t n = src->nattr_dbgte_rec > DBGTE_NATTR ? DBGTE_NATTR : src->nattr_dbgte_rec;
    for (uint32_t i = 0; i < n; i++) dbgteAttrCopy(ctx, src, dst, i);
    dst->nattr_dbgte_rec = n;
    if (const dbgte_na *na = src->na_dbgte_rec) {
      dbgte_na *c = &dst->nacopy_dbgte_rec;
      *c = *na;
      // The two pointers are cleared because they would still refer to the source's data.
      c->attrcur_dbgte_na = nullptr;
      c->dtext_dbgte_na = nullptr;
      auto keep = [](const char *s, char *slot) -> const char * {
        // Null stays null, so commonValue goes on treating the attribute as not carried. Longer
        // texts are cut to DBGTE_STRCOPY - 1 characters.
        if (!s) return nullptr;
        std::snprintf(slot, DBGTE_STRCOPY, "%s", s);
        return slot;
      };
      c->nm_dbgte_na = keep(na->nm_dbgte_na, dst->nm_dbgte_rec);
      c->co_dbgte_na = keep(na->co_dbgte_na, dst->co_dbgte_rec);
      c->op_dbgte_na = keep(na->op_dbgte_na, dst->op_dbgte_rec);
      c->fi_dbgte_na = keep(na->fi_dbgte_na, dst->fi_dbgte_rec);
      c->fct_dbgte_na = keep(na->fct_dbgte_na, dst->fct_dbgte_rec);
      // Points into dst itself, so a plain assignment of the copy to another record would still
      // refer to this one; use dbgteRecCopy again instead.
      dst->na_dbgte_rec = c;
    }
    dst->level_dbgte_rec = src->level_dbgte_rec;
    dst->type_dbgte_rec = src->type_dbgte_rec;
    dst->id_dbgte_rec = src->id_dbgte_rec;
    dst->line_dbgte_rec = src->line_dbgte_rec;
    dst->pos_dbgte_rec = src->pos_dbgte_rec;
  });
}

int dbgteRecCln(dbgc *ctx, dbgte_rec *rec, kghds *heap) {
  return framed(ctx, [&] {
    if (!rec) nullArg(ctx, 2);
    if (!heap) nullArg(ctx, 3);
    // A record that is not a copy does not own its texts, so the call succeeds without freeing.
    // The heap must be the one given to dbgteRecCopy.
    if (!(rec->flags_dbgte_rec & DBGTE_F_COPY)) return;
    kgsmp *gp = ctx->gp;
    if (rec->textlen_dbgte_rec && rec->text_dbgte_rec)
      kghfrf(gp, heap, const_cast<char *>(rec->text_dbgte_rec), "dbgteRecCln_1");
    if (rec->mtext_dbgte_rec) kghfrf(gp, heap, const_cast<char *>(rec->mtext_dbgte_rec), "dbgteRecCln_2");
    // The payload lies inside the text and is not freed separately. Clearing the pointers and the
    // flag turns a second call into a no-op.
    rec->text_dbgte_rec = rec->payload_dbgte_rec = rec->mtext_dbgte_rec = nullptr;
    rec->flags_dbgte_rec &= ~uint32_t(DBGTE_F_COPY);
  });
}

// The bits can be combined: 0x6 accepts sections, dumps and bucket dumps. End records do not
// match.
int dbgteRecTypEval(dbgc *, const dbgte_rec *rec, uint32_t bits) {
  if (!rec) return 0;
  uint32_t t = rec->type_dbgte_rec;
  if ((bits & 0x2) && t == DBGTE_SECT) return 1;
  if ((bits & 0x4) && (t == DBGTE_DUMP || t == DBGTE_BDUMP)) return 1;
  return 0;
}

int dbgteGetRecStr(dbgc *ctx, const dbgte_rec *rec, const char **text, uint32_t *len) {
  return framed(ctx, [&] {
    if (!rec) nullArg(ctx, 2);
    if (!text) nullArg(ctx, 3);
    *text = rec->text_dbgte_rec;
    if (len) *len = rec->textlen_dbgte_rec;
  });
}

// Hands out the record's own pointer, not a copy. A null payload is still a success, so callers
// such as dbggcESXMLRepSrc test for it.
int dbgteGetRecPayload(dbgc *ctx, const dbgte_rec *rec, const char **payload, uint32_t *len) {
  return framed(ctx, [&] {
    if (!rec) nullArg(ctx, 2);
    if (!payload) nullArg(ctx, 3);
    *payload = rec->payload_dbgte_rec;
    if (len) *len = rec->paylen_dbgte_rec;
  });
}

int dbgtePosAfterRec(dbgc *ctx, const dbgte_rec *rec, dbgte_pos *out) {
  return framed(ctx, [&] {
    if (!rec) nullArg(ctx, 2);
    if (!out) nullArg(ctx, 3);
    const dbgte_pos &p = rec->pos_dbgte_rec;
    out->flags_dbgte_pos = p.flags_dbgte_pos;
    // The two offsets advance by separate lengths: from 1000 and 400, a record with rawlen 80 and
    // mlen 25 leads to 1080 and 425.
    out->doff_dbgte_pos = p.doff_dbgte_pos + rec->rawlen_dbgte_rec;
    out->moff_dbgte_pos = p.moff_dbgte_pos + rec->mlen_dbgte_rec;
    out->roff_dbgte_pos = p.roff_dbgte_pos;
    out->file_dbgte_pos = p.file_dbgte_pos;
  });
}

int dbgteRecPosToString(dbgc *ctx, const dbgte_pos *pos, char *buf, uint32_t *len, uint32_t form) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  if (!pos) kgesin(gp, fac(ctx), "dbgteRecPosToString:1", 0);
  dbgtfFile *f = pos->file_dbgte_pos;
  if (!f) kgesin(gp, fac(ctx), "dbgteRecPosToString:2", 0);
  char name[DBGTF_PATH_MAX + 1] = "";
  // The file is asked for its name only in the forms that print it: 1 is the name alone, 3 the
  // name with the numbers, and other values the numbers alone. If the name cannot be had, it is
  // left empty.
  if (form == 1 || form == 3) {
    uint32_t nl = 0;
    if (!f->cbk_dbgtfFile || !f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_NAME, name, uint32_t(sizeof name),
                                               0u, &nl))
      name[0] = 0;
    name[sizeof name - 1] = 0;
  }
  char text[1024];
  auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  int n;
  if (form == 1)
    n = std::snprintf(text, sizeof text, "%s", name);
  else if (form == 3)
    n = std::snprintf(text, sizeof text, "[%s,%u,%llu,%llu,%llu]", name, pos->flags_dbgte_pos,
                      ull(pos->doff_dbgte_pos), ull(pos->moff_dbgte_pos), ull(pos->roff_dbgte_pos));
  else
    n = std::snprintf(text, sizeof text, "[%u,%llu,%llu,%llu]", pos->flags_dbgte_pos, ull(pos->doff_dbgte_pos),
                      ull(pos->moff_dbgte_pos), ull(pos->roff_dbgte_pos));
  // snprintf reports the length it would have needed, so a cut text counts as the 1023 characters
  // actually stored.
  uint32_t tl = n < 0 ? 0 : uint32_t(n) >= sizeof text ? uint32_t(sizeof text - 1) : uint32_t(n);
  // On entry len is the number of characters wanted, on return the number written. With 10 given,
  // "[1,2,3,4]" sets it to 9. The buffer needs one byte more than len for the terminator.
  if (tl < *len) *len = tl;
  std::memcpy(buf, text, *len);
  buf[*len] = 0;
  return 1;
}

void dbgteRecDump(dbgc *ctx, const dbgte_rec *rec) {
  if (!ctx || !rec) return;
  static const char kDash[] = "---------------------------------------------------------------\n";
  print(ctx, "%s", kDash);
  uint32_t t = rec->type_dbgte_rec;
  print(ctx, "Record type: %s\n", kTypeNames[t <= DBGTE_BDUMP_END ? t : 0]);
  // Relies on the type values from DBGTE_SECT to DBGTE_BDUMP_END being contiguous; these are the
  // types printed with an id.
  if (t >= DBGTE_SECT && t <= DBGTE_BDUMP_END) print(ctx, "Sid: %d\n", int(rec->id_dbgte_rec));
  print(ctx, "Record level: %u\n", rec->level_dbgte_rec);
  std::string text(rec->text_dbgte_rec ? rec->text_dbgte_rec : "", rec->text_dbgte_rec ? rec->textlen_dbgte_rec : 0);
  // Goes to printf_out directly, because print would cut a long record at its line buffer.
  if (ctx->printf_out) ctx->printf_out(ctx->gp, "%s", text.c_str());
  dbgaPrintAttr(ctx, rec->attr_dbgte_rec, rec->nattr_dbgte_rec > DBGTE_NATTR ? DBGTE_NATTR : rec->nattr_dbgte_rec);
  if (const dbgte_na *na = rec->na_dbgte_rec) {
    // With this option bit the numbers appear as TST instead of their digits; texts are printed as
    // they are, and zero numbers are left out either way.
    bool tst = ctx->iparams && (ctx->iparams->options & 0x1);
    auto num = [&](const char *nm, uint64_t v, bool wide) {
      if (!v) return;
      if (tst)
        print(ctx, "CTS_str: cname=%s, value=TST\n", nm);
      else if (wide)
        print(ctx, "CTS_str: cname=%s, value=%llu\n", nm, static_cast<unsigned long long>(v));
      else
        print(ctx, "CTS_str: cname=%s, value=%u\n", nm, uint32_t(v));
    };
    auto str = [&](const char *nm, const char *v) {
      if (v) print(ctx, "CTS_str: cname=%s, value=%s\n", nm, v);
    };
    num("ti", na->ti_dbgte_na, true);
    num("sq", na->sq_dbgte_na, false);
    str("nm", na->nm_dbgte_na);
    num("id", na->id_dbgte_na, false);
    str("co", na->co_dbgte_na);
    str("op", na->op_dbgte_na);
    str("fi", na->fi_dbgte_na);
    num("li", na->li_dbgte_na, false);
    str("fct", na->fct_dbgte_na);
  }
  print(ctx, "%s", kDash);
}

void dbgtePrintNA(dbgc *ctx, const dbgte_rec *rec, kghsrs_stream *s) {
  if (!ctx || !rec || !s || !rec->na_dbgte_rec) return;
  const dbgte_na *na = rec->na_dbgte_rec;
  kgsmp *gp = ctx->gp;
  // Attributes that are zero or null are left out, and each one written ends in a space, so the
  // pieces join up: sq 7 and nm main give sq="7" nm="main". The time is written under the name ts,
  // not ti.
  if (na->ti_dbgte_na) kghsrs_printf(gp, s, "ts=\"%llu\" ", static_cast<unsigned long long>(na->ti_dbgte_na));
  if (na->sq_dbgte_na) kghsrs_printf(gp, s, "sq=\"%u\" ", na->sq_dbgte_na);
  if (na->nm_dbgte_na) kghsrs_printf(gp, s, "nm=\"%s\" ", na->nm_dbgte_na);
  if (na->id_dbgte_na) kghsrs_printf(gp, s, "id=\"%u\" ", na->id_dbgte_na);
  if (na->co_dbgte_na) kghsrs_printf(gp, s, "co=\"%s\" ", na->co_dbgte_na);
  if (na->op_dbgte_na) kghsrs_printf(gp, s, "op=\"%s\" ", na->op_dbgte_na);
  if (na->fi_dbgte_na) kghsrs_printf(gp, s, "fi=\"%s\" ", na->fi_dbgte_na);
  if (na->li_dbgte_na) kghsrs_printf(gp, s, "li=\"%u\" ", na->li_dbgte_na);
  if (na->fct_dbgte_na) kghsrs_printf(gp, s, " fct=\"%s\" ", na->fct_dbgte_na);
}

}  // extern "C"
