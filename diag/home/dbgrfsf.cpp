// Stream files: descriptors, open, read, append, seek, tell and close in
// three layers (framework, OS level, Unix primitives), existence and size,
// standard input and output.
//
// Opens never follow a symbolic link unless asked: the primitive opens with
// O_NOFOLLOW and checks what it got with fstat, so a link or a special file
// swapped in after the existence test is still refused. Reads and writes
// are retried when interrupted, and a write the OS completes only in part
// goes on with the rest; only a call that makes no progress fails.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/home/dbgrfb.h"
#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "diag/home/sdbgrfp.h"
#include "osd/skgapi.h"

namespace {

const sdbgrfu_faults *g_faults;

[[noreturn]] void raise_notopen(dbgc *ctx, const filedesc *fd) {
  kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_NOTOPEN, KGE_NUM(fd->access), KGE_NUM(fd->status),
          KGE_NUM(fd->opflags));
}

bool is_open(const filedesc *fd) {
  return fd && fd->magicbeg == DBGRF_MAGIC_BEG && fd->magicend == DBGRF_MAGIC_END &&
         (fd->status & DBGRF_ST_OPEN);
}

int newest_error(dbgc *ctx) { return kgegec(ctx->gp, 1); }

// The write primitive's body, also taken inline by the descriptor's write:
// a trace record pays for two writes and nothing else on this path.
inline __attribute__((always_inline)) int64_t write_all(slerc *rec, sdbgrf_streamds *sds,
                                                        const void *data, size_t len, int *devfull) {
  slercClear(rec);
  if (devfull) *devfull = 0;
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  while (done < len) {
    size_t n = len - done;
    int inj = g_faults && g_faults->write ? g_faults->write(sds->fd, &n) : 0;
    ssize_t w;
    if (inj) {
      errno = inj;
      w = -1;
    } else {
      sskgfr_pc_point('W', sds->fd, nullptr);
      w = write(sds->fd, p + done, n);
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      dbgr_rec(rec, DBGRF_ERR_OSWRITE, errno, 1);
      if (devfull && errno == ENOSPC) *devfull = 1;
      return -1;
    }
    if (w == 0) break;  // no progress: the caller reports a short write
    done += size_t(w);
  }
  return int64_t(done);
}

// The write test action; the flag is tested here so that no call is made
// while it is not armed.
inline bool write_action(dbgc *ctx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  return h && (h->testflags & DBGR_TA_WRITE) && dbgr_test_action(ctx, DBGR_TA_WRITE);
}

}  // namespace

namespace {

// Writes the buffered bytes; the buffer is empty afterwards, also when
// the write failed.
void drain(dbgc *ctx, filedesc *fd) {
  dbgrf_wbuf *wb = fd->wbuf;
  if (!wb || !wb->used) return;
  uint32_t n = wb->used;
  wb->used = 0;
  slerc rec;
  dbgrfwsf_write_stream_file(ctx, &rec, fd, wb->data, n);
}

// Appends through the buffer: what does not fit after a drain goes out
// directly.
int64_t buffered(dbgc *ctx, slerc *rec, filedesc *fd, const void *data, size_t len) {
  dbgrf_wbuf *wb = fd->wbuf;
  if (!wb) return dbgrfwsf_write_stream_file(ctx, rec, fd, data, len);
  if (len > wb->size - wb->used) {
    drain(ctx, fd);
    if (len > wb->size) return dbgrfwsf_write_stream_file(ctx, rec, fd, data, len);
  }
  memcpy(wb->data + wb->used, data, len);
  wb->used += uint32_t(len);
  return int64_t(len);
}

// Runs before any operation that must see the file as written so far.
void drain_pending(dbgc *ctx, filedesc *fd) {
  if (fd->wbuf && fd->wbuf->used) drain(ctx, fd);
}

}  // namespace

