// Close and purge: what goes, what stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "diag/language/dbgvp.h"
#include "incident/incenv.h"

namespace fs = std::filesystem;

namespace {

using inc::Home;

dbgrippred by_id(dbgc *ctx, uint64_t *id) {
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, &p, id, 8, DBGRM_T_SEQ, 1);
  return p;
}

TEST_F(Home, CloseSetsStateAndTimeAndRefusesRemovedIncidents) {
  uint64_t a = create("PK-close");
  ASSERT_NE(a, 0u) << last.text;
  ASSERT_EQ(dbgrimcli_close_incident(ctx(), a), 1) << inc::take(ctx()).text;
  auto r = inc::incidents(ctx())[a];
  EXPECT_EQ(r.status, DBGRIM_ST_CLOSED);
  EXPECT_EQ(r.close_len, 20);
  ASSERT_EQ(dbgrimcli_close_incident(ctx(), a), 1);
  EXPECT_EQ(dbgrimcli_close_incident(ctx(), 424242), 1);
  for (uint32_t st : {DBGRIM_ST_DATA_REMOVED, DBGRIM_ST_PURGED}) {
    uint64_t b = create("PK-close");
    ASSERT_EQ(dbgrimcis_change_inc_state(ctx(), b, st), 1);
    EXPECT_EQ(dbgrimcli_close_incident(ctx(), b), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48309(" + std::to_string(st) + ",4)");
    EXPECT_EQ(inc::incidents(ctx())[b].status, st);
  }
}

// Posts killed after making their incident's directory leave it empty and
// named by no row: a purge removes such a directory once it is older than
// a post takes to stage its incident, unless a staging file of its id
// says an incident is still being written; any other directory stays.
TEST_F(Home, PurgeRemovesEmptyIncidentDirectoriesThatNoRowNames) {
  uint64_t a = create("PK-orphan");
  ASSERT_NE(a, 0u) << last.text;
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto make = [&](uint32_t n, bool aged, const char *file) {
    std::string d = incarea() + "/incdir_" + std::to_string(n);
    fs::create_directory(d);
    if (file) std::ofstream(d + "/" + file) << "x";
    if (aged) fs::last_write_time(d, old);
    return d;
  };
  struct Case {
    uint32_t id;
    bool aged;
    const char *file;
    const char *staging;  // a file of the id in the sweep directory
    bool stays;
  } cases[] = {
      {77, true, nullptr, nullptr, false},
      {78, false, nullptr, nullptr, true},
      {79, true, "dump.trc", nullptr, true},
      {80, true, nullptr, "stgx_80_inc.swp", true},
      {81, true, nullptr, "sweep_81.swp", true},
  };
  for (const Case &c : cases) {
    make(c.id, c.aged, c.file);
    if (c.staging) std::ofstream(repo.home() + "/sweep/" + c.staging) << "s";
  }
  fs::last_write_time(incarea() + "/incdir_" + std::to_string(a), old);
  std::string link = incarea() + "/incdir_82";
  qt::TempDir outside;
  fs::create_directory_symlink(outside.path(), link);
  uint64_t none = 999999;
  dbgrippred p = by_id(ctx(), &none);
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &p), 1) << inc::take(ctx()).text;
  for (const Case &c : cases)
    EXPECT_EQ(fs::exists(incarea() + "/incdir_" + std::to_string(c.id)), c.stays) << c.id;
  // The incident's own directory, empty and old, is named by its row.
  EXPECT_TRUE(fs::is_directory(incarea() + "/incdir_" + std::to_string(a)));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_directory(outside.path()));
}

