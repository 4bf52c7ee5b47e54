// Disk-file layer, Linux half: create (with its path), create-and-open,
// resize and delete.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

namespace {

// Asks the fault hook first: a non-zero answer becomes errno and no directory is made, so the
// caller reads errno just as after mkdir(2).
int smkdir(const char *path, mode_t mode) {
  if (g_faults && g_faults->mkdir) {
    if (int err = g_faults->mkdir(path)) {
      errno = err;
      return -1;
    }
  }
  sskgfr_pc_point('M', -1, path);
  return mkdir(path, mode);
}

}  // namespace

extern "C" {

// Resolves one level of link. The answer 0 has two meanings that callers must tell apart by se:
// with slercoer clear the path is absent or no link, with slercoer set the link could not be read
// or its target does not fit in out.
int skgfr_getsoftlinkname(skgfrctx *, slerc *se, const char *path, char *out, size_t room) {
  se->slercoer = 0;
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  char t[513];
  ssize_t n = readlink(path, t, 512);
  if (n < 0) {
    sskgfr_err(se, 27037, errno, 7);
    return 0;
  }
  // readlink writes no terminator; asking for 512 bytes keeps the last one of t free for it.
  t[n] = '\0';
  if (t[0] == '/') {
    if (size_t(n) >= room) {
      sskgfr_err(se, 27036, 0, 51);
      return 0;
    }
    memcpy(out, t, size_t(n) + 1);
    return 1;
  }
  // A relative target counts from the directory of the link, so that directory with its slash goes
  // in front. For "/a/b/l" pointing to "../c", dlen is 5 and the result is "/a/b/../c". A path
  // without a slash gives dlen 0 and the target alone.
  const char *slash = strrchr(path, '/');
  size_t dlen = slash ? size_t(slash - path) + 1 : 0;
  if (dlen + size_t(n) + 1 >= 513 || dlen + size_t(n) >= room) {
    sskgfr_err(se, 27036, 0, 51);
    return 0;
  }
  memmove(out, path, dlen);
  memcpy(out + dlen, t, size_t(n) + 1);
  return 1;
}

// Makes the directories above path; what follows the last slash is cut off and not created. se is
// written only when a mkdir fails and is not cleared here, so the caller must pass it clear if it
// tests it afterwards.
void skgfr_create_path(skgfrctx *, slerc *se, const char *path, size_t pathlen) {
  char p[513];
  size_t n = std::min<size_t>(pathlen, 512);
  memcpy(p, path, n);
  p[n] = '\0';
  char *slash = strrchr(p, '/');
  if (!slash) return;
  slash[1] = '\0';
  // Only a probe. Opening an existing directory for writing fails with EISDIR, which the ENOENT
  // test below takes as nothing to do; ENOENT alone means that a level is missing.
  int fd = sopen(p, O_RDWR);
  if (fd >= 0) {
    close(fd);
    return;
  }
  if (errno != ENOENT) return;
  size_t len = strlen(p);
  // Starting at 1 passes over the root slash, and a doubled slash is skipped as well. For "/a/b/f"
  // p is "/a/b/", so "/a" is made at i = 2 and "/a/b" at i = 4. EEXIST is no failure, since the
  // upper levels are usually there.
  for (size_t i = 1; i < len; i++) {
    if (p[i] != '/' || p[i - 1] == '/') continue;
    p[i] = '\0';
    int r = smkdir(p, 0750);
    int err = errno;
    p[i] = '/';
    if (r != 0 && err != EEXIST) {
      sskgfr_err(se, 27054, err);
      return;
    }
  }
}

// Creates a file, or prepares an existing device or linked file, and leaves it closed; the outcome
// is in se alone. Flag 0x1 leaves out the header block, 0x4 makes missing directories, 0x8 follows
// one soft link. nblocks does not count the header, and -1 means that the size is left as it is.
void skgfrcre(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype,
              uint32_t blksz, int32_t nblocks, uint32_t flags) {
  SKGFR_TRC(ctx, "skgfrcre(se=0x%lx, ctx=0x%lx, fname=%.*s, ftype=%d, lblksiz=%d, nblocks=%d)\n",
            P(se), P(ctx), int(namelen), name, ftype, int(blksz), nblocks);
  slercClear(se);
  if (blksz == 0 || blksz % 512 || blksz > kMaxBlk) {
    sskgfr_err(se, 27035, 0, blksz, 1);
    return;
  }
  char path[513], tgt[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 1);
    return;
  }
  const char *target = path;
  bool linked = false;
  // A path that is no link goes on under its own name; only a set slercoer ends the call. A link
  // whose target does not exist yet leads to the target being created.
  if (flags & 0x8) {
    if (skgfr_getsoftlinkname(ctx, se, path, tgt, sizeof tgt)) {
      target = tgt;
      linked = true;
    } else if (se->slercoer) {
      return;
    }
  }
  struct stat st;
  bool newfile = false, dev = false;
  // Three cases go on: nothing there, a device, or a regular file reached through a followed link.
  // A regular file named directly is refused, so its contents are not overwritten.
  if (stat(target, &st) != 0) {
    if (errno != ENOENT) {
      sskgfr_err(se, 27037, errno, 1);
      return;
    }
    newfile = true;
  } else if (isdev(st.st_mode)) {
    dev = true;
  } else if (!(S_ISREG(st.st_mode) && linked)) {
    sskgfr_err(se, 27038, 0, 1);
    return;
  }
  Work w;
  if (!w.alloc(blksz)) {
    sskgfr_err(se, 27044, errno, 1);
    return;
  }
  // Blocks taken by the header; each size and offset below adds it to nblocks.
  const int64_t h = (flags & 0x1) ? 0 : 1;
  int fd = -1;
  bool created = false;
  // Removes the target only if this call created it, so a device or an existing linked file
  // outlives a failure. A negative fd means there is nothing to close.
  auto fail = [&](int32_t code, int err, uint32_t w0 = 0) {
    sskgfr_err(se, code, err, w0);
    if (fd >= 0) quietclose(fd);
    if (created) unlink(target);
  };
  if (newfile) {
    // A limit below what the file needs (the header counts) is an error,
    // also when it is below one block.
    uint64_t m;
    if (blklimit(ctx, blksz, &m)) {
      // With a header 100 blocks need 101, so a limit of 100 blocks is refused. Unsized, the
      // header alone has to fit.
      int64_t need = nblocks == -1 ? h : int64_t(nblocks) + h;
      if (int64_t(m) < need) {
        sskgfr_err(se, 27039, 0, 3);
        return;
      }
    }
    // O_EXCL closes the gap after the stat above: a file that has appeared since then gives EEXIST
    // and is reported as already existing instead of being opened.
    const int cflags = O_CREAT | O_EXCL | O_RDWR | O_SYNC;
    fd = sopen(target, cflags, 0660);
    if (fd < 0) {
      if (errno == EEXIST) {
        sskgfr_err(se, 27038, errno, 2);
        return;
      }
      // Missing directories are made only on request and only for ENOENT, and the open is then
      // tried once more.
      if (!(flags & 0x4) || errno != ENOENT) {
        sskgfr_err(se, 27040, errno);
        return;
      }
      skgfr_create_path(ctx, se, target, strlen(target));
      if (se->slercoer) return;
      fd = sopen(target, cflags, 0660);
      if (fd < 0) {
        sskgfr_err(se, errno == EEXIST ? 27038 : 27040, errno, errno == EEXIST ? 2 : 0);
        return;
      }
    }
    // Set only after the exclusive open has succeeded, because from here on fail unlinks the
    // target.
    created = true;
    // The earlier stat failed for a new file, so st has to be filled here; the header takes its
    // mode from it.
    if (fstat(fd, &st) != 0) return fail(27037, errno, 2);
    // The file exists by now, so it is opened again without O_CREAT and O_EXCL, which would fail.
    // If this open fails, fd is negative and fail only unlinks.
    if (skgfr_cfsdirectiofd(ctx, fd)) {
      close(fd);
      fd = sopen(target, O_DIRECT | O_RDWR | O_SYNC);
      if (fd < 0) return fail(27040, errno);
    }
  } else {
    fd = sopen(target, O_RDWR | O_SYNC);
    if (fd < 0) {
      int err = errno;
      sskgfr_err(se, 27041, err, 1);
      if (err == EMFILE) skgfdfdtr(ctx);
      return;
    }
    // A device cannot be grown, so its last wanted block is read to show that it is there. With
    // 100 blocks of 8192 and a header the read is at 8192 * 100 = 819200. Zero blocks without a
    // header would give a negative offset and are left out.
    if (dev && !linked && nblocks != -1 && int64_t(nblocks) - 1 + h >= 0) {
      size_t done = 0;
      int64_t off = int64_t(blksz) * (int64_t(nblocks) - 1 + h);
      if (sskgfr_pio(fd, w.p, blksz, off, false, &done) != ssize_t(blksz))
        return fail(27042, 0, 1);
    }
  }
  if (h) {
    // Not sizing the file records the blocks it already has, not -1.
    int64_t count = nblocks;
    if (nblocks == -1) {
      // One block is taken off for the header: 1048576 bytes in blocks of 8192 are 128 blocks, so
      // 127 are recorded. Less than one whole block is recorded as 0.
      uint64_t have = newfile ? 0 : dev ? skgfgrs(fd, 1) : uint64_t(st.st_size);
      count = have / blksz > 0 ? int64_t(have / blksz) - 1 : 0;
    }
    sskgfr_put32(w.p, 32, st.st_mode);
    // The write below passes -1 instead of an offset, so it depends on the file position being set
    // to the start here.
    if (lseek64(fd, 0, SEEK_SET) < 0) return fail(27043, errno, 1);
    sskgfr_fillhdr(se, ctx, w.p, uint32_t(count), blksz, ftype, 2);
    if (se->slercoer) {
      int err = se->slercerrno;
      return fail(27044, err, 2);
    }
    size_t done = 0;
    if (sskgfr_pio(fd, w.p, blksz, -1, true, &done) != ssize_t(blksz)) return fail(27044, errno, 3);
  }
  // The size is set after the header is written: 100 blocks of 8192 with a header make 827392
  // bytes. Growing leaves a hole that reads as zeros; a longer linked file is cut. Devices have no
  // length to set.
  if (!dev && nblocks != -1 && ftruncate64(fd, int64_t(blksz) * (int64_t(nblocks) + h)) != 0)
    return fail(27044, errno, 4);
  // fd is reset before the result is tested, as otherwise fail would close the same number twice.
  // A failed close also removes a newly created file.
  int r = close(fd);
  fd = -1;
  if (r != 0) return fail(27045, errno, 1);
}

