// In-memory trace records: the layout of records inside one buffer of a
// trace bucket, reserving room (overwriting the oldest records, continuing
// a record in the next buffer), closing, walking both ways, deleting the
// newest record, the fence of a fenced bucket with recovery and the
// lock-free snapshot, saved positions and the record-type registry.
//
// Sizes on this host: the buffer header holds five pointers, so its length
// and the record start derive from the real layout (DBGTR_BUF_HDR,
// dbgtrBufRecStart); record headers stay 8 bytes and records 4-aligned.
#ifndef QUILL_DIAG_TRACE_DBGTR_H
#define QUILL_DIAG_TRACE_DBGTR_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct dbgtbBucket;

// Record header: type in the low byte of flags.
struct dbgtrRec {
  uint16_t flags_dbgtrRec;
  uint16_t len_dbgtrRec;        // bytes of this segment, header included
  uint16_t bseq_dbgtrRec;       // record number within its bucket
  uint16_t prev_dbgtrRec;       // offset of the previous record of the buffer
};
static_assert(sizeof(dbgtrRec) == 8, "record header is 8 bytes");

enum {
  DBGTR_REC_CONT = 0x100,       // continued at the start of the next buffer
  DBGTR_REC_FIRST = 0x200,      // first record of its buffer
  DBGTR_REC_LAST = 0x400,       // last record of its buffer
  DBGTR_TYPE_VA = 1,
  DBGTR_TYPE_CONT = 2,
  DBGTR_TYPE_FCTX = 4,
  DBGTR_TYPE_DATA = 5,
  DBGTR_TYPE_EMPTY = 6,
};
inline uint32_t dbgtrRecType(const dbgtrRec *r) { return r->flags_dbgtrRec & 0xffu; }

// Buffer header.
struct dbgtrBuf {
  dbgtrRec *oldest_dbgtrBuf;
  dbgtrRec *newest_dbgtrBuf;
  uint8_t *newest_end_dbgtrBuf; // write position
  uint8_t *end_dbgtrBuf;
  dbgtbBucket *bucket_dbgtrBuf;
  uint16_t seq_dbgtrBuf;
  uint8_t flags_dbgtrBuf;       // DBGTR_BUF_*
};
enum { DBGTR_BUF_EMPTY = 0x1, DBGTR_BUF_FENCED = 0x2 };
// Bytes of the header as laid out (the last field ends it).
constexpr size_t DBGTR_BUF_HDR = offsetof(dbgtrBuf, flags_dbgtrBuf) + 1;
// Headers of buffers and buckets hold pointers: their areas are aligned
// for them.
constexpr size_t DBGTR_ALIGN = alignof(void *);
// The smallest area a buffer is laid in: its header rounded to 4 and 4
// bytes, plus what aligning the header for its pointers may cost beyond 4.
constexpr size_t DBGTR_BUF_MIN = ((DBGTR_BUF_HDR + 3) & ~size_t(3)) + 4 + (DBGTR_ALIGN - 4);
constexpr uint16_t DBGTR_NOOFF = 0xffff;

inline uint8_t *dbgtrBufRecStart(const dbgtrBuf *b) {
  return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(b) + DBGTR_BUF_HDR + 3) & ~uintptr_t(3));
}
inline uint16_t dbgtrOff(const dbgtrBuf *b, const void *p) {
  return uint16_t(static_cast<const uint8_t *>(p) - reinterpret_cast<const uint8_t *>(b));
}

// Fence: start buffer sequence << 16 | end buffer sequence, and start
// offset << 16 | end offset. Valid when the first word is at least 65536.
// Aligned so that a writer can publish both words at once to a concurrent
// snapshot.
struct alignas(8) dbgtrPosition {
  uint32_t seqs_dbgtrPosition;
  uint32_t offs_dbgtrPosition;
};

// Record-layer state held in the bucket header.
struct dbgtrBufBucketCtx {
  uint16_t recseq_dbgtrBufBucketCtx;   // next record number
  uint16_t inc_dbgtrBufBucketCtx;      // reset generation
  dbgtrPosition fence_dbgtrBufBucketCtx;
};