TEST_F(Home, PurgeRemovesRowsDirectoryAndStagingFilesButKeepsTheProblem) {
  uint64_t a = create("PK-purge"), b = create("PK-purge");
  ASSERT_NE(a * b, 0u) << last.text;
  auto h = std::make_unique<dbgriichd>();
  ASSERT_EQ(dbgrim_init_ichd(ctx(), h.get()), 1);
  dbgrimimde e;
  dbgrimimda arr;
  ASSERT_EQ(dbgrimimdai_init(ctx(), &arr, &e, 1), 1);
  ASSERT_EQ(dbgrimdapk_pack_imda(ctx(), &arr, a, "SID", 3, "1", 1, 0), 1);
  ASSERT_EQ(dbgrimdain_insert_imda(ctx(), h.get(), &arr, 0), 1);
  dbgvpincfile f{"f.trc", a, nullptr};
  ASSERT_EQ(dbgrimxaif_exec_add_incfile(ctx(), &f), 1) << inc::take(ctx()).text;
  std::string dir = incarea() + "/incdir_" + std::to_string(a);
  // A link inside the directory goes, never its target.
  qt::TempDir outside;
  std::ofstream(outside.path() + "/keep") << "k";
  std::ofstream(dir + "/dump.trc") << "d";
  fs::create_directory_symlink(outside.path(), dir + "/lnk");
  std::ofstream(repo.home() + "/stage/stg_" + std::to_string(a) + ".stg") << "s";
  auto before = inc::problems(ctx())["PK-purge"];

  dbgrippred p = by_id(ctx(), &a);
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &p), 1) << inc::take(ctx()).text;
  auto incs = inc::incidents(ctx());
  EXPECT_EQ(incs.count(a), 0u);
  EXPECT_EQ(incs.count(b), 1u);
  for (auto &k : inc::keys(ctx())) EXPECT_NE(k.iid, a);
  for (auto &r : inc::files(ctx())) EXPECT_NE(r.iid, a);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(outside.path() + "/keep"));
  EXPECT_FALSE(fs::exists(repo.home() + "/stage/stg_" + std::to_string(a) + ".stg"));
  EXPECT_TRUE(fs::is_directory(incarea() + "/incdir_" + std::to_string(b)));
  auto after = inc::problems(ctx())["PK-purge"];
  EXPECT_EQ(after.pid, before.pid);
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.last, before.last);

  // A purge selecting nothing still removes incidents left in state 6.
  ASSERT_EQ(dbgrimcis_change_inc_state(ctx(), b, DBGRIM_ST_PURGED), 1);
  uint64_t none = 999999;
  dbgrippred q = by_id(ctx(), &none);
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &q), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  // Removing a directory that does not exist succeeds.
  EXPECT_EQ(dbgrim_remove_incdir(ctx(), 31337, 0), 1);
}

// Incidents purged among others, scattered over the ids: every relation
// loses exactly their rows, and those of the incidents between them stay.
TEST_F(Home, PurgeOfScatteredIncidentsTakesOnlyTheirRows) {
  std::set<uint64_t> all, gone;
  for (int i = 0; i < 12; ++i) {
    uint64_t id = create("PK-scatter-" + std::to_string(i % 3));
    ASSERT_NE(id, 0u) << last.text;
    auto h = std::make_unique<dbgriichd>();
    ASSERT_EQ(dbgrim_init_ichd(ctx(), h.get()), 1);
    dbgrimimde e;
    dbgrimimda arr;
    ASSERT_EQ(dbgrimimdai_init(ctx(), &arr, &e, 1), 1);
    ASSERT_EQ(dbgrimdapk_pack_imda(ctx(), &arr, id, "SID", 3, "1", 1, 0), 1);
    ASSERT_EQ(dbgrimdain_insert_imda(ctx(), h.get(), &arr, 0), 1);
    dbgvpincfile f{"f.trc", id, nullptr};
    ASSERT_EQ(dbgrimxaif_exec_add_incfile(ctx(), &f), 1) << inc::take(ctx()).text;
    all.insert(id);
    if (i % 3 == 1) gone.insert(id);
  }
  auto meter_ids = [&] {
    std::set<uint64_t> s;
    for (auto &r : inc::raw_rows(ctx(), DBGRIM_RID_METER)) s.insert(inc::at<uint64_t>(r.data(), 0));
    return s;
  };
  std::set<uint64_t> metered = meter_ids();
  for (uint64_t id : gone) ASSERT_EQ(dbgrimcis_change_inc_state(ctx(), id, DBGRIM_ST_PURGED), 1);
  // A purge selecting nothing removes the incidents left purged.
  uint64_t none = 999999;
  dbgrippred q = by_id(ctx(), &none);
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &q), 1) << inc::take(ctx()).text;
  std::set<uint64_t> kept;
  for (uint64_t id : all)
    if (!gone.count(id)) kept.insert(id);
  std::set<uint64_t> incs, keys, files;
  for (auto &[id, row] : inc::incidents(ctx())) incs.insert(id);
  for (auto &k : inc::keys(ctx())) keys.insert(k.iid);
  for (auto &f : inc::files(ctx())) files.insert(f.iid);
  EXPECT_EQ(incs, kept);
  // Each kept incident keeps its key and its file.
  for (uint64_t id : kept) {
    EXPECT_EQ(keys.count(id), 1u) << id;
    EXPECT_EQ(files.count(id), 1u) << id;
  }
  for (uint64_t id : gone) {
    EXPECT_EQ(keys.count(id), 0u) << id;
    EXPECT_EQ(files.count(id), 0u) << id;
    EXPECT_FALSE(fs::exists(incarea() + "/incdir_" + std::to_string(id))) << id;
  }
  std::set<uint64_t> want_meter;
  for (uint64_t id : metered)
    if (!gone.count(id)) want_meter.insert(id);
  EXPECT_EQ(meter_ids(), want_meter);
}

