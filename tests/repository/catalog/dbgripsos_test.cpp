// The old-style sweep status file: its two lines, the purge mark, and the
// status read back at chosen clock times.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "diag/repository/catalog/dbgripsw.h"
#include "platform/runtime/slrt.h"
#include "repository/sweep_env.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;

// Writes sweep status files, either through the line writer or as raw text, then asks for their
// status and checks the state, the clean flag and what became of the file. The fixture puts a
// settable counter in place of the library's realtime clock, so every age comes out exact. Control
// runs the same way in most cases: set the clock, write a line stamped with it, move the clock on,
// read the status. The time is a static that outlives a test, so a test that depends on it sets it
// first.
struct Clock {
  static inline uint64_t ns = 0;
  static uint64_t now() { return ns; }
  // Wall clock of the pinned zone (UTC).
  static void set(int y, int mo, int d, int h, int mi, int s = 0) {
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and
    // 11.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC whatever TZ holds. A date in 2026 gives about 1.8e18
    // nanoseconds, which fits 64 bits.
    ns = uint64_t(timegm(&tm)) * 1000000000ull;
  }
};

class Status : public sw::SweepTest {
 protected:
  void SetUp() override {
    sw::SweepTest::SetUp();
    // The zone has to be in the environment before tzset, which is the call that makes the C
    // library pick it up.
    tz_ = std::make_unique<rt::Env>("TZ", "UTC");
    tzset();
    old_ = slrt_set_clock(SLRT_CLOCK_REALTIME, Clock::now);
  }
  void TearDown() override {
    // Undoes SetUp: the old clock goes back, and the zone override is dropped before tzset so that
    // the zone is read again without it.
    slrt_set_clock(SLRT_CLOCK_REALTIME, old_);
    tz_.reset();
    tzset();
    sw::SweepTest::TearDown();
  }
  std::string file(uint64_t id) { return sweep("sweep_" + std::to_string(id) + ".swp"); }
  // A failed ASSERT here returns from this helper alone; the calling test runs on.
  void line(uint64_t id, const char *prefix, uint32_t flags) {
    ASSERT_EQ(dbgripsfw_sweep_file_write(ctx(), flags, uint32_t(id), 0, prefix), 1) << repo.take_errors();
  }
  // The result of the call passes through ok inside raised, so a refusal reaches the test as a
  // nonzero err with its stack text.
  Raised status(uint64_t id, uint32_t *st, uint32_t *clean) {
    return stg::raised(k(), [&] {
      dbgripst::ok(ctx(), dbgripsos_staged_obj_status(ctx(), DBGRIPST_FID_INCIDENT, uint32_t(id), 0, st, clean));
    });
  }

  std::unique_ptr<rt::Env> tz_;
  slrt_clock_fn old_ = nullptr;
};

// Starts the file afresh; a completion line is written with the append flag instead, to land after
// the creation line.
constexpr uint32_t kCreate = DBGRF_OF_CREATE | DBGRF_OF_TRUNC;

TEST_F(Status, LinesCarryTheDateInTheDefaultFormat) {
  Clock::set(2026, 12, 13, 19, 2, 44);
  line(4, "Creation Timestamp = ", kCreate);
  Clock::set(2026, 12, 13, 19, 3, 0);
  line(4, "Completion Timestamp = ", DBGRF_OF_APPEND);
  const std::string both = "Creation Timestamp = 13-DEC-26 19:02:44\nCompletion Timestamp = 13-DEC-26 19:03:00\n";
  EXPECT_EQ(qt::read_file(file(4)), both);
  // Any other prefix is refused; the file is unchanged.
  EXPECT_EQ(dbgripsfw_sweep_file_write(ctx(), DBGRF_OF_APPEND, 4, 0, "Purge = "), 0);
  EXPECT_NE(repo.take_errors().find("dbgripsfw_sweep_file_write"), std::string::npos);
  EXPECT_EQ(qt::read_file(file(4)), both);
}

TEST_F(Status, AgeOfAnUncompletedStaging) {
  struct Case {
    int cd, ch, cm;          // creation: day of December 2026, hour, minute
    int rd, rh, rm;          // read
    uint32_t want;
  };
  // The limit is 1800 seconds, and reaching it exactly still counts as staging. In the fourth row
  // the times of day give 1800 - 85800 = -84000 seconds, which is not above the limit, so staging
  // is expected. The last row is negative too, but its dates lie two days apart and it is expected
  // as abandoned.
  const Case cases[] = {
      {15, 10, 0, 15, 10, 10, DBGRIPSW_OS_STAGING},    // ten minutes
      {15, 10, 0, 15, 10, 30, DBGRIPSW_OS_STAGING},    // exactly 1800 seconds
      {15, 10, 0, 15, 10, 40, DBGRIPSW_OS_ABANDONED},  // forty minutes
      {14, 23, 50, 15, 0, 30, DBGRIPSW_OS_STAGING},    // next day: the seconds go negative
      {14, 10, 0, 15, 11, 0, DBGRIPSW_OS_ABANDONED},   // next day, later hour
      {13, 23, 59, 15, 0, 0, DBGRIPSW_OS_ABANDONED},   // two days apart
  };
  uint64_t id = 20;
  for (const Case &c : cases) {
    // Each case gets a file of its own, from id 21 to 26.
    ++id;
    Clock::set(2026, 12, c.cd, c.ch, c.cm);
    line(id, "Creation Timestamp = ", kCreate);
    Clock::set(2026, 12, c.rd, c.rh, c.rm);
    uint32_t st = 0, clean = 0;
    Raised r = status(id, &st, &clean);
    ASSERT_EQ(r.err, 0) << r.stack;
    EXPECT_EQ(st, c.want) << c.cd << " " << c.ch << ":" << c.cm;
    EXPECT_EQ(clean, 1u);
    EXPECT_TRUE(fs::exists(file(id)));
  }
  EXPECT_EQ(sweeperr_rows(21).size(), 0u);
}

