// Safe memory access (slrac.h): probes whether bytes are readable or writable
// by touching them under a recovery point (slow and fast modes).
#include "osd/slrac.h"

#include <sched.h>
#include <setjmp.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/runtime/slrt.h"

// The touches live in two tiny assembly routines so that a fault inside a
// probe always has its instruction address at a known place, whatever the
// compiler does with the probe itself.
extern "C" {
uint8_t slrac_touch_rd(const volatile void *p);
void slrac_touch_wr(volatile void *p);
}

__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl slrac_touch_rd\n"
    ".hidden slrac_touch_rd\n"
    ".type slrac_touch_rd, @function\n"
    "slrac_touch_rd:\n"
    "  endbr64\n"
    "  movzbl (%rdi), %eax\n"
    "  ret\n"
    ".size slrac_touch_rd, .-slrac_touch_rd\n"
    ".globl slrac_touch_wr\n"
    ".hidden slrac_touch_wr\n"
    ".type slrac_touch_wr, @function\n"
    "slrac_touch_wr:\n"
    "  endbr64\n"
    "  movzbl (%rdi), %eax\n"
    "  movb %al, (%rdi)\n"
    "  ret\n"
    ".size slrac_touch_wr, .-slrac_touch_wr\n");

namespace {

// The probe record, on the probing thread's stack. Plain data only: the
// probe long-jumps over nothing that has a destructor.
struct slrac_rec {
  sigjmp_buf jb;
  volatile int armed;
  const volatile char *volatile addr;
};

thread_local slrac_rec *slrac_buf_fast_p = nullptr;

// Slow-mode state, valid between the start and the clean-up of one probe.
// Other threads' faults reach the probe's handler too and read it, so the
// jump buffer is published with release after the rest is in place.
std::atomic<pthread_t> slrac_thread_id;
std::atomic<sigjmp_buf *> slrac_buf_slow_p{nullptr};
struct sigaction slrac_osig_bus, slrac_osig_segv;
static_assert(std::atomic<pthread_t>::is_always_lock_free && std::atomic<sigjmp_buf *>::is_always_lock_free,
              "read in a signal handler");

// The probing thread's jump buffer, or null for any other thread.
sigjmp_buf *own_slow_buf() {
  sigjmp_buf *b = slrac_buf_slow_p.load(std::memory_order_acquire);
  if (b && pthread_equal(pthread_self(), slrac_thread_id.load(std::memory_order_relaxed))) return b;
  return nullptr;
}

void slbad(int sig, siginfo_t *info, void *ctx) {
  if (sigjmp_buf *b = own_slow_buf()) siglongjmp(*b, 1);
  // Another thread's fault: the handler that was there before takes it.
  const struct sigaction *old = sig == SIGSEGV ? &slrac_osig_segv : &slrac_osig_bus;
  if (old->sa_flags & SA_SIGINFO) {
    old->sa_sigaction(sig, info, ctx);
    return;
  }
  if (old->sa_handler == SIG_DFL || old->sa_handler == SIG_IGN) abort();
  old->sa_handler(sig);
}

// A hold of the slow-mode handler by this thread (slrac_hold): while it
// lasts, probes of this thread find the handler in place and change no
// action or mask; the mutex keeps other threads' probes out meanwhile.
thread_local int slrac_hold_depth = 0;
thread_local bool slrac_hold_live = false;
thread_local sigset_t slrac_hold_mask;

void touch(slrac_rec *r, const volatile char *p, bool write) {
  r->addr = p;
  if (write) slrac_touch_wr(const_cast<volatile char *>(p));
  else slrac_touch_rd(p);
}

// The first and the last byte of [a, a + len) and, pagewise, one byte of
// each page between them; a fault jumps back past this frame.
void touch_range(slrac_rec *r, const volatile char *a, size_t len, bool write, bool pagewise) {
  touch(r, a, write);
  if (pagewise) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t base = reinterpret_cast<uintptr_t>(a);
    for (uintptr_t b = (base / page + 1) * page; b - base < len - 1; b += page)
      touch(r, reinterpret_cast<const volatile char *>(b), write);
  }
  touch(r, a + (len - 1), write);
}

void restore_mask(const sigset_t *m) { pthread_sigmask(SIG_SETMASK, m, nullptr); }

// Puts back the action a probe replaced. Failing that, the process would
// keep a handler that jumps into a finished probe: stop instead.
void restore_action(int sig, const struct sigaction *old) {
  if (sigaction(sig, old, nullptr) == 0) return;
  static const char msg[] = "slrac: cannot restore a fault handler\n";
  ssize_t n = write(2, msg, sizeof msg - 1);
  (void)n;
  abort();
}

