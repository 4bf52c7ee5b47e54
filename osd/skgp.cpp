// Process layer, portable half (skgp.h): process context, identities, liveness,
// spawn and join, and the nap; Linux half in sskgp.cpp.
#include "osd/skgp.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "osd/sl.h"
#include "osd/sskgp.h"
#include "platform/runtime/slsig.h"

namespace {

// A call with an uninitialised context is a caller's bug: stop at once.
void chkctx(const skgpctx *ctx, const char *fn) {
  if (ctx && (ctx->spec_skgpctx.flags_skgpctx_p & SKGPCTX_INIT)) return;
  fprintf(stderr, "%s: process context not initialised\n", fn);
  abort();
}

int trace(skgpctx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int trace(skgpctx *ctx, const char *fmt, ...) {
  skgcb *cb = ctx ? ctx->spec_skgpctx.callbacks_skgpctx_p : nullptr;
  if (!cb || !cb->trace_skgcb) return 0;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  return cb->trace_skgcb(ctx->spec_skgpctx.cbctx_skgpctx_p, "%s", line);
}

void pid_wrap_line(skgpctx *ctx, int32_t pid, uint32_t had, uint32_t now) {
  trace(ctx, "skgvtime: process %d unix pid wrap detected %d %d\n", pid, int(had), int(now));
}


std::atomic<skgp_fault_hook> fault_hook{nullptr};

// Asks the test hook whether op should fail; sets errno when it should.
bool injected(const char *op) {
  skgp_fault_hook h = fault_hook.load(std::memory_order_relaxed);
  if (!h) return false;
  int err = h(op);
  if (err == 0) return false;
  errno = err;
  return true;
}

pid_t do_fork(const char *op) { return injected(op) ? pid_t(-1) : fork(); }

constexpr const char *kPreFork = "SKGP_SPAWN_DIAG_PRE_FORK_TS";
constexpr const char *kPostFork = "SKGP_SPAWN_DIAG_POST_FORK_TS";
constexpr const char *kPreExec = "SKGP_SPAWN_DIAG_PRE_EXEC_TS";
constexpr const char *kHidden = "SKGP_HIDDEN_ARGS";

// What a child runs between fork and exec must be async-signal-safe (the
// parent may have had other threads holding the allocator's or the time
// zone's locks): the environment is laid out on the child's stack, numbers
// are formatted by hand and the time is read without localtime.

uint32_t child_secs() {
  uint16_t ms;
  return slgts(nullptr, &ms);
}

// "NAME=<decimal>" into buf, which holds at least 64 bytes.
void ts_entry(char *buf, const char *name, uint32_t v) {
  size_t n = strlen(name);
  memcpy(buf, name, n);
  buf[n++] = '=';
  char digits[10];
  int d = 0;
  do {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (d) buf[n++] = digits[--d];
  buf[n] = '\0';
}

// Runs path with the caller's environment, each of the given entries
// ("NAME=value", null-terminated list) replacing the inherited one of that
// name. Returns only when exec fails.
void exec_env(const char *path, const char *const argv[], const char *const set[]) {
  size_t n = 0, k = 0;
  for (char **e = environ; *e; ++e) ++n;
  while (set[k]) ++k;
  const char *envp[n + k + 1];
  size_t m = 0;
  for (char **e = environ; *e; ++e) {
    bool replaced = false;
    for (size_t i = 0; i < k && !replaced; ++i) {
      const char *eq = strchr(set[i], '=');
      size_t l = size_t(eq - set[i]);
      replaced = strncmp(*e, set[i], l) == 0 && (*e)[l] == '=';
    }
    if (!replaced) envp[m++] = *e;
  }
  for (size_t i = 0; i < k; ++i) envp[m++] = set[i];
  envp[m] = nullptr;
  execve(path, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
}

// The daemon's last steps: its own session, "/" as its directory, the
// arguments hidden in the environment when asked, the pre-exec stamp. The
// fork stamps are set when the spawn took them (have_stamps).
[[noreturn]] void dchild(const char *path, uint32_t argc, const char *const argv[], uint32_t flags,
                         bool have_stamps, uint32_t t0, uint32_t t1) {
  skgpsetpgrp();
  if (chdir("/") != 0) _exit((errno | 0x80) & 0xff);
  const char *const *vec = argv;
  const char *shortv[2] = {argv[0], nullptr};
  size_t len = strlen(kHidden) + 2;
  if (flags & SKGPSPAWN_HIDEARGS)
    for (uint32_t i = 1; i < argc; ++i) len += strlen(argv[i]) + 1;
  char hidden[len];
  char pre[64], post[64], exec[64];
  const char *set[5];
  size_t k = 0;
  if (flags & SKGPSPAWN_HIDEARGS) {
    size_t n = strlen(kHidden);
    memcpy(hidden, kHidden, n);
    hidden[n++] = '=';
    for (uint32_t i = 1; i < argc; ++i) {
      size_t l = strlen(argv[i]);
      memcpy(hidden + n, argv[i], l);
      n += l;
      if (i + 1 < argc) hidden[n++] = '\x01';
    }
    hidden[n] = '\0';
    set[k++] = hidden;
    vec = shortv;
  }
  if (have_stamps) {
    ts_entry(pre, kPreFork, t0);
    ts_entry(post, kPostFork, t1);
    set[k++] = pre;
    set[k++] = post;
  }
  ts_entry(exec, kPreExec, child_secs());
  set[k++] = exec;
  set[k] = nullptr;
  exec_env(path, vec, set);
  _exit((errno | 0x80) & 0xff);
}

}  // namespace

extern "C" {

int skgpinit(slos *se, skgpctx *ctx, skgcb *cbs, skgcbctx *cbctx, uint32_t word) {
  memset(static_cast<void *>(ctx), 0, sizeof *ctx);
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "getrlimit", "skgpinit1");
    return 0;
  }
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "setrlimit", "skgpinit2");
    return 0;
  }
  skgpctx_p &p = ctx->spec_skgpctx;
  p.cslot_skgpctx_p = -1;
  p.callbacks_skgpctx_p = cbs;
  p.cbctx_skgpctx_p = cbctx;
  p.gpid_skgpctx_p.osid_skgpid = int32_t(getpid());
  if (!sskgpinit(se, ctx, word)) return 0;
  long rate = sysconf(_SC_CLK_TCK);
  if (rate <= 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "sysconf_clk_tck", "skgpinit4");
    return 0;
  }
  p.upt_skgpctx_p = sskgpuptick(rate);
  if (!skgpstime(se, ctx, &p.gpid_skgpctx_p, SKGPSTIME_NOCHECK)) return 0;
  if (!skgpgettid(se, ctx, &p.gtid_skgpctx_p)) return 0;
  p.flags_skgpctx_p |= SKGPCTX_INIT;
  return 1;
}

