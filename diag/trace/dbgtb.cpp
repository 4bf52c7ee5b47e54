// Trace buckets: the four kinds, the buffer chain, growth, the default
// bucket, iterators, positions and snapshots.
#include "diag/trace/dbgtb.h"

#include <cstdarg>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kgapi.h"

namespace {

using u8p = uint8_t *;
// Casts away const so that addresses can be subtracted and compared in bytes; it grants no right
// to write to the memory behind a const pointer.
inline u8p bp(const void *p) { return const_cast<u8p>(static_cast<const uint8_t *>(p)); }
// Rounds an address up to a multiple of DBGTR_ALIGN, which must be a power of two for the mask to
// work. With an alignment of 8, 13 would become 16 and 16 would stay 16.
inline uintptr_t alignUp(uintptr_t a) { return (a + DBGTR_ALIGN - 1) & ~uintptr_t(DBGTR_ALIGN - 1); }

// The list head sits in a different structure for each chained kind, so the kind picks the cast.
// Embedded and pool buckets have no chain here and give null, which the chain functions below do
// not test for: they may be called for segmented and heap-backed buckets only.
dbgtbLink *headOf(dbgtbBucket *b) {
  switch (dbgtbKind(b)) {
    case DBGTB_SEGMENTED:
      return &reinterpret_cast<dbgtbSegBucket *>(b)->head_dbgtbSegBucket;
    case DBGTB_HEAPB:
      return &reinterpret_cast<dbgtbHeapBucket *>(b)->head_dbgtbHeapBucket;
    default:
      return nullptr;
  }
}
// An unchecked cast: the caller must already know that the kind is DBGTB_HEAPB.
inline dbgtbHeapBucket *heapOf(dbgtbBucket *b) { return reinterpret_cast<dbgtbHeapBucket *>(b); }

// The link of a chained buffer lies after the buffer's end.
inline dbgtbLink *linkOf(const dbgtrBuf *buf) {
  // The place is computed from the buffer's end each time and stored nowhere, so a buffer's end
  // must not move once it is chained. Whoever sizes a buffer leaves DBGTB_LINK_ROOM behind it for
  // the padding and the link.
  return reinterpret_cast<dbgtbLink *>(alignUp(reinterpret_cast<uintptr_t>(buf->end_dbgtrBuf)));
}

// Appends at the tail of a circular list whose head is a sentinel; in an empty list head->prev is
// the head itself, so the same stores serve both cases. The link's own fields are filled in before
// the list can reach it.
void linkAppend(dbgtbLink *head, dbgtbLink *l, dbgtrBuf *buf) {
  l->buf_dbgtbLink = buf;
  l->next_dbgtbLink = head;
  l->prev_dbgtbLink = head->prev_dbgtbLink;
  // Published with release: a snapshot that follows the link (acquire)
  // sees the buffer's header and the link's fields written above.
  __atomic_store_n(&head->prev_dbgtbLink->next_dbgtbLink, l, __ATOMIC_RELEASE);
  // Comes after the publishing store, which still needs the old tail in head->prev to find the
  // link it must extend.
  head->prev_dbgtbLink = l;
}

// Looks the definition up by the group id kept in the bucket. Callers allow for null, which poolCb
// turns into "no callback".
const TrcPoolDef *poolDef(dbgc *ctx, const dbgtbBucket *b) {
  return static_cast<const TrcPoolDef *>(dbgfcsIlcsGetDef(ctx, b->poolgid_dbgtbBucket));
}
// Picks callback i of the bucket's pool and casts it to F. The type is not checked, so each index
// must be used with the signature that belongs to it; null means the pool has no definition or
// leaves this operation out.
template <class F>
F poolCb(dbgc *ctx, const dbgtbBucket *b, int i) {
  const TrcPoolDef *d = poolDef(ctx, b);
  return d ? reinterpret_cast<F>(d->cb[i]) : nullptr;
}
// Indexes into TrcPoolDef's cb array; the order here must agree with the order in which pools fill
// that array.
enum { kPoolCreate, kPoolDestroy, kPoolGrow, kPoolFirst, kPoolLast, kPoolNext, kPoolPrev };
typedef dbgtbBucket *(*PoolCreate)(dbgc *, uintptr_t, uintptr_t, uintptr_t);
typedef void (*PoolDestroy)(dbgc *, dbgtbBucket **);
typedef int (*PoolGrow)(dbgc *, dbgtbBucket *);
typedef dbgtrBuf *(*PoolEnd)(dbgc *, dbgtbBucket *);
typedef dbgtrBuf *(*PoolStep)(dbgc *, dbgtbBucket *, dbgtrBuf *);

inline bool circular(const dbgtbBucket *b) { return (dbgtbFlagsGet(b) & DBGTB_CIRCULAR) != 0; }

}  // namespace

// Raises an internal error with n numeric arguments; any n outside 0 to 5 sends all six. The cases
// have no break because kgesin is relied on not to return, and callers rely on the same: several
// non-void functions here end in this call without a return value.
void dbgt_ierr(dbgc *ctx, const char *name, int n, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
               uint64_t a5, uint64_t a6) {
  kgsmp *gp = ctx->gp;
  kgefa *fac = dbgc_fac(ctx);
  switch (n) {
    case 0:
      kgesin(gp, fac, name, 0);
    case 1:
      kgesin(gp, fac, name, 1, KGE_NUM(a1));
    case 2:
      kgesin(gp, fac, name, 2, KGE_NUM(a1), KGE_NUM(a2));
    case 3:
      kgesin(gp, fac, name, 3, KGE_NUM(a1), KGE_NUM(a2), KGE_NUM(a3));
    case 4:
      kgesin(gp, fac, name, 4, KGE_NUM(a1), KGE_NUM(a2), KGE_NUM(a3), KGE_NUM(a4));
    case 5:
      kgesin(gp, fac, name, 5, KGE_NUM(a1), KGE_NUM(a2), KGE_NUM(a3), KGE_NUM(a4), KGE_NUM(a5));
    default:
      kgesin(gp, fac, name, 6, KGE_NUM(a1), KGE_NUM(a2), KGE_NUM(a3), KGE_NUM(a4), KGE_NUM(a5), KGE_NUM(a6));
  }
}

