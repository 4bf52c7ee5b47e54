// The shared-pool LRU simulator: statistics, advice, resizing and sampling.
#include "kernel/kglsimint.h"

using namespace kglsimint;

extern "C" {

uint64_t kglsim_get_pinsz(kgsmp *ctx, int32_t) {
  kglsimsg *sg = SG(ctx);
  uint64_t t = 0;
  // The test of sg sits in the loop condition, so a missing simulator gives a total of 0.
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

// The load time of pinned heaps, kept per row by pin_add() and pin_take(). kglsim_lruinfo_ex adds
// it to its first row, as pinned heaps are in no bucket.
uint64_t kglsim_get_pintm(kgsmp *ctx, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  uint64_t t = 0;
  for (uint32_t r = 0; sg && r < sg->rows; ++r) t += pool ? sg->pin[r].jptm : sg->pin[r].sptm;
  return t;
}

// Sums the namespace sizes, which bkt_add() and bkt_take() change only for heaps in state 3; the
// bucket's tot counts heaps in other states too.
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

// Without a simulator it answers 0 and leaves both outputs untouched, so the caller must not read
// them then.
uint32_t kglsim_get_loadinfo(kgsmp *ctx, uint64_t *time, uint32_t *count, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return 0;
  *time = pool == 1 ? sg->jldtm : sg->ldtm;
  *count = pool == 1 ? sg->jldct : sg->ldct;
  return *count;
}

int32_t kglsim_meminfo(kgsmp *ctx, kglsimmi *rec, uint32_t ns) { return kglsim_meminfo_ex(ctx, rec, ns, 0); }

// Answers 0 and leaves the record untouched when the simulation is off, the pool size is 0 or x is
// not a known namespace.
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
  // Capped at the pool size, then cut to whole megabytes: 70 MB pinned in a 64 MB pool reports 64,
  // and 1.5 MB reports 1.
  rec->pinsz = (uint32_t)((psz < Z ? psz : Z) >> 20);
  rec->lruct = lct;
  rec->lrusz = (uint32_t)((lsz < Z ? lsz : Z) >> 20);
  return 1;
}

int32_t kglsim_lruinfo(kgsmp *ctx, kglsimadv *rec) { return kglsim_lruinfo_ex(ctx, rec, 0); }

// An iterator driven by the caller's record. The caller sets cursor to 0 and calls until the
// answer is 0; each answer of 1 fills one row. The first call fixes the offset, the split and the
// row count, and later calls reuse them from the record along with the carried remainders, so the
// caller must keep the record unchanged between calls.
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
    Lsum = kglsim_get_pintm(ctx, pool);
    Csum = kglsim_get_pinct(ctx, pool);
    uint64_t v = 0;
    kglsimpg *pg = PG(ctx);
    if (pg && pg->unusable_cb) pg->unusable_cb(ctx, pool, &v);
    uint64_t avg = sg->unusable[pool ? 1 : 0];
    // Only the unusable memory above its running average counts, together with what the unpinned
    // heaps hold.
    uint64_t U = (v > avg ? v - avg : 0) + kglsim_get_unpinsz(ctx, pool);
    uint64_t H = Z > U ? Z - U : 0;
    uint64_t D = b ? endsum(0) : 0;
    uint32_t g = 0;
    while (g < b && endsum(g) < H) ++g;
    // No bucket reaches the usable size, so there is nothing to report; the record has not been
    // written yet.
    if (g >= b) return 0;
    uint64_t eg = endsum(g);
    // Shifts the buckets so that the first row stands for bucket g. With one list, ends at 80, 160
    // and so on, Z 800 and H 700, g is 8 (end 720), D is 80 and the offset is 640, so the first
    // row is sized 720.
    int64_t O = (int64_t)(eg < Z ? eg : Z) - (int64_t)D;
    int64_t Hs = (int64_t)H;
    // The part of each bucket that belongs to the next row. In the same example it is 700 - 640 =
    // 60 of 80, so three quarters move on. Outside the open interval nothing is split.
    uint64_t N = (O < Hs && Hs < O + (int64_t)D) ? (uint64_t)(Hs - O) : 0;
    R->offset = O;
    R->cnum = N;
    R->cden = D;
    R->csize = R->chits = R->ccount = 0;
    R->cld = R->csv = 0;
    R->rows = b - g;
    if (R->rows == 0) return 0;
  } else if (R->cursor >= R->rows) {
    // The closing call: it answers 0 yet still fills ldtm and count, with the buckets past the
    // last row and the load dropped off the lists.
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
  // The row limit comes from the caller's record, so the index is checked against the array as
  // well.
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
  double fr = R->cnum && R->cden ? (double)R->cnum / (double)R->cden : 0.0;
  // Row 0 keeps its saved time whole; only later rows pass a share of it on.
  uint64_t S1 = (uint64_t)(fr * S), K1 = (uint64_t)(fr * K), T1 = i > 0 ? (uint64_t)(fr * T) : 0;
  uint64_t L1 = (uint64_t)(fr * Lsum), C1 = (uint64_t)(fr * Csum);
  uint64_t size = S - S1 + R->csize, hits = K - K1 + R->chits, cnt = Csum - C1 + R->ccount;
  uint64_t ld = Lsum - L1 + R->cld, sv = T - T1 + R->csv;
  uint64_t g = sg->granule ? sg->granule : 1;
  int64_t est = R->offset + (int64_t)E;
  uint64_t ue = est > 0 ? (uint64_t)est : 0;
  // Rounded up to a whole granule before the cut to megabytes: 5 MB with a 4 MB granule reports 8.
  // A negative estimate counts as 0.
  R->estsz = (uint32_t)((((ue + g - 1) / g) * g) >> 20);
  R->poolsz = (uint32_t)(Z >> 20);
  R->size = (uint32_t)(size >> 20);
  R->hits = (uint32_t)hits;
  R->count = (uint32_t)cnt;
  R->ldtm = (uint32_t)(ld / 1000000);
  R->svtm = (uint32_t)(sv / 1000000);
  // Carries the share of the next row plus the bytes lost in the cut to megabytes. With 4.5 MB and
  // a split of 0.75, 3.375 MB move on, 1.125 MB reports as 1, and 3.5 MB are carried.
  R->csize = S1 + (size & 0xfffff);
  R->chits = (uint32_t)K1;
  R->ccount = (uint32_t)C1;
  R->cld = L1 + ld % 1000000;
  R->csv = T1 + sv % 1000000;
  R->cursor = i + 1;
  return 1;
}

