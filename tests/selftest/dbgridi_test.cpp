// The "hmi" layer's incident, sweep, staging, purge and repository-state
// opcodes in a fresh home: judged by the files, rows and flags they leave
// and by the lines they print.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/language/dbgvg.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/repository/catalog/dbgrupctl.h"
#include "diag/home/dbgrapi.h"
#include "osd/sskgfr.h"
#include "repository/dbgrip_it_env.h"
#include "repository/rel_make.h"
#include "diag/package/dbgpx.h"
#include "selftest/dbgrid.h"
#include "selftest/hmi_env.h"

// Packaging's exports, as its test seam reports them.
namespace {
// Filled only by on_export and shared by the whole binary, so each export test clears it before
// the run it judges. One entry is one exported relation id, in call order.
std::vector<uint32_t> g_exports;
void on_export(dbgc *, uint32_t rid, dbgrippred *, uint32_t) { g_exports.push_back(rid); }
}  // namespace

namespace {

using hmit::capture;
using hmit::g_out;
using hmit::kFailed;
using hmit::kOk;
using hmit::typed_capture;

// Names are sorted because readdir returns them in no defined order and the tests compare whole
// vectors. A directory that cannot be opened gives an empty vector, the same as an empty one.
std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The relation fields are counted strings, so the stored length decides where the text ends, not a
// terminating zero.
std::string text(const char *p, uint16_t n) { return std::string(p, n); }

// Value copy of a correlation key row, so that rows can be kept in a std::set and compared after
// the scan is over. The brace initializers in the tests follow the field order here: iid, flags,
// name, value.
struct Key {
  uint64_t iid;
  uint32_t flags;
  std::string name, value;
  bool operator<(const Key &o) const {
    // All four fields take part, so two rows that differ only in flags stay separate in a set,
    // while fully equal rows collapse into one. operator== must look at the same fields.
    return std::tie(iid, name, value, flags) < std::tie(o.iid, o.name, o.value, o.flags);
  }
  bool operator==(const Key &o) const {
    return iid == o.iid && flags == o.flags && name == o.name && value == o.value;
  }
};

class HmiFake : public hmit::Fixture {
 protected:
  // The live context of the fixture's repository: tests both read the test-action flags here and
  // write them directly.
  dbgrhvdctx *hvd() { return repo.hvd(); }

  uint64_t last_seq() {
    // The EXPECT does not leave the method, so after a failed read the caller gets whatever is in
    // v, which starts as 0.
    uint64_t v = 0;
    EXPECT_EQ(dbgripglsq_get_lastseq(ctx(), DBGRIM_RID_INCIDENT, nullptr, &v), 1) << rt::newest_error(ctx());
    return v;
  }

