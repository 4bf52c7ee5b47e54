#include "platform/clqn/clqn.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/clqn/clqnp.h"

using clqnp::Msg;

struct clqnh {
  int fd;
  void *actx;
  clqnalloc_f alloc;
  clqnfree_f free;
};

struct clqnmh {
  clqnh *h;
  int64_t id;
};

// The one connection to the daemon named by QUILL_CLQN_SOCKET, for both
// client libraries; -1 when it cannot be reached.
int clqnp::connect_service() {
  const char *path = getenv("QUILL_CLQN_SOCKET");
  if (!path || !*path) return -1;
  sockaddr_un sa{};
  if (strlen(path) >= sizeof sa.sun_path) return -1;
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  int fd = ssOswSocket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ssOswClose(fd);
    return -1;
  }
  return fd;
}

namespace {

constexpr int32_t kNotActive = 11;

void fill(slos *rec, int32_t op, int32_t status) {
  if (!rec || status == 0) return;
  slosFillErr(rec, status, 0, clqnp::kNames[op], clqnp::kNames[op]);
}

// One request and its answer over fd; a broken connection answers 11.
Msg exchange(int fd, int32_t op, std::vector<int64_t> n, std::vector<std::string> s = {}) {
  Msg q;
  q.code = op;
  q.n = std::move(n);
  q.s = std::move(s);
  Msg r;
  if (fd < 0 || !clqnp::write_all(fd, clqnp::encode(q)) || !clqnp::read_msg(fd, r)) {
    r = Msg{};
    r.code = kNotActive;
  }
  return r;
}

Msg call(slos *rec, clqnh *h, int32_t op, std::vector<int64_t> n, std::vector<std::string> s = {}) {
  Msg r = exchange(h ? h->fd : -1, op, std::move(n), std::move(s));
  fill(rec, op, r.code);
  return r;
}

Msg mcall(slos *rec, clqnmh *m, int32_t op, std::vector<int64_t> n, std::vector<std::string> s = {}) {
  if (!m) {
    Msg r;
    r.code = 16;
    fill(rec, op, r.code);
    return r;
  }
  n.insert(n.begin(), m->id);
  return call(rec, m->h, op, std::move(n), std::move(s));
}

std::string text(const char *s) { return s ? std::string(s) : std::string(); }

// Copies a data answer into the caller's buffer and reports its length.
int32_t data_out(const Msg &r, void *buf, uint32_t size, uint32_t *len) {
  if (len) *len = uint32_t(r.num(0));
  if (r.code == 0) {
    const std::string &d = r.str(0);
    if (d.size() > size || (!buf && !d.empty())) return 13;
    if (!d.empty()) memcpy(buf, d.data(), d.size());
  }
  return r.code;
}

clqnmh *new_handle(clqnh *h, int64_t id) {
  auto *m = static_cast<clqnmh *>(h->alloc(h->actx, sizeof(clqnmh)));  // member or shared handle
  if (m) {
    m->h = h;
    m->id = id;
  }
  return m;
}

void free_handle(clqnmh *m) {
  if (m) m->h->free(m->h->actx, m);
}

int32_t update(clqnmh *m, int32_t op, const void *data, uint32_t len, uint32_t flags) {
  if (!data && len) return 16;
  return mcall(nullptr, m, op, {int64_t(flags)}, {std::string(static_cast<const char *>(data), data ? len : 0)}).code;
}

}  // namespace

