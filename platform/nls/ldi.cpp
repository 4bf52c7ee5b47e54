// Dates, intervals and numbers (ldi.h): JTIM, JDAT, day-to-second intervals and
// JNUM, with their fixed byte forms.
#include "platform/nls/ldi.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>
#include <algorithm>
#include <cstdlib>

#include "platform/runtime/slrt.h"

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// The range checks test only these two ends, so year 0 is accepted like its neighbours.
constexpr int kMinYear = -4712, kMaxYear = 9999;
// Signed 64-bit on purpose: an unsigned 32-bit nsec compared with it is widened, not wrapped.
constexpr int64_t kNs = 1000000000;
// At this limit an interval is 10^21 nanoseconds, beyond int64_t, which is why totals in
// nanoseconds are held in i128.
constexpr int64_t kMaxInterSec = 1000000000000ll;  // about 31700 years
// The largest forward jump of a zone's clocks (a whole day skipped when a
// zone crossed the date line), with room to spare.
constexpr uint32_t kMaxGap = 2 * 86400;
// Byte 11 of the array form: the zone flags above the hours.
constexpr uint8_t kArrLocal = 0x80, kArrWall = 0x40, kArrHours = 0x3F;

// Days since 1970-01-01 of a proleptic Gregorian date (year 0 is 1 BC).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before, so a leap day is the last
  // day of its shifted year and needs no case of its own. For 1970-01-01: y 1969, era 4, yoe 369,
  // doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down by 399 first: year -1 must
  // land in era -1, not 0. That keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Five months running from March have 153 days, so this integer formula gives the days before a
  // month without a table.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of days_from_civil, through the same shifted year and 400-year eras of 146097 days.
// Any change to one of the two must be matched in the other.
void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // The terms take the leap days out before dividing by 365. The last one matters on a single day:
  // for doe 146096 the sum without it is 146000, giving year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must already be 1 to 12, since it indexes the table; civil_ok tests the month first for this
// reason.
unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : dim[m - 1];
}

// Rounds toward minus infinity, so that times before 1970 split properly: second -1 is day -1 with
// 86399 seconds left over, never a negative time of day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Second 60 is refused, so leap seconds cannot be represented.
bool civil_ok(int64_t y, int mo, int d, int h, int mi, int s) {
  return mo >= 1 && mo <= 12 && d >= 1 && unsigned(d) <= days_in_month(y, unsigned(mo)) && h >= 0 &&
         h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
}

// Hours and minutes must not have opposite signs. With 0 hours the minutes alone carry the sign,
// so -00:30 is hours 0 and minutes -30.
bool tz_ok(int h, int m) {
  if (h < -12 || h > 14 || m < -59 || m > 59) return false;
  return !((h < 0 && m > 0) || (h > 0 && m < 0));
}

int tz_seconds(int h, int m) { return h * 3600 + m * 60; }

// Byte 15 of a record in the process's zone: the seconds of a historical
// offset (local mean time), same sign as the hours; 0 everywhere else.
int zone_seconds(const ldidate *d) { return tz_seconds(d->tzhour, d->tzminute) + int8_t(d->reserved1); }

// The rules every record must meet before the arithmetic here uses it. They also keep table
// indexes such as month - 1 in range.
int32_t check(const ldidate *d) {
  if (!d) return LDI_EARG;
  if (d->kind != LDI_DATE && d->kind != LDI_TIMESTAMP && d->kind != LDI_TSTZ) return LDI_EDATE;
  if (d->year < kMinYear || d->year > kMaxYear) return LDI_EDATE;
  if (!civil_ok(d->year, d->month, d->day, d->hour, d->minute, d->second)) return LDI_EDATE;
  // A plain date has no fraction at all; a non-zero nsec there is an error and is not dropped.
  if (d->nsec >= kNs || (d->kind == LDI_DATE && d->nsec != 0)) return LDI_EDATE;
  if (d->kind == LDI_TSTZ) {
    if (!tz_ok(d->tzhour, d->tzminute) || (d->tzflags & ~(LDI_TZ_LOCAL | LDI_TZ_WALL))) return LDI_EDATE;
    // The wall flag is valid only together with the local flag, and reserved2 then holds the
    // seconds by which a gap moved the clock forward.
    if ((d->tzflags & LDI_TZ_WALL) && (!(d->tzflags & LDI_TZ_LOCAL) || d->reserved2 > kMaxGap)) return LDI_EDATE;
    // reserved1 is read as a signed byte. An offset of -17762 seconds is held as hours -4, minutes
    // -56 and seconds -2; the three must agree in sign, and seconds are allowed only in the
    // process's zone.
    int s = int8_t(d->reserved1);
    if (s && (!(d->tzflags & LDI_TZ_LOCAL) || s < -59 || s > 59 || (s < 0 && (d->tzhour > 0 || d->tzminute > 0)) ||
              (s > 0 && (d->tzhour < 0 || d->tzminute < 0))))
      return LDI_EDATE;
  } else if (d->tzhour || d->tzminute || d->tzflags || d->reserved1) {
    // Kinds without a zone must have their zone fields zero.
    return LDI_EDATE;
  }
  return LDI_OK;
}

// A checked working copy of a record. The field surrogate of the framework
// stores its kind in byte 14 with byte 7 zero (B2 07 01 01, ten zero
// bytes, 05, five zero bytes: 1970-01-01 00:00:00 at +00:00); such a
// record is read as that kind with a fixed zone. Its bytes stay as stored.
int32_t load(const ldidate *in, ldidate *out) {
  // Callers go on with the copy, so they see the corrected kind, and their output may be the same
  // record as their input.
  if (!in) return LDI_EARG;
  *out = *in;
  if (out->kind == 0 && (out->tzflags == LDI_DATE || out->tzflags == LDI_TIMESTAMP || out->tzflags == LDI_TSTZ)) {
    out->kind = out->tzflags;
    // Cleared because the byte held the kind here; left in place it would be taken for zone flags
    // by check and by the offset code.
    out->tzflags = 0;
  }
  return check(out);
}

// Loads two dates into the copies; a and b then point at them.
int32_t load_pair(const ldidate **a, ldidate *a_copy, const ldidate **b, ldidate *b_copy) {
  if (int32_t rc = load(*a, a_copy)) return rc;
  *a = a_copy;
  if (int32_t rc = load(*b, b_copy)) return rc;
  *b = b_copy;
  return LDI_OK;
}

// Seconds of the wall clock since 1970-01-01 00:00:00.
int64_t wall_seconds(const ldidate *d) {
  // The product is 64-bit because days_from_civil returns int64_t. Zone and fraction play no part
  // in the result.
  return days_from_civil(d->year, d->month, d->day) * 86400 + d->hour * 3600 + d->minute * 60 + d->second;
}

bool wall_date(const ldidate *d) { return d->kind == LDI_TSTZ && (d->tzflags & LDI_TZ_WALL); }

// The wall clock a record stands for: a date without zone expanded into
// the process's zone keeps its own, from before a gap moved it on.
int64_t own_wall(const ldidate *d) { return wall_seconds(d) - (wall_date(d) ? int64_t(d->reserved2) : 0); }

// The instant of a record: UTC seconds for LDI_TSTZ, the wall clock else.
int64_t instant(const ldidate *d) {
  // Subtracting the offset turns local time into UTC: 12:00 at +02:00 is 10:00 UTC.
  int64_t w = wall_seconds(d);
  return d->kind == LDI_TSTZ ? w - zone_seconds(d) : w;
}

// The process's offset at a UTC instant, in seconds.
bool local_offset(int64_t t, int *offset) {
  // tm_gmtoff is in seconds east of UTC and includes daylight saving. A failed conversion is
  // passed up, and the callers report it as LDI_ECLOCK.
  time_t tt = time_t(t);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) return false;
  *offset = int(tm.tm_gmtoff);
  return true;
}

// The UTC instant of a wall clock of the process's zone, by the zone's
// offsets alone (no state of earlier calls). A wall clock that occurs twice
// (clocks set back) is the earlier instant, the one under the offset in
// force before the change; one skipped by clocks set forward moves forward
// by the length of the gap.
bool local_instant(int64_t wall, int64_t *t) {
  int before, after;
  // The wall clock is used here as if it were UTC, which is wrong by less than a day. Two days to
  // either side therefore lie before and after the true instant and give the offsets on both sides
  // of a nearby change.
  if (!local_offset(wall - 2 * 86400, &before) || !local_offset(wall + 2 * 86400, &after)) return false;
  int cand[4] = {before, after, 0, 0};
  // These are the offsets in force at the two guessed instants; they catch a change that falls
  // between the probes.
  if (!local_offset(wall - before, &cand[2]) || !local_offset(wall - after, &cand[3])) return false;
  bool found = false;
  int64_t best = 0;
  for (int o : cand) {
    int64_t c = wall - o;
    int at;
    if (!local_offset(c, &at)) return false;
    // A candidate counts only if its own offset is really in force at the instant it leads to.
    // Clocks set back from +2 to +1 at 01:00 UTC: wall 02:30 fits both 00:30 and 01:30 UTC, and
    // 00:30 is taken. Clocks set forward from +1 to +2 at 01:00 UTC: wall 02:30 fits none, so the
    // old offset gives 01:30 UTC, which shows as 03:30.
    if (at == o && (!found || c < best)) {
      best = c;
      found = true;
    }
  }
  *t = found ? best : wall - before;
  return true;
}

