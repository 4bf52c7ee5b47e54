#include "qt_paths.h"
#include "osd/skgp.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "osd/sskgp.h"
#include "skgp_trace.h"
#include "support/testutil.h"

namespace {

using skgpt::g_trace;
using skgpt::trace_cb;

// Only the trace callback is set; the other members stay zero. The table has static lifetime
// because a context keeps a pointer to it, which InitFillsIdentityAndNapFloor checks.
skgcb g_cbs = [] {
  skgcb c{};
  c.trace_skgcb = trace_cb;
  return c;
}();

// An initialised context that is reset when the test ends.
struct Ctx {
  skgpctx ctx;
  slos se;
  // A constructor cannot use the ASSERT macros, so a failed init is reported but the test body
  // still runs. Clearing g_trace here keeps the trace of an earlier test out of this one.
  Ctx() {
    memset(&se, 0, sizeof se);
    g_trace.clear();
    EXPECT_EQ(skgpinit(&se, &ctx, &g_cbs, nullptr, 0), 1) << se.location_slos;
  }
  ~Ctx() {
    slos e;
    slosClear(&e);
    skgpreset(&e, &ctx, 0);
  }
  // The same record is handed out every time, so a pointer kept from an earlier call shows the
  // outcome of the latest one. Take the pointer again before each call whose error fields are
  // checked.
  slos *err() {
    slosClear(&se);
    return &se;
  }
};

// Reads field 22 of /proc/<pid>/stat, the start time in clock ticks since boot. The program name
// in field 2 may hold blanks and parentheses, so counting starts after the last ')'. The loop
// discards fields 3 to 21 and the next read takes field 22. The pid must still have a stat entry;
// a child that has ended but is not reaped still has one.
uint32_t proc_start_time(pid_t pid) {
  std::string s = qt::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto p = s.rfind(')');
  std::istringstream in(s.substr(p + 2));
  std::string f;
  for (int i = 3; i < 22; ++i) in >> f;
  unsigned long long st = 0;
  in >> st;
  // Cut to 32 bits, the width of start_time_skgpid, so that the two can be compared directly.
  return uint32_t(st);
}

// A child that sleeps until killed; the caller reaps it.
pid_t sleeper() {
  pid_t p = fork();
  if (p == 0) {
    // pause() returns once a signal handler has run, so the loop sends the child back to sleep
    // instead of letting it fall into the caller's code.
    for (;;) pause();
  }
  return p;
}

// Location tags are kept to what the record holds.
std::string cut_tag(const char *t) { return std::string(t).substr(0, 12); }

std::string standin() { return std::string(QUILL_FIXTURE_DIR) + "/quillod_standin"; }

}  // namespace

TEST(SkgpContext, InitFillsIdentityAndNapFloor) {
  Ctx c;
  const skgpctx_p &p = c.ctx.spec_skgpctx;
  EXPECT_TRUE(p.flags_skgpctx_p & SKGPCTX_INIT);
  EXPECT_EQ(p.callbacks_skgpctx_p, &g_cbs);
  EXPECT_EQ(p.cslot_skgpctx_p, -1);
  EXPECT_EQ(p.gpid_skgpctx_p.osid_skgpid, getpid());
  EXPECT_EQ(p.gpid_skgpctx_p.start_time_skgpid, proc_start_time(getpid()));
  EXPECT_EQ(p.gtid_skgpctx_p.osid_skgptid, int32_t(syscall(SYS_gettid)));
  EXPECT_TRUE(pthread_equal(p.gtid_skgpctx_p.id_skgptid, pthread_self()));
  // The nap floor follows from the tick rate of the running system, so the expected value is
  // computed from sysconf and not written as a number.
  EXPECT_EQ(p.upt_skgpctx_p, sskgpuptick(sysconf(_SC_CLK_TCK)));
  EXPECT_GT(c.ctx.ssslot_skgpctx, 0);
  EXPECT_EQ(c.se.category_slos, 0);
  EXPECT_EQ(c.se.otherinfo_slos[0], '\0');

  slos e;
  slosClear(&e);
  EXPECT_EQ(skgpreset(&e, &c.ctx, 0), 1);
  EXPECT_FALSE(c.ctx.spec_skgpctx.flags_skgpctx_p & SKGPCTX_INIT);
  EXPECT_EQ(skgpinit(&e, &c.ctx, &g_cbs, nullptr, 0), 1);  // the destructor resets it again
}

