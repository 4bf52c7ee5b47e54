/*
 * Exercises fatal-signal handling and the ways a process is ended with or without a core. The
 * scenarios end or alter the process they run in, so they go through in_child, and the parent
 * judges by the wait status and by files left in a temporary directory. Where a function is
 * registered to handle the signal, it is mostly record_fn: it appends one line on what it was told
 * to the file in Ctx, then sets the dump directory and flags that steer how the handler finishes.
 * Children use distinct small exit codes for setup failures, so a wrong status points to the step
 * that broke.
 */
#include "osd/skgesig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "osd/skgdbg.h"
#include "support/testutil.h"

namespace {

// Runs body in a child that starts with every fatal signal at its default
// (the sanitizers install their own) and writes no real core file.
// Returns the wait status.
int in_child(const std::function<void()> &body) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl = {0, 0};
    setrlimit(RLIMIT_CORE, &rl);
    for (int32_t i = 0; i < skgesig_SignalListSize; ++i) signal(skgesig_SignalList[i], SIG_DFL);
    body();
    // Status 0 means the body returned. _exit skips exit handlers and the destructors of objects
    // in the parent's frames, which the child holds as copies.
    _exit(0);
  }
  // If waitpid fails, -1 stays, and the Linux status macros read it as neither an exit nor a
  // signal death, so the caller's WIFEXITED or WIFSIGNALED assertion fails.
  int st = -1;
  waitpid(pid, &st, 0);
  return st;
}

// Safe in a signal handler: open, write and close only.
void append(const char *path, const char *text, size_t len) {
  // O_APPEND lets repeated handler runs add up, so the number of lines in the file is the number
  // of times the function ran.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) _exit(9);
  if (write(fd, text, len) < 0) _exit(9);
  close(fd);
}
void append(const std::string &path, const std::string &text) { append(path.c_str(), text.data(), text.size()); }

// A line built in a caller's buffer without allocating (for handlers).
struct Line {
  char buf[512];
  size_t n = 0;
  Line &str(const char *p, size_t len) {
    // Text beyond the 512 bytes is dropped, and no terminating NUL is written: readers must use n
    // as the length.
    for (size_t i = 0; i < len && n < sizeof buf; ++i) buf[n++] = p[i];
    return *this;
  }
  Line &str(const char *p) { return str(p, strlen(p)); }
  Line &num(int64_t v) {
    char d[24];
    size_t k = 0;
    uint64_t u = v < 0 ? uint64_t(-v) : uint64_t(v);
    // Digits come out lowest first and are then emitted backwards: -42 fills d with "2", "4", "-"
    // and gives "-42". The do-while makes 0 print one digit, and 24 bytes hold the 19 digits and
    // sign of a 64-bit value.
    do d[k++] = char('0' + u % 10); while (u /= 10);
    if (v < 0) d[k++] = '-';
    while (k) str(&d[--k], 1);
    return *this;
  }
};

bool handler_is(int sig, void (*h)(int, siginfo_t *, void *)) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  // The flag decides which of the two handler fields is meaningful, as they may share storage, so
  // it is tested before the pointer.
  return (sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction == h;
}

bool handler_is_default(int sig) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_DFL;
}

void other_handler(int) {}

// The address goes through a volatile word so the compiler sees no constant
// (a local one: two threads fault at once). The faulting store is no data
// access the thread sanitizer should pair up.
__attribute__((noinline, no_sanitize("thread"))) void fault_at(uintptr_t addr) {
  volatile uintptr_t a = addr;
  *reinterpret_cast<volatile int *>(a) = 1;
}

// Filled in by the parent before the fork; the child works on its copy. In these tests flags 1
// ends in SIGABRT and flags 0 in a plain exit with status 1.
struct Ctx {
  std::string file;
  std::string dumpdir;
  uint32_t flags = 1;
  int sleep_ms = 0;
  bool fault_again = false;
};

void record_fn(skgesigSignal *sig, void *uctx) {
  auto *c = static_cast<Ctx *>(uctx);
  // Runs in the signal handler: nothing that allocates.
  Line l;
  // The action flag is read before it is replaced below, so the line shows the value on entry: "8
  // 1 1 [si_signo=8]..." for SIGFPE even when c->flags is 0.
  l.num(skgesigSignalOSCode(sig)).str(" ").num(skgesigSignalActionFlg(sig)).str(" ");
  l.num(skgesigSignalWriteAccessCheck(sig)).str(" ");
  l.str(skgesigSignalMessage(sig), size_t(skgesigSignalMessageLen(sig))).str("\n");
  // Written before the sleep and the second fault, so a run that never returns still leaves its
  // line.
  append(c->file.c_str(), l.buf, l.n);
  if (!c->dumpdir.empty()) skgesigSignalSetDumpDirectory(sig, c->dumpdir.c_str());
  skgesigSignalSetActionFlg(sig, c->flags);
  if (c->sleep_ms) usleep(useconds_t(c->sleep_ms) * 1000);
  if (c->fault_again) fault_at(0x20);
}

