// Trace metadata (.trm) reader: the header, then entry by entry against
// the reader caches, with restart points and the validation printout.
#include "diag/trace/dbgtfm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgtint.h"

namespace {

// Reading numbers: cur advances past what was read.
bool rdPlain(const char **cur, uint64_t *v) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cur);
  // No digits at all read as 0 and succeed, which matches how the writer puts a zero. On failure
  // neither cur nor v changes.
  uint64_t x = 0;
  uint32_t i = 0;
  for (; dbgtfmMapFromChar[p[i]] != 255; i++) {
    uint64_t d = dbgtfmMapFromChar[p[i]];
    // Ten digits fill 60 bits, so an eleventh may only carry the four that are left, a value up to
    // 15.
    if (i > 10 || (i == 10 && d > 15)) return false;  // beyond 64 bits
    x |= d << (6 * i);
  }
  *cur += i;
  *v = x;
  return true;
}
// Exactly k digits, lowest first. A byte that is no digit fails the read and leaves cur where it
// was, so a cut line is not run past.
bool rdFixed(const char **cur, uint32_t k, uint64_t *v) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cur);
  uint64_t x = 0;
  for (uint32_t i = 0; i < k; i++) {
    uint64_t d = dbgtfmMapFromChar[p[i]];
    if (d == 255) return false;
    x |= d << (6 * i);
  }
  *cur += k;
  *v = x;
  return true;
}
// The '|' is consumed with the number. Without it cur stays put, though v may already have been
// set.
bool rdTerm(const char **cur, uint64_t *v) {
  const char *p = *cur;
  if (!rdPlain(&p, v) || *p != '|') return false;
  *cur = p + 1;
  return true;
}
// Counterpart of Out::sized: large must be what the writer passed for the same field, or the
// digits are split at the wrong place.
bool rdSized(const char **cur, uint32_t code, bool large, uint64_t *v) {
  if (code == 3) return rdTerm(cur, v);
  return rdFixed(cur, code + (large ? 2 : 1), v);
}
bool rdVar(const char **cur, uint32_t bit, uint64_t *v) { return bit ? rdTerm(cur, v) : rdFixed(cur, 1, v); }

}  // namespace