// The floor is one microsecond more than a tick: at 250 ticks a second a tick lasts 1000000 / 250
// = 4000 microseconds, which gives 4001. The four rates divide a million evenly, so the cases say
// nothing about rounding.
TEST(SkgpContext, NapFloorPerTickRate) {
  const struct { long rate; uint32_t upt; } cases[] = {{100, 10001}, {250, 4001}, {1000, 1001}, {64, 15626}};
  for (auto &c : cases) EXPECT_EQ(sskgpuptick(c.rate), c.upt) << c.rate;
}

// The variable takes effect when a context is initialised, so it has to be set before Ctx is
// built. The second context is made after the variable is removed and shows that the earlier
// choice is not remembered for the whole process.
TEST(SkgpContext, SemtimedopSwitch) {
  setenv("DISABLE_SEMTIMEDOP", "1", 1);
  {
    Ctx c;
    EXPECT_FALSE(c.ctx.spec_skgpctx.flags_skgpctx_p & SKGPCTX_SEMTIMEDOP);
  }
  unsetenv("DISABLE_SEMTIMEDOP");
  Ctx c;
  EXPECT_TRUE(c.ctx.spec_skgpctx.flags_skgpctx_p & SKGPCTX_SEMTIMEDOP);
}

// SKGPQ_TRUE and SKGPQ_FALSE have fixed answers whatever the context. Query 0 asks for an
// initialised context, and null or a zeroed one gives 0. SKGPQ_PW needs both an attached shared
// context and SKGPSCTX_INIT in its flags, so it turns to 1 only at the third try.
TEST(SkgpContext, Query) {
  Ctx c;
  skgpwsctx shared{};
  EXPECT_EQ(skgpquery(nullptr, SKGPQ_TRUE), 1);
  EXPECT_EQ(skgpquery(&c.ctx, SKGPQ_FALSE), 0);
  EXPECT_EQ(skgpquery(nullptr, 0), 0);
  EXPECT_EQ(skgpquery(&c.ctx, 0), 1);
  EXPECT_EQ(skgpquery(&c.ctx, SKGPQ_PW), 0);
  c.ctx.spec_skgpctx.sctx_skgpctx_p = &shared;
  EXPECT_EQ(skgpquery(&c.ctx, SKGPQ_PW), 0);
  shared.flags_skgpsctx_p = SKGPSCTX_INIT;
  EXPECT_EQ(skgpquery(&c.ctx, SKGPQ_PW), 1);
  skgpctx raw{};
  EXPECT_EQ(skgpquery(&raw, 0), 0);
}

TEST(SkgpContextDeathTest, UninitialisedContextStopsTheProcess) {
  // The threadsafe style starts the test binary anew for each death check instead of carrying on
  // in a forked copy. EXPECT_DEATH then looks for the message on standard error, so a call that
  // merely returned an error would fail here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  skgpctx raw{};
  slos e;
  slosClear(&e);
  skgpid id{int32_t(getpid()), 0};
  EXPECT_DEATH(skgpalive(&e, &raw, &id, 0), "not initialised");
  EXPECT_DEATH(skgpnap(&e, &raw, 1, 0), "not initialised");
  EXPECT_DEATH(skgpspawn(&e, &raw, "/bin/true", 1, nullptr, &id, 0, 0, 0), "not initialised");
}

// The tag tells two refusals apart: pids 0 and -1 end at skgpstime1, while a well-formed pid with
// no process behind it ends at skgpstime2. Both use category 27141.
TEST(SkgpIdentity, StartTimeErrors) {
  Ctx c;
  const struct { int32_t pid; int32_t code; const char *op; const char *tag; } cases[] = {
      {0, 27141, "invalid_process_id", "skgpstime1"},
      {-1, 27141, "invalid_process_id", "skgpstime1"},
  };
  for (auto &k : cases) {
    skgpid id{k.pid, 0};
    slos *e = c.err();
    EXPECT_EQ(skgpstime(e, &c.ctx, &id, 0), 0);
    EXPECT_EQ(e->category_slos, k.code);
    EXPECT_STREQ(e->opname_slos, k.op);
    EXPECT_STREQ(e->location_slos, k.tag);
  }
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // The child must be reaped before the query. Until then it keeps its /proc entry and its start
  // time could still be read.
  waitpid(gone, nullptr, 0);
  skgpid id{int32_t(gone), 0};
  slos *e = c.err();
  EXPECT_EQ(skgpstime(e, &c.ctx, &id, 0), 0);
  EXPECT_EQ(e->category_slos, 27141);
  EXPECT_STREQ(e->location_slos, "skgpstime2");
}

