// Range sweeps and staged-object lists over the staging directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "diag/home/dbgr.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "repository/sweep_env.h"
#include "repository/stg_inc.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;
using sw::Recorder;
using Seen = std::vector<std::pair<uint64_t, uint32_t>>;

class Range : public sw::SweepTest {
 protected:
  // Incidents 3, 5 and 9 wait for their first sweep, 10 was left
  // sweepable, Incident_2 4 waits, 12 is set aside.
  void stage_some() {
    for (uint64_t id : {3, 5, 9, 10}) write_incident(id);
    to_sweepable(10);
    write_incident(4, DBGRIPST_FID_INCIDENT2);
    write_incident(12);
    to_sweepable(12);
    fs::rename(sweep("stg2_12_inc.swp"), sweep("stg2_12_inc_err.swp"));
  }
};

TEST_F(Range, SweepsTheFileTypeInDescendingNameOrder) {
  stage_some();
  Seen seen;
  uint32_t stopped = 9;
  Raised r = range(DBGRIPST_FID_INCIDENT, 0, 5, &stopped, 0, &seen);
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(stopped, 0u);
  // Start id 0 takes every id; sweepable names before first-sweep ones,
  // ids in text order (9 before 5 before 3); the set-aside name and the
  // other file type are skipped.
  EXPECT_EQ(seen, (Seen{{10, 1}, {9, 1}, {5, 1}, {3, 1}}));
  for (uint64_t id : {3, 5, 9, 10}) EXPECT_TRUE(fs::exists(stage("stg3_" + std::to_string(id) + "_inc.stg"))) << id;
  EXPECT_TRUE(fs::exists(sweep("stg1_4_inc2.swp")));
  EXPECT_TRUE(fs::exists(sweep("stg2_12_inc_err.swp")));
  EXPECT_EQ(Recorder::log.front(), "2");
  EXPECT_EQ(Recorder::log[1], "5");   // 10 was left sweepable
  EXPECT_EQ(alerts.size(), 4u);
}

TEST_F(Range, IdRangesSelect) {
  stage_some();
  struct Case {
    uint64_t start, end;
    Seen want;
  };
  // Listing only: nothing moves, so every case sees the same files.
  for (const Case &c : {Case{7, 5, {}}, Case{5, 9, {{9, 3}, {5, 3}}}, Case{3, 3, {{3, 3}}},
                        Case{0, 0, {{10, 3}, {9, 3}, {5, 3}, {3, 3}}}}) {
    Seen seen;
    uint32_t stopped = 9;
    Raised r = list(DBGRIPST_FID_INCIDENT, c.start, c.end, &stopped, &seen);
    ASSERT_EQ(r.err, 0) << r.stack;
    EXPECT_EQ(seen, c.want) << c.start << ".." << c.end;
    EXPECT_EQ(stopped, 0u);
  }
  EXPECT_TRUE(Recorder::log.empty());
  EXPECT_TRUE(fs::exists(sweep("stg1_3_inc.swp")));
  Seen seen;
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT2, 7, 5, nullptr, 0, &seen).err, 0);
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT2, 4, 4, nullptr, 0, &seen).err, 0);
  EXPECT_EQ(seen, (Seen{{4, 1}}));
}

TEST_F(Range, ATimeLimitOfZeroStopsAfterTheFirstRow) {
  write_incident(3);
  write_incident(5);
  Seen seen;
  uint32_t stopped = 0;
  Raised r = range(DBGRIPST_FID_INCIDENT, 0, 0, &stopped, 0, &seen, 0);
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(stopped, 1u);
  EXPECT_EQ(seen, (Seen{{5, 1}}));
  EXPECT_TRUE(fs::exists(sweep("stg1_3_inc.swp")));
  // The first row examined need not be one acted on.
  seen.clear();
  stopped = 0;
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT2, 0, 0, &stopped, 0, &seen, 0).err, 0);
  EXPECT_EQ(stopped, 1u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Range, TheTestCountdownStopsAsATimeLimitWould) {
  stage_some();
  dbgrhvdctx *hvd = repo.hvd();
  hvd->testflags |= DBGR_TA_STAGE;
  hvd->testcount = 1;
  Seen seen;
  uint32_t stopped = 0;
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT, 0, 0, &stopped, 0, &seen).err, 0);
  // The countdown was 0 at the second row (the first is set aside).
  EXPECT_EQ(stopped, 1u);
  EXPECT_EQ(seen, (Seen{{10, 1}}));
  EXPECT_EQ(hvd->testflags & DBGR_TA_STAGE, 0);
}

