// The shared-pool LRU simulator. Rows split the records sixteen ways by the
// last key word; every multi-step change of a row or list is noted in its
// recovery record first, so a survivor can finish or undo it.
#include "kernel/kglsim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "osd/sl.h"

namespace kglsimtest {
// Test hook, null by default. setst calls it with each nonzero state just after the record has
// been filled, before the change itself begins. refill calls it with its marker (101 or 102) and,
// once the batch is allocated and the row latch is back, with the marker plus 100 (201 or 202). A
// test can stop a process at these points and then run kglsim_cleanup.
void (*on_state)(uint32_t state) = nullptr;
}

namespace {

// Null until kglsim_pool_init has stored the shared area, so the public entry points test the
// result and answer neutrally instead of touching a simulator that was never set up.
inline kglsimsg *SG(kgsmp *ctx) { return ctx->kgsmsp_ ? ctx->kgsmsp_->kglsimsga_ : nullptr; }
inline kglsimpg *PG(kgsmp *ctx) { return ctx->kglsimpga_; }

// Answers 0 when there is no shared area or no epoch pointer, so a heap stamped that early carries
// timestamp 0.
inline uint32_t epoch(kgsmp *ctx) {
  kghsg_t *g = ctx->kgsmsp_ ? kghsgp(ctx) : nullptr;
  return g && g->epoch ? *g->epoch : 0;
}

// Subtraction that stops at 0: 8 taken from 5 leaves 0. The totals are kept up step by step in
// many places, and an unsigned wrap would turn a small mismatch into a huge size that overflow and
// the rebalancer would then act on.
inline void csub(uint64_t &a, uint64_t b) { a = a > b ? a - b : 0; }
inline void csub32(uint32_t &a, uint32_t b) { a = a > b ? a - b : 0; }
// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
inline uint64_t rnd8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// List links. Removal writes the back link first and insertion the forward
// link of the neighbour last, so that a walk with kggchk can repair a change
// cut short by a dead process.
inline void lk_init(kgglk *h) { h->next = h->prev = h; }
// An empty list is a head that points to itself. A merely zeroed head is not empty by this test,
// so lk_init must have run on a head before any list call.
inline bool lk_empty(const kgglk *h) { return h->next == h; }
// Leaves the removed element with null links. kglsim_fr_simobj relies on that to tell whether an
// object is still chained, and a second removal of the same element would go through a null
// pointer.
inline void lk_rem(kgglk *l) {
  l->next->prev = l->prev;
  l->prev->next = l->next;
  l->next = l->prev = nullptr;
}
// The element's own links are set before at->next publishes it, so a forward walk that meets it
// can already go on to the old neighbour. On an empty list at and n are both the head, and the
// same four writes still give a proper ring.
inline void lk_after(kgglk *at, kgglk *l) {
  kgglk *n = at->next;
  l->next = n;
  l->prev = at;
  at->next = l;
  n->prev = l;
}
inline void lk_head(kgglk *h, kgglk *l) { lk_after(h, l); }
inline void lk_tail(kgglk *h, kgglk *l) { lk_after(h->prev, l); }

// Valid for a link embedded in a heap, not for a list head, which sits in a bucket, pin or free
// list structure. Walks therefore compare with the head before they convert.
inline kglsimhp *hp_of(kgglk *l) {
  return reinterpret_cast<kglsimhp *>(reinterpret_cast<char *>(l) - offsetof(kglsimhp, link));
}
inline kglsimob *ob_of(kgglk *l) {
  return reinterpret_cast<kglsimob *>(reinterpret_cast<char *>(l) - offsetof(kglsimob, link));
}

// The state is the switch that makes a recovery record count: kglsim_cleanup reads the operands by
// its value. Fill in the operands first, call this next, change lists and counters after that, and
// store 0 directly when the change is complete.
inline void setst(kglsimrec *r, uint32_t s) {
  r->state = s;
  if (s && kglsimtest::on_state) kglsimtest::on_state(s);
}

// One array holds both kinds of record, rows first and lists behind them. With 17 rows, row 3 uses
// rec[3] and list 3 uses rec[20].
inline kglsimrec *rowrec(kglsimsg *sg, uint32_t row) { return &sg->rec[row]; }
inline kglsimrec *lstrec(kglsimsg *sg, uint32_t list) { return &sg->rec[sg->rows + list]; }

inline uint32_t lastkey(const kglsimob *o) { return o->klen ? o->key[o->klen - 1] : 0; }

// The bucket count serves as a bit mask, so it has to be a power of two. With hbc_kglsg at 512 and
// a last word of 0x1334, the mask 0x1ff leaves 0x134, which is hash[1][0x34] in a table at least
// that large. While the mask keeps the low four bits, one chain holds objects of one row, since
// the row is last & 15.
kgglk *chain(kgsmp *ctx, kglsimsg *sg, uint32_t last) {
  kglsg *lc = ctx->kgsmsp_->kglsga_;
  uint32_t hbc = lc && lc->hbc_kglsg ? lc->hbc_kglsg : KGLSIM_HASH1 * KGLSIM_HASH2;
  uint32_t idx = ((hbc - 1) & last) & (KGLSIM_HASH1 * KGLSIM_HASH2 - 1);
  return &sg->hash[idx >> 8][idx & 0xff];
}

// Null when setup made no latches or the row is out of range. lget and lfree skip a null latch, so
// the same code runs where the latch layer is absent.
kgslt *rowlat(kglsimsg *sg, uint32_t row) { return sg->lat && row < sg->rows ? sg->lat[row] : nullptr; }
kgslt *alolat(kglsimsg *sg, uint32_t row) { return sg->alat && row < sg->rows ? sg->alat[row] : nullptr; }

void lget(kgsmp *ctx, kgslt *l, uintptr_t where) {
  if (l && ctx->kgsfpt_->latch_get) ctx->kgsfpt_->latch_get(ctx, l, 1, nullptr, where);
}
void lfree(kgsmp *ctx, kgslt *l) {
  if (l && ctx->kgsfpt_->latch_free) ctx->kgsfpt_->latch_free(ctx, l);
}
// Takes the row latch of a heap under a location word and answers it.
kgslt *lrow(kgsmp *ctx, kglsimsg *sg, const kglsimhp *h, uintptr_t where) {
  // The heap's lt field is its row number, set when the heap was taken from the free list. It
  // stays the same while the heap moves between pin list and buckets, so it names the right latch
  // in either place.
  kgslt *l = rowlat(sg, h->lt);
  lget(ctx, l, where);
  return l;
}

// Internal errors dump the whole simulator first.
[[noreturn]] void ierr(kgsmp *ctx, const char *name, int32_t n, ...) {
  // The dump takes no latches, so this can be called with row latches held. The error call does
  // not return, and a caller that wants its latch released must free it first, as kglsim_upd_newhp
  // does for one of its checks.
  kglsim_dump(ctx, 0);
  va_list ap;
  va_start(ap, n);
  kgesinv(ctx, ctx->kgefac_, name, n, ap);
}

// The namespace number indexes arrays of nns entries, so a heap without an object, or with a
// number out of range, is left out of the per-namespace totals. Take and add use the same test,
// which keeps them balanced.
inline bool nsok(kglsimsg *sg, const kglsimob *o) { return o && o->nsp < sg->nns; }

void ns_take(kglsimsg *sg, kglsimbkt *b, kglsimhp *h) {
  if (!nsok(sg, h->ob)) return;
  csub(b->nssz[h->ob->nsp], h->sz);
  csub32(b->nsct[h->ob->nsp], 1);
}
void ns_add(kglsimsg *sg, kglsimbkt *b, kglsimhp *h) {
  if (!nsok(sg, h->ob)) return;
  b->nssz[h->ob->nsp] += h->sz;
  b->nsct[h->ob->nsp] += 1;
}
// Namespace totals cover heaps in state 3 and no others, while cnt, ld and tot cover every heap
// linked on the bucket. Call this while the heap still has the state, size and time it was added
// with; changing one of them first would subtract something that was never added.
void bkt_take(kglsimsg *sg, kglsimbkt *b, kglsimhp *h) {
  csub32(b->cnt, 1);
  csub(b->ld, h->tm);
  csub(b->tot, h->sz);
  if (h->state == 3) ns_take(sg, b, h);
}
// Set the heap's state before calling: kglsim_unpin_simhp_new stores 3 first, so that the
// namespace totals pick the heap up.
void bkt_add(kglsimsg *sg, kglsimbkt *b, kglsimhp *h) {
  b->cnt++;
  b->ld += h->tm;
  b->tot += h->sz;
  if (h->state == 3) ns_add(sg, b, h);
}

// Bit 0 of the heap's flags selects the j counters or the s counters. The load time is kept for
// the row as a whole and is taken off even when the namespace test fails.
void pin_take(kglsimsg *sg, kglsimhp *h, uint32_t row) {
  kglsimpin *p = &sg->pin[row];
  bool j = h->flags & 1;
  csub(j ? p->jptm : p->sptm, h->tm);
  if (nsok(sg, h->ob)) {
    csub((j ? p->jpsz : p->spsz)[h->ob->nsp], h->sz);
    csub32((j ? p->jpct : p->spct)[h->ob->nsp], 1);
  }
}
void pin_add(kglsimsg *sg, kglsimhp *h, uint32_t row) {
  kglsimpin *p = &sg->pin[row];
  bool j = h->flags & 1;
  (j ? p->jptm : p->sptm) += h->tm;
  if (nsok(sg, h->ob)) {
    (j ? p->jpsz : p->spsz)[h->ob->nsp] += h->sz;
    (j ? p->jpct : p->spct)[h->ob->nsp] += 1;
  }
}

// Moves a list's scan cursor off a heap that is about to leave bucket b.
void fix_cursor(kglsimlru *l, kglsimhp *h, uint32_t b) {
  // Must run before lk_rem, because it reads the heap's forward link. The bucket number comes from
  // the caller, since recovery finds a heap by searching and cannot lean on its bkt field.
  if (l->cursor != &h->link) return;
  kgglk *n = h->link.next;
  if (b < KGLSIM_BKTS && n != &l->bkt[b].head) {
    l->cursor = n;
    return;
  }
  // The heap was last in its bucket, so the cursor goes to the first heap of the next bucket that
  // has one. If it leaves bucket 1 while bucket 2 is empty and bucket 3 starts with heap A, the
  // cursor becomes A. With nothing further on it becomes null, and the next scan starts from
  // bucket 0.
  l->cursor = nullptr;
  for (uint32_t t = b + 1; t < l->bktcnt && t < KGLSIM_BKTS; ++t)
    if (!lk_empty(&l->bkt[t].head)) {
      l->cursor = l->bkt[t].head.next;
      return;
    }
}

// Rebalancing is put off until enough changes have gathered or the watched bucket has outgrown its
// size by a margin. The margin is the size shifted right by the low byte of lrbz: a 1048576 byte
// bucket with a shift of 4 may exceed its size by 65536.
bool overflow(kglsimsg *sg, kglsimlru *l) {
  if (l->rebalcnt > sg->lrbc) return true;
  const kglsimbkt &w = l->bkt[l->watch < KGLSIM_BKTS ? l->watch : 0];
  // A shift of 64 or more is undefined for a 64-bit value, so it is treated as no margin.
  uint32_t sh = sg->lrbz & 0xff;
  uint64_t extra = sh >= 64 ? 0 : w.size >> sh;
  return w.tot > w.size + extra;
}

// The bucket layout of a pool size for n lists.
struct Layout {
  // Per list: e is the width of one bucket, base the start of the first, and xstart the start of
  // the buckets that model memory beyond the present pool size.
  uint64_t e, base, xstart;
  // k buckets reach up to the pool size and j more lie beyond it, so a list uses k + j of them.
  uint32_t k, j;
};
// Cuts the range up to m times the pool size into steps. With S = 100, mem = 2, granule = 16 and
// one list, there are 10 steps per pool size and the step of 10 rounds up to W = 16. That gives k
// = 6 buckets and a remainder of 4, so base = 8. Seven more steps pass 200, so j = 7. Bucket 5
// ends at 8 + 6 * 16 = 104, which is also xstart.
Layout layout(kglsimsg *sg, uint64_t S, uint32_t n) {
  Layout L{};
  // The clamp to 2..20 keeps steps between 10 and 1. A larger value would make 20 / m zero and the
  // division by steps below would fail.
  uint64_t m = sg->mem < 2 ? 2 : sg->mem > 20 ? 20 : sg->mem;
  uint64_t steps = 20 / m;
  uint64_t g = sg->granule ? sg->granule : 1;   // granule 0 counts as 1
  uint64_t W = ((S / steps) + g - 1) / g * g;
  // W is a divisor and also the step of the loop further down; at zero the division would fail and
  // the loop would not end.
  if (W == 0) W = g;                            // a pool below one step still gets a width
  L.e = rnd8(W / n);
  L.k = (uint32_t)(S / W);
  // What whole steps do not cover goes below the first bucket, so the kth bucket ends at about the
  // present pool size rather than short of it.
  L.base = rnd8((S - L.k * W) / n);
  uint64_t t = S;
  while (t < m * S) {
    t += W;
    L.j++;
  }
  L.xstart = rnd8(S / n);
  return L;
}

// Lists 1 to 7 belong to the shared pool and 9 to 15 to the Java pool, which is why other code
// gets from one to the other by adding 8. List 0 is not handed out, so a heap's list field can use
// 0 for "on no list".
uint32_t first_list(int32_t pool) { return pool ? 9 : 1; }
// The cap of 7 keeps the shared pool's lists from running into the Java pool's range.
uint32_t npool_lists(kglsimsg *sg) { return sg->lpp > 7 ? 7 : sg->lpp; }

// The caller must have checked that k + j fits in KGLSIM_BKTS, as there is no bound here. For the
// layout S = 100 above, bucket 0 covers 8 to 24, bucket 5 covers 88 to 104, and bucket 6 goes on
// from 104.
void write_layout(kglsimlru *l, const Layout &L) {
  for (uint32_t t = 0; t < L.k + L.j; ++t) {
    l->bkt[t].start = t < L.k ? L.base + t * L.e : L.xstart + (t - L.k) * L.e;
    l->bkt[t].size = L.e;
  }
  l->bktcnt = L.k + L.j;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Setup and switching.

uint32_t kglsim_pool_init(kgsmp *ctx, int32_t flag, const uint32_t *params, uint64_t java_size) {
  // With flag 0 this just answers the bytes needed for the initial objects and heaps and leaves
  // the context alone, so it can be asked before any memory exists. Another flag value allocates
  // the shared area, which must happen before kglsim_sga_init.
  if (flag == 0) return (uint32_t)(params[7] * KGLSIM_OBSZ + params[8] * KGLSIM_HPSZ);
  kgsms *s = ctx->kgsmsp_;
  if (s->kglsimsga_) kgesin(ctx, ctx->kgefac_, "kglsim_poolini1", 0);
  auto *sg = static_cast<kglsimsg *>(kghalp(ctx, s->kgsmsg_, sizeof(kglsimsg), 1, 0, "kglsim sga"));
  s->kglsimsga_ = sg;
  sg->java_pool = java_size;
  // The ten parameters are copied by position onto the ten 32-bit fields that begin at mem. The
  // order of the caller's array and the order of those fields have to change together.
  uint32_t *p = &sg->mem;
  for (int i = 0; i < 10; ++i) p[i] = params[i];
  return 0;
}

namespace {
// Bytes setup takes for a row count, latch size and namespace count.
uint64_t setup_bytes(uint32_t count, size_t latsz, uint32_t nns) {
  // Covers the latches, records, counters, hash table and free-list heads. The object and heap
  // batches are not in this figure; kglsim_pool_init answers for those.
  uint64_t r = count + 1;
  uint64_t b = 2 * r * latsz + 2 * r * sizeof(kgslt *);
  b += (count + 17) * sizeof(kglsimrec);
  b += KGLSIM_LISTS * KGLSIM_BKTS * nns * (sizeof(uint64_t) + sizeof(uint32_t));
  b += r * (sizeof(kglsimpin) + 2 * nns * (sizeof(uint64_t) + sizeof(uint32_t)));
  b += KGLSIM_HASH1 * sizeof(kgglk *) + uint64_t(KGLSIM_HASH1) * KGLSIM_HASH2 * sizeof(kgglk);
  b += 2 * r * sizeof(kglsimfl);
  return b;
}
}  // namespace

// Second step of setup: needs the area and parameters that kglsim_pool_init stored, and finishes
// by laying out the buckets of both pools. With flag 0 it answers a size and allocates nothing.
uint32_t kglsim_sga_init(kgsmp *ctx, int32_t flag, uint32_t count, uint64_t shared_size, uint32_t lpp,
                         uint32_t granule, uint32_t, uint32_t nns) {
  const kgsf *sf = ctx->kgsfpt_;
  if (flag == 0) return (uint32_t)setup_bytes(count, sf->latch_size, nns);
  kgsms *s = ctx->kgsmsp_;
  kglsimsg *sg = s->kglsimsga_;
  if (!sg) kgesin(ctx, ctx->kgefac_, "kglsim_sgaini1", 0);
  kghds *top = s->kgsmsg_;
  // Rows are picked by the low four bits of a key word and tracked in 16-bit masks, so more than
  // 16 would never be used.
  if (count > 16) count = 16;
  uint32_t r = count + 1;
  sg->nns = nns;
  // Without a latch layer the latch arrays are not created, and rowlat and alolat then answer
  // null.
  if (sf->latch_init && sf->latch_size) {
    sg->latarea = kghalp(ctx, top, r * sf->latch_size, 1, 0, "kglsim latch area");
    sg->alatarea = kghalp(ctx, top, r * sf->latch_size, 1, 0, "kglsim alloc latch area");
    sg->lat = static_cast<kgslt **>(kghalp(ctx, top, r * sizeof(kgslt *), 1, 0, "kglsim latches"));
    sg->alat = static_cast<kgslt **>(kghalp(ctx, top, r * sizeof(kgslt *), 1, 0, "kglsim alloc latches"));
    for (uint32_t i = 0; i < r; ++i) {
      char *a = static_cast<char *>(sg->latarea) + i * sf->latch_size;
      char *b = static_cast<char *>(sg->alatarea) + i * sf->latch_size;
      sf->latch_init(ctx, s->kglsimlat_p, a);
      sf->latch_init(ctx, s->kglsimalolat_p, b);
      // The first latch in each area is initialised but belongs to no row: row 0 gets the latch at
      // position 1, row 1 the one at position 2.
      if (i >= 1) {
        sg->lat[i - 1] = reinterpret_cast<kgslt *>(a);
        sg->alat[i - 1] = reinterpret_cast<kgslt *>(b);
      }
    }
  }
  // One record for each of the count + 1 rows and 16 more for the lists, which lstrec places right
  // behind the rows.
  sg->rec = static_cast<kglsimrec *>(kghalp(ctx, top, (count + 17) * sizeof(kglsimrec), 1, 0, "kglsim recovery area"));
  sg->shared_pool = shared_size;
  sg->granule = granule;
  for (kglsimlru &l : sg->lru) {
    l.bktcnt = 0;
    for (kglsimbkt &b : l.bkt) {
      lk_init(&b.head);
      // The extra bytes keep the request above zero when there are no namespaces.
      b.nssz = static_cast<uint64_t *>(kghalp(ctx, top, nns * sizeof(uint64_t) + 8, 1, 0, "kglsim main lru size"));
      b.nsct = static_cast<uint32_t *>(kghalp(ctx, top, nns * sizeof(uint32_t) + 4, 1, 0, "kglsim main lru count"));
    }
    l.cursor = nullptr;
    l.rowmask = 0;
  }
  sg->rows = r;
  sg->pin = static_cast<kglsimpin *>(kghalp(ctx, top, r * sizeof(kglsimpin), 1, 0, "kglsim pin list arr"));
  for (uint32_t i = 0; i < r; ++i) {
    kglsimpin &p = sg->pin[i];
    lk_init(&p.head);
    p.spsz = static_cast<uint64_t *>(kghalp(ctx, top, nns * sizeof(uint64_t) + 8, 1, 0, "kglsim size of pinned memory"));
    p.spct = static_cast<uint32_t *>(kghalp(ctx, top, nns * sizeof(uint32_t) + 4, 1, 0, "kglsim count of pinned heaps"));
    p.jpsz = static_cast<uint64_t *>(kghalp(ctx, top, nns * sizeof(uint64_t) + 8, 1, 0, "kglsim size of pinned memory"));
    p.jpct = static_cast<uint32_t *>(kghalp(ctx, top, nns * sizeof(uint32_t) + 4, 1, 0, "kglsim count of pinned heaps"));
  }
  sg->hash = static_cast<kgglk **>(kghalp(ctx, top, KGLSIM_HASH1 * sizeof(kgglk *), 1, 0, "kglsim hash table"));
  for (uint32_t i = 0; i < KGLSIM_HASH1; ++i) {
    sg->hash[i] = static_cast<kgglk *>(kghalp(ctx, top, KGLSIM_HASH2 * sizeof(kgglk), 0, 0, "kglsim hash table bkts"));
    for (uint32_t j = 0; j < KGLSIM_HASH2; ++j) lk_init(&sg->hash[i][j]);
  }
  sg->frob = static_cast<kglsimfl *>(kghalp(ctx, top, r * sizeof(kglsimfl), 1, 0, "kglsim free obj list"));
  sg->frhp = static_cast<kglsimfl *>(kghalp(ctx, top, r * sizeof(kglsimfl), 1, 0, "kglsim free heap list"));
  for (uint32_t i = 0; i < r; ++i) {
    lk_init(&sg->frob[i].head);
    lk_init(&sg->frhp[i].head);
  }
  // Batches are dealt round the rows by remainder, so the divisor must not be 0. With 16 rows,
  // batch 0 goes to row 0 and batch 17 to row 1.
  uint32_t rows_used = count ? count : 1;
  // The count is rounded up to whole batches: asking for one object more than a batch holds
  // allocates two batches.
  for (uint32_t b = 0; b * KGLSIM_OBPB < sg->robc; ++b) {
    auto *o = static_cast<kglsimob *>(kghalp(ctx, top, KGLSIM_OBBATCH, 1, 0, "kglsim object batch"));
    kglsimfl &fl = sg->frob[b % rows_used];
    for (uint32_t i = 0; i < KGLSIM_OBPB; ++i) {
      o[i].state = KGLSIM_FREE;
      lk_tail(&fl.head, &o[i].link);
      fl.cnt++;
    }
  }
  for (uint32_t b = 0; b * KGLSIM_HPPB < sg->rhpc; ++b) {
    auto *h = static_cast<kglsimhp *>(kghalp(ctx, top, KGLSIM_HPBATCH, 1, 0, "kglsim heap"));
    kglsimfl &fl = sg->frhp[b % rows_used];
    for (uint32_t i = 0; i < KGLSIM_HPPB; ++i) {
      h[i].state = KGLSIM_FREE;
      lk_tail(&fl.head, &h[i].link);
      fl.cnt++;
    }
  }
  kglsim_sga_bktinit(ctx, shared_size, lpp, 0);
  kglsim_sga_bktinit(ctx, sg->java_pool, lpp, 1);
  // memnfy counts what refill adds later, so it starts from zero after the initial batches; the
  // growth limit does not apply to those.
  sg->memnfy = 0;
  return 0;
}

// Writes the same layout to each list of one pool. It resets no heaps, counters or hit figures, so
// a pool whose lists are in use is resized through kglsim_update_simresz instead.
void kglsim_sga_bktinit(kgsmp *ctx, uint64_t size, uint32_t lpp, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return;
  sg->lpp = lpp;
  uint32_t n = npool_lists(sg), f = first_list(pool);
  if (n == 0) return;
  if (size == 0) {
    for (uint32_t i = 0; i < n; ++i) {
      kglsimlru &l = sg->lru[f + i];
      // A pool of size 0 still gets one bucket of zero width, so code that reads bucket 0 or the
      // first list's bktcnt has something valid to look at.
      l.bktcnt = 1;
      l.bkt[0].start = l.bkt[0].size = 0;
    }
    return;
  }
  Layout L = layout(sg, size, n);
  // Checked before anything is written, because write_layout would run past the bucket array.
  if (L.k + L.j > KGLSIM_BKTS) kgesin(ctx, ctx->kgefac_, "kglsim_bktinit1", 1, KGE_NUM(L.k + L.j));
  for (uint32_t i = 0; i < n; ++i) write_layout(&sg->lru[f + i], L);
}

int32_t kglsim_pga_init(kgsmp *ctx, kglsim_unusable_cb cb) {
  auto *pg = static_cast<kglsimpg *>(kghalp(ctx, ctx->kgsmpg_, sizeof(kglsimpg), 1, 0, "kglsim pga"));
  pg->unusable_cb = cb;
  ctx->kglsimpga_ = pg;
  return 0;
}

void kglsim_sga_free(kgsmp *) {}

// Bit 0 of state means running and bit 1 means it has been switched off after running. Switching
// off does not free heaps here. It marks the rows as pending in each list, and later calls that
// hold the right latches empty them one by one. Switching off a simulator that never ran leaves
// the state at 0.
void kglsim_modify(kgsmp *ctx, int32_t, int32_t on) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return;
  if (on) {
    sg->state |= 1;
    return;
  }
  if (!(sg->state & 3)) {
    sg->state &= ~1u;
    return;
  }
  sg->state = (sg->state | 2) & ~1u;
  // One bit per row, 16 at most: 5 rows give 0x1f, and 17 rows give 0xffff.
  uint16_t mask = (uint16_t)((1u << (sg->rows > 16 ? 16 : sg->rows)) - 1);
  for (kglsimlru &l : sg->lru) {
    // kglsim_scan_lru, kglsim_unpin_simhp_new and kglsim_chg_simhp_free look at this mask, call
    // kglsim_fr_simstate for the row and then clear its bit.
    l.rowmask |= mask;
    for (uint32_t b = 0; b < l.bktcnt && b < KGLSIM_BKTS; ++b) {
      l.bkt[b].ht = 0;
      l.bkt[b].tm = 0;
    }
  }
  sg->ldtm = sg->jldtm = 0;
  sg->ldct = sg->jldct = 0;
}

void kglsim_set_objtyp(kgsmp *, kglsimhp *heap, uint32_t type) {
  if (heap && heap->ob) heap->ob->typ = (uint8_t)type;
}

// ---------------------------------------------------------------------------
// Objects and heaps.

void kglsim_fr_pininvlhp(kgsmp *ctx, uint32_t row) {
  // Finishes heaps that kglsim_fr_simhp could only mark as state 5 because its caller had no row
  // to give. The caller must hold the row latch, since heaps leave the pin list and go to the free
  // list here. Nothing happens until more than pinv have gathered.
  kglsimsg *sg = SG(ctx);
  kglsimpin &p = sg->pin[row];
  if (!(p.flags & 4) || p.invcnt <= sg->pinv) return;
  for (kgglk *l = p.head.next, *n; l != &p.head; l = n) {
    // The next link is saved first because freeing the heap wipes its links.
    n = l->next;
    if (hp_of(l)->state == 5) kglsim_fr_simhp(ctx, hp_of(l), -1, (int32_t)row, nullptr);
  }
  p.flags &= ~4u;
  p.invcnt = 0;
}

namespace {
// Refills a row's free list by one batch; true when the row latch was
// dropped meanwhile.
bool refill(kgsmp *ctx, uint32_t row, bool obj) {
  // Called with the row latch held. A true answer means the latch was released and taken again, so
  // whatever the caller had looked up under it must be looked up again. False means the latch was
  // kept, whether or not the list has something on it now.
  kglsimsg *sg = SG(ctx);
  kgsms *s = ctx->kgsmsp_;
  kglsim_fr_pininvlhp(ctx, row);
  kglsimfl &fl = obj ? sg->frob[row] : sg->frhp[row];
  // Freeing the invalid pinned heaps just above may already have filled the heap free list, which
  // saves an allocation.
  if (!lk_empty(&fl.head)) return false;
  // Limits growth to grpct percent of the shared pool: with a pool of 1000 MB and grpct at 5, no
  // batch is added once more than 50 MB have been. The list then stays empty and the caller has to
  // do without.
  if (sg->memnfy > sg->shared_pool * sg->grpct / 100) return false;
  kglsimrec *rec = rowrec(sg, row);
  rec->state = 0;
  kgslt *rl = rowlat(sg, row), *al = alolat(sg, row);
  // The row latch is given up before the allocation latch is requested, and it is taken again
  // while the allocation latch is held. New code must keep that order, because asking for the
  // allocation latch while holding a row latch could deadlock.
  lfree(ctx, rl);
  lget(ctx, al, obj ? s->kglsimla01_ : s->kglsimla02_);
  rec->brow = row;
  // Cleared before the marker is set, so that recovery does not mistake an old pointer for a fresh
  // batch.
  rec->bptr = nullptr;
  rec->marker = obj ? 101 : 102;
  if (kglsimtest::on_state) kglsimtest::on_state(rec->marker);
  size_t sz = obj ? KGLSIM_OBBATCH : KGLSIM_HPBATCH;
  // The allocator is handed the record's own field for the address. If the process dies before the
  // batch is fully linked, kglsim_cleanup finds it through marker and bptr and puts the elements
  // on the free list.
  kghalo(ctx, s->kgsmsg_, sz, 0x7fffffff, nullptr, &rec->bptr, 0x1071000, 0,
         obj ? "kglsim object batch" : "kglsim heap");
  sg->memnfy += sz;
  lget(ctx, rl, obj ? s->kglsimla03_ : s->kglsimla04_);
  if (kglsimtest::on_state) kglsimtest::on_state(rec->marker + 100);
  if (obj) {
    auto *o = static_cast<kglsimob *>(rec->bptr);
    for (uint32_t i = 0; i < KGLSIM_OBPB; ++i) {
      o[i].state = KGLSIM_FREE;
      lk_tail(&fl.head, &o[i].link);
      fl.cnt++;
    }
  } else {
    auto *h = static_cast<kglsimhp *>(rec->bptr);
    for (uint32_t i = 0; i < KGLSIM_HPPB; ++i) {
      h[i].state = KGLSIM_FREE;
      lk_tail(&fl.head, &h[i].link);
      fl.cnt++;
    }
  }
  // Cleared only after the whole batch is linked; until then recovery can still finish the job.
  rec->marker = 0;
  rec->bptr = nullptr;
  lfree(ctx, al);
  return true;
}

// The first object of a chain that matches the request, freeing invalid
// objects of the row met on the way.
kglsimob *find_object(kgsmp *ctx, kglsimsg *sg, kgglk *ch, const uint32_t *key, uint32_t klen, uint32_t nml,
                      uint32_t chno, uint32_t index, kglsimhp **slot, uint32_t row) {
  // Needs klen of at least 1. The caller rejects a zero length before it gets here.
  uint32_t last = key[klen - 1];
  kglsimrec *rec = rowrec(sg, row);
  for (kgglk *l = ch->next, *n; l != ch; l = n) {
    n = l->next;
    kglsimob *o = ob_of(l);
    bool cand = false;
    if (o->state == 1 || o->state == 2) {
      cand = o->key[klen - 1] == last;
    } else if (o->state == 3) {
      // An invalid object of another row is not covered by the row latch held here, so it is
      // neither matched nor freed.
      if (o->row != row) continue;
      cand = o->key[klen - 1] == last;
    } else if (o->state == KGLSIM_FREE) {
      ierr(ctx, "kglsim_updnew1", 1, KGE_HEX(o));
    } else {
      continue;
    }
    // The last key word was compared when cand was set, so memcmp checks just the words before it:
    // 3 words for a key of 4.
    bool match = cand && o->klen == klen && o->nml == nml && o->chno == chno &&
                 (klen <= 1 || memcmp(o->key, key, (klen - 1) * sizeof(uint32_t)) == 0);
    if (match) {
      kglsimhp *h = o->hp[index];
      // The heap at this index is already tied to a different slot. The search goes on, and if
      // nothing else matches the caller creates a second object with the same key.
      if (h && h->slot && h->slot != slot) continue;
      return o;
    }
    // kglsim_verify_inval can also turn the object back to state 2 if it still has heaps, and in
    // that case it stays on the chain.
    if (o->state == 3 && kglsim_verify_inval(ctx, o, (int32_t)row)) {
      rec->ob = o;
      // The row and the last key word go into the record because freeing the object wipes its key,
      // and recovery needs that word to find the chain.
      rec->w7 = row;
      rec->w8 = last;
      setst(rec, 8);
      kglsim_fr_simobj(ctx, o, (int32_t)row);
      rec->state = 0;
    }
  }
  return nullptr;
}
}  // namespace

void kglsim_chk_objlist(kgsmp *ctx, uint32_t row) { refill(ctx, row, true); }
void kglsim_chk_heaplist(kgsmp *ctx, uint32_t row) { refill(ctx, row, false); }

// Finds or creates the simulated object for a key and ties a pinned heap at the given index to the
// caller's slot. If the slot already has a heap, it is just pinned again; if the simulator is off,
// the heap is dropped. The slot may come back null when the free lists are empty and may not grow,
// so callers must cope with that.
void kglsim_upd_newhp(kgsmp *ctx, const uint32_t *key, uint32_t klen, uint32_t nml, uint32_t chno,
                      uint32_t typ, uint32_t nsp, uint32_t index, kglsimhp **slot) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return;
  // An object holds 16 heap pointers.
  index &= 15;
  uint32_t last = klen ? key[klen - 1] : 0;
  uint32_t row = last & 15;
  kgslt *rl = rowlat(sg, row);
  lget(ctx, rl, ctx->kgsmsp_->kglsimla05_);
  kglsimrec *rec = rowrec(sg, row);
  if (!(sg->state & 1)) {
    if (kglsimhp *h = *slot) {
      if (h->slot != slot) {
        lfree(ctx, rl);
        ierr(ctx, "kglsim_updnew6", 2, KGE_HEX(slot), KGE_HEX(h->slot));
      }
      kglsim_fr_simhp(ctx, h, -1, (int32_t)row, slot);
    }
    lfree(ctx, rl);
    return;
  }
  if (kglsimhp *h = *slot) {
    if (h->slot != slot) ierr(ctx, "kglsim_updnew7", 1, KGE_NUM(rec->state));
    kglsim_pin_simhp(ctx, h);
    lfree(ctx, rl);
    return;
  }
  if (klen > 4 || klen == 0) ierr(ctx, "kglsim_updnew_hshlen", 2, KGE_NUM(klen), KGE_NUM(4));
  if (rec->state) ierr(ctx, "kglsim_updnew4", 1, KGE_NUM(rec->state));
  // Saves the request in the record, so that recovery in state 3 can rebuild the object without
  // the dead process. It runs a second time below because the memset in between wipes it.
  auto note = [&] {
    rec->key = const_cast<uint32_t *>(key);
    rec->klen = (uint16_t)klen;
    rec->nml = (uint16_t)nml;
    rec->typ = (uint16_t)typ;
    rec->nsp = (uint16_t)nsp;
    rec->w8 = chno;
  };
  note();
  kgglk *ch = chain(ctx, sg, last);
  kglsimob *o;
  for (;;) {
    o = find_object(ctx, sg, ch, key, klen, nml, chno, index, slot, row);
    bool dropped = false;
    if (lk_empty(&sg->frob[row].head)) dropped |= refill(ctx, row, true);
    if (lk_empty(&sg->frhp[row].head)) dropped |= refill(ctx, row, false);
    // A refill let other processes in: what was found may be gone.
    if (!dropped) break;
  }
  // Clears what the search and the refills left behind, before the record is used for states 1, 2
  // and 3.
  memset(rec, 0, sizeof *rec);
  bool rewrite = false, insert = false;
  kglsimhp *pin = nullptr;
  kglsimob *newob = nullptr;
  if (o) {
    // An object in state 2 or 3 is taken back into use: its identity is written again and state 3
    // of the record puts it back to 1.
    if (o->state == 2 || o->state == 3) rewrite = true;
    if (o->state < 1 || o->state > 3) ierr(ctx, "kglsim_updnew2", 1, KGE_NUM(o->state));
    pin = o->hp[index];
  } else {
    kglsimfl &fl = sg->frob[row];
    // No free object and no room to grow: the request is dropped quietly and the caller simply has
    // no simulated heap.
    if (lk_empty(&fl.head)) {
      *slot = nullptr;
      lfree(ctx, rl);
      return;
    }
    newob = ob_of(fl.head.next);
    rec->ob = newob;
    rec->w7 = row;
    // State 1 is undone on recovery: the object goes back to the free list.
    setst(rec, 1);
    csub32(fl.cnt, 1);
    lk_rem(&newob->link);
    rewrite = insert = true;
    o = newob;
  }
  kglsimhp *h = pin;
  if (!pin) {
    kglsimfl &fl = sg->frhp[row];
    if (!lk_empty(&fl.head)) {
      h = hp_of(fl.head.next);
      rec->hp = h;
      rec->ob = newob;
      // Exactly one of ob and exob is set. It tells recovery whether the object is new and must
      // return to the free list, or was there before and must just lose its pointer to this heap.
      rec->exob = newob ? nullptr : o;
      rec->w7 = row;
      // State 2 is undone as well. A new object still carries KGLSIM_FREE at this point, and
      // recovery uses that to decide that it goes back too.
      setst(rec, 2);
      csub32(fl.cnt, 1);
      lk_rem(&h->link);
      h->sz = h->tm = h->ts = 0;
      h->slot = nullptr;
      h->list = h->bkt = 0;
      h->flags = 0;
      h->ct = 1;
      h->state = 1;
      o->hp[index] = h;
      h->ob = o;
      h->lt = (uint8_t)row;
      h->da = (uint8_t)index;
      // A fresh heap starts on its row's pin list with size 0. kglsim_shs adds its size and count
      // to the row's totals when the first size arrives.
      lk_head(&sg->pin[row].head, &h->link);
    }
  }
  note();
  rec->ob = newob;
  rec->exob = newob ? nullptr : o;
  rec->hp = h;
  rec->slot = slot;
  rec->w7 = row;
  rec->w9 = rewrite;
  rec->w10 = insert;
  rec->w11 = pin != nullptr;
  // From here recovery goes forward instead of back: it has the key, the object, the heap and the
  // slot, and repeats the steps below. Each of them can be repeated without harm, being a plain
  // store or an insertion that recovery makes only if the link is missing.
  setst(rec, 3);
  if (rewrite) {
    memcpy(o->key, key, klen * sizeof(uint32_t));
    o->state = 1;
    o->klen = (uint8_t)klen;
    o->row = (uint8_t)row;
    o->nml = (uint16_t)nml;
    o->chno = (uint16_t)chno;
    o->typ = (uint8_t)typ;
    o->nsp = (uint8_t)nsp;
  }
  if (insert) lk_head(ch, &o->link);
  if (h) h->slot = slot;
  *slot = h;
  rec->state = 0;
  // A heap that was already in the object is pinned here, which is where a reload of something
  // that had sunk down a list is scored as a hit. w11 makes recovery do the same pin.
  if (pin) kglsim_pin_simhp(ctx, pin);
  lfree(ctx, rl);
}