// Fills the wall-clock fields of a record from wall seconds.
int32_t set_wall(ldidate *d, int64_t wall) {
  // The floor keeps rest within 0 to 86399, so the hour, minute and second below are in range for
  // times before 1970 too.
  int64_t days = floor_div(wall, 86400), rest = wall - days * 86400;
  int64_t y;
  unsigned m, dd;
  civil_from_days(days, &y, &m, &dd);
  // The year is tested while still 64 bits wide, before it is narrowed to int16_t, and before any
  // field of d has been changed.
  if (y < kMinYear || y > kMaxYear) return LDI_EOVERFLOW;
  d->year = int16_t(y);
  d->month = uint8_t(m);
  d->day = uint8_t(dd);
  d->hour = uint8_t(rest / 3600);
  d->minute = uint8_t(rest / 60 % 60);
  d->second = uint8_t(rest % 60);
  return LDI_OK;
}

// The record of kind k for an instant (UTC seconds for LDI_TSTZ) in zone tz.
int32_t from_instant(ldidate *out, int kind, int64_t t, uint32_t nsec, const lditz *tz) {
  // The record is built in a local and copied out at the end, so a failing call leaves out as it
  // was.
  ldidate d{};
  d.kind = uint8_t(kind);
  d.nsec = kind == LDI_DATE ? 0 : nsec;
  int64_t wall = t;
  if (kind == LDI_TSTZ) {
    int off = 0;
    // Only the local flag is taken from tz. The wall flag is dropped here, and callers that need
    // it set it again afterwards.
    uint8_t flags = tz ? (tz->flags & LDI_TZ_LOCAL) : 0;
    // In the process's zone the hours and minutes in tz are ignored; the offset is looked up for
    // this very instant.
    if (flags) {
      if (!local_offset(t, &off)) return LDI_ECLOCK;
      // Keeps an offset from the system within the hours that tz_ok accepts, so the record made
      // here passes check later.
      if (off < -(12 * 3600 + 59 * 60 + 59) || off > 14 * 3600) return LDI_ECLOCK;
    } else if (tz) {
      if (!tz_ok(tz->hours, tz->minutes)) return LDI_EARG;
      off = tz_seconds(tz->hours, tz->minutes);
    }
    // Truncation toward zero keeps hours, minutes and seconds of one sign.
    d.tzhour = int8_t(off / 3600);
    d.tzminute = int8_t(off % 3600 / 60);
    // Non-zero only for an offset with odd seconds from the system; a fixed zone is given in whole
    // minutes and leaves 0.
    d.reserved1 = uint8_t(int8_t(off % 60));
    d.tzflags = flags;
    wall = t + off;
  }
  if (int32_t rc = set_wall(&d, wall)) return rc;
  *out = d;
  return LDI_OK;
}

// A date without zone in the process's zone (LDI_TZ_WALL): resolved as a
// wall clock of the zone is, remembering how far a gap moved it on, so
// that its own wall clock comes back unchanged.
int32_t from_wall(ldidate *out, int64_t wall, uint32_t nsec) {
  // The probe is thrown away; it serves to refuse years out of range before the zone is looked up.
  ldidate probe{};
  if (int32_t rc = set_wall(&probe, wall)) return rc;
  int64_t t;
  if (!local_instant(wall, &t)) return LDI_ECLOCK;
  const lditz local{0, 0, LDI_TZ_LOCAL};
  ldidate d;
  if (int32_t rc = from_instant(&d, LDI_TSTZ, t, nsec, &local)) return rc;
  // For a clock time that exists the shift is 0. For 02:30 in a one-hour gap the record shows
  // 03:30 and the shift is 3600, which own_wall takes off again.
  int64_t shift = wall_seconds(&d) - wall;
  if (shift < 0 || shift > kMaxGap) return LDI_ECLOCK;
  d.tzflags |= LDI_TZ_WALL;
  d.reserved2 = uint32_t(shift);
  *out = d;
  return LDI_OK;
}