TEST(SkgpIdentity, AliveAndPidReuse) {
  Ctx c;
  pid_t kid = sleeper();
  skgpid live{int32_t(kid), 0};
  // The start time is filled into live here, and the later checks rest on it: pid and start time
  // together name one process.
  ASSERT_EQ(skgpstime(c.err(), &c.ctx, &live, 0), 1);
  EXPECT_EQ(live.start_time_skgpid, proc_start_time(kid));
  EXPECT_EQ(skgpalive(c.err(), &c.ctx, &live, 0), 1);
  EXPECT_EQ(skgpvtime(c.err(), &c.ctx, &live), 1);

  // The same pid with another start time is another process.
  skgpid wrapped{live.osid_skgpid, live.start_time_skgpid + 7};
  g_trace.clear();
  EXPECT_EQ(skgpalive(c.err(), &c.ctx, &wrapped, 0), 0);
  // The trace gives the recorded start time first and the one found now second, here seven ticks
  // apart.
  EXPECT_EQ(g_trace, "skgvtime: process " + std::to_string(kid) + " unix pid wrap detected " +
                         std::to_string(wrapped.start_time_skgpid) + " " +
                         std::to_string(live.start_time_skgpid) + "\n");

  kill(kid, SIGKILL);
  waitpid(kid, nullptr, 0);
  slos *e = c.err();
  EXPECT_EQ(skgpalive(e, &c.ctx, &live, 0), 0);
  EXPECT_EQ(e->category_slos, 0);  // gone is an answer, not an error
  e = c.err();
  EXPECT_EQ(skgpvtime(e, &c.ctx, &live), 0);
  EXPECT_EQ(e->category_slos, 0);

  // Start time 0 is taken as valid without looking.
  skgpid unrecorded{int32_t(kid), 0};
  // The child is already reaped, yet the answer is 1: without a recorded start time there is
  // nothing to compare. Callers that need a real answer must fill it in first, as skgpstime does.
  EXPECT_EQ(skgpalive(c.err(), &c.ctx, &unrecorded, 0), 1);
  skgpid bad{0, 5};
  e = c.err();
  EXPECT_EQ(skgpalive(e, &c.ctx, &bad, 0), 0);
  EXPECT_STREQ(e->location_slos, "skgpalive1");
}

// A thread is matched by id and start time as well, so shifting stim_skgptid by 3 makes it another
// thread: the answer is 0. A thread id of -1 is an error with its own category, not just a dead
// thread.
TEST(SkgpIdentity, ThreadAlive) {
  Ctx c;
  skgptid t{};
  ASSERT_EQ(skgpgettid(c.err(), &c.ctx, &t), 1);
  EXPECT_EQ(skgptalive(c.err(), &c.ctx, 0, &t), 1);
  skgptid other = t;
  other.stim_skgptid += 3;
  EXPECT_EQ(skgptalive(c.err(), &c.ctx, 0, &other), 0);
  skgptid invalid = t;
  invalid.osid_skgptid = -1;
  slos *e = c.err();
  EXPECT_EQ(skgptalive(e, &c.ctx, 0, &invalid), 0);
  EXPECT_EQ(e->category_slos, 27141);
}

TEST(SkgpIdentity, KillOnlyTheSameProcess) {
  Ctx c;
  pid_t kid = sleeper();
  skgpid id{int32_t(kid), 0};
  ASSERT_EQ(skgpstime(c.err(), &c.ctx, &id, 0), 1);

  skgpid reused{id.osid_skgpid, id.start_time_skgpid + 1};
  g_trace.clear();
  // A start time that no longer matches means the process meant is already gone, so the call
  // reports success, leaves a trace line and sends nothing. With WNOHANG, waitpid returns 0 while
  // the child still runs.
  EXPECT_EQ(skgpkill(c.err(), &c.ctx, &reused), 1);
  EXPECT_NE(g_trace.find("pid wrap detected"), std::string::npos);
  int st = 0;
  EXPECT_EQ(waitpid(kid, &st, WNOHANG), 0) << "the process must not have been signalled";

  EXPECT_EQ(skgpkill(c.err(), &c.ctx, &id), 1);
  ASSERT_EQ(waitpid(kid, &st, 0), kid);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

  EXPECT_EQ(skgpkill(c.err(), &c.ctx, nullptr), 1);
  skgpid zero{0, 0};
  slos *e = c.err();
  // Pid 0 has to be refused before any signal goes out, since kill() with pid 0 signals the
  // caller's whole process group, here the test itself.
  EXPECT_EQ(skgpkill(e, &c.ctx, &zero), 0);
  EXPECT_STREQ(e->location_slos, "skgpkill2");
}