  // Scans the relation afresh on each call, so a result taken before a statement does not show its
  // effects. Tests that index the result rely on the scan order.
  std::vector<dbgricr> incidents() {
    std::vector<dbgricr> out;
    scan<dbgricr>(DBGRIM_RID_INCIDENT, [&](const dbgricr &r) { out.push_back(r); });
    return out;
  }
  // Equal rows merge in the set, so its size is the number of distinct keys and not the number of
  // stored rows.
  std::set<Key> keys() {
    std::set<Key> out;
    scan<dbgrikr>(DBGRIM_RID_INCCKEY, [&](const dbgrikr &r) {
      out.insert({r.iid, r.flags, text(r.kname, r.kname_len), text(r.value, r.value_len)});
    });
    return out;
  }
  // Problem key of the problem an incident belongs to.
  std::string pkey_of(uint64_t iid) {
    // Two steps: the incident row gives the problem id, then the problem row with that id gives
    // the key. If no problem row matches, the result is "(none)", which equals no key the tests
    // expect.
    uint64_t pid = 0;
    for (const dbgricr &r : incidents())
      if (r.iid == iid) pid = r.pid;
    std::string out = "(none)";
    scan<dbgripr>(DBGRIM_RID_PROBLEM, [&](const dbgripr &p) {
      if (p.pid == pid) out = text(p.pkey, p.pkey_len);
    });
    return out;
  }
  std::string incarea() { return repo.home() + "/incident"; }
  std::string tracearea() { return repo.home() + "/trace"; }
};

// ---------------------------------------------------------------------------
// Fake incidents.

TEST_F(HmiFake, FullCreationWritesIncidentDumpsAndTwoTraceFiles) {
  ASSERT_EQ(run("debug hmi 2"), "");
  ASSERT_EQ(run("debug hmi 3"), "") << g_out;
  EXPECT_TRUE(has("[Full Create Incident]\n")) << g_out;
  EXPECT_TRUE(ends_ok()) << g_out;
  std::vector<dbgricr> inc = incidents();
  // Stops the test here unless there is exactly one row, since inc[0] is read next.
  ASSERT_EQ(inc.size(), 1u);
  uint64_t id = inc[0].iid;
  EXPECT_TRUE(has("  Created incident: IncID=" + std::to_string(id) + "\n")) << g_out;
  EXPECT_EQ(text(inc[0].errfac, inc[0].errfac_len), "TVK");
  EXPECT_EQ(inc[0].errnum, 600u);

  std::vector<std::string> dirs = list_dir(incarea());
  ASSERT_EQ(dirs, std::vector<std::string>{"incdir_" + std::to_string(id)});
  // Four dumps; the second has no counted name of its own and goes on in
  // the first's file.
  std::string i = "mydb1_tvk_13579_i" + std::to_string(id);
  std::vector<std::string> dumps = list_dir(incarea() + "/" + dirs[0]);
  // This is plain byte order: "." sorts before "_", and "2" before "s", so the unsuffixed file
  // comes first.
  ASSERT_EQ(dumps, (std::vector<std::string>{i + ".trc", i + "_2.trc", i + "_sql_2.trc"}));
  struct Range {
    std::string file;
    int first, last;
  };
  // The first range covers two dumps, which share a file. Ids 1 to 10 and 47 to 60 belong to none
  // of these files; the trace files are checked for samples of them below.
  const Range ranges[] = {{i + ".trc", 11, 27}, {i + "_2.trc", 28, 36}, {i + "_sql_2.trc", 37, 46}};
  for (const Range &r : ranges) {
    std::string body = qt::read_file(incarea() + "/" + dirs[0] + "/" + r.file);
    // Each file is tested for all 60 ids, so a record that lands in the wrong file fails as surely
    // as a missing one.
    for (int k = 1; k <= 60; ++k) {
      // The parentheses delimit the number: the pattern for id 1 does not match inside "id=(11)".
      bool in = body.find("id=(" + std::to_string(k) + "): [ZRV Trace record]\n") != std::string::npos;
      EXPECT_EQ(in, k >= r.first && k <= r.last) << r.file << " " << k;
    }
  }
  // Every dump is an incident file of the incident.
  ASSERT_EQ(run("debug hmi 9 incident_file"), "");
  // Three rows for four dumps, because the second dump adds no file of its own.
  EXPECT_TRUE(has("Result: row count=3\n")) << g_out;

  std::vector<std::string> traces = list_dir(tracearea());
  EXPECT_NE(std::find(traces.begin(), traces.end(), "mydb1_tvk_13579.trc"), traces.end())
      << testing::PrintToString(traces);
  // Only the start of the name and the "pq" part are fixed here; whatever else the name holds is
  // left open.
  auto pq = std::find_if(traces.begin(), traces.end(), [](const std::string &f) {
    return f.rfind("mydb1_p001_13579", 0) == 0 && f.find("pq") != std::string::npos;
  });
  ASSERT_NE(pq, traces.end()) << testing::PrintToString(traces);
  // Each file holds its own range of trace ids.
  std::string first = qt::read_file(tracearea() + "/mydb1_tvk_13579.trc");
  for (int k : {1, 5, 47, 52}) EXPECT_NE(first.find("id=(" + std::to_string(k) + "): [ZRV Trace record]\n"), std::string::npos) << k;
  // 53 is the first id of the second trace file, so the first file has to end at 52.
  EXPECT_EQ(first.find("id=(53)"), std::string::npos);
  std::string second = qt::read_file(tracearea() + "/" + *pq);
  EXPECT_NE(second.find("id=(53): [ZRV Trace record]\n"), std::string::npos);
  EXPECT_NE(second.find("id=(60): [ZRV Trace record]\n"), std::string::npos);
}

// The problem key and the two key rows follow the sequence value s before
// the creation, taken as unsigned 64-bit: key (s-1) mod 5, rows (s-1) mod 6
// and s mod 6.
TEST_F(HmiFake, ProblemKeyAndKeyRowsFollowTheSequence) {
  // row1 and row2 are indexes into dbgridikrt. Worked for s = 4: key 3 mod 5 = 3 is the fourth
  // key, rows 3 and 4. For s = 0, s-1 is 2^64-1, which is 0 mod 5 and 3 mod 6: the first key, rows
  // 3 and 0.
  struct Want {
    const char *pkey;
    int row1, row2;
  };
  // By s; s = 0 wraps to the largest value on both moduli.
  const Want want[] = {
      {"PKey1:_TVK-600_dbgris01:1,_addr=0xa9876541", 3, 0},
      {"PKey1:_TVK-600_dbgris01:1,_addr=0xa9876541", 0, 1},
      {"PKey2:_TVK-600_dbgris01:12,_addr=0xa9876542", 1, 2},
      {"PKey3:_TVK-600_dbgris01:123,_addr=0xa9876543", 2, 3},
      {"PKey4:_TVK-600_dbgris01:1234,_addr=0xa987654", 3, 4},
      {"TVK 600 [bogus] [unittest] [PK]", 4, 5},
      {"PKey1:_TVK-600_dbgris01:1,_addr=0xa9876541", 5, 0},
  };
  std::set<uint64_t> seen;
  for (int n = 0; n < 6; ++n) {
    // Read before the creation, because the key and the rows depend on the value the creation
    // finds, not on the one it leaves.
    uint64_t s = last_seq();
    if (n == 0) {
      EXPECT_EQ(s, 0u) << "a fresh home has handed out no incident id";
    }
    // want has seven entries, for s from 0 to 6; a larger value would index past its end.
    ASSERT_LT(s, 7u);
    seen.insert(s);
    ASSERT_EQ(run("debug hmi 3"), "") << g_out;
    size_t p = g_out.find("  Created incident: IncID=");
    ASSERT_NE(p, std::string::npos) << g_out;
    // 26 is the length of the searched label, so parsing starts at the first digit and stops at
    // the line end.
    uint64_t id = strtoull(g_out.c_str() + p + 26, nullptr, 10);
    EXPECT_EQ(pkey_of(id), want[s].pkey) << s;
    std::set<Key> got;
    for (const Key &k : keys())
      if (k.iid == id) got.insert(k);
    const dbgrikr &a = dbgridikrt[want[s].row1], &b = dbgridikrt[want[s].row2];
    // Comparing sets ignores the order of the two rows but still fails on a missing, changed or
    // additional key.
    std::set<Key> exp = {{id, a.flags, a.kname, a.value}, {id, b.flags, b.kname, b.value}};
    EXPECT_EQ(got, exp) << s;
  }
  // Six runs have to meet at least five different sequence values, otherwise too few lines of the
  // table were exercised.
  EXPECT_GE(seen.size(), 5u);
}

TEST_F(HmiFake, CreationOptions) {
  ASSERT_EQ(run("debug hmi 3 _pkey My_Own_Key"), "") << g_out;
  // The first creation in a fresh home gets id 1, and the later ones here get 2 and 3.
  EXPECT_EQ(pkey_of(1), "My_Own_Key");
  // 42 is what a creation without "_fc" stores; "_fc" with no value after it stores 1, as checked
  // next.
  EXPECT_EQ(incidents()[0].fldctl, 42u);

  ASSERT_EQ(run("debug hmi 3 _fc"), "") << g_out;
  ASSERT_EQ(incidents().size(), 2u);
  EXPECT_EQ(incidents()[1].fldctl, 1u);

  ASSERT_EQ(run("debug hmi 3 _ckey a b 7"), "") << g_out;
  std::set<Key> k3;
  for (const Key &k : keys())
    if (k.iid == 3) k3.insert(k);
  // The given key replaces the two built-in rows instead of joining them, so the set holds exactly
  // one entry. The 7, last in the statement, is the flags field and so comes second here.
  EXPECT_EQ(k3, (std::set<Key>{{3, 7, "a", "b"}}));

  // An id given by the caller is used as is.
  ASSERT_EQ(run("debug hmi 19 _iid 77"), "") << g_out;
  EXPECT_TRUE(has("  Created incident: IncID=77\n")) << g_out;
  EXPECT_TRUE(qt::exists(incarea() + "/incdir_77"));
}

// Immediate creation has no staging file: "_2phase" is ignored there.
TEST_F(HmiFake, TwoPhaseIsIgnoredByImmediateCreation) {
  for (const char *op : {"3", "19"}) {
    ASSERT_EQ(run(std::string("debug hmi ") + op + " _2phase"), "") << op << g_out;
    EXPECT_TRUE(ends_ok()) << g_out;
  }
  EXPECT_EQ(incidents().size(), 2u);
  // Holds for an empty stage directory and equally for one that does not exist.
  EXPECT_EQ(list_dir(repo.home() + "/stage"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Staged incidents and their sweep.

TEST_F(HmiFake, StagedIncidentIsListedAndSwept) {
  // An id is given so that the ranges below can be chosen around it: 500 alone, and 501 to 600,
  // which just leaves it out.
  ASSERT_EQ(run("debug hmi 41 _iid 500"), "") << g_out;
  EXPECT_TRUE(has("  Created incident: IncID=500\n")) << g_out;
  EXPECT_TRUE(incidents().empty());   // rows come with the sweep
  ASSERT_EQ(run("debug hmi 43 500"), "") << g_out;
  // count rather than has: the incident must be listed once, not repeated.
  EXPECT_EQ(count("dbgridgswilcb: Found Staged Incident ID = 500\n"), 1u) << g_out;
  // Nothing else in the range, and an empty range lists nothing.
  ASSERT_EQ(run("debug hmi 43 501 600"), "");
  EXPECT_FALSE(has("Found Staged")) << g_out;

  ASSERT_EQ(run("debug hmi 27 500"), "") << g_out;
  // The result text after "rc=[" is not compared here; the rows read next show that the sweep did
  // its work.
  EXPECT_TRUE(has("Sweep incident 500, rc=[")) << g_out;
  std::vector<dbgricr> inc = incidents();
  ASSERT_EQ(inc.size(), 1u);
  EXPECT_EQ(inc[0].iid, 500u);
  EXPECT_EQ(inc[0].errnum, 600u);
  size_t k500 = 0;
  for (const Key &k : keys()) k500 += k.iid == 500;
  // A swept incident ends up with two key rows, the same number as an immediate creation writes.
  EXPECT_EQ(k500, 2u);
  // The same listing that found the incident before the sweep must now pass it by: a swept file no
  // longer counts as staged.
  ASSERT_EQ(run("debug hmi 43 500"), "");
  EXPECT_FALSE(has("Found Staged")) << g_out;
}

TEST_F(HmiFake, InFlightStagingIsNotSwept) {
  // "_stgx" leaves the staging file in flight, which hides it from both the sweep and the listing
  // although id 501 is in range.
  ASSERT_EQ(run("debug hmi 41 _iid 501 _stgx"), "") << g_out;
  ASSERT_EQ(run("debug hmi 44 501"), "") << g_out;
  EXPECT_TRUE(incidents().empty()) << g_out;
  ASSERT_EQ(run("debug hmi 43 501"), "") << g_out;
  EXPECT_FALSE(has("Found Staged Incident ID = 501")) << g_out;
}

TEST_F(HmiFake, StagedWithoutIdTakesOneFromTheSequenceAndSweepAllReports) {
  ASSERT_EQ(run("debug hmi 41 _2phase"), "") << g_out;
  size_t p = g_out.find("  Created incident: IncID=");
  ASSERT_NE(p, std::string::npos) << g_out;
  uint64_t id = strtoull(g_out.c_str() + p + 26, nullptr, 10);
  EXPECT_GT(id, 0u);
  // The id is not known in advance, so the range is made wide enough for any id a fresh home hands
  // out first.
  ASSERT_EQ(run("debug hmi 44 0 1000"), "") << g_out;
  EXPECT_TRUE(has("Sweep incident " + std::to_string(id) + ", rc=[Succeeded]\n")) << g_out;
  ASSERT_EQ(incidents().size(), 1u);
  EXPECT_EQ(incidents()[0].iid, id);
}

// ---------------------------------------------------------------------------
// Dumps, directory names and the internal error.

TEST_F(HmiFake, DumpingMakesFourIncidents) {
  ASSERT_EQ(run("debug hmi 35"), "") << g_out;
  EXPECT_TRUE(ends_ok()) << g_out;
  EXPECT_EQ(count("  Created incident: IncID="), 4u) << g_out;
  std::vector<dbgricr> inc = incidents();
  ASSERT_EQ(inc.size(), 4u);
  // Two incidents got a second dump named with "2".
  std::vector<std::string> all = list_dir(tracearea());
  // A dump may lie in the trace directory or in the incident's own one, so the names of both are
  // pooled before the search.
  for (const dbgricr &r : inc)
    for (const std::string &f : list_dir(incarea() + "/incdir_" + std::to_string(r.iid))) all.push_back(f);
  std::set<uint64_t> second;
  // The pattern includes the id and the text on both sides of it, so incident 1 is not confused
  // with 11. The set counts an incident once even if several files match.
  for (const dbgricr &r : inc)
    for (const std::string &f : all)
      if (f.find("_i" + std::to_string(r.iid) + "_2.trc") != std::string::npos) second.insert(r.iid);
  EXPECT_EQ(second.size(), 2u) << testing::PrintToString(all);
}

TEST_F(HmiFake, IdsFromDirectoryNames) {
  // Both opcodes must give the same two lines. The second id has nine digits, so the number is not
  // cut to a fixed width.
  for (const char *op : {"33", "49"}) {
    ASSERT_EQ(run(std::string("debug hmi ") + op), "");
    EXPECT_TRUE(has("  Incdir=[incdir_1234], Iid=1234\n")) << g_out;
    EXPECT_TRUE(has("  Incdir=[incdir_987654321], Iid=987654321\n")) << g_out;
    EXPECT_EQ(count("  Incdir=["), 2u);
  }
}

TEST_F(HmiFake, FakeInternalErrorFails) {
  struct Case {
    const char *stmt;
    const char *text;
  };
  // Without a number the message carries 0. The text is searched for within the error because run
  // returns the whole stack.
  const Case cases[] = {{"debug hmi 76 7", "Fake_HmiInc_7: **ignore"}, {"debug hmi 76", "Fake_HmiInc_0: **ignore"}};
  for (const Case &c : cases) {
    std::string err = run(c.stmt);
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
    EXPECT_TRUE(ends_failed()) << g_out;
    EXPECT_FALSE(has("Succeeded"));
  }
}

TEST_F(HmiFake, IncidentDirectoryOfAnIncident) {
  ASSERT_EQ(run("debug hmi 3"), "");
  ASSERT_EQ(run("debug hmi 48 1"), "");
  EXPECT_TRUE(has("  Iid=1, dir=[incident], subdir=[incdir_1], svctype=[3]\n")) << g_out;
  // No title of its own.
  EXPECT_FALSE(has("[DBGRID")) << g_out;
}

// ---------------------------------------------------------------------------
// Keys, state, flags, problems, purge and exports.

TEST_F(HmiFake, CorrelationKeysAndMetadataArray) {
  // No incident 9 exists in this home: the key rows are written for the bare id.
  ASSERT_EQ(run("debug hmi 11 9"), "") << g_out;
  EXPECT_TRUE(has("  Test_Add_Inc_Corrkey: IncID=9\n"));
  std::set<Key> k = keys();
  EXPECT_EQ(k.size(), 6u);
  // Together with the size of six this shows that the stored keys are exactly the rows of
  // dbgridikrt, with nothing added.
  for (const dbgrikr &r : dbgridikrt) EXPECT_EQ(k.count({9, r.flags, r.kname, r.value}), 1u) << r.kname;

  ASSERT_EQ(run("debug hmi 11 10 _ckey nm val 5"), "") << g_out;
  size_t k10 = 0;
  // The comparison covers flags too, so a row with the right name and value but other flags is not
  // counted.
  for (const Key &x : keys()) k10 += x.iid == 10 && x == Key{10, 5, "nm", "val"};
  EXPECT_EQ(k10, 1u);

  ASSERT_EQ(run("debug hmi 32 12"), "") << g_out;
  EXPECT_TRUE(has("  dbgridsmik: IncID=12\n"));
  size_t k12 = 0;
  for (const Key &x : keys()) k12 += x.iid == 12;
  // keys() has already merged equal rows, so this counts distinct keys whether or not the repeats
  // were stored.
  EXPECT_EQ(k12, 6u);   // 21 keys of six distinct rows
}

TEST_F(HmiFake, StateFlagDeleteAndPurge) {
  // Three creations in a fresh home give the ids 1, 2 and 3 that the statements below name.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run("debug hmi 3"), "") << g_out;
  ASSERT_EQ(run("debug hmi 36 2 16"), "") << g_out;
  ASSERT_EQ(run("debug hmi 28 3"), "") << g_out;
  for (const dbgricr &r : incidents()) {
    if (r.iid == 2) {
      // Only bit 16 is examined; other flag bits of the row may be set as well.
      EXPECT_EQ(r.flags & 16, 16u);
    }
    if (r.iid == 3) {
      EXPECT_EQ(r.status, uint32_t(DBGRIM_ST_CLOSED));
    }
  }
  // The status is passed as a plain number here, and 4 has to read back as DBGRIM_ST_CLOSED.
  ASSERT_EQ(run("debug hmi 29 2 4"), "") << g_out;
  for (const dbgricr &r : incidents())
    if (r.iid == 2) {
      EXPECT_EQ(r.status, uint32_t(DBGRIM_ST_CLOSED));
    }
  ASSERT_EQ(run("debug hmi 5 1"), "") << g_out;
  EXPECT_TRUE(has("*** dbgrid_test_delete_increc: IncID=1\n"));
  ASSERT_EQ(run("debug hmi 21 'incident_id = 2'"), "") << g_out;
  std::set<uint64_t> left;
  for (const dbgricr &r : incidents()) left.insert(r.iid);
  EXPECT_EQ(left.count(1), 0u);
  EXPECT_EQ(left.count(3), 1u);
}

TEST_F(HmiFake, ShowIncidentListsEveryIncident) {
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run("debug hmi 3"), "");
  ASSERT_EQ(run("debug hmi 20"), "") << g_out;
  EXPECT_TRUE(ends_ok()) << g_out;
  ASSERT_EQ(run("debug hmi 20 'incident_id = 2'"), "") << g_out;
  EXPECT_TRUE(ends_ok()) << g_out;
}

TEST_F(HmiFake, ProblemUpdate) {
  ASSERT_EQ(run("debug hmi 3"), "");
  // Keeps the last row scanned, which is unambiguous because one creation leaves one problem. With
  // no row at all it returns an all-zero record.
  auto prob = [&] {
    dbgripr out{};
    scan<dbgripr>(DBGRIM_RID_PROBLEM, [&](const dbgripr &p) { out = p; });
    return out;
  };
  dbgripr before = prob();
  // Only the problem id is given: omitted SR and bug words must leave the stored values alone
  // instead of blanking them.
  ASSERT_EQ(run("debug hmi 30 1"), "") << g_out;
  dbgripr same = prob();
  EXPECT_EQ(text(same.sr, same.sr_len), text(before.sr, before.sr_len));
  EXPECT_EQ(text(same.bug, same.bug_len), text(before.bug, before.bug_len));
  ASSERT_EQ(run("debug hmi 30 1 SR-42 BUG-7"), "") << g_out;
  dbgripr after = prob();
  EXPECT_EQ(text(after.sr, after.sr_len), "SR-42");
  EXPECT_EQ(text(after.bug, after.bug_len), "BUG-7");
}

// The export range runs from incident 3's creation to incident 8's, into a
// directory of the home's incident area.
TEST_F(HmiFake, ExportByTimeRange) {
  dbgpx_export_seam = on_export;
  g_exports.clear();
  ASSERT_EQ(run("debug hmi 31"), "") << g_out;
  EXPECT_TRUE(g_exports.empty());   // no bounds: nothing exported
  // Eight creations are the minimum, because the end of the range is taken from the incident with
  // id 8.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(run("debug hmi 3"), "");
  std::string err = run("debug hmi 31");
  // The seam is a process-wide pointer, so it is taken down before the assertion on err could end
  // the test early.
  dbgpx_export_seam = nullptr;
  EXPECT_TRUE(has("  dbgridhzmw: BeginCtime (iid=3), CefCtx.Start = <")) << g_out;
  EXPECT_TRUE(has("  dbgridhzmw: EndCtime (iid=8), CefCtx.End = <")) << g_out;
  ASSERT_EQ(err, "") << g_out;
  EXPECT_EQ(g_exports.size(), 4u);
  // The export files land in the home's incident area.
  std::vector<std::string> files = list_dir(incarea() + "/hmi_zmw");
  // One file for each export the seam reported, so neither count can drift without the other.
  EXPECT_EQ(files.size(), g_exports.size());
  for (const std::string &f : files) EXPECT_NE(f.find(".dmp"), std::string::npos) << f;
}

// Without incident 3 or 8 the bounds stay zero and nothing is exported.
TEST_F(HmiFake, ExportWithAMissingBoundExportsNothing) {
  // Five incidents give a start from id 3 but no id 8 for the end, so one bound is found and the
  // other is not.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run("debug hmi 3"), "");
  dbgpx_export_seam = on_export;
  g_exports.clear();
  ASSERT_EQ(run("debug hmi 31"), "") << g_out;
  dbgpx_export_seam = nullptr;
  EXPECT_TRUE(has("  dbgridhzmw: BeginCtime (iid=3)")) << g_out;
  EXPECT_FALSE(has("EndCtime")) << g_out;
  EXPECT_TRUE(g_exports.empty());
  EXPECT_TRUE(ends_ok());
}

// ---------------------------------------------------------------------------
// Test-action flags, sweeps, staging files, purge and repository state.

TEST_F(HmiFake, TestActionFlagsBySelector) {
  // bit is the flag the selector sets and count the countdown it starts, both as expected after
  // opcode 54.
  struct Case {
    const char *args;
    uint16_t bit, count;
  };
  // A second word replaces the selector's own count: "5" gives 1 and "5 9" gives 9. For selector
  // 4, 65535 gives 0, the same as no count. No selector at all sets no bit and a count of 1.
  const Case cases[] = {
      {"1", 0x4, 1},      {"2", 0x8, 1},       {"3", 0x10, 5},      {"4", 0x80, 0},
      {"5", 0x100, 1},    {"6", 0x800, 1},     {"48132", 0x1, 5},   {"48223", 0x2, 5},
      {"64", 0x40, 1},    {"5 9", 0x100, 9},   {"4 65535", 0x80, 0}, {"", 0, 1},
  };
  for (const Case &c : cases) {
    hvd()->testflags = 0;
    // 77 is no expected count in the table, so a countdown that was not written cannot pass
    // unnoticed.
    hvd()->testcount = 77;
    ASSERT_EQ(run(std::string("debug hmi 54 ") + c.args), "") << c.args << g_out;
    EXPECT_EQ(hvd()->testflags, c.bit) << c.args;
    EXPECT_EQ(hvd()->testcount, c.count) << c.args;
    EXPECT_TRUE(has("  Interrupt count = " + std::to_string(c.count) + "\n")) << g_out;
    // Off clears the bit and leaves the countdown.
    hvd()->testflags = 0xFFFF;
    ASSERT_EQ(run(std::string("debug hmi 55 ") + c.args), "") << c.args;
    EXPECT_EQ(hvd()->testflags, uint16_t(0xFFFF & ~c.bit)) << c.args;
    EXPECT_EQ(hvd()->testcount, c.count) << c.args;
  }
  // Leaves nothing armed in the context when the fixture is taken down.
  hvd()->testflags = 0;
  hvd()->testcount = 0;
}

TEST_F(HmiFake, ArmedBlockInitFailsTheNextCreationOnce) {
  ASSERT_EQ(run("debug hmi 62 dbgridr1"), "") << g_out;
  // Selector 4 sets bit 0x80 with a countdown of 0, so the very next creation is the one that
  // fails.
  ASSERT_EQ(run("debug hmi 54 4"), "");
  std::string err = run("debug hmi 61 dbgridr1");
  EXPECT_NE(err.find("48223"), std::string::npos) << err;
  EXPECT_TRUE(ends_failed());
  // Firing clears the bit by itself, which is why the creation below succeeds without opcode 55 in
  // between.
  EXPECT_EQ(hvd()->testflags & 0x80, 0);   // fired once
  ASSERT_EQ(run("debug hmi 62 dbgridr1"), "") << g_out;
  ASSERT_EQ(run("debug hmi 61 dbgridr1"), "") << g_out;
  // Disarmed before it fires: the creation goes through.
  ASSERT_EQ(run("debug hmi 62 dbgridr1"), "");
  ASSERT_EQ(run("debug hmi 54 4"), "");
  ASSERT_EQ(run("debug hmi 55 4"), "");
  EXPECT_EQ(run("debug hmi 61 dbgridr1"), "") << g_out;
}

TEST_F(HmiFake, InitActionModesClearTheirFlags) {
  ASSERT_EQ(run("debug hmi 85 0"), "") << g_out;
  EXPECT_TRUE(has("  Test infinite init-action set up ...\n")) << g_out;
  EXPECT_TRUE(ends_ok());
  // 0x1880 covers 0x1000, 0x800 and the block-init bit 0x80: the set-up must leave none of them
  // armed for later statements.
  EXPECT_EQ(hvd()->testflags & 0x1880, 0);
  // An unknown mode is reported by a printed line only; the statement itself raises no error.
  ASSERT_EQ(run("debug hmi 85 3"), "") << g_out;
  EXPECT_TRUE(has("Illegal input value -> 3\n"));
  EXPECT_EQ(hvd()->testflags & 0x1800, 0);
  // The half-made control relation is mended when read.
  ASSERT_EQ(run("debug hmi 85 1"), "") << g_out;
  EXPECT_TRUE(has("  Test HMS fix for infinite init-action bug ....\nHVD_CONTROL found = 1\n")) << g_out;
  EXPECT_EQ(hvd()->testflags & 0x1800, 0);
  // Mode 1 mended the relation, so it has to be set up half made again before mode 2 can meet it.
  ASSERT_EQ(run("debug hmi 85 0"), "") << g_out;
  // Left half made, its init action calls itself until the limit.
  std::string e2 = run("debug hmi 85 2");
  EXPECT_NE(e2.find("dbgripmg_2: infinite init action"), std::string::npos) << e2;
  EXPECT_TRUE(ends_failed()) << g_out;
  EXPECT_TRUE(has("  Test infinite init-action detection ....\n")) << g_out;
  EXPECT_EQ(hvd()->testflags & 0x1800, 0);
  // The depth has to return to zero on the error path too, or later init actions would start with
  // part of the limit used up.
  EXPECT_EQ(hvd()->initdepth, 0u);
}

// The base-switch flag is cleared in every mode, also when the mode fails.
TEST_F(HmiFake, BaseSwitchFlagIsClearedInEveryMode) {
  ASSERT_EQ(run("debug hmi 41 _iid 7"), "") << g_out;
  // Staging wrote no rows, so the single incident found afterwards comes from this statement.
  ASSERT_EQ(run("debug hmi 81"), "") << g_out;
  EXPECT_EQ(hvd()->testflags & 0x400, 0);
  ASSERT_EQ(incidents().size(), 1u);

  std::string err = run("debug hmi 81 2");
  EXPECT_NE(err.find("dbgrid_fake_incident_2: **ignore"), std::string::npos) << err;
  EXPECT_TRUE(ends_failed());
  EXPECT_EQ(hvd()->testflags & 0x400, 0);
  // Later creations are no tests.
  ASSERT_EQ(run("debug hmi 3"), "") << g_out;
  EXPECT_FALSE(has("switch HvdBase")) << g_out;

  ASSERT_EQ(run("debug hmi 81 3"), "") << g_out;
  // Either verdict is accepted, since the test fixes only that one of them is printed.
  EXPECT_TRUE(has("[dbgridtsab]: Safe to switch HvdBase\n") || has("[dbgridtsab]: Unsafe to switch HvdBase\n")) << g_out;
  EXPECT_EQ(hvd()->testflags & 0x400, 0);
}

TEST_F(HmiFake, RetentionPolicies) {
  dbgrupctl_rec before{};
  ASSERT_EQ(dbgruprac_read_hvdctl(ctx(), &before), 1) << rt::newest_error(ctx());
  // The first word is the short policy and the second the long one. 0 for the short policy means
  // leave it as it is, as does leaving out the long one further down.
  ASSERT_EQ(run("debug hmi 46 0 720"), "") << g_out;
  dbgrupctl_rec after{};
  ASSERT_EQ(dbgruprac_read_hvdctl(ctx(), &after), 1);
  EXPECT_EQ(after.shortp_policy, before.shortp_policy);
  EXPECT_EQ(after.longp_policy, 720u);
  ASSERT_EQ(run("debug hmi 46 48"), "") << g_out;
  ASSERT_EQ(dbgruprac_read_hvdctl(ctx(), &after), 1);
  EXPECT_EQ(after.shortp_policy, 48u);
  EXPECT_EQ(after.longp_policy, 720u);
}

TEST_F(HmiFake, PurgeModes) {
  struct Case {
    const char *stmt;
    const char *line;
  };
  const Case cases[] = {
      {"debug hmi 47", "  Auto-mode Purging of expired data \n"},
      {"debug hmi 47 60", "  Manual-mode Purging of expired data, age=60 minutes \n"},
      {"debug hmi 69", "  Auto-mode Purging of expired data \n"},
      {"debug hmi 69 60", "  Manual-mode Purging of HVD data, age=60 minutes \n"},
  };
  // Gives the purges a brand-new incident to spare; with an empty home the final count would show
  // nothing.
  ASSERT_EQ(run("debug hmi 3"), "");
  for (const Case &c : cases) {
    ASSERT_EQ(run(c.stmt), "") << c.stmt << g_out;
    EXPECT_TRUE(has(c.line)) << c.stmt << g_out;
    EXPECT_TRUE(has("finished calling Purge_Main\n")) << c.stmt;
  }
  // Nothing was old enough.
  EXPECT_EQ(incidents().size(), 1u);
}

TEST_F(HmiFake, MissingWordsPrintTheSyntax) {
  // Too few words is not treated as a failure: the syntax is printed, no error is raised and the
  // statement ends normally.
  ASSERT_EQ(run("debug hmi 75 17"), "");
  EXPECT_TRUE(has("  ***Syntax error - missing arguments\n"
                  "    Syntax: debug hmi 75 <uid> <ftyp> <status>\n"
                  "    E.g. debug hmi 75 17 Incident stage_first_sweep\n"))
      << g_out;
  EXPECT_TRUE(ends_ok());
  ASSERT_EQ(run("debug hmi 86 17"), "");
  EXPECT_TRUE(has("  ***Syntax error - missing arguments\n    Syntax: debug hmi 86 <uid> <ftyp>\n")) << g_out;
  EXPECT_TRUE(ends_ok());
}

TEST_F(HmiFake, RelocationNames) {
  const std::string list = "    0 - [stage_inflight]\n    1 - [stage_first_sweep]\n    2 - [stage_sweepable]\n"
                           "    3 - [stage_archive]\n";
  ASSERT_EQ(run("debug hmi 78 5 stage_old_style stage_archive"), "") << g_out;
  EXPECT_TRUE(has("  *** Illegal input [stage_old_style]. Supported values are: \n" + list)) << g_out;
  // Both names are checked before the move is announced, so a bad one stops the opcode ahead of
  // this line.
  EXPECT_FALSE(has("relocate incident"));
  // The upper-case first name is accepted and the complaint is about the second, so case does not
  // matter in these names.
  ASSERT_EQ(run("debug hmi 78 5 STAGE_INFLIGHT nosuch"), "") << g_out;
  EXPECT_TRUE(has("  *** Illegal input [nosuch]. Supported values are: \n" + list)) << g_out;
  // A missing staging file is no error.
  ASSERT_EQ(run("debug hmi 78 5 stage_inflight Stage_Archive"), "") << g_out;
  // The line shows the names in the spelling of the list, not as they were typed.
  EXPECT_TRUE(has("  relocate incident[5] from [stage_inflight] to [stage_archive]\n")) << g_out;
}

// A relocation that cannot move the file fails the opcode.
TEST_F(HmiFake, FailedRelocationFails) {
  ASSERT_EQ(run("debug hmi 41 _iid 500 _stgx"), "") << g_out;
  fileloc fl;
  char path[1024];
  // Builds the location the relocation will aim at, under dbgc_protect so that a raised error
  // comes back as a nonzero result.
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgripsnsgfl_gen_floc(ctx(), &fl, DBGRIPSN_FIRST_SWEEP, 1, 500, 0, 0); }), 0);
  ASSERT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0), 1);
  // A directory with an entry stands where the file should go.
  ASSERT_EQ(mkdir(path, 0700), 0) << path;
  // The entry keeps the directory from being empty, so a plain rmdir cannot clear it out of the
  // way.
  FILE *f = fopen((std::string(path) + "/x").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::string err = run("debug hmi 78 500 stage_inflight stage_first_sweep");
  EXPECT_NE(err, "");
  // The announcement is printed before the move is tried, so it appears even though the move
  // fails.
  EXPECT_TRUE(has("  relocate incident[500] from [stage_inflight] to [stage_first_sweep]\n")) << g_out;
  EXPECT_TRUE(ends_failed()) << g_out;
  EXPECT_FALSE(has("Succeeded"));
}