namespace {

// Direct I/O as skgfr_cfsdirectiofd decides it for a regular file opened
// already, from its file system's magic (known: fstatfs answered).
bool direct_on(const skgfrctx *ctx, bool known, uint32_t fstype) {
  // An unanswered fstatfs or a FUSE file system rules direct I/O out even when SKGFR_DIRECT asks
  // for it. NFS gets it by that flag or in cluster mode.
  return known && fstype != kFuseMagic &&
         ((ctx->flags & SKGFR_DIRECT) || fstype == kDirectFsMagic ||
          ((ctx->flags & SKGFR_CLUSTER) && fstype == kNfsMagic));
}

// fib and iov of a regular file without a header block, opened on fd with
// skgfofi's flags: what skgfifi and skgfofi leave in them.
void seal_opened(skgfrctx *ctx, skgffib *fib, skgfiov *iov, int fd, const struct stat &st, bool direct,
                 int32_t nblocks, uint32_t maxaio, uint32_t flags, int64_t fstype) {
  // A regular file answers no sector size of its own.
  int64_t sim = 0;
  // 512 stands unless the parameter is found and is not zero.
  fib->pblksiz = sskgfr_getnum(ctx, "_simulate_disk_sectorsize", &sim, 0, 0) && sim ? uint32_t(sim) : 512;
  // Kept as decimal text; skgfr_get_free_storage_space turns it back into a number with strtoull.
  snprintf(fib->sys.devid, sizeof fib->sys.devid, "%llu", (unsigned long long)st.st_dev);
  fib->serr = 0;
  fib->maxvec = 16;
  fib->sys.blk1off = 0;
  // Without a header the last block and the file size are the same number; skgfrsz sets lastblk
  // one higher when there is a header.
  fib->sys.lastblk = fib->filsiz = nblocks;
  // Cleared first, so that a bit left from earlier use of the fib does not outlast a direct open.
  fib->fibflags &= uint8_t(~SKGF_FIB_NODIRECT);
  if (!direct) fib->fibflags |= SKGF_FIB_NODIRECT;
  fib->sys.uftype = st.st_mode;
  fib->sys.seal = SKGF_SEAL;
  // This also wipes the iov's seal, which is put back only after the descriptor and capabilities
  // are filled in. The file counts in nopen from here, so nothing after this point may fail
  // without undoing that.
  memset(&iov->sys, 0, sizeof iov->sys);
  ctx->nopen++;
  iov->fib = fib;
  iov->ivflags = flags;
  iov->sys.fd = fd;
  iov->sys.syncflags = (flags & 0xC) ? 4 : 0;
  iov->sys.offset = -1;
  if (flags & 0x20) fib->sys.sysflags &= ~1u;
  set_caps(ctx, iov, fd, false, direct, maxaio, fstype);
  iov->sys.seal = SKGF_SEAL;
  if (sskgfr_tracing(ctx)) {
    skgftfb(ctx, fib);
    skgftiv(ctx, iov);
  }
}

}  // namespace

