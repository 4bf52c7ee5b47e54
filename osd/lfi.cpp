// Portable file library (lfi.h): path and name objects, handles opened by name
// and the standard handles; writes go through the disk-file transfer routine
// and its fault seam.
#include "osd/lfi.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "osd/sskgfr.h"
#include "platform/runtime/lpm.h"

// Builds file names and opens, reads, writes, seeks and closes files through handles that wrap a
// POSIX descriptor. A caller first gets the thread's context, whose memory context supplies path,
// name and handle objects, then makes a name and a handle and joins them in the open call;
// transfers before that fail, because a new handle holds descriptor -1. Closing frees the handle,
// while names and paths have their own release calls. The three standard handles skip creation and
// opening.
struct lfictx {
  lpmpctx *pm;
};
struct lfipth {
  char dir[PATH_MAX];
};
struct lfinam {
  char full[PATH_MAX];
};
struct lfihdl {
  int fd;
  uint32_t flags;
  bool standard;
  // Zero makes every record seek on the handle fail.
  uint32_t recsz;            // record size for record seeks, 0 when none
};

namespace {

thread_local lfictx t_ctx;

// The library's objects come from the platform's memory library.
void *lalloc(lfictx *ctx, size_t size) {
  return lmmmalloc(ctx->pm->mem_lpmpctx, nullptr, size, 0, __FILE__, __LINE__);
}
void lfree(lfictx *ctx, void *p) {
  if (p) lmmfree(ctx->pm->mem_lpmpctx, nullptr, p, 0);
}
// Static storage shared by all threads, never taken from the memory library, so these must not
// reach lfree; the standard flag makes lficls return before it.
lfihdl g_std[3] = {{0, LFI_READ, true, 0}, {1, LFI_WRITE, true, 0}, {2, LFI_WRITE, true, 0}};

}  // namespace