TEST_F(HmiFake, SweepAllAndResweep) {
  for (const char *id : {"600", "601"}) ASSERT_EQ(run(std::string("debug hmi 41 _iid ") + id), "") << g_out;
  ASSERT_EQ(run("debug hmi 44 600 601"), "") << g_out;
  EXPECT_TRUE(has("Sweep incident 600, rc=[Succeeded]\n")) << g_out;
  EXPECT_TRUE(has("Sweep incident 601, rc=[Succeeded]\n")) << g_out;
  EXPECT_EQ(incidents().size(), 2u);
  // The archived staging file goes back and is swept again.
  ASSERT_EQ(run("debug hmi 74 600"), "") << g_out;
  EXPECT_TRUE(has("Resweeping incident [600]\n")) << g_out;
  // Sweeping the same file again must not add a second row for incident 600.
  EXPECT_EQ(incidents().size(), 2u);
  // A plain range sweep passes archived files by; "_resweep" takes them.
  ASSERT_EQ(run("debug hmi 44 600 600"), "") << g_out;
  EXPECT_FALSE(has("Sweep incident")) << g_out;
  ASSERT_EQ(run("debug hmi 44 600 600 _resweep"), "") << g_out;
  EXPECT_TRUE(has("Sweep incident 600, rc=[Succeeded]\n")) << g_out;
  EXPECT_EQ(incidents().size(), 2u);
  // Without parameters only id 0 is looked at.
  ASSERT_EQ(run("debug hmi 43"), "") << g_out;
  EXPECT_FALSE(has("Found Staged")) << g_out;
}

