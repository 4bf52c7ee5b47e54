// Attribute definitions by name and gid, reading attributes back out of
// trace text, and newline conversion between the system's form and "\n".
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kgapi.h"

namespace {

// Numeric text longer than 2047 characters is converted from its first 2047, and printed strings
// are cut at the same length.
constexpr uint32_t kValBuf = 2048;
// One byte goes to the NUL: a name of 256 characters or more is never looked up by the name=value
// parser, and printing cuts names at 255.
constexpr uint32_t kNameBuf = 256;

// Every lookup by gid passes through here. Bits 16 to 23 of a gid hold its definition kind, and
// they must say attribute before the result may be cast to AttrDef.
const AttrDef *attrDef(dbgc *ctx, uint32_t gid) {
  if (!ctx || !gid || ((gid >> 16) & 0xff) != DBGF_KIND_ATTR) return nullptr;
  return static_cast<const AttrDef *>(dbgfcsIlcsGetDef(ctx, gid));
}

// A lone '\r' is not a delimiter here, so the label scan in dbgaParseFmtNext tests for it
// separately.
bool isDelim(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == ','; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of text up to len or its first NUL.
uint32_t textLen(const char *t, uint32_t len) { return uint32_t(strnlen(t, len)); }

const char *findChar(const char *t, uint32_t len, char c) {
  return static_cast<const char *>(std::memchr(t, c, len));
}

// Reads a decimal number up to ',' or ']'; an empty number is 0.
bool readNum(const char *&p, const char *end, uint32_t *v) {
  // The sum is 64 bits wide so that a step past 32 bits shows before it is lost: 4294967295 is
  // accepted, 4294967296 returns false and leaves *v unwritten. Reading stops at the first
  // character that is not a digit, and the caller checks what that is.
  uint64_t n = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    n = n * 10 + uint32_t(*p - '0');
    if (n > 0xffffffffu) return false;
    p++;
  }
  *v = uint32_t(n);
  return true;
}

}  // namespace

extern "C" {

const char *const dbgrf_os_nl_strs[] = {"\r\n"};
// Must equal the number of entries above, since dbgaParseConvNewlineOsToGen bounds its loop with
// it.
const uint32_t dbgrf_os_nl_strs_count = 1;

// Returns 0 for a missing context or an empty name, which callers take as no such attribute.
uint32_t dbgaSearchByName(dbgc *ctx, const char *lib, const char *name) {
  if (!ctx || !name || !*name) return 0;
  return dbgfcsNameToGid(ctx, DBGF_KIND_ATTR, lib, name);
}

const char *dbgaGetName(dbgc *ctx, uint32_t gid) {
  const AttrDef *d = attrDef(ctx, gid);
  return d ? d->name : nullptr;
}

const char *dbgaGetFmtstr(dbgc *ctx, uint32_t gid) {
  const AttrDef *d = attrDef(ctx, gid);
  return d ? d->fmt : nullptr;
}

// cb must not be null: it is written in every case, with null when the gid has no definition or
// the definition has no dump callback.
int dbgaGetDmpcb(dbgc *ctx, uint32_t gid, dbgaDumpCbf *cb) {
  const AttrDef *d = attrDef(ctx, gid);
  *cb = d ? d->dump : nullptr;
  return *cb != nullptr;
}

// Derives the value type from the first real conversion in the attribute's format. For "%08llx"
// the flags and width are skipped up to the first letter, both l's fall through the switch, and x
// gives DBGA_T_UB8. Without a definition, a format or a conversion the value counts as a string.
uint32_t dbgaGetValType(dbgc *ctx, uint32_t gid) {
  const char *f = dbgaGetFmtstr(ctx, gid);
  if (!f) return DBGA_T_STR;
  while (*f) {
    // "%%" is literal text, so both characters are stepped over together; otherwise the second one
    // would be taken for the start of a conversion.
    if (*f == '%' && f[1] == '%') {
      f += 2;
      continue;
    }
    if (*f == '%') break;
    f++;
  }
  if (!*f) return DBGA_T_STR;
  f++;
  while (*f && !isLetter(*f)) f++;
  for (; *f; f++) {
    switch (*f) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'c':
        return DBGA_T_UB8;
      case 'e': case 'E': case 'f': case 'g': case 'G':
        return DBGA_T_DBL;
      case 'p':
        return DBGA_T_PTR;
      case 's':
        return DBGA_T_STR;
      default:
        break;  // length modifiers and other letters
    }
  }
  return DBGA_T_STR;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The conversion loops below step
// through text in the same way, so a count times the length change per match gives exactly how far
// the text shrinks or grows.
uint32_t dbgaStrCount(const char *text, uint32_t len, const char *pat, uint32_t patl) {
  if (!text || !pat || !patl || len < patl) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i + patl <= len;) {
    if (std::memcmp(text + i, pat, patl) == 0) {
      n++;
      i += patl;
    } else {
      i++;
    }
  }
  return n;
}

