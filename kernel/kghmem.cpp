// The runtime's memory hex dump: words and characters of a range, every page
// probed before it is read, repeated lines folded.
#include "kernel/kgh.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kernel/kgsm.h"
#include "osd/skgapi.h"

namespace {

constexpr int kWidth = 8;                                   // hex digits of a 32-bit word
constexpr int kWords = (76 / (kWidth + 5)) / 4 * 4;         // words per line
constexpr uintptr_t kLine = 4 * kWords;                     // bytes per line
constexpr int kAddrMax = 76 - kWords * (kWidth + 5);        // widest address column

// The dump reads around objects on purpose; the page was probed first.
__attribute__((no_sanitize("address", "thread"))) uint32_t read_word(uintptr_t a, unsigned char *bytes) {
  const volatile unsigned char *p = reinterpret_cast<const volatile unsigned char *>(a);
  for (int i = 0; i < 4; ++i) bytes[i] = p[i];
  uint32_t w;
  memcpy(&w, bytes, 4);
  return w;
}

uintptr_t page_size(kgsmp *ctx) {
  uintptr_t p = ctx ? kghpgp(ctx)->pgsz : 0;
  if (!p || (p & (p - 1))) p = (uintptr_t)sysconf(_SC_PAGESIZE);
  return p;
}

}  // namespace

extern "C" {

void kghmemdmp2(kgsmp *ctx, kghmemout_t out, const void *addr, size_t len, int fold) {
  if (!len || !out) return;
  const uintptr_t pg = page_size(ctx);
  const uintptr_t start = reinterpret_cast<uintptr_t>(addr);
  const uintptr_t end = (start + len + 3) & ~(uintptr_t)3;
  const uintptr_t first = start & ~(uintptr_t)3;
  char tmp[40];
  int b = snprintf(tmp, sizeof tmp, "%lX", (unsigned long)end);
  if (b > kAddrMax) b = kAddrMax;
  uintptr_t boundary = 0;
  bool readable = false;
  // isprint's own table (of the thread's locale), read without a call per
  // byte: one dump shows thousands of them.
  const unsigned short *ctype = *__ctype_b_loc();
  char last[kWords * (kWidth + 1) + 1] = "";
  bool printed = false;
  int repeats = 0;
  for (uintptr_t line = start & ~(kLine - 1); line < end; line += kLine) {
    char hex[kWords * (kWidth + 1) + 1];
    char chars[kWords * 4 + 3];
    size_t hn = 0, cn = 0;
    for (int i = 0; i < kWords; ++i) {
      uintptr_t wa = line + 4 * (uintptr_t)i;
      bool in = wa >= first && wa < end;
      if (wa == first || (in && i == 0)) chars[cn++] = '[';
      if (!in) {
        if (wa == end && i > 0 && wa > first) chars[cn++] = ']';
        memset(hex + hn, ' ', kWidth + 1);
        hn += kWidth + 1;
        memcpy(chars + cn, "    ", 4);
        cn += 4;
        continue;
      }
      if (wa == first || wa >= boundary) {
        boundary = (wa + pg) & ~(pg - 1);
        readable = slrac(reinterpret_cast<const void *>(wa), (size_t)(boundary - wa)) == 0;
      }
      if (readable) {
        unsigned char by[4];
        uint32_t w = read_word(wa, by);
        // " %08X" without the C library: one dump prints thousands.
        hex[hn] = ' ';
        hn += 1 + skgohex(hex + hn + 1, w, kWidth);
        for (unsigned char c : by) chars[cn++] = (ctype[c] & _ISprint) ? (char)c : '.';
      } else {
        hex[hn] = ' ';
        memset(hex + hn + 1, '*', kWidth);
        hn += kWidth + 1;
        memcpy(chars + cn, "****", 4);
        cn += 4;
      }
      if (i == kWords - 1) chars[cn++] = ']';
    }
    hex[hn] = '\0';
    chars[cn] = '\0';
    if (fold && printed && strcmp(hex, last) == 0) {
      ++repeats;
      continue;
    }
    if (repeats) {
      out(ctx, "        Repeat %d times\n", repeats);
      repeats = 0;
    }
    int n = (int)skgohex(tmp, line, b > 8 ? b : 8);
    // The line whole, so that the writer formats one text, not four.
    char text[sizeof tmp + sizeof hex + 2 + sizeof chars + 2];
    size_t tl = size_t(n > b ? b : n);
    memcpy(text, tmp + (n > b ? n - b : 0), tl);
    memcpy(text + tl, hex, hn);
    tl += hn;
    memcpy(text + tl, "  ", 2);
    tl += 2;
    memcpy(text + tl, chars, cn);
    tl += cn;
    text[tl++] = '\n';
    text[tl] = '\0';
    out(ctx, "%s", text);
    memcpy(last, hex, hn + 1);
    printed = true;
  }
  if (repeats) out(ctx, "%.*s Repeat %d times\n", b + 2, " ", repeats);
}

void kghmemdmp(kgsmp *ctx, kghmemout_t out, const void *addr, size_t len) {
  kghmemdmp2(ctx, out, addr, len, 1);
}

}  // extern "C"
