// Local pipes (skgznp.h): whole messages over AF_UNIX stream sockets bound to a
// path.
#include "osd/skgznp.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char *kDefaultPipe = "/var/tmp/.talvek/master_quillod";
constexpr size_t kHdr = sizeof(skgznp_msg_hdr);

void chkctx(const skgznp_ctx *ctx, const char *fn) {
  if (ctx && ctx->cb_skgznp_ctx) return;
  fprintf(stderr, "%s: no pipe-service context\n", fn);
  abort();
}

// A record with the operation's own code and no system call behind it.
void fill(slos *se, int32_t code, const char *op, uint32_t err, const char *tag) {
  slosFillErr(se, code, err, op, tag);
}

// An operation given an absent or closed pipe: only a programming error gets
// here, so without a stack-dump callback the process stops.
int32_t bad_pipe(skgznp_ctx *ctx, const skgznp_pipe *p, const char *fn) {
  if (p && (p->flags_skgznp_pipe & SKGZNP_OPEN)) return 0;
  skgcb *cb = ctx->cb_skgznp_ctx->skgcb_skgznp_cb;
  if (cb && cb->stackdump_skgcb) {
    cb->stackdump_skgcb(ctx->cb_skgznp_ctx->skgcbctx_skgznp_cb);
  } else {
    fprintf(stderr, "%s: absent or closed pipe\n", fn);
    abort();
  }
  return SKGZNP_ERR_INVAL;
}

void stackdump(skgznp_ctx *ctx) {
  skgcb *cb = ctx->cb_skgznp_ctx->skgcb_skgznp_cb;
  if (cb && cb->stackdump_skgcb) cb->stackdump_skgcb(ctx->cb_skgznp_ctx->skgcbctx_skgznp_cb);
}

int set_bufsizes(int fd) {
  int sz = int(SKGZNP_BUFSZ);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz) != 0) return 1;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz) != 0) return 2;
  return 0;
}

int set_nonblock(int fd) {
  int on = 1;
  return ioctl(fd, FIONBIO, &on);
}

void make_addr(sockaddr_un *sa, const char *path) {
  memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  memcpy(sa->sun_path, path, strlen(path) + 1);
}

// Waits until fd is readable (a closed peer counts: the read then sees the
// end): 0 ready, 1 nothing ready, 2 interrupted, -1 failed.
int wait_readable(int fd, int32_t timeout_ms) {
  pollfd pf{fd, POLLIN, 0};
  int r = poll(&pf, 1, timeout_ms >= 0 ? timeout_ms : -1);
  if (r > 0) return 0;
  if (r == 0) return 1;
  return errno == EINTR ? 2 : -1;
}

// Receives the header, checks it and reads the body. Tags: header receive,
// magic, allocation, body receive, short header, size.
struct ReadTags {
  const char *hdr, *magic, *alloc, *body, *shorthdr, *size;
};

int32_t eof_code(const skgznp_pipe *p) {
  return (p->flags_skgznp_pipe & SKGZNP_SHUT) ? SKGZNP_ERR_SHUTEOF : SKGZNP_ERR_PEERGONE;
}

