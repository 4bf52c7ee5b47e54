// The incident meter: configuration rules, seeding of the impact
// relations, attributes from impacts, the transient rule under a clock
// seam, meter rows of incidents, the summary and the impact cache.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "incident/meterenv.h"

namespace {

using meter::gid;

// Gives the tests below their suite name; the clock, the row readers and the setters' error text
// come from meter::Home.
class Meter : public meter::Home {};

TEST_F(Meter, ConfigurationRules) {
  // No row: the defaults.
  dbgrigcfg c = cfg();
  EXPECT_EQ(c.cfg_id, 1u);
  EXPECT_EQ(c.tilt, 24u);
  EXPECT_EQ(c.cfactor, 1u);
  EXPECT_EQ(c.wfactor, 1u);
  EXPECT_EQ(c.weight, -1);
  EXPECT_EQ(c.modtm_len, 0);
  EXPECT_EQ(c.sutm_len, 0);
  // Warning 5 with no row: inserted, no rule check while weight is -1.
  ASSERT_EQ(err(dbgrigcswf_cfg_set_warning_factor(ctx(), 5)), "");
  c = cfg();
  // A first change stores a complete row: the field that was set, the defaults for the others, and
  // a modification time, whose length was 0 while there was no row.
  EXPECT_EQ(c.wfactor, 5u);
  EXPECT_EQ(c.cfactor, 1u);
  EXPECT_EQ(c.weight, -1);
  EXPECT_EQ(c.modtm_len, sizeof(ldidate));
  // Puts the warning factor back to 1, which the first weight steps of the table below start from.
  ASSERT_EQ(err(dbgrigcswf_cfg_set_warning_factor(ctx(), 1)), "");

  struct Step {
    int what;   // 0 critical, 1 warning, 2 weight, 3 lifetime
    int64_t value;
    std::string error;
  };
  // The steps build on each other, so their order matters. With weighting on, the warning factor
  // must stay below weight x critical factor: 1 < 2 x 1 holds for weight 2, and with critical 2
  // and weight 3 the limit is 6, so 6 is refused and 5 taken. While weighting is off this is not
  // checked. A lifetime is 1 to 24 hours.
  const Step steps[] = {
      {0, 0, "49501(0)"}, {1, 0, "49502(0)"},
      {2, 1, "49503(1)"},  // critical 1, warning 1: 1 < 1 x 1 fails
      {2, 2, ""},         {2, 0, ""},          {2, -7, ""},   // below 1: weighting off
      {0, 2, ""},         {2, 3, ""},
      {1, 6, "49502(6)"}, {1, 5, ""},          // critical 2, weight 3: 6 warnings
      {3, 24, ""},        {3, 25, "49500(25)"}, {3, 0, "49500(0)"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(std::to_string(s.what) + " " + std::to_string(s.value));
    // Read before each step, so that a refusal can be checked against the whole record,
    // modification time included.
    dbgrigcfg before = cfg();
    int rc = s.what == 0   ? dbgrigcscf_cfg_set_critical_factor(ctx(), uint32_t(s.value))
             : s.what == 1 ? dbgrigcswf_cfg_set_warning_factor(ctx(), uint32_t(s.value))
             : s.what == 2 ? dbgrigcswtf_cfg_set_weight_factor(ctx(), int32_t(s.value))
                           : dbgrigcst_cfg_set_tilifetime(ctx(), uint32_t(s.value));
    EXPECT_EQ(err(rc), s.error);
    dbgrigcfg after = cfg();
    if (!s.error.empty()) {
      // A refused change leaves the row as it was.
      EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    } else if (s.what == 2) {
      // Any weight below 1 is stored as -1: both 0 and -7 read back as -1.
      EXPECT_EQ(after.weight, s.value < 1 ? -1 : s.value);
    }
  }
  c = cfg();
  EXPECT_EQ(c.cfactor, 2u);
  EXPECT_EQ(c.wfactor, 5u);
  EXPECT_EQ(c.weight, 3);
}

TEST_F(Meter, SameLifetimeWritesNothingLongerRepopulates) {
  ASSERT_EQ(err(dbgrigcst_cfg_set_tilifetime(ctx(), 12)), "");
  dbgrigsum s1 = summary();
  ASSERT_NE(s1.ctime_len, 0);
  dbgrigcfg c1 = cfg();
  // The clock moves on so that a rewritten row or a recomputed summary would carry a different
  // time and fail the comparisons.
  advance(10);
  ASSERT_EQ(err(dbgrigcst_cfg_set_tilifetime(ctx(), 12)), "");
  dbgrigcfg c2 = cfg();
  EXPECT_EQ(memcmp(&c1, &c2, sizeof c1), 0);
  dbgrigsum s2 = summary();
  EXPECT_EQ(memcmp(&s1.ctime, &s2.ctime, sizeof s1.ctime), 0);   // not recomputed

  // An incident 13 hours old expired under 12 hours; raising the lifetime
  // brings its meter row back before the summary is computed.
  set_time(meter::epoch(2026, 6, 1, 0, 0, 0));
  uint64_t iid = create("ORA 600 [meter]");
  ASSERT_NE(iid, 0u) << last.text;
  set_time(meter::epoch(2026, 6, 1, 13, 0, 0));
  // 13 hours is past the lifetime of 12, so this computation deletes the incident's meter row as
  // well as leaving it out of the counts.
  ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
  EXPECT_TRUE(info_rows().empty());
  EXPECT_EQ(summary().warning, 0u);
  // Under 20 hours the incident counts again, but its row is gone. The setter must first rebuild
  // the rows from the incidents, as a summary alone would find nothing to count.
  ASSERT_EQ(err(dbgrigcst_cfg_set_tilifetime(ctx(), 20)), "");
  ASSERT_EQ(info_rows().size(), 1u);
  EXPECT_EQ(summary().warning, 1u);
  // Lowering only recomputes: the row expires and goes.
  ASSERT_EQ(err(dbgrigcst_cfg_set_tilifetime(ctx(), 2)), "");
  EXPECT_TRUE(info_rows().empty());
}

// A weight whose 32-bit product with the critical factor wraps to 0 is
// still a valid configuration, and weighs in whole in the index.
TEST_F(Meter, LargeWeightDoesNotWrap) {
  // The lowest 32-bit value takes the same path as any weight below 1 and must not be stored as it
  // is.
  ASSERT_EQ(err(dbgrigcswtf_cfg_set_weight_factor(ctx(), INT32_MIN)), "");   // below 1: off
  EXPECT_EQ(cfg().weight, -1);
  ASSERT_EQ(err(dbgrigcscf_cfg_set_critical_factor(ctx(), 4)), "");
  ASSERT_EQ(err(dbgrigcswf_cfg_set_warning_factor(ctx(), 5)), "");
  // 2^30 x 4 = 2^32, which is 0 in 32 bits and would refuse warning 5.
  ASSERT_EQ(err(dbgrigcswtf_cfg_set_weight_factor(ctx(), 1 << 30)), "");
  EXPECT_EQ(cfg().weight, 1 << 30);
  // 8 x 2^30 = 2^33 is again 0 in 32 bits, so the critical factor's setter has to check the rule
  // in a wider type too.
  ASSERT_EQ(err(dbgrigcscf_cfg_set_critical_factor(ctx(), 8)), "");
  // Four critical rows: 4 x 2^30 = 2^32 effective warnings, not 0.
  for (uint64_t i = 1; i <= 4; ++i) put_info(i, DBGRIG_SEV_CRITICAL, DBGRIG_IF_PERSISTENT, now());
  ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
  dbgrigsum s = summary();
  EXPECT_EQ(s.critical, 4u);
  // Four criticals do not reach the critical factor 8, so the index is not 2. Their weight of 2^32
  // passes the warning factor 5 and gives 1; a product wrapped to 0 would give 0.
  EXPECT_EQ(s.sevidx, 1u);
}

TEST_F(Meter, InitialisingKeepsAStoredRow) {
  ASSERT_EQ(err(dbgrigcswf_cfg_set_warning_factor(ctx(), 7)), "");
  // Initialising must add a row just where none is stored, or it would reset the factor 7 to the
  // default 1.
  ASSERT_EQ(err(dbgrigi_initialize(ctx())), "");
  EXPECT_EQ(cfg().wfactor, 7u);
  // A fresh home: initialising stores the defaults with the time of the call.
  ASSERT_EQ(err(dbgrigdims_destroy_inc_meter_schema(ctx())), "");
  // The second destroy finds nothing left to remove and must still succeed.
  ASSERT_EQ(err(dbgrigdims_destroy_inc_meter_schema(ctx())), "");
  EXPECT_EQ(cfg().wfactor, 1u);
  ASSERT_EQ(err(dbgrigi_initialize(ctx())), "");
  dbgrigcfg c = cfg();
  EXPECT_EQ(c.wfactor, 1u);
  EXPECT_EQ(c.weight, -1);
  ASSERT_EQ(c.modtm_len, sizeof(ldidate));
  ldidate n = now();
  int32_t order = 1;
  // An order of 0 means equal: the stored time is that of the test clock, which has not moved
  // since the call.
  ASSERT_EQ(LdiDateCompare(&c.modtm, &n, &order), 0);
  EXPECT_EQ(order, 0);
  // Creating the schema over an existing one must not add a second configuration row.
  ASSERT_EQ(err(dbgrigcims_create_inc_meter_schema(ctx())), "");
  EXPECT_EQ(inc::raw_rows(ctx(), DBGRIG_RID_CONFIG).size(), 1u);
}

// Registry tables of the test library.
const ImptDef kI1 = {0, "Meter Scope1", 1, 0, "scope 1 by scope"};
// Scope 4 with severity 0: the definition states no severity, so the scope decides, and scope 4
// makes an incident persistent and critical.
const ImptDef kI2 = {0, "Meter Scope4", 4, 0, "persistent"};
const ImptDef kI3 = {0, "Meter Scope2 Warning", 2, 1, "scope 2 said warning"};
const ImptDef kI4 = {0, "Meter Critical", 3, 2, "critical"};
// The position in the table is the number in the impact's id: &kI1 is gid(DBGF_KIND_IMPACT, 1).
// Entry 0 is null for that reason, and new definitions belong at the end.
const void *const kImpts[] = {nullptr, &kI1, &kI2, &kI3, &kI4};

TEST_F(Meter, AttributesFromImpacts) {
  reg(DBGF_KIND_IMPACT, sizeof(ImptDef), kImpts);
  // An impact only the relation knows (scope 4, critical).
  dbgrigimpt stored{};
  // The id carries library number 18, which the table registered above does not cover, so a lookup
  // has to fall back to the relation.
  stored.impact_id = dbgfGid(18, DBGF_KIND_IMPACT, 3);
  stored.scope = 4;
  stored.severity = 2;
  memcpy(stored.name, "Stored", 6);
  stored.name_len = 6;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  ASSERT_EQ(dbgrip_insdrv(ctx(), &it, DBGRIG_RID_IMPTDEF, &stored, 1), 1) << rt::newest_error(ctx());
  struct Case {
    std::vector<uint32_t> impacts;
    uint32_t persistent, severity;
  };
  const uint32_t i1 = gid(DBGF_KIND_IMPACT, 1), i2 = gid(DBGF_KIND_IMPACT, 2), i3 = gid(DBGF_KIND_IMPACT, 3),
                 i4 = gid(DBGF_KIND_IMPACT, 4);
  // Each impact can raise the result but not lower it, so the order in the list has no effect: a
  // warning and a critical give 2 either way round. Persistence comes from scope 4. In the last
  // case the first slot is 0, and the search must go on to the next one.
  const Case cases[] = {
      {{}, 0, 1},                                      // no impact: a transient warning
      {{i1, i2}, 1, 2},                                // scopes 1 and 4, severity 0
      {{i3}, 0, 1},                                    // scope 2 said warning
      {{i3, i1}, 0, 1},
      {{i3, i4}, 0, 2},                                // severity moves up only
      {{i4, i3}, 0, 2},
      {{gid(DBGF_KIND_IMPACT, 9)}, 0, 1},              // unknown anywhere
      {{0, stored.impact_id}, 1, 2},                   // from the stored row
  };
  for (const Case &c : cases) {
    // Zeroing the record leaves the unused impact slots at 0, which means no impact.
    dbgriginfo info{};
    for (size_t k = 0; k < c.impacts.size(); ++k) info.impact[k] = c.impacts[k];
    info.flags = 1;
    // The outputs start at 9, which no case expects, so an output that is not written fails the
    // test.
    uint32_t p = 9, bit = 9, sev = 9;
    dbgrig_get_info_attrs(ctx(), &info, &p, &bit, &sev);
    EXPECT_EQ(p, c.persistent) << c.impacts.size();
    EXPECT_EQ(sev, c.severity) << c.impacts.size();
    EXPECT_EQ(bit, 1u);
  }
  // Names: registry first, then the stored row, else empty.
  char name[129];
  dbgrig_impt_get_name(ctx(), i2, name);
  EXPECT_STREQ(name, "Meter Scope4");
  dbgrig_impt_get_name(ctx(), stored.impact_id, name);
  EXPECT_STREQ(name, "Stored");
  // Neither the registry nor the relation has this id; the buffer must be emptied, not keep
  // "Stored" from the call before.
  dbgrig_impt_get_name(ctx(), dbgfGid(18, DBGF_KIND_IMPACT, 4), name);
  EXPECT_STREQ(name, "");
}

// A registry name longer than the 129-byte buffer is cut at 128.
const std::string kLong(300, 'n');
// Takes the address of kLong's text, so kLong has to be defined above it: objects of one source
// file are initialised in the order they appear.
const ImptDef kILong = {0, kLong.c_str(), 1, 0, "long"};
const void *const kImptsLong[] = {nullptr, &kILong};

TEST_F(Meter, LongRegistryNameIsCut) {
  reg(DBGF_KIND_IMPACT, sizeof(ImptDef), kImptsLong);
  // 129 bytes are for the callee, 128 characters and the terminator; the 16 after them are filled
  // with x to show a write past the end.
  char name[129 + 16];
  memset(name, 'x', sizeof name);
  dbgrig_impt_get_name(ctx(), gid(DBGF_KIND_IMPACT, 1), name);
  EXPECT_EQ(strlen(name), 128u);
  EXPECT_EQ(name[129], 'x');
  // Seeding refuses it by name.
  int e = dbgc_protect(ctx(), [&] { dbgrig_impact_initialize(ctx()); });
  // Reading a name cuts it, but storing one does not: seeding raises an error that gives the
  // impact's id and the length 300.
  ASSERT_NE(e, 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48001('dbgrig_impact_initialize-2'," +
                                         std::to_string(gid(DBGF_KIND_IMPACT, 1)) + ",300)");
}

TEST_F(Meter, SeedingImpactDefinitions) {
  // The home was seeded with library 1's definitions at creation.
  size_t base = inc::raw_rows(ctx(), DBGRIG_RID_IMPTDEF).size();
  // The count is taken and not fixed, since it depends on what library 1 defines. Later checks
  // compare against it.
  EXPECT_GE(base, 2u);
  reg(DBGF_KIND_IMPACT, sizeof(ImptDef), kImpts);
  ASSERT_EQ(dbgrig_impact_initialize(ctx()), 1);
  auto rows = inc::raw_rows(ctx(), DBGRIG_RID_IMPTDEF);
  // Four rows for a table of five entries: the null entry 0 is skipped.
  ASSERT_EQ(rows.size(), base + 4);
  dbgrigimpt r;
  uint32_t found = 0;
  dbgrig_read_impt_rec(ctx(), gid(DBGF_KIND_IMPACT, 3), &r, &found);
  ASSERT_EQ(found, 1u);
  // The text is taken by its stored length, not up to a terminator.
  EXPECT_EQ(std::string(r.name, r.name_len), "Meter Scope2 Warning");
  EXPECT_EQ(std::string(r.desc, r.desc_len), "scope 2 said warning");
  EXPECT_EQ(r.scope, 2u);
  EXPECT_EQ(r.severity, 1u);
  // Twice: nothing more.
  ASSERT_EQ(dbgrig_impact_initialize(ctx()), 1);
  // Seeding must find the ids that are already stored, so it can be run again over an existing
  // home.
  EXPECT_EQ(inc::raw_rows(ctx(), DBGRIG_RID_IMPTDEF).size(), base + 4);
  dbgrig_read_impt_rec(ctx(), gid(DBGF_KIND_IMPACT, 9), &r, &found);
  EXPECT_EQ(found, 0u);
}

const std::string kKey550(550, 'k');
const std::string kKey551(551, 'q');
// The two keys with their four impact slots each. The second key has 550 characters, the longest
// that is accepted, and leaves a gap between its impacts.
const PKImpDef kPk1 = {3, "ORA 600 [meter pk]", {0x01110001, 0x01110002, 0, 0}, nullptr};
const PKImpDef kPk2 = {0, kKey550.c_str(), {7, 0, 0, 8}, nullptr};
const void *const kPks[] = {nullptr, &kPk1, &kPk2};
const PKImpDef kPk3 = {0, kKey551.c_str(), {7, 0, 0, 8}, nullptr};
const void *const kPksBad[] = {nullptr, &kPk3};

TEST_F(Meter, SeedingProblemKeyImpacts) {
  size_t base = inc::raw_rows(ctx(), DBGRIG_RID_PKIMPTS).size();
  reg(DBGF_KIND_PKIMP, sizeof(PKImpDef), kPks);
  ASSERT_EQ(dbgrig_pk_impacts_initialize(ctx()), 1);
  EXPECT_EQ(inc::raw_rows(ctx(), DBGRIG_RID_PKIMPTS).size(), base + 2);
  uint32_t imp[5];
  // Filled with ones so that each of the five outputs has to be written by the call, the unused
  // ones included.
  memset(imp, 0xff, sizeof imp);
  ASSERT_EQ(dbgrig_pk_get_impacts(ctx(), kKey550.c_str(), nullptr, 1, imp), 1);
  // The impacts {7, 0, 0, 8} come back in their places, the zeros between them kept, and the fifth
  // output is 0 because a definition has four slots.
  EXPECT_EQ(imp[0], 7u);
  EXPECT_EQ(imp[3], 8u);
  EXPECT_EQ(imp[4], 0u);
  ASSERT_EQ(dbgrig_pk_get_impacts(ctx(), "ORA 600 [meter pk]", nullptr, 0, imp), 1);
  EXPECT_EQ(imp[1], 0x01110002u);
  // Unknown: 0 and five zeros.
  memset(imp, 0xff, sizeof imp);
  // An unknown key is an ordinary result, not an error, but the outputs are still cleared.
  EXPECT_EQ(dbgrig_pk_get_impacts(ctx(), "nothing", nullptr, 0, imp), 0);
  for (uint32_t v : imp) EXPECT_EQ(v, 0u);
  // Twice: nothing more.
  ASSERT_EQ(dbgrig_pk_impacts_initialize(ctx()), 1);
  EXPECT_EQ(inc::raw_rows(ctx(), DBGRIG_RID_PKIMPTS).size(), base + 2);
}

TEST_F(Meter, ProblemKeyOf551IsRefused) {
  reg(DBGF_KIND_PKIMP, sizeof(PKImpDef), kPksBad);
  size_t base = inc::raw_rows(ctx(), DBGRIG_RID_PKIMPTS).size();
  // One character over the limit raises an error that names the definition and the length, and no
  // row is left behind.
  ASSERT_NE(dbgc_protect(ctx(), [&] { dbgrig_pk_impacts_initialize(ctx()); }), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48001('dbgrig_pk_impacts_initialize-2'," +
                                         std::to_string(gid(DBGF_KIND_PKIMP, 1)) + ",551)");
  EXPECT_EQ(inc::raw_rows(ctx(), DBGRIG_RID_PKIMPTS).size(), base);
}

TEST_F(Meter, TransientRuleAtTheEdges) {
  dbgrigcfg c{};
  // A lifetime of 5 hours, which is 18000 seconds: at that age the incident is inactive, at 17999
  // it is active.
  c.tilt = 5;
  struct Case {
    int64_t age;          // seconds before now
    int64_t startup;      // seconds before now, -1 none
    uint32_t active;
  };
  const Case cases[] = {
      {5 * 3600, -1, 0},          // exactly L hours old
      {5 * 3600 - 1, -1, 1},      // one second younger
      {0, -1, 1},
      {60, 60, 0},                // created at the start-up time
      {60, 61, 1},                // created after it
      {60, 59, 0},                // created before it
  };
  for (const Case &k : cases) {
    dbgriginfo info{};
    info.ctime = ago(k.age);
    info.ctime_len = sizeof(ldidate);
    // Without a start-up time this value is just a filler, because the call then gets a null
    // pointer.
    ldidate su = ago(k.startup < 0 ? 0 : k.startup);
    uint32_t a = 9;
    dbgrig_is_trans_inc_still_active(ctx(), &info, &c, k.startup < 0 ? nullptr : &su, &a);
    // With a start-up time the incident must be strictly newer: created 60 seconds ago, it counts
    // against a start 61 seconds ago but not against one 60 or 59 seconds ago.
    EXPECT_EQ(a, k.active) << k.age << " " << k.startup;
  }
}

TEST_F(Meter, IncidentRowsFollowTheirIncidents) {
  uint64_t a = create("ORA 600 [meter a]");
  uint64_t b = create("ORA 600 [meter b]");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  // Creation records both.
  auto rows = info_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].iid, a);
  // The key has no impacts, which makes the incident a transient warning: severity 1 and no flags.
  EXPECT_EQ(rows[0].severity, 1u);
  EXPECT_EQ(rows[0].flags, 0u);
  uint32_t act = 9;
  ASSERT_EQ(dbgrig_get_incident_active_status(ctx(), a, &act), 1);
  EXPECT_EQ(act, 1u);
  // Disable, enable (twice changes nothing), close.
  ASSERT_EQ(err(dbgrigdifm_disable_incident_for_meter(ctx(), a)), "");
  // Disabling an incident that has no meter row any more is not an error.
  ASSERT_EQ(err(dbgrigdifm_disable_incident_for_meter(ctx(), a)), "");
  ASSERT_EQ(dbgrig_get_incident_active_status(ctx(), a, &act), 1);
  EXPECT_EQ(act, 0u);
  ASSERT_EQ(err(dbgrigeifm_enable_incident_for_meter(ctx(), a)), "");
  ASSERT_EQ(err(dbgrigeifm_enable_incident_for_meter(ctx(), a)), "");
  EXPECT_EQ(info_rows().size(), 2u);
  ASSERT_EQ(dbgrimcli_close_incident(ctx(), b), 1) << rt::newest_error(ctx());
  // Closing the incident takes its meter row away, with no separate call to the meter.
  EXPECT_EQ(info_rows().size(), 1u);
  ASSERT_EQ(err(dbgrigeifm_enable_incident_for_meter(ctx(), b)), "");   // closed: nothing
  EXPECT_EQ(info_rows().size(), 1u);
  // A closed incident is skipped silently, but one that does not exist is refused with its id in
  // the error.
  EXPECT_EQ(err(dbgrigeifm_enable_incident_for_meter(ctx(), 999999)), "49506(999999)");
  // Populate adds what counts and removes what does not.
  ASSERT_EQ(err(dbgrigdifm_disable_incident_for_meter(ctx(), a)), "");
  // Disabling just removes the row and leaves no mark on the incident, so populating brings a
  // back. Incident b is closed and stays out.
  ASSERT_EQ(err(dbgrigppmi_populate_meter_info(ctx())), "");
  rows = info_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].iid, a);
  // 25 hours is past the default lifetime of 24, so the transient incident no longer counts.
  advance(25 * 3600);
  ASSERT_EQ(err(dbgrigppmi_populate_meter_info(ctx())), "");
  EXPECT_TRUE(info_rows().empty());
  // Purge removes only rows flagged expired.
  put_info(50, 1, DBGRIG_IF_EXPIRED, now());
  put_info(51, 1, 0, now());
  put_info(52, 2, DBGRIG_IF_EXPIRED | DBGRIG_IF_PERSISTENT, now());
  // The expired flag alone decides: row 52 goes although it is also persistent, and row 51 stays.
  ASSERT_EQ(err(dbgrigprmi_purge_meter_info(ctx())), "");
  rows = info_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].iid, 51u);
}

