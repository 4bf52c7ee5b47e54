/*
 * Checks dates, intervals and their number form against expected text, bytes and error codes. In
 * the fixture's tests a record is built from fields or the clock, goes through arithmetic, zone
 * shifts or the array form, and is then printed through a parsed mask or compared by instant.
 * Intervals go on to base-100 numbers, which a small decoder here turns into decimal text without
 * using the tested code. Tests that fix the time share one global, which must be set before the
 * clock is read, and the fixture removes the clock hook after each test.
 */
#include "platform/nls/ldi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/runtime/slrt.h"
#include "support/testutil.h"

namespace {

// Central European rules, without depending on the zone database.
const char *kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class Dates : public ::testing::Test {
 protected:
  // Set up before each test body, so dates marked local follow kZone's rules and not those of the
  // host.
  qt::PinnedZone zone_{kZone};
  // Puts the clock hook back to none, so a fixed time set by one test doesn't reach the next.
  void TearDown() override { slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr); }
  // Parses the mask first, then prints d through the parsed form. fprec sets the digits of an FF
  // that has no digit of its own: 2 prints .12 for 123456789 ns.
  static std::string fmt(const ldidate &d, const char *mask, int fprec = 9) {
    ldifmt f;
    EXPECT_EQ(LdiParseForOutput(nullptr, nullptr, mask, strlen(mask), &f, sizeof f), 0) << mask;
    char buf[100];
    size_t n = 0;
    EXPECT_EQ(LdiDateToString(nullptr, nullptr, &d, fprec, &f, buf, sizeof buf, &n), 0) << mask;
    EXPECT_EQ(n, strlen(buf));
    return buf;
  }
  static ldidate make(int y, int mo, int d, int h, int mi, int s, uint32_t ns, const lditz *tz,
                      int kind = LDI_TSTZ) {
    ldidate r;
    // A non-fatal check, because gtest's fatal ones can't be used in a function that returns a
    // value. After a failure the caller goes on with whatever r holds.
    EXPECT_EQ(LdiDateConstructN(&r, y, mo, d, h, mi, s, ns, tz, kind), 0);
    return r;
  }
  static constexpr const char *kIso = "YYYY-MM-DD HH24:MI:SS.FF9 TZH:TZM";
};

// The zeros here are not an offset: with this flag the offset comes from the process zone for the
// date at hand, +01:00 in winter and +02:00 in summer.
const lditz kLocal{0, 0, LDI_TZ_LOCAL};
const lditz kUtc{0, 0, 0};

// Nanoseconds since the Unix epoch that fixed_clock returns. It is global because the hook is a
// plain function pointer and can't carry state.
uint64_t g_now_ns;
uint64_t fixed_clock() { return g_now_ns; }

TEST_F(Dates, CurrentDateComesFromTheClockSeamInTheProcessZone) {
  slrt_set_clock(SLRT_CLOCK_REALTIME, &fixed_clock);
  struct Case { uint64_t ns; const char *text; };
  // The clock goes forward at 01:00 UTC on 31 March 2024, so the first two instants are one hour
  // apart but their wall clocks differ by two. The third lies one nanosecond before 2000 in UTC,
  // yet already in the new year locally.
  const Case cases[] = {
      {1711845000ull * 1000000000ull + 123456789, "2024-03-31 01:30:00.123456789 +01:00"},  // 00:30 UTC
      {1711848600ull * 1000000000ull, "2024-03-31 03:30:00.000000000 +02:00"},              // 01:30 UTC
      {946684799ull * 1000000000ull + 999999999, "2000-01-01 00:59:59.999999999 +01:00"},
  };
  for (const Case &c : cases) {
    g_now_ns = c.ns;
    ldidate d;
    ASSERT_EQ(sLdiGetDate(&d, LDI_TSTZ, 0, 0), 0);
    EXPECT_EQ(fmt(d, kIso), c.text);
    EXPECT_EQ(d.tzflags, LDI_TZ_LOCAL);
  }
  ldidate w;
  ASSERT_EQ(sLdiGetDate(&w, LDI_TIMESTAMP, 0, 0), 0);
  EXPECT_EQ(fmt(w, "YYYY-MM-DD HH24:MI:SS.FF3"), "2000-01-01 00:59:59.999");
  ASSERT_EQ(sLdiGetDate(&w, LDI_DATE, 0, 0), 0);
  EXPECT_EQ(w.nsec, 0u);
  EXPECT_NE(sLdiGetDate(&w, 4, 0, 0), 0);
}

