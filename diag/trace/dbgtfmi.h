// Internal to the .trm writer and reader: the bounded text both build.
#ifndef QUILL_DIAG_TRACE_DBGTFMI_H
#define QUILL_DIAG_TRACE_DBGTFMI_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "diag/trace/dbgtfm.h"

namespace dbgtfm_int {

// A bounded text being built; overflow marks it unusable.
struct Out {
  char *p;
  size_t cap;
  // Stays at or below cap, so cap - n in bytes() cannot wrap.
  size_t n = 0;
  bool over = false;
  void ch(char c) {
    if (n < cap) p[n++] = c;
    else over = true;
  }
  // Text that does not fit is still copied up to cap, and the first byte refused sets over.
  void bytes(const char *s, size_t len) {
    if (len <= cap - n) {
      __builtin_memcpy(p + n, s, len);
      n += len;
      return;
    }
    for (size_t i = 0; i < len; i++) ch(s[i]);
  }
  // Six bits a digit, lowest digit first: 70 gives the digits 6 and 1. Zero gives no digit at all,
  // so what follows must mark the end.
  void plain(uint64_t v) {
    while (v) {
      ch(dbgtfmMapToChar[v & 63]);
      v >>= 6;
    }
  }
  void fixed(uint64_t v, uint32_t k) {
    for (uint32_t i = 0; i < k; i++) {
      ch(dbgtfmMapToChar[v & 63]);
      v >>= 6;
    }
  }
  void term(uint64_t v) {
    plain(v);
    ch('|');
  }
  // Codes 0 to 2 mean one to three digits, or two to four when large. fixed() drops higher bits,
  // so the code must suit the value.
  void sized(uint64_t v, uint32_t code, bool large) {
    if (code == 3) term(v);
    else fixed(v, code + (large ? 2 : 1));
  }
  void var(uint64_t v, uint32_t bit) {
    if (bit) term(v);
    else fixed(v, 1);
  }
  void fmt(const char *f, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[512];
    va_list ap;
    va_start(ap, f);
    int k = std::vsnprintf(tmp, sizeof tmp, f, ap);
    va_end(ap);
    if (k < 0) return;
    if (size_t(k) >= sizeof tmp) {
      over = true;
      k = int(sizeof tmp - 1);
    }
    bytes(tmp, size_t(k));
  }
};

}  // namespace dbgtfm_int

#endif  // QUILL_DIAG_TRACE_DBGTFMI_H
