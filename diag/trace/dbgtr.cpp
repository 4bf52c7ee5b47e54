// In-memory trace records inside the buffers of a bucket.
//
// A snapshot copies a fenced bucket from another thread while its owner
// writes, then checks the fence and the reset generation again and keeps the
// copy only when the writer did not enter the copied region in between (a
// sequence lock whose sequence is the fence). The memory order that makes it
// hold on any machine: the writer moves the fence (or bumps the generation)
// with a store followed by a release fence, so a reader that sees any
// record byte written after the move also sees the move; the reader copies
// with relaxed atomic word loads and issues an acquire fence before it reads
// the fence again, so a copied byte from a later write makes the second
// reading show the move. New buffers are linked with release and followed
// with acquire, so a linked buffer's header is seen whole.

// ThreadSanitizer does not model fences and says so at each one; the
// fences here are for the machine, not for the sanitizer.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "diag/trace/dbgtr.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtint.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtrin.h"
#include "diag/trace/dbgt_up.h"

#pragma weak dbgecRecCCDumpCb

namespace {

using namespace dbgtrin;

// The address as a plain number, the form in which the internal errors take their arguments.
inline uint64_t hx(const void *p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }
// Buffer sequence numbers run 1 to 65535 and then start at 1 again, because 0 marks a buffer that
// holds no numbered content: 65534, 65535, 1, 2.
inline uint16_t seqInc(uint16_t s) { return s == 0xffff ? 1 : uint16_t(s + 1); }

// The snapshot's copy of a buffer the owner may be writing: relaxed word
// loads. A torn copy is thrown away by the check after it, so the sanitizer
// is not told about these reads (the owner's stores are plain).
__attribute__((no_sanitize("thread"))) void copyRacy(void *to, const void *from, size_t n) {
  // Whole words are copied only when both addresses are multiples of 8, and the loop at the end
  // takes the rest byte by byte. With n = 20 and aligned addresses that is two words and four
  // bytes; with either address unaligned it is twenty single bytes.
  auto *d = static_cast<uint8_t *>(to);
  auto *f = static_cast<const uint8_t *>(from);
  size_t i = 0;
  if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(f)) & 7) == 0) {
    for (; i + 8 <= n; i += 8) {
      uint64_t w = __atomic_load_n(reinterpret_cast<const uint64_t *>(f + i), __ATOMIC_RELAXED);
      std::memcpy(d + i, &w, 8);
    }
  }
  for (; i < n; i++) d[i] = __atomic_load_n(f + i, __ATOMIC_RELAXED);
}
// Moves only the end half of the fence, the low 16 bits of each word, which says where the oldest
// kept record begins. The high halves, where the finished records stop, stay as they are, so a
// record still being written does not count as finished. With setseq 0 the end stays in its buffer
// and only its offset changes.
inline void fenceEnd(dbgtbBucket *b, int setseq, uint16_t seq, uint16_t off) {
  dbgtrPosition p = fenceGet(b);
  if (setseq) p.seqs_dbgtrPosition = (p.seqs_dbgtrPosition & 0xffff0000u) | seq;
  p.offs_dbgtrPosition = (p.offs_dbgtrPosition & 0xffff0000u) | off;
  fenceSet(b, p.seqs_dbgtrPosition, p.offs_dbgtrPosition);
}

// The condition is expected to hold, so the failing branch is marked unlikely. The name is the key
// under which the assertion is reported, and b and r may be null where the caller has none.
inline void check(dbgc *ctx, bool cond, const char *name, dbgtbBucket *bk, dbgtrBuf *b, dbgtrRec *r) {
  if (__builtin_expect(!cond, 0)) dbgtbAssert(ctx, 0, name, 1, bk, b, r, 0);
}

inline dbgtrBuf *nextBuf(dbgc *ctx, dbgtrBuf *b) { return dbgtbBucketBufNextGet(ctx, b->bucket_dbgtrBuf, b); }
inline dbgtrBuf *prevBuf(dbgc *ctx, dbgtrBuf *b) { return dbgtbBucketBufPrevGet(ctx, b->bucket_dbgtrBuf, b); }

inline void none(dbgtrRecPos *out) {
  out->rec_dbgtrRecPos = nullptr;
  out->buf_dbgtrRecPos = nullptr;
}

// Sequence that follows s by n steps, skipping 0.
uint16_t seqAdd(uint16_t s, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) s = seqInc(s);
  return s;
}

}  // namespace