TEST_F(Dates, ArithmeticAcrossMonthEndsAndDaylightSaving) {
  const lditz plus1{1, 0, 0};
  struct Case {
    ldidate start;
    int64_t days, hours, seconds, nsec;
    const char *text;
  };
  // A day is 86400 elapsed seconds here, not the same wall time on the next date. Local noon on 30
  // March is 11:00 UTC, so a day later it is 11:00 UTC again, now shown as 13:00 +02:00.
  const Case cases[] = {
      // A zone that follows the process's rules takes the new offset.
      {make(2024, 3, 30, 12, 0, 0, 0, &kLocal), 1, 0, 0, 0, "2024-03-31 13:00:00.000000000 +02:00"},
      {make(2024, 10, 26, 12, 0, 0, 0, &kLocal), 1, 0, 0, 0, "2024-10-27 11:00:00.000000000 +01:00"},
      // A fixed offset stays.
      {make(2024, 3, 30, 12, 0, 0, 0, &plus1), 1, 0, 0, 0, "2024-03-31 12:00:00.000000000 +01:00"},
      // Month and year ends, leap years, both directions.
      {make(2024, 1, 31, 23, 59, 59, 999999999, &kUtc), 0, 0, 0, 1, "2024-02-01 00:00:00.000000000 +00:00"},
      {make(2023, 2, 28, 0, 0, 0, 0, &kUtc), 1, 0, 0, 0, "2023-03-01 00:00:00.000000000 +00:00"},
      {make(2024, 2, 28, 0, 0, 0, 0, &kUtc), 1, 0, 0, 0, "2024-02-29 00:00:00.000000000 +00:00"},
      {make(2024, 3, 1, 0, 0, 0, 0, &kUtc), 0, -1, 0, -1, "2024-02-29 22:59:59.999999999 +00:00"},
      {make(2000, 1, 1, 0, 0, 0, 0, &kUtc), -1, 0, 0, 0, "1999-12-31 00:00:00.000000000 +00:00"},
  };
  for (const Case &c : cases) {
    ldiinter iv;
    ASSERT_EQ(LdiInterConstruct(&iv, c.days, c.hours, 0, c.seconds, c.nsec, LDIU_DAY), 0);
    ldidate r;
    ASSERT_EQ(LdiDateInterAddTZ(nullptr, nullptr, &c.start, &iv, &r), 0);
    EXPECT_EQ(fmt(r, kIso), c.text);
    // Subtracting gives the interval back.
    ldiinter back;
    // The first date minus the second. Both fields are compared, so addition's input and
    // subtraction's result must split negative spans alike, as in minus one hour and one
    // nanosecond.
    ASSERT_EQ(LdiDateDateSubtract(nullptr, nullptr, &r, &c.start, &back, 9), 0);
    EXPECT_EQ(back.sec, iv.sec);
    EXPECT_EQ(back.nsec, iv.nsec);
  }
  // The spring day has 23 hours between two local midnights.
  ldidate a = make(2024, 3, 31, 0, 0, 0, 0, &kLocal), b = make(2024, 4, 1, 0, 0, 0, 0, &kLocal);
  ldiinter day;
  // Midnight on 31 March is at +01:00 and the next one at +02:00, so one hour of the 24 on the
  // wall clock is skipped.
  ASSERT_EQ(LdiDateDateSubtract(nullptr, nullptr, &b, &a, &day, 9), 0);
  EXPECT_EQ(day.sec, 23 * 3600);
  // A wall clock in the spring gap moves forward by the gap.
  EXPECT_EQ(fmt(make(2024, 3, 31, 2, 30, 0, 0, &kLocal), kIso), "2024-03-31 03:30:00.000000000 +02:00");
  // The years end at 9999.
  ldidate last = make(9999, 12, 31, 23, 59, 59, 0, &kUtc), r;
  ldiinter one;
  LdiInterConstruct(&one, 0, 0, 0, 1, 0, LDIU_SECOND);
  EXPECT_EQ(LdiDateInterAddTZ(nullptr, nullptr, &last, &one, &r), LDI_EOVERFLOW);
}