extern "C" {

// Gives the layers above the same lookup the functions here use. The result may be null, so
// callers test it before touching the bucket.
dbgtbBucket *dbgtbResolve(dbgc *ctx, dbgtbBucket *b) { return dbgt_bucket(ctx, b); }

// ---------------------------------------------------------------------------
// Creation and destruction.

void dbgtbBucketInit(dbgc *ctx, dbgtbBucket *b, const dbgtbAttr *attr, uint32_t kind, uint32_t poolgid) {
  std::memset(static_cast<void *>(b), 0, sizeof *b);
  // The kind shares the flag word with the options, so it goes in first and the options are added
  // by OR.
  uint32_t f = kind;
  // Only the low 16 bits of the attribute flags are read: 0x6000000f, as the default bucket
  // passes, counts as 0xf. A null attribute counts as 0.
  uint32_t a = attr ? uint32_t(attr->flags_dbgtbAttr) & 0xffffu : 0;
  if (a & DBGTB_ATTR_TIME) f |= DBGTB_P_TIME;
  if (a & DBGTB_ATTR_SEQ) f |= DBGTB_P_SEQ;
  if (a & DBGTB_ATTR_COMP) f |= DBGTB_P_COMP;
  if (a & DBGTB_ATTR_OPER) f |= DBGTB_P_OPER;
  if (a & DBGTB_ATTR_FILELINE) f |= DBGTB_P_FILELINE;
  if (a & DBGTB_ATTR_SECT) f |= DBGTB_P_SECT;
  if (a & DBGTB_ATTR_FUNC) f |= DBGTB_P_FUNC;
  // The sense is inverted: wrapping is the default, so a bucket made without attributes is
  // circular.
  if (!(a & DBGTB_ATTR_NOWRAP)) f |= DBGTB_CIRCULAR;
  if (a & DBGTB_ATTR_FENCED) f |= DBGTB_FENCED;
  b->flags_dbgtbBucket = f;
  b->poolgid_dbgtbBucket = poolgid;
  // A pool bucket finds its callbacks through this id alone, so zero would leave it without
  // buffers or growth.
  if (kind == DBGTB_POOL && poolgid == 0) dbgt_ierr(ctx, "dbgtb:pool_id=NULL", 1, poolgid);
  b->owner_dbgtbBucket = attr ? attr->owner_dbgtbAttr : 0;
  b->name_dbgtbBucket = attr ? attr->name_dbgtbAttr : nullptr;
  dbgtbDropSet(b, 0, 0);
  dbgtbDropSet(b, 1, 0);
  dbgtrBufBucketCtxInit(ctx, b);
}

// Puts header and single buffer into the caller's memory, which must stay in place as long as the
// bucket is used. Too small an area leaves *out null without an error, so the caller must test it.
void dbgtbBucketCreateEmbedded(dbgc *ctx, const dbgtbAttr *attr, dbgtbBucket **out, void *area, size_t size) {
  *out = nullptr;
  if (size < DBGTB_EMB_MIN) return;
  // One buffer cannot exceed DBGTB_BUF_MAX, so a larger area becomes a segmented bucket that cuts
  // it into several buffers. The caller may therefore get back a different kind than it asked for.
  if (size > DBGTB_BUF_MAX) {
    void *areas[1] = {area};
    size_t sizes[1] = {size};
    dbgtbBucketCreateSegmented(ctx, attr, out, areas, sizes, 1, 0);
    return;
  }
  uintptr_t a = alignUp(reinterpret_cast<uintptr_t>(area));
  dbgtbBucket *b = reinterpret_cast<dbgtbBucket *>(a);
  dbgtbBucketInit(ctx, b, attr, DBGTB_EMBEDDED, 0);
  u8p bufArea = bp(b) + sizeof *b;
  dbgtrBuf *buf;
  // The size is counted from the area's real end, so bytes lost to aligning the header come off
  // the buffer and do not push it past the area.
  dbgtrBufInit(ctx, b, &buf, bufArea, size_t(bp(area) + size - bufArea));
  dbgtbCurSet(b, buf);
  *out = b;
}

// Turns one piece of caller memory into a chained buffer. A piece under DBGTB_SEG_MINBUF is left
// unused without notice, while one over DBGTB_BUF_MAX is an error, since dbgtbSegBucketAddBufs
// should have cut it.
void dbgtbSegBucketAddBuf(dbgc *ctx, dbgtbBucket *b, void *area, size_t size) {
  if (size > DBGTB_BUF_MAX) dbgt_ierr(ctx, "dbgtb:seg_buf_max_len", 2, size, DBGTB_BUF_MAX);
  if (size < DBGTB_SEG_MINBUF) return;
  dbgtrBuf *buf;
  dbgtrBufInit(ctx, b, &buf, area, size - DBGTB_LINK_ROOM);
  dbgtbLink *l = linkOf(buf);
  // Aligning the buffer's start and the link may use up padding; this checks that the link still
  // ends inside the piece before linkAppend writes to it.
  if (bp(l + 1) > bp(area) + size)
    dbgt_ierr(ctx, "dbgtb:seg_buf_overrun", 5, dbgt_hx(l + 1), dbgt_hx(bp(area) + size), dbgt_hx(area),
              DBGTB_SEG_MINBUF, dbgt_hx(l));
  linkAppend(headOf(b), l, buf);
}

void dbgtbSegBucketAddBufs(dbgc *ctx, dbgtbBucket *b, void *const *areas, const size_t *sizes, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    u8p p = bp(areas[i]);
    size_t left = sizes[i];
    // Cuts an area into pieces of at most DBGTB_BUF_MAX. An area of twice that plus a remainder
    // gives two full buffers and a third from the remainder, if the remainder reaches
    // DBGTB_SEG_MINBUF.
    while (left) {
      size_t piece = left < DBGTB_BUF_MAX ? left : DBGTB_BUF_MAX;
      dbgtbSegBucketAddBuf(ctx, b, p, piece);
      p += piece;
      left -= piece;
    }
  }
}