void kglsim_additional_heap(kgsmp *ctx, uint32_t index, kglsimhp *heap, kglsimhp **slot) {
  if (!heap || !heap->ob) return;
  kglsimob *o = heap->ob;
  // Works on a copy of the key: kglsim_upd_newhp may copy the key into this very object, and the
  // object can change when a refill lets go of the row latch.
  uint32_t key[4];
  uint32_t klen = o->klen > 4 ? 4 : o->klen;
  memcpy(key, o->key, sizeof key);
  kglsim_upd_newhp(ctx, key, klen, o->nml, o->chno, o->typ, o->nsp, index, slot);
}

// L is the list and R the row whose latch the caller holds, with -1 for one it does not hold. With
// what it needs the heap goes to the free list; otherwise it is marked 5 (pin list) or 6 (LRU
// list) and stays linked for a later call to finish. The list's record is used when a list is
// given, otherwise the row's.
kglsimrec *kglsim_fr_simhp(kgsmp *ctx, kglsimhp *H, int32_t L, int32_t R, kglsimhp **S) {
  kglsimsg *sg = SG(ctx);
  kglsimrec *rec = L != -1 ? lstrec(sg, (uint32_t)L) : R != -1 ? rowrec(sg, (uint32_t)R) : nullptr;
  // States, as the code uses them: 1 is pinned on a pin list, 2 pinned in a bucket, 3 unpinned in
  // a bucket, 4 freed by its owner but still in a bucket, 5 and 6 invalid on a pin or LRU list.
  uint32_t s = H->state;
  if (s == KGLSIM_FREE) ierr(ctx, "kglsim_frhp1", 1, KGE_HEX(H));
  kglsimob *o = H->ob;
  uint32_t da = H->da;
  if (rec) {
    if (rec->state) ierr(ctx, "kglsim_pininvl1", 1, KGE_NUM(rec->state));
    rec->slot = S;
    rec->hp = H;
    rec->ob = o;
    rec->w7 = (uint32_t)L;
    rec->w8 = (uint32_t)R;
    rec->w9 = s;
    rec->w10 = da;
    // Kept in the record because wiping the object loses the key, and recovery needs it to pick
    // the hash chain.
    rec->w11 = o ? lastkey(o) : 0;
    setst(rec, 6);
  }
  // Wipes the whole heap, so the counters and the list must be dealt with first. The state is set
  // last, since the memset clears it too.
  auto to_free = [&](uint32_t row) {
    memset(H, 0, sizeof *H);
    kglsimfl &fl = sg->frhp[row];
    lk_tail(&fl.head, &H->link);
    fl.cnt++;
    H->state = KGLSIM_FREE;
  };
  switch (s) {
    case 1:
    case 5:
      if (R == -1) {
        // Without a row the heap cannot be unlinked. The flag and the count tell
        // kglsim_fr_pininvlhp that there is work waiting.
        H->state = 5;
        sg->pin[H->lt].flags |= 4;
        sg->pin[H->lt].invcnt++;
      } else {
        lk_rem(&H->link);
        pin_take(sg, H, H->lt);
        to_free((uint32_t)R);
      }
      break;
    case 2:
    case 3:
    case 4:
    case 6: {
      kglsimlru &l = sg->lru[H->list & 15];
      kglsimbkt &b = l.bkt[H->bkt % KGLSIM_BKTS];
      if (L != -1 && R != -1) {
        fix_cursor(&l, H, H->bkt);
        lk_rem(&H->link);
        bkt_take(sg, &b, H);
        // Load time and count of a heap that leaves the list are kept, and kglsim_lruinfo_ex adds
        // them to its closing totals.
        l.dropct++;
        l.dropld += H->tm;
        to_free((uint32_t)R);
      } else {
        // The heap leaves the namespace totals now, as those cover state 3 alone, but stays in
        // tot, ld and cnt until it is really unlinked.
        if (s == 3) ns_take(sg, &b, H);
        H->state = 6;
      }
      break;
    }
    default:
      break;
  }
  // A heap that was already 5 or 6 had its pointer in the object cleared when it was marked, so
  // this part is for the first call on a heap.
  if (s != 5 && s != 6) {
    if (o && da < 16 && o->hp[da] == H) o->hp[da] = nullptr;
    bool none = o != nullptr;
    for (int i = 0; o && i < 16; ++i)
      if (o->hp[i]) none = false;
    // The object goes with its last heap. Without a row kglsim_fr_simobj just marks it as state 3,
    // and it is freed later by a call that has the row.
    if (none && o->state != KGLSIM_FREE) kglsim_fr_simobj(ctx, o, R);
  } else if (R != -1 && o && o->state == 3 && kglsim_verify_inval(ctx, o, R)) {
    kglsim_fr_simobj(ctx, o, R);
  }
  if (S) *S = nullptr;
  if (rec) rec->state = 0;
  return rec;
}

