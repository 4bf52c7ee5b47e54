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
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "osd/skgapi.h"

namespace {

DIR *open_dir(const char *path, bool nofollow) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
  if (fd < 0) return nullptr;
  DIR *d = fdopendir(fd);
  if (!d) {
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
    if (dot_or_dotdot(de->d_name)) continue;
    struct stat st;
    if (fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      dbgr_rec(rec, DBGRF_ERR_LSTAT, errno, 2);
      stopped = true;
      break;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (sskgfr_unlink(dfd, de->d_name, 0) != 0) {
        dbgr_rec(rec, DBGRF_ERR_UNLINK, errno, 3);
        stopped = true;
        break;
      }
      continue;
    }
    int sub = openat(dfd, de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      dbgr_rec(rec, DBGRF_ERR_OPENDIR, errno, 1);
      stopped = true;
      break;
    }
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
  if (closedir(d) != 0 && !stopped) {
    dbgr_rec(rec, DBGRF_ERR_CLOSEDIR, errno, 4);
    return 1;
  }
  return stopped ? 1 : 0;
}

}  // namespace

int dbgr_rmdir_at(slerc *rec, int dfd, const char *name, uint32_t flags) {
  slercClear(rec);
  int fd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (flags & DBGRF_RD_NOSTART_OK) return 0;
    dbgr_rec(rec, DBGRF_ERR_OPENDIR, errno, 1);
    return 1;
  }
  // Held open across its removal: the directory's last reference, and so
  // the freeing of its blocks (which may wait on the device), then goes
  // with this close, after the parent's lock is released, not under it
  // where every removal from that parent would wait its turn.
  int held = dup(fd);
  if (remove_contents(rec, fd, flags, 1)) {
    if (held >= 0) close(held);
    return 1;
  }
  // Removed through the same parent: a link swapped in for the directory
  // is refused (ENOTDIR), never followed.
  int rc = sskgfr_unlink(dfd, name, AT_REMOVEDIR);
  int err = errno;
  if (held >= 0) close(held);
  if (rc != 0) {
    dbgr_rec(rec, DBGRF_ERR_RMDIR_OS, err, 5);
    return 1;
  }
  return 0;
}

extern "C" {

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
  if ((st.st_mode & need) != need) {
    dbgr_rec(rec, DBGRF_ERR_ACCESS, EACCES, 2);
    return 0;
  }
  return 1;
}

int sdbgrfurdr_rmdir_recursive(slerc *rec, const char *path, uint32_t flags, uint32_t depth) {
  slercClear(rec);
  if (depth > 0) flags &= ~uint32_t(DBGRF_RD_NOSTART_OK);
  // The parent is the caller's to name and may be reached through links;
  // the directory is opened and removed relative to it, not by its path
  // again.
  char parent[PATH_MAX];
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
  const char *name = parent;
  const char *pdir = ".";
  if (slash) {
    *slash = '\0';
    name = slash + 1;
    pdir = slash == parent ? "/" : parent;
  }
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

int sdbgrfurd_remove_dir(slerc *rec, const char *path, uint32_t flags) {
  slercClear(rec);
  if (flags & DBGRF_RD_RECURSIVE) return sdbgrfurdr_rmdir_recursive(rec, path, flags, 0);
  if (sskgfr_unlink(AT_FDCWD, path, AT_REMOVEDIR) != 0) {
    dbgr_rec(rec, DBGRF_ERR_RMDIR_OS, errno, 1);
    return 1;
  }
  return 0;
}

}  // extern "C"