// A purge of enough incidents that their directories go several at once:
// each directory and staging file goes, links planted inside are removed
// and not followed, and a directory already removed (by another purge
// meanwhile) or swapped for a link is no failure and follows nothing.
TEST_F(Home, PurgeOfManyIncidentsRemovesEachOnceAndFollowsNoLink) {
  qt::TempDir outside;
  std::ofstream(outside.path() + "/keep") << "k";
  fs::create_directory(outside.path() + "/sub");
  std::ofstream(outside.path() + "/sub/keep") << "k";
  std::vector<uint64_t> ids;
  for (int i = 0; i < 48; ++i) {
    uint64_t id = create("PK-many");
    ASSERT_NE(id, 0u) << last.text;
    ids.push_back(id);
    std::string dir = incarea() + "/incdir_" + std::to_string(id), stage = repo.home() + "/stage/";
    std::ofstream(stage + "stg3_" + std::to_string(id) + "_inc.stg") << "a";
    std::ofstream(stage + "stg_" + std::to_string(id) + ".stg") << "s";
    if (i == 5) {
      fs::remove_all(dir);
      continue;
    }
    if (i == 9) {
      fs::remove_all(dir);
      fs::create_directory_symlink(outside.path() + "/sub", dir);
      continue;
    }
    std::ofstream(dir + "/dump.trc") << "d";
    if (i % 4 == 0) {
      fs::create_directory_symlink(outside.path(), dir + "/lnk");
      fs::create_symlink(outside.path() + "/keep", dir + "/flnk");
    }
  }
  dbgrippred all;
  dbgrippredi_init_pred_2(&all, DBGRIP_NOPRED, "incident_id > 0");
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &all), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  EXPECT_TRUE(inc::keys(ctx()).empty());
  EXPECT_TRUE(inc::files(ctx()).empty());
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string id = std::to_string(ids[i]);
    if (i != 9) {
      EXPECT_FALSE(fs::exists(incarea() + "/incdir_" + id)) << id;
    }
    EXPECT_FALSE(fs::exists(repo.home() + "/stage/stg3_" + id + "_inc.stg")) << id;
    EXPECT_FALSE(fs::exists(repo.home() + "/stage/stg_" + id + ".stg")) << id;
  }
  EXPECT_EQ(qt::read_file(outside.path() + "/keep"), "k");
  EXPECT_EQ(qt::read_file(outside.path() + "/sub/keep"), "k");
}

