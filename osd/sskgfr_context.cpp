// Disk-file layer, Linux half: the context, its limits and signals, and the
// process's idle asynchronous context kept across contexts.
#include "osd/sskgfrint.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>

using namespace sskgfrint;

namespace {

double fdsoftof(uint64_t soft) { return double(soft) * 0.4; }

}  // namespace

extern "C" {

void skgfrsigwinch(int) {}

}  // extern "C"

namespace {
void winch(int sig, void *) { skgfrsigwinch(sig); }
}  // namespace

extern "C" {

void skgfrpini(slerc *se, skgfrctx *ctx, skgfrpost *post, uint32_t word, const skgcb *cbk,
               skgcbctx *cbctx) {
  memset(ctx, 0, sizeof *ctx);
  ctx->cbk = cbk;
  ctx->cbctx = cbctx;
  post->pid = uint32_t(getpid());
  post->word = word;
  se->slercoer = 0;
  sskgfr_lnkinit(&ctx->donelist);
  sskgfr_lnkinit(&ctx->sparelist);
  sskgfr_lnkinit(&ctx->syncdone);
  ctx->iolimit = int32_t(sysconf(_SC_AIO_LISTIO_MAX));
  ctx->maxopen = -1;
  ctx->nopen = 0;
  struct rlimit64 rl;
  if (getrlimit64(RLIMIT_NOFILE, &rl) != 0) {
    sskgfr_err(se, 27078, errno, 1);
    return;
  }
  ctx->fdsoft = uint16_t(uint64_t(fdsoftof(uint64_t(rl.rlim_cur))));
  ctx->fdspare = -1;
  if (cbk) ctx->fddir = opendir("/proc/self/fd/");
  ctx->flags &= ~SKGFR_CLUSTER;
  int64_t v = 0;
  if (sskgfr_getnum(ctx, "cluster_database", &v, 0, 0) && v) ctx->flags |= SKGFR_CLUSTER;
  int64_t listio = 0, check = 1;
  if (cbk && cbk->getparam_skgcb) {
    sskgfr_getnum(ctx, "_enable_list_io", &listio, 0, 0);
    sskgfr_getnum(ctx, "_check_block_after_checksum", &check, 1, 1);
  }
  if (listio) ctx->flags |= SKGFR_LISTIO;
  else ctx->flags &= ~SKGFR_LISTIO;
  if (check) ctx->flags |= SKGFR_CHKREQ;
  else ctx->flags &= ~SKGFR_CHKREQ;
  ctx->limfsiz = 0;
  if (getrlimit64(RLIMIT_FSIZE, &rl) != 0) {
    sskgfr_err(se, 27032, errno, 1);
    return;
  }
  uint64_t cur = uint64_t(rl.rlim_cur);
  ctx->limfsiz = (cur == 0xFFFFFFFFull || cur == kUnlimited) ? kUnlimited : cur;
  int32_t slot = sslssreghdlr(se, SIGWINCH, winch, nullptr, 0);
  if (slot != -1) ctx->sigwinchslot = slot;
  else if (se->slercoer == 21117) se->slercoer = 0;
  else se->slercoer = 27048;
  // A blocked asynchronous wait must return with EINTR when the signal comes.
  struct sigaction sa;
  if (sigaction(SIGWINCH, nullptr, &sa) != 0) {
    sskgfr_err(se, 27049, errno, 1);
    return;
  }
  if (sa.sa_flags & SA_RESTART) {
    sa.sa_flags &= ~SA_RESTART;
    if (sigaction(SIGWINCH, &sa, nullptr) != 0) sskgfr_err(se, 27049, errno, 2);
  }
}

int skgfrpdstry(skgfrctx *ctx) {
  if (!ctx || !ctx->fddir) return 0;
  int r = closedir(ctx->fddir);
  ctx->fddir = nullptr;
  return r;
}

int32_t skgfrofl(slerc *se, skgfrctx *ctx, int32_t needed) {
  SKGFR_TRC(ctx, "skgfrofl(se=0x%lx, ctx=0x%lx, maxneed=%d)\n", P(se), P(ctx), needed);
  slercClear(se);
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    sskgfr_err(se, 27074, errno);
    return 0;
  }
  if (rl.rlim_max <= 32) {
    sskgfr_err(se, 27075);
    return 0;
  }
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    sskgfr_err(se, 27076, errno);
    return 0;
  }
  ctx->maxopen = int32_t(rl.rlim_max - 32);
  ctx->fdsoft = uint16_t(uint64_t(fdsoftof(uint64_t(rl.rlim_cur))));
  return ctx->maxopen;
}

