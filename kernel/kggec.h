// Element cache: fixed-size elements from a fast arena, recycled through a
// free list.
#ifndef QUILL_KERNEL_KGGEC_H
#define QUILL_KERNEL_KGGEC_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct kgsmp;
struct kghds;
struct kggfa;
struct kggfasp;

struct kggec {
  void *freelist;      // free elements, chained through their first word
  uint16_t elemsize;   // as requested
  uint16_t rndsize;    // rounded to the arena's alignment
  uint32_t taken;      // elements taken from the arena so far
  kggfa *arena;
  kggfasp *sp;         // save point right after the descriptor
};

kggec *kggecInit(kgsmp *ctx, kghds *heap, uint32_t elemsize, uint32_t chunksize, uint32_t flags);
void *kggecAlloc(kgsmp *ctx, kggec *ec);
void *kggecAllocClear(kgsmp *ctx, kggec *ec);
void kggecFree(kgsmp *ctx, kggec *ec, void *elem);
uint32_t kggecEleSize(kggec *ec);
uint32_t kggecFreeElements(kgsmp *ctx, kggec *ec);
uint32_t kggecAllocatedElements(kgsmp *ctx, kggec *ec);
void kggecReset(kgsmp *ctx, kggec *ec);
void kggecDestroy(kgsmp *ctx, kggec *ec);

}  // extern "C"

#endif
