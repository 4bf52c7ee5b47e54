// The control row of a fresh home, its policies and schema version sum,
// the home's schema match, and component invalidation marks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripvc.h"
#include "diag/repository/catalog/dbgruinv.h"
#include "diag/repository/catalog/dbgrupctl.h"
#include "repository/repo_env.h"

namespace {

// Runs the control row and the component invalidation marks against a real repository that each
// test gets to itself. SetUp stops the test if that repository could not be opened; after that,
// calls change the stored rows and row() or rows() reads them back, so checks see what was written
// and not a cached copy. Changes last until the test ends, which makes the order of steps inside a
// test matter. Expected errors are collected with take_errors(), and calls that raise instead of
// returning a status run under dbgc_protect, whose nonzero result is the error.
class Control : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  dbgrupctl_rec row() {
    dbgrupctl_rec r;
    // Filled with a pattern so that a field the read leaves alone shows up as 0xEE bytes and
    // cannot pass for a plausible zero.
    memset(&r, 0xEE, sizeof r);
    int found = 0;
    EXPECT_EQ(dbgc_protect(ctx(), [&] { found = dbgruprac_read_hvdctl(ctx(), &r); }), 0) << repo.take_errors();
    EXPECT_EQ(found, 1);
    return r;
  }
  // Counts through the catalogue by relation id; rid 0 is the control relation, DBGRUINV_RID the
  // invalidation marks.
  uint32_t rows(uint32_t rid) {
    uint32_t n = 0;
    EXPECT_EQ(dbgripgrc_get_rcount(ctx(), rid, nullptr, &n), 1) << repo.take_errors();
    return n;
  }
  rt::Repo repo;
};

TEST_F(Control, FreshHomeHasOneDefaultRow) {
  EXPECT_EQ(rows(0), 1u);
  dbgrupctl_rec r = row();
  EXPECT_EQ(r.hvdid, dbgr_cur_home(ctx())->hvdid);
  EXPECT_EQ(r.longp_policy, 8760u);
  EXPECT_EQ(r.shortp_policy, 720u);
  EXPECT_EQ(r.last_mod_time_len, 20u) << "stored as the time of the write";
  EXPECT_EQ(r.create_time_len, 20u);
  // Length 0 is a null timestamp: no purge has run in a fresh home, while the two times above have
  // a length of 20.
  EXPECT_EQ(r.last_autoprg_time_len, 0u);
  EXPECT_EQ(r.last_manuprg_time_len, 0u);
  EXPECT_EQ(r.hvddir_version, 1u);
  EXPECT_EQ(r.hvdschm_version, 2u);
  EXPECT_EQ(r.hvdschmv_summary, 76u);
  EXPECT_EQ(r.hvdalert_version, 1u);
  EXPECT_EQ(dbgructl_default_hvdv, 1u);
  // The init action runs again without adding a second row.
  EXPECT_EQ(dbgrupctl_init(ctx()), 1) << repo.take_errors();
  EXPECT_EQ(rows(0), 1u);
}

TEST_F(Control, SetControlPairs) {
  struct Case {
    const char *what;
    std::vector<dbgrupctl_pair> pairs;
    int ok;
    const char *error;          // newest error when refused
    uint32_t shortp, longp;     // after the call
  };
  // The cases run in order on one row, so each expectation carries over from the case before: the
  // second leaves 10 and 100, and every refused case after it must still show those two values.
  const Case cases[] = {
      {"short policy in capitals", {{"SHORTP_POLICY", "48"}}, 1, "", 48, 8760},
      {"both", {{"longp_policy", "100"}, {"shortp_policy", "10"}}, 1, "", 10, 100},
      {"a field that is no policy", {{"hvdid", "5"}}, 0, "48314(hvdid)", 10, 100},
      {"an unknown field", {{"nosuch", "5"}}, 0, "48314(nosuch)", 10, 100},
      {"a value that is no number", {{"shortp_policy", "abc"}}, 0, "48467(abc,shortp_policy)", 10, 100},
      {"trailing text", {{"longp_policy", "12x"}}, 0, "48467(12x,longp_policy)", 10, 100},
      {"an empty value", {{"longp_policy", ""}}, 0, "48467(,longp_policy)", 10, 100},
      {"one bad pair refuses all", {{"shortp_policy", "1"}, {"longp_policy", "x"}}, 0, "48467(x,longp_policy)",
       10, 100},
      {"a negative value keeps its low 32 bits", {{"shortp_policy", "-1"}}, 1, "", 0xFFFFFFFFu, 100},
  };
  for (const Case &c : cases) {
    // The list only points at the case's pairs, which have to outlive the call.
    dbgrupctl_list l{uint32_t(c.pairs.size()), c.pairs.data()};
    EXPECT_EQ(dbgrupsac_set_hvd_control(ctx(), &l), c.ok) << c.what;
    std::string err = repo.take_errors();
    if (!c.ok) {
      // Takes what follows the last blank of the collected text. With no blank, rfind gives npos
      // and npos + 1 wraps to 0, so the whole text is compared. An expected error must therefore
      // hold no blank itself.
      EXPECT_EQ(err.substr(err.rfind(' ') + 1), c.error) << c.what;
    }
    dbgrupctl_rec r = row();
    EXPECT_EQ(r.shortp_policy, c.shortp) << c.what;
    EXPECT_EQ(r.longp_policy, c.longp) << c.what;
    EXPECT_EQ(r.hvdschmv_summary, 76u) << c.what << ": other fields unchanged";
  }
}

