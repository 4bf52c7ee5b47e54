// Language-layer calls beyond lx.h and lxext.h (lxdbg.h): character-set
// handles, partial-character conversion, byte-order marks, wide output.
#include "platform/nls/lxdbg.h"

#include <cstring>

#include "platform/nls/lxcs.h"

namespace {

// Answers questions about a handle's character set and converts, counts or writes text one
// character at a time. Calls that take a handle mostly fall back through or_default to the
// built-in US7ASCII handle, while lxhdvld and lxhddump work on the very objects they are given.
// set_name decides which ids are known, so lxhci2h, lxhnmod, lxhid2name and lxhdvld agree on them.
// Nothing is kept between calls except the counter in a caller's lxgcvp.
const lxlhd *or_default(const lxlhd *hnd) {
  return hnd && hnd->lxlhdcs ? hnd : lxcs::default_handle();
}

const char *set_name(int32_t csid) {
  switch (csid) {
    case LX_US7ASCII: return "US7ASCII";
    case LX_UTF8: return "UTF8";
    default: return nullptr;
  }
}

// A character the target set cannot hold becomes '?'.
size_t encode(uint16_t cs, uint32_t wc, unsigned char out[4]) {
  size_t k = lxcs::encode(cs, wc, out);
  if (k == 0) out[0] = '?';
  return k ? k : 1;
}

}  // namespace