extern "C" {

// Empties the string caches and the last values that deltas build on, and keeps only what the file
// header gave. Strings of records read earlier point into these caches, so they do not survive
// this call.
void dbgtfmRestartPoint(dbgtfmRCtx *rc) {
  uint64_t hf = rc->hflags_dbgtfmRCtx;
  uint32_t ver = rc->version_dbgtfmRCtx;
  std::memset(rc, 0, sizeof *rc);
  rc->hflags_dbgtfmRCtx = hf;
  rc->version_dbgtfmRCtx = ver;
}

// Reads the line writeHeader builds: flags, '@', version, '|', oldest compatible version, '|',
// time, '"', then two texts each closed by '|'. The cursor and the outputs are set only when the
// whole line is there. proc and sys point into the caller's text and are not null-terminated,
// hence the lengths.
uint32_t dbgtfmInitReadCtx(void *, dbgtfmRCtx *rc, const char **cur, uint32_t *version, uint64_t *ts,
                           const char **proc, uint32_t *proclen, const char **sys, uint32_t *syslen) {
  std::memset(rc, 0, sizeof *rc);
  const char *p = *cur;
  uint64_t hf, ver, back, t;
  if (!rdPlain(&p, &hf) || *p != '@') return DBGTFM_FLAGS;
  p++;
  if (!rdPlain(&p, &ver) || ver < 2 || *p != '|') return DBGTFM_VERSION;
  p++;
  if (!rdPlain(&p, &back) || *p != '|' || back < 2) return DBGTFM_BACKVERSION;
  p++;
  // A newer file is still read if it declares itself compatible with version 2: "3|2" passes,
  // "3|3" is refused.
  if (ver > 2 && back > 2) return DBGTFM_FORWARD_VER;
  if (!rdPlain(&p, &t) || *p != '"') return DBGTFM_TIMESTAMP;
  p++;
  const char *ps = p;
  while (*p && *p != '|' && *p != '\n') p++;
  if (*p != '|') return DBGTFM_OSID;
  const char *pe = p++;
  const char *ss = p;
  while (*p && *p != '|' && *p != '\n') p++;
  if (*p != '|') return DBGTFM_SID;
  const char *se = p++;
  while (*p && *p != '\n') p++;
  // Whatever stands between the last '|' and the newline is skipped, but the newline itself must
  // have arrived.
  if (!*p) return DBGTFM_EOB;
  p++;
  rc->hflags_dbgtfmRCtx = hf;
  rc->version_dbgtfmRCtx = uint32_t(ver);
  if (version) *version = uint32_t(ver);
  if (ts) *ts = t;
  if (proc) *proc = ps;
  if (proclen) *proclen = uint32_t(pe - ps);
  if (sys) *sys = ss;
  if (syslen) *syslen = uint32_t(se - ss);
  *cur = p;
  return DBGTFM_SUCCESS;
}

// Only looks a string up or reads its literal. The slots move later, in dbgtfmStoreString, so an
// entry that fails halfway leaves them as they were. A literal read here holds a buffer until it
// is either stored or handed to dropLiteral.
void dbgtfmUncompressString(dbgc *ctx, dbgtfmRCtx *, dbgtfmRCache *c, const char **cur, uint32_t type,
                            uint32_t code, char term, const char **out, uint32_t *result, uint32_t errcode) {
  *out = nullptr;
  *result = DBGTFM_SUCCESS;
  if (code == DBGTFM_CODE_NONE) return;
  if (code < DBGTFM_NSLOT) {
    // Codes count back from the newest string, and next is the slot to be filled next: with next
    // at 2, code 0 names slot 1 and code 1 names slot 0.
    uint8_t n = c->next_dbgtfmRCache[type];
    *out = c->slot_dbgtfmRCache[type][(n + DBGTFM_NSLOT - 1 - code) % DBGTFM_NSLOT];
    // A code that names an empty slot cannot come from the writer.
    if (!*out) *result = errcode;
    return;
  }
  const char *p = *cur;
  size_t n = 0;
  while (n <= DBGTFM_LIT_MAX && p[n] && p[n] != '\n' && p[n] != term) n++;
  // The literal must end in its terminator on the same line and within DBGTFM_LIT_MAX bytes. The
  // writer replaces terminators and newlines inside a literal, so the first terminator met is the
  // real one.
  if (p[n] != term || n > DBGTFM_LIT_MAX) {
    *result = errcode;
    return;
  }
  int b = -1;
  for (int k = 0; k < 7; k++) {
    // The search starts at the buffer freed last and wraps around all seven.
    int i = (c->lastfreed_dbgtfmRCache[type] + k) % 7;
    if (!c->used_dbgtfmRCache[type][i]) {
      b = i;
      break;
    }
  }
  if (b < 0) dbgt_ierr(ctx, "dbgtfmUncompressString:1", 1, type);
  c->used_dbgtfmRCache[type][b] = 1;
  char *dst = c->buf_dbgtfmRCache[type][b];
  std::memcpy(dst, p, n);
  dst[n] = 0;
  *out = dst;
  *cur = p + n + 1;
}

namespace {
// Finds the buffer by address, not by text. A null string, such as one a failed entry never
// reached, frees nothing.
void releaseStr(dbgtfmRCache *c, uint32_t type, const char *s) {
  if (!s) return;
  for (int i = 0; i < 7; i++)
    if (s == c->buf_dbgtfmRCache[type][i]) {
      c->used_dbgtfmRCache[type][i] = 0;
      c->lastfreed_dbgtfmRCache[type] = uint8_t(i);
      return;
    }
}
// A literal that was read but whose entry failed: give its buffer back.
void dropLiteral(dbgtfmRCache *c, uint32_t type, uint32_t code, const char *s) {
  // A string found by a cache hit still belongs to its slot; freeing its buffer would let the next
  // literal overwrite it.
  if (code == DBGTFM_CODE_LIT) releaseStr(c, type, s);
}
}  // namespace

// Repeats the slot moves of the writer's compress, and must be called once for each string the
// writer compressed, absent ones included. One call too few or too many and later codes name the
// wrong strings.
void dbgtfmStoreString(dbgc *, dbgtfmRCtx *, dbgtfmRCache *c, const char *str, uint32_t type, uint32_t code) {
  uint8_t n = c->next_dbgtfmRCache[type];
  const char **slot = c->slot_dbgtfmRCache[type];
  if (code < DBGTFM_NSLOT) {
    // On a hit the string moves to the newest place and the slot it leaves takes over the oldest
    // entry. With next at 2 and code 1, slot 0 receives what slot 2 held, and slot 2 receives the
    // string. Nothing is evicted, so no buffer is freed.
    uint32_t k = (n + DBGTFM_NSLOT - 1 - code) % DBGTFM_NSLOT;
    slot[k] = slot[n];
  } else if (slot[n]) {
    releaseStr(c, type, slot[n]);
  }
  // An absent string uses up a slot too, as it does in the writer.
  slot[n] = code == DBGTFM_CODE_NONE ? nullptr : str;
  c->next_dbgtfmRCache[type] = uint8_t((n + 1) % DBGTFM_NSLOT);
}

}  // extern "C"

