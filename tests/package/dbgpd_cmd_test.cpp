// The ZMW command and the "zmw" DEBUG layer over parsed statements in a
// seeded home: the lines each sub-command and opcode prints.
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <vector>

#include "diag/interpreter/dbgvci.h"
#include "diag/language/dbgvp.h"
#include "platform/nls/ldi.h"
#include "pkg_stmt.h"

namespace {

// Drives the ZMW command and its DEBUG layer and compares the printed text and the raised errors
// with what is expected. Most tests pass statement text through zmw or debug, which return the
// error text, empty on success, while the output gathers in the buffer of pkt::out, which has to
// be cleared before each command that is checked. Others build the parsed statement by hand to
// reach values and helper functions directly. Rows are seeded by the fixture, and package ids
// count up from 1 within a test, so the expected lines name them literally.
std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

using pkt::minutes_ago;

class Zmw : public pkt::StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    // Set once the base fixture is up, and dropped before the base is torn down.
    home_ = std::make_unique<rt::Env>("TALVEK_HOME", repo.tmp().c_str());
  }
  void TearDown() override {
    home_.reset();
    StmtTest::TearDown();
  }
  // An INCIDENT row of problem pid created the given minutes ago.
  void incident(uint64_t iid, uint64_t pid, double ago) {
    ASSERT_EQ(insert_incident(iid, pid, ago), "");
    // Looking up an unknown problem inserts false, so its row is written the first time only,
    // however many incidents share it. A pid of 0 writes no problem row.
    if (pid && !problems_[pid]) {
      problems_[pid] = true;
      ASSERT_EQ(insert_problem(pid, "PRB " + std::to_string(pid)), "");
    }
  }
  // Clears the buffer first, so the result is the output of this one command. An error fails the
  // test without ending it.
  std::string ok_zmw(const std::string &text) {
    pkt::out().clear();
    std::string e = zmw(text);
    EXPECT_EQ(e, "") << text;
    return pkt::out();
  }
  std::unique_ptr<rt::Env> home_;
  std::map<uint64_t, bool> problems_;
};

TEST_F(Zmw, CreateFromAnIncidentPrintsItsLine) {
  // Also seeds problem 7, which the last command of this test names.
  incident(1, 7, 10);
  EXPECT_EQ(ok_zmw("zmw create package incident 1"),
            "Created package 1 based on incident id 1, correlation level typical\n");
  EXPECT_EQ(ok_zmw("zmw create package"), "Created package 2 without any contents, correlation level typical\n");
  EXPECT_EQ(ok_zmw("zmw create package correlate all"),
            "Created package 3 without any contents, correlation level all\n");
  EXPECT_EQ(ok_zmw("zmw create package problem 7 correlate basic"),
            "Created package 4 based on problem id 7, correlation level basic\n");
}

TEST_F(Zmw, AddLastCountsOneForZeroAndAtMostAHundred) {
  // A higher id is a newer incident: 1 is 199 minutes old and 103 is 97 minutes old. Each has a
  // problem of its own.
  for (uint64_t i = 1; i <= 103; ++i) incident(i, i, double(200 - i));
  ok_zmw("zmw create package");
  EXPECT_EQ(ok_zmw("zmw add incident last 0 package 1"), "Added last 1 incidents to package 1\n");
  uint32_t mp, cp, mi = 0, ci;
  ASSERT_EQ(run_call([&] { dbgpmGetNumByPkgId(ctx(), 1, &mp, &cp, &mi, &ci); }), "");
  EXPECT_EQ(mi, 1u);
  dbgpm_pkgincrec r;
  // The single incident taken has to be the newest one.
  ASSERT_EQ(run_call([&] { EXPECT_EQ(dbgpmReadPkgInc(ctx(), 1, 103, &r), 1); }), "");
  ok_zmw("zmw create package");
  // The line prints the number after the cap, not the 500 asked for.
  EXPECT_EQ(ok_zmw("zmw add incident last 500 package 2"), "Added last 100 incidents to package 2\n");
  // The 100 newest: 4 .. 103, not the three oldest.
  for (uint64_t iid : {4ull, 103ull})
    ASSERT_EQ(run_call([&] { EXPECT_EQ(dbgpmReadPkgInc(ctx(), 2, iid, &r), 1) << iid; }), "");
  // An older one may only come in by correlation.
  int found = 0;
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkgInc(ctx(), 2, 3, &r); }), "");
  if (found) {
    EXPECT_EQ(r.type, 1u);
  }
  uint32_t main = 0;
  ASSERT_EQ(run_call([&] { dbgpmGetNumByPkgId(ctx(), 2, &mp, &cp, &main, &ci); }), "");
  // The second term counts incident 3 only if it is there as a main incident. The type is read
  // only when a row was found, as r otherwise holds no row for it.
  EXPECT_EQ(main + 0, 100u + uint32_t(found && r.type == 0));
  EXPECT_EQ(ok_zmw("zmw add incident first 2 package 2"), "Added first 2 incidents to package 2\n");
  EXPECT_EQ(ok_zmw("zmw add incident 3 package 2"), "Added incident 3 to package 2\n");
}

