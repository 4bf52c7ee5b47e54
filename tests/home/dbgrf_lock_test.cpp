// Repository file locks: the process table, lock files, time-outs, the
// keep flag, ownership and cleanup, across threads and processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/home/dbgrfl.h"
#include "diag/home/dbgrfs.h"
#include "home/home_env.h"
#include "repository/repo_env.h"

namespace fs = std::filesystem;

namespace {

using ht::held_slots;

class Lock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0); }
  void TearDown() override {
    // No test may leave a slot of the process-wide table held.
    dbgrfclt_cleanup_lck_table(ctx(), 1);
  }
  dbgc *ctx() { return repo.ctx(); }
  std::string file(const char *name, uint32_t a, uint32_t b) {
    return repo.home() + "/lck/" + name + "_" + std::to_string(a) + "_" + std::to_string(b) +
           ".lck";
  }
  rt::Repo repo;
};

TEST_F(Lock, GetHoldsBothLevelsAndReleaseUndoesThem) {
  dbgrf_lck_hdl *h = nullptr;
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "RL", 7, 9, "test", &h, 0, nullptr), 1)
      << repo.take_errors();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->magicbeg, DBGRF_LCK_MAGIC_BEG);
  EXPECT_EQ(h->magicend, DBGRF_LCK_MAGIC_END);
  EXPECT_EQ(std::string(h->lds.path), file("RL", 7, 9));
  EXPECT_TRUE(fs::exists(file("RL", 7, 9)));
  EXPECT_EQ(held_slots(), 1);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), DBGRF_SLOT_LOCK), 1u);
  EXPECT_NE(h->slot, nullptr);
  dbgrfdof_dump_open_files(ctx(), 0);  // walks the lock's own dump

  ASSERT_EQ(dbgrfrl_release_lock(ctx(), "RL", 7, 9, "test", &h), 1) << repo.take_errors();
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(fs::exists(file("RL", 7, 9)));
  EXPECT_EQ(held_slots(), 0);
  EXPECT_EQ(dbgrf_lck_hwm(), 0);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), DBGRF_SLOT_LOCK), 0u);
}

TEST_F(Lock, KeepFlagLeavesFileAndVanishedFileIsNoError) {
  dbgrf_lck_hdl *h = nullptr;
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "KP", 1, 1, "test", &h, 1, nullptr), 1);
  ASSERT_EQ(dbgrfrl_release_lock(ctx(), "KP", 1, 1, "test", &h), 1);
  EXPECT_TRUE(fs::exists(file("KP", 1, 1)));

  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "KP", 1, 1, "test", &h, 0, nullptr), 1);
  ASSERT_EQ(unlink(file("KP", 1, 1).c_str()), 0);
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "KP", 1, 1, "test", &h), 1) << repo.take_errors();
  EXPECT_EQ(h, nullptr);
}

TEST_F(Lock, SecondGetInSameThreadTimesOutAndLeavesFirstIntact) {
  dbgrf_lck_hdl *h = nullptr, *h2 = nullptr;
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "TX", 3, 4, "first", &h, 0, nullptr), 1);
  for (uint32_t t : {0u, 1u}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dbgrfgl_get_lock(ctx(), t, "TX", 3, 4, "second", &h2, 0, nullptr), 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, t * 0.9);
    EXPECT_LT(s, t + 1.0);
    EXPECT_EQ(h2, nullptr);
    std::string e = repo.take_errors();
    EXPECT_NE(e.find("48132"), std::string::npos) << e;
    EXPECT_NE(e.find("second"), std::string::npos) << e;
  }
  // Only the first two name characters count in the table.
  EXPECT_EQ(dbgrfgl_get_lock(ctx(), 0, "TXY", 3, 4, "third", &h2, 0, nullptr), 0);
  repo.take_errors();
  EXPECT_EQ(held_slots(), 1);
  EXPECT_EQ(h->magicend, DBGRF_LCK_MAGIC_END);
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "TX", 3, 4, "first", &h), 1);
}

