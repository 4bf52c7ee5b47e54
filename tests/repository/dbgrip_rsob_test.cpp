// Views at run time over INCIDENT and PROBLEM: row sources started as
// children, their fields resolved and projected, and the nested-loop join
// of every join mode compared with a model on random rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "diag/repository/dbgriprs.h"
#include "repository/dbgrip_it_env.h"
#include "repo_env.h"

namespace {

// Builds view definitions by hand, drives them through the run-time steps and compares the rows
// with ones computed in the test. A ViewDef holds a definition together with the arrays it points
// into. run() takes it by reference, starts and describes the sources, opens the join and fetches
// to the end twice, resetting the sources after each pass. The first pass is returned and the
// second goes to the fixture's rewound, both sorted, so the order in which a join delivers rows
// does not matter. Errors raised on the way come back as text.
constexpr uint32_t kProb = 3;
constexpr uint16_t kProbSize = 780;

// Returns "" on success and the newest error otherwise, so callers assert equality with "". The
// key starts at byte 88 and its length sits at 640, which leaves room for 552 key bytes, the size
// of the buffer run() fetches into.
std::string insert_problem(dbgc *ctx, uint64_t id, const std::string &key) {
  uint8_t b[kProbSize] = {};
  memcpy(b, &id, 8);
  memcpy(b + 88, key.data(), key.size());
  uint16_t n = uint16_t(key.size());
  memcpy(b + 640, &n, 2);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_INSERT, kProb, b, nullptr, nullptr, nullptr)) return rt::newest_error(ctx);
  return "";
}

dbgripifn qn(const char *q, const char *n) {
  dbgripifn r = {};
  snprintf(r.qual, sizeof r.qual, "%s", q);
  snprintf(r.fname, sizeof r.fname, "%s", n);
  return r;
}

// A view definition as the parse leaves it: incident_id and the qualified
// problem_id of INCIDENT, problem_key of PROBLEM.
struct ViewDef {
  // The constructor stores pointers to these members in vif, rs and def, so a ViewDef has to be
  // used in place: a member-wise copy would still point into the first object.
  dbgripifn names[3] = {qn("", "incident_id"), qn("INCIDENT", "problem_id"), qn("", "problem_key")};
  dbgripfi fi[4] = {};
  const char *jk[2] = {"problem_id", nullptr};
  dbgriprsob rs[3] = {};
  dbgripvif vif = {};
  dbgripri def = {};
  ViewDef(uint32_t mode) {
    for (uint16_t i = 0; i < 3; ++i) {
      // Fields start out bound to no source and no slot. sel[i] points at names[i], so a test that
      // edits a name after construction changes what gets resolved.
      fi[i].rid = DBGRIP_RID_END;
      fi[i].fid = i;
      fi[i].broid = 0xFFFF;
      fi[i].foff = fi[i].loff = DBGRIP_NOSLOT;
      vif.sel[i] = &names[i];
    }
    fi[3].fid = DBGRIP_ID_END;
    vif.oflag = 1;
    rs[0] = {0, DBGRIP_GUROID_NONE, 1, 2, "INCIDENT", jk, nullptr, nullptr, 1, nullptr, 1, nullptr};
    rs[1] = {1, DBGRIP_GUROID_NONE, 2, kProb, "PROBLEM", jk, nullptr, nullptr, 1, nullptr, 1, nullptr};
    // Index 0xFFFF ends the source list. The single-source test puts the same mark in slot 1 to
    // drop PROBLEM.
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
};

struct ViewRow {
  uint64_t inc;
  uint64_t pid;
  std::string key;   // "-" for NULL
  bool operator<(const ViewRow &o) const {
    return std::tie(inc, pid, key) < std::tie(o.inc, o.pid, o.key);
  }
  bool operator==(const ViewRow &o) const { return inc == o.inc && pid == o.pid && key == o.key; }
};

// googletest finds this by argument-dependent lookup and prints rows readably when a comparison
// fails.
void PrintTo(const ViewRow &r, std::ostream *os) { *os << "(" << r.inc << "," << r.pid << "," << r.key << ")"; }

class RowSources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    ASSERT_EQ(itt::create_cat(ctx(), itt::kInc), "");
    ASSERT_EQ(itt::create_cat(ctx(), kProb), "");
  }
  dbgc *ctx() { return repo.ctx(); }

  // Runs the view through the run-time steps the iterator takes; every
  // row, or the error text in *err.
  std::vector<ViewRow> run(ViewDef &vd, std::string *err) {
    std::vector<ViewRow> out;
    dbgripitcx v;
    // Cleared outside the protected call because v.flags is read after it, even when the very
    // first step raises.
    dbgripclr_clear_itcx(&v);
    v.mode = DBGRIP_MODE_READ;
    v.pred = nullptr;
    v.rip = &vd.def;
    uint64_t inc = 0, pid = 0;
    char key[552] = {};
    uint16_t lens[3] = {};
    void *vals[3] = {&inc, &pid, key};
    uint16_t *lp[3] = {&lens[0], &lens[1], &lens[2]};
    int e = dbgc_protect(ctx(), [&] {
      dbgripsar_start_allrsob(ctx(), &v);
      dbgripprs_prep_rowsrc(ctx(), &v);
      // The start step has to come first: it supplies the child contexts and their count used
      // here. Each relation is described before the join is opened over them.
      for (uint16_t i = 0; i < v.rscnt; ++i) {
        dbgripitcx *c = v.rsitcx[i];
        if (!dbgrip_describe_relation(ctx(), c, c->rip->rid, c->rip->rname, nullptr, c->mode, c->pred))
          kgerse(ctx()->gp);
      }
      dbgripojo_open_join_oper(ctx(), &v);
      for (int pass = 0; pass < 2; ++pass) {
        uint32_t eod = 0;
        // The bound keeps a fetch that never reports the end from hanging the test; the surplus
        // rows then fail the comparison.
        for (int guard = 0; guard < 10000; ++guard) {
          memset(key, 0, sizeof key);
          dbgripfvr_fetch_viewrec(ctx(), &v, vals, lp, &eod);
          if (eod) break;
          // A length of 0 means NULL and becomes 0 or "-". The random test numbers its ids from 1,
          // so a NULL cannot pass for a stored id there.
          if (pass == 0)
            out.push_back({lens[0] ? inc : 0, lens[1] ? pid : 0, lens[2] ? std::string(key, lens[2]) : "-"});
          else
            rewound.push_back({lens[0] ? inc : 0, lens[1] ? pid : 0, lens[2] ? std::string(key, lens[2]) : "-"});
        }
        dbgriprars_reset_all_rsob(ctx(), &v, 0);
      }
    });
    if (e) *err = repo.take_errors();
    // Cleanup also runs after a raise, provided the sources were started. Its own error is
    // appended, so the first error text is kept.
    if (v.flags & DBGRIPIT_RSSTARTED) {
      if (dbgc_protect(ctx(), [&] { dbgripitcx_cleanup_view(ctx(), &v); })) *err += repo.take_errors();
    }
    std::sort(out.begin(), out.end());
    std::sort(rewound.begin(), rewound.end());
    return out;
  }
  rt::Repo repo;
  // run() appends here without clearing, so a test that compares it must empty it before each run.
  std::vector<ViewRow> rewound;
};