TEST_F(Meter, ActiveIncidentsOfAProblem) {
  // The ids run down from 1000 to 832 in steps of 7, so they are stored in falling order.
  for (uint64_t i = 0; i < 25; ++i) put_info(1000 - i * 7, 1, 0, now(), 77);
  // A row of another problem, which must not appear in the list.
  put_info(5, 1, 0, now(), 78);
  uint64_t *ids = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(dbgrig_get_active_incs_for_problem(ctx(), 77, &ids, &n), 1);
  ASSERT_EQ(n, 25u);
  std::vector<uint64_t> want;
  for (auto &r : info_rows())
    if (r.pid == 77) want.push_back(r.iid);
  // The list must come in the order in which the relation's rows are read, so the expected ids are
  // collected from the same rows.
  EXPECT_EQ(std::vector<uint64_t>(ids, ids + n), want);
  // The caller owns the returned list and has to release it with dbgrig_free.
  dbgrig_free(ctx(), ids, "test list");
  uint32_t act = 9;
  ASSERT_EQ(dbgrig_get_problem_active_status(ctx(), 77, &act), 1);
  EXPECT_EQ(act, 1u);
  ASSERT_EQ(dbgrig_get_problem_active_status(ctx(), 79, &act), 1);
  EXPECT_EQ(act, 0u);
  // Starts from a pointer that is not null, to show that the call sets it to null when the problem
  // has no rows. There is then nothing to free.
  ids = reinterpret_cast<uint64_t *>(0x1);
  ASSERT_EQ(dbgrig_get_active_incs_for_problem(ctx(), 79, &ids, &n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ids, nullptr);
}

struct SumCase {
  const char *name;
  uint32_t cf, wf;
  int32_t weight;
  uint32_t crit, warn;
  uint32_t index;
};

TEST_F(Meter, SummaryIndex) {
  // With weight 2 a critical counts as two warnings. One critical and three warnings make 5, which
  // reaches the warning factor 5 but not 3 x 2 = 6, so the index is 1. Two and two make 6 and give
  // 2. Four warnings reach neither and give 0.
  const SumCase cases[] = {
      {"nothing", 1, 1, -1, 0, 0, 0},
      {"one critical", 1, 1, -1, 1, 0, 2},
      {"warnings only", 1, 1, -1, 0, 3, 1},
      {"critical under factor 3", 3, 1, -1, 1, 0, 1},
      {"weighted warning", 3, 5, 2, 1, 3, 1},
      {"weighted critical", 3, 5, 2, 2, 2, 2},
      {"below the warning factor", 3, 5, 2, 0, 4, 0},
  };
  for (const SumCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping and creating the schema removes the rows and factors of the case before and turns
    // weighting off again.
    ASSERT_EQ(err(dbgrigdims_destroy_inc_meter_schema(ctx())), "");
    ASSERT_EQ(err(dbgrigcims_create_inc_meter_schema(ctx())), "");
    ASSERT_EQ(err(dbgrigcscf_cfg_set_critical_factor(ctx(), c.cf)), "");
    ASSERT_EQ(err(dbgrigcswf_cfg_set_warning_factor(ctx(), c.wf)), "");
    // The weight comes last: while it is -1 the two factors can be set in any combination, and the
    // rule 5 < 2 x 3 is then checked once with the final values.
    ASSERT_EQ(err(dbgrigcswtf_cfg_set_weight_factor(ctx(), c.weight)), "");
    uint64_t id = 1;
    for (uint32_t i = 0; i < c.crit; ++i) put_info(id++, 2, 0, now());
    for (uint32_t i = 0; i < c.warn; ++i) put_info(id++, 1, 0, now());
    ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
    dbgrigsum s = summary();
    EXPECT_EQ(s.summary_id, 1u);
    EXPECT_EQ(s.sevidx, c.index);
    EXPECT_EQ(s.critical, c.crit);
    EXPECT_EQ(s.warning, c.warn);
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.lasthour, c.crit + c.warn);
    // A time with no row behind it is marked by length 0, so the latest time is absent in the
    // empty case and the oldest persistent time in all of them.
    EXPECT_EQ(s.latest_len != 0, c.crit + c.warn != 0);
    EXPECT_EQ(s.oldest_pers_len, 0);
  }
}

