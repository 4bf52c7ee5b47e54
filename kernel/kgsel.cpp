// Slab allocator: elements handed out and taken back, the order of a
// bucket's slabs, quarantined and held elements.
#define KGS_MODULE "kgsel"
#include "kernel/kgsint.h"

namespace {

// The memory of an element as its user sees it, guard words included.
uint32_t requested(const kgs_element_t *e) { return e->state & KGS_SIZE_BITS; }

// An element allocated with KGS_ALLOC_PERM has the state KGS_PERM, which is not among these three,
// so kgs_free_element refuses it with 2.
bool freeable(uint32_t state) {
  uint32_t s = state & KGS_STATE_BITS;
  return s == KGS_TEMP || s == KGS_NO_LEAK || s == KGS_MARKED;
}

// Hold times wrap at KGS_SIZE_BITS + 1, so a now below held means one wrap. Held at KGS_SIZE_BITS
// and asked at 1, the age is 1 + (KGS_SIZE_BITS + 1) - KGS_SIZE_BITS = 2.
uint32_t age_of(uint32_t held, uint32_t now) {
  return now >= held ? now - held : now + (KGS_SIZE_BITS + 1) - held;
}

kggrlk *usable_slab(kgs_bucket_t *b) {
  kggrlk *l = kggr_first(&b->avail);
  return l ? l : kggr_first(&b->empty);
}

}  // namespace