TEST_F(Zmw, ShowPackageLevels) {
  incident(1, 7, 10);
  ok_zmw("zmw create package incident 1");
  ok_zmw("zmw create package");
  uint64_t three = 0;
  ok_zmw("zmw create package");
  three = 3;
  // Package 3 is marked purged so that the listing without an id has something to leave out.
  ASSERT_EQ(run_call([&] { dbgpmSetPurged(ctx(), &three, 1); }), "");
  auto brief = lines(ok_zmw("zmw show package 1"));
  const std::vector<std::string> head = {
      "DETAILS FOR PACKAGE 1:",
      "   PACKAGE_ID             1",
  };
  // The checks below index fixed lines, so a short output has to end the test here.
  ASSERT_GE(brief.size(), 20u);
  EXPECT_EQ(brief[0], head[0]);
  EXPECT_EQ(brief[1], head[1]);
  EXPECT_EQ(brief[4], "   DRIVING_PROBLEM        7");
  EXPECT_EQ(brief[5], "   DRIVING_PROBLEM_KEY    PRB 7");
  EXPECT_EQ(brief[6], "   DRIVING_INCIDENT       1");
  // The time depends on when the test runs, so only the label is compared. Values start at column
  // 26.
  EXPECT_EQ(brief[7].substr(0, 26), "   DRIVING_INCIDENT_TIME  ");
  EXPECT_EQ(brief[8], "   STATUS                 New (0)");
  EXPECT_EQ(brief[9], "   CORRELATION_LEVEL      Typical (2)");
  EXPECT_EQ(brief[10], "   PROBLEMS               1 main problems, 0 correlated problems");
  EXPECT_EQ(brief[11], "   INCIDENTS              1 main incidents, 0 correlated incidents");
  EXPECT_EQ(brief[13], "   SEQUENCES              Last 0, last full 0, last base 0");
  EXPECT_EQ(brief[14], "   UNPACKED               FALSE");
  EXPECT_EQ(brief[17], "   BEGIN_TIME             N/A");
  EXPECT_EQ(brief.back(), "   FLAGS                  0");
  // Without an id: every package not purged, BASIC.
  auto basic = lines(ok_zmw("zmw show package"));
  const std::vector<std::string> want2 = {
      "   PACKAGE_ID             2",
      "   PACKAGE_NAME           " + std::string(brief[2].substr(26)),
  };
  std::vector<std::string> ids;
  // rfind with position 0 looks only at the start of the line, so this is a prefix test.
  for (const std::string &l : basic)
    if (l.rfind("   PACKAGE_ID", 0) == 0) ids.push_back(l);
  EXPECT_EQ(ids, (std::vector<std::string>{"   PACKAGE_ID             1", "   PACKAGE_ID             2"}));
  EXPECT_EQ(basic[0], "   PACKAGE_ID             1");
  for (const std::string &l : basic) {
    EXPECT_EQ(l.find("DETAILS"), std::string::npos);
    EXPECT_EQ(l.find("SEQUENCES"), std::string::npos);
  }
  auto it = std::find(basic.begin(), basic.end(), "   PACKAGE_ID             2");
  ASSERT_NE(it, basic.end());
  // Offsets count from the PACKAGE_ID line. Package 2 was created without contents, so its driving
  // fields read N/A, and an empty line closes its record.
  EXPECT_EQ(*(it + 3), "   DRIVING_PROBLEM        N/A");
  EXPECT_EQ(*(it + 6), "   DRIVING_INCIDENT_TIME  N/A");
  EXPECT_EQ(*(it + 11), "   INCLUDED_FILES         0");
  EXPECT_EQ(*(it + 12), "");
  // DETAIL adds history, incident and file listings.
  auto detail = ok_zmw("zmw show package 1 detail");
  // One unbroken string also fixes the order of the sections and shows that those without rows
  // still print their heading.
  EXPECT_NE(detail.find("\nHISTORY FOR PACKAGE 1:\nMAIN INCIDENTS FOR PACKAGE 1:\n   INCIDENT_ID            1\n"
                        "   PROBLEM_ID             7\n   EXCLUDE                Included\n\nCORRELATED INCIDENTS "
                        "FOR PACKAGE 1:\n\nFILES FOR PACKAGE 1:\n"),
            std::string::npos)
      << detail;
  // An id that does not exist raises an error instead of printing an empty result.
  EXPECT_NE(zmw("zmw show package 9").find("49404"), std::string::npos);
}