int32_t read_rest(skgznp_ctx *ctx, skgznp_pipe *p, const skgznp_msg_hdr &hdr, int body_flags,
                  skgznp_msg_hdr **msgp, slos *se, const ReadTags &t) {
  if (hdr.magic_skgznp_msg_hdr != SKGZNP_MAGIC) {
    fill(se, SKGZNP_ERR_MAGIC, "SKGZNP_IS_VALID_MAGIC", hdr.magic_skgznp_msg_hdr, t.magic);
    return SKGZNP_ERR_MAGIC;
  }
  // The size comes from the peer: refuse what no message can be before using it.
  uint32_t total = hdr.size_skgznp_msg_hdr;
  if (total < kHdr || total > p->bufsz_skgznp_pipe) {
    fill(se, SKGZNP_ERR_READ, "SKGZNP_IS_VALID_SIZE", total, t.size);
    return SKGZNP_ERR_READ;
  }
  unsigned char *m = static_cast<unsigned char *>(skgznp_malloc(ctx, total));
  if (!m) {
    fill(se, SKGZNP_ERR_READ, "skgznp_malloc", 0, t.alloc);
    return SKGZNP_ERR_READ;
  }
  memcpy(m, &hdr, kHdr);
  size_t got = kHdr;
  while (got < total) {
    ssize_t n = recv(p->fd_skgznp_pipe, m + got, total - got, body_flags);
    if (n > 0) {
      got += size_t(n);
      continue;
    }
    int32_t rc;
    if (n == 0) {
      rc = eof_code(p);
      fill(se, rc, "recv", 0, t.body);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The header is here; the rest of the message follows it.
      pollfd pf{p->fd_skgznp_pipe, POLLIN, 0};
      if (poll(&pf, 1, -1) >= 0 || errno == EINTR) continue;
      rc = SKGZNP_ERR_READ;
      skgznp_ierr(se, "poll", uint32_t(errno), t.body);
    } else if (errno == ECONNRESET) {
      rc = SKGZNP_ERR_PEERGONE;
      skgznp_ierr(se, "recv", uint32_t(errno), t.body);
    } else {
      rc = SKGZNP_ERR_READ;
      skgznp_ierr(se, "recv", uint32_t(errno), t.body);
    }
    skgznp_mfree(ctx, m);
    return rc;
  }
  *msgp = reinterpret_cast<skgznp_msg_hdr *>(m);
  return 0;
}

uint32_t ld4(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
void st4(unsigned char *p, uint32_t v) { memcpy(p, &v, sizeof v); }

// Whether a server accepts connections on a socket path.
bool listener_alive(const sockaddr_un *sa) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;   // cannot tell: leave the path alone
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr *>(sa), sizeof *sa);
  } while (rc != 0 && errno == EINTR);
  bool alive = rc == 0 || (errno != ECONNREFUSED && errno != ENOENT);
  close(fd);
  return alive;
}

// Header receive result: 0 ok, else an error code already recorded.
int32_t recv_header(skgznp_ctx *ctx, skgznp_pipe *p, int flags, skgznp_msg_hdr *hdr, slos *se,
                    const ReadTags &t, bool nonblock_read) {
  ssize_t n;
  do {
    n = recv(p->fd_skgznp_pipe, hdr, kHdr, flags);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    int32_t rc = eof_code(p);
    fill(se, rc, "recv", 0, t.hdr);
    return rc;
  }
  if (n < 0) {
    if (nonblock_read && (errno == EAGAIN || errno == EWOULDBLOCK)) return SKGZNP_ERR_NOTREADY;
    int32_t rc = errno == ECONNRESET ? SKGZNP_ERR_PEERGONE : SKGZNP_ERR_READ;
    skgznp_ierr(se, "recv", uint32_t(errno), t.hdr);
    return rc;
  }
  if (size_t(n) < kHdr) {
    // Never use header bytes that did not arrive.
    stackdump(ctx);
    fill(se, SKGZNP_ERR_READ, "recv", uint32_t(n), t.shorthdr);
    return SKGZNP_ERR_READ;
  }
  return 0;
}

uint32_t pad4(uint64_t n) { return uint32_t((n + 3u) & ~uint64_t(3)); }

}  // namespace

