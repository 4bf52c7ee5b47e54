// The tracing self-tests run through their driver on a fresh home: what
// they print and what they leave in the trace directory.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtfm.h"
#include "diag/trace/dbgtrf.h"
#include "repository/repo_env.h"
#include "platform/runtime/slrt.h"
#include "selftest/dbgtu.h"
#include "diag/trace/dbgtb.h"
#include "support/printcap.h"

namespace fs = std::filesystem;

namespace {

std::string g_out;
// Handed to the self-tests as their output callback. Pieces are joined as they come, so a test can
// search for text that was written in several calls.
void capture(const char *text) { g_out += text; }

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// because the search moves on by its length.
size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) n++;
  return n;
}

// Builds the options as a value so that they can be passed in the constructor's initializer list,
// before repo exists.
rt::RepoOpts withOptions(uint32_t options) {
  rt::RepoOpts o;
  o.options = options;
  return o;
}

// Gives each test a fresh repository and a second home below its temporary directory. Tests call
// run() for the callback's text and deftext() for what reached the default trace file; the two are
// separate outputs, and several tests check that a record is in one but not in the other.
class SelfTest : public ::testing::Test {
 protected:
  explicit SelfTest(uint32_t options = 0) : repo(withOptions(options)) {}
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0);
    fs::create_directories(thome + "/log");
  }
  dbgc *ctx() { return repo.ctx(); }
  // Empties the buffer first, so the result belongs to this test number alone. Errors left behind
  // are a failure here, which is why tests that expect an error call dbgtuBasic directly under
  // kge_protect.
  std::string run(int32_t test, const char *s1 = nullptr, const char *s2 = nullptr, const char *s3 = nullptr) {
    g_out.clear();
    dbgtuBasic(ctx(), capture, test, s1, s2, s3);
    EXPECT_EQ(repo.take_errors(), "") << "test " << test;
    return g_out;
  }
  // The default trace file's data text.
  std::string deftext() {
    // Records may still be buffered, so the file is flushed before it is read; without this a test
    // could miss its latest records.
    dbgtfFlush(ctx());
    std::ifstream in(defname(0), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The default file's data path (form 0) or metadata path (form 2).
  std::string defname(uint32_t form) {
    // The buffer starts as an empty string, so the result is an empty name if the call writes
    // nothing. Callers that need a real path assert that it is not empty.
    char buf[600] = "";
    dbgtfdFileGetName(ctx(), dbgtfdFileGetDefault(ctx()), buf, sizeof buf, form);
    return buf;
  }
  std::string trcdir() { return repo.home() + "/trace"; }
  // Compares the name without its last extension, so both a .trc and a .trm file of that stem
  // count.
  bool anyFile(const std::string &stem) {
    for (auto &e : fs::directory_iterator(trcdir()))
      if (e.path().stem() == stem) return true;
    return false;
  }
  std::string defpath(const char *ext) { return defname(std::string(ext) == ".trm" ? 2 : 0); }
  // The order of these members matters: thome is built from repo.tmp(), and env from thome. They
  // are destroyed in reverse, so the environment settings end before the repository goes.
  rt::Repo repo;
  std::string thome = repo.tmp() + "/talvek";
  rt::Env env{"TALVEK_HOME", thome.c_str()};
  rt::Env sid{"TALVEK_SID", "dbgtusid"};
};

TEST_F(SelfTest, UnknownNumbersAndMissingWords) {
  // These values lie just outside the range 1 to 22 that the other tests use, plus a negative one.
  for (int32_t t : {0, 23, -1}) EXPECT_EQ(run(t), "Undefined test\n") << t;
  EXPECT_EQ(run(17), "Missing argument\n");
  EXPECT_EQ(run(18), "Missing argument\n");
  // One name part is not enough for test 19; the call in NamePartsRenameTheDefaultFile passes
  // three.
  EXPECT_EQ(run(19, "pfx"), "Missing argument\n");
  // Self-test mode lives only for one call.
  EXPECT_EQ(static_cast<dbgtc *>(ctx()->trcctx)->flags_dbgtc & DBGTC_TESTOUT, 0u);
}

TEST_F(SelfTest, FillerCountsRecordsAndLines) {
  // The record count is the argument divided by 20 and rounded up: 20 gives 1 record, 21 gives 2
  // and 400 gives 20.
  struct {
    const char *n;
    size_t recs;
  } cases[] = {{"0", 0}, {"20", 1}, {"21", 2}, {"400", 20}};
  for (auto &c : cases) {
    // Removes the file of the previous case, since records of several cases would otherwise add up
    // in the counts.
    run(18, "all");
    EXPECT_EQ(run(17, c.n), "");
    std::string t = deftext();
    EXPECT_EQ(count(t, "123456789\n"), c.recs) << c.n << "\n" << t;
    EXPECT_EQ(count(t, " : "), c.recs) << c.n;
    if (c.recs) {
      // Numbering begins at 2: even the case with a single record shows 2, and 1 never appears.
      EXPECT_NE(t.find("2       : "), std::string::npos) << t;
      EXPECT_EQ(t.find("1       : "), std::string::npos) << t;
    }
  }
}

TEST_F(SelfTest, RemoveChannelFilesAndChannelState) {
  // The words are matched without regard to case. The row "other" shows that an unknown word still
  // closes both channels but deletes neither file.
  struct {
    const char *word;
    bool data_gone, meta_gone;
  } cases[] = {{"ALL", true, true}, {"data", true, false}, {"Meta", false, true}, {"other", false, false}};
  for (auto &c : cases) {
    // Writes new records so that both channels are open again after the removal in the previous
    // round.
    run(17, "40");
    EXPECT_EQ(run(20), "Data channel: open\nMeta-data channel: open\n");
    // The paths are taken while the channels are open, because they are needed after the removal
    // to see which files are left.
    std::string d = defpath(".trc"), m = defpath(".trm");
    ASSERT_FALSE(d.empty());
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(run(18, c.word), "");
    EXPECT_EQ(run(20), "Data channel: closed\nMeta-data channel: closed\n");
    EXPECT_EQ(!fs::exists(d), c.data_gone) << c.word;
    EXPECT_EQ(!fs::exists(m), c.meta_gone) << c.word;
    // A file already gone is no error.
    EXPECT_EQ(run(18, "all"), "");
    EXPECT_EQ(run(18, "all"), "");
  }
}

TEST_F(SelfTest, NamePartsRenameTheDefaultFile) {
  EXPECT_EQ(run(19, "selfpfx", "4242", "sfx"), "");
  // The new name shows only once something is traced, so one record is written and flushed before
  // the directory is searched.
  run(17, "20");
  dbgtfFlush(ctx());
  bool found = false;
  for (auto &e : fs::directory_iterator(trcdir()))
    if (e.path().filename() == "selfpfx_4242_sfx.trc") found = true;
  EXPECT_TRUE(found);
}

TEST_F(SelfTest, RecordFormatCallback) {
  char buf[512];
  dbgaAttrOutCtx oc;
  // Calls the callback directly on a fresh output context. The default length of 56 is seven
  // arguments of 8 bytes, and the string is cut at oc.pos, so it does not depend on a terminator.
  auto fmt = [&](uint16_t op, const uint64_t *d, uint32_t len = 56) {
    dbgaAttrOutCtxInit(&oc, buf, 0, sizeof buf, nullptr, 0, 0, nullptr, 0, 0);
    dbgtrfFmtCtx fc{ctx(), &oc};
    dbgtuRecFmtCb(ctx(), &fc, DBGT_COMP_ZRV, op, d, len, 0);
    return std::string(buf, oc.pos);
  };
  const uint64_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  // The operation code selects the number of arguments, not its own value: 1 takes none, 4 takes
  // seven, 0 takes three and 3 takes two. Code 2, used at the end of this test, takes one.
  EXPECT_EQ(fmt(1, nullptr), "test (args 0)\n");
  EXPECT_EQ(fmt(4, seven), "test (args 7): 1, 2, 3, 4, 5, 6, 7\n");
  EXPECT_EQ(fmt(0, seven), "test (args 3): 1, 2, 3\n");
  EXPECT_EQ(fmt(3, seven + 5, 16), "test (args 2): 6, 7\n");
  // A payload shorter than the format wants: nothing past it is read.
  const uint64_t ten[2] = {0x0706050403020100ull, 0xeeeeeeeeeeeeffa8ull};
  // Of the 10 bytes, the first 8 form the first argument. The 2 left over are a8 ff in
  // little-endian order, so the second is 0xffa8, which is 65448, without the ee bytes behind
  // them. The third has no bytes at all and prints as 0.
  EXPECT_EQ(fmt(0, ten, 10), "test (args 3): 506097522914230528, 65448, 0\n");
  EXPECT_EQ(fmt(4, seven, 0), "test (args 7): 0, 0, 0, 0, 0, 0, 0\n");
  // Code 5 is one past the largest accepted code. The handler calls kgekeep, so kge_protect
  // returns the error number here and take_errors() can still find the text.
  int err = kge_protect(ctx()->gp, [&] { fmt(5, seven); }, [&](int) { kgekeep(ctx()->gp); });
  EXPECT_NE(err, 0);
  EXPECT_NE(repo.take_errors().find("dbgtu:opcode_too_big"), std::string::npos);

  // Tracing finds the callback by component through the registry.
  run(18, "all");
  const uint64_t two[1] = {42};
  // No callback is passed here, just the component and operation code 2 with a payload of one
  // value, so the formatted text in the file shows that the lookup worked.
  dbgtTrcData_int(ctx(), DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT(""), 2, two, sizeof two);
  EXPECT_NE(deftext().find("test (args 1): 42\n"), std::string::npos);
}

// A print without its metadata blocks, which number groups and records
// for the whole process.
std::string dataOnly(const std::string &p) {
  // Works line by line with one flag. A line that begins with a digit and '@' starts a metadata
  // block, and a line of dashes ends it. The flag is cleared before the append, so the dashes
  // themselves are kept.
  std::string o, line;
  bool meta = false;
  for (size_t i = 0; i < p.size(); i = p.find('\n', i) + 1) {
    line = p.substr(i, p.find('\n', i) - i + 1);
    if (line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[0])) && line[1] == '@') meta = true;
    if (meta && line.rfind("----", 0) == 0) meta = false;
    if (!meta) o += line;
    // Needed for a text without a final newline: npos + 1 wraps to 0, and the loop would start
    // again from the beginning without end.
    if (p.find('\n', i) == std::string::npos) break;
  }
  return o;
}

