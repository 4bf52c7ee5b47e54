// Fatal-signal handler registry.
//
// The handler itself takes no lock that a signal could interrupt: the
// ownership that serialises fatal signals of several threads is an atomic
// owner token, and everything up to the registered function is
// async-signal-safe.
#include "osd/skgesig.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "osd/skgdbg.h"
#include "osd/skgo.h"
#include "osd/slrac.h"

extern "C" {

const int skgesig_SignalList[] = {SIGQUIT, SIGILL,  SIGABRT, SIGFPE,  SIGSEGV, SIGBUS,
                                  SIGSYS,  SIGTRAP, SIGXCPU, SIGXFSZ, SIGIO};
const int32_t skgesig_SignalListSize = int32_t(sizeof skgesig_SignalList / sizeof skgesig_SignalList[0]);

}  // extern "C"

namespace {

// Guards registration and deregistration (never taken by the handler).
pthread_mutex_t reg_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<skgesigHandler> reg_fn{nullptr};
std::atomic<void *> reg_uctx{nullptr};

// Ownership of fatal-signal handling: the owner token (0: nobody), the
// counter that hands out tokens, and the kernel thread id of the owner.
std::atomic<uint64_t> owner_token{0};
std::atomic<uint64_t> owner_counter{0};
std::atomic<long> owner_tid{0};
std::atomic<uint32_t> fatal_count{0};

constexpr uint32_t kWaitCs = 12000;  // 120 seconds in centiseconds
constexpr int kSwapTries = 5;

long own_tid() { return long(syscall(SYS_gettid)); }

bool take(uint64_t expect) {
  uint64_t token = owner_counter.fetch_add(1) + 1;
  if (!owner_token.compare_exchange_strong(expect, token)) return false;
  owner_tid.store(own_tid());
  return true;
}

// Waits while another thread handles its fatal signal, for at most 120
// seconds per owner, then takes over. A thread that faults again while it
// owns the handling (a fault in the registered function) takes it back at
// once instead of waiting for itself.
void get_ownership() {
  for (;;) {
    uint64_t noted = owner_token.load();
    if (noted != 0 && owner_tid.load() == own_tid()) {
      if (take(noted)) return;
      continue;
    }
    if (noted != 0) {
      int32_t cerr = 0;
      uint32_t start = sltrgcs(&cerr);
      bool changed = false;
      for (;;) {
        uint64_t now_owner = owner_token.load();
        if (now_owner != noted) {
          changed = now_owner != 0;
          if (!changed) noted = 0;
          break;
        }
        uint32_t now = sltrgcs(&cerr);
        if (cerr != 0 || now - start >= kWaitCs) break;
        sched_yield();
      }
      if (changed) continue;  // a new owner: wait for it from the start
    }
    if (take(noted)) return;
  }
}

const skgesigSignal kTemplate{};

void fill_action(struct sigaction *sa, bool ours) {
  std::memset(sa, 0, sizeof *sa);
  sigemptyset(&sa->sa_mask);
  if (ours) {
    sa->sa_sigaction = skgesig_sigactionHandler;
    sa->sa_flags = SA_SIGINFO;
  } else {
    sa->sa_handler = SIG_DFL;
  }
}

bool same_handler(const struct sigaction &a, const struct sigaction &b) {
  if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) {
    // SIG_DFL reads back without SA_SIGINFO; compare the raw pointers.
    return reinterpret_cast<void *>(a.sa_sigaction) == reinterpret_cast<void *>(b.sa_sigaction);
  }
  if (a.sa_flags & SA_SIGINFO) return a.sa_sigaction == b.sa_sigaction;
  return a.sa_handler == b.sa_handler;
}

}  // namespace