extern "C" {

int32_t lxhcsn(const lxlhd *hnd, lxglo *) { return or_default(hnd)->lxlhdcs; }
int32_t lxhh2ci(const lxlhd *hnd, lxglo *glo) { return lxhcsn(hnd, glo); }

// Builds the full language name and lets lxhLaToId fill the handle. Length 0 makes it read up to
// the terminator, and the longest name here, 25 characters, fits the 64 bytes.
lxlhd *lxhci2h(int32_t csid, lxlhd *hnd, lxglo *glo) {
  const char *cs = set_name(csid);
  if (!cs || !hnd) return nullptr;
  char name[64] = "AMERICAN_AMERICA.";
  strcat(name, cs);
  return lxhLaToId(name, 0, hnd, 0, glo);
}

size_t lxhnsize(const lxlhd *hnd, lxglo *) {
  return or_default(hnd)->lxlhdcs == LX_UTF8 ? 0 : 1;
}

lxlhd *lxhnmod(lxlhd *hnd, int32_t csid, lxglo *priv, lxglo *glo) {
  if (!priv) return nullptr;
  // lxinitc expects word 1 to be 0, so a private area used before must be cleared first.
  memset(priv, 0, LXGLO_SIZE);
  if (lxinitc(priv, glo && glo->lxglosts ? glo->lxglodat : nullptr, 0, 0) != 0) return nullptr;
  return lxhci2h(csid, hnd, priv);
}

void lxgcvp_init(lxgcvp *state) {
  if (!state) return;
  state->magic = LXGCVP_MAGIC;
  state->calls = 0;
}

// Works without a state, but one that is passed must have been through lxgcvp_init. A rejected
// call leaves its counter unchanged.
size_t lxgcvpc(void *dst, size_t dstsize, const lxlhd *dsthnd, const void *src, size_t srclen,
               const lxlhd *srchnd, size_t *consumed, int32_t *status, lxgcvp *state, lxglo *) {
  if (consumed) *consumed = 0;
  if (!dst || !src || !status || (state && state->magic != LXGCVP_MAGIC)) {
    if (status) *status = LXGCV_BADARG;
    return 0;
  }
  uint16_t from = or_default(srchnd)->lxlhdcs, to = or_default(dsthnd)->lxlhdcs;
  const auto *in = static_cast<const unsigned char *>(src);
  auto *out = static_cast<unsigned char *>(dst);
  size_t i = 0, o = 0;
  *status = LXGCV_OK;
  while (i < srclen) {
    uint32_t wc;
    size_t n = lxcs::decode(from, in + i, srclen - i, &wc);
    // The input ends inside a character that began well. Its bytes are not counted as consumed, so
    // the caller can put them in front of the next piece.
    if (n == 0) {
      *status = LXGCV_MORE;
      break;
    }
    unsigned char b[4];
    size_t k;
    // Equal sets allow a plain byte copy. A malformed byte decodes to U+FFFD and must be encoded
    // instead, or the bad byte would reach the output.
    if (from == to && wc != 0xFFFD) {
      memcpy(b, in + i, n);
      k = n;
    } else {
      k = encode(to, wc, b);
    }
    if (dstsize - o < k) {
      *status = LXGCV_MORE;
      break;
    }
    memcpy(out + o, b, k);
    // Both positions move only after the whole character is stored, so they always match. From
    // UTF8 to US7ASCII, C3 A9 becomes '?': i grows by 2, o by 1.
    o += k;
    i += n;
  }
  if (state) state->calls++;
  if (consumed) *consumed = i;
  return o;
}

size_t lxBomDetect(const void *buf, size_t len, lxglo *) {
  const auto *b = static_cast<const unsigned char *>(buf);
  if (!b) return 0;
  if (len >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 3;
  if (len >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) return 2;
  return 0;
}

size_t lxmfwtx(lxmctx *cur, lxglo *glo) { return lxmfwdx(cur, glo); }

// A null cursor counts as ended, so loops that test this stop at once.
int32_t lxmtos(const lxmctx *cur, lxglo *) { return !cur || cur->lxmcur >= cur->lxmend; }

// Leaves in where it is; the caller advances it. The character set of out plays no part, as the
// bytes are stored directly.
size_t lxoCnvCh2Wide(lxmctx *out, const lxmctx *in, lxglo *glo) {
  if (!out || !in || in->lxmcur >= in->lxmend || !(out->lxmflg & LXM_WRITE)) return 0;
  uint32_t wc = lxmc2wx(in, glo);
  unsigned char b[4];
  size_t k;
  if (wc < 0x10000) {
    b[0] = static_cast<unsigned char>(wc >> 8);
    b[1] = static_cast<unsigned char>(wc);
    k = 2;
  } else {
    // U+1F600 gives v = 0xF600, hi = 0xD83D and lo = 0xDE00, written as D8 3D DE 00.
    uint32_t v = wc - 0x10000, hi = 0xD800 | (v >> 10), lo = 0xDC00 | (v & 0x3FF);
    b[0] = static_cast<unsigned char>(hi >> 8);
    b[1] = static_cast<unsigned char>(hi);
    b[2] = static_cast<unsigned char>(lo >> 8);
    b[3] = static_cast<unsigned char>(lo);
    k = 4;
  }
  if (size_t(out->lxmend - out->lxmcur) < k) return 0;
  memcpy(out->lxmcur, b, k);
  out->lxmcur += k;
  return k;
}

size_t lxsCntExc(const void *text, size_t len, int32_t exc, const lxlhd *hnd, lxglo *glo) {
  if (!text) return 0;
  lxmctx c;
  lxmopen(&c, text, len, hnd, glo, LXM_READ);
  size_t n = 0;
  while (!lxmtos(&c, glo)) {
    if (!lxwctex(&c, exc, glo)) ++n;
    lxmfwtx(&c, glo);
  }
  return n;
}

const char *lxhid2name(int32_t kind, int32_t id, lxglo *) {
  return kind == LXH_ITEM_CHARSET ? set_name(id) : nullptr;
}

uint8_t lxhdvld(const lxlhd *hnd, lxglo *glo, lxhprobe probe, uint32_t *objt) {
  if (objt) *objt = LXH_OBJ_NONE;
  auto readable = [&](const void *p, size_t n) { return p && (!probe || probe(p, n) == 0); };
  lxlhd probe_hnd;
  // The handle is copied only after the probe accepts it. The id is passed by value, so lxhci2h
  // may overwrite that same copy while the caller's handle stays untouched.
  if (!readable(hnd, sizeof *hnd) || (memcpy(&probe_hnd, hnd, sizeof probe_hnd),
                                      !lxhci2h(probe_hnd.lxlhdcs, &probe_hnd, nullptr))) {
    if (objt) *objt = LXH_OBJ_HANDLE;
    return 0;
  }
  if (!readable(glo, sizeof *glo) || !glo->lxglosts) {
    if (objt) *objt = LXH_OBJ_GLOBAL;
    return 0;
  }
  return 1;
}

size_t lxhdumpbufsz(void) { return 64; }

int32_t lxhddump(uint32_t objt, const lxlhd *hnd, lxglo *glo, void *buf, size_t size,
                 lxhprobe probe) {
  const void *src = objt == LXH_OBJ_HANDLE ? static_cast<const void *>(hnd)
                    : objt == LXH_OBJ_GLOBAL ? static_cast<const void *>(glo)
                                             : nullptr;
  // An unknown objt also gets a length here, but its null src makes the call return 0 below.
  size_t n = objt == LXH_OBJ_HANDLE ? sizeof(lxlhd) : sizeof(lxglo);
  if (n > lxhdumpbufsz()) n = lxhdumpbufsz();
  if (!src || !buf || size < n || (probe && probe(src, n) != 0)) return 0;
  // Clears the whole buffer, so bytes beyond a short object read as zero.
  memset(buf, 0, size);
  memcpy(buf, src, n);
  return 1;
}

}  // extern "C"
