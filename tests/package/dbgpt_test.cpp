// Remote correlation keys: the correlation-keys document written, read
// back and used against a seeded incident store, and the records of
// correlated remote packages.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "diag/package/dbgpt.h"
#include "diag/incident/dbgrim_up.h"
#include "platform/nls/ldi.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

using pkt::minutes_ago;

// Equal to the microsecond, the precision the document carries.
bool same_time(const ldidate &a, const ldidate &b) {
  ldiinter d;
  EXPECT_EQ(LdiDateDateSubtract(nullptr, nullptr, &a, &b, &d, 9), 0);
  int64_t ns = d.sec * 1000000000 + int64_t(d.nsec);
  if (!(ns > -1000 && ns < 1000)) ADD_FAILURE() << "apart by " << d.sec << " s " << d.nsec << " ns";
  return ns > -1000 && ns < 1000;
}

// A name and its value share the same index. The arrays start zeroed, so unused slots are empty
// strings.
struct Keys {
  char names[100][DBGPM_CKEY_SLOT] = {};
  char values[100][DBGPM_CKEY_SLOT] = {};
};

int g_trace_calls = 0;
// This takes the place of the trace file search and only counts its calls. The seam is a plain
// function pointer and can carry no state, hence the global counter.
int count_trace_windows(dbgc *, const ldidate *, const ldidate *, int (*)(dbgc *, void *, dbgvf_fentry *), void *,
                        uint32_t) {
  ++g_trace_calls;
  return 1;
}

class PkgRemote : public PkgTest {
 protected:
  // A software home without the identifier program.
  void SetUp() override {
    PkgTest::SetUp();
    software_home(repo.tmp());
  }
  // Writes a document in place of an older one.
  std::string write(const ldidate *s, const ldidate *e, uint16_t nw, const Keys &k, uint16_t nk,
                    const std::string &path, uint32_t level) {
    // unlink fails when there is no older document, and that result is deliberately of no
    // interest.
    unlink(path.c_str());
    return run_call([&] { dbgpmCreateCorrelationFile(ctx(), s, e, nw, k.names, k.values, nk, path.c_str(), level); });
  }
  // The problem row is added only when the problem differs from that of the previous call.
  // Incidents of one problem must therefore be added one after another: the order 1, 2, 1 would
  // insert problem 1 twice.
  void incident(uint64_t iid, uint64_t pid, double ago, uint32_t flood = 0) {
    ASSERT_EQ(insert_incident(iid, pid, ago, 0, flood), "");
    if (pid != last_pid_) {
      insert_problem(pid, "PRB " + std::to_string(pid));
      last_pid_ = pid;
    }
  }
  void key(uint64_t iid, const std::string &name, const std::string &value, uint32_t flags) {
    ASSERT_EQ(insert_key(iid, name, value, flags), "");
  }
  uint64_t create(uint32_t level) {
    uint64_t id = 0;
    EXPECT_EQ(rc(dbgpCreatePackage(ctx(), &id, level)), "");
    return id;
  }
  dbgpm_pkgrec pkg(uint64_t id) {
    dbgpm_pkgrec r;
    EXPECT_EQ(run_call([&] { dbgpmReadPkg(ctx(), id, &r); }), "");
    return r;
  }
  // n goes in as the room in both arrays and comes back as the number of entries filled.
  std::map<uint64_t, uint32_t> types(uint64_t pkgid) {
    uint64_t ids[200];
    uint32_t t[200];
    uint16_t n = 200;
    EXPECT_EQ(run_call([&] { dbgpmGetIncArray(ctx(), pkgid, ids, t, &n, 0); }), "");
    std::map<uint64_t, uint32_t> m;
    for (uint16_t i = 0; i < n; ++i) m[ids[i]] = t[i];
    return m;
  }
  // nw and nk are handed in as capacities and come back as counts, so a Doc must be fresh for each
  // read. The level starts at 99, so one that is never set is noticed.
  struct Doc {
    ldidate s[100], e[100];
    uint16_t nw = 100, nk = 50;
    Keys k;
    uint32_t level = 99;
  };
  std::string read(const std::string &path, Doc *d) {
    return run_call([&] {
      dbgpmReadCorrelationFile(ctx(), d->s, d->e, &d->nw, d->k.names, d->k.values, &d->nk, path.c_str(), &d->level);
    });
  }
  std::string doc_path(const char *name) { return repo.tmp() + "/" + name; }
  // The stream is a temporary that is closed at the end of the statement, so the text is in the
  // file before anything reads it.
  void put(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
  uint64_t last_pid_ = 0;
};

}  // namespace