// Cuts and does not round: 123456789 at precision 3 has unit 1000000 and becomes 123000000.
// Precision 0 gives 0. fprec indexes the table, so callers must keep it within 0 to 9.
uint32_t cut_fraction(uint32_t nsec, int fprec) {
  static const uint32_t p10[] = {1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
  uint32_t unit = p10[fprec];
  return nsec / unit * unit;
}

// Brings a signed total into the interval form: sec may be negative, nsec is always 0 to 999999999
// and counts upward from sec.
int32_t normalise(i128 total_ns, int unit, int fprec, ldiinter *out) {
  i128 sec = total_ns / kNs, ns = total_ns % kNs;
  // -1.5 seconds divides into -1 and -500000000 and becomes sec -2, nsec 500000000. As the
  // fraction is cut after this step, -1.25 at precision 1 becomes -2 + 0.7, which is -1.3: cutting
  // goes toward minus infinity.
  if (ns < 0) { ns += kNs; sec -= 1; }
  // Tested before sec is narrowed to 64 bits; out is untouched on failure.
  if (sec > kMaxInterSec || sec < -kMaxInterSec) return LDI_EINTER;
  out->sec = int64_t(sec);
  out->nsec = cut_fraction(uint32_t(ns), fprec);
  out->unit = uint8_t(unit);
  out->fprec = uint8_t(fprec);
  return LDI_OK;
}

// ---- JNUM ----

// A decimal of base-100 digits: value = sum(dig[i] * 100^(exp - i)).
struct Dec {
  bool neg = false;
  // The power of 100 of the first pair. 123.45 has exp 1 and the pairs 1, 23, 45: 1 * 100 + 23 +
  // 45 / 100.
  int exp = 0;
  int n = 0;        // 0 means zero
  uint8_t dig[21];
};

// Decimal digits (most significant first, no sign) with scale fraction
// digits, rounded half up to 20 base-100 digits.
bool dec_from_digits(const std::string &digits, int scale, bool neg, Dec *out) {
  // scale must not be negative; big_to_num and lnxren append zeros first to make sure of that.
  std::string s = digits;
  // Pairs must line up with the decimal point, so fraction and whole part are each padded to an
  // even length. Digits 12345 with scale 2 become 012345: pairs 01, 23, 45 and exp 1.
  if (scale % 2) { s.push_back('0'); ++scale; }
  int intlen = int(s.size()) - scale;
  if (intlen < 0) { s.insert(0, size_t(-intlen), '0'); intlen = 0; }
  if (intlen % 2) { s.insert(0, 1, '0'); ++intlen; }
  Dec d;
  d.neg = neg;
  int pairs = int(s.size()) / 2;
  int exp = intlen / 2 - 1;
  int first = 0;
  // Each leading zero pair dropped lowers exp by one. Digit 5 with scale 4 becomes 0005, and the
  // result is the pair 5 with exp -2.
  while (first < pairs && s[2 * first] == '0' && s[2 * first + 1] == '0') { ++first; --exp; }
  int last = pairs;
  while (last > first && s[2 * last - 2] == '0' && s[2 * last - 1] == '0') --last;
  if (first == last) { *out = Dec{}; return true; }
  int cnt = last - first;
  uint8_t buf[64];
  int k = 0;
  // No more than 22 pairs are copied: the 20 that are kept and the next one, which decides the
  // rounding, lie within them.
  for (int i = first; i < last && k < 22; ++i) buf[k++] = uint8_t((s[2 * i] - '0') * 10 + (s[2 * i + 1] - '0'));
  if (cnt > 20) {
    // Pair 21 alone decides. The sign plays no part, so a half goes away from zero for negative
    // numbers as well.
    bool up = buf[20] >= 50;
    cnt = 20;
    for (int i = cnt - 1; up && i >= 0; --i) {
      // A pair that reaches 100 becomes 0 and the carry goes on to the pair before it.
      if (++buf[i] == 100) buf[i] = 0;
      else up = false;
    }
    if (up) {  // 99..99 rounded to 1 followed by zeros
      buf[0] = 1;
      cnt = 1;
      ++exp;
    }
    while (cnt > 0 && buf[cnt - 1] == 0) --cnt;
  }
  // The limits come from the exponent byte. Exponent 61 gives 0xFE for positive and 0x01 for
  // negative numbers, leaving 0xFF and 0x00 to the infinities; -64 gives 0x81 and 0x7E, leaving
  // 0x80 to zero.
  if (exp > 61) return false;
  if (exp < -64) { *out = Dec{}; return true; }  // below the smallest number
  d.exp = exp;
  d.n = cnt;
  memcpy(d.dig, buf, size_t(cnt));
  *out = d;
  return true;
}

std::string u128_digits(u128 v) {
  if (v == 0) return "0";
  char b[48];
  // 48 characters are ample, as the largest 128-bit value has 39 digits.
  int i = 48;
  while (v) { b[--i] = char('0' + int(v % 10)); v /= 10; }
  return std::string(b + i, size_t(48 - i));
}

// 123.45 becomes C2 02 18 2E and -123.45 becomes 3D 64 4E 38 66. With these forms a plain byte
// comparison of two numbers gives their numeric order.
int32_t dec_encode(const Dec &d, uint8_t *out, size_t *outlen) {
  uint8_t b[LNX_MAX];
  size_t k = 0;
  if (d.n == 0) {
    // Zero is this single byte, whatever the sign says.
    b[k++] = 0x80;
  } else if (!d.neg) {
    b[k++] = uint8_t(0xC1 + d.exp);
    for (int i = 0; i < d.n; ++i) b[k++] = uint8_t(d.dig[i] + 1);
  } else {
    // For negative numbers the exponent and the digits run backwards, so that a larger magnitude
    // sorts lower.
    b[k++] = uint8_t(0x3E - d.exp);
    for (int i = 0; i < d.n; ++i) b[k++] = uint8_t(101 - d.dig[i]);
    // 102 is above every digit byte (at most 101), so -1.2 sorts above -1.23 although it is the
    // shorter one. With all 20 pairs in use the byte is left out.
    if (d.n < 20) b[k++] = 102;
  }
  // The result is complete before room is tested, so neither out nor outlen changes on failure.
  if (!out || !outlen || *outlen < k) return LDI_EROOM;
  memcpy(out, b, k);
  *outlen = k;
  return LDI_OK;
}

int32_t dec_decode(const uint8_t *p, size_t len, Dec *d) {
  if (!p || len == 0 || len > LNX_MAX) return LDI_ENUMBER;
  *d = Dec{};
  uint8_t e = p[0];
  if (e == 0x80) return len == 1 ? LDI_OK : LDI_ENUMBER;
  if (e == 0xFF || e == 0x00) return LDI_ENUMBER;  // the infinities are not numbers to convert
  d->neg = e < 0x80;
  d->exp = d->neg ? 0x3E - e : e - 0xC1;
  size_t end = len;
  // The closing 102 belongs to negative numbers only and is not a digit; the digit test below
  // would refuse it.
  if (d->neg && end > 1 && p[end - 1] == 102) --end;
  // At least one digit pair must follow the exponent byte and at most 20, which is what dec_encode
  // writes and what fits in dig.
  if (end - 1 > 20 || end < 2) return LDI_ENUMBER;
  for (size_t i = 1; i < end; ++i) {
    // Undoes the two digit forms of dec_encode. A byte outside 0 to 99 after that is an error,
    // since the digit arithmetic built on it relies on that range.
    int v = d->neg ? 101 - p[i] : p[i] - 1;
    if (v < 0 || v > 99) return LDI_ENUMBER;
    d->dig[d->n++] = uint8_t(v);
  }
  return LDI_OK;
}

// ---- formats ----

enum Tok : uint8_t {
  // These codes are what a parsed format stores. T_LIT is followed by a length and its bytes, the
  // name tokens and T_AMPM by a letter-case byte, T_FF by a digit count. LdiDateToString and
  // parse_date must both step over exactly these extra bytes, or they lose their place.
  T_LIT = 1, T_YYYY, T_YY, T_MM, T_MON, T_MONTH, T_DD, T_DY, T_DAY, T_HH24, T_HH12, T_MI, T_SS, T_FF,
  T_AMPM, T_TZH, T_TZM,
};
enum : uint8_t { C_UPPER = 0, C_CAP = 1, C_LOWER = 2 };
// Marks a format filled in by LdiParseForOutput; printing and reading refuse one without it.
constexpr uint8_t kFmtMagic = 0xD7;

const char *const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char *const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// kw must be in capitals, since only the text is converted. The length test comes first, so
// nothing beyond left is read.
bool match_ci(const char *p, size_t left, const char *kw) {
  size_t n = strlen(kw);
  if (left < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (toupper(static_cast<unsigned char>(p[i])) != kw[i]) return false;
  return true;
}

// Reads two characters, so it may be called only after a keyword of at least two letters has
// matched. MON asks for capitals, Mon for a capital first letter, mon for small letters.
uint8_t letter_case(const char *p) {
  bool u0 = isupper(static_cast<unsigned char>(p[0])), u1 = isupper(static_cast<unsigned char>(p[1]));
  return u0 ? (u1 ? C_UPPER : C_CAP) : C_LOWER;
}

struct Out {
  char *buf;
  size_t cap, n = 0;
  bool over = false;
  void put(const char *s, size_t k) {
    // The >= keeps one byte free for the closing zero. Once set, over stays set, even if a later
    // and shorter piece would fit.
    if (n + k >= cap) { over = true; return; }
    memcpy(buf + n, s, k);
    n += k;
  }
  // Zero-padded to width, as "%0*lld" writes it; every row of a listing
  // formats several, so the digits are made here, not by a format.
  void num(int64_t v, int width) {
    char t[32];
    if (v < 0) {
      int k = snprintf(t, sizeof t, "%0*lld", width, static_cast<long long>(v));
      put(t, size_t(k));
      return;
    }
    // Digits are written from the end of the buffer backwards, then filled up with zeros: 7 at
    // width 2 gives 07. A value wider than width is written in full.
    char *e = t + sizeof t, *p = e;
    uint64_t u = uint64_t(v);
    do {
      *--p = char('0' + u % 10);
      u /= 10;
    } while (u);
    while (e - p < width && p > t) *--p = '0';
    put(p, size_t(e - p));
  }
  void name(const char *s, size_t len, uint8_t c) {
    // The longest names used here have nine letters, so 16 bytes are enough.
    char t[16];
    for (size_t i = 0; i < len; ++i) {
      char ch = s[i];
      if (c == C_UPPER || (c == C_CAP && i == 0)) ch = char(toupper(static_cast<unsigned char>(ch)));
      else ch = char(tolower(static_cast<unsigned char>(ch)));
      t[i] = ch;
    }
    put(t, len);
  }
};

}  // namespace

extern "C" {

int32_t sLdiGetDate(ldidate *out, int32_t kind, int32_t, int32_t) {
  if (!out || (kind != LDI_DATE && kind != LDI_TIMESTAMP && kind != LDI_TSTZ)) return LDI_EARG;
  uint64_t ns = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  int64_t t = int64_t(ns / uint64_t(kNs));
  uint32_t frac = uint32_t(ns % uint64_t(kNs));
  lditz local{0, 0, LDI_TZ_LOCAL};
  // With a zone the instant is passed on as UTC. For the kinds without one the offset is added
  // below, so that they hold the local wall clock.
  if (kind == LDI_TSTZ) return from_instant(out, kind, t, frac, &local);
  int off;
  if (!local_offset(t, &off)) return LDI_ECLOCK;
  return from_instant(out, kind, t + off, frac, nullptr);
}

int32_t LdiDateConstructN(ldidate *out, int32_t year, int32_t month, int32_t day, int32_t hour,
                          int32_t minute, int32_t second, uint32_t nsec, const lditz *tz, int32_t kind) {
  if (!out || (kind != LDI_DATE && kind != LDI_TIMESTAMP && kind != LDI_TSTZ)) return LDI_EARG;
  // Done before any arithmetic, so the day count works on a real calendar date.
  if (year < kMinYear || year > kMaxYear || !civil_ok(year, month, day, hour, minute, second) ||
      nsec >= kNs || (kind == LDI_DATE && nsec))
    return LDI_EDATE;
  int64_t wall = days_from_civil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
                 second;
  if (kind != LDI_TSTZ) return from_instant(out, kind, wall, nsec, nullptr);
  if (tz && (tz->flags & LDI_TZ_LOCAL)) {
    int64_t t;
    // A time skipped by the clocks moves forward, so the fields of the record can differ from the
    // arguments: 02:30 in a one-hour gap comes out as 03:30.
    if (!local_instant(wall, &t)) return LDI_ECLOCK;
    return from_instant(out, kind, t, nsec, tz);
  }
  int h = tz ? tz->hours : 0, m = tz ? tz->minutes : 0;
  if (!tz_ok(h, m)) return LDI_EARG;
  // The offset is taken off here and added again by from_instant: 12:00 at +02:00 passes through
  // as 10:00 UTC and is stored as 12:00. A null tz means offset 0.
  return from_instant(out, kind, wall - tz_seconds(h, m), nsec, tz);
}

int32_t LdiDateExtract(lxglo *, lxlhd *, const ldidate *d, uint32_t fields, int32_t *out) {
  ldidate d_copy;
  if (int32_t rc = load(d, &d_copy)) return rc;
  d = &d_copy;
  if (!out) return LDI_EARG;
  // The order is that of the bits in fields: bit 0 is the year, bit 8 the zone minutes.
  const int32_t values[] = {d->year, d->month, d->day, d->hour, d->minute, d->second, int32_t(d->nsec),
                            d->tzhour, d->tzminute};
  // Values are packed without gaps: a mask with bits 0 and 3 writes the year to out[0] and the
  // hour to out[1]. The caller must provide one slot for each bit set.
  for (int bit = 0; bit < 9; ++bit)
    if (fields & (1u << bit)) *out++ = values[bit];
  return LDI_OK;
}

int32_t LdiDateExtractTZ(lxglo *, lxlhd *, const ldidate *d, lditz *out) {
  ldidate d_copy;
  if (int32_t rc = load(d, &d_copy)) return rc;
  d = &d_copy;
  if (!out) return LDI_EARG;
  // Without a zone there is nothing to report, and offset 0 would be taken for UTC.
  if (d->kind != LDI_TSTZ) return LDI_EDATE;
  *out = lditz{d->tzhour, d->tzminute, uint8_t(d->tzflags & LDI_TZ_LOCAL)};
  return LDI_OK;
}

int32_t LdiTimeZoneShift(lxglo *, lxlhd *, const ldidate *d, const lditz *tz, ldidate *out) {
  ldidate d_copy;
  if (int32_t rc = load(d, &d_copy)) return rc;
  d = &d_copy;
  if (!tz || !out) return LDI_EARG;
  if (d->kind != LDI_TSTZ) return LDI_EDATE;
  // The instant stays the same and only its display changes: 13:00 at +02:00 is 11:00 UTC and
  // becomes 06:00 at -05:00.
  return from_instant(out, LDI_TSTZ, instant(d), d->nsec, tz);
}

int32_t LdiDateDateSubtract(lxglo *, lxlhd *, const ldidate *a, const ldidate *b, ldiinter *out,
                            int32_t fprec) {
  ldidate a_copy, b_copy;
  if (int32_t rc = load_pair(&a, &a_copy, &b, &b_copy)) return rc;
  if (!out || fprec < 0 || fprec > 9) return LDI_EARG;
  // The full span of years is more than 4 * 10^11 seconds, which in nanoseconds exceeds 64 bits,
  // hence the 128-bit arithmetic.
  i128 ns = (i128(instant(a)) - instant(b)) * kNs + (i128(a->nsec) - b->nsec);
  return normalise(ns, LDIU_DAY, fprec, out);
}

int32_t LdiDateInterAddTZ(lxglo *, lxlhd *, const ldidate *d, const ldiinter *i, ldidate *out) {
  ldidate d_copy;
  if (int32_t rc = load(d, &d_copy)) return rc;
  d = &d_copy;
  if (!i || !out || i->nsec >= kNs) return LDI_EARG;
  // A date without zone moves on its own wall clock, not its instant.
  const bool wall = wall_date(d);
  i128 ns = i128(wall ? own_wall(d) : instant(d)) * kNs + d->nsec + i128(i->sec) * kNs + i->nsec;
  i128 t = ns / kNs, frac = ns % kNs;
  // Borrows a second, so that the fraction is never negative for times before 1970.
  if (frac < 0) { frac += kNs; t -= 1; }
  // Half the 64-bit range leaves room for the offsets added later; years out of range are then
  // refused by set_wall.
  if (t > INT64_MAX / 2 || t < INT64_MIN / 2) return LDI_EOVERFLOW;
  if (wall) return from_wall(out, int64_t(t), uint32_t(frac));
  // With the local flag the offset is looked up again for the new instant; a fixed zone keeps its
  // hours and minutes.
  lditz tz{d->tzhour, d->tzminute, d->tzflags};
  return from_instant(out, d->kind, int64_t(t), uint32_t(frac), d->kind == LDI_TSTZ ? &tz : nullptr);
}

int32_t LdiDateCompare(const ldidate *a, const ldidate *b, int32_t *order) {
  ldidate a_copy, b_copy;
  if (int32_t rc = load_pair(&a, &a_copy, &b, &b_copy)) return rc;
  if (!order) return LDI_EARG;
  // Records with zones compare by instant, so 12:00 at +02:00 equals 10:00 at +00:00. The fraction
  // counts only when the seconds are equal.
  int64_t ta = instant(a), tb = instant(b);
  *order = ta != tb ? (ta < tb ? -1 : 1) : (a->nsec != b->nsec ? (a->nsec < b->nsec ? -1 : 1) : 0);
  return LDI_OK;
}

// Accepts an optional sign and then digits only: no blanks, no fraction. The text needs no closing
// zero.
int32_t LdiInterFromString(const char *text, size_t len, int32_t unit, ldiinter *out) {
  if (!text || !out || unit < LDIU_DAY || unit > LDIU_SECOND) return LDI_EARG;
  size_t i = 0;
  bool neg = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // Reached for an empty text and for a sign with nothing after it.
  if (i == len) return LDI_EARG;
  int64_t v = 0;
  for (; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return LDI_EARG;
    // Tested before multiplying, so v * 10 + 9 still fits in 64 bits and negating it later cannot
    // overflow.
    if (v > (INT64_MAX - 9) / 10) return LDI_EINTER;
    v = v * 10 + (text[i] - '0');
  }
  if (neg) v = -v;
  switch (unit) {
    case LDIU_DAY: return LdiInterConstruct(out, v, 0, 0, 0, 0, unit);
    case LDIU_HOUR: return LdiInterConstruct(out, 0, v, 0, 0, 0, unit);
    case LDIU_MINUTE: return LdiInterConstruct(out, 0, 0, v, 0, 0, unit);
    default: return LdiInterConstruct(out, 0, 0, 0, v, 0, unit);
  }
}

int32_t LdiDateInterAdd(lxglo *glo, lxlhd *lang, const ldidate *d, const ldiinter *i, ldidate *out) {
  return LdiDateInterAddTZ(glo, lang, d, i, out);
}

int32_t LdiDateInterSubtract(lxglo *glo, lxlhd *lang, const ldidate *d, const ldiinter *i, ldidate *out) {
  return LdiDateInterSubtractTZ(glo, lang, d, i, out);
}

// The ends belong to the ranges, so two that merely touch overlap: days 1 to 5 and days 5 to 9
// give 1. Each start must not lie after its own end; this is not tested.
int32_t LdiDateDateOverlap(const ldidate *s1, const ldidate *e1, const ldidate *s2, const ldidate *e2,
                           int32_t *flag) {
  if (!flag) return LDI_EARG;
  int32_t a = 0, b = 0;
  // Overlap: each range starts no later than the other ends.
  if (int32_t rc = LdiDateCompare(s1, e2, &a)) return rc;
  if (int32_t rc = LdiDateCompare(s2, e1, &b)) return rc;
  *flag = a <= 0 && b <= 0 ? 1 : 0;
  return 0;
}

int32_t LdiDateCopy(const ldidate *src, ldidate *dst, int32_t kind) {
  (void)kind;
  if (!dst) return LDI_EARG;
  ldidate c;
  // Used only as a test. The bytes copied are those of src, so a record with its kind in byte 14
  // keeps that form.
  if (int32_t rc = load(src, &c)) return rc;
  *dst = *src;
  return 0;
}

int32_t LdiInterConstruct(ldiinter *out, int64_t days, int64_t hours, int64_t minutes, int64_t seconds,
                          int64_t nsec, int32_t unit) {
  if (!out || unit < LDIU_DAY || unit > LDIU_SECOND) return LDI_EARG;
  // Each part may reach twice the interval limit, so large parts of opposite sign can still cancel
  // out; normalise holds the sum to the real limit.
  const i128 lim = i128(kMaxInterSec) * 2;
  for (i128 v : {i128(days) * 86400, i128(hours) * 3600, i128(minutes) * 60, i128(seconds)})
    if (v > lim || v < -lim) return LDI_EINTER;
  // Parts may have different signs: 1 day and -1 hour make 82800 seconds. nsec may be negative or
  // more than a second, and -1 alone gives sec -1, nsec 999999999.
  i128 total = (i128(days) * 86400 + i128(hours) * 3600 + i128(minutes) * 60 + seconds) * kNs + nsec;
  return normalise(total, unit, 9, out);
}

int32_t LdiInterInterAdd(const ldiinter *a, const ldiinter *b, ldiinter *out) {
  if (!a || !b || !out || a->nsec >= kNs || b->nsec >= kNs) return LDI_EARG;
  i128 total = (i128(a->sec) + b->sec) * kNs + a->nsec + b->nsec;
  // The finer of the two precisions is kept, so the sum loses no digits. The unit is the one with
  // the lower code, which is the larger unit.
  int fprec = a->fprec > b->fprec ? a->fprec : b->fprec;
  return normalise(total, a->unit < b->unit ? a->unit : b->unit, fprec > 9 ? 9 : fprec, out);
}

int32_t LdiInterToNumber(const ldiinter *i, int32_t unit, uint8_t *num, size_t *numlen) {
  if (!i || i->nsec >= kNs) return LDI_EARG;
  static const int64_t unit_s[] = {86400, 3600, 60, 1};
  if (unit < LDIU_DAY || unit > LDIU_SECOND) return LDI_EARG;
  i128 total = i128(i->sec) * kNs + i->nsec;
  bool neg = total < 0;
  // The sign is set aside, so the division below works on magnitudes and needs no rounding rule
  // for negative values.
  u128 mag = neg ? u128(-total) : u128(total);
  // 36 hours in days: 129600 / 86400 gives 1 with half a day left, the next digit is 5, and the
  // result is digits 15 with scale 1.
  u128 den = u128(unit_s[unit - LDIU_DAY]) * kNs;
  // Integer part, then fraction digits by long division: 46 significant
  // digits are enough to round 40 exactly (half up on the digit pair).
  std::string digits = u128_digits(mag / den);
  u128 rem = mag % den;
  int scale = 0;
  // Zeros before the first other digit do not count, so a very small value still gets its full 46
  // digits.
  size_t significant = digits == "0" ? 0 : digits.size();
  // Ends early when the division comes out even; a third of a day would go on for ever without the
  // digit limit.
  while (rem != 0 && significant < 46) {
    rem *= 10;
    digits.push_back(char('0' + int(rem / den)));
    rem %= den;
    ++scale;
    if (significant || digits.back() != '0') ++significant;
  }
  Dec d;
  if (!dec_from_digits(digits, scale, neg, &d)) return LDI_ENUMBER;
  return dec_encode(d, num, numlen);
}

int32_t LdiDateToArray(const ldidate *d, uint8_t *out, size_t room, int32_t, int32_t fprec, size_t *outlen,
                       int32_t) {
  ldidate d_copy;
  if (int32_t rc = load(d, &d_copy)) return rc;
  d = &d_copy;
  if (!out || fprec < 0 || fprec > 9) return LDI_EARG;
  // 7 bytes for date and time, 4 more for the nanoseconds, 2 more for the zone.
  size_t need = d->kind == LDI_TSTZ ? 13 : d->kind == LDI_TIMESTAMP ? 11 : 7;
  if (room < need) return LDI_EROOM;
  // Two zone bytes hold hours, minutes and the flags; seconds of an offset
  // or a gap shift would be lost without a word.
  if (need > 11 && (d->reserved1 || (wall_date(d) && d->reserved2))) return LDI_EZONE;
  int64_t t = instant(d);  // UTC fields for a zone, the wall clock else
  int64_t days = floor_div(t, 86400), rest = t - days * 86400;
  int64_t y;
  unsigned m, dd;
  civil_from_days(days, &y, &m, &dd);
  // The added 5000 makes each year positive: -4712 is stored as 288 and 9999 as 14999. With the
  // high byte first, the bytes sort in the order of time.
  uint16_t yb = uint16_t(y + 5000);
  out[0] = uint8_t(yb >> 8);
  out[1] = uint8_t(yb);
  out[2] = uint8_t(m);
  out[3] = uint8_t(dd);
  out[4] = uint8_t(rest / 3600);
  out[5] = uint8_t(rest / 60 % 60);
  out[6] = uint8_t(rest % 60);
  if (need > 7) {
    uint32_t ns = cut_fraction(d->nsec, fprec);
    out[7] = uint8_t(ns >> 24);
    out[8] = uint8_t(ns >> 16);
    out[9] = uint8_t(ns >> 8);
    out[10] = uint8_t(ns);
  }
  if (need > 11) {
    // Hours -12 to 14 become 8 to 34, which fits in the six bits below the two flags.
    out[11] = uint8_t(uint8_t(d->tzhour + 20) | (d->tzflags & LDI_TZ_LOCAL ? kArrLocal : 0) |
                      (d->tzflags & LDI_TZ_WALL ? kArrWall : 0));
    // Minutes -59 to 59 become 1 to 119.
    out[12] = uint8_t(d->tzminute + 60);
  }
  if (outlen) *outlen = need;
  return LDI_OK;
}

// No length is passed: the caller must supply 7, 11 or 13 bytes according to kind.
int32_t LdiDateFromArray(const uint8_t *in, int32_t kind, int32_t fprec, int32_t, ldidate *out, int32_t) {
  if (!in || !out || fprec < 0 || fprec > 9) return LDI_EARG;
  if (kind != LDI_DATE && kind != LDI_TIMESTAMP && kind != LDI_TSTZ) return LDI_EARG;
  int64_t y = int64_t((in[0] << 8) | in[1]) - 5000;
  // One year more is let through at each end, as the fields may be UTC: 9999-12-31 23:00 at -05:00
  // is stored as 10000-01-01 04:00.
  if (y < kMinYear - 1 || y > kMaxYear + 1 || !civil_ok(y, in[2], in[3], in[4], in[5], in[6])) return LDI_EDATE;
  uint32_t ns = 0;
  if (kind != LDI_DATE) {
    ns = (uint32_t(in[7]) << 24) | (uint32_t(in[8]) << 16) | (uint32_t(in[9]) << 8) | in[10];
    if (ns >= kNs) return LDI_EDATE;
    ns = cut_fraction(ns, fprec);
  }
  // Shown in the zone it was written for at offset 0 (or with no zone):
  // the wall clock is the array's own fields, which the way through the
  // instant would give back unchanged.
  if (y >= kMinYear && y <= kMaxYear && (kind != LDI_TSTZ || (in[11] == 20 && in[12] == 60))) {
    ldidate d{};
    d.year = int16_t(y);
    d.month = in[2];
    d.day = in[3];
    d.hour = in[4];
    d.minute = in[5];
    d.second = in[6];
    d.kind = uint8_t(kind);
    d.nsec = ns;
    *out = d;
    return LDI_OK;
  }
  int64_t t = days_from_civil(y, in[2], in[3]) * 86400 + in[4] * 3600 + in[5] * 60 + in[6];
  if (kind != LDI_TSTZ) {
    // The extra year allowed above is meant for UTC fields only; without a zone the fields are the
    // date itself.
    if (y < kMinYear || y > kMaxYear) return LDI_EDATE;
    return from_instant(out, kind, t, ns, nullptr);
  }
  // The offset as written, fixed here; the flags come back after it.
  uint8_t flags = (in[11] & kArrLocal ? LDI_TZ_LOCAL : 0) | (in[11] & kArrWall ? LDI_TZ_WALL : 0);
  // The same rule as in check: the wall flag needs the local flag.
  if (flags == LDI_TZ_WALL) return LDI_EDATE;
  // Flags stay 0 here, so from_instant uses the written offset and does not look up what the
  // process's zone says for that instant.
  lditz tz{int8_t((in[11] & kArrHours) - 20), int8_t(in[12] - 60), 0};
  if (!tz_ok(tz.hours, tz.minutes)) return LDI_EDATE;
  ldidate d;
  int32_t rc = from_instant(&d, kind, t, ns, &tz);
  // A local year out of range means the array holds a bad date, so it is reported as one.
  if (rc) return rc == LDI_EOVERFLOW ? LDI_EDATE : rc;
  d.tzflags = flags;
  *out = d;
  return LDI_OK;
}

int32_t LdiParseForOutput(lxglo *, lxlhd *, const char *fmt, size_t fmtlen, ldifmt *out, size_t room) {
  if (!fmt || !out || room < sizeof(ldifmt)) return LDI_EARG;
  // Filled in a local first, so a format that fails to parse leaves out untouched.
  uint8_t code[sizeof out->code];
  size_t k = 0;
  auto emit = [&](std::initializer_list<uint8_t> bytes) {
    // A token is written whole or not at all, never without its extra byte.
    if (k + bytes.size() > sizeof code) return false;
    for (uint8_t b : bytes) code[k++] = b;
    return true;
  };
  auto emit_lit = [&](const char *s, size_t n) {
    while (n) {
      // The length is stored in one byte, so long literals are split into pieces of at most 200.
      size_t c = n > 200 ? 200 : n;
      if (k + 2 + c > sizeof code) return false;
      code[k++] = T_LIT;
      code[k++] = uint8_t(c);
      memcpy(code + k, s, c);
      k += c;
      s += c;
      n -= c;
    }
    return true;
  };
  const char *p = fmt, *end = fmt + fmtlen;
  while (p < end) {
    size_t left = size_t(end - p);
    // Keywords are tried longest first: YYYY before YY, MONTH before MON, HH24 and HH12 before HH.
    // In another order the short one would match and leave the rest of the word as an error.
    bool ok;
    if (*p == '"') {
      const char *q = static_cast<const char *>(memchr(p + 1, '"', left - 1));
      // A quote that is never closed is an error. There is no way to write a quote inside a quoted
      // text, and an empty pair of quotes adds nothing.
      if (!q) return LDI_EFORMAT;
      ok = emit_lit(p + 1, size_t(q - p - 1));
      p = q + 1;
    } else if (*p && strchr("-/,.;: ", *p)) {
      ok = emit_lit(p, 1);
      ++p;
    } else if (match_ci(p, left, "YYYY")) { ok = emit({T_YYYY}); p += 4; }
    else if (match_ci(p, left, "YY")) { ok = emit({T_YY}); p += 2; }
    else if (match_ci(p, left, "MONTH")) { ok = emit({T_MONTH, letter_case(p)}); p += 5; }
    else if (match_ci(p, left, "MON")) { ok = emit({T_MON, letter_case(p)}); p += 3; }
    else if (match_ci(p, left, "MM")) { ok = emit({T_MM}); p += 2; }
    else if (match_ci(p, left, "MI")) { ok = emit({T_MI}); p += 2; }
    else if (match_ci(p, left, "DAY")) { ok = emit({T_DAY, letter_case(p)}); p += 3; }
    else if (match_ci(p, left, "DY")) { ok = emit({T_DY, letter_case(p)}); p += 2; }
    else if (match_ci(p, left, "DD")) { ok = emit({T_DD}); p += 2; }
    else if (match_ci(p, left, "HH24")) { ok = emit({T_HH24}); p += 4; }
    else if (match_ci(p, left, "HH12")) { ok = emit({T_HH12}); p += 4; }
    else if (match_ci(p, left, "HH")) { ok = emit({T_HH12}); p += 2; }
    else if (match_ci(p, left, "SS")) { ok = emit({T_SS}); p += 2; }
    else if (match_ci(p, left, "FF")) {
      uint8_t digits = 0;
      p += 2;
      // FF3 fixes three digits. A plain FF stores 0, which means the caller's precision when
      // printing and up to nine digits when reading.
      if (p < end && *p >= '1' && *p <= '9') digits = uint8_t(*p++ - '0');
      ok = emit({T_FF, digits});
    } else if (match_ci(p, left, "AM") || match_ci(p, left, "PM")) { ok = emit({T_AMPM, letter_case(p)}); p += 2; }
    else if (match_ci(p, left, "TZH")) { ok = emit({T_TZH}); p += 3; }
    else if (match_ci(p, left, "TZM")) { ok = emit({T_TZM}); p += 3; }
    else return LDI_EFORMAT;
    if (!ok) return LDI_EROOM;
  }
  memset(out, 0, sizeof *out);
  out->magic = kFmtMagic;
  out->len = uint8_t(k);
  memcpy(out->code, code, k);
  return LDI_OK;
}

int32_t LdiDateToString(lxglo *, lxlhd *, const ldidate *d, int32_t fprec, const ldifmt *fmt, char *buf,
                        size_t cap, size_t *outlen) {
  ldidate d_copy;
  if (int32_t rc = load(d, &d_copy)) return rc;
  d = &d_copy;
  if (!fmt || fmt->magic != kFmtMagic || !buf || cap == 0 || fprec < 0 || fprec > 9) return LDI_EARG;
  Out o{buf, cap};
  int64_t days = days_from_civil(d->year, d->month, d->day);
  // The remainder is -6 to 6, and 11 is 4 + 7, so the sum stays positive: day -1 gives 10 % 7 = 3,
  // a Wednesday.
  int weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  for (size_t i = 0; i < fmt->len;) {
    uint8_t t = fmt->code[i++];
    switch (t) {
      case T_LIT: {
        uint8_t n = fmt->code[i++];
        o.put(reinterpret_cast<const char *>(fmt->code + i), n);
        i += n;
        break;
      }
      case T_YYYY:
        // The sign is written separately so that four digits remain: year -44 prints as -0044.
        if (d->year < 0) { o.put("-", 1); o.num(-d->year, 4); }
        else o.num(d->year, 4);
        break;
      // Counts up within the century for negative years as well: -44 prints as 56, and parse_date
      // turns 56 back into -44 given a reference year of that century.
      case T_YY: o.num(((d->year % 100) + 100) % 100, 2); break;
      case T_MM: o.num(d->month, 2); break;
      case T_MON: o.name(kMonths[d->month - 1], 3, fmt->code[i++]); break;
      case T_MONTH: o.name(kMonths[d->month - 1], strlen(kMonths[d->month - 1]), fmt->code[i++]); break;
      case T_DD: o.num(d->day, 2); break;
      case T_DY: o.name(kDays[weekday], 3, fmt->code[i++]); break;
      case T_DAY: o.name(kDays[weekday], strlen(kDays[weekday]), fmt->code[i++]); break;
      case T_HH24: o.num(d->hour, 2); break;
      // Hours 0 and 12 both print as 12, and 13 prints as 01.
      case T_HH12: o.num(d->hour % 12 == 0 ? 12 : d->hour % 12, 2); break;
      case T_MI: o.num(d->minute, 2); break;
      case T_SS: o.num(d->second, 2); break;
      case T_FF: {
        int n = fmt->code[i++];
        if (n == 0) n = fprec;
        char f[16];
        if (d->nsec < 1000000000u) {
          uint32_t u = d->nsec;
          // All nine digits are made, leading zeros included, and the first n are written: 5000000
          // ns is 005000000 and prints as 005 at three digits. The rest is cut, not rounded.
          for (int k = 8; k >= 0; --k, u /= 10) f[k] = char('0' + u % 10);
        } else {
          snprintf(f, sizeof f, "%09u", d->nsec);
        }
        o.put(f, size_t(n));
        break;
      }
      case T_AMPM: o.name(d->hour < 12 ? "AM" : "PM", 2, fmt->code[i++]); break;
      case T_TZH: {
        // The minutes are looked at too, since an offset of -00:30 has hour 0 and would otherwise
        // lose its sign.
        bool neg = d->tzhour < 0 || d->tzminute < 0;
        o.put(neg ? "-" : "+", 1);
        o.num(neg ? -d->tzhour : d->tzhour, 2);
        break;
      }
      case T_TZM: o.num(d->tzminute < 0 ? -d->tzminute : d->tzminute, 2); break;
      default: return LDI_EFORMAT;
    }
  }
  // A text that does not fit is replaced by an empty one, so the caller never sees a partial date.
  if (o.over) {
    buf[0] = '\0';
    return LDI_EROOM;
  }
  buf[o.n] = '\0';
  if (outlen) *outlen = o.n;
  return LDI_OK;
}

int32_t lnxmin(const void *in, size_t len, int32_t flags, uint8_t *out, size_t *outlen) {
  if (!in) return LDI_EARG;
  bool is_signed = (flags & LNX_SIGNED) != 0;
  int64_t sv = 0;
  uint64_t uv = 0;
  switch (len) {
    // memcpy is used because in may have any alignment. Both readings are prepared, and the flag
    // picks one below.
    case 1: { uint8_t v; memcpy(&v, in, 1); uv = v; sv = int8_t(v); break; }
    case 2: { uint16_t v; memcpy(&v, in, 2); uv = v; sv = int16_t(v); break; }
    case 4: { uint32_t v; memcpy(&v, in, 4); uv = v; sv = int32_t(v); break; }
    case 8: { memcpy(&uv, in, 8); sv = int64_t(uv); break; }
    default: return LDI_EARG;
  }
  bool neg = is_signed && sv < 0;
  // Negated in 128 bits, because the magnitude of the lowest 64-bit value, 2^63, does not fit in
  // int64_t.
  u128 mag = is_signed ? (neg ? u128(-(i128(sv))) : u128(sv)) : u128(uv);
  Dec d;
  if (!dec_from_digits(u128_digits(mag), 0, neg, &d)) return LDI_ENUMBER;
  return dec_encode(d, out, outlen);
}

// Rounds toward minus infinity: 1.5 gives 1 and -1.5 gives -2.
int32_t lnxsni(const uint8_t *num, size_t len, void *out, size_t width, int32_t) {
  if (!out || (width != 4 && width != 8)) return LDI_EARG;
  Dec d;
  if (int32_t rc = dec_decode(num, len, &d)) return rc;
  // Whole part; any digit below 100^0 is a fraction.
  u128 whole = 0;
  bool frac = false;
  for (int i = 0; i < d.n; ++i) {
    int power = d.exp - i;
    if (power < 0) {
      if (d.dig[i]) frac = true;
      continue;
    }
    whole = whole * 100 + d.dig[i];
    // Stopping at 2^64 keeps the 128-bit value far from overflow on the next step and is still
    // above every result allowed below.
    if (whole > (u128(1) << 64)) return LDI_ENUMBER;
  }
  // Trailing zero pairs are not stored, so they are put back: 10000 is the pair 1 with exp 2 and
  // is multiplied by 100 twice.
  for (int power = d.exp - d.n; power >= 0; --power) {  // trailing zero pairs
    whole *= 100;
    if (whole > (u128(1) << 64)) return LDI_ENUMBER;
  }
  // A non-zero fraction on a negative number takes it down by one more.
  i128 v = d.neg ? -i128(whole) - (frac ? 1 : 0) : i128(whole);
  if (width == 4) {
    if (v < INT32_MIN || v > INT32_MAX) return LDI_ENUMBER;
    int32_t r = int32_t(v);
    memcpy(out, &r, 4);
  } else {
    if (v < INT64_MIN || v > INT64_MAX) return LDI_ENUMBER;
    int64_t r = int64_t(v);
    memcpy(out, &r, 8);
  }
  return LDI_OK;
}

}  // extern "C"

// ---- JNUM arithmetic, number text, intervals from numbers, date input ----

namespace {

// An exact decimal: magnitude digits (no leading zeros, "0" for zero) and
// the count of fraction digits (negative: trailing zeros left out).
struct Big {
  bool neg = false;
  std::string mag = "0";
  // The value is mag / 10^scale: 1.25 is mag 125 with scale 2, and 1200 read from a JNUM is mag 12
  // with scale -2.
  int scale = 0;
};

// An empty text or one of zeros only becomes "0". cmp_mag and the tests for "0" rely on this form.
std::string strip(std::string s) {
  size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? "0" : s.substr(i);
}

int cmp_mag(const std::string &a, const std::string &b) {
  // The longer number is the larger one, which holds only without leading zeros.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string add_mag(const std::string &a, const std::string &b) {
  std::string r;
  int carry = 0;
  for (size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    r.push_back(char('0' + s % 10));
    carry = s / 10;
  }
  return strip(std::string(r.rbegin(), r.rend()));
}

// a - b with a >= b.
std::string sub_mag(const std::string &a, const std::string &b) {
  std::string r;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int s = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) s -= b[b.size() - 1 - i] - '0';
    // Zero or one: at worst the difference is 0 - 1 - 9 = -10, and one borrowed ten brings that
    // back to 0.
    borrow = s < 0;
    r.push_back(char('0' + (s + 10) % 10));
  }
  return strip(std::string(r.rbegin(), r.rend()));
}