// With R at -1 the object stays on its hash chain, marked 3, until find_object or kglsim_fr_simhp
// meets it with the row at hand. Otherwise it is unchained, wiped and put on the row's free list.
void kglsim_fr_simobj(kgsmp *ctx, kglsimob *o, int32_t R) {
  kglsimsg *sg = SG(ctx);
  if (o->state == KGLSIM_FREE) ierr(ctx, "kglsim_frob1", 1, KGE_HEX(o));
  if (R == -1) {
    o->state = 3;
    return;
  }
  // The link is null when the object is already off its chain.
  if (o->link.next) lk_rem(&o->link);
  memset(o, 0, sizeof *o);
  kglsimfl &fl = sg->frob[R];
  lk_tail(&fl.head, &o->link);
  fl.cnt++;
  o->state = KGLSIM_FREE;
}

// Answers 0 when the object still has a heap, and then also moves it from invalid back to state 2,
// so this is not a pure test. Call it with the row latch held.
int32_t kglsim_verify_inval(kgsmp *, kglsimob *o, int32_t R) {
  if (R != (int32_t)o->row) return 1;
  for (kglsimhp *h : o->hp)
    if (h) {
      o->state = 2;
      return 0;
    }
  return 1;
}

// Drops everything row R has on list L and on its own pin list. Callers clear the row's bit in
// rowmask afterwards. The cursor is reset first because many heaps are about to leave the list.
void kglsim_fr_simstate(kgsmp *ctx, uint32_t R, uint32_t L) {
  kglsimsg *sg = SG(ctx);
  kglsimlru &l = sg->lru[L];
  l.cursor = nullptr;
  for (uint32_t b = 0; b < l.bktcnt && b < KGLSIM_BKTS; ++b) {
    kgglk *head = &l.bkt[b].head;
    for (kgglk *k = head->next, *n; k != head; k = n) {
      n = k->next;
      kglsimhp *h = hp_of(k);
      if (h->lt != R) continue;
      // The heap is freed with no slot argument, so the owner's pointer has to be cleared here or
      // it would go on pointing at a heap on the free list.
      if ((h->state == 2 || h->state == 3) && h->slot) *h->slot = nullptr;
      kglsim_fr_simhp(ctx, h, (int32_t)L, (int32_t)R, nullptr);
      l.rebalcnt++;
    }
  }
  l.rebalcnt++;
  if (overflow(sg, &l)) {
    l.rebalcnt = 0;
    kglsim_rebalance_lru_all(ctx, (int32_t)R, L);
  }
  kglsimpin &p = sg->pin[R];
  for (kgglk *k = p.head.next, *n; k != &p.head; k = n) {
    n = k->next;
    kglsimhp *h = hp_of(k);
    if (h->state == 1 && h->slot) *h->slot = nullptr;
    kglsim_fr_simhp(ctx, h, (int32_t)L, (int32_t)R, nullptr);
  }
  p.flags &= ~4u;
  p.invcnt = 0;
  // The pin list is empty now, so its totals are set to zero outright, which also removes any
  // drift they had gathered.
  p.sptm = p.jptm = 0;
  for (uint32_t i = 0; i < sg->nns; ++i) {
    p.spsz[i] = p.jpsz[i] = 0;
    p.spct[i] = p.jpct[i] = 0;
  }
}

