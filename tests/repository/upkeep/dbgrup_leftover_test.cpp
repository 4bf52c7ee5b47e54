// What a forced sweep and a purge leave of an incident in the home: a
// document whose writer died after its header, swept by force, leaves
// nothing a purge cannot find; a purged incident swept from both of its
// documents leaves neither archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "incident/incenv.h"

namespace fs = std::filesystem;

namespace {

class Leftover : public inc::Home {
 protected:
  // Every entry of the home's incident, sweep and stage directories that
  // names the short id: incdir_<id>, or a staging or sweep file of it.
  std::set<std::string> files_of(uint64_t id) {
    const std::string sid = std::to_string(id);
    std::set<std::string> out;
    for (const char *d : {"incident", "sweep", "stage"}) {
      std::error_code ec;
      for (auto &e : fs::directory_iterator(repo.home() + "/" + d, ec)) {
        std::string n = e.path().filename().string();
        size_t u = n.find('_');
        if (u == std::string::npos) continue;
        size_t end = n.find_first_not_of("0123456789", u + 1);
        if (n.compare(u + 1, end == std::string::npos ? std::string::npos : end - u - 1, sid) == 0)
          out.insert(std::string(d) + "/" + n);
      }
    }
    return out;
  }
  int purge(uint64_t id) {
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIM_PRED_IID, nullptr);
    dbgrippred_add_bind(ctx(), &p, &id, 8, DBGRM_T_SEQ, 1);
    return dbgrim_purge_incident(ctx(), &p);
  }
  // An incident directory as old as a post's orphan is once its grace is
  // over.
  void age_incdir(uint64_t id) {
    fs::last_write_time(incarea() + "/incdir_" + std::to_string(id),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

// SWEEP ALL -FORCE, then a purge that selects no incident (its cleanup of
// what no row names still runs). What a post killed after the document's
// header section leaves: the incident's directory and the document in
// flight, without the incident record; one killed after the record has
// an incident to keep.
TEST_F(Leftover, AForcedSweepOfAHeaderOnlyDocumentLeavesNothingAfterAPurge) {
  struct Case {
    uint64_t id;
    bool record;  // the incident record section was written
  } cases[] = {{55, false}, {56, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    const std::string sid = std::to_string(c.id);
    auto h = handle("PK-header-only");
    ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &h->hdr, c.id), 1);
    fs::create_directory(incarea() + "/incdir_" + sid);
    stgcx &s = h->hdr.scx;
    ASSERT_EQ(dbgrippsb_pstaging_begin(ctx(), &s), 1) << inc::take(ctx()).text;
    std::pair<uint32_t, void *> secs[] = {{DBGRIPST_SID_STIH, &h->hdr}, {DBGRIPST_SID_CR, &h->hdr.icr}};
    for (auto [sec, rec] : secs) {
      if (sec == DBGRIPST_SID_CR && !c.record) break;
      s.sid = sec;
      s.currec = rec;
      ASSERT_EQ(dbgripsws_staging_write_section(ctx(), &s), 1) << inc::take(ctx()).text;
    }
    ASSERT_EQ(dbgrippse_pstaging_end(ctx(), &s, 0), 1) << inc::take(ctx()).text;
    ASSERT_EQ(files_of(c.id), (std::set<std::string>{"incident/incdir_" + sid, "sweep/stgx_" + sid + "_inc.swp"}));

    ASSERT_EQ(dbgrimswir2_sweep_inc_range_2(ctx(), 0, 0, -1, nullptr, DBGRIPSW_L_INFLIGHT, nullptr), 1)
        << inc::take(ctx()).text;
    EXPECT_EQ(inc::incidents(ctx()).count(c.id), c.record ? 1u : 0u);
    age_incdir(c.id);
    ASSERT_EQ(purge(999999), 1) << inc::take(ctx()).text;
    if (c.record)
      EXPECT_EQ(files_of(c.id), (std::set<std::string>{"incident/incdir_" + sid, "stage/stg3_" + sid + "_inc.stg"}));
    else
      EXPECT_EQ(files_of(c.id), std::set<std::string>{});
  }
}

TEST_F(Leftover, APurgeRemovesBothArchivedDocumentsOfAnIncident) {
  const uint64_t id = 77;
  auto h = handle("PK-two-documents");
  ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &h->hdr, id), 1);
  ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrimssf_switch_stage_file(ctx(), h.get(), id, DBGRIPST_FID_INCIDENT2), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrimesi_end_staged_inc(ctx(), &h->hdr, id), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrimswir2_sweep_inc_range_2(ctx(), 0, 0, -1, nullptr, 0, nullptr), 1) << inc::take(ctx()).text;
  ASSERT_EQ(inc::incidents(ctx()).count(id), 1u);
  ASSERT_EQ(files_of(id), (std::set<std::string>{"incident/incdir_77", "stage/stg3_77_inc.stg",
                                                  "stage/stg3_77_inc2.stg"}));

  ASSERT_EQ(purge(id), 1) << inc::take(ctx()).text;
  EXPECT_EQ(inc::incidents(ctx()).count(id), 0u);
  EXPECT_EQ(files_of(id), std::set<std::string>{});
}

}  // namespace