TEST_F(Meter, SummaryCapExpiryAndSeverity) {
  // Severity alternates between 2 and 1, giving 30 rows of each.
  for (uint64_t i = 1; i <= 60; ++i) put_info(i, 1 + i % 2, 0, now());
  ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
  dbgrigsum s = summary();
  // Counting stops at 50 incidents of both severities together, and the flag tells a reader that
  // there may be more.
  EXPECT_EQ(s.critical + s.warning, 50u);
  EXPECT_EQ(s.flags, uint32_t(DBGRIG_SF_CAPPED));

  // An expired transient row goes; an old persistent one counts and stays.
  ASSERT_EQ(err(dbgrigdims_destroy_inc_meter_schema(ctx())), "");
  put_info(1, 1, 0, ago(30 * 3600));
  put_info(2, 2, DBGRIG_IF_PERSISTENT, ago(40 * 3600));
  // Two hours old: inside the lifetime of 24 hours, yet too old for the last-hour count, which is
  // therefore 0.
  put_info(3, 1, 0, ago(2 * 3600));
  ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
  s = summary();
  EXPECT_EQ(s.critical, 1u);
  EXPECT_EQ(s.warning, 1u);
  EXPECT_EQ(s.lasthour, 0u);
  ldidate t3 = ago(2 * 3600), t2 = ago(40 * 3600);
  // Row 1 is older but has expired, so row 3 is the oldest transient incident and at the same time
  // the latest of all.
  EXPECT_EQ(memcmp(&s.oldest_trans, &t3, sizeof t3), 0);
  EXPECT_EQ(memcmp(&s.oldest_pers, &t2, sizeof t2), 0);
  EXPECT_EQ(memcmp(&s.latest, &t3, sizeof t3), 0);
  auto rows = info_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].iid, 2u);
  EXPECT_EQ(rows[1].iid, 3u);

  // Severity 3 ends the computation; the stored summary stays.
  put_info(9, 3, 0, now());
  EXPECT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)),
            "48001('dbgrig_add_info_to_summary-1: Unsupported severity',3)");
  dbgrigsum after = summary();
  // The row is compared whole: a failed computation must not have stored part of its result.
  EXPECT_EQ(memcmp(&after, &s, sizeof s), 0);
}

