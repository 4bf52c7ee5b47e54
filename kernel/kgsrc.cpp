// Slab allocator: the recovery steps that undo or finish the operations of
// a process that died, one per op code. Every step can meet its operation
// cut at any store, so each one checks before it changes.
#define KGS_MODULE "kgsrc"
#include "kernel/kgsint.h"

namespace {

kgs_pool_t *pool_of(kgs_recovery_t *f) { return static_cast<kgs_pool_t *>(KGS_FD(f).pool); }

void recount(kgs_slab_control_t *s) {
  int32_t n = 0;
  for (auto *p = static_cast<kgs_element_t *>(s->first_free); p != nullptr && n <= s->element_count;
       p = reinterpret_cast<kgs_element_t *>(p->link.next_kggrlk))
    ++n;
  s->free_count = n;
}

void clear_result(kgsmp *ctx, kgs_recovery_t *f) { kgs_clear_word(ctx, f->data.result_word); }

// The slab slot the step fixes: the caller's word when it can be used and
// still holds the slab, else a word of the frame.
kgs_slab_control_t **slot_of(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_slab_control_t **w = KGS_FD(f).slab_slot;
  if (w != nullptr && kgs_address_ok(ctx, w)) return w;
  return &f->data.slab;
}

void give_back_slab(kgsmp *ctx, kgs_pool_t *pool, kgs_slab_control_t *s, const char *label) {
  kgs_free_elements_array(ctx, pool->is_pga, s);
  kgb_free(ctx, pool->buddy, &s->slab, &s->buddy_handle, label);
  s->magic = 0;
  s->pool = nullptr;
  kggr_order();
  s->state = KGS_SLAB_VACANT;
}

void quota_check(kgsmp *ctx, kgs_pool_t *pool, const char *tag) {
  if (pool->quota && pool->size > pool->quota) kgs_internal(ctx, tag);
}

bool is_free(const kgs_element_t *e) { return (e->state & KGS_STATE_BITS) == KGS_FREE; }

}  // namespace

int kgs_recover_alloc_element(kgsmp *ctx, kgs_recovery_t *f) {
  auto *h = static_cast<kgs_heap_t *>(f->data.heap);
  auto *e = static_cast<kgs_element_t *>(f->data.element);
  kgs_slab_control_t *s = f->data.slab;
  kgs_ensure_off(ctx, &h->alloc_list, &e->link);
  s->first_free = f->data.first_free;
  recount(s);
  h->size = f->data.heap_size;
  clear_result(ctx, f);
  if (s->first_free == e) kgs_internal(ctx, "kgs_recover_alloc_element:  on slab list");
  kgs_make_free(ctx, nullptr, e, &f->data.slab);
  return 1;
}

int kgs_recover_free_element(kgsmp *ctx, kgs_recovery_t *f) {
  void **rw = f->data.result_word;
  const bool usable = kgs_address_ok(ctx, rw);
  const bool finished = usable && *rw == nullptr;
  if (usable) *rw = nullptr;
  kgs_slab_control_t *s = f->data.slab;
  if (s == nullptr) {
    if (!finished) kgs_note(ctx, "kgs_recover_free_element:  no element", 1, kgs_u(f->data.element));
    return 1;
  }
  if (!finished) {
    auto *e = static_cast<kgs_element_t *>(f->data.element);
    kgs_pool_t *pool = kgs_pool_of_slab(s);
    if (auto *h = static_cast<kgs_heap_t *>(f->data.heap)) {
      kgs_ensure_off(ctx, &h->alloc_list, &e->link);
      h->size = f->data.heap_size;
    }
    char *m = kgs_element_memory(s, e);
    kgs_memset(m, 0xFF, uint32_t(s->element_size));
    if (s->first_free != e) {
      e->link.next_kggrlk = static_cast<kggrlk *>(s->first_free);
      kggr_order();
      s->first_free = e;
    }
    recount(s);
    e->link.prev_kggrlk = reinterpret_cast<kggrlk *>(m);
    e->state = pool->free_state;
  }
  kgs_fixup_slab(ctx, &f->data.slab);
  return 1;
}

