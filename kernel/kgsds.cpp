// Slab allocator: debug settings of heaps and pools, heap quotas, wanted
// address ranges and the process's poison pattern.
#define KGS_MODULE "kgsds"
#include "kernel/kgsint.h"

namespace {
// Bits 2 to 9, the only pool flags that kgs_set_pool_debug may change.
constexpr uint32_t kDebugBits = 0x3FC;
// Heap flags that callers of kgs_set_heap_flags can neither set nor clear.
constexpr uint8_t kHeapFixed = KGS_HEAP_SIGNAL_LARGE | KGS_HEAP_ALL_POOLS;
}  // namespace

extern "C" {

int kgs_set_heap_flags(kgsmp *ctx, uintptr_t *handle, uint32_t flags) {
  kgs_heap_t *h = KGS_VERIFY(ctx, handle);
  // Takes the fixed bits from the heap and the rest from the caller. The field has 8 bits, so
  // higher bits of the argument are dropped.
  h->flags = uint8_t((flags & uint8_t(~kHeapFixed)) | (h->flags & kHeapFixed));
  return 1;
}

int kgs_set_heap_quota(kgsmp *ctx, uintptr_t *handle, uint32_t low, uint32_t high) {
  kgs_heap_t *h = KGS_VERIFY(ctx, handle);
  // The halves form one 64-bit quota: high 1 and low 0 give 4294967296.
  h->quota = (uint64_t(high) << 32) | low;
  return 1;
}

int kgs_set_pool_debug(kgsmp *ctx, uintptr_t handle, uint32_t flags) {
  kgs_pool_t *p = kgs_pool_of(handle);
  if (p == nullptr || p->magic != KGS_POOL_MAGIC) {
    kgs_note(ctx, "kgs_set_pool_debug:  not valid", 1, kgs_u(p));
    return 0;
  }
  kgs_lock_pool(ctx, p);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  // Checking for poison makes sense only if poison is written, so the one flag brings in the
  // other.
  if (flags & KGS_POOL_CHECK_POISON) flags |= KGS_POOL_POISON;
  p->flags = (flags & kDebugBits) | (p->flags & ~kDebugBits);
  // Kept in step with the poison flag. The debug bit is what makes kgs_check_slab compare a free
  // element with the pattern.
  p->free_state = (p->flags & KGS_POOL_POISON) ? uint32_t(KGS_DEBUG_BIT) : 0u;
  kgs_unlock_pool(ctx, p);
  KGS_POP(ctx, f);
  return 1;
}

int kgs_set_wanted(kgsmp *ctx, uintptr_t handle, void *address, uint32_t len_low, uint32_t len_high,
                   uint32_t wanted) {
  kgs_pool_t *p = kgs_pool_of(handle);
  if (address == nullptr) {
    kgs_note(ctx, "kgs_set_wanted:  no memory", 1, kgs_u(p));
    return 0;
  }
  const uint64_t length = (uint64_t(len_high) << 32) | len_low;
  kgs_lock_pool(ctx, p);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  // Looks up one address per slab size; a length of 0 does nothing.
  for (uint64_t off = 0; off < length; off += p->slab_size) {
    auto *s = static_cast<kgs_slab_control_t *>(
        kgt_find_slab_control(ctx, p->is_pga, static_cast<char *>(address) + off));
    kgs_note(ctx, "kgs_set_wanted", 2, kgs_u(s), off);
    // Addresses without a slab of this pool are passed over and are not an error, so the result is
    // 1 even if nothing matched.
    if (s == nullptr || s->magic != KGS_SLAB_MAGIC || s->pool != p) continue;
    kgs_note(ctx, "kgs_set_wanted:  found", 2, kgs_u(s), uint32_t(s->state));
    if (wanted) {
      // An empty slab has no allocations to wait for, so it is freed at once instead of being
      // moved to the wanted list.
      if (s->state == KGS_SLAB_EMPTY) {
        kgs_note(ctx, "kgs_set_wanted:  free empty slab", 1, kgs_u(s));
        kgs_slab_control_t *slot = s;
        kgs_free_slab(ctx, p, s, &kgs_bucket_of(s)->empty, &slot);
      } else if (s->state == KGS_SLAB_AVAIL || s->state == KGS_SLAB_FULL) {
        kgs_note(ctx, "kgs_set_wanted:  make wanted", 1, kgs_u(s));
        kgs_move_slab(ctx, s, KGS_SLAB_WANTED);
      }
    } else if (s->state == KGS_SLAB_WANTED) {
      kgs_note(ctx, "kgs_set_wanted:  make avail", 1, kgs_u(s));
      // A wanted slab with no free element belongs on the full list.
      kgs_move_slab(ctx, s, s->free_count == 0 ? KGS_SLAB_FULL : KGS_SLAB_AVAIL);
    }
  }
  kgs_unlock_pool(ctx, p);
  KGS_POP(ctx, f);
  return 1;
}

void kgs_init_poison(void *address, int32_t length) {
  if (length > 0) kgs_memset(address, 0xFF, uint64_t(length));
}

// Only the pointer is kept, so the pattern must stay in place while it is set. Null or a length of
// 0 sends kgs_check_poison back to its built-in pattern.
void kgs_set_poison(kgsmp *ctx, const void *address, uint32_t length) {
  ctx->kgs_pga_.poison_kgspga = address;
  ctx->kgs_pga_.poison_len_kgspga = length;
}

}  // extern "C"