int skgpreset(slos *se, skgpctx *ctx, uint32_t word) {
  chkctx(ctx, "skgpreset");
  if (!sskgpreset(se, ctx, word)) return 0;
  skgpctx_p &p = ctx->spec_skgpctx;
  if (p.cslot_skgpctx_p != -1) {
    slerc sle;
    if (sslssunreghdlr(&sle, SIGUSR2, p.cslot_skgpctx_p) != 0) {
      slosFillErr(se, sle.slercoer, 0, "sslssunreghdlr", "skgpreset2");
      return 0;
    }
    p.cslot_skgpctx_p = -1;
  }
  p.flags_skgpctx_p &= ~SKGPCTX_INIT;
  return 1;
}

void skgpdone(slos *se, skgpctx *ctx) {
  (void)se;
  chkctx(ctx, "skgpdone");
}

int skgpquery(skgpctx *ctx, uint32_t flags) {
  if (flags & SKGPQ_TRUE) return 1;
  if (flags & SKGPQ_FALSE) return 0;
  if (!ctx || !(ctx->spec_skgpctx.flags_skgpctx_p & SKGPCTX_INIT)) return 0;
  if (flags & SKGPQ_PW) {
    const skgpwsctx *s = ctx->spec_skgpctx.sctx_skgpctx_p;
    return s && (s->flags_skgpsctx_p & SKGPSCTX_INIT) ? 1 : 0;
  }
  return 1;
}