int kgs_recover_free_slab(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_pool_t *pool = pool_of(f);
  kgs_slab_control_t *s = f->data.slab;
  if (s != nullptr) {
    if (KGS_FD(f).list) kgs_ensure_off(ctx, KGS_FD(f).list, &s->bucket_link);
    s->magic = 0;
    s->pool = nullptr;
    s->state = KGS_SLAB_VACANT;
    kgs_free_elements_array(ctx, pool->is_pga, s);
  }
  if (KGS_FD(f).buddy_handle) kgb_free(ctx, pool->buddy, &KGS_FD(f).piece, &KGS_FD(f).buddy_handle, "kgs_recover_free_slab");
  pool->size = KGS_FD(f).pool_size;
  quota_check(ctx, pool, "kgs_recover_free_slab:  bad quota");
  if (kgs_slab_control_t **w = KGS_FD(f).slab_slot) {
    if (!kgs_address_ok(ctx, w)) kgs_internal(ctx, "kgs_recover_free_slab:  invalid slab return");
    *w = nullptr;
  }
  return 1;
}

int kgs_recover_make_free(kgsmp *ctx, kgs_recovery_t *f) {
  auto *e = static_cast<kgs_element_t *>(f->data.element);
  kgs_slab_control_t *s = e->slab;
  kgs_pool_t *pool = pool_of(f);
  if (auto *h = static_cast<kgs_heap_t *>(f->data.heap)) kgs_ensure_off(ctx, &h->alloc_list, &e->link);
  e->comment = "kgs_recover_make_free";
  e->link.next_kggrlk = static_cast<kggrlk *>(f->data.first_free);
  kggr_order();
  s->first_free = e;
  s->free_count = f->data.new_free_count;
  e->state = pool->free_state;
  kgs_fixup(pool, s, e, nullptr);
  kgs_slab_control_t **w = slot_of(ctx, f);
  if (*w != s) {
    f->data.slab = s;
    w = &f->data.slab;
  }
  kgs_fixup_slab(ctx, w);
  return 1;
}

int kgs_recover_move_slab(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_slab_control_t *s = f->data.slab;
  kgs_bucket_t *b = kgs_bucket_of(s);
  kggrhd *to = kgs_state_list(b, f->data.new_state);
  if (to == nullptr) {
    kgs_note(ctx, "kgs_recover_move_slab:  next state", 2, kgs_u(s), uint64_t(uint32_t(f->data.new_state)));
    return 0;
  }
  if (s->state != f->data.new_state) {
    kggrhd *from = kgs_state_list(b, s->state);
    if (from == nullptr) kgs_internal(ctx, "kgs_recover_move_slab:  current state");
    if (kggr_recover(ctx, from, &s->bucket_link)) kggr_remove(from, &s->bucket_link);
    else kgs_note(ctx, "kgs_recover_move_slab:  not removed", 1, kgs_u(s));
    s->state = f->data.new_state;
    kggr_order();
  }
  if (!kggr_recover(ctx, to, &s->bucket_link)) {
    kgs_note(ctx, "kgs_recover_move_slab:  not inserted", 1, kgs_u(s));
    kggr_insert(to, &s->bucket_link);
  }
  return 1;
}

int kgs_recover_insert_slab(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_slab_control_t *s = f->data.slab;
  kgs_pool_t *pool = pool_of(f);
  if (s->state != KGS_SLAB_EMPTY) kgs_internal(ctx, "kgs_recover_insert_slab:  slab state");
  kgs_ensure_on(ctx, &static_cast<kgs_bucket_t *>(KGS_FD(f).bucket)->empty, &s->bucket_link);
  s->magic = KGS_SLAB_MAGIC;
  pool->size = KGS_FD(f).pool_size + kgs_slab_cost(pool->slab_size, s->element_count);
  quota_check(ctx, pool, "kgs_recover_insert_slab:  bad quota");
  return 1;
}

