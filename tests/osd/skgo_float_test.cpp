// The e, E, g and G conversions round from a double's shortest digits; the
// text must stay what the C library prints, byte for byte.
#include "osd/skgo.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The sanitizer build checks memory, not breadth: it compares fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRandomDoubles = 150000;
#else
constexpr long kRandomDoubles = 1000000;
#endif

double from_bits(uint64_t b) {
  double v;
  memcpy(&v, &b, 8);
  return v;
}

// xorshift64*: seeded, so a failure repeats.
struct Rng {
  uint64_t x;
  uint64_t next() {
    x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
    return x * 2685821657736338717ull;
  }
};

// Shortest digits the slow way: the first digit count at which the
// correctly rounded text, or one of its two neighbours (the gap below a
// power of two is half the gap above), reads back as the same double.
void reference_shortest(double v, uint64_t *dec, int *exp10) {
  char text[64];
  for (int p = 1; p <= 17; ++p) {
    snprintf(text, sizeof text, "%.*e", p - 1, v);
    std::string digits;
    const char *c = text;
    for (; *c != 'e'; ++c)
      if (*c != '.') digits += *c;
    uint64_t d = strtoull(digits.c_str(), nullptr, 10);
    int x = atoi(c + 1) - p + 1;   // v ~ d * 10^x
    uint64_t found = 0;
    for (uint64_t cand : {d, d - 1, d + 1}) {
      snprintf(text, sizeof text, "%llue%d", (unsigned long long)cand, x);
      if (cand != 0 && strtod(text, nullptr) == v) {
        found = cand;
        break;
      }
    }
    if (!found) continue;
    while (found % 10 == 0) found /= 10, ++x;
    *dec = found;
    *exp10 = x;
    return;
  }
  ADD_FAILURE() << "no round trip for " << v;
}

void expect_same(const char *spec, double v) {
  char got[512], want[512];
  int n = skgoprint(got, sizeof got, spec, 1, 8, v);
  snprintf(want, sizeof want, spec, v);
  ASSERT_STREQ(got, want) << spec << " " << std::hexfloat << v;
  ASSERT_EQ(size_t(n), strlen(want));
}

TEST(SkgoprintFloat, ShortestDigitsMatchTheSlowSearch) {
  std::vector<double> vals = {5e-324, 1e-323, DBL_MIN, std::nextafter(DBL_MIN, 0.0), DBL_MAX, 1.0, 0.1, 0.3,
                              2.0 / 3.0, 1e23, 9007199254740993.0, 123456789012345678.0, 5e-310, 1.5e300};
  for (int k = -1074; k <= 1023; k += 7) vals.push_back(std::ldexp(1.0, k));
  Rng rng{0x9e3779b97f4a7c15ull};
  for (int i = 0; i < 40000; ++i) {
    uint64_t b = rng.next();
    double v = from_bits(b);
    if (!std::isfinite(v) || v == 0) continue;
    vals.push_back(v);
  }
  for (double v : vals) {
    uint64_t dec = 0, want_dec = 0;
    int e = 0, want_e = 0;
    skgo_internal::shortest(std::fabs(v), &dec, &e);
    reference_shortest(std::fabs(v), &want_dec, &want_e);
    ASSERT_EQ(dec, want_dec) << std::hexfloat << v;
    ASSERT_EQ(e, want_e) << std::hexfloat << v;
  }
}

