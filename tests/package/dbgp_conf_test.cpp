// Packaging parameters: seeding, clamping, lookup by name and the SHOW
// listing, over the ZMW_CONFIGURATION relation of a temporary home.
#include <sstream>
#include <vector>

#include "pkg_env.h"

using pkt::PkgTest;

namespace {
std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}
}  // namespace

TEST_F(PkgTest, FreshHomeHoldsTheDefaultsOfEveryParameter) {
  uint32_t v = 0;
  ASSERT_EQ(rc(dbgpGetConfigValue(ctx(), 6, &v)), "");
  EXPECT_EQ(v, 2u);
  ASSERT_EQ(rc(dbgpGetConfigValue(ctx(), 8, &v)), "");
  EXPECT_EQ(v, 2097152000u);
  for (const dbgpConfDef *d = dbgpConfDeft; d->id; ++d) {
    dbgpm_confrec r;
    ASSERT_EQ(rc(dbgpGetConfigInfo(ctx(), d->id, &r)), "") << d->id;
    EXPECT_EQ(std::string(r.name, r.name_len), d->name);
    EXPECT_EQ(std::string(r.description, r.description_len), d->desc);
    EXPECT_EQ(r.value, d->defval);
    EXPECT_EQ(r.flags, d->id >= 7 ? 1u : 0u) << d->id;
  }
  EXPECT_EQ(dbgpConfDeft[DBGPM_PARAM_COUNT].id, 0u);
}

TEST_F(PkgTest, SetValueIsClampedToTheBounds) {
  struct Case {
    uint32_t id, given, stored;
  } cases[] = {
      {6, 9, 4}, {6, 0, 1}, {6, 3, 3}, {7, 5, 1}, {12, 0, 0}, {1, 4294967295u, 4294967295u}, {8, 2097152001u, 2097152000u},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), c.id, c.given)), "");
    uint32_t v = 77;
    ASSERT_EQ(rc(dbgpGetConfigValue(ctx(), c.id, &v)), "");
    EXPECT_EQ(v, c.stored) << c.id << " " << c.given;
  }
}

TEST_F(PkgTest, ArgumentErrorsOfTheApi) {
  uint32_t v;
  dbgpm_confrec r;
  struct Case {
    int ok;
    const char *err;
  } cases[] = {
      {dbgpSetConfigValue(ctx(), 24, 1), "49406"},
      {dbgpGetConfigValue(ctx(), 0, &v), "49401"},
      {dbgpGetConfigValue(ctx(), 3, nullptr), "49401"},
      {dbgpGetConfigInfo(ctx(), 24, &r), "49406"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.ok, 0);
  }
  EXPECT_EQ(dbgpSetConfigValue(nullptr, 1, 1), 0);
  std::string e;
  EXPECT_EQ(dbgpSetConfigValue(ctx(), 24, 1), 0);
  e = repo.take_errors();
  EXPECT_NE(e.find("49406"), std::string::npos) << e;
  EXPECT_NE(e.find("24"), std::string::npos) << e;
  EXPECT_EQ(dbgpGetConfigValue(ctx(), 3, nullptr), 0);
  e = repo.take_errors();
  EXPECT_NE(e.find("49401"), std::string::npos) << e;
}

TEST_F(PkgTest, SeedingKeepsSetValuesAndRestoresDefinitions) {
  ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), 2, 11)), "");
  ASSERT_EQ(run_call([&] { dbgpdSetConfigMax(ctx(), 6, 3); }), "");
  ASSERT_EQ(run_call([&] { dbgpdSetConfig(ctx(), 4, 123456); }), "");
  dbgpm_confrec r;
  ASSERT_EQ(rc(dbgpGetConfigInfo(ctx(), 6, &r)), "");
  EXPECT_EQ(r.maximum, 3u);
  ASSERT_EQ(run_call([&] { dbgpmPopulateConfig(ctx()); }), "");
  uint32_t v = 0;
  ASSERT_EQ(rc(dbgpGetConfigValue(ctx(), 2, &v)), "");
  EXPECT_EQ(v, 11u);
  ASSERT_EQ(rc(dbgpGetConfigValue(ctx(), 4, &v)), "");
  EXPECT_EQ(v, 123456u) << "the unchecked setter stores unclamped";
  ASSERT_EQ(rc(dbgpGetConfigInfo(ctx(), 6, &r)), "");
  EXPECT_EQ(r.maximum, 4u);
  // A missing row is seeded again on the next read.
  uint32_t id = 5;
  ASSERT_EQ(run_call([&] {
              dbgrippred pred;
              dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "parameter_id = :1");
              dbgrippred_add_bind(ctx(), &pred, &id, 4, 3, 1);
              if (!dbgrip_dmldrv(ctx(), DBGRIP_ACT_DELETE, DBGPM_RID_CONF, nullptr, &pred, nullptr, nullptr))
                kgerse(ctx()->gp);
            }),
            "");
  int found = 1;
  ASSERT_EQ(run_call([&] { found = dbgpmReadConfig(ctx(), 5, &r); }), "");
  EXPECT_EQ(found, 0);
  ASSERT_EQ(rc(dbgpGetConfigValue(ctx(), 5, &v)), "");
  EXPECT_EQ(v, 24u);
  ASSERT_EQ(rc(dbgpGetConfigValue(ctx(), 2, &v)), "");
  EXPECT_EQ(v, 11u);
}