void skgpexit(skgpctx *ctx) {
  if (ctx) {
    if (ctx->spec_skgpctx.exit_skgpctx_p) _exit(0);  // called again from an exit handler
    ctx->spec_skgpctx.exit_skgpctx_p = 1;
  }
  exit(0);
}

int skgpint(void) {
  struct sigaction sa;
  if (sigaction(SIGINT, nullptr, &sa) != 0) return 0;
  return sa.sa_handler == SIG_IGN ? 0 : 1;
}

void skgpacctg(void) {}

char *skgpcopyin(char *dst, size_t size, const char *src) {
  if (size == 0) return nullptr;
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
  return dst;
}

int skgpstime(slos *se, skgpctx *ctx, skgpid *id, uint32_t flags) {
  if (!(flags & SKGPSTIME_NOCHECK)) chkctx(ctx, "skgpstime");
  int32_t pid = id->osid_skgpid;
  if (pid == 0 || pid == -1) {
    slosFillErr(se, SKGP_ERR_BADPID, 0, "invalid_process_id", "skgpstime1");
    return 0;
  }
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ssOswOpen(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT)
      slosFillErr(se, SKGP_ERR_BADPID, 0, "invalid_process_id", "skgpstime2");
    else
      slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "open", "skgpstime2");
    return 0;
  }
  char buf[1000];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  int rerr = errno;
  ssOswClose(fd);
  if (n <= 0) {
    // A process that died between open and read leaves an empty file.
    if (n == 0 || rerr == ENOENT || rerr == ESRCH)
      slosFillErr(se, SKGP_ERR_BADPID, 0, "invalid_process_id", "skgpstime3");
    else
      slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(rerr), "read", "skgpstime3");
    return 0;
  }
  buf[n] = '\0';
  // The command name may hold blanks and parentheses; it ends at the last ')'.
  char *p = strrchr(buf, ')');
  if (!p) {
    slosFillErr(se, SKGP_ERR_SYSCALL, EINVAL, "strchr", "skgpstime4");
    return 0;
  }
  unsigned long long st = 0;
  if (p[1] == '\0' ||
      sscanf(p + 2, "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
             &st) != 1 ||
      st == 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, EINVAL, "sscanf", "skgpstime5");
    return 0;
  }
  id->start_time_skgpid = uint32_t(st);
  return 1;
}

int skgpgettid(slos *se, skgpctx *ctx, skgptid *tid) {
  tid->id_skgptid = pthread_self();
  tid->osid_skgptid = int32_t(syscall(SYS_gettid));
  skgpid t{tid->osid_skgptid, 0};
  if (!skgpstime(se, ctx, &t, SKGPSTIME_NOCHECK)) return 0;
  tid->stim_skgptid = t.start_time_skgpid;
  return 1;
}

namespace {

int alive_common(slos *se, skgpctx *ctx, int32_t pid, uint32_t stime, bool thread) {
  if (pid == -1 || (!thread && pid == 0)) {
    slosFillErr(se, SKGP_ERR_BADPID, 0, "invalid_process_id", "skgpalive1");
    return 0;
  }
  if (stime == 0) return 1;
  slos own;
  slosClear(&own);
  skgpid live{pid, 0};
  if (!skgpstime(&own, ctx, &live, 0))
    return (own.category_slos == SKGP_ERR_BADPID || own.category_slos == 0) ? 0 : 1;
  if (live.start_time_skgpid == stime) return 1;
  pid_wrap_line(ctx, pid, stime, live.start_time_skgpid);
  return 0;
}

}  // namespace

int skgpalive(slos *se, skgpctx *ctx, const skgpid *id, uint32_t word) {
  (void)word;
  chkctx(ctx, "skgpalive");
  return alive_common(se, ctx, id->osid_skgpid, id->start_time_skgpid, false);
}

