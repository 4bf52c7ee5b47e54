// The extractor self-tests as an outside harness runs them: the frame-context
// entry on a stand-alone and on a client-hosted context, its keyword
// actions, the flood-control entry with the nap of its window test, the
// incident-metadata entry, reports compared with reference files, and
// reports bounded by the caller's buffer.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/extractor/dbgec.h"
#include "diag/extractor/dbgemd.h"
#include "diag/trace/dbgt.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "osd/skgcb.h"
#include "osd/skgp.h"
#include "platform/runtime/slrt.h"
#include "repository/repo_env.h"
#include "trace/trace_env.h"
#include "selftest/dbgeut.h"

namespace fs = std::filesystem;

namespace {

// The unit-test tag that the set_ut_tag and clear keywords turn on and off. It outlasts a single
// run of the entry, so one test can set it in one call and look at it in the next.
constexpr uint32_t kTagUT = 0x1070001;

// The harness's argument vectors.
struct Args {
  // words owns the text, v points into it, and l holds the lengths without terminators. An Args
  // has to stay where it was built: the pointers in a copy would still lead into the strings of
  // the original.
  std::vector<std::string> words;
  std::vector<const char *> v;
  std::vector<int32_t> l;
  explicit Args(std::vector<std::string> w) : words(std::move(w)) {
    // The program name goes in before the pointers are taken, because inserting moves the strings.
    // It also counts: {"set", "on"} gives an argc of 3 and an empty list gives 1.
    words.insert(words.begin(), "harness");
    for (auto &s : words) {
      v.push_back(s.c_str());
      l.push_back(int32_t(s.size()));
    }
  }
  int32_t argc() const { return int32_t(v.size()); }
};

// Splits at newlines and drops them, so "a" and "a\n" give the same single line. same_lines makes
// up for that with a final comparison of the whole text.
std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string ref(const char *name) {
  std::ifstream in(std::string(QUILL_SOURCE_DIR) + "/tests/selftest/ref/" + name, std::ios::binary);
  // A missing reference file is reported by name, and the empty string returned then makes the
  // comparison fail too.
  EXPECT_TRUE(in.good()) << name;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Line-by-line comparison, naming the first line that differs.
void same_lines(const std::string &got, const std::string &want) {
  // An ASSERT here leaves only this helper; the calling test goes on with its own checks. The line
  // count is compared after the common lines, and the last check catches texts that differ only in
  // a final newline.
  auto g = lines(got), w = lines(want);
  for (size_t i = 0; i < std::min(g.size(), w.size()); ++i) ASSERT_EQ(g[i], w[i]) << "line " << i + 1;
  ASSERT_EQ(g.size(), w.size());
  EXPECT_EQ(got, want);
}

// Counts overlapping matches, since the search resumes one character after the last hit. Four
// spaces are found once in an indent of four but twice in an indent of five.
size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class ExtractorSelfTest : public ::testing::Test {
 protected:
  // The options have to be known when repo is constructed, which happens before SetUp. A derived
  // fixture therefore passes its own through this constructor.
  explicit ExtractorSelfTest(uint32_t options = DBGEC_OPT_QA) : repo(opts(options)) {}
  static rt::RepoOpts opts(uint32_t options) {
    rt::RepoOpts o;
    o.options = options;
    return o;
  }
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0);
    fs::create_directories(thome + "/log");
  }
  dbgc *ctx() { return repo.ctx(); }
  bool qa() { return ctx()->iparams->options & DBGEC_OPT_QA; }

  // Runs the frame-context entry; the report, with the count checked
  // against what was written.
  std::string ec(std::vector<std::string> words = {}, int32_t size = 1 << 20) {
    Args a(std::move(words));
    // The buffer is one byte longer than the size the entry is told, so strlen always meets a
    // terminator. The count returned excludes the terminator and must stay below size, because the
    // terminator has to fit as well.
    std::string buf(size_t(size) + 1, '\0');
    int32_t n = dbgecTest(ctx(), nullptr, buf.data(), size, a.argc(), a.v.data(), a.l.data());
    EXPECT_GE(n, 0);
    EXPECT_LT(n, size);
    EXPECT_EQ(std::strlen(buf.c_str()), size_t(n));
    return buf.substr(0, size_t(n));
  }
  // Runs the incident-metadata entry with a buffer of 1 MiB and cuts the result to the returned
  // count. Unlike ec it checks nothing itself.
  std::string md(std::vector<std::string> words = {}) {
    Args a(std::move(words));
    std::string buf(1 << 20, '\0');
    int32_t n = dbgemdTest(ctx(), buf.data(), int32_t(buf.size()), a.argc(), a.v.data(), a.l.data());
    return buf.substr(0, size_t(n));
  }

