// Slab heap interface over the process allocator: each allocation is served
// by the runtime's malloc behind a small header, for hosts that want memory
// ordinary tools can inspect. No pools, latches, recovery or guard words.
#define KGS_MODULE "kgslc"
#include "kernel/kgsint.h"
#include "platform/runtime/slrt.h"

namespace {

// Gives each allocation its own malloc block, with a header in front that holds size, state, guard
// and a link into the heap's list. New blocks go to the front, and the stack check, the marks and
// the reset depend on this newest-first order. A mark is itself a small allocation in a special
// state, and a reset walks from the newest block down to it. Child heaps are reached through the
// address of their handle word, so that word must stay in place while the heap lives.
kgs_libc_header_t *header_of(void *memory) {
  return reinterpret_cast<kgs_libc_header_t *>(static_cast<char *>(memory) - KGS_LIBC_HEADER);
}
void *memory_of(kgs_libc_header_t *h) { return reinterpret_cast<char *>(h) + KGS_LIBC_HEADER; }
// Steps from the embedded link back to its header; the list's anchor must not be passed.
kgs_libc_header_t *of_link(kggrlk *l) {
  return reinterpret_cast<kgs_libc_header_t *>(reinterpret_cast<char *>(l) - offsetof(kgs_libc_header_t, link));
}
// Marks are left out, so kgs_libc_find_size reports 0 for them.
bool live_state(uint32_t s) { return s == KGS_LIBC_TEMP || s == KGS_LIBC_PERM || s == KGS_LIBC_MARKED; }

// Works for a top heap as well: with no parent it only resets the link.
void unlink_child(kgs_heap_t *heap) {
  if (heap->parent != nullptr) kggr_remove(&heap->parent->children, &heap->sibling);
  heap->parent = nullptr;
  kggr_init_link(&heap->sibling);
}

// The link lies in the block being freed, so it is taken off the list first. The heap's size is
// not adjusted here; a caller that keeps the heap does that beforehand.
void release(kgs_heap_t *heap, kgs_libc_header_t *h) {
  kggr_remove(&heap->alloc_list, &h->link);
  ssMemFree(h);
}

}  // namespace

extern "C" {

// Returns 0 with a zero handle when malloc fails. The new heap joins its parent's children if a
// nonzero parent handle is given.
int kgs_libc_create_heap(kgsmp *, uintptr_t *handle, const char *comment, uint32_t quota_low, uint32_t quota_high,
                         uint32_t is_stack, uintptr_t *parent) {
  auto *h = static_cast<kgs_heap_t *>(ssMemMalloc(sizeof(kgs_heap_t)));
  if (h == nullptr) {
    *handle = 0;
    return 0;
  }
  memset(h, 0, sizeof *h);
  kggr_init_head(&h->alloc_list);
  kggr_init_head(&h->large_list);
  kggr_init_head(&h->children);
  kggr_init_link(&h->sibling);
  // The record was zeroed, so a comment cut to fit still ends in a zero byte.
  if (comment != nullptr) strncpy(h->comment, comment, sizeof h->comment - 1);
  // Joins two halves: high 1 and low 0 make 4 GiB. kgs_libc_alloc does not test the quota; the
  // statistics report it.
  h->quota = (uint64_t(quota_high) << 32) | quota_low;
  h->is_stack = uint8_t(is_stack != 0);
  h->is_pga = 1;
  h->magic = KGS_HEAP_MAGIC;
  // Traversal and statistics pass this address on as the child's handle.
  h->back = handle;
  if (parent != nullptr && *parent != 0) {
    h->parent = kgs_heap_of(*parent);
    kggr_insert(&h->parent->children, &h->sibling);
  }
  *handle = kgs_encode(h);
  return 1;
}

// Frees the heap's remaining allocations, marks included, then detaches its children and itself
// before the record goes. A zero handle returns 0.
int kgs_libc_destroy_heap(kgsmp *ctx, uintptr_t *handle, uint64_t *result) {
  if (*handle == 0) {
    kgs_note(ctx, "kgs_libc_destroy_heap:  null heap pointer", 1, 0);
    return 0;
  }
  kgs_heap_t *heap = kgs_heap_of(*handle);
  if (heap->magic != KGS_HEAP_MAGIC) kgs_internal(ctx, KGS_AT("kgs_libc_destroy_heap:  not a heap"));
  while (kggr_first(&heap->alloc_list) != nullptr) release(heap, of_link(kggr_first(&heap->alloc_list)));
  // Children outlive their parent: they become top heaps rather than
  // pointing into the freed record.
  while (kggr_first(&heap->children) != nullptr) unlink_child(kgs_heap_of_sibling(kggr_first(&heap->children)));
  unlink_child(heap);
  heap->back = nullptr;
  heap->magic = KGS_HEAP_DEAD;
  ssMemFree(heap);
  *handle = 0;
  if (result) *result = 0;
  return 1;
}

// Bit 1 of the flags makes the allocation permanent and bit 2 clears its memory. The comment is
// kept as a pointer and read again by the traversal, so the text must outlive the allocation.
void *kgs_libc_alloc(kgsmp *ctx, void **out, uint32_t size, const char *comment, uintptr_t *handle, uint32_t flags) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  // The sum is made in 64 bits, so a size near 4 GiB does not wrap to a tiny block.
  auto *h = static_cast<kgs_libc_header_t *>(ssMemMalloc(size_t(uint64_t(size) + KGS_LIBC_HEADER)));
  if (h == nullptr) {
    kgs_note(ctx, "kgs_libc_alloc:  malloc failed", 2, kgs_u(heap), size);
    if (out) *out = nullptr;
    return nullptr;
  }
  h->size = size;
  h->state = (flags & 1) ? KGS_LIBC_PERM : KGS_LIBC_TEMP;
  h->guard = KGS_LIBC_GUARD;
  h->comment = comment;
  heap->size += size;
  if (heap->size > heap->max_size) heap->max_size = heap->size;
  heap->allocs++;
  kggr_insert(&heap->alloc_list, &h->link);
  void *m = memory_of(h);
  if (out) *out = m;
  if (flags & 2) memset(m, 0, size);
  return m;
}