// The header is carved from the start of areas[0] and the rest of that area becomes the first
// buffers. The areas stay the caller's: destroying the bucket frees none of them.
void dbgtbBucketCreateSegmented(dbgc *ctx, const dbgtbAttr *attr, dbgtbBucket **out, void *const *areas,
                                const size_t *sizes, uint32_t count, uintptr_t) {
  *out = nullptr;
  if (count == 0 || sizes[0] < DBGTB_SEG_MIN) return;
  uintptr_t a = alignUp(reinterpret_cast<uintptr_t>(areas[0]));
  dbgtbSegBucket *s = reinterpret_cast<dbgtbSegBucket *>(a);
  dbgtbBucket *b = &s->hdr_dbgtbSegBucket;
  dbgtbBucketInit(ctx, b, attr, DBGTB_SEGMENTED, 0);
  // The head must point to itself before anything is added, as linkAppend and the walks take that
  // for the empty list.
  s->head_dbgtbSegBucket.next_dbgtbLink = s->head_dbgtbSegBucket.prev_dbgtbLink = &s->head_dbgtbSegBucket;
  s->head_dbgtbSegBucket.buf_dbgtbLink = nullptr;
  u8p rest = bp(s + 1);
  void *first[1] = {rest};
  size_t firstSize[1] = {size_t(bp(areas[0]) + sizes[0] - rest)};
  dbgtbSegBucketAddBufs(ctx, b, first, firstSize, 1);
  // The current buffer is set from the first area alone, before the others are chained. If
  // alignment and the header left too little for even one buffer, the null found here becomes an
  // error.
  dbgtbCurSet(b, dbgtbSegBucketBufFirstGet(ctx, b));
  if (!b->cur_dbgtbBucket) dbgt_ierr(ctx, "dbgtb:seg_buf_too_small", 2, sizes[0], DBGTB_SEG_MINBUF);
  dbgtbSegBucketAddBufs(ctx, b, areas + 1, sizes + 1, count - 1);
  *out = b;
}

// Here the whole length becomes buffer and link, with nothing skipped in front. That the buffer
// starts exactly at the area matters because dbgtbBucketDestroyHeapB later frees memory by the
// buffer's address.
void dbgtbHeapBucketAddBuf(dbgc *ctx, dbgtbBucket *b, void *area, size_t len) {
  if (len <= DBGTB_LINK_ROOM) dbgt_ierr(ctx, "dbgtr:heap_buf_min_len", 2, len, DBGTB_LINK_ROOM);
  dbgtrBuf *buf;
  dbgtrBufInit(ctx, b, &buf, area, len - DBGTB_LINK_ROOM);
  if (static_cast<void *>(buf) != area)
    dbgt_ierr(ctx, "align:dbgtbHeapBucketGrow", 2, dbgt_hx(buf), dbgt_hx(area));
  linkAppend(headOf(b), linkOf(buf), buf);
}

// Bit 0 of options asks for a header without a buffer; initial and max then do not decide whether
// creation succeeds. Otherwise header and first buffer share one allocation, and a max below the
// initial size leaves *out null. The comment pointer is kept for later allocations and frees, so
// the string must outlive the bucket.
void dbgtbBucketCreateHeapBacked(dbgc *ctx, const dbgtbAttr *attr, dbgtbBucket **out, kghds *heap, kgsmp *gp,
                                 size_t initial, size_t grow, size_t max, const char *comment, uint32_t options) {
  if (initial > DBGTB_BUF_MAX) initial = DBGTB_BUF_MAX;
  if (grow > DBGTB_BUF_MAX) grow = DBGTB_BUF_MAX;
  *out = nullptr;
  bool hdrOnly = options & 1;
  size_t size = sizeof(dbgtbHeapBucket);
  if (!hdrOnly) {
    if (initial < DBGTB_HEAP_MIN) initial = DBGTB_HEAP_MIN;
    if (max < initial) return;
    size = initial;
  }
  // Bucket header and, unless header only, its first buffer.
  void *mem = kghalf(gp, heap, size, 0, 0, comment);
  uintptr_t a = alignUp(reinterpret_cast<uintptr_t>(mem));
  if (a != reinterpret_cast<uintptr_t>(mem))
    dbgt_ierr(ctx, "align:dbgtbBucketCreateHeapBacked", 2, uint64_t(a), dbgt_hx(mem));
  dbgtbHeapBucket *h = static_cast<dbgtbHeapBucket *>(mem);
  dbgtbBucket *b = &h->hdr_dbgtbHeapBucket;
  dbgtbBucketInit(ctx, b, attr, DBGTB_HEAPB, 0);
  h->heap_dbgtbHeapBucket = heap;
  h->gp_dbgtbHeapBucket = gp;
  h->grow_dbgtbHeapBucket = uint32_t(grow);
  // Sizes are kept in 32 bits, so larger limits are cut to 0x7fffffff.
  h->max_dbgtbHeapBucket = uint32_t(max > 0x7fffffff ? 0x7fffffff : max);
  h->comment_dbgtbHeapBucket = comment;
  h->head_dbgtbHeapBucket.next_dbgtbLink = h->head_dbgtbHeapBucket.prev_dbgtbLink = &h->head_dbgtbHeapBucket;
  h->head_dbgtbHeapBucket.buf_dbgtbLink = nullptr;
  if (hdrOnly) {
    h->total_dbgtbHeapBucket = 0;
    // Records that no buffer lies inside the header's allocation, so destruction must free each
    // buffer on its own.
    h->inline_dbgtbHeapBucket = 0;
    dbgtbCurSet(b, nullptr);
  } else {
    // The total counts the header too, since initial is the size of the whole allocation; growth
    // is measured against max on that basis.
    h->total_dbgtbHeapBucket = uint32_t(initial);
    h->inline_dbgtbHeapBucket = 1;
    dbgtbHeapBucketAddBuf(ctx, b, h + 1, initial - sizeof *h);
    dbgtbCurSet(b, dbgtbHeapBucketBufFirstGet(ctx, b));
  }
  *out = b;
}

// Adds one buffer of exactly amount bytes, link room included, without looking at the bucket's
// max: dbgtbHeapBucketGrow checks it beforehand, and a snapshot calls this directly.
dbgtrBuf *dbgtbHeapBucketGrowAmt(dbgc *ctx, dbgtbBucket *b, size_t amount) {
  dbgtbHeapBucket *h = heapOf(b);
  // Sampled before the append, since afterwards the list is never empty.
  bool had = h->head_dbgtbHeapBucket.next_dbgtbLink != &h->head_dbgtbHeapBucket;
  // One more buffer of a heap-backed bucket.
  void *mem = kghalf(h->gp_dbgtbHeapBucket, h->heap_dbgtbHeapBucket, amount, 0, 0, h->comment_dbgtbHeapBucket);
  dbgtbHeapBucketAddBuf(ctx, b, mem, amount);
  h->total_dbgtbHeapBucket += uint32_t(amount);
  dbgtrBuf *buf = h->head_dbgtbHeapBucket.prev_dbgtbLink->buf_dbgtbLink;
  // Only the first buffer of a header-only bucket becomes current by itself; later ones just join
  // the chain, and moving to them is left to the caller.
  if (!had) dbgtbCurSet(b, buf);
  return buf;
}

