// Disk-file layer, Linux half: identification of a file by name, open and
// close, and what an open descriptor may do.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

namespace {

// A sleep hook in g_faults replaces the real delay, so the retries in skgfofi need not take real
// time.
void ssleep(unsigned sec) {
  if (g_faults && g_faults->sleep) g_faults->sleep(sec);
  else sleep(sec);
}

}  // namespace

extern "C" {

// Returns 1 when the file is identified, 2 when it does not exist, 5 when its size is not a
// multiple of the block size, and 4 for other failures. Only 1 and 5 leave the fib filled in and
// sealed.
int skgfifi(slerc *se, skgfrctx *ctx, skgffib *fib, const char *name, size_t namelen) {
  SKGFR_TRC(ctx, "skgfifi(se=0x%lx, ctx=0x%lx, fib=0x%lx, fname=%.*s)\n", P(se), P(ctx), P(fib),
            int(namelen), name);
  if (!file_call_start(se, fib, name, namelen, false, 2)) return 4;
  // Zero means that the caller does not know the block size, and it is then read from the header
  // unless SKGF_FIB_NOHDR is set.
  const uint32_t lbs = fib->lblksiz;
  struct stat st;
  if (stat(fib->fname, &st) != 0) {
    int err = errno;
    sskgfr_err(se, 27037, err, 3);
    return err == ENOENT ? 2 : 4;
  }
  if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    sskgfr_err(se, 27037, 0, 5);
    return 4;
  }
  char named[513];
  snprintf(named, sizeof named, "%s", fib->fname);
  fib->pblksiz = sector_size(se, ctx, named);
  // sector_size reports failure through se, so se is tested rather than the returned size.
  if (se->slercoer) return 4;
  const bool dev = isdev(st.st_mode);
  int result = 1;
  int32_t rsz;
  if (dev) {
    rsz = lbs ? int32_t(lbs) : skgfr_get_read_blk_size(fib->fname, fib->fnamelen);
  } else if (lbs == 0) {
    rsz = skgfr_get_read_blk_size(fib->fname, fib->fnamelen);
  } else {
    rsz = int32_t(lbs);
    // 20000 bytes in blocks of 8192 leave 3616 over. This is recorded, but the work goes on and
    // counts whole blocks.
    if (uint64_t(st.st_size) % lbs) {
      sskgfr_err(se, 27046, 0, 1);
      result = 5;
    }
  }
  if (rsz == -1) {
    sskgfr_err(se, 27096, 0, 27096, 1);
    return 4;
  }
  snprintf(fib->sys.devid, sizeof fib->sys.devid, "%llu", (unsigned long long)st.st_dev);
  fib->serr = 0;
  fib->maxvec = 16;
  const int direct = skgfr_cfsdirectio(ctx, fib->fname);
  int fd = sopen(fib->fname, O_RDONLY | direct);
  if (fd < 0) {
    int err = errno;
    sskgfr_err(se, 27041, err, 2);
    if (err == EMFILE) skgfdfdtr(ctx);
    return 4;
  }
  // The mount options matter just for regular files on NFS, and SKGF_FIB_NONFSCHK turns the check
  // off.
  if (S_ISREG(st.st_mode) && !(fib->fibflags & SKGF_FIB_NONFSCHK) &&
      uint32_t(sskgfr_fstype(fd)) == kNfsMagic &&
      !skgfrnfschk(se, ctx, fib->fname, uint64_t(st.st_dev), fib->ftype)) {
    quietclose(fd);
    return 4;
  }
  const bool hdr = !(fib->fibflags & SKGF_FIB_NOHDR);
  if (hdr) {
    uint64_t devsize = dev ? skgfgrs(fd, 1) : 0;
    if (lbs == 0) {
      if (lseek64(fd, 0, SEEK_SET) < 0) {
        sskgfr_err(se, 27043, errno, 2);
        quietclose(fd);
        return 4;
      }
      Work w;
      if (!w.alloc(size_t(rsz))) {
        sskgfr_err(se, 27047, errno, 1);
        quietclose(fd);
        return 4;
      }
      size_t done = 0;
      if (sskgfr_pio(fd, w.p, size_t(rsz), -1, false, &done) != rsz) {
        sskgfr_err(se, 27047, errno, 1);
        quietclose(fd);
        return 4;
      }
      if (fib->ftype == SKGF_FT_SWAPPED) skgfrbcvt(ctx, w.p, 0);
      if (!wholeold(fd, w, size_t(rsz), fib->ftype == SKGF_FT_SWAPPED, ctx)) {
        sskgfr_err(se, 27047, errno, 1);
        quietclose(fd);
        return 4;
      }
      // The conversion comes before validation because the block size is taken from offset 20
      // afterwards.
      if (sskgfr_get32(w.p, 4) <= kMaxBlk) skgfrhblk_cvtpre10(ctx, w.p);
      if (!sskgfr_hdrvalid(w.p)) {
        sskgfr_err(se, 27048);
        quietclose(fd);
        return 4;
      }
      fib->sys.blk1off = sskgfr_get32(w.p, 20);
      // The counts get fixed values here and are not worked out from the file size.
      fib->filsiz = 0;
      fib->sys.lastblk = 2;
    } else {
      fib->sys.blk1off = lbs;
      if (dev) {
        devblocks(fib, devsize, lbs);
      } else {
        int64_t n = int64_t(uint64_t(st.st_size) / lbs);
        // The header takes one block: 81920 bytes in blocks of 8192 give lastblk 10 and filsiz 9.
        // A file with nothing but its header gets -1 for both.
        if (n == 1) {
          fib->sys.lastblk = fib->filsiz = -1;
        } else {
          fib->sys.lastblk = int32_t(n);
          fib->filsiz = int32_t(n - 1);
        }
      }
    }
  } else {
    fib->sys.blk1off = 0;
    if (lbs == 0 || dev) {
      fib->sys.lastblk = -1;
      fib->filsiz = 1;
    } else {
      // With no header, all blocks hold data and the two counts are equal.
      fib->sys.lastblk = fib->filsiz = int32_t(uint64_t(st.st_size) / lbs);
    }
  }
  if (close(fd) != 0) {
    sskgfr_err(se, 27045, errno, 2);
    return 4;
  }
  // Cleared first so that a flag from an earlier identification does not linger.
  fib->fibflags &= uint8_t(~SKGF_FIB_NODIRECT);
  if (!direct && !dev) fib->fibflags |= SKGF_FIB_NODIRECT;
  fib->sys.uftype = st.st_mode;
  // skgfofi refuses a fib without this seal, so it is set once the fields are filled and the
  // descriptor is closed.
  fib->sys.seal = SKGF_SEAL;
  if (sskgfr_tracing(ctx)) skgftfb(ctx, fib);
  return result;
}