extern "C" {

void *skgznp_malloc(skgznp_ctx *ctx, size_t size) {
  skgznp_cb *cb = ctx->cb_skgznp_ctx;
  return cb->malloc_skgznp_cb(cb->mctxp_skgznp_cb, size);
}

void skgznp_mfree(skgznp_ctx *ctx, void *ptr) {
  if (!ptr) return;
  skgznp_cb *cb = ctx->cb_skgznp_ctx;
  cb->mfree_skgznp_cb(cb->mctxp_skgznp_cb, ptr);
}

void skgznp_ierr(slos *se, const char *op, uint32_t err, const char *tag) {
  slosFillErr(se, SKGZNP_ERR_SYSCALL, err, op, tag);
}

int32_t skgznp_sanitize_name(const char *name, char *buf, size_t size) {
  if (!name || !*name) name = kDefaultPipe;
  size_t len = strlen(name);
  // A "." or ".." component would place the pipe outside where its name
  // says (a relative name stays under /tmp).
  for (const char *c = name;;) {
    const char *e = strchr(c, '/');
    size_t n = e ? size_t(e - c) : strlen(c);
    if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.')) return SKGZNP_ERR_INVAL;
    if (!e) break;
    c = e + 1;
  }
  if (name[0] == '/') {
    if (len > SKGZNP_MAXABS || len + 1 > size) return SKGZNP_ERR_NAMELEN;
    memcpy(buf, name, len + 1);
    return 0;
  }
  if (len > SKGZNP_MAXREL || len + 6 > size) return SKGZNP_ERR_NAMELEN;
  memcpy(buf, "/tmp/", 5);
  memcpy(buf + 5, name, len + 1);
  return 0;
}

const char *skgznp_get_default_pipename(void) { return kDefaultPipe; }

uint32_t skgznp_get_max_msgsz(skgznp_ctx *ctx, const skgznp_pipe *p) {
  (void)ctx;
  return p ? p->bufsz_skgznp_pipe : SKGZNP_BUFSZ;
}

int32_t skgznp_cbinit(skgcb *cbs, skgcbctx *cbctx, skgznp_malloc_f mallocf, skgznp_mfree_f mfreef,
                      void *mctx, skgznp_cb **cbp, slos *se) {
  if (!mallocf || !mfreef || !cbs) {
    fill(se, SKGZNP_ERR_INVAL, "", 0, "skgznpcbini1");
    return SKGZNP_ERR_INVAL;
  }
  skgznp_cb *cb = static_cast<skgznp_cb *>(mallocf(mctx, sizeof(skgznp_cb)));
  if (!cb) {
    fill(se, SKGZNP_ERR_NOMEM, "mallocfn", 0, "skgznpcbini2");
    return SKGZNP_ERR_NOMEM;
  }
  memset(cb, 0, sizeof *cb);
  cb->skgcb_skgznp_cb = cbs;
  cb->skgcbctx_skgznp_cb = cbctx;
  cb->malloc_skgznp_cb = mallocf;
  cb->mfree_skgznp_cb = mfreef;
  cb->mctxp_skgznp_cb = mctx;
  *cbp = cb;
  return 0;
}

int32_t skgznp_ini(skgznp_cb *cb, skgznp_ctx **ctxp, slos *se) {
  if (!cb) {
    fill(se, SKGZNP_ERR_INVAL, "", 0, "skgznpini1");
    return SKGZNP_ERR_INVAL;
  }
  skgznp_ctx *ctx = static_cast<skgznp_ctx *>(cb->malloc_skgznp_cb(cb->mctxp_skgznp_cb, sizeof *ctx));
  if (!ctx) {
    fill(se, SKGZNP_ERR_NOMEM, "malloc_cb", 0, "skgznpini2");
    return SKGZNP_ERR_NOMEM;
  }
  ctx->cb_skgznp_ctx = cb;
  *ctxp = ctx;
  return 0;
}

int32_t skgznp_fini(skgznp_ctx *ctx, slos *se) {
  if (!ctx) {
    fill(se, SKGZNP_ERR_INVAL, "", 0, "skgznpcln1");
    return SKGZNP_ERR_INVAL;
  }
  skgznp_cb *cb = ctx->cb_skgznp_ctx;
  skgznp_mfree_f mfree = cb->mfree_skgznp_cb;
  void *mctx = cb->mctxp_skgznp_cb;
  mfree(mctx, cb);
  mfree(mctx, ctx);
  return 0;
}

int32_t skgznp_create(skgznp_ctx *ctx, const char *name, int32_t exclusive, skgznp_pipe **pipep,
                      slos *se) {
  chkctx(ctx, "skgznp_create");
  slosClear(se);
  char path[sizeof(sockaddr_un::sun_path)];
  if (int32_t rc = skgznp_sanitize_name(name, path, sizeof path)) {
    fill(se, rc, "", 0, "skgznpcre1");
    return rc;
  }
  // SIGPIPE stays as the process has it: sends use MSG_NOSIGNAL.
  int fd = ssOswSocket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    skgznp_ierr(se, "socket", uint32_t(errno), "skgznpcre2");
    return SKGZNP_ERR_CREATE;
  }
  sockaddr_un sa;
  make_addr(&sa, path);
  bool bound = true;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    int err = errno;
    bool retried = false;
    if (err == EADDRINUSE) {
      if (exclusive == 1) {
        ssOswClose(fd);
        fill(se, SKGZNP_ERR_INUSE, "bind", uint32_t(err), "skgznpcre3");
        return SKGZNP_ERR_INUSE;
      }
      struct stat st;
      if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        if (listener_alive(&sa)) {
          // Another server listens there: the name stays its own; this
          // socket listens without it (on an automatic abstract address,
          // since the system listens only on bound sockets).
          bound = false;
          retried = true;
          sockaddr_un anon{};
          anon.sun_family = AF_UNIX;
          err = bind(fd, reinterpret_cast<sockaddr *>(&anon), sizeof(sa_family_t)) != 0 ? errno : 0;
        } else if (unlink(path) == 0) {
          // A socket left behind by a server that is gone: take it over.
          retried = true;
          err = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ? errno : 0;
        }
      }
    }
    if (!retried || err != 0) {
      ssOswClose(fd);
      skgznp_ierr(se, "bind", uint32_t(err), "skgznpcre4");
      return SKGZNP_ERR_CREATE;
    }
  }
  const char *op = nullptr;
  const char *tag = nullptr;
  int bs = set_bufsizes(fd);
  if (bs == 1) { op = "setsockopt"; tag = "skgznpcre5"; }
  else if (bs == 2) { op = "setsockopt"; tag = "skgznpcre6"; }
  else if (set_nonblock(fd) != 0) { op = "ioctl"; tag = "skgznpcre7"; }
  else if (listen(fd, 5) != 0) { op = "listen"; tag = "skgznpcre8"; }
  if (op) {
    skgznp_ierr(se, op, uint32_t(errno), tag);
    ssOswClose(fd);
    if (bound) unlink(path);
    return SKGZNP_ERR_CREATE;
  }
  skgznp_pipe *p = static_cast<skgznp_pipe *>(skgznp_malloc(ctx, sizeof(skgznp_pipe)));
  char *pathcopy = p ? static_cast<char *>(skgznp_malloc(ctx, strlen(path) + 1)) : nullptr;
  if (!p || !pathcopy) {
    skgznp_mfree(ctx, p);
    ssOswClose(fd);
    if (bound) unlink(path);
    fill(se, SKGZNP_ERR_CREATE, "skgznp_malloc", 0, "skgznpcre9");
    return SKGZNP_ERR_CREATE;
  }
  memcpy(pathcopy, path, strlen(path) + 1);
  p->fd_skgznp_pipe = fd;
  p->bufsz_skgznp_pipe = SKGZNP_BUFSZ;
  p->path_skgznp_pipe = pathcopy;
  p->flags_skgznp_pipe = SKGZNP_OPEN | SKGZNP_NONBLOCKING | (bound ? SKGZNP_OWNPATH : 0u);
  *pipep = p;
  return 0;
}