extern "C" {

const sdbgrfu_faults *sdbgrfu_set_faults(const sdbgrfu_faults *hooks) {
  const sdbgrfu_faults *old = g_faults;
  g_faults = hooks;
  return old;
}

// ---------------------------------------------------------------------------
// Unix primitives.

int sdbgrfucs_check_symlink(slerc *rec, const char *path, uint16_t access) {
  if ((access & DBGRF_AM_READ) && (access & DBGRF_AM_FOLLOW)) return 1;
  struct stat st;
  if (!path || lstat(path, &st) != 0) return 1;
  if (S_ISREG(st.st_mode)) return 1;
  if (S_ISLNK(st.st_mode)) {
    dbgr_rec(rec, DBGRF_ERR_SYMLINK, 0, 2);
    return 0;
  }
  dbgr_rec(rec, DBGRF_ERR_NOTREG, 0, 3);
  return 0;
}

int sdbgrfufe_file_exists(slerc *rec, const char *path, uint16_t access) {
  slercClear(rec);
  if (!path) {
    dbgr_rec(rec, DBGRF_ERR_NOTREG, 0, 1);
    return 0;
  }
  // The link check's lstat of a regular file is its stat too.
  struct stat st;
  bool have = false;
  bool nofollow = !((access & DBGRF_AM_READ) && (access & DBGRF_AM_FOLLOW));
  int got = nofollow ? lstat(path, &st) : -1;
  if (got != 0 && nofollow && errno == ENOENT) {
    // No entry by that name: stat could find none either.
    dbgr_rec(rec, DBGRF_ERR_NOFILE, ENOENT, 5);
    return 0;
  }
  if (got == 0) {
    if (S_ISLNK(st.st_mode)) {
      dbgr_rec(rec, DBGRF_ERR_SYMLINK, 0, 2);
      return 0;
    }
    if (!S_ISREG(st.st_mode)) {
      dbgr_rec(rec, DBGRF_ERR_NOTREG, 0, 3);
      return 0;
    }
    have = true;
  }
  if (!have && stat(path, &st) != 0) {
    dbgr_rec(rec, DBGRF_ERR_NOFILE, errno, 5);
    return 0;
  }
  mode_t need = 0;
  if (access & DBGRF_AM_READ)
    need = S_IRUSR;
  else if (access & DBGRF_AM_APPEND)
    need = S_IWUSR;
  else if (access & DBGRF_AM_RDWR)
    need = S_IRUSR | S_IWUSR;
  if ((st.st_mode & need) != need) {
    dbgr_rec(rec, DBGRF_ERR_OWNER, EACCES, 6);
    return 0;
  }
  return 1;
}

int sdbgrfuof_open_file(slerc *rec, sdbgrf_streamds *sds, const char *path, int create,
                        int truncate, uint16_t access, int permkind, int) {
  slercClear(rec);
  mode_t perm = permkind == 2 ? 0664 : permkind == 3 ? 0666 : 0660;
  sds->access = access;
  sds->opensize = -1;
  int flags;
  if (access & DBGRF_AM_RDWR)
    flags = O_RDWR;
  else if ((access & DBGRF_AM_READ) || !(access & DBGRF_AM_APPEND))
    flags = O_RDONLY;
  else
    flags = O_WRONLY | O_APPEND;
  flags |= O_LARGEFILE | O_CLOEXEC | O_NONBLOCK;
  bool follow = (access & DBGRF_AM_READ) && (access & DBGRF_AM_FOLLOW);
  if (!follow) flags |= O_NOFOLLOW;
  if (create) flags |= O_CREAT;
  if (truncate) flags |= O_TRUNC;
  int fd = ssOswOpen(path, flags, perm);
  sds->fd = fd;
  if (fd < 0) {
    if (errno == ELOOP && !follow)
      dbgr_rec(rec, DBGRF_ERR_SYMLINK, ELOOP, 2);
    else
      dbgr_rec(rec, DBGRF_ERR_OSOPEN, errno, 1);
    return 1;
  }
  // O_NONBLOCK only keeps a FIFO from blocking the open; what was opened
  // must be a regular file.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ssOswClose(fd);
    sds->fd = -1;
    dbgr_rec(rec, DBGRF_ERR_NOTREG, 0, 3);
    return 1;
  }
  sds->opensize = st.st_size;
  // O_NONBLOCK is left on: Linux ignores it on reads and writes of a
  // regular file (no mandatory locks since 5.15), so clearing it would
  // cost a call per open for nothing.
  return 0;
}

int sdbgrfucf_close_file(slerc *rec, sdbgrf_streamds *sds) {
  slercClear(rec);
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (ssOswClose(sds->fd) != 0) {
    int e = errno;
    if (e == EDQUOT || e == ENOSPC)
      dbgr_rec(rec, DBGRF_ERR_DEVFULL, e, 2);
    else
      dbgr_rec(rec, DBGRF_ERR_OSCLOSE, e, 1);
    sds->fd = -1;
    return 1;
  }
  sds->fd = -1;
  return 0;
}

int sdbgrfusf_seek_file(slerc *rec, sdbgrf_streamds *sds, uint64_t offset, uint8_t whence,
                        int8_t direction, uint64_t *pos) {
  slercClear(rec);
  int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  int64_t off = int64_t(offset) * (direction < 0 ? -1 : 1);
  off_t r = lseek64(sds->fd, off, w);
  if (r < 0) {
    dbgr_rec(rec, DBGRF_ERR_OSSEEK, errno, 1);
    return 1;
  }
  if (pos) *pos = uint64_t(r);
  return 0;
}

int sdbgrfufs_file_sz(slerc *rec, const char *path, uint64_t *size) {
  slercClear(rec);
  struct stat64 st;
  if (stat64(path, &st) != 0) {
    dbgr_rec(rec, DBGRF_ERR_OSSIZE, errno, 1);
    return 1;
  }
  *size = uint64_t(st.st_size);
  return 0;
}

int64_t sdbgrfurf_read_file(slerc *rec, sdbgrf_streamds *sds, void *buf, size_t size) {
  slercClear(rec);
  for (;;) {
    size_t n = size;
    int inj = g_faults && g_faults->read ? g_faults->read(sds->fd, &n) : 0;
    ssize_t r;
    if (inj) {
      errno = inj;
      r = -1;
    } else {
      r = read(sds->fd, buf, n);
    }
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    dbgr_rec(rec, DBGRF_ERR_OSREAD, errno, 1);
    return -1;
  }
}