int skgptalive(slos *se, skgpctx *ctx, uint32_t word, const skgptid *tid) {
  (void)word;
  chkctx(ctx, "skgptalive");
  return alive_common(se, ctx, tid->osid_skgptid, tid->stim_skgptid, true);
}

int skgpvtime(slos *se, skgpctx *ctx, const skgpid *id) {
  chkctx(ctx, "skgpvtime");
  if (id->start_time_skgpid == 0) return 1;
  skgpid live{id->osid_skgpid, 0};
  if (!skgpstime(se, ctx, &live, 0)) {
    if (se->category_slos == SKGP_ERR_BADPID) slosClear(se);
    return 0;
  }
  if (live.start_time_skgpid == id->start_time_skgpid) return 1;
  pid_wrap_line(ctx, id->osid_skgpid, id->start_time_skgpid, live.start_time_skgpid);
  return 0;
}

int skgpkill(slos *se, skgpctx *ctx, const skgpid *id) {
  chkctx(ctx, "skgpkill");
  if (!id) return 1;
  if (id->osid_skgpid == 0) {
    slosFillErr(se, SKGP_ERR_BADPID, 0, "invalid_process_id", "skgpkill2");
    return 0;
  }
  if (!skgpvtime(se, ctx, id)) return se->category_slos == 0 ? 1 : 0;
  if (kill(id->osid_skgpid, SIGKILL) != 0 && errno != ESRCH && errno != EPERM) {
    slosFillErr(se, SKGP_ERR_KILL, uint32_t(errno), "kill", "skgpkill1");
    return 0;
  }
  kill(id->osid_skgpid, SIGCONT);
  return 1;
}

int skgpmaterialize(slos *se, skgpctx *ctx, const skgpid *in, skgpid *out) {
  chkctx(ctx, "skgpmaterialize");
  if (!in || !out) {
    slosFillInt(se, "skgpmaterialize1");
    return 0;
  }
  *out = *in;
  return 1;
}

int skgpdematerialize(slos *se, skgpctx *ctx, skgpid *id) {
  chkctx(ctx, "skgpdematerialize");
  if (!id) {
    slosFillInt(se, "skgpdematerialize1");
    return 0;
  }
  *id = skgpid{};
  return 1;
}

int skgpiidget(slos *se, skgpctx *ctx, const char *path, skgpiid *iid) {
  chkctx(ctx, "skgpiidget");
  struct stat st;
  if (stat(path, &st) != 0) {
    slosFillErr(se, 27143, uint32_t(errno), "stat", "skgpiidget1");
    return 0;
  }
  iid->tag_skgpiid = SKGPIID_TAG;
  iid->size_skgpiid = uint32_t(st.st_size);
  iid->inode_skgpiid = uint32_t(st.st_ino);
  iid->mtime_skgpiid = uint32_t(st.st_mtime);
  return 1;
}

int skgpiidcompare(slos *se, skgpctx *ctx, const skgpiid *a, const skgpiid *b, int *same) {
  chkctx(ctx, "skgpiidcompare");
  if (a->tag_skgpiid != SKGPIID_TAG) {
    slosFillInt(se, "skgpiidcompare1");
    return 0;
  }
  if (b->tag_skgpiid != SKGPIID_TAG) {
    slosFillInt(se, "skgpiidcompare2");
    return 0;
  }
  *same = a->size_skgpiid == b->size_skgpiid && a->inode_skgpiid == b->inode_skgpiid &&
          a->mtime_skgpiid == b->mtime_skgpiid;
  return 1;
}

int skgpiiddmp(slos *se, skgpctx *ctx, const skgpiid *iid) {
  (void)se;
  chkctx(ctx, "skgpiiddmp");
  skgcb *cb = ctx->spec_skgpctx.callbacks_skgpctx_p;
  if (!cb || !cb->trace_skgcb) {
    fprintf(stderr, "skgpiiddmp: no trace callback\n");
    abort();
  }
  return cb->trace_skgcb(ctx->spec_skgpctx.cbctx_skgpctx_p, "iid info sz=%d inode=%d ts=0x%x\n",
                         int(iid->size_skgpiid), int(iid->inode_skgpiid), iid->mtime_skgpiid);
}

