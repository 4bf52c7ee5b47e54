// The packaging export hooks of the incident store, the user actions and
// the console's activity log, through the packaging service's export (its
// seam records each call); the export files are imported into a fresh home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "diag/extractor/dbguems.h"
#include "diag/extractor/dbgup.h"
#include "diag/incident/dbgrimx.h"
#include "diag/package/dbgpx.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/upkeep/dbgree.h"
#include "incident/incenv.h"
#include "incident/importenv.h"
#include "kernel/kghstk.h"

namespace {

// Runs the export hooks over real incidents in a temporary home and checks what each one hands to
// the packaging service: relation id, predicate, binds and row count. A recorder put into the
// service's seam turns each export into a Call and appends it to g_calls, so a test clears that
// list, calls a hook and then reads the calls by index. Helpers create the incidents and fill the
// package context that the hooks take. One test goes further: it closes the source home, imports
// the written files into a new one and compares the rows.
struct Call {
  uint32_t rid;
  std::string pred;
  std::vector<std::string> binds;   // ":n=value", a list as [a,b]
  uint32_t rows;
  std::string stacktop;             // the newest heap-stack allocation
};
// Lives as long as the process, so calls of an earlier test stay until cleared. Pkg::SetUp does
// that for its tests; a plain TEST must do it itself.
std::vector<Call> g_calls;

// Renders a bind by its type, so that tests can compare text. A list bind points to a vector whose
// elements are read as 64-bit ids: bind 1 with ids 3 and 4 gives ":1=[3,4]", and a count of 0
// gives ":1=[]". A type not handled here gives only its number, and its value is not read.
std::string bind_text(const dbgripbind &b) {
  std::string s = ":" + std::to_string(b.num) + "=";
  if (b.type == DBGRIP_BT_LIST) {
    auto *v = static_cast<const dbgrmevec *>(b.value);
    s += "[";
    for (uint16_t i = 0; i < v->count; ++i)
      s += (i ? "," : "") + std::to_string(static_cast<const uint64_t *>(v->elems)[i]);
    return s + "]";
  }
  if (b.type == DBGRM_T_SEQ) return s + std::to_string(*static_cast<const uint64_t *>(b.value));
  if (b.type == DBGRM_T_UB4) return s + std::to_string(*static_cast<const uint32_t *>(b.value));
  return s + "type" + std::to_string(b.type);
}

}  // namespace

namespace {

// The packaging service's export writes the file; the seam records each
// call as it is made.
void record_export(dbgc *ctx, uint32_t rid, dbgrippred *pred, uint32_t rows) {
  // A missing predicate, or one without text, is recorded as an empty string, which is how tests
  // recognise an export of a whole relation.
  Call c{rid, pred && pred->predstr ? pred->predstr : "", {}, rows, ""};
  // Binds hold pointers, so their values are turned into text now, while the hook that supplied
  // them is still running.
  if (pred)
    for (uint16_t i = 0; i < pred->bcnt; ++i) c.binds.push_back(bind_text(pred->binds[i]));
  // The newest live allocation: a segment emptied by a larger one that came
  // and went holds none, and the older segment keeps its newest.
  auto *m = reinterpret_cast<kghmpg_t *>(&ctx->gp->kghmpga_);
  void *newest = m->newest;
  // The current segment was already asked through m->newest, so the walk starts at the one before
  // it and ends at the first segment that has an allocation.
  for (kghstkseg *s = m->seg ? m->seg->prev : nullptr; !newest && s; s = s->prev) newest = s->newest;
  // The header lies directly before the memory handed out, hence the step back by one header to
  // reach the name. With no live allocation stacktop stays empty.
  if (newest) c.stacktop = (static_cast<kghstkhdr *>(newest) - 1)->name;
  g_calls.push_back(c);
}
struct Recorder {
  // The object is a global, so the seam is set during static initialisation, before any test runs,
  // and stays set for all of them.
  Recorder() { dbgpx_export_seam = record_export; }
} recorder;

}  // namespace