TEST(SkgpIdentity, MaterializeAndNullArguments) {
  Ctx c;
  skgpid a{42, 99}, b{};
  EXPECT_EQ(skgpmaterialize(c.err(), &c.ctx, &a, &b), 1);
  EXPECT_EQ(b.osid_skgpid, 42);
  EXPECT_EQ(b.start_time_skgpid, 99u);
  EXPECT_EQ(skgpdematerialize(c.err(), &c.ctx, &b), 1);
  EXPECT_EQ(b.osid_skgpid, 0);
  slos *e = c.err();
  EXPECT_EQ(skgpmaterialize(e, &c.ctx, nullptr, &b), 0);
  EXPECT_EQ(e->category_slos, -1);
  // The tag is compared after cutting: skgpmaterialize1 has 16 characters and is held as
  // skgpmaterial, so the closing digit is lost. Shorter tags such as skgpiidget1, with 11, are
  // compared whole.
  EXPECT_EQ(std::string(e->location_slos), cut_tag("skgpmaterialize1"));
  e = c.err();
  EXPECT_EQ(skgpdematerialize(e, &c.ctx, nullptr), 0);
  EXPECT_EQ(std::string(e->location_slos), cut_tag("skgpdematerialize1"));
}

TEST(SkgpImage, IdentityTellsAChangedFile) {
  Ctx c;
  qt::TempDir d;
  std::string f = d / "prog";
  { std::ofstream(f) << "v1"; }
  timespec old[2] = {{1000000, 0}, {1000000, 0}};
  // The modification time is pushed far into the past so that the later rewrite must give another
  // one, however fast the test runs. It also fixes the number in the dump line: 1000000 seconds
  // prints as 0xf4240.
  utimensat(AT_FDCWD, f.c_str(), old, 0);
  skgpiid a{}, b{};
  ASSERT_EQ(skgpiidget(c.err(), &c.ctx, f.c_str(), &a), 1);
  ASSERT_EQ(skgpiidget(c.err(), &c.ctx, f.c_str(), &b), 1);
  EXPECT_EQ(a.tag_skgpiid, 0x534B4750u);
  // The return value says whether the comparison could be made and same holds its answer. Starting
  // from -1 shows up a call that succeeds without setting it.
  int same = -1;
  EXPECT_EQ(skgpiidcompare(c.err(), &c.ctx, &a, &b, &same), 1);
  EXPECT_EQ(same, 1);
  { std::ofstream(f) << "v2"; }  // same size, new modification time
  ASSERT_EQ(skgpiidget(c.err(), &c.ctx, f.c_str(), &b), 1);
  EXPECT_EQ(skgpiidcompare(c.err(), &c.ctx, &a, &b, &same), 1);
  EXPECT_EQ(same, 0);

  g_trace.clear();
  skgpiiddmp(c.err(), &c.ctx, &a);
  char want[128];
  snprintf(want, sizeof want, "iid info sz=2 inode=%d ts=0x%x\n", int(a.inode_skgpiid), 1000000u);
  EXPECT_EQ(g_trace, want);

  skgpiid untagged{};
  slos *e = c.err();
  EXPECT_EQ(skgpiidcompare(e, &c.ctx, &untagged, &b, &same), 0);
  EXPECT_EQ(std::string(e->location_slos), cut_tag("skgpiidcompare1"));
  e = c.err();
  EXPECT_EQ(skgpiidcompare(e, &c.ctx, &a, &untagged, &same), 0);
  EXPECT_EQ(std::string(e->location_slos), cut_tag("skgpiidcompare2"));
  e = c.err();
  EXPECT_EQ(skgpiidget(e, &c.ctx, (d / "missing").c_str(), &a), 0);
  EXPECT_EQ(e->category_slos, 27143);
  EXPECT_EQ(e->depinfo_slos, uint32_t(ENOENT));
  EXPECT_STREQ(e->opname_slos, "stat");
  EXPECT_STREQ(e->location_slos, "skgpiidget1");
}

