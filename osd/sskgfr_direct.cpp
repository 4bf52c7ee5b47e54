// Disk-file layer, Linux half: whether a file takes direct I/O, and file
// and sector sizes asked by name.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

extern "C" {

// Callers OR the result into their open flags. The file system type is dropped here; skgfofi calls
// cfsdirectio_fs itself because it needs that type again.
int skgfr_cfsdirectio(skgfrctx *ctx, const char *name) {
  int64_t fstype;
  return cfsdirectio_fs(ctx, name, &fstype);
}

// Answers 1 or 0, not an open flag. FUSE is refused before SKGFR_DIRECT is looked at, and NFS
// needs SKGFR_DIRECT or SKGFR_CLUSTER.
int skgfr_cfsdirectiofd(skgfrctx *ctx, int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0) {
    if (S_ISCHR(st.st_mode)) return 0;
    if (S_ISBLK(st.st_mode)) return 1;
  }
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0 || uint32_t(fs.f_type) == kFuseMagic) return 0;
  return (ctx && (ctx->flags & SKGFR_DIRECT)) || uint32_t(fs.f_type) == kDirectFsMagic ||
         (ctx && (ctx->flags & SKGFR_CLUSTER) && uint32_t(fs.f_type) == kNfsMagic);
}

int64_t skgfgfsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen) {
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 10);
    return -1;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    sskgfr_err(se, 27037, errno, 8);
    return -1;
  }
  if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    sskgfr_err(se, 27037, 0, 4);
    return -1;
  }
  // Only devices have to be opened and measured; for other files stat already has the size.
  if (!isdev(st.st_mode)) return int64_t(st.st_size);
  int fd = sopen(path, O_RDONLY | skgfr_cfsdirectio(ctx, path));
  if (fd < 0) {
    sskgfr_err(se, 27041, errno, 6);
    return -1;
  }
  uint64_t size = skgfgrs(fd, 1);
  // Saved before close, which may change errno.
  int err = errno;
  close(fd);
  // skgfgrs returns 0 for an unknown size, so a device of size 0 is reported as an error too.
  if (size == 0) {
    sskgfr_err(se, 27072, err, 1);
    return -1;
  }
  return int64_t(size);
}

uint32_t skgfgpsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen) {
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 13);
    return 0;
  }
  return sector_size(se, ctx, path);
}

// Picks a first read that a small file can still fill: 4096 bytes gives 4096, while 4095 gives
// 512. The error details stay in the local e, so callers see just -1 and report their own error.
int32_t skgfr_get_read_blk_size(const char *name, size_t namelen) {
  slerc e{};
  int64_t size = skgfgfsz(&e, nullptr, name, namelen);
  if (size < 0) return -1;
  return size >= 4096 ? 4096 : 512;
}

}  // extern "C"