extern "C" {

// Stores the address of the memory in the element's prev link, so no list may still need that
// link. heap may be null, as kgs_make_free passes it; then the pool's flag alone decides on the
// fill.
void kgs_fixup(kgs_pool_t *pool, kgs_slab_control_t *slab, kgs_element_t *e, kgs_heap_t *heap) {
  char *m = kgs_element_memory(slab, e);
  e->link.prev_kggrlk = reinterpret_cast<kggrlk *>(m);
  if ((pool->flags & KGS_POOL_POISON) || (heap != nullptr && (heap->flags & KGS_HEAP_POISON)))
    kgs_fill(pool, m, 0xFF, uint32_t(slab->element_size), e->comment, heap ? heap->comment : nullptr);
}

// Returns 1 with the descriptor in out only for the exact address the user was given. An address
// within an element, or in the slack behind the last one, gives 0 and null.
int kgs_find_element(kgsmp *ctx, const void *address, kgs_element_t **out, int pga) {
  *out = nullptr;
  auto *s = static_cast<kgs_slab_control_t *>(kgt_find_slab_control(ctx, pga, address));
  if (s == nullptr || s->state == KGS_SLAB_VACANT || s->magic != KGS_SLAB_MAGIC) {
    kgs_note(ctx, "kgs_find_element:  no slab", 1, kgs_u(address));
    return 0;
  }
  // Inside a slab the offset fits 32 bits: the cheaper division.
  uint64_t off = uint64_t(static_cast<const char *>(address) - static_cast<const char *>(s->slab));
  uint64_t i = off < (uint64_t(1) << 32) ? uint32_t(off) / uint32_t(s->element_size) : off / uint32_t(s->element_size);
  if (i >= uint64_t(s->element_count)) {
    kgs_note(ctx, "kgs_find_element:  no slab", 1, kgs_u(address));
    return 0;
  }
  kgs_element_t *e = kgs_desc(s) + i;
  const char *expected = static_cast<const char *>(s->slab) + i * uint32_t(s->element_size) +
                         ((e->state & KGS_DEBUG_BIT) ? 8 : 0);
  // With elements of 64 bytes, offset 136 gives i = 2. If that element has the debug bit, 2 * 64 +
  // 8 = 136 is expected and matches; without the bit 128 is expected and the address is refused.
  if (expected != address) {
    kgs_note(ctx, "kgs_find_element:  address", 3, kgs_u(s), kgs_u(address), kgs_u(expected));
    kggr_trace(ctx, "kgs_find_element: %p vs %p\n", address, static_cast<const void *>(expected));
    return 0;
  }
  *out = e;
  return 1;
}

void kgs_make_free(kgsmp *ctx, void *, kgs_element_t *e, kgs_slab_control_t **slot) {
  kgs_slab_control_t *s = *slot;
  kgs_pool_t *pool = kgs_pool_of_slab(s);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  KGS_FD(f).pool = pool;
  f->data.element = e;
  f->data.slab = s;
  // The frame gets the count as a finished value, not as a step, so storing it twice does no harm.
  f->data.new_free_count = s->free_count + 1;
  f->data.first_free = s->first_free;
  KGS_FD(f).slab_slot = slot;
  kgs_log(f, 36, pool->recover);
  kgs_fixup(pool, s, e, nullptr);
  e->comment = "kgs_make_free";
  e->link.next_kggrlk = static_cast<kggrlk *>(s->first_free);
  kggr_order();
  s->first_free = e;
  s->free_count = f->data.new_free_count;
  e->state = pool->free_state;
  kggr_order();
  // The element is on the free chain now. Turning the frame to op 48 leaves only the slab's state
  // to settle, so the element is not pushed a second time.
  f->op = 48;
  kggr_order();
  kgs_fixup_slab_as(ctx, slot, "kgs_make_free:  free slab");
  KGS_POP(ctx, f);
}

// Insertion sort of the available slabs by rising free count, so that usable_slab meets the
// fullest one first. Free counts 3, 1, 2 become 1, 3, 2 and then 1, 2, 3. Slabs with equal counts
// keep their order, as only a strictly greater predecessor is passed.
void kgs_sort_bucket(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *b) {
  if (kggr_count(&b->avail) < 2) return;
  kgs_recovery_t *f = KGS_PUSH(ctx);
  KGS_FD(f).bucket = b;
  kgs_log(f, 49, pool->recover);
  kggrlk *a = &b->avail.anchor_kggrhd;
  for (kggrlk *cur = a->next_kggrlk->next_kggrlk; cur != a;) {
    kggrlk *next = cur->next_kggrlk;
    kgs_slab_control_t *s = kgs_slab_of_link(cur);
    kggrlk *p = cur->prev_kggrlk;
    if (p != a && kgs_slab_of_link(p)->free_count > s->free_count) {
      while (p != a && kgs_slab_of_link(p)->free_count > s->free_count) p = p->prev_kggrlk;
      // Between its removal and its relinking the slab is on no list. The frame names it for just
      // that time; null means that no slab is on the move.
      f->data.slab = s;
      kggr_order();
      kggr_remove(&b->avail, cur);
      kgs_link_after(&b->avail, p, cur);
      f->data.slab = nullptr;
      kggr_order();
    }
    cur = next;
  }
  KGS_POP(ctx, f);
  b->stats[KGS_ST_SORTS]++;
}

// Moves e from the slab's free chain to its quarantine list. e must be the head of that chain,
// because its successor becomes the new head.
void kgs_quarantine(kgsmp *ctx, kgs_slab_control_t *s, kgs_bucket_t *b, kgs_element_t *e) {
  kgs_pool_t *pool = kgs_pool_of_slab(s);
  int32_t nfc = s->free_count - 1;
  if (nfc < 0) kgs_internal(ctx, "kgs_quarantine:  free count");
  kgs_recovery_t *f = KGS_PUSH(ctx);
  KGS_FD(f).pool = pool;
  f->data.slab = s;
  f->data.element = e;
  f->data.first_free = e->link.next_kggrlk;
  f->data.new_free_count = nfc;
  KGS_FD(f).bucket = b;
  KGS_FD(f).bucket_counter = b->stats[KGS_ST_QUARANTINED] + 1;
  kgs_log(f, 40, pool->recover);
  s->first_free = e->link.next_kggrlk;
  s->free_count = nfc;
  e->state = KGS_QUARANTINE;
  kggr_order();
  kggr_insert(&s->quarantine, &e->link);
  kgs_note(ctx, "kgs_quarantine", 3, kgs_u(pool), kgs_u(b), kgs_u(e));
  b->stats[KGS_ST_QUARANTINED]++;
  // With an element in quarantine the slab is no longer wholly free. It may reach the available
  // list without a free element; kgs_alloc_impl moves it to the full list on meeting it.
  if (s->state == KGS_SLAB_EMPTY) kgs_move_slab(ctx, s, KGS_SLAB_AVAIL);
  KGS_POP(ctx, f);
}

void kgs_unquarantine(kgsmp *ctx, kgs_pool_t *pool, kgs_slab_control_t *s, kgs_element_t *e) {
  kgs_note(ctx, "kgs_unquarantine", 3, kgs_u(pool), kgs_u(s), kgs_u(e));
  if (!kggr_on_list(ctx, &s->quarantine, &e->link)) kgs_internal(ctx, "kgs_unquarantine:  not found");
  kgs_bucket_t *b = kgs_bucket_of(s);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  KGS_FD(f).pool = pool;
  f->data.slab = s;
  f->data.element = e;
  KGS_FD(f).bucket_counter = b->stats[KGS_ST_UNQUARANTINED] + 1;
  kgs_log(f, 41, pool->recover);
  // It must leave the list first: kgs_make_free overwrites both links.
  kggr_remove(&s->quarantine, &e->link);
  b->stats[KGS_ST_UNQUARANTINED]++;
  // Through the frame's slab word, so that a replay finds the slab.
  kgs_make_free(ctx, nullptr, e, &f->data.slab);
  KGS_POP(ctx, f);
}

void kgs_unquarantine_slab_list(kgsmp *ctx, kgs_pool_t *pool, kggrhd *list) {
  kggrlk *a = &list->anchor_kggrhd;
  for (kggrlk *l = a->next_kggrlk; l != a;) {
    // Freeing may move the slab to another list: take its successor first.
    kggrlk *next = l->next_kggrlk;
    kgs_slab_control_t *s = kgs_slab_of_link(l);
    while (kggrlk *q = kggr_first(&s->quarantine)) kgs_unquarantine(ctx, pool, s, kgs_of_link(q));
    l = next;
  }
}

int kgs_unquarantine_pool(kgsmp *ctx, uintptr_t handle) {
  if (handle == 0) {
    kgs_note(ctx, "kgs_unquarantine_pool:  no heap", 0);
    return 0;
  }
  kgs_pool_t *pool = kgs_pool_of(handle);
  if (pool->magic != KGS_POOL_MAGIC) {
    kgs_note(ctx, "kgs_unquarantine_pool:  bad magic", 1, pool->magic);
    return 0;
  }
  for (int i = 0; i < pool->active_buckets; ++i) {
    kgs_bucket_t *b = &pool->buckets[i];
    // Equal counters mean that as many elements came back as went in, so the pool need not be
    // locked for this bucket.
    if (b->stats[KGS_ST_QUARANTINED] == b->stats[KGS_ST_UNQUARANTINED]) continue;
    kgs_lock_pool(ctx, pool);
    kgs_recovery_t *f = KGS_PUSH(ctx);
    kgs_log(f, KGS_OP_NONE, pool->recover);
    kgs_unquarantine_slab_list(ctx, pool, &b->avail);
    kgs_unquarantine_slab_list(ctx, pool, &b->wanted);
    // A slab that ran out of free elements sits on the full list with its
    // quarantined ones: they would never come back otherwise.
    kgs_unquarantine_slab_list(ctx, pool, &b->full);
    kgs_unlock_pool(ctx, pool);
    KGS_POP(ctx, f);
  }
  return 1;
}

// Stands in for a free in pools with KGS_POOL_HOLD. The element leaves its heap, but the slab's
// free_count stays, so the memory is not handed out again before kgs_unhold. With pool_locked set,
// the caller's lock is used and kept.
int kgs_hold(kgsmp *ctx, kgs_heap_t *heap, kgs_element_t *e, void **pointer, const char *comment, int pool_locked) {
  kgs_slab_control_t *s = e->slab;
  kgs_pool_t *pool = kgs_pool_of_slab(s);
  kgs_bucket_t *b = kgs_bucket_of(s);
  if (s->state == KGS_SLAB_EMPTY) kgs_internal(ctx, "kgs_hold:  empty slab");
  if (s->state == KGS_SLAB_VACANT) kgs_internal(ctx, "kgs_hold:  free slab");
  if (s->free_count == s->element_count) kgs_internal(ctx, "kgs_hold:  bad free count");
  if (!pool_locked) kgs_lock_pool(ctx, pool);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  f->data.heap = heap;
  f->data.element = e;
  f->data.result_word = pointer;
  f->data.heap_size = heap->size - requested(e);
  f->data.slab = s;
  KGS_FD(f).bucket = b;
  kgs_log(f, 61, pool->recover);
  kggr_remove(&heap->alloc_list, &e->link);
  heap->size -= requested(e);
  char *m = kgs_element_memory(s, e);
  e->link.prev_kggrlk = reinterpret_cast<kggrlk *>(m);
  kgs_fill(pool, m, 0xFF, uint32_t(s->element_size), e->comment, heap->comment);
  // The hold time takes the bits that held the requested size, so requested(e) gives no size from
  // here on. The heap's size had to be lowered before.
  e->state = KGS_HELD | kgs_hold_now() | (pool->free_state & KGS_DEBUG_BIT);
  e->comment = comment;
  kggr_order();
  // Appending keeps the oldest element first. kgs_unhold relies on this when it stops at the first
  // element that is too young.
  kgs_append(&b->held, &e->link);
  *pointer = nullptr;
  kggr_order();
  f->op = KGS_OP_NONE;
  kggr_order();
  if (!pool_locked) kgs_unlock_pool(ctx, pool);
  KGS_POP(ctx, f);
  return 4;
}

void kgs_unhold(kgsmp *ctx, kgs_bucket_t *b) {
  kgs_recovery_t *f = KGS_PUSH(ctx);
  if (kggr_empty(&b->held)) kgs_internal(ctx, "kgs_unhold:  no list");
  // The held list may run dry when freed elements land on wanted slabs.
  while (kggrlk *l = kggr_first(&b->held)) {
    kgs_element_t *e = kgs_of_link(l);
    // An element held at 100 has age 1 at 101 and stays; at 102 it has age 2 and goes. Those
    // behind it were held later, so the search ends here.
    if (age_of(e->state & KGS_SIZE_BITS, kgs_hold_now()) < 2) break;
    kgs_slab_control_t *s = e->slab;
    f->data.element = e;
    f->data.slab = s;
    KGS_FD(f).bucket = b;
    kgs_log(f, 62, kgs_pool_of_slab(s)->recover);
    kggr_remove(&b->held, &e->link);
    kgs_make_free(ctx, nullptr, e, &f->data.slab);
    if (!kggr_empty(&b->avail) || !kggr_empty(&b->empty)) break;
    // The next round fills the same frame again. With the op still set, the half-written fields
    // would count as a live step.
    f->op = KGS_OP_NONE;
    kggr_order();
  }
  f->op = KGS_OP_NONE;
  KGS_POP(ctx, f);
}

void *kgs_alloc_impl(kgsmp *ctx, void **out, uint64_t size, const char *comment, uintptr_t *handle, uint32_t flags) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  void *local = nullptr;
  if (out == nullptr) out = &local;
  // The hand goes round the heap's pools: with four of them, requests start at 0, 1, 2, 3 and 0
  // again. It may rest one past the last, and the next call turns it back.
  kgs_pool_t *pool = heap->pool_hand;
  if (pool >= heap->pool_end) pool = heap->pool;
  heap->pool_hand = pool + 1;
  if (size >= 2147483647u) {
    kgs_note(ctx, "kgs_alloc:  bad user size", 1, size);
    *out = nullptr;
    if (heap->flags & KGS_HEAP_SIGNAL_LARGE) kgs_signal(ctx, KGS_ERR_OVERSIZED, "kgs_alloc:  over-sized alloc");
    return nullptr;
  }
  const bool guard = ((pool->flags & KGS_POOL_GUARD) || (heap->flags & KGS_HEAP_GUARD)) && size != 4096;
  // Guarded memory is 8 bytes of head, the user's bytes rounded up to a multiple of 8, and 8 bytes
  // of tail. Size 10 gives 33 & ~7 = 32, which is 8 + 16 + 8; size 0 gives 16.
  const uint64_t need = guard ? (size + 23) & ~uint64_t(7) : size;
  if (need > pool->max_size) {
    // The large path starts from the heap's next pool itself.
    heap->pool_hand = pool;
    if (!kgs_alloc_large(ctx, out, size, comment, heap, flags) && (heap->flags & KGS_HEAP_SIGNAL_LARGE) &&
        !(flags & KGS_ALLOC_NOSIGNAL))
      kgs_signal(ctx, KGS_ERR_MEMORY, "kgs_alloc:  large allocation failed");
    return *out;
  }
  kgs_bucket_t *b = pool->kgsp_translate[(need + 7) / 8];
  KGS_LOCK_HEAP(ctx, heap);
  // A quota of 0 means no limit. The first comparison keeps the subtraction from wrapping. With
  // quota 1000 and size 900, a request for 100 passes and one for 101 is refused; guard words are
  // not counted.
  if (heap->quota && (heap->size >= heap->quota || heap->quota - heap->size < size)) {
    KGS_UNLOCK_HEAP(ctx, heap);
    kgs_note(ctx, "kgs_alloc:  quota exceeded", 2, heap->quota, heap->size);
    *out = nullptr;
    if ((heap->flags & KGS_HEAP_SIGNAL_MEMORY) && !(flags & KGS_ALLOC_NOSIGNAL))
      kgs_signal(ctx, KGS_ERR_MEMORY, "kgs:  quota exceeded");
    return nullptr;
  }
  kgs_lock_pool(ctx, pool);
  kgs_recovery_t *f = KGS_PUSH_HOT(ctx);
  kgs_slab_control_t *s;
  kgs_element_t *e;
  // Tries a slab with free elements, then held elements that are old enough, then a new slab, and
  // last the oldest held element by force. A continue starts over, since the lists have changed.
  for (;;) {
    kggrlk *l = usable_slab(b);
    if (l == nullptr && !kggr_empty(&b->held)) {
      kgs_unhold(ctx, b);
      l = usable_slab(b);
    }
    if (l == nullptr) {
      if (kgs_alloc_slab(ctx, pool, b) == 1) continue;
      l = kggr_first(&b->empty);
    }
    if (l == nullptr) {
      if (kggrlk *h = kggr_first(&b->held)) {
        kgs_element_t *old = kgs_of_link(h);
        // Sets the hold time to two units before now, so that age_of gives 2 and kgs_unhold frees
        // the element in the next round. With now at 1 the result wraps to KGS_SIZE_BITS.
        uint32_t t = (kgs_hold_now() + (KGS_SIZE_BITS + 1) - 2) & KGS_SIZE_BITS;
        old->state = (old->state & ~KGS_SIZE_BITS) | t;
        pool->forced_unholds++;
        continue;
      }
      *out = nullptr;
      kgs_unlock_pool(ctx, pool);
      KGS_POP(ctx, f);
      KGS_UNLOCK_HEAP(ctx, heap);
      kgs_note(ctx, "kgs_alloc:  no memory", 3, kgs_u(pool), kgs_u(heap), need);
      if ((heap->flags & KGS_HEAP_SIGNAL_MEMORY) && !(flags & KGS_ALLOC_NOSIGNAL))
        kgs_signal(ctx, KGS_ERR_MEMORY, "kgs:  no user memory available");
      return nullptr;
    }
    s = kgs_slab_of_link(l);
    if (s->first_free == nullptr) {
      kgs_move_slab(ctx, s, KGS_SLAB_FULL);
      continue;
    }
    e = static_cast<kgs_element_t *>(s->first_free);
    if ((pool->flags & KGS_POOL_CHECK_POISON) && !kgs_check_poison(ctx, kgs_element_memory(s, e), b->size)) {
      kggr_trace(ctx, "kgs_alloc:  corrupted free element in %s pool %p\n", pool->is_pga ? "pga" : "sga",
                 static_cast<void *>(pool));
      kgs_dump_embed(ctx, e);
      b->stats[KGS_ST_CORRUPTED]++;
      if (pool->flags & KGS_POOL_QUARANTINE) {
        kgs_quarantine(ctx, s, b, e);
        continue;
      }
      kgs_note(ctx, "kgs_alloc:  poison", 4, kgs_u(pool), kgs_u(b), kgs_u(e), kgs_u(kgs_element_memory(s, e)));
    }
    break;
  }
  f->data.heap = heap;
  f->data.element = e;
  f->data.heap_size = heap->size;
  f->data.result_word = out;
  f->data.slab = s;
  // The successor is saved here because kggr_insert below puts e on the heap's list and overwrites
  // the link that the free chain uses.
  f->data.first_free = e->link.next_kggrlk;
  KGS_FD(f).pool = pool;
  kgs_log(f, 33, pool->recover);
  e->comment = comment;
  kggr_insert(&heap->alloc_list, &e->link);
  s->free_count--;
  e->state = uint32_t(size) | ((flags & KGS_ALLOC_PERM) ? KGS_PERM : KGS_TEMP);
  s->first_free = f->data.first_free;
  heap->size += size;
  kggr_order();
  kgs_cut(KGS_CUT_OP + 33 + 0x100);
  if (s->free_count == 0) kgs_move_slab(ctx, s, KGS_SLAB_FULL);
  else if (s->state == KGS_SLAB_EMPTY) kgs_move_slab(ctx, s, KGS_SLAB_AVAIL);
  char *m = kgs_element_memory(s, e);
  char *user = m;
  if (guard) {
    auto *w = reinterpret_cast<uint32_t *>(m);
    w[0] = KGS_GUARD_HEAD;
    w[1] = KGS_GUARD_TAIL;
    auto *t = reinterpret_cast<uint32_t *>(m + need - 8);
    // For size 10 this fills bytes 16 to 23 of the element, while the user's bytes are 8 to 17.
    // The overlap is harmless only because the user's data comes later. For size 0 the fill would
    // hit the head guard, hence the test.
    if (size != 0) t[-2] = t[-1] = 0xFEFEFEFEu;
    t[0] = KGS_GUARD_HEAD;
    t[1] = KGS_GUARD_TAIL;
    // Set once the guard words are written, since kgs_free_element checks them whenever it finds
    // this bit. It also makes kgs_find_element expect the user's address 8 bytes into the element.
    e->state |= KGS_DEBUG_BIT;
    user = m + 8;
  }
  *out = user;
  // Done before the locks are let go: undoing it later would overwrite
  // what other processes changed since.
  kggr_order();
  f->op = KGS_OP_NONE;
  kggr_order();
  kgs_unlock_pool(ctx, pool);
  KGS_UNLOCK_HEAP(ctx, heap);
  if (flags & KGS_ALLOC_ZERO) memset(user, 0, size);
  else if ((pool->flags & KGS_POOL_FILL) || (heap->flags & KGS_HEAP_FILL)) memset(user, 0xFE, size);
  KGS_POP(ctx, f);
  return user;
}