// Values where a rounding can go wrong: zeros, subnormals, the ends of the
// normal range, powers of ten and two with their neighbours, exact halves,
// integers around 2^53, and the values that are not numbers.
TEST(SkgoprintFloat, EdgeValuesPrintAsTheCLibrary) {
  std::vector<double> vals = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, NAN, -NAN, 5e-324, -5e-324,
                              std::nextafter(DBL_MIN, 0.0), DBL_MIN, DBL_MAX, -DBL_MAX, 0.5, 1.5, 2.5, 0.125,
                              0.375, 12.5, 9.5, 0.15, 1.05, 2.675, 1e23, 9.999999999999999e22, 4503599627370495.5,
                              9007199254740991.0, 9007199254740992.0, 9007199254740994.0, 1e15 + 0.5, 999999.5,
                              9.9999995, 0.00001, 0.0001, 0.000099999995};
  for (int k = -323; k <= 308; ++k) {
    double p = std::pow(10.0, k);
    vals.push_back(p);
    vals.push_back(std::nextafter(p, 0.0));
    vals.push_back(std::nextafter(p, HUGE_VAL));
    vals.push_back(-5 * p);
  }
  for (int k = -1074; k <= 1023; k += 3) vals.push_back(std::ldexp(1.0, k));
  const char *specs[] = {"%e",    "%.0e", "%.1e",  "%.5e",  "%.14e", "%.15e", "%.16e", "%.17e",
                         "%.40e", "%.64e", "%.65e", "%.90E", "%g",    "%.0g",  "%.1g",  "%.2g",
                         "%.6G",  "%.15g", "%.16g", "%.17g", "%.18g", "%.30g", "%.64g", "%.100g",
                         "%E",    "%G",   "%+.3e", "% .4g", "%-14.3e|", "%014.5g", "%3.0e", "%#.3g"};
  for (const char *spec : specs)
    for (double v : vals) expect_same(spec, v);
}

// A seeded comparison on a million doubles drawn four ways: any bit
// pattern, values across a wide scale, short decimals (which sit on or next
// to the rounding boundaries), and small binary fractions (exact halves).
TEST(SkgoprintFloat, RandomDoublesPrintAsTheCLibrary) {
  const char *specs[] = {"%e", "%.2e", "%.8e", "%.15e", "%.16e", "%g", "%.3g", "%.10g", "%.15g",
                         "%.16g", "%.17g", "%.1G", "%.12E", "%.20g", "%.0e", "%.4g"};
  const size_t nspecs = sizeof specs / sizeof specs[0];
  Rng rng{20261214};
  for (long i = 0; i < kRandomDoubles; ++i) {
    uint64_t b = rng.next();
    double v;
    switch (i % 4) {
      case 0: v = from_bits(b); break;
      case 1: v = std::ldexp(double(b >> 11), int(b % 160) - 80 - 53); break;
      case 2: v = double(int64_t(b >> 44) - 500000) * std::pow(10.0, int(b % 31) - 20); break;
      default: v = double(int64_t(b >> 40) - 8000000) / double(1u << (b % 24)); break;
    }
    expect_same(specs[i % nspecs], v);
    expect_same(specs[(i * 7 + 3) % nspecs], v);
  }
}

// The fixed conversion keeps its exact path; beyond nine places and past
// 2^52 it is printed through the C library's digits. Both stay the C
// library's text.
TEST(SkgoprintFloat, FixedConversionsOutsideTheExactPath) {
  Rng rng{77};
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = rng.next();
    double v = std::ldexp(double(b >> 11), int(b % 120) - 60 - 53);
    for (const char *spec : {"%.12f", "%.0f", "%f", "%.30f"}) expect_same(spec, i % 2 ? v : -v);
  }
  for (double v : {4503599627370496.5e3, 1e22, DBL_MAX, 5e-324}) expect_same("%.3f", v);
}

// Cut at the buffer's end, a float conversion keeps the head of its text.
TEST(SkgoprintFloat, CutAtTheBufferEnd) {
  char want[64];
  snprintf(want, sizeof want, "x%.6e", 1234.5678);
  for (size_t n = 1; n <= strlen(want) + 1; ++n) {
    std::vector<char> buf(n + 4, '#');
    int r = skgoprint(buf.data(), n, "x%e", 1, 8, 1234.5678);
    std::string head = std::string(want).substr(0, n - 1);
    EXPECT_EQ(std::string(buf.data()), head) << n;
    EXPECT_EQ(size_t(r), head.size());
    for (size_t i = n; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "size " << n << " byte " << i;
  }
}

}  // namespace