TEST_F(Status, ACompletedFileIsMarkedOnce) {
  Clock::set(2026, 12, 15, 9, 0);
  line(7, "Creation Timestamp = ", kCreate);
  line(7, "Completion Timestamp = ", DBGRF_OF_APPEND);
  std::string both = qt::read_file(file(7));
  // Starting at 9, a value the test never expects, shows that the 0 checked below was stored by
  // the call.
  uint32_t st = 0, clean = 9;
  ASSERT_EQ(status(7, &st, &clean).err, 0);
  EXPECT_EQ(st, DBGRIPSW_OS_COMPLETE);
  EXPECT_EQ(clean, 0u);
  // The first status call on a completed file appends the mark and reports clean as 0. The second
  // finds the mark, reports 1 and must not append another.
  EXPECT_EQ(qt::read_file(file(7)), both + "Purge\n");
  ASSERT_EQ(status(7, &st, &clean).err, 0);
  EXPECT_EQ(st, DBGRIPSW_OS_COMPLETE);
  EXPECT_EQ(clean, 1u);
  EXPECT_EQ(qt::read_file(file(7)), both + "Purge\n");
  // A completion line without its end: complete, left alone.
  const std::string cut = "Creation Timestamp = 15-DEC-26 09:00:00\nCompletion Timestamp = 15-DEC-26 09:01";
  xt::put(file(8), cut);
  ASSERT_EQ(status(8, &st, &clean).err, 0);
  EXPECT_EQ(st, DBGRIPSW_OS_COMPLETE);
  EXPECT_EQ(clean, 1u);
  EXPECT_EQ(qt::read_file(file(8)), cut);
}

TEST_F(Status, ShortAndDamagedFiles) {
  struct Case {
    const char *name;
    std::string text;
    uint32_t want;
    const char *desc;        // SWEEPERR row, or none
    // At most one of the two is set in a row: the file is deleted, or it moves to the name ending
    // in _err.
    bool removed, set_aside;
  };
  const Case cases[] = {
      {"empty", "", DBGRIPSW_OS_NONE, nullptr, true, false},
      {"21 bytes", "Creation Timestamp = ", DBGRIPSW_OS_NONE, nullptr, true, false},
      {"no newline", "Creation Timestamp = 15-DEC-26 09:00:00", DBGRIPSW_OS_NONE,
       "dbgripsis: missing create timestamp", false, true},
      {"other prefix", "Created = 15-DEC-26 09:00:00\n", DBGRIPSW_OS_CORRUPT, "dbgripsis: corrupted sweep file",
       false, true},
  };
  Clock::set(2026, 12, 15, 9, 5);
  uint64_t id = 40;
  for (const Case &c : cases) {
    ++id;
    xt::put(file(id), c.text);
    uint32_t st = 0, clean = 0;
    Raised r = status(id, &st, &clean);
    ASSERT_EQ(r.err, 0) << c.name << r.stack;
    EXPECT_EQ(st, c.want) << c.name;
    EXPECT_EQ(clean, 1u) << c.name;
    // Both outcomes take the file away from its original name.
    EXPECT_EQ(fs::exists(file(id)), !c.removed && !c.set_aside) << c.name;
    EXPECT_EQ(fs::exists(sweep("sweep_" + std::to_string(id) + "_err.swp")), c.set_aside) << c.name;
    std::vector<sw::ErrRow> rows = sweeperr_rows(id);
    // This has to be an ASSERT, because rows[0] below must not be read from an empty vector.
    ASSERT_EQ(rows.size(), c.desc ? 1u : 0u) << c.name;
    if (c.desc) {
      EXPECT_EQ(rows[0].desc, c.desc);
    }
  }
  // No file at all.
  uint32_t st = 0, clean = 0;
  ASSERT_EQ(status(99, &st, &clean).err, 0);
  EXPECT_EQ(st, DBGRIPSW_OS_NONE);
  EXPECT_EQ(clean, 1u);
  EXPECT_EQ(sweeperr_rows(99).size(), 0u);
  // Larger than the format allows: an internal error, the file stays.
  xt::put(file(98), "Creation Timestamp = 15-DEC-26 09:00:00\n" + std::string(1000, 'x'));
  // The file holds 40 + 1000 = 1040 bytes, and the refusal must come before anything is removed or
  // renamed.
  Raised r = status(98, &st, &clean);
  EXPECT_NE(r.err, 0);
  EXPECT_NE(r.stack.find("dbgripsis_1"), std::string::npos) << r.stack;
  EXPECT_TRUE(fs::exists(file(98)));
}

TEST_F(Status, RemovalIgnoresAMissingFile) {
  Clock::set(2026, 12, 15, 9, 0);
  line(5, "Creation Timestamp = ", kCreate);
  ASSERT_EQ(dbgriprswf_remove_sweepfile(ctx(), DBGRIPST_FID_INCIDENT, 5, 0), 1);
  EXPECT_FALSE(fs::exists(file(5)));
  // The file is already gone, yet the second removal reports success like the first.
  EXPECT_EQ(dbgriprswf_remove_sweepfile(ctx(), DBGRIPST_FID_INCIDENT, 5, 0), 1);
  EXPECT_EQ(kgetop(k()), 0);
}

}  // namespace
