// Generic algorithms (kgg.h): hashes, MD5, ISAAC, Bernoulli sampling and seeded
// permutations; values reach stored identifiers, so every bit is fixed.
#include "kernel/kgg.h"

#include <cmath>
#include <cstring>

namespace {

// Little-endian word at any alignment; compiles to one load on x86.
inline uint32_t le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// k must lie between 1 and 31, since k = 0 would shift x by 32, which is undefined; the callers
// here pass constants from 4 to 25.
inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

}  // namespace

extern "C" {

uint32_t kgghash(const void *key, uint32_t length, uint32_t seed) { return kggh::hash(key, length, seed); }

// Blocks of 12 bytes are taken while more than 12 are left, so the last 1 to 12 bytes stay for the
// tail and the final mix. A 24-byte key runs the loop once and leaves 12.
uint64_t kgghash2(const void *key, uint32_t length, uint32_t seed1, uint32_t seed2) {
  const uint8_t *k = static_cast<const uint8_t *>(key);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + length + seed1;
  c += seed2;
  uint32_t left = length;
  for (; left > 12; left -= 12, k += 12) {
    a += le32(k);
    b += le32(k + 4);
    c += le32(k + 8);
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
  }
  // Only an empty key gets here with nothing left; it skips the final mix and returns the start
  // values, with seed2 in the low half alone.
  if (left == 0) return uint64_t(b) << 32 | c;
  uint64_t lo, hi;
  // Missing bytes count as zero: a 5-byte tail adds four bytes to a, one to b and nothing to c.
  // The start of the key goes along because tail may load bytes before k when the key has them.
  kggh::tail(static_cast<const uint8_t *>(key), k, left, &lo, &hi);
  a += uint32_t(lo);
  b += uint32_t(lo >> 32);
  c += uint32_t(hi);
  c = (c - b) ^ rot(b, 12);
  a = (a - c) ^ rot(c, 14);
  b = (b - a) ^ rot(a, 25);
  c = (c - b) ^ rot(b, 16);
  a = (a - c) ^ rot(c, 4);
  b = (b - a) ^ rot(a, 14);
  c = (c - b) ^ rot(b, 24);
  return uint64_t(b) << 32 | c;
}

// ---- MD5 (RFC 1321) ----

const uint8_t kggmd5padding[64] = {0x80};

namespace {

inline uint32_t md5F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t md5G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t md5H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t md5I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Computes a = b + rot(a + f(b, c, d) + x + ac, s). The calls below rotate the argument names
// instead of moving values, so each step builds on the word just written and their order must
// stay.
#define KGGMD5_STEP(f, a, b, c, d, x, s, ac) \
  do {                                       \
    (a) += f((b), (c), (d)) + (x) + (ac);    \
    (a) = rot((a), (s));                     \
    (a) += (b);                              \
  } while (0)

}  // namespace

void kggmd5Process(uint32_t *state, const uint8_t *block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  KGGMD5_STEP(md5F, a, b, c, d, x[0], 7, 0xd76aa478);
  KGGMD5_STEP(md5F, d, a, b, c, x[1], 12, 0xe8c7b756);
  KGGMD5_STEP(md5F, c, d, a, b, x[2], 17, 0x242070db);
  KGGMD5_STEP(md5F, b, c, d, a, x[3], 22, 0xc1bdceee);
  KGGMD5_STEP(md5F, a, b, c, d, x[4], 7, 0xf57c0faf);
  KGGMD5_STEP(md5F, d, a, b, c, x[5], 12, 0x4787c62a);
  KGGMD5_STEP(md5F, c, d, a, b, x[6], 17, 0xa8304613);
  KGGMD5_STEP(md5F, b, c, d, a, x[7], 22, 0xfd469501);
  KGGMD5_STEP(md5F, a, b, c, d, x[8], 7, 0x698098d8);
  KGGMD5_STEP(md5F, d, a, b, c, x[9], 12, 0x8b44f7af);
  KGGMD5_STEP(md5F, c, d, a, b, x[10], 17, 0xffff5bb1);
  KGGMD5_STEP(md5F, b, c, d, a, x[11], 22, 0x895cd7be);
  KGGMD5_STEP(md5F, a, b, c, d, x[12], 7, 0x6b901122);
  KGGMD5_STEP(md5F, d, a, b, c, x[13], 12, 0xfd987193);
  KGGMD5_STEP(md5F, c, d, a, b, x[14], 17, 0xa679438e);
  KGGMD5_STEP(md5F, b, c, d, a, x[15], 22, 0x49b40821);

  // From here the message words come in another order: the index grows by 5 modulo 16 from 1, then
  // by 3 from 5 in the md5H steps and by 7 from 0 in the md5I steps.
  KGGMD5_STEP(md5G, a, b, c, d, x[1], 5, 0xf61e2562);
  KGGMD5_STEP(md5G, d, a, b, c, x[6], 9, 0xc040b340);
  KGGMD5_STEP(md5G, c, d, a, b, x[11], 14, 0x265e5a51);
  KGGMD5_STEP(md5G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  KGGMD5_STEP(md5G, a, b, c, d, x[5], 5, 0xd62f105d);
  KGGMD5_STEP(md5G, d, a, b, c, x[10], 9, 0x02441453);
  KGGMD5_STEP(md5G, c, d, a, b, x[15], 14, 0xd8a1e681);
  KGGMD5_STEP(md5G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  KGGMD5_STEP(md5G, a, b, c, d, x[9], 5, 0x21e1cde6);
  KGGMD5_STEP(md5G, d, a, b, c, x[14], 9, 0xc33707d6);
  KGGMD5_STEP(md5G, c, d, a, b, x[3], 14, 0xf4d50d87);
  KGGMD5_STEP(md5G, b, c, d, a, x[8], 20, 0x455a14ed);
  KGGMD5_STEP(md5G, a, b, c, d, x[13], 5, 0xa9e3e905);
  KGGMD5_STEP(md5G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  KGGMD5_STEP(md5G, c, d, a, b, x[7], 14, 0x676f02d9);
  KGGMD5_STEP(md5G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  KGGMD5_STEP(md5H, a, b, c, d, x[5], 4, 0xfffa3942);
  KGGMD5_STEP(md5H, d, a, b, c, x[8], 11, 0x8771f681);
  KGGMD5_STEP(md5H, c, d, a, b, x[11], 16, 0x6d9d6122);
  KGGMD5_STEP(md5H, b, c, d, a, x[14], 23, 0xfde5380c);
  KGGMD5_STEP(md5H, a, b, c, d, x[1], 4, 0xa4beea44);
  KGGMD5_STEP(md5H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  KGGMD5_STEP(md5H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  KGGMD5_STEP(md5H, b, c, d, a, x[10], 23, 0xbebfbc70);
  KGGMD5_STEP(md5H, a, b, c, d, x[13], 4, 0x289b7ec6);
  KGGMD5_STEP(md5H, d, a, b, c, x[0], 11, 0xeaa127fa);
  KGGMD5_STEP(md5H, c, d, a, b, x[3], 16, 0xd4ef3085);
  KGGMD5_STEP(md5H, b, c, d, a, x[6], 23, 0x04881d05);
  KGGMD5_STEP(md5H, a, b, c, d, x[9], 4, 0xd9d4d039);
  KGGMD5_STEP(md5H, d, a, b, c, x[12], 11, 0xe6db99e5);
  KGGMD5_STEP(md5H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  KGGMD5_STEP(md5H, b, c, d, a, x[2], 23, 0xc4ac5665);

  KGGMD5_STEP(md5I, a, b, c, d, x[0], 6, 0xf4292244);
  KGGMD5_STEP(md5I, d, a, b, c, x[7], 10, 0x432aff97);
  KGGMD5_STEP(md5I, c, d, a, b, x[14], 15, 0xab9423a7);
  KGGMD5_STEP(md5I, b, c, d, a, x[5], 21, 0xfc93a039);
  KGGMD5_STEP(md5I, a, b, c, d, x[12], 6, 0x655b59c3);
  KGGMD5_STEP(md5I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  KGGMD5_STEP(md5I, c, d, a, b, x[10], 15, 0xffeff47d);
  KGGMD5_STEP(md5I, b, c, d, a, x[1], 21, 0x85845dd1);
  KGGMD5_STEP(md5I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  KGGMD5_STEP(md5I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  KGGMD5_STEP(md5I, c, d, a, b, x[6], 15, 0xa3014314);
  KGGMD5_STEP(md5I, b, c, d, a, x[13], 21, 0x4e0811a1);
  KGGMD5_STEP(md5I, a, b, c, d, x[4], 6, 0xf7537e82);
  KGGMD5_STEP(md5I, d, a, b, c, x[11], 10, 0xbd3af235);
  KGGMD5_STEP(md5I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  KGGMD5_STEP(md5I, b, c, d, a, x[9], 21, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef KGGMD5_STEP

// Takes pieces of any length. With 60 bytes buffered and 10 arriving, room is 4: four bytes
// complete the block, it is processed, and the other six go to the start of the buffer. A full
// buffer is processed at once, so index, taken from the count before it moves on, stays within 0
// to 63.
void kggmd5Update(kggmd5ctx *ctx, const void *data, size_t length) {
  const uint8_t *in = static_cast<const uint8_t *>(data);
  uint32_t index = (ctx->countlo >> 3) & 0x3f;
  uint64_t bits = (uint64_t(ctx->counthi) << 32 | ctx->countlo) + uint64_t(length) * 8;
  ctx->countlo = uint32_t(bits);
  ctx->counthi = uint32_t(bits >> 32);

  size_t room = 64 - index;
  size_t i = 0;
  if (length >= room) {
    if (index != 0) {
      memcpy(ctx->buffer + index, in, room);
      kggmd5Process(ctx->state, ctx->buffer);
      i = room;
    }
    // Whole blocks straight from the caller's data.
    for (; i + 64 <= length; i += 64) kggmd5Process(ctx->state, in + i);
    index = 0;
  }
  if (i < length) memcpy(ctx->buffer + index, in + i, length - i);
}

// Padding brings the byte count to 56 modulo 64, and the 8 length bytes then complete a block.
// With 10 bytes buffered padlen is 46; with 60 it is 60, running into a second block. It ranges
// from 1 to 64, so the padding table is long enough.
void kggmd5Finish(kggmd5ctx *ctx, uint8_t *digest) {
  // The length is saved first because the padding goes through kggmd5Update, which raises the
  // count.
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = uint8_t(ctx->countlo >> (8 * i));
    bits[4 + i] = uint8_t(ctx->counthi >> (8 * i));
  }
  uint32_t index = (ctx->countlo >> 3) & 0x3f;
  uint32_t padlen = index < 56 ? 56 - index : 120 - index;
  kggmd5Update(ctx, kggmd5padding, padlen);
  kggmd5Update(ctx, bits, 8);
  if (digest != nullptr) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(ctx->state[i] >> (8 * j));
  }
}

// ---- ISAAC ----

namespace {

#define KGG_ISAAC_MIX(a, b, c, d, e, f, g, h) \
  do {                                         \
    a ^= b << 11; d += a; b += c;              \
    b ^= c >> 2;  e += b; c += d;              \
    c ^= d << 8;  f += c; d += e;              \
    d ^= e >> 16; g += d; e += f;              \
    e ^= f << 10; h += e; f += g;              \
    f ^= g >> 4;  a += f; g += h;              \
    g ^= h << 8;  b += g; h += a;              \
    h ^= a >> 9;  c += h; a += b;              \
  } while (0)

struct Golden {
  uint32_t w[8];
  void mix() { KGG_ISAAC_MIX(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]); }
  void add(const uint32_t *p) {
    for (int j = 0; j < 8; ++j) w[j] += p[j];
  }
  void store(uint32_t *p) const {
    for (int j = 0; j < 8; ++j) p[j] = w[j];
  }
};

#undef KGG_ISAAC_MIX

}  // namespace

// A nonzero flag seeds from ctx->rsl, which the caller must have filled; zero ignores it and gives
// the same fixed start each time. randrsl is not set here, so kggbtinit has to run before kggbt
// draws.
void kggrandinit(kggrandctx *ctx, int flag) {
  ctx->randa = ctx->randb = ctx->randc = 0;
  Golden g;
  for (uint32_t &w : g.w) w = 0x9e3779b9u;
  for (int i = 0; i < 4; ++i) g.mix();
  uint32_t *m = ctx->randmem;
  if (flag) {
    const uint32_t *r = ctx->rsl;
    for (int i = 0; i < KGGRAND_SIZE; i += 8) {
      g.add(r + i);
      g.mix();
      g.store(m + i);
    }
    // Second pass so that every seed word affects all of the memory.
    for (int i = 0; i < KGGRAND_SIZE; i += 8) {
      g.add(m + i);
      g.mix();
      g.store(m + i);
    }
  } else {
    for (int i = 0; i < KGGRAND_SIZE; i += 8) {
      g.mix();
      g.store(m + i);
    }
  }
  // No results exist yet; zero makes the first draw run kggisaac, which also overwrites the seed
  // in rsl.
  ctx->randcnt = 0;
}

void kggisaac(kggrandctx *ctx) {
  uint32_t *mm = ctx->randmem;
  uint32_t *r = ctx->rsl;
  uint32_t a = ctx->randa;
  uint32_t b = ctx->randb + (++ctx->randc);
  auto ind = [mm](uint32_t x) { return mm[(x >> 2) & (KGGRAND_SIZE - 1)]; };
  // mix is computed from the old a before the call. x keeps the old word because *m is overwritten
  // before b is derived from it.
  auto step = [&](uint32_t mix, uint32_t *&m, uint32_t *&m2) {
    uint32_t x = *m;
    a = (a ^ mix) + *m2++;
    uint32_t y = ind(x) + a + b;
    *m++ = y;
    b = ind(y >> 8) + x;
    *r++ = b;
  };
  uint32_t *m = mm, *mend = mm + KGGRAND_SIZE / 2, *m2 = mend;
  while (m < mend) {
    step(a << 13, m, m2);
    step(a >> 6, m, m2);
    step(a << 2, m, m2);
    step(a >> 16, m, m2);
  }
  // m goes on into the second half while m2 starts again at the first, so each word is paired with
  // the one 128 places away.
  m2 = mm;
  while (m2 < mend) {
    step(a << 13, m, m2);
    step(a >> 6, m, m2);
    step(a << 2, m, m2);
    step(a >> 16, m, m2);
  }
  ctx->randb = b;
  ctx->randa = a;
}

// ---- Sampler ----

namespace {

// Hands out results from index 255 down to 0. At zero the decrement wraps, but the refill sets
// randcnt to 255 at once.
inline uint32_t kggDraw(kggrandctx *ctx) {
  if (ctx->randcnt-- == 0) {
    kggisaac(ctx);
    ctx->randcnt = KGGRAND_SIZE - 1;
  }
  return ctx->randrsl[ctx->randcnt];
}

}  // namespace

// One draw per trial costs about 1/p draws for a success, around 100 for p = 0.01, so small p uses
// the geometric formula, which normally needs a single draw.
void kggbtinit(kggrandctx *ctx, double p) {
  if (p < 0.2) {
    ctx->btflags |= KGGBT_GEOMETRIC;
    ctx->btparam.factor = 1.0 / std::log(1.0 - p);
  } else {
    ctx->btflags &= uint8_t(~KGGBT_GEOMETRIC);
    ctx->btparam.threshold = uint32_t(std::floor(p * 4294967295.0 + 0.5));
  }
  // Points into the context itself, so a byte copy of the context would go on reading the results
  // of the one it came from.
  ctx->randrsl = ctx->rsl;
}

uint32_t kggbt(kggrandctx *ctx) {
  if (!(ctx->btflags & KGGBT_GEOMETRIC)) {
    uint32_t failures = 0;
    while (kggDraw(ctx) > ctx->btparam.threshold) ++failures;
    return failures;
  }
  uint32_t u;
  // Zero is drawn again because its logarithm is minus infinity.
  do u = kggDraw(ctx);
  while (u == 0);
  // Inverts the geometric distribution. For p = 0.1 the factor is about -9.49; a u at half the
  // range has logarithm -0.693, the product is 6.58 and the answer 6 failures.
  double n = std::floor(std::log(double(u) / 4294967295.0) * ctx->btparam.factor);
  // A tiny p can ask for more failures than a word holds.
  return n >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(n);
}

// ---- Permutation ----

uint32_t kggperminit(kggpermctx *perm, uint32_t n, uint32_t seed) {
  uint32_t i;
  if (n < 2) {
    i = 0;
  } else if (n >= 0x80000000u) {
    // Set directly because for n above 0x80000000 the loop would reach a shift by 32, which is
    // undefined.
    i = 32;
  } else {
    // Finds the fewest bits that cover n values: n = 1000 gives i = 10, mask 1023, s1 = 6, s3 = 4
    // and s2 = 3.
    i = 1;
    while ((uint32_t(1) << i) < n) ++i;
  }
  perm->n = n;
  perm->s1 = i / 2 + 1;
  perm->s3 = i / 3 + 1;
  perm->s2 = i / 5 + 1;
  perm->mask = i == 32 ? 0xFFFFFFFFu : (uint32_t(1) << i) - 1;
  uint32_t u = (seed ^ (seed >> 16)) * 0xFFFFFC01u;
  u = (u ^ (u >> 6)) * 0x401u;
  u = (u ^ (u >> 16)) * 0xFFFFFC01u;
  perm->state = (u ^ (u >> 6)) * 0x401u;
  return perm->state;
}

uint32_t kggperm(kggpermctx *perm) {
  // n = 0 has no element to give; answering 0 beats searching forever.
  if (perm->n < 2) return 0;
  const uint32_t mask = perm->mask, s1 = perm->s1, s2 = perm->s2, s3 = perm->s3;
  uint32_t state = perm->state, x;
  // Adding an odd constant takes the masked state through each value from 0 to mask once before it
  // repeats, and each line below can be undone within those bits, so no x comes twice in a cycle.
  // Values of n or more are skipped: 24 of 1024 for n = 1000, and at most half. After n calls the
  // same order starts again.
  do {
    state += 0x9e3779b9u;
    x = state & mask;
    x ^= x >> s1;
    x = (x - (x << s3)) & mask;
    x ^= x >> s2;
    x = (x + (x << s3)) & mask;
    x ^= x >> s1;
    x = (x + (x << s3)) & mask;
    x ^= x >> s2;
    x = (x + (x << s3)) & mask;
  } while (x >= perm->n);
  perm->state = state;
  return x;
}

}  // extern "C"
