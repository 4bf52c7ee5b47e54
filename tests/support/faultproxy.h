// A loopback TCP proxy in front of one HTTP server (an etcd member's client
// URL), that does to the requests and answers what a test asks: the faults
// a network and a sick member show a client. One connection carries one
// request here (the clients open a connection per request); a fault is set
// for the next connections whose request line names a path containing a
// given text, or every path.
#ifndef QUILL_TESTS_SUPPORT_FAULTPROXY_H
#define QUILL_TESTS_SUPPORT_FAULTPROXY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qt {

class FaultProxy {
 public:
  enum Fault {
    PASS,     // forwards both ways
    LOSE,     // forwards the request, waits for the answer, then closes without it
    HOLD,     // forwards the request and holds the answer for hold_ms, then passes it
    STALL,    // takes the request and neither forwards it nor answers, until freed
    JUNK,     // answers 200 with bytes that are no JSON, forwards nothing
    ERROR500, // answers 500 with the body "{}", forwards nothing
    ENDLESS,  // answers 200 with a body that never ends and holds no newline
  };
  // upstream: "http://127.0.0.1:PORT".
  explicit FaultProxy(const std::string &upstream);
  ~FaultProxy();
  std::string url() const;
  // The next count connections (-1: all from now on) whose request path
  // holds path get fault.
  void set(Fault fault, const std::string &path = "", int count = -1, long hold_ms = 0);
  // Every connection, open ones too, stops moving bytes (as a stopped
  // member), or moves them again.
  void freeze(bool on) { frozen_.store(on); }
  // How many requests got a fault.
  int faulted() const { return faulted_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  Fault pick(const std::string &head, long *hold_ms);
  int listen_ = -1;
  int port_ = 0;
  int up_port_ = 0;
  std::atomic<bool> stop_{false}, frozen_{false};
  std::atomic<int> faulted_{0};
  std::mutex mu_;
  Fault fault_ = PASS;
  std::string path_;
  int count_ = 0;
  long hold_ms_ = 0;
  std::vector<std::thread> conns_;
  std::thread acceptor_;
};

}  // namespace qt

#endif