TEST_F(Lock, SixtyFifthLockIsRefusedAndLeavesNothing) {
  std::vector<dbgrf_lck_hdl *> hs(DBGRF_LCK_SLOTS, nullptr);
  for (uint32_t i = 0; i < DBGRF_LCK_SLOTS; ++i)
    ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "FL", i, 0, "fill", &hs[i], 0, nullptr), 1) << i;
  EXPECT_EQ(dbgrf_lck_hwm(), DBGRF_LCK_SLOTS);
  dbgrf_lck_hdl *x = nullptr;
  EXPECT_EQ(dbgrfgl_get_lock(ctx(), 0, "FL", 999, 0, "over", &x, 0, nullptr), 0);
  std::string e = repo.take_errors();
  EXPECT_NE(e.find("48152"), std::string::npos) << e;
  EXPECT_EQ(x, nullptr);
  EXPECT_FALSE(fs::exists(file("FL", 999, 0)));
  EXPECT_EQ(held_slots(), DBGRF_LCK_SLOTS);
  // Releasing a middle slot lets the next lock take it; releasing the top
  // lowers the high-water mark past the free slots below it.
  ASSERT_EQ(dbgrfrl_release_lock(ctx(), "FL", 10, 0, "rel", &hs[10]), 1);
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "FL", 999, 0, "again", &x, 0, nullptr), 1);
  dbgrf_lck_slot s;
  dbgrf_lck_slot_get(10, &s);
  EXPECT_EQ(s.id1, 999u);
  ASSERT_EQ(dbgrfrl_release_lock(ctx(), "FL", 999, 0, "rel", &x), 1);
  for (uint32_t i = 0; i < DBGRF_LCK_SLOTS; ++i) {
    if (hs[i]) {
      ASSERT_EQ(dbgrfrl_release_lock(ctx(), "FL", i, 0, "rel", &hs[i]), 1) << i;
    }
  }
  EXPECT_EQ(dbgrf_lck_hwm(), 0);
  EXPECT_EQ(held_slots(), 0);
}

TEST_F(Lock, ReleaseFromAnotherThreadIsRefused) {
  dbgrf_lck_hdl *h = nullptr;
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "OW", 1, 2, "own", &h, 0, nullptr), 1);
  int rc = -1;
  std::thread t([&] { rc = dbgrfrl_release_lock(ctx(), "OW", 1, 2, "other", &h); });
  t.join();
  EXPECT_EQ(rc, 0);
  std::string e = repo.take_errors();
  EXPECT_NE(e.find("Cannot release the unowned lock"), std::string::npos) << e;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(held_slots(), 1);
  EXPECT_TRUE(fs::exists(file("OW", 1, 2)));
  EXPECT_GE(h->lds.fd, 0);
  // Another thread's cleanup frees nothing of it.
  std::thread t2([&] { rc = int(dbgrfclt_cleanup_lck_table(ctx(), 1)); });
  t2.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "OW", 1, 2, "own", &h), 1);
}

TEST_F(Lock, WrongKeyAtReleaseLeavesSlotForCleanup) {
  dbgrf_lck_hdl *h = nullptr;
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "WK", 5, 5, "get", &h, 0, nullptr), 1);
  ASSERT_EQ(dbgrfrl_release_lock(ctx(), "WK", 5, 6, "rel", &h), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(fs::exists(file("WK", 5, 5)));
  EXPECT_EQ(held_slots(), 1);
  EXPECT_EQ(dbgrfdlta_dump_lck_table_act(ctx(), nullptr), 1u);
  // The slot outlives its handle: cleanup must not read the freed handle.
  EXPECT_EQ(dbgrfclt_cleanup_lck_table(ctx(), 0), 1u);
  EXPECT_EQ(held_slots(), 0);
  EXPECT_EQ(dbgrfclt_cleanup_lck_table(ctx(), 0), 0u);
}

TEST_F(Lock, MissingLckDirectoryIsRecreated) {
  fs::remove_all(repo.home() + "/lck");
  dbgrf_lck_hdl *h = nullptr;
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "MD", 1, 1, "get", &h, 0, nullptr), 1)
      << repo.take_errors();
  EXPECT_TRUE(fs::exists(file("MD", 1, 1)));
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "MD", 1, 1, "rel", &h), 1);
}