// Text types stay references into the caller's text, which must outlive the attribute. Numbers are
// parsed into val, and any integer type comes out as DBGA_T_UB8 whatever its width was.
void dbgaParseConvertVal(dbgc *, dbgaParsedAttr *a, const char *text, uint32_t len, uint32_t vtype) {
  a->sign = 0;
  a->byref = 0;
  a->val.u = 0;
  if (vtype >= DBGA_T_PTR && vtype <= DBGA_T_CSTR) {
    a->byref = 1;
    a->valp = text;
    a->vlen = len;
    a->vtype = vtype;
    // vlen is the full length; this field keeps only its low 16 bits.
    a->vlen16 = uint16_t(len);
    return;
  }
  // The strto functions need a NUL, and the counted value in the middle of a trace line has none,
  // so it is copied first.
  char buf[kValBuf];
  uint32_t n = len < kValBuf - 1 ? len : kValBuf - 1;
  std::memcpy(buf, text, n);
  buf[n] = 0;
  if (vtype == DBGA_T_DBL) {
    a->val.d = std::strtod(buf, nullptr);
    a->vtype = DBGA_T_DBL;
  } else if (vtype == DBGA_T_HEX) {
    // Base 0 lets strtoull see the 0x prefix, base 16 takes bare digits: "0x1f" and "1f" both give
    // 31.
    int base = n >= 3 && buf[0] == '0' && (buf[1] == 'x' || buf[1] == 'X') ? 0 : 16;
    a->val.u = std::strtoull(buf, nullptr, base);
    a->vtype = DBGA_T_UB8;
  } else {
    // A leading '-' selects the signed member of the union and sets sign, which tells a reader of
    // val which member to use. Values out of range saturate, as strtoll and strtoull do.
    if (buf[0] == '-') {
      a->val.s = std::strtoll(buf, nullptr, 10);
      a->sign = 1;
    } else {
      a->val.u = std::strtoull(buf, nullptr, 10);
    }
    a->vtype = DBGA_T_UB8;
  }
  // For numbers valp points into this same structure, so a copied dbgaParsedAttr still refers to
  // the val of the one it was copied from.
  a->valp = reinterpret_cast<const char *>(&a->val);
  a->vlen = 8;
  a->vlen16 = 8;
}

