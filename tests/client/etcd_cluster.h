// An etcd cluster of the test's own: members on loopback ports picked free,
// their data under a fresh temporary directory, stopped and removed when it
// goes (the members also die with the test process). ClusterPrefix sets up
// one cluster prefix with the set-up command and names it, with the
// endpoints and a short lease time, to the clients through the environment.
#ifndef QUILL_TESTS_CLIENT_ETCD_CLUSTER_H
#define QUILL_TESTS_CLIENT_ETCD_CLUSTER_H

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "client_env.h"
#include "platform/clqn/clqn.h"

namespace ct {

class EtcdCluster {
 public:
  explicit EtcdCluster(int members);
  ~EtcdCluster();
  // The cluster answers with quorum and every member for itself; a cluster
  // that never does fails the running test.
  bool up() const { return up_; }
  std::string endpoints() const;
  const std::string &dir() const { return dir_; }
  // Kills member i as a crash would.
  void stop(int i);
  // Starts member i again on its data; true once the cluster and every
  // running member answer.
  bool start(int i);
  bool running(int i) const { return pids_[size_t(i)] > 0; }
  // Stops member i in its tracks (SIGSTOP): it keeps its sockets, the
  // kernel takes connections and requests for it, and it carries out what
  // it read once resumed (SIGCONT).
  void pause(int i);
  void resume(int i);
  // Member i's client URL.
  std::string endpoint(int i) const;
  // The member that leads now, -1 when none answers.
  int leader() const;
  int size() const { return int(pids_.size()); }

 private:
  void spawn(int i, bool fresh);
  bool wait_answer(long ms);
  // Every running member answers for itself; false when one exited.
  bool wait_members(long ms);
  std::string dir_ = tmpdir();
  std::vector<int> client_, peer_;
  std::vector<pid_t> pids_;
  bool up_ = false;
};

// The test program's three-member cluster, started on first use and
// stopped when the program ends.
EtcdCluster &cluster();

// Seconds of a member's lease in these tests.
constexpr int kTtl = 3;

class ClusterPrefix {
 public:
  // args are the set-up command's; "-l N" makes N this process's node.
  explicit ClusterPrefix(std::vector<std::string> args = {}, EtcdCluster *c = nullptr);
  bool up() const { return up_; }
  const std::string &prefix() const { return prefix_; }

 private:
  EtcdCluster *c_;
  std::string prefix_;
  Env eps_, pfx_, ttl_, timeout_, node_;
  bool up_ = false;
};

// A client URL on a loopback port nothing listens on.
std::string dead_endpoint();

// Removes a key under the current environment's prefix, as an operator
// might; true once it is gone.
bool remove_key(const std::string &below_prefix);

// A cluster node: the clqnnode fixture as a process of its own with the
// given node number, driven by command lines. It goes with the test (a
// crash included).
class Node {
 public:
  explicit Node(int number);
  ~Node();
  void send(const std::string &cmd);
  // The next answer line, or "<none>" when none came within ms.
  std::string reply(long ms);
  std::string ask(const std::string &cmd, long ms = 10000);
  void kill9();
  // Stops the process in its tracks (SIGSTOP), threads and all, or lets it
  // run on (SIGCONT).
  void pause();
  void resume();

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

// A cluster synchronization handle on the current environment's cluster,
// allocating from the heap manager; clqnsinit's status.
int32_t clqn_open(slos *rec, clqnh **h);

// Runs the set-up command on the current environment's cluster; its exit
// status.
int run_setup(const std::vector<std::string> &args);

}  // namespace ct

#endif