// Takes the probe mutex, giving up after about a second; false when it
// was not obtained.
bool take_mutex() {
  if (ssOswPthread_mutex_trylock(&slrac_mutex) == 0) return true;
  int32_t err = 0;
  uint32_t start = sltrgcs(&err);
  for (;;) {
    sched_yield();
    if (ssOswPthread_mutex_trylock(&slrac_mutex) == 0) return true;
    uint32_t now = sltrgcs(&err);
    if (err) return false;
    if (now < start) start = now;
    if (now - start >= 100) return false;
  }
}

// Installs the slow-mode handler for SIGBUS and SIGSEGV, the old actions
// kept for the forwarding and the restore; false (nothing changed) when
// it cannot.
bool install(struct sigaction *act, sigjmp_buf *jb) {
  // The old actions are read before ours goes in: the kernel hands back
  // the old one only after the new one is live, and another thread's
  // fault in between would find nothing to forward to.
  bool got = sigaction(SIGBUS, nullptr, &slrac_osig_bus) == 0 && sigaction(SIGSEGV, nullptr, &slrac_osig_segv) == 0;
  slrac_thread_id.store(pthread_self(), std::memory_order_relaxed);
  slrac_buf_slow_p.store(jb, std::memory_order_release);
  bool bus = got && sigaction(SIGBUS, act, nullptr) == 0;
  bool segv = bus && sigaction(SIGSEGV, act, nullptr) == 0;
  if (segv) return true;
  if (bus) restore_action(SIGBUS, &slrac_osig_bus);
  slrac_buf_slow_p.store(nullptr, std::memory_order_release);
  return false;
}

// A probe inside this thread's hold: the handler is in place and does not
// block the fault signal (SA_NODEFER, empty mask), so the jump back needs
// no saved mask.
__attribute__((noinline)) int32_t held_probe(const volatile char *a, size_t len, bool write, bool pagewise) {
  slrac_rec rec;
  rec.armed = 0;
  rec.addr = a;
  sigjmp_buf *outer = slrac_buf_slow_p.load(std::memory_order_relaxed);
  volatile int32_t result = 1;
  if (sigsetjmp(rec.jb, 0) == 0) {
    slrac_buf_slow_p.store(&rec.jb, std::memory_order_release);
    rec.armed = 1;
    touch_range(&rec, a, len, write, pagewise);
    result = 0;
  } else {
    // Back from the handler without a saved mask. Our action blocks
    // nothing, but a handler that wraps ours (a sanitizer's) may run with
    // every signal blocked: put back the hold's mask, or the hold's next
    // fault would kill the process.
    sigset_t m = slrac_hold_mask;
    sigdelset(&m, SIGSEGV);
    sigdelset(&m, SIGBUS);
    pthread_sigmask(SIG_SETMASK, &m, nullptr);
  }
  rec.armed = 0;
  slrac_buf_slow_p.store(outer, std::memory_order_release);
  return result;
}

__attribute__((noinline)) int32_t probe(const volatile char *a, size_t len, bool write, bool pagewise) {
  if (len < 1) len = 1;
  // The lowest page is never mapped, and no user address has any of the top
  // eight bits set (even with five-level page tables): a null or garbage
  // pointer's probe, the common bad ones in a dump, needs no fault, signal
  // and mask round trip.
  const uintptr_t first = reinterpret_cast<uintptr_t>(a), last = first + (len - 1);
  if (first < 4096 || (last >> 56) != 0 || last < first) return 1;
  if (slrac_hold_live && !(slrac_flag & 1)) return held_probe(a, len, write, pagewise);
  slrac_rec rec;
  rec.armed = 0;
  rec.addr = a;
  const bool fast = (slrac_flag & 1) != 0;
  sigset_t oldmask;
  sigemptyset(&oldmask);

  if (fast) {
    slrac_buf_fast_p = &rec;
  } else {
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    pthread_sigmask(SIG_SETMASK, &all, &oldmask);

    struct sigaction act = {};
    act.sa_sigaction = &slbad;
    act.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGALRM);

    if (!take_mutex()) {
      restore_mask(&oldmask);
      return 1;
    }
    if (!install(&act, &rec.jb)) {
      ssOswPthread_mutex_unlock(&slrac_mutex);
      restore_mask(&oldmask);
      return 1;
    }
  }

  volatile int32_t result = 1;
  if (sigsetjmp(rec.jb, fast ? 0 : 1) == 0) {
    rec.armed = 1;
    if (fast && slrac_start == 0) slrac_start = reinterpret_cast<uintptr_t>(&slrac_touch_rd);
    touch_range(&rec, a, len, write, pagewise);
    result = 0;
  }
  rec.armed = 0;

  if (fast) {
    slrac_buf_fast_p = nullptr;
  } else {
    restore_action(SIGBUS, &slrac_osig_bus);
    restore_action(SIGSEGV, &slrac_osig_segv);
    slrac_buf_slow_p.store(nullptr, std::memory_order_release);
    ssOswPthread_mutex_unlock(&slrac_mutex);
    restore_mask(&oldmask);
  }
  return result;
}

