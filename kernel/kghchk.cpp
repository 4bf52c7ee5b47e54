// Heap checks: a heap's extents, chunks, free lists, LRU, permanent chunks
// and marks must agree; the first disagreement is reported as a heap error.
// Every header is probed before it is read, so a damaged heap is reported,
// never followed into a fault.
#include "kernel/kghchk.h"

#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "kernel/kghpool.h"
#include "kernel/kghwalk.h"
#include "osd/skgapi.h"

namespace {

typedef struct kghchk chunk_t;

using namespace kghchunk;


using Cycle = kghCycle;

inline chunk_t *of_node(kghlst *n) { return reinterpret_cast<chunk_t *>(cp(n) - offsetof(kghfree, node)); }

// A reserved stopper: freeable, six words, reserved bit, its sixth word the stopper mark.
inline bool is_stopper(const chunk_t *c) {
  kghword h = c->hdr;
  return (h & KGH_RSV) && ccls(h) == KGH_CLS_FREEABLE && csz(h) == 6 * KGH_WORD &&
         reinterpret_cast<const kghword *>(c)[5] == 0x41f0f1cd;
}

void tally(kghtally *t, int xw, const void *c, size_t size) {
  t->w[xw] ^= up(c);
  t->w[xw + 1] += 1;
  t->w[xw + 2] += size;
}

void check_top(kgsmp *ctx, kghds *h, int descend) {
  if (h) kghichk(ctx, h, descend);
}

}  // namespace