namespace {

// Removing a file waits on the disk (freeing its blocks may wait for the
// device), and each directory's turn is mostly that wait: a batch runs its
// jobs on a few threads so that the waits overlap. Small batches run here.
constexpr uint32_t kRmWorkers = 8;
constexpr uint32_t kRmJobsPerWorker = 16;

struct rm_batch {
  const dbgrf_rmjob *jobs;
  uint32_t n;
  uint32_t dirflags;
  std::atomic<uint32_t> next{0};
  std::atomic<bool> stop{false};
};

struct rm_worker {
  rm_batch *batch;
  uint32_t failed_job;  // n: none
  uint32_t failed_path;
  slerc rec;
};

// One job's paths in turn: 0, or 1 with the record and path index filled.
int run_rmjob(const dbgrf_rmjob &job, uint32_t dirflags, slerc *rec, uint32_t *failed_path) {
  for (uint32_t i = 0; i < job.count && i < DBGRF_RMJ_PATHS; ++i) {
    int rc = job.isdir[i] ? sdbgrfurd_remove_dir(rec, job.path[i], dirflags)
                          : sdbgrfurf_remove_file(rec, job.path[i], DBGRF_RM_NOFILE_OK);
    if (rc == 1) {
      *failed_path = i;
      return 1;
    }
  }
  return 0;
}

void *rm_work(void *arg) {
  rm_worker *w = static_cast<rm_worker *>(arg);
  rm_batch *b = w->batch;
  while (!b->stop.load(std::memory_order_relaxed)) {
    uint32_t i = b->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= b->n) break;
    slerc rec;
    uint32_t path = 0;
    if (run_rmjob(b->jobs[i], b->dirflags, &rec, &path)) {
      // Jobs are taken in order, so a worker's first failure is its
      // earliest.
      w->failed_job = i;
      w->failed_path = path;
      w->rec = rec;
      b->stop.store(true, std::memory_order_relaxed);
      break;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

int sdbgrfurmj_remove_jobs(slerc *rec, const dbgrf_rmjob *jobs, uint32_t n, uint32_t dirflags,
                           uint32_t *failed_job, uint32_t *failed_path) {
  slercClear(rec);
  rm_batch batch;
  batch.jobs = jobs;
  batch.n = n;
  batch.dirflags = dirflags;
  uint32_t want = n / kRmJobsPerWorker;
  if (want > kRmWorkers) want = kRmWorkers;
  // Under the power-cut seam the steps stay in one order: its cut rebuilds
  // the tree, which no other thread may be changing meanwhile.
  if (sskgfr_powercut_armed()) want = 1;
  if (want < 1) want = 1;
  rm_worker workers[kRmWorkers];
  pthread_t tids[kRmWorkers];
  for (rm_worker &w : workers) {
    w.batch = &batch;
    w.failed_job = n;
    w.failed_path = 0;
  }
  // The helpers take no signal: those stay the caller's thread's.
  sigset_t all, old;
  sigfillset(&all);
  uint32_t started = 0;
  if (want > 1) {
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (uint32_t i = 1; i < want; ++i) {
      if (pthread_create(&tids[started], nullptr, rm_work, &workers[i]) != 0) break;
      ++started;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // With no helper started this thread runs the whole batch.
  rm_work(&workers[0]);
  for (uint32_t i = 0; i < started; ++i) pthread_join(tids[i], nullptr);
  const rm_worker *first = nullptr;
  for (uint32_t i = 0; i <= started; ++i)
    if (workers[i].failed_job < n && (!first || workers[i].failed_job < first->failed_job)) first = &workers[i];
  if (!first) return 0;
  *rec = first->rec;
  *failed_job = first->failed_job;
  *failed_path = first->failed_path;
  return 1;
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
  bool have = e.slercoer == 0;
  ent->ctime_missing = !(have && sdbgrfugft_get_file_time(full, &ent->ctime, 1) == 0);
  ent->mtime_missing = !(have && sdbgrfugft_get_file_time(full, &ent->mtime, 2) == 0);
  return cb(dir, arg, ent);
}

int sdbgrfuld_list_dir(slerc *rec, const char *path, uint32_t depth, uint32_t maxdepth,
                       size_t pathsize, void *arg, dbgrf_dircb cb, void **handle,
                       int32_t *dirstate) {
  slercClear(rec);
  dbgrf_dir_entry ent;
  if (handle && dirstate && *dirstate == DBGRF_DS_DONE) {
    // A close request.
    DIR *d = static_cast<DIR *>(*handle);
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
    if (fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (dot_or_dotdot(de->d_name)) continue;
    if (S_ISDIR(st.st_mode)) {
      sdbgrfucdc_call_dircb(&ent, DBGRF_DE_DIR, path, de->d_name, depth, arg, cb);
      if (handle) return 0;
      if (maxdepth != 0 && depth <= maxdepth && de->d_name[0] != '.') {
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
      sdbgrfucdc_call_dircb(&ent, DBGRF_DE_FILE, path, de->d_name, depth, arg, cb);
      if (handle) return 0;
    }
  }
  if (handle) {
    *handle = nullptr;
    if (dirstate) *dirstate = DBGRF_DS_DONE;
  }
  if (closedir(d) != 0 && rc == 0) {
    dbgr_rec(rec, DBGRF_ERR_CLOSEDIR, errno, 3);
    return 1;
  }
  return rc;
}

}  // extern "C"
