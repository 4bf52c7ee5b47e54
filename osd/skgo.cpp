// The OS layer's bounded formatter (skgo.h): width-tagged arguments, integer
// and shortest-float conversions, never guessing a value's size.
#include "osd/skgo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Flags of one conversion.
enum : unsigned {
  F_LEFT = 1, F_PLUS = 2, F_SPACE = 4, F_ALT = 8, F_ZERO = 16, F_GROUP = 32,
};

// Widths and precisions above this go to the C library, which knows how to
// fail on absurd ones; below it the native paths give the same text.
constexpr long kNativeLimit = 4096;

struct Spec {
  char text[SKGO_CONV_MAX + 1];  // the private conversion text
  size_t len = 0;
  unsigned flags = 0;
  long width = 0;       // 0 when none
  long prec = -1;       // -1 when none
  char conv = 0;

  bool put(char c) {
    if (len >= SKGO_CONV_MAX) return false;
    text[len++] = c;
    text[len] = '\0';
    return true;
  }
  bool put_number(long v) {
    char tmp[24];
    int n = snprintf(tmp, sizeof tmp, "%ld", v);
    for (int i = 0; i < n; ++i)
      if (!put(tmp[i])) return false;
    return true;
  }
  // Inserts ins before the conversion character (the last character).
  bool insert_before_conv(const char *ins) {
    size_t k = strlen(ins);
    if (len + k > SKGO_CONV_MAX) return false;
    char c = text[len - 1];
    memcpy(text + len - 1, ins, k);
    len += k;
    text[len - 1] = c;
    text[len] = '\0';
    return true;
  }
};

// Writes into [dst, dst + room) and counts the full length, so a cut text
// still reports what it would have needed.
struct Sink {
  char *dst;
  size_t room;
  size_t n = 0;
  void put(const char *s, size_t k) {
    if (k == 0) return;
    if (n < room) {
      size_t c = room - n < k ? room - n : k;
      if (c <= 8) {
        for (size_t i = 0; i < c; ++i) dst[n + i] = s[i];
      } else {
        memcpy(dst + n, s, c);
      }
    }
    n += k;
  }
  void fill(char c, size_t k) {
    if (k == 0) return;
    if (n < room) {
      size_t m = room - n < k ? room - n : k;
      for (size_t i = 0; i < m; ++i) dst[n + i] = c;
    }
    n += k;
  }
};

// Byte masks for finding a byte in a word.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

const uint64_t kPow10[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                             100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
                             10000000000000ull, 100000000000000ull, 1000000000000000ull,
                             10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
                             10000000000000000000ull};

// Decimal digits of v; 0 for the value 0 (a zero precision prints none).
inline unsigned dec_len(uint64_t v) {
  unsigned t = unsigned(64 - __builtin_clzll(v | 1)) * 1233 >> 12;
  return t + (v >= kPow10[t]);
}

// Hexadecimal digits of v; 0 for the value 0.
inline unsigned hex_len(uint64_t v) {
  return v ? unsigned(67 - __builtin_clzll(v)) / 4 : 0;
}

// The n decimal digits of v, written backwards from e.
inline void put_dec(char *e, uint64_t v, unsigned n) {
  while (v >= 100000000) {   // 64-bit divisions only while they are needed
    uint64_t q = v / 100000000;
    uint32_t r = uint32_t(v - q * 100000000);
    v = q;
    for (int i = 0; i < 4; ++i) {
      uint32_t d = r % 100;
      r /= 100;
      e -= 2;
      memcpy(e, kPairs + 2 * d, 2);
    }
    n -= 8;
  }
  uint32_t w = uint32_t(v);
  while (n >= 2) {
    uint32_t d = w % 100;
    w /= 100;
    e -= 2;
    memcpy(e, kPairs + 2 * d, 2);
    n -= 2;
  }
  if (n) *--e = char('0' + w);
}

