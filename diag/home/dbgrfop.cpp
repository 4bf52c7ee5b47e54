// Whole-file operations: copy, move, remove, permissions and file times.
//
// A copy is written to a temporary name beside the target and renamed over
// it only once complete, so a failed copy never leaves a half-written file
// and never destroys the old target. Without the overwrite flag the rename
// refuses a target that appeared meanwhile.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "osd/skgapi.h"

namespace {

ssize_t read_retry(int fd, void *buf, size_t n) {
  ssize_t r;
  do r = read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

bool write_all(int fd, const char *p, size_t n) {
  while (n) {
    sskgfr_pc_point('W', fd, nullptr);
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Renames without replacing an existing target; EEXIST when there is one.
int rename_noreplace(const char *from, const char *to) {
  if (sskgfr_rename(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link fails on an existing name.
  if (link(from, to) != 0) return -1;
  sskgfr_unlink(AT_FDCWD, from, 0);
  return 0;
}

// Opens a new temporary file beside path with the given creation mode.
int open_temp(const char *path, mode_t mode, char *tmp, size_t size) {
  static std::atomic<unsigned> counter;
  for (int tries = 0; tries < 100; ++tries) {
    int n = snprintf(tmp, size, "%s.%ld.%u.tmp", path, long(getpid()), ++counter);
    if (n < 0 || size_t(n) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = ssOswOpen(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Removes the temporary files "<name>.<pid>.<n>.tmp" beside path that a
// copy killed half-way left behind: those of processes that are gone, and
// only regular files of our own.
void remove_stale_temps(const char *path) {
  const char *slash = strrchr(path, '/');
  std::string dir = slash ? std::string(path, size_t(slash - path)) : std::string(".");
  if (slash && dir.empty()) dir = "/";
  std::string base = slash ? slash + 1 : path;
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR *d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return;
  }
  while (dirent *e = readdir(d)) {
    const char *n = e->d_name;
    if (strncmp(n, base.c_str(), base.size()) != 0 || n[base.size()] != '.') continue;
    const char *p = n + base.size() + 1;
    char *end = nullptr;
    long pid = strtol(p, &end, 10);
    if (end == p || *end != '.' || pid <= 0) continue;
    p = end + 1;
    strtoul(p, &end, 10);
    if (end == p || strcmp(end, ".tmp") != 0) continue;
    if (pid == long(getpid()) || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    (void)unlinkat(dirfd(d), n, 0);
  }
  closedir(d);
}

}  // namespace

int dbgr_sync_dir_of(const char *path) {
  const char *slash = strrchr(path, '/');
  std::string dir = slash ? std::string(path, size_t(slash - path)) : std::string(".");
  if (slash && dir.empty()) dir = "/";
  return sskgfr_fsync_dir(dir.c_str());
}

extern "C" {

// ---------------------------------------------------------------------------
// OS layer.

int sdbgrfucf_copy_file(slerc *rec, const char *src, const char *dst, uint32_t flags) {
  slercClear(rec);
  struct stat st;
  if (!src || stat(src, &st) != 0) {
    dbgr_rec(rec, DBGRF_ERR_OSCOPY, src ? errno : 0, 1);
    return 1;
  }
  if (!dst) {
    dbgr_rec(rec, DBGRF_ERR_OSCOPY, 0, 8);
    return 1;
  }
  struct stat tst;
  bool target_exists = stat(dst, &tst) == 0;
  if (target_exists && !(flags & DBGRF_CP_OVERWRITE)) {
    dbgr_rec(rec, DBGRF_ERR_OSCOPY, EEXIST, 2);
    return 1;
  }
  int in = ssOswOpen(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    dbgr_rec(rec, DBGRF_ERR_OSCOPY, errno, 3);
    return 1;
  }
  if (fstat(in, &st) != 0) {
    dbgr_rec(rec, DBGRF_ERR_OSCOPY, errno, 4);
    ssOswClose(in);
    return 1;
  }
  char tmp[1100];
  int out = sdbgrfuot_open_temp(dst, st.st_mode & 07777, tmp, sizeof tmp);
  // An existing target keeps its own permissions, as an overwrite in place
  // would.
  if (out >= 0 && target_exists && fchmod(out, tst.st_mode & 07777) != 0) {
    int e = errno;
    ssOswClose(out);
    unlink(tmp);
    out = -1;
    errno = e;
  }
  if (out < 0) {
    dbgr_rec(rec, DBGRF_ERR_OSCOPY, errno, 5);
    ssOswClose(in);
    return 1;
  }
  char buf[4096];
  int failed = 0;
  for (;;) {
    ssize_t n = read_retry(in, buf, sizeof buf);
    if (n < 0) {
      dbgr_rec(rec, DBGRF_ERR_OSCOPY, errno, 6);
      failed = 1;
      break;
    }
    if (n == 0) break;
    if (!write_all(out, buf, size_t(n))) {
      dbgr_rec(rec, DBGRF_ERR_OSCOPY, errno, 7);
      failed = 1;
      break;
    }
  }
  ssOswClose(in);
  if (failed) {
    ssOswClose(out);
    unlink(tmp);
    return 1;
  }
  int renaming = 0;
  if (int e = sdbgrfurt_replace_by_temp(out, tmp, dst, flags & DBGRF_CP_OVERWRITE, &renaming)) {
    dbgr_rec(rec, DBGRF_ERR_OSCOPY, e, !renaming ? 7 : e == EEXIST ? 2 : 5);
    return 1;
  }
  return 0;
}

int sdbgrfuot_open_temp(const char *path, uint32_t mode, char *tmp, size_t size) {
  remove_stale_temps(path);
  return open_temp(path, mode_t(mode), tmp, size);
}

int sdbgrfurt_replace_by_temp(int fd, const char *tmp, const char *dst, uint32_t overwrite, int *renaming) {
  // The bytes are on disk before the name replaces the target, and the
  // rename is on disk before the caller reports the file written.
  bool dirlater = overwrite & DBGRF_RT_DIRLATER;
  overwrite &= ~uint32_t(DBGRF_RT_DIRLATER);
  int e = sskgfr_fsync(fd);
  if (ssOswClose(fd) != 0 && !e) e = errno ? errno : EIO;
  *renaming = 0;
  if (!e && (overwrite ? sskgfr_rename(AT_FDCWD, tmp, AT_FDCWD, dst, 0) : rename_noreplace(tmp, dst)) != 0) {
    e = errno ? errno : EIO;
    *renaming = 1;
  }
  if (e) {
    unlink(tmp);
    return e;
  }
  // Makes the rename last.
  if (!dirlater) (void)dbgr_sync_dir_of(dst);
  return 0;
}

int sdbgrfumf_move_file(slerc *rec, const char *src, const char *dst, uint32_t flags) {
  slercClear(rec);
  struct stat st;
  auto nosrc = [&] {
    if (flags & DBGRF_MV_NOSRC_OK) return 0;
    dbgr_rec(rec, DBGRF_ERR_OSMOVE, src ? errno : 0, 1);
    return 1;
  };
  if (src && (flags & DBGRF_MV_REPLACE)) {
    // A source that is there is moved at once: only a failed rename asks
    // whether the source was missing.
    if (sskgfr_rename(AT_FDCWD, src, AT_FDCWD, dst, 0) == 0) return 0;
    int e = errno;
    if (stat(src, &st) != 0) return nosrc();
    dbgr_rec(rec, DBGRF_ERR_OSMOVE, e, 3);
    return 1;
  }
  if (!src || stat(src, &st) != 0) return nosrc();
  if (!(flags & DBGRF_MV_REPLACE)) {
    if (stat(dst, &st) == 0) {
      dbgr_rec(rec, DBGRF_ERR_OSMOVE, EEXIST, 2);
      return 1;
    }
    if (rename_noreplace(src, dst) != 0) {
      dbgr_rec(rec, DBGRF_ERR_OSMOVE, errno, errno == EEXIST ? 2 : 3);
      return 1;
    }
    return 0;
  }
  if (sskgfr_rename(AT_FDCWD, src, AT_FDCWD, dst, 0) != 0) {
    dbgr_rec(rec, DBGRF_ERR_OSMOVE, errno, 3);
    return 1;
  }
  return 0;
}

int sdbgrfmf_move_file(dbgc *ctx, slerc *rec, const fileloc *src, const fileloc *dst,
                       uint32_t flags) {
  char sp[DBGRF_PFNAME_LEN + 1], dp[DBGRF_PFNAME_LEN + 1];
  if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, rec, src, sp, sizeof sp, DBGRF_FORM_PHYS, 0, 0))
    return 0;
  if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, rec, dst, dp, sizeof dp, DBGRF_FORM_PHYS, 0, 0))
    return 0;
  return sdbgrfumf_move_file(rec, sp, dp, flags) ? 0 : 1;
}

int sdbgrfurf_remove_file(slerc *rec, const char *path, uint32_t flags) {
  slercClear(rec);
  if (sskgfr_unlink(AT_FDCWD, path, 0) == 0) return 0;
  if (errno == ENOENT && (flags & DBGRF_RM_NOFILE_OK)) return DBGRF_RM_MISSING;
  dbgr_rec(rec, DBGRF_ERR_UNLINK, errno, 1);
  return 1;
}

}  // extern "C"

int dbgr_remove_file_at(slerc *rec, int dfd, const char *name, uint32_t flags) {
  slercClear(rec);
  if (sskgfr_unlink(dfd, name, 0) == 0) return 0;
  if (errno == ENOENT && (flags & DBGRF_RM_NOFILE_OK)) return DBGRF_RM_MISSING;
  dbgr_rec(rec, DBGRF_ERR_UNLINK, errno, 1);
  return 1;
}

extern "C" {

int sdbgrfucp_change_perms(slerc *rec, const char *path, int permkind) {
  slercClear(rec);
  mode_t mode;
  switch (permkind) {
    case 1: mode = 0660; break;
    case 2: mode = 0664; break;
    case 3: mode = 0666; break;
    case 4: mode = 0775; break;
    default:
      dbgr_rec(rec, DBGRF_ERR_PERMKIND, 0, uint32_t(permkind));
      return 1;
  }
  if (chmod(path, mode) != 0) {
    dbgr_rec(rec, DBGRF_ERR_OSCHMOD, errno, 1);
    return 1;
  }
  return 0;
}

int sdbgrfuctl_convert_time_to_ldi(int64_t secs, ldidate *out) {
  // The displacement in force at that instant, not the zone's standard one:
  // a summer file time carries the summer offset.
  time_t t = time_t(secs);
  struct tm lt;
  long off = localtime_r(&t, &lt) ? lt.tm_gmtoff : 0;
  sldate d{};
  slctgd(secs + off, &d, nullptr);  // answers the weekday
  if (d.year == 0) return 1;
  lditz tz{int8_t(off / 3600), int8_t((off % 3600) / 60), 0};
  return LdiDateConstructN(out, d.year, d.month, d.day, d.hour, d.minute, d.second, 0, &tz,
                           LDI_TSTZ) == LDI_OK
             ? 0
             : 1;
}

int sdbgrfugft_get_file_time(const char *path, ldidate *out, int kind) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return 1;
  int64_t secs;
  if (kind == 1)
    secs = st.st_ctime;
  else if (kind == 2)
    secs = st.st_mtime;
  else if (kind == 3)
    secs = st.st_atime;
  else
    return 1;
  return sdbgrfuctl_convert_time_to_ldi(secs, out);
}

// ---------------------------------------------------------------------------
// Framework layer.

int dbgrfcf_copy_file(dbgc *ctx, const fileloc *src, const fileloc *dst, uint32_t flags) {
  if (int err = dbgrcaod_check_hvd_ondisk(ctx)) {
    kgerec0(ctx->gp, dbgc_fac(ctx), err);
    return 0;
  }
  return dbgr_framed(ctx, [&] {
    char sp[DBGRF_PFNAME_LEN + 1], dp[DBGRF_PFNAME_LEN + 1];
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, src, sp, sizeof sp, DBGRF_FORM_PHYS, 0, 0) ||
        !dbgrfgfpf_get_fileloc_pathfilename(ctx, dst, dp, sizeof dp, DBGRF_FORM_PHYS, 0, 0))
      kgerse(ctx->gp);
    slerc rec;
    if (sdbgrfucf_copy_file(&rec, sp, dp, flags)) {
      kgersc(ctx->gp, &rec);
      kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_COPY);
    }
    return 1;
  });
}

int dbgrfmf_move_file0(dbgc *ctx, const fileloc *src, const fileloc *dst, uint32_t flags) {
  if (int err = dbgrcaod_check_hvd_ondisk(ctx)) {
    kgerec0(ctx->gp, dbgc_fac(ctx), err);
    return 0;
  }
  return dbgr_framed(ctx, [&] {
    slerc rec;
    if (sdbgrfmf_move_file(ctx, &rec, src, dst, flags)) return 1;
    if (dbgrfrdnxe_okto_retry_dirnx_err(ctx, nullptr, &dst->path)) {
      dbgrfces_clear_error_stack(ctx);
      if (sdbgrfmf_move_file(ctx, &rec, src, dst, flags)) return 1;
    }
    kgersc(ctx->gp, &rec);
    kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_MOVE);
  });
}

int dbgrfmf_move_file(dbgc *ctx, const fileloc *src, const fileloc *dst) {
  return dbgrfmf_move_file0(ctx, src, dst, 0);
}

int dbgrfrmfi_remove_file_i(dbgc *ctx, const fileloc *fl, int, uint32_t flags, const char *) {
  char path[DBGRF_PFNAME_LEN + 1] = {};
  bool rendered = false;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
      kgerse(ctx->gp);
    rendered = true;
    slerc rec;
    if (sdbgrfurf_remove_file(&rec, path, flags) == 1) dbgr_signal_rec(ctx, &rec);
  });
  if (!err) return 1;
  if (rendered) kgerec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_REMOVE, KGE_STR(path), KGE_NUM(0));
  return 0;
}

int dbgrfcp_change_permissions(dbgc *ctx, const fileloc *fl, int permkind) {
  return dbgr_framed(ctx, [&] {
    char path[DBGRF_PFNAME_LEN + 1];
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
      kgerse(ctx->gp);
    slerc rec;
    if (sdbgrfucp_change_perms(&rec, path, permkind)) {
      kgersc(ctx->gp, &rec);
      kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_CHMOD);
    }
    return 1;
  });
}

int dbgrfgft_get_file_time(dbgc *ctx, const fileloc *fl, ldidate *out, int kind) {
  return dbgr_framed(ctx, [&] {
    char path[DBGRF_PFNAME_LEN + 1];
    slerc rec;
    if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, &rec, fl, path, sizeof path, DBGRF_FORM_PHYS, 0,
                                           0))
      dbgr_signal_rec(ctx, &rec);
    if (sdbgrfugft_get_file_time(path, out, kind))
      kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_FTIME);
    return 1;
  });
}

}  // extern "C"