// A record being written.
struct dbgtrResCtx {
  uint8_t *wpos_dbgtrResCtx;
  uint16_t granted_dbgtrResCtx;
  dbgtrRec *seg_dbgtrResCtx;
  dbgtrBuf *buf_dbgtrResCtx;
  uint8_t *end_dbgtrResCtx;
  dbgtrRec *first_dbgtrResCtx;
  dbgtrBuf *firstbuf_dbgtrResCtx;
  dbgtbBucket *bucket_dbgtrResCtx;
};

// One record or segment.
struct dbgtrRecPos {
  dbgtrRec *rec_dbgtrRecPos;
  dbgtrBuf *buf_dbgtrRecPos;
};

// Reads a record's payload across its segments.
struct dbgtrUnpCtx {
  uint8_t *rpos_dbgtrUnpCtx;
  uint16_t left_dbgtrUnpCtx;
  dbgtrRec *seg_dbgtrUnpCtx;
  dbgtrRec *first_dbgtrUnpCtx;
  dbgtrBuf *buf_dbgtrUnpCtx;
  dbgtrBuf *firstbuf_dbgtrUnpCtx;
  dbgtbBucket *bucket_dbgtrUnpCtx;
};

// A buffer's state saved for a later roll-back.
struct dbgtrBufPos {
  dbgtrBuf *buf_dbgtrBufPos;
  uint16_t seq_dbgtrBufPos;
  uint8_t flags_dbgtrBufPos;
  dbgtrRec *oldest_dbgtrBufPos;
  dbgtrRec *newest_dbgtrBufPos;
  uint8_t *wpos_dbgtrBufPos;
  uint16_t bseq_dbgtrBufPos;
};

// Record types and their dump callbacks.
typedef void (*dbgtrDumpCb)(dbgc *ctx, dbgtrRecPos *pos, void *arg);
struct dbgtrRegType {
  uint32_t type_dbgtrRegType;
  dbgtrDumpCb dump_dbgtrRegType;
};
extern const dbgtrRegType dbgtr_reg_types[];

void dbgtRecEmptyDumpCb(dbgc *ctx, dbgtrRecPos *pos, void *arg);
// Dump callbacks of the record payloads (dbgtrec.cpp).
void dbgtRecVADumpCb(dbgc *ctx, dbgtrRecPos *pos, void *arg);
void dbgtRecDataDumpCb(dbgc *ctx, dbgtrRecPos *pos, void *arg);

// Writing.
int dbgtrReserveSpace(dbgc *ctx, dbgtrResCtx *rc, dbgtbBucket *bucket, uint32_t want, uint32_t min,
                      int newrec, uint32_t type);
void dbgtrRecEndSegment(dbgc *ctx, dbgtrResCtx *rc, int last);
void dbgtrPrepareWrite(dbgtrBuf *b, uint8_t *from, uint8_t *to, dbgtrBuf *prev, int newrec);
int dbgtrRecPackDataSegmented(dbgc *ctx, dbgtrResCtx *rc, const void *bytes, uint32_t len);
void dbgtrBufInit(dbgc *ctx, dbgtbBucket *bucket, dbgtrBuf **out, void *area, size_t len);
void dbgtrBufReset(dbgtrBuf *b);
void dbgtrBufBucketCtxInit(dbgc *ctx, dbgtbBucket *bucket);
void dbgtrBufBucketCtxReset(dbgc *ctx, dbgtbBucket *bucket);
dbgtrRec *dbgtrEmptyRecGenAtPos(dbgc *ctx, dbgtrBuf *b, uint8_t *at, uint32_t unused, int last);
dbgtrRec *dbgtrEmptyRecGenAtStart(dbgc *ctx, dbgtrBuf *b, int last);
void dbgtrRecDeleteNewest(dbgc *ctx, dbgtbBucket *bucket);

