// A process changing the meter's configuration, creating incidents and
// populating the meter, killed at random moments: a fresh process finds
// the configuration row with the old or the new value, and every meter
// row names an incident that exists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "diag/incident/dbgrig.h"
#include "incident/killenv.h"

namespace {

uint32_t value_at(uint32_t i) { return 2 + i % 40; }

// Sets the warning factor to value_at(i) in turn, writing each value to
// the pipe once its change returned; incidents and populates in between.
[[noreturn]] void changer(const std::string &base, int fd) {
  rt::Repo repo(inc::at(base));
  dbgc *c = repo.ctx();
  auto h = std::make_unique<dbgriichd>();
  for (uint32_t i = 0;; ++i) {
    uint32_t v = value_at(i);
    if (!dbgrigcswf_cfg_set_warning_factor(c, v)) _exit(3);
    uint64_t w = v;
    if (write(fd, &w, sizeof w) != sizeof w) _exit(5);
    if (i % 2 == 0) {
      std::string key = "PK-meter-kill-" + std::to_string(i % 3);
      if (!dbgrim_init_ichd(c, h.get())) _exit(3);
      dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, key.data(),
                          uint16_t(key.size()), 0);
      dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "kill");
      if (!dbgrim_create_incident(c, &h->hdr, 0)) _exit(4);
      if (i % 6 == 0 && !dbgrimcli_close_incident(c, h->hdr.iid)) _exit(6);
    }
    if (i % 3 == 0 && !dbgrigppmi_populate_meter_info(c)) _exit(7);
  }
}

TEST(MeterKill, KilledChangerLeavesOldOrNewValue) {
  uint32_t prev = 1;   // the default before any row
  size_t changes = 0;
  qt::KillPlan plan{12, 5, 20000, 200000, "changer"};
  ASSERT_NO_FATAL_FAILURE(inc::repo_kill_rounds(plan, changer, [&](dbgc *c, const std::vector<uint64_t> &got) {
    uint32_t n = uint32_t(got.size());

    ASSERT_LE(inc::raw_rows(c, DBGRIG_RID_CONFIG).size(), 1u);
    dbgrigcfg cfg{};
    ASSERT_EQ(dbgrigrcr_read_cfg_record(c, &cfg), 1) << rt::newest_error(c);
    // The last change that returned, or the one after it that was under way.
    std::set<uint32_t> allowed = {value_at(n), n ? uint32_t(got.back()) : prev};
    EXPECT_EQ(allowed.count(cfg.wfactor), 1u) << "warning factor " << cfg.wfactor << " after " << n << " changes";
    prev = cfg.wfactor;
    changes += n;
    auto incs = inc::incidents(c);
    for (auto &r : inc::raw_rows(c, DBGRIG_RID_INFO)) {
      uint64_t iid = inc::at<uint64_t>(r.data(), 0);
      EXPECT_EQ(incs.count(iid), 1u) << "meter row of missing incident " << iid;
    }
  }));
  EXPECT_GT(changes, 0u);
}

}  // namespace
