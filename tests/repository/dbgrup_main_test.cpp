// The retention purge run whole on a home under the test clock: policies
// from the control row, what each policy removes and keeps, a manual purge
// of one service, the stamp of the control row, and a home without one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "diag/repository/dbgr.h"
#include "diag/repository/dbgrip.h"
#include "diag/repository/dbgrmdm.h"
#include "diag/repository/dbgrup.h"
#include "kernel/kge.h"
#include "platform/nls/ldi.h"
#include "platform/runtime/slrt.h"
#include "repository/ext_rel.h"

namespace {

// 2024-06-01 12:00:00 UTC.
constexpr int64_t kNow = 1717243200;
uint64_t testClock() { return uint64_t(kNow) * 1000000000ull; }
constexpr double kDay = 86400.0;

class PurgeMain : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    slrt_set_clock(SLRT_CLOCK_REALTIME, testClock);
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    for (uint32_t rid : {0u, 52u}) {
      // The schema layer may have made them already.
      std::string e = rt::make_from_catalogue(ctx(), rid);
      ASSERT_TRUE(e.empty() || e.rfind("48209", 0) == 0) << e;
    }
  }
  void TearDown() override { slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr); }
  dbgc *ctx() { return repo.ctx(); }
  std::string home() { return repo.home(); }

  // The home's control row with the given policies.
  void control_row(uint32_t shortp, uint32_t longp) {
    const dbgripri &ri = dbgriprit[0];
    std::vector<uint8_t> rec(ri.fifp[0].recsz, 0);
    uint32_t id = dbgr_cur_home(ctx())->hvdid;
    memcpy(rec.data() + ri.fifp[0].foff, &id, 4);
    memcpy(rec.data() + ri.fifp[1].foff, &shortp, 4);
    memcpy(rec.data() + ri.fifp[2].foff, &longp, 4);
    std::vector<void *> vals(ri.fcnt);
    std::vector<uint16_t> lens(ri.fcnt, 0);
    for (uint16_t i = 0; i < ri.fcnt; ++i) {
      vals[i] = rec.data() + ri.fifp[i].foff;
      if (ri.fifp[i].dtyp == DBGRM_T_UB4) lens[i] = 4;
    }
    lens[3] = DBGRMDM_LEN_SYSTIME;
    dbgrmmdrh *rh = nullptr;
    ASSERT_EQ(dbgrmmdora_open_record_access_full(ctx(), ri.rname, &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                                 DBGRMMD_OF_STORED, nullptr),
              1)
        << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmdmir_insert_record(ctx(), rh, vals.data(), lens.data()), 1) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmmdcra_close_record_access(ctx(), &rh, 1), 1);
  }
  // The control row's timestamp fields: length 0 when null.
  bool stamped(const char *field, ldidate *out = nullptr) {
    rt::CatQuery q(ctx(), 0);
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(q.next(), 1) << q.err;
    if (out) memcpy(out, q.rec.data() + q.field(field).foff, sizeof *out);
    return q.len(field) == 20;
  }

  void make(const std::string &rel, double days, bool dir = false) {
    std::string p = home() + "/" + rel;
    if (dir) ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    else std::ofstream(p) << "x";
    make_old(rel, days);
  }
  void make_old(const std::string &rel, double days) {
    std::string p = home() + "/" + rel;
    int64_t t = kNow - int64_t(days * kDay);
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
  bool has(const std::string &rel) {
    struct stat st;
    return lstat((home() + "/" + rel).c_str(), &st) == 0;
  }

  rt::Repo repo;
};