TEST_F(PkgTest, NamesResolveWithoutRegardToCase) {
  struct Case {
    const char *name;
    uint32_t id;
  } cases[] = {{"cutoff_time", 1}, {"CUTOFF_TIME", 1}, {"Cutoff_Time", 1}, {"CUTOFF", 0},
               {"disable_callbacks_wqx", 23}, {"", 0}, {"CUTOFF_TIMEX", 0}};
  for (const Case &c : cases) {
    uint32_t id = 99;
    ASSERT_EQ(run_call([&] { id = dbgpdGetConfigIdFromStr(ctx(), c.name); }), "");
    EXPECT_EQ(id, c.id) << c.name;
  }
  uint32_t def = 0;
  ASSERT_EQ(run_call([&] { def = dbgpdGetConfigDef(ctx(), 10); }), "");
  EXPECT_EQ(def, 209715200u);
  EXPECT_STREQ(dbgpdGetUnitStr(4), "Days");
  EXPECT_STREQ(dbgpdGetUnitStr(6), "Invalid unit!");
}

TEST_F(PkgTest, ShowListsParametersLineByLine) {
  ASSERT_EQ(run_call([&] { dbgpdShowConfigRec(ctx(), 6, 0); }), "");
  std::vector<std::string> want = {
      "PARAMETER INFORMATION:",
      "   PARAMETER_ID           6",
      "   NAME                   DEFAULT_CORRELATION_LEVEL",
      "   DESCRIPTION            Default correlation level for packages",
      "   UNIT                   Number",
      "   VALUE                  2",
      "   DEFAULT_VALUE          2",
      "   MINIMUM                1",
      "   MAXIMUM                4",
      "   FLAGS                  0",
      "",
  };
  EXPECT_EQ(lines(pkt::out()), want);
  pkt::out().clear();
  ASSERT_EQ(run_call([&] { dbgpdShowConfig(ctx(), 0); }), "");
  auto l = lines(pkt::out());
  EXPECT_EQ(l.size(), 6u * 11u);
  EXPECT_EQ(l[1], "   PARAMETER_ID           1");
  EXPECT_EQ(l.back(), "");
  pkt::out().clear();
  ASSERT_EQ(run_call([&] { dbgpdShowConfig(ctx(), 1); }), "");
  l = lines(pkt::out());
  ASSERT_EQ(l.size(), 23u * 11u);
  EXPECT_EQ(l[22 * 11 + 2], "   NAME                   DISABLE_CALLBACKS_WQX");
}

