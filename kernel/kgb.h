// The buddy allocator: power-of-two blocks from segments registered with an
// instance (shared) or mapped on demand (private), with every multi-step
// change announced in a recovery frame so that a surviving process can finish
// or undo the work of one that died.
#ifndef QUILL_KERNEL_KGB_H
#define QUILL_KERNEL_KGB_H

#include <cstddef>
#include <cstdint>

#include "kernel/kggr.h"
#include "kernel/kgsm.h"

extern "C" {

// Records the slab allocator keeps in the caller area of an allocated block
// (from the link on); the caller area is sized to hold either.
struct kgs_large_t {
  const char *comment;
  void *slab_control;          // always 0
  uint32_t state;              // 0x20000000
  kggrlk alloc_link;
  int32_t large_type;
  uint32_t requested;
  uint64_t rounded;
  void *piece;
  void *pool;
  kggrlk large_link;
};
struct kgs_blob_extent_t {
  uint32_t magic;
  uint32_t blob_count;
  uint32_t free_count;
  void *base;
  void *slot;
  void *first_free;
  kggrlk link;
};

inline constexpr size_t KGB_CALLER_AREA =
    sizeof(kgs_large_t) > sizeof(kgs_blob_extent_t) ? sizeof(kgs_large_t) : sizeof(kgs_blob_extent_t);

// One per granule of a segment (and one per direct allocation).
struct kgb_header_t {
  uint32_t magic;
  uint8_t top_order;
  uint8_t order;
  uint8_t state;
  uint64_t index;
  void *address;
  const char *label;
  union {
    kggrlk link;
    unsigned char caller[KGB_CALLER_AREA];
  };
};

struct kgb_segment_t {
  uint32_t magic;
  void *data;
  kgb_header_t *headers;
  kggrlk link;
  uint64_t total;
};

typedef int (*kgb_guard_t)(void *addr, uint64_t len);

struct kgb_params_t {
  uint32_t private_flag;
  uint64_t granule;
  uint64_t direct_threshold;
  uint64_t grow_size;
  uint64_t alignment;
  uint64_t guard_size;
  kgb_guard_t guard;
};

struct kgb_instance_t {
  uint32_t magic;
  uint32_t is_private;
  uint32_t recoverable;
  uint32_t busy;
  uint8_t min_order;
  uint64_t granule;
  uint64_t direct_threshold;
  int32_t fd;
  kgslt *latch;
  kgb_header_t *free_headers;
  kggrhd segments;
  uint64_t grow_size;
  uint64_t alignment;
  uint64_t guard_size;
  kgb_guard_t guard;
  kggrhd buckets[64];
};

// The recovery frame's data.
struct kgb_frame_t {
  uint32_t code;
  uint32_t recoverable;
  kgb_instance_t *inst;
  uint8_t order;
  uint8_t state;
  void **addr_out;
  kgb_header_t **slot;
  void **handle_out;
  kggrlk *link;
  kgb_header_t *header;
  kgb_header_t *swap;
  kgb_segment_t *segment;
  void *base;
  uint64_t length;
  uint64_t active;
  void *data_start;
  void *data_end;
  void *controls;
  uint64_t slab_count;
  kgslt *latch;
};

enum : uint32_t {
  KGB_MAGIC = 0x91033113u,
  KGB_HEADER_MAGIC = 0x910ee017u,
  KGB_SEGMENT_MAGIC = 0x9203322fu,
};
// Cut points of the frame pushes, as given to kgs_cut_seam_: a frame just
// pushed with every word but its code at all ones, and a merge frame whose
// slot is logged but not its header.
enum : uint32_t {
  KGB_CUT_PUSHED = 0x3000,   // + frame code
  KGB_CUT_SLOT = 0x3100,     // + 62
};
enum : uint8_t {
  KGB_FREE = '*', KGB_INSIDE = '.', KGB_QUIESCED = '0', KGB_ALLOCATED = '+', KGB_ALLOCATED_QUIESCE = ',',
  KGB_DIRECT = '-',
};

uint64_t kgb_instance_size(void);
uint64_t kgb_metadata_size(kgsmp *ctx, kgb_instance_t *inst, uint64_t size);
uint64_t kgb_metadata_boot(kgsmp *ctx, uint64_t granule, uint64_t size);
int kgb_create(kgsmp *ctx, kgb_instance_t *inst, const kgb_params_t *params);
int kgb_create_latch(kgsmp *ctx, kgb_instance_t *inst);
int kgb_destroy(kgsmp *ctx, kgb_instance_t *inst);
void kgb_add_segment(kgsmp *ctx, kgb_instance_t *inst, void *data, uint64_t active, uint64_t total, void *segrec);
uint64_t kgb_round_size(kgsmp *ctx, kgb_instance_t *inst, uint64_t size);
void kgb_alloc(kgsmp *ctx, kgb_instance_t *inst, void **addr, uint64_t size, void **handle, const char *comment);
void kgb_free(kgsmp *ctx, kgb_instance_t *inst, void **addr, void **handle, const char *comment);
void kgb_latch_cleanup(void);
uint64_t kgb_try_quiesce(kgsmp *ctx, kgb_instance_t *inst, void *addr, uint64_t size);
uint64_t kgb_make_available(kgsmp *ctx, kgb_instance_t *inst, void *addr, uint64_t size);
int kgb_recover(kgsmp *ctx, void *frame);
int kgb_check(kgsmp *ctx, kgb_instance_t *inst);
int kgb_stats(kgsmp *ctx, kgb_instance_t *inst, uint64_t *out);
int kgb_dump(kgsmp *ctx, kgb_instance_t *inst, int32_t level);

}  // extern "C"

#endif