int32_t kglsim_chg_simhp_inval(kgsmp *ctx, kglsimhp **slot) {
  kglsimsg *sg = SG(ctx);
  kglsimhp *h = *slot;
  if (!h || !sg) return 0;
  uint32_t row = h->lt;
  kgslt *rl = lrow(ctx, sg, h, ctx->kgsmsp_->kglsimla09_);
  uint32_t s = h->state;
  if (s == 4 || s == 5 || s == 6 || s == KGLSIM_FREE) ierr(ctx, "kglsim_chginv1", 1, KGE_NUM(s));
  kglsim_fr_simhp(ctx, h, -1, (int32_t)row, slot);
  lfree(ctx, rl);
  return 1;
}

int32_t kglsim_chg_simhp_noob(kgsmp *ctx, kglsimhp *h, uint32_t type) {
  kglsimsg *sg = SG(ctx);
  if (!h || !sg) return 0;
  uint32_t row = h->lt;
  kgslt *rl = lrow(ctx, sg, h, ctx->kgsmsp_->kglsimla08_);
  kglsimrec *rec = rowrec(sg, row);
  if (rec->state) ierr(ctx, "kglsim_objnoob3", 1, KGE_NUM(rec->state));
  kglsimob *o = h->ob;
  // The object loses its standing but keeps its heaps and stays on the chain. A later request with
  // the same key matches state 2 as well and turns it back to 1.
  if (o && o->state == 1) {
    rec->ob = o;
    rec->w9 = type;
    setst(rec, 11);
    o->typ = (uint8_t)type;
    o->state = 2;
    rec->state = 0;
  }
  lfree(ctx, rl);
  return 1;
}

// A heap on a pin list is freed at once. One in a bucket stays there as state 4, detached from its
// slot but still reachable from its object. That is the heart of the simulation: if the same key
// is requested later, kglsim_pin_simhp finds the heap and scores a hit for the bucket it has sunk
// to.
int32_t kglsim_chg_simhp_free(kgsmp *ctx, kglsimhp **slot) {
  kglsimsg *sg = SG(ctx);
  kglsimhp *h = *slot;
  if (!h || !sg) return 0;
  uint32_t row = h->lt;
  kgslt *rl = lrow(ctx, sg, h, ctx->kgsmsp_->kglsimla07_);
  uint32_t s = h->state;
  // Read before the heap can be wiped below; the pending-row test needs it.
  uint32_t list = h->list;
  if (s == 1) {
    kglsim_fr_simhp(ctx, h, -1, (int32_t)row, slot);
  } else if (s == 2 || s == 3) {
    kglsimrec *rec = rowrec(sg, row);
    if (rec->state) ierr(ctx, "kglsim_chgfre3", 1, KGE_NUM(rec->state));
    rec->slot = slot;
    rec->hp = h;
    setst(rec, 7);
    // Must come before the state changes, since state 3 is what put the heap in the namespace
    // totals.
    if (s == 3) ns_take(sg, &sg->lru[h->list & 15].bkt[h->bkt % KGLSIM_BKTS], h);
    h->state = 4;
    h->ct = 0;
    h->slot = nullptr;
    *slot = nullptr;
    rec->state = 0;
  } else {
    ierr(ctx, "kglsim_chgfre2", 1, KGE_NUM(s));
  }
  if (list && list < KGLSIM_LISTS && (sg->lru[list].rowmask & (1u << row))) {
    kglsim_fr_simstate(ctx, row, list);
    sg->lru[list].rowmask &= (uint16_t)~(1u << row);
  }
  lfree(ctx, rl);
  return 1;
}

int32_t kglsim_shs(kgsmp *ctx, kglsimhp *h, uint32_t z, uint32_t f) {
  kglsimsg *sg = SG(ctx);
  if (!h || !sg) return 0;
  h->ts = epoch(ctx);
  // Only one call in sfc is sampled, so a sampled size stands for sfc times as much: 1000 with a
  // factor of 4 is recorded as 4000.
  z *= sg->sfc;
  uint32_t old = h->sz;
  if (h->state == 1) {
    if (f & 1) h->flags |= 1;
    kglsimpin &p = sg->pin[h->lt];
    bool j = h->flags & 1;
    bool ns = nsok(sg, h->ob);
    if (ns && old) csub((j ? p.jpsz : p.spsz)[h->ob->nsp], old);
    h->sz = z;
    if (ns) {
      (j ? p.jpsz : p.spsz)[h->ob->nsp] += z;
      // The heap is counted when its size first leaves 0; later calls change just the size.
      if (!old) (j ? p.jpct : p.spct)[h->ob->nsp]++;
    }
  } else if (h->state >= 2 && h->state <= 6 && h->state != 5) {
    kglsimbkt &b = sg->lru[h->list & 15].bkt[h->bkt % KGLSIM_BKTS];
    bool ns = h->state == 3 && nsok(sg, h->ob);
    if (old) {
      csub(b.tot, old);
      if (ns) csub(b.nssz[h->ob->nsp], old);
    }
    h->sz = z;
    b.tot += z;
    if (ns) b.nssz[h->ob->nsp] += z;
  } else {
    h->sz = z;
  }
  return 1;
}

namespace {
// Scales the time by the sampling factor, and a product over 10000000 is taken as 1000000. With a
// factor of 4, 2000000 gives 8000000, while 3000000 would give 12000000 and comes back as 1000000.
uint64_t scaled_time(kglsimsg *sg, uint32_t t) {
  uint64_t v = (uint64_t)t * sg->sfc;
  return v > 10000000 ? 1000000 : v;
}
}  // namespace

// Shares one load time among the heaps the mask selects, in proportion to size. A time of 600 over
// heaps of 100 and 200 bytes gives a ratio of 2, so they get 200 and 400.
void kglsim_updtm_simhp(kgsmp *ctx, kglsimhp *H, uint32_t mask, uint32_t t) {
  kglsimsg *sg = SG(ctx);
  if (!H || !sg) return;
  mask &= 0xffff;
  uint64_t tt = scaled_time(sg, t);
  if (!H->ob) {
    kglsim_dump_heap(ctx, H, 10, 1);
    kgesin(ctx, ctx->kgefac_, "kglsim_updtm_simhp1", 1, KGE_HEX(H));
  }
  kglsimob *o = H->ob;
  uint64_t J = 0, P = 0;
  for (int i = 0; i < 16; ++i)
    if ((mask & (1u << i)) && o->hp[i]) (o->hp[i]->flags & 1 ? J : P) += o->hp[i]->sz;
  // Heaps without a size give no basis for sharing, and the ratio would divide by zero.
  if (J + P == 0) return;
  double ratio = (double)tt / (double)(J + P);
  if (J) sg->jldct += sg->sfc;
  else sg->ldct += sg->sfc;
  for (int i = 0; i < 16; ++i) {
    kglsimhp *G = o->hp[i];
    if (!(mask & (1u << i)) || !G) continue;
    uint32_t old = G->tm;
    uint32_t nw = (uint32_t)(ratio * G->sz);
    G->tm = nw;
    (J ? sg->jldtm : sg->ldtm) += nw;
    // Every heap linked on a list counts in its bucket's load time.
    if (G->state == 2 || G->state == 3 || G->state == 4 || G->state == 6) {
      kglsimlru &l = sg->lru[G->list & 15];
      kglsimbkt &b = l.bkt[G->bkt % KGLSIM_BKTS];
      if (old) {
        csub(b.ld, old);
        // The old time is moved to dropld rather than lost, so the list's overall load time still
        // includes it.
        l.dropld += old;
      }
      b.ld += nw;
    } else if (G->state == 1) {
      kglsimpin &p = sg->pin[G->lt];
      (G->flags & 1 ? p.jptm : p.sptm) += nw;
    }
  }
}

// Keeps two (pmk, ltm) pairs per object: a matching pair first, then an empty one, then the one
// with the smaller time. A pair in use is overwritten only by a larger time. With times 50 and 80,
// a new k at 70 replaces the 50, while one at 40 changes nothing.
uint32_t kglsim_updtm_simob(kgsmp *ctx, kglsimhp *H, uint32_t k, uint32_t t) {
  kglsimsg *sg = SG(ctx);
  if (!k || !H || !sg) return k;
  uint64_t tt = scaled_time(sg, t);
  if (!H->ob) {
    kglsim_dump_heap(ctx, H, 10, 1);
    kgesin(ctx, ctx->kgefac_, "kglsim_updtm_simob1", 1, KGE_HEX(H));
  }
  kglsimob *o = H->ob;
  int e = -1;
  bool always = false;
  if (o->pmk[0] == k) e = 0;
  else if (o->pmk[1] == k) e = 1;
  else if (o->pmk[0] == 0) e = 0, always = true;
  else if (o->pmk[1] == 0) e = 1, always = true;
  else e = o->ltm[1] < o->ltm[0] ? 1 : 0;
  if (always || o->ltm[e] < tt) {
    o->pmk[e] = (uint16_t)k;
    o->ltm[e] = (uint32_t)tt;
  }
  return k;
}

// ---------------------------------------------------------------------------
// Pins, unpins, rebalancing, scans.

int32_t kglsim_pin_simhp(kgsmp *ctx, kglsimhp *H) {
  kglsimsg *sg = SG(ctx);
  if (!H) return 0;
  uint32_t s = H->state;
  if (s == 1 || s == 2) {
    H->ct++;
    return 1;
  }
  // An invalid or free heap must not be pinned again, because it may be wiped and reused at any
  // time.
  if (s == 5 || s == 6 || s == KGLSIM_FREE || s == 0) ierr(ctx, "kglsim_pinhp1", 1, KGE_HEX(H));
  kglsimbkt &b = sg->lru[H->list & 15].bkt[H->bkt % KGLSIM_BKTS];
  if (s == 3) ns_take(sg, &b, H);
  b.ht++;
  b.tm += H->tm;
  H->state = 2;
  H->ct = 1;
  return 1;
}

int32_t kglsim_unpin_simhp(kgsmp *ctx, kglsimhp **S, uint32_t n, uint32_t f) {
  return kglsim_unpin_simhp_new(ctx, S, n, f, 0);
}

int32_t kglsim_unpin_simhp_try_fast(kgsmp *ctx, kglsimhp **S, uint32_t n, uint32_t f) {
  return kglsim_unpin_simhp_new(ctx, S, n, f, 1);
}

