// Answers of the cluster store's JSON gateway, fed through the cluster
// clients' public calls: a loopback server of the harness's own answers
// every request of the clients with the input's next answer, so whatever a
// store or a proxy in its place sends must end in a status, never a crash,
// a read past a buffer or an exception.
//
// The input is a list of answers separated by "\n#\n"; each is a status
// line ("200", or "200W" for an answer to a watch) and the body. Requests
// beyond the list, and watches beyond the watch answers, get the
// connection closed.
//
// The seeds are the store's own answers: with QUILL_FUZZ_RECORD naming a
// file and QUILL_FUZZ_UPSTREAM the client URL of an etcd member holding a
// set-up under "/fz/" (clqnsetup -p /fz/ ...), the server forwards every
// request there and appends each answer to the file in the input's form.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/clqn/clqn.h"
#include "platform/clqn/clszpln.h"

namespace {

struct Answer {
  int status;
  std::string body;
};

bool send_all(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return false;
    off += size_t(w);
  }
  return true;
}

// One request read whole: its head and body.
bool read_request(int fd, std::string *head, std::string *body) {
  std::string in;
  char b[8192];
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) return false;
    in.append(b, size_t(n));
  }
  *head = in.substr(0, end + 4);
  *body = in.substr(end + 4);
  size_t cl = 0;
  for (const char *name : {"Content-Length:", "content-length:"})
    if (size_t at = head->find(name); at != std::string::npos) cl = strtoul(head->c_str() + at + 15, nullptr, 10);
  while (body->size() < cl) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) return false;
    body->append(b, size_t(n));
  }
  return true;
}

// Record mode: the request sent on to the real store as HTTP/1.0, so its
// answer ends with the connection.
bool forward(const std::string &upstream, std::string head, const std::string &body, Answer *out) {
  size_t colon = upstream.rfind(':');
  int port = colon == std::string::npos ? 0 : atoi(upstream.c_str() + colon + 1);
  if (size_t v = head.find(" HTTP/1.1\r\n"); v != std::string::npos) head.replace(v, 11, " HTTP/1.0\r\n");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || !send_all(fd, head + body)) {
    if (fd >= 0) close(fd);
    return false;
  }
  std::string in;
  char b[8192];
  ssize_t n;
  while ((n = recv(fd, b, sizeof b, 0)) > 0) in.append(b, size_t(n));
  close(fd);
  size_t end = in.find("\r\n\r\n");
  if (in.size() < 12 || end == std::string::npos) return false;
  out->status = atoi(in.c_str() + 9);
  out->body = in.substr(end + 4);
  return true;
}

class Server {
 public:
  Server() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
      std::abort();
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    if (const char *r = getenv("QUILL_FUZZ_RECORD")) record_ = r;
    if (const char *u = getenv("QUILL_FUZZ_UPSTREAM")) upstream_ = u;
    std::thread([this] { accept_loop(); }).detach();
  }
  const std::string &url() const { return url_; }

  // The answers of one input; the connections it opened have ended when
  // end() returns.
  void begin(std::vector<Answer> main, std::vector<Answer> watch) {
    std::lock_guard<std::mutex> l(mu_);
    main_ = std::move(main);
    watch_ = std::move(watch);
    next_main_ = next_watch_ = 0;
  }
  void end() {
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> l(mu_);
      done.swap(conns_);
    }
    for (std::thread &t : done) t.join();
  }

 private:
  void accept_loop() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard<std::mutex> l(mu_);
      conns_.emplace_back([this, c] {
        serve(c);
        close(c);
      });
    }
  }

  void serve(int c) {
    std::string head, body;
    if (!read_request(c, &head, &body)) return;
    bool watch = head.find(" /v3/watch ") != std::string::npos;
    Answer a;
    if (!record_.empty()) {
      if (watch || !forward(upstream_, head, body, &a)) return;
      std::lock_guard<std::mutex> l(mu_);
      if (FILE *f = fopen(record_.c_str(), "ab")) {
        fprintf(f, "%s%d\n%s", recorded_++ ? "\n#\n" : "", a.status, a.body.c_str());
        fclose(f);
      }
    } else {
      std::lock_guard<std::mutex> l(mu_);
      std::vector<Answer> &list = watch ? watch_ : main_;
      size_t &next = watch ? next_watch_ : next_main_;
      if (next >= list.size()) return;
      a = list[next++];
    }
    send_all(c, "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body);
  }

  int fd_ = -1;
  std::string url_, record_, upstream_;
  std::mutex mu_;
  std::vector<Answer> main_, watch_;
  size_t next_main_ = 0, next_watch_ = 0;
  int recorded_ = 0;
  std::vector<std::thread> conns_;
};

void *blk_alloc(void *, size_t n) { return std::malloc(n ? n : 1); }
void blk_free(void *, void *p) { std::free(p); }