namespace {

// Creates one incident and returns its id, or reports a failure and returns 0 without stopping the
// test. Incidents with the same pkey fall under the same problem, which the tests use to control
// how many problems a package has. A given t replaces the creation time.
uint64_t make_incident(dbgc *ctx, const std::string &pkey, const ldidate *t = nullptr) {
  auto h = std::make_unique<dbgriichd>();
  EXPECT_EQ(dbgrim_init_ichd(ctx, h.get()), 1);
  dbgrim_pack_incinfo(ctx, &h->hdr, "DUD", 600, 0, 0, "sigcomp", nullptr, nullptr, nullptr, nullptr, pkey.data(),
                      uint16_t(pkey.size()), 0);
  // Must come after the header is initialised and packed and before the incident is created, or
  // the wanted time would not be what gets stored.
  if (t) h->hdr.creatm = *t;
  dbgrimpimd_pack_incmd(ctx, &h->ika, 0, "SID", 3, "17", 2, 0);
  dbgrim_pack_alert(ctx, &h->hdr, 2, h->hdr.pkey, "/some/path", nullptr, "package test");
  if (!dbgrim_create_incident(ctx, &h->hdr, 0)) {
    ADD_FAILURE() << inc::take(ctx).text;
    return 0;
  }
  return h->hdr.iid;
}

// Builds the context a hook takes. make_unique zeroes it, so the count starts at 0 and the time
// window is unset until a test fills it. The ids keep the order given, and there must not be more
// of them than incids can hold.
std::unique_ptr<dbgpcefctx> package(uint64_t pkgid, const std::vector<uint64_t> &iids, const std::string &dest) {
  auto cef = std::make_unique<dbgpcefctx>();
  cef->pkgid = pkgid;
  for (uint64_t id : iids) cef->incids[cef->inccnt++] = id;
  snprintf(cef->dest, sizeof cef->dest, "%s", dest.c_str());
  return cef;
}

// Problem ids are given out by the store, so tests look them up through the incident instead of
// assuming them.
uint64_t pid_of(dbgc *ctx, uint64_t iid) { return inc::incidents(ctx)[iid].pid; }

using inc::import_file;
using inc::rows_of;

// An export directory inside a home: packaging writes only there.
struct HomeDest {
  std::string p;
  // Must run once the home exists and before path() or the / operator is used, since p is empty
  // until then.
  void make(const std::string &home) {
    p = home + "/incpkg/export_test";
    std::filesystem::create_directories(p);
  }
  const std::string &path() const { return p; }
  std::string operator/(const std::string &name) const { return p + "/" + name; }
};

class Pkg : public inc::Home {
 protected:
  void SetUp() override {
    // The base fixture goes first: repo.home() below needs the repository to be set up.
    inc::Home::SetUp();
    g_calls.clear();
    dest.make(repo.home());
  }
  HomeDest dest;
};

TEST_F(Pkg, UserActionHooksWithoutActions) {
  uint64_t a = make_incident(ctx(), "PK-ua"), b = make_incident(ctx(), "PK-ua");
  auto cef = package(12, {a, b}, dest.path());
  // bylist tells the two kinds of hook apart: those that filter by the package's incidents, and
  // those that export their relation whole.
  const struct {
    int (*hook)(dbgc *, dbgpcefctx *);
    uint32_t rid;
    bool bylist;
  } hooks[] = {
      {dbgeumExportActDef, 32, false}, {dbgeumExportPrmDef, 33, false}, {dbgeumExportAct, 34, true},
      {dbgeumExportPrm, 35, true},     {dbgeumExportIncType, 36, false}, {dbgeumExportIncTypeMap, 37, false},
  };
  for (const auto &h : hooks) {
    // Cleared for each hook, so that index 0 is the call of this hook and the size check means one
    // export per hook.
    g_calls.clear();
    // Two results are checked: the hook's own return value inside, and outside the error number of
    // the protected call, 0 when nothing was raised.
    ASSERT_EQ(dbgc_protect(ctx(), [&] { EXPECT_EQ(h.hook(ctx(), cef.get()), 1); }), 0) << inc::take(ctx()).text;
    ASSERT_EQ(g_calls.size(), 1u);
    const Call &c = g_calls[0];
    EXPECT_EQ(c.rid, h.rid);
    uint32_t all = 0;
    // Counting without a predicate gives the size of the whole relation, the row count expected of
    // a definition export.
    ASSERT_EQ(dbgripgrc_get_rcount(ctx(), h.rid, nullptr, &all), 1);
    if (h.bylist) {
      EXPECT_EQ(c.pred, "incident_id in :1");
      EXPECT_EQ(c.binds, std::vector<std::string>{":1=[" + std::to_string(a) + "," + std::to_string(b) + "]"});
      // No actions were attached to a or b, so the filter matches nothing, yet the file must still
      // be written.
      EXPECT_EQ(c.rows, 0u);
    } else {
      // Definitions travel whole.
      EXPECT_EQ(c.pred, "");
      EXPECT_EQ(c.rows, all);
    }
    EXPECT_TRUE(std::filesystem::exists(dest / (std::string(dbgrip_rinfo_rid(ctx(), h.rid)->rname) + ".dmp")));
  }
}

TEST_F(Pkg, ActivityRowsOfThePackageAndItsProblems) {
  // Four incidents go into the package but belong to only two problems: i1, i2 and i4 share p1, i3
  // has p2. The incident called other gives a problem outside the package.
  uint64_t i1 = make_incident(ctx(), "PK-p1"), i2 = make_incident(ctx(), "PK-p1"), i3 = make_incident(ctx(), "PK-p2"),
           i4 = make_incident(ctx(), "PK-p1"), other = make_incident(ctx(), "PK-p3");
  uint64_t p1 = pid_of(ctx(), i1), p2 = pid_of(ctx(), i3), p3 = pid_of(ctx(), other);
  const uint64_t pkgid = 77;
  // Each row is an activity and whether the export should bring it. The last two swap the id and
  // the type, a problem id under the package type and the package id under the problem type, so a
  // filter that looked at the id alone would fail.
  const struct {
    uint32_t ptype;
    uint64_t parent;
    bool exported;
  } acts[] = {
      {DBGUEMS_PARENT_PROBLEM, p1, true},     {DBGUEMS_PARENT_PROBLEM, p2, true},
      {DBGUEMS_PARENT_PACKAGE, pkgid, true},  {DBGUEMS_PARENT_PROBLEM, p3, false},
      {DBGUEMS_PARENT_PACKAGE, 78, false},    {DBGUEMS_PARENT_PACKAGE, p1, false},
      {DBGUEMS_PARENT_PROBLEM, pkgid, false},
  };
  uint32_t want = 0;
  for (const auto &x : acts) {
    dbguemsuact r;
    memset(&r, 0, sizeof r);
    r.parent_type = x.ptype;
    r.parent_id = x.parent;
    uint64_t id = 0;
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbguemm_createUserActivity(ctx(), &r, &id); }), 0);
    // Adds 1 for each row marked true, which makes 3 with this table.
    want += x.exported;
  }
  // The incidents are out of order and p1 occurs three times, so the hook has to sort the problem
  // ids and drop repeats to match the list expected below.
  auto cef = package(pkgid, {i4, i1, i3, i2}, dest.path());
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgupExportUserActLogs(ctx(), cef.get()); }), 0) << inc::take(ctx()).text;
  ASSERT_EQ(g_calls.size(), 1u);
  const Call &c = g_calls[0];
  EXPECT_EQ(c.rid, 56u);
  EXPECT_EQ(c.pred, "(parent_type = :1 and parent_id = :2) OR (parent_type = :3 and parent_id in :4)");
  auto lo = std::min(p1, p2), hi = std::max(p1, p2);
  EXPECT_EQ(c.binds, (std::vector<std::string>{":1=2", ":2=77", ":3=0",
                                               ":4=[" + std::to_string(lo) + "," + std::to_string(hi) + "]"}));
  EXPECT_EQ(c.rows, want);
  // With four incidents nothing is live on the heap stack during the export, unlike the sixty of
  // the next test.
  EXPECT_EQ(c.stacktop, "");
  // A package without incidents brings only its own rows.
  g_calls.clear();
  auto bare = package(pkgid, {}, dest.path());
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgupExportUserActLogs(ctx(), bare.get()); }), 0) << inc::take(ctx()).text;
  ASSERT_EQ(g_calls.size(), 1u);
  // The problem list is still bound when it is empty, and the one row left is the activity whose
  // parent is package 77.
  EXPECT_EQ(g_calls[0].binds.back(), ":4=[]");
  EXPECT_EQ(g_calls[0].rows, 1u);
}

