// The address-range table: maps an address inside memory the slab allocator
// may cut into slabs to the slab control of its 64 KiB unit. Lookups take no
// lock; they read a version word that is odd while the table changes.
#ifndef QUILL_KERNEL_KGT_H
#define QUILL_KERNEL_KGT_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgsm.h"

extern "C" {

struct kgt_entry_t {
  uintptr_t start;     // first byte of the range
  uintptr_t end;       // first byte after it
  void *controls;      // slab control of the range's first unit
};

struct kgt_table_t {
  uint32_t version;    // odd while changing, or for good once invalidated
  int32_t count;
  int32_t control_size;
  int32_t shift;
  int32_t active;      // lock flag of a table without latch
  int32_t slab_size;
  int32_t capacity;
  kgt_entry_t entries[1];   // capacity entries, sorted, not overlapping
};
inline constexpr size_t KGT_HEADER_SIZE = offsetof(kgt_table_t, entries);

// The change log: the data of the table's recovery frame. Every word is -1
// when the frame is pushed; then op 45 and the table.
struct kgt_log_t {
  int32_t op;                  // 43 add, 44 remove, 45 no change
  int32_t shared;              // -1 until an add or remove sets it
  int32_t spare;
  kgt_table_t *table;
  kgt_entry_t carry;
  int32_t rm_start;
  int32_t rm_current;
  int32_t rm_old_count;
  int32_t rm_carry_valid;
  kgt_entry_t added;
  int32_t add_shift;
  int32_t add_carry_valid;
  int32_t add_index;
  int32_t add_current;
  int32_t add_old_count;
};

enum { KGT_OP_ADD = 43, KGT_OP_REMOVE = 44, KGT_OP_NONE = 45 };

void kgt_init(kgsmp *ctx, kgt_table_t *table, size_t bytes, uint32_t ignored, uint32_t slab_size);
int kgt_add(kgsmp *ctx, kgt_table_t *table, void *start, void *end, void *controls);
int kgt_remove(kgsmp *ctx, kgt_table_t *table, void *start);
void *kgt_find_slab_control(kgsmp *ctx, int pga, const void *addr);
void kgt_invalidate(kgsmp *ctx, kgt_table_t *table);
void kgt_dump(kgsmp *ctx, kgt_table_t *table);
void kgt_latch_cleanup(void);

kgt_log_t *kgt_lock_table(kgsmp *ctx, kgt_table_t *table, int adding);
void kgt_unlock_table(kgsmp *ctx, kgt_table_t *table, kgt_log_t *log);
void kgt_add_table(kgsmp *ctx, kgt_table_t *table, kgt_log_t *log);
void kgt_remove_table(kgsmp *ctx, kgt_table_t *table, kgt_log_t *log);
int kgt_recover(kgsmp *ctx, void *log);

}  // extern "C"

// Cut points of the table changes, as given to kgs_cut_seam_.
enum : uint32_t {
  KGT_CUT_LOCKED = 0x300,      // log pushed and latch held
  KGT_CUT_LOGGED = 0x301,      // change logged, nothing applied
  KGT_CUT_ODD = 0x302,         // version made odd
  KGT_CUT_CARRY = 0x303,       // a shift step holds a valid carry
  KGT_CUT_MOVED = 0x304,       // a shift step stored its entry
  KGT_CUT_APPLIED = 0x305,     // entries and count stored, version still odd
  KGT_CUT_DONE = 0x306,        // version even, frame not yet popped
};

#endif
