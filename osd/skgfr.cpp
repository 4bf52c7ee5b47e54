// Disk-file layer, portable half: I/O options, the header block, request
// validation and issue, failure classes and the layer's dumps.
#include "osd/skgfr.h"

#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "osd/sskgfr.h"

namespace {

inline unsigned long P(const void *p) { return sskgfr_addr(p); }

// Raw field access of the Linux half, under short names.
constexpr auto &get32 = sskgfr_get32;
constexpr auto &put32 = sskgfr_put32;
constexpr auto &put16 = sskgfr_put16;
// The copy through memcpy allows any offset, aligned or not.
inline uint16_t get16(const void *b, size_t off) {
  uint16_t v;
  memcpy(&v, static_cast<const uint8_t *>(b) + off, 2);
  return v;
}
// Reverses the four bytes in place, so 0x00002000 becomes 0x00200000; doing it twice restores the
// word.
inline void swap32at(void *b, size_t off) { put32(b, off, __builtin_bswap32(get32(b, off))); }
inline void swap16at(void *b, size_t off) { put16(b, off, __builtin_bswap16(get16(b, off))); }

// Besides being the largest accepted block size, this tells the two header layouts apart. The
// pre-10 layout keeps the block size at offset 4, where the current one has SKGFR_MARKER, so a
// value up to this limit is read as pre-10.
constexpr uint32_t kMaxBlk = 16384;
constexpr uint32_t kMaxBuf = 0x2000000;      // one buffer of a plain element
constexpr uint32_t kMaxVecBuf = 0x100000;    // one buffer of a vector element, validated
// Longer queues are worked off in several batches of this many elements.
constexpr int kBatch = 1024;

// Without this callback the check word of a header stays 0.
inline bool hasbhxor(const skgfrctx *ctx) { return ctx && ctx->cbk && ctx->cbk->bhxor_skgcb; }

// Accepts either magic with a block size that is a nonzero multiple of 512 up to 16384: 8192
// passes, 1000 and 32768 don't.
bool hdrvalid(uint32_t blksz, uint32_t magic) {
  return (magic == SKGFR_MAGIC || magic == SKGFR_MAGIC_PRE10) && blksz != 0 && blksz % 512 == 0 &&
         blksz <= kMaxBlk;
}

// Only the first letter counts, in either case. Both modes are cleared first, so a null text or a
// word such as "none" leaves both off, while a word starting with "s" turns on both.
void setmode(skgfrctx *ctx, const char *text) {
  ctx->flags &= ~(SKGFR_ASYNC | SKGFR_DIRECT);
  if (!text) return;
  switch (text[0]) {
    case 'A': case 'a': ctx->flags |= SKGFR_ASYNC; break;
    case 'D': case 'd': ctx->flags |= SKGFR_DIRECT; break;
    case 'S': case 's': ctx->flags |= SKGFR_ASYNC | SKGFR_DIRECT; break;
    default: break;
  }
}

inline bool isdev(uint32_t mode) { return S_ISBLK(mode) || S_ISCHR(mode); }

inline void lnkinit(skgfrlnk *l) { sskgfr_lnkinit(l); }
// The list is circular, with an empty head pointing to itself, so head->next is never null. The
// old first element must be linked back to l before head->next is overwritten.
void lnkpushfront(skgfrlnk *head, skgfrlnk *l) {
  l->next = head->next;
  l->prev = head;
  head->next->prev = l;
  head->next = l;
}
inline void lnkunlink(skgfrlnk *l) { sskgfr_lnkunlink(l); }

// Byte offset of an element's first block.
inline int64_t byteoff(const skgfrrq *e) { return skgfr_block_offset(e->iov, e->blockno); }
// Block number counted from 0, as the error records of this layer carry it: block 5 of a file that
// starts at block 1 gives 4.
inline uint32_t zeroblk(const skgfrrq *e) {
  return e->iov->fib->ftype == SKGF_FT_ZEROBASED ? e->blockno : e->blockno - 1;
}

// A start of 0 means that nobody asked for the time, which saves reading the clock; stopclock then
// has nowhere to store a result.
inline void startclock(const skgfiosb *sb, uint64_t *start) { *start = sb->tim ? sskgfr_now() : 0; }
inline void stopclock(const skgfiosb *sb, uint64_t start) {
  if (sb->tim) *sb->tim = start ? sskgfr_elapsed(start, sskgfr_now()) : 0;
}

// Points to elements that stay owned by the caller's queue. vldtrq fills it and skgfqio issues it
// before the next fill.
struct Batch {
  skgfrrq *el[kBatch];
  int n = 0;
};

// Prepares the kernel request block of a validated element.
void prepio(skgfrctx *ctx, skgfrrq *e, bool isvec, bool write) {
  skgfiosb *sb = e->iosb;
  struct iocb *cb = &sb->sys.iocb;
  int fd = e->iov->sys.fd;
  int64_t off = byteoff(e);
  // For a vector element buf is an array of iovec and len is the number of its entries, not a byte
  // count.
  if (isvec) {
    struct iovec *v = static_cast<struct iovec *>(e->buf);
    if (write) io_prep_pwritev(cb, fd, v, int(e->len), off);
    else io_prep_preadv(cb, fd, v, int(e->len), off);
    SKGFR_TRC(ctx, "skgfr_prep_iov:siosb=%lx fd=%d iovec=%lx count=%d offset=%d type=%d\n",
                 P(&sb->sys), fd, P(v), int(e->len), int(off), write ? 1 : 0);
    for (uint32_t i = 0; i < e->len; i++)
      SKGFR_TRC(ctx, "skgfr_prep_iov:bufp=%p len=%d \n", v[i].iov_base, int(v[i].iov_len));
  } else {
    if (write) io_prep_pwrite(cb, fd, e->buf, e->len, off);
    else io_prep_pread(cb, fd, e->buf, e->len, off);
    SKGFR_TRC(ctx, "skgfr_prep_io: siosb=%lx fd=%d buf=%lx count=%d offset=%d type=%d\n",
                 P(&sb->sys), fd, P(e->buf), int(e->len), int(off), write ? 1 : 0);
  }
  // Must come after the io_prep call, which clears the whole block. The kernel hands this pointer
  // back in the completion event, which leads from there to the request block.
  cb->data = cb;
  sb->sys.aiores = 0;
  sb->sys.aiostate = 2;
  sb->sys.nbytes = e->len;
  // Set ahead of the submission; the issuing functions replace it when the element is refused,
  // fails or completes.
  sb->status = SKGF_ST_QUEUED;
}

// Synchronous transfer of one element at its offset; plain or vectored.
ssize_t xfer(skgfrrq *e, bool isvec, bool write, int64_t off) {
  // The byte count in done is dropped; callers judge the transfer by the return value alone.
  size_t done = 0;
  int fd = e->iov->sys.fd;
  if (isvec)
    return sskgfr_vio(fd, static_cast<struct iovec *>(e->buf), int(e->len), off, write, &done);
  return sskgfr_pio(fd, e->buf, e->len, off, write, &done);
}

// Checks the buffers of a vector element and adds their blocks to *blocks;
// false once a buffer is refused (the error is in se). A vector needs a
// block size to count its blocks.
bool vecpairs(slerc *se, const skgfrrq *e, uint32_t lbs, size_t maxbuf, uint64_t *blocks) {
  // With 8192-byte blocks, buffers of 16384 and 8192 bytes add 3 to *blocks. When the answer is
  // false the sum is incomplete and must not be used.
  const struct iovec *v = static_cast<const struct iovec *>(e->buf);
  bool badpair = false;
  for (uint32_t i = 0; i < e->len; i++) {
    // The test for a zero block size comes before the remainder, which would otherwise divide by
    // zero.
    if (v[i].iov_len == 0 || lbs == 0 || v[i].iov_len % lbs || v[i].iov_len > maxbuf) {
      sskgfr_err(se, 27067, 0, 1, uint32_t(v[i].iov_len));
      badpair = true;
      break;
    }
    if (uintptr_t(v[i].iov_base) % 512) {
      sskgfr_err(se, 27068, 0, 1, uint32_t(uintptr_t(v[i].iov_base)));
      badpair = true;
      // A misaligned buffer doesn't stop the scan, so a later bad buffer may replace the error in
      // se.
      continue;
    }
    *blocks += v[i].iov_len / lbs;
  }
  return !badpair;
}

// Collects the next batch from *pos on; answers whether an element was
// rejected or failed.
bool vldtrq(skgfrctx *ctx, skgfrrq *end, skgfrrq **pos, uint32_t flags, Batch *batch) {
  // *pos moves past an element before it is checked, so a rejected one is skipped and the next
  // call goes on where this one stopped. An empty batch on return means the queue is used up.
  bool bad = false;
  const bool async = flags & SKGF_ASYNC;
  const bool write = !(flags & SKGF_READ);
  batch->n = 0;
  while (*pos != end && batch->n < kBatch) {
    skgfrrq *e = *pos;
    *pos = e->next;
    skgfiosb *sb = e->iosb;
    // An element without an error record gets a local one, whose contents are lost; its status
    // still tells the outcome.
    slerc spare{};
    slerc *se = sb->se ? sb->se : &spare;
    se->slercoer = 0;
    skgfiov *iov = e->iov;
    const bool isvec = (flags & SKGF_VECTOR) || (e->rqflags & SKGF_RQ_VECTOR);
    // Every use is followed by continue, which keeps the refused element out of the batch.
    auto reject = [&](int32_t status) {
      sb->status = status;
      bad = true;
    };
    uint64_t blocks = 0;

    // With checking off the request is taken as it is. Only the link, the way back to the file and
    // the block count are prepared, as later steps need them.
    if (!(ctx->flags & SKGFR_CHKREQ)) {
      if (async) {
        lnkinit(&sb->sys.link);
        sb->sys.iovsys = &iov->sys;
        sb->sys.qstatus = 0;
      }
      uint32_t lbs = iov->fib->lblksiz;
      if (!isvec) {
        // A file without a block size counts as one block.
        blocks = lbs ? e->len / lbs : 1;
      } else if (e->rqflags & SKGF_RQ_VECTOR) {
        const struct iovec *v = static_cast<const struct iovec *>(e->buf);
        for (uint32_t i = 0; lbs && i < e->len; i++) blocks += v[i].iov_len / lbs;
      }
    } else {
      skgffib *fib = (iov->sys.seal == SKGF_SEAL) ? iov->fib : nullptr;
      // The seal of the descriptor is tested before its fib pointer is followed, and the fib's own
      // seal after that.
      if (iov->sys.seal != SKGF_SEAL || !fib || fib->sys.seal != SKGF_SEAL) {
        sskgfr_err(se, 27050, 0, 10, iov->sys.seal, fib ? fib->sys.seal : 0);
        reject(SKGF_ST_REJECTED);
        continue;
      }
      // Forced failures, armed by skgfrser: the low 16 bits count the requests still to fail, so a
      // count of 2 fails two and lets the third pass. The value 0xffff is never counted down and
      // fails them without end. With SKGF_FIB_SERRREAD set, writes are spared.
      if ((fib->serr & 0xffff) && !((fib->fibflags & SKGF_FIB_SERRREAD) && write)) {
        if ((fib->serr & 0xffff) != 0xffff) fib->serr--;
        sskgfr_err(se, 27051, 0, 2);
        reject(SKGF_ST_FAILED);
        continue;
      }
      if (async) {
        lnkinit(&sb->sys.link);
        sb->sys.iovsys = &iov->sys;
        sb->sys.qstatus = 0;
        // A maxaio of 0 means the file takes no asynchronous requests.
        if (iov->maxaio == 0) {
          sskgfr_err(se, 27064);
          reject(SKGF_ST_REJECTED);
          continue;
        }
        if (isvec && !(iov->sys.caps & SKGF_CAP_VECAIO)) {
          sskgfr_err(se, 27065);
          reject(SKGF_ST_REJECTED);
          continue;
        }
      }
      const uint32_t lbs = fib->lblksiz;
      if (!isvec) {
        // Plain elements need a nonzero length in whole blocks, at most 32 MB, and a buffer on a
        // 512-byte boundary.
        if (e->len == 0 || (lbs && e->len % lbs) || e->len > kMaxBuf) {
          sskgfr_err(se, 27067, 0, 2, e->len);
          reject(SKGF_ST_REJECTED);
          continue;
        }
        if (uintptr_t(e->buf) % 512) {
          sskgfr_err(se, 27068, 0, 2, uint32_t(uintptr_t(e->buf)));
          reject(SKGF_ST_REJECTED);
          continue;
        }
        if (lbs) {
          blocks = e->len / lbs;
        } else {
          // With a block size of 0 skgfr_block_offset gives the same offset for every block
          // number, so only block 1 makes sense.
          if (e->blockno != 1) {
            sskgfr_err(se, 27058, 0, 2, uint32_t(uintptr_t(e->buf)));
            reject(SKGF_ST_REJECTED);
            continue;
          }
          blocks = 1;
        }
      } else {
        // For a vector, len is compared as a number of buffers.
        if (e->len > uint32_t(fib->maxvec)) {
          sskgfr_err(se, 27066, 0, e->len, uint32_t(fib->maxvec));
          reject(SKGF_ST_REJECTED);
          continue;
        }
        if (e->rqflags & SKGF_RQ_VECTOR) {
          if (!vecpairs(se, e, lbs, kMaxVecBuf, &blocks)) {
            reject(SKGF_ST_REJECTED);
            continue;
          }
        }
      }
      // The element must lie inside the file; a 64-bit sum so that a huge
      // block number cannot wrap around into range.
      const int64_t h = (fib->fibflags & SKGF_FIB_NOHDR) ? 0 : 1;
      // The last block touched, counting the header block if the file has one. Block 10 with a
      // header and 4 blocks gives 10 + 1 + 4 - 1 = 14.
      const int64_t last = int64_t(e->blockno) + h + int64_t(blocks) - 1;
      bool inrange;
      if (fib->ftype == SKGF_FT_ZEROBASED) {
        // A lastblk of -1 leaves only the ceiling of 32-bit block numbers. Otherwise numbering
        // from 0 puts the limit one lower than on the other files.
        int64_t limit = fib->sys.lastblk == -1 ? int64_t(0xFFFFFFFE) : int64_t(fib->sys.lastblk) - 1;
        inrange = last <= limit;
      } else {
        int64_t limit = fib->sys.lastblk == -1 ? int64_t(0xFFFFFFFF) : int64_t(fib->sys.lastblk);
        // These files start at block 1; block 0 would give an offset before the first block.
        inrange = e->blockno != 0 && last <= limit;
      }
      if (!inrange) {
        sskgfr_err(se, 27069, 0, e->blockno, uint32_t(blocks), uint32_t(fib->sys.lastblk));
        reject(SKGF_ST_REJECTED);
        continue;
      }
    }

    // SKGF_PREPIOCB asks for a filled request block even when the transfer itself is synchronous.
    if (async || (flags & SKGF_PREPIOCB)) prepio(ctx, e, isvec, write);

    if (async && (iov->sys.caps & SKGF_CAP_NOAIO)) {
      // No asynchronous I/O on this file: done now, collected like a completion.
      uint64_t start;
      startclock(sb, &start);
      ssize_t r = xfer(e, isvec, write, byteoff(e));
      uint32_t lbs = iov->fib->lblksiz;
      // With a known block size the byte count must match exactly, so a short transfer is a
      // failure. Without one, at least len bytes must have moved.
      bool ok = lbs ? r >= 0 && uint64_t(r) == uint64_t(lbs) * blocks : r >= ssize_t(e->len);
      // Block numbers are never negative, so -1 makes issuevec seek before its next transfer on
      // this descriptor.
      iov->sys.offset = -1;
      if (ok) {
        stopclock(sb, start);
        sb->status = SKGF_ST_QUEUED;
        // Both pending counters and the syncdone link go together: the element is finished, yet it
        // still counts as pending until it is collected.
        ctx->aiopend++;
        iov->sys.aiopend++;
        lnkpushfront(&ctx->syncdone, &sb->sys.link);
      } else {
        // errno means something only after a negative return; a short transfer is recorded with 0
        // and its byte count.
        sskgfr_err(se, 27072, r < 0 ? errno : 0, 5, zeroblk(e), uint32_t(r));
        reject(SKGF_ST_FAILED);
      }
      continue;
    }
    // Only elements that still have to be issued get here.
    batch->el[batch->n++] = e;
  }
  return bad;
}

// Vectored synchronous transfer through the descriptor's position.
bool issuevec(skgfrctx *ctx, skgfrrq *e, bool write) {
  skgfiosb *sb = e->iosb;
  slerc spare{};
  slerc *se = sb->se ? sb->se : &spare;
  skgfiov *iov = e->iov;
  const uint32_t lbs = iov->fib->lblksiz;
  const struct iovec *v = static_cast<const struct iovec *>(e->buf);
  uint64_t blocks = 0;
  // The buffers are checked here even when request checking is off, since the block count is
  // needed to judge the result. The limit per buffer is 32 MB, against 1 MB in vldtrq.
  if (!vecpairs(se, e, lbs, kMaxBuf, &blocks)) {
    sb->status = SKGF_ST_REJECTED;
    return false;
  }
  uint64_t start;
  startclock(sb, &start);
  // The remembered offset is the block number at which the last vector transfer ended. After 4
  // blocks from block 10 it is 14, and a request for block 14 needs no seek.
  if (iov->sys.offset != int64_t(e->blockno)) {
    if (lseek64(iov->sys.fd, byteoff(e), SEEK_SET) < 0) {
      iov->sys.offset = -1;
      sskgfr_err(se, 27071, errno, e->blockno);
      sb->status = SKGF_ST_FAILED;
      return false;
    }
  }
  size_t done = 0;
  // The offset of -1 makes the transfer use and advance the descriptor's position, which the seek
  // above has put in place.
  ssize_t r = sskgfr_vio(iov->sys.fd, v, int(e->len), -1, write, &done);
  if (r >= 0 && uint64_t(r) == uint64_t(lbs) * blocks) {
    stopclock(sb, start);
    iov->sys.offset = int64_t(e->blockno) + int64_t(blocks);
    sb->status = SKGF_ST_DONE;
    // The buffers hold their final data only now, so the block word can be taken.
    skgfr_setwrc(ctx, sb);
    return true;
  }
  // After a failed or short transfer the position is unknown, so it is forgotten.
  iov->sys.offset = -1;
  sskgfr_err(se, 27072, r < 0 ? errno : 0, 3, e->blockno, uint32_t(r));
  sb->status = SKGF_ST_FAILED;
  return false;
}

// Transfers at an explicit offset, without the seek that issuevec may need. A read of 16384 bytes
// with 8192-byte blocks that returns only 8192 is a failure.
bool issueplain(skgfrctx *ctx, skgfrrq *e, bool write) {
  skgfiosb *sb = e->iosb;
  slerc spare{};
  slerc *se = sb->se ? sb->se : &spare;
  skgfiov *iov = e->iov;
  const uint32_t lbs = iov->fib->lblksiz;
  uint64_t start;
  startclock(sb, &start);
  ssize_t r = xfer(e, false, write, byteoff(e));
  bool ok = lbs ? r >= 0 && uint64_t(r) == uint64_t(lbs) * (e->len / lbs) : r >= ssize_t(e->len);
  // Forgotten on success as well as on failure, so the next vector transfer seeks first.
  iov->sys.offset = -1;
  if (ok) {
    stopclock(sb, start);
    sb->status = SKGF_ST_DONE;
    skgfr_setwrc(ctx, sb);
    return true;
  }
  sskgfr_err(se, 27072, r < 0 ? errno : 0, 4, e->blockno, uint32_t(r));
  sb->status = SKGF_ST_FAILED;
  return false;
}

// Submits one asynchronous element. Vector elements are refused here; they go out asynchronously
// only through issuelist.
bool issuesingle(skgfrctx *ctx, skgfrrq *e, bool isvec, bool write) {
  skgfiosb *sb = e->iosb;
  slerc spare{};
  slerc *se = sb->se ? sb->se : &spare;
  skgfiov *iov = e->iov;
  if (isvec) {
    uint32_t lbs = iov->fib->lblksiz;
    sskgfr_err(se, 27069, 0, zeroblk(e), lbs ? e->len / lbs : 0, uint32_t(iov->fib->sys.lastblk));
    sb->status = SKGF_ST_REJECTED;
    return false;
  }
  // Taken before the submission, as the request may complete before the call returns.
  sb->sys.aiostart = sb->tim ? sskgfr_now() : 0;
  if (skgfr_aiorw64(ctx, iov->sys.fd, e->buf, e->len, uint64_t(byteoff(e)), &sb->sys, write) < 0) {
    // Saved at once, before another call can change it.
    int err = errno;
    // These are passing shortages, so the element is marked as not queued rather than failed.
    // ENOMEM counts as passing only while requests are pending, whose completion can free memory.
    if (err == EAGAIN || (err == ENOMEM && ctx->aiopend)) {
      sb->status = SKGF_ST_NOTQUEUED;
      skgfr_aio_warning(ctx);
    } else {
      sskgfr_err(se, 27070, err, 1, e->blockno);
      sb->status = SKGF_ST_FAILED;
    }
    return false;
  }
  sb->sys.nbytes = e->len;
  sb->status = SKGF_ST_QUEUED;
  iov->sys.aiopend++;
  return true;
}

// Submits the whole batch in one call and then settles each element's status. The batch must not
// be empty, since its first element is read at once; skgfqio sees to that.
bool issuelist(skgfrctx *ctx, Batch *batch) {
  bool allok = true;
  struct iocb *list[kBatch];
  uint64_t start = 0;
  // The first element decides for the whole batch whether a start time is taken, and all its
  // elements share that time.
  bool timed = batch->el[0]->iosb->tim != nullptr;
  if (timed) start = sskgfr_now();
  for (int i = 0; i < batch->n; i++) list[i] = &batch->el[i]->iosb->sys.iocb;
  int r = skgfr_lio_listio64(ctx, 1, list, batch->n, 0);
  int callerr = r < 0 ? errno : 0;
  if (r < 0) {
    struct timespec ms = {0, 1000000};
    // After a failed call some elements may still have been accepted, so up to one millisecond is
    // given for them to progress before each is asked for its own state.
    skgfr_suspend64(ctx, list, batch->n, &ms);
  }
  for (int i = 0; i < batch->n; i++) {
    skgfrrq *e = batch->el[i];
    skgfiosb *sb = e->iosb;
    slerc spare{};
    slerc *se = sb->se ? sb->se : &spare;
    int err;
    // Without support for the call no element can have been queued, so there is no point in asking
    // for each state.
    if (callerr == ENOSYS) {
      err = ENOSYS;
    } else if (r < 0) {
      err = skgfr_error64(ctx, list[i]);
      if (sb->sys.aiostate == 1 && err != 0) skgfr_return64(ctx, list[i]);
    } else {
      // The call succeeded, so each element counts as under way.
      err = EINPROGRESS;
    }
    // The element was not taken. That is worth another try later, unless the call as a whole was
    // refused with EINVAL, which would fail again.
    if (err == -1 || err == EINTR || err == EAGAIN) {
      allok = false;
      if (callerr == EINVAL) {
        sskgfr_err(se, 27070, EINVAL, 3);
        sb->status = SKGF_ST_FAILED;
      } else {
        sb->status = SKGF_ST_NOTQUEUED;
        skgfr_aio_warning(ctx);
      }
      continue;
    }
    if (err != 0 && err != EINPROGRESS) {
      allok = false;
      // This element already sits on the done list. It has to leave it, and aiodone has to drop
      // with it, or a failed element would be collected as a finished one.
      if (sb->sys.qstatus & 0x4) {
        sb->sys.qstatus &= ~0x4u;
        lnkunlink(&sb->sys.link);
        ctx->aiodone--;
        SKGFR_TRC(ctx, "skgfrciohdlr: removed iosb=0x%lx from done list\n", P(sb));
      }
      sskgfr_err(se, 27070, err, 2);
      sb->status = SKGF_ST_FAILED;
      continue;
    }
    // Marks an element that completed without error although the list call itself reported
    // failure.
    if (err == 0 && r < 0) sb->sys.qstatus |= 0x2;
    if (timed) sb->sys.aiostart = start;
    // Reached only by accepted elements, so the file's pending count leaves out those refused
    // above.
    e->iov->sys.aiopend++;
  }
  return allok;
}

}  // namespace

