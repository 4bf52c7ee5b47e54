// Process diagnostics (skgpdiag.h): a time-limited command runner that captures
// output, and the load, memory, process and debugger-stack dumps built on it.
#include "osd/skgpdiag.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include "osd/skgo.h"
#include "osd/sskgp.h"
#include "osd/sskgpw.h"

namespace {

const char *g_debugger = "/usr/bin/gdb";
std::atomic<skgp_fault_hook> g_fault{nullptr};

bool injected(const char *op) {
  skgp_fault_hook h = g_fault.load(std::memory_order_relaxed);
  int err = h ? h(op) : 0;
  if (err) errno = err;
  return err != 0;
}

uint64_t now_ms() { return slrt_clock_ns(SLRT_CLOCK_MONOTONIC) / 1000000u; }

// Formats at the end of the text in buf, within its size.
void append(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void append(char *buf, size_t size, const char *fmt, ...) {
  size_t len = strnlen(buf, size);
  if (len + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + len, size - len, fmt, ap);
  va_end(ap);
}

uint32_t lower(uint32_t r, uint64_t spent) { return spent >= r ? 0 : uint32_t(r - spent); }

// One word for the shell, whatever it holds.
std::string shquote(const char *s) {
  std::string q = "'";
  for (; *s; ++s) {
    if (*s == '\'')
      q += "'\\''";
    else
      q += *s;
  }
  return q + "'";
}

}  // namespace

extern "C" {

void skgpgpstack_set_debugger(const char *path) { g_debugger = path ? path : "/usr/bin/gdb"; }

skgp_fault_hook skgpgcmdout_set_fault_hook(skgp_fault_hook hook) { return g_fault.exchange(hook); }

void skgpgcmdoutv(skgpctx *ctx, const char *const argv[], const char *text, char *buf, size_t size,
                  uint32_t limit_ms, uint32_t *remaining_ms) {
  volatile uint32_t R = limit_ms;
  *remaining_ms = limit_ms;
  if (size == 0) return;
  buf[0] = '\0';
  if (ctx->ssflags_skgpctx & SKGPSS_JBUF_ARMED) {
    snprintf(buf, size, "skgpgcmdout error: skgp jump buffer already in use\n");
    return;
  }
  sigset_t alrm, oldmask;
  if (sigemptyset(&alrm) != 0) {
    snprintf(buf, size, "skgpgcmdout: sigemptyset() failed with errno=%d\n", errno);
    return;
  }
  if (sigaddset(&alrm, SIGALRM) != 0) {
    snprintf(buf, size, "skgpgcmdout: sigaddset() failed with errno=%d\n", errno);
    return;
  }
  if (pthread_sigmask(SIG_UNBLOCK, &alrm, &oldmask) != 0) {
    snprintf(buf, size, "skgpgcmdout: sigprocmask() failed with errno=%d\n", errno);
    return;
  }
  int fds[2];
  if (injected("pipe") || ssOswPipe(fds) != 0) {
    snprintf(buf, size, "skgpgcmdout: pipe() failed with errno=%d\n", errno);
    pthread_sigmask(SIG_SETMASK, &oldmask, nullptr);
    return;
  }
  pid_t pid = injected("fork") ? -1 : fork();
  if (pid < 0) {
    snprintf(buf, size, "skgpgcmdout: fork() failed with errno=%d\n", errno);
    ssOswClose(fds[0]);
    ssOswClose(fds[1]);
    pthread_sigmask(SIG_SETMASK, &oldmask, nullptr);
    return;
  }
  if (pid == 0) {
    close(fds[0]);
    setsid();
    if (dup2(fds[1], 1) < 0) _exit(1);
    if (fds[1] != 1) close(fds[1]);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], const_cast<char *const *>(argv));
    close(1);
    _exit(1);
  }
  ssOswClose(fds[1]);
  const int fd = fds[0];
  volatile size_t pos = 0;
  volatile bool full = false;
  char sink[1023];
  for (;;) {
    if (R == 0) {
      if (!full)
        skgoprint(buf + pos, size - pos, "skgpgcmdout: read() for cmd %s timed out after %u.%03u seconds\n",
                  3, 8, text, 4, limit_ms / 1000u, 4, limit_ms % 1000u);
      break;
    }
    volatile uint64_t t0 = now_ms();
    if (sigsetjmp(ctx->jbuf_skgpctx, 1) != 0) {
      ctx->ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
      R = 0;
      continue;  // the time-out line follows
    }
    ctx->ssflags_skgpctx |= SKGPSS_JBUF_ARMED;
    slos own;
    slosClear(&own);
    uint32_t us = R > 4294967u ? 4294967295u : R * 1000u;
    if (!sskgpsetalarm(&own, ctx, us, 0)) {
      ctx->ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
      if (!full) snprintf(buf + pos, size - pos, "skgpgpstack: failed to set alarm with oer=%d\n",
                          int(own.category_slos));
      break;
    }
    ssize_t n = full ? read(fd, sink, sizeof sink) : read(fd, buf + pos, size - 1 - pos);
    int err = errno;
    ctx->ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
    slosClear(&own);
    sskgpsetalarm(&own, ctx, 0, 1);
    R = lower(R, now_ms() - t0);
    if (n == 0) break;
    if (n < 0) {
      if (err == EINTR) continue;
      if (!full)
        snprintf(buf + pos, size - pos, "skgpgcmdout: read() for cmd %s failed with errno=%d\n", text, err);
      break;
    }
    if (!full) {
      pos = pos + size_t(n);
      buf[pos] = '\0';
      if (pos >= size - 1) full = true;  // the rest is read and dropped
    }
  }
  ssOswClose(fd);
  // The command and anything it started go; the child is not in its own
  // group yet when it has not reached setsid, so it is named as well.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  volatile uint64_t w0 = now_ms();
  volatile bool armed = false;
  if (sigsetjmp(ctx->jbuf_skgpctx, 1) == 0) {
    ctx->ssflags_skgpctx |= SKGPSS_JBUF_ARMED;
    slos own;
    slosClear(&own);
    uint32_t wait_ms = R < 500 ? 500 : R;
    uint32_t us = wait_ms > 4294967u ? 4294967295u : wait_ms * 1000u;
    if (sskgpsetalarm(&own, ctx, us, 0)) {
      armed = true;
    } else {
      append(buf, size, "skgpgpstack: failed to set alarm with oer=%d\n", int(own.category_slos));
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ctx->ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
    if (armed) {
      slosClear(&own);
      sskgpsetalarm(&own, ctx, 0, 1);
    }
  }
  ctx->ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
  R = lower(R, now_ms() - w0);
  *remaining_ms = R;
  pthread_sigmask(SIG_SETMASK, &oldmask, nullptr);
}

void skgpgcmdout(skgpctx *ctx, const char *cmd, char *buf, size_t size, uint32_t word,
                 uint32_t limit_ms, uint32_t *remaining_ms) {
  (void)word;
  const char *argv[] = {"/bin/sh", "-c", cmd, nullptr};
  skgpgcmdoutv(ctx, argv, cmd, buf, size, limit_ms, remaining_ms);
}

void skgpgloadavg(char *buf, size_t size) {
  if (size == 0) return;
  buf[0] = '\0';
  FILE *f = ssOswFopen("/proc/loadavg", "r");
  if (!f) return;
  char text[256];
  size_t n = fread(text, 1, 255, f);
  ssOswFclose(f);
  text[n] = '\0';
  double a, b, c;
  if (sscanf(text, "%lf %lf %lf", &a, &b, &c) != 3) return;
  snprintf(buf, size, "loadavg : %.02lf %.02lf %.02lf\n", a, b, c);
}

void skgpgswap(uint32_t word, char *buf, size_t size) {
  (void)word;
  if (size == 0) return;
  buf[0] = '\0';
  FILE *f = ssOswFopen("/proc/meminfo", "r");
  if (!f) return;
  static thread_local char text[8192];
  size_t n = fread(text, 1, 8191, f);
  ssOswFclose(f);
  text[n] = '\0';
  struct {
    const char *key;
    unsigned long long kb;
  } v[4] = {{"MemTotal:", 0}, {"MemFree:", 0}, {"SwapTotal:", 0}, {"SwapFree:", 0}};
  for (char *line = text; line && *line;) {
    char *eol = strchr(line, '\n');
    if (eol) *eol = '\0';
    for (auto &k : v) {
      size_t kl = strlen(k.key);
      if (strncasecmp(line, k.key, kl) == 0) sscanf(line + kl, "%llu", &k.kb);
    }
    line = eol ? eol + 1 : nullptr;
  }
  snprintf(buf, size, "Memory (Avail / Total) = %.2lfM / %.2lfM\nSwap (Avail / Total) = %.2lfM /  %.2lfM\n",
           double(v[1].kb) / 1024, double(v[0].kb) / 1024, double(v[3].kb) / 1024, double(v[2].kb) / 1024);
}

void skgpgprocstat(skgpctx *ctx, const skgpid *id, char *buf, size_t size, uint32_t limit_ms,
                   uint32_t *remaining_ms) {
  char cmd[128];
  snprintf(cmd, sizeof cmd, "/bin/ps -elf | /bin/egrep 'PID | %u' | /bin/grep -v grep",
           unsigned(id->osid_skgpid));
  skgpgcmdout(ctx, cmd, buf, size, 0, limit_ms, remaining_ms);
}

void skgpgpstack(skgpctx *ctx, const skgpid *id, char *buf, size_t size, uint32_t word,
                 uint32_t limit_ms, uint32_t *remaining_ms) {
  *remaining_ms = limit_ms;
  if (size == 0) return;
  buf[0] = '\0';
  slos own;
  slosClear(&own);
  if (id->osid_skgpid <= 0 || !skgpalive(&own, ctx, id, word)) {
    snprintf(buf, size, "ERROR: process %d is not alive\n", int(id->osid_skgpid));
    return;
  }
  if (access(g_debugger, X_OK) != 0) {
    snprintf(buf, size, "skgpgpstack: failed to access %s with errno=%d\n", g_debugger, errno);
    return;
  }
  char tmpl[] = "/tmp/stackXXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) {
    snprintf(buf, size, "skgpgpstack: mkstmp('%s') failed with errno=%d\n", tmpl, errno);
    return;
  }
  static const char script[] = "where\nhandle all nostop pass noprint\nquit\n";
  static_assert(sizeof script - 1 == 42, "the debugger script is 42 bytes");
  if (write(fd, script, 42) != 42) {
    snprintf(buf, size, "skgpgpstack: failed to write to %s with errno=%d\n", tmpl, errno);
    close(fd);
    unlink(tmpl);
    return;
  }
  close(fd);
  // Every path in the command line is quoted; the pid is a number we format.
  std::string dbg = shquote(g_debugger), file = shquote(tmpl);
  unsigned pid = unsigned(id->osid_skgpid);
  char cmd[512];
  snprintf(cmd, sizeof cmd, "%s --batch -quiet -x %s /proc/%u/exe %u < /dev/null 2>&1", dbg.c_str(),
           file.c_str(), pid, pid);
  skgpgcmdout(ctx, cmd, buf, size, word, limit_ms, remaining_ms);
  unlink(tmpl);
  kill(pid_t(pid), SIGCONT);
}