namespace {

// Copies a reader cache: its slots point into its own literal buffers.
void copyCache(dbgtfmRCache *dst, const dbgtfmRCache *src) {
  // The plain copy leaves the slots pointing into the source's buffers. Each is then moved to the
  // same distance within the copy's own, or the copy's strings would change once the source reuses
  // a buffer.
  std::memcpy(dst, src, sizeof *dst);
  const char *lo = &src->buf_dbgtfmRCache[0][0][0];
  const char *hi = lo + sizeof src->buf_dbgtfmRCache;
  char *base = &dst->buf_dbgtfmRCache[0][0][0];
  for (auto &row : dst->slot_dbgtfmRCache)
    for (const char *&s : row)
      if (s && s >= lo && s < hi) s = base + (s - lo);
}

// The one decoder of an attribute entry, against the cache c (which it
// moves on as the writer's moved).
uint32_t decodeAttr(dbgc *ctx, dbgtfmRCtx *rc, dbgtfmRCache *c, const char **cur, const char **name,
                    uint32_t *type, uint32_t *off, uint32_t *len) {
  const char *p = *cur;
  // The cursor stays on the ':', and the caller has to step over it.
  if (*p == ':') return DBGTFM_EOA;
  uint64_t w, l, o;
  // Two digits hold the word dbgtfmPutAttrMetadata packs: type in bits 0 to 3, name code in 4 to
  // 6, the length's width bit in 7, the offset's width code in 8 and 9. Type 1, name code 0,
  // length 5 and offset 70 make 1 + 256 = 257, written as the digits 1 and 4.
  if (!rdFixed(&p, 2, &w)) return *p ? DBGTFM_ATTRFLAGS : DBGTFM_EOB;
  uint32_t code = uint32_t(w >> 4) & 7;
  // The writer puts no attribute without a name, so this code marks damaged text.
  if (code == DBGTFM_CODE_NONE) return DBGTFM_ATTRFLAGS;
  const char *nm = nullptr;
  uint32_t res;
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_ATTR, code, '`', &nm, &res, DBGTFM_ATTRNAME);
  if (res != DBGTFM_SUCCESS) return res;
  if (!rdVar(&p, uint32_t(w >> 7) & 1, &l) || l > UINT32_MAX) {
    dropLiteral(c, DBGTFM_STR_ATTR, code, nm);
    return DBGTFM_ATTRLEN;
  }
  if (!rdSized(&p, uint32_t(w >> 8) & 3, false, &o) || o > UINT32_MAX) {
    dropLiteral(c, DBGTFM_STR_ATTR, code, nm);
    return DBGTFM_ATTROFFSET;
  }
  // The cache moves only now that the whole attribute has been read; the failures above leave its
  // slots untouched.
  dbgtfmStoreString(ctx, rc, c, nm, DBGTFM_STR_ATTR, code);
  if (name) *name = nm;
  if (type) *type = uint32_t(w & 15);
  if (off) *off = uint32_t(o);
  if (len) *len = uint32_t(l);
  *cur = p;
  return DBGTFM_SUCCESS;
}

}  // namespace

