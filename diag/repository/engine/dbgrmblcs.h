// The page checksum's kernel: the exclusive-or of the little-endian 16-bit
// words of a byte range, read 16 bytes at a time. Inline so the page code
// and the benchmarks get the same loop the compiler can see whole.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMBLCS_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMBLCS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dbgrmblcs {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read in the host's order");

// An odd last byte is the low half of a last word whose high half is 0.
// Every 16-bit lane of a wider word holds whole 16-bit words as long as the
// wide reads start at even offsets from p, so the lanes are folded at the
// end.
inline uint16_t xor16(const uint8_t *p, size_t n) {
  typedef uint64_t v2 __attribute__((vector_size(16)));
  v2 a{0, 0}, b{0, 0}, c{0, 0}, d{0, 0};
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    v2 w, x, y, z;
    std::memcpy(&w, p + i, 16);
    std::memcpy(&x, p + i + 16, 16);
    std::memcpy(&y, p + i + 32, 16);
    std::memcpy(&z, p + i + 48, 16);
    a ^= w;
    b ^= x;
    c ^= y;
    d ^= z;
  }
  for (; i + 16 <= n; i += 16) {
    v2 w;
    std::memcpy(&w, p + i, 16);
    a ^= w;
  }
  a ^= b ^ c ^ d;
  uint64_t r = a[0] ^ a[1];
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    r ^= w;
  }
  uint64_t t = 0;
  for (size_t k = 0; i + k < n; ++k) t |= uint64_t(p[i + k]) << (8 * k);
  r ^= t;
  r ^= r >> 32;
  r ^= r >> 16;
  return uint16_t(r);
}

}  // namespace dbgrmblcs

#endif