int32_t skgznp_accept(skgznp_ctx *ctx, skgznp_pipe *lp, int32_t timeout_ms, int32_t nonblock,
                      skgznp_pipe **connp, slos *se) {
  chkctx(ctx, "skgznp_accept");
  slosClear(se);
  if (!lp) {
    stackdump(ctx);
    return SKGZNP_ERR_INVAL;
  }
  int w = wait_readable(lp->fd_skgznp_pipe, timeout_ms);
  if (w == 1) return SKGZNP_ERR_NOTREADY;
  if (w == 2) return SKGZNP_ERR_INTR;
  if (w < 0) {
    skgznp_ierr(se, "poll", uint32_t(errno), "skgznpacc1");
    return SKGZNP_ERR_ACCEPT;
  }
  int fd = accept(lp->fd_skgznp_pipe, nullptr, nullptr);
  if (fd < 0) return SKGZNP_ERR_INTR;
  uint32_t mode = SKGZNP_BLOCKING;
  if (nonblock) {
    if (set_nonblock(fd) != 0) {
      skgznp_ierr(se, "ioctl", uint32_t(errno), "skgznpacc3");
      ssOswClose(fd);
      return SKGZNP_ERR_ACCEPT;
    }
    mode = SKGZNP_NONBLOCKING;
  }
  skgznp_pipe *p = static_cast<skgznp_pipe *>(skgznp_malloc(ctx, sizeof(skgznp_pipe)));
  if (!p) {
    ssOswClose(fd);
    fill(se, SKGZNP_ERR_ACCEPT, "skgznp_malloc", 0, "skgznpacc4");
    return SKGZNP_ERR_ACCEPT;
  }
  p->fd_skgznp_pipe = fd;
  p->bufsz_skgznp_pipe = lp->bufsz_skgznp_pipe;
  p->path_skgznp_pipe = nullptr;
  p->flags_skgznp_pipe = mode | SKGZNP_OPEN | SKGZNP_ACCEPTED;
  *connp = p;
  return 0;
}

