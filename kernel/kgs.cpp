// Slab allocator: handle checks, heap and pool locks, latches, pools and
// their size classes.
#define KGS_MODULE "kgs"
#include "kernel/kgs.h"

#include <cstdio>

#include "kernel/kgsint.h"
#include "platform/runtime/slrt.h"

// A descriptor on a heap's allocation list may be an element or a large
// piece; both keep comment, state word and list link at the same places.
static_assert(offsetof(kgs_element_t, comment) == offsetof(kgs_large_t, comment), "descriptor comment");
static_assert(offsetof(kgs_element_t, slab) == offsetof(kgs_large_t, slab_control), "descriptor slab");
static_assert(offsetof(kgs_element_t, state) == offsetof(kgs_large_t, state), "descriptor state");
static_assert(offsetof(kgs_element_t, link) == offsetof(kgs_large_t, alloc_link), "descriptor link");
static_assert(KGS_HANDLE_MASK != 0 && KGS_HANDLE_MASK <= 0xFFFFFFFFu, "a nonzero 32-bit mask");

namespace {
constexpr int32_t KGS_EVENT = 10828;
// The largest size the translate table can serve. Its index is size / 8, so a maximum of 4096
// needs entries 0 to 512, 513 in all.
constexpr uint32_t KGS_MAX_TRANSLATED = 8 * (KGS_TRANSLATE - 1);
}  // namespace

// The clock is divided by 1024 and masked, so the stamp wraps round and a later one can be the
// smaller. Compare stamps by masked difference, not by order.
uint32_t kgs_hold_now() { return uint32_t((sltrgatime64() / 1024) & KGS_SIZE_BITS); }

// Without a platform hook any non-null address passes.
bool kgs_address_ok(kgsmp *ctx, const void *p) {
  const kgsf *sf = ctx->kgsfpt_;
  return p != nullptr && (sf->address_valid == nullptr || sf->address_valid(ctx, p) != 0);
}

void kgs_clear_word(kgsmp *ctx, void *word) {
  if (kgs_address_ok(ctx, word)) *static_cast<void **>(word) = nullptr;
}

// A heap points back to the one word that holds its handle. A copied or stale handle word fails
// this test even if it still decodes to a heap. A zero handle fails as well, but without a dump as
// there is no heap to show.
kgs_heap_t *kgs_verify_heap(kgsmp *ctx, uintptr_t *handle, const char *site) {
  kgs_heap_t *h = *handle ? kgs_heap_of(*handle) : nullptr;
  if (h == nullptr || h->back != handle) {
    if (h != nullptr) kgs_dump_debug(ctx, h);
    kgs_internal(ctx, site);
  }
  return h;
}

// A heap with a latch waits for it. One without has only a flag, so locking it twice is an error,
// and the trace names both the new site and the one that locked it last.
void kgs_lock_heap(kgsmp *ctx, kgs_heap_t *heap, const char *site) {
  if (heap->latch != nullptr) {
    ctx->kgsfpt_->latch_get(ctx, heap->latch, 5, nullptr, kgs_where(ctx, &kgsms::kgs_heap_where_));
  } else {
    if (heap->is_active) {
      kggr_trace(ctx, "kgs_lock_heap:  %s vs %s\n", site, heap->lock_point ? heap->lock_point : "");
      kgs_dump_debug(ctx, heap);
      kgs_internal(ctx, site);
    }
    heap->is_active = 1;
  }
  // Written only once the lock is held, so a failed attempt does not overwrite the holder's site.
  heap->lock_point = site;
}

void kgs_unlock_heap(kgsmp *ctx, kgs_heap_t *heap, const char *site) {
  if (heap->latch != nullptr) {
    ctx->kgsfpt_->latch_free(ctx, heap->latch);
    return;
  }
  if (heap->is_active != 1) kgs_internal(ctx, site);
  heap->is_active = 0;
}

