// The incident views' application functions, through queries of the
// catalogue's views and of expressions over relations.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/language/dbgvp.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "incident/meterenv.h"

namespace fs = std::filesystem;

namespace {

// Runs view and expression queries through the relation iterator and compares the raw cells with
// what the incidents made by each test should yield. A test first creates its incidents, then
// calls query, checks error, and only then decodes cells with as, since rows read before a failure
// are still returned. Some queried functions have effects of their own: the id allocation moves
// the number the next created incident gets, so the order of calls in that test matters.
class ViewFn : public meter::Home {
 protected:
  // Projected columns (fields or expressions) of every row; "" or the
  // error in error.
  std::vector<std::vector<std::string>> query(const char *rel, std::vector<std::pair<const char *, bool>> cols,
                                              size_t recsz = 0) {
    // With recsz 0 the iterator gets no record buffer, and the cells come only from the iterator's
    // own value pointers.
    std::vector<uint8_t> rec(recsz);
    std::vector<std::vector<std::string>> rows;
    error.clear();
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
    for (auto &c : cols) dbgripafp2_add_fldprj2(ctx(), &pred, c.first, c.second ? DBGRIP_PRJ_EXPR : DBGRIP_PRJ_FIELD);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    // The bound ends the loop even if the end flag never comes; a result beyond 1000 rows would be
    // cut there without an error.
    for (int n = 0; n < 1000; ++n) {
      if (!dbgrip_relation_iterator(ctx(), &it, DBGRIP_RID_END, rel, DBGRIP_MODE_READ, recsz ? rec.data() : nullptr,
                                    &pred)) {
        // The text has to be fetched before kgeres resets the error state, which would otherwise
        // carry over into the next query of the same test.
        error = rt::newest_error(ctx());
        dbgripicl_iter_cleanup(ctx(), &it);
        kgeres(ctx()->gp);
        break;
      }
      if (it.flags & DBGRIPIT_EOD) break;
      std::vector<std::string> r;
      for (uint16_t k = 0; k < it.pcnt; ++k) {
        // Two lookups lead to a cell: pmap turns the projection's position into a field index, and
        // fidx turns that into the slot in lens and vals.
        uint16_t e = it.fidx[it.pmap[k]];
        r.push_back(it.lens[e] ? std::string(static_cast<const char *>(it.vals[e]), it.lens[e]) : "<none>");
      }
      rows.push_back(r);
    }
    return rows;
  }
  template <class T>
  static T as(const std::string &s) {
    T v{};
    // Copies at most the size of T; a shorter cell leaves the remaining bytes zero from the
    // initialization.
    memcpy(&v, s.data(), s.size() < sizeof v ? s.size() : sizeof v);
    return v;
  }
  std::string error;
};

TEST_F(ViewFn, FifteenMinuteBuckets) {
  // Creation time, then the expected start and end of its slot; eday is the day in June of the
  // end, which may fall past midnight.
  struct Case {
    int h, mi, s;
    uint32_t ns;
    int sh, smi, eh, emi, eday;
  };
  // Minutes round down to a multiple of 15: 10:14:59.7 stays in 10:00 to 10:15, exactly 10:15
  // opens the next slot, and 23:50 gives 23:45 to 00:00 on June 2.
  const Case cases[] = {
      {10, 14, 59, 700000000, 10, 0, 10, 15, 1},
      {10, 0, 0, 0, 10, 0, 10, 15, 1},
      {10, 15, 0, 0, 10, 15, 10, 30, 1},
      {23, 50, 0, 0, 23, 45, 0, 0, 2},
  };
  // Rows are matched to their case by incident id, so the test doesn't depend on the order the
  // view returns them in.
  std::map<uint64_t, const Case *> byid;
  for (const Case &c : cases) {
    ldidate t{};
    ASSERT_EQ(LdiDateConstructN(&t, 2026, 6, 1, c.h, c.mi, c.s, c.ns, nullptr, LDI_TSTZ), 0);
    uint64_t id = create("ORA 600 [bucket " + std::to_string(c.h) + std::to_string(c.mi) + "]", &t);
    ASSERT_NE(id, 0u) << last.text;
    byid[id] = &c;
  }
  auto rows = query("vproblem_bucket1", {{"incident_id", false}, {"start_time", false}, {"end_time", false}});
  ASSERT_EQ(error, "");
  ASSERT_EQ(rows.size(), byid.size());
  for (auto &r : rows) {
    const Case &c = *byid.at(as<uint64_t>(r[0]));
    ldidate s = as<ldidate>(r[1]), e = as<ldidate>(r[2]), ws, we;
    ASSERT_EQ(LdiDateConstructN(&ws, 2026, 6, 1, c.sh, c.smi, 0, 0, nullptr, LDI_TSTZ), 0);
    ASSERT_EQ(LdiDateConstructN(&we, 2026, 6, c.eday, c.eh, c.emi, 0, 0, nullptr, LDI_TSTZ), 0);
    // Preset to a value other than 0, so a comparison that wrote no result could not pass for
    // equality.
    int32_t o1 = 9, o2 = 9;
    ASSERT_EQ(LdiDateCompare(&s, &ws, &o1), 0);
    ASSERT_EQ(LdiDateCompare(&e, &we, &o2), 0);
    EXPECT_EQ(o1, 0) << c.h << ":" << c.mi;
    EXPECT_EQ(o2, 0) << c.h << ":" << c.mi;
    EXPECT_EQ(s.nsec, 0u);
    EXPECT_EQ(e.nsec, 0u);
  }
  // The buckets group the incidents by problem and slot.
  auto counted = query("vproblem_bucket", {{"problem_id", false}});
  EXPECT_EQ(error, "");
  // 10:14 and 10:00 share a slot, but their keys end in 1014 and 100, so the different problems
  // keep all four rows apart.
  EXPECT_EQ(counted.size(), byid.size());
}

TEST_F(ViewFn, IncidentIdAllocation) {
  uint64_t a = create("ORA 600 [range]");
  ASSERT_NE(a, 0u) << last.text;
  auto rows = query("dual", {{"diag_incident_id_allocation(5)", true}});
  ASSERT_EQ(error, "");
  ASSERT_EQ(rows.size(), 1u);
  const std::string &x = rows[0][0];
  EXPECT_NE(x.find("<Incident_Range"), std::string::npos) << x;
  // Five ids after a are reserved, a + 1 to a + 5 inclusive; with a = 1 the text holds Start="2"
  // and End="6".
  size_t s = x.find("Start=\"" + std::to_string(a + 1) + "\""), e = x.find("End=\"" + std::to_string(a + 5) + "\""),
         i = x.find("Increment=\"1\"");
  EXPECT_NE(s, std::string::npos) << x;
  EXPECT_NE(e, std::string::npos) << x;
  EXPECT_NE(i, std::string::npos) << x;
  EXPECT_TRUE(s < e && e < i) << x;
  EXPECT_EQ(create("ORA 600 [range]"), a + 6);
  struct Bad {
    const char *rel, *expr, *error;
  };
  // 0 and 101 lie just outside the accepted 1 to 100; the other two use a relation other than dual
  // and a string in place of a number.
  const Bad bad[] = {
      {"dual", "diag_incident_id_allocation(0)", "48396(1,100)"},
      {"dual", "diag_incident_id_allocation(101)", "48396(1,100)"},
      {"incident", "diag_incident_id_allocation(5)", "48395()"},
      {"dual", "diag_incident_id_allocation('5')", "48397()"},
  };
  for (const Bad &b : bad) {
    query(b.rel, {{b.expr, true}});
    EXPECT_EQ(error, b.error) << b.rel << " " << b.expr;
  }
  // None of the refused calls took ids.
  EXPECT_EQ(create("ORA 600 [range]"), a + 7);
}

TEST_F(ViewFn, SourceAdvisorAndChecks) {
  uint64_t a = create("ORA 600 [source a]"), b = create("ORA 600 [source b]");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  // Flags 5 and 3 on top of what creation set.
  auto flags = [&](uint64_t id) {
    for (auto &r : inc::raw_rows(ctx(), DBGRIM_RID_INCIDENT))
      if (inc::at<uint64_t>(r.data(), 0) == id) return inc::at<uint32_t>(r.data(), 68);
    // An id that isn't found gives all bits set, which fails the check for clear low bits below.
    return 0xFFFFFFFFu;
  };
  ASSERT_EQ(flags(a) & 7u, 0u);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrim_set_inc_flag(ctx(), a, 5); dbgrim_set_inc_flag(ctx(), b, 3); }), 0);
  auto rows = query("incident", {{"incident_id", false},
                                 {"dbgrims_source_cbf(incident.flags)", true},
                                 {"dbgrima_advisor_cbf(incident.incident_id)", true}});
  ASSERT_EQ(error, "");
  ASSERT_EQ(rows.size(), 2u);
  for (auto &r : rows) {
    // The result follows the bit of value 4: 5 & 4 is 4 for a, 3 & 4 is 0 for b. This relies on
    // the low three bits being clear beforehand.
    EXPECT_EQ(as<uint32_t>(r[1]), as<uint64_t>(r[0]) == a ? 4u : 0u);
    EXPECT_EQ(r[2], "advisor output");
  }
  // A literal, another column name or another relation fails at preparation.
  const std::pair<const char *, const char *> bad[] = {
      {"incident", "dbgrims_source_cbf(5)"},
      {"incident", "dbgrims_source_cbf(status)"},
      {"problem", "dbgrims_source_cbf(problem.impact1)"},
      {"incident", "dbgrimvas_active_status_cbf(incident.flags)"},
  };
  for (auto &x : bad) {
    query(x.first, {{x.second, true}});
    EXPECT_EQ(error, "48264()") << x.second;
  }
}

