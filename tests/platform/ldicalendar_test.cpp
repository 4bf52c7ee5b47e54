// Dates without zone in the JTIM routines: a JDAT taken into the process's
// zone and back moves on its own wall clock, whatever that zone does; and
// the 13-byte array form of a zoned timestamp keeps what the record holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"
#include "support/testutil.h"

namespace {

using qt::PinnedZone;

const char *const kZones[] = {"UTC", "America/New_York", "Europe/Berlin", "Australia/Lord_Howe"};

// A plain proleptic Gregorian calendar: days since 0001-01-01 (day 0),
// counted by whole years and months, and back by search.
bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int month_days(int64_t y, int m) {
  static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : dim[m - 1];
}
int64_t fdiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// Days before January 1 of year y (may be negative).
int64_t year_start(int64_t y) {
  int64_t p = y - 1;
  return 365 * p + fdiv(p, 4) - fdiv(p, 100) + fdiv(p, 400);
}
int64_t day_number(int64_t y, int m, int d) {
  int64_t n = year_start(y);
  for (int k = 1; k < m; ++k) n += month_days(y, k);
  return n + d - 1;
}
struct Civil {
  int64_t y;
  int m, d, hh, mi, ss;
};
Civil from_seconds(int64_t s) {
  int64_t days = fdiv(s, 86400), rest = s - days * 86400;
  int64_t y = fdiv(days * 400, 146097) + 1;  // close; settle by stepping
  while (year_start(y) > days) --y;
  while (year_start(y + 1) <= days) ++y;
  int64_t left = days - year_start(y);
  int m = 1;
  while (left >= month_days(y, m)) left -= month_days(y, m++);
  return {y, m, int(left) + 1, int(rest / 3600), int(rest / 60 % 60), int(rest % 60)};
}
int64_t to_seconds(const Civil &c) { return day_number(c.y, c.m, c.d) * 86400 + c.hh * 3600 + c.mi * 60 + c.ss; }

std::string text(const Civil &c) {
  char b[48];
  snprintf(b, sizeof b, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.y), c.m, c.d, c.hh, c.mi,
           c.ss);
  return b;
}

// The JDAT bytes of a wall clock, straight from the stored layout.
void jdat_of(const Civil &c, uint8_t *j) {
  uint16_t yb = uint16_t(c.y + 5000);
  const uint8_t b[7] = {uint8_t(yb >> 8), uint8_t(yb), uint8_t(c.m), uint8_t(c.d),
                        uint8_t(c.hh),    uint8_t(c.mi), uint8_t(c.ss)};
  memcpy(j, b, 7);
}
Civil civil_of(const uint8_t *j) {
  return {int64_t((j[0] << 8) | j[1]) - 5000, j[2], j[3], j[4], j[5], j[6]};
}

// days as a JNUM: num / den.
std::string jnum(int64_t num, int64_t den, uint8_t *out, size_t *len) {
  uint8_t a[LNX_MAX], b[LNX_MAX];
  size_t al = sizeof a, bl = sizeof b;
  if (lnxmin(&num, 8, LNX_SIGNED, a, &al) || lnxmin(&den, 8, LNX_SIGNED, b, &bl)) return "lnxmin";
  *len = LNX_MAX;
  if (lnxdiv(a, al, b, bl, out, len)) return "lnxdiv";
  return "";
}

// JDAT plus (or minus) a number of days through the JTIM routines, in the
// order the evaluator runs them.
std::string chain(const Civil &start, int64_t num, int64_t den, bool add = true) {
  uint8_t j[7], n[LNX_MAX], back[7];
  size_t nl = 0;
  jdat_of(start, j);
  if (std::string e = jnum(num, den, n, &nl); !e.empty()) return e;
  ldxctx ctx;
  ldidate in, t, moved, wall;
  ldiinter iv;
  int32_t rc = ldxini(&ctx, nullptr, nullptr, nullptr, nullptr);
  if (!rc) rc = ldxeti(&ctx, j, &in);
  if (!rc) rc = LdiDateFromLDX(nullptr, nullptr, &in, &t);
  if (!rc) rc = LdiInterFromNumber(n, nl, &iv, LDIU_DAY);
  if (!rc)
    rc = add ? LdiDateInterAddTZ(nullptr, nullptr, &t, &iv, &moved)
             : LdiDateInterSubtractTZ(nullptr, nullptr, &t, &iv, &moved);
  if (!rc) rc = LdiDateToLDX(nullptr, nullptr, &moved, &wall);
  if (!rc) rc = ldxite(&ctx, &wall, back);
  return rc ? "rc " + std::to_string(rc) : text(civil_of(back));
}

