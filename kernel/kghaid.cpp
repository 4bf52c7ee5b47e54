// Heap debugging aids: page-aligned chunks.
#include "kernel/kgh.h"

#include "kernel/kgsm.h"

extern "C" {

kghchk *kghpgaln(kgsmp *ctx, void *rec, kghds *heap, kghchk *chunk, size_t hdr, uint32_t cls, uint32_t alflags) {
  const uintptr_t p = kghpgp(ctx)->pgsz;
  if ((cls & KGHAL_CLASS) == KGHAL_RECR && (alflags & KGHAL_TYPE) == KGHAL_SUBEXT) hdr += KGH_EXTHDR;
  uintptr_t c = reinterpret_cast<uintptr_t>(chunk);
  size_t s = chunk->hdr & KGH_SZ_MASK;
  // The memory starts on the first page boundary that leaves a free chunk in front.
  uintptr_t P = (c + hdr + KGH_MINCHK + p - 1) / p * p;
  size_t front = (size_t)(P - hdr - c);
  kghchk *t = kghbshrt(ctx, rec, heap, chunk, s - front, 1);
  size_t e = (size_t)(c + s - P);
  if (e % p) {
    // Whole pages only, and what is cut off is at least a free chunk.
    size_t keep = e % p < KGH_MINCHK ? (e - KGH_MINCHK) / p * p : e / p * p;
    kghtshrt(ctx, rec, heap, t, hdr + keep, 1);
  }
  return t;
}

}  // extern "C"
