// Block files: open, read and write whole blocks through the disk-file
// layer, extending the file when a write reaches past its end.
//
// Block numbers count from 0 here; the disk layer counts from 1 and the
// files carry no header block, so block n here is block n + 1 there and
// sits at byte n * block size. Direct I/O wants aligned buffers: a caller's
// buffer that is not aligned goes through an aligned bounce buffer.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "diag/home/dbgrfb.h"
#include "diag/home/dbgrint.h"
#include "diag/home/dbgr_up.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

#pragma weak dbgrlWraCbk

namespace {

constexpr uint32_t kAlign = 512;
constexpr uint32_t kWaitForever = 0x7fffffff;
const char *const kReadLabel = "FILE:dbgrf LINE:3191 FUNCTION:dbgrfrbf_read_block_file()";
const char *const kWriteLabel = "FILE:dbgrf LINE:3332 FUNCTION:dbgrfwbf_write_block_file()";

// The disk layer's messages go to the home's alert log.
int alert_cb(skgcbctx *c, const char *fmt, ...) {
  if (!c) return 0;
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return dbgrlWraCbk ? dbgrlWraCbk(reinterpret_cast<dbgc *>(c), "%s", buf) : 0;
}

bool is_open(const filedesc *fd) {
  return fd && fd->magicbeg == DBGRF_MAGIC_BEG && fd->magicend == DBGRF_MAGIC_END &&
         (fd->status & DBGRF_ST_OPEN);
}

[[noreturn]] void raise_notopen(dbgc *ctx, const filedesc *fd) {
  kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_NOTOPEN, KGE_NUM(fd->access), KGE_NUM(fd->status),
          KGE_NUM(fd->opflags));
}

// A block write's failure: a full device alone, else the system's error.
[[noreturn]] void raise_write(dbgc *ctx, slerc *rec, bool devfull) {
  if (devfull) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_DEVFULL);
  dbgr_signal_rec(ctx, rec);
}

// The summary a failed block write puts over its cause, none over a full
// device. Returns 0.
int write_failed(dbgc *ctx, const filedesc *fd) {
  kgsmp *gp = ctx->gp;
  if (kgegec(gp, 1) == DBGRF_ERR_DEVFULL) return 0;
  kgerec3(gp, dbgc_fac(ctx), DBGRF_ERR_APPEND, KGE_STR("block"), KGE_STR(fd->path), KGE_NUM(0));
  return 0;
}

uint32_t byte_count(const filedesc *fd, uint32_t blocks, uint32_t bufsize) {
  uint64_t want = uint64_t(fd->bds.bsize) * blocks;
  return want < bufsize ? uint32_t(want) : bufsize;
}

uint32_t whole_blocks(uint32_t bytes, uint32_t bsize) {
  return bsize == 4096 ? bytes >> 12 : bytes / bsize;
}

// This process, known without a system call per read: a child learns its
// own at the fork.
pid_t g_self = 0;
void note_fork() { g_self = getpid(); }
pid_t self() {
  static const bool once = (pthread_atfork(nullptr, nullptr, note_fork), g_self = getpid(), true);
  (void)once;
  return g_self;
}

// A started read that the ring made whole at once (sdbgrfb_aread busy).
constexpr int32_t kReadDone = 2;

// Requests one context may have in flight: the blocks of one read at once
// and room for a second reader of the same context.
constexpr int32_t kAioLimit = 2 * DBGRF_MANY_BLOCKS;

// The context's asynchronous I/O, made on first need in each process: a
// forked child keeps the parent's record of it but not the kernel's
// context. false when the kernel gives none (reads stay synchronous).
bool aio_ready(sdbgrfb_ioctx *io) {
  skgfrctx *f = &io->fctx;
  if (io->aiopid == self()) return f->aioctx != 0;
  if (io->aiopid) {
    f->aioctx = 0;
    f->aiolimit = f->iolimit = 0;
    f->aiopend = f->aiodone = 0;
    f->flags &= ~(SKGFR_AIOREADY | SKGFR_LISTIO);
  }
  io->aiopid = self();
  if (f->flags & SKGFR_AIOLIMFAIL) return false;
  slerc rec;
  uint32_t direct = f->flags & SKGFR_DIRECT;
  skgfrsetioparam(&rec, f, "setall");
  f->flags = (f->flags & ~SKGFR_DIRECT) | direct;
  // The process's idle context first: making one costs more than a read.
  if (sskgfr_aio_adopt(f, kAioLimit)) return true;
  int32_t got = 0;
  skgfrsaiolmt(&rec, f, kAioLimit, &got);
  if (got == kAioLimit) return true;
  f->flags &= ~SKGFR_ASYNC;
  return false;
}