TEST_F(Control, PoliciesIdAndSum) {
  // A -1 leaves that policy as stored: this call keeps 720 and sets 100, the next sets 24 and
  // keeps 100.
  ASSERT_EQ(dbgrupspp_set_pgpol(ctx(), -1, 100), 1) << repo.take_errors();
  dbgrupctl_rec r = row();
  EXPECT_EQ(r.shortp_policy, 720u);
  EXPECT_EQ(r.longp_policy, 100u);
  ASSERT_EQ(dbgrupspp_set_pgpol(ctx(), 24, -1), 1) << repo.take_errors();
  r = row();
  EXPECT_EQ(r.shortp_policy, 24u);
  EXPECT_EQ(r.longp_policy, 100u);
  ASSERT_EQ(dbgrupusv_update_schema_version(ctx(), 80), 1) << repo.take_errors();
  EXPECT_EQ(row().hvdschmv_summary, 80u);
  EXPECT_EQ(row().shortp_policy, 24u);
  // A changed id is written into every row.
  uint32_t id = dbgr_cur_home(ctx())->hvdid;
  // Only the id in memory changes here; the refresh copies it into the stored row. The old id is
  // put back in memory afterwards, while the row keeps id + 1.
  dbgr_cur_home(ctx())->hvdid = id + 1;
  ASSERT_EQ(dbgruprfid_refresh_hvdid(ctx()), 1) << repo.take_errors();
  EXPECT_EQ(row().hvdid, id + 1);
  dbgr_cur_home(ctx())->hvdid = id;
  // The query of the two policies.
  dbgrippred pred;
  dbgrupsacp_setup_hvdctl_query(ctx(), &pred);
  EXPECT_EQ(pred.predid, uint32_t(DBGRUPCTL_PRED));
  EXPECT_EQ(pred.bcnt, 1u);
  EXPECT_EQ(pred.prjcnt, 2u);
  // A minus sign wraps in 64 bits, so -2 becomes 2^64 - 2, and 2^32 shows that the result is not
  // cut to 32 bits.
  EXPECT_EQ(dbgrup_conv_str2ub8("-2"), ~uint64_t(1));
  EXPECT_EQ(dbgrup_conv_str2ub8("4294967296"), uint64_t(1) << 32);
}

TEST_F(Control, SchemaMatchAndNeedForMigration) {
  struct Case {
    uint32_t sum, version;
    int matched;
  };
  // A sum of 0 leaves the decision to the version, so 2 matches and 1 does not. Any other sum must
  // equal 76 whatever the version says: 76 with version 1 matches, 75 and 77 with version 2 do
  // not.
  const Case cases[] = {{0, 2, 1}, {0, 1, 0}, {76, 1, 1}, {75, 2, 0}, {77, 2, 0}};
  for (const Case &c : cases) {
    dbgrupctl_rec r{};
    r.hvdschmv_summary = c.sum;
    r.hvdschm_version = c.version;
    EXPECT_EQ(dbgripsvsm_schema_versum_matched(ctx(), &r), c.matched) << c.sum << " " << c.version;
  }
  EXPECT_EQ(dbgripgsvs_get_schema_versum(), 76u);
  // Only a sum behind 76 asks for migration. 77 does not, although the match above refuses it, and
  // 0 stands for the sum stored in the row.
  EXPECT_EQ(dbgripnsm_need_schema_migration(ctx(), 75), 1);
  EXPECT_EQ(dbgripnsm_need_schema_migration(ctx(), 77), 0);
  EXPECT_EQ(dbgripnsm_need_schema_migration(ctx(), 0), 0) << "the stored sum is current";
  // A stored sum behind the catalogue's is brought up by the migration.
  ASSERT_EQ(dbgrupusv_update_schema_version(ctx(), 75), 1) << repo.take_errors();
  EXPECT_EQ(dbgripnsm_need_schema_migration(ctx(), 0), 1);
  // A stale sum is raised as an error, hence the protection; once the migration has restored 76,
  // the same check simply returns 1.
  int err = dbgc_protect(ctx(), [&] { dbgripchvdv_check_hvd_version(ctx(), "PROBLEM"); });
  EXPECT_EQ(err, 48322);
  EXPECT_EQ(repo.take_errors(), "48322(PROBLEM,2,2)");
  dbgripmsn_migrate_schema_main(ctx(), 0, 0);
  EXPECT_EQ(repo.take_errors(), "");
  EXPECT_EQ(row().hvdschmv_summary, 76u);
  EXPECT_EQ(dbgripchvdv_check_hvd_version(ctx(), "PROBLEM"), 1);
}