// Unlike a heap, a pool without a latch just sets its flag; a nested lock is not noticed, and the
// first unlock clears it.
void kgs_lock_pool(kgsmp *ctx, kgs_pool_t *pool) {
  if (pool->latch != nullptr)
    ctx->kgsfpt_->latch_get(ctx, pool->latch, 5, nullptr, kgs_where(ctx, &kgsms::kgs_pool_where_));
  else
    pool->is_active = 1;
}

void kgs_unlock_pool(kgsmp *ctx, kgs_pool_t *pool) {
  if (pool->latch != nullptr)
    ctx->kgsfpt_->latch_free(ctx, pool->latch);
  else
    pool->is_active = 0;
}

// The data is cleared before the caller fills and logs the frame, so no value from an earlier use
// of it can be taken for part of the new operation. The ordering call keeps the clearing ahead of
// those writes.
kgs_recovery_t *kgs_push_frame(kgsmp *ctx, const char *where) {
  kgs_recovery_t *f = kgs_get_recovery(ctx, where);
  memset(&f->data, 0, sizeof f->data);
  kggr_order();
  return f;
}

void kgs_signal(kgsmp *ctx, int32_t code, const char *text) {
  kgesic1(ctx, ctx->kgefac_, code, KGE_TXT(text, strlen(text)));
}

// The pool may be null, and then the plain fill is used. kgs_create_pool sets safe_memset only for
// PGA pools, so shared pools take the plain fill too.
void kgs_fill(kgs_pool_t *pool, void *address, int byte, uint64_t length, const char *comment,
              const char *heap_comment) {
  if (pool != nullptr && pool->safe_memset != nullptr)
    pool->safe_memset(address, byte, length, comment, heap_comment);
  else
    kgs_memset(address, byte, length);
}