// Gives the same value on each call, so time stamps taken from it cannot differ between two runs.
uint64_t fixedClock() { return 1700000000000000000ull; }

TEST_F(SelfTest, PortableBucketTestRepeatsAndHoldsSixRecords) {
  // The metadata text of a dump carries real time stamps: hold the clock.
  slrt_clock_fn rt = slrt_set_clock(SLRT_CLOCK_REALTIME, fixedClock);
  slrt_clock_fn mono = slrt_set_clock(SLRT_CLOCK_MONOTONIC, fixedClock);
  // Both runs happen while the clocks are held, one after the other, so that they can be compared
  // byte for byte.
  std::string a = run(2), b = run(2);
  // The real clocks go back before any fatal assertion of this test, because an early return would
  // leave time standing still for later tests.
  slrt_set_clock(SLRT_CLOCK_REALTIME, rt);
  slrt_set_clock(SLRT_CLOCK_MONOTONIC, mono);
  // The metadata block of each print numbers groups and records for the
  // whole process; the data text must match byte for byte.
  EXPECT_NE(a, dataOnly(a));
  // The inequality above makes sure that dataOnly() did remove something; this comparison then
  // covers what is left.
  EXPECT_EQ(dataOnly(a), dataOnly(b));
  ASSERT_FALSE(a.empty());
  // The last of the four prints shows the bucket with all six records.
  for (const char *r : {"ir", "st ", "test\n", "second test\n", "third test 1\n"})
    EXPECT_NE(a.find(r), std::string::npos) << r << "\n" << a;
  EXPECT_EQ(count(a, "second test\n"), 2u) << a;   // in the last two prints
  EXPECT_EQ(count(a, "third test 1\n"), 1u) << a;  // in the last print only
  std::string t = deftext();
  EXPECT_NE(t.find("Starting section 1"), std::string::npos) << t;
  EXPECT_NE(t.find("second test"), std::string::npos);
}

