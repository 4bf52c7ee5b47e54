// Client diagnostic output: where text goes, the 8191-character cut, the
// crash path and call stacks.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "client/kpedbg.h"
#include "client_env.h"
#include "support/printcap.h"

namespace {

using ct::Record;

TEST(KpedbgOut, WithoutDiagnosticsTextGoesToTheUserOutput) {
  Record rec;
  std::string big(10000, 'w');
  testing::internal::CaptureStderr();
  int n = kpedbgwrf(nullptr, "%s", big.c_str());
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 8191);
  EXPECT_EQ(out, std::string(8191, 'w'));
  testing::internal::CaptureStderr();
  EXPECT_EQ(kpedbgwrfn(nullptr, "%d-%s", 2, sizeof(int), 42, 4, "abc"), 6);
  kpedbgfls(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "42-abc");
}

std::string captured;
constexpr auto cap_printf = qt::print_into<&captured, int, kgsmp>;
int cap_write(kgsmp *, const char *text, size_t len) {
  captured.append(text, len);
  return int(len);
}
int flushes = 0;
void cap_flush(kgsmp *) { ++flushes; }

TEST(KpedbgOut, CrashTimeWritersUseTheTargetsTable) {
  kgsf sf{};
  sf.trace_printf = cap_printf;
  sf.trace_write = cap_write;
  sf.trace_flush = cap_flush;
  kgsmp target{};
  target.kgsfpt_ = &sf;
  captured.clear();
  flushes = 0;
  EXPECT_EQ(kpedbg_wrf(&target, "n=%d", 1, sizeof(int), 7), 3);
  kpedbg_fls(&target);
  EXPECT_EQ(captured, "n=7");
  EXPECT_EQ(flushes, 1);
  testing::internal::CaptureStdout();
  kpedbg_wrf(nullptr, "plain %s\n", 1, 6, "text");
  kpedbg_fls(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain text\n");
}

TEST(KpedbgOut, InsideAServerOnlyTheTargetReceivesText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kgsf sf{};
        sf.trace_printf = cap_printf;
        sf.trace_flush = cap_flush;
        kgsmp target{};
        target.kgsfpt_ = &sf;
        kpggSetSV();
        captured.clear();
        kpedbgwrf(&target, "to %s", "server");
        kpedbgfls(&target);
        kpedbgwrf(nullptr, "lost");
        exit(captured == "to server" && flushes == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KpedbgStack, CallStackIntoABuffer) {
  char buf[4096];
  int32_t n = kpedbgGetCallStack(nullptr, 5, buf, sizeof buf, 0);
  EXPECT_GT(n, 0);
  EXPECT_GT(strlen(buf), 0u);
  // Frames go out through the crash-time writer, the closing newline
  // through the user output.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  kpedbg_dmp_stack(nullptr, 0);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(err, "\n");
}

TEST(KpedbgCrash, LowLevelsEndWithoutCoreAfterTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        kpeDbgCrash(nullptr, 0, "client broke: %s\n", 1, 8, "badstate");
      },
      ::testing::KilledBySignal(SIGKILL), "client broke: badstate");
}

TEST(KpedbgCrash, HighLevelsPrepareACoreWhereNoHomeIsKnownInTheCurrentDirectory) {
  // The child must see the parent's directory, so it is forked, not re-run.
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string dir = ct::tmpdir();
  EXPECT_DEATH(
      {
        dup2(2, 1);
        if (chdir(dir.c_str()) != 0) exit(9);
        kpeDbgCrash(nullptr, 5, "client broke hard\n", 0);
      },
      "client broke hard");
  bool core = false;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    core = core || e.path().filename().string().rfind("core_", 0) == 0;
  EXPECT_TRUE(core);
  std::filesystem::remove_all(dir);
}

