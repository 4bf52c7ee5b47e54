// Recovery frames of the shared-memory allocators: each process has a stack
// of frames in memory that outlives it; an operation announces its change in
// a frame before the first store and retires it after the last, so that a
// surviving process can finish or undo the change with kgs_recover. Also the
// allocators' trace ring, their internal-error report, the record-size query
// and the slab control record.
#ifndef QUILL_KERNEL_KGSRF_H
#define QUILL_KERNEL_KGSRF_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgb.h"
#include "kernel/kggr.h"
#include "kernel/kgsm.h"
#include "kernel/kgt.h"

extern "C" {

typedef int (*kgs_recover_cb_t)(kgsmp *ctx, void *data);

// The largest record a caller of kgs_push logs in a frame: the buddy
// allocator's frame or the address-range table's change log.
inline constexpr size_t KGS_PUSH_MAX = sizeof(kgt_log_t) > sizeof(kgb_frame_t) ? sizeof(kgt_log_t) : sizeof(kgb_frame_t);

// The slab control of one 64 KiB unit of a registered range.
struct kgs_slab_control_t {
  uint32_t magic;
  void *first_free;
  kggrlk bucket_link;
  int32_t free_count;
  int32_t state;
  int32_t element_size;
  void *pool;
  void *bucket;
  int32_t element_count;
  void *slab;
  int32_t blob_index;
  void *descriptors;
  void *element_array;
  kggrhd quarantine;
  void *buddy_handle;
};
enum { KGS_SLAB_VACANT = 13 };

// Operation data of the allocator's own frames. A frame pushed with kgs_push
// holds its caller's record from the bucket counter on.
struct kgs_opdata_t {
  void *heap;
  void *element;
  uint64_t heap_size;
  void **result_word;
  kgs_slab_control_t *slab;
  void *first_free;
  int32_t new_state;
  int32_t new_free_count;
  int32_t direction;
  union {
    struct {
      uint64_t bucket_counter;
      uint64_t pool_size;
      uint64_t pool_large_size;
      void *pool;
      void *bucket;
      void *next_element;
      kggrhd *list;
      kgs_heap_t *new_heap;
      void *piece;
      void *new_slab_address;
      void *blob;
      void *blob_next;
      void *blob_slot;
      kgslt *latch_parent;
      void *latch_memory;
      void *buddy_handle;
      void *extent;
      kgs_slab_control_t **slab_slot;
      void **cursor;
      uintptr_t *handle;
      kgs_heap_t **result_slot;
      kgslt **latch_result;
    } f;
    alignas(8) unsigned char pushed[KGS_PUSH_MAX];
  } u;
};

struct kgs_recovery_t {
  kgs_recover_cb_t callback;   // 0 for the allocator's own operations
  int32_t op;                  // 32 = nothing in progress
  uint8_t recoverable;
  uint8_t blob_index;
  kgs_opdata_t data;
};

inline constexpr int KGS_FRAMES = 6;
inline constexpr uint32_t KGS_PROCESS_MAGIC = 0x80032127u;
enum { KGS_OP_NONE = 32, KGS_OP_FIRST_STEP = 33, KGS_OP_LAST_STEP = 62, KGS_OP_CALLBACK = 63 };

struct kgs_process_t {
  kgs_recovery_t frames[KGS_FRAMES];
  kgs_recovery_t *top;         // next free frame; frames when empty
  uint32_t magic;
};

struct kgs_ring_entry_t {
  const char *label;           // 0 = empty entry
  uint32_t count;              // values used, 0 to 4
  uint64_t values[4];
};


// Steps of the allocator's own operations (codes 33 to 62), filled in by the
// slab allocator; an op without a step fails its frame.
typedef int (*kgs_step_t)(kgsmp *ctx, kgs_recovery_t *frame);
extern kgs_step_t kgs_recover_steps_[KGS_OP_LAST_STEP - KGS_OP_FIRST_STEP + 1];

void kgs_init_process(kgsmp *ctx, kgs_process_t *area, const char *tag);
void kgs_deinit_process(kgsmp *ctx, kgs_process_t **out, const char *tag);
void *kgs_push(kgsmp *ctx, kgs_recover_cb_t callback, const void *data, size_t length);
int kgs_pop(kgsmp *ctx, void *data);
void kgs_read_recovery(kgsmp *ctx, kgs_process_t *area, kgs_recovery_t **out);
void kgs_advance_recovery(kgsmp *ctx, kgs_process_t *area);
int kgs_recover(kgsmp *ctx, kgs_process_t *area);

int kgs_query(kgsmp *ctx, int key, uint64_t *value);
void kgs_init_slab_control(kgsmp *ctx, kgs_slab_control_t *controls, uint64_t count);
// Writes the trace ring to the trace, oldest entry first; the number of
// entries written (0 and nothing written without a ring).
int kgs_dump_ring(kgsmp *ctx);

}  // extern "C"

// A note in the trace ring (nothing when the process has no ring).
void kgs_note(kgsmp *ctx, const char *label, uint32_t count = 0, uint64_t v0 = 0, uint64_t v1 = 0,
              uint64_t v2 = 0, uint64_t v3 = 0);
// The allocators' internal error: extractor flag, named internal error with
// the tag, custom dump with the trace ring, resignal.
[[noreturn]] void kgs_internal(kgsmp *ctx, const char *tag);
// The frame protocol of the allocator's own operations; where names the
// calling site in the error tag.
kgs_recovery_t *kgs_get_recovery(kgsmp *ctx, const char *where);
void kgs_pop_recovery(kgsmp *ctx, kgs_recovery_t *frame, const char *where);

#endif
