// Export of the incident relations by a list of incidents into the current
// directory, read back by the import into a fresh home; and the export by
// time without the packaging service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "diag/incident/dbgrimx.h"
#include "diag/repository/upkeep/dbgree.h"
#include "incident/incenv.h"
#include "incident/importenv.h"

namespace {

using inc::Home;

uint64_t make_incident(dbgc *ctx, const std::string &pkey) {
  auto h = std::make_unique<dbgriichd>();
  EXPECT_EQ(dbgrim_init_ichd(ctx, h.get()), 1);
  dbgrim_pack_incinfo(ctx, &h->hdr, "DUD", 600, 0, 0, "sigcomp", nullptr, nullptr, nullptr, nullptr, pkey.data(),
                      uint16_t(pkey.size()), 0);
  dbgrimpimd_pack_incmd(ctx, &h->ika, 0, "SID", 3, "17", 2, 0);
  dbgrim_pack_alert(ctx, &h->hdr, 2, h->hdr.pkey, "/some/path", nullptr, "export test");
  if (!dbgrim_create_incident(ctx, &h->hdr, 0)) {
    ADD_FAILURE() << inc::take(ctx).text;
    return 0;
  }
  return h->hdr.iid;
}

// Runs the body with the current directory at dir.
template <class F>
void in_dir(const std::string &dir, F &&body) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  body();
  ASSERT_EQ(chdir(old), 0);
}

using inc::import_file;
using inc::rows_of;

TEST(IncidentExport, ByListImportsIntoAFreshHome) {
  qt::TempDir out;
  auto src = std::make_unique<rt::Repo>();
  ASSERT_EQ(src->rc(), 0) << src->take_errors();
  auto ctx = [&] { return src->ctx(); };
  // Incidents 1 and 3 of one problem, 2 of another.
  uint64_t a = make_incident(ctx(), "PK-x1"), b = make_incident(ctx(), "PK-x2"), c = make_incident(ctx(), "PK-x1");
  ASSERT_NE(a * b * c, 0u);
  uint64_t ids[] = {a, c};
  in_dir(out.path(), [&] { ASSERT_EQ(dbgrimxis_exp_incsch_bylist(ctx(), ids, 2), 1) << inc::take(ctx()).text; });
  for (const char *f : {"INCIDENT.dmp", "INCCKEY.dmp", "INCIDENT_FILE.dmp", "PROBLEM.dmp"})
    EXPECT_TRUE(std::filesystem::exists(out / f)) << f;

  // What the fresh home must hold: the rows of a and c and their problem.
  auto want_inc = rows_of(ctx(), DBGRIM_RID_INCIDENT, 1324);
  want_inc.erase(std::remove_if(want_inc.begin(), want_inc.end(),
                                [&](auto &r) { return inc::at<uint64_t>(r.data(), 0) == b; }),
                 want_inc.end());
  auto want_prob = rows_of(ctx(), DBGRIM_RID_PROBLEM, 780);
  uint64_t pid = inc::problems(ctx())["PK-x1"].pid;
  want_prob.erase(std::remove_if(want_prob.begin(), want_prob.end(),
                                 [&](auto &r) { return inc::at<uint64_t>(r.data(), 0) != pid; }),
                  want_prob.end());
  auto keys = inc::keys(ctx());
  size_t want_keys = 0;
  for (auto &k : keys) want_keys += k.iid == a || k.iid == c;
  size_t want_files = 0;
  for (auto &f : inc::files(ctx())) want_files += f.iid == a || f.iid == c;
  EXPECT_GT(want_keys, 0u);
  src.reset();

  rt::Repo fresh;
  ASSERT_EQ(fresh.rc(), 0) << fresh.take_errors();
  dbgc *f = fresh.ctx();
  EXPECT_EQ(import_file(f, out.path(), "INCIDENT.dmp"), 2u);
  EXPECT_EQ(import_file(f, out.path(), "PROBLEM.dmp"), 1u);
  EXPECT_EQ(import_file(f, out.path(), "INCCKEY.dmp"), want_keys);
  EXPECT_EQ(import_file(f, out.path(), "INCIDENT_FILE.dmp"), want_files);
  EXPECT_EQ(rows_of(f, DBGRIM_RID_INCIDENT, 1324), want_inc);
  EXPECT_EQ(rows_of(f, DBGRIM_RID_PROBLEM, 780), want_prob);
  EXPECT_EQ(inc::keys(f).size(), want_keys);
  EXPECT_EQ(inc::files(f).size(), want_files);
}

