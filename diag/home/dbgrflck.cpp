// Repository file locks, both levels.
//
// The OS level uses open-file-description record locks: a lock belongs to
// the lock file's descriptor, not to the process, so two threads of one
// process cannot both hold a key through the file, and closing the
// descriptor releases exactly that lock. Lock files are opened without
// following links. After a lock is taken the file is checked to still be
// the one on disk under the path: a holder removes an unkept file at
// release, and a waiter that locked the removed file starts again. The
// holder writes its process id into the file, since such locks report no
// holder pid of their own. A kept file also gets, on the line after the
// pid, a mark naming this acquisition (a number of the process's own
// start and the acquisition's number in it): a holder that finds its own
// process's last mark still there knows that no one held the lock since.
//
// One pair costs open, lock, fstat, the pid write, unlock and close, and
// the unlink of an unkept file: the descriptor's access mode is known from
// the open, the pid is read once per process, and a name removed under a
// lock shows as no link left on the locked file.
//
// A process that finds the file lock held waits for it in the kernel
// (F_OFD_SETLKW) rather than polling: it wakes as soon as the holder lets
// go or dies, so a queue of writers hands the lock on without naps. The
// time-out stays the upper bound: a one-shot timer aimed at the waiting
// thread interrupts the wait with a signal whose handler does nothing.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfl.h"
#include "diag/home/dbgrint.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"

namespace {

struct slot_ext {
  dbgrf_lck_slot s;
  pthread_t owner;                     // kept here: the handle may be gone
  int32_t fd;                          // the lock file's descriptor once stamped
  uint64_t seq;                        // the holding acquisition's mark number
};

struct lck_state_t {
  pthread_mutex_t mutex;
  uint8_t init;
  sltsctx tsctx;
  uint16_t hwm;
};

slot_ext locks_dbgrf[DBGRF_LCK_SLOTS];
lck_state_t lck_state = {PTHREAD_MUTEX_INITIALIZER, 0, nullptr, 0};

constexpr uint32_t kNoSlot = 0xffffffffu;
constexpr uint64_t kStep = 50000;

#define DBGRF_STR2(x) #x
#define DBGRF_STR(x) DBGRF_STR2(x)
// The location text of a wait report.
#define DBGRF_WHERE(fn) "FILE:dbgrf LINE:" DBGRF_STR(__LINE__) " FUNCTION:" fn "()"

uint32_t wait_hsecs(uint32_t secs) {
  uint64_t h = uint64_t(secs) * 100;
  return h > 0xffffffffu ? 0xffffffffu : uint32_t(h);
}

// Alert messages of the file locks: type 3, component diag_hds, level 8.
template <class... A>
void lck_alert(dbgc *ctx, const char *fn, uint32_t line, const char *fmt, int count, A... args) {
  if (!dbgc_hook.alert_write || !ctx) return;
  uint32_t comp = dbgfcsNameToGid(ctx, DBGF_KIND_COMP, nullptr, "diag_hds");
  dbgc_hook.alert_write(ctx, nullptr, 3, comp, 0, 8, fmt, fn, line, count, args...);
}

bool key_eq(const dbgrf_lck_slot &s, const char *name, uint32_t id1, uint32_t id2) {
  char n0 = name[0], n1 = n0 ? name[1] : '\0';
  return s.state == DBGRF_LCK_HELD && s.id1 == id1 && s.id2 == id2 && s.name[0] == n0 &&
         s.name[1] == n1;
}

int held_for(const dbgrf_lck_slot &s) {
  uint32_t now = uint32_t(sltrgatime64()), then = uint32_t(s.acquired);
  return int((now - then) / 1000);
}

void nap() {
  slerc e;
  sltrusleep(&e, kStep, 0);
}

int try_lock(int fd, int cmd, short type, struct flock *fl) {
  memset(fl, 0, sizeof *fl);
  fl->l_type = type;
  fl->l_whence = SEEK_SET;
  return fcntl(fd, cmd, fl);
}

// The open file is still the one named by the path.
bool still_named(int fd, const char *path) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || lstat(path, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The locked file lost its name: the only name change of a lock file is the
// unlink a releasing holder makes while it still holds the lock, so after
// taking the lock a file with no link left is one a holder removed.
bool unlinked(int fd) {
  struct stat st;
  return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// The process id, read once per process (a forked child reads its own).
pid_t self_pid() {
  static pid_t pid = 0;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, [] { __atomic_store_n(&pid, 0, __ATOMIC_RELAXED); }); });
  pid_t p = __atomic_load_n(&pid, __ATOMIC_RELAXED);
  if (p == 0) {
    p = getpid();
    __atomic_store_n(&pid, p, __ATOMIC_RELAXED);
  }
  return p;
}