TEST_F(Meter, StartupTimeStopsOlderTransients) {
  put_info(1, 1, 0, ago(600));
  put_info(2, 1, 0, ago(100));
  put_info(3, 2, DBGRIG_IF_PERSISTENT, ago(600));
  // The start lies between the first two rows: the transient of 600 seconds ago is stopped and
  // that of 100 seconds ago counts. The persistent one is as old as the first and is not affected.
  ldidate su = ago(300);
  ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), &su, 1)), "");
  dbgrigcfg c = cfg();
  // A start-up time given to the computation is kept in the configuration row.
  ASSERT_EQ(c.sutm_len, sizeof(ldidate));
  EXPECT_EQ(memcmp(&c.sutm, &su, sizeof su), 0);
  dbgrigsum s = summary();
  EXPECT_EQ(s.warning, 1u);
  EXPECT_EQ(s.critical, 1u);
  // Later computations use the stored start-up time.
  put_info(4, 1, 0, ago(400));
  // Row 4 is 400 seconds old and thus from before the stored start. With a null start-up time it
  // would be counted if the stored one were not read.
  ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
  EXPECT_EQ(summary().warning, 1u);
}

TEST_F(Meter, SummaryRefreshByAge) {
  ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
  struct Case {
    int64_t age;
    uint32_t maxage;
    bool recomputed;
  };
  // A summary is recomputed once its age reaches the caller's limit, or 1800 seconds whatever the
  // limit is: 599 under 600 is kept and 600 is not, and 1800 is too old even for a limit of 5000.
  // A limit of 0 recomputes at any age.
  const Case cases[] = {
      {599, 600, false}, {600, 600, true}, {1799, 5000, false}, {1800, 5000, true}, {5, 0, true},
  };
  uint64_t id = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.age) + " " + std::to_string(c.maxage));
    // Brings the summary up to date at age 0, so that c.age is exactly its age at the read below.
    ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
    uint32_t before = summary().warning;
    // The new row is persistent so that moving the clock cannot expire it. It raises the warning
    // count by one, but only if the summary is recomputed.
    put_info(id++, 1, DBGRIG_IF_PERSISTENT, now());
    advance(c.age);
    EXPECT_EQ(summary(1, c.maxage).warning, c.recomputed ? before + 1 : before);
  }
  // Without refresh the stored row is read as it is.
  uint32_t stored = summary().warning;
  put_info(id++, 1, DBGRIG_IF_PERSISTENT, now());
  // With refresh off the age limit of 0 has no effect, and the new row stays uncounted.
  EXPECT_EQ(summary(0, 0).warning, stored);
}

