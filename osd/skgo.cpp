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

const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v ending at e; returns their start.
char *decimal(char *e, uint64_t v) {
  while (v >= 100) {
    unsigned r = unsigned(v % 100);
    v /= 100;
    e -= 2;
    e[0] = kPairs[2 * r];
    e[1] = kPairs[2 * r + 1];
  }
  if (v >= 10) {
    e -= 2;
    e[0] = kPairs[2 * v];
    e[1] = kPairs[2 * v + 1];
  } else if (v > 0) {
    *--e = char('0' + v);
  }
  return e;
}

// An integer as the C library prints it for d, i, u, x and X without the
// grouping flag.
size_t native_int(char *dst, size_t room, const Spec &s, bool is_signed, uint64_t bits) {
  char digits[24];
  char *e = digits + sizeof digits, *p = e;
  char sign[2];
  size_t nsign = 0;
  uint64_t mag = bits;
  if (is_signed) {
    int64_t v = int64_t(bits);
    if (v < 0) { sign[nsign++] = '-'; mag = 0 - bits; }
    else if (s.flags & F_PLUS) sign[nsign++] = '+';
    else if (s.flags & F_SPACE) sign[nsign++] = ' ';
  }
  if (s.conv == 'x' || s.conv == 'X') {
    const char *hex = s.conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    while (mag) { *--p = hex[mag & 15]; mag >>= 4; }
    if ((s.flags & F_ALT) && bits != 0) { sign[0] = '0'; sign[1] = s.conv; nsign = 2; }
  } else {
    p = decimal(e, mag);
  }
  size_t ndig = size_t(e - p);
  size_t zeros = 0;
  if (s.prec >= 0) {
    if (size_t(s.prec) > ndig) zeros = size_t(s.prec) - ndig;
  } else if (ndig == 0) {
    zeros = 1;  // the value 0 without a precision prints one digit
  }
  size_t body = nsign + zeros + ndig;
  size_t pad = size_t(s.width) > body ? size_t(s.width) - body : 0;
  Sink out{dst, room};
  if (s.flags & F_LEFT) {
    out.put(sign, nsign); out.fill('0', zeros); out.put(p, ndig); out.fill(' ', pad);
  } else if ((s.flags & F_ZERO) && s.prec < 0) {
    out.put(sign, nsign); out.fill('0', zeros + pad); out.put(p, ndig);
  } else {
    out.fill(' ', pad); out.put(sign, nsign); out.fill('0', zeros); out.put(p, ndig);
  }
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

const uint64_t kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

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
  char digits[24];
  char *e = digits + sizeof digits;
  char *p = decimal(e, uint64_t(q));
  size_t nd = size_t(e - p);
  size_t k = 0;
  if (bits >> 63) tmp[k++] = '-';
  size_t intd = nd > size_t(prec) ? nd - size_t(prec) : 0;
  if (intd == 0) tmp[k++] = '0';
  else {
    memcpy(tmp + k, p, intd);
    k += intd;
  }
  if (prec > 0) {
    tmp[k++] = '.';
    size_t lead = size_t(prec) > nd ? size_t(prec) - nd : 0;
    memset(tmp + k, '0', lead);
    k += lead;
    memcpy(tmp + k, p + intd, nd - intd);
    k += nd - intd;
  }
  return k;
}

// A floating value through strfromd, which skips the C library's format
// parser; flags and width are applied here. False when the value needs the
// full formatter (the # flag, grouping, or a very long text).
bool native_float(char *dst, size_t room, const Spec &s, double v, size_t *len) {
  if (s.flags & (F_ALT | F_GROUP) || s.prec > 64 || s.width > kNativeLimit) return false;
  long prec = s.prec < 0 ? 6 : s.prec;
  char tmp[128];
  int n = 0;
  if (s.conv == 'f' && prec <= 9) n = int(fixed_float(tmp, v, prec));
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
  } else if ((s.flags & F_ZERO) && std::isfinite(v)) {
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
bool advance(char **out, long n, size_t room) {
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

// -1: not a conversion this path serves, nothing consumed; 0: done;
// 1: stop. Serves d i u x X with flags, width, precision and length
// letters, and s with '-', width and precision: what traces print. The
// conversion text is never built, but a text the full path would find too
// long goes there, so that it stops as it always has.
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
  long w = 0;
  for (; *f >= '0' && *f <= '9'; ++f, ++len) w = w * 10 + (*f - '0');
  if (len > SKGO_CONV_MAX) return -1;
  s.width = w;
  if (*f == '.') {
    ++f;
    ++len;
    long p = 0;
    for (; *f >= '0' && *f <= '9'; ++f, ++len) p = p * 10 + (*f - '0');
    if (len > SKGO_CONV_MAX) return -1;
    s.prec = p;
  }
  while (*f == 'h' || *f == 'l') ++f;
  s.conv = *f;
  ++len;
  bool is_int = s.conv == 'd' || s.conv == 'u' || s.conv == 'x' || s.conv == 'i' || s.conv == 'X';
  if (is_int) {
    if (len + 2 > SKGO_CONV_MAX) return -1;   // room for "ll" in every case
  } else if (s.conv != 's' || (s.flags & ~F_LEFT) || len > SKGO_CONV_MAX) {
    return -1;
  }
  if (!native_ok(s)) return -1;
  char *out = *outp;
  size_t room = size_t(end - out);
  int32_t ww = va_arg(*ap, int32_t);
  long n;
  if (!is_int) {
    const char *str = va_arg(*ap, const char *);
    n = long(native_str(out, room, s, str ? str : "(null)"));
  } else {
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
  }
  if (!advance(&out, n, room)) return 1;
  *outp = out;
  *fmtp = f + 1;
  return 0;
}

}  // namespace

extern "C" {

int skgovprint(char *buf, size_t size, const char *fmt, int count, va_list ap) {
  if (size < 1) return 0;
  if (size == 1 || count < 0 || !fmt) {
    buf[0] = '\0';
    return 0;
  }
  char *out = buf;
  char *end = buf + size - 1;
  const char *f = fmt;
  int done = 0;
  va_list aq;
  va_copy(aq, ap);
  while (*f && out < end) {
    if (*f != '%') {
      // Copy the run of ordinary characters up to the next '%'; runs
      // between conversions are short, a byte loop beats a library call.
      do *out++ = *f++;
      while (*f && *f != '%' && out < end);
      continue;
    }
    if (f[1] == '%') {
      *out++ = '%';
      f += 2;
      continue;
    }
    if (f[1] == '\0' || done == count) break;
    ++f;
    // Integer and text conversions skip the conversion parser; they print
    // what the full path prints.
    if (int r = fast_conv(&aq, &out, &f, end); r >= 0) {
      if (r) break;
      ++done;
      continue;
    }
    if (skgo_process_arg(&aq, &out, &f, end)) break;
    ++done;
  }
  va_end(aq);
  *out = '\0';
  return int(out - buf);
}

int skgoprint(char *buf, size_t size, const char *fmt, int count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(buf, size, fmt, count, ap);
  va_end(ap);
  return n;
}

}  // extern "C"