bool lock_busy(int err) { return err == EAGAIN || err == EACCES; }

// The process's own number for the marks of kept lock files, drawn once
// per process (a forked child draws its own), and the acquisitions'
// numbers, which never repeat in a process.
std::atomic<uint64_t> g_mark_seq{0};
uint64_t self_nonce() {
  static uint64_t nonce = 0;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, [] { __atomic_store_n(&nonce, 0, __ATOMIC_RELAXED); }); });
  uint64_t n = __atomic_load_n(&nonce, __ATOMIC_RELAXED);
  if (n == 0) {
    if (getrandom(&n, sizeof n, GRND_NONBLOCK) != ssize_t(sizeof n)) {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      n = (uint64_t(ts.tv_sec) << 30) ^ uint64_t(ts.tv_nsec) ^ (uint64_t(getpid()) << 40) ^
          uint64_t(reinterpret_cast<uintptr_t>(&ts));
    }
    if (n == 0) n = 1;
    __atomic_store_n(&nonce, n, __ATOMIC_RELAXED);
  }
  return n;
}

// The pid line and, for a kept file, the mark line; the pid stays first
// and fixed-width, where readers of the file look for it.
enum { kPidLen = 11, kMarkLen = kPidLen + 33 };
int mark_text(char *out, size_t size, uint64_t seq) {
  if (!seq) return snprintf(out, size, "%10d\n", int(self_pid()));
  return snprintf(out, size, "%10d\n%016llx%016llx\n", int(self_pid()), (unsigned long long)self_nonce(),
                  (unsigned long long)seq);
}

// The acquisition number of this process's mark the file holds, 0 when it
// holds another's (or none).
uint64_t own_mark(int fd) {
  char was[kMarkLen + 1], mine[kMarkLen + 1];
  if (pread(fd, was, kMarkLen, 0) != kMarkLen) return 0;
  was[kMarkLen] = 0;
  const char *hex = was + kMarkLen - 17;
  uint64_t seq = 0;
  for (int i = 0; i < 16; ++i) {
    char c = hex[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return 0;
    seq = (seq << 4) | uint64_t(v);
  }
  if (!seq || mark_text(mine, sizeof mine, seq) != kMarkLen || memcmp(was, mine, kMarkLen) != 0) return 0;
  return seq;
}

// The signal that ends a timed lock wait; its handler only marks the
// thread's wait as over, since the timer may fire just before the wait
// starts (it then fires again every kRepeat until the wait sees the mark).
int wake_signal() { return SIGRTMIN + 3; }
__thread volatile sig_atomic_t tl_woke = 0;
void wake_mark(int) { tl_woke = 1; }
constexpr long kRepeatNs = 10 * 1000 * 1000;

// The handler is set once, and only over the default action: a signal
// that someone else handles or ignores is left alone and waits poll.
bool wake_ready() {
  static int ready = 0;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    struct sigaction old;
    if (sigaction(wake_signal(), nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = wake_mark;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: the wait must return EINTR
    ready = sigaction(wake_signal(), &sa, nullptr) == 0;
  });
  return ready != 0;
}

// One get's wait for the file lock, bounded by its time-out over every
// attempt of the get (a reopened file included).
class lock_wait {
 public:
  explicit lock_wait(uint32_t secs) : secs_(secs), remaining_(int64_t(secs) * 1000000) {}
  ~lock_wait() {
    if (!timer_set_) return;
    timer_delete(timer_);
    pthread_sigmask(SIG_SETMASK, &oldmask_, nullptr);
  }
  lock_wait(const lock_wait &) = delete;
  lock_wait &operator=(const lock_wait &) = delete;

  // 0 once the lock is taken; -1 with errno otherwise, EAGAIN when the
  // time-out passed.
  int wait(int fd, short type, struct flock *fl) {
    if (expired_ || secs_ == 0) return busy();
    if (!timer_set_ && !arm()) return poll(fd, type, fl);
    for (;;) {
      if (tl_woke || past_deadline()) return busy();
      if (try_lock(fd, F_OFD_SETLKW, type, fl) == 0) return 0;
      if (errno != EINTR) return -1;
    }
  }

 private:
  // The clock decides as well as the mark: a runtime that defers signal
  // handlers (a sanitizer's) lets the timer end the wait with EINTR but
  // runs the handler only later, so the mark alone could never come.
  // The kernel's monotonic clock, the timer's own: a test's clock seam
  // must not end a wait the timer still runs.
  static uint64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  }
  bool past_deadline() const { return now_ms() >= deadline_ms_; }
  int busy() {
    expired_ = true;
    errno = EAGAIN;
    return -1;
  }
  bool arm() {
    if (!wake_ready()) return false;
    struct sigevent ev;
    memset(&ev, 0, sizeof ev);
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = wake_signal();
#ifdef sigev_notify_thread_id
    ev.sigev_notify_thread_id = pid_t(syscall(SYS_gettid));
#else
    ev._sigev_un._tid = pid_t(syscall(SYS_gettid));
#endif
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, wake_signal());
    // Unblocked first: a wake left pending by an earlier wait is taken
    // now and then forgotten.
    pthread_sigmask(SIG_UNBLOCK, &set, &oldmask_);
    tl_woke = 0;
    deadline_ms_ = now_ms() + uint64_t(secs_) * 1000;
    timer_set_ = true;
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    its.it_value.tv_sec = time_t(secs_);
    its.it_interval.tv_nsec = kRepeatNs;
    if (timer_settime(timer_, 0, &its, nullptr) != 0) {
      timer_delete(timer_);
      pthread_sigmask(SIG_SETMASK, &oldmask_, nullptr);
      timer_set_ = false;
      return false;
    }
    return true;
  }
  // Without the timer: try again every 50 ms up to the time-out.
  int poll(int fd, short type, struct flock *fl) {
    while (remaining_ > 0) {
      nap();
      remaining_ -= int64_t(kStep);
      if (try_lock(fd, F_OFD_SETLK, type, fl) == 0) return 0;
      if (!lock_busy(errno)) return -1;
    }
    return busy();
  }

  uint32_t secs_;
  int64_t remaining_;
  bool expired_ = false;
  bool timer_set_ = false;
  uint64_t deadline_ms_ = 0;
  timer_t timer_{};
  sigset_t oldmask_;
};

