// Client diagnostics start-up from the network profile, in this test
// program as in a client process: the profile lies under TALVEK_HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "client/kpedbg.h"
#include "client/kpumm.h"
#include "diag/extractor/dbgec.h"
#include "osd/skgesig.h"
#include "client_env.h"

namespace {

using ct::Record;

// Fixture for the profile reading on its own, through read(), and for the whole start-up, through
// rec.pin(). The tests judge both by the status bits and fields left in the record, and GoogleTest
// builds a new rec for each test.
struct Startup : ::testing::Test, ct::Homes {
  Record rec;
  // A second call replaces the earlier text, since ofstream truncates. The stream is a temporary
  // that closes at the end of its statement, so the text is on disk before the next reading.
  void profile(const std::string &text) {
    std::filesystem::create_directories(home + "/network/admin");
    std::ofstream(home + "/network/admin/profile.ora") << text;
  }
  // Reads the parameters as the thread start-up does, without a context.
  int read() {
    kpedbg_cbctx q{};
    q.record = rec.get();
    q.block = &rec.get()->pblock_kpummgl;
    return kpeDbgGetNPDGlobal(rec.get(), nullptr, &q);
  }
  uint32_t st() { return kpummstf(rec.get()); }
  // Follows profile_kpummgl without a check, so call it only after a reading that has set the
  // profile.
  uint32_t lookups() { return rec.get()->profile_kpummgl->tab_nlpaprof.lookups_nlpatab; }
};

constexpr uint32_t ALL = KPUMM_ST_DBG | KPUMM_ST_GXK | KPUMM_ST_SIGHDL | KPUMM_ST_RESTRICTED | KPUMM_ST_PARMS;

TEST_F(Startup, AProfileWithoutParametersSwitchesEverythingOn) {
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(st() & ALL, ALL);
  ASSERT_NE(rec.get()->hvdbase_kpummgl, nullptr);
  // The default search takes TALVEK_BASE.
  EXPECT_EQ(std::string(rec.get()->hvdbase_kpummgl), base);
  // The length leaves out the terminator.
  EXPECT_EQ(rec.get()->hvdbasel_kpummgl, base.size());
  // Read once: a second request leaves the profile and its counts alone.
  nlpaprof *p = rec.get()->profile_kpummgl;
  // An equal count after the second read() shows that no parameter was searched for again; the
  // equal pointer shows that the profile was not replaced.
  uint32_t n = lookups();
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(rec.get()->profile_kpummgl, p);
  EXPECT_EQ(lookups(), n);
}

// A case names the bits that must be set and those that must be clear; a bit in neither mask is
// not checked. With DIAG_HVD_ENABLED false both DBG and GXK go off and no base is set, but an
// explicit DIAG_GXK_ENABLED = true brings back DBG and the base.
TEST_F(Startup, SwitchesAndTheirNames) {
  struct Case {
    const char *text;
    uint32_t on, off;
    bool base;
  } cases[] = {
      {"DIAG_HVD_ENABLED = false\n", KPUMM_ST_PARMS | KPUMM_ST_SIGHDL, KPUMM_ST_DBG | KPUMM_ST_GXK, false},
      {"DIAG_HVD_ENABLED = false\nDIAG_GXK_ENABLED = true\n", KPUMM_ST_DBG | KPUMM_ST_GXK, 0, true},
      {"TCI.DIAG_HVD_ENABLED = false\nDIAG_HVD_ENABLED = true\n", 0, KPUMM_ST_DBG | KPUMM_ST_GXK, false},
      {"DIAG_GXK_ENABLED = off\n", KPUMM_ST_DBG, KPUMM_ST_GXK, true},
      {"DIAG_SIGHANDLER_ENABLED = no\nDIAG_RESTRICTED = 0\n", KPUMM_ST_DBG,
       KPUMM_ST_SIGHDL | KPUMM_ST_RESTRICTED, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Parameters are read once per record, so a shared record would keep the first case's switches
    // for all later ones.
    Record own;
    profile(c.text);
    kpedbg_cbctx q{};
    q.record = own.get();
    q.block = &own.get()->pblock_kpummgl;
    ASSERT_EQ(kpeDbgGetNPDGlobal(own.get(), nullptr, &q), 0);
    uint32_t s = kpummstf(own.get());
    EXPECT_EQ(s & c.on, c.on);
    EXPECT_EQ(s & c.off, 0u);
    EXPECT_EQ(own.get()->hvdbase_kpummgl != nullptr, c.base);
  }
}

// Each switch is found at its qualified name with one lookup, so 2 + 3 gives 5. A search for the
// short name would raise the count, and its value "bad" would make the reading fail.
TEST_F(Startup, TheQualifiedNameIsReadFirstAndTheShortNameNotAfterIt) {
  profile("TCI.DIAG_HVD_ENABLED = false\nTCI.DIAG_GXK_ENABLED = false\nDIAG_HVD_ENABLED = bad\n");
  ASSERT_EQ(read(), 0);
  // Two switches, then EVENT_10842, the handler and restricted.
  EXPECT_EQ(lookups(), 5u);
  EXPECT_EQ(st() & KPUMM_ST_DBG, 0u);
}

// A failed reading leaves KPUMM_ST_PARMS clear, so the pin that follows meets the same bad value
// and fails as well, before KPUMM_ST_DBGPINIT is set.
TEST_F(Startup, AnUnreadableValueFailsTheReadingWithoutMarkingItDone) {
  profile("DIAG_RESTRICTED = maybe\n");
  EXPECT_EQ(read(), -1);
  EXPECT_EQ(st() & KPUMM_ST_PARMS, 0u);
  uint32_t mode = KPUMM_MD_CLIENT;
  EXPECT_EQ(rec.pin(&mode), -1);
  EXPECT_EQ(st() & KPUMM_ST_DBGPINIT, 0u);
}

// Unlike an unreadable value, a bad base gives a positive error number and a message, and the
// reading still counts as done. The event on the line after it is stored too.
TEST_F(Startup, AnUnusableBaseSwitchesDiagnosticsOffAndStartUpGoesOn) {
  profile("HVD_BASE = " + home + "/missing\nEVENT_10842 = 7\n");
  kpedbg_cbctx q{};
  q.record = rec.get();
  q.block = &rec.get()->pblock_kpummgl;
  EXPECT_EQ(kpeDbgGetNPDGlobal(rec.get(), nullptr, &q), 48165);
  EXPECT_NE(q.msg[0], '\0');
  EXPECT_EQ(st() & (KPUMM_ST_DBG | KPUMM_ST_GXK), 0u);
  EXPECT_EQ(st() & KPUMM_ST_PARMS, KPUMM_ST_PARMS);
  EXPECT_EQ(rec.get()->hvdbase_kpummgl, nullptr);
  // The event text is taken with its stored length, here 1, and not up to a terminator.
  EXPECT_EQ(std::string(rec.get()->ev10842_kpummgl, rec.get()->ev10842l_kpummgl), "7");
}

TEST_F(Startup, ProcessAndThreadStartUpGiveTheBlockAContextOfClientSix) {
  profile("DIAG_SIGHANDLER_ENABLED = false\n");
  uint32_t mode = KPUMM_MD_CLIENT;
  ASSERT_EQ(rec.pin(&mode), 0);
  EXPECT_EQ(st() & KPUMM_ST_DBGPINIT, KPUMM_ST_DBGPINIT);
  dbgc *c = rec.get()->pblock_kpummgl.dbgc_kpummtls;
  ASSERT_NE(c, nullptr);
  dbgc *cur = nullptr;
  ASSERT_EQ(dbgc_get_diagctx(6, &cur), 0);
  EXPECT_EQ(cur, c);
  // A block that already has a context gets the same one back, not a second one.
  EXPECT_EQ(kpeDbgTLSInit(rec.get(), &rec.get()->pblock_kpummgl), c);
  EXPECT_EQ(rec.get()->pblock_kpummgl.wricb_kpummtls.trc, &kpeDbgTraceCb);
  EXPECT_EQ(rec.get()->pblock_kpummgl.wricb_kpummtls.arg, &rec.get()->pblock_kpummgl);
  // Output now goes to the thread's trace file.
  EXPECT_NE(kpummTLSGDBGC(nullptr), nullptr);
}

// KPUMM_ST_DBGPINIT says that the start-up step has run, not that diagnostics are on: here it is
// set while no block gets a context.
TEST_F(Startup, DiagnosticsOffGiveThreadsNoContextAfterStartUp) {
  profile("DIAG_HVD_ENABLED = false\n");
  uint32_t mode = KPUMM_MD_CLIENT | KPUMM_MD_THREADED;
  ASSERT_EQ(rec.pin(&mode), 0);
  EXPECT_EQ(st() & KPUMM_ST_DBGPINIT, KPUMM_ST_DBGPINIT);
  kpummtls_t blk{};
  EXPECT_EQ(kpeDbgTLSInit(rec.get(), &blk), nullptr);
  EXPECT_EQ(blk.dbgc_kpummtls, nullptr);
  EXPECT_EQ(rec.get()->hvdbase_kpummgl, nullptr);
}

TEST_F(Startup, AHighLevelCrashLeavesItsCoreInTheHomesCoreDirectory) {
  profile("DIAG_SIGHANDLER_ENABLED = false\n");
  // An empty directory of its own for the child, so a core dropped in the working directory would
  // be noticed.
  std::string cwd = ct::tmpdir();
  // Without the flush the child would inherit buffered output and could print it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint32_t mode = KPUMM_MD_CLIENT;
    // _exit skips the exit handlers and buffers copied from the parent. Codes 3 and 4 mark a
    // failed set-up, which the parent tells apart from the crash.
    if (rec.pin(&mode) != 0 || !rec.get()->pblock_kpummgl.dbgc_kpummtls) _exit(3);
    if (chdir(cwd.c_str()) != 0) _exit(4);
    kpeDbgCrash(nullptr, 5, "client broke hard\n", 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4)) << status;
  bool in_home = false;
  for (const auto &e : std::filesystem::recursive_directory_iterator(base))
    in_home = in_home || (e.path().filename().string().rfind("core_", 0) == 0 &&
                          e.path().parent_path().filename() == "cdump");
  EXPECT_TRUE(in_home);
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
  std::filesystem::remove_all(cwd);
}

TEST_F(Startup, TheInterpreterGetsTheClientsBaseCutToItsBuffer) {
  // A base of 400 characters or more.
  std::string dir = base;
  while (dir.size() < 400) dir += "/dddddddddddddddddddddddddddddddddddddddd";
  std::filesystem::create_directories(dir);
  profile("HVD_BASE = " + dir + "\n");
  char buf[365];
  uint32_t len = sizeof buf;
  // Answer 2 means cut: all 365 bytes hold text and no terminator fits, so the string is built
  // with an explicit length.
  EXPECT_EQ(kpeDbgFindHVDBase(nullptr, buf, &len, 0), 2);
  EXPECT_EQ(len, 365u);
  EXPECT_EQ(std::string(buf, 365), dir.substr(0, 365));
  char big[4097];
  // len carries the buffer size in and the text length out, so it must be set again before each
  // call.
  len = sizeof big;
  ASSERT_EQ(kpeDbgFindHVDBase(nullptr, big, &len, 0), 0);
  EXPECT_GE(len, dir.size());
  EXPECT_EQ(std::string(big, dir.size()), dir);
  // No base: answer 1.
  profile("DIAG_HVD_ENABLED = false\n");
  len = sizeof buf;
  EXPECT_EQ(kpeDbgFindHVDBase(nullptr, buf, &len, 0), 1);
}

TEST_F(Startup, TheSignalHandlerPopsTheFrameContextItPushed) {
  profile("DIAG_SIGHANDLER_ENABLED = false\n");
  uint32_t mode = KPUMM_MD_CLIENT;
  ASSERT_EQ(rec.pin(&mode), 0);
  dbgc *d = rec.get()->pblock_kpummgl.dbgc_kpummtls;
  ASSERT_NE(d, nullptr);
  // With the frame context off, the empty iteration at the end would prove nothing.
  ASSERT_TRUE(dbgecIsOn(d));
  skgesigSignal sig{};
  sig.oscode_skgesigSignal = SIGSEGV;
  snprintf(sig.msg_skgesigSignal, sizeof sig.msg_skgesigSignal, "SIGSEGV at a test address");
  sig.msglen_skgesigSignal = int32_t(strlen(sig.msg_skgesigSignal));
  kpeDbgSignalHandler(&sig, nullptr);
  // The signal's record is gone from the frame context once the post is done.
  uint64_t it = dbgecStartIt(d, KPEDBG_SIG_ATTR);
  EXPECT_EQ(dbgecNextIt(d, it), nullptr);
  dbgecEndIt(d, it);
}

TEST_F(Startup, AFatalSignalInAClientWithDiagnosticsBecomesAnIncident) {
#if defined(__SANITIZE_THREAD__)
  // The crash handler makes the incident inside the signal, with calls that
  // are not async-signal-safe; ThreadSanitizer stops the child at the first.
  GTEST_SKIP() << "ThreadSanitizer stops a crash handler that allocates";
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int sig = SIGILL;   // the sanitizers keep SIGSEGV for themselves
#else
  const int sig = SIGSEGV;
#endif
  // The start-up installs the handler by default; the child dies after the
  // handler has raised the incident.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint32_t mode = KPUMM_MD_CLIENT;
    // The exit codes tell the failures apart: 3 for pin, 5 for a missing diagnostics start-up, 4
    // for a raise that came back.
    if (rec.pin(&mode) != 0) _exit(3);
    if (!(kpummstf(rec.get()) & KPUMM_ST_DBGPINIT)) _exit(5);
    raise(sig);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The handler ends the process itself with code 1, so the child counts as exited and not as
  // killed by the signal.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string incident;
  for (const auto &e : std::filesystem::recursive_directory_iterator(base))
    if (e.is_directory() && e.path().filename().string().rfind("incdir_", 0) == 0) incident = e.path();
  ASSERT_FALSE(incident.empty());
  std::string text;
  for (const auto &e : std::filesystem::recursive_directory_iterator(incident)) {
    std::ifstream in(e.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find("24550"), std::string::npos) << text.substr(0, 2000);
  // In this style GoogleTest starts the test program again for the child and runs this test from
  // its beginning up to the death test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Switched off in the profile: the signal keeps its own way.
  profile("DIAG_SIGHANDLER_ENABLED = false\n");
  EXPECT_EXIT(
      {
        uint32_t mode = KPUMM_MD_CLIENT;
        if (rec.pin(&mode) != 0) exit(3);
        raise(SIGILL);
        exit(4);
      },
      ::testing::KilledBySignal(SIGILL), "");
}

}  // namespace