// Two hexadecimal digits per byte value, lower and upper case.
struct HexPairs {
  char lower[512], upper[512];
  constexpr HexPairs() : lower{}, upper{} {
    for (int i = 0; i < 256; ++i) {
      lower[2 * i] = "0123456789abcdef"[i >> 4];
      lower[2 * i + 1] = "0123456789abcdef"[i & 15];
      upper[2 * i] = "0123456789ABCDEF"[i >> 4];
      upper[2 * i + 1] = "0123456789ABCDEF"[i & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

inline void put_hex(char *e, uint64_t v, unsigned n, char conv) {
  const char *pairs = conv == 'X' ? kHexPairs.upper : kHexPairs.lower;
  for (; n >= 2; n -= 2, v >>= 8) {
    e -= 2;
    memcpy(e, pairs + 2 * (v & 255), 2);
  }
  if (n) e[-1] = pairs[2 * (v & 15) + 1];
}

// An integer as the C library prints it for d, i, u, x and X without the
// grouping flag.
size_t native_int(char *dst, size_t room, const Spec &s, bool is_signed, uint64_t bits) {
  char sign[2];
  size_t nsign = 0;
  uint64_t mag = bits;
  if (is_signed) {
    int64_t v = int64_t(bits);
    if (v < 0) { sign[nsign++] = '-'; mag = 0 - bits; }
    else if (s.flags & F_PLUS) sign[nsign++] = '+';
    else if (s.flags & F_SPACE) sign[nsign++] = ' ';
  }
  bool hex = s.conv == 'x' || s.conv == 'X';
  unsigned ndig;
  if (hex) {
    ndig = hex_len(mag);
    if ((s.flags & F_ALT) && bits != 0) { sign[0] = '0'; sign[1] = s.conv; nsign = 2; }
  } else {
    ndig = dec_len(mag);
  }
  size_t zeros = 0;
  if (s.prec >= 0) {
    if (size_t(s.prec) > ndig) zeros = size_t(s.prec) - ndig;
  } else if (ndig == 0) {
    zeros = 1;  // the value 0 without a precision prints one digit
  }
  size_t body = nsign + zeros + ndig;
  size_t pad = size_t(s.width) > body ? size_t(s.width) - body : 0;
  size_t lead = 0, zpad = 0, tail = 0;
  if (s.flags & F_LEFT) tail = pad;
  else if ((s.flags & F_ZERO) && s.prec < 0) zpad = pad;
  else lead = pad;
  size_t total = body + pad;
  if (total <= room) {
    // The whole text fits: written in place.
    char *p = dst;
    if (lead) { memset(p, ' ', lead); p += lead; }
    for (size_t i = 0; i < nsign; ++i) *p++ = sign[i];
    if (zeros + zpad) { memset(p, '0', zeros + zpad); p += zeros + zpad; }
    p += ndig;
    if (hex) put_hex(p, mag, ndig, s.conv);
    else put_dec(p, mag, ndig);
    if (tail) memset(p, ' ', tail);
    return total;
  }
  char digits[24];
  if (hex) put_hex(digits + ndig, mag, ndig, s.conv);
  else put_dec(digits + ndig, mag, ndig);
  Sink out{dst, room};
  out.fill(' ', lead);
  out.put(sign, nsign);
  out.fill('0', zeros + zpad);
  out.put(digits, ndig);
  out.fill(' ', tail);
  return out.n;
}

size_t native_str(char *dst, size_t room, const Spec &s, const char *str) {
  size_t k = s.prec >= 0 ? strnlen(str, size_t(s.prec)) : strlen(str);
  size_t pad = size_t(s.width) > k ? size_t(s.width) - k : 0;
  Sink out{dst, room};
  if (!(s.flags & F_LEFT)) out.fill(' ', pad);
  out.put(str, k);
  if (s.flags & F_LEFT) out.fill(' ', pad);
  return out.n;
}

// %.Nf of a finite value below 2^52 with N at most 9, exactly: the double
// is m * 2^-s, so v * 10^N is m * 10^N / 2^s, an integer division done in
// 128 bits and rounded half to even on the exact remainder, as the C
// library rounds. Writes "-" for a negative value (also -0.0, as the C
// library does) and the digits into tmp; returns the length, 0 when the
// value is outside this path.
size_t fixed_float(char *tmp, double v, long prec) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  int bexp = int(bits >> 52 & 0x7ff);
  uint64_t m = bits & ((1ull << 52) - 1);
  if (bexp >= 1075) return 0;   // inf, nan, or 2^52 and above
  if (bexp) m |= 1ull << 52;
  else bexp = 1;
  unsigned shift = unsigned(1075 - bexp);            // v = m / 2^shift
  unsigned __int128 n = (unsigned __int128)m * kPow10[prec];
  unsigned __int128 q;
  if (shift >= 128) {
    q = 0;   // n < 2^83: far below one half
  } else {
    q = n >> shift;
    if (shift) {
      unsigned __int128 rem = n & ((((unsigned __int128)1) << shift) - 1);
      unsigned __int128 half = ((unsigned __int128)1) << (shift - 1);
      if (rem > half || (rem == half && (q & 1))) ++q;
    }
  }
  if (q >> 64) return 0;
  uint64_t q64 = uint64_t(q);
  unsigned nd = dec_len(q64);
  size_t k = 0;
  if (bits >> 63) tmp[k++] = '-';
  size_t intd = nd > size_t(prec) ? nd - size_t(prec) : 0;
  if (prec == 0) {
    if (nd == 0) tmp[k++] = '0';
    else put_dec(tmp + k + nd, q64, nd), k += nd;
    return k;
  }
  // Integer digits, the point, then the fraction with its leading zeros.
  char digits[24];
  put_dec(digits + nd, q64, nd);
  if (intd == 0) tmp[k++] = '0';
  else {
    memcpy(tmp + k, digits, intd);
    k += intd;
  }
  tmp[k++] = '.';
  size_t lead = size_t(prec) > nd ? size_t(prec) - nd : 0;
  memset(tmp + k, '0', lead);
  k += lead;
  memcpy(tmp + k, digits + intd, nd - intd);
  k += nd - intd;
  return k;
}

// ---------------------------------------------------------------------------
// Shortest round-trip digits of a double: the shortest decimal that reads
// back as the same double, the closest one when several are that short.
// The method bounds the rounding interval with 128-bit approximations of
// powers of ten, rounded to odd, so the decisions are exact.

struct U128 {
  uint64_t hi, lo;
};

constexpr int kPowMin = -292, kPowMax = 326;

constexpr int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }
constexpr int floor_log10_pow2(int e) { return (e * 315653) >> 20; }
constexpr int floor_log10_three_quarters_pow2(int e) { return (e * 315653 - 131237) >> 20; }

// g(j) = floor(10^j * 2^(127 - floor(log2 10^j))) + 1, so that
// 2^127 <= g < 2^128 and (g - 1) * 2^r <= 10^j < g * 2^r. Built by the
// compiler from big integers: 10^j by repeated multiplication, 2^L / 10^m by
// repeated division (nested floors are one floor).
struct Pow10Table {
  static constexpr int kLimbs = 36;   // 1152 bits: 10^326 and 2^1150
  static constexpr int kTop = 1150;
  U128 g[kPowMax - kPowMin + 1];

  static constexpr unsigned bit(const uint32_t *v, int i) {
    return i < 0 || i >= 32 * kLimbs ? 0u : (v[i / 32] >> (i % 32)) & 1u;
  }
  // floor(v * 2^shift) + 1, taken as 128 bits.
  static constexpr U128 take(const uint32_t *v, int shift) {
    U128 r{0, 0};
    for (int i = 0; i < 64; ++i) {
      r.lo |= uint64_t(bit(v, i - shift)) << i;
      r.hi |= uint64_t(bit(v, i + 64 - shift)) << i;
    }
    if (++r.lo == 0) ++r.hi;
    return r;
  }
  constexpr Pow10Table() : g{} {
    uint32_t v[kLimbs] = {};
    v[0] = 1;
    for (int j = 0; j <= kPowMax; ++j) {
      if (j) {
        uint64_t carry = 0;
        for (int i = 0; i < kLimbs; ++i) {
          uint64_t t = uint64_t(v[i]) * 10 + carry;
          v[i] = uint32_t(t);
          carry = t >> 32;
        }
      }
      g[j - kPowMin] = take(v, 127 - floor_log2_pow10(j));
    }
    uint32_t r[kLimbs] = {};
    r[kTop / 32] = 1u << (kTop % 32);
    for (int m = 1; m <= -kPowMin; ++m) {
      uint64_t rem = 0;
      for (int i = kLimbs - 1; i >= 0; --i) {
        uint64_t t = (rem << 32) | r[i];
        r[i] = uint32_t(t / 10);
        rem = t % 10;
      }
      // r = floor(2^kTop / 10^m); wanted floor(2^(127 - e) / 10^m).
      int e = floor_log2_pow10(-m);
      g[-m - kPowMin] = take(r, 127 - e - kTop);
    }
  }
};

constexpr Pow10Table kPow10Table;

inline uint64_t round_to_odd(U128 g, uint64_t cp) {
  unsigned __int128 x = (unsigned __int128)g.lo * cp;
  unsigned __int128 y = (unsigned __int128)g.hi * cp + uint64_t(x >> 64);
  uint64_t y1 = uint64_t(y >> 64), y0 = uint64_t(y);
  return y1 | (y0 > 1);
}

// A finite, nonzero double as dec * 10^exp10 with the fewest digits. exact
// tells that dec * 10^exp10 is the double's value itself.
void shortest_digits(uint64_t bits, uint64_t *dec, int *exp10, bool *exact) {
  uint64_t sig = bits & ((1ull << 52) - 1);
  int bexp = int(bits >> 52 & 0x7ff);
  uint64_t c;
  int q;
  *exact = false;
  if (bexp) {
    c = sig | (1ull << 52);
    q = bexp - 1075;
    if (q <= 0 && q >= -52 && (c & ((1ull << -q) - 1)) == 0) {
      // An integer below 2^53 is its own shortest text.
      *dec = c >> -q;
      *exp10 = 0;
      *exact = true;
      return;
    }
  } else {
    c = sig;
    q = -1074;
  }
  bool even = (c & 1) == 0;
  bool closer = sig == 0 && bexp > 1;   // a power of two: the gap below is half
  uint64_t cbl = 4 * c - 2 + closer, cb = 4 * c, cbr = 4 * c + 2;
  int k = closer ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  int h = q + floor_log2_pow10(-k) + 1;
  U128 g = kPow10Table.g[-k - kPowMin];
  uint64_t vbl = round_to_odd(g, cbl << h);
  uint64_t vb = round_to_odd(g, cb << h);
  uint64_t vbr = round_to_odd(g, cbr << h);
  uint64_t lower = vbl + !even, upper = vbr - !even;
  uint64_t s = vb / 4;
  if (s >= 10) {
    uint64_t sp = s / 10;
    bool up_inside = lower <= 40 * sp;
    bool wp_inside = 40 * sp + 40 <= upper;
    if (up_inside != wp_inside) {
      *dec = sp + wp_inside;
      *exp10 = k + 1;
      return;
    }
  }
  bool u_inside = lower <= 4 * s;
  bool w_inside = 4 * s + 4 <= upper;
  if (u_inside != w_inside) {
    *dec = s + w_inside;
    *exp10 = k;
    return;
  }
  uint64_t mid = 4 * s + 2;
  bool round_up = vb > mid || (vb == mid && (s & 1));
  *dec = s + round_up;
  *exp10 = k;
}

}  // namespace

size_t skgohex(char *out, uint64_t v, unsigned min) {
  // A 32-bit word in eight digits, what dumps print by the thousand.
  if (min == 8 && v <= 0xFFFFFFFFu) {
    const char *p = kHexPairs.upper;
    memcpy(out, p + 2 * ((v >> 24) & 255), 2);
    memcpy(out + 2, p + 2 * ((v >> 16) & 255), 2);
    memcpy(out + 4, p + 2 * ((v >> 8) & 255), 2);
    memcpy(out + 6, p + 2 * (v & 255), 2);
    return 8;
  }
  // Digits of v: its bit length rounded up to whole nibbles, at least one.
  unsigned n = v ? unsigned(67 - __builtin_clzll(v)) / 4 : 1;
  if (n < min) n = min > 16 ? 16 : min;
  put_hex(out + n, v, n, 'X');
  return n;
}

size_t skgodec(char *out, uint64_t v) {
  unsigned n = v ? dec_len(v) : 1;
  put_dec(out + n, v, n);
  return n;
}

void skgo_internal::shortest(double v, uint64_t *dec, int *exp10) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  bool exact;
  shortest_digits(bits, dec, exp10, &exact);
  while (*dec % 10 == 0) *dec /= 10, ++*exp10;
}