// Looks for an '=' and works outwards: back over blanks to the name, then forward to the value.
// *text and *len change only on return, to just past the value on success or to the end of the
// text (or its first NUL) when nothing was found.
int dbgaParseFmtNextNA(dbgc *ctx, const char **text, uint32_t *len, dbgaParsedAttr *a) {
  const char *start = *text;
  const char *end = start + textLen(start, *len);
  const char *p = start;
  while (p < end) {
    const char *eq = findChar(p, uint32_t(end - p), '=');
    if (!eq) break;
    const char *ne = eq;
    while (ne > start && isBlank(ne[-1])) ne--;
    const char *ns = ne;
    while (ns > start && !isDelim(ns[-1])) ns--;
    // The scan back stops only at delimiters, so the word may contain an '=' passed over earlier.
    // The name ends at the first one: in "a==5" the second '=' yields "a" again.
    const char *nl = ns;
    while (nl < ne && !isDelim(*nl) && *nl != '=') nl++;
    uint32_t namel = uint32_t(nl - ns);
    p = eq + 1;
    // An unusable or unknown name does not end the search, which resumes after this '='. In "x=1
    // y=2" with only y defined, y is still found.
    if (!namel || namel >= kNameBuf) continue;
    char name[kNameBuf];
    std::memcpy(name, ns, namel);
    name[namel] = 0;
    uint32_t gid = dbgaSearchByName(ctx, nullptr, name);
    if (!gid) continue;
    const char *v = eq + 1;
    while (v < end && (isDelim(*v) || *v == '\n')) v++;
    if (v >= end) break;
    const char *ve;
    const char *next;
    // Quotes let a value contain delimiters. The quotes are left out of the value but backslashes
    // stay in, and a missing closing quote lets the value run to the end of the text.
    if (*v == '"') {
      v++;
      ve = v;
      // A backslash escapes the character after it.
      while (ve < end && *ve != '"') ve += (*ve == '\\' && ve + 1 < end) ? 2 : 1;
      if (ve > end) ve = end;
      next = ve < end ? ve + 1 : end;
    } else {
      ve = v;
      while (ve < end && !isDelim(*ve)) ve++;
      next = ve;
    }
    // Clearing must come before the conversion, which fills in the value fields; the kind and name
    // are set after it.
    std::memset(a, 0, sizeof *a);
    dbgaParseConvertVal(ctx, a, v, uint32_t(ve - v), dbgaGetValType(ctx, gid));
    a->kind = DBGA_KIND_ATTR;
    a->cname = ns;
    a->cnamel = namel;
    *len -= uint32_t(next - start);
    *text = next;
    return 1;
  }
  *len -= uint32_t(end - start);
  *text = end;
  return 0;
}

void dbgaParseNA(dbgc *ctx, const char *text, uint32_t len, dbgaParsedAttr *attrs, uint32_t cap,
                 uint32_t *count) {
  if (!count) return;
  *count = 0;
  if (!text || !len || !attrs || !cap) return;
  // len is tested before *text because the parser may leave text at the very end of the buffer,
  // where there is no byte to read.
  while (*count < cap && len && *text) {
    if (!dbgaParseFmtNextNA(ctx, &text, &len, &attrs[*count])) break;
    (*count)++;
  }
}

// Accepts [off,len,flags] for a plain value and [off,len,flags,name] for an attribute, numbers in
// decimal. Flags 19 is 0x13, a plain value of type 3; flags 40 is 0x28, an attribute of type 8.
// The cursor, *remain and *consumed move only when an entry is returned, and then past any skipped
// ones too.
int dbgaParseMeta(dbgc *, const char **meta, uint32_t *remain, uint32_t *consumed, dbgaMetaEntry *e) {
  const char *m = *meta;
  const char *end = m + *remain;
  for (;;) {
    const char *ob = findChar(m, uint32_t(end - m), '[');
    const char *cb = findChar(m, uint32_t(end - m), ']');
    if (!ob || !cb) return 0;
    if (cb < ob) return 0;
    const char *p = ob + 1;
    const char *after = cb + 1;
    uint32_t off = 0, len = 0, flags = 0;
    // Each p < cb test guards the read after it, and the order of the chain is the order of the
    // fields.
    bool ok = readNum(p, cb, &off) && p < cb && *p++ == ',' && readNum(p, cb, &len) && p < cb &&
              *p++ == ',' && readNum(p, cb, &flags);
    if (ok) {
      uint32_t kind = flags >> 4;
      if (kind == DBGA_KIND_PLAIN && p == cb) {
        e->namel = 0;
        e->name = nullptr;
      } else if (kind == DBGA_KIND_ATTR && p < cb && *p == ',') {
        // The name points into the metadata text and is not NUL-terminated; namel is its length
        // and may be 0.
        e->name = p + 1;
        e->namel = uint32_t(cb - (p + 1));
      } else {
        ok = false;
      }
    }
    if (ok) {
      e->off = off;
      e->len = len;
      e->flags = flags;
      *consumed += uint32_t(after - *meta);
      *remain -= uint32_t(after - *meta);
      *meta = after;
      return 1;
    }
    m = after;  // an entry of another form is passed over
  }
}

