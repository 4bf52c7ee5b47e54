// Language-layer calls of the SQL-style lexer (lxext.h): character classes,
// case, whole-text conversion, Unicode escapes and number literals.
#include "platform/nls/lxext.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Classifies, upper-cases and converts characters, and scans number literals for a lexer. ASCII is
// answered from one pair of tables, wider characters by range checks on their Unicode value. The
// conversions share Conv, which holds a reading and a writing cursor, and use inSet to tell a full
// target from a character its set lacks. Number scanning reduces the text to significant digits
// and a decimal exponent, then encodes them as decimal or binary depending on a suffix.
struct Tables {
  uint16_t cls[256];
  unsigned char upper[256];
  Tables() {
    for (int c = 0; c < 256; c++) {
      uint16_t k = 0;
      if (c >= 'a' && c <= 'z') k |= LXCL_LOWER | LXCL_ALPHA;
      if (c >= 'A' && c <= 'Z') k |= LXCL_ALPHA;
      if (c >= '0' && c <= '9') k |= LXCL_DIGIT;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') k |= LXCL_BLANK;
      cls[c] = k;
      upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
  }
};
// Filled once at start-up and constant afterwards. lxhclstab and lxhupptab hand out pointers into
// it, whatever the handle, so callers must not free them.
const Tables kTables;

bool wideBlank(uint32_t wc) {
  // Beyond ASCII only the no-break space and the ideographic space count as blanks.
  return wc < 0x80 ? (kTables.cls[wc] & LXCL_BLANK) != 0 : (wc == 0xA0 || wc == 0x3000);
}
bool wideDigit(uint32_t wc) { return wc >= '0' && wc <= '9'; }
// Letters: the ASCII ones and, beyond ASCII, every character that is not a
// blank, a control or a Latin-1 sign.
bool wideAlpha(uint32_t wc) {
  if (wc < 0x80) return (kTables.cls[wc] & LXCL_ALPHA) != 0;
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the Latin-1 letters.
  // U+FFFD is what a malformed byte reads as, so bad input is never a letter.
  if (wideBlank(wc) || wc < 0xC0 || wc == 0xD7 || wc == 0xF7 || wc == 0xFFFD) return false;
  return true;
}
uint32_t wideUpper(uint32_t wc) {
  if (wc < 0x80) return kTables.upper[wc];
  // Latin-1 capitals lie 0x20 below their small letters: 0xE9 becomes 0xC9. Without the 0xF7
  // exception a division sign would turn into a multiplication sign. 0xFF stays as it is, since
  // its capital is outside Latin-1.
  if ((wc >= 0xE0 && wc <= 0xFE && wc != 0xF7)) return wc - 0x20;
  return wc;
}

bool atEnd(const lxmctx *cur) { return !cur || cur->lxmcur >= cur->lxmend; }

}  // namespace

extern "C" const uint16_t *lxhclstab(const lxlhd *) { return kTables.cls; }
extern "C" const unsigned char *lxhupptab(const lxlhd *) { return kTables.upper; }

extern "C" int32_t lxmalpx(const lxmctx *cur, lxglo *glo) {
  return !atEnd(cur) && wideAlpha(lxmc2wx(cur, glo));
}
extern "C" int32_t lxmdigx(const lxmctx *cur, lxglo *glo) {
  return !atEnd(cur) && wideDigit(lxmc2wx(cur, glo));
}
extern "C" int32_t lxmalnx(const lxmctx *cur, lxglo *glo) {
  if (atEnd(cur)) return 0;
  uint32_t wc = lxmc2wx(cur, glo);
  return wideAlpha(wc) || wideDigit(wc);
}
extern "C" int32_t lxmspax(const lxmctx *cur, lxglo *glo) {
  return !atEnd(cur) && wideBlank(lxmc2wx(cur, glo));
}

// Writes in's current character without advancing in. Returns 0 at the end of the input, when out
// has no room, or when its set lacks the character.
extern "C" size_t lxoCvChar(lxmctx *out, const lxmctx *in, int32_t flags, lxglo *glo) {
  if (atEnd(in) || !out) return 0;
  uint32_t wc = lxmc2wx(in, glo);
  if (flags & LXCV_UPPER) wc = wideUpper(wc);
  return lxoWriWChar(out, wc, glo);
}

namespace {

// A conversion: its source and target, opened for reading and writing,
// its status and the bytes written so far.
struct Conv {
  lxmctx in, out;
  int32_t st = 0;
  size_t total = 0;
  Conv(void *dst, const lxlhd *dsthnd, size_t dstsize, const void *src, const lxlhd *srchnd, size_t srclen,
       lxglo *glo) {
    lxmopen(&in, src, srclen, srchnd, glo, LXM_READ);
    lxmopen(&out, dst, dstsize, dsthnd, glo, LXM_WRITE);
  }
  size_t finish(int32_t *status) const {
    if (status) *status = st;
    return total;
  }
};

// Whether the character has a form in the target's set: a write to an
// empty scratch buffer, where room is no question.
bool inSet(uint32_t wc, const lxlhd *hnd, lxglo *glo) {
  unsigned char probe[8] = {};
  lxmctx tmp;
  lxmopen(&tmp, probe, sizeof probe, hnd, glo, LXM_WRITE);
  return lxoWriWChar(&tmp, wc, glo) != 0;
}

}  // namespace