TEST_F(Meter, ImpactCacheIsBuiltOncePerHome) {
  char name[129];
  dbgrig_impt_def_cache *c = nullptr;
  ASSERT_EQ(dbgrig_create_impt_def_cache(ctx(), &c), 1) << rt::newest_error(ctx());
  ASSERT_NE(c, nullptr);
  uint32_t stored = c->count;
  EXPECT_EQ(stored, inc::raw_rows(ctx(), DBGRIG_RID_IMPTDEF).size());
  // This gives back the caller's hold and clears the pointer. The lookups that follow need no new
  // create call.
  ASSERT_EQ(dbgrig_free_impt_def_cache(ctx(), &c), 1);
  EXPECT_EQ(c, nullptr);
  dbgrig_get_name_from_impt_def_cache(ctx(), dbgfGid(1, DBGF_KIND_IMPACT, 2), name);
  EXPECT_STREQ(name, "Diag Utest Impact2");
  // A row stored after the cache was built is not seen: built once.
  dbgrigimpt late{};
  late.impact_id = dbgfGid(18, DBGF_KIND_IMPACT, 1);
  memcpy(late.name, "Late", 4);
  late.name_len = 4;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  ASSERT_EQ(dbgrip_insdrv(ctx(), &it, DBGRIG_RID_IMPTDEF, &late, 1), 1) << rt::newest_error(ctx());
  dbgrig_get_name_from_impt_def_cache(ctx(), late.impact_id, name);
  // The relation now has the row, but the lookup works from the cache and returns an empty name.
  EXPECT_STREQ(name, "");
  dbgrigimpt *rec = reinterpret_cast<dbgrigimpt *>(0x1);
  dbgrig_lookup_impt_def_cache(ctx(), dbgfGid(1, DBGF_KIND_IMPACT, 1), &rec);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(std::string(rec->name, rec->name_len), "Diag Utest Impact");
  dbgrig_lookup_impt_def_cache(ctx(), 12345, &rec);
  // An unknown id must set the pointer to null, not leave the record found just before.
  EXPECT_EQ(rec, nullptr);
  // The entry is released after each use.
  uintptr_t v = 0;
  int found = 0;
  // The length 21 is that of the key without its terminator. This find takes a reference and a
  // lock itself, and both are given back at the end of the test.
  ASSERT_EQ(dbgrfe_find_entry1(ctx(), 3, "IMPT_DEF_CACHE_HANDLE", 21, &v, 1, nullptr, &found), 1);
  ASSERT_EQ(found, 1);
  dbgrmdc *mc = static_cast<dbgrmdc *>(ctx()->hvd_cache);
  for (uint32_t i = 0; i < mc->cap[3]; ++i) {
    dbgrmdce *e = mc->ent[3][i];
    if (e->keylen == 21) {
      // The one reference and the one lock are those of the find above. A create or a lookup that
      // kept its hold would make the counts higher.
      EXPECT_EQ(e->refcnt, 1);
      EXPECT_EQ(e->lckcnt, 1);
    }
  }
  ASSERT_EQ(dbgrfr_find_release(ctx(), 3, "IMPT_DEF_CACHE_HANDLE", 21, 1, nullptr, 3), 1);
}