namespace {

// The first n significant digits of a finite double rounded as the C
// library rounds (to nearest on the exact value), from its shortest
// digits d with m digits:
// - m > n: no rounding boundary of n digits (a number of n + 1 digits) can
//   lie strictly between the double and d, or it would be a shorter or
//   closer candidate than d; so rounding d rounds the double, except when d
//   is such a boundary itself.
// - m <= n: d is an n-digit number, and for a normal double and n <= 15 the
//   double is within half a unit of its last place of d, far nearer than any
//   boundary; an exact d serves every n.
// Writes n digits to out and returns the decimal exponent of the first, or
// INT32_MIN when the value needs the exact expansion.
int round_digits(double v, int n, char *out) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  uint64_t d;
  int e10;
  bool exact;
  shortest_digits(bits, &d, &e10, &exact);
  while (d % 10 == 0) d /= 10, ++e10;
  int m = int(dec_len(d));
  if (m <= n) {
    if (!exact && (n > 15 || (bits >> 52 & 0x7ff) == 0)) return INT32_MIN;
    put_dec(out + m, d, unsigned(m));
    memset(out + m, '0', size_t(n - m));
    return e10 + m - 1;
  }
  uint64_t p = kPow10[m - n];
  uint64_t q = d / p, r = d - q * p;
  if (2 * r == p) return INT32_MIN;   // d is a boundary: the exact value decides
  int x = e10 + m - 1;
  if (2 * r > p && ++q == kPow10[n]) {
    q = kPow10[n - 1];
    ++x;
  }
  put_dec(out + n, q, unsigned(n));
  return x;
}

