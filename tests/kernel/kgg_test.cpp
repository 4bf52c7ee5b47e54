/*
 * Tests the hashes, MD5, random generator, geometric draws and permutation walks declared in
 * kernel/kgg.h. Known answers pin exact results, while property tests cover alignment, memory
 * bounds, averages and walks without repeats. The two hashes are also compared with byte-by-byte
 * versions written here, which are themselves checked against the known values for "abc". The
 * random tests use fixed seeds, so a failure repeats on the next run.
 */
#include "kernel/kgg.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The context only points at the four state words, so they must hold the MD5 start values before
// the first update and outlive the finish. A nonzero piece feeds the text in chunks of that size:
// 80 bytes with piece 63 become updates of 63 and 17. An empty text then makes no update call at
// all, which must still give the empty digest.
std::string md5(const std::string &text, size_t piece = 0) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  kggmd5ctx ctx{};
  ctx.state = state;
  if (piece == 0) {
    kggmd5Update(&ctx, text.data(), text.size());
  } else {
    for (size_t i = 0; i < text.size(); i += piece)
      kggmd5Update(&ctx, text.data() + i, std::min(piece, text.size() - i));
  }
  uint8_t digest[16];
  kggmd5Finish(&ctx, digest);
  return hex(digest, 16);
}

}  // namespace

TEST(Kgghash, KnownValues) {
  struct Case { std::string key; uint32_t seed; uint32_t want; } cases[] = {
      {"", 0, 0xf0318558u},
      {"abc", 0, 0x472b4404u},
      {"abcdefghijklmnop", 7, 0xf09196a3u},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kgghash(c.key.data(), uint32_t(c.key.size()), c.seed), c.want) << c.key;
}

TEST(Kgghash, SameResultAtEveryAlignment) {
  std::string text;
  // 7 and 53 share no factor, so the first 53 characters all differ and a byte read from the wrong
  // place shows up in the hash.
  for (int i = 0; i < 80; ++i) text += char('A' + (i * 7) % 53);
  alignas(16) char buf[128];
  // Up to 40 bytes reaches two 16-byte rounds of kgghash with an 8-byte tail, and three 12-byte
  // blocks of kgghash2 with a 4-byte tail.
  for (uint32_t len = 0; len <= 40; ++len) {
    memcpy(buf, text.data(), len);
    uint32_t want1 = kgghash(buf, len, 0x12345678u);
    uint64_t want2 = kgghash2(buf, len, 11, 22);
    for (int off = 1; off < 8; ++off) {
      // Copies from text rather than from buf, whose start is overwritten as the offset moves. The
      // expected values were taken at offset 0 before that.
      memcpy(buf + off, text.data(), len);
      EXPECT_EQ(kgghash(buf + off, len, 0x12345678u), want1) << len << "@" << off;
      EXPECT_EQ(kgghash2(buf + off, len, 11, 22), want2) << len << "@" << off;
    }
  }
}

TEST(Kgghash, EveryByteAndTheSeedMatter) {
  // Each of the tail bytes (up to 15) goes into the state: flipping any one
  // of them, or the seed, changes the hash.
  std::string key = "0123456789abcdefghijklmnopqrstu";  // 31 bytes: one round and a 15-byte tail
  uint32_t base = kgghash(key.data(), uint32_t(key.size()), 0);
  for (size_t i = 0; i < key.size(); ++i) {
    std::string k = key;
    k[i] ^= 1;
    EXPECT_NE(kgghash(k.data(), uint32_t(k.size()), 0), base) << i;
  }
  EXPECT_NE(kgghash(key.data(), uint32_t(key.size()), 1), base);
}

TEST(Kgghash2, KnownValues) {
  struct Case { std::string key; uint32_t s1, s2, lo, hi; } cases[] = {
      {"abc", 0, 0, 0x5a91ecb0u, 0x5bfd5c51u},
      {"abcdefghijklm", 3, 4, 0xf5da7810u, 0xf559d961u},
  };
  for (const auto &c : cases) {
    uint64_t h = kgghash2(c.key.data(), uint32_t(c.key.size()), c.s1, c.s2);
    EXPECT_EQ(uint32_t(h), c.lo) << c.key;
    EXPECT_EQ(uint32_t(h >> 32), c.hi) << c.key;
  }
}

