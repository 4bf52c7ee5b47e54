// Dates, intervals and numbers: the JTIM timestamp, its 13-byte array form,
// the JDAT date, day-to-second intervals and the JNUM decimal number.
//
// Byte forms (stored in relation files, export files and record images):
//
// JTIM, the 20-byte timestamp record `ldidate` (host byte order; page 2
// surrogates and callers' record images hold it raw):
//   off size
//    0   2  year, signed (-4712 .. 9999, proleptic Gregorian)
//    2   1  month 1..12          3  1  day 1..31
//    4   1  hour 0..23           5  1  minute 0..59      6  1  second 0..59
//    7   1  kind: LDI_DATE 1, LDI_TIMESTAMP 3, LDI_TSTZ 5
//    8   4  nanoseconds 0..999999999
//   12   1  time-zone hours, signed (-12 .. 14)
//   13   1  time-zone minutes, signed, same sign as the hours (or 0)
//   14   1  time-zone flags: LDI_TZ_LOCAL = the offset follows the process's
//           zone (TZ) at the record's instant; else it is fixed.
//           LDI_TZ_WALL (only with LDI_TZ_LOCAL) = a date without zone
//           expanded into the process's zone (LdiDateFromLDX): interval
//           arithmetic moves its wall clock (calendar arithmetic) and
//           LdiDateToLDX gives back the wall clock it stands for
//   15   1  time-zone seconds, signed, same sign: only LDI_TZ_LOCAL records
//           at a historical offset of the zone (local mean time); else 0
//   16   4  LDI_TZ_WALL records: the seconds a gap of the zone (clocks set
//           forward) moved the wall clock on; the date stands for the
//           calendar fields less these. Else reserved, 0
//   The calendar fields are the wall clock in the record's own zone.
//   Also read (never written): byte 7 zero and the kind in byte 14, the
//   zone fixed at +00:00 -- the form of the framework's field surrogate
//   B2 07 01 01, ten zero bytes, 05, five zero bytes (1970-01-01 00:00:00).
//
// The array form (LdiDateToArray), ordered by the instant under a plain
// byte comparison (shorter first on equal prefixes):
//    0   2  year + 5000, big-endian      2..6  month, day, hour, minute, second
//    7   4  nanoseconds, big-endian (cut to the precision asked for)
//   11   1  zone hours + 20              12    1  zone minutes + 60
//   LDI_TSTZ: 13 bytes, the fields in UTC and the zone after them; byte 11
//   also holds the zone flags: 80 hex LDI_TZ_LOCAL, 40 hex LDI_TZ_WALL
//   (a fixed zone keeps the bytes it always had). Read back, a record has
//   the offset and flags it was written with. Two bytes hold no seconds of
//   an offset and no gap shift: such a record is refused (LDI_EZONE).
//   LDI_TIMESTAMP: 11 bytes, the wall clock.  LDI_DATE: 7 bytes.
//
// JDAT, 7 bytes: the first 7 bytes of the array form of a wall-clock date
// (year + 5000 big-endian, month, day, hour, minute, second); byte order is
// date order.
//
// JNUM, 1 to 21 bytes (LNX_MAX leaves room for 22), a decimal of up to 20
// base-100 digits (39 or 40 significant decimal digits, by whether m1 is
// below 10) m1..mn (m1 and mn not 0) with value sum(mi * 100^(E-i+1)),
// E from -64 to 61; byte order is numeric order, one form per value:
//   zero:      80
//   positive:  C1+E, then mi + 1 for each digit (1..100)
//   negative:  3E-E, then 101 - mi for each digit (2..101), then 102
//              (66 hex) when there are fewer than 20 digits
//   +infinity: FF 65 (the standard surrogate; above every number)
//   -infinity: 00
//
// Intervals are day-to-second intervals in memory only: whole seconds
// rounded toward minus infinity and a fraction of 0..999999999 ns, so that
// whole seconds and the fraction always recombine to the exact value.
//
// Every call returns 0 on success or one of the LDI_E codes.
#ifndef QUILL_PLATFORM_NLS_LDI_H
#define QUILL_PLATFORM_NLS_LDI_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"

