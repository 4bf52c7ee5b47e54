/*
 * Checks the signal registry by registering handlers, raising signals or arming alarms, and
 * comparing what the handlers recorded. The handlers share g_calls, to which they append a letter,
 * the signal number and their argument, so one string shows who ran, in what order and with what.
 * Tests clear it before each delivery they examine. Registrations are removed again, and signal
 * actions a test installs itself are saved first and restored, because they belong to the whole
 * process.
 */
#include "platform/runtime/slsig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>

namespace {

std::string g_calls;
// For SIGUSR1, which is 10 on Linux, and the argument "x" this appends "a10x".
void hdl_a(int sig, void *arg) { g_calls += "a" + std::to_string(sig) + static_cast<const char *>(arg); }
void hdl_b(int sig, void *arg) { g_calls += "b" + std::to_string(sig) + static_cast<const char *>(arg); }
int g_prev_hits = 0;
void prev_handler(int) { ++g_prev_hits; }

// Returns as soon as n characters are there, or after 30000 sleeps of a millisecond. It does not
// report a timeout; the comparison that follows the call does.
void wait_calls(size_t n) {
  for (int i = 0; i < 30000 && g_calls.size() < n; ++i) usleep(1000);
}

}  // namespace

TEST(SignalRegistry, HandlersRunInOrderAndTheOldActionComesBack) {
  struct sigaction prev {}, saved;
  // A plain handler goes in before the first registration, so the test can see it return once both
  // handles are removed.
  prev.sa_handler = prev_handler;
  sigaction(SIGUSR1, &prev, &saved);
  slerc se;
  char x[] = "x", y[] = "y";
  int32_t h1 = sslssreghdlr(&se, SIGUSR1, hdl_a, x, 0);
  int32_t h2 = sslssreghdlr(&se, SIGUSR1, hdl_b, y, 0);
  ASSERT_GT(h1, 0);
  ASSERT_GT(h2, 0);
  EXPECT_NE(h1, h2);
  // The same handler with the same argument is there already.
  EXPECT_EQ(sslssreghdlr(&se, SIGUSR1, hdl_a, x, 0), -1);
  EXPECT_EQ(se.slercoer, SLSS_ERR_REGISTERED);
  g_calls.clear();
  // raise returns only after the handlers have run in this thread, so the string can be compared
  // without waiting.
  raise(SIGUSR1);
  EXPECT_EQ(g_calls, "a10xb10y");

  EXPECT_EQ(sslssunreghdlr(&se, SIGUSR1, h1), 0);
  g_calls.clear();
  raise(SIGUSR1);
  EXPECT_EQ(g_calls, "b10y");
  EXPECT_EQ(sslssunreghdlr(&se, SIGUSR1, h1), -1);
  EXPECT_EQ(se.slercoer, SLSS_ERR_HANDLE);
  EXPECT_EQ(sslssunreghdlr(&se, SIGUSR2, h2), -1);  // a handle of another signal
  EXPECT_EQ(sslssunreghdlr(&se, SIGUSR1, h2), 0);

  g_prev_hits = 0;
  raise(SIGUSR1);
  EXPECT_EQ(g_prev_hits, 1);
  sigaction(SIGUSR1, &saved, nullptr);

  // The system lets no process catch SIGKILL, so the registration must fail.
  EXPECT_EQ(sslssreghdlr(&se, SIGKILL, hdl_a, x, 0), -1);
  EXPECT_EQ(se.slercoer, SLSS_ERR_INVAL);
  EXPECT_EQ(sslssreghdlr(&se, SIGUSR1, nullptr, x, 0), -1);
}