// The input advances only after a successful write, so the output ends with a whole character.
// Status 6 means the room ran out; a replaced character leaves the status at 0.
extern "C" size_t lxgcnv(void *dst, const lxlhd *dsthnd, size_t dstsize, const void *src,
                         const lxlhd *srchnd, size_t srclen, int32_t *status, lxglo *glo) {
  Conv io(dst, dsthnd, dstsize, src, srchnd, srclen, glo);
  while (!atEnd(&io.in)) {
    uint32_t wc = lxmc2wx(&io.in, glo);
    size_t n = lxoWriWChar(&io.out, wc, glo);
    if (!n) {
      // Either the character is not in the target set or there is no room.
      if (inSet(wc, dsthnd, glo)) {
        io.st = 6;
        break;
      }
      n = lxoWriChar(&io.out, '?', glo);
      if (!n) {
        io.st = 6;
        break;
      }
    }
    io.total += n;
    lxmfwdx(&io.in, glo);
  }
  return io.finish(status);
}

// Turns a backslash with four hex digits into that character and a doubled backslash into one. The
// status collects bits: LXKU_BAD is noted and the scan goes on, LXKU_FULL ends it.
extern "C" size_t lxkUnistr(void *dst, const lxlhd *dsthnd, size_t dstsize, const void *src,
                            const lxlhd *srchnd, size_t srclen, int32_t *status, lxglo *glo) {
  Conv io(dst, dsthnd, dstsize, src, srchnd, srclen, glo);
  while (!atEnd(&io.in)) {
    uint32_t wc = lxmc2wx(&io.in, glo);
    lxmfwdx(&io.in, glo);
    if (wc == '\\') {
      if (!atEnd(&io.in) && lxmc2wx(&io.in, glo) == '\\') {
        lxmfwdx(&io.in, glo);
      } else {
        uint32_t v = 0;
        int k = 0;
        for (; k < 4 && !atEnd(&io.in); k++) {
          uint32_t h = lxmc2wx(&io.in, glo);
          int d = h >= '0' && h <= '9' ? int(h - '0')
                  : h >= 'a' && h <= 'f' ? int(h - 'a' + 10)
                  : h >= 'A' && h <= 'F' ? int(h - 'A' + 10)
                                         : -1;
          if (d < 0) break;
          // For the digits 0041, v runs 0, 0, 4, 65, which is 'A'.
          v = v * 16 + uint32_t(d);
          lxmfwdx(&io.in, glo);
        }
        // A short escape is dropped with the digits already read. The character that stopped it is
        // still unread and is handled as ordinary text next.
        if (k < 4) {
          io.st |= LXKU_BAD;
          continue;
        }
        wc = v;
      }
    }
    size_t n = lxoWriWChar(&io.out, wc, glo);
    if (!n) {
      io.st |= inSet(wc, dsthnd, glo) ? LXKU_FULL : LXKU_BAD;
      if (io.st & LXKU_FULL) break;
      // A character the target set lacks is left out, where lxgcnv would write '?'.
      continue;
    }
    io.total += n;
  }
  return io.finish(status);
}

// limit counts text bytes without the terminator, so dst needs limit + 1 bytes. Returns the
// resulting length; a null src leaves dst alone.
extern "C" size_t lxsCatStr(char *dst, size_t limit, const char *src, const lxlhd *, lxglo *) {
  size_t n = std::strlen(dst);
  if (!src) return n;
  while (n < limit && *src) dst[n++] = *src++;
  dst[n] = '\0';
  return n;
}