// Frees temporary and marked allocations; permanent ones and marks are refused with 0. The
// caller's word is not cleared.
int kgs_libc_free(kgsmp *ctx, void **pointer, const char *, uintptr_t *handle) {
  kgs_libc_header_t *h = header_of(*pointer);
  if (h->guard != KGS_LIBC_GUARD) {
    kgs_note(ctx, "kgs_libc_free:  not valid", 2, 0, kgs_u(*pointer));
    return 0;
  }
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  // In a stack heap only the newest allocation may go, and that is the first on the list.
  if (heap->is_stack && kggr_first(&heap->alloc_list) != &h->link) {
    kgs_note(ctx, "kgs_libc_free:  not top of stack", 2, kgs_u(heap), kgs_u(*pointer));
    return 0;
  }
  if (h->state != KGS_LIBC_TEMP && h->state != KGS_LIBC_MARKED) {
    kgs_note(ctx, "kgs_libc_free:  not a valid allocation", 2, kgs_u(heap), kgs_u(*pointer));
    return 0;
  }
  if (heap->size < h->size) kgs_internal(ctx, KGS_AT("kgs_libc_free:  invalid heap size"));
  heap->size -= h->size;
  release(heap, h);
  return 1;
}

uint32_t kgs_libc_find_size(kgsmp *ctx, uintptr_t *handle, const void *address) {
  KGS_VERIFY(ctx, handle);
  kgs_libc_header_t *h = header_of(const_cast<void *>(address));
  if (!live_state(h->state)) {
    kgs_note(ctx, "kgs_libc_find_size:  invalid address", 2, kgs_u(h), h->state);
    return 0;
  }
  return uint32_t(h->size);
}

// The mark is made as a permanent allocation of 8 bytes, which count in the heap's size, and then
// gets its own state. Zero means malloc failed.
uintptr_t kgs_libc_mark_heap(kgsmp *ctx, uintptr_t *handle) {
  void *m = kgs_libc_alloc(ctx, nullptr, 8, "kgs_libc_mark_heap", handle, 1);
  if (m == nullptr) return 0;
  kgs_libc_header_t *h = header_of(m);
  h->state = KGS_LIBC_MARK;
  return kgs_encode(h);
}

// Finds the most recent mark, as the list runs from newest to oldest; 0 when there is none.
uintptr_t kgs_libc_top_mark(kgsmp *ctx, uintptr_t *handle) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  kggrlk *a = &heap->alloc_list.anchor_kggrhd;
  for (kggrlk *k = a->next_kggrlk; k != a; k = k->next_kggrlk)
    if (of_link(k)->state == KGS_LIBC_MARK) return kgs_encode(of_link(k));
  return 0;
}

// Frees the permanent and marked allocations and the marks made since the given mark, and the mark
// too. Temporary ones stay. With the list T3, P2, M, P1 from newest to oldest, a reset to M frees
// P2 and M and keeps T3 and P1.
int kgs_libc_reset_heap(kgsmp *ctx, uintptr_t *handle, uintptr_t mark) {
  if (mark == 0) {
    kgs_note(ctx, "kgs_libc_reset_heap:  null mark", 1, 0);
    return 0;
  }
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  auto *target = reinterpret_cast<kgs_libc_header_t *>(mark ^ KGS_HANDLE_MASK);
  if (target->guard != KGS_LIBC_GUARD || target->state != KGS_LIBC_MARK) {
    kgs_note(ctx, "kgs_libc_reset_heap:  invalid mark", 1, kgs_u(heap));
    return 0;
  }
  kggrlk *a = &heap->alloc_list.anchor_kggrhd;
  // Taken before the loop, because the target itself is released in it.
  kggrlk *stop = target->link.next_kggrlk;
  for (kggrlk *k = a->next_kggrlk; k != stop && k != a;) {
    kggrlk *next = k->next_kggrlk;
    kgs_libc_header_t *h = of_link(k);
    if (h->state == KGS_LIBC_MARK) {
      // A mark counts in the size as the perm allocation it was made as.
      heap->size -= heap->size < h->size ? heap->size : h->size;
      release(heap, h);
    } else if (h->state == KGS_LIBC_PERM || h->state == KGS_LIBC_MARKED) {
      if (heap->size < h->size) kgs_internal(ctx, KGS_AT("kgs_libc_reset_heap:  invalid size"));
      heap->size -= h->size;
      release(heap, h);
    }
    k = next;
  }
  return 1;
}

