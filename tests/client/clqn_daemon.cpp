#include "clqn_daemon.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace ct {

ClqnDaemon::ClqnDaemon(std::vector<std::string> args) {
  std::string prog = QUILL_BUILD_DIR "/bin/clqnd";
  std::vector<std::string> argv = {prog, "-s", sock_};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The daemon goes with the test process, even one that crashed, and
    // keeps none of its output pipes open.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int log = open((dir_ + "/clqnd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    std::vector<char *> av;
    for (auto &a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    execv(prog.c_str(), av.data());
    _exit(127);
  }
  // Ready once the socket takes a connection.
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock_.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) break;
    timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  stop();
}

void ClqnDaemon::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

ClqnDaemon::~ClqnDaemon() {
  stop();
  unlink(sock_.c_str());
  unlink((dir_ + "/clqnd.log").c_str());
  rmdir(dir_.c_str());
}

}  // namespace ct