extern "C" {

// Fills in pieces of 2^32 - 8 bytes, a multiple of 8 so that each piece keeps the alignment of the
// first. 5368709120 bytes go as 4294967288 and then 1073741832. Length 0 writes nothing.
void kgs_memset(void *address, int byte, uint64_t length) {
  constexpr uint64_t piece = 4294967288ull;
  char *p = static_cast<char *>(address);
  while (length > 0) {
    uint64_t n = length < piece ? length : piece;
    memset(p, byte, size_t(n));
    p += n;
    length -= n;
  }
}

// With a latch the answer comes from kgs_latch_held; without one it is the flag that kgs_lock_heap
// sets.
int kgs_is_heap_locked(kgsmp *ctx, kgs_heap_t *heap) {
  if (heap->latch != nullptr) return kgs_latch_held(ctx, heap->latch);
  return heap->is_active;
}

int kgs_is_pool_locked(kgsmp *ctx, kgs_pool_t *pool) {
  if (pool->latch != nullptr) return kgs_latch_held(ctx, pool->latch);
  return int(pool->is_active);
}

void kgs_init_sga(void) {}
void kgs_latch_cleanup(void) {}

// The result word must be null on entry, so a latch is not created over an existing one. The
// memory belongs to the caller and must hold latch_size bytes.
void kgs_create_latch(kgsmp *ctx, kgslt *guard, kgslt *parent, kgslt **result, void *memory) {
  if (*result != nullptr) kgs_internal(ctx, "kgs_create_latch:  result area");
  const kgsf *sf = ctx->kgsfpt_;
  kgs_recovery_t *f = KGS_PUSH(ctx);
  if (guard) sf->latch_get(ctx, guard, 1, nullptr, kgs_where(ctx, &kgsms::kgs_create_where_));
  // The three values are stored before kgs_log() marks the operation, as recovery can act only on
  // what the frame already holds.
  KGS_FD(f).latch_parent = parent;
  KGS_FD(f).latch_memory = memory;
  KGS_FD(f).latch_result = result;
  kgs_log(f, 59, 1);
  if (sf->latch_init) sf->latch_init(ctx, parent, memory);
  f->op = KGS_OP_NONE;
  kggr_order();
  if (guard) sf->latch_free(ctx, guard);
  *result = static_cast<kgslt *>(memory);
  KGS_POP(ctx, f);
}

void kgs_delete_latch(kgsmp *ctx, kgslt *guard, kgslt *parent, kgslt **result) {
  const kgsf *sf = ctx->kgsfpt_;
  kgs_recovery_t *f = KGS_PUSH(ctx);
  bool taken = false;
  // The caller may already hold the guard. Only a latch taken here is freed at the end, so the
  // caller's hold survives.
  if (guard && !kgs_latch_held(ctx, guard)) {
    sf->latch_get(ctx, guard, 1, nullptr, kgs_where(ctx, &kgsms::kgs_delete_where_));
    taken = true;
  }
  KGS_FD(f).latch_parent = parent;
  KGS_FD(f).latch_memory = *result;
  KGS_FD(f).latch_result = result;
  kgs_log(f, 60, 1);
  if (sf->latch_destroy) sf->latch_destroy(ctx, parent, *result);
  *result = nullptr;
  // The result word is cleared before the operation is marked done. In the other order, a death in
  // between would leave a word naming a destroyed latch and no record of it.
  kggr_order();
  f->op = KGS_OP_NONE;
  kggr_order();
  if (taken) sf->latch_free(ctx, guard);
  KGS_POP(ctx, f);
}

// The pool latch is freed before the bucket latch is taken, so for a moment neither is held.
// Whatever was read under the pool latch must be checked again afterwards. A pool without a latch
// stays under its flag.
void kgs_swap_to_bucket(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *bucket) {
  if (pool->latch == nullptr) return;
  const kgsf *sf = ctx->kgsfpt_;
  sf->latch_free(ctx, pool->latch);
  if (bucket->latch) sf->latch_get(ctx, bucket->latch, 1, nullptr, kgs_where(ctx, &kgsms::kgs_bucket_where_));
}

// The way back has the same gap: bucket contents may change before the pool latch is held.
void kgs_swap_to_pool(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *bucket) {
  if (pool->latch == nullptr) return;
  const kgsf *sf = ctx->kgsfpt_;
  if (bucket->latch) sf->latch_free(ctx, bucket->latch);
  sf->latch_get(ctx, pool->latch, 1, nullptr, kgs_where(ctx, &kgsms::kgs_pool_swap_where_));
}

// Rounds up to 8, then shares the slab's leftover among its elements. In a slab of 4096, size 700
// becomes 704, five fit, and the 576 bytes left add 112 each, giving 816. Size 100 gives 104, with
// too little left to share. Zero or more than a slab gives 0. The slab size must be a multiple of
// 8, or a size close to it could round past the slab and divide by zero.
uint32_t kgs_final_size(uint32_t size, uint32_t slab_size) {
  if (size < 1 || size > slab_size) return 0;
  uint32_t a = (size + 7) & ~7u;
  uint32_t n = slab_size / a;
  return a + (((slab_size - a * n) / n) & ~7u);
}

// Builds the ascending size list, first from the wanted sizes, then with steps up to the slab
// size. A null list means steps only. The out array needs KGS_BUCKETS + 1 entries, the last for
// the closing zero. An empty, negative, descending or oversized request answers 0, and out must
// not be used then.
int kgs_get_size_list(kgsmp *ctx, kgs_pool_t *pool, const int32_t *wanted, uint32_t *out, uint32_t pga) {
  const uint32_t slab = pool->slab_size;
  int n = 0;
  auto append = [&](uint32_t c) {
    uint32_t fs = kgs_final_size(c, slab);
    // Compares final sizes, not requests: in a slab of 4096, 1000 and 1024 both become 1024 and
    // give one bucket. Looking at the last entry alone is enough because requests ascend.
    if (n == 0 || fs != out[n - 1]) out[n++] = fs;
  };
  if (wanted != nullptr) {
    if (wanted[0] == 0) {
      kgs_note(ctx, "kgs_get_size_list:  no output", 1, 0);
      return 0;
    }
    for (int i = 0; i < KGS_BUCKETS && wanted[i] != 0; ++i) {
      if (wanted[i] < 0) {
        kgs_note(ctx, "kgs_get_size_list:  bad size", 2, uint64_t(i), uint64_t(int64_t(wanted[i])));
        return 0;
      }
      if (i > 0 && wanted[i] < wanted[i - 1]) {
        kgs_note(ctx, "kgs_get_size_list:  bad order", 2, uint64_t(i), uint64_t(wanted[i]));
        return 0;
      }
      // Outside the contract: the size rules divide by elements per slab.
      if (uint32_t(wanted[i]) > slab) {
        kgs_note(ctx, "kgs_get_size_list:  bad size", 2, uint64_t(i), uint64_t(wanted[i]));
        return 0;
      }
      append(uint32_t(wanted[i]));
    }
  }
  // Continues from the last wanted size to the next power of two, or to the point halfway if that
  // is still clearly larger. After 72, d is 64 and a shared pool goes on at 96; after 104 it goes
  // on at 128. With no wanted sizes it starts at 8.
  uint32_t s = n ? out[n - 1] : 0;
  if (s < slab && n < KGS_BUCKETS) {
    uint32_t d = slab;
    while (d > s && d > 4) d /= 2;
    uint32_t c = 2 * d;
    if (c > 8 && uint64_t(s) * 2 < uint64_t(d) * 3 && c <= 32678 && !pga) c = d + d / 2;
    while (c <= slab && n < KGS_BUCKETS) {
      append(c);
      // Steps of 8 up to 32, then shared pools alternate between powers of two and the points
      // halfway: 32, 48, 64, 96, 128. PGA pools just double.
      if (c < 32) c += 8;
      else if (pga || c >= 32768) c *= 2;
      else if ((c & (c - 1)) == 0) c = c + c / 2;
      else c = c * 4 / 3;
    }
  }
  out[n] = 0;
  return 1;
}

// The power of two that holds the value, rounded up: 2 gives 1, 3 and 4 give 2, 5 gives 3. The
// early return also keeps zero away from __builtin_clzll, which is undefined for it.
uint32_t kgs_histo_index(uint64_t value) {
  if (value <= 1) return 0;
  return uint32_t(64 - __builtin_clzll(value - 1));
}

// The event replaces all seven mapped flags, so a clear bit switches its flag off; other flags
// pass through. Shared pools read bits 12 to 18, PGA pools bits 0 to 6. Level 0x3000 gives a
// shared pool fill and poison only, and a PGA pool none of the seven.
uint32_t kgs_translate_event(uint32_t level, uint32_t flags, uint32_t pga) {
  static const uint32_t map[7] = {KGS_POOL_FILL, KGS_POOL_POISON, KGS_POOL_GUARD, KGS_POOL_CHECK_LIST,
                                  KGS_POOL_CHECK_POISON, KGS_POOL_SIGNAL_GUARD, KGS_POOL_HOLD};
  uint32_t bits = pga ? (level & 0x7F) : (((level & 0xFFFFFF) >> 12) & 0x7F);
  uint32_t r = flags & ~KGS_POOL_FILL;
  for (int i = 0; i < 7; ++i) {
    if (bits & (1u << i)) r |= map[i];
    else r &= ~map[i];
  }
  return r;
}

// Binary search for the smallest bucket that fits, which relies on ascending sizes. A size above
// the largest bucket gives null.
kgs_bucket_t *kgs_find_bucket(kgsmp *, kgs_pool_t *pool, uint32_t size) {
  int lo = 0, hi = pool->active_buckets;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (pool->buckets[mid].size < size) lo = mid + 1;
    else hi = mid;
  }
  return lo < pool->active_buckets ? &pool->buckets[lo] : nullptr;
}

