// Language layer (lx.h): language global areas and handles, character cursors,
// output streams and integer-to-text conversion.
#include "platform/nls/lx.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/nls/lxcs.h"

namespace {

constexpr uint32_t kGloMagic = 0x4C58474Cu;  // "LXGL"
constexpr uint32_t kHndMagic = 0x4C58484Eu;  // "LXHN"

struct Charset {
  const char *name;
  uint16_t id;
  uint16_t maxw;
};

// The built-in language data.
struct LangData {
  uint32_t magic;
  const char *language;
  const char *territory;
  Charset sets[2];
};

const LangData kData = {0x4C584441u, "AMERICAN", "AMERICA",
                        {{"US7ASCII", LX_US7ASCII, 1}, {"UTF8", LX_UTF8, 4}}};

bool data_ok(const void *p) {
  return p == &kData;
}

bool same_ci(const char *a, size_t alen, const char *b) {
  size_t blen = strlen(b);
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// A character cut short by the end of the text counts as one bad byte.
size_t decode(uint16_t cs, const unsigned char *p, const unsigned char *end, uint32_t *wc) {
  size_t n = lxcs::decode(cs, p, size_t(end - p), wc);
  if (n == 0) *wc = 0xFFFD;
  return n ? n : 1;
}

size_t char_len(const lxmctx *c, const unsigned char *p) {
  if (p >= c->lxmend) return 0;
  uint32_t wc;
  return decode(c->lxmcs, p, c->lxmend, &wc);
}

// Writes bytes at the stream position when they fit whole.
size_t put(lxmctx *out, const unsigned char *b, size_t n) {
  if (!out || !(out->lxmflg & LXM_WRITE) || n == 0 || size_t(out->lxmend - out->lxmcur) < n) return 0;
  memcpy(out->lxmcur, b, n);
  out->lxmcur += n;
  return n;
}

// Copies one character of set cs at p to out, converting when the sets
// differ; a character the output set cannot hold becomes '?'.
size_t copy_char(lxmctx *out, uint16_t cs, const unsigned char *p, const unsigned char *end, size_t *used) {
  uint32_t wc;
  size_t n = decode(cs, p, end, &wc);
  *used = n;
  if (cs == out->lxmcs) return put(out, p, n);
  unsigned char b[4];
  size_t k = lxcs::encode(out->lxmcs, wc, b);
  if (k == 0) { b[0] = '?'; k = 1; }
  return put(out, b, k);
}

}  // namespace

namespace lxcs {

const lxlhd *default_handle() {
  static lxlhd h;
  static bool made = lxhLaToId("AMERICAN_AMERICA.US7ASCII", 0, &h, 0, nullptr) != nullptr;
  (void)made;
  return &h;
}

uint16_t charset_of(const lxlhd *hnd) {
  return (hnd && hnd->lxlhdmgc == kHndMagic ? hnd : default_handle())->lxlhdcs;
}

size_t decode(uint16_t cs, const unsigned char *p, size_t left, uint32_t *wc) {
  unsigned char b = p[0];
  if (cs != LX_UTF8 || b < 0x80) {
    *wc = (cs == LX_UTF8 || b < 0x80) ? b : 0xFFFD;
    return 1;
  }
  size_t n;
  uint32_t v, min;
  if ((b & 0xE0) == 0xC0) { n = 2; v = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; v = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; v = b & 0x07; min = 0x10000; }
  else { *wc = 0xFFFD; return 1; }
  for (size_t i = 1; i < n; ++i) {
    if (i >= left) return 0;
    if ((p[i] & 0xC0) != 0x80) { *wc = 0xFFFD; return 1; }
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) { *wc = 0xFFFD; return 1; }
  *wc = v;
  return n;
}

size_t encode(uint16_t cs, uint32_t wc, unsigned char out[4]) {
  if (cs != LX_UTF8) {
    if (wc >= 0x80) return 0;
    out[0] = static_cast<unsigned char>(wc);
    return 1;
  }
  if (wc < 0x80) { out[0] = static_cast<unsigned char>(wc); return 1; }
  if (wc < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (wc >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (wc & 0x3F));
    return 2;
  }
  if (wc >= 0xD800 && wc <= 0xDFFF) return 0;
  if (wc < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (wc >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((wc >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (wc & 0x3F));
    return 3;
  }
  if (wc > 0x10FFFF) return 0;
  out[0] = static_cast<unsigned char>(0xF0 | (wc >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((wc >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((wc >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (wc & 0x3F));
  return 4;
}

}  // namespace lxcs

extern "C" {

void *lxdobl = const_cast<LangData *>(&kData);

int32_t lxinitc(lxglo *glo, void *data, int32_t, int32_t) {
  if (!glo) return 5;
  void *d = data ? data : (glo->lxglodat ? glo->lxglodat : lxdobl);
  // lxlinit's areas may be handed in as the data to copy.
  if (!data_ok(d)) {
    const lxglo *src = static_cast<const lxglo *>(d);
    if (src->lxglomgc != kGloMagic || !data_ok(src->lxglodat)) return 5;
    d = src->lxglodat;
  }
  glo->lxglodat = d;
  glo->lxglodp = &glo->lxglodat;
  glo->lxglomgc = kGloMagic;
  glo->lxglosts = 1;
  return 0;
}

lxglo *lxlinit(void *, int32_t, int32_t *status) {
  lxglo *g = static_cast<lxglo *>(calloc(1, LXGLO_SIZE));
  if (!g || lxinitc(g, nullptr, 0, 0) != 0) {
    free(g);
    if (status) *status = 5;
    return nullptr;
  }
  g->lxgloown = 1;
  if (status) *status = 0;
  return g;
}

int32_t lxlterm(lxglo *glo) {
  if (!glo) return 0;
  if (glo->lxglomgc == kGloMagic && glo->lxgloown) {
    glo->lxglomgc = 0;
    free(glo);
    return 0;
  }
  glo->lxglosts = 0;
  glo->lxglomgc = 0;
  return 0;
}

lxlhd *lxhLaToId(const char *name, size_t namelen, lxlhd *hnd, int32_t, lxglo *glo) {
  if (!name || !hnd) return nullptr;
  if (glo && glo->lxglosts && !data_ok(glo->lxglodat)) return nullptr;
  if (namelen == 0) namelen = strlen(name);
  // LANGUAGE[_TERRITORY][.CHARSET]; the territory may itself hold a '_'.
  const char *end = name + namelen;
  const char *dot = static_cast<const char *>(memchr(name, '.', namelen));
  const char *lang_end = dot ? dot : end;
  const char *us = static_cast<const char *>(memchr(name, '_', size_t(lang_end - name)));
  const char *lang = name;
  size_t lang_len = size_t((us ? us : lang_end) - name);
  const char *terr = us ? us + 1 : nullptr;
  size_t terr_len = us ? size_t(lang_end - terr) : 0;
  const char *cs = dot ? dot + 1 : nullptr;
  size_t cs_len = dot ? size_t(end - cs) : 0;

  if (lang_len && !same_ci(lang, lang_len, kData.language)) return nullptr;
  if (terr && !same_ci(terr, terr_len, kData.territory)) return nullptr;
  const Charset *set = &kData.sets[0];
  if (cs) {
    set = nullptr;
    for (const Charset &c : kData.sets)
      if (same_ci(cs, cs_len, c.name)) set = &c;
    if (!set) return nullptr;
  }

  memset(hnd, 0, sizeof *hnd);
  hnd->lxlhdlang = 1;
  hnd->lxlhdterr = 1;
  hnd->lxlhdcs = set->id;
  hnd->lxlhdmaxw = set->maxw;
  hnd->lxlhdflg = set->maxw == 1 ? LXH_SINGLE_BYTE : 0;
  snprintf(hnd->lxlhdlnm, sizeof hnd->lxlhdlnm, "%s", kData.language);
  snprintf(hnd->lxlhdtnm, sizeof hnd->lxlhdtnm, "%s", kData.territory);
  snprintf(hnd->lxlhdcnm, sizeof hnd->lxlhdcnm, "%s", set->name);
  snprintf(hnd->lxlhdfull, sizeof hnd->lxlhdfull, "%s_%s.%s", kData.language, kData.territory,
           set->name);
  hnd->lxlhdmgc = kHndMagic;
  return hnd;
}

lxmctx *lxmopen(lxmctx *cur, const void *text, size_t len, const lxlhd *hnd, lxglo *, int32_t mode) {
  if (!cur) return nullptr;
  if (!hnd || hnd->lxlhdmgc != kHndMagic) hnd = lxcs::default_handle();
  unsigned char *p = static_cast<unsigned char *>(const_cast<void *>(text));
  if (!p) len = 0;
  cur->lxmbas = p;
  cur->lxmcur = p;
  cur->lxmend = p ? p + len : p;
  cur->lxmhnd = hnd;
  cur->lxmflg = uint32_t(mode) & LXM_WRITE;
  cur->lxmcs = hnd->lxlhdcs;
  cur->lxmmaxw = hnd->lxlhdmaxw;
  return cur;
}

lxmctx *lxmcpen(lxmctx *cur, const char *text, const lxlhd *hnd, lxglo *glo, int32_t mode) {
  return lxmopen(cur, text, text ? strlen(text) : 0, hnd, glo, mode);
}

uint32_t lxmc2wx(const lxmctx *cur, lxglo *) {
  if (!cur || cur->lxmcur >= cur->lxmend) return 0;
  uint32_t wc;
  decode(cur->lxmcs, cur->lxmcur, cur->lxmend, &wc);
  return wc;
}

size_t lxmfwdx(lxmctx *cur, lxglo *) {
  if (!cur) return 0;
  size_t n = char_len(cur, cur->lxmcur);
  cur->lxmcur += n;
  return n;
}

int32_t lxmnceq(const lxmctx *a, const lxmctx *b, lxglo *glo) {
  if (!a || !b) return 0;
  bool aend = a->lxmcur >= a->lxmend, bend = b->lxmcur >= b->lxmend;
  if (aend || bend) return aend && bend;
  return lxmc2wx(a, glo) == lxmc2wx(b, glo);
}

int32_t lxwctex(const lxmctx *cur, int32_t c, lxglo *glo) {
  if (!cur || cur->lxmcur >= cur->lxmend || c < 0 || c > 0x7F) return 0;
  return lxmc2wx(cur, glo) == uint32_t(c);
}

size_t lxoWriChar(lxmctx *out, int32_t c, lxglo *) {
  if (c < 0 || c > 0x7F) return 0;
  unsigned char b = static_cast<unsigned char>(c);
  return put(out, &b, 1);
}

size_t lxoWriWChar(lxmctx *out, uint32_t wc, lxglo *) {
  if (!out) return 0;
  unsigned char b[4];
  size_t n = lxcs::encode(out->lxmcs, wc, b);
  return n ? put(out, b, n) : 0;
}

size_t lxoCpChar(lxmctx *out, const lxmctx *in, lxglo *) {
  if (!out || !in || in->lxmcur >= in->lxmend) return 0;
  size_t used;
  return copy_char(out, in->lxmcs, in->lxmcur, in->lxmend, &used);
}

size_t lxoCpStr(lxmctx *out, const void *src, size_t srclen, const lxlhd *srchnd, lxglo *) {
  if (!out || !src) return 0;
  uint16_t cs = (srchnd && srchnd->lxlhdmgc == kHndMagic) ? srchnd->lxlhdcs : out->lxmcs;
  const unsigned char *p = static_cast<const unsigned char *>(src), *end = p + srclen;
  size_t total = 0;
  while (p < end) {
    size_t used, n = copy_char(out, cs, p, end, &used);
    if (n == 0) break;
    total += n;
    p += used;
  }
  return total;
}

size_t lxoCpToOp(lxmctx *out, lxmctx *in, const void *stop, lxglo *) {
  if (!out || !in) return 0;
  const unsigned char *lim = static_cast<const unsigned char *>(stop);
  if (lim > in->lxmend || lim < in->lxmcur) lim = in->lxmend;
  size_t total = 0;
  while (in->lxmcur < lim) {
    size_t used, n = copy_char(out, in->lxmcs, in->lxmcur, lim, &used);
    if (n == 0) break;
    total += n;
    in->lxmcur += used;
  }
  return total;
}

size_t lxoSchPat(lxmctx *cur, const void *pat, size_t patlen, lxglo *) {
  if (!cur || !pat || patlen == 0) return size_t(-1);
  for (unsigned char *p = cur->lxmcur; p < cur->lxmend;) {
    if (size_t(cur->lxmend - p) < patlen) break;
    if (memcmp(p, pat, patlen) == 0) {
      size_t moved = size_t(p - cur->lxmcur);
      cur->lxmcur = p;
      return moved;
    }
    p += char_len(cur, p);
  }
  return size_t(-1);
}

size_t lxoSkip(lxmctx *cur, size_t n, lxglo *) {
  if (!cur) return 0;
  unsigned char *start = cur->lxmcur;
  for (size_t i = 0; i < n && cur->lxmcur < cur->lxmend; ++i) cur->lxmcur += char_len(cur, cur->lxmcur);
  return size_t(cur->lxmcur - start);
}

size_t lxoCntByte(const lxmctx *cur, size_t n, lxglo *) {
  if (!cur) return 0;
  const unsigned char *p = cur->lxmcur;
  for (size_t i = 0; i < n && p < cur->lxmend; ++i) p += char_len(cur, p);
  return size_t(p - cur->lxmcur);
}

size_t lxsCntChar(const void *text, size_t len, int32_t, const lxlhd *hnd, lxglo *glo) {
  if (!text) return 0;
  lxmctx c;
  lxmopen(&c, text, len, hnd, glo, LXM_READ);
  if (c.lxmmaxw == 1) return len;
  size_t n = 0;
  while (lxmfwdx(&c, glo)) ++n;
  return n;
}

size_t lxsulen(const char *text, const lxlhd *, lxglo *) {
  return text ? strlen(text) : 0;
}

size_t lxsCnvIntToNumStr(char *buf, size_t room, int64_t value, uint32_t mindig, uint32_t flags,
                         const lxlhd *, lxglo *) {
  if (!buf) return 0;
  if (!(flags & LXS_DECIMAL)) {
    if (room) buf[0] = '\0';
    return 0;
  }
  char digits[24];
  char *e = digits + sizeof digits, *p = e;
  bool neg = !(flags & LXS_UNSIGNED) && value < 0;
  uint64_t mag = neg ? 0 - uint64_t(value) : uint64_t(value);
  do { *--p = char('0' + mag % 10); mag /= 10; } while (mag);
  size_t ndig = size_t(e - p);
  size_t zeros = mindig > ndig ? mindig - ndig : 0;
  size_t len = (neg ? 1 : 0) + zeros + ndig;
  if (len + 1 > room) {
    if (room) buf[0] = '\0';
    return 0;
  }
  char *o = buf;
  if (neg) *o++ = '-';
  memset(o, '0', zeros);
  o += zeros;
  memcpy(o, p, ndig);
  o[ndig] = '\0';
  return len;
}

uint32_t lxsCnvNumStrToInt(const void *text, size_t len, uint32_t, int32_t *status,
                           const lxlhd *, lxglo *) {
  int32_t st = LXS_NUM_NODIGIT;
  uint64_t v = 0;
  const unsigned char *p = static_cast<const unsigned char *>(text);
  const unsigned char *e = p ? p + len : p;
  while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  for (; p < e && *p >= '0' && *p <= '9'; ++p) {
    st = 0;
    v = v * 10 + uint64_t(*p - '0');
    if (v > UINT32_MAX) {
      st = LXS_NUM_OVERFLOW;
      break;
    }
  }
  if (status) *status = st;
  return st ? 0 : uint32_t(v);
}

size_t lxsRepStr(void *text, size_t len, int32_t from, int32_t to, const lxlhd *hnd, lxglo *glo) {
  if (!text || from < 0 || from > 0x7F || to < 0 || to > 0x7F) return 0;
  lxmctx c;
  lxmopen(&c, text, len, hnd, glo, LXM_READ);
  size_t n = 0;
  while (c.lxmcur < c.lxmend) {
    size_t w = char_len(&c, c.lxmcur);
    if (w == 1 && *c.lxmcur == static_cast<unsigned char>(from)) {
      *c.lxmcur = static_cast<unsigned char>(to);
      ++n;
    }
    c.lxmcur += w ? w : 1;
  }
  return n;
}

}  // extern "C"
