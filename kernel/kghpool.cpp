// Shared pools: pool roots with their subpool blocks and duration heaps,
// the latch directory, subpool and duration choice, the latch protocol with
// its hold and get counts, granule headers, and the recovery entries that
// every latched change logs into, with their undo and the clean-up.
#include "kernel/kghpool.h"

#include <atomic>
#include <cstdarg>
#include <string>
#include <cstdio>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kghchk.h"
#include "kernel/kglsim.h"
#include "kernel/kgsm.h"
#include "osd/skgapi.h"

// Keeps shared heap changes recoverable and decides which heap of a pool serves a request. A root
// owns up to seven active subpools of four heaps; a request's flags, a registered key or a
// rotating counter choose the subpool, and the root's duration map chooses the heap. Taking a
// latch points this thread's log pointer at one recovery entry, old values are recorded there
// before words are overwritten, and release commits by clearing the heap's operation code and
// emptying the logs. After an interruption, the clean-up finds the entry through the recorded
// latch index and uses the operation code to choose the undo.
__thread kghre *kghrlog_ __attribute__((tls_model("initial-exec"))) = nullptr;

extern "C" {
void (*kghrec_test_seam)(kghre *re, int commit) = nullptr;
}

namespace {

inline kghpg_t *PG(kgsmp *ctx) { return kghpgp(ctx); }

void trc(kgsmp *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void trc(kgsmp *ctx, const char *fmt, ...) {
  const kgsf *sf = ctx->kgsfpt_;
  if (!sf || !sf->trace_printf) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign in a heap name or value is not read as
  // a format again. Text beyond 511 characters is cut.
  sf->trace_printf(ctx, "%s", buf);
}

[[noreturn]] void herr(kgsmp *ctx, kghds *h, int num, const void *addr) {
  kgherror(ctx, h, num, addr);
  kgesin(ctx, ctx->kgefac_, "kgherror", 2, KGE_NUM(num), KGE_HEX(reinterpret_cast<uintptr_t>(addr)));
}
[[noreturn]] void hnerr(kgsmp *ctx, kghds *h, const char *name, const void *addr) {
  kghnerror(ctx, h, name, addr);
  kgesin(ctx, ctx->kgefac_, name, 1, KGE_HEX(reinterpret_cast<uintptr_t>(addr)));
}

inline void lst_init(kghlst *h) { h->back = h->fwd = h; }

inline bool has_latches(kgsmp *ctx) { return ctx->kgsfpt_ && ctx->kgsfpt_->latch_get; }

inline uint32_t check_level(kgsmp *ctx) {
  return ctx->kgsfpt_ ? (uint32_t)kgsm_event_level(ctx, ctx->kgsfpt_->heap_check_event) : 0;
}

// Rotates through subpools 1 to nsp: with nsp 3, counter values 0, 1, 2, 3 give 1, 2, 3, 1. The
// counter advances even when there is a single subpool.
uint32_t rr_next(kgsmp *ctx, uint32_t nsp) {
  kghpg_t *pg = PG(ctx);
  uint32_t s = nsp <= 1 ? 1 : (pg->rr % nsp) + 1;
  pg->rr++;
  return s;
}

// The subpool registered for a key, 0 when the directory does not hold it.
uint32_t ldir_lookup(kghpool *p, uintptr_t key) {
  kghldir *d = p->ldir;
  if (!d || !key) return 0;
  for (unsigned i = 1; i <= d->last && i <= KGH_LDIR_SLOTS; ++i)
    if (d->slot[i].state == 2 && d->slot[i].key == key) return d->slot[i].spn;
  return 0;
}

// Permanent memory is duration 1 whatever its duration bits say. Otherwise both bits together mean
// 4, one bit means 1 or 3, and no bit means 2.
uint32_t dur_of_flags(uint32_t flags) {
  if ((flags & KGHAL_CLASS) == KGHAL_PERM) return 1;
  bool d1 = flags & KGHAL_DUR1, d3 = flags & KGHAL_DUR3;
  return d1 && d3 ? 4 : d1 ? 1 : d3 ? 3 : 2;
}

// Returns null for a subpool number outside 1 to 7 or without a block, while a bad duration falls
// back to 2. The map turns the duration into a heap index, and the mask keeps that index within
// the block's four heaps.
kghds *dur_heap(kghds *root, uint32_t s, uint32_t d) {
  kghpool *p = kghpoolof(root);
  if (s < 1 || s > 7 || !p->sp[s]) return nullptr;
  if (d < 1 || d > 4) d = 2;
  return kghspb_heap(p->sp[s], p->durmap[d - 1] & 3);
}

void name_dur_heap(kghds *h, const kghds *root, unsigned s, unsigned k) {
  memset(h->name, 0, sizeof h->name);
  size_t n = strnlen(root->name, sizeof root->name);
  // Nine characters or more would leave too little of the name field for the suffix, so such a
  // heap stays unnamed. A root named "pool" gives "pool(2,0)" for subpool 2, heap 0.
  if (n >= 9) return;
  snprintf(h->name, sizeof h->name, "%.*s(%u,%u)", (int)n, root->name, s, k);
}

// Replays one log, newest pair first.
void replay(kghrep *a, uint32_t n, uint32_t cap, bool narrow) {
  if (n > cap) n = cap;
  // Going backwards lets the oldest value win when a word was logged twice. A word changed from 5
  // to 7 to 9 logged 5 and then 7; the replay writes 7 and then 5.
  while (n--) {
    if (narrow) *reinterpret_cast<uint32_t *>(a[n].addr) = (uint32_t)a[n].old;
    else *reinterpret_cast<uintptr_t *>(a[n].addr) = a[n].old;
  }
}

// Restrains the compiler's reordering and emits no processor barrier. That is enough for code that
// interrupts this same thread to see the stores in program order.
inline void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

}  // namespace

// ---------------------------------------------------------------------------
// Logging.

void kghlog_slow(kghre *re, kghlogk kind, void *addr, uintptr_t old) {
  uint32_t *n;
  kghrep *a;
  uint32_t cap;
  switch (kind) {
    case KGHL_SZO: n = &re->szon; a = re->szo; cap = KGHRE_NSZO; break;
    case KGHL_U4O: n = &re->u4on; a = re->u4o; cap = KGHRE_NU4O; break;
    case KGHL_HDO: n = &re->hdon; a = re->hdo; cap = KGHRE_NHDO; break;
    default: n = &re->offn; a = re->off; cap = KGHRE_NOFF; break;
  }
  // A full log marks the entry damaged; the clean-up reports it.
  if (*n >= cap) {
    *n = cap;
    return;
  }
  a[*n].addr = reinterpret_cast<uintptr_t>(addr);
  a[*n].old = old;
  // The pair must be complete before the count covers it. An interruption before the increment
  // leaves the pair outside the log, which is harmless because the caller has not yet overwritten
  // the word.
  fence();
  ++*n;
  fence();
  if (kghrec_test_seam) kghrec_test_seam(re, 0);
}

// ---------------------------------------------------------------------------
// The latch protocol.

kgslt *kgh_latch_of(kgsmp *ctx, unsigned idx) {
  // Index 0, or a context without the latch array, means the single pool latch. kgh_latch_idx
  // follows the same rule by answering 0 for a heap without a subpool number.
  kgsms *s = ctx->kgsmsp_;
  if (s->kghclat_ && idx) return s->kghclat_[idx];
  return s->kghlat_p;
}

kghre *kgh_rec_entry(kgsmp *ctx, unsigned idx) {
  return reinterpret_cast<kghre *>(&ctx->kgsmsp_->kghrec_) + idx;
}

unsigned kgh_latch_idx(kgsmp *ctx, const kghds *heap) {
  return (ctx->kgsmsp_ && ctx->kgsmsp_->kghclat_ && heap->spn) ? heap->spn : 0;
}

// Clearing the operation code is the commit point and must come before the logs are emptied.
// Interrupted in between, kghundo sees code 0 and leaves the change in place. In the reverse order
// it would see an unfinished operation with no old values left to restore.
void kgh_rec_commit(kgsmp *, kghre *re) {
  if (kghrec_test_seam) kghrec_test_seam(re, 1);
  if (re->heap) re->heap->opc = 0;
  fence();
  re->szon = re->u4on = re->hdon = re->offn = 0;
  re->rtn = nullptr;
  re->opt = 0;
}

// Gets nest: the real latch is taken when the hold count is 0, and deeper gets merely raise the
// count. The index is recorded after the latch is obtained, so for a moment the latch is held
// while hla still reads 255; kghcln covers that gap by being told the latch. A caller that passes
// reidx must pass the same value to kgh_latch_rel, or a different entry is committed.
void kgh_latch_get(kgsmp *ctx, kghds *heap, unsigned idx, void *obj, uintptr_t where, int reidx) {
  kghpg_t *pg = PG(ctx);
  pg->lat[idx].gets++;
  if (pg->lat[idx].hold == 0) ctx->kgsfpt_->latch_get(ctx, kgh_latch_of(ctx, idx), 1, obj, where);
  pg->lat[idx].hold++;
  pg->hla = (uint8_t)idx;
  kghre *re = kgh_rec_entry(ctx, reidx < 0 ? idx : (unsigned)reidx);
  re->heap = heap;
  kghrlog_ = re;
  if (uint32_t cf = pg->cf) {
    if (cf & KGHCF_HEAP) {
      // The check level is zero while the heap is checked, so a latch taken inside the check does
      // not start another one. The destructor restores the level even if the check leaves by
      // unwinding.
      pg->cf = 0;
      struct Restore {
        kghpg_t *pg;
        uint32_t cf;
        ~Restore() { pg->cf = cf; }
      } r{pg, cf};
      kghichk(ctx, heap, 0);
    }
  }
}

// The entry is committed while the latch is still held, so the next holder finds it empty. The log
// pointer and recorded index are cleared before the latch is freed; afterwards the entry may
// belong to another process. An inner release commits too, but leaves the latch held and the log
// pointer set.
void kgh_latch_rel(kgsmp *ctx, unsigned idx, int reidx) {
  kghpg_t *pg = PG(ctx);
  kgh_rec_commit(ctx, kgh_rec_entry(ctx, reidx < 0 ? idx : (unsigned)reidx));
  if (pg->lat[idx].hold && --pg->lat[idx].hold == 0) {
    kghrlog_ = nullptr;
    pg->hla = 255;
    ctx->kgsfpt_->latch_free(ctx, kgh_latch_of(ctx, idx));
  }
}

uint32_t kgh_pool_nsp(kghds *root) { return kghpoolof(root)->nsp; }

kghds *kgh_pool_pick(kgsmp *ctx, kghds *root, uint32_t flags, uintptr_t key, bool *rr) {
  kghpool *p = kghpoolof(root);
  uint32_t s = 0;
  *rr = false;
  // Bits 28 to 30 carry the subpool number, so flags holding 0x30000000 name subpool 3. The number
  // counts when the flags ask for a subpool or a subextent. A result of 0 or above nsp falls
  // through to the rotation, and rr tells the caller that the subpool was not prescribed.
  uint32_t bits = (flags >> 28) & 7;
  if ((flags & KGHAL_SUBPOOL) || (flags & KGHAL_TYPE) == KGHAL_SUBEXT) s = bits;
  else if (key && p->ldir) s = ldir_lookup(p, key);
  if (!s || s > p->nsp) {
    s = rr_next(ctx, p->nsp);
    *rr = true;
  }
  return dur_heap(root, s, dur_of_flags(flags));
}

extern "C" {

// ---------------------------------------------------------------------------
// Pool roots.

void kghspini(kgsmp *ctx, kghds *root, size_t extsz, kghds *parent, int alt, int het, int cat, int xcat,
              int nbk, const uint32_t *bksz, const uint32_t *bkcls, uint32_t opts, void *blocks, uint32_t nsp,
              uint32_t rsvpct, uint32_t rsvmin, const char *name) {
  memset(root, 0, KGH_POOL_ROOT_SIZE);
  if (opts & 0x02) root->flg |= KGHF_PGALN;
  if (nbk <= 0 || nbk > 255) herr(ctx, root, 17100, root);
  if (nsp > 7) hnerr(ctx, root, "kghspini_1", root);
  if (!blocks && nsp > 1) hnerr(ctx, root, "kghspini_3", root);
  // The pool's fields follow 255 buckets whatever the count asked for.
  kghini(ctx, root, extsz < 512 ? 512 : extsz, parent, alt, het, cat, nbk, bksz, bkcls, opts | 0x20, name);
  root->flg |= KGHF_POOL;
  if (xcat) root->estat = (uint16_t)xcat;
  kghpool *p = kghpoolof(root);
  p->sp[0] = nullptr;
  p->rsvmin = rsvmin;
  p->rsvpct = rsvpct;
  char *b = static_cast<char *>(blocks);
  // Seven blocks are linked whatever nsp is, so the caller's memory must hold seven times
  // KGH_SPB_SIZE. Blocks beyond nsp get their back pointer and list head but no initialised heaps,
  // so a non-null sp entry alone does not mean its heaps are usable.
  for (unsigned s = 1; s <= 7 && b; ++s, b += KGH_SPB_SIZE) {
    kghspb *blk = reinterpret_cast<kghspb *>(b);
    p->sp[s] = blk;
    *reinterpret_cast<kghds **>(b) = root;
    lst_init(reinterpret_cast<kghlst *>(b + KGH_SPB_LIST));
    memset(b + KGH_SPB_LIST + sizeof(kghlst), 0, 2 * sizeof(uint32_t));
    if (s > nsp) continue;
    for (unsigned k = 0; k < 4; ++k) {
      kghds *h = kghspb_heap(blk, k);
      kghinf(ctx, h, root, root);
      kghlrud *l = kghspb_lru(blk, k);
      kghlru(ctx, h, l);
      l->rsvmin = rsvmin;
      kghlru_frl(ctx, h, l);
      name_dur_heap(h, root, s, k);
      h->spn = (uint8_t)s;
      // Durations are numbered from 1 because kgh_pool_root steps back dur - 1 heaps to reach the
      // block's back pointer. Zero in either spn or dur makes it take the heap for the root
      // itself.
      h->dur = (uint8_t)(k + 1);
    }
  }
  p->nsp = nsp ? nsp : 1;
  for (auto &g : p->grow) g = 1;
  // With a zero map every duration lands in heap 0 of its subpool until a policy call installs
  // another map.
  memset(p->durmap, 0, sizeof p->durmap);
  lst_init(&p->qlist);
  lst_init(&p->rsvlist);
}

// Under a pool root the new heap also gets a home subpool: the one registered for its key, or the
// next in rotation. Duration 0 becomes 2, and a value above 4 leaves the field as kghini set it.
// Under any other parent neither field is touched here.
void kghphini(kgsmp *ctx, kghds *heap, uintptr_t key, uint32_t dur, size_t extsz, kghds *parent, int alt,
              int het, int stat, int nbk, const uint32_t *bksz, const uint32_t *bkcls, uint32_t opts,
              const char *name) {
  kghini(ctx, heap, extsz, parent, alt, het, stat, nbk, bksz, bkcls, opts, name);
  if (!kgh_is_root(parent)) return;
  kghpool *p = kghpoolof(parent);
  uint32_t s = key ? ldir_lookup(p, key) : 0;
  if (!s || s > p->nsp) s = rr_next(ctx, p->nsp);
  heap->spn = (uint8_t)s;
  if (dur == 0) dur = 2;
  if (dur <= 4) heap->dur = (uint8_t)dur;
}

// The same key gives the same subpool as long as nsp is unchanged: key 10 with four subpools gives
// 10 % 4 + 1 = 3. The latch directory is not consulted.
kghds *kghspds_keyed(kgsmp *, kghds *root, uintptr_t key, uint32_t dur) {
  if (!kgh_is_root(root)) return root;
  kghpool *p = kghpoolof(root);
  uint32_t s = p->nsp <= 1 ? 1 : (uint32_t)(key % p->nsp) + 1;
  return dur_heap(root, s, dur ? dur : 2);
}

kghds *kgh_get_spds_by_chunk(kgsmp *ctx, kghds *root, const void *addr) {
  if (!kgh_is_root(root)) return root;
  size_t g = kghsgp(ctx)->gransz;
  if (!g || !addr) return nullptr;
  // Rounds down to the granule start, where the header lies: with granules of 0x400000, address
  // 0x1234567 gives 0x1000000. The header is read unchecked, so the address must belong to an
  // initialised granule; kgh_get_spds_by_any_addr is for doubtful ones.
  const kghnwex *x = reinterpret_cast<const kghnwex *>(reinterpret_cast<uintptr_t>(addr) / g * g);
  return x->heap;
}

kghds *kgh_get_spds_by_any_addr(kgsmp *ctx, kghds *root, const void *addr) {
  if (!kgh_is_root(root)) return root;
  size_t g = kghsgp(ctx)->gransz;
  if (!g || !addr) return nullptr;
  const kghnwex *x = reinterpret_cast<const kghnwex *>(reinterpret_cast<uintptr_t>(addr) / g * g);
  if (slrac(x, sizeof *x) != 0) return nullptr;
  // This word may be anything if the granule belongs to something else. It is therefore compared
  // with the pool's own heap addresses and not followed.
  kghds *h = x->heap;
  if (h == root) return h;
  kghpool *p = kghpoolof(root);
  for (uint32_t s = 1; s <= 7; ++s) {
    if (!p->sp[s]) continue;
    for (unsigned k = 0; k < 4; ++k)
      if (kghspb_heap(p->sp[s], k) == h) return h;
  }
  return nullptr;
}

// The value 9 in rec marks a heap whose changes must run under a latch, as flush_one tests. The
// root and its active subpool heaps are switched together, and nothing changes without subpool
// blocks or a latch service.
void kghspsrc(kgsmp *ctx, kghds *root, int on) {
  if (!kgh_is_root(root) || !kghpoolof(root)->sp[1] || !has_latches(ctx)) return;
  uint8_t v = on ? 9 : 0;
  root->rec = v;
  kghpool *p = kghpoolof(root);
  for (unsigned s = 1; s <= p->nsp; ++s)
    for (unsigned k = 0; k < 4; ++k) kghspb_heap(p->sp[s], k)->rec = v;
}

void kghspsjv(kgsmp *ctx, kghds *root, int on) {
  if (!kgh_is_root(root) || !kghpoolof(root)->sp[1] || !has_latches(ctx)) return;
  kghpool *p = kghpoolof(root);
  if (on) {
    p->pflags |= KGHP_JAVA;
    kghsgp(ctx)->java = root;
  } else {
    p->pflags &= ~KGHP_JAVA;
    // The context remembers one java pool, and a later call for another root replaces it.
    // Switching off an earlier root must not clear its successor.
    if (kghsgp(ctx)->java == root) kghsgp(ctx)->java = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Latch directory.

void kghlatch_dir_init(kgsmp *, kghds *root, kghldir *mem) {
  // A directory can be attached only before latching is switched on for the root. State 2, set
  // last, is what kghlatch_register requires.
  if (!kgh_is_root(root) || root->rec == 9 || !mem) return;
  kghpoolof(root)->ldir = mem;
  memset(mem, 0, sizeof *mem);
  for (auto &s : mem->slot) s.state = 1;
  mem->state = 2;
}

int kghlatch_register(kgsmp *ctx, kghds *root, uintptr_t key, int fa, int fb) {
  if (!kgh_is_root(root)) return 0;
  kghpool *p = kghpoolof(root);
  kghldir *d = p->ldir;
  if (!d || d->state != 2) hnerr(ctx, root, "KGHLATCH_REG3", root);
  // Key bits 8 to 12 pick one of 32 chains: key 0x1234 goes to chain 18. The chains serve to
  // detect duplicates, which return 0 just like a new registration.
  kghldslot **chain = &d->chain[(key >> 8) & 31];
  for (kghldslot *s = *chain; s; s = s->link)
    if (s->key == key) return 0;
  if (d->last >= KGH_LDIR_SLOTS) hnerr(ctx, root, "KGHLATCH_REG4", root);
  uint16_t n = (uint16_t)(d->last + 1);
  kghldslot *s = &d->slot[n];
  if (s->state != 1) hnerr(ctx, root, "KGHLATCH_REG1", s);
  s->state = 2;
  s->key = key;
  s->flags = (uint8_t)((fa ? 0x01 : 0) | (fb ? 0x02 : 0));
  // Slots are dealt over the subpools in turn: with four subpools, slot 1 goes to subpool 2, slot
  // 3 to 4 and slot 4 to 1.
  s->spn = (uint8_t)(p->nsp <= 1 ? 1 : (n % p->nsp) + 1);
  s->link = *chain;
  *chain = s;
  // ldir_lookup scans up to this number, so it is raised once the slot is filled in.
  d->last = n;
  return 0;
}

// Closing stops further registrations, which then raise an error. Lookups do not test the
// directory's state, so registered keys keep their subpools.
void kghlatch_dir_end(kgsmp *, kghds *root) {
  if (kgh_is_root(root) && kghpoolof(root)->ldir) kghpoolof(root)->ldir->state = 3;
}

// ---------------------------------------------------------------------------
// Policies and small helpers.

namespace {
// Policy and growth cursors are stored in the root even when a subpool heap is passed. The map is
// replaced only when enable is set, and the durations flag additionally needs the root itself as
// argument.
void polini(kghds *root, uint8_t policy, int enable, const uint32_t map[4]) {
  if (!(root->flg & KGHF_POOL)) return;
  kghpool *p = kghpoolof(kgh_pool_root(root));
  p->policy = policy;
  for (auto &g : p->grow) g = 1;
  if (!enable) return;
  memcpy(p->durmap, map, sizeof p->durmap);
  if (kgh_is_root(root)) p->pflags |= KGHP_DUR;
}
}  // namespace

void kghpolini(kgsmp *, kghds *root, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uint8_t policy, int enable) {
  static const uint32_t map[4] = {0, 1, 2, 3};
  polini(root, policy, enable, map);
}

void kghpolini2(kgsmp *, kghds *root, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uint8_t policy, int enable) {
  // Durations 3 and 4 share heap 3 here, leaving heap 2 without a duration, while kghpolini gives
  // each duration its own heap.
  static const uint32_t map[4] = {0, 1, 3, 3};
  polini(root, policy, enable, map);
}

void kghenable_policy(kgsmp *, kghds *root) {
  if (kgh_is_root(root)) kghpoolof(root)->pflags |= KGHP_DUR;
}

void kghset_hsflag(kgsmp *, kghds *heap, uint8_t bits) { heap->fl2 |= bits; }
void kghclear_hsflag(kgsmp *, kghds *heap, uint8_t bits) { heap->fl2 &= (uint8_t)~bits; }

int kghissga(kgsmp *ctx, kghds *heap) {
  kghds *top = ctx->kgsmsp_ ? ctx->kgsmsp_->kgsmsg_ : nullptr;
  if (!heap || !top) return 0;
  if (heap == top) return 1;
  if ((heap->flg & KGHF_POOL) && kgh_pool_root(heap) == top) return 1;
  for (kghds *h = heap; h && h->alt == KGH_NOALT; h = h->parent)
    if (h->parent == top) return 1;
  return 0;
}

void kgh_init_nwex(kgsmp *ctx, kghds *heap, void *granule) {
  kghnwex *x = static_cast<kghnwex *>(granule);
  memset(x, 0, sizeof *x);
  x->self = x;
  // The header points at the heap's current first extent, but heap->ext is not changed here. The
  // granule joins the list when the caller stores it there.
  x->next = reinterpret_cast<kghnwex *>(heap->ext);
  x->heap = heap;
  lst_init(&x->node);
  lst_init(&x->part);
  const volatile uint32_t *ep = kghsgp(ctx)->epoch;
  x->epoch = ep ? *ep : 0;
  x->state = 1;
  x->spn = heap->spn;
  x->adur = x->odur = heap->dur;
  // A pending bfmiss is used up by one granule: its memory is marked as reserved and the mark is
  // cleared, so the next granule is ordinary again.
  if (heap->lru && heap->lru->bfmiss) {
    x->f2 |= KGH_NW_RSVMEM;
    heap->lru->bfmiss = 0;
  }
}

int kgh_size_sanity_check(kgsmp *ctx, kghds *heap, size_t size) {
  uint64_t g = kghsgp(ctx)->gransz;
  uint64_t pct = 0;
  if (heap->flg & KGHF_POOL) pct = kghpoolof(kgh_pool_root(heap))->rsvpct;
  else if (heap->lru) pct = heap->lru->rsvpct;
  uint64_t cut = (g / 100) * pct;
  // The first test keeps the subtraction from wrapping when the percentage exceeds 100. For a
  // granule of 4194304 bytes and 5 percent, the cut is 41943 * 5 = 209715, so sizes up to 3984589
  // pass.
  return g >= cut && size <= g - cut ? 1 : 0;
}

int kghlkchknw(kghds *heap) {
  if (!kgh_is_root(heap)) return 0;
  kghpool *p = kghpoolof(heap);
  for (unsigned s = 1; s <= p->nsp && s <= 7; ++s) {
    if (!p->sp[s]) continue;
    for (unsigned k = 0; k < 4; ++k)
      if (kghspb_heap(p->sp[s], k)->flg & 0x08) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Flush.

namespace {
void flush_one(kgsmp *ctx, kghds *h, bool java) {
  bool latched = h->rec == 9;
  kgh_latch_scope scope(ctx, h, latched, h, latched ? ctx->kgsmsp_->kghla02_ : 0);
  h->opc = 7;
  if (!java) kghfrunp(ctx, h, 0x3fffffd, kghbkt(h) + h->nbk - 1, kghbkt(h) + h->nbk, nullptr, nullptr);
  if (kghds *j = kghsgp(ctx)->java)
    kghfrunp(ctx, h, 0x3fffffd, kghbkt(h) + h->nbk - 1, kghbkt(h) + h->nbk, nullptr, j);
  // Under a latch the scope's release clears the code through kgh_rec_commit. An unlatched flush
  // has no commit, so it is cleared by hand.
  if (!latched) h->opc = 0;
}
}  // namespace

void kghfsh(kgsmp *ctx, kghds *heap) {
  if (!heap) return;
  if (kgh_is_root(heap)) {
    kghpool *p = kghpoolof(heap);
    bool java = kghsgp(ctx)->java == heap;
    for (unsigned s = 1; s <= p->nsp; ++s)
      if (p->sp[s]) flush_one(ctx, kghspb_heap(p->sp[s], 0), java);
    return;
  }
  flush_one(ctx, heap, false);
}

// ---------------------------------------------------------------------------
// Undo.

void kghlkremf(kghre *re, kghlst *n) {
  kghre *saved = kghrlog_;
  // Logging is redirected to the given entry for these stores, and the caller's log pointer is
  // restored afterwards. With a null entry the stores go unlogged. The removed node keeps its own
  // links, so it must be relinked before it is walked from again.
  kghrlog_ = re;
  kghlog(KGHL_OFF, &n->back->fwd);
  n->back->fwd = n->fwd;
  kghlog(KGHL_OFF, &n->fwd->back);
  n->fwd->back = n->back;
  kghrlog_ = saved;
}

void kghlkaftf(kghre *re, kghlst *at, kghlst *n) {
  kghre *saved = kghrlog_;
  kghrlog_ = re;
  kghlog(KGHL_OFF, &n->fwd);
  n->fwd = at->fwd;
  kghlog(KGHL_OFF, &n->back);
  n->back = at;
  kghlog(KGHL_OFF, &at->fwd->back);
  at->fwd->back = n;
  // This link changes last because the steps above still read it to find the old successor.
  kghlog(KGHL_OFF, &at->fwd);
  at->fwd = n;
  kghrlog_ = saved;
}

// Each log is replayed separately, so the order of changes is kept within a kind but not between
// kinds; a word has to be logged under one kind throughout a change. Emptying the counts makes a
// second call do nothing.
void kghunphy(kgsmp *, kghre *re) {
  if (!re) return;
  replay(re->szo, re->szon, KGHRE_NSZO, false);
  replay(re->u4o, re->u4on, KGHRE_NU4O, true);
  replay(re->off, re->offn, KGHRE_NOFF, false);
  replay(re->hdo, re->hdon, KGHRE_NHDO, false);
  re->szon = re->u4on = re->hdon = re->offn = 0;
}

// The caller's result word decides: once it holds a pointer the caller owns the memory, so the
// allocation stands and the log is not replayed. A null or absent result word means it is rolled
// back.
void kghunalo(kgsmp *ctx, kghre *re, kghds *) {
  if (!re) return;
  if (!re->rtn || !*re->rtn) kghunphy(ctx, re);
  re->opt = 0;
  re->rtn = nullptr;
}

// The mirror image of kghunalo: a result word already cleared means the free took effect and
// stands. If it still holds the pointer, the caller believes it owns the chunk, so the free is
// rolled back.
void kghunfre(kgsmp *ctx, kghre *re, kghds *) {
  if (!re) return;
  if (!re->rtn || *re->rtn) kghunphy(ctx, re);
  re->opt = 0;
  re->rtn = nullptr;
}

void kghungjex(kgsmp *ctx, kghre *re, kghds *) { kghunphy(ctx, re); }
void kghunfjex(kgsmp *ctx, kghre *re, kghds *) {
  kghunphy(ctx, re);
  if (re) {
    re->opt = 0;
    re->rtn = nullptr;
  }
}

void kghundo(kgsmp *ctx, kghre *re, kghds *heap) {
  if (!heap) return;
  int8_t opc = (int8_t)heap->opc;
  switch (opc) {
    case 0: break;
    case 1: kghunphy(ctx, re); kghungex(ctx, re, heap); break;
    case 2: kghunalo(ctx, re, heap); break;
    case 3: kghunfre(ctx, re, heap); break;
    case 4: case 7: case 8: kghunphy(ctx, re); break;
    case 5: case 10: kghunfun(ctx, re, heap); break;
    case 6: case 11:
      // A release cut short is finished: it is restartable by its code.
      kghunphy(ctx, re);
      if (re && !(heap->flg & KGHF_POOL)) kghfrh_internal(ctx, heap, 0);
      else kghunfhp(ctx, re, heap);
      break;
    case 9: kghunadj(ctx, re, heap); break;
    case 12: case 13: case 16: kghungjex(ctx, re, heap); break;
    case 14: case 15: case 17: kghunfjex(ctx, re, heap); break;
    case 18: case 19: break;
    default:
      trc(ctx, "\nBad heap recovery opcode: %d in %p\n", (int)opc, (void *)heap);
      // Cleared before the error is raised, because herr does not return and a later clean-up
      // would otherwise stumble over the same code.
      heap->opc = 0;
      herr(ctx, heap, 17108, heap);
  }
}

// ---------------------------------------------------------------------------
// Clean-up after an interrupted latched change.

void kghcln(kgsmp *ctx, int how, kgslt *latch) {
  kghpg_t *pg = PG(ctx);
  kgsms *sms = ctx->kgsmsp_;
  unsigned idx = pg->hla;
  if (idx == 255) {
    // Without a recorded index there is normally nothing to undo. With how equal to 3 the caller
    // names a latch that may be held although hla was not yet set or was already cleared, and its
    // index is looked up from the latch address.
    if (how != 3) return;
    if (latch && sms) {
      if (!sms->kghclat_) {
        idx = 0;
      } else {
        for (unsigned i = 0; i < 8; ++i)
          if (sms->kghclat_[i] == latch) idx = i;
      }
      if (idx != 255) {
        pg->hla = (uint8_t)idx;
        pg->lat[idx].hold = 1;
      }
    }
  }
  if (idx > 7) {
    // A muted error comes back: there is no entry to index.
    kgesic1(ctx, ctx->kgefac_, 17175, KGE_NUM(idx));
    return;
  }
  kghrlog_ = nullptr;
  kghre *R = kgh_rec_entry(ctx, idx);
  kghds *H = R->heap;
  pg->cf = 0;
  // kghlog_slow leaves the count at capacity when it drops a pair, so an exactly full log cannot
  // be told from an overflowed one and both are reported. The counts are then clamped to keep the
  // replay inside the arrays.
  if (R->szon >= KGHRE_NSZO || R->offn >= KGHRE_NOFF || R->hdon >= KGHRE_NHDO || R->u4on >= KGHRE_NU4O) {
    kgherror(ctx, H, 17115, R);
    if (R->szon > KGHRE_NSZO) R->szon = KGHRE_NSZO;
    if (R->u4on > KGHRE_NU4O) R->u4on = KGHRE_NU4O;
    if (R->hdon > KGHRE_NHDO) R->hdon = KGHRE_NHDO;
    if (R->offn > KGHRE_NOFF) R->offn = KGHRE_NOFF;
  }
  if (latch && sms && sms->kglsimsga_ && (*reinterpret_cast<uint32_t *>(sms->kglsimsga_) & 3) && sms->kghclat_) {
    int pos = 8;
    for (int i = 0; i < 8; ++i)
      if (sms->kghclat_[i] == latch) pos = i;
    if (pos != 0) kglsim_cleanup(ctx, -1, pos);
  }
  if (H) kghundo(ctx, R, H);
  if (R->nested && R->nested != H) {
    kghds *N = R->nested;
    // The nested heap's stores share the entry whose log kghundo has just handled. Passing a null
    // entry makes kghunphy return at once.
    switch (N->opc) {
      case 0: break;
      case 1: kghungex(ctx, nullptr, N); break;
      case 5: case 10: kghunfun(ctx, nullptr, N); break;
      case 12: kghungjex(ctx, nullptr, N); break;
      case 15: kghunfjex(ctx, nullptr, N); break;
      default: kgherror(ctx, H, 17156, H);
    }
  }
  R->nested = nullptr;
  if (H) H->opc = 0;
  R->szon = R->u4on = R->hdon = R->offn = 0;
  R->rtn = nullptr;
  R->opt = 0;
  // The level is read afresh from the event setting, since the value in force before the
  // interruption was not kept.
  pg->cf = check_level(ctx);
  // The hold count drops to 0 from any depth, because the interrupted nested releases will not
  // run. The latch itself is not freed here.
  pg->lat[idx].hold = 0;
  pg->hla = 255;
}

// ---------------------------------------------------------------------------
// Dumps.

void kghldirdmp(kgsmp *ctx, kghldir *d) {
  if (!d) return;
  trc(ctx, "KGH Latch Directory Information\n");
  trc(ctx, "ldir state: %0x  last allocated slot: %d\n", (unsigned)d->state, (int)d->last);
  for (unsigned i = 1; i <= d->last && i <= KGH_LDIR_SLOTS; ++i) {
    const kghldslot &s = d->slot[i];
    trc(ctx, "Slot [%3d] Latch: %p  Index: %d  Flags: %2x  State: %d  next:  %p\n", (int)i,
        reinterpret_cast<void *>(s.key), (int)s.spn, (unsigned)s.flags, (int)s.state, (void *)s.link);
  }
}

void kghlatch_dir_dump(kgsmp *ctx, kghds *heap) {
  if (!heap || !(heap->flg & KGHF_POOL)) return;
  kghds *root = kgh_pool_root(heap);
  kghldirdmp(ctx, kghpoolof(root)->ldir);
}

void kghdmp_list(kgsmp *ctx, const char *title, kghlst *list, uint32_t count) {
  if (!list || list->fwd == list) return;
  trc(ctx, "%s\n", title);
  uint32_t n = 0;
  std::string line;
  for (kghlst *l = list->fwd; l != list && n < 0x7fffffff; l = l->fwd) {
    char buf[40];
    // The links lie inside the granule header, so subtracting the offset of node gives the granule
    // address. A list threaded through part would print wrong addresses.
    uintptr_t g = reinterpret_cast<uintptr_t>(l) - offsetof(kghnwex, node);
    if (n % 4 == 0) line = "  ";
    snprintf(buf, sizeof buf, "0x%lx", (unsigned long)g);
    line += buf;
    ++n;
    if (n % 4 == 0) {
      trc(ctx, "%s\n", line.c_str());
      line.clear();
    } else {
      line += " ";
    }
  }
  if (!line.empty()) trc(ctx, "%s\n", line.c_str());
  trc(ctx, "Counted elements on list: %d\n", (int)n);
  if (n != count) trc(ctx, "WARNING: header count %d != scanned list count %d\n", (int)count, (int)n);
}

}  // extern "C"