TEST_F(PurgeMain, AutomaticPurgeByTheDefaultPolicies) {
  control_row(720, 8760);
  make("alert/log_1.xml", 400);
  make("alert/log_2.xml", 200);
  make("alert/log.xml", 1000);
  make("trace/x.trc", 40);
  make("trace/x.trm", 40);
  make("trace/y.trm", 40);
  make("trace/v.trc", 29);
  make("trace/at.trc", 30);  // exactly the expiry: kept
  make("trace/cdmp_1", 40, true);
  make("trace/cdmp_1/f", 40);
  make("cdump/core_9", 40, true);
  std::string outside = repo.tmp() + "/target";
  std::ofstream(outside) << "x";
  ASSERT_EQ(symlink(outside.c_str(), (home() + "/cdump/core_9/link").c_str()), 0);
  // Their contents made the directories new again.
  make_old("trace/cdmp_1", 40);
  make_old("cdump/core_9", 40);
  make("stage/stg_1.stg", 400);
  make("stage/stgx1.stg", 400);
  ASSERT_EQ(dbgruppm_purge_main(ctx(), 1, -1, DBGRUP_SVC_END), 1) << repo.take_errors();
  struct {
    const char *rel;
    bool kept;
  } want[] = {
      {"alert/log_1.xml", false}, {"alert/log_2.xml", true}, {"alert/log.xml", true},
      {"trace/x.trc", false},     {"trace/x.trm", false},     {"trace/y.trm", true},
      {"trace/v.trc", true},      {"trace/at.trc", true},     {"trace/cdmp_1", false},
      {"cdump/core_9", false},    {"stage/stg_1.stg", false}, {"stage/stgx1.stg", true},
  };
  for (auto &w : want) EXPECT_EQ(has(w.rel), w.kept) << w.rel;
  struct stat st;
  EXPECT_EQ(lstat(outside.c_str(), &st), 0);
  ldidate t{}, now{};
  ASSERT_TRUE(stamped("Last_AutoPrg_Time", &t));
  ASSERT_EQ(LdiDateConstructN(&now, 2024, 6, 1, 12, 0, 0, 0, nullptr, LDI_TSTZ), 0);
  int32_t o = 9;
  ASSERT_EQ(LdiDateCompare(&t, &now, &o), 0);
  EXPECT_EQ(o, 0);
  EXPECT_FALSE(stamped("Last_ManuPrg_time"));
}

TEST_F(PurgeMain, ManualPurgeOfOneServiceByAge) {
  control_row(720, 8760);
  make("alert/log_3.xml", 2.0 / 24);
  make("alert/log_4.xml", 0.5 / 24);
  make("alert/log.xml", 2.0 / 24);
  make("trace/t.trc", 2.0 / 24);
  ASSERT_EQ(dbgruppm_purge_main(ctx(), 0, 60, dbgrupgetsvid(ctx(), "ALERT")), 1) << repo.take_errors();
  EXPECT_FALSE(has("alert/log_3.xml"));
  EXPECT_TRUE(has("alert/log_4.xml"));
  EXPECT_TRUE(has("alert/log.xml"));
  EXPECT_TRUE(has("trace/t.trc"));
  EXPECT_TRUE(stamped("Last_ManuPrg_time"));
  EXPECT_FALSE(stamped("Last_AutoPrg_Time"));
  // Every service with age 60: the trace file goes too.
  ASSERT_EQ(dbgruppm_purge_main(ctx(), 0, 60, DBGRUP_SVC_END), 1) << repo.take_errors();
  EXPECT_FALSE(has("trace/t.trc"));
  // An age below -1 is refused and removes nothing.
  make("trace/u.trc", 400);
  EXPECT_EQ(dbgruppm_purge_main(ctx(), 0, -2, DBGRUP_SVC_END), 0);
  EXPECT_NE(repo.take_errors().find("dbgruppm_2"), std::string::npos);
  EXPECT_TRUE(has("trace/u.trc"));
}

TEST_F(PurgeMain, WithoutAControlRowNothingIsPurged) {
  make("alert/log_1.xml", 4000);
  ASSERT_EQ(dbgruppm_purge_main(ctx(), 1, -1, DBGRUP_SVC_END), 1) << repo.take_errors();
  EXPECT_TRUE(has("alert/log_1.xml"));
}

TEST_F(PurgeMain, AHugePolicyExpiresNothing) {
  // 71582789 hours in minutes needs more than 32 bits.
  control_row(71582789, 71582789);
  make("alert/log_1.xml", 4000);
  make("trace/a.trc", 4000);
  ASSERT_EQ(dbgruppm_purge_main(ctx(), 1, -1, DBGRUP_SVC_END), 1) << repo.take_errors();
  EXPECT_TRUE(has("alert/log_1.xml"));
  EXPECT_TRUE(has("trace/a.trc"));
}

}  // namespace