std::string mul_mag(const std::string &a, const std::string &b) {
  // A product never has more digits than both factors together, so the first place ends up as a
  // single digit.
  std::vector<int> r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) r[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  // Carries are settled from the right in one pass, after all products have been added up.
  for (size_t k = r.size() - 1; k > 0; --k) {
    r[k - 1] += r[k] / 10;
    r[k] %= 10;
  }
  std::string s;
  for (int v : r) s.push_back(char('0' + v));
  return strip(s);
}

// Quotient of a / b (b not zero), long division.
std::string div_mag(const std::string &a, const std::string &b) {
  std::string q, rem = "0";
  for (char c : a) {
    rem = strip(rem + c);
    int d = 0;
    // Runs at most nine times, because rem was below b before the new digit was added. What is
    // left after the last digit is dropped.
    while (cmp_mag(rem, b) >= 0) {
      rem = sub_mag(rem, b);
      ++d;
    }
    q.push_back(char('0' + d));
  }
  return strip(q);
}

void rescale(Big *x, int scale) {  // scale >= x->scale
  // The value does not change: 5 with scale 0 becomes 500 with scale 2. A target below the present
  // scale would make the count of zeros wrap round.
  x->mag = strip(x->mag + std::string(size_t(scale - x->scale), '0'));
  x->scale = scale;
}