// The calendar's answer: the wall clock plus days in seconds, floored.
std::string model(const Civil &start, int64_t num, int64_t den) {
  __int128 s = __int128(num) * 86400;
  int64_t q = int64_t(s / den);
  if (s % den != 0 && ((s < 0) != (den < 0))) --q;
  return text(from_seconds(to_seconds(start) + q));
}

struct ChainCase {
  Civil start;
  int64_t num, den;  // days = num / den
  const char *want;
};
const ChainCase kChainCases[] = {
    // New York: a skipped hour (clocks forward on 1975-02-23) and a
    // repeated one (1974-10-27) as the starting wall clock.
    {{1975, 2, 23, 2, 30, 0}, 801, 1, "1977-05-04 02:30:00"},
    {{1974, 10, 27, 1, 30, 0}, 365, 1, "1975-10-27 01:30:00"},
    {{1975, 2, 23, 2, 30, 0}, 0, 1, "1975-02-23 02:30:00"},
    {{2020, 3, 7, 12, 0, 0}, 3, 2, "2020-03-09 00:00:00"},
    {{2020, 3, 9, 2, 30, 0}, -1, 1, "2020-03-08 02:30:00"},
    {{2020, 11, 1, 1, 30, 0}, 1, 4, "2020-11-01 07:30:00"},
    // Berlin: into the skipped hour and out of the repeated one.
    {{2021, 3, 27, 2, 30, 0}, 1, 1, "2021-03-28 02:30:00"},
    {{2021, 10, 31, 2, 30, 0}, 1, 2, "2021-10-31 14:30:00"},
    {{2021, 1, 15, 8, 0, 0}, 180, 1, "2021-07-14 08:00:00"},
    // Lord Howe: half-hour changes.
    {{2020, 10, 4, 2, 10, 0}, 1, 1, "2020-10-05 02:10:00"},
    {{2020, 4, 4, 1, 45, 0}, 1, 1, "2020-04-05 01:45:00"},
    {{2020, 4, 5, 1, 45, 0}, 1, 32, "2020-04-05 02:30:00"},
    // Offsets with seconds (local mean time) and a leap day.
    {{1880, 6, 1, 12, 0, 0}, 10, 1, "1880-06-11 12:00:00"},
    {{1883, 11, 18, 11, 59, 0}, 1, 1024, "1883-11-18 12:00:24"},
    {{2000, 2, 28, 23, 0, 0}, 1, 1, "2000-02-29 23:00:00"},
    // A fraction of a second short of one is cut.
    {{1999, 12, 31, 23, 59, 59}, 86399, 86400 * 86400LL, "1999-12-31 23:59:59"},
};

TEST(DateWithoutZone, JtimRoutinesDoCalendarArithmeticInEveryZone) {
  for (const char *zone : kZones) {
    PinnedZone z(zone);
    for (const ChainCase &c : kChainCases) {
      EXPECT_EQ(chain(c.start, c.num, c.den), c.want) << zone << " " << text(c.start) << " + " << c.num << "/"
                                                      << c.den;
      EXPECT_EQ(model(c.start, c.num, c.den), c.want) << "model " << text(c.start);
      // Subtracting the negated count is the same sum.
      EXPECT_EQ(chain(c.start, -c.num, c.den, false), c.want) << zone << " " << text(c.start);
    }
  }
}

TEST(DateWithoutZone, RandomSumsMatchTheCalendarModel) {
  std::mt19937_64 rng(75);
  for (const char *zone : kZones) {
    PinnedZone z(zone);
    for (int i = 0; i < 1500; ++i) {
      // Mostly recent dates, where the zones change their clocks; some
      // from far back and near the end of the range.
      int64_t y = i % 10 == 0 ? int64_t(rng() % 9000) + 1 : int64_t(rng() % 120) + 1940;
      int m = int(rng() % 12) + 1;
      Civil s{y, m, int(rng() % unsigned(month_days(y, m))) + 1, int(rng() % 24), int(rng() % 60),
              int(rng() % 60)};
      // Days in 1024ths: exact as a decimal, with parts of seconds.
      int64_t num = int64_t(rng() % (2 * 4000 * 1024)) - 4000 * 1024;
      EXPECT_EQ(chain(s, num, 1024), model(s, num, 1024)) << zone << " " << text(s) << " + " << num << "/1024";
    }
  }
}