// The code grows by 0x20 for each doubling from 512: 512 gives 0x22, 8192 gives 0xa2 and 32768
// gives 0xe2. Any other size gives 0x02, the value that pre-10 headers carry.
uint8_t sskgfr_fmtcode(uint32_t size) {
  uint8_t code = 0x22;
  for (uint32_t s = 512; s <= 32768; s <<= 1, code += 0x20)
    if (s == size) return code;
  return 0x02;
}

// Reads the current layout only; skgfrchkhdr0 handles both.
bool sskgfr_hdrvalid(const void *block) { return hdrvalid(get32(block, 20), get32(block, 28)); }

// Builds the header in the current layout and then, if needed, turns it into the pre-10 layout and
// swaps its bytes. The return value tells whether pre-10 was chosen, which callers need to find
// the check word: offset 20 there, 16 otherwise.
bool sskgfr_fillhdr(slerc *se, skgfrctx *ctx, void *block, uint32_t nblocks, uint32_t blksz,
                    int32_t ftype, uint32_t alloc) {
  se->slercoer = 0;
  // Without a context or callbacks the header is pre-10. With callbacks that lack
  // pre10compat_skgcb it is in the current layout.
  bool pre10 = true;
  if (ctx && ctx->cbk)
    pre10 = ctx->cbk->pre10compat_skgcb ? ctx->cbk->pre10compat_skgcb() : false;
  uint8_t *b = static_cast<uint8_t *>(block);
  b[1] = pre10 ? 0x02 : sskgfr_fmtcode(blksz);
  put32(b, 4, SKGFR_MARKER);
  put32(b, 28, SKGFR_MAGIC);
  put32(b, 24, nblocks);
  put32(b, 20, blksz);
  // The check word must be 0 while it is computed, and the fields above must be final, because the
  // computation covers the whole block.
  put16(b, 16, 0);
  if (hasbhxor(ctx)) put16(b, 16, ctx->cbk->bhxor_skgcb(b, blksz));
  if (pre10) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 1000 becomes 1024; a size
    // of 0 still gets 512 bytes.
    size_t room = (blksz + 511) & ~size_t(511);
    void *work = aligned_alloc(512, room ? room : 512);
    if (!work) {
      // The block stays in the current layout although the return value says pre-10, so callers
      // must look at se first.
      sskgfr_err(se, 27044, errno, alloc);
      return pre10;
    }
    memset(work, 0, room ? room : 512);
    // The two layouts use overlapping offsets, so the conversion goes through a separate buffer
    // and is copied back.
    skgfrhblk_writepre10(ctx, b, work);
    // The swap comes last because the conversion reads the block size and count in native byte
    // order.
    if (ftype == SKGF_FT_SWAPPED) skgfrbcvt(ctx, work, blksz);
    memcpy(b, work, blksz);
    free(work);
  } else if (ftype == SKGF_FT_SWAPPED) {
    skgfrbcvt(ctx, b, blksz);
  }
  return pre10;
}