extern "C" {

int32_t clqnsinit(slos *rec, clqnh **h, uint16_t version[2], const clqninitblk *blk, uint32_t flags) {
  if (!h || !version || !blk || !blk->alloc || !blk->free) return 16;
  *h = nullptr;
  int fd = clqnp::connect_service();
  if (fd < 0) {
    fill(rec, clqnp::INIT, kNotActive);
    return kNotActive;
  }
  Msg r = exchange(fd, clqnp::INIT, {version[0], version[1], int64_t(flags)});
  if (r.code != 0) {
    ssOswClose(fd);
    fill(rec, clqnp::INIT, r.code);
    return r.code;
  }
  auto *c = static_cast<clqnh *>(blk->alloc(blk->actx, sizeof(clqnh)));  // client handle
  if (!c) {
    ssOswClose(fd);
    fill(rec, clqnp::INIT, 4);
    return 4;
  }
  c->fd = fd;
  c->actx = blk->actx;
  c->alloc = blk->alloc;
  c->free = blk->free;
  version[0] = uint16_t(r.num(0));
  version[1] = uint16_t(r.num(1));
  *h = c;
  return 0;
}

int32_t clqnsterm(slos *rec, clqnh *h) {
  if (!h) return 16;
  int32_t st = call(rec, h, clqnp::TERM, {}).code;
  ssOswClose(h->fd);
  h->free(h->actx, h);
  return st;
}

int32_t clqnsdebug(clqnh *h, int32_t level) { return call(nullptr, h, clqnp::DEBUG, {level}).code; }

int32_t clqnstrace(slos *rec, clqnh *h, uint16_t level, uint32_t flags) {
  return call(rec, h, clqnp::TRACE, {level, int64_t(flags)}).code;
}

int32_t clqnsattrib(slos *rec, clqnh *h, int32_t attr, int32_t *value) {
  Msg r = call(rec, h, clqnp::ATTRIB, {attr});
  if (r.code == 0 && value) *value = int32_t(r.num(0));
  return r.code;
}

static int32_t word_query(clqnh *h, int32_t op, uint32_t *out, uint32_t reserved) {
  if (!out || reserved) return 16;
  Msg r = call(nullptr, h, op, {});
  if (r.code == 0) *out = uint32_t(r.num(0));
  return r.code;
}

int32_t clqnsrecoverytime(clqnh *h, uint32_t *out, uint32_t reserved) {
  return word_query(h, clqnp::RECOVERYTIME, out, reserved);
}
int32_t clqnsgeticin(clqnh *h, uint32_t *out, uint32_t reserved) {
  return word_query(h, clqnp::GETICIN, out, reserved);
}
int32_t clqnnsLocalNodeID(clqnh *h, uint32_t *out, uint32_t reserved) {
  return word_query(h, clqnp::LOCALNODEID, out, reserved);
}

int32_t clqnsGetClusterGUID(clqnh *h, char *buf, uint32_t *len, uint32_t flags) {
  if (!buf || !len) return 16;
  Msg r = call(nullptr, h, clqnp::GUID, {int64_t(*len), int64_t(flags)});
  return data_out(r, buf, *len, len);
}

int32_t clqnnsqlnum(slos *rec, clqnh *h, int32_t *num) {
  Msg r = call(rec, h, clqnp::QLNUM, {});
  if (r.code == 0 && num) *num = int32_t(r.num(0));
  return r.code;
}

int32_t clqnnsqvnodes(slos *rec, clqnh *h, uint8_t *vec, uint32_t max, uint32_t *out) {
  Msg r = call(rec, h, clqnp::QVNODES, {int64_t(max)});
  if (r.code == 0) {
    const std::string &v = r.str(0);
    memset(vec, 0, (max + 7) / 8);
    memcpy(vec, v.data(), std::min<size_t>(v.size(), (max + 7) / 8));
    if (out) *out = 0;
  }
  return r.code;
}

int32_t clqnnsqanum(slos *rec, clqnh *h, const char *name, int32_t *num) {
  Msg r = call(rec, h, clqnp::QANUM, {}, {text(name)});
  if (r.code == 0 && num) *num = int32_t(r.num(0));
  return r.code;
}

int32_t clqnnsqname(slos *rec, clqnh *h, int32_t node, char *buf, uint32_t size, uint32_t *len) {
  // One byte of the buffer is kept for the terminator.
  Msg r = call(rec, h, clqnp::QNAME, {node, size ? int64_t(size) - 1 : -1});
  int32_t st = data_out(r, buf, size, len);
  if (st == 0 && buf) buf[r.str(0).size()] = '\0';
  return st;
}

int32_t clqnnsqclname(slos *rec, clqnh *h, char *buf, uint32_t *len) {
  if (rec) slosClear(rec);
  if (!buf || !len) return 16;
  uint32_t size = *len;
  Msg r = call(rec, h, clqnp::QCLNAME, {size ? int64_t(size) - 1 : -1});
  int32_t st = data_out(r, buf, size, len);
  if (st == 0) buf[r.str(0).size()] = '\0';
  return st;
}

int32_t clqngsreg(slos *rec, clqnh *h, clqnmh **m, const char *name, int32_t *memno, uintptr_t,
                  uintptr_t, uintptr_t, uintptr_t, int32_t *grpsize, uint32_t flags) {
  if (!h || !m || !name || !memno) return 16;
  Msg r = call(rec, h, clqnp::REG, {*memno, grpsize ? *grpsize : 0, int64_t(flags)}, {name});
  if (r.code != 0) return r.code;
  clqnmh *mh = new_handle(h, r.num(0));
  if (!mh) {
    exchange(h->fd, clqnp::DEREG, {r.num(0)});
    fill(rec, clqnp::REG, 1);
    return 1;
  }
  *m = mh;
  *memno = int32_t(r.num(1));
  if (grpsize) *grpsize = int32_t(r.num(2));
  return 0;
}

int32_t clqngsdereg(slos *rec, clqnmh *m) {
  int32_t st = mcall(rec, m, clqnp::DEREG, {}).code;
  free_handle(m);
  return st;
}

int32_t clqngsshreg(slos *rec, clqnh *h, clqnmh **sh, const char *name, int32_t memno, uint32_t flags) {
  if (!h || !sh || !name) return 16;
  Msg r = call(rec, h, clqnp::SHREG, {memno, int64_t(flags)}, {name});
  if (r.code != 0) return r.code;
  clqnmh *s = new_handle(h, r.num(0));
  if (!s) {
    fill(rec, clqnp::SHREG, 1);
    return 1;
  }
  *sh = s;
  return 0;
}

int32_t clqngsshdereg(slos *rec, clqnmh *sh) {
  int32_t st = mcall(rec, sh, clqnp::SHDEREG, {}).code;
  free_handle(sh);
  return st;
}

int32_t clqngsXgrpSharedGrpReg(clqnmh *m, const char *name, int32_t memno, uint32_t flags) {
  if (!m || !name) return 16;
  return call(nullptr, m->h, clqnp::XGREG, {memno, int64_t(flags)}, {name}).code;
}

int32_t clqngsXgrpSharedGrpDeReg(clqnmh *m, const char *name, int32_t memno, uint32_t) {
  if (!m || !name) return 16;
  return call(nullptr, m->h, clqnp::XGDEREG, {0, memno}, {name}).code;
}

int32_t clqngsXgrpSharedMbrReg(clqnmh *m, clqnmh **out, const char *name, int32_t memno, uint32_t flags) {
  if (!m || !out || !name) return 16;
  Msg r = call(nullptr, m->h, clqnp::XMREG, {memno, int64_t(flags)}, {name});
  if (r.code != 0) return r.code;
  clqnmh *x = new_handle(m->h, r.num(0));
  if (!x) return 1;
  *out = x;
  return 0;
}

int32_t clqngsXgrpSharedMbrDeReg(clqnmh *xm, uint32_t) {
  int32_t st = mcall(nullptr, xm, clqnp::XMDEREG, {}).code;
  free_handle(xm);
  return st;
}

int32_t clqngsupdatepublic(clqnmh *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, clqnp::UPDPUB, data, len, flags);
}
int32_t clqngsupdategrppublic(clqnmh *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, clqnp::UPDGRPPUB, data, len, flags);
}
int32_t clqngsupdateprivate(clqnmh *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, clqnp::UPDPRI, data, len, flags);
}
int32_t clqngsupdategrpprivate(clqnmh *m, const void *data, uint32_t len, uint32_t flags) {
  return update(m, clqnp::UPDGRPPRI, data, len, flags);
}

