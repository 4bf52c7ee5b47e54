// Package creation, naming, correlation and contents over a seeded
// incident store in a temporary home.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/home/dbgrfr.h"
#include "diag/package/dbgpa.h"
#include "platform/nls/ldi.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

using pkt::minutes_ago;

// Seeds incident, problem and key rows straight into the store, then drives the package calls and
// reads the package, its rows and its directories back to compare them with worked-out results.
// Calls return an error text through rc or run_call, and an empty text means success. Incident
// ages are given in minutes before now, so the tests choose gaps that decide which incidents
// correlate by time. A row's pair is (type, exclude): type 0 is a Main incident, type 1 a
// Correlated one, and a removed incident keeps its row with exclude 1. A problem with a particular
// key has to be seeded before its first incident.
class PkgCreate : public pkt::SelHomeTest {
 protected:
  // A software home without the identifier program: creation goes on
  // without the identifier file.
  void SetUp() override {
    pkt::SelHomeTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // repo would be used half set up.
    if (HasFatalFailure()) return;
    software_home(repo.tmp());
  }
  // An INCIDENT row created the given minutes ago.
  void incident(uint64_t iid, uint64_t pid, double ago, uint32_t flags = 0, uint32_t flood = 0) {
    ASSERT_EQ(insert_incident(iid, pid, ago, flags, flood), "");
    // A problem row is inserted once per id. A test that called problem() first keeps its own key;
    // otherwise incident 2 of problem 41 brings in the key "PRB 41".
    if (!problems.count(pid)) problem(pid, "PRB " + std::to_string(pid));
  }
  void problem(uint64_t pid, const std::string &key) {
    ASSERT_EQ(insert_problem(pid, key), "");
    problems.insert(pid);
  }
  // The default flag 2 marks a key the incident offers for correlation; a key stored with 0 can
  // still be matched by another incident's key.
  void key(uint64_t iid, const std::string &name, const std::string &value, uint32_t flags = 2) {
    ASSERT_EQ(insert_key(iid, name, value, flags), "");
  }
  // Level 0 asks for the configured default level. A refusal is recorded as a failure but still
  // returns the id, so callers that depend on it check it.
  uint64_t create(uint32_t level) {
    uint64_t id = 0;
    EXPECT_EQ(rc(dbgpCreatePackage(ctx(), &id, level)), "");
    return id;
  }
  // The package's rows: incident -> (type, exclude).
  std::map<uint64_t, std::pair<uint32_t, uint32_t>> rows(uint64_t pkgid) {
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> m;
    uint64_t ids[1000];
    uint32_t types[1000];
    // Goes in as the capacity of both arrays and comes back as the number of rows. A test with
    // more than 1000 rows can't use this helper.
    uint16_t n = 1000;
    EXPECT_EQ(run_call([&] { dbgpmGetIncArray(ctx(), pkgid, ids, types, &n, 0); }), "");
    for (uint16_t i = 0; i < n; ++i) {
      dbgpm_pkgincrec r;
      EXPECT_EQ(run_call([&] { dbgpmReadPkgInc(ctx(), pkgid, ids[i], &r); }), "");
      m[ids[i]] = {r.type, r.exclude};
    }
    return m;
  }
  // The found result of dbgpmReadPkg is not looked at here, so the id must be that of an existing
  // package.
  dbgpm_pkgrec pkg(uint64_t id) {
    dbgpm_pkgrec r;
    EXPECT_EQ(run_call([&] { dbgpmReadPkg(ctx(), id, &r); }), "");
    return r;
  }
  // Sequence 0 stands for the package directory itself: (3, 0) gives incpkg/pkg_3 and (3, 1) gives
  // incpkg/pkg_3/seq_1 under the home.
  std::string dir_of(uint64_t pkgid, uint32_t seq) {
    std::string d = home() + "/incpkg/pkg_" + std::to_string(pkgid);
    return seq ? d + "/seq_" + std::to_string(seq) : d;
  }
  std::set<uint64_t> problems;
};

