// Slab allocator: heap and pool statistics and allocation sizes.
#define KGS_MODULE "kgsst"
#include "kernel/kgsint.h"

static_assert(sizeof(kgs_bucket_stats_t) == 31 * 4, "a bucket block is 31 words");
static_assert(sizeof(kgs_pool_stats_t) == (149 + 31 * KGS_BUCKETS) * 4, "pool statistics image");
static_assert(offsetof(kgs_pool_stats_t, forced_unholds) == 12 && offsetof(kgs_pool_stats_t, detach_max) == 60 &&
                  offsetof(kgs_pool_stats_t, histogram) == 84 && offsetof(kgs_pool_stats_t, buckets) == 596,
              "pool statistics words");

namespace {
uint32_t masked(const kggrhd *h) { return h->count_kggrhd & 0x3FFFFFFFu; }
}  // namespace

extern "C" {

int kgs_get_heap_stats(kgsmp *ctx, uintptr_t *handle, kgs_heap_stats_t *out, uint32_t recurse) {
  kgs_note(ctx, "kgs_get_heap_stats", 1, kgs_u(kgs_heap_of(*handle)));
  kgs_heap_t *h = KGS_VERIFY(ctx, handle);
  memset(out, 0, sizeof *out);
  memcpy(out->name, h->comment, 15);
  out->parent = h->parent ? h->parent->back : nullptr;
  out->is_stack = h->is_stack;
  out->allocs = h->allocs;
  out->count = uint64_t(masked(&h->alloc_list)) + masked(&h->large_list);
  out->quota = h->quota;
  out->size = h->size;
  out->max_size = h->max_size;
  if (recurse) {
    kggrlk *a = &h->children.anchor_kggrhd;
    for (kggrlk *c = a->next_kggrlk; c != a; c = c->next_kggrlk) {
      kgs_heap_t *child = kgs_heap_of_sibling(c);
      kgs_heap_stats_t scratch;
      if (!kgs_get_heap_stats(ctx, child->back, &scratch, 1)) {
        kgs_note(ctx, "kgs_get_heap_stats:  bad child", 2, kgs_u(h), *child->back);
        return 0;
      }
      out->allocs += scratch.allocs;
      out->count += scratch.count;
      out->size += scratch.size;
      out->max_size += scratch.max_size;
    }
  }
  return 1;
}

uint64_t kgs_count_free(kgsmp *, kggrhd *list) {
  uint64_t n = 0;
  kggrlk *a = &list->anchor_kggrhd;
  for (kggrlk *k = a->next_kggrlk; k != a; k = k->next_kggrlk) n += uint32_t(kgs_slab_of_link(k)->free_count);
  return n;
}

int kgs_get_pool_stats(kgsmp *ctx, uintptr_t handle, kgs_pool_stats_t *out, uint32_t flags) {
  kgs_pool_t *p = kgs_pool_of(handle);
  kgs_note(ctx, "kgs_get_pool_stats", 2, kgs_u(p), flags);
  out->active_buckets = uint32_t(p->active_buckets);
  out->descriptor_size = uint32_t(KGS_ELEMENT_SIZE);
  out->max_size = p->max_size;
  out->forced_unholds = p->forced_unholds;
  out->attaches = p->attaches;
  out->detaches = p->detaches;
  out->size = p->size;
  out->large_size = p->large_size;
  out->quota = p->quota;
  out->detach_max = p->detach_max;
  out->parallel_attaches = p->parallel_attaches;
  out->parallel_detaches = p->parallel_detaches;
  out->parallel_detach_max = p->parallel_detach_max;
  memcpy(out->histogram, p->histogram, sizeof out->histogram);
  memcpy(out->parallel_histogram, p->parallel_histogram, sizeof out->parallel_histogram);
  for (int i = 0; i < p->active_buckets && i < KGS_BUCKETS; ++i) {
    const kgs_bucket_t *b = &p->buckets[i];
    kgs_bucket_stats_t *o = &out->buckets[i];
    o->quarantined = b->stats[KGS_ST_QUARANTINED];
    o->unquarantined = b->stats[KGS_ST_UNQUARANTINED];
    o->corrupted = b->stats[KGS_ST_CORRUPTED];
    o->sort_pacing = b->sort_pacing;
    o->counter3 = b->stats[KGS_ST_COUNTER3];
    o->frees = b->frees;
    o->detached = b->stats[KGS_ST_DETACHED];
    o->counter5 = b->stats[KGS_ST_COUNTER5];
    o->slabs_taken = b->stats[KGS_ST_SLABS_TAKEN];
    o->slabs_freed = b->stats[KGS_ST_SLABS_FREED];
    o->wanted_freed = b->stats[KGS_ST_WANTED_FREED];
    o->sorts = b->stats[KGS_ST_SORTS];
    o->free_elements = 0;
    o->empty = masked(&b->empty);
    o->avail = masked(&b->avail);
    o->full = masked(&b->full);
    o->wanted = masked(&b->wanted);
    o->element_size = b->size;
  }
  if (flags & 1) {
    kgs_lock_pool(ctx, p);
    kgs_recovery_t *f = KGS_PUSH(ctx);
    for (int i = 0; i < p->active_buckets && i < KGS_BUCKETS; ++i) {
      kgs_bucket_t *b = &p->buckets[i];
      out->buckets[i].free_elements = kgs_count_free(ctx, &b->avail) + kgs_count_free(ctx, &b->wanted) +
                                      uint64_t(masked(&b->empty)) * uint32_t(b->per_slab);
    }
    kgs_unlock_pool(ctx, p);
    KGS_POP(ctx, f);
  }
  kgs_note(ctx, "kgs_get_pool_stats", 1, kgs_u(p));
  return 1;
}

uint32_t kgs_find_large_size(kgsmp *ctx, kgs_heap_t *heap, const void *address) {
  kgs_large_t *d = kgs_find_large(ctx, heap, address);
  if (d == nullptr) {
    kgs_note(ctx, "kgs_find_large_size:  no such address", 2, kgs_u(heap), kgs_u(address));
    return 0;
  }
  return d->requested;
}

uint32_t kgs_find_size(kgsmp *ctx, uintptr_t *handle, const void *address) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  KGS_LOCK_HEAP(ctx, heap);
  kgs_element_t *e = nullptr;
  uint32_t size;
  if (kgs_find_element(ctx, address, &e, heap->is_pga)) {
    size = e->state & KGS_SIZE_BITS;
  } else {
    kgs_note(ctx, "kgs_find_size:  no such element", 1, kgs_u(address));
    size = kgs_find_large_size(ctx, heap, address);
  }
  KGS_UNLOCK_HEAP(ctx, heap);
  return size;
}

}  // extern "C"