extern "C" {

void skgfrsini(slerc *se, skgfrctx *ctx, skgfrpost *, uint32_t flags, uint32_t, uint32_t) {
  se->slercoer = 0;
  if (!ctx) return;
  // These three options are only ever turned on here; a call without the bits leaves them as they
  // were.
  if (flags & 2) ctx->flags |= SKGFR_NOBLKWORD;
  if (flags & 4) ctx->flags |= SKGFR_SYNCREDO;
  if (flags & 8) ctx->flags |= SKGFR_FLAG8;
  // Without a parameter callback the trace, asynchronous and direct settings keep their earlier
  // values.
  if (!ctx->cbk || !ctx->cbk->getparam_skgcb) return;
  if (flags & 1) ctx->flags |= SKGFR_TRACE;
  else ctx->flags &= ~SKGFR_TRACE;
  // Cleared before the lookup, so a parameter that isn't found leaves both modes off.
  ctx->flags &= ~(SKGFR_ASYNC | SKGFR_DIRECT);
  int64_t len = 0;
  char *text = nullptr;
  if (ctx->cbk->getparam_skgcb(ctx->cbctx, "filesystemio_options", nullptr, &len, &text, nullptr, 0) &&
      text)
    setmode(ctx, text);
}

void skgfrsetioparam(slerc *se, skgfrctx *ctx, const char *text) {
  slercClear(se);
  setmode(ctx, text);
}

int skgfrioparamcb(uint32_t, char **textp, uint32_t *lenp, uint32_t,
                   void *(*alloc)(void *actx, size_t size), void *actx) {
  // Five bytes are used, the text and its terminator, while the reported length of 4 leaves the
  // terminator out. The memory comes from the caller's allocator and is not freed here.
  char *p = static_cast<char *>(alloc(actx, 6));
  if (!p) return 1;
  memcpy(p, "none", 5);
  *textp = p;
  *lenp = 4;
  return 0;
}

// Lets a caller allocate the descriptor types without knowing their layout; an unknown kind gives
// 0.
uint32_t skgfrgsz(int32_t kind) {
  switch (kind) {
    case 1: return sizeof(skgfiov);
    case 2: return sizeof(skgffib);
    case 3: return sizeof(skgfiosb);
    default: return 0;
  }
}

// A fixed answer; the arguments are not looked at.
int skgfrcan(...) { return 1; }
int skgfrqib(uint32_t, int32_t kind) { return kind == 1 || kind == 2; }
int skgfgmsn(uint32_t *out) { *out = 0; return 0; }
int skgfrnms(uint32_t *out) { *out = 0; return 0; }
void skgfrfms(uint32_t *out) { *out = 0; }
void skgfib_revoke(...) {}

// ---- header block ----

int skgfrchkhdr0(uint32_t, const void *buf, size_t len) {
  // The length check comes before any word is read; the furthest word used here ends at byte 32.
  if (!buf || len < 44) return 0;
  uint32_t w4 = get32(buf, 4);
  // In the pre-10 layout the block size is at offset 4 and the magic at 12, against 20 and 28 in
  // the current one.
  if (w4 <= kMaxBlk) return hdrvalid(w4, get32(buf, 12));
  return hdrvalid(get32(buf, 20), get32(buf, 28));
}

void skgfrhblk_cvtpre10(skgfrctx *ctx, void *block) {
  uint8_t *b = static_cast<uint8_t *>(block);
  // All three values are read first, because the clears and writes below overwrite the places they
  // come from. The size moves from 4 to 20, the count from 8 to 24 and the word at 16 to 32.
  uint32_t bs = get32(b, 4), cnt = get32(b, 8), mode = get32(b, 16);
  memset(b + 24, 0, 20);
  b[1] = sskgfr_fmtcode(bs);
  b[2] = b[3] = 0;
  put32(b, 4, SKGFR_MARKER);
  // Clears the old count, magic and mode, and with them the check word at 16, which must be 0 when
  // it is computed below.
  memset(b + 8, 0, 12);
  put32(b, 20, bs);
  put32(b, 24, cnt);
  put32(b, 28, SKGFR_MAGIC);
  put32(b, 32, mode);
  if (hasbhxor(ctx)) put16(b, 16, ctx->cbk->bhxor_skgcb(b, bs));
}

// The reverse of skgfrhblk_cvtpre10, but into a second buffer. The two must not overlap, and the
// image must be in native byte order, as its block size says how much of out is cleared.
void skgfrhblk_writepre10(skgfrctx *ctx, const void *image, void *out) {
  const uint8_t *in = static_cast<const uint8_t *>(image);
  uint8_t *o = static_cast<uint8_t *>(out);
  uint32_t bs = get32(in, 20);
  // The bytes below 24 are all written further down, so only the rest is cleared; the test keeps
  // the subtraction from wrapping for tiny sizes.
  if (bs > 24) memset(o + 24, 0, bs - 24);
  memcpy(o, in, 4);
  o[1] = 0x02;
  put32(o, 4, bs);
  put32(o, 8, get32(in, 24));
  put32(o, 12, SKGFR_MAGIC_PRE10);
  put32(o, 16, get32(in, 32));
  put32(o, 20, 0);
  if (hasbhxor(ctx)) put16(o, 20, ctx->cbk->bhxor_skgcb(o, bs));
}

void skgfrbcvt(skgfrctx *ctx, void *block, size_t size) {
  int64_t pre10 = 0;
  // The parameter decides which layout is swapped, not the block itself, whose words can't be read
  // reliably before the swap.
  sskgfr_getnum(ctx, "_xtts_allow_pre10", &pre10, 0, 0);
  size_t ck;
  if (pre10) {
    for (size_t off : {4, 8, 12, 16}) swap32at(block, off);
    ck = 20;
  } else {
    // The words of the current layout; the 16-bit field at 12 is swapped on its own.
    for (size_t off : {20, 24, 28, 4, 8}) swap32at(block, off);
    swap16at(block, 12);
    swap32at(block, 32);
    ck = 16;
  }
  // The old check word doesn't fit the swapped bytes, so it is cleared and computed again. With a
  // size of 0, as skgfrgbsz passes before it knows the block size, it stays 0.
  put16(block, ck, 0);
  if (size && hasbhxor(ctx)) put16(block, ck, ctx->cbk->bhxor_skgcb(block, size));
}

void skgfrfhblk(slerc *se, skgfrctx *ctx, void *block, uint32_t nblocks, uint32_t blksz,
                int32_t ftype) {
  sskgfr_fillhdr(se, ctx, block, nblocks, blksz, ftype, 8);
}

void skgfrfhblk_snapshot(slerc *se, skgfrctx *ctx, void *block, uint32_t nblocks,
                         uint32_t blksz, int32_t ftype, char *name, size_t namelen) {
  bool pre10 = sskgfr_fillhdr(se, ctx, block, nblocks, blksz, ftype, 8);
  // After a failed allocation the block may not be in the layout that pre10 names, so nothing more
  // is written to it.
  if (se->slercoer) return;
  uint8_t *b = static_cast<uint8_t *>(block);
  // Bit 0 of the word at 36 marks a header that carries a name; skgfrsnapflg tests it.
  put32(b, 36, get32(b, 36) | 1);
  // Writes one byte past the name, so the caller's buffer must hold namelen + 1 bytes.
  name[namelen] = '\0';
  // The name area ends with the block (and never holds more than 513 bytes).
  size_t room = blksz > SKGFR_SNAPNAME_OFF ? blksz - SKGFR_SNAPNAME_OFF : 0;
  if (room > SKGFR_SNAPNAME_MAX) room = SKGFR_SNAPNAME_MAX;
  // The count includes the terminator. When the name is too long, its last copied byte is
  // overwritten by the terminator below.
  size_t n = namelen + 1 < room ? namelen + 1 : room;
  if (n) {
    memcpy(b + SKGFR_SNAPNAME_OFF, name, n);
    b[SKGFR_SNAPNAME_OFF + n - 1] = '\0';
  }
  size_t ck = pre10 ? 20 : 16;
  // The flag and the name changed the block after its check word was computed, so it is computed
  // again, with the field at 0 meanwhile.
  if (hasbhxor(ctx)) {
    put16(b, ck, 0);
    put16(b, ck, ctx->cbk->bhxor_skgcb(b, blksz));
  }
}

int skgfrsnapflg(slerc *se, skgfrctx *ctx, void *block, char *outname) {
  se->slercoer = 0;
  uint8_t *b = static_cast<uint8_t *>(block);
  // A pre-10 header is converted in the caller's block itself, so that the fixed offsets below
  // apply to both layouts.
  if (get32(b, 4) <= kMaxBlk) skgfrhblk_cvtpre10(ctx, b);
  uint32_t bs = get32(b, 20);
  if (!hdrvalid(bs, get32(b, 28))) {
    sskgfr_err(se, 27047, 0, 17);
    return 0;
  }
  if (!(get32(b, 36) & 1)) return 0;
  size_t room = bs - SKGFR_SNAPNAME_OFF;
  if (room > SKGFR_SNAPNAME_MAX) room = SKGFR_SNAPNAME_MAX;
  // The search stops at the end of the name area, so a name without a terminator is cut by one
  // byte. outname needs at most SKGFR_SNAPNAME_MAX bytes.
  size_t n = strnlen(reinterpret_cast<char *>(b + SKGFR_SNAPNAME_OFF), room);
  if (n == room) n = room - 1;
  memcpy(outname, b + SKGFR_SNAPNAME_OFF, n);
  outname[n] = '\0';
  return 1;
}

uint32_t skgfrgbsz(slerc *se, skgfrctx *ctx, int32_t ftype, void *block) {
  se->slercoer = 0;
  // The order matters: the bytes must be native before the word at 4 can tell the layout, and the
  // layout must be current before size and magic are read. Each step changes the caller's block.
  if (ftype == SKGF_FT_SWAPPED) skgfrbcvt(ctx, block, 0);
  if (get32(block, 4) <= kMaxBlk) skgfrhblk_cvtpre10(ctx, block);
  uint32_t bs = get32(block, 20);
  if (!hdrvalid(bs, get32(block, 28))) {
    sskgfr_err(se, 27047, 0, 7);
    return 0;
  }
  return bs;
}

// ---- questions and small entry points on identified files ----

int skgfask(slerc *se, skgfrctx *ctx, skgfiov *iov, int32_t question) {
  SKGFR_TRC(ctx, "skgfask(se=0x%lx, ctx=0x%lx, iov=0x%lx, question=%d)\n", P(se), P(ctx),
               P(iov), question);
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 6, iov->sys.seal);
    return 3;
  }
  // Raw block and character devices are told apart from ordinary files, as the answers below
  // differ for them.
  bool dev = iov->fib && isdev(iov->fib->sys.uftype);
  uint32_t caps = iov->sys.caps;
  switch (question) {
    case 1: case 3:
      // With vector support the answer is 1 for direct I/O or a device and 4 otherwise. Without
      // it, a device gives 3 and a file 1.
      if (caps & SKGF_CAP_VECAIO) return (caps & SKGF_CAP_DIRECT) || dev ? 1 : 4;
      return dev ? 3 : 1;
    case 2: case 4:
      // A file that takes no asynchronous requests gives 3 and also leaves an error in se, unlike
      // the plain 3 below.
      if (iov->maxaio == 0) {
        sskgfr_err(se, 27057);
        return 3;
      }
      return (caps & SKGF_CAP_VECAIO) ? 4 : 3;
    default:
      sskgfr_err(se, 27058, 0, 1);
      return 3;
  }
}