TEST_F(PkgRemote, DocumentReadsBackWithItsWindowsKeysAndLevel) {
  ldidate s[3] = {minutes_ago(300), minutes_ago(200), minutes_ago(100)};
  ldidate e[3] = {minutes_ago(290), minutes_ago(190), minutes_ago(90)};
  Keys k;
  const char *names[] = {"SID", "ECID", "LONG"};
  std::string longval(120, 'v');
  // The second value holds characters that mean something in XML, so it survives only if they are
  // escaped on writing and restored on reading.
  const char *values[] = {"42", "e-1 & <x>", longval.c_str()};
  for (int i = 0; i < 3; ++i) {
    strcpy(k.names[i], names[i]);
    // The long value is already cut here to what a slot can hold, terminator included.
    snprintf(k.values[i], DBGPM_CKEY_SLOT, "%s", values[i]);
  }
  std::string path = doc_path("ck.xml");
  for (uint32_t level : {1u, 2u, 4u}) {
    ASSERT_EQ(write(s, e, 3, k, 3, path, level), "");
    // The previous round left the counts of its read in the old object, which would now act as
    // capacities.
    Doc d;
    ASSERT_EQ(read(path, &d), "");
    EXPECT_EQ(d.level, level);
    ASSERT_EQ(d.nw, 3u);
    ASSERT_EQ(d.nk, 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(same_time(d.s[i], s[i])) << i;
      EXPECT_TRUE(same_time(d.e[i], e[i])) << i;
      EXPECT_STREQ(d.k.names[i], names[i]);
    }
    EXPECT_STREQ(d.k.values[1], "e-1 & <x>");
    // A value longer than a key slot travels cut to 79 characters.
    EXPECT_EQ(std::string(d.k.values[2]), std::string(DBGPT_KEY_MAX, 'v'));
  }
  // Smaller capacities take the first entries only.
  Doc d;
  // The document holds three windows and three keys, so room for two and one shows that each limit
  // works by itself.
  d.nw = 2;
  d.nk = 1;
  ASSERT_EQ(read(path, &d), "");
  EXPECT_EQ(d.nw, 2u);
  EXPECT_EQ(d.nk, 1u);
  EXPECT_TRUE(same_time(d.s[1], s[1]));
}

TEST_F(PkgRemote, ReaderPairsTextsByPositionAndFixesTheLevel) {
  // In the first row three names meet two values, so only two pairs are made and C is dropped. An
  // empty value element makes no pair either. Levels 3 and "4x" become 0, as does a level that is
  // absent. Times that cannot be read raise an error instead of being skipped.
  struct Case {
    const char *body;
    uint16_t keys;
    uint32_t level;
    const char *err;
  } cases[] = {
      {"<CORRELATION_LEVEL>2</CORRELATION_LEVEL><KEY_DATA><KEY_NAME>A</KEY_NAME><KEY_VALUE>1</KEY_VALUE></KEY_DATA>"
       "<KEY_DATA><KEY_NAME>B</KEY_NAME><KEY_VALUE>2</KEY_VALUE></KEY_DATA><KEY_DATA><KEY_NAME>C</KEY_NAME></KEY_DATA>",
       2, 2, nullptr},
      {"<CORRELATION_LEVEL>3</CORRELATION_LEVEL>", 0, 0, nullptr},
      {"<CORRELATION_LEVEL>4x</CORRELATION_LEVEL>", 0, 0, nullptr},
      {"<KEY_DATA><KEY_NAME>A</KEY_NAME><KEY_VALUE/></KEY_DATA>", 0, 0, nullptr},
      {"<CORRELATION_LEVEL>4</CORRELATION_LEVEL><TIME_DATA><BEGIN_TIME>yesterday</BEGIN_TIME>"
       "<END_TIME>today</END_TIME></TIME_DATA>",
       0, 4, "dbgpmReadCorrelationFile_1"},
      {"<CORRELATION_LEVEL>1", 0, 0, "31011"},
  };
  std::string path = doc_path("in.xml");
  for (const Case &c : cases) {
    // The body is put inside the root element, so the last row, whose level element is never
    // closed, makes the document malformed.
    put(path, std::string("<CORRELATION_DATA>") + c.body + "</CORRELATION_DATA>");
    Doc d;
    std::string err = read(path, &d);
    if (c.err) {
      EXPECT_NE(err.find(c.err), std::string::npos) << c.body << ": " << err;
      // After an error the counts and the level are not checked, so those columns carry no meaning
      // in such rows.
      continue;
    }
    ASSERT_EQ(err, "") << c.body;
    EXPECT_EQ(d.nk, c.keys) << c.body;
    EXPECT_EQ(d.level, c.level) << c.body;
    EXPECT_EQ(d.nw, 0u);
  }
}