int32_t skgznp_connect(skgznp_ctx *ctx, const char *name, int32_t timeout, int32_t nonblock,
                       skgznp_pipe **connp, slos *se) {
  (void)timeout;  // a connect is one attempt
  chkctx(ctx, "skgznp_connect");
  slosClear(se);
  char path[sizeof(sockaddr_un::sun_path)];
  if (int32_t rc = skgznp_sanitize_name(name, path, sizeof path)) {
    fill(se, rc, "", 0, "skgznpcon1");
    return rc;
  }
  int fd = ssOswSocket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    skgznp_ierr(se, "socket", uint32_t(errno), "skgznpcon2");
    return SKGZNP_ERR_CONNECT;
  }
  int bs = set_bufsizes(fd);
  const char *tag = bs == 1 ? "skgznpcon3" : bs == 2 ? "skgznpcon4" : nullptr;
  const char *op = "setsockopt";
  if (!tag && nonblock && set_nonblock(fd) != 0) {
    tag = "skgznpcon5";
    op = "ioctl";
  }
  if (tag) {
    skgznp_ierr(se, op, uint32_t(errno), tag);
    ssOswClose(fd);
    return SKGZNP_ERR_CONNECT;
  }
  sockaddr_un sa;
  make_addr(&sa, path);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    fill(se, SKGZNP_ERR_CONNECT, "connect", uint32_t(errno), "skgznpcon6");
    ssOswClose(fd);
    return SKGZNP_ERR_CONNECT;
  }
  skgznp_pipe *p = static_cast<skgznp_pipe *>(skgznp_malloc(ctx, sizeof(skgznp_pipe)));
  if (!p) {
    ssOswClose(fd);
    fill(se, SKGZNP_ERR_CONNECT, "skgznpmalloc", 0, "skgznpcon7");
    return SKGZNP_ERR_CONNECT;
  }
  p->fd_skgznp_pipe = fd;
  p->bufsz_skgznp_pipe = SKGZNP_BUFSZ;
  p->path_skgznp_pipe = nullptr;
  p->flags_skgznp_pipe = SKGZNP_OPEN | (nonblock ? SKGZNP_NONBLOCKING : SKGZNP_BLOCKING);
  *connp = p;
  return 0;
}

int32_t skgznp_read_msg(skgznp_ctx *ctx, skgznp_pipe *p, int32_t timeout_ms, skgznp_msg_hdr **msgp,
                        slos *se) {
  chkctx(ctx, "skgznp_read_msg");
  if (timeout_ms == 0) return skgznp_read_msg_no_block(ctx, p, msgp, se);
  slosClear(se);
  if (int32_t rc = bad_pipe(ctx, p, "skgznp_read_msg")) return rc;
  *msgp = nullptr;
  static const ReadTags t{"skgznprm2", "skgznprm3", "skgznprm4", "skgznprm5", "skgznprm6",
                          "skgznprm7"};
  int w = wait_readable(p->fd_skgznp_pipe, timeout_ms);
  if (w == 1) return SKGZNP_ERR_NOTREADY;
  if (w == 2) return SKGZNP_ERR_INTR;
  if (w < 0) {
    skgznp_ierr(se, "poll", uint32_t(errno), "skgznprm1");
    return SKGZNP_ERR_READ;
  }
  skgznp_msg_hdr hdr;
  if (int32_t rc = recv_header(ctx, p, 0, &hdr, se, t, false)) return rc;
  return read_rest(ctx, p, hdr, 0, msgp, se, t);
}