// Arms the forced failures that vldtrq counts down, which happens only while SKGFR_CHKREQ is on. A
// count of 0 disarms them, and 0xffff never runs out.
void skgfrser(slerc *se, skgfrctx *ctx, skgffib *fib, uint32_t count, int readsonly) {
  SKGFR_TRC(ctx, "skgfrser(se=0x%lx, ctx=0x%lx, fib=0x%lx, count=%d)\n", P(se), P(ctx), P(fib),
               int(count));
  slercClear(se);
  if (fib->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 9, fib->sys.seal);
    return;
  }
  fib->serr = count & 0xffff;
  if (readsonly && count) fib->fibflags |= SKGF_FIB_SERRREAD;
  else fib->fibflags &= uint8_t(~SKGF_FIB_SERRREAD);
}

int skgfdli(slerc *se, uint32_t, skgffib *fib, char *out) {
  slercClear(se);
  if (fib->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 9, fib->sys.seal);
    return 0;
  }
  // No device id also returns 0, but with se clear, so the caller can tell it from an error.
  if (!fib->sys.devid[0]) return 0;
  // Copies the whole array, so out must be as large as devid.
  memcpy(out, fib->sys.devid, sizeof fib->sys.devid);
  return 1;
}

int skgfdlndv(slerc *se, uint32_t, skgffib *fib, uint32_t *out) {
  slercClear(se);
  if (fib->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 9, fib->sys.seal);
    return 0;
  }
  if (!fib->sys.devid[0]) return 0;
  *out = 1;
  return 1;
}

