// Slab allocator: slabs taken from the buddy allocator or redeployed from
// another bucket, moved between the lists of their states, and released.
#define KGS_MODULE "kgssl"
#include "kernel/kgsint.h"

namespace {

// Cuts a slab into the bucket's elements, every one free.
void init_slab(kgs_pool_t *pool, kgs_bucket_t *b, kgs_slab_control_t *s) {
  if (pool->flags & KGS_POOL_POISON) kgs_memset(s->slab, 0xFF, pool->slab_size);
  const int32_t n = b->per_slab;
  s->state = KGS_SLAB_EMPTY;
  s->element_size = int32_t(b->size);
  s->element_count = n;
  s->free_count = n;
  s->pool = pool;
  s->bucket = b;
  kggr_init_head(&s->quarantine);
  kgs_element_t *d = kgs_desc(s);
  s->first_free = d;
  char *m = static_cast<char *>(s->slab);
  for (int32_t i = 0; i < n; ++i) {
    d[i].comment = "kgs_alloc_slab";
    d[i].slab = s;
    d[i].state = pool->free_state;
    d[i].link.prev_kggrlk = reinterpret_cast<kggrlk *>(m + uint64_t(i) * b->size);
    // The free chain holds descriptor addresses.
    d[i].link.next_kggrlk = i + 1 < n ? reinterpret_cast<kggrlk *>(&d[i + 1]) : nullptr;
  }
}

}  // namespace

void kgs_fixup_slab_as(kgsmp *ctx, kgs_slab_control_t **slot, const char *note) {
  kgs_slab_control_t *s = *slot;
  if (s == nullptr) return;
  const int32_t st = s->state;
  if (s->free_count == 0 && st != KGS_SLAB_FULL && st != KGS_SLAB_AVAIL && st != KGS_SLAB_WANTED)
    kgs_internal(ctx, "kgs_fixup_slab:  should be full or wanted");
  kgs_bucket_t *b = kgs_bucket_of(s);
  if (s->free_count == s->element_count) {
    if (st == KGS_SLAB_WANTED) {
      if (note) kgs_note(ctx, note, 1, kgs_u(s));
      kgs_free_slab(ctx, kgs_pool_of_slab(s), s, &b->wanted, slot);
    } else if (st != KGS_SLAB_EMPTY) {
      kgs_move_slab(ctx, s, KGS_SLAB_EMPTY);
    }
  } else if (st != KGS_SLAB_AVAIL && st != KGS_SLAB_WANTED && s->free_count > 0) {
    kgs_move_slab(ctx, s, KGS_SLAB_AVAIL);
  }
}

