// A repository home and a private directory to run hvdci in with exec
// texts, as a user types them.
#ifndef QUILL_TESTS_E2E_HVDCI_ENV_H
#define QUILL_TESTS_E2E_HVDCI_ENV_H

#include "qt_paths.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <string>
#include <vector>

#include "repository/repo_env.h"
#include "support/testutil.h"

namespace e2e {

// The environment hvdci and the example programs run with: a search path,
// a software home and a home directory in dir, the extra settings given,
// and this test's sanitizer settings.
inline std::vector<std::string> program_env(const qt::TempDir &dir, const std::vector<std::string> &extra = {},
                                            const std::string &path = "/usr/bin:/bin") {
  std::vector<std::string> e = {"PATH=" + path, "TALVEK_HOME=" + (dir / "talvek"), "HOME=" + dir.path()};
  e.insert(e.end(), extra.begin(), extra.end());
  qt::add_sanitizer_env(e);
  return e;
}

// Runs hvdci in dir with one argument ("exec=...", "script=..."), its
// standard input read from the file input (relative to dir).
inline qt::RunResult run_hvdci(const qt::TempDir &dir, const std::vector<std::string> &env, const std::string &arg,
                               const std::string &input = "/dev/null") {
  return qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\" < \"$3\"", dir.path(), QUILL_HVDCI_PATH, arg, input},
                 env, dir.path());
}

class HvdciHome : public ::testing::Test {
 protected:
  qt::TempDir dir;
  rt::Repo repo;

  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  // Runs "hvdci exec=<stmts>" in dir with a small environment.
  qt::RunResult hvdci(const std::string &stmts) { return run_hvdci(dir, program_env(dir), "exec=" + stmts); }
  // The statement that selects the repository's home.
  std::string in() { return "set homepath -path " + repo.home() + ";"; }
};

// A base whose home <base>/diag/kalvo/app/app1 holds the incidents the
// example program makes, one per run, and hvdci run on scripts there.
class HvdciExample : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::string basedir;  // another base than the default one, when set
  std::string base() { return basedir.empty() ? dir / "base" : basedir; }
  std::string home() { return base() + "/diag/kalvo/app/app1"; }
  // The statements that select the home, as a user types them.
  std::string at() { return "set base " + base() + ";set homepath diag/kalvo/app/app1;"; }

  std::string path = "/usr/bin:/bin";  // the programs' search path

  std::vector<std::string> env() { return program_env(dir, {"TMPDIR=" + dir.path(), "TZ=UTC"}, path); }
  // n incidents in the home of the instance id.
  void incidents(int n, const std::string &inst = "app1") {
    mkdir(base().c_str(), 0700);
    for (int i = 0; i < n; ++i) {
      qt::RunResult r = qt::run({std::string(QUILL_FIXTURE_DIR) + "/../examples/hvd_incident", base(), inst}, env(),
                                dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  // Runs "hvdci exec=<stmts>" in dir.
  qt::RunResult exec(const std::string &stmts) { return run_hvdci(dir, env(), "exec=" + stmts); }
  // Runs the statements (";" separates them) as the script s.hvi.
  qt::RunResult script(const std::string &stmts) {
    write(stmts);
    return run_hvdci(dir, env(), "script=s.hvi");
  }

  // hvdci reading the text from a pipe on its standard input.
  qt::RunResult piped(const std::string &text) {
    std::ofstream(dir / "in.txt", std::ios::trunc) << text;
    return qt::run({"/bin/sh", "-c", "cd \"$0\" && cat in.txt | \"$1\"", dir.path(), QUILL_HVDCI_PATH}, env(),
                   dir.path());
  }

  // hvdci running the statements as a script, its output in a file.
  struct Running {
    pid_t pid = -1;
    std::string outp;
    std::string out() const { return qt::read_file(outp); }
    bool ended() {
      int st = 0;
      if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid = -1;
      }
      return pid < 0;
    }
    // Sends sig and waits for the end: the exit status, or -1 when it did not end.
    int stop(int sig) {
      if (pid > 0) kill(pid, sig);
      if (!qt::wait_until([&] { return ended(); }, 30000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
      }
      return status;
    }
    ~Running() {
      if (pid > 0) stop(SIGKILL);
    }
    int status = -1;
  };
  void start(Running &r, const std::string &stmts) {
    write(stmts);
    r.outp = dir / "running.out";
    std::vector<std::string> e = env();
    std::vector<char *> ev;
    for (auto &v : e) ev.push_back(v.data());
    ev.push_back(nullptr);
    std::string prog = QUILL_HVDCI_PATH, arg = "script=s.hvi";
    char *av[] = {prog.data(), arg.data(), nullptr};
    r.pid = fork();
    if (r.pid == 0) {
      int in = open("/dev/null", O_RDONLY), out = open(r.outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(av[0], av, ev.data());
      _exit(127);
    }
  }

 private:
  void write(const std::string &stmts) {
    std::string text;
    for (char c : stmts) text += c == ';' ? '\n' : c;
    std::ofstream(dir / "s.hvi", std::ios::trunc) << text << "\n";
  }
};

}  // namespace e2e

#endif