int skgfrmms(slerc *se, uint32_t, skgfiov *iov) {
  se->slercoer = 0;
  // A descriptor without a fib answers 0; the seal is not checked here.
  return iov->fib && (iov->fib->sys.sysflags & 1) ? 1 : 0;
}

// Sorts a system error into the failure classes of the two checks below. Only a read-only file
// system depends on the operation: 14 for an open, 3 otherwise.
static int openclass(int err, bool open) {
  switch (err) {
    case EPERM: case EACCES: return 13;
    case ENOENT: return 5;
    case ENOMEM: return 7;
    case EFAULT: return 1;
    case ENFILE: return 9;
    case EMFILE: return 8;
    case EROFS: return open ? 14 : 3;
    default: return 3;
  }
}

int skgfifi_failure_check(slerc *se) {
  switch (se->slercoer) {
    case 27035: return 4;
    case 27036: return 3;
    // Only a missing file counts as a failure class here; any other system error under this number
    // gives 0.
    case 27037: return se->slercerrno == ENOENT ? 5 : 0;
    case 27041: return openclass(se->slercerrno, false);
    case 27046: return 6;
    case 27047: case 27048: return 2;
    case 27054: return 11;
    case 27094: return 12;
    default: return 1;
  }
}

int skgfofi_failure_check(slerc *se) {
  switch (se->slercoer) {
    case 27041: return openclass(se->slercerrno, true);
    case 27077: return 8;
    case 27092: return 10;
    default: return 1;
  }
}

