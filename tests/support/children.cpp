#include "support/children.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace qt {

namespace {

// A file of /proc/<pid>, "" when it cannot be read. A process may end
// between the open and the read, which then fails (ESRCH): that is a
// process gone, not an error of the test.
std::string proc_file(pid_t pid, const char *name) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) s.clear();
      break;
    }
    s.append(buf, size_t(n));
  }
  close(fd);
  return s;
}

// Parent and state of a process from /proc/<pid>/stat (the name may hold
// blanks and parentheses: the fields start after its last ')').
bool stat_of(pid_t pid, pid_t *ppid, char *state) {
  std::string s = proc_file(pid, "stat");
  size_t close = s.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream in(s.substr(close + 1));
  long pp = 0;
  in >> *state >> pp;
  *ppid = pid_t(pp);
  return bool(in);
}

std::string cmdline(pid_t pid) {
  std::string s = proc_file(pid, "cmdline");
  for (char &c : s)
    if (c == '\0') c = ' ';
  return s;
}

void reap_ended() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

std::vector<pid_t> live_children() {
  std::vector<pid_t> out;
  DIR *d = opendir("/proc");
  if (!d) return out;
  const pid_t self = getpid();
  while (dirent *e = readdir(d)) {
    char *end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (*e->d_name < '1' || *e->d_name > '9' || *end) continue;
    pid_t ppid = 0;
    char state = 0;
    if (stat_of(pid_t(pid), &ppid, &state) && ppid == self && state != 'Z' && state != 'X')
      out.push_back(pid_t(pid));
  }
  closedir(d);
  return out;
}

bool adopt_orphans() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

void NoChildLeft::OnTestEnd(const ::testing::TestInfo &) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms_);
  std::vector<pid_t> left;
  for (;;) {
    reap_ended();
    left = live_children();
    if (left.empty() || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : left) {
    ADD_FAILURE() << "process " << pid << " (" << cmdline(pid) << ") outlived its test";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  reap_ended();
}

}  // namespace qt