// The zoned form of a date keeps the wall clock it stands for, though the
// zone resolves a skipped clock forward.
TEST(DateWithoutZone, ZonedFormKeepsItsOwnWallClock) {
  PinnedZone z("America/New_York");
  ldidate wall, zoned, back;
  ASSERT_EQ(LdiDateConstructN(&wall, 2020, 3, 8, 2, 30, 0, 0, nullptr, LDI_DATE), 0);
  ASSERT_EQ(LdiDateFromLDX(nullptr, nullptr, &wall, &zoned), 0);
  EXPECT_EQ(zoned.hour, 3);  // the instant is the resolved one
  EXPECT_EQ(zoned.tzhour, -4);
  EXPECT_EQ(zoned.tzflags, LDI_TZ_LOCAL | LDI_TZ_WALL);
  ASSERT_EQ(LdiDateToLDX(nullptr, nullptr, &zoned, &back), 0);
  EXPECT_EQ(memcmp(&wall, &back, sizeof wall), 0);
  // Its zone is the process's zone, without the mark.
  lditz tz{};
  ASSERT_EQ(LdiDateExtractTZ(nullptr, nullptr, &zoned, &tz), 0);
  EXPECT_EQ(tz.flags, LDI_TZ_LOCAL);
  // A timestamp of the zone still moves by its instant.
  const lditz local{0, 0, LDI_TZ_LOCAL};
  ldidate ts, moved;
  ASSERT_EQ(LdiDateConstructN(&ts, 2020, 3, 7, 12, 0, 0, 0, &local, LDI_TSTZ), 0);
  ldiinter day;
  ASSERT_EQ(LdiInterConstruct(&day, 1, 0, 0, 0, 0, LDIU_DAY), 0);
  ASSERT_EQ(LdiDateInterAddTZ(nullptr, nullptr, &ts, &day, &moved), 0);
  EXPECT_EQ(moved.hour, 13);
  EXPECT_EQ(moved.tzflags, LDI_TZ_LOCAL);
  // A mark without the process's zone, or a gap beyond any zone's, is not a date.
  ldidate bad = zoned;
  bad.tzflags = LDI_TZ_WALL;
  int32_t order;
  EXPECT_EQ(LdiDateCompare(&bad, &zoned, &order), LDI_EDATE);
  bad = zoned;
  bad.reserved2 = 3 * 86400;
  EXPECT_EQ(LdiDateToLDX(nullptr, nullptr, &bad, &back), LDI_EDATE);
}

// ---- the 13-byte array form ----

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

enum Make { FIXED, LOCAL, FROM_JDAT };
struct ArrayCase {
  const char *zone;
  Make make;
  int y, mo, d, h, mi, s;
  uint32_t ns;
  int8_t tzh, tzm;     // FIXED only
  const char *bytes;   // the array form, or null when it is refused
};
const ArrayCase kArrayCases[] = {
    // Fixed zones: the bytes they always had.
    {"UTC", FIXED, 2024, 3, 5, 17, 45, 9, 123456789, 0, 0, "1B700305112D09075BCD15143C"},
    {"UTC", FIXED, 2024, 3, 5, 17, 45, 9, 0, -4, 0, "1B700305152D0900000000103C"},
    {"UTC", FIXED, 2024, 1, 1, 0, 10, 0, 0, 5, 30, "1B6F0C1F12280000000000195A"},
    {"UTC", FIXED, 1970, 1, 1, 0, 0, 0, 0, 0, -30, "1B3A0101001E0000000000141E"},
    {"UTC", FIXED, -4712, 1, 1, 0, 0, 0, 0, 14, 0, "011F0C1F0A000000000000223C"},
    // The process's zone: the flag rides on the hours byte.
    {"America/New_York", LOCAL, 2020, 7, 1, 12, 0, 0, 500, 0, 0, "1B6C0701100000000001F4903C"},
    {"America/New_York", LOCAL, 2020, 1, 1, 12, 0, 0, 0, 0, 0, "1B6C0101110000000000008F3C"},
    {"Australia/Lord_Howe", LOCAL, 2020, 7, 1, 12, 0, 0, 0, 0, 0, "1B6C0701011E00000000009E5A"},
    {"Europe/Berlin", FROM_JDAT, 2021, 1, 15, 8, 0, 0, 0, 0, 0, "1B6D010F07000000000000D53C"},
    // What two bytes cannot hold is refused, not dropped.
    {"America/New_York", LOCAL, 1880, 6, 1, 12, 0, 0, 0, 0, 0, nullptr},    // -4:56:02
    {"America/New_York", FROM_JDAT, 2020, 3, 8, 2, 30, 0, 0, 0, 0, nullptr},  // moved out of a gap
};