// On entry the word holds the plain address of the caller's memory for the pool; on success it is
// replaced by the encoded handle. Failure stores an encoded null and answers 0, so the caller must
// keep its own copy of the address to free the memory.
int kgs_create_pool(kgsmp *ctx, uintptr_t *word, const int32_t *sizes, uint32_t flags, kgb_instance_t *buddy,
                    uint64_t quota) {
  auto *pool = reinterpret_cast<kgs_pool_t *>(*word);
  if (kgsm_events_set(ctx)) {
    int32_t level = kgsm_event_level(ctx, KGS_EVENT);
    if (level != 0) {
      kgs_note(ctx, "kgs_create_pool:  event", 1, uint64_t(uint32_t(level)));
      flags = kgs_translate_event(uint32_t(level), flags, (flags & KGS_POOL_PGA) ? 1 : 0);
    }
  }
  // Checking for poison makes sense only if freed memory was poisoned. This stands after the event
  // has been applied, because the event can set one flag without the other.
  if (flags & KGS_POOL_CHECK_POISON) flags |= KGS_POOL_POISON;
  const uint32_t pga = (flags & KGS_POOL_PGA) ? 1 : 0;
  memset(pool, 0, sizeof *pool);
  pool->slab_size = KGS_SLAB_SIZE;
  pool->free_state = (flags & KGS_POOL_POISON) ? uint32_t(KGS_DEBUG_BIT) : 0u;
  uint32_t list[KGS_BUCKETS + 1];
  if (!kgs_get_size_list(ctx, pool, sizes, list, pga)) {
    kgs_note(ctx, "kgs_create_pool:  bucket problem");
    *word = kgs_encode(nullptr);
    return 0;
  }
  pool->id = uint32_t(reinterpret_cast<uintptr_t>(pool) >> 8);
  pool->recover = (flags & KGS_POOL_RECOVER) ? 1 : 0;
  pool->is_pga = uint8_t(pga);
  pool->flags = flags;
  pool->state = KGS_POOL_CREATING;
  pool->quota = quota;
  pool->buddy = buddy;
  pool->safe_memset = pga ? ctx->kgs_safe_memset_ : nullptr;
  pool->heap_blob = -1;
  int n = 0;
  for (; list[n] != 0; ++n) {
    kgs_bucket_t *b = &pool->buckets[n];
    b->size = list[n];
    b->index = n;
    b->per_slab = int32_t(pool->slab_size / b->size);
    kggr_init_head(&b->avail);
    kggr_init_head(&b->empty);
    kggr_init_head(&b->full);
    kggr_init_head(&b->wanted);
    kggr_init_head(&b->held);
    // Small buckets counts are raised to KGS_MIN_ARRAY, and the blob must hold the descriptors,
    // rounded up to 8 bytes, plus the array header.
    uint64_t elements = uint64_t(b->per_slab < KGS_MIN_ARRAY ? KGS_MIN_ARRAY : b->per_slab);
    uint64_t bytes = ((elements * KGS_ELEMENT_SIZE + 7) & ~uint64_t(7)) + KGS_ARRAY_HEADER;
    b->array_blob = kgs_find_blob(ctx, bytes, pga);
    if (b->array_blob < 0) {
      kgs_note(ctx, "kgs_create_pool:  blob problem", 1, uint64_t(n));
      *word = kgs_encode(nullptr);
      return 0;
    }
  }
  if (n == 0) kgs_internal(ctx, "kgs_create_pool:  bucket list");
  // The latch of a shared heap lives in the same blob as the heap, so its rounded size is added;
  // PGA heaps have none.
  uint64_t latch = pga ? 0 : (ctx->kgsfpt_->latch_size + 7) & ~size_t(7);
  pool->heap_blob = kgs_find_blob(ctx, KGS_HEAP_SIZE + latch, pga);
  if (pool->heap_blob < 0) {
    kgs_note(ctx, "kgs_create_pool:  no heap blob");
    *word = kgs_encode(nullptr);
    return 0;
  }
  // Must be set before the table is filled, since kgs_find_bucket searches only active_buckets
  // entries and would otherwise answer null each time.
  pool->active_buckets = n;
  pool->max_size = list[n - 1];
  if (pool->max_size > KGS_MAX_TRANSLATED) kgs_internal(ctx, "kgs_create_pool:  the kgsp_translate array is too small");
  // Entry i holds the bucket for 8 * i bytes, so a 16-byte request can go straight to entry 2
  // without a search.
  for (uint32_t i = 0; i <= pool->max_size / 8; ++i) pool->kgsp_translate[i] = kgs_find_bucket(ctx, pool, 8 * i);
  pool->state = KGS_POOL_READY;
  // The magic goes in last, after the ordering call, so whoever sees it also sees a finished pool.
  kggr_order();
  pool->magic = KGS_POOL_MAGIC;
  *word = kgs_encode(pool);
  if (pool->slab_size < pool->max_size) kgs_internal(ctx, "kgs_create_pool:  max_size");
  if (pool->slab_size >= (8u << 20)) kgs_internal(ctx, "kgs_create_pool:  the slab size is too large");
  return 1;
}