TEST_F(Zmw, FinalizePrintsItsLineBeforeAComponentFailure) {
  ok_zmw("zmw create package");
  dbgpcef saved[DBGPCEF_ROWS + 1];
  // The table of components is shared by the whole process, so it is saved here and put back
  // before any check is made.
  memcpy(saved, dbgpCeft, sizeof saved);
  // Every component is replaced by one that does nothing and returns 1, so the only failure is the
  // one planted in the first row.
  for (uint32_t i = 0; i < DBGPCEF_ROWS; ++i) dbgpCeft[i].cb = [](dbgc *, dbgpcefctx *) { return 1; };
  // The return type is spelled out because a body without a return statement would be deduced as
  // void and not fit the callback.
  dbgpCeft[0].cb = [](dbgc *ctx, dbgpcefctx *) -> int { kgesec1(ctx->gp, dbgc_fac(ctx), 49404, KGE_NUM(99)); };
  pkt::out().clear();
  std::string err = zmw("zmw finalize package 1");
  memcpy(dbgpCeft, saved, sizeof saved);
  EXPECT_EQ(pkt::out(), "Finalized package 1\n");
  // The component's own 49404 reaches the caller under 49441, after the line was printed.
  EXPECT_NE(err.find("49441"), std::string::npos) << err;
  // Any other failure prints nothing.
  pkt::out().clear();
  EXPECT_NE(zmw("zmw finalize package 5").find("49404"), std::string::npos);
  EXPECT_EQ(pkt::out(), "");
}

TEST_F(Zmw, GenerateIntoAMissingDirectoryFailsWithoutItsLine) {
  ok_zmw("zmw create package");
  pkt::out().clear();
  std::string err = zmw("zmw generate package 1 in '/no/such/dir'");
  EXPECT_NE(err, "");
  // The failure must be a different one from 48427.
  EXPECT_EQ(err.find("48427"), std::string::npos) << err;
  EXPECT_EQ(pkt::out(), "");
}

TEST_F(Zmw, PackMessageListsTheIncrementalFilesThatFollow) {
  ok_zmw("zmw create package");
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    dbgpm_pkghistrec h;
    memset(&h, 0, sizeof h);
    h.package_id = 1;
    h.sequence = seq;
    // Sequence 1 is the complete file, 2 and 3 are incremental ones.
    h.mode = seq == 1 ? 0 : 1;
    // The stored name is exactly its length; the bytes after it are not.
    std::string f = "/tmp/p_" + std::string(seq == 1 ? "COM" : "INC") + "_" + std::to_string(seq) + ".zip";
    memcpy(h.physical_file, f.data(), f.size());
    memcpy(h.physical_file + f.size(), "JUNK", 4);
    // The reader has to stop at this length. One that looked for a terminator would print
    // "/tmp/p_INC_2.zipJUNK".
    h.physical_file_len = uint16_t(f.size());
    ASSERT_EQ(run_call([&] { dbgpmInsertPkgHist(ctx(), &h); }), "");
  }
  // The line goes through the context's formatted print.
  auto saved = ctx()->printf_out;
  // Sends the print to the buffer that the checks read. The saved function is put back at the end.
  ctx()->printf_out = pkt::capture;
  pkt::out().clear();
  ASSERT_EQ(run_call([&] { dbgpdPackMsg(ctx(), 1, 1); }), "");
  EXPECT_EQ(pkt::out(),
            "Generated package 1 in file /tmp/p_COM_1.zip, mode complete\nAdditional incremental files:\n"
            " /tmp/p_INC_2.zip\n /tmp/p_INC_3.zip\n");
  pkt::out().clear();
  // Nothing follows the last sequence, so the heading for additional files is left out as well.
  ASSERT_EQ(run_call([&] { dbgpdPackMsg(ctx(), 1, 3); }), "");
  EXPECT_EQ(pkt::out(), "Generated package 1 in file /tmp/p_INC_3.zip, mode incremental\n");
  ctx()->printf_out = saved;
}

