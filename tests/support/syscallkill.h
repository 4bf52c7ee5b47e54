// Kills a child at a chosen system call: for operations that have no fault
// seam of their own, the kill points are the operation's system calls.
#ifndef QUILL_TESTS_SUPPORT_SYSCALLKILL_H
#define QUILL_TESTS_SUPPORT_SYSCALLKILL_H

#include <sys/types.h>

#include <functional>
#include <string>

namespace qt {

// Forks a child that runs body and exits with its answer, traced from the
// start of body: before each of its system calls, numbered from 1, stop(n)
// is asked and true kills the child there (the call is not made). The
// child's wait status; *pid gets its id. Threads the child makes are not
// traced.
int killed_at_syscall(const std::function<int()> &body, const std::function<bool(int)> &stop, pid_t *pid = nullptr);

// Steps a child reports to its parent through a pipe, one byte each; the
// parent reads what has come without waiting.
class StepPipe {
 public:
  StepPipe();
  ~StepPipe();
  StepPipe(const StepPipe &) = delete;
  StepPipe &operator=(const StepPipe &) = delete;
  void say(char step);           // in the child; it exits when it cannot
  bool has(char step);           // in the parent
  const std::string &seen();     // in the parent: every step so far

 private:
  int fds_[2] = {-1, -1};
  std::string seen_;
};

// Runs body to its end under killed_at_syscall and finds the system calls
// between two of its steps: *first is the first call made after `from` was
// said, *last the last one made before `to` was. False when the child
// failed or did not say both.
bool step_span(const std::function<int(StepPipe &)> &body, char from, char to, int *first, int *last,
               pid_t *pid = nullptr);

}  // namespace qt

#endif
