// Slab allocator: marks and resets, marked and no-leak allocations, and the
// walk over a heap's live allocations.
#define KGS_MODULE "kgsmk"
#include "kernel/kgsint.h"

namespace {

uint32_t with_state(uint32_t word, uint32_t state) { return (word & ~KGS_STATE_BITS) | state; }

int mark_large(kgsmp *ctx, kgs_heap_t *heap, void *address, int32_t to, const char *bad, const char *none) {
  kgs_large_t *d = kgs_find_large(ctx, heap, address);
  if (d == nullptr) {
    kgs_note(ctx, none, 2, kgs_u(heap), kgs_u(address));
    return 0;
  }
  if (d->large_type != KGS_LARGE_TEMP) {
    if (to == KGS_LARGE_MARKED)
      kgs_note(ctx, bad, 3, kgs_u(heap), kgs_u(address), uint32_t(d->large_type));
    else
      kgs_note(ctx, bad, 2, kgs_u(heap), kgs_u(address));
    return 0;
  }
  d->large_type = to;
  return 1;
}

}  // namespace

extern "C" {

uintptr_t kgs_mark_heap(kgsmp *ctx, uintptr_t *handle) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  // No frame of its own around the allocation: a frame that does nothing
  // would only take a place the allocation's deepest path needs.
  void *m = nullptr;
  kgs_alloc_impl(ctx, &m, 8, "kgs_mark_heap", handle, KGS_ALLOC_PERM | KGS_ALLOC_NOSIGNAL);
  if (m == nullptr) {
    kgs_note(ctx, "kgs_mark_heap:  no memory", 1, kgs_u(heap));
    return 0;
  }
  KGS_LOCK_HEAP(ctx, heap);
  kgs_element_t *e = nullptr;
  if (!kgs_find_element(ctx, m, &e, heap->is_pga)) kgs_internal(ctx, KGS_AT("kgs_mark_heap:  memory not found"));
  e->state = (e->state & KGS_DEBUG_BIT) | KGS_MARK | 8;
  KGS_UNLOCK_HEAP(ctx, heap);
  return kgs_encode(e);
}

uintptr_t kgs_top_mark(kgsmp *ctx, uintptr_t *handle) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  KGS_LOCK_HEAP(ctx, heap);
  uintptr_t result = 0;
  kggrlk *a = &heap->alloc_list.anchor_kggrhd;
  for (kggrlk *k = a->next_kggrlk; k != a; k = k->next_kggrlk) {
    kgs_element_t *e = kgs_of_link(k);
    if ((e->state & KGS_STATE_BITS) == KGS_MARK) {
      result = kgs_encode(e);
      break;
    }
  }
  KGS_UNLOCK_HEAP(ctx, heap);
  return result;
}

int kgs_reset_heap(kgsmp *ctx, uintptr_t *handle, uintptr_t mark) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  if (mark == 0) {
    kgs_note(ctx, "kgs_reset_heap:  no mark", 1, kgs_u(heap));
    return 0;
  }
  KGS_LOCK_HEAP(ctx, heap);
  if (kggr_count(&heap->alloc_list) == 0) {
    KGS_UNLOCK_HEAP(ctx, heap);
    kgs_note(ctx, "kgs_reset_heap:  no list", 3, kgs_u(heap), 0, mark);
    return 0;
  }
  auto *target = reinterpret_cast<kgs_element_t *>(mark ^ KGS_HANDLE_MASK);
  kggrlk *a = &heap->alloc_list.anchor_kggrhd;
  kggrlk *k = a->next_kggrlk;
  while (k != a && k != &target->link) k = k->next_kggrlk;
  if (k == a) {
    KGS_UNLOCK_HEAP(ctx, heap);
    kgs_note(ctx, "kgs_reset_heap:  bad mark", 3, kgs_u(heap), 0, mark);
    return 0;
  }
  if ((target->state & KGS_STATE_BITS) != KGS_MARK) {
    KGS_UNLOCK_HEAP(ctx, heap);
    kgs_note(ctx, "kgs_reset_heap:  corrupt mark", 3, kgs_u(heap), mark, target->state);
    return 0;
  }
  kgs_pool_t *one = heap->pool_count == 1 ? heap->pool : nullptr;
  kgs_recovery_t *f = nullptr;
  if (one) {
    kgs_lock_pool(ctx, one);
    f = KGS_PUSH(ctx);
  }
  kggrlk *stop = target->link.next_kggrlk;
  for (k = a->next_kggrlk; k != stop;) {
    kggrlk *next = k->next_kggrlk;
    kgs_element_t *e = kgs_of_link(k);
    const uint32_t st = e->state & KGS_STATE_BITS;
    if (st == KGS_LARGE) {
      auto *d = reinterpret_cast<kgs_large_t *>(e);
      if (d->large_type == KGS_LARGE_MARKED || d->large_type == KGS_LARGE_PERM) {
        d->large_type = KGS_LARGE_TEMP;
        void *p = d->piece;
        if (kgs_free_large(ctx, &p, heap, one != nullptr) != 4) kgs_internal(ctx, KGS_AT("kgs_reset_heap:  large"));
      }
    } else if (st == KGS_PERM || st == KGS_MARKED || st == KGS_MARK) {
      // Without bit 31 the free neither checks nor expects guard words.
      e->state = KGS_TEMP | (e->state & KGS_SIZE_BITS);
      void *p = kgs_element_memory(e->slab, e);
      if (kgs_free_element(ctx, heap, e, &p, "kgs_reset_heap", one != nullptr) != 4)
        kgs_internal(ctx, KGS_AT("kgs_reset_heap:  element not freed"));
    }
    k = next;
  }
  if (one) {
    KGS_POP(ctx, f);
    kgs_unlock_pool(ctx, one);
  }
  KGS_UNLOCK_HEAP(ctx, heap);
  return 1;
}

