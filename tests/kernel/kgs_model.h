// Slab allocator tests: a process-private arena (address-range table,
// private buddy instance, blob table) and the invariants every pool and
// heap must keep, as text naming what is broken ("" when sound).
#ifndef QUILL_TESTS_KERNEL_KGS_MODEL_H
#define QUILL_TESTS_KERNEL_KGS_MODEL_H

#include <sstream>
#include <string>
#include <vector>

#include "kernel/kgs.h"
#include "support/testheap.h"

namespace kgstest {

// Walks the real lists of pools and heaps, recomputes their counts and sizes from the entries, and
// compares these with the stored totals. Both checks gather their complaints in a string, so a
// test compares the result with "" and prints every finding at once. Lists are verified before
// they are walked, because the walk follows their links blindly. Arena supplies the private
// structures such pools need, installs them in the context, and owns the memory of the pools it
// hands out.
inline kgs_slab_control_t *slab_of(kggrlk *l) {
  return reinterpret_cast<kgs_slab_control_t *>(reinterpret_cast<char *>(l) - offsetof(kgs_slab_control_t, bucket_link));
}

// Every slab on the list of its state, free counts equal to the chains,
// the pool's size equal to its slabs' cost and its large pieces.
inline std::string check_pool(kgsmp *ctx, kgs_pool_t *p) {
  std::ostringstream o;
  uint64_t sum = 0;
  for (int i = 0; i < p->active_buckets; ++i) {
    kgs_bucket_t *b = &p->buckets[i];
    const struct { kggrhd *list; int32_t state; } lists[] = {
        {&b->empty, KGS_SLAB_EMPTY}, {&b->avail, KGS_SLAB_AVAIL}, {&b->full, KGS_SLAB_FULL}, {&b->wanted, KGS_SLAB_WANTED}};
    for (const auto &l : lists) {
      // A list that fails is reported and skipped. Its slabs are then missing from sum, so a pool
      // size complaint can follow from the same damage.
      if (!kggr_verify(ctx, l.list, 0, nullptr, nullptr)) {
        o << "bucket " << i << " list " << l.state << " broken; ";
        continue;
      }
      for (kggrlk *k = l.list->anchor_kggrhd.next_kggrlk; k != &l.list->anchor_kggrhd; k = k->next_kggrlk) {
        kgs_slab_control_t *s = slab_of(k);
        if (s->state != l.state) o << "slab " << s << " state " << s->state << " on list " << l.state << "; ";
        if (s->magic != KGS_SLAB_MAGIC) o << "slab " << s << " magic; ";
        if (s->bucket != b || s->pool != p) o << "slab " << s << " owner; ";
        int32_t n = 0;
        // The chain ends at null. The bound on n stops a chain that loops: with 4 elements the
        // walk ends at n = 5, which cannot match a valid free count.
        for (auto *e = static_cast<kgs_element_t *>(s->first_free); e && n <= s->element_count;
             e = reinterpret_cast<kgs_element_t *>(e->link.next_kggrlk)) {
          // The state shares its word with the size, so the size bits are masked off before
          // comparing.
          if ((e->state & KGS_STATE_BITS) != KGS_FREE) o << "slab " << s << " chain holds state " << e->state << "; ";
          ++n;
        }
        if (n != s->free_count) o << "slab " << s << " chain " << n << " count " << s->free_count << "; ";
        if (s->free_count < 0 || s->free_count > s->element_count) o << "slab " << s << " free count; ";
        if (l.state == KGS_SLAB_EMPTY && s->free_count != s->element_count) o << "empty slab " << s << " in use; ";
        if (l.state == KGS_SLAB_FULL && s->free_count != 0) o << "full slab " << s << " has free; ";
        // A slab here must be partly used: with 8 elements, 1 to 7 may be free. Slabs on the
        // wanted list have no such rule and get just the general range check above.
        if (l.state == KGS_SLAB_AVAIL && (s->free_count == 0 || s->free_count == s->element_count))
          o << "avail slab " << s << " count " << s->free_count << "; ";
        // A slab costs its data plus its bookkeeping: the array header and one descriptor per
        // element, whether in use or free.
        sum += uint64_t(p->slab_size) + sizeof(kgs_elements_array_t) + sizeof(kgs_element_t) * uint64_t(s->element_count);
      }
    }
  }
  // Large pieces are on none of the bucket lists, so their share comes from the pool's own
  // counter.
  if (p->size != sum + p->large_size) o << "pool size " << p->size << " vs " << sum << " + " << p->large_size << "; ";
  return o.str();
}

// The allocation list sound, every entry allocated, the size their sum.
inline std::string check_heap(kgsmp *ctx, kgs_heap_t *h) {
  std::ostringstream o;
  if (h->magic != KGS_HEAP_MAGIC) return "heap magic";
  if (!kggr_verify(ctx, &h->alloc_list, 0, nullptr, nullptr)) return "allocation list broken";
  // The links of this list are checked but it is not walked; large pieces also appear on the
  // allocation list, where their sizes are added.
  if (!kggr_verify(ctx, &h->large_list, 0, nullptr, nullptr)) return "large list broken";
  uint64_t sum = 0;
  for (kggrlk *k = h->alloc_list.anchor_kggrhd.next_kggrlk; k != &h->alloc_list.anchor_kggrhd; k = k->next_kggrlk) {
    // The list links point to the link member inside an element, so its offset is subtracted to
    // reach the element.
    auto *e = reinterpret_cast<kgs_element_t *>(reinterpret_cast<char *>(k) - offsetof(kgs_element_t, link));
    uint32_t st = e->state & KGS_STATE_BITS;
    // A large piece begins with an element, which allows the cast. It skips the slab checks below,
    // as they apply to small elements.
    if (st == KGS_LARGE) {
      sum += reinterpret_cast<kgs_large_t *>(e)->requested;
      continue;
    }
    if (st != KGS_TEMP && st != KGS_PERM) o << "element " << e << " state " << e->state << "; ";
    int32_t ss = e->slab->state;
    // An allocated element means its slab cannot be empty, so that state is reported along with
    // any unknown one.
    if (ss != KGS_SLAB_AVAIL && ss != KGS_SLAB_FULL && ss != KGS_SLAB_WANTED)
      o << "element " << e << " on slab in state " << ss << "; ";
    sum += e->state & KGS_SIZE_BITS;
  }
  // The size counts the bytes asked for: an element of 30 and a large piece of 80000 must give
  // 80030.
  if (sum != h->size) o << "heap size " << h->size << " vs " << sum << "; ";
  return o.str();
}

// Process-private pools over a private buddy instance.
struct Arena {
  kgsmp *ctx;
  kgt_table_t *table;
  kgb_instance_t inst{};
  void *blobs;
  // Blocks handed out by pool_memory, freed in the destructor; callers must not free them.
  std::vector<void *> memory;
  static constexpr size_t kTable = KGT_HEADER_SIZE + 64 * sizeof(kgt_entry_t);
  static constexpr size_t kBlobs = 64 * sizeof(kgs_blob_slot_t);