int dbgaParseFmtNext(dbgc *ctx, const char *text, uint32_t len, uint32_t consumed,
                     const dbgaMetaEntry *e, dbgaParsedAttr *a) {
  if (e->off < consumed) return 0;
  // Worked out in 64 bits so that a large offset plus length from the metadata cannot wrap and
  // pass the range check.
  uint64_t rel = uint64_t(e->off) - consumed;
  if (rel > len || rel + e->len > len) return 0;
  const char *v = text + rel;
  std::memset(a, 0, sizeof *a);
  dbgaParseConvertVal(ctx, a, v, e->len, e->flags & 0xf);
  a->kind = e->flags >> 4;
  if (a->kind == DBGA_KIND_ATTR) {
    a->cname = e->name;
    a->cnamel = e->namel;
  }
  // The label is the word before '=' ahead of the value.
  const char *q = v;
  // The recorded offset may point at the digits behind a 0x prefix. In "n = 0x1f" with offset 6,
  // stepping back over "0x" and the blank reaches '=', and the label is "n".
  if (q - text >= 2 && (q[-1] == 'x' || q[-1] == 'X') && q[-2] == '0') q -= 2;
  while (q > text && isBlank(q[-1])) q--;
  if (q > text && q[-1] == '=') {
    const char *le = q - 1;
    while (le > text && isBlank(le[-1])) le--;
    const char *ls = le;
    // A line break ends the text before the label (a lone '\r' too).
    while (ls > text && !isDelim(ls[-1]) && ls[-1] != '\r' && ls[-1] != '=') ls--;
    if (le > ls) {
      a->sname = ls;
      a->snamel = uint32_t(le - ls);
    }
  }
  // A plain value has no name of its own, so without a label there is nothing to report it under
  // and it is dropped.
  if (a->kind != DBGA_KIND_ATTR && !a->sname) return 0;
  return 1;
}

// Offsets in the metadata count from the start of text, hence the 0 passed as consumed. An entry
// that is refused leaves *count alone, so the next one reuses its slot. count must not be null.
void dbgaParseFmt(dbgc *ctx, const char *text, uint32_t len, const char *meta, uint32_t metal,
                  dbgaParsedAttr *attrs, uint32_t cap, uint32_t *count) {
  *count = 0;
  if (!text || !meta || !attrs) return;
  len = textLen(text, len);
  uint32_t used = 0;
  dbgaMetaEntry e;
  while (*count < cap && dbgaParseMeta(ctx, &meta, &metal, &used, &e)) {
    if (dbgaParseFmtNext(ctx, text, len, 0, &e, &attrs[*count])) (*count)++;
  }
}

// Works in place, since each sequence shrinks to one character and writing never overtakes
// reading. Attributes are corrected first because the counts need the unconverted text. With
// "a\r\nb=x\r\ny", the value at offset 5 with length 4 has one sequence before it and one inside,
// so it becomes offset 4 with length 3.
uint32_t dbgaParseConvNewlineOsToGen(kgsmp *gp, char *buf, uint32_t len, uint32_t *outlen,
                                     dbgaParsedAttr *attrs, uint32_t n) {
  for (uint32_t s = 0; s < dbgrf_os_nl_strs_count; s++) {
    const char *seq = dbgrf_os_nl_strs[s];
    uint32_t sl = uint32_t(std::strlen(seq));
    if (sl < 2 || !dbgaStrCount(buf, len, seq, sl)) continue;
    uint32_t shrink = sl - 1;
    for (uint32_t i = 0; attrs && i < n; i++) {
      dbgaParsedAttr *a = &attrs[i];
      if (a->vtype == DBGA_T_STR || a->vtype == DBGA_T_CSTR) {
        if (!a->byref) kgesinw(gp, "dbga:str!ptr", 1, KGE_NUM(i));
        if (a->valp < buf || a->valp + a->vlen > buf + len)
          kgesinw(gp, "dbga:attr_not_in_buf", 1, KGE_NUM(i));
        // Both counts use the old valp, so the pointer is moved last.
        uint32_t before = dbgaStrCount(buf, uint32_t(a->valp - buf), seq, sl);
        a->vlen -= dbgaStrCount(a->valp, a->vlen, seq, sl) * shrink;
        a->vlen16 = uint16_t(a->vlen);
        a->valp -= before * shrink;
      }
      if (a->sname) {
        if (findChar(a->sname, a->snamel, '\n') || findChar(a->sname, a->snamel, '\r'))
          kgesinw(gp, "dbga:nl_in_name", 1, KGE_NUM(i));
        if (a->sname < buf || a->sname + a->snamel > buf + len)
          kgesinw(gp, "dbga:name_not_in_buf", 1, KGE_NUM(i));
        a->sname -= dbgaStrCount(buf, uint32_t(a->sname - buf), seq, sl) * shrink;
      }
    }
    uint32_t o = 0;
    for (uint32_t i = 0; i < len;) {
      if (i + sl <= len && std::memcmp(buf + i, seq, sl) == 0) {
        buf[o++] = '\n';
        i += sl;
      } else {
        buf[o++] = buf[i++];
      }
    }
    // The bytes freed at the end are overwritten and no NUL is added, so the caller must go by the
    // returned length.
    std::memset(buf + o, 0xFD, len - o);
    len = o;
  }
  if (outlen) *outlen = len;
  return len;
}

