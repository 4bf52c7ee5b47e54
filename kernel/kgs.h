// The slab allocator: heaps draw fixed size classes from 64 KiB slabs of
// pools, pools take slabs and large pieces from a buddy instance, and the
// allocator's own records come from blobs. Every multi-step change runs under
// a recovery frame (kernel/kgsrf) so that kgs_recover can repair the work of a
// process killed in the middle of it.
//
// Users hold handle words, never addresses: a handle word is the record's
// address XOR KGS_HANDLE_MASK, and a heap remembers the address of its handle
// word (back), so a handle word may not be copied elsewhere and used there.
#ifndef QUILL_KERNEL_KGS_H
#define QUILL_KERNEL_KGS_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgb.h"
#include "kernel/kggr.h"
#include "kernel/kgsm.h"
#include "kernel/kgsrf.h"
#include "kernel/kgt.h"

extern "C" {

typedef struct kgs_pool_t kgs_pool_t;
typedef struct kgs_bucket_t kgs_bucket_t;
typedef struct kgs_element_t kgs_element_t;

inline constexpr uintptr_t KGS_HANDLE_MASK = uintptr_t(0x3D5A96C3u);

enum : uint32_t {
  KGS_HEAP_MAGIC = 0x81810EEFu,
  KGS_HEAP_DEAD = 0x84840EEFu,
  KGS_POOL_MAGIC = 0x81002931u,
  KGS_SLAB_MAGIC = 0x8128290Fu,
  KGS_BLOB_MAGIC = 0x89A11234u,
  KGS_EXTENT_MAGIC = 0x93394113u,
  KGS_GUARD_HEAD = 0x810EEEF9u,
  KGS_GUARD_TAIL = 0x81013321u,
};

enum : int32_t {
  KGS_BUCKETS = 48,
  KGS_TRANSLATE = 32769,
  KGS_SLAB_SIZE = 65536,
  KGS_MIN_ARRAY = 32,          // element descriptors per array at least
  KGS_BLOB_MAX = 16 << 20,
};

// Heap flags.
enum : uint8_t {
  KGS_HEAP_GUARD = 0x01,
  KGS_HEAP_POISON = 0x02,
  KGS_HEAP_FILL = 0x04,
  KGS_HEAP_SIGNAL_MEMORY = 0x08,
  KGS_HEAP_SIGNAL_LARGE = 0x20,
  KGS_HEAP_SIGNAL_FREE = 0x40,
  KGS_HEAP_ALL_POOLS = 0x80,
};

// Pool flags: creation bits and debug bits.
enum : uint32_t {
  KGS_POOL_RECOVER = 0x001,
  KGS_POOL_PGA = 0x002,
  KGS_POOL_FILL = 0x004,
  KGS_POOL_GUARD = 0x008,
  KGS_POOL_POISON = 0x010,
  KGS_POOL_CHECK_POISON = 0x020,
  KGS_POOL_QUARANTINE = 0x040,
  KGS_POOL_CHECK_LIST = 0x080,
  KGS_POOL_SIGNAL_GUARD = 0x100,
  KGS_POOL_HOLD = 0x200,
};
enum : uint32_t { KGS_POOL_DESTROYED = 32, KGS_POOL_CREATING = 33, KGS_POOL_READY = 34 };

// Slab states (13, vacant, is in kgsrf.h).
enum : int32_t { KGS_SLAB_EMPTY = 9, KGS_SLAB_AVAIL = 10, KGS_SLAB_FULL = 11, KGS_SLAB_WANTED = 12 };

// Element state word: bits 0-22 size (or hold time), 23-30 state, 31 debug.
enum : uint32_t {
  KGS_SIZE_BITS = 0x007FFFFFu,
  KGS_STATE_BITS = 0x7F800000u,
  KGS_DEBUG_BIT = 0x80000000u,
  KGS_FREE = 0,
  KGS_TEMP = 0x00800000u,
  KGS_PERM = 0x01000000u,
  KGS_NO_LEAK = 0x02000000u,
  KGS_MARKED = 0x04000000u,
  KGS_QUARANTINE = 0x08000000u,
  KGS_MARK = 0x10000000u,
  KGS_LARGE = 0x20000000u,
  KGS_HELD = 0x40000000u,
};

// Large piece types.
enum : int32_t { KGS_LARGE_TEMP = 63, KGS_LARGE_NO_LEAK = 64, KGS_LARGE_MARKED = 65, KGS_LARGE_PERM = 66 };

// Flags of kgs_alloc_impl and kgs_alloc_large.
enum : uint32_t { KGS_ALLOC_PERM = 0x1, KGS_ALLOC_ZERO = 0x2, KGS_ALLOC_NOSIGNAL = 0x4 };

// Caller-visible failures (kgesic1 codes).
enum : int32_t {
  KGS_ERR_MEMORY = 4031,
  KGS_ERR_OVERSIZED = 17152,
  KGS_ERR_NOT_FOUND = 17112,
  KGS_ERR_NOT_FREEABLE = 17183,
  KGS_ERR_GUARD = 17114,
};

// A slab heap; a shared heap's record is followed by its latch memory.
struct kgs_heap_t {
  uint32_t magic;
  uint8_t is_pga;
  uint8_t is_stack;
  uint8_t is_active;
  uint8_t recoverable;
  uint8_t pool_count;
  uint8_t flags;
  kgs_pool_t *pool;
  kgs_pool_t *pool_hand;
  kgs_pool_t *pool_end;
  uint64_t size;
  uint64_t quota;
  uint64_t max_size;
  kggrhd alloc_list;           // elements and large pieces, newest first
  uint64_t allocs;
  kgslt *latch;
  const char *lock_point;
  uintptr_t *back;             // the handle word that refers to the heap
  kggrhd large_list;
  char comment[16];
  char source[16];
  uintptr_t child_handle;      // scratch handle while children are destroyed
  kgs_heap_t *parent;
  kggrlk sibling;
  kggrhd children;
};

// Bucket counters, in the order the statistics read them.
enum {
  KGS_ST_QUARANTINED,
  KGS_ST_UNQUARANTINED,
  KGS_ST_COUNTER3,
  KGS_ST_DETACHED,
  KGS_ST_COUNTER5,
  KGS_ST_SLABS_TAKEN,
  KGS_ST_SLABS_FREED,
  KGS_ST_CORRUPTED,
  KGS_ST_WANTED_FREED,
  KGS_ST_SORTS,
  KGS_ST_COUNT
};

struct kgs_bucket_t {
  uint32_t size;
  kggrhd avail;
  uint64_t frees;
  uint64_t sort_pacing;
  kggrhd empty;
  int32_t per_slab;
  int32_t index;
  int32_t array_blob;
  kggrhd full;
  kggrhd wanted;
  kggrhd held;                 // oldest first
  kgslt *latch;                // child of the pool latch; 0 without
  uint64_t stats[KGS_ST_COUNT];
};

struct kgs_pool_t {
  uint32_t magic;
  uint32_t id;
  kgslt *latch;
  uint8_t recover;
  uint8_t is_pga;
  uint32_t flags;
  uint32_t state;
  uint32_t max_size;
  uint32_t free_state;         // state word of free descriptors
  uint32_t corruption;
  uint32_t slab_size;
  uint32_t is_active;
  int32_t heap_blob;
  int32_t active_buckets;
  int32_t scavenge_cursor;
  uint64_t size;
  uint64_t large_size;
  uint64_t quota;
  kgb_instance_t *buddy;
  kgs_memset_t safe_memset;
  uint64_t forced_unholds;
  uint64_t attaches;
  uint64_t detaches;
  uint32_t detach_max;
  uint32_t histogram[64];
  uint64_t parallel_attaches;
  uint64_t parallel_detaches;
  uint32_t parallel_detach_max;
  uint32_t parallel_histogram[64];
  kgs_bucket_t buckets[KGS_BUCKETS];
  kgs_bucket_t *kgsp_translate[KGS_TRANSLATE];   // entry i serves 8i-7 .. 8i bytes
};

// Element descriptor. While free, link.next_kggrlk is the next free
// descriptor and link.prev_kggrlk the element's address; otherwise link is
// the link of the list the descriptor is on.
struct kgs_element_t {
  const char *comment;
  kgs_slab_control_t *slab;    // 0 in a large descriptor
  uint32_t state;
  kggrlk link;
};

// Header of an element descriptor array (a blob).
struct kgs_elements_array_t {
  kgs_slab_control_t *slab;
  uintptr_t spare;
};

// Header of a blob; the user's record follows it.
struct kgs_blob_t {
  kgs_blob_extent_t *extent;
  kgs_blob_t *next;            // next free blob, 0 ends the chain
};

// A slot of a blob control table. Slot 0 also holds the table's slot count
// and its latches-created flag.
struct kgs_blob_slot_t {
  uint32_t magic;
  uint32_t slot_count;
  uint32_t latches_created;
  uint8_t is_pga;
  kgslt *latch;
  void *latch_memory;
  uint32_t blob_size;          // header included; 0 = slot not in use
  int32_t index;
  kgb_instance_t *buddy;
  uint64_t extent_size;
  uint64_t min_extent;
  kggrhd free_list;            // extents with a free blob
  kggrhd full_list;
};

struct kgs_control_t {
  kgs_blob_slot_t slots[1];    // slot count slots
};

// Sizes that count pointers, from the real records.
inline constexpr size_t KGS_ELEMENT_SIZE = sizeof(kgs_element_t);
inline constexpr size_t KGS_ARRAY_HEADER = sizeof(kgs_elements_array_t);
inline constexpr size_t KGS_HEAP_SIZE = sizeof(kgs_heap_t);
inline constexpr size_t KGS_POOL_SIZE = sizeof(kgs_pool_t);
inline constexpr size_t KGS_BLOB_HEADER = sizeof(kgs_blob_t);

// Handles.
inline uintptr_t kgs_encode(const void *p) { return reinterpret_cast<uintptr_t>(p) ^ KGS_HANDLE_MASK; }
inline kgs_heap_t *kgs_heap_of(uintptr_t word) { return reinterpret_cast<kgs_heap_t *>(word ^ KGS_HANDLE_MASK); }
inline kgs_pool_t *kgs_pool_of(uintptr_t word) { return reinterpret_cast<kgs_pool_t *>(word ^ KGS_HANDLE_MASK); }

// Set-up, pools and latches.
void kgs_setup_blobs(kgsmp *ctx, void *memory, uint64_t bytes, uint32_t pga);
void kgs_init_sga(void);
void kgs_setup_blob_latches(kgsmp *ctx);
void kgs_latch_cleanup(void);
int kgs_create_pool(kgsmp *ctx, uintptr_t *word, const int32_t *sizes, uint32_t flags, kgb_instance_t *buddy,
                    uint64_t quota);
int kgs_create_pool_locks(kgsmp *ctx, uintptr_t pool, void *latch_memory);
int kgs_destroy_pool(kgsmp *ctx, uintptr_t *word);
void kgs_create_latch(kgsmp *ctx, kgslt *guard, kgslt *parent, kgslt **result, void *memory);
void kgs_delete_latch(kgsmp *ctx, kgslt *guard, kgslt *parent, kgslt **result);
void kgs_swap_to_bucket(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *bucket);
void kgs_swap_to_pool(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *bucket);

// Elements.
void *kgs_alloc_impl(kgsmp *ctx, void **out, uint64_t size, const char *comment, uintptr_t *handle, uint32_t flags);
int kgs_free_impl(kgsmp *ctx, void **pointer, const char *comment, uintptr_t *handle);
int kgs_free_element(kgsmp *ctx, kgs_heap_t *heap, kgs_element_t *element, void **pointer, const char *comment,
                     int pool_locked);
int kgs_find_element(kgsmp *ctx, const void *address, kgs_element_t **out, int pga);
kgs_bucket_t *kgs_find_bucket(kgsmp *ctx, kgs_pool_t *pool, uint32_t size);
void kgs_sort_bucket(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *bucket);
void kgs_make_free(kgsmp *ctx, void *unused, kgs_element_t *element, kgs_slab_control_t **slab_slot);
void kgs_fixup(kgs_pool_t *pool, kgs_slab_control_t *slab, kgs_element_t *element, kgs_heap_t *heap);
void kgs_memset(void *address, int byte, uint64_t length);

// Slabs.
int kgs_alloc_slab(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *bucket);
int kgs_scavenge_slab(kgsmp *ctx, kgs_pool_t *pool, kgs_bucket_t *bucket, kgs_slab_control_t **slab_slot);
int kgs_redeploy_slab(kgsmp *ctx, kgs_slab_control_t *slab, kgs_bucket_t *from, kgs_bucket_t *to,
                      kgs_slab_control_t **slab_slot);
void kgs_move_slab(kgsmp *ctx, kgs_slab_control_t *slab, int32_t state);
void kgs_fixup_slab(kgsmp *ctx, kgs_slab_control_t **slab_slot);
void kgs_free_slab(kgsmp *ctx, kgs_pool_t *pool, kgs_slab_control_t *slab, kggrhd *list,
                   kgs_slab_control_t **slab_slot);
void kgs_release_slabs(kgsmp *ctx, kgs_pool_t *pool, kggrhd *list);
int32_t kgs_free_empty_slabs(kgsmp *ctx, uintptr_t pool);
int kgs_alloc_elements_array(kgsmp *ctx, uint32_t pga, kgs_slab_control_t *slab, int32_t blob_index);
void kgs_free_elements_array(kgsmp *ctx, uint32_t pga, kgs_slab_control_t *slab);

// Large pieces and blobs.
int kgs_alloc_large(kgsmp *ctx, void **out, uint64_t size, const char *comment, kgs_heap_t *heap, uint32_t flags);
int kgs_free_large(kgsmp *ctx, void **pointer, kgs_heap_t *heap, int pool_locked);
kgs_large_t *kgs_find_large(kgsmp *ctx, kgs_heap_t *heap, const void *address);
int kgs_detach_large(kgsmp *ctx, kgs_heap_t *heap, uint64_t *freed);
int32_t kgs_find_blob(kgsmp *ctx, uint64_t record_size, uint32_t pga);
void kgs_blob_alloc(kgsmp *ctx, void **out, int32_t index, uint32_t pga);
void kgs_blob_free(kgsmp *ctx, void **pointer, int32_t index, uint32_t pga);
kgs_blob_extent_t *kgs_get_blobs(kgsmp *ctx, kgs_blob_slot_t *slot, uint32_t pga, kgs_recovery_t *frame);
void kgs_move_blobs(kgsmp *ctx, kgs_blob_slot_t *slot, kgs_blob_extent_t *extent, int32_t direction,
                    kgs_recovery_t *frame);
void kgs_free_blobs(kgsmp *ctx, kgs_blob_slot_t *slot, kgs_blob_extent_t *extent, kgs_recovery_t *frame);
void kgs_add_blobs(kgsmp *ctx, kggrhd *list, uint64_t *free_bytes, uint64_t *total_bytes, uint32_t blob_size);

// Heaps.
int kgs_create_top_heap_impl(kgsmp *ctx, uintptr_t *handle, const char *name, const char *source, uint32_t flags,
                             uintptr_t pool, uint32_t pool_count);
int kgs_create_heap_impl(kgsmp *ctx, uintptr_t *handle, const char *name, const char *source, uint32_t flags,
                         uintptr_t *parent);
int kgs_create_generic(kgsmp *ctx, uintptr_t *handle, kgs_heap_t **result, const char *name, const char *source,
                       uint32_t flags, kgs_pool_t *pool, uint32_t pool_count);
int kgs_destroy_heap(kgsmp *ctx, uintptr_t *handle, uint64_t *freed);
int kgs_destroy_child_heaps(kgsmp *ctx, uintptr_t *handle, uint64_t *freed);
void kgs_destroy_children(kgsmp *ctx, kgs_heap_t *heap, uint64_t *freed);
int kgs_detach_loop(kgsmp *ctx, void **cursor, uintptr_t *handle, kgs_heap_t *heap, void **record,
                    uint64_t *freed, int nocheck);
int kgs_is_free_heap(uintptr_t *handle);

// Sizes, queries, debug settings.
uint32_t kgs_final_size(uint32_t size, uint32_t slab_size);
int kgs_get_size_list(kgsmp *ctx, kgs_pool_t *pool, const int32_t *wanted, uint32_t *out, uint32_t pga);
uint32_t kgs_histo_index(uint64_t value);
int kgs_is_heap_locked(kgsmp *ctx, kgs_heap_t *heap);
int kgs_is_pool_locked(kgsmp *ctx, kgs_pool_t *pool);
uint32_t kgs_translate_event(uint32_t level, uint32_t flags, uint32_t pga);

// Quarantine and held elements.
void kgs_quarantine(kgsmp *ctx, kgs_slab_control_t *slab, kgs_bucket_t *bucket, kgs_element_t *element);
int kgs_hold(kgsmp *ctx, kgs_heap_t *heap, kgs_element_t *element, void **pointer, const char *comment,
             int pool_locked);
void kgs_unhold(kgsmp *ctx, kgs_bucket_t *bucket);
// Quarantined elements back in use: one element, every slab of one bucket
// list, or a whole pool (its handle word; 1, or 0 for a null or bad pool).
void kgs_unquarantine(kgsmp *ctx, kgs_pool_t *pool, kgs_slab_control_t *slab, kgs_element_t *element);
void kgs_unquarantine_slab_list(kgsmp *ctx, kgs_pool_t *pool, kggrhd *list);
int kgs_unquarantine_pool(kgsmp *ctx, uintptr_t handle);

// Checks.
int kgs_check_embed(kgsmp *ctx, kgs_element_t *element, const void *memory, uint32_t size, kgs_heap_t *heap,
                    int32_t *heap_line);
int kgs_check_poison(kgsmp *ctx, const void *address, uint32_t length);
int kgs_memcmp(const void *a, const void *b, uint64_t length);

// Dumps and comment digest.
void kgs_dump_heap_header(kgsmp *ctx, kgs_heap_t *heap);
void kgs_dump_debug(kgsmp *ctx, kgs_heap_t *heap);
void kgs_dump_element(kgsmp *ctx, void *descriptor, uint32_t with_memory);
void kgs_dump_neighbors(kgsmp *ctx, kgs_element_t *element);
void kgs_dump_embed(kgsmp *ctx, kgs_element_t *element);
void kgs_dump_area(kgsmp *ctx, const void *address, uint64_t length);
const char *kgs_get_state(kgsmp *ctx, kgs_element_t *element);
const char *kgs_get_large_state(kgsmp *ctx, kgs_large_t *large);
const char *kgs_digest(kgsmp *ctx, const char *comment, uint32_t *length, const char **file);

}  // extern "C"