void other_fn(skgesigSignal *, void *) {}


}  // namespace

TEST(Skgesig, RegistrationOwnsOnlyDefaultSignals) {
  qt::TempDir d;
  std::string out = d / "out";
  int st = in_child([&] {
    // Must precede the registration, which takes over only signals still at their default.
    signal(SIGQUIT, other_handler);  // another component's
    slos e;
    slosClear(&e);
    int step = 0;
    auto check = [&](bool ok) {
      ++step;
      // The exit code names the failing check: the first gives 11, the eighth (defaults restored)
      // 18.
      if (!ok) _exit(10 + step);
    };
    check(skgesigRegisterHandler(&e, record_fn, nullptr, 0) == 0);
    check(handler_is(SIGSEGV, skgesig_sigactionHandler) && handler_is(SIGIO, skgesig_sigactionHandler));
    check(!handler_is(SIGQUIT, skgesig_sigactionHandler));
    // A second registration is refused while one is active, even for a different function.
    check(skgesigRegisterHandler(&e, other_fn, nullptr, 0) == 1 && e.category_slos == 1 &&
          strncmp(e.location_slos, "skgesigRegis", 12) == 0);
    slosClear(&e);
    // Only the registered function can be deregistered; a mismatch returns 2 and leaves the
    // handlers in place, as the next check confirms.
    check(skgesigDeregisterHandler(&e, other_fn, 0) == 2 && e.category_slos == 2);
    check(handler_is(SIGSEGV, skgesig_sigactionHandler));
    slosClear(&e);
    check(skgesigDeregisterHandler(&e, record_fn, 0) == 0 && e.category_slos == 0);
    check(handler_is_default(SIGSEGV) && handler_is_default(SIGABRT));
    struct sigaction sa;
    sigaction(SIGQUIT, nullptr, &sa);
    check(sa.sa_handler == other_handler);
    // Registering again after a deregistration works.
    check(skgesigRegisterHandler(&e, other_fn, nullptr, 0) == 0);
    append(out, "done");
  });
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(qt::read_file(out), "done");
}

TEST(Skgesig, FatalSignalRunsTheFunctionAndDumpsCore) {
  qt::TempDir d;
  Ctx c;
  c.file = d / "rec";
  c.dumpdir = d / "dumps";
  ASSERT_EQ(mkdir(c.dumpdir.c_str(), 0700), 0);
  pid_t child = 0;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int st = in_child([&] {
    pid_t me = getpid();
    // in_child returns only the wait status, so the pid needed for the name core_<pid> travels
    // through the pipe, whose buffer keeps it after the child has died.
    if (write(fds[1], &me, sizeof me) < 0) _exit(8);
    slos e;
    slosClear(&e);
    if (skgesigRegisterHandler(&e, record_fn, &c, 0) != 0) _exit(7);
    fault_at(0x10);
  });
  ASSERT_EQ(read(fds[0], &child, sizeof child), ssize_t(sizeof child));
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  // The process ends by the core routine's abort, not by the SIGSEGV that started it.
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  std::string rec = qt::read_file(c.file);
  EXPECT_EQ(rec.rfind("11 1 1 [si_signo=11] [si_errno=0] [si_code=1] [si_int=", 0), 0u) << rec;
  EXPECT_NE(rec.find("[si_addr=0x10]\n"), std::string::npos) << rec;
  // The core directory of that process, where the record asked.
  struct stat sb;
  std::string core_dir = c.dumpdir + "/core_" + std::to_string(child);
  ASSERT_EQ(stat(core_dir.c_str(), &sb), 0) << core_dir;
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  EXPECT_EQ(sb.st_mode & 0777, 0750u);
}

TEST(Skgesig, NoCoreWhenTheFunctionClearsTheFlags) {
  qt::TempDir d;
  Ctx c;
  c.file = d / "rec";
  c.flags = 0;
  int st = in_child([&] {
    // The current directory becomes the empty temporary one, so a stray core directory would be
    // counted below.
    if (chdir(d.path().c_str()) != 0) _exit(6);
    slos e;
    slosClear(&e);
    if (skgesigRegisterHandler(&e, record_fn, &c, 0) != 0) _exit(7);
    raise(SIGFPE);
  });
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_EQ(qt::read_file(c.file).rfind("8 1 1 [si_signo=8]", 0), 0u);
  int entries = 0;
  for (const auto &ent : std::filesystem::directory_iterator(d.path())) entries += ent.path().filename() != "rec";
  EXPECT_EQ(entries, 0);
}

