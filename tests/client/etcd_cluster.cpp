/*
 * Runs etcd members and helper programs as child processes and points the client code at them
 * through environment variables. EtcdCluster picks ports, spawns the members and polls until a
 * quorum read and every running member answer; a stopped member comes back on the same ports and
 * data. ClusterPrefix puts the endpoints and a new prefix into the environment before it runs the
 * set-up command, and run_setup, remove_key and clqn_open work on whatever that environment names.
 * Node talks to a fixture process in lines over two pipes. A gtest environment stops the shared
 * cluster after the last test.
 */
#include "qt_paths.h"
#include "etcd_cluster.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/clqn/clqne.h"

namespace ct {

namespace {

// A loopback port free now, below the kernel's ephemeral range: a port
// bind(0) hands out is also where any outgoing connection of the machine
// (a member's to its peers, another test's clients) may land before the
// member binds it, and a member that cannot bind exits.
int free_port() {
  static std::mt19937 rng(uint32_t(getpid()) * 2654435761u ^
                          uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  int lo = 10000, hi = 32767;
  if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    int a = 0, b = 0;
    // A range that starts at 32768 gives hi = 32767. A start of 11000 or less would leave too few
    // ports above lo, so the preset limit stays.
    if (fscanf(f, "%d %d", &a, &b) == 2 && a > lo + 1000) hi = a - 1;
    fclose(f);
  }
  for (int tries = 0; tries < 200; ++tries) {
    int port = lo + int(rng() % uint32_t(hi - lo + 1));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return port;
  }
  return -1;
}

std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Starts argv with its output in log; the child goes with this process.
pid_t spawn_argv(const std::vector<std::string> &argv, const std::string &log) {
  // Built before the fork: in a child of a program with threads, allocating memory could hang on a
  // lock another thread held.
  std::vector<char *> av;
  for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_t pid = fork();
  if (pid == 0) {
    // Linux ties this signal to the thread that forked, so a member has to be started from a
    // thread that lives as long as the member should.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvp(av[0], av.data());
    _exit(127);
  }
  if (fd >= 0) close(fd);
  return pid;
}

std::unique_ptr<EtcdCluster> g_cluster;

struct ClusterEnv : ::testing::Environment {
  void TearDown() override { g_cluster.reset(); }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new ClusterEnv);

}  // namespace

EtcdCluster::EtcdCluster(int members) {
  // A member that could not take its ports (another process took one
  // between the pick and the bind) never answers: the cluster is made
  // again on other ports, so that no test starts with a member short.
  for (int attempt = 0; attempt < 4 && !up_; ++attempt) {
    // The members must be stopped while pids_ still names them. Their data goes too: etcd finding
    // an old data directory follows the membership stored there and ignores the new ports.
    if (attempt) {
      for (int i = 0; i < size(); ++i) stop(i);
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      std::filesystem::create_directories(dir_, ec);
    }
    client_.clear();
    peer_.clear();
    pids_.clear();
    for (int i = 0; i < members; ++i) {
      client_.push_back(free_port());
      peer_.push_back(free_port());
      pids_.push_back(-1);
    }
    for (int i = 0; i < members; ++i) spawn(i, true);
    // Two members of three are enough for the quorum read, so the second wait is what catches a
    // missing third.
    up_ = wait_answer(20000) && wait_members(20000);
  }
  if (!up_) ADD_FAILURE() << "the etcd cluster under " << dir_ << " never answered with every member";
}

EtcdCluster::~EtcdCluster() {
  for (int i = 0; i < size(); ++i) stop(i);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string EtcdCluster::endpoints() const {
  std::string s;
  for (int p : client_) s += (s.empty() ? "" : ",") + url(p);
  return s;
}

void EtcdCluster::spawn(int i, bool fresh) {
  std::string initial;
  for (size_t k = 0; k < peer_.size(); ++k)
    initial += (k ? "," : "") + std::string("m") + std::to_string(k) + "=" + url(peer_[k]);
  std::string n = "m" + std::to_string(i);
  // The directory as token keeps this cluster apart from others on the machine. etcd wants an
  // election timeout of at least five heartbeats; 500 ms is ten of them.
  pids_[size_t(i)] = spawn_argv(
      {"etcd", "--name", n, "--data-dir", dir_ + "/" + n, "--listen-client-urls", url(client_[size_t(i)]),
       "--advertise-client-urls", url(client_[size_t(i)]), "--listen-peer-urls", url(peer_[size_t(i)]),
       "--initial-advertise-peer-urls", url(peer_[size_t(i)]), "--initial-cluster", initial,
       "--initial-cluster-state", fresh ? "new" : "existing", "--initial-cluster-token", dir_,
       "--heartbeat-interval", "50", "--election-timeout", "500"},
      dir_ + "/" + n + ".log");
}

bool EtcdCluster::wait_answer(long ms) {
  clqne::Config cfg;
  for (int p : client_) cfg.endpoints.push_back(url(p));
  cfg.timeout_ms = 500;
  clqne::Client c(cfg);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    // A linearizable read answers only with quorum.
    if (c.range("/", false, nullptr) == clqne::OK) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void EtcdCluster::pause(int i) {
  // A stopped member's pid is -1, and kill with -1 would signal every process the user may signal.
  if (pids_[size_t(i)] > 0) kill(pids_[size_t(i)], SIGSTOP);
}

void EtcdCluster::resume(int i) {
  if (pids_[size_t(i)] > 0) kill(pids_[size_t(i)], SIGCONT);
}

std::string EtcdCluster::endpoint(int i) const { return url(client_[size_t(i)]); }

int EtcdCluster::leader() const {
  for (int i = 0; i < size(); ++i) {
    clqne::Config cfg;
    // One endpoint only, so that the answer is this member's own and its id can be compared with
    // the leader it names.
    cfg.endpoints = {endpoint(i)};
    cfg.timeout_ms = 500;
    clqne::Client c(cfg);
    clqne::Json a;
    if (c.post("/v3/maintenance/status", "{}", &a) != clqne::OK) continue;
    const std::string &lead = a["leader"].text;
    if (!lead.empty() && lead == a["header"]["member_id"].text) return i;
  }
  return -1;
}

void EtcdCluster::stop(int i) {
  pid_t &pid = pids_[size_t(i)];
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  kill(pid, SIGCONT);
  int st;
  waitpid(pid, &st, 0);
  pid = -1;
}

bool EtcdCluster::start(int i) {
  // The data directory already holds the membership, hence fresh is false; a member still running
  // is not spawned twice.
  if (pids_[size_t(i)] <= 0) spawn(i, false);
  return wait_answer(20000) && wait_members(20000);
}

bool EtcdCluster::wait_members(long ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (int i = 0; i < size(); ++i) {
    // Stopped members are passed over, but a paused one counts as running and holds this up until
    // the deadline, which all members share.
    if (pids_[size_t(i)] <= 0) continue;
    clqne::Config cfg;
    cfg.endpoints = {endpoint(i)};
    cfg.timeout_ms = 500;
    clqne::Client c(cfg);
    for (;;) {
      // A member that exited (its port was taken) is reaped here.
      int st;
      if (waitpid(pids_[size_t(i)], &st, WNOHANG) == pids_[size_t(i)]) {
        // A reaped pid may be given to another process, so it must not be left for stop to kill.
        pids_[size_t(i)] = -1;
        return false;
      }
      clqne::Json a;
      if (c.post("/v3/maintenance/status", "{}", &a) == clqne::OK) break;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return true;
}

EtcdCluster &cluster() {
  if (!g_cluster) g_cluster.reset(new EtcdCluster(3));
  return *g_cluster;
}

std::string dead_endpoint() { return url(free_port()); }

bool remove_key(const std::string &below_prefix) {
  clqne::Config cfg;
  if (!clqne::config_from_env(&cfg)) return false;
  clqne::Client c(cfg);
  int64_t n = 0;
  // A key that was not there gives n = 0 and so false, which keeps a mistyped name from passing
  // for a removal.
  return c.del(c.prefix() + below_prefix, false, &n) == clqne::OK && n == 1;
}

Node::Node(int number) {
  int in[2], out[2];
  // Close-on-exec leaves the child only its copies on 0 and 1. If it kept the write end of its own
  // input, it would not see that input end.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // The child's environment is made here: between fork and exec it only
  // moves descriptors.
  std::string node = "QUILL_CLQN_NODE=" + std::to_string(number);
  // An inherited node number is dropped first, as a lookup would find the earlier of two entries;
  // 16 is the length of the name with its equals sign.
  std::vector<char *> env;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "QUILL_CLQN_NODE=", 16) != 0) env.push_back(*e);
  env.push_back(node.data());
  env.push_back(nullptr);
  char *argv[] = {const_cast<char *>("clqnnode"), nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    execve(QUILL_FIXTURE_DIR "/clqnnode", argv, env.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

Node::~Node() {
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  kill9();
}

void Node::send(const std::string &cmd) {
  std::string l = cmd + "\n";
  EXPECT_EQ(write(to_, l.data(), l.size()), ssize_t(l.size())) << cmd;
}

std::string Node::reply(long ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t nl = buf_.find('\n');
    // Text past the first newline stays in buf_: when one read brings two lines, this call returns
    // the first and the next call returns the second without reading.
    if (nl != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return l;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return "<none>";
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    char b[512];
    ssize_t n = read(from_, b, sizeof b);
    if (n <= 0) return "<none>";
    buf_.append(b, size_t(n));
  }
}

std::string Node::ask(const std::string &cmd, long ms) {
  // The answer is simply the next unread line, so after an ask that timed out a late answer would
  // be taken for that of the following command.
  send(cmd);
  return reply(ms);
}

void Node::pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void Node::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void Node::kill9() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

namespace {
void *blk_alloc(void *, size_t n) { return ssMemMalloc(n); }
void blk_free(void *, void *p) { ssMemFree(p); }
}  // namespace

int32_t clqn_open(slos *rec, clqnh **h) {
  uint16_t ver[2] = {2, 1};
  clqninitblk blk{nullptr, blk_alloc, blk_free, 0, nullptr, 92, nullptr, nullptr};
  return clqnsinit(rec, h, ver, &blk, 0x115);
}

int run_setup(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {QUILL_BUILD_DIR "/bin/clqnsetup"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn_argv(argv, "/dev/null");
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  // 127 when the program could not be executed, -1 when it was not started or was ended by a
  // signal.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {
std::string fresh_prefix() {
  static std::atomic<int> n{0};
  // Process 4711 gets /t4711-0/, then /t4711-1/, so tests sharing a cluster work on separate keys.
  return "/t" + std::to_string(getpid()) + "-" + std::to_string(n++) + "/";
}
std::string node_of(const std::vector<std::string> &args) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-l") return args[i + 1];
  return "";
}
}  // namespace

// Each cluster call's bound. Under the thread sanitizer, on a loaded
// machine, a sound member's answer can take longer than a second.
#if defined(__SANITIZE_THREAD__)
constexpr const char *kCallBound = "3000";
#else
constexpr const char *kCallBound = "1500";
#endif

// Members are initialised in the order the class declares them, so c_ and prefix_ are ready for
// the variables made from them, and the whole environment is in place before the set-up runs.
ClusterPrefix::ClusterPrefix(std::vector<std::string> args, EtcdCluster *c)
    : c_(c ? c : &cluster()),
      prefix_(fresh_prefix()),
      eps_("QUILL_CLQN_ENDPOINTS", c_->endpoints().c_str()),
      pfx_("QUILL_CLQN_PREFIX", prefix_.c_str()),
      ttl_("QUILL_CLQN_TTL", std::to_string(kTtl).c_str()),
      timeout_("QUILL_CLQN_TIMEOUT_MS", kCallBound),
      node_("QUILL_CLQN_NODE", node_of(args).empty() ? nullptr : node_of(args).c_str()) {
  std::vector<std::string> setup;
  // The -l pair is meant for this process, not for the set-up: {-l, 2, -n, 3} passes on {-n, 3}.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-l" && i + 1 < args.size()) {
      ++i;
      continue;
    }
    setup.push_back(args[i]);
  }
  if (!c_->up()) return;
  int st = run_setup(setup);
  up_ = st == 0;
  if (!up_) ADD_FAILURE() << "clqnsetup exited with " << st;
}

}  // namespace ct
