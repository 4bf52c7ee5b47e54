// Granules moving between shared pools: no-access chunks covering memory
// another pool owns, reserved granules waiting on a pool root, reserved
// regions inside a heap, and the pool operation state the host keeps.
#ifndef QUILL_KERNEL_KGHGRAN_H
#define QUILL_KERNEL_KGHGRAN_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgh.h"
#include "kernel/kghpool.h"

extern "C" {

// No-access chunk (class 5): its memory after the header belongs to another
// pool; the node links it on its granule's partial list.
struct kghnac {
  kghword hdr;
  kghchk *prev;
  kghlst node;
};
inline constexpr uint32_t KGH_NACHDR = sizeof(kghnac);
static_assert(offsetof(kghnac, node) == offsetof(kghfree, node), "no-access and free chunks share the node");

// The statistics flag of no-access memory, and its comment.
inline constexpr uint32_t KGH_NOACC_STAT = 0x10000000u;
extern const char *const kgh_noaccess_comment;
const char *kgh_get_noaccess_comment(void);

void *kghrange_check(kgsmp *ctx, kghds *heap, void *chunk, void *addr, size_t size, size_t *soff, size_t *eoff);
void kghadd_noacc_ex(kgsmp *ctx, kghre *re, kghds *heap, void *granule, size_t size);
int kghfree_noaccess(kgsmp *ctx, kghre *re, kghds *heap, void *granule, void *addr, size_t size);

// Reserved stopper: bounds a reserved region; the mark is its sixth word.
struct kghstop {
  kghword hdr;
  kghchk *prev;
  const char *cmt;
  kghlst node;               // on the LRU descriptor's region list; the end stopper's points to itself
  kghword mark;
};
inline constexpr uint32_t KGH_STOPSZ = sizeof(kghstop);
inline constexpr kghword KGH_STOPMARK = 0x41f0f1cd;
static_assert(KGH_STOPSZ == 6 * KGH_WORD && offsetof(kghstop, mark) == 5 * KGH_WORD, "stopper of six words");
// Region sizes: the smallest free chunk a region gets for a small request;
// the least chunk asked of the heap (free chunk and two stoppers, less the
// chunk's own header); below that less one a request is raised to the least.
inline constexpr uint32_t KGH_RSV_MINFREE = 65324;
inline constexpr uint32_t KGH_RSV_WANT_EXTRA = 2 * KGH_STOPSZ - KGH_FRBHDR;
inline constexpr uint32_t KGH_RSV_MINWANT = KGH_RSV_MINFREE + KGH_RSV_WANT_EXTRA;
inline constexpr uint32_t KGH_RSV_LEAST = KGH_RSV_MINWANT - 2 * KGH_STOPSZ;   // free bytes at least
extern const char kgh_rsv_stopper_comment[];

// Reserve settings and reserved granules.
void kghpool_set_rsvpct(kgsmp *ctx, kghds *root, uint32_t pct);
uint32_t kghpool_get_rsvpct(kgsmp *ctx, kghds *root);
void kghpool_set_rsvmin(kgsmp *ctx, kghds *root, uint32_t size);
uint32_t kghpool_get_rsvmin(kgsmp *ctx, kghds *root);
uint32_t kghpool_get_reserve_count(kgsmp *ctx, kghds *root);
uint32_t kgh_count_reserved_extents(kgsmp *ctx, kghds *root);
int kgh_check_reserved_list(kghds *root);
void kghreserve_extent(kgsmp *ctx, kghds *root, void *granule);
void *kghget_reserved_extent(kgsmp *ctx, kghre *re, kghds *heap, size_t size, int force);
void *kghadd_reserved_extent(kgsmp *ctx, kghds *root, kghds *heap, size_t *sizew, int quiesce, int force,
                             void *expected);
void *kghunreserve_extent(kgsmp *ctx, kghds *root);
void *kghremove_reserved(kgsmp *ctx, kghds *root, void **out);
void kghrsv(kgsmp *ctx, kghds *heap, size_t size, uint32_t minimum);
void kgh_remove_reserved(kgsmp *ctx, kghre *re, kghds *heap, void *extent);

// Pool operation state, kept for the host.
uint32_t kghpool_start_reserve(kgsmp *ctx, kghds *root, uint32_t target);
uint32_t kghpool_start_quiesce(kgsmp *ctx, kghds *root, uint32_t target);
uint32_t kghpool_start_alloc(kgsmp *ctx, kghds *root);
uint32_t kghpool_start_shrink(kgsmp *ctx, kghds *root);
void kghpool_continue_op(kgsmp *ctx, kghds *root);
void kghpool_cancel_op(kgsmp *ctx, kghds *root);
void kghpool_end_op(kgsmp *ctx, kghds *root);
void kghpool_save_size(kgsmp *ctx, kghds *root);
void kghpool_set_status(kgsmp *ctx, kghds *root, uint32_t status);
uint32_t kghpool_get_status(kgsmp *ctx, kghds *root);
void kghpool_set_target_count(kgsmp *ctx, kghds *root, uint32_t n);
uint32_t kghpool_get_target_count(kgsmp *ctx, kghds *root);
uint32_t kghpool_get_cursiz(kgsmp *ctx, kghds *root);
uint8_t kghpool_get_op(kgsmp *ctx, kghds *root);
uint32_t kghpool_get_quiescing_count(kgsmp *ctx, kghds *root);

// Growth by granules.
kghds *kghchoose_grow(kgsmp *ctx, kghre *re, kghds *root, int peek);
void kghsmf(kgsmp *ctx, kghds *heap, uint32_t size);
void *kghext_numa(kgsmp *ctx, kghds *src, kghds *root, size_t want, size_t minsz, uint32_t flags, uintptr_t key,
                  const char *comment);
void kghaddex_first(kgsmp *ctx, kghds *heap, void *mem, size_t size);

// Quiescing, pieces and granules entering a pool.
int kghcheck_extent_free(kgsmp *ctx, kghds *heap, void *granule, int java);
int kghquiesceable_extent_chkpin(kgsmp *ctx, kghds *heap, void *granule);
int kghcheck_extent_in_heap(kgsmp *ctx, kghds *root, void *granule);
int kghquiesceable_extent(kgsmp *ctx, kghds *root, void *granule, uint32_t *outfree, void *ignored, int mode);
int kghrecr_quiesce(kgsmp *ctx, kghds *heap, kghre *re, void *chunk);
int kghquiesce_regular_extent(kgsmp *ctx, kghds *heap, void *granule);
void kghfree_extent(kgsmp *ctx, kghds *heap, kghre *re, void *granule, int java);
void kghremove_quiesced(kgsmp *ctx, kghds *root, kghre *re, void *granule);
int kghquiesce_next_extent(kgsmp *ctx, kghds *root, void **out);
int kghquiesce_extent(kgsmp *ctx, kghds *root, void *granule, uint32_t *out);
void kghunquiesce_extent(kgsmp *ctx, kghds *root, void *granule);
int kgh_regular_next_free(kgsmp *ctx, kghds *heap, void *granule, size_t unit, uintptr_t *outa, size_t *outn);
int kgh_regular_top_next_free(kgsmp *ctx, kghds *heap, void *granule, size_t unit, uintptr_t *outa, size_t *outn);
int kgh_next_free(kgsmp *ctx, kghds *root, void *granule, uint32_t minimum, uint32_t unit, uintptr_t *outa,
                  size_t *outn);
void kghnwaex(kgsmp *ctx, kghds *heap, void *granule, size_t size);
void kghaex(kgsmp *ctx, kghds *heap, void *granule, size_t size);
void kghconsume_chunk(kgsmp *ctx, kghds *root, void *granule, void *addr, size_t size);
uint32_t kgh_free_extents(kgsmp *ctx, kghds *heap);
uint32_t kgh_count_free_extents(kgsmp *ctx, kghds *root);
void kghpool_update_sim(kgsmp *ctx, kghds *root, uint64_t a, uint64_t b);
void kgh_subtract_extent_chunks(kgsmp *ctx, kghds *heap, void *extent);

int kghfindchunk(kgsmp *ctx, kghds *heap, const void *addr, void **user, uint32_t *cls, size_t *usable, void **inner,
                 size_t *innersz);

// Granule layout map: bit i of the map is unit i of the granule.
void kgh_set_bitmap_of_extent(kgsmp *ctx, void *granule, uint8_t *bitmap, uint32_t unit);
void kgh_bitmap_of_extent(kgsmp *ctx, void *granule, uint8_t *bitmap, uint32_t unit, size_t gransz);
void kgh_dump_extent(kgsmp *ctx, kghds *root, void *granule, uint8_t *bitmap, uint32_t unit, size_t gransz);

// Java pages: one page per allocation, its payload at page + KGH_JOFF. An
// allocated page starts with KGH_JMARK, then the extent header and the
// freeable chunk header end where the payload begins.
inline constexpr uint32_t KGH_JPAGE = 4096;
inline constexpr uint32_t KGH_JOFF = 64;
inline constexpr uint32_t KGH_JPAYLOAD = KGH_JPAGE - KGH_JOFF;
inline constexpr uint32_t KGH_JCHK = KGH_JOFF - KGH_FRBHDR;   // chunk header in the page
inline constexpr uint32_t KGH_JEXT = KGH_JCHK - KGH_EXTHDR;   // extent header in the page
inline constexpr kghword KGH_JMARK = 0xfefeffff;
inline constexpr size_t KGH_JMAXGRAN = 0x40000000;
static_assert(KGH_JEXT >= KGH_WORD, "the allocated mark lies before the extent header");
static_assert(KGH_JPAYLOAD == 4032, "java payloads are 4032 bytes");

// Page map of a java granule: two state bits per page (bit 0 the first half
// belongs to the pool, bit 1 the second); states set before the map's own
// pages are in hand wait in the staging table.
inline constexpr uint32_t KGH_JSTAGED = 32;
inline constexpr uint32_t KGH_JMAPPAGES = (uint32_t)(((KGH_JMAXGRAN >> 14) + 0xfff) >> 12);
struct kghjstg {
  uint32_t page;
  uint8_t state;
};
struct kghjmap {
  uint32_t ready;
  uint32_t nstaged;
  kghjstg staged[KGH_JSTAGED];
  uint32_t have;
  uint32_t need;
  uint8_t *pages[KGH_JMAPPAGES];
};
// A java pool subpool's free pages, kept at the end of its subpool block.
struct kghjfl {
  kghlst head;
  uint32_t nfree;
  uint32_t nalloc;
};
static_assert(KGH_SPB_LIST + sizeof(kghjfl) <= KGH_SPB_SIZE, "the free page list fits the subpool block");
extern const char kgh_java_granule_comment[];

void *kghgjex(kgsmp *ctx, kghre *re, kghds *heap, uint32_t spn, size_t *outsz, uintptr_t key, void *ignored,
              uint32_t flags);
void *kghalloc_java_page(kgsmp *ctx, kghre *re, kghds *heap, uint32_t spn, kghds *root, void *ignored, uintptr_t key,
                         const char *name);
void *kghaddjch(kgsmp *ctx, kghds *heap, uint32_t flags, const char *comment);
void kghfjex(kgsmp *ctx, kghre *re, kghds *heap, void **rtn, uint32_t flags, void *extent);
void kghfree_java_page(kgsmp *ctx, kghre *re, kghds *heap, kghds *top, int mode, const char *name);
void kghaddjex(kgsmp *ctx, kghre *re, kghds *heap);
void kghconsume_java_chunk(kgsmp *ctx, kghds *heap, kghre *re, void *granule, void *addr, size_t size);
uint8_t *kgh_get_java_access_ptr(kgsmp *ctx, kghjmap *map, uint32_t page);
void kgh_javamap_check_fully_alloc(kgsmp *ctx, kghjmap *map);
int kgh_javamap_is_map_page(kgsmp *ctx, kghjmap *map, void *page);
void kgh_find_free_javapages(kgsmp *ctx, kghds *heap, kghjmap *map, void *granule, uint32_t *idx, uint32_t *first,
                             uint32_t *count);
int kgh_java_extent_freeable(kgsmp *ctx, kghds *heap, void *granule);
int kghquiesce_java_extent(kgsmp *ctx, kghds *heap, void *granule);
int kghcheck_java_extent_free(kgsmp *ctx, kghds *heap, void *granule);
int kghquiesceable_java_extent_chkpin(kgsmp *ctx, kghds *heap, void *granule);
void kghunquiesce_java_extent(kgsmp *ctx, kghds *heap, void *granule);
int kgh_java_next_free(kgsmp *ctx, kghds *heap, void *granule, size_t unit, uintptr_t *outa, size_t *outn);
int kgh_java_top_next_free(kgsmp *ctx, kghds *heap, void *granule, size_t unit, uintptr_t *outa, size_t *outn);
void kghjscn(kgsmp *ctx, kghds *heap, kghscncb_t cb, void *arg);
// The chunk on an allocated java page: its owning heap, kind text, comment
// (at most 15 characters into a 16-byte buffer), type and size; 0 when the
// page holds no chunk that can be described.
int kghjchpeek(kgsmp *ctx, void *page, kghds **heap, const char **kind, char *comment, uint32_t *type, size_t *size);
// Every java page extent of a heap leaves it and goes back (reset, release).
void kgh_free_java_extents(kgsmp *ctx, kghds *heap);
// Pages of a java granule by kind: in use, free, no access, map.
void kgh_java_page_counts(kgsmp *ctx, void *granule, uint32_t counts[4]);
// 1 when the granule belongs to the registered java pool.
int kgh_is_java_granule(kgsmp *ctx, void *granule);

}  // extern "C"

#endif