TEST(KpedbgSignal, RegisteringTwiceSucceedsAndDeregisters) {
  Record rec;
  EXPECT_EQ(kpeDbgSignalHandlerRegister(rec.get()), 0);
  EXPECT_EQ(kpeDbgSignalHandlerRegister(rec.get()), 0);   // already there: still success
  EXPECT_EQ(kpeDbgSignalHandlerDeregister(rec.get()), 0);
}

TEST(KpedbgSignal, WithoutDiagnosticsAFatalSignalEndsWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Record rec;
        // Restricted diagnostics: level 1, so no core file is prepared.
        kpummstset(rec.get(), KPUMM_ST_RESTRICTED);
        if (kpeDbgSignalHandlerRegister(rec.get()) != 0) exit(3);
        raise(SIGILL);   // the sanitizers keep SIGSEGV for themselves
        exit(4);
      },
      ::testing::KilledBySignal(SIGKILL), "TVK-24550: signal received: ");
}

struct HdlStack : ::testing::Test {
  ct::Env u{"TVK_TCI_UCBPKG", nullptr};
  Record rec;
  kpummenv_t env{};
  std::unique_ptr<kpummhdl_t> h{new kpummhdl_t()};
  void SetUp() override {
    uint32_t mode = KPUMM_MD_CLIENT;
    ASSERT_EQ(rec.pin(&mode), 0);
    env.record_kpummenv = rec.get();
    h->env_kpummhdl = &env;
    h->htype_kpummhdl = 9;
    pb()->hsp_kpummtls = pb()->hstack_kpummtls;
  }
  kpummtls_t *pb() { return &rec.get()->pblock_kpummgl; }
};

TEST_F(HdlStack, SixtyFourPushesFitAndUnmatchedPopsStayAtTheBase) {
  for (int i = 0; i < KPUMM_HSTACK; ++i) kpeDbgHdlPreop(h.get());
  EXPECT_EQ(pb()->hsp_kpummtls, pb()->hstack_kpummtls + KPUMM_HSTACK);
  EXPECT_EQ(h->lasttls_kpummhdl, pb());
  for (int i = 0; i < KPUMM_HSTACK; ++i) kpeDbgHdlPostop(h.get());
  EXPECT_EQ(pb()->hsp_kpummtls, pb()->hstack_kpummtls);
  kpeDbgHdlPostop(h.get());
  kpeDbgHdlPostop(h.get());
  EXPECT_EQ(pb()->hsp_kpummtls, pb()->hstack_kpummtls);
  // Untracked types are left alone.
  h->htype_kpummhdl = 5;
  kpeDbgHdlPreop(h.get());
  EXPECT_EQ(pb()->hsp_kpummtls, pb()->hstack_kpummtls);
}

TEST_F(HdlStack, The65thPushEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        for (int i = 0; i <= KPUMM_HSTACK; ++i) kpeDbgHdlPreop(h.get());
        exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "KPEDBG_HDL_PUSH_FCPTRMAX");
}

TEST(KpedbgShutdown, ClearsTheStartUpMark) {
  Record rec;
  EXPECT_EQ(kpeDbgProcessShutdown(rec.get(), 0), 0);
  kpummstset(rec.get(), KPUMM_ST_DBGPINIT);
  EXPECT_EQ(kpeDbgProcessShutdown(rec.get(), 1), 0);
  EXPECT_FALSE(kpummstf(rec.get()) & KPUMM_ST_DBGPINIT);
  kpummstset(rec.get(), KPUMM_ST_DBGPINIT);
  ASSERT_EQ(kpeDbgSignalHandlerRegister(rec.get()), 0);
  EXPECT_EQ(kpeDbgProcessShutdown(rec.get(), 0), 0);
  EXPECT_FALSE(kpummstf(rec.get()) & KPUMM_ST_DBGPINIT);
}

TEST(KpedbgOsError, AnswersTheRecordsCode) {
  Record rec;
  slos e;
  slosClear(&e);
  slosFillErr(&e, 27, 2, "open", "kpedbg1");
  EXPECT_EQ(kpeDbgReportOSError(rec.get(), &e, "caller"), 27);
}

}  // namespace