// Asynchronous requests on bds's file, made ready at the first one: a
// kernel context costs its process tens of milliseconds when it ends,
// which a process that only reads page by page should not pay.
bool aio_for(sdbgrfb_ioctx *io, sdbgrf_blockds *bds, skgfiov *iov, uint32_t n) {
  if (bds->aiowant) {
    uint32_t want = bds->aiowant;
    bds->aiowant = 0;
    if (aio_ready(io)) sskgfr_aio_recaps(&io->fctx, iov, want);
  }
  return iov->maxaio >= n && !(iov->sys.caps & SKGF_CAP_NOAIO) && aio_ready(io);
}

// A request's status block once some wait took it off the context's lists.
bool collected(const skgfiosb &sb) { return (sb.sys.qstatus & 0x1) != 0; }

// Reaps completions of the context, whoever asked for them, until the
// caller's own requests (outstanding() of them left) are collected or
// nothing is left in flight. A wait asks for as many completions as the
// caller still lacks, so requests submitted together cost one wait; a
// status block reaped for another request is marked for its owner, who
// then finds it collected.
template <class Outstanding>
void reap_until(sdbgrfb_ioctx *io, Outstanding outstanding) {
  slerc wrec;
  skgfiosb *got = nullptr;
  for (int left = outstanding(); left > 0; left = outstanding()) {
    if (io->fctx.aiopend <= 0 && io->fctx.aiodone <= 0) return;
    skgfrwat(&wrec, &io->fctx, left, &got, 0, -1);
  }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Memory of the I/O context.

void *sdbgrfbahm_allocate_heap_memory(kgsmp *gp, size_t size, const char *comment) {
  return kghalf(gp, gp->kgsmpg_, size, 1, 0, comment);
}

void sdbgrfbfhm_free_heap_memory(kgsmp *gp, void *addr, const char *comment) {
  kghfrf(gp, gp->kgsmpg_, addr, comment);
}

// ---------------------------------------------------------------------------
// OS level.

int sdbgrfbibc_init_blockfile_context(slerc *rec, sdbgrfb_ioctx *io, kgsmp *gp) {
  slercClear(rec);
  memset(io, 0, sizeof *io);
  io->cbt.alert_skgcb = alert_cb;
  skgfrpini(rec, &io->fctx, &io->sysarea, 0, &io->cbt,
            reinterpret_cast<skgcbctx *>(gp ? gp->dbgc_ : nullptr));
  if (rec->slercoer == 0) {
    skgfrsini(rec, &io->fctx, &io->sysarea, 8, 0, 0);
    skgfrsetioparam(rec, &io->fctx, "directio");
  }
  // The rest runs after a failed start as well: the caller reports the
  // record and deletes the context, which frees what is set here.
  io->gp = gp;
  io->alloc = sdbgrfbahm_allocate_heap_memory;
  io->free = sdbgrfbfhm_free_heap_memory;
  io->iosb = static_cast<skgfiosb *>(io->alloc(gp, skgfrgsz(3), "sdbgrf: iosb"));
  return rec->slercoer == 0 ? 1 : 0;
}

int sdbgrfbdbc_delete_blockfile_context(slerc *rec, sdbgrfb_ioctx *io) {
  slercClear(rec);
  if (io->iosb) {
    io->free(io->gp, io->iosb, "sdbgrf: iosb");
    io->iosb = nullptr;
  }
  // Kept for the process's next context rather than torn down.
  if (io->aiopid && io->aiopid == self() && io->fctx.aioctx) sskgfr_aio_park(&io->fctx);
  io->aiopid = 0;
  return skgfrpdstry(&io->fctx);
}

int sdbgrfbobf_open_block_file(slerc *rec, sdbgrf_blockds *bds, const char *path, uint32_t bsize,
                               uint32_t bcount, int create, uint16_t access, sdbgrfb_ioctx *io) {
  slercClear(rec);
  bds->ioctx = io;
  bds->bsize = bsize;
  bds->nblocks_open = bcount;
  bds->aiowant = 0;
  bds->fib = nullptr;
  bds->iov = nullptr;
  if (!io) {
    // No repository context to do the I/O through.
    dbgr_rec(rec, DBGRF_ERR_OSOPEN, 0, 2);
    return 1;
  }
  // The block file layer translates the names it is given; this one is
  // physical already.
  char lit[2 * DBGRF_PATH_BUF + 1];
  dbgrf_as_written(path, lit, sizeof lit);
  path = lit;
  size_t len = strlen(path);
  skgffib *fib = nullptr;
  skgfiov *iov = nullptr;
  auto fail = [&] {
    if (fib) io->free(io->gp, fib, "sdbgrfu: fib");
    if (iov) io->free(io->gp, iov, "sdbgrfu: iov");
    bds->fib = nullptr;
    bds->iov = nullptr;
    return 1;
  };
  uint32_t dfaccess = ((access & DBGRF_BAM_RDWR) || !(access & DBGRF_BAM_READ)) ? 2 : 1;
  fib = static_cast<skgffib *>(io->alloc(io->gp, skgfrgsz(2), "sdbgrfu: fib"));
  fib->lblksiz = bsize;
  fib->ftype = SKGF_FT_REPOSITORY;
  fib->fibflags = SKGF_FIB_NOHDR;
  if (!(access & DBGRF_BAM_NFSCHK)) fib->fibflags |= SKGF_FIB_NONFSCHK;
  iov = static_cast<skgfiov *>(io->alloc(io->gp, skgfrgsz(1), "sdbgrfu: iov"));
  memset(iov, 0, sizeof *iov);
  uint32_t flags = dfaccess + ((access & DBGRF_BAM_SYNC) ? 8 : 0x10);
  // A few blocks may be read at once, also by a writer, which reads the
  // pages it is about to change together; asked for at once only where
  // the process has its context already (see aio_for).
  bool have = io->aiopid && io->aiopid == self() && io->fctx.aioctx;
  uint32_t maxaio = have ? DBGRF_MANY_BLOCKS : 0;
  bds->aiowant = have || (io->fctx.flags & SKGFR_AIOLIMFAIL) ? 0 : DBGRF_MANY_BLOCKS;
  if (create) {
    // A new file is made and opened at once: files made per transaction
    // pay one open, not a create, an identify and an open by name.
    if (!skgfrcreo(rec, &io->fctx, fib, iov, path, len, int32_t(bcount), maxaio, flags)) return fail();
  } else if (!skgfrifo(rec, &io->fctx, fib, iov, path, len, maxaio, flags)) {
    // Not a file the one-open road takes: identified first, which says why.
    if (skgfifi(rec, &io->fctx, fib, path, len) != 1) return fail();
    skgfofi(rec, &io->fctx, fib, iov, maxaio, flags);
    if (rec->slercoer) return fail();
  }
  bds->nblocks = uint32_t(fib->sys.lastblk);
  bds->fib = fib;
  bds->iov = iov;
  return 0;
}

int sdbgrfbcbf_close_block_file(slerc *rec, sdbgrf_blockds *bds) {
  slercClear(rec);
  auto *io = static_cast<sdbgrfb_ioctx *>(bds->ioctx);
  if (!io) return 0;
  auto *iov = static_cast<skgfiov *>(bds->iov);
  // A read still in flight is collected first: the disk layer refuses to
  // close a file with requests outstanding.
  if (iov && iov->sys.aiopend > 0 && io->aiopid == self())
    reap_until(io, [&] { return iov->sys.aiopend > 0 ? 1 : 0; });
  if (iov) skgfcfi(rec, &io->fctx, iov);
  if (bds->fib) io->free(io->gp, bds->fib, "sdbgrfu: fib");
  if (iov) io->free(io->gp, iov, "sdbgrfu: iov");
  bds->fib = nullptr;
  bds->iov = nullptr;
  return rec->slercoer ? 1 : 0;
}

int sdbgrfbibf_io_block_file(slerc *rec, sdbgrf_blockds *bds, uint32_t blockno, uint32_t bytes,
                             void *buf, int read, int *devfull) {
  slercClear(rec);
  if (devfull) *devfull = 0;
  auto *io = static_cast<sdbgrfb_ioctx *>(bds->ioctx);
  auto *fib = static_cast<skgffib *>(bds->fib);
  auto *iov = static_cast<skgfiov *>(bds->iov);
  if (!io || !fib || !iov || !io->iosb || bds->bsize == 0) {
    dbgr_rec(rec, read ? DBGRF_ERR_OSREAD : DBGRF_ERR_OSWRITE, 0, 9);
    return 0;
  }
  uint32_t bsize = bds->bsize;
  uint64_t covered = bsize == 4096 ? (uint64_t(bytes) + 4095) >> 12
                                   : (uint64_t(bytes) + bsize - 1) / bsize;
  uint64_t needed = uint64_t(blockno) + covered;
  if (bds->nblocks < needed) {
    // The file may have grown through another descriptor or process since
    // it was last looked at: sizing it from a stale count would cut off
    // blocks written there, so a write extends only a file that is really
    // shorter.
    skgfrfb(rec, &io->fctx, fib);
    if (rec->slercoer) return 0;
    bds->nblocks = uint32_t(fib->sys.lastblk);
    if (!read && bds->nblocks < needed) {
      if (needed > 0x7fffffff) {
        dbgr_rec(rec, DBGRF_ERR_OSWRITE, EFBIG, 10);
        return 0;
      }
      skgfrsz(rec, &io->fctx, fib, int32_t(needed));
      if (rec->slercoer) return 0;
      bds->nblocks = uint32_t(needed);
    }
  }
  // An unaligned buffer is carried through an aligned one.
  void *xbuf = buf;
  void *bounce = nullptr;
  if (bytes && reinterpret_cast<uintptr_t>(buf) % kAlign) {
    bounce = io->alloc(io->gp, size_t(bytes) + kAlign, "sdbgrfu: bounce");
    uintptr_t a = (reinterpret_cast<uintptr_t>(bounce) + kAlign - 1) & ~uintptr_t(kAlign - 1);
    xbuf = reinterpret_cast<void *>(a);
    if (!read) memcpy(xbuf, buf, bytes);
  }
  skgfiosb *sb = io->iosb;
  skgfrrq rq;
  memset(&rq, 0, sizeof rq);
  rq.iov = iov;
  rq.iosb = sb;
  rq.blockno = blockno + 1;
  rq.buf = xbuf;
  rq.len = bytes;
  sb->se = rec;
  sb->rq = &rq;
  skgfrrqh hdr;
  skgfrrq_init(&hdr);
  skgfrrq_append(&hdr, &rq);
  int ok = 1;
  if (skgfqio(&io->fctx, &hdr, read ? SKGF_READ : SKGF_WRITE) != 0 && rec->slercoer) {
    if (devfull && skgfqio_failure_check(0, 0, 0, rec) == 18) *devfull = 1;
    if (rec->slercoer == 27069) rec->slercoer = DBGRF_ERR_EOF;
    ok = 0;
  }
  if (bounce) {
    if (ok && read) memcpy(buf, xbuf, bytes);
    io->free(io->gp, bounce, "sdbgrfu: bounce");
  }
  sb->status = 0;
  sb->se = nullptr;
  sb->tim = nullptr;
  sb->rq = nullptr;
  return ok;
}

int sdbgrfbmio_many_io(sdbgrf_blockds *bds, uint32_t n, const uint32_t *blocknos, const uint32_t *counts,
                       void *const *bufs, int write, sdbgrfb_run *state) {
  auto *io = static_cast<sdbgrfb_ioctx *>(bds->ioctx);
  auto *fib = static_cast<skgffib *>(bds->fib);
  auto *iov = static_cast<skgfiov *>(bds->iov);
  if (!io || !fib || !iov || n == 0 || n > DBGRF_MANY_BLOCKS || bds->bsize == 0) return -1;
  auto valid = [&] {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t c = counts ? counts[i] : 1;
      if (reinterpret_cast<uintptr_t>(bufs[i]) % kAlign || c == 0 || uint64_t(blocknos[i]) + c > bds->nblocks ||
          uint64_t(c) * bds->bsize > 0x7fffffffu)
        return false;
    }
    return true;
  };
  // Reads of a process without a kernel context of its own go through the
  // OS layer's ring, which costs nothing when the process ends.
  if (!write && !(io->aiopid == self() && io->fctx.aioctx) && iov->sys.fd >= 0) {
    if (!valid()) return -1;
    int fds[DBGRF_MANY_BLOCKS];
    uint32_t lens[DBGRF_MANY_BLOCKS];
    int64_t offs[DBGRF_MANY_BLOCKS];
    int32_t res[DBGRF_MANY_BLOCKS];
    for (uint32_t i = 0; i < n; ++i) {
      fds[i] = iov->sys.fd;
      lens[i] = (counts ? counts[i] : 1) * bds->bsize;
      offs[i] = skgfr_block_offset(iov, blocknos[i] + 1);
    }
    if (sskgfr_read_many(n, fds, bufs, lens, offs, res)) {
      int all = 1;
      for (uint32_t i = 0; i < n; ++i) {
        bool whole = res[i] == int32_t(lens[i]);
        if (!whole) all = 0;
        if (!state) continue;
        // A short read may go again; one that failed has its error.
        state[i] = sdbgrfb_run{uint8_t(whole ? SDBGRFB_RUN_DONE : res[i] < 0 ? SDBGRFB_RUN_FAILED : SDBGRFB_RUN_AGAIN),
                               res[i] < 0 ? -res[i] : 0};
      }
      return all;
    }
  }
  if (!aio_for(io, bds, iov, n) || io->fctx.aiopend + int32_t(n) > kAioLimit)
    return -1;
  if (!valid()) return -1;
  skgfrrq rq[DBGRF_MANY_BLOCKS];
  skgfiosb sb[DBGRF_MANY_BLOCKS];
  slerc rec[DBGRF_MANY_BLOCKS];
  bool queued[DBGRF_MANY_BLOCKS];
  skgfrrqh hdr;
  skgfrrq_init(&hdr);
  for (uint32_t i = 0; i < n; ++i) {
    memset(&rq[i], 0, sizeof rq[i]);
    memset(&sb[i], 0, sizeof sb[i]);
    slercClear(&rec[i]);
    rq[i].iov = iov;
    rq[i].iosb = &sb[i];
    rq[i].blockno = blocknos[i] + 1;
    rq[i].buf = bufs[i];
    rq[i].len = (counts ? counts[i] : 1) * bds->bsize;
    sb[i].se = &rec[i];
    sb[i].rq = &rq[i];
    skgfrrq_append(&hdr, &rq[i]);
  }
  int bad = skgfqio(&io->fctx, &hdr, (write ? SKGF_WRITE : SKGF_READ) | SKGF_ASYNC);
  // Every request in flight is collected before its buffer and status
  // block go out of reach, whatever else failed.
  for (uint32_t i = 0; i < n; ++i) queued[i] = sb[i].status == SKGF_ST_QUEUED;
  reap_until(io, [&] {
    int left = 0;
    for (uint32_t i = 0; i < n; ++i) left += queued[i] && !collected(sb[i]);
    return left;
  });
  int all = bad ? 0 : 1;
  for (uint32_t i = 0; i < n; ++i) {
    bool whole = sb[i].status == SKGF_ST_DONE && sb[i].sys.aiores == int32_t(rq[i].len);
    if (!whole) all = 0;
    if (!state) continue;
    // A request the kernel did not take, or that came back short, may go
    // again; one that failed has its error.
    bool failed = sb[i].status == SKGF_ST_FAILED || (sb[i].status == SKGF_ST_DONE && sb[i].sys.aiores < 0);
    int32_t err = rec[i].slercerrno;
    if (!err && sb[i].status == SKGF_ST_DONE && sb[i].sys.aiores < 0) err = -sb[i].sys.aiores;
    state[i] = sdbgrfb_run{uint8_t(whole ? SDBGRFB_RUN_DONE : failed ? SDBGRFB_RUN_FAILED : SDBGRFB_RUN_AGAIN),
                           failed ? err : 0};
  }
  return all;
}