// Returns 0 without allocating when the room left under max is no more than DBGTB_SEG_MINBUF.
int dbgtbHeapBucketGrow(dbgc *ctx, dbgtbBucket *b) {
  dbgtbHeapBucket *h = heapOf(b);
  uint64_t total = h->total_dbgtbHeapBucket, max = h->max_dbgtbHeapBucket;
  if (max <= total + DBGTB_SEG_MINBUF) return 0;
  // The last step is cut to what max still allows. With max 20000, total 16384 and a step of 8192,
  // 3616 bytes remain, so 3616 is taken before the two limits below apply.
  uint64_t amount = max - total < h->grow_dbgtbHeapBucket ? max - total : h->grow_dbgtbHeapBucket;
  // Raising a small step cannot pass max, because the test above ensured that more than
  // DBGTB_SEG_MINBUF is left.
  if (amount < DBGTB_SEG_MINBUF) amount = DBGTB_SEG_MINBUF;
  if (amount > DBGTB_BUF_MAX) amount = DBGTB_BUF_MAX;
  dbgtbHeapBucketGrowAmt(ctx, b, size_t(amount));
  return 1;
}

// There is no bucket yet to read the id from, so the definition is looked up by the poolgid passed
// in. The three words go to the pool's callback untouched; null means there is no definition or no
// create callback, or that the callback itself returned null.
dbgtbBucket *dbgtbPoolBucketCreate(dbgc *ctx, uintptr_t w1, uintptr_t w2, uintptr_t w3, uint32_t poolgid) {
  const TrcPoolDef *d = static_cast<const TrcPoolDef *>(dbgfcsIlcsGetDef(ctx, poolgid));
  if (!d || !d->cb[kPoolCreate]) return nullptr;
  return reinterpret_cast<PoolCreate>(d->cb[kPoolCreate])(ctx, w1, w2, w3);
}

void dbgtbPoolBucketDestroy(dbgc *ctx, dbgtbBucket **bucket) {
  if (!*bucket) return;
  // Without a destroy callback nothing happens, and the caller's pointer keeps its value.
  if (auto f = poolCb<PoolDestroy>(ctx, *bucket, kPoolDestroy)) f(ctx, bucket);
}

void dbgtbBucketDestroyHeapB(dbgc *, dbgtbBucket **bucket) {
  dbgtbHeapBucket *h = heapOf(*bucket);
  dbgtbLink *head = &h->head_dbgtbHeapBucket;
  // Remembered before unlinking starts: buffers are appended at the tail, so an inline buffer can
  // only be the first.
  dbgtbLink *first = head->next_dbgtbLink;
  while (head->next_dbgtbLink != head) {
    dbgtbLink *l = head->next_dbgtbLink;
    // Each link lies in the memory about to be freed, so it is taken off the list before the free
    // and not read afterwards.
    head->next_dbgtbLink = l->next_dbgtbLink;
    l->next_dbgtbLink->prev_dbgtbLink = head;
    // This buffer is part of the header's allocation and goes with it in the last free; freeing it
    // here would hand the heap an address it never gave out.
    if (l == first && h->inline_dbgtbHeapBucket) continue;
    kghfrf(h->gp_dbgtbHeapBucket, h->heap_dbgtbHeapBucket, l->buf_dbgtbLink, h->comment_dbgtbHeapBucket);
  }
  // Must come last, since the head, the heap, its context and the comment are all read from the
  // header during the loop.
  kghfrf(h->gp_dbgtbHeapBucket, h->heap_dbgtbHeapBucket, h, h->comment_dbgtbHeapBucket);
  *bucket = nullptr;
}

// Null is accepted. For caller-supplied memory only the pointer is cleared. Pool buckets raise the
// error below; they are destroyed through dbgtbPoolBucketDestroy.
void dbgtbBucketDestroy(dbgc *ctx, dbgtbBucket **bucket) {
  if (!bucket || !*bucket) return;
  switch (dbgtbKind(*bucket)) {
    case DBGTB_EMBEDDED:
    case DBGTB_SEGMENTED:
      *bucket = nullptr;
      return;
    case DBGTB_HEAPB:
      dbgtbBucketDestroyHeapB(ctx, bucket);
      return;
    default:
      dbgt_ierr(ctx, "dbgtbBucketDest1", 1, dbgtbKind(*bucket));
  }
}

// ---------------------------------------------------------------------------
// Buffer chain.

dbgtrBuf *dbgtbSegBucketBufFirstGet(dbgc *, dbgtbBucket *b) {
  dbgtbLink *h = headOf(b);
  // Pairs with the release store in linkAppend, so a reader that sees a new link also sees its
  // buffer pointer. Reaching the head again means the chain is empty.
  dbgtbLink *n = __atomic_load_n(&h->next_dbgtbLink, __ATOMIC_ACQUIRE);
  return n == h ? nullptr : n->buf_dbgtbLink;
}
dbgtrBuf *dbgtbSegBucketBufLastGet(dbgc *, dbgtbBucket *b) {
  dbgtbLink *h = headOf(b);
  return h->prev_dbgtbLink == h ? nullptr : h->prev_dbgtbLink->buf_dbgtbLink;
}
// Serves heap-backed buckets as well, since headOf tells the two apart. It stops at the chain's
// end with null; wrapping is added by dbgtbBucketBufNextGet. The buffer must be chained, or linkOf
// would read past its end.
dbgtrBuf *dbgtbSegBucketBufNextGet(dbgc *, dbgtbBucket *b, dbgtrBuf *buf) {
  dbgtbLink *n = __atomic_load_n(&linkOf(buf)->next_dbgtbLink, __ATOMIC_ACQUIRE);
  return n == headOf(b) ? nullptr : n->buf_dbgtbLink;
}
dbgtrBuf *dbgtbSegBucketBufPrevGet(dbgc *, dbgtbBucket *b, dbgtrBuf *buf) {
  dbgtbLink *p = linkOf(buf)->prev_dbgtbLink;
  return p == headOf(b) ? nullptr : p->buf_dbgtbLink;
}
dbgtrBuf *dbgtbHeapBucketBufFirstGet(dbgc *ctx, dbgtbBucket *b) { return dbgtbSegBucketBufFirstGet(ctx, b); }
dbgtrBuf *dbgtbHeapBucketBufLastGet(dbgc *ctx, dbgtbBucket *b) { return dbgtbSegBucketBufLastGet(ctx, b); }