// Creates and opens in one step, for files without a header only. On 1 the iov holds the open
// descriptor; on 0 the reason is in se and a file created here has been removed again.
int skgfrcreo(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, const char *name, size_t namelen,
              int32_t nblocks, uint32_t maxaio, uint32_t flags) {
  SKGFR_TRC(ctx,
            "skgfrcreo(se=0x%lx, ctx=0x%lx, fib=0x%lx, iov=0x%lx, fname=%.*s, nblocks=%d, maxaio=%u, flags=0x%x)\n",
            P(se), P(ctx), P(fib), P(iov), int(namelen), name, nblocks, maxaio, flags);
  if (nblocks == -1) nblocks = 0;   // not sized
  const uint32_t lbs = fib->lblksiz;
  // Required are a block size, SKGF_FIB_NOHDR in the fib and, with -1 already turned into 0, a
  // count that is not negative.
  if (!file_call_start(se, fib, name, namelen, lbs == 0 || !(fib->fibflags & SKGF_FIB_NOHDR) || nblocks < 0, 3))
    return 0;
  uint64_t m;
  if (blklimit(ctx, lbs, &m) && int64_t(m) < int64_t(nblocks)) {
    sskgfr_err(se, 27039, 0, 5);
    return 0;
  }
  // skgfrpini sets maxopen to -1 while nopen starts at 0, so there is no limit until skgfrofl sets
  // one.
  if (ctx->nopen == ctx->maxopen) {
    sskgfr_err(se, 27077);
    return 0;
  }
  // O_EXCL: never a file that is there already, nor one a link names.
  int fd = sopen(fib->fname, O_CREAT | O_EXCL | O_RDWR | ((flags & 0xC) ? O_SYNC : 0), 0660);
  if (fd < 0) {
    int err = errno;
    sskgfr_err(se, err == EEXIST ? 27038 : 27040, err, err == EEXIST ? 2 : 0);
    if (err == EMFILE) skgfdfdtr(ctx);
    return 0;
  }
  // The exclusive open proved that the file is this call's own, so each failure may unlink it.
  auto fail = [&](int32_t code, int err, uint32_t w0) {
    sskgfr_err(se, code, err, w0);
    quietclose(fd);
    unlink(fib->fname);
    return 0;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(27037, errno, 6);
  struct statfs fs;
  bool known = fstatfs(fd, &fs) == 0;
  uint32_t fstype = known ? uint32_t(fs.f_type) : 0;
  // skgfrnfschk is handed se, so a refusal only cleans up here and does not go through fail, which
  // would record another code.
  if (fstype == kNfsMagic && !(fib->fibflags & SKGF_FIB_NONFSCHK) &&
      !skgfrnfschk(se, ctx, fib->fname, uint64_t(st.st_dev), fib->ftype)) {
    quietclose(fd);
    unlink(fib->fname);
    return 0;
  }
  const bool direct = direct_on(ctx, known, fstype);
  // On Linux F_SETFL cannot change O_SYNC, so the choice made at the open stays in force.
  if (direct && fcntl(fd, F_SETFL, O_DIRECT) != 0) return fail(27040, errno, 7);
  if (nblocks && ftruncate64(fd, int64_t(lbs) * nblocks) != 0) return fail(27044, errno, 8);
  seal_opened(ctx, fib, iov, fd, st, direct, nblocks, maxaio, flags, known ? int64_t(fstype) : -1);
  return 1;
}

// A short cut for the plain case. 0 means declined, not failed: se is cleared, nothing stays open,
// and the caller is expected to go the longer way, which finds the error again if there is one.
int skgfrifo(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, const char *name, size_t namelen,
             uint32_t maxaio, uint32_t flags) {
  SKGFR_TRC(ctx, "skgfrifo(se=0x%lx, ctx=0x%lx, fib=0x%lx, iov=0x%lx, fname=%.*s, maxaio=%u, flags=0x%x)\n",
            P(se), P(ctx), P(fib), P(iov), int(namelen), name, maxaio, flags);
  const uint32_t lbs = fib->lblksiz;
  // A sealed iov with a descriptor is still in use; filling it again would lose that descriptor.
  const bool busy = iov->sys.seal == SKGF_SEAL && iov->sys.fd;
  if (!file_call_start(se, fib, name, namelen, lbs == 0 || !(fib->fibflags & SKGF_FIB_NOHDR) || busy, 2) ||
      ctx->nopen == ctx->maxopen) {
    slercClear(se);
    return 0;
  }
  // A read-only open of a FIFO would wait for a writer: such an open
  // does not wait, and the flag goes again with the direct-I/O choice.
  const bool rdonly = !(flags & 0x2);
  const int oflags = (rdonly ? O_RDONLY | O_NONBLOCK : O_RDWR) | ((flags & 0xC) ? O_SYNC : 0);
  // Direct I/O asked of every file is asked at the open; a file system
  // that refuses it (or should not have it) is sorted out below.
  bool direct = ctx->flags & SKGFR_DIRECT;
  int fd = sopen(fib->fname, oflags | (direct ? O_DIRECT : 0));
  struct stat st;
  struct statfs fs;
  // Anything but a plain regular file on a local file system, sized in
  // whole blocks within the limits, takes the two-step road, which
  // reports what is wrong.
  auto other = [&] {
    if (fd >= 0) quietclose(fd);
    // Wipes the seal and whatever else was in the system part, so no half-filled fib is left
    // behind.
    memset(&fib->sys, 0, sizeof fib->sys);
    slercClear(se);
    return 0;
  };
  // The order matters: st is read only after fstat has filled it, and fs only after fstatfs. lbs
  // is not zero here, having been checked at the start.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) % lbs ||
      fstatfs(fd, &fs) != 0 || uint32_t(fs.f_type) == kNfsMagic)
    return other();
  const uint32_t fstype = uint32_t(fs.f_type);
  const int32_t nblocks = int32_t(uint64_t(st.st_size) / lbs);
  uint64_t m;
  if (blklimit(ctx, lbs, &m) && m != 0xFFFFFFFFull && int64_t(m) < int64_t(nblocks)) return other();
  const bool want = direct_on(ctx, true, fstype);
  // Setting 0 drops O_DIRECT and O_NONBLOCK together. A read-only open always comes through here
  // to lose O_NONBLOCK; a read-write one only if direct I/O has to change.
  if ((want != direct || rdonly) && fcntl(fd, F_SETFL, want ? O_DIRECT : 0) != 0) return other();
  direct = want;
  ctx->openretries = 0;
  seal_opened(ctx, fib, iov, fd, st, direct, nblocks, maxaio, flags, int64_t(fstype));
  return 1;
}

