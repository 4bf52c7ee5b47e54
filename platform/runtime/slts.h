// Thread-safety calls the client layer makes: counted holders of the
// thread-safety context, mutex objects, thread-id objects, the runtime's
// initialisation lock and the memory wrappers that take the context.
#ifndef QUILL_PLATFORM_RUNTIME_SLTS_H
#define QUILL_PLATFORM_RUNTIME_SLTS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "platform/runtime/sldbgc.h"

extern "C" {

// A counted holder; its first word is the context every thread call takes.
struct ltshd {
  sltsctx ctx_ltshd;
};
ltshd *ltsini(void);          // null when no memory
void ltster(ltshd *holder);

// A mutex object. Made with sltsmxi, ended with sltsmxd.
struct sltsmx {
  pthread_mutex_t mx_sltsmx;
};
int sltsmxi(sltsctx ctx, sltsmx *mx);   // 0 or errno
int sltsmxd(sltsctx ctx, sltsmx *mx);
int sltsmna(sltsctx ctx, sltsmx *mx);   // lock
int sltsmnr(sltsctx ctx, sltsmx *mx);   // unlock

// A thread-id object: null until sltstidinit, then "none" or one thread.
// Other threads read it while its owner changes it, hence the atomics.
struct sltstid {
  std::atomic<uint32_t> init_sltstid;
  std::atomic<pthread_t> tid_sltstid;
  std::atomic<uint32_t> set_sltstid;
};
int sltstidinit(sltsctx ctx, sltstid *id);    // 0 or error; owner none
int sltstiddestroy(sltsctx ctx, sltstid *id);
void sltstgi(sltsctx ctx, sltstid *id);       // owner = calling thread
void sltstan(sltsctx ctx, sltstid *id);       // owner = none
int sltstcu(sltsctx ctx, sltstid *id);        // 1 when the caller owns it
int sltsThrIsNull(sltsctx ctx, sltstid *id);  // 1 before sltstidinit

// The runtime's process-wide initialisation lock (sltsima/sltsimr take it).
extern pthread_mutex_t sltsinitlock;

void *sktsfMalloc(sltsctx ctx, size_t size);
void sktsfFree(sltsctx ctx, void *mem);

}  // extern "C"

#endif
