// Number arithmetic and text, date input, JDAT routines, LIKE, regular
// expressions and the array sort.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"
#include "platform/nls/lxk.h"
#include "platform/nls/lxreg.h"
#include "platform/runtime/lsr.h"
#include "platform/runtime/slrt.h"
#include "support/testutil.h"

namespace {

// A JNUM from decimal text through the double-free path: integer part and
// scale, built with integer conversion and division.
std::vector<uint8_t> num(const char *text) {
  // Parse "[-]digits[.digits]" exactly: mantissa as integer / 10^scale.
  std::string s(text);
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t dot = s.find('.');
  int scale = 0;
  if (dot != std::string::npos) {
    scale = int(s.size() - dot - 1);
    s.erase(dot, 1);
  }
  int64_t m = std::stoll(s);
  if (neg) m = -m;
  uint8_t a[LNX_MAX], b[LNX_MAX], r[LNX_MAX];
  size_t al = sizeof a, bl = sizeof b, rl = sizeof r;
  EXPECT_EQ(lnxmin(&m, 8, LNX_SIGNED, a, &al), 0);
  int64_t p = 1;
  for (int i = 0; i < scale; ++i) p *= 10;
  EXPECT_EQ(lnxmin(&p, 8, LNX_SIGNED, b, &bl), 0);
  EXPECT_EQ(lnxdiv(a, al, b, bl, r, &rl), 0);
  return std::vector<uint8_t>(r, r + rl);
}

std::string text(const std::vector<uint8_t> &n) {
  char buf[100];
  size_t len = 0;
  EXPECT_EQ(lnxn2c(n.data(), n.size(), buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, strlen(buf));
  return buf;
}

typedef int32_t (*Op)(const uint8_t *, size_t, const uint8_t *, size_t, uint8_t *, size_t *);

std::string apply(Op op, const char *a, const char *b) {
  std::vector<uint8_t> x = num(a), y = num(b);
  uint8_t r[LNX_MAX];
  size_t rl = sizeof r;
  int32_t rc = op(x.data(), x.size(), y.data(), y.size(), r, &rl);
  if (rc) return "error " + std::to_string(rc);
  return text(std::vector<uint8_t>(r, r + rl));
}

TEST(NumberArithmetic, ExactResultsAndRounding) {
  struct Case { Op op; const char *a, *b, *want; };
  const Case cases[] = {
      {lnxadd, "1.5", "2.25", "3.75"},
      {lnxadd, "-1.5", "1.5", "0"},
      {lnxadd, "0.01", "-1", "-0.99"},
      {lnxadd, "999999999999999999", "1", "1000000000000000000"},
      {lnxsub, "5", "7.125", "-2.125"},
      {lnxsub, "-3", "-3", "0"},
      {lnxmul, "-12.5", "4", "-50"},
      {lnxmul, "123456789", "987654321", "121932631112635269"},
      {lnxmul, "0.001", "0.001", "0.000001"},
      {lnxdiv, "1", "4", "0.25"},
      {lnxdiv, "-7", "2", "-3.5"},
      // 40 significant digits, the last rounded half up.
      {lnxdiv, "2", "3", "0.6666666666666666666666666666666666666667"},
      {lnxdiv, "1", "3", "0.3333333333333333333333333333333333333333"},
      {lnxdiv, "1", "0", "error 9"},
  };
  for (const Case &c : cases) EXPECT_EQ(apply(c.op, c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(NumberArithmetic, ResultsKeepByteOrderAndOverflowIsReported) {
  // Sums of negative and positive values still order as numbers do.
  std::vector<std::vector<uint8_t>> v;
  const char *vals[] = {"-1000", "-2.5", "-0.01", "0", "0.01", "3", "1000000"};
  for (const char *s : vals) {
    std::vector<uint8_t> z = num("0"), x = num(s);
    uint8_t r[LNX_MAX];
    size_t rl = sizeof r;
    ASSERT_EQ(lnxadd(x.data(), x.size(), z.data(), z.size(), r, &rl), 0);
    v.emplace_back(r, r + rl);
  }
  for (size_t i = 1; i < v.size(); ++i)
    EXPECT_LT(lmebucp(v[i - 1].data(), v[i - 1].size(), v[i].data(), v[i].size()), 0) << vals[i];
  // 10^60 * 10^60 is beyond the largest exponent.
  std::vector<uint8_t> big = num("1000000000000000000");
  uint8_t r[LNX_MAX], r2[LNX_MAX];
  size_t rl = sizeof r, rl2 = sizeof r2;
  ASSERT_EQ(lnxmul(big.data(), big.size(), big.data(), big.size(), r, &rl), 0);   // 10^36
  ASSERT_EQ(lnxmul(r, rl, r, rl, r2, &rl2), 0);                                   // 10^72
  size_t rl3 = sizeof r;
  EXPECT_EQ(text(std::vector<uint8_t>(r2, r2 + rl2)), "1E+72");
  EXPECT_EQ(lnxmul(r2, rl2, r2, rl2, r, &rl3), LDI_ENUMBER);                     // 10^144
  // Bytes that are not a number are refused.
  const uint8_t bad[] = {0xC1, 0x00};
  EXPECT_EQ(lnxadd(bad, 2, big.data(), big.size(), r, &rl), LDI_ENUMBER);
}

TEST(NumberArithmetic, DoublesAndText) {
  struct Case { double d; const char *want; };
  const Case cases[] = {{0.1, "0.1"}, {-2.5, "-2.5"}, {0, "0"}, {1e20, "100000000000000000000"},
                        {1.5e-50, "1.5E-50"}, {123456.789, "123456.789"}};
  for (const Case &c : cases) {
    uint8_t r[LNX_MAX];
    size_t rl = sizeof r;
    ASSERT_EQ(lnxren(&c.d, sizeof c.d, r, &rl), 0) << c.d;
    EXPECT_EQ(text(std::vector<uint8_t>(r, r + rl)), c.want);
  }
  // A float gives the shortest decimal that reads back as that float,
  // not the digits of its double widening.
  struct FCase { float f; const char *want; };
  const FCase fcases[] = {{0.1f, "0.1"},        {-2.5f, "-2.5"},      {1.0f / 3, "0.33333334"},
                          {3.14159f, "3.14159"}, {16777216.0f, "16777216"}, {1e-45f, "1E-45"},
                          {3.4028235e38f, "340282350000000000000000000000000000000"}};
  for (const FCase &c : fcases) {
    uint8_t r[LNX_MAX];
    size_t rl = sizeof r;
    ASSERT_EQ(lnxren(&c.f, sizeof c.f, r, &rl), 0) << c.f;
    std::string t = text(std::vector<uint8_t>(r, r + rl));
    EXPECT_EQ(t, c.want);
    EXPECT_EQ(strtof(t.c_str(), nullptr), c.f) << t;
  }
  double inf = __builtin_inf(), nan = __builtin_nan("");
  uint8_t r[LNX_MAX];
  size_t rl = sizeof r;
  ASSERT_EQ(lnxren(&inf, 8, r, &rl), 0);
  EXPECT_EQ(std::vector<uint8_t>(r, r + rl), (std::vector<uint8_t>{0xFF, 0x65}));
  EXPECT_EQ(lnxren(&nan, 8, r, &rl), LDI_ENUMBER);
  // The text must fit with its terminator.
  std::vector<uint8_t> n = num("-12.5");
  char small[5];
  EXPECT_EQ(lnxn2c(n.data(), n.size(), small, sizeof small, nullptr), LDI_EROOM);
  char fits[6];
  EXPECT_EQ(lnxn2c(n.data(), n.size(), fits, sizeof fits, nullptr), 0);
  EXPECT_STREQ(fits, "-12.5");
}

class DateInput : public ::testing::Test {
 protected:
  qt::PinnedZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
  void TearDown() override { slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr); }
  static ldifmt parsed(const char *mask) {
    ldifmt f;
    EXPECT_EQ(LdiParseForOutput(nullptr, nullptr, mask, strlen(mask), &f, sizeof f), 0);
    return f;
  }
  static std::string show(const ldidate &d, const char *mask) {
    ldifmt f = parsed(mask);
    char buf[100];
    size_t n;
    EXPECT_EQ(LdiDateToString(nullptr, nullptr, &d, 9, &f, buf, sizeof buf, &n), 0);
    return buf;
  }
};

TEST_F(DateInput, TextsReadByFormat) {
  ldidate ref;
  ASSERT_EQ(LdiDateConstructN(&ref, 2021, 6, 15, 8, 0, 0, 0, nullptr, LDI_TIMESTAMP), 0);
  const lditz utc{0, 0, 0};
  struct Case { const char *mask, *in; int32_t rc; const char *want; };
  const char *kOut = "YYYY-MM-DD HH24:MI:SS.FF9 TZH:TZM";
  const Case cases[] = {
      {"YYYY-MM-DD HH24:MI:SS.FF", "2024-02-29 23:59:58.5", 0, "2024-02-29 23:59:58.500000000 +00:00"},
      {"DD-MON-YY HH24:MI:SS", "01-jan-24 10:11:12", 0, "2024-01-01 10:11:12.000000000 +00:00"},
      {"YYYY-MM-DD HH24:MI:SS TZH:TZM", "2024-07-01 12:00:00 -05:30", 0, "2024-07-01 12:00:00.000000000 -05:30"},
      {"HH12:MI AM", "12:30 am", 0, "2021-06-15 00:30:00.000000000 +00:00"},  // the date from the reference
      {"HH12:MI PM", "01:05 PM", 0, "2021-06-15 13:05:00.000000000 +00:00"},
      {"YYYY-MM-DD", "2023-02-29", LDI_EDATE, nullptr},
      {"YYYY-MM-DD", "2023-02-01x", LDI_EDATE, nullptr},
      {"YYYY-MM-DD", "2023-02", LDI_EDATE, nullptr},
      {"DD-MON-YY", "01-Foo-24", LDI_EDATE, nullptr},
  };
  for (const Case &c : cases) {
    ldifmt f = parsed(c.mask);
    ldidate d;
    int32_t rc = LdiDateFromString(nullptr, nullptr, 0, c.in, strlen(c.in), &f, LDI_TSTZ, &utc, &ref, &d,
                                   nullptr, 0);
    ASSERT_EQ(rc, c.rc) << c.in;
    if (c.want) {
      EXPECT_EQ(show(d, kOut), c.want) << c.in;
    }
  }
}

TEST_F(DateInput, JdatRoutinesAndDateArithmetic) {
  ldxctx ctx;
  ASSERT_EQ(ldxini(&ctx, nullptr, nullptr, nullptr, nullptr), 0);
  // Text to JDAT with the standard format, and back.
  uint8_t j[7];
  const char *in = "05-MAR-24 17:45:09";
  ASSERT_EQ(ldxstd(&ctx, j, nullptr, in, strlen(in), nullptr), 0);
  const uint8_t want[7] = {0x1B, 0x70, 3, 5, 17, 45, 9};  // 2024 + 5000 big-endian
  EXPECT_EQ(memcmp(j, want, 7), 0);
  ldidate d;
  ASSERT_EQ(ldxeti(&ctx, j, &d), 0);
  char buf[100];
  EXPECT_EQ(ldxdts(&ctx, buf, sizeof buf, &d, nullptr), 18);
  EXPECT_STREQ(buf, "05-MAR-24 17:45:09");
  // A date plus 1.5 days through the JTIM form and back.
  ldidate t, r, back;
  ASSERT_EQ(LdiDateFromLDX(nullptr, nullptr, &d, &t), 0);
  uint8_t n[LNX_MAX];
  size_t nl = sizeof n;
  double days = 1.5;
  ASSERT_EQ(lnxren(&days, 8, n, &nl), 0);
  ldiinter iv;
  ASSERT_EQ(LdiInterFromNumber(n, nl, &iv, LDIU_DAY), 0);
  EXPECT_EQ(iv.sec, 129600);
  ASSERT_EQ(LdiDateInterAddTZ(nullptr, nullptr, &t, &iv, &r), 0);
  ASSERT_EQ(LdiDateToLDX(nullptr, nullptr, &r, &back), 0);
  uint8_t j2[7];
  ASSERT_EQ(ldxite(&ctx, &back, j2), 0);
  EXPECT_EQ(ldxdts(&ctx, buf, sizeof buf, &back, nullptr), 18);
  EXPECT_STREQ(buf, "07-MAR-24 05:45:09");
  EXPECT_GT(lmebucp(j2, 7, j, 7), 0);
  ASSERT_EQ(LdiDateInterSubtractTZ(nullptr, nullptr, &r, &iv, &back), 0);
  int32_t order = 1;
  ASSERT_EQ(LdiDateCompare(&back, &t, &order), 0);
  EXPECT_EQ(order, 0);
  // Negative fractions cut toward minus infinity.
  double neg = -0.0000000000001;
  nl = sizeof n;
  ASSERT_EQ(lnxren(&neg, 8, n, &nl), 0);
  ASSERT_EQ(LdiInterFromNumber(n, nl, &iv, LDIU_SECOND), 0);
  EXPECT_EQ(iv.sec, -1);
  EXPECT_EQ(iv.nsec, 999999999u);
  // Garbage goes to the callback.
  struct Seen { int32_t code = 0; } seen;
  ldxctx ctx2;
  ldxini(&ctx2, nullptr, nullptr, [](void *a, int32_t c) { static_cast<Seen *>(a)->code = c; }, &seen);
  EXPECT_NE(ldxstd(&ctx2, j, nullptr, "tomorrow", 8, nullptr), 0);
  EXPECT_EQ(seen.code, LDI_EDATE);
}

TEST_F(DateInput, DayNumberAndSecondsOfTheDay) {
  ldxctx ctx;
  ASSERT_EQ(ldxini(&ctx, nullptr, nullptr, nullptr, nullptr), 0);
  auto pair = [&](int y, int mo, int d, int h, int mi, int s, const lditz *tz, int kind) {
    ldidate x;
    EXPECT_EQ(LdiDateConstructN(&x, y, mo, d, h, mi, s, 0, tz, kind), 0);
    int32_t day = -1, sec = -1;
    EXPECT_EQ(ldxdtd(&ctx, &x, &day, &sec), 0);
    return std::make_pair(day, sec);
  };
  // Day 1 is the first day of year -4712; 2000-01-01 is Julian day 2451545,
  // 37 days after Julian day 1 of that calendar start.
  EXPECT_EQ(pair(-4712, 1, 1, 0, 0, 0, nullptr, LDI_DATE), std::make_pair(1, 0));
  EXPECT_EQ(pair(2000, 1, 1, 12, 0, 0, nullptr, LDI_DATE), std::make_pair(2451545 - 37, 43200));
  struct Case {
    int y1, m1, d1, h1, mi1, s1;
    int y2, m2, d2, h2, mi2, s2;
    int64_t seconds;  // second minus first
  };
  const Case cases[] = {
      {2024, 2, 28, 0, 0, 0, 2024, 3, 1, 0, 0, 0, 2 * 86400},        // leap day counted
      {2023, 2, 28, 0, 0, 0, 2023, 3, 1, 0, 0, 0, 86400},            // no leap day
      {1999, 12, 31, 23, 59, 59, 2000, 1, 1, 0, 0, 1, 2},            // over a year's end
      {2024, 5, 1, 10, 0, 0, 2024, 5, 1, 9, 30, 15, -1785},          // earlier the same day
  };
  for (const Case &c : cases) {
    auto a = pair(c.y1, c.m1, c.d1, c.h1, c.mi1, c.s1, nullptr, LDI_DATE);
    auto b = pair(c.y2, c.m2, c.d2, c.h2, c.mi2, c.s2, nullptr, LDI_DATE);
    EXPECT_EQ(int64_t(b.first - a.first) * 86400 + (b.second - a.second), c.seconds) << c.y1;
  }
  // A timestamp with a zone counts by its own wall clock.
  lditz east{5, 30, 0};
  EXPECT_EQ(pair(2024, 1, 2, 3, 4, 5, &east, LDI_TSTZ), pair(2024, 1, 2, 3, 4, 5, nullptr, LDI_DATE));
  int32_t day, sec;
  EXPECT_EQ(ldxdtd(&ctx, nullptr, &day, &sec), LDI_EARG);
}

TEST(Like, PatternsEscapesAndCharacters) {
  struct Case { const char *text, *pat; int32_t want; };
  const Case cases[] = {
      {"abc", "abc", 1},     {"abc", "a%", 1},       {"abc", "%c", 1},     {"abc", "a_c", 1},
      {"abc", "a_", 0},      {"", "%", 1},           {"", "_", 0},         {"aXbXc", "%X%X%", 1},
      {"mississippi", "%iss%ppi", 1}, {"mississippi", "%iss%pi%x", 0},    {"ab", "a%%%b", 1},
      {"100%", "100\\%", 1}, {"1000", "100\\%", 0},  {"a_b", "a\\_b", 1}, {"axb", "a\\_b", 0},
      {"a\\b", "a\\\\b", 1},
  };
  lxglo *glo = nullptr;
  for (const Case &c : cases) {
    int32_t err = -1;
    EXPECT_EQ(lxkLike(c.text, strlen(c.text), c.pat, strlen(c.pat), "\\", 1, &err, glo, nullptr), c.want)
        << c.text << " LIKE " << c.pat;
    EXPECT_EQ(err, 0);
  }
  int32_t err = 0;
  EXPECT_EQ(lxkLike("ab", 2, "a\\b", 3, "\\", 1, &err, glo, nullptr), 0);
  EXPECT_EQ(err, LXK_EESCSEQ);
  EXPECT_EQ(lxkLike("ab", 2, "ab", 2, "\\\\", 2, &err, glo, nullptr), 0);
  EXPECT_EQ(err, LXK_EESCLEN);
  // In UTF8 one '_' stands for one character of two bytes.
  int32_t status;
  lxglo *g = lxlinit(nullptr, 0, &status);
  ASSERT_NE(g, nullptr);
  alignas(8) unsigned char hb[LXLHD_SIZE];
  lxlhd *h = lxhLaToId("AMERICAN_AMERICA.UTF8", 0, reinterpret_cast<lxlhd *>(hb), 0, g);
  ASSERT_NE(h, nullptr);
  const char *word = "gr\xc3\xbcn";
  EXPECT_EQ(lxkLike(word, strlen(word), "gr_n", 4, nullptr, 0, &err, g, h), 1);
  EXPECT_EQ(lxkLike(word, strlen(word), "gr__n", 5, nullptr, 0, &err, g, h), 0);
  lxlterm(g);
}

TEST(Regex, CompiledOnceRunOverManyTexts) {
  int allocs = 0, frees = 0;
  struct Counts { int *a, *f; } counts{&allocs, &frees};
  lxregmem mem{&counts,
               [](void *c, size_t n) -> void * { ++*static_cast<Counts *>(c)->a; return malloc(n); },
               [](void *c, void *p) { ++*static_cast<Counts *>(c)->f; free(p); }};
  lxregst st;
  const char pat[] = "^ORA-[0-9]{5}$xyz";
  ASSERT_EQ(lxregcomp(&st, pat, 14, 0, 0, &mem, nullptr, nullptr), LXREG_OK);  // without "xyz"
  EXPECT_EQ(allocs, 1);
  EXPECT_EQ(frees, 1);
  struct Case { const char *text; size_t len; int32_t want; };
  const Case cases[] = {{"ORA-00600", 9, LXREG_OK}, {"ORA-0060", 8, LXREG_NOMATCH},
                        {"ORA-00600 trailing", 9, LXREG_OK},  // bounded by the length
                        {"ORA-006001", 10, LXREG_NOMATCH}, {"", 0, LXREG_NOMATCH}};
  char work[4096];
  for (const Case &c : cases) EXPECT_EQ(lxregexec(&st, c.text, c.len, 0, work, sizeof work), c.want) << c.text;
  lxregfree(&st);
  EXPECT_EQ(lxregexec(&st, "x", 1, 0, work, sizeof work), LXREG_EARG);
  EXPECT_EQ(lxregcomp(&st, "a(b", 3, 0, 0, nullptr, nullptr, nullptr), LXREG_EPATTERN);
  EXPECT_EQ(lxregcomp(&st, "a\0b", 3, 0, 0, nullptr, nullptr, nullptr), LXREG_EPATTERN);
}

TEST(ArraySort, StableByComparison) {
  struct Item { int key; int seq; };
  std::vector<Item> v;
  unsigned seed = 7;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245 + 12345;
    v.push_back({int(seed >> 16) % 13, i});
  }
  int calls = 0;
  ASSERT_EQ(lsrsrx(v.data(), v.size(), sizeof(Item),
                   [](const void *a, const void *b, void *ctx) {
                     ++*static_cast<int *>(ctx);
                     return static_cast<const Item *>(a)->key - static_cast<const Item *>(b)->key;
                   },
                   &calls),
            0);
  EXPECT_GT(calls, 0);
  for (size_t i = 1; i < v.size(); ++i) {
    ASSERT_LE(v[i - 1].key, v[i].key);
    if (v[i - 1].key == v[i].key) {
      EXPECT_LT(v[i - 1].seq, v[i].seq);
    }
  }
  EXPECT_EQ(lsrsrx(nullptr, 3, 4, nullptr, nullptr), -1);
}

}  // namespace