int32_t skgznp_read_msg_no_block(skgznp_ctx *ctx, skgznp_pipe *p, skgznp_msg_hdr **msgp, slos *se) {
  chkctx(ctx, "skgznp_read_msg_no_block");
  slosClear(se);
  if (int32_t rc = bad_pipe(ctx, p, "skgznp_read_msg_no_block")) return rc;
  static const ReadTags t{"skgznprmnb1", "skgznprmnb2", "skgznprmnb3", "skgznprmnb4",
                          "skgznprmnb5", "skgznprmnb6"};
  bool blocking = p->flags_skgznp_pipe & SKGZNP_BLOCKING;
  skgznp_msg_hdr hdr;
  if (int32_t rc = recv_header(ctx, p, blocking ? MSG_DONTWAIT : 0, &hdr, se, t, true)) return rc;
  return read_rest(ctx, p, hdr, blocking ? 0 : MSG_WAITALL, msgp, se, t);
}

int32_t skgznp_write_msg(skgznp_ctx *ctx, skgznp_pipe *p, const skgznp_msg_hdr *msg, int32_t nowait,
                         slos *se) {
  chkctx(ctx, "skgznp_write_msg");
  slosClear(se);
  if (int32_t rc = bad_pipe(ctx, p, "skgznp_write_msg")) return rc;
  uint32_t total = msg->size_skgznp_msg_hdr;
  int flags = MSG_NOSIGNAL;
  if ((p->flags_skgznp_pipe & SKGZNP_BLOCKING) && nowait == 1) flags |= MSG_DONTWAIT;
  ssize_t n;
  do {
    n = send(p->fd_skgznp_pipe, msg, total, flags);
  } while (n < 0 && errno == EINTR);
  if (n == ssize_t(total)) return 0;
  if (n >= 0) {
    fill(se, SKGZNP_ERR_WRITE, "send", uint32_t(n), "skgznpwm4");
    return SKGZNP_ERR_WRITE;
  }
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    skgznp_ierr(se, "send", uint32_t(err), "skgznpwm1");
    return SKGZNP_ERR_WOULDBLOCK;
  }
  if (err == EPIPE || err == ECONNRESET) {
    skgznp_ierr(se, "send", uint32_t(err), "skgznpwm2");
    return SKGZNP_ERR_PEERGONE;
  }
  skgznp_ierr(se, "send", uint32_t(err), "skgznpwm3");
  return SKGZNP_ERR_WRITE;
}

void skgznp_release_msg(skgznp_ctx *ctx, skgznp_msg_hdr *msg) {
  chkctx(ctx, "skgznp_release_msg");
  skgznp_mfree(ctx, msg);
}

int32_t skgznp_shutdown(skgznp_ctx *ctx, skgznp_pipe *p) {
  chkctx(ctx, "skgznp_shutdown");
  if (int32_t rc = bad_pipe(ctx, p, "skgznp_shutdown")) return rc;
  if (!(p->flags_skgznp_pipe & SKGZNP_SHUT)) {
    shutdown(p->fd_skgznp_pipe, SHUT_RDWR);
    p->flags_skgznp_pipe |= SKGZNP_SHUT;
  }
  return 0;
}

int32_t skgznp_close(skgznp_ctx *ctx, skgznp_pipe *p, slos *se) {
  chkctx(ctx, "skgznp_close");
  if (int32_t rc = bad_pipe(ctx, p, "skgznp_close")) return rc;
  if (!(p->flags_skgznp_pipe & SKGZNP_SHUT)) {
    shutdown(p->fd_skgznp_pipe, SHUT_RDWR);
    p->flags_skgznp_pipe |= SKGZNP_SHUT;
  }
  int32_t rc = 0;
  if (ssOswClose(p->fd_skgznp_pipe) != 0) {
    skgznp_ierr(se, "close", uint32_t(errno), "skgznpclo1");
    rc = SKGZNP_ERR_CLOSE;
  } else if (p->flags_skgznp_pipe & SKGZNP_OWNPATH) {
    if (p->path_skgznp_pipe && unlink(p->path_skgznp_pipe) != 0) {
      skgznp_ierr(se, "unlink", uint32_t(errno), "skgznpclo2");
      rc = SKGZNP_ERR_CLOSE;
    }
  }
  skgznp_mfree(ctx, p->path_skgznp_pipe);
  p->flags_skgznp_pipe = 0;
  skgznp_mfree(ctx, p);
  return rc;
}

