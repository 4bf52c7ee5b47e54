// A program run on a pseudo-terminal, for tests of terminal sessions: no
// echo of the input and no output processing, so the output is compared
// byte for byte. The program never outlives the session.
#ifndef QUILL_TESTS_SUPPORT_PTY_H
#define QUILL_TESTS_SUPPORT_PTY_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace qt {

class Pty {
 public:
  Pty(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &cwd) {
    // Close-on-exec: a child holding the master never sees the hang-up.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) || unlockpt(master_)) return;
    std::string slave = ptsname(master_);
    std::vector<char *> av, ev;
    for (auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (auto &e : env) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int s = open(slave.c_str(), O_RDWR);
      if (s < 0) _exit(126);
      ioctl(s, TIOCSCTTY, 0);
      termios t;
      tcgetattr(s, &t);
      t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
      t.c_oflag &= ~tcflag_t(OPOST);
      tcsetattr(s, TCSANOW, &t);
      dup2(s, 0);
      dup2(s, 1);
      dup2(s, 2);
      if (s > 2) close(s);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(av[0], av.data(), ev.data());
      _exit(127);
    }
  }
  ~Pty() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;

  bool ok() const { return master_ >= 0 && pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string &out() const { return out_; }

  // Reads until the output ends with the text; false on a time-out.
  bool expect_tail(const std::string &tail, int ms = 20000) {
    return read_until(ms, [&] {
      return out_.size() >= tail.size() + mark_ && out_.compare(out_.size() - tail.size(), tail.size(), tail) == 0;
    });
  }
  // Reads until the output after the last input holds the text.
  bool expect_seen(const std::string &text, int ms = 20000) {
    return read_until(ms, [&] { return out_.find(text, mark_) != std::string::npos; });
  }
  // Sends input; what is expected next must come after it.
  void send(const std::string &text) {
    mark_ = out_.size();
    ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size()));
  }
  // Waits for the end of the program and gives its exit status. A program
  // still running after the time fails the test and is killed: -1.
  int finish(int ms = 20000) {
    int st = 0;
    bool ended = read_until(ms, [&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, true);
    if (!ended) {
      ADD_FAILURE() << "the program did not end within " << ms << " ms; output:\n" << out_;
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    reaped_ = true;
    drain();
    if (!ended) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // True when the program is still running after the time.
  bool still_running(int ms) {
    int st = 0;
    bool ended = read_until(ms, [&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, true);
    if (ended) reaped_ = true;
    return !ended;
  }

 private:
  // Appends one piece of what the program wrote; false at the end of its
  // output.
  bool read_some() {
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, size_t(n));
    return true;
  }
  // Appends all that is waiting; false at the end of the output.
  bool drain() {
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0)
      if (!read_some()) return false;
    return true;
  }
  // The condition is tested after each piece: a program that writes on
  // (a long listing) keeps the terminal full, and reading all that waits
  // would read it to its end before the test could act on what it saw.
  template <class F>
  bool read_until(int ms, F &&done, bool past_end = false) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && !read_some()) {
        if (!past_end) return done();
        usleep(20000);  // the output has ended; wait for the exit
      }
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  size_t mark_ = 0;
  std::string out_;
};

}  // namespace qt

#endif