// A running average that gives the new value one part in sixteen: an average of 1600 and a value
// of 3200 give 1700. The division truncates, so from 0 a value below 16 leaves it at 0.
void kglsim_update_unusable_free(kgsmp *ctx, int32_t pool) {
  kglsimsg *sg = SG(ctx);
  kglsimpg *pg = PG(ctx);
  if (!sg || !pg || !pg->unusable_cb) return;
  uint64_t v = 0;
  pg->unusable_cb(ctx, pool, &v);
  uint64_t &avg = sg->unusable[pool ? 1 : 0];
  avg = (15 * avg + v) / 16;
}

// Resizes one list per call. The pool size is stored only under flag 0x02 or 0x40, so a caller
// with several lists must set that flag on the last one; once the size is stored, further calls
// return at once as unchanged.
void kglsim_update_simresz(kgsmp *ctx, uint32_t flags, uint64_t Z, uint32_t c, uint32_t d) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return;
  bool java = flags & 0x70;
  if (Z == (java ? sg->java_pool : sg->shared_pool)) return;
  uint32_t L = java ? d + 8 : d;
  if (c != sg->lpp) kgesin(ctx, ctx->kgefac_, "kglsim_updresz1", 2, KGE_NUM(sg->lpp), KGE_NUM(c));
  if (L == 0 || L >= KGLSIM_LISTS || c == 0) return;
  kglsimrec *rec = lstrec(sg, L);
  // The list's record must be idle, because the pulls below are noted in it.
  if (rec->state) ierr(ctx, "kglsim_updresz3", 1, KGE_NUM(rec->state));
  kglsimlru &l = sg->lru[L];
  uint32_t old = l.bktcnt > KGLSIM_BKTS ? KGLSIM_BKTS : l.bktcnt;
  kglsimsmp smp[KGLSIM_BKTS];
  // Taken before the layout changes, since the old bucket ends and their hits are what the new
  // buckets are interpolated from.
  for (uint32_t t = 0; t < old; ++t) smp[t] = {l.bkt[t].start + l.bkt[t].size, l.bkt[t].ht, l.bkt[t].tm};
  Layout Ly{};
  uint32_t nc = 1;
  if (Z) {
    Ly = layout(sg, Z, c > 7 ? 7 : c);
    nc = Ly.k + Ly.j;
    if (nc > KGLSIM_BKTS) kgesin(ctx, ctx->kgefac_, "kglsim_updresz4", 1, KGE_NUM(nc));
  }
  // When shrinking, heaps from the dropped buckets move to the last kept one. This must precede
  // the clearing below, whose lk_init() would lose heaps still linked. The inner loop ends only
  // because each pull takes the first heap off the bucket.
  if (nc < old) {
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
  // Needed for a list with fewer than two samples, where kglsim_interpolate_stats writes nothing
  // and these zeros stand.
  for (uint32_t t = 0; t < nc; ++t) l.bkt[t].ht = 0, l.bkt[t].tm = 0;
  if (l.watch >= nc) l.watch = 0;
  l.bktcnt = nc;
  kglsim_interpolate_stats(ctx, L, old, smp);
  if (nc < old) kglsim_rebalance_lru_all(ctx, -1, L);
  if (flags & 0x02) sg->shared_pool = Z;
  if (flags & 0x40) sg->java_pool = Z;
}