TEST_F(Lock, LinkedLockFileIsRefused) {
  std::string target = repo.tmp() + "/victim";
  { FILE *f = fopen(target.c_str(), "w"); fputs("keep", f); fclose(f); }
  ASSERT_EQ(symlink(target.c_str(), file("SL", 1, 1).c_str()), 0);
  dbgrf_lck_hdl *h = nullptr;
  EXPECT_EQ(dbgrfgl_get_lock(ctx(), 0, "SL", 1, 1, "get", &h, 0, nullptr), 0);
  std::string e = repo.take_errors();
  EXPECT_NE(e.find("48110"), std::string::npos) << e;
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(held_slots(), 0);
  EXPECT_EQ(fs::file_size(target), 4u);
}

TEST_F(Lock, OtherProcessWaitsNamesHolderAndGetsItAfterRelease) {
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dbgrf_lck_hdl *h = nullptr;
    char c = dbgrfgl_get_lock(ctx(), 0, "XP", 2, 3, "child", &h, 0, nullptr) ? 'y' : 'n';
    (void)!write(done[1], &c, 1);
    (void)!read(go[0], &c, 1);
    int ok = dbgrfrl_release_lock(ctx(), "XP", 2, 3, "child", &h);
    (void)!write(done[1], "r", 1);
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(done[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  dbgrf_lck_hdl *h = nullptr;
  EXPECT_EQ(dbgrfgl_get_lock(ctx(), 1, "XP", 2, 3, "parent", &h, 0, nullptr), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(held_slots(), 0);
  std::string e = repo.take_errors();
  EXPECT_NE(e.find("48132"), std::string::npos) << e;
  EXPECT_NE(e.find("48170"), std::string::npos) << e;
  // The OS record below names the holder's process.
  slerc rec;
  sdbgrf_lockds d{};
  EXPECT_EQ(sdbgrfugl_get_lock(&rec, file("XP", 2, 3).c_str(), &d, 0, 0, 1), 0);
  EXPECT_EQ(rec.slercoer, DBGRF_ERR_OSLOCKTIME);
  EXPECT_EQ(rec.slercose[0], 8u);
  EXPECT_EQ(rec.slercose[1], uint32_t(child));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(read(done[0], &c, 1), 1);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(dbgrfgl_get_lock(ctx(), 1, "XP", 2, 3, "parent", &h, 0, nullptr), 1)
      << repo.take_errors();
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "XP", 2, 3, "parent", &h), 1);
  for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
}

// A process waiting for a key whose holder is killed gets it: the
// holder's death lets its file lock go.
TEST_F(Lock, WaiterGetsTheKeyWhenItsHolderIsKilled) {
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dbgrf_lck_hdl *h = nullptr;
    char c = dbgrfgl_get_lock(ctx(), 0, "XK", 4, 5, "child", &h, 0, nullptr) ? 'y' : 'n';
    (void)!write(held[1], &c, 1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::thread killer([&] { kill(child, SIGKILL); });
  dbgrf_lck_hdl *h = nullptr;
  EXPECT_EQ(dbgrfgl_get_lock(ctx(), 60, "XK", 4, 5, "parent", &h, 0, nullptr), 1) << repo.take_errors();
  killer.join();
  int st = 0;
  EXPECT_EQ(waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "XK", 4, 5, "parent", &h), 1);
  close(held[0]);
  close(held[1]);
}

// The time-out ends a wait even in a thread that blocks every signal.
TEST_F(Lock, TimeOutEndsTheWaitWithSignalsBlocked) {
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dbgrf_lck_hdl *h = nullptr;
    char c = dbgrfgl_get_lock(ctx(), 0, "XB", 6, 7, "child", &h, 0, nullptr) ? 'y' : 'n';
    (void)!write(held[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int got = -1;
  std::string errors;
  std::thread waiter([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::string base = repo.base();
    rt::RepoOpts o;
    o.base = base.c_str();
    rt::Repo own(o);
    dbgrf_lck_hdl *h = nullptr;
    got = dbgrfgl_get_lock(own.ctx(), 1, "XB", 6, 7, "waiter", &h, 0, nullptr);
    errors = own.take_errors();
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    // The thread's mask is as it was: every signal still blocked.
    for (int sig = 1; sig < SIGRTMAX; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP && sig != 32 && sig != 33) {
        EXPECT_EQ(sigismember(&now, sig), 1) << sig;
      }
  });
  waiter.join();
  EXPECT_EQ(got, 0);
  EXPECT_NE(errors.find("48132"), std::string::npos) << "[" << errors << "]";
  ASSERT_EQ(write(done[1], "d", 1), 1);
  int st = 0;
  EXPECT_EQ(waitpid(child, &st, 0), child);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
}

TEST_F(Lock, TwoThreadsNeverHoldOneKeyTogether) {
  std::atomic<int> inside{0}, worst{0}, got{0};
  // Each thread has its own context: the table is shared by the process.
  auto work = [&] {
    rt::Repo own;
    for (int i = 0; i < 20; ++i) {
      dbgrf_lck_hdl *h = nullptr;
      if (!dbgrfgl_get_lock(own.ctx(), 5, "TT", 1, 1, "t", &h, 0, nullptr)) continue;
      int n = ++inside;
      if (n > worst) worst = n;
      std::this_thread::yield();
      --inside;
      ++got;
      dbgrfrl_release_lock(own.ctx(), "TT", 1, 1, "t", &h);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(worst.load(), 1);
  EXPECT_EQ(got.load(), 40);
  EXPECT_EQ(held_slots(), 0);
}

// Processes racing for one key whose file each holder removes at release,
// and for one whose file stays: a process that locked a file a holder had
// just removed must start again, so no two ever hold the key at once.
TEST_F(Lock, ProcessesNeverHoldOneKeyTogether) {
  for (int keep : {0, 1}) {
    auto *shared = static_cast<std::atomic<int> *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    std::atomic<int> &inside = shared[0], &worst = shared[1], &got = shared[2];
    constexpr int kProcs = 4, kRounds = 250;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (int i = 0; i < kRounds; ++i) {
          dbgrf_lck_hdl *h = nullptr;
          if (!dbgrfgl_get_lock(ctx(), 10, "PR", 7, uint32_t(keep), "race", &h, keep, nullptr)) _exit(2);
          int n = ++inside;
          for (int w = worst.load(); n > w && !worst.compare_exchange_weak(w, n);) {
          }
          sched_yield();
          --inside;
          ++got;
          if (!dbgrfrl_release_lock(ctx(), "PR", 7, uint32_t(keep), "race", &h)) _exit(3);
        }
        _exit(0);
      }
      kids.push_back(child);
    }
    for (pid_t k : kids) {
      int st = 0;
      ASSERT_EQ(waitpid(k, &st, 0), k);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "keep " << keep << " status " << st;
    }
    EXPECT_EQ(worst.load(), 1) << "keep " << keep;
    EXPECT_EQ(got.load(), kProcs * kRounds) << "keep " << keep;
    EXPECT_EQ(fs::exists(file("PR", 7, uint32_t(keep))), keep == 1);
    munmap(shared, 4096);
  }
}

// Alert messages written through the alert writer's slot.
std::vector<std::string> g_alerts;
int record_alert(dbgc *, void *, uint32_t type, uint32_t, uint32_t, uint32_t level,
                 const char *fmt, const char *, uint32_t, int, ...) {
  // Only the file layer's own messages; an internal error writes others.
  if (strncmp(fmt, "dbgrf", 5) == 0)
    g_alerts.push_back(std::to_string(type) + "/" + std::to_string(level) + " " + fmt);
  return 0;
}
using AlertCapture = rt::AlertCapture<&g_alerts, record_alert>;

TEST_F(Lock, FailedReleaseWritesAlertsOnlyInQaMode) {
  for (uint32_t opts : {0u, 1u}) {
    SCOPED_TRACE(opts);
    uint32_t &options = ctx()->iparams->options;
    uint32_t saved = options;
    options = (options & ~1u) | opts;
    dbgrf_lck_hdl *h = nullptr;
    ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "QA", 1, 1, "get", &h, 0, nullptr), 1);
    h->magicend = 0;  // a damaged handle makes the release fail
    AlertCapture cap;
    EXPECT_EQ(dbgrfrl_release_lock(ctx(), "QA", 1, 1, "rel", &h), 0);
    options = saved;
    std::string e = repo.take_errors();
    EXPECT_NE(e.find("dbgrfrl_2"), std::string::npos) << e;
    // The failure path still frees the slot and the handle.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(held_slots(), 0);
    if (opts == 0) {
      EXPECT_TRUE(g_alerts.empty());
      continue;
    }
    ASSERT_EQ(g_alerts.size(), 3u);
    EXPECT_EQ(g_alerts[0], "3/8 dbgrfrl - Release lock failed with error: %d\n");
    EXPECT_EQ(g_alerts[1], "3/8 dbgrfrl - Lock Handle: %p, Lck: %p\n");
    EXPECT_EQ(g_alerts[2], "3/8 dbgrfrl - MagicBeg: %u, MagicNum: %u\n");
  }
}

// The descriptor is open on the file the path names.
bool open_on(int fd, const std::string &path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A release that fails on a damaged handle frees the handle all the same;
// the lock file's descriptor goes with it, so the OS lock does not outlive
// the handle. A descriptor number the handle cannot prove to be the lock
// file's may be another file of the process and is left open.
TEST_F(Lock, FailedReleaseDropsTheOsLockWithTheHandle) {
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "descriptor number damaged too" : "guard damaged");
    dbgrf_lck_hdl *h = nullptr;
    ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "DH", 1, 2, "get", &h, 0, nullptr), 1)
        << repo.take_errors();
    const std::string lf = file("DH", 1, 2);
    int lockfd = h->lds.fd;
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    h->magicend = 0;
    if (foreign) h->lds.fd = other[0];
    EXPECT_EQ(dbgrfrl_release_lock(ctx(), "DH", 1, 2, "rel", &h), 0);
    std::string e = repo.take_errors();
    EXPECT_NE(e.find("dbgrfrl_2"), std::string::npos) << e;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(held_slots(), 0);
    EXPECT_GE(fcntl(other[0], F_GETFD), 0);
    EXPECT_EQ(open_on(lockfd, lf), foreign);
    // Another open file description of the lock file gets the lock at once
    // (in the damaged-number case once the test has closed the real one).
    if (foreign) close(lockfd);
    int probe = open(lf.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(probe, F_OFD_SETLK, &fl), 0) << strerror(errno);
    close(probe);
    close(other[0]);
    close(other[1]);
    // And the key can be taken and released normally again.
    ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "DH", 1, 2, "again", &h, 0, nullptr), 1)
        << repo.take_errors();
    EXPECT_EQ(dbgrfrl_release_lock(ctx(), "DH", 1, 2, "again", &h), 1) << repo.take_errors();
  }
}