TEST_F(SelfTest, PutStringPassesSixTimes) {
  std::string six;
  for (int i = 0; i < 6; i++) six += "Test put string passed\n";
  // The pass messages go to the callback, while the strings under test go to the trace file, so
  // both outputs are checked.
  EXPECT_EQ(run(3), six);
  EXPECT_NE(deftext().find("put str test 3\n"), std::string::npos);
}

TEST_F(SelfTest, SectionAndDumpTests) {
  std::string s = run(4);
  EXPECT_NE(s.find("Regular trace record 1"), std::string::npos) << s;
  std::string t = deftext();
  for (const char *w : {"Section One", "Section Ten", "Zero arg", "Section Nine(end): end section 1.2.3.4.5.6.7.8",
                        "Section arg check 1,2,3,4,5 - 6,7,8,9,10"})
    EXPECT_NE(t.find(w), std::string::npos) << w << "\n" << t;
  // Empties the default file, so that the words searched for next must come from the dump test and
  // not from the section test.
  run(18, "all");
  std::string d = run(6);
  t = deftext();
  for (const char *w : {"Dump One", "Dump Nine", "The END!!!", "one trace record", "another trace record",
                        "Dump Nine(end): end section 1.2.3.4.5.6.7", "Starting dump 1"})
    EXPECT_NE(t.find(w), std::string::npos) << w << "\n" << t;
  // The section test ends with eight numbers, the dump test with seven. The shorter text alone
  // would also match a line with eight, so the longer one has to be ruled out.
  EXPECT_EQ(t.find("Dump Nine(end): end section 1.2.3.4.5.6.7.8"), std::string::npos);
}

TEST_F(SelfTest, MemoryDumpPathsAgree) {
  EXPECT_EQ(run(21), "Testing dbgtDumpMem...\nCompleted testing of dbgtDumpMem\n");
  std::string t = deftext();
  for (const char *w : {"dbgtuDumpMemDiff test=dbgtu:first_10 memSize=10 START", "dbgtu:skip256_1024_norep",
                        "dbgtDumpMemWrf_int output (len="})
    EXPECT_NE(t.find(w), std::string::npos) << w;
}

TEST_F(SelfTest, CopiedStringsDumpAlike) {
  EXPECT_EQ(run(22), "Completed testing of record strings copy\n");
  std::string t = deftext();
  for (const char *w : {"TEST1: match output + segmented buffers", "TEST5: truncated output + segmented buffersr",
                        "Comparing Buckets", "--- dumping bucket 2 ---", "test (args 7): 1, 2, 3, 4, 5, 6, 7"})
    EXPECT_NE(t.find(w), std::string::npos) << w;
}