// One byte of each page from a to its last byte; the first that probes
// well, or null.
bool any_page(char *a, size_t len, bool write) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t p = reinterpret_cast<uintptr_t>(a), last = p + len - 1;
  for (;;) {
    if (probe(reinterpret_cast<char *>(p), 1, write, false) == 0) return true;
    uintptr_t next = (p / page + 1) * page;
    if (next > last || next <= p) return false;
    p = next;
  }
}

}  // namespace

extern "C" {

uint32_t slrac_flag = 0;
uintptr_t slrac_start = 0;
pthread_mutex_t slrac_mutex = PTHREAD_MUTEX_INITIALIZER;

int32_t slrac(const void *addr, size_t len) {
  return probe(static_cast<const volatile char *>(addr), len, false, false);
}

int32_t slwac(void *addr, size_t len) {
  return probe(static_cast<volatile char *>(addr), len, true, false);
}

int32_t slacc_check(void *addr, size_t len, int32_t pagewise, int32_t quick) {
  char *a = static_cast<char *>(addr);
  if (!pagewise) {
    if (slrac(a, len)) return SLACC_NONE;
    return slwac(a, len) ? SLACC_READ : SLACC_WRITE;
  }
  const bool empty = len <= 1;  // the end does not lie above the start
  if (probe(a, len, false, true)) {
    if (quick || empty) return SLACC_NONE;
    return any_page(a, len, false) ? SLACC_MIXED : SLACC_NONE;
  }
  if (probe(a, len, true, true) == 0) return SLACC_WRITE;
  if (quick || empty) return SLACC_READ;
  return any_page(a, len, true) ? SLACC_MIXED : SLACC_READ;
}

void slrac_hold(void) {
  if (slrac_hold_depth++ > 0 || (slrac_flag & 1)) return;
  // A walk from a fault handler runs with the fault signals blocked: they
  // must reach the probes. Other signals stay deliverable: between probes
  // the handler forwards every fault, and a probe's window is a few
  // instructions.
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &faults, &slrac_hold_mask);
  struct sigaction act = {};
  act.sa_sigaction = &slbad;
  act.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
  sigemptyset(&act.sa_mask);
  if (!take_mutex()) {
    restore_mask(&slrac_hold_mask);
    return;
  }
  if (!install(&act, nullptr)) {
    ssOswPthread_mutex_unlock(&slrac_mutex);
    restore_mask(&slrac_hold_mask);
    return;
  }
  slrac_hold_live = true;
}

void slrac_release(void) {
  if (slrac_hold_depth <= 0 || --slrac_hold_depth > 0 || !slrac_hold_live) return;
  slrac_hold_live = false;
  restore_action(SIGBUS, &slrac_osig_bus);
  restore_action(SIGSEGV, &slrac_osig_segv);
  slrac_buf_slow_p.store(nullptr, std::memory_order_release);
  ssOswPthread_mutex_unlock(&slrac_mutex);
  restore_mask(&slrac_hold_mask);
}

void slrac_setfast(void) {
  slrac_flag |= 1;
  slrac_buf_fast_p = nullptr;
}

void slrac_check(int sig, ucontext_t *ctx, void *fault_addr) {
  (void)sig;
  if (!(slrac_flag & 1)) return;
  slrac_rec *r = slrac_buf_fast_p;
  if (!r || !r->armed || !ctx) return;
  if (fault_addr && fault_addr != static_cast<const void *>(const_cast<const char *>(r->addr))) return;
  uintptr_t ip = uintptr_t(ctx->uc_mcontext.gregs[REG_RIP]);
  if (ip < slrac_start - 512 || ip > slrac_start + 511) return;
  r->armed = 0;
  // The handler ran with a fresh floating-point state; take back the one
  // the probe was interrupted with.
  if (ctx->uc_mcontext.fpregs) {
    uint16_t cw = ctx->uc_mcontext.fpregs->cwd;
    uint32_t mxcsr = ctx->uc_mcontext.fpregs->mxcsr;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  }
  sigset_t m = ctx->uc_sigmask;
  sigdelset(&m, SIGSEGV);
  sigdelset(&m, SIGBUS);
  pthread_sigmask(SIG_SETMASK, &m, nullptr);
  siglongjmp(r->jb, 1);
}

void *slrac_save(void) {
  if (slrac_flag & 1) {
    slrac_rec *r = slrac_buf_fast_p;
    slrac_buf_fast_p = nullptr;
    return r;
  }
  sigjmp_buf *b = own_slow_buf();
  if (b) slrac_buf_slow_p.store(nullptr, std::memory_order_release);
  return b;
}

void slrac_restore(void *token) {
  if (slrac_flag & 1) {
    slrac_buf_fast_p = static_cast<slrac_rec *>(token);
    return;
  }
  if (token && pthread_equal(pthread_self(), slrac_thread_id.load(std::memory_order_relaxed)))
    slrac_buf_slow_p.store(static_cast<sigjmp_buf *>(token), std::memory_order_release);
}

}  // extern "C"