int32_t big_from_num(const uint8_t *p, size_t len, Big *out) {
  Dec d;
  if (int32_t rc = dec_decode(p, len, &d)) return rc;
  Big b;
  if (d.n == 0) { *out = b; return LDI_OK; }
  std::string s;
  for (int i = 0; i < d.n; ++i) {
    s.push_back(char('0' + d.dig[i] / 10));
    s.push_back(char('0' + d.dig[i] % 10));
  }
  b.neg = d.neg;
  b.mag = strip(s);
  // The last pair stands at power exp - n + 1, and each pair is two decimal digits. Pairs 1, 23,
  // 45 with exp 1 give mag 12345 and scale 2.
  b.scale = -2 * (d.exp - d.n + 1);
  *out = b;
  return LDI_OK;
}

int32_t big_to_num(Big b, uint8_t *out, size_t *outlen) {
  if (b.scale < 0) rescale(&b, 0);
  Dec d;
  // The sign of a zero is dropped here, so the operations may leave a negative zero behind.
  if (!dec_from_digits(b.mag, b.scale, b.neg && b.mag != "0", &d)) return LDI_ENUMBER;
  return dec_encode(d, out, outlen);
}

Big big_add(Big a, Big b) {
  // Both operands are brought to the finer scale, so the sum is exact.
  int s = a.scale > b.scale ? a.scale : b.scale;
  rescale(&a, s);
  rescale(&b, s);
  Big r;
  r.scale = s;
  if (a.neg == b.neg) {
    r.neg = a.neg;
    r.mag = add_mag(a.mag, b.mag);
  } else if (cmp_mag(a.mag, b.mag) >= 0) {
    r.neg = a.neg;
    r.mag = sub_mag(a.mag, b.mag);
  } else {
    // With unlike signs the smaller magnitude is taken from the larger, whose sign wins: 5 + -7
    // gives -2.
    r.neg = b.neg;
    r.mag = sub_mag(b.mag, a.mag);
  }
  return r;
}