TEST_F(ViewFn, ActiveStatusAndImpactNames) {
  uint64_t a = create("ORA 600 [active a]"), b = create("ORA 600 [active b]");
  ASSERT_NE(b, 0u);
  ASSERT_EQ(dbgrimcli_close_incident(ctx(), b), 1) << rt::newest_error(ctx());
  auto rows = query("vincident", {{"incident_id", false}, {"active_status", false}});
  ASSERT_EQ(error, "");
  ASSERT_EQ(rows.size(), 2u);
  // The open incident must show 1; for the closed one both an absent value and 0 are accepted.
  for (auto &r : rows) {
    if (as<uint64_t>(r[0]) == a)
      EXPECT_EQ(as<uint32_t>(r[1]), 1u);
    else
      EXPECT_TRUE(r[1] == "<none>" || as<uint32_t>(r[1]) == 0u);
  }
  // Impact names of the meter's view come from the impact cache.
  put_info(900, 2, 0, now());
  dbgriginfo i{};
  i.iid = 901;
  i.severity = 1;
  i.impact[0] = dbgfGid(1, DBGF_KIND_IMPACT, 2);
  i.impact[2] = dbgfGid(1, DBGF_KIND_IMPACT, 1);
  i.ctime = now();
  i.ctime_len = sizeof(ldidate);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgriguir_upsert_info_record(ctx(), &i); }), 0);
  rows = query("vinc_meter_info", {{"incident_id", false}, {"impact_str1", false}, {"impact_str2", false},
                                   {"impact_str3", false}});
  ASSERT_EQ(error, "");
  // Without this flag the loop would pass even if the view returned no row for 901.
  bool seen = false;
  for (auto &r : rows)
    if (as<uint64_t>(r[0]) == 901) {
      seen = true;
      EXPECT_EQ(r[1], "Diag Utest Impact2");
      EXPECT_EQ(r[2], "<none>");
      EXPECT_EQ(r[3], "Diag Utest Impact");
    }
  EXPECT_TRUE(seen);
}