TEST(Kgghash2, EmptyKeyReturnsTheStartWords) {
  for (uint32_t s1 : {0u, 1u, 0x80000000u}) {
    for (uint32_t s2 : {0u, 5u, 0xFFFFFFFFu}) {
      // With length 0 the byte behind the pointer must not count. The sums wrap at 32 bits; for s1
      // = 1 and s2 = 5 the low word is 0xdeadbef5 and the high word 0xdeadbef0.
      uint64_t h = kgghash2("x", 0, s1, s2);
      EXPECT_EQ(uint32_t(h), uint32_t(0xdeadbeefu + s1 + s2));
      EXPECT_EQ(uint32_t(h >> 32), uint32_t(0xdeadbeefu + s1));
    }
  }
}

TEST(Kgghash2, TwelveAndThirteenByteKeysTakeDifferentPaths) {
  // 12 bytes are all tail (final mix only); 13 bytes take one mixing block.
  std::string k12 = "abcdefghijkl", k13 = k12 + "m";
  uint64_t h12 = kgghash2(k12.data(), 12, 0, 0);
  uint64_t h13 = kgghash2(k13.data(), 13, 0, 0);
  EXPECT_NE(h12, h13);
  std::string z = k12;
  // Changes only the twelfth byte, the last one a key can have without needing a mixing block.
  z[11] = 'L';
  EXPECT_NE(kgghash2(z.data(), 12, 0, 0), h12);
}

TEST(Kggmd5, RfcVectors) {
  struct Case { std::string text, digest; } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(md5(c.text), c.digest) << c.text;
    // Pieces of 1 and 3 make blocks fill up over many calls. Pieces of 63, 64 and 65 end just
    // before, on and just after a 64-byte block, which matters for the 80-byte text; the shorter
    // texts go in whole.
    for (size_t piece : {1, 3, 63, 64, 65}) EXPECT_EQ(md5(c.text, piece), c.digest) << c.text << "/" << piece;
  }
}

TEST(Kggmd5, PaddingBoundaries) {
  // Lengths around 55/56/64 bytes choose between one and two padding blocks.
  struct Case { size_t len; const char *digest; } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {64, "014842d480b571495a4a0363793f7367"},
  };
  // Padding needs one 0x80 byte and eight count bytes. 55 + 1 + 8 is exactly 64, so one block is
  // enough; 56 bytes spill into a second block, and 64 bytes are followed by a block of padding
  // alone.
  for (const auto &c : cases) EXPECT_EQ(md5(std::string(c.len, 'a')), c.digest) << c.len;
}

TEST(Kggmd5, FinishWithoutDigestStillPadsAndCountsTheBits) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  kggmd5ctx ctx{};
  ctx.state = state;
  kggmd5Update(&ctx, "abc", 3);
  kggmd5Finish(&ctx, nullptr);
  // The state words in memory order are the digest.
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t *>(state), 16), "900150983cd24fb0d6963f7d28e17f72");
  // 24 bits of data plus 40 bytes of padding and 8 of count.
  EXPECT_EQ(ctx.countlo, 512u);
  EXPECT_EQ(ctx.counthi, 0u);
  EXPECT_EQ(kggmd5padding[0], 0x80);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(kggmd5padding[i], 0);
}

TEST(Kggisaac, ReferenceVector) {
  // Bob Jenkins' reference run: zero seed, seeded start, then results; the
  // reference start generates one set itself, so ours is the second set.
  static kggrandctx ctx{};
  kggrandinit(&ctx, 1);
  EXPECT_EQ(ctx.randcnt, 0u);
  kggisaac(&ctx);
  kggisaac(&ctx);
  const uint32_t want[8] = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                            0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ctx.rsl[i], want[i]) << i;
  EXPECT_EQ(ctx.randc, 2u);
}

TEST(Kggisaac, SeedChangesTheStream) {
  static kggrandctx a{}, b{}, c{};
  // The result array doubles as the seed when the second argument of kggrandinit is nonzero, so
  // one changed word must alter the whole stream.
  b.rsl[17] = 1;
  kggrandinit(&a, 1);
  kggrandinit(&b, 1);
  kggrandinit(&c, 0);  // unseeded start ignores the result array
  kggisaac(&a);
  kggisaac(&b);
  kggisaac(&c);
  EXPECT_NE(memcmp(a.rsl, b.rsl, sizeof a.rsl), 0);
  EXPECT_NE(memcmp(a.rsl, c.rsl, sizeof a.rsl), 0);
}

