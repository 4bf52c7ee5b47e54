// A loopback TCP proxy in front of one HTTP server (an etcd member's client
// URL), that does to the requests and answers what a test asks: the faults
// a network and a sick member show a client. One connection carries one
// request here (the clients open a connection per request). Faults come
// from a plan, which several proxies may share (one in front of each
// member): the next requests whose request line names a path containing a
// given text get the fault, whichever of the plan's proxies they reach.
#ifndef QUILL_TESTS_SUPPORT_FAULTPROXY_H
#define QUILL_TESTS_SUPPORT_FAULTPROXY_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qt {

class FaultPlan {
 public:
  enum Fault {
    PASS,     // forwards both ways
    LOSE,     // forwards the request, waits for the answer, then closes without it
    HOLD,     // forwards the request and holds the answer for hold_ms, then passes it
    STALL,    // takes the request and neither forwards it nor answers, until freed
    JUNK,     // answers 200 with bytes that are no JSON, forwards nothing
    ERROR500, // answers 500 with the body "{}", forwards nothing
    ENDLESS,  // answers 200 with a body that never ends and holds no newline
    SILENT,   // passes the answer's head and first line, then nothing, keeping the connection
  };
  // The next count requests (-1: all from now on) whose request line holds
  // path get fault, in place of every fault set before.
  void set(Fault fault, const std::string &path = "", int count = -1, long hold_ms = 0);
  // The same beside the faults set before; the first that names a request
  // gives it.
  void add(Fault fault, const std::string &path, int count = -1, long hold_ms = 0);
  // How many requests got a fault; with path, a fault set for that path.
  int faulted() const { return faulted_.load(); }
  int faulted(const std::string &path);
  // The fault for a request with this head.
  Fault pick(const std::string &head, long *hold_ms);

 private:
  struct Rule {
    Fault fault;
    std::string path;
    int count;
    long hold_ms;
  };
  std::atomic<int> faulted_{0};
  std::mutex mu_;
  std::vector<Rule> rules_;
  std::map<std::string, int> by_path_;
};

class FaultProxy {
 public:
  using Fault = FaultPlan::Fault;
  static constexpr Fault PASS = FaultPlan::PASS, LOSE = FaultPlan::LOSE, HOLD = FaultPlan::HOLD,
                         STALL = FaultPlan::STALL, JUNK = FaultPlan::JUNK, ERROR500 = FaultPlan::ERROR500,
                         ENDLESS = FaultPlan::ENDLESS, SILENT = FaultPlan::SILENT;
  // upstream: "http://127.0.0.1:PORT"; plan: shared with other proxies, or
  // none for a plan of this proxy's own.
  explicit FaultProxy(const std::string &upstream, FaultPlan *plan = nullptr);
  ~FaultProxy();
  std::string url() const;
  void set(Fault fault, const std::string &path = "", int count = -1, long hold_ms = 0) {
    plan_->set(fault, path, count, hold_ms);
  }
  int faulted() const { return plan_->faulted(); }
  // How many requests came to this proxy.
  int requests() const { return requests_.load(); }
  // Every connection, open ones too, stops moving bytes (as a stopped
  // member), or moves them again.
  void freeze(bool on) { frozen_.store(on); }
  // Waits up to ms until the member has answered every request this proxy
  // sent it, also those whose client gave up waiting (a request carried
  // out late is carried out by then); false when one stays unanswered.
  bool drained(long ms);
  // Waits up to ms until count requests whose line holds path have had
  // answer bytes passed to their client; false if fewer did.
  bool passed(const std::string &path, int count, long ms);

 private:
  void accept_loop();
  void serve(int fd);
  void answered(const std::string &line, bool forwarded);
  int listen_ = -1;
  int port_ = 0;
  int up_port_ = 0;
  std::atomic<bool> stop_{false}, frozen_{false};
  std::atomic<int> requests_{0};
  std::unique_ptr<FaultPlan> own_;
  FaultPlan *plan_;
  std::mutex mu_;
  std::condition_variable cv_;
  int unanswered_ = 0;                 // requests sent upstream, no answer yet
  std::vector<std::string> passed_;    // request lines whose answer reached the client
  std::vector<std::thread> conns_;
  std::thread acceptor_;
};

// A proxy in front of each member of a cluster, all on one plan.
struct FaultProxies {
  explicit FaultProxies(const std::vector<std::string> &upstreams) {
    for (const std::string &u : upstreams) proxies.emplace_back(new FaultProxy(u, &plan));
  }
  // The proxies' URLs, comma-separated, in the members' order.
  std::string urls() const {
    std::string s;
    for (const auto &p : proxies) s += (s.empty() ? "" : ",") + p->url();
    return s;
  }
  bool drained(long ms) {
    for (auto &p : proxies)
      if (!p->drained(ms)) return false;
    return true;
  }
  FaultPlan plan;
  std::vector<std::unique_ptr<FaultProxy>> proxies;
};

}  // namespace qt

#endif
