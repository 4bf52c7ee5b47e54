// Runtime library: thread-safety calls of the client layer (slts.h): counted
// context holders, mutexes, thread ids and memory wrappers.
#include "platform/runtime/slts.h"

#include <cerrno>
#include <new>

#include "platform/runtime/slrt.h"

extern "C" {

// Gives client code its context holders, mutexes, thread-ownership marks and memory calls as thin
// layers over pthreads, atomics and the ssMem routines. The context argument is passed along but
// not used by the mutex, thread-id and memory calls here. A thread-id object goes through
// sltstidinit before a thread marks itself as owner with sltstgi and tests that with sltstcu.
pthread_mutex_t sltsinitlock = PTHREAD_MUTEX_INITIALIZER;

ltshd *ltsini(void) {
  auto *h = static_cast<ltshd *>(ssMemCalloc(1, sizeof(ltshd)));
  if (!h) return nullptr;
  h->ctx_ltshd = sltsini();
  // A holder is never returned without a context, so the half-built one is freed here.
  if (!h->ctx_ltshd) {
    ssMemFree(h);
    return nullptr;
  }
  return h;
}

void ltster(ltshd *holder) {
  if (!holder) return;
  sltster(holder->ctx_ltshd);
  ssMemFree(holder);
}

int sltsmxi(sltsctx, sltsmx *mx) {
  if (!mx) return EINVAL;
  return pthread_mutex_init(&mx->mx_sltsmx, nullptr);
}
int sltsmxd(sltsctx, sltsmx *mx) { return mx ? pthread_mutex_destroy(&mx->mx_sltsmx) : EINVAL; }
int sltsmna(sltsctx, sltsmx *mx) { return mx ? pthread_mutex_lock(&mx->mx_sltsmx) : EINVAL; }
int sltsmnr(sltsctx, sltsmx *mx) { return mx ? pthread_mutex_unlock(&mx->mx_sltsmx) : EINVAL; }

int sltstidinit(sltsctx, sltstid *id) {
  if (!id) return EINVAL;
  id->set_sltstid.store(0, std::memory_order_relaxed);
  // The release store follows the clearing of the owner, so a thread that sees the object
  // initialised also sees that clearing.
  id->init_sltstid.store(1, std::memory_order_release);
  return 0;
}
int sltstiddestroy(sltsctx, sltstid *id) {
  if (!id) return EINVAL;
  id->set_sltstid.store(0, std::memory_order_relaxed);
  id->init_sltstid.store(0, std::memory_order_release);
  return 0;
}
void sltstgi(sltsctx, sltstid *id) {
  // The id is written before the flag is released; sltstcu reads them in the opposite order, so a
  // set flag comes with an id already stored.
  id->tid_sltstid.store(pthread_self(), std::memory_order_relaxed);
  id->set_sltstid.store(1, std::memory_order_release);
}
void sltstan(sltsctx, sltstid *id) { id->set_sltstid.store(0, std::memory_order_release); }
int sltstcu(sltsctx, sltstid *id) {
  // Only the owner itself can see its own id here, so a stale read by
  // another thread never answers 1.
  return id->set_sltstid.load(std::memory_order_acquire) &&
         pthread_equal(id->tid_sltstid.load(std::memory_order_relaxed), pthread_self());
}
int sltsThrIsNull(sltsctx, sltstid *id) { return id->init_sltstid.load(std::memory_order_acquire) == 0; }

// A zero size is raised to one byte, so a request for nothing still asks for a real block.
void *sktsfMalloc(sltsctx, size_t size) { return ssMemMalloc(size ? size : 1); }
void sktsfFree(sltsctx, void *mem) { ssMemFree(mem); }

}  // extern "C"