TEST_F(Lock, CleanupWritesAnAlertPerSlotUnlessQuiet) {
  dbgrf_lck_hdl *a = nullptr, *b = nullptr;
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "CA", 1, 1, "get", &a, 0, nullptr), 1);
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "CA", 1, 2, "get", &b, 0, nullptr), 1);
  {
    AlertCapture cap;
    EXPECT_EQ(dbgrfclt_cleanup_lck_table(ctx(), 0), 1u);
    ASSERT_EQ(g_alerts.size(), 2u);
    EXPECT_EQ(g_alerts[0], "3/8 dbgrfclt - Cleanup the lock table found inuse lock [idx = %d]\n");
  }
  EXPECT_EQ(held_slots(), 0);
  // The handles still hold their files: releasing them finds no slot.
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "CA", 1, 1, "rel", &a), 1);
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "CA", 1, 2, "rel", &b), 1);
  ASSERT_EQ(dbgrfgl_get_lock(ctx(), 0, "CA", 1, 1, "get", &a, 0, nullptr), 1);
  {
    AlertCapture cap;
    EXPECT_EQ(dbgrfclt_cleanup_lck_table(ctx(), 1), 1u);
    EXPECT_TRUE(g_alerts.empty());
  }
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "CA", 1, 1, "rel", &a), 1);
}