// Returns 4 when the element was freed, 3 when it was freed but its guard words were damaged, and
// 2 when its state forbids a free and nothing was changed. The caller holds the heap's lock.
int kgs_free_element(kgsmp *ctx, kgs_heap_t *heap, kgs_element_t *e, void **pointer, const char *comment,
                     int pool_locked) {
  if (!freeable(e->state)) {
    kgs_note(ctx, "kgs_free_element:  bad element", 3, kgs_u(e), kgs_u(e->comment), e->state);
    return 2;
  }
  kgs_slab_control_t *s = e->slab;
  kgs_pool_t *pool = kgs_pool_of_slab(s);
  kgs_bucket_t *b = kgs_bucket_of(s);
  int result = 4;
  if (e->state & KGS_DEBUG_BIT) {
    char *m = static_cast<char *>(*pointer) - 8;
    if (!kgs_check_embed(ctx, e, m, requested(e), heap, nullptr)) {
      kgs_note(ctx, "kgs_free_element: overrun issue", 2, kgs_u(pool), kgs_u(*pointer));
      result = 3;
    }
  }
  if (pool->flags & KGS_POOL_HOLD) {
    kgs_hold(ctx, heap, e, pointer, comment, pool_locked);
    return result;
  }
  if (!pool_locked) kgs_lock_pool(ctx, pool);
  kgs_recovery_t *f = KGS_PUSH_HOT(ctx);
  char *m = kgs_element_memory(s, e);
  if ((pool->flags & KGS_POOL_POISON) || (heap->flags & KGS_HEAP_POISON))
    kgs_fill(pool, m, 0xFF, b->size, e->comment, heap->comment);
  f->data.heap = heap;
  f->data.slab = s;
  f->data.element = e;
  f->data.heap_size = heap->size - requested(e);
  f->data.result_word = pointer;
  KGS_FD(f).pool = pool;
  kgs_log(f, 34, pool->recover);
  // The size is part of the state word, which is overwritten below, so it must be read first.
  const uint32_t size = requested(e);
  e->comment = comment;
  e->state = pool->free_state;
  kggr_remove(&heap->alloc_list, &e->link);
  // The heap's size goes with the heap part: recovery sets it only while
  // that part is logged as not done.
  heap->size -= size;
  kggr_order();
  f->data.heap = nullptr;
  kggr_order();
  e->link.next_kggrlk = static_cast<kggrlk *>(s->first_free);
  e->link.prev_kggrlk = reinterpret_cast<kggrlk *>(m);
  kggr_order();
  s->first_free = e;
  s->free_count++;
  kggr_order();
  kgs_cut(KGS_CUT_OP + 34 + 0x100);
  kgs_fixup_slab_as(ctx, &f->data.slab, "kgs_free_element:  free slab");
  b->frees++;
  // The mask lets one free in 512 sort the bucket, provided that two slabs are available.
  if ((++b->sort_pacing & 511) == 0 && kggr_count(&b->avail) > 1) kgs_sort_bucket(ctx, pool, b);
  *pointer = nullptr;
  kggr_order();
  f->op = KGS_OP_NONE;
  kggr_order();
  if (!pool_locked) kgs_unlock_pool(ctx, pool);
  KGS_POP(ctx, f);
  return result;
}