extern "C" {

uint32_t dbgtfmGetAttrMetadata(dbgc *ctx, dbgtfmRCtx *rc, const char **cur, const char **name, uint32_t *type,
                               uint32_t *off, uint32_t *len) {
  // The entry read decoded its attribute text already: a parse of that
  // text replays it from the cache as it stood before, on a copy.
  const char *at = *cur;
  // The end is included: a call placed on the closing ':' must get DBGTFM_EOA from here and not
  // touch the live cache.
  if (rc->attrbeg_dbgtfmRCtx && at >= rc->attrbeg_dbgtfmRCtx && at <= rc->attrend_dbgtfmRCtx) {
    dbgtfmRCache *w = &rc->attrwork_dbgtfmRCtx;
    // Calls that walk the attributes in order go on with the work cache as it stands. A jump to
    // another place starts again from the snapshot and decodes up to it.
    if (rc->attrwpos_dbgtfmRCtx != at) {
      copyCache(w, &rc->attrsnap_dbgtfmRCtx);
      const char *q = rc->attrbeg_dbgtfmRCtx;
      while (q < at) {
        uint32_t r = decodeAttr(ctx, rc, w, &q, nullptr, nullptr, nullptr, nullptr);
        if (r != DBGTFM_SUCCESS) return r;
      }
      if (q != at) return DBGTFM_ATTRFLAGS;   // not at the start of an entry
    }
    uint32_t r = decodeAttr(ctx, rc, w, cur, name, type, off, len);
    // After an error or the end of the list the work cache no longer counts as placed, so the next
    // call replays from the snapshot.
    rc->attrwpos_dbgtfmRCtx = r == DBGTFM_SUCCESS ? *cur : nullptr;
    return r;
  }
  return decodeAttr(ctx, rc, &rc->cache_dbgtfmRCtx, cur, name, type, off, len);
}

uint32_t dbgtfmReadNextRegRecord(dbgc *ctx, dbgtfmRCtx *rc, char type, uint64_t digits, const char **cur,
                                 dbgtfmRec *rec) {
  // F says which fields are present and which are deltas, S holds the string codes and number
  // widths. The digits before the type character carry S << 12 | F, one of the two, or neither; a
  // word left out is the last entry's. For example, 4098 before '$' gives F = 2 and S = 1.
  uint32_t F, S;
  switch (type) {
    case '!': F = rc->lastF_dbgtfmRCtx, S = rc->lastS_dbgtfmRCtx; break;
    case '}': F = rc->lastF_dbgtfmRCtx, S = uint32_t(digits); break;
    case '{': F = uint32_t(digits & 0xfff), S = rc->lastS_dbgtfmRCtx; break;
    default: F = uint32_t(digits & 0xfff), S = uint32_t(digits >> 12); break;
  }
  // S is kept in 32 bits, so a larger one is refused before it is cut.
  if ((type == '}' && (digits >> 32)) || ((type == '$' || type == '%') && (digits >> 12 >> 32)))
    return DBGTFM_PARSEERROR;
  const char *p = *cur;
  dbgtfmRCache *c = &rc->cache_dbgtfmRCtx;
  uint32_t gtype = F & 3;
  // Undoes the writer's entryFlags: group type 3 comes back as kind bit 8, and the end flag adds
  // 4, making 12.
  static const uint8_t gkind[4] = {0, 1, 2, 8};
  uint8_t kind = gkind[gtype];
  if (gtype && (F & DBGTFM_F_END)) kind |= 4;
  if (F & DBGTFM_F_REPLAY) kind |= 0x20;

  // Attribute entries, decoded now so that the attribute cache keeps step
  // with the writer's.
  rc->nattr_dbgtfmRCtx = 0;
  rc->attrbeg_dbgtfmRCtx = rc->attrend_dbgtfmRCtx = rc->attrwpos_dbgtfmRCtx = nullptr;
  const char *attr = nullptr;
  uint32_t attrlen = 0;
  if (F & DBGTFM_F_ATTR) {
    attr = p;
    // Must be taken before the first attribute is decoded: dbgtfmGetAttrMetadata replays the
    // attribute text from this state.
    copyCache(&rc->attrsnap_dbgtfmRCtx, c);
    for (;;) {
      const char *nm;
      uint32_t at, ao, al;
      uint32_t r = decodeAttr(ctx, rc, c, &p, &nm, &at, &ao, &al);
      if (r == DBGTFM_EOA) break;
      if (r != DBGTFM_SUCCESS) {
        // A line that ends inside the attribute text is a damaged entry.
        const char *q = p;
        while (*q && *q != '\n' && *q != ':') q++;
        return *q == 0 ? DBGTFM_EOB : *q == '\n' ? DBGTFM_PARSEERROR : r;
      }
      // Attributes beyond the table's room are decoded all the same, for the cache's sake, but not
      // kept. The name is copied because its cache buffer can be reused later.
      if (rc->nattr_dbgtfmRCtx < DBGTFM_RATTR_MAX) {
        dbgtfmRAttr &a = rc->attr_dbgtfmRCtx[rc->nattr_dbgtfmRCtx++];
        a.type_dbgtfmRAttr = at, a.off_dbgtfmRAttr = ao, a.len_dbgtfmRAttr = al;
        std::snprintf(a.name_dbgtfmRAttr, sizeof a.name_dbgtfmRAttr, "%s", nm ? nm : "");
      }
    }
    attrlen = uint32_t(p - attr);
    rc->attrbeg_dbgtfmRCtx = attr;
    rc->attrend_dbgtfmRCtx = p;
    p++;
  }

  // Bits 0 to 11 of S hold four string codes. What follows is packed without gaps in the order
  // name code and id bit, line, offset, prefix, length, and a field that F rules out takes no
  // bits, so bit has to advance just as in entrySize. In a group the next field starts at bit 16,
  // otherwise at 12.
  uint32_t cfile = S & 7, cfct = S >> 3 & 7, ccomp = S >> 6 & 7, coper = S >> 9 & 7;
  uint32_t bit = 12, cname = DBGTFM_CODE_NONE, gbit = 0;
  if (gtype) {
    cname = S >> bit & 7;
    bit += 3;
    gbit = S >> bit++ & 1;
  }
  const char *sfct = nullptr, *scomp = nullptr, *soper = nullptr, *sfile = nullptr, *sname = nullptr;
  uint32_t res = DBGTFM_SUCCESS;
  // Gives back the buffers of literals read so far, which no slot owns yet. If the text ends
  // before a newline the result is DBGTFM_EOB whatever the error, since the field may merely have
  // been cut off.
  auto fail = [&](uint32_t code) -> uint32_t {
    dropLiteral(c, DBGTFM_STR_FCT, cfct, sfct);
    dropLiteral(c, DBGTFM_STR_COMP, ccomp, scomp);
    dropLiteral(c, DBGTFM_STR_OPER, coper, soper);
    dropLiteral(c, DBGTFM_STR_FILE, cfile, sfile);
    dropLiteral(c, DBGTFM_STR_NAME, cname, sname);
    const char *q = p;
    while (*q && *q != '\n') q++;
    return *q == 0 ? DBGTFM_EOB : code;
  };
  // The literals stand in the order putFields writes them, which is not the order of their codes
  // in S.
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_FCT, cfct, '*', &sfct, &res, DBGTFM_FCT);
  if (res != DBGTFM_SUCCESS) return fail(res);
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_COMP, ccomp, '*', &scomp, &res, DBGTFM_COMP);
  if (res != DBGTFM_SUCCESS) return fail(res);
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_OPER, coper, '*', &soper, &res, DBGTFM_OPER);
  if (res != DBGTFM_SUCCESS) return fail(res);
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_FILE, cfile, '*', &sfile, &res, DBGTFM_FILE);
  if (res != DBGTFM_SUCCESS) return fail(res);
  if (gtype) {
    dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_NAME, cname, '*', &sname, &res, DBGTFM_NAME);
    if (res != DBGTFM_SUCCESS) return fail(res);
  }
  uint64_t gid = 0, line = 0, off = 0, prefix = 0, len = 0;
  if (gtype) {
    if (!rdVar(&p, gbit, &gid) || gid > UINT32_MAX) return fail(DBGTFM_GID);
    if (F & DBGTFM_F_GIDDELTA) gid += rc->lastgid_dbgtfmRCtx;
  }
  if (sfile || cfile != DBGTFM_CODE_NONE) {
    if (F & DBGTFM_F_LINEDELTA) {
      if (!rdFixed(&p, 1, &line)) return fail(DBGTFM_LINENUM);
      line = (line & 32) ? rc->lastline_dbgtfmRCtx - (line - 32) : rc->lastline_dbgtfmRCtx + line;
    } else {
      if (!rdSized(&p, S >> bit & 3, false, &line)) return fail(DBGTFM_LINENUM);
      bit += 2;
    }
    // This also catches a step back past zero, which wraps to a huge 64-bit value.
    if (line > UINT32_MAX) return fail(DBGTFM_LINENUM);
  }
  if (F & DBGTFM_F_OFFSAME) {
    // The entry starts where the last one ended; neither the line nor S holds anything for the
    // offset, so bit stays as it is.
    off = rc->lastend_dbgtfmRCtx;
  } else {
    // A full offset uses the large widths, a distance from the last end the small ones. With the
    // last end at 1000, a distance of 24 gives 1024.
    if (!rdSized(&p, S >> bit & 3, !(F & DBGTFM_F_OFFDELTA), &off)) return fail(DBGTFM_PAYLOADOFF);
    bit += 2;
    if (F & DBGTFM_F_OFFDELTA) off += rc->lastend_dbgtfmRCtx;
  }
  if (F & DBGTFM_F_PREFIX) {
    if (!rdVar(&p, S >> bit & 1, &prefix) || prefix > UINT32_MAX) return fail(DBGTFM_PREFIXLEN);
    bit++;
  }
  if (!rdSized(&p, S >> bit & 3, false, &len) || len > UINT32_MAX) return fail(DBGTFM_PAYLOADLEN);
  uint64_t ts = 0, seq = 0;
  bool haveTs = false, haveSeq = false;
  // The time stamp and the sequence number are both optional and are told apart only by what
  // closes them: '"' or '~' for a stamp, ';' for a sequence. Either may appear once. Anything else
  // ends the loop with p still in front of it.
  for (int i = 0; i < 2; i++) {
    const char *q = p;
    uint64_t v;
    if (!rdPlain(&q, &v)) return fail(DBGTFM_PARSEERROR);
    if (*q == '"' || *q == '~') {
      if (haveTs) return fail(DBGTFM_TIMESTAMP);
      haveTs = true;
      ts = (F & DBGTFM_F_TSDELTA) ? rc->lastts_dbgtfmRCtx + v : v;
      if (*q == '"') kind |= 0x10;
    } else if (*q == ';') {
      if (haveSeq) return fail(DBGTFM_PARSEERROR);
      haveSeq = true;
      seq = (F & DBGTFM_F_SEQDELTA) ? rc->lastseq_dbgtfmRCtx + v : v;
    } else {
      break;
    }
    p = q + 1;
  }
  // The writer leaves out a stamp equal to the last one unless it is fresh, and leaves out an
  // unchanged sequence number. The delta flag without a field therefore means the same value
  // again.
  if (!haveTs && (F & DBGTFM_F_TSDELTA)) ts = rc->lastts_dbgtfmRCtx;
  if (!haveSeq && (F & DBGTFM_F_SEQDELTA)) seq = rc->lastseq_dbgtfmRCtx;
  if (seq > UINT32_MAX) return fail(DBGTFM_PARSEERROR);
  // The rest of the line is the validation text, empty unless the writer was validating. It is not
  // interpreted here, only handed on for dbgtfmValidateRecord.
  const char *vs = p;
  while (*p && *p != '\n') p++;
  if (!*p) return fail(DBGTFM_EOB);

  // The entry is whole: take its values.
  if (ts) {
    // Zero stands for no stamp, and the last one then stays the base for deltas, as in the writer.
    // Sequence and line follow the same rule.
    rc->lastts_dbgtfmRCtx = ts;
    rc->fresh_dbgtfmRCtx = (kind & 0x10) ? 1 : 0;
  }
  if (seq) rc->lastseq_dbgtfmRCtx = uint32_t(seq);
  rc->lastend_dbgtfmRCtx = off + len;
  if (gtype) rc->lastgid_dbgtfmRCtx = uint32_t(gid);
  if (line) rc->lastline_dbgtfmRCtx = uint32_t(line);
  rc->lastF_dbgtfmRCtx = F;
  rc->lastS_dbgtfmRCtx = S;
  // Stored only once the line is known to be complete. The name cache moves for group entries
  // alone, because the writer compresses a name only for those.
  dbgtfmStoreString(ctx, rc, c, sfile, DBGTFM_STR_FILE, cfile);
  dbgtfmStoreString(ctx, rc, c, sfct, DBGTFM_STR_FCT, cfct);
  dbgtfmStoreString(ctx, rc, c, scomp, DBGTFM_STR_COMP, ccomp);
  dbgtfmStoreString(ctx, rc, c, soper, DBGTFM_STR_OPER, coper);
  if (gtype) dbgtfmStoreString(ctx, rc, c, sname, DBGTFM_STR_NAME, cname);

  // readNext has already set the restart flag in the record, so it must outlive the clearing.
  uint32_t keepflags = rec->flags_dbgtfmRec;
  std::memset(rec, 0, sizeof *rec);
  rec->flags_dbgtfmRec = keepflags;
  rec->type_dbgtfmRec = 2;
  rec->kind_dbgtfmRec = kind;
  rec->off_dbgtfmRec = off;
  rec->len_dbgtfmRec = uint32_t(len);
  rec->prefix_dbgtfmRec = uint32_t(prefix);
  rec->attr_dbgtfmRec = attr;
  rec->attrlen_dbgtfmRec = attrlen;
  rec->ts_dbgtfmRec = ts;
  rec->seq_dbgtfmRec = uint32_t(seq);
  // The record's strings point into the reader's caches, and the attribute and validation texts
  // into the caller's buffer. Copy what has to outlast further reads or that buffer.
  rec->name_dbgtfmRec = sname;
  rec->gid_dbgtfmRec = uint32_t(gid);
  rec->comp_dbgtfmRec = scomp;
  rec->oper_dbgtfmRec = soper;
  rec->file_dbgtfmRec = sfile;
  rec->line_dbgtfmRec = uint32_t(line);
  rec->fct_dbgtfmRec = sfct;
  rec->valid_dbgtfmRec = vs;
  rec->validlen_dbgtfmRec = uint32_t(p - vs);
  *cur = p + 1;
  return DBGTFM_SUCCESS;
}