int64_t sdbgrfuwf_write_file(slerc *rec, sdbgrf_streamds *sds, const void *data, size_t len,
                             int *devfull) {
  return write_all(rec, sds, data, len, devfull);
}

// ---------------------------------------------------------------------------
// Descriptors.

void dbgrfifd_init_filedesc(dbgc *, filedesc *fd) {
  memset(fd, 0, sizeof *fd);
  fd->sds.opensize = -1;
  fd->magicbeg = DBGRF_MAGIC_BEG;
  fd->magicend = DBGRF_MAGIC_END;
}

void dbgrfpfd_prep_filedesc(dbgc *ctx, filedesc *fd, uint32_t access, uint32_t opflags) {
  dbgrfifd_init_filedesc(ctx, fd);
  fd->access = access;
  fd->opflags = opflags;
}

int dbgrfifo_is_filedesc_open(dbgc *, const filedesc *fd) { return is_open(fd) ? 1 : 0; }

// An open that fails after the OS open went through (for instance in the
// registry's bookkeeping) would otherwise leave the OS file and its registry
// slot held by a descriptor nobody closes. Abort gives back what the open
// took and only that: the stream open marks the descriptor as holding no
// OS file (-1) before it starts, and a number is closed only when it is
// open on the file the descriptor's path names, so the 0 that prep leaves
// never closes standard input.
void dbgrfaf_abort_file(dbgc *ctx, filedesc *fd) {
  if (!fd) return;
  fd->wbuf = nullptr;
  slerc rec;
  if (fd->access == DBGRF_ACCESS_BLOCK) {
    if (fd->bds.fib || fd->bds.iov) (void)sdbgrfbcbf_close_block_file(&rec, &fd->bds);
  } else if (fd->access == DBGRF_ACCESS_STREAM && fd->sds.fd >= 0 &&
             memchr(fd->path, '\0', sizeof fd->path) && fd->path[0]) {
    struct stat a, b;
    if (fstat(fd->sds.fd, &a) == 0 && stat(fd->path, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
      (void)sdbgrfucf_close_file(&rec, &fd->sds);
  }
  dbgr_openent *slot = fd->slot;
  if (slot && slot->obj == fd && (slot->flags & DBGRF_SLOT_USED))
    dbgrfrfr_remove_fileref(
        ctx, fd->access == DBGRF_ACCESS_BLOCK ? DBGRF_REG_BLOCK : DBGRF_REG_STREAM, fd);
  fd->status &= ~uint32_t(DBGRF_ST_OPEN);
}

// ---------------------------------------------------------------------------
// OS level.

int sdbgrfsso_set_stream_options(slerc *rec, uint32_t opflags, uint16_t *access, int *create,
                                 int *truncate) {
  *access = 0;
  *create = 0;
  *truncate = 0;
  auto bad = [&] {
    dbgr_rec(rec, DBGRF_ERR_FLAGS, 0, 1);
    return 0;
  };
  if (opflags & DBGRF_OF_APPEND) *access = DBGRF_AM_APPEND;
  if (opflags & DBGRF_OF_READ) {
    if (*access) return bad();
    *access = DBGRF_AM_READ;
  }
  if (opflags & DBGRF_OF_TRUNC) {
    if (*access) return bad();
    *access = DBGRF_AM_APPEND;
    *truncate = 1;
  }
  if (opflags & DBGRF_OF_CREATE) {
    if (!(opflags & (DBGRF_OF_APPEND | DBGRF_OF_TRUNC))) return bad();
    *create = 1;
  }
  if (!*access) return bad();
  if (opflags & DBGRF_OF_X4000) *access |= DBGRF_AM_X40;
  if (opflags & DBGRF_OF_FOLLOW) *access |= DBGRF_AM_FOLLOW;
  return 1;
}

}  // extern "C"

namespace {

// The OS-level open; root, when given, confines the file below it.
int open_os(dbgc *ctx, slerc *rec, const fileloc *fl, filedesc *fd, int create, int truncate,
            uint16_t access, int isblock, const char *root) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (dbgr_test_action(ctx, DBGR_TA_OPEN)) {
    dbgr_rec(rec, DBGRF_ERR_OSOPEN, 0, 0);
    return 0;
  }
  int permkind = (fd->opflags & DBGRF_OF_SHARED) ? 2 : 1;
  for (int attempt = 0;; ++attempt) {
    slercClear(rec);
    int failed;
    if (isblock) {
      failed = sdbgrfbobf_open_block_file(rec, &fd->bds, fd->path, fd->bsize, fd->bcount, create,
                                          access, dbgr_ready(ctx) ? hvd->bfio : nullptr);
    } else if (root || dbgr_stored_ref(fl)) {
      // A stored reference is opened through directories taken one at a
      // time below its home, a confined file below its root: nothing
      // swapped in after a check is followed, and no link in between.
      char via[DBGRF_PFNAME_LEN + 64];
      int dfd = root ? dbgr_open_dir_below(root, fd->path, via, sizeof via)
                     : dbgr_open_stored_dir(ctx, fl, fd->path, via, sizeof via);
      if (dfd < 0) {
        int e = errno;
        dbgr_rec(rec, e == ELOOP || e == ENOTDIR ? DBGRF_ERR_SYMLINK : DBGRF_ERR_OSOPEN, e, 1);
        // A missing directory below the root may be made again below.
        if (e != ENOENT || !root) return 0;
        failed = 1;
      } else {
        failed = sdbgrfuof_open_file(rec, &fd->sds, via, create, truncate, uint16_t(access & ~DBGRF_AM_FOLLOW),
                                     permkind, 0);
        close(dfd);
      }
    } else {
      failed = sdbgrfuof_open_file(rec, &fd->sds, fd->path, create, truncate, access, permkind, 0);
    }
    if (!failed) {
      dbgrfafr_add_fileref(ctx, isblock ? DBGRF_REG_BLOCK : DBGRF_REG_STREAM, fd, fd->path);
      return 1;
    }
    if (attempt > 0 || !hvd || (hvd->flags & DBGR_F_RECREATE) ||
        hvd->recreates > DBGR_RECREATE_MAX || (access & DBGRF_AM_READ))
      return 0;
    if (fl->path.kind != DBGRF_PI_SVC && fl->path.kind != DBGRF_PI_HOMEREL) return 0;
    char dir[DBGRF_PATH_BUF];
    slerc drec;
    if (!sdbgrfcvp_convert_pathinfo(ctx, &drec, &fl->path, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0))
      return 0;
    if (sdbgrfude_dir_exists(&drec, dir, 0)) return 0;
    slerc keep = *rec;
    if (!dbgrpar_perform_hvdhome_retry(ctx)) {
      *rec = keep;
      return 0;
    }
  }
}

}  // namespace

