// Generic algorithms: hashes, MD5, the ISAAC random generator, a sampler of
// Bernoulli trials and a seeded pseudo-random permutation. Hash values and
// digests end up in stored identifiers, so every bit of them is fixed.
#ifndef QUILL_KERNEL_KGG_H
#define QUILL_KERNEL_KGG_H

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

uint32_t kgghash(const void *key, uint32_t length, uint32_t seed);
// Low half: primary hash; high half: secondary hash.
uint64_t kgghash2(const void *key, uint32_t length, uint32_t seed1, uint32_t seed2);

// MD5. The caller zeroes the count and sets the state to the RFC 1321 start
// values; there is no initialisation call.
struct kggmd5ctx {
  uint32_t countlo;      // bits fed, low word
  uint32_t counthi;      // bits fed, high word
  uint8_t buffer[64];    // partial block
  uint32_t *state;       // A, B, C, D
};
extern const uint8_t kggmd5padding[64];
void kggmd5Update(kggmd5ctx *ctx, const void *data, size_t length);
void kggmd5Finish(kggmd5ctx *ctx, uint8_t *digest);   // digest may be null
void kggmd5Process(uint32_t *state, const uint8_t *block);

// ISAAC with a 256-word state, and the Bernoulli sampler drawing from it.
enum { KGGRAND_SIZE = 256, KGGBT_GEOMETRIC = 0x1 };
struct kggrandctx {
  uint32_t randcnt;                  // results remaining
  uint32_t *randrsl;                 // result array in use
  uint32_t randmem[KGGRAND_SIZE];
  uint32_t randa, randb, randc;
  uint32_t rsl[KGGRAND_SIZE];        // embedded result array
  union {
    uint32_t threshold;              // threshold mode
    double factor;                   // geometric mode: 1 / ln(1 - p)
  } btparam;
  uint8_t btflags;                   // KGGBT_GEOMETRIC
};
void kggrandinit(kggrandctx *ctx, int flag);
void kggisaac(kggrandctx *ctx);
void kggbtinit(kggrandctx *ctx, double p);
uint32_t kggbt(kggrandctx *ctx);

// A permutation of 0 .. n-1 walked one element per call.
struct kggpermctx {
  uint32_t state;
  uint32_t n;
  uint32_t mask;
  uint32_t s1, s3, s2;
};
uint32_t kggperminit(kggpermctx *perm, uint32_t n, uint32_t seed);
uint32_t kggperm(kggpermctx *perm);

// Plain circular doubly linked lists: the check with repair of a half-done
// insertion, the insertion that logs its steps, its completion, and dumps.
struct kgsmp;
struct kgglk {
  kgglk *next;
  kgglk *prev;
};
enum { KGG_BADLINK = 1100, KGG_BADPARTIAL = 1101, KGG_DUMP_REPEAT = 1024 };
int kggchk(kgsmp *ctx, kgglk *head, kgglk *link);
void kggibr(kgglk *elem, kgglk *ring, kgglk **saved, uint32_t *step);
void kggsrc(kgsmp *ctx, kgglk *head, kgglk *elem, kgglk *saved, uint32_t step);
void kggdml(kgsmp *ctx, const kgglk *link, int wide);
int kggdmlf(kgsmp *ctx, const kgglk *link);

}  // extern "C"

// kgghash's body, inline for the callers that hash on every lookup (the
// hash table); kgghash itself is this. With a constant length the loop and
// the tail choice fold away.
namespace kggh {

inline uint32_t ld32(const void *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint64_t ld64(const void *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Keeps the optimiser from re-associating a sum: the operands that are ready
// early are added first, so the late one costs a single add on the chain.
inline uint32_t early(uint32_t x) {
  asm("" : "+r"(x));
  return x;
}

// The last left (1 to 15) bytes at k, zero-padded to 16, as two
// little-endian 64-bit words: what a zero-filled copy of the tail would
// give, without the copy. Loads never leave [key, k + left); where 8 bytes
// of key lie before the end, one load ending at the last byte and a shift.
inline void tail(const uint8_t *key, const uint8_t *k, uint32_t left, uint64_t *lo, uint64_t *hi) {
  const uint8_t *end = k + left;
  if (left >= 8) {
    *lo = ld64(k);
    *hi = left > 8 ? ld64(end - 8) >> ((16 - left) * 8) : 0;
    return;
  }
  *hi = 0;
  if (end - key >= 8) {
    *lo = ld64(end - 8) >> ((8 - left) * 8);
  } else if (left >= 4) {
    *lo = ld32(k) | uint64_t(ld32(end - 4)) >> ((8 - left) * 8) << 32;
  } else {
    uint32_t v = k[0];
    if (left > 1) v |= uint32_t(k[1]) << 8;
    if (left > 2) v |= uint32_t(k[2]) << 16;
    *lo = v;
  }
}

// Each round is one chain of eight add / xor-shift steps. Every sum is
// ordered so that only the value just produced is added on the chain; the
// other operands are summed beforehand, off it.
struct State {
  uint32_t a, b, c, d;
  void round(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    const uint32_t p1 = early(a + w0 + w3), p2 = early(b + w1), p3 = early(c + w2);
    const uint32_t d1 = d + w3;
    const uint32_t t1 = p1 + d;
    const uint32_t A = t1 ^ (t1 >> 7);
    const uint32_t p4 = early(d1 + t1);
    const uint32_t t2 = p2 + A;
    const uint32_t B = t2 ^ (t2 << 13);
    const uint32_t p5 = early(A + t2);
    const uint32_t t3 = p3 + B;
    const uint32_t C = t3 ^ (t3 >> 17);
    const uint32_t p6 = early(B + t3);
    const uint32_t t4 = p4 + C;
    const uint32_t D = t4 ^ (t4 << 9);
    const uint32_t p7 = early(C + t4);
    const uint32_t t5 = p5 + D;
    const uint32_t E = t5 ^ (t5 >> 3);
    const uint32_t p8 = early(D + t5);
    const uint32_t t6 = p6 + E;
    a = E + t6;
    const uint32_t F = t6 ^ (t6 << 7);
    const uint32_t t7 = p7 + F;
    b = F + t7;
    const uint32_t G = t7 ^ (t7 >> 15);
    const uint32_t t8 = p8 + G;
    c = G + t8;
    d = t8 ^ (t8 << 11);
  }
};

// Words are read in host order: this host is little-endian.
__attribute__((always_inline)) inline uint32_t hash(const void *key, uint32_t length, uint32_t seed) {
  const uint8_t *k = static_cast<const uint8_t *>(key);
  State s{0x9e3779b9u, 0x9e3779b9u, 0x9e3779b9u, seed};
  uint32_t left = length;
  for (; left >= 16; left -= 16, k += 16) s.round(ld32(k), ld32(k + 4), ld32(k + 8), ld32(k + 12));
  // Adding the length and the zero-padded tail (bytes 12 to 14 into bits 8
  // to 31 of d) and then running the empty round is the same as one round
  // over the tail words with length + (tail word 3 << 8) as the fourth.
  uint64_t lo = 0, hi = 0;
  if (left > 0) tail(static_cast<const uint8_t *>(key), k, left, &lo, &hi);
  s.round(uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), length + (uint32_t(hi >> 32) << 8));
  return s.d;
}

}  // namespace kggh

#endif
