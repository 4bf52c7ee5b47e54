// Slab allocator: the process's scratch stack. Normal mode carves records
// from 64 KiB extents of the stack heap with no latch or frame; debug mode
// makes every allocation an element of the stack heap with its depth in front.
#define KGS_MODULE "kgsstk"
#include "kernel/kgsint.h"
#include "osd/skgapi.h"

static_assert(sizeof(kgs_stack_state_t) <= sizeof(((kgs_pga_reserve_t *)nullptr)->stack_kgspga),
              "the stack state fits its room");

namespace {

kgs_stack_state_t *state(kgsmp *ctx) {
  return reinterpret_cast<kgs_stack_state_t *>(ctx->kgs_pga_.stack_kgspga);
}
uintptr_t *stack_word(kgsmp *ctx) { return reinterpret_cast<uintptr_t *>(&ctx->kgs_pga_stack_); }
int32_t depth_now(kgsmp *ctx) { return ctx->kgepga_.depth_kgepg; }
char *payload(kgs_stack_record_t *r) { return reinterpret_cast<char *>(r) + KGS_STACK_HEADER; }
void **indirect_word(kgs_stack_record_t *r) { return reinterpret_cast<void **>(payload(r)); }

kgs_stack_record_t *get_next_extent(kgsmp *ctx, kgs_stack_record_t *below) {
  void *x = nullptr;
  kgs_alloc_impl(ctx, &x, KGS_SLAB_SIZE, KGS_AT("kgs stack@"), stack_word(ctx), 0);
  if (x == nullptr) return nullptr;
  auto *first = static_cast<kgs_stack_record_t *>(x);
  first->prev = below;
  first->next = nullptr;
  first->flags = 0;
  first->remaining = KGS_SLAB_SIZE;
  kgs_stack_state_t *st = state(ctx);
  if (below != nullptr) {
    below->flags |= KGS_STACK_NEW_EXTENT;
    below->next = first;
    // The record keeps the new extent's room so a free spot restored at the
    // extent's start is told the truth.
    below->remaining = KGS_SLAB_SIZE;
  } else {
    st->top = first;
  }
  st->remaining = KGS_SLAB_SIZE;
  return first;
}

void release_extent(kgsmp *ctx, void *extent) {
  kgs_free_impl(ctx, &extent, KGS_AT("kgs stack@"), stack_word(ctx));
}

kgs_heap_t *stack_heap(kgsmp *ctx) { return kgs_heap_of(*stack_word(ctx)); }

void *debug_alloc(kgsmp *ctx, uint32_t size, const char *comment) {
  kgs_heap_t *heap = stack_heap(ctx);
  const int64_t d = depth_now(ctx);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  f->data.heap = heap;
  kgs_log(f, 52, heap->pool->recover);
  kgs_alloc_impl(ctx, &f->data.element, uint64_t(size) + 8, comment, stack_word(ctx), KGS_ALLOC_NOSIGNAL);
  void *m = f->data.element;
  KGS_POP(ctx, f);
  if (m == nullptr) {
    if (heap->flags & KGS_HEAP_SIGNAL_MEMORY) kgs_signal(ctx, KGS_ERR_MEMORY, "kgs:  quota exceeded");
    kgs_note(ctx, "kgs_stack_alloc:  alloc failed", 2, kgs_u(heap), uint64_t(size) + 8);
    return nullptr;
  }
  memcpy(m, &d, 8);
  return static_cast<char *>(m) + 8;
}

bool signal_embed(kgs_heap_t *heap, kgs_pool_t *pool) {
  return (heap->flags & KGS_HEAP_SIGNAL_FREE) || (pool->flags & KGS_POOL_SIGNAL_GUARD);
}

int debug_free(kgsmp *ctx, void *address, const char *comment) {
  kgs_heap_t *heap = stack_heap(ctx);
  KGS_LOCK_HEAP(ctx, heap);
  if (kggr_count(&heap->alloc_list) == 0) {
    KGS_UNLOCK_HEAP(ctx, heap);
    return 0;
  }
  auto *e = kgs_of_link(heap->alloc_list.anchor_kggrhd.next_kggrlk);
  char *user = static_cast<char *>(address) - 8;
  if ((e->state & KGS_STATE_BITS) == KGS_LARGE) {
    auto *d = reinterpret_cast<kgs_large_t *>(e);
    int result = 0;
    if (static_cast<char *>(d->piece) + 8 == address) {
      void *p = d->piece;
      if (kgs_free_large(ctx, &p, heap, 0) != 4) kgs_internal(ctx, KGS_AT("kgs_stack_free:  large"));
      result = 1;
    }
    KGS_UNLOCK_HEAP(ctx, heap);
    return result;
  }
  char *m = kgs_element_memory(e->slab, e) + ((e->state & KGS_DEBUG_BIT) ? 8 : 0);
  if (m != user) {
    kggr_trace(ctx, "kgs_stack_free:  mismatch %p vs %p\n", static_cast<void *>(m), static_cast<void *>(user));
    KGS_UNLOCK_HEAP(ctx, heap);
    return 0;
  }
  kgs_recovery_t *f = KGS_PUSH(ctx);
  f->data.heap = heap;
  f->data.element = e;
  KGS_FD(f).piece = m;
  kgs_log(f, 53, heap->recoverable);
  void *p = user;
  int r = kgs_free_element(ctx, heap, e, &p, comment, 0);
  kgs_pool_t *pool = kgs_pool_of_slab(e->slab);
  if (r == 3) {
    KGS_POP(ctx, f);
    KGS_UNLOCK_HEAP(ctx, heap);
    if (signal_embed(heap, pool)) kgs_signal(ctx, KGS_ERR_GUARD, "kgs_stack_free:  embed failed");
    return 0;
  }
  if (r != 4) kgs_internal(ctx, KGS_AT("kgs_stack_free:  element"));
  KGS_POP(ctx, f);
  KGS_UNLOCK_HEAP(ctx, heap);
  return 1;
}

int debug_pop(kgsmp *ctx, int32_t depth) {
  kgs_heap_t *heap = stack_heap(ctx);
  KGS_LOCK_HEAP(ctx, heap);
  kgs_pool_t *one = heap->pool_count == 1 ? heap->pool : nullptr;
  if (one) kgs_lock_pool(ctx, one);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  for (;;) {
    if (kggr_count(&heap->alloc_list) == 0) {
      kgs_note(ctx, "kgs_stack_pop:  no more active", 1, kgs_u(heap));
      break;
    }
    auto *e = kgs_of_link(heap->alloc_list.anchor_kggrhd.next_kggrlk);
    int64_t d;
    if ((e->state & KGS_STATE_BITS) == KGS_LARGE) {
      auto *l = reinterpret_cast<kgs_large_t *>(e);
      memcpy(&d, l->piece, 8);
      if (d < depth) {
        kgs_note(ctx, "kgs_stack_pop:  depth reached large", 1, kgs_u(heap));
        break;
      }
      void *p = l->piece;
      if (kgs_free_large(ctx, &p, heap, one != nullptr) != 4) kgs_internal(ctx, KGS_AT("kgs_stack_pop:  large"));
      continue;
    }
    char *user = kgs_element_memory(e->slab, e) + ((e->state & KGS_DEBUG_BIT) ? 8 : 0);
    memcpy(&d, user, 8);
    if (d < depth) {
      kgs_note(ctx, "kgs_stack_pop:  depth reached", 1, kgs_u(heap));
      break;
    }
    void *p = user;
    kgs_pool_t *pool = kgs_pool_of_slab(e->slab);
    int r = kgs_free_element(ctx, heap, e, &p, e->comment, one != nullptr);
    if (r == 4) continue;
    if (r == 3) {
      if (one) kgs_unlock_pool(ctx, one);
      KGS_POP(ctx, f);
      KGS_UNLOCK_HEAP(ctx, heap);
      if (signal_embed(heap, pool)) kgs_signal(ctx, KGS_ERR_GUARD, "kgs_stack_pop:  embed failed");
      return 0;
    }
    kgs_internal(ctx, KGS_AT("kgs_stack_pop:  no such element"));
  }
  if (one) kgs_unlock_pool(ctx, one);
  KGS_POP(ctx, f);
  KGS_UNLOCK_HEAP(ctx, heap);
  return 1;
}

bool readable(const void *p, size_t n) { return slrac(p, n) == 0; }

}  // namespace