// ---- queued requests ----

int skgfqio(skgfrctx *ctx, skgfrrqh *hdr, uint32_t flags) {
  SKGFR_TRC(ctx, "skgfqio(ctx=0x%lx, reqhdr=0x%lx, flags=0x%x)\n", P(ctx), P(hdr), flags);
  // The queue is circular and its header stands in for the end element, so the header is only
  // compared against, never used as a request.
  skgfrrq *end = reinterpret_cast<skgfrrq *>(hdr);
  if (hdr->next == end) return 0;
  const bool async = flags & SKGF_ASYNC;
  // Lists are used for asynchronous requests only; synchronous ones are issued one by one.
  const bool list = async && (ctx->flags & SKGFR_LISTIO);
  const bool vector = flags & SKGF_VECTOR;
  const bool write = !(flags & SKGF_READ);
  int result = 0;
  skgfrrq *pos = hdr->next;
  // 1024 pointers: kept off the caller's stack, and made once per thread
  // rather than allocated on every call (a lookup queues a few reads).
  static thread_local Batch t_batch;
  // The batch is shared by all calls on this thread, so skgfqio must not be entered again on the
  // same thread while one is being issued.
  Batch *batch = &t_batch;
  // A queue of 2500 valid elements goes out as 1024, 1024 and 452. A failure sets the result to 1
  // but doesn't stop the loop, so the remaining elements are still tried and each gets its own
  // status.
  for (bool first = true;; first = false) {
    if (vldtrq(ctx, end, &pos, flags, batch)) result = 1;
    if (batch->n == 0) {
      // When nothing in the queue needs issuing, the call ends here without the request dump.
      if (first) return result;
      break;
    }
    if (list) {
      if (!issuelist(ctx, batch)) result = 1;
    } else {
      for (int i = 0; i < batch->n; i++) {
        skgfrrq *e = batch->el[i];
        const bool isvec = vector || (e->rqflags & SKGF_RQ_VECTOR);
        bool ok;
        if (async) ok = issuesingle(ctx, e, isvec, write);
        else if (isvec) ok = issuevec(ctx, e, write);
        else ok = issueplain(ctx, e, write);
        if (!ok) result = 1;
      }
    }
    if (pos == end) break;
  }
  // The dump walks the queue after the issue, so it shows the new statuses and needs the elements
  // to be still linked.
  if (sskgfr_tracing(ctx)) skgftrq(ctx, hdr, flags);
  return result;
}