TEST_F(Home, ADirectorySharedByTwoIncidentsStaysUntilTheLastIsPurged) {
  uint64_t ids[] = {5, 1000000005};
  for (uint64_t id : ids) {
    auto h = handle("PK-shared");
    h->hdr.iid = id;
    ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
  }
  std::string dir = incarea() + "/incdir_5";
  std::ofstream(dir + "/dump.trc") << "d";
  dbgrippred p = by_id(ctx(), &ids[0]);
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &p), 1) << inc::take(ctx()).text;
  EXPECT_EQ(inc::incidents(ctx()).count(5), 0u);
  EXPECT_TRUE(fs::exists(dir + "/dump.trc"));
  dbgrippred q = by_id(ctx(), &ids[1]);
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &q), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  EXPECT_FALSE(fs::exists(dir));
  // Both purged at once: the directory goes with the last of them.
  for (uint64_t id : ids) {
    auto h = handle("PK-shared");
    h->hdr.iid = id;
    ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1);
  }
  ASSERT_TRUE(fs::exists(dir));
  dbgrippred all;
  dbgrippredi_init_pred_2(&all, DBGRIP_NOPRED, "incident_id > 0");
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &all), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Home, PurgeByAgeKeepsTrackedIncidents) {
  ldidate old = inc::utc(2020, 1, 1, 0, 0, 0), cut = inc::utc(2024, 1, 1, 0, 0, 0);
  uint64_t t = create("PK-age", &old), o = create("PK-age", &old), n = create("PK-age");
  ASSERT_NE(t * o * n, 0u);
  ASSERT_EQ(dbgrimcis_change_inc_state(ctx(), t, DBGRIM_ST_TRACKING), 1);
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, "status != 3 and create_time < :1");
  dbgrippred_add_bind(ctx(), &p, &cut, 20, DBGRM_T_JTIM, 1);
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &p), 1) << inc::take(ctx()).text;
  auto incs = inc::incidents(ctx());
  EXPECT_EQ(incs.count(t), 1u);
  EXPECT_EQ(incs.count(o), 0u);
  EXPECT_EQ(incs.count(n), 1u);
}

}  // namespace

namespace {

// Gives the incident's file rows a locator outside every home, as an
// update made before such values were refused left them.
void plant_outside(dbgc *ctx, uint64_t iid) {
  std::vector<uint8_t> src(4096), buf(4096);
  filehdl fh;
  ASSERT_EQ(dbgrfifh_init_filehdl(ctx, &fh), 1);
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fh.location.path, "/tmp/elsewhere", nullptr), 1);
  memcpy(src.data() + 16, &fh, sizeof fh);
  uint16_t len = sizeof fh;
  memcpy(src.data() + 824, &len, 2);
  dbgrippred p = by_id(ctx, &iid);
  p.updsrc = src.data();
  p.updset[0] = 1u << 2;  // bfile
  ASSERT_EQ(dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGRIM_RID_INCFILE, buf.data(), &p, nullptr, nullptr), 1)
      << inc::take(ctx).text;
}

// Whether the file rows read back; the error when not.
std::string read_files(dbgc *ctx) {
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  std::vector<uint8_t> buf(4096);
  for (;;) {
    if (!dbgrip_relation_iterator(ctx, &it, DBGRIM_RID_INCFILE, nullptr, DBGRIP_MODE_READ, buf.data(), nullptr)) {
      std::string e = inc::take(ctx).text;
      dbgripicl_iter_cleanup(ctx, &it);
      return e.empty() ? "failed" : e;
    }
    if (it.flags & DBGRIPIT_EOD) return "";
  }
}

}  // namespace

// A row whose locator no reader accepts blocks every read of its relation;
// a delete and a purge still remove it, and the relation reads again.
TEST_F(Home, DeleteAndPurgeRemoveRowsWhoseLocatorNoReaderAccepts) {
  uint64_t a = create("PK-badloc"), b = create("PK-badloc"), c = create("PK-badloc");
  ASSERT_NE(a * b * c, 0u) << last.text;
  for (uint64_t id : {a, b}) {
    dbgvpincfile f{"f.trc", id, nullptr};
    ASSERT_EQ(dbgrimxaif_exec_add_incfile(ctx(), &f), 1) << inc::take(ctx()).text;
  }
  dbgvpincfile keep{"k.trc", c, nullptr};
  ASSERT_EQ(dbgrimxaif_exec_add_incfile(ctx(), &keep), 1) << inc::take(ctx()).text;
  plant_outside(ctx(), a);
  plant_outside(ctx(), b);
  EXPECT_NE(read_files(ctx()).find("48107"), std::string::npos);

  std::vector<uint8_t> buf(4096);
  dbgrippred d = by_id(ctx(), &a);
  ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_DELETE, DBGRIM_RID_INCFILE, buf.data(), &d, nullptr, nullptr), 1)
      << inc::take(ctx()).text;
  EXPECT_NE(read_files(ctx()).find("48107"), std::string::npos) << "b's row is still there";
  dbgrippred p = by_id(ctx(), &b);
  ASSERT_EQ(dbgrim_purge_incident(ctx(), &p), 1) << inc::take(ctx()).text;
  EXPECT_EQ(read_files(ctx()), "");
  auto rows = inc::files(ctx());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].iid, c);
  EXPECT_EQ(inc::incidents(ctx()).count(b), 0u);
}