TEST_F(Zmw, RemoveDeleteAndConfiguration) {
  // The id does not fit in 32 bits: cut to that width it would print as 705032704.
  incident(5000000000ull, 7, 10);
  ok_zmw("zmw create package incident 5000000000");
  // A 64-bit incident id is printed in full.
  EXPECT_EQ(ok_zmw("zmw remove incident 5000000000 package 1"), "Removed incident 5000000000 from package 1\n");
  EXPECT_EQ(ok_zmw("zmw set configuration 6 3"), "Set parameter 6 to value 3\n");
  // The word default brings back 2 after the 3 set just before.
  EXPECT_EQ(ok_zmw("zmw set configuration 6 default"), "Set parameter 6 to value 2\n");
  EXPECT_NE(zmw("zmw set configuration nosuchparam 3").find("49406"), std::string::npos);
  EXPECT_EQ(ok_zmw("zmw delete package 1"), "Deleted package 1\n");
  // The first delete removed the package, so the second finds none.
  EXPECT_NE(zmw("zmw delete package 1").find("49404"), std::string::npos);
}

TEST_F(Zmw, IdsWithoutACommandPrintUnknownCommand) {
  for (uint32_t sub : {3u, 22u, 23u, 99u}) {
    // The statement is built by hand, so that a sub-command number can be tried without a text
    // that parses to it.
    dbgvpzmwcmd z{};
    z.sub_dbgvpzmwcmd = sub;
    dbgvgstmt st{};
    st.pctx_dbgvgstmt.cmd_dbgvpctx.zmw_dbgvpcmd = &z;
    pkt::out().clear();
    // An unknown number is not an error: the call returns 1 and only prints its line.
    EXPECT_EQ(run_call([&] { EXPECT_EQ(dbgpdCmd(ctx(), &st), 1); }), "");
    EXPECT_EQ(pkt::out(), "Unknown command\n") << sub;
    EXPECT_EQ(dbgpdReqHome(ctx(), &st), 1);
  }
  dbgvpzmwcmd z{};
  dbgvgstmt st{};
  st.pctx_dbgvgstmt.cmd_dbgvpctx.zmw_dbgvpcmd = &z;
  // These two are answered without a home, while the unknown numbers above ask for one.
  for (uint32_t sub : {18u, 27u}) {
    z.sub_dbgvpzmwcmd = sub;
    EXPECT_EQ(dbgpdReqHome(ctx(), &st), 0);
  }
  // For 20 the answer depends on the metadata source: 2 needs no home, 1 does. The statement
  // points at z, so changing z is enough.
  z.sub_dbgvpzmwcmd = 20;
  z.metasrc_dbgvpzmwcmd = 2;
  EXPECT_EQ(dbgpdReqHome(ctx(), &st), 0);
  z.metasrc_dbgvpzmwcmd = 1;
  EXPECT_EQ(dbgpdReqHome(ctx(), &st), 1);
}