extern "C" {

// An empty record only fills a place in a buffer, so dumping it writes nothing.
void dbgtRecEmptyDumpCb(dbgc *, dbgtrRecPos *, void *) {}

// The row with type 0 ends the table and is what stops the look-up. The last callback is a weak
// symbol and can be null, so its type counts as valid although nothing may be there to dump it.
// Continuation segments have no row: a position handed to the dump or the validation must name the
// first segment of a record.
const dbgtrRegType dbgtr_reg_types[] = {
    {DBGTR_TYPE_EMPTY, dbgtRecEmptyDumpCb},
    {DBGTR_TYPE_VA, dbgtRecVADumpCb},
    {DBGTR_TYPE_DATA, dbgtRecDataDumpCb},
    {DBGTR_TYPE_FCTX, dbgecRecCCDumpCb},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Writing.

int dbgtrReserveSpace(dbgc *ctx, dbgtrResCtx *rc, dbgtbBucket *bk, uint32_t want, uint32_t min, int newrec,
                      uint32_t type) {
  // Grants between min and want bytes in one piece and leaves the place in rc. With newrec a
  // record is started and bk is used; without it the record in rc goes on behind its last grant
  // and the bucket comes from rc. A result of 0 means nothing was granted, and the loss is counted
  // in the bucket's statistics.
  if (want < min) dbgt_ierr(ctx, "dbgtrReserveSpace:min_len>req_len", 2, uint64_t(min), uint64_t(want));
  dbgtrBuf *B;
  u8p from, end;
  if (newrec) {
    // A busy bucket has a record open already, for example when tracing is entered again while a
    // record is being packed. The second record is dropped and counted, since two open records
    // would share one write position.
    if (dbgtbFlagsGet(bk) & DBGTB_BUSY) {
      dbgtbBucketStatIncr(bk, 0, 1);
      return 0;
    }
    // From here each failing way out for a new record clears the busy flag again. On success it
    // stays set, because the record is still open when this returns.
    dbgtbBusySet(bk);
    B = bk->cur_dbgtbBucket;
    if (!B) {
      // A bucket without buffers may get its first one now.
      dbgtbBucketGrow(ctx, bk);
      B = bk->cur_dbgtbBucket;
      if (!B) {
        dbgtbBucketStatIncr(bk, 1, 1);
        dbgtbBusyClear(bk);
        return 0;
      }
    }
    from = B->newest_end_dbgtrBuf;
    end = B->end_dbgtrBuf;
  } else {
    // The next piece starts behind the whole last grant, not behind what was really written, so a
    // caller that used less must lower the granted length first.
    B = rc->buf_dbgtrResCtx;
    from = rc->wpos_dbgtrResCtx + rc->granted_dbgtrResCtx;
    end = rc->end_dbgtrResCtx;
    bk = rc->bucket_dbgtrResCtx;
  }
  // A new record also pays for the gap up to its aligned start and for its header. With 2 bytes of
  // gap, H is 2 plus the header size; a continued record pays nothing, as its segment is already
  // open.
  size_t H = newrec ? size_t(rup4p(from) - from) + sizeof(dbgtrRec) : 0;
  // The first test keeps the unsigned difference from wrapping when from lies behind end. What is
  // left after H may be less than want, and the grant is then cut to it: want 100, min 4 and 60
  // bytes of room grant 60.
  if (end >= from && size_t(end - from) >= min + H) {
    size_t room = size_t(end - from) - H;
    uint16_t G = uint16_t(want < room ? want : room);
    rc->granted_dbgtrResCtx = G;
    if (!newrec) {
      if (B->seq_dbgtrBuf == 0) B->seq_dbgtrBuf = 1;
      // The fence has to give up the old records under the granted bytes before the caller writes
      // there, otherwise a snapshot could take half overwritten records for good ones. If no old
      // record was passed, the fence already tells the truth.
      if (passVictims(B, from, from + G) && fenced(B)) fenceEnd(bk, 0, 0, oldestOff(B));
      rc->wpos_dbgtrResCtx = from;
      return 1;
    }
    dbgtrRec *h = newRecInBuf(bk, B, from, H, G, type);
    rc->wpos_dbgtrResCtx = bp(h) + sizeof(dbgtrRec);
    // The segment being filled and the first segment are the same until the record runs into
    // another buffer. The first one is kept to notice when a long record comes round to its own
    // beginning.
    rc->seg_dbgtrResCtx = rc->first_dbgtrResCtx = h;
    rc->buf_dbgtrResCtx = rc->firstbuf_dbgtrResCtx = B;
    rc->end_dbgtrResCtx = end;
    rc->bucket_dbgtrResCtx = bk;
    return 1;
  }

  // No room left in B.
  if (!newrec && rc->firstbuf_dbgtrResCtx == B && bp(rc->first_dbgtrResCtx) >= end) {
    dbgtbBucketStatIncr(bk, 1, 1);
    return 0;
  }
  // The bucket gets the chance to grow before the next buffer is asked for, so a new buffer can be
  // used in place of one that still holds old records.
  dbgtbBucketGrow(ctx, bk);
  dbgtrBuf *N = dbgtbBucketBufNextGet(ctx, bk, B);
  if (!N) {
    dbgtbBucketStatIncr(bk, 1, 1);
    if (newrec) dbgtbBusyClear(bk);
    return 0;
  }
  u8p roomEnd = N->end_dbgtrBuf;
  // Back in the buffer where the record began, the room stops at the record's own first header.
  if (!newrec && N == rc->firstbuf_dbgtrResCtx) roomEnd = bp(rc->first_dbgtrResCtx);
  u8p nstart = dbgtrBufRecStart(N);
  // S is the space behind the buffer header, A what the aligned start and the record header take
  // of it. They are signed, so a record that began at the very start of N gives an S below needed
  // and no huge unsigned number.
  long S = long(roomEnd - bp(N)) - long(DBGTR_BUF_HDR);
  long A = long(nstart - bp(N)) - long(DBGTR_BUF_HDR) + long(sizeof(dbgtrRec));
  long needed = long(min) + A;
  uint16_t recnum;
  if (newrec) {
    // A whole buffer cannot hold the smallest request, or B has no room although it is empty. The
    // busy flag goes first, because the error does not return and the bucket would otherwise
    // refuse records from then on.
    if (S < needed || bufEmpty(B)) {
      dbgtbBusyClear(bk);
      dbgt_ierr(ctx, "dbgt_space:newrec", 6, uint64_t(min), uint64_t(S), uint64_t(needed),
                uint64_t(B->flags_dbgtrBuf), hx(B), hx(B->end_dbgtrBuf));
    }
    // The writer leaves B for good, so old records still lying in its unused tail are given up
    // too. A walk goes from the newest record of B straight to the next buffer and would never
    // reach them in the right order.
    passVictims(B, B->newest_end_dbgtrBuf, B->end_dbgtrBuf);
    if (fenced(B))
      fenceSet(bk, pair(B->seq_dbgtrBuf, B->seq_dbgtrBuf),
               pair(dbgtrOff(B, B->newest_end_dbgtrBuf), oldestOff(B)));
    // Tells the walkers to go on in the next buffer instead of looking behind this record.
    B->newest_dbgtrBuf->flags_dbgtrRec |= DBGTR_REC_LAST;
    recnum = takeRecNum(bk);
  } else {
    if (S < needed) {
      // Coming round to the first buffer without enough space before the record's own start is an
      // ordinary overflow of a long record, counted like the others. In another buffer the same
      // shortage means the buffer is too small for min, which is an internal error.
      if (N == rc->firstbuf_dbgtrResCtx) {
        dbgtbBucketStatIncr(bk, 1, 1);
        return 0;
      }
      dbgt_ierr(ctx, "dbgt_space:nb!=bi", 5, uint64_t(min), uint64_t(S), uint64_t(needed), hx(N),
                hx(rc->firstbuf_dbgtrResCtx));
    }
    // The segments of one record share its number. The flags are set before the segment is ended,
    // so a finished segment already says that the record goes on in the next buffer.
    recnum = rc->seg_dbgtrResCtx->bseq_dbgtrRec;
    rc->seg_dbgtrResCtx->flags_dbgtrRec |= DBGTR_REC_CONT | DBGTR_REC_LAST;
    dbgtrRecEndSegment(ctx, rc, 0);
    dbgtrPrepareWrite(B, B->newest_end_dbgtrBuf, B->end_dbgtrBuf, nullptr, 0);
  }
  dbgtbBucketBufSetNext(ctx, bk, N);
  // With S = 100, A = 12 and want = 200 the grant is 88; with want = 50 it is 50. The check above
  // has made sure that it is not below min.
  long g = long(want) < S - A ? long(want) : S - A;
  uint16_t G = uint16_t(g);
  // Neighbouring buffers carry neighbouring sequence numbers. Snapshot and recovery use this to
  // tell the buffers of this round from those of the round before.
  N->seq_dbgtrBuf = seqInc(B->seq_dbgtrBuf);
  passVictims(N, nstart, nstart + sizeof(dbgtrRec) + G);
  // Only the end half moves into N. The start half still names the place in the earlier buffer
  // where the finished records stop, so the open record stays outside what a snapshot keeps.
  if (fenced(N)) fenceEnd(bk, 1, N->seq_dbgtrBuf, oldestOff(N));
  dbgtrRec *h = recAt(nstart);
  h->flags_dbgtrRec = uint16_t((newrec ? type : uint32_t(DBGTR_TYPE_CONT)) | DBGTR_REC_FIRST);
  h->bseq_dbgtrRec = recnum;
  // A length of 0 marks a segment that has not been ended; dbgtrRecFindBefore stops at such a
  // header. The first header in a buffer has no neighbour before it, hence prev is 0.
  h->len_dbgtrRec = 0;
  h->prev_dbgtrRec = 0;
  rc->wpos_dbgtrResCtx = nstart + sizeof(dbgtrRec);
  rc->granted_dbgtrResCtx = G;
  rc->buf_dbgtrResCtx = N;
  rc->seg_dbgtrResCtx = h;
  // For a record that has come round, the end is its own first header and not the end of the
  // buffer; later reservations check against this value.
  rc->end_dbgtrResCtx = roomEnd;
  if (newrec) {
    rc->first_dbgtrResCtx = h;
    rc->firstbuf_dbgtrResCtx = N;
    rc->bucket_dbgtrResCtx = bk;
  }
  return 1;
}

// The segment ends behind the last grant, so all granted bytes become part of its length.
void dbgtrRecEndSegment(dbgc *, dbgtrResCtx *rc, int last) {
  endSegment(rc->bucket_dbgtrResCtx, rc->buf_dbgtrResCtx, rc->seg_dbgtrResCtx,
             rc->wpos_dbgtrResCtx + rc->granted_dbgtrResCtx, last != 0);
}

// Makes from..to free for writing and tells the fence before any byte is written. P is the buffer
// the writer comes from, or null when it stays in B; entering from P gives B the sequence number
// after that of P.
void dbgtrPrepareWrite(dbgtrBuf *B, uint8_t *from, uint8_t *to, dbgtrBuf *P, int newrec) {
  if (P || B->seq_dbgtrBuf == 0) B->seq_dbgtrBuf = P ? seqInc(P->seq_dbgtrBuf) : 1;
  bool moved = passVictims(B, from, to);
  // Three cases. A new record puts both halves of the fence into B, start at from and end at the
  // oldest record left. Entering B in the middle of a record moves only the end half, with its new
  // sequence. Staying in B changes the end offset, and only if an old record was passed.
  if (!fenced(B)) return;
  dbgtbBucket *bk = B->bucket_dbgtrBuf;
  if (newrec)
    fenceSet(bk, pair(B->seq_dbgtrBuf, B->seq_dbgtrBuf), pair(dbgtrOff(B, from), oldestOff(B)));
  else if (P)
    fenceEnd(bk, 1, B->seq_dbgtrBuf, oldestOff(B));
  else if (moved)
    fenceEnd(bk, 0, 0, oldestOff(B));
}

// Packs bytes as chunks that may be spread over several buffers: one byte that is 1 while more
// chunks follow, two bytes of length with the low one first, then the data. 300 bytes with a first
// grant of 103 become 1, 100, 0 with 100 bytes and, given enough room, 0, 200, 0 with the other
// 200. Empty data is one chunk of three zero bytes, so the reader still finds a field. On a result
// of 0 the chunks already packed stay in the record.
int dbgtrRecPackDataSegmented(dbgc *ctx, dbgtrResCtx *rc, const void *bytes, uint32_t len) {
  if (len == 0) {
    if (!dbgtrReserveSpace(ctx, rc, rc->bucket_dbgtrResCtx, 3, 3, 0, 0)) return 0;
    std::memset(rc->wpos_dbgtrResCtx, 0, 3);
    return 1;
  }
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  uint32_t left = len;
  while (left) {
    // The cap keeps the chunk length within its two bytes and the request within the 16-bit grant:
    // at most 65534 bytes, of which 65531 are data. The minimum of 4 makes each round place at
    // least one data byte, so the loop comes to an end.
    uint32_t want = left + 3 < 0xfffe ? left + 3 : 0xfffe;
    if (!dbgtrReserveSpace(ctx, rc, rc->bucket_dbgtrResCtx, want, 4, 0, 0)) return 0;
    uint32_t g = rc->granted_dbgtrResCtx;
    if (g < 3) dbgt_ierr(ctx, "dbgtPackDataSeg:len>=avil_len", 2, uint64_t(g), uint64_t(3));
    uint32_t chunk = g - 3;
    left -= chunk;
    u8p w = rc->wpos_dbgtrResCtx;
    // Whether more follows is known only now, since the grant decides how much this chunk takes.
    w[0] = left ? 1 : 0;
    w[1] = uint8_t(chunk & 0xff);
    w[2] = uint8_t(chunk >> 8);
    std::memcpy(w + 3, p, chunk);
    p += chunk;
  }
  return 1;
}

// The header goes to the first aligned address in the area while the end stays at area + len, so
// alignment costs usable space. Only the header is cleared, not the record space. The fenced state
// is copied from the bucket here, so the bucket's flag has to be set before its buffers are made.
void dbgtrBufInit(dbgc *ctx, dbgtbBucket *bk, dbgtrBuf **out, void *area, size_t len) {
  if (len < DBGTR_BUF_MIN) dbgt_ierr(ctx, "dbgtr:buf_min_len", 2, uint64_t(len), uint64_t(DBGTR_BUF_MIN));
  uintptr_t a = (reinterpret_cast<uintptr_t>(area) + DBGTR_ALIGN - 1) & ~uintptr_t(DBGTR_ALIGN - 1);
  dbgtrBuf *b = reinterpret_cast<dbgtrBuf *>(a);
  std::memset(static_cast<void *>(b), 0, DBGTR_BUF_HDR);
  b->flags_dbgtrBuf = uint8_t(DBGTR_BUF_EMPTY | ((dbgtbFlagsGet(bk) & DBGTB_FENCED) ? DBGTR_BUF_FENCED : 0));
  b->newest_end_dbgtrBuf = bp(b) + DBGTR_BUF_HDR;
  b->end_dbgtrBuf = bp(area) + len;
  b->bucket_dbgtrBuf = bk;
  *out = b;
}

// Forgets the records without touching their bytes and keeps the fenced flag. The sequence becomes
// 0, so a caller that still needs the old number must save it first.
void dbgtrBufReset(dbgtrBuf *b) {
  b->flags_dbgtrBuf |= DBGTR_BUF_EMPTY;
  b->seq_dbgtrBuf = 0;
  b->oldest_dbgtrBuf = nullptr;
  b->newest_dbgtrBuf = nullptr;
  b->newest_end_dbgtrBuf = bp(b) + DBGTR_BUF_HDR;
}

// A fence of 0 means that no record has been finished, because real sequence numbers begin at 1.
void dbgtrBufBucketCtxInit(dbgc *, dbgtbBucket *bk) {
  __atomic_store_n(&bk->bctx_dbgtbBucket.recseq_dbgtrBufBucketCtx, uint16_t(1), __ATOMIC_RELAXED);
  bk->bctx_dbgtbBucket.inc_dbgtrBufBucketCtx = 1;
  fenceSet(bk, 0, 0);
}

void dbgtrBufBucketCtxReset(dbgc *ctx, dbgtbBucket *bk) {
  // The generation moves before any buffer is touched. A snapshot running at the same time
  // compares it before and after its copy and gives up when it differs; the fence alone could come
  // back to an equal value.
  __atomic_add_fetch(&bk->bctx_dbgtbBucket.inc_dbgtrBufBucketCtx, 1, __ATOMIC_RELEASE);
  fenceSet(bk, 0, 0);
  dbgtrBuf *first = dbgtbBucketBufFirstGet(ctx, bk);
  for (dbgtrBuf *b = first; b;) {
    dbgtrBufReset(b);
    b = dbgtbBucketBufNextGet(ctx, bk, b);
    // In a circular bucket the chain comes back to its first buffer; in a linear one it ends with
    // null, which the loop condition catches.
    if (b == first) break;
  }
  dbgtbCurSet(bk, first);
}

// Writes a record that is only a header, with a number of its own. The buffer stops being empty,
// but its oldest, newest and newest_end are left to the caller, who knows whether older records
// remain behind the new one.
dbgtrRec *dbgtrEmptyRecGenAtPos(dbgc *, dbgtrBuf *b, uint8_t *at, uint32_t, int last) {
  dbgtbBucket *bk = b->bucket_dbgtrBuf;
  dbgtrRec *r = recAt(at);
  bool start = at == dbgtrBufRecStart(b);
  r->flags_dbgtrRec = uint16_t(DBGTR_TYPE_EMPTY | (start ? DBGTR_REC_FIRST : 0) | (last ? DBGTR_REC_LAST : 0));
  r->len_dbgtrRec = sizeof(dbgtrRec);
  r->bseq_dbgtrRec = takeRecNum(bk);
  r->prev_dbgtrRec = 0;
  b->flags_dbgtrBuf &= uint8_t(~DBGTR_BUF_EMPTY);
  return r;
}

dbgtrRec *dbgtrEmptyRecGenAtStart(dbgc *ctx, dbgtrBuf *b, int last) {
  return dbgtrEmptyRecGenAtPos(ctx, b, dbgtrBufRecStart(b), 0, last);
}

// Takes the newest record back, for linear buckets only: in a ring its writing may have destroyed
// older records that cannot be brought back. The bucket's record counter is not turned back, so
// the number is not used again.
void dbgtrRecDeleteNewest(dbgc *ctx, dbgtbBucket *bk) {
  if (dbgtbFlagsGet(bk) & DBGTB_CIRCULAR)
    dbgt_ierr(ctx, "wrap:dbgtRecDeleteNewest", 2, uint64_t(bk->flags_dbgtbBucket), hx(bk));
  dbgtrBuf *C = bk->cur_dbgtbBucket;
  if (!C || bufEmpty(C)) return;
  // Removes the record from its tail. A continuation stands at the start of its buffer, so when it
  // is the newest segment there the whole buffer can be emptied, and the record goes on in the
  // previous one.
  while (dbgtrRecType(C->newest_dbgtrBuf) == DBGTR_TYPE_CONT) {
    dbgtrBufReset(C);
    dbgtrBuf *P = dbgtbBucketBufSetPrev(ctx, bk);
    if (!P || bufEmpty(P)) dbgt_ierr(ctx, "contprev:dbgtRecDeleteNewest", 1, hx(bk));
    C = P;
  }
  dbgtrRec *n = C->newest_dbgtrBuf;
  // The record was alone in its buffer. The buffer before becomes current, and its newest record
  // must be complete there; LAST is cleared so that records can follow it in that buffer again.
  // Without an earlier buffer the bucket is simply empty.
  if (n->flags_dbgtrRec & DBGTR_REC_FIRST) {
    dbgtrBufReset(C);
    dbgtrBuf *P = dbgtbBucketBufSetPrev(ctx, bk);
    if (!P || bufEmpty(P)) return;
    dbgtrRec *L = P->newest_dbgtrBuf;
    if (!(L->flags_dbgtrRec & DBGTR_REC_LAST) || (L->flags_dbgtrRec & DBGTR_REC_CONT))
      dbgt_ierr(ctx, "!last:dbgtRecDeleteNewest", 2, hx(L), uint64_t(L->flags_dbgtrRec));
    L->flags_dbgtrRec &= uint16_t(~DBGTR_REC_LAST);
    return;
  }
  // An offset of 0 means no earlier record in this buffer, which cannot be right for a record that
  // is not marked FIRST.
  dbgtrRec *p = n->prev_dbgtrRec ? recAt(bp(C) + n->prev_dbgtrRec) : nullptr;
  if (!p || (p->flags_dbgtrRec & DBGTR_REC_LAST)) dbgt_ierr(ctx, "contprev:dbgtRecDeleteNewest", 1, hx(bk));
  C->newest_dbgtrBuf = p;
  C->newest_end_dbgtrBuf = bp(p) + p->len_dbgtrRec;
}

// ---------------------------------------------------------------------------
// Walking.

dbgtrRec *dbgtrBufRecLastGet(dbgc *ctx, dbgtrBuf *b) {
  if (bufEmpty(b)) return nullptr;
  if (bp(b->newest_dbgtrBuf) >= bp(b->oldest_dbgtrBuf)) return b->newest_dbgtrBuf;
  dbgtrRec *r = b->oldest_dbgtrBuf;
  for (;;) {
    // With a length of 0 the walk would stay on the same record for ever.
    check(ctx, r->len_dbgtrRec != 0, "dbgtrBufRecLastGet:rec_len==0", b->bucket_dbgtrBuf, b, r);
    check(ctx, dbgtrRecType(r) != DBGTR_TYPE_CONT, "dbgtrBufRecLastGet:1", b->bucket_dbgtrBuf, b, r);
    if (r->flags_dbgtrRec & DBGTR_REC_LAST) return r;
    r = nextInBuf(r);
    check(ctx, bp(r) + sizeof(dbgtrRec) <= b->end_dbgtrBuf, "dbgtrBufRecLastGet:rec_len==0", b->bucket_dbgtrBuf,
          b, r);
  }
}

// Goes from any segment back to the first segment of its record. A continuation opens its buffer,
// so the part before it is the last record of the previous buffer. The result is empty when the
// beginning has been overwritten or the chain does not fit together.
void dbgtrRecStart(dbgc *ctx, dbgtrRec *seg, dbgtrBuf *buf, dbgtrRecPos *out) {
  if (dbgtrRecType(seg) != DBGTR_TYPE_CONT) {
    out->rec_dbgtrRecPos = seg;
    out->buf_dbgtrRecPos = buf;
    return;
  }
  dbgtrBuf *P = buf;
  for (;;) {
    P = prevBuf(ctx, P);
    if (!P) return none(out);
    check(ctx, !bufEmpty(P), "dbgtRecStart:1", P->bucket_dbgtrBuf, P, nullptr);
    dbgtrRec *L = dbgtrBufRecLastGet(ctx, P);
    if (dbgtrRecType(L) == DBGTR_TYPE_CONT) {
      check(ctx, P != buf, "dbgtRecStart:3", P->bucket_dbgtrBuf, P, L);
      if (!(L->flags_dbgtrRec & DBGTR_REC_CONT)) return none(out);
      continue;
    }
    // The newest record of the previous buffer does not say that it goes on, so the continuation
    // belongs to a record whose beginning is gone.
    if (L == P->newest_dbgtrBuf && !(L->flags_dbgtrRec & DBGTR_REC_CONT)) return none(out);
    check(ctx, (L->flags_dbgtrRec & DBGTR_REC_CONT) != 0, "dbgtRecStart:2", P->bucket_dbgtrBuf, P, L);
    out->rec_dbgtrRecPos = L;
    out->buf_dbgtrRecPos = P;
    return;
  }
}

void dbgtrRecNewestGet(dbgc *ctx, dbgtbBucket *bk, dbgtrRecPos *out) {
  dbgtrBuf *C = bk->cur_dbgtbBucket;
  if (!C || bufEmpty(C)) return none(out);
  dbgtrRecStart(ctx, C->newest_dbgtrBuf, C, out);
}

// In a ring the oldest record is the first one ahead of the writer. If old records remain in the
// current buffer, behind the newest by address, it is there; otherwise the search goes on through
// the following buffers.
void dbgtrRecOldestGet(dbgc *ctx, dbgtbBucket *bk, dbgtrRecPos *out) {
  dbgtrBuf *C = bk->cur_dbgtbBucket;
  if (!C || bufEmpty(C)) return none(out);
  if (bp(C->newest_dbgtrBuf) < bp(C->oldest_dbgtrBuf)) {
    check(ctx, dbgtrRecType(C->oldest_dbgtrBuf) != DBGTR_TYPE_CONT, "dbgtrRecOldestGet:wold", bk, C,
          C->oldest_dbgtrBuf);
    out->rec_dbgtrRecPos = C->oldest_dbgtrBuf;
    out->buf_dbgtrRecPos = C;
    return;
  }
  dbgtrBuf *N = C;
  for (;;) {
    N = dbgtbBucketBufNextGet(ctx, bk, N);
    // A linear chain has ended, so its first buffer holds the oldest record.
    if (!N) {
      N = dbgtbBucketBufFirstGet(ctx, bk);
      break;
    }
    if (N == C || !bufEmpty(N)) break;
  }
  check(ctx, N && !bufEmpty(N), "dbgtrRecOldestGet:wempty2", bk, N, nullptr);
  dbgtrRecPos p{N->oldest_dbgtrBuf, N};
  // The buffer opens with the rest of a record whose beginning was overwritten. That rest cannot
  // be read alone, so the first complete record after it is taken.
  if (dbgtrRecType(p.rec_dbgtrRecPos) == DBGTR_TYPE_CONT) return dbgtrRecNewerGetInt(ctx, &p, out);
  *out = p;
}

// Skips the remaining segments of the record first, then takes what follows its final segment.
// LAST is looked at before the newest test, because the next record then stands at the start of
// the next buffer and not behind this one.
void dbgtrRecNewerGetInt(dbgc *ctx, const dbgtrRecPos *pos, dbgtrRecPos *out) {
  dbgtrRec *r = pos->rec_dbgtrRecPos;
  dbgtrBuf *b = pos->buf_dbgtrRecPos;
  dbgtbBucket *bk = b->bucket_dbgtrBuf;
  while (r->flags_dbgtrRec & DBGTR_REC_CONT) {
    dbgtrBuf *n = nextBuf(ctx, b);
    check(ctx, n && !bufEmpty(n), "dbgtrRecNewerGet:seg_emp", bk, b, r);
    b = n;
    r = recAt(dbgtrBufRecStart(b));
    check(ctx, dbgtrRecType(r) == DBGTR_TYPE_CONT, "dbgtrRecOldestGet:seg_con", bk, b, r);
  }
  if (r->flags_dbgtrRec & DBGTR_REC_LAST) {
    dbgtrBuf *n = nextBuf(ctx, b);
    check(ctx, n && !bufEmpty(n), "dbgtrRecNewerGet:last_emp", bk, b, r);
    dbgtrRec *s = recAt(dbgtrBufRecStart(n));
    check(ctx, dbgtrRecType(s) != DBGTR_TYPE_CONT, "dbgtrRecOldestGet:seg_con", bk, n, s);
    out->rec_dbgtrRecPos = s;
    out->buf_dbgtrRecPos = n;
    return;
  }
  if (r == b->newest_dbgtrBuf) return none(out);
  dbgtrRec *n = nextInBuf(r);
  check(ctx, dbgtrRecType(n) != DBGTR_TYPE_CONT, "dbgtrRecNewerGet:next_cont", bk, b, n);
  out->rec_dbgtrRecPos = n;
  out->buf_dbgtrRecPos = b;
}

// The record stop ends the walk and is not returned itself, which lets a caller walk a ring
// without going round again.
void dbgtrRecNewerGet(dbgc *ctx, const dbgtrRecPos *pos, const dbgtrRec *stop, dbgtrRecPos *out) {
  dbgtrRecNewerGetInt(ctx, pos, out);
  if (out->rec_dbgtrRecPos && out->rec_dbgtrRecPos == stop) none(out);
}

void dbgtrRecOlderGet(dbgc *ctx, const dbgtrRecPos *pos, const dbgtrRec *stop, dbgtrRecPos *out) {
  dbgtrRec *r = pos->rec_dbgtrRecPos;
  dbgtrBuf *b = pos->buf_dbgtrRecPos;
  // This test comes before the one for the oldest record: a record can be the oldest of its own
  // buffer while the previous buffer still holds older ones.
  if (r->flags_dbgtrRec & DBGTR_REC_FIRST) {
    dbgtrBuf *P = prevBuf(ctx, b);
    if (!P || bufEmpty(P)) return none(out);
    dbgtrRecStart(ctx, dbgtrBufRecLastGet(ctx, P), P, out);
  } else if (r == b->oldest_dbgtrBuf) {
    return none(out);
  } else {
    check(ctx, r->prev_dbgtrRec != 0, "dbgtRecStart:3", b->bucket_dbgtrBuf, b, r);
    dbgtrRecStart(ctx, recAt(bp(b) + r->prev_dbgtrRec), b, out);
  }
  if (out->rec_dbgtrRecPos && out->rec_dbgtrRecPos == stop) none(out);
}

// Returns the last record that starts before limit, or the first one not finished yet, with length
// 0. With records at 0x40 (length 0x20) and 0x60 (length 0x30) and limit 0x90, the step from 0x60
// reaches 0x90, so 0x60 is returned.
dbgtrRec *dbgtrRecFindBefore(dbgc *, dbgtrBuf *, uint8_t *from, uint8_t *limit) {
  dbgtrRec *r = recAt(rup4p(from));
  for (;;) {
    if (r->len_dbgtrRec == 0) return r;
    dbgtrRec *n = nextInBuf(r);
    if (bp(n) >= limit) return r;
    r = n;
  }
}

// ---------------------------------------------------------------------------
// Reading and checking.

void dbgtrRecUnpackCtxInit(dbgc *ctx, dbgtrUnpCtx *uc, const dbgtrRecPos *pos) {
  uc->seg_dbgtrUnpCtx = uc->first_dbgtrUnpCtx = pos->rec_dbgtrRecPos;
  uc->buf_dbgtrUnpCtx = uc->firstbuf_dbgtrUnpCtx = pos->buf_dbgtrRecPos;
  uc->bucket_dbgtrUnpCtx = pos->buf_dbgtrRecPos->bucket_dbgtrBuf;
  uc->rpos_dbgtrUnpCtx = bp(pos->rec_dbgtrRecPos);
  uc->left_dbgtrUnpCtx = pos->rec_dbgtrRecPos->len_dbgtrRec;
  dbgtrRecUnpackCtxConsume(ctx, uc, sizeof(dbgtrRec));
}

// Moves the read position by n bytes inside one segment; asking for more than is left there is an
// error, as items do not cross a buffer border. When the segment is used up, the position moves
// behind the header of the continuation. The result is the number of bytes left there, and 0 means
// the record has ended.
uint32_t dbgtrRecUnpackCtxConsume(dbgc *ctx, dbgtrUnpCtx *uc, uint32_t n) {
  if (n < uc->left_dbgtrUnpCtx) {
    uc->rpos_dbgtrUnpCtx += n;
    uc->left_dbgtrUnpCtx = uint16_t(uc->left_dbgtrUnpCtx - n);
    return uc->left_dbgtrUnpCtx;
  }
  if (n > uc->left_dbgtrUnpCtx)
    dbgt_ierr(ctx, "dbgtUnpackCtxConsume:toomuch", 3, uint64_t(uc->left_dbgtrUnpCtx), uint64_t(n),
              hx(uc->seg_dbgtrUnpCtx));
  uc->rpos_dbgtrUnpCtx += n;
  uc->left_dbgtrUnpCtx = 0;
  if (uc->seg_dbgtrUnpCtx->flags_dbgtrRec & DBGTR_REC_CONT) {
    dbgtrBuf *nb = nextBuf(ctx, uc->buf_dbgtrUnpCtx);
    // If the next buffer is empty or opens with another record, the rest of this record is not
    // there. Nothing is raised: the count stays 0 and readers take it as the end.
    if (nb && !bufEmpty(nb)) {
      dbgtrRec *c = recAt(dbgtrBufRecStart(nb));
      if (dbgtrRecType(c) == DBGTR_TYPE_CONT) {
        // A continuation without data would leave a count of 0 in the middle of a record, or wrap
        // below zero when its length is smaller than the header.
        if (c->len_dbgtrRec <= sizeof(dbgtrRec))
          dbgt_ierr(ctx, "dbgtUnpackCtxConsume:invcont", 1, hx(c));
        uc->buf_dbgtrUnpCtx = nb;
        uc->seg_dbgtrUnpCtx = c;
        uc->rpos_dbgtrUnpCtx = bp(c) + sizeof(dbgtrRec);
        uc->left_dbgtrUnpCtx = uint16_t(c->len_dbgtrRec - sizeof(dbgtrRec));
      }
    }
  }
  return uc->left_dbgtrUnpCtx;
}

// Puts the chunks written by dbgtrRecPackDataSegmented together again. Bytes beyond cap are
// dropped but still consumed, so the next field is read from the right place even when this one
// was cut. Bit 0 of flags asks for a closing zero byte within cap.
uint32_t dbgtrRecUnpackDataSegmented(dbgc *ctx, dbgtrUnpCtx *uc, void *buf, uint32_t cap, uint32_t *len,
                                     int *trunc, uint32_t flags) {
  uint8_t *out = static_cast<uint8_t *>(buf);
  uint32_t got = 0;
  *trunc = 0;
  for (;;) {
    if (uc->left_dbgtrUnpCtx < 3) break;
    const uint8_t *h = uc->rpos_dbgtrUnpCtx;
    uint8_t more = h[0];
    uint32_t clen = uint32_t(h[1]) | uint32_t(h[2]) << 8;
    if (clen + 3 > uc->left_dbgtrUnpCtx) clen = uc->left_dbgtrUnpCtx - 3u;  // damaged chunk
    uint32_t fit = cap > got ? cap - got : 0;
    uint32_t take = clen < fit ? clen : fit;
    if (take) std::memcpy(out + got, h + 3, take);
    got += take;
    if (take < clen) *trunc = 1;
    // The length was limited to what is left in the segment, so this cannot ask for too much. It
    // comes after the copy because it may already move on to the next buffer.
    dbgtrRecUnpackCtxConsume(ctx, uc, clen + 3);
    if (!more) break;
  }
  if ((flags & 1) && cap > 0) {
    // The zero byte takes the place of the last data byte when the buffer is full: 8 bytes of data
    // with cap 8 give 7 bytes, the zero, and trunc set.
    if (got == cap) {
      got--;
      *trunc = 1;
    }
    out[got] = 0;
  }
  if (len) *len = got;
  return got;
}

const dbgtrRegType *dbgtrRecTypeRegGet(uint32_t type) {
  for (const dbgtrRegType *r = dbgtr_reg_types; r->type_dbgtrRegType; r++)
    if (r->type_dbgtrRegType == type) return r;
  return nullptr;
}

int dbgtrRecTypeIsValid(uint32_t type) { return dbgtrRecTypeRegGet(type) != nullptr; }

// Tests only that the header lies inside the buffer's record space, without reading it, so it can
// be asked about a damaged position.
int dbgtrRecHdrIsReadable(const dbgtrRecPos *pos) {
  const dbgtrBuf *b = pos->buf_dbgtrRecPos;
  u8p r = bp(pos->rec_dbgtrRecPos);
  return r >= dbgtrBufRecStart(b) && r + sizeof(dbgtrRec) <= b->end_dbgtrBuf;
}

// The length is read only after the header is known to be inside the buffer. It must cover at
// least the header, so a record still open, with length 0, is not valid. The end is handed out in
// both cases; for an unreadable header it is just the end of that header.
int dbgtrRecLenIsValid(dbgc *, const dbgtrRecPos *pos, uint8_t **end) {
  u8p r = bp(pos->rec_dbgtrRecPos);
  if (!dbgtrRecHdrIsReadable(pos)) {
    if (end) *end = r + sizeof(dbgtrRec);
    return 0;
  }
  u8p e = r + pos->rec_dbgtrRecPos->len_dbgtrRec;
  if (end) *end = e;
  return e >= r + sizeof(dbgtrRec) && e <= pos->buf_dbgtrRecPos->end_dbgtrBuf;
}

void dbgtrRecValidate(dbgc *ctx, const dbgtrRecPos *pos) {
  bool ok = dbgtrRecLenIsValid(ctx, pos, nullptr) && dbgtrRecTypeIsValid(dbgtrRecType(pos->rec_dbgtrRecPos));
  check(ctx, ok, "dbgtrRecValidate", pos->buf_dbgtrRecPos->bucket_dbgtrBuf, pos->buf_dbgtrRecPos,
        pos->rec_dbgtrRecPos);
}

void dbgtrRecDump(dbgc *ctx, dbgtrRecPos *pos, void *arg) {
  uint32_t type = dbgtrRecType(pos->rec_dbgtrRecPos);
  const dbgtrRegType *r = dbgtrRecTypeRegGet(type);
  // The header is dumped first, because the error does not return and its two numbers alone would
  // say little about the damage.
  if (!r) {
    dbgtrDebugRecDump(ctx, 0, pos, "corrupt record", 0);
    dbgt_ierr(ctx, "dbgtrRecDump:invtype", 2, hx(pos->rec_dbgtrRecPos), uint64_t(type));
  }
  if (r->dump_dbgtrRegType) r->dump_dbgtrRegType(ctx, pos, arg);
}

// Compares the top byte of the component with the listed libraries: 0x05000002 is kept when 5 is
// in the list. An empty list skips every component.
int dbgtrSkipComp(dbgc *, const uint32_t *libs, uint32_t count, uint32_t comp) {
  for (uint32_t i = 0; i < count; i++)
    if (libs[i] == comp >> 24) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Recovery, snapshot and positions.

int dbgtrBufSeqInRange(uint16_t a, uint16_t b, uint16_t n) {
  if (n == 0) return 0;
  if (a <= b) return n >= a && n <= b;
  return n >= a || n <= b;
}

uint32_t dbgtrBufSeqNumBufs(uint16_t a, uint16_t b) {
  if (b >= a) return uint32_t(b - a) + 1;
  // From 65534 to 2 this gives 2 + 65536 - 65534 = 4 buffers. The usual + 1 for counting both ends
  // is cancelled by the skipped 0.
  return uint32_t(b) + 65536u - a;   // going round, 0 skipped
}

int dbgtrBufBucketCtxIsEmpty(dbgc *, dbgtbBucket *bk) {
  // A value below 65536 has a start sequence of 0, so no record was ever finished. An open first
  // record may already have set the end half, and the bucket still counts as empty.
  if (dbgtbFlagsGet(bk) & DBGTB_FENCED) return fenceGet(bk).seqs_dbgtrPosition < 65536u;
  return !bk->cur_dbgtbBucket || bufEmpty(bk->cur_dbgtbBucket);
}

// Brings a bucket back to a consistent state from its fence alone, taking the same reading as
// start and end. If the fence is empty or does not fit the buffers' sequence numbers, the bucket
// is reset and its records are lost.
void dbgtrBuffersRecover(dbgc *ctx, dbgtbBucket *bk) {
  dbgtrPosition f = fenceGet(bk);
  if (f.seqs_dbgtrPosition >= 65536u) {
    dbgtrBuf *sb, *eb;
    if (dbgtrBuffersSnapshotPosTrans(ctx, bk, &f, &f, &sb, &eb) == 0) {
      dbgtrBuffersPosRecover(ctx, bk, sb, eb, &f, &f);
      return;
    }
  }
  dbgtbBucketReset(ctx, bk);
}

// Turns the two positions into buffers. Start is where the finished records stopped, end is where
// the oldest surviving one begins; what lies between them may have been overwritten. A result of 2
// means that the positions and the sequence numbers do not belong together.
int dbgtrBuffersSnapshotPosTrans(dbgc *ctx, dbgtbBucket *bk, const dbgtrPosition *start,
                                 const dbgtrPosition *end, dbgtrBuf **sbo, dbgtrBuf **ebo) {
  uint16_t S = uint16_t(start->seqs_dbgtrPosition >> 16);
  uint16_t Os = uint16_t(start->offs_dbgtrPosition >> 16);
  uint16_t E = uint16_t(end->seqs_dbgtrPosition);
  uint16_t Oe = uint16_t(end->offs_dbgtrPosition);
  uint32_t nb = dbgtbBucketNumBufs(ctx, bk);
  if (nb == 0) return 2;
  // The number the start buffer gets when the writer comes round to it again: with 4 buffers and S
  // = 7, last is 11 and E may be 7 to 11. At E = 11 the end offset must still lie before the start
  // offset, else no record of that time is left.
  uint16_t last = seqAdd(S, nb);
  if (!dbgtrBufSeqInRange(S, last, E) || (E == last && Oe >= Os)) return 2;
  dbgtrBuf *first = dbgtbBucketBufFirstGet(ctx, bk);
  dbgtrBuf *sb = nullptr, *atLast = nullptr;
  {
    dbgtrBuf *b = first;
    for (uint32_t i = 0; b && i < nb; i++) {
      if (b->seq_dbgtrBuf == S && !sb) sb = b;
      if (b->seq_dbgtrBuf == last && !atLast) atLast = b;
      b = dbgtbBucketBufNextGet(ctx, bk, b);
      if (b == first) break;
    }
  }
  // The start buffer may already carry its new number. That is accepted only if the end position
  // says that the writer has come round to it.
  if (!sb) {
    if (E == last && atLast)
      sb = atLast;
    else
      return 2;
  }
  dbgtrBuf *eb;
  if (E == last) {
    eb = sb;
  } else {
    // With S = 7 and E = 9 there are 3 buffers from start to end, so two steps lead from sb to eb.
    uint32_t k = dbgtrBufSeqNumBufs(S, E);
    eb = sb;
    for (uint32_t i = 1; i < k && eb; i++) eb = dbgtbBucketBufNextGet(ctx, bk, eb);
    if (!eb) dbgt_ierr(ctx, "dbgtr:invalid_end_seq", 2, hx(bk), uint64_t(k));
    // The older buffers, from the one after the end round to the start,
    // must follow each other in sequence.
    dbgtrBuf *x = dbgtbBucketBufNextGet(ctx, bk, eb);
    // After the end the chain may stop or reach buffers not used yet, with sequence 0; the older
    // buffers then begin at the first one. With 4 buffers, S = 7 and E = 8 the walk must meet 5, 6
    // and 7.
    if (!x || x->seq_dbgtrBuf == 0) x = first;
    for (uint32_t i = 0; x != sb && i < nb; i++) {
      dbgtrBuf *y = dbgtbBucketBufNextGet(ctx, bk, x);
      if (!y) y = first;
      if (y->seq_dbgtrBuf != seqInc(x->seq_dbgtrBuf)) return 2;
      x = y;
    }
    if (x != sb) return 2;
  }
  *sbo = sb;
  *ebo = eb;
  return 0;
}

// Rewrites buffer headers, flags and fence so that the surviving records form an ordinary bucket
// again and whatever may be half written is covered by empty records. The positions must have
// passed dbgtrBuffersSnapshotPosTrans, which supplies sb and eb.
dbgtrBuf *dbgtrBuffersPosRecover(dbgc *ctx, dbgtbBucket *bk, dbgtrBuf *sb, dbgtrBuf *eb,
                                 const dbgtrPosition *start, const dbgtrPosition *end) {
  uint16_t S = uint16_t(start->seqs_dbgtrPosition >> 16);
  uint16_t Os = uint16_t(start->offs_dbgtrPosition >> 16);
  uint16_t E = uint16_t(end->seqs_dbgtrPosition);
  uint16_t Oe = uint16_t(end->offs_dbgtrPosition);
  uint32_t nb = dbgtbBucketNumBufs(ctx, bk);
  uint16_t last = seqAdd(S, nb);
  takeRecNum(bk);
  auto nextRound = [&](dbgtrBuf *b) {
    dbgtrBuf *n = dbgtbBucketBufNextGet(ctx, bk, b);
    return n ? n : dbgtbBucketBufFirstGet(ctx, bk);
  };
  // Replaces the content of a buffer by one empty record marked LAST, so that walks pass through
  // it. The reset inside sets the sequence to 0, which is why callers write the number afterwards.
  auto single = [&](dbgtrBuf *b) {
    dbgtrBufReset(b);
    dbgtrRec *e = dbgtrEmptyRecGenAtStart(ctx, b, 1);
    b->oldest_dbgtrBuf = b->newest_dbgtrBuf = e;
    b->newest_end_dbgtrBuf = bp(e) + e->len_dbgtrRec;
  };
  // Puts an empty record at the front as the newest one and leaves oldest alone, since older
  // records may survive further back in the same buffer.
  auto emptyNewest = [&](dbgtrBuf *b) {
    dbgtrRec *e = dbgtrEmptyRecGenAtStart(ctx, b, 0);
    b->newest_dbgtrBuf = e;
    b->newest_end_dbgtrBuf = bp(e) + e->len_dbgtrRec;
    return e;
  };
  dbgtrRec *rs = recAt(dbgtrBufRecStart(sb));
  uint16_t rsOff = dbgtrOff(sb, rs);
  bool others = true;   // buffers outside sb..eb keep their records
  // The writer went all the way round into the start buffer. The other buffers are replaced by
  // empty records; only those in sb between the end and the start offset survive. With 3 buffers
  // and S = 5 the others become 6 and 7, and sb becomes 8.
  if (E == last && sb == eb && nb > 0 && E != S) {
    if (!(Oe < Os)) dbgt_ierr(ctx, "dbgtr:off:start<end", 2, uint64_t(Os), uint64_t(Oe));
    uint16_t s = S;
    for (dbgtrBuf *x = nextRound(sb); x != sb; x = nextRound(x)) {
      s = seqInc(s);
      single(x);
      x->seq_dbgtrBuf = s;
    }
    sb->seq_dbgtrBuf = last;
    dbgtrRec *L = dbgtrRecFindBefore(ctx, sb, bp(sb) + Oe, bp(sb) + Os);
    L->flags_dbgtrRec |= DBGTR_REC_LAST;
    emptyNewest(sb);
    sb->oldest_dbgtrBuf = recAt(bp(sb) + Oe);
    others = false;
  } else if (sb != eb) {
    // The buffers from start to end are numbered afresh, because one copied before the writer
    // reached it still carries its number from the round before.
    uint16_t s = sb->seq_dbgtrBuf;
    for (dbgtrBuf *x = nextRound(sb);; x = nextRound(x)) {
      s = seqInc(s);
      x->seq_dbgtrBuf = s;
      if (x == eb) break;
    }
    // Records in the start buffer up to the start offset were finished and are kept, the last of
    // them marked LAST. If none lies there, the buffer gets an empty record.
    if (Os > rsOff) {
      dbgtrRec *L = dbgtrRecFindBefore(ctx, sb, bp(rs), bp(sb) + Os);
      L->flags_dbgtrRec |= DBGTR_REC_LAST;
      sb->newest_dbgtrBuf = L;
      sb->newest_end_dbgtrBuf = bp(L) + L->len_dbgtrRec;
      sb->oldest_dbgtrBuf = rs;
    } else {
      uint16_t seq = sb->seq_dbgtrBuf;
      single(sb);
      sb->seq_dbgtrBuf = seq;
    }
    for (dbgtrBuf *x = nextRound(sb); x != eb; x = nextRound(x)) {
      uint16_t seq = x->seq_dbgtrBuf;
      single(x);
      x->seq_dbgtrBuf = seq;
    }
    uint16_t seq = eb->seq_dbgtrBuf;
    // Has to be read before the empty record is written, which clears the flag. In a buffer that
    // was empty, or without an end offset, the oldest record is the empty one itself.
    bool wasEmpty = bufEmpty(eb);
    dbgtrRec *e = emptyNewest(eb);
    eb->seq_dbgtrBuf = seq;
    eb->oldest_dbgtrBuf = (Oe == DBGTR_NOOFF || wasEmpty) ? e : recAt(bp(eb) + Oe);
  } else {
    if (Oe < Os) dbgt_ierr(ctx, "dbgtr:off:start>end", 2, uint64_t(Os), uint64_t(Oe));
    // Start and end are in the same buffer. With equal offsets nothing lies between them and the
    // header can stay. Otherwise the newest record is the one that stops at the start offset, and
    // the oldest begins at the end offset.
    if (Os != Oe) {
      if (Os <= rsOff) {
        emptyNewest(sb);
      } else {
        dbgtrRec *L = dbgtrRecFindBefore(ctx, sb, bp(rs), bp(sb) + Os);
        sb->newest_dbgtrBuf = L;
        sb->newest_end_dbgtrBuf = bp(L) + L->len_dbgtrRec;
      }
      sb->oldest_dbgtrBuf = Oe == DBGTR_NOOFF ? rs : recAt(bp(sb) + Oe);
    }
  }
  if (others) {
    for (dbgtrBuf *x = nextRound(eb); x != sb; x = nextRound(x)) {
      if (bufEmpty(x)) continue;
      // These buffers lie outside the writer's region and were filled in one pass, so their newest
      // record cannot stand before the oldest. Both positions are dumped before the error, which
      // does not return.
      if (bp(x->newest_dbgtrBuf) < bp(x->oldest_dbgtrBuf)) {
        DBGT_TRC(ctx, DBGT_COMP_ZRV, 0, 255, 0x2004, 0, "dbgtrBuffersPosRecover", nullptr,
                 "recovery start_buf=%p end_buf=%p cur_buf=%p\n", 3, DBGA_PTR, static_cast<void *>(sb), DBGA_PTR,
                 static_cast<void *>(eb), DBGA_PTR, static_cast<void *>(x));
        dbgtrDebugPosDump(ctx, 0, start, "recovery start position", 0);
        dbgtrDebugPosDump(ctx, 0, end, "recovery end position", 0);
        dbgt_ierr(ctx, "dbgtr:old>new", 3, hx(x), hx(x->oldest_dbgtrBuf), hx(x->newest_dbgtrBuf));
      }
      x->newest_dbgtrBuf->flags_dbgtrRec |= DBGTR_REC_LAST;
    }
  }
  dbgtbCurSet(bk, eb);
  if (bufEmpty(eb) || bp(eb->newest_dbgtrBuf) == bp(eb) + DBGTR_NOOFF || bp(eb->oldest_dbgtrBuf) == bp(eb) + DBGTR_NOOFF)
    dbgt_ierr(ctx, "dbgtr:old/new_inv_ptr", 1, hx(eb));
  // An empty record placed at the front needs room of its own. If it reaches past the end offset,
  // it has run into the oldest record, and the bucket cannot be used.
  uint16_t w = dbgtrOff(eb, eb->newest_end_dbgtrBuf);
  if (Oe < w) dbgt_ierr(ctx, "dbgtr:off:final_start>end", 2, uint64_t(w), uint64_t(Oe));
  fenceSet(bk, pair(eb->seq_dbgtrBuf, eb->seq_dbgtrBuf), pair(w, Oe));
  return eb;
}

// Copies src into the buffers of copy and repairs the copy. The result is 0 when it can be used, 1
// when src had no finished record or was reset meanwhile, and 2 when the buffers or positions do
// not fit together. After a failure the buffers of copy may hold a partial copy.
int dbgtrBuffersSnapshot(dbgc *ctx, dbgtbBucket *src, dbgtbBucket *copy) {
  uint16_t inc1 = __atomic_load_n(&src->bctx_dbgtbBucket.inc_dbgtrBufBucketCtx, __ATOMIC_ACQUIRE);
  // This first reading says which records were finished before the copy began; later ones are not
  // kept, even if their bytes were copied.
  dbgtrPosition f1 = fenceGet(src);
  if (f1.seqs_dbgtrPosition < 65536u) return 1;
  dbgtrBuf *sfirst = dbgtbBucketBufFirstGet(ctx, src);
  dbgtrBuf *s = sfirst;
  dbgtrBuf *cfirst = dbgtbBucketBufFirstGet(ctx, copy);
  dbgtrBuf *c = cfirst;
  uint32_t copied = 0;
  while (s && c) {
    // Saved before the copy, which overwrites the header they are in; they are put back below, as
    // the copy keeps its own end and owner.
    u8p cend = c->end_dbgtrBuf;
    dbgtbBucket *cbk = c->bucket_dbgtrBuf;
    size_t n = size_t(s->end_dbgtrBuf - bp(s));
    // The copy's buffers were sized from the chain as it was; a buffer that
    // does not fit is not the one it was sized for.
    if (n > size_t(cend - bp(c))) return 2;
    copyRacy(c, s, n);
    copied++;
    // The pointers of the copied header still name the source.
    auto rel = [&](void *p) -> u8p { return p ? bp(c) + (bp(p) - bp(s)) : nullptr; };
    // A pointer is moved by its distance from the buffer's start: a record at s + 0x140 becomes c
    // + 0x140, and null stays null.
    c->oldest_dbgtrBuf = recAt(rel(c->oldest_dbgtrBuf));
    c->newest_dbgtrBuf = recAt(rel(c->newest_dbgtrBuf));
    c->newest_end_dbgtrBuf = rel(c->newest_end_dbgtrBuf);
    c->end_dbgtrBuf = cend;
    c->bucket_dbgtrBuf = cbk;
    if (s == dbgtbCurGet(src)) dbgtbCurSet(copy, c);
    s = dbgtbBucketBufNextGet(ctx, src, s);
    if (s == sfirst) break;
    // A circular copy wraps to its first buffer: a source that grew after
    // the copy was sized must not be copied round into it again.
    c = dbgtbBucketBufNextGet(ctx, copy, c);
    if (c == cfirst) break;
  }
  // The copy above happens before the second reading (see the head).
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  dbgtrPosition f2 = fenceGet(src);
  if (__atomic_load_n(&src->bctx_dbgtbBucket.inc_dbgtrBufBucketCtx, __ATOMIC_ACQUIRE) != inc1) return 1;
  // Positions are read against the ring's length: a chain that grew while
  // it was copied is not the ring the copy holds. A buffer is linked before
  // the fence moves into it, so after the second reading the count is the
  // one the fence speaks of.
  if (copied != dbgtbBucketNumBufs(ctx, src) || copied != dbgtbBucketNumBufs(ctx, copy)) return 2;
  // The copy goes on counting records from the source's number.
  copy->bctx_dbgtbBucket.recseq_dbgtrBufBucketCtx =
      __atomic_load_n(&src->bctx_dbgtbBucket.recseq_dbgtrBufBucketCtx, __ATOMIC_RELAXED);
  dbgtrBuf *sb, *eb;
  // Start comes from the reading before the copy and end from the one after it, so the region
  // between them covers whatever the writer may have touched while the copy ran.
  int rc = dbgtrBuffersSnapshotPosTrans(ctx, copy, &f1, &f2, &sb, &eb);
  if (rc) return rc;
  dbgtrBuffersPosRecover(ctx, copy, sb, eb, &f1, &f2);
  return 0;
}

// Remembers the state of one buffer for dbgtrBufPosRestore. Only the first buffer of a bucket may
// be empty here; for the others the number of the newest record is saved as well, to recognise
// that record later.
void dbgtrBufPosGet(dbgc *ctx, dbgtrBufPos *out, dbgtrBuf *b) {
  out->buf_dbgtrBufPos = b;
  out->seq_dbgtrBufPos = b->seq_dbgtrBuf;
  out->flags_dbgtrBufPos = b->flags_dbgtrBuf;
  out->oldest_dbgtrBufPos = b->oldest_dbgtrBuf;
  out->newest_dbgtrBufPos = b->newest_dbgtrBuf;
  out->wpos_dbgtrBufPos = b->newest_end_dbgtrBuf;
  out->bseq_dbgtrBufPos = 0;
  if (bufEmpty(b)) {
    if (b != dbgtbBucketBufFirstGet(ctx, b->bucket_dbgtrBuf))
      dbgt_ierr(ctx, "!fb:dbgtrBufPosGet", 1, hx(b));
  } else {
    out->bseq_dbgtrBufPos = b->newest_dbgtrBuf->bseq_dbgtrRec;
  }
}

// Takes a buffer back to a saved position, dropping what was written after it. It changes this
// buffer only; the bucket's current buffer and its fence are not touched.
int dbgtrBufPosRestore(dbgc *, const dbgtrBufPos *pos) {
  dbgtrBuf *b = pos->buf_dbgtrBufPos;
  bool savedEmpty = (pos->flags_dbgtrBufPos & DBGTR_BUF_EMPTY) != 0;
  if (!savedEmpty) {
    // The saved newest record must still be there: the buffer not emptied, the same number in its
    // header, and the present newest not before it. Otherwise the writer has been round or records
    // were deleted, and nothing is changed.
    if (bufEmpty(b)) return 0;
    if (pos->newest_dbgtrBufPos->bseq_dbgtrRec != pos->bseq_dbgtrBufPos) return 0;
    if (bp(b->newest_dbgtrBuf) < bp(pos->newest_dbgtrBufPos)) return 0;
  }
  b->seq_dbgtrBuf = pos->seq_dbgtrBufPos;
  b->flags_dbgtrBuf = pos->flags_dbgtrBufPos;
  b->oldest_dbgtrBuf = pos->oldest_dbgtrBufPos;
  b->newest_dbgtrBuf = pos->newest_dbgtrBufPos;
  b->newest_end_dbgtrBuf = pos->wpos_dbgtrBufPos;
  // The record may have been marked LAST when the writer moved on; now records can follow it in
  // this buffer again.
  if (!savedEmpty) b->newest_dbgtrBuf->flags_dbgtrRec &= uint16_t(~DBGTR_REC_LAST);
  return 1;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Debugging dumps: one dump group each, as records of the tracing
// service's own component.

namespace {

// Opens a dump group when made and closes it when its scope is left, so the lines between are
// records of that group. With the trace point off the group id stays 0, and both the lines and the
// end do nothing.
struct DumpOut {
  dbgc *ctx;
  uint32_t lo = 0, hi = 0;
  dbgtGrp h{};
  DumpOut(dbgc *c, const char *btext, const void *obj) : ctx(c) {
    uint64_t ctl = dbgtPointCtl(c, DBGT_COMP_ZRV, 255, 0x2004, 0);
    lo = uint32_t(ctl);
    hi = uint32_t(ctl >> 32);
    if (ctl) dbgtGrpB_int(&h, DBGT_GRP_DUMP, c, DBGT_COMP_ZRV, 0, lo, hi, "dbgtrDebugDump", nullptr, btext, 1,
                          DBGA_PTR, obj);
  }
  // The text goes in as an argument of "%s", so a percent sign in it is not taken for a
  // conversion.
  void line(const char *text) {
    if (h.id_dbgtGrp)
      dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, "dbgtrDebugDump", nullptr, DBGT_TEXT("%s"), 1, DBGA_STR, text);
  }
  ~DumpOut() {
    if (h.id_dbgtGrp) dbgtGrpE_int(&h, "dbgtrDebugDump", DBGT_TEXT(""), 0);
  }
};

}  // namespace

extern "C" {

// Meant for damaged records too, so each value is checked before it is relied on. Each level
// indents by two columns, and the parts are written one after the other through a single fixed
// buffer.
void dbgtrDebugRecDump(dbgc *ctx, uint32_t level, const dbgtrRecPos *pos, const char *msg, uint32_t) {
  DumpOut o(ctx, DBGT_GTEXT("dbgtrRec", "%p"), pos->rec_dbgtrRecPos);
  int ind = int(level * 2);
  char buf[512];
  u8p end = nullptr;
  int lenOk = dbgtrRecLenIsValid(ctx, pos, &end);
  std::snprintf(buf, sizeof buf, "%*s------------------------------------\n%*s(dbgtrRec) [%p - %p]=%s\n", ind, "",
                ind, "", static_cast<void *>(pos->rec_dbgtrRecPos), static_cast<void *>(end), msg ? msg : "");
  o.line(buf);
  const dbgtrRec *r = pos->rec_dbgtrRecPos;
  const dbgtrBuf *b = pos->buf_dbgtrRecPos;
  // The fields are read only when the header lies inside the buffer; otherwise just the addresses
  // are shown.
  if (dbgtrRecHdrIsReadable(pos)) {
    std::snprintf(buf, sizeof buf, "%*stype       : %u %s\n%*sflags      : 0x%X\n%*slen        : %u %s\n", ind, "",
                  dbgtrRecType(r), dbgtrRecTypeIsValid(dbgtrRecType(r)) ? "" : "*** TYPE INVALID ****", ind, "",
                  unsigned(r->flags_dbgtrRec), ind, "", unsigned(r->len_dbgtrRec),
                  lenOk ? "" : "*** LENGTH INVALID ***");
    o.line(buf);
    std::snprintf(buf, sizeof buf, "%*sbucket_seq : %u\n%*sprev       : %p [rel_to_buf: %u]\n", ind, "",
                  unsigned(r->bseq_dbgtrRec), ind, "", static_cast<const void *>(bp(b) + r->prev_dbgtrRec),
                  unsigned(r->prev_dbgtrRec));
    o.line(buf);
  } else {
    std::snprintf(buf, sizeof buf, "%*s*** INVALID RECORD, header out of buffer range ***\n", ind, "");
    o.line(buf);
  }
  std::snprintf(buf, sizeof buf, "%*sbuf        : %p [valid rec range: %p - %p]\n", ind, "",
                static_cast<const void *>(b), static_cast<void *>(dbgtrBufRecStart(b)),
                static_cast<void *>(b->end_dbgtrBuf));
  o.line(buf);
}

void dbgtrDebugBufDump(dbgc *ctx, uint32_t level, const dbgtrBuf *b, const char *, uint32_t) {
  DumpOut o(ctx, DBGT_GTEXT("dbgtrBuf", "%p"), b);
  int ind = int(level * 2);
  char buf[512];
  // Offsets from the buffer's start, which unlike addresses can be compared between a bucket and
  // its copy. A null pointer shows as 0.
  auto rel = [&](const void *p) { return p ? int(bp(p) - bp(b)) : 0; };
  std::snprintf(buf, sizeof buf, "%*s------------------------------------\n%*s(dbgtrBuf[%u]) flags: 0x%x\n", ind, "",
                ind, "", unsigned(b->seq_dbgtrBuf), unsigned(b->flags_dbgtrBuf));
  o.line(buf);
  std::snprintf(buf, sizeof buf, "%*saddr       : %p\n", ind, "", static_cast<const void *>(b));
  o.line(buf);
  std::snprintf(buf, sizeof buf, "%*sstart      : %p [rel: %d]\n%*send        : %p [rel: %d]\n", ind, "",
                static_cast<void *>(dbgtrBufRecStart(b)), rel(dbgtrBufRecStart(b)), ind, "",
                static_cast<void *>(b->end_dbgtrBuf), rel(b->end_dbgtrBuf));
  o.line(buf);
  std::snprintf(buf, sizeof buf, "%*soldest     : %p [rel: %d]\n", ind, "", static_cast<void *>(b->oldest_dbgtrBuf),
                rel(b->oldest_dbgtrBuf));
  o.line(buf);
  std::snprintf(buf, sizeof buf, "%*snewest     : %p [rel: %d]\n", ind, "", static_cast<void *>(b->newest_dbgtrBuf),
                rel(b->newest_dbgtrBuf));
  o.line(buf);
  std::snprintf(buf, sizeof buf, "%*snewest_end : %p [rel: %d]\n", ind, "",
                static_cast<void *>(b->newest_end_dbgtrBuf), rel(b->newest_end_dbgtrBuf));
  o.line(buf);
}

void dbgtrDebugPosDump(dbgc *ctx, uint32_t level, const dbgtrPosition *pos, const char *msg, uint32_t) {
  // No position dumps as an empty one.
  const dbgtrPosition none{};
  const dbgtrPosition *p = pos ? pos : &none;
  DumpOut o(ctx, DBGT_GTEXT("dbgtrPosition", "%p"), pos);
  int ind = int(level * 2);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%*s------------------------------------\n%*s(dbgtrPosition) %s\n", ind, "", ind,
                "", msg ? msg : "");
  o.line(buf);
  // The high halves are the start and the low halves the end: sequences of 0x00050006 print as
  // start buffer 5 and end buffer 6.
  std::snprintf(buf, sizeof buf, "%*spos start_buf : %u , off : %u\n%*spos end_buf   : %u , off : %u\n", ind, "",
                p->seqs_dbgtrPosition >> 16, p->offs_dbgtrPosition >> 16, ind, "", p->seqs_dbgtrPosition & 0xffff,
                p->offs_dbgtrPosition & 0xffff);
  o.line(buf);
}

}  // extern "C"