// The exponent part of e and E: the letter, the sign, at least two digits.
size_t put_exp(char *p, char letter, int x) {
  size_t k = 0;
  p[k++] = letter;
  p[k++] = x < 0 ? '-' : '+';
  unsigned a = unsigned(x < 0 ? -x : x);
  if (a >= 100) p[k++] = char('0' + a / 100), a %= 100;
  memcpy(p + k, kPairs + 2 * a, 2);
  return k + 2;
}

// %e, %E, %g and %G of a finite value from its shortest digits; the text
// the C library prints. 0 when the value needs the exact expansion (the #
// flag is not served here).
size_t shortest_float(char *tmp, double v, long prec, char conv) {
  bool is_g = conv == 'g' || conv == 'G';
  int n = is_g ? (prec == 0 ? 1 : int(prec)) : int(prec) + 1;
  if (n > 65) return 0;
  char dig[72];
  int x;
  size_t k = 0;
  if (std::signbit(v)) tmp[k++] = '-';
  if (v == 0) {
    memset(dig, '0', size_t(n));
    x = 0;
  } else {
    x = round_digits(v, n, dig);
    if (x == INT32_MIN) return 0;
  }
  char letter = conv == 'e' || conv == 'g' ? 'e' : 'E';
  if (!is_g) {
    tmp[k++] = dig[0];
    if (n > 1) {
      tmp[k++] = '.';
      memcpy(tmp + k, dig + 1, size_t(n - 1));
      k += size_t(n - 1);
    }
    return k + put_exp(tmp + k, letter, x);
  }
  // %g: fixed style when -4 <= x < n, else e style; trailing zeros of the
  // fraction go, and the point with them.
  int used = n;
  while (used > 1 && dig[used - 1] == '0') --used;
  if (x < -4 || x >= n) {
    tmp[k++] = dig[0];
    if (used > 1) {
      tmp[k++] = '.';
      memcpy(tmp + k, dig + 1, size_t(used - 1));
      k += size_t(used - 1);
    }
    return k + put_exp(tmp + k, letter, x);
  }
  if (x < 0) {
    tmp[k++] = '0';
    tmp[k++] = '.';
    memset(tmp + k, '0', size_t(-x - 1));
    k += size_t(-x - 1);
    memcpy(tmp + k, dig, size_t(used));
    return k + size_t(used);
  }
  int intd = x + 1;   // <= n
  memcpy(tmp + k, dig, size_t(intd));
  k += size_t(intd);
  if (used > intd) {
    tmp[k++] = '.';
    memcpy(tmp + k, dig + intd, size_t(used - intd));
    k += size_t(used - intd);
  }
  return k;
}