// Copies text to dst and grows each "\n" there to osnl, cutting the text if it would not fit. text
// and dst may overlap. len must be below dstsize, and the result is the final length without its
// NUL.
uint32_t dbgaFmtConvNewlineGenToOs_int(kgsmp *gp, const char *text, uint32_t len, char *dst,
                                       uint32_t dstsize, const char *osnl, uint32_t osnll) {
  if (len >= dstsize) kgesinw(gp, "dbga:buf_len", 2, KGE_NUM(len), KGE_NUM(dstsize));
  std::memmove(dst, text, len);
  dst[len] = 0;
  if (osnll > 1 && dbgaStrCount(dst, len, osnl, osnll)) {
    // Already in the system's form: back to "\n" first so nothing doubles.
    uint32_t o = 0;
    for (uint32_t i = 0; i < len;) {
      if (i + osnll <= len && std::memcmp(dst + i, osnl, osnll) == 0) {
        dst[o++] = '\n';
        i += osnll;
      } else {
        dst[o++] = dst[i++];
      }
    }
    len = o;
  } else if (findChar(dst, len, '\r')) {
    for (uint32_t i = 0; i < len; i++)
      if (dst[i] == '\r') dst[i] = '\n';
  }
  // A one-character newline leaves the length as it is, so nothing needs to grow.
  if (osnll == 1 && osnl[0] == '\n') {
    dst[len] = 0;
    return len;
  }
  // Cut from the end until the grown text and its NUL fit.
  uint64_t need = uint64_t(len) + uint64_t(dbgaStrCount(dst, len, "\n", 1)) * (osnll - 1);
  // A newline is removed whole, never half of its sequence. "ab\n" with "\r\n" needs 4 bytes plus
  // the NUL; with dstsize 4 the newline goes and "ab" remains.
  while (len && need + 1 > dstsize) {
    need -= dst[len - 1] == '\n' ? osnll : 1;
    len--;
  }
  uint64_t w = need;
  dst[w] = 0;
  // Fills from the end so that no character is overwritten before it is read. For "a\nb" growing
  // to 4, 'b' moves to 3, "\r\n" goes to 1 and 2, and 'a' stays at 0, where w ends.
  for (uint32_t i = len; i-- > 0;) {
    if (dst[i] == '\n') {
      w -= osnll;
      std::memcpy(dst + w, osnl, osnll);
    } else {
      dst[--w] = dst[i];
    }
  }
  return uint32_t(need);
}

}  // extern "C"

namespace {

// Copies a counted text into a buffer of cap bytes, cut to fit.
const char *copyCut(char *buf, size_t cap, const char *t, uint32_t len) {
  // cap must be at least 1 to leave room for the NUL. A null text gives an empty string.
  size_t n = t ? (len < cap - 1 ? len : cap - 1) : 0;
  if (n) std::memcpy(buf, t, n);
  buf[n] = 0;
  return buf;
}

}  // namespace