int sdbgrfbrmb_read_many_blocks(sdbgrf_blockds *bds, uint32_t n, const uint32_t *blocknos, void *const *bufs) {
  return sdbgrfbmio_many_io(bds, n, blocknos, nullptr, bufs, 0, nullptr) == 1 ? 1 : 0;
}

int sdbgrfbsar_start_read(sdbgrf_blockds *bds, uint32_t blockno, uint32_t count, void *buf, sdbgrfb_aread *ar) {
  auto *io = static_cast<sdbgrfb_ioctx *>(bds->ioctx);
  auto *fib = static_cast<skgffib *>(bds->fib);
  auto *iov = static_cast<skgfiov *>(bds->iov);
  if (ar->busy) return 0;
  if (!io || !fib || !iov || count == 0 || bds->bsize == 0 || reinterpret_cast<uintptr_t>(buf) % kAlign) return 0;
  if (uint64_t(blockno) + count > bds->nblocks || uint64_t(count) * bds->bsize > 0x7fffffffu) return 0;
  // Without a kernel context of its own the process reads the run at once
  // through the OS layer's ring, in one request as the context would,
  // rather than make a context that costs it tens of milliseconds at its end.
  if (!(io->aiopid == self() && io->fctx.aioctx) && iov->sys.fd >= 0) {
    int fd = iov->sys.fd;
    uint32_t len = count * bds->bsize;
    int64_t off = skgfr_block_offset(iov, blockno + 1);
    int32_t res = 0;
    void *bufs[1] = {buf};
    if (sskgfr_read_many(1, &fd, bufs, &len, &off, &res)) {
      ar->io = io;
      ar->bytes = len;
      ar->busy = res == int32_t(len) ? kReadDone : 0;
      return ar->busy ? 1 : 0;
    }
  }
  if (!aio_for(io, bds, iov, 1) || io->fctx.aiopend + 1 > kAioLimit)
    return 0;
  memset(&ar->rq, 0, sizeof ar->rq);
  memset(&ar->sb, 0, sizeof ar->sb);
  slercClear(&ar->rec);
  ar->rq.iov = iov;
  ar->rq.iosb = &ar->sb;
  ar->rq.blockno = blockno + 1;
  ar->rq.buf = buf;
  ar->rq.len = count * bds->bsize;
  ar->sb.se = &ar->rec;
  ar->sb.rq = &ar->rq;
  ar->io = io;
  ar->bytes = count * bds->bsize;
  skgfrrqh hdr;
  skgfrrq_init(&hdr);
  skgfrrq_append(&hdr, &ar->rq);
  skgfqio(&io->fctx, &hdr, SKGF_READ | SKGF_ASYNC);
  ar->busy = ar->sb.status == SKGF_ST_QUEUED;
  return ar->busy;
}