extern "C" {

int sdbgrfof_open_file(dbgc *ctx, slerc *rec, const fileloc *fl, filedesc *fd, int create,
                       int truncate, uint16_t access, int isblock) {
  return open_os(ctx, rec, fl, fd, create, truncate, access, isblock, nullptr);
}

}  // extern "C"

namespace {

int open_streamloc(dbgc *ctx, slerc *rec, const fileloc *fl, uint32_t opflags, filedesc *fd, const char *root) {
  slercClear(rec);
  if (!(opflags & DBGRF_OF_NOSETUP)) {
    if (int err = dbgrcaod_check_hvd_ondisk(ctx)) {
      rec->slercoer = err;
      return 0;
    }
  }
  dbgrfpfd_prep_filedesc(ctx, fd, DBGRF_ACCESS_STREAM, opflags);
  uint16_t access;
  int create, truncate;
  if (!sdbgrfsso_set_stream_options(rec, opflags & 0xffff, &access, &create, &truncate)) return 0;
  if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, rec, fl, fd->path, sizeof fd->path, DBGRF_FORM_PHYS,
                                         0, 0))
    return 0;
  // A link or a file that is not regular is refused by the open itself
  // (no link followed, then the descriptor checked), not by an lstat first.
  pathfile pf;
  if (!sdbgrfcfp_convert_fileloc_pathfile(ctx, rec, fl, &pf, DBGRF_FORM_PHYS, 0, 0)) return 0;
  if (!sdbgrfivf_is_valid_filename(ctx, rec, pf.name)) return 0;
  // This road refuses links whatever the flags.
  if (!open_os(ctx, rec, fl, fd, create, truncate, access & ~DBGRF_AM_FOLLOW, 0, root)) return 0;
  fd->status |= DBGRF_ST_OPEN;
  return 1;
}

}  // namespace

int dbgr_open_streamloc_below(dbgc *ctx, slerc *rec, const fileloc *fl, uint32_t opflags, filedesc *fd,
                              const char *root) {
  return open_streamloc(ctx, rec, fl, opflags, fd, root);
}

