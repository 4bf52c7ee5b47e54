// Heap manager core: descriptors, chunks and extents, allocation and free
// with coalescing, marks and release, size queries, the heap stack,
// statistics categories, free-space search and growth, recreatable chunks
// with their LRU, and sub-heap pins. Pool roots, granules, latches and the
// recovery entries live in kghpool; while a latched change runs, every store
// below into shared heap state is logged there first (kghlog).
#include "kernel/kgh.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kg_up.h"
#include "kernel/kghgran.h"
#include "kernel/kghpool.h"
#include "kernel/kghstk.h"
#include "kernel/kghwalk.h"
#include "kernel/kglsim.h"
#include "kernel/kgsm.h"
#include "kernel/kgs.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

extern "C" {

// Compared with a heap's het. kghgex unpins such a heap as soon as its first extent is linked, and
// kghfru_internal raises its trimming threshold to at least 1500 bytes. The value is also a byte
// offset of a whole word, 24 with eight-byte pointers, because kghfrx passes het to mem_word to
// find the callback that frees a sub-heap.
const int16_t kghsub = 3 * (int16_t)sizeof(void *);
// While this is zero, kghupr_flg refuses with error 17151 to unpin a recreatable chunk whose type
// is 0, since such a chunk names no free callback for the flush to call.
const int kghck0 = 0;
// Indexed by a heap's dur and ORed into the flags of a growth request. Entries 0 and 2 add no
// bits, entry 4 joins the bits of 1 and 3. Both users replace a dur above 4 by 0 before indexing,
// so a new duration needs a new entry and a new limit there.
const uint32_t kghdurflag[5] = {0, 0x8000u, 0, 0x80000000u, 0x80008000u};

}  // extern "C"

// ---------------------------------------------------------------------------
// The generic context as the heap manager sees it. The context reserves room
// for the heap manager's records; their layouts are ours.

static_assert(sizeof(kghpg_t) <= sizeof(kghpg), "heap process area fits its room");
// Code that reads the check flags through the context's own declaration must see the same word
// that this file changes through kghpg_t, so the offsets have to agree, not just the sizes.
static_assert(offsetof(kghpg_t, cf) == offsetof(kghpg, chkflags_kghpg), "check flags where the context has them");
static_assert(offsetof(kghpg_t, errdepth) == offsetof(kghpg, errdepth_kghpg), "error depth where the context has it");
static_assert(sizeof(kghmpg_t) <= sizeof(kghmpg), "heap stack state fits its room");
static_assert(sizeof(kghmprotpg_t) <= sizeof(kghmprotpg), "protection settings fit their room");
static_assert(sizeof(kghstpg_t) <= sizeof(kghstpg), "category registration fits its room");
static_assert(sizeof(kghsg_t) <= sizeof(kghsg), "shared area fits its room");

extern "C" {

kghpg_t *kghpgp(kgsmp *ctx) { return reinterpret_cast<kghpg_t *>(&ctx->kghpga_); }
kghmpg_t *kghmpgp(kgsmp *ctx) { return reinterpret_cast<kghmpg_t *>(&ctx->kghmpga_); }
kghmprotpg_t *kghmprotpgp(kgsmp *ctx) { return reinterpret_cast<kghmprotpg_t *>(&ctx->kghmprotpga_); }
kghstpg_t *kghstpgp(kgsmp *ctx) { return reinterpret_cast<kghstpg_t *>(&ctx->kghstpga_); }
// Unlike the accessors above, this one follows a pointer. kgsmsp_ must be set before the call;
// kghunfhp, kghfrunp and kghscan_sim_lru test it first, while the granule helpers get here only
// for pool heaps with a subpool number.
kghsg_t *kghsgp(kgsmp *ctx) { return reinterpret_cast<kghsg_t *>(&ctx->kgsmsp_->kghsga_); }

// Stores the granule size and the address of the epoch counter. The counter is kept by pointer and
// read again by kghfrunp, so it must outlive the shared area. A granule size of 0 switches granule
// work off: gran_free_add and gran_state return at once and kgh_pool_getgran fails.
void kghsga_init(kgsmp *ctx, size_t gransz, const volatile uint32_t *epoch) {
  kghsg_t *g = kghsgp(ctx);
  g->gransz = gransz;
  g->epoch = epoch;
}

}  // extern "C"

// The extractor's calls inside a custom dump, bound when the extractor is
// linked in (the bracket itself is kge_custom_dump).
#pragma weak dbgeEndGXKInvocation
#pragma weak dbgeShouldEvalTraceBlock
#pragma weak dbgeSafeCustomDump

namespace {

// Typed argument of a named internal error.
struct kghea {
  int kind;                  // 1 text, 2 address
  // May be null for text: the helpers below then pass an empty string to the error layer.
  const void *ptr;
  size_t len;
};

inline kghpg_t *kghctx_pg(kgsmp *ctx) { return reinterpret_cast<kghpg_t *>(&ctx->kghpga_); }
inline kghmpg_t *kghctx_mpg(kgsmp *ctx) { return reinterpret_cast<kghmpg_t *>(&ctx->kghmpga_); }
inline kghmprotpg_t *kghctx_prot(kgsmp *ctx) { return kghmprotpgp(ctx); }
inline kghstpg_t *kghctx_stpg(kgsmp *ctx) { return kghstpgp(ctx); }
inline uint32_t *kghctx_stdext(kgsmp *ctx) { return &ctx->kghstdeszpga_; }
inline kghds *kghctx_top_pga(kgsmp *ctx) { return ctx->kgsmpg_; }
inline kghds *kghctx_top_uga(kgsmp *ctx) { return ctx->kgsmup_ ? ctx->kgsmup_->kgsmug_ : nullptr; }
inline int32_t kghctx_depth(kgsmp *ctx) { return ctx->kgepga_.depth_kgepg; }
inline kgefa *kghctx_fac(kgsmp *ctx) { return ctx->kgefac_; }

// The host's current call heap: a heap word at a host-given offset in the
// host table that the fourth word of the user and call links leads to.
inline kghds *kghctx_call_heap(kgsmp *ctx) {
  // Three loads lead to the heap: the fourth link word, the host table it points to, and the heap
  // word at call_heap_position inside that table. The first two pointers and the host services are
  // tested, the heap word itself may come back null, so kghfrempty_tpga_subheaps tests the result.
  void **w = static_cast<void **>(ctx->kgsupg_.words_kgsup[3]);
  if (!w || !*w || !ctx->kgsfpt_) return nullptr;
  return *reinterpret_cast<kghds **>(static_cast<char *>(*w) + ctx->kgsfpt_->call_heap_position);
}

inline void kghctx_trace(kgsmp *ctx, const char *text) {
  const kgsf *sf = ctx->kgsfpt_;
  // The text was already formatted by vtrc. Passing it through "%s" keeps a percent sign in a
  // comment or heap name from being read as a conversion.
  if (sf && sf->trace_printf) sf->trace_printf(ctx, "%s", text);
}

// The table of host callbacks that mem_word indexes by byte offset. The host holds it behind one
// more pointer, and null means that no extent or statistics callback can be reached.
inline void *kghctx_memtab(kgsmp *ctx) {
  const kgsf *sf = ctx->kgsfpt_;
  if (!sf || !sf->extent_allocators) return nullptr;
  return *sf->extent_allocators;
}

// Decides between latched and plain operation. Without a latch service, even heaps marked shared
// (rec 9) go straight to the unlatched bodies, and running out of memory becomes fatal in
// kghnospc.
inline bool kghctx_has_latches(kgsmp *ctx) { return ctx->kgsfpt_ && ctx->kgsfpt_->latch_get; }

inline uint32_t kghctx_check_level(kgsmp *ctx) {
  const kgsf *sf = ctx->kgsfpt_;
  return sf ? (uint32_t)kgsm_event_level(ctx, sf->heap_check_event) : 0;
}

inline void kghctx_protect(kgsmp *ctx, void *addr, size_t len, int mode) {
  const kgsf *sf = ctx->kgsfpt_;
  if (sf && sf->protect) sf->protect(ctx, addr, len, mode);
}

inline void kghctx_pidstr(char *buf, size_t n) { skgposidstr(buf, n, 0); }

// The recovery array holds one entry per latch index.
inline void kghctx_clear_recovery0(kgsmp *ctx) {
  if (!ctx->kgsmsp_) return;
  kghrearr *r = &ctx->kgsmsp_->kghrec_;
  // One eighth of the array is one entry, so this clears the entry of latch index 0 and leaves
  // those of indices 1 to 7 as they are.
  memset(r, 0, sizeof *r / 8);
}

// Inside a custom dump: no-ops until the extractor is linked in.
inline void kghctx_gxk_safe(kgsmp *ctx, uint32_t f) {
  // The weak symbol's address is null when the extractor is not linked in, so the name has to be
  // tested before it is called.
  if (dbgeSafeCustomDump && ctx->dbgc_) dbgeSafeCustomDump(ctx->dbgc_, f);
}
inline bool kghctx_gxk_should_trace(kgsmp *ctx) {
  return !(dbgeShouldEvalTraceBlock && ctx->dbgc_) || dbgeShouldEvalTraceBlock(ctx->dbgc_) != 0;
}

// Error-layer calls with the heap's typed arguments.
[[noreturn]] void kghctx_asnmierr(kgsmp *ctx, const char *name, int n, const kghea *a) {
  // The cases carry no break because the error call does not come back. With two arguments the
  // first is passed as an address whatever its kind says, and only the second may be text; callers
  // order their arguments accordingly.
  switch (n) {
    case 0: kgeasnmierr(ctx, kghctx_fac(ctx), name, 0);
    case 1:
      if (a[0].kind == 1)
        kgeasnmierr(ctx, kghctx_fac(ctx), name, 1, KGE_TXT(a[0].ptr ? (const char *)a[0].ptr : "", a[0].len));
      kgeasnmierr(ctx, kghctx_fac(ctx), name, 1, KGE_HEX(reinterpret_cast<uintptr_t>(a[0].ptr)));
    default:
      if (a[1].kind == 1)
        kgeasnmierr(ctx, kghctx_fac(ctx), name, 2, KGE_HEX(reinterpret_cast<uintptr_t>(a[0].ptr)),
                    KGE_TXT(a[1].ptr ? (const char *)a[1].ptr : "", a[1].ptr ? a[1].len : 0));
      kgeasnmierr(ctx, kghctx_fac(ctx), name, 2, KGE_HEX(reinterpret_cast<uintptr_t>(a[0].ptr)),
                  KGE_HEX(reinterpret_cast<uintptr_t>(a[1].ptr)));
  }
}

void kghctx_rin(kgsmp *ctx, const char *name, int n, const kghea *a) {
  if (n > 0 && a[0].kind == 1)
    kgerin(ctx, kghctx_fac(ctx), name, 1, KGE_TXT(a[0].ptr ? (const char *)a[0].ptr : "", a[0].ptr ? a[0].len : 0));
  else
    kgerin(ctx, kghctx_fac(ctx), name, 0);
}

[[noreturn]] inline void kghctx_rse(kgsmp *ctx) { kgerse(ctx); }

inline void kghctx_rin_addr(kgsmp *ctx, const char *name, const void *addr) {
  kgerin(ctx, kghctx_fac(ctx), name, 1, KGE_HEX(reinterpret_cast<uintptr_t>(addr)));
}
inline void kghctx_ric_addr(kgsmp *ctx, int num, const void *addr) {
  kgeric1(ctx, kghctx_fac(ctx), num, KGE_HEX(reinterpret_cast<uintptr_t>(addr)));
}

// A heap error signalled straight through the error layer: a numbered one
// returns when the host muted it.
inline void kghctx_sic(kgsmp *ctx, int num, const void *addr) {
  kgesic1(ctx, kghctx_fac(ctx), num, KGE_HEX(reinterpret_cast<uintptr_t>(addr)));
}
[[noreturn]] void kghctx_sig_name(kgsmp *ctx, const char *name, const void *addr) {
  kgesin(ctx, kghctx_fac(ctx), name, 1, KGE_HEX(reinterpret_cast<uintptr_t>(addr)));
}
// A heap error whose report came back (recursive, or muted by the host): the
// heap cannot go on past a broken invariant, so it unwinds as a named error.
[[noreturn]] void kghctx_sig_num(kgsmp *ctx, int num, const void *addr) {
  kgesin(ctx, kghctx_fac(ctx), "kgherror", 2, KGE_NUM(num), KGE_HEX(reinterpret_cast<uintptr_t>(addr)));
}

// Out of process memory: the error carries the size and both comments.
inline int32_t kghctx_oom_num(kgsmp *ctx) { return ctx->kgsfpt_ ? ctx->kgsfpt_->process_memory_error : 0; }
// Null comments are turned into empty strings because both are passed on as strings. This only
// records the error; raising it is left to the caller, as kghnospc does with kghctx_rse.
void kghctx_oom_record(kgsmp *ctx, size_t size, const char *cmt, const char *cur) {
  if (!cmt) cmt = "";
  if (!cur) cur = "";
  kgerec3(ctx, kghctx_fac(ctx), kghctx_oom_num(ctx), KGE_NUM(size), KGE_STR(cmt), KGE_STR(cur));
}
[[noreturn]] void kghctx_oom_fatal(kgsmp *ctx, size_t size, const char *cmt, const char *cur) {
  kghctx_oom_record(ctx, size, cmt, cur);
  kgefec(ctx, kghctx_fac(ctx), 0, 1);
}

}  // namespace

bool kghdmp_should_trace(kgsmp *ctx) { return kghctx_gxk_should_trace(ctx); }

namespace {

// ---------------------------------------------------------------------------
// Header-word and list helpers.

using kghchunk::csz;
using kghchunk::ccls;
using kghchunk::cvalid;
inline bool cfree(kghword h) { return ccls(h) == KGH_CLS_FREE; }
inline bool clast(kghword h) { return (h & KGH_LAST) != 0; }
// Meant for a chunk without KGH_LAST: behind the last chunk lies the end of the extent, not
// another header. A size of 0 would give the same chunk again, which is why several walks below
// also stop on csz(h) == 0.
inline kghchk *cnext(kghchk *c) { return reinterpret_cast<kghchk *>(reinterpret_cast<char *>(c) + csz(c->hdr)); }
inline kghlst *cnode(kghchk *c) { return &reinterpret_cast<kghfree *>(c)->node; }
// The inverse of cnode. It is also used on the LRU links of recreatable chunks (rcr_node) and on
// the mark links of KGH_CLS_MFREE chunks (kghrsp), so those layouts must keep their link pair at
// the same offset as kghfree.
inline kghchk *ofnode(kghlst *n) {
  return reinterpret_cast<kghchk *>(reinterpret_cast<char *>(n) - offsetof(kghfree, node));
}
inline char *cp(void *p) { return static_cast<char *>(p); }
// A chunk address is word aligned; anything else is no chunk and its
// "header" must not be read.
inline bool misaligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & (KGH_WORD - 1)) != 0; }

// An empty list head points to itself both ways. Insert and remove therefore need no null tests,
// but a head cannot be copied or moved in memory without being set up again.
inline void lst_init(kghlst *h) { h->back = h->fwd = h; }
inline bool lst_empty(const kghlst *h) { return h->fwd == h; }
// Puts n directly behind at. When a log is active the logging variant does the same job and
// records the old links, so list changes on shared heaps can be undone; code that writes links by
// hand bypasses that and must log for itself.
inline void lst_after(kghlst *at, kghlst *n) {
  if (__builtin_expect(kghrlog_ != nullptr, 0)) return kghlkaftf(kghrlog_, at, n);
  n->fwd = at->fwd;
  n->back = at;
  at->fwd->back = n;
  at->fwd = n;
}
inline void lst_before(kghlst *at, kghlst *n) { lst_after(at->back, n); }
// In the plain path the removed node keeps its own stale links. Where a null link later means "on
// no list", as for LRU and mark nodes, the caller has to clear them itself.
inline void lst_rem(kghlst *n) {
  if (__builtin_expect(kghrlog_ != nullptr, 0)) return kghlkremf(kghrlog_, n);
  n->back->fwd = n->fwd;
  n->fwd->back = n->back;
}

// Header size by class field of the allocation flags (flags >> 12).
const uint32_t kghacsiz[8] = {0, 0, KGH_FRBHDR, KGH_RCRHDR, KGH_MFRHDR, 0, 0, 0};
// Bits 12 to 14 of the flags select the entry. Permanent memory gets 0: single permanent
// allocations have no header of their own, they are only bytes inside a permanent chunk.
inline uint32_t hdrsz(uint32_t cls) { return kghacsiz[(cls >> 12) & 7]; }

// Chunk class of the header word for an allocation class.
inline uint32_t hdrcls(uint32_t cls) {
  switch (cls & KGHAL_CLASS) {
    case KGHAL_PERM: return KGH_CLS_PERM;
    case KGHAL_RECR: return KGH_CLS_RECR;
    case KGHAL_MFREE: return KGH_CLS_MFREE;
    default: return KGH_CLS_FREEABLE;
  }
}

inline kghext *first_ext_of(kghchk *c) {   // extent holding a first chunk
  return reinterpret_cast<kghext *>(cp(c) - KGH_EXTHDR);
}
inline kghchk *ext_first(kghext *x) { return reinterpret_cast<kghchk *>(x + 1); }

// The count runs from the start of the chunk and so includes its header. The top bit of the low 32
// is a separate flag, which perm_take, kghfen and kghrsp carry over when they store a new count.
inline size_t used_of(kghprm *p) { return p->used & 0x7fffffffu; }
// Free bytes behind the used part, counted from the next aligned position. A used count that
// rounds past the chunk size gives 0 instead of wrapping to a huge value.
inline size_t prm_free(kghprm *p) {
  size_t u = KGH_ROUND(used_of(p));
  size_t s = csz(p->hdr);
  return s > u ? s - u : 0;
}

// Recognises the full permanent chunk at the start of the oldest extent: no predecessor, the fixed
// size, and the marker laid inside it by lay_first_perm. kghprmalo and kghgrw leave this chunk
// alone, because the marker behind its header must stay where it is.
inline bool is_first_perm(kghprm *p) {
  if (p->prev || csz(p->hdr) != KGH_FIRSTPERM) return false;
  kghmkr *m = reinterpret_cast<kghmkr *>(p + 1);
  return m->hdr == (KGH_CLS_FREE | KGH_MAGIC) && m->one == 1;
}

// ---------------------------------------------------------------------------
// Buckets.

// The bucket of a size: the last bucket whose minimum is at most the size,
// the first bucket for sizes below every minimum. Minimums ascend, so a
// binary search finds the bucket the middle-start and forward-step rule finds.
// Small chunks are the common case: the first bucket is tried before the
// search. Bucket minimums usually double from one bucket to the next, so the
// octave of the size names the bucket, or the one before it; the guess is
// checked against both neighbouring minimums and the search is the fallback.
[[gnu::noinline]] kghbk *bkt_search(kghbk *bk, unsigned n, size_t s) {
  // The answer stays within the len buckets from base on. Each round keeps the upper half when the
  // size reaches its minimum, else the lower part. With 10 buckets the range starts as buckets 1
  // to 8, and halves of 4, 2 and 1 leave one bucket after three rounds.
  kghbk *base = bk + 1;   // answer in [1, n - 2]
  unsigned len = n - 2;
  while (len > 1) {
    unsigned half = len / 2;
    base = s >= base[half].minsz ? base + half : base;
    len -= half;
  }
  return base;
}

// The value must not be zero, since counting leading zeros of 0 is undefined. bkt_of gets past its
// first tests only with a size of at least bk[1].minsz.
inline unsigned lg2(size_t v) { return 63u - (unsigned)__builtin_clzll(v); }

inline kghbk *bkt_of(kghds *h, size_t s) {
  kghbk *bk = kghbkt(h);
  unsigned n = h->nbk;
  if (n == 1 || s < bk[1].minsz) return bk;
  if (s >= bk[n - 1].minsz) return &bk[n - 1];
  // Here bk[1].minsz <= s < bk[n - 1].minsz, so n >= 3 and the guess is >= 1.
  unsigned g = lg2(s) - lg2(bk[1].minsz) + 1;
  if (__builtin_expect(g < n - 1, 1)) {
    // Example with minimums 48, 96, 192, 384 in buckets 1 to 4 and a size of 300: the octaves are
    // 8 and 5, so the guess is 8 - 5 + 1 = 4. As 300 is below 384 the guess steps back to 3, and
    // 192 <= 300 < 384 confirms it.
    g -= s < bk[g].minsz;
    if (__builtin_expect(s >= bk[g].minsz && s < bk[g + 1].minsz, 1)) return &bk[g];
  }
  return bkt_search(bk, n, s);
}

// The bucket of a size known to be at least the minimum of bucket b.
inline kghbk *bkt_from(kghds *h, kghbk *b, size_t s) {
  // A merge only makes a chunk larger, so its new bucket is the old one or a later one, and a walk
  // forward is enough. The last bucket has no upper limit and ends the walk.
  kghbk *last = kghbkt(h) + h->nbk - 1;
  while (b < last && s >= b[1].minsz) ++b;
  return b;
}

// The bucket whose list head a node's back link names, when the node is the
// first on one of the heap's lists; null otherwise.
inline kghbk *bkt_headed(kghds *h, kghlst *n) {
  // The back link of the first node points to the list head inside its bucket. The subtraction is
  // unsigned, so an address below the bucket array wraps to a huge number and fails the same
  // single comparison as one above it.
  uintptr_t b = reinterpret_cast<uintptr_t>(n->back) - offsetof(kghbk, lst);
  uintptr_t lo = reinterpret_cast<uintptr_t>(kghbkt(h));
  // Chunk nodes never lie inside the descriptor, so a link into the bucket
  // array is a list head.
  if (b - lo >= (uintptr_t)h->nbk * sizeof(kghbk)) return nullptr;
  return reinterpret_cast<kghbk *>(b);
}

// A bucket's bound and its bit in the heap's list summary go together: the
// bit is set exactly while the bound is nonzero (first 32 buckets only).
inline void bk_setmax(kghds *h, kghbk *b, size_t s) {
  // Both words are logged before either changes, so an undo brings them back together. The bound
  // may be larger than any chunk on the list, since removals do not lower it, but it must not be
  // smaller: alf_search skips a list whose bound is below the need.
  kghlog(KGHL_U4O, &b->maxsz);
  kghlog(KGHL_U4O, &h->lists);
  b->maxsz = (uint32_t)s;
  size_t i = (size_t)(b - kghbkt(h));
  if (i < 32) {
    if (s) h->lists |= 1u << i;
    else h->lists &= ~(1u << i);
  }
}

inline void bk_init(kghds *h, kghbk *b) {
  lst_init(&b->lst);
  bk_setmax(h, b, 0);
}

// Every chunk that goes on a list, or grows while on one, raises the bound.
inline void bk_raise(kghds *h, kghbk *b, size_t s) {
  // Called on every filing and on growth in place. Lowering the bound is left to alf_list, which
  // learns the true maximum when it walks a list to its end without finding a fit.
  if (s > b->maxsz) bk_setmax(h, b, s);
}

inline void bk_link(kghds *h, kghbk *b, kghchk *c, size_t s) {
  lst_after(&b->lst, cnode(c));
  bk_raise(h, b, s);
}

// Size classes of the last list (kgh_classed heaps). The list holds the
// classes one after another, smallest first, each newest first; the
// size-zero marker of the oldest extent stays behind them all. A chunk's
// header tells its class while it is on the list, so it leaves the list
// before its header takes another size.
inline kghbk *bk_last(kghds *h) { return kghbkt(h) + h->nbk - 1; }

// The class of a node of the last list; KGH_NCLS past its end.
inline unsigned ix_cls_at(kghlst *head, kghlst *n) {
  // The head and the size-zero marker both answer KGH_NCLS, a number that no real class has, so a
  // comparison with a class fails cleanly at the end of the list.
  if (n == head) return KGH_NCLS;
  size_t s = csz(ofnode(n)->hdr);
  return s ? kgh_size_class(s) : KGH_NCLS;
}

// The first node of a class above g, or null.
inline kghlst *ix_above(kghds *h, unsigned g) {
  // The test of g + 1 keeps the shift below the class limit for the highest class. Example: with
  // bits 2 and 5 set and g = 2, the mask leaves bit 5, and its lowest set bit names ixfirst[5],
  // the front of the next class that has chunks.
  uint64_t up = g + 1 < KGH_NCLS ? h->ixmap & (~0ull << (g + 1)) : 0;
  return up ? h->ixfirst[__builtin_ctzll(up)] : nullptr;
}

// Files a chunk at the front of its size class. If the class is empty, it goes before the first
// chunk of the next larger class, and if there is none, before the marker or at the list's end.
// The chunk's header must already hold size s, because other code reads the class from the header.
[[gnu::noinline]] void ix_link(kghds *h, kghchk *c, size_t s) {
  kghbk *b = bk_last(h);
  kghlst *head = &b->lst;
  kghlst *n = cnode(c);
  unsigned g = kgh_size_class(s);
  kghlst *at;   // n goes before it
  if (h->ixmap >> g & 1) {
    at = h->ixfirst[g];
  } else {
    at = ix_above(h, g);
    if (!at) at = head->back != head && csz(ofnode(head->back)->hdr) == 0 ? head->back : head;
    h->ixmap |= 1ull << g;
  }
  h->ixfirst[g] = n;
  lst_after(at->back, n);
  bk_raise(h, b, s);
}

// If the chunk was the first of its class, the next node takes over when it is of the same class;
// otherwise the class bit is cleared. The chunk's header must still show the size it was filed
// under, or the wrong class would be changed and ixfirst would keep pointing to a chunk that has
// left the list.
inline void ix_unlink(kghds *h, kghchk *c, size_t s) {
  kghlst *n = cnode(c);
  unsigned g = kgh_size_class(s);
  if (h->ixfirst[g] == n && (h->ixmap >> g & 1)) {
    if (ix_cls_at(&bk_last(h)->lst, n->fwd) == g) h->ixfirst[g] = n->fwd;
    else h->ixmap &= ~(1ull << g);
  }
  lst_rem(n);
}

// The entries of ixfirst are left stale on purpose of the map: they are read only where the
// matching bit of ixmap is set.
inline void ix_reset(kghds *h) {
  h->ixon = 0;
  h->ixmap = 0;
}

// A walk of the last list longer than this puts the list in class order;
// shorter lists stay plain first fit, newest first.
constexpr int kIxWalk = 64;

// Puts the last list in class order, keeping the order within a class:
// taken from its end, each chunk goes to the front of its class.
[[gnu::noinline]] void ix_sort(kghds *h) {
  // Relinks the list in place. The marker, if there is one, is put back first so that ix_link
  // finds it at the end and files the chunks before it. The list bound is kept, as the same chunks
  // stay on the list.
  kghbk *b = bk_last(h);
  kghlst *head = &b->lst;
  kghlst *mk = head->back != head && csz(ofnode(head->back)->hdr) == 0 ? head->back : nullptr;
  kghlst *n = mk ? mk->back : head->back;
  lst_init(head);
  if (mk) lst_after(head, mk);
  h->ixon = 1;
  h->ixmap = 0;
  while (n != head) {
    // Fetched before ix_link, which overwrites both links of the node.
    kghlst *prev = n->back;
    kghchk *c = ofnode(n);
    ix_link(h, c, csz(c->hdr));
    n = prev;
  }
}

// Whether a linked free chunk of size s lies on the classed list.
inline bool ix_listed(kghds *h, kghchk *c, size_t s) {
  // Three conditions decide: the heap has class order switched on, the chunk is not reserved
  // memory kept on the LRU descriptor's own lists, and the size belongs to the last bucket.
  // Callers pass the size the chunk was filed under, not the size it is about to get.
  if (!kgh_classed(h)) return false;
  if ((c->hdr & KGH_RSV) && h->lru && h->lru->nrbk) return false;
  return h->nbk == 1 || s >= bk_last(h)->minsz;
}

// Takes a linked free chunk of size s off its list.
inline void fl_unlink(kghds *h, kghchk *c, size_t s) {
  // Every free chunk taken off by size goes through this choice. A plain lst_rem on a classed
  // chunk would leave ixfirst and ixmap naming a node that is gone.
  if (ix_listed(h, c, s)) ix_unlink(h, c, s);
  else lst_rem(cnode(c));
}

