// Top heaps backed by the slab allocator: the descriptor only carries the
// slab heap's handle word (in nex) and an operation code that says so.
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kgs.h"
#include "kernel/kgsrf.h"

extern "C" {

void kgh_init_top_heap(kgsmp *ctx, kghds *heap, uintptr_t slab, int pga) {
  memset(heap, 0, sizeof *heap);
  const char *name = pga ? "Top PGA Heap" : "Top SGA Heap";
  if (!kgs_create_top_heap_impl(ctx, reinterpret_cast<uintptr_t *>(&heap->nex), name, "kghslab.cpp:16", 120, slab,
                                1))
    kgeasnmierr(ctx, ctx->kgefac_, "kgh_init_top_heap", 0);
  heap->parent = nullptr;
  heap->opc = pga ? 19 : 18;
}

// Slab-backed sub-heaps are not offered: creating one is refused.
void kgh_init_slab_heap(kgsmp *ctx, kghds *, kghds *) {
  kgeasnmierr(ctx, ctx->kgefac_, "kgh_init_slab_heap:  grandparent", 0);
}

int kgh_recover(kgsmp *ctx, void *frame) {
  auto *f = static_cast<kgs_recovery_t *>(frame);
  kghds *heap = static_cast<kghds *>(f->data.heap);
  uint64_t freed = 0;
  if (heap && heap->nex) kgs_destroy_heap(ctx, reinterpret_cast<uintptr_t *>(&heap->nex), &freed);
  return 1;
}

void kgh_free_slab_heap(kgsmp *ctx, kghds *heap) {
  uintptr_t *handle = reinterpret_cast<uintptr_t *>(&heap->nex);
  if (!*handle) return;
  const kgsf *sf = ctx->kgsfpt_;
  if (sf && sf->wait_services && sf->wait_services->heap_free_kgsfws)
    sf->wait_services->heap_free_kgsfws(ctx, 10828, 1, 0, "kgh_free_slab_heap", 0, heap, 0, (uint32_t)*handle, 0, 0,
                                        0, 0, 0, 0, 0);
  uint64_t freed = 0;
  if (!kgs_destroy_heap(ctx, handle, &freed)) kgeasnmierr(ctx, ctx->kgefac_, "kgh_free_slab_heap:1", 0);
}

}  // extern "C"
