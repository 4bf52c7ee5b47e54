// Dates under named zones of the zone database: results that must not
// depend on earlier calls, on the process's zone where a value has none,
// or on the process's locale.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"
#include "platform/nls/lx.h"
#include "platform/nls/lxk.h"
#include "platform/nls/lxreg.h"
#include "support/testutil.h"

namespace {

using qt::PinnedZone;

// Pins the process's character locale for a scope.
class PinnedLocale {
 public:
  explicit PinnedLocale(const char *name) : old_(setlocale(LC_ALL, nullptr)) { ok_ = setlocale(LC_ALL, name); }
  ~PinnedLocale() { setlocale(LC_ALL, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

const lditz kLocal{0, 0, LDI_TZ_LOCAL};
constexpr const char *kShow = "YYYY-MM-DD HH24:MI:SS TZH:TZM";

std::string show(const ldidate &d, const char *mask = kShow) {
  ldifmt f;
  EXPECT_EQ(LdiParseForOutput(nullptr, nullptr, mask, strlen(mask), &f, sizeof f), 0) << mask;
  char buf[100];
  size_t n = 0;
  int32_t rc = LdiDateToString(nullptr, nullptr, &d, 9, &f, buf, sizeof buf, &n);
  return rc ? "rc " + std::to_string(rc) : std::string(buf, n);
}

// The three ways a wall clock of the process's zone is read.
enum Way { BY_FIELDS, BY_TEXT, BY_LDX };
std::string resolve(Way way, int y, int mo, int d, int h, int mi) {
  ldidate out;
  int32_t rc;
  if (way == BY_FIELDS) {
    rc = LdiDateConstructN(&out, y, mo, d, h, mi, 0, 0, &kLocal, LDI_TSTZ);
  } else if (way == BY_TEXT) {
    char text[40];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", y, mo, d, h, mi);
    ldifmt f;
    const char *mask = "YYYY-MM-DD HH24:MI:SS";
    EXPECT_EQ(LdiParseForOutput(nullptr, nullptr, mask, strlen(mask), &f, sizeof f), 0);
    rc = LdiDateFromString(nullptr, nullptr, 0, text, strlen(text), &f, LDI_TSTZ, nullptr, nullptr, &out, nullptr, 0);
  } else {
    ldidate wall;
    rc = LdiDateConstructN(&wall, y, mo, d, h, mi, 0, 0, nullptr, LDI_DATE);
    if (!rc) rc = LdiDateFromLDX(nullptr, nullptr, &wall, &out);
  }
  return rc ? "rc " + std::to_string(rc) : show(out);
}

// A date far from any change of the zone, read before the case.
void prelude(int month) {
  ldidate d;
  ASSERT_EQ(LdiDateConstructN(&d, 2019, month, 15, 12, 0, 0, 0, &kLocal, LDI_TSTZ), 0);
}

struct ZoneCase {
  const char *zone;
  int y, mo, d, h, mi;
  const char *want;  // the fixed rule: a gap moves forward, a repeat is the earlier instant
};
const ZoneCase kZoneCases[] = {
    {"America/New_York", 2020, 11, 1, 1, 30, "2020-11-01 01:30:00 -04:00"},     // repeated hour
    {"America/New_York", 2020, 3, 8, 2, 30, "2020-03-08 03:30:00 -04:00"},      // skipped hour
    {"America/New_York", 2020, 7, 1, 12, 0, "2020-07-01 12:00:00 -04:00"},      // plain summer
    {"Australia/Lord_Howe", 1981, 3, 1, 0, 10, "1981-03-01 00:40:00 +10:30"},   // half-hour gap, no DST flag
    {"Australia/Lord_Howe", 2020, 4, 5, 1, 45, "2020-04-05 01:45:00 +11:00"},   // repeated half hour
    {"Australia/Lord_Howe", 2020, 10, 4, 2, 10, "2020-10-04 02:40:00 +11:00"},  // skipped half hour
    {"Europe/London", 2021, 10, 31, 1, 15, "2021-10-31 01:15:00 +01:00"},
    {"Europe/London", 2021, 3, 28, 1, 0, "2021-03-28 02:00:00 +01:00"},
};

TEST(ZoneRules, RepeatedAndSkippedClocksResolveOneWayWhateverCameBefore) {
  for (const ZoneCase &c : kZoneCases) {
    for (Way way : {BY_FIELDS, BY_TEXT, BY_LDX}) {
      // As the very first date call of a fresh process.
      qt::PipedChild child = qt::fork_piped();
      ASSERT_GE(child.pid, 0);
      if (child.pid == 0) {
        setenv("TZ", c.zone, 1);
        tzset();
        std::string r = resolve(way, c.y, c.mo, c.d, c.h, c.mi);
        ssize_t w = write(child.fd, r.data(), r.size());
        _exit(w == ssize_t(r.size()) ? 0 : 1);
      }
      char buf[100];
      ssize_t n = read(child.fd, buf, sizeof buf);
      close(child.fd);
      int status = 0;
      ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), c.want) << c.zone << " first call, way " << way;
      // After a winter date and after a summer date in this process.
      PinnedZone z(c.zone);
      for (int month : {1, 7, 1}) {
        prelude(month);
        EXPECT_EQ(resolve(way, c.y, c.mo, c.d, c.h, c.mi), c.want) << c.zone << " after month " << month
                                                                   << ", way " << way;
      }
    }
  }
}

// Historical offsets of the zone database with seconds (local mean time)
// survive the round trip wall clock -> zoned record -> wall clock.
TEST(ZoneRules, OffsetsWithSecondsKeepTheWallClock) {
  struct Case { const char *zone; int y, mo, d, h, mi, s; long offset; };
  const Case cases[] = {
      {"America/New_York", 1880, 6, 1, 12, 0, 0, -(4 * 3600 + 56 * 60 + 2)},
      {"Asia/Kolkata", 1903, 2, 3, 23, 59, 59, 5 * 3600 + 21 * 60 + 10},
      {"Europe/Amsterdam", 1925, 1, 1, 0, 0, 1, 19 * 60 + 32},
  };
  for (const Case &c : cases) {
    PinnedZone z(c.zone);
    ldidate wall, zoned, back;
    ASSERT_EQ(LdiDateConstructN(&wall, c.y, c.mo, c.d, c.h, c.mi, c.s, 0, nullptr, LDI_DATE), 0);
    ASSERT_EQ(LdiDateFromLDX(nullptr, nullptr, &wall, &zoned), 0) << c.zone;
    ASSERT_EQ(LdiDateToLDX(nullptr, nullptr, &zoned, &back), 0);
    EXPECT_EQ(memcmp(&wall, &back, sizeof wall), 0) << c.zone << " " << show(back);
    // The instant is the one the zone database gives for the wall clock.
    ldidate utc;
    const lditz kUtc{0, 0, 0};
    ASSERT_EQ(LdiTimeZoneShift(nullptr, nullptr, &zoned, &kUtc, &utc), 0);
    struct tm tm {};
    tm.tm_year = c.y - 1900;
    tm.tm_mon = c.mo - 1;
    tm.tm_mday = c.d;
    tm.tm_hour = c.h;
    tm.tm_min = c.mi;
    tm.tm_sec = c.s;
    time_t expect = timegm(&tm) - c.offset;
    struct tm u {};
    gmtime_r(&expect, &u);
    char want[40];
    strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S +00:00", &u);
    EXPECT_EQ(show(utc), want) << c.zone;
    // Zero arithmetic does not move it.
    ldiinter none{};
    ldidate same;
    ASSERT_EQ(LdiDateInterAddTZ(nullptr, nullptr, &zoned, &none, &same), 0);
    int32_t order = 9;
    ASSERT_EQ(LdiDateCompare(&same, &zoned, &order), 0);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(show(same), show(zoned));
  }
}

// Every mask the framework uses writes a negative offset below one hour
// and reads it back to the same instant and offset.
TEST(ZoneRules, MasksReadBackNegativeOffsetsBelowAnHour) {
  const char *masks[] = {
      "YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM",     "YYYY-MM-DD\"T\"HH24:MI:SS.FF3TZH:TZM",
      "Dy Mon DD HH24:MI:SS YYYY",             "DD-MON-YY HH24:MI:SS",
      "YYYY-MM-DD HH24:MI:SS \"GMT\"TZH:TZM",  "YYYY-MM-DD HH24:MI:SS.FF9 TZH:TZM",
  };
  const lditz zones[] = {{0, -30, 0}, {0, -1, 0}, {0, -59, 0}, {-1, -30, 0}, {0, 45, 0}, {-9, 0, 0}};
  ldidate ref;
  ASSERT_EQ(LdiDateConstructN(&ref, 2031, 6, 1, 0, 0, 0, 0, nullptr, LDI_TIMESTAMP), 0);
  for (const lditz &z : zones) {
    ldidate d;
    ASSERT_EQ(LdiDateConstructN(&d, 2033, 12, 31, 23, 59, 58, 123000000, &z, LDI_TSTZ), 0);
    for (const char *mask : masks) {
      ldifmt f;
      ASSERT_EQ(LdiParseForOutput(nullptr, nullptr, mask, strlen(mask), &f, sizeof f), 0);
      char text[100];
      size_t n = 0;
      ASSERT_EQ(LdiDateToString(nullptr, nullptr, &d, 9, &f, text, sizeof text, &n), 0);
      ldidate back;
      ASSERT_EQ(LdiDateFromString(nullptr, nullptr, 0, text, n, &f, LDI_TSTZ, &z, &ref, &back, nullptr, 0), 0)
          << mask << " " << text;
      EXPECT_EQ(back.tzhour, d.tzhour) << text;
      EXPECT_EQ(back.tzminute, d.tzminute) << text;
      EXPECT_EQ(show(back, mask), text) << mask;
      int32_t order = 9;
      ASSERT_EQ(LdiDateCompare(&back, &d, &order), 0);
      // Masks without fractions lose them: the instant is then earlier.
      EXPECT_EQ(order, strstr(mask, "FF") ? 0 : -1) << text;
    }
  }
}

// Fields the mask leaves out come from the reference; YY is of its century.
TEST(ZoneRules, MissingFieldsComeFromTheReference) {
  const lditz kUtc{0, 0, 0};
  struct Case { int ry, rmo, rd, rh, rmi, rs; uint32_t rns; const char *mask, *text, *want; };
  const Case cases[] = {
      {2021, 6, 15, 8, 9, 10, 5000, "YYYY-MM-DD", "2024-02-29", "2024-02-29 08:09:10.000005000"},
      {2021, 6, 15, 8, 9, 10, 5000, "HH24:MI", "23:01", "2021-06-15 23:01:10.000005000"},
      {2021, 6, 15, 8, 9, 10, 5000, "SS.FF3", "07.250", "2021-06-15 08:09:07.250000000"},
      {2021, 6, 15, 8, 9, 10, 0, "DD-MON-YY", "01-JAN-24", "2024-01-01 08:09:10.000000000"},
      {1987, 6, 15, 0, 0, 0, 0, "DD-MON-YY", "01-JAN-24", "1924-01-01 00:00:00.000000000"},
      {2199, 1, 1, 0, 0, 0, 0, "YY-MM-DD", "99-12-31", "2199-12-31 00:00:00.000000000"},
      {2021, 6, 15, 15, 0, 0, 0, "MI PM", "20 AM", "2021-06-15 03:20:00.000000000"},
  };
  for (const Case &c : cases) {
    ldidate ref, out;
    ASSERT_EQ(LdiDateConstructN(&ref, c.ry, c.rmo, c.rd, c.rh, c.rmi, c.rs, c.rns, nullptr, LDI_TIMESTAMP), 0);
    ldifmt f;
    ASSERT_EQ(LdiParseForOutput(nullptr, nullptr, c.mask, strlen(c.mask), &f, sizeof f), 0);
    ASSERT_EQ(LdiDateFromString(nullptr, nullptr, 0, c.text, strlen(c.text), &f, LDI_TSTZ, &kUtc, &ref, &out,
                                nullptr, 0), 0) << c.text;
    EXPECT_EQ(show(out, "YYYY-MM-DD HH24:MI:SS.FF9"), c.want) << c.mask << " " << c.text;
  }
  // The JDAT reader keeps its own contract: a default gives the date only.
  ldxctx ctx;
  ASSERT_EQ(ldxini(&ctx, nullptr, nullptr, nullptr, nullptr), 0);
  uint8_t out_fmt[sizeof(ldifmt)];
  ASSERT_EQ(ldxsto(&ctx, "YYYY-MM-DD", 10, out_fmt, sizeof out_fmt), 0);
  ldidate dflt;
  uint8_t jd[7], j[7];
  ASSERT_EQ(LdiDateConstructN(&dflt, 2020, 1, 1, 13, 14, 15, 0, nullptr, LDI_DATE), 0);
  ASSERT_EQ(ldxite(&ctx, &dflt, jd), 0);
  ASSERT_EQ(ldxstd(&ctx, j, jd, "2024-05-06", 10, nullptr), 0);
  const uint8_t want[7] = {0x1B, 0x70, 5, 6, 0, 0, 0};
  EXPECT_EQ(memcmp(j, want, 7), 0);
}

// The field surrogate of the framework, stored with byte 7 zero and the
// kind in byte 14, is a date the routines accept as 1970-01-01 00:00:00 UTC.
TEST(ZoneRules, TimestampSurrogateBytesAreADate) {
  const uint8_t kSurrogate[20] = {0xB2, 0x07, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0};
  ldidate s;
  memcpy(&s, kSurrogate, sizeof s);
  PinnedZone z("America/New_York");
  EXPECT_EQ(show(s, "YYYY-MM-DD HH24:MI:SS.FF3 TZH:TZM"), "1970-01-01 00:00:00.000 +00:00");
  struct Case { int y, mo, d, h; const lditz tz; int order; };
  const Case cases[] = {
      {1970, 1, 1, 0, {0, 0, 0}, 0},          {1969, 12, 31, 19, {0, 0, LDI_TZ_LOCAL}, 0},
      {1970, 1, 1, 1, {0, 0, 0}, -1},         {1969, 12, 31, 23, {0, 0, 0}, 1},
      {1970, 1, 1, 5, {5, 0, 0}, 0},          {2024, 1, 1, 0, {0, 0, 0}, -1},
  };
  for (const Case &c : cases) {
    ldidate d;
    ASSERT_EQ(LdiDateConstructN(&d, c.y, c.mo, c.d, c.h, 0, 0, 0, &c.tz, LDI_TSTZ), 0);
    int32_t order = 9;
    ASSERT_EQ(LdiDateCompare(&s, &d, &order), 0);
    EXPECT_EQ(order, c.order) << show(d);
    ASSERT_EQ(LdiDateCompare(&d, &s, &order), 0);
    EXPECT_EQ(order, -c.order);
  }
  uint8_t arr[LDI_ARRAY_MAX];
  size_t n = 0;
  ASSERT_EQ(LdiDateToArray(&s, arr, sizeof arr, 0, 9, &n, 0), 0);
  const uint8_t kEpoch[13] = {0x1B, 0x3A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 20, 60};
  ASSERT_EQ(n, 13u);
  EXPECT_EQ(memcmp(arr, kEpoch, 13), 0);
  ldidate wall;
  ASSERT_EQ(LdiDateToLDX(nullptr, nullptr, &s, &wall), 0);
  uint8_t jd[7];
  ldxctx ctx;
  ASSERT_EQ(ldxini(&ctx, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(ldxite(&ctx, &s, jd), 0);
  EXPECT_EQ(memcmp(jd, kEpoch, 7), 0);
  // The bytes stay as stored.
  EXPECT_EQ(memcmp(&s, kSurrogate, sizeof s), 0);
  // Other zero-kind records are still refused.
  ldidate bad = s;
  reinterpret_cast<uint8_t *>(&bad)[14] = 2;
  int32_t order;
  EXPECT_EQ(LdiDateCompare(&bad, &s, &order), LDI_EDATE);
}

// Regular expressions take characters from the handle's character set,
// whatever locale the process has set.
TEST(ZoneRules, RegexCharactersFollowTheHandle) {
  int32_t status;
  lxglo *g = lxlinit(nullptr, 0, &status);
  ASSERT_NE(g, nullptr);
  alignas(8) unsigned char hb[2][LXLHD_SIZE];
  lxlhd *utf8 = lxhLaToId("AMERICAN_AMERICA.UTF8", 0, reinterpret_cast<lxlhd *>(hb[0]), 0, g);
  lxlhd *ascii = lxhLaToId("AMERICAN_AMERICA.US7ASCII", 0, reinterpret_cast<lxlhd *>(hb[1]), 0, g);
  ASSERT_NE(utf8, nullptr);
  ASSERT_NE(ascii, nullptr);
  struct Case { const char *pat, *text; int32_t in_utf8, in_ascii; };
  const Case cases[] = {
      {"^.$", "\xc3\xa9", LXREG_OK, LXREG_NOMATCH},        // one character, two bytes
      {"^..$", "\xc3\xa9", LXREG_NOMATCH, LXREG_OK},
      {"^[^a]$", "\xe2\x82\xac", LXREG_OK, LXREG_NOMATCH},  // the euro sign
      {"^gr.n$", "gr\xc3\xbcn", LXREG_OK, LXREG_NOMATCH},
      {"^a.c$", "abc", LXREG_OK, LXREG_OK},
  };
  for (const char *process : {"C", "C.UTF-8"}) {
    PinnedLocale loc(process);
    ASSERT_TRUE(loc.ok()) << process;
    for (const Case &c : cases) {
      for (int which = 0; which < 2; ++which) {
        lxregst st;
        ASSERT_EQ(lxregcomp(&st, c.pat, strlen(c.pat), 0, 0, nullptr, g, which ? ascii : utf8), LXREG_OK);
        EXPECT_EQ(lxregexec(&st, c.text, strlen(c.text), 0, nullptr, 0), which ? c.in_ascii : c.in_utf8)
            << c.pat << " handle " << (which ? "US7ASCII" : "UTF8") << " locale " << process;
        lxregfree(&st);
      }
    }
    // The process's own locale is left as it was.
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), process);
  }
  lxlterm(g);
}

// An escape that is given but empty is an error, not "no escape".
TEST(ZoneRules, LikeRefusesAnEmptyEscape) {
  int32_t err = -1;
  EXPECT_EQ(lxkLike("a%", 2, "a\\%", 3, "", 0, &err, nullptr, nullptr), 0);
  EXPECT_EQ(err, LXK_EESCLEN);
  err = -1;
  EXPECT_EQ(lxkLike("a%", 2, "a\\%", 3, "\\", 1, &err, nullptr, nullptr), 1);
  EXPECT_EQ(err, LXK_OK);
}

}  // namespace