int32_t skgznp_chmod_pipe(skgznp_ctx *ctx, const char *name, int32_t mode, slos *se) {
  chkctx(ctx, "skgznp_chmod_pipe");
  mode_t m;
  switch (mode) {
    case 1: m = 0700; break;
    case 2: m = 0770; break;
    case 3: m = 0777; break;
    default:
      slosFillInt(se, "skgznpchmod1");
      slosOtherInfo(se, "invalid skgznp_mode");
      return SKGZNP_ERR_INVAL;
  }
  char path[sizeof(sockaddr_un::sun_path)];
  if (int32_t rc = skgznp_sanitize_name(name, path, sizeof path)) {
    fill(se, rc, "", 0, "skgznpchmod2");
    return rc;
  }
  if (chmod(path, m) != 0) {
    skgznp_ierr(se, "chmod", uint32_t(errno), "skgznpchmod3");
    return SKGZNP_ERR_SYSCALL;
  }
  return 0;
}

int32_t skgznp_rm_pipe(skgznp_ctx *ctx, const char *name, slos *se) {
  chkctx(ctx, "skgznp_rm_pipe");
  char path[sizeof(sockaddr_un::sun_path)];
  if (int32_t rc = skgznp_sanitize_name(name, path, sizeof path)) {
    fill(se, rc, "", 0, "skgznprmpipe1");
    return rc;
  }
  if (unlink(path) != 0 && errno != ENOENT) {
    skgznp_ierr(se, "unlink", uint32_t(errno), "skgznprmpipe2");
    return SKGZNP_ERR_RMPIPE;
  }
  return 0;
}

void *skgznp_add_frag(skgznp_ctx *ctx, skgznp_msg_hdr *msg, uint32_t k, uint32_t count,
                      uint32_t size) {
  (void)ctx;
  unsigned char *m = reinterpret_cast<unsigned char *>(msg);
  unsigned char *table = m + msg->frgoff_skgznp_msg_hdr;
  uint32_t off;
  if (k <= 1) {
    k = 1;
    uint32_t n = ld4(table);
    off = msg->frgoff_skgznp_msg_hdr + (n ? 4u * (n + 1u) : 8u);
  } else {
    uint32_t prev = ld4(table + 4u * (k - 1));
    off = prev + pad4(8ull + uint64_t(ld4(m + prev)) * ld4(m + prev + 4));
  }
  st4(table + 4u * k, off);
  st4(m + off, count);
  st4(m + off + 4, size);
  return m + off;
}

// Offsets and counts come from the peer and need not be aligned: every
// field of the fragment area is read bytewise.
uint32_t skgznp_get_msg_frags(skgznp_ctx *ctx, const skgznp_msg_hdr *msg, uint32_t capacity,
                              void **frags) {
  (void)ctx;
  const unsigned char *m = reinterpret_cast<const unsigned char *>(msg);
  const uint64_t total = msg->size_skgznp_msg_hdr;
  const uint64_t toff = msg->frgoff_skgznp_msg_hdr;
  if (toff < kHdr || toff + 4 > total) return 0;
  const unsigned char *table = m + toff;
  uint32_t n = ld4(table);
  uint32_t placed = 0;
  for (uint32_t i = 1; i <= n && placed < capacity; ++i) {
    if (toff + 4ull * (i + 1) > total) break;
    uint64_t off = ld4(table + 4ull * i);
    if (off < kHdr || off + 8 > total) break;
    uint64_t count = ld4(m + off);
    // Elements of size 0 take no room: bound their count by the message,
    // so that a caller's element array sized by the message suffices.
    if (count > total || off + 8 + count * ld4(m + off + 4) > total) break;
    frags[placed++] = const_cast<unsigned char *>(m + off);
  }
  return placed;
}

uint32_t skgznp_decode_frag(skgznp_ctx *ctx, void *frag, void **elems) {
  (void)ctx;
  unsigned char *fh = static_cast<unsigned char *>(frag);
  uint32_t count = ld4(fh), size = ld4(fh + 4);
  unsigned char *base = fh + 8;
  for (uint32_t i = 0; i < count; ++i) elems[i] = base + size_t(i) * size;
  return count;
}

}  // extern "C"
