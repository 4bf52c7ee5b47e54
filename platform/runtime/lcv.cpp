// Runtime library: 32-bit number to hexadecimal text and text in a base to a
// number (lcv.h).
#include "platform/runtime/lcv.h"

extern "C" {

size_t lcv42h(uint32_t value, char *out, size_t room) {
  static const char digits[] = "0123456789abcdef";
  char tmp[8];
  size_t n = 0;
  do {
    tmp[n++] = digits[value & 0xf];
    value >>= 4;
  } while (value);
  if (n > room) return 0;
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

int lcvb24(const char *text, size_t len, uint32_t *value, int base) {
  if (!text || len == 0 || base < 2 || base > 36) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return 0;
    if (d >= base) return 0;
    v = v * uint64_t(base) + uint64_t(d);
    if (v > 0xFFFFFFFFu) return 0;
  }
  *value = uint32_t(v);
  return 1;
}

}  // extern "C"