extern "C" {

int kgs_stack_declare(kgsmp *ctx, uintptr_t *handle, uint32_t debug) {
  kgs_stack_state_t *st = state(ctx);
  st->debug = debug;
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  if (kggr_count(&heap->alloc_list) != 0) {
    kgs_note(ctx, "kgs_stack_declare:  already active", 1, kgs_u(heap));
    return 0;
  }
  if (debug) {
    heap->is_stack = 1;
    return 1;
  }
  st->heap = handle;
  st->top = nullptr;
  get_next_extent(ctx, nullptr);
  return st->top != nullptr ? 1 : 0;
}

void *kgs_stack_alloc_impl(kgsmp *ctx, uint32_t size, const char *comment) {
  kgs_stack_state_t *st = state(ctx);
  if (st->debug) return debug_alloc(ctx, size, comment);
  kgs_stack_record_t *r = st->top;
  const int32_t d = depth_now(ctx);
  if (d > KGS_STACK_MAX_DEPTH) kgs_internal(ctx, KGS_AT("kgs_stack_alloc_impl:  depth"));
  void *result;
  uint64_t n;
  if (size > KGS_STACK_MAX_CARVED) {
    void *big = nullptr;
    kgs_alloc_impl(ctx, &big, size, comment, st->heap, 0);
    if (big == nullptr) return nullptr;
    *indirect_word(r) = big;
    r->flags = KGS_STACK_INDIRECT;
    n = sizeof(void *);
    result = big;
  } else {
    if (st->remaining < uint64_t(size) + KGS_STACK_HEADER) {
      // The old free spot is abandoned with the rest of its extent.
      kgs_stack_record_t *p = r->prev;
      r = get_next_extent(ctx, p);
      if (r == nullptr) return nullptr;
    }
    r->flags = 0;
    n = (uint64_t(size) + 7) & ~uint64_t(7);
    result = payload(r);
  }
  r->comment = comment;
  r->depth = uint16_t(d);
  int64_t left = int64_t(st->remaining) - int64_t(n) - int64_t(KGS_STACK_HEADER);
  kgs_stack_record_t *spot;
  if (left > int64_t(KGS_STACK_MIN_LEFT)) {
    spot = reinterpret_cast<kgs_stack_record_t *>(payload(r) + n);
  } else {
    spot = get_next_extent(ctx, r);
    if (spot == nullptr) {
      // Nothing was handed out: the record stays the free spot.
      if (r->flags & KGS_STACK_INDIRECT) {
        void *big = *indirect_word(r);
        kgs_free_impl(ctx, &big, comment, st->heap);
      }
      r->flags = 0;
      st->top = r;
      return nullptr;
    }
    left = KGS_SLAB_SIZE;
  }
  spot->flags = 0;
  spot->prev = r;
  r->next = spot;
  r->remaining = uint32_t(left);
  st->top = spot;
  st->remaining = uint32_t(left);
  return result;
}

int kgs_stack_free(kgsmp *ctx, void *address, const char *comment) {
  kgs_stack_state_t *st = state(ctx);
  if (st->debug) return debug_free(ctx, address, comment);
  if (st->top == nullptr) return 0;
  kgs_stack_record_t *r = st->top->prev;
  if (r == nullptr) return 0;
  if (r->flags & KGS_STACK_INDIRECT) {
    if (*indirect_word(r) != address) return 0;
    void *big = address;
    kgs_free_impl(ctx, &big, comment, st->heap);
  } else if (payload(r) != address) {
    return 0;
  }
  if (r->flags & KGS_STACK_NEW_EXTENT) release_extent(ctx, r->next);
  r->flags = 0;
  st->top = r;
  if (r->prev == nullptr) {
    st->remaining = KGS_SLAB_SIZE;
    r->remaining = KGS_SLAB_SIZE;
    return 1;
  }
  st->remaining = r->prev->remaining;
  if (st->remaining <= KGS_STACK_MIN_LEFT) kgs_internal(ctx, KGS_AT("kgs_stack_alloc:  remaining"));
  return 1;
}

int kgs_stack_pop(kgsmp *ctx, int32_t depth) {
  kgs_stack_state_t *st = state(ctx);
  if (st->debug) return debug_pop(ctx, depth);
  kgs_stack_record_t *q = st->top ? st->top->prev : nullptr;
  if (st->top == nullptr) kgs_internal(ctx, KGS_AT("kgs_stack_pop:  stack null"));
  if (q == nullptr) return 1;
  while (q != nullptr && q->depth >= depth) {
    if (q->flags & KGS_STACK_INDIRECT) {
      void *big = *indirect_word(q);
      kgs_free_impl(ctx, &big, KGS_AT("kgs_stack_pop@"), st->heap);
    }
    // Everything in the following extent is newer than q and popped already.
    if (q->flags & KGS_STACK_NEW_EXTENT) release_extent(ctx, q->next);
    if (q->prev == nullptr) {
      q->flags = 0;
      q->remaining = KGS_SLAB_SIZE;
      st->top = q;
      st->remaining = KGS_SLAB_SIZE;
      return 1;
    }
    q = q->prev;
  }
  kgs_stack_record_t *spot = q->next;
  spot->flags = 0;
  st->top = spot;
  st->remaining = q->remaining;
  return 1;
}

int kgs_stack_dump(kgsmp *ctx, uint32_t with_heap) {
  kgs_stack_state_t *st = state(ctx);
  if (st->debug) return kgs_dump_heap(ctx, stack_word(ctx), 1, 0, 0);
  auto stop = [&](bool prev, const void *p) {
    if (prev)
      kggr_trace(ctx, "Stack dump stopped by bad prev %p\n", p);
    else
      kggr_trace(ctx, "Stack dump stopped by bad pointer %p\n", p);
    kgs_dump_heap(ctx, stack_word(ctx), 1, 0, 0);
    return 0;
  };
  if (st->top != nullptr && !readable(st->top, KGS_STACK_HEADER))
    return stop(false, st->top);
  int good = 1;
  for (kgs_stack_record_t *s = st->top ? st->top->prev : nullptr; s != nullptr; s = s->prev) {
    if (!readable(s, KGS_STACK_HEADER)) return stop(false, s);
    kgs_stack_record_t *p = s->prev;
    if (p != nullptr && !readable(p, KGS_STACK_HEADER)) return stop(true, p);
    const bool ok = p == nullptr || p->next == s;
    if (!ok) good = 0;
    const char *c = s->comment && readable(s->comment, 1) ? s->comment : "";
    kggr_trace(ctx, "%p%c %d %5d \"%s\"\n", static_cast<void *>(s), ok ? ' ' : '*', int(s->flags),
               int(s->remaining), c);
  }
  if (with_heap) kgs_dump_heap(ctx, st->heap ? st->heap : stack_word(ctx), 1, 0, 0);
  return good;
}

int kgs_recover_stack_alloc(kgsmp *ctx, kgs_recovery_t *f) {
  void *m = f->data.element;
  if (m == nullptr) {
    kgs_note(ctx, "kgs_recover_stack_alloc:  no action");
    return 1;
  }
  auto *heap = static_cast<kgs_heap_t *>(f->data.heap);
  const bool heap_locked = kgs_is_heap_locked(ctx, heap);
  kgs_element_t *e = nullptr;
  int r;
  if (kgs_find_element(ctx, m, &e, heap->is_pga)) {
    if (!kggr_on_list(ctx, &heap->alloc_list, &e->link))
      kgs_internal(ctx, KGS_AT("kgs_recover_stack_alloc:  not on heap"));
    const int pool_locked = kgs_is_pool_locked(ctx, kgs_pool_of_slab(e->slab));
    if (!heap_locked) KGS_LOCK_HEAP(ctx, heap);
    void *p = m;
    r = kgs_free_element(ctx, heap, e, &p, "kgs_recover_stack_alloc", pool_locked);
  } else {
    if (!heap_locked) KGS_LOCK_HEAP(ctx, heap);
    kgs_large_t *d = kgs_find_large(ctx, heap, m);
    if (d == nullptr) kgs_internal(ctx, KGS_AT("kgs_recover_stack_alloc:  large missing"));
    void *p = m;
    r = kgs_free_large(ctx, &p, heap, kgs_is_pool_locked(ctx, static_cast<kgs_pool_t *>(d->pool)));
  }
  if (!heap_locked) KGS_UNLOCK_HEAP(ctx, heap);
  return r == 4 ? 1 : 0;
}

int kgs_recover_stack_free(kgsmp *ctx, kgs_recovery_t *f) {
  void *m = KGS_FD(f).piece;
  if (m == nullptr) return 1;
  auto *heap = static_cast<kgs_heap_t *>(f->data.heap);
  auto *e = static_cast<kgs_element_t *>(f->data.element);
  // A process that died after the free finished left nothing to do.
  if (!kggr_on_list(ctx, &heap->alloc_list, &e->link)) return 1;
  void *p = static_cast<char *>(m);
  int r = kgs_free_element(ctx, heap, e, &p, "kgs_recover_stack_free", 0);
  if (r != 4 && r != 3) kgs_internal(ctx, KGS_AT("kgs_recover_stack_free:  slab"));
  return 1;
}

}  // extern "C"

// The recovery table has the stack's two slots empty; this module fills them.
static const bool kgs_stack_steps_bound = [] {
  kgs_recover_steps_[52 - KGS_OP_FIRST_STEP] = kgs_recover_stack_alloc;
  kgs_recover_steps_[53 - KGS_OP_FIRST_STEP] = kgs_recover_stack_free;
  return true;
}();