TEST_F(Pkg, ActivityRowsOfSixtyIncidentsUseTheHeapStack) {
  std::vector<uint64_t> ids;
  // The keys repeat every three incidents, so sixty incidents make three problems.
  for (int i = 0; i < 60; ++i) ids.push_back(make_incident(ctx(), "PK-s" + std::to_string(i % 3)));
  auto cef = package(5, ids, dest.path());
  auto *m = reinterpret_cast<kghmpg_t *>(&ctx()->gp->kghmpga_);
  // Taken before the call and compared after it: the hook must give back what it took from the
  // heap stack.
  void *before = m->newest;
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgupExportUserActLogs(ctx(), cef.get()); }), 0) << inc::take(ctx()).text;
  ASSERT_EQ(g_calls.size(), 1u);
  // The recorder saw this name while the export was running, which shows the working array was
  // still allocated at that point.
  EXPECT_EQ(g_calls[0].stacktop, "dbgup");
  EXPECT_EQ(g_calls[0].binds.size(), 4u);
  std::vector<uint64_t> pids;
  for (uint64_t id : ids) pids.push_back(pid_of(ctx(), id));
  std::sort(pids.begin(), pids.end());
  // unique only removes neighbours that are equal, so the sort has to come first. Sixty entries
  // shrink to three.
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  std::string list = ":4=[";
  for (size_t i = 0; i < pids.size(); ++i) list += (i ? "," : "") + std::to_string(pids[i]);
  EXPECT_EQ(g_calls[0].binds[3], list + "]");
  EXPECT_EQ(m->newest, before);
  // Forty-nine incidents stay on the local array.
  g_calls.clear();
  // Only the count is cut; the first 49 ids stay in place. The test fixes 49 on the local side and
  // 60 on the heap side, not the exact limit between them.
  cef->inccnt = 49;
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgupExportUserActLogs(ctx(), cef.get()); }), 0) << inc::take(ctx()).text;
  EXPECT_EQ(g_calls.at(0).stacktop, "");
}