TEST_F(SelfTest, RecordCheckStopsAtARecordWithoutCopiedStrings) {
  // The bucket is built inside this caller-owned memory rather than allocated, hence the fixed
  // size and the 8-byte alignment.
  alignas(8) static char area[4096];
  dbgtbAttr attr{1, DBGT_COMP_ZRV, "check", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateEmbedded(ctx(), &attr, &b, area, sizeof area);
  ASSERT_NE(b, nullptr);
  // The string argument is traced without being copied into the record, so the record lacks
  // DBGT_KIND_STRCOPY, which both checks below turn on.
  dbgtTrc_int(ctx(), DBGT_COMP_ZRV, 0, DBGT_CTL_MEM, 0, "fn", b, DBGT_TEXT("plain %s\n"), 1, DBGA_STR, "x");
  // Without copies the must-have check fails: the error is recorded, then
  // signalled to the caller.
  int err = kge_protect(
      ctx()->gp, [&] { dbgtuBucketChkOutRecs(ctx(), b, DBGT_KIND_STRCOPY, 0); },
      [&](int) { kgekeep(ctx()->gp); });
  EXPECT_NE(err, 0);
  EXPECT_NE(repo.take_errors().find("dbgtu:set_flags"), std::string::npos);
  // The opposite check passes.
  dbgtuBucketChkOutRecs(ctx(), b, 0, DBGT_KIND_STRCOPY);
  EXPECT_EQ(repo.take_errors(), "");
  dbgtbBucketDestroy(ctx(), &b);
}

TEST_F(SelfTest, SampleTraceFile) {
  dbgtuParserWrite(ctx(), capture, "sample");
  EXPECT_EQ(repo.take_errors(), "");
  std::ifstream in(trcdir() + "/sample.trc", std::ios::binary);
  std::string t((std::istreambuf_iterator<char>(in)), {});
  // The record sequence, in order.
  size_t at = 0;
  for (const char *w : {"Starting section one arg1=1", "Starting section two arg1=1 arg2=0.99",
                        "arg3=It is a string", "Starting dump one  No. 1 2 3 arg4=", "Starting section four No. 1 2 3 4 5",
                        "in section: AAAA", "Regular trace record 1", "end dump one 1", "end section three 1.2",
                        "end section one 1.2.3.4", "out section: BBBB", "\nFree form record 1\nFree form record 2\n\nFree form record 3\n",
                        "Starting section operation", "zrv_oper_test2, component: diag_zrv", "end section operation",
                        "Trace Bucket Dump Begin: viewer test", "A regular record in bucket section arg1=4"}) {
    // Each search starts where the previous match began, not behind it. That enforces the order,
    // yet lets two texts share a record, as "Starting section two" and "arg3=It is a string" may
    // do.
    size_t p = t.find(w, at);
    ASSERT_NE(p, std::string::npos) << w << "\n" << t;
    at = p;
  }
  // "Section Four" is left open.
  EXPECT_EQ(t.find("Section Four(end)"), std::string::npos);
  // The result 1 reports the removal; the data file and the metadata file must both be gone
  // afterwards.
  EXPECT_EQ(dbgtuParserFileRemove(ctx(), capture, "sample"), 1);
  EXPECT_FALSE(fs::exists(trcdir() + "/sample.trc"));
  EXPECT_FALSE(fs::exists(trcdir() + "/sample.trm"));
}

// The output callback fails the writer half-way.
kgsmp *g_failgp = nullptr;
// The callback receives nothing but the text, so the context to raise the error on comes from
// g_failgp. A test must set that before it passes this function.
void failingOut(const char *) { kgesin(g_failgp, nullptr, "test:writer_fails", 0); }

TEST_F(SelfTest, SampleWriterUnwindsWithTheFileStackAsBefore) {
  // The active file is noted before and after the failure. Equal pointers show that the writer's
  // own file was taken off again while the error unwound; otherwise later traces would go to the
  // broken sample.
  dbgtfFile *before = nullptr, *after = nullptr;
  ASSERT_TRUE(dbgtfGetActiveFile(ctx(), &before));
  g_failgp = ctx()->gp;
  int err = kge_protect(ctx()->gp, [&] { dbgtuParserWrite(ctx(), failingOut, "broken"); },
                        [&](int) { kgekeep(ctx()->gp); });
  EXPECT_NE(err, 0);
  EXPECT_NE(repo.take_errors().find("test:writer_fails"), std::string::npos);
  ASSERT_TRUE(dbgtfGetActiveFile(ctx(), &after));
  EXPECT_EQ(before, after);
  // Clears away what the interrupted writer left. The result is not checked, since how much was
  // written is not the point here.
  dbgtuParserFileRemove(ctx(), capture, "broken");
}

TEST_F(SelfTest, SampleFileReplacedAfterAKilledWriter) {
  // The delays run from an immediate kill to 20 ms, so that the child is stopped at different
  // stages of its work, perhaps even before its first write.
  for (int delay_us : {0, 2000, 8000, 20000}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child loops until it is killed and so never returns into the test framework, where it
      // would go on to run the remaining tests a second time.
      for (;;) dbgtuParserWrite(ctx(), nullptr, "killed");
    }
    usleep(delay_us);
    kill(pid, SIGKILL);
    int st = 0;
    // Waits until the child is really gone before the parent writes the same file; otherwise two
    // writers could be at work at once.
    waitpid(pid, &st, 0);
    // The parent must replace whatever the child left, whole or partial. The last record of the
    // sample, looked for below, shows that the new file is complete.
    dbgtuParserWrite(ctx(), nullptr, "killed");
    EXPECT_EQ(repo.take_errors(), "") << delay_us;
    std::ifstream in(trcdir() + "/killed.trc", std::ios::binary);
    std::string t((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(t.find("A regular record in bucket section arg1=4"), std::string::npos);
    EXPECT_EQ(dbgtuParserFileRemove(ctx(), nullptr, "killed"), 1);
    EXPECT_FALSE(fs::exists(trcdir() + "/killed.trc"));
  }
}

TEST_F(SelfTest, ParserAndNavigatorReadTheSampleBack) {
  // The parser and the navigator print through printf_out, not through the callback, so their
  // output is read from rt::printed() while run() returns the writer's text.
  ctx()->printf_out = rt::print_capture;
  rt::printed().clear();
  // The writer's bucket prints reach the output callback.
  EXPECT_NE(run(7).find("Trace Bucket Dump Begin: viewer test"), std::string::npos);
  std::string p = rt::printed();
  EXPECT_GE(count(p, "Record type: FREE FORM"), 3u) << p;
  EXPECT_GE(count(p, "Record type: SECTION\n"), 4u) << p;
  EXPECT_NE(p.find("Starting section two arg1=1 arg2=0.99"), std::string::npos);
  EXPECT_NE(p.find("TST"), std::string::npos);
  // Drops the parser's output, so that the searches below see the navigator's alone.
  rt::printed().clear();
  run(8);
  std::string n = rt::printed();
  for (const char *w : {"Position string is [", "nfile.trc,", "*******Section Two Records************\n",
                        "*******From the parent************\n", "*******Scan from Root************\n",
                        "******* Linear Mode after Section Four ************\n", "The free form record num = "})
    EXPECT_NE(n.find(w), std::string::npos) << w << "\n" << n;
  EXPECT_EQ(n.find("Error happens"), std::string::npos) << n;
  // Walks the whole temporary tree, which also covers the second home. The rfind call with
  // position 0 tests for a prefix, so any extension is caught.
  for (auto &e : fs::recursive_directory_iterator(repo.tmp())) {
    std::string f = e.path().filename().string();
    EXPECT_EQ(f.rfind("pfile", 0), std::string::npos) << e.path();
    EXPECT_EQ(f.rfind("nfile", 0), std::string::npos) << e.path();
  }
}

TEST_F(SelfTest, NamedFilesInPrivateContext) {
  std::string s = run(5);
  size_t f1 = s.find("From file test_file1"), f2 = s.find("From file test_lib");
  ASSERT_NE(f1, std::string::npos) << s;
  ASSERT_NE(f2, std::string::npos) << s;
  // Text from test_file1 has to be printed before text from test_lib.
  EXPECT_LT(f1, f2);
  EXPECT_NE(s.find("second test"), std::string::npos) << s;
  // Nothing of either file is left in any home.
  for (auto &e : fs::recursive_directory_iterator(repo.tmp())) {
    std::string n = e.path().filename().string();
    EXPECT_EQ(n.rfind("test_lib", 0), std::string::npos) << e.path();
    EXPECT_EQ(n.rfind("test_file1", 0), std::string::npos) << e.path();
  }
}

// Kernel free text of the generic context, caught on its way to the host.
std::string g_gptext;
// Holds the real function table while a copy is in place, so gpCapture can pass the text on after
// recording it.
const kgsf *g_sf = nullptr;
int gpCapture(kgsmp *gp, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = qt::vformat(fmt, ap);
  va_end(ap);
  g_gptext += text;
  // The text is already formatted and goes on through "%s", so that a percent sign in it is not
  // taken for a new conversion.
  return g_sf->trace_printf(gp, "%s", text.c_str());
}
// What body returns, with the generic context's free text caught in
// g_gptext meanwhile.
template <class F>
std::string catchingGpText(kgsmp *gp, F body) {
  // Works on a copy of the function table in which one entry differs, so all other services behave
  // as before. The copy lives on this function's stack, so the old table must be back in place
  // before the return, and body has to return normally for that.
  g_sf = gp->kgsfpt_;
  kgsf sf = *g_sf;
  sf.trace_printf = gpCapture;
  gp->kgsfpt_ = &sf;
  g_gptext.clear();
  std::string out = body();
  gp->kgsfpt_ = g_sf;
  return out;
}

TEST_F(SelfTest, ControlTestsWithNoSetting) {
  // Two outputs are watched at once: s holds what the callback received, and g_gptext what went
  // through the kernel context.
  std::string s = catchingGpText(ctx()->gp, [&] { return run(9); });
  for (const char *w : {"On disk: High level, compoment: diag_testp\n", "On disk: Highest level",
                        "zrv_oper_test1, compoment: diag_zrv", "zrv_oper_test2, compoment: diag_zrv",
                        "Begin the controlled dump", "Record one", "Record two", "End the controlled dump",
                        "On disk (default output ts/seq)"})
    EXPECT_NE(s.find(w), std::string::npos) << w << "\n" << s;
  EXPECT_EQ(s.find("Default off:"), std::string::npos) << s;
  // Of the kernel-context points only the disk one writes its text.
  EXPECT_EQ(g_gptext, "Default disk: GP testing (level low)\n");
  // Records 18 to 25 reach the bucket while in-memory tracing is on.
  EXPECT_EQ(count(s, "dbgtu2:In memory:"), 8u) << s;
  EXPECT_FALSE(anyFile("test_ctl"));
  EXPECT_FALSE(anyFile("test_ctl2"));

  std::string l0 = run(10);
  // A disk-only record must be missing from the callback's text and present in the file; either
  // check alone would not show where it went.
  EXPECT_EQ(l0.find("this is a disk only trace"), std::string::npos) << l0;
  EXPECT_NE(deftext().find("this is a disk only trace"), std::string::npos);

  std::string nm = run(11);
  // Texts that must appear come first. The loop below then names those that must not, so a test
  // that printed nothing at all would still fail.
  EXPECT_NE(nm.find("this trace should always go to both disk and memory"), std::string::npos) << nm;
  EXPECT_NE(nm.find("ksdwrf() behavior"), std::string::npos) << nm;
  for (const char *w : {"lvl >= MEDIUM", "never go to memory", "never go to disk", "is dead"})
    EXPECT_EQ(nm.find(w), std::string::npos) << w;
  EXPECT_FALSE(anyFile("test_no_ctl"));

  // With the control cache on and no setting every guarded point is silent;
  // the defaulted ones keep their default flags.
  run(14);
  // Test 14 has to run first. The checks repeat those made for test 9, including the eight
  // in-memory records, so both ways must give the same decisions.
  std::string c = run(15);
  EXPECT_EQ(c.find("Default off:"), std::string::npos) << c;
  EXPECT_EQ(count(c, "dbgtu2:In memory:"), 8u) << c;
  EXPECT_NE(c.find("On disk (default output ts/seq)"), std::string::npos) << c;
  run(13);
}

// Metadata records carry the text they are checked against.
class Validate : public SelfTest {
 protected:
  // The option is passed to the constructor because repo is built there; by the time SetUp runs it
  // would be too late.
  Validate() : SelfTest(DBGTFM_VALIDATE_OPT) {}
};

TEST_F(SelfTest, MetadataWithoutValidationTexts) {
  // The base fixture sets no options, so these records carry no validation text, and test 16 must
  // say so rather than report success.
  for (uint32_t i = 0; i < 5; i++)
    dbgtTrc_int(ctx(), DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("record %u\n"), 1, 0x13, i);
  dbgtfFlush(ctx());
  EXPECT_EQ(run(16), "Missing text metadata record: TRM file cannot be fully validated\n");
}

TEST_F(Validate, MetadataValidation) {
  // Forty records are written here with the validation option on, so that test 16 has texts to
  // compare with.
  for (uint32_t i = 0; i < 40; i++)
    dbgtTrc_int(ctx(), DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_P_FUNC, 0, "fn", nullptr,
                DBGT_TEXT("validated record %u\n"), 1, 0x13, i);
  dbgtfFlush(ctx());
  EXPECT_EQ(run(16), "Success!\n");
  EXPECT_EQ(run(16, "display"), "Success!\n");
  std::string m = defpath(".trm");
  ASSERT_FALSE(m.empty());
  std::string dir = fs::path(m).parent_path().string(), name = fs::path(m).filename().string();
  // Test 16 is tried in three forms: without arguments, with "display" alone, and with a
  // directory, a file name and "display". The name must be a bare file name, as the next call
  // shows.
  EXPECT_EQ(run(16, dir.c_str(), name.c_str(), "display"), "Success!\n");
  EXPECT_EQ(run(16, dir.c_str(), ("../" + name).c_str()), "Failure: file name must not contain a directory\n");

  std::string tmp = repo.tmp() + "/v";
  fs::create_directories(tmp);
  std::ifstream in(m, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto put = [&](const char *n, const std::string &b) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // validate() opens it.
    std::ofstream(tmp + "/" + n, std::ios::binary) << b;
  };
  std::string printedText;
  // Routes the messages to rt::printed() by setting printf_out and clearing typed_out for the
  // call, then keeps a copy in printedText, so each check sees the messages of its own file.
  auto validate = [&](const char *n) {
    rt::printed().clear();
    ctx()->printf_out = rt::print_capture;
    auto saved = ctx()->typed_out;
    ctx()->typed_out = nullptr;
    uint32_t r = dbgtuMetaValidate(ctx(), tmp.c_str(), n, 0);
    ctx()->typed_out = saved;
    printedText = rt::printed();
    return r;
  };
  put("whole.trm", bytes);
  EXPECT_EQ(validate("whole.trm"), 1u) << printedText;
  // Drops the last 3 bytes, so the file ends inside its final record. That has its own result, 2,
  // apart from success and from a bad header.
  put("cut.trm", bytes.substr(0, bytes.size() - 3));
  EXPECT_EQ(validate("cut.trm"), 2u) << printedText;
  put("empty.trm", "");
  // An empty file counts as valid, with no complaint about its header.
  EXPECT_EQ(validate("empty.trm"), 1u);
  EXPECT_EQ(printedText.find("meta header"), std::string::npos);
  put("bad.trm", "garbage header\n");
  uint32_t bad = validate("bad.trm");
  EXPECT_NE(bad, 1u);
  // The message must carry the same number that the call returned, so the expected text is built
  // from the result instead of a fixed code.
  EXPECT_NE(printedText.find("meta header: failed to parse it (err=" + std::to_string(bad) + ")"),
            std::string::npos)
      << printedText;
  // An unopenable file unwinds to the caller.
  int err = kge_protect(ctx()->gp, [&] { validate("nosuch.trm"); }, [&](int) { kgekeep(ctx()->gp); });
  EXPECT_NE(err, 0);
  // Clears the pending error text; the test cares only that the call failed.
  repo.take_errors();
}

TEST_F(SelfTest, LargeFileStopsWhenSettingKeepsTracingOffDisk) {
  dbgdPrsCtx *prs = nullptr;
  dbgdInitParse(ctx(), &prs);
  const std::string ev = "trace[diag_zrv] disk=disable";
  // The setting is given as a pointer and a length. It is checked for errors before the run,
  // because a refused setting would let test 12 write its full file.
  dbgdParseCmd(ctx(), nullptr, nullptr, prs, ev.data(), uint32_t(ev.size()), 0, 0, nullptr);
  ASSERT_EQ(repo.take_errors(), "");
  std::string s = run(12);
  dbgdEndParse(ctx(), &prs);
  // The message goes on with an amount that is not fixed, so only its beginning is compared.
  EXPECT_EQ(s.rfind("Failure, wrote only ", 0), 0u) << s;
  EXPECT_FALSE(anyFile("bigfile"));
}

// Writes 4.5 GB: only when asked for and when the disk has the room.
TEST_F(SelfTest, LargeFileBeyondFourGigabytes) {
  if (!getenv("QUILL_SLOW_TESTS")) GTEST_SKIP() << "set QUILL_SLOW_TESTS=1 to run";
  struct statvfs sv;
  ASSERT_EQ(statvfs(repo.tmp().c_str(), &sv), 0);
  // The widening comes before the multiplication, so the product cannot overflow where the fields
  // are 32 bits wide. The limit of 4.7 GB leaves some room above the 4.5 GB written.
  if (uint64_t(sv.f_bavail) * sv.f_frsize < 4700000000ull) GTEST_SKIP() << "needs 4.5 GB free";
  EXPECT_EQ(run(12), "Success, no error and file size > 4GB\n");
  EXPECT_FALSE(anyFile("bigfile"));
}

TEST_F(SelfTest, NonPortableBucketTest) {
  // The kernel-context text is caught in g_gptext, the callback's text in a. The trace file is
  // read later as a third output, and each has its own list of expected texts.
  std::string a = catchingGpText(ctx()->gp, [&] { return run(1); });
  // Without a diagnostic context the kernel-context points are plain text.
  for (const char *w : {"going through WRF 2\n", "going through WRF 3\n", "arg check 1,2,3 \n",
                        "Section arg check \n", "end section \n", "Dump arg check 1,2,3,4,5 - 6,7,8,9,10\n",
                        "end dump 1,2,3,4,5 - 6,7,8,9,10\n"})
    EXPECT_NE(g_gptext.find(w), std::string::npos) << w;
  EXPECT_NE(a.find("zrv test embedded 1: 512 byte"), std::string::npos);
  EXPECT_NE(a.find("zrv test heap 4 - 1 buf"), std::string::npos);
  EXPECT_NE(a.find("call context tests"), std::string::npos);
  std::string t = deftext();
  for (const char *w : {"going through zrv 3", "arg check 1,2,3,4,5 - 6,7,8,9,10 - 11 \n",
                        "Section arg check 1,2,3,4,5 \n", "end dump 1,2,3,4,5 - 6\n", "new line auto [one]\n",
                        "after: write diagnostics to the alert", "wrf add a new line [one]"})
    EXPECT_NE(t.find(w), std::string::npos) << w;
  // The refused writes at the write-depth limit never reach the file.
  EXPECT_EQ(t.find("\nwrite diagnostics to the alert"), std::string::npos);
  // The leading newline matters: the file does hold "after: write diagnostics to the alert", so
  // the bare text would match there. With the newline, only a line that starts with the refused
  // text counts.
  EXPECT_EQ(t.find("\none more time"), std::string::npos);
  // The write depth must be back at zero; a count left over would bring later writes nearer to the
  // limit.
  EXPECT_EQ(static_cast<dbgtc *>(ctx()->trcctx)->wdepth_dbgtc, 0u);
}

// An error escaping the non-portable test reaches the caller as the
// driver's own internal error.
TEST_F(SelfTest, NonPortableFailureBecomesBasicNpErr) {
  g_failgp = ctx()->gp;
  g_out.clear();
  // Called directly, because run() would pass its own callback and treat the expected error as a
  // failure.
  int err = kge_protect(ctx()->gp, [&] { dbgtuBasic(ctx(), failingOut, 1, nullptr, nullptr, nullptr); },
                        [&](int) { kgekeep(ctx()->gp); });
  EXPECT_NE(err, 0);
  std::string e = repo.take_errors();
  EXPECT_NE(e.find("dbgtu:basic_np_err"), std::string::npos) << e;
  // The self-test flag must be cleared on the error path too, not just after a normal return.
  EXPECT_EQ(static_cast<dbgtc *>(ctx()->trcctx)->flags_dbgtc & DBGTC_TESTOUT, 0u);
}

// The conversion to the system's newline never writes past the size it is
// given, also when the text cannot grow there (the one-byte-longer buffer).
TEST(NewlineConversion, RowsInBothModesKeepTheSentinel) {
  rt::Repo repo;
  kgsmp *gp = repo.gp();
  struct {
    // The rows cover a lone newline, doubled ones and text that already has "\r\n". That pair must
    // stay as it is and not become "\r\r\n".
    const char *in, *out;
  } rows[] = {{"a", "a"},         {"\n", "\r\n"},           {"a\n b\n", "a\r\n b\r\n"},
              {"a\n\n b\n\n", "a\r\n\r\n b\r\n\r\n"}, {"\r\n", "\r\n"}, {"a\n\r\nb\r\n", "a\r\n\r\nb\r\n"}};
  for (auto &r : rows) {
    for (int mode = 0; mode < 2; mode++) {
      const uint32_t il = uint32_t(strlen(r.in));
      // Mode 1 has ample room. Mode 0 allows one byte more than the input: "a\n b\n" is 5 bytes
      // and needs 7 after conversion, but gets 6. In that mode just the limits are checked, not
      // the text.
      const uint32_t S = mode ? 79 : il + 1;
      unsigned char work[80] = {};
      // The sentinel sits right behind the permitted size. With S at 79 it is the last byte of the
      // array, so an overrun by one is seen without leaving the buffer.
      work[S] = 0xFF;
      char *w = reinterpret_cast<char *>(work);
      uint32_t n = dbgaFmtConvNewlineGenToOs_int(gp, r.in, il, w, S, "\r\n", 2);
      EXPECT_EQ(work[S], 0xFF) << r.in << " mode " << mode;
      EXPECT_LE(n, S);
      // The returned length must agree with the text itself, which ends at a zero byte or at the
      // size limit.
      EXPECT_EQ(strnlen(w, S), n);
      if (mode) {
        EXPECT_EQ(std::string(w, n), r.out);
        // Starts with the largest value, so that a call which never stores the length fails the
        // comparison with n below.
        uint32_t back = ~0u;
        // The sentinel moves to the end of the converted text, because the way back must stay
        // within n. Turning "\r\n" into "\n" can only shorten the text.
        work[n] = 0xFF;
        dbgaParseConvNewlineOsToGen(gp, w, n, &back, nullptr, 0);
        EXPECT_EQ(work[n], 0xFF);
        EXPECT_LE(back, n);
      }
    }
  }
  EXPECT_EQ(repo.take_errors(), "");
}

// A private context that cannot be completed (no instance name for "@")
// is an internal error of the caller's context, and nothing is left open.
TEST_F(SelfTest, NamedFilesWithoutPrivateHome) {
  // Hides the instance name that the fixture set, for this test alone; being a local, it is undone
  // before the fixture's own settings are.
  rt::Env nosid{"TALVEK_SID", nullptr};
  g_out.clear();
  int err = kge_protect(ctx()->gp, [&] { dbgtuBasic(ctx(), capture, 5, nullptr, nullptr, nullptr); },
                        [&](int) { kgekeep(ctx()->gp); });
  EXPECT_NE(err, 0);
  EXPECT_NE(repo.take_errors().find("init_dctx:dbgtuFileTest"), std::string::npos);
  // The failure comes before the first output, so no partial result of the file test reaches the
  // caller.
  EXPECT_EQ(g_out, "");
  // The caller's context still traces afterwards.
  EXPECT_EQ(count(run(3), "Test put string passed\n"), 6u);
}

}  // namespace
