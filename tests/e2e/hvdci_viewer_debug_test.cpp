// hvdci's DEBUG viewer opcodes from scripts: missing words, the parsers'
// dumps, test homes and the test flags of the repository context.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/viewer/dbgvt.h"
#include "support/testutil.h"

namespace {

// Drives the numbered DEBUG viewer opcodes through short scripts and compares what the interpreter
// prints, and in places the files it leaves, with fixed expectations. Each helper call is a new
// process, so the current home and flags last for one script only, while homes and files under the
// test's directory carry over to later calls. Tests that need a test home therefore create the
// base directory first, let an opcode build the home, and then either stay in the same script or
// reach the home again from a new one.
class HvdciViewerDebug : public ::testing::Test {
 protected:
  qt::TempDir dir;

  // Runs the statements from a script, one per line.
  qt::RunResult hvdci(const std::vector<std::string> &stmts) {
    // The child gets this list as its environment, with TALVEK_HOME inside the test's own
    // directory, so the homes built under it belong to one test.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TALVEK_HOME=" + (dir / "talvek"), "HOME=" + dir.path()};
    qt::add_sanitizer_env(env);
    std::ofstream s(dir / "s.hvi");
    for (const std::string &t : stmts) s << t << "\n";
    // The script must be closed before the child starts, or text still in the stream's buffer
    // would be missing from what it reads.
    s.close();
    // After -c and the command, the shell takes the next words as $0 and $1, so the directory and
    // program path need no quoting into the command. The cd lets scripts use plain file names, and
    // exec makes the exit status the interpreter's own.
    qt::RunResult r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=s.hvi", dir.path(), QUILL_HVDCI_PATH},
                              env, dir.path());
    // Cuts the start-up text through this line, which is 20 characters long with both line ends.
    // The tests can then compare output from its first character. If the line does not appear, the
    // output stays whole.
    size_t at = r.out.find("\nNo HVD base is set\n");
    if (at != std::string::npos) r.out = r.out.substr(at + 20);
    return r;
  }
};

TEST_F(HvdciViewerDebug, MissingWordsAndUnknownOpcodes) {
  struct Case {
    const char *stmt;
    const char *out;
  };
  const Case cases[] = {
      {"debug viewer", "No opcode is specified\n"},
      {"debug viewer 14", "Unknown opcode in viewer testing driver\n"},
      {"debug viewer 16", "Unknown opcode in viewer testing driver\n"},
      {"debug viewer 34", "Unknown opcode in viewer testing driver\n"},
      {"debug viewer 0", "Unknown opcode in viewer testing driver\n"},
      {"debug viewer 9", "No ZRV opcode is in\n"},
      {"debug viewer 1", "No command is input"},
      {"debug viewer 2", "No predicate is input"},
      {"debug viewer 3", "No identifier is input!"},
      {"debug viewer 5", "No path is input"},
      {"debug viewer 6", "No display path is input"},
      {"debug viewer 7", "No file is input\n"},
      {"debug viewer 7 f.trc", "No home id is input\n"},
      {"debug viewer 8 f.trc", "No home id is input\n"},
      {"debug viewer 13", "No test home is input\n"},
      {"debug viewer 30", "No function is input"},
      {"debug viewer 31", "hvd_base & prod_type must be specified\n"},
      {"debug viewer 3 a_1", "iden\n"},
      {"debug viewer 3 1a", "not ident\n"},
      {"debug viewer 3 'a b'", "not ident\n"},
  };
  for (const Case &c : cases) {
    // Each case has its own interpreter, so no message can come from an earlier statement. A
    // missing word or unknown opcode prints its text and still leaves exit status 0.
    qt::RunResult r = hvdci({c.stmt});
    EXPECT_EQ(r.status, 0) << c.stmt << r.err;
    EXPECT_EQ(r.out, c.out) << c.stmt;
  }
}

