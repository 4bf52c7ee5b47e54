// Directory primitives of the file layer: create, test, remove and walk.
// Removal and walks never follow a symbolic link: entries are examined with
// lstat, sub-directories are opened with O_NOFOLLOW relative to their parent
// and removed with unlinkat, so a link that points out of the tree is
// unlinked and what it points at stays untouched.
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/repository/file/dbgrfs.h"
#include "diag/repository/file/dbgrint.h"
#include "osd/sl.h"
#include "osd/sskgfr.h"

namespace {

// On success the stream owns the descriptor, so closedir alone releases both. With nofollow set, a
// link as the last part of path makes the open fail.
DIR *open_dir(const char *path, bool nofollow) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
  if (fd < 0) return nullptr;
  DIR *d = fdopendir(fd);
  if (!d) {
    // close may overwrite errno, and the caller puts errno in its error record, so the fdopendir
    // reason is kept across it.
    int e = errno;
    close(fd);
    errno = e;
  }
  return d;
}

bool dot_or_dotdot(const char *n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Removes what the directory open on fd holds, then closes it. 0, or 1 with
// the record filled.
int remove_contents(slerc *rec, int fd, uint32_t flags, uint32_t depth) {
  // From here closedir(d) also closes fd; only when fdopendir fails does fd still need its own
  // close, after errno has been recorded.
  DIR *d = fdopendir(fd);
  if (!d) {
    dbgr_rec(rec, DBGRF_ERR_OPENDIR, errno, 1);
    close(fd);
    return 1;
  }
  int dfd = dirfd(d);
  bool stopped = false;
  errno = 0;
  while (struct dirent *de = readdir(d)) {
    // Following ".." would take the removal up into the parent directory.
    if (dot_or_dotdot(de->d_name)) continue;
    struct stat st;
    if (fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      dbgr_rec(rec, DBGRF_ERR_LSTAT, errno, 2);
      stopped = true;
      break;
    }
    // Whatever is not a directory goes here, links included, because the status is that of the
    // link itself.
    if (!S_ISDIR(st.st_mode)) {
      if (sskgfr_unlink(dfd, de->d_name, 0) != 0) {
        dbgr_rec(rec, DBGRF_ERR_UNLINK, errno, 3);
        stopped = true;
        break;
      }
      continue;
    }
    // If the entry was swapped for a link after the status call, this open fails instead of
    // leading out of the tree.
    int sub = openat(dfd, de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      dbgr_rec(rec, DBGRF_ERR_OPENDIR, errno, 1);
      stopped = true;
      break;
    }
    // The nested call closes sub whether it succeeds or fails, and on failure has already filled
    // rec, so neither is touched here.
    if (remove_contents(rec, sub, flags, depth + 1)) {
      stopped = true;
      break;
    }
    if (sskgfr_unlink(dfd, de->d_name, AT_REMOVEDIR) != 0) {
      dbgr_rec(rec, DBGRF_ERR_RMDIR_OS, errno, 5);
      stopped = true;
      break;
    }
  }
  // The stream is closed on every path, but a close error is recorded only if no earlier error is
  // already in rec.
  if (closedir(d) != 0 && !stopped) {
    dbgr_rec(rec, DBGRF_ERR_CLOSEDIR, errno, 4);
    return 1;
  }
  return stopped ? 1 : 0;
}

}  // namespace

// Empties the directory and then removes it by name under dfd, which stays open for the caller.
// With DBGRF_RD_NOSTART_OK, failing to open this top directory counts as success; failures further
// down are still reported.
int dbgr_rmdir_at(slerc *rec, int dfd, const char *name, uint32_t flags) {
  slercClear(rec);
  int fd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (flags & DBGRF_RD_NOSTART_OK) return 0;
    dbgr_rec(rec, DBGRF_ERR_OPENDIR, errno, 1);
    return 1;
  }
  if (remove_contents(rec, fd, flags, 1)) return 1;
  // Removed through the same parent: a link swapped in for the directory
  // is refused (ENOTDIR), never followed.
  if (sskgfr_unlink(dfd, name, AT_REMOVEDIR) != 0) {
    dbgr_rec(rec, DBGRF_ERR_RMDIR_OS, errno, 5);
    return 1;
  }
  return 0;
}