// Resizes through a descriptor of its own. The header is rewritten with the new count before the
// size changes, and -1 rewrites the header but keeps the size.
void skgfrsz(slerc *se, skgfrctx *ctx, skgffib *fib, int32_t nblocks) {
  SKGFR_TRC(ctx, "skgfrsz(se=0x%lx, ctx=0x%lx, fib=0x%lx, nblocks=%d)\n", P(se), P(ctx), P(fib), nblocks);
  slercClear(se);
  struct stat st;
  if (!fibstat(se, fib, &st, 7, 3, 9)) return;
  const uint32_t lbs = fib->lblksiz;
  const bool dev = isdev(st.st_mode);
  const int64_t h = (fib->fibflags & SKGF_FIB_NOHDR) ? 0 : 1;
  if (!dev) {
    // A file that ends within a block is refused, also for -1; only cutting it to zero blocks is
    // allowed.
    if (nblocks != 0 && uint64_t(st.st_size) % lbs) {
      sskgfr_err(se, 27046, 0, 2);
      return;
    }
    uint64_t m;
    if (blklimit(ctx, lbs, &m)) {
      int64_t need = nblocks == -1 ? h : int64_t(nblocks) + h;
      if (int64_t(m) < need) {
        sskgfr_err(se, 27039, 0, 4);
        return;
      }
    }
  }
  int fd = sopen(fib->fname, O_RDWR | skgfr_cfsdirectio(ctx, fib->fname));
  if (fd < 0) {
    sskgfr_err(se, 27041, errno, 4);
    return;
  }
  Work w;
  // Unlike the one in skgfrcre it does not unlink, since the file was there before the call.
  auto fail = [&](int32_t code, int err, uint32_t w0) {
    sskgfr_err(se, code, err, w0);
    quietclose(fd);
  };
  if (!w.alloc(lbs)) return fail(27044, errno, 5);
  uint64_t devsize = dev ? skgfgrs(fd, 1) : 0;
  if (h) {
    fib->sys.blk1off = lbs;
    // "Leave the size" keeps the block count the file already has.
    int64_t count = nblocks;
    if (nblocks == -1) {
      // A file of 101 whole blocks is recorded as 100, the header being one of them.
      int64_t have = dev ? (devsize ? int64_t(devsize / lbs) : 0) : int64_t(uint64_t(st.st_size) / lbs);
      count = have > 0 ? have - 1 : 0;
    }
    sskgfr_put32(w.p, 32, st.st_mode);
    if (lseek64(fd, 0, SEEK_SET) < 0) return fail(27043, errno, 4);
    sskgfr_fillhdr(se, ctx, w.p, uint32_t(count), lbs, fib->ftype, 6);
    if (se->slercoer) return fail(27044, se->slercerrno, 6);
    size_t done = 0;
    if (sskgfr_pio(fd, w.p, lbs, -1, true, &done) != ssize_t(lbs)) return fail(27044, errno, 7);
  }
  if (!dev) {
    if (nblocks == -1) {
      fib->sys.lastblk = -1;
    } else {
      // The fib changes only once the truncation has succeeded. For 100 blocks and a header
      // lastblk becomes 101 and filsiz 100.
      if (ftruncate64(fd, int64_t(lbs) * (int64_t(nblocks) + h)) != 0) return fail(27059, errno, 2);
      fib->sys.lastblk = int32_t(int64_t(nblocks) + h);
    }
    fib->filsiz = nblocks;
  } else if (nblocks == -1) {
    devblocks(fib, devsize, lbs);
  } else {
    int64_t want = int64_t(nblocks) + h;
    bool ok;
    // A device that does not tell its size is tested by reading the last wanted block; with a
    // known size comparing block counts is enough.
    if (devsize == 0) {
      size_t done = 0;
      ok = sskgfr_pio(fd, w.p, lbs, int64_t(lbs) * (want - 1), false, &done) == ssize_t(lbs);
      if (!ok) sskgfr_err(se, 27042, 0, 2);
    } else {
      ok = want <= int64_t(devsize / lbs);
      if (!ok) sskgfr_err(se, 27042, 0, 3);
    }
    if (ok) {
      fib->sys.lastblk = int32_t(want);
      fib->filsiz = int32_t(want - 1);
    } else {
      fib->sys.lastblk = 0;
    }
  }
  if (close(fd) != 0) sskgfr_err(se, 27045, errno, 4);
  if (sskgfr_tracing(ctx)) skgftfb(ctx, fib);
}

