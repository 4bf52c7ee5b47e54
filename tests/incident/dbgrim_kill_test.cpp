// A process creating incidents in a loop, killed at random moments: after
// a fresh process opens the home, every incident has its problem row and
// every key its incident, and no id handed out is handed out again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>

#include "incident/killenv.h"

namespace {

// Creates incidents with two keys each until killed; each id reached is
// written to the pipe after its creation returned.
[[noreturn]] void creator(const std::string &base, int fd) {
  rt::Repo repo(inc::at(base));
  dbgc *c = repo.ctx();
  auto h = std::make_unique<dbgriichd>();
  for (int i = 0;; ++i) {
    std::string key = "PK-kill-" + std::to_string(i % 3);
    if (!dbgrim_init_ichd(c, h.get())) _exit(3);
    dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, key.data(),
                        uint16_t(key.size()), 0);
    dbgrimpimd_pack_incmd(c, &h->ika, 0, "SID", 3, "1", 1, 0);
    dbgrimpimd_pack_incmd(c, &h->ika, 0, "MOD", 3, "m", 1, 0);
    dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "kill");
    if (!dbgrim_create_incident(c, &h->hdr, 0)) _exit(4);
    uint64_t id = h->hdr.iid;
    if (write(fd, &id, sizeof id) != sizeof id) _exit(5);
  }
}

TEST(IncidentKill, KilledCreatorsLeaveWholeIncidents) {
  std::set<uint64_t> promised;
  qt::KillPlan plan{25, 11, 20000, 150000, "creator"};
  ASSERT_NO_FATAL_FAILURE(inc::repo_kill_rounds(plan, creator, [&](dbgc *c, const std::vector<uint64_t> &got) {
    for (uint64_t g : got) EXPECT_TRUE(promised.insert(g).second) << "id " << g << " handed out twice";

    auto incs = inc::incidents(c);
    auto probs = inc::problems(c);
    std::set<uint64_t> pids;
    for (auto &[k, pr] : probs) pids.insert(pr.pid);
    for (auto &[iid, r] : incs) EXPECT_EQ(pids.count(r.pid), 1u) << "incident " << iid << " without its problem";
    size_t keyrows = 0;
    for (auto &k : inc::keys(c)) {
      ++keyrows;
      EXPECT_EQ(incs.count(k.iid), 1u) << "key of missing incident " << k.iid;
    }
    EXPECT_EQ(keyrows, 2 * incs.size());
    // Every creation that returned is kept.
    for (uint64_t g : promised) EXPECT_EQ(incs.count(g), 1u) << "incident " << g << " lost";
  }));
  EXPECT_GT(promised.size(), 0u);
}

// Creates three incidents with two keys each and purges them, until
// killed; the last id of each purge that returned is written to the pipe.
[[noreturn]] void purger(const std::string &base, int fd) {
  rt::Repo repo(inc::at(base));
  dbgc *c = repo.ctx();
  auto h = std::make_unique<dbgriichd>();
  for (;;) {
    uint64_t ids[3];
    for (uint64_t &id : ids) {
      if (!dbgrim_init_ichd(c, h.get())) _exit(3);
      dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "PK-purge", 8, 0);
      dbgrimpimd_pack_incmd(c, &h->ika, 0, "SID", 3, "1", 1, 0);
      dbgrimpimd_pack_incmd(c, &h->ika, 0, "MOD", 3, "m", 1, 0);
      dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "kill");
      if (!dbgrim_create_incident(c, &h->hdr, 0)) _exit(4);
      id = h->hdr.iid;
    }
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, "incident_id >= :1 and incident_id <= :2");
    dbgrippred_add_bind(c, &p, &ids[0], 8, DBGRM_T_SEQ, 1);
    dbgrippred_add_bind(c, &p, &ids[2], 8, DBGRM_T_SEQ, 2);
    if (!dbgrim_purge_incident(c, &p)) _exit(6);
    if (write(fd, &ids[2], sizeof ids[2]) != sizeof ids[2]) _exit(5);
  }
}

// A purge killed at any point leaves no key of a missing incident, every
// purge that returned leaves none of its incidents, and the next purge
// takes the incidents left purged, so that each incident left has both
// of its keys.
TEST(IncidentKill, KilledPurgesLeaveWholeIncidentsOrNone) {
  std::vector<uint64_t> promised;
  qt::KillPlan plan{16, 13, 20000, 150000, "purger"};
  ASSERT_NO_FATAL_FAILURE(inc::repo_kill_rounds(plan, purger, [&](dbgc *c, const std::vector<uint64_t> &got) {
    promised.insert(promised.end(), got.begin(), got.end());
    auto incs = inc::incidents(c);
    for (auto &k : inc::keys(c)) EXPECT_EQ(incs.count(k.iid), 1u) << "key of missing incident " << k.iid;
    for (uint64_t last : promised)
      for (uint64_t id = last - 2; id <= last; ++id) EXPECT_EQ(incs.count(id), 0u) << "purged incident " << id;
    uint64_t none = 0;
    dbgrippred q;
    dbgrippredi_init_pred_2(&q, DBGRIM_PRED_IID, nullptr);
    dbgrippred_add_bind(c, &q, &none, 8, DBGRM_T_SEQ, 1);
    ASSERT_EQ(dbgrim_purge_incident(c, &q), 1) << inc::take(c).text;
    incs = inc::incidents(c);
    std::map<uint64_t, int> per;
    for (auto &k : inc::keys(c)) ++per[k.iid];
    for (auto &[iid, r] : incs) {
      EXPECT_NE(r.status, uint32_t(DBGRIM_ST_PURGED)) << iid;
      EXPECT_EQ(per[iid], 2) << "incident " << iid << " without its keys";
    }
  }));
  EXPECT_GT(promised.size(), 0u);
}

}  // namespace