TEST_F(Zmw, TimeRangesAreCheckedAndSwapped) {
  dbgvpzmwcmd z{};
  // The first date is the later one, so the call has to swap them. At 10:00 with an offset of
  // -07:00 the time is 17:00 in UTC, so the day is the same in either zone.
  char a[] = "2026-12-15 10:00:00.00 -07:00", b[] = "2026-12-14 10:00:00.00 -07:00", shorty[] = "2026-12-15";
  z.first_dbgvpzmwcmd = a;
  z.second_dbgvpzmwcmd = b;
  ldidate s, e;
  ASSERT_EQ(run_call([&] { dbgpdGetDates(ctx(), &z, &s, &e); }), "");
  EXPECT_EQ(s.day, 14);
  EXPECT_EQ(e.day, 15);
  z.second_dbgvpzmwcmd = shorty;
  // A date without a time and a text that is no date raise different errors, 49434 here and 49436
  // below.
  EXPECT_NE(run_call([&] { dbgpdGetDates(ctx(), &z, &s, &e); }).find("49434"), std::string::npos);
  char bad[] = "not a date at all";
  z.second_dbgvpzmwcmd = bad;
  EXPECT_NE(run_call([&] { dbgpdGetDates(ctx(), &z, &s, &e); }).find("49436"), std::string::npos);
}

// ------------------------------------------------------------ DEBUG ZMW

const char kStars[] = "****************************************\n";

// Builds the whole expected output: a line of stars, the opcode, the body, the return code and
// stars again. The body must end its own last line.
std::string framed(int op, const std::string &body) {
  return std::string(kStars) + "Opcode=" + std::to_string(op) + "\n" + body + "ReturnCode = 1\n" + kStars;
}

TEST_F(Zmw, DebugFrameNamesAndUnsupportedOpcodes) {
  struct Case {
    const char *text;
    std::string want;
  } cases[] = {
      {"debug zmw", framed(0, "Debug: No-Op.\n")},
      {"debug zmw null", framed(0, "Debug: No-Op.\n")},
      {"debug zmw 35", framed(35, "Unsupported opcode: 35\n")},
      {"debug zmw 8 12x name", framed(8, "Debug: Name Package\nSyntax: debug zmw 8 <pkgid> <name>\n")},
      {"debug zmw 20 1", framed(20, "Debug: Test Set Upload Time\nSyntax: debug zmw 20 <pkgid> <seq>\n")},
      {"debug zmw 11 9 a b", framed(11, "Debug: Test Copy In\nNo such package\n")},
      {"debug zmw 31 24", framed(31, "Syntax: debug zmw 31 <confid>\n")},
      {"debug zmw ReadOnly", framed(15, "Debug: Set Read-Only Home\nSyntax: debug zmw 15 <home_path>\n")},
  };
  for (const Case &c : cases) {
    pkt::out().clear();
    // Bad or missing arguments raise nothing. They print a syntax line or a message inside the
    // normal frame, and the return code is still 1.
    ASSERT_EQ(debug(c.text), "") << c.text;
    EXPECT_EQ(pkt::out(), c.want) << c.text;
  }
  pkt::out().clear();
  ASSERT_EQ(debug("debug zmw 1"), "");
  auto l = lines(pkt::out());
  // There are 34 opcodes and four frame lines: two of stars, the opcode and the return code.
  // Opcode n is therefore at index n + 1, so 15 is at 16.
  ASSERT_EQ(l.size(), 34u + 4);
  EXPECT_EQ(l[2], "01: LIST_OPCODES");
  EXPECT_EQ(l[16], "15: TEST_SET_READONLY");
  EXPECT_EQ(l[35], "34: SET_DEF_SIZE");
}

TEST_F(Zmw, DebugNumericWords) {
  dbgvpdebug d{};
  char layer[] = "zmw", w1[] = "7", w2[] = "12x", w3[] = "4294967296", w4[] = "";
  d.layer_dbgvpdebug = layer;
  d.param_dbgvpdebug[0] = w1;
  d.param_dbgvpdebug[1] = w2;
  d.param_dbgvpdebug[2] = w3;
  d.param_dbgvpdebug[3] = w4;
  d.count_dbgvpdebug = 4;
  dbgvgstmt st{};
  st.pctx_dbgvgstmt.cmd_dbgvpctx.debug_dbgvpcmd = &d;
  // Words count from 1, so word 1 is element 0 of the array. The last argument is the default,
  // which none of the words spells, so a 9 can only be the fallback.
  EXPECT_EQ(dbgpdGetDebugNumPrm(&st, 1, 9), 7u);
  // A word is taken whole or not at all: trailing letters give the default, and so do 4294967296,
  // one more than 32 bits hold, and an empty word.
  EXPECT_EQ(dbgpdGetDebugNumPrm(&st, 2, 9), 9u);
  EXPECT_EQ(dbgpdGetDebugNumPrm(&st, 3, 9), 9u);
  EXPECT_EQ(dbgpdGetDebugNumPrm(&st, 4, 9), 9u);
  // Word 5 is past the count of 4, so the default comes back here too.
  EXPECT_EQ(dbgpdGetDebugNumPrm(&st, 5, 1), 1u);
}