// Rejected requests give 1, and a failed transfer gives 17 for EIO, 18 for ENOSPC and otherwise 1.
// Failed submissions and seeks, 27070 and 27071, fall to the default 0.
int skgfqio_failure_check(uint32_t, uint32_t, uint32_t, slerc *se) {
  switch (se->slercoer) {
    case 27050: case 27051: case 27058:
    case 27064: case 27065: case 27066: case 27067: case 27068: case 27069:
      return 1;
    case 27072:
      if (se->slercerrno == EIO) return 17;
      if (se->slercerrno == ENOSPC) return 18;
      return 1;
    default:
      return 0;
  }
}

// Copies the second 32-bit word of the transferred data into the element. It has to run after the
// transfer, because a read fills the buffer only then.
void skgfr_setwrc(skgfrctx *ctx, skgfiosb *iosb) {
  if (ctx->flags & SKGFR_NOBLKWORD) return;
  skgfrrq *e = iosb->rq;
  if (!e || !(e->rqflags & SKGF_RQ_BLKWORD)) return;
  const void *b = e->buf;
  // For a vector the word comes from the first buffer, as buf itself is the iovec array.
  if (e->rqflags & SKGF_RQ_BLKWORDV) b = static_cast<const struct iovec *>(e->buf)[0].iov_base;
  e->blkword = get32(b, 4);
}