TEST_F(Dates, FormatsOfTheFramework) {
  ldidate d = make(2024, 3, 31, 3, 30, 5, 123456789, &kLocal);
  EXPECT_EQ(fmt(d, "YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM"), "2024-03-31 03:30:05.123456 +02:00");
  EXPECT_EQ(fmt(d, "YYYY-MM-DD\"T\"HH24:MI:SS.FF3TZH:TZM"), "2024-03-31T03:30:05.123+02:00");
  EXPECT_EQ(fmt(d, "Dy Mon DD HH24:MI:SS YYYY"), "Sun Mar 31 03:30:05 2024");
  // The letter case of a name in the mask sets the case of the output, as DAY gives SUNDAY and dy
  // gives sun.
  EXPECT_EQ(fmt(d, "DAY MONTH dy mon YY HH12 AM"), "SUNDAY MARCH sun mar 24 03 AM");
  EXPECT_EQ(fmt(d, "YYYY.FF", 2), "2024.12");
  const lditz minus{-3, -30, 0};
  ldidate west = make(2001, 12, 1, 15, 0, 0, 0, &minus);
  EXPECT_EQ(fmt(west, "Day HH:MI PM TZH:TZM"), "Saturday 03:00 PM -03:30");
  EXPECT_EQ(fmt(make(-44, 3, 15, 0, 0, 0, 0, &kUtc), "YYYY-MM-DD"), "-0044-03-15");

  ldifmt f;
  EXPECT_EQ(LdiParseForOutput(nullptr, nullptr, "YYYY-QQ", 7, &f, sizeof f), LDI_EFORMAT);
  EXPECT_EQ(LdiParseForOutput(nullptr, nullptr, "\"open", 5, &f, sizeof f), LDI_EFORMAT);
  std::string many(300, '-');
  EXPECT_EQ(LdiParseForOutput(nullptr, nullptr, many.data(), many.size(), &f, sizeof f), LDI_EROOM);
  ASSERT_EQ(LdiParseForOutput(nullptr, nullptr, kIso, strlen(kIso), &f, sizeof f), 0);
  // The full text takes 36 characters. With too small a buffer the result must be an empty string
  // and not a cut-off date.
  char small[10];
  size_t n = 99;
  EXPECT_EQ(LdiDateToString(nullptr, nullptr, &d, 9, &f, small, sizeof small, &n), LDI_EROOM);
  EXPECT_STREQ(small, "");
}

// Every field's digits, padding included, against what printf writes for
// the same numbers: short and long years, single-digit fields, fractions
// with leading zeros and all nines, each precision.
TEST_F(Dates, DigitsArePaddedAsPrintfPadsThem) {
  struct Case { int y, mo, d, h, mi, s; uint32_t ns; };
  const Case cases[] = {
      {1, 1, 1, 0, 0, 0, 0},           {9, 2, 9, 1, 2, 3, 5},
      {10, 10, 10, 10, 10, 10, 50},    {999, 12, 31, 23, 59, 59, 999999999},
      {1000, 6, 15, 9, 5, 7, 1},       {2026, 12, 19, 16, 13, 29, 76304000},
      {9999, 12, 31, 23, 59, 59, 100000000},
  };
  for (const Case &c : cases) {
    ldidate d = make(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, &kUtc);
    for (int prec = 0; prec <= 9; ++prec) {
      char nine[16], want[96];
      // All nine digits are written first and then cut to prec, which keeps leading zeros: 50 ns
      // becomes 000000050, and 00000005 at precision 8.
      snprintf(nine, sizeof nine, "%09u", c.ns);
      snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d.%.*s +00:00 %02d", c.y, c.mo, c.d, c.h, c.mi, c.s,
               prec, nine, c.y % 100);
      EXPECT_EQ(fmt(d, "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM YY", prec), want) << c.y << " " << prec;
    }
  }
}