bool is_dir(const std::string &p) {
  struct stat st;
  // A path that doesn't exist makes stat fail and counts as no directory.
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST_F(PkgCreate, DefaultNames) {
  ldidate ts;
  // A fixed time makes the 14 digits after the underscore predictable: 2024-03-05 07:08:09 becomes
  // 20240305070809.
  ASSERT_EQ(LdiDateConstructN(&ts, 2024, 3, 5, 7, 8, 9, 0, nullptr, LDI_TSTZ), 0);
  struct Case {
    const char *key;
    const char *want;
  } cases[] = {
      {"DUD 48001 [ab]-x", "DUD48001a_20240305070809"},  // separators dropped, nine kept
      {"a_b c", "a_bc_20240305070809"},
      {" -[]()!", "_20240305070809"},                   // no letter, digit or "_"
      {"", "ZMWPKG_20240305070809"},
      {nullptr, "ZMWPKG_20240305070809"},
      {"abcdefghijklmnop", "abcdefghi_20240305070809"},
  };
  for (const Case &c : cases) {
    char name[DBGPM_DEFNAME_SIZE] = {};
    ASSERT_EQ(run_call([&] { dbgpmGetDefName(ctx(), c.key, &ts, name); }), "") << (c.key ? c.key : "null");
    EXPECT_STREQ(name, c.want);
    // Nine key characters, the underscore and 14 time digits make 24, the longest name possible.
    EXPECT_LE(strlen(name), 24u);
  }
  // Without incidents the name is made now.
  char name[DBGPM_DEFNAME_SIZE] = {};
  ASSERT_EQ(rc(dbgpGetPackageNameFromInc(ctx(), nullptr, 0, name)), "");
  std::string n(name);
  // "ZMWPKG_" is 7 characters and the time 14, hence 21. The digits can't be compared with a fixed
  // value because the clock supplies them.
  ASSERT_EQ(n.size(), 21u) << n;
  EXPECT_EQ(n.substr(0, 7), "ZMWPKG_");
  EXPECT_EQ(n.find_first_not_of("0123456789", 7), std::string::npos) << n;
  // With incidents: the key of the problem of the earliest one.
  problem(40, "DUD 600 [x]");
  // Problem 40 already has its key from the line above, while problem 41 gets "PRB 41" from the
  // helper.
  incident(1, 40, 10);
  incident(2, 41, 20);
  uint64_t ids[] = {1};
  ASSERT_EQ(rc(dbgpGetPackageNameFromInc(ctx(), ids, 1, name)), "");
  EXPECT_EQ(std::string(name).substr(0, 8), "DUD600x_");
  uint64_t pids[] = {40, 41};
  ASSERT_EQ(rc(dbgpGetPackageNameFromPid(ctx(), pids, 2, name)), "");
  // "PRB41" is the key without its space, and "_20" is the underscore with the first two digits of
  // the year. Problem 41 wins although it is listed second, since its incident is 20 minutes old
  // against 10.
  EXPECT_EQ(std::string(name).substr(0, 8), "PRB41_20") << name;  // incident 2 is older
}

TEST_F(PkgCreate, CreationNamingAndLevel) {
  // Setting 6 is the level a package gets when it is created with level 0, which the 4 read back
  // below confirms.
  ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), 6, 4)), "");
  uint64_t id = create(0);
  ASSERT_NE(id, 0u);
  dbgpm_pkgrec r = pkg(id);
  EXPECT_EQ(r.correlation_level, 4u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.name_len, 0u);
  EXPECT_NE(r.creation_time.len, 0u);
  EXPECT_TRUE(is_dir(dir_of(id, 0)));
  EXPECT_TRUE(is_dir(dir_of(id, 1)));
  EXPECT_EQ(pkg(create(7)).correlation_level, 7u);  // any nonzero level

  struct Case {
    uint64_t pkgid;
    const char *text;
    int16_t len;
    const char *err;
  } names[] = {
      {0, "x", 1, "49401(2)"},
      {id, nullptr, 1, "49401(3)"},
      {id, "x", 101, "49402(4,101,100)"},
      {id + 100, "x", 1, "49404"},
      {id, "first\0tail", 10, ""},
  };
  for (const Case &c : names) {
    // The first number in these errors is the position of the offending argument, counting the
    // context as 1. In 49402(4,101,100) the fourth argument, the length, is 101 where 100 is the
    // limit.
    std::string e = rc(dbgpNamePackage(ctx(), c.pkgid, c.text, c.len));
    if (*c.err)
      EXPECT_NE(e.find(c.err), std::string::npos) << e;
    else
      EXPECT_EQ(e, "");
  }
  r = pkg(id);
  EXPECT_EQ(std::string(r.name, 5), "first");
  EXPECT_EQ(r.name[5], 0);  // stops at the zero byte, the rest zero
  // The length stays as the caller gave it, 10, although only the five bytes before the zero byte
  // were kept.
  EXPECT_EQ(r.name_len, 10u);
  // One byte over the limit of 300 is refused, and exactly 300 is accepted by the next call.
  std::string desc(301, 'd');
  EXPECT_NE(rc(dbgpDescribePackage(ctx(), id, desc.c_str(), 301)).find("49402(4,301,300)"), std::string::npos);
  ASSERT_EQ(rc(dbgpDescribePackage(ctx(), id, desc.c_str(), 300)), "");
  EXPECT_EQ(pkg(id).description_len, 300u);

  ASSERT_EQ(rc(dbgpSetCorrelationLevel(ctx(), id, 1)), "");
  EXPECT_EQ(pkg(id).correlation_level, 1u);
  // Zero means "use the default" only at creation; on an existing package it is an invalid
  // argument.
  EXPECT_NE(rc(dbgpSetCorrelationLevel(ctx(), id, 0)).find("49401(3)"), std::string::npos);
  // Once a sequence exists: no renaming, no new level; a description still.
  r = pkg(id);
  // Writing the record directly puts the package in the state of having a sequence without
  // generating one.
  r.last_sequence = 1;
  ASSERT_EQ(run_call([&] { dbgpmUpdatePkg(ctx(), &r); }), "");
  std::string e = rc(dbgpNamePackage(ctx(), id, "second", 6));
  EXPECT_NE(e.find("49405(second,first)"), std::string::npos) << e;
  EXPECT_NE(rc(dbgpSetCorrelationLevel(ctx(), id, 2)).find("49417"), std::string::npos);
  EXPECT_EQ(rc(dbgpDescribePackage(ctx(), id, "late", 4)), "");
  // With the sequence number back at 0, status 2 is the only thing left that can refuse the new
  // level.
  r.last_sequence = 0;
  r.status = 2;
  ASSERT_EQ(run_call([&] { dbgpmUpdatePkg(ctx(), &r); }), "");
  EXPECT_NE(rc(dbgpSetCorrelationLevel(ctx(), id, 2)).find("49417"), std::string::npos);

  char home[DBGP_HOMEDIR_SIZE] = {};
  uint64_t cid = 0;
  ASSERT_EQ(rc(dbgpCreatePackageCorrelated(ctx(), &cid, home)), "");
  EXPECT_EQ(pkg(cid).flags, 0x2u);
  // The correlated creation takes no level argument, so the package gets the configured 4.
  EXPECT_EQ(pkg(cid).correlation_level, 4u);
  EXPECT_NE(std::string(home).find("db1"), std::string::npos) << home;
  EXPECT_TRUE(is_dir(dir_of(cid, 1)));
  EXPECT_NE(rc(dbgpCreatePackage(ctx(), nullptr, 0)).find("49401(2)"), std::string::npos);
}