// Answers 1 when done, 2 when the file is not there and 4 for other failures. For a link, flag 0x1
// removes target and link, 0x2 alone only the target, and neither flag only the link. A device
// also answers 1 but is left alone.
int skgfrdel(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype,
             uint32_t flags) {
  SKGFR_TRC(ctx, "skgfrdel(se=0x%lx, ctx=0x%lx, fname=%.*s, ftype=%d)\n", P(se), P(ctx), int(namelen),
            name, ftype);
  slercClear(se);
  char path[513], tgt[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 4);
    return 4;
  }
  bool link = false;
  if (flags & 0x3) {
    link = skgfr_getsoftlinkname(ctx, se, path, tgt, sizeof tgt);
    if (!link && se->slercoer) return 4;
  }
  struct stat st;
  // stat follows links, so a link whose target is gone answers 2 before anything is removed.
  if (stat(path, &st) != 0) {
    int err = errno;
    sskgfr_err(se, 27037, err, 6);
    return err == ENOENT ? 2 : 4;
  }
  if (isdev(st.st_mode)) return 1;
  auto rm = [se](const char *p) {
    if (unlink(p) == 0) return 0;
    int err = errno;
    sskgfr_err(se, 27056, err);
    return err == ENOENT ? 2 : 4;
  };
  // The target goes first: if that fails, the link stays and still names the file.
  if (link)
    if (int r = rm(tgt)) return r;
  if ((flags & 0x1) || !link)
    if (int r = rm(path)) return r;
  return 1;
}