// ---- spawn and join ----

skgp_fault_hook skgp_set_fault_hook(skgp_fault_hook hook) { return fault_hook.exchange(hook); }

uint32_t skgp_get_spawn_diag_ts_secs(void) {
  // Seconds of the system library's time-of-day read; 0 when the clock fails.
  slerc e;
  sldatems d;
  slercClear(&e);
  uint32_t secs = slgtds(&e, &d);
  return e.slercoer == 0 ? secs : 0;
}

int skgpsetpgrp(void) { return int(setsid()); }

int skgpspawn(slos *se, skgpctx *ctx, const char *path, uint32_t argc, const char *const argv[],
              skgpid *id, uint16_t v1, uint16_t v2, uint32_t flags) {
  (void)v1;
  (void)v2;
  chkctx(ctx, "skgpspawn");
  *id = skgpid{};
  if (flags & SKGPSPAWN_CHILD) {
    slosClear(se);
    return skgpchild(se, ctx, path, argc, argv, id, flags);
  }
  uint32_t t0 = skgp_get_spawn_diag_ts_secs();
  int fds[2];
  if (injected("pipe") || ssOswPipe(fds) != 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "pipe", "skgpspawn2");
    return 0;
  }
  pid_t mid = do_fork("fork");
  if (mid < 0) {
    slosFillErr(se, SKGP_ERR_FORK, uint32_t(errno), "fork", "skgpspawn3");
    ssOswClose(fds[0]);
    ssOswClose(fds[1]);
    return 0;
  }
  if (mid > 0) {
    ssOswClose(fds[1]);
    unsigned char msg[sizeof(skgpid)];
    size_t got = 0;
    bool ok = true;
    while (got < sizeof msg) {
      ssize_t n = read(fds[0], msg + got, sizeof msg - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "fork", "skgpspawn4");
        ok = false;
        break;
      }
      if (n == 0) {
        slosFillErr(se, SKGP_ERR_FORK, 0, "fork", "skgpspawn5");
        ok = false;
        break;
      }
      got += size_t(n);
    }
    ssOswClose(fds[0]);
    if (ok) memcpy(id, msg, sizeof *id);
    int reaped = skgpdparent(se, ctx, int32_t(mid));
    return ok && reaped ? 1 : 0;
  }
  // Intermediate child: fork once more and leave, so the daemon is no child
  // of the caller.
  ssOswClose(fds[0]);
  pid_t d = do_fork("fork2");
  if (d < 0) {
    slosFillErr(se, SKGP_ERR_FORK, uint32_t(errno), "fork", "skgpspawn3");
    ssOswClose(fds[1]);
    _exit(1);
  }
  if (d > 0) {
    ssOswClose(fds[1]);
    _exit(0);
  }
  // The daemon.
  uint32_t t1 = child_secs();
  skgpid self{int32_t(getpid()), 0};
  if (!skgpstime(se, ctx, &self, 0)) _exit(1);
  const unsigned char *out = reinterpret_cast<const unsigned char *>(&self);
  size_t put = 0;
  while (put < sizeof self) {
    ssize_t n = injected("write") ? -1 : write(fds[1], out + put, sizeof self - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "write", "skgpspawn6");
      _exit(1);
    }
    put += size_t(n);
  }
  ssOswClose(fds[1]);
  dchild(path, argc, argv, flags, true, t0, t1);
}

void skgpdchild(skgpctx *ctx, const char *path, uint32_t argc, const char *const argv[],
                uint32_t flags) {
  (void)ctx;
  dchild(path, argc, argv, flags, false, 0, 0);
}

