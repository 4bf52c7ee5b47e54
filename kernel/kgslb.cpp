// Slab allocator: large pieces straight from the buddy allocator, and blobs,
// the allocator's own fixed-size records carved from extents.
#define KGS_MODULE "kgslb"
#include "kernel/kgsint.h"

namespace {

// Hands out blobs and large pieces from buddy memory, logging changes in recovery records before
// making them. A blob index names a slot in the shared or private table; the slot keeps extents
// with room on one list and used-up extents on another, both under its latch. Allocation takes the
// first extent with room or cuts a new one; freeing relists an extent or returns it to the buddy.
// Large pieces bypass the slots and are charged to a heap and a pool. The table must be set up
// before a slot is looked for.
kgs_control_t *table_of(kgsmp *ctx, uint32_t pga) { return pga ? ctx->kgs_pga_control_ : ctx->kgs_sga_control_; }

// Steps back from the embedded link to its extent, so it must get a link inside an extent and not
// a list's anchor.
kgs_blob_extent_t *extent_of_link(kggrlk *l) {
  return reinterpret_cast<kgs_blob_extent_t *>(reinterpret_cast<char *>(l) - offsetof(kgs_blob_extent_t, link));
}

bool shared_slot(const kgs_blob_slot_t *s) { return s->is_pga == 0; }

// Private slots take no latch, and neither do shared ones whose latch has not been created yet.
// release_slot tests the same two conditions, so the pair stays balanced as long as the latch is
// not created in between.
void take_slot(kgsmp *ctx, kgs_blob_slot_t *s, int32_t mode, uintptr_t kgsms::*where) {
  if (!shared_slot(s) || s->latch == nullptr) return;
  const kgsf *sf = ctx->kgsfpt_;
  // A latch refused without waiting is waited for: the slot is never changed unlatched.
  if (!sf->latch_get(ctx, s->latch, mode, nullptr, kgs_where(ctx, where)))
    sf->latch_get(ctx, s->latch, 1, nullptr, kgs_where(ctx, where));
}

void release_slot(kgsmp *ctx, kgs_blob_slot_t *s) {
  if (shared_slot(s) && s->latch != nullptr) ctx->kgsfpt_->latch_free(ctx, s->latch);
}

}  // namespace

// Slot 0 carries the count for the whole table. A valid index may still name a slot that
// kgs_find_blob has not given a size.
kgs_blob_slot_t *kgs_blob_slot(kgsmp *ctx, int32_t index, uint32_t pga) {
  kgs_control_t *t = table_of(ctx, pga);
  if (t == nullptr || index < 0 || uint32_t(index) >= t->slots[0].slot_count) return nullptr;
  return &t->slots[index];
}

