// Inside the disk-file layer's Linux half: the fault and read seams, the
// work block and the small checks its files share. Not for its users.
#ifndef QUILL_OSD_SSKGFRINT_H
#define QUILL_OSD_SSKGFRINT_H

#include "osd/sskgfr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/fs.h>
#include <mntent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "osd/sl.h"
#include "platform/runtime/slsig.h"

namespace sskgfrint {

constexpr uint32_t kMaxBlk = 16384;
constexpr uint32_t kFuseMagic = 0x65735546;
constexpr uint32_t kNfsMagic = 0x6969;
constexpr uint32_t kDirectFsMagic = 0xa156f7eb;
constexpr uint64_t kUnlimited = ~uint64_t(0);

inline const sskgfr_faults *g_faults = nullptr;
inline const sskgfr_readfaults *g_rfaults = nullptr;

inline unsigned long P(const void *p) { return sskgfr_addr(p); }
inline bool isdev(uint32_t mode) { return S_ISBLK(mode) || S_ISCHR(mode); }

inline int sopen(const char *path, int flags, mode_t mode = 0) {
  if (g_faults && g_faults->open) {
    if (int err = g_faults->open(path, flags)) {
      errno = err;
      return -1;
    }
  }
  return open(path, flags | O_CLOEXEC, mode);
}

// The block counts of a device of devsize bytes (0: size unknown) in
// blocks of lbs bytes, all of it in use.
inline void devblocks(skgffib *fib, uint64_t devsize, uint32_t lbs) {
  if (devsize == 0) {
    fib->sys.lastblk = fib->filsiz = -1;
  } else {
    int64_t n = int64_t(devsize / lbs);
    fib->sys.lastblk = int32_t(n);
    fib->filsiz = int32_t(n - 1);
  }
}

// Closes without disturbing the errno of the failure being reported.
inline void quietclose(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// An aligned work block, freed on scope exit.
struct Work {
  void *p = nullptr;
  bool alloc(size_t size) {
    size_t room = (size + 511) & ~size_t(511);
    p = aligned_alloc(512, room ? room : 512);
    if (p) memset(p, 0, room ? room : 512);
    return p != nullptr;
  }
  ~Work() { free(p); }
  uint8_t *b() { return static_cast<uint8_t *>(p); }
};

// An old-layout header names its own block size and its checksum covers
// that whole block, which may be larger than what identification read; the
// rest is read before the block is converted, so the checksum never runs
// past the buffer. False (errno set) when the larger read fails.
inline bool wholeold(int fd, Work &w, size_t have, bool swapped, skgfrctx *ctx) {
  uint32_t bs = sskgfr_get32(w.p, 4);
  if (bs > kMaxBlk || bs <= have) return true;
  Work big;
  size_t done = 0;
  if (!big.alloc(bs)) return false;
  if (sskgfr_pio(fd, big.p, bs, 0, false, &done) != ssize_t(bs)) {
    if (errno == 0) errno = EIO;
    return false;
  }
  if (swapped) skgfrbcvt(ctx, big.p, 0);
  std::swap(w.p, big.p);
  return true;
}

// Whether a limit of limfsiz applies to blocks of this size, and its count.
inline bool blklimit(const skgfrctx *ctx, uint32_t blksz, uint64_t *m) {
  if (!ctx || ctx->limfsiz == kUnlimited) return false;
  if (ctx->limfsiz >= uint64_t(blksz) * 0xFFFFFFFFull) return false;
  *m = ctx->limfsiz / blksz;
  return true;
}

inline bool readnum(const char *path, long *out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[33];
  ssize_t n = read(fd, buf, 32);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  *out = strtol(buf, nullptr, 10);
  return true;
}

// A sealed file block with a block size, and the status of its file; false
// when one is missing (the error is in se, with the caller's locations).
inline bool fibstat(slerc *se, const skgffib *fib, struct stat *st, uint32_t wseal, uint32_t wlbs,
             uint32_t wstat) {
  if (fib->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, wseal, fib->sys.seal);
    return false;
  }
  if (fib->lblksiz == 0) {
    sskgfr_err(se, 27035, 0, 0, wlbs);
    return false;
  }
  if (stat(fib->fname, st) != 0) {
    sskgfr_err(se, 27037, errno, wstat);
    return false;
  }
  return true;
}

inline sskgfr_getevents_fn g_getevents = nullptr;

// skgfr_cfsdirectio's answer (O_DIRECT or 0), giving the file system's
// magic when it was read (else -1).
inline int cfsdirectio_fs(skgfrctx *ctx, const char *name, int64_t *fstype) {
  *fstype = -1;
  struct stat st;
  if (stat(name, &st) == 0 && S_ISBLK(st.st_mode)) return O_DIRECT;
  struct statfs fs;
  if (statfs(name, &fs) != 0) return 0;
  *fstype = int64_t(uint32_t(fs.f_type));
  if (uint32_t(fs.f_type) == kFuseMagic) return 0;
  if ((ctx && (ctx->flags & SKGFR_DIRECT)) || uint32_t(fs.f_type) == kDirectFsMagic ||
      (ctx && (ctx->flags & SKGFR_CLUSTER) && uint32_t(fs.f_type) == kNfsMagic))
    return O_DIRECT;
  return 0;
}

// The sector size for a name normalised already: translating it again
// would expand an "@" or "?" that the first translation left as written.
inline uint32_t sector_size(slerc *se, skgfrctx *ctx, char *path) {
  int64_t sim = 0;
  if (sskgfr_getnum(ctx, "_simulate_disk_sectorsize", &sim, 0, 0) && sim) return uint32_t(sim);
  int fd = sopen(path, O_RDONLY | O_NONBLOCK);
  // A name that does not exist yet: ask its nearest existing parent.
  while (fd < 0 && errno == ENOENT) {
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    while (n > 0 && path[n - 1] != '/') n--;
    if (n == 0) break;
    path[n] = '\0';
    fd = sopen(path, O_RDONLY | O_NONBLOCK);
  }
  if (fd < 0) {
    sskgfr_err(se, 27041, errno, 9);
    return 0;
  }
  int ssz = 0;
  uint32_t answer = (ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) ? uint32_t(ssz) : 512;
  close(fd);
  return answer;
}

// The start of a call given a file by name: a clean error record and
// system part, a block size the file can take (refused too when the
// caller's own terms make it unusable) and the name made whole in fib.
// The callers tell their errors apart by w0.
inline bool file_call_start(slerc *se, skgffib *fib, const char *name, size_t namelen, bool refuse, uint32_t w0) {
  slercClear(se);
  memset(&fib->sys, 0, sizeof fib->sys);
  const uint32_t lbs = fib->lblksiz;
  if (refuse || lbs % 512 || lbs > kMaxBlk) {
    sskgfr_err(se, 27035, 0, lbs, w0);
    return false;
  }
  size_t flen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, fib->fname, 512, &flen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), w0);
    return false;
  }
  fib->fnamelen = uint32_t(flen);
  return true;
}