TEST(TimestampArray, KeepsTheZoneFlagsOrRefuses) {
  for (const ArrayCase &c : kArrayCases) {
    PinnedZone z(c.zone);
    ldidate d;
    if (c.make == FROM_JDAT) {
      ldidate w;
      ASSERT_EQ(LdiDateConstructN(&w, c.y, c.mo, c.d, c.h, c.mi, c.s, 0, nullptr, LDI_DATE), 0);
      ASSERT_EQ(LdiDateFromLDX(nullptr, nullptr, &w, &d), 0);
    } else {
      const lditz tz{c.tzh, c.tzm, uint8_t(c.make == LOCAL ? LDI_TZ_LOCAL : 0)};
      ASSERT_EQ(LdiDateConstructN(&d, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, &tz, LDI_TSTZ), 0);
    }
    uint8_t arr[LDI_ARRAY_MAX];
    memset(arr, 0xEE, sizeof arr);
    size_t n = 0;
    int32_t rc = LdiDateToArray(&d, arr, sizeof arr, 0, 9, &n, 0);
    std::string where = std::string(c.zone) + " " + std::to_string(c.y) + "-" + std::to_string(c.mo);
    if (!c.bytes) {
      EXPECT_EQ(rc, LDI_EZONE) << where;
      EXPECT_EQ(hex(arr, sizeof arr), std::string(26, 'E')) << where;  // nothing half written
      continue;
    }
    ASSERT_EQ(rc, 0) << where;
    ASSERT_EQ(n, 13u);
    EXPECT_EQ(hex(arr, n), c.bytes) << where;
    // Read back, in this zone and in another: the record as it was held.
    for (const char *reader : {c.zone, "Asia/Kolkata"}) {
      PinnedZone r(reader);
      ldidate back;
      ASSERT_EQ(LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &back, 0), 0) << where;
      EXPECT_EQ(hex(reinterpret_cast<uint8_t *>(&back), sizeof back), hex(reinterpret_cast<uint8_t *>(&d), sizeof d))
          << where << " read under " << reader;
    }
  }
}

TEST(TimestampArray, ByteOrderIsStillTheInstantAndBadFlagsAreRefused) {
  PinnedZone z("America/New_York");
  const lditz local{0, 0, LDI_TZ_LOCAL}, utc{0, 0, 0}, east{9, 0, 0};
  struct At { int d, h; const lditz *tz; };
  // Ascending instants: 2020-11-01 04:59, 05:00, 05:30 (the first 01:30 of New York), 06:00 UTC.
  const At at[] = {{1, 0, &local}, {1, 5, &utc}, {1, 1, &local}, {1, 15, &east}};
  std::string prev;
  for (int i = 0; i < 4; ++i) {
    ldidate d;
    ASSERT_EQ(LdiDateConstructN(&d, 2020, 11, at[i].d, at[i].h, i == 0 ? 59 : i == 2 ? 30 : 0, 0, 0, at[i].tz,
                                LDI_TSTZ), 0);
    uint8_t arr[LDI_ARRAY_MAX];
    size_t n = 0;
    ASSERT_EQ(LdiDateToArray(&d, arr, sizeof arr, 0, 9, &n, 0), 0);
    std::string cur(reinterpret_cast<char *>(arr), n);
    if (i) {
      EXPECT_LT(prev, cur) << i;
    }
    prev = cur;
  }
  // Hours bytes: the date-without-zone mark alone, and hours out of range.
  uint8_t arr[13] = {0x1B, 0x7C, 7, 1, 16, 0, 0, 0, 0, 0, 0, 0x40 | 16, 60};
  ldidate out;
  EXPECT_EQ(LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &out, 0), LDI_EDATE);
  arr[11] = 0x80 | 35;
  EXPECT_EQ(LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &out, 0), LDI_EDATE);
  arr[11] = 0x20 | 16;
  EXPECT_EQ(LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &out, 0), LDI_EDATE);
}

}  // namespace