TEST_F(PkgRemote, GetWritesWindowsAndFlaggedKeysOfMainIncidents) {
  std::string path = doc_path("get.xml");
  // No Main incidents and no time range: the level only.
  uint64_t empty = create(4);
  // An existing file stands at the path, so the call has to replace its contents.
  put(path, "old");
  ASSERT_EQ(rc(dbgpGetRemoteCk(ctx(), empty, path.c_str())), "");
  Doc d;
  ASSERT_EQ(read(path, &d), "");
  EXPECT_EQ(d.level, 4u);
  EXPECT_EQ(d.nw, 0u);
  EXPECT_EQ(d.nk, 0u);
  // A time range of its own: exactly that window.
  ldidate b = minutes_ago(50), e = minutes_ago(40);
  ASSERT_EQ(run_call([&] { dbgpmSetPkgTimeRange(ctx(), empty, &b, &e); }), "");
  ASSERT_EQ(rc(dbgpGetRemoteCk(ctx(), empty, path.c_str())), "");
  // The last read set both counts to 0, and reading into the same object again would leave no room
  // for the window.
  d = Doc();
  ASSERT_EQ(read(path, &d), "");
  ASSERT_EQ(d.nw, 1u);
  EXPECT_TRUE(same_time(d.s[0], b));
  EXPECT_TRUE(same_time(d.e[0], e));
  // Main incidents far apart: a window each; only keys flagged 4 travel.
  incident(1, 1, 500);
  incident(2, 1, 100);
  key(1, "SID", "42", 4);
  // Flags 6 include 4, so this key travels, while the next one with flags 2 does not. Two of the
  // three keys reach the document.
  key(2, "ECID", "e2", 6);
  key(2, "PID", "9", 2);
  uint64_t id = create(2);
  uint64_t iids[] = {1, 2};
  // The incidents lie 400 minutes apart and so get separate windows instead of a shared one.
  ASSERT_EQ(rc(dbgpAddIncidents(ctx(), id, iids, 2, 1)), "");
  ASSERT_EQ(rc(dbgpGetRemoteCk(ctx(), id, path.c_str())), "");
  d = Doc();
  ASSERT_EQ(read(path, &d), "");
  EXPECT_EQ(d.level, 2u);
  EXPECT_EQ(d.nw, 2u);
  ASSERT_EQ(d.nk, 2u);
  EXPECT_STREQ(d.k.names[0], "SID");
  EXPECT_STREQ(d.k.names[1], "ECID");
  // Package id 0 is refused as argument 2 before any lookup, while an unknown id raises the error
  // for a missing package.
  EXPECT_NE(rc(dbgpGetRemoteCk(ctx(), 0, path.c_str())).find("49401(2)"), std::string::npos);
  EXPECT_NE(rc(dbgpGetRemoteCk(ctx(), id + 10, path.c_str())).find("49404"), std::string::npos);
}

TEST_F(PkgRemote, CheckFindsIncidentsByKeyOrTime) {
  incident(1, 1, 300);
  incident(2, 1, 30, 1);           // flood-controlled
  key(1, "SID", "42", 0);
  key(2, "SID", "77", 2);
  std::string path = doc_path("chk.xml");
  ldidate s[1] = {minutes_ago(35)}, e[1] = {minutes_ago(25)};
  // nwin sets how many windows are written. With 0 only the key can match; in the last row the key
  // matches nothing, so only the window could find an incident.
  struct Case {
    const char *name, *value;
    uint16_t nwin;
    uint32_t found;
  } cases[] = {
      {"SID", "42", 0, 1},   // equal name and value, whatever the key's flags
      {"SID", "43", 0, 0},
      {"SID", "77", 0, 0},   // only a flood-controlled incident has it
      {"X", "1", 1, 0},      // the window holds only the flood-controlled one
  };
  for (const Case &c : cases) {
    Keys k;
    strcpy(k.names[0], c.name);
    strcpy(k.values[0], c.value);
    ASSERT_EQ(write(s, e, c.nwin, k, 1, path, 2), "");
    // 9 is neither of the possible answers, so the call must have set the result.
    uint32_t found = 9;
    ASSERT_EQ(rc(dbgpChkRemoteCk(ctx(), path.c_str(), &found)), "");
    EXPECT_EQ(found, c.found) << c.name << "=" << c.value;
  }
  // The document at the path is still that of the last case, with its window from 35 to 25 minutes
  // ago. The new incident at 30 minutes is not flood-controlled, so the same document now finds
  // one.
  incident(3, 2, 30);
  uint32_t found = 0;
  ASSERT_EQ(rc(dbgpChkRemoteCk(ctx(), path.c_str(), &found)), "");
  EXPECT_EQ(found, 1u);
  std::string missing = doc_path("none.xml");
  EXPECT_NE(rc(dbgpChkRemoteCk(ctx(), missing.c_str(), &found)).find("49427"), std::string::npos);
}