extern "C" {

// The area must hold at least one slot, since slot 0 also stores the table's own fields. All slots
// come first and the latch memory follows them, one piece for each shared slot.
void kgs_setup_blobs(kgsmp *ctx, void *memory, uint64_t bytes, uint32_t pga) {
  // Rounds the latch size up to 8 so that each latch starts aligned: 100 becomes 104. Private
  // slots need no latch memory.
  const uint64_t lsize = pga ? 0 : (ctx->kgsfpt_->latch_size + 7) & ~uint64_t(7);
  const uint64_t count = bytes / (sizeof(kgs_blob_slot_t) + lsize);
  memset(memory, 0, size_t(bytes));
  auto *t = static_cast<kgs_control_t *>(memory);
  char *latches = static_cast<char *>(memory) + count * sizeof(kgs_blob_slot_t);
  for (uint64_t i = 0; i < count; ++i) {
    t->slots[i].index = int32_t(i);
    t->slots[i].latch_memory = pga ? nullptr : latches + i * lsize;
  }
  t->slots[0].slot_count = uint32_t(count);
  t->slots[0].latches_created = 0;
  if (pga) ctx->kgs_pga_control_ = t;
  else ctx->kgs_sga_control_ = t;
}

// Creates the latches of slots that were filled before latches could be made. It can run once
// only, because a slot that already has its latch is an internal error.
void kgs_setup_blob_latches(kgsmp *ctx) {
  kgs_control_t *t = ctx->kgs_sga_control_;
  if (t == nullptr) return;
  // Slots are filled from the front and never emptied, so the first one without a size ends the
  // used part.
  for (uint32_t i = 0; i < t->slots[0].slot_count && t->slots[i].blob_size != 0; ++i) {
    kgs_blob_slot_t *s = &t->slots[i];
    if (s->latch != nullptr) kgs_internal(ctx, "kgs_setup_blob_latches");
    kgs_create_latch(ctx, kgs_latch_class(ctx, &kgsms::kgs_blob_latch_p), kgs_latch_class(ctx, &kgsms::kgs_blob_parent_p),
                     &s->latch, s->latch_memory);
  }
  // From here on kgs_find_blob creates the latch itself when it fills a shared slot.
  t->slots[0].latches_created = 1;
}

// Returns the index of the slot for this record size, filling the first empty slot if none
// matches, or -1 when the blob is too big, the table is missing or it is full. Records of 97 to
// 104 bytes all round to 104 and share one slot.
int32_t kgs_find_blob(kgsmp *ctx, uint64_t record_size, uint32_t pga) {
  uint64_t blob = ((record_size + 7) & ~uint64_t(7)) + KGS_BLOB_HEADER;
  if (blob > uint64_t(KGS_BLOB_MAX)) return -1;
  kgs_control_t *t = table_of(ctx, pga);
  if (t == nullptr) return -1;
  const uint32_t count = t->slots[0].slot_count;
  for (uint32_t i = 0; i < count; ++i) {
    kgs_blob_slot_t *s = &t->slots[i];
    if (s->blob_size == blob) return int32_t(i);
    if (s->blob_size != 0) continue;
    kgs_note(ctx, "kgs_find_blob:  create", 3, pga, i, blob);
    s->is_pga = uint8_t(pga ? 1 : 0);
    s->blob_size = uint32_t(blob);
    s->index = int32_t(i);
    s->buddy = pga ? ctx->kgs_pga_instance_ : ctx->kgs_sga_instance_;
    // A blob of 32768 bytes still fits twice in 65536; anything bigger gets an extent of four
    // blobs.
    s->extent_size = blob <= 32768 ? 65536 : 4 * blob;
    s->min_extent = blob;
    kggr_init_head(&s->free_list);
    kggr_init_head(&s->full_list);
    if (!pga && t->slots[0].latches_created)
      kgs_create_latch(ctx, kgs_latch_class(ctx, &kgsms::kgs_blob_latch_p), kgs_latch_class(ctx, &kgsms::kgs_blob_parent_p),
                       &s->latch, s->latch_memory);
    // The magic is written last, after every other field of the slot.
    kggr_order();
    s->magic = KGS_BLOB_MAGIC;
    return int32_t(i);
  }
  kgs_note(ctx, "kgs_find_blob:  no slot", 2, pga, count);
  return -1;
}

// Gets a piece from the buddy, cuts it into chained blobs and puts the new extent on the free
// list. It borrows the caller's recovery record and leaves its operation cleared, so the caller
// can log its own step in it afterwards. Null means that even the smallest acceptable piece was
// refused.
kgs_blob_extent_t *kgs_get_blobs(kgsmp *ctx, kgs_blob_slot_t *s, uint32_t pga, kgs_recovery_t *f) {
  KGS_FD(f).blob_slot = s;
  KGS_FD(f).buddy_handle = nullptr;
  KGS_FD(f).piece = nullptr;
  kgs_log(f, 56, shared_slot(s));
  uint64_t size = s->extent_size < 65536 ? 65536 : s->extent_size;
  for (;;) {
    kgb_alloc(ctx, s->buddy, &KGS_FD(f).piece, size, &KGS_FD(f).buddy_handle, "kgs_get_blobs");
    if (KGS_FD(f).piece != nullptr) break;
    // Settles for half as much when memory is short, but never for less than one blob or 65536
    // bytes. An extent size of 262144 with blobs of 65536 is tried as 262144, 131072 and 65536; a
    // size of 65536 is tried once.
    size /= 2;
    if (size < s->min_extent || size < 65536) {
      f->op = KGS_OP_NONE;
      return nullptr;
    }
  }
  kgs_note(ctx, "kgs_get_blobs", 4, pga, uint64_t(s->index), kgs_u(KGS_FD(f).piece), kgs_u(KGS_FD(f).buddy_handle));
  if (s->blob_size % 8 != 0) kgs_internal(ctx, "kgs_get_blobs:  that blob size is invalid");
  // The extent's header lives in the buddy's handle, not in the piece, so the whole piece is left
  // for blobs.
  auto *x = static_cast<kgs_blob_extent_t *>(KGS_FD(f).buddy_handle);
  char *base = static_cast<char *>(KGS_FD(f).piece);
  // Uses the size really obtained, which may have been halved. Blobs of 120 bytes in 65536 give
  // 546, with 16 bytes left over.
  const uint32_t n = uint32_t(size / s->blob_size);
  x->magic = KGS_EXTENT_MAGIC;
  x->blob_count = x->free_count = n;
  x->base = base;
  x->slot = s;
  x->first_free = base;
  kggr_insert(&s->free_list, &x->link);
  for (uint32_t i = 0; i < n; ++i) {
    auto *b = reinterpret_cast<kgs_blob_t *>(base + uint64_t(i) * s->blob_size);
    b->extent = x;
    b->next = i + 1 < n ? reinterpret_cast<kgs_blob_t *>(base + uint64_t(i + 1) * s->blob_size) : nullptr;
  }
  kggr_order();
  f->op = KGS_OP_NONE;
  return x;
}

// Direction 0 takes an extent from the free list to the full list, and any other value takes it
// back. The caller holds the slot's latch and passes a recovery record that is not in use for
// another step.
void kgs_move_blobs(kgsmp *ctx, kgs_blob_slot_t *s, kgs_blob_extent_t *x, int32_t direction, kgs_recovery_t *f) {
  kggrhd *from = direction == 0 ? &s->free_list : &s->full_list;
  kggrhd *to = direction == 0 ? &s->full_list : &s->free_list;
  if (!kggr_on_list(ctx, from, &x->link))
    kgs_internal(ctx, direction == 0 ? "kgs_move_blobs:  not on the free list" : "kgs_move_blobs:  not on the full list");
  KGS_FD(f).extent = x;
  KGS_FD(f).blob_slot = s;
  f->data.direction = direction;
  kgs_log(f, 58, shared_slot(s));
  kggr_remove(from, &x->link);
  kggr_insert(to, &x->link);
  f->op = KGS_OP_NONE;
  kggr_order();
}

// The extent must be on the free list with none of its blobs in use. Its header is the buddy
// handle, so x must not be read after kgb_free; the trace note therefore comes before it.
void kgs_free_blobs(kgsmp *ctx, kgs_blob_slot_t *s, kgs_blob_extent_t *x, kgs_recovery_t *f) {
  KGS_FD(f).blob_slot = s;
  KGS_FD(f).extent = x;
  KGS_FD(f).piece = x->base;
  KGS_FD(f).buddy_handle = x;
  kgs_log(f, 57, shared_slot(s));
  kggr_remove(&s->free_list, &x->link);
  kgs_note(ctx, "kgs_free_blobs", 4, s->is_pga, uint64_t(s->index), kgs_u(x->base), kgs_u(x));
  kgb_free(ctx, s->buddy, &KGS_FD(f).piece, &KGS_FD(f).buddy_handle, "kgs_free_blobs");
  f->op = KGS_OP_NONE;
  kggr_order();
}

// Sets the caller's word to the memory behind the blob's header, or to null when no extent can be
// had. A bad index is an internal error, not a null result.
void kgs_blob_alloc(kgsmp *ctx, void **out, int32_t index, uint32_t pga) {
  kgs_blob_slot_t *s = kgs_blob_slot(ctx, index, pga);
  if (s == nullptr) kgs_internal(ctx, "kgs_blob_alloc:  bad index");
  take_slot(ctx, s, 0, &kgsms::kgs_blob_alloc_where_);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  kggrlk *l = kggr_first(&s->free_list);
  // Extents without a free blob are kept off the free list, so its first extent can serve the
  // request without a search.
  kgs_blob_extent_t *x = l ? extent_of_link(l) : kgs_get_blobs(ctx, s, pga, f);
  if (x == nullptr) {
    kgs_note(ctx, "kgs_blob_alloc:  out of space", 1, uint64_t(index));
    *out = nullptr;
    KGS_POP(ctx, f);
    release_slot(ctx, s);
    return;
  }
  if (x->free_count == 0 || x->first_free == nullptr) kgs_internal(ctx, "kgs_blob_alloc:  free");
  auto *b = static_cast<kgs_blob_t *>(x->first_free);
  f->blob_index = uint8_t(index);
  f->data.result_word = out;
  KGS_FD(f).blob = b;
  KGS_FD(f).blob_slot = s;
  KGS_FD(f).extent = x;
  // The count before the blob is taken; kgs_blob_free logs the count after the blob is back.
  f->data.new_free_count = int32_t(x->free_count);
  kgs_log(f, 54, shared_slot(s));
  *out = reinterpret_cast<char *>(b) + KGS_BLOB_HEADER;
  x->first_free = b->next;
  kggr_order();
  x->free_count--;
  kggr_order();
  if (x->free_count == 0) {
    // The first record still describes the unfinished allocation, so the list move is logged in a
    // second one.
    kgs_recovery_t *g = KGS_PUSH(ctx);
    kgs_move_blobs(ctx, s, x, 0, g);
    KGS_POP(ctx, g);
  }
  f->op = KGS_OP_NONE;
  KGS_POP(ctx, f);
  release_slot(ctx, s);
}

// The pointer must come from kgs_blob_alloc with the same index and area, because the slot is
// taken from these and not from the blob. The caller's word is cleared.
void kgs_blob_free(kgsmp *ctx, void **pointer, int32_t index, uint32_t pga) {
  kgs_blob_slot_t *s = kgs_blob_slot(ctx, index, pga);
  if (s == nullptr) kgs_internal(ctx, "kgs_blob_free:  bad index");
  // The header in front of the record still names the extent, as allocation leaves it untouched.
  auto *b = reinterpret_cast<kgs_blob_t *>(static_cast<char *>(*pointer) - KGS_BLOB_HEADER);
  kgs_blob_extent_t *x = b->extent;
  kgs_recovery_t *f = KGS_PUSH(ctx);
  // The extent's chain head and count are read under the latch: another
  // process may change them until it is held.
  take_slot(ctx, s, 1, &kgsms::kgs_blob_free_where_);
  f->blob_index = uint8_t(index);
  f->data.result_word = pointer;
  KGS_FD(f).blob = b;
  KGS_FD(f).blob_slot = s;
  KGS_FD(f).extent = x;
  KGS_FD(f).blob_next = x->first_free;
  f->data.new_free_count = int32_t(x->free_count + 1);
  kgs_log(f, 55, shared_slot(s));
  b->next = static_cast<kgs_blob_t *>(x->first_free);
  kggr_order();
  x->first_free = b;
  *pointer = nullptr;
  kggr_order();
  x->free_count++;
  kggr_order();
  // The count went from 0 to 1, so the extent was on the full list and can serve requests again.
  if (x->free_count == 1) {
    kgs_recovery_t *g = KGS_PUSH(ctx);
    kgs_move_blobs(ctx, s, x, 1, g);
    KGS_POP(ctx, g);
  } else if (x->free_count == x->blob_count) {
    // The blob is fully back on the chain, so its step is closed before kgs_free_blobs logs the
    // next one in the same record.
    f->op = KGS_OP_NONE;
    kggr_order();
    kgs_free_blobs(ctx, s, x, f);
  }
  f->op = KGS_OP_NONE;
  KGS_POP(ctx, f);
  release_slot(ctx, s);
}

// Adds to the totals without clearing them, so a caller can sum several lists. It takes no latch
// itself.
void kgs_add_blobs(kgsmp *, kggrhd *list, uint64_t *free_bytes, uint64_t *total_bytes, uint32_t blob_size) {
  for (kggrlk *l = list->anchor_kggrhd.next_kggrlk; l != &list->anchor_kggrhd; l = l->next_kggrlk) {
    kgs_blob_extent_t *x = extent_of_link(l);
    *free_bytes += uint64_t(blob_size) * x->free_count;
    *total_bytes += uint64_t(blob_size) * x->blob_count;
  }
}

// Returns 1 with the piece, or 0 with a null result when the size, a quota or the buddy refuses.
// The heap is locked before the pool.
int kgs_alloc_large(kgsmp *ctx, void **out, uint64_t size, const char *comment, kgs_heap_t *heap, uint32_t flags) {
  // Deals requests out to the heap's pools in turn: with three pools the order is 0, 1, 2, 0. The
  // hand may rest on the end and is wrapped by the next call.
  kgs_pool_t *pool = heap->pool_hand;
  if (pool >= heap->pool_end) pool = heap->pool;
  heap->pool_hand = pool + 1;
  uint64_t rounded = kgb_round_size(ctx, pool->buddy, size);
  if (rounded == 0) {
    kgs_note(ctx, "kgs_alloc_large:  too large", 3, kgs_u(heap), size, heap->is_pga);
    *out = nullptr;
    return 0;
  }
  KGS_LOCK_HEAP(ctx, heap);
  // A quota of 0 means no limit. Comparing the remainder avoids a sum that could overflow, and the
  // first test keeps the subtraction from wrapping: with quota 1000000 and size 900000, a rounded
  // size of 131072 exceeds the 100000 left.
  if (heap->quota && (heap->size >= heap->quota || heap->quota - heap->size < rounded)) {
    KGS_UNLOCK_HEAP(ctx, heap);
    kgs_note(ctx, "kgs_alloc_large:  no heap space", 4, kgs_u(heap), heap->quota, rounded, size);
    *out = nullptr;
    return 0;
  }
  kgs_lock_pool(ctx, pool);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  if (pool->quota && (pool->size >= pool->quota || pool->quota - pool->size < rounded)) {
    kgs_unlock_pool(ctx, pool);
    KGS_POP(ctx, f);
    KGS_UNLOCK_HEAP(ctx, heap);
    kgs_note(ctx, "kgs_alloc_large:  no pool space", 4, kgs_u(pool), pool->quota, rounded, size);
    *out = nullptr;
    return 0;
  }
  KGS_FD(f).pool = pool;
  f->data.heap = heap;
  // The sizes before the change are logged here, while kgs_free_large logs those after it.
  KGS_FD(f).pool_size = pool->size;
  KGS_FD(f).pool_large_size = pool->large_size;
  f->data.heap_size = heap->size;
  f->data.result_word = out;
  kgs_log(f, 50, pool->recover);
  kgb_alloc(ctx, pool->buddy, &KGS_FD(f).piece, rounded, &KGS_FD(f).buddy_handle, "kgs_alloc_large");
  void *piece = KGS_FD(f).piece;
  *out = piece;
  if (piece != nullptr) {
    // The pool is charged the rounded size and the heap the requested one. If 70000 is rounded to
    // 131072, the pool grows by 131072 and the heap by 70000.
    pool->size += rounded;
    pool->large_size += rounded;
    heap->size += size;
    if (flags & KGS_ALLOC_ZERO) kgs_memset(piece, 0, size);
    else if ((pool->flags & KGS_POOL_FILL) || (heap->flags & KGS_HEAP_FILL)) kgs_memset(piece, 0xFE, size);
    auto *d = static_cast<kgs_large_t *>(KGS_FD(f).buddy_handle);
    d->rounded = rounded;
    d->requested = uint32_t(size);
    d->large_type = (flags & KGS_ALLOC_PERM) ? KGS_LARGE_PERM : KGS_LARGE_TEMP;
    d->pool = pool;
    d->piece = piece;
    kggr_insert(&heap->large_list, &d->large_link);
    d->comment = comment;
    d->state = KGS_LARGE;
    d->slab_control = nullptr;
    kggr_order();
    kggr_insert(&heap->alloc_list, &d->alloc_link);
  }
  heap->allocs++;
  if (heap->size > heap->max_size) heap->max_size = heap->size;
  // Done before the pool is let go: undoing it later would overwrite what
  // other processes changed since.
  f->op = KGS_OP_NONE;
  kggr_order();
  kgs_unlock_pool(ctx, pool);
  KGS_POP(ctx, f);
  KGS_UNLOCK_HEAP(ctx, heap);
  return piece != nullptr ? 1 : 0;
}

// A linear search that matches only the start of a piece; an address inside one gives null.
kgs_large_t *kgs_find_large(kgsmp *, kgs_heap_t *heap, const void *address) {
  kggrhd *h = &heap->large_list;
  for (kggrlk *l = h->anchor_kggrhd.next_kggrlk; l != &h->anchor_kggrhd; l = l->next_kggrlk) {
    kgs_large_t *d = kgs_large_of_link(l);
    if (d->piece == address) return d;
  }
  return nullptr;
}

// Returns 4 when freed, 1 when the address is not a large piece of this heap and 2 when it is
// permanent. Only the pool is locked here, and not even that when pool_locked says the caller has
// it; the heap's lists and size rely on the caller. The caller's word is not cleared.
int kgs_free_large(kgsmp *ctx, void **pointer, kgs_heap_t *heap, int pool_locked) {
  kgs_large_t *d = kgs_find_large(ctx, heap, *pointer);
  if (d == nullptr) {
    kgs_note(ctx, "kgs_free_large:  not found", 2, kgs_u(heap), kgs_u(*pointer));
    return 1;
  }
  if (d->large_type == KGS_LARGE_PERM) {
    kgs_note(ctx, "kgs_free_large:  permanent");
    return 2;
  }
  if (d->large_type < KGS_LARGE_TEMP || d->large_type > KGS_LARGE_MARKED) {
    kgs_note(ctx, "kgs_free_large:  bad type", 2, kgs_u(d), uint64_t(uint32_t(d->large_type)));
    kgs_internal(ctx, "kgs_free_large:  bad type");
  }
  auto *pool = static_cast<kgs_pool_t *>(d->pool);
  if (!pool_locked) kgs_lock_pool(ctx, pool);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  KGS_FD(f).buddy_handle = d;
  f->data.heap = heap;
  KGS_FD(f).pool = pool;
  KGS_FD(f).piece = d->piece;
  f->data.result_word = pointer;
  f->data.heap_size = heap->size - d->requested;
  KGS_FD(f).pool_size = pool->size - d->rounded;
  KGS_FD(f).pool_large_size = pool->large_size - d->rounded;
  kgs_log(f, 51, pool->recover);
  kggr_remove(&heap->large_list, &d->large_link);
  kggr_remove(&heap->alloc_list, &d->alloc_link);
  heap->size -= d->requested;
  pool->size -= d->rounded;
  pool->large_size -= d->rounded;
  kggr_order();
  kgb_free(ctx, pool->buddy, &KGS_FD(f).piece, &KGS_FD(f).buddy_handle, "kgs_free_large");
  f->op = KGS_OP_NONE;
  kggr_order();
  if (!pool_locked) kgs_unlock_pool(ctx, pool);
  KGS_POP(ctx, f);
  return 4;
}

// Frees every large piece of the heap, permanent ones included. Only the requested bytes of
// temporary pieces are added to the freed total.
int kgs_detach_large(kgsmp *ctx, kgs_heap_t *heap, uint64_t *freed) {
  kgs_recovery_t *f = KGS_PUSH(ctx);
  while (kggrlk *l = kggr_first(&heap->large_list)) {
    kgs_large_t *d = kgs_large_of_link(l);
    if (d->large_type == KGS_LARGE_TEMP) {
      *freed += d->requested;
    } else if (d->large_type < KGS_LARGE_NO_LEAK || d->large_type > KGS_LARGE_PERM) {
      kgs_note(ctx, "kgs_detach_large:  type", 2, kgs_u(d), uint64_t(uint32_t(d->large_type)));
      kgs_internal(ctx, "kgs_detach_large:  large type");
    }
    // kgs_free_large refuses permanent pieces, so each is made temporary first. A piece left
    // unfreed would stay first on the list and be met again by the loop.
    d->large_type = KGS_LARGE_TEMP;
    KGS_FD(f).piece = d->piece;
    if (kgs_free_large(ctx, &KGS_FD(f).piece, heap, 0) != 4) kgs_internal(ctx, "kgs_detach_large:  failed");
  }
  KGS_POP(ctx, f);
  return 1;
}

}  // extern "C"
