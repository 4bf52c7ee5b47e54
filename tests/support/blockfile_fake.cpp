// Until the file layer's block files are linked in, the relation store's
// tests run on this plain POSIX version of them (weak, so the real one
// replaces it as soon as it is in the runtime). Errors follow the file
// layer's numbers: 48126 and 48122 for an existing file on an exclusive
// create, 48166 for a missing one, 48102 and 48101 for a read past the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrmfl.h"
#include "kernel/kge.h"

namespace {

std::map<const filedesc *, int> g_fds;

}  // namespace

// Test hooks: set while this version is the one linked; a nonzero count
// damages byte 100 of that many following reads.
bool g_blockfile_fake_linked = false;
int g_blockfile_fake_damage_reads = 0;

namespace {

int fd_of(const filedesc *fd) {
  auto it = g_fds.find(fd);
  return it == g_fds.end() ? -1 : it->second;
}

}  // namespace

extern "C" {

__attribute__((weak)) int dbgrfobf_open_block_file(dbgc *ctx, const fileloc *fl, uint32_t flags, uint32_t bsize,
                                                   uint32_t bcount, filedesc *fd) {
  kgsmp *gp = ctx->gp;
  char path[DBGRF_PFNAME_LEN + 1];
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, path, sizeof path, 1, 0, 0)) return 0;
  int o = (flags & 0x4) ? O_RDWR : O_RDONLY;
  if ((flags & 0x8) && (flags & 0x4)) o |= O_CREAT;
  if (flags & 0x10) o |= O_EXCL;
  int f = open(path, o | O_CLOEXEC, 0640);
  if (f < 0) {
    if (errno == EEXIST) {
      kgerec2(gp, dbgc_fac(ctx), 48126, KGE_STR(path), KGE_NUM(0));
      kgerec2(gp, dbgc_fac(ctx), 48122, KGE_STR(path), KGE_NUM(0));
    } else if (errno == ENOENT) {
      kgerec2(gp, dbgc_fac(ctx), 48166, KGE_STR(path), KGE_NUM(0));
    } else {
      kgerec2(gp, dbgc_fac(ctx), 48122, KGE_STR(path), KGE_NUM(0));
    }
    return 0;
  }
  if (o & O_CREAT) {
    if (ftruncate(f, off_t(bsize) * bcount) != 0) {
      close(f);
      kgerec2(gp, dbgc_fac(ctx), 48122, KGE_STR(path), KGE_NUM(0));
      return 0;
    }
  }
  dbgrfpfd_prep_filedesc(ctx, fd, DBGRF_ACCESS_BLOCK, flags);
  fd->status |= DBGRF_ST_OPEN;
  fd->bsize = bsize;
  snprintf(fd->path, sizeof fd->path, "%s", path);
  if (int old = fd_of(fd); old >= 0) close(old);
  g_fds[fd] = f;
  g_blockfile_fake_linked = true;
  return 1;
}

static int transfer(dbgc *ctx, filedesc *fd, uint32_t block, uint32_t *blocks, void *buf, uint32_t *size,
                    bool rd) {
  kgsmp *gp = ctx->gp;
  int f = fd_of(fd);
  if (f < 0 || !(fd->status & DBGRF_ST_OPEN) || (!rd && !(fd->opflags & 0x4))) {
    kgerec3(gp, dbgc_fac(ctx), 48134, KGE_NUM(fd->access), KGE_NUM(fd->status), KGE_NUM(fd->opflags));
    return 0;
  }
  uint32_t n = *size < *blocks * fd->bsize ? *size : *blocks * fd->bsize;
  off_t off = off_t(block) * fd->bsize;
  ssize_t got = rd ? pread(f, buf, n, off) : pwrite(f, buf, n, off);
  if (got != ssize_t(n)) {
    if (rd) {
      if (got >= 0) kgerec0(gp, dbgc_fac(ctx), 48102);
      kgerec3(gp, dbgc_fac(ctx), 48101, KGE_STR("block"), KGE_STR(fd->path), KGE_NUM(0));
    } else {
      kgerec3(gp, dbgc_fac(ctx), 48103, KGE_STR("block"), KGE_STR(fd->path), KGE_NUM(0));
    }
    return 0;
  }
  if (rd && g_blockfile_fake_damage_reads > 0 && n > 100) {
    --g_blockfile_fake_damage_reads;
    static_cast<uint8_t *>(buf)[100] ^= 0x5A;
  }
  *size = n;
  return 1;
}

__attribute__((weak)) int dbgrfrbf_read_block_file(dbgc *ctx, filedesc *fd, uint32_t block, uint32_t *blocks,
                                                   void *buf, uint32_t *size) {
  return transfer(ctx, fd, block, blocks, buf, size, true);
}

__attribute__((weak)) int dbgrfwbf_write_block_file(dbgc *ctx, filedesc *fd, uint32_t block, uint32_t *blocks,
                                                    void *buf, uint32_t *size) {
  return transfer(ctx, fd, block, blocks, buf, size, false);
}

}  // extern "C"