int kgs_mark_large(kgsmp *ctx, kgs_heap_t *heap, void *address) {
  return mark_large(ctx, heap, address, KGS_LARGE_MARKED, "kgs_mark_large:  bad state",
                    "kgs_mark_large:  no such address");
}

int kgs_mark_large_no_leak(kgsmp *ctx, kgs_heap_t *heap, void *address) {
  return mark_large(ctx, heap, address, KGS_LARGE_NO_LEAK, "kgs_mark_large_no_leak:  not temp",
                    "kgs_mark_large_no_leak:  no such address");
}

int kgs_mark_area(kgsmp *ctx, uintptr_t *handle, void *address) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  KGS_LOCK_HEAP(ctx, heap);
  kgs_element_t *e = nullptr;
  int result;
  if (kgs_find_element(ctx, address, &e, heap->is_pga)) {
    const uint32_t st = e->state & KGS_STATE_BITS;
    if (st == KGS_PERM || st == KGS_MARKED) {
      kgs_note(ctx, "kgs_mark_area:  bad state", 2, kgs_u(address), e->state);
      result = 0;
    } else {
      e->state = with_state(e->state, KGS_MARKED);
      kgs_note(ctx, "kgs_mark_area:  marked", 1, kgs_u(address));
      result = 1;
    }
  } else {
    result = kgs_mark_large(ctx, heap, address);
  }
  KGS_UNLOCK_HEAP(ctx, heap);
  return result;
}

int kgs_mark_no_leak(kgsmp *ctx, uintptr_t *handle, void *address) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  KGS_LOCK_HEAP(ctx, heap);
  kgs_element_t *e = nullptr;
  int result = 0;
  if (kgs_find_element(ctx, address, &e, heap->is_pga)) {
    if ((e->state & KGS_STATE_BITS) == KGS_TEMP) {
      e->state = with_state(e->state, KGS_NO_LEAK);
      result = 1;
    }
  } else {
    kgs_note(ctx, "kgs_mark_no_leak:  no such element", 1, kgs_u(address));
    result = kgs_mark_large_no_leak(ctx, heap, address);
  }
  KGS_UNLOCK_HEAP(ctx, heap);
  return result;
}

void kgs_name_file(kgsmp *ctx, const char *comment, char name[5], char file[120]) {
  name[0] = file[0] = '\0';
  if (comment == nullptr) return;
  uint32_t len;
  const char *f;
  const char *n = kgs_digest(ctx, comment, &len, &f);
  const uint32_t keep = len < 4 ? len : 4;
  memcpy(name, n, keep);
  name[keep] = '\0';
  strncpy(file, f, 119);
  file[119] = '\0';
}

void kgs_traverse_heap(kgsmp *ctx, uintptr_t *handle, kgs_traverse_cb_t callback, void *cb_ctx, uint32_t recurse) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  if (recurse) {
    kggrlk *ca = &heap->children.anchor_kggrhd;
    for (kggrlk *c = ca->next_kggrlk; c != ca; c = c->next_kggrlk)
      kgs_traverse_heap(ctx, kgs_heap_of_sibling(c)->back, callback, cb_ctx, 1);
  }
  KGS_LOCK_HEAP(ctx, heap);
  kggrlk *anchor = &heap->alloc_list.anchor_kggrhd;
  for (kggrlk *k = anchor->next_kggrlk; k != anchor; k = k->next_kggrlk) {
    kgs_element_t *e = kgs_of_link(k);
    char name[5] = "";
    char file[120] = "";
    kgs_name_file(ctx, e->comment, name, file);
    const uint32_t st = e->state & KGS_STATE_BITS;
    if (st == KGS_LARGE) {
      auto *d = reinterpret_cast<kgs_large_t *>(e);
      callback(ctx, cb_ctx, handle, d->piece, d->requested,
               d->large_type == KGS_LARGE_PERM ? "permanent" : "freeable", name, file);
    } else if (st == KGS_TEMP || st == KGS_PERM || st == KGS_NO_LEAK || st == KGS_MARKED) {
      char *m = kgs_element_memory(e->slab, e) + ((e->state & KGS_DEBUG_BIT) ? 8 : 0);
      callback(ctx, cb_ctx, handle, m, e->state & KGS_SIZE_BITS, st == KGS_PERM ? "permanent" : "freeable", name,
               file);
    }
  }
  KGS_UNLOCK_HEAP(ctx, heap);
}

}  // extern "C"