TEST_F(Dates, RecordsAreChecked) {
  ldidate good = make(2024, 2, 29, 0, 0, 0, 0, &kUtc);
  struct Bad { const char *what; void (*spoil)(ldidate &); };
  const Bad bad[] = {
      {"zeroed", [](ldidate &d) { d = ldidate{}; }},
      {"month 13", [](ldidate &d) { d.month = 13; }},
      {"Feb 30", [](ldidate &d) { d.day = 30; }},
      {"hour 24", [](ldidate &d) { d.hour = 24; }},
      {"nanoseconds", [](ldidate &d) { d.nsec = 1000000000; }},
      {"zone signs", [](ldidate &d) { d.tzhour = 1; d.tzminute = -30; }},
      {"zone range", [](ldidate &d) { d.tzhour = 15; }},
      {"kind", [](ldidate &d) { d.kind = 2; }},
      {"year", [](ldidate &d) { d.year = 10000; }},
  };
  ldifmt f;
  ASSERT_EQ(LdiParseForOutput(nullptr, nullptr, "YYYY", 4, &f, sizeof f), 0);
  for (const Bad &b : bad) {
    ldidate d = good;
    b.spoil(d);
    char buf[32];
    int32_t order;
    // Thirteen bytes hold the longest form used here, the one with a zone, so a size error can't
    // hide the date error.
    uint8_t arr[13];
    EXPECT_EQ(LdiDateToString(nullptr, nullptr, &d, 9, &f, buf, sizeof buf, nullptr), LDI_EDATE) << b.what;
    EXPECT_EQ(LdiDateCompare(&d, &good, &order), LDI_EDATE) << b.what;
    EXPECT_EQ(LdiDateToArray(&d, arr, sizeof arr, 0, 9, nullptr, 0), LDI_EDATE) << b.what;
  }
  ldidate r;
  EXPECT_EQ(LdiDateConstructN(&r, 2023, 2, 29, 0, 0, 0, 0, nullptr, LDI_TSTZ), LDI_EDATE);
  int32_t v[9];
  ldidate d = make(2024, 3, 31, 3, 30, 5, 42, &kLocal);
  ASSERT_EQ(LdiDateExtract(nullptr, nullptr, &d, LDIF_YEAR | LDIF_SECOND | LDIF_FRACTION | LDIF_TZHOUR, v), 0);
  EXPECT_EQ(v[0], 2024);
  EXPECT_EQ(v[1], 5);
  EXPECT_EQ(v[2], 42);
  EXPECT_EQ(v[3], 2);
  lditz z;
  ASSERT_EQ(LdiDateExtractTZ(nullptr, nullptr, &d, &z), 0);
  EXPECT_EQ(z.hours, 2);
  EXPECT_EQ(z.flags, LDI_TZ_LOCAL);
  ldidate utc;
  ASSERT_EQ(LdiTimeZoneShift(nullptr, nullptr, &d, &kUtc, &utc), 0);
  EXPECT_EQ(fmt(utc, kIso), "2024-03-31 01:30:05.000000042 +00:00");
}