TEST(SignalRegistry, AlarmGoesOnlyToTheArmedHandle) {
  slerc se;
  char x[] = "x", y[] = "y";
  int32_t h1 = sslssreghdlr(&se, SIGALRM, hdl_a, x, 0);
  int32_t h2 = sslssreghdlr(&se, SIGALRM, hdl_b, y, 0);
  ASSERT_GT(h1, 0);
  ASSERT_GT(h2, 0);
  g_calls.clear();
  ASSERT_EQ(sslssalck(&se, h2, 0, 5000), 0);
  // Four is the length of "b14y", SIGALRM being 14 on Linux.
  wait_calls(4);
  EXPECT_EQ(g_calls, "b14y");

  // Arming another handle replaces the pending alarm; a zero time cancels.
  g_calls.clear();
  ASSERT_EQ(sslssalck(&se, h1, 0, 30000), 0);
  ASSERT_EQ(sslssalck(&se, h2, 0, 20000), 0);
  wait_calls(4);
  EXPECT_EQ(g_calls, "b14y");
  g_calls.clear();
  // Cancelling through h2 must leave this alarm alone, so the second cancel, through h1, is the
  // one that stops it. The sleep then gives a surviving alarm time to show up in g_calls.
  ASSERT_EQ(sslssalck(&se, h1, 0, 20000), 0);
  ASSERT_EQ(sslssalck(&se, h2, 0, 0), 0);  // not h2's alarm: h1's stays
  ASSERT_EQ(sslssalck(&se, h1, 0, 0), 0);
  usleep(60000);
  EXPECT_EQ(g_calls, "");

  EXPECT_EQ(sslssalck(&se, 999, 1, 0), -1);
  EXPECT_EQ(se.slercoer, SLSS_ERR_HANDLE);
  int32_t hu = sslssreghdlr(&se, SIGUSR2, hdl_a, x, 0);
  EXPECT_EQ(sslssalck(&se, hu, 1, 0), -1);  // only SIGALRM registrations have alarms
  EXPECT_EQ(sslssunreghdlr(&se, SIGUSR2, hu), 0);
  EXPECT_EQ(sslssunreghdlr(&se, SIGALRM, h1), 0);
  EXPECT_EQ(sslssunreghdlr(&se, SIGALRM, h2), 0);
}

TEST(SignalRegistry, DefaultActionAndPrecision) {
  struct sigaction saved, now;
  // A handler of the test's own is installed first, so that the change to SIG_DFL by a null
  // handler is visible.
  struct sigaction mine {};
  mine.sa_handler = prev_handler;
  sigaction(SIGUSR2, &mine, &saved);
  EXPECT_EQ(sslsigreghndlr(SIGUSR2, nullptr, 0), 0);
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  EXPECT_EQ(sslsigreghndlr(SIGUSR2, prev_handler, 0), 0);
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, prev_handler);
  sigaction(SIGUSR2, &saved, nullptr);
  EXPECT_EQ(sslsigreghndlr(0, nullptr, 0), -1);

#if defined(__x86_64__) || defined(__i386__)
  uint16_t before, after;
  // fnstcw stores the x87 control word. Its precision field is the mask 0x300, which must become
  // 0x200 while the other bits stay as they were.
  __asm__ volatile("fnstcw %0" : "=m"(before));
  sslsetprec(0x200);
  __asm__ volatile("fnstcw %0" : "=m"(after));
  EXPECT_EQ(after & 0x300, 0x200);
  EXPECT_EQ(after & ~0x300, before & ~0x300);
  // Puts the old control word back, since it would otherwise affect later x87 arithmetic in this
  // thread.
  __asm__ volatile("fldcw %0" : : "m"(before));
#endif
}

TEST(SignalRegistry, InterruptedCodeKeepsItsErrno) {
  // Handlers that change errno, on the armed-alarm path and the plain one.
  static volatile sig_atomic_t hits;
  hits = 0;
  auto clobber = [](int, void *) {
    errno = EPIPE;
    hits = hits + 1;
  };
  slerc se;
  int32_t ha = sslssreghdlr(&se, SIGALRM, clobber, nullptr, 0);
  int32_t hu = sslssreghdlr(&se, SIGUSR1, clobber, nullptr, 0);
  ASSERT_GT(ha, 0);
  ASSERT_GT(hu, 0);
  // Set directly before the raise, because the registrations and checks above may change errno.
  errno = ENOENT;
  raise(SIGUSR1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(sslssalck(&se, ha, 0, 1000), 0);
  errno = ENOENT;
  // One hit comes from the raise and one from the alarm. The counter is volatile, so the loop
  // reads it afresh on each pass.
  while (hits < 2) {
    // Spin without system calls that would set errno themselves.
  }
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sslssunreghdlr(&se, SIGUSR1, hu), 0);
  EXPECT_EQ(sslssunreghdlr(&se, SIGALRM, ha), 0);
}
