#include "faultproxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qt {

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool send_all(int fd, const char *p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool send_all(int fd, const std::string &s) { return send_all(fd, s.data(), s.size()); }

}  // namespace

void FaultPlan::set(Fault fault, const std::string &path, int count, long hold_ms) {
  {
    std::lock_guard<std::mutex> l(mu_);
    rules_.clear();
  }
  add(fault, path, count, hold_ms);
}

void FaultPlan::add(Fault fault, const std::string &path, int count, long hold_ms) {
  std::lock_guard<std::mutex> l(mu_);
  if (fault != PASS) rules_.push_back({fault, path, count, hold_ms});
}

int FaultPlan::faulted(const std::string &path) {
  std::lock_guard<std::mutex> l(mu_);
  return by_path_[path];
}

FaultPlan::Fault FaultPlan::pick(const std::string &head, long *hold_ms) {
  std::lock_guard<std::mutex> l(mu_);
  std::string line = head.substr(0, head.find('\r'));
  for (Rule &r : rules_) {
    if (r.count == 0 || line.find(r.path) == std::string::npos) continue;
    if (r.count > 0) --r.count;
    *hold_ms = r.hold_ms;
    faulted_.fetch_add(1);
    ++by_path_[r.path];
    return r.fault;
  }
  return PASS;
}

FaultProxy::FaultProxy(const std::string &upstream, FaultPlan *plan) : plan_(plan) {
  if (!plan_) {
    own_.reset(new FaultPlan);
    plan_ = own_.get();
  }
  size_t colon = upstream.rfind(':');
  up_port_ = colon == std::string::npos ? 0 : atoi(upstream.c_str() + colon + 1);
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (listen_ >= 0 && bind(listen_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(listen_, 64) == 0 &&
      getsockname(listen_, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
    port_ = ntohs(sa.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::~FaultProxy() {
  stop_.store(true);
  acceptor_.join();
  for (std::thread &t : conns_) t.join();
  if (listen_ >= 0) close(listen_);
}

std::string FaultProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool FaultProxy::drained(long ms) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return unanswered_ == 0; });
}

bool FaultProxy::passed(const std::string &path, int count, long ms) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] {
    int n = 0;
    for (const std::string &line : passed_) n += line.find(path) != std::string::npos;
    return n >= count;
  });
}

// The member's first answer bytes to a request (forwarded: they reached
// the client too).
void FaultProxy::answered(const std::string &line, bool forwarded) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (forwarded) passed_.push_back(line);
    else --unanswered_;
  }
  cv_.notify_all();
}

void FaultProxy::accept_loop() {
  while (!stop_.load()) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    conns_.emplace_back([this, fd] {
      serve(fd);
      close(fd);
    });
  }
}

void FaultProxy::serve(int fd) {
  auto wait_thaw = [&] {
    while (frozen_.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  wait_thaw();
  // The request head, to learn its path.
  std::string head;
  char b[16384];
  while (head.find("\r\n\r\n") == std::string::npos && !stop_.load()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) return;
    head.append(b, size_t(n));
  }
  std::string line = head.substr(0, head.find('\r'));
  requests_.fetch_add(1);
  long hold_ms = 0;
  Fault f = plan_->pick(head, &hold_ms);
  switch (f) {
    case JUNK:
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"kvs\":[x");
      return;
    case ERROR500:
      send_all(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
      return;
    case ENDLESS: {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"))
        return;
      std::string chunk(65536, 'a');
      chunk = "10000\r\n{\"result\":\"" + chunk.substr(11) + "\r\n";
      std::string more = "10000\r\n" + std::string(65536, 'a') + "\r\n";
      if (!send_all(fd, chunk)) return;
      while (!stop_.load() && send_all(fd, more)) {
      }
      return;
    }
    case STALL:
      while (!stop_.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && recv(fd, b, sizeof b, 0) <= 0) return;
      }
      return;
    default: break;
  }
  int up = connect_to(up_port_);
  if (up < 0) return;
  if (!send_all(up, head)) {
    close(up);
    return;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    ++unanswered_;
  }
  std::string held;    // HOLD: the answer not passed yet
  std::string early;   // SILENT: the answer as far as it is passed
  size_t cut = std::string::npos;
  Clock::time_point first{};
  bool up_answered = false, client_open = true, to_client = false;
  auto pass = [&](const char *p, size_t n) {
    if (!client_open) return;
    if (!send_all(fd, p, n)) {
      client_open = false;
      return;
    }
    if (!to_client) answered(line, true);
    to_client = true;
  };
  while (!stop_.load()) {
    wait_thaw();
    // The client went: only the member's answer is still awaited, so that
    // a request it carries out late is seen carried out.
    if (!client_open && up_answered) break;
    if (f == HOLD && !held.empty() && Clock::now() - first >= std::chrono::milliseconds(hold_ms)) {
      pass(held.data(), held.size());
      held.clear();
    }
    pollfd p[2] = {{client_open ? fd : -1, POLLIN, 0}, {up, POLLIN, 0}};
    if (poll(p, 2, 20) <= 0) {
      // The whole answer came and went nowhere: the client loses it.
      if (f == LOSE && up_answered) break;
      continue;
    }
    if (frozen_.load()) continue;
    if (client_open && p[0].revents) {
      ssize_t n = recv(fd, b, sizeof b, 0);
      if (n <= 0 || !send_all(up, b, size_t(n))) client_open = false;
    }
    if (p[1].revents) {
      ssize_t n = recv(up, b, sizeof b, 0);
      if (n <= 0) break;
      if (!up_answered) answered(line, false);
      up_answered = true;
      if (f == LOSE) {
      } else if (f == HOLD) {
        if (held.empty()) first = Clock::now();
        held.append(b, size_t(n));
      } else if (f == SILENT) {
        // Up to the end of the first line of the body, then nothing.
        size_t had = early.size();
        if (cut == std::string::npos) {
          early.append(b, size_t(n));
          size_t body = early.find("\r\n\r\n");
          size_t brace = body == std::string::npos ? body : early.find('{', body);
          size_t nl = brace == std::string::npos ? brace : early.find('\n', brace);
          if (nl != std::string::npos) cut = nl + 1;
          size_t upto = std::min(cut, early.size());
          pass(early.data() + had, upto - had);
        }
      } else {
        pass(b, size_t(n));
      }
    }
  }
  if (!up_answered) answered(line, false);
  close(up);
}

}  // namespace qt