TEST(Kggbt, CertainSuccessAlwaysReturnsZeroAndDrawsFromTheTop) {
  static kggrandctx ctx{};
  kggrandinit(&ctx, 0);
  kggbtinit(&ctx, 1.0);
  // The threshold is the probability scaled by 4294967295, so 1.0 gives the largest word and no
  // draw can exceed it.
  EXPECT_EQ(ctx.btparam.threshold, 0xFFFFFFFFu);
  EXPECT_EQ(ctx.randrsl, ctx.rsl);
  // 600 draws use up the 256 results twice, so the refills at draws 256 and 512 are covered: the
  // index goes from 0 back to 255.
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(kggbt(&ctx), 0u);
    // One word per draw, consumed from index 255 down.
    ASSERT_EQ(ctx.randcnt, uint32_t(255 - i % 256));
  }
}

TEST(Kggbt, ThresholdAndGeometricModesHaveTheRightMean) {
  // Failures before a success with probability p average (1 - p) / p.
  for (double p : {0.5, 0.25, 0.1, 0.01}) {
    static kggrandctx ctx;
    // Clears what the previous probability left behind; the static context would otherwise carry
    // its counters and mode into this run.
    ctx = kggrandctx{};
    ctx.rsl[0] = 42;
    kggrandinit(&ctx, 1);
    kggbtinit(&ctx, p);
    EXPECT_EQ(bool(ctx.btflags & KGGBT_GEOMETRIC), p < 0.2) << p;
    const int n = 40000;
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += kggbt(&ctx);
    double mean = sum / n, want = (1 - p) / p;
    // The expected means are 1, 3, 9 and 99. The margin is 5 percent plus 0.02, so 0.07 at p = 0.5
    // and 4.97 at p = 0.01, roughly ten standard errors for 40000 draws.
    EXPECT_NEAR(mean, want, want * 0.05 + 0.02) << p;
  }
}

TEST(Kggbt, ThresholdRoundsToTheNearestWord) {
  static kggrandctx ctx{};
  kggbtinit(&ctx, 0.5);
  EXPECT_EQ(ctx.btparam.threshold, 2147483648u);  // 2147483647.5 rounds up
  kggbtinit(&ctx, 0.1);
  // At 0.1 the geometric mode is in use, and its factor is the reciprocal of ln(1 - p), about
  // -9.49.
  EXPECT_DOUBLE_EQ(ctx.btparam.factor, 1.0 / std::log(0.9));
}

TEST(Kggperm, EveryElementOnceInNCalls) {
  for (uint32_t n : {1u, 2u, 3u, 5u, 8u, 64u, 1000u, 65537u}) {
    for (uint32_t seed : {0u, 1u, 0xdeadbeefu}) {
      kggpermctx perm;
      kggperminit(&perm, n, seed);
      // n results that are all below n and never repeat must include each element exactly once, so
      // no final count is needed. Sizes such as 5 and 65537 are not powers of two, so a walk over
      // a power-of-two range has to skip values.
      std::vector<bool> seen(n);
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t x = kggperm(&perm);
        ASSERT_LT(x, n) << n;
        ASSERT_FALSE(seen[x]) << "n=" << n << " seed=" << seed << " repeats " << x;
        seen[x] = true;
      }
    }
  }
}

TEST(Kggperm, ShiftsMaskAndScrambledSeed) {
  kggpermctx perm;
  uint32_t s = kggperminit(&perm, 5, 0);
  EXPECT_EQ(s, 0u);  // zero scrambles to zero
  EXPECT_EQ(perm.mask, 7u);
  // Both sizes fit shifts of bits / 2 + 1 for s1, bits / 3 + 1 for s3 and bits / 5 + 1 for s2 in
  // integer division, where bits is the width of the mask: 3 gives 2, 2, 1 and 32 gives 17, 11, 7.
  EXPECT_EQ(perm.s1, 2u);
  EXPECT_EQ(perm.s3, 2u);
  EXPECT_EQ(perm.s2, 1u);
  kggperminit(&perm, 0x80000000u, 1);
  // The mask covers the top bit of n itself, not of n - 1, which would give 0x7FFFFFFF here.
  EXPECT_EQ(perm.mask, 0xFFFFFFFFu);
  EXPECT_EQ(perm.s1, 17u);
  EXPECT_EQ(perm.s3, 11u);
  EXPECT_EQ(perm.s2, 7u);
  // Different seeds start different walks.
  kggpermctx a, b;
  kggperminit(&a, 1000, 1);
  kggperminit(&b, 1000, 2);
  std::vector<uint32_t> wa, wb;
  for (int i = 0; i < 10; ++i) {
    wa.push_back(kggperm(&a));
    wb.push_back(kggperm(&b));
  }
  EXPECT_NE(wa, wb);
}