extern "C" {

// Returns 0 when the directory was made, or when the name is taken and failexists is 0; 2 when it
// is taken and failexists is set; 1 for other errors. EEXIST does not tell which kind of entry
// holds the name.
int sdbgrfucd_create_dir(slerc *rec, const char *path, int failexists) {
  slercClear(rec);
  if (sskgfr_mkdir(AT_FDCWD, path, 0775) == 0) return 0;
  if (errno == EEXIST) {
    if (!failexists) return 0;
    dbgr_rec(rec, DBGRF_ERR_EXISTS, 0, 1);
    return 2;
  }
  dbgr_rec(rec, DBGRF_ERR_MKDIR_OS, errno, 2);
  return 1;
}

// Returns 1 for yes and 0 for no, with the reason in rec. stat follows links, so a link to a
// directory counts as one.
int sdbgrfude_dir_exists(slerc *rec, const char *path, int access) {
  slercClear(rec);
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    dbgr_rec(rec, DBGRF_ERR_STAT, path ? errno : 0, 1);
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    dbgr_rec(rec, DBGRF_ERR_STAT, 0, 3);
    return 0;
  }
  mode_t need = 0;
  if (access == DBGRF_ACC_READ)
    need = S_IRUSR | S_IXUSR;
  else if (access == DBGRF_ACC_WRITE)
    need = S_IWUSR | S_IXUSR;
  else if (access == DBGRF_ACC_RW)
    need = S_IRWXU;
  // Only the owner bits of the mode are compared, not what this process may do. For mode 0555 a
  // write request needs 0300, the overlap is 0100, and the answer is no. An access value outside
  // the three leaves need at 0 and passes.
  if ((st.st_mode & need) != need) {
    dbgr_rec(rec, DBGRF_ERR_ACCESS, EACCES, 2);
    return 0;
  }
  return 1;
}

int sdbgrfurdr_rmdir_recursive(slerc *rec, const char *path, uint32_t flags, uint32_t depth) {
  slercClear(rec);
  // A missing start is tolerated only at depth 0.
  if (depth > 0) flags &= ~uint32_t(DBGRF_RD_NOSTART_OK);
  // The parent is the caller's to name and may be reached through links;
  // the directory is opened and removed relative to it, not by its path
  // again.
  char parent[PATH_MAX];
  // Trailing slashes are dropped so that the last part is a real name: "/a/b//" shrinks from 6
  // characters to 4 and splits into "/a" and "b". A lone "/" is kept.
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') --n;
  if (n >= sizeof parent) {
    if (flags & DBGRF_RD_NOSTART_OK) return 0;
    dbgr_rec(rec, DBGRF_ERR_OPENDIR, ENAMETOOLONG, 1);
    return 1;
  }
  memcpy(parent, path, n);
  parent[n] = '\0';
  char *slash = strrchr(parent, '/');
  // Without a slash the parent is the current directory. For "/b", cutting at the slash leaves an
  // empty string, so the parent is given as "/".
  const char *name = parent;
  const char *pdir = ".";
  if (slash) {
    *slash = '\0';
    name = slash + 1;
    pdir = slash == parent ? "/" : parent;
  }
  // O_PATH suffices because the descriptor only anchors the later open and unlink, and it needs no
  // read permission on the parent.
  int pfd = open(pdir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) {
    if (flags & DBGRF_RD_NOSTART_OK) return 0;
    dbgr_rec(rec, DBGRF_ERR_OPENDIR, errno, 1);
    return 1;
  }
  int rc = dbgr_rmdir_at(rec, pfd, name, flags);
  close(pfd);
  return rc;
}

// Without DBGRF_RD_RECURSIVE the directory must be empty, and DBGRF_RD_NOSTART_OK has no effect.
int sdbgrfurd_remove_dir(slerc *rec, const char *path, uint32_t flags) {
  slercClear(rec);
  if (flags & DBGRF_RD_RECURSIVE) return sdbgrfurdr_rmdir_recursive(rec, path, flags, 0);
  if (sskgfr_unlink(AT_FDCWD, path, AT_REMOVEDIR) != 0) {
    dbgr_rec(rec, DBGRF_ERR_RMDIR_OS, errno, 1);
    return 1;
  }
  return 0;
}

