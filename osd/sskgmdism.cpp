// The memory-locking process: start-up by double fork and execv, the record
// exchange over two pipes, and the memory service's requests.
#include "osd/skgdism.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "osd/skgmrlm.h"
#include "osd/sl.h"
#include "osd/slrac.h"
#include "osd/sskgm.h"

namespace {

int reqfd = -1;  // write end of the locking process's input
int repfd = -1;  // read end of its output

void set(skgdism_rep *r, uint32_t status, uint32_t err, uint32_t loc, uint32_t value = 0) {
  r->status = status;
  r->err = err;
  r->location = loc;
  r->value = value;
}

ssize_t read_once(int fd, void *buf, size_t n) {
  ssize_t r;
  do r = read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

// A write to a locking process that died fails with EPIPE instead of
// killing the caller with SIGPIPE.
ssize_t write_nosig(int fd, const void *buf, size_t n) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t r;
  do r = write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  int err = errno;
  if (r < 0 && err == EPIPE) {
    struct timespec zero = {0, 0};
    sigtimedwait(&pipe, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return r;
}

void close_pair() {
  if (reqfd >= 0) close(reqfd);
  if (repfd >= 0) close(repfd);
  reqfd = repfd = -1;
}

// The program path and argument 0: "<home>/bin/tvkdism" and "tvk_dism_<id>".
// The home must be an absolute directory name and the id a plain name.
bool program(char *path, size_t psize, char *arg0, size_t asize) {
  char home[513];
  slerc r;
  size_t n = 0;
  sltln(&r, "?", 1, home, sizeof home - 1, &n);
  if (r.slercoer != 0 || n == 0 || home[0] != '/') return false;
  home[n] = '\0';
  const char *sid = getenv("TALVEK_SID");
  if (!sskgm_sid_ok(sid)) return false;
  int a = snprintf(path, psize, "%s/bin/%s", home, "tvkdism");
  int b = snprintf(arg0, asize, "tvk_dism_%s", sid);
  return a > 0 && size_t(a) < psize && b > 0 && size_t(b) < asize;
}

[[noreturn]] void grandchild(int in, int out, const char *path, const char *arg0) {
  // Out of the way of 0, 1 and 2 first.
  in = fcntl(in, F_DUPFD, 10);
  out = fcntl(out, F_DUPFD, 10);
  close(0);
  close(1);
  close(2);
  if (in < 0 || out < 0 || dup2(in, 0) != 0 || dup2(out, 1) != 1) _exit(128);
  close(in);
  close(out);
  const char *argv[] = {arg0, nullptr};
  execv(path, const_cast<char *const *>(argv));
  skgdism_rep st;
  memset(&st, 0, sizeof st);
  st.magic = SKGDISM_REP_MAGIC;
  st.version = SKGDISM_VERSION;
  st.status = SKGDISM_EEXEC;
  st.err = uint32_t(errno);
  st.trailer = SKGDISM_REQ_MAGIC;
  ssize_t w = write(1, &st, sizeof st);
  (void)w;
  _exit(128);
}

uint32_t window_top() { return sskgmhmem == SKGM_HMEM ? SKGM_SLOT_TOP_HMEM : SKGM_SLOT_TOP; }

// The record's 4-byte addresses can only hold the stable window.
bool in_window(uintptr_t a, uint64_t len) {
  return a >= SKGM_SLOT_BASE && a < window_top() && len <= uint64_t(window_top()) - a;
}

bool tracing() {
  char out[64];
  slerc r;
  size_t n = 0;
  sltln(&r, "${TVKDISM_TRC}", 14, out, sizeof out - 1, &n);
  if (r.slercoer != 0) return false;
  out[n] = '\0';
  return strncmp(out, "on", 2) == 0;
}

void start_failed(slerc *e, skgm_cx *ctx, const skgdism_rep &st, bool report) {
  e->slercoer = SKGM_EINVAL;
  e->slercerrno = int32_t(st.err);
  e->slercose[0] = 110;
  e->slercose[1] = st.location;
  e->slercose[2] = 0;
  if (!ctx || !report) return;
  char text[256];
  const char *msg = strerror_r(int(st.err), text, sizeof text);
  if (st.status == SKGDISM_ESTART || st.status == SKGDISM_EEXEC)
    sskgm_alert(ctx,
          "WARNING: -------------------------------\nWARNING: %s did not start up correctly.\n  Dynamic ISM can "
          "not be locked.----------------------------------------\n",
          "tvkdism");
  if (st.status == SKGDISM_ESTART && st.location == 1)
    sskgm_alert(ctx, "Creation of child failed. Error is %d: %s\n", int(st.err), msg);
  else if (st.status == SKGDISM_ESTART && st.location == 2)
    sskgm_alert(ctx, "Creation of grandchild failed. Error is %d: %s\n", int(st.err), msg);
  else if (st.status == SKGDISM_EEXEC)
    sskgm_alert(ctx, "Exec of tvkdism failed. Error is %d: %s\n", int(st.err), msg);
  else
    sskgm_alert(ctx, "tvkdism creation failed for unknown reasons %d %d %d\n", int(st.err), int(st.location),
          int(st.value));
}

bool send_op(slerc *e, skgm_cx *ctx, uint32_t op, uint32_t segid, uintptr_t base, uint32_t flags, uintptr_t start,
             uint64_t len, uint32_t loc, skgdism_rep *rep) {
  skgdism_req req;
  memset(&req, 0, sizeof req);
  req.op = op;
  req.segid = segid;
  req.base = uint32_t(base);
  req.flags = flags;
  req.start = uint32_t(start);
  req.len = uint32_t(len);
  req.location = uint16_t(loc);
  return sskgmdism_rw_lckmstr(e, ctx, &req, rep) && rep->status == SKGDISM_OK;
}

void refuse(slerc *e, uintptr_t a) {
  e->slercoer = SKGM_EINVAL;
  e->slercerrno = EINVAL;
  e->slercose[0] = 111;
  e->slercose[1] = uint32_t(a);
  e->slercose[2] = uint32_t(uint64_t(a) >> 32);
}

}  // namespace

extern "C" {

int skgdism_check_reply(skgdism_rep *rep, size_t n) {
  if (n < sizeof *rep) {
    set(rep, SKGDISM_ERECV, 0, 2, uint32_t(n));
    return 0;
  }
  if (rep->magic != SKGDISM_REP_MAGIC) {
    uint32_t got = rep->magic;
    set(rep, SKGDISM_ERECV, 0, 3, got);
    return 0;
  }
  if (rep->trailer != SKGDISM_REQ_MAGIC) {
    uint32_t got = rep->trailer;
    set(rep, SKGDISM_ERECV, 0, 4, got);
    return 0;
  }
  return rep->status != SKGDISM_ESEND && rep->status != SKGDISM_ERECV ? 1 : 0;
}

int skgdism_create(skgdism_rep *st) {
  memset(st, 0, sizeof *st);
  char path[600], arg0[300];
  if (!program(path, sizeof path, arg0, sizeof arg0)) {
    set(st, SKGDISM_EEXEC, ENOENT, 3);
    return 0;
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    set(st, 0, uint32_t(errno), 0);
    return 0;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    set(st, 0, uint32_t(errno), 0);
    close(in[0]);
    close(in[1]);
    return 0;
  }
  pid_t pid = fork();
  if (pid < 0) {
    set(st, SKGDISM_ESTART, uint32_t(errno), 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    return 0;
  }
  if (pid == 0) {
    pid_t g = fork();
    if (g != 0) _exit(g < 0 ? 1 : 0);
    close(in[1]);
    close(out[0]);
    grandchild(in[0], out[1], path, arg0);
  }
  close(in[0]);
  close(out[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ssize_t n = read_once(out[0], st, sizeof *st);
  int ok = 0;
  if (n < 0) set(st, SKGDISM_ESTART, uint32_t(errno), 4);
  else if (size_t(n) < sizeof *st) set(st, SKGDISM_ESTART, uint32_t(n), 5);
  else if (st->magic != SKGDISM_REP_MAGIC) set(st, SKGDISM_ESTART, st->magic, 6);
  else if (st->trailer != SKGDISM_REQ_MAGIC) set(st, SKGDISM_ESTART, st->trailer, 7);
  else if (st->status == SKGDISM_EEXEC) st->location = 3;
  else if (st->status != SKGDISM_OK) set(st, SKGDISM_ESTART, st->status, 8);
  else ok = 1;
  if (!ok) {
    close(in[1]);
    close(out[0]);
    return 0;
  }
  close_pair();
  reqfd = fcntl(in[1], F_DUPFD_CLOEXEC, 3);
  repfd = fcntl(out[0], F_DUPFD_CLOEXEC, 3);
  close(in[1]);
  close(out[0]);
  if (reqfd < 0 || repfd < 0) {
    close_pair();
    set(st, SKGDISM_ESTART, uint32_t(errno), 8);
    return 0;
  }
  return 1;
}

int skgdism_send(skgdism_req *req, skgdism_rep *rep) {
  req->magic = SKGDISM_REQ_MAGIC;
  req->version = SKGDISM_VERSION;
  req->trailer = SKGDISM_REP_MAGIC;
  memset(rep, 0, sizeof *rep);
  if (write_nosig(reqfd, req, sizeof *req) != ssize_t(sizeof *req)) {
    set(rep, SKGDISM_ESEND, uint32_t(errno), 0);
    return 0;
  }
  ssize_t n = read_once(repfd, rep, sizeof *rep);
  if (n < 0) {
    set(rep, SKGDISM_ERECV, uint32_t(errno), 1);
    return 0;
  }
  return skgdism_check_reply(rep, size_t(n));
}

int skgdism_available(void) {
  if (reqfd < 0 || repfd < 0) return 0;
  skgdism_req req;
  skgdism_rep rep;
  memset(&req, 0, sizeof req);
  req.op = SKGDISM_OP_PING;
  return skgdism_send(&req, &rep) && rep.status == SKGDISM_OK ? 1 : 0;
}

int skgdism_destroy(void) {
  if (skgdism_available()) {
    skgdism_req req;
    skgdism_rep rep;
    memset(&req, 0, sizeof req);
    req.op = SKGDISM_OP_EXIT;
    skgdism_send(&req, &rep);
  }
  close_pair();
  return 1;
}

int sskgmdism_rw_lckmstr(slerc *, skgm_cx *ctx, skgdism_req *req, skgdism_rep *rep) {
  int ok = skgdism_send(req, rep);
  if (!ok && rep->status == SKGDISM_ESEND && (rep->err == EPIPE || rep->err == EBADF)) {
    sskgm_alert(ctx, "%s", "WARNING: Detected dead tvkdism process.\n");
    close_pair();
  }
  return ok;
}

int sskgmdism_comm(slerc *e, skgm_cx *ctx, void *arealist, uint32_t opw, int32_t segid, uintptr_t base,
                   uint32_t flags, uintptr_t start, uint64_t len, uint32_t location, void *report) {
  uint32_t op = opw & 0xffff;
  skgdism_rep rep;
  memset(&rep, 0, sizeof rep);
  int result = 1;
  bool failed = false;
  switch (op) {
    case SKGDISM_OP_REGISTER:
    case SKGDISM_OP_REINIT: {
      if (!skgdism_available()) {
        if (!skgdism_create(&rep)) {
          start_failed(e, ctx, rep, report != nullptr);
          result = 0;
          failed = true;
          break;
        }
        if (ctx) sskgm_alert(ctx, "DISM started, OS id=%u\n", unsigned(rep.location));
      }
      uint64_t sub = sskgmqsubareasz();
      for (auto *h = static_cast<skgm_handle *>(arealist); h; h = h->next) {
        if (!h->subs || !h->areas) continue;
        uint32_t prevseg = 0xffffffffu, segbase = 0;
        for (uint32_t i = 0; i < h->hdr.nsubs; ++i) {
          const skgm_subarea_ent &s = h->subs[i];
          if (s.area >= h->hdr.nareas || !(h->areas[s.area].desc.flags & SKGM_AF_DISM)) continue;
          if (s.segid != prevseg) {
            prevseg = s.segid;
            segbase = s.addr;
            if (!in_window(s.addr, s.segsize)) {
              refuse(e, s.addr);
              result = 0;
              failed = true;
              continue;
            }
            if (!send_op(e, ctx, SKGDISM_OP_REGISTER, s.segid, s.addr, SKGDISM_FLAGS, 0, 0, location, &rep)) {
              result = 0;
              failed = true;
            }
          }
          if (op != SKGDISM_OP_REINIT || !in_window(s.addr, s.size)) continue;
          for (uint64_t off = 0; off < s.size;) {
            uint64_t piece = sub ? sub - (uint64_t(s.addr) + off) % sub : s.size - off;
            if (piece > s.size - off) piece = s.size - off;
            if (!send_op(e, ctx, SKGDISM_OP_LOCK, s.segid, segbase, SKGDISM_FLAGS, s.addr + off, piece, location,
                         &rep)) {
              result = 0;
              failed = true;
            }
            off += piece;
          }
        }
      }
      break;
    }
    case SKGDISM_OP_LOCK:
    case SKGDISM_OP_UNLOCK:
      if (!in_window(base, 0) || !in_window(start, len) || len > 0xffffffffu) {
        refuse(e, in_window(base, 0) ? start : base);
        result = 0;
        break;
      }
      if (skgdism_available())
        result = send_op(e, ctx, op, uint32_t(segid), base, flags, start, len, location, &rep) ? 1 : 0;
      break;
    case SKGDISM_OP_EXIT:
      if (skgdism_available()) {
        skgdism_req req;
        memset(&req, 0, sizeof req);
        req.op = SKGDISM_OP_EXIT;
        result = sskgmdism_rw_lckmstr(e, ctx, &req, &rep);
      }
      break;
    case SKGDISM_OP_PING:
      return skgdism_available();
    default:
      return 1;
  }
  if (ctx && op != SKGDISM_OP_REGISTER && (failed || tracing()) && ctx->cb && ctx->cb->trace_skgcb) {
    char line[300];
    const char *res = result ? "SUCCESS : " : "FAILED : ";
    if (op == SKGDISM_OP_LOCK || op == SKGDISM_OP_UNLOCK)
      snprintf(line, sizeof line, "DISM %s: start=0x%lx len=%8ld loc=%d opc=0x%x",
               op == SKGDISM_OP_LOCK ? "LOCK  " : "UNLOCK", (unsigned long)start, long(len), int(location),
               unsigned(opw));
    else if (op == SKGDISM_OP_REINIT)
      snprintf(line, sizeof line, "DISM REINIT: %s", res);
    else
      snprintf(line, sizeof line, "DISM EXIT  : %s", res);
    size_t used = strlen(line);
    snprintf(line + used, sizeof line - used, " :: 0x%x [0x%x,0x%x,0x%x]\n", rep.status, rep.err, rep.location,
             rep.value);
    ctx->cb->trace_skgcb(ctx->hostctx, "%s", line);
  }
  return result;
}

int sskgmdism_create_lckmstr(slerc *e, skgm_cx *ctx, void *arealist) {
  sskgmdism_comm(e, ctx, arealist, SKGDISM_OP_REGISTER, 0, 0, 0, 0, 0, 0, ctx);
  return 1;
}

int sskgmdism_extcr(skgm_cx *ctx, int kind) {
  if (!ctx || slrac(ctx, sizeof *ctx) != 0 || ctx->magic != SKGM_TAG || !(ctx->openv & SKGM_OPT_DISM)) return 0;
  slerc e;
  slercClear(&e);
  if (kind == 1) return sskgmdism_comm(&e, ctx, ctx->realms, SKGDISM_OP_REINIT, 0, 0, 0, 0, 0, 0, ctx);
  if (kind == 2) return sskgmdism_create_lckmstr(&e, ctx, ctx->realms);
  return 0;
}

int sskgmdism_preprocess(slerc *, skgm_cx *ctx, uint32_t nareas, const skgm_area_desc *areas) {
  uint64_t size = 4u << 20;
  int id = -1;
  for (int i = 0; i < 5 && id < 0; ++i, size *= 2) {
    id = shmget(IPC_PRIVATE, size_t(size), int(ctx->mode & 0777) | IPC_CREAT);
    if (id >= 0) break;
  }
  if (id < 0) return 1;
  void *p = shmat(id, nullptr, SKGDISM_FLAGS);
  if (p != reinterpret_cast<void *>(-1)) {
    for (uint32_t i = 0; i < nareas; ++i) const_cast<skgm_area_desc &>(areas[i]).maxsize = 0;
    shmdt(p);
  }
  shmctl(id, IPC_RMID, nullptr);
  return 1;
}

}  // extern "C"
