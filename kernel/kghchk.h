// Heap checks. Kept apart from kgh.h: the on-demand check shares its name
// with the chunk header record, so only code that calls the checks sees it
// (and names the record "struct kghchk").
#ifndef QUILL_KERNEL_KGHCHK_H
#define QUILL_KERNEL_KGHCHK_H

#include "kernel/kgh.h"

extern "C" {

// The check tally: free XOR, count, bytes; permanent XOR, count, bytes;
// recreatable XOR, recurrent count, transient count, bytes.
struct kghtally {
  uint64_t w[10];
};

void kghchk(kgsmp *ctx, kghds *heap);
void kghchk_new(kgsmp *ctx, kghds *heap);
void kghchkchoose(kgsmp *ctx, kghds *heap, const void *addr);
void kghichk(kgsmp *ctx, kghds *heap, int descend);
size_t kghiexchk(kgsmp *ctx, kghds *heap, kghext *ext, kghtally *tally, int descend);
void kghifrchk(kgsmp *ctx, kghds *heap, kghbk *list, int pos, uint32_t nextmin, kghtally *tally, int kind);
void kghilrchk(kgsmp *ctx, kghds *heap, kghlrud *lru, kghtally *tally, int dur);
void kghipmchk(kgsmp *ctx, kghds *heap, kghprm *first, kghtally *tally);
int kghckf(kgsmp *ctx, kghds *heap);

}  // extern "C"

#endif
