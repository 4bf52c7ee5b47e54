// An internal error cut by a power loss at every step of its incident: the
// alert log keeps whole messages only; an incident that a sweep finds
// after the cut has both its alerts (the one naming the incident and the
// one naming its dump file) in the log; once the post returned, the
// incident is complete.
#include <gtest/gtest.h>

#include <thread>

#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "incident/killenv.h"
#include "support/powercut.h"

namespace {

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

TEST(ExtractorPowerCut, AnIncidentFoundAfterACutHasItsAlertsAndAReturnedPostIsComplete) {
  qt::TempDir dir;
  const std::string base = dir.path();
  std::string log;
  {
    rt::Repo setup(inc::at(base));
    ASSERT_EQ(setup.rc(), 0) << setup.take_errors();
    // A first incident makes the directories and log.xml; the cut runs
    // then see what every later incident does.
    kgsmp *gp = setup.ctx()->gp;
    kge_protect(gp, [&] { kgesin(gp, dbgc_fac(setup.ctx()), "cut warm", 0); }, [](int) {});
    kgeres_where(gp, "cut");
    log = setup.home() + "/alert/log.xml";
  }
  ASSERT_FALSE(qt::read_file(log).empty());
  uint32_t round = 0;
  // The context of the child's first thread is the parent's: each post
  // runs on a thread of its own.
  auto work = [&](const qt::Note &note) -> int {
    int rc = 0;
    qt::on_own_thread([&] {
      rt::Repo child(inc::at(base));
      if (child.rc()) {
        rc = 1;
        return;
      }
      kgsmp *gp = child.ctx()->gp;
      std::string text = "cut error " + std::to_string(round);
      kge_protect(gp, [&] { kgesin(gp, dbgc_fac(child.ctx()), text.c_str(), 0); }, [](int) {});
      kgeres_where(gp, "cut");
      note("posted");
    });
    return rc;
  };
  qt::CutRun count = qt::power_cut_run(base, 0, work);
  ASSERT_EQ(count.end, qt::CutRun::DONE) << count.code;
  ASSERT_GT(count.steps, 10u);
  std::set<uint64_t> known;
  {
    rt::Repo fresh(inc::at(base));
    for (auto &[id, r] : inc::incidents(fresh.ctx())) known.insert(id);
  }
  int found = 0, missing = 0;
  for (uint32_t at = 1; at <= count.steps + 1; ++at) {
    SCOPED_TRACE("cut " + std::to_string(at));
    ++round;
    qt::CutRun r = qt::power_cut_run(base, at, work);
    ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code;
    rt::Repo fresh(inc::at(base));
    ASSERT_EQ(fresh.rc(), 0) << fresh.take_errors();
    dbgc *c = fresh.ctx();
    uint32_t stopped = 0;
    ASSERT_EQ(dbgripssor_sweep_stgobj_range(c, DBGRIPST_FID_INCIDENT, 0, 0, DBGRIPSW_NOLIMIT, &stopped, nullptr, 8),
              1)
        << inc::take(c).text;
    std::string text = qt::read_file(log);
    ASSERT_EQ(count_of(text, "<msg "), count_of(text, "</msg>")) << "a message cut short";
    std::vector<uint64_t> made;
    for (auto &[id, row] : inc::incidents(c))
      if (known.insert(id).second) made.push_back(id);
    ASSERT_LE(made.size(), 1u);
    if (r.notes == std::vector<std::string>{"posted"}) {
      ASSERT_EQ(made.size(), 1u) << "the incident of a returned post is lost";
      EXPECT_EQ(inc::incidents(c)[made[0]].status, DBGRIM_ST_READY);
    }
    if (made.empty()) {
      ++missing;
      continue;
    }
    ++found;
    std::string id = std::to_string(made[0]);
    EXPECT_EQ(count_of(text, "(incident=" + id + ")"), 1u) << "the incident's alert is lost";
    EXPECT_EQ(count_of(text, "/incdir_" + id + "/"), 1u) << "the alert naming the dump file is lost";
  }
  EXPECT_GT(found, 0);
  EXPECT_GT(missing, 0);
}

}  // namespace