typedef int32_t (*BigOp)(const Big &, const Big &, Big *);

int32_t arith(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen,
              BigOp op) {
  // The operands are read completely before the result is written, so out may be one of the
  // inputs. Rounding to 20 pairs happens once, in big_to_num.
  Big x, y, r;
  if (int32_t rc = big_from_num(a, alen, &x)) return rc;
  if (int32_t rc = big_from_num(b, blen, &y)) return rc;
  if (int32_t rc = op(x, y, &r)) return rc;
  return big_to_num(r, out, outlen);
}

// Date input: the elements of a parsed format read from a text.
struct In {
  const char *p, *end;
  // Reads up to max digits and fails below min. On failure v keeps its old value, but the
  // characters read are used up.
  bool digits(int min, int max, int *v) {
    int n = 0, r = 0;
    while (p < end && n < max && *p >= '0' && *p <= '9') { r = r * 10 + (*p++ - '0'); ++n; }
    if (n < min) return false;
    *v = r;
    return true;
  }
  void blanks() { while (p < end && *p == ' ') ++p; }
  // With len 0 the full names are compared, else their first len letters. The text moves on only
  // after a match.
  int name(const char *const *names, int count, size_t len) {  // index or -1
    for (int i = 0; i < count; ++i) {
      size_t n = len ? len : strlen(names[i]);
      std::string up(names[i], n);
      for (char &c : up) c = char(toupper(static_cast<unsigned char>(c)));
      if (match_ci(p, size_t(end - p), up.c_str())) { p += n; return i; }
    }
    return -1;
  }
};