int32_t clqngspubdata(slos *rec, clqnh *h, const char *name, int32_t memno, void *buf, uint32_t size,
                      uint32_t *len, uint32_t flags) {
  Msg r = call(rec, h, clqnp::PUBDATA, {memno, size, int64_t(flags)}, {text(name)});
  return data_out(r, buf, size, len);
}

int32_t clqngspridata(slos *rec, clqnmh *m, int32_t memno, void *buf, uint32_t size, uint32_t *len) {
  Msg r = mcall(rec, m, clqnp::PRIDATA, {memno, size});
  return data_out(r, buf, size, len);
}

int32_t clqngsgrppubdata(clqnh *h, const char *name, void *buf, uint32_t size, uint32_t *len,
                         uint32_t flags) {
  Msg r = call(nullptr, h, clqnp::GRPPUBDATA, {size, int64_t(flags)}, {text(name)});
  return data_out(r, buf, size, len);
}

int32_t clqngsgrppridata(clqnmh *m, void *buf, uint32_t size, uint32_t *len, uint32_t) {
  Msg r = mcall(nullptr, m, clqnp::GRPPRIDATA, {size});
  return data_out(r, buf, size, len);
}

int32_t clqngsqgrp(slos *rec, clqnh *h, const char *name, uintptr_t, int32_t out[3], uint32_t flags) {
  Msg r = call(rec, h, clqnp::QGRP, {int64_t(flags)}, {text(name)});
  if (r.code == 0 && out)
    for (int i = 0; i < 3; ++i) out[i] = int32_t(r.num(size_t(i)));
  return r.code;
}