int sdbgrfbcar_collect_read(sdbgrfb_aread *ar) {
  if (!ar->busy) return 0;
  if (ar->busy == kReadDone) {
    ar->busy = 0;
    return 1;
  }
  // A forked child's copy of a read its parent started: the kernel's
  // context, and with it the read, stayed with the parent.
  if (ar->io->aiopid != self()) {
    ar->busy = 0;
    return 0;
  }
  reap_until(ar->io, [&] { return collected(ar->sb) ? 0 : 1; });
  ar->busy = 0;
  return ar->sb.status == SKGF_ST_DONE && ar->sb.sys.aiores == int32_t(ar->bytes);
}

// ---------------------------------------------------------------------------
// Framework level.

int dbgrfobf_open_block_file(dbgc *ctx, const fileloc *fl, uint32_t opflags, uint32_t bsize,
                             uint32_t bcount, filedesc *fd) {
  kgsmp *gp = ctx->gp;
  if (!(opflags & DBGRF_BOF_NOSETUP)) {
    if (int err = dbgrcaod_check_hvd_ondisk(ctx)) {
      kgerec0(gp, dbgc_fac(ctx), err);
      return 0;
    }
  }
  int32_t before = kgetop(gp);
  int err = dbgc_protect(ctx, [&] {
    if ((opflags & DBGRF_BOF_REFUSE_OPEN) && is_open(fd))
      kgesec2(gp, dbgc_fac(ctx), DBGRF_ERR_STILLOPEN, KGE_STR(fd->path), KGE_NUM(0));
    dbgrfpfd_prep_filedesc(ctx, fd, DBGRF_ACCESS_BLOCK, opflags);
    if (bsize == 0) kgesec1(gp, dbgc_fac(ctx), DBGRF_ERR_FLAGS, KGE_NUM(opflags));
    uint16_t access = 0;
    int create = 0;
    if (opflags & DBGRF_BOF_RDWR) access = DBGRF_BAM_RDWR;
    if (opflags & DBGRF_BOF_READ) {
      if (opflags & DBGRF_BOF_RDWR) kgesec1(gp, dbgc_fac(ctx), DBGRF_ERR_FLAGS, KGE_NUM(opflags));
      access = DBGRF_BAM_READ;
    }
    if (opflags & DBGRF_BOF_CREATE) {
      if (!(opflags & DBGRF_BOF_RDWR)) kgesec1(gp, dbgc_fac(ctx), DBGRF_ERR_FLAGS, KGE_NUM(opflags));
      create = 1;
    }
    if (opflags & DBGRF_BOF_SYNC) access |= DBGRF_BAM_SYNC;
    if (opflags & DBGRF_BOF_NFSCHK) access |= DBGRF_BAM_NFSCHK;
    if (!access) kgesec1(gp, dbgc_fac(ctx), DBGRF_ERR_FLAGS, KGE_NUM(opflags));
    dbgrfof_open_file(ctx, fd, fl, create, 0, access, bsize, bcount);
  });
  if (!err) return 1;
  int newest = kgegec(gp, 1);
  if (newest != DBGRF_ERR_STILLOPEN) dbgrfaf_abort_file(ctx, fd);
  if (newest == DBGRF_ERR_NOFILE) {
    kge::drop_to(gp, before);
    kgerec2(gp, dbgc_fac(ctx), DBGRF_ERR_SIZEMISS, KGE_STR(fd->path), KGE_NUM(0));
  } else {
    kgerec2(gp, dbgc_fac(ctx), DBGRF_ERR_BOPEN, KGE_STR(fd->path), KGE_NUM(0));
  }
  return 0;
}

