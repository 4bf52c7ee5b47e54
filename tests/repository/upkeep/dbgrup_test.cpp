// The retention purge: the service table and its keyword lookup, expiry
// times, the DIR_EXT query that selects a service's files, the removal
// rules of each service on real directories (links never followed), and
// whole purges of a home under the test clock: policies from the control
// row, a manual purge of one service, the stamp, a home without the row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/home/dbgr.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/upkeep/dbgrup.h"
#include "diag/repository/upkeep/dbgrxcb.h"
#include "kernel/kge.h"
#include "platform/nls/ldi.h"
#include "platform/runtime/slrt.h"
#include "repository/ext_rel.h"
#include "support/linkswap.h"
#include "support/testutil.h"

namespace {

// 2024-06-01 12:00:00 UTC.
constexpr int64_t kNow = 1717243200;
uint64_t testClock() { return uint64_t(kNow) * 1000000000ull; }
constexpr int64_t kDay = 86400;

bool exists_nofollow(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

class Purge : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    slrt_set_clock(SLRT_CLOCK_REALTIME, testClock);
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    for (uint32_t rid : {0u, 52u}) ASSERT_EQ(rt::make_from_catalogue(ctx(), rid), "") << rid;
  }
  void TearDown() override { slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr); }
  dbgc *ctx() { return repo.ctx(); }
  std::string home() { return repo.home(); }

  // Opening the control relation seeds the default row: tests start
  // without one.
  void clear_control() {
    const dbgripri &ri = dbgriprit[0];
    std::vector<uint8_t> rec(ri.fifp[0].recsz, 0);
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
    ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_DELETE, 0, rec.data(), &p, nullptr, nullptr), 1) << repo.take_errors();
    rt::CatQuery q(ctx(), 0);
    ASSERT_EQ(q.err, "");
    EXPECT_EQ(q.next(), 0);
  }
  // The home's control row with the given policies.
  void control_row(uint32_t shortp, uint32_t longp) {
    clear_control();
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

  // A file (or directory) of the home aged days before the test clock.
  void make(const std::string &rel, double days, bool dir = false) {
    std::string p = home() + "/" + rel;
    if (dir) ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    else std::ofstream(p) << "x";
    age(rel, days);
  }
  void age(const std::string &rel, double days) {
    std::string p = home() + "/" + rel;
    int64_t t = kNow - int64_t(days * double(kDay));
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
  bool has(const std::string &rel) { return exists_nofollow(home() + "/" + rel); }

  // The entries of a service's directory that its DIR_EXT query selects.
  std::set<std::string> selected(uint32_t svc) {
    const dbgrup_svcdef &s = dbgrupsvt[svc];
    rt::CatQuery q(ctx(), 52);
    std::string pat;
    for (const char *c = s.pattern; *c; ++c) {
      if (*c == '_') pat += '\\';
      pat += *c;
    }
    EXPECT_EQ(q.bind(s.dir, 9, int16_t(strlen(s.dir)), 1), "");
    EXPECT_EQ(q.bind(pat.c_str(), 9, int16_t(pat.size()), 2), "");
    EXPECT_EQ(q.where("root_dir = logical_path(:1) and level = 0 and logical_filename like logical_file(:2)"), "");
    std::set<std::string> out;
    int r;
    while ((r = q.next()) == 1) out.insert(q.text("Physical_Filename"));
    EXPECT_EQ(r, 0) << q.err;
    return out;
  }
  // Removes every entry a service's query selects, as the purge does for
  // the expired ones; "" or the error.
  std::string remove_selected(uint32_t svc, const std::set<std::string> &only) {
    const dbgrup_svcdef &s = dbgrupsvt[svc];
    rt::CatQuery q(ctx(), 52);
    EXPECT_EQ(q.bind(s.dir, 9, int16_t(strlen(s.dir)), 1), "");
    EXPECT_EQ(q.where("root_dir = logical_path(:1) and level = 0"), "");
    std::vector<std::vector<uint8_t>> rows;
    int r;
    while ((r = q.next()) == 1)
      if (only.count(q.text("Physical_Filename"))) rows.push_back(q.rec);
    EXPECT_EQ(r, 0) << q.err;
    q.close();
    for (auto &row : rows)
      if (!dbgruppdo_purge_dirobj(ctx(), &s, row.data())) return rt::newest_error(ctx());
    return "";
  }

  rt::Repo repo;
};

TEST_F(Purge, ServiceTableAndKeywords) {
  const char *keys[] = {"incident", "trace", "cdump", "alert", "stage", "sweep", "incpkg", "hm", "zrvcdmp"};
  for (uint32_t i = 0; i < DBGRUP_SVC_COUNT; ++i) {
    EXPECT_EQ(dbgrupsvt[i].id, i);
    EXPECT_STREQ(dbgrupsvt[i].keyword, keys[i]);
    EXPECT_EQ(dbgrupsvt[i].fat, uint32_t(DBGRUP_FAT_STREAM));
    EXPECT_EQ(dbgrupsvt[i].flags, 0u);
  }
  EXPECT_EQ(dbgrupsvt[DBGRUP_SVC_COUNT].id, uint32_t(DBGRUP_SVC_END));
  EXPECT_EQ(dbgrupgetsvid(ctx(), "ALERT"), 3);
  EXPECT_EQ(dbgrupgetsvid(ctx(), "ZrvCdmp"), 8);
  EXPECT_EQ(dbgrupgetsvid(ctx(), "alerts"), 0xFFFF);
  EXPECT_EQ(dbgrupgetsvid(ctx(), nullptr), 0xFFFF);
  // The packaging row has no callback without its layer.
  EXPECT_EQ(dbgrupgetsvid(ctx(), "incpkg"), dbgrupsvt[6].cbf ? 6 : 0xFFFF);
}

TEST_F(Purge, ExpiryTimes) {
  ldidate now{}, out{}, want{};
  ASSERT_EQ(LdiDateConstructN(&now, 2024, 6, 1, 12, 0, 0, 0, nullptr, LDI_TSTZ), 0);
  struct Case {
    uint64_t minutes;
    int y, mo, d, h, mi;
  } cases[] = {
      {60, 2024, 6, 1, 11, 0},
      {720ull * 60, 2024, 5, 2, 12, 0},
      {8760ull * 60, 2023, 6, 2, 12, 0},
      // 71582789 hours: more than 32 bits of minutes; beyond any date, so
      // nothing expires.
      {71582789ull * 60, 1, 1, 1, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.minutes);
    ASSERT_EQ(dbgrupcxa_comp_expire_age(ctx(), c.minutes, &now, &out), 1) << repo.take_errors();
    ASSERT_EQ(LdiDateConstructN(&want, c.y, c.mo, c.d, c.h, c.mi, 0, 0, nullptr, LDI_TSTZ), 0);
    int32_t o = 9;
    ASSERT_EQ(LdiDateCompare(&out, &want, &o), 0);
    EXPECT_EQ(o, 0);
  }
  dbgrup_purge_ctx pc{};
  pc.short_exp = now;
  dbgrup_svcdef bad = dbgrupsvt[1];
  bad.policy = 7;
  pc.svc = &bad;
  EXPECT_EQ(dbgrupgxa_get_expage(ctx(), &pc, &out), 0);
  EXPECT_NE(repo.take_errors().find("dbgrupgxa_1"), std::string::npos);
  uint32_t n = 90;
  ldiinter iv{};
  EXPECT_EQ(dbgrupn2i_num_to_interval(ctx(), &n, &iv, LDIU_MINUTE), 1);
}

TEST_F(Purge, EachServiceSelectsOnlyItsFiles) {
  for (const char *f : {"trace/a.trc", "trace/a.trm", "trace/b.trm", "trace/cdmp_1", "trace/xtrc.log",
                        "alert/log.xml", "alert/log_1.xml", "alert/logx.xml", "stage/stg_1.stg", "stage/stgx1.stg",
                        "sweep/sweep_42.swp", "cdump/core_1", "cdump/cdmp_2"})
    make(f, 1);
  make("trace/sub.trc", 1, true);
  EXPECT_EQ(selected(1), (std::set<std::string>{"a.trc", "sub.trc"}));
  EXPECT_EQ(selected(3), (std::set<std::string>{"log_1.xml"}));
  EXPECT_EQ(selected(4), (std::set<std::string>{"stg_1.stg"}));
  EXPECT_EQ(selected(5), (std::set<std::string>{"sweep_42.swp"}));
  EXPECT_EQ(selected(2), (std::set<std::string>{"core_1"}));
  EXPECT_EQ(selected(8), (std::set<std::string>{"cdmp_1"}));
}

TEST_F(Purge, RemovalRules) {
  // A trace file goes with its trm; a lone trm is no trace file.
  make("trace/x.trc", 40);
  make("trace/x.trm", 40);
  make("trace/y.trm", 40);
  ASSERT_EQ(remove_selected(1, {"x.trc"}), "");
  EXPECT_FALSE(has("trace/x.trc"));
  EXPECT_FALSE(has("trace/x.trm"));
  EXPECT_TRUE(has("trace/y.trm"));
  // A trace file without its trm is still removed.
  make("trace/z.trc", 40);
  ASSERT_EQ(remove_selected(1, {"z.trc"}), "");
  EXPECT_FALSE(has("trace/z.trc"));

  // Core dumps by type: a directory recursively, a plain file as a file;
  // a link inside is removed, its target kept.
  std::string outside = repo.tmp() + "/keep";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  std::ofstream(outside + "/precious") << "x";
  make("cdump/core_a", 40, true);
  make("cdump/core_a/f", 40);
  ASSERT_EQ(symlink(outside.c_str(), (home() + "/cdump/core_a/link").c_str()), 0);
  make("cdump/core_b", 40);
  ASSERT_EQ(remove_selected(2, {"core_a", "core_b"}), "");
  EXPECT_FALSE(has("cdump/core_a"));
  EXPECT_FALSE(has("cdump/core_b"));
  EXPECT_TRUE(exists_nofollow(outside + "/precious"));

  // A cdmp directory of the trace directory.
  make("trace/cdmp_7", 40, true);
  make("trace/cdmp_7/d", 40);
  ASSERT_EQ(remove_selected(8, {"cdmp_7"}), "");
  EXPECT_FALSE(has("trace/cdmp_7"));

  // A link in a service directory is no entry of the walk: neither it nor
  // its target is touched.
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (home() + "/alert/log_9.xml").c_str()), 0);
  EXPECT_EQ(selected(3).count("log_9.xml"), 0u);
  EXPECT_TRUE(has("alert/log_9.xml"));
  EXPECT_TRUE(exists_nofollow(outside + "/precious"));

  // A sweep file goes with its incident's directory.
  make("sweep/sweep_42.swp", 400);
  make("incident/incdir_42", 400, true);
  make("incident/incdir_42/dump.trc", 400);
  ASSERT_EQ(remove_selected(5, {"sweep_42.swp"}), "");
  EXPECT_FALSE(has("sweep/sweep_42.swp"));
  EXPECT_FALSE(has("incident/incdir_42"));
}