// Brings a heap to the front of its list as unpinned. With fast set it gives up with 0 where the
// quick way does not apply, before any latch is taken. The list's recovery record is used without
// taking a latch for the list, so the caller must have the list to itself.
int32_t kglsim_unpin_simhp_new(kgsmp *ctx, kglsimhp **S, uint32_t n, uint32_t f, int32_t fast) {
  kglsimsg *sg = SG(ctx);
  kglsimhp *H = S ? *S : nullptr;
  if (!H || !sg) return 0;
  if (H->state == 3) {
    H->ct++;
    return 1;
  }
  uint32_t l = H->list;
  // A heap to be freed skips the fast path, which would only unpin it.
  if (H->state == 2 && H->bkt == 0 && l && (l == n || l == n + 8) && !(f & 0x02)) {
    H->state = 3;
    ns_add(sg, &sg->lru[l & 15].bkt[0], H);
    H->ts = epoch(ctx);
    return 1;
  }
  if (fast) return 0;
  uint32_t s = H->state;
  if (s != 1 && s != 2) ierr(ctx, "kglsim_unpinhp1", 1, KGE_NUM(s));
  uint32_t L;
  if (s == 2 && l) {
    // A heap stays with the list it was first put on; only n or its Java counterpart n + 8 will
    // do. With n = 3, a heap on list 3 or 11 is accepted.
    if (l != n && l != n + 8) {
      kglsim_dump_heap(ctx, H, 10, 1);
      kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, H, sizeof *H);
      if (H->ob) kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, H->ob, sizeof *H->ob);
      ierr(ctx, "kglsim_unpinhp2", 4, KGE_NUM(l), KGE_NUM(n), KGE_NUM(s), KGE_HEX(H));
    }
    L = l;
  } else {
    if (s == 2) H->state = s = 1;
    L = (f & 0x40) ? n + 8 : n;
  }
  if (L == 0 || L >= KGLSIM_LISTS) ierr(ctx, "kglsim_unpinhp3", 1, KGE_NUM(L));
  if (f & 0x40) H->flags |= 1;
  kglsimrec *rec = lstrec(sg, L);
  if (rec->state) ierr(ctx, "kglsim_unpinhp4", 1, KGE_NUM(rec->state));
  uint32_t row = H->lt;
  kgslt *rl = lrow(ctx, sg, H, ctx->kgsmsp_->kglsimla06_);
  kglsimlru &lr = sg->lru[L];
  // The list still has to be emptied of this row after a switch-off. That frees this heap as well,
  // so there is nothing left to unpin.
  if (lr.rowmask & (1u << row)) {
    kglsim_fr_simstate(ctx, row, L);
    lr.rowmask &= (uint16_t)~(1u << row);
    lfree(ctx, rl);
    return 1;
  }
  if (f & 0x02) {
    kglsim_fr_simhp(ctx, H, (int32_t)L, (int32_t)row, S);
    lfree(ctx, rl);
    return 1;
  }
  rec->hp = H;
  rec->w7 = L;
  rec->w8 = row;
  // State 9 takes the heap off a pin list and state 10 moves it within the LRU list. Recovery
  // finishes both the same way, but only state 9 looks at the pin list.
  if (s == 1) {
    setst(rec, 9);
    pin_take(sg, H, row);
  } else {
    setst(rec, 10);
    kglsimbkt &g = lr.bkt[H->bkt % KGLSIM_BKTS];
    csub32(g.cnt, 1);
    csub(g.ld, H->tm);
    csub(g.tot, H->sz);
    fix_cursor(&lr, H, H->bkt);
  }
  lk_rem(&H->link);
  H->ct = 1;
  kglsimbkt &b0 = lr.bkt[0];
  lk_head(&b0.head, &H->link);
  H->list = (uint8_t)L;
  // Set before bkt_add, which adds to the namespace totals only for state 3.
  H->state = 3;
  bkt_add(sg, &b0, H);
  H->ts = epoch(ctx);
  H->bkt = 0;
  // Has to be cleared before the rebalance below, which raises an error if this same record is
  // still busy.
  rec->state = 0;
  lr.rebalcnt++;
  if (overflow(sg, &lr)) {
    lr.rebalcnt = 0;
    kglsim_rebalance_lru_all(ctx, (int32_t)row, L);
  }
  lfree(ctx, rl);
  return 1;
}

void kglsim_rebalance_lru_all(kgsmp *ctx, int32_t R, uint32_t L) {
  kglsimsg *sg = SG(ctx);
  kglsimlru &l = sg->lru[L];
  l.watch = 0;
  // Goes upward from bucket 0, so what one bucket pushes down is already in the next one when its
  // turn comes.
  for (uint32_t b = 0; b < l.bktcnt && b < KGLSIM_BKTS; ++b)
    if (l.bkt[b].tot) kglsim_rebalance_lru(ctx, R, L, b);
}

// Moves heaps between bucket a and a + 1 until a is near its size again. R is the row whose latch
// is held, or -1; heaps of other rows are moved along but not freed or sent to a pin list.
void kglsim_rebalance_lru(kgsmp *ctx, int32_t R, uint32_t L, uint32_t a) {
  kglsimsg *sg = SG(ctx);
  kglsimlru &l = sg->lru[L];
  kglsimrec *rec = lstrec(sg, L);
  if (rec->state) ierr(ctx, "kglsim_rebalru2", 1, KGE_NUM(rec->state));
  kglsimbkt &B = l.bkt[a];
  uint64_t s = B.size, T = B.tot;
  // The band of bktd on both sides prevents constant shuffling. With size 1000 and bktd 100, heaps
  // are pushed down once the total passes 1100, until it is at most 1000, and pulled up when it
  // falls below 900, until it is at least 1000.
  uint64_t lower = s > sg->bktd ? s - sg->bktd : 0;
  // A bucket of zero width has no band, so whatever it holds is passed on.
  uint64_t upper = s ? s + sg->bktd : 0;
  bool mine;
  if (T > upper) {
    bool last = a + 1 >= l.bktcnt;
    // Works from the tail, the least recently used end, and saves the previous link because the
    // heap leaves this list.
    for (kgglk *k = B.head.prev, *p; k != &B.head && T > s; k = p) {
      p = k->prev;
      kglsimhp *h = hp_of(k);
      mine = R != -1 && h->lt == (uint32_t)R;
      // The last bucket has nowhere to push to. It sheds freed and invalid heaps, and pinned ones
      // of the held row, while unpinned heaps in state 3 stay.
      if (last) {
        if (h->state == 4 || h->state == 6) {
          // The size is read first because freeing can wipe the heap.
          uint64_t sz = h->sz;
          kglsim_fr_simhp(ctx, h, (int32_t)L, mine ? R : -1, nullptr);
          csub(T, sz);
        } else if (h->state == 2 && mine) {
          kglsim_mv_lru2pin(ctx, rec, h, &B, L, (uint32_t)R);
          csub(T, h->sz);
        }
      } else {
        uint64_t sz = h->sz;
        if (h->state == 2 && mine && a > 1) {
          kglsim_mv_lru2pin(ctx, rec, h, &B, L, (uint32_t)R);
        } else {
          kglsimbkt &N = l.bkt[a + 1];
          rec->hp = h;
          // For states 4 and 5 the record reuses slot and key for the source and target list
          // heads. relink in the recovery code reads them that way.
          rec->slot = &B.head;
          rec->key = &N.head;
          rec->w7 = a + 1;
          rec->w8 = L;
          setst(rec, 4);
          fix_cursor(&l, h, a);
          lk_rem(&h->link);
          bkt_take(sg, &B, h);
          // Goes in at the head: the tail of this bucket is more recent than anything in the next.
          // kglsim_rebal_pull_simhp is the mirror image and appends at the tail, so the whole list
          // stays in order of use.
          lk_head(&N.head, &h->link);
          bkt_add(sg, &N, h);
          h->bkt = (uint8_t)(a + 1);
          rec->state = 0;
        }
        csub(T, sz);
      }
    }
  } else if (T < lower && a + 1 < l.bktcnt) {
    kglsimbkt &N = l.bkt[a + 1];
    while (T < s && !lk_empty(&N.head)) {
      kglsimhp *h = hp_of(N.head.next);
      mine = R != -1 && h->lt == (uint32_t)R;
      if (h->state == 2 && mine && a > 1) kglsim_mv_lru2pin(ctx, rec, h, &N, L, (uint32_t)R);
      else kglsim_rebal_pull_simhp(ctx, rec, h, &N, &B, a, L);
      T += h->sz;
    }
  }
  // An empty bucket has a known total, so this is the place to remove drift left by the stepwise
  // counting.
  if (lk_empty(&B.head)) {
    B.cnt = 0;
    B.tot = 0;
  }
}

// The record parameter is ignored in favour of the list's own. Moves the heap to the tail of U,
// which keeps the order only if F comes after U and heaps are taken from F's head, as both callers
// do.
void kglsim_rebal_pull_simhp(kgsmp *ctx, kglsimrec *, kglsimhp *H, kglsimbkt *F, kglsimbkt *U, uint32_t a,
                             uint32_t L) {
  kglsimsg *sg = SG(ctx);
  kglsimrec *rec = lstrec(sg, L);
  rec->hp = H;
  rec->slot = &F->head;
  rec->key = &U->head;
  rec->w7 = a;
  rec->w8 = L;
  setst(rec, 5);
  fix_cursor(&sg->lru[L], H, H->bkt);
  lk_rem(&H->link);
  bkt_take(sg, F, H);
  lk_tail(&U->head, &H->link);
  bkt_add(sg, U, H);
  H->bkt = (uint8_t)a;
  rec->state = 0;
}

void kglsim_mv_lru2pin(kgsmp *ctx, kglsimrec *, kglsimhp *H, kglsimbkt *B, uint32_t L, uint32_t R) {
  kglsimsg *sg = SG(ctx);
  // Pinned heaps in the first two buckets stay put; they would soon come back to the front anyway
  // when unpinned.
  if (H->bkt < 2) return;
  kglsimrec *rec = lstrec(sg, L);
  rec->hp = H;
  rec->w7 = L;
  rec->w8 = R;
  setst(rec, 12);
  fix_cursor(&sg->lru[L], H, H->bkt);
  lk_rem(&H->link);
  bkt_take(sg, B, H);
  lk_head(&sg->pin[R].head, &H->link);
  pin_add(sg, H, R);
  H->state = 1;
  // With list 0 and state 1 the heap counts as on no list, and its next unpin may choose a list
  // again.
  H->list = 0;
  rec->state = 0;
}

// Tidies a list a bit at a time: at most lscn heaps per call, going on from where the last call
// stopped. Pinned heaps deep in the list go to their pin list, invalid ones are freed, and ones in
// state 4 as well when bit 0 of f is set.
int32_t kglsim_scan_lru(kgsmp *ctx, uint32_t n, uint32_t f) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return 1;
  uint32_t L = (f & 2) ? n + 8 : n;
  if (L == 0 || L >= KGLSIM_LISTS) return 1;
  kglsimlru &l = sg->lru[L];
  kglsimrec *rec = lstrec(sg, L);
  if (rec->state) ierr(ctx, "kglsim_scanlru1", 1, KGE_NUM(rec->state));
  kgsms *s = ctx->kgsmsp_;
  if (l.rowmask) {
    // One pending row is handled per call, lowest first: a mask of 0x0c gives row 2.
    uint32_t r = (uint32_t)__builtin_ctz(l.rowmask);
    kgslt *rl = rowlat(sg, r);
    lget(ctx, rl, s->kglsimla10_);
    kglsim_fr_simstate(ctx, r, L);
    l.rowmask &= (uint16_t)~(1u << r);
    lfree(ctx, rl);
    return 1;
  }
  uint32_t b;
  kgglk *node;
  if (l.cursor) {
    b = hp_of(l.cursor)->bkt;
    node = l.cursor->next;
  } else {
    b = 0;
    node = l.bkt[0].head.next;
  }
  if (b >= l.bktcnt) {
    l.cursor = nullptr;
    return 1;
  }
  if (sg->lscn == 0) return 1;
  int32_t held = -1;
  uint32_t seen = 0, touched = 0;
  while (b < l.bktcnt) {
    // The head was reached, so the walk steps to the next bucket without counting towards the scan
    // limit.
    if (node == &l.bkt[b].head) {
      if (++b < l.bktcnt) node = l.bkt[b].head.next;
      continue;
    }
    kgglk *next = node->next;
    kglsimhp *h = hp_of(node);
    // Stored before the heap can leave, so that fix_cursor sees the cursor on it and moves it on.
    // Otherwise the cursor would stay on a heap that is now on another list.
    l.cursor = node;
    // The row latch is kept while neighbours belong to the same row and swapped when the row
    // changes, so at most one is held at a time.
    if ((int32_t)h->lt != held) {
      if (held != -1) lfree(ctx, rowlat(sg, (uint32_t)held));
      held = h->lt;
      lget(ctx, rowlat(sg, (uint32_t)held), s->kglsimla11_);
    }
    uint32_t row = h->lt;
    if (h->state == 2 && b >= 2) {
      kglsim_mv_lru2pin(ctx, rec, h, &l.bkt[b], L, row);
      touched |= 1u << row;
    } else if (h->state == 6 || (h->state == 4 && (f & 1))) {
      kglsim_fr_simhp(ctx, h, (int32_t)L, (int32_t)row, nullptr);
      touched |= 1u << row;
    }
    node = next;
    if (++seen >= sg->lscn) break;
  }
  if (held != -1) lfree(ctx, rowlat(sg, (uint32_t)held));
  if (b + 1 >= l.bktcnt) l.cursor = nullptr;
  for (uint32_t r = 0; r < 16; ++r)
    if (touched & (1u << r)) {
      kgslt *rl = rowlat(sg, r);
      lget(ctx, rl, s->kglsimla12_);
      l.rebalcnt++;
      lfree(ctx, rl);
    }
  return 1;
}

// ---------------------------------------------------------------------------
// Statistics, advice, resizing, sampling.

uint64_t kglsim_get_pinsz(kgsmp *ctx, int32_t) {
  kglsimsg *sg = SG(ctx);
  uint64_t t = 0;
  for (uint32_t r = 0; sg && r < sg->rows; ++r)
    for (uint32_t i = 0; i < sg->nns; ++i) t += sg->pin[r].spsz[i];
  return t;
}

uint32_t kglsim_get_pinct(kgsmp *ctx, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  uint32_t t = 0;
  for (uint32_t r = 0; sg && r < sg->rows; ++r)
    for (uint32_t i = 0; i < sg->nns; ++i) t += (pool ? sg->pin[r].jpct : sg->pin[r].spct)[i];
  return t;
}

uint64_t kglsim_get_pintm(kgsmp *ctx, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  uint64_t t = 0;
  for (uint32_t r = 0; sg && r < sg->rows; ++r) t += pool ? sg->pin[r].jptm : sg->pin[r].sptm;
  return t;
}