// Incidents 7 and 9 lie in the window, 8 between them was created outside
// it; the export goes by id ranges, and the rows come back in a fresh home.
TEST(PkgIncidents, ExportByTimeImportsIntoAFreshHome) {
  g_calls.clear();
  // The source home lives below base, so its export directory outlives it.
  qt::TempDir base;
  HomeDest dest;
  // Filled from the source home while it is open and compared after the import, when that home is
  // gone.
  std::vector<std::vector<uint8_t>> want_inc, want_prob;
  size_t want_keys = 0;
  uint64_t in1, mid, in2;
  {
    rt::RepoOpts o;
    o.base = base.path().c_str();
    rt::Repo src(o);
    ASSERT_EQ(src.rc(), 0) << src.take_errors();
    dest.make(src.home());
    dbgc *ctx = src.ctx();
    // The window set below runs from 9:00 to 12:00 on 1 January 2020: t7 at 10:00 and t9 at 11:00
    // are inside, before at 8:00 and t8 in 2021 are outside.
    ldidate before = inc::utc(2020, 1, 1, 8, 0, 0), t7 = inc::utc(2020, 1, 1, 10, 0, 0),
            t8 = inc::utc(2021, 6, 1, 0, 0, 0), t9 = inc::utc(2020, 1, 1, 11, 0, 0);
    ASSERT_NE(make_incident(ctx, "PK-w0", &before), 0u);
    in1 = make_incident(ctx, "PK-w1", &t7);
    mid = make_incident(ctx, "PK-w2", &t8);
    in2 = make_incident(ctx, "PK-w1", &t9);
    ASSERT_NE(make_incident(ctx, "PK-w3", &t8), 0u);
    auto cef = package(3, {in1, in2}, dest.path());
    cef->begin_time = inc::utc(2020, 1, 1, 9, 0, 0);
    cef->end_time = inc::utc(2020, 1, 1, 12, 0, 0);
    ASSERT_EQ(dbgrimxistm_exp_incsch_bytime(ctx, cef.get()), 1) << inc::take(ctx).text;
    ASSERT_EQ(g_calls.size(), 4u);
    const std::string range = ":1=" + std::to_string(in1), range2 = ":2=" + std::to_string(in2);
    EXPECT_EQ(g_calls[0].rid, 2u);
    EXPECT_EQ(g_calls[0].pred, "incident_id >= :1 and incident_id <= :2");
    EXPECT_EQ(g_calls[0].binds, (std::vector<std::string>{range, range2}));
    // The window only supplies the lowest and highest id, in1 and in2. The export then takes the
    // whole range, so mid comes along as the third row.
    EXPECT_EQ(g_calls[0].rows, 3u);
    EXPECT_EQ(g_calls[1].rid, 4u);
    EXPECT_EQ(g_calls[1].binds, (std::vector<std::string>{range, range2}));
    EXPECT_EQ(g_calls[2].rid, 5u);
    EXPECT_EQ(g_calls[2].pred, "incident_id in :1");
    // Incident files go by the package's own list instead of the range, so mid is not in it.
    EXPECT_EQ(g_calls[2].binds,
              std::vector<std::string>{":1=[" + std::to_string(in1) + "," + std::to_string(in2) + "]"});
    EXPECT_EQ(g_calls[3].rid, 3u);
    // The bounds come from the problems of in1 and in2, which share the key PK-w1, so both are the
    // same id. The problem of mid is left out although its incident is exported.
    EXPECT_EQ(g_calls[3].pred, "problem_id >= :1 and problem_id <= :2");
    // Problems of 7 and 9: one problem here.
    EXPECT_EQ(g_calls[3].rows, 1u);

    for (auto &r : rows_of(ctx, DBGRIM_RID_INCIDENT, 1324)) {
      uint64_t id = inc::at<uint64_t>(r.data(), 0);
      if (id >= in1 && id <= in2) want_inc.push_back(r);
    }
    uint64_t p = pid_of(ctx, in1);
    for (auto &r : rows_of(ctx, DBGRIM_RID_PROBLEM, 780))
      if (inc::at<uint64_t>(r.data(), 0) == p) want_prob.push_back(r);
    for (auto &k : inc::keys(ctx)) want_keys += k.iid >= in1 && k.iid <= in2;
    EXPECT_EQ(g_calls[1].rows, want_keys);
    // Makes sure the expected rows include mid, so that the comparison after the import really
    // covers an incident from outside the window.
    EXPECT_NE(std::find_if(want_inc.begin(), want_inc.end(),
                           [&](auto &r) { return inc::at<uint64_t>(r.data(), 0) == mid; }),
              want_inc.end());
  }
  rt::Repo fresh;
  ASSERT_EQ(fresh.rc(), 0) << fresh.take_errors();
  dbgc *f = fresh.ctx();
  EXPECT_EQ(import_file(f, dest.path(), "INCIDENT.dmp"), 3u);
  EXPECT_EQ(import_file(f, dest.path(), "INCCKEY.dmp"), want_keys);
  import_file(f, dest.path(), "INCIDENT_FILE.dmp");
  EXPECT_EQ(import_file(f, dest.path(), "PROBLEM.dmp"), 1u);
  // Rows are compared byte for byte and in order, so a field changed on the way through the file
  // would show.
  EXPECT_EQ(rows_of(f, DBGRIM_RID_INCIDENT, 1324), want_inc);
  EXPECT_EQ(rows_of(f, DBGRIM_RID_PROBLEM, 780), want_prob);
  EXPECT_EQ(inc::keys(f).size(), want_keys);
}