// Finalizing an in-flight staging file ends its staging, so that it is
// listed for its first sweep and validates against its schema there.
TEST_F(HmiFake, FinalizeAndVerifyAStagingFile) {
  ASSERT_EQ(run("debug hmi 41 _iid 900 _stgx"), "") << g_out;
  ASSERT_EQ(run("debug hmi 43 900"), "");
  EXPECT_FALSE(has("Found Staged")) << g_out;
  // Opcode 43 is run on both sides of this statement, so the change in the listing can only come
  // from finalizing.
  ASSERT_EQ(run("debug hmi 86 900 Incident"), "") << g_out;
  ASSERT_EQ(run("debug hmi 43 900"), "");
  EXPECT_TRUE(has("dbgridgswilcb: Found Staged Incident ID = 900\n")) << g_out;
  ASSERT_EQ(run("debug hmi 75 900 Incident stage_first_sweep"), "") << g_out;
  EXPECT_TRUE(ends_ok());
  // An unknown file type is an error, unlike the missing one that only prints the syntax.
  EXPECT_NE(run("debug hmi 75 900 NoSuchType"), "");
  EXPECT_TRUE(ends_failed()) << g_out;
}

// The export by id list writes its dump files into the current directory.
// (The incident files are dropped first: their rows do not export yet.)
TEST_F(HmiFake, ExportByIdList) {
  // The loop counter doubles as the incident id, which works because a fresh home numbers its
  // creations from 1.
  for (uint64_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(run("debug hmi 3"), "");
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrim_purge_by_iid(ctx(), DBGRIM_RID_INCFILE, i); }), 0);
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(repo.tmp().c_str()), 0);
  std::string err = run("debug hmi 25");
  // The working directory belongs to the whole process, so it is restored before err is asserted;
  // a failing export would otherwise leave later tests in the temporary directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(err, "") << g_out;
  for (const char *f : {"INCIDENT.dmp", "INCCKEY.dmp", "INCIDENT_FILE.dmp", "PROBLEM.dmp"})
    EXPECT_TRUE(qt::exists(repo.tmp() + "/" + f)) << f;
  EXPECT_FALSE(qt::read_file(repo.tmp() + "/INCIDENT.dmp").empty());
}