namespace {
// Samples hold per-bucket values, so they are summed up to each end and a straight line is drawn
// between neighbours. Outside the samples the nearest pair is extended. With ends 100 and 200 and
// hits 10 and 6, X 150 gives 13, X 300 gives 22 and X 50 gives 7. A single sample gives its own
// value for any X.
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
  // Two equal ends would make the slope divide by zero.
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

// Turns the cumulative curve back into per-bucket values by subtracting the previous bucket's
// total. With the samples 100/10 and 200/6, new ends 150 and 300 get 13 and 22 - 13 = 9 hits. A
// falling curve gives 0, not a wrapped unsigned number.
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
    l.bkt[t].ht = h > ph ? h - ph : 0;
    l.bkt[t].tm = tm > pt ? tm - pt : 0;
    ph = h;
    pt = tm;
  }
}

// Moves time from the process to the shared total and clears the process's own offset, so it is
// not added twice. A nonzero flag does nothing.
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

// Chooses at random about one call in sfc: with 4 roughly every fourth, with 1 each call. The seed
// is kept per process, so no shared state is written.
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

// Answers whether the sample was on, then clears it together with the parse start time, so a
// second call answers 0.
int32_t kglsim_end_sample(kgsmp *ctx) {
  kglsimpg *pg = PG(ctx);
  if (!pg) return 0;
  int32_t s = (int32_t)pg->sampling;
  pg->sampling = 0;
  pg->pst = 0;
  return s;
}

int32_t kglsim_get_samplingstate(kgsmp *ctx) { return PG(ctx) ? (int32_t)PG(ctx)->sampling : 0; }

// Gives the stored factor as it is: 0 stays 0 here, though kglsim_start_sample treats it as 1.
uint32_t kglsim_get_samplingfactor(kgsmp *ctx) { return SG(ctx) ? SG(ctx)->sfc : 0; }

}  // extern "C"