int kgs_recover_redeploy_slab(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_pool_t *pool = pool_of(f);
  if (kgs_slab_control_t *s = f->data.slab) {
    if (s->state != KGS_SLAB_EMPTY) kgs_internal(ctx, "kgs_recover_redeploy_slab:  bad slab state");
    pool->size = KGS_FD(f).pool_size;
    quota_check(ctx, pool, "kgs_recover_redeploy_slab:  bad quota");
    kgs_ensure_off(ctx, &static_cast<kgs_bucket_t *>(KGS_FD(f).bucket)->empty, &s->bucket_link);
    give_back_slab(ctx, pool, s, "kgs_recover_redeploy_slab");
  }
  kgs_clear_word(ctx, KGS_FD(f).slab_slot);
  return 1;
}

int kgs_recover_quarantine_element(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_slab_control_t *s = f->data.slab;
  auto *e = static_cast<kgs_element_t *>(f->data.element);
  auto *b = static_cast<kgs_bucket_t *>(KGS_FD(f).bucket);
  kgs_ensure_on(ctx, &s->quarantine, &e->link);
  s->first_free = f->data.first_free;
  s->free_count = f->data.new_free_count;
  e->state = KGS_QUARANTINE;
  b->stats[KGS_ST_QUARANTINED] = KGS_FD(f).bucket_counter;
  if (s->state == KGS_SLAB_EMPTY) kgs_move_slab(ctx, s, KGS_SLAB_AVAIL);
  return 1;
}

int kgs_recover_unquarantine_element(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_slab_control_t *s = f->data.slab;
  if (s == nullptr) return 1;
  auto *e = static_cast<kgs_element_t *>(f->data.element);
  kgs_ensure_off(ctx, &s->quarantine, &e->link);
  if (!is_free(e)) kgs_make_free(ctx, nullptr, e, &f->data.slab);
  kgs_bucket_of(e->slab)->stats[KGS_ST_UNQUARANTINED] = KGS_FD(f).bucket_counter;
  return 1;
}

int kgs_recover_alloc_slab(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_pool_t *pool = pool_of(f);
  kgs_slab_control_t *s = f->data.slab;
  if (s != nullptr) {
    kgs_free_elements_array(ctx, pool->is_pga, s);
    s->magic = 0;
    s->state = KGS_SLAB_VACANT;
  } else if (KGS_FD(f).new_slab_address != nullptr) {
    // Cut between filling the control and logging it: the control belongs
    // to the new slab all the same.
    auto *c = static_cast<kgs_slab_control_t *>(kgt_find_slab_control(ctx, pool->is_pga, KGS_FD(f).new_slab_address));
    if (c != nullptr && c->magic != KGS_SLAB_MAGIC && c->slab == KGS_FD(f).new_slab_address) c->state = KGS_SLAB_VACANT;
  }
  if (KGS_FD(f).buddy_handle)
    kgb_free(ctx, pool->buddy, &KGS_FD(f).new_slab_address, &KGS_FD(f).buddy_handle, "kgs_recover_alloc_slab");
  return 1;
}

int kgs_recover_scavenge_slab(kgsmp *ctx, kgs_recovery_t *f) {
  if (kgs_slab_control_t *s = f->data.slab) give_back_slab(ctx, pool_of(f), s, "kgs_recover_scavenge_slab");
  return 1;
}

int kgs_recover_create_heap(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_clear_word(ctx, KGS_FD(f).handle);
  kgs_clear_word(ctx, KGS_FD(f).result_slot);
  kgs_free_heap_record(ctx, pool_of(f), &KGS_FD(f).piece);
  return 1;
}

int kgs_recover_create_child(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_clear_word(ctx, KGS_FD(f).handle);
  kgs_heap_t *c = KGS_FD(f).new_heap;
  auto *p = static_cast<kgs_heap_t *>(f->data.heap);
  if (c == nullptr) return 1;
  c->parent = p;
  if (!kgs_is_heap_locked(ctx, p)) {
    KGS_LOCK_HEAP(ctx, p);
    kgs_ensure_on(ctx, &p->children, &c->sibling);
    KGS_UNLOCK_HEAP(ctx, p);
  } else {
    kgs_ensure_on(ctx, &p->children, &c->sibling);
  }
  return 1;
}