// Uses the same answers as skgfrdel. A directory must be empty, as rmdir demands.
int skgfrddel(slerc *se, const char *name, size_t namelen) {
  slercClear(se);
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 11);
    return 4;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    int err = errno;
    sskgfr_err(se, 27037, err, 11);
    return err == ENOENT ? 2 : 4;
  }
  if (!S_ISDIR(st.st_mode)) {
    sskgfr_err(se, 27037, 0, 12);
    return 4;
  }
  char b[513];
  // readlink fails with EINVAL on anything but a link, which marks a real directory. A link to a
  // directory is itself unlinked, and the directory stays.
  if (readlink(path, b, 512) < 0 && errno == EINVAL) {
    if (rmdir(path) != 0) {
      sskgfr_err(se, 27093, errno);
      return 4;
    }
  } else if (unlink(path) != 0) {
    sskgfr_err(se, 27056, errno);
    return 4;
  }
  return 1;
}

// Follows second link by link and compares each name with first as text, so two spellings of one
// file do not match. The bound of 22 steps ends a circle of links.
int skgfrfcs(slerc *se, skgfrctx *ctx, const char *first, const char *second) {
  if (strcmp(first, second) == 0) return 1;
  char cur[513], next[513];
  snprintf(cur, sizeof cur, "%s", second);
  for (int i = 0; i < 22; i++) {
    if (!skgfr_getsoftlinkname(ctx, se, cur, next, sizeof next)) break;
    if (strcmp(first, next) == 0) return 1;
    memcpy(cur, next, sizeof cur);
  }
  return 0;
}

}  // extern "C"