int dbgrfrbf_read_block_file(dbgc *ctx, filedesc *fd, uint32_t blockno, uint32_t *blocks,
                             void *buf, uint32_t *bufsize) {
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (!is_open(fd) || !(fd->opflags & (DBGRF_BOF_READ | DBGRF_BOF_RDWR)) ||
        fd->access != DBGRF_ACCESS_BLOCK)
      raise_notopen(ctx, fd);
    uint32_t bytes = byte_count(fd, *blocks, *bufsize);
    slerc rec;
    int ok;
    {
      dbgr_wait w(gp, &kgsms::dbgrf_block_file_read_wait_event_, kWaitForever, kReadLabel);
      ok = sdbgrfbibf_io_block_file(&rec, &fd->bds, blockno, bytes, buf, 1, nullptr);
    }
    if (!ok) dbgr_signal_rec(ctx, &rec);
    *bufsize = bytes;
    uint32_t whole = whole_blocks(bytes, fd->bds.bsize);
    if (whole != *blocks)
      kgesec2(gp, dbgc_fac(ctx), DBGRF_ERR_SHORTRB, KGE_NUM(*blocks), KGE_NUM(whole));
  });
  if (!err) return 1;
  if (kgegec(gp, 1) == DBGRF_ERR_EOF) {
    sdbgrfbdb_dump_blockds(ctx, &fd->bds);
    kgesoftnmierr(gp, dbgc_fac(ctx), "dbgrfrbf_1", 3, KGE_STR(fd->path), KGE_NUM(blockno),
                  KGE_NUM(*blocks));
  }
  kgerec3(gp, dbgc_fac(ctx), DBGRF_ERR_READ, KGE_STR("block"), KGE_STR(fd->path), KGE_NUM(0));
  return 0;
}