TEST(SkgpMisc, CopyInAndSigint) {
  char buf[4];
  EXPECT_EQ(skgpcopyin(buf, 0, "abc"), nullptr);
  // The size counts the terminating null: four bytes hold three characters, so abcdef becomes abc.
  // With size 0 there is no room even for the null, and the result is a null pointer.
  EXPECT_EQ(skgpcopyin(buf, sizeof buf, "abcdef"), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_STREQ(skgpcopyin(buf, sizeof buf, "x"), "x");

  struct sigaction old, ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &old);
  // The answer follows the current SIGINT disposition: 0 while the signal is ignored, 1 with the
  // default action. The disposition found at the start is put back at the end.
  EXPECT_EQ(skgpint(), 0);
  ign.sa_handler = SIG_DFL;
  sigaction(SIGINT, &ign, nullptr);
  EXPECT_EQ(skgpint(), 1);
  sigaction(SIGINT, &old, nullptr);
}

namespace {
// An atexit handler takes no arguments, so the child leaves its context here for exit_again.
skgpctx *g_exit_ctx;
void exit_again() { skgpexit(g_exit_ctx); }
}  // namespace

TEST(SkgpMisc, ExitRunsHandlersOnceAndEndsWithZero) {
  Ctx c;
  qt::TempDir d;
  std::string mark = d / "handler";
  pid_t kid = fork();
  if (kid == 0) {
    g_exit_ctx = &c.ctx;
    // A lambda passed to atexit must not capture, so the path is copied to a static, which it can
    // reach without capturing.
    static std::string m = mark;
    atexit([] { std::ofstream(m, std::ios::app) << "ran\n"; });
    // Handlers run in reverse order of registration, so this one comes first and calls skgpexit
    // while the first exit is still under way.
    atexit(exit_again);  // an exit handler that exits again must not loop
    skgpexit(&c.ctx);
  }
  int st = 0;
  ASSERT_EQ(waitpid(kid, &st, 0), kid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // The second exit ends at once: handlers registered before it do not run.
  EXPECT_FALSE(qt::exists(mark));
}

// ---- spawn ----

namespace {

// The program inherits the variable from this process, so build a SpawnEnv before spawning. The
// order of the members matters: record is made from dir.
struct SpawnEnv {
  qt::TempDir dir;
  std::string record = dir / "record";
  SpawnEnv() { setenv("QUILL_STANDIN_RECORD", record.c_str(), 1); }
  ~SpawnEnv() { unsetenv("QUILL_STANDIN_RECORD"); }
  // A detached daemon cannot be waited for, so the file is read again until it holds n records or
  // 10 seconds have passed. On a time-out the records found so far come back, which is why callers
  // check the size before indexing.
  std::vector<qt::Record> wait_records(size_t n) {
    std::vector<qt::Record> r;
    EXPECT_TRUE(qt::wait_until([&] { return (r = qt::parse_records(qt::read_file(record))).size() >= n; }, 10000))
        << "waiting for " << n << " records";
    return r;
  }
};

}  // namespace

TEST(SkgpSpawn, DaemonIsDetachedAndReportsItsIdentity) {
  Ctx c;
  SpawnEnv env;
  const std::string prog = standin();
  const char *argv[] = {prog.c_str(), "-d", "-f", nullptr};
  skgpid id{7, 7};
  uint32_t before = skgp_get_spawn_diag_ts_secs();
  // The count may include the closing null, as here where three strings and the null give 4, or
  // leave it out, as in HiddenArguments where four strings give 4.
  ASSERT_EQ(skgpspawn(c.err(), &c.ctx, prog.c_str(), 4, argv, &id, 0x81, 2, 0), 1)
      << c.se.location_slos;
  EXPECT_GT(id.osid_skgpid, 0);
  EXPECT_NE(id.start_time_skgpid, 0u);
  // The intermediate child has been reaped and the daemon is no child of ours.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto recs = env.wait_records(1);
  ASSERT_EQ(recs.size(), 1u);
  const qt::Record &r = recs[0];
  EXPECT_EQ(qt::first(r, "pid"), std::to_string(id.osid_skgpid));
  EXPECT_NE(qt::first(r, "ppid"), std::to_string(getpid()));
  // A session id equal to its own pid means the daemon leads a new session, cut off from the
  // session of the test.
  EXPECT_EQ(qt::first(r, "sid"), std::to_string(id.osid_skgpid));
  EXPECT_EQ(qt::first(r, "cwd"), "/");
  EXPECT_EQ(r.at("arg"), (std::vector<std::string>{prog, "-d", "-f"}));
  unsigned long pre = std::stoul(qt::first(r, "env.SKGP_SPAWN_DIAG_PRE_FORK_TS"));
  unsigned long post = std::stoul(qt::first(r, "env.SKGP_SPAWN_DIAG_POST_FORK_TS"));
  unsigned long exec = std::stoul(qt::first(r, "env.SKGP_SPAWN_DIAG_PRE_EXEC_TS"));
  // The stamps count seconds, so neighbouring ones are often equal and the checks allow that.
  EXPECT_GE(pre, before);
  EXPECT_LE(pre, post);
  EXPECT_LE(post, exec);
  EXPECT_EQ(r.count("env.SKGP_HIDDEN_ARGS"), 0u);
}

TEST(SkgpSpawn, HiddenArguments) {
  Ctx c;
  SpawnEnv env;
  const std::string prog = standin();
  const char *argv[] = {prog.c_str(), "a", "b c", "d", nullptr};
  skgpid id{};
  ASSERT_EQ(skgpspawn(c.err(), &c.ctx, prog.c_str(), 4, argv, &id, 0x81, 2, SKGPSPAWN_HIDEARGS), 1);
  auto recs = env.wait_records(1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].at("arg"), std::vector<std::string>{prog});
  // The arguments after the program name travel in one variable, joined by byte 1, so the blank in
  // "b c" survives. The literal is split because \x01b would be read as one longer hex escape.
  EXPECT_EQ(qt::first(recs[0], "env.SKGP_HIDDEN_ARGS"), std::string("a\x01" "b c\x01" "d"));
  EXPECT_EQ(recs[0].at("hidden"), (std::vector<std::string>{"a", "b c", "d"}));
}

