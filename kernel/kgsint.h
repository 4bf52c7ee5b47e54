// Inside the slab allocator: locks, frames, handle checks and the helpers
// its modules share. Not for its users.
#ifndef QUILL_KERNEL_KGSINT_H
#define QUILL_KERNEL_KGSINT_H

#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgs.h"

#define KGS_STR2(x) #x
#define KGS_STR(x) KGS_STR2(x)
// A site tag: the text followed by the module and line of the site. Each
// source file defines KGS_MODULE before including this header.
#define KGS_AT(text) text KGS_MODULE ":" KGS_STR(__LINE__)

#define KGS_LOCK_HEAP(ctx, heap) kgs_lock_heap((ctx), (heap), KGS_AT("kgs_lock_heap:  "))
#define KGS_UNLOCK_HEAP(ctx, heap) kgs_unlock_heap((ctx), (heap), KGS_AT("kgs_unlock_heap:  "))
#define KGS_VERIFY(ctx, handle) kgs_verify_heap((ctx), (handle), KGS_AT("kgs_verify_heap:  back "))
#define KGS_PUSH(ctx) kgs_push_frame((ctx), KGS_AT(""))
// For the element allocation and free: their steps read only fields they
// always log, so the data is not cleared first.
#define KGS_PUSH_HOT(ctx) kgs_get_recovery((ctx), KGS_AT(""))
#define KGS_POP(ctx, f) kgs_pop_recovery((ctx), (f), KGS_AT(""))

// Cut points of the allocator's own operations, as given to kgs_cut_seam_:
// KGS_CUT_OP + op once a frame is logged with op.
enum : uint32_t { KGS_CUT_OP = 0x2000 };

// Frame data fields.
#define KGS_FD(f) ((f)->data.u.f)

// Element descriptor and slab helpers.
inline kgs_element_t *kgs_desc(kgs_slab_control_t *s) { return static_cast<kgs_element_t *>(s->descriptors); }
inline kgs_element_t *kgs_of_link(kggrlk *l) {
  return reinterpret_cast<kgs_element_t *>(reinterpret_cast<char *>(l) - offsetof(kgs_element_t, link));
}
inline kgs_slab_control_t *kgs_slab_of_link(kggrlk *l) {
  return reinterpret_cast<kgs_slab_control_t *>(reinterpret_cast<char *>(l) - offsetof(kgs_slab_control_t, bucket_link));
}
inline kgs_heap_t *kgs_heap_of_sibling(kggrlk *l) {
  return reinterpret_cast<kgs_heap_t *>(reinterpret_cast<char *>(l) - offsetof(kgs_heap_t, sibling));
}
inline kgs_large_t *kgs_large_of_link(kggrlk *l) {
  return reinterpret_cast<kgs_large_t *>(reinterpret_cast<char *>(l) - offsetof(kgs_large_t, large_link));
}
inline char *kgs_element_memory(kgs_slab_control_t *s, kgs_element_t *e) {
  return static_cast<char *>(s->slab) + uint64_t(e - kgs_desc(s)) * uint32_t(s->element_size);
}
inline kgs_bucket_t *kgs_bucket_of(kgs_slab_control_t *s) { return static_cast<kgs_bucket_t *>(s->bucket); }
inline kgs_pool_t *kgs_pool_of_slab(kgs_slab_control_t *s) { return static_cast<kgs_pool_t *>(s->pool); }
// Slab cost: the slab and its descriptor array with the array's header.
inline uint64_t kgs_slab_cost(uint32_t slab_size, int32_t elements) {
  return uint64_t(slab_size) + KGS_ARRAY_HEADER + KGS_ELEMENT_SIZE * uint64_t(elements);
}
inline kggrhd *kgs_state_list(kgs_bucket_t *b, int32_t state) {
  switch (state) {
    case KGS_SLAB_EMPTY: return &b->empty;
    case KGS_SLAB_AVAIL: return &b->avail;
    case KGS_SLAB_FULL: return &b->full;
    case KGS_SLAB_WANTED: return &b->wanted;
    default: return nullptr;
  }
}
inline uint64_t kgs_u(const void *p) { return reinterpret_cast<uintptr_t>(p); }
inline bool kgs_is_shared_pool(const kgs_pool_t *p) { return p->is_pga == 0; }
inline uintptr_t kgs_where(kgsmp *ctx, uintptr_t kgsms::*field) {
  return ctx->kgsmsp_ ? ctx->kgsmsp_->*field : 0;
}
inline kgslt *kgs_latch_class(kgsmp *ctx, kgslt *kgsms::*field) {
  return ctx->kgsmsp_ ? ctx->kgsmsp_->*field : nullptr;
}

