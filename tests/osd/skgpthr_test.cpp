/*
 * Starts threads through skgpthrspawn and inspects from inside the new thread what arrived there.
 * The entry functions leave their findings in globals: after a join these can be read directly,
 * while a detached thread is followed through the atomic g_done. The last test sends the library's
 * signal to a process identified by pid and start time, and checks that an ended process gets
 * nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "osd/skgp.h"
#include "osd/skgpthr.h"
#include "osd/skgpw.h"
#include "skgp_trace.h"

namespace {

using skgpt::Ctx;

// What the last entry saw.
std::vector<std::string> g_args;
// Keeps null arguments apart from empty strings, since g_args stores "" for both.
std::vector<bool> g_null;
int32_t g_argc = -1;
bool g_vec_ends_null = false;
bool g_rt_blocked = false;
std::atomic<int> g_done{0};

int32_t record_entry(int32_t argc, char **argv) {
  g_argc = argc;
  g_args.clear();
  g_null.clear();
  for (int32_t i = 0; i < argc; ++i) {
    g_null.push_back(argv[i] == nullptr);
    g_args.push_back(argv[i] ? argv[i] : "");
  }
  // Reads one element past the arguments, so the new thread's vector must have argc + 1 entries.
  g_vec_ends_null = argv[argc] == nullptr;
  sigset_t cur;
  // A null set changes nothing and just reads the thread's current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &cur);
  g_rt_blocked = sigismember(&cur, SIGRTMIN) == 1;
  usleep(50000);  // long enough for the caller to have scribbled over its buffers
  g_done = 1;
  return 0;
}

int32_t exiting_entry(int32_t, char **) {
  g_done = 2;
  skgpthrexit(0);
}

}  // namespace

TEST(Threads, StartupRecordSize) {
  const char *v[] = {"a", "bc"};
  // Three words of header, one pointer per argument, and the strings with their terminators: "a"
  // takes 2 bytes and "bc" 3. A null argument, as below, costs a pointer but no string bytes.
  EXPECT_EQ(skgptini_size(2, v), 3 * sizeof(void *) + 2 * sizeof(char *) + 5);
  const char *w[] = {"a", nullptr, "xyz"};
  EXPECT_EQ(skgptini_size(3, w), 3 * sizeof(void *) + 3 * sizeof(char *) + 6);
}

TEST(Threads, ArgumentsSurviveTheCallersReuse) {
  Ctx c;
  char a[8], b[8];
  strcpy(a, "a");
  strcpy(b, "bc");
  const char *v[] = {a, nullptr, b};
  skgpthrrec rec{};
  // The host fields belong to the caller; spawn must leave these two values as they are.
  rec.host1_skgpthrrec = 11;
  rec.host2_skgpthrrec = 22;
  pthread_t h{};
  g_done = 0;
  ASSERT_EQ(skgpthrspawn(&c.se, &c.ctx, record_entry, 3, v, &h, &rec, SKGPTHR_JOINABLE), 1);
  strcpy(a, "XX");
  strcpy(b, "YYYY");
  v[1] = "zz";
  EXPECT_TRUE(pthread_equal(h, rec.handle_skgpthrrec));
  EXPECT_EQ(rec.flags_skgpthrrec, SKGPTHR_JOINABLE);
  EXPECT_EQ(rec.host1_skgpthrrec, 11u);
  EXPECT_EQ(rec.host2_skgpthrrec, 22u);
  ASSERT_EQ(skgpthrjoin(&c.se, &c.ctx, &rec), 1);
  EXPECT_EQ(g_done, 1);
  EXPECT_EQ(g_argc, 3);
  EXPECT_EQ(g_args, (std::vector<std::string>{"a", "", "bc"}));
  EXPECT_EQ(g_null, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(g_vec_ends_null);
  EXPECT_TRUE(g_rt_blocked);
  // The caller's own mask is what it was.
  sigset_t cur;
  pthread_sigmask(SIG_BLOCK, nullptr, &cur);
  EXPECT_EQ(sigismember(&cur, SIGRTMIN), 0);
}

TEST(Threads, DetachedThreadsCannotBeJoined) {
  Ctx c;
  skgpthrrec rec{};
  g_done = 0;
  ASSERT_EQ(skgpthrspawn(&c.se, &c.ctx, exiting_entry, 0, nullptr, nullptr, &rec, 0), 1);
  EXPECT_EQ(rec.flags_skgpthrrec, 0u);
  EXPECT_EQ(skgpthrjoin(&c.se, &c.ctx, &rec), 0);
  EXPECT_EQ(c.se.category_slos, SKGP_ERR_NOTJOINABLE);
  EXPECT_STREQ(c.se.location_slos, "skgpthrjoin1");
  // There is nothing to join, so the test polls for roughly 30 seconds at most.
  for (int i = 0; i < 30000 && g_done != 2; ++i) usleep(1000);
  EXPECT_EQ(g_done, 2) << "the detached thread never ran to its skgpthrexit";
}

TEST(Threads, KillSendsTheTaggedValueToAVerifiedProcess) {
  Ctx c;
  sigset_t rt, old;
  sigemptyset(&rt);
  sigaddset(&rt, SIGRTMIN);
  // The signal has to be blocked first: it then stays pending for sigtimedwait instead of taking
  // its default action, which ends the process.
  pthread_sigmask(SIG_BLOCK, &rt, &old);
  skgpid me{int32_t(getpid()), 0};
  ASSERT_EQ(skgpstime(&c.se, &c.ctx, &me, 0), 1);
  ASSERT_EQ(skgpthrkill(&c.se, &c.ctx, &me, 0x5), 1);
  siginfo_t si{};
  timespec ts{2, 0};
  EXPECT_EQ(sigtimedwait(&rt, &si, &ts), SIGRTMIN);
  // The argument 0x5 arrives with the tag 0x78000000 added, by which a receiver can recognise it.
  EXPECT_EQ(uint32_t(si.si_value.sival_int), 0x78000005u);

  // A process that has ended (or whose pid was reused) gets nothing.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  skgpid gone{int32_t(pid), 0};
  // The start time must be read before waitpid: an exited child keeps its process entry until it
  // is reaped.
  ASSERT_EQ(skgpstime(&c.se, &c.ctx, &gone, 0), 1);
  waitpid(pid, nullptr, 0);
  slosClear(&c.se);
  EXPECT_EQ(skgpthrkill(&c.se, &c.ctx, &gone, 1), 1);
  EXPECT_EQ(c.se.category_slos, 0);
  ts = timespec{0, 50000000};
  EXPECT_EQ(sigtimedwait(&rt, &si, &ts), -1);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  // To kill(), 0 means the caller's process group and -1 every process it may signal, so neither
  // may pass as a target.
  for (int32_t bad : {0, -1}) {
    skgpid b{bad, 0};
    slosClear(&c.se);
    EXPECT_EQ(skgpthrkill(&c.se, &c.ctx, &b, 1), 0);
    EXPECT_EQ(c.se.category_slos, SKGP_ERR_BADPID);
  }
  EXPECT_EQ(skgpthrkill(&c.se, &c.ctx, nullptr, 1), 1);
}