int open_lock_file(const char *path) {
  return ssOswOpen(path, O_RDWR | O_CREAT | O_LARGEFILE | O_CLOEXEC | O_NOFOLLOW, 0660);
}

// A handle freed after a failed release may still hold the lock file open,
// and with it the OS lock, which would then stay taken against every other
// process until this one exits. Its descriptor is closed once it is known
// to be the lock file's: the one the table stamped for this key and thread,
// or a descriptor of the file the handle's path still names. A number
// that proves neither may be another file of the process and is left
// alone.
void drop_abandoned_lock(sdbgrf_lockds *d, const char *name, uint32_t id1, uint32_t id2) {
  int fd = d->fd;
  if (fd < 0) return;
  bool ours = false;
  pthread_t self = pthread_self();
  sltsima(&lck_state.mutex);
  for (uint32_t i = 0; i < lck_state.hwm && !ours; ++i) {
    const slot_ext &e = locks_dbgrf[i];
    ours = name && key_eq(e.s, name, id1, id2) && pthread_equal(e.owner, self) && e.fd == fd;
  }
  sltsimr(&lck_state.mutex);
  if (!ours && memchr(d->path, '\0', sizeof d->path)) ours = still_named(fd, d->path);
  if (!ours) return;
  // Unlocked first, as a normal release does: a forked child may share the
  // open file description, and then closing alone would keep the lock.
  struct flock fl;
  (void)try_lock(fd, F_OFD_SETLK, F_UNLCK, &fl);
  ssOswClose(fd);
  d->fd = -1;
}

// A handle about to be freed: no slot may name it (or its closed
// descriptor) any longer, whichever key the slot holds.
void forget_desc(const sdbgrf_lockds *d) {
  sltsima(&lck_state.mutex);
  for (uint32_t i = 0; i < lck_state.hwm; ++i) {
    slot_ext &e = locks_dbgrf[i];
    if (e.s.desc != d) continue;
    e.s.desc = nullptr;
    e.fd = -1;
  }
  sltsimr(&lck_state.mutex);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// OS level.

int sdbgrfubln_build_lock_name(dbgc *ctx, const char *name, uint32_t id1, uint32_t id2,
                               const char *althome, char *buf, size_t size, sdbgrf_lockds *desc) {
  char fname[65];
  snprintf(fname, sizeof fname, "%s_%u_%u", name, id1, id2);
  fileloc fl;
  dbgrfsfln_set_fileloc_namesvcalt(ctx, &fl, DBGR_SVC_LCK, fname, althome);
  dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, buf, size, DBGRF_FORM_PHYS, 0, 0);
  desc->owner = pthread_self();
  return 1;
}