// A floating value, flags and width applied here; its digits come from the
// exact fixed path, the shortest digits, or strfromd, which skips the C
// library's format parser. False when the value needs the full formatter
// (the # flag, grouping, or a very long text).
bool native_float(char *dst, size_t room, const Spec &s, double v, size_t *len) {
  if (s.flags & (F_ALT | F_GROUP) || s.prec > 64 || s.width > kNativeLimit) return false;
  long prec = s.prec < 0 ? 6 : s.prec;
  char tmp[128];
  int n = 0;
  bool finite = std::isfinite(v);
  if (finite) {
    if (s.conv == 'f') {
      if (prec <= 9) n = int(fixed_float(tmp, v, prec));
    } else {
      n = int(shortest_float(tmp, v, prec, s.conv));
    }
  }
  if (n == 0) {
    char fmt[8] = {'%', '.'};
    size_t k = 2;
    if (prec >= 10) fmt[k++] = char('0' + prec / 10);
    fmt[k++] = char('0' + prec % 10);
    fmt[k++] = s.conv;
    fmt[k] = '\0';
    n = strfromd(tmp, sizeof tmp, fmt, v);
    if (n < 0 || size_t(n) >= sizeof tmp) return false;
  }
  const char *body = tmp;
  size_t blen = size_t(n);
  char sign = 0;
  if (tmp[0] == '-') { sign = '-'; ++body; --blen; }
  else if (s.flags & F_PLUS) sign = '+';
  else if (s.flags & F_SPACE) sign = ' ';
  size_t nsign = sign ? 1 : 0;
  size_t pad = size_t(s.width) > nsign + blen ? size_t(s.width) - nsign - blen : 0;
  Sink out{dst, room};
  if (s.flags & F_LEFT) {
    out.put(&sign, nsign); out.put(body, blen); out.fill(' ', pad);
  } else if ((s.flags & F_ZERO) && finite) {
    out.put(&sign, nsign); out.fill('0', pad); out.put(body, blen);
  } else {
    out.fill(' ', pad); out.put(&sign, nsign); out.put(body, blen);
  }
  *len = out.n;
  return true;
}

bool native_ok(const Spec &s) {
  return s.width <= kNativeLimit && s.prec <= kNativeLimit && !(s.flags & F_GROUP);
}

// Advances *out after a conversion that reported n characters into room;
// false ends the output.
inline bool advance(char **out, long n, size_t room) {
  if (n < 0) return false;
  *out += size_t(n) > room ? room : size_t(n);
  return true;
}

}  // namespace