// A context torn down while it holds locks lets them go at once: a new
// context of the same process takes the keys without waiting, the lock
// files are gone, and no slot or high-water mark is left behind.
TEST_F(Lock, DestroyedContextFreesItsLocksAtOnce) {
  qt::TempDir shared;
  rt::RepoOpts o;
  std::string base = shared.path();
  o.base = base.c_str();
  uint16_t hwm0 = dbgrf_lck_hwm();
  std::string lf, home;
  // A context of its own thread takes two locks and is torn down holding
  // them.
  std::thread ta([&] {
    rt::Repo a(o);
    ASSERT_EQ(a.rc(), 0);
    dbgrf_lck_hdl *h1 = nullptr, *h2 = nullptr;
    ASSERT_EQ(dbgrfgl_get_lock(a.ctx(), 0, "TD", 1, 1, "get", &h1, 0, nullptr), 1) << a.take_errors();
    ASSERT_EQ(dbgrfgl_get_lock(a.ctx(), 0, "TD", 1, 2, "get", &h2, 1, nullptr), 1) << a.take_errors();
    home = a.home();
    lf = home + "/lck/TD_1_1.lck";
    EXPECT_TRUE(fs::exists(lf));
    EXPECT_EQ(held_slots(), 2);
  });
  ta.join();
  ASSERT_FALSE(lf.empty());
  EXPECT_EQ(held_slots(), 0);
  EXPECT_EQ(dbgrf_lck_hwm(), hwm0);
  EXPECT_FALSE(fs::exists(lf)) << "an unkept lock file is removed as a release would";
  EXPECT_TRUE(fs::exists(home + "/lck/TD_1_2.lck")) << "a kept one stays";
  // The OS lock of the kept file is gone too: another process takes it at
  // once.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open((home + "/lck/TD_1_2.lck").c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    _exit(fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // A new context of the process takes both keys without waiting.
  std::thread tb([&] {
    rt::Repo b(o);
    ASSERT_EQ(b.rc(), 0);
    for (uint32_t id2 : {1u, 2u}) {
      dbgrf_lck_hdl *h = nullptr;
      auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(dbgrfgl_get_lock(b.ctx(), 0, "TD", 1, id2, "again", &h, 0, nullptr), 1) << b.take_errors();
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
      EXPECT_EQ(dbgrfrl_release_lock(b.ctx(), "TD", 1, id2, "rel", &h), 1) << b.take_errors();
    }
  });
  tb.join();
}

