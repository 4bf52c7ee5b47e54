// Kill tests: a child doing the work in a loop is killed with SIGKILL at a
// random moment, round after round over the same files, and the parent
// checks after each kill what the child promised (the words it reported
// once a step returned) against what a fresh process finds.
#ifndef QUILL_TESTS_SUPPORT_KILLROUNDS_H
#define QUILL_TESTS_SUPPORT_KILLROUNDS_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace qt {

struct KillPlan {
  int rounds;
  unsigned seed;       // of the delays
  useconds_t min_us;   // each child lives min_us + (random % span_us)
  useconds_t span_us;
  const char *who;     // the child's part, in failure messages
};

namespace killrounds_detail {

inline void one_round(const KillPlan &plan, std::mt19937 &rng, int round,
                      const std::function<void(int, int)> &work, std::vector<uint64_t> *words) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    work(p[1], round);
    _exit(120);  // work never returns
  }
  close(p[1]);
  uint64_t w;
  if (round % 2 == 1 && read(p[0], &w, sizeof w) == sizeof w) words->push_back(w);
  usleep(useconds_t(plan.min_us + rng() % plan.span_us));
  kill(pid, SIGKILL);
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  while (read(p[0], &w, sizeof w) == sizeof w) words->push_back(w);
  close(p[0]);
  ASSERT_TRUE(WIFSIGNALED(st)) << plan.who << " ended with " << WEXITSTATUS(st);
}

}  // namespace killrounds_detail

// Each round forks a child running work(fd, round), which writes one word
// to fd after each step that returned and never returns itself. Every
// other round (the odd ones) is killed only after its first word came, so
// a slow, loaded machine still kills children in the middle of their work.
// check(round, words) then runs in the parent with every word the child
// wrote. Stops at the first fatal failure; call under
// ASSERT_NO_FATAL_FAILURE.
inline void kill_rounds(const KillPlan &plan, const std::function<void(int fd, int round)> &work,
                        const std::function<void(int round, const std::vector<uint64_t> &words)> &check) {
  std::mt19937 rng(plan.seed);
  for (int round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint64_t> words;
    killrounds_detail::one_round(plan, rng, round, work, &words);
    if (::testing::Test::HasFatalFailure()) return;
    check(round, words);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace qt

#endif
