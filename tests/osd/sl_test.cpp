#include "osd/sl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/runtime/slbase.h"

namespace {

uint64_t g_ns;
uint64_t fake_clock() { return g_ns; }

// Pins TZ and restores the clock seams.
class SysLib : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) tz_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr);
    slrt_set_rusage(nullptr);
  }
  static void at(uint64_t ns) {
    g_ns = ns;
    slrt_set_clock(SLRT_CLOCK_REALTIME, &fake_clock);
  }

 private:
  bool had_tz_ = false;
  std::string tz_;
};

constexpr uint64_t k2000s = 946684800;

TEST_F(SysLib, EpochTimeStampsCountMicrosecondsFrom2000) {
  struct Case { uint64_t ns; uint64_t us; };
  const Case cases[] = {
      {k2000s * 1000000000 + 1000, 1},
      {k2000s * 1000000000 + 1999, 1},  // microsecond resolution, cut
      {k2000s * 1000000000, 0},         // the instant itself
      {(k2000s - 1) * 1000000000, 0},   // before it: no jump back to 1970
      {0, 0},
      {SLRT_CLOCK_FAILED, 0},
      {1711845000ull * 1000000000 + 123456789, (1711845000ull - k2000s) * 1000000 + 123456},
  };
  for (const Case &c : cases) {
    at(c.ns);
    EXPECT_EQ(skgstmGetEpochTs(), c.us) << c.ns;
  }
}

TEST_F(SysLib, ClocksAndCalendarRecords) {
  at(1711845000ull * 1000000000 + 987654321);  // 2024-03-31 00:30:00.987 UTC
  slerc e;
  slercClear(&e);
  e.slercoer = 99;
  uint16_t ms = 0;
  EXPECT_EQ(slgts(&e, &ms), 1711845000u);
  EXPECT_EQ(ms, 987);
  EXPECT_EQ(e.slercoer, 0);

  sldatems r;
  EXPECT_EQ(slgtds(&e, &r), 1711845000u);
  const sldatems want = {2024, 3, 31, 1, 30, 0, 987, 0};
  EXPECT_EQ(memcmp(&r, &want, sizeof r), 0);
  EXPECT_EQ(slgtd(&e, &r), &r);

  at(1711845000ull * 1000000000);
  EXPECT_EQ(slgcs(&e), 171184500000ull);
  EXPECT_EQ(slgcsms(&e), 1711845000000000ull);

  // A failed read, and a clock at exactly 0 that leaves the record alone.
  at(SLRT_CLOCK_FAILED);
  EXPECT_EQ(slgts(&e, &ms), 0u);
  EXPECT_EQ(e.slercoer, SL_ECLOCK);
  at(999000000);
  sldatems untouched;
  memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(slgtds(&e, &untouched), 0u);
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_EQ(untouched.year, 0x5A5A);

  sldate d;
  slctod(1711845000, &d);  // 01:30 local
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.hour, 1);
  EXPECT_EQ(d.minute, 30);
  int8_t wd = -1;
  EXPECT_EQ(slctgd(1711845000, &d, &wd), 0);  // a Sunday
  EXPECT_EQ(wd, 0);
  EXPECT_EQ(d.hour, 0);

  // Local to UTC in a zone ahead of UTC: earlier hour, or the previous day.
  sldate local = {2024, 7, 1, 0, 30, 0, 0}, utc;
  EXPECT_EQ(slcltg(&local, &utc), 0);  // Sunday, June 30
  EXPECT_EQ(utc.month, 6);
  EXPECT_EQ(utc.day, 30);
  EXPECT_EQ(utc.hour, 22);
  // Read as standard time, a summer record is an hour later.
  EXPECT_EQ(slctgt(&local) - slclts(&local), 3600);

  char buf[20];
  EXPECT_STREQ(slcts(0, buf, 0), "");
  EXPECT_STREQ(slcts(1104541200, buf, 0), "01/01/2005 02:00:00");
  EXPECT_STREQ(slcts(1104541200, buf, 1), "01/01/05 02:00:00");
}

struct rusage g_usage;
int g_usage_rc;
int fake_rusage(struct rusage *u) {
  *u = g_usage;
  if (g_usage_rc) errno = EFAULT;
  return g_usage_rc;
}

TEST_F(SysLib, CpuTimeTruncatesEachPart) {
  slrt_set_rusage(&fake_rusage);
  slerc e;
  struct Case { long us, uus, ss, sus; uint32_t cs; uint64_t micro; };
  const Case cases[] = {
      {0, 9999, 0, 9999, 0, 19998},
      {1, 500000, 0, 250000, 175, 1750000},
      {0, 19999, 0, 10000, 2, 29999},
  };
  for (const Case &c : cases) {
    g_usage = {};
    g_usage.ru_utime = {c.us, c.uus};
    g_usage.ru_stime = {c.ss, c.sus};
    g_usage_rc = 0;
    EXPECT_EQ(slcpu(&e), c.cs);
    EXPECT_EQ(slcpums(&e), c.micro);
    EXPECT_EQ(e.slercoer, 0);
  }
  g_usage_rc = -1;
  EXPECT_EQ(slcpu(&e), 0u);
  EXPECT_EQ(e.slercoer, SL_ERUSAGE);
  EXPECT_EQ(e.slercerrno, EFAULT);
  EXPECT_EQ(slcpums(&e), 0u);
  EXPECT_EQ(e.slercoer, SL_ERUSAGE);
  EXPECT_GT(slcpuc(&e), 0u);
}

TEST_F(SysLib, HostDescription) {
  slerc e;
  ASSERT_EQ(slgunm(&e), 1);
  EXPECT_NE(slgsst, 0);
  char host[256];
  size_t n = slghst(&e, host, sizeof host);
  EXPECT_GT(n, 0u);
  EXPECT_EQ(e.slercoer, 0);
  char tiny[1];
  EXPECT_EQ(slghst(&e, tiny, sizeof tiny), 0u);
  EXPECT_EQ(e.slercoer, SL_EHOST);

  char buf[300];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(slgsds(7, buf, sizeof buf), 0u);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(slgsds(2, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 6), "Node #");
  size_t len = slgsds(1, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, len), std::string("System name:\t") + slgsinfo.sysname + "\n");

  const char *old = getenv("TALVEK_HOME");
  std::string keep = old ? old : "";
  setenv("TALVEK_HOME", "/opt/x", 1);
  len = slgsds(0, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, len), "TALVEK_HOME = /opt/x\n");
  unsetenv("TALVEK_HOME");
  EXPECT_EQ(slgsds(0, buf, sizeof buf), 16u);
  EXPECT_EQ(std::string(buf, 16), "TALVEK_HOME = ?\n");
  EXPECT_EQ(slgsds(0, buf, 6), 5u);
  if (old) setenv("TALVEK_HOME", keep.c_str(), 1);
}

int32_t seen_code(void *state, int32_t code, int32_t count, ...) {
  *static_cast<int32_t *>(state) = code + count;
  return 42;
}

TEST_F(SysLib, ErrorRecordOperations) {
  slerc e;
  slercClear(&e);
  e.slercoer = 7217;
  int32_t got = 0;
  EXPECT_EQ(slgei(&e, &seen_code, &got), 42);
  EXPECT_EQ(got, 7217);
  e.slercose[1] = 5;
  slseti(&e);
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_EQ(e.slercose[1], 0u);
}

}  // namespace