// The array form orders timestamps by instant under a byte comparison, and
// reads back to the same instant and offset.
TEST_F(Dates, ArrayFormIsOrderedAndReadsBack) {
  const lditz zones[] = {kUtc, {5, 30, 0}, {-8, 0, 0}, {14, 0, 0}, {-12, -45, 0}, kLocal};
  std::vector<ldidate> all;
  for (const lditz &z : zones) {
    all.push_back(make(2000, 1, 1, 0, 0, 0, 0, &z));
    all.push_back(make(1999, 12, 31, 23, 59, 59, 999999999, &z));
    all.push_back(make(2024, 3, 31, 2, 0, 0, 500, &z));
    all.push_back(make(1970, 1, 1, 0, 0, 0, 0, &z));
    all.push_back(make(-4712, 1, 1, 12, 0, 0, 0, &z));
    all.push_back(make(9999, 12, 31, 0, 0, 0, 1, &z));
  }
  struct Item { ldidate d; std::string bytes; };
  std::vector<Item> items;
  for (const ldidate &d : all) {
    uint8_t arr[LDI_ARRAY_MAX];
    size_t n = 0;
    ASSERT_EQ(LdiDateToArray(&d, arr, sizeof arr, 0, 9, &n, 0), 0);
    ASSERT_EQ(n, 13u);
    ldidate back;
    ASSERT_EQ(LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &back, 0), 0);
    int32_t order = 9;
    ASSERT_EQ(LdiDateCompare(&d, &back, &order), 0);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(back.tzhour, d.tzhour);
    EXPECT_EQ(back.tzminute, d.tzminute);
    EXPECT_EQ(fmt(back, "YYYY-MM-DD HH24:MI"), fmt(d, "YYYY-MM-DD HH24:MI"));
    items.push_back({d, std::string(reinterpret_cast<char *>(arr), n)});
  }
  for (const Item &a : items)
    for (const Item &b : items) {
      int32_t order;
      ASSERT_EQ(LdiDateCompare(&a.d, &b.d, &order), 0);
      // The first 11 bytes order the instant; the other two belong to the offset and stay out,
      // since equal instants compare equal whatever their zones. std::string compares bytes as
      // unsigned values, as memcmp does.
      int bytes = a.bytes.substr(0, 11) < b.bytes.substr(0, 11) ? -1 : a.bytes.substr(0, 11) > b.bytes.substr(0, 11);
      EXPECT_EQ(bytes, order) << fmt(a.d, kIso) << " vs " << fmt(b.d, kIso);
    }
  // Precision cuts the fraction; shorter kinds take shorter forms.
  ldidate d = make(2024, 5, 6, 7, 8, 9, 987654321, &kUtc);
  uint8_t arr[LDI_ARRAY_MAX];
  size_t n;
  ASSERT_EQ(LdiDateToArray(&d, arr, sizeof arr, 0, 3, &n, 0), 0);
  ldidate back;
  ASSERT_EQ(LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &back, 0), 0);
  EXPECT_EQ(back.nsec, 987000000u);
  ldidate w = make(2024, 5, 6, 7, 8, 9, 5, nullptr, LDI_TIMESTAMP);
  ASSERT_EQ(LdiDateToArray(&w, arr, sizeof arr, 0, 9, &n, 0), 0);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(LdiDateToArray(&w, arr, 10, 0, 9, &n, 0), LDI_EROOM);
  // The year is stored high byte first with 5000 added: 0x1B94 is 7060. The five bytes after it
  // are month, day, hour, minute and second as plain numbers.
  const uint8_t jdat[] = {0x1B, 0x94, 1, 2, 3, 4, 5};  // year 2060 = 7060 - 5000
  ldidate j;
  ASSERT_EQ(LdiDateFromArray(jdat, LDI_DATE, 0, 0, &j, 0), 0);
  EXPECT_EQ(fmt(j, "YYYY-MM-DD HH24:MI:SS"), "2060-01-02 03:04:05");
  const uint8_t bad[] = {0x1B, 0x9C, 2, 30, 0, 0, 0};
  EXPECT_EQ(LdiDateFromArray(bad, LDI_DATE, 0, 0, &j, 0), LDI_EDATE);
  // Read back whole, byte for byte, in every kind, at offset 0 and beside
  // it: the first day and the last of the range, a leap day, the end of a
  // day and of a year.
  struct At { int y, mo, d, h, mi, s; uint32_t ns; } ats[] = {
      {-4712, 1, 1, 12, 0, 0, 0}, {9999, 12, 31, 12, 59, 59, 999999999}, {2024, 2, 29, 12, 30, 15, 1},
      {1999, 12, 31, 23, 59, 59, 5}, {1900, 3, 1, 0, 0, 1, 0}};
  // Together with the hour of 12 above, these offsets move the range-end records to UTC without
  // leaving the first or last day.
  const lditz beside[] = {kUtc, {0, 30, 0}, {-1, 0, 0}, kLocal};
  for (const At &a : ats)
    for (int kind : {LDI_DATE, LDI_TIMESTAMP, LDI_TSTZ})
      for (const lditz &z : beside) {
        // Kinds without a zone run once, with the first entry; z is a reference, so its address
        // tells which entry it is.
        if (kind != LDI_TSTZ && &z != &beside[0]) continue;
        ldidate d =
            make(a.y, a.mo, a.d, a.h, a.mi, a.s, kind == LDI_DATE ? 0 : a.ns, kind == LDI_TSTZ ? &z : nullptr, kind);
        uint8_t form[LDI_ARRAY_MAX];
        size_t len = 0;
        ASSERT_EQ(LdiDateToArray(&d, form, sizeof form, 0, 9, &len, 0), 0);
        ldidate got;
        // The filler makes a byte that the reader leaves unwritten show up in the memcmp below,
        // which covers padding as well as fields.
        memset(&got, 0x5A, sizeof got);
        ASSERT_EQ(LdiDateFromArray(form, kind, 9, 0, &got, 0), 0) << a.y << " kind " << kind;
        EXPECT_EQ(memcmp(&got, &d, sizeof d), 0) << a.y << "-" << a.mo << "-" << a.d << " kind " << kind << " zone "
                                                  << int(z.hours) << ":" << int(z.minutes) << " " << fmt(got, kIso)
                                                  << " / " << fmt(d, kIso);
      }
}