TEST(MeterEmpty, EmptyRelationGivesNoCache) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  dbgc *ctx = repo.ctx();
  // Called without a condition, the delete empties the whole relation, including the definitions
  // seeded when the home was created.
  ASSERT_EQ(dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGRIG_RID_IMPTDEF, nullptr, nullptr, nullptr, nullptr), 1)
      << rt::newest_error(ctx);
  dbgrig_impt_def_cache *c = reinterpret_cast<dbgrig_impt_def_cache *>(0x1);
  // An empty relation is a success with a null cache, so a caller has to test the pointer and not
  // just the result.
  ASSERT_EQ(dbgrig_create_impt_def_cache(ctx, &c), 1);
  EXPECT_EQ(c, nullptr);
  char name[129] = "stale";
  dbgrig_get_name_from_impt_def_cache(ctx, dbgfGid(1, DBGF_KIND_IMPACT, 1), name);
  // Without a cache the name is still written, as an empty string, so old text does not remain in
  // the buffer.
  EXPECT_STREQ(name, "");
  dbgrigimpt *rec = reinterpret_cast<dbgrigimpt *>(0x1);
  dbgrig_lookup_impt_def_cache(ctx, dbgfGid(1, DBGF_KIND_IMPACT, 1), &rec);
  EXPECT_EQ(rec, nullptr);
}

}  // namespace