// More incidents than the problem list once held: the list is sized from
// the count.
TEST(IncidentExport, ByListOfManyIncidents) {
  qt::TempDir out;
  {
    rt::Repo src;
    ASSERT_EQ(src.rc(), 0) << src.take_errors();
    // Bare INCIDENT rows through one open insert: four problem ids.
    std::vector<uint64_t> ids;
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbgricr row{};
    for (uint64_t i = 1; i <= 505; ++i) {
      row.iid = i;
      row.pid = 1 + i % 4;
      row.status = DBGRIM_ST_READY;
      ASSERT_EQ(dbgrip_insdrv(src.ctx(), &it, DBGRIM_RID_INCIDENT, &row, 0), 1) << rt::newest_error(src.ctx());
      ids.push_back(i);
    }
    ASSERT_EQ(dbgripsit_stop_iterator_p(src.ctx(), &it), 1);
    // Their problems, and one more that no listed incident names.
    dbgripclr_clear_itcx(&it);
    for (uint64_t p = 1; p <= 5; ++p) {
      dbgripr pr{};
      pr.pid = p;
      pr.pkey_len = uint16_t(snprintf(pr.pkey, sizeof pr.pkey, "PK-many-%llu", (unsigned long long)p));
      ASSERT_EQ(dbgrip_insdrv(src.ctx(), &it, DBGRIM_RID_PROBLEM, &pr, 0), 1) << rt::newest_error(src.ctx());
    }
    ASSERT_EQ(dbgripsit_stop_iterator_p(src.ctx(), &it), 1);
    in_dir(out.path(), [&] {
      ASSERT_EQ(dbgrimxis_exp_incsch_bylist(src.ctx(), ids.data(), uint16_t(ids.size())), 1)
          << inc::take(src.ctx()).text;
    });
  }
  rt::Repo fresh;
  ASSERT_EQ(fresh.rc(), 0) << fresh.take_errors();
  EXPECT_EQ(import_file(fresh.ctx(), out.path(), "INCIDENT.dmp"), 505u);
  EXPECT_EQ(import_file(fresh.ctx(), out.path(), "PROBLEM.dmp"), 4u);
}

TEST(IncidentExport, ByEmptyListWritesEmptyFiles) {
  qt::TempDir out;
  {
    rt::Repo src;
    ASSERT_EQ(src.rc(), 0) << src.take_errors();
    ASSERT_NE(make_incident(src.ctx(), "PK-none"), 0u);
    uint64_t none = 0;
    in_dir(out.path(), [&] {
      ASSERT_EQ(dbgrimxis_exp_incsch_bylist(src.ctx(), &none, 0), 1) << inc::take(src.ctx()).text;
    });
  }
  rt::Repo fresh;
  ASSERT_EQ(fresh.rc(), 0) << fresh.take_errors();
  for (const char *f : {"INCIDENT.dmp", "INCCKEY.dmp", "INCIDENT_FILE.dmp", "PROBLEM.dmp"})
    EXPECT_EQ(import_file(fresh.ctx(), out.path(), f), 0u) << f;
}

// With packaging linked in, the export goes into the context's
// destination: one file per relation.
TEST_F(Home, ExportByTimeWritesIntoTheDestination) {
  ASSERT_NE(create("PK-t"), 0u) << last.text;
  std::string out = repo.home() + "/incpkg/export_test";
  std::filesystem::create_directories(out);
  auto cef = std::make_unique<dbgpcefctx>();
  cef->pkgid = 1;
  snprintf(cef->dest, sizeof cef->dest, "%s", out.c_str());
  cef->begin_time = inc::utc(2000, 1, 1, 0, 0, 0);
  cef->end_time = inc::utc(2100, 1, 1, 0, 0, 0);
  ASSERT_EQ(dbgrimxistm_exp_incsch_bytime(ctx(), cef.get()), 1) << inc::take(ctx()).text;
  for (const char *f : {"INCIDENT.dmp", "INCCKEY.dmp", "INCIDENT_FILE.dmp", "PROBLEM.dmp"})
    EXPECT_TRUE(std::filesystem::exists(out + "/" + f)) << f;
}

}  // namespace