// Tests asynchronous I/O on fd with one real 512-byte read at offset 0. Returns 1 if it completes
// without error, otherwise 0.
int skgfr_chkasynciov(skgfrctx *ctx, int fd) {
  // The wait below takes whatever event comes first, so requests already pending in the context
  // could be mistaken for the probe.
  if (ctx->aiopend) return 0;
  // Heap-held: the kernel may still own them if the wait fails.
  struct Probe {
    struct iocb cb;
    struct iovec v;
  };
  Probe *pr = new Probe{};
  void *buf = aligned_alloc(512, 512);
  // Aligned to 512 bytes because fd may be open for direct I/O.
  if (!buf) {
    delete pr;
    return 0;
  }
  pr->v.iov_base = buf;
  pr->v.iov_len = 512;
  io_prep_preadv(&pr->cb, fd, &pr->v, 1, 0);
  pr->cb.data = &pr->cb;
  struct iocb *list[1] = {&pr->cb};
  int r = io_submit(ctx->aioctx, 1, list);
  if (r != 1) {
    // libaio returns the error as a negative number and does not set errno. A result of 0 means
    // nothing was queued and is treated as EAGAIN.
    errno = r < 0 ? -r : EAGAIN;
    SKGFR_TRC(ctx, "skgfr_chkasynciov:io_submit failed errno=%d\n", errno);
    free(buf);
    delete pr;
    return 0;
  }
  struct io_event ev;
  do {
    struct timespec t = {10, 0};
    r = io_getevents(ctx->aioctx, 1, 1, &ev, &t);
  } while (r == 0 || r == -EINTR);
  if (r < 0) {
    errno = -r;
    SKGFR_TRC(ctx, "skgfr_chkasynciov:io_getevents failed errno=%d\n", errno);
    return 0;  // the request may still be in flight: its memory stays
  }
  // res is unsigned, so the cast is needed to see a negative error code. A short read still
  // passes.
  bool ok = r == 1 && ev.data == &pr->cb && long(ev.res) >= 0;
  free(buf);
  delete pr;
  return ok ? 1 : 0;
}

