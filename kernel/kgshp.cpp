// Slab allocator: heaps created on their pools and destroyed with all their
// descendants in one pass.
#define KGS_MODULE "kgshp"
#include "kernel/kgsint.h"

namespace {

// Keeps at most 15 characters and ends the text in every case; a null source gives an empty name.
void copy_name(char (&dst)[16], const char *src) {
  size_t n = src ? strnlen(src, 15) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

kgslt *heap_guard(kgsmp *ctx) { return kgs_latch_class(ctx, &kgsms::kgs_heap_latch_p); }
kgslt *heap_parent(kgsmp *ctx) { return kgs_latch_class(ctx, &kgsms::kgs_heap_parent_p); }

// Heaps on one pool and heaps on several are counted apart. Slot numbers past 63 share the last
// slot.
void record_detach(kgs_pool_t *pool, bool single, uint32_t count) {
  uint32_t slot = kgs_histo_index(count);
  if (slot > 63) slot = 63;
  if (single) {
    pool->detaches++;
    if (count > pool->detach_max) pool->detach_max = count;
    pool->histogram[slot]++;
  } else {
    pool->parallel_detaches++;
    if (count > pool->parallel_detach_max) pool->parallel_detach_max = count;
    pool->parallel_histogram[slot]++;
  }
}

}  // namespace

void kgs_free_heap_record(kgsmp *ctx, kgs_pool_t *pool, void **record) {
  if (*record != nullptr) kgs_blob_free(ctx, record, pool->heap_blob, pool->is_pga);
}

extern "C" {

// Builds a heap on pool_count neighbouring pools, starting at pool, and returns 0 when no record
// can be had. The heap has no parent yet; kgs_create_heap_impl links it to one afterwards.
int kgs_create_generic(kgsmp *ctx, uintptr_t *handle, kgs_heap_t **result, const char *name, const char *source,
                       uint32_t flags, kgs_pool_t *pool, uint32_t pool_count) {
  const uint32_t pc = pool_count & 0xFFFF;
  if (pc == 0) kgs_internal(ctx, "kgs_create_generic:  no pool");
  // Only a power of two passes: 8 & 7 is 0, while 6 & 5 is 4.
  if (pc & (pc - 1)) kgs_internal(ctx, "kgs_create_generic:  invalid pool count");
  kgs_recovery_t *f = KGS_PUSH(ctx);
  KGS_FD(f).pool = pool;
  KGS_FD(f).handle = handle;
  KGS_FD(f).result_slot = result;
  kgs_log(f, 44, pool->recover);
  // The record's address goes straight into the frame, so the frame knows the piece as soon as it
  // is allocated.
  kgs_blob_alloc(ctx, &KGS_FD(f).piece, pool->heap_blob, pool->is_pga);
  auto *h = static_cast<kgs_heap_t *>(KGS_FD(f).piece);
  if (h == nullptr) {
    f->op = KGS_OP_NONE;
    KGS_POP(ctx, f);
    return 0;
  }
  // Fields not assigned below stay all ones, so a field added to the heap needs its first value
  // here.
  memset(h, 0xFF, sizeof *h);
  h->back = handle;
  h->is_pga = pool->is_pga;
  h->is_stack = 0;
  h->is_active = 0;
  h->recoverable = pool->recover;
  h->pool = h->pool_hand = pool;
  h->pool_end = pool + pc;
  h->pool_count = uint8_t(pc);
  h->latch = nullptr;
  h->size = h->quota = h->max_size = h->allocs = 0;
  h->flags = uint8_t(flags);
  h->parent = nullptr;
  h->lock_point = nullptr;
  h->child_handle = 0;
  kggr_init_head(&h->alloc_list);
  kggr_init_head(&h->large_list);
  kggr_init_head(&h->children);
  kggr_init_link(&h->sibling);
  copy_name(h->comment, name);
  const char *slash = source ? strrchr(source, '/') : nullptr;
  copy_name(h->source, source ? (slash ? slash + 1 : source) : "no file");
  kggr_order();
  // The magic follows the barrier, when the fields above are set, because kgs_destroy_heap takes
  // it as the sign of a live heap.
  h->magic = KGS_HEAP_MAGIC;
  if (pc == 1) pool->attaches++;
  else pool->parallel_attaches++;
  kgs_note(ctx, "kgs_create_generic", 2, kgs_u(h), kgs_u(handle));
  *handle = kgs_encode(h);
  if (result) *result = h;
  kggr_order();
  f->op = KGS_OP_NONE;
  KGS_POP(ctx, f);
  // The latch lies directly behind the heap, so the record's blob must have room for both. Heaps
  // with is_pga set get no latch.
  if (!h->is_pga) kgs_create_latch(ctx, heap_guard(ctx), heap_parent(ctx), &h->latch, h + 1);
  return 1;
}

int kgs_create_top_heap_impl(kgsmp *ctx, uintptr_t *handle, const char *name, const char *source, uint32_t flags,
                             uintptr_t pool, uint32_t pool_count) {
  return kgs_create_generic(ctx, handle, nullptr, name, source, flags, kgs_pool_of(pool), pool_count);
}

int kgs_create_heap_impl(kgsmp *ctx, uintptr_t *handle, const char *name, const char *source, uint32_t flags,
                         uintptr_t *parent_word) {
  kgs_heap_t *parent = KGS_VERIFY(ctx, parent_word);
  kgs_heap_t *root = parent;
  while (root->parent) root = root->parent;
  kgs_pool_t *pool;
  uint32_t count;
  if (!(flags & KGS_HEAP_ALL_POOLS)) {
    // The pool comes from the root, not from the parent. kgs_alloc_impl moves the same hand, so
    // new children and the root's own allocations take turns over the pools.
    pool = root->pool_hand;
    if (pool >= root->pool_end) pool = root->pool;
    root->pool_hand = pool + 1;
    count = 1;
  } else {
    pool = root->pool;
    count = root->pool_count;
  }
  kgs_recovery_t *f = KGS_PUSH(ctx);
  f->data.heap = parent;
  KGS_FD(f).handle = handle;
  KGS_FD(f).new_heap = nullptr;
  kgs_log(f, 45, pool->recover);
  int r = kgs_create_generic(ctx, handle, &KGS_FD(f).new_heap, name, source, flags, pool, count);
  if (r) {
    KGS_VERIFY(ctx, parent_word);
    kgs_heap_t *child = KGS_VERIFY(ctx, handle);
    child->parent = parent;
    KGS_LOCK_HEAP(ctx, parent);
    kggr_insert(&parent->children, &child->sibling);
    KGS_UNLOCK_HEAP(ctx, parent);
  }
  f->op = KGS_OP_NONE;
  KGS_POP(ctx, f);
  if (!r && (flags & KGS_HEAP_SIGNAL_MEMORY)) kgs_signal(ctx, KGS_ERR_MEMORY, "kgs:  no heap metadata memory available");
  return r;
}

// Gives back the elements of a heap and then the heap itself. cursor, handle and record are the
// caller's words, moved on or cleared as the work proceeds, so its frame shows what is left. A
// heap on one pool works under one lock, others lock the pool of each element. Returns 1 if
// damaged guard words are to be signalled.
int kgs_detach_loop(kgsmp *ctx, void **cursor, uintptr_t *handle, kgs_heap_t *h, void **record, uint64_t *freed,
                    int nocheck) {
  const kgsf *sf = ctx->kgsfpt_;
  kgs_pool_t *pool0 = h->pool;
  const bool single = h->pool_count == 1;
  bool took_single = false;
  if (single && !kgs_is_pool_locked(ctx, pool0)) {
    kgs_lock_pool(ctx, pool0);
    took_single = true;
  }
  kgs_recovery_t *f = KGS_PUSH(ctx);
  f->data.heap = h;
  KGS_FD(f).cursor = cursor;
  KGS_FD(f).slab_slot = &f->data.slab;
  f->recoverable = h->recoverable;
  bool damaged = false;
  int32_t heap_line = 1;
  uint32_t count = 0;
  kggrlk *anchor = &h->alloc_list.anchor_kggrhd;
  while (*cursor != nullptr) {
    auto *e = static_cast<kgs_element_t *>(*cursor);
    kggrlk *nl = e->link.next_kggrlk;
    kgs_element_t *next = nl == anchor ? nullptr : kgs_of_link(nl);
    kgs_slab_control_t *s = e->slab;
    kgs_pool_t *pool = kgs_pool_of_slab(s);
    kgs_bucket_t *b = kgs_bucket_of(s);
    bool took = false;
    if (!single && !kgs_is_pool_locked(ctx, pool)) {
      if (pool->latch) sf->latch_get(ctx, pool->latch, 1, nullptr, kgs_where(ctx, &kgsms::kgs_detach_where_));
      else pool->is_active = 1;
      took = true;
    }
    const uint32_t size = e->state & KGS_SIZE_BITS;
    const uint32_t state = e->state & KGS_STATE_BITS;
    f->data.slab = s;
    KGS_FD(f).next_element = next;
    f->data.new_free_count = s->free_count + 1;
    f->data.first_free = s->first_free;
    f->data.element = e;
    KGS_FD(f).bucket_counter = b->stats[KGS_ST_DETACHED] + 1;
    f->data.heap_size = h->size - size;
    KGS_FD(f).bucket = b;
    KGS_FD(f).pool = pool;
    kgs_log(f, 47, h->recoverable);
    if (KGS_FD(f).bucket_counter % 511 == 0) kgs_sort_bucket(ctx, pool, b);
    *cursor = next;
    // Permanent elements are given back too, but they do not count as freed bytes.
    if (state == KGS_TEMP) *freed += size;
    if (!nocheck && (e->state & KGS_DEBUG_BIT) &&
        !kgs_check_embed(ctx, e, kgs_element_memory(s, e), size, h, &heap_line)) {
      kgs_dump_heap_header(ctx, h);
      if ((h->flags & KGS_HEAP_SIGNAL_FREE) || (pool->flags & KGS_POOL_SIGNAL_GUARD)) damaged = true;
    }
    // The element is not unlinked from the heap's list, as the whole list goes with the heap. Its
    // links may be overwritten because the successor was read at the start of the round.
    kgs_fixup(pool, s, e, h);
    e->comment = "kgs_detach_loop";
    b->stats[KGS_ST_DETACHED] = KGS_FD(f).bucket_counter;
    h->size = f->data.heap_size;
    kggr_order();
    if (!(pool->flags & KGS_POOL_HOLD)) {
      e->state = pool->free_state;
      e->link.next_kggrlk = static_cast<kggrlk *>(s->first_free);
      kggr_order();
      s->first_free = e;
      s->free_count = f->data.new_free_count;
    } else {
      // A held element leaves the slab's free_count as it was; kgs_unhold raises it later.
      e->state = KGS_HELD | kgs_hold_now() | (pool->free_state & KGS_DEBUG_BIT);
      kggr_order();
      kgs_append(&b->held, &e->link);
    }
    kggr_order();
    f->op = 48;
    kggr_order();
    kgs_cut(KGS_CUT_OP + 48);
    kgs_fixup_slab_as(ctx, &f->data.slab, "kgs_detach_loop:  free slab");
    if (took) kgs_unlock_pool(ctx, pool);
    ++count;
    // After each 1023 elements the latch is freed and taken again, so that others get a turn. This
    // is done only with a lock taken by this call; a caller's lock is kept.
    if (took_single && pool0->latch && !nocheck && count % 1023 == 0) {
      sf->latch_free(ctx, pool0->latch);
      sf->latch_get(ctx, pool0->latch, 1, nullptr, kgs_where(ctx, &kgsms::kgs_detach_yield_where_));
    }
  }
  f->op = KGS_OP_NONE;
  kggr_order();
  record_detach(pool0, single, count);
  if (h->latch != nullptr) {
    // A latch is never destroyed while held.
    if (kgs_latch_held(ctx, h->latch)) sf->latch_free(ctx, h->latch);
    kgs_delete_latch(ctx, heap_guard(ctx), heap_parent(ctx), &h->latch);
  }
  if (kgs_heap_t *p = h->parent) {
    // The parent may already be locked by this process, and its lock is then neither taken nor
    // released here.
    if (!kgs_is_heap_locked(ctx, p)) {
      KGS_LOCK_HEAP(ctx, p);
      kgs_ensure_off(ctx, &p->children, &h->sibling);
      KGS_UNLOCK_HEAP(ctx, p);
    } else {
      kgs_ensure_off(ctx, &p->children, &h->sibling);
    }
  }
  // The heap is marked dead before its record goes back. pool0 serves from here on, since h->pool
  // is cleared, and h must not be touched once the record is freed.
  h->magic = KGS_HEAP_DEAD;
  h->pool = nullptr;
  h->back = nullptr;
  h->parent = nullptr;
  *handle = 0;
  kggr_order();
  kgs_free_heap_record(ctx, pool0, record);
  if (took_single) kgs_unlock_pool(ctx, pool0);
  KGS_POP(ctx, f);
  return damaged ? 1 : 0;
}

// kgs_destroy_heap accepts only the word that the heap's back pointer names, so each child gets
// h->child_handle as its handle first. A destroyed child leaves the list, which ends the loop, and
// the recursion takes its own children before it.
void kgs_destroy_children(kgsmp *ctx, kgs_heap_t *h, uint64_t *freed) {
  while (kggrlk *l = kggr_first(&h->children)) {
    kgs_heap_t *c = kgs_heap_of_sibling(l);
    h->child_handle = kgs_encode(c);
    c->back = &h->child_handle;
    uint64_t got = 0;
    if (!kgs_destroy_heap(ctx, &h->child_handle, &got)) kgs_internal(ctx, "kgs_destroy_children:  failed");
    *freed += got;
  }
}

int kgs_destroy_heap(kgsmp *ctx, uintptr_t *handle, uint64_t *freed) {
  if (*handle == 0) {
    kgs_note(ctx, "kgs_destroy_heap:  bad heap");
    return 0;
  }
  kgs_heap_t *h = kgs_heap_of(*handle);
  if (h->magic != KGS_HEAP_MAGIC) {
    kgs_note(ctx, "kgs_destroy_heap:  dead heap", 1, kgs_u(h));
    return 0;
  }
  // A copy of the handle at another address is refused, because the heap belongs to one word only.
  if (h->back != handle) {
    kgs_note(ctx, "kgs_destroy_heap:  bad pointer", 2, kgs_u(h), kgs_u(handle));
    return 0;
  }
  uint64_t total = 0;
  // Children go while h is still unlocked, since detaching them takes h's lock to leave its list.
  kgs_destroy_children(ctx, h, &total);
  KGS_LOCK_HEAP(ctx, h);
  if (!kggr_empty(&h->large_list) && !kgs_detach_large(ctx, h, &total)) {
    KGS_UNLOCK_HEAP(ctx, h);
    kgs_note(ctx, "kgs_destroy_heap:  detach large");
    return 0;
  }
  kgs_note(ctx, "kgs_destroy_heap", 2, kgs_u(h), kgs_u(handle));
  // Pool and flags are read now because the record is gone when kgs_detach_loop returns.
  kgs_pool_t *pool = h->pool;
  const uint8_t flags = h->flags;
  kgs_recovery_t *f = KGS_PUSH(ctx);
  f->data.heap = h;
  KGS_FD(f).piece = h;
  KGS_FD(f).pool = pool;
  KGS_FD(f).handle = handle;
  // An empty heap gives a null cursor; the loop then has no elements to free but still takes the
  // heap down.
  kggrlk *first = kggr_first(&h->alloc_list);
  f->data.element = first ? kgs_of_link(first) : nullptr;
  kgs_log(f, 46, h->recoverable);
  // No unlock follows, as the loop frees and deletes the heap's latch.
  bool damaged = kgs_detach_loop(ctx, &f->data.element, handle, h, &KGS_FD(f).piece, &total, 0) != 0;
  *freed = total;
  f->op = KGS_OP_NONE;
  KGS_POP(ctx, f);
  if (damaged && ((flags & KGS_HEAP_SIGNAL_FREE) || (pool->flags & KGS_POOL_SIGNAL_GUARD)))
    kgs_signal(ctx, KGS_ERR_GUARD, "kgs_destroy_heap:  embed zone corrupted");
  return 1;
}

// The heap itself stays alive. Having no children is a success with 0 bytes freed.
int kgs_destroy_child_heaps(kgsmp *ctx, uintptr_t *handle, uint64_t *freed) {
  if (*handle == 0) {
    kgs_note(ctx, "kgs_destroy_child_heaps:  bad heap");
    return 0;
  }
  kgs_heap_t *h = kgs_heap_of(*handle);
  if (h->back != handle) {
    kgs_note(ctx, "kgs_destroy_child_heaps:  invalid heap", 2, kgs_u(h), kgs_u(handle));
    return 0;
  }
  uint64_t total = 0;
  kgs_destroy_children(ctx, h, &total);
  *freed = total;
  return 1;
}

}  // extern "C"
