// Element cache (kggec.h): fixed-size elements from a kggfa arena, recycled
// through a free list.
#include "kernel/kggec.h"

#include "kernel/kggfa.h"

#include <cstring>

extern "C" {

kggec *kggecInit(kgsmp *ctx, kghds *heap, uint32_t elemsize, uint32_t chunksize, uint32_t flags) {
  kggfa *fa = kggfaInitH(ctx, heap, chunksize, flags & KGGFA_NOSUBHEAP, "kggec.c.kggfa");
  kggec *ec = static_cast<kggec *>(kggfaAllocClear(ctx, fa, sizeof(kggec)));
  ec->elemsize = uint16_t(elemsize);
  // A free element holds the free-list pointer, so it is never smaller than one.
  uint32_t rnd = (elemsize + KGGFA_ALIGN - 1) & ~uint32_t(KGGFA_ALIGN - 1);
  if (rnd < sizeof(void *)) rnd = sizeof(void *);
  ec->rndsize = uint16_t(rnd);
  ec->arena = fa;
  ec->sp = kggfaSavePoint(ctx, fa);
  return ec;
}

// Reuses the element freed last before taking a new one from the arena. A reused element is not
// cleared, and its start still holds the old chain pointer.
void *kggecAlloc(kgsmp *ctx, kggec *ec) {
  void *e = ec->freelist;
  if (e != nullptr) {
    memcpy(&ec->freelist, e, sizeof(void *));
    return e;
  }
  // Counts arena elements, not reuse: after three allocations and one free, taken is 3, one is
  // free and two are allocated.
  ec->taken++;
  return kggfaAlloc(ctx, ec->arena, ec->rndsize);
}

void *kggecAllocClear(kgsmp *ctx, kggec *ec) {
  void *e = kggecAlloc(ctx, ec);
  memset(e, 0, ec->rndsize);
  return e;
}

// elem must not be on the list already, or the chain would loop and kggecFreeElements would not
// end.
void kggecFree(kgsmp *, kggec *ec, void *elem) {
  memcpy(elem, &ec->freelist, sizeof(void *));
  ec->freelist = elem;
}

uint32_t kggecEleSize(kggec *ec) { return ec->elemsize; }

uint32_t kggecFreeElements(kgsmp *, kggec *ec) {
  uint32_t n = 0;
  for (void *e = ec->freelist; e != nullptr; memcpy(&e, e, sizeof(void *))) ++n;
  return n;
}

uint32_t kggecAllocatedElements(kgsmp *ctx, kggec *ec) {
  return ec->taken - kggecFreeElements(ctx, ec);
}

// Elements handed out earlier become invalid; the descriptor stays, since it lies before the save
// point.
void kggecReset(kgsmp *ctx, kggec *ec) {
  ec->freelist = nullptr;
  ec->taken = 0;
  kggfaRollback(ctx, ec->arena, ec->sp);
}

// When the arena has no sub-heap of its own, this call frees nothing.
void kggecDestroy(kgsmp *ctx, kggec *ec) { kggfaDestroy(ctx, ec->arena); }

}  // extern "C"
