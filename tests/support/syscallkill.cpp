/*
 * Runs a body in a forked child under ptrace and lets the parent decide, at the entry of each
 * system call, whether to kill it there. StepPipe carries progress marks out of that child, and
 * step_span combines the two to turn a pair of marks into a range of call numbers.
 */
#include "support/syscallkill.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace qt {

int killed_at_syscall(const std::function<int()> &body, const std::function<bool(int)> &stop, pid_t *pid_out) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    // Stops before body so that the parent can set the trace options first.
    raise(SIGSTOP);
    _exit(body());
  }
  if (pid_out) *pid_out = pid;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return st;
  // The tracer's end kills the child, so a failed test leaves none.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int calls = 0, sig = 0;
  bool entry = true;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(intptr_t(sig)));
    sig = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    if (WIFEXITED(st) || WIFSIGNALED(st)) return st;
    if (!WIFSTOPPED(st)) continue;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      sig = WSTOPSIG(st);  // the child's own signal goes through
      continue;
    }
    // A call stops at entry and again at exit, so entry alternates and only entries are counted;
    // signal stops leave it unchanged.
    if (entry && stop(++calls)) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return st;
    }
    entry = !entry;
  }
}

StepPipe::StepPipe() {
  // Non-blocking, because the parent keeps a write end open too and seen() would otherwise hang on
  // an empty pipe.
  if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

StepPipe::~StepPipe() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void StepPipe::say(char step) {
  if (write(fds_[1], &step, 1) != 1) _exit(125);
}

const std::string &StepPipe::seen() {
  char buf[64];
  ssize_t n;
  while ((n = read(fds_[0], buf, sizeof buf)) > 0) seen_.append(buf, size_t(n));
  return seen_;
}

bool StepPipe::has(char step) { return seen().find(step) != std::string::npos; }

bool step_span(const std::function<int(StepPipe &)> &body, char from, char to, int *first, int *last, pid_t *pid) {
  StepPipe steps;
  *first = *last = 0;
  // A step said at call n-1 is seen at the stop before call n.
  int st = killed_at_syscall([&] { return body(steps); },
                             [&](int n) {
                               // If call 5 writes from and call 9 writes to, they are seen before
                               // calls 6 and 10, giving first 6 and last 8.
                               if (!*first && steps.has(from)) *first = n;
                               if (!*last && steps.has(to)) *last = n - 2;
                               return false;
                             },
                             pid);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 && *first > 0 && *last >= *first;
}

}  // namespace qt