// First fit on the classed list: the chunks of the size's own class in
// list order (a few at first, all of them only when no larger class has
// any), else the first chunk of the next class, which fits whole.
[[gnu::noinline]] kghchk *ix_find(kghds *h, size_t need) {
  // Returns a chunk that is still linked. Chunks in the need's own class can be smaller than the
  // need and must be compared one by one, while any chunk of a higher class is large enough, so
  // its first one serves without a comparison.
  uint64_t m = h->ixmap;
  if (!m) return nullptr;
  unsigned g = kgh_size_class(need);
  kghlst *head = &bk_last(h)->lst;
  kghlst *n = (m >> g & 1) ? h->ixfirst[g] : head;
  for (int k = 0; k < 8 && n != head; ++k, n = n->fwd) {
    size_t s = csz(ofnode(n)->hdr);
    if (s >= need) return ofnode(n);
    // A chunk of a higher class would have been large enough and returned just above. Getting here
    // therefore means the walk has reached the marker, and no larger class exists.
    if (!s || kgh_size_class(s) != g) return nullptr;
  }
  if (kghlst *a = ix_above(h, g)) return ofnode(a);
  // The walk goes on where the eight tries stopped. It is worth its cost only now, when no larger
  // class can serve the request.
  for (; n != head; n = n->fwd) {
    size_t s = csz(ofnode(n)->hdr);
    if (s >= need) return ofnode(n);
    if (!s || kgh_size_class(s) != g) break;
  }
  return nullptr;
}

// Files a free chunk whose header is written at the front of bucket b,
// or in its class when b is the classed list.
inline void bk_file(kghds *h, kghbk *b, kghchk *c, size_t s) {
  // The header must be written before this call, since the class of a chunk on the classed list is
  // later read back from it.
  if (b == bk_last(h) && kgh_classed(h)) return ix_link(h, c, s);
  bk_link(h, b, c, s);
}

// Reserved memory (bit 27) is filed apart, on the reserved buckets of the
// heap's LRU descriptor, so that only requests above the reserved minimum
// take it.
[[gnu::noinline]] void rsv_link(kghds *h, kghchk *c, size_t s) {
  // The bounds of the reserved buckets have no bits in the heap's list summary, so bk_setmax is
  // not used here: its bucket number is computed against the heap's own bucket array.
  kghbk *b = kgh_rsv_bucket(h->lru, s);
  lst_after(&b->lst, cnode(c));
  if (s > b->maxsz) {
    kghlog(KGHL_U4O, &b->maxsz);
    b->maxsz = (uint32_t)s;
  }
}

// Files a free chunk whose header is written at the front of its bucket.
inline void file_free(kghds *h, kghchk *c, size_t s) {
  // The reserved bit is taken from the header, so the header has to be complete before filing.
  // Without reserved buckets on the LRU descriptor, reserved memory shares the ordinary lists.
  if (__builtin_expect((c->hdr & KGH_RSV) != 0, 0) && h->lru && h->lru->nrbk) return rsv_link(h, c, s);
  bk_file(h, bkt_of(h, s), c, s);
}

// ---------------------------------------------------------------------------
// Context and service access.

inline kghpg_t *PG(kgsmp *ctx) { return kghctx_pg(ctx); }