TEST(PkgArrays, SortMergeAndRemoveRepeats) {
  rt::Repo repo;
  dbgc *ctx = repo.ctx();
  uint64_t a[10] = {5, 3};
  uint64_t b[] = {3, 9};
  uint16_t cap = 10;
  ASSERT_EQ(dbgc_protect(ctx, [&] { dbgpmMergeArrays(ctx, a, 2, b, 2, &cap); }), 0);
  ASSERT_EQ(cap, 3u);
  EXPECT_EQ(a[0], 3u);
  EXPECT_EQ(a[1], 5u);
  EXPECT_EQ(a[2], 9u);
  // Capacity caps what is appended; below the first count it is refused.
  uint64_t c[3] = {4, 1};
  uint64_t d[] = {7, 2, 8};
  cap = 3;
  ASSERT_EQ(dbgc_protect(ctx, [&] { dbgpmMergeArrays(ctx, c, 2, d, 3, &cap); }), 0);
  EXPECT_EQ(cap, 3u);
  EXPECT_EQ(c[0], 1u);
  EXPECT_EQ(c[1], 4u);
  EXPECT_EQ(c[2], 7u);
  cap = 1;
  EXPECT_NE(dbgc_protect(ctx, [&] { dbgpmMergeArrays(ctx, c, 2, d, 3, &cap); }), 0);
  EXPECT_NE(repo.take_errors().find("dbgpmMergeArrays_2"), std::string::npos);
  uint64_t big[] = {0xFFFFFFFFFFFFFFFFull, 1, 0x8000000000000000ull, 1, 1};
  uint16_t n = 5;
  ASSERT_EQ(dbgc_protect(ctx, [&] { dbgpmSortArray(ctx, big, &n); }), 0);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(big[0], 1u);
  EXPECT_EQ(big[1], 0x8000000000000000ull);
  EXPECT_EQ(big[2], 0xFFFFFFFFFFFFFFFFull);
  uint64_t runs[] = {4, 4, 2, 2, 4};
  n = 5;
  ASSERT_EQ(dbgc_protect(ctx, [&] { dbgpmRemoveDuplicates(ctx, runs, &n); }), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(runs[2], 4u);
}

// Within one operation a parameter read again follows the operation's own
// writes and rows changed behind packaging once it is told of them.
TEST_F(PkgTest, ParametersReadInOneOperationFollowItsWrites) {
  uint32_t seen[3] = {};
  uint32_t id = 6;
  ASSERT_EQ(run_call([&] {
              dbgpm_in_one_xaction(ctx(), [&] {
                dbgpm_confrec r;
                if (!dbgpmGetConfig(ctx(), id, &r)) kgesin(ctx()->gp, dbgc_fac(ctx()), "conf_1", 0);
                seen[0] = r.value;
                r.value = 3;
                dbgpmUpsertConfPrm(ctx(), &r);
                if (!dbgpmGetConfig(ctx(), id, &r)) kgesin(ctx()->gp, dbgc_fac(ctx()), "conf_2", 0);
                seen[1] = r.value;
                // The row goes by another road (as an import's rows come),
                // and packaging is told: the default is seeded again.
                dbgrippred pred;
                dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "parameter_id = :1");
                dbgrippred_add_bind(ctx(), &pred, &id, 4, 3, 1);
                if (!dbgrip_dmldrv(ctx(), DBGRIP_ACT_DELETE, DBGPM_RID_CONF, nullptr, &pred, nullptr, nullptr))
                  kgerse(ctx()->gp);
                dbgpmForgetFileRefs(ctx());
                if (!dbgpmGetConfig(ctx(), id, &r)) kgesin(ctx()->gp, dbgc_fac(ctx()), "conf_3", 0);
                seen[2] = r.value;
              });
            }),
            "");
  EXPECT_EQ(seen[0], 2u);
  EXPECT_EQ(seen[1], 3u);
  EXPECT_EQ(seen[2], 2u);
  uint32_t v = 0;
  ASSERT_EQ(rc(dbgpGetConfigValue(ctx(), id, &v)), "");
  EXPECT_EQ(v, 2u);
}

// An operation that reads several parameters gets each its own row, set
// values and defaults alike, in any order of reading.
TEST_F(PkgTest, ParametersReadTogetherInOneOperationKeepTheirOwnValues) {
  ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), 11, 7)), "");
  ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), 1, 40)), "");
  const uint32_t ids[] = {11, 6, 1, 23, 8, 11};
  const uint32_t want[] = {7, 2, 40, 0, 2097152000u, 7};
  uint32_t got[6] = {};
  ASSERT_EQ(run_call([&] {
              dbgpm_in_one_xaction(ctx(), [&] {
                for (size_t i = 0; i < 6; ++i) {
                  dbgpm_confrec r;
                  if (!dbgpmGetConfig(ctx(), ids[i], &r) || r.parameter_id != ids[i])
                    kgesin(ctx()->gp, dbgc_fac(ctx()), "conf_4", 1, KGE_NUM(ids[i]));
                  got[i] = r.value;
                }
              });
            }),
            "");
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << "parameter " << ids[i];
}