int dbgrfrmb_read_many_blocks(dbgc *ctx, filedesc *fd, uint32_t n, const uint32_t *blocknos, void *const *bufs) {
  if (!is_open(fd) || !(fd->opflags & (DBGRF_BOF_READ | DBGRF_BOF_RDWR)) || fd->access != DBGRF_ACCESS_BLOCK)
    return 0;
  dbgr_wait w(ctx->gp, &kgsms::dbgrf_block_file_read_wait_event_, kWaitForever, kReadLabel);
  return sdbgrfbrmb_read_many_blocks(&fd->bds, n, blocknos, bufs);
}

int dbgrfsar_start_read(dbgc *, filedesc *fd, uint32_t blockno, uint32_t blocks, void *buf, sdbgrfb_aread *ar) {
  if (!is_open(fd) || !(fd->opflags & (DBGRF_BOF_READ | DBGRF_BOF_RDWR)) || fd->access != DBGRF_ACCESS_BLOCK)
    return 0;
  return sdbgrfbsar_start_read(&fd->bds, blockno, blocks, buf, ar);
}

int dbgrfcar_collect_read(dbgc *ctx, sdbgrfb_aread *ar) {
  if (!ar->busy) return 0;
  dbgr_wait w(ctx->gp, &kgsms::dbgrf_block_file_read_wait_event_, kWaitForever, kReadLabel);
  return sdbgrfbcar_collect_read(ar);
}