TEST_F(Purge, RemovalStaysInsideTheHome) {
  // A row whose directory lies outside the home is refused.
  std::string outside = repo.tmp() + "/elsewhere";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  std::ofstream(outside + "/log_1.xml") << "x";
  rt::CatQuery q(ctx(), 52);
  ASSERT_EQ(q.bind(outside.c_str(), 9, int16_t(outside.size()), 1), "");
  ASSERT_EQ(q.where("Root_Dir = :1 and Level = 0"), "");
  ASSERT_EQ(q.next(), 1) << q.err;
  std::vector<uint8_t> row = q.rec;
  q.close();
  EXPECT_EQ(dbgruppdo_purge_dirobj(ctx(), &dbgrupsvt[3], row.data()), 0);
  EXPECT_NE(rt::newest_error(ctx()).find("48119"), std::string::npos);
  EXPECT_TRUE(exists_nofollow(outside + "/log_1.xml"));
  // The same through a link to that directory inside the home.
  ASSERT_EQ(symlink(outside.c_str(), (home() + "/alert/out").c_str()), 0);
  std::string via = home() + "/alert/out";
  rt::CatQuery q2(ctx(), 52);
  ASSERT_EQ(q2.bind(via.c_str(), 9, int16_t(via.size()), 1), "");
  ASSERT_EQ(q2.where("Root_Dir = :1 and Level = 0"), "");
  ASSERT_EQ(q2.next(), 1) << q2.err;
  row = q2.rec;
  q2.close();
  EXPECT_EQ(dbgruppdo_purge_dirobj(ctx(), &dbgrupsvt[3], row.data()), 0);
  repo.take_errors();
  EXPECT_TRUE(exists_nofollow(outside + "/log_1.xml"));
}