// 70 incidents match by time and 70 others by key, 140 in all, so neither group can fill the limit
// of 100 and the two together exceed it.
TEST_F(PkgRemote, UseAddsMatchesAndTraceFilesByLevel) {
  for (uint64_t i = 1; i <= 70; ++i) incident(i, 1, 100);          // inside the first window
  for (uint64_t i = 71; i <= 140; ++i) {                           // matched by key
    // These lie 1000 minutes back, far outside both windows, so only the key can bring them in.
    incident(i, 2, 1000);
    key(i, "SID", "7", 0);
  }
  ldidate s[2] = {minutes_ago(110), minutes_ago(60)}, e[2] = {minutes_ago(90), minutes_ago(50)};
  Keys k;
  strcpy(k.names[0], "SID");
  strcpy(k.values[0], "7");
  std::string path = doc_path("use.xml");
  dbgpm_trace_files_seam = count_trace_windows;
  // Level 4 asks for trace files once although the document has two windows, level 2 once for each
  // window, and levels 3 and 1 not at all.
  struct Case {
    uint32_t level;
    int trace_calls;
  } cases[] = {{4, 1}, {2, 2}, {3, 0}, {1, 0}};
  for (const Case &c : cases) {
    ASSERT_EQ(write(s, e, 2, k, 1, path, c.level), "");
    // Each level gets a new package, since incidents left by an earlier round would count towards
    // the limit.
    uint64_t id = create(2);
    g_trace_calls = 0;
    ASSERT_EQ(rc(dbgpUseRemoteCk(ctx(), id, path.c_str())), "") << c.level;
    EXPECT_EQ(g_trace_calls, c.trace_calls) << c.level;
    auto t = types(id);
    // At most 100 in all, each once and Correlated.
    EXPECT_EQ(t.size(), 100u) << c.level;
    for (auto &[iid, type] : t) EXPECT_EQ(type, 1u) << iid;
    dbgpm_pkgrec r = pkg(id);
    // The record holds its times as bytes, which are copied into a properly typed and aligned
    // object before use.
    ldidate b, en;
    memcpy(&b, r.begin_time.val, sizeof b);
    memcpy(&en, r.end_time.val, sizeof en);
    // The package range runs from the start of the first window to the end of the last, across the
    // gap between them.
    EXPECT_TRUE(same_time(b, s[0])) << c.level;
    EXPECT_TRUE(same_time(en, e[1])) << c.level;
  }
  // The seam is shared by the whole process, so it is cleared for the tests that follow.
  dbgpm_trace_files_seam = nullptr;
  std::string missing = doc_path("none.xml");
  EXPECT_NE(rc(dbgpUseRemoteCk(ctx(), create(2), missing.c_str())).find("49427"), std::string::npos);
  EXPECT_NE(rc(dbgpUseRemoteCk(ctx(), 999, path.c_str())).find("49404"), std::string::npos);
}

