// The shared-pool LRU simulator: setup, and switching the simulation on and
// off. Rows split the records sixteen ways by the last key word; every
// multi-step change of a row or list is noted in its recovery record first,
// so a survivor can finish or undo it.
#include "kernel/kglsimint.h"

using namespace kglsimint;

namespace kglsimtest {
// Called by setst() after it stores a nonzero recovery state. While it is null, state changes run
// without a call.
void (*on_state)(uint32_t state) = nullptr;
}

extern "C" {

// With flag 0 this only answers the bytes for params[7] objects and params[8] heaps and allocates
// nothing. Any other flag allocates the shared area, and a second such call raises an error
// because the pointer is already set. It must run before the allocating call of kglsim_sga_init,
// which raises an error without the area.
uint32_t kglsim_pool_init(kgsmp *ctx, int32_t flag, const uint32_t *params, uint64_t java_size) {
  if (flag == 0) return (uint32_t)(params[7] * KGLSIM_OBSZ + params[8] * KGLSIM_HPSZ);
  kgsms *s = ctx->kgsmsp_;
  if (s->kglsimsga_) kgesin(ctx, ctx->kgefac_, "kglsim_poolini1", 0);
  auto *sg = static_cast<kglsimsg *>(kghalp(ctx, s->kgsmsg_, sizeof(kglsimsg), 1, 0, "kglsim sga"));
  s->kglsimsga_ = sg;
  sg->java_pool = java_size;
  uint32_t *p = &sg->mem;
  // Copies by position: mem and the nine 32-bit words after it take params in order, so reordering
  // those fields changes what each parameter sets.
  for (int i = 0; i < 10; ++i) p[i] = params[i];
  return 0;
}

namespace {
// Bytes setup takes for a row count, latch size and namespace count.
uint64_t setup_bytes(uint32_t count, size_t latsz, uint32_t nns) {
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

// Flag 0 answers a size from setup_bytes. Otherwise the order matters: rows and lists get their
// arrays and empty heads first, then the free lists are filled, and the bucket layouts are written
// last.
uint32_t kglsim_sga_init(kgsmp *ctx, int32_t flag, uint32_t count, uint64_t shared_size, uint32_t lpp,
                         uint32_t granule, uint32_t, uint32_t nns) {
  const kgsf *sf = ctx->kgsfpt_;
  if (flag == 0) return (uint32_t)setup_bytes(count, sf->latch_size, nns);
  kgsms *s = ctx->kgsmsp_;
  kglsimsg *sg = s->kglsimsga_;
  if (!sg) kgesin(ctx, ctx->kgefac_, "kglsim_sgaini1", 0);
  kghds *top = s->kgsmsg_;
  if (count > 16) count = 16;
  uint32_t r = count + 1;
  sg->nns = nns;
  // Without both latch hooks no latch arrays are built; rowlat() then answers null and lget() and
  // lfree() skip it.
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
      // Latch 0 is initialised but not entered in the arrays. With 16 rows asked for, r is 17 and
      // lat[0] to lat[15] name latches 1 to 16.
      if (i >= 1) {
        sg->lat[i - 1] = reinterpret_cast<kgslt *>(a);
        sg->alat[i - 1] = reinterpret_cast<kgslt *>(b);
      }
    }
  }
  // One record for each of the count + 1 rows, then sixteen for the lists, as lstrec() expects.
  // With count 16, list 15 uses index 17 + 15 = 32, the last of 33.
  sg->rec = static_cast<kglsimrec *>(kghalp(ctx, top, (count + 17) * sizeof(kglsimrec), 1, 0, "kglsim recovery area"));
  sg->shared_pool = shared_size;
  sg->granule = granule;
  for (kglsimlru &l : sg->lru) {
    l.bktcnt = 0;
    for (kglsimbkt &b : l.bkt) {
      lk_init(&b.head);
      // The spare entry keeps the request above zero bytes even when nns is 0.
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
  // Batches go only to the first count rows, never to the extra one, and the fallback to 1 avoids
  // a modulo by zero.
  uint32_t rows_used = count ? count : 1;
  // Only whole batches are taken, so a count just above a multiple of KGLSIM_OBPB costs one more
  // full batch. Batches go round the rows in turn.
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
  sg->memnfy = 0;
  return 0;
}

// Gives all lists of one pool the same buckets, which the statistics rely on when they read bktcnt
// from the first list only. Example: 800 bytes, granule 1, mem 2 and two lists give ten buckets of
// 40 up to 400 per list, and ten more up to 800.
void kglsim_sga_bktinit(kgsmp *ctx, uint64_t size, uint32_t lpp, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return;
  sg->lpp = lpp;
  uint32_t n = npool_lists(sg), f = first_list(pool);
  if (n == 0) return;
  // layout() would answer no buckets for size 0, so each list gets one bucket of size zero
  // instead.
  if (size == 0) {
    for (uint32_t i = 0; i < n; ++i) {
      kglsimlru &l = sg->lru[f + i];
      l.bktcnt = 1;
      l.bkt[0].start = l.bkt[0].size = 0;
    }
    return;
  }
  Layout L = layout(sg, size, n);
  // Must come before write_layout(), which stores into the fixed bucket array without a bound
  // check.
  if (L.k + L.j > KGLSIM_BKTS) kgesin(ctx, ctx->kgefac_, "kglsim_bktinit1", 1, KGE_NUM(L.k + L.j));
  for (uint32_t i = 0; i < n; ++i) write_layout(&sg->lru[f + i], L);
}

// Until this has run in a process, PG() is null and the sampling and parse time calls answer 0 or
// do nothing. The callback may be null; its users test for it.
int32_t kglsim_pga_init(kgsmp *ctx, kglsim_unusable_cb cb) {
  auto *pg = static_cast<kglsimpg *>(kghalp(ctx, ctx->kgsmpg_, sizeof(kglsimpg), 1, 0, "kglsim pga"));
  pg->unusable_cb = cb;
  ctx->kglsimpga_ = pg;
  return 0;
}

void kglsim_sga_free(kgsmp *) {}

// Bit 1 means on, and bit 2 records that it was switched off after use. State 1 goes to 2 on
// switching off, then to 3 on switching on again. Switching off from state 0 changes nothing and
// keeps the counters.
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
  // One bit per row, at most sixteen: 4 rows give 0xf, 17 rows give 0xffff.
  uint16_t mask = (uint16_t)((1u << (sg->rows > 16 ? 16 : sg->rows)) - 1);
  for (kglsimlru &l : sg->lru) {
    l.rowmask |= mask;
    for (uint32_t b = 0; b < l.bktcnt && b < KGLSIM_BKTS; ++b) {
      l.bkt[b].ht = 0;
      l.bkt[b].tm = 0;
    }
  }
  sg->ldtm = sg->jldtm = 0;
  sg->ldct = sg->jldct = 0;
}

// A null heap or one without an object is ignored. The type is cut to eight bits, so 300 would be
// stored as 44.
void kglsim_set_objtyp(kgsmp *, kglsimhp *heap, uint32_t type) {
  if (heap && heap->ob) heap->ob->typ = (uint8_t)type;
}

}  // extern "C"