TEST(Kggperm, EmptyAndSingleSetsAnswerZero) {
  kggpermctx perm;
  kggperminit(&perm, 1, 99);
  EXPECT_EQ(kggperm(&perm), 0u);
  kggperminit(&perm, 0, 99);
  // Zero is not an element of an empty set, so a caller must look at n to tell this answer from a
  // real one. The call also has to return although no value is in range.
  EXPECT_EQ(kggperm(&perm), 0u);
}

namespace {

// The bytes of a key of every length up to 96, folded with FNV-1a over the
// hash values, for three seeds: any change in a single value moves the fold.
void foldHashes(uint64_t *h1, uint64_t *h2) {
  uint8_t key[96];
  for (int i = 0; i < 96; ++i) key[i] = uint8_t(i * 37 + 11);
  uint64_t f1 = 1469598103934665603ull, f2 = f1;
  for (uint32_t len = 0; len <= 96; ++len) {
    for (uint32_t seed : {0u, 1u, 0x9e3779b9u}) {
      f1 = (f1 ^ kgghash(key, len, seed)) * 1099511628211ull;
      f2 = (f2 ^ kgghash2(key, len, seed, ~seed)) * 1099511628211ull;
    }
  }
  *h1 = f1;
  *h2 = f2;
}

}  // namespace

TEST(Kgghash, ValuesOfEveryLengthStayFixed) {
  uint64_t h1, h2;
  foldHashes(&h1, &h2);
  // These folds depend on each value and on the order of lengths and seeds. A deliberate change to
  // either hash means computing them again.
  EXPECT_EQ(h1, 0x181fd7e1774ef966ull);
  EXPECT_EQ(h2, 0x409dc9ae3397de9dull);
}