namespace {

const ImptDef kMWarn = {0, "Model Warning", 1, 0, "transient warning"};
const ImptDef kMPers = {0, "Model Persistent", 4, 0, "persistent critical"};
const ImptDef kMCrit = {0, "Model Critical", 2, 2, "transient critical"};
const void *const kModelImpts[] = {nullptr, &kMWarn, &kMPers, &kMCrit};
// The three keys each lead to one impact: critical, persistent and warning. The series also uses
// "MODEL none", which has no entry and so gives the default, a transient warning.
const PKImpDef kMk1 = {0, "MODEL crit", {meter::gid(DBGF_KIND_IMPACT, 3), 0, 0, 0}, nullptr};
const PKImpDef kMk2 = {0, "MODEL pers", {meter::gid(DBGF_KIND_IMPACT, 2), 0, 0, 0}, nullptr};
const PKImpDef kMk3 = {0, "MODEL warn", {meter::gid(DBGF_KIND_IMPACT, 1), 0, 0, 0}, nullptr};
const void *const kModelPks[] = {nullptr, &kMk1, &kMk2, &kMk3};

// A random series of creations, closes, enables, disables, populates and
// summaries against a model of the meter rows.
TEST_F(Meter, RandomSeriesMatchesAModel) {
  reg(DBGF_KIND_IMPACT, sizeof(ImptDef), kModelImpts);
  reg(DBGF_KIND_PKIMP, sizeof(PKImpDef), kModelPks);
  ASSERT_EQ(dbgrig_impact_initialize(ctx()), 1);
  ASSERT_EQ(dbgrig_pk_impacts_initialize(ctx()), 1);
  // What the model must know of an incident to decide whether it counts. The meter rows are kept
  // apart in a set of ids, because disabling removes a row and leaves the incident as it is.
  struct Inc {
    uint64_t ctime;   // seconds
    uint32_t sev;
    bool pers, closed;
  };
  std::map<uint64_t, Inc> incs;
  std::set<uint64_t> rows;
  // The seed is fixed, so a failure comes back at the same step.
  std::mt19937 rng(11);
  // The model keeps its own clock in seconds, and it has to move together with the test clock in
  // case 6.
  uint64_t t = meter::g_now_ns / 1000000000ull;
  // The comparison is strict: a transient incident exactly 24 hours old no longer counts, as in
  // the meter with its default lifetime.
  auto counts = [&](const Inc &c) { return !c.closed && (c.pers || c.ctime + 24 * 3600 > t); };
  auto pick = [&]() -> uint64_t {
    // No incident yet: 0 makes the cases that need one do nothing.
    if (incs.empty()) return 0;
    auto it = incs.begin();
    std::advance(it, rng() % incs.size());
    return it->first;
  };
  const char *keys[] = {"MODEL crit", "MODEL pers", "MODEL warn", "MODEL none"};
  for (int step = 0; step < 90; ++step) {
    SCOPED_TRACE(step);
    uint32_t op = rng() % 8;
    uint64_t id = pick();
    switch (op) {
      case 0:
      case 1: {
        uint32_t k = rng() % 4;
        uint64_t iid = create(keys[k]);
        ASSERT_NE(iid, 0u) << last.text;
        // Keys 0 and 1 are critical and keys 2 and 3 warnings; just key 1 is persistent.
        incs[iid] = {t, k == 2 || k == 3 ? 1u : 2u, k == 1, false};
        rows.insert(iid);
        break;
      }
      case 2:
        if (!id || incs[id].closed) break;
        ASSERT_EQ(dbgrimcli_close_incident(ctx(), id), 1) << rt::newest_error(ctx());
        incs[id].closed = true;
        rows.erase(id);
        break;
      case 3:
        if (!id) break;
        ASSERT_EQ(err(dbgrigdifm_disable_incident_for_meter(ctx(), id)), "");
        rows.erase(id);
        break;
      case 4:
        if (!id) break;
        ASSERT_EQ(err(dbgrigeifm_enable_incident_for_meter(ctx(), id)), "");
        // Enabling must not bring back an incident that is closed or expired. A row already there
        // is left as it is, which the set models by ignoring a second insert.
        if (counts(incs[id])) rows.insert(id);
        break;
      case 5:
        ASSERT_EQ(err(dbgrigppmi_populate_meter_info(ctx())), "");
        // Populating starts over from the incidents, so disabled ones that still count return and
        // expired rows go.
        rows.clear();
        for (auto &[i, c] : incs)
          if (counts(c)) rows.insert(i);
        break;
      case 6: {
        // At most 8 hours at a time, so it takes several such steps for a transient incident to
        // reach its 24 hours.
        uint32_t secs = rng() % (8 * 3600);
        advance(secs);
        t += secs;
        break;
      }
      case 7: {
        ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
        uint32_t crit = 0, warn = 0;
        for (auto it = rows.begin(); it != rows.end();) {
          const Inc &c = incs[*it];
          // Computing a summary also deletes the expired transient rows, so the model drops them
          // here. Moving the clock alone removes none: until a summary or a populate runs, such
          // rows remain.
          if (!c.pers && c.ctime + 24 * 3600 <= t) {
            it = rows.erase(it);
            continue;
          }
          (c.sev == 2 ? crit : warn)++;
          ++it;
        }
        dbgrigsum s = summary();
        EXPECT_EQ(s.critical, crit);
        EXPECT_EQ(s.warning, warn);
        // The factors are at their default of 1, so a single critical gives index 2 and a single
        // warning gives 1.
        EXPECT_EQ(s.sevidx, crit ? 2u : warn ? 1u : 0u);
        EXPECT_EQ(s.flags, 0u);
        break;
      }
    }
    std::set<uint64_t> got;
    for (auto &r : info_rows()) {
      got.insert(r.iid);
      // For an id the model does not know, the map makes an empty entry with severity 0, and the
      // severity check then fails.
      const Inc &c = incs[r.iid];
      EXPECT_EQ(r.severity, c.sev) << r.iid;
      EXPECT_EQ(bool(r.flags & DBGRIG_IF_PERSISTENT), c.pers) << r.iid;
    }
    // This ends the test at the first difference, since each later step builds on the rows being
    // equal.
    ASSERT_EQ(got, rows) << "op " << op;
  }
}

}  // namespace