void skgfcfi(slerc *se, skgfrctx *ctx, skgfiov *iov) {
  SKGFR_TRC(ctx, "skgfcfi(se=0x%lx, ctx=0x%lx, iov=0x%lx, fd=%d)\n", P(se), P(ctx), P(iov), iov->sys.fd);
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 2, iov->sys.seal);
    return;
  }
  // With requests pending, the descriptor stays open and the iov stays sealed, so the caller can
  // close again later.
  if (iov->sys.aiopend) {
    iov->ivflags |= 1;
    sskgfr_err(se, 27073, 0, uint32_t(iov->sys.aiopend));
    return;
  }
  // As skgfsync: the blocks and the size reach the disk, the times need not.
  if (!(iov->sys.syncflags & (4 | 8 | SKGF_SYNC_NOCLOSE))) {
    if (int e = sskgfr_fdatasync(iov->sys.fd)) sskgfr_err(se, 27052, e, 1);
  }
  int r = close(iov->sys.fd);
  int err = errno;
  // The descriptor is gone even when close reports an error; keeping it
  // would let a later close hit a reused descriptor.
  ctx->nopen--;
  iov->sys.fd = 0;
  iov->sys.seal = 0;
  if (r != 0) sskgfr_err(se, 27045, err, 3);
}

void skgfsync(slerc *se, skgfrctx *ctx, skgfiov *iov) {
  SKGFR_TRC(ctx, "skgfsync(se=0x%lx, ctx=0x%lx, iov=0x%lx)\n", P(se), P(ctx), P(iov));
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 3, iov->sys.seal);
    return;
  }
  // A block file is read back by block: its times need not reach the disk.
  if (!(iov->sys.syncflags & (4 | 8))) {
    if (int e = sskgfr_fdatasync(iov->sys.fd)) sskgfr_err(se, 27052, e, 2);
  }
}

// Works the limits out again for an open iov. If it is not open or has requests pending, its
// present maxaio is returned unchanged.
uint32_t sskgfr_aio_recaps(skgfrctx *ctx, skgfiov *iov, uint32_t maxaio) {
  if (iov->sys.seal != SKGF_SEAL || iov->sys.fd <= 0 || !iov->fib || iov->sys.aiopend) return iov->maxaio;
  set_caps(ctx, iov, iov->sys.fd, isdev(iov->fib->sys.uftype), (iov->sys.caps & SKGF_CAP_DIRECT) != 0, maxaio, -1);
  return iov->maxaio;
}