TEST_F(HvdciViewerDebug, ParserDumps) {
  qt::RunResult r = hvdci({"debug viewer 2 'a = 1'", "debug viewer 30 'substr(a,1)'"});
  // The dump puts operands before the operator, so "a = 1" comes out as (a)(1) =. The function's
  // arguments are shown in parentheses in the same way.
  EXPECT_EQ(r.out,
            "Parsing predicate string: a = 1\n\n************* Predicate Expr **************\n(a)(1) = \n"
            "\n*******************************************\n\n"
            "Parsing function string: substr(a,1)\n\n****************** FUNCTION ***************\nsubstr((a)(1))"
            "\n*******************************************\n\n");
  // The path holds single quotes, so the word itself is put in double quotes. Only the heading and
  // the closing rule are checked, not the dump between them.
  r = hvdci({"debug viewer 5 \"/section/dump[nm='x']\""});
  EXPECT_EQ(r.out.rfind("Parsing path string: /section/dump[nm='x']\n\n****************** Path Expr **************\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n*******************************************\n\n"), std::string::npos) << r.out;
  // A predicate that does not parse is the opcode's error.
  r = hvdci({"debug viewer 2 'a = = 1'"});
  EXPECT_NE(r.out.find("DUD-"), std::string::npos) << r.out;
}

TEST_F(HvdciViewerDebug, StatementParseTree) {
  const std::string head = "\n***************** Parse Tree ******************\n",
                    foot = "\n***********************************************\n\n";
  // A quoted statement is announced; a bare word is parsed all the same.
  qt::RunResult r = hvdci({"debug viewer 1 \"show trace\"", "debug viewer 1 exit"});
  // Only the first statement has a "Parsing command" line. EXIT is shown as a tree by its opcode
  // name.
  EXPECT_EQ(r.out, "Parsing command: show trace\n" + head + "opcode = SHOW TRACE\n" + foot + head + "opcode = EXIT\n" +
                       foot);
  // The parse error of the statement is the opcode's.
  r = hvdci({"debug viewer 1 'show nonsense here'"});
  EXPECT_NE(r.out.find("DUD-48415"), std::string::npos) << r.out;
}

TEST_F(HvdciViewerDebug, HostIsPrintedBetweenTheCheckOpcodes) {
  qt::RunResult r = hvdci({"debug viewer 22", "host 'echo a'", "debug viewer 10", "host 'echo b'", "debug viewer 23",
                           "host 'echo c'"});
  // Any DEBUG statement but opcode 22 clears the flag again.
  EXPECT_EQ(r.out, "echo a\nb\nc\n");
  r = hvdci({"debug viewer 22", "host 'echo a'", "debug viewer 23", "host 'echo b'"});
  EXPECT_EQ(r.out, "echo a\nb\n");
}

TEST_F(HvdciViewerDebug, HomeOfOpcode31BecomesTheOnlyHome) {
  std::string base = dir / "b";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  // The words after 31 are base, product type, product id and instance id, and become
  // base/diag/kalvo/p/i. The listing then shows that home relative to the base.
  qt::RunResult r = hvdci({"debug viewer 31 " + base + " kalvo p i", "debug viewer 15", "show homes"});
  EXPECT_EQ(r.out, "HVD_HOME=" + base + "/diag/kalvo/p/i\nHVD Homes: \ndiag/kalvo/p/i\n");
}

