// Id verification against the incident store and a package's contents.
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

class PkgVerify : public PkgTest {
 protected:
  void SetUp() override {
    PkgTest::SetUp();
    // Incidents 1-5 of problems 10, 10, 20, 20, 30; 4 and 5 flood-controlled.
    const uint32_t flood[] = {0, 0, 0, 1, 2};
    const uint64_t prob[] = {10, 10, 20, 20, 30};
    // Each record is laid out by hand: incident id at offset 0, problem id at 8 and the flood mark
    // as four bytes at 72. Marks 1 and 2 both count as flood-controlled in the cases below.
    for (uint64_t i = 1; i <= 5; ++i) {
      alignas(8) uint8_t rec[DBGPM_INCREC_SIZE] = {};
      memcpy(rec, &i, 8);
      memcpy(rec + 8, &prob[i - 1], 8);
      memcpy(rec + 72, &flood[i - 1], 4);
      ASSERT_EQ(run_call([&] { dbgpmInsertAny(ctx(), 2, rec); }), "");
    }
    for (uint64_t p : {10, 20, 30}) {
      alignas(8) uint8_t rec[DBGPM_PRBREC_SIZE] = {};
      memcpy(rec, &p, 8);
      ASSERT_EQ(run_call([&] { dbgpmInsertAny(ctx(), 3, rec); }), "");
    }
    // Package 9 holds incidents 1 and 3.
    for (uint64_t i : {1, 3}) {
      // Incident 1 brings problem 10 into the package and incident 3 problem 20. Problem 30 exists
      // but is not held.
      dbgpm_pkgincrec r = pkt::pinc(9, i, 0, 0, i == 1 ? 10 : 20);
      ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &r); }), "");
    }
  }
  // "" or the newest error number with its argument, as printed.
  template <class F>
  std::string verify(F &&f) {
    std::string e = run_call(f);
    return e;
  }
};

}  // namespace

TEST_F(PkgVerify, IncidentsExistAndAreNotFloodControlled) {
  // The error names the offending id, and with several missing ids the first one given: 8, 1, 9
  // reports 8. A missing incident raises even when the flood check is off.
  struct Case {
    std::vector<uint64_t> ids;
    uint32_t flood;
    const char *err;  // substring of the error, "" for none
  } cases[] = {
      {{1, 2, 3}, 1, ""},
      {{2, 2, 1, 2}, 1, ""},           // repeats pass
      {{4}, 1, "49435(4)"},
      {{1, 5}, 1, "49435(5)"},
      {{4, 5}, 0, ""},                  // no flood check
      {{1, 7}, 1, "49431(7)"},
      {{8, 1, 9}, 0, "49431(8)"},
      {{}, 1, ""},
  };
  for (const Case &c : cases) {
    std::string e = verify([&] { dbgpmVerifyIidsFlood(ctx(), c.ids.data(), uint16_t(c.ids.size()), c.flood); });
    if (*c.err)
      EXPECT_NE(e.find(c.err), std::string::npos) << e;
    else
      EXPECT_EQ(e, "");
  }
}

TEST_F(PkgVerify, ProblemsAndPackageContents) {
  uint64_t ok[] = {10, 30}, one_bad[] = {99}, some_bad[] = {10, 40, 30}, repeat[] = {10, 10};
  EXPECT_EQ(verify([&] { dbgpmVerifyPids(ctx(), ok, 2); }), "");
  EXPECT_NE(verify([&] { dbgpmVerifyPids(ctx(), one_bad, 1); }).find("49430(99)"), std::string::npos);
  EXPECT_NE(verify([&] { dbgpmVerifyPids(ctx(), some_bad, 3); }).find("49430(40)"), std::string::npos);
  // Unlike incidents, problem ids may not repeat. No id is missing here, so the error carries 0 in
  // place of one.
  EXPECT_NE(verify([&] { dbgpmVerifyPids(ctx(), repeat, 2); }).find("49430(0)"), std::string::npos);

  uint64_t in[] = {1, 3}, out1[] = {2}, mixed[] = {3, 2};
  EXPECT_EQ(verify([&] { dbgpmVerifyIidsPkg(ctx(), 9, in, 2); }), "");
  EXPECT_NE(verify([&] { dbgpmVerifyIidsPkg(ctx(), 9, out1, 1); }).find("49433(2)"), std::string::npos);
  // Incident 3 is held and 2 exists only outside the package, so 2 is named although it comes
  // second.
  EXPECT_NE(verify([&] { dbgpmVerifyIidsPkg(ctx(), 9, mixed, 2); }).find("49433(2)"), std::string::npos);
  // Package 8 holds nothing, so the first id given is named.
  EXPECT_NE(verify([&] { dbgpmVerifyIidsPkg(ctx(), 8, in, 2); }).find("49433(1)"), std::string::npos);

  // The ids need not come in the order in which the package got them.
  uint64_t held[] = {20, 10}, notheld[] = {10, 30};
  EXPECT_EQ(verify([&] { dbgpmVerifyPidsPkg(ctx(), 9, held, 2); }), "");
  EXPECT_NE(verify([&] { dbgpmVerifyPidsPkg(ctx(), 9, notheld, 2); }).find("49432(30)"), std::string::npos);

  EXPECT_EQ(dbgpmGetPidForInc(ctx(), 3), 20u);
  // An unknown incident gives 0, so 0 cannot serve as a real problem id for callers.
  EXPECT_EQ(dbgpmGetPidForInc(ctx(), 77), 0u);
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  int found = 0;
  // Problem 30 has a single incident, which leaves only 5 as the right answer.
  ASSERT_EQ(run_call([&] { found = dbgpmReadIncByPid(ctx(), 30, rec); }), "");
  ASSERT_EQ(found, 1);
  uint64_t id;
  memcpy(&id, rec, 8);
  EXPECT_EQ(id, 5u);
}