TEST_F(Zmw, DebugMaxsizeThenDefsizeRestoresTheLimits) {
  ASSERT_EQ(debug("debug zmw maxsize"), "");
  dbgpm_confrec r;
  // Both the value and its upper bound change for each of the two parameters.
  for (uint32_t id : {8u, 9u}) {
    ASSERT_EQ(run_call([&] { ASSERT_EQ(dbgpmGetConfig(ctx(), id, &r), 1); }), "");
    EXPECT_EQ(r.value, 4294967295u);
    // The largest number an unsigned 32-bit field can hold.
    EXPECT_EQ(r.maximum, 4294967295u);
  }
  // Called by number here, while maxsize was called by name; both forms reach an opcode.
  ASSERT_EQ(debug("debug zmw 34"), "");
  for (uint32_t id : {8u, 9u}) {
    ASSERT_EQ(run_call([&] { ASSERT_EQ(dbgpmGetConfig(ctx(), id, &r), 1); }), "");
    EXPECT_EQ(r.value, 2097152000u);
    EXPECT_EQ(r.maximum, 2097152000u);
  }
}

TEST_F(Zmw, DebugReadOnlyHomeBuildsTheHomeAndSetsTheSetting) {
  qt::TempDir other;
  std::string longdir(444, 'a');
  pkt::out().clear();
  // The first letter makes way for the slash, so the path is 444 characters long, one over the
  // limit.
  ASSERT_EQ(debug("debug zmw 15 '/" + longdir.substr(1) + "'"), "");
  EXPECT_EQ(pkt::out(), framed(15, "Debug: Set Read-Only Home\nHome length 444 exceeds max 443\n"));
  // Without an interpreter there is no setting to write.
  pkt::out().clear();
  ASSERT_EQ(debug("debug zmw readonly '" + other.path() + "'"), "");
  EXPECT_NE(pkt::out().find("No interpreter runs"), std::string::npos) << pkt::out();
  auto env = std::make_unique<cienv>();
  // The structure starts as all zero bytes, so no setting is present before the command writes
  // one.
  memset(env.get(), 0, sizeof(cienv));
  cienv *saved = cienvp;
  cienvp = env.get();
  // As the interpreter hands its environment's setting down.
  dbgpmSetReadOnlySetting(&env->zmw_test_flags, env->zmw_test_values, sizeof env->zmw_test_values);
  pkt::out().clear();
  std::string err = debug("debug zmw readonly '" + other.path() + "'");
  const char *ro = dbgpmReadOnlyHome(ctx());
  // Both paths are copied into strings while the setting is still attached, as the next step
  // withdraws it.
  std::string rohome = ro ? ro : "", robase = dbgpmReadOnlyBase(ctx()) ? dbgpmReadOnlyBase(ctx()) : "";
  // The setting points into env, which is freed when the test returns, so it has to be detached
  // before then.
  dbgpmSetReadOnlySetting(nullptr, nullptr, 0);
  cienvp = saved;
  // Checked only after the globals are restored, since a failing ASSERT leaves the test at once.
  ASSERT_EQ(err, "");
  std::string home = other.path() + "/diag/kalvo/db/db1";
  EXPECT_EQ(rohome, home);
  EXPECT_EQ(robase, other.path());
  struct stat st;
  // The home must exist on disk, not only be named in the setting. On failure the directory is
  // listed to show what was built.
  EXPECT_EQ(stat((home + "/metadata/ZMW_PACKAGE.hms").c_str(), &st), 0)
      << system(("ls -R " + other.path() + " | head -30").c_str());
  // The current home stays current.
  EXPECT_EQ(std::string(DBGR_GET_HVDHOME(ctx(), 0)->homedir), repo.home());
}

}  // namespace