extern "C" {

// The scratch stack (normal mode): a record header, then the payload.
struct kgs_stack_record_t {
  const char *comment;
  kgs_stack_record_t *prev;    // 0 for the stack's first record
  kgs_stack_record_t *next;    // the next allocation or the free spot
  uint16_t depth;              // error-frame depth of the allocation
  uint16_t flags;
  uint32_t remaining;          // room left in the extent behind this record
};
enum : uint16_t { KGS_STACK_NEW_EXTENT = 0x0001, KGS_STACK_INDIRECT = 0x0002 };
inline constexpr uint32_t KGS_STACK_HEADER = sizeof(kgs_stack_record_t);
// Every record leaves more than this behind it: a header and one word.
inline constexpr uint32_t KGS_STACK_MIN_LEFT = KGS_STACK_HEADER + sizeof(void *);
inline constexpr uint32_t KGS_STACK_MAX_CARVED = 21845;
inline constexpr int32_t KGS_STACK_MAX_DEPTH = 65534;
// The stack's words in the process area.
struct kgs_stack_state_t {
  uint32_t debug;
  kgs_stack_record_t *top;     // the free spot; 0 before the first extent
  uint32_t remaining;
  uintptr_t *heap;             // handle word of the declared heap
};

int kgs_stack_declare(kgsmp *ctx, uintptr_t *handle, uint32_t debug);
void *kgs_stack_alloc_impl(kgsmp *ctx, uint32_t size, const char *comment);
int kgs_stack_free(kgsmp *ctx, void *address, const char *comment);
int kgs_stack_pop(kgsmp *ctx, int32_t depth);
int kgs_stack_dump(kgsmp *ctx, uint32_t with_heap);
int kgs_recover_stack_alloc(kgsmp *ctx, kgs_recovery_t *frame);
int kgs_recover_stack_free(kgsmp *ctx, kgs_recovery_t *frame);
int kgs_dump_heap(kgsmp *ctx, uintptr_t *handle, uint32_t level, int32_t limit, uint32_t recurse);
int kgs_dump_pool(kgsmp *ctx, uintptr_t pool);
int kgs_dump_alloc(kgsmp *ctx, uintptr_t *handle, const void *address, uint32_t neighbours);
void kgs_dump_blobs(kgsmp *ctx, uint32_t pga);

// Marks: a reset frees what is perm, marked or a mark since the mark.
uintptr_t kgs_mark_heap(kgsmp *ctx, uintptr_t *handle);
uintptr_t kgs_top_mark(kgsmp *ctx, uintptr_t *handle);
int kgs_reset_heap(kgsmp *ctx, uintptr_t *handle, uintptr_t mark);
int kgs_mark_area(kgsmp *ctx, uintptr_t *handle, void *address);
int kgs_mark_large(kgsmp *ctx, kgs_heap_t *heap, void *address);
int kgs_mark_no_leak(kgsmp *ctx, uintptr_t *handle, void *address);
int kgs_mark_large_no_leak(kgsmp *ctx, kgs_heap_t *heap, void *address);

// Traversal: every live allocation of a heap (children first when asked);
// kind is "permanent" or "freeable", name at most 4 characters.
typedef void (*kgs_traverse_cb_t)(kgsmp *ctx, void *cb_ctx, uintptr_t *handle, void *address, uint32_t size,
                                  const char *kind, const char *name, const char *file);
void kgs_traverse_heap(kgsmp *ctx, uintptr_t *handle, kgs_traverse_cb_t callback, void *cb_ctx, uint32_t recurse);
// The name (4 characters at most) and file a traversal passes for a comment.
void kgs_name_file(kgsmp *ctx, const char *comment, char name[5], char file[120]);

// Statistics. The pool record is an image of 32-bit words.
struct kgs_heap_stats_t {
  char name[16];
  uintptr_t *parent;           // the parent's handle word, 0 for a top heap
  uint32_t is_stack;
  uint64_t allocs;
  uint64_t count;              // large pieces count twice: both lists hold them
  uint64_t quota;
  uint64_t size;
  uint64_t max_size;
};
#pragma pack(push, 4)
struct kgs_bucket_stats_t {
  uint64_t quarantined, unquarantined, corrupted, sort_pacing, counter3;
  uint64_t frees, detached, counter5, slabs_taken, slabs_freed, wanted_freed, sorts;
  uint64_t free_elements;      // 0 unless asked for
  uint32_t empty, avail, full, wanted;
  uint32_t element_size;
};
struct kgs_pool_stats_t {
  uint32_t active_buckets;
  uint32_t descriptor_size;
  uint32_t max_size;
  uint64_t forced_unholds, attaches, detaches, size, large_size, quota;
  uint32_t detach_max;
  uint64_t parallel_attaches, parallel_detaches;
  uint32_t parallel_detach_max;
  uint32_t histogram[64];
  uint32_t parallel_histogram[64];
  kgs_bucket_stats_t buckets[KGS_BUCKETS];
};
#pragma pack(pop)
int kgs_get_heap_stats(kgsmp *ctx, uintptr_t *handle, kgs_heap_stats_t *out, uint32_t recurse);
int kgs_get_pool_stats(kgsmp *ctx, uintptr_t pool, kgs_pool_stats_t *out, uint32_t flags);
uint64_t kgs_count_free(kgsmp *ctx, kggrhd *list);
uint32_t kgs_find_size(kgsmp *ctx, uintptr_t *handle, const void *address);
uint32_t kgs_find_large_size(kgsmp *ctx, kgs_heap_t *heap, const void *address);

// Debug settings, quotas, wanted ranges and the poison pattern.
int kgs_set_heap_flags(kgsmp *ctx, uintptr_t *handle, uint32_t flags);
int kgs_set_heap_quota(kgsmp *ctx, uintptr_t *handle, uint32_t low, uint32_t high);
int kgs_set_pool_debug(kgsmp *ctx, uintptr_t pool, uint32_t flags);
int kgs_set_wanted(kgsmp *ctx, uintptr_t pool, void *address, uint32_t len_low, uint32_t len_high, uint32_t wanted);
void kgs_init_poison(void *address, int32_t length);
void kgs_set_poison(kgsmp *ctx, const void *address, uint32_t length);

// Heaps over the process allocator: a header before each allocation.
struct kgs_libc_header_t {
  uint64_t size;               // as requested
  uint32_t state;
  uint32_t guard;
  kggrlk link;
  const char *comment;
};
inline constexpr uint32_t KGS_LIBC_HEADER = sizeof(kgs_libc_header_t);
inline constexpr uint32_t KGS_LIBC_GUARD = 0xFEEDFACEu;
enum : uint32_t { KGS_LIBC_TEMP = 0x20, KGS_LIBC_PERM = 0x21, KGS_LIBC_MARKED = 0x22, KGS_LIBC_MARK = 0x23 };
int kgs_libc_create_heap(kgsmp *ctx, uintptr_t *handle, const char *comment, uint32_t quota_low, uint32_t quota_high,
                         uint32_t is_stack, uintptr_t *parent);
int kgs_libc_destroy_heap(kgsmp *ctx, uintptr_t *handle, uint64_t *result);
void *kgs_libc_alloc(kgsmp *ctx, void **out, uint32_t size, const char *comment, uintptr_t *handle, uint32_t flags);
int kgs_libc_free(kgsmp *ctx, void **pointer, const char *comment, uintptr_t *handle);
uint32_t kgs_libc_find_size(kgsmp *ctx, uintptr_t *handle, const void *address);
uintptr_t kgs_libc_mark_heap(kgsmp *ctx, uintptr_t *handle);
uintptr_t kgs_libc_top_mark(kgsmp *ctx, uintptr_t *handle);
int kgs_libc_reset_heap(kgsmp *ctx, uintptr_t *handle, uintptr_t mark);
int kgs_libc_mark_area(kgsmp *ctx, uintptr_t *handle, void *address);
int kgs_libc_mark_no_leak(kgsmp *ctx, uintptr_t *handle, void *address);
int kgs_libc_traverse_heap(kgsmp *ctx, uintptr_t *handle, kgs_traverse_cb_t callback, void *cb_ctx,
                           uint32_t recurse);
int kgs_libc_get_heap_stats(kgsmp *ctx, uintptr_t *handle, kgs_heap_stats_t *out, uint32_t recurse);
int kgs_libc_check_heap(kgsmp *ctx, uintptr_t *handle, int32_t limit, uint32_t check_pools);
int kgs_libc_dump_heap(kgsmp *ctx, uintptr_t *handle, uint32_t level, int32_t limit, uint32_t recurse);
int kgs_libc_dump_alloc(kgsmp *ctx, uintptr_t *handle, const void *address, uint32_t neighbours);

// Consistency checks: 1 when sound. Element damage is counted in the pool's
// corruption count and reported; a damaged free element is repaired.
int kgs_check_heap(kgsmp *ctx, uintptr_t *handle, int32_t limit, uint32_t check_pools);
int kgs_check_pool(kgsmp *ctx, uintptr_t pool);
int kgs_check_bucket(kgsmp *ctx, kgs_bucket_t *bucket, kgs_pool_t *pool, int32_t *prev_size, uint64_t *memory);
int kgs_check_slab(kgsmp *ctx, kgs_slab_control_t *slab, kgs_pool_t *pool, kgs_bucket_t *bucket);

}  // extern "C"

#endif