// A pool without a grow callback behaves like a bucket that is full.
int dbgtbPoolBucketGrow(dbgc *ctx, dbgtbBucket *b) {
  auto f = poolCb<PoolGrow>(ctx, b, kPoolGrow);
  return f ? f(ctx, b) : 0;
}
dbgtrBuf *dbgtbPoolBucketBufFirstGet(dbgc *ctx, dbgtbBucket *b) {
  auto f = poolCb<PoolEnd>(ctx, b, kPoolFirst);
  return f ? f(ctx, b) : nullptr;
}
dbgtrBuf *dbgtbPoolBucketBufLastGet(dbgc *ctx, dbgtbBucket *b) {
  auto f = poolCb<PoolEnd>(ctx, b, kPoolLast);
  return f ? f(ctx, b) : nullptr;
}
dbgtrBuf *dbgtbPoolBucketBufNextGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf) {
  auto f = poolCb<PoolStep>(ctx, b, kPoolNext);
  return f ? f(ctx, b, buf) : nullptr;
}
dbgtrBuf *dbgtbPoolBucketBufPrevGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf) {
  auto f = poolCb<PoolStep>(ctx, b, kPoolPrev);
  return f ? f(ctx, b, buf) : nullptr;
}

// Null means the bucket has no buffer. An embedded bucket's only buffer is also its current one,
// so that pointer serves as first and last.
dbgtrBuf *dbgtbBucketBufFirstGet(dbgc *ctx, dbgtbBucket *b) {
  switch (dbgtbKind(b)) {
    case DBGTB_EMBEDDED:
      return b->cur_dbgtbBucket;
    case DBGTB_SEGMENTED:
      return dbgtbSegBucketBufFirstGet(ctx, b);
    case DBGTB_HEAPB:
      return dbgtbHeapBucketBufFirstGet(ctx, b);
    case DBGTB_POOL:
      return dbgtbPoolBucketBufFirstGet(ctx, b);
    default:
      dbgt_ierr(ctx, "dbgtb:bufFirstGet", 1, dbgtbKind(b));
  }
}

dbgtrBuf *dbgtbBucketBufLastGet(dbgc *ctx, dbgtbBucket *b) {
  switch (dbgtbKind(b)) {
    case DBGTB_EMBEDDED:
      return b->cur_dbgtbBucket;
    case DBGTB_SEGMENTED:
      return dbgtbSegBucketBufLastGet(ctx, b);
    case DBGTB_HEAPB:
      return dbgtbHeapBucketBufLastGet(ctx, b);
    case DBGTB_POOL:
      return dbgtbPoolBucketBufLastGet(ctx, b);
    default:
      dbgt_ierr(ctx, "dbgtb:bufFirstGet", 1, dbgtbKind(b));
  }
}

// Adds wrapping to the plain step. In a circular bucket the last buffer leads to the first, and a
// single buffer leads to itself, so a loop over buffers must stop at its starting point as well as
// at null.
dbgtrBuf *dbgtbBucketBufNextGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf) {
  dbgtrBuf *n;
  switch (dbgtbKind(b)) {
    case DBGTB_EMBEDDED:
      return circular(b) ? buf : nullptr;
    case DBGTB_SEGMENTED:
    case DBGTB_HEAPB:
      n = dbgtbSegBucketBufNextGet(ctx, b, buf);
      if (!n && circular(b)) n = dbgtbSegBucketBufFirstGet(ctx, b);
      return n;
    case DBGTB_POOL:
      n = dbgtbPoolBucketBufNextGet(ctx, b, buf);
      if (!n && circular(b)) n = dbgtbPoolBucketBufFirstGet(ctx, b);
      return n;
    default:
      dbgt_ierr(ctx, "dbgtb:bufNextGet", 1, dbgtbKind(b));
  }
}

// Mirror of the step forward: before the first buffer comes the last one if the bucket is
// circular, else null.
dbgtrBuf *dbgtbBucketBufPrevGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf) {
  dbgtrBuf *p;
  switch (dbgtbKind(b)) {
    case DBGTB_EMBEDDED:
      return circular(b) ? buf : nullptr;
    case DBGTB_SEGMENTED:
    case DBGTB_HEAPB:
      p = dbgtbSegBucketBufPrevGet(ctx, b, buf);
      if (!p && circular(b)) p = dbgtbSegBucketBufLastGet(ctx, b);
      return p;
    case DBGTB_POOL:
      p = dbgtbPoolBucketBufPrevGet(ctx, b, buf);
      if (!p && circular(b)) p = dbgtbPoolBucketBufLastGet(ctx, b);
      return p;
    default:
      dbgt_ierr(ctx, "dbgtb:bufPrevGet", 1, dbgtbKind(b));
  }
}

// Moves the current buffer forward by exactly one. The caller names the buffer it expects, and a
// mismatch is an error, so writing cannot skip a buffer. The bucket must already have a current
// buffer.
void dbgtbBucketBufSetNext(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf) {
  dbgtrBuf *n = dbgtbBucketBufNextGet(ctx, b, b->cur_dbgtbBucket);
  if (n != buf) dbgt_ierr(ctx, "b!=n:dbgtbBucketBufSetNext", 2, dbgt_hx(n), dbgt_hx(buf));
  dbgtbCurSet(b, buf);
}

// When there is no earlier buffer it returns null and leaves the current one in place.
dbgtrBuf *dbgtbBucketBufSetPrev(dbgc *ctx, dbgtbBucket *b) {
  dbgtrBuf *p = b->cur_dbgtbBucket ? dbgtbBucketBufPrevGet(ctx, b, b->cur_dbgtbBucket) : nullptr;
  if (p) dbgtbCurSet(b, p);
  return p;
}

void dbgtbBucketBufCurSet(dbgtbBucket *b, dbgtrBuf *buf) { dbgtbCurSet(b, buf); }

