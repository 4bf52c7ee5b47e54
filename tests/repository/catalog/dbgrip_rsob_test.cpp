// Views at run time over INCIDENT and PROBLEM: row sources started as
// children, their fields resolved and projected, and the nested-loop join
// of every join mode compared with a model on random rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgriprs.h"
#include "repository/dbgrip_it_env.h"
#include "repository/repo_env.h"

namespace {

constexpr uint32_t kProb = 3;
constexpr uint16_t kProbSize = 780;

// Writes the record by offsets: the id at 0, the key text at 88 and its length at 640. That leaves
// 552 bytes for the text, and a longer key would run into the length. Returns an empty string on
// success, otherwise the newest error.
std::string insert_problem(dbgc *ctx, uint64_t id, const std::string &key) {
  uint8_t b[kProbSize] = {};
  memcpy(b, &id, 8);
  memcpy(b + 88, key.data(), key.size());
  uint16_t n = uint16_t(key.size());
  memcpy(b + 640, &n, 2);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_INSERT, kProb, b, nullptr, nullptr, nullptr)) return rt::newest_error(ctx);
  return "";
}

// An empty qualifier stands for an unqualified name. snprintf cuts a name that is too long and
// still terminates it.
dbgripifn qn(const char *q, const char *n) {
  dbgripifn r = {};
  snprintf(r.qual, sizeof r.qual, "%s", q);
  snprintf(r.fname, sizeof r.fname, "%s", n);
  return r;
}

// A view definition as the parse leaves it: incident_id and the qualified
// problem_id of INCIDENT, problem_key of PROBLEM.
struct ViewDef {
  // The definition points into its own members (def to fi, rs and vif, vif to names, rs to jk), so
  // a ViewDef must be used where it was built and never copied or moved.
  dbgripifn names[3] = {qn("", "incident_id"), qn("INCIDENT", "problem_id"), qn("", "problem_key")};
  dbgripfi fi[4] = {};
  const char *jk[2] = {"problem_id", nullptr};
  dbgriprsob rs[3] = {};
  dbgripvif vif = {};
  dbgripri def = {};
  ViewDef(uint32_t mode) {
    for (uint16_t i = 0; i < 3; ++i) {
      fi[i].rid = DBGRIP_RID_END;
      fi[i].fid = i;
      // No row source yet. Starting the view replaces this with the index of the source the field
      // was found in, which the function column test reads back.
      fi[i].broid = 0xFFFF;
      fi[i].foff = fi[i].loff = DBGRIP_NOSLOT;
      vif.sel[i] = &names[i];
    }
    // The field list ends with this entry, so fi has one more element than there are fields.
    fi[3].fid = DBGRIP_ID_END;
    vif.oflag = 1;
    rs[0] = {0, DBGRIP_GUROID_NONE, 1, 2, "INCIDENT", jk, nullptr, nullptr, 1, nullptr, 1, nullptr};
    rs[1] = {1, DBGRIP_GUROID_NONE, 2, kProb, "PROBLEM", jk, nullptr, nullptr, 1, nullptr, 1, nullptr};
    // Index 0xFFFF ends the list of row sources. Moving it to an earlier entry shortens the list,
    // which is how a view of one source is made.
    rs[2].idx = 0xFFFF;
    def.rid = DBGRIP_RID_END;
    def.rname = "v_inc_prob";
    def.flag = DBGRIP_F_VIEW | DBGRIP_F_PARSED | DBGRIP_F_PUBLIC;
    def.fcnt = 3;
    def.fifp = fi;
    def.rsobp = rs;
    def.vifp = &vif;
    def.jmode = mode;
  }
  // Field i becomes a function column, as the parse leaves one.
  void function(uint16_t i, const char *text) {
    fi[i].flg = DBGRIP_FF_EXPR;
    // Only the pointer is kept, so the text has to live as long as the definition is used.
    fi[i].vfunc = text;
    vif.sel[i] = nullptr;
  }
};

// One result row with the NULLs already replaced: 0 for the numbers and "-" for the key.
struct ViewRow {
  uint64_t inc;
  uint64_t pid;
  std::string key;   // "-" for NULL
  // Wanted and fetched rows are sorted with this before they are compared, because the order in
  // which the join delivers them is not part of the test.
  bool operator<(const ViewRow &o) const {
    return std::tie(inc, pid, key) < std::tie(o.inc, o.pid, o.key);
  }
  bool operator==(const ViewRow &o) const { return inc == o.inc && pid == o.pid && key == o.key; }
};

