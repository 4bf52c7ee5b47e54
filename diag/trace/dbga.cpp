// Typed trace arguments: packing into bucket records, the unpacked form and
// its iterators, the position-recording formatter and attribute dumps.
#include "diag/trace/dbga.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kgapi.h"

extern "C" {
// Hook through which fmtCore reports where a value landed in the text. It is tested before use, so
// with a null pointer the text is still written but no positions are recorded.
dbgaMetaPutFn dbga_meta_put = dbgtfmPutAttrMetadata;
}

namespace {

constexpr uint32_t kPtr = sizeof(void *);

// Raises a named internal error with two numbers; without any context
// there is nobody to tell, and the caller stops.
void ierr2(dbgc *ctx, kgsmp *gp, const char *name, uint64_t a1, uint64_t a2) {
  // Both reports are attempted when both pointers are given: the diagnostic context first, then
  // the kernel global area.
  if (ctx) dbgt_ierr(ctx, name, 2, a1, a2);
  if (gp) kgesinw(gp, name, 2, KGE_NUM(a1), KGE_NUM(a2));
}

// align must be a power of two, since align - 1 serves as a bit mask. For an address ending in 5
// and align 4, 5 & 3 is 1 and the padding is 3; for an aligned address the outer mask turns 4 into
// 0.
inline uint32_t padFor(const void *p, uint32_t align) {
  return uint32_t((align - (reinterpret_cast<uintptr_t>(p) & (align - 1))) & (align - 1));
}

// Stores n bytes at their natural alignment (align) in the record. The
// reservation asks for the worst padding so that the value never spans two
// segments; what the value did not use is given back.
bool putAligned(dbgc *ctx, dbgtrResCtx *rc, const void *v, uint32_t n, uint32_t align) {
  // A 4-byte value at alignment 4 asks for 7 bytes, enough for the worst padding of 3.
  uint32_t want = n + align - 1;
  if (!dbgtrReserveSpace(ctx, rc, rc->bucket_dbgtrResCtx, want, want, 0, 0)) return false;
  uint32_t pad = padFor(rc->wpos_dbgtrResCtx, align);
  std::memcpy(rc->wpos_dbgtrResCtx + pad, v, n);
  // Shrinks the grant to what was really used. With a padding of 1, the 4-byte value keeps 5 of
  // the 7 reserved bytes.
  rc->granted_dbgtrResCtx = uint16_t(pad + n);
  return true;
}

// Reads n bytes stored by putAligned; false when the record has no such
// value left.
bool getAligned(dbgc *ctx, dbgtrUnpCtx *uc, void *v, uint32_t n, uint32_t align) {
  if (uc->left_dbgtrUnpCtx == 0) return false;
  // The padding is not stored in the record but worked out again from the read address. It matches
  // the writer's only while the record lies at the same address modulo align as when it was
  // packed.
  uint32_t pad = padFor(uc->rpos_dbgtrUnpCtx, align);
  // Checked before anything is consumed, so a failed read leaves the read position where it was.
  if (uint32_t(uc->left_dbgtrUnpCtx) < pad + n) return false;
  if (pad) dbgtrRecUnpackCtxConsume(ctx, uc, pad);
  std::memcpy(v, uc->rpos_dbgtrUnpCtx, n);
  dbgtrRecUnpackCtxConsume(ctx, uc, n);
  return true;
}

// Bytes of a packed scalar of value type t, 0 for segmented values.
uint32_t packedLen(uint32_t t) {
  // For these types the length is also the alignment, which is why the unpacker passes it twice to
  // getAligned.
  switch (t) {
    case DBGA_T_UB1: return 1;
    case DBGA_T_UB2: return 2;
    case DBGA_T_UB4: return 4;
    case DBGA_T_UB8:
    case DBGA_T_DBL: return 8;
    case DBGA_T_PTR:
    case DBGA_T_STR: return kPtr;
    default: return 0;
  }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Packing.

int dbgaAttrValistToPacked(dbgc *ctx, dbgtrResCtx *rc, va_list *ap, uint8_t *type) {
  // Each attribute in the list starts with a type word: the value type in the low four bits, the
  // kind in the next four. A word of 0x28 splits into value type 8 and kind 2.
  uint32_t word = uint32_t(va_arg(*ap, int));
  uint32_t vt = word & 0xf, kind = (word >> 4) & 0xf;
  *type = uint8_t(word);
  bool ok = true;
  switch (vt) {
    case DBGA_T_UB1: {
      // Variadic calls promote narrow integers to int, so the argument has to be fetched as int
      // and narrowed afterwards.
      uint8_t v = uint8_t(va_arg(*ap, int));
      ok = putAligned(ctx, rc, &v, 1, 1);
      break;
    }
    case DBGA_T_UB2: {
      uint16_t v = uint16_t(va_arg(*ap, int));
      ok = putAligned(ctx, rc, &v, 2, 2);
      break;
    }
    case DBGA_T_UB4: {
      uint32_t v = uint32_t(va_arg(*ap, int));
      ok = putAligned(ctx, rc, &v, 4, 4);
      break;
    }
    case DBGA_T_UB8: {
      uint64_t v = va_arg(*ap, uint64_t);
      ok = putAligned(ctx, rc, &v, 8, 8);
      break;
    }
    case DBGA_T_DBL: {
      double v = va_arg(*ap, double);
      ok = putAligned(ctx, rc, &v, 8, 8);
      break;
    }
    case DBGA_T_PTR: {
      const void *p = va_arg(*ap, const void *);
      ok = putAligned(ctx, rc, &p, kPtr, kPtr);
      break;
    }
    case DBGA_T_STR: {
      const char *p = va_arg(*ap, const char *);
      // A NULL string is kept as a null pointer word under its own type. Any other string is
      // copied into the record, because the pointer may no longer be valid when the record is
      // read.
      if (!p) {
        ok = putAligned(ctx, rc, &p, kPtr, kPtr);
      } else {
        // The bytes go in without a terminator, and the type byte becomes the counted string type
        // with the kind bits kept. The unpacker relies on that byte to read a segmented value here
        // instead of a pointer.
        ok = dbgtrRecPackDataSegmented(ctx, rc, p, uint32_t(strnlen(p, DBGA_STR_MAX)));
        *type = uint8_t((word & 0xf0) | DBGA_T_CSTR);
      }
      break;
    }
    case DBGA_T_DATA:
    case DBGA_T_CSTR: {
      const void *p = va_arg(*ap, const void *);
      uint32_t len = uint32_t(va_arg(*ap, int));
      // A null address is packed as an empty value, whatever length came with it.
      if (!p) len = 0;
      // Counted strings are cut to the limit that applies to terminated ones; raw data keeps its
      // full length.
      if (vt == DBGA_T_CSTR && len > DBGA_STR_MAX) len = DBGA_STR_MAX;
      ok = dbgtrRecPackDataSegmented(ctx, rc, p, len);
      break;
    }
    default:
      dbgt_ierr(ctx, "vvtype:dbgaAttrValistToPacked", 2, vt, word);
  }
  // On failure the attribute id, if there is one, is still unread, so the list may stand in the
  // middle of an attribute and cannot be continued from here.
  if (!ok) return 0;
  if (kind == DBGA_KIND_PLAIN) return 1;
  // The id follows its value both in the argument list and in the record; the unpacker reads them
  // back in the same order.
  uint32_t gid = uint32_t(va_arg(*ap, int));
  if (!putAligned(ctx, rc, &gid, 4, 4)) return 0;
  if (kind != DBGA_KIND_ATTR) dbgt_ierr(ctx, "atype:dbgaAttrValistToPacked", 2, kind, word);
  return 1;
}

// Stores the first len bytes of v, which hold the low part of the value only on a little-endian
// machine; the assertion guards that. The layout is the one dbgaAttrValistToPacked writes, so the
// same unpacker reads both.
int dbgaScalarToPacked(dbgc *ctx, dbgtrResCtx *rc, const dbgaScalar *sc) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a value's bytes lead v");
  if (!putAligned(ctx, rc, &sc->v, sc->len, sc->align)) return 0;
  return !sc->hasGid || putAligned(ctx, rc, &sc->gid, 4, 4);
}

int dbgaAttrValistToScalars(va_list *ap, uint32_t n, dbgaScalar *out) {
  return dbga::scalarsFromValist(*ap, n, out);
}

// ---------------------------------------------------------------------------
// Unpacking and iterators.

void dbgaAttrIterCtxInit(dbgaAttrIter *it, dbgaAttrNextFn next, void *state) {
  // Only the pointer to the state is kept, so the state must live as long as the iterator is used.
  it->next = next;
  it->state = state;
}

// A missing iterator, or one without a function, looks like an exhausted one.
int dbgaAttrIterGetNext(dbgc *ctx, kgsmp *gp, dbgaAttrIter *it, dbgaAttrUnp *out) {
  return it && it->next ? it->next(ctx, gp, it->state, out) : 0;
}

void dbgaAttrValistToUnpackedCbGet(dbgc *, va_list *ap, uint32_t count, dbgaAttrIter *it,
                                   dbgaAttrVaState *st) {
  // The state points at the caller's list and does not copy it, so reading attributes advances the
  // caller's own va_list.
  st->ap = ap;
  // The count is stored in eight bits, so larger values are held at DBGA_UNLIMITED, which switches
  // the count check off.
  st->count = uint8_t(count > DBGA_UNLIMITED ? DBGA_UNLIMITED : count);
  st->idx = 0;
  dbgaAttrIterCtxInit(it, dbgaAttrValistToUnpackedGetNext, st);
}

int dbgaAttrValistToUnpackedGetNext(dbgc *ctx, kgsmp *gp, void *state, dbgaAttrUnp *a) {
  dbgaAttrVaState *st = static_cast<dbgaAttrVaState *>(state);
  // With an unlimited count nothing here can tell where the arguments end. The reader of the
  // iterator must then stop by itself, as fmtCore does when the format has no further conversions.
  if (st->count != DBGA_UNLIMITED && st->idx >= st->count) return 0;
  va_list *ap = st->ap;
  uint32_t word = uint32_t(va_arg(*ap, int));
  // Clearing the result leaves byref at 0 and gid at 0 for the cases below that do not set them.
  std::memset(a, 0, sizeof *a);
  a->vtype = word & 0xf;
  a->kind = (word >> 4) & 0xf;
  // For inline values valp points into the result structure itself, so a plain copy of the
  // structure would still point at the original.
  a->valp = &a->inl;
  switch (a->vtype) {
    case DBGA_T_UB1:
      a->inl.b[0] = uint8_t(va_arg(*ap, int));
      a->vlen = 1;
      break;
    case DBGA_T_UB2: {
      uint16_t v = uint16_t(va_arg(*ap, int));
      std::memcpy(a->inl.b, &v, 2);
      a->vlen = 2;
      break;
    }
    case DBGA_T_UB4: {
      uint32_t v = uint32_t(va_arg(*ap, int));
      std::memcpy(a->inl.b, &v, 4);
      a->vlen = 4;
      break;
    }
    case DBGA_T_UB8:
      a->inl.u = va_arg(*ap, uint64_t);
      a->vlen = 8;
      break;
    case DBGA_T_DBL:
      a->inl.d = va_arg(*ap, double);
      a->vlen = 8;
      break;
    case DBGA_T_PTR:
    case DBGA_T_STR:
      // For pointers and strings valp is the value itself, not the address where the value is
      // stored; byref marks this for dbgaUnpVvalUb8 and strView.
      a->valp = va_arg(*ap, const void *);
      a->vlen = kPtr;
      a->byref = 1;
      break;
    case DBGA_T_DATA:
    case DBGA_T_CSTR:
      a->valp = va_arg(*ap, const void *);
      a->vlen = uint32_t(va_arg(*ap, int));
      if (!a->valp) a->vlen = 0;
      a->byref = 1;
      break;
    default:
      // The size of an unknown type is not known either, so the rest of the list cannot be read
      // and the iteration ends.
      ierr2(ctx, gp, "vvtype:dbgaAttrValistToUnpackedGetNext", a->vtype, word);
      return 0;
  }
  if (a->kind == DBGA_KIND_ATTR) {
    a->gid = uint32_t(va_arg(*ap, int));
  } else if (a->kind != DBGA_KIND_PLAIN) {
    ierr2(ctx, gp, "atype:dbgaAttrValistToUnpackedGetNext", a->kind, word);
    return 0;
  }
  st->idx++;
  return 1;
}

// Sets up reading from a record. The types array holds one type byte for each value, as produced
// while packing. One dbuf serves all segmented values, so a string or data value must be used
// before the next one is fetched.
void dbgaAttrPackedToUnpackedCbGet(dbgc *, dbgtrUnpCtx *uc, uint32_t count, const uint8_t *types, void *dbuf,
                                   uint32_t dbufsz, dbgaAttrIter *it, dbgaAttrPkState *st) {
  st->uc = uc;
  st->count = uint8_t(count);
  st->types = types;
  st->dbuf = dbuf;
  st->dbufsz = dbufsz;
  st->idx = 0;
  dbgaAttrIterCtxInit(it, dbgaAttrPackedToUnpackedGetNext, st);
}

int dbgaAttrPackedToUnpackedGetNext(dbgc *ctx, kgsmp *gp, void *state, dbgaAttrUnp *a) {
  // Consuming a record needs the diagnostic context, so without one the call reports through gp,
  // if given, and ends the iteration.
  if (!ctx) {
    if (gp) kgesinw(gp, "dbga:!dctx", 0);
    return 0;
  }
  dbgaAttrPkState *st = static_cast<dbgaAttrPkState *>(state);
  dbgtrUnpCtx *uc = st->uc;
  // Either limit ends the iteration: the record has no bytes left, or the counted values have been
  // read.
  if (uc->left_dbgtrUnpCtx == 0 || st->idx >= st->count) return 0;
  uint8_t word = st->types[st->idx];
  std::memset(a, 0, sizeof *a);
  a->vtype = word & 0xfu;
  a->kind = word >> 4;
  a->valp = &a->inl;
  switch (a->vtype) {
    case DBGA_T_UB1:
    case DBGA_T_UB2:
    case DBGA_T_UB4:
    case DBGA_T_UB8:
    case DBGA_T_DBL:
    case DBGA_T_PTR:
    case DBGA_T_STR:
      a->vlen = packedLen(a->vtype);
      // A pointer read from a record lands in the inline area with byref 0, unlike one read from a
      // call, where valp carries it. dbgaUnpVvalUb8 hides the difference.
      if (!getAligned(ctx, uc, a->inl.b, a->vlen, a->vlen)) return 0;
      break;
    case DBGA_T_DATA:
    case DBGA_T_CSTR: {
      int trunc = 0;
      uint32_t got = 0;
      dbgtrRecUnpackDataSegmented(ctx, uc, st->dbuf, st->dbufsz, &got, &trunc, 0);
      a->valp = st->dbuf;
      a->vlen = got;
      a->byref = 1;
      break;
    }
    default:
      dbgt_ierr(ctx, "vvtype:dbgaAttrPackedToUnpackedGetNext", 2, a->vtype, word);
  }
  if (a->kind == DBGA_KIND_ATTR) {
    if (!getAligned(ctx, uc, &a->gid, 4, 4)) return 0;
  } else if (a->kind != DBGA_KIND_PLAIN) {
    dbgt_ierr(ctx, "atype:dbgaAttrPackedToUnpackedGetNext", 2, a->kind, word);
  }
  st->idx++;
  return 1;
}

// Reads a value as a signed number, extending the sign from its stored width: a single byte 0xFF
// gives -1. A double is not refused; its eight bytes come back as raw bits, so callers that want
// integers test isInt first.
int dbgaUnpVvalSb8(kgsmp *, const dbgaAttrUnp *a, int64_t *out) {
  if (a->vtype == DBGA_T_DATA || a->vtype == DBGA_T_CSTR) return 0;
  if (a->byref) {
    *out = int64_t(reinterpret_cast<uintptr_t>(a->valp));
    return 1;
  }
  switch (a->vlen) {
    case 1: *out = int8_t(a->inl.b[0]); return 1;
    case 2: { int16_t v; std::memcpy(&v, a->inl.b, 2); *out = v; return 1; }
    case 4: { int32_t v; std::memcpy(&v, a->inl.b, 4); *out = v; return 1; }
    case 8: { int64_t v; std::memcpy(&v, a->inl.b, 8); *out = v; return 1; }
    default: return 0;
  }
}

// The unsigned counterpart widens with zeros: the single byte 0xFF gives 255 here and -1 in
// dbgaUnpVvalSb8.
int dbgaUnpVvalUb8(kgsmp *, const dbgaAttrUnp *a, uint64_t *out) {
  if (a->vtype == DBGA_T_DATA || a->vtype == DBGA_T_CSTR) return 0;
  if (a->byref) {
    *out = uint64_t(reinterpret_cast<uintptr_t>(a->valp));
    return 1;
  }
  switch (a->vlen) {
    case 1: *out = a->inl.b[0]; return 1;
    case 2: { uint16_t v; std::memcpy(&v, a->inl.b, 2); *out = v; return 1; }
    case 4: { uint32_t v; std::memcpy(&v, a->inl.b, 4); *out = v; return 1; }
    case 8: *out = a->inl.u; return 1;
    default: return 0;
  }
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Formatting.

namespace {

// The range test relies on the integer type codes being contiguous from DBGA_T_UB1 to DBGA_T_UB8.
bool isInt(uint32_t t) { return (t >= DBGA_T_UB1 && t <= DBGA_T_UB8) || t == DBGA_T_HEX; }

// The text of a string attribute: at most 256 characters, up to its
// terminator, whether it came by reference from a call or counted from a
// record, so both roads print the same. strView says where it lies,
// strText copies it.
bool strView(const dbgaAttrUnp *a, const char **sp, size_t *np) {
  if (a->vtype == DBGA_T_STR) {
    // Only a NULL string is ever stored inline; a stored word is not
    // followed.
    const char *s = a->byref ? static_cast<const char *>(a->valp) : nullptr;
    if (!s) s = "(null)";
    *sp = s;
    *np = strnlen(s, DBGA_STR_MAX);
    return true;
  }
  if (a->vtype == DBGA_T_CSTR) {
    // The count limits the search, and a zero byte inside still ends the text: the four bytes a,
    // b, 0, c give a length of 2. The resulting view need not be followed by a terminator.
    uint32_t n = a->vlen < DBGA_STR_MAX ? a->vlen : DBGA_STR_MAX;
    const char *s = static_cast<const char *>(a->valp);
    *sp = s ? s : "";
    *np = s ? strnlen(s, n) : 0;
    return true;
  }
  return false;
}
bool strText(const dbgaAttrUnp *a, char *tmp, size_t tmpsz) {
  const char *s;
  size_t n;
  if (!strView(a, &s, &n)) return false;
  // Keeps one byte for the terminator, so tmpsz must be at least 1.
  if (n > tmpsz - 1) n = tmpsz - 1;
  std::memcpy(tmp, s, n);
  tmp[n] = '\0';
  return true;
}

// Formats one value with the conversion text spec (which ends in its
// conversion character) into out; returns the characters written, or -1
// when the attribute does not suit the conversion.
template <class T>
int emit(char *out, size_t room, const char *spec, const char *lenmod, char conv, T v) {
  // The spec comes without length modifier and conversion, and both are added here: "%-8" with
  // "ll" and 'd' becomes "%-8lld". The longest spec fmtCore builds has 17 characters, so 32 bytes
  // are enough.
  char f[32];
  std::snprintf(f, sizeof f, "%s%s%c", spec, lenmod, conv);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The result is the length the full text would need, which can exceed room; fmtCore cuts it
  // afterwards.
  int n = std::snprintf(out, room, f, v);
#pragma GCC diagnostic pop
  // A failure in the library counts as no characters, which keeps negative results free for
  // attributes that do not suit their conversion.
  return n < 0 ? 0 : n;
}

// The common conversions written directly, without a C library call per
// value: flags '-' and '0', a width and, for strings, a precision. Anything
// else takes emit. Each keeps emit's contract: the full length is returned,
// at most room - 1 characters and a terminator are stored.
struct Simple {
  // A width of 0 means no width; a precision of -1 means none was given, as distinct from a
  // precision of 0.
  bool left = false, zero = false;
  uint32_t width = 0;
  int32_t prec = -1;
};
// Largest width written directly. It also bounds the scratch area in placeFilled, so the two
// belong together.
constexpr uint32_t kDirectWidth = 64;

// Parses the conversion text after its '%'. False means that the text holds more than this small
// grammar and the caller has to go through emit.
bool simpleSpec(const char *spec, Simple *sp) {
  const char *p = spec + 1;
  for (; *p == '-' || *p == '0'; ++p) (*p == '-' ? sp->left : sp->zero) = true;
  // Testing after each digit rejects a large width early, so the running number cannot overflow.
  // Leading zeros were already taken as flags by the loop above.
  for (; *p >= '0' && *p <= '9'; ++p)
    if ((sp->width = sp->width * 10 + uint32_t(*p - '0')) > kDirectWidth) return false;
  // A dot without digits means a precision of 0, as in C.
  if (*p == '.') {
    sp->prec = 0;
    for (++p; *p >= '0' && *p <= '9'; ++p)
      if ((sp->prec = sp->prec * 10 + (*p - '0')) > int32_t(DBGA_DBUF)) return false;
  }
  // Anything left over, such as a '+', ' ' or '#' flag, makes the spec not simple.
  return *p == '\0';
}

// Lays out [pre][zeros or spaces][body] in the width and stores it; pre
// is a sign, one character or none.
[[gnu::noinline]] int placeFilled(char *out, size_t room, const char *pre, size_t plen, const char *body, size_t blen,
                                  const Simple &sp) {
  // Works out the fill. For -42 in a width of 6, len is 3 and fill is 3, giving "   -42", "-42   "
  // with '-', or "-00042" with '0'.
  size_t len = plen + blen, fill = sp.width > len ? sp.width - len : 0, total = len + fill;
  // Whole in the room (the common case): laid out in place. Otherwise in
  // a scratch area first and cut.
  char tmp[kDirectWidth + DBGA_DBUF + 4];
  // The comparison is strict because the terminator needs a byte too. The scratch area limits what
  // may be passed in: a width up to kDirectWidth and a body up to DBGA_DBUF.
  char *dst = total < room ? out : tmp;
  size_t k = 0;
  // Spaces go before the sign and zeros after it, which is why the sign is stored between the two
  // fills. When both flags are set, '-' wins and '0' has no effect.
  if (fill && !sp.left && !sp.zero) k += (std::memset(dst + k, ' ', fill), fill);
  if (plen) dst[k++] = *pre;   // a sign
  if (fill && !sp.left && sp.zero) k += (std::memset(dst + k, '0', fill), fill);
  std::memcpy(dst + k, body, blen);
  k += blen;
  if (fill && sp.left) k += (std::memset(dst + k, ' ', fill), fill);
  if (dst == out) {
    out[k] = '\0';
  } else if (room) {
    // A room of 0 stores nothing at all; otherwise the text is cut so that the terminator still
    // fits.
    size_t n = k < room - 1 ? k : room - 1;
    std::memcpy(out, tmp, n);
    out[n] = '\0';
  }
  // Returns the uncut length, so the caller can see that the text did not fit.
  return int(total);
}
// Most values fill no width and fit: stored here, without the scratch
// area's frame.
inline int place(char *out, size_t room, const char *pre, size_t plen, const char *body, size_t blen,
                 const Simple &sp) {
  size_t len = plen + blen;
  // A text exactly as long as room goes the slow way too, since there would be no byte for the
  // terminator.
  if (sp.width > len || len >= room) return placeFilled(out, room, pre, plen, body, blen, sp);
  if (plen) *out = *pre;
  std::memcpy(out + plen, body, blen);
  out[len] = '\0';
  return int(len);
}

using dbgcfmt::digits;

// An integer or a string laid out by a simple spec without a precision
// (integers) or without '0' (strings).
int layInt(char *out, size_t room, const Simple &sp, char conv, uint64_t v, bool isSigned) {
  bool neg = isSigned && int64_t(v) < 0;
  // Negating in unsigned arithmetic also works for the smallest 64-bit integer, whose magnitude
  // does not fit a signed one.
  uint64_t mag = neg ? 0 - v : v;
  // The longest 64-bit number in decimal has 20 digits, so 24 bytes hold it.
  char area[24];
  size_t n;
  const char *d = digits(mag, conv == 'x' || conv == 'X' ? 16 : 10, conv == 'X', area + sizeof area, &n);
  return place(out, room, "-", neg ? 1 : 0, d, n, sp);
}
int layStr(char *out, size_t room, const Simple &sp, const char *s, size_t n) {
  // The precision cuts the text before the width is applied: "%5.2s" of "abc" gives three spaces
  // and "ab".
  if (sp.prec >= 0 && n > size_t(sp.prec)) n = size_t(sp.prec);
  return place(out, room, "", 0, s, n, sp);
}

// -1 when the spec is not a simple one.
int directInt(char *out, size_t room, const char *spec, char conv, uint64_t v, bool isSigned) {
  Simple sp;
  // For integers a precision means a least number of digits, which layInt does not lay out, so
  // such a spec is left to emit.
  if (!simpleSpec(spec, &sp) || sp.prec >= 0) return -1;
  return layInt(out, room, sp, conv, v, isSigned);
}

int directStr(char *out, size_t room, const char *spec, const char *s, size_t n) {
  Simple sp;
  if (!simpleSpec(spec, &sp) || sp.zero) return -1;
  return layStr(out, room, sp, s, n);
}

}  // namespace

// Set to 0, formatOne sends its values through the C library instead of the direct writers. The
// plain steps further down call the layout functions themselves and do not look at it.
int dbga_fmt_direct = 1;

namespace {

int formatOne(kgsmp *gp, const char *spec, char conv, const dbgaAttrUnp *a, char *out, size_t room,
              uint32_t *vtype) {
  // A pointer is the value itself from a call and the stored word from a
  // record.
  bool isPtr = a->vtype == DBGA_T_PTR;
  // Fetched once up front, so the cases below need not know whether the pointer came from a call
  // or from a record.
  uint64_t pv = 0;
  if (isPtr && !dbgaUnpVvalUb8(gp, a, &pv)) return -1;
  bool direct = dbga_fmt_direct != 0;
  int r;
  switch (conv) {
    case 'd':
    case 'i': {
      // Pointers print in hexadecimal even under a decimal conversion.
      if (isPtr) {
        if (direct && (r = directInt(out, room, spec, 'x', pv, false)) >= 0) return r;
        return emit(out, room, spec, "l", 'x', static_cast<unsigned long>(pv));
      }
      int64_t v;
      // The sign comes from the stored width: a one-byte 0xFF prints as -1 here and as 255 under
      // 'u'.
      if (!isInt(a->vtype) || !dbgaUnpVvalSb8(gp, a, &v)) return -1;
      if (direct && (r = directInt(out, room, spec, 'd', uint64_t(v), true)) >= 0) return r;
      return emit(out, room, spec, "ll", 'd', static_cast<long long>(v));
    }
    case 'u': {
      if (isPtr) {
        if (direct && (r = directInt(out, room, spec, 'x', pv, false)) >= 0) return r;
        return emit(out, room, spec, "l", 'x', static_cast<unsigned long>(pv));
      }
      uint64_t v;
      if (!isInt(a->vtype) || !dbgaUnpVvalUb8(gp, a, &v)) return -1;
      if (direct && (r = directInt(out, room, spec, 'u', v, false)) >= 0) return r;
      return emit(out, room, spec, "ll", 'u', static_cast<unsigned long long>(v));
    }
    case 'x':
    case 'X': {
      *vtype = DBGA_T_HEX;
      uint64_t v = pv;
      if (!isPtr && (!isInt(a->vtype) || !dbgaUnpVvalUb8(gp, a, &v))) return -1;
      if (direct && (r = directInt(out, room, spec, conv, v, false)) >= 0) return r;
      if (isPtr) return emit(out, room, spec, "l", conv, static_cast<unsigned long>(pv));
      return emit(out, room, spec, "ll", conv, static_cast<unsigned long long>(v));
    }
    case 'c': {
      uint64_t v;
      if (!isInt(a->vtype) || !dbgaUnpVvalUb8(gp, a, &v)) return -1;
      // The low byte is printed as a string of one character. A zero byte therefore gives an empty
      // text instead of a terminator in the middle of the output, and a width still applies.
      char s[2] = {char(v & 0xff), 0};
      return emit(out, room, spec, "", 's', static_cast<const char *>(s));
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      if (a->vtype != DBGA_T_DBL || a->vlen != 8) return -1;
      return emit(out, room, spec, "", conv, a->inl.d);
    case 'p': {
      uint64_t v;
      if (a->vtype == DBGA_T_DATA || a->vtype == DBGA_T_CSTR || !dbgaUnpVvalUb8(gp, a, &v)) return -1;
      return emit(out, room, spec, "", 'p', reinterpret_cast<const void *>(uintptr_t(v)));
    }
    case 's': {
      const char *sv;
      size_t sn;
      if (!strView(a, &sv, &sn)) return -1;
      if (direct && (r = directStr(out, room, spec, sv, sn)) >= 0) return r;
      // The view may lack a terminator, so the C library is given a terminated copy.
      char tmp[DBGA_DBUF];
      strText(a, tmp, sizeof tmp);
      return emit(out, room, spec, "", 's', static_cast<const char *>(tmp));
    }
    default:
      return -1;
  }
}

// Size of the conversion text. The length checks keep it to 17 characters, '%' included, plus the
// terminator.
constexpr size_t kSpecArea = 19;

// Appends a '*' attribute's value to the conversion text; false when it is
// not an inline integer or the text would overflow.
bool starValue(dbgc *ctx, kgsmp *gp, dbgaAttrIter *it, char *spec, size_t *sl) {
  // The '*' takes an attribute of its own from the iterator, ahead of the value it belongs to.
  dbgaAttrUnp a;
  if (!dbgaAttrIterGetNext(ctx, gp, it, &a)) return false;
  int64_t v;
  if (a.byref || !(a.vlen == 1 || a.vlen == 2 || a.vlen == 4 || a.vlen == 8) || !isInt(a.vtype) ||
      !dbgaUnpVvalSb8(gp, &a, &v))
    return false;
  // A negative number becomes 0; it does not turn into left alignment as it would in C.
  if (v < 0) v = 0;
  char num[24];
  // Held to the int range, the widest width or precision the C library accepts, so the text has at
  // most ten digits.
  int n = std::snprintf(num, sizeof num, "%d", int(v > 0x7fffffff ? 0x7fffffff : v));
  if (*sl + size_t(n) >= kSpecArea - 1) return false;
  std::memcpy(spec + *sl, num, size_t(n));
  *sl += size_t(n);
  return true;
}

// The general formatter. It walks the format, takes one attribute for each conversion plus one for
// each '*', and appends the text at oc->pos. A conversion it cannot finish usually ends the text
// there, leaving what was written before it. Returns the number of characters added, without the
// terminator.
uint32_t fmtCore(dbgc *ctx, kgsmp *gp, dbgaAttrOutCtx *oc, const char *fmt, dbgaAttrIter *it, uint32_t max) {
  if (!oc || !oc->buf || oc->pos >= oc->size) return 0;
  uint32_t freeb = oc->size - oc->pos;
  // A single free byte holds nothing but the terminator.
  if (freeb < 2) {
    oc->buf[oc->pos] = 0;
    return 0;
  }
  bool meta = (oc->flags & DBGA_OUT_META) != 0;
  // When positions are wanted but have no room, no text is written either, so the caller does not
  // get text without its positions.
  if (meta && (!oc->mbuf || oc->mpos >= oc->msize || oc->msize - oc->mpos < 2)) return 0;
  // Positions need a context as well, both for the sink and for looking up attribute names.
  bool collect = meta && ctx;
  char *out = oc->buf + oc->pos;
  const size_t room = freeb - 1;  // characters; the NUL takes the last byte
  size_t o = 0;
  char *mcur = meta ? oc->mbuf + oc->mpos : nullptr;
  char *mend = meta ? oc->mbuf + oc->msize : nullptr;
  bool osnl = (oc->flags & DBGA_OUT_OSNL) != 0;
  uint32_t convs = 0;
  const char *f = fmt ? fmt : "";
  while (*f && o < room) {
    if (*f != '%' && !osnl) {
      // A run of plain text, copied whole up to the next conversion.
      size_t k = size_t(strchrnul(f, '%') - f);
      if (k > room - o) k = room - o;
      std::memcpy(out + o, f, k);
      o += k;
      f += k;
      continue;
    }
    // Reached for ordinary characters only when newlines are converted; the text then goes
    // character by character.
    if (*f != '%') {
      if (*f == '\n' && osnl) {
        // The system's newline; cut when it does not fit whole.
        size_t nl = std::strlen(DBGA_OS_NL);
        if (o + nl > room) break;
        std::memcpy(out + o, DBGA_OS_NL, nl);
        o += nl;
      } else {
        out[o++] = *f;
      }
      f++;
      continue;
    }
    f++;
    // A lone '%' at the end of the format is dropped.
    if (!*f) break;
    if (*f == '%') {
      out[o++] = '%';
      f++;
      continue;
    }
    // One conversion too many ends the text, including any plain text after it. "%%" was handled
    // above and does not count.
    if (convs >= max) break;
    convs++;
    char spec[kSpecArea];
    size_t sl = 0;
    spec[sl++] = '%';
    bool bad = false;
    // The test for the end of the format comes first because strchr would also find the terminator
    // in the flag list.
    while (*f && std::strchr(" #'+-0", *f)) {
      if (sl >= kSpecArea - 2) {
        bad = true;
        break;
      }
      spec[sl++] = *f++;
    }
    // Reads digits or a '*' into the conversion text; shared by the width and the precision.
    auto number = [&]() {
      if (*f == '*') {
        f++;
        if (!starValue(ctx, gp, it, spec, &sl)) bad = true;
        return;
      }
      while (*f >= '0' && *f <= '9') {
        if (sl >= kSpecArea - 2) {
          bad = true;
          return;
        }
        spec[sl++] = *f++;
      }
    };
    if (!bad) number();
    if (!bad && *f == '.') {
      if (sl >= kSpecArea - 2)
        bad = true;
      else {
        spec[sl++] = *f++;
        number();
      }
    }
    if (bad) break;
    while (*f == 'h' || *f == 'l') f++;
    char conv = *f;
    if (!conv) break;
    f++;
    spec[sl] = 0;
    dbgaAttrUnp a;
    // No attribute left: the text ends before this conversion.
    if (!dbgaAttrIterGetNext(ctx, gp, it, &a)) break;
    uint32_t vtype = a.vtype;
    // room leaves out the terminator's byte, so one is added back for formatOne, whose size
    // includes it.
    int n = formatOne(gp, spec, conv, &a, out + o, room - o + 1, &vtype);
    size_t start = o;
    // An attribute that does not suit its conversion ends the text, unless positions are
    // collected: then it prints as nothing, is recorded with length 0, and formatting goes on.
    if (n < 0) {
      if (!collect) break;
      n = 0;
    }
    // formatOne reports the full length, so the advance is held to what was really stored.
    o += size_t(n) < room - o ? size_t(n) : room - o;
    if (collect && dbga_meta_put && mcur < mend) {
      // Only attributes that carry an id have a name; plain values are recorded without one. The
      // sink moves mcur itself, and the start is given relative to the whole buffer, not to this
      // call.
      const char *name = a.kind == DBGA_KIND_ATTR ? dbgaGetName(ctx, a.gid) : nullptr;
      dbga_meta_put(ctx, oc->mstate, &mcur, uint32_t(mend - mcur), name, vtype,
                    uint32_t(oc->pos + start), uint32_t(o - start));
    }
  }
  out[o] = 0;
  // The position stops on the terminator, so the next call with the same context overwrites it and
  // the texts join.
  oc->pos += uint32_t(o);
  if (meta) oc->mpos = uint32_t(mcur - oc->mbuf);
  return uint32_t(o);
}

}  // namespace

namespace {

// Where the steps have brought a line: its length and the conversions
// taken.
struct PlainAt {
  // Kept outside the steps so that a long format compiled in several portions continues with the
  // same position and count.
  size_t o = 0;
  uint32_t convs = 0;
};

// Runs the steps; -1 when the general formatter must write the text, 0
// when the text ended early, 1 when every step ran.
int plainRun(const dbga::PlainProg &p, const char *fmt, char *out, size_t room, va_list *ap, uint32_t n,
             PlainAt *at) {
  // Works on a local position. at->o is set only when the result is 0 or 1, so after a refusal it
  // does not describe the text.
  size_t o = at->o;
  for (uint32_t i = 0; i < p.nsteps; i++) {
    const dbga::PlainStep &st = p.step[i];
    if (st.len) {
      // Text that does not fit is refused, not cut; cutting is left to the general formatter.
      if (st.len > room - o) return -1;
      std::memcpy(out + o, fmt + st.off, st.len);
      o += st.len;
    }
    if (st.kind == dbga::PLAIN_RUN) continue;
    // Tested before the refusal below, because a conversion beyond the count ends the text
    // whatever it looks like. This is the order fmtCore keeps.
    if (st.kind == dbga::PLAIN_STOP || at->convs >= n) {
      at->o = o;
      return 0;
    }
    at->convs++;
    if (st.kind == dbga::PLAIN_REFUSE) return -1;
    char conv = st.conv;
    bool isInt = conv != 's';
    uint32_t word = uint32_t(va_arg(*ap, int));
    // An attribute with an id is refused. Its type word has already been taken from the list, so
    // the general formatter needs a list that was not read here.
    if (((word >> 4) & 0xf) != DBGA_KIND_PLAIN) return -1;
    uint64_t v = 0;
    int64_t sv = 0;
    const char *s = nullptr;
    switch (word & 0xf) {
      // v holds the value widened with zeros for u, x and X, sv the same bits with the sign
      // extended for d and i.
      case DBGA_T_UB1: v = uint8_t(va_arg(*ap, int)), sv = int8_t(v); break;
      case DBGA_T_UB2: v = uint16_t(va_arg(*ap, int)), sv = int16_t(v); break;
      case DBGA_T_UB4: v = uint32_t(va_arg(*ap, int)), sv = int32_t(v); break;
      case DBGA_T_UB8: v = va_arg(*ap, uint64_t), sv = int64_t(v); break;
      case DBGA_T_PTR:
        // A pointer prints in hexadecimal whatever the conversion.
        v = uint64_t(reinterpret_cast<uintptr_t>(va_arg(*ap, const void *)));
        if (isInt && conv != 'X') conv = 'x';
        break;
      case DBGA_T_STR:
        if (isInt) return -1;
        s = va_arg(*ap, const char *);
        if (!s) s = "(null)";
        break;
      default: return -1;
    }
    // A number or pointer under 's' has no text and is refused.
    if (!isInt && !s) return -1;
    Simple sp;
    sp.left = st.left;
    sp.zero = st.zero;
    sp.width = st.width;
    sp.prec = st.prec;
    int w;
    if (!isInt)
      w = layStr(out + o, room - o + 1, sp, s, strnlen(s, DBGA_STR_MAX));
    else if (conv == 'd' || conv == 'i')
      w = layInt(out + o, room - o + 1, sp, 'd', uint64_t(sv), true);
    else
      w = layInt(out + o, room - o + 1, sp, conv, v, false);
    // The layout functions return the uncut length, so a larger number means that the value was
    // cut; the general formatter then has to write the line.
    if (size_t(w) > room - o) return -1;
    o += size_t(w);
  }
  at->o = o;
  return 1;
}

}  // namespace

// The common text of a record, read straight from its argument list: the
// bytes fmtCore writes for plain text, "%%" and d, i, u, x, X and s with
// at most '-', '0', a width and (strings) a precision, taking plain
// integers, pointers and strings, nothing cut. Anything else ends the
// steps with a refusal, at the conversion where it stands: the list is
// then partly read and the caller formats the general way.
void dbga::plainCompile(const char *fmt, uint32_t at, PlainProg *p) {
  // Clears the result first, so one program can be compiled again and again, as fmtPlain does.
  p->nsteps = 0;
  p->whole = true;
  p->rest = 0;
  if (!fmt) fmt = "";
  const char *f = fmt + at;
  // A step: the text from start to end, then kind.
  auto add = [&](const char *start, const char *end, uint8_t kind) -> PlainStep & {
    PlainStep &st = p->step[p->nsteps++];
    st = PlainStep{};
    // Steps hold offsets into the format, not pointers, so a program must be run with the same
    // format text it was compiled from.
    st.off = uint32_t(start - fmt);
    st.len = uint32_t(end - start);
    st.kind = kind;
    st.prec = -1;
    return st;
  };
  while (*f) {
    // Out of steps: rest marks where the next compile has to start. It lies between two steps, so
    // a conversion is not split.
    if (p->nsteps == kPlainSteps) {
      p->whole = false;
      p->rest = uint32_t(f - fmt);
      return;
    }
    const char *start = f;
    f = strchrnul(f, '%');
    if (!*f) {
      add(start, f, PLAIN_RUN);
      return;
    }
    if (!f[1]) {
      add(start, f, PLAIN_STOP);
      return;
    }
    if (f[1] == '%') {
      // "%%": the first one ends the run, the second is skipped.
      add(start, f + 1, PLAIN_RUN);
      f += 2;
      continue;
    }
    const char *runEnd = f++;
    Simple sp;
    const char *spec = f;
    bool bad = false;
    // Same grammar as simpleSpec, but applied to the format itself, where more text follows the
    // conversion.
    for (; *f == '-' || *f == '0'; ++f) (*f == '-' ? sp.left : sp.zero) = true;
    for (; !bad && *f >= '0' && *f <= '9'; ++f)
      bad = (sp.width = sp.width * 10 + uint32_t(*f - '0')) > kDirectWidth;
    if (!bad && *f == '.') {
      sp.prec = 0;
      for (++f; !bad && *f >= '0' && *f <= '9'; ++f)
        bad = (sp.prec = sp.prec * 10 + (*f - '0')) > int32_t(DBGA_DBUF);
    }
    // fmtCore gives up on a conversion text longer than 17 characters. Twelve stay below that, so
    // nothing is accepted here that fmtCore would end the text on.
    if (!bad && f - spec > 12) bad = true;
    char conv = 0;
    if (!bad) {
      while (*f == 'h' || *f == 'l') f++;
      // If the format ends here, conv is 0 and the conversion is refused below, so the step beyond
      // the terminator is not followed.
      conv = *f++;
      bool isInt = conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X';
      // Integers may not have a precision and strings may not have '0', the same limits as
      // directInt and directStr.
      bad = !(isInt ? sp.prec < 0 : conv == 's' && !sp.zero);
    }
    if (bad) {
      // The refusal is the last step, but the text before it is kept: if the argument count runs
      // out first, the line can still be finished here.
      add(start, runEnd, PLAIN_REFUSE);
      return;
    }
    PlainStep &st = add(start, runEnd, PLAIN_CONV);
    st.conv = conv;
    st.left = sp.left;
    st.zero = sp.zero;
    // The limits checked above, kDirectWidth and DBGA_DBUF, let both numbers fit their narrower
    // fields.
    st.width = uint8_t(sp.width);
    st.prec = int16_t(sp.prec);
  }
}

// Runs a program compiled beforehand, which must cover the whole format. A return of 0 leaves *len
// untouched, and out may hold an unfinished, unterminated text.
int dbga::fmtPlainProg(const PlainProg &p, char *out, uint32_t size, const char *fmt, va_list *ap, uint32_t n,
                       uint32_t *len) {
  // An unlimited count is refused because the count is what keeps the steps from reading beyond
  // the arguments.
  if (size < 2 || n >= DBGA_UNLIMITED || !p.whole) return 0;
  PlainAt at;
  if (plainRun(p, fmt ? fmt : "", out, size - 1, ap, n, &at) < 0) return 0;
  out[at.o] = 0;
  *len = uint32_t(at.o);
  return 1;
}

// Compiles and runs the format portion by portion, so its length is not bound by the number of
// steps in one program.
int dbga::fmtPlain(char *out, uint32_t size, const char *fmt, va_list *ap, uint32_t n, uint32_t *len) {
  if (size < 2 || n >= DBGA_UNLIMITED) return 0;
  if (!fmt) fmt = "";
  PlainProg p;
  PlainAt at;
  uint32_t from = 0;
  for (;;) {
    plainCompile(fmt, from, &p);
    int r = plainRun(p, fmt, out, size - 1, ap, n, &at);
    if (r < 0) return 0;
    // A result of 0 ends the line even when part of the format is not compiled yet.
    if (r == 0 || p.whole) break;
    from = p.rest;
  }
  out[at.o] = 0;
  *len = uint32_t(at.o);
  return 1;
}

extern "C" {

// Sets the context to write at pos within a buffer of size bytes. The buffer itself is not
// touched, so it has no terminator until the first format call.
void dbgaAttrOutCtxInit(dbgaAttrOutCtx *oc, char *buf, uint32_t pos, uint32_t size, char *mbuf, uint32_t mpos,
                        uint32_t msize, void *mstate, uint32_t flags, uint32_t) {
  std::memset(oc, 0, sizeof *oc);
  oc->buf = buf;
  oc->pos = pos;
  oc->size = size;
  oc->mbuf = mbuf;
  oc->mpos = mpos;
  oc->msize = msize;
  oc->mstate = mstate;
  // The system's newline is the generic one: nothing to convert.
  if (std::strcmp(DBGA_OS_NL, "\n") == 0) flags &= ~DBGA_OUT_OSNL;
  oc->flags = flags;
}

uint32_t dbgaFmtAttrCb(dbgc *ctx, dbgaAttrOutCtx *oc, const char *fmt, dbgaAttrIter *it, uint32_t max) {
  return fmtCore(ctx, ctx ? ctx->gp : nullptr, oc, fmt, it, max);
}

// Formats without a diagnostic context, so no positions are recorded even when the flags ask for
// them. The count limits the attributes read, and the text ends at the first conversion that finds
// none.
uint32_t dbgaFmtValistGP(kgsmp *gp, dbgaAttrOutCtx *oc, const char *fmt, va_list *ap, uint32_t count) {
  dbgaAttrIter it;
  dbgaAttrVaState st;
  dbgaAttrValistToUnpackedCbGet(nullptr, ap, count, &it, &st);
  return fmtCore(nullptr, gp, oc, fmt, &it, DBGA_UNLIMITED);
}

// No count is passed, so the format alone decides how many arguments are read; its conversions
// must match the list.
uint32_t dbgaFmtValist(dbgc *ctx, dbgaAttrOutCtx *oc, const char *fmt, va_list *ap) {
  dbgaAttrIter it;
  dbgaAttrVaState st;
  dbgaAttrValistToUnpackedCbGet(ctx, ap, DBGA_UNLIMITED, &it, &st);
  return dbgaFmtAttrCb(ctx, oc, fmt, &it, DBGA_UNLIMITED);
}

// The variable arguments are type words each followed by their value, and by an id when the kind
// asks for one; they are not bare printf arguments.
uint32_t dbgaFmt(dbgc *ctx, dbgaAttrOutCtx *oc, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  uint32_t n = dbgaFmtValist(ctx, oc, fmt, &ap);
  va_end(ap);
  return n;
}

// ---------------------------------------------------------------------------
// Dumps.

void dbgaDmpCtxInit(uint32_t, dbgaDmpParams *params, dbgaDmpCtx *out) { out->params = params; }

dbgaDmpParams *dbgaDmpCtxParamStructGet(dbgaDmpCtx *dc) { return dc ? dc->params : nullptr; }

int kghscDumpCompactStreamAttr(dbgc *ctx, void *dmpctx, uint32_t, const void *value) {
  dbgaDmpParams *p = dbgaDmpCtxParamStructGet(static_cast<dbgaDmpCtx *>(dmpctx));
  if (!value) return 0;
  kghsc_compact_stream *d;
  // value is the address of a pointer, not the pointer itself. Copying it out makes no demand on
  // the alignment of value.
  std::memcpy(&d, value, sizeof d);
  // The context passed in comes first and the one in the dump parameters is the fallback;
  // dbgaDumpStrAttr takes them the other way round.
  dbgc *dc = ctx ? ctx : p ? p->ctx : nullptr;
  kgsmp *gp = dc ? dc->gp : p ? p->gp : nullptr;
  if (!gp || !d) return 0;
  kghscDump(gp, dmpctx, d, "", 5);
  return 1;
}

int dbgaDumpStrAttr(dbgc *ctx, void *dmpctx, uint32_t gid, const void *value) {
  dbgaDmpParams *p = dbgaDmpCtxParamStructGet(static_cast<dbgaDmpCtx *>(dmpctx));
  if (!p || !value) return 0;
  const char *s;
  std::memcpy(&s, value, sizeof s);
  // The control word holds the destination bits in its low half and the filter flag in its high
  // half.
  uint32_t lo = uint32_t(p->ctl), hi = uint32_t(p->ctl >> 32);
  if (!(lo & (DBGT_CTL_MEM | DBGT_CTL_DISK))) return 0;
  dbgc *dc = p->ctx ? p->ctx : ctx;
  if (dc) {
    // Memory only while in-memory tracing is off goes nowhere.
    if (!(lo & DBGT_CTL_DISK) && !dc->inmem_trace) return 0;
    // Filters are evaluated only when the control word says that there are some; a rejected string
    // counts as not dumped.
    if ((hi & DBGT_CTLH_FILTERS) &&
        !dbgtCtrl_intEvalTraceFilters(dc, p->comp, p->oper, p->level, lo, hi, p->bucket, "dbgaDumpStrAttr",
                                      __FILE_NAME__, __LINE__))
      return 0;
    // Passes one attribute: the type word, the string and the id that goes with it.
    dbgtTrc_int(dc, p->comp, p->oper, lo, hi, "dbgaDumpStrAttr", p->bucket, DBGT_TEXT("%s"), 1, 0x28, s, gid);
    return 1;
  }
  // Without a context only the disk destination can be served, and the string is written as a
  // plain value without its id.
  if (p->gp && (lo & DBGT_CTL_DISK)) {
    dbgtWrf_int(p->gp, "%s", 1, DBGA_STR, s);
    return 1;
  }
  return 0;
}

void dbgaDumpDef(kgsmp *gp, const AttrDef *def) {
  // Without a print callback the definition is silently not dumped.
  if (!gp || !gp->kgsfpt_ || !gp->kgsfpt_->trace_printf) return;
  if (!def) {
    gp->kgsfpt_->trace_printf(gp, "Attribute (NULL)\n");
    return;
  }
  gp->kgsfpt_->trace_printf(gp, "Attribute %s (flg=%llu desc=%s)\n", def->name ? def->name : "",
                            static_cast<unsigned long long>(def->flags), def->desc ? def->desc : "");
}

}  // extern "C"