TEST_F(HmiFake, InvalidationCycle) {
  ASSERT_EQ(run("debug hmi 82"), "") << g_out;
  size_t a = g_out.find("\nBefore invalidation, it is valid\n");
  size_t b = g_out.find("After invalidation, it is invalid\n");
  size_t c = g_out.find("After validation, it is valid\n");
  ASSERT_NE(a, std::string::npos) << g_out;
  // npos is the largest size_t and would pass "b > a", so a missing line has to be ruled out
  // first. The offsets then prove the order of the three messages.
  EXPECT_TRUE(b != std::string::npos && b > a) << g_out;
  EXPECT_TRUE(c != std::string::npos && c > b) << g_out;
  EXPECT_TRUE(ends_ok());
}

// ---------------------------------------------------------------------------
// Durability: a creation killed anywhere leaves a usable home.

// Runs one statement on a context of its own; "" or the error stack.
std::string run_on(dbgc *c, const char *stmt) {
  // A context opened outside the fixture has no capture yet. The callbacks are set for this one
  // statement and removed again, and the text stays in g_out for the caller.
  c->printf_out = capture;
  c->typed_out = typed_capture;
  std::string r = hmit::run(c, stmt);
  c->printf_out = nullptr;
  c->typed_out = nullptr;
  return r;
}

