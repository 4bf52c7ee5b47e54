// Inside the granule modules: logged stores, logged list links and the
// statistics calls they share.
#ifndef QUILL_KERNEL_KGHGRANINT_H
#define QUILL_KERNEL_KGHGRANINT_H

#include "kernel/kghgran.h"
#include "kernel/kghwalk.h"
#include "kernel/kgsm.h"

namespace kghgran {

using namespace kghchunk;

inline kghacct_t acct_at(kgsmp *ctx, uint16_t cat) {
  const kgsf *sf = ctx->kgsfpt_;
  if (!sf || !sf->extent_allocators || !*sf->extent_allocators) return nullptr;
  return *reinterpret_cast<kghacct_t *>(cp(*sf->extent_allocators) + cat);
}

// The extent (ext 1) or chunk (ext 0) category of a heap is told of a change.
inline void stat_tell(kgsmp *ctx, kghds *h, int ext, int add, void *addr, size_t size, uint32_t flags,
                      const char *cmt) {
  uint16_t cat = ext ? h->estat : h->cstat;
  if (cat == KGH_NOSTAT) return;
  if (cat & 0x8000) {
    kgh_update_category_stats(ctx, add, ext, (uint32_t)size, cat);
    return;
  }
  if (kghacct_t fn = acct_at(ctx, cat)) fn(ctx, h, addr, add, size, flags, cmt);
}

template <class T>
inline void put(kghlogk kind, T *w, T v) {
  kghlog(kind, w);
  *w = v;
}

inline void link_back(kgsmp *ctx, kghds *h, kghlst *head, kghlst *n) {
  kghlst *last = head->back;
  if (last->fwd != head) nfail(ctx, h, "KGHLKAFT1", last);
  put(KGHL_OFF, &n->fwd, head);
  put(KGHL_OFF, &n->back, last);
  put(KGHL_OFF, &last->fwd, n);
  put(KGHL_OFF, &head->back, n);
}

// Unlinks a node and leaves it linked to itself; a node alone already is.
inline void unlink(kgsmp *ctx, kghds *h, kghlst *n) {
  if (n->fwd == n) return;
  if (n->back->fwd != n || n->fwd->back != n) nfail(ctx, h, "KGHLKREM1", n);
  put(KGHL_OFF, &n->back->fwd, n->fwd);
  put(KGHL_OFF, &n->fwd->back, n->back);
  put(KGHL_OFF, &n->fwd, n);
  put(KGHL_OFF, &n->back, n);
}

inline bool is_stopper(const kghchk *c) {
  kghword h = c->hdr;
  return (h & KGH_RSV) && ccls(h) == KGH_CLS_FREEABLE && csz(h) == KGH_STOPSZ &&
         reinterpret_cast<const kghstop *>(c)->mark == KGH_STOPMARK;
}

inline uint32_t epoch_now(kgsmp *ctx) {
  const volatile uint32_t *e = kghsgp(ctx)->epoch;
  return e ? *e : 0;
}

inline kghnwex *of_node(kghlst *n) { return reinterpret_cast<kghnwex *>(cp(n) - offsetof(kghnwex, node)); }

}  // namespace kghgran

#endif