TEST(SkgpSpawn, ChildEnvironmentReplacesStaleEntriesAndLeavesTheParentAlone) {
  Ctx c;
  SpawnEnv env;
  const std::string prog = standin();
  setenv("SKGP_SPAWN_DIAG_PRE_FORK_TS", "1", 1);
  setenv("SKGP_HIDDEN_ARGS", "stale", 1);
  const char *argv[] = {prog.c_str(), "x", nullptr};
  skgpid id{};
  uint32_t before = skgp_get_spawn_diag_ts_secs();
  ASSERT_EQ(skgpspawn(c.err(), &c.ctx, prog.c_str(), 2, argv, &id, 0x81, 2, SKGPSPAWN_HIDEARGS), 1);
  auto recs = env.wait_records(1);  // the recording variable itself was inherited
  // The parent's own environment is untouched by the child's set-up.
  EXPECT_STREQ(getenv("SKGP_SPAWN_DIAG_PRE_FORK_TS"), "1");
  EXPECT_STREQ(getenv("SKGP_HIDDEN_ARGS"), "stale");
  // Removed before the next ASSERT, which would otherwise leave the test early and pass the stale
  // values on to later tests.
  unsetenv("SKGP_SPAWN_DIAG_PRE_FORK_TS");
  unsetenv("SKGP_HIDDEN_ARGS");
  ASSERT_EQ(recs.size(), 1u);
  const qt::Record &r = recs[0];
  EXPECT_EQ(qt::first(r, "env.SKGP_HIDDEN_ARGS"), "x");
  EXPECT_GE(std::stoul(qt::first(r, "env.SKGP_SPAWN_DIAG_PRE_FORK_TS")), before);
  // A count of 1 proves replacement. Had the new entry been added beside the stale one, the
  // program's getenv could return either.
  for (const char *v : {"SKGP_SPAWN_DIAG_PRE_FORK_TS", "SKGP_SPAWN_DIAG_POST_FORK_TS",
                        "SKGP_SPAWN_DIAG_PRE_EXEC_TS", "SKGP_HIDDEN_ARGS"})
    EXPECT_EQ(qt::first(r, std::string("envcount.") + v), "1") << v;
}