int32_t parse_date(const char *text, size_t len, const ldifmt *fmt, int32_t kind, const lditz *zone,
                   const ldidate *ref, ldidate *out) {
  if (!text || !fmt || fmt->magic != kFmtMagic || !out) return LDI_EARG;
  if (kind != LDI_DATE && kind != LDI_TIMESTAMP && kind != LDI_TSTZ) return LDI_EARG;
  ldidate base;
  if (ref) {
    // A reference in an unusual form is corrected by load, and a bad one stops the call.
    if (int32_t rc = load(ref, &base)) return rc;
  } else {
    if (int32_t rc = sLdiGetDate(&base, LDI_TIMESTAMP, 0, 0)) return rc;
    base.hour = base.minute = base.second = 0;  // today, at midnight
    base.nsec = 0;
  }
  // Fields the text leaves out come from the reference (a text without
  // a fraction keeps the reference's); the ones it gives replace them.
  int year = base.year, month = base.month, day = base.day, hour = base.hour, minute = base.minute,
      second = base.second;
  int tzh = 0, tzm = 0, pm = -1;
  bool have_tz = false, hour12 = false, tzneg = false;
  uint32_t nsec = base.nsec;
  In in{text, text + len};
  for (size_t i = 0; i < fmt->len;) {
    uint8_t t = fmt->code[i++];
    bool ok = true;
    int v = 0;
    switch (t) {
      case T_LIT: {
        uint8_t n = fmt->code[i++];
        for (uint8_t k = 0; k < n && ok; ++k) {
          char c = char(fmt->code[i + k]);
          // A blank in the format matches any number of blanks in the text, including none.
          if (c == ' ') { in.blanks(); continue; }
          ok = in.p < in.end && toupper(static_cast<unsigned char>(*in.p)) == toupper(static_cast<unsigned char>(c));
          if (ok) ++in.p;
        }
        i += n;
        break;
      }
      case T_YYYY: {
        bool neg = in.p < in.end && *in.p == '-';
        if (neg) ++in.p;
        ok = in.digits(1, 4, &v);
        // The sign goes with the year alone, so -0044 is read back as year -44.
        year = neg ? -v : v;
        break;
      }
      case T_YY: {  // the century of the reference year
        ok = in.digits(1, 2, &v);
        // With a reference year of 2024 the text 99 gives 2099; there is no sliding window.
        int century = int(floor_div(base.year, 100)) * 100;
        year = century + v;
        break;
      }
      case T_MM: ok = in.digits(1, 2, &month); break;
      // The extra step skips the letter-case byte, which has no meaning when reading. A name not
      // found gives -1, thus month 0 and an error.
      case T_MON: ++i; month = in.name(kMonths, 12, 3) + 1; ok = month > 0; break;
      case T_MONTH: ++i; month = in.name(kMonths, 12, 0) + 1; ok = month > 0; break;
      case T_DD: ok = in.digits(1, 2, &day); break;
      // The text must name a weekday here, but it is not compared with the date.
      case T_DY: ++i; ok = in.name(kDays, 7, 3) >= 0; break;
      case T_DAY: ++i; ok = in.name(kDays, 7, 0) >= 0; break;
      case T_HH24: ok = in.digits(1, 2, &hour); break;
      case T_HH12: ok = in.digits(1, 2, &hour) && hour >= 1 && hour <= 12; hour12 = true; break;
      case T_MI: ok = in.digits(1, 2, &minute); break;
      case T_SS: ok = in.digits(1, 2, &second); break;
      case T_FF: {
        int max = fmt->code[i++];
        if (max == 0) max = 9;
        const char *s = in.p;
        ok = in.digits(1, max, &v);
        // Fills the fraction up to nanoseconds: 25 was two digits and becomes 250000000.
        for (long n = in.p - s; ok && n < 9; ++n) v *= 10;
        nsec = uint32_t(v);
        break;
      }
      case T_AMPM: {
        ++i;
        static const char *const kAmPm[] = {"AM", "PM"};
        pm = in.name(kAmPm, 2, 0);
        ok = pm >= 0;
        break;
      }
      case T_TZH: {
        // The sign is remembered apart from the hours, because -00 cannot hold it for the minutes
        // that follow.
        tzneg = in.p < in.end && *in.p == '-';
        if (in.p < in.end && (*in.p == '-' || *in.p == '+')) ++in.p;
        ok = in.digits(1, 2, &tzh);
        if (tzneg) tzh = -tzh;
        have_tz = true;
        break;
      }
      case T_TZM: ok = in.digits(1, 2, &tzm); have_tz = true; break;
      default: return LDI_EFORMAT;
    }
    if (!ok) return LDI_EDATE;
  }
  // Blanks at the end are allowed, anything else left over is an error.
  in.blanks();
  if (in.p != in.end) return LDI_EDATE;
  if (hour12 || pm >= 0) {
    if (hour12 && hour > 12) return LDI_EDATE;
    // 12 AM becomes hour 0 and 12 PM hour 12. A twelve-hour value without a marker is read as
    // morning.
    hour = hour % 12 + (pm == 1 ? 12 : 0);
  }
  if (tzneg) tzm = -tzm;  // "-00:30" is half an hour west
  // An offset in the text wins over zone; with neither, the text is taken as local time of the
  // process.
  lditz tz = zone ? *zone : lditz{0, 0, LDI_TZ_LOCAL};
  if (have_tz) tz = lditz{int8_t(tzh), int8_t(tzm), 0};
  if (kind == LDI_DATE) nsec = 0;
  // Day 31 in a short month, hour 99 and the like have passed so far; the ranges are tested in
  // this call.
  return LdiDateConstructN(out, year, month, day, hour, minute, second, nsec, kind == LDI_TSTZ ? &tz : nullptr,
                           kind);
}

}  // namespace

