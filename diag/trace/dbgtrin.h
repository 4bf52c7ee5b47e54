// Inline hot bodies of the record layer for the trace record path: a new
// record in the current buffer when it fits, and closing a segment. The
// exported dbgtrReserveSpace and dbgtrRecEndSegment use the same bodies and
// do everything else (busy drops, moving to the next buffer, growth).
#ifndef QUILL_DIAG_TRACE_DBGTRIN_H
#define QUILL_DIAG_TRACE_DBGTRIN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtr.h"

namespace dbgtrin {

using u8p = uint8_t *;

inline u8p bp(const void *p) { return const_cast<u8p>(static_cast<const uint8_t *>(p)); }
inline dbgtrRec *recAt(void *p) { return static_cast<dbgtrRec *>(p); }
inline size_t rup4(size_t n) { return (n + 3) & ~size_t(3); }
inline u8p rup4p(u8p p) { return reinterpret_cast<u8p>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t(3)); }
inline bool bufEmpty(const dbgtrBuf *b) { return (b->flags_dbgtrBuf & DBGTR_BUF_EMPTY) != 0; }
inline bool fenced(const dbgtrBuf *b) { return (b->flags_dbgtrBuf & DBGTR_BUF_FENCED) != 0; }
inline dbgtrRec *nextInBuf(dbgtrRec *r) { return recAt(bp(r) + rup4(r->len_dbgtrRec)); }
inline uint32_t pair(uint16_t hi, uint16_t lo) { return uint32_t(hi) << 16 | lo; }

// The fence is read by snapshots of other threads: published whole.
inline dbgtrPosition fenceGet(const dbgtbBucket *b) {
  uint64_t w = __atomic_load_n(reinterpret_cast<const uint64_t *>(&b->bctx_dbgtbBucket.fence_dbgtrBufBucketCtx),
                               __ATOMIC_ACQUIRE);
  dbgtrPosition p;
  std::memcpy(&p, &w, sizeof p);
  return p;
}
inline void fenceSet(dbgtbBucket *b, uint32_t seqs, uint32_t offs) {
  dbgtrPosition p{seqs, offs};
  uint64_t w;
  std::memcpy(&w, &p, sizeof w);
  __atomic_store_n(reinterpret_cast<uint64_t *>(&b->bctx_dbgtbBucket.fence_dbgtrBufBucketCtx), w,
                   __ATOMIC_RELEASE);
  // Orders the record stores that follow after the fence (see dbgtr.cpp).
  __atomic_thread_fence(__ATOMIC_RELEASE);
}

// The bucket's next record number, taken by its owner's thread only (a
// snapshot reads it): a load and a store.
inline uint16_t takeRecNum(dbgtbBucket *bk) {
  uint16_t *p = &bk->bctx_dbgtbBucket.recseq_dbgtrBufBucketCtx;
  uint16_t v = __atomic_load_n(p, __ATOMIC_RELAXED);
  __atomic_store_n(p, uint16_t(v + 1), __ATOMIC_RELAXED);
  return v;
}

// Offset of a buffer's oldest intact record, or none when that is the
// record start or there is none.
inline uint16_t oldestOff(const dbgtrBuf *b) {
  if (bufEmpty(b) || !b->oldest_dbgtrBuf || bp(b->oldest_dbgtrBuf) == dbgtrBufRecStart(b)) return DBGTR_NOOFF;
  return dbgtrOff(b, b->oldest_dbgtrBuf);
}

// Moves the oldest pointer past the records that a write of [from, to)
// overwrites; true when it moved.
inline bool passVictims(dbgtrBuf *b, u8p from, u8p to) {
  if (bufEmpty(b)) return false;
  dbgtrRec *o = b->oldest_dbgtrBuf;
  if (!o || bp(o) < from) return false;
  bool moved = false;
  while (bp(o) < to) {
    moved = true;
    if (o->flags_dbgtrRec & DBGTR_REC_LAST) {
      o = recAt(dbgtrBufRecStart(b));
      break;
    }
    if (o->len_dbgtrRec == 0) break;  // nothing valid beyond
    o = nextInBuf(o);
  }
  if (moved) b->oldest_dbgtrBuf = o;
  return moved;
}

// A new record in buffer B at its write position from, which has room for
// the header (H bytes from from, alignment included) and the G granted
// bytes; the caller holds the busy bit. Passes the victims, keeps the fence
// and writes the header with the bucket's next record number.
inline dbgtrRec *newRecInBuf(dbgtbBucket *bk, dbgtrBuf *B, u8p from, size_t H, uint16_t G, uint32_t type) {
  if (B->seq_dbgtrBuf == 0) B->seq_dbgtrBuf = 1;
  bool wasEmpty = bufEmpty(B);
  passVictims(B, from, from + H + G);
  if (fenced(B)) fenceSet(bk, pair(B->seq_dbgtrBuf, B->seq_dbgtrBuf), pair(dbgtrOff(B, from), oldestOff(B)));
  dbgtrRec *h = recAt(rup4p(from));
  h->flags_dbgtrRec = uint16_t(type | (wasEmpty ? DBGTR_REC_FIRST : 0));
  h->len_dbgtrRec = 0;
  h->bseq_dbgtrRec = takeRecNum(bk);
  h->prev_dbgtrRec = wasEmpty ? 0 : dbgtrOff(B, B->newest_dbgtrBuf);
  return h;
}

// Closes segment seg of buffer B at e; with last the record is complete:
// the fence moves to it and the bucket's busy bit is cleared.
inline void endSegment(dbgtbBucket *bk, dbgtrBuf *B, dbgtrRec *seg, u8p e, bool last) {
  if (bufEmpty(B)) {
    B->oldest_dbgtrBuf = seg;
    B->flags_dbgtrBuf &= uint8_t(~DBGTR_BUF_EMPTY);
  }
  seg->len_dbgtrRec = uint16_t(e - bp(seg));
  B->newest_dbgtrBuf = seg;
  B->newest_end_dbgtrBuf = e;
  if (!last) return;
  if (fenced(B)) {
    uint16_t o = bp(seg) < bp(B->oldest_dbgtrBuf) ? dbgtrOff(B, B->oldest_dbgtrBuf) : DBGTR_NOOFF;
    fenceSet(bk, pair(B->seq_dbgtrBuf, B->seq_dbgtrBuf), pair(dbgtrOff(B, e), o));
  }
  dbgtbBusyClear(bk);
}

}  // namespace dbgtrin

#endif