// With setting 4 at 5 minutes, incidents 100 and 92 minutes old give windows of 105 to 95 and 97
// to 87 minutes ago, which overlap and become one. At a gap of 12 the second window is 93 to 83,
// which leaves two minutes between them, so both remain.
TEST_F(PkgCreate, TimeWindowsMergeWhenTheyOverlap) {
  ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), 4, 5)), "");
  struct Case {
    double gap;
    uint16_t windows;
  } cases[] = {{8, 1}, {12, 2}};
  uint64_t base = 0;
  for (const Case &c : cases) {
    // Each case gets fresh ids, 11 and 12, then 21 and 22, so the incidents of one case don't
    // enter the other.
    base += 10;
    incident(base + 1, 1, 100);
    incident(base + 2, 1, 100 - c.gap);
    // The newer incident comes first, so the windows can't depend on the ids being passed in time
    // order.
    uint64_t ids[] = {base + 2, base + 1};
    ldidate s[100], e[100];
    // Holds the number of incidents on the way in and the number of windows on the way out.
    uint16_t n = 2;
    ASSERT_EQ(run_call([&] { dbgpmGetIncCorrTime(ctx(), ids, &n, s, e); }), "");
    ASSERT_EQ(n, c.windows) << c.gap;
    // From 5 minutes before the first to 5 minutes after the last.
    ldidate want_s = minutes_ago(105), want_e = minutes_ago(100 - c.gap - 5);
    ldiinter d;
    ASSERT_EQ(LdiDateDateSubtract(nullptr, nullptr, &s[0], &want_s, &d, 0), 0);
    // The seeded ages and the expected times are taken from the clock at slightly different
    // moments, so a difference under three seconds is accepted.
    EXPECT_LT(std::llabs(static_cast<long long>(d.sec)), 3);
    ASSERT_EQ(LdiDateDateSubtract(nullptr, nullptr, &e[n - 1], &want_e, &d, 0), 0);
    EXPECT_LT(std::llabs(static_cast<long long>(d.sec)), 3);
  }
}

TEST_F(PkgCreate, CorrelationFindsOthersButNeverTheGivenOrFlooded) {
  ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), 4, 5)), "");
  // The window around this incident runs from 65 to 55 minutes ago: 62 and 63 fall inside it, 90
  // and 300 don't.
  incident(1, 1, 60);
  incident(2, 1, 62);              // inside the window
  incident(3, 1, 62, 0, 1);        // inside, flood-controlled
  incident(4, 1, 63, 0, 2);        // inside, flood-controlled the other way
  incident(5, 1, 90);              // outside
  incident(6, 2, 300);             // shares a key of flag 2
  incident(7, 2, 300);             // its ECID key counts, but incident 1 gives no ECID key
  incident(8, 2, 300, 0, 2);       // shares a key, flood-controlled
  key(1, "SID", "42");
  // Stored with flag 0 and still found below, because the flag is asked only of the given
  // incident's keys.
  key(6, "SID", "42", 0);
  key(8, "SID", "42");
  key(1, "ECID", "e1", 0);         // not a correlation key of incident 1
  key(7, "ECID", "e1");
  uint64_t given[] = {1};
  ldidate s[100], e[100];
  uint16_t nw = 1;
  uint64_t out[100];
  uint16_t n = 100;
  ASSERT_EQ(run_call([&] {
              dbgpmGetIncCorrTime(ctx(), given, &nw, s, e);
              dbgpmUseIncCorrTime(ctx(), given, 1, s, e, nw, out, &n);
            }),
            "");
  // The given incident lies in its own window too, so its absence here shows that it is left out
  // on purpose.
  EXPECT_EQ(std::vector<uint64_t>(out, out + n), std::vector<uint64_t>({2}));
  char names[100][DBGPM_CKEY_SLOT], values[100][DBGPM_CKEY_SLOT];
  uint16_t nk = 50;
  // The 2 selects keys by flag, so SID comes back and ECID, stored on incident 1 with flag 0, does
  // not.
  ASSERT_EQ(run_call([&] { dbgpmGetIncCorrKey(ctx(), given, 1, 2, names, values, &nk); }), "");
  ASSERT_EQ(nk, 1u);
  EXPECT_STREQ(names[0], "SID");
  EXPECT_STREQ(values[0], "42");
  // The previous call replaced the capacity with its count, so it has to be set again before out
  // is reused.
  n = 100;
  ASSERT_EQ(run_call([&] { dbgpmUseIncCorrKey(ctx(), given, 1, names, values, nk, out, &n); }), "");
  // Incident 8 has the same SID but is flood-controlled, and incident 7 matches only through ECID,
  // which is not among the keys passed in.
  EXPECT_EQ(std::vector<uint64_t>(out, out + n), std::vector<uint64_t>({6}));
}