  rt::Repo repo;
  // The order of these members matters: thome is built from repo.tmp(), and env takes its value
  // from thome.
  std::string thome = repo.tmp() + "/talvek";
  rt::Env env{"TALVEK_HOME", thome.c_str()};
};

// A context of a process that hosts the framework itself: misuse of the
// frame context is reported there, unlike on a stand-alone context.
class Hosted {
 public:
  // Clears the private-environment flag for the lifetime of the object. The destructor puts back
  // the whole saved word, so other changes made to the flags in between are undone as well.
  explicit Hosted(dbgc *c) : c_(c), flags_(c->flags) { c_->flags &= ~uint32_t(DBGC_FLG_PRIVENV); }
  ~Hosted() { c_->flags = flags_; }

 private:
  dbgc *c_;
  uint32_t flags_;
};

TEST_F(ExtractorSelfTest, FullRunOnAStandAloneContextTakesEveryPositiveForm) {
  std::string r = ec();
  same_lines(r, ref("dbgec_standalone.txt"));
  EXPECT_EQ(count(r, "(negative)"), 0u);
  EXPECT_EQ(count(r, "FAIL"), 0u) << r;
  EXPECT_TRUE(qa());
  EXPECT_EQ(ctx()->gxk_incctx, nullptr);
}

TEST_F(ExtractorSelfTest, FullRunOnAHostedContextReportsMisuseInTheFirstPassOnly) {
  std::string r;
  {
    // The context counts as hosted only while the entry runs; the checks below need the report
    // alone.
    Hosted h(ctx());
    r = ec();
  }
  same_lines(r, ref("dbgec_hosted.txt"));
  // The entry runs its tests twice, and this line separates the passes. Misuse is reported only
  // with QA mode on, so the negative forms must all stand before it.
  const size_t split = r.find("Rerun tests with QA mode turn off\n");
  ASSERT_NE(split, std::string::npos);
  const std::string first = r.substr(0, split), second = r.substr(split);
  // 13 two-way misuse cases and the overflow case in the first pass.
  EXPECT_EQ(count(first, "(negative)"), 14u);
  EXPECT_EQ(count(second, "(negative)"), 0u);
  EXPECT_EQ(count(r, "FAIL"), 0u) << r;
  EXPECT_TRUE(qa());
}

TEST_F(ExtractorSelfTest, FullRunStartedWithQAModeOffEndsWithItOn) {
  // With QA mode off from the start, neither pass takes a negative form, even on a hosted context.
  // The entry then leaves QA mode on instead of restoring the value it found.
  ctx()->iparams->options &= ~uint32_t(DBGEC_OPT_QA);
  Hosted h(ctx());
  std::string r = ec();
  EXPECT_EQ(count(r, "(negative)"), 0u);
  EXPECT_EQ(count(r, "FAIL"), 0u) << r;
  EXPECT_TRUE(qa());
}

struct KwCase {
  const char *name;
  std::vector<std::string> words;
  bool qa_before;
  const char *want;         // the whole report, or null: checked by prefix
  const char *prefix;
  bool qa_after;
};

