// Inline fast paths of the heap stack for the runtime's own callers: an
// allocation that fits the current segment and the free of the newest one.
// Everything else (a new segment, checks, underflow, a damaged header) goes
// to kghstack_alloc / kghstack_free, which do the whole job.
#ifndef QUILL_KERNEL_KGHSTK_H
#define QUILL_KERNEL_KGHSTK_H

#include "kernel/kgh.h"
#include "kernel/kgsm.h"

// Takes need bytes at the segment's position for a piece of size bytes:
// its header filled, the piece made the newest. The caller has checked
// that they fit.
inline void *kghstack_push(kghmpg_t *m, size_t need, size_t size, const char *name, int32_t depth) {
  kghstkhdr *h = reinterpret_cast<kghstkhdr *>(m->pos);
  h->magic = KGH_STK_MAGIC;
  h->depth = depth;
  h->size = size;
  h->prev = m->newest;
  h->name = name;
  m->newest = h + 1;
  m->pos += need;
  return h + 1;
}

inline void *kghstack_alloc_fast(kgsmp *ctx, size_t size, const char *name) {
  kghmpg_t *m = reinterpret_cast<kghmpg_t *>(&ctx->kghmpga_);
  const uint32_t cf = ctx->kghpga_.chkflags_kghpg;   // kghpg_t::cf
  const size_t need = sizeof(kghstkhdr) + KGH_ROUND(size);
  if (__builtin_expect(size > 0x7fffffde || (cf & KGHCF_STKSEG) || (size_t)(m->end - m->pos) < need, 0))
    return kghstack_alloc(ctx, size, name);
  return kghstack_push(m, need, size, name, ctx->kgepga_.depth_kgepg);
}

inline void kghstack_free_fast(kgsmp *ctx, void *addr) {
  kghmpg_t *m = reinterpret_cast<kghmpg_t *>(&ctx->kghmpga_);
  kghstkhdr *h = static_cast<kghstkhdr *>(addr) - 1;
  if (__builtin_expect(!addr || addr != m->newest || h->magic != KGH_STK_MAGIC, 0))
    return kghstack_free(ctx, addr);
  m->pos = reinterpret_cast<char *>(h);
  m->newest = h->prev;
}

#endif