extern "C" {

void kgs_fixup_slab(kgsmp *ctx, kgs_slab_control_t **slot) { kgs_fixup_slab_as(ctx, slot, nullptr); }

int kgs_alloc_elements_array(kgsmp *ctx, uint32_t pga, kgs_slab_control_t *s, int32_t index) {
  kgs_blob_alloc(ctx, &s->element_array, index, pga);
  if (s->element_array == nullptr) return 0;
  s->blob_index = index;
  s->descriptors = static_cast<char *>(s->element_array) + KGS_ARRAY_HEADER;
  static_cast<kgs_elements_array_t *>(s->element_array)->slab = s;
  return 1;
}

void kgs_free_elements_array(kgsmp *ctx, uint32_t pga, kgs_slab_control_t *s) {
  if (s->element_array == nullptr) return;
  s->descriptors = nullptr;
  kgs_blob_free(ctx, &s->element_array, s->blob_index, pga);
}

void kgs_move_slab(kgsmp *ctx, kgs_slab_control_t *s, int32_t state) {
  kgs_bucket_t *b = kgs_bucket_of(s);
  kggrhd *from = kgs_state_list(b, s->state);
  kggrhd *to = kgs_state_list(b, state);
  if (from == nullptr) {
    kgs_note(ctx, "kgs_move_slab:  current state", 2, kgs_u(s), uint64_t(uint32_t(s->state)));
    kgs_internal(ctx, "kgs_move_slab:  current state");
  }
  if (to == nullptr) {
    kgs_note(ctx, "kgs_move_slab:  next state", 2, kgs_u(s), uint64_t(uint32_t(state)));
    kgs_internal(ctx, "kgs_move_slab:  next state");
  }
  kgs_recovery_t *f = KGS_PUSH(ctx);
  f->data.slab = s;
  f->data.new_state = state;
  kgs_log(f, 37, kgs_pool_of_slab(s)->recover);
  kggr_remove(from, &s->bucket_link);
  s->state = state;
  kggr_order();
  kggr_insert(to, &s->bucket_link);
  KGS_POP(ctx, f);
}

void kgs_free_slab(kgsmp *ctx, kgs_pool_t *pool, kgs_slab_control_t *s, kggrhd *list, kgs_slab_control_t **slot) {
  kgs_note(ctx, "kgs_free_slab", 3, kgs_u(s), kgs_u(s->slab), kgs_u(s->descriptors));
  kgs_recovery_t *f = KGS_PUSH(ctx);
  kgs_bucket_t *b = kgs_bucket_of(s);
  b->stats[KGS_ST_SLABS_FREED]++;
  if (s->state == KGS_SLAB_WANTED) b->stats[KGS_ST_WANTED_FREED]++;
  KGS_FD(f).pool_size = pool->size - kgs_slab_cost(pool->slab_size, s->element_count);
  KGS_FD(f).pool = pool;
  f->data.slab = s;
  KGS_FD(f).buddy_handle = s->buddy_handle;
  KGS_FD(f).piece = s->slab;
  KGS_FD(f).list = list;
  KGS_FD(f).slab_slot = slot;
  kgs_log(f, 35, pool->recover);
  kggr_remove(list, &s->bucket_link);
  KGS_FD(f).list = nullptr;
  s->magic = 0;
  s->pool = nullptr;
  kggr_order();
  s->state = KGS_SLAB_VACANT;
  kggr_order();
  kgs_free_elements_array(ctx, pool->is_pga, s);
  f->data.slab = nullptr;
  kggr_order();
  kgb_free(ctx, pool->buddy, &KGS_FD(f).piece, &KGS_FD(f).buddy_handle, "kgs_free_slab");
  if (slot) *slot = nullptr;
  pool->size = KGS_FD(f).pool_size;
  if (pool->quota && pool->size > pool->quota) kgs_internal(ctx, "kgs_free_slab:  pool size vs quota");
  KGS_POP(ctx, f);
}

void kgs_release_slabs(kgsmp *ctx, kgs_pool_t *pool, kggrhd *list) {
  while (kggrlk *l = kggr_first(list)) {
    kgs_slab_control_t *s = kgs_slab_of_link(l);
    s->magic = 0;
    kgs_free_slab(ctx, pool, s, list, nullptr);
  }
}

int32_t kgs_free_empty_slabs(kgsmp *ctx, uintptr_t handle) {
  kgs_pool_t *pool = kgs_pool_of(handle);
  if (pool->state != KGS_POOL_READY) kgs_internal(ctx, "kgs_free_empty_slabs");
  int32_t last = 0;
  for (int i = 0; i < pool->active_buckets; ++i) {
    kgs_bucket_t *b = &pool->buckets[i];
    kgs_lock_pool(ctx, pool);
    kgs_recovery_t *f = KGS_PUSH(ctx);
    last = 0;
    while (kggrlk *l = kggr_first(&b->empty)) {
      kgs_slab_control_t *s = kgs_slab_of_link(l);
      kgs_note(ctx, "kgs_free_empty_slabs:  found one", 1, kgs_u(s));
      kgs_free_slab(ctx, pool, s, &b->empty, nullptr);
      ++last;
    }
    kgs_unlock_pool(ctx, pool);
    KGS_POP(ctx, f);
  }
  return last;
}

int kgs_redeploy_slab(kgsmp *ctx, kgs_slab_control_t *s, kgs_bucket_t *from, kgs_bucket_t *to,
                      kgs_slab_control_t **slot) {
  if (s->state != KGS_SLAB_EMPTY) kgs_internal(ctx, "kgs_redeploy_slab");
  kgs_pool_t *pool = kgs_pool_of_slab(s);
  const uint64_t old_cost = kgs_slab_cost(pool->slab_size, s->element_count);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  KGS_FD(f).pool = pool;
  f->data.slab = s;
  KGS_FD(f).bucket = from;
  f->data.new_free_count = s->element_count;
  KGS_FD(f).pool_size = pool->size - old_cost;
  KGS_FD(f).slab_slot = slot;
  kgs_log(f, 39, pool->recover);
  kgs_free_elements_array(ctx, pool->is_pga, s);
  s->element_size = int32_t(to->size);
  int ok = kgs_alloc_elements_array(ctx, pool->is_pga, s, to->array_blob);
  if (!ok) {
    kgs_free_slab(ctx, pool, s, &from->empty, &f->data.slab);
  } else {
    pool->size -= old_cost;
    if (pool->quota && pool->size > pool->quota)
      kgs_internal(ctx, "kgs_redeply_slab:  pool size vs quota after update");
    kggr_remove(&from->empty, &s->bucket_link);
    *slot = s;
  }
  KGS_POP(ctx, f);
  kgs_note(ctx, "kgs_redeploy_slab", 2, kgs_u(s), uint64_t(ok));
  return ok;
}

int kgs_scavenge_slab(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *b, kgs_slab_control_t **slot) {
  const int n = pool->active_buckets;
  int i = pool->scavenge_cursor;
  for (int k = 0; k < n; ++k) {
    i = (i + 1) % n;
    kgs_bucket_t *o = &pool->buckets[i];
    int64_t extra = int64_t(KGS_ELEMENT_SIZE) * (int64_t(b->per_slab) - o->per_slab);
    if (extra < 0) extra = 0;
    if ((pool->quota == 0 || pool->size + uint64_t(extra) <= pool->quota) && !kggr_empty(&o->empty)) {
      pool->scavenge_cursor = i;
      return kgs_redeploy_slab(ctx, kgs_slab_of_link(kggr_first(&o->empty)), o, b, slot);
    }
  }
  pool->scavenge_cursor = i;
  return 0;
}

int kgs_alloc_slab(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *b) {
  const uint64_t cost = kgs_slab_cost(pool->slab_size, b->per_slab);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  KGS_FD(f).pool = pool;
  KGS_FD(f).bucket = b;
  f->data.new_free_count = b->per_slab;
  f->recoverable = pool->recover;
  bool have = false;
  if (!(pool->quota && pool->size + cost > pool->quota)) {
    kgs_log(f, 42, pool->recover);
    kgs_swap_to_bucket(ctx, pool, b);
    if (!kggr_empty(&b->empty) || !kggr_empty(&b->avail)) {
      kgs_swap_to_pool(ctx, pool, b);
      kgs_note(ctx, "kgs_alloc_slab:  retry", 2, kgs_u(pool), kgs_u(b));
      KGS_POP(ctx, f);
      return 1;
    }
    kgb_alloc(ctx, pool->buddy, &KGS_FD(f).new_slab_address, pool->slab_size, &KGS_FD(f).buddy_handle,
              "kgs_alloc_slab");
    if (KGS_FD(f).new_slab_address != nullptr) {
      auto *s = static_cast<kgs_slab_control_t *>(kgt_find_slab_control(ctx, pool->is_pga, KGS_FD(f).new_slab_address));
      if (s == nullptr) kgs_internal(ctx, "kgs_alloc_slab:  no slab control");
      if (s->state != KGS_SLAB_VACANT) kgs_internal(ctx, "kgs_alloc_slab:  that slab is not free");
      memset(s, 0xFF, sizeof *s);
      s->element_array = nullptr;
      s->descriptors = nullptr;
      s->buddy_handle = KGS_FD(f).buddy_handle;
      s->slab = KGS_FD(f).new_slab_address;
      s->element_size = int32_t(b->size);
      kggr_order();
      f->data.slab = s;
      kggr_order();
      if (kgs_alloc_elements_array(ctx, pool->is_pga, s, b->array_blob)) {
        have = true;
      } else {
        f->data.slab = nullptr;
        kggr_order();
        s->state = KGS_SLAB_VACANT;
        kgb_free(ctx, pool->buddy, &KGS_FD(f).new_slab_address, &KGS_FD(f).buddy_handle, "kgs_alloc_slab:  no elements");
      }
    }
    kgs_swap_to_pool(ctx, pool, b);
  }
  if (!have) {
    f->data.slab = nullptr;
    kgs_log(f, 43, pool->recover);
    if (!kgs_scavenge_slab(ctx, pool, b, &f->data.slab)) {
      kgs_note(ctx, "kgs_alloc_slab:  no memory", 2, kgs_u(pool), b->size);
      f->op = KGS_OP_NONE;
      KGS_POP(ctx, f);
      return 0;
    }
  }
  kgs_slab_control_t *s = f->data.slab;
  init_slab(pool, b, s);
  KGS_FD(f).pool_size = pool->size;
  kgs_log(f, 38, pool->recover);
  pool->size += cost;
  s->magic = KGS_SLAB_MAGIC;
  if (pool->quota && pool->size > pool->quota) kgs_internal(ctx, "kgs_alloc_slab:  bad quota");
  kggr_insert(&b->empty, &s->bucket_link);
  f->op = KGS_OP_NONE;
  KGS_POP(ctx, f);
  kgs_note(ctx, "kgs_alloc_slab", 4, kgs_u(pool), kgs_u(s), kgs_u(s->slab), b->size);
  b->stats[KGS_ST_SLABS_TAKEN]++;
  return 0;
}

}  // extern "C"