std::string g_printed;
// Keeps the format string unexpanded, which is enough for a message without conversions.
int capture(kgsmp *, const char *fmt, ...) {
  g_printed += fmt;
  return 0;
}

class Invalidation : public Control {};

TEST_F(Invalidation, MarksAndCleanup) {
  // Starts at neither 0 nor 1, so the check proves that the call wrote its answer.
  uint32_t valid = 7;
  ASSERT_EQ(dbgruinviv_is_valid(ctx(), 1, &valid), 1);
  EXPECT_EQ(valid, 1u) << "no row counts as valid";
  struct Step {
    uint32_t comp, mark;
    uint32_t valid0, valid1;   // after the step
    uint32_t rows;
  };
  // The steps build on each other. Marking component 1 inserts its row, repeating the mark updates
  // that row and the count stays 1, and a mark of 7 reads back as valid 1. Component 0 counts as
  // valid until the fourth step gives it a row of its own, which makes two.
  const Step steps[] = {
      {1, 0, 1, 0, 1}, {1, 0, 1, 0, 1}, {1, 7, 1, 1, 1}, {0, 0, 0, 1, 2}, {1, 0, 0, 0, 2}, {0, 1, 1, 0, 2},
  };
  for (const Step &s : steps) {
    ASSERT_EQ(dbgruinvi_invalidate_int(ctx(), s.comp, s.mark), 1) << repo.take_errors();
    uint32_t v0 = 9, v1 = 9;
    ASSERT_EQ(dbgruinviv_is_valid(ctx(), 0, &v0), 1);
    ASSERT_EQ(dbgruinviv_is_valid(ctx(), 1, &v1), 1);
    EXPECT_EQ(v0, s.valid0) << s.comp << " " << s.mark;
    EXPECT_EQ(v1, s.valid1) << s.comp << " " << s.mark;
    EXPECT_EQ(rows(DBGRUINV_RID), s.rows);
  }
  // Bad ids are refused before anything is read or written.
  struct Bad {
    const char *tag;
    std::function<void()> call;
  };
  const Bad bad[] = {
      {"1:dbgruinviv_is_valid", [&] { dbgruinviv_is_valid(ctx(), 2, &valid); }},
      {"1:dbgruinvi_invalidate", [&] { dbgruinvi_invalidate_int(ctx(), 2, 0); }},
      {"1:dbgruinvi_invalidate", [&] { dbgruinvc_cleanup(ctx(), 0xFFFF, nullptr); }},
  };
  for (const Bad &b : bad) {
    EXPECT_NE(dbgc_protect(ctx(), [&] { b.call(); }), 0) << b.tag;
    std::string e = repo.take_errors();
    EXPECT_NE(e.find(b.tag), std::string::npos) << e;
  }
  EXPECT_EQ(rows(DBGRUINV_RID), 2u);
  // The test component's cleanup prints; the health store's is not linked
  // here, which fails instead of passing for done.
  g_printed.clear();
  auto saved = ctx()->printf_out;
  ctx()->printf_out = capture;
  // An EXPECT and not an ASSERT, so that a wrong result still reaches the line that restores the
  // output.
  EXPECT_EQ(dbgruinvc_cleanup(ctx(), 0, nullptr), 1);
  ctx()->printf_out = saved;
  EXPECT_EQ(g_printed, "In the cleanup of foo invalidation \n");
  EXPECT_EQ(std::string(dbgruinvt[1].name), "HM");
  // The same id that the cleanup refused above, so this entry cannot be reached as a component.
  EXPECT_EQ(dbgruinvt[2].compid, 0xFFFFu);
  // With a cleanup linked in, the call would run it instead of raising, so the refusal is checked
  // only for an empty slot.
  if (!dbgruinvt[1].cleanup) {
    EXPECT_NE(dbgc_protect(ctx(), [&] { dbgruinvc_cleanup(ctx(), 1, nullptr); }), 0);
    EXPECT_NE(repo.take_errors().find("dbgruinvc_cleanup_1"), std::string::npos);
  }
  // The upsert callback knows inserts and updates only.
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgruinv_rec m{}, r{};
  itcx.buf = &r;
  // Action 5 is neither an insert nor an update, so the callback has to raise.
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgruiuc_inv_upsert_cbf(ctx(), &itcx, &m, 5); }), 0);
  EXPECT_NE(repo.take_errors().find("dbgruiuc_inv_upsert_cbf-1: unsupported DML action."), std::string::npos);
}

}  // namespace