// Sums the namespace totals, which cover state 3 only, so pinned and freed heaps in the buckets
// are not in it. The bucket count of the first list stands for all lists of the pool.
uint64_t kglsim_get_unpinsz(kgsmp *ctx, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return 0;
  uint32_t f = first_list(pool), n = npool_lists(sg);
  uint32_t bc = sg->lru[f].bktcnt;
  uint64_t t = 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t b = 0; b < bc && b < KGLSIM_BKTS; ++b)
      for (uint32_t x = 0; x < sg->nns; ++x) t += sg->lru[f + i].bkt[b].nssz[x];
  return t;
}

uint32_t kglsim_get_loadinfo(kgsmp *ctx, uint64_t *time, uint32_t *count, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return 0;
  *time = pool == 1 ? sg->jldtm : sg->ldtm;
  *count = pool == 1 ? sg->jldct : sg->ldct;
  return *count;
}

int32_t kglsim_meminfo(kgsmp *ctx, kglsimmi *rec, uint32_t ns) { return kglsim_meminfo_ex(ctx, rec, ns, 0); }

// Sizes are capped at the pool size and cut to whole megabytes: 5.5 MB is reported as 5.
int32_t kglsim_meminfo_ex(kgsmp *ctx, kglsimmi *rec, uint32_t x, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  if (!sg || !(sg->state & 1)) return 0;
  uint64_t Z = pool ? sg->java_pool : sg->shared_pool;
  if (!Z || x >= sg->nns) return 0;
  uint64_t psz = 0, lsz = 0;
  uint32_t pct = 0, lct = 0;
  for (uint32_t r = 0; r < sg->rows; ++r) {
    pct += (pool ? sg->pin[r].jpct : sg->pin[r].spct)[x];
    psz += (pool ? sg->pin[r].jpsz : sg->pin[r].spsz)[x];
  }
  uint32_t f = first_list(pool), n = npool_lists(sg), bc = sg->lru[f].bktcnt;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t b = 0; b < bc && b < KGLSIM_BKTS; ++b) {
      lct += sg->lru[f + i].bkt[b].nsct[x];
      lsz += sg->lru[f + i].bkt[b].nssz[x];
    }
  rec->ns = x;
  rec->pinct = pct;
  rec->pinsz = (uint32_t)((psz < Z ? psz : Z) >> 20);
  rec->lruct = lct;
  rec->lrusz = (uint32_t)((lsz < Z ? lsz : Z) >> 20);
  return 1;
}

int32_t kglsim_lruinfo(kgsmp *ctx, kglsimadv *rec) { return kglsim_lruinfo_ex(ctx, rec, 0); }

// Works as an iterator: start with cursor 0, call again with the same record while it answers 1,
// and leave its other fields alone, since they carry remainders from row to row. The call that
// answers 0 after the last row fills in closing totals for load time and count.
int32_t kglsim_lruinfo_ex(kgsmp *ctx, kglsimadv *R, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  if (!sg || !(sg->state & 1)) return 0;
  uint64_t Z = pool ? sg->java_pool : sg->shared_pool;
  if (!Z) return 0;
  uint32_t f = first_list(pool), n = npool_lists(sg);
  uint32_t b = sg->lru[f].bktcnt;
  if (b > KGLSIM_BKTS) b = KGLSIM_BKTS;
  auto endsum = [&](uint32_t t) {
    uint64_t e = 0;
    for (uint32_t i = 0; i < n; ++i) e += sg->lru[f + i].bkt[t].start + sg->lru[f + i].bkt[t].size;
    return e;
  };
  uint64_t Lsum = 0, Csum = 0;
  if (R->cursor == 0) {
    // Pinned heaps are in no bucket total, so their time and count go into the first row.
    Lsum = kglsim_get_pintm(ctx, pool);
    Csum = kglsim_get_pinct(ctx, pool);
    uint64_t v = 0;
    kglsimpg *pg = PG(ctx);
    if (pg && pg->unusable_cb) pg->unusable_cb(ctx, pool, &v);
    uint64_t avg = sg->unusable[pool ? 1 : 0];
    uint64_t U = (v > avg ? v - avg : 0) + kglsim_get_unpinsz(ctx, pool);
    // H is the part of the pool left after unusable and unpinned memory. With Z = 800, buckets 80
    // wide from 0 and U = 130, H is 670. The first bucket end at or past it is 720, so O = 720 -
    // 80 = 640. H lies 30 past that, so N = 30 of D = 80.
    uint64_t H = Z > U ? Z - U : 0;
    uint64_t D = b ? endsum(0) : 0;
    uint32_t g = 0;
    while (g < b && endsum(g) < H) ++g;
    if (g >= b) return 0;
    uint64_t eg = endsum(g);
    int64_t O = (int64_t)(eg < Z ? eg : Z) - (int64_t)D;
    int64_t Hs = (int64_t)H;
    uint64_t N = (O < Hs && Hs < O + (int64_t)D) ? (uint64_t)(Hs - O) : 0;
    R->offset = O;
    R->cnum = N;
    R->cden = D;
    R->csize = R->chits = R->ccount = 0;
    R->cld = R->csv = 0;
    R->rows = b - g;
    if (R->rows == 0) return 0;
  } else if (R->cursor >= R->rows) {
    // Buckets past the last row never get a row of their own, so their load joins the time of
    // heaps that were dropped and the global offset.
    uint64_t tm = sg->tltm, ct = 0;
    for (uint32_t i = 0; i < n; ++i) {
      kglsimlru &l = sg->lru[f + i];
      for (uint32_t t = R->cursor; t < b; ++t) {
        tm += l.bkt[t].ld;
        ct += l.bkt[t].cnt;
      }
      tm += l.dropld;
      ct += l.dropct;
    }
    R->ldtm = (uint32_t)(tm / 1000000);
    R->count = (uint32_t)ct;
    return 0;
  }
  uint32_t i = R->cursor;
  if (i >= KGLSIM_BKTS) return 0;
  uint64_t E = 0, S = 0, K = 0, T = 0;
  for (uint32_t x = 0; x < n; ++x) {
    kglsimbkt &k = sg->lru[f + x].bkt[i];
    E += k.start + k.size;
    S += k.tot;
    K += k.ht;
    T += k.tm;
    Lsum += k.ld;
    Csum += k.cnt;
  }
  // The share of each bucket that belongs to the next row. With 30 of 80 it is 0.375: a row shows
  // 62.5 percent of its own bucket and the 37.5 percent held back from the one before.
  double fr = R->cnum && R->cden ? (double)R->cnum / (double)R->cden : 0.0;
  uint64_t S1 = (uint64_t)(fr * S), K1 = (uint64_t)(fr * K), T1 = i > 0 ? (uint64_t)(fr * T) : 0;
  uint64_t L1 = (uint64_t)(fr * Lsum), C1 = (uint64_t)(fr * Csum);
  uint64_t size = S - S1 + R->csize, hits = K - K1 + R->chits, cnt = Csum - C1 + R->ccount;
  uint64_t ld = Lsum - L1 + R->cld, sv = T - T1 + R->csv;
  uint64_t g = sg->granule ? sg->granule : 1;
  int64_t est = R->offset + (int64_t)E;
  uint64_t ue = est > 0 ? (uint64_t)est : 0;
  R->estsz = (uint32_t)((((ue + g - 1) / g) * g) >> 20);
  R->poolsz = (uint32_t)(Z >> 20);
  R->size = (uint32_t)(size >> 20);
  R->hits = (uint32_t)hits;
  R->count = (uint32_t)cnt;
  R->ldtm = (uint32_t)(ld / 1000000);
  R->svtm = (uint32_t)(sv / 1000000);
  // Besides the held-back share, the part below one megabyte is carried on, so cutting to
  // megabytes does not add up to a loss over the rows. Times do the same with the part below one
  // second.
  R->csize = S1 + (size & 0xfffff);
  R->chits = (uint32_t)K1;
  R->ccount = (uint32_t)C1;
  R->cld = L1 + ld % 1000000;
  R->csv = T1 + sv % 1000000;
  R->cursor = i + 1;
  return 1;
}

// A running average in which a new reading weighs one sixteenth: an average of 1600 and a reading
// of 3200 give 1700. kglsim_lruinfo_ex counts only what exceeds it.
void kglsim_update_unusable_free(kgsmp *ctx, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  kglsimpg *pg = PG(ctx);
  if (!sg || !pg || !pg->unusable_cb) return;
  uint64_t v = 0;
  pg->unusable_cb(ctx, pool, &v);
  uint64_t &avg = sg->unusable[pool ? 1 : 0];
  avg = (15 * avg + v) / 16;
}

// Fits one list to a new pool size and is called once per list. Heaps and hit statistics are kept:
// heaps are folded into the remaining buckets, and hits are spread over the new boundaries by
// interpolation.
void kglsim_update_simresz(kgsmp *ctx, uint32_t flags, uint64_t Z, uint32_t c, uint32_t d) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return;
  bool java = flags & 0x70;
  if (Z == (java ? sg->java_pool : sg->shared_pool)) return;
  uint32_t L = java ? d + 8 : d;
  if (c != sg->lpp) kgesin(ctx, ctx->kgefac_, "kglsim_updresz1", 2, KGE_NUM(sg->lpp), KGE_NUM(c));
  if (L == 0 || L >= KGLSIM_LISTS || c == 0) return;
  kglsimrec *rec = lstrec(sg, L);
  if (rec->state) ierr(ctx, "kglsim_updresz3", 1, KGE_NUM(rec->state));
  kglsimlru &l = sg->lru[L];
  uint32_t old = l.bktcnt > KGLSIM_BKTS ? KGLSIM_BKTS : l.bktcnt;
  kglsimsmp smp[KGLSIM_BKTS];
  // The old boundaries and figures must be saved before the layout is overwritten, as they are the
  // curve the new figures are read from.
  for (uint32_t t = 0; t < old; ++t) smp[t] = {l.bkt[t].start + l.bkt[t].size, l.bkt[t].ht, l.bkt[t].tm};
  Layout Ly{};
  uint32_t nc = 1;
  if (Z) {
    Ly = layout(sg, Z, c > 7 ? 7 : c);
    nc = Ly.k + Ly.j;
    if (nc > KGLSIM_BKTS) kgesin(ctx, ctx->kgefac_, "kglsim_updresz4", 1, KGE_NUM(nc));
  }
  if (nc < old) {
    // Buckets that disappear are emptied from their heads onto the tail of the last one kept, in
    // rising order, so the order of use is preserved.
    kglsimbkt &U = l.bkt[nc - 1];
    for (uint32_t t = nc; t < old; ++t)
      while (!lk_empty(&l.bkt[t].head))
        kglsim_rebal_pull_simhp(ctx, rec, hp_of(l.bkt[t].head.next), &l.bkt[t], &U, nc - 1, L);
  }
  for (uint32_t t = nc; t < KGLSIM_BKTS; ++t) {
    kglsimbkt &k = l.bkt[t];
    lk_init(&k.head);
    k.start = k.size = k.tm = k.ld = k.tot = 0;
    k.ht = k.cnt = 0;
    for (uint32_t x = 0; x < sg->nns; ++x) {
      k.nssz[x] = 0;
      k.nsct[x] = 0;
    }
  }
  if (Z) write_layout(&l, Ly);
  else l.bkt[0].start = l.bkt[0].size = 0, l.bktcnt = 1;
  for (uint32_t t = 0; t < nc; ++t) l.bkt[t].ht = 0, l.bkt[t].tm = 0;
  if (l.watch >= nc) l.watch = 0;
  l.bktcnt = nc;
  kglsim_interpolate_stats(ctx, L, old, smp);
  // No row latch is held, so -1 is passed: freed heaps are marked invalid rather than unlinked.
  if (nc < old) kglsim_rebalance_lru_all(ctx, -1, L);
  // Once the size is stored, a further call with the same Z returns at the top. The flags that
  // store it therefore belong on the call for the last list, or the remaining lists keep the old
  // layout.
  if (flags & 0x02) sg->shared_pool = Z;
  if (flags & 0x40) sg->java_pool = Z;
}

namespace {
// Reads a cumulative curve at X, with straight lines between samples and the nearest line extended
// at both ends. Ends 100 and 200 with 10 and 20 hits give sums of 10 and 30. Then X = 150 yields
// 20, X = 250 yields 40, and X = 20 would be -6 and yields 0.
double interpolate(const kglsimsmp *s, uint32_t n, uint64_t X, bool hits) {
  if (n == 0) return 0;
  auto v = [&](uint32_t k) { return hits ? (double)s[k].hits : (double)s[k].tm; };
  auto cum = [&](uint32_t k) {
    double c = 0;
    for (uint32_t i = 0; i <= k; ++i) c += v(i);
    return c;
  };
  uint32_t lo, hi;
  if (X < s[0].end) {
    if (n == 1) return cum(0);
    lo = 0, hi = 1;
  } else if (X > s[n - 1].end) {
    if (n == 1) return cum(0);
    lo = n - 2, hi = n - 1;
  } else {
    for (uint32_t k = 0; k < n; ++k)
      if (s[k].end == X) return cum(k);
    lo = 0;
    while (lo + 1 < n && !(s[lo].end < X && X < s[lo + 1].end)) ++lo;
    if (lo + 1 >= n) return cum(n - 1);
    hi = lo + 1;
  }
  // Two samples at the same size would make the slope divide by zero.
  if (s[hi].end == s[lo].end) return cum(lo);
  // The whole signed difference: samples far apart stay exact.
  double dx = (double)((int64_t)X - (int64_t)s[lo].end);
  double r = cum(lo) + dx * (cum(hi) - cum(lo)) / ((double)s[hi].end - (double)s[lo].end);
  return r < 0 ? 0 : r;
}
}  // namespace

uint32_t kglsim_interpolate_hits(const kglsimsmp *s, uint32_t n, uint64_t x) {
  return (uint32_t)interpolate(s, n, x, true);
}

uint64_t kglsim_interpolate_time(const kglsimsmp *s, uint32_t n, uint64_t x) {
  return (uint64_t)interpolate(s, n, x, false);
}

// Turns cumulative values back into figures per bucket. With the sums 20 at 150 and 40 at 250, the
// two buckets get 20 hits each. Fewer than two old samples give no slope, and the buckets keep the
// zeros the caller stored.
void kglsim_interpolate_stats(kgsmp *ctx, uint32_t L, uint32_t n, const kglsimsmp *s) {
  kglsimsg *sg = SG(ctx);
  if (n < 2) return;
  kglsimlru &l = sg->lru[L];
  if (l.bktcnt > KGLSIM_BKTS) kgesin(ctx, ctx->kgefac_, "kglsim_intr_stats", 1, KGE_NUM(l.bktcnt));
  uint32_t ph = 0;
  uint64_t pt = 0;
  for (uint32_t t = 0; t < l.bktcnt; ++t) {
    uint64_t X = l.bkt[t].start + l.bkt[t].size;
    uint32_t h = kglsim_interpolate_hits(s, n, X);
    uint64_t tm = kglsim_interpolate_time(s, n, X);
    // A falling curve would give a negative share, which is stored as 0.
    l.bkt[t].ht = h > ph ? h - ph : 0;
    l.bkt[t].tm = tm > pt ? tm - pt : 0;
    ph = h;
    pt = tm;
  }
}