TEST(Skgesig, TwoThreadsFaultingYieldOneReport) {
  qt::TempDir d;
  Ctx c;
  c.file = d / "rec";
  c.flags = 0;
  // Keeps the first thread inside the function long enough for the second to fault meanwhile.
  c.sleep_ms = 300;
  int st = in_child([&] {
    slos e;
    slosClear(&e);
    if (skgesigRegisterHandler(&e, record_fn, &c, 0) != 0) _exit(7);
    // Static so that the lambda needs no capture and still converts to the plain function pointer
    // pthread_create takes.
    static std::atomic<int> ready{0};
    auto run = [](void *) -> void * {
      ready.fetch_add(1);
      // Both threads spin until the other has started, so that the faults come close together.
      while (ready.load() < 2) {
      }
      fault_at(0x30);
      return nullptr;
    };
    pthread_t t1, t2;
    pthread_create(&t1, nullptr, run, nullptr);
    pthread_create(&t2, nullptr, run, nullptr);
    pthread_join(t1, nullptr);
    pthread_join(t2, nullptr);
    // Reached only if both threads came back from their faults; the expected status is 1.
    _exit(5);
  });
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 1);
  auto ls = qt::lines(qt::read_file(c.file));
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].rfind("11 1 1 ", 0), 0u);
}

TEST(Skgesig, RepeatedFaultsInTheFunctionEndWithCoreAtOnce) {
  qt::TempDir d;
  Ctx c;
  c.file = d / "rec";
  // The first fault is at 0x10, and each run of the function then faults at 0x20 after writing its
  // line.
  c.fault_again = true;
  auto t0 = std::chrono::steady_clock::now();
  int st = in_child([&] {
    if (chdir(d.path().c_str()) != 0) _exit(6);
    slos e;
    slosClear(&e);
    if (skgesigRegisterHandler(&e, record_fn, &c, 0) != 0) _exit(7);
    fault_at(0x10);
  });
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  // Three handled signals ran the function; the fourth ended the process
  // without waiting for the thread's own earlier handling.
  auto ls = qt::lines(qt::read_file(c.file));
  EXPECT_EQ(ls.size(), 3u);
  // A generous bound that only tells an immediate end from a long wait.
  EXPECT_LT(secs, 30);
}

TEST(Skgdbg, CoreDirectoryKeepsEarlierCoreFiles) {
  qt::TempDir d;
  pid_t child = 0;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int st = in_child([&] {
    pid_t me = getpid();
    std::string dir = d / ("core_" + std::to_string(me));
    mkdir(dir.c_str(), 0750);
    // With core and core0 both present, the old core must move to the next free number, core1,
    // leaving core0 untouched. The core size limit of 0 means no new core takes the vacated name.
    append(dir + "/core", "old");
    append(dir + "/core0", "zero");
    if (write(fds[1], &me, sizeof me) < 0) _exit(8);
    skgdbgcra(d.path().c_str());
  });
  ASSERT_EQ(read(fds[0], &child, sizeof child), ssize_t(sizeof child));
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  std::string dir = d / ("core_" + std::to_string(child));
  EXPECT_EQ(qt::read_file(dir + "/core0"), "zero");
  EXPECT_EQ(qt::read_file(dir + "/core1"), "old");
  EXPECT_FALSE(qt::exists(dir + "/core"));
}

TEST(Skgdbg, EndingsWithAndWithoutCore) {
  qt::TempDir d;
  // A directory that cannot be entered: the core stays in the current one.
  int st = in_child([&] {
    if (chdir(d.path().c_str()) != 0) _exit(6);
    skgdbgcra((d / "missing").c_str());
  });
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  // Falling back must not create the missing directory either.
  EXPECT_TRUE(std::filesystem::is_empty(d.path()));
  // SIGABRT blocked and ignored still aborts.
  st = in_child([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGABRT, SIG_IGN);
    skgdbgcra(nullptr);
  });
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  st = in_child([] { skgdbgcra_nocore(); });
  ASSERT_TRUE(WIFSIGNALED(st));
  // SIGKILL can be neither caught nor blocked and produces no core.
  EXPECT_EQ(WTERMSIG(st), SIGKILL);
  EXPECT_EQ(skgdbg_genfname(), 0);
}
