// A process creating incidents in a loop, killed at random moments: after
// a fresh process opens the home, every incident has its problem row and
// every key its incident, and no id handed out is handed out again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "diag/home/dbgr.h"
#include "incident/killenv.h"

namespace {

namespace fs = std::filesystem;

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

// Creates n incidents with two keys each (and files in their
// directories) and purges them, until killed;
// the first and last id of each purge that returned are written to the
// pipe.
[[noreturn]] void purge_rounds(const std::string &base, int fd, size_t n, size_t files) {
  rt::Repo repo(inc::at(base));
  dbgc *c = repo.ctx();
  auto h = std::make_unique<dbgriichd>();
  for (;;) {
    std::vector<uint64_t> ids(n);
    for (uint64_t &id : ids) {
      if (!dbgrim_init_ichd(c, h.get())) _exit(3);
      dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "PK-purge", 8, 0);
      dbgrimpimd_pack_incmd(c, &h->ika, 0, "SID", 3, "1", 1, 0);
      dbgrimpimd_pack_incmd(c, &h->ika, 0, "MOD", 3, "m", 1, 0);
      dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "kill");
      if (!dbgrim_create_incident(c, &h->hdr, 0)) _exit(4);
      id = h->hdr.iid;
      // Files to remove, so that a kill meets the removals often.
      std::string dir = std::string(dbgr_cur_home(c)->homedir) + "/incident/incdir_" + std::to_string(id);
      for (size_t f = 0; f < files; ++f)
        std::ofstream(dir + "/f" + std::to_string(f) + ".trc") << std::string(4096, 'x');
    }
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, "incident_id >= :1 and incident_id <= :2");
    dbgrippred_add_bind(c, &p, &ids.front(), 8, DBGRM_T_SEQ, 1);
    dbgrippred_add_bind(c, &p, &ids.back(), 8, DBGRM_T_SEQ, 2);
    if (!dbgrim_purge_incident(c, &p)) _exit(6);
    uint64_t span[2] = {ids.front(), ids.back()};
    if (write(fd, span, sizeof span) != sizeof span) _exit(5);
  }
}

[[noreturn]] void purger(const std::string &base, int fd) { purge_rounds(base, fd, 3, 0); }
// Enough incidents that their directories are removed several at once.
[[noreturn]] void batch_purger(const std::string &base, int fd) { purge_rounds(base, fd, 40, 24); }

// A purge killed at any point leaves no key of a missing incident, every
// purge that returned leaves none of its incidents nor their directories,
// and the next purge takes the incidents left purged, so that each
// incident left has both of its keys and its directory.
void killed_purges(const qt::KillPlan &plan, void (*child)(const std::string &, int)) {
  std::vector<uint64_t> promised;
  ASSERT_NO_FATAL_FAILURE(inc::repo_kill_rounds(plan, child, [&](dbgc *c, const std::vector<uint64_t> &got) {
    promised.insert(promised.end(), got.begin(), got.end());
    auto incs = inc::incidents(c);
    std::string area = std::string(dbgr_cur_home(c)->homedir) + "/incident/incdir_";
    for (auto &k : inc::keys(c)) EXPECT_EQ(incs.count(k.iid), 1u) << "key of missing incident " << k.iid;
    for (size_t i = 0; i + 1 < promised.size(); i += 2)
      for (uint64_t id = promised[i]; id <= promised[i + 1]; ++id) {
        EXPECT_EQ(incs.count(id), 0u) << "purged incident " << id;
        EXPECT_FALSE(fs::exists(area + std::to_string(id))) << "directory of purged incident " << id;
      }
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
      EXPECT_TRUE(fs::is_directory(area + std::to_string(iid))) << "incident " << iid << " without its directory";
    }
  }));
  EXPECT_GT(promised.size(), 0u);
}

TEST(IncidentKill, KilledPurgesLeaveWholeIncidentsOrNone) {
  ASSERT_NO_FATAL_FAILURE(killed_purges(qt::KillPlan{16, 13, 20000, 150000, "purger"}, purger));
}

TEST(IncidentKill, KilledBatchPurgesLeaveWholeIncidentsOrNone) {
  ASSERT_NO_FATAL_FAILURE(killed_purges(qt::KillPlan{16, 17, 200000, 500000, "batch purger"}, batch_purger));
}

}  // namespace