// Walking.
void dbgtrRecNewestGet(dbgc *ctx, dbgtbBucket *bucket, dbgtrRecPos *out);
void dbgtrRecOldestGet(dbgc *ctx, dbgtbBucket *bucket, dbgtrRecPos *out);
void dbgtrRecNewerGetInt(dbgc *ctx, const dbgtrRecPos *pos, dbgtrRecPos *out);
void dbgtrRecNewerGet(dbgc *ctx, const dbgtrRecPos *pos, const dbgtrRec *stop, dbgtrRecPos *out);
void dbgtrRecOlderGet(dbgc *ctx, const dbgtrRecPos *pos, const dbgtrRec *stop, dbgtrRecPos *out);
void dbgtrRecStart(dbgc *ctx, dbgtrRec *seg, dbgtrBuf *buf, dbgtrRecPos *out);
dbgtrRec *dbgtrBufRecLastGet(dbgc *ctx, dbgtrBuf *b);
dbgtrRec *dbgtrRecFindBefore(dbgc *ctx, dbgtrBuf *b, uint8_t *from, uint8_t *limit);

// Reading and checking.
void dbgtrRecUnpackCtxInit(dbgc *ctx, dbgtrUnpCtx *uc, const dbgtrRecPos *pos);
uint32_t dbgtrRecUnpackCtxConsume(dbgc *ctx, dbgtrUnpCtx *uc, uint32_t n);
uint32_t dbgtrRecUnpackDataSegmented(dbgc *ctx, dbgtrUnpCtx *uc, void *buf, uint32_t cap,
                                     uint32_t *len, int *trunc, uint32_t flags);
const dbgtrRegType *dbgtrRecTypeRegGet(uint32_t type);
int dbgtrRecTypeIsValid(uint32_t type);
int dbgtrRecHdrIsReadable(const dbgtrRecPos *pos);
int dbgtrRecLenIsValid(dbgc *ctx, const dbgtrRecPos *pos, uint8_t **end);
void dbgtrRecValidate(dbgc *ctx, const dbgtrRecPos *pos);
void dbgtrRecDump(dbgc *ctx, dbgtrRecPos *pos, void *arg);
int dbgtrSkipComp(dbgc *ctx, const uint32_t *libs, uint32_t count, uint32_t comp);

// Recovery, snapshot and positions.
void dbgtrBuffersRecover(dbgc *ctx, dbgtbBucket *bucket);
int dbgtrBuffersSnapshot(dbgc *ctx, dbgtbBucket *src, dbgtbBucket *copy);
int dbgtrBuffersSnapshotPosTrans(dbgc *ctx, dbgtbBucket *bucket, const dbgtrPosition *start,
                                 const dbgtrPosition *end, dbgtrBuf **sb, dbgtrBuf **eb);
dbgtrBuf *dbgtrBuffersPosRecover(dbgc *ctx, dbgtbBucket *bucket, dbgtrBuf *sb, dbgtrBuf *eb,
                                 const dbgtrPosition *start, const dbgtrPosition *end);
int dbgtrBufSeqInRange(uint16_t a, uint16_t b, uint16_t n);
uint32_t dbgtrBufSeqNumBufs(uint16_t a, uint16_t b);
int dbgtrBufBucketCtxIsEmpty(dbgc *ctx, dbgtbBucket *bucket);
void dbgtrBufPosGet(dbgc *ctx, dbgtrBufPos *out, dbgtrBuf *b);
int dbgtrBufPosRestore(dbgc *ctx, const dbgtrBufPos *pos);

// Debugging dumps through the tracing service's own records.
void dbgtrDebugRecDump(dbgc *ctx, uint32_t level, const dbgtrRecPos *pos, const char *msg, uint32_t flags);
void dbgtrDebugBufDump(dbgc *ctx, uint32_t level, const dbgtrBuf *b, const char *msg, uint32_t flags);
void dbgtrDebugPosDump(dbgc *ctx, uint32_t level, const dbgtrPosition *p, const char *msg, uint32_t flags);

}  // extern "C"

#endif