// An early pass takes the three oldest incidents plus a flagged one, and a late pass adds the
// three newest unless the early pass already took four. With four incidents the passes give 1, 2,
// 3 and 2, 3, 4, which merge into four without repeats.
TEST_F(PkgCreate, IncidentsStandingForAProblem) {
  struct Case {
    uint32_t count;
    std::set<uint32_t> flagged;   // positions (oldest 1) with flag bit 2
    std::vector<uint64_t> want;   // positions, ascending, repeats removed
  } cases[] = {
      {10, {}, {1, 2, 3, 8, 9, 10}},
      {4, {}, {1, 2, 3, 4}},
      {2, {}, {1, 2}},
      {10, {6}, {1, 2, 3, 6}},      // the early pass took four: no late pass
      {0, {}, {}},
  };
  uint64_t pid = 100, iid = 1000;
  for (const Case &c : cases) {
    ++pid;
    problem(pid, "P" + std::to_string(pid));
    // Positions become ids by first + p - 1. The first case has ids 1001 to 1010, so position 8 is
    // 1008.
    uint64_t first = iid + 1;
    // Ages fall as i rises, 999 minutes for the first and 990 for the tenth, so a higher position
    // is a newer incident.
    for (uint32_t i = 1; i <= c.count; ++i) incident(++iid, pid, 1000.0 - i, c.flagged.count(i) ? 2 : 0);
    incident(++iid, pid, 200 * 24 * 60);  // older than the cutoff
    // This would be the newest of all and the late pass would take it if flood control didn't rule
    // it out.
    incident(++iid, pid, 5, 0, 1);        // flood-controlled
    uint64_t out[100];
    uint16_t n = 100;
    ASSERT_EQ(run_call([&] { dbgpmGetIncsForPid(ctx(), &pid, 1, out, &n); }), "");
    std::vector<uint64_t> want;
    for (uint64_t p : c.want) want.push_back(first + p - 1);
    EXPECT_EQ(std::vector<uint64_t>(out, out + n), want) << c.count;
  }
  // The late pass alone (new contents): the newest three.
  uint64_t out[100];
  uint16_t n = 100;
  uint64_t p = 101;
  // The last argument 0 runs the late pass. Problem 101 is the first case, whose two extra
  // incidents, 1011 and 1012, must again stay out.
  ASSERT_EQ(run_call([&] { dbgpmPickIncForPid(ctx(), p, out, &n, 0); }), "");
  EXPECT_EQ(std::set<uint64_t>(out, out + n), std::set<uint64_t>({1008, 1009, 1010}));
  n = 100;
  p = 999;  // no such problem
  ASSERT_EQ(run_call([&] { dbgpmPickIncForPid(ctx(), p, out, &n, 1); }), "");
  // An unknown problem is not an error; it just yields no incidents.
  EXPECT_EQ(n, 0u);
}

TEST_F(PkgCreate, MainAndCorrelatedRows) {
  using Rows = std::map<uint64_t, std::pair<uint32_t, uint32_t>>;
  // One call on the package; the steps of a case run in order on the same package.
  struct Step {
    char op;       // 'a' add, 'r' remove
    uint64_t iid;
  };
  // Incidents 1 and 2 pull each other in through a shared key. Adding 1 makes 2 Correlated, and
  // naming 2 afterwards turns it into Main. A row excluded by a removal stays excluded when it is
  // merely correlated again, but is included once it is named itself.
  struct Case {
    const char *what;
    std::vector<Step> steps;
    Rows want;     // incident -> (type, exclude)
  } cases[] = {
      {"A then B", {{'a', 1}, {'a', 2}}, {{1, {0, 0}}, {2, {0, 0}}}},
      {"A alone", {{'a', 1}}, {{1, {0, 0}}, {2, {1, 0}}}},
      {"B excluded then A again", {{'a', 1}, {'r', 2}, {'a', 1}}, {{1, {0, 0}}, {2, {1, 1}}}},
      {"removed A named again", {{'a', 1}, {'r', 1}, {'a', 1}}, {{1, {0, 0}}, {2, {1, 0}}}},
      {"B removed stays a row", {{'a', 2}, {'r', 2}}, {{1, {1, 0}}, {2, {0, 1}}}},
  };
  // At 600 and 10 minutes old the two are far apart in time, and the level 1 used below correlates
  // by keys alone.
  incident(1, 1, 600);
  incident(2, 2, 10);
  key(1, "SID", "7");
  key(2, "SID", "7");
  for (const Case &c : cases) {
    // A new package per case keeps rows of earlier cases out of the comparison.
    uint64_t id = create(1);
    for (const Step &s : c.steps)
      ASSERT_EQ(rc(s.op == 'a' ? dbgpAddIncidents(ctx(), id, &s.iid, 1, 1) : dbgpRemoveIncidents(ctx(), id, &s.iid, 1)),
                "")
          << c.what;
    EXPECT_EQ(rows(id), c.want) << c.what;
  }
  // From outside without correlation: Correlated and included.
  uint64_t id = create(1), a = 1;
  ASSERT_EQ(rc(dbgpAddIncidents(ctx(), id, &a, 1, 0)), "");
  EXPECT_EQ(rows(id), (Rows{{1, {1, 0}}}));
  // Adding an incident also stamps the package's update time.
  EXPECT_NE(pkg(id).update_time.len, 0u);
}