TEST_F(Pkg, ExportByTimeOfAnEmptyWindow) {
  ldidate t = inc::utc(2020, 1, 1, 10, 0, 0);
  uint64_t a = make_incident(ctx(), "PK-e", &t);
  auto cef = package(4, {a}, dest.path());
  cef->begin_time = inc::utc(2019, 1, 1, 0, 0, 0);
  cef->end_time = inc::utc(2019, 2, 1, 0, 0, 0);
  ASSERT_EQ(dbgrimxistm_exp_incsch_bytime(ctx(), cef.get()), 1) << inc::take(ctx()).text;
  ASSERT_EQ(g_calls.size(), 4u);
  // The lower bound is the largest 64-bit value and the upper one 0, as when a search for minimum
  // and maximum meets no incident. No id can satisfy both, so the range exports run and bring no
  // rows.
  EXPECT_EQ(g_calls[0].binds, (std::vector<std::string>{":1=18446744073709551615", ":2=0"}));
  EXPECT_EQ(g_calls[0].rows, 0u);
  EXPECT_EQ(g_calls[1].rows, 0u);
  EXPECT_EQ(g_calls[3].rows, 0u);
  // The package's own incidents still bring their files.
  size_t files = 0;
  for (auto &f : inc::files(ctx())) files += f.iid == a;
  EXPECT_EQ(g_calls[2].rows, files);
}

}  // namespace