// Decodes the documented JNUM form independently: sign and decimal text.
std::string jnum_text(const uint8_t *p, size_t n) {
  if (n == 1 && p[0] == 0x80) return "0";
  bool neg = p[0] < 0x80;
  // The first byte holds the power of 100 of the leading pair: 0xC1 means 0 and 0xC2 means 1. For
  // negative numbers it runs downward from 0x3E, so larger magnitudes sort lower.
  int e = neg ? 0x3E - p[0] : p[0] - 0xC1;
  std::vector<int> dig;
  for (size_t i = 1; i < n; ++i) {
    if (neg && p[i] == 102) break;
    // Pairs are stored plus one, or taken from 101 when negative: 1 is byte 2, and -1 is byte 100.
    dig.push_back(neg ? 101 - p[i] : p[i] - 1);
  }
  // value = sum(dig[i] * 100^(e - i)); write the pairs around the point.
  std::string intpart, frac;
  // Starts at power 0 at the least, so values below 1 still get a 0 before the point. Pairs past
  // the stored digits count as zero: C2 02 gives 01 and 00, which trims to 100.
  for (int pw = std::max(e, 0); pw >= 0; --pw) {
    int i = e - pw;
    int v = i >= 0 && i < int(dig.size()) ? dig[size_t(i)] : 0;
    char t[3];
    snprintf(t, sizeof t, "%02d", v);
    intpart += t;
  }
  // A negative e puts zero pairs before the first digit. For 0.000000001 e is -5 and the one pair
  // is 10, so four 00 pairs come first, and the last zero is trimmed below.
  for (int pw = -1; e - pw < int(dig.size()); --pw) {
    int i = e - pw;
    int v = i >= 0 ? dig[size_t(i)] : 0;
    char t[3];
    snprintf(t, sizeof t, "%02d", v);
    frac += t;
  }
  while (intpart.size() > 1 && intpart[0] == '0') intpart.erase(0, 1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return (neg ? "-" : "") + intpart + (frac.empty() ? "" : "." + frac);
}

std::string seconds_number(int64_t sec, int64_t ns, int unit = LDIU_SECOND) {
  ldiinter iv;
  EXPECT_EQ(LdiInterConstruct(&iv, 0, 0, 0, sec, ns, LDIU_SECOND), 0);
  uint8_t num[LNX_MAX];
  size_t n = sizeof num;
  EXPECT_EQ(LdiInterToNumber(&iv, unit, num, &n), 0);
  return std::string(reinterpret_cast<char *>(num), n);
}

TEST(Numbers, FormValuesAndOrder) {
  struct Case { int64_t sec, ns; const char *text; };
  // ns adds upward to sec even when sec is negative, so -2 with 500000000 is -1.5.
  const Case cases[] = {
      {0, 0, "0"}, {1, 0, "1"}, {100, 0, "100"}, {-1, 0, "-1"}, {0, 500000000, "0.5"},
      {-2, 500000000, "-1.5"}, {0, 1, "0.000000001"}, {-1, 999999999, "-0.000000001"},
      {12345678901, 123456789, "12345678901.123456789"}, {-99, 0, "-99"}, {1000000, 0, "1000000"},
  };
  std::vector<std::pair<double, std::string>> values;
  for (const Case &c : cases) {
    std::string b = seconds_number(c.sec, c.ns);
    EXPECT_EQ(jnum_text(reinterpret_cast<const uint8_t *>(b.data()), b.size()), c.text);
    values.push_back({double(c.sec) + double(c.ns) / 1e9, b});
  }
  // Exact bytes of a few numbers.
  EXPECT_EQ(seconds_number(0, 0), std::string("\x80", 1));
  EXPECT_EQ(seconds_number(1, 0), "\xC1\x02");
  EXPECT_EQ(seconds_number(100, 0), "\xC2\x02");
  // The closing 0x66 keeps the order right: -1.5 is 3E 64 33 66, and without the closing byte -1
  // would be its prefix and sort below it.
  EXPECT_EQ(seconds_number(-1, 0), "\x3E\x64\x66");
  // Byte order (shorter first on equal prefixes) is numeric order, and the
  // standard surrogate FF 65 is above all.
  values.push_back({1e300, "\xFF\x65"});
  auto by_bytes = values, by_value = values;
  std::sort(by_bytes.begin(), by_bytes.end(), [](auto &a, auto &b) { return a.second < b.second; });
  std::sort(by_value.begin(), by_value.end(), [](auto &a, auto &b) { return a.first < b.first; });
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(by_bytes[i].first, by_value[i].first) << i;

  // Other units: twelve hours are half a day; a second is 1/86400 day,
  // rounded to 40 significant digits.
  EXPECT_EQ(jnum_text(reinterpret_cast<const uint8_t *>(seconds_number(43200, 0, LDIU_DAY).data()),
                      seconds_number(43200, 0, LDIU_DAY).size()),
            "0.5");
  std::string day = seconds_number(1, 0, LDIU_DAY);
  EXPECT_EQ(jnum_text(reinterpret_cast<const uint8_t *>(day.data()), day.size()),
            "0.00001157407407407407407407407407407407407407");
  std::string third = seconds_number(-20, 0, LDIU_MINUTE);
  EXPECT_EQ(jnum_text(reinterpret_cast<const uint8_t *>(third.data()), third.size()),
            "-0.3333333333333333333333333333333333333333");
}

TEST(Numbers, IntegersInAndOut) {
  struct Case { int64_t v; bool is_signed; };
  const Case cases[] = {{0, true}, {1, true}, {-1, true}, {INT64_MAX, true}, {INT64_MIN, true},
                        {99, false}, {100, false}, {101, false}, {-7, true}, {123456789012345, true}};
  for (const Case &c : cases) {
    uint8_t num[LNX_MAX];
    size_t n = sizeof num;
    ASSERT_EQ(lnxmin(&c.v, 8, c.is_signed ? LNX_SIGNED : LNX_UNSIGNED, num, &n), 0);
    int64_t back = 0;
    ASSERT_EQ(lnxsni(num, n, &back, 8, 0), 0);
    EXPECT_EQ(back, c.v);
    EXPECT_EQ(jnum_text(num, n), std::to_string(c.v));
  }
  uint64_t big = UINT64_MAX;
  uint8_t num[LNX_MAX];
  size_t n = sizeof num;
  ASSERT_EQ(lnxmin(&big, 8, LNX_UNSIGNED, num, &n), 0);
  EXPECT_EQ(jnum_text(num, n), "18446744073709551615");
  int64_t out;
  // The value fits in 8 bytes unsigned but not signed, and the read is a signed one, so it must
  // fail instead of turning into -1.
  EXPECT_EQ(lnxsni(num, n, &out, 8, 0), LDI_ENUMBER);
  uint32_t u4 = 0xFFFFFFFFu;
  n = sizeof num;
  ASSERT_EQ(lnxmin(&u4, 4, LNX_UNSIGNED, num, &n), 0);
  int32_t o4;
  EXPECT_EQ(lnxsni(num, n, &o4, 4, 0), LDI_ENUMBER);
  n = 2;
  EXPECT_EQ(lnxmin(&big, 8, LNX_UNSIGNED, num, &n), LDI_EROOM);

  // Fractions round toward minus infinity.
  struct Frac { int64_t sec, ns, whole; };
  // So -1.5 gives -2 and -0.5 gives -1, where cutting off the fraction would give -1 and 0.
  const Frac fr[] = {{1, 500000000, 1}, {-2, 500000000, -2}, {-1, 500000000, -1}, {0, 1, 0}, {-1, 999999999, -1}};
  for (const Frac &f : fr) {
    std::string b = seconds_number(f.sec, f.ns);
    int64_t w = 99;
    ASSERT_EQ(lnxsni(reinterpret_cast<const uint8_t *>(b.data()), b.size(), &w, 8, 0), 0);
    EXPECT_EQ(w, f.whole) << f.sec << "." << f.ns;
  }
  // A digit byte of 0 can't occur, since stored digits start at 1; FF 65 sorts above all numbers
  // but is none; 0x80 stands alone for zero and takes no digits. The third column is padding that
  // junk_len leaves out.
  const uint8_t junk[][3] = {{0xC1, 0x00, 0}, {0xFF, 0x65, 0}, {0x80, 0x02, 0}};
  const size_t junk_len[] = {2, 2, 2};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lnxsni(junk[i], junk_len[i], &out, 8, 0), LDI_ENUMBER) << i;
}