// Bit 1 of the package flags tells whether any correlated package is recorded. It must stay set
// while one record is left and be cleared with the last one.
TEST_F(PkgRemote, CorrelatedPackageFlagFollowsTheRows) {
  uint64_t id = create(2);
  ASSERT_EQ(rc(dbgpRegisterCorrelatedPackage(ctx(), id, 10, "/far/home", "db1", nullptr)), "");
  ASSERT_EQ(rc(dbgpRegisterCorrelatedPackage(ctx(), id, 11, "/far/home", "db1", "RDBMS")), "");
  EXPECT_EQ(pkg(id).flags & 1, 1u);
  uint32_t n = 0;
  ASSERT_EQ(run_call([&] { dbgpmReadCorrCntByPkgId(ctx(), id, &n); }), "");
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(rc(dbgpDeregisterCorrelatedPackage(ctx(), id, 10, "/far/home")), "");
  EXPECT_EQ(pkg(id).flags & 1, 1u);
  // Another home's record of the same id is not this one: nothing deleted.
  ASSERT_EQ(rc(dbgpDeregisterCorrelatedPackage(ctx(), id, 11, "/near/home")), "");
  EXPECT_EQ(pkg(id).flags & 1, 1u);
  ASSERT_EQ(rc(dbgpDeregisterCorrelatedPackage(ctx(), id, 11, "/far/home")), "");
  EXPECT_EQ(pkg(id).flags & 1, 0u);
  ASSERT_EQ(run_call([&] { dbgpmReadCorrCntByPkgId(ctx(), id, &n); }), "");
  EXPECT_EQ(n, 0u);

  // The texts come in pairs, one character over the limit and exactly at it: 444 and 443 for the
  // home, 72 and 71 for the others.
  std::string home444(444, 'h'), home443(443, 'h'), t72(72, 't'), t71(71, 't');
  // The calls are wrapped so that each runs inside the loop and its error can be told from the
  // others. In 49402(4,444,443) the numbers are the argument, the length given and the length
  // allowed.
  struct Case {
    std::function<int()> call;
    const char *err;
  } cases[] = {
      {[&] { return dbgpRegisterCorrelatedPackage(ctx(), 0, 1, "h", "t", nullptr); }, "49401(2)"},
      {[&] { return dbgpRegisterCorrelatedPackage(ctx(), id, 0, "h", "t", nullptr); }, "49401(3)"},
      {[&] { return dbgpRegisterCorrelatedPackage(ctx(), id, 1, nullptr, "t", nullptr); }, "49401(4)"},
      {[&] { return dbgpRegisterCorrelatedPackage(ctx(), id, 1, "h", nullptr, nullptr); }, "49401(5)"},
      {[&] { return dbgpRegisterCorrelatedPackage(ctx(), id + 5, 1, "h", "t", nullptr); }, "49404"},
      {[&] { return dbgpRegisterCorrelatedPackage(ctx(), id, 1, home444.c_str(), "t", nullptr); }, "49402(4,444,443)"},
      {[&] { return dbgpRegisterCorrelatedPackage(ctx(), id, 1, "h", t72.c_str(), nullptr); }, "49402(5,72,71)"},
      {[&] { return dbgpRegisterCorrelatedPackage(ctx(), id, 1, "h", "t", t72.c_str()); }, "49402(6,72,71)"},
      {[&] { return dbgpDeregisterCorrelatedPackage(ctx(), 0, 1, "h"); }, "49401(2)"},
      {[&] { return dbgpDeregisterCorrelatedPackage(ctx(), id, 0, "h"); }, "49401(3)"},
      {[&] { return dbgpDeregisterCorrelatedPackage(ctx(), id, 1, nullptr); }, "49401(4)"},
      {[&] { return dbgpDeregisterCorrelatedPackage(ctx(), id + 5, 1, "h"); }, "49404"},
      {[] { return dbgpRegisterCorrelatedPackage(nullptr, 1, 1, "h", "t", nullptr); }, ""},
  };
  for (const Case &c : cases) {
    std::string e = rc(c.call());
    // The row with a null context expects no particular error; it is enough that the call returns.
    if (*c.err) {
      EXPECT_NE(e.find(c.err), std::string::npos) << c.err << ": " << e;
    }
  }
  // None of the refused calls may have set the flag, which was clear before the loop.
  EXPECT_EQ(pkg(id).flags & 1, 0u);
  // The longest texts fit their columns whole.
  ASSERT_EQ(rc(dbgpRegisterCorrelatedPackage(ctx(), id, 12, home443.c_str(), t71.c_str(), t71.c_str())), "");
  ASSERT_EQ(run_call([&] { dbgpmReadCorrCntByPkgId(ctx(), id, &n); }), "");
  EXPECT_EQ(n, 1u);
  // The record is found again by its full 443 characters, which would fail if the home had been
  // stored cut.
  ASSERT_EQ(rc(dbgpDeregisterCorrelatedPackage(ctx(), id, 12, home443.c_str())), "");
  EXPECT_EQ(pkg(id).flags & 1, 0u);
}