  // The bool is not used. The context is left pointing at this arena's table, instance and blob
  // table, so the context must outlive the arena and can serve one arena at a time.
  Arena(kgsmp *c, bool) : ctx(c) {
    table = static_cast<kgt_table_t *>(qt::heap_alloc(kTable, "kgt table"));
    kgt_init(ctx, table, kTable, 0, 65536);
    ctx->kgt_pga_table_ = table;
    kgb_params_t p{1, 65536, 0x3FFFFFFFFFFFFFFFull, 1 << 20, 0, 0, nullptr};
    kgb_create(ctx, &inst, &p);
    ctx->kgs_pga_instance_ = &inst;
    blobs = qt::heap_alloc(kBlobs, "blob table");
    kgs_setup_blobs(ctx, blobs, kBlobs, 1);
  }
  ~Arena() {
    // The instance is destroyed first, while the address table is still installed and the pools'
    // memory still exists. The context's pointers are cleared before the tables behind them are
    // freed.
    kgb_destroy(ctx, &inst);
    ctx->kgt_pga_table_ = nullptr;
    ctx->kgs_pga_instance_ = nullptr;
    ctx->kgs_pga_control_ = nullptr;
    for (void *m : memory) qt::heap_free(m, "pool");
    qt::heap_free(blobs, "blob table");
    qt::heap_free(table, "kgt table");
  }
  void *pool_memory(int n = 1) {
    memory.push_back(qt::heap_alloc(KGS_POOL_SIZE * size_t(n), "pool"));
    return memory.back();
  }
  // n consecutive pools; the handle of the first.
  uintptr_t pools(int n, uint32_t flags, const int32_t *sizes = nullptr, uint64_t quota = 0) {
    char *m = static_cast<char *>(pool_memory(n));
    uintptr_t first = 0;
    // Counting down makes the lowest pool the last one created, so first ends up as its handle.
    // For n = 3 the offsets are 2, 1 and 0 times KGS_POOL_SIZE.
    for (int i = n - 1; i >= 0; --i) {
      uintptr_t w = reinterpret_cast<uintptr_t>(m + size_t(i) * KGS_POOL_SIZE);
      // w goes in as the raw address of the pool's memory and comes back as its handle.
      // KGS_POOL_PGA is added to the caller's flags because the instance is process-private.
      kgs_create_pool(ctx, &w, sizes, flags | KGS_POOL_PGA, &inst, quota);
      first = w;
    }
    return first;
  }
  uintptr_t pool(uint32_t flags, const int32_t *sizes, uint64_t quota = 0) { return pools(1, flags, sizes, quota); }
};

}  // namespace kgstest

#endif