TEST_F(PkgCreate, LevelOneCorrelatesByKeysOnly) {
  incident(1, 1, 30);
  incident(2, 2, 31);  // a minute apart, no shared key
  incident(3, 3, 500);
  key(1, "SID", "9");
  key(3, "SID", "9");
  using Rows = std::map<uint64_t, std::pair<uint32_t, uint32_t>>;
  // Incident 3 shares the key and joins at each level despite its age. Incident 2 has only its
  // time in common with incident 1, so it joins at levels 2 and 4.
  for (uint32_t level : {1u, 2u, 4u}) {
    uint64_t id = create(level), a = 1;
    ASSERT_EQ(rc(dbgpAddIncidents(ctx(), id, &a, 1, 1)), "");
    Rows want{{1, {0, 0}}, {3, {1, 0}}};
    if (level != 1) want[2] = {1, 0};
    EXPECT_EQ(rows(id), want) << level;
  }
}

TEST_F(PkgCreate, ArgumentChecksWriteNothing) {
  uint64_t id = create(2);
  // The incidents are a minute apart, 1001 to 1101 minutes old, which lets the last one correlate
  // by time further down.
  for (uint64_t i = 1; i <= 101; ++i) incident(i, 1, 1000 + double(i));
  std::vector<uint64_t> ids;
  for (uint64_t i = 1; i <= 101; ++i) ids.push_back(i);
  incident(200, 2, 5, 0, 2);
  // No incident or problem 300 exists. The same variable serves as the output id of the refused
  // creations, and the last case can report 300 only if they left it untouched.
  uint64_t missing = 300, flooded = 200;
  struct Case {
    std::function<int()> call;
    const char *err;
  } cases[] = {
      {[&] { return dbgpAddIncidents(ctx(), id, ids.data(), 101, 1); }, "49402(4,101,100)"},
      {[&] { return dbgpAddIncidents(ctx(), 0, ids.data(), 1, 1); }, "49401(2)"},
      {[&] { return dbgpAddIncidents(ctx(), id + 50, ids.data(), 1, 1); }, "49404"},
      {[&] { return dbgpAddIncidents(ctx(), id, &missing, 1, 1); }, "49431(300)"},
      {[&] { return dbgpAddIncidents(ctx(), id, &flooded, 1, 1); }, "49435(200)"},
      {[&] { return dbgpRemoveIncidents(ctx(), id, ids.data(), 1); }, "49433(1)"},
      {[&] { return dbgpAddTimeRange(ctx(), id, nullptr, nullptr); }, "49401(3)"},
      {[&] { return dbgpAddSeconds(ctx(), id, 0); }, "49401(3)"},
      {[&] { return dbgpRemoveProblems(ctx(), id, &missing, 1); }, "49432(300)"},
      {[&] { return dbgpCreatePackageFromInc(ctx(), &missing, 0, ids.data(), 101); }, "49402(5,101,100)"},
      {[&] { return dbgpCreatePackageFromInc(ctx(), &missing, 0, &flooded, 1); }, "49435(200)"},
      {[&] { return dbgpCreatePackageFromPid(ctx(), &missing, 0, &missing, 1); }, "49430(300)"},
  };
  // The calls run in order against one package, and the check after the loop would catch a row
  // left by any of them.
  for (const Case &c : cases) {
    std::string e = rc(c.call());
    EXPECT_NE(e.find(c.err), std::string::npos) << c.err << ": " << e;
  }
  EXPECT_TRUE(rows(id).empty());
  // Refused creations made no package.
  uint64_t next = create(2);
  // Consecutive ids show that the refused creations didn't use one up either.
  EXPECT_EQ(next, id + 1);
  // A hundred are taken; the hundred-and-first joins by its time.
  ASSERT_EQ(rc(dbgpAddIncidents(ctx(), id, ids.data(), 100, 1)), "");
  auto r = rows(id);
  EXPECT_EQ(r.size(), 101u);
  // Incident 101 wasn't named but is one minute older than incident 100, so level 2 brings it in
  // as Correlated.
  EXPECT_EQ(r[101], std::make_pair(1u, 0u));
  EXPECT_EQ(r[100], std::make_pair(0u, 0u));
}

TEST_F(PkgCreate, FloodControlledIncidentsOfEitherKindAreNotCorrelated) {
  // Incident 2 correlates with 1 by key but is flood-controlled (2): the
  // addition of 1 goes on without it.
  incident(1, 1, 30);
  // At 400 minutes against 30 the shared key is the only link to incident 1, and flood control
  // overrides it.
  incident(2, 1, 400, 0, 2);
  key(1, "SID", "5");
  key(2, "SID", "5");
  uint64_t id = create(2), a = 1;
  ASSERT_EQ(rc(dbgpAddIncidents(ctx(), id, &a, 1, 1)), "");
  EXPECT_EQ(rows(id).size(), 1u);
  uint64_t pid = 1, out[100];
  uint16_t n = 100;
  // Picking incidents for the problem skips the flood-controlled one as well, although both belong
  // to problem 1.
  ASSERT_EQ(run_call([&] { dbgpmGetIncsForPid(ctx(), &pid, 1, out, &n); }), "");
  EXPECT_EQ(std::vector<uint64_t>(out, out + n), std::vector<uint64_t>({1}));
}

