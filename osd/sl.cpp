// System library (sl.h): clocks, calendar records, host description, CPU time,
// epoch stamps, logical names and path normalisation; errors go to the caller's
// slerc.
#include "osd/sl.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "osd/skgvm.h"
#include "platform/runtime/slbase.h"

namespace {

constexpr uint64_t kEpoch2000us = 946684800000000ull;

void fill_sldate(const struct tm &tm, sldate *out) {
  out->year = uint16_t(tm.tm_year + 1900);
  out->month = int8_t(tm.tm_mon + 1);
  out->day = int8_t(tm.tm_mday);
  out->hour = int8_t(tm.tm_hour);
  out->minute = int8_t(tm.tm_min);
  out->second = int8_t(tm.tm_sec);
}

struct tm tm_of(const sldate *d, int isdst) {
  struct tm tm {};
  tm.tm_year = int(d->year) - 1900;
  tm.tm_mon = d->month - 1;
  tm.tm_mday = d->day;
  tm.tm_hour = d->hour;
  tm.tm_min = d->minute;
  tm.tm_sec = d->second;
  tm.tm_isdst = isdst;
  return tm;
}

void set_error(slerc *e, int32_t code, int err) {
  if (!e) return;
  e->slercoer = code;
  e->slercerrno = err;
}

// The real-time clock in microseconds; false when the seam reports a
// failed read.
bool read_clock_us(uint64_t *us) {
  uint64_t ns = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  if (ns == SLRT_CLOCK_FAILED) return false;
  *us = ns / 1000;
  return true;
}

}  // namespace

extern "C" {

struct utsname slgsinfo;
int32_t slgsst = 0;

void slctod(int64_t t, sldate *out) {
  memset(out, 0, sizeof *out);
  time_t tt = time_t(t);
  struct tm tm;
  if (localtime_r(&tt, &tm)) fill_sldate(tm, out);
}

int32_t slctgd(int64_t t, sldate *out, int8_t *weekday) {
  time_t tt = time_t(t);
  struct tm tm;
  if (!gmtime_r(&tt, &tm)) return 0;
  fill_sldate(tm, out);
  if (weekday) *weekday = int8_t(tm.tm_wday);
  return tm.tm_wday;
}

int64_t slclts(const sldate *d) {
  struct tm tm = tm_of(d, -1);
  return int64_t(mktime(&tm));
}

int64_t slctgt(const sldate *d) {
  struct tm tm = tm_of(d, 0);
  return int64_t(mktime(&tm));
}

int32_t slcltg(const sldate *in, sldate *out) {
  int8_t wd = 0;
  return slctgd(slclts(in), out, &wd);
}

char *slcts(int64_t t, char *buf, int32_t two_digit_year) {
  buf[0] = '\0';
  if (t == 0) return buf;
  time_t tt = time_t(t);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) return buf;
  int year = tm.tm_year + 1900;
  int width = two_digit_year ? 2 : 4;
  if (two_digit_year) year %= 100;
  char tmp[64];
  snprintf(tmp, sizeof tmp, "%02d/%02d/%0*d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, width, year, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  size_t n = strnlen(tmp, 19);
  memcpy(buf, tmp, n);
  buf[n] = '\0';
  return buf;
}

uint32_t slgts(slerc *e, uint16_t *ms) {
  if (e) e->slercoer = 0;
  if (ms) *ms = 0;
  uint64_t us;
  if (!read_clock_us(&us)) {
    set_error(e, SL_ECLOCK, EINVAL);
    return 0;
  }
  if (ms) *ms = uint16_t(us % 1000000 / 1000);
  return uint32_t(us / 1000000);
}

uint32_t slgtds(slerc *e, sldatems *out) {
  uint16_t ms = 0;
  uint32_t secs = slgts(e, &ms);
  if (secs == 0) return 0;  // a failed read, or the clock at exactly 0
  time_t tt = time_t(secs);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) {
    set_error(e, SL_ELOCALTIME, errno);
    return 0;
  }
  out->year = uint16_t(tm.tm_year + 1900);
  out->month = uint16_t(tm.tm_mon + 1);
  out->day = uint16_t(tm.tm_mday);
  out->hour = uint16_t(tm.tm_hour);
  out->minute = uint16_t(tm.tm_min);
  out->second = uint16_t(tm.tm_sec);
  out->millisecond = ms;
  out->zero = 0;
  return secs;
}