uint32_t dbgtfmReadNextTsRecord(dbgc *, dbgtfmRCtx *rc, char, uint64_t digits, const char **cur, dbgtfmRec *rec) {
  const char *p = *cur;
  auto fail = [&](uint32_t code) -> uint32_t {
    const char *q = p;
    while (*q && *q != '\n') q++;
    return *q == 0 ? DBGTFM_EOB : code;
  };
  // The word has six bits: 1 for a delta stamp, 2 for a delta offset, then two width codes of two
  // bits. 19 means both deltas, a one-digit offset and a two-digit length.
  if (digits > 63) return fail(DBGTFM_PARSEERROR);
  uint32_t T = uint32_t(digits);
  uint64_t ts, off, len;
  if (!rdPlain(&p, &ts) || (*p != '"' && *p != '~')) return fail(DBGTFM_TIMESTAMP);
  bool fresh = *p++ == '"';
  if (T & 1) ts += rc->lastts_dbgtfmRCtx;
  if (!rdSized(&p, T >> 2 & 3, !(T & 2), &off)) return fail(DBGTFM_PAYLOADOFF);
  if (T & 2) off += rc->lastend_dbgtfmRCtx;
  if (!rdSized(&p, T >> 4 & 3, false, &len) || len > UINT32_MAX) return fail(DBGTFM_PAYLOADLEN);
  const char *vs = p;
  while (*p && *p != '\n') p++;
  if (!*p) return DBGTFM_EOB;
  // F, S and the string caches are left alone, so a '!' entry after this one still repeats the
  // last regular entry.
  rc->lastts_dbgtfmRCtx = ts;
  rc->fresh_dbgtfmRCtx = fresh ? 1 : 0;
  rc->lastend_dbgtfmRCtx = off + len;
  rec->type_dbgtfmRec = 3;
  rec->kind_dbgtfmRec = fresh ? 0x10 : 0;
  rec->off_dbgtfmRec = off;
  rec->len_dbgtfmRec = uint32_t(len);
  rec->ts_dbgtfmRec = ts;
  rec->valid_dbgtfmRec = vs;
  rec->validlen_dbgtfmRec = uint32_t(p - vs);
  *cur = p + 1;
  return DBGTFM_SUCCESS;
}