// gtest finds this by its name and prints the rows readably when a comparison fails.
void PrintTo(const ViewRow &r, std::ostream *os) { *os << "(" << r.inc << "," << r.pid << "," << r.key << ")"; }

class RowSources : public ::testing::Test {
 protected:
  // The random join test calls this again in each round and counts on finding both relations empty
  // afterwards.
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    ASSERT_EQ(itt::create_cat(ctx(), itt::kInc), "");
    ASSERT_EQ(itt::create_cat(ctx(), kProb), "");
  }
  dbgc *ctx() { return repo.ctx(); }

  // Runs the view through the run-time steps the iterator takes; every
  // row, or the error text in *err.
  std::vector<ViewRow> run(ViewDef &vd, std::string *err) {
    // The steps below depend on each other: starting the sources creates their child contexts,
    // each child is then described, and only after that can the join be opened and fetched from.
    // An error in any of them unwinds to the protect call, and the rows collected so far are
    // returned with the text in err.
    std::vector<ViewRow> out;
    dbgripitcx v;
    dbgripclr_clear_itcx(&v);
    v.mode = DBGRIP_MODE_READ;
    v.pred = nullptr;
    v.rip = &vd.def;
    uint64_t inc = 0, pid = 0;
    char key[552] = {};
    // A length of 0 after a fetch means NULL; the value buffer is then not looked at.
    uint16_t lens[3] = {};
    void *vals[3] = {&inc, &pid, key};
    uint16_t *lp[3] = {&lens[0], &lens[1], &lens[2]};
    int e = dbgc_protect(ctx(), [&] {
      dbgripsar_start_allrsob(ctx(), &v);
      dbgripprs_prep_rowsrc(ctx(), &v);
      for (uint16_t i = 0; i < v.rscnt; ++i) {
        dbgripitcx *c = v.rsitcx[i];
        // A describe that fails returns 0 instead of raising, so the error is raised here to leave
        // the whole sequence.
        if (!dbgrip_describe_relation(ctx(), c, c->rip->rid, c->rip->rname, nullptr, c->mode, c->pred))
          kgerse(ctx()->gp);
      }
      dbgripojo_open_join_oper(ctx(), &v);
      // The first pass fills out. The second runs after the reset and fills rewound, so the caller
      // can check that a rewound join delivers the same rows again.
      for (int pass = 0; pass < 2; ++pass) {
        uint32_t eod = 0;
        // A join that never reports its end stops after 10000 fetches and fails the comparison
        // instead of hanging the test.
        for (int guard = 0; guard < 10000; ++guard) {
          memset(key, 0, sizeof key);
          dbgripfvr_fetch_viewrec(ctx(), &v, vals, lp, &eod);
          if (eod) break;
          if (pass == 0)
            out.push_back({lens[0] ? inc : 0, lens[1] ? pid : 0, lens[2] ? std::string(key, lens[2]) : "-"});
          else
            rewound.push_back({lens[0] ? inc : 0, lens[1] ? pid : 0, lens[2] ? std::string(key, lens[2]) : "-"});
        }
        dbgriprars_reset_all_rsob(ctx(), &v, 0);
      }
    });
    if (e) *err = repo.take_errors();
    // The children have to be released after a failure too, but only if they were started. The
    // cleanup can raise an error itself, so it has its own protect call and its text is appended
    // to the first one.
    if (v.flags & DBGRIPIT_RSSTARTED) {
      if (dbgc_protect(ctx(), [&] { dbgripitcx_cleanup_view(ctx(), &v); })) *err += repo.take_errors();
    }
    std::sort(out.begin(), out.end());
    std::sort(rewound.begin(), rewound.end());
    return out;
  }
  rt::Repo repo;
  // Rows of the second pass. run() only appends to it, so a test that compares it clears it before
  // the call.
  std::vector<ViewRow> rewound;
};