TEST_F(ExtractorSelfTest, KeywordTable) {
  // Words select a keyword when they are a prefix of it, and the number of words decides between
  // keywords that share one. So "set" with an option sets the QA mode, "o" fits both on and off
  // and means off, and an empty word fits whatever its word count allows. A word longer than the
  // keyword does not match, and everything runs.
  const KwCase cases[] = {
      {"set on", {"set", "on"}, false, "Diag QA mode is now ON\n", nullptr, true},
      {"set o is off", {"set", "o"}, true, "Diag QA mode is now OFF\n", nullptr, false},
      {"full keyword off", {"set_diag_qa_mode", "off"}, true, "Diag QA mode is now OFF\n", nullptr, false},
      {"unknown option", {"set", "xyz"}, true, "Unknown option xyz\n", nullptr, true},
      {"option longer than on", {"set", "only"}, false, "Unknown option only\n", nullptr, false},
      {"empty word with three", {"", "on"}, false, "Diag QA mode is now ON\n", nullptr, true},
      {"empty word with two", {""}, true, nullptr, "Testing Frame Context API in Disable mode:\n", true},
      {"disable", {"disable_mode"}, false, nullptr, "Testing Frame Context API in Disable mode:\n", false},
      {"keyword longer than its name", {"set_ut_tag_x"}, true, nullptr, "Testing Frame Context API:\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the QA mode it starts from, because the case before may have changed it.
    if (c.qa_before)
      ctx()->iparams->options |= DBGEC_OPT_QA;
    else
      ctx()->iparams->options &= ~uint32_t(DBGEC_OPT_QA);
    std::string r = ec(c.words);
    if (c.want)
      EXPECT_EQ(r, c.want);
    else
      EXPECT_EQ(r.rfind(c.prefix, 0), 0u) << r.substr(0, 200);
    EXPECT_EQ(qa(), c.qa_after);
  }
}

TEST_F(ExtractorSelfTest, TagKeywordsSetAndClearTheUnitTestTag) {
  ASSERT_EQ(dbgecTagIsActive(ctx(), kTagUT), 0);
  EXPECT_EQ(ec({"set"}), "");   // a prefix of two keywords: set_ut_tag with two words
  EXPECT_EQ(dbgecTagIsActive(ctx(), kTagUT), 1);
  // A prefix is enough here too. The report is empty, so the effect shows only in the tag itself.
  EXPECT_EQ(ec({"clear"}), "");
  EXPECT_EQ(dbgecTagIsActive(ctx(), kTagUT), 0);
}

TEST_F(ExtractorSelfTest, AnUnknownWordRunsEverythingAndPrintsTheTagVectors) {
  // Sets the tag first, so that the vector of library 1 has a bit to show.
  ASSERT_EQ(ec({"set_ut_tag"}), "");
  std::string r = ec({"xyz"});
  auto ls = lines(r);
  // Must hold before the lines are indexed from the end: the sizes are unsigned, and with fewer
  // than 20 lines the subtraction would wrap round.
  ASSERT_GE(ls.size(), 20u);
  // The last 20 lines are the libraries' tag vectors, bit 0 first; library
  // 1 has two tags and the second is the unit-test tag set above.
  for (uint32_t lib = 0; lib < 20; ++lib)
    EXPECT_EQ(ls[ls.size() - 20 + lib].rfind("[" + std::to_string(lib) + "] (", 0), 0u) << ls[ls.size() - 20 + lib];
  const std::string &l1 = ls[ls.size() - 19];
  // The vector starts three characters after the position of "): ". Its "01" reads as tag 0 clear
  // and tag 1 set.
  EXPECT_EQ(l1.substr(l1.find("): ") + 3), "01") << l1;
  EXPECT_EQ(count(r, "FAIL"), 0u);
}

TEST_F(ExtractorSelfTest, TryQAModeAssertReachesTheHarnessOnlyWhereMisuseIsReported) {
  kgsmp *gp = ctx()->gp;
  int err = kge_protect(gp, [&] { EXPECT_EQ(ec({"try"}), ""); }, [](int) {});
  EXPECT_EQ(err, 0);   // stand-alone: quiet
  {
    Hosted h(ctx());
    std::string text;
    // On a hosted context the misuse is raised as an error that passes out of the entry to
    // kge_protect. The stack text is taken in the handler, before kgeres_where clears the errors.
    err = kge_protect(gp, [&] { ec({"try_qa_mode_assert"}); }, [&](int) { text = kge_stack_text(gp); });
    kgeres_where(gp, "test");
    EXPECT_NE(err, 0);
    EXPECT_NE(text.find("dbgecResetToMark:invMark"), std::string::npos) << text;
  }
}

// Every report size from empty to past the whole report: never a byte past
// the size, the count matches the text, and a cut report says so.
TEST_F(ExtractorSelfTest, ReportsAreBoundedByTheBufferSize) {
  const std::string whole = ec();
  // The sizes surround the limits. The mark "TRUNCATED\n" takes 10 characters and its terminator
  // one more, so 10 yields nothing and 11 just the mark. The report's own length is still one too
  // small, for want of the terminator; one more byte holds it whole.
  for (int32_t size : {0, 1, 5, 10, 11, 12, 64, 65, 500, int32_t(whole.size()), int32_t(whole.size() + 1)}) {
    SCOPED_TRACE(size);
    Args a({});
    // The 64 bytes behind the stated size are filled with a pattern, and each must still hold it
    // after the call.
    std::vector<char> buf(size_t(size) + 64, '#');
    int32_t n = dbgecTest(ctx(), nullptr, buf.data(), size, a.argc(), a.v.data(), a.l.data());
    for (size_t i = size_t(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "byte " << i;
    if (size == 0) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ASSERT_LT(n, size);
    std::string got(buf.data(), size_t(n));
    EXPECT_EQ(buf[size_t(n)], '\0');
    if (size > int32_t(whole.size())) {
      EXPECT_EQ(got, whole);
    } else if (size > 10) {
      ASSERT_GE(got.size(), 10u);
      EXPECT_EQ(got.substr(got.size() - 10), "TRUNCATED\n");
      if (got.size() > 10) {
        EXPECT_EQ(got[got.size() - 11], '\n');   // whole lines before the mark
      }
      // What stands before the mark must be the unchanged beginning of the full report.
      EXPECT_EQ(whole.rfind(got.substr(0, got.size() - 10), 0), 0u);
    } else {
      EXPECT_EQ(n, 0);   // not even the mark fits
    }
  }
}

// A buffer of exactly 64 bytes on the heap, so that a memory checker sees
// any write past it.
TEST_F(ExtractorSelfTest, FullRunIntoA64ByteBuffer) {
  std::unique_ptr<char[]> buf(new char[64]);
  Args a({});
  int32_t n = dbgecTest(ctx(), nullptr, buf.get(), 64, a.argc(), a.v.data(), a.l.data());
  ASSERT_LT(n, 64);
  std::string got(buf.get(), size_t(n));
  // The mark takes the place of the line it would have cut.
  EXPECT_EQ(got, "Testing Frame Context API:\nIterator: OK\nTRUNCATED\n");
}

class NoFrameContext : public ExtractorSelfTest {
 protected:
  // Same fixture with the frame context switched off at creation, while QA mode stays on.
  NoFrameContext() : ExtractorSelfTest(DBGEC_OPT_QA | DBGEC_OPT_OFF) {}
};

TEST_F(NoFrameContext, FullRunAndTagPrintRefuseWithoutReading) {
  EXPECT_EQ(ec(), "FAIL: no frame context\n");
  EXPECT_EQ(ec({"xyz"}), "FAIL: no frame context\n");
  char buf[256];
  // 23 is the length of the message without its terminator.
  EXPECT_EQ(dbgecTestPrnTagBTV(ctx(), buf, sizeof buf), 23);
  EXPECT_STREQ(buf, "FAIL: no frame context\n");
}

TEST_F(NoFrameContext, DisableModePassesEveryLine) {
  // The disable-mode tests expect the calls to do nothing, which is just what a context without a
  // frame context gives. The whole report is compared, so the number and order of its 14 result
  // lines count too.
  std::string r = ec({"disable_mode"});
  EXPECT_EQ(r,
            "Testing Frame Context API in Disable mode:\nSetMark: PASS\nResetToMark: PASS\nPushNum ret: PASS\n"
            "PushNum id: PASS\nPushPtr ret: PASS\nPushPtr id: PASS\nPushPtrL ret: PASS\nPushPtrL id: PASS\n"
            "StartIt: PASS\nNextIt: PASS\nEndIt: PASS\nReset: PASS\nTagSet: PASS\nTagIsActive: PASS\n");
}

// The test attributes' dump callbacks show the stored values through the
// frame-context dump.
TEST_F(ExtractorSelfTest, TestAttributesDumpThroughTheirCallbacks) {
  static const uint8_t bytes[] = {12, 65, 87, 1, 5, 2};
  dbgecUTStruct st{42, 0x102365A2, "alive"};
  std::string text;
  {
    tt::DiskWatch w;
    // The frame context is emptied before the pushes so that the dump holds only these two values,
    // and again after the dump, while bytes and st still exist. The written text is collected
    // while the watch is alive.
    dbgecReset(ctx());
    ASSERT_EQ(dbgecPushPtrLen_int(ctx(), 0x1060002, const_cast<uint8_t *>(bytes), 6, "L1", nullptr), 1);
    ASSERT_EQ(dbgecPushPtr_int(ctx(), 0x1060001, &st, "L2", nullptr), 1);
    dbgecDumpFC(ctx());
    dbgecReset(ctx());
    for (auto &t : tt::diskSeen().texts) text += t;
  }
  // The array is printed in decimal. The structure shows its first number in decimal and its
  // second in hexadecimal without a prefix, so 0x102365A2 appears as 102365A2.
  EXPECT_NE(text.find("{ 12 65 87 1 5 2  }"), std::string::npos) << text;
  EXPECT_NE(text.find("Ub1 array: ("), std::string::npos) << text;
  EXPECT_NE(text.find("{ 42, 102365A2, [alive] }"), std::string::npos) << text;
  EXPECT_EQ(text.find("User dump failed"), std::string::npos) << text;
}

// The dump test's error makes an incident while the pushed values are
// alive: its dump shows them through the test attributes' callbacks.
TEST_F(ExtractorSelfTest, DumpTestIncidentShowsTheValuesThroughTheirCallbacks) {
  char buf[256];
  // The report is this one line, 36 characters long; the dump itself goes to files under the
  // repository's directory.
  EXPECT_EQ(dbgecTestFCDump(ctx(), buf, sizeof buf), 36);
  EXPECT_STREQ(buf, "Testing Frame Context Dump on error\n");
  std::string all;
  // The names of the incident's files are not known here, so the whole tree is searched. Only
  // files that mention the error's argument count, which keeps text from unrelated traces out of
  // the checks.
  for (auto &e : fs::recursive_directory_iterator(repo.tmp())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string t((std::istreambuf_iterator<char>(in)), {});
    if (t.find("dbgecTestFCDump:dummy") != std::string::npos) all += t;
  }
  EXPECT_NE(all.find("dbgecUTStruct: ("), std::string::npos) << all.substr(0, 4000);
  EXPECT_NE(all.find("{ 42, 102365A2, [Pointers are OK, as everything is 'alive' in the FC] }"), std::string::npos);
  EXPECT_NE(all.find("{ 12 65 87 1 5 2  }"), std::string::npos);
}

// ---- Flood control ----

// The nap of the window test, cut short by the process layer's callback:
// the clock jumps by what the nap would have slept.
uint64_t g_clock_ns = 0;
// Stands still between naps. Time moves only when skip_nap adds to it or a test sets it.
uint64_t fake_clock() { return g_clock_ns; }
int g_naps = 0;
// Moves the clock only when it is called for a nap: 61 seconds are 61,000,000,000 ns. g_naps lets
// a test check how often the entry slept.
bool skip_nap(bool nap) {
  if (nap) {
    ++g_naps;
    g_clock_ns += 61ull * 1000000000ull;
  }
  return true;
}

// A process-layer context for the flood-control entry. With fast set, naps go through skip_nap;
// otherwise the callback stays null and the nap takes real time. cbs and ctx are members because
// skgpinit is given their addresses.
struct ProcLayer {
  skgcb cbs{};
  skgpctx ctx;
  slos se;
  explicit ProcLayer(bool fast) {
    if (fast) cbs.conv_yield_to_sleep_skgcb = skip_nap;
    slosClear(&se);
    EXPECT_EQ(skgpinit(&se, &ctx, &cbs, nullptr, 0), 1);
  }
  ~ProcLayer() {
    slosClear(&se);
    skgpreset(&se, &ctx, 0);
  }
};

// Runs the flood-control entry and cuts the result to the returned count. A null lpm is allowed
// and means that the window test cannot nap.
std::string ef(kgsmp *gp, skgpctx *lpm, std::vector<std::string> words = {}, int32_t size = 1 << 16) {
  Args a(std::move(words));
  std::string buf(size_t(size), '\0');
  int32_t n = dbgefTest(gp, lpm, buf.data(), size, a.argc(), a.v.data(), a.l.data());
  return buf.substr(0, size_t(n));
}

const char kUsage[] =
    "Usage: dbkef_test [help]\n    Running the test without parameters will run all the unit tests\n"
    "      help     : Shows this message\n";
const char kAllPass[] = "EvalCountControlTest: PASS\nGenericHtTest: PASS\nResetHtTest: PASS\nHtResetCountTest: PASS\n";

TEST_F(ExtractorSelfTest, FloodControlHelpWords) {
  // Prefixes of help are accepted, down to the empty word. That is not the same as giving no word:
  // the empty one still counts as an argument and prints the usage, while none at all runs the
  // tests.
  for (const char *w : {"help", "h", "hel", ""}) EXPECT_EQ(ef(ctx()->gp, nullptr, {w}), kUsage) << w;
}

TEST_F(ExtractorSelfTest, FloodControlPassesAcrossTheWindow) {
  // The fake clock starts at the present time, read before it is installed, so installing it makes
  // no jump. The one jump comes from the nap.
  g_clock_ns = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  g_naps = 0;
  slrt_clock_fn saved = slrt_set_clock(SLRT_CLOCK_REALTIME, fake_clock);
  std::string r;
  {
    ProcLayer pl(true);
    r = ef(ctx()->gp, &pl.ctx);
  }
  slrt_set_clock(SLRT_CLOCK_REALTIME, saved);
  EXPECT_EQ(r, kAllPass);
  EXPECT_EQ(g_naps, 1);
}

// The tests' heaps and tables go with each run: repeated runs leave the
// process heap as they found it.
TEST_F(ExtractorSelfTest, FloodControlRunsLeaveNothingBehind) {
  kgsmp *gp = ctx()->gp;
  g_clock_ns = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  slrt_clock_fn saved = slrt_set_clock(SLRT_CLOCK_REALTIME, fake_clock);
  ProcLayer pl(true);
  // This first run comes before the measurement, so memory that is allocated once and kept is
  // already in the starting figure. The three later runs must then add nothing.
  EXPECT_EQ(ef(gp, &pl.ctx), kAllPass);
  uint64_t before = 0, after = 0, total = 0;
  kgh_heap_sizes(gp, gp->kgsmpg_, &before, &total);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ef(gp, &pl.ctx), kAllPass);
  kgh_heap_sizes(gp, gp->kgsmpg_, &after, &total);
  slrt_set_clock(SLRT_CLOCK_REALTIME, saved);
  EXPECT_EQ(after, before);
}

// Without the nap the window has not passed: the second cycle is counted
// on top of the first and the window test fails in cycle 1 only.
TEST_F(ExtractorSelfTest, FloodControlWindowTestFailsWhenTheWindowHasNotPassed) {
  g_clock_ns = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  slrt_clock_fn saved = slrt_set_clock(SLRT_CLOCK_REALTIME, fake_clock);
  // Without a process layer there is no nap, and the fake clock stands still, so both cycles fall
  // into one window.
  std::string r = ef(ctx()->gp, nullptr);
  slrt_set_clock(SLRT_CLOCK_REALTIME, saved);
  auto ls = lines(r);
  ASSERT_EQ(ls.size(), 4u) << r;
  EXPECT_EQ(ls[0], "EvalCountControlTest: PASS");
  EXPECT_EQ(ls[1], "GenericHtTest: PASS");
  EXPECT_EQ(ls[3], "HtResetCountTest: PASS");
  // The failing line lists cycle numbers in brackets. It must begin with cycle 1 and mention cycle
  // 0 nowhere, since the first cycle counts from empty.
  EXPECT_EQ(ls[2].rfind("ResetHtTest: [1, ", 0), 0u) << ls[2];
  EXPECT_EQ(ls[2].find("[0, "), std::string::npos) << ls[2];
  EXPECT_EQ(ls[2].substr(ls[2].size() - 4), "FAIL");
}

TEST_F(ExtractorSelfTest, FloodControlReportIsBounded) {
  std::vector<char> buf(64, '#');
  g_clock_ns = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  slrt_clock_fn saved = slrt_set_clock(SLRT_CLOCK_REALTIME, fake_clock);
  int32_t n;
  {
    ProcLayer pl(true);
    Args a({});
    // The buffer has 64 bytes but the entry is told 40. The first line takes 27 characters and the
    // mark 10, so 37 and a terminator fit, while a second line would not.
    n = dbgefTest(ctx()->gp, &pl.ctx, buf.data(), 40, a.argc(), a.v.data(), a.l.data());
  }
  slrt_set_clock(SLRT_CLOCK_REALTIME, saved);
  EXPECT_EQ(std::string(buf.data(), size_t(n)), "EvalCountControlTest: PASS\nTRUNCATED\n");
  for (size_t i = 40; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#');
  Args h({"help"});
  char small[20];
  n = dbgefTest(ctx()->gp, nullptr, small, sizeof small, h.argc(), h.v.data(), h.l.data());
  // The first line of the usage text, 25 characters with its newline, is already too long for 20
  // bytes, so only the mark remains.
  EXPECT_EQ(std::string(small, size_t(n)), "TRUNCATED\n");
}

// The real nap: slow, run by hand with QUILL_SLOW_TESTS=1.
TEST_F(ExtractorSelfTest, FloodControlFullRunNapsPastTheWindow) {
  const char *slow = std::getenv("QUILL_SLOW_TESTS");
  if (!slow || std::string(slow) != "1") GTEST_SKIP() << "sleeps 61 s; set QUILL_SLOW_TESTS=1";
  // Neither the callback nor the fake clock is used here, so the window passes in real time.
  // Elapsed time is measured on the steady clock, which changes to the system time do not affect.
  ProcLayer pl(false);
  auto t0 = std::chrono::steady_clock::now();
  std::string r = ef(ctx()->gp, &pl.ctx);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r, kAllPass);
  EXPECT_GE(secs, 61);
}

// ---- Incident metadata ----

TEST_F(ExtractorSelfTest, MetadataComponentLookupPasses) {
  std::string r = md();
  EXPECT_NE(r.find("Testing dbgemdFindComp function: PASS\n"), std::string::npos) << r;
  // The entry must leave no incident context behind once it returns; code that runs later would
  // otherwise see one.
  EXPECT_EQ(ctx()->gxk_incctx, nullptr);
}

TEST_F(ExtractorSelfTest, MetadataIncidentContextQueries) {
  std::string r = md();
  const size_t neg = r.find("  Testing IncCtx API (negative):\n");
  const size_t pos = r.find("  Testing IncCtx API (positive):\n");
  ASSERT_NE(neg, std::string::npos) << r;
  ASSERT_NE(pos, std::string::npos) << r;
  // The report is cut at the two headings, so that a failure in the positive part, which depends
  // on the host, does not count against the negative one.
  const std::string n = r.substr(neg, pos - neg), p = r.substr(pos);
  EXPECT_EQ(count(n, "FAIL"), 0u) << n;
  // Result lines are indented by four spaces and headings by two, so counting four spaces counts
  // the 17 result lines.
  EXPECT_EQ(count(n, "    "), 17u) << n;
  // What does not depend on the host's call stack and components.
  for (const char *l : {"    dbgemdIsIncCtxActive: PASS\n", "    dbgemdCompIsActive: PASS\n",
                        "    dbgemdCompNameIsActive (F): PASS\n", "    dbgemdIsFunNameOnStack (F): PASS\n",
                        "    dbgemdGetIncImpacts: PASS\n", "    dbgemdIsIncImpact 1: PASS\n",
                        "    dbgemdIsIncImpact 2: PASS\n", "    dbgemdIsIncImpact 3: PASS\n",
                        "    dbgemdIsIncImpactName: PASS\n", "    dbgemdIsIncImpactName (F): PASS\n",
                        "    dbgemdGetIncId: PASS\n", "    dbgemdGetIncMD: PASS\n", "    dbgemdGetIncProbKey: PASS\n",
                        "    dbgemdGetIncErrorDesc: PASS\n", "    dbgemdIsIncStaged: PASS\n"})
    EXPECT_NE(p.find(l), std::string::npos) << l << p;
  EXPECT_EQ(ctx()->gxk_incctx, nullptr);
}

TEST_F(ExtractorSelfTest, MetadataDumpModeOnlyWithAnArgument) {
  std::string plain = md();

  EXPECT_EQ(plain.find("Impacts: ["), std::string::npos);
  EXPECT_EQ(plain.find("RefImpact:"), std::string::npos);
  // One extra word of any kind switches the dump on, even "parse_cs" when no call stack follows
  // it. The impact ids are printed in decimal: 0x1110001 appears as 17891329.
  for (auto words : {std::vector<std::string>{"x"}, std::vector<std::string>{"parse_cs"}}) {
    std::string dumped = md(words);
    EXPECT_NE(dumped.find("Impacts: [0] [" + std::to_string(0x1110001) + "]\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("Impacts: [1] [" + std::to_string(0x1110002) + "]\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("RefImpact: [" + std::to_string(0x1110001) + "]\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("FunComp: [0] ["), std::string::npos) << dumped;
  }
}

// The host the incident-context test expects: a function "tpidrv" on the
// call stack, a component "kalvo_gxk" owning it, and two metadata keys
// that give values.
int16_t md_val1(char *buf, uint32_t size) { return int16_t(snprintf(buf, size, "value one") > 0); }
// snprintf returns the length the text needs, so the answer is 1 even when a small buffer cuts the
// value.
int16_t md_val2(char *buf, uint32_t size) { return int16_t(snprintf(buf, size, "value two") > 0); }
const char *const kTpiPrefixes[] = {"tpidrv", nullptr};
const CompDef kHostComp = {0, "kalvo_gxk", "host", 0, kTpiPrefixes};
// Slot 0 is left null and entries start at 1. The count given at registration includes that slot:
// 2 here for one component, 3 for the two metadata keys.
const void *const kHostCompTab[] = {nullptr, &kHostComp};
const MDKeyDef kHostMD[] = {{0, reinterpret_cast<void (*)()>(md_val1), 0, "ut_key_one", nullptr},
                            {0, reinterpret_cast<void (*)()>(md_val2), 0, "ut_key_two", nullptr}};
const void *const kHostMDTab[] = {nullptr, &kHostMD[0], &kHostMD[1]};
constexpr uint32_t kHostLib = 2;   // KALVO, in the context's library group

}  // namespace

// Stands between two parts of the unnamed namespace so that it has external linkage, and extern
// "C" keeps its name unmangled. The test looks for exactly "tpidrv" on the call stack, so the
// function must not be inlined either.
extern "C" __attribute__((noinline)) int32_t tpidrv(dbgc *ctx, char *buf, int32_t size, int32_t argc,
                                                    const char *const *argv, const int32_t *argl) {
  int32_t n = dbgemdTest(ctx, buf, size, argc, argv, argl);
  asm volatile("" ::: "memory");   // keeps this frame on the stack
  return n;
}

namespace {

TEST_F(ExtractorSelfTest, MetadataOnTheExpectedHostPassesEveryLine) {
  // The library group is saved and changed before the registrations. Everything is undone in
  // reverse order before the checks, so a failed check leaves nothing registered.
  const uint32_t group = ctx()->def_libgrp;
  dbgc_setx_def_libgrp(ctx(), 1);   // the host's names are found by group
  dbgfcsIlcsRegister(ctx(), kHostLib, DBGF_KIND_COMP, 1, sizeof(CompDef), 2, kHostCompTab);
  dbgfcsIlcsRegister(ctx(), kHostLib, DBGF_KIND_MDKEY, 1, sizeof(MDKeyDef), 3, kHostMDTab);
  Args a({"dump"});
  std::string buf(1 << 20, '\0');
  // The first run dumps the values and is checked by searching for single lines. The second,
  // without an argument, is the one compared with the reference file.
  int32_t n = tpidrv(ctx(), buf.data(), int32_t(buf.size()), a.argc(), a.v.data(), a.l.data());
  Args none({});
  std::string plain(1 << 20, '\0');
  int32_t np = tpidrv(ctx(), plain.data(), int32_t(plain.size()), none.argc(), none.v.data(), none.l.data());
  dbgfcsIlcsUnRegister(ctx(), kHostLib, DBGF_KIND_MDKEY, kHostMDTab);
  dbgfcsIlcsUnRegister(ctx(), kHostLib, DBGF_KIND_COMP, kHostCompTab);
  dbgc_setx_def_libgrp(ctx(), group);
  std::string r = buf.substr(0, size_t(n));
  same_lines(plain.substr(0, size_t(np)), ref("dbgemd_host.txt"));
  EXPECT_EQ(count(r, "FAIL"), 0u) << r;
  EXPECT_EQ(count(r, "PASS"), 46u) << r;
  EXPECT_NE(r.find("[0] - ('ut_key_one', 'value one')\n[1] - ('ut_key_two', 'value two')\n"), std::string::npos) << r;
  EXPECT_NE(r.find("MD: [1] [ut_key_two=value two] [0]\n"), std::string::npos) << r;
  EXPECT_NE(r.find("] [tpidrv] ["), std::string::npos) << r;
  EXPECT_NE(r.find("FunComp: [0] [dbgemdTest] [" + std::to_string(0x1050005) + "] [diag_gxk] <- Signal\n"),
            std::string::npos)
      << r;
}

TEST_F(ExtractorSelfTest, ParseShortCallStack) {
  // Only the function names are kept; the parentheses and offsets are dropped, and the innermost
  // function gets index 0.
  EXPECT_EQ(md({"parse_cs", "dbgemdTest()+12<-tpidrv()+40<-main()+7"}),
            "Parsing short call stack:\n'dbgemdTest()+12<-tpidrv()+40<-main()+7'\nResults:\n"
            "[0] [dbgemdTest]\n[1] [tpidrv]\n[2] [main]\n");
  // An empty call stack is still an argument, so "p" selects parsing and the result list is empty.
  EXPECT_EQ(md({"p", ""}), "Parsing short call stack:\n''\nResults:\n");
}

TEST_F(ExtractorSelfTest, ParseLongCallStackIsCutToTheWorkBuffer) {
  std::string text;
  while (text.size() < 2000) text += "f" + std::to_string(text.size()) + "()+1<-";
  // Each name carries its offset in the text, f0, f8 and so on, so no two are alike. The length is
  // set to exactly 2000, well past the work buffer.
  text.resize(2000);
  std::string r = md({"parse_cs", text});
  // 1023 characters are echoed, which with the terminator makes 1024. The first name lies far from
  // the cut and must still be parsed whole.
  const std::string head = "Parsing short call stack:\n'" + text.substr(0, 1023) + "'\nResults:\n";
  ASSERT_EQ(r.rfind(head, 0), 0u);
  EXPECT_NE(r.find("[0] [f0]\n"), std::string::npos);
}

TEST_F(ExtractorSelfTest, TestProblemKeyCarriesItsReferenceImpact) {
  EXPECT_EQ(dbgepkiRefFctTest(nullptr), 0x1110001u);
  // The first four slots are for the key's impacts and the last for its reference impact. The
  // reference function answers the same value even with a null context.
  uint32_t imp[5] = {};
  dbgex_errdesc desc{};
  ASSERT_EQ(dbgepkiGetImpacts(ctx(), "TVK 600 [bogus] [unittest] [PK]", &desc, imp), 1);
  EXPECT_EQ(imp[0], 0x1110001u);
  EXPECT_EQ(imp[1], 0x1110002u);
  EXPECT_EQ(imp[4], 0x1110001u);
}

}  // namespace