int skgpchild(slos *se, skgpctx *ctx, const char *path, uint32_t argc, const char *const argv[],
              skgpid *id, uint32_t flags) {
  (void)argc;
  (void)flags;
  uint32_t t0 = skgp_get_spawn_diag_ts_secs();
  pid_t pid = do_fork("fork_child");
  if (pid < 0) {
    slosFillErr(se, SKGP_ERR_FORK, uint32_t(errno), "fork", "skgpchild1");
    return 0;
  }
  if (pid > 0) {
    *id = skgpid{};
    id->osid_skgpid = int32_t(pid);
    slosClear(se);
    return skgpstime(se, ctx, id, 0);
  }
  uint32_t t1 = child_secs();
  char pre[64], post[64], exec[64];
  ts_entry(pre, kPreFork, t0);
  ts_entry(post, kPostFork, t1);
  ts_entry(exec, kPreExec, t1);
  const char *const set[] = {pre, post, exec, nullptr};
  exec_env(path, argv, set);
  // The caller's failure path now runs in this child, which must end itself.
  slosFillErr(se, SKGP_ERR_EXEC, uint32_t(errno), "execv", "skgpchild2");
  return 0;
}

int skgpdparent(slos *se, skgpctx *ctx, int32_t pid) {
  (void)ctx;
  pid_t r;
  int status;
  do {
    r = waitpid(pid_t(pid), &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return 1;
  if (r >= 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, 0, "found_wrong_pid", "skgpdparent2");
    return 0;
  }
  int err = errno;
  if (err == ECHILD) {
    // With SIGCHLD ignored the system reaped the child already.
    struct sigaction sa;
    if (sigaction(SIGCHLD, nullptr, &sa) == 0 &&
        (sa.sa_handler == SIG_IGN || sa.sa_flags == SA_NOCLDWAIT))
      return 1;
  }
  slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(err), "waitpid", "skgpdparent1");
  return 0;
}

int skgpjoin(slos *se, skgpctx *ctx, const skgpid *id, uint32_t word) {
  (void)word;
  chkctx(ctx, "skgpjoin");
  int status;
  pid_t r = waitpid(pid_t(id->osid_skgpid), &status, 0);
  if (r == id->osid_skgpid) return 1;
  if (r < 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "waitpid", "skgpjoin1");
    return 0;
  }
  slosFillErr(se, SKGP_ERR_WRONGPID, 0, "found_wrong_pid", "skgpjoin2");
  return 0;
}

uint32_t skgp_retrieve_args(uint32_t capacity, char *argv[], skgpspdiag *diag) {
  char *hidden = getenv(kHidden);
  const char *pre = getenv(kPreFork);
  const char *post = getenv(kPostFork);
  const char *exec = getenv(kPreExec);
  if (diag) *diag = skgpspdiag{};
  if (!hidden || capacity == 0) {
    argv[0] = nullptr;
    return 0;
  }
  uint32_t n = 0;
  char *p = hidden;
  while (n < capacity && *p) {
    argv[n++] = p;
    char *sep = strchr(p, '\x01');
    if (!sep) {
      p += strlen(p);
      break;
    }
    *sep = '\0';
    p = sep + 1;
  }
  argv[n] = nullptr;
  if (pre && post && exec && diag) {
    diag->prefork_skgpspdiag = uint32_t(strtoul(pre, nullptr, 0));
    diag->postfork_skgpspdiag = uint32_t(strtoul(post, nullptr, 0));
    diag->preexec_skgpspdiag = uint32_t(strtoul(exec, nullptr, 0));
  }
  return n;
}

void skgp_done_args(void) {
  unsetenv(kHidden);
  unsetenv(kPreFork);
  unsetenv(kPostFork);
  unsetenv(kPreExec);
}

// ---- nap ----

int skgpnap(slos *se, skgpctx *ctx, uint32_t usecs, uint32_t word) {
  (void)se;
  (void)word;
  chkctx(ctx, "skgpnap");
  skgcb *cb = ctx->spec_skgpctx.callbacks_skgpctx_p;
  if (cb && cb->conv_yield_to_sleep_skgcb) {
    if (cb->conv_yield_to_sleep_skgcb(usecs != 0)) usecs = 10;
  }
  if (usecs == 0) return sched_yield();
  uint32_t floor = ctx->spec_skgpctx.upt_skgpctx_p;
  if (usecs < floor) usecs = floor;
  timeval tv{time_t(usecs / 1000000u), suseconds_t(usecs % 1000000u)};
  return select(0, nullptr, nullptr, nullptr, &tv);
}

}  // extern "C"