int kgs_recover_destroy_heap(kgsmp *ctx, kgs_recovery_t *f) {
  uintptr_t scratch = 0;
  uintptr_t *handle = kgs_address_ok(ctx, KGS_FD(f).handle) ? KGS_FD(f).handle : &scratch;
  *handle = 0;
  auto *h = static_cast<kgs_heap_t *>(f->data.heap);
  if (h == nullptr) return 1;
  kgs_pool_t *pool = pool_of(f);
  if (h->magic == KGS_HEAP_DEAD) {
    h->pool = nullptr;
    h->back = nullptr;
    h->parent = nullptr;
    kgs_free_heap_record(ctx, pool, &KGS_FD(f).piece);
    return 1;
  }
  if (!kggr_empty(&h->large_list)) kgs_internal(ctx, "kgs_recover_destroy_heap:  large active allocations");
  // Finish the destruction from the element the loop had reached.
  uint64_t freed = 0;
  kgs_detach_loop(ctx, &f->data.element, handle, h, &KGS_FD(f).piece, &freed, 1);
  return 1;
}

int kgs_recover_detach_element(kgsmp *ctx, kgs_recovery_t *f) {
  auto *e = static_cast<kgs_element_t *>(f->data.element);
  if (e == nullptr) kgs_internal(ctx, "kgs_recover_detach_element:  null");
  kgs_slab_control_t *s = f->data.slab;
  kgs_pool_t *pool = kgs_pool_of_slab(s);
  auto *b = static_cast<kgs_bucket_t *>(KGS_FD(f).bucket);
  auto *h = static_cast<kgs_heap_t *>(f->data.heap);
  kgs_fixup(pool, s, e, h);
  e->comment = "kgs_recover_detach";
  b->stats[KGS_ST_DETACHED] = KGS_FD(f).bucket_counter;
  h->size = f->data.heap_size;
  if (!(pool->flags & KGS_POOL_HOLD)) {
    e->state = pool->free_state;
    e->link.next_kggrlk = static_cast<kggrlk *>(f->data.first_free);
    kggr_order();
    s->first_free = e;
    s->free_count = f->data.new_free_count;
    kggr_order();
    kgs_fixup_slab(ctx, &f->data.slab);
  } else {
    if (!kggr_recover(ctx, &b->held, &e->link)) {
      e->state = KGS_HELD | kgs_hold_now() | (pool->free_state & KGS_DEBUG_BIT);
      kggr_order();
      kgs_append(&b->held, &e->link);
    }
  }
  if (KGS_FD(f).cursor && kgs_address_ok(ctx, KGS_FD(f).cursor)) *KGS_FD(f).cursor = KGS_FD(f).next_element;
  return 1;
}

int kgs_recover_fixup_slab(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_slab_control_t **w = KGS_FD(f).slab_slot;
  if (w != nullptr && kgs_address_ok(ctx, w) && *w != nullptr) kgs_fixup_slab(ctx, w);
  return 1;
}

int kgs_recover_sort_bucket(kgsmp *ctx, kgs_recovery_t *f) {
  if (kgs_slab_control_t *s = f->data.slab)
    kgs_ensure_on(ctx, &static_cast<kgs_bucket_t *>(KGS_FD(f).bucket)->avail, &s->bucket_link);
  return 1;
}

int kgs_recover_alloc_large(kgsmp *ctx, kgs_recovery_t *f) {
  clear_result(ctx, f);
  if (KGS_FD(f).buddy_handle == nullptr) return 1;
  kgs_pool_t *pool = pool_of(f);
  auto *h = static_cast<kgs_heap_t *>(f->data.heap);
  auto *d = static_cast<kgs_large_t *>(KGS_FD(f).buddy_handle);
  kgs_ensure_off(ctx, &h->large_list, &d->large_link);
  kgs_ensure_off(ctx, &h->alloc_list, &d->alloc_link);
  kgb_free(ctx, pool->buddy, &KGS_FD(f).piece, &KGS_FD(f).buddy_handle, "kgs_recover_alloc_large");
  pool->size = KGS_FD(f).pool_size;
  pool->large_size = KGS_FD(f).pool_large_size;
  h->size = f->data.heap_size;
  quota_check(ctx, pool, "kgs_recover_alloc_large:  bad quota");
  return 1;
}

