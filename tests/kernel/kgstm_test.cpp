#include "kernel/kgstm.h"

#include "kernel/kge.h"
#include "kgg_host.h"
#include "osd/sl.h"
#include "platform/runtime/slrt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <string>

namespace {

constexpr int64_t kUs2000 = 946684800LL * 1000000;  // 2000-01-01 in Unix microseconds

uint64_t g_now_ns = 0;
uint64_t fixedClock() { return g_now_ns; }

class Kgstm : public ::testing::TestWithParam<const char *> {
 protected:
  KggHost host;
  kgsmp *ctx = host.ctx();
  lxglo *glo = nullptr;
  lxlhd hnd{};
  std::string oldTz;
  bool hadTz = false;

  void SetUp() override {
    const char *tz = getenv("TZ");
    hadTz = tz != nullptr;
    if (hadTz) oldTz = tz;
    setenv("TZ", GetParam(), 1);
    tzset();
    glo = lxlinit(nullptr, 0, nullptr);
    ASSERT_NE(glo, nullptr);
    ASSERT_NE(lxhLaToId("AMERICAN_AMERICA.US7ASCII", 0, &hnd, 0, glo), nullptr);
    kgstmNotify(ctx, KGSTM_NOTIFY_INIT);
  }
  void TearDown() override {
    slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr);
    lxlterm(glo);
    if (hadTz) setenv("TZ", oldTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  kgstmPgRec *pg() { return reinterpret_cast<kgstmPgRec *>(&ctx->kgstmPg_); }
  kgstmSgRec *sg() { return reinterpret_cast<kgstmSgRec *>(&ctx->kgsmsp_->kgstmSg_); }

  int64_t toEpoch(const ldidate &d) { return kgstmLdiToEpochTs(ctx, &hnd, glo, &d); }
  ldidate fromEpoch(int64_t e) {
    ldidate d{};
    kgstmEpochToLdiTs(ctx, &hnd, glo, e, &d);
    return d;
  }
  ldidate utc(int y, int mo, int d, int h, int mi, int s, uint32_t ns) {
    ldidate out{};
    EXPECT_EQ(LdiDateConstructN(&out, y, mo, d, h, mi, s, ns, nullptr, LDI_TSTZ), LDI_OK);
    return out;
  }
  void pinClock(int64_t unixUs) {
    g_now_ns = uint64_t(unixUs) * 1000;
    slrt_set_clock(SLRT_CLOCK_REALTIME, fixedClock);
  }
};

}  // namespace

TEST_P(Kgstm, EpochStartsAt2000InEveryZone) {
  EXPECT_EQ(toEpoch(utc(2000, 1, 1, 0, 0, 0, 0)), 0);
  EXPECT_EQ(toEpoch(utc(2000, 1, 1, 0, 0, 0, 1000)), 1);
  EXPECT_EQ(toEpoch(utc(1999, 12, 31, 23, 59, 59, 999999000)), -1);
  // The same instant written in another zone.
  ldidate kolkata{};
  lditz tz{5, 30, 0};
  ASSERT_EQ(LdiDateConstructN(&kolkata, 2000, 1, 1, 5, 30, 0, 0, &tz, LDI_TSTZ), LDI_OK);
  EXPECT_EQ(toEpoch(kolkata), 0);
  EXPECT_NE(pg()->flags & KGSTM_REFEPOCH, 0u);
}

TEST_P(Kgstm, EpochToDateAndBack) {
  const int64_t cases[] = {0, 1, -1, 999999, 1000000, -1000001, 86400000000LL,
                           // around a US spring-forward and fall-back, and far out
                           669013200000000LL, 689569200000000LL, 1234567890123456LL,
                           -946684800000000LL, 7258118399999999LL};
  for (int64_t e : cases) {
    ldidate d = fromEpoch(e);
    EXPECT_EQ(d.kind, LDI_TSTZ) << e;
    EXPECT_EQ(toEpoch(d), e) << e;
  }
}

TEST_P(Kgstm, DatesComeInTheProcessZone) {
  ldidate d = fromEpoch(0);
  // The reference is 2000-01-01 00:00 UTC in the zone of TZ.
  int32_t fields[9];
  ASSERT_EQ(LdiDateExtract(glo, &hnd, &d, LDIF_YEAR | LDIF_MONTH | LDIF_DAY | LDIF_HOUR | LDIF_MINUTE |
                                               LDIF_SECOND | LDIF_FRACTION | LDIF_TZHOUR | LDIF_TZMINUTE,
                           fields),
            LDI_OK);
  int offsetMin = fields[7] * 60 + fields[8];
  // Minutes of the wall clock from 2000-01-01 00:00 (the day before counts negative).
  int wallMin = fields[3] * 60 + fields[4] - (fields[0] == 1999 ? 24 * 60 : 0);
  EXPECT_EQ(wallMin, offsetMin);
  EXPECT_EQ(fields[5], 0);
  EXPECT_EQ(fields[6], 0);
  std::string zone = GetParam();
  int want = zone == "IST-5:30" ? 330 : zone == "UTC0" ? 0 : -300;
  EXPECT_EQ(offsetMin, want);
}

TEST_P(Kgstm, TimestampsAsText) {
  char buf[128];
  size_t len = sizeof buf;
  ASSERT_EQ(kgstmEpochTsToString(ctx, &hnd, glo, 1500000, nullptr, buf, &len), 0);
  std::string text(buf, len);
  std::string zone = GetParam();
  const char *want = zone == "UTC0"       ? "2000-01-01 00:00:01.500000 +00:00"
                     : zone == "IST-5:30" ? "2000-01-01 05:30:01.500000 +05:30"
                                          : "1999-12-31 19:00:01.500000 -05:00";
  EXPECT_EQ(text, want);
  EXPECT_NE(pg()->flags & KGSTM_DEFFMT, 0u);
  // A format of the caller's.
  ldifmt fmt;
  const char *f = "DD.MM.YYYY HH24:MI";
  ASSERT_EQ(LdiParseForOutput(glo, &hnd, f, strlen(f), &fmt, sizeof fmt), LDI_OK);
  len = sizeof buf;
  ldidate d = utc(2021, 7, 4, 12, 34, 56, 0);
  ASSERT_EQ(kgstmLdiToString(ctx, &hnd, glo, &d, &fmt, buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "04.07.2021 12:34");
}

TEST_P(Kgstm, MissingHandlesAreInternalErrors) {
  ldidate d = utc(2000, 1, 1, 0, 0, 0, 0);
  char buf[64];
  size_t len = sizeof buf;
  struct Case { const char *name; std::function<void()> fn; } cases[] = {
      {"1:kgstmLdiToEpochTs", [&] { kgstmLdiToEpochTs(ctx, nullptr, glo, &d); }},
      {"1:kgstmEpochToLdiTs", [&] { kgstmEpochToLdiTs(ctx, &hnd, nullptr, 0, &d); }},
      {"1:kgstmLdiToString", [&] { kgstmLdiToString(ctx, nullptr, nullptr, &d, nullptr, buf, &len); }},
  };
  for (auto &c : cases) {
    std::string name;
    EXPECT_EQ(host.raises(c.fn, &name), host.internalError()) << c.name;
    EXPECT_EQ(name, c.name);
  }
}

TEST_P(Kgstm, HighResolutionClockThroughTheOffset) {
  // With the wall clock pinned the offset is exactly the distance between
  // the Unix epoch and 2000.
  const int64_t now = kUs2000 + 700000000123456LL;
  pinClock(now);
  uint64_t ts = kgstmHighResToEpochTs(ctx, &hnd, glo, uint64_t(now));
  EXPECT_EQ(int64_t(ts), now - kUs2000);
  EXPECT_EQ(pg()->local, -kUs2000);
  EXPECT_EQ(pg()->offset, &pg()->local);
  EXPECT_EQ(pg()->validuntil, uint64_t(now) + KGSTM_VALIDITY);
  // Within the validity nothing is read again.
  const int64_t hourLater = now + 3600LL * 1000000;
  pinClock(hourLater);
  EXPECT_EQ(int64_t(kgstmHighResToEpochTs(ctx, &hnd, glo, uint64_t(now + 10))), now + 10 - kUs2000);
  EXPECT_EQ(pg()->validuntil, uint64_t(now) + KGSTM_VALIDITY);
  // Past it, the translation is computed again from the clocks read then.
  kgstmHighResToEpochTs(ctx, &hnd, glo, uint64_t(now) + KGSTM_VALIDITY);
  EXPECT_EQ(pg()->validuntil, uint64_t(hourLater) + KGSTM_VALIDITY);
  EXPECT_EQ(pg()->local, -kUs2000);
}

TEST_P(Kgstm, APublishedOffsetIsNeverRecomputed) {
  const int64_t now = kUs2000 + 5000000;
  pinClock(now);
  ASSERT_NE(kgstmUpdateTranslation(ctx, &hnd, glo), nullptr);
  EXPECT_EQ(int64_t(sg()->published), -kUs2000);
  EXPECT_EQ(pg()->validuntil, ~uint64_t(0));
  EXPECT_EQ(pg()->offset, reinterpret_cast<int64_t *>(&sg()->published));
  // A day later and with another wall clock: still the published offset.
  pinClock(now + 7200LL * 1000000);
  uint64_t clock = uint64_t(now) + 86400ULL * 1000000;
  EXPECT_EQ(kgstmHighResToEpochTs(ctx, &hnd, glo, clock), clock - uint64_t(kUs2000));
  EXPECT_EQ(pg()->validuntil, ~uint64_t(0));

  // Another process adopts the published offset.
  kgstmNotify(ctx, KGSTM_NOTIFY_INIT);
  EXPECT_EQ(pg()->offset, nullptr);
  EXPECT_EQ(pg()->lastclock, uint64_t(now + 7200LL * 1000000));
  kgstmNotify(ctx, KGSTM_NOTIFY_ADOPT);
  EXPECT_EQ(pg()->offset, &pg()->local);
  EXPECT_EQ(pg()->local, -kUs2000);

  // Without a published offset, adoption makes the next conversion recompute.
  sg()->published = 0;
  pg()->validuntil = ~uint64_t(0);
  kgstmNotify(ctx, KGSTM_NOTIFY_ADOPT);
  EXPECT_EQ(pg()->validuntil, 0u);
}

TEST_P(Kgstm, PublishingWithoutHandlesUsesATemporaryLanguageArea) {
  const int64_t now = kUs2000 + 42;
  pinClock(now);
  kgstmNotify(ctx, KGSTM_NOTIFY_PUBLISH);
  EXPECT_EQ(int64_t(sg()->published), -kUs2000);
  // Without a shared area there is nothing to publish.
  kgsms *shared = ctx->kgsmsp_;
  ctx->kgsmsp_ = nullptr;
  EXPECT_EQ(kgstmUpdateTranslation(ctx, &hnd, glo), nullptr);
  ctx->kgsmsp_ = shared;
}

TEST_P(Kgstm, Pushes) {
  pinClock(kUs2000 + 1000);
  std::string name;
  for (uint32_t bad : {0u, 1000001u}) {
    name.clear();
    EXPECT_EQ(host.raises([&] { kgstmPushBegin(ctx, 0, 0, 1, 0, 2, bad); }, &name), host.internalError());
    EXPECT_EQ(name, "1:kgstmPushBegin");
  }
  EXPECT_EQ(kgstmPushBegin(ctx, 0, 0, 0x89abcdef, 0x1234, 77, 1000000), 1);
  EXPECT_EQ(sg()->pushedclock, 0x123489abcdefULL);
  EXPECT_EQ(sg()->lowres, 77u);
  EXPECT_EQ(sg()->interval, 1000000u);
  EXPECT_EQ(kgstmPushHighResTs(ctx, 0, 0, 5, 0), 1000u);
  EXPECT_EQ(pg()->lastpushed, 1000u);
  // The latest epoch never goes back.
  pinClock(kUs2000 + 400);
  EXPECT_EQ(kgstmPushHighResTs(ctx, 0, 0, 6, 0), 1000u);
  EXPECT_EQ(pg()->lastpushed, 400u);
  EXPECT_EQ(sg()->pushedclock, 6u);
  kgstmPushLowResTs(ctx, 99);
  EXPECT_EQ(sg()->lowres, 99u);
  kgstmPushEnd(ctx);
  EXPECT_EQ(sg()->interval, 0u);

  kgsms *shared = ctx->kgsmsp_;
  ctx->kgsmsp_ = nullptr;
  EXPECT_EQ(kgstmPushBegin(ctx, 0, 0, 1, 0, 2, 10), 0);
  name.clear();
  EXPECT_EQ(host.raises([&] { kgstmPushHighResTs(ctx, 0, 0, 1, 0); }, &name), host.internalError());
  EXPECT_EQ(name, "1:kgstmPushHighResTs");
  name.clear();
  EXPECT_EQ(host.raises([&] { kgstmPushLowResTs(ctx, 1); }, &name), host.internalError());
  EXPECT_EQ(name, "1:kgstmPushLowResTs");
  kgstmPushEnd(ctx);  // nothing to do
  ctx->kgsmsp_ = shared;
}

INSTANTIATE_TEST_SUITE_P(Zones, Kgstm, ::testing::Values("UTC0", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0"),
                         [](const auto &info) {
                           std::string s = info.param;
                           for (char &c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });
