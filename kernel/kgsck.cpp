// Slab allocator: consistency checks of heaps, pools, buckets and slabs.
// Structure damage ends a check with one ring entry; element damage (guard
// words, poison) is counted, reported with dumps and, for free elements,
// repaired, and the scan goes on.
#define KGS_MODULE "kgsck"
#include "kernel/kgsint.h"

namespace {

// A count above 0x3FFFFFFF, that is with either of the top two bits set, is taken as damage.
// Callers test this before they hand the list to kggr_verify.
bool header_ok(const kggrhd *h) { return h->count_kggrhd <= 0x3FFFFFFFu; }

// Compares addresses only and never reads e, so it can be used on a link taken from a damaged list
// before anything behind that link is touched.
bool in_array(kgs_slab_control_t *s, const kgs_element_t *e) {
  return e >= kgs_desc(s) && e < kgs_desc(s) + s->element_count;
}

// One row for each slab list of a bucket: the list, the state its slabs must carry and the texts
// to report. It lets a single loop in kgs_check_bucket serve lists that differ only in these
// points.
struct slab_list_check {
  kggrhd *list;
  int32_t state;
  const char *bad_header;
  const char *bad_list;
  const char *bad_slab;
  const char *bad_state;
};

}  // namespace

extern "C" {

// Returns 0 at the first structural mismatch. Element damage only raises pool->corruption and
// still ends in 1, so a caller must look at that counter as well. A null bucket skips the bucket
// comparison. The header fields are checked first because the loops below index memory with
// element_size and element_count.
int kgs_check_slab(kgsmp *ctx, kgs_slab_control_t *s, kgs_pool_t *pool, kgs_bucket_t *bucket) {
  if (s->magic != KGS_SLAB_MAGIC) {
    kgs_note(ctx, "kgs_check_slab:  bad magic", 1, s->magic);
    return 0;
  }
  if (s->pool != pool) {
    kgs_note(ctx, "kgs_check_slab:  bad pool", 2, kgs_u(s->pool), kgs_u(pool));
    return 0;
  }
  if (bucket != nullptr && s->bucket != bucket) {
    kgs_note(ctx, "kgs_check_slab:  bucket mismatch", 2, kgs_u(s->bucket), kgs_u(bucket));
    return 0;
  }
  kgs_bucket_t *b = kgs_bucket_of(s);
  // The slab keeps its own copy of the bucket's size. Both are used below, element_size to step
  // through memory and b->size as the length of the poison check, so they must agree.
  if (uint32_t(s->element_size) != b->size) {
    kgs_note(ctx, "kgs_check_slab:  size mismatch", 2, uint32_t(s->element_size), b->size);
    return 0;
  }
  // The sign test has to come first, as it guards the division. The division rounds down: a slab
  // of 65536 bytes with elements of 48 must hold 1365 of them, leaving 16 bytes unused.
  if (s->element_size <= 0 || uint32_t(s->element_count) != pool->slab_size / uint32_t(s->element_size)) {
    kgs_note(ctx, "kgs_check_slab:  invalid count", 1, uint32_t(s->element_count));
    return 0;
  }
  if (s->free_count < 0 || s->free_count > s->element_count) {
    kgs_note(ctx, "kgs_check_slab:  invalid free count", 2, uint32_t(s->free_count), uint32_t(s->element_count));
    return 0;
  }
  // Looks the slab up again by its memory address. The lookup must lead back to this very control
  // block, otherwise an address inside the slab would resolve to something else.
  void *found = kgt_find_slab_control(ctx, pool->is_pga, s->slab);
  if (found != s) {
    kgs_note(ctx, "kgs_check_slab:  can't find this slab", 2, kgs_u(s), kgs_u(found));
    return 0;
  }
  // Free elements are counted twice, here by descriptor state and further down by walking the free
  // list. Both counts must equal free_count.
  int32_t counted = 0;
  for (int32_t i = 0; i < s->element_count; ++i) {
    kgs_element_t *e = kgs_desc(s) + i;
    char *m = static_cast<char *>(s->slab) + uint64_t(i) * uint32_t(s->element_size);
    const uint32_t st = e->state & KGS_STATE_BITS;
    // Only elements with the debug bit have contents to verify. Free and held ones must be filled
    // with poison over the whole bucket size, while allocated ones carry guard words around the
    // user size kept in KGS_SIZE_BITS.
    if (e->state & KGS_DEBUG_BIT) {
      if (st == KGS_FREE || st == KGS_HELD) {
        if (!kgs_check_poison(ctx, m, b->size)) {
          kggr_trace(ctx, "kgs_check_slab:  corrupted free element\n");
          kgs_dump_embed(ctx, e);
          pool->corruption++;
          // The repair comes after the dump, so that the trace shows the bytes as they were found.
          kgs_fixup(pool, s, e, nullptr);
        }
      } else if (st == KGS_TEMP || st == KGS_PERM || st == KGS_NO_LEAK || st == KGS_MARKED || st == KGS_MARK) {
        // With no heap and no flag passed, the report names the pool, and does so for every
        // damaged element.
        if (!kgs_check_embed(ctx, e, m, e->state & KGS_SIZE_BITS, nullptr, nullptr)) pool->corruption++;
      }
    }
    if (st == KGS_FREE) {
      // A free element is linked through next only. Its prev field holds the address of its own
      // memory instead: in a slab with 64-byte elements, element 3 must hold the slab address plus
      // 192.
      if (reinterpret_cast<char *>(e->link.prev_kggrlk) != m) {
        kgs_note(ctx, "kgs_check_slab:  base", 2, kgs_u(s), kgs_u(e->link.prev_kggrlk));
        return 0;
      }
      counted++;
    }
  }
  if (counted != s->free_count) {
    kgs_note(ctx, "kgs_check_slab:  element scan count", 4, kgs_u(pool), kgs_u(s), uint32_t(counted),
             uint32_t(s->free_count));
    return 0;
  }
  // Walks over links that may be damaged stop after the element count.
  int32_t length = 0;
  // The range test precedes any read of e. A list that loops is cut off too: with 4 elements the
  // walk stops at length 5, and since free_count was found to be at most 4, the comparison after
  // the loop then fails.
  for (auto *e = static_cast<kgs_element_t *>(s->first_free); e != nullptr;
       e = reinterpret_cast<kgs_element_t *>(e->link.next_kggrlk)) {
    if (!in_array(s, e)) {
      kgs_note(ctx, "kgs_check_slab:  corrupt free element list", 3, kgs_u(pool), kgs_u(s), kgs_u(e));
      return 0;
    }
    if (++length > s->element_count) break;
  }
  if (length != s->free_count) {
    kgs_note(ctx, "kgs_check_slab:  corrupt free list", 4, kgs_u(pool), kgs_u(s), uint32_t(length),
             uint32_t(s->free_count));
    return 0;
  }
  if (!header_ok(&s->quarantine)) {
    kgs_note(ctx, "kgs_check_slab:  corrupted quarantine header", 1, kgs_u(s));
    return 0;
  }
  if (!kggr_verify(ctx, &s->quarantine, 0, nullptr, nullptr)) {
    kgs_note(ctx, "kgs_check_slab:  corrupted quarantine list", 1, kgs_u(s));
    return 0;
  }
  kggrlk *qa = &s->quarantine.anchor_kggrhd;
  // The same bound as for the free list: a slab cannot have more quarantined elements than
  // elements, so a longer walk means the links are damaged.
  int32_t steps = 0;
  for (kggrlk *k = qa->next_kggrlk; k != qa; k = k->next_kggrlk) {
    if (++steps > s->element_count) {
      kgs_note(ctx, "kgs_check_slab:  corrupted quarantine list", 1, kgs_u(s));
      return 0;
    }
    kgs_element_t *e = kgs_of_link(k);
    if (!in_array(s, e)) {
      kgs_note(ctx, "kgs_check_slab:  corrupt quarantine element", 3, kgs_u(pool), kgs_u(s), kgs_u(e));
      return 0;
    }
    // The whole word is compared, not just KGS_STATE_BITS, so a debug or size bit left on a
    // quarantined element counts as damage too.
    if (e->state != KGS_QUARANTINE) {
      kgs_note(ctx, "kgs_check_slab:  corrupt quarantine element state", 4, kgs_u(pool), kgs_u(s), kgs_u(e),
               e->state);
      return 0;
    }
  }
  return 1;
}

// prev_size and memory are carried from bucket to bucket by the caller. The first makes sizes rise
// strictly, so a duplicate size fails. The second adds up what the slabs cost, for the comparison
// with the pool's size. As in kgs_check_slab, a result of 1 does not rule out damaged elements.
int kgs_check_bucket(kgsmp *ctx, kgs_bucket_t *b, kgs_pool_t *pool, int32_t *prev_size, uint64_t *memory) {
  if (int64_t(b->size) <= int64_t(*prev_size)) {
    kgs_note(ctx, "kgs_check_bucket:  size too small", 1, kgs_u(pool));
    return 0;
  }
  *prev_size = int32_t(b->size);
  if (b->size % 8 != 0) {
    kgs_note(ctx, "kgs_check_bucket:  size bad", 2, kgs_u(pool), b->size);
    return 0;
  }
  const slab_list_check lists[] = {
      {&b->empty, KGS_SLAB_EMPTY, "kgs_check_bucket:  bad slab list header", "kgs_check_bucket:  bad slab list",
       "kgs_check_bucket:  bad empty slab", "kgs_check_bucket:  empty slab state"},
      {&b->avail, KGS_SLAB_AVAIL, "kgs_check_bucket:  bad slab list header", "kgs_check_bucket:  bad slab list",
       "kgs_check_bucket:  bad avail slab", "kgs_check_bucket:  avail slab state"},
      {&b->full, KGS_SLAB_FULL, "kgs_check_bucket:  bad full list header", "kgs_check_bucket:  bad full list",
       "kgs_check_bucket:  bad full slab", "kgs_check_bucket:  full slab state"},
      {&b->wanted, KGS_SLAB_WANTED, "kgs_check_bucket:  bad wanted list header", "kgs_check_bucket:  bad wanted list",
       "kgs_check_bucket:  bad wanted slab", "kgs_check_bucket:  wanted slab state"},
  };
  // Summed over the slabs of all four lists and compared with the bucket's statistics once the
  // loop is done.
  uint64_t quarantined = 0;
  for (const auto &l : lists) {
    if (!header_ok(l.list)) {
      kgs_note(ctx, l.bad_header, 1, kgs_u(pool));
      return 0;
    }
    if (!kggr_verify(ctx, l.list, 1, nullptr, nullptr)) {
      kgs_note(ctx, l.bad_list, 2, kgs_u(pool), kgs_u(b));
      return 0;
    }
    kggrlk *a = &l.list->anchor_kggrhd;
    for (kggrlk *k = a->next_kggrlk; k != a; k = k->next_kggrlk) {
      kgs_slab_control_t *s = kgs_slab_of_link(k);
      *memory += kgs_slab_cost(pool->slab_size, s->element_count);
      // Full means that no element is in the free state. Quarantined elements are not part of
      // free_count, so they do not matter to this test.
      if (l.state == KGS_SLAB_FULL && s->free_count != 0) {
        kgs_note(ctx, "kgs_check_bucket:  full slab isn't full", 4, kgs_u(pool), kgs_u(b), kgs_u(s),
                 uint32_t(s->free_count));
        return 0;
      }
      if (!kgs_check_slab(ctx, s, pool, b)) {
        if (l.state == KGS_SLAB_FULL)
          kgs_note(ctx, l.bad_slab, 3, kgs_u(pool), kgs_u(b), kgs_u(s));
        else
          kgs_note(ctx, l.bad_slab, 2, kgs_u(pool), kgs_u(s));
        return 0;
      }
      // A slab's state and the list it hangs on must say the same thing, because kgs_check_heap
      // uses the state to pick the list to search.
      if (s->state != l.state) {
        kgs_note(ctx, l.bad_state, 3, kgs_u(pool), kgs_u(s), uint32_t(s->state));
        return 0;
      }
      // With 100 elements, a slab on the empty list needs a free count of 100, and one on the
      // avail list must not have 100. A wanted slab may have any free count.
      if (l.state == KGS_SLAB_EMPTY && s->free_count != s->element_count) {
        kgs_note(ctx, "kgs_check_bucket:  empty slab not empty", 2, kgs_u(pool), kgs_u(s));
        return 0;
      }
      if (l.state == KGS_SLAB_AVAIL && s->free_count == s->element_count) {
        kgs_note(ctx, "kgs_check_bucket:  empty avail slab", 2, kgs_u(pool), kgs_u(s));
        return 0;
      }
      quarantined += kggr_count(&s->quarantine);
    }
  }
  // The statistics are running totals, so their difference is what should be in quarantine now:
  // 120 put in and 115 taken out requires 5 on the slabs' lists. If more were taken out than put
  // in, the unsigned result wraps to a huge number and the test fails.
  const uint64_t diff = b->stats[KGS_ST_QUARANTINED] - b->stats[KGS_ST_UNQUARANTINED];
  if (quarantined != diff) {
    kgs_note(ctx, "kgsb_check_bucket:  quarantine", 4, kgs_u(pool), kgs_u(b), quarantined, diff);
    return 0;
  }
  if (!header_ok(&b->held)) {
    kgs_note(ctx, "kgs_check_bucket:  bad held header", 1, kgs_u(pool));
    return 0;
  }
  if (!kggr_verify(ctx, &b->held, 1, nullptr, nullptr)) {
    kgs_note(ctx, "kgs_check_bucket:  bad held list", 2, kgs_u(pool), kgs_u(b));
    return 0;
  }
  kggrlk *ha = &b->held.anchor_kggrhd;
  for (kggrlk *k = ha->next_kggrlk; k != ha; k = k->next_kggrlk) {
    kgs_element_t *e = kgs_of_link(k);
    // Held elements hang on the bucket instead of a slab. They may carry the debug bit, hence the
    // mask.
    if ((e->state & KGS_STATE_BITS) != KGS_HELD) {
      kgs_note(ctx, "kgs_check_bucket:  bad held element", 4, kgs_u(pool), kgs_u(b), kgs_u(e), e->state);
      return 0;
    }
  }
  return 1;
}

// Returns 1 only if the structure is whole and no element was damaged. The lock is taken before
// the magic is tested, so the handle must already lead to a pool record.
int kgs_check_pool(kgsmp *ctx, uintptr_t handle) {
  kgs_pool_t *pool = kgs_pool_of(handle);
  kgs_lock_pool(ctx, pool);
  kgs_recovery_t *f = KGS_PUSH(ctx);
  // Every failure after the push has to leave through here, or the pool would stay locked and the
  // recovery frame would stay on the stack.
  auto fail = [&]() {
    kgs_unlock_pool(ctx, pool);
    KGS_POP(ctx, f);
    return 0;
  };
  if (pool->magic != KGS_POOL_MAGIC || pool->state != KGS_POOL_READY) {
    kgs_note(ctx, "kgs_check_pool:  bad magic or state", 2, pool->magic, pool->state);
    return fail();
  }
  // The upper bound keeps the loop below inside the buckets array, and the count also picks the
  // last bucket for the max size test.
  if (pool->active_buckets < 2 || pool->active_buckets > KGS_BUCKETS) {
    kgs_note(ctx, "kgs_check_pool:  bad active bucket count", 2, uint32_t(pool->active_buckets), KGS_BUCKETS);
    return fail();
  }
  kgs_note(ctx, "kgs_check_pool:  start", 1, kgs_u(pool));
  // Reset under the lock, so the counter covers this check only. kgs_check_slab raises it.
  pool->corruption = 0;
  uint64_t memory = 0;
  int32_t prev = 0;
  for (int i = 0; i < pool->active_buckets; ++i)
    if (!kgs_check_bucket(ctx, &pool->buckets[i], pool, &prev, &memory)) return fail();
  // Sizes were just shown to rise, so the last bucket is the largest. It must be able to serve a
  // request of max_size.
  const uint32_t largest = pool->buckets[pool->active_buckets - 1].size;
  if (largest < pool->max_size) {
    kgs_note(ctx, "kgs_check_pool:  bad max size", 2, pool->max_size, largest);
    return fail();
  }
  // The recorded size must equal the slab costs gathered from the buckets plus the large
  // allocations, to the byte.
  if (pool->size != memory + pool->large_size) {
    kgs_note(ctx, "kgs_check_pool:  bad size", 3, pool->size, memory, pool->large_size);
    return fail();
  }
  // A quota of 0 means that there is no limit.
  if (pool->quota != 0 && pool->size > pool->quota) {
    kgs_note(ctx, "kgs_check_pool:  the quota is less than the size", 2, pool->size, pool->quota);
    return fail();
  }
  kgs_unlock_pool(ctx, pool);
  KGS_POP(ctx, f);
  kgs_note(ctx, "kgs_check_pool:  done", 2, kgs_u(pool), pool->corruption);
  return pool->corruption == 0 ? 1 : 0;
}

// Walks the heap's allocations under the heap lock. A damaged element makes the result 0 but the
// walk goes on, while a slab with a wrong state or list ends the check at once. The limit counts
// damaged elements, not scanned ones.
int kgs_check_heap(kgsmp *ctx, uintptr_t *handle, int32_t limit, uint32_t check_pools) {
  if (*handle == 0) {
    kgs_note(ctx, "kgs_check_heap:  null private", 1, 0);
    return 0;
  }
  kgs_heap_t *heap = kgs_heap_of(*handle);
  if (heap->magic != KGS_HEAP_MAGIC) {
    kgs_note(ctx, "kgs_check_heap:  bad magic", 3, kgs_u(heap), kgs_u(heap), heap->magic);
    return 0;
  }
  // The heap remembers the address of the variable that holds its handle. A copy of the handle in
  // another variable therefore fails here, even though its value is right.
  if (heap->back != handle) {
    kgs_note(ctx, "kgs_check_heap:  bad back", 3, kgs_u(heap), kgs_u(heap), heap->magic);
    return 0;
  }
  KGS_LOCK_HEAP(ctx, heap);
  int result = 1;
  // Zero or a negative limit becomes 10. With 3, the walk stops right after the third damaged
  // element, and the pools are still checked if asked for.
  int32_t left = limit <= 0 ? 10 : limit;
  int32_t heap_line = 1;  // the heap line once, before the first report
  kggrlk *a = &heap->alloc_list.anchor_kggrhd;
  for (kggrlk *k = a->next_kggrlk; k != a; k = k->next_kggrlk) {
    kgs_element_t *e = kgs_of_link(k);
    const bool large = (e->state & KGS_STATE_BITS) == KGS_LARGE;
    if (!large && (e->state & KGS_DEBUG_BIT) &&
        !kgs_check_embed(ctx, e, kgs_element_memory(e->slab, e), e->state & KGS_SIZE_BITS, heap, &heap_line)) {
      result = 0;
      if (--left == 0) {
        kggr_trace(ctx, "   The scan was terminated before end-of-heap.\n");
        break;
      }
    }
    // Large allocations have no slab, so neither the guard words nor the slab tests apply to them.
    if (large) continue;
    kgs_slab_control_t *s = e->slab;
    kggrhd *list = kgs_state_list(kgs_bucket_of(s), s->state);
    // An element on this list is allocated, so its slab cannot be empty. KGS_SLAB_EMPTY is refused
    // along with unknown values.
    if (s->state != KGS_SLAB_AVAIL && s->state != KGS_SLAB_FULL && s->state != KGS_SLAB_WANTED) {
      KGS_UNLOCK_HEAP(ctx, heap);
      kggr_trace(ctx, "kgs_check_heap:  bad slab state %d for %p\n", int(s->state), static_cast<void *>(s));
      return 0;
    }
    // Confirms that the slab really is linked on the list its state names.
    if (!kggr_on_list(ctx, list, &s->bucket_link)) {
      KGS_UNLOCK_HEAP(ctx, heap);
      kggr_trace(ctx, "kgs_check_heap:  bad slab list (state %d) for %p\n", int(s->state), static_cast<void *>(s));
      return 0;
    }
  }
  // The &= does not short-circuit, so each pool is checked and reported even after an earlier one
  // failed. The pool locks are taken while the heap lock is held.
  if (check_pools && heap->pool != nullptr)
    for (uint32_t i = 0; i < heap->pool_count; ++i) result &= kgs_check_pool(ctx, kgs_encode(heap->pool + i));
  KGS_UNLOCK_HEAP(ctx, heap);
  return result;
}

}  // extern "C"