int dbgrfwmr_write_many_runs(dbgc *ctx, filedesc *fd, uint32_t n, const uint32_t *blocknos, const uint32_t *counts,
                             void *const *bufs) {
  kgsmp *gp = ctx->gp;
  sdbgrfb_run state[DBGRF_MANY_BLOCKS];
  int r = -1;
  if (n >= 2 && n <= DBGRF_MANY_BLOCKS && is_open(fd) && (fd->opflags & DBGRF_BOF_RDWR) &&
      fd->access == DBGRF_ACCESS_BLOCK) {
    dbgr_wait w(gp, &kgsms::dbgrf_block_file_write_wait_event_, kWaitForever, kWriteLabel);
    r = sdbgrfbmio_many_io(&fd->bds, n, blocknos, counts, bufs, 1, state);
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (r >= 0 && state[i].state == SDBGRFB_RUN_DONE) continue;
    if (r >= 0 && state[i].state == SDBGRFB_RUN_FAILED) {
      // As the one write would have failed: not tried again.
      slerc rec;
      dbgr_rec(&rec, DBGRF_ERR_OSWRITE, state[i].err, 11);
      dbgc_protect(ctx, [&] { raise_write(ctx, &rec, state[i].err == ENOSPC); });
      return write_failed(ctx, fd);
    }
    uint32_t blocks = counts[i], size = counts[i] * fd->bds.bsize;
    if (!dbgrfwbf_write_block_file(ctx, fd, blocknos[i], &blocks, bufs[i], &size)) return 0;
  }
  return 1;
}