TEST_F(HvdciViewerDebug, XmlCheckValidatesOnlyAgainstADtdTheDocumentNames) {
  struct Case {
    const char *name, *text;
    bool valid;
  };
  // Without a DTD it is enough to be well formed, so the crossed tags and the empty file fail.
  // With one, the content must match as well: dtd_bad.xml is well formed, but its a holds c where
  // the DTD asks for b.
  const Case cases[] = {
      {"plain.xml", "<a><b>x</b></a>\n", true},
      {"open.xml", "<a><b>x</a>\n", false},
      {"empty.xml", "", false},
      {"dtd_ok.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b (#PCDATA)>]>\n<a><b>t</b></a>\n",
       true},
      {"dtd_bad.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b (#PCDATA)>]>\n<a><c/></a>\n",
       false},
  };
  std::vector<std::string> stmts;
  std::string want;
  for (const Case &c : cases) {
    std::ofstream(dir / c.name) << c.text;
    stmts.push_back(std::string("debug viewer 29 ") + c.name);
    want += std::string("The file <") + c.name + (c.valid ? "> is valid XML\n" : "> is not valid XML\n");
  }
  // A file that does not exist gets the same message as a bad one, and the earlier failures have
  // not stopped the script.
  stmts.push_back("debug viewer 29 absent.xml");
  want += "The file <absent.xml> is not valid XML\n";
  qt::RunResult r = hvdci(stmts);
  EXPECT_EQ(r.out, want);
}

TEST_F(HvdciViewerDebug, XmlOutputFilesAreNumberedAndValid) {
  // The opcodes build their test homes under the base "?/log", which here is talvek/log in the
  // test's directory. mkdir makes one level at a time, so the parent comes first.
  ASSERT_EQ(mkdir((dir / "talvek").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "talvek/log").c_str(), 0700), 0);
  qt::RunResult r = hvdci({"debug viewer 7 s.trc xml_test", "debug viewer 12 s.trc", "debug viewer 12 s.trc",
                           "debug viewer 15"});
  // The literals and the macro are joined into one string by the compiler before the / operator
  // applies.
  std::string home = dir / "talvek/log/diag/dakrun/" DBGVT_TEST_PRODID "/xml_test";
  EXPECT_EQ(r.out, "ZRV file name: s.trc\nThe output is valid XML\nThe output is valid XML\nHVD_HOME=" + home + "\n");
  struct stat st;
  EXPECT_EQ(stat((home + "/trace/trace0.xml").c_str(), &st), 0);
  EXPECT_EQ(stat((home + "/trace/trace1.xml").c_str(), &st), 0);
  // Two runs of opcode 12 must give exactly trace0.xml and trace1.xml, so a third number would
  // mean an extra file.
  EXPECT_NE(stat((home + "/trace/trace2.xml").c_str(), &st), 0);
  // The removal fixture takes the sample file away again.
  r = hvdci({"debug viewer 8 s.trc xml_test"});
  EXPECT_EQ(r.out, "ZRV file name: s.trc\n");
  EXPECT_NE(stat((home + "/trace/s.trc").c_str(), &st), 0);
}

