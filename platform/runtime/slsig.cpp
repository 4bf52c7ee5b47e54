// Runtime library: signal-handler registry with per-handler alarms, default-
// action reset and floating-point precision (slsig.h).
#include "platform/runtime/slsig.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/time.h>

namespace {

// Routes process signals to handlers kept in one fixed table of slots. Registration fills a slot
// and, for a signal's first handler, makes dispatch the process action; dispatch looks up the
// matching slots when the signal arrives, and removing the last one puts the saved action back.
// Changes are serialised by a mutex, but dispatch takes no lock, so the slot fields and the
// pending-alarm handle are atomics. An alarm can only be armed for a handle already registered for
// SIGALRM.
constexpr int kSlots = 64;
constexpr int kMaxSig = 65;

struct Slot {
  std::atomic<int> sig{0};       // 0 = free
  std::atomic<sslsshdlr> fn{nullptr};
  std::atomic<void *> arg{nullptr};
};

Slot slots[kSlots];
// Indexed by signal number; an entry holds a saved action only while installed is true for that
// signal.
struct sigaction prev_action[kMaxSig];
bool installed[kMaxSig];
std::atomic<int> armed{0};       // handle whose alarm is pending, 0 none
pthread_mutex_t reg_mutex = PTHREAD_MUTEX_INITIALIZER;

void fail(slerc *se, int32_t code, int err) {
  if (!se) return;
  se->slercoer = code;
  se->slercerrno = err;
}

void dispatch(int sig, siginfo_t *, void *) {
  int saved = errno;
  if (sig == SIGALRM) {
    // The exchange consumes the alarm, so it is delivered once. A SIGALRM that arrives with
    // nothing armed falls through to the loop and reaches every SIGALRM slot.
    int h = armed.exchange(0);
    if (h > 0) {
      Slot &s = slots[h - 1];
      sslsshdlr fn = s.fn.load();
      if (s.sig.load() == SIGALRM && fn) {
        errno = saved;
        fn(sig, s.arg.load());
        errno = saved;
        return;
      }
    }
  }
  for (Slot &s : slots) {
    if (s.sig.load() != sig) continue;
    sslsshdlr fn = s.fn.load();
    if (fn) {
      errno = saved;
      fn(sig, s.arg.load());
    }
  }
  // The interrupted code may be about to read errno, so whatever the handlers left there is
  // undone.
  errno = saved;
}

// Registration changes run with the signal blocked in this thread and under
// the mutex, so a handler never sees a half-made slot of its own thread.
struct Guard {
  sigset_t old;
  explicit Guard(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    pthread_mutex_lock(&reg_mutex);
  }
  ~Guard() {
    // Unlocking comes before the mask is restored: a signal held back until then is delivered at
    // once, and its handler may itself need the mutex.
    pthread_mutex_unlock(&reg_mutex);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

bool valid_sig(int32_t sig) {
  return sig > 0 && sig < kMaxSig && sig != SIGKILL && sig != SIGSTOP;
}

}  // namespace

extern "C" {

int32_t sslssreghdlr(slerc *se, int32_t sig, sslsshdlr hdlr, void *arg, int32_t flag) {
  (void)flag;
  if (se) slercClear(se);
  if (!valid_sig(sig) || !hdlr) { fail(se, SLSS_ERR_INVAL, 0); return -1; }
  Guard g(sig);
  int free_slot = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].sig.load() == sig && slots[i].fn.load() == hdlr && slots[i].arg.load() == arg) {
      fail(se, SLSS_ERR_REGISTERED, 0);
      return -1;
    }
    if (free_slot < 0 && slots[i].sig.load() == 0) free_slot = i;
  }
  if (free_slot < 0) { fail(se, SLSS_ERR_FULL, 0); return -1; }
  // Only the first handler of a signal saves the earlier action; saving again would record
  // dispatch itself as the action to restore.
  if (!installed[sig]) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = dispatch;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &prev_action[sig]) != 0) {
      fail(se, SLSS_ERR_SIGACTION, errno);
      return -1;
    }
    installed[sig] = true;
  }
  Slot &s = slots[free_slot];
  s.fn.store(hdlr);
  s.arg.store(arg);
  // The signal number goes in last because dispatch matches on it; once it is visible, the
  // function and argument are already in place.
  s.sig.store(sig);
  return free_slot + 1;
}

int32_t sslssunreghdlr(slerc *se, int32_t sig, int32_t handle) {
  if (se) slercClear(se);
  if (!valid_sig(sig)) { fail(se, SLSS_ERR_INVAL, 0); return -1; }
  Guard g(sig);
  if (handle < 1 || handle > kSlots || slots[handle - 1].sig.load() != sig) {
    fail(se, SLSS_ERR_HANDLE, 0);
    return -1;
  }
  if (sig == SIGALRM) {
    // A copy is needed because a failed compare-exchange overwrites its expected value, and handle
    // is still used below.
    int h = handle;
    if (armed.compare_exchange_strong(h, 0)) {
      itimerval off{};
      setitimer(ITIMER_REAL, &off, nullptr);
    }
  }
  Slot &s = slots[handle - 1];
  s.sig.store(0);
  s.fn.store(nullptr);
  s.arg.store(nullptr);
  bool last = true;
  for (Slot &o : slots) {
    if (o.sig.load() == sig) { last = false; break; }
  }
  if (last && installed[sig]) {
    if (sigaction(sig, &prev_action[sig], nullptr) != 0) {
      fail(se, SLSS_ERR_SIGACTION, errno);
      return -1;
    }
    installed[sig] = false;
  }
  return 0;
}

int32_t sslssalck(slerc *se, int32_t handle, uint32_t secs, uint32_t usecs) {
  if (se) slercClear(se);
  Guard g(SIGALRM);
  if (handle < 1 || handle > kSlots || slots[handle - 1].sig.load() != SIGALRM) {
    fail(se, SLSS_ERR_HANDLE, 0);
    return -1;
  }
  // Whole seconds are carried out of usecs, since setitimer rejects a microsecond field of 1000000
  // or more: 1 s and 2500000 us become 3 s and 500000 us.
  secs += usecs / 1000000u;
  usecs %= 1000000u;
  itimerval tv{};
  if (secs == 0 && usecs == 0) {
    int h = handle;
    if (!armed.compare_exchange_strong(h, 0)) return 0;  // not this handle's alarm
  } else {
    tv.it_value.tv_sec = time_t(secs);
    tv.it_value.tv_usec = suseconds_t(usecs);
    // Set before the timer starts, so that even a very short alarm finds its handle in dispatch.
    armed.store(handle);
  }
  if (setitimer(ITIMER_REAL, &tv, nullptr) != 0) {
    armed.store(0);
    fail(se, SLSS_ERR_TIMER, errno);
    return -1;
  }
  return 0;
}

int32_t sslsigreghndlr(int32_t sig, void (*hdlr)(int), int32_t flags) {
  if (!valid_sig(sig)) return -1;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = hdlr ? hdlr : SIG_DFL;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, nullptr) == 0 ? 0 : -1;
}

void sslsetprec(uint32_t prec) {
#if defined(__x86_64__) || defined(__i386__)
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // Only bits 8 and 9 are replaced and the rest of the control word is kept: 0x37f with prec 0x200
  // becomes 0x27f.
  cw = uint16_t((cw & ~0x300u) | (prec & 0x300u));
  __asm__ volatile("fldcw %0" : : "m"(cw));
#else
  (void)prec;
#endif
}

}  // extern "C"