int32_t clqngsgrpstat(slos *rec, int32_t *event, clqnmh *m, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                      uintptr_t, int32_t out[3]) {
  Msg r = mcall(rec, m, clqnp::GRPSTAT, {});
  if (r.code == 0) {
    if (event) *event = int32_t(r.num(0));
    if (out)
      for (int i = 0; i < 3; ++i) out[i] = int32_t(r.num(size_t(i) + 1));
  }
  return r.code;
}

int32_t clqngsmbrstate(clqnmh *m, int32_t kind, uintptr_t, uintptr_t) {
  return mcall(nullptr, m, clqnp::MBRSTATE, {kind}).code;
}

int32_t clqngsmbrkill(clqnmh *m, void *, uintptr_t, uint32_t flags) {
  return mcall(nullptr, m, clqnp::MBRKILL, {int64_t(flags)}).code;
}

int32_t clqngsgetgrpgblunique(clqnmh *m, uintptr_t, uintptr_t, uintptr_t) {
  return mcall(nullptr, m, clqnp::GGUNQ, {}).code;
}

int32_t clqngsumemid(slos *rec, clqnmh *m, uintptr_t, uintptr_t) {
  return mcall(rec, m, clqnp::UMEMID, {}).code;
}

int32_t clqngsSetFencing(clqnmh *m, int32_t kind, uintptr_t, uintptr_t) {
  return mcall(nullptr, m, clqnp::SETFENCING, {kind}).code;
}

int32_t clqnlsshrlock(slos *rec, clqnh *h, uint32_t id) { return call(rec, h, clqnp::SHRLOCK, {id}).code; }
int32_t clqnlsmutexlock(slos *rec, clqnh *h, uint32_t id) {
  return call(rec, h, clqnp::MUTEXLOCK, {id}).code;
}
int32_t clqnlstrylock(slos *rec, clqnh *h, uint32_t id, int32_t mode) {
  return call(rec, h, clqnp::TRYLOCK, {id, mode}).code;
}
int32_t clqnlsunlock(slos *rec, clqnh *h, uint32_t id) { return call(rec, h, clqnp::UNLOCK, {id}).code; }

int32_t clqnctl_fail(const char *op, int32_t status, int64_t event) {
  int fd = clqnp::connect_service();
  if (fd < 0) return kNotActive;
  Msg r = exchange(fd, clqnp::CTL_FAIL, {status, event}, {text(op)});
  ssOswClose(fd);
  return r.code;
}

void xipcDumpF(const char *func, const char *src, int32_t line, uint64_t objid, uint32_t flags) {
  const char *path = getenv("QUILL_XIPC_DUMP_LOG");
  if (!path || !*path) return;
  int fd = ssOswOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  char buf[256];
  int n = snprintf(buf, sizeof buf, "xipc dump %s %s %d 0x%llx 0x%x\n", func ? func : "", src ? src : "",
                   line, static_cast<unsigned long long>(objid), flags);
  if (n > 0) {
    ssize_t w = write(fd, buf, std::min<size_t>(size_t(n), sizeof buf - 1));
    (void)w;
  }
  ssOswClose(fd);
}

}  // extern "C"