sldatems *slgtd(slerc *e, sldatems *out) {
  slgtds(e, out);
  return out;
}

uint64_t slgcs(slerc *e) {
  if (e) e->slercoer = 0;
  return sltrgatime64() / 10;
}

uint64_t slgcsms(slerc *e) {
  if (e) e->slercoer = 0;
  return sltrgftime64();
}

uint64_t skgstmGetEpochTs(void) {
  uint64_t us;
  if (!read_clock_us(&us)) return 0;
  // A clock at or before 2000 gives 0 rather than a count from 1970, so the
  // stamps never jump backwards by thirty years at the boundary.
  return us > kEpoch2000us ? us - kEpoch2000us : 0;
}

uint32_t slcpu(slerc *e) {
  if (e) slercClear(e);
  struct rusage ru;
  if (slrt_getrusage(&ru) != 0) {
    set_error(e, SL_ERUSAGE, errno);
    return 0;
  }
  return uint32_t(ru.ru_utime.tv_sec * 100 + ru.ru_utime.tv_usec / 10000 + ru.ru_stime.tv_sec * 100 +
                  ru.ru_stime.tv_usec / 10000);
}

uint64_t slcpums(slerc *e) {
  if (e) slercClear(e);
  struct rusage ru;
  if (slrt_getrusage(&ru) != 0) {
    set_error(e, SL_ERUSAGE, errno);
    return 0;
  }
  return uint64_t(ru.ru_utime.tv_sec) * 1000000 + uint64_t(ru.ru_utime.tv_usec) +
         uint64_t(ru.ru_stime.tv_sec) * 1000000 + uint64_t(ru.ru_stime.tv_usec);
}

uint32_t slcpuc(slerc *e) {
  if (e) slercClear(e);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? uint32_t(n) : 0;
}

int32_t slgunm(slerc *e) {
  if (e) slercClear(e);
  // Filled once under a lock; readers of slgsinfo come after a successful
  // call, which the release store publishes.
  if (__atomic_load_n(&slgsst, __ATOMIC_ACQUIRE)) return 1;
  static pthread_mutex_t once = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&once);
  int err = 0;
  if (!__atomic_load_n(&slgsst, __ATOMIC_RELAXED)) {
    if (uname(&slgsinfo) != 0)
      err = errno;
    else
      __atomic_store_n(&slgsst, 1, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&once);
  if (err) {
    set_error(e, SL_EUNAME, err);
    return 0;
  }
  return 1;
}

size_t slghst(slerc *e, char *buf, size_t size) {
  if (e) slercClear(e);
  if (!buf || gethostname(buf, size) != 0) {
    set_error(e, SL_EHOST, buf ? errno : EINVAL);
    return 0;
  }
  return strnlen(buf, size);
}

size_t slgsds(int32_t selector, char *buf, size_t size) {
  if (selector == 0) {
    if (size == 0) return 0;
    static const char line[] = "TALVEK_HOME = ?\n";
    slerc e;
    size_t len = 0;
    sltln(&e, line, 16, buf, size - 1, &len);
    if (len != 0) return len;
    return size - 1 < 16 ? size - 1 : 16;
  }
  if (selector < 0 || selector > 6 || !slgunm(nullptr)) return 0;
  char work[280];
  int n;
  switch (selector) {
    case 1: n = snprintf(work, sizeof work, "System name:\t%s\n", slgsinfo.sysname); break;
    case 2: n = snprintf(work, sizeof work, "Node name:\t%s\n", slgsinfo.nodename); break;
    case 3: n = snprintf(work, sizeof work, "Release:\t%s\n", slgsinfo.release); break;
    case 4: n = snprintf(work, sizeof work, "Version:\t%s\n", slgsinfo.version); break;
    case 5: n = snprintf(work, sizeof work, "Machine:\t%s\n", slgsinfo.machine); break;
    default: n = int(skgvm_vminfo(work, 279)); if (n == 0) return 0; break;
  }
  size_t len = n < 0 ? 0 : strnlen(work, sizeof work);
  size_t copy = len < size ? len : size;
  if (buf) memcpy(buf, work, copy);
  return copy;
}

int32_t slgei(slerc *e, slgei_fn fn, void *arg) {
  return fn(arg, e ? e->slercoer : 0, 0);
}

void slseti(slerc *e) {
  if (e) slercClear(e);
}

}  // extern "C"