extern "C" {

int32_t skgo_get_va_arg(va_list *ap, int *ok) {
  int32_t w = va_arg(*ap, int32_t);
  switch (w) {
    case 1: case 2: case 4:
      return va_arg(*ap, int32_t);
    case 8:
      return int32_t(uint32_t(va_arg(*ap, unsigned long long)));
    default:
      if (ok) *ok = 0;
      return -1;
  }
}

void skgo_append_string(char *buf, char **pos, const char *text) {
  (void)buf;
  size_t k = strlen(text);
  memcpy(*pos, text, k);
  *pos += k;
}

void skgo_prepend_0x(char *conv, size_t size) {
  (void)size;
  size_t k = strlen(conv);
  if (k + 2 > SKGO_CONV_MAX) return;
  memmove(conv + 2, conv, k + 1);
  conv[0] = '0';
  conv[1] = 'x';
}

int skgo_process_arg(va_list *ap, char **outp, const char **fmtp, char *end) {
  const char *f = *fmtp;
  Spec s;
  s.text[0] = '%';
  s.text[1] = '\0';
  s.len = 1;

  for (;; ++f) {
    unsigned bit;
    switch (*f) {
      case ' ': bit = F_SPACE; break;
      case '#': bit = F_ALT; break;
      case '\'': bit = F_GROUP; break;
      case '+': bit = F_PLUS; break;
      case '-': bit = F_LEFT; break;
      case '0': bit = F_ZERO; break;
      default: bit = 0; break;
    }
    if (!bit) break;
    s.flags |= bit;
    if (!s.put(*f)) return 1;
  }

  if (*f == '*') {
    int ok = 1;
    int32_t v = skgo_get_va_arg(ap, &ok);
    if (!ok) return 1;
    s.width = v < 0 ? 0 : v;
    if (!s.put_number(s.width)) return 1;
    ++f;
  } else {
    long w = 0;
    for (; *f >= '0' && *f <= '9'; ++f) {
      if (!s.put(*f)) return 1;
      if (w <= kNativeLimit) w = w * 10 + (*f - '0');
    }
    s.width = w;
  }

  if (*f == '.') {
    if (!s.put('.')) return 1;
    ++f;
    if (*f == '*') {
      int ok = 1;
      int32_t v = skgo_get_va_arg(ap, &ok);
      if (!ok) return 1;
      s.prec = v < 0 ? 0 : v;
      if (!s.put_number(s.prec)) return 1;
      ++f;
    } else {
      long p = 0;
      for (; *f >= '0' && *f <= '9'; ++f) {
        if (!s.put(*f)) return 1;
        if (p <= kNativeLimit) p = p * 10 + (*f - '0');
      }
      s.prec = p;
    }
  }

  while (*f == 'h' || *f == 'l') ++f;
  if (*f == '\0') return 1;
  s.conv = *f;
  switch (s.conv) {
    case 's': case 'c': case 'd': case 'i': case 'u': case 'x': case 'X': case 'p':
    case 'e': case 'f': case 'g': case 'E': case 'G':
      break;
    default:
      return 1;
  }
  if (!s.put(s.conv)) return 1;

  char *out = *outp;
  size_t room = size_t(end - out);
  int32_t ww = va_arg(*ap, int32_t);
  bool native = native_ok(s);

  switch (s.conv) {
    case 's': {
      const char *str = va_arg(*ap, const char *);
      if (!str) str = "(null)";
      if (native && !(s.flags & (F_ZERO | F_ALT | F_PLUS | F_SPACE))) {
        if (!advance(&out, long(native_str(out, room, s, str)), room)) return 1;
      } else if (!advance(&out, snprintf(out, room + 1, s.text, str), room)) {
        return 1;
      }
      break;
    }
    case 'c': {
      uint64_t v;
      if (ww == 1 || ww == 2 || ww == 4) v = uint32_t(va_arg(*ap, int32_t));
      else if (ww == 8) v = va_arg(*ap, unsigned long long);
      else return 1;
      if (room < 1) return 1;
      *out++ = char(v & 0xff);
      break;
    }
    case 'd': case 'i': case 'u': case 'x': case 'X': {
      bool is_signed = s.conv == 'd' || s.conv == 'i';
      uint64_t bits;
      long n;
      if (ww == 1 || ww == 2 || ww == 4) {
        int32_t v = va_arg(*ap, int32_t);
        bits = is_signed ? uint64_t(int64_t(v)) : uint64_t(uint32_t(v));
        if (native) n = long(native_int(out, room, s, is_signed, bits));
        else n = snprintf(out, room + 1, s.text, v);
      } else if (ww == 8) {
        bits = va_arg(*ap, unsigned long long);
        if (!s.insert_before_conv("ll")) return 1;
        if (native) n = long(native_int(out, room, s, is_signed, bits));
        else n = snprintf(out, room + 1, s.text, bits);
      } else {
        return 1;
      }
      if (!advance(&out, n, room)) return 1;
      break;
    }
    case 'p': {
      long n;
      if (ww == 4) {
        void *v = reinterpret_cast<void *>(uintptr_t(uint32_t(va_arg(*ap, int32_t))));
        n = snprintf(out, room + 1, s.text, v);
      } else if (ww == 1 || ww == 2 || ww == 8) {
        uint64_t v = ww == 8 ? uint64_t(va_arg(*ap, unsigned long long))
                             : uint64_t(uint32_t(va_arg(*ap, int32_t)));
        // %p becomes "0x" and a hexadecimal conversion of the same flags.
        s.text[s.len - 1] = 'x';
        if (ww == 8 && !s.insert_before_conv("ll")) return 1;
        size_t before = s.len;
        skgo_prepend_0x(s.text, sizeof s.text);
        s.len = strlen(s.text);
        s.conv = 'x';
        if (native) {
          Sink lead{out, room};
          if (s.len != before) lead.put("0x", 2);
          size_t lead_n = lead.n;
          size_t cut = lead_n < room ? lead_n : room;
          n = long(lead_n + native_int(out + cut, room - cut, s, false, v));
        } else {
          n = snprintf(out, room + 1, s.text, v);
        }
      } else {
        return 1;
      }
      if (!advance(&out, n, room)) return 1;
      break;
    }
    default: {  // e f g E G
      if (ww != 4 && ww != 8) return 1;
      double v = va_arg(*ap, double);
      size_t n;
      if (native_float(out, room, s, v, &n)) {
        if (!advance(&out, long(n), room)) return 1;
      } else if (!advance(&out, snprintf(out, room + 1, s.text, v), room)) {
        return 1;
      }
      break;
    }
  }

  *outp = out;
  *fmtp = f + 1;
  return 0;
}

}  // extern "C"

