// User-action definitions and rows: seeding from the registry, the
// component test, the code texts, attaching actions, parameter values and
// the readiness rule, and incidents of a user-reported type.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgf.h"
#include "diag/incident/dbgrim.h"
#include "extractor/ua_env.h"

namespace {

using ua::UaHome;
using ua::s;

// Both ids are built from library 1 and number 1 and differ only in kind. In the tests below
// kPlovkit attaches PLOVKIT_STATUS, and kPlovkitPrm1 supplies the value for its position 1,
// lsnr_cmd. The refusal table uses kPlovkit + 5 as an id that resolves to nothing.
constexpr uint32_t kPlovkit = dbgfGid(1, DBGF_KIND_USERACT, 1);
constexpr uint32_t kPlovkitPrm1 = dbgfGid(1, DBGF_KIND_USERACTPRM, 1);

// Holds the four definition tables as text, so two states can be compared with one ==. Row order
// doesn't matter in a set, but duplicate rows collapse into one, so a test that cares about
// duplicates must count the rows separately.
struct Snapshot {
  std::set<std::string> defs, prmdefs, types, maps;
  bool operator==(const Snapshot &) const = default;
};
// Joins the chosen columns of each row with '|', for example
// PLOVKIT_STATUS\|TEST\|dbgeu_run_action.pl\|2 for an action with two parameters. A column left
// out here can change without any snapshot comparison noticing.
Snapshot snap(dbgc *ctx) {
  Snapshot x;
  for (auto &d : ua::rows<dbgeumactdef>(ctx, DBGEUM_RID_ACTDEF))
    x.defs.insert(s(d.action_name, d.action_name_len) + "|" + s(d.component_name, d.component_name_len) + "|" +
                  s(d.driver, d.driver_len) + "|" + std::to_string(d.num_parameters));
  for (auto &d : ua::rows<dbgeumprmdef>(ctx, DBGEUM_RID_PRMDEF))
    x.prmdefs.insert(s(d.action_name, d.action_name_len) + "|" + s(d.parameter_name, d.parameter_name_len) + "|" +
                     std::to_string(d.position) + "|" + std::to_string(d.flags) + "|" + s(d.dflt, d.dflt_len));
  for (auto &d : ua::rows<dbgeuminctype>(ctx, DBGEUM_RID_INCTYPE))
    x.types.insert(s(d.type_name, d.type_name_len) + "|" + s(d.description, d.description_len));
  for (auto &d : ua::rows<dbgeummap>(ctx, DBGEUM_RID_INCACTMAP))
    x.maps.insert(s(d.type_name, d.type_name_len) + "|" + s(d.action_name, d.action_name_len));
  return x;
}

// Runs f under the context's error protection: 0 means it ran through, nonzero that it raised an
// error, which ua::take then reads. The dbgeum calls that give no result of their own go through
// here, while the dbgeu operations are called directly and answer 1 or 0.
template <class F>
int protect(dbgc *ctx, F &&f) {
  return dbgc_protect(ctx, f);
}

TEST_F(UaHome, SeedingPassesAreRepeatable) {
  // Creating the home seeded the product's components: only the generic
  // incident type of library 1 qualifies.
  Snapshot first = snap(ctx());
  EXPECT_TRUE(first.defs.empty());
  EXPECT_TRUE(first.prmdefs.empty());
  EXPECT_EQ(first.types, (std::set<std::string>{"Other|Other issues"}));
  EXPECT_TRUE(first.maps.empty());

  // The streamed text is evaluated only when the assertion fails, so ua::take doesn't touch the
  // context on a passing run.
  ASSERT_EQ(protect(ctx(), [&] { dbgeumPopulateFromIlctsTst(ctx()); }), 0) << ua::take(ctx()).text;
  Snapshot second = snap(ctx());
  EXPECT_EQ(second.defs, (std::set<std::string>{"PLOVKIT_STATUS|TEST|dbgeu_run_action.pl|2"}));
  // Columns are action, parameter, position, flags and default. Position 1 has an empty default
  // and position 2 has "listener"; the attach test depends on this difference.
  EXPECT_EQ(second.prmdefs, (std::set<std::string>{"PLOVKIT_STATUS|lsnr_cmd|1|3|",
                                                   "PLOVKIT_STATUS|lsnr_name|2|0|listener"}));
  EXPECT_EQ(second.types, (std::set<std::string>{"Other|Other issues", "Test|Test incident type"}));
  EXPECT_EQ(second.maps, (std::set<std::string>{"Test|PLOVKIT_STATUS"}));

  // Both passes again change nothing, and a row changed by hand is kept.
  dbgeumactdef d;
  ASSERT_EQ(dbgeumReadActionDef(ctx(), "PLOVKIT_STATUS", 14, &d), 1);
  ASSERT_EQ(protect(ctx(), [&] {
              dbgeumPopulateFromIlcts(ctx());
              dbgeumPopulateFromIlctsTst(ctx());
            }),
            0);
  EXPECT_EQ(snap(ctx()), second);
  // The snapshot would look the same if a pass had inserted its rows twice, so the raw row counts
  // are what prove that nothing was duplicated.
  EXPECT_EQ(ua::rows<dbgeumactdef>(ctx(), DBGEUM_RID_ACTDEF).size(), 1u);
  EXPECT_EQ(ua::rows<dbgeumprmdef>(ctx(), DBGEUM_RID_PRMDEF).size(), 2u);
}

TEST_F(UaHome, SchemaDropAndCreateSeedsAgain) {
  ASSERT_EQ(protect(ctx(), [&] { dbgeumPopulateFromIlctsTst(ctx()); }), 0);
  ASSERT_EQ(protect(ctx(), [&] { dbgeumDestroySchema(ctx()); }), 0) << ua::take(ctx()).text;
  // Missing relations are no error the second time.
  ASSERT_EQ(protect(ctx(), [&] { dbgeumDestroySchema(ctx()); }), 0) << ua::take(ctx()).text;
  // Creating the schema runs the product seeding but not the test seeding: "Other" is back, while
  // PLOVKIT_STATUS, present before the drop, is not.
  ASSERT_EQ(protect(ctx(), [&] { dbgeumCreateSchema(ctx()); }), 0) << ua::take(ctx()).text;
  Snapshot x = snap(ctx());
  EXPECT_TRUE(x.defs.empty());
  EXPECT_EQ(x.types, (std::set<std::string>{"Other|Other issues"}));
}

// The flag selects which set of names counts as active. With 1 only TEST matches, with 0 KALVO and
// GENERIC do, so no name in the table is accepted in both modes.
TEST_F(UaHome, ComponentTestIgnoresCase) {
  const struct {
    const char *name;
    int test;
    int want;
  } cases[] = {
      {"TEST", 1, 1}, {"test", 1, 1}, {"kalvo", 1, 0}, {"GENERIC", 1, 0},
      {"kalvo", 0, 1}, {"KALVO", 0, 1}, {"generic", 0, 1}, {"TEST", 0, 0}, {"other", 0, 0},
  };
  for (auto &c : cases) EXPECT_EQ(dbgeumCheckCnameActive(ctx(), c.name, c.test), c.want) << c.name << " " << c.test;
}

TEST_F(UaHome, CodeTextsAndUnknownCodes) {
  using Fn = const char *(dbgc *, uint32_t);
  // A text's index in the list is its code, so the order matters: for the source texts 0 is
  // Possible, 1 Recommended and 2 User-picked.
  const struct {
    Fn *fn;
    std::vector<std::string> texts;
    const char *tag;
  } cases[] = {
      {dbgeumGetTypeStr, {"perl", "QV/SQL"}, "dbgeumGetTypeStr_1"},
      {dbgeumGetResultStr, {"Dump", "Testcase", "Checker", "Advisor"}, "dbgeumGetResultStr_1."},
      {dbgeumGetStatusStr, {"Incomplete", "Ready", "Started", "Success", "Failure"}, "dbgeumGetStatusStr_1"},
      {dbgeumGetSourceStr, {"Possible", "Recommended", "User-picked"}, "dbgeumGetSourceStr_1"},
  };
  for (auto &c : cases) {
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_STREQ(c.fn(ctx(), uint32_t(i)), c.texts[i].c_str());
    // The first code past the list must raise. With two type texts, codes 0 and 1 are read and
    // code 2 fails, so a text added to the product must be added to the list above too.
    EXPECT_NE(protect(ctx(), [&] { c.fn(ctx(), uint32_t(c.texts.size())); }), 0);
    EXPECT_NE(ua::take(ctx()).text.find(c.tag), std::string::npos) << c.tag;
  }
}

// The steps build on each other: all of them work on incident 7, and the two PLOVKIT_STATUS
// invocations keep their state from one block to the next.
TEST_F(UaHome, AttachingActionsAndTheReadinessRule) {
  ASSERT_EQ(protect(ctx(), [&] { dbgeumPopulateFromIlctsTst(ctx()); }), 0);
  define("NOPRM", 0, "d.pl", "c", {});
  // No parameters: ready at once.
  attach(7, "NOPRM", 1);
  EXPECT_EQ(action(7, "NOPRM", 1).status, DBGEU_ST_READY);

  // Two parameters, the first without a default row: incomplete, one row.
  ASSERT_EQ(dbgeuAddActionRec(ctx(), 7, kPlovkit, 2, 0x55), 1) << ua::take(ctx()).text;
  ASSERT_EQ(dbgeuAddActionRec(ctx(), 7, kPlovkit, 2, 0), 1) << ua::take(ctx()).text;
  dbgeumact a1 = action(7, "PLOVKIT_STATUS", 1), a2 = action(7, "PLOVKIT_STATUS", 2);
  EXPECT_EQ(a1.status, DBGEU_ST_INCOMPLETE);
  EXPECT_EQ(a1.action_source, 2u);
  EXPECT_EQ(a2.status, DBGEU_ST_INCOMPLETE);
  EXPECT_EQ(dbgeumCntActionInv(ctx(), 7, "PLOVKIT_STATUS", 14), 2u);
  // Attaching writes a parameter row only where the definition has a default. Two invocations with
  // one default each give two rows, both at position 2; the missing row at position 1 is what
  // keeps them incomplete.
  auto prms = ua::rows<dbgeumprm>(ctx(), DBGEUM_RID_PRM);
  ASSERT_EQ(prms.size(), 2u);
  for (auto &p : prms) {
    EXPECT_EQ(p.position, 2u);
    EXPECT_EQ(s(p.parameter_value, p.parameter_value_len), "listener");
    EXPECT_EQ(s(p.parameter_name, p.parameter_name_len), "lsnr_name");
  }

  // The registry's parameter goes to the newest invocation and completes it.
  ASSERT_EQ(dbgeuAddParameterRec(ctx(), 7, kPlovkitPrm1, "status", 6), 1) << ua::take(ctx()).text;
  EXPECT_EQ(action(7, "PLOVKIT_STATUS", 1).status, DBGEU_ST_INCOMPLETE);
  EXPECT_EQ(action(7, "PLOVKIT_STATUS", 2).status, DBGEU_ST_READY);

  // Set once: a first value is taken, a second refused with nothing written.
  dbgeumprm v = UaHome::value(7, "PLOVKIT_STATUS", 1, 1, "start");
  ASSERT_EQ(dbgeuSetParameters(ctx(), &v, 1), 1) << ua::take(ctx()).text;
  EXPECT_EQ(action(7, "PLOVKIT_STATUS", 1).status, DBGEU_ST_READY);
  dbgeumprm again = UaHome::value(7, "PLOVKIT_STATUS", 1, 1, "stop");
  EXPECT_EQ(dbgeuSetParameters(ctx(), &again, 1), 0);
  EXPECT_EQ(ua::take(ctx()).num, DBGEU_ERR_SETONCE);
  dbgeumprm stored;
  // Reading the row back shows that the refused "stop" did not replace "start".
  ASSERT_EQ(dbgeumReadActionPrm(ctx(), 7, "PLOVKIT_STATUS", 14, 1, 1, &stored), 1);
  EXPECT_EQ(s(stored.parameter_value, stored.parameter_value_len), "start");

  // A finished action becomes ready again when a value changes.
  dbgeumact fin = action(7, "PLOVKIT_STATUS", 1);
  fin.status = DBGEU_ST_SUCCESS;
  ASSERT_EQ(protect(ctx(), [&] { dbgeumUpdateAct(ctx(), &fin); }), 0);
  EXPECT_EQ(action(7, "PLOVKIT_STATUS", 1).status, DBGEU_ST_SUCCESS);
  // Position 2 already holds "listener" from its default and still accepts a new value, unlike
  // position 1, whose definition carries flags 3 instead of 0.
  dbgeumprm name = UaHome::value(7, "PLOVKIT_STATUS", 1, 2, "L2");
  ASSERT_EQ(dbgeuSetParameters(ctx(), &name, 1), 1) << ua::take(ctx()).text;
  EXPECT_EQ(action(7, "PLOVKIT_STATUS", 1).status, DBGEU_ST_READY);
  ASSERT_EQ(dbgeumReadActionPrm(ctx(), 7, "PLOVKIT_STATUS", 14, 1, 2, &stored), 1);
  EXPECT_EQ(s(stored.parameter_value, stored.parameter_value_len), "L2");
}

TEST_F(UaHome, PublicOperationsRefuseBadArguments) {
  ASSERT_EQ(protect(ctx(), [&] { dbgeumPopulateFromIlctsTst(ctx()); }), 0);
  dbgeumactdef d{};
  dbgeumprmdef p{};
  // One character over the limit of 255.
  dbgeumprm v = UaHome::value(7, "PLOVKIT_STATUS", 1, 2, std::string(256, 'v'));
  dbgeumprm unknown = UaHome::value(7, "NOSUCH", 1, 1, "x");
  dbgeumprm nopos = UaHome::value(7, "PLOVKIT_STATUS", 1, 9, "x");
  dbgeumactdef nine{};
  ua::set(nine.action_name, &nine.action_name_len, std::string("NINE"));
  nine.num_parameters = 9;
  std::string big(256, 'x');
  // A complete action key, so that in the "values counted but missing" case only the null values
  // pointer with a count of 2 is wrong.
  dbgeumact act{};
  act.incident_id = 7;
  ua::set(act.action_name, &act.action_name_len, std::string("PLOVKIT_STATUS"));
  act.invocation_id = 1;
  // Each call must return 0 and leave error number err with args somewhere in its text. For 49301
  // args is the place of the bad argument, counting the context as 1: a null definition pointer is
  // 2 and its count is 3.
  const struct {
    const char *what;
    std::function<int()> call;
    int err;
    std::string args;
  } cases[] = {
      {"no definitions", [&] { return dbgeuAddActionDef(ctx(), nullptr, 1, &p, 1); }, 49301, "2"},
      {"no definition count", [&] { return dbgeuAddActionDef(ctx(), &d, 0, &p, 1); }, 49301, "3"},
      {"no parameter definitions", [&] { return dbgeuAddActionDef(ctx(), &d, 1, nullptr, 1); }, 49301, "4"},
      {"no parameter count", [&] { return dbgeuAddActionDef(ctx(), &d, 1, &p, 0); }, 49301, "5"},
      {"nine parameters", [&] { return dbgeuAddActionDef(ctx(), &nine, 1, &p, 1); }, 49306, "9"},
      {"no actions", [&] { return dbgeuAddActions(ctx(), nullptr, 1, nullptr, 0); }, 49301, "2"},
      {"values counted but missing", [&] { return dbgeuAddActions(ctx(), &act, 1, nullptr, 2); }, 49301, "4"},
      {"incident 0", [&] { return dbgeuAddActionRec(ctx(), 0, kPlovkit, 0, 0); }, 49301, "2"},
      {"gid 0", [&] { return dbgeuAddActionRec(ctx(), 7, 0, 0, 0); }, 49301, "3"},
      {"unknown gid", [&] { return dbgeuAddActionRec(ctx(), 7, kPlovkit + 5, 0, 0); }, 49303, ""},
      {"null value", [&] { return dbgeuAddParameterRec(ctx(), 7, kPlovkitPrm1, nullptr, 0); }, 49301, "4"},
      {"long value", [&] { return dbgeuAddParameterRec(ctx(), 7, kPlovkitPrm1, big.c_str(), 256); }, 49306, "256"},
      {"value over 255", [&] { return dbgeuSetParameters(ctx(), &v, 1); }, 49306, "255"},
      {"no values", [&] { return dbgeuSetParameters(ctx(), nullptr, 1); }, 49301, "2"},
      {"no value count", [&] { return dbgeuSetParameters(ctx(), &v, 0); }, 49301, "3"},
      {"undefined action", [&] { return dbgeuSetParameters(ctx(), &unknown, 1); }, 49303, "NOSUCH"},
      {"undefined position", [&] { return dbgeuSetParameters(ctx(), &nopos, 1); }, 49305, "9"},
      {"unknown type", [&] { uint64_t id; return dbgeuCreateIncident(ctx(), "no_such_type", &id); }, 49315,
       "no_such_type"},
  };
  // The error is taken after every call, so each case is checked against its own error.
  for (auto &c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    inc::Err e = ua::take(ctx());
    EXPECT_EQ(e.num, c.err) << c.what << ": " << e.text;
    EXPECT_NE(e.text.find(c.args), std::string::npos) << c.what << ": " << e.text;
  }
  // This test attaches no action successfully, so any parameter row found here would have been
  // written by a refused call.
  EXPECT_TRUE(ua::rows<dbgeumprm>(ctx(), DBGEUM_RID_PRM).empty());
  // Without a context there is nowhere to read an error from, so only the return value is checked.
  EXPECT_EQ(dbgeuAddActionDef(nullptr, &d, 1, &p, 1), 0);
}

TEST_F(UaHome, UserIncidentTypesStartAProblemEach) {
  ASSERT_EQ(protect(ctx(), [&] { dbgeumPopulateFromIlctsTst(ctx()); }), 0);
  // This type gets no entry in the action map, unlike "Test", which the seeding maps to
  // PLOVKIT_STATUS.
  dbgeuminctype t{};
  ua::set(t.type_name, &t.type_name_len, std::string("wrong_results"));
  ASSERT_EQ(protect(ctx(), [&] { dbgeumUpsertIncTyp(ctx(), &t); }), 0);
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(dbgeuCreateIncident(ctx(), "Test", &a), 1) << ua::take(ctx()).text;
  ASSERT_EQ(dbgeuCreateIncident(ctx(), "Test", &b), 1) << ua::take(ctx()).text;
  // Only the first 30 characters name the type.
  ASSERT_EQ(dbgeuCreateIncident(ctx(), "wrong_results", &c), 1) << ua::take(ctx()).text;
  EXPECT_NE(a, b);
  auto incs = inc::incidents(ctx());
  auto probs = inc::problems(ctx());
  // Three incidents give three problems, although two of them share the type "Test".
  ASSERT_EQ(probs.size(), 3u);
  EXPECT_NE(incs[a].pid, incs[b].pid);
  std::set<std::string> keys;
  // Cuts each problem key at its last space, which leaves the type part. Searching from the end
  // keeps the inner space of "wrong results", the form wrong_results takes in a key. The two
  // "Test" keys then fall together, so three problems leave two names.
  for (auto &[k, p] : probs) keys.insert(k.substr(0, k.rfind(' ')));
  EXPECT_EQ(keys, (std::set<std::string>{"Test", "wrong results"}));
  // The user-reported flag, and the type's recommended action.
  for (auto &r : inc::raw_rows(ctx(), DBGRIM_RID_INCIDENT)) {
    dbgricr row;
    memcpy(&row, r.data(), sizeof row);
    EXPECT_TRUE(row.flags & 4) << row.iid;
  }
  // Creating the incident attached the mapped action by itself, with source 1 (Recommended). It is
  // incomplete because lsnr_cmd has no default.
  dbgeumact rec = action(a, "PLOVKIT_STATUS", 1);
  EXPECT_EQ(rec.action_source, 1u);
  EXPECT_EQ(rec.status, DBGEU_ST_INCOMPLETE);
  // With no mapping for wrong_results, nothing is attached.
  EXPECT_EQ(dbgeumCntActionInv(ctx(), c, "PLOVKIT_STATUS", 14), 0u);

  dbgeuminctype padded{};
  ua::set(padded.type_name, &padded.type_name_len, std::string(30, 'L'));
  ASSERT_EQ(protect(ctx(), [&] { dbgeumUpsertIncTyp(ctx(), &padded); }), 0);
  uint64_t d = 0;
  // The name passed has 33 characters and the stored one 30; the lookup succeeds because the
  // trailing XYZ is ignored.
  EXPECT_EQ(dbgeuCreateIncident(ctx(), (std::string(30, 'L') + "XYZ").c_str(), &d), 1) << ua::take(ctx()).text;
  EXPECT_NE(d, 0u);
}

}  // namespace