TEST_F(PkgCreate, TimeRangesOnlyWiden) {
  uint64_t id = create(2);
  // No incident in the last hour: the range still covers it.
  ASSERT_EQ(rc(dbgpAddSeconds(ctx(), id, 3600)), "");
  dbgpm_pkgrec r = pkg(id);
  ASSERT_EQ(r.begin_time.len, 20u);
  ASSERT_EQ(r.end_time.len, 20u);
  EXPECT_EQ(r.name_len, 0u);  // nothing added, no name
  ldidate b, e, hour = minutes_ago(60), nowish = minutes_ago(0);
  // The record holds times as raw bytes with a length of 20, so they are copied into a date before
  // being compared.
  memcpy(&b, r.begin_time.val, sizeof b);
  memcpy(&e, r.end_time.val, sizeof e);
  int32_t o = 0;
  ASSERT_EQ(LdiDateCompare(&b, &hour, &o), 0);
  // The call computed its start before this test took its own mark an hour back, so the stored
  // start can be earlier or equal but not later.
  EXPECT_LE(o, 0);
  ASSERT_EQ(LdiDateCompare(&e, &nowish, &o), 0);
  EXPECT_LE(o, 0);
  // A narrower range inside changes nothing.
  ldidate s2 = minutes_ago(30), e2 = minutes_ago(20);
  ASSERT_EQ(rc(dbgpAddTimeRange(ctx(), id, &s2, &e2)), "");
  dbgpm_pkgrec r2 = pkg(id);
  // The range of 30 to 20 minutes ago lies within the stored hour, so both ends must be the same
  // to the byte.
  EXPECT_EQ(memcmp(r2.begin_time.val, r.begin_time.val, 20), 0);
  EXPECT_EQ(memcmp(r2.end_time.val, r.end_time.val, 20), 0);
  // Incidents in a range are added and name the package.
  problem(9, "ORA 1 range");
  incident(1, 9, 120);
  incident(2, 9, 125, 0, 1);
  // Incidents 1 and 2, 120 and 125 minutes old, are both in this range, but the second is
  // flood-controlled and gets no row.
  ldidate s3 = minutes_ago(180), e3 = minutes_ago(100);
  ASSERT_EQ(rc(dbgpAddTimeRange(ctx(), id, &s3, &e3)), "");
  using Rows = std::map<uint64_t, std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(rows(id), (Rows{{1, {0, 0}}}));
  r2 = pkg(id);
  EXPECT_EQ(std::string(r2.name, 8), "ORA1rang") << std::string(r2.name, r2.name_len);
  EXPECT_EQ(uint64_t(r2.driving_incident), 1u);
  EXPECT_EQ(uint64_t(r2.problem_id), 9u);
  // The range starts 180 minutes ago, before the stored start of about 60, so the start moves back
  // to exactly the given time.
  EXPECT_EQ(memcmp(r2.begin_time.val, &s3, 20), 0);
}

TEST_F(PkgCreate, PackageTimeRangeForFinalization) {
  // Setting 5 is the number of hours the range is widened by on each side.
  ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), 5, 24)), "");
  uint64_t id = create(2);
  dbgpm_pkgrec r = pkg(id);
  ldidate created, s, e;
  memcpy(&created, r.creation_time.val, sizeof created);
  ASSERT_EQ(run_call([&] { dbgpmGetPkgTimeRange(ctx(), id, &s, &e); }), "");
  ldiinter d;
  ASSERT_EQ(LdiDateDateSubtract(nullptr, nullptr, &created, &s, &d, 0), 0);
  // Without incidents both ends are computed from the stored creation time, so the distance is
  // exact and needs no tolerance.
  EXPECT_EQ(d.sec, 24 * 3600);
  ASSERT_EQ(LdiDateDateSubtract(nullptr, nullptr, &e, &created, &d, 0), 0);
  EXPECT_EQ(d.sec, 24 * 3600);
  // With incidents: from the earliest to the latest, widened.
  incident(1, 1, 600);
  incident(2, 1, 60);
  for (uint64_t i : {1, 2}) {
    dbgpm_pkgincrec row = pkt::pinc(id, i, i == 1 ? 1 : 0, 0, 1);
    ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &row); }), "");
  }
  ASSERT_EQ(run_call([&] { dbgpmGetPkgTimeRange(ctx(), id, &s, &e); }), "");
  // The earliest incident is 600 minutes old and the widening adds 1440, so the range starts 2040
  // minutes ago.
  ldidate first = minutes_ago(600 + 24 * 60);
  ASSERT_EQ(LdiDateDateSubtract(nullptr, nullptr, &s, &first, &d, 0), 0);
  EXPECT_LT(std::llabs(static_cast<long long>(d.sec)), 3);
}

// Only a Main incident with a flagged file that is present on disk can be chosen. In the first
// case that rules out 1 (file gone), 2 (not flagged) and 4 (type 1), leaving 3.
TEST_F(PkgCreate, DrivingIncidentHasAnExistingFlaggedFile) {
  std::string dir = home() + "/trace/";
  for (const char *n : {"b.trc", "c.trc"}) std::ofstream(dir + n) << n;
  auto file = [&](uint64_t iid, const std::string &name, uint32_t flags) {
    dbgrifr fr;
    memset(&fr, 0, sizeof fr);
    fr.iid = iid;
    fr.flags = flags;
    // The handle is initialised before its location is filled in from the path.
    ASSERT_EQ(dbgrfifh_init_filehdl(ctx(), &fr.bfile), 1);
    ASSERT_EQ(dbgrfcsf_convert_string_fileloc(ctx(), (dir + name).c_str(), 0, &fr.bfile.location), 1);
    ASSERT_EQ(run_call([&] { dbgrimafi_add_incfile_immed(ctx(), &fr, 0); }), "");
  };
  file(1, "gone.trc", 1);  // flagged, missing on disk
  file(2, "c.trc", 0);     // exists, not flagged
  file(3, "b.trc", 1);     // exists, flagged
  file(4, "b.trc", 1);     // exists, flagged, but only correlated
  struct Case {
    std::vector<std::pair<uint64_t, uint32_t>> incs;  // id, type
    uint64_t want;
  } cases[] = {
      {{{1, 0}, {2, 0}, {3, 0}, {4, 1}}, 3},
      {{{1, 0}, {2, 0}, {4, 1}}, 0},
      {{{4, 1}}, 0},
      {{}, 0},
  };
  for (const Case &c : cases) {
    dbgpcefctx cef;
    memset(&cef, 0, sizeof cef);
    for (auto &[id, type] : c.incs) {
      // Both arrays are filled at the same index; the count moves on only after the second one is
      // written.
      cef.incids[cef.inccnt] = id;
      cef.inctypes[cef.inccnt++] = type;
    }
    // A value that is no incident of any case shows that the call itself writes 0 when it finds
    // none.
    cef.driving_iid = 99;
    ASSERT_EQ(run_call([&] { dbgpmPickDrivingInc(ctx(), &cef); }), "");
    EXPECT_EQ(cef.driving_iid, c.want) << c.incs.size();
  }
}

