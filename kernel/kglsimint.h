// Inside the shared-pool LRU simulator: list links, rows and their latches,
// recovery states and the bucket layout its files share. Not for its users.
#ifndef QUILL_KERNEL_KGLSIMINT_H
#define QUILL_KERNEL_KGLSIMINT_H

#include "kernel/kglsim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "osd/skgapi.h"

namespace kglsimint {

inline kglsimsg *SG(kgsmp *ctx) { return ctx->kgsmsp_ ? ctx->kgsmsp_->kglsimsga_ : nullptr; }
inline kglsimpg *PG(kgsmp *ctx) { return ctx->kglsimpga_; }

inline uint32_t epoch(kgsmp *ctx) {
  kghsg_t *g = ctx->kgsmsp_ ? kghsgp(ctx) : nullptr;
  return g && g->epoch ? *g->epoch : 0;
}

inline void csub(uint64_t &a, uint64_t b) { a = a > b ? a - b : 0; }
inline void csub32(uint32_t &a, uint32_t b) { a = a > b ? a - b : 0; }
inline uint64_t rnd8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// List links. Removal writes the back link first and insertion the forward
// link of the neighbour last, so that a walk with kggchk can repair a change
// cut short by a dead process.
inline void lk_init(kgglk *h) { h->next = h->prev = h; }
inline bool lk_empty(const kgglk *h) { return h->next == h; }
inline void lk_rem(kgglk *l) {
  l->next->prev = l->prev;
  l->prev->next = l->next;
  l->next = l->prev = nullptr;
}
inline void lk_after(kgglk *at, kgglk *l) {
  kgglk *n = at->next;
  l->next = n;
  l->prev = at;
  at->next = l;
  n->prev = l;
}
inline void lk_head(kgglk *h, kgglk *l) { lk_after(h, l); }
inline void lk_tail(kgglk *h, kgglk *l) { lk_after(h->prev, l); }

inline kglsimhp *hp_of(kgglk *l) {
  return reinterpret_cast<kglsimhp *>(reinterpret_cast<char *>(l) - offsetof(kglsimhp, link));
}
inline kglsimob *ob_of(kgglk *l) {
  return reinterpret_cast<kglsimob *>(reinterpret_cast<char *>(l) - offsetof(kglsimob, link));
}

inline void setst(kglsimrec *r, uint32_t s) {
  r->state = s;
  if (s && kglsimtest::on_state) kglsimtest::on_state(s);
}

inline kglsimrec *rowrec(kglsimsg *sg, uint32_t row) { return &sg->rec[row]; }
inline kglsimrec *lstrec(kglsimsg *sg, uint32_t list) { return &sg->rec[sg->rows + list]; }

inline uint32_t lastkey(const kglsimob *o) { return o->klen ? o->key[o->klen - 1] : 0; }

inline kgglk *chain(kgsmp *ctx, kglsimsg *sg, uint32_t last) {
  kglsg *lc = ctx->kgsmsp_->kglsga_;
  uint32_t hbc = lc && lc->hbc_kglsg ? lc->hbc_kglsg : KGLSIM_HASH1 * KGLSIM_HASH2;
  uint32_t idx = ((hbc - 1) & last) & (KGLSIM_HASH1 * KGLSIM_HASH2 - 1);
  return &sg->hash[idx >> 8][idx & 0xff];
}

inline kgslt *rowlat(kglsimsg *sg, uint32_t row) { return sg->lat && row < sg->rows ? sg->lat[row] : nullptr; }
inline kgslt *alolat(kglsimsg *sg, uint32_t row) { return sg->alat && row < sg->rows ? sg->alat[row] : nullptr; }

inline void lget(kgsmp *ctx, kgslt *l, uintptr_t where) {
  if (l && ctx->kgsfpt_->latch_get) ctx->kgsfpt_->latch_get(ctx, l, 1, nullptr, where);
}
inline void lfree(kgsmp *ctx, kgslt *l) {
  if (l && ctx->kgsfpt_->latch_free) ctx->kgsfpt_->latch_free(ctx, l);
}
// Takes the row latch of a heap under a location word and answers it.
inline kgslt *lrow(kgsmp *ctx, kglsimsg *sg, const kglsimhp *h, uintptr_t where) {
  kgslt *l = rowlat(sg, h->lt);
  lget(ctx, l, where);
  return l;
}

// Internal errors dump the whole simulator first.
[[noreturn]] inline void ierr(kgsmp *ctx, const char *name, int32_t n, ...) {
  kglsim_dump(ctx, 0);
  va_list ap;
  va_start(ap, n);
  kgesinv(ctx, ctx->kgefac_, name, n, ap);
}

inline bool nsok(kglsimsg *sg, const kglsimob *o) { return o && o->nsp < sg->nns; }

inline void ns_take(kglsimsg *sg, kglsimbkt *b, kglsimhp *h) {
  if (!nsok(sg, h->ob)) return;
  csub(b->nssz[h->ob->nsp], h->sz);
  csub32(b->nsct[h->ob->nsp], 1);
}
inline void ns_add(kglsimsg *sg, kglsimbkt *b, kglsimhp *h) {
  if (!nsok(sg, h->ob)) return;
  b->nssz[h->ob->nsp] += h->sz;
  b->nsct[h->ob->nsp] += 1;
}
inline void bkt_take(kglsimsg *sg, kglsimbkt *b, kglsimhp *h) {
  csub32(b->cnt, 1);
  csub(b->ld, h->tm);
  csub(b->tot, h->sz);
  if (h->state == 3) ns_take(sg, b, h);
}
inline void bkt_add(kglsimsg *sg, kglsimbkt *b, kglsimhp *h) {
  b->cnt++;
  b->ld += h->tm;
  b->tot += h->sz;
  if (h->state == 3) ns_add(sg, b, h);
}

inline void pin_take(kglsimsg *sg, kglsimhp *h, uint32_t row) {
  kglsimpin *p = &sg->pin[row];
  bool j = h->flags & 1;
  csub(j ? p->jptm : p->sptm, h->tm);
  if (nsok(sg, h->ob)) {
    csub((j ? p->jpsz : p->spsz)[h->ob->nsp], h->sz);
    csub32((j ? p->jpct : p->spct)[h->ob->nsp], 1);
  }
}
inline void pin_add(kglsimsg *sg, kglsimhp *h, uint32_t row) {
  kglsimpin *p = &sg->pin[row];
  bool j = h->flags & 1;
  (j ? p->jptm : p->sptm) += h->tm;
  if (nsok(sg, h->ob)) {
    (j ? p->jpsz : p->spsz)[h->ob->nsp] += h->sz;
    (j ? p->jpct : p->spct)[h->ob->nsp] += 1;
  }
}

// Moves a list's scan cursor off a heap that is about to leave bucket b.
inline void fix_cursor(kglsimlru *l, kglsimhp *h, uint32_t b) {
  if (l->cursor != &h->link) return;
  kgglk *n = h->link.next;
  if (b < KGLSIM_BKTS && n != &l->bkt[b].head) {
    l->cursor = n;
    return;
  }
  l->cursor = nullptr;
  for (uint32_t t = b + 1; t < l->bktcnt && t < KGLSIM_BKTS; ++t)
    if (!lk_empty(&l->bkt[t].head)) {
      l->cursor = l->bkt[t].head.next;
      return;
    }
}

inline bool overflow(kglsimsg *sg, kglsimlru *l) {
  if (l->rebalcnt > sg->lrbc) return true;
  const kglsimbkt &w = l->bkt[l->watch < KGLSIM_BKTS ? l->watch : 0];
  uint32_t sh = sg->lrbz & 0xff;
  uint64_t extra = sh >= 64 ? 0 : w.size >> sh;
  return w.tot > w.size + extra;
}

// The bucket layout of a pool size for n lists.
struct Layout {
  uint64_t e, base, xstart;
  uint32_t k, j;
};
inline Layout layout(kglsimsg *sg, uint64_t S, uint32_t n) {
  Layout L{};
  uint64_t m = sg->mem < 2 ? 2 : sg->mem > 20 ? 20 : sg->mem;
  uint64_t steps = 20 / m;
  uint64_t g = sg->granule ? sg->granule : 1;   // granule 0 counts as 1
  uint64_t W = ((S / steps) + g - 1) / g * g;
  if (W == 0) W = g;                            // a pool below one step still gets a width
  L.e = rnd8(W / n);
  L.k = (uint32_t)(S / W);
  L.base = rnd8((S - L.k * W) / n);
  uint64_t t = S;
  while (t < m * S) {
    t += W;
    L.j++;
  }
  L.xstart = rnd8(S / n);
  return L;
}

inline uint32_t first_list(int32_t pool) { return pool ? 9 : 1; }
inline uint32_t npool_lists(kglsimsg *sg) { return sg->lpp > 7 ? 7 : sg->lpp; }

inline void write_layout(kglsimlru *l, const Layout &L) {
  for (uint32_t t = 0; t < L.k + L.j; ++t) {
    l->bkt[t].start = t < L.k ? L.base + t * L.e : L.xstart + (t - L.k) * L.e;
    l->bkt[t].size = L.e;
  }
  l->bktcnt = L.k + L.j;
}

}  // namespace kglsimint

#endif  // QUILL_KERNEL_KGLSIMINT_H