TEST_F(Range, ReSweepTakesOnlyArchives) {
  stage_some();
  uint32_t out = 0;
  ASSERT_EQ(sweep_one(5, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
  xt::put(stage("stg3_6_inc_err.stg"), "x");
  Recorder::log.clear();
  Seen seen;
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT, 0, 0, nullptr, DBGRIPSW_L_RESWEEP, &seen).err, 0);
  EXPECT_EQ(seen, (Seen{{5, 1}}));
  EXPECT_EQ(Recorder::log, (std::vector<std::string>{"2", "5", "3:0", "3:2", "3:4", "3:5", "4"}));
  EXPECT_TRUE(fs::exists(stage("stg3_5_inc.stg")));
  EXPECT_TRUE(fs::exists(sweep("stg1_3_inc.swp")));
}

// The sweep directory empty (its objects all swept) ends a sweep at once,
// but not a resweep, which walks the archives of the stage directory.
TEST_F(Range, ReSweepWalksTheArchivesWhenTheSweepDirectoryIsEmpty) {
  write_incident(5);
  uint32_t out = 0;
  ASSERT_EQ(sweep_one(5, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
  ASSERT_TRUE(fs::is_empty(fs::path(sweep("x")).parent_path()));
  Seen seen;
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT, 0, 0, nullptr, 0, &seen).err, 0);
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT, 0, 0, nullptr, DBGRIPSW_L_RESWEEP, &seen).err, 0);
  EXPECT_EQ(seen, (Seen{{5, 1}}));
}

TEST_F(Range, InFlightFilesAreTakenOnlyWhenAsked) {
  stg_inc h;
  fill(&h, 21);
  ASSERT_EQ(write(&h, 21, DBGRIPST_FID_INCIDENT, false).err, 0);
  Seen seen;
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT, 0, 0, nullptr, 0, &seen).err, 0);
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT, 0, 0, nullptr, DBGRIPSW_L_INFLIGHT, &seen).err, 0);
  EXPECT_EQ(seen, (Seen{{21, 1}}));
  EXPECT_TRUE(fs::exists(stage("stg3_21_inc.stg")));
  EXPECT_FALSE(fs::exists(sweep("stgx_21_inc.swp")));
}

TEST_F(Range, TheSweepingMarkIsSetOnlyDuringTheWalk) {
  stage_some();
  dbgrhvdctx *hvd = repo.hvd();
  const uint32_t mark = DBGR_F_SWEEPRANGE | DBGR_F_SWEEP;
  std::vector<uint32_t> during;
  Recorder::hook = [&](dbgc *, stgcx *) { during.push_back(hvd->flags & mark); };
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT, 3, 3, nullptr, 0, nullptr).err, 0);
  ASSERT_FALSE(during.empty());
  for (uint32_t f : during) EXPECT_EQ(f, mark);
  EXPECT_EQ(hvd->flags & mark, 0u);
  // A mark set before stays; a walk that fails clears what it set.
  hvd->flags |= DBGR_F_SWEEP;
  Recorder::hook = [](dbgc *c, stgcx *s) {
    if (s->cbop == DBGRIPSW_OP_SECTION) kgesin(c->gp, dbgc_fac(c), "test_walk_failure", 0);
  };
  Seen seen;
  Raised r = range(DBGRIPST_FID_INCIDENT, 0, 0, nullptr, 0, &seen);
  EXPECT_NE(r.err, 0);
  EXPECT_EQ(r.newest(), DBGRIPSW_ERR_NOTSWEPT) << r.stack;
  // The failing object ended the walk before any other.
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(hvd->flags & mark, uint32_t(DBGR_F_SWEEP));
  hvd->flags &= ~uint32_t(DBGR_F_SWEEP);
}

TEST_F(Range, AnEmptyDirectoryEndsAtOnce) {
  Seen seen;
  uint32_t stopped = 9;
  ASSERT_EQ(range(DBGRIPST_FID_INCIDENT, 0, 0, &stopped, 0, &seen, 0).err, 0);
  EXPECT_EQ(stopped, 0u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Range, ARangeSweepNeedsTheRepository) {
  write_incident(2);
  uint32_t stopped = 9;
  {
    sw::RepoOff off(ctx());
    EXPECT_EQ(dbgripssor_sweep_stgobj_range(ctx(), DBGRIPST_FID_INCIDENT, 0, 0, DBGRIPSW_NOLIMIT, &stopped,
                                            nullptr, 0),
              0);
  }
  EXPECT_EQ(kgegec(k(), 1), DBGRIPSW_ERR_NOREPO);
  EXPECT_EQ(stopped, 0u);
  EXPECT_EQ(repo.hvd()->flags & (DBGR_F_SWEEPRANGE | DBGR_F_SWEEP), 0u);
  repo.take_errors();
  EXPECT_TRUE(fs::exists(sweep("stg1_2_inc.swp")));
}

}  // namespace