int sdbgrfugl_get_lock(slerc *rec, const char *path, sdbgrf_lockds *desc, int shared,
                       uint32_t timeout, int keep) {
  slercClear(rec);
  int fd = open_lock_file(path);
  if (fd < 0) {
    dbgr_rec(rec, DBGRF_ERR_OSOPEN, errno, 1);
    return 0;
  }
  desc->keep = keep;
  memset(desc->path, 0, sizeof desc->path);
  dbgr_copy(desc->path, sizeof desc->path, path);
  // Opened read-write just above, which serves both kinds of lock: no
  // need to ask the system for the access mode.
  short type = shared ? F_RDLCK : F_WRLCK;
  lock_wait waiter(timeout);
  int lasterr = 0;
  struct flock fl;
  for (;;) {
    int got = try_lock(fd, F_OFD_SETLK, type, &fl);
    if (got != 0 && lock_busy(errno)) got = waiter.wait(fd, type, &fl);
    if (got == 0) {
      if (!unlinked(fd)) {
        desc->seq = desc->prev_seq = 0;
        if (!shared) {
          // Fixed width and no truncation: truncating a file that is then
          // written makes the file system flush it at close.
          uint64_t seq = 0;
          if (keep & 1) {
            desc->prev_seq = own_mark(fd);
            seq = g_mark_seq.fetch_add(1, std::memory_order_relaxed) + 1;
          }
          char text[kMarkLen + 1];
          int n = mark_text(text, sizeof text, seq);
          if (pwrite(fd, text, size_t(n), 0) == n) {
            desc->seq = seq;
          } else if (seq) {
            // A mark left from before would vouch for this holder's
            // writes: with none written, none may stay.
            desc->prev_seq = 0;
            if (ftruncate(fd, 0) != 0) {
              dbgr_rec(rec, DBGRF_ERR_OSWRITE, errno, 11);
              ssOswClose(fd);
              return 0;
            }
          }
        }
        desc->fd = fd;
        return 1;
      }
      // Locked a file that a releasing holder removed: take the new one.
      ssOswClose(fd);
      fd = open_lock_file(path);
      if (fd < 0) {
        dbgr_rec(rec, DBGRF_ERR_OSOPEN, errno, 1);
        return 0;
      }
      lasterr = ENOENT;
      continue;
    }
    lasterr = errno;
    break;
  }
  if (try_lock(fd, F_OFD_GETLK, type, &fl) != 0) {
    dbgr_rec(rec, DBGRF_ERR_OSLOCKTIME, lasterr, 9);
    rec->slercose[1] = uint32_t(errno);
  } else if (fl.l_type == F_UNLCK) {
    dbgr_rec(rec, DBGRF_ERR_OSLOCKTIME, lasterr, 10);
  } else {
    int pid = fl.l_pid;
    if (pid <= 0) {
      char text[16] = {0};
      if (pread(fd, text, sizeof text - 1, 0) > 0) pid = atoi(text);
    }
    dbgr_rec(rec, DBGRF_ERR_OSLOCKTIME, lasterr, 8);
    rec->slercose[1] = uint32_t(pid);
  }
  ssOswClose(fd);
  return 0;
}

int sdbgrfurl_release_lock(slerc *rec, sdbgrf_lockds *desc) {
  slercClear(rec);
  // The name goes while the lock is still held: a waiter that then locks
  // the old file finds it nameless and reopens, so one key has one holder.
  slerc unl;
  slercClear(&unl);
  if (!(desc->keep & 1) && unlink(desc->path) != 0 && errno != ENOENT)
    dbgr_rec(&unl, DBGRF_ERR_OSUNLINK, errno, 3);
  // A context's cleanup already let the lock go and closed its descriptor.
  if (desc->fd < 0) {
    if (unl.slercoer) *rec = unl;
    return unl.slercoer ? 0 : 1;
  }
  struct flock fl;
  if (try_lock(desc->fd, F_OFD_SETLK, F_UNLCK, &fl) != 0) {
    dbgr_rec(rec, DBGRF_ERR_OSUNLOCK, errno, 1);
    ssOswClose(desc->fd);
    desc->fd = -1;
    return 0;
  }
  if (ssOswClose(desc->fd) != 0) {
    dbgr_rec(rec, DBGRF_ERR_OSCLOSE, errno, 2);
    desc->fd = -1;
    return 0;
  }
  desc->fd = -1;
  if (unl.slercoer) {
    *rec = unl;
    return 0;
  }
  return 1;
}

int sdbgrfuio_is_owner(const sdbgrf_lockds *desc) {
  return desc && pthread_equal(desc->owner, pthread_self()) ? 1 : 0;
}

const char *sdbgrfudo_dump_owner(sdbgrf_lockds *desc) {
  snprintf(desc->ownertext, sizeof desc->ownertext, "%lu", (unsigned long)desc->owner);
  return desc->ownertext;
}

