// A process recording internal errors, killed at random moments: whatever
// phase of an incident the kill hit, a later range sweep leaves each
// incident absent, complete (status 2) or marked incomplete (status 7),
// never doubled; an incident whose post returned is complete.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "incident/killenv.h"

namespace {

std::string pkey(uint64_t n) { return "DUD 48001 [kill error " + std::to_string(n) + "]"; }

[[noreturn]] void poster(const std::string &base, int fd, uint64_t first) {
  rt::Repo repo(inc::at(base));
  dbgc *c = repo.ctx();
  kgsmp *gp = c->gp;
  for (uint64_t n = first;; ++n) {
    std::string text = "kill error " + std::to_string(n);
    kge_protect(gp, [&] { kgesin(gp, dbgc_fac(c), text.c_str(), 0); }, [](int) {});
    kgeres_where(gp, "kill");
    if (write(fd, &n, sizeof n) != sizeof n) _exit(5);
  }
}

TEST(ExtractorKill, KilledPostsLeaveCompleteOrIncompleteIncidents) {
  std::set<uint64_t> promised;
  uint64_t next = 1;
  qt::KillPlan plan{16, 12, 100000, 400000, "poster"};
  auto post = [&](const std::string &base, int fd) { poster(base, fd, next); };
  ASSERT_NO_FATAL_FAILURE(inc::repo_kill_rounds(plan, post, [&](dbgc *c, const std::vector<uint64_t> &got) {
    for (uint64_t n : got) {
      promised.insert(n);
      next = std::max(next, n + 1);
    }
    next += 2;

    uint32_t stopped = 0;
    ASSERT_EQ(dbgripssor_sweep_stgobj_range(c, DBGRIPST_FID_INCIDENT, 0, 0, DBGRIPSW_NOLIMIT, &stopped, nullptr, 8),
              1)
        << inc::take(c).text;
    size_t rows = inc::raw_rows(c, DBGRIM_RID_INCIDENT).size();
    auto incs = inc::incidents(c);
    ASSERT_EQ(rows, incs.size()) << "a doubled INCIDENT row";
    std::map<uint64_t, uint32_t> by_pid;  // problem id -> status of its one incident
    for (auto &[id, r] : incs) {
      EXPECT_TRUE(r.status == DBGRIM_ST_READY || r.status == DBGRIM_ST_INCOMPLETE) << id << " " << r.status;
      EXPECT_EQ(by_pid.count(r.pid), 0u) << "two incidents of one error";
      by_pid[r.pid] = r.status;
    }
    auto probs = inc::problems(c);
    for (uint64_t g : promised) {
      ASSERT_EQ(probs.count(pkey(g)), 1u) << "problem of post " << g << " lost";
      uint64_t pid = probs[pkey(g)].pid;
      ASSERT_EQ(by_pid.count(pid), 1u) << "incident of post " << g << " lost";
      EXPECT_EQ(by_pid[pid], DBGRIM_ST_READY) << "post " << g;
    }
  }));
  EXPECT_GT(promised.size(), 3u);
}

}  // namespace
