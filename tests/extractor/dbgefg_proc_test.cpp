// Processes of one host counting in the same shared tables, and a process
// killed between the steps of a change: the next user repairs it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fc_env.h"
#include "kernel/kghchk.h"

using namespace fct;

namespace {

// Returns the raw wait status, so that callers can tell an exit code from death by a signal.
int wait_child(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

TEST(DbgefgProcesses, ChildrenCountTheSameKeysTogether) {
  Env env;
  dbgc *ctx = env.ctx;
  // l = 0 sets no limit, so each occurrence should pass, and a child can treat any other result, a
  // busy gate included, as a failure.
  dbgefg_countctl c = ctl(1, 0, 1, 0, 60);
  ASSERT_EQ(dbgefgHtAddSK(ctx, env.err(), "flat", 4, &c, 0, 0), 1);
  ASSERT_EQ(dbgefgHtAddSK(ctx, env.err(), "sub", 3, &c, 16, 16), 1);
  constexpr int kChildren = 4, kCounts = 500;
  std::vector<pid_t> kids;
  for (int k = 0; k < kChildren; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      int bad = 0;
      for (int i = 0; i < kCounts; ++i) {
        // Each child spreads its 500 counts over four sub-keys, 125 apiece, so four children bring
        // a sub-key to 500.
        std::string sk = "s" + std::to_string(i % 4);
        bad |= dbgefgHtIncCount(ctx, env.err(), "flat", 4, nullptr, 0) != DBGEFG_PASS;
        bad |= dbgefgHtIncCount(ctx, env.err(), "sub", 3, sk.data(), uint16_t(sk.size())) != DBGEFG_PASS;
        // Decisions of the error road count there too.
        dbgef_pkey pk;
        dbgefSetProbKey(&pk, "proc key");
        dbgefFloodControlError(ctx, &pk, nullptr, nullptr);
      }
      // _exit skips the exit handlers and buffered output inherited from the parent, and hands bad
      // over as the exit status.
      _exit(bad);
    }
    kids.push_back(pid);
  }
  for (pid_t p : kids) {
    int st = wait_child(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  // An update lost between two processes would leave less than 4 * 500 = 2000, which is also far
  // below the 65535 where counts stop.
  EXPECT_EQ(dbgefgHtGetCount(ctx, env.err(), "flat", 4, nullptr, 0, nullptr), kChildren * kCounts);
  for (int s = 0; s < 4; ++s) {
    std::string sk = "s" + std::to_string(s);
    EXPECT_EQ(dbgefgHtGetCount(ctx, env.err(), "sub", 3, sk.data(), uint16_t(sk.size()), nullptr),
              kChildren * kCounts / 4);
  }
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "proc key");
  EXPECT_EQ(dbgefGetEFCCount(ctx, &pk), kChildren * kCounts);
  // Occurrences held back are counted too, so the implicit rule shows 2000 although its limit is
  // 5.
  EXPECT_EQ(dbgefgHtGetCount(ctx, env.err(), DBGEF_IMPL_RULE, len(DBGEF_IMPL_RULE), pk.text, pk.len, nullptr),
            kChildren * kCounts);
}

// Every entry sound, the heap sound, no change left open.
void check_sound(Env &env) {
  // The checks raise on damage, and caught turns that into a nonzero result. recstate has to be 0
  // at the end, so call this after an operation that has had the chance to repair.
  std::string errs;
  EXPECT_EQ(caught(env.gp,
                   [&] {
                     dbgefg_htit it;
                     for (dbgefg_htel *e = dbgefgHtStartIt(env.ctx, env.err(), &it); e;
                          e = dbgefgHtNextIt(env.ctx, &it))
                       dbgefgHtElValidateFull(env.ctx, e);
                     kghchk_new(env.gp, env.heap);
                   },
                   &errs),
            0)
      << errs;
  EXPECT_EQ(env.err()->recstate, 0u);
}

// Set in the parent before the fork; the child finds the value in its copy of the memory.
uint32_t g_kill_at = 0;
void kill_at(uint32_t point) {
  // SIGKILL cannot be caught, so the child stops between two steps with no cleanup of its own.
  if (point == g_kill_at) kill(getpid(), SIGKILL);
}

// Runs op in a child killed at cut point `point`; the child must reach it.
template <class Op>
void run_killed(uint32_t point, Op op) {
  g_kill_at = point;
  pid_t pid = fork();
  if (pid == 0) {
    // Set in the child alone, so the parent passes the same cut points unharmed when it repairs
    // and goes on using the table.
    dbgefg_cut_seam = kill_at;
    op();
    // Reached just when op returned without meeting the cut point; the parent then sees an exit
    // instead of a signal and the check below fails.
    _exit(3);
  }
  int st = wait_child(pid);
  // On failure ASSERT_TRUE leaves this helper, not the calling test, which goes on with its own
  // checks.
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "cut " << std::hex << point << " st " << st;
}

TEST(DbgefgKill, AddRepairedAtEveryStep) {
  for (uint32_t step = 1; step <= DBGEFG_CUT_ADD_STEPS; ++step) {
    SCOPED_TRACE(step);
    Env env;
    dbgc *ctx = env.ctx;
    dbgefg_countctl c = ctl(1, 1, 1, 0, 60);
    run_killed(DBGEFG_CUT_ADD + step, [&] { dbgefgHtAddSK(ctx, env.err(), "victim", 6, &c, 4, 8); });
    // The next operation (any key) repairs.
    EXPECT_EQ(dbgefgHtIncCount(ctx, env.err(), "other", 5, nullptr, 0), DBGEFG_NOENTRY);
    check_sound(env);
    bool present = dbgefgHtFindEntry(ctx, env.err(), "victim", 6) != nullptr;
    // Linked from the step that records the link on.
    EXPECT_EQ(present, step >= 4);
    // An add cut at steps 1 to 3 is undone, so the key can be added again (1); from step 4 on it
    // is completed and the second add is refused (0).
    EXPECT_EQ(dbgefgHtAddSK(ctx, env.err(), "victim", 6, &c, 4, 8), present ? 0 : 1);
    EXPECT_EQ(dbgefgHtIncCount(ctx, env.err(), "victim", 6, "a", 1), DBGEFG_PASS);
    EXPECT_EQ(dbgefgHtIncCount(ctx, env.err(), "victim", 6, "a", 1), DBGEFG_SUPPRESS);
    check_sound(env);
  }
}

TEST(DbgefgKill, CountRepairedAtEveryStep) {
  for (uint32_t step = 1; step <= DBGEFG_CUT_INC_STEPS; ++step) {
    SCOPED_TRACE(step);
    Env env;
    dbgc *ctx = env.ctx;
    dbgefg_countctl c = ctl(1, 0, 1, 0, 60);
    ASSERT_EQ(dbgefgHtAddSK(ctx, env.err(), "victim", 6, &c, 4, 8), 1);
    ASSERT_EQ(dbgefgHtIncCount(ctx, env.err(), "victim", 6, "a", 1), DBGEFG_PASS);
    ASSERT_EQ(dbgefgHtIncCount(ctx, env.err(), "victim", 6, "a", 1), DBGEFG_PASS);
    // A new sub-key, so the child goes through the slot insertion.
    run_killed(DBGEFG_CUT_INC + step, [&] { dbgefgHtIncCount(ctx, env.err(), "victim", 6, "b", 1); });
    int found = 0;
    // The first operation after the kill: the earlier counts of "a" have to be intact whatever
    // step the child died at.
    EXPECT_EQ(dbgefgHtGetCount(ctx, env.err(), "victim", 6, "a", 1, &found), 2);
    check_sound(env);
    dbgefg_htel *e = dbgefgHtFindEntry(ctx, env.err(), "victim", 6);
    ASSERT_NE(e, nullptr);
    // Only the occurrence in flight may be missing.
    EXPECT_EQ(e->count, step >= 2 ? 3 : 2);
    uint16_t b = dbgefgHtGetCount(ctx, env.err(), "victim", 6, "b", 1, &found);
    EXPECT_EQ(found, step >= 7 ? 1 : 0);
    // At steps 7 and 8 the slot of "b" exists with count 0 while the entry already shows 3: the
    // entry may be one ahead of the sum of its slots.
    EXPECT_EQ(b, step >= 9 ? 1 : 0);
    // Slots in use: "a", and "b" once its insertion was complete.
    int inuse = 0;
    for (uint32_t i = 0; i < e->nslots; ++i) inuse += e->slots[i].inuse;
    EXPECT_EQ(inuse, step >= 7 ? 2 : 1);
    EXPECT_EQ(e->rec->state, 0u);
    EXPECT_EQ(dbgefgHtIncCount(ctx, env.err(), "victim", 6, "b", 1), DBGEFG_PASS);
    // This count adds 1 to what the killed child had recorded: 1 + 1 from step 9 on, 0 + 1 before.
    EXPECT_EQ(dbgefgHtGetCount(ctx, env.err(), "victim", 6, "b", 1, &found), step >= 9 ? 2 : 1);
  }
}

TEST(DbgefgKill, RemoveRepairedAtEveryStep) {
  for (uint32_t step = 1; step <= DBGEFG_CUT_REMOVE_STEPS; ++step) {
    SCOPED_TRACE(step);
    Env env;
    dbgc *ctx = env.ctx;
    dbgefg_countctl c = ctl(1, 1, 1, 0, 60);
    // Neighbours in the same bucket on both sides of the victim.
    std::vector<std::string> same;
    uint32_t vb = kgghash("victim", 6, 0) % DBGEFCS_BUCKETS;
    // Tries n0, n1 and so on until two names hash to the victim's bucket. The victim is added
    // between them, so taking it out has to mend the links on both sides.
    for (int i = 0; same.size() < 2; ++i) {
      std::string k = "n" + std::to_string(i);
      if (kgghash(k.data(), uint32_t(k.size()), 0) % DBGEFCS_BUCKETS == vb) same.push_back(k);
    }
    ASSERT_EQ(dbgefgHtAddSK(ctx, env.err(), same[0].data(), uint16_t(same[0].size()), &c, 0, 0), 1);
    ASSERT_EQ(dbgefgHtAddSK(ctx, env.err(), "victim", 6, &c, 4, 8), 1);
    ASSERT_EQ(dbgefgHtAddSK(ctx, env.err(), same[1].data(), uint16_t(same[1].size()), &c, 0, 0), 1);
    run_killed(DBGEFG_CUT_REMOVE + step, [&] { dbgefgHtRemove(ctx, env.err(), "victim", 6); });
    // A remove that reached its first step is completed and not undone, so the victim is gone
    // whatever the step. This call is also the one that repairs.
    EXPECT_EQ(dbgefgHtIncCount(ctx, env.err(), "victim", 6, "a", 1), DBGEFG_NOENTRY);
    check_sound(env);
    for (auto &k : same)
      EXPECT_EQ(dbgefgHtIncCount(ctx, env.err(), k.data(), uint16_t(k.size()), nullptr, 0), DBGEFG_PASS) << k;
    // 1 shows that no remnant of the old entry blocks the key.
    EXPECT_EQ(dbgefgHtAddSK(ctx, env.err(), "victim", 6, &c, 4, 8), 1);
    check_sound(env);
  }
}

}  // namespace