struct LockWaits {
  std::vector<std::string> where;
  std::vector<uint32_t> timeout;
  int ends = 0;
};
LockWaits g_lw;
void lw_begin(kgsmp *, kgsfwrec *w) {
  g_lw.where.push_back(w->where_kgsfwrec);
  g_lw.timeout.push_back(w->timeout_kgsfwrec);
  EXPECT_EQ(w->tag_kgsfwrec, 31321);
  EXPECT_EQ(w->event_kgsfwrec, 611);
  EXPECT_EQ(w->flag_kgsfwrec, 1u);
}
void lw_end(kgsmp *, kgsfwrec *) { ++g_lw.ends; }

TEST_F(Lock, BothLevelsReportTheirWaits) {
  kgsmp *gp = repo.gp();
  ASSERT_NE(gp->kgsmsp_, nullptr);
  kgsf sf = *gp->kgsfpt_;
  kgsfws ws{};
  ws.begin_wait_kgsfws = lw_begin;
  ws.end_wait_kgsfws = lw_end;
  sf.wait_services = &ws;
  const kgsf *oldsf = gp->kgsfpt_;
  gp->kgsfpt_ = &sf;
  int32_t oldev = gp->kgsmsp_->dbgrf_file_lock_wait_event_;
  gp->kgsmsp_->dbgrf_file_lock_wait_event_ = 611;
  g_lw = LockWaits();
  dbgrf_lck_hdl *h = nullptr, *h2 = nullptr;
  EXPECT_EQ(dbgrfgl_get_lock(ctx(), 2, "LW", 1, 1, "get", &h, 0, nullptr), 1);
  // A second get of the held key ends its table wait when it gives up.
  EXPECT_EQ(dbgrfgl_get_lock(ctx(), 0, "LW", 1, 1, "get", &h2, 0, nullptr), 0);
  repo.take_errors();
  EXPECT_EQ(dbgrfrl_release_lock(ctx(), "LW", 1, 1, "rel", &h), 1);
  gp->kgsmsp_->dbgrf_file_lock_wait_event_ = oldev;
  gp->kgsfpt_ = oldsf;
  ASSERT_EQ(g_lw.where.size(), 3u);
  EXPECT_EQ(g_lw.ends, 3);
  EXPECT_NE(g_lw.where[0].find("FUNCTION:dbgrf_lck_match()"), std::string::npos);
  EXPECT_EQ(g_lw.where[0].rfind("FILE:dbgrf LINE:", 0), 0u) << g_lw.where[0];
  EXPECT_NE(g_lw.where[1].find("FUNCTION:dbgrfgl_get_lock()"), std::string::npos);
  EXPECT_NE(g_lw.where[2].find("FUNCTION:dbgrf_lck_match()"), std::string::npos);
  EXPECT_EQ(g_lw.timeout[0], 200u);
  EXPECT_EQ(g_lw.timeout[1], 200u);
  EXPECT_EQ(g_lw.timeout[2], 0u);
}

}  // namespace

