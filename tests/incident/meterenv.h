// A home for incident-meter tests: a settable wall clock, test impact
// definitions in the registry, and the meter rows and summary read back.
#ifndef QUILL_TESTS_INCIDENT_METERENV_H
#define QUILL_TESTS_INCIDENT_METERENV_H

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/incident/dbgrig.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/home/dbgr.h"
#include "incident/incenv.h"
#include "platform/runtime/slrt.h"

namespace meter {

// Meter tests read a wall clock held in one global nanosecond count, which SetUp installs as the
// realtime source and starts at noon on 1 June 2026. Tests move that count, build dates relative
// to it, and write or read meter records through the context of the inherited home. Impact tables
// registered during a test are remembered so that TearDown can unregister them before it puts the
// previous clock back.
inline uint64_t g_now_ns = 0;
inline uint64_t fake_now() { return g_now_ns; }

inline uint64_t epoch(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads the fields as UTC, so the result does not depend on the time zone of the machine.
  return uint64_t(timegm(&t));
}

// The test library of the impact definitions.
constexpr uint32_t kLib = 17;
inline uint32_t gid(uint32_t kind, uint32_t idx) { return dbgfGid(kLib, kind, idx); }

class Home : public inc::Home {
 protected:
  void SetUp() override {
    inc::Home::SetUp();
    old_clock_ = slrt_set_clock(SLRT_CLOCK_REALTIME, fake_now);
    set_time(epoch(2026, 6, 1, 12, 0, 0));
  }
  void TearDown() override {
    for (auto &r : registered_) dbgfcsIlcsUnRegister(ctx(), kLib, r.first, r.second);
    slrt_set_clock(SLRT_CLOCK_REALTIME, old_clock_);
  }
  void set_time(uint64_t secs) { g_now_ns = secs * 1000000000ull; }
  // A negative step works through unsigned wraparound: advance(-60) adds 2^64 minus 60000000000,
  // which moves the clock back one minute.
  void advance(int64_t secs) { g_now_ns += uint64_t(secs * 1000000000ll); }
  ldidate now() {
    ldidate t;
    EXPECT_EQ(sLdiGetDate(&t, LDI_TSTZ, 0, 0), 0);
    return t;
  }
  ldidate ago(int64_t secs) {
    ldidate n = now(), out;
    ldiinter iv;
    // The interval is negated, so ago(3600) at 12:00 gives 11:00 and a negative argument gives a
    // future date.
    EXPECT_EQ(LdiInterConstruct(&iv, 0, 0, 0, -secs, 0, LDIU_SECOND), 0);
    // The date arithmetic below takes both NLS handles from the context, so they are set up first
    // if the context has none yet.
    if (!ctx()->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx());
    EXPECT_EQ(LdiDateInterAdd(static_cast<lxglo *>(ctx()->nls.glo), static_cast<lxlhd *>(ctx()->nls.lxhnd), &n, &iv,
                              &out),
              0);
    return out;
  }
  template <size_t N>
  void reg(uint32_t kind, uint32_t elsize, const void *const (&tab)[N]) {
    dbgfcsIlcsRegister(ctx(), kLib, kind, 1, elsize, N, tab);
    // Only the pointer is kept, and TearDown passes it again to unregister, so tab must outlive
    // the test body; a static array does.
    registered_.push_back({kind, tab});
  }

  // Meter rows in row order.
  std::vector<dbgriginfo> info_rows() {
    std::vector<dbgriginfo> v;
    for (auto &r : inc::raw_rows(ctx(), DBGRIG_RID_INFO)) {
      dbgriginfo i;
      memcpy(&i, r.data(), sizeof i);
      v.push_back(i);
    }
    return v;
  }
  // A meter row written directly.
  void put_info(uint64_t iid, uint32_t sev, uint32_t flags, const ldidate &ct, uint64_t pid = 1) {
    dbgriginfo i{};
    i.iid = iid;
    i.pid = pid;
    i.severity = sev;
    i.flags = flags;
    i.ctime = ct;
    i.ctime_len = sizeof(ldidate);
    // An error raised by the upsert comes back as a number here, so the assertion can print its
    // text.
    int err = dbgc_protect(ctx(), [&] { dbgriguir_upsert_info_record(ctx(), &i); });
    ASSERT_EQ(err, 0) << inc::take(ctx()).text;
  }
  dbgrigcfg cfg() {
    dbgrigcfg c{};
    EXPECT_EQ(dbgrigrcr_read_cfg_record(ctx(), &c), 1) << inc::take(ctx()).text;
    return c;
  }
  dbgrigsum summary(uint32_t refresh = 0, uint32_t maxage = 0) {
    dbgrigsum s{};
    EXPECT_EQ(dbgrigrsr_read_summary_record(ctx(), &s, refresh, maxage), 1) << inc::take(ctx()).text;
    return s;
  }
  // "" or the newest error as "number(arguments)", cleared.
  std::string err(int rc) {
    // Here 1 means success, unlike the zero that dbgc_protect gives.
    if (rc == 1) return "";
    return rt::newest_error(ctx());
  }

 private:
  slrt_clock_fn old_clock_ = nullptr;
  std::vector<std::pair<uint32_t, const void *const *>> registered_;
};

}  // namespace meter

#endif
