// Trace buckets: in-memory stores of trace records in a chain of buffers,
// of kind embedded (one caller area), segmented (caller areas), heap-backed
// (growing from a heap) or pool (a registered pool's callbacks); circular
// or dropping new records when full; a busy bit against re-entry and two
// saturating counters of dropped records; the context's default bucket,
// iterators, saved positions and snapshots.
//
// Sizes on this host: the published limits stay (65533 bytes a buffer at
// most, 156 bytes of area the least a chained buffer takes on a 4-byte
// pointer host); what counts pointers is derived from the real headers:
// the link space after each chained buffer (DBGTB_LINK_ROOM) and the
// smallest embedded, segmented and heap-backed areas.
#ifndef QUILL_DIAG_TRACE_DBGTB_H
#define QUILL_DIAG_TRACE_DBGTB_H

#include <cstddef>
#include <cstdint>

#include "diag/trace/dbgtr.h"

extern "C" {

struct kghds;
struct kgsmp;

struct dbgtbAttr {
  uint8_t version_dbgtbAttr;
  uint32_t owner_dbgtbAttr;
  const char *name_dbgtbAttr;   // not copied
  uint64_t flags_dbgtbAttr;     // DBGTB_ATTR_*
};
enum : uint32_t {
  DBGTB_ATTR_TIME = 0x1,
  DBGTB_ATTR_SEQ = 0x2,
  DBGTB_ATTR_COMP = 0x4,
  DBGTB_ATTR_FILELINE = 0x8,
  DBGTB_ATTR_SECT = 0x10,
  DBGTB_ATTR_FUNC = 0x20,
  DBGTB_ATTR_OPER = 0x40,
  DBGTB_ATTR_NOWRAP = 0x100,
  DBGTB_ATTR_FENCED = 0x200,
};

// Common header of every kind.
struct dbgtbBucket {
  dbgtrBuf *cur_dbgtbBucket;
  uint32_t flags_dbgtbBucket;   // DBGTB_*
  uint32_t poolgid_dbgtbBucket;
  uint32_t owner_dbgtbBucket;
  const char *name_dbgtbBucket;
  dbgtrBufBucketCtx bctx_dbgtbBucket;
  uint16_t drop_dbgtbBucket[2]; // 0 re-entry, 1 truncation
};
enum : uint32_t {
  DBGTB_KIND_MASK = 0xf,
  DBGTB_EMBEDDED = 0,
  DBGTB_SEGMENTED = 1,
  DBGTB_HEAPB = 2,
  DBGTB_POOL = 4,
  DBGTB_FENCED = 0x20,
  DBGTB_BUSY = 0x40,
  DBGTB_CIRCULAR = 0x80,
  DBGTB_SNAPSHOT = 0x100,
  DBGTB_P_TIME = 0x1000000,
  DBGTB_P_SEQ = 0x2000000,
  DBGTB_P_COMP = 0x4000000,
  DBGTB_P_OPER = 0x8000000,
  DBGTB_P_FILELINE = 0x10000000,
  DBGTB_P_SECT = 0x20000000,
  DBGTB_P_FUNC = 0x40000000,
};
// A snapshot may run in another thread while the owner writes: the fields it
// reads besides the buffers (busy bit, drop counters, current buffer, next
// record number) are stored and loaded with relaxed atomics.
inline uint32_t dbgtbFlagsGet(const dbgtbBucket *b) { return __atomic_load_n(&b->flags_dbgtbBucket, __ATOMIC_RELAXED); }
// Only the owner's thread changes a bucket, so these are loads and stores,
// not read-modify-write instructions: a signal handler that runs between
// the two restores what it changed.
inline void dbgtbBusySet(dbgtbBucket *b) {
  __atomic_store_n(&b->flags_dbgtbBucket, dbgtbFlagsGet(b) | uint32_t(DBGTB_BUSY), __ATOMIC_RELAXED);
}
inline void dbgtbBusyClear(dbgtbBucket *b) {
  __atomic_store_n(&b->flags_dbgtbBucket, dbgtbFlagsGet(b) & ~uint32_t(DBGTB_BUSY), __ATOMIC_RELAXED);
}
inline dbgtrBuf *dbgtbCurGet(const dbgtbBucket *b) { return __atomic_load_n(&b->cur_dbgtbBucket, __ATOMIC_RELAXED); }
inline void dbgtbCurSet(dbgtbBucket *b, dbgtrBuf *buf) { __atomic_store_n(&b->cur_dbgtbBucket, buf, __ATOMIC_RELAXED); }
inline uint16_t dbgtbDropGet(const dbgtbBucket *b, uint32_t i) { return __atomic_load_n(&b->drop_dbgtbBucket[i & 1], __ATOMIC_RELAXED); }
inline void dbgtbDropSet(dbgtbBucket *b, uint32_t i, uint16_t v) { __atomic_store_n(&b->drop_dbgtbBucket[i & 1], v, __ATOMIC_RELAXED); }
inline uint32_t dbgtbKind(const dbgtbBucket *b) { return dbgtbFlagsGet(b) & DBGTB_KIND_MASK; }

// Link of a chained buffer, after the buffer's end.
struct dbgtbLink {
  dbgtbLink *next_dbgtbLink;
  dbgtbLink *prev_dbgtbLink;
  dbgtrBuf *buf_dbgtbLink;
};

struct dbgtbSegBucket {
  dbgtbBucket hdr_dbgtbSegBucket;
  dbgtbLink head_dbgtbSegBucket;   // first and last link (next, prev)
};

struct dbgtbHeapBucket {
  dbgtbBucket hdr_dbgtbHeapBucket;
  kghds *heap_dbgtbHeapBucket;
  kgsmp *gp_dbgtbHeapBucket;
  uint32_t grow_dbgtbHeapBucket;
  uint32_t total_dbgtbHeapBucket;
  uint32_t max_dbgtbHeapBucket;
  const char *comment_dbgtbHeapBucket;
  uint32_t inline_dbgtbHeapBucket;  // first buffer inside the header's allocation
  dbgtbLink head_dbgtbHeapBucket;
};

// Limits.
constexpr size_t DBGTB_BUF_MAX = 65533;
// Link space after a chained buffer: the link and its alignment.
constexpr size_t DBGTB_LINK_ROOM = (sizeof(dbgtbLink) + DBGTR_ALIGN - 1 + DBGTR_ALIGN - 1) & ~(DBGTR_ALIGN - 1);
// A chained buffer's own least length (156 bytes of area less the 16 of
// link space on a 4-byte pointer host), and the least area it takes here.
constexpr size_t DBGTB_BUF_MINLEN = 140;
constexpr size_t DBGTB_SEG_MINBUF = DBGTB_BUF_MINLEN + DBGTB_LINK_ROOM;
// Least areas: an embedded bucket's header and least buffer; a segmented
// bucket's header, chain head and least chained buffer; a heap-backed
// bucket's header and least chained buffer. Each with the alignment slack.
constexpr size_t DBGTB_EMB_MIN = sizeof(dbgtbBucket) + DBGTB_BUF_MINLEN + DBGTR_ALIGN;
constexpr size_t DBGTB_SEG_MIN = sizeof(dbgtbSegBucket) + DBGTB_SEG_MINBUF + DBGTR_ALIGN;
constexpr size_t DBGTB_HEAP_MIN = sizeof(dbgtbHeapBucket) + DBGTB_SEG_MINBUF;

// Caller-owned iterator and position.
struct dbgtbIter {
  uint32_t first_dbgtbIter;
  uint32_t dir_dbgtbIter;       // 1 newest first, 0 oldest first
  dbgtbBucket *bucket_dbgtbIter;
  dbgtrRecPos start_dbgtbIter;
  dbgtrRecPos cur_dbgtbIter;
  uint32_t visited_dbgtbIter;
  uint32_t entries_dbgtbIter;
};
struct dbgtbPos {
  dbgtbBucket *bucket_dbgtbPos;
  dbgtrBuf *buf_dbgtbPos;
  dbgtrBufPos pos_dbgtbPos;
};

// The bucket argument that names the context's default bucket.
#define DBGTB_DEFAULT (reinterpret_cast<dbgtbBucket *>(uintptr_t(1)))

// Creation and destruction.
void dbgtbBucketInit(dbgc *ctx, dbgtbBucket *b, const dbgtbAttr *attr, uint32_t kind, uint32_t poolgid);
void dbgtbBucketCreateEmbedded(dbgc *ctx, const dbgtbAttr *attr, dbgtbBucket **out, void *area, size_t size);
void dbgtbBucketCreateSegmented(dbgc *ctx, const dbgtbAttr *attr, dbgtbBucket **out, void *const *areas,
                                const size_t *sizes, uint32_t count, uintptr_t reserved);
void dbgtbBucketCreateHeapBacked(dbgc *ctx, const dbgtbAttr *attr, dbgtbBucket **out, kghds *heap, kgsmp *gp,
                                 size_t initial, size_t grow, size_t max, const char *comment, uint32_t options);
dbgtbBucket *dbgtbPoolBucketCreate(dbgc *ctx, uintptr_t w1, uintptr_t w2, uintptr_t w3, uint32_t poolgid);
void dbgtbBucketDestroy(dbgc *ctx, dbgtbBucket **bucket);
void dbgtbPoolBucketDestroy(dbgc *ctx, dbgtbBucket **bucket);
void dbgtbBucketDestroyHeapB(dbgc *ctx, dbgtbBucket **bucket);
void dbgtbSegBucketAddBufs(dbgc *ctx, dbgtbBucket *b, void *const *areas, const size_t *sizes, uint32_t count);
void dbgtbSegBucketAddBuf(dbgc *ctx, dbgtbBucket *b, void *area, size_t size);
void dbgtbHeapBucketAddBuf(dbgc *ctx, dbgtbBucket *b, void *area, size_t len);
int dbgtbHeapBucketGrow(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbHeapBucketGrowAmt(dbgc *ctx, dbgtbBucket *b, size_t amount);

// Content and state.
void dbgtbBucketReset(dbgc *ctx, dbgtbBucket *b);
void dbgtbBucketRecover(dbgc *ctx, dbgtbBucket *b);
int dbgtbBucketIsEmpty(dbgc *ctx, dbgtbBucket *b);
uint64_t dbgtbBucketNumRecsGet(dbgc *ctx, dbgtbBucket *b);
void dbgtbBucketAttrGet(const dbgtbBucket *b, dbgtbAttr *out);
int dbgtbBucketLock(dbgc *ctx, dbgtbBucket *b);
void dbgtbBucketUnlock(dbgc *ctx, dbgtbBucket *b);
uint16_t dbgtbBucketStatIncr(dbgtbBucket *b, uint32_t idx, uint32_t amount);

// Buffer chain.
dbgtrBuf *dbgtbBucketBufFirstGet(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbBucketBufLastGet(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbBucketBufNextGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf);
dbgtrBuf *dbgtbBucketBufPrevGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf);
void dbgtbBucketBufSetNext(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf);
dbgtrBuf *dbgtbBucketBufSetPrev(dbgc *ctx, dbgtbBucket *b);
void dbgtbBucketBufCurSet(dbgtbBucket *b, dbgtrBuf *buf);
uint32_t dbgtbBucketNumBufs(dbgc *ctx, dbgtbBucket *b);
int dbgtbBucketGrow(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbSegBucketBufFirstGet(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbSegBucketBufLastGet(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbSegBucketBufNextGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf);
dbgtrBuf *dbgtbSegBucketBufPrevGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf);
dbgtrBuf *dbgtbHeapBucketBufFirstGet(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbHeapBucketBufLastGet(dbgc *ctx, dbgtbBucket *b);
int dbgtbPoolBucketGrow(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbPoolBucketBufFirstGet(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbPoolBucketBufLastGet(dbgc *ctx, dbgtbBucket *b);
dbgtrBuf *dbgtbPoolBucketBufNextGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf);
dbgtrBuf *dbgtbPoolBucketBufPrevGet(dbgc *ctx, dbgtbBucket *b, dbgtrBuf *buf);

// Iteration, positions, snapshots.
void dbgtbBucketIterInit(dbgc *ctx, dbgtbIter *it, dbgtbBucket *b, uint32_t dir);
int dbgtbBucketIterNextGet(dbgc *ctx, dbgtbIter *it, dbgtrRecPos *out);
void dbgtbBucketPosGet(dbgc *ctx, dbgtbPos *out, dbgtbBucket *b);
int dbgtbBucketPosRestore(dbgc *ctx, const dbgtbPos *pos);
int dbgtbBucketSnapshot(dbgc *ctx, dbgtbBucket *b, kghds *heap, kgsmp *gp, const char *comment,
                        uintptr_t reserved, dbgtbBucket **out, int *status);

// Default bucket and lifecycle.
void dbgtbNotify(dbgc *ctx, uint32_t kind);
void dbgtbDefaultBucketAlloc(dbgc *ctx);
void dbgtbDefaultBucketFree(dbgc *ctx);
int dbgtbDefaultBucketSet(dbgc *ctx, uint32_t lib, dbgtbBucket *bucket);
void dbgtbOptionsUpdate(dbgc *ctx, uint32_t set, uint32_t clear);

// The consistency check of buckets and records (flags bit 0: a snapshot
// copy takes the soft road, error 48935). Does not return when cond is 0.
void dbgtbAssert(dbgc *ctx, int cond, const char *name, uint32_t flags, dbgtbBucket *b, dbgtrBuf *buf,
                 dbgtrRec *rec, int32_t count, ...);
enum { DBGTB_ERR_SNAPSHOT = 48935 };

void dbgtbAssertDump(dbgc *ctx, uint32_t flags, dbgtbBucket *b, dbgtrBuf *buf, dbgtrRec *rec);

// Resolves the bucket argument 1 to the context's default bucket.
dbgtbBucket *dbgtbResolve(dbgc *ctx, dbgtbBucket *b);

}  // extern "C"

#endif