TEST_F(RowSources, JoinModesMatchAModelOnRandomRows) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 4; ++round) {
    SetUp();
    std::map<uint64_t, std::string> probs;
    std::vector<std::pair<uint64_t, uint64_t>> incs;
    // About half of the problems 1 to 8 exist, while incidents refer to 1 to 10. Problems 9 and 10
    // never exist, which supplies incidents without a partner. The keys are distinct: problem 1
    // gets "key7", problem 2 "key3".
    for (uint64_t p = 1; p <= 8; ++p)
      if (rng() % 2) probs[p] = "key" + std::to_string(p * 7 % 11);
    for (const auto &[p, k] : probs) ASSERT_EQ(insert_problem(ctx(), p, k), "");
    // Between 5 and 29 incidents.
    int n = 5 + int(rng() % 25);
    for (int i = 1; i <= n; ++i) {
      uint64_t p = 1 + rng() % 10;
      itt::Inc r(uint64_t(i), 1);
      // The problem id sits at offset 8 of the incident record.
      r.put<uint64_t>(8, p);
      ASSERT_EQ(itt::insert(ctx(), r), "");
      incs.push_back({uint64_t(i), p});
    }
    for (uint32_t mode : {2u, 3u, 4u, 5u}) {
      std::vector<ViewRow> want;
      // The model of the modes: 2 keeps incidents whose problem exists, 3 keeps all and leaves the
      // key NULL where there is none, 4 keeps those with a problem and 5 those without. With
      // problem 3 missing, an incident that refers to it appears in modes 3 and 5 only.
      for (const auto &[i, p] : incs) {
        auto it = probs.find(p);
        bool found = it != probs.end();
        if (mode == 2 && found) want.push_back({i, p, it->second});
        if (mode == 3) want.push_back({i, p, found ? it->second : "-"});
        // The "?" stands for a key that is not compared; the fetched rows get the same mark below.
        if (mode == 4 && found) want.push_back({i, p, "?"});
        if (mode == 5 && !found) want.push_back({i, p, "?"});
      }
      std::sort(want.begin(), want.end());
      ViewDef vd(mode);
      std::string err;
      rewound.clear();
      std::vector<ViewRow> got = run(vd, &err);
      ASSERT_EQ(err, "") << "mode " << mode;
      // Exists joins deliver the incident once; the problem side is not
      // read from.
      if (mode >= 4)
        for (std::vector<ViewRow> *rows : {&got, &rewound})
          for (ViewRow &r : *rows) r.key = "?";
      if (mode >= 4) {
        // The key takes part in the order, so changing it calls for a new sort.
        std::sort(got.begin(), got.end());
        std::sort(rewound.begin(), rewound.end());
      }
      EXPECT_EQ(got, want) << "round " << round << " mode " << mode;
      EXPECT_EQ(rewound, want) << "after a rewind, round " << round << " mode " << mode;
    }
  }
}

TEST_F(RowSources, ScanOfOneSourceAndResolutionErrors) {
  ASSERT_EQ(itt::insert(ctx(), itt::Inc(5, 1)), "");
  ASSERT_EQ(itt::insert(ctx(), itt::Inc(6, 1)), "");
  {
    ViewDef vd(1);
    // Ends the list after INCIDENT, so mode 1 has a single source to scan.
    vd.rs[1].idx = 0xFFFF;
    vd.def.fcnt = 2;
    std::string err;
    std::vector<ViewRow> got = run(vd, &err);
    EXPECT_EQ(err, "");
    // The inserts set no problem id, and it comes out as 0.
    std::vector<ViewRow> want = {{5, 0, "-"}, {6, 0, "-"}};
    // Field 2 is not projected in a two-field view; its slot stays NULL.
    for (ViewRow &r : got) r.key = "-";
    EXPECT_EQ(got, want);
  }
  // Each case spoils one thing in an otherwise valid definition of mode 2. The expected text is a
  // piece of the error, so the words around it may differ.
  struct Case {
    const char *what;
    void (*edit)(ViewDef &);
    const char *err;
  } cases[] = {
      {"unqualified name in both sources", [](ViewDef &v) { v.names[1] = qn("", "problem_id"); }, "48334"},
      {"name in neither source", [](ViewDef &v) { v.names[2] = qn("", "no_such"); }, "48333"},
      {"qualifier of neither source", [](ViewDef &v) { v.names[0] = qn("OTHER", "incident_id"); }, "48333"},
      {"empty function text",
       [](ViewDef &v) {
         v.fi[2].flg = DBGRIP_FF_EXPR;
         v.fi[2].vfunc = "";
       },
       "48336"},
      {"six row sources",
       [](ViewDef &v) {
         // Static because the definition keeps pointing at the array after the lambda has
         // returned.
         static dbgriprsob six[7];
         // Six copies of the INCIDENT source, indexed 0 to 5, with the end entry in the seventh
         // place.
         for (uint16_t i = 0; i < 6; ++i) six[i] = v.rs[0], six[i].idx = i;
         six[6].idx = 0xFFFF;
         v.def.rsobp = six;
       },
       "dbgripsrsc_1: invalid count"},
      {"having without group by", [](ViewDef &v) { v.rs[1].having = "problem_id > 1"; v.vif.having = nullptr; },
       "48256"},
      {"function argument in both sources", [](ViewDef &v) { v.function(2, "nvl(problem_id, 0)"); },
       "48335(problem_id,PROBLEM)"},
      {"function argument in neither source", [](ViewDef &v) { v.function(2, "toupper(no_such)"); },
       "48333(toupper(no_such))"},
      {"function of neither the evaluator nor the application",
       [](ViewDef &v) { v.function(2, "no_such_fn(problem_key)"); }, "48260(no_such_fn)"},
      {"function text that does not parse", [](ViewDef &v) { v.function(2, "toupper(problem_key"); }, "4"},
  };
  for (const Case &c : cases) {
    // Built anew for each case, since starting a view writes its findings into the field entries.
    ViewDef vd(2);
    c.edit(vd);
    if (std::string(c.what) == "having without group by") {
      // Having reaches the row source through the view's clause.
      vd.vif.having = "problem_id > 1";
    }
    std::string err;
    run(vd, &err);
    EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
  }
}

}  // namespace