namespace {

// Reads one typed integer for a '*' as skgo_get_va_arg does; false on an
// invalid width word.
inline bool star_arg(va_list *ap, long *v) {
  int ok = 1;
  int32_t x = skgo_get_va_arg(ap, &ok);
  *v = x < 0 ? 0 : x;
  return ok;
}

// A plain d i u x X (any h and l letters), with at most a width of two
// digits and the '0' flag in front of it: the trace's ids, counters and
// fixed-width fields. Returns 0 to go on, 1 to stop.
template <bool is_signed, bool hex>
__attribute__((always_inline)) inline int plain_int(va_list *ap, char **outp, char conv, char *end,
                                                    unsigned width = 0, bool zero = false) {
  int32_t ww = va_arg(*ap, int32_t);
  uint64_t mag;
  bool neg = false;
  if (unsigned(ww) < 8 && (0x16u >> ww & 1)) {   // 1, 2 or 4
    uint32_t v = uint32_t(va_arg(*ap, int32_t));
    if (is_signed && int32_t(v) < 0) {
      neg = true;
      v = 0u - v;
    }
    mag = v;
  } else if (ww == 8) {
    uint64_t v = va_arg(*ap, unsigned long long);
    if (is_signed && int64_t(v) < 0) {
      neg = true;
      v = 0 - v;
    }
    mag = v;
  } else {
    return 1;
  }
  char *out = *outp;
  size_t room = size_t(end - out);
  unsigned nd = hex ? hex_len(mag) : dec_len(mag);
  nd += nd == 0;   // the value 0 prints one digit
  unsigned body = nd + neg;
  unsigned pad = width > body ? (width - body) & 127 : 0;   // width <= 99
  char tmp[128];
  // Written in place when it fits, else in full aside and cut at the
  // buffer's end (the output then ends after this conversion).
  bool fits = body + pad <= room;
  char *p = fits ? out : tmp;
  if (pad && !zero) { memset(p, ' ', pad); p += pad; }
  if (neg) *p++ = '-';
  if (pad && zero) { memset(p, '0', pad); p += pad; }
  p += nd;
  if (hex) {
    put_hex(p, mag, nd, conv);
  } else if (mag >> 32 == 0) {
    // 32-bit arithmetic for the common values.
    char *e = p;
    uint32_t v = uint32_t(mag);
    unsigned n = nd;
    while (n >= 2) {
      uint32_t d = v % 100;
      v /= 100;
      e -= 2;
      memcpy(e, kPairs + 2 * d, 2);
      n -= 2;
    }
    if (n) e[-1] = char('0' + v);
  } else {
    put_dec(p, mag, nd);
  }
  if (fits) {
    *outp = p;
  } else {
    memcpy(out, tmp, room);
    *outp = end;
  }
  return 0;
}

// Copies characters from *sp up to its end or, when Stop is not NUL, up to
// the next Stop, at most up to end: the format's ordinary text ('%') and a
// plain s's text. Eight at a time while a whole word can be read within its
// page and written within the buffer; a word is stored only when all of it
// belongs to the run, so nothing lands past the text (callers store whole
// buffers). Not instrumented: the word may reach past the text's last byte,
// never past its page.
template <char Stop>
__attribute__((no_sanitize_address)) inline void copy_run(const char **sp, char **outp, char *end) {
  const char *f = *sp;
  char *out = *outp;
  while (end - out >= 8 && (uintptr_t(f) & 4095) <= 4096 - 8) {
    uint64_t w;
    __builtin_memcpy(&w, f, 8);
    uint64_t hit = (w - kOnes) & ~w;   // a NUL
    if (Stop) {
      uint64_t st = w ^ (kOnes * uint8_t(Stop));
      hit |= (st - kOnes) & ~st;
    }
    hit &= kHighs;
    if (hit) {
      // The lowest flagged byte is exact; flags above it may be false.
      unsigned k = unsigned(__builtin_ctzll(hit)) / 8;
      for (unsigned i = 0; i < k; ++i) out[i] = f[i];
      *sp = f + k;
      *outp = out + k;
      return;
    }
    __builtin_memcpy(out, &w, 8);
    f += 8;
    out += 8;
  }
  while (*f && (!Stop || *f != Stop) && out < end) *out++ = *f++;
  *sp = f;
  *outp = out;
}

// The reading and printing half of fast_conv; -1 gives the conversion to
// the full path.
inline int fast_body(va_list *ap, char **outp, char *end, Spec &s, long w, bool star_w, bool star_p,
                     size_t len) {
  if (star_w) {
    if (!star_arg(ap, &w)) return 1;
    // The full path writes the star's value into the text.
    len += w ? dec_len(uint64_t(w)) : 1;
  }
  if (star_p) {
    if (!star_arg(ap, &s.prec)) return 1;
    len += s.prec ? dec_len(uint64_t(s.prec)) : 1;
  }
  if (len + (s.conv == 'd' || s.conv == 'i' || s.conv == 'u' || s.conv == 'x' || s.conv == 'X' ? 2 : 0) >
      SKGO_CONV_MAX)
    return -1;
  s.width = w;
  if (!native_ok(s)) return -1;
  char *out = *outp;
  size_t room = size_t(end - out);
  int32_t ww = va_arg(*ap, int32_t);
  long n;
  switch (s.conv) {
    case 's': {
      const char *str = va_arg(*ap, const char *);
      n = long(native_str(out, room, s, str ? str : "(null)"));
      break;
    }
    case 'd': case 'i': case 'u': case 'x': case 'X': {
      bool is_signed = s.conv == 'd' || s.conv == 'i';
      uint64_t bits;
      if (ww == 1 || ww == 2 || ww == 4) {
        int32_t v = va_arg(*ap, int32_t);
        bits = is_signed ? uint64_t(int64_t(v)) : uint64_t(uint32_t(v));
      } else if (ww == 8) {
        bits = va_arg(*ap, unsigned long long);
      } else {
        return 1;
      }
      n = long(native_int(out, room, s, is_signed, bits));
      break;
    }
    default: {
      if (ww != 4 && ww != 8) return 1;
      size_t k;
      if (!native_float(out, room, s, va_arg(*ap, double), &k)) return -1;
      n = long(k);
      break;
    }
  }
  if (!advance(&out, n, room)) return 1;
  *outp = out;
  return 0;
}

// -1: not a conversion this path serves, nothing consumed; 0: done;
// 1: stop. Serves d i u x X with flags, width, precision and length
// letters, s with '-', width and precision, and e f g E G without the #
// flag, each width and precision given or taken from a '*'. The conversion
// text is never built, only its length counted, so that a text the full
// path would find too long stops as it always has.
inline int fast_conv(va_list *ap, char **outp, const char **fmtp, char *end) {
  const char *f = *fmtp;
  Spec s;
  size_t len = 1;   // the '%'
  for (;; ++f) {
    unsigned bit;
    switch (*f) {
      case '-': bit = F_LEFT; break;
      case '0': bit = F_ZERO; break;
      case '+': bit = F_PLUS; break;
      case ' ': bit = F_SPACE; break;
      case '#': bit = F_ALT; break;
      default: bit = 0; break;
    }
    if (!bit) break;
    s.flags |= bit;
    ++len;
  }
  bool star_w = false, star_p = false;
  long w = 0;
  if (*f == '*') {
    star_w = true;
    ++f;
  } else {
    for (; *f >= '0' && *f <= '9'; ++f, ++len) {
      w = w * 10 + (*f - '0');
      if (len > SKGO_CONV_MAX) return -1;
    }
  }
  if (*f == '.') {
    ++f;
    ++len;
    if (*f == '*') {
      star_p = true;
      ++f;
    } else {
      long p = 0;
      for (; *f >= '0' && *f <= '9'; ++f, ++len) {
        p = p * 10 + (*f - '0');
        if (len > SKGO_CONV_MAX) return -1;
      }
      s.prec = p;
    }
  }
  while (*f == 'h' || *f == 'l') ++f;
  s.conv = *f;
  ++len;
  size_t extra = 0;   // the "ll" the full path may insert
  switch (s.conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X':
      extra = 2;
      break;
    case 's':
      if (s.flags & ~F_LEFT) return -1;
      break;
    case 'e': case 'f': case 'g': case 'E': case 'G':
      if (s.flags & F_ALT) return -1;
      break;
    default:
      return -1;
  }
  if (len + extra > SKGO_CONV_MAX) return -1;
  // What is read from here on is given back when the full path has to
  // serve the conversion after all.
  va_list saved;
  va_copy(saved, *ap);
  int r = fast_body(ap, outp, end, s, w, star_w, star_p, len);
  if (r < 0) {
    va_end(*ap);
    va_copy(*ap, saved);
  } else if (r == 0) {
    *fmtp = f + 1;
  }
  va_end(saved);
  return r;
}

}  // namespace