int sdbgrfucdc_call_dircb(dbgrf_dir_entry *ent, int32_t kind, const char *dir, const char *name,
                          uint32_t depth, void *arg, dbgrf_dircb cb) {
  memset(ent, 0, sizeof *ent);
  dbgr_copy(ent->dir, sizeof ent->dir, dir);
  dbgr_copy(ent->name, sizeof ent->name, name);
  ent->kind = kind;
  ent->depth = depth;
  char full[1024];
  slerc e;
  slgfn(&e, dir, name, "", nullptr, full, sizeof full);
  // When the full name cannot be built, both times are flagged missing and the callback still
  // runs.
  bool have = e.slercoer == 0;
  ent->ctime_missing = !(have && sdbgrfugft_get_file_time(full, &ent->ctime, 1) == 0);
  ent->mtime_missing = !(have && sdbgrfugft_get_file_time(full, &ent->mtime, 2) == 0);
  return cb(dir, arg, ent);
}

// Works in two ways. Without handle it walks the whole directory, and sub-directories down to
// maxdepth, in one call. With handle each call reports one entry and leaves the stream open in
// *handle, until the entries run out or the caller sets *dirstate to DBGRF_DS_DONE to close early.
int sdbgrfuld_list_dir(slerc *rec, const char *path, uint32_t depth, uint32_t maxdepth,
                       size_t pathsize, void *arg, dbgrf_dircb cb, void **handle,
                       int32_t *dirstate) {
  slercClear(rec);
  dbgrf_dir_entry ent;
  if (handle && dirstate && *dirstate == DBGRF_DS_DONE) {
    // A close request.
    DIR *d = static_cast<DIR *>(*handle);
    // A finished listing leaves a null handle and DBGRF_DS_DONE, so calling again without
    // resetting the state fails here instead of starting over.
    if (!d) {
      dbgr_rec(rec, DBGRF_ERR_CLOSEDIR, 0, depth);
      return 1;
    }
    *handle = nullptr;
    if (closedir(d) != 0) {
      dbgr_rec(rec, DBGRF_ERR_CLOSEDIR, errno, 1);
      return 1;
    }
    return 0;
  }
  DIR *d = handle ? static_cast<DIR *>(*handle) : nullptr;
  if (!d) {
    // A start directory the caller named may be reached through a link;
    // nothing below it is.
    d = open_dir(path, depth > 0);
    if (!d) {
      dbgr_rec(rec, DBGRF_ERR_OPENDIR, errno, 2);
      return 1;
    }
    if (handle) *handle = d;
  }
  int dfd = dirfd(d);
  int rc = 0;
  while (struct dirent *de = readdir(d)) {
    char full[513];
    slerc je;
    slgfn(&je, path, de->d_name, "", nullptr, full, sizeof full);
    if (je.slercoer) continue;
    struct stat st;
    // An entry that vanished since readdir is skipped and does not fail the walk.
    if (fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (dot_or_dotdot(de->d_name)) continue;
    if (S_ISDIR(st.st_mode)) {
      // The callback's result is dropped, so it cannot stop the walk.
      sdbgrfucdc_call_dircb(&ent, DBGRF_DE_DIR, path, de->d_name, depth, arg, cb);
      if (handle) return 0;
      // A maxdepth of 0 means no descent. Starting at depth 0 with maxdepth 1, levels 0, 1 and 2
      // are listed, since depth 1 still passes the test. Directories with a leading dot are
      // reported but not entered.
      if (maxdepth != 0 && depth <= maxdepth && de->d_name[0] != '.') {
        // At least the size of full, so the copy fits even when pathsize is smaller.
        char *sub = static_cast<char *>(ssMemMalloc(pathsize > sizeof full ? pathsize : sizeof full));
        if (!sub) continue;
        memcpy(sub, full, strlen(full) + 1);
        slerc se;
        int src = sdbgrfuld_list_dir(&se, sub, depth + 1, maxdepth, pathsize, arg, cb, nullptr,
                                     nullptr);
        ssMemFree(sub);
        if (src) {
          *rec = se;
          rc = 1;
          break;
        }
      }
    } else if (S_ISREG(st.st_mode)) {
      // Links, sockets and devices match neither branch and are not reported.
      sdbgrfucdc_call_dircb(&ent, DBGRF_DE_FILE, path, de->d_name, depth, arg, cb);
      if (handle) return 0;
    }
  }
  if (handle) {
    *handle = nullptr;
    if (dirstate) *dirstate = DBGRF_DS_DONE;
  }
  // A failure from a sub-directory is already in rec and takes precedence over a close error.
  if (closedir(d) != 0 && rc == 0) {
    dbgr_rec(rec, DBGRF_ERR_CLOSEDIR, errno, 3);
    return 1;
  }
  return rc;
}

}  // extern "C"