namespace {

// A started view context without relations: two fields a and b of row
// source 0, for the checks that read only the definition.
// A function column is computed by the row source that holds its
// arguments, with the evaluator's result type and size; its value is what
// the function gives for that row source's row.
TEST_F(RowSources, FunctionColumnsTakeTheRowSourceAndTypeOfTheirArguments) {
  ASSERT_EQ(insert_problem(ctx(), 1, "Key-One"), "");
  ASSERT_EQ(insert_problem(ctx(), 2, "key two"), "");
  // Incident 3 refers to a problem that was not inserted, so the inner join drops it and the cases
  // expect two rows each.
  for (uint64_t i = 1; i <= 3; ++i) {
    itt::Inc r(i, 1);
    r.put<uint64_t>(8, i);
    ASSERT_EQ(itt::insert(ctx(), r), "");
  }
  struct Case {
    const char *text;
    // The field to replace, then the row source, type and size it must have been given once the
    // view has run.
    uint16_t field, rs, type, size;
    std::vector<ViewRow> want;
  } cases[] = {
      // Arguments in the second (inner) row source.
      {"toupper(problem_key)", 2, 1, DBGRM_T_TEXT, 551, {{1, 1, "KEY-ONE"}, {2, 2, "KEY TWO"}}},
      {"tolower(problem.problem_key)", 2, 1, DBGRM_T_TEXT, 551, {{1, 1, "key-one"}, {2, 2, "key two"}}},
      // Typed like an argument, in the first (outer) row source.
      {"nvl(incident.problem_id, incident.incident_id)", 1, 0, DBGRM_T_SEQ, 8,
       {{1, 1, "Key-One"}, {2, 2, "key two"}}},
      {"decode(status, 1, 'one', 'other')", 2, 0, DBGRM_T_TEXT, 7, {{1, 1, "one"}, {2, 2, "one"}}},
  };
  for (const Case &c : cases) {
    ViewDef vd(2);
    vd.function(c.field, c.text);
    std::string err;
    std::vector<ViewRow> got = run(vd, &err);
    ASSERT_EQ(err, "") << c.text;
    // Field 2 normally comes from PROBLEM, source 1. The decode case puts it in source 0, because
    // its argument, status, is a field of INCIDENT.
    EXPECT_EQ(vd.fi[c.field].broid, c.rs) << c.text;
    EXPECT_EQ(vd.fi[c.field].dtyp, c.type) << c.text;
    EXPECT_EQ(vd.fi[c.field].size, c.size) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// Catalogue views whose columns call functions describe and fetch.
TEST_F(RowSources, CatalogueFunctionColumnsFetch) {
  // vshowcatview: the public catalogue entries, names upper-cased.
  std::multiset<std::string> want;
  // The wanted names come from the catalogue table itself, so a new entry with this flag needs no
  // change here.
  for (uint32_t r = 0; r < DBGRIP_RID_COUNT; ++r)
    if (dbgriprit[r].flag & 0x100) {
      std::string n = dbgriprit[r].rname;
      // toupper is undefined for negative values, which a plain char can have; hence the cast.
      for (char &ch : n) ch = char(toupper(static_cast<unsigned char>(ch)));
      want.insert(n);
    }
  // Two empty sets would compare equal, so there has to be something to find.
  ASSERT_FALSE(want.empty());
  // A multiset, so that a name delivered twice is noticed.
  std::multiset<std::string> got;
  dbgripitcx it;
  // Cleared once before the first call and then handed unchanged to each following one: the
  // iterator keeps its position in it.
  dbgripclr_clear_itcx(&it);
  uint8_t rec[100];
  for (;;) {
    memset(rec, 0, sizeof rec);
    ASSERT_EQ(dbgrip_relation_iterator(ctx(), &it, DBGRIP_RID_END, "vshowcatview", DBGRIP_MODE_READ, rec, nullptr), 1)
        << repo.take_errors();
    // The call that finds no more rows returns 1 as well. Only this flag tells the end, so it is
    // tested before the record is read.
    if (it.flags & DBGRIPIT_EOD) break;
    uint16_t n = 0;
    // The text starts at 4 and has its length at 70.
    memcpy(&n, rec + 70, 2);
    got.insert(std::string(reinterpret_cast<char *>(rec + 4), n));
  }
  EXPECT_EQ(got, want);

  // vshowincb: an incident's problem key, or the text for a missing one.
  ASSERT_EQ(itt::create_cat(ctx(), 5), "");
  ASSERT_EQ(insert_problem(ctx(), 7, "the key"), "");
  // Incident 1 refers to problem 7, which exists, and incident 2 to problem 8, which does not and
  // so must yield the replacement text.
  for (uint64_t i : {1, 2}) {
    itt::Inc r(i, 1);
    r.put<uint64_t>(8, i == 1 ? 7 : 8);
    ASSERT_EQ(itt::insert(ctx(), r), "");
  }
  std::map<uint64_t, std::string> keys;
  // The same context served the previous view and has to be cleared before it can start another.
  dbgripclr_clear_itcx(&it);
  std::vector<uint8_t> row(24112);
  for (;;) {
    ASSERT_EQ(
        dbgrip_relation_iterator(ctx(), &it, DBGRIP_RID_END, "vshowincb", DBGRIP_MODE_READ, row.data(), nullptr), 1)
        << repo.take_errors();
    if (it.flags & DBGRIPIT_EOD) break;
    uint64_t id = 0;
    uint16_t n = 0;
    // Offsets in the record of this view: the id at 688, the key text at 3440 and its length 552
    // bytes further on, at 3992.
    memcpy(&id, &row[688], 8);
    memcpy(&n, &row[3992], 2);
    keys[id] = std::string(reinterpret_cast<char *>(&row[3440]), n);
  }
  EXPECT_EQ(keys, (std::map<uint64_t, std::string>{{1, "the key"}, {2, "Unknown Problem key: **[missing PID]"}}));
}

// Sets by hand the members that starting a view would fill, so a check can be called without
// opening anything. It points into itself like ViewDef and must stay where it was built.
struct Bare {
  dbgripifn names[2] = {qn("", "a"), qn("", "b")};
  dbgripifn gb = qn("", "a");
  dbgriphint hints[DBGRIPV_NHINTS] = {};
  dbgripfi fi[3] = {};
  dbgriprsob rs[2] = {};
  dbgripvif vif = {};
  dbgripri def = {};
  dbgrippred top = {}, child = {};
  dbgrippdpred pd[2] = {};
  dbgripitcx v;
  Bare() {
    for (uint16_t i = 0; i < 2; ++i) {
      fi[i].fname = names[i].fname;
      fi[i].broid = 0;
      vif.sel[i] = &names[i];
    }
    rs[0] = {0, DBGRIP_GUROID_NONE, 1, 2, "INCIDENT", nullptr, nullptr, nullptr, 1, nullptr, 1, nullptr};
    rs[1].idx = 0xFFFF;
    // Push-down records name their base by this number: one made for 70 is meant for this view,
    // one for 99 is not.
    def.rid = 70;
    def.rname = "v_x";
    def.flag = DBGRIP_F_VIEW | DBGRIP_F_PARSED;
    def.fifp = fi;
    def.fcnt = 2;
    def.rsobp = rs;
    def.vifp = &vif;
    // Has to come before the assignments below, which it would otherwise wipe out.
    dbgripclr_clear_itcx(&v);
    v.rip = &def;
    v.vfip = fi;
    v.vfcnt = 2;
    v.rscnt = 1;
    dbgrippredi_init_pred_2(&top, DBGRIP_NOPRED, nullptr);
    dbgrippredi_init_pred_2(&child, DBGRIP_NOPRED, nullptr);
    v.pred = &top;
    // The condition of row source 0, which receives what is pushed down from top.
    v.rspred[0] = &child;
  }
};

TEST_F(RowSources, GroupingChecksOfTheSelectList) {
  struct Case {
    const char *what;
    bool groupby, nocheck, agg_b;
    const char *err;
  } cases[] = {
      {"plain field outside the group-by list", true, false, false, "48341(v_x.b)"},
      {"the same with the check switched off", true, true, false, ""},
      {"aggregate beside the grouped field", true, false, true, ""},
      {"plain and aggregate without group by", false, false, true, "48342(v_x.b,grouping)"},
      {"plain fields only", false, false, false, ""},
  };
  for (const Case &c : cases) {
    Bare b;
    // The group-by list holds field a alone, so b is the field that has to be an aggregate.
    if (c.groupby) {
      b.vif.gbycnt = 1;
      b.vif.gby[0] = &b.gb;
    }
    if (c.nocheck) {
      b.hints[DBGRIPV_H_NOGBYCHECK].present = 1;
      b.vif.hints = b.hints;
    }
    if (c.agg_b) b.fi[1].vflg = DBGRIP_VF_GROUPING;
    // Without a group-by list the mark moves from b to a. That leaves a as the aggregate and b as
    // the plain field, and the expected error names v_x.b.
    if (!c.groupby && c.agg_b) std::swap(b.fi[0].vflg, b.fi[1].vflg);
    int err = dbgc_protect(ctx(), [&] { dbgripvfr_verify_fieldref(ctx(), &b.v); });
    EXPECT_EQ(err ? repo.take_errors() : "", c.err) << c.what;
  }
}

TEST_F(RowSources, PushDownRecordsReachTheirBaseOnly) {
  Bare b;
  // Meant for another base, so it must be passed over although it comes first in the list.
  ASSERT_EQ(dbgripapdp_add_pdpred(ctx(), &b.top, &b.pd[0], 99, 2, DBGRIP_NOPRED, "other view"), 1);
  ASSERT_EQ(dbgripapdp_add_pdpred(ctx(), &b.top, &b.pd[1], 70, 2, DBGRIP_NOPRED, "status = :1"), 1);
  uint32_t one = 1;
  dbgrippred_add_bind(ctx(), &b.pd[1].pred, &one, 4, 4, 1);
  dbgrippdpred second = {};
  // A second record for the same base. The checks below still expect the condition and the single
  // bind of the earlier one.
  ASSERT_EQ(dbgripapdp_add_pdpred(ctx(), &b.top, &second, 70, 2, DBGRIP_NOPRED, "ignored"), 1);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgripipdp_inherit_pdpred(ctx(), &b.v, 0); }), 0) << repo.take_errors();
  EXPECT_STREQ(b.child.predstr, "status = :1");
  EXPECT_EQ(b.child.bcnt, 1);
  // The address itself is handed on, not a copy of the value, so the bound variable has to live
  // until the condition has been used.
  EXPECT_EQ(b.child.binds[0].value, &one);

  // A row source that already has a condition refuses it.
  Bare c;
  ASSERT_EQ(dbgripapdp_add_pdpred(ctx(), &c.top, &c.pd[0], 70, 2, DBGRIP_NOPRED, "status = 1"), 1);
  // Gives the row source a condition of its own. The two are not combined: the call raises an
  // error instead.
  c.child.predstr = "flags = 0";
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgripipdp_inherit_pdpred(ctx(), &c.v, 0); }), 0);
  EXPECT_NE(repo.take_errors().find("dbgripipdp_1: push-down pred conflict"), std::string::npos);
}

}  // namespace