extern "C" {

int sdbgrfofs_open_file_streamloc(dbgc *ctx, slerc *rec, const fileloc *fl, uint32_t opflags,
                                  filedesc *fd) {
  return open_streamloc(ctx, rec, fl, opflags, fd, nullptr);
}

int sdbgrfcf_close_file(dbgc *ctx, slerc *rec, filedesc *fd) {
  slercClear(rec);
  int failed;
  if (fd->access == DBGRF_ACCESS_BLOCK) {
    failed = sdbgrfbcbf_close_block_file(rec, &fd->bds);
  } else {
    failed = sdbgrfucf_close_file(rec, &fd->sds);
  }
  dbgrfrfr_remove_fileref(ctx, fd->access == DBGRF_ACCESS_BLOCK ? DBGRF_REG_BLOCK : DBGRF_REG_STREAM,
                          fd);
  fd->status &= ~uint32_t(DBGRF_ST_OPEN);
  return failed ? 0 : 1;
}

int sdbgrfsf_seek_file(dbgc *, slerc *rec, filedesc *fd, uint64_t offset, uint8_t whence,
                       int8_t direction, uint64_t *pos) {
  return sdbgrfusf_seek_file(rec, &fd->sds, offset, whence, direction, pos) ? 0 : 1;
}

int sdbgrffs_file_sz(dbgc *ctx, slerc *rec, const fileloc *fl, uint64_t *size) {
  char path[DBGRF_PFNAME_LEN + 1];
  if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, rec, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
    return 0;
  return sdbgrfufs_file_sz(rec, path, size) ? 0 : 1;
}

int64_t sdbgrfrf_read_file(dbgc *, slerc *rec, filedesc *fd, void *buf, size_t size) {
  return sdbgrfurf_read_file(rec, &fd->sds, buf, size);
}

int64_t sdbgrfwf_write_file(dbgc *ctx, slerc *rec, filedesc *fd, const void *data, size_t len,
                            int *devfull) {
  if (write_action(ctx)) {
    if (devfull) *devfull = 0;
    slercClear(rec);
    rec->slercoer = DBGRF_ERR_OSWRITE;
    return -1;
  }
  int64_t n = write_all(rec, &fd->sds, data, len, devfull);
  if (n < 0) return -1;
  if (size_t(n) < len) {
    dbgr_rec(rec, DBGRF_ERR_SHORTWR, 0, 1);
    return -1;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Framework layer.

}  // extern "C"

namespace {

void open_fw(dbgc *ctx, filedesc *fd, const fileloc *fl, int create, int truncate, uint16_t access,
             uint32_t bsize, uint32_t bcount, const char *root) {
  fd->bsize = bsize;
  fd->bcount = bcount;
  int isblock = bsize != 0;
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, fd->path, sizeof fd->path, DBGRF_FORM_PHYS, 0,
                                          0))
    kgerse(ctx->gp);
  slerc rec;
  // A block file is made with one exclusive create (no link followed, no
  // file taken over): the checks below are for a file that is there.
  if (create && isblock) {
    if (open_os(ctx, &rec, fl, fd, create, truncate, access, isblock, root)) {
      fd->status |= DBGRF_ST_OPEN;
      return;
    }
    if (rec.slercerrno != EEXIST) dbgr_signal_rec(ctx, &rec);
  }
  if (sdbgrfufe_file_exists(&rec, fd->path, access)) {
    if (fd->opflags & DBGRF_OF_EXCL) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_FEXISTS);
    create = 0;
  } else if (!create || rec.slercoer != DBGRF_ERR_NOFILE) {
    dbgr_signal_rec(ctx, &rec);
  }
  if (!open_os(ctx, &rec, fl, fd, create, truncate, access, isblock, root)) {
    // Removed by another process between the check and the open: the same
    // answer as a file that was never there (a committed transaction's
    // image file goes while readers look for it).
    if (!create && rec.slercerrno == ENOENT) rec.slercoer = DBGRF_ERR_NOFILE;
    dbgr_signal_rec(ctx, &rec);
  }
  fd->status |= DBGRF_ST_OPEN;
}

int open_stream(dbgc *ctx, const fileloc *fl, uint32_t opflags, filedesc *fd, const char *root) {
  if (!(opflags & DBGRF_OF_NOSETUP)) {
    if (int err = dbgrcaod_check_hvd_ondisk(ctx)) {
      kgerec0(ctx->gp, dbgc_fac(ctx), err);
      return 0;
    }
  }
  int err = dbgc_protect(ctx, [&] {
    if ((opflags & DBGRF_OF_REFUSE_OPEN) && is_open(fd))
      kgesec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_STILLOPEN, KGE_STR(fd->path), KGE_NUM(0));
    dbgrfpfd_prep_filedesc(ctx, fd, DBGRF_ACCESS_STREAM, opflags);
    fd->sds.fd = -1;  // no OS file yet: nothing for an abort to close
    uint16_t access;
    int create, truncate;
    slerc rec;
    if (!sdbgrfsso_set_stream_options(&rec, opflags & 0xffff, &access, &create, &truncate))
      kgesec1(ctx->gp, dbgc_fac(ctx), rec.slercoer, KGE_NUM(opflags));
    open_fw(ctx, fd, fl, create, truncate, access, 0, 0, root);
  });
  if (!err) return 1;
  if (newest_error(ctx) != DBGRF_ERR_STILLOPEN) dbgrfaf_abort_file(ctx, fd);
  // A location refused before it became a path is named as it was given:
  // its directory and file name.
  char given[DBGRF_PATH_BUF];
  if (!fd->path[0]) {
    size_t n = strnlen(fl->path.text, sizeof fl->path.text);
    const char *name = fl->file.kind == DBGRF_FI_FULL ? fl->file.fullname : fl->file.name;
    size_t m = strnlen(name, DBGRF_PATH_BUF);
    if (n + 1 + m >= sizeof given) m = 0;
    memcpy(given, fl->path.text, n);
    if (m) {
      given[n++] = '/';
      memcpy(given + n, name, m);
      n += m;
    }
    given[n] = 0;
  }
  kgerec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_OPEN, KGE_STR(fd->path[0] ? fd->path : given), KGE_NUM(0));
  return 0;
}

}  // namespace