TEST(SkgpSpawn, MissingDaemonProgramStillYieldsAnIdentity) {
  // A subreaper adopts the orphaned daemon, so its exit status can be seen.
  pid_t helper = fork();
  // Runs in a helper so that the test process does not itself become a subreaper. A failed EXPECT
  // in a child would not reach the parent, so the exit status carries the result: 10 to 14 name
  // the step that failed, 0 means success.
  if (helper == 0) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    skgpctx ctx;
    slos se;
    slosClear(&se);
    if (!skgpinit(&se, &ctx, nullptr, nullptr, 0)) _exit(10);
    const char *argv[] = {"/nonexistent/quillod", nullptr};
    skgpid id{};
    if (!skgpspawn(&se, &ctx, argv[0], 2, argv, &id, 0x81, 2, 0)) _exit(11);
    if (id.osid_skgpid <= 0 || id.start_time_skgpid == 0) _exit(12);
    int st = 0;
    if (waitpid(id.osid_skgpid, &st, 0) != id.osid_skgpid) _exit(13);
    // The daemon reports a failed exec in its exit status as errno with the top bit set: ENOENT is
    // 2, so 2 | 0x80 gives 130. The caller already holds the identity by then.
    _exit(WIFEXITED(st) && WEXITSTATUS(st) == (ENOENT | 0x80) ? 0 : 14);
  }
  int st = 0;
  ASSERT_EQ(waitpid(helper, &st, 0), helper);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(SkgpSpawn, ReapingWithSigchldIgnoredSucceeds) {
  Ctx c;
  SpawnEnv env;
  struct sigaction old, ign {};
  ign.sa_handler = SIG_IGN;
  // With SIGCHLD ignored the kernel reaps children by itself and waitpid ends with ECHILD. Spawn
  // has to accept that for its intermediate child.
  sigaction(SIGCHLD, &ign, &old);
  const std::string prog = standin();
  const char *argv[] = {prog.c_str(), nullptr};
  skgpid id{};
  int r = skgpspawn(c.err(), &c.ctx, prog.c_str(), 2, argv, &id, 0x81, 2, 0);
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(r, 1) << c.se.location_slos;
  EXPECT_GT(id.osid_skgpid, 0);
  EXPECT_EQ(env.wait_records(1).size(), 1u);
}