namespace {
uint32_t readNext(dbgc *ctx, dbgtfmRCtx *rc, const char **cur, dbgtfmRec *rec) {
  const char *p = *cur;
  uint64_t digits;
  // Here the cursor moves past the bad line even though an error is returned. Errors from the two
  // entry readers leave it at the start of the entry, and the caller must move on itself.
  if (!rdPlain(&p, &digits)) {
    // Too many digits for a number: not an entry this reader knows.
    while (dbgtfmMapFromChar[uint8_t(*p)] != 255) p++;
    digits = 0;
    if (!*p) return DBGTFM_EOB;
    while (*p && *p != '\n') p++;
    if (!*p) return DBGTFM_EOB;
    *cur = p + 1;
    return DBGTFM_PARSEERROR;
  }
  char type = *p;
  uint32_t r;
  switch (type) {
    case 0:
      return DBGTFM_EOB;
    case '!': case '$': case '%': case '{': case '}':
      rec->flags_dbgtfmRec = 0;
      if (type == '%') {
        // The reset has to come before decoding: the writer coded this entry against an empty
        // state, so old values would spoil its deltas and cache codes.
        dbgtfmRestartPoint(rc);
        rec->flags_dbgtfmRec = DBGTFM_REC_RESTART;
      }
      p++;
      r = dbgtfmReadNextRegRecord(ctx, rc, type, digits, &p, rec);
      break;
    case '/': case '?':
      std::memset(rec, 0, sizeof *rec);
      if (type == '/') {
        dbgtfmRestartPoint(rc);
        rec->flags_dbgtfmRec = DBGTFM_REC_RESTART;
      }
      p++;
      r = dbgtfmReadNextTsRecord(ctx, rc, type, digits, &p, rec);
      break;
    case '@':
      std::memset(rec, 0, sizeof *rec);
      rec->type_dbgtfmRec = 1;
      while (*p && *p != '\n') p++;
      if (!*p) return DBGTFM_EOB;
      *cur = p + 1;
      return DBGTFM_SUCCESS;
    default:
      // An unknown kind of line is skipped and counts as success. Only the type is set, so a
      // caller must test it before using other fields.
      rec->type_dbgtfmRec = 0;
      while (*p && *p != '\n') p++;
      if (!*p) return DBGTFM_EOB;
      *cur = p + 1;
      return DBGTFM_SUCCESS;
  }
  if (r == DBGTFM_SUCCESS) *cur = p;
  return r;
}
}  // namespace