extern "C" {

int32_t skgesig_sigactionRegister(slos *err, int32_t restore) {
  std::memset(err, 0, sizeof *err);
  struct sigaction ours, dfl;
  fill_action(&ours, true);
  fill_action(&dfl, false);
  int32_t result = 0;
  for (int32_t i = 0; i < skgesig_SignalListSize; ++i) {
    int sig = skgesig_SignalList[i];
    struct sigaction expect = restore ? ours : dfl;
    struct sigaction want = restore ? dfl : ours;
    struct sigaction cur;
    if (sigaction(sig, nullptr, &cur) != 0) {
      if (errno == EINVAL) continue;  // not a signal of this system
      slosFillErr(err, SKGESIG_ERR_SIGACTION, uint32_t(errno), "sigaction", "skgesigOldCheck");
      return SKGESIG_ERR_SIGACTION;
    }
    if (!same_handler(cur, expect)) continue;  // another component owns it
    for (int tries = 0;; ++tries) {
      struct sigaction prev;
      bool installing_ours = same_handler(want, ours);
      if (sigaction(sig, &want, &prev) != 0) {
        slosFillErr(err, SKGESIG_ERR_SIGACTION, uint32_t(errno), "sigaction",
                    installing_ours ? "skgesig:register" : "skgesig:restore");
        return SKGESIG_ERR_SIGACTION;
      }
      if (same_handler(prev, expect)) break;
      // Someone changed it in between: put back what we replaced.
      if (tries + 1 >= kSwapTries) {
        if (result == 0) {
          result = SKGESIG_ERR_CHANGING;
          slosFillErr(err, SKGESIG_ERR_CHANGING, 0, "sigaction",
                      restore ? "skgesig:restore" : "skgesig:register");
        }
        break;
      }
      expect = want;
      want = prev;
    }
  }
  return result;
}

int32_t skgesigRegisterHandler(slos *err, skgesigHandler fn, void *uctx, uint32_t) {
  pthread_mutex_lock(&reg_mutex);
  if (reg_fn.load() != nullptr) {
    pthread_mutex_unlock(&reg_mutex);
    slosFillErr(err, SKGESIG_ERR_REGISTERED, 0, "", "skgesigRegisterHandler");
    return SKGESIG_ERR_REGISTERED;
  }
  int32_t rc = skgesig_sigactionRegister(err, 0);
  reg_uctx.store(uctx);
  reg_fn.store(fn);
  pthread_mutex_unlock(&reg_mutex);
  return rc;
}

int32_t skgesigDeregisterHandler(slos *err, skgesigHandler fn, uint32_t) {
  pthread_mutex_lock(&reg_mutex);
  if (fn == nullptr || reg_fn.load() != fn) {
    pthread_mutex_unlock(&reg_mutex);
    slosFillErr(err, SKGESIG_ERR_NOTOWNER, 0, "", "skgesigDeregisterHandler");
    return SKGESIG_ERR_NOTOWNER;
  }
  reg_fn.store(nullptr);
  reg_uctx.store(nullptr);
  int32_t rc = skgesig_sigactionRegister(err, 1);
  pthread_mutex_unlock(&reg_mutex);
  return rc;
}

int32_t skgesigSignalOSCode(const skgesigSignal *sig) { return sig->oscode_skgesigSignal; }
uint32_t skgesigSignalActionFlg(const skgesigSignal *sig) { return sig->actflg_skgesigSignal; }
void skgesigSignalSetActionFlg(skgesigSignal *sig, uint32_t flags) { sig->actflg_skgesigSignal = flags; }

void skgesigSignalSetDumpDirectory(skgesigSignal *sig, const char *dir) {
  size_t n = 0;
  if (dir)
    for (; n < SKGESIG_DUMPDIR_MAX && dir[n]; ++n) sig->dumpdir_skgesigSignal[n] = dir[n];
  sig->dumpdir_skgesigSignal[n] = '\0';
}

void skgesigSignalFillMessage(skgesigSignal *sig) {
  const siginfo_t *si = sig->info_skgesigSignal;
  long signo = si ? si->si_signo : 0, err = si ? si->si_errno : 0, code = si ? si->si_code : 0;
  long ival = si ? si->si_value.sival_int : 0;
  uint64_t ptr = si ? uint64_t(uintptr_t(si->si_value.sival_ptr)) : 0;
  uint64_t addr = si ? uint64_t(uintptr_t(si->si_addr)) : 0;
  int n = skgoprint(sig->msg_skgesigSignal, SKGESIG_MSG_MAX,
                    "[si_signo=%ld] [si_errno=%ld] [si_code=%ld] [si_int=%ld] [si_ptr=%p] [si_addr=%p]", 6,
                    8, (long long)signo, 8, (long long)err, 8, (long long)code, 8, (long long)ival, 8, ptr, 8,
                    addr);
  sig->msglen_skgesigSignal = n < 0 ? 0 : n;
}

const char *skgesigSignalMessage(skgesigSignal *sig) {
  if (sig->msg_skgesigSignal[0] == '\0') skgesigSignalFillMessage(sig);
  return sig->msg_skgesigSignal;
}

int32_t skgesigSignalMessageLen(skgesigSignal *sig) {
  if (sig->msg_skgesigSignal[0] == '\0') skgesigSignalFillMessage(sig);
  return sig->msglen_skgesigSignal;
}

int32_t skgesigSignalWriteAccessCheck(skgesigSignal *sig) { return slwac(sig, sizeof *sig) == 0 ? 1 : 0; }

void skgesigCrash(skgesigSignal *sig) {
  if (sig->actflg_skgesigSignal & SKGESIG_ACT_CORE)
    skgdbgcra(sig->dumpdir_skgesigSignal[0] ? sig->dumpdir_skgesigSignal : ".");
  _exit(1);
}

void skgesig_sigactionHandler(int signo, siginfo_t *info, void *) {
  skgesigSignal rec = kTemplate;
  get_ownership();
  if (fatal_count.fetch_add(1) + 1 > 3) skgdbgcra(nullptr);
  // A fault inside the registered function must itself be handled.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  void *probe = slrac_save();
  rec.oscode_skgesigSignal = signo;
  rec.actflg_skgesigSignal = SKGESIG_ACT_CORE;
  rec.info_skgesigSignal = info;
  skgesigHandler fn = reg_fn.load();
  if (fn) fn(&rec, reg_uctx.load());
  slrac_restore(probe);
  skgesigCrash(&rec);
}

}  // extern "C"