int32_t kglsim_update_global_parseoffset(kgsmp *ctx, uint64_t amount, int32_t flag) {
  kglsimsg *sg = SG(ctx);
  if (flag || !sg) return 0;
  sg->tltm += amount;
  if (PG(ctx)) PG(ctx)->poff = 0;
  return 0;
}

uint64_t kglsim_get_parseoffset(kgsmp *ctx, int32_t flag) {
  return flag || !PG(ctx) ? 0 : PG(ctx)->poff;
}

void kglsim_set_parseoffset(kgsmp *ctx, uint64_t v, int32_t flag) {
  if (!flag && PG(ctx)) PG(ctx)->poff = v;
}

uint32_t kglsim_get_parsestarttime(kgsmp *ctx) { return PG(ctx) ? PG(ctx)->pst : 0; }

void kglsim_set_parsestarttime(kgsmp *ctx, uint32_t t) {
  if (PG(ctx)) PG(ctx)->pst = t;
}

// Picks about one call in sfc; with a factor of 4, a draw of 12 is sampled and 13 is not. Recorded
// sizes and times are multiplied by the same factor to make up for the calls left out. The seed is
// kept per process, so drawing needs no latch.
int32_t kglsim_start_sample(kgsmp *ctx, int32_t) {
  kglsimpg *pg = PG(ctx);
  if (!pg) return 0;
  kglsimsg *sg = SG(ctx);
  uint32_t sfc = sg && sg->sfc ? sg->sfc : 1;   // a factor of 0 samples every call
  unsigned int seed = pg->seed;
  int r = rand_r(&seed);
  pg->seed = seed;
  pg->sampling = sfc == 2 ? (r % 2 == 0) : ((uint32_t)r % sfc == 0);
  return (int32_t)pg->sampling;
}

int32_t kglsim_end_sample(kgsmp *ctx) {
  kglsimpg *pg = PG(ctx);
  if (!pg) return 0;
  int32_t s = (int32_t)pg->sampling;
  pg->sampling = 0;
  pg->pst = 0;
  return s;
}

int32_t kglsim_get_samplingstate(kgsmp *ctx) { return PG(ctx) ? (int32_t)PG(ctx)->sampling : 0; }

uint32_t kglsim_get_samplingfactor(kgsmp *ctx) { return SG(ctx) ? SG(ctx)->sfc : 0; }

// ---------------------------------------------------------------------------
// Recovery.

void kglsim_simhp_pinlst(kgsmp *ctx, kglsimhp *H, uint32_t R, int32_t insert) {
  kglsimsg *sg = SG(ctx);
  kgglk *head = &sg->pin[R].head;
  // The recovery helpers ask first whether the link is on the list, because the dead process may
  // have stopped before or after the change. That also makes it harmless to run them again.
  bool on = kggchk(ctx, head, &H->link);
  if (insert) {
    if (!on) lk_head(head, &H->link);
    H->state = 1;
    H->list = 0;
  } else if (on) {
    lk_rem(&H->link);
  }
}

// Counts afresh from the links instead of guessing which counters were already changed. Run it
// after the links are repaired and after the heap has its final state, since state 3 decides about
// the namespace totals.
void kglsim_simhp_cntlru(kgsmp *ctx, uint32_t L) {
  kglsimsg *sg = SG(ctx);
  for (kglsimbkt &b : sg->lru[L].bkt) {
    b.tot = b.ld = 0;
    b.cnt = 0;
    for (uint32_t x = 0; x < sg->nns; ++x) {
      b.nssz[x] = 0;
      b.nsct[x] = 0;
    }
    for (kgglk *k = b.head.next; k != &b.head; k = k->next) {
      kglsimhp *h = hp_of(k);
      b.tot += h->sz;
      b.ld += h->tm;
      b.cnt++;
      if (h->state == 3) ns_add(sg, &b, h);
    }
  }
}

void kglsim_simhp_remlru(kgsmp *ctx, kglsimhp *H, uint32_t L) {
  kglsimsg *sg = SG(ctx);
  kglsimlru &l = sg->lru[L];
  // All buckets are searched, because the heap's bkt field may not match its links in the middle
  // of a move.
  for (uint32_t t = 0; t < KGLSIM_BKTS; ++t)
    if (kggchk(ctx, &l.bkt[t].head, &H->link)) {
      fix_cursor(&l, H, t);
      lk_rem(&H->link);
      return;
    }
}

namespace {
uint32_t walked(const kgglk *h) {
  uint32_t n = 0;
  for (const kgglk *k = h->next; k != h; k = k->next) ++n;
  return n;
}
}  // namespace

void kglsim_simob_addfrlst(kgsmp *ctx, kglsimob *o, uint32_t R) {
  kglsimfl &fl = SG(ctx)->frob[R];
  if (!kggchk(ctx, &fl.head, &o->link)) lk_head(&fl.head, &o->link);
  o->state = KGLSIM_FREE;
  fl.cnt = walked(&fl.head);
}

void kglsim_simhp_addfrlst(kgsmp *ctx, kglsimhp *h, uint32_t R) {
  kglsimfl &fl = SG(ctx)->frhp[R];
  if (!kggchk(ctx, &fl.head, &h->link)) lk_head(&fl.head, &h->link);
  h->state = KGLSIM_FREE;
  fl.cnt = walked(&fl.head);
}

namespace {
// Takes an object off whichever chain holds it, found from its last key word.
void unchain(kgsmp *ctx, kglsimsg *sg, kglsimob *o, uint32_t last) {
  // The key word comes from the record, since the object's own key may have been wiped already.
  kgglk *ch = chain(ctx, sg, last);
  if (kggchk(ctx, ch, &o->link)) lk_rem(&o->link);
}

// Finishes a move between two buckets: tail for a pull (state 5), head for a push (state 4). The
// recount at the end sets the counters right wherever the move was cut off.
void relink(kgsmp *ctx, kglsimsg *sg, kglsimrec *r, bool tail) {
  auto *H = static_cast<kglsimhp *>(r->hp);
  auto *from = static_cast<kgglk *>(r->slot);
  auto *to = static_cast<kgglk *>(r->key);
  if (kggchk(ctx, from, &H->link)) lk_rem(&H->link);
  if (!kggchk(ctx, to, &H->link)) (tail ? lk_tail : lk_head)(to, &H->link);
  H->bkt = (uint8_t)r->w7;
  kglsim_simhp_cntlru(ctx, r->w8 & 15);
  (void)sg;
}
}  // namespace

// Finishes or undoes what a dead process had begun, as told by one record, and then wipes it. An
// unfinished batch from refill is handled first, since it is kept in fields apart from the state.
// A list takes precedence when both numbers are given, and -1 for both answers -1.
int32_t kglsim_cleanup(kgsmp *ctx, int32_t row, int32_t list) {
  if (row == -1 && list == -1) return -1;
  kglsimsg *sg = SG(ctx);
  if (!sg || !sg->rec) return 0;
  kglsimrec *r = list != -1 ? lstrec(sg, (uint32_t)list) : rowrec(sg, (uint32_t)row);
  if ((r->marker == 101 || r->marker == 102) && r->bptr) {
    bool obj = r->marker == 101;
    uint32_t br = r->brow;
    kgslt *rl = rowlat(sg, br);
    const kgsf *sf = ctx->kgsfpt_;
    // The row latch may already be held on the way in here, so it is taken, and later released,
    // only if it is not.
    bool take = rl && !(sf->latch_held && sf->latch_held(ctx, rl));
    if (take) lget(ctx, rl, obj ? ctx->kgsmsp_->kglsimla14_ : ctx->kgsmsp_->kglsimla15_);
    kglsimfl &fl = obj ? sg->frob[br] : sg->frhp[br];
    uint32_t n = obj ? KGLSIM_OBPB : KGLSIM_HPPB;
    for (uint32_t i = 0; i < n; ++i) {
      kgglk *lk;
      uint32_t *st;
      if (obj) {
        kglsimob *o = static_cast<kglsimob *>(r->bptr) + i;
        lk = &o->link;
        st = &o->state;
      } else {
        kglsimhp *h = static_cast<kglsimhp *>(r->bptr) + i;
        lk = &h->link;
        st = &h->state;
      }
      // Some elements of the batch may be linked already, and adding one twice would break the
      // ring. The count is then taken from the list itself.
      if (!kggchk(ctx, &fl.head, lk)) lk_tail(&fl.head, lk);
      *st = KGLSIM_FREE;
    }
    fl.cnt = walked(&fl.head);
    if (take) lfree(ctx, rl);
  }
  r->marker = 0;
  r->bptr = nullptr;
  auto *H = static_cast<kglsimhp *>(r->hp);
  switch (r->state) {
    case 1:
      kglsim_simob_addfrlst(ctx, r->ob, r->w7);
      break;
    case 2: {
      kglsim_simhp_pinlst(ctx, H, r->w7, 0);
      kglsim_simhp_addfrlst(ctx, H, r->w7);
      // A new object that is still free goes back to the free list. Otherwise the object outlives
      // the heap and must lose its pointer to it.
      if (r->ob && r->ob->state == KGLSIM_FREE) {
        kglsim_simob_addfrlst(ctx, r->ob, r->w7);
      } else if (kglsimob *o = r->ob ? r->ob : r->exob) {
        for (kglsimhp *&p : o->hp)
          if (p == H) p = nullptr;
      }
      break;
    }
    case 3: {
      kglsimob *o = r->ob ? r->ob : r->exob;
      auto *key = static_cast<const uint32_t *>(r->key);
      uint32_t klen = r->klen > 4 ? 4 : r->klen;
      uint32_t last = klen ? key[klen - 1] : 0;
      if (o && r->w9) {
        memcpy(o->key, key, klen * sizeof(uint32_t));
        o->klen = (uint8_t)klen;
        o->state = 1;
        o->row = (uint8_t)(last & 15);
        o->nml = r->nml;
        o->chno = (uint16_t)r->w8;
        o->typ = (uint8_t)r->typ;
        o->nsp = (uint8_t)r->nsp;
      }
      if (o && r->w10) {
        kgglk *ch = chain(ctx, sg, last);
        if (!kggchk(ctx, ch, &o->link)) lk_head(ch, &o->link);
      }
      if (H) H->slot = static_cast<kglsimhp **>(r->slot);
      if (r->slot) *static_cast<kglsimhp **>(r->slot) = H;
      if (H && r->w11) kglsim_pin_simhp(ctx, H);
      break;
    }
    case 4:
      relink(ctx, sg, r, false);
      break;
    case 5:
      relink(ctx, sg, r, true);
      break;
    case 6: {
      int32_t L = (int32_t)r->w7, R = (int32_t)r->w8;
      uint32_t s = r->w9;
      if (r->slot) *static_cast<kglsimhp **>(r->slot) = nullptr;
      // Follows the same cases as kglsim_fr_simhp. A heap that could only be marked there, for
      // want of a latch, is not unlinked here either.
      if ((s == 1 || s == 5) && R != -1) {
        kglsim_simhp_pinlst(ctx, H, (uint32_t)R, 0);
        kglsim_simhp_addfrlst(ctx, H, (uint32_t)R);
      } else if (s >= 2 && s <= 6 && L != -1 && R != -1) {
        kglsim_simhp_remlru(ctx, H, (uint32_t)L);
        kglsim_simhp_cntlru(ctx, (uint32_t)L);
        kglsim_simhp_addfrlst(ctx, H, (uint32_t)R);
      }
      kglsimob *o = r->ob;
      if (s != 5 && s != 6 && o && o->state != KGLSIM_FREE) {
        if (r->w10 < 16 && o->hp[r->w10] == H) o->hp[r->w10] = nullptr;
        bool none = true;
        for (kglsimhp *p : o->hp)
          if (p) none = false;
        if (none) {
          if (R != -1) {
            unchain(ctx, sg, o, r->w11);
            kglsim_simob_addfrlst(ctx, o, (uint32_t)R);
          } else {
            o->state = 3;
          }
        }
      }
      break;
    }
    case 7:
      H->state = 4;
      H->ct = 0;
      H->slot = nullptr;
      if (r->slot) *static_cast<kglsimhp **>(r->slot) = nullptr;
      break;
    case 8:
      unchain(ctx, sg, r->ob, r->w8);
      kglsim_simob_addfrlst(ctx, r->ob, r->w7);
      break;
    case 9:
    case 10: {
      uint32_t L = r->w7 & 15;
      if (r->state == 9) kglsim_simhp_pinlst(ctx, H, r->w8, 0);
      kglsim_simhp_remlru(ctx, H, L);
      kgglk *b0 = &sg->lru[L].bkt[0].head;
      if (!kggchk(ctx, b0, &H->link)) lk_head(b0, &H->link);
      H->list = (uint8_t)L;
      H->ct = 1;
      H->ts = epoch(ctx);
      H->bkt = 0;
      H->state = 3;
      // Comes last, after the links and state 3 are in place, or the heap would be missing from
      // the totals.
      kglsim_simhp_cntlru(ctx, L);
      break;
    }
    case 11:
      if (r->ob->state == 1) {
        r->ob->state = 2;
        r->ob->typ = (uint8_t)r->w9;
      }
      break;
    case 12:
      kglsim_simhp_remlru(ctx, H, r->w7 & 15);
      kglsim_simhp_cntlru(ctx, r->w7 & 15);
      kglsim_simhp_pinlst(ctx, H, r->w8, 1);
      break;
    default:
      break;
  }
  // The state must go back to 0, because the next user of the record raises an error if it finds
  // it busy.
  memset(r, 0, sizeof *r);
  return 0;
}