int kgs_recover_free_large(kgsmp *ctx, kgs_recovery_t *f) {
  clear_result(ctx, f);
  kgs_pool_t *pool = pool_of(f);
  auto *h = static_cast<kgs_heap_t *>(f->data.heap);
  if (KGS_FD(f).buddy_handle != nullptr) {
    auto *d = static_cast<kgs_large_t *>(KGS_FD(f).buddy_handle);
    kgs_ensure_off(ctx, &h->large_list, &d->large_link);
    kgs_ensure_off(ctx, &h->alloc_list, &d->alloc_link);
    kgb_free(ctx, pool->buddy, &KGS_FD(f).piece, &KGS_FD(f).buddy_handle, "kgs_recover_free_large");
  }
  h->size = f->data.heap_size;
  pool->size = KGS_FD(f).pool_size;
  pool->large_size = KGS_FD(f).pool_large_size;
  quota_check(ctx, pool, "kgs_recover_free_large:  bad quota");
  return 1;
}

namespace {
void blob_result(kgsmp *ctx, kgs_recovery_t *f, kgs_blob_slot_t *s, const char *tag) {
  if (s->is_pga) return;
  if (!kgs_address_ok(ctx, f->data.result_word)) kgs_internal(ctx, tag);
  *f->data.result_word = nullptr;
}
void to_free_list(kgsmp *ctx, kgs_blob_slot_t *s, kgs_blob_extent_t *x) {
  if (kggr_recover(ctx, &s->full_list, &x->link)) {
    kggr_remove(&s->full_list, &x->link);
    kgs_ensure_on(ctx, &s->free_list, &x->link);
  }
}
}  // namespace

int kgs_recover_blob_alloc(kgsmp *ctx, kgs_recovery_t *f) {
  auto *s = static_cast<kgs_blob_slot_t *>(KGS_FD(f).blob_slot);
  auto *b = static_cast<kgs_blob_t *>(KGS_FD(f).blob);
  kgs_blob_extent_t *x = b->extent;
  if (x->first_free != b) {
    b->next = static_cast<kgs_blob_t *>(x->first_free);
    kggr_order();
    x->first_free = b;
  }
  x->free_count = uint32_t(f->data.new_free_count);
  to_free_list(ctx, s, x);
  blob_result(ctx, f, s, "kgs_recover_blob_alloc:  no address");
  return 1;
}

int kgs_recover_blob_free(kgsmp *ctx, kgs_recovery_t *f) {
  auto *s = static_cast<kgs_blob_slot_t *>(KGS_FD(f).blob_slot);
  auto *b = static_cast<kgs_blob_t *>(KGS_FD(f).blob);
  kgs_blob_extent_t *x = b->extent;
  b->next = static_cast<kgs_blob_t *>(KGS_FD(f).blob_next);
  kggr_order();
  x->first_free = b;
  x->free_count = uint32_t(f->data.new_free_count);
  to_free_list(ctx, s, x);
  blob_result(ctx, f, s, "kgs_recover_blob_free:  no address");
  return 1;
}

int kgs_recover_get_blobs(kgsmp *ctx, kgs_recovery_t *f) {
  auto *s = static_cast<kgs_blob_slot_t *>(KGS_FD(f).blob_slot);
  if (KGS_FD(f).buddy_handle == nullptr) return 1;
  auto *x = static_cast<kgs_blob_extent_t *>(KGS_FD(f).buddy_handle);
  kgs_ensure_off(ctx, &s->free_list, &x->link);
  kgb_free(ctx, s->buddy, &KGS_FD(f).piece, &KGS_FD(f).buddy_handle, "kgs_recover_get_blobs");
  return 1;
}

