/*
 * Backs each latch with a robust pthread mutex in shared memory, a kgslt pointer being just the
 * mutex's address cast. LatchHost hands out pieces of one mapping, and its install puts the local
 * functions into a service table and makes that host the process-wide one. Those functions reach
 * the host through that pointer to count dead holders and test addresses, so neither works before
 * install.
 */
#include "support/latchhost.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qt {
namespace {

LatchHost *g_latch_host = nullptr;

pthread_mutex_t *mutex_of(kgslt *l) { return reinterpret_cast<pthread_mutex_t *>(l); }

// Mode 0 asks without waiting.
int latch_get(kgsmp *, kgslt *latch, int32_t mode, void *, uintptr_t) {
  int rc = mode == 0 ? pthread_mutex_trylock(mutex_of(latch)) : pthread_mutex_lock(mutex_of(latch));
  // EOWNERDEAD means the lock was obtained, so it ends as success. The mutex must be marked
  // consistent before it is unlocked, or later attempts to lock it fail with ENOTRECOVERABLE.
  if (rc == EOWNERDEAD) {
    if (g_latch_host) g_latch_host->orphans++;
    pthread_mutex_consistent(mutex_of(latch));
    rc = 0;
  }
  return rc == 0;
}

void latch_free(kgsmp *, kgslt *latch) { pthread_mutex_unlock(mutex_of(latch)); }

// Never waits: a busy latch is left to its holder, a dead holder's latch is repaired and released,
// and one that was free is just given back.
void latch_release_orphan(kgsmp *, kgslt *latch) {
  int rc = pthread_mutex_trylock(mutex_of(latch));
  if (rc == EOWNERDEAD) {
    if (g_latch_host) g_latch_host->orphans++;
    pthread_mutex_consistent(mutex_of(latch));
    pthread_mutex_unlock(mutex_of(latch));
  } else if (rc == 0) {
    pthread_mutex_unlock(mutex_of(latch));
  }
}

void init_robust(pthread_mutex_t *m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

void latch_init(kgsmp *, kgslt *, void *mem) { init_robust(static_cast<pthread_mutex_t *>(mem)); }

// The owner word of a locked mutex holds the locking thread's id.
int latch_held(kgsmp *, kgslt *latch) { return mutex_of(latch)->__data.__owner == gettid(); }

void latch_destroy(kgsmp *, kgslt *, void *mem) { pthread_mutex_destroy(static_cast<pthread_mutex_t *>(mem)); }

int address_valid(kgsmp *, const void *addr) { return g_latch_host && g_latch_host->contains(addr); }

}  // namespace

LatchHost::LatchHost(size_t bytes) : size_(bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) abort();
  base_ = p;
}

LatchHost::~LatchHost() {
  // Cleared so that address_valid stops accepting addresses of a mapping that is about to go.
  if (g_latch_host == this) g_latch_host = nullptr;
  munmap(base_, size_);
}

bool LatchHost::contains(const void *p) const {
  auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base_);
  return a >= b && a < b + size_;
}

void *LatchHost::take(size_t bytes, size_t align) {
  // Rounds up to the alignment, which must be a power of two: with used_ 40 and align 16, (40 +
  // 15) & ~15 gives 48.
  size_t at = (used_ + align - 1) & ~(align - 1);
  if (at + bytes > size_) abort();
  used_ = at + bytes;
  return static_cast<char *>(base_) + at;
}

kgslt *LatchHost::latch() {
  auto *m = static_cast<pthread_mutex_t *>(take(sizeof(pthread_mutex_t), alignof(pthread_mutex_t)));
  init_robust(m);
  return reinterpret_cast<kgslt *>(m);
}

void LatchHost::install(kgsf *sf) {
  g_latch_host = this;
  sf->latch_get = latch_get;
  sf->latch_free = latch_free;
  sf->latch_release_orphan = latch_release_orphan;
  sf->address_valid = address_valid;
  sf->latch_init = latch_init;
  sf->latch_size = sizeof(pthread_mutex_t);
  sf->latch_held = latch_held;
  sf->latch_destroy = latch_destroy;
}

bool LatchHost::latch_free_now(kgslt *latch) {
  int rc = pthread_mutex_trylock(mutex_of(latch));
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(mutex_of(latch));
    rc = 0;
  }
  // Also false when the caller itself holds the latch, since trylock then reports it busy.
  if (rc != 0) return false;
  pthread_mutex_unlock(mutex_of(latch));
  return true;
}

}  // namespace qt