int dbgr_open_stream_below(dbgc *ctx, const fileloc *fl, const char *root, uint32_t opflags,
                           filedesc *fd) {
  return open_stream(ctx, fl, opflags, fd, root);
}

extern "C" {

void dbgrfof_open_file(dbgc *ctx, filedesc *fd, const fileloc *fl, int create, int truncate,
                       uint16_t access, uint32_t bsize, uint32_t bcount) {
  open_fw(ctx, fd, fl, create, truncate, access, bsize, bcount, nullptr);
}

int dbgrfosf_open_stream_file(dbgc *ctx, const fileloc *fl, uint32_t opflags, filedesc *fd) {
  return open_stream(ctx, fl, opflags, fd, nullptr);
}

int dbgrfrsf_read_stream_file(dbgc *ctx, filedesc *fd, void *buf, uint32_t *len) {
  int err = dbgc_protect(ctx, [&] {
    if (!is_open(fd) || !(fd->opflags & DBGRF_OF_READ) || fd->access != DBGRF_ACCESS_STREAM)
      raise_notopen(ctx, fd);
    drain_pending(ctx, fd);
    slerc rec;
    int64_t n = sdbgrfrf_read_file(ctx, &rec, fd, buf, *len);
    if (n == 0) {
      *len = 0;
      if (!(fd->opflags & DBGRF_OF_SOFTEOF)) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_EOF);
    }
    if (n < 0) dbgr_signal_rec(ctx, &rec);
    *len = uint32_t(n);
  });
  if (!err) return 1;
  if (newest_error(ctx) == DBGRF_ERR_EOF) return 0;
  kgerec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_READ, KGE_STR("stream"), KGE_STR(fd->path),
          KGE_NUM(0));
  return 0;
}

int64_t dbgrfwsf_write_stream_file(dbgc *ctx, slerc *rec, filedesc *fd, const void *data,
                                   size_t len) {
  int64_t n = sdbgrfwf_write_file(ctx, rec, fd, data, len, nullptr);
  if (n < 0) dbgr_signal_rec(ctx, rec);
  return n;
}


void dbgrfawb_attach_wbuf(dbgc *, filedesc *fd, dbgrf_wbuf *wb, char *data, uint32_t size) {
  wb->data = data;
  wb->size = size;
  wb->used = 0;
  fd->wbuf = wb;
}

int dbgrffwb_flush_wbuf(dbgc *ctx, filedesc *fd, int detach) {
  int err = dbgc_protect(ctx, [&] {
    if (fd->wbuf && fd->wbuf->used) {
      if (!is_open(fd)) raise_notopen(ctx, fd);
      drain(ctx, fd);
    }
  });
  if (detach) fd->wbuf = nullptr;
  if (!err) return 1;
  kgerec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_APPEND, KGE_STR("stream"), KGE_STR(fd->path), KGE_NUM(0));
  return 0;
}

int dbgrfasf_append_stream_file(dbgc *ctx, filedesc *fd, const void *data, uint32_t *len) {
  int err = dbgc_protect(ctx, [&] {
    if (!is_open(fd) || !(fd->opflags & (DBGRF_OF_APPEND | DBGRF_OF_TRUNC)) ||
        fd->access != DBGRF_ACCESS_STREAM)
      raise_notopen(ctx, fd);
    slerc rec;
    int64_t n = buffered(ctx, &rec, fd, data, *len);
    if (fd->opflags & DBGRF_OF_NEWLINE) n += buffered(ctx, &rec, fd, "\n", 1);
    *len = uint32_t(n);
  });
  if (!err) return 1;
  kgerec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_APPEND, KGE_STR("stream"), KGE_STR(fd->path),
          KGE_NUM(0));
  return 0;
}

int dbgrfssf_seek_stream_file(dbgc *ctx, filedesc *fd, const seekloc *sl) {
  int err = dbgc_protect(ctx, [&] {
    if (!is_open(fd) || !(fd->opflags & DBGRF_OF_READ) || fd->access != DBGRF_ACCESS_STREAM)
      raise_notopen(ctx, fd);
    drain_pending(ctx, fd);
    slerc rec;
    if (!sdbgrfsf_seek_file(ctx, &rec, fd, sl->offset, sl->whence, sl->direction, nullptr))
      dbgr_signal_rec(ctx, &rec);
  });
  if (!err) return 1;
  kgerec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_SEEK);
  return 0;
}

int dbgrftf_tell_file(dbgc *ctx, filedesc *fd, seekloc *sl) {
  int err = dbgc_protect(ctx, [&] {
    if (!is_open(fd) ||
        !(fd->opflags & (DBGRF_OF_READ | DBGRF_OF_APPEND | 0x4 | DBGRF_OF_TRUNC)))
      raise_notopen(ctx, fd);
    drain_pending(ctx, fd);
    slerc rec;
    uint64_t pos = 0;
    if (!sdbgrfsf_seek_file(ctx, &rec, fd, 0, 1, 1, &pos)) dbgr_signal_rec(ctx, &rec);
    sl->whence = 0;
    sl->direction = 1;
    sl->offset = pos;
  });
  if (!err) return 1;
  kgerec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_TELL);
  return 0;
}

