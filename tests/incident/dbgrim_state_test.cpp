// Incident states: the transition rule, changes through the update
// callback, flag bits and the counts of active incidents and problems.
#include <gtest/gtest.h>

#include "incident/incenv.h"

namespace {

using inc::Home;

// The transition function is called directly on a record in memory, with no row behind it.
// dbgc_protect hands back the number of a raised error, or 0. By the table, a record in state 5
// may go only to 1, 5, 6 or 7, and one in state 6 only to 1, 6 or 7.
TEST(IncidentStates, TransitionRule) {
  const struct {
    uint32_t from, to;
    bool ok;
  } cases[] = {
      {2, 4, true},  {4, 2, true},  {7, 3, true},  {5, 5, true},  {6, 6, true},  {6, 1, true},
      {6, 7, true},  {5, 1, true},  {5, 7, true},  {5, 6, true},  {1, 5, true},  {3, 6, true},
      {5, 2, false}, {5, 3, false}, {5, 4, false}, {6, 2, false}, {6, 4, false}, {6, 5, false},
      {6, 3, false},
  };
  rt::Repo repo;
  dbgc *c = repo.ctx();
  for (const auto &k : cases) {
    dbgricr r{};
    r.status = k.from;
    int err = dbgc_protect(c, [&] { dbgrimistr_inc_statetran(c, &r, k.to); });
    if (k.ok) {
      EXPECT_EQ(err, 0) << k.from << "->" << k.to;
      EXPECT_EQ(r.status, k.to);
    } else {
      EXPECT_EQ(err, 48309) << k.from << "->" << k.to;
      // The error carries the old state, then the refused one: from 5 to 2 gives "48309(5,2)".
      EXPECT_EQ(rt::newest_error(c), "48309(" + std::to_string(k.from) + "," + std::to_string(k.to) + ")");
      // A refusal must leave the record as it was.
      EXPECT_EQ(r.status, k.from);
    }
    kgeres_where(c->gp, "test");
  }
  // 0 and 8 lie just outside the states 1 to 7 of the table. State 2 may be left, so the refusal
  // comes from the target alone.
  for (uint32_t bad : {0u, 8u}) {
    dbgricr r{};
    r.status = 2;
    int err = dbgc_protect(c, [&] { dbgrimistr_inc_statetran(c, &r, bad); });
    EXPECT_NE(err, 0);
    EXPECT_NE(inc::take(c).text.find("dbgrimistr_2: invalid Incident state "), std::string::npos);
  }
  int err = dbgc_protect(c, [&] { dbgrimistr_inc_statetran(c, nullptr, 2); });
  EXPECT_NE(err, 0);
  EXPECT_NE(inc::take(c).text.find("dbgrimistr_1: invalid Incident record "), std::string::npos);
}

TEST_F(Home, ChangesOfStateFlagsAndCounts) {
  // Starting at 99 shows that the count calls really write a zero.
  uint32_t n = 99;
  ASSERT_EQ(dbgrimcai_count_actinc(ctx(), &n), 1) << inc::take(ctx()).text;
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(dbgrimcap_count_actprob(ctx(), &n), 1) << inc::take(ctx()).text;
  EXPECT_EQ(n, 0u);
  uint64_t a = create("PK-s1"), b = create("PK-s1"), c = create("PK-s2");
  // The product is zero as soon as one create returned 0.
  ASSERT_NE(a * b * c, 0u) << last.text;
  ASSERT_EQ(dbgrimcis_change_inc_state(ctx(), c, DBGRIM_ST_DATA_REMOVED), 1) << inc::take(ctx()).text;
  EXPECT_EQ(inc::incidents(ctx())[c].status, DBGRIM_ST_DATA_REMOVED);
  EXPECT_EQ(dbgrimcis_change_inc_state(ctx(), c, DBGRIM_ST_READY), 0);
  EXPECT_EQ(inc::take(ctx()).num, 48309);
  EXPECT_EQ(inc::incidents(ctx())[c].status, DBGRIM_ST_DATA_REMOVED);
  // Two active incidents of one problem.
  ASSERT_EQ(dbgrimcai_count_actinc(ctx(), &n), 1);
  // a and b count; c, whose data is removed, does not. Both share the key PK-s1, hence one active
  // problem below.
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(dbgrimcap_count_actprob(ctx(), &n), 1);
  EXPECT_EQ(n, 1u);
  // An id without a row: nothing to change.
  EXPECT_EQ(dbgrimcis_change_inc_state(ctx(), 123456, DBGRIM_ST_CLOSED), 1);
  // Flag bits are only added.
  ASSERT_EQ(dbgrim_set_inc_flag(ctx(), a, 0x4), 1);
  // Setting 0x2 after 0x4 must give 0x6; a plain overwrite would leave 0x2.
  ASSERT_EQ(dbgrim_set_inc_flag(ctx(), a, 0x2), 1);
  auto rows = inc::raw_rows(ctx(), DBGRIM_RID_INCIDENT);
  uint32_t flags = 0;
  for (auto &r : rows)
    if (inc::at<uint64_t>(r.data(), 0) == a) flags = inc::at<uint32_t>(r.data(), 68);
  EXPECT_EQ(flags, 0x6u);
  // Close through the callback: state 4, close time set.
  dbgrimdmlctx req{};
  req.opcode = DBGRIM_OP_CLOSE;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx(), &pred, &b, 8, DBGRM_T_SEQ, 1);
  // The predicate picks the row of b, and the callback gets req, whose opcode selects the change
  // to make.
  ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_UPDATE, DBGRIM_RID_INCIDENT, nullptr, &pred, &dbgrimdmlcb_dml_cbf, &req),
            1)
      << inc::take(ctx()).text;
  auto incs = inc::incidents(ctx());
  EXPECT_EQ(incs[b].status, DBGRIM_ST_CLOSED);
  EXPECT_EQ(incs[b].close_len, 20);
  ASSERT_EQ(dbgrimcai_count_actinc(ctx(), &n), 1);
  // Closing b takes the count from 2 to 1, leaving a.
  EXPECT_EQ(n, 1u);
  // A problem update copies only the masked fields.
  dbgrimdmlctx up{};
  up.opcode = DBGRIM_OP_PROBLEM;
  // The bug field is filled below but left out of the mask, so it must not reach the row.
  up.mask = DBGRIM_PM_SR;
  memcpy(up.prob.sr, "SR-1", 5);
  // The length leaves out the NUL that the copy brings along: 4 for "SR-1".
  up.prob.sr_len = 4;
  memcpy(up.prob.bug, "BUG-1", 6);
  up.prob.bug_len = 5;
  std::string key = "PK-s1";
  dbgrippred pp;
  dbgrippredi_init_pred_2(&pp, DBGRIM_PRED_PROBKEY, nullptr);
  dbgrippred_add_bind(ctx(), &pp, key.data(), uint16_t(key.size()), DBGRM_T_TEXT, 1);
  ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_UPDATE, DBGRIM_RID_PROBLEM, nullptr, &pp, &dbgrimdmlcb_dml_cbf, &up), 1)
      << inc::take(ctx()).text;
  for (auto &r : inc::raw_rows(ctx(), DBGRIM_RID_PROBLEM)) {
    std::string k = inc::text(r.data(), 88, 640);
    // The problem PK-s2 is checked too: the update must touch only the row its key selects.
    EXPECT_EQ(inc::text(r.data(), 642, 708), k == key ? "SR-1" : "") << k;
    EXPECT_EQ(inc::text(r.data(), 710, 776), "") << k;
  }
  // An unknown opcode.
  req.opcode = 9;
  // The predicate still selects b, so the update finds a row and the callback gets to see the
  // opcode.
  EXPECT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_UPDATE, DBGRIM_RID_INCIDENT, nullptr, &pred, &dbgrimdmlcb_dml_cbf, &req),
            0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimidcb_1: unsupported HMI opcode "), std::string::npos);
}

}  // namespace