// The memory must hold one latch for the pool and one per bucket: ten buckets need eleven. The
// pool latch comes first because it guards the creation of the others. A second call for the same
// pool raises an error, as its latch word is no longer null.
int kgs_create_pool_locks(kgsmp *ctx, uintptr_t handle, void *latch_memory) {
  kgs_pool_t *pool = kgs_pool_of(handle);
  size_t lsize = ctx->kgsfpt_->latch_size;
  char *mem = static_cast<char *>(latch_memory);
  kgs_create_latch(ctx, kgs_latch_class(ctx, &kgsms::kgs_pool_latch_p), kgs_latch_class(ctx, &kgsms::kgs_pool_parent_p),
                   &pool->latch, mem);
  for (int i = 0; i < pool->active_buckets; ++i)
    kgs_create_latch(ctx, pool->latch, kgs_latch_class(ctx, &kgsms::kgs_bucket_parent_p), &pool->buckets[i].latch,
                     mem + size_t(i + 1) * lsize);
  kgs_control_t *t = ctx->kgs_sga_control_;
  // The blob latches are shared by all pools, so the first pool makes them and slot 0 remembers
  // it.
  if (t != nullptr && !t->slots[0].latches_created) {
    for (uint32_t i = 0; i < t->slots[0].slot_count && t->slots[i].blob_size != 0; ++i) {
      kgs_blob_slot_t *s = &t->slots[i];
      // Skips latches left by an earlier run that did not finish; kgs_create_latch would raise an
      // error on a word already set.
      if (s->latch == nullptr)
        kgs_create_latch(ctx, kgs_latch_class(ctx, &kgsms::kgs_blob_latch_p),
                         kgs_latch_class(ctx, &kgsms::kgs_blob_parent_p), &s->latch, s->latch_memory);
    }
    t->slots[0].latches_created = 1;
  }
  return 1;
}