int skgpdiagpid(slos *se, skgpctx *ctx, const skgpid *id, uint32_t word, char *buf, size_t size,
                uint32_t flags, uint32_t limit_ms) {
  (void)word;
  if (id->osid_skgpid == 0) {
    slosFillErr(se, SKGP_ERR_BADPID, 0, "invalid_process_id", "skgpdiagpid1");
    return 0;
  }
  if (size == 0) {
    slosFillInt(se, "skgpdiagpid2");
    return 0;
  }
  if (!(flags & (SKGPDIAG_PROC | SKGPDIAG_STACK))) {
    slosFillInt(se, "skgpdiagpid3");
    return 0;
  }
  buf[0] = '\0';
  uint32_t R = limit_ms;
  auto room = [&](char **at, size_t *left) {
    size_t len = strnlen(buf, size);
    *at = buf + len;
    *left = size - len;
    return *left > 1;
  };
  char *at;
  size_t left;
  if ((flags & SKGPDIAG_PID) && room(&at, &left)) snprintf(at, left, "OS pid = %d\n", int(id->osid_skgpid));
  if (flags & SKGPDIAG_PROC) {
    if (room(&at, &left)) skgpgloadavg(at, left);
    if (room(&at, &left)) skgpgswap(0, at, left);
    if (room(&at, &left)) skgpgprocstat(ctx, id, at, left, R, &R);
  }
  if ((flags & SKGPDIAG_STACK) && room(&at, &left))
    skgpgpstack(ctx, id, at, left, flags & SKGPDIAG_STACKWORD, R, &R);
  return 1;
}

int skgpdumpinfo(slos *se, skgpctx *ctx) {
  skgcb *cb = ctx->spec_skgpctx.callbacks_skgpctx_p;
  if (!cb || !cb->trace_skgcb) return 0;
  return sskgpdmpinfo(se, ctx, ctx->spec_skgpctx.sctx_skgpctx_p, nullptr, 1);
}

}  // extern "C"