TEST_F(RowSources, JoinModesMatchAModelOnRandomRows) {
  // The fixed seed gives the same data on each run, so a failing round can be repeated.
  std::mt19937 rng(4711);
  for (int round = 0; round < 4; ++round) {
    // googletest has already called this once. Ids restart at 1 in each round and the model knows
    // only this round's rows, so the comparison depends on both relations being empty again here.
    SetUp();
    std::map<uint64_t, std::string> probs;
    std::vector<std::pair<uint64_t, uint64_t>> incs;
    // Each problem exists with even odds, while incidents draw ids 1 to 10, so 9 and 10 never find
    // a partner. Key text does not follow id order: problem 3 gets "key10" and problem 5 gets
    // "key2".
    for (uint64_t p = 1; p <= 8; ++p)
      if (rng() % 2) probs[p] = "key" + std::to_string(p * 7 % 11);
    for (const auto &[p, k] : probs) ASSERT_EQ(insert_problem(ctx(), p, k), "");
    int n = 5 + int(rng() % 25);
    for (int i = 1; i <= n; ++i) {
      uint64_t p = 1 + rng() % 10;
      itt::Inc r(uint64_t(i), 1);
      r.put<uint64_t>(8, p);
      ASSERT_EQ(itt::insert(ctx(), r), "");
      incs.push_back({uint64_t(i), p});
    }
    // In the model, 2 is the inner join, 3 the outer join with a NULL key for a missing problem, 4
    // keeps incidents that have a problem and 5 those that have none. Problem ids are unique, so
    // an incident yields at most one row.
    for (uint32_t mode : {2u, 3u, 4u, 5u}) {
      std::vector<ViewRow> want;
      for (const auto &[i, p] : incs) {
        auto it = probs.find(p);
        bool found = it != probs.end();
        if (mode == 2 && found) want.push_back({i, p, it->second});
        if (mode == 3) want.push_back({i, p, found ? it->second : "-"});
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
    vd.rs[1].idx = 0xFFFF;
    // problem_key belongs to PROBLEM, so with that source gone the third field has to be left out
    // as well.
    vd.def.fcnt = 2;
    std::string err;
    std::vector<ViewRow> got = run(vd, &err);
    EXPECT_EQ(err, "");
    std::vector<ViewRow> want = {{5, 0, "-"}, {6, 0, "-"}};
    // Field 2 is not projected in a two-field view; its slot stays NULL.
    for (ViewRow &r : got) r.key = "-";
    EXPECT_EQ(got, want);
  }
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
         // Static because def keeps the pointer after the lambda returns, and run() reads the
         // array later.
         static dbgriprsob six[7];
         for (uint16_t i = 0; i < 6; ++i) six[i] = v.rs[0], six[i].idx = i;
         six[6].idx = 0xFFFF;
         v.def.rsobp = six;
       },
       "dbgripsrsc_1: invalid count"},
      {"having without group by", [](ViewDef &v) { v.rs[1].having = "problem_id > 1"; v.vif.having = nullptr; },
       "48256"},
  };
  for (const Case &c : cases) {
    // A fresh definition per case, so one edit cannot leak into the next.
    ViewDef vd(2);
    c.edit(vd);
    if (std::string(c.what) == "having without group by") {
      // Having reaches the row source through the view's clause.
      vd.vif.having = "problem_id > 1";
    }
    std::string err;
    run(vd, &err);
    // If the run wrongly succeeds, err is empty and the search fails, so a missing error is caught
    // too.
    EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
  }
}

}  // namespace