TEST_F(ViewFn, RemovedFileHasSizeZeroAndNoTimeStamp) {
  uint64_t id = create("ORA 600 [files]");
  ASSERT_NE(id, 0u);
  std::string dir = repo.home() + "/user";
  fs::create_directories(dir);
  {
    // Each stream is a temporary, closed at the end of its statement, so the 12 bytes are on disk
    // before the file is added.
    std::ofstream(dir + "/kept.trc") << "twelve bytes";
    std::ofstream(dir + "/gone.trc") << "x";
  }
  for (const char *n : {"kept.trc", "gone.trc"}) {
    dbgvpincfile f{n, id, dir.c_str()};
    ASSERT_EQ(dbgrimxaif_exec_add_incfile(ctx(), &f), 1) << rt::newest_error(ctx());
  }
  // Removed only after it was added, so the relation keeps a row whose file no longer exists.
  fs::remove(dir + "/gone.trc");
  // Read through the view itself: its rows carry the file handle whole
  // from the base relation's record to the size and time functions.
  auto rows = query("vincident_file", {{"file_size", false}, {"file_timestamp", false}});
  ASSERT_EQ(error, "");
  ASSERT_EQ(rows.size(), 2u);
  int kept = 0, gone = 0;
  for (auto &r : rows) {
    if (as<uint64_t>(r[0]) == 12) {
      ++kept;
      EXPECT_NE(r[1].find("GMT"), std::string::npos) << r[1];
      EXPECT_EQ(r[1].substr(0, 2), "20") << r[1];
    } else {
      ++gone;
      EXPECT_EQ(as<uint64_t>(r[0]), 0u);
      EXPECT_EQ(r[1], "<none>");
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(gone, 1);
  // Looking up the missing file must not leave an error on the stack, even though the query itself
  // succeeded.
  EXPECT_EQ(kgetop(ctx()->gp), 0);
}

}  // namespace

