// Slab allocator: the heap dump, newest allocation first, children after.
#define KGS_MODULE "kgsdh"
#include "kernel/kgsint.h"

extern "C" {

int kgs_dump_heap(kgsmp *ctx, uintptr_t *handle, uint32_t level, int32_t limit, uint32_t recurse) {
  if (*handle == 0) {
    kgs_note(ctx, "kgs_dump_heap:  invalid heap", 1, 0);
    return 0;
  }
  kgs_heap_t *heap = kgs_heap_of(*handle);
  if (heap->magic != KGS_HEAP_MAGIC) {
    kgs_note(ctx, "kgs_dump_heap:  dead heap", 2, kgs_u(heap), heap->magic);
    return 0;
  }
  if (heap->back != handle) {
    kgs_note(ctx, "kgs_dump_heap:  bad back", 2, kgs_u(handle), kgs_u(heap->back));
    return 0;
  }
  if (limit < 1) limit = 1024;
  kgs_dump_heap_header(ctx, heap);
  KGS_LOCK_HEAP(ctx, heap);
  int32_t used = 0;
  kggrlk *anchor = &heap->alloc_list.anchor_kggrhd;
  kggrlk *k = anchor->next_kggrlk;
  for (; k != anchor && used < limit; k = k->next_kggrlk, ++used) kgs_dump_element(ctx, kgs_of_link(k), level == 1);
  if (k != anchor) kggr_trace(ctx, "  The scan was terminated before end-of-heap.\n");
  KGS_UNLOCK_HEAP(ctx, heap);
  kggr_trace(ctx, "  end %s heap %p\n\n", heap->is_pga ? "pga" : "sga", static_cast<void *>(heap));
  if (recurse) {
    const int32_t rest = limit - used > 0 ? limit - used : 1024;
    kggrlk *c_anchor = &heap->children.anchor_kggrhd;
    for (kggrlk *c = c_anchor->next_kggrlk; c != c_anchor; c = c->next_kggrlk) {
      kgs_heap_t *child = kgs_heap_of_sibling(c);
      if (!kgs_dump_heap(ctx, child->back, level, rest, 1)) return 0;
    }
  }
  return 1;
}

}  // extern "C"