void trc(kgsmp *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vtrc(kgsmp *ctx, const char *fmt, va_list ap) {
  // Longer text is cut to 511 characters and still terminated.
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  kghctx_trace(ctx, buf);
}
void trc(kgsmp *ctx, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vtrc(ctx, fmt, ap);
  va_end(ap);
}

// Reads one callback word at a byte offset of the host's table. Offset 0 is a valid entry; a
// negative offset means "no callback", which is why callers turn KGH_NOALT and KGH_NOHET into -1.
// A null result has to be tested by the caller.
inline void *mem_word(kgsmp *ctx, long off) {
  void *tbl = kghctx_memtab(ctx);
  if (!tbl || off < 0) return nullptr;
  return *reinterpret_cast<void **>(cp(tbl) + off);
}

// Statistics: the chunk or extent category of a heap is told of a change.
[[gnu::noinline]] void stat_tell(kgsmp *ctx, kghds *h, uint16_t cat, int extent, int add, void *addr, size_t size,
               uint32_t flags, const char *cmt) {
  // A category is one of three things: KGH_NOSTAT for none, a number with bit 15 set for a
  // registered counter pair, or else the offset of an accounting callback in the host's table. The
  // add argument is 1 for memory gained and 0 for memory given back.
  if (cat == KGH_NOSTAT) return;
  if (cat & 0x8000) {
    kgh_update_category_stats(ctx, add, extent, (uint32_t)size, cat);
    return;
  }
  kghacct_t fn = reinterpret_cast<kghacct_t>(mem_word(ctx, cat));
  if (fn) fn(ctx, h, addr, add, size, flags, cmt);
}
inline void stat_chunk(kgsmp *ctx, kghds *h, int add, void *addr, size_t size, uint32_t flags,
                       const char *cmt) {
  if (__builtin_expect(h->cstat != KGH_NOSTAT, 0)) stat_tell(ctx, h, h->cstat, 0, add, addr, size, flags, cmt);
}
// Bytes of free chunks in a pool granule: every allocation and free on a
// duration heap moves them, logged like the chunks themselves.
inline void gran_free_add(kgsmp *ctx, kghds *h, const void *addr, int64_t d) {
  // Only duration heaps inside a pool have a subpool number, so other heaps leave at once. The
  // granule's header is found by rounding the address down to a multiple of the granule size: with
  // a size of 0x400000, address 0x12345678 leads to 0x12000000. A negative d stands for an
  // allocation.
  if (!(h->flg & KGHF_POOL) || !h->spn) return;
  size_t g = kghsgp(ctx)->gransz;
  if (!g) return;
  kghnwex *x = reinterpret_cast<kghnwex *>(reinterpret_cast<uintptr_t>(addr) / g * g);
  // A granule header holds its own address. If the rounded address does not show it, the memory is
  // not a granule and the count must not be touched.
  if (x->self != x) return;
  kghlog(KGHL_U4O, &x->freeb);
  x->freeb = (uint32_t)(x->freeb + d);
}

// The state of the pool granule that holds addr; 0 outside a granule.
enum : uint8_t { KGH_GRAN_QUIESCING = 2, KGH_GRAN_RESERVED = 3 };
// Answers 0 for private memory and for granules in normal use alike, which sends kghfrmrg the
// ordinary way.
inline uint8_t gran_state(kgsmp *ctx, kghds *h, const void *addr) {
  if (!(h->flg & KGHF_POOL) || !h->spn) return 0;
  size_t g = kghsgp(ctx)->gransz;
  if (!g) return 0;
  const kghnwex *x = reinterpret_cast<const kghnwex *>(reinterpret_cast<uintptr_t>(addr) / g * g);
  return x->self == x ? x->state : 0;
}

inline void stat_ext(kgsmp *ctx, kghds *h, int add, void *addr, size_t size, uint32_t flags) {
  if (h->estat != KGH_NOSTAT) stat_tell(ctx, h, h->estat, 1, add, addr, size, flags, h->name);
}

// Heap errors that must not return to their caller: a report that comes
// back (a recursive one) is signalled through the error layer instead.
[[noreturn, gnu::noinline, gnu::cold]] void herr(kgsmp *ctx, kghds *h, int num, const void *addr) {
  // kgherror returns only when an error is already being reported. The second call then leaves
  // through the error layer, so code behind a failed check never runs on with a broken heap.
  kgherror(ctx, h, num, addr);
  kghctx_sig_num(ctx, num, addr);
}
[[noreturn, gnu::noinline, gnu::cold]] void hnerr(kgsmp *ctx, kghds *h, const char *name, const void *addr) {
  kghnerror(ctx, h, name, addr);
  kghctx_sig_name(ctx, name, addr);
}

inline void fill(void *p, int v, size_t n) { if (n) memset(p, v, n); }

[[noreturn, gnu::noinline, gnu::cold]] void link_mismatch(kgsmp *ctx, kghds *h, const char *which, kghchk *c,
                                                         kghchk *o, size_t n, const char *name) {
  trc(ctx, "link mismatch chunk %p %s %p size %d\n", (void *)c, which, (void *)o, (int)n);
  hnerr(ctx, h, name, c);
}

// Sets the empty-extent flags after a merge left a whole extent free.
[[gnu::noinline]] void note_empty_extent_slow(kghds *h, kghchk *res) {
  kghext *x = first_ext_of(res);
  // Later extents are pushed in front, so the one without a successor is the oldest. The flag on
  // the heap makes kghfrempty look for empty extents; the flag on every ancestor lets
  // kghfrempty_subheaps find its way down to this heap.
  if (!x->next) return;   // the oldest stays
  h->flg |= KGHF_EMPTYEXT;
  for (kghds *a = h->parent; a; a = a->parent) a->fl2 |= KGHF2_SUBEMPTY;
}
inline void note_empty_extent(kghds *h, kghchk *res) {
  // A last chunk without a predecessor fills its whole extent. Only then is the extent header
  // found at a fixed distance in front of it.
  if (clast(res->hdr) && !res->prev) note_empty_extent_slow(h, res);
}

// A free chunk kept off every list: its node points to itself.
inline void keep_unfiled(kghchk *c) {
  kghlst *n = cnode(c);
  kghlog(KGHL_OFF, &n->fwd);
  // With both links naming the node itself, a later unlink by a merging neighbour changes nothing
  // but this node. Null or stale links would be followed into other memory instead.
  n->fwd = n;
  kghlog(KGHL_OFF, &n->back);
  n->back = n;
}

// Merge and file: the core of the fast free and of kghfrmrg. Without file
// the result is merged but left on no list.
[[gnu::always_inline]] inline kghchk *merge_file(kgsmp *ctx, kghds *h, kghchk *c, size_t n, const char *nxt,
                                                 const char *prv, bool file = true) {
  // Merges the chunk with free neighbours on both sides and writes one header for the result.
  // Example: 96 bytes with 64 free before and 128 free behind become one chunk of 288 bytes
  // starting at the front neighbour. Only c's direct neighbours are looked at, because two free
  // chunks are not normally left side by side.
  kghword ch = c->hdr;
  kghchk *s = nullptr;
  if (!clast(ch)) {
    s = reinterpret_cast<kghchk *>(cp(c) + n);
    // The two links must agree: the size of c leads to s, and s must point back to c. A damaged
    // size or header is caught here, before any neighbour is changed.
    if (__builtin_expect(!cvalid(s->hdr) || s->prev != c, 0)) {
      if (!cvalid(s->hdr)) herr(ctx, h, 17147, s);
      link_mismatch(ctx, h, "nchk", c, s, n, nxt);
    }
  }
  kghword nh = KGH_CLS_FREE | (ch & (KGH_RSV | KGH_LAST)) | KGH_MAGIC;
  kghchk *res = c;
  size_t rsz = n;
  bool punl = false;
  kghchk *p = c->prev;
  if (p) {
    if (__builtin_expect(!cvalid(p->hdr), 0)) herr(ctx, h, 17114, p);
    if (cfree(p->hdr)) {
      // Reserved and ordinary memory must not become one chunk, since the result could carry only
      // one setting of the bit. The exclusive-or is nonzero exactly when the two differ.
      if (__builtin_expect((p->hdr ^ ch) & KGH_RSV, 0)) herr(ctx, h, 17402, p);
      size_t ps = csz(p->hdr);
      // The predecessor's size must end where c begins. Otherwise the merged size would cover the
      // wrong bytes.
      if (cp(p) + ps != cp(c)) link_mismatch(ctx, h, "pchk", c, p, ps, prv);
      res = p;
      rsz += ps;
      // Off the classed list while its header still tells its class.
      if (ix_listed(h, p, ps)) {
        ix_unlink(h, p, ps);
        punl = true;
      }
      kghlog(KGHL_SZO, &c->hdr);
      c->hdr = KGH_CLS_FREE | KGH_MAGIC;   // a stale header must not look allocated
    }
  }
  if (s) {
    if (cfree(s->hdr)) {
      if ((s->hdr ^ ch) & KGH_RSV) herr(ctx, h, 17402, s);
      size_t ss = csz(s->hdr);
      fl_unlink(h, s, ss);
      rsz += ss;
      // When the successor is swallowed, the merged chunk is the last of the extent only if the
      // successor was.
      nh = (nh & ~(kghword)KGH_LAST) | (s->hdr & KGH_LAST);
      if (!clast(s->hdr)) {
        kghchk *n2 = reinterpret_cast<kghchk *>(cp(s) + ss);
        kghlog(KGHL_HDO, &n2->prev);
        // The chunk behind the swallowed successor must point back to the start of the merged
        // chunk, or the check of its prev link would fail at the next free.
        n2->prev = res;
      }
    } else {
      kghlog(KGHL_HDO, &s->prev);
      s->prev = res;
    }
  }
  kghlog(KGHL_SZO, &res->hdr);
  res->hdr = nh | rsz;
  note_empty_extent(h, res);
  if (!file) {
    // A predecessor that is still on its list has to leave it, as the caller wants the merged
    // chunk on none. punl tells that the classed list has already let it go.
    if (res == p && !punl) lst_rem(cnode(p));
    keep_unfiled(res);
    return res;
  }
  // A free predecessor already first on the list the result belongs to
  // stays where it is; anything else is filed at the front.
  if (res == p && !punl) {
    // First on a list: the merged size is at least that list's minimum.
    if (kghbk *pb = bkt_headed(h, cnode(p))) {
      kghbk *b = bkt_from(h, pb, rsz);
      // The chunk is already first on the right list, so only the bound has to follow its new
      // size. This spares an unlink and a relink when memory is freed piece by piece behind the
      // same free chunk.
      if (b == pb) return bk_raise(h, b, rsz), res;
      lst_rem(cnode(p));
      bk_file(h, b, res, rsz);
      return res;
    }
    // Reached when the predecessor is not first on one of the heap's own lists. Reserved chunks
    // come here too, since their list heads lie in the LRU descriptor, outside the bucket array
    // that bkt_headed tests.
    lst_rem(cnode(p));
  }
  file_free(h, res, rsz);
  return res;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Layouts and accessors.

const uint32_t *kghgchsz(void) { return kghacsiz; }

// The usable length of an allocation: chunk size less the header of the class given. The class
// must be the one used to allocate, because the header is looked for at that distance before the
// address. The alignment test stops a bad pointer before its header is read.
size_t kghlen(kgsmp *ctx, kghds *heap, void *addr, uint32_t cls) {
  uint32_t hs = hdrsz(cls);
  kghchk *c = reinterpret_cast<kghchk *>(cp(addr) - hs);
  if (misaligned(addr) || !cvalid(c->hdr)) herr(ctx, heap, 17114, c);
  return csz(c->hdr) - hs;
}

size_t kghwrlen(kgsmp *ctx, kghds *heap, void *addr, uint32_t cls) {
  size_t n = kghlen(ctx, heap, addr, cls);
  // A guarded chunk's protected last page is not usable.
  size_t pg = PG(ctx)->pgsz;
  // The last page is taken off only if it starts on a page boundary and slrac answers nonzero for
  // it, so an unguarded chunk of a protected heap keeps its full length.
  if ((heap->flg & KGHF_PROT) && pg && n > pg) {
    uintptr_t last = reinterpret_cast<uintptr_t>(addr) + n - pg;
    if (last % pg == 0 && slrac(reinterpret_cast<void *>(last), 1) != 0) n -= pg;
  }
  return n;
}

// The address must be that of a recreatable chunk. Its pin byte lies two bytes before the user
// memory; with another class of chunk this would read an unrelated byte of the header.
uint8_t KGHISPIR(void *addr) { return static_cast<uint8_t *>(addr)[-2] & KGH_PIN_PINNED; }

int kghispga(kgsmp *, kghds *heap) {
  if (!heap) return 0;
  kghds *r = heap;
  while (r->parent) r = r->parent;
  // The nature of the memory is decided at the top of the parent chain. A top heap without a host
  // allocator, or with both alt and het zero, does not count as process memory, and neither does a
  // shared or pool one.
  if (r->alt == KGH_NOALT) return 0;
  if (r->alt == 0 && r->het == 0) return 0;
  return (r->rec != 9 && !(r->flg & KGHF_POOL)) ? 1 : 0;
}

// The nearest pool heap at or above the given one. With careful set, at most six heaps are looked
// at, so a damaged parent chain cannot keep the walk going; the seventh heap gives null.
kghds *kghisdsnew(kgsmp *, kghds *heap, int careful) {
  int steps = 0;
  for (kghds *h = heap; h; h = h->parent) {
    if (careful && ++steps > 6) return nullptr;
    if (h->flg & KGHF_POOL) return h;
  }
  return nullptr;
}

uint8_t *kgh_dsidx_by_chunk(kgsmp *ctx, kghds *heap, void *addr, uint8_t *out) {
  *out = 0;
  if (kgh_is_root(heap)) *out = kgh_get_chunk_idx(ctx, addr);
  return out;
}

// Takes both values from the nearest heap with a nonzero dur. When it returns 0 the outputs are
// not written, so callers set them beforehand, as kghnospc does.
int kgh_find_dur_and_idx(kgsmp *, kghds *heap, uint8_t *dur, uint8_t *idx) {
  for (kghds *h = heap; h; h = h->parent) {
    if (h->dur) {
      *dur = h->dur;
      *idx = h->spn;
      return 1;
    }
  }
  return 0;
}

// "First" means oldest, which is the last one in the list, as new extents are pushed in front. The
// marker at the end of the first free list names that extent and saves the walk; if it is not in
// place, the list is followed and each owner checked.
kghext *kghdsx_get_first_extent(kgsmp *ctx, kghds *heap) {
  kghext *x = heap->ext;
  if (!x) return nullptr;
  if (!x->next) return x;
  kghlst *head = &kghbkt(heap)->lst;
  if (head->back != head) {
    kghmkr *m = reinterpret_cast<kghmkr *>(ofnode(head->back));
    if (cvalid(m->hdr) && csz(m->hdr) == 0 && m->one == 1) return m->ext;
  }
  for (;; x = x->next) {
    if (kgh_ext_owner(heap, x) != heap) hnerr(ctx, heap, "kgh_get_first_extent:ds", x);
    if (!x->next) return x;
  }
}

// ---------------------------------------------------------------------------
// Process area.

void kghevt(kgsmp *ctx) { PG(ctx)->cf = kghctx_check_level(ctx); }

// Switches the checks off but keeps the page protection of process memory, since allocations with
// guard pages may already exist.
void kghclrevt(kgsmp *ctx) { PG(ctx)->cf &= KGHCF_PROTPGA; }

void kghinp(kgsmp *ctx, uint32_t pgsz, uint32_t where_base, uint32_t why_base) {
  kghpg_t *pg = PG(ctx);
  // 255 stands for "no latch held"; real indices go up to 7. kghnospc and the growth of pool heaps
  // depend on this value.
  pg->hla = 255;
  pg->pgsz = pgsz;
  pg->desc = nullptr;
  pg->desclen = 0;
  kghevt(ctx);
  pg->lwhere = where_base;
  pg->lwhy = why_base;
  char id[30] = {0};
  kghctx_pidstr(id, sizeof id);
  uint32_t sum = 0;
  for (unsigned char ch : id) sum += ch;
  // The round-robin start mixes the clock with the sum of the id's characters, so two processes
  // that start at the same tick can still begin at different subpools.
  pg->rr = (uint32_t)sltrgatime64() + sum;
}

void kghing(kgsmp *ctx) { kghctx_clear_recovery0(ctx); }

// ---------------------------------------------------------------------------
// Initialisation.

void kghsrtfr(kghbk *first, kghbk *last) {
  // Quicksort with the last minimum as pivot. Only minsz values change places: the list heads
  // point to themselves and could not be moved. Example: 64, 512, 128 has pivot 128 and becomes
  // 64, 128, 512. The left part is done by recursion, the right part by the loop.
  while (first < last) {
    uint32_t pv = last->minsz;
    kghbk *i = first;
    for (kghbk *j = first; j < last; ++j) {
      if (j->minsz < pv) {
        uint32_t t = i->minsz; i->minsz = j->minsz; j->minsz = t;
        ++i;
      }
    }
    uint32_t t = i->minsz; i->minsz = last->minsz; last->minsz = t;
    if (i > first) kghsrtfr(first, i - 1);
    first = i + 1;
  }
}

namespace {

void copy_name(kghds *h, const char *name) {
  // The field is cleared first and one byte kept back, so a long name is cut and still terminated.
  // A null name leaves the field empty.
  memset(h->name, 0, sizeof h->name);
  if (name) {
    size_t n = strnlen(name, sizeof h->name - 1);
    memcpy(h->name, name, n);
  }
}

// Whether a heap hangs below a shared-pool root.
inline bool root_is_pool(kghds *h) {
  kghds *r = h;
  while (r->parent) r = r->parent;
  return (r->flg & KGHF_POOL) != 0;
}

bool ancestor_has_catid(kghds *h) {
  // Lets kghini, kghinf_cmt and kghset_stats_category give a category to just one heap of a chain.
  // A sub-heap's extents are chunks of its parent, so a second category below would count the same
  // bytes twice.
  for (kghds *a = h->parent; a; a = a->parent)
    if (a->cstat != KGH_NOSTAT && (a->cstat & 0x8000)) return true;
  return false;
}

// Shrinks the standard extent size by 20 bytes for each heap above the parent and by 12 more, so
// nested extents fit into the extents that hold them. Example: with a standard of 4000 and two
// heaps above the parent, the result is 4000 - 40 - 12 = 3948.
uint32_t std_extsz_by_depth(kgsmp *ctx, kghds *parent, uint32_t cur) {
  uint32_t d = 0;
  for (kghds *a = parent->parent; a; a = a->parent) ++d;
  uint32_t S = *kghctx_stdext(ctx);
  // The test keeps the unsigned subtraction from wrapping. If the standard size is too small, or
  // was not registered and is 0, the size already worked out stays.
  if (d * 20 + 12 < S) {
    uint32_t v = S - d * 20 - 12;
    return v < KGH_MINEXT ? KGH_MINEXT : v;
  }
  return cur;
}

void prot_settings(kgsmp *ctx, kghds *h) {
  kghmprotpg_t *mp = kghctx_prot(ctx);
  // Without the marker no protection settings were made for this process, and the heap only notes
  // that. With it, the name decides whether the heap is selected.
  if (mp->marker != 0xdeadbeefu) {
    h->fl2 |= KGHF2_PROTUNSET;
  } else {
    size_t n = strnlen(mp->heap, sizeof mp->heap - 1);
    // The comparison includes the terminating zero, so only the full name matches and not one that
    // merely begins the same way.
    if (memcmp(mp->heap, h->name, n + 1) == 0) h->fl2 |= KGHF2_PROTSEL;
  }
}

}  // namespace

void kghini(kgsmp *ctx, kghds *heap, size_t extsz, kghds *parent, int alt, int het, int stat,
            int nbk, const uint32_t *bksz, const uint32_t *bkcls, uint32_t opts, const char *name) {
  // Clears the descriptor only; the bucket array is filled in below, so the caller must have
  // provided room for nbk buckets. The heap has no memory yet: its first extent comes with the
  // first allocation, through kghgex.
  memset(heap, 0, sizeof *heap);
  heap->alt = (int16_t)alt;
  heap->het = (int16_t)het;
  heap->parent = parent;

  // Values without bit 15 are offsets of an accounting callback and apply to chunks alone.
  // Category numbers are filtered: under a parent they need process memory and no ancestor with a
  // category, and at the top a heap without a host allocator.
  uint16_t cat = (uint16_t)stat;
  if (!(cat & 0x8000)) {
    heap->cstat = cat;
    heap->estat = KGH_NOSTAT;
  } else if (parent) {
    heap->cstat = heap->estat = KGH_NOSTAT;
    if (kghispga(ctx, heap) && !ancestor_has_catid(heap)) heap->cstat = heap->estat = cat;
  } else {
    heap->cstat = heap->estat = (heap->alt == KGH_NOALT) ? cat : KGH_NOSTAT;
  }

  if (opts & 0x02) heap->flg |= KGHF_PGALN;
  if (opts & 0x40) heap->fl2 |= KGHF2_MINEXT;
  if (opts & 0x80) heap->fl2 |= KGHF2_MINEXT | KGHF2_STDEXT;

  // Requests below 512 bytes take the smallest extent size, larger ones get the overhead added.
  // The sum is rounded and then capped at the largest chunk, cut down to a whole number of words.
  size_t es = extsz < 512 ? KGH_MINEXT : extsz + KGH_EXTOVH;
  if ((opts & 0x80) && parent && root_is_pool(parent)) es = std_extsz_by_depth(ctx, parent, (uint32_t)es);
  es = KGH_ROUND(es);
  if (es > KGH_MAXCHK) es = KGH_MAXCHK & ~(size_t)(KGH_WORD - 1);
  heap->extsz = (uint32_t)es;

  if (nbk <= 0 || nbk > 255) herr(ctx, heap, 17100, heap);

  kghbk *bk = kghbkt(heap);
  heap->lists = 0;
  int made = 0;
  // A single bucket takes every size, so its minimum is 0 and the sizes passed in are not looked
  // at.
  if (nbk == 1) {
    bk[0].minsz = 0;
    bk_init(heap, &bk[0]);
    made = 1;
  } else {
    uint32_t prevraw = 0;
    bool sorted = true;
    for (int j = 0; j < nbk; ++j) {
      uint32_t c = bkcls ? bkcls[j] : KGHAL_FREEABLE;
      uint32_t hs;
      switch (c) {
        case KGHAL_PERM: hs = KGH_PRMHDR; break;
        case KGHAL_FREEABLE: hs = KGH_FRBHDR; break;
        case KGHAL_RECR: hs = KGH_RCRHDR; break;
        case KGHAL_MFREE: hs = KGH_MFRHDR; break;
        default: herr(ctx, heap, 17102, heap);
      }
      // Minimums are kept as whole chunk sizes, header included, because searches compare them
      // with chunk sizes. With eight-byte words a freeable bucket for 100 bytes gets 104 plus the
      // freeable header, so different classes can end up with different minimums for the same
      // request size.
      uint32_t raw = (uint32_t)KGH_ROUND(bksz ? bksz[j] : 0) + hs;
      // Repeats that follow each other are dropped here. Repeats that are apart are found only
      // after sorting, in the pass below.
      if (j > 0 && raw == prevraw) continue;
      if (made > 0 && raw < bk[made - 1].minsz) sorted = false;
      bk[made].minsz = raw;
      bk_init(heap, &bk[made]);
      prevraw = raw;
      ++made;
    }
    if (!sorted) {
      kghsrtfr(bk, bk + made - 1);
      // Compacts the sorted minimums in place: r reads, w writes, and equal neighbours are
      // skipped. bkt_of needs minimums that truly ascend, as a bucket ends where the next one
      // begins.
      int w = 0;
      for (int r = 0; r < made; ++r) {
        if (w > 0 && bk[r].minsz == bk[w - 1].minsz) continue;
        bk[w++].minsz = bk[r].minsz;
      }
      made = w;
      for (int r = 1; r < made; ++r)
        if (bk[r].minsz < bk[r - 1].minsz) herr(ctx, heap, 17181, heap);
      for (int r = 0; r < made; ++r) bk_init(heap, &bk[r]);
    }
  }
  // May be less than the number asked for, since duplicates were dropped. Whatever walks the
  // buckets must use this count.
  heap->nbk = (uint8_t)made;

  copy_name(heap, name);
  prot_settings(ctx, heap);
  if (parent) {
    heap->fl2 |= parent->fl2 & KGHF2_PROTUNSET;
    kghmprotpg_t *mp = kghctx_prot(ctx);
    if ((parent->fl2 & KGHF2_PROTSEL) && mp->descend) heap->fl2 |= KGHF2_PROTSEL;
  }
  // 9 marks a shared heap whose changes are made under a latch. It takes both the caller's option
  // and a host with latches; otherwise the heap is private, with 0.
  heap->rec = (kghctx_has_latches(ctx) && (opts & 0x01)) ? 9 : 0;
  // Set last, when the descriptor is complete. kghgex refuses to grow a heap without it, and
  // kghfrh_internal refuses to release one that already holds memory.
  heap->flg |= KGHF_INIT;
}

void kghinf_cmt(kgsmp *ctx, kghds *heap, kghds *tmpl, kghds *parent, const char *name) {
  // Copies descriptor and buckets in one piece, which is cheaper than kghini. The extent list, the
  // permanent chain and the mark come along unchanged, so the template has to be a heap that was
  // set up but never given memory.
  memcpy(heap, tmpl, KGH_DS_SIZE(tmpl->nbk));
  heap->nex = nullptr;
  heap->parent = parent;
  if (parent) {
    // The parent must be stored before this test, because kghispga and ancestor_has_catid climb
    // from the new heap.
    if (heap->cstat != KGH_NOSTAT && (heap->cstat & 0x8000) &&
        (!kghispga(ctx, heap) || ancestor_has_catid(heap)))
      heap->cstat = heap->estat = KGH_NOSTAT;
    if ((heap->fl2 & KGHF2_STDEXT) && root_is_pool(parent))
      heap->extsz = (uint32_t)KGH_ROUND(std_extsz_by_depth(ctx, parent, heap->extsz));
  }
  kghbk *bk = kghbkt(heap);
  // The copied list heads still point into the template. Without this step the first chunk freed
  // here would be linked into the template's lists.
  for (unsigned i = 0; i < heap->nbk; ++i) bk_init(heap, &bk[i]);
  ix_reset(heap);
  if (parent) {
    // Subpool and duration belong to the template's place in a pool; a heap below a parent finds
    // its own by climbing.
    heap->spn = 0;
    heap->dur = 0;
  }
  if (name) copy_name(heap, name);
}

void kghinf(kgsmp *ctx, kghds *heap, kghds *tmpl, kghds *parent) {
  kghinf_cmt(ctx, heap, tmpl, parent, nullptr);
}

uint32_t kgh_register_extent_size(kgsmp *ctx, uint32_t size) {
  *kghctx_stdext(ctx) = size & 0xffffu;
  // Only 16 bits are kept: 0x12345 is stored and returned as 0x2345.
  return size & 0xffffu;
}

void kgh_install_comment(kgsmp *, kghds *heap, const char *name) { copy_name(heap, name); }

}  // extern "C"

// ---------------------------------------------------------------------------
// Splitting.

extern "C" {

// Cuts size bytes from the end of a free chunk and returns them as a freeable chunk; the front
// stays free and is filed again. Example: 200 out of 1000 leaves 800 free and returns the address
// 800 bytes in. The chunk must already be off its list, and the rest must be large enough to stand
// alone.
kghchk *kghbshrt(kgsmp *ctx, void *rec, kghds *heap, kghchk *c, size_t size, int merge) {
  kghword h = c->hdr;
  size_t total = csz(h);
  size_t front = total - size;
  kghchk *t = reinterpret_cast<kghchk *>(cp(c) + front);
  // These two words are written without a log entry. They lie inside the old free chunk, and once
  // c's header is put back they are plain free space again.
  t->hdr = KGH_CLS_FREEABLE | (h & (KGH_RSV | KGH_LAST)) | size | KGH_MAGIC;
  t->prev = c;
  if (!clast(h)) {
    kghchk *n = reinterpret_cast<kghchk *>(cp(c) + total);
    kghlog(KGHL_HDO, &n->prev);
    n->prev = t;
  }
  kghlog(KGHL_SZO, &c->hdr);
  c->hdr = KGH_CLS_FREE | (h & KGH_RSV) | front | KGH_MAGIC;
  if (merge) kghfrmrg(ctx, rec, heap, c, front);
  else file_free(heap, c, front);
  return t;
}

// Keeps the first newsz bytes as they are and turns the rest into a free chunk. The kept part may
// be of any class, since its class bits are carried over. Example: 1000 cut to 600 frees 400
// bytes, starting 600 bytes in.
void kghtshrt(kgsmp *ctx, void *rec, kghds *heap, kghchk *c, size_t newsz, int merge) {
  kghword h = c->hdr;
  size_t total = csz(h);
  size_t tsz = total - newsz;
  kghchk *t = reinterpret_cast<kghchk *>(cp(c) + newsz);
  kghlog(KGHL_SZO, &c->hdr);
  c->hdr = (h & ~(kghword)(KGH_SZ_MASK | KGH_LAST)) | newsz;
  t->prev = c;
  t->hdr = KGH_CLS_FREE | (h & (KGH_RSV | KGH_LAST)) | tsz | KGH_MAGIC;
  kghchk *after = clast(h) ? nullptr : reinterpret_cast<kghchk *>(cp(c) + total);
  if (after) {
    kghlog(KGHL_HDO, &after->prev);
    // Must come before the merge below: merge_file compares the successor's prev with the chunk
    // being freed and reports a mismatch as damage.
    after->prev = t;
  }
  // The tail's predecessor is the part just kept, which is in use, so merging can only happen with
  // a free chunk behind it.
  if (merge && after && cfree(after->hdr)) {
    kghfrmrg(ctx, rec, heap, t, tsz);
    return;
  }
  file_free(heap, t, tsz);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Free and coalescing.

extern "C" {

kghchk *kghfrmrg(kgsmp *ctx, void *, kghds *heap, kghchk *c, size_t size) {
  // Memory of a granule that is leaving its heap must not be handed out
  // again: on the reserved list nothing is merged or filed, while
  // quiescing the chunk is merged but filed only if the granule comes back.
  switch (gran_state(ctx, heap, c)) {
    case KGH_GRAN_RESERVED:
      kghlog(KGHL_SZO, &c->hdr);
      c->hdr = KGH_CLS_FREE | (c->hdr & (KGH_RSV | KGH_LAST)) | size | KGH_MAGIC;
      note_empty_extent(heap, c);
      keep_unfiled(c);
      return c;
    case KGH_GRAN_QUIESCING:
      return merge_file(ctx, heap, c, size, "kghfrmrg:nxt", "kghfrmrg:prv", false);
    default:
      return merge_file(ctx, heap, c, size, "kghfrmrg:nxt", "kghfrmrg:prv");
  }
}

// Files a chunk as it is, without looking at its neighbours. It suits chunks whose neighbours are
// in use; a free neighbour would stay a separate chunk.
void kghmkfree(kgsmp *, kghds *heap, void *, kghchk *c, size_t size) {
  kghlog(KGHL_SZO, &c->hdr);
  c->hdr = KGH_CLS_FREE | (c->hdr & (KGH_RSV | KGH_LAST)) | size | KGH_MAGIC;
  file_free(heap, c, size);
}

namespace {
// Finds out which test failed on the short path and names it: null address, misaligned address or
// bad header, java page, and finally a valid chunk of another class. The order matters, as each
// step reads only what the earlier ones have shown to be readable.
[[noreturn, gnu::noinline, gnu::cold]] void frf_bad(kgsmp *ctx, kghds *heap, void *addr) {
  if (!addr) hnerr(ctx, heap, "kghfrf1", addr);
  kghchk *c = reinterpret_cast<kghchk *>(cp(addr) - KGH_FRBHDR);
  if (misaligned(addr)) herr(ctx, heap, 17182, c);
  kghword h = c->hdr;
  if (!cvalid(h)) herr(ctx, heap, 17182, c);
  if (h & KGH_JAVA) hnerr(ctx, heap, "kghfrf2", c);
  herr(ctx, heap, 17183, c);
}

// A shared heap is refused because this way of freeing takes no latch. The fill leaves out the
// first KGH_MINCHK bytes, which hold the header and will hold the list links once the chunk is
// free.
[[gnu::noinline]] void frf_checks(kgsmp *ctx, kghds *heap, kghchk *c, uint32_t cf) {
  kghword h = c->hdr;
  size_t n = csz(h);
  if (heap->rec == 9) herr(ctx, heap, 17109, c);
  if (!clast(h) && !(cf & KGHCF_NOSUCC) && !cvalid(cnext(c)->hdr)) herr(ctx, heap, 17147, cnext(c));
  if ((cf & KGHCF_LEVEL) >= 2 && !(heap->flg & KGHF_NOFILL)) fill(cp(c) + KGH_MINCHK, 0xff, n - KGH_MINCHK);
}
}  // namespace

namespace {
// With checks, statistics or anything unusual: the checks, then the merge.
[[gnu::noinline]] void frf_checked(kgsmp *ctx, kghds *heap, void *addr, const char *comment) {
  kghchk *c = reinterpret_cast<kghchk *>(cp(addr) - KGH_FRBHDR);
  // Read now, because the merge may replace or swallow this header while the statistics call below
  // still needs the size.
  size_t n = csz(c->hdr);
  uint32_t cf = PG(ctx)->cf;
  if ((cf & KGHCF_LEVEL) > 2) kghchchk(ctx, heap, c);
  // Protection must come off before the fill writes through the whole chunk; a guard page would
  // fault.
  kgh_unprotect_chunk(ctx, heap, c);
  if (cf) frf_checks(ctx, heap, c, cf);
  merge_file(ctx, heap, c, n, "kghfrf:nxt", "kghfrf:prv");
  if (cf & KGHCF_HEAP) kghhchk(ctx, heap, 0);
  if (heap->cstat != KGH_NOSTAT) stat_tell(ctx, heap, heap->cstat, 0, 0, addr, n - KGH_FRBHDR, KGHAL_FREEABLE, comment);
}
}  // namespace

// The plain free of a private heap without checks or statistics: both
// neighbours are read and checked before anything is written, so any
// disagreement (and every rarer case) can go the general way, which makes
// the same checks in the same order and reports what it finds.
namespace {
void pool_fre(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment, bool logslot);
}  // namespace

void kghfrf(kgsmp *ctx, kghds *heap, void *addr, const char *comment) {
  if (__builtin_expect(heap->flg & KGHF_POOL, 0)) {
    if (!addr) frf_bad(ctx, heap, addr);
    // addr is a local copy here, so its address must not be recorded as the caller's word: it
    // would be dead by the time a clean-up looked at it. Passing false leaves that field empty.
    return pool_fre(ctx, heap, &addr, KGHAL_FREEABLE, comment, false);
  }
  if (__builtin_expect(!addr || misaligned(addr), 0)) frf_bad(ctx, heap, addr);
  kghchk *c = reinterpret_cast<kghchk *>(cp(addr) - KGH_FRBHDR);
  kghword h = c->hdr;
  // Valid, not a java page, of the freeable class: one test on the fast path.
  if (__builtin_expect((h & (KGH_MAGIC_MASK | KGH_JAVA | KGH_CLS_MASK)) != KGH_MAGIC, 0)) frf_bad(ctx, heap, addr);
  // Level checks, guard pages, statistics and reserved memory are rare, and one combined test
  // sends them all to the slower routine. The code below can then leave them out completely.
  if (__builtin_expect(PG(ctx)->cf != 0 || (heap->flg & KGHF_PROT) || heap->cstat != KGH_NOSTAT || (h & KGH_RSV), 0))
    return frf_checked(ctx, heap, addr, comment);
  size_t n = csz(h);
  kghchk *s = nullptr;
  kghword sh = 0;
  if (!clast(h)) {
    s = reinterpret_cast<kghchk *>(cp(c) + n);
    sh = s->hdr;
    // A reserved successor also goes the general way: h is known to be unreserved here, so the two
    // bits would differ.
    if (__builtin_expect(!cvalid(sh) || s->prev != c || (sh & KGH_RSV), 0)) return frf_checked(ctx, heap, addr, comment);
  }
  kghchk *p = c->prev;
  bool pfree = false;
  kghword ph = 0;
  if (p) {
    ph = p->hdr;
    if (__builtin_expect(!cvalid(ph), 0)) return frf_checked(ctx, heap, addr, comment);
    pfree = cfree(ph);
    if (pfree && __builtin_expect((ph & KGH_RSV) || cp(p) + csz(ph) != cp(c), 0))
      return frf_checked(ctx, heap, addr, comment);
  }
  // Checked: from here on nothing can fail.
  kghword nh = KGH_CLS_FREE | (h & KGH_LAST) | KGH_MAGIC;
  // Same merge as in merge_file, written out for private heaps with the checks done and no
  // logging. A change to the merge rules has to be made in both places.
  kghchk *res = c;
  size_t rsz = n;
  bool pix = false;
  if (pfree) {
    res = p;
    rsz += csz(ph);
    pix = ix_listed(heap, p, csz(ph));
    // Has to happen before the merged size is written, while the predecessor's header still tells
    // its old class.
    if (pix) ix_unlink(heap, p, csz(ph));
    c->hdr = KGH_CLS_FREE | KGH_MAGIC;   // a stale header must not look allocated
  }
  if (s) {
    if (cfree(sh)) {
      size_t ss = csz(sh);
      fl_unlink(heap, s, ss);
      rsz += ss;
      nh = (nh & ~(kghword)KGH_LAST) | (sh & KGH_LAST);
      if (!clast(sh)) reinterpret_cast<kghchk *>(cp(s) + ss)->prev = res;
    } else {
      s->prev = res;
    }
  }
  res->hdr = nh | rsz;
  if (__builtin_expect(clast(nh) && !res->prev, 0)) note_empty_extent_slow(heap, res);
  // A free predecessor already first on the list of the merged size stays.
  if (pfree && !pix) {
    if (kghbk *pb = bkt_headed(heap, cnode(p))) {
      // The predecessor may stay first on its list only if the merged size is still below the next
      // bucket's minimum; the last bucket has no such limit. The bound is then raised to the new
      // size.
      if (pb == kghbkt(heap) + heap->nbk - 1 || rsz < pb[1].minsz) return bk_raise(heap, pb, rsz);
    }
    lst_rem(cnode(p));
  }
  bk_file(heap, bkt_of(heap, rsz), res, rsz);
}

namespace {
void fre_body(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment);
void pool_fre(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment, bool logslot);
}  // namespace

// Frees the chunk whose address is in the caller's word and clears that word, so a second call
// with the same word does nothing. The class in flags must be the one used at allocation, as it
// gives the distance to the header.
void kghfre(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment) {
  if (__builtin_expect(heap->flg & KGHF_POOL, 0)) return pool_fre(ctx, heap, slot, flags, comment, true);
  fre_body(ctx, heap, slot, flags, comment);
}

namespace {
// A java page is its own extent: a whole 4096-byte page, its payload
// 64 bytes in, and it goes back whole.
[[gnu::noinline]] void fre_java(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment,
                                kghchk *c) {
  // The whole header is compared with the single value a live java page can have: size, class,
  // last bit and magic at once. The address must also lie KGH_JOFF bytes into its page, otherwise
  // the page handed back would be the wrong one.
  const kghword want = KGH_CLS_FREEABLE | KGH_JAVA | KGH_LAST | (KGH_JPAGE - KGH_JCHK) | KGH_MAGIC;
  void *addr = *slot;
  if ((flags & KGHAL_CLASS) != KGHAL_FREEABLE || c->hdr != want || c->prev ||
      reinterpret_cast<uintptr_t>(addr) % KGH_JPAGE != KGH_JOFF)
    hnerr(ctx, heap, "KGHFRE2", c);
  // The operation code names the step under way: 3 for a free, 0 when nothing is open. frh_body
  // and the clean-up use it to decide what an interrupted change still needs.
  heap->opc = 3;
  stat_chunk(ctx, heap, 0, addr, KGH_JPAYLOAD, KGHAL_FREEABLE | (flags & 0x80008000u), comment);
  kghfjex(ctx, heap->rec == 9 ? kghrlog_ : nullptr, heap, slot, flags, cp(c) - KGH_EXTHDR);
  *slot = nullptr;
  heap->opc = 0;
}

kghds *lru_heap(kgsmp *ctx, kghds *heap, const void *chunk);

void fre_body(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment) {
  uint32_t cls = flags & KGHAL_CLASS;
  // Permanent memory is not freed one piece at a time; it goes back through a mark, through kghfen
  // or with the heap.
  if (cls < KGHAL_FREEABLE || cls > KGHAL_MFREE) hnerr(ctx, heap, "KGHFRE1", slot);
  void *addr = *slot;
  if (!addr) return;
  uint32_t hs = hdrsz(cls);
  kghchk *c = reinterpret_cast<kghchk *>(cp(addr) - hs);
  if (misaligned(addr)) herr(ctx, heap, 17112, c);
  kghword h = c->hdr;
  if (!cvalid(h)) herr(ctx, heap, 17112, c);
  // The chunk is already free, so the same memory is being given back twice, or a neighbour's
  // merge has swallowed it. Filing it again would put one node on two lists.
  if (cfree(h)) hnerr(ctx, heap, "KGHFRE3", c);
  if (h & KGH_JAVA) return fre_java(ctx, heap, slot, flags, comment, c);
  // A header of another class would be read at the wrong place: refuse it.
  if (ccls(h) != hdrcls(cls)) herr(ctx, heap, 17112, c);
  if (uint32_t cf0 = PG(ctx)->cf) {
    if ((cf0 & KGHCF_LEVEL) > 2) kghchchk(ctx, heap, c);
    if (cf0 & KGHCF_HEAP) kghhchk(ctx, heap, 0);
  }
  heap->opc = 3;
  if (cls == KGHAL_RECR) {
    kghrcr *r = reinterpret_cast<kghrcr *>(c);
    // A recreatable chunk with LRU links is a candidate for the flush. It has to leave the LRU
    // before its memory is merged, or the flush would follow links into reused memory.
    if (r->lru.back) {
      kghlrud *l = lru_heap(ctx, heap, r)->lru;
      if (l) l->chg++;
      lst_rem(&r->lru);
      kghlog(KGHL_OFF, &r->lru.back);
      kghlog(KGHL_OFF, &r->lru.fwd);
      r->lru.back = r->lru.fwd = nullptr;
      if (l) {
        // Bit 0 of the section word tells which half of the LRU the chunk was counted in: set for
        // the recurrent part, clear for the transient part. The count does not go below zero.
        uint32_t *n = (r->sect & 1) ? &l->rcnt : &l->tcnt;
        kghlog(KGHL_U4O, n);
        if (*n) --*n;
      }
    }
  } else if (cls == KGHAL_MFREE) {
    kghmfr *m = reinterpret_cast<kghmfr *>(c);
    // A chunk bound to a mark is taken off it, so that kghrsp does not free it a second time.
    if (m->node.fwd) {
      lst_rem(&m->node);
      kghlog(KGHL_OFF, &m->node.back);
      kghlog(KGHL_OFF, &m->node.fwd);
      m->node.back = m->node.fwd = nullptr;
    }
  }
  size_t n = csz(h);
  uint32_t cf = PG(ctx)->cf;
  // Worked out before the merge, which may rewrite the header that leads to the successor.
  kghchk *after = clast(h) ? nullptr : cnext(c);
  kgh_unprotect_chunk(ctx, heap, c);
  kghfrmrg(ctx, nullptr, heap, c, n);
  gran_free_add(ctx, heap, c, (int64_t)n);
  stat_chunk(ctx, heap, 0, addr, n - hs, cls | (flags & 0x80008000u), comment);
  *slot = nullptr;
  if (cf) {
    if (after && !(cf & KGHCF_NOSUCC) && !cvalid(after->hdr)) herr(ctx, heap, 17147, after);
    // The chunk is already free at this point. Skipping the first KGH_MINCHK bytes keeps its
    // header and the list links that were just written.
    if ((cf & KGHCF_LEVEL) >= 2 && !(heap->flg & KGHF_NOFILL)) fill(cp(c) + KGH_MINCHK, 0xff, n - KGH_MINCHK);
  }
  heap->opc = 0;
}

// A free on a pool: the root hands it to the heap owning the granule; a
// shared heap takes its latch and records the caller's word, so a clean-up
// can tell a finished free (the word cleared) from an interrupted one.
void pool_fre(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment, bool logslot) {
  if (!*slot) return;
  if (kgh_is_root(heap)) {
    // The root owns no chunks itself; the granule of the address tells which duration heap does.
    // An address that belongs to no such heap is reported as a bad chunk.
    kghds *own = kgh_get_spds_by_chunk(ctx, heap, *slot);
    if (!own) herr(ctx, heap, 17112, *slot);
    heap = own;
  }
  if (heap->rec != 9 || !kghctx_has_latches(ctx)) return fre_body(ctx, heap, slot, flags, comment);
  unsigned idx = kgh_latch_idx(ctx, heap);
  kgh_latch_get(ctx, heap, idx, nullptr, ctx->kgsmsp_->kghla04_);
  kghre *re = kgh_rec_entry(ctx, idx);
  // The entry gets bits 16 to 23 of the flags, the caller's operation code, so a clean-up knows
  // for whom the free was made.
  re->opt = (flags >> 16) & 0xff;
  re->rtn = logslot ? slot : nullptr;
  fre_body(ctx, heap, slot, flags, comment);
  kgh_latch_rel(ctx, idx);
}
}  // namespace

void kghsfx(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment) {
  kghfre(ctx, heap, slot, flags | KGHAL_OPC_EXT, comment);
}

// Gives back the unused end of an allocation. *endslot points to the first byte not needed and is
// cleared when the work is done; null there means there is nothing to do. The cut is made at the
// next aligned position.
void kghfen(kgsmp *ctx, kghds *heap, void *addr, uint32_t cls, void **endslot, const char *comment) {
  char *endp = static_cast<char *>(*endslot);
  if (!endp) return;
  char *k = cp(addr) + KGH_ROUND((size_t)(endp - cp(addr)));
  if (endp < cp(addr)) herr(ctx, heap, 17154, addr);
  if ((cls & KGHAL_CLASS) == KGHAL_PERM && !(heap->flg & KGHF_PERMFRB)) {
    kghprm *p = heap->perm;
    char *usedend = p ? cp(p) + used_of(p) : nullptr;
    // Permanent memory can be shortened only at the end of the current permanent chunk. The
    // address and the cut must both lie inside its used part.
    if (!p || cp(addr) < cp(p) || cp(addr) > usedend || k > usedend) herr(ctx, heap, 17155, addr);
    size_t back = (size_t)(usedend - k);
    // Moves the used count back to the cut. Example with eight-byte words: used up to 1000,
    // allocation at 600, end at 701. The cut is at 600 + 104 = 704, and 296 bytes become free
    // again.
    p->used = (p->used & 0x80000000u) | (kghword)(k - cp(p));
    if (back) stat_chunk(ctx, heap, 0, addr, back, KGHAL_PERM, comment);
    *endslot = nullptr;
    return;
  }
  // Reached for permanent requests when the heap hands them out as freeable chunks, which
  // KGHF_PERMFRB records. They have a freeable header and are cut like one.
  uint32_t c2 = (cls & KGHAL_CLASS) == KGHAL_PERM ? KGHAL_FREEABLE : (cls & KGHAL_CLASS);
  uint32_t hs = hdrsz(c2);
  kghchk *c = reinterpret_cast<kghchk *>(cp(addr) - hs);
  if (misaligned(addr) || !cvalid(c->hdr)) herr(ctx, heap, 17114, c);
  if (c->hdr & KGH_JAVA) hnerr(ctx, heap, "kghfen1", c);
  char *cend = cp(c) + csz(c->hdr);
  if (k > cend) herr(ctx, heap, 17153, addr);
  if (k == cend) {
    *endslot = nullptr;
    return;
  }
  heap->opc = 3;
  // Nothing is kept, so the whole chunk is freed. A chunk reduced to its header would only tie up
  // memory.
  if (k == cp(addr)) {
    void *a = addr;
    kghfre(ctx, heap, &a, c2 | KGHAL_OPC_EXT, comment);
    *endslot = nullptr;
    return;
  }
  size_t back = (size_t)(cend - k);
  // A tail too small to carry a free chunk stays with the allocation. The caller's word is cleared
  // all the same, since nothing more can be given back.
  if (back > KGH_MINCHK) {
    kgh_unprotect_chunk(ctx, heap, c);
    kghtshrt(ctx, nullptr, heap, c, (size_t)(k - cp(c)), 1);
    stat_chunk(ctx, heap, 0, addr, back, c2, comment);
  }
  *endslot = nullptr;
  heap->opc = 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Free-space search and heap growth.

extern "C" {

// First fit over the buckets from first up to, but not including, end. The chunk found is still
// linked, and the caller has to unlink it. heap may be null, and then the class order of the last
// list is not used.
kghchk *kghsrch(kghds *heap, size_t size, kghbk *first, kghbk *end) {
  for (kghbk *b = first; b < end; ++b) {
    bool last = heap && b == bk_last(heap);
    // Nothing lies behind the last bucket, so the answer of the classed search is final, null
    // included.
    if (last && kgh_classed(heap)) return ix_find(heap, size);
    kghlst *head = &b->lst;
    int k = 0;
    for (kghlst *n = head->fwd; n != head; n = n->fwd) {
      kghchk *c = ofnode(n);
      if (csz(c->hdr) >= size) return c;
      // A long walk without a fit is the sign that the last list has grown too mixed. It is sorted
      // once, and this and later searches go by class.
      if (++k > kIxWalk && last && kgh_classable(heap)) {
        ix_sort(heap);
        return ix_find(heap, size);
      }
    }
  }
  return nullptr;
}

kghchk *kghsrch_best_fit(kghds *, size_t desired, size_t minsz, kghbk *first, kghbk *end) {
  for (kghbk *b = first; b < end; ++b) {
    kghlst *head = &b->lst;
    kghchk *cand = nullptr;
    size_t cs = 0;
    for (kghlst *n = head->fwd; n != head; n = n->fwd) {
      kghchk *c = ofnode(n);
      size_t s = csz(c->hdr);
      if (s < minsz) continue;
      if (!cand) {
        cand = c;
        cs = s;
      } else if ((s <= desired && s > cs) || (s > desired && s < cs)) {
        cand = c;
        cs = s;
      }
    }
    if (cand) return cand;
  }
  return nullptr;
}

// Lets the current permanent chunk give up free space at its end. The chunk returned is linked on
// a free list, like one found by a search. Null means that there is no permanent chunk or that its
// free end is too small.
kghchk *kghpmfal(kgsmp *ctx, void *rec, kghds *heap, size_t size) {
  kghprm *p = heap->perm;
  if (!p) return nullptr;
  size_t u = KGH_ROUND(used_of(p));
  size_t total = csz(p->hdr);
  size_t fr = total > u ? total - u : 0;
  if (fr < size || fr < KGH_MINCHK) return nullptr;
  size_t keep = u;
  // A small request takes half of a large free end, not all of it, so permanent allocations still
  // have room. Example: 8000 bytes with 1600 used has 6400 free; a request for 500 is below 800,
  // so 3200 go and the chunk keeps 4800. A request for 1000 would take all 6400.
  if (size < fr / 8) {
    size_t half = KGH_ROUND(fr / 2);
    if (half < KGH_MINCHK) half = KGH_MINCHK;
    keep = total - half;
  }
  kghchk *t = reinterpret_cast<kghchk *>(cp(p) + keep);
  kghtshrt(ctx, rec, heap, reinterpret_cast<kghchk *>(p), keep, 1);
  // The tail may have merged into a free successor; it starts at t either way.
  return t;
}

namespace {
// The oldest extent starts with the heap's first permanent chunk and a
// size-zero marker on the heap's first free list; the chunk also joins the
// heap's chain of permanent chunks.
kghchk *lay_first_perm(kghds *heap, kghext *x, char *pos, kghword rsv) {
  kghprm *p = reinterpret_cast<kghprm *>(pos);
  p->hdr = KGH_CLS_PERM | rsv | KGH_FIRSTPERM | KGH_MAGIC;
  p->prev = nullptr;
  p->next = nullptr;
  // The chunk counts as completely used, so permanent allocations never land on the marker that
  // lies inside it.
  p->used = KGH_FIRSTPERM;
  kghmkr *m = reinterpret_cast<kghmkr *>(p + 1);
  m->hdr = KGH_CLS_FREE | KGH_MAGIC;
  m->prev = nullptr;
  m->one = 1;
  m->zero = 0;
  m->ext = x;
  // Goes to the end of the first list. Its size of 0 can satisfy no request, and its place at the
  // end is what has_marker, ix_link and kghdsx_get_first_extent count on.
  lst_before(&kghbkt(heap)->lst, &m->node);
  if (!heap->perm) {
    kghlog(KGHL_HDO, &heap->perm);
    heap->perm = p;
  } else {
    // This chunk goes to the end of the chain, as the oldest one; kghprmalo puts newer chunks at
    // the front. kghrsp relies on newest first.
    kghprm *q = heap->perm;
    while (q->next) q = q->next;
    kghlog(KGHL_HDO, &q->next);
    q->next = p;
  }
  return reinterpret_cast<kghchk *>(p);
}
}  // namespace

// Turns the raw extent in nex into heap memory: header, the first permanent chunk if this is the
// heap's first extent, then one free chunk for the rest, which is filed and returned. A null nex
// gives null.
kghchk *kghaddex(kgsmp *ctx, void *, kghds *heap) {
  kghext *x = static_cast<kghext *>(heap->nex);
  if (!x) return nullptr;
  char *end = cp(x) + (heap->xsz & ~(size_t)(KGH_WORD - 1));
  bool first = heap->ext == nullptr;
  bool pool = heap->flg & KGHF_POOL;
  // Prepares the granule header before its flags are read below.
  if (pool) kgh_init_nwex(ctx, heap, x);
  else x->next = heap->ext;
  // A granule marked as reserved memory is reserved whole: every chunk laid
  // in it carries bit 27 and its free chunk goes on the reserved lists.
  kghword rsv = pool && (reinterpret_cast<kghnwex *>(x)->f2 & KGH_NW_RSVMEM) ? KGH_RSV : 0;
  char *pos = cp(x) + kgh_exthdr(heap);
  kghchk *prev = nullptr;
  if (first) {
    prev = lay_first_perm(heap, x, pos, rsv);
    pos += KGH_FIRSTPERM;
  }
  size_t fsz = (size_t)(end - pos);
  if (fsz > KGH_MAXCHK) herr(ctx, heap, 17152, x);
  kghchk *f = reinterpret_cast<kghchk *>(pos);
  // The free chunk takes all that is left and carries the last bit, which stops merges and walks
  // at the extent's end.
  f->hdr = KGH_CLS_FREE | rsv | KGH_LAST | fsz | KGH_MAGIC;
  f->prev = prev;
  file_free(heap, f, fsz);
  // Only a granule of this pool counts its free bytes in its own header; an
  // extent taken from another heap may lie anywhere, even outside granules.
  if (pool) {
    size_t g = kghsgp(ctx)->gransz;
    if (g && reinterpret_cast<uintptr_t>(x) % g == 0) gran_free_add(ctx, heap, x, (int64_t)fsz);
  } else {
    x->heap = heap;
  }
  // The extent is put on the list before nex is cleared. In between both words name it, and
  // kghungex takes nex == ext as "already linked" and does not give the extent back.
  kghlog(KGHL_HDO, &heap->ext);
  heap->ext = x;
  kghlog(KGHL_HDO, &heap->nex);
  heap->nex = nullptr;
  return f;
}

namespace {
// Growth of a pool heap: a granule already in nex (left by an undone
// growth) is linked at once, else the host hands one over. The log so far
// is committed first, and again once the granule is linked: each step
// leaves the heap whole.
kghchk *pool_gex(kgsmp *ctx, void *rec, kghds *heap, size_t m, uintptr_t key) {
  kghre *re = kghrlog_;
  // A pool heap may grow only while its latch is held, since other processes use the same lists.
  if (heap->rec == 9 && kghctx_has_latches(ctx) && PG(ctx)->hla == 255) herr(ctx, heap, 17121, heap);
  if (kgh_is_root(heap)) return nullptr;
  // Setting the four counters to zero empties the log: the steps so far are final and a later undo
  // no longer touches them.
  if (re) re->szon = re->u4on = re->hdon = re->offn = 0;
  heap->opc = 1;
  // kghgex has already added the plain extent header. A granule has its own, larger or not, so the
  // one is taken off and the other added.
  size_t need = m - KGH_EXTHDR + KGH_NWEXHDR;
  if (!heap->nex && !kgh_pool_getgran(ctx, heap, need, key)) {
    heap->opc = 2;
    return nullptr;
  }
  kghchk *f = kghaddex(ctx, rec, heap);
  if (re) re->szon = re->u4on = re->hdon = re->offn = 0;
  heap->opc = 2;
  return f;
}
}  // namespace

bool kgh_pool_getgran(kgsmp *ctx, kghds *heap, size_t m, uintptr_t key) {
  size_t g = kghsgp(ctx)->gransz;
  // A granule is handed out whole, so a request that does not fit into one cannot be met here. The
  // callback is found through the root's alt; it fills in xsz and nex.
  kghds *root = kgh_pool_root(heap);
  if (!g || m > g || !root) return false;
  kghextalo_t fn = reinterpret_cast<kghextalo_t>(mem_word(ctx, root->alt == KGH_NOALT ? -1 : root->alt));
  if (!fn) return false;
  // Bits 28 and 29 mean growth and report to the host: no subpool bits here.
  uint32_t fl = kghdurflag[heap->dur <= 4 ? heap->dur : 0] | KGHAL_FREEABLE;
  void *got = fn(ctx, root, g, g, &heap->xsz, &heap->nex, fl, key, heap->name);
  // An answer counts only if nex was filled as well. Clearing it otherwise keeps a half-finished
  // growth from being linked later.
  if (!got || !heap->nex) {
    heap->nex = nullptr;
    return false;
  }
  return true;
}

// Adds an extent of at least m and preferably d usable bytes, and returns its free chunk, which is
// already filed. Null means that neither the parent nor the host had the memory; it is left to the
// caller to flush, retry or report.
kghchk *kghgex(kgsmp *ctx, void *rec, kghds *heap, size_t m, size_t d, uintptr_t key, int) {
  if (!(heap->flg & KGHF_INIT)) herr(ctx, heap, 17113, heap);
  kghpg_t *pg = PG(ctx);
  if (!pg->curcmt) pg->curcmt = heap->name;
  m += KGH_EXTHDR;
  d += KGH_EXTHDR;
  bool first = heap->ext == nullptr;
  // Later extents have the heap's extent size as their goal, so heaps with many small requests
  // grow in reasonable steps. With KGHF2_MINEXT that size is also the least that is accepted.
  if (!first) {
    if (d < heap->extsz) d = heap->extsz;
    if (m < KGH_MINGROW) m = KGH_MINGROW;
    if ((heap->fl2 & KGHF2_MINEXT) && m < heap->extsz) m = heap->extsz;
  } else {
    size_t n = heap->extsz;
    if (heap->fl2 & KGHF2_STDEXT) {
      // Every heap in the chain that has no extent yet will need its own overhead out of the same
      // memory. One slack is taken off for each, so the request still fits into the extent the
      // parent is about to get.
      for (kghds *w = heap; w && w->parent && !w->ext; w = w->parent)
        if (n > KGH_SUBEXT_SLACK) n -= KGH_SUBEXT_SLACK;
      if (d < n) d = n;
      if (m < n) m = n;
    } else {
      if (n > KGH_SUBEXT_SLACK) n -= KGH_SUBEXT_SLACK;
      if (d < n) d = n;
      if ((heap->fl2 & KGHF2_MINEXT) && m < n) m = n;
    }
    if (m < KGH_MINGROW_FIRST) m = KGH_MINGROW_FIRST;
    // The first extent must also hold the permanent chunk laid at its front, otherwise the free
    // chunk behind it would be too small for the request.
    m += KGH_FIRSTPERM;
  }
  if (d < m) d = m;
  m = KGH_ROUND(m);
  d = KGH_ROUND(d);
  if (heap->flg & KGHF_POOL) return pool_gex(ctx, rec, heap, m, key);
  // Before a growth beyond the usual size, wholly empty extents go back, so the parent can merge
  // them into something large enough. Private heaps only, as kghfrempty refuses others.
  if (m > heap->extsz && heap->rec == 0) kghfrempty(ctx, heap);
  heap->opc = 1;
  // The first extent is a recreatable chunk of the parent. That gives the whole sub-heap a pin and
  // a place on the parent's LRU, so a flush can free it. Later extents are ordinary freeable
  // chunks that go with it.
  uint32_t cls = first ? KGHAL_RECR : KGHAL_FREEABLE;
  if (heap->flg & KGHF_PGALN) cls |= KGHAL_PGALN;
  if (heap->parent) {
    kghds *par = heap->parent;
    uint32_t fl = ((uint32_t)heap->spn << 28) | kghdurflag[heap->dur <= 4 ? heap->dur : 0] | cls |
                  KGHAL_OPC_EXT | KGHAL_SUBEXT;
    // The address goes straight into nex, so a clean-up can find the extent even if the next step
    // is not reached. KGHAL_SUBEXT makes kghalo return null on shortage rather than report it for
    // this heap.
    void *got = kghalo(ctx, par, d, m, &heap->xsz, &heap->nex, fl, key, heap->name);
    if (!got) {
      heap->xsz = par->xsz;
      heap->opc = 2;
      return nullptr;
    }
    if (!first) {
      *static_cast<kghword *>(got) = 0;
      // An extent's chunk header has the parent's address in its comment word, not text. Code that
      // prints comments must not treat it as a string.
      reinterpret_cast<kghfrb *>(cp(got) - KGH_FRBHDR)->cmt = reinterpret_cast<const char *>(par);
    }
  } else {
    kghextalo_t fn = reinterpret_cast<kghextalo_t>(mem_word(ctx, heap->alt == KGH_NOALT ? -1 : heap->alt));
    void *got = fn ? fn(ctx, nullptr, d, m, &heap->xsz, &heap->nex, cls, key, heap->name) : nullptr;
    if (!got || !heap->nex) {
      heap->nex = nullptr;
      heap->opc = 2;
      return nullptr;
    }
    if (heap->xsz < m) {   // the host gave less than asked: give it back
      kghextfre_t rf = reinterpret_cast<kghextfre_t>(mem_word(ctx, heap->alt + (long)sizeof(void *)));
      if (rf) rf(ctx, nullptr, &heap->nex, cls, heap->name);
      heap->nex = nullptr;
      heap->opc = 2;
      return nullptr;
    }
  }
  stat_ext(ctx, heap, 1, heap->nex, heap->xsz, cls);
  kghchk *f = kghaddex(ctx, rec, heap);
  // The first extent arrives pinned. For this kind of heap it is unpinned at once, so the sub-heap
  // is on the parent's LRU from its first allocation on.
  if (heap->het == kghsub && heap->ext && !heap->ext->next) kghuph(ctx, heap, heap->owner, nullptr);
  heap->opc = 2;
  return f;
}

// Finds a linked free chunk of at least M bytes and if possible D. The order is cheap to dear: the
// lists, the tail of the permanent chunk, the reserved list for large requests, a new extent, and
// finally flushing recreatable chunks. Null means all of that failed.
kghchk *kghfnd(kgsmp *ctx, void *rec, kghds *heap, size_t D, size_t M, uintptr_t key, kghds **found_in) {
  if (found_in) *found_in = heap;
  kghbk *bk = kghbkt(heap);
  kghbk *end = bk + heap->nbk;
  kghbk *bm = bkt_of(heap, M);
  // A heap that answers null searches its lists only for a size range, even when empty.
  if ((heap->fl2 & KGHF2_NOFAIL) && M != D) return kghsrch(heap, M, bm, end);
  if (!heap->ext) return kghgex(ctx, rec, heap, M, D, key, 0);
  kghbk *bd = bkt_of(heap, D);
  kghchk *c = kghsrch(heap, M, bd, bd + 1);
  if (c) return c;
  kghbk *from = bm;
  // With M equal to D the bucket of D has just been searched, so the search goes on behind it. In
  // a range request M may belong to an earlier bucket, and the search starts there.
  if (M == D) from = (bd == end - 1) ? bd : bd + 1;
  c = kghsrch(heap, M, from, end);
  if (c) return c;
  kghprm *p = heap->perm;
  if (p && csz(p->hdr) >= KGH_ROUND(used_of(p)) + M) {
    c = kghpmfal(ctx, rec, heap, M);
    if (c && csz(c->hdr) >= M) return c;
  }
  kghlrud *l = heap->lru;
  // Reserved memory is tried only for requests above the reserved minimum, and here only when the
  // last reserved bucket is the right one. Smaller requests would use up the large pieces kept for
  // this purpose.
  if (l && l->rsvmin && M > l->rsvmin && l->nrbk && M > l->rbk[l->nrbk - 1].minsz) {
    kghbk *lb = &l->rbk[l->nrbk - 1];
    if (kghsrch(heap, M, lb, lb + 1)) {
      c = kghsrch_best_fit(heap, D, M, lb, lb + 1);
      if (c) return c;
    } else {
      l->bfmiss = 1;
    }
  }
  c = kghgex(ctx, rec, heap, M, D, key, 0);
  if (c) return c;
  if (!l) return nullptr;
  if (l->rsvmin && M > l->rsvmin && l->nrbk) {
    // Growth has failed, so a large request now looks through the reserved lists. Passing end as
    // first and end skips the ordinary lists, which have been searched already.
    l->rpcnt++;
    c = kgh_rescan_freelist(ctx, heap, rec, M, end, end, key, nullptr, l, 0, 0);
    if (c) return c;
    l->rmcnt++;
    l->rmlast = (uint32_t)M;
    if (M > l->rmmax) l->rmmax = (uint32_t)M;
  }
  // Above this limit a flush is not attempted: freeing many small objects seldom yields a large
  // piece. The failure is only counted.
  if (M < l->flushlim) {
    kghbk *fb = bm < bd ? bm : bd;
    c = kghfrunp(ctx, heap, M, fb, end, nullptr, nullptr);
    if (c) return c;
    l->ffcnt++;
    l->fflast = (uint32_t)M;
  } else {
    l->oscnt++;
    l->oslast = (uint32_t)M;
  }
  return nullptr;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Allocation.

namespace {

// Takes memory from the current permanent chunk when it has room.
inline void *perm_take(kghprm *p, size_t size, size_t minsz, size_t *usable) {
  // Advances the used count and returns the old end. With 1000 bytes, 900 used, a size of 200 and
  // a minimum of 80, the caller gets 100, and usable tells it so. Null means that less than the
  // minimum is left.
  size_t u = KGH_ROUND(used_of(p));
  size_t total = csz(p->hdr);
  size_t fr = total > u ? total - u : 0;
  if (fr < minsz || fr == 0) return nullptr;
  size_t t = size < fr ? size : fr;
  kghlog(KGHL_HDO, &p->used);
  p->used = (p->used & 0x80000000u) | (u + t);
  if (usable) *usable = t;
  return cp(p) + u;
}

// Makes room for permanent memory: absorbs a free successor, or starts a
// new permanent chunk in a free chunk found for it.
void *kghprmalo(kgsmp *ctx, void *rec, kghds *heap, size_t size, size_t minsz, size_t *usable, uintptr_t key) {
  // A round is repeated because kghfnd can flush or grow the heap, and either may install another
  // permanent chunk meanwhile. Four rounds bound the effort.
  for (int round = 0; round < 4; ++round) {
    kghprm *cur = heap->perm;
    if (cur && !clast(cur->hdr) && !is_first_perm(cur)) {
      // A permanent chunk followed by free space simply grows over it. The first permanent chunk
      // is left out, since it must keep its fixed size for is_first_perm.
      kghchk *nx = cnext(reinterpret_cast<kghchk *>(cur));
      if (cfree(nx->hdr) && csz(nx->hdr) + prm_free(cur) >= minsz) {
        size_t ns = csz(nx->hdr);
        fl_unlink(heap, nx, ns);
        kghword nh = nx->hdr;
        if (!clast(nh)) {
          kghchk *n2 = reinterpret_cast<kghchk *>(cp(nx) + ns);
          kghlog(KGHL_HDO, &n2->prev);
          n2->prev = reinterpret_cast<kghchk *>(cur);
        }
        kghlog(KGHL_SZO, &nx->hdr);
        kghlog(KGHL_HDO, &nx->prev);
        // The swallowed header is wiped, as its bytes are now permanent memory that may be handed
        // out and must not look like a chunk.
        nx->hdr = 0;
        nx->prev = nullptr;
        kghlog(KGHL_SZO, &cur->hdr);
        cur->hdr = (cur->hdr & ~(kghword)(KGH_SZ_MASK | KGH_LAST | KGH_RSV)) | (nh & (KGH_LAST | KGH_RSV)) |
                   (csz(cur->hdr) + ns);
        return perm_take(cur, size, minsz, usable);
      }
    }
    // Allocation uses only the newest permanent chunk, so free space in an older one would be lost
    // until the heap goes. It is returned to the free lists before a new chunk is started.
    if (cur && prm_free(cur) > KGH_MINCHK) {
      kghtshrt(ctx, rec, heap, reinterpret_cast<kghchk *>(cur), KGH_ROUND(used_of(cur)), 1);
    }
    // Asks for half an extent at least, so that following small requests are served from the same
    // chunk; need remains the smallest size that will do.
    size_t half = KGH_ROUND((size_t)heap->extsz / 2);
    size_t want = (size > half ? size : half) + KGH_PRMHDR;
    size_t need = minsz + KGH_PRMHDR;
    if (want < need) want = need;
    kghchk *f = kghfnd(ctx, rec, heap, want, need, key, nullptr);
    if (!f) return nullptr;
    // The search itself has changed the current permanent chunk, and the new one has room. The
    // next round uses it, and the chunk just found stays free on its list.
    if (heap->perm && prm_free(heap->perm) > KGH_MINCHK && heap->perm != cur) continue;
    size_t fs = csz(f->hdr);
    fl_unlink(heap, f, fs);
    kghprm *p = reinterpret_cast<kghprm *>(f);
    kghlog(KGHL_SZO, &p->hdr);
    kghlog(KGHL_HDO, &p->next);
    kghlog(KGHL_HDO, &p->used);
    kghlog(KGHL_HDO, &heap->perm);
    // The free chunk becomes permanent as a whole, without a split. What the request leaves over
    // serves the next ones through perm_take.
    p->hdr = KGH_CLS_PERM | (f->hdr & (KGH_RSV | KGH_LAST)) | fs | KGH_MAGIC;
    p->next = heap->perm;
    heap->perm = p;
    size_t u = size + KGH_PRMHDR < fs ? size + KGH_PRMHDR : fs;
    p->used = u;
    if (usable) *usable = u - KGH_PRMHDR;
    return p + 1;
  }
  return nullptr;
}

[[noreturn, gnu::noinline, gnu::cold]] void bad_size(kgsmp *ctx, kghds *heap, const char *fn, const char *name,
                                                    size_t size) {
  trc(ctx, "%s bad size 0x%08lx\n", fn, (unsigned long)size);
  hnerr(ctx, heap, name, heap);
}

[[gnu::noinline]] void alf_checks(kgsmp *ctx, kghds *heap, size_t size, uint32_t cf) {
  if (size == 0 && (cf & KGHCF_ZEROERR)) herr(ctx, heap, 17146, heap);
  // The private routines take no latch, so a shared heap is refused. At level 4 these tests are
  // relaxed, and a shared heap may even be used while a latch is held.
  if (heap->rec == 9 && (cf & KGHCF_LEVEL) < 4) herr(ctx, heap, 17107, heap);
  if (PG(ctx)->hla != 255 && !(heap->rec == 9 && (cf & KGHCF_LEVEL) >= 4)) herr(ctx, heap, 17105, heap);
}

inline void fill_new(uint32_t cf, void *p, size_t n, bool zero) {
  if (zero) memset(p, 0, n);
  else if ((cf & KGHCF_LEVEL) >= 2) fill(p, 0xff, n);
}

}  // namespace

extern "C" {

namespace {
void *alo_body(kgsmp *ctx, kghds *heap, size_t size, size_t minsz, size_t *usable, void **slot, uint32_t flags,
               uintptr_t key, const char *comment, bool mayfail);
void *pool_alo(kgsmp *ctx, kghds *heap, size_t size, size_t minsz, size_t *usable, void **slot, uint32_t flags,
               uintptr_t key, const char *comment);
}  // namespace

void *kghalo(kgsmp *ctx, kghds *heap, size_t size, size_t minsz, size_t *usable, void **slot,
             uint32_t flags, uintptr_t key, const char *comment) {
  if (__builtin_expect(heap->flg & KGHF_POOL, 0)) return pool_alo(ctx, heap, size, minsz, usable, slot, flags, key, comment);
  return alo_body(ctx, heap, size, minsz, usable, slot, flags, key, comment, false);
}

namespace {
void *alo_body(kgsmp *ctx, kghds *heap, size_t size, size_t minsz, size_t *usable, void **slot, uint32_t flags,
               uintptr_t key, const char *comment, bool mayfail) {
  // Shared by all allocation classes: it checks the request, adds header and rounding, finds a
  // chunk, trims it, writes the class header and tells the statistics. mayfail makes it return
  // null where it would otherwise report a shortage.
  uint32_t cls = flags & KGHAL_CLASS;
  if (cls < KGHAL_PERM || cls > KGHAL_MFREE ||
      (cls == KGHAL_PERM && (flags & (KGHAL_PGALN | KGHAL_JAVA))) ||
      ((cls == KGHAL_RECR || cls == KGHAL_MFREE) && (flags & KGHAL_JAVA)))
    herr(ctx, heap, 17103, heap);
  // The caller's word must be empty, because a clean-up reads a filled word as "the caller got its
  // memory".
  if (slot && *slot) hnerr(ctx, heap, "KGHALO4", slot);
  kghpg_t *pg = PG(ctx);
  uint32_t cf = pg->cf;
  // At check level 4 permanent requests become freeable chunks, so each has its own header to
  // check. The heap remembers it, because kghfen must then treat them as chunks.
  if (cls == KGHAL_PERM && (cf & KGHCF_LEVEL) >= 4) {
    cls = KGHAL_FREEABLE;
    heap->flg |= KGHF_PERMFRB;
  }
  bool subext = (flags & KGHAL_TYPE) == KGHAL_SUBEXT;
  // This value stands for "no less than size", the usual case.
  if (minsz == 0x7fffffff) minsz = size;
  if (flags & KGHAL_JAVA) {
    if (size != 4032 || minsz != 4032) hnerr(ctx, heap, "KGHALO1", heap);
    if (cls != KGHAL_FREEABLE) hnerr(ctx, heap, "KGHALO3", heap);
  }
  uint32_t hs = hdrsz(cls);
  bool pgaln = (flags & KGHAL_PGALN) != 0;
  bool guard = false;
  if (cls != KGHAL_PERM) {
    // A page-aligned chunk is carved out of one with a page and a free chunk's
    // room to spare at either end (and a sub-heap extent's header in front);
    // a guarded one the same, its last page then protected.
    size_t extra = 0;
    if (pgaln) {
      extra = 2 * (size_t)pg->pgsz + 2 * KGH_MINCHK + (cls == KGHAL_RECR && subext ? KGH_EXTHDR : 0);
    } else if (!subext && ((cf & KGHCF_PROTALL) || ((cf & KGHCF_PROTPGA) && kghispga(ctx, heap))) &&
               kgh_selective_overrun_protect(ctx, heap, comment)) {
      extra = 2 * (size_t)pg->pgsz + 2 * KGH_MINCHK;
      guard = true;
    }
    // minsz is tested before anything is added to it. With a huge value the sum would wrap and
    // pass the second test.
    if (minsz > KGH_MAXCHK || KGH_ROUND(minsz + extra) + hs > KGH_MAXCHK) {
      trc(ctx, "kghalo bad size 0x%08lx\n", (unsigned long)minsz);
      hnerr(ctx, heap, "KGHALO2", heap);
    }
    minsz = KGH_ROUND(minsz + extra) + hs;
    // size is only a wish, so it is cut to the limit and not refused. The error is left to minsz.
    if (size > KGH_MAXCHK) size = KGH_MAXCHK;
    size = KGH_ROUND(size + extra) + hs;
    if (minsz < KGH_MINCHK) {
      minsz = KGH_MINCHK;
      if (size <= KGH_MINCHK) size = KGH_MINCHK;
    }
    if (size > KGH_MAXCHK) size = KGH_MAXCHK & ~(size_t)(KGH_WORD - 1);
    if (minsz > size) herr(ctx, heap, 17176, heap);
  } else {
    if (minsz > size) herr(ctx, heap, 17176, heap);
    if (size > KGH_MAXCHK) {
      trc(ctx, "kghalo bad size 0x%08lx\n", (unsigned long)size);
      hnerr(ctx, heap, "KGHALO2", heap);
    }
    // A request for 0 bytes still gets one word, so every allocation has an address of its own.
    size = size ? KGH_ROUND(size) : KGH_WORD;
    minsz = minsz ? KGH_ROUND(minsz) : KGH_WORD;
  }
  // Kept for error texts and the flush record. A sub-heap's extent does not replace it, so the
  // reports name the request that started the chain.
  if (!subext) pg->curcmt = comment;
  if (cf & KGHCF_HEAP) kghhchk(ctx, heap, 0);
  if (flags & KGHAL_JAVA) {
    // One whole page per allocation, from the java pool or the host.
    for (;;) {
      size_t xs = 0;
      void *res = kghgjex(ctx, heap->rec == 9 ? kghrlog_ : nullptr, heap, (flags >> 28) & 7, &xs, key, nullptr, flags);
      if (res) {
        fill_new(cf, res, KGH_JPAYLOAD, flags & KGHAL_ZERO);
        stat_chunk(ctx, heap, 1, res, KGH_JPAYLOAD, KGHAL_FREEABLE | (flags & 0x80008000u), comment);
        if (usable) *usable = KGH_JPAYLOAD;
        if (slot) *slot = res;
        return res;
      }
      if ((heap->fl2 & KGHF2_NOFAIL) || mayfail) return nullptr;
      kghnospc(ctx, heap, KGH_JPAYLOAD, comment, flags);
    }
  }
  for (;;) {
    heap->opc = 2;
    void *res = nullptr;
    size_t got = 0;
    if (cls == KGHAL_PERM) {
      if (heap->perm) res = perm_take(heap->perm, size, minsz, &got);
      if (!res) res = kghprmalo(ctx, nullptr, heap, size, minsz, &got, key);
      if (res) {
        gran_free_add(ctx, heap, res, -(int64_t)got);
        stat_chunk(ctx, heap, 1, res, got, KGHAL_PERM | (flags & 0x80008000u), comment);
        fill_new(cf, res, got, flags & KGHAL_ZERO);
      }
    } else {
      kghchk *c = kghfnd(ctx, nullptr, heap, size, minsz, key, nullptr);
      if (c) {
        // The chunk leaves its list while its header still shows the size it was filed under; the
        // split and the new header come afterwards.
        fl_unlink(heap, c, csz(c->hdr));
        // Its own links are overwritten below: an undo must get them back.
        kghlog(KGHL_OFF, &cnode(c)->back);
        kghlog(KGHL_OFF, &cnode(c)->fwd);
        size_t fs = csz(c->hdr);
        // The end of the chunk is used and the front stays free. A rest of KGH_MINCHK or less is
        // not split off, so the caller may get slightly more than asked, which usable reports.
        if (fs > size && fs - size > KGH_MINCHK) {
          c = kghbshrt(ctx, nullptr, heap, c, size, 0);
          fs = size;
        }
        if (pgaln || guard) {
          // Off the free list it must not look free to the merges of the carving.
          kghlog(KGHL_SZO, &c->hdr);
          c->hdr = (c->hdr & ~(kghword)KGH_CLS_MASK) | KGH_CLS_FREEABLE;
          c = pgaln ? kghpgaln(ctx, nullptr, heap, c, hs, cls, flags) : kghprend(ctx, nullptr, heap, c);
          fs = csz(c->hdr);
        }
        // Only the reserved bit and the last bit outlive the change of class; both describe the
        // chunk's place in memory and not its use.
        kghword keep = c->hdr & (KGH_RSV | KGH_LAST);
        gran_free_add(ctx, heap, c, -(int64_t)fs);
        kghlog(KGHL_SZO, &c->hdr);
        switch (cls) {
          case KGHAL_FREEABLE:
            c->hdr = KGH_CLS_FREEABLE | keep | fs | KGH_MAGIC;
            reinterpret_cast<kghfrb *>(c)->cmt = comment;
            break;
          case KGHAL_RECR: {
            kghrcr *r = reinterpret_cast<kghrcr *>(c);
            r->hdr = KGH_CLS_RECR | keep | fs | KGH_MAGIC;
            r->lru.back = r->lru.fwd = nullptr;
            r->latch = nullptr;
            r->sect = 0;
            r->type = (uint16_t)(flags & KGHAL_TYPE);
            // A new recreatable chunk starts pinned and without LRU links, so the flush cannot see
            // it until its owner calls kghupr.
            r->pin = KGH_PIN_PINNED;
            r->spare = 0;
            break;
          }
          default: {
            kghmfr *m = reinterpret_cast<kghmfr *>(c);
            m->hdr = KGH_CLS_MFREE | keep | fs | KGH_MAGIC;
            m->node.back = m->node.fwd = nullptr;
            m->cmt = comment;
            break;
          }
        }
        if ((cf & KGHCF_LEVEL) > 2) kghchchk(ctx, heap, c);
        res = cp(c) + hs;
        // The guard page at the end is not counted as usable and not filled.
        got = fs - hs - (guard ? pg->pgsz : 0);
        fill_new(cf, res, got, flags & KGHAL_ZERO);
        // This word will hold the address of the sub-heap. Until the extent is linked it is null,
        // and walkers such as each_subheap and kghfrx pass over it.
        if (cls == KGHAL_RECR && subext) *static_cast<kghword *>(res) = 0;
        stat_chunk(ctx, heap, 1, res, got, cls | (flags & 0x80008000u), comment);
      }
    }
    if (res) {
      if (usable) *usable = got;
      if (slot) *slot = res;
      return res;
    }
    if (heap->fl2 & KGHF2_NOFAIL) return nullptr;
    if (subext || mayfail) return nullptr;
    // kghnospc comes back only if the pool was able to grow; otherwise it raises an error. So the
    // loop tries again with new memory and does not spin on a full heap.
    kghnospc(ctx, heap, cls == KGHAL_PERM ? minsz + KGH_PRMHDR : minsz, comment, flags);
  }
}

// An allocation on a pool: the root picks the subpool and duration; a
// round-robin choice tries every subpool before reporting. A shared heap
// is changed under its subpool latch, its stores logged, the caller's word
// recorded so a clean-up can tell whether the caller got the memory.
void *latched_alo(kgsmp *ctx, kghds *heap, size_t size, size_t minsz, size_t *usable, void **slot, uint32_t flags,
                  uintptr_t key, const char *comment, bool mayfail) {
  if (heap->rec != 9 || !kghctx_has_latches(ctx))
    return alo_body(ctx, heap, size, minsz, usable, slot, flags, key, comment, mayfail);
  // The latch comes first, then the recovery entry is filled: the entry belongs to the latch index
  // and may be written only by its holder.
  unsigned idx = kgh_latch_idx(ctx, heap);
  kgh_latch_get(ctx, heap, idx, nullptr, ctx->kgsmsp_->kghla03_);
  kghre *re = kgh_rec_entry(ctx, idx);
  re->opt = (flags >> 16) & 0xff;
  re->rtn = slot;
  void *res = alo_body(ctx, heap, size, minsz, usable, slot, flags, key, comment, mayfail);
  kgh_latch_rel(ctx, idx);
  return res;
}

void *pool_alo(kgsmp *ctx, kghds *heap, size_t size, size_t minsz, size_t *usable, void **slot, uint32_t flags,
               uintptr_t key, const char *comment) {
  // Tested before a latch is taken, so this error is raised with nothing held.
  if (slot && *slot) hnerr(ctx, heap, "KGHALO4", slot);
  if (!kgh_is_root(heap)) return latched_alo(ctx, heap, size, minsz, usable, slot, flags, key, comment, false);
  kghds *root = heap;
  bool rr = false;
  heap = kgh_pool_pick(ctx, root, flags, key, &rr);
  if (!heap) herr(ctx, root, 17100, root);
  uint32_t tries = rr ? kgh_pool_nsp(root) : 1;
  for (uint32_t t = 1;; ++t) {
    // Only the last try may report a shortage. The earlier ones return null and let the next
    // subpool have its turn.
    bool last = t >= tries;
    void *res = latched_alo(ctx, heap, size, minsz, usable, slot, flags, key, comment, !last);
    if (res || last) return res;
    // The subpool choice and the key are taken out of the request, so the pick is free to move on
    // to another subpool.
    heap = kgh_pool_pick(ctx, root, flags & ~(KGHAL_SUBPOOL | 0x70000000u), 0, &rr);
  }
}
}  // namespace

namespace {

// First fit from the bucket of the size through the last; the chunk stays linked.
// A list whose bound is below the need cannot serve it and is skipped; a
// list walked to its end without a fit gets its true largest size as bound.
[[gnu::always_inline]] inline kghchk *alf_list(kghds *heap, kghbk *b, size_t need, kghbk **in) {
  // The marker's size of 0 neither fits nor raises the maximum. On success the chunk is still
  // linked, and in tells alf_carve which bucket it was found in.
  kghlst *head = &b->lst;
  size_t most = 0;
  int k = 0;
  for (kghlst *n = head->fwd; n != head; n = n->fwd) {
    size_t s = csz(ofnode(n)->hdr);
    if (s >= need) {
      *in = b;
      return ofnode(n);
    }
    if (s > most) most = s;
    if (__builtin_expect(++k > kIxWalk, 0) && b == bk_last(heap) && kgh_classable(heap)) {
      ix_sort(heap);
      *in = b;
      return ix_find(heap, need);
    }
  }
  // The whole list has been seen, so the bound becomes exact. An empty list gets 0, which also
  // clears its summary bit, and later searches pass it by.
  bk_setmax(heap, b, most);
  return nullptr;
}

// With at most 32 buckets the summary bits lead straight to the lists worth
// a look.
[[gnu::always_inline]] inline kghchk *alf_search(kghds *heap, size_t need, kghbk **in) {
  kghbk *bk = kghbkt(heap);
  kghbk *b = bkt_of(heap, need);
  kghbk *last = bk + heap->nbk - 1;
  if (kgh_classed(heap)) {
    // The last list is searched by class; the ones before it as they are.
    if (b == last) {
      *in = b;
      return ix_find(heap, need);
    }
    if (b->maxsz >= need)
      if (kghchk *c = alf_list(heap, b, need, in)) return c;
    for (++b; b < last; ++b) {
      if (b->maxsz < need) continue;
      if (kghchk *c = alf_list(heap, b, need, in)) return c;
    }
    *in = last;
    return ix_find(heap, need);
  }
  // The size's own bucket first: most requests end there.
  if (b->maxsz >= need)
    if (kghchk *c = alf_list(heap, b, need, in)) return c;
  unsigned i = (unsigned)(b - bk) + 1;
  if (heap->nbk <= 32) {
    // The mask drops the buckets already covered, and m &= m - 1 moves on to the next set bit.
    // With i = 3 and lists 0x2A (bits 1, 3 and 5), the loop visits buckets 3 and 5.
    for (uint32_t m = i < 32 ? heap->lists & (~0u << i) : 0; m; m &= m - 1) {
      b = bk + __builtin_ctz(m);
      if (b->maxsz < need) continue;
      if (kghchk *c = alf_list(heap, b, need, in)) return c;
    }
    return nullptr;
  }
  for (kghbk *end = bk + heap->nbk; ++b < end;) {
    if (b->maxsz < need) continue;
    if (kghchk *c = alf_list(heap, b, need, in)) return c;
  }
  return nullptr;
}

// Takes a freeable chunk of need bytes out of a linked free chunk: the tail
// when the rest is worth keeping, the front then staying free at the front
// of its list (where it often is already), else the whole chunk.
[[gnu::always_inline]] inline kghchk *alf_carve(kghds *heap, kghchk *c, kghbk *in, size_t need,
                                                const char *comment) {
  // Example: 200 bytes wanted from a free chunk of 1000. The front keeps 800 and stays linked, the
  // tail 800 bytes in becomes the allocation. Because the front does not move, its links often
  // need no change at all.
  kghword h = c->hdr;
  size_t fs = csz(h);
  kghchk *t = c;
  if (ix_listed(heap, c, fs)) {
    if (fs - need > KGH_MINCHK) {
      size_t front = fs - need;
      // A front of another class leaves the list before its header changes.
      bool move = kgh_size_class(front) != kgh_size_class(fs) || (front < bk_last(heap)->minsz && heap->nbk > 1);
      // The unlink reads the class from the header, so it must run before the smaller size is
      // written below.
      if (move) ix_unlink(heap, c, fs);
      t = reinterpret_cast<kghchk *>(cp(c) + front);
      t->prev = c;
      if (!clast(h)) reinterpret_cast<kghchk *>(cp(c) + fs)->prev = t;
      t->hdr = KGH_CLS_FREEABLE | (h & (KGH_RSV | KGH_LAST)) | need | KGH_MAGIC;
      c->hdr = KGH_CLS_FREE | (h & KGH_RSV) | front | KGH_MAGIC;
      if (move) file_free(heap, c, front);
    } else {
      ix_unlink(heap, c, fs);
      c->hdr = KGH_CLS_FREEABLE | (h & (KGH_RSV | KGH_LAST)) | fs | KGH_MAGIC;
    }
  } else if (fs - need > KGH_MINCHK) {
    size_t front = fs - need;
    t = reinterpret_cast<kghchk *>(cp(c) + front);
    t->prev = c;
    if (!clast(h)) reinterpret_cast<kghchk *>(cp(c) + fs)->prev = t;
    t->hdr = KGH_CLS_FREEABLE | (h & (KGH_RSV | KGH_LAST)) | need | KGH_MAGIC;
    c->hdr = KGH_CLS_FREE | (h & KGH_RSV) | front | KGH_MAGIC;
    // The lists for reserved memory are not in the heap's bucket array, so in says nothing about
    // them. The front is unlinked and filed again by its size.
    if (__builtin_expect((h & KGH_RSV) != 0, 0)) {
      lst_rem(cnode(c));
      file_free(heap, c, front);
    } else {
      // The front shrank: its bucket is the one it was found in or an earlier one.
      kghbk *fb = in && (in == kghbkt(heap) || front >= in->minsz) ? in : bkt_of(heap, front);
      // If the front is already first on its list, nothing is relinked. The bound may then be
      // larger than needed, which costs a useless look at most and is put right by alf_list.
      if (fb->lst.fwd != cnode(c)) {
        lst_rem(cnode(c));
        bk_link(heap, fb, c, front);
      }
    }
  } else {
    lst_rem(cnode(c));
    c->hdr = KGH_CLS_FREEABLE | (h & (KGH_RSV | KGH_LAST)) | fs | KGH_MAGIC;
  }
  reinterpret_cast<kghfrb *>(t)->cmt = comment;
  return t;
}

// Fill and statistics of a new freeable chunk.
[[gnu::noinline]] void *alf_post(kgsmp *ctx, kghds *heap, kghchk *c, int zero, const char *comment) {
  void *res = cp(c) + KGH_FRBHDR;
  size_t u = csz(c->hdr) - KGH_FRBHDR;
  // Zeroing wins over the check fill. Both cover the whole usable size, which may be more than was
  // asked for.
  if (zero) memset(res, 0, u);
  else if ((PG(ctx)->cf & KGHCF_LEVEL) >= 2) fill(res, 0xff, u);
  stat_chunk(ctx, heap, 1, res, u, KGHAL_FREEABLE, comment);
  return res;
}

// Everything but the plain case: checks, the permanent tail, growth and
// running out of memory.
[[gnu::noinline]] void *alf_slow(kgsmp *ctx, kghds *heap, size_t size, size_t need, int zero, uintptr_t key,
                                 const char *comment) {
  // The plain path lands here when the check flags are set or its search found nothing. The search
  // is repeated, then the tail of the permanent chunk is tried, and then a new extent.
  uint32_t cf = PG(ctx)->cf;
  if ((cf & KGHCF_PROTALL) || ((cf & KGHCF_PROTPGA) && kghispga(ctx, heap)))
    return kghalo(ctx, heap, size, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE | (zero ? KGHAL_ZERO : 0), key,
                  comment);
  if (cf) alf_checks(ctx, heap, size, cf);
  if (cf & KGHCF_HEAP) kghhchk(ctx, heap, 0);
  for (;;) {
    kghbk *in = nullptr;
    kghchk *c = alf_search(heap, need, &in);
    if (!c) {
      kghprm *p = heap->perm;
      if (p && prm_free(p) >= need) c = kghpmfal(ctx, nullptr, heap, need);
    }
    if (!c) c = kghgex(ctx, nullptr, heap, need, need, key, 0);
    if (!c) {
      // Comes back only after the heap's pool has grown; then the whole sequence starts again.
      kghnospc(ctx, heap, need, comment, 0);
      continue;
    }
    kghchk *t = alf_carve(heap, c, in, need, comment);
    if ((cf & KGHCF_LEVEL) > 2) kghchchk(ctx, heap, t);
    return alf_post(ctx, heap, t, zero, comment);
  }
}

}  // namespace

// The common allocation of a freeable chunk. With no check flags it is one search and one cut,
// without a latch or log, so it serves private heaps; pool heaps are sent to kghalo. It does not
// return null: a shortage is raised as an error.
void *kghalf(kgsmp *ctx, kghds *heap, size_t size, int zero, uintptr_t key, const char *comment) {
  // Pool heaps are shared: the general path takes their latch and logs.
  if (__builtin_expect(heap->flg & KGHF_POOL, 0))
    return kghalo(ctx, heap, size, 0x7fffffff, nullptr, nullptr, KGHAL_FREEABLE | (zero ? KGHAL_ZERO : 0), key,
                  comment);
  // The size limit is checked on every call: a huge size would wrap.
  if (__builtin_expect(size > KGH_MAXCHK - KGH_FRBHDR, 0)) bad_size(ctx, heap, "kghalf", "KGHALF1", size);
  // Header included, rounded, and no less than the smallest chunk, because a freed chunk must have
  // room for its header and list links. A size of 0 therefore gets the smallest chunk.
  size_t need = KGH_ROUND(size + KGH_FRBHDR);
  if (need < KGH_MINCHK) need = KGH_MINCHK;
  if (__builtin_expect(PG(ctx)->cf == 0, 1)) {
    kghbk *in;
    if (kghchk *c = alf_search(heap, need, &in)) {
      c = alf_carve(heap, c, in, need, comment);
      if (__builtin_expect(zero != 0 || heap->cstat != KGH_NOSTAT, 0)) return alf_post(ctx, heap, c, zero, comment);
      return cp(c) + KGH_FRBHDR;
    }
  }
  return alf_slow(ctx, heap, size, need, zero, key, comment);
}

// Permanent memory has no header of its own and is not freed singly, which makes it the cheapest
// kind. Depending on the heap's flags or the check level, the request is served as a freeable
// chunk instead, and a size of 0 still yields an address.
void *kghalp(kgsmp *ctx, kghds *heap, size_t size, int zero, uintptr_t key, const char *comment) {
  if (__builtin_expect(heap->flg & KGHF_POOL, 0))
    return kghalo(ctx, heap, size, 0x7fffffff, nullptr, nullptr, KGHAL_PERM | (zero ? KGHAL_ZERO : 0), key, comment);
  if (heap->fl2 & KGHF2_PERMFRB) return kghalf(ctx, heap, size ? size : 1, zero, key, comment);
  if (size > KGH_MAXCHK) {
    trc(ctx, "kghalp bad size 0x%08lx\n", (unsigned long)size);
    hnerr(ctx, heap, "KGHALP1", heap);
  }
  uint32_t cf = PG(ctx)->cf;
  if ((cf & KGHCF_LEVEL) >= 4) {
    heap->flg |= KGHF_PERMFRB;
    return kghalo(ctx, heap, size < KGH_WORD ? size + KGH_WORD : size, 0x7fffffff, nullptr, nullptr,
                  KGHAL_FREEABLE | (zero ? KGHAL_ZERO : 0), key, comment);
  }
  size = size ? KGH_ROUND(size) : KGH_WORD;
  for (;;) {
    void *res = nullptr;
    if (heap->perm) res = perm_take(heap->perm, size, size, nullptr);
    if (!res) res = kghprmalo(ctx, nullptr, heap, size, size, nullptr, key);
    if (res) {
      if (heap->cstat != KGH_NOSTAT) stat_chunk(ctx, heap, 1, res, size, KGHAL_PERM, comment);
      if (zero) memset(res, 0, size);
      else if ((cf & KGHCF_LEVEL) >= 2) fill(res, 0xff, size);
      return res;
    }
    kghnospc(ctx, heap, size + KGH_PRMHDR, comment, 0);
  }
}

void kgh_mark_area(kgsmp *ctx, kghds *heap, void *addr) {
  kghmfr *m = reinterpret_cast<kghmfr *>(cp(addr) - KGH_MFRHDR);
  if (!cvalid(m->hdr)) herr(ctx, heap, 17178, m);
  // Binding a chunk of another class would overwrite its contents: refused always.
  if (ccls(m->hdr) != KGH_CLS_MFREE) herr(ctx, heap, 17187, m);
  kghmark *k = heap->mark;
  // Without a mark the chunk stays unbound and has to be freed by its owner. With one, it is put
  // on the newest mark and kghrsp frees it.
  if (!k) return;
  // A chunk that is already bound moves to the newest mark; it must not be on two lists.
  if (m->node.fwd) lst_rem(&m->node);
  lst_after(&k->lst, &m->node);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Growing a chunk.

extern "C" {

// Enlarges an allocation and returns its address, which may be a new one even if it grew in place.
// The old address must not be used afterwards. Only private heaps are accepted, as nothing here is
// logged or latched. If the chunk is already large enough, the address comes back unchanged.
void *kghgrw(kgsmp *ctx, kghds *heap, void *addr, uint32_t cls, size_t newsz, uintptr_t key,
             const char *comment) {
  cls &= KGHAL_CLASS;
  if (heap->rec != 0) herr(ctx, heap, 17184, addr);
  if (cls != KGHAL_FREEABLE && cls != KGHAL_MFREE) herr(ctx, heap, 17185, addr);
  uint32_t hs = hdrsz(cls);
  kghchk *c = reinterpret_cast<kghchk *>(cp(addr) - hs);
  if (misaligned(addr)) herr(ctx, heap, 17114, c);
  kghword h = c->hdr;
  if (!cvalid(h)) herr(ctx, heap, 17114, c);
  if (h & KGH_JAVA) hnerr(ctx, heap, "kghgrw1", c);
  if (ccls(h) != hdrcls(cls)) herr(ctx, heap, 17185, c);
  if (newsz > KGH_MAXCHK - hs) {
    trc(ctx, "kghalo bad size 0x%08lx\n", (unsigned long)newsz);
    hnerr(ctx, heap, "KGHALO2", heap);
  }
  newsz = KGH_ROUND(newsz);
  size_t n = csz(h);
  size_t oldu = n - hs;
  kgh_unprotect_chunk(ctx, heap, c);
  if (oldu >= newsz) return addr;
  size_t need = newsz + hs;
  if (need < KGH_MINCHK) need = KGH_MINCHK;

  // Let the current permanent chunk give up its tail when it borders us.
  kghchk *p = c->prev;
  if (p && heap->perm) {
    // Covers both layouts: the permanent chunk directly in front, or separated from this chunk by
    // one free chunk.
    kghchk *pp = (cfree(p->hdr) && p->prev) ? p->prev : nullptr;
    kghchk *cur = reinterpret_cast<kghchk *>(heap->perm);
    if ((p == cur || pp == cur) && !is_first_perm(heap->perm)) {
      kghpmfal(ctx, nullptr, heap, need - n);
      // Read again, because the tail that was given up may now lie between the permanent chunk and
      // this one.
      p = c->prev;
    }
  }
  kghchk *s = clast(h) ? nullptr : cnext(c);
  bool pf = p && cfree(p->hdr);
  bool sf = s && cfree(s->hdr);
  if (pf && ((p->hdr ^ h) & KGH_RSV)) herr(ctx, heap, 17402, p);
  if (sf && ((s->hdr ^ h) & KGH_RSV)) herr(ctx, heap, 17402, s);
  size_t area = n + (pf ? csz(p->hdr) : 0) + (sf ? csz(s->hdr) : 0);
  kghmfr *mf = cls == KGHAL_MFREE ? reinterpret_cast<kghmfr *>(c) : nullptr;

  if (area < need) {
    // The neighbours do not give enough, so the data moves to a new chunk. The old one is freed
    // only after the copy, and kghalo raises an error rather than returning null.
    void *nw = kghalo(ctx, heap, newsz, 0x7fffffff, nullptr, nullptr, cls, key, comment);
    memcpy(nw, addr, oldu);
    if (mf && mf->node.fwd) {
      kghmfr *nm = reinterpret_cast<kghmfr *>(cp(nw) - KGH_MFRHDR);
      // The new chunk takes the old one's exact place in the mark's list, so it is still released
      // with the same mark.
      kghlst *at = mf->node.back;
      lst_rem(&mf->node);
      lst_after(at, &nm->node);
      mf->node.back = mf->node.fwd = nullptr;
    }
    const char *oc = cls == KGHAL_FREEABLE ? reinterpret_cast<kghfrb *>(c)->cmt : mf->cmt;
    kghfrmrg(ctx, nullptr, heap, c, n);
    stat_chunk(ctx, heap, 0, addr, oldu, cls, oc);
    return nw;
  }

  // Grow in place over the free neighbours.
  kghchk *a = pf ? p : c;
  kghword lastbit = sf ? (s->hdr & KGH_LAST) : (h & KGH_LAST);
  kghchk *after = nullptr;
  if (sf) {
    if (!clast(s->hdr)) after = cnext(s);
    fl_unlink(heap, s, csz(s->hdr));
  } else if (s) {
    after = s;
  }
  if (pf) fl_unlink(heap, p, csz(p->hdr));
  kghchk *aprev = a->prev;
  // Saved now, as the move below can overwrite the old header.
  const char *oc = cls == KGHAL_FREEABLE ? reinterpret_cast<kghfrb *>(c)->cmt : mf->cmt;
  kghlst *markat = (mf && mf->node.fwd) ? mf->node.back : nullptr;
  if (markat) lst_rem(&mf->node);
  kghchk *dst;
  if (area - need < KGH_MINCHK) {
    dst = a;
    need = area;
  } else {
    // The result is put at the end of the joined area and the rest stays free in front. Example:
    // 256 bytes with 512 free behind and 400 needed gives an area of 768; the new chunk starts 368
    // bytes in.
    dst = reinterpret_cast<kghchk *>(cp(a) + area - need);
  }
  // Old and new place can overlap, hence memmove. It has to run before any header or list link is
  // written, because these may fall on the old data.
  memmove(cp(dst) + hs, addr, oldu);
  kghword rsv = h & KGH_RSV;
  if (dst != a) {
    a->hdr = KGH_CLS_FREE | rsv | (area - need) | KGH_MAGIC;
    a->prev = aprev;
    dst->prev = a;
    file_free(heap, a, area - need);
  } else {
    dst->prev = aprev;
  }
  dst->hdr = hdrcls(cls) | rsv | lastbit | need | KGH_MAGIC;
  // The chunk behind the area must point back to the new start, or the next free would report a
  // link mismatch.
  if (after) after->prev = dst;
  if (cls == KGHAL_FREEABLE) {
    reinterpret_cast<kghfrb *>(dst)->cmt = oc;
  } else {
    kghmfr *nm = reinterpret_cast<kghmfr *>(dst);
    nm->cmt = oc;
    nm->node.back = nm->node.fwd = nullptr;
    if (markat) lst_after(markat, &nm->node);
  }
  // Only the growth is reported, as the old size was counted when the chunk was allocated.
  if (heap->cstat != KGH_NOSTAT) stat_chunk(ctx, heap, 1, cp(dst) + hs, need - n, cls, comment);
  return cp(dst) + hs;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Marks, reset and release.

namespace {

// Usable bytes still allocated in an extent, for a chunk category id.
size_t extent_inuse(kghchk *c) {
  size_t t = 0;
  for (;;) {
    kghword h = c->hdr;
    switch (ccls(h)) {
      case KGH_CLS_PERM: {
        kghprm *p = reinterpret_cast<kghprm *>(c);
        if (!is_first_perm(p)) t += used_of(p) - KGH_PRMHDR;
        break;
      }
      case KGH_CLS_FREEABLE: t += csz(h) - KGH_FRBHDR; break;
      case KGH_CLS_RECR: t += csz(h) - KGH_RCRHDR; break;
      default: break;
    }
    if (clast(h) || csz(h) == 0) return t;
    c = cnext(c);
  }
}

// The chunk of the parent that holds an extent, and its class flag.
inline kghchk *holder(kghext *x, bool oldest, uint32_t *cls) {
  *cls = oldest ? KGHAL_RECR : KGHAL_FREEABLE;
  // The oldest extent is held by a recreatable chunk of the parent and the others by freeable
  // ones, so the distance from the extent back to its header differs.
  return reinterpret_cast<kghchk *>(cp(x) - (oldest ? KGH_RCRHDR : KGH_FRBHDR));
}

// End of an extent, found through its chunks.
char *extent_end(kghext *x) {
  kghchk *c = ext_first(x);
  while (!clast(c->hdr) && csz(c->hdr)) c = cnext(c);
  return cp(c) + csz(c->hdr);
}

// Forgets everything that refers into the extents without touching them. It has to run before the
// extents are relaid or given back, because afterwards those addresses are invalid. nex is cleared
// as well, so a pending extent must be saved first.
void empty_lists(kgsmp *ctx, kghds *h) {
  h->mark = nullptr;
  h->perm = nullptr;
  h->nex = nullptr;
  if (h->lru) kghlru(ctx, h, h->lru);
  kghbk *bk = kghbkt(h);
  for (unsigned i = 0; i < h->nbk; ++i) bk_init(h, &bk[i]);
  ix_reset(h);
}

// Gives one extent back to the parent or the host; the extent sits in nex.
void release_extent(kgsmp *ctx, kghds *h, uint32_t cls) {
  if (h->parent) {
    kghfre(ctx, h->parent, &h->nex, cls | KGHAL_OPC_EXT, h->name);
  } else if (h->alt != KGH_NOALT) {
    // In the host's table the callback that takes an extent back follows the one that supplies it,
    // so its offset is one word higher.
    kghextfre_t rf = reinterpret_cast<kghextfre_t>(mem_word(ctx, h->alt + (long)sizeof(void *)));
    if (rf) rf(ctx, nullptr, &h->nex, cls, h->name);
  }
  // Cleared only after the extent has gone. While nex is set, an interrupted release can still
  // find the extent.
  h->nex = nullptr;
}

}  // namespace

extern "C" {

// Sets a mark in permanent memory; all that is allocated as permanent memory, or bound to the
// mark, after this point can be dropped with one call of kghrsp. Marks form a stack, newest first.
kghmark *kghmrk(kgsmp *ctx, kghds *heap, uintptr_t) {
  if (heap->rec == 9) hnerr(ctx, heap, "KGHMRK01", heap);
  kghmark *m = nullptr;
  kghprm *p = heap->perm;
  if (p && prm_free(p) >= sizeof(kghmark)) {
    m = static_cast<kghmark *>(perm_take(p, sizeof(kghmark), sizeof(kghmark), nullptr));
  } else {
    // Real permanent memory whatever the check level; no memory is a mark error.
    m = static_cast<kghmark *>(kghprmalo(ctx, nullptr, heap, sizeof(kghmark), sizeof(kghmark), nullptr, 0));
    if (!m) hnerr(ctx, heap, "KGHMRK02", heap);
  }
  m->magic = KGH_MARK_MAGIC;
  m->prev = heap->mark;
  // This is the permanent chunk in which the mark itself lies: either the current one had room, or
  // kghprmalo has just made a new one current. kghrsp uses it to see which chunks are newer.
  m->pchk = heap->perm;
  lst_init(&m->lst);
  heap->mark = m;
  return m;
}

// Releases back to the given mark, closing any newer marks on the way. The mark's own memory is
// released too, so it cannot be used again. If it is not on the heap's stack, the loop runs out of
// marks and ends in error 17177.
kghprm *kghrsp(kgsmp *ctx, kghds *heap, kghmark *mark) {
  kghpg_t *pg = PG(ctx);
  if (pg->cf) {
    if (heap->rec != 0) herr(ctx, heap, 17173, mark);
    if (!mark || mark->magic != KGH_MARK_MAGIC) herr(ctx, heap, 17174, mark);
  }
  for (;;) {
    kghmark *m = heap->mark;
    if (!m) herr(ctx, heap, 17177, mark);
    // Every permanent chunk in front of the mark's chunk was started later and is freed whole.
    while (heap->perm != m->pchk) {
      kghprm *p = heap->perm;
      if (!p) herr(ctx, heap, 17116, m);
      heap->perm = p->next;
      if (heap->cstat != KGH_NOSTAT) stat_chunk(ctx, heap, 0, p + 1, used_of(p) - KGH_PRMHDR, KGHAL_PERM, nullptr);
      kghfrmrg(ctx, nullptr, heap, reinterpret_cast<kghchk *>(p), csz(p->hdr));
    }
    while (!lst_empty(&m->lst)) {
      kghlst *n = m->lst.fwd;
      lst_rem(n);
      kghmfr *c = reinterpret_cast<kghmfr *>(ofnode(n));
      // A null link says "bound to no mark", which the other routines test.
      c->node.back = c->node.fwd = nullptr;
      if (heap->cstat != KGH_NOSTAT)
        stat_chunk(ctx, heap, 0, cp(c) + KGH_MFRHDR, csz(c->hdr) - KGH_MFRHDR, KGHAL_MFREE, c->cmt);
      kghfrmrg(ctx, nullptr, heap, reinterpret_cast<kghchk *>(c), csz(c->hdr));
    }
    // The mark can still be read here: its own permanent chunk was not among those freed in this
    // round.
    heap->mark = m->prev;
    if (m == mark) break;
  }
  kghprm *p = mark->pchk;
  if (p) {
    size_t off = (size_t)(cp(mark) - cp(p));
    size_t oldu = used_of(p);
    if (heap->cstat != KGH_NOSTAT && oldu > off + sizeof(kghmark))
      stat_chunk(ctx, heap, 0, cp(p) + off, oldu - off - sizeof(kghmark), KGHAL_PERM, nullptr);
    // Moves the used count back to where the mark begins. With the mark at offset 320 and 900
    // bytes used, the count returns to 320, so the mark and everything behind it are available
    // again.
    p->used = (p->used & 0x80000000u) | off;
    if ((pg->cf & KGHCF_LEVEL) >= 2 && oldu > off) fill(cp(p) + off, 0xff, oldu - off);
  }
  return heap->perm;
}

// Empties a heap but keeps memory for reuse. All extents are relaid as free space; with mode 1
// only the oldest stays and the others go back. Every address handed out from the heap is invalid
// afterwards.
void kghrst(kgsmp *ctx, kghds *heap, int mode) {
  if (!heap->ext) return;
  heap->opc = 6;
  empty_lists(ctx, heap);
  if (heap->flg & KGHF_JAVA) kgh_free_java_extents(ctx, heap);
  kghext *oldest = nullptr;
  for (kghext *x = heap->ext; x; x = x->next) oldest = x;
  kghext **link = &heap->ext;
  for (kghext *x = heap->ext; x;) {
    kghext *nx = x->next;
    if (x->heap != heap && x != heap->nex) hnerr(ctx, heap, "kghrst:ds", x);
    if (ext_first(x)->hdr & KGH_JAVA) hnerr(ctx, heap, "kghrst3", x);
    kgh_unprotect_extent(ctx, heap, x);
    bool old = x == oldest;
    uint32_t hcls = KGHAL_FREEABLE;
    if (heap->parent) {
      kghchk *hc = holder(x, old, &hcls);
      if (!cvalid(hc->hdr)) herr(ctx, heap, 17114, hc);
      // The parent's chunk holding the heap is pinned, so a flush of the parent does not take the
      // heap while it is being used again.
      if (old) reinterpret_cast<kghrcr *>(hc)->pin = KGH_PIN_PINNED;
    }
    if (heap->cstat != KGH_NOSTAT && (heap->cstat & 0x8000)) {
      size_t u = extent_inuse(ext_first(x));
      if (u) kgh_update_category_stats(ctx, 0, 0, (uint32_t)u, heap->cstat);
    }
    // The end is found by walking the old chunks, so this has to be done before their headers are
    // overwritten.
    char *end = extent_end(x);
    if (mode == 1 && !old) {
      *link = nx;
      size_t xs = heap->parent ? csz(reinterpret_cast<kghchk *>(cp(x) - KGH_FRBHDR)->hdr) - KGH_FRBHDR : 0;
      stat_ext(ctx, heap, 0, x, xs, KGHAL_FREEABLE);
      heap->nex = x;
      release_extent(ctx, heap, KGHAL_FREEABLE);
      x = nx;
      continue;
    }
    char *pos = cp(x + 1);
    kghchk *prev = nullptr;
    if (old) {
      prev = lay_first_perm(heap, x, pos, 0);
      pos += KGH_FIRSTPERM;
    }
    kghchk *f = reinterpret_cast<kghchk *>(pos);
    size_t fs = (size_t)(end - pos);
    f->hdr = KGH_CLS_FREE | KGH_LAST | fs | KGH_MAGIC;
    f->prev = prev;
    file_free(heap, f, fs);
    link = &x->next;
    x = nx;
  }
  heap->flg &= (uint8_t)~KGHF_EMPTYEXT;
  heap->opc = 0;
}

namespace {
void frh_body(kgsmp *ctx, kghds *heap, int mode, kghre *re);
}  // namespace

// A shared heap is released under its subpool latch. The release itself is
// not logged: one cut short keeps operation code 6 and its pending extent,
// and the next release, or the clean-up, finishes it.
void kghfrh_internal(kgsmp *ctx, kghds *heap, int mode) {
  // A descriptor that was never set up may be released only if it is clean. One that holds memory
  // without the flag is reported as damaged.
  if (!(heap->flg & KGHF_INIT)) {
    if (!heap->ext && !heap->nex && heap->opc == 0) return;
    hnerr(ctx, heap, "kghfrh1", heap);
  }
  if (heap->rec != 9 || (heap->flg & KGHF_POOL) || !kghctx_has_latches(ctx) || !ctx->kgsmsp_)
    return frh_body(ctx, heap, mode, nullptr);
  unsigned idx = kgh_latch_idx(ctx, heap);
  kgh_latch_get(ctx, heap, idx, nullptr, ctx->kgsmsp_->kghla05_);
  kghre *re = kgh_rec_entry(ctx, idx);
  frh_body(ctx, heap, mode, re);
  kgh_latch_rel(ctx, idx);
}

namespace {
void frh_body(kgsmp *ctx, kghds *heap, int mode, kghre *re) {
  // An earlier change may have been cut short. Growth, flushes and trimming are first undone or
  // completed according to the operation code, since the release below needs an intact extent
  // list.
  switch (heap->opc) {
    case 0: case 2: case 3: case 18: case 19: break;
    case 1: kghungex(ctx, re, heap); break;
    case 9: kghunadj(ctx, re, heap); break;
    case 4: case 7: case 8: kghunphy(ctx, re); break;
    case 5: case 10: kghunfun(ctx, re, heap); break;
    case 6: kghunfhp(ctx, re, heap); break;
    case 11: case 12: case 13: case 14: case 15: case 16: case 17:
      // Interrupted steps of private heaps leave nothing to undo: every
      // chunk goes with its extent below.
      break;
    default:
      trc(ctx, "\nBad heap recovery opcode: %d in %p\n", (int)heap->opc, (void *)heap);
      heap->opc = 0;
      herr(ctx, heap, 17108, heap);
  }
  if (re) kghrlog_ = nullptr;   // restartable by its code, not by a log
  heap->opc = 6;
  if (heap->flg & KGHF_JAVA) kgh_free_java_extents(ctx, heap);
  // Must be read before empty_lists, which clears nex; otherwise the extent would be lost to the
  // parent.
  void *pending = heap->nex;   // an extent obtained and never linked
  empty_lists(ctx, heap);
  bool catid = heap->parent && heap->cstat != KGH_NOSTAT && (heap->cstat & 0x8000);
  // Extents taken one after another from the parent lie next to each other
  // there, newest lowest. Without checks, protection or statistics to tell
  // per extent, such a run goes back as one chunk with one merge: the free
  // chunk, its place on the parent's lists and the headers end as the
  // extent-by-extent frees would leave them.
  kghds *parent = heap->parent;
  bool batch = !re && mode == 0 && parent && PG(ctx)->cf == 0 && heap->estat == KGH_NOSTAT && !catid &&
               !(heap->flg & KGHF_PROT) && !(parent->flg & KGHF_PROT) && parent->cstat == KGH_NOSTAT;
  kghchk *run = nullptr, *run_last = nullptr;
  size_t run_sz = 0;
  auto flush = [&] {
    if (!run) return;
    kghchk *r = run;
    run = nullptr;
    parent->opc = 3;
    kghword last = run_last->hdr;
    kghchk *after = clast(last) ? nullptr : reinterpret_cast<kghchk *>(cp(run_last) + csz(last));
    // The outer neighbours are checked before the run is joined, because afterwards the single
    // chunks could no longer be told apart for a report.
    if ((r->prev && !cvalid(r->prev->hdr)) || (after && (!cvalid(after->hdr) || after->prev != run_last))) {
      // Damage at an edge: one merge per chunk reports it as kghfre would.
      for (kghchk *c = r;;) {
        bool end = c == run_last;
        kghchk *n = cnext(c);
        merge_file(ctx, parent, c, csz(c->hdr), "kghfrmrg:nxt", "kghfrmrg:prv");
        if (end) break;
        c = n;
      }
      parent->opc = 0;
      return;
    }
    // Inner chunks as successive merges leave them: a free header, the
    // merged chunk as predecessor.
    kghchk *res = r->prev && cvalid(r->prev->hdr) && cfree(r->prev->hdr) ? r->prev : r;
    if (run_last != r) {
      for (kghchk *c = cnext(r);;) {
        kghchk *n = cnext(c);
        c->hdr = KGH_CLS_FREE | KGH_MAGIC;
        c->prev = res;
        if (c == run_last) break;
        c = n;
      }
    }
    // merge_file expects the successor to point back to the chunk being freed, and that is now the
    // start of the run.
    if (after) after->prev = r;
    r->hdr = (r->hdr & ~(kghword)(KGH_SZ_MASK | KGH_LAST)) | (last & KGH_LAST) | run_sz;
    merge_file(ctx, parent, r, run_sz, "kghfrmrg:nxt", "kghfrmrg:prv");
    parent->opc = 0;
  };
  while (kghext *x = heap->ext) {
    if (x->heap != heap && x != pending) {
      flush();
      hnerr(ctx, heap, "kghfrh:ds", x);
    }
    // The oldest extent lies in a recreatable chunk with LRU links, so it cannot be part of a run
    // and takes the single path.
    if (batch && x->next) {
      kghchk *hc = reinterpret_cast<kghchk *>(cp(x) - KGH_FRBHDR);
      kghword h = hc->hdr;
      if ((h & (KGH_MAGIC_MASK | KGH_JAVA | KGH_CLS_MASK)) == (KGH_MAGIC | KGH_CLS_FREEABLE) &&
          x != pending && !misaligned(x)) {
        heap->ext = x->next;
        // A run grows only if the parent's chunk begins exactly where the run ends, points back to
        // it and agrees with it in the reserved bit.
        if (run && !clast(run_last->hdr) && cp(run_last) + csz(run_last->hdr) == cp(hc) && hc->prev == run_last &&
            !((run_last->hdr ^ h) & KGH_RSV)) {
          run_last = hc;
          run_sz += csz(h);
        } else {
          flush();
          run = run_last = hc;
          run_sz = csz(h);
        }
        continue;
      }
    }
    flush();
    bool old = x->next == nullptr;
    uint32_t cls = old ? KGHAL_RECR : KGHAL_FREEABLE;
    kgh_unprotect_extent(ctx, heap, x);
    heap->ext = x->next;
    if (old && (mode & 1)) {
      // The last extent stays in nex with the heap's list empty, so the caller finds it there.
      heap->nex = x;   // kept for the caller
      break;
    }
    heap->nex = x;
    if (heap->parent) {
      if (catid) {
        size_t u = extent_inuse(ext_first(x));
        if (u) kgh_update_category_stats(ctx, 0, 0, (uint32_t)u, heap->cstat);
      }
      kghchk *hc = reinterpret_cast<kghchk *>(cp(x) - hdrsz(cls));
      stat_ext(ctx, heap, 0, x, csz(hc->hdr) - hdrsz(cls), cls);
    } else {
      stat_ext(ctx, heap, 0, x, 0, cls);
    }
    if (mode == 0 || (mode & 1)) release_extent(ctx, heap, cls);
    else heap->nex = nullptr;
  }
  // A run that is still open when the list ends has to go back as well.
  flush();
  if (pending && pending != heap->nex) {
    heap->nex = pending;
    release_extent(ctx, heap, heap->ext ? KGHAL_FREEABLE : KGHAL_RECR);
  }
  // Flags that describe how the heap was set up stay; those that describe its contents are
  // cleared. KGHF_INIT stays, so the heap can grow again without another kghini.
  heap->flg &= KGHF_POOL | KGHF_NOFILL | KGHF_PGALN | KGHF_INIT;
  heap->fl2 &= (uint8_t)~KGHF2_SUBEMPTY;
  heap->opc = 0;
}
}  // namespace

void kghfrh(kgsmp *ctx, kghds *heap) { kghfrh_internal(ctx, heap, 0); }

void kgh_destroy_heap(kgsmp *ctx, kghds *heap) { kghfrh_internal(ctx, heap, 0); }

// Returns extents that consist of a single free chunk, except the oldest. Cheap when there is
// nothing to do, because merge_file sets the flag tested first only when an extent became empty.
void kghfrempty(kgsmp *ctx, kghds *heap) {
  if (!(heap->flg & KGHF_EMPTYEXT)) return;
  if (heap->rec != 0) herr(ctx, heap, 17117, heap);
  kghext **link = &heap->ext;
  while (kghext *x = *link) {
    if (!x->next) break;   // the oldest stays
    if (x->heap != heap && x != heap->nex) hnerr(ctx, heap, "kghfrempty:ds", x);
    kghchk *f = ext_first(x);
    if (cfree(f->hdr) && clast(f->hdr)) {
      // The free chunk has to leave the list before its extent goes, or the list would point into
      // memory the parent has reused.
      fl_unlink(heap, f, csz(f->hdr));
      *link = x->next;
      x->heap = nullptr;
      heap->nex = x;
      if (heap->parent) {
        kghchk *hc = reinterpret_cast<kghchk *>(cp(x) - KGH_FRBHDR);
        stat_ext(ctx, heap, 0, x, csz(hc->hdr) - KGH_FRBHDR, KGHAL_FREEABLE);
        kghsfx(ctx, heap->parent, &heap->nex, KGHAL_FREEABLE, heap->name);
        heap->nex = nullptr;
      } else {
        stat_ext(ctx, heap, 0, x, 0, KGHAL_FREEABLE);
        release_extent(ctx, heap, KGHAL_FREEABLE);
      }
      continue;
    }
    link = &x->next;
  }
  heap->flg &= (uint8_t)~KGHF_EMPTYEXT;
}

namespace {
// Calls fn on every sub-heap held in a recreatable chunk of the heap.
void each_subheap(kghds *heap, void (*fn)(kgsmp *, kghds *), kgsmp *ctx) {
  for (kghext *x = heap->ext; x; x = x->next) {
    for (kghchk *c = ext_first(x);; c = cnext(c)) {
      kghword h = c->hdr;
      // A recreatable chunk of this type holds the first extent of a sub-heap, and its first word
      // names that heap. The word is still null while the extent is being set up.
      if (ccls(h) == KGH_CLS_RECR && reinterpret_cast<kghrcr *>(c)->type == KGHAL_SUBEXT) {
        kghds *sub = *reinterpret_cast<kghds **>(cp(c) + KGH_RCRHDR);
        if (sub) fn(ctx, sub);
      }
      if (clast(h) || csz(h) == 0) break;
    }
  }
}
}  // namespace

void kghfrempty_subheaps(kgsmp *ctx, kghds *heap) {
  if (heap->fl2 & KGHF2_SUBEMPTY) {
    // Cleared before going down, so that an extent that becomes empty meanwhile can set it again.
    heap->fl2 &= (uint8_t)~KGHF2_SUBEMPTY;
    each_subheap(heap, kghfrempty_subheaps, ctx);
  }
  kghfrempty(ctx, heap);
}

void kghfrempty_ex(kgsmp *ctx, kghds *heap, int) {
  if (!heap || !(heap->flg & KGHF_INIT) || heap->rec != 0) return;
  // A slab-backed top heap holds its memory in its slab heap.
  const bool slab = heap->opc == 18 || heap->opc == 19;
  if (slab ? kgs_is_free_heap(reinterpret_cast<uintptr_t *>(&heap->nex)) != 0 : !heap->ext) return;
  if (heap->fl2 & KGHF2_SUBEMPTY) {
    heap->fl2 &= (uint8_t)~KGHF2_SUBEMPTY;
    each_subheap(heap, kghfrempty_subheaps, ctx);
  }
  // Extents given back by a heap can leave an extent of its parent empty, so the whole chain
  // upwards is tidied in that order.
  for (kghds *h = heap; h; h = h->parent) kghfrempty(ctx, h);
}

void kghfrempty_tpga_subheaps(kgsmp *ctx) {
  kghds *tops[3] = {kghctx_top_pga(ctx), kghctx_call_heap(ctx), kghctx_top_uga(ctx)};
  for (kghds *h : tops) {
    if (h && (h->fl2 & KGHF2_SUBEMPTY)) {
      h->fl2 &= (uint8_t)~KGHF2_SUBEMPTY;
      each_subheap(h, kghfrempty_subheaps, ctx);
    }
  }
}

void kghfrempty_rec(kgsmp *ctx, kghds *heap) { kghfru_internal(ctx, heap, nullptr, 1); }

// Protects only whole pages inside the range. With a page size of 4096, address 0x1100 and size
// 0x3000, the protected part runs from 0x2000 to 0x4000. Ranges of one page or less are left
// alone; the returned address is the first page boundary in either case.
void *kghupend(kgsmp *ctx, void *addr, size_t size) {
  size_t pg = PG(ctx)->pgsz;
  if (!pg) return addr;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  uintptr_t first = (a + pg - 1) & ~(uintptr_t)(pg - 1);
  uintptr_t end = (a + size) & ~(uintptr_t)(pg - 1);
  if (size > pg && end > first) kghctx_protect(ctx, reinterpret_cast<void *>(first), end - first, 3);
  return reinterpret_cast<void *>(first);
}

void kghungex(kgsmp *ctx, void *, kghds *heap) {
  kghext *x = static_cast<kghext *>(heap->nex);
  // An empty nex means that nothing had arrived, and nex equal to the newest extent means that it
  // is already linked. Only in between does the extent have to go back.
  if (!x || x == heap->ext) return;
  release_extent(ctx, heap, heap->ext ? KGHAL_FREEABLE : KGHAL_RECR);
}

namespace {
bool in_extent_list(kghds *h, const void *x) {
  for (kghext *e = h->ext; e; e = e->next)
    if (e == x) return true;
  return false;
}
}  // namespace

// An interrupted return of a free extent (10) or extent tail (5) is
// completed: the piece in nex goes to the parent. A pool's duration heaps
// hand granules back only through the pool's granule operations.
void kghunfun(kgsmp *ctx, kghre *re, kghds *heap) {
  kghext *piece = static_cast<kghext *>(heap->nex);
  if (!piece || (heap->flg & KGHF_POOL)) {
    kghunphy(ctx, re);
    return;
  }
  const int8_t opc = (int8_t)heap->opc;
  if (re) {
    kghext **link = &heap->ext;
    // For this kind of interrupted step xsz is read as a position: how many extents lie in front
    // of the one being worked on.
    for (size_t i = 0; *link && i < heap->xsz; ++i) link = &(*link)->next;
    kghext *x = *link;
    if (opc == 10) {
      // A whole extent was leaving: its owner is cleared and it is taken off the list if it is
      // still on it, before its memory goes to the parent.
      piece->heap = nullptr;
      if (x == piece) *link = piece->next;
      x = piece;
    }
    if (!x) {
      heap->nex = nullptr;
      return;
    }
    uint32_t cls = x->next ? KGHAL_FREEABLE : KGHAL_RECR;
    if (heap->parent) kghfen(ctx, heap->parent, x, cls, &heap->nex, heap->name);
    else if (opc == 10) release_extent(ctx, heap, cls);
  } else if (opc == 10 && !in_extent_list(heap, piece)) {
    release_extent(ctx, heap, heap->ext ? KGHAL_FREEABLE : KGHAL_RECR);
  }
  heap->nex = nullptr;
}

// An interrupted release: the extent it had taken off the list is freed.
void kghunfhp(kgsmp *ctx, kghre *re, kghds *heap) {
  kghext *x = static_cast<kghext *>(heap->nex);
  if ((int8_t)heap->opc != 6 || (heap->flg & KGHF_POOL)) {
    kghunphy(ctx, re);
    return;
  }
  if (!x || x == heap->ext) return;
  uint32_t cls = x->next ? KGHAL_FREEABLE : KGHAL_RECR;
  if (heap->alt == KGH_NOALT && (heap->flg & KGHF_JAVA) && ctx->kgsmsp_ && kghsgp(ctx)->java && !heap->ext)
    cls |= 0x4000000u;
  release_extent(ctx, heap, cls);
}

void kghunadj(kgsmp *ctx, void *rec, kghds *heap) {
  if (!rec) return;
  kghunphy(ctx, static_cast<kghre *>(rec));
  kghadjust(ctx, nullptr, heap);
}

int kghuph_flg(kgsmp *ctx, kghds *heap, kghword owner, void *latch, uint32_t flags, void *simh) {
  // A top heap has no chunk in a parent and so nothing to unpin. A heap without an extent has
  // nothing to unpin either and returns 0 below.
  if (!heap->parent && heap->alt == 0 && heap->het == 0) return 0;
  if (heap->alt != KGH_NOALT) herr(ctx, heap, 17118, heap);
  if (heap->het == KGH_NOHET) herr(ctx, heap, 17120, heap);
  if (!heap->ext) return 0;
  heap->owner = owner;
  kghext *x = kghdsx_get_first_extent(ctx, heap);
  if (x->heap != heap && x != heap->nex) hnerr(ctx, heap, "kghuph:ds", x);
  // The pin and the LRU links of a sub-heap are in the header of the parent's chunk that holds its
  // oldest extent. The owner word is stored as well, since the free callback is given it later.
  kghrcr *r = reinterpret_cast<kghrcr *>(cp(x) - KGH_RCRHDR);
  if (!cvalid(r->hdr) || ccls(r->hdr) != KGH_CLS_RECR) herr(ctx, heap, 17148, r);
  r->latch = kghctx_has_latches(ctx) ? latch : nullptr;
  // A chunk that is already in the recurrent part keeps its place, so clearing the pin is enough
  // and neither list nor latch is touched. This works only without flags, because these ask for
  // more.
  if (r->lru.back && (r->sect & 1) && (r->pin & KGH_PIN_RECURRENT) && flags == 0) {
    r->pin &= (uint8_t)~KGH_PIN_PINNED;
    return 0;
  }
  kghupr_flg(ctx, heap->parent, x, latch, flags, simh);
  return 0;
}

int kghuph(kgsmp *ctx, kghds *heap, kghword owner, void *latch) {
  return kghuph_flg(ctx, heap, owner, latch, 0, nullptr);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Size queries.

namespace {

// The values index kWalk, so both have to keep the same order.
enum Query { Q_SIZES, Q_NSP, Q_CASP, Q_ASP };

struct WalkNames {
  const char *ds, *cycle, *zero;
  int zeronum;
};
const WalkNames kWalk[4] = {
    {"kgh_heap_sizes:ds", "kgh_heap_sizes:cycle", "kghGetHpSz1", 0},
    {"kghbignsp:ds", "kghbignsp:cycle", nullptr, 17145},
    {"kghbigcasp:ds", "kghbigcasp:cycle", "kghcasp2", 0},
    {"kghbigasp:ds", "kghbigasp:cycle", "kghasp1", 0},
};

bool has_marker(kghds *h) {
  kghlst *head = &kghbkt(h)->lst;
  if (head->back == head) return false;
  kghchk *m = ofnode(head->back);
  return cvalid(m->hdr) && csz(m->hdr) == 0;
}

// Walks every chunk of every extent; inuse/total as the query defines them.
void walk_sizes(kgsmp *ctx, kghds *h, Query q, uint64_t *inuse, uint64_t *total) {
  uint64_t a = 0, t = 0;
  const WalkNames &nm = kWalk[q];
  kghext *seen = nullptr;
  unsigned steps = 1, window = 2;
  for (kghext *x = h->ext; x; x = x->next) {
    if (x->heap != h && x != h->nex) hnerr(ctx, h, nm.ds, x);
    // Finds a loop in the extent list without extra memory: one extent is remembered, and it is
    // replaced after 2, 4, 8 and so on steps. In a loop the walk meets the remembered extent again
    // before the window ends.
    if (++steps == window) {
      window *= 2;
      steps = 0;
      seen = x;
    } else if (x == seen) {
      hnerr(ctx, h, nm.cycle, x);
    }
    for (kghchk *c = ext_first(x);; c = cnext(c)) {
      kghword hw = c->hdr;
      if (!cvalid(hw)) herr(ctx, h, 17114, c);
      size_t s = csz(hw);
      if (s == 0) {
        if (nm.zero) hnerr(ctx, h, nm.zero, c);
        herr(ctx, h, nm.zeronum, c);
      }
      uint32_t k = ccls(hw);
      // A freeable chunk of six words with the reserved bit is left out of the Q_NSP sum.
      bool stopper = k == KGH_CLS_FREEABLE && (hw & KGH_RSV) && s == 6 * KGH_WORD;
      switch (q) {
        case Q_SIZES:
        case Q_ASP:
          t += s;
          if (k == KGH_CLS_PERM) a += used_of(reinterpret_cast<kghprm *>(c));
          else if (k != KGH_CLS_FREE) a += s;
          break;
        case Q_NSP:
          if (!stopper && (k == KGH_CLS_FREEABLE || k == KGH_CLS_MFREE || k == KGH_CLS_RECR)) a += s;
          break;
        case Q_CASP:
          switch (k) {
            case KGH_CLS_FREEABLE: a += s - KGH_FRBHDR; break;
            case KGH_CLS_RECR: a += s - KGH_RCRHDR; break;
            case KGH_CLS_MFREE: a += s - KGH_MFRHDR; break;
            case KGH_CLS_PERM: a += used_of(reinterpret_cast<kghprm *>(c)); break;
            case KGH_CLS_FREE: break;
            default: hnerr(ctx, h, "kghcasp1", c);
          }
          break;
      }
      if (clast(hw)) break;
    }
  }
  // The first permanent chunk is overhead of the heap and not memory in use. Its presence is seen
  // from the marker; Q_NSP counts no permanent memory and needs no correction.
  if (q != Q_NSP && has_marker(h) && a >= KGH_FIRSTPERM) a -= KGH_FIRSTPERM;
  *inuse = a;
  if (total) *total = t;
}

// The older interfaces return 32 bits. A sum of 3 GB is reported as 0x7fffffff and not as a
// wrapped value.
inline uint32_t cap32(uint64_t v) { return v > 0x7fffffffu ? 0x7fffffffu : (uint32_t)v; }

}  // namespace

extern "C" {

void kgh_heap_sizes(kgsmp *ctx, kghds *heap, uint64_t *inuse, uint64_t *total) {
  uint64_t t = 0;
  walk_sizes(ctx, heap, Q_SIZES, inuse, &t);
  if (total) *total = t;
}

uint64_t kghbignsp(kgsmp *ctx, kghds *heap) {
  uint64_t a;
  walk_sizes(ctx, heap, Q_NSP, &a, nullptr);
  return a;
}
uint32_t kghnsp(kgsmp *ctx, kghds *heap) { return cap32(kghbignsp(ctx, heap)); }

uint64_t kghdsnewnsp(kgsmp *ctx, kghds *heap) { return heap ? kghbignsp(ctx, heap) : 0; }

uint64_t kghbigcasp(kgsmp *ctx, kghds *heap) {
  uint64_t a;
  walk_sizes(ctx, heap, Q_CASP, &a, nullptr);
  return a;
}
uint32_t kghcasp(kgsmp *ctx, kghds *heap) { return cap32(kghbigcasp(ctx, heap)); }

uint64_t kghbigasp(kgsmp *ctx, kghds *heap) {
  uint64_t a;
  walk_sizes(ctx, heap, Q_ASP, &a, nullptr);
  return a;
}
uint32_t kghasp(kgsmp *ctx, kghds *heap) { return cap32(kghbigasp(ctx, heap)); }

uint64_t kghbig_permsp(kgsmp *, kghds *heap) {
  uint64_t a = 0;
  // Adds up the used parts along the permanent chain. Chunk headers are included, as the used
  // count begins at the chunk start.
  for (kghprm *p = heap->perm; p; p = p->next) a += used_of(p);
  if (has_marker(heap) && a >= KGH_FIRSTPERM) a -= KGH_FIRSTPERM;
  return a;
}

uint64_t kghdsnew_permsp(kgsmp *ctx, kghds *heap) { return kghbig_permsp(ctx, heap); }

uint64_t kghbigghs(kgsmp *ctx, kghds *heap, int) {
  if (heap->alt != KGH_NOALT) herr(ctx, heap, 17106, heap);
  if (!(heap->flg & KGHF_INIT)) return 0;
  uint64_t t = 0;
  kghext *seen = nullptr;
  unsigned steps = 1, window = 2;
  for (kghext *x = heap->ext; x; x = x->next) {
    if (x->heap != heap && x != heap->nex) hnerr(ctx, heap, "kghbigghs:ds", x);
    if (++steps == window) {
      window *= 2;
      steps = 0;
      seen = x;
    } else if (x == seen) {
      hnerr(ctx, heap, "kghbigghs:cycle", x);
    }
    // The size is taken from the parent's chunk around each extent, header included. The oldest
    // extent has a recreatable header in front, the others a freeable one.
    uint32_t off = x->next ? KGH_FRBHDR : KGH_RCRHDR;
    t += csz(reinterpret_cast<kghchk *>(cp(x) - off)->hdr);
  }
  return t;
}
uint32_t kghghs(kgsmp *ctx, kghds *heap, int latch) { return cap32(kghbigghs(ctx, heap, latch)); }

}  // extern "C"

namespace {
struct slab_total {
  uint64_t sum;
  bool perm;
};
void kghbigghs_slab_cb(kgsmp *, void *c, uintptr_t *, void *, uint32_t size, const char *, const char *name,
                       const char *) {
  auto *t = static_cast<slab_total *>(c);
  // The first letter of the name decides: names that begin with p are counted as permanent, the
  // rest as not permanent, so the two queries together cover every piece once.
  if ((name[0] == 'p') == t->perm) t->sum += size;
}
uint64_t slab_walk(kgsmp *ctx, kghds *heap, bool perm) {
  // Codes 18 and 19 mark a top heap backed by the slab allocator, whose nex word leads to the slab
  // heap instead of a pending extent. Other heaps give 0.
  if ((heap->opc != 18 && heap->opc != 19) || heap->nex == nullptr) return 0;
  slab_total t{0, perm};
  kgs_traverse_heap(ctx, reinterpret_cast<uintptr_t *>(&heap->nex), kghbigghs_slab_cb, &t, 1);
  return t.sum;
}
}  // namespace

extern "C" {
uint64_t kghbigghs_perm(kgsmp *ctx, kghds *heap) { return slab_walk(ctx, heap, true); }
uint64_t kghbigghs_nonperm(kgsmp *ctx, kghds *heap) { return slab_walk(ctx, heap, false); }

void kghfru_ghs(kgsmp *ctx, kghds *heap, size_t *out) { kghfru_internal(ctx, heap, out, 0); }

}  // extern "C"

// ---------------------------------------------------------------------------
// Heap stack. Segments are freeable chunks of the top process heap.

namespace {

const size_t KGH_STK_HDR = sizeof(kghstkhdr);
const size_t KGH_STK_SEGHDR = sizeof(kghstkseg);
// Free space behind the newest chunk of a full segment is handed back only if it is larger than
// this.
const size_t KGH_STK_GIVEBACK = 6500;
// The smallest normal segment; the first one of a process is at least KGH_STK_SEGFIRST, so most
// calls never need a second.
const size_t KGH_STK_SEGMIN = 8500;
const size_t KGH_STK_SEGFIRST = 17000;

inline kghstkhdr *stkhdr(void *addr) { return reinterpret_cast<kghstkhdr *>(cp(addr) - KGH_STK_HDR); }
inline char *stkafter(kghstkhdr *h) { return cp(h) + KGH_STK_HDR + KGH_ROUND(h->size); }

inline kghea ea_text(const char *s) { return kghea{1, s, s ? strlen(s) : 0}; }
inline kghea ea_addr(const void *p) { return kghea{2, p, 0}; }

void stk_line(kgsmp *ctx, int dump, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void stk_line(kgsmp *ctx, int dump, const char *fmt, ...) {
  if (!dump) return;
  va_list ap;
  va_start(ap, fmt);
  vtrc(ctx, fmt, ap);
  va_end(ap);
}

// 8 KB of memory from 4 KB before an address (from 0 below 4 KB).
void stk_around(kgsmp *ctx, int dump, const void *addr) {
  if (!dump || !ctx->kgsfpt_ || !ctx->kgsfpt_->trace_printf) return;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  stk_line(ctx, dump, "***** Dump of memory around addr %p: \n", addr);
  kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, reinterpret_cast<const void *>(a < 4096 ? 0 : a - 4096), 8192);
}

}  // namespace

extern "C" {

// Allocates on the process's stack of memory, which is freed strictly in reverse order. Each chunk
// has a header with its size, its name, the error depth and the chunk before it. With KGHCF_STKSEG
// each allocation gets a segment of its own.
void *kghstack_alloc(kgsmp *ctx, size_t size, const char *name) {
  if (size > 0x7fffffde) {
    kghea a[1] = {ea_text(name)};
    kghctx_asnmierr(ctx, "kghstack_alloc", 1, a);
  }
  kghmpg_t *m = kghctx_mpg(ctx);
  size_t need = KGH_STK_HDR + KGH_ROUND(size);
  if ((PG(ctx)->cf & KGHCF_STKSEG) || (size_t)(m->end - m->pos) < need)
    kghstack_overflow_internal(ctx, size, name);
  return kghstack_push(m, need, size, name, kghctx_depth(ctx));
}

// Makes a new segment current. One that is in use records its newest chunk for the way back and
// may give up its unused end; one that is empty is freed and its predecessor takes its place.
void kghstack_overflow_internal(kgsmp *ctx, size_t size, const char *name) {
  kghmpg_t *m = kghctx_mpg(ctx);
  kghds *top = kghctx_top_pga(ctx);
  if (kghstkseg *s = m->seg) {
    if (m->newest) {
      s->newest = m->newest;
      if ((size_t)(m->end - m->pos) > KGH_STK_GIVEBACK && s->prev) {
        void *endslot = m->pos;
        kghfen(ctx, top, s, KGHAL_FREEABLE, &endslot, "kgh stack");
        m->end = m->pos;
        s->end = m->pos;
      }
    } else {
      kghstkseg *pv = s->prev;
      kghfrf(ctx, top, s, "kgh stack");
      m->seg = pv;
      if (pv) {
        // The earlier segment is treated as full: it is current only until the new one is linked
        // in front of it.
        m->pos = m->end = pv->end;
        m->newest = pv->newest;
      } else {
        m->pos = m->end = nullptr;
        m->newest = nullptr;
      }
    }
  }
  kghpg_t *pg = PG(ctx);
  size_t segsz = KGH_ROUND(size) + KGH_STK_HDR + KGH_STK_SEGHDR;
  bool exact = (pg->cf & KGHCF_STKSEG) != 0;
  if (!exact) {
    if (segsz < KGH_STK_SEGMIN) segsz = KGH_STK_SEGMIN;
    if (!m->seg && segsz < KGH_STK_SEGFIRST) segsz = KGH_STK_SEGFIRST;
  }
  if (segsz >= 0x7fffffff) {
    kghea a[1] = {ea_text(name)};
    kghctx_asnmierr(ctx, "kghstack_overflow_internal", 1, a);
  }
  void *mem;
  {
    // The check flags come back whether the allocation succeeds or unwinds.
    struct Restore {
      kghpg_t *pg;
      uint32_t cf;
      ~Restore() { pg->cf = cf; }
    } restore{pg, pg->cf};
    // For this one allocation guard pages are asked for, so that a write past the chunk's end
    // faults at once. It works because the segment is made exactly as large as the request.
    if (exact) pg->cf |= KGHCF_PROTALL;
    mem = kghalf(ctx, top, segsz, 0, 0, "kgh stack");
  }
  kghstkseg *ns = static_cast<kghstkseg *>(mem);
  ns->end = cp(ns) + segsz;
  ns->newest = nullptr;
  ns->prev = m->seg;
  m->seg = ns;
  m->pos = cp(ns + 1);
  m->end = ns->end;
  m->newest = nullptr;
}

// The current segment is empty, so the address must be the newest chunk of the segment before.
// That one becomes current again and the empty one is freed; kghstack_free then frees the chunk as
// usual.
void kghstack_underflow_internal(kgsmp *ctx, void *addr) {
  kghmpg_t *m = kghctx_mpg(ctx);
  if (m->newest) {
    kghea a[2] = {ea_addr(addr), ea_text(stkhdr(m->newest)->name)};
    kghctx_asnmierr(ctx, "kghstack_underflow_internal_1", 2, a);
  }
  kghstkseg *s = m->seg;
  if (!s || !s->prev) {
    kghea a[1] = {ea_addr(addr)};
    kghctx_asnmierr(ctx, "kghstack_underflow_internal_2", 1, a);
  }
  kghstkseg *pv = s->prev;
  // Anything but the newest chunk means that the order of frees was broken, and the name of the
  // expected chunk is reported.
  if (addr != pv->newest) {
    kghea a[2] = {ea_addr(addr), ea_text(pv->newest ? stkhdr(pv->newest)->name : nullptr)};
    kghctx_asnmierr(ctx, "kghstack_underflow_internal_3", 2, a);
  }
  m->seg = pv;
  m->end = pv->end;
  m->newest = pv->newest;
  m->pos = stkafter(stkhdr(pv->newest));
  kghfrf(ctx, kghctx_top_pga(ctx), s, "kgh stack");
}

// Walks the headers from the segment's start to find the last intact one, and makes it the newest.
// Returns 1 when a good header precedes the bad one, 2 when the first is already bad, and 3 when a
// size leads out of the segment; out is the chunk in question.
int kghstack_diag_corrupt(kgsmp *ctx, kghstkseg *seg, kghstkhdr *bad, int dump, kghstkhdr **out) {
  kghmpg_t *m = kghctx_mpg(ctx);
  m->newest = nullptr;
  stk_line(ctx, dump, "Corrupted stack chunk header at location %p\n", (void *)bad);
  if (bad) stk_around(ctx, dump, bad);
  stk_line(ctx, dump, "Current stack segment pointer = %p\n", (void *)seg);
  kghstkhdr *good = nullptr;
  char *end = seg->end;
  for (kghstkhdr *h = reinterpret_cast<kghstkhdr *>(seg + 1);
       cp(h) + KGH_STK_HDR <= end && h->magic == KGH_STK_MAGIC;) {
    char *nx = cp(h) + KGH_STK_HDR + KGH_ROUND(h->size);
    if (h->size > (size_t)(end - cp(h)) || nx < cp(h) + KGH_STK_HDR || nx >= end) {
      stk_around(ctx, dump, h);
      *out = h;
      return 3;
    }
    m->newest = h + 1;
    good = h;
    stk_line(ctx, dump, "Stack chunk: location = %p, size = %d, comment = '%s'\n", (void *)h, (int)h->size,
             h->name ? h->name : "");
    h = reinterpret_cast<kghstkhdr *>(nx);
    if (cp(h) + KGH_STK_HDR > end || h->magic != KGH_STK_MAGIC) {
      if (h != bad && cp(h) + KGH_STK_HDR <= end) {
        stk_line(ctx, dump, "Corrupted stack chunk header at location %p\n", (void *)h);
        stk_around(ctx, dump, h);
      }
      break;
    }
  }
  *out = good;
  return good ? 1 : 2;
}

void kghstack_free(kgsmp *ctx, void *addr) {
  kghmpg_t *m = kghctx_mpg(ctx);
  if (addr != m->newest || !addr) kghstack_underflow_internal(ctx, addr);
  kghstkhdr *h = stkhdr(addr);
  // The position returns to the header itself, so header and memory are both free for the next
  // allocation.
  m->pos = cp(h);
  if (h->magic == KGH_STK_MAGIC) {
    m->newest = h->prev;
    return;
  }
  kghstkseg *seg = m->seg;
  kghstkhdr *last = nullptr;
  // The first walk is silent and only finds out which error to raise; the second one, inside the
  // dump, prints what it sees.
  int verdict = kghstack_diag_corrupt(ctx, seg, h, 0, &last);
  kge_custom_dump(
      ctx->dbgc_,
      [&] {
        const char *ename = verdict == 1 ? "kghstack_free1" : "kghstack_free2";
        kghea a[1] = {ea_text(verdict == 1 && last ? last->name : nullptr)};
        kghctx_rin(ctx, ename, verdict == 1 ? 1 : 0, a);
      },
      [&] {
        if (verdict == 1) {
          trc(ctx,
              "Corruption might have been caused by writing\npast the end of previous header (comment=%s addr=%p)\n",
              last && last->name ? last->name : "", (void *)last);
        } else if (verdict == 2) {
          trc(ctx, "First chunk is corrupted\n");
        } else {
          trc(ctx, "Corruption might have been caused by a\ncorrupted size in previous header (addr=%p)\n",
              (void *)last);
        }
        kghstack_diag_corrupt(ctx, seg, h, 1, &last);
      });
  kghctx_rse(ctx);
}

// Frees all chunks that were pushed at this error depth or deeper. Called when an error has
// skipped the normal frees, it stops at the first chunk from an outer depth. With a slab stack the
// work is passed on.
int kghstack_err(kgsmp *ctx, int depth) {
  if (ctx->kgs_pga_stack_ != nullptr) {
    const int r = kgs_stack_pop(ctx, depth);
    if (r == 0) kghctx_asnmierr(ctx, "kghstack_err", 0, nullptr);
    return r;
  }
  kghmpg_t *m = kghctx_mpg(ctx);
  for (;;) {
    while (m->newest) {
      if (stkhdr(m->newest)->depth < depth) return 1;
      kghstack_free(ctx, m->newest);
    }
    kghstkseg *s = m->seg;
    if (!s || !s->prev || !s->prev->newest) return 1;
    if (stkhdr(s->prev->newest)->depth < depth) return 1;
    // The chunk belongs to the earlier segment. kghstack_free notices that, switches back to that
    // segment and frees it.
    kghstack_free(ctx, s->prev->newest);
  }
}

kghword kghstack_finish(kgsmp *ctx) {
  if (ctx->kgs_pga_stack_ != nullptr) return reinterpret_cast<kghword>(ctx->kgs_pga_stack_);
  kghmpg_t *m = kghctx_mpg(ctx);
  kghstkseg *s = m->seg;
  if (!s) return 0;
  // At the end nothing may be left on the stack. A remaining chunk or a second segment is reported
  // with its name, since some caller did not free it.
  if (m->newest) {
    kghea a[2] = {ea_addr(m->newest), ea_text(stkhdr(m->newest)->name)};
    kghctx_asnmierr(ctx, "kghstack_finish 1", 2, a);
  }
  if (s->prev) {
    kghea a[2] = {ea_addr(s), ea_text(s->prev->newest ? stkhdr(s->prev->newest)->name : nullptr)};
    kghctx_asnmierr(ctx, "kghstack_finish 2", 2, a);
  }
  kghfrf(ctx, kghctx_top_pga(ctx), s, "kgh stack");
  m->seg = nullptr;
  m->pos = m->end = nullptr;
  m->newest = nullptr;
  return 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Statistics categories.

extern "C" {

const char **kgh_register_category_names(kgsmp *ctx, uint16_t first, uint32_t count, const char **names) {
  kghstpg_t *st = kghctx_stpg(ctx);
  if ((first & 0x8000) && (count & 0xffff) && names) {
    st->first = first;
    // The range includes both ends: ten names from 0x8000 on give a last id of 0x8009. Bit 15 must
    // be set, because smaller numbers are offsets of callbacks.
    st->last = (uint16_t)(first + count - 1);
    st->names = names;
  }
  return names;
}

void kgh_register_category_stats(kgsmp *ctx, kghstent *array) {
  kghstpg_t *st = kghctx_stpg(ctx);
  // In the unregistered state the range runs from 0x8000 to 0x7fff; the count is then 0 in 16 bits
  // and nothing is cleared. Names must be registered first, since they define how many entries the
  // array has.
  uint16_t n = (uint16_t)(st->last - st->first + 1);
  if (st->first >= 0x8000 && st->names && n && array) {
    st->stats = array;
    memset(array, 0, sizeof(kghstent) * n);
  }
}

void kgh_unregister_category_stats(kgsmp *ctx) {
  kghstpg_t *st = kghctx_stpg(ctx);
  // First lies above last, so no id is within the range and updates do nothing.
  st->first = 0x8000;
  st->last = 0x7fff;
  st->stats = nullptr;
  st->names = nullptr;
}

void kgh_update_category_stats(kgsmp *ctx, int add, int extent, uint32_t amount, uint16_t id) {
  kghstpg_t *st = kghctx_stpg(ctx);
  if (!st->stats || id < st->first || id > st->last) return;
  kghstent *e = &st->stats[id - st->first];
  int64_t v = (int32_t)amount;
  uint64_t *ctr = extent ? &e->ext : &e->chk;
  if (add) {
    *ctr += (uint64_t)v;
    if (extent && e->ext > e->hwm) e->hwm = e->ext;
  } else {
    *ctr = (uint64_t)v > *ctr ? 0 : *ctr - (uint64_t)v;
  }
}

kghds *kghset_stats_category(kgsmp *ctx, kghds *heap, uint16_t id) {
  if (id == KGH_NOSTAT) {
    heap->cstat = heap->estat = KGH_NOSTAT;
    return heap;
  }
  // The result tells what happened: the heap itself when the category was set or does not apply,
  // an ancestor that already has one, or, as here, the plain number turned into a pointer. Such a
  // result must not be followed.
  if (!(id & 0x8000)) return reinterpret_cast<kghds *>((uintptr_t)id);
  if (!kghispga(ctx, heap) || !heap->parent) return heap;
  for (kghds *a = heap->parent; a; a = a->parent)
    if (a->cstat != KGH_NOSTAT && (a->cstat & 0x8000)) return a;
  heap->cstat = heap->estat = id;
  return heap;
}

uint16_t kgh_get_stats_category_index(kgsmp *ctx, const char *name) {
  kghstpg_t *st = kghctx_stpg(ctx);
  if (!st->names || st->first < 0x8000 || st->last < st->first || !name) return KGH_NOSTAT;
  // The loop variable is wider than the id, so it can step past a last id of 0xffff and end.
  for (uint32_t id = st->first; id <= st->last; ++id) {
    const char *n = st->names[id - st->first];
    if (n && strcmp(n, name) == 0) return (uint16_t)id;
  }
  return KGH_NOSTAT;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Recreatable chunks, pins and the LRU.

namespace {

inline kghrcr *rcr_of(void *addr) { return reinterpret_cast<kghrcr *>(cp(addr) - KGH_RCRHDR); }
inline kghrcr *rcr_node(kghlst *n) { return reinterpret_cast<kghrcr *>(ofnode(n)); }
inline bool rcr_ok(kghword h) { return cvalid(h) && ccls(h) == KGH_CLS_RECR; }

// A node the flush may go on from: a sentinel, or a linked recreatable chunk.
bool lru_node_ok(kghlrud *l, kghlst *n) {
  if (n == &l->a || n == &l->b) return true;
  if (!rcr_ok(rcr_node(n)->hdr)) return false;
  // A chunk that has been taken off has null links, and one whose neighbours do not point back is
  // no longer a place to go on from.
  return n->back && n->fwd && n->back->fwd == n && n->fwd->back == n;
}

inline void lru_dec(kghlrud *l, kghrcr *r) {
  if (r->sect & 1) { if (l->rcnt) l->rcnt--; } else if (l->tcnt) l->tcnt--;
}

// Keeps the ten largest requests that led to a flush, in ascending order of size. With 100, 200,
// 400 and so on, a request for 300 replaces the 200, which keeps the order. A size not above the
// smallest entry is not recorded.
void flush_record(kgsmp *ctx, kghds *heap, kghlrud *l, size_t size, uint32_t freed) {
  if ((int32_t)size <= (int32_t)l->flrec[0].reqsz) return;
  int i = 9;
  for (int j = 1; j < 10; ++j) {
    if ((int32_t)l->flrec[j].reqsz > (int32_t)size) {
      i = j - 1;
      break;
    }
  }
  kghflrec *r = &l->flrec[i];
  kghpg_t *pg = PG(ctx);
  const char *cmt = pg->curcmt ? pg->curcmt : "NO COMMENT";
  char nc[20] = {0};
  strncpy(nc, cmt, sizeof nc - 1);
  // For the same comment the larger number of freed chunks is kept; a new comment starts afresh.
  if (strncmp(nc, r->cmt, sizeof nc) != 0) {
    memcpy(r->cmt, nc, sizeof nc);
    r->freed = freed;
  } else if (freed > r->freed) {
    r->freed = freed;
  }
  r->reqsz = (uint32_t)size;
  r->dur = heap->dur;
  memset(r->desc, 0, sizeof r->desc);
  if (pg->desc) {
    size_t n = pg->desclen;
    if (n > 31) {
      memcpy(r->desc, pg->desc, 28);
      memcpy(r->desc + 28, "...", 3);
      pg->desclen = 31;
    } else {
      memcpy(r->desc, pg->desc, n);
    }
    // The process's description now points to the copy in the record, so later texts use the
    // shortened form.
    pg->desc = r->desc;
  }
  r->descw = pg->descw;
  r->userw = 0;
}

}  // namespace

extern "C" {

void kghlru(kgsmp *, kghds *heap, kghlrud *l) {
  memset(l, 0, sizeof *l);
  l->flushlim = 0x7fffffff;
  lst_init(&l->rgnlst);
  for (kghbk &b : l->rbk) {
    lst_init(&b.lst);
    b.maxsz = 0;
  }
  // The LRU is one ring with two sentinels. From a to b lie the transient chunks, from b back to a
  // the recurrent ones, each part oldest first. A flush that starts behind a therefore meets
  // transient chunks before recurrent ones.
  l->a.fwd = l->a.back = &l->b;
  l->b.fwd = l->b.back = &l->a;
  heap->lru = l;
}

// Sets the reserved buckets: the smallest chunk, the reserved minimum, up to 14 of the heap's
// largest bucket minimums above it, and an end value. With 20 such buckets the last 14 are used
// and nrbk becomes 17.
void kghlru_frl(kgsmp *, kghds *heap, kghlrud *l) {
  l->rbk[0].minsz = KGH_MINCHK;
  l->rbk[1].minsz = l->rsvmin;
  kghbk *bk = kghbkt(heap);
  unsigned n = 0;
  for (unsigned i = 0; i < heap->nbk; ++i)
    if (bk[i].minsz > l->rsvmin) ++n;
  if (n > 14) n = 14;
  for (unsigned i = 0; i < n; ++i) l->rbk[2 + i].minsz = bk[heap->nbk - n + i].minsz;
  l->rbk[n + 2].minsz = 0x7fffffff;
  l->nrbk = (uint8_t)(n + 3);
}

void kghpir(kgsmp *, kghds *, void *addr, int mode) {
  kghrcr *r = rcr_of(addr);
  uint8_t b = r->pin;
  switch (mode) {
    // The first pin only marks the chunk as touched, the second makes it recurrent. Something used
    // once is thus flushed sooner than something that is used again.
    case 1: b |= (b & KGH_PIN_TOUCHED) ? KGH_PIN_RECURRENT : KGH_PIN_TOUCHED; break;
    case 2: b |= KGH_PIN_RECURRENT; break;
    case 3: b &= (uint8_t)~(KGH_PIN_RECURRENT | KGH_PIN_TOUCHED); break;
    default: break;
  }
  r->pin = b | KGH_PIN_PINNED;
}

// Keeps the recurrent part at no more than 7/16 of the whole LRU. Example: 40 recurrent and 24
// transient give q = 4 and a limit of 28, so the 12 oldest recurrent chunks become transient.
void kghadjust(kgsmp *ctx, void *rec, kghds *heap) {
  kghlrud *l = heap->lru;
  if (!l) return;
  uint32_t r = l->rcnt, t = l->tcnt;
  uint32_t q = (r + t) / 16;
  if (r <= 7 * q) return;
  uint32_t k = r - 7 * q;
  kghre *re = rec ? static_cast<kghre *>(rec) : heap->rec == 9 ? kghrlog_ : nullptr;
  heap->opc = 9;
  l->chg += k;
  // Section bits are not logged: the undo replays the links and counts and
  // runs the rebalance again, which clears the same k bits.
  kghlst *n = &l->b;
  for (uint32_t i = 0; i < k && n->fwd != &l->a; ++i) {
    n = n->fwd;
    rcr_node(n)->sect &= ~1u;
  }
  if (n != &l->b) {
    // Moving the sentinel b behind the last of these chunks changes the part they belong to. No
    // chunk has to be relinked.
    lst_rem(&l->b);
    lst_after(n, &l->b);
  }
  kghlog(KGHL_U4O, &l->rcnt);
  l->rcnt = r - k;
  kghlog(KGHL_U4O, &l->tcnt);
  l->tcnt = t + k;
  if (re) kgh_rec_commit(ctx, re);
  else heap->opc = 0;
}

namespace {
// The heap whose LRU serves a pool's recreatable chunks: the subpool's
// duration-1 heap; for the root the subpool of the chunk's granule.
kghds *lru_heap(kgsmp *ctx, kghds *heap, const void *chunk) {
  // Only one duration heap of each subpool carries the LRU, whichever duration the chunk itself
  // comes from. Outside pools each heap serves itself.
  if (!(heap->flg & KGHF_POOL)) return heap;
  kghds *root = kgh_pool_root(heap);
  unsigned s = heap->spn;
  if (kgh_is_root(heap)) {
    kghds *own = kgh_get_spds_by_chunk(ctx, root, chunk);
    s = own ? own->spn : 0;
  }
  kghpool *p = kghpoolof(root);
  if (s < 1 || s > 7 || !p->sp[s]) return heap;
  return kghspb_heap(p->sp[s], p->durmap[0] & 3);
}

void lru_unlink(kgsmp *ctx, kghds *heap, kghlrud *l, kghrcr *r) {
  // Half-cleared links mean that the chunk was not properly on the list. Unlinking it would damage
  // others, so this is reported first.
  if (!r->lru.fwd || !r->lru.back->fwd || !r->lru.fwd->back) hnerr(ctx, heap, "KGHLKREM1", r);
  lst_rem(&r->lru);
  uint32_t *n = (r->sect & 1) ? &l->rcnt : &l->tcnt;
  kghlog(KGHL_U4O, n);
  if (*n) --*n;
}

void lru_link(kgsmp *ctx, kghds *heap, kghlst *at, kghrcr *r, uint32_t *count, uint32_t sect) {
  if (!at->fwd) hnerr(ctx, heap, "KGHLKAFT1", at);
  lst_after(at, &r->lru);
  kghlog(KGHL_U4O, count);
  ++*count;
  // The section word decides which count a later unlink lowers: an undone
  // move must take it back with the links.
  kghlog(KGHL_U4O, &r->sect);
  r->sect = sect;
}
}  // namespace

void kghupr_flg(kgsmp *ctx, kghds *heap, void *addr, void *latch, uint32_t flags, void *simh) {
  kghrcr *r = rcr_of(addr);
  // A chunk that is not pinned is left alone, so a second unpin does no harm.
  if (!(r->pin & KGH_PIN_PINNED)) return;
  if (!rcr_ok(r->hdr)) herr(ctx, heap, 17148, r);
  if (r->type == 0 && !kghck0) herr(ctx, heap, 17151, r);
  heap = lru_heap(ctx, heap, r);
  r->latch = kghctx_has_latches(ctx) ? latch : nullptr;
  auto *slot = static_cast<kglsimhp **>(simh);
  bool sim = (flags & 0x03) && slot && *slot && kglsim_active(ctx);
  bool stays = r->lru.back && (r->sect & 1) && (r->pin & KGH_PIN_RECURRENT);
  if (stays) {
    r->pin &= (uint8_t)~KGH_PIN_PINNED;
    if (!sim || kglsim_unpin_simhp_try_fast(ctx, slot, heap->spn, flags)) return;
  }
  kghlrud *l = heap->lru;
  bool latched = heap->rec == 9 && kghctx_has_latches(ctx) && ctx->kgsmsp_;
  kgh_latch_scope scope(ctx, heap, latched, nullptr, latched ? ctx->kgsmsp_->kghla14_ : 0);
  r->pin &= (uint8_t)~KGH_PIN_PINNED;
  // Rebalanced before the chunk is filed, and only when recurrent chunks outnumber the transient
  // ones.
  if (l && l->tcnt < l->rcnt) kghadjust(ctx, nullptr, heap);
  // The simulated heap lies on the list of the chunk's subpool.
  if (sim) kglsim_unpin_simhp(ctx, slot, heap->spn, flags);
  if (stays || !l) return;   // a heap without LRU keeps its unpinned chunks
  if (latched) {
    kghre *re = kgh_rec_entry(ctx, scope.idx);
    re->chunk = r;
    re->arg = latch;
  }
  heap->opc = 8;
  l->chg++;
  if (r->lru.back) lru_unlink(ctx, heap, l, r);
  // A recurrent chunk goes to the young end of its part, but only when there are more than 32
  // transient ones to flush first. With flag 0x04 a chunk goes directly behind a and is the next
  // to be flushed; otherwise it joins the young end of the transient part.
  if ((r->pin & KGH_PIN_RECURRENT) && l->tcnt > 32) lru_link(ctx, heap, l->a.back, r, &l->rcnt, 1);
  else if (flags & 0x04) lru_link(ctx, heap, &l->a, r, &l->tcnt, 0);
  else lru_link(ctx, heap, l->b.back, r, &l->tcnt, 0);
  if (!latched) heap->opc = 0;
}

void kghupr(kgsmp *ctx, kghds *heap, void *addr, void *latch) {
  kghupr_flg(ctx, heap, addr, latch, 0, nullptr);
}

// The chunk holds a sub-heap, and the callback at the sub-heap's het decides whether it may go. 0
// means "kept": there is no heap yet, no callback, or the owner refused.
int kghfrx(kgsmp *ctx, kghds *, void *addr) {
  kghds *sub = *static_cast<kghds **>(addr);
  if (!sub) return 0;
  kghsubfree_t fn = reinterpret_cast<kghsubfree_t>(mem_word(ctx, sub->het == KGH_NOHET ? -1 : sub->het));
  return fn ? fn(ctx, sub, sub->owner) : 0;
}

kghchk *kghfrunp(kgsmp *ctx, kghds *heap, size_t size, kghbk *first, kghbk *end, void *, kghds *java) {
  kghlrud *l = heap->lru;
  if (!l) return nullptr;
  if (size <= 4096 && ctx->kgsmsp_) {
    kghsg_t *g = kghsgp(ctx);
    if (java) {
      kglsim_update_unusable_free(ctx, 1);
    } else if (size == 4096 && g->epoch && *g->epoch != g->epoch_seen) {
      g->epoch_seen = *g->epoch;
      kglsim_update_unusable_free(ctx, 0);
    }
  }
  // With this size nothing is searched for: the passes free what they can, and the result is null.
  bool all = size == 0x3fffffd;
  uint8_t opc0 = heap->opc;
  int maxpass = opc0 == 7 ? 2 : 7;
  uint32_t freed = 0;
  kghchk *found = nullptr;
  for (int pass = 0; pass < maxpass && !found; ++pass) {
    if (!l->rcnt && !l->tcnt) break;
    kghlst *cur = &l->a;
    for (;;) {
      kghlst *nx = cur->fwd;
      // The sentinel between the two parts is no chunk; the walk steps over it into the recurrent
      // part.
      if (nx == &l->b) {
        cur = nx;
        continue;
      }
      if (nx == &l->a) break;
      kghrcr *r = rcr_node(nx);
      if (!rcr_ok(r->hdr)) {
        trc(ctx, "LRU ERROR: LINK = %p\n", (void *)cur);
        herr(ctx, heap, 17126, r);
      }
      if (r->pin & KGH_PIN_PINNED) {
        if ((r->sect & 1) && (r->pin & KGH_PIN_RECURRENT)) {
          cur = nx;
          continue;
        }
        // A pinned chunk in use is taken off the list instead of being met again in each pass. The
        // unpin files it anew. Recurrent chunks stay, because their quick unpin expects them in
        // place.
        heap->opc = 4;
        l->chg++;
        lst_rem(nx);
        r->lru.back = r->lru.fwd = nullptr;
        lru_dec(l, r);
        heap->opc = opc0;
        continue;
      }
      void *ua = cp(r) + KGH_RCRHDR;
      int ok;
      if (r->type == KGHAL_SUBEXT) {
        ok = kghfrx(ctx, heap, ua);
      } else {
        kghrcfree_t fn = reinterpret_cast<kghrcfree_t>(mem_word(ctx, r->type));
        ok = fn ? fn(ctx, heap, ua) : 0;
      }
      // The callback can free much more than this chunk, even the node the walk stands on. If the
      // chunk is still linked, the walk moves behind it; if the current node is no longer sound,
      // it starts again at the sentinel.
      if (!ok || cur->fwd == nx) {
        // Kept by its owner (or still in place): go on behind it when we can.
        if (cur->fwd == nx) cur = nx;
        else if (!lru_node_ok(l, cur)) cur = &l->a;
        continue;
      }
      ++freed;
      // The lists are searched after every eight freed chunks, so the flush stops soon after a
      // large enough piece has formed and does not empty the cache.
      if (!all && freed % 8 == 0) {
        kghscan_sim_lru(ctx, nullptr, heap, 0, 0, java);
        found = kghsrch(heap, size, first, end);
        if (found) break;
      }
      if (!lru_node_ok(l, cur)) cur = &l->a;
    }
    if (found || all) continue;
    found = kgh_rescan_freelist(ctx, heap, nullptr, size, first, end, 0, java, l, 0, 0);
  }
  l->freed += freed;
  if (opc0 != 7) flush_record(ctx, heap, l, size, freed);
  return found;
}

// Gives free space at the end of extents back to the parent, and with mode 1 only extents that are
// wholly empty. With mode 0, total receives the bytes that stay.
void kghfru_internal(kgsmp *ctx, kghds *heap, size_t *total, int mode) {
  if (total) *total = 0;
  if (!heap->ext) return;
  if (mode == 1) {
    if (!(heap->flg & KGHF_EMPTYEXT) || heap->alt != KGH_NOALT) return;
  } else if (heap->alt != KGH_NOALT) {
    herr(ctx, heap, 17160, heap);
  }
  kghds *par = heap->parent;
  if (!par) return;
  size_t thresh = (heap->flg & KGHF_PGALN) ? PG(ctx)->pgsz + KGH_MINCHK : KGH_FRU_THRESH;
  if (heap->het == kghsub && thresh < 1500) thresh = 1500;
  heap->opc = 5;
  if (mode == 0) {
    kghprm *p = heap->perm;
    // Free space inside the permanent chunk at the end of an extent is first made a free chunk, as
    // only those can be cut off.
    if (p && clast(p->hdr) && prm_free(p) >= thresh) kghpmfal(ctx, nullptr, heap, thresh);
  }
  size_t tot = 0;
  kghext **link = &heap->ext;
  while (kghext *x = *link) {
    if (x->heap != heap && x != heap->nex) hnerr(ctx, heap, "kghfru:ds", x);
    bool oldest = x->next == nullptr;
    kghchk *c = ext_first(x);
    if (mode == 0) {
      for (;;) {
        if (!cvalid(c->hdr)) herr(ctx, heap, 17123, c);
        tot += csz(c->hdr);
        if (clast(c->hdr)) break;
        c = cnext(c);
      }
    } else if (!clast(c->hdr)) {
      link = &x->next;
      continue;
    }
    kghword h = c->hdr;
    size_t s = csz(h);
    bool whole = !c->prev;
    // The extent's last chunk goes back if it is free and either fills the extent or reaches the
    // threshold. With KGHF2_MINEXT extents are not shortened, only returned whole.
    bool take = cfree(h) && clast(h) && (whole || (!(heap->fl2 & KGHF2_MINEXT) && s >= thresh));
    if (whole && oldest) take = false;   // the oldest extent stays
    if (!take) {
      link = &x->next;
      continue;
    }
    fl_unlink(heap, c, s);
    uint32_t cls = oldest ? KGHAL_RECR : KGHAL_FREEABLE;
    if (whole) {
      *link = x->next;
      x->heap = nullptr;
      heap->nex = x;
      heap->opc = 10;
      kghchk *hc = reinterpret_cast<kghchk *>(cp(x) - hdrsz(cls));
      stat_ext(ctx, heap, 0, x, csz(hc->hdr) - hdrsz(cls), cls);
      kghfre(ctx, par, &heap->nex, cls | KGHAL_OPC_EXT, heap->name);
      heap->nex = nullptr;
    } else {
      // The chunk before the cut becomes the last of the extent. This has to be done first, since
      // the memory behind it is about to belong to the parent.
      c->prev->hdr |= KGH_LAST;
      void *endslot = c;
      stat_ext(ctx, heap, 0, x, s, cls);
      kghfen(ctx, par, x, cls, &endslot, heap->name);
      link = &x->next;
    }
    tot -= mode == 0 ? s : 0;
    heap->opc = 5;
  }
  heap->flg &= (uint8_t)~KGHF_EMPTYEXT;
  if (total && mode == 0) *total = tot;
  heap->opc = 0;
}

void kghfru(kgsmp *ctx, kghds *heap) {
  // Heaps with fixed extent sizes give back only whole empty extents; shortened ones would no
  // longer match their size.
  if (heap->fl2 & (KGHF2_MINEXT | KGHF2_STDEXT)) {
    if (heap->rec == 0) kghfrempty(ctx, heap);
    else if (heap->flg & KGHF_EMPTYEXT) kghfru_internal(ctx, heap, nullptr, 1);
    return;
  }
  kghfru_internal(ctx, heap, nullptr, 0);
}

namespace {
void rc_visit(kgsmp *ctx, kghds *heap, void (*fn)(kgsmp *, kghds *), int depth) {
  for (kghext *x = heap->ext; x; x = x->next) {
    if (x->heap != heap && x != heap->nex) hnerr(ctx, heap, "kghrcdepth:ds", x);
    for (kghchk *c = ext_first(x);; c = cnext(c)) {
      kghword h = c->hdr;
      if (!cvalid(h)) herr(ctx, heap, 17114, c);
      if (ccls(h) == KGH_CLS_RECR && reinterpret_cast<kghrcr *>(c)->type == KGHAL_SUBEXT) {
        kghds *sub = *reinterpret_cast<kghds **>(cp(c) + KGH_RCRHDR);
        if (sub) kghrcdepth(ctx, sub, fn, depth);
      }
      if (clast(h) || csz(h) == 0) break;
    }
  }
}
bool rc_skip(kgsmp *ctx, kghds *heap) {
  if (heap->opc == 0xff) hnerr(ctx, heap, "kghrcdepth:kgs", heap);
  // Heaps that are not set up, have no extents, are backed by slabs or are shared are passed over,
  // together with all that lies below them.
  return !(heap->flg & KGHF_INIT) || heap->opc == 18 || heap->opc == 19 || !heap->ext || heap->rec != 0;
}
void frempty_fn(kgsmp *ctx, kghds *h) { kghfrempty(ctx, h); }
}  // namespace

void kghrcdepth(kgsmp *ctx, kghds *heap, void (*fn)(kgsmp *, kghds *), int depth) {
  // The heap is visited before its sub-heaps. kghrcappl treats its own heap the other way round
  // and comes to it last, so memory that the sub-heaps gave back is already there.
  if (rc_skip(ctx, heap)) return;
  fn(ctx, heap);
  rc_visit(ctx, heap, fn, depth + 1);
}

void kghrcappl(kgsmp *ctx, kghds *heap, void (*fn)(kgsmp *, kghds *), int top) {
  if (rc_skip(ctx, heap)) return;
  rc_visit(ctx, heap, fn, 1);
  if (top) fn(ctx, heap);
}

void kghrcfrmt(kgsmp *ctx, kghds *heap, int recursive) {
  if (recursive) kghrcappl(ctx, heap, frempty_fn, 1);
  else kghfrempty(ctx, heap);
}

// ---------------------------------------------------------------------------
// Sub-heap pins and flush support.

uint8_t kghpih(kgsmp *ctx, kghds *heap, int how) {
  // A sub-heap is pinned through the header of the parent's chunk that holds its oldest extent. A
  // top heap that was never given one has nothing to pin and returns 0.
  if (heap->alt != KGH_NOALT) {
    if (heap->alt == 0 && heap->het == 0 && !heap->parent) return 0;
    herr(ctx, heap, 17119, nullptr);
  }
  if (!heap->ext) return 0;
  kghext *x = kghdsx_get_first_extent(ctx, heap);
  if (x->heap != heap && x != heap->nex) hnerr(ctx, heap, "kghpih:ds", x);
  kghrcr *r = rcr_of(x);
  if (!rcr_ok(r->hdr)) herr(ctx, heap, 17148, r);
  uint8_t b = r->pin;
  if (how == 1) b |= (b & KGH_PIN_TOUCHED) ? KGH_PIN_RECURRENT : KGH_PIN_TOUCHED;
  else if (how == 2) b |= KGH_PIN_RECURRENT;
  r->pin = b | KGH_PIN_PINNED;
  return r->pin;
}

int kghispih(kgsmp *ctx, kghds *heap) {
  // A heap without extents, or one that no flush can reach, counts as pinned.
  if (!heap->ext || (heap->alt == 0 && heap->het == 0 && !heap->parent)) return 1;
  kghext *x = kghdsx_get_first_extent(ctx, heap);
  if (x->heap != heap && x != heap->nex) hnerr(ctx, heap, "kghispih:ds", x);
  return KGHISPIR(x);
}

int kghfex(kgsmp *ctx, kghds *heap) {
  kghfru(ctx, heap);
  // Pinning once and unpinning again puts the heap on the parent's LRU as a touched one, so the
  // flush may take it. The free space is given back before that.
  kghpih(ctx, heap, 1);
  kghuph(ctx, heap, 0, nullptr);
  return 0;
}

kghchk *kgh_rescan_freelist(kgsmp *ctx, kghds *heap, void *rec, size_t n, kghbk *first, kghbk *end, uintptr_t key,
                            kghds *java, kghlrud *l, uint32_t, uint32_t) {
  if (java) {
    kghds *root = (heap->flg & KGHF_POOL) ? kgh_pool_root(heap) : heap;
    return static_cast<kghchk *>(kghalloc_java_page(ctx, static_cast<kghre *>(rec), java, heap->spn, root, nullptr,
                                                    key, java->name));
  }
  // The ordinary lists come first, and the reserved ones only for requests above the reserved
  // minimum. Requests at or above the last reserved bucket use best fit, so the largest pieces are
  // not cut up for nothing.
  kghchk *c = kghsrch(heap, n, first, end);
  if (c) return c;
  if (!l || !l->rsvmin || l->rsvmin >= n || !l->nrbk) return nullptr;
  unsigned last = l->nrbk - 1u;
  if (n >= l->rbk[last].minsz) {
    c = kghsrch_best_fit(heap, n, n, &l->rbk[last], &l->rbk[last] + 1);
    if (!c) l->bfmiss = 1;
    return c;
  }
  unsigned b = 0;
  // Finds the last reserved bucket whose minimum does not exceed the size; the search then goes
  // upward from there.
  for (unsigned i = 1; i < last; ++i)
    if (l->rbk[i].minsz <= n) b = i;
  return kghsrch(heap, n, &l->rbk[b], &l->rbk[last]);
}

void kghscan_sim_lru(kgsmp *ctx, void *, kghds *heap, int, int flag, kghds *java) {
  if (!ctx->kgsmsp_ || !kglsim_active(ctx)) return;
  uint32_t mode = (flag ? 1u : 0u) | (java && kghsgp(ctx)->java ? 2u : 0u);
  kglsim_scan_lru(ctx, heap->spn, mode);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Heap errors and out of memory.

extern "C" {

namespace {
void heap_report(kgsmp *ctx, kghds *heap, int num, const char *name, const void *addr) {
  kghpg_t *pg = PG(ctx);
  // An error while an error is being reported. The checks are switched off so they cannot cause
  // another one, and after five levels the report is given up and the error raised directly. Below
  // that the function returns, and herr raises the error.
  if (pg->errdepth) {
    pg->cf = 0;
    if (pg->errdepth > 5) {
      if (name) kghctx_sig_name(ctx, name, addr);
      kghctx_sic(ctx, num, addr);
    }
    if (name) trc(ctx, "**** Recursive heap error: %s addr=%p, ds=%p\n", name, addr, (void *)heap);
    else trc(ctx, "**** Recursive heap error: %d addr=%p, ds=%p\n", num, addr, (void *)heap);
    if (addr) {
      trc(ctx, "***** Dump of memory around addr %p: \n", addr);
      kghmemdmp_around(ctx, addr);
    }
    pg->errdepth++;
    return;
  }
  uint32_t saved = pg->cf;
  // The dump walks a damaged heap, and with the checks on each finding would report again. The old
  // flags come back when the dump is done.
  pg->cf = 0;
  pg->errdepth = 1;
  kge_custom_dump(
      ctx->dbgc_,
      [&] {
        if (name) kghctx_rin_addr(ctx, name, addr);
        else kghctx_ric_addr(ctx, num, addr);
      },
      [&] {
        if (name) trc(ctx, "***** Internal heap ERROR %s addr=%p ds=%p *****\n\n", name, addr, (void *)heap);
        else trc(ctx, "********** Internal heap ERROR %d addr=%p *********\n\n", num, addr);
        kgherrordmp(ctx, heap, addr);
        pg->cf = saved;
      });
  kghctx_rse(ctx);
}
}  // namespace

void kgherror(kgsmp *ctx, kghds *heap, int num, const void *addr) { heap_report(ctx, heap, num, nullptr, addr); }

void kghnerror(kgsmp *ctx, kghds *heap, const char *name, const void *addr) {
  heap_report(ctx, heap, 0, name, addr);
}

namespace {
// Sets a grow request bit; shared pools are changed by other processes at
// once, so the word is swapped in only when nobody changed it meanwhile.
void grow_bit(kghpool *p, uint32_t bit, bool shared) {
  if (!shared) {
    p->growmask |= bit;
    return;
  }
  uint32_t *w = &p->growmask;
  uint32_t old = __atomic_load_n(w, __ATOMIC_RELAXED);
  // A failed exchange loads the present value into old, so the empty loop body is enough: the next
  // attempt includes the bits set by others.
  while (!__atomic_compare_exchange_n(w, &old, old | bit, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
  }
}

const char *pool_name(kgsmp *ctx, kghds *heap, bool java) {
  if (java) return "java pool";
  if (kghissga(ctx, heap)) return "shared pool";
  kghds *top = heap;
  while (top->parent) top = top->parent;
  if (strncmp(top->name, "large pool", 10) == 0) return "large pool";
  return "streams pool";
}
}  // namespace

// Called when an allocation found no memory. It returns only if the pool could be grown, and the
// caller then tries again. Otherwise it lets the host describe the shortage and raises the
// out-of-memory error.
void kghnospc(kgsmp *ctx, kghds *heap, size_t size, const char *comment, uint32_t flags) {
  kghpg_t *pg = PG(ctx);
  const char *cur = pg->curcmt;
  if (pg->cf & KGHCF_HEAP) kghhchk(ctx, heap, heap->spn);
  // With the same text twice, the heap's name is the more useful second comment.
  if (comment && comment == cur) comment = heap->name;
  bool java = flags & KGHAL_JAVA;
  kghds *R = kghisdsnew(ctx, heap, 0);
  kghds *M = nullptr;
  bool took = false;
  if (R && R->alt != KGH_NOALT) {
    M = kgh_pool_root(R);
    uint32_t d, s;
    if (java) {
      d = heap->dur;
      s = heap->spn;
      if (!(heap->flg & KGHF_POOL)) R = M = kghsgp(ctx)->java;
    } else if (R->spn) {
      d = R->dur;
      s = R->spn;
    } else if (heap->dur || heap->spn) {
      d = heap->dur;
      s = heap->spn;
    } else {
      uint8_t dd = 0, ii = 0;
      kgh_find_dur_and_idx(ctx, heap, &dd, &ii);
      d = dd;
      s = ii;
    }
    if (M) {
      kghpool *p = kghpoolof(M);
      if (d == 0 || d > 4) hnerr(ctx, heap, "kghnospc:bad dur", heap);
      if (s > p->nsp || s > 7) hnerr(ctx, heap, "kghnospc:bad idx", heap);
      if (heap->rec == 9) {
        // Each pair of duration and subpool has its own bit, which tells the host where the new
        // memory is wanted. Duration 2 with subpool 3 gives 7 + 3 + 3 = 13; the largest pair, 4
        // and 7, gives 31.
        grow_bit(p, 1u << ((7 * (d - 1) + s + 3) % 32), R->rec == 9);
      } else {
        // Without a subpool number the one that the pool names for growth is used.
        if (s == 0) s = p->grow[1];
        if (R->rec == 9 && kghctx_has_latches(ctx)) {
          unsigned li = ctx->kgsmsp_->kghclat_ ? s : 0;
          kgh_latch_get(ctx, R, li, nullptr, ctx->kgsmsp_->kghla92_);
          took = true;
        }
        grow_bit(p, 1u << ((7 * (d - 1) + s + 3) % 32), R->rec == 9);
      }
    }
  }
  // The interrupted change is undone and the latch given up before the
  // host is called: its growth takes the pool latch.
  unsigned h = pg->hla;
  uint32_t hold = 0;
  kghds *nested = nullptr;
  void **rtn = nullptr;
  uint32_t opt = 0;
  bool released = false;
  if ((heap->rec == 9 || took) && h <= 7 && kghctx_has_latches(ctx)) {
    kghre *re = kgh_rec_entry(ctx, h);
    // These values live in the entry of the latch that is about to be given up. They are saved so
    // that the caller finds its state unchanged when the latch is taken again.
    hold = pg->lat[h].hold;
    nested = re->nested;
    rtn = re->rtn;
    opt = re->opt;
    kghcln(ctx, 0, nullptr);
    ctx->kgsfpt_->latch_free(ctx, kgh_latch_of(ctx, h));
    pg->hla = 255;
    released = true;
  }
  bool inpool = R && (R->flg & KGHF_POOL);
  if (inpool && R->alt != KGH_NOALT && M) {
    kghextalo_t fn = reinterpret_cast<kghextalo_t>(mem_word(ctx, M->alt));
    if (fn && fn(ctx, M, size, size, &M->xsz, &M->nex, 0x10000000u, 0, M->name)) {
      // The allocating code still believes it holds its latch, so the latch is taken again before
      // returning. A latch taken only in this function is not taken back.
      if (heap->rec == 9 && released && !took) {
        kgh_latch_get(ctx, heap, h, nullptr, ctx->kgsmsp_->kghla55_);
        kghre *re = kgh_rec_entry(ctx, h);
        pg->lat[h].hold = hold;
        re->nested = nested;
        re->rtn = rtn;
        re->opt = opt;
      }
      return;
    }
  }
  // Nothing could be added. The second call with bit 29 only tells the host about the failure, and
  // its result is not used.
  if (inpool) {
    kghds *Rp = (R->spn || R->dur) ? kgh_pool_root(R) : R;
    kghextalo_t fn = reinterpret_cast<kghextalo_t>(mem_word(ctx, Rp->alt));
    void *hp = heap;
    size_t rs = java ? 4096 : size;
    if (fn) fn(ctx, Rp, rs, rs, &Rp->xsz, &hp, flags | 0x20000000u, 0, cur);
  }
  // Without latches there is no shared memory to wait for, and the error ends the call for good.
  if (!kghctx_has_latches(ctx)) kghctx_oom_fatal(ctx, size, comment, cur);
  if (inpool) {
    const char *obj = kghprcom(pg->desc, pg->desclen);
    size_t n = pg->desclen;
    char buf[32];
    if (!obj || !*obj || !n) {
      obj = "unknown object";
      n = 14;
    } else if (n >= 32) {
      // The description is cut to 28 characters and three dots, which with the terminator fills
      // the 32 bytes of the buffer.
      memcpy(buf, obj, 28);
      memcpy(buf + 28, "...", 3);
      buf[31] = 0;
      obj = buf;
      n = 31;
    } else {
      memcpy(buf, obj, n);
      buf[n] = 0;
      obj = buf;
    }
    const char *pn = pool_name(ctx, heap, java);
    if (!comment) comment = "";
    const char *c2 = cur ? cur : "";
    kgesec5(ctx, kghctx_fac(ctx), ctx->kgsfpt_->shared_memory_error, KGE_NUM(size), KGE_TXT(pn, strlen(pn)),
            KGE_TXT(obj, n), KGE_STR(comment), KGE_STR(c2));
  }
  kghds *T = R;
  if (!T) {
    T = heap;
    while (T->parent) T = T->parent;
  }
  kge_custom_dump(
      ctx->dbgc_, [&] { kghctx_oom_record(ctx, size, comment, cur); },
      [&] {
        bool caught = false;
        // The host's report runs protected: an error in it must not replace the out-of-memory
        // error unnoticed, so it is caught, kept and raised after the invocation has been closed.
        kge_protect(
            ctx,
            [&] {
              kghctx_gxk_safe(ctx, 1);
              if (kghctx_gxk_should_trace(ctx) && T->alt != KGH_NOALT) {
                // The host's allocator in report mode: it may describe the shortage.
                kghextalo_t fn = reinterpret_cast<kghextalo_t>(mem_word(ctx, T->alt));
                void *hp = heap;
                if (fn) fn(ctx, T, size, size, &T->xsz, &hp, flags | 0x20000000u, 0, cur);
              }
            },
            [&](int) {
              caught = true;
              kgekeep(ctx);
            });
        kghctx_gxk_safe(ctx, 0);
        // The host's report failed: its error goes up with the invocation
        // closed and the dump left open.
        if (caught) {
          if (dbgeEndGXKInvocation && ctx->dbgc_) dbgeEndGXKInvocation(ctx->dbgc_);
          kghctx_rse(ctx);
        }
      });
  kghctx_rse(ctx);
}

}  // extern "C"

// Two steps are needed: the outer macro expands its argument first, so the text contains the line
// number and not the name __LINE__.
#define KGH_STR2(x) #x
#define KGH_STR(x) KGH_STR2(x)
// The slab-allocator stack in place of the segment stack.
extern "C" int kgh_create_stack(kgsmp *ctx, uintptr_t option, uint32_t debug) {
  // With this word set, kghstack_err and kghstack_finish pass their work to the slab stack and no
  // longer look at the segments.
  uintptr_t *word = reinterpret_cast<uintptr_t *>(&ctx->kgs_pga_stack_);
  if (!kgs_create_top_heap_impl(ctx, word, "kgh stack", "kgh.cpp:" KGH_STR(__LINE__), 120, option, 1))
    kghctx_asnmierr(ctx, "kgh_create_stack:stack", 0, nullptr);
  const int r = kgs_stack_declare(ctx, word, debug);
  if (r == 0) kghctx_asnmierr(ctx, "kgh_create_stack:stack declare", 0, nullptr);
  return r;
}