void sdbgrfudl_dump_lockds(dbgc *ctx, const sdbgrf_lockds *desc) {
  if (!ctx || !desc) return;
  dbgc_trcprintf(ctx, "----- HDS Lock Desc Dump -----\n");
  dbgc_trcprintf(ctx, "fd: %d\n", desc->fd);
  dbgc_trcprintf(ctx, "Flag: %d, Path: %s\n", desc->keep, desc->path);
  dbgc_trcprintf(ctx, "----- END Lock Desc Dump -----\n");
}

// ---------------------------------------------------------------------------
// Process table.

void dbgrffli_file_lock_init(void) {
  for (auto &e : locks_dbgrf) e.s.state = DBGRF_LCK_FREE;
  lck_state.init |= 1;
  lck_state.tsctx = sltsini();
  lck_state.hwm = 0;
}

void dbgrf_lck_match(dbgc *ctx, const char *name, uint32_t id1, uint32_t id2,
                     dbgrf_lck_hdl *, uint32_t timeout, const char *where, const char *path,
                     uint32_t *slot, sdbgrf_lockds *desc) {
  dbgr_wait w(ctx->gp, &kgsms::dbgrf_file_lock_wait_event_, wait_hsecs(timeout),
              DBGRF_WHERE("dbgrf_lck_match"));
  int64_t remaining = int64_t(timeout) * 1000000;
  int result = 0;
  uint32_t idx = kNoSlot;
  for (;;) {
    sltsima(&lck_state.mutex);
    if (!(lck_state.init & 1)) dbgrffli_file_lock_init();
    bool busy = false;
    for (uint32_t i = 0; i < lck_state.hwm && !busy; ++i)
      busy = key_eq(locks_dbgrf[i].s, name, id1, id2);
    if (busy) {
      if (remaining < 1) {
        result = DBGRF_ERR_LOCKTIME;
        break;
      }
      sltsimr(&lck_state.mutex);
      remaining -= int64_t(kStep);
      nap();
      continue;
    }
    for (uint32_t i = 0; i < DBGRF_LCK_SLOTS; ++i) {
      slot_ext &e = locks_dbgrf[i];
      if (e.s.state != DBGRF_LCK_FREE) continue;
      e.s.desc = desc;
      e.s.state = DBGRF_LCK_HELD;
      e.s.name[0] = name[0];
      e.s.name[1] = name[0] ? name[1] : '\0';
      e.s.id1 = id1;
      e.s.id2 = id2;
      e.s.acquired = 0;
      e.owner = pthread_self();
      e.fd = -1;
      e.seq = 0;
      idx = i;
      if (lck_state.hwm < i + 1) lck_state.hwm = uint16_t(i + 1);
      break;
    }
    if (idx == kNoSlot) result = DBGRF_ERR_LOCKFULL;
    break;
  }
  sltsimr(&lck_state.mutex);
  w.end();
  if (result == DBGRF_ERR_LOCKFULL) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_LOCKFULL);
  if (result == DBGRF_ERR_LOCKTIME)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_LOCKTIME, KGE_STR(where), KGE_STR(path));
  if (idx > DBGRF_LCK_SLOTS) {
    dbgrfdlt_dump_lck_table(ctx);
    kgesin(ctx->gp, dbgc_fac(ctx), "match lock idx error", 1, KGE_NUM(idx));
  }
  *slot = idx;
}

void dbgrflu_lock_update(dbgc *ctx, dbgrf_lck_hdl *hdl, uint32_t idx, const char *name,
                         uint32_t id1, uint32_t id2) {
  if (idx >= DBGRF_LCK_SLOTS) {
    dbgrfdlt_dump_lck_table(ctx);
    kgesin(ctx->gp, dbgc_fac(ctx), "lock table bad index", 1, KGE_NUM(idx));
  }
  // Under the mutex: a cleanup in another thread may be freeing slots.
  sltsima(&lck_state.mutex);
  slot_ext &e = locks_dbgrf[idx];
  bool ok = key_eq(e.s, name, id1, id2);
  if (ok) {
    e.s.acquired = int64_t(sltrgatime64());
    e.fd = hdl ? hdl->lds.fd : -1;
    e.seq = hdl ? hdl->lds.seq : 0;
  }
  sltsimr(&lck_state.mutex);
  if (!ok) {
    dbgrfdlt_dump_lck_table(ctx);
    kgesin(ctx->gp, dbgc_fac(ctx), "lock table failure", 1, KGE_NUM(idx));
  }
}