int dbgrfwbf_write_block_file(dbgc *ctx, filedesc *fd, uint32_t blockno, uint32_t *blocks,
                              const void *buf, uint32_t *bufsize) {
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (!is_open(fd) || !(fd->opflags & DBGRF_BOF_RDWR) || fd->access != DBGRF_ACCESS_BLOCK)
      raise_notopen(ctx, fd);
    uint32_t bytes = byte_count(fd, *blocks, *bufsize);
    slerc rec;
    int devfull = 0;
    int ok;
    {
      dbgr_wait w(gp, &kgsms::dbgrf_block_file_write_wait_event_, kWaitForever,
                  kWriteLabel);
      ok = sdbgrfbibf_io_block_file(&rec, &fd->bds, blockno, bytes, const_cast<void *>(buf), 0,
                                    &devfull);
    }
    if (!ok) raise_write(ctx, &rec, devfull != 0);
    *bufsize = bytes;
    uint32_t whole = whole_blocks(bytes, fd->bds.bsize);
    if (whole != *blocks)
      kgesec2(gp, dbgc_fac(ctx), DBGRF_ERR_SHORTWB, KGE_NUM(*blocks), KGE_NUM(whole));
  });
  return err ? write_failed(ctx, fd) : 1;
}

}  // extern "C"
