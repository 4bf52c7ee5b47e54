// A SOAP call whose peer answers with arbitrary bytes: the rest of the
// input after its first byte is the whole HTTP answer (status line, head
// and body) that a loopback peer writes before it closes the connection.
// The first byte picks the context's version (bit 0) and the reply buffer:
// the connection's own, growing one (bits 1-2 zero) or the caller's buffer
// of 64, 700 or 8192 bytes. A call answers a reply or an error, never both
// nor neither, and a reply is walked as a caller reads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "client/xmlsoap.h"
#include "fuzz/driver/fuzzsoap.h"
#include "platform/xml/xml.h"

namespace {

// The peer: each connection's request is read (the connection check sends
// none) and answered with the current answer, then closed.
struct Peer {
  int lfd = -1;
  int port = 0;
  std::mutex mu;
  std::string answer;
  Peer() {
    lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd, 16) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      std::abort();
    port = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  // The request's head and its Content-Length body, or whatever came
  // before the client closed or went quiet.
  static bool read_request(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
      size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t cl = got.find("Content-Length: ");
        size_t want = cl == std::string::npos ? 0 : std::strtoull(got.c_str() + cl + 16, nullptr, 10);
        if (got.size() >= head + 4 + want) return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, size_t(n));
    }
  }
  void serve() {
    for (;;) {
      int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (read_request(fd)) {
        std::string a;
        {
          std::lock_guard<std::mutex> g(mu);
          a = answer;
        }
        size_t off = 0;
        while (off < a.size()) {
          ssize_t n = send(fd, a.data() + off, a.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += size_t(n);
        }
        shutdown(fd, SHUT_WR);
        // Until the client has read it all and closed.
        char sink[512];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 2000) > 0 && read(fd, sink, sizeof sink) > 0) {
        }
      }
      close(fd);
    }
  }
};

struct Ctx : fz::SoapCtx {
  Peer peer;
  std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/soap";
  Ctx() {
    for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
  }
};

XmlNode *request(xmlsoapctx *c) {
  int err = 0;
  XmlNode *m = XmlSoapCreateMsg(c, &err);
  if (!m || err) std::abort();
  XmlSoapAddBodyElement(c, m, "p:Op", "urn:p", &err);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static Ctx ctx;
  xmlsoapctx *c = ctx.c[data[0] & 1];
  {
    std::lock_guard<std::mutex> g(ctx.peer.mu);
    ctx.peer.answer.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
  }
  static const size_t kRoom[4] = {0, 64, 700, 8192};
  const size_t room = kRoom[(data[0] >> 1) & 3];
  // Exactly room bytes, so the sanitizers see a write past the end.
  char *rbuf = room ? static_cast<char *>(std::malloc(room)) : nullptr;
  int err = 0;
  xmlsoapcon *con =
      XmlSoapCreateConnection(c, &err, 1, ctx.url.c_str(), rbuf, room, nullptr, 0, static_cast<const char *>(nullptr));
  if (!con) std::abort();
  XmlNode *m = request(c);
  err = 0;
  XmlNode *reply = XmlSoapCall(c, con, m, &err);
  if (!reply == !err) std::abort();
  if (reply) {
    int e = 0;
    XmlSoapGetBody(c, reply, &e);
    XmlSoapHasFault(c, reply, &e);
    const char *code = nullptr, *reason = nullptr, *lang = nullptr, *node = nullptr, *role = nullptr;
    XmlNode *detail = nullptr;
    XmlSoapGetFault(c, reply, &code, &reason, &lang, &node, &role, &detail);
    XmlSoapDestroyMsg(c, reply);
  } else {
    int uerr = 0;
    const char *umsg = nullptr;
    XmlSoapError(c, con, nullptr, &uerr, &umsg);
  }
  XmlSoapDestroyMsg(c, m);
  if (XmlSoapDestroyConnection(c, con) != 0) std::abort();
  std::free(rbuf);
  return 0;
}