// The reader's trace: a section per entry at level 2, closed with what was
// read or the error; nothing unless the "trace" event asks for it.
uint32_t dbgtfmReadNextRecord(dbgc *ctx, dbgtfmRCtx *rc, const char **cur, dbgtfmRec *rec) {
  uint64_t ctl = ctx ? dbgtPointCtl(ctx, DBGTFM_COMP_VWK, 2, 0x400, 0) : 0;
  if (!ctl) return readNext(ctx, rc, cur, rec);
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  const char *func = "dbgtfmReadNextRecord";
  // Looks past the digits for the type character, only to choose the section's text; the cursor
  // itself is not moved.
  const char *p = *cur;
  while (dbgtfmMapFromChar[uint8_t(*p)] != 255) p++;
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  switch (*p) {
    case '!': case '$': case '%': case '{': case '}':
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGTFM_COMP_VWK, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("meta", "RECORD: readCtx=%p recType=%u metaFlags=%u metaBuff=%p\n"), 4, DBGA_PTR, rc,
                   DBGA_UB4, 2u, DBGA_UB4, uint32_t(rec->flags_dbgtfmRec), DBGA_PTR, *cur);
      break;
    case '/': case '?':
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGTFM_COMP_VWK, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("meta", "TIMESTAMP: readCtx=%p recType=%u metaFlags=%u metaBuff=%p\n"), 4, DBGA_PTR,
                   rc, DBGA_UB4, 3u, DBGA_UB4, uint32_t(rec->flags_dbgtfmRec), DBGA_PTR, *cur);
      break;
    case '@':
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGTFM_COMP_VWK, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("meta", "FILEMETA: readCtx=%p\n"), 1, DBGA_PTR, rc);
      break;
    default:
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGTFM_COMP_VWK, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("meta", "UNKNOWN: readCtx=%p\n"), 1, DBGA_PTR, rc);
      break;
  }
  uint32_t r = readNext(ctx, rc, cur, rec);
  auto s = [](const char *x) { return x ? x : ""; };
  char attr[DBGTFM_ATTR_MAX + 1];
  std::snprintf(attr, sizeof attr, "%.*s", int(rec->attr_dbgtfmRec ? rec->attrlen_dbgtfmRec : 0),
                s(rec->attr_dbgtfmRec));
  if (r == DBGTFM_SUCCESS) {
    char line[DBGTFM_ATTR_MAX + 512];
    std::snprintf(line, sizeof line,
                  "SUCCESS: type=%u flg=%u offset=%llu length=%u attr=\"%s\" ts=%llu sq=%u nm=%s(%u) co=%s op=%s "
                  "fi=%s(%u) fct=%s\n",
                  rec->type_dbgtfmRec, unsigned(rec->kind_dbgtfmRec),
                  static_cast<unsigned long long>(rec->off_dbgtfmRec), rec->len_dbgtfmRec, attr,
                  static_cast<unsigned long long>(rec->ts_dbgtfmRec), rec->seq_dbgtfmRec, s(rec->name_dbgtfmRec),
                  rec->gid_dbgtfmRec, s(rec->comp_dbgtfmRec), s(rec->oper_dbgtfmRec), s(rec->file_dbgtfmRec),
                  rec->line_dbgtfmRec, s(rec->fct_dbgtfmRec));
    // The line contains text from the file, so it goes in as an argument and not as the format,
    // where a '%' would be taken for a conversion.
    dbgtGrpE_int(&h, func, DBGT_TEXT("%s"), 1, DBGA_STR, line);
  }
  else
    dbgtGrpE_int(&h, func, DBGT_TEXT("ERROR(%u): %s\n"), 2, DBGA_UB4, r, DBGA_STR, s(dbgtfmGetError(ctx, r)));
  return r;
}