int dbgrfcf_close_file(dbgc *ctx, filedesc *fd) {
  if (!is_open(fd)) {
    fd->wbuf = nullptr;
    return 1;
  }
  // The file is closed also when the buffered bytes cannot be written.
  int werr = dbgc_protect(ctx, [&] { drain_pending(ctx, fd); });
  fd->wbuf = nullptr;
  int err = dbgc_protect(ctx, [&] {
    slerc rec;
    if (!sdbgrfcf_close_file(ctx, &rec, fd)) dbgr_signal_rec(ctx, &rec);
  });
  if (werr && !err) {
    kgerec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_APPEND, KGE_STR("stream"), KGE_STR(fd->path), KGE_NUM(0));
    return 0;
  }
  if (!err) return 1;
  kgerec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_CLOSE);
  return 0;
}

int dbgrfsysf_sync_stream_file(dbgc *ctx, filedesc *fd, int dir) {
  int err = dbgc_protect(ctx, [&] {
    if (!is_open(fd) || fd->access != DBGRF_ACCESS_STREAM) raise_notopen(ctx, fd);
    drain_pending(ctx, fd);
    slerc rec;
    if (int e = sskgfr_fsync(fd->sds.fd)) {
      dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 2);
      dbgr_signal_rec(ctx, &rec);
    }
    // The entry of a file just made must survive as well as its bytes.
    if (int e = dir ? dbgr_sync_dir_of(fd->path) : 0) {
      dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 3);
      dbgr_signal_rec(ctx, &rec);
    }
  });
  if (!err) return 1;
  kgerec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_APPEND, KGE_STR("stream"), KGE_STR(fd->path), KGE_NUM(0));
  return 0;
}

int dbgrfsyfl_sync_fileloc(dbgc *ctx, const fileloc *fl, int dir, int missing_ok) {
  char path[DBGRF_PFNAME_LEN + 1] = {};
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
      kgerse(ctx->gp);
    slerc rec;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && missing_ok) return;
      dbgr_rec(&rec, errno == ELOOP ? DBGRF_ERR_SYMLINK : DBGRF_ERR_OSOPEN, errno, 5);
      dbgr_signal_rec(ctx, &rec);
    }
    int e = sskgfr_fdatasync(fd);
    close(fd);
    if (e) {
      dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 6);
      dbgr_signal_rec(ctx, &rec);
    }
    if (int de = dir ? dbgr_sync_dir_of(path) : 0) {
      dbgr_rec(&rec, DBGRF_ERR_OSWRITE, de, 7);
      dbgr_signal_rec(ctx, &rec);
    }
  });
  if (!err) return 1;
  kgerec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_APPEND, KGE_STR("stream"), KGE_STR(path), KGE_NUM(0));
  return 0;
}

int dbgrfotsf_open_temp_stream_file(dbgc *ctx, const fileloc *fl, filedesc *fd) {
  // The same home check as any stream open.
  if (int err = dbgrcaod_check_hvd_ondisk(ctx)) {
    kgerec0(ctx->gp, dbgc_fac(ctx), err);
    return 0;
  }
  bool made = false;
  int err = dbgc_protect(ctx, [&] {
    dbgrfpfd_prep_filedesc(ctx, fd, DBGRF_ACCESS_STREAM, DBGRF_OF_CREATE | DBGRF_OF_TRUNC);
    fd->sds.fd = -1;
    char target[DBGRF_PFNAME_LEN + 1];
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, target, sizeof target, DBGRF_FORM_PHYS, 0, 0))
      kgerse(ctx->gp);
    dbgr_copy(fd->path, sizeof fd->path, target);
    // A link or a special file in the target's place is refused, as an
    // open in place would refuse it.
    slerc rec;
    if (!sdbgrfucs_check_symlink(&rec, target, 0)) dbgr_signal_rec(ctx, &rec);
    struct stat st;
    bool existed = stat(target, &st) == 0;
    mode_t mode = existed ? st.st_mode & 07777 : 0660;
    char tmp[DBGRF_PFNAME_LEN + 1];
    int ofd = sdbgrfuot_open_temp(target, mode, tmp, sizeof tmp);
    if (ofd < 0) {
      dbgr_rec(&rec, errno == ELOOP ? DBGRF_ERR_SYMLINK : DBGRF_ERR_OSOPEN, errno, 4);
      dbgr_signal_rec(ctx, &rec);
    }
    // A replaced file keeps its own mode, as a truncation in place would;
    // a new one gets the umask's cut like any other created file.
    if (existed) (void)fchmod(ofd, mode);
    dbgr_copy(fd->path, sizeof fd->path, tmp);
    fd->sds.fd = ofd;
    made = true;
    fd->sds.access = DBGRF_AM_APPEND;
    dbgrfafr_add_fileref(ctx, DBGRF_REG_STREAM, fd, fd->path);
    fd->status |= DBGRF_ST_OPEN;
  });
  if (!err) return 1;
  dbgrfaf_abort_file(ctx, fd);
  if (made) (void)unlink(fd->path);
  kgerec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_OPEN, KGE_STR(fd->path), KGE_NUM(0));
  return 0;
}

