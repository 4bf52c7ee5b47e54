// Kills a child at a chosen system call: for operations that have no fault
// seam of their own, the kill points are the operation's system calls.
#ifndef QUILL_TESTS_SUPPORT_SYSCALLKILL_H
#define QUILL_TESTS_SUPPORT_SYSCALLKILL_H

#include <sys/types.h>

#include <functional>

namespace qt {

// Forks a child that runs body and exits with its answer, traced from the
// start of body: before each of its system calls, numbered from 1, stop(n)
// is asked and true kills the child there (the call is not made). The
// child's wait status; *pid gets its id. Threads the child makes are not
// traced.
int killed_at_syscall(const std::function<int()> &body, const std::function<bool(int)> &stop, pid_t *pid = nullptr);

}  // namespace qt

#endif