// Makes a temporary allocation subject to the next reset that reaches it, while kgs_libc_free
// still accepts it. Marking twice changes nothing.
int kgs_libc_mark_area(kgsmp *ctx, uintptr_t *handle, void *address) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  kgs_libc_header_t *h = header_of(address);
  if (h->state != KGS_LIBC_TEMP && h->state != KGS_LIBC_MARKED) {
    kgs_note(ctx, "kgs_libc_mark_area:  not a valid allocation", 2, kgs_u(heap), kgs_u(address));
    return 0;
  }
  h->state = KGS_LIBC_MARKED;
  return 1;
}

// Accepts any request and records nothing.
int kgs_libc_mark_no_leak(kgsmp *, uintptr_t *, void *) { return 1; }

// Reports the children's allocations before the heap's own. The next link is read after the
// callback returns, so the callback must not free the allocation it is given.
int kgs_libc_traverse_heap(kgsmp *ctx, uintptr_t *handle, kgs_traverse_cb_t callback, void *cb_ctx,
                           uint32_t recurse) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  if (recurse) {
    kggrlk *ca = &heap->children.anchor_kggrhd;
    for (kggrlk *c = ca->next_kggrlk; c != ca; c = c->next_kggrlk)
      kgs_libc_traverse_heap(ctx, kgs_heap_of_sibling(c)->back, callback, cb_ctx, 1);
  }
  kggrlk *a = &heap->alloc_list.anchor_kggrhd;
  for (kggrlk *k = a->next_kggrlk; k != a; k = k->next_kggrlk) {
    kgs_libc_header_t *h = of_link(k);
    // Marks are internal blocks, so the callback never sees them.
    if (h->state == KGS_LIBC_MARK) continue;
    char name[5] = "";
    char file[120] = "";
    kgs_name_file(ctx, h->comment, name, file);
    callback(ctx, cb_ctx, handle, memory_of(h), uint32_t(h->size),
             h->state == KGS_LIBC_PERM ? "permanent" : "freeable", name, file);
  }
  return 1;
}

// With recurse, allocs, count and size include all descendants, while quota and max_size remain
// the heap's own: a parent of 100 bytes with children of 40 and 60 reports 200. The count includes
// marks.
int kgs_libc_get_heap_stats(kgsmp *ctx, uintptr_t *handle, kgs_heap_stats_t *out, uint32_t recurse) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  memset(out, 0, sizeof *out);
  memcpy(out->name, heap->comment, 15);
  out->parent = heap->parent ? heap->parent->back : nullptr;
  out->is_stack = heap->is_stack;
  out->allocs = heap->allocs;
  out->count = kggr_count(&heap->alloc_list);
  out->quota = heap->quota;
  out->size = heap->size;
  out->max_size = heap->max_size;
  int result = 1;
  if (recurse) {
    kggrlk *ca = &heap->children.anchor_kggrhd;
    for (kggrlk *c = ca->next_kggrlk; c != ca; c = c->next_kggrlk) {
      kgs_heap_stats_t scratch;
      if (!kgs_libc_get_heap_stats(ctx, kgs_heap_of_sibling(c)->back, &scratch, 1)) {
        result = 0;
        continue;
      }
      out->allocs += scratch.allocs;
      out->count += scratch.count;
      out->size += scratch.size;
    }
  }
  return result;
}

// Performs no check: 1 means only that the trace line was written, not that the heap is sound.
int kgs_libc_check_heap(kgsmp *ctx, uintptr_t *, int32_t, uint32_t) {
  kggr_trace(ctx, "kgs_libc_check_heap:  not supported.\n");
  return 1;
}

int kgs_libc_dump_heap(kgsmp *ctx, uintptr_t *, uint32_t, int32_t, uint32_t) {
  kggr_trace(ctx, "kgs_libc_dump_heap:  not supported.\n");
  return 1;
}

int kgs_libc_dump_alloc(kgsmp *ctx, uintptr_t *, const void *, uint32_t) {
  kggr_trace(ctx, "kgs_libc_dump_alloc:  not supported.\n");
  return 1;
}

}  // extern "C"