// Links e after pos on the list with the step order of kggr_insert, so
// that list recovery can finish it from e's own links.
inline void kgs_link_after(kggrhd *h, kggrlk *pos, kggrlk *e) {
  kggrlk *next = pos->next_kggrlk;
  uint32_t old = h->count_kggrhd;
  e->next_kggrlk = next;
  e->prev_kggrlk = pos;
  kggr_order();
  h->count_kggrhd = old | KGGR_INSERTING;
  kggr_order();
  pos->next_kggrlk = e;
  kggr_order();
  next->prev_kggrlk = e;
  kggr_order();
  h->count_kggrhd = (old & KGGR_COUNT_MASK) + 1;
  kggr_order();
}
inline void kgs_append(kggrhd *h, kggrlk *e) { kgs_link_after(h, h->anchor_kggrhd.prev_kggrlk, e); }
// Inserts e at the head unless list recovery finds it on the list.
inline void kgs_ensure_on(kgsmp *ctx, kggrhd *h, kggrlk *e) {
  if (!kggr_recover(ctx, h, e)) kggr_insert(h, e);
}
// Removes e when list recovery finds it on the list.
inline void kgs_ensure_off(kgsmp *ctx, kggrhd *h, kggrlk *e) {
  if (kggr_recover(ctx, h, e)) kggr_remove(h, e);
}

// Moves the slab in *slot to the state its free count calls for; note is
// left in the ring when a wanted slab is released.
void kgs_fixup_slab_as(kgsmp *ctx, kgs_slab_control_t **slot, const char *note);

// Whether this process holds the latch (no when the host cannot tell).
inline int kgs_latch_held(kgsmp *ctx, kgslt *latch) {
  const kgsf *sf = ctx->kgsfpt_;
  return sf->latch_held ? sf->latch_held(ctx, latch) : 0;
}

// Hold time units (1024 ticks of the runtime clock) modulo 2^23.
uint32_t kgs_hold_now();

// Verifies a handle word (its heap's back pointer); site names the check.
kgs_heap_t *kgs_verify_heap(kgsmp *ctx, uintptr_t *handle, const char *site);
void kgs_lock_heap(kgsmp *ctx, kgs_heap_t *heap, const char *site);
void kgs_unlock_heap(kgsmp *ctx, kgs_heap_t *heap, const char *site);
void kgs_lock_pool(kgsmp *ctx, kgs_pool_t *pool);
void kgs_unlock_pool(kgsmp *ctx, kgs_pool_t *pool);
// A frame of the allocator's own operations with its data cleared.
kgs_recovery_t *kgs_push_frame(kgsmp *ctx, const char *where);
// Makes the frame live: the recoverable byte, then the op code.
inline void kgs_log(kgs_recovery_t *f, int32_t op, uint8_t recoverable) {
  kggr_order();
  f->recoverable = recoverable;
  kggr_order();
  f->op = op;
  kggr_order();
  kgs_cut(KGS_CUT_OP + uint32_t(op));
}
// A caller-visible failure.
void kgs_signal(kgsmp *ctx, int32_t code, const char *text);
// Fills memory through the pool's safe fill when it has one.
void kgs_fill(kgs_pool_t *pool, void *address, int byte, uint64_t length, const char *comment,
              const char *heap_comment);
// Returns an element that is on no list to its slab and fixes the slab: the
// common tail of make free, detaching and recovery.
void kgs_make_free_in(kgsmp *ctx, kgs_recovery_t *f, kgs_element_t *e, kgs_slab_control_t *slab,
                      const char *comment, const char *note);
bool kgs_address_ok(kgsmp *ctx, const void *p);
void kgs_clear_word(kgsmp *ctx, void *word);
// Gives a heap record back to its pool's heap blob slot.
void kgs_free_heap_record(kgsmp *ctx, kgs_pool_t *pool, void **record);

// The recovery steps (ops 33 to 62 but 52 and 53).
int kgs_recover_alloc_element(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_free_element(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_free_slab(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_make_free(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_move_slab(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_insert_slab(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_redeploy_slab(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_quarantine_element(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_unquarantine_element(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_alloc_slab(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_scavenge_slab(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_create_heap(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_create_child(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_destroy_heap(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_detach_element(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_fixup_slab(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_sort_bucket(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_alloc_large(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_free_large(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_blob_alloc(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_blob_free(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_get_blobs(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_free_blobs(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_move_blobs(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_create_latch(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_delete_latch(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_hold(kgsmp *ctx, kgs_recovery_t *f);
int kgs_recover_unhold(kgsmp *ctx, kgs_recovery_t *f);

// Blob slot of a table.
kgs_blob_slot_t *kgs_blob_slot(kgsmp *ctx, int32_t index, uint32_t pga);

#endif