// Translates a latch into its row; both the row latch and the allocation latch lead to the row's
// record. A latch that is neither leaves r at -1, and -1 is the answer.
int32_t kglsim_cln(kgsmp *ctx, void *, kgslt *latch) {
  if (!latch) return 0;
  kglsimsg *sg = SG(ctx);
  int32_t r = -1;
  for (uint32_t i = 0; sg && i < 16 && i < sg->rows; ++i)
    if (rowlat(sg, i) == latch || alolat(sg, i) == latch) {
      r = (int32_t)i;
      break;
    }
  return kglsim_cleanup(ctx, r, -1);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Dumps. They take no latch: every walk carries a cycle guard.

namespace {

// Expects a variable called ctx in the scope where it is used.
#define TRC(...) ctx->kgsfpt_->trace_printf(ctx, __VA_ARGS__)

// Brent-style guard: the saved element is replaced each time the step count
// reaches a limit that doubles; meeting it again means a cycle.
struct CycleGuard {
  // For the walk A, B, C, B the second step saves B and raises the limit to 4. C does not match,
  // and the next B does, so the walk is stopped. Use a fresh guard for each walk.
  const kgglk *saved = nullptr;
  uint32_t steps = 0, limit = 2;
  bool hit(kgsmp *ctx, const kgglk *k) {
    if (k == saved) {
      TRC("kglsim_dump detected cycle\n");
      return true;
    }
    if (++steps == limit) {
      saved = k;
      limit *= 2;
      steps = 0;
    }
    return false;
  }
};

// Answers its buffer so that it can be used directly as an argument. Two uses in one trace call
// need two different buffers, or both would print the same number.
const char *u64s(char *buf, uint64_t v) {
  snprintf(buf, 24, "%llu", (unsigned long long)v);
  return buf;
}

// Answers the end of a string of blanks: an indent of 4 points 11 characters in, leaving 4. Larger
// values than 15 are cut to 15.
const char *pad(uint32_t indent) {
  static const char sp[] = "               ";
  return sp + (15 - (indent > 15 ? 15 : indent));
}

}  // namespace

extern "C" {

void kglsim_dump_heap(kgsmp *ctx, kglsimhp *h, int32_t level, uint32_t indent) {
  if (!h) return;
  const char *ind = pad(indent);
  // Invalid heaps are left out of this check because their pointer in the object was cleared on
  // purpose.
  if (h->state != 5 && h->state != 6 && h->ob && h->da < 16 && h->ob->hp[h->da] != h)
    TRC("%sTransient: Heap found %p, Expected %p\n", ind, (void *)h->ob->hp[h->da], (void *)h);
  TRC("ob=%p da=%2u sz=%6u tm=%6u ct=%2u lt=%u ", (void *)h->ob, h->da, h->sz, h->tm, h->ct, h->lt);
  if (h->state == 5) TRC("[Inval]");
  if (level < 11) {
    TRC("\n");
  } else {
    char buf[24];
    TRC("\n%stimestamp=%s\n", ind, slcts(h->ts, buf, 0));
  }
}

void kglsim_dump_object(kgsmp *ctx, kglsimob *o, int32_t level, uint32_t indent) {
  (void)level;
  if (!o) return;
  const char *ind = pad(indent);
  uint32_t last = lastkey(o);
  if (o->state == 1) {
    TRC("simlt=%u, hsh=%x, nml=%u, typ=%u, nsp=%u ", o->row, last, o->nml, o->typ, o->nsp);
  } else if (o->state == 2) {
    TRC("hsh=%x, nml=%u, typ=%u nsp=%u ", last, o->nml, o->typ, o->nsp);
  } else if (o->state == 3) {
    TRC("Invalid object, will be freed\n");
    return;
  } else {
    return;
  }
  TRC("chno=%u\n", o->chno);
  TRC("%sloadtm: ", ind);
  // The first pair is filled before the second, so a zero pmk ends the list.
  for (int i = 0; i < 2 && o->pmk[i]; ++i) TRC("pmk=0x%x ltm=%u ", o->pmk[i], o->ltm[i]);
  TRC("\n");
  TRC("%sheaps:", ind);
  for (int i = 0; i < 16; ++i)
    if (o->hp[i]) TRC(" [%u] %p", i, (void *)o->hp[i]);
  TRC("\n");
}

// Reads while others may be changing the lists. Lines with "Transient" report differences that can
// come from a change in progress and need not mean damage. Details per heap and object appear from
// level 10 on, timestamps from level 11.
void kglsim_dump(kgsmp *ctx, int32_t v) {
  kglsimsg *sg = SG(ctx);
  char a[24], b[24], c[24];
  if (!sg || !(sg->state & 3)) {
    TRC("\nShared Pool LRU Simulator not turned on.\n");
    return;
  }
  TRC("Shared Pool & Java Pool LRU Simulator State:\n");
  TRC("============================================\n");
  TRC("state=0x%x shared_pool=%s java_pool=%s\n", sg->state, u64s(a, sg->shared_pool), u64s(b, sg->java_pool));
  TRC("pinv=%u lrbc=%u lrbz=%u bktd=%u lscn=%u robc=%u rhpc=%u mem=%u sfc=%u\n", sg->pinv, sg->lrbc, sg->lrbz,
      sg->bktd, sg->lscn, sg->robc, sg->rhpc, sg->mem, sg->sfc);
  TRC("ldtm=%s ldct=%u jldtm=%s jldct=%u\n", u64s(a, sg->ldtm), sg->ldct, u64s(b, sg->jldtm), sg->jldct);
  TRC("pinsz=%s pinct=%u pintm=%s ", u64s(a, kglsim_get_pinsz(ctx, 0)), kglsim_get_pinct(ctx, 0),
      u64s(b, kglsim_get_pintm(ctx, 0)));
  TRC("tltm=%s ", u64s(a, sg->tltm));
  if (v > 4 && ctx->kgsmsp_->kgsmsg_) TRC("permsz=%s", u64s(a, kghdsnew_permsp(ctx, ctx->kgsmsp_->kgsmsg_)));
  TRC("\n");

  // Pin lists.
  uint64_t allpin = 0;
  for (uint32_t r = 0; r < sg->rows; ++r) {
    kglsimpin &p = sg->pin[r];
    uint32_t sc = 0, jc = 0;
    uint64_t ss = 0, js = 0;
    for (uint32_t x = 0; x < sg->nns; ++x) {
      sc += p.spct[x];
      jc += p.jpct[x];
      ss += p.spsz[x];
      js += p.jpsz[x];
    }
    TRC(" \nPinned List [%u] heap count sp=%u, jp=%u", r, sc, jc);
    if (v >= 10) {
      TRC(" size:\n");
      for (uint32_t x = 0; x < sg->nns; ++x) {
        TRC("  [%2u][%4u %9s][%4u %9s]", x, p.spct[x], u64s(a, p.spsz[x]), p.jpct[x], u64s(b, p.jpsz[x]));
        if (x % 2 == 1) TRC("\n");
      }
    }
    TRC("\n  Total size sp=%9s jp=%9s [%s %d]\n", u64s(a, ss), u64s(b, js),
        (p.flags & 4) ? "has invalid" : "no invalid", (int)p.invcnt);
    CycleGuard g;
    uint32_t n = 0;
    uint64_t sz = 0;
    // A null link also ends the walk: lk_rem clears the links of a heap, and that can happen while
    // the dump stands on it.
    for (kgglk *k = p.head.next; k && k != &p.head; k = k->next) {
      if (g.hit(ctx, k)) break;
      kglsimhp *h = hp_of(k);
      if (v >= 10) {
        if (h->state == 1 || h->state == 5) {
          TRC("  Heap=%p: ", (void *)h);
          kglsim_dump_heap(ctx, h, v, 4);
        } else {
          TRC("  Transient: State %u, Expected %u\n", h->state, 1u);
        }
      }
      sz += h->sz;
      ++n;
    }
    if (n != sc + jc) TRC("  Transient: Pinned count %u, Expected %u\n", n, sc + jc);
    TRC("Total pinned memory on list [%u] = %llu, in %u heaps\n", r, (unsigned long long)sz, n);
    allpin += sz;
  }
  TRC(" \nTotal memory on %u pinned lists = %llu\n", sg->rows, (unsigned long long)allpin);

  // LRU lists.
  uint32_t frpin = 0, frlru = 0;
  for (uint32_t pool = 0; pool < 2; ++pool)
    for (uint32_t i = 0; i < npool_lists(sg); ++i) {
      uint32_t L = first_list((int32_t)pool) + i;
      kglsimlru &l = sg->lru[L];
      uint32_t bc = l.bktcnt > KGLSIM_BKTS ? KGLSIM_BKTS : l.bktcnt;
      TRC(" \nLRU List [%u] bktcnt=%u rebalcnt=%u\n", L, l.bktcnt, l.rebalcnt);
      TRC("Bucket Summary (time in seconds)\n");
      for (uint32_t t = 0; t < bc; ++t) {
        kglsimbkt &k = l.bkt[t];
        uint32_t n = 0;
        uint64_t sz = 0, nsz = 0;
        uint32_t nct = 0;
        CycleGuard g;
        for (kgglk *q = k.head.next; q && q != &k.head; q = q->next) {
          if (g.hit(ctx, q)) break;
          sz += hp_of(q)->sz;
          ++n;
        }
        for (uint32_t x = 0; x < sg->nns; ++x) {
          nsz += k.nssz[x];
          nct += k.nsct[x];
        }
        TRC("%3u: start=%11s size=%9s", t, u64s(a, k.start), u64s(b, k.size));
        TRC("  Ht=%6u Tm=%4s\n", k.ht, u64s(c, k.tm / 1000000));
        TRC("     Tot=%5u sz=%9s (%9s)", n, u64s(a, sz), u64s(b, k.tot));
        TRC(" Ld=%4s Msz=%9s[%4u]\n", u64s(a, k.ld / 1000000), u64s(b, nsz), nct);
        if (v >= 10)
          for (uint32_t x = 0; x < sg->nns; ++x) {
            TRC("  [%2u][%4u][%9s]", x, k.nsct[x], u64s(a, k.nssz[x]));
            if (x % 3 == 2) TRC("\n");
          }
      }
      uint32_t tot = 0, npin = 0, nlru = 0, nfree = 0, ninv = 0;
      uint64_t totsz = 0, expect = 0;
      for (uint32_t t = 0; t < bc; ++t) {
        kglsimbkt &k = l.bkt[t];
        expect += k.cnt;
        if (v >= 10) TRC(" \nBucket %u [%u heaps] (tm in micro-seconds)\n", t, k.cnt);
        uint32_t n = 0;
        CycleGuard g;
        for (kgglk *q = k.head.next; q && q != &k.head; q = q->next) {
          if (g.hit(ctx, q)) break;
          kglsimhp *h = hp_of(q);
          ++n;
          totsz += h->sz;
          switch (h->state) {
            case 2: ++npin; break;
            case 3: ++nlru; break;
            case 4: ++nfree; break;
            case 6: ++ninv; break;
            case KGLSIM_FREE: ++frlru; break;
            default: break;
          }
          if (v < 10) continue;
          TRC("  Heap=%p:", (void *)h);
          switch (h->state) {
            case 2: TRC("[Pinned ] "); break;
            case 3: TRC("[SP.Lru ] "); break;
            case 4: TRC("[SP.Free] "); break;
            case 6: TRC("[SP.Invl] "); break;
            default: TRC(" Transient: State %u, Expected %u/%u/%u/%u\n", h->state, 2u, 3u, 4u, 6u); break;
          }
          if (h->bkt != t) TRC("[Transient bktno=%u] ", h->bkt);
          if (h->list != L) TRC("[Transient lruidx=%u] ", h->list);
          kglsim_dump_heap(ctx, h, v, 4);
        }
        if (n != k.cnt) TRC(" \n  Transient: Lru[%u] Bkt[%u] Count %u, EXPECTED %u\n", L, t, n, k.cnt);
        tot += n;
      }
      TRC(" \nLRU [%u] Total heap cnt=%u sz=%llu", L, tot, (unsigned long long)totsz);
      TRC(" SP.Pin=%u SP.Lru=%u\n", npin, nlru);
      TRC("        SP.Free=%u SP.Invl=%u\n", nfree, ninv);
      if (tot != expect) TRC(" \n  Transient: Lru[%u] Count %u, Expected %u\n", L, tot, (uint32_t)expect);
    }
  for (uint32_t r = 0; r < sg->rows; ++r) {
    CycleGuard g;
    for (kgglk *k = sg->pin[r].head.next; k && k != &sg->pin[r].head; k = k->next) {
      if (g.hit(ctx, k)) break;
      if (hp_of(k)->state == KGLSIM_FREE) ++frpin;
    }
  }

  // Hash table.
  TRC(" \nHASH TABLE\n");
  int32_t nob = 0, ninv = 0;
  uint32_t frhash = 0;
  for (uint32_t i = 0; i < KGLSIM_HASH1; ++i)
    for (uint32_t j = 0; j < KGLSIM_HASH2; ++j) {
      kgglk *h = &sg->hash[i][j];
      // Empty chains are skipped, so the listing shows just the chains in use.
      if (!h->next || h->next == h) continue;
      if (v >= 10) TRC("Index [%u]:\n", i * KGLSIM_HASH2 + j);
      CycleGuard g;
      for (kgglk *k = h->next; k && k != h; k = k->next) {
        if (g.hit(ctx, k)) break;
        kglsimob *o = ob_of(k);
        if (o->state == KGLSIM_FREE) {
          TRC("Transient %p: Free Obj in HashTbl\n", (void *)o);
          ++frhash;
          continue;
        }
        ++nob;
        if (o->state == 3) ++ninv;
        if (v >= 10) {
          TRC("  obj=%p: ", (void *)o);
          kglsim_dump_object(ctx, o, v, 4);
        }
      }
    }
  TRC("Total object cnt = %d [invl cnt=%d]\n", nob, ninv);
  TRC(" \n");

  // Free lists.
  auto frlist = [&](const char *what, kglsimfl *fl) {
    for (uint32_t r = 0; r < sg->rows; ++r) {
      // what is itself the format string and must take exactly one unsigned number, the row.
      TRC(what, r);
      CycleGuard g;
      uint32_t n = 0;
      for (kgglk *k = fl[r].head.next; k && k != &fl[r].head; k = k->next) {
        if (g.hit(ctx, k)) break;
        ++n;
      }
      if (n == fl[r].cnt) TRC("cnt = %u\n", n);
      else TRC("Transient: cnt %u, expected %u\n", n, fl[r].cnt);
    }
  };
  frlist("Free Sim Objects list [%2u] ", sg->frob);
  TRC("Free Sim Objects in Hash Table = %u\n", frhash);
  frlist("Free Sim Heaps list [%2u] ", sg->frhp);
  TRC("Free Sim Heaps on Pin lists = %u, on LRU Lists = %u\n", frpin, frlru);
  TRC(" \nTotal sim memory size after nfy = %s\n", u64s(a, sg->memnfy));
}

}  // extern "C"