namespace {



// The formatter over a list the caller owns. skgoprint hands in its own
// list: copying it costs a stalled load of the fields va_start has just
// stored one by one.
__attribute__((always_inline)) inline int vprint(char *buf, size_t size, const char *fmt, int count,
                                                 va_list *app) {
  if (size < 1) return 0;
  if (size == 1 || count < 0 || !fmt) {
    buf[0] = '\0';
    return 0;
  }
  char *out = buf;
  char *end = buf + size - 1;
  const char *f = fmt;
  int done = 0;
  while (out < end) {
    if (*f != '%') {
      if (!*f) break;
      copy_run<'%'>(&f, &out, end);
      continue;
    }
    char c = f[1];
    if (c == '%') {
      *out++ = '%';
      f += 2;
      continue;
    }
    if (c == '\0' || done == count) break;
    // Plain integer and text conversions, the most common ones, print
    // here; what they print is what the full path prints.
    const char *g = f + 1;
    int r;
  dispatch:
    switch (c) {
      case 'u':
        r = plain_int<false, false>(app, &out, c, end);
        goto int_done;
      case 'd': case 'i':
        r = plain_int<true, false>(app, &out, c, end);
        goto int_done;
      case 'x': case 'X':
        r = plain_int<false, true>(app, &out, c, end);
      int_done:
        if (r) goto stop;
        f = g + 1;
        ++done;
        continue;
      case 'l': case 'h':
        c = *++g;
        goto dispatch;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        if (g == f + 1) {
          // A width of one or two digits, maybe after one '0' flag.
          bool zero = c == '0';
          const char *h = g + zero;
          if (*h >= '1' && *h <= '9') {
            unsigned width = unsigned(*h++ - '0');
            if (*h >= '0' && *h <= '9') width = width * 10 + unsigned(*h++ - '0');
            while (*h == 'l' || *h == 'h') ++h;
            switch (*h) {
              case 'u': r = plain_int<false, false>(app, &out, 'u', end, width, zero); break;
              case 'd': case 'i': r = plain_int<true, false>(app, &out, *h, end, width, zero); break;
              case 'x': case 'X': r = plain_int<false, true>(app, &out, *h, end, width, zero); break;
              default: r = -1; break;
            }
            if (r >= 0) {
              g = h;
              goto int_done;
            }
          }
        }
        break;
      case 's':
        if (g == f + 1) {
          (void)va_arg(*app, int32_t);   // any width word
          const char *str = va_arg(*app, const char *);
          if (!str) str = "(null)";
          copy_run<'\0'>(&str, &out, end);
          f = g + 1;
          ++done;
          continue;
        }
        break;
      default:
        break;
    }
    ++f;
    if (r = fast_conv(app, &out, &f, end); r >= 0) {
      if (r) break;
      ++done;
      continue;
    }
    if (skgo_process_arg(app, &out, &f, end)) break;
    ++done;
  }
stop:
  *out = '\0';
  return int(out - buf);
}

}  // namespace

extern "C" {

int skgovprint(char *buf, size_t size, const char *fmt, int count, va_list ap) {
  va_list aq;
  va_copy(aq, ap);
  int n = vprint(buf, size, fmt, count, &aq);
  va_end(aq);
  return n;
}

int skgoprint(char *buf, size_t size, const char *fmt, int count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = vprint(buf, size, fmt, count, &ap);
  va_end(ap);
  return n;
}

}  // extern "C"