extern "C" {

enum { LDI_DATE = 1, LDI_TIMESTAMP = 3, LDI_TSTZ = 5 };
enum { LDI_TZ_LOCAL = 1, LDI_TZ_WALL = 2 };
// Interval units (leading field) and LdiDateExtract field bits.
enum { LDIU_DAY = 3, LDIU_HOUR = 4, LDIU_MINUTE = 5, LDIU_SECOND = 6 };
enum {
  LDIF_YEAR = 1, LDIF_MONTH = 2, LDIF_DAY = 4, LDIF_HOUR = 8, LDIF_MINUTE = 16,
  LDIF_SECOND = 32, LDIF_FRACTION = 64, LDIF_TZHOUR = 128, LDIF_TZMINUTE = 256,
};
enum {
  LDI_OK = 0,
  LDI_EDATE = 1,      // a field out of range, or a record that is not a date
  LDI_EINTER = 2,     // an interval out of range
  LDI_EOVERFLOW = 3,  // a result outside the years -4712 .. 9999, or too large
  LDI_EFORMAT = 4,    // a format element that is not known
  LDI_EROOM = 5,      // the output does not fit
  LDI_EARG = 6,       // a missing or bad argument
  LDI_ENUMBER = 7,    // a number that is not a JNUM, or does not fit
  LDI_ECLOCK = 8,     // the clock or the zone rules failed
  LDI_EZERO = 9,      // division by zero
  LDI_EZONE = 10,     // a zone the array form cannot hold
};

#pragma pack(push, 4)
struct ldidate {
  int16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t kind;
  uint32_t nsec;
  int8_t tzhour;
  int8_t tzminute;
  uint8_t tzflags;
  uint8_t reserved1;
  uint32_t reserved2;
};
#pragma pack(pop)
static_assert(sizeof(ldidate) == 20, "JTIM is 20 bytes");
static_assert(offsetof(ldidate, kind) == 7 && offsetof(ldidate, nsec) == 8 &&
                  offsetof(ldidate, tzhour) == 12 && offsetof(ldidate, tzflags) == 14,
              "JTIM field offsets");

enum { LDI_ARRAY_MAX = 13, LDI_JDAT_SIZE = 7, LNX_MAX = 22 };

// A time zone: a fixed offset, or the process's zone (LDI_TZ_LOCAL).
struct lditz {
  int8_t hours;
  int8_t minutes;
  uint8_t flags;
};

struct ldiinter {
  int64_t sec;     // whole seconds, toward minus infinity
  uint32_t nsec;   // 0..999999999
  uint8_t unit;    // leading unit it was built in (LDIU_*)
  uint8_t fprec;   // fraction digits kept
};

// A format parsed for output (LdiParseForOutput), at most 255 bytes.
enum { LDI_FMT_SIZE = 255 };
struct ldifmt {
  uint8_t magic;
  uint8_t len;                        // bytes used in code
  uint8_t code[LDI_FMT_SIZE - 2];
};
static_assert(sizeof(ldifmt) == LDI_FMT_SIZE, "a parsed format is 255 bytes");

// The current time as kind LDI_TSTZ (in the process's zone, LDI_TZ_LOCAL),
// LDI_TIMESTAMP (its wall clock) or LDI_DATE (whole seconds); read through
// the runtime's real-time clock seam.
int32_t sLdiGetDate(ldidate *out, int32_t kind, int32_t unused1, int32_t unused2);

// Builds a record from its fields; tz null means UTC for LDI_TSTZ. A
// wall-clock time in a LDI_TZ_LOCAL zone is resolved by the zone's rules
// alone, the same whatever was called before: one that falls into a gap
// (clocks set forward) moves forward by the length of the gap; one that
// occurs twice (clocks set back) is the earlier instant, under the offset
// in force before the change.
int32_t LdiDateConstructN(ldidate *out, int32_t year, int32_t month, int32_t day, int32_t hour,
                          int32_t minute, int32_t second, uint32_t nsec, const lditz *tz, int32_t kind);
// Reads the fields named by the LDIF_ bits, in bit order, into out.
int32_t LdiDateExtract(lxglo *glo, lxlhd *lang, const ldidate *d, uint32_t fields, int32_t *out);
int32_t LdiDateExtractTZ(lxglo *glo, lxlhd *lang, const ldidate *d, lditz *out);
// The same instant expressed in another zone.
int32_t LdiTimeZoneShift(lxglo *glo, lxlhd *lang, const ldidate *d, const lditz *tz, ldidate *out);
// a - b, its fraction cut to fprec digits (toward minus infinity).
int32_t LdiDateDateSubtract(lxglo *glo, lxlhd *lang, const ldidate *a, const ldidate *b, ldiinter *out,
                            int32_t fprec);
// The instant moved by the interval, in the record's own zone (a
// LDI_TZ_LOCAL record takes the offset in force at the new instant). A
// LDI_TZ_WALL record moves its own wall clock instead and is resolved
// again as LdiDateFromLDX does, so whole days keep the time of day.
int32_t LdiDateInterAddTZ(lxglo *glo, lxlhd *lang, const ldidate *d, const ldiinter *i, ldidate *out);
// Sign of a - b by instant (wall clock for kinds without a zone).
int32_t LdiDateCompare(const ldidate *a, const ldidate *b, int32_t *order);

// An interval of a decimal count (optional sign, digits only) of the unit
// (LDIU_DAY .. LDIU_SECOND).
int32_t LdiInterFromString(const char *text, size_t len, int32_t unit, ldiinter *out);
// The date moved forward or back by the interval (as LdiDateInterAddTZ).
int32_t LdiDateInterAdd(lxglo *glo, lxlhd *lang, const ldidate *d, const ldiinter *i, ldidate *out);
int32_t LdiDateInterSubtract(lxglo *glo, lxlhd *lang, const ldidate *d, const ldiinter *i, ldidate *out);
// *flag 1 when [s1, e1] and [s2, e2] share an instant, else 0.
int32_t LdiDateDateOverlap(const ldidate *s1, const ldidate *e1, const ldidate *s2, const ldidate *e2,
                           int32_t *flag);
// A checked copy of a date record.
int32_t LdiDateCopy(const ldidate *src, ldidate *dst, int32_t kind);
int32_t LdiInterConstruct(ldiinter *out, int64_t days, int64_t hours, int64_t minutes, int64_t seconds,
                          int64_t nsec, int32_t unit);
int32_t LdiInterInterAdd(const ldiinter *a, const ldiinter *b, ldiinter *out);
// The interval as a JNUM count of the unit (exact for seconds; other units
// rounded to 20 base-100 digits). *numlen: room in, length out.
int32_t LdiInterToNumber(const ldiinter *i, int32_t unit, uint8_t *num, size_t *numlen);

// Array form; the precision cuts the fraction (toward minus infinity).
int32_t LdiDateToArray(const ldidate *d, uint8_t *out, size_t room, int32_t unused, int32_t fprec,
                       size_t *outlen, int32_t unused2);
int32_t LdiDateFromArray(const uint8_t *in, int32_t kind, int32_t fprec, int32_t unused, ldidate *out,
                         int32_t unused2);

// Formats. Elements: YYYY YY MM MON MONTH DD DY DAY HH24 HH12 HH MI SS FF
// FF1..FF9 AM PM TZH TZM, "quoted text", and the characters - / , . ; :
// and blank. The letter case of MON, MONTH, DY and DAY sets the case of
// the name (Mon gives Jan, MON gives JAN). FF alone prints fprec digits.
int32_t LdiParseForOutput(lxglo *glo, lxlhd *lang, const char *fmt, size_t fmtlen, ldifmt *out,
                          size_t room);
int32_t LdiDateToString(lxglo *glo, lxlhd *lang, const ldidate *d, int32_t fprec, const ldifmt *fmt,
                        char *buf, size_t cap, size_t *outlen);

// Integer to JNUM: len 1, 2, 4 or 8 bytes at in; flags LNX_SIGNED.
// *outlen: room in, length out.
enum { LNX_UNSIGNED = 0, LNX_SIGNED = 2 };
int32_t lnxmin(const void *in, size_t len, int32_t flags, uint8_t *out, size_t *outlen);
// JNUM to a signed integer of width 4 or 8, rounding toward minus infinity.
int32_t lnxsni(const uint8_t *num, size_t len, void *out, size_t width, int32_t flags);

// JNUM from a double (len 8) or float (len 4): the shortest decimal that
// reads back as the same value; the infinities give their surrogates.
int32_t lnxren(const void *in, size_t len, uint8_t *out, size_t *outlen);
// JNUM arithmetic, exact before rounding to 20 base-100 digits (half away
// from zero, on the last digit pair). *outlen: room in, length out. Division by zero gives
// LDI_EZERO, a result beyond the range LDI_ENUMBER.
int32_t lnxadd(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen);
int32_t lnxsub(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen);
int32_t lnxmul(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen);
int32_t lnxdiv(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen, uint8_t *out, size_t *outlen);
// JNUM as text ("-12.5", "0.001"; "1.5E+100" beyond 60 integer or 40
// fraction digits; "~" and "-~" for the infinities), terminated.
int32_t lnxn2c(const uint8_t *num, size_t len, char *out, size_t cap, size_t *outlen);

// An interval of a JNUM count of the unit (LDIU_DAY .. LDIU_SECOND), cut
// to whole nanoseconds toward minus infinity.
int32_t LdiInterFromNumber(const uint8_t *num, size_t len, ldiinter *out, int32_t unit);
int32_t LdiDateInterSubtractTZ(lxglo *glo, lxlhd *lang, const ldidate *d, const ldiinter *i, ldidate *out);

// Reads a text by a parsed format into a record of the kind. Fields the
// format leaves out come from ref, time and fraction too (null: today at
// midnight); YY is a year of the century of ref's year. Without TZH/TZM
// the zone is *zone (null: the process's zone, resolved as in
// LdiDateConstructN).
// Blanks in the format match any run of blanks; trailing blanks are allowed.
int32_t LdiDateFromString(lxglo *glo, lxlhd *lang, int32_t unused, const char *text, size_t len,
                          const ldifmt *fmt, int32_t kind, const lditz *zone, const ldidate *ref, ldidate *out,
                          const void *unused2, int32_t unused3);
// The internal date of the JDAT routines is an LDI_DATE record (the wall
// clock, whole seconds). To it from any record (its own wall clock), and
// back as an LDI_TSTZ record in the process's zone, resolved as in
// LdiDateConstructN and marked LDI_TZ_WALL: it keeps the wall clock it was
// made from, so date arithmetic through it does not depend on the zone.
int32_t LdiDateToLDX(lxglo *glo, lxlhd *lang, const ldidate *in, ldidate *out);
int32_t LdiDateFromLDX(lxglo *glo, lxlhd *lang, const ldidate *in, ldidate *out);

}  // extern "C"

#endif
