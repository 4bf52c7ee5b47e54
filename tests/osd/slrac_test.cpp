#include "osd/slrac.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/runtime/slrt.h"

namespace {

// Four pages: read-write, none, read-only, read-write.
class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char *>(mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base_, MAP_FAILED);
    memset(base_, 0x11, 4 * page_);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_READ), 0);
    slrac_flag = 0;
  }
  void TearDown() override {
    munmap(base_, 4 * page_);
    slrac_flag = 0;
    slrt_set_clock(SLRT_CLOCK_MONOTONIC, nullptr);
  }
  char *rw() { return base_; }
  char *none() { return base_ + page_; }
  char *ro() { return base_ + 2 * page_; }
  char *rw2() { return base_ + 3 * page_; }
  size_t page_ = 0;
  char *base_ = nullptr;
};

TEST_F(Probes, SlowModeAnswers) {
  struct sigaction before;
  sigaction(SIGSEGV, nullptr, &before);
  struct Case { const char *what; char *addr; size_t len; int32_t read, write; };
  const Case cases[] = {
      {"writable page", rw(), page_, 0, 0},
      {"last byte in the hole", rw() + page_ - 10, 20, 1, 1},
      {"hole in the middle only", rw() + 10, 2 * page_, 0, 1},  // ends: rw and ro
      {"inside the hole", none() + 5, 1, 1, 1},
      {"read-only", ro(), 16, 0, 1},
      {"read-only then writable", ro() + page_ - 1, 2, 0, 1},
      {"null", nullptr, 1, 1, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(slrac(c.addr, c.len), c.read) << c.what;
    EXPECT_EQ(slwac(c.addr, c.len), c.write) << c.what;
  }
  // Memory is left as it was, readable or not.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(ro()[i], 0x11);
  EXPECT_EQ(rw()[0], 0x11);

  struct Acc { const char *what; char *addr; size_t len; int pagewise, quick; int32_t cls; };
  const Acc acc[] = {
      {"rw", rw(), 64, 0, 0, SLACC_WRITE},
      {"ro", ro(), 64, 0, 0, SLACC_READ},
      {"none", none(), 64, 0, 0, SLACC_NONE},
      {"ro then rw", ro(), 2 * page_, 1, 0, SLACC_MIXED},
      {"ro then rw, quick", ro(), 2 * page_, 1, 1, SLACC_READ},
      {"rw, none, ro", rw(), 3 * page_, 1, 0, SLACC_MIXED},
      {"rw, none, ro, quick", rw(), 3 * page_, 1, 1, SLACC_NONE},
      {"none then ro", none(), 2 * page_, 1, 0, SLACC_MIXED},
      {"none, page-wise", none(), page_, 1, 0, SLACC_NONE},
      {"rw, page-wise", rw2(), page_, 1, 0, SLACC_WRITE},
      {"one ro byte", ro(), 1, 1, 0, SLACC_READ},
  };
  for (const Acc &a : acc) EXPECT_EQ(slacc_check(a.addr, a.len, a.pagewise, a.quick), a.cls) << a.what;

  // The handlers that were there before are back.
  struct sigaction now;
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_EQ(reinterpret_cast<void *>(now.sa_sigaction), reinterpret_cast<void *>(before.sa_sigaction));
  EXPECT_EQ(slrac_save(), nullptr);  // no probe runs
}

// A hold answers as single probes do, fault after fault, and leaves the
// thread's signal mask as it found it after each fault and at the release.
TEST_F(Probes, HeldProbesAnswerFaultAfterFault) {
  sigset_t entry, blocked, during, after;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGSEGV);  // as in a walk from a fault handler
  pthread_sigmask(SIG_BLOCK, &blocked, &entry);
  slrac_hold();
  slrac_hold();  // holds nest
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(slrac(none() + round, 1), 1);
    EXPECT_EQ(slwac(ro(), 4), 1);
    EXPECT_EQ(slrac(rw(), page_), 0);
    EXPECT_EQ(slacc_check(rw(), 3 * page_, 1, 0), SLACC_MIXED);
    pthread_sigmask(SIG_SETMASK, nullptr, &during);
    EXPECT_TRUE(sigismember(&during, SIGUSR1)) << round;
    EXPECT_FALSE(sigismember(&during, SIGSEGV)) << round;
    EXPECT_FALSE(sigismember(&during, SIGALRM)) << round;
  }
  slrac_release();
  EXPECT_EQ(slrac(none(), 1), 1);  // still inside the outer hold
  slrac_release();
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_TRUE(sigismember(&after, SIGUSR1));
  EXPECT_TRUE(sigismember(&after, SIGSEGV));
  pthread_sigmask(SIG_SETMASK, &entry, nullptr);
  EXPECT_EQ(slrac_save(), nullptr);  // no probe and no hold left
  EXPECT_EQ(slrac(none(), 1), 1);    // single probes work after the hold
}

uint64_t g_cs_ns;
uint64_t ticking_clock() { return g_cs_ns += 10000000ull * 7; }  // 7 centiseconds per read

TEST_F(Probes, SlowModeGivesUpWhenAnotherProbeHoldsTheLock) {
  slrt_set_clock(SLRT_CLOCK_MONOTONIC, &ticking_clock);
  g_cs_ns = 0;
  ASSERT_EQ(pthread_mutex_lock(&slrac_mutex), 0);
  EXPECT_EQ(slrac(rw(), 1), 1);  // readable, but the probe could not run
  EXPECT_GE(g_cs_ns, 100 * 10000000ull);
  pthread_mutex_unlock(&slrac_mutex);
  EXPECT_EQ(slrac(rw(), 1), 0);
}

// The host's handler in fast mode.
volatile int g_foreign_returned = 0;
void host_handler(int sig, siginfo_t *info, void *uc) {
  ucontext_t *ctx = static_cast<ucontext_t *>(uc);
  // A fault elsewhere is not the probe's: the check hands it back.
  slrac_check(sig, ctx, static_cast<char *>(info->si_addr) + 1);
  g_foreign_returned = 1;
  slrac_check(sig, ctx, info->si_addr);
  _exit(3);  // not a probe's fault after all
}

TEST_F(Probes, FastModeThroughTheHostHandler) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction act = {};
    act.sa_sigaction = &host_handler;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    sigaction(SIGSEGV, &act, nullptr);
    sigaction(SIGBUS, &act, nullptr);
    slrac_setfast();
    int bad = 0;
    if (slrac(rw(), page_) != 0) bad |= 1;
    if (slrac(none(), 1) != 1) bad |= 2;
    if (!g_foreign_returned) bad |= 4;
    if (slwac(ro(), 4) != 1) bad |= 8;
    if (slacc_check(ro(), 2 * page_, 1, 0) != SLACC_MIXED) bad |= 16;
    if (slrac_start == 0) bad |= 32;
    // The signal mask is usable again after a fault.
    sigset_t m;
    pthread_sigmask(SIG_SETMASK, nullptr, &m);
    if (sigismember(&m, SIGSEGV)) bad |= 64;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child died by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