int dbgrfrtsf_replace_temp_stream_file(dbgc *ctx, filedesc *fd, const fileloc *fl, uint32_t overwrite) {
  int err = dbgc_protect(ctx, [&] {
    if (!is_open(fd) || fd->access != DBGRF_ACCESS_STREAM) raise_notopen(ctx, fd);
    char target[DBGRF_PFNAME_LEN + 1];
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, target, sizeof target, DBGRF_FORM_PHYS, 0, 0))
      kgerse(ctx->gp);
    int ofd = fd->sds.fd;
    fd->sds.fd = -1;
    dbgrfrfr_remove_fileref(ctx, DBGRF_REG_STREAM, fd);
    fd->status &= ~uint32_t(DBGRF_ST_OPEN);
    int renaming = 0;
    int e = sdbgrfurt_replace_by_temp(ofd, fd->path, target, overwrite, &renaming);
    // Renamed or removed: either way nothing is left to discard.
    fd->path[0] = '\0';
    if (e) {
      slerc rec;
      dbgr_rec(&rec, renaming ? DBGRF_ERR_OSMOVE : DBGRF_ERR_OSWRITE, e, 4);
      dbgr_signal_rec(ctx, &rec);
    }
  });
  if (!err) return 1;
  kgerec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_MOVE);
  return 0;
}

void dbgrfdtsf_discard_temp_stream_file(dbgc *ctx, filedesc *fd) {
  if (!fd || fd->magicbeg != DBGRF_MAGIC_BEG || fd->magicend != DBGRF_MAGIC_END) return;
  if (is_open(fd)) {
    slerc rec;
    (void)sdbgrfcf_close_file(ctx, &rec, fd);
  }
  // Only a name the temporary open made and nobody renamed yet.
  if (fd->path[0] && strstr(fd->path, ".tmp")) (void)unlink(fd->path);
  fd->path[0] = '\0';
}

int dbgrfcfe_check_file_existence(dbgc *ctx, const fileloc *fl, int access) {
  int ok = 0;
  // Only what this check recorded is dropped; the caller's errors stay.
  int32_t before = kgetop(ctx->gp);
  kge_protect(
      ctx->gp,
      [&] {
        char path[DBGRF_PFNAME_LEN + 1];
        slerc rec;
        if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, &rec, fl, path, sizeof path, DBGRF_FORM_PHYS,
                                               0, 0))
          return;
        uint16_t am = access == 1 ? DBGRF_AM_READ : access == 2 ? DBGRF_AM_RDWR : 0;
        ok = sdbgrfufe_file_exists(&rec, path, am);
      },
      [](int) {});
  kge::drop_to(ctx->gp, before);
  return ok;
}

int dbgrffs_file_size(dbgc *ctx, const fileloc *fl, uint64_t *size, int missing) {
  int err = dbgc_protect(ctx, [&] {
    slerc rec;
    if (!sdbgrffs_file_sz(ctx, &rec, fl, size)) dbgr_signal_rec(ctx, &rec);
  });
  if (!err) return 1;
  char path[DBGRF_PFNAME_LEN + 1] = {};
  slerc rec;
  if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, &rec, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
    path[0] = '\0';
  kgerec2(ctx->gp, dbgc_fac(ctx), missing == 1 ? DBGRF_ERR_SIZEMISS : DBGRF_ERR_SIZE,
          KGE_STR(path), KGE_NUM(0));
  return 0;
}

int dbgrfsf_standard_fileio(dbgc *ctx, int stream, void *buf, uint32_t *len) {
  if (stream < 0 || stream > 2) {
    *len = 0;
    return 1;
  }
  int64_t r;
  if (stream == 0) {
    // A read interrupted by a signal (the interrupt key) ends like the
    // end of the input, so the caller sees the key at once.
    ssize_t n = sdbgrf_read_stdin(buf, *len);
    r = n < 0 ? (errno == EINTR ? -1 : -2) : n == 0 && *len ? -1 : n;
  } else {
    slerc rec;
    sdbgrf_streamds sds{stream, 0, -1};
    r = sdbgrfuwf_write_file(&rec, &sds, buf, *len, nullptr);
    if (r < 0) r = -2;
  }
  if (r == -2) {
    kgerec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_STDIO);
    return 0;
  }
  if (r == -1) {
    kgerec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_EOF);
    return 0;
  }
  *len = uint32_t(r);
  return 1;
}

int dbgrf_printf(dbgc *ctx, const char *fmt, ...) {
  char buf[1025];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) buf[0] = '\0';
  uint32_t len = uint32_t(strlen(buf));
  return dbgrfsf_standard_fileio(ctx, 1, buf, &len);
}

void dbgrfces_clear_error_stack(dbgc *ctx) { kgeres_where(ctx->gp, "dbgrfces_clear_error_stack"); }

}  // extern "C"