uint32_t dbgtbBucketNumBufs(dbgc *ctx, dbgtbBucket *b) {
  dbgtrBuf *first = dbgtbBucketBufFirstGet(ctx, b);
  if (!first) return 0;
  uint32_t n = 1;
  // Ends at null in a bucket that does not wrap and back at the first in one that does: with A, B,
  // C the count goes 1, 2, 3 and A ends the loop.
  for (dbgtrBuf *x = dbgtbBucketBufNextGet(ctx, b, first); x && x != first; x = dbgtbBucketBufNextGet(ctx, b, x))
    n++;
  return n;
}

// Embedded and segmented buckets have fixed memory and always answer 0.
int dbgtbBucketGrow(dbgc *ctx, dbgtbBucket *b) {
  switch (dbgtbKind(b)) {
    case DBGTB_HEAPB:
      return dbgtbHeapBucketGrow(ctx, b);
    case DBGTB_POOL:
      return dbgtbPoolBucketGrow(ctx, b);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Content and state.

void dbgtbBucketReset(dbgc *ctx, dbgtbBucket *b) {
  dbgtrBufBucketCtxReset(ctx, b);
  b->drop_dbgtbBucket[0] = b->drop_dbgtbBucket[1] = 0;
}

// Accepted only for fenced buckets. Clearing the busy flag comes with it, because a flag left set
// would make dbgtbBucketLock refuse from then on.
void dbgtbBucketRecover(dbgc *ctx, dbgtbBucket *b) {
  if (!(dbgtbFlagsGet(b) & DBGTB_FENCED))
    dbgt_ierr(ctx, "dbgtb:fence_recover", 2, b->flags_dbgtbBucket, dbgt_hx(b));
  dbgtbBusyClear(b);
  dbgtrBuffersRecover(ctx, b);
}

// No trace context and no bucket both count as empty. Otherwise it is enough to ask for the newest
// record, without walking the bucket.
int dbgtbBucketIsEmpty(dbgc *ctx, dbgtbBucket *b) {
  if (!dbgt_tctx(ctx)) return 1;
  b = dbgtbResolve(ctx, b);
  if (!b) return 1;
  dbgtrRecPos p;
  dbgtrRecNewestGet(ctx, b, &p);
  return p.rec_dbgtrRecPos == nullptr;
}

// Walks the whole bucket from newest to oldest, so the cost grows with the number of records, and
// each one is validated on the way.
uint64_t dbgtbBucketNumRecsGet(dbgc *ctx, dbgtbBucket *b) {
  dbgtbIter it;
  dbgtbBucketIterInit(ctx, &it, b, 1);
  dbgtrRecPos p;
  uint64_t n = 0;
  while (dbgtbBucketIterNextGet(ctx, &it, &p)) n++;
  return n;
}

// The reverse of the flag translation in dbgtbBucketInit; a flag added to one must be added to the
// other, or snapshots, which copy attributes through here, lose it. Kind and pool id are not
// reported.
void dbgtbBucketAttrGet(const dbgtbBucket *b, dbgtbAttr *out) {
  uint32_t f = dbgtbFlagsGet(b), a = 0;
  if (f & DBGTB_P_TIME) a |= DBGTB_ATTR_TIME;
  if (f & DBGTB_P_SEQ) a |= DBGTB_ATTR_SEQ;
  if (f & DBGTB_P_COMP) a |= DBGTB_ATTR_COMP;
  if (f & DBGTB_P_OPER) a |= DBGTB_ATTR_OPER;
  if (f & DBGTB_P_FILELINE) a |= DBGTB_ATTR_FILELINE;
  if (f & DBGTB_P_SECT) a |= DBGTB_ATTR_SECT;
  if (f & DBGTB_P_FUNC) a |= DBGTB_ATTR_FUNC;
  if (!(f & DBGTB_CIRCULAR)) a |= DBGTB_ATTR_NOWRAP;
  if (f & DBGTB_FENCED) a |= DBGTB_ATTR_FENCED;
  out->version_dbgtbAttr = 1;
  out->owner_dbgtbAttr = b->owner_dbgtbBucket;
  out->name_dbgtbAttr = b->name_dbgtbBucket;
  out->flags_dbgtbAttr = a;
}

// Never waits. A busy bucket is refused, even to the caller that holds it, and the refusal is
// counted in drop counter 0; a missing bucket also gives 0 but is not counted. After a 1 the
// caller must call dbgtbBucketUnlock.
int dbgtbBucketLock(dbgc *ctx, dbgtbBucket *b) {
  b = dbgtbResolve(ctx, b);
  if (!b) return 0;
  if (dbgtbFlagsGet(b) & DBGTB_BUSY) {
    dbgtbBucketStatIncr(b, 0, 1);
    return 0;
  }
  dbgtbBusySet(b);
  return 1;
}

void dbgtbBucketUnlock(dbgc *ctx, dbgtbBucket *b) {
  b = dbgtbResolve(ctx, b);
  if (b) dbgtbBusyClear(b);
}

// Returns the count from before the call. The counter is 16 bits wide and sticks at its top:
// 0xfffe plus 5 stores 0xffff and returns 0xfffe.
uint16_t dbgtbBucketStatIncr(dbgtbBucket *b, uint32_t idx, uint32_t amount) {
  uint16_t old = dbgtbDropGet(b, idx);
  uint32_t v = uint32_t(old) + amount;
  dbgtbDropSet(b, idx, uint16_t(v > 0xffff ? 0xffff : v));
  return old;
}

// ---------------------------------------------------------------------------
// Iteration, positions, snapshots.

void dbgtbBucketIterInit(dbgc *ctx, dbgtbIter *it, dbgtbBucket *b, uint32_t dir) {
  std::memset(it, 0, sizeof *it);
  it->first_dbgtbIter = 1;
  it->dir_dbgtbIter = dir;
  it->bucket_dbgtbIter = dbgtbResolve(ctx, b);
}

// Returns 1 with a record or 0 at the end, and keeps returning 0 if called again. The first call
// fixes the starting record; later ones pass it to the record step as the limit, so a wrapped
// bucket is not walked twice.
int dbgtbBucketIterNextGet(dbgc *ctx, dbgtbIter *it, dbgtrRecPos *out) {
  dbgtbBucket *bk = it->bucket_dbgtbIter;
  kgsmp *gp = ctx->gp;
  int err = kge_protect(
      gp,
      [&] {
        if (!bk) {
          it->first_dbgtbIter = 0;
          it->cur_dbgtbIter = dbgtrRecPos{nullptr, nullptr};
          return;
        }
        if (it->first_dbgtbIter) {
          it->first_dbgtbIter = 0;
          if (it->dir_dbgtbIter)
            dbgtrRecNewestGet(ctx, bk, &it->start_dbgtbIter);
          else
            dbgtrRecOldestGet(ctx, bk, &it->start_dbgtbIter);
          it->cur_dbgtbIter = it->start_dbgtbIter;
          it->visited_dbgtbIter = 0;
          it->entries_dbgtbIter = 1;
        } else {
          if (!it->cur_dbgtbIter.rec_dbgtrRecPos) return;
          dbgtrBuf *was = it->cur_dbgtbIter.buf_dbgtrRecPos;
          dbgtrRecPos next;
          if (it->dir_dbgtbIter)
            dbgtrRecOlderGet(ctx, &it->cur_dbgtbIter, it->start_dbgtbIter.rec_dbgtrRecPos, &next);
          else
            dbgtrRecNewerGet(ctx, &it->cur_dbgtbIter, it->start_dbgtbIter.rec_dbgtrRecPos, &next);
          it->cur_dbgtbIter = next;
          if (!next.rec_dbgtrRecPos) return;
          // Guards against a damaged chain of records that loops inside one buffer. Each record
          // takes at least a byte, so more steps than the buffer has bytes cannot be genuine.
          if (next.buf_dbgtrRecPos == was) {
            it->visited_dbgtbIter++;
            size_t blen = size_t(was->end_dbgtrBuf - reinterpret_cast<uint8_t *>(was));
            if (it->visited_dbgtbIter > blen)
              dbgtbAssert(ctx, 0, "dbgtb:iter_max_recs", 1, bk, was, next.rec_dbgtrRecPos, 4,
                          KGE_NUM(it->visited_dbgtbIter), KGE_NUM(blen), KGE_HEX(was), KGE_HEX(bk));
          } else {
            it->visited_dbgtbIter = 0;
            // Guards against looping over buffers. Going back from B in circular A, B, C visits B,
            // A, C and then B again for the records on the far side of the start: that is entry 2.
            // A third entry means the walk missed its limit.
            if (next.buf_dbgtrRecPos == it->start_dbgtbIter.buf_dbgtrRecPos) {
              it->entries_dbgtbIter++;
              if (it->entries_dbgtbIter >= 3)
                dbgtbAssert(ctx, 0, "dbgtb:iter_max_first_buf", 1, bk, next.buf_dbgtrRecPos,
                            next.rec_dbgtrRecPos, 4, KGE_NUM(it->entries_dbgtbIter),
                            KGE_HEX(next.buf_dbgtrRecPos), KGE_HEX(was), KGE_HEX(bk));
            }
          }
        }
        // Done inside the protected block, so a damaged record goes through the error handler
        // below before the caller sees it.
        if (it->cur_dbgtbIter.rec_dbgtrRecPos) dbgtrRecValidate(ctx, &it->cur_dbgtbIter);
      },
      [&](int e) {
        // In a snapshot this error just ends the walk, and the caller sees no more records. The
        // same error in another bucket, and every other error, is raised again.
        if (e == DBGTB_ERR_SNAPSHOT && (dbgtbFlagsGet(bk) & DBGTB_SNAPSHOT)) {
          it->cur_dbgtbIter = dbgtrRecPos{nullptr, nullptr};
          return;
        }
        kgerse(gp);
      });
  // The handler has swallowed the error by this point; this clears it from the error state so that
  // it does not linger after a normal return.
  if (err == DBGTB_ERR_SNAPSHOT) kgeres_where(gp, "dbgtbBucketIterNextGet");
  *out = it->cur_dbgtbIter;
  return out->rec_dbgtrRecPos != nullptr;
}

// Marks the current write position for dbgtbBucketPosRestore. Wrapping buckets are refused, since
// later records could overwrite the marked place. With no current buffer the position part is left
// unset, and the restore gives up before reading it.
void dbgtbBucketPosGet(dbgc *ctx, dbgtbPos *out, dbgtbBucket *b) {
  if (dbgtbFlagsGet(b) & DBGTB_CIRCULAR)
    dbgt_ierr(ctx, "wrap:dbgtBucketPosGet", 2, b->flags_dbgtbBucket, dbgt_hx(b));
  out->bucket_dbgtbPos = b;
  out->buf_dbgtbPos = b->cur_dbgtbBucket;
  if (b->cur_dbgtbBucket) dbgtrBufPosGet(ctx, &out->pos_dbgtbPos, b->cur_dbgtbBucket);
}

// Takes a bucket back to a saved position, discarding what was written since. Returns 0 if nothing
// was saved, the buffer is no longer behind the current one, or the buffer refuses the position.
int dbgtbBucketPosRestore(dbgc *ctx, const dbgtbPos *pos) {
  dbgtbBucket *b = pos->bucket_dbgtbPos;
  dbgtrBuf *saved = pos->buf_dbgtbPos;
  if (!saved) return 0;
  dbgtrBuf *cur = b->cur_dbgtbBucket;
  if (cur != saved) {
    dbgtrBuf *x = cur;
    while (x && x != saved) x = dbgtbBucketBufPrevGet(ctx, b, x);
    if (!x) return 0;
  }
  // Done before the later buffers are reset, so a refusal leaves their records alone.
  if (!dbgtrBufPosRestore(ctx, &pos->pos_dbgtbPos)) return 0;
  if (cur == saved) return 1;
  // With buffers A, B, C, a position in A and C current, C and B are emptied and A becomes
  // current. In a chained bucket the step back finds the link through the end of the buffer just
  // reset, so dbgtrBufReset must leave that end alone.
  for (dbgtrBuf *x = cur; x != saved; x = dbgtbBucketBufPrevGet(ctx, b, x)) dbgtrBufReset(x);
  dbgtbCurSet(b, saved);
  return 1;
}

// Copies a bucket into a new heap-backed one. The return value tells only whether an error was
// raised; *status tells whether the copy holds records, so the caller must check both. An empty
// source gives 1 with *status 1.
int dbgtbBucketSnapshot(dbgc *ctx, dbgtbBucket *b, kghds *heap, kgsmp *gp, const char *comment, uintptr_t,
                        dbgtbBucket **out, int *status) {
  *out = nullptr;
  int err = dbgc_protect(ctx, [&] {
    dbgtbAttr attr;
    dbgtbBucketAttrGet(b, &attr);
    // Header only: the buffers are added below, one for each source buffer and sized to match.
    dbgtbBucketCreateHeapBacked(ctx, &attr, out, heap, gp, 0, 0, 0x7fffffff, comment, 1);
    dbgtbBucket *c = *out;
    c->drop_dbgtbBucket[0] = dbgtbDropGet(b, 0);
    c->drop_dbgtbBucket[1] = dbgtbDropGet(b, 1);
    dbgtrBuf *first = dbgtbBucketBufFirstGet(ctx, b);
    for (dbgtrBuf *s = first; s;) {
      size_t len = size_t(s->end_dbgtrBuf - reinterpret_cast<uint8_t *>(s));
      // The link room is added because growing takes it off again; the copy's buffer must end up
      // at least as long as the source's.
      dbgtrBuf *nb = dbgtbHeapBucketGrowAmt(ctx, c, len + DBGTB_LINK_ROOM);
      size_t got = size_t(nb->end_dbgtrBuf - reinterpret_cast<uint8_t *>(nb));
      if (got < len) dbgt_ierr(ctx, "dbgtb:snap_buf_size", 2, got, len);
      s = dbgtbBucketBufNextGet(ctx, b, s);
      // A circular source leads back to its first buffer; one that does not wrap ends the loop
      // with null.
      if (s == first) break;
    }
    if (!first) {
      *status = 1;
      dbgtrBufBucketCtxReset(ctx, c);
      return;
    }
    *status = dbgtrBuffersSnapshot(ctx, b, c);
    if (*status)
      dbgtrBufBucketCtxReset(ctx, c);
    else
      c->flags_dbgtbBucket |= DBGTB_SNAPSHOT;
  });
  return err ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Default bucket and lifecycle.

void dbgtbDefaultBucketAlloc(dbgc *ctx) {
  dbgtc *t = dbgt_tctx(ctx);
  if (t->flags_dbgtc & DBGTC_OWNDEFBKT)
    dbgt_ierr(ctx, "dbgtb:def_still_alloc", 2, t->flags_dbgtc, dbgt_hx(t->def_bucket_dbgtc));
  t->def_bucket_dbgtc = nullptr;
  dbgc_iparams *ip = ctx->iparams;
  if (ip && !ip->inmem_trace) return;
  if (ip && ip->def_bucket) {
    t->def_bucket_dbgtc = static_cast<dbgtbBucket *>(ip->def_bucket);
    t->flags_dbgtc &= ~DBGTC_OWNDEFBKT;
    return;
  }
  int64_t max = ip ? ip->bucket_size : -1;
  // The limit is never below the first allocation, which would make creation fail: -1 and 4096
  // both become 8192, a bucket that cannot grow, while 20000 stays and leaves room for growth.
  if (max == -1 || max <= 8192) max = 8192;
  dbgtbAttr attr{1, DBGT_COMP_ZRV, "default trace bucket", 0x6000000f};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(ctx, &attr, &b, ctx->heap, ctx->gp, 8192, 8192, size_t(max), "dbgtbDefaultBucket",
                              0);
  t->def_bucket_dbgtc = b;
  t->flags_dbgtc |= DBGTC_OWNDEFBKT;
}

// A bucket supplied from outside is neither destroyed nor forgotten; only an owned one is.
void dbgtbDefaultBucketFree(dbgc *ctx) {
  dbgtc *t = dbgt_tctx(ctx);
  if (!t) return;
  if ((t->flags_dbgtc & DBGTC_OWNDEFBKT) && !t->def_bucket_dbgtc)
    dbgt_ierr(ctx, "dbgtb:def_is_null", 2, t->flags_dbgtc, 0);
  if (t->flags_dbgtc & DBGTC_OWNDEFBKT) {
    dbgtbBucketDestroy(ctx, &t->def_bucket_dbgtc);
    t->flags_dbgtc &= ~DBGTC_OWNDEFBKT;
  }
}

// Kinds other than 1 and 3 are ignored. Soft assertions are switched on together with the default
// bucket.
void dbgtbNotify(dbgc *ctx, uint32_t kind) {
  if (kind == 1) {
    dbgtbDefaultBucketAlloc(ctx);
    dbgtbOptionsUpdate(ctx, 1, 0);
  } else if (kind == 3) {
    dbgtbDefaultBucketFree(ctx);
  }
}

// Sets the default bucket of library lib, or with null goes back to an own one. An inactive
// library is ignored and still gives 1; 0 means that an error was raised, as for a lib out of
// range.
int dbgtbDefaultBucketSet(dbgc *ctx, uint32_t lib, dbgtbBucket *bucket) {
  int err = dbgc_protect(ctx, [&] {
    if (lib >= DBGC_LIB_COUNT) kgesec1(ctx->gp, dbgc_fac(ctx), DBGC_ERR_LIBID, KGE_NUM(lib));
    dbgc_lref *ref = ctx->root ? &ctx->root->lref[lib] : nullptr;
    if (!ref || !ref->active || !ref->iparams) return;
    // Stored before the live context is touched, because dbgtbDefaultBucketAlloc reads it: with
    // null stored there, it creates a bucket instead of taking up the old one.
    ref->iparams->def_bucket = bucket;
    // The running trace context changes only if it uses these very parameters.
    if (ref->iparams != ctx->iparams) return;
    dbgtc *t = dbgt_tctx(ctx);
    if (!t) return;
    if (!(t->flags_dbgtc & DBGTC_OWNDEFBKT)) {
      if (bucket)
        t->def_bucket_dbgtc = bucket;
      else
        dbgtbDefaultBucketAlloc(ctx);
    } else if (bucket) {
      dbgtbDefaultBucketFree(ctx);
      if (t->flags_dbgtc & DBGTC_OWNDEFBKT)
        dbgt_ierr(ctx, "dbgtb:def_still_alloc", 2, t->flags_dbgtc, dbgt_hx(t->def_bucket_dbgtc));
      t->def_bucket_dbgtc = bucket;
    }
  });
  return err ? 0 : 1;
}

// Only bit 0 of either mask has an effect. Setting comes first, so a bit given in both ends up
// cleared.
void dbgtbOptionsUpdate(dbgc *ctx, uint32_t set, uint32_t clear) {
  dbgtc *t = dbgt_tctx(ctx);
  if (!t) return;
  if (set & 1) t->flags_dbgtc |= DBGTC_SOFTASSERT;
  if (clear & 1) t->flags_dbgtc &= ~DBGTC_SOFTASSERT;
}

}  // extern "C"