// Returns 1 with the cursor on the next '%' or '/' line. The line the cursor is in is passed over
// even if it is a restart point itself, so a caller stuck on a damaged one gets further.
int dbgtfmMoveParseRestartPoint(void *, void *, const char **cur) {
  const char *p = *cur;
  const char *lastStart = nullptr;
  for (;;) {
    while (*p && *p != '\n') p++;
    if (!*p) break;
    p++;
    lastStart = p;
    const char *q = p;
    while (dbgtfmMapFromChar[uint8_t(*q)] != 255) q++;
    if (*q == '%' || *q == '/') {
      *cur = p;
      return 1;
    }
  }
  *cur = lastStart ? lastStart : p;
  // With no restart point found, the cursor is left at the start of the last line, which may be
  // incomplete, or at the end of the text if there was no newline.
  return 0;
}

// Rebuilds the old form from the decoded record and compares it with the text the writer put
// behind the entry. Records other than regular and time-stamp ones have no such text and pass.
uint32_t dbgtfmValidateRecord(dbgtfmParser *ps, dbgtfmRCtx *rc, uint64_t pos, const dbgtfmRec *rec, int print) {
  if (rec->type_dbgtfmRec != 2 && rec->type_dbgtfmRec != 3) return DBGTFM_SUCCESS;
  char buf[2048];
  size_t n = dbgtfmWriteMetaOld(nullptr, rc, nullptr, rec, buf, sizeof buf);
  auto out = [&](const char *t) {
    if (ps && ps->print_dbgtfmParser) ps->print_dbgtfmParser(ps->arg_dbgtfmParser, t);
  };
  if (print) {
    char line[2100];
    std::snprintf(line, sizeof line, "%s\n", buf);
    out(line);
  }
  // Tested after printing, so entries written without validation can still be listed.
  if (!rec->valid_dbgtfmRec || !rec->validlen_dbgtfmRec) return DBGTFM_VALIDIMPOSSIBLE;
  // Reads the byte just behind the text, so the buffer the record was read from must still be in
  // place.
  if (rec->valid_dbgtfmRec[rec->validlen_dbgtfmRec] != '\n') return DBGTFM_VALIDFAIL;
  if (n == rec->validlen_dbgtfmRec && std::memcmp(buf, rec->valid_dbgtfmRec, n) == 0) return DBGTFM_SUCCESS;
  char line[4400];
  // The written text is cut to 2048 bytes and the rebuilt one is shorter than that, so both fit in
  // the line together with the message.
  std::snprintf(line, sizeof line, "meta error at (%llu): record mismatch writen={%.*s} parsed={%.*s}\n",
                static_cast<unsigned long long>(pos), int(rec->validlen_dbgtfmRec > 2048 ? 2048 : rec->validlen_dbgtfmRec),
                rec->valid_dbgtfmRec, int(n), buf);
  out(line);
  return DBGTFM_VALIDFAIL;
}

// Codes outside the table give null, which a caller has to handle before printing.
const char *dbgtfmGetError(dbgc *, uint32_t code) { return code < DBGTFM_NCODES ? dbgtfmErrorTxt[code] : nullptr; }

void dbgtfmPrintError(dbgtfmParser *ps, uint64_t pos, uint32_t code) {
  if (!ps || !ps->print_dbgtfmParser) return;
  const char *t = code < DBGTFM_NCODES ? dbgtfmErrorTxt[code]
                                       : "UNKNOWN, error code unknown, update dbgtfmErrorTxt[]\n";
  // The message lives on the stack, so the print callback may use it only during the call.
  char line[256];
  std::snprintf(line, sizeof line, "meta error at (%llu): %s (%u)\n", static_cast<unsigned long long>(pos), t, code);
  ps->print_dbgtfmParser(ps->arg_dbgtfmParser, line);
}

}  // extern "C"