void skgfofi(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, uint32_t maxaio,
             uint32_t flags) {
  SKGFR_TRC(ctx, "skgfofi(se=0x%lx, ctx=0x%lx, fib=0x%lx, iov=0x%lx, inmaxaio=%d, flags=0x%x)\n",
            P(se), P(ctx), P(fib), P(iov), int(maxaio), flags);
  slercClear(se);
  if (fib->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 1, fib->sys.seal);
    return;
  }
  // The low 16 bits of serr count the opens still to be refused: 3 makes three calls fail and lets
  // the fourth through. 0xffff is never counted down and refuses for good.
  if ((fib->serr & 0xffff) && !(fib->fibflags & SKGF_FIB_SERRREAD)) {
    if ((fib->serr & 0xffff) != 0xffff) fib->serr--;
    sskgfr_err(se, 27051, 0, 1);
    return;
  }
  if (ctx->nopen == ctx->maxopen) {
    sskgfr_err(se, 27077);
    return;
  }
  const bool dev = isdev(fib->sys.uftype);
  // The header block is not part of filsiz, so it is added when the file is held against the block
  // limit.
  const int64_t h = (fib->fibflags & SKGF_FIB_NOHDR) ? 0 : 1;
  uint64_t m;
  if (fib->lblksiz && !dev && fib->filsiz != -1 && blklimit(ctx, fib->lblksiz, &m)) {
    int64_t need = int64_t(fib->filsiz) + h;
    // With filsiz 9 and a header, 10 blocks are needed, so a limit of 8 is refused. 0xFFFFFFFF
    // stands for no limit.
    if (m != 0xFFFFFFFFull && int64_t(m) < need) {
      sskgfr_err(se, 27092, 0, uint32_t(m), uint32_t(need));
      return;
    }
  }
  int oflags = (flags & 0x2) ? O_RDWR : O_RDONLY;
  if (flags & 0xC) oflags |= O_SYNC;
  if ((flags & 0x40) && dev) oflags |= O_NONBLOCK;
  if (iov->sys.seal == SKGF_SEAL && iov->sys.fd) {
    skgfcfi(se, ctx, iov);
    if (se->slercoer == 27045) return;
    slercClear(se);
  }
  memset(&iov->sys, 0, sizeof iov->sys);
  ctx->openretries = 0;
  // The file system read for the direct-I/O choice serves the
  // asynchronous one too.
  int64_t fstype;
  const int direct = cfsdirectio_fs(ctx, fib->fname, &fstype);
  int fd = sopen(fib->fname, oflags | direct);
  // EIO may pass, so the open is tried up to five more times, a second apart. Other errors fail at
  // once.
  while (fd < 0 && errno == EIO && ctx->openretries < 5) {
    ctx->openretries++;
    ctx->openerrno = errno;
    ssleep(1);
    fd = sopen(fib->fname, oflags | direct);
  }
  if (fd < 0) {
    int err = errno;
    sskgfr_err(se, 27041, err, 3);
    if (err == EMFILE) skgfdfdtr(ctx);
    return;
  }
  if (ctx->openretries) {
    SKGFR_CBTRC(ctx, "skgfr Open: errno = %d, attempts = %ld \n", ctx->openerrno, long(ctx->openretries));
    ctx->openretries = 0;
    ctx->openerrno = 0;
  }
  // sopen opened it close-on-exec.
  ctx->nopen++;
  iov->fib = fib;
  iov->ivflags = flags;
  iov->sys.fd = fd;
  iov->sys.syncflags = ((flags & 0xC) || dev) ? 4 : 0;
  iov->sys.offset = -1;
  if (flags & 0x20) fib->sys.sysflags &= ~1u;
  set_caps(ctx, iov, fd, dev, direct, maxaio, fstype);
  // Set last, because the other calls take a sealed iov to have a valid descriptor and settings.
  iov->sys.seal = SKGF_SEAL;
  if (sskgfr_tracing(ctx)) skgftiv(ctx, iov);
}

// Brings the block counts in the fib up to date with the present size of the file or device.
void skgfrfb(slerc *se, skgfrctx *ctx, skgffib *fib) {
  SKGFR_TRC(ctx, "skgfrfb(se=0x%lx, ctx=0x%lx, fib=0x%lx)\n", P(se), P(ctx), P(fib));
  slercClear(se);
  struct stat st;
  if (!fibstat(se, fib, &st, 8, 4, 10)) return;
  const uint32_t lbs = fib->lblksiz;
  const bool dev = isdev(st.st_mode);
  // An odd size is reported through se, yet the counts are still updated from the whole blocks.
  // lblksiz is the divisor throughout, so it must not be 0 here.
  if (!dev && uint64_t(st.st_size) % lbs) sskgfr_err(se, 27046, 0, 3);
  if (fib->fibflags & SKGF_FIB_NOHDR) {
    // A device without a header keeps the counts it had.
    if (!dev) fib->sys.lastblk = fib->filsiz = int32_t(uint64_t(st.st_size) / lbs);
  } else {
    int fd = sopen(fib->fname, O_RDONLY | skgfr_cfsdirectio(ctx, fib->fname));
    if (fd < 0) {
      sskgfr_err(se, 27041, errno, 5);
      return;
    }
    if (dev) {
      uint64_t s = skgfgrs(fd, 1);
      // The size could not be found, so both counts are marked unknown with -1.
      if (s == 0) {
        fib->sys.lastblk = fib->filsiz = -1;
      } else {
        int64_t n = int64_t(s / lbs);
        fib->filsiz = int32_t(n - 1);
        fib->sys.lastblk = int32_t(n);
      }
    } else {
      int64_t n = int64_t(uint64_t(st.st_size) / lbs);
      // Unlike skgfifi, a file of a single block gets filsiz 0 and lastblk 1 here, not -1.
      fib->filsiz = int32_t(n - 1);
      fib->sys.lastblk = int32_t(n);
    }
    if (close(fd) != 0) sskgfr_err(se, 27045, errno, 5);
  }
  if (sskgfr_tracing(ctx)) skgftfb(ctx, fib);
}

}  // extern "C"
