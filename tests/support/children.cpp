#include "support/children.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qt {

namespace {

// Parent and state of a process from /proc/<pid>/stat (the name may hold
// blanks and parentheses: the fields start after its last ')').
bool stat_of(pid_t pid, pid_t *ppid, char *state) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream in(s.substr(close + 1));
  long pp = 0;
  in >> *state >> pp;
  *ppid = pid_t(pp);
  return bool(in);
}

std::string cmdline(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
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
