// Generic algorithms: hashes, MD5, the ISAAC random generator, a sampler of
// Bernoulli trials and a seeded pseudo-random permutation. Hash values and
// digests end up in stored identifiers, so every bit of them is fixed.
#ifndef QUILL_KERNEL_KGG_H
#define QUILL_KERNEL_KGG_H

#include <cstddef>
#include <cstdint>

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

#endif
