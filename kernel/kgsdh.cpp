// Slab allocator: dumps of heaps (newest allocation first, children after),
// single allocations, pools and blob tables.
#define KGS_MODULE "kgsdh"
#include "kernel/kgsint.h"

extern "C" {

// Level 1 prints the memory of each element, any other level just its line. Children are dumped
// after this heap's lock is released, so a recursive dump does not hold the locks of a whole tree.
// Returns 0 if this heap or, when recursing, a descendant fails the handle checks.
int kgs_dump_heap(kgsmp *ctx, uintptr_t *handle, uint32_t level, int32_t limit, uint32_t recurse) {
  if (*handle == 0) {
    kgs_note(ctx, "kgs_dump_heap:  invalid heap", 1, 0);
    return 0;
  }
  kgs_heap_t *heap = kgs_heap_of(*handle);
  if (heap->magic != KGS_HEAP_MAGIC) {
    kgs_note(ctx, "kgs_dump_heap:  dead heap", 2, kgs_u(heap), heap->magic);
    return 0;
  }
  if (heap->back != handle) {
    kgs_note(ctx, "kgs_dump_heap:  bad back", 2, kgs_u(handle), kgs_u(heap->back));
    return 0;
  }
  // A limit below 1 becomes 1024 elements.
  if (limit < 1) limit = 1024;
  kgs_dump_heap_header(ctx, heap);
  KGS_LOCK_HEAP(ctx, heap);
  int32_t used = 0;
  kggrlk *anchor = &heap->alloc_list.anchor_kggrhd;
  kggrlk *k = anchor->next_kggrlk;
  // The loop ends either at the anchor or at the limit, and k tells which. A heap with exactly as
  // many elements as the limit ends at the anchor and gets no message about an early end.
  for (; k != anchor && used < limit; k = k->next_kggrlk, ++used) kgs_dump_element(ctx, kgs_of_link(k), level == 1);
  if (k != anchor) kggr_trace(ctx, "  The scan was terminated before end-of-heap.\n");
  KGS_UNLOCK_HEAP(ctx, heap);
  kggr_trace(ctx, "  end %s heap %p\n\n", heap->is_pga ? "pga" : "sga", static_cast<void *>(heap));
  if (recurse) {
    // Each child gets the same remainder; it is not shared out among them. With a limit of 100 and
    // 30 elements printed, every child may print 70. When nothing is left, a child starts with
    // 1024.
    const int32_t rest = limit - used > 0 ? limit - used : 1024;
    kggrlk *c_anchor = &heap->children.anchor_kggrhd;
    for (kggrlk *c = c_anchor->next_kggrlk; c != c_anchor; c = c->next_kggrlk) {
      kgs_heap_t *child = kgs_heap_of_sibling(c);
      // Passing child->back sends the child through the same magic and back tests as its parent. A
      // child that fails them also ends the dump of its remaining siblings.
      if (!kgs_dump_heap(ctx, child->back, level, rest, 1)) return 0;
    }
  }
  return 1;
}

// The raw bytes are printed before the magic is tested, so a damaged pool still leaves its
// contents in the trace. The fields are read without taking the pool lock.
int kgs_dump_pool(kgsmp *ctx, uintptr_t handle) {
  if (handle == 0) {
    kggr_trace(ctx, "kgs_dump_pool:  null pool\n");
    return 0;
  }
  kggr_trace(ctx, "kgs_dump_pool:  %p\n", reinterpret_cast<void *>(handle));
  kgs_pool_t *p = kgs_pool_of(handle);
  // The area dump reads whole 16-byte lines: stay inside the record.
  kgs_dump_area(ctx, p, KGS_POOL_SIZE & ~size_t(15));
  if (p->magic != KGS_POOL_MAGIC) {
    kggr_trace(ctx, "kgs_dump_pool:  bad magic 0x%x vs 0x%x\n", p->magic, KGS_POOL_MAGIC);
    return 0;
  }
  // The slot may be null, in which case the heap size is printed as 0.
  kgs_blob_slot_t *slot = kgs_blob_slot(ctx, p->heap_blob, p->is_pga);
  kggr_trace(ctx, "%s pool %p (heap size %d)\n", p->is_pga ? "pga" : "sga", static_cast<void *>(p),
             slot ? int(slot->blob_size) : 0);
  auto tf = [](uint32_t v) { return v ? 't' : 'f'; };
  kggr_trace(ctx, "  %-14s = 0x%x\n", "magic", p->magic);
  kggr_trace(ctx, "  %-14s = 0x%x\n", "flags", p->flags);
  kggr_trace(ctx, "  %-14s = %c\n", "recover", tf(p->recover));
  kggr_trace(ctx, "  %-14s = %c\n", "is_pga", tf(p->is_pga));
  kggr_trace(ctx, "  %-14s = %c\n", "is_active", tf(p->is_active));
  kggr_trace(ctx, "  %-14s = %d\n", "active_buckets", p->active_buckets);
  kggr_trace(ctx, "  %-14s = %u\n", "max size", p->max_size);
  kggr_trace(ctx, "  %-14s = %u\n", "state", p->state);
  const struct { const char *label; uint64_t value; } wide[] = {
      {"size", p->size},         {"large size", p->large_size}, {"quota", p->quota},
      {"attaches", p->attaches}, {"detaches", p->detaches},
  };
  for (const auto &w : wide) kggr_trace(ctx, "  %-14s = %llu\n", w.label, static_cast<unsigned long long>(w.value));
  kggr_trace(ctx, "  %-14s = %u\n", "detach max", p->detach_max);
  kggr_trace(ctx, "  %-20s = %llu\n", "parallel attaches", static_cast<unsigned long long>(p->parallel_attaches));
  kggr_trace(ctx, "  %-20s = %llu\n", "parallel detaches", static_cast<unsigned long long>(p->parallel_detaches));
  kggr_trace(ctx, "  %-20s = %u\n", "parallel detach max", p->parallel_detach_max);
  // active_buckets is not validated here as it is in kgs_check_pool, so the second bound keeps the
  // loop inside the array.
  for (int i = 0; i < p->active_buckets && i < KGS_BUCKETS; ++i) {
    kgs_bucket_t *b = &p->buckets[i];
    // Columns are index, element size and the number of empty, avail, full and wanted slabs. The
    // mask drops the bits of the count word that are not part of the count.
    kggr_trace(ctx, "  %2d:  %6u %4u %4u %4u %4u\n", i, b->size, b->empty.count_kggrhd & KGGR_COUNT_MASK,
               b->avail.count_kggrhd & KGGR_COUNT_MASK, b->full.count_kggrhd & KGGR_COUNT_MASK,
               b->wanted.count_kggrhd & KGGR_COUNT_MASK);
  }
  return 1;
}

// Returns 1 if the address belongs to an allocation that could be dumped. Slab elements are tried
// before large allocations, each at the given address and then 8 bytes lower. Both exits release
// the heap lock.
int kgs_dump_alloc(kgsmp *ctx, uintptr_t *handle, const void *address, uint32_t neighbours) {
  kgs_heap_t *heap = KGS_VERIFY(ctx, handle);
  KGS_LOCK_HEAP(ctx, heap);
  const char *a = static_cast<const char *>(address);
  kgs_element_t *e = nullptr;
  // A debug stack allocation hands out the address 8 bytes in.
  if (kgs_find_element(ctx, a, &e, heap->is_pga) || kgs_find_element(ctx, a - 8, &e, heap->is_pga)) {
    kgs_dump_element(ctx, e, 1);
    if (neighbours) kgs_dump_neighbors(ctx, e);
  } else if (kgs_large_t *d = kgs_find_large(ctx, heap, a); d || (d = kgs_find_large(ctx, heap, a - 8))) {
    // A large allocation has no adjacent elements in a slab, so the neighbours flag has no effect
    // here.
    kgs_dump_element(ctx, d, 1);
  } else {
    KGS_UNLOCK_HEAP(ctx, heap);
    return 0;
  }
  KGS_UNLOCK_HEAP(ctx, heap);
  return 1;
}

// The title is printed even if the process has no such table; the dump then ends there.
void kgs_dump_blobs(kgsmp *ctx, uint32_t pga) {
  kgs_control_t *t = pga ? ctx->kgs_pga_control_ : ctx->kgs_sga_control_;
  kggr_trace(ctx, "Dump of %s blobs:\n", pga ? "pga" : "sga");
  if (t == nullptr) return;
  // The number of slots is kept in slot 0, which is also an ordinary entry and is printed like the
  // rest.
  for (uint32_t i = 0; i < t->slots[0].slot_count; ++i) {
    kgs_blob_slot_t *s = &t->slots[i];
    if (s->blob_size == 0) continue;
    uint64_t free_bytes = 0, total = 0;
    // Both calls add to the same two sums, so a line shows the total and the free bytes over the
    // free and the full list together.
    kgs_add_blobs(ctx, &s->free_list, &free_bytes, &total, s->blob_size);
    kgs_add_blobs(ctx, &s->full_list, &free_bytes, &total, s->blob_size);
    kggr_trace(ctx, "%2u %6u %8llu %8llu\n", i, s->blob_size, static_cast<unsigned long long>(total),
               static_cast<unsigned long long>(free_bytes));
  }
}

}  // extern "C"