namespace {

// The meter's record images are the catalogue's records.
TEST(MeterRecords, ImagesMatchTheCatalogue) {
  // One field of a record: the offset of its data, the offset of its length, and the size of the
  // record. A field without a stored length has NS as its slot.
  struct F {
    uint32_t rid;
    const char *name;
    size_t off, slot, recsz;
  };
  constexpr size_t NS = DBGRIP_NOSLOT;
  // A sample of fields from each of the five relations. The meter's code reads and writes rows
  // straight through these structures, so a member moved without the catalogue would put values in
  // the wrong place. impact4 is the fourth 32-bit slot, at 3 x 4 = 12 bytes.
  const F fields[] = {
      {47, "summary_id", offsetof(dbgrigsum, summary_id), NS, sizeof(dbgrigsum)},
      {47, "severity_index", offsetof(dbgrigsum, sevidx), NS, sizeof(dbgrigsum)},
      {47, "num_incidents_lasthour", offsetof(dbgrigsum, lasthour), NS, sizeof(dbgrigsum)},
      {47, "create_time", offsetof(dbgrigsum, ctime), offsetof(dbgrigsum, ctime_len), sizeof(dbgrigsum)},
      {47, "latest_inc_ctime", offsetof(dbgrigsum, latest), offsetof(dbgrigsum, latest_len), sizeof(dbgrigsum)},
      {48, "problem_id", offsetof(dbgriginfo, pid), NS, sizeof(dbgriginfo)},
      {48, "severity", offsetof(dbgriginfo, severity), NS, sizeof(dbgriginfo)},
      {48, "create_time", offsetof(dbgriginfo, ctime), offsetof(dbgriginfo, ctime_len), sizeof(dbgriginfo)},
      {48, "impact4", offsetof(dbgriginfo, impact) + 12, NS, sizeof(dbgriginfo)},
      {49, "weight_factor", offsetof(dbgrigcfg, weight), NS, sizeof(dbgrigcfg)},
      {49, "product_startup_time", offsetof(dbgrigcfg, sutm), offsetof(dbgrigcfg, sutm_len), sizeof(dbgrigcfg)},
      {50, "impact_name", offsetof(dbgrigimpt, name), offsetof(dbgrigimpt, name_len), sizeof(dbgrigimpt)},
      {50, "impact_flags", offsetof(dbgrigimpt, flags), NS, sizeof(dbgrigimpt)},
      {51, "problem_key", offsetof(dbgrigpki, pkey), offsetof(dbgrigpki, pkey_len), sizeof(dbgrigpki)},
      {51, "flags", offsetof(dbgrigpki, flags), NS, sizeof(dbgrigpki)},
  };
  for (const F &f : fields) {
    const dbgripri &ri = dbgriprit[f.rid];
    uint16_t fid = dbgripmfn_map_fname2fid(nullptr, f.rid, f.name);
    // Must hold before fid is used as an index below; DBGRIP_ID_END means the relation has no
    // field of that name.
    ASSERT_NE(fid, DBGRIP_ID_END) << f.rid << " " << f.name;
    EXPECT_EQ(ri.fifp[fid].foff, f.off) << f.rid << " " << f.name;
    EXPECT_EQ(ri.fifp[fid].loff, f.slot) << f.rid << " " << f.name;
    EXPECT_EQ(ri.fifp[fid].recsz, f.recsz) << f.rid << " " << f.name;
  }
}

}  // namespace

namespace {

// A recomputation that fails for any reason but a lock time-out fails the
// read; nothing is written.
TEST_F(Meter, RefreshPassesOnAFailedComputation) {
  put_info(1, 1, DBGRIG_IF_PERSISTENT, now());
  ASSERT_EQ(err(dbgrigcms_compute_meter_summary(ctx(), nullptr, 1)), "");
  put_info(2, 3, DBGRIG_IF_PERSISTENT, now());
  // The summary is then 10 seconds old, over the limit of 5 given below, so the read has to
  // recompute it and meets the row with severity 3.
  advance(10);
  dbgrigsum s{};
  EXPECT_EQ(err(dbgrigrsr_read_summary_record(ctx(), &s, 1, 5)),
            "48001('dbgrig_add_info_to_summary-1: Unsupported severity',3)");
  // The summary stored before the failure is still the one that is read, with its one warning.
  EXPECT_EQ(summary().warning, 1u);
  EXPECT_EQ(kgetop(ctx()->gp), 0);
}

}  // namespace