// The tail is read with wide loads: a key that ends right before an
// unmapped page, or starts right after one, must hash without touching it
// and to the same value as a copy elsewhere.
TEST(Kgghash, KeysAtPageEdgesAreReadInBounds) {
  long pg = sysconf(_SC_PAGESIZE);
  char *m = static_cast<char *>(mmap(nullptr, 3 * pg, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  // Only the middle page stays readable, from lo up to hi. A load that strays over either edge
  // faults at once instead of quietly reading a neighbour's bytes.
  ASSERT_EQ(mprotect(m, pg, PROT_NONE), 0);
  ASSERT_EQ(mprotect(m + 2 * pg, pg, PROT_NONE), 0);
  char *lo = m + pg, *hi = m + 2 * pg;
  char copy[64];
  for (uint32_t len = 0; len <= 40; ++len) {
    for (uint32_t i = 0; i < len; ++i) copy[i] = char('a' + (i * 5 + len) % 26);
    // The key's last byte is the last readable one, so a wide load of the tail may not run past
    // it. The copy at lo catches loads that start before the key instead.
    memcpy(hi - len, copy, len);
    memcpy(lo, copy, len);
    uint32_t want1 = kgghash(copy, len, 3);
    uint64_t want2 = kgghash2(copy, len, 3, 4);
    EXPECT_EQ(kgghash(hi - len, len, 3), want1) << len;
    EXPECT_EQ(kgghash2(hi - len, len, 3, 4), want2) << len;
    EXPECT_EQ(kgghash(lo, len, 3), want1) << len;
    EXPECT_EQ(kgghash2(lo, len, 3, 4), want2) << len;
  }
  munmap(m, 3 * pg);
}

namespace {

// The hashes written the plain way: the tail copied into a zeroed block,
// every word assembled from bytes.
uint32_t word(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// k must be 1 to 31, since a shift by 32 is undefined; the callers here use 4 to 25.
uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

uint32_t plainHash(const uint8_t *k, uint32_t len, uint32_t seed) {
  uint32_t a = 0x9e3779b9u, b = a, c = a, d = seed;
  // One mixing round. w3 must enter d first because t1 and t4 use the new d. The old a, b and c
  // are read only in t1, t2 and t3, so they can be overwritten while later steps still run on the
  // capital-letter values.
  auto round = [&](uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    d += w3;
    uint32_t t1 = a + w0 + d, A = t1 ^ (t1 >> 7);
    uint32_t t2 = b + w1 + A, B = t2 ^ (t2 << 13);
    uint32_t t3 = c + w2 + B, C = t3 ^ (t3 >> 17);
    uint32_t t4 = d + t1 + C, D = t4 ^ (t4 << 9);
    uint32_t t5 = A + t2 + D, E = t5 ^ (t5 >> 3);
    uint32_t t6 = B + t3 + E;
    a = E + t6;
    uint32_t F = t6 ^ (t6 << 7);
    uint32_t t7 = C + t4 + F;
    b = F + t7;
    uint32_t G = t7 ^ (t7 >> 15);
    uint32_t t8 = D + t5 + G;
    c = G + t8;
    d = t8 ^ (t8 << 11);
  };
  uint32_t left = len;
  for (; left >= 16; left -= 16, k += 16) round(word(k), word(k + 4), word(k + 8), word(k + 12));
  // The length separates keys that the zero padding would make equal, such as a single byte and
  // the same byte followed by a zero.
  d += len;
  uint8_t t[16] = {};
  memcpy(t, k, left);
  a += word(t);
  b += word(t + 4);
  c += word(t + 8);
  // At most 15 bytes are left, so t[15] is always zero. The last three go into the upper bytes of
  // d, above the low byte where the length was added.
  d += uint32_t(t[12]) << 8 | uint32_t(t[13]) << 16 | uint32_t(t[14]) << 24;
  // Runs even when no tail is left; its words are zero because the tail has already been added to
  // a, b, c and d.
  round(0, 0, 0, 0);
  return d;
}

uint64_t plainHash2(const uint8_t *k, uint32_t len, uint32_t s1, uint32_t s2) {
  uint32_t a = 0xdeadbeefu + len + s1, b = a, c = a + s2;
  uint32_t left = len;
  // The test is > 12, not >= 12, so a last full block is left for the final mix: 24 bytes make one
  // pass here and leave 12. As a result left is zero below only for an empty key.
  for (; left > 12; left -= 12, k += 12) {
    a += word(k); b += word(k + 4); c += word(k + 8);
    a -= c; a ^= rotl(c, 4);  c += b;
    b -= a; b ^= rotl(a, 6);  a += c;
    c -= b; c ^= rotl(b, 8);  b += a;
    a -= c; a ^= rotl(c, 16); c += b;
    b -= a; b ^= rotl(a, 19); a += c;
    c -= b; c ^= rotl(b, 4);  b += a;
  }
  if (left == 0) return uint64_t(b) << 32 | c;
  uint8_t t[12] = {};
  memcpy(t, k, left);
  a += word(t); b += word(t + 4); c += word(t + 8);
  // The order of these seven steps matters, as each one uses the word the step before it has just
  // produced.
  c = (c - b) ^ rotl(b, 12);
  a = (a - c) ^ rotl(c, 14);
  b = (b - a) ^ rotl(a, 25);
  c = (c - b) ^ rotl(b, 16);
  a = (a - c) ^ rotl(c, 4);
  b = (b - a) ^ rotl(a, 14);
  c = (c - b) ^ rotl(b, 24);
  return uint64_t(b) << 32 | c;
}

}  // namespace

// Random keys of every length up to 200 at every alignment, random seeds:
// the word-at-a-time code agrees with the plain one.
TEST(Kgghash, AgreesWithThePlainFormOnRandomKeys) {
  std::mt19937 rng(20261214);
  alignas(16) uint8_t buf[232];
  for (int round = 0; round < 4; ++round) {
    for (uint32_t len = 0; len <= 200; ++len) {
      // Refills the whole buffer, so the bytes around the key are random too and a hash that took
      // in one of them would disagree with the plain form. The largest offset and length, 15 +
      // 200, stay within the 232 bytes.
      for (auto &b : buf) b = uint8_t(rng());
      const uint32_t off = rng() % 16, s1 = rng(), s2 = rng();
      const uint8_t *k = buf + off;
      ASSERT_EQ(kgghash(k, len, s1), plainHash(k, len, s1)) << len << "@" << off;
      ASSERT_EQ(kgghash2(k, len, s1, s2), plainHash2(k, len, s1, s2)) << len << "@" << off;
    }
  }
  // The values the plain form gives for the known keys.
  EXPECT_EQ(plainHash(reinterpret_cast<const uint8_t *>("abc"), 3, 0), 0x472b4404u);
  // Ties the plain form to the known answers, so that agreement above cannot come from both
  // versions sharing a mistake on this key. Only the low word is compared.
  EXPECT_EQ(uint32_t(plainHash2(reinterpret_cast<const uint8_t *>("abc"), 3, 0, 0)), 0x5a91ecb0u);
}