// Returns 1 for a clean free and 0 otherwise. An address that belongs to no slab element is tried
// as a large allocation under the same heap lock.
int kgs_free_impl(kgsmp *ctx, void **pointer, const char *comment, uintptr_t *handle) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  // Freeing clears the user's pointer, but the note on damaged guard words still needs the
  // address.
  void *const address = *pointer;
  KGS_LOCK_HEAP(ctx, heap);
  kgs_element_t *e;
  if (!kgs_find_element(ctx, *pointer, &e, heap->is_pga)) {
    int r = kgs_free_large(ctx, pointer, heap, 0);
    KGS_UNLOCK_HEAP(ctx, heap);
    switch (r) {
      case 1:
        kgs_note(ctx, "kgs_free:  address not found", 2, kgs_u(heap), kgs_u(address));
        if (heap->flags & KGS_HEAP_SIGNAL_FREE) kgs_signal(ctx, KGS_ERR_NOT_FOUND, "kgs_free:  address not found");
        return 0;
      case 2:
        kgs_note(ctx, "kgs_free:  large state");
        if (heap->flags & KGS_HEAP_SIGNAL_FREE) kgs_signal(ctx, KGS_ERR_NOT_FREEABLE, "kgs_free:  not freeable (large)");
        return 0;
      case 4:
        *pointer = nullptr;
        return 1;
      default:
        kgs_internal(ctx, "kgs_free:  large failed");
    }
  }
  kgs_pool_t *pool = kgs_pool_of_slab(e->slab);
  if ((pool->flags & KGS_POOL_CHECK_LIST) && !kggr_on_list(ctx, &heap->alloc_list, &e->link)) {
    KGS_UNLOCK_HEAP(ctx, heap);
    kgs_signal(ctx, KGS_ERR_NOT_FOUND, "kgs_free:  not on the heap");
    return 0;
  }
  int r = kgs_free_element(ctx, heap, e, pointer, comment, 0);
  KGS_UNLOCK_HEAP(ctx, heap);
  switch (r) {
    case 4: return 1;
    case 2:
      if (heap->flags & KGS_HEAP_SIGNAL_FREE) kgs_signal(ctx, KGS_ERR_NOT_FREEABLE, "kgs_free:  not freeable");
      return 0;
    // The element has been taken back and the pointer cleared although 0 is returned, so the
    // caller must not free it again.
    case 3:
      kgs_note(ctx, "kgs_free:  embed", 1, kgs_u(address));
      if ((heap->flags & KGS_HEAP_SIGNAL_FREE) || (pool->flags & KGS_POOL_SIGNAL_GUARD))
        kgs_signal(ctx, KGS_ERR_GUARD, "kgs_free:  embed failed");
      return 0;
    default:
      kgs_internal(ctx, "kgs_free:  bad result");
  }
}

}  // extern "C"
