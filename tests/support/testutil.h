// Small helpers shared by test programs: temporary directories, files,
// record parsing, bounded waits and running programs.
#ifndef QUILL_TESTS_SUPPORT_TESTUTIL_H
#define QUILL_TESTS_SUPPORT_TESTUTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qt {

// Where the tests make their directories: $TMPDIR (scripts/test points it
// at a memory file system, where a sync waits for no disk), else /tmp.
inline std::string temp_root() {
  const char *t = getenv("TMPDIR");
  return t && t[0] == '/' ? t : "/tmp";
}

// Runs fn on a new thread and waits for it: the thread starts with no
// per-thread context, and nothing runs beside it. A source that starts
// threads only this way has no race to find (scripts/build).
inline void on_own_thread(const std::function<void()> &fn) {
  std::thread t(fn);
  t.join();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = temp_root() + "/quillXXXXXX";
    const char *p = mkdtemp(tmpl.data());
    if (p) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A forked child with a pipe to its parent: in the child (pid 0) fd is the
// pipe's write end, in the parent its read end; the other end is closed in
// each. pid -1 when the pipe or the fork failed.
struct PipedChild {
  pid_t pid;
  int fd;
};
inline PipedChild fork_piped() {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1};
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {-1, -1};
  }
  close(fds[pid == 0 ? 0 : 1]);
  return {pid, fds[pid == 0 ? 1 : 0]};
}

// Milliseconds of the steady clock since t0.
inline long elapsed_ms(std::chrono::steady_clock::time_point t0) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// Polls pred every few milliseconds until it holds or the time is up.
inline bool wait_until(const std::function<bool()> &pred, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One block of a stand-in record: key -> values in order of appearance.
using Record = std::map<std::string, std::vector<std::string>>;

inline std::vector<Record> parse_records(const std::string &text) {
  std::vector<Record> out;
  Record cur;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "end") {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    cur[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return out;
}

inline std::string first(const Record &r, const std::string &key) {
  auto it = r.find(key);
  return it == r.end() || it->second.empty() ? std::string() : it->second.front();
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  pid_t pid = -1;
  std::string out, err;
};

// Runs a program with exactly the given environment; its output goes to
// files so that a detached grandchild holding them cannot stall the read.
inline RunResult run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     const std::string &workdir, int timeout_ms = 60000) {
  RunResult r;
  static int seq = 0;
  std::string tag = std::to_string(getpid()) + "_" + std::to_string(seq++);
  std::string outp = workdir + "/run_" + tag + ".out", errp = workdir + "/run_" + tag + ".err";
  std::vector<char *> av, ev;
  for (auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  for (auto &e : env) ev.push_back(const_cast<char *>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  r.pid = pid;
  int st = 0;
  bool done = wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, timeout_ms);
  if (!done) {
    ADD_FAILURE() << argv[0] << " did not end within " << timeout_ms << " ms";
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(outp);
  r.err = read_file(errp);
  return r;
}

// The sanitizer settings of the test's own environment, for child programs.
inline void add_sanitizer_env(std::vector<std::string> &env) {
  for (const char *v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char *val = getenv(v)) env.push_back(std::string(v) + "=" + val);
  }
}

inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Pins the process's zone (TZ) for a scope and puts back what it had.
class PinnedZone {
 public:
  explicit PinnedZone(const char *zone) {
    const char *tz = getenv("TZ");
    had_ = tz != nullptr;
    if (tz) old_ = tz;
    set(zone);
  }
  ~PinnedZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  PinnedZone(const PinnedZone &) = delete;
  PinnedZone &operator=(const PinnedZone &) = delete;
  void set(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace qt

#endif