// Set in the child after the fork, so the parent's copy is untouched by the countdown.
int g_writes_left;
int die_at_write(int, size_t *, uint64_t) {
  // Counts down first, so a start value of 1 dies at the first write and 3 at the third. SIGKILL
  // cannot be caught, so no handler, destructor or buffer flush gets to tidy up.
  if (--g_writes_left == 0) raise(SIGKILL);
  return 0;
}

// A creation killed at its n-th file write leaves a home on which the next
// creation runs and whose listing shows only whole incidents.
TEST(HmiFakeKill, KilledCreationLeavesAUsableHome) {
  qt::TempDir dir;
  rt::RepoOpts o;
  o.base = dir.path().c_str();
  {
    // The scope closes this repository before the first fork, so that the children do not inherit
    // an open one.
    rt::Repo first(o);
    ASSERT_EQ(first.rc(), 0) << first.take_errors();
    ASSERT_EQ(run_on(first.ctx(), "debug hmi 3"), "") << g_out;
  }
  bool killed_once = false;
  // The steps are close together at the start and widen later. All rounds use the same home, so
  // the leftovers of earlier kills are still there for the later ones.
  for (int kill_at : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Opened before the fault hook is set, so only the writes of the creation count towards
      // kill_at and not those of opening the home.
      rt::Repo child(o);
      if (child.rc() != 0) _exit(3);
      g_writes_left = kill_at;
      // Static, so the table stays valid for as long as the hook may be called through the pointer
      // handed over next.
      static const sskgfr_faults faults = {die_at_write, nullptr, nullptr, nullptr};
      sskgfr_set_faults(&faults);
      // _exit skips the destructors and exit handlers inherited from the parent, among them the
      // one of dir, whose directory the parent still needs. Codes 2 and 3 tell a failed statement
      // from a failed open.
      _exit(run_on(child.ctx(), "debug hmi 3").empty() ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A creation with fewer writes than kill_at finishes and exits with 0, which is fine too. Any
    // other signal or exit code fails the test.
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << kill_at << " status " << status;
    killed_once |= WIFSIGNALED(status);
    // A fresh open after the child is gone, so what is judged is the home as the killed process
    // left it on disk.
    rt::Repo after(o);
    ASSERT_EQ(after.rc(), 0) << kill_at << after.take_errors();
    ASSERT_EQ(run_on(after.ctx(), "debug hmi 3"), "") << kill_at << " " << g_out;
    ASSERT_EQ(run_on(after.ctx(), "debug hmi 4"), "") << kill_at << " " << g_out;
    // Every listed incident carries the fields it was created with.
    size_t listed = 0;
    // Moving on by one character after each hit makes the loop count every occurrence in the
    // listing.
    for (size_t p = g_out.find("   INCIDENT_ID = "); p != std::string::npos; p = g_out.find("   INCIDENT_ID = ", p + 1))
      ++listed;
    size_t whole = 0;
    for (size_t p = g_out.find("   ERROR_NUMBER = 600 "); p != std::string::npos; p = g_out.find("   ERROR_NUMBER = 600 ", p + 1))
      ++whole;
    // Only a lower bound: the very first creation and this round's are certain, while a killed one
    // may or may not have left its row.
    EXPECT_GE(listed, 2u) << g_out;
    // An incident listed without its error number would make the two counts differ, which is how a
    // half-written row shows up.
    EXPECT_EQ(whole, listed) << kill_at << g_out;
  }
  // If every child had finished before its kill point, the rounds above would pass without testing
  // any recovery.
  EXPECT_TRUE(killed_once);
}

}  // namespace