int kgs_recover_free_blobs(kgsmp *ctx, kgs_recovery_t *f) { return kgs_recover_get_blobs(ctx, f); }

int kgs_recover_move_blobs(kgsmp *ctx, kgs_recovery_t *f) {
  auto *s = static_cast<kgs_blob_slot_t *>(KGS_FD(f).blob_slot);
  auto *x = static_cast<kgs_blob_extent_t *>(KGS_FD(f).extent);
  kggrhd *from = f->data.direction == 0 ? &s->free_list : &s->full_list;
  kggrhd *to = f->data.direction == 0 ? &s->full_list : &s->free_list;
  kgs_ensure_off(ctx, from, &x->link);
  kgs_ensure_on(ctx, to, &x->link);
  return 1;
}

int kgs_recover_create_latch(kgsmp *ctx, kgs_recovery_t *f) {
  const kgsf *sf = ctx->kgsfpt_;
  kgs_note(ctx, "kgs_recover_create_latch", 2, kgs_u(KGS_FD(f).latch_parent), kgs_u(KGS_FD(f).latch_memory));
  if (sf->latch_recover_create) sf->latch_recover_create(ctx, KGS_FD(f).latch_parent, KGS_FD(f).latch_memory, 0);
  if (sf->latch_destroy) sf->latch_destroy(ctx, KGS_FD(f).latch_parent, KGS_FD(f).latch_memory);
  if (!kgs_address_ok(ctx, KGS_FD(f).latch_result)) kgs_internal(ctx, "kgs_recover_create_latch:  no address");
  *KGS_FD(f).latch_result = nullptr;
  return 1;
}

int kgs_recover_delete_latch(kgsmp *ctx, kgs_recovery_t *f) {
  const kgsf *sf = ctx->kgsfpt_;
  kgs_note(ctx, "kgs_recover_delete_latch", 2, kgs_u(KGS_FD(f).latch_parent), kgs_u(KGS_FD(f).latch_memory));
  if (sf->latch_recover_destroy) sf->latch_recover_destroy(ctx, KGS_FD(f).latch_parent, KGS_FD(f).latch_memory, 0);
  if (!kgs_address_ok(ctx, KGS_FD(f).latch_result)) kgs_internal(ctx, "kgs_recover_delete_latch:  no address");
  *KGS_FD(f).latch_result = nullptr;
  return 1;
}

int kgs_recover_hold(kgsmp *ctx, kgs_recovery_t *f) {
  auto *e = static_cast<kgs_element_t *>(f->data.element);
  auto *h = static_cast<kgs_heap_t *>(f->data.heap);
  auto *b = static_cast<kgs_bucket_t *>(KGS_FD(f).bucket);
  kgs_slab_control_t *s = f->data.slab;
  kgs_pool_t *pool = kgs_pool_of_slab(s);
  kgs_ensure_off(ctx, &h->alloc_list, &e->link);
  h->size = f->data.heap_size;
  if (!kggr_recover(ctx, &b->held, &e->link)) {
    e->state = KGS_HELD | kgs_hold_now() | (pool->free_state & KGS_DEBUG_BIT);
    char *m = kgs_element_memory(s, e);
    e->link.prev_kggrlk = reinterpret_cast<kggrlk *>(m);
    kgs_memset(m, 0xFF, uint32_t(s->element_size));
    kggr_order();
    kgs_append(&b->held, &e->link);
  }
  clear_result(ctx, f);
  return 1;
}

int kgs_recover_unhold(kgsmp *ctx, kgs_recovery_t *f) {
  kgs_slab_control_t *s = f->data.slab;
  if (s == nullptr) return 1;
  auto *e = static_cast<kgs_element_t *>(f->data.element);
  kgs_ensure_off(ctx, &static_cast<kgs_bucket_t *>(KGS_FD(f).bucket)->held, &e->link);
  if (!is_free(e)) kgs_make_free(ctx, nullptr, e, &f->data.slab);
  return 1;
}