extern "C" {

int32_t lnxren(const void *in, size_t len, uint8_t *out, size_t *outlen) {
  if (!in) return LDI_EARG;
  double v;
  float f = 0;
  bool single = len == sizeof(float);
  if (len == sizeof(double)) memcpy(&v, in, sizeof v);
  else if (single) { memcpy(&f, in, sizeof f); v = f; }
  else return LDI_EARG;
  // Only NaN differs from itself, and the number form has no value for it.
  if (v != v) return LDI_ENUMBER;
  if (v == __builtin_inf() || v == -__builtin_inf()) {
    // The two special forms for infinity. dec_decode refuses them, so they can be printed by
    // lnxn2c but not calculated with.
    static const uint8_t kPos[] = {0xFF, 0x65}, kNeg[] = {0x00};
    const uint8_t *src = v > 0 ? kPos : kNeg;
    size_t n = v > 0 ? 2 : 1;
    if (!out || !outlen || *outlen < n) return LDI_EROOM;
    memcpy(out, src, n);
    *outlen = n;
    return LDI_OK;
  }
  // The shortest decimal that reads back as the same value of its own
  // width (a float needs at most 9 digits, a double 17).
  char buf[64];
  const int most = single ? 9 : 17;
  int prec = 1;
  // Tries one digit, then two, and so on. A float is compared at its own width: 0.1f stops at one
  // digit, while as a double it would need many more.
  for (; prec < most; ++prec) {
    snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
    if (single ? strtof(buf, nullptr) == f : strtod(buf, nullptr) == v) break;
  }
  // Needed when the loop ran to its end, as buf then still holds the text with one digit less.
  snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
  const char *p = buf;
  bool neg = *p == '-';
  if (neg) ++p;
  std::string digits;
  for (; *p && *p != 'e'; ++p)  // the decimal point is the locale's
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  int e10 = atoi(p + 1);
  // 1.5e-03 has digits 15 and exponent -3, so scale is 2 - 1 + 3 = 4, and 15 / 10^4 is 0.0015.
  int scale = int(digits.size()) - 1 - e10;
  if (scale < 0) { digits.append(size_t(-scale), '0'); scale = 0; }
  Dec d;
  // A double has a wider range than a JNUM: from 10^124 upward this fails, and values below
  // 10^-128 become zero.
  if (!dec_from_digits(digits, scale, neg, &d)) return LDI_ENUMBER;
  return dec_encode(d, out, outlen);
}

int32_t lnxadd(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen) {
  return arith(a, alen, b, blen, out, outlen, [](const Big &x, const Big &y, Big *r) {
    *r = big_add(x, y);
    return int32_t(LDI_OK);
  });
}

int32_t lnxsub(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen) {
  return arith(a, alen, b, blen, out, outlen, [](const Big &x, const Big &y, Big *r) {
    Big ny = y;
    // Subtraction is addition with the second sign turned round; a negative zero made here does no
    // harm, as big_to_num drops it.
    ny.neg = !y.neg;
    *r = big_add(x, ny);
    return int32_t(LDI_OK);
  });
}

int32_t lnxmul(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen) {
  return arith(a, alen, b, blen, out, outlen, [](const Big &x, const Big &y, Big *r) {
    r->neg = x.neg != y.neg;
    r->mag = mul_mag(x.mag, y.mag);
    // The product is exact: 1.5 * 0.25 is 15 * 25 = 375 with scale 1 + 2 = 3, which is 0.375.
    r->scale = x.scale + y.scale;
    return int32_t(LDI_OK);
  });
}

int32_t lnxdiv(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen) {
  return arith(a, alen, b, blen, out, outlen, [](const Big &x, const Big &y, Big *r) {
    if (y.mag == "0") return int32_t(LDI_EZERO);
    // Enough extra digits that the quotient carries 44 significant ones,
    // so rounding to 40 is exact up to the last pair.
    int extra = 44 + int(y.mag.size()) - int(x.mag.size());
    if (extra < 0) extra = 0;
    r->neg = x.neg != y.neg;
    r->mag = div_mag(x.mag + std::string(size_t(extra), '0'), y.mag);
    // The added zeros count as extra fraction digits. For 1 / 3 extra is 44, and the quotient is
    // 44 threes with scale 44.
    r->scale = x.scale - y.scale + extra;
    return int32_t(LDI_OK);
  });
}

int32_t lnxn2c(const uint8_t *num, size_t len, char *out, size_t cap, size_t *outlen) {
  if (!out || cap == 0) return LDI_EARG;
  Big b;
  std::string s;
  if (num && len == 2 && num[0] == 0xFF && num[1] == 0x65) s = "~";
  else if (num && len == 1 && num[0] == 0x00) s = "-~";
  else {
    if (int32_t rc = big_from_num(num, len, &b)) return rc;
    if (b.mag == "0") s = "0";
    else if (b.scale <= 40 && int(b.mag.size()) - b.scale <= 60) {
      if (b.scale < 0) rescale(&b, 0);
      std::string m = b.mag;
      // Zeros are put in front so that at least one digit stands before the point: 5 with scale 3
      // becomes 0005 and prints as 0.005.
      if (int(m.size()) <= b.scale) m.insert(0, size_t(b.scale) - m.size() + 1, '0');
      std::string ip = m.substr(0, m.size() - size_t(b.scale)), fp = m.substr(m.size() - size_t(b.scale));
      while (!fp.empty() && fp.back() == '0') fp.pop_back();
      s = (b.neg ? "-" : "") + ip + (fp.empty() ? "" : "." + fp);
    } else {  // scientific form for very large and very small values
      std::string m = b.mag;
      // Each zero taken off lowers the scale by one, so the value stays the same.
      while (m.size() > 1 && m.back() == '0') { m.pop_back(); --b.scale; }
      // The power of ten of the first digit: mag 12 with scale -80 gives 81 and prints as 1.2E+81.
      int e10 = int(m.size()) - 1 - b.scale;
      char exp[16];
      snprintf(exp, sizeof exp, "E%+d", e10);
      s = (b.neg ? "-" : "") + m.substr(0, 1) + (m.size() > 1 ? "." + m.substr(1) : "") + exp;
    }
  }
  // Room is needed for the closing zero as well; out is not touched if it is missing.
  if (s.size() + 1 > cap) return LDI_EROOM;
  memcpy(out, s.c_str(), s.size() + 1);
  if (outlen) *outlen = s.size();
  return LDI_OK;
}

int32_t LdiInterFromNumber(const uint8_t *num, size_t len, ldiinter *out, int32_t unit) {
  static const int64_t unit_s[] = {86400, 3600, 60, 1};
  if (!out || unit < LDIU_DAY || unit > LDIU_SECOND) return LDI_EARG;
  Big b;
  if (int32_t rc = big_from_num(num, len, &b)) return rc;
  // Nanoseconds = value * unit seconds * 10^9, cut toward minus infinity.
  Big ns = b;
  // 1.5 hours is mag 150 with scale 2. Times 3600 and 10^9 this is 540000000000000, and without
  // the last two digits it is 5400000000000 ns, or 5400 seconds.
  ns.mag = mul_mag(b.mag, std::to_string(unit_s[unit - LDIU_DAY]) + "000000000");
  if (ns.scale < 0) rescale(&ns, 0);
  std::string whole = ns.scale >= int(ns.mag.size()) ? "0" : ns.mag.substr(0, ns.mag.size() - size_t(ns.scale));
  // Notes whether anything but zeros was cut off, which matters for negative values only.
  bool cut = ns.scale > 0 && strip(ns.mag.substr(ns.mag.size() - std::min(ns.mag.size(), size_t(ns.scale)))) != "0";
  whole = strip(whole);
  // 30 digits fit in 128 bits and lie far above the interval limit, so nothing valid is refused.
  if (whole.size() > 30) return LDI_EINTER;
  i128 v = 0;
  for (char c : whole) v = v * 10 + (c - '0');
  // -0.5 ns becomes -1 ns, in keeping with the way normalise cuts.
  if (ns.neg) v = -v - (cut ? 1 : 0);
  return normalise(v, unit, 9, out);
}

int32_t LdiDateInterSubtractTZ(lxglo *glo, lxlhd *lang, const ldidate *d, const ldiinter *i, ldidate *out) {
  if (!i || i->nsec >= kNs) return LDI_EARG;
  ldiinter neg = *i;
  i128 total = -(i128(i->sec) * kNs + i->nsec);
  // Turning the sign of sec alone would be wrong because nsec counts upward: 1.25 seconds has to
  // become sec -2, nsec 750000000. Precision 9 keeps every digit.
  if (int32_t rc = normalise(total, i->unit, 9, &neg)) return rc;
  return LdiDateInterAddTZ(glo, lang, d, &neg, out);
}

int32_t LdiDateFromString(lxglo *, lxlhd *, int32_t, const char *text, size_t len, const ldifmt *fmt, int32_t kind,
                          const lditz *zone, const ldidate *ref, ldidate *out, const void *, int32_t) {
  return parse_date(text, len, fmt, kind, zone, ref, out);
}

int32_t LdiDateToLDX(lxglo *, lxlhd *, const ldidate *in, ldidate *out) {
  ldidate in_copy;
  if (int32_t rc = load(in, &in_copy)) return rc;
  in = &in_copy;
  if (!out) return LDI_EARG;
  // The wall clock of the record's own zone (a date without zone: the one
  // it stands for), whole seconds.
  return from_instant(out, LDI_DATE, own_wall(in), 0, nullptr);
}

int32_t LdiDateFromLDX(lxglo *, lxlhd *, const ldidate *in, ldidate *out) {
  ldidate in_copy;
  if (int32_t rc = load(in, &in_copy)) return rc;
  in = &in_copy;
  if (!out) return LDI_EARG;
  // The result carries the process's zone and the wall flag, so LdiDateToLDX gives the same wall
  // clock back, even for a time that lies in a gap. The fraction is dropped.
  return from_wall(out, own_wall(in), 0);
}

}  // extern "C"