// A directory of the home swapped for a link to another directory between
// the check and the removal: the removal never reaches through the link.
TEST_F(Purge, ADirectorySwappedForALinkIsNeverFollowed) {
  std::string sub = home() + "/cdump/sub";
  std::string outside = repo.tmp() + "/swapped";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  // The same names in both: a file and a directory with a file in it.
  auto fill = [](int dfd) {
    close(openat(dfd, "core_f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    mkdirat(dfd, "core_d", 0700);
    int d = openat(dfd, "core_d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      close(openat(d, "x", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      close(d);
    }
  };
  // The real directory stays reachable through its descriptor wherever
  // the swapper has put it.
  int real = open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  fill(real);
  {
    int out = open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    fill(out);
    close(out);
  }
  std::vector<std::vector<uint8_t>> rows;
  {
    rt::CatQuery q(ctx(), 52);
    ASSERT_EQ(q.bind(sub.c_str(), 9, int16_t(sub.size()), 1), "");
    ASSERT_EQ(q.where("Root_Dir = :1 and Level = 0"), "");
    int r;
    while ((r = q.next()) == 1) rows.push_back(q.rec);
    ASSERT_EQ(r, 0) << q.err;
  }
  ASSERT_EQ(rows.size(), 2u);

  int removed = 0;
  {
    qt::LinkSwapper swap(sub, outside);
    ASSERT_TRUE(swap.started());
    // The directory is in place a quarter of the swapper's cycle: on a busy
    // machine 3000 rounds can all miss it, so go on (bounded) until one hit.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 3000 || (removed == 0 && std::chrono::steady_clock::now() < until); ++i) {
      fill(real);
      for (auto &row : rows) dbgruppdo_purge_dirobj(ctx(), &dbgrupsvt[2], row.data());
      repo.take_errors();
      struct stat st;
      removed += fstatat(real, "core_f", &st, AT_SYMLINK_NOFOLLOW) != 0;
      if (!exists_nofollow(outside + "/core_f") || !exists_nofollow(outside + "/core_d/x")) break;
    }
  }
  close(real);
  EXPECT_TRUE(exists_nofollow(outside + "/core_f"));
  EXPECT_TRUE(exists_nofollow(outside + "/core_d/x"));
  // The removals did go on inside the home meanwhile.
  EXPECT_GT(removed, 0);
  struct stat st;
  ASSERT_EQ(lstat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// ---------------------------------------------------------------------------
// Whole purges.

TEST_F(Purge, AutomaticPurgeByTheDefaultPolicies) {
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
  age("trace/cdmp_1", 40);
  age("cdump/core_9", 40);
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

TEST_F(Purge, ManualPurgeOfOneServiceByAge) {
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

TEST_F(Purge, WithoutAControlRowNothingIsPurged) {
  clear_control();
  make("alert/log_1.xml", 4000);
  ASSERT_EQ(dbgruppm_purge_main(ctx(), 1, -1, DBGRUP_SVC_END), 1) << repo.take_errors();
  EXPECT_TRUE(has("alert/log_1.xml"));
}

TEST_F(Purge, AHugePolicyExpiresNothing) {
  // 71582789 hours in minutes needs more than 32 bits.
  control_row(71582789, 71582789);
  make("alert/log_1.xml", 4000);
  make("trace/a.trc", 4000);
  ASSERT_EQ(dbgruppm_purge_main(ctx(), 1, -1, DBGRUP_SVC_END), 1) << repo.take_errors();
  EXPECT_TRUE(has("alert/log_1.xml"));
  EXPECT_TRUE(has("trace/a.trc"));
}

}  // namespace