// The calls a host makes, in a host's order, each on whatever the answers
// before it left.
void calls() {
  slos rec{};
  clqnh *h = nullptr;
  uint16_t ver[2] = {2, 1};
  clqninitblk blk{nullptr, blk_alloc, blk_free, 0, nullptr, 92, nullptr, nullptr};
  if (clqnsinit(&rec, &h, ver, &blk, 0x115) == 0) {
    int32_t v = 0, num = 0;
    char buf[64];
    uint32_t len = 0, out = 0;
    uint8_t vec[2];
    clqnsattrib(&rec, h, 4, &v);
    clqnnsqlnum(&rec, h, &num);
    clqnnsqvnodes(&rec, h, vec, 16, &out);
    clqnnsqanum(&rec, h, "node0", &num);
    clqnnsqname(&rec, h, 0, buf, sizeof buf, &len);
    len = sizeof buf;
    clqnnsqclname(&rec, h, buf, &len);
    len = sizeof buf;
    clqnsGetClusterGUID(h, buf, &len, 0);
    clqnmh *m = nullptr;
    int32_t memno = -1, size = 4;
    if (clqngsreg(&rec, h, &m, "fz", &memno, 0, 0, 0, 0, &size, 0) == 0) {
      int32_t ev = 0, w[3];
      clqngsupdatepublic(m, "pub", 3, 0);
      clqngsupdategrpprivate(m, "gp", 2, 0);
      clqngspubdata(&rec, h, "fz", memno, buf, sizeof buf, &len, 0);
      clqngspridata(&rec, m, memno, buf, sizeof buf, &len);
      clqngsgrppubdata(h, "fz", buf, sizeof buf, &len, 0);
      clqngsqgrp(&rec, h, "fz", 0, w, 0);
      clqngsgrpstat(&rec, &ev, m, 0, 0, 0, 0, 0, w);
      clqngsmbrstate(m, 1, 0, 0);
      // As long as the group size the registration gave, not a byte more.
      size_t bytes = size_t(size > 0 ? size : 1) / 8 + 1;
      auto *bits = static_cast<uint8_t *>(std::malloc(bytes));
      memset(bits, 0xFF, bytes);
      bits[0] = uint8_t(bits[0] & ~(1u << (memno & 7)));
      clqngsmbrkill(m, &bits, 0, 0x1000);
      std::free(bits);
      clqngsXgrpSharedGrpReg(m, "fz", memno, 0);
      clqngsXgrpSharedGrpDeReg(m, "fz", memno, 0);
      clqngsdereg(&rec, m);
    }
    clqnmh *sh = nullptr;
    if (clqngsshreg(&rec, h, &sh, "fz", -1, 0) == 0) clqngsshdereg(&rec, sh);
    clqnlstrylock(&rec, h, 1, 2);
    clqnlsunlock(&rec, h, 1);
    clqnsterm(&rec, h);
  }
  clszplnh *z = nullptr;
  if (clszpln_Init(&z, 0, 1, 0, nullptr) == 0) {
    char buf[64];
    uint32_t len = 0;
    clszpln_dbmsGetItem(z, 1, sizeof buf, buf, &len);
    clszpln_Term(z);
  }
  int32_t type = 1;
  clsugetconf(nullptr, 0, &type);
  std::vector<char> ctx(clskrx_ctxsize());
  if (clskrx_init_api(ctx.data(), 0, 0, 0, 0, 0) == 0) {
    clskrx_id *id = nullptr;
    clskrx_list *list = nullptr, *result = nullptr;
    clskrx_res *res = nullptr;
    char *value = nullptr;
    if (clskrx_entity_id_create(ctx.data(), "tvk.vxs", 1, &id) == 0 && clskrx_splist_create(ctx.data(), &list) == 0 &&
        clskrx_splist_append(list, id, 0) == 0 && clskrx_reslist_create(ctx.data(), &result) == 0 &&
        clskrx_stat2(list, 1, 0, 0, 0, 0, result) == 0 && clskrx_reslist_first(result, &res) == 0)
      clskrx_res_get_attr(res, "SPFILE", &value);
    clskrx_entity_id_destroy(ctx.data(), &id);
    clskrx_splist_destroy(&list);
    clskrx_reslist_destroy(&result);
    clskrx_term(ctx.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  static Server server;
  static bool env = [] {
    setenv("QUILL_CLQN_ENDPOINTS", server.url().c_str(), 1);
    setenv("QUILL_CLQN_PREFIX", "/fz/", 1);
    setenv("QUILL_CLQN_TIMEOUT_MS", "500", 1);
    setenv("QUILL_CLQN_TTL", "10", 1);
    unsetenv("QUILL_CLQN_NODE");
    return true;
  }();
  (void)env;
  std::string in(reinterpret_cast<const char *>(data), size);
  std::vector<Answer> main, watch;
  for (size_t p = 0; p <= in.size();) {
    size_t sep = in.find("\n#\n", p);
    std::string one = in.substr(p, sep == std::string::npos ? std::string::npos : sep - p);
    size_t nl = one.find('\n');
    std::string line = one.substr(0, nl);
    Answer a{atoi(line.c_str()), nl == std::string::npos ? "" : one.substr(nl + 1)};
    if (a.status < 100 || a.status > 599) a.status = 200;
    (line.find('W') != std::string::npos ? watch : main).push_back(std::move(a));
    if (sep == std::string::npos) break;
    p = sep + 3;
  }
  server.begin(std::move(main), std::move(watch));
  calls();
  server.end();
  return 0;
}