int dbgrf_lck_rls(dbgc *, const char *name, uint32_t id1, uint32_t id2) {
  sltsima(&lck_state.mutex);
  for (uint32_t i = 0; i < lck_state.hwm; ++i) {
    dbgrf_lck_slot &s = locks_dbgrf[i].s;
    if (!key_eq(s, name, id1, id2)) continue;
    s.state = DBGRF_LCK_FREE;
    s.desc = nullptr;
    locks_dbgrf[i].seq = 0;
    // A free slot names no holder: a stale owner would let that thread's
    // cleanup take the slot once someone else holds it.
    locks_dbgrf[i].owner = pthread_t{};
    if (i + 1 >= lck_state.hwm) {
      uint16_t h = uint16_t(i);
      while (h > 0 && locks_dbgrf[h - 1].s.state != DBGRF_LCK_HELD) --h;
      lck_state.hwm = h;
    }
    break;
  }
  sltsimr(&lck_state.mutex);
  return 1;
}

uint32_t dbgrfclt_cleanup_lck_table(dbgc *ctx, int quiet) {
  struct Found {
    uint32_t idx;
    dbgrf_lck_slot s;
    pthread_t owner;
  };
  Found found[DBGRF_LCK_SLOTS];
  uint32_t nfound = 0;
  pthread_t self = pthread_self();
  // Each held lock is let go as a release would (name, lock, descriptor),
  // so another context of this process can take the key at once. A handle
  // the slot still names learns that its descriptor is gone.
  sltsima(&lck_state.mutex);
  if (!(lck_state.init & 1)) {
    sltsimr(&lck_state.mutex);
    return 0;
  }
  for (uint32_t i = 0; i < DBGRF_LCK_SLOTS; ++i) {
    slot_ext &e = locks_dbgrf[i];
    if (e.s.state != DBGRF_LCK_HELD || !pthread_equal(e.owner, self)) continue;
    found[nfound++] = {i, e.s, e.owner};
    sdbgrf_lockds *d = e.s.desc;
    if (d && d->fd == e.fd && !(d->keep & 1) && memchr(d->path, '\0', sizeof d->path)) (void)unlink(d->path);
    if (e.fd >= 0) {
      struct flock fl;
      (void)try_lock(e.fd, F_OFD_SETLK, F_UNLCK, &fl);
      ssOswClose(e.fd);
      if (d && d->fd == e.fd) d->fd = -1;
    }
    e.fd = -1;
    e.seq = 0;
    e.s.state = DBGRF_LCK_FREE;
    e.s.desc = nullptr;
    e.owner = pthread_t{};
  }
  uint16_t h = lck_state.hwm;
  while (h > 0 && locks_dbgrf[h - 1].s.state != DBGRF_LCK_HELD) --h;
  lck_state.hwm = h;
  sltsimr(&lck_state.mutex);
  // Reported outside the mutex: the alert writer may take locks itself.
  if (!quiet && ctx) {
    for (uint32_t k = 0; k < nfound; ++k) {
      const Found &f = found[k];
      dbgc_trcprintf(ctx, "[idx = %d], flg = %d, %.2s_%u_%u INUSE by tid %lu (held for %d)\n",
                     int(f.idx), int(f.s.state), f.s.name, f.s.id1, f.s.id2, (unsigned long)f.owner, held_for(f.s));
      lck_alert(ctx, "dbgrfclt_cleanup_lck_table", __LINE__,
                "dbgrfclt - Cleanup the lock table found inuse lock [idx = %d]\n", 1, 4, int(f.idx));
    }
  }
  return nfound ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Portable level.

int dbgrfgl_get_lock(dbgc *ctx, uint32_t timeout, const char *name, uint32_t id1, uint32_t id2,
                     const char *where, dbgrf_lck_hdl **out, int keep, const char *althome) {
  if (int err = dbgrcaod_check_hvd_ondisk(ctx)) {
    kgerec0(ctx->gp, dbgc_fac(ctx), err);
    return 0;
  }
  kgsmp *gp = ctx->gp;
  dbgrf_lck_hdl *h = nullptr;
  uint32_t slot = kNoSlot;
  int err = dbgc_protect(ctx, [&] {
    if (!where) {
      kgesoftnmierr(gp, dbgc_fac(ctx), "dbgrfgl_get_lock_null_where", 3,
                    KGE_STR(name ? name : ""), KGE_NUM(id1), KGE_NUM(id2));
      where = "";
    }
    if (!name || !out) kgesin(gp, dbgc_fac(ctx), "dbgrfgl_get_lock_args", 2, KGE_HEX(name),
                              KGE_HEX(out));
    h = static_cast<dbgrf_lck_hdl *>(kghalf(gp, ctx->heap, sizeof *h, 1, 0, "dbgrf_lck_hdl"));
    h->lds.fd = -1;
    *out = h;
    uint32_t t = timeout;
    if (ctx->iparams && (ctx->iparams->options & 0x1)) t += 10;
    char path[DBGRF_PFNAME_LEN + 1];
    sdbgrfubln_build_lock_name(ctx, name, id1, id2, althome, path, sizeof path, &h->lds);
    dbgrf_lck_match(ctx, name, id1, id2, h, t, where, path, &slot, &h->lds);
    bool retried = false;
    for (;;) {
      slerc rec;
      int got;
      {
        dbgr_wait w(gp, &kgsms::dbgrf_file_lock_wait_event_, wait_hsecs(t),
                    DBGRF_WHERE("dbgrfgl_get_lock"));
        got = sdbgrfugl_get_lock(&rec, path, &h->lds, 0, t, keep);
      }
      if (got) break;
      if (rec.slercoer == DBGRF_ERR_OSLOCKTIME) {
        kgersc(gp, &rec);
        kgesec2(gp, dbgc_fac(ctx), DBGRF_ERR_LOCKTIME, KGE_STR(where), KGE_STR(path));
      }
      dbgrhvdctx *hvd = dbgr_hvd(ctx);
      if (rec.slercoer == DBGRF_ERR_OSOPEN && !retried && hvd &&
          !(hvd->flags & DBGR_F_RECREATE) && hvd->recreates <= DBGR_RECREATE_MAX) {
        retried = true;
        if (dbgrpar_perform_hvdhome_retry(ctx)) continue;
      }
      kgersc(gp, &rec);
      kgesec2(gp, dbgc_fac(ctx), DBGRF_ERR_LOCK, KGE_STR(where), KGE_STR(path));
    }
    h->magicbeg = DBGRF_LCK_MAGIC_BEG;
    h->magicend = DBGRF_LCK_MAGIC_END;
    dbgrflu_lock_update(ctx, h, slot, name, id1, id2);
    dbgrfafr_add_fileref(ctx, DBGRF_REG_LOCK, h, path);
  });
  if (!err) return 1;
  dbgc_protect(ctx, [&] {
    if (slot != kNoSlot) dbgrf_lck_rls(ctx, name, id1, id2);
    if (h) {
      forget_desc(&h->lds);
      if (h->lds.fd >= 0) ssOswClose(h->lds.fd);
      kghfrf(gp, ctx->heap, h, "dbgrf_lck_hdl");
    }
  });
  if (out) *out = nullptr;
  return 0;
}

int dbgrfrl_release_lock(dbgc *ctx, const char *name, uint32_t id1, uint32_t id2,
                         const char *where, dbgrf_lck_hdl **hp) {
  kgsmp *gp = ctx->gp;
  bool owner_err = false;
  int err = dbgc_protect(ctx, [&] {
    if (!hp || !*hp) kgesin(gp, dbgc_fac(ctx), "dbgrfrl_1", 1, KGE_HEX(hp));
    dbgrf_lck_hdl *h = *hp;
    if (!sdbgrfuio_is_owner(&h->lds)) {
      owner_err = true;
      kgesin(gp, dbgc_fac(ctx), "dbgrfrl:Cannot release the unowned lock", 1,
             KGE_STR(sdbgrfudo_dump_owner(&h->lds)));
    }
    if (h->magicend != DBGRF_LCK_MAGIC_END) {
      dbgc_trcprintf(ctx, "dbgrfrl - Lock Handle: %p, Lck: %p\n", static_cast<void *>(hp),
                     static_cast<void *>(h));
      dbgc_trcprintf(ctx, "dbgrfrl - MagicBeg: %u, MagicNum: %u\n", h->magicbeg, h->magicend);
      sdbgrfudl_dump_lockds(ctx, &h->lds);
      kgesin(gp, dbgc_fac(ctx), "dbgrfrl_2", 2, KGE_NUM(h->magicend),
             KGE_NUM(DBGRF_LCK_MAGIC_END));
    }
    slerc rec;
    if (!sdbgrfurl_release_lock(&rec, &h->lds)) {
      kgersc(gp, &rec);
      kgesec1(gp, dbgc_fac(ctx), DBGRF_ERR_UNLOCK, KGE_STR(where ? where : ""));
    }
    dbgrf_lck_rls(ctx, name, id1, id2);
    forget_desc(&h->lds);
    dbgrfrfr_remove_fileref(ctx, DBGRF_REG_LOCK, h);
    *hp = nullptr;
    kghfrf(gp, ctx->heap, h, "dbgrf_lck_hdl");
  });
  if (!err) return 1;
  if (ctx->iparams && (ctx->iparams->options & 0x1)) {
    const char *fn = "dbgrfrl_release_lock";
    lck_alert(ctx, fn, __LINE__, "dbgrfrl - Release lock failed with error: %d\n", 1, 4,
              int(kgegec(gp, 1)));
    dbgrf_lck_hdl *h = hp ? *hp : nullptr;
    lck_alert(ctx, fn, __LINE__, "dbgrfrl - Lock Handle: %p, Lck: %p\n", 2, 8,
              static_cast<void *>(hp), 8, static_cast<void *>(h));
    if (h) {
      lck_alert(ctx, fn, __LINE__, "dbgrfrl - MagicBeg: %u, MagicNum: %u\n", 2, 4, h->magicbeg,
                4, h->magicend);
      sdbgrfudl_dump_lockds(ctx, &h->lds);
    }
  }
  if (!owner_err && hp && *hp) {
    dbgc_protect(ctx, [&] {
      dbgrf_lck_hdl *h = *hp;
      *hp = nullptr;
      drop_abandoned_lock(&h->lds, name, id1, id2);
      dbgrf_lck_rls(ctx, name, id1, id2);
      forget_desc(&h->lds);
      if (h->slot) dbgrfrfr_remove_fileref(ctx, DBGRF_REG_LOCK, h);
      kghfrf(gp, ctx->heap, h, "dbgrf_lck_hdl");
    });
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Dumps.

void dbgrfdlt_dump_lck_table(dbgc *ctx) {
  sltsima(&lck_state.mutex);
  dbgc_trcprintf(ctx, "lock table HWM = %d\n", int(lck_state.hwm));
  for (uint32_t i = 0; i < DBGRF_LCK_SLOTS; ++i) {
    const slot_ext &e = locks_dbgrf[i];
    if (e.s.state == DBGRF_LCK_HELD)
      dbgc_trcprintf(ctx, "[idx = %d], %.2s_%u_%u INUSE by tid %lu (held for %d)\n", int(i),
                     e.s.name, e.s.id1, e.s.id2, (unsigned long)e.owner, held_for(e.s));
    else
      dbgc_trcprintf(ctx, "[idx = %d] flg = %d\n", int(i), int(e.s.state));
  }
  sltsimr(&lck_state.mutex);
}

uint32_t dbgrfdlta_dump_lck_table_act(dbgc *ctx, dbgdArgBlock *) {
  dbgrfdlt_dump_lck_table(ctx);
  return 1;
}

void dbgrfdl_dump_lock(dbgc *ctx, int n, int, const dbgrf_lck_hdl *hdl) {
  dbgc_trcprintf(ctx, "  ################ Open Lock: %d ################\n", n);
  if (!hdl) {
    dbgc_trcprintf(ctx, "NULL Lock Handle\n");
    return;
  }
  if (hdl->magicbeg == DBGRF_LCK_MAGIC_BEG && hdl->magicend == DBGRF_LCK_MAGIC_END) {
    dbgc_trcprintf(ctx, "MagicBeg: %u, MagicNum: %u\n", hdl->magicbeg, hdl->magicend);
    sdbgrfudl_dump_lockds(ctx, &hdl->lds);
  } else {
    dbgc_trcprintf(ctx, "INVALID Lock Descriptor - magic numbers are incorrect: %u, %u\n",
                   hdl->magicbeg, hdl->magicend);
  }
}

uint64_t dbgrf_lck_held_seq(const char *name, uint32_t id1, uint32_t id2) {
  uint64_t seq = 0;
  pthread_t self = pthread_self();
  sltsima(&lck_state.mutex);
  for (uint32_t i = 0; i < lck_state.hwm && !seq; ++i) {
    const slot_ext &e = locks_dbgrf[i];
    if (key_eq(e.s, name, id1, id2) && pthread_equal(e.owner, self) && e.fd >= 0) seq = e.seq;
  }
  sltsimr(&lck_state.mutex);
  return seq;
}

int dbgrf_lck_slot_get(uint32_t idx, dbgrf_lck_slot *out) {
  if (idx >= DBGRF_LCK_SLOTS || !out) return 0;
  sltsima(&lck_state.mutex);
  *out = locks_dbgrf[idx].s;
  sltsimr(&lck_state.mutex);
  return 1;
}

uint16_t dbgrf_lck_hwm(void) {
  sltsima(&lck_state.mutex);
  uint16_t h = lck_state.hwm;
  sltsimr(&lck_state.mutex);
  return h;
}

}  // extern "C"