extern "C" {

void dbgaPrintAttr(dbgc *ctx, const dbgaParsedAttr *attrs, uint32_t count) {
  if (!ctx || !ctx->printf_out || !attrs) return;
  kgsmp *gp = ctx->gp;
  dbgc_printf_fn pr = ctx->printf_out;
  dbgtc *t = dbgt_tctx(ctx);
  // In this mode integers of attribute kind print as TST instead of their value; other types and
  // plain values print as usual.
  bool testout = t && (t->flags_dbgtc & DBGTC_TESTOUT);
  for (uint32_t i = 0; i < count; i++) {
    const dbgaParsedAttr &a = attrs[i];
    // Names and strings are counted pieces of a longer text, so they need terminated copies before
    // they can go to %s.
    char sname[kNameBuf], cname[kNameBuf], sval[kValBuf];
    copyCut(sname, sizeof sname, a.sname, a.snamel);
    copyCut(cname, sizeof cname, a.cname, a.cnamel);
    bool isInt = (a.vtype >= DBGA_T_UB1 && a.vtype <= DBGA_T_UB8) || a.vtype == DBGA_T_HEX;
    bool isStr = a.vtype == DBGA_T_STR || a.vtype == DBGA_T_CSTR;
    bool isPtr = a.vtype == DBGA_T_PTR || a.vtype == DBGA_T_DATA;
    if (isStr) copyCut(sval, sizeof sval, a.valp, a.vlen);
    auto vp = reinterpret_cast<const void *>(a.valp);
    // A type outside the four groups gets its own message, and the loop goes on with the next
    // attribute.
    if (!isInt && !isStr && !isPtr && a.vtype != DBGA_T_DBL) {
      pr(gp, "Unknow type\n");
      continue;
    }
    if (a.kind == DBGA_KIND_ATTR) {
      bool sn = a.sname != nullptr;
      if (isInt && testout)
        sn ? pr(gp, "CTS_str: sname=%s, cname=%s, value=TST\n", sname, cname)
           : pr(gp, "CTS_str: cname=%s, value=TST\n", cname);
      else if (isInt)
        sn ? pr(gp, "CTS_str: sname=%s, cname=%s, value=%llu\n", sname, cname,
                static_cast<unsigned long long>(a.val.u))
           : pr(gp, "CTS_str: cname=%s, value=%llu\n", cname, static_cast<unsigned long long>(a.val.u));
      else if (a.vtype == DBGA_T_DBL)
        sn ? pr(gp, "CTS_str: sname=%s, cname=%s, value=%f\n", sname, cname, a.val.d)
           : pr(gp, "CTS_str: cname=%s, value=%f\n", cname, a.val.d);
      else if (isPtr)
        sn ? pr(gp, "CTS_str: sname=%s, cname=%s, value=%p\n", sname, cname, vp)
           : pr(gp, "CTS_str: cname=%s, value=%p\n", cname, vp);
      else
        sn ? pr(gp, "CTS_str: sname=%s, cname=%s, value=%s\n", sname, cname, sval)
           : pr(gp, "CTS_str: cname=%s, value=%s\n", cname, sval);
      continue;
    }
    // sign picks the union member to print: the text "-5" is stored signed, and read as unsigned
    // it would come out as 18446744073709551611.
    if (isInt && a.sign)
      pr(gp, "SCALAR_str: sname=%s, value=%lld\n", sname, static_cast<long long>(a.val.s));
    else if (isInt)
      pr(gp, "SCALAR_str: sname=%s, value=%llu\n", sname, static_cast<unsigned long long>(a.val.u));
    else if (a.vtype == DBGA_T_DBL)
      pr(gp, "SCALAR_str: sname=%s, value=%f\n", sname, a.val.d);
    else if (isPtr)
      pr(gp, "SCALAR_str: sname=%s, value=%lx\n", sname,
         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(vp)));
    else
      pr(gp, "SCALAR_str: sname=%s, value=%s\n", sname, sval);
  }
}

}  // extern "C"