extern "C" {

// Each thread has one context, so a later call with another pm redirects the pointers this thread
// already holds.
lfictx *lfigctx(lpmpctx *pm) {
  if (!pm) return nullptr;
  t_ctx.pm = pm;
  return &t_ctx;
}

lfihdl *lfistd(lfictx *ctx, int which) {
  if (!ctx || which < 0 || which > 2) return nullptr;
  return &g_std[which];
}

lfipth *lfimkpth(lfictx *ctx, lfipth *, const char *dir, int) {
  // The >= keeps a byte for the terminator that strcpy adds.
  if (!ctx || !dir || strlen(dir) >= PATH_MAX) return nullptr;
  auto *p = static_cast<lfipth *>(lalloc(ctx, sizeof(lfipth)));
  if (p) strcpy(p->dir, dir);
  return p;
}

lfinam *lfimknam(lfictx *ctx, lfipth *path, const char *name, const char *ext, int) {
  if (!ctx || !name) return nullptr;
  auto *n = static_cast<lfinam *>(lalloc(ctx, sizeof(lfinam)));
  if (!n) return nullptr;
  const char *dir = path ? path->dir : "";
  const size_t dl = strlen(dir);
  // Adds a slash only when needed: "/a" or "/a/" with name "b" and ext "c" both give "/a/b.c". An
  // empty dir adds none, so the name stays relative.
  const char *sep = dl && dir[dl - 1] != '/' ? "/" : "";
  int w = snprintf(n->full, sizeof n->full, "%s%s%s%s%s", dir, sep, name, ext ? "." : "", ext ? ext : "");
  // A name that would be cut short is refused, since it could denote a different file.
  if (w < 0 || size_t(w) >= sizeof n->full) {
    lfree(ctx, n);
    return nullptr;
  }
  return n;
}

lfihdl *lfifini(lfictx *ctx, uint32_t flags, int, int, int recsz, int, const char *) {
  if (!ctx) return nullptr;
  auto *h = static_cast<lfihdl *>(lalloc(ctx, sizeof(lfihdl)));
  if (!h) return nullptr;
  h->fd = -1;
  h->flags = flags;
  h->standard = false;
  h->recsz = recsz > 0 ? uint32_t(recsz) : 0;
  return h;
}

int lfiopn(lfictx *ctx, lfihdl *hdl, lfinam *name) {
  // An open handle is refused, as overwriting its descriptor would leak it; this also rules out
  // the standard handles.
  if (!ctx || !hdl || !name || hdl->fd >= 0) return -1;
  int of = O_CLOEXEC;
  // Read and write together updates a file that exists in place: a disk
  // opened for block I/O must never be created or truncated.
  if ((hdl->flags & (LFI_READ | LFI_WRITE)) == (LFI_READ | LFI_WRITE)) of |= O_RDWR;
  else if (hdl->flags & LFI_APPEND) of |= O_WRONLY | O_CREAT | O_APPEND;
  else if (hdl->flags & LFI_WRITE) of |= O_WRONLY | O_CREAT | O_TRUNC;
  else if (hdl->flags & LFI_RDWR) of |= O_RDWR | O_CREAT;
  else of |= O_RDONLY;
  int fd;
  do fd = ::open(name->full, of, 0640);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  hdl->fd = fd;
  return 0;
}

int64_t lfird(lfictx *, lfihdl *hdl, void *buf, size_t count) {
  if (!hdl || hdl->fd < 0) return -2;
  size_t done = 0;
  ssize_t r = sskgfr_pio(hdl->fd, buf, count, -1, false, &done);
  if (r < 0) return -2;
  // A zero-byte request returns 0, not end of input.
  if (r == 0 && count) return -1;
  return r;
}

int64_t lfiwr(lfictx *, lfihdl *hdl, const void *buf, size_t count) {
  if (!hdl || hdl->fd < 0) return -2;
  size_t done = 0;
  ssize_t r = sskgfr_pio(hdl->fd, const_cast<void *>(buf), count, -1, true, &done);
  if (r < 0) return -2;
  // A short write means the device took no more.
  if (size_t(r) < count) return -2;
  return r;
}

int lfiflu(lfictx *, lfihdl *hdl) { return hdl && hdl->fd >= 0 ? 0 : -1; }

int lfiskbn(lfictx *, lfihdl *hdl, int rel, uint64_t magnitude, int, int forward) {
  // The bound keeps the cast non-negative, so negating it cannot overflow.
  if (!hdl || hdl->fd < 0 || magnitude > uint64_t(INT64_MAX)) return -1;
  off_t off = forward ? off_t(magnitude) : -off_t(magnitude);
  return lseek(hdl->fd, off, rel ? SEEK_CUR : SEEK_SET) < 0 ? -1 : 0;
}

int64_t lfilsek(lfictx *, lfihdl *hdl, uint64_t record) {
  // The zero test must precede the division, which keeps the product within INT64_MAX. With recsz
  // 512, record 3 seeks to byte 1536.
  if (!hdl || hdl->fd < 0 || !hdl->recsz || record > uint64_t(INT64_MAX) / hdl->recsz) return -2;
  return lseek(hdl->fd, off_t(record * hdl->recsz), SEEK_SET) < 0 ? -2 : 0;
}

int lficls(lfictx *ctx, lfihdl *hdl) {
  if (!hdl) return -1;
  if (hdl->standard) return 0;
  int r = hdl->fd >= 0 ? ::close(hdl->fd) : 0;
  // The handle is freed even when close fails, so the caller must not use it again after -1.
  lfree(ctx, hdl);
  return r == 0 ? 0 : -1;
}

void lfifno(lfictx *ctx, lfinam *name) { lfree(ctx, name); }
void lfifpo(lfictx *ctx, lfipth *path) { lfree(ctx, path); }

int lfidlb(lfictx *, lfinam *name) { return name && ::unlink(name->full) == 0 ? 0 : -1; }

// 0 means an empty file as well as a failed stat.
uint64_t lfilenn(lfictx *, lfinam *name) {
  struct stat st;
  if (!name || ::stat(name->full, &st) != 0) return 0;
  return uint64_t(st.st_size);
}

// The result points into the name object and dies with lfifno.
const char *lfinampath(const lfinam *name) { return name ? name->full : nullptr; }

}  // extern "C"