TEST(SkgpSpawn, PlainChildAndJoin) {
  Ctx c;
  SpawnEnv env;
  const std::string prog = standin();
  const char *argv[] = {prog.c_str(), "-d", "-s", nullptr};
  skgpid id{};
  ASSERT_EQ(skgpspawn(c.err(), &c.ctx, prog.c_str(), 4, argv, &id, 0x81, 2, SKGPSPAWN_CHILD), 1);
  EXPECT_GT(id.osid_skgpid, 0);
  EXPECT_NE(id.start_time_skgpid, 0u);
  EXPECT_EQ(skgpjoin(c.err(), &c.ctx, &id, 0), 1);
  auto recs = env.wait_records(1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(qt::first(recs[0], "ppid"), std::to_string(getpid()));
  // For a plain child both variables carry the same stamp, whereas the daemon path only promises
  // that the second is not earlier.
  EXPECT_EQ(qt::first(recs[0], "env.SKGP_SPAWN_DIAG_PRE_EXEC_TS"),
            qt::first(recs[0], "env.SKGP_SPAWN_DIAG_POST_FORK_TS"));

  // Joined already: nothing left to wait for.
  slos *e = c.err();
  EXPECT_EQ(skgpjoin(e, &c.ctx, &id, 0), 0);
  EXPECT_EQ(e->category_slos, 27143);
  EXPECT_EQ(e->depinfo_slos, uint32_t(ECHILD));
  EXPECT_STREQ(e->opname_slos, "waitpid");
  EXPECT_STREQ(e->location_slos, "skgpjoin1");
}

TEST(SkgpSpawn, PlainChildThatCannotExecReturnsInTheChild) {
  Ctx c;
  const pid_t parent = getpid();
  const char *argv[] = {"/nonexistent/quillod", nullptr};
  skgpid id{};
  int r = skgpspawn(c.err(), &c.ctx, argv[0], 2, argv, &id, 0x81, 2, SKGPSPAWN_CHILD);
  // The fork succeeded, so the parent gets 1, while the failed exec makes the same call return 0
  // in the child. Both processes arrive here. The child must leave through _exit, or it would go
  // on to run the remaining tests a second time.
  if (getpid() != parent) {
    bool ok = r == 0 && c.se.category_slos == 27155 && c.se.depinfo_slos == ENOENT &&
              strcmp(c.se.opname_slos, "execv") == 0 && strcmp(c.se.location_slos, "skgpchild2") == 0;
    _exit(ok ? 42 : 1);
  }
  EXPECT_EQ(r, 1);
  int st = 0;
  ASSERT_EQ(waitpid(id.osid_skgpid, &st, 0), id.osid_skgpid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 42);
}

// The capacity limits the strings, not the slots: a null follows the last string, so the array
// needs one slot more. With capacity 2, a, b c and d give two strings and v[2] is null.
TEST(SkgpSpawn, RetrieveHiddenArguments) {
  struct Case {
    const char *hidden;  // null: unset
    uint32_t capacity;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a\x01" "b c\x01" "d", 5, {"a", "b c", "d"}},
      {"a\x01" "b c\x01" "d", 2, {"a", "b c"}},
      {"a\x01" "b c\x01" "d", 0, {}},
      {nullptr, 5, {}},
      {"only", 3, {"only"}},
  };
  for (const Case &k : cases) {
    if (k.hidden) setenv("SKGP_HIDDEN_ARGS", k.hidden, 1);
    else unsetenv("SKGP_HIDDEN_ARGS");
    // The 0x prefix must be honoured: 0x10 is expected back as 16, beside the plain decimal 17 and
    // 18.
    setenv("SKGP_SPAWN_DIAG_PRE_FORK_TS", "0x10", 1);
    setenv("SKGP_SPAWN_DIAG_POST_FORK_TS", "17", 1);
    setenv("SKGP_SPAWN_DIAG_PRE_EXEC_TS", "18", 1);
    char *v[8];
    // Filled with a non-null value so that the closing null can only come from the call.
    for (char *&p : v) p = reinterpret_cast<char *>(1);
    skgpspdiag diag{9, 9, 9};
    uint32_t n = skgp_retrieve_args(k.capacity, v, &diag);
    ASSERT_EQ(n, k.want.size()) << (k.hidden ? k.hidden : "(unset)") << " cap " << k.capacity;
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(v[i], k.want[i]);
    EXPECT_EQ(v[n], nullptr);
    if (n > 0) {
      EXPECT_EQ(diag.prefork_skgpspdiag, 16u);
      EXPECT_EQ(diag.postfork_skgpspdiag, 17u);
      EXPECT_EQ(diag.preexec_skgpspdiag, 18u);
    } else {
      // With no strings returned the old 9 is cleared to 0, although the variable still holds
      // 0x10.
      EXPECT_EQ(diag.prefork_skgpspdiag, 0u);
    }
  }
  // The last case leaves all four variables set, so there is something to remove.
  skgp_done_args();
  for (const char *v : {"SKGP_HIDDEN_ARGS", "SKGP_SPAWN_DIAG_PRE_FORK_TS",
                        "SKGP_SPAWN_DIAG_POST_FORK_TS", "SKGP_SPAWN_DIAG_PRE_EXEC_TS"})
    EXPECT_EQ(getenv(v), nullptr) << v;
}

namespace {
const char *g_fail_op = nullptr;
int g_fail_errno = 0;
// Returns the errno the named call should fail with; 0 lets the real call go ahead.
int fail_hook(const char *op) { return g_fail_op && strcmp(op, g_fail_op) == 0 ? g_fail_errno : 0; }
}  // namespace

TEST(SkgpSpawn, SystemCallFailures) {
  struct Case {
    const char *op;
    int err;
    uint32_t flags;
    int32_t code;
    const char *opname, *tag;
    uint32_t depinfo;
  };
  const Case cases[] = {
      {"pipe", EMFILE, 0, 27143, "pipe", "skgpspawn2", EMFILE},
      {"fork", EAGAIN, 0, 27142, "fork", "skgpspawn3", EAGAIN},
      // The daemon side fails: the caller sees the pipe end before 8 bytes.
      {"fork2", EAGAIN, 0, 27142, "fork", "skgpspawn5", 0},
      {"write", EIO, 0, 27142, "fork", "skgpspawn5", 0},
      {"fork_child", EAGAIN, SKGPSPAWN_CHILD, 27142, "fork", "skgpchild1", EAGAIN},
  };
  Ctx c;
  SpawnEnv env;
  const std::string prog = standin();
  const char *argv[] = {prog.c_str(), nullptr};
  skgp_set_fault_hook(fail_hook);
  for (const Case &k : cases) {
    g_fail_op = k.op;
    g_fail_errno = k.err;
    // Starts from a non-zero identity to show that a failed spawn clears the pid.
    skgpid id{5, 5};
    slos *e = c.err();
    EXPECT_EQ(skgpspawn(e, &c.ctx, prog.c_str(), 2, argv, &id, 0x81, 2, k.flags), 0) << k.op;
    EXPECT_EQ(e->category_slos, k.code) << k.op;
    EXPECT_STREQ(e->opname_slos, k.opname) << k.op;
    EXPECT_STREQ(e->location_slos, k.tag) << k.op;
    EXPECT_EQ(e->depinfo_slos, k.depinfo) << k.op;
    EXPECT_EQ(id.osid_skgpid, 0) << k.op;
    errno = 0;
    // Besides the error, each failure must leave no unreaped child behind; waitpid gives -1 only
    // when there is none at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child may be left: " << k.op;
  }
  skgp_set_fault_hook(nullptr);
  g_fail_op = nullptr;
  EXPECT_FALSE(qt::exists(env.record)) << "the program never ran";
}
