// Problem update: which fields a mask changes, and texts longer than their
// 64-byte fields refused with the row left as it was.
#include <gtest/gtest.h>

#include "diag/incident/dbgrimx.h"
#include "incident/incenv.h"

namespace {

using inc::Home;

struct Texts {
  std::string sr, bug;
};

Texts texts_of(dbgc *ctx, uint64_t pid) {
  for (auto &r : inc::raw_rows(ctx, DBGRIM_RID_PROBLEM))
    if (inc::at<uint64_t>(r.data(), 0) == pid) return {inc::text(r.data(), 642, 708), inc::text(r.data(), 710, 776)};
  ADD_FAILURE() << "no problem " << pid;
  return {};
}

dbgrimdmlctx request(uint8_t mask, const std::string &sr, const std::string &bug) {
  dbgrimdmlctx req{};
  req.mask = mask;
  memcpy(req.prob.sr, sr.data(), std::min(sr.size(), sizeof req.prob.sr));
  req.prob.sr_len = uint16_t(sr.size());
  memcpy(req.prob.bug, bug.data(), std::min(bug.size(), sizeof req.prob.bug));
  req.prob.bug_len = uint16_t(bug.size());
  return req;
}

TEST_F(Home, ProblemUpdateByMask) {
  ASSERT_NE(create("PK-upd-a"), 0u) << last.text;
  ASSERT_NE(create("PK-upd-b"), 0u) << last.text;
  uint64_t pa = inc::problems(ctx())["PK-upd-a"].pid, pb = inc::problems(ctx())["PK-upd-b"].pid;
  // Each step starts from the row the step before left.
  const struct {
    uint8_t mask;
    std::string sr, bug;
    Texts expect;
  } steps[] = {
      {DBGRIM_PM_SR, "SR-100", "ignored", {"SR-100", ""}},
      {DBGRIM_PM_SR | DBGRIM_PM_BUG, "SR-200", "BUG-7", {"SR-200", "BUG-7"}},
      {0, "x", "y", {"SR-200", "BUG-7"}},
      {DBGRIM_PM_BUG, "no", "", {"SR-200", ""}},
      {DBGRIM_PM_SR, std::string(64, 's'), "", {std::string(64, 's'), ""}},
  };
  for (const auto &s : steps) {
    dbgrimdmlctx req = request(s.mask, s.sr, s.bug);
    ASSERT_EQ(dbgrimuppr_update_problem(ctx(), &req, pa), 1) << inc::take(ctx()).text;
    EXPECT_EQ(req.opcode, DBGRIM_OP_PROBLEM);
    Texts t = texts_of(ctx(), pa);
    EXPECT_EQ(t.sr, s.expect.sr) << int(s.mask);
    EXPECT_EQ(t.bug, s.expect.bug) << int(s.mask);
  }
  // The other problem and the rest of the row stay.
  EXPECT_EQ(texts_of(ctx(), pb).sr, "");
  auto p = inc::problems(ctx())["PK-upd-a"];
  EXPECT_EQ(p.first, p.last);
  EXPECT_EQ(p.ltime_len, 20);
  // A problem id without a row: nothing changes, no error.
  dbgrimdmlctx req = request(DBGRIM_PM_SR, "SR-9", "");
  EXPECT_EQ(dbgrimuppr_update_problem(ctx(), &req, 99999), 1);
  EXPECT_EQ(kgetop(ctx()->gp), 0);
}

TEST_F(Home, ProblemUpdateRefusesLongTexts) {
  ASSERT_NE(create("PK-upd-long"), 0u) << last.text;
  uint64_t pid = inc::problems(ctx())["PK-upd-long"].pid;
  dbgrimdmlctx ok = request(DBGRIM_PM_SR | DBGRIM_PM_BUG, "SR-1", "BUG-1");
  ASSERT_EQ(dbgrimuppr_update_problem(ctx(), &ok, pid), 1) << inc::take(ctx()).text;
  for (uint8_t mask : {uint8_t(DBGRIM_PM_SR), uint8_t(DBGRIM_PM_BUG), uint8_t(DBGRIM_PM_SR | DBGRIM_PM_BUG)}) {
    dbgrimdmlctx req = request(mask, "SR-2", "BUG-2");
    if (mask & DBGRIM_PM_SR) req.prob.sr_len = 65;
    else req.prob.bug_len = 300;
    EXPECT_EQ(dbgrimuppr_update_problem(ctx(), &req, pid), 0);
    EXPECT_NE(inc::take(ctx()).text.find("dbgrimdmlcb_exec_updprob_1"), std::string::npos) << int(mask);
    Texts t = texts_of(ctx(), pid);
    EXPECT_EQ(t.sr, "SR-1");
    EXPECT_EQ(t.bug, "BUG-1");
  }
  // The row callback refuses on its own too, before touching either field.
  dbgripr row{};
  dbgrimdmlctx req = request(DBGRIM_PM_SR | DBGRIM_PM_BUG, "SR-3", "BUG-3");
  req.prob.bug_len = 65;
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrimdmlcb_exec_updprob(ctx(), &req, &row); }), 0);
  inc::take(ctx());
  EXPECT_EQ(row.sr_len, 0);
}

}  // namespace