TEST_F(PkgCreate, RemovingProblemsTakesEveryIncidentBeyondAHundred) {
  uint64_t id = create(2);
  // A caller may name at most 100 incidents in one call, but a single problem can cover more rows,
  // and all 150 have to be excluded. The rows are inserted directly, without incidents behind
  // them.
  for (uint64_t i = 1; i <= 150; ++i) {
    dbgpm_pkgincrec row = pkt::pinc(id, i, 0, 0, 5);
    ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &row); }), "");
  }
  dbgpm_pkgincrec other = pkt::pinc(id, 500, 0, 0, 6);
  ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &other); }), "");
  uint64_t pid = 5;
  ASSERT_EQ(rc(dbgpRemoveProblems(ctx(), id, &pid, 1)), "");
  auto r = rows(id);
  ASSERT_EQ(r.size(), 151u);
  // Removal marks rows instead of deleting them, so all 151 are still there and only the one of
  // problem 6 stays included.
  for (auto &[iid, te] : r) EXPECT_EQ(te.second, iid == 500 ? 0u : 1u) << iid;
}

TEST_F(PkgCreate, DrivingProblemIsTheEarliestOfAllMainIncidents) {
  uint64_t id = create(2);
  problem(77, "EARLY one");
  // 1100 Main incidents; the earliest is the last by id.
  for (uint64_t i = 1; i <= 1100; ++i) {
    // The earliest incident has the highest id, so a search that ended after a first batch by id
    // would settle on problem 1 instead of 77.
    incident(i, i == 1100 ? 77 : 1, i == 1100 ? 5000 : 100);
    dbgpm_pkgincrec row = pkt::pinc(id, i, 0, 0, i == 1100 ? 77 : 1);
    ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &row); }), "");
  }
  ASSERT_EQ(run_call([&] { dbgpmSetDefPkgName(ctx(), id); }), "");
  dbgpm_pkgrec r = pkg(id);
  EXPECT_EQ(uint64_t(r.driving_incident), 1100u);
  EXPECT_EQ(uint64_t(r.problem_id), 77u);
  EXPECT_EQ(std::string(r.name, 9), "EARLYone_");
}

TEST_F(PkgCreate, CreateWithContents) {
  problem(3, "DUD 1 main");
  incident(1, 3, 50);
  incident(2, 4, 52);   // time-correlated
  uint64_t id = 0, a = 1;
  // Incident 2 is two minutes older than incident 1 and comes in by time at level 2. Each later
  // creation overwrites id, so the checks after it concern the new package.
  ASSERT_EQ(rc(dbgpCreatePackageFromInc(ctx(), &id, 2, &a, 1)), "");
  using Rows = std::map<uint64_t, std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(rows(id), (Rows{{1, {0, 0}}, {2, {1, 0}}}));
  dbgpm_pkgrec r = pkg(id);
  EXPECT_EQ(std::string(r.name, 9), "DUD1main_");
  EXPECT_TRUE(is_dir(dir_of(id, 1)));
  uint64_t pid = 4;
  // Level 1 ignores time, so incident 1 stays out although it is still only two minutes away.
  ASSERT_EQ(rc(dbgpCreatePackageFromPid(ctx(), &id, 1, &pid, 1)), "");
  EXPECT_EQ(rows(id), (Rows{{2, {0, 0}}}));
  const char *keys[] = {"DUD 1 main"};
  ASSERT_EQ(rc(dbgpCreatePackageFromPkey(ctx(), &id, 1, keys, 1)), "");
  EXPECT_EQ(rows(id), (Rows{{1, {0, 0}}}));
  ASSERT_EQ(rc(dbgpRemoveProblemKeys(ctx(), id, keys, 1)), "");
  EXPECT_EQ(rows(id), (Rows{{1, {0, 1}}}));
  // Both incidents, 50 and 52 minutes old, fall within the last 3600 seconds.
  ASSERT_EQ(rc(dbgpCreatePackageFromSeconds(ctx(), &id, 1, 3600)), "");
  EXPECT_EQ(rows(id).size(), 2u);
  EXPECT_EQ(uint64_t(pkg(id).driving_incident), 2u);  // the older one
  EXPECT_EQ(uint64_t(pkg(id).problem_id), 4u);
  // New contents: the newest incidents of the package's problems.
  incident(5, 3, 1);
  incident(6, 8, 1);  // a problem the package does not hold
  ASSERT_EQ(rc(dbgpAddNewContents(ctx(), id)), "");
  auto after = rows(id);
  EXPECT_EQ(after.count(6), 0u);
  ASSERT_EQ(after.count(5), 1u);
  EXPECT_EQ(after[5], std::make_pair(0u, 0u));
  uint32_t mp = 0, cp = 0, mi = 0, ci = 0;
  ASSERT_EQ(run_call([&] { dbgpmGetNumByPkgId(ctx(), id, &mp, &cp, &mi, &ci); }), "");
  // The package now holds problems 3 and 4 with incidents 1, 2 and 5, which makes two problems and
  // three incidents over both types.
  EXPECT_EQ(mp + cp, 2u);
  EXPECT_EQ(mi + ci, 3u);
  uint32_t cnt = 0;
  ASSERT_EQ(run_call([&] { dbgpmReadIncCntByPid(ctx(), 3, id, &cnt); }), "");
  EXPECT_EQ(cnt, 2u);
  // Package id 0 counts the problem's incidents in the whole repository instead of in one package.
  ASSERT_EQ(run_call([&] { dbgpmReadIncCntByPid(ctx(), 4, 0, &cnt); }), "");
  EXPECT_EQ(cnt, 1u);  // incident 2 in the repository
}