namespace {

// Encodes a decimal digit string (no leading zeros; value = 0.digits x
// 10^exp10) into the 22-byte number format. Returns the status.
int32_t encodeNumber(const std::string &digits, long exp10, unsigned char *num) {
  std::memset(num, 0, 22);
  if (digits.empty()) {
    num[0] = 1;
    num[1] = 0x80;
    return LFP_OK;
  }
  // Align to base 100: value = 0.(pairs) x 100^e100.
  std::string d = digits;
  long e = exp10;
  // Each base-100 digit takes two decimal ones, so the exponent must be even. A zero in front
  // raises it by one without changing the value, and the division below is then exact, for
  // negative exponents too.
  if (e % 2 != 0) {
    d.insert(d.begin(), '0');
    e += 1;
  }
  long e100 = e / 2;
  if (d.size() % 2) d.push_back('0');
  // At most 20 base-100 digits, rounded half up.
  if (d.size() > 40) {
    // Only the first dropped digit decides the rounding. The carry then runs left through the
    // nines.
    bool up = d[40] >= '5';
    d.resize(40);
    for (long i = 39; up && i >= 0; i--) {
      if (d[size_t(i)] == '9') {
        d[size_t(i)] = '0';
      } else {
        d[size_t(i)]++;
        up = false;
      }
    }
    // A carry is left over only when all 40 digits were nines. They are zeros now, so the value
    // becomes a single pair 01 one base-100 place higher.
    if (up) {
      d.insert(d.begin(), {'0', '1'});
      d.resize(40);
      e100++;
    }
  }
  while (d.size() >= 2 && d.compare(d.size() - 2, 2, "00") == 0) d.resize(d.size() - 2);
  // Leading zero pair after rounding or alignment.
  while (d.size() >= 2 && d.compare(0, 2, "00") == 0) {
    d.erase(0, 2);
    e100--;
  }
  // value = d1.d2d3... x 100^(e100 - 1)
  long expo = e100 - 1;
  if (expo > 61) {
    num[0] = 2;
    num[1] = 0xFF;
    num[2] = 0x65;
    return LFP_OVERFLOW;
  }
  if (expo < -64) {
    num[0] = 1;
    num[1] = 0x80;
    return LFP_UNDERFLOW;
  }
  size_t n = d.size() / 2;
  // The first byte counts the exponent byte and the digits, at most 21, so the number fits its 22
  // bytes. Each digit is stored plus one, as 1 to 100.
  num[0] = static_cast<unsigned char>(n + 1);
  num[1] = static_cast<unsigned char>(0xC1 + expo);
  for (size_t i = 0; i < n; i++)
    num[2 + i] = static_cast<unsigned char>((d[2 * i] - '0') * 10 + (d[2 * i + 1] - '0') + 1);
  return LFP_OK;
}

}  // namespace

// Reads an unsigned literal from the start of text and reports its length in used. A suffix f or d
// selects binary output in bin8, anything else the decimal format in num22; the other buffer is
// not touched.
extern "C" int32_t lfps2cfdlnxe(const char *text, size_t len, size_t *used, int32_t *kind,
                                unsigned char *num22, unsigned char *bin8, const lxlhd *, lxglo *) {
  size_t i = 0;
  std::string mant;   // significant digits
  long exp10 = 0;     // value = 0.mant x 10^exp10
  bool seen_digit = false, in_frac = false, leading = true;
  *used = 0;
  *kind = LFP_KIND_NUMBER;
  for (; i < len; i++) {
    char c = text[i];
    if (c == '.' && !in_frac) {
      in_frac = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    seen_digit = true;
    if (leading && c == '0') {
      // Zeros right after the point only shift the exponent: 0.005 gives mant 5 and exp10 -2.
      if (in_frac) exp10--;
      continue;
    }
    leading = false;
    mant.push_back(c);
    if (!in_frac) exp10++;
  }
  // Without a digit, as for a lone point, used stays 0 and neither buffer is written.
  if (!seen_digit) return LFP_OK;
  size_t end = i;
  // Exponent.
  if (i < len && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool neg = false;
    if (j < len && (text[j] == '+' || text[j] == '-')) neg = text[j++] == '-';
    size_t k = j;
    long ev = 0;
    for (; k < len && text[k] >= '0' && text[k] <= '9'; k++)
      if (ev < 100000) ev = ev * 10 + (text[k] - '0');
    // The exponent counts only if it has a digit. In 1e+ the literal ends before the e and used is
    // 1.
    if (k > j) {
      exp10 += neg ? -ev : ev;
      end = k;
    }
  }
  while (!mant.empty() && mant.back() == '0') mant.pop_back();
  int32_t st;
  if (end < len && (text[end] == 'f' || text[end] == 'F' || text[end] == 'd' || text[end] == 'D')) {
    bool dbl = text[end] == 'd' || text[end] == 'D';
    end++;
    std::string lit = "0." + (mant.empty() ? std::string("0") : mant) + "e" + std::to_string(exp10);
    *kind = dbl ? LFP_KIND_DOUBLE : LFP_KIND_FLOAT;
    st = LFP_OK;
    std::memset(bin8, 0, 8);
    if (dbl) {
      double v = std::strtod(lit.c_str(), nullptr);
      // Only a nonzero literal that comes out as 0 is an underflow; a written zero has an empty
      // mant and stays LFP_OK.
      if (std::isinf(v)) st = LFP_OVERFLOW;
      else if (v == 0 && !mant.empty()) st = LFP_UNDERFLOW;
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      // The value is never negative, so this sets the top bit. The bytes follow with the highest
      // first: 1d gives BF F0 and six zeros.
      bits ^= 0x8000000000000000ull;
      for (int b = 0; b < 8; b++) bin8[b] = static_cast<unsigned char>(bits >> (56 - 8 * b));
    } else {
      float v = std::strtof(lit.c_str(), nullptr);
      if (std::isinf(v)) st = LFP_OVERFLOW;
      else if (v == 0 && !mant.empty()) st = LFP_UNDERFLOW;
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      // Same layout in four bytes: 1f gives BF 80 00 00, and the last four bytes of bin8 stay
      // zero.
      bits ^= 0x80000000u;
      for (int b = 0; b < 4; b++) bin8[b] = static_cast<unsigned char>(bits >> (24 - 8 * b));
    }
  } else {
    st = encodeNumber(mant, exp10, num22);
  }
  *used = end;
  return st;
}
