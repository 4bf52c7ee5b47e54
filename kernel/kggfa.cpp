// Fast allocation arena (kggfa.h): bump allocation through heap chunks, save
// points and rollback, reset as a whole.
#include "kernel/kggfa.h"

#include "kernel/kge.h"
#include "kernel/kgh.h"

#include <cstring>

namespace {

constexpr size_t kHeader = sizeof(kggfach);

inline size_t roundUp(size_t n) { return (n + KGGFA_ALIGN - 1) & ~size_t(KGGFA_ALIGN - 1); }

inline uint8_t *dataOf(kggfach *c) { return reinterpret_cast<uint8_t *>(c) + kHeader; }

// Bytes a chunk can hold.
inline size_t roomOf(kggfach *c) {
  return size_t(c->end - reinterpret_cast<uint8_t *>(c) - kHeader) & ~size_t(KGGFA_ALIGN - 1);
}

// Allocation of n bytes (already rounded); minimum is the least a new chunk
// must ask for.
void *allocFunc(kgsmp *ctx, kggfa *fa, size_t n, size_t minimum) {
  if (fa->cursor != nullptr && size_t(fa->limit - fa->cursor) >= n) {
    void *p = fa->cursor;
    fa->cursor += n;
    return p;
  }
  kggfach *chunk = nullptr;
  if (fa->current != nullptr) {
    if (fa->current->next != nullptr && roomOf(fa->current->next) >= n) chunk = fa->current->next;
  } else if (fa->first != nullptr && roomOf(fa->first) >= n) {
    chunk = fa->first;
  }
  if (chunk == nullptr) {
    if (fa->flags & KGGFA_PGA) {
      uint32_t grown = fa->chunksize * 2;
      fa->chunksize = grown > KGGFA_MAXCHUNK ? uint32_t(KGGFA_MAXCHUNK) : grown;
    }
    size_t want = fa->chunksize + kHeader;
    if (want < n + kHeader) want = n + kHeader;
    if (want < minimum) want = minimum;
    size_t got = 0;
    chunk = static_cast<kggfach *>(kggfaDoKghAlloc(ctx, fa, want, n + kHeader, &got));
    chunk->end = reinterpret_cast<uint8_t *>(
        (reinterpret_cast<uintptr_t>(chunk) + got) & ~uintptr_t(KGGFA_ALIGN - 1));
    chunk->next = nullptr;
    if (fa->first == nullptr) fa->first = chunk;
    if (fa->current != nullptr) {
      chunk->next = fa->current->next;
      fa->current->next = chunk;
    }
  }
  fa->current = chunk;
  fa->cursor = dataOf(chunk);
  fa->limit = chunk->end;
  if (size_t(fa->limit - fa->cursor) < n)
    kgesin(ctx, ctx->kgefac_, "kggfaAllocFunc1", 2, KGE_NUM(n), KGE_NUM(size_t(fa->limit - fa->cursor)));
  void *p = fa->cursor;
  fa->cursor += n;
  return p;
}

}  // namespace

extern "C" {

kggfa *kggfaInitH(kgsmp *ctx, kghds *heap, uint32_t chunksize, uint32_t flags, const char *comment) {
  const bool pga = kghispga(ctx, heap) != 0;
  if (chunksize == 0) chunksize = pga ? KGGFA_DEF_PGA : KGGFA_DEF_SGA;
  kghds *chunkheap = heap;
  uint8_t fflags = pga ? KGGFA_PGA : 0;
  if (!(flags & KGGFA_NOSUBHEAP)) {
    // A sub-heap with one free list: destroying the arena frees it whole.
    chunkheap = static_cast<kghds *>(kghalf(ctx, heap, KGH_DS_SIZE(1), 1, 0, comment));
    kghini(ctx, chunkheap, chunksize, heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0,
           comment);
    fflags |= KGGFA_OWNHEAP;
  }
  // The descriptor lives in the chunk heap so that destroying the sub-heap takes it along.
  kggfa *fa = static_cast<kggfa *>(kghalp(ctx, chunkheap, sizeof(kggfa), 0, 0, comment));
  fa->cursor = fa->limit = nullptr;
  fa->first = fa->current = nullptr;
  fa->parent = heap;
  fa->chunkheap = chunkheap;
  fa->comment = comment;
  fa->chunksize = chunksize;
  fa->flags = fflags;
  return fa;
}

kggfa *kggfaInit(kgsmp *ctx, kghds *heap, uint32_t chunksize, uint32_t flags) {
  return kggfaInitH(ctx, heap, chunksize, flags, "kggfaInit");
}

void *kggfaAlloc(kgsmp *ctx, kggfa *fa, size_t size) {
  return allocFunc(ctx, fa, roundUp(size), 0);
}

void *kggfaAllocClear(kgsmp *ctx, kggfa *fa, size_t size) {
  size_t n = roundUp(size);
  void *p = allocFunc(ctx, fa, n, 0);
  memset(p, 0, n);
  return p;
}

kggfasp *kggfaSavePoint(kgsmp *ctx, kggfa *fa) {
  size_t n = roundUp(sizeof(kggfasp));
  kggfasp *sp = static_cast<kggfasp *>(allocFunc(ctx, fa, n, n + kHeader));
  sp->chunk = fa->current;
  sp->cursor = fa->cursor;
  sp->limit = fa->limit;
  return sp;
}

void kggfaRollback(kgsmp *, kggfa *fa, kggfasp *sp) {
  fa->cursor = sp->cursor;
  fa->limit = sp->limit;
  fa->current = sp->chunk;
}

void kggfaReset(kgsmp *, kggfa *fa) {
  fa->current = nullptr;
  fa->cursor = fa->limit = nullptr;
}

void *kggfaDoKghAlloc(kgsmp *ctx, kggfa *fa, size_t want, size_t fallback, size_t *got) {
  void *mem = nullptr;
  bool short_of_memory = false;
  const kgsf *sf = ctx->kgsfpt_;
  // The barrier keeps the caller's errors out of the clear below.
  kgebar bar;
  kge_push_barrier(ctx, &bar);
  kge_protect(
      ctx, [&] { mem = kghalp(ctx, fa->chunkheap, want, 0, 0, fa->comment); },
      [&](int err) {
        if (err != KGGFA_OUT_OF_MEMORY && err != int(sf->process_memory_error) &&
            err != int(sf->shared_memory_error))
          kgerse(ctx);
        short_of_memory = true;
      });
  if (short_of_memory) kgeres(ctx);
  kge_pop_barrier(ctx, &bar);
  // Out of memory for the preferred size: take the least that serves this request.
  if (short_of_memory) {
    want = fallback;
    mem = kghalp(ctx, fa->chunkheap, want, 0, 0, fa->comment);
  }
  *got = want;
  return mem;
}

void kggfaDestroy(kgsmp *ctx, kggfa *fa) {
  if (fa->flags & KGGFA_OWNHEAP) {
    kghds *sub = fa->chunkheap;
    kghds *parent = fa->parent;
    kghfrh(ctx, sub);   // the descriptor goes with it
    kghfrf(ctx, parent, sub, "kggfaDestroy");
  }
}

}  // extern "C"