// Opcode 17 merges the current home's alert log with its "file1.trc" in
// time order and always ends with the merge's end error, nothing under it.
TEST_F(HvdciViewerDebug, MergeOfTheAlertLogAndATraceFile) {
  ASSERT_EQ(mkdir((dir / "talvek").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "talvek/log").c_str(), 0700), 0);
  std::string home = dir / "talvek/log/diag/dakrun/" DBGVT_TEST_PRODID "/xml_test";
  // Opcode 7 supplies the trace file under the name the merge looks for.
  qt::RunResult r = hvdci({"debug viewer 7 file1.trc xml_test", "set homepath -path " + home, "debug viewer 17"});
  EXPECT_EQ(r.out.rfind("ZRV file name: file1.trc\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("ALERT_TS("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("):dbgtuParserWrite():Section One(begin): Starting section one"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("48907"), std::string::npos) << r.out;
  const std::string end = "DUD-48924: no source of the merge has a record left\n";
  // Without this check a short output would make the subtraction below wrap around, and substr
  // would throw.
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  // Every stamp, alert or trace, comes in time order.
  unsigned long long prev = 0;
  size_t n = 0;
  // The text "_TS(" occurs in alert and trace stamps alike, so one loop checks both in the order
  // printed. The number starts four characters after the match, and strtoull stops at the closing
  // parenthesis.
  for (size_t at = r.out.find("_TS("); at != std::string::npos; at = r.out.find("_TS(", at + 4), ++n) {
    unsigned long long ts = strtoull(r.out.c_str() + at + 4, nullptr, 10);
    // Equal stamps are allowed, as two records may share a time.
    EXPECT_GE(ts, prev) << "stamp " << n;
    prev = ts;
  }
  // Guards against a loop that found few stamps or none and so proved nothing.
  EXPECT_GT(n, 20u);
}

// Opcode 24 leaves the interpreter without a base: commands that need a
// home fail until one is chosen again.
TEST_F(HvdciViewerDebug, NoBaseUntilAHomeIsChosenAgain) {
  ASSERT_EQ(mkdir((dir / "talvek").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "talvek/log").c_str(), 0700), 0);
  std::string home = dir / "talvek/log/diag/dakrun/" DBGVT_TEST_PRODID "/xml_test";
  qt::RunResult r = hvdci({"debug viewer 7 s.trc xml_test", "set homepath -path " + home, "show incident",
                           "debug viewer 24", "show incident", "set homepath -path " + home, "show incident"});
  // Each search starts from the previous hit, so the three results must come in script order: an
  // empty listing, the missing-home error, and an empty listing again.
  size_t first = r.out.find("0 rows fetched");
  ASSERT_NE(first, std::string::npos) << r.out;
  size_t nohome = r.out.find("DUD-48494", first);
  ASSERT_NE(nohome, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 rows fetched", nohome), std::string::npos) << r.out;
}

TEST_F(HvdciViewerDebug, ReadingFromTheSavedPositionAndTextSearch) {
  ASSERT_EQ(mkdir((dir / "talvek").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "talvek/log").c_str(), 0700), 0);
  // Creates the sample file in one process; the reads below run in new ones and pass only its
  // name, without choosing a home.
  ASSERT_EQ(hvdci({"debug viewer 7 s.trc xml_test"}).out, "ZRV file name: s.trc\n");
  // Every record after the second: not the file's header record, the first
  // section's begin, and everything to the end of the file.
  qt::RunResult r = hvdci({"debug viewer 21 s.trc"});
  EXPECT_EQ(r.out.rfind("dbgtuParserWrite():Section One(begin): Starting section one", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("Trace file "), std::string::npos) << r.out;
  const std::string last = "Section One(end): end section one 1.2.3.4\n";
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
  EXPECT_EQ(hvdci({"debug viewer 21"}).out, "No trace file is input\n");
  EXPECT_EQ(hvdci({"debug viewer 21 absent.trc"}).out.rfind("DUD-", 0), 0u);
  // The four requests, each with its result.
  r = hvdci({"debug viewer 20"});
  std::istringstream lines(r.out);
  std::string line;
  const char *const prefixes[] = {"Request offset <100, 100>, Result <", "Request offset <50, 100000>, Result <",
                                  "Request line <10, 10>, Result <", "Request line <100, 100>, Result <"};
  for (const char *p : prefixes) {
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    EXPECT_EQ(line.rfind(p, 0), 0u) << line;
    // The result numbers are not fixed here, only their form: sscanf must return 2, one for each
    // number read.
    unsigned long long a = 0, b = 0;
    EXPECT_EQ(sscanf(line.c_str() + strlen(p), "%llu, %llu>.", &a, &b), 2) << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << r.out;
  // The sample file is gone again.
  struct stat st;
  EXPECT_NE(stat((dir / "talvek/log/diag/dakrun/" DBGVT_TEST_PRODID "/grep_test/trace/testGrep.trc").c_str(), &st), 0);
}

TEST_F(HvdciViewerDebug, FileLookupsAroundAnIncidentAndATraceFile) {
  ASSERT_EQ(mkdir((dir / "talvek").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "talvek/log").c_str(), 0700), 0);
  ASSERT_EQ(hvdci({"debug viewer 7 s.trc file_test"}).out, "ZRV file name: s.trc\n");
  std::string trace = dir / "talvek/log/diag/dakrun/" DBGVT_TEST_PRODID "/file_test/trace";
  // A text that is no incident id skips the incident listings only.
  qt::RunResult r = hvdci({"debug viewer 18 abc s.trc"});
  // Both lookups give the trace directory, then the trace file and its metadata file.
  EXPECT_EQ(r.out, "The input incident ID is not valid\n\n*** *trace file***\n" + trace + "\ns.trc\ns.trm\n" +
                       "\n*****trace file with inc***\n" + trace + "\ns.trc\ns.trm\n");
  r = hvdci({"debug viewer 18 abc absent.trc"});
  EXPECT_EQ(r.out, "The input incident ID is not valid\nThe input filename absent.trc does not have creation time\n");
  // An unknown incident is printed as the error stack, and the DEBUG
  // command itself succeeds.
  r = hvdci({"debug viewer 18 7 s.trc", "echo 'after'"});
  // The number 7 is a well-formed id, so the incident part does start, and its heading comes right
  // before the error.
  EXPECT_EQ(r.out.rfind("***** incident file ***\nDUD-", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "after\n");
  EXPECT_EQ(hvdci({"debug viewer 18", "debug viewer 18 1"}).out, "No incident is input\nNo tracefile is input\n");
}

TEST_F(HvdciViewerDebug, TraceLineUnderTheTemporaryDirectory) {
  EXPECT_EQ(hvdci({"debug viewer 32"}).out, "Input the filename\n");
  // The system's temporary directory is fixed; the name is this run's own.
  std::string name = "quill_abs_" + std::to_string(getpid()) + "_" + dir.path().substr(dir.path().rfind('/') + 1);
  qt::RunResult r = hvdci({"debug viewer 32 " + name + ".trc"});
  EXPECT_EQ(r.out, "");
  // The text must be read before the files are removed. They lie outside the test's directory, so
  // the test unlinks both itself.
  std::string text = qt::read_file("/var/tmp/" + name + ".trc");
  unlink(("/var/tmp/" + name + ".trc").c_str());
  unlink(("/var/tmp/" + name + ".trm").c_str());
  EXPECT_NE(text.find("Test write under temp\n"), std::string::npos) << text;
}

TEST_F(HvdciViewerDebug, TestIncidentTwiceInOneHome) {
  ASSERT_EQ(mkdir((dir / "talvek").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "talvek/log").c_str(), 0700), 0);
  const std::string err = "DUD-48001: internal error, arguments: [dbgvt_create_incident] [] [] [] [] [] [] [] [] [] [] []\n";
  // The internal error is the expected result, since raising it is how an incident arises. Two
  // runs in one home must give two errors here and two rows below.
  qt::RunResult r = hvdci({"debug viewer 19 inc1", "debug viewer 19 inc1", "debug viewer 19"});
  EXPECT_EQ(r.out, err + err + "No test home is input\n");
  std::string home = dir / "talvek/log/diag/dakrun/" DBGVT_TEST_PRODID "/inc1";
  r = hvdci({"set homepath -path " + home, "show incident"});
  EXPECT_NE(r.out.find("2 rows fetched"), std::string::npos) << r.out;
  // The trace of the home holds the disk records in order and the bucket
  // dump brackets the memory records.
  std::string trace;
  // The trace file's name is not known in advance, so the text of each .trc file in the directory
  // is gathered.
  for (const auto &e : std::filesystem::directory_iterator(home + "/trace"))
    if (e.path().extension() == ".trc") trace += qt::read_file(e.path());
  // The three lines must follow each other directly, which shows that memory records written in
  // between did not reach the disk part.
  size_t four = trace.find("Regular on disk trace record four\nTrace record after writing some into memory\n"
                           "Regular on disk trace record five\n");
  size_t begin = trace.find("Trace Bucket Dump Begin: default trace bucket");
  size_t mem = trace.find("Regular in memory trace record eight");
  size_t end = trace.find("Trace Bucket Dump End: default trace bucket");
  // Only two positions need an assert. A missing text gives npos, the largest size_t, so with end
  // known to be found, a missing begin or mem breaks one of the comparisons below.
  ASSERT_NE(four, std::string::npos) << trace;
  ASSERT_NE(end, std::string::npos) << trace;
  EXPECT_LT(four, begin);
  EXPECT_LT(begin, mem);
  EXPECT_LT(mem, end);
  EXPECT_NE(trace.find("Trace record after writing some on disk"), std::string::npos);
}

TEST_F(HvdciViewerDebug, CrashTestEndsAChildNotTheInterpreter) {
  qt::RunResult r = hvdci({"debug viewer 26", "echo 'still here'"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The crash leaves neither text nor a bad exit status in the parent, which goes on to the next
  // statement.
  EXPECT_EQ(r.out, "still here\n");
}

// Opcode 27 looks one level below the default home's core-dump directory,
// where core files lie in per-process directories, and leaves the
// interpreter in the home it was in.
TEST_F(HvdciViewerDebug, CoreFileOfTheDefaultHome) {
  ASSERT_EQ(mkdir((dir / "talvek").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "talvek/log").c_str(), 0700), 0);
  qt::RunResult r = hvdci({"debug viewer 15", "debug viewer 27"});
  ASSERT_EQ(r.out.rfind("HVD_HOME=", 0), 0u) << r.out;
  // "HVD_HOME=" is 9 characters long, so the path runs from there to the line end. Reading it from
  // the output avoids assuming the default home's name.
  std::string home = r.out.substr(9, r.out.find('\n') - 9);
  // Without a core-dump directory there is nothing to find.
  EXPECT_EQ(r.out, "HVD_HOME=" + home + "\n");
  std::string cdump = home + "/cdump";
  std::filesystem::create_directories(cdump + "/core_1");
  std::filesystem::create_directories(cdump + "/core_2");
  // A file directly in the directory is not a core file of a process.
  std::ofstream(cdump + "/core") << "x";
  // The two process directories are still empty, so the file one level too high is the only
  // candidate and must not count.
  EXPECT_EQ(hvdci({"debug viewer 27"}).out, "");
  std::ofstream(cdump + "/core_1/core") << "x";
  std::ofstream(cdump + "/core_2/core") << "x";
  std::string test = dir / "talvek/log/diag/dakrun/" DBGVT_TEST_PRODID "/ct";
  r = hvdci({"debug viewer 13 ct", "debug viewer 27", "debug viewer 15"});
  // Two core files still give one message. Opcode 13 had made ct current, and opcode 15 shows it
  // is current again after the search in the default home.
  EXPECT_EQ(r.out, "Find the core file\nHVD_HOME=" + test + "\n");
}

TEST_F(HvdciViewerDebug, FixtureReportsAHomeThatCannotBeBuilt) {
  // The base "?/log" is a regular file here.
  ASSERT_EQ(mkdir((dir / "talvek").c_str(), 0700), 0);
  std::ofstream(dir / "talvek/log") << "x";
  qt::RunResult r = hvdci({"debug viewer 7 s.trc t1", "debug viewer 19 t1", "debug viewer 13 t1", "debug viewer 15"});
  std::istringstream lines(r.out);
  std::string line;
  // Opcode 7 gives the first two lines, the file name and then its error; opcode 19 gives the
  // second error, opcode 13 nothing, and opcode 15 the home.
  for (const char *want : {"ZRV file name: s.trc", "DUD-", "DUD-", "HVD_HOME="}) {
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    EXPECT_EQ(line.rfind(want, 0), 0u) << r.out;
  }
  // Opcode 13 leaves the current home as it was, without a word.
  EXPECT_EQ(line.find(DBGVT_TEST_PRODID), std::string::npos) << r.out;
}

}  // namespace