// A local timestamp of a Unix time, read through the clock seam.
bool from_unix(int64_t sec, uint32_t ns, ldidate *out) {
  g_now_ns = uint64_t(sec) * 1000000000ull + ns;
  slrt_set_clock(SLRT_CLOCK_REALTIME, &fixed_clock);
  return sLdiGetDate(out, LDI_TSTZ, 0, 0) == 0;
}

// Splitting an instant into whole seconds since a reference and the
// timestamp's own fraction recombines exactly on both sides of 2000.
TEST_F(Dates, EpochMicrosecondsAcrossTheYear2000) {
  ldidate ref = make(2000, 1, 1, 0, 0, 0, 0, &kUtc), ref_local;
  lditz here;
  ldidate now;
  // No hook is set yet, so this is the current time in whichever season the test runs. here keeps
  // the local flag, and ref_local still gets January's +01:00, as checked below, because the flag
  // counts for more than the hours.
  ASSERT_EQ(sLdiGetDate(&now, LDI_TSTZ, 0, 0), 0);
  ASSERT_EQ(LdiDateExtractTZ(nullptr, nullptr, &now, &here), 0);
  ASSERT_EQ(LdiTimeZoneShift(nullptr, nullptr, &ref, &here, &ref_local), 0);
  EXPECT_EQ(fmt(ref_local, kIso), "2000-01-01 01:00:00.000000000 +01:00");
  struct Case { int64_t unix_s; uint32_t ns; int64_t epoch_us; };
  const Case cases[] = {
      {946684800, 0, 0}, {946684800, 1000, 1}, {946684800, 999, 0}, {946684799, 999999000, -1},
      {946684799, 500000000, -500000}, {946684799, 999999999, -1}, {1711845000, 123456789, 765160200123456},
  };
  for (const Case &c : cases) {
    ldidate t;
    ASSERT_EQ(from_unix(c.unix_s, c.ns, &t), true);
    ldiinter iv;
    // The precision must not round the span up: one nanosecond before 2000 has to stay below zero,
    // or the seconds would come out as 0 and not -1.
    ASSERT_EQ(LdiDateDateSubtract(nullptr, nullptr, &t, &ref_local, &iv, 6), 0);
    uint8_t num[LNX_MAX];
    size_t n = sizeof num;
    ASSERT_EQ(LdiInterToNumber(&iv, LDIU_SECOND, num, &n), 0);
    int64_t sec;
    ASSERT_EQ(lnxsni(num, n, &sec, 8, 0), 0);
    int32_t frac;
    ASSERT_EQ(LdiDateExtract(nullptr, nullptr, &t, LDIF_FRACTION, &frac), 0);
    // The seconds are rounded down, so t's own fraction adds upward: 1000 ns before 2000 gives -1
    // * 1000000 + 999999 = -1. This works because the reference has no fraction of its own.
    EXPECT_EQ(sec * 1000000 + frac / 1000, c.epoch_us) << c.unix_s << "." << c.ns;
  }
}

}  // namespace