void skgfrsaiolmt(slerc *se, skgfrctx *ctx, int32_t limit, int32_t *outlimit) {
  *outlimit = 0;
  se->slercoer = 0;
  if (limit == ctx->aiolimit) {
    *outlimit = limit;
    return;
  }
  auto off = [ctx] {
    ctx->flags &= ~(SKGFR_AIOREADY | SKGFR_LISTIO);
    ctx->aioctx = 0;
    ctx->iolimit = 0;
    ctx->aiolimit = 0;
  };
  if (ctx->aioctx) {
    if (ctx->aiopend) {
      sskgfr_err(se, 27090, 0, 1, uint32_t(ctx->aiopend));
      return;
    }
    int r = io_queue_release(ctx->aioctx);
    if (r < 0) {
      sskgfr_err(se, 27090, -r, 2, uint32_t(ctx->aiolimit));
      off();
      return;
    }
  }
  off();
  if (limit == 0) return;
  io_context_t c = 0;
  int r = io_queue_init(limit, &c);
  if (r < 0) {
    long mx, nr;
    if (sskgfr_tracing(ctx) && readnum("/proc/sys/fs/aio-max-nr", &mx) &&
        readnum("/proc/sys/fs/aio-nr", &nr))
      SKGFR_TRC(ctx,
                "WARNING:Failed to set process aio limit to %d kernel asynch I/O limits "
                "AIO-MAX-NR=%d AIO-NR=%d Tune /proc/sys/fs/aio-max-nr to a higher value\n",
                limit, int(mx), int(nr));
    sskgfr_err(se, 27090, -r, 3, uint32_t(limit));
    ctx->flags |= SKGFR_AIOLIMFAIL;
    return;
  }
  ctx->flags |= SKGFR_AIOREADY | SKGFR_LISTIO;
  ctx->aioctx = c;
  ctx->iolimit = ctx->aiolimit = limit;
  *outlimit = limit;
}

namespace {

// The idle context of the process, with the limit it was made with.
struct AioIdle {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  io_context_t ctx = 0;
  int32_t limit = 0;
};
AioIdle g_aioidle;

// The child has no share in the parent's kernel contexts.
void aio_idle_forget() {
  pthread_mutex_init(&g_aioidle.mu, nullptr);
  g_aioidle.ctx = 0;
  g_aioidle.limit = 0;
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
// The kernel tears a context down only after its grace periods, tens of
// milliseconds that the exit of the last user of the process's memory
// waits for, whether the context is destroyed or left to the exit. The
// idle one is destroyed by a helper that shares the memory: the process
// itself then ends at once, the memory going with the helper once the
// teardown is done. The helper runs on the exiting thread's TLS, so it
// makes its system calls directly (no errno), holds none of the
// process's descriptors and takes no signal.
[[gnu::always_inline]] inline long raw_syscall(long n, long a, long b, long c) {
  long r;
  asm volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return r;
}

[[gnu::no_sanitize("address", "undefined")]] int aio_destroyer(void *c) {
  raw_syscall(__NR_close_range, 0, ~0u, 0);
  raw_syscall(__NR_io_destroy, reinterpret_cast<long>(c), 0, 0);
  raw_syscall(__NR_exit, 0, 0, 0);
  return 0;
}

bool release_apart(io_context_t c) {
  constexpr size_t kStack = 64 << 10;
  void *stk = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stk == MAP_FAILED) return false;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // No exit signal: no waiter of this process's children ever sees it.
  int pid = clone(aio_destroyer, static_cast<char *>(stk) + kStack, CLONE_VM | CLONE_UNTRACED, c);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid > 0) return true;
  munmap(stk, kStack);
  return false;
}
#else
bool release_apart(io_context_t) { return false; }
#endif

void aio_idle_release() {
  pthread_mutex_lock(&g_aioidle.mu);
  io_context_t c = g_aioidle.ctx;
  g_aioidle.ctx = 0;
  g_aioidle.limit = 0;
  pthread_mutex_unlock(&g_aioidle.mu);
  if (c && !release_apart(c)) io_queue_release(c);
}

}  // namespace

void sskgfr_aio_park(skgfrctx *ctx) {
  if (!ctx->aioctx || ctx->aiopend) {
    slerc se;
    int32_t got = 0;
    skgfrsaiolmt(&se, ctx, 0, &got);
    return;
  }
  static const bool hooked = (pthread_atfork(nullptr, nullptr, aio_idle_forget), atexit(aio_idle_release), true);
  (void)hooked;
  io_context_t c = ctx->aioctx;
  pthread_mutex_lock(&g_aioidle.mu);
  bool kept = g_aioidle.ctx == 0;
  if (kept) {
    g_aioidle.ctx = c;
    g_aioidle.limit = ctx->aiolimit;
  }
  pthread_mutex_unlock(&g_aioidle.mu);
  if (!kept) io_queue_release(c);
  ctx->flags &= ~(SKGFR_AIOREADY | SKGFR_LISTIO);
  ctx->aioctx = 0;
  ctx->iolimit = 0;
  ctx->aiolimit = 0;
}

int sskgfr_aio_adopt(skgfrctx *ctx, int32_t limit) {
  if (ctx->aioctx || limit <= 0) return 0;
  pthread_mutex_lock(&g_aioidle.mu);
  io_context_t c = g_aioidle.limit == limit ? g_aioidle.ctx : 0;
  if (c) {
    g_aioidle.ctx = 0;
    g_aioidle.limit = 0;
  }
  pthread_mutex_unlock(&g_aioidle.mu);
  if (!c) return 0;
  ctx->flags |= SKGFR_AIOREADY | SKGFR_LISTIO;
  ctx->aioctx = c;
  ctx->iolimit = ctx->aiolimit = limit;
  return 1;
}

void skgfrpst(slerc *se, uint32_t, const skgfrpost *post) {
  slercClear(se);
  if (post->pid) kill(pid_t(post->pid), SIGWINCH);
}

}  // extern "C"