// A kept lock file holds, after the holder's fixed-width pid line, a mark
// of the acquisition: a holder learns that its own process's previous
// acquisition was the last one only when the file still holds that mark.
// Anything else in between (another process, the file removed, rewritten
// by a holder that writes only its pid, or damaged) leaves it unknown.
TEST_F(Lock, KeptFileTellsWhetherThisProcessHeldItLast) {
  const std::string path = file("MK", 4, 5);
  auto take = [&](dbgrf_lck_hdl **h) {
    ASSERT_EQ(dbgrfgl_get_lock(ctx(), 1, "MK", 4, 5, "test", h, 1, nullptr), 1) << repo.take_errors();
  };
  auto drop = [&](dbgrf_lck_hdl **h) { ASSERT_EQ(dbgrfrl_release_lock(ctx(), "MK", 4, 5, "test", h), 1); };
  auto read_all = [&] {
    std::string s(64, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? pread(fd, s.data(), s.size(), 0) : -1;
    if (fd >= 0) close(fd);
    s.resize(n > 0 ? size_t(n) : 0);
    return s;
  };
  auto rewrite = [&](const std::string &text, bool truncate) {
    int fd = open(path.c_str(), O_WRONLY | (truncate ? O_TRUNC : 0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
    close(fd);
  };
  dbgrf_lck_hdl *h = nullptr;
  take(&h);
  const uint64_t first = h->lds.seq;
  EXPECT_NE(first, 0u);
  // The pid stays where the wait report reads it.
  EXPECT_EQ(dbgrf_lck_held_seq("MK", 4, 5), first);
  std::string text = read_all();
  char pid[16];
  snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
  EXPECT_EQ(text.substr(0, 11), pid);
  EXPECT_EQ(text.size(), 44u) << text;
  drop(&h);
  EXPECT_EQ(dbgrf_lck_held_seq("MK", 4, 5), 0u);

  struct Between {
    const char *what;
    std::function<void()> act;
    bool ours;   // the next holder learns it follows this process's last
  } cases[] = {
      {"nothing", [] {}, true},
      {"another process held it",
       [&] {
         pid_t child = fork();
         if (child == 0) {
           dbgrf_lck_hdl *c = nullptr;
           int ok = dbgrfgl_get_lock(ctx(), 1, "MK", 4, 5, "child", &c, 1, nullptr) &&
                    dbgrfrl_release_lock(ctx(), "MK", 4, 5, "child", &c);
           _exit(ok ? 0 : 1);
         }
         int st = 0;
         ASSERT_EQ(waitpid(child, &st, 0), child);
         ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
       },
       false},
      {"removed", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }, false},
      {"a pid alone written over it", [&] { rewrite(std::string(pid).replace(0, 1, "9"), false); }, false},
      {"its mark cut short", [&] { rewrite(text.substr(0, 30), true); }, false},
      {"a digit of its process's number changed",
       [&] {
         std::string t = read_all();
         t[20] = t[20] == '0' ? '1' : '0';
         rewrite(t, false);
       },
       false},
  };
  uint64_t last = first;
  for (const Between &c : cases) {
    c.act();
    take(&h);
    EXPECT_EQ(h->lds.prev_seq, c.ours ? last : 0u) << c.what;
    EXPECT_GT(h->lds.seq, last) << c.what;
    last = h->lds.seq;
    drop(&h);
  }
  // Another thread's hold is this process's too, with its own number.
  std::thread([&] {
    dbgrf_lck_hdl *t = nullptr;
    take(&t);
    EXPECT_EQ(t->lds.prev_seq, last);
    EXPECT_EQ(dbgrf_lck_held_seq("MK", 4, 5), t->lds.seq);
    last = t->lds.seq;
    drop(&t);
  }).join();
  take(&h);
  EXPECT_EQ(h->lds.prev_seq, last);
  drop(&h);
}