// Only a ready pool can be destroyed. The pool's own memory is not freed here; it stays with the
// caller, who must have its address from elsewhere as the word is set to zero.
int kgs_destroy_pool(kgsmp *ctx, uintptr_t *word) {
  kgs_pool_t *pool = kgs_pool_of(*word);
  kgs_note(ctx, "kgs_destroy_pool", 2, kgs_u(pool), pool->state);
  if (pool->state != KGS_POOL_READY) kgs_internal(ctx, "kgs_destroy_pool");
  for (int i = 0; i < pool->active_buckets; ++i) {
    kgs_bucket_t *b = &pool->buckets[i];
    kgs_release_slabs(ctx, pool, &b->empty);
    kgs_release_slabs(ctx, pool, &b->avail);
    kgs_release_slabs(ctx, pool, &b->full);
    kgs_release_slabs(ctx, pool, &b->wanted);
  }
  *word = 0;
  pool->magic = 0;
  pool->state = KGS_POOL_DESTROYED;
  return 1;
}

// A zero handle counts as free. Otherwise the heap is free when its allocation list is empty. The
// handle's back pointer is not checked, so it must be valid.
int kgs_is_free_heap(uintptr_t *handle) {
  if (*handle == 0) return 1;
  return kggr_count(&kgs_heap_of(*handle)->alloc_list) == 0 ? 1 : 0;
}

}  // extern "C"
