// Reserved granules wait on a pool root until a heap grows or the host takes
// them back; reserved regions keep large free areas of a private heap for
// requests above the reserved minimum. Also the pool operation state the
// host keeps in the root, and the choice of the heap a new granule goes to.
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kghgranint.h"

using namespace kghgran;

extern "C" {
// The same string is passed to kghalo as the chunk comment and stored by address in both stoppers
// of a region, so it has to live as long as the regions do.
const char kgh_rsv_stopper_comment[] = "reserved stopper";
}

namespace {

// Inserts n directly behind head. The neighbour check comes before the first write, so a damaged
// list is reported unchanged. The node's own links are set before its neighbours', and head->fwd
// goes last, so a forward walk never meets a half-linked node.
void link_front(kgsmp *ctx, kghds *h, kghlst *head, kghlst *n) {
  kghlst *first = head->fwd;
  if (first->back != head) nfail(ctx, h, "KGHLKAFT1", first);
  put(KGHL_OFF, &n->fwd, first);
  put(KGHL_OFF, &n->back, head);
  put(KGHL_OFF, &first->back, n);
  put(KGHL_OFF, &head->fwd, n);
}
// One bit per duration and subpool: duration 1, subpool 1 is bit 4, duration 2, subpool 3 is 7 + 3
// + 3 = 13, and duration 4, subpool 7 is bit 31. kghchoose_grow spells out the same formula, so
// the two must change together.
inline uint32_t grow_bit(const kghds *h) { return 1u << ((7 * (h->dur - 1) + h->spn + 3) & 31); }

// kghrsv links the end stopper's node to itself and puts the start stopper's node on the region
// list. A self-linked node is therefore what tells the end of a region from its start.
bool is_end_stopper(const kghchk *c) {
  const kghstop *s = reinterpret_cast<const kghstop *>(c);
  return is_stopper(c) && s->node.fwd == &s->node;
}

// A heap of the pool: duration map entry of d in subpool s.
kghds *pool_heap(kghds *root, uint32_t d, uint32_t s) {
  kghpool *p = kghpoolof(root);
  // Cursor values that were never set (0) or are out of range give null here instead of indexing
  // past the subpool or duration tables.
  if (s < 1 || s > 7 || !p->sp[s] || d < 1 || d > 4) return nullptr;
  // Several durations may map to one heap; the mask keeps the index within the four heaps of a
  // subpool.
  return kghspb_heap(p->sp[s], p->durmap[d - 1] & 3);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Settings and counts.

void kghpool_set_rsvpct(kgsmp *, kghds *root, uint32_t pct) { kghpoolof(root)->rsvpct = pct > 50 ? 50 : pct; }
uint32_t kghpool_get_rsvpct(kgsmp *, kghds *root) { return kghpoolof(root)->rsvpct; }
void kghpool_set_rsvmin(kgsmp *, kghds *root, uint32_t size) { kghpoolof(root)->rsvmin = size; }
uint32_t kghpool_get_rsvmin(kgsmp *, kghds *root) { return kghpoolof(root)->rsvmin; }
uint32_t kghpool_get_reserve_count(kgsmp *, kghds *root) { return kghpoolof(root)->rsvcnt; }
uint32_t kgh_count_reserved_extents(kgsmp *, kghds *root) {
  // Unlike kghpool_get_reserve_count, this accepts any heap and answers 0 for one that is not a
  // pool root.
  return kgh_is_root(root) ? kghpoolof(root)->rsvcnt : 0;
}
int kgh_check_reserved_list(kghds *root) {
  // An empty list points at itself. No latch is taken, so the answer can be stale by the time it
  // is used; kghadd_reserved_extent looks at the list again under the pool latch.
  kghlst *l = &kghpoolof(root)->rsvlist;
  return l->fwd != l ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Pool operation state.

uint32_t kghpool_start_reserve(kgsmp *ctx, kghds *root, uint32_t target) {
  kghpool *p = kghpoolof(root);
  p->tgtcnt = target;
  p->op = 1;
  p->opepoch = epoch_now(ctx);
  return 1;
}
uint32_t kghpool_start_quiesce(kgsmp *ctx, kghds *root, uint32_t target) {
  kghpool *p = kghpoolof(root);
  p->tgtcnt = target;
  p->op = 3;
  p->opepoch = epoch_now(ctx);
  return 3;
}
uint32_t kghpool_start_alloc(kgsmp *, kghds *root) {
  kghpool *p = kghpoolof(root);
  // Only a running operation changes phase; an idle pool stays at 0, although 2 is returned either
  // way. The plain assignment also drops the 0x40 and 0x80 marks.
  if (p->op) p->op = 2;
  return 2;
}
uint32_t kghpool_start_shrink(kgsmp *, kghds *root) {
  kghpool *p = kghpoolof(root);
  if (p->op) p->op = 4;
  return 4;
}
void kghpool_continue_op(kgsmp *, kghds *root) {
  kghpool *p = kghpoolof(root);
  // The mark is added to the phase, so a reserve (1) becomes 0x41. Readers of kghpool_get_op must
  // mask it before comparing phases.
  if (p->op) p->op |= 0x40;
}
void kghpool_cancel_op(kgsmp *, kghds *root) {
  kghpool *p = kghpoolof(root);
  // Works like the continue mark: a quiesce (3) becomes 0x83. The operation itself stays set until
  // kghpool_end_op.
  if (p->op) p->op |= 0x80;
}
void kghpool_end_op(kgsmp *, kghds *root) {
  kghpool *p = kghpoolof(root);
  p->tgtcnt = 0;
  // With op at 0, the alloc, shrink, continue and cancel calls do nothing until a new reserve or
  // quiesce starts.
  p->op = 0;
  p->opstat = 0;
}
void kghpool_save_size(kgsmp *, kghds *root) {
  kghpool *p = kghpoolof(root);
  // The first non-zero size is kept; later calls don't overwrite it, however much cursz has moved
  // since.
  if (!p->savesz) p->savesz = p->cursz;
}
void kghpool_set_status(kgsmp *, kghds *root, uint32_t status) { kghpoolof(root)->opstat = status; }
uint32_t kghpool_get_status(kgsmp *, kghds *root) { return kghpoolof(root)->opstat; }
void kghpool_set_target_count(kgsmp *, kghds *root, uint32_t n) { kghpoolof(root)->tgtcnt = n; }
uint32_t kghpool_get_target_count(kgsmp *, kghds *root) { return kghpoolof(root)->tgtcnt; }
uint32_t kghpool_get_cursiz(kgsmp *, kghds *root) { return kghpoolof(root)->cursz; }
uint8_t kghpool_get_op(kgsmp *, kghds *root) { return kghpoolof(root)->op; }
uint32_t kghpool_get_quiescing_count(kgsmp *, kghds *root) { return kghpoolof(root)->qcnt; }

// ---------------------------------------------------------------------------
// The heap that grows.

kghds *kghchoose_grow(kgsmp *ctx, kghre *, kghds *root, int peek) {
  // Serves the heaps whose bit is set in growmask in turn: the subpools of one duration first,
  // then the next duration. With a mask of 0x30 and two subpools, the first call picks duration 1,
  // subpool 1, the second picks subpool 2, and the cursors then stand at duration 2, subpool 1.
  if (!kgh_is_root(root)) return nullptr;
  kghpool *p = kghpoolof(root);
  uint32_t *g = p->grow;   // duration cursor, subpool cursor, last duration, last subpool
  // The heap chosen last is the answer when no bit is set or the search fails. It is null if none
  // was chosen yet.
  kghds *last = pool_heap(root, g[2], g[3]);
  uint32_t mask = __atomic_load_n(&p->growmask, __ATOMIC_SEQ_CST);
  if (!mask) return last;
  uint32_t nsp = p->nsp ? p->nsp : 1;
  // Captures mask by reference, so the call after the bit is cleared below sees the updated mask,
  // not the first snapshot.
  auto dbits = [&](uint32_t d) {
    uint32_t m = 0;
    for (uint32_t s = 1; s <= 7; ++s) m |= mask & (1u << ((7 * (d - 1) + s + 3) & 31));
    return m;
  };
  uint32_t d = g[0] >= 1 && g[0] <= 4 ? g[0] : 1;
  int steps = 0;
  while (!dbits(d)) {
    d = d % 4 + 1;
    // Four steps come back to the starting duration. A fifth means no duration has a bit, which
    // happens when only bits 0 to 3 are set.
    if (++steps >= 5) {
      kgesoftnmierr(ctx, ctx->kgefac_, "kghchoose_grow_1", 1, KGE_NUM(mask));
      return last;
    }
  }
  uint32_t s = g[1] >= 1 && g[1] <= nsp ? g[1] : 1;
  steps = 0;
  while (!(mask & (1u << ((7 * (d - 1) + s + 3) & 31)))) {
    s = s % nsp + 1;
    // dbits looks at all seven subpools, this loop at no more than nsp of them. A bit belonging to
    // a higher subpool therefore ends here with the error and the last heap.
    if (++steps >= (int)nsp + 1) {
      kgesoftnmierr(ctx, ctx->kgefac_, "kghchoose_grow_2", 2, KGE_NUM(mask), KGE_NUM(d));
      return last;
    }
  }
  // Recorded for a peek too, so a later call with an empty mask falls back to the heap that was
  // peeked at.
  put(KGHL_U4O, &g[2], d);
  put(KGHL_U4O, &g[3], s);
  if (!peek) {
    uint32_t bit = 1u << ((7 * (d - 1) + s + 3) & 31);
    uint32_t old = __atomic_load_n(&p->growmask, __ATOMIC_RELAXED);
    // A failed exchange reloads old, so bits that others set or clear meanwhile are kept and only
    // this heap's bit goes.
    while (!__atomic_compare_exchange_n(&p->growmask, &old, old & ~bit, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
    put(KGHL_U4O, &g[1], s % nsp + 1);
    mask = old & ~bit;
    // When the duration has no requests left, the next call starts at the following duration, at
    // its first subpool. Otherwise it stays and moves on by one subpool.
    if (!dbits(d)) {
      put(KGHL_U4O, &g[0], d % 4 + 1);
      put(KGHL_U4O, &g[1], 1u);
    }
  }
  return pool_heap(root, d, s);
}

void kghsmf(kgsmp *ctx, kghds *heap, uint32_t size) {
  // The limit has a floor of 2048; smaller values, 0 included, are raised to it.
  if (size < 2049) size = 2048;
  kgsms *sms = ctx->kgsmsp_;
  // A pool root hands the limit to each subpool heap that has an lru, one latch at a time; any
  // other heap changes only its own.
  if (kgh_is_root(heap)) {
    kghpool *p = kghpoolof(heap);
    for (uint32_t s = 1; s <= p->nsp && s <= 7; ++s) {
      if (!p->sp[s]) continue;
      for (unsigned k = 0; k < 4; ++k) {
        kghds *h = kghspb_heap(p->sp[s], k);
        if (!h->lru) continue;
        // Latching applies only to heaps with rec 9, and only when the host supplied a latch_get
        // callback.
        bool latched = h->rec == 9 && ctx->kgsfpt_ && ctx->kgsfpt_->latch_get;
        unsigned idx = kgh_latch_idx(ctx, h);
        if (latched) kgh_latch_get(ctx, h, idx, h, sms ? sms->kghla01_ : 0);
        if (latched) h->opc = 4;
        put(KGHL_U4O, &h->lru->flushlim, size);
        if (latched) kgh_latch_rel(ctx, idx);
      }
    }
    return;
  }
  if (!heap->lru) return;
  bool latched = heap->rec == 9 && ctx->kgsfpt_ && ctx->kgsfpt_->latch_get;
  unsigned idx = kgh_latch_idx(ctx, heap);
  if (latched) kgh_latch_get(ctx, heap, idx, heap, sms ? sms->kghla61_ : 0);
  if (latched) heap->opc = 4;
  put(KGHL_U4O, &heap->lru->flushlim, size);
  if (latched) kgh_latch_rel(ctx, idx);
}

// ---------------------------------------------------------------------------
// Reserved granules.

void kghreserve_extent(kgsmp *ctx, kghds *root, void *granule) {
  // Gives a new granule to a heap that asked to grow, or parks it on the root if none did.
  if (!kgh_is_root(root)) nfail(ctx, root, "kghreserve_1", root);
  kghpool *p = kghpoolof(root);
  size_t G = kghsgp(ctx)->gransz;
  kgsms *sms = ctx->kgsmsp_;
  kgh_latch_get(ctx, root, 0, granule, sms->kghla44_);
  root->opc = 4;
  kghds *h = nullptr;
  // The call is not a peek: the heap's grow bit is used up while the pool latch is held, so the
  // same request can't draw a second granule.
  if (__atomic_load_n(&p->growmask, __ATOMIC_SEQ_CST))
    h = kghchoose_grow(ctx, kgh_rec_entry(ctx, 0), root, 0);
  put(KGHL_U4O, &p->cursz, p->cursz + 1);
  if (h) {
    // The pool latch goes before the heap's latch is taken, so the two are not held together.
    kgh_latch_rel(ctx, 0);
    unsigned idx = kgh_latch_idx(ctx, h);
    kgh_latch_get(ctx, h, idx, granule, sms->kghla78_);
    h->opc = 4;
    // The extend routines get no granule argument; the heap's nex and xsz carry the granule and
    // its size to them.
    put(KGHL_OFF, &h->nex, granule);
    put(KGHL_OFF, &h->xsz, G);
    if (root == kghsgp(ctx)->java) kghaddjex(ctx, kgh_rec_entry(ctx, idx), h);
    else kghaddex(ctx, kgh_rec_entry(ctx, idx), h);
    stat_tell(ctx, h, 1, 1, granule, G, 0, h->name);
    kgh_latch_rel(ctx, idx);
    return;
  }
  kghnwex *g = static_cast<kghnwex *>(granule);
  kgh_init_nwex(ctx, root, g);
  g->next = nullptr;
  // Granules are parked at the back and also taken from the back, so the one parked last is used
  // first.
  link_back(ctx, root, &p->rsvlist, &g->node);
  put(KGHL_U4O, &p->rsvcnt, p->rsvcnt + 1);
  stat_tell(ctx, root, 1, 1, granule, G, 0, root->name);
  g->state = 3;
  g->epoch = epoch_now(ctx);
  kgh_latch_rel(ctx, 0);
}

void *kghadd_reserved_extent(kgsmp *ctx, kghds *root, kghds *heap, size_t *sizew, int quiesce, int force,
                             void *expected) {
  kghpool *p = kghpoolof(root);
  size_t G = kghsgp(ctx)->gransz;
  kgh_latch_get(ctx, root, 0, heap, ctx->kgsmsp_->kghla79_);
  // Pool heaps share the pool's percentage, a private heap uses the one in its lru, and a heap
  // without an lru counts as 0.
  uint32_t P = (heap->flg & KGHF_POOL) ? p->rsvpct : heap->lru ? heap->lru->rsvpct : 0;
  kghnwex *got = nullptr;
  // If the heap already has a pending extent, or its newest extent is no longer the expected one,
  // it has grown meanwhile. Nothing is taken then and the caller gets null.
  if (!heap->nex && static_cast<void *>(heap->ext) == expected) {
    root->opc = quiesce ? 16 : 4;
    if (p->rsvlist.back != &p->rsvlist) {
      kghnwex *g = of_node(p->rsvlist.back);
      // The free-space test below matters only with KGHP_DUR set and no force; otherwise any
      // parked granule is taken.
      bool take = !(p->pflags & KGHP_DUR) || force;
      if (!take) {
        const kghnwex *nw = reinterpret_cast<const kghnwex *>(heap->ext);
        // Unsigned on purpose: a newest granule below its reserve share
        // gives a huge D and no reserved granule.
        uint32_t D = nw ? (uint32_t)(nw->freeb - (uint32_t)((G / 100) * P)) : 0;
        // With G = 4194304 and P = 5 the share is 41943 * 5 = 209715 and the limit 524288. A freeb
        // of 300000 gives 90285, so a granule is taken; 900000 gives 690285, so the heap must use
        // up its own space first. A heap without an extent gets 0 and takes one.
        take = (nw && nw->state == 2) || D < (uint32_t)(G >> 3);
      }
      if (take) {
        unlink(ctx, root, &g->node);
        put(KGHL_U4O, &p->rsvcnt, p->rsvcnt - 1);
        put(KGHL_OFF, &heap->nex, static_cast<void *>(g));
        if (sizew) {
          kghlog(KGHL_OFF, sizew);
          *sizew = G;
        }
        stat_tell(ctx, root, 1, 0, g, G, 0, root->name);
        got = g;
      }
    }
    root->opc = 0;
    // The heap has its granule, so its request is withdrawn, or kghchoose_grow would send it
    // another. The test on dur keeps grow_bit from shifting by a count built from duration 0.
    if (!quiesce && got && (heap->flg & KGHF_POOL) && heap->dur >= 1) {
      uint32_t bit = grow_bit(heap);
      uint32_t old = __atomic_load_n(&p->growmask, __ATOMIC_RELAXED);
      while ((old & bit) &&
             !__atomic_compare_exchange_n(&p->growmask, &old, old & ~bit, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
      }
    }
  }
  kgh_latch_rel(ctx, 0);
  return got;
}

void *kghget_reserved_extent(kgsmp *ctx, kghre *re, kghds *heap, size_t size, int force) {
  kghds *root = kgh_pool_root(heap);
  // A cheap look without a latch, so that the caller's latch isn't dropped for an empty list.
  if (!root || !kgh_check_reserved_list(root)) return nullptr;
  kghpg_t *pg = kghpgp(ctx);
  unsigned h = pg->hla;
  // 255 in hla means that no latch is held, and nothing has to be dropped or restored.
  bool held = h != 255;
  uint32_t hold = 0;
  kghds *nested = nullptr;
  uint8_t opc = heap->opc;
  if (held) {
    // The pool latch is never taken under a subpool latch: drop it, keeping
    // what the caller's change needs when it is taken again.
    hold = pg->lat[h].hold;
    pg->lat[h].hold = 1;
    if (re) {
      nested = re->nested;
      re->nested = nullptr;
    }
    kgh_latch_rel(ctx, h);
  }
  void *g = nullptr;
  if (kgh_size_sanity_check(ctx, heap, size))
    g = kghadd_reserved_extent(ctx, root, heap, &heap->xsz, 0, force, heap->ext);
  // The latch is taken again before the saved nested, opc and hold values are put back. Others may
  // have changed the heap in between, so the caller must not rely on what it read from it before
  // this call.
  if (held) {
    kgh_latch_get(ctx, heap, h, heap, ctx->kgsmsp_->kghla55_);
    if (re) re->nested = nested;
    heap->opc = opc;
    pg->lat[h].hold = hold;
  }
  return g;
}

void *kghremove_reserved(kgsmp *ctx, kghds *root, void **out) {
  kghpool *p = kghpoolof(root);
  kgh_latch_get(ctx, root, 0, root, ctx->kgsmsp_->kghla44_);
  root->opc = 4;
  kghnwex *g = nullptr;
  // On an empty list g stays null, and both the result and *out report that.
  if (p->rsvlist.back != &p->rsvlist) {
    g = of_node(p->rsvlist.back);
    unlink(ctx, root, &g->node);
    put(KGHL_U4O, &p->rsvcnt, p->rsvcnt - 1);
  }
  kgh_latch_rel(ctx, 0);
  if (out) *out = g;
  return g;
}

void *kghunreserve_extent(kgsmp *ctx, kghds *root) {
  if (!kgh_is_root(root)) {
    kghnerror(ctx, root, "kghreserve_1", root);
    return nullptr;
  }
  return kghremove_reserved(ctx, root, nullptr);
}

// ---------------------------------------------------------------------------
// Reserved regions.

void kghrsv(kgsmp *ctx, kghds *heap, size_t size, uint32_t minimum) {
  kghlrud *l = heap->lru;
  // Without an lru there are no reserved buckets to fill, and a size of 0 asks for nothing.
  if (!l || !size) return;
  if (heap->rec) fail(ctx, heap, 17410, heap);
  // The reserved buckets are cut at the new minimum first, so that every
  // region's free chunk lands on the bucket its size belongs to.
  l->rsvmin = minimum;
  kghlru_frl(ctx, heap, l);
  kghlst *b0 = &l->rbk[0].lst;
  b0->back = b0->fwd = b0;
  kghnwex *g = nullptr;
  // kghalo may return less than was asked, so regions are made until their free areas cover the
  // size. With 10000 wanted and 6000 usable per region, 4000 remain after the first and none after
  // the second.
  while (size) {
    if (size < KGH_RSV_MINWANT - 1) size = KGH_RSV_MINFREE;
    void *u = kghalo(ctx, heap, size + KGH_RSV_WANT_EXTRA, KGH_RSV_MINWANT, nullptr, nullptr, KGHAL_FREEABLE, 0,
                     kgh_rsv_stopper_comment);
    // Regions already made stay in place when no more memory is to be had.
    if (!u) return;
    kghchk *c = reinterpret_cast<kghchk *>(cp(u) - KGH_FRBHDR);
    kghword ch = c->hdr;
    size_t n = csz(ch);
    // The n bytes of the chunk become a start stopper, one free chunk and an end stopper, laid out
    // without a gap.
    size_t fsz = n - 2 * KGH_STOPSZ;
    kghstop *st = reinterpret_cast<kghstop *>(c);
    put(KGHL_SZO, &st->hdr, (kghword)(KGH_CLS_FREEABLE | KGH_RSV | KGH_STOPSZ | KGH_MAGIC));
    st->cmt = kgh_rsv_stopper_comment;
    st->mark = KGH_STOPMARK;
    link_front(ctx, heap, &l->rgnlst, &st->node);
    kghfree *f = reinterpret_cast<kghfree *>(cp(c) + KGH_STOPSZ);
    f->hdr = KGH_CLS_FREE | KGH_RSV | fsz | KGH_MAGIC;
    f->prev = c;
    kghbk *rb = kgh_rsv_bucket(l, fsz);
    link_front(ctx, heap, &rb->lst, &f->node);
    if (fsz > rb->maxsz) rb->maxsz = (uint32_t)fsz;
    kghstop *en = reinterpret_cast<kghstop *>(cp(f) + fsz);
    // The end stopper inherits KGH_LAST from the old chunk, because it is now the piece that
    // touches whatever follows.
    en->hdr = KGH_CLS_FREEABLE | KGH_RSV | (ch & KGH_LAST) | KGH_STOPSZ | KGH_MAGIC;
    en->prev = reinterpret_cast<kghchk *>(f);
    en->cmt = kgh_rsv_stopper_comment;
    en->node.back = en->node.fwd = &en->node;
    en->mark = KGH_STOPMARK;
    // The following chunk's back pointer still names the old chunk start and has to name the end
    // stopper. After a last chunk there is nothing to correct.
    if (!(ch & KGH_LAST)) put(KGHL_HDO, &reinterpret_cast<kghchk *>(cp(c) + n)->prev, reinterpret_cast<kghchk *>(en));
    size = size > fsz ? size - fsz : 0;
    stat_tell(ctx, heap, 0, 0, f, fsz, KGHAL_FREEABLE, kgh_rsv_stopper_comment);
    if (heap->flg & KGHF_POOL) {
      // Finds the granule whose address range holds the region and credits it with the free area;
      // kghadd_reserved_extent reads this freeb for its share test.
      for (kghext *x = heap->ext; x; x = x->next)
        if (up(x) < up(c) && up(c) < up(x) + kghsgp(ctx)->gransz) g = reinterpret_cast<kghnwex *>(x);
      if (g) put(KGHL_U4O, &g->freeb, (uint32_t)(g->freeb + fsz));
    }
  }
  l->rsvmin = minimum;
}

void kgh_remove_reserved(kgsmp *ctx, kghre *re, kghds *heap, void *extent) {
  kghchk *c = reinterpret_cast<kghchk *>(cp(extent) + kgh_exthdr(heap));
  // Looks for the first stopper in the extent. An extent whose last chunk is reached without one
  // has no region, and nothing changes.
  while (!is_stopper(c)) {
    if (c->hdr & KGH_LAST) return;
    c = reinterpret_cast<kghchk *>(cp(c) + csz(c->hdr));
  }
  kghstop *start = reinterpret_cast<kghstop *>(c);
  put(KGHL_SZO, &start->hdr, (kghword)(KGH_CLS_FREE | (start->hdr & KGH_LAST) | KGH_STOPSZ | KGH_MAGIC));
  if (re) {
    kgh_rec_commit(ctx, re);
    heap->opc = 4;
  }
  kghchk *end = nullptr;
  for (kghchk *w = reinterpret_cast<kghchk *>(cp(c) + KGH_STOPSZ);;) {
    kghword h = w->hdr;
    if (!(h & KGH_RSV)) nfail(ctx, heap, "kgh_remove_reserved_1", w);
    // The successor is worked out before kghmkfree gets the chunk, since its header may not
    // describe the same piece afterwards.
    kghchk *next = (h & KGH_LAST) ? nullptr : reinterpret_cast<kghchk *>(cp(w) + csz(h));
    if (is_end_stopper(w)) {
      put(KGHL_SZO, &w->hdr, (kghword)(KGH_CLS_FREE | (h & KGH_LAST) | KGH_STOPSZ | KGH_MAGIC));
      end = w;
      if (re) {
    kgh_rec_commit(ctx, re);
    heap->opc = 4;
  }
      break;
    }
    // Free chunks of the region leave the reserved lists: once the bit is
    // gone they belong on the ordinary ones, which the merge below does.
    if (ccls(h) == KGH_CLS_FREE) unlink(ctx, heap, &reinterpret_cast<kghfree *>(w)->node);
    // The header loses its reserved bit only after the chunk has left its reserved bucket. Chunks
    // in use just lose the bits and stay where they are.
    put(KGHL_SZO, &w->hdr, (kghword)(h & ~(kghword)(KGH_RSV | KGH_JAVA)));
    if (ccls(h) == KGH_CLS_FREE) kghmkfree(ctx, heap, re, w, csz(h));
    if (re) {
    kgh_rec_commit(ctx, re);
    heap->opc = 4;
  }
    // A region must close with its end stopper; running out of extent first means the chunks are
    // damaged.
    if (!next) nfail(ctx, heap, "kgh_remove_reserved_1", w);
    w = next;
  }
  // The start stopper leaves the region list while its node is still intact. Both stoppers are
  // merged only after the walk, which needed their headers to find its way.
  unlink(ctx, heap, &start->node);
  kghfrmrg(ctx, re, heap, c, KGH_STOPSZ);
  kghfrmrg(ctx, re, heap, end, KGH_STOPSZ);
}

}  // extern "C"