extern "C" {

size_t kghiexchk(kgsmp *ctx, kghds *h, kghext *x, kghtally *E, int descend) {
  chunk_t *first = reinterpret_cast<chunk_t *>(cp(x) + kgh_exthdr(h));
  if (!hdr_ok(first)) fail(ctx, h, 17128, first);
  if (first->prev) fail(ctx, h, 17127, first);
  size_t N = 0;
  if (h->alt == KGH_NOALT && h->parent && !(first->hdr & KGH_JAVA))
    N = kghlen(ctx, h->parent, x, x->next ? KGHAL_FREEABLE : KGHAL_RECR);
  const uintptr_t xend = up(x) + N;
  size_t total = 0;
  bool inrgn = false;
  // Quiescing and reserved granules keep their free chunks off the lists; a
  // granule of reserved memory is one reserved region without stoppers.
  bool offlist = false, wholly = false;
  if (h->flg & KGHF_POOL) {
    const kghnwex *g = reinterpret_cast<const kghnwex *>(x);
    offlist = g->state == 2 || g->state == 3;
    wholly = (g->f2 & KGH_NW_RSVMEM) != 0;
  }
  chunk_t *prev = nullptr;
  chunk_t *c = first;
  for (;;) {
    if (!hdr_ok(c)) fail(ctx, h, 17128, c);
    kghword hd = c->hdr;
    size_t s = csz(hd);
    if (s < KGH_FRBHDR) fail(ctx, h, 17171, c);
    total += s;
    if (hd & KGH_RSV) {
      if (is_stopper(c)) inrgn = !inrgn;
      else if (!inrgn && !wholly) fail(ctx, h, 17451, c);
    } else if (inrgn || wholly) {
      fail(ctx, h, 17452, c);
    }
    switch (ccls(hd)) {
      case KGH_CLS_FREE:
        if (prev && ccls(prev->hdr) == KGH_CLS_FREE) fail(ctx, h, 17162, c);
        if (E && !(offlist && reinterpret_cast<const kghfree *>(c)->node.fwd == &reinterpret_cast<kghfree *>(c)->node))
          tally(E, 0, c, s);
        break;
      case KGH_CLS_RECR: {
        const kghrcr *r = reinterpret_cast<const kghrcr *>(c);
        if (E && r->lru.back && h->dur) {
          E->w[6] ^= up(c);
          E->w[(r->sect & 1) ? 7 : 8] += 1;
          E->w[9] += s;
        }
        if (r->type != KGHAL_SUBEXT) break;
        kghext *own = reinterpret_cast<kghext *>(cp(c) + KGH_RCRHDR);
        kghds *sub = own->heap;
        if (!sub || !readable(sub, sizeof(kghds)) || sub->opc == 6) break;
        bool met = false;
        Cycle cyc;
        for (kghext *e = sub->ext; e; e = e->next) {
          if (e == own) {
            met = true;
            break;
          }
          if (cyc.step(e)) nfail(ctx, h, "kghiexchk:cycle", e);
          if (!readable(e, KGH_EXTHDR)) nfail(ctx, h, "kghiexchk:nex", e);
          if (e != sub->nex) {
            if (e->heap != sub) nfail(ctx, h, "kghiexchk:ds", e);
            if (!e->heap || (up(e->heap) & 3)) nfail(ctx, h, "kghiexchk:nex", e);
          }
          if (up(e->next) & 3) nfail(ctx, h, "kghiexchk:nex", e);
        }
        if (!met && own != sub->nex) fail(ctx, h, 17104, sub);
        if (descend) kghichk(ctx, sub, descend);
        break;
      }
      case KGH_CLS_PERM:
        if (!E) fail(ctx, h, 17129, c);
        tally(E, 3, c, s);
        break;
      case KGH_CLS_FREEABLE:
      case KGH_CLS_MFREE:
      case KGH_CLS_NOACC:
        break;
      default:
        fail(ctx, h, 17129, c);
    }
    if (c->prev != prev) fail(ctx, h, 17163, c);
    if (hd & KGH_LAST) break;
    chunk_t *n = reinterpret_cast<chunk_t *>(cp(c) + s);
    if (N && up(n) >= xend) fail(ctx, h, up(n) == xend ? 17454 : 17158, n);
    prev = c;
    c = n;
  }
  if (inrgn && !wholly) fail(ctx, h, 17453, x);
  if (N) {
    kghds *par = h->parent;
    if (total != N - KGH_EXTHDR && !((h->flg | par->flg) & KGHF_PROT) && !(h->opc == 5 && descend))
      fail(ctx, h, 17132, x);
    if (h->flg & KGHF_PGALN) {
      uintptr_t base = up(x);
      size_t len = N;
      if (!x->next) {
        base += KGH_EXTHDR;
        len -= KGH_EXTHDR;
      }
      uintptr_t pg = kghpgp(ctx)->pgsz;
      if (pg && len % pg) fail(ctx, h, 17164, x);
      if (pg && base % pg) fail(ctx, h, 17165, x);
    }
  }
  return total;
}

// The last list of a private heap runs in size-class order, each class
// starting where the descriptor says, the size-zero marker behind them.
void classes_chk(kgsmp *ctx, kghds *h, kghbk *list) {
  uint64_t seen = 0;
  unsigned prev = 0;
  bool marker = false;
  Cycle cyc;
  for (kghlst *p = list->lst.fwd; p != &list->lst; p = p->fwd) {
    chunk_t *c = of_node(p);
    if (cyc.step(c)) break;
    size_t s = csz(c->hdr);
    if (marker) nfail(ctx, h, "kghifrchk:class", c);
    if (!s) {
      marker = true;
      continue;
    }
    unsigned g = kgh_size_class(s);
    if (seen && g < prev) nfail(ctx, h, "kghifrchk:class", c);
    if (!(seen >> g & 1)) {
      if (h->ixfirst[g] != p) nfail(ctx, h, "kghifrchk:class", c);
      seen |= 1ull << g;
    }
    prev = g;
  }
  if (seen != h->ixmap) nfail(ctx, h, "kghifrchk:class", h);
}

void kghifrchk(kgsmp *ctx, kghds *h, kghbk *list, int i, uint32_t nextmin, kghtally *L, int kind) {
  int n = kind == 1 ? h->nbk : (h->lru ? h->lru->nrbk : 0);
  if (n == 1 && list->minsz != 0) fail(ctx, h, 17149, list);
  Cycle cyc;
  // A list that runs in a circle is cut there; the tally then disagrees.
  for (kghlst *p = list->lst.fwd; p != &list->lst; p = p->fwd) {
    chunk_t *c = of_node(p);
    if (!hdr_ok(c)) fail(ctx, h, 17133, c);
    if (cyc.step(c)) break;
    kghword hd = c->hdr;
    if (ccls(hd) != KGH_CLS_FREE) fail(ctx, h, 17134, c);
    if (kind == 1 && (hd & KGH_RSV)) fail(ctx, h, 17456, c);
    size_t s = csz(hd);
    if (i != 0 && s < list->minsz) fail(ctx, h, 17140, c);
    if (i != n - 1 && s >= nextmin) fail(ctx, h, 17141, c);
    if (s && L) tally(L, 0, c, s);
    if (!readable(p, sizeof(kghlst))) fail(ctx, h, 17133, c);
  }
}

void kghilrchk(kgsmp *ctx, kghds *h, kghlrud *l, kghtally *L, int dur) {
  Cycle cyc;
  for (int sect = 0; sect < 2; ++sect) {
    kghlst *from = sect ? &l->b : &l->a, *to = sect ? &l->a : &l->b;
    for (kghlst *p = from->fwd; p != to; p = p->fwd) {
      chunk_t *c = of_node(p);
      if (!hdr_ok(c)) fail(ctx, h, 17135, c);
      if (cyc.step(c)) return;
      if (ccls(c->hdr) != KGH_CLS_RECR) fail(ctx, h, 17136, c);
      if (L && dur && dur == h->dur) {
        L->w[6] ^= up(c);
        L->w[sect ? 7 : 8] += 1;
        L->w[9] += csz(c->hdr);
      }
    }
  }
}

void kghipmchk(kgsmp *ctx, kghds *h, kghprm *first, kghtally *L) {
  Cycle cyc;
  for (kghprm *p = first; p; p = p->next) {
    if (!hdr_ok(p)) fail(ctx, h, 17142, p);
    if (cyc.step(p)) return;
    size_t used = p->used & 0x7fffffffu;
    if (csz(p->hdr) < used) fail(ctx, h, 17130, p);
    if (used < KGH_PRMHDR) fail(ctx, h, 17193, p);
    if (ccls(p->hdr) != KGH_CLS_PERM) fail(ctx, h, 17143, p);
    if (L) tally(L, 3, p, csz(p->hdr));
  }
}

void kghichk(kgsmp *ctx, kghds *h, int descend) {
  if (!(h->flg & KGHF_INIT)) fail(ctx, h, 17101, h);
  if (h->opc == 6 || kghpgp(ctx)->errdepth) return;
  kghlrud *l = h->lru;
  kghtally E, L;
  memset(&E, 0, sizeof E);
  memset(&L, 0, sizeof L);
  Cycle cyc;
  // A pool root holds no chunks of its own: its duration heaps are checked.
  if (kgh_is_root(h)) return;
  for (kghext *x = h->ext; x; x = x->next) {
    if (!readable(x, kgh_exthdr(h))) fail(ctx, h, 17125, x);
    if (x != h->nex && kgh_ext_owner(h, x) != h) fail(ctx, h, 17125, x);
    if (cyc.step(x)) nfail(ctx, h, "kghichk:cycle", x);
    kghiexchk(ctx, h, x, &E, descend);
  }
  kghbk *bk = kghbkt(h);
  for (int i = 0; i < h->nbk; ++i)
    kghifrchk(ctx, h, &bk[i], i, i + 1 < h->nbk ? bk[i + 1].minsz : 0, &L, 1);
  if (l && l->rsvmin)
    for (int i = 0; i < l->nrbk; ++i)
      kghifrchk(ctx, h, &l->rbk[i], i, i + 1 < l->nrbk ? l->rbk[i + 1].minsz : 0, &L, 2);
  if (E.w[1] != L.w[1]) fail(ctx, h, 17137, h);
  if (E.w[2] != L.w[2]) fail(ctx, h, 17138, h);
  if (E.w[0] != L.w[0]) fail(ctx, h, 17190, h);
  if (kgh_classed(h)) classes_chk(ctx, h, &bk[h->nbk - 1]);
  if (l) {
    kghilrchk(ctx, h, l, &L, h->dur);
    if (E.w[7] != L.w[7]) fail(ctx, h, 17111, h);
    if (E.w[8] != L.w[8]) fail(ctx, h, 17139, h);
    if (E.w[9] != L.w[9]) fail(ctx, h, 17138, h);
    if (E.w[6] != L.w[6]) fail(ctx, h, 17191, h);
  }
  kghipmchk(ctx, h, h->perm, &L);
  if (E.w[4] != L.w[4]) fail(ctx, h, 17144, h);
  if (E.w[3] != L.w[3]) fail(ctx, h, 17192, h);
  Cycle mc;
  for (kghmark *m = h->mark; m; m = m->prev) {
    if (!readable(m, sizeof(kghmark)) || m->magic != KGH_MARK_MAGIC) fail(ctx, h, 17194, m);
    if (mc.step(m)) break;
    kghprm *p = m->pchk;
    if (!hdr_ok(p)) fail(ctx, h, 17195, p);
    if (ccls(p->hdr) != KGH_CLS_PERM) fail(ctx, h, 17196, m);
    if (up(m) < up(p) || up(m) >= up(p) + (p->used & 0x7fffffffu)) fail(ctx, h, 17197, m);
  }
}

void kghchchk(kgsmp *ctx, kghds *h, void *chunk) {
  if (!chunk) return;
  chunk_t *c = static_cast<chunk_t *>(chunk);
  chunk_t *from = c;
  Cycle cyc;
  for (;;) {
    if (!hdr_ok(c)) {
      kgsf const *sf = ctx->kgsfpt_;
      if (sf && sf->trace_printf) sf->trace_printf(ctx, "ERROR:Bad magic number or prv %p %p\n", (void *)c, (void *)from);
      fail(ctx, h, 17110, c);
    }
    if (!c->prev || cyc.step(c)) break;
    from = c;
    c = c->prev;
  }
  kghext *x = reinterpret_cast<kghext *>(cp(c) - kgh_exthdr(h));
  if (x != h->nex && (!readable(x, kgh_exthdr(h)) || kgh_ext_owner(h, x) != h)) fail(ctx, h, 17189, chunk);
}

void kghhchk(kgsmp *ctx, kghds *h, int I) {
  kghpg_t *pg = kghpgp(ctx);
  const kgsf *sf = ctx->kgsfpt_;
  const uint32_t cf = pg->cf;
  const uintptr_t *ready = static_cast<const uintptr_t *>(ctx->kgsupg_.words_kgsup[0]);
  const bool services = sf && sf->latch_get && ready && *ready && ctx->kgsmsp_;
  // The top shared heap is checked too unless this process already holds
  // another heap's latch while checking a private heap.
  const bool T = (cf & 0x70) && I == 0 && (h->rec || !services || pg->hla == 255);
  const bool bracket = services && (h->rec || T);
  struct Restore {
    kghpg_t *pg;
    uint32_t cf;
    ~Restore() { pg->cf = cf; }
  } restore{pg, cf};
  pg->cf = 0;
  unsigned li = 0;
  int ri = -1;
  bool nested = false;
  if (bracket) {
    uintptr_t where;
    if (I && h->spn == 0) {
      li = (unsigned)I;
      ri = h->spn;
      where = ctx->kgsmsp_->kghla15_;
    } else {
      li = kgh_latch_idx(ctx, h);
      where = ctx->kgsmsp_->kghla16_;
    }
    // Held already (a check inside a latched change): only count, so the
    // change's recovery entry is neither renamed nor committed.
    nested = pg->lat[li].hold != 0;
    if (nested) {
      pg->lat[li].gets++;
      pg->lat[li].hold++;
    } else {
      kgh_latch_get(ctx, h, li, nullptr, where, ri);
    }
  }
  pg->cf = cf;
  kghichk(ctx, h, 0);
  // The top heaps as the flags ask; the highest of the three bits wins.
  kghds *tpga = ctx->kgsmpg_;
  kghds *tsga = T && ctx->kgsmsp_ ? ctx->kgsmsp_->kgsmsg_ : nullptr;
  if (cf & 0x40) {
    check_top(ctx, tpga, 1);
    check_top(ctx, tsga, 0);
  } else if (cf & 0x20) {
    check_top(ctx, tpga, 1);
    check_top(ctx, tsga, 0);
  } else if (cf & 0x10) {
    check_top(ctx, tpga, 0);
    check_top(ctx, tsga, 0);
  }
  if (bracket) {
    pg->cf = 0;
    if (nested) pg->lat[li].hold--;
    else kgh_latch_rel(ctx, li, ri);
  }
}

// Checks one heap under the latched bracket when it is a shared heap.
static void check_bracketed(kgsmp *ctx, kghds *h, uintptr_t where) {
  kghpg_t *pg = kghpgp(ctx);
  uint32_t saved = pg->cf;
  pg->cf = 0;
  struct Restore {
    kghpg_t *pg;
    uint32_t cf;
    ~Restore() { pg->cf = cf; }
  } restore{pg, saved};
  bool latched = h->rec == 9 && ctx->kgsfpt_->latch_get && ctx->kgsmsp_;
  unsigned idx = latched ? kgh_latch_idx(ctx, h) : 0;
  if (latched) kgh_latch_get(ctx, h, idx, h, where);
  kghichk(ctx, h, 0);
  if (latched) kgh_latch_rel(ctx, idx);
}

void kghchk_new(kgsmp *ctx, kghds *h) {
  if (kgh_is_root(h)) {
    kghpool *p = kghpoolof(h);
    for (unsigned s = 1; s <= p->nsp && s <= 7; ++s) {
      if (!p->sp[s]) continue;
      for (unsigned k = 0; k < 4; ++k) {
        kghds *d = kghspb_heap(p->sp[s], k);
        if (d->ext) check_bracketed(ctx, d, ctx->kgsmsp_ ? ctx->kgsmsp_->kghla17_ : 0);
      }
    }
    return;
  }
  check_bracketed(ctx, h, ctx->kgsmsp_ ? ctx->kgsmsp_->kghla65_ : 0);
}

void kghchk(kgsmp *ctx, kghds *h) { kghchk_new(ctx, h); }

void kghchkchoose(kgsmp *ctx, kghds *h, const void *addr) {
  kghpg_t *pg = kghpgp(ctx);
  pg->cf = 0;
  struct Reread {
    kgsmp *ctx;
    ~Reread() { kghpgp(ctx)->cf = (uint32_t)kgsm_event_level(ctx, ctx->kgsfpt_->heap_check_event); }
  } reread{ctx};
  if (h && kgh_is_root(h) && addr) h = kgh_get_spds_by_any_addr(ctx, h, addr);
  if (!h) return;
  bool latched = h->rec == 9 && ctx->kgsfpt_->latch_get && ctx->kgsmsp_;
  unsigned idx = latched ? kgh_latch_idx(ctx, h) : 0;
  if (latched) kgh_latch_get(ctx, h, idx, h, ctx->kgsmsp_->kghla17_);
  kghichk(ctx, h, 0);
  if (latched) kgh_latch_rel(ctx, idx);
}

int kghckf(kgsmp *ctx, kghds *h) {
  kgherror(ctx, h, 17124, h);
  return 0;
}

}  // extern "C"
