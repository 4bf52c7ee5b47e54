/*
 * Checks the diagnostics: a runner that captures the output of a shell command under a time limit,
 * the load and memory lines, the call stack taken by a debugger, and skgpdiagpid, which joins
 * these sections in one buffer. The runner reports its own failures as text in that buffer, so
 * most checks compare text. The Diag fixture initialises a context with a trace callback for each
 * test and afterwards removes the debugger path and fault hook a test may have set. Upper time
 * bounds are wide, yet shorter than the 30-second sleeps they guard against.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "osd/skgp.h"
#include "osd/skgpdiag.h"
#include "skgp_trace.h"
#include "support/testutil.h"

namespace {

using skgpt::g_trace;
using skgpt::trace_cb;
using Clock = std::chrono::steady_clock;
using qt::elapsed_ms;

// The context keeps a pointer to cbs, so a change to cbs after init takes effect;
// DumpInfoNeedsATraceCallback relies on that.
class Diag : public ::testing::Test {
 protected:
  skgcb cbs{};
  skgpctx ctx;
  slos se;
  qt::TempDir dir;
  void SetUp() override {
    cbs.trace_skgcb = trace_cb;
    g_trace.clear();
    slosClear(&se);
    ASSERT_EQ(skgpinit(&se, &ctx, &cbs, nullptr, 0), 1);
  }
  // Runs even when an ASSERT ended the test early, so a fake debugger or fault hook cannot reach
  // the next test.
  void TearDown() override {
    skgpgpstack_set_debugger(nullptr);
    skgpgcmdout_set_fault_hook(nullptr);
    skgpreset(&se, &ctx, 0);
  }
  // The buffer starts full of question marks and is read up to the first null, so the runner must
  // terminate its text within size, even when there is no output. The limit is in milliseconds and
  // left receives what remains of it.
  std::string run(const std::string &cmd, size_t size, uint32_t limit, uint32_t *left) {
    std::vector<char> buf(size, '?');
    skgpgcmdout(&ctx, cmd.c_str(), buf.data(), size, 0, limit, left);
    return std::string(buf.data());
  }
};

bool gone(pid_t pid) {
  // Killed and reaped, or killed and waiting for its new parent to reap it.
  std::string st = qt::read_file("/proc/" + std::to_string(pid) + "/stat");
  // An empty text means the entry is gone; otherwise the state letter right after the name is Z
  // for a process that has ended but is not reaped.
  return st.empty() || st.find(") Z ") != std::string::npos;
}

}  // namespace

TEST_F(Diag, RunnerCapturesStandardOutputOnly) {
  uint32_t left = 0;
  EXPECT_EQ(run("echo hello; echo noise 1>&2", 64, 10000, &left), "hello\n");
  EXPECT_GT(left, 0u);
  EXPECT_LE(left, 10000u);
  // A command that cannot be run leaves nothing and is reaped.
  EXPECT_EQ(run("exec /nonexistent/prog 2>/dev/null", 64, 10000, &left), "");
  // A flag left set would make the next timed command on this context be refused.
  EXPECT_FALSE(ctx.ssflags_skgpctx & SKGPSS_JBUF_ARMED);
}

namespace {
const char *g_fail_op = "";
int fail_hook(const char *op) { return strcmp(op, g_fail_op) == 0 ? EAGAIN : 0; }
}  // namespace

TEST_F(Diag, RunnerFailuresBecomeText) {
  skgpgcmdout_set_fault_hook(fail_hook);
  uint32_t left = 0;
  for (const char *op : {"pipe", "fork"}) {
    g_fail_op = op;
    EXPECT_EQ(run("echo x", 128, 1000, &left),
              "skgpgcmdout: " + std::string(op) + "() failed with errno=" + std::to_string(EAGAIN) + "\n");
  }
  skgpgcmdout_set_fault_hook(nullptr);
  // The caller's signal mask is back as it was: SIGALRM stays blocked here.
  sigset_t a, old, now;
  sigemptyset(&a);
  sigaddset(&a, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &a, &old);
  EXPECT_EQ(run("echo y", 128, 1000, &left), "y\n");
  // One call does both jobs: it restores the old mask and stores in now the mask the runner left
  // behind.
  pthread_sigmask(SIG_SETMASK, &old, &now);
  EXPECT_EQ(sigismember(&now, SIGALRM), 1);
}

TEST_F(Diag, OverlongOutputFillsTheBufferAndTheCommandRunsOn) {
  uint32_t left = 0;
  std::string done = dir / "done";
  std::string out = run("head -c 5000 /dev/zero | tr '\\0' x; touch " + done, 100, 10000, &left);
  // Of the 5000 characters, 99 and the null fill the 100 bytes. The file is made after the
  // pipeline, so it proves that the rest of the output was taken and the command waited for.
  EXPECT_EQ(out, std::string(99, 'x'));
  EXPECT_TRUE(qt::exists(done));
}

TEST_F(Diag, OverrunningCommandIsKilledAndPartialOutputKept) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds the time-out signal back from a blocked read";
#endif
  uint32_t left = 99;
  // The shell prints the pid of its background sleep first, so the test can follow that
  // grandchild, then waits until it is killed. The limit of 1500 reappears as 1.500 seconds in the
  // closing line.
  std::string cmd = "sleep 30 & echo $!; echo partial; wait";
  auto t0 = Clock::now();
  std::string out = run(cmd, 256, 1500, &left);
  long ms = elapsed_ms(t0);
  EXPECT_GE(ms, 1400);
  EXPECT_LT(ms, 20000);  // well short of the sleep's own end
  EXPECT_EQ(left, 0u);
  pid_t sleeper = pid_t(atoi(out.c_str()));
  ASSERT_GT(sleeper, 0) << out;
  std::string tail = "partial\nskgpgcmdout: read() for cmd " + cmd + " timed out after 1.500 seconds\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // Killing the shell alone would leave the sleep running, so the kill has to reach the command's
  // own children too.
  EXPECT_TRUE(qt::wait_until([&] { return gone(sleeper); }, 20000)) << "the command's child " << sleeper << " was not killed";
  EXPECT_EQ(g_trace, "");  // no alarm left to fire later
  // Gives a late alarm 100 ms to arrive; it would show up in the trace.
  usleep(100000);
  EXPECT_EQ(g_trace, "");

  // No time left: the time-out line at once, nothing run to the end.
  t0 = Clock::now();
  EXPECT_EQ(run("sleep 30", 256, 0, &left), "skgpgcmdout: read() for cmd sleep 30 timed out after 0.000 seconds\n");
  EXPECT_LT(elapsed_ms(t0), 20000);

  // One timed operation per context at a time.
  ctx.ssflags_skgpctx |= SKGPSS_JBUF_ARMED;
  EXPECT_EQ(run("echo x", 256, 1000, &left), "skgpgcmdout error: skgp jump buffer already in use\n");
  ctx.ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
}

TEST_F(Diag, LoadAndMemoryLines) {
  char buf[256];
  skgpgloadavg(buf, sizeof buf);
  EXPECT_TRUE(std::regex_match(buf, std::regex("loadavg : \\d+\\.\\d\\d \\d+\\.\\d\\d \\d+\\.\\d\\d\n"))) << buf;
  skgpgswap(0, buf, sizeof buf);
  // Total memory must not start with a zero, while total swap may be 0.00 on a system without
  // swap. The two blanks before the swap total are part of the format.
  EXPECT_TRUE(std::regex_match(
      buf, std::regex("Memory \\(Avail / Total\\) = \\d+\\.\\d\\dM / [1-9]\\d*\\.\\d\\dM\n"
                      "Swap \\(Avail / Total\\) = \\d+\\.\\d\\dM /  \\d+\\.\\d\\dM\n")))
      << buf;
}

TEST_F(Diag, DiagPidArgumentsAndSections) {
  char buf[4096];
  strcpy(buf, "untouched");
  skgpid me{int32_t(getpid()), 0};
  struct Case {
    skgpid id;
    size_t size;
    uint32_t flags;
    int32_t code;
    const char *loc;
  } bad[] = {
      {{0, 0}, sizeof buf, SKGPDIAG_PROC, SKGP_ERR_BADPID, "skgpdiagpid1"},
      {me, 0, SKGPDIAG_PROC, -1, "skgpdiagpid2"},
      {me, sizeof buf, SKGPDIAG_PID, -1, "skgpdiagpid3"},
  };
  // Each case has one thing wrong: pid 0, a buffer of size 0, or SKGPDIAG_PID with no other
  // section asked for. The buffer must stay as it was, so arguments are checked before anything is
  // written.
  for (const Case &c : bad) {
    slosClear(&se);
    EXPECT_EQ(skgpdiagpid(&se, &ctx, &c.id, 0, buf, c.size, c.flags, 5000), 0) << c.loc;
    EXPECT_EQ(se.category_slos, c.code) << c.loc;
    EXPECT_STREQ(se.location_slos, c.loc);
    EXPECT_STREQ(buf, "untouched");
  }
  slosClear(&se);
  ASSERT_EQ(skgpdiagpid(&se, &ctx, &me, 0, buf, sizeof buf, SKGPDIAG_PID | SKGPDIAG_PROC, 10000), 1);
  std::string out = buf;
  EXPECT_EQ(out.rfind("OS pid = " + std::to_string(getpid()) + "\nloadavg : ", 0), 0u) << out;
  EXPECT_NE(out.find("Memory (Avail / Total) = "), std::string::npos);
  // The blanks on both sides matter: in the heading a newline follows the pid, so only the process
  // list can match.
  EXPECT_NE(out.find(" " + std::to_string(getpid()) + " "), std::string::npos) << out;  // the ps line
  // A small buffer is filled to its end and terminated.
  char small[24];
  ASSERT_EQ(skgpdiagpid(&se, &ctx, &me, 0, small, sizeof small, SKGPDIAG_PID | SKGPDIAG_PROC, 10000), 1);
  EXPECT_EQ(strlen(small), sizeof small - 1);
}

TEST_F(Diag, DiagPidSharesOneTimeBudget) {
  // Nothing left for the process list: the call stack gets nothing either,
  // and each says so at once.
  std::string fake = dir / "dbg";
  // With exec the sleep takes the place of the shell, so there is a single process to kill.
  std::ofstream(fake) << "#!/bin/sh\nexec sleep 30\n";
  chmod(fake.c_str(), 0700);
  skgpgpstack_set_debugger(fake.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  skgpid live{int32_t(pid), 0};
  char buf[4096];
  auto t0 = Clock::now();
  ASSERT_EQ(skgpdiagpid(&se, &ctx, &live, 0, buf, sizeof buf, SKGPDIAG_PROC | SKGPDIAG_STACK, 0), 1);
  EXPECT_LT(elapsed_ms(t0), 20000);  // the debugger would sleep 30 s
  std::string out = buf;
  size_t first = out.find("timed out after 0.000 seconds\n");
  ASSERT_NE(first, std::string::npos) << out;
  // The search resumes behind the first message, so a second one must exist: one from the process
  // list, one from the call stack.
  EXPECT_NE(out.find("timed out after 0.000 seconds\n", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("read() for cmd '" + fake + "' --batch"), std::string::npos) << out;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(Diag, CallStackOfAProcess) {
  char buf[8192];
  uint32_t left = 0;
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  skgpid ended{int32_t(pid), 0};
  // The start time is taken before waitpid, while the ended child still has its /proc entry. After
  // reaping, the identity is complete but its process is gone.
  ASSERT_EQ(skgpstime(&se, &ctx, &ended, 0), 1);
  waitpid(pid, nullptr, 0);
  skgpgpstack(&ctx, &ended, buf, sizeof buf, 0, 5000, &left);
  EXPECT_EQ(std::string(buf), "ERROR: process " + std::to_string(pid) + " is not alive\n");

  pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  skgpid live{int32_t(pid), 0};
  ASSERT_EQ(skgpstime(&se, &ctx, &live, 0), 1);

  // The debugger is run with every path quoted: a directory name with a
  // quote and a semicolon neither breaks the command nor runs anything.
  std::string odd = dir / "it's;touch pwned;'x";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  std::string fake = odd + "/dbg";
  // The script prints each argument in brackets on its own line, so a path split at the quote or
  // semicolon would show as extra lines.
  std::ofstream(fake) << "#!/bin/sh\nfor a; do echo \"[$a]\"; done\n";
  chmod(fake.c_str(), 0700);
  skgpgpstack_set_debugger(fake.c_str());
  skgpgpstack(&ctx, &live, buf, sizeof buf, 0, 10000, &left);
  std::string p = std::to_string(pid);
  std::regex want("\\[--batch\\]\n\\[-quiet\\]\n\\[-x\\]\n\\[/tmp/stack[A-Za-z0-9]{6}\\]\n\\[/proc/" + p +
                  "/exe\\]\n\\[" + p + "\\]\n");
  EXPECT_TRUE(std::regex_match(buf, want)) << buf;
  // An unquoted name would run touch in the current directory, so both that and the test's own
  // directory are looked at.
  EXPECT_FALSE(qt::exists("pwned"));
  EXPECT_FALSE(qt::exists(dir / "pwned"));

  std::string missing = dir / "nodebugger";
  skgpgpstack_set_debugger(missing.c_str());
  skgpgpstack(&ctx, &live, buf, sizeof buf, 0, 10000, &left);
  // A missing debugger is noticed before any command is run, and the message takes the place of
  // the stack.
  EXPECT_EQ(std::string(buf).rfind("skgpgpstack: failed to access ", 0), 0u) << buf;
  skgpgpstack_set_debugger(nullptr);

  if (access("/usr/bin/gdb", X_OK) == 0) {
    skgpgpstack(&ctx, &live, buf, sizeof buf, 0, 30000, &left);
    // Where the system forbids attaching to a sibling process, gdb says so.
    std::string out = buf;
    if (out.find("ptrace:") == std::string::npos) {
      EXPECT_NE(out.find("#0 "), std::string::npos) << out;
    }
    // The debugger leaves it running.
    std::string st = qt::read_file("/proc/" + p + "/stat");
    // State T means stopped. A debugger halts the process while it reads the stack and must let it
    // go on afterwards.
    EXPECT_EQ(st.find(") T "), std::string::npos) << st;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(Diag, DumpInfoNeedsATraceCallback) {
  EXPECT_EQ(skgpdumpinfo(&se, &ctx), 1);
  EXPECT_EQ(g_trace, "No resources allocated\n");
  cbs.trace_skgcb = nullptr;
  EXPECT_EQ(skgpdumpinfo(&se, &ctx), 0);
}