// Adds and removes at random against a model of each row's type and
// exclude state.
TEST_F(PkgCreate, RandomAddsAndRemovesFollowTheModel) {
  // Ages 1000 minutes apart and level 1 leave the shared keys as the only source of correlation.
  for (uint64_t i = 1; i <= 8; ++i) incident(i, i % 3 + 1, 1000.0 * double(i));
  key(1, "SID", "1");
  key(2, "SID", "1");
  key(5, "SID", "2");
  key(6, "SID", "2");
  uint64_t id = create(1);
  std::map<uint64_t, std::pair<uint32_t, uint32_t>> model;
  // The fixed seed repeats the same sequence of steps in each run, so a failing step number can be
  // reproduced.
  std::mt19937 rng(7);
  // Mirrors the keys above: 1 pairs with 2 and 5 with 6, while 0 means no partner.
  auto partner = [](uint64_t i) -> uint64_t { return i == 1 ? 2 : i == 2 ? 1 : i == 5 ? 6 : i == 6 ? 5 : 0; };
  for (int step = 0; step < 40; ++step) {
    uint64_t i = rng() % 8 + 1;
    bool add = rng() % 3 != 0;
    if (add) {
      ASSERT_EQ(rc(dbgpAddIncidents(ctx(), id, &i, 1, 1)), "") << step;
      if (uint64_t p = partner(i)) {
        // A partner that already has a row keeps it unchanged: a Main one isn't turned into
        // Correlated, and an excluded one isn't taken back.
        if (!model.count(p)) model[p] = {1, 0};
      }
      model[i] = {0, 0};
    } else {
      std::string e = rc(dbgpRemoveIncidents(ctx(), id, &i, 1));
      // Removing an incident without a row is refused, while removing one that is already excluded
      // succeeds and changes nothing.
      if (!model.count(i)) {
        EXPECT_NE(e.find("49433"), std::string::npos) << step;
        continue;
      }
      ASSERT_EQ(e, "") << step;
      model[i].second = 1;
    }
    ASSERT_EQ(rows(id), model) << "step " << step;
  }
}

// A child killed at many points of a creation leaves no package row, or
// one whose directories exist and whose incident rows are whole.
TEST_F(PkgCreate, CreationKilledMidwayLeavesAWholePackageOrNone) {
  for (uint64_t i = 1; i <= 6; ++i) incident(i, 1, 10.0 * double(i));
  uint64_t ids[] = {1, 2, 3, 4, 5, 6};
  auto run = [&](long delay_us) {
    pid_t child = fork();
    if (child == 0) {
      uint64_t id = 0;
      // _exit ends the child without running destructors or exit handlers, which belong to the
      // parent's test and its temporary home.
      _exit(dbgpCreatePackageFromInc(ctx(), &id, 2, ids, 6) ? 0 : 1);
    }
    // A negative delay lets the child run to its end.
    if (delay_us >= 0) {
      usleep(useconds_t(delay_us));
      kill(child, SIGKILL);
    }
    int st = 0;
    // Waiting makes sure the child is gone before the next run starts or the store is read.
    waitpid(child, &st, 0);
    return st;
  };
  // One whole run gives the length; the kills are spread over it.
  auto t0 = std::chrono::steady_clock::now();
  int st = run(-1);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  long whole = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
  int killed = 0;
  for (int i = 0; i < 16; ++i) {
    // The delays go from 0 to 15/16 of the whole run: if that took 1600 microseconds, the kills
    // come 100 apart.
    st = run(whole * i / 16);
    // A child that finished before its signal reports a normal exit and isn't counted.
    killed += WIFSIGNALED(st);
  }
  EXPECT_GT(killed, 0);
  // Every package row left behind is whole.
  for (uint64_t id = 1; id <= 40; ++id) {
    dbgpm_pkgrec r;
    int found = 0;
    ASSERT_EQ(run_call([&] { found = dbgpmReadPkg(ctx(), id, &r); }), "");
    if (!found) continue;
    EXPECT_TRUE(is_dir(dir_of(id, 0))) << id;
    EXPECT_TRUE(is_dir(dir_of(id, 1))) << id;
    for (auto &[iid, te] : rows(id)) {
      dbgpm_pkgincrec row;
      ASSERT_EQ(run_call([&] { dbgpmReadPkgInc(ctx(), id, iid, &row); }), "");
      // All six incidents belong to problem 1, so any other value would mean a row that was only
      // partly filled.
      EXPECT_EQ(uint64_t(row.problem_id), 1u) << iid;
      EXPECT_LE(row.type, 1u);
      EXPECT_EQ(row.exclude, 0u);
    }
  }
}
