// Process context of the platform's support libraries, the memory library
// that hangs from it (used by the parser runtime when its client gives no
// allocator) and the message and error-frame library that carries the
// parser runtime's own failures.
#ifndef QUILL_PLATFORM_RUNTIME_LPM_H
#define QUILL_PLATFORM_RUNTIME_LPM_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct lmmctx;
struct lemctx;
struct lhtec;

// The process context: one per thread, so that error frames and pending
// failures of one thread never mix with another's.
struct lpmpctx {
  lmmctx *mem_lpmpctx;   // memory library
  lemctx *msg_lpmpctx;   // message and error-frame library
  lhtec *lhtec_lpmpctx;  // the hash tables' error context of this thread
  uint8_t dmp_lpmpctx;   // nonzero while a client state dump walks the tables
};

// Returns the calling thread's context; 0 and 1 give the same one.
lpmpctx *lpminit(int mode);
// Opens and closes a loader context for one query of a cluster library: the
// calling thread's context, so closing it releases nothing.
lpmpctx *lpmprinit(void);
void lpmprterm(lpmpctx *ctx);

// Memory library. Blocks are zero-filled; a null heap means the top heap.
void *lmmtophp(lmmctx *mem);
void *lmmmalloc(lmmctx *mem, void *heap, size_t size, int flags, const char *file, int line);
void lmmfree(lmmctx *mem, void *heap, void *block, int flags);
size_t lmmlive(lmmctx *mem);   // blocks allocated and not yet freed

}  // extern "C"

#endif