// What an open descriptor may do: asynchronous requests (up to maxaio in
// flight, none where the context or the file system cannot), direct and
// vectored I/O. fstype: the file system's magic, -1 to ask.
inline void set_caps(skgfrctx *ctx, skgfiov *iov, int fd, bool dev, bool direct, uint32_t maxaio, int64_t fstype) {
  uint32_t caps = 0;
  if (!dev && !(ctx->flags & SKGFR_ASYNC)) caps |= SKGF_CAP_NOAIO;
  if (ctx->aiolimit == 0) caps |= SKGF_CAP_NOAIO;
  if (direct) caps |= SKGF_CAP_DIRECT;
  uint32_t cap = ctx->aiolimit ? uint32_t(ctx->aiolimit) : 128;
  uint32_t m2 = std::min(maxaio, cap);
  struct statfs fs;
  if (m2 && fstype < 0 && fstatfs(fd, &fs) == 0) fstype = int64_t(uint32_t(fs.f_type));
  if (fstype == int64_t(kFuseMagic)) m2 = 0;
  if (caps & SKGF_CAP_NOAIO) m2 = 0;
  iov->maxaio = m2;
  if (m2 && !(ctx->flags & (SKGFR_VECAIOOK | SKGFR_VECAIOBAD)))
    ctx->flags |= skgfr_chkasynciov(ctx, fd) ? SKGFR_VECAIOOK : SKGFR_VECAIOBAD;
  if ((ctx->flags & SKGFR_LISTIO) && (ctx->flags & SKGFR_VECAIOOK)) caps |= SKGF_CAP_VECAIO;
  iov->sys.caps = caps;
}

}  // namespace sskgfrint

#endif  // QUILL_OSD_SSKGFRINT_H