// ---- dumps ----

void skgftrq(skgfrctx *ctx, skgfrrqh *hdr, uint32_t flags) {
  // Each dump function makes this test itself, since each can be called directly.
  if (!ctx || !ctx->cbk || !ctx->cbk->trace_skgcb) return;
  SKGFR_CBTRC(ctx, "=================== skgfqio Request Dump =======================\n");
  SKGFR_CBTRC(ctx, "OSD Context: aiopend=%d, aiodone=%d, limfsiz=%ul, sigwinchslot=%d\n",
                 ctx->aiopend, ctx->aiodone, unsigned(ctx->limfsiz & 0xffffffffu), ctx->sigwinchslot);
  SKGFR_CBTRC(ctx, "Request flags: %s%s%s%s\n", (flags & SKGF_ASYNC) ? "ASYNC " : "",
                 (flags & SKGF_VECTOR) ? "VECTOR " : "", (flags & SKGF_READ) ? "READ " : "",
                 (flags & SKGF_WRITE) ? "WRITE " : "");
  skgfrrq *end = reinterpret_cast<skgfrrq *>(hdr);
  int n = 0;
  for (skgfrrq *e = hdr->next; e != end; e = e->next) {
    SKGFR_CBTRC(ctx, "- - - - skgfrrq request element %d - - - -\n", ++n);
    SKGFR_CBTRC(ctx, "BLOCKNO = %ld\n", long(e->blockno));
    // Elements may lack a descriptor or status block, for instance when the dump is called on its
    // own, so both are tested before use.
    if (e->iov) {
      skgftiv(ctx, e->iov);
      if (e->iov->fib) skgftfb(ctx, e->iov->fib);
    }
    if (e->iosb) skgftis(ctx, e->iosb);
    skgftbf(ctx, e->buf, e->len, flags);
  }
  SKGFR_CBTRC(ctx, "\n");
}

void skgftfb(skgfrctx *ctx, skgffib *fib) {
  if (!ctx || !ctx->cbk || !ctx->cbk->trace_skgcb) return;
  SKGFR_CBTRC(ctx, "FIB: addr=0x%lx, lblksiz=%d, tvk ftype=%d, pblksiz=%d, filsiz=%ld\n", P(fib),
                 int(fib->lblksiz), fib->ftype, int(fib->pblksiz), long(fib->filsiz));
  SKGFR_CBTRC(ctx, "     maxvec=%ld, fname=%.513s, serr=%u, seal=0x%lx\n", long(fib->maxvec),
                 fib->fname, fib->serr, (unsigned long)fib->sys.seal);
  SKGFR_CBTRC(ctx, "     unix ftype=0x%x, last block=%ld\n", fib->sys.uftype, long(fib->sys.lastblk));
}

void skgftiv(skgfrctx *ctx, skgfiov *iov) {
  if (!ctx || !ctx->cbk || !ctx->cbk->trace_skgcb) return;
  SKGFR_CBTRC(ctx, "IOV: addr=0x%lx, fib=0x%lx, maxaio=%u, seal=0x%lx, fd=%d\n", P(iov), P(iov->fib),
                 iov->maxaio, (unsigned long)iov->sys.seal, iov->sys.fd);
  // Bit 4 of syncflags means that no fsync is needed, so the text is the opposite of the bit.
  SKGFR_CBTRC(ctx, "     fsync required?=%s, offset=%ld, aiopend=%d\n",
                 (iov->sys.syncflags & 4) ? "FALSE" : "TRUE", long(iov->sys.offset), iov->sys.aiopend);
}

void skgftis(skgfrctx *ctx, skgfiosb *iosb) {
  if (!ctx || !ctx->cbk || !ctx->cbk->trace_skgcb) return;
  // The elapsed time prints as 0 when no timing was asked for, and the start time is cut to its
  // low 32 bits.
  SKGFR_CBTRC(ctx, "IOSB: addr=0x%lx, status=%d, time=%ld, qstatus=%d,AIO start time=%ld\n", P(iosb),
                 iosb->status, iosb->tim ? long(*iosb->tim) : 0L, int(iosb->sys.qstatus),
                 long(iosb->sys.aiostart & 0xffffffffu));
}

void skgftbf(skgfrctx *ctx, const void *buf, uint32_t len, uint32_t flags) {
  if (!ctx || !ctx->cbk || !ctx->cbk->trace_skgcb) return;
  // For a vector request len is the number of buffers; their addresses are not printed.
  if (flags & SKGF_VECTOR) SKGFR_CBTRC(ctx, "BUFFER VECTOR: number of buffers=%d\n", int(len));
  else SKGFR_CBTRC(ctx, "BUFFER: addr=0x%lx, len=%d\n", P(buf), int(len));
}

}  // extern "C"

// The sum is done in 64 bits, so large files don't wrap. With 8192-byte blocks and blk1off 8192,
// block 3 lies at 2 * 8192 + 8192 = 24576, or at 32768 in a file numbered from 0. The descriptor
// must have a fib.
int64_t skgfr_block_offset(const skgfiov *iov, uint32_t blockno) {
  const skgffib *fib = iov->fib;
  uint64_t blk = fib->ftype == SKGF_FT_ZEROBASED ? blockno : uint64_t(blockno) - 1;
  return int64_t(blk * fib->lblksiz + fib->sys.blk1off);
}
