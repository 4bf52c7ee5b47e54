// The stand-in cluster synchronization daemon started as a real process for
// one test, on a socket in a fresh directory named to the clients through
// QUILL_CLQN_SOCKET.
#ifndef QUILL_TESTS_CLIENT_CLQN_DAEMON_H
#define QUILL_TESTS_CLIENT_CLQN_DAEMON_H

#include <string>
#include <sys/types.h>
#include <vector>

#include "client_env.h"

namespace ct {

class ClqnDaemon {
 public:
  explicit ClqnDaemon(std::vector<std::string> args = {});
  ~ClqnDaemon();
  const std::string &socket() const { return sock_; }
  bool up() const { return pid_ > 0; }
  void stop();

 private:
  std::string dir_ = tmpdir();
  std::string sock_ = dir_ + "/clqn.sock";
  Env env_{"QUILL_CLQN_SOCKET", sock_.c_str()};
  pid_t pid_ = -1;
};

}  // namespace ct

#endif
