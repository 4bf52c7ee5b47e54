// Post/wait, portable half: setting up and removing an instance's semaphore
// sets, posting and waiting, and the SIGUSR2 call.
#ifndef QUILL_OSD_SKGPW_H
#define QUILL_OSD_SKGPW_H

#include <cstddef>
#include <cstdint>

#include "osd/skgp.h"
#include "platform/runtime/slsig.h"

extern "C" {

// The instance name the semaphore keys are derived from.
struct skgpwnm {
  char name_skgpwnm[256];
  uint32_t len_skgpwnm;
};

// The host's allocator: host context, size, label; memory or null.
typedef void *(*skgpalloc_fn)(skgcbctx *ctx, size_t size, const char *label);
// A printf-style writer with its context (the trace callback fits).
typedef int (*skgpout_fn)(skgcbctx *ctx, const char *fmt, ...);

// skgpwinit flags
enum : uint32_t { SKGPW_CREATE = 0x100u };
// skgpwwait flags
enum : uint32_t { SKGPWW_NAP = 0x100u, SKGPWW_NOTIMEOUT = 0x200u };
// skgpwcall flags
enum : uint32_t { SKGPWC_NOSCTX = 0x100u };

// Error codes of post/wait, threads and host information.
enum {
  SKGP_ERR_LIMITS = 27145,     // semaphore limits too small, or no key free
  SKGP_ERR_SEMCREATE = 27146,  // creating or setting semaphores failed
  SKGP_ERR_SEMRM = 27147,      // removing a set failed
  SKGP_ERR_CALL = 27150,       // sending the call signal failed
  SKGP_ERR_POST = 27152,       // posting failed
  SKGP_ERR_WAIT = 27153,       // waiting failed
  SKGP_ERR_SEMFIRST = 27154,   // creating the first set failed
  SKGP_ERR_INFO = 27156,       // process or host information unavailable
  SKGP_ERR_SEMGONE = 27157,    // the set was removed while waiting
  SKGP_ERR_CPUINFO = 27158,    // inconsistent processor description
  SKGP_ERR_THRCREATE = 27162,  // thread creation failed
  SKGP_ERR_NOMEM = 27163,      // no memory
  SKGP_ERR_NOTJOINABLE = 27164,
  SKGP_ERR_JOINSRCH = 27165,
  SKGP_ERR_JOINDEADLK = 27166,
  SKGP_ERR_NWADDR = 27168,     // resolving the host's addresses failed
};

int skgpwinit(slos *se, skgpctx *ctx, skgpwsctx *sctx, const skgpwnm *nm, skgpwid *wid,
              uint32_t slot, uint32_t nproc, uint32_t flags, skgpalloc_fn alloc);
int skgpwreset(slos *se, skgpctx *ctx, skgpwsctx *sctx);
int skgpwpost(slos *se, skgpctx *ctx, const skgpwid *wid, uint32_t word);
int skgpwvectorpost(slos *se, skgpctx *ctx, skgpwid **wids, uint32_t count, uint32_t word);
int skgpwwait(slos *se, skgpctx *ctx, const skgpwid *wid, uint32_t usecs, uint32_t flags);
int skgpwcinit(slos *se, skgpctx *ctx, sslsshdlr handler);
int skgpwcall(slos *se, skgpctx *ctx, const skgpid *id, uint32_t word, uint32_t flags);

}  // extern "C"

#endif
