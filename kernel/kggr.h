// Recoverable lists: circular doubly linked lists in shared memory whose
// count word logs an insertion or removal in progress, so that a surviving
// process can finish the change of a process that died in the middle of it.
// Users change lists inline with kggr_insert and kggr_remove (the fixed step
// order below is what makes every cut point recoverable).
#ifndef QUILL_KERNEL_KGGR_H
#define QUILL_KERNEL_KGGR_H

#include <cstdint>

#include "kernel/kgsm.h"

extern "C" {

// A link on no list points to itself in both words.
struct kggrlk {
  kggrlk *next_kggrlk;
  kggrlk *prev_kggrlk;
};

// Count word (bits 0-29 elements, bit 30 insertion, bit 31 removal in
// progress) followed by the anchor.
struct kggrhd {
  uint32_t count_kggrhd;
  kggrlk anchor_kggrhd;
};

enum : uint32_t {
  KGGR_INSERTING = 0x40000000u,
  KGGR_REMOVING = 0x80000000u,
  KGGR_COUNT_MASK = 0x3FFFFFFFu,
};

int kggr_recover(kgsmp *ctx, kggrhd *head, kggrlk *link);
int kggr_on_list(kgsmp *ctx, kggrhd *head, kggrlk *link);
int kggr_verify(kgsmp *ctx, kggrhd *head, int verbose, kggrlk **bad, kggrlk **before);
void kggr_dump(kgsmp *ctx, kggrlk *link);
int kggr_check_link(kggrlk *link);

// Test seam: when set, called at each cut point of the list steps and of the
// recoverable operations built on them (a crash test kills the process
// there). Never set outside tests.
extern void (*kgs_cut_seam_)(uint32_t point);

}  // extern "C"

// Cut points of the list steps, as given to kgs_cut_seam_.
enum : uint32_t {
  KGGR_CUT_INSERT = 0x100,   // + step done (1..3)
  KGGR_CUT_REMOVE = 0x200,   // + step done (1..3)
};

inline void kgs_cut(uint32_t point) {
  if (__builtin_expect(kgs_cut_seam_ != nullptr, 0)) kgs_cut_seam_(point);
}

inline void kggr_init_link(kggrlk *l) { l->next_kggrlk = l->prev_kggrlk = l; }
inline void kggr_init_head(kggrhd *h) {
  h->count_kggrhd = 0;
  kggr_init_link(&h->anchor_kggrhd);
}
inline uint32_t kggr_count(const kggrhd *h) {
  return __atomic_load_n(&h->count_kggrhd, __ATOMIC_RELAXED) & KGGR_COUNT_MASK;
}
inline bool kggr_empty(const kggrhd *h) { return h->anchor_kggrhd.next_kggrlk == &h->anchor_kggrhd; }
inline kggrlk *kggr_first(kggrhd *h) {
  return kggr_empty(h) ? nullptr : h->anchor_kggrhd.next_kggrlk;
}

// The stores of a logged step must reach memory in program order; a plain
// compiler barrier is enough on this host (stores are not reordered).
inline void kggr_order() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// Insertion at the head.
inline void kggr_insert(kggrhd *h, kggrlk *e) {
  kggrlk *a = &h->anchor_kggrhd;
  kggrlk *first = a->next_kggrlk;
  uint32_t old = h->count_kggrhd;
  e->next_kggrlk = first;
  e->prev_kggrlk = a;
  kggr_order();
  kgs_cut(KGGR_CUT_INSERT + 1);
  h->count_kggrhd = old | KGGR_INSERTING;
  kggr_order();
  kgs_cut(KGGR_CUT_INSERT + 2);
  a->next_kggrlk = e;
  kggr_order();
  first->prev_kggrlk = e;
  kggr_order();
  kgs_cut(KGGR_CUT_INSERT + 3);
  h->count_kggrhd = (old & KGGR_COUNT_MASK) + 1;
  kggr_order();
}

// Removal of an element that is on the list.
inline void kggr_remove(kggrhd *h, kggrlk *e) {
  uint32_t old = h->count_kggrhd;
  h->count_kggrhd = old | KGGR_REMOVING;
  kggr_order();
  kgs_cut(KGGR_CUT_REMOVE + 1);
  e->next_kggrlk->prev_kggrlk = e->prev_kggrlk;
  kggr_order();
  kgs_cut(KGGR_CUT_REMOVE + 2);
  e->prev_kggrlk->next_kggrlk = e->next_kggrlk;
  kggr_order();
  e->next_kggrlk = e->prev_kggrlk = e;
  kggr_order();
  kgs_cut(KGGR_CUT_REMOVE + 3);
  h->count_kggrhd = (old & KGGR_COUNT_MASK) - 1;
  kggr_order();
}

// Trace output of the allocators: formats the line and hands it to the
// host's typed trace writer (or its plain one when it has none).
int kggr_trace(kgsmp *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
