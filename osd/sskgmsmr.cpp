// Small region files: "<home>/dbs/<prefix><instance id>.dat", created 0660,
// mapped shared, with waiting whole-file record locks.
#include "osd/skgmsmr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osd/sl.h"
#include "osd/sskgm.h"

extern "C" const char *const sskgmsmrprefix[5] = {"RESERVED", "hc_", "ab_", "cm_", "id_"};

namespace {

const int kSyncWrite = 0x1000;  // O_DSYNC

int fail(slos *e, int32_t code, int err, const char *op, const char *loc) {
  slosFillErr(e, code, uint32_t(err), op, loc);
  return SKGMSMR_FAILED;
}

// Translates a logical name ("?" or "@") unless the caller gave the value.
// 0 ok, 1 empty or unset, 2 another translation error.
int resolve(const char *given, const char *logical, char *out, size_t room) {
  if (given) {
    if (!*given) return 1;
    if (strlen(given) >= room) return 2;
    memcpy(out, given, strlen(given) + 1);
    return 0;
  }
  slerc r;
  size_t n = 0;
  sltln(&r, logical, 1, out, room - 1, &n);
  if (r.slercoer != 0) {
    const char *var = logical[0] == '?' ? "TALVEK_HOME" : "TALVEK_SID";
    const char *v = getenv(var);
    return !v || !*v ? 1 : 2;
  }
  out[n] = '\0';
  return n == 0 ? 1 : 0;
}

int lock(int fd, short type) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  int r;
  do r = fcntl(fd, F_SETLKW, &fl);
  while (r != 0 && errno == EINTR);
  return r;
}

// A region file found in a directory other users may write is trusted only
// when it is a regular file of ours (or root's).
bool trusted(int fd, const char *path) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid == geteuid() || st.st_uid == 0) return true;
  char dir[1100];
  if (snprintf(dir, sizeof dir, "%s", path) >= int(sizeof dir)) return false;
  if (char *slash = strrchr(dir, '/')) *slash = '\0';
  struct stat dst;
  if (stat(dir, &dst) != 0) return false;
  return !(dst.st_mode & S_IWOTH);
}

int protection(uint32_t access) {
  switch (access) {
    case 1: return PROT_READ;
    case 2: return PROT_WRITE;
    case 4: return PROT_READ | PROT_WRITE;
    default: return PROT_NONE;
  }
}

}  // namespace

extern "C" {

int skgmsmr_op(slos *e, skgmsmr_cx *cx, uint32_t op, size_t len, const char *home, const char *sid,
               uint32_t kind, uint32_t access, uint32_t flags, void **addr) {
  slosClear(e);
  if (!cx) return fail(e, -1, 0, "invalid skgmsmr_cx", "skgmsmr_op1");
  return sskgmsmr_op(e, cx, op, len, home, sid, kind, access, flags, addr);
}

int sskgmsmr_op(slos *e, skgmsmr_cx *cx, uint32_t op, size_t len, const char *home, const char *sid,
                uint32_t kind, uint32_t access, uint32_t flags, void **addr) {
  slosClear(e);
  if (kind >= 5) return fail(e, -1, 0, "Unknown type", "sskgmsmr_0");
  if (op == SKGMSMR_INIT) {
    if (cx->tag != 0) return fail(e, -1, 0, "invalid skgmsmr_ctx", "sskgmsmr_1");
    cx->tag = SKGMSMR_TAG;
    cx->flags += flags;
    cx->fd = -1;
    return SKGMSMR_OK;
  }
  if (cx->tag != SKGMSMR_TAG) return fail(e, -1, 0, "invalid skgmsmr_ctx", "sskgmsmr_2");
  if (op == SKGMSMR_END) {
    cx->tag = SKGMSMR_ENDED;
    return SKGMSMR_OK;
  }
  if (op == SKGMSMR_UNMAP) {
    if (munmap(addr ? *addr : nullptr, len) != 0) {
      int err = errno;
      close(cx->fd);
      cx->fd = -1;
      return fail(e, -2, err, "munmap", "sskgmsmr_15");
    }
    if (close(cx->fd) != 0) {
      cx->fd = -1;
      return fail(e, -2, errno, "close", "sskgmsmr_16");
    }
    cx->fd = -1;
    return SKGMSMR_OK;
  }
  if (op != SKGMSMR_CREATE && op != SKGMSMR_MAP && op != SKGMSMR_DELETE && op != SKGMSMR_WLOCK &&
      op != SKGMSMR_RLOCK && op != SKGMSMR_UNLOCK)
    return SKGMSMR_UNKNOWN;

  char hdir[513], inst[513];
  int r = resolve(home, "?", hdir, sizeof hdir);
  if (r == 1) {
    fail(e, -2, 0, "env", "sskgmsmr_3");
    slosOtherInfo(e, "TALVEK_HOME not set");
    return SKGMSMR_FAILED;
  }
  if (r == 2) return fail(e, -2, 0, "sltln", "sskgmsmr_3a");
  r = resolve(sid, "@", inst, sizeof inst);
  // An id that would lead the name out of dbs is as good as none.
  if (r == 1 || (r == 0 && !sskgm_sid_ok(inst))) {
    fail(e, -2, 0, "env", "sskgmsmr_4");
    slosOtherInfo(e, "TALVEK_SID not set");
    return SKGMSMR_FAILED;
  }
  if (r == 2) return fail(e, -2, 0, "sltln", "sskgmsmr_4a");
  char path[1100];
  int n = snprintf(path, sizeof path, "%s/%s/%s%s.dat", hdir, "dbs", sskgmsmrprefix[kind], inst);
  if (n < 0 || size_t(n) >= sizeof path) return fail(e, -2, ENAMETOOLONG, "open", "sskgmsmr_7");

  if (op == SKGMSMR_DELETE) {
    struct stat st;
    if (lstat(path, &st) != 0) return fail(e, -2, errno, "stat", "sskgmsmr_5");
    if (unlink(path) != 0) return fail(e, -2, errno, "unlink", "sskgmsmr_6");
    return SKGMSMR_OK;
  }

  bool lockop = op == SKGMSMR_WLOCK || op == SKGMSMR_RLOCK || op == SKGMSMR_UNLOCK;
  if (lockop && cx->fd >= 0) {
    // Record locks belong to the process and file: the open descriptor
    // serves, where a second one would leak and its close drop the locks.
    short type = op == SKGMSMR_WLOCK ? F_WRLCK : op == SKGMSMR_RLOCK ? F_RDLCK : F_UNLCK;
    if (lock(cx->fd, type) != 0) {
      int err = errno;
      close(cx->fd);
      cx->fd = -1;
      return fail(e, -2, err, "lock1", "sskgmsmr_81");
    }
    return SKGMSMR_OK;
  }
  int oflags = op == SKGMSMR_CREATE ? O_RDWR | O_CREAT : access == 1 ? O_RDONLY : access == 2 ? O_WRONLY : O_RDWR;
  if (kind != 2) oflags |= kSyncWrite;
  int fd = open(path, oflags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0660);
  if (fd < 0) return fail(e, -2, errno, "open", "sskgmsmr_7");
  if (!trusted(fd, path)) {
    close(fd);
    return fail(e, -2, EPERM, "open", "sskgmsmr_7");
  }
  cx->fd = fd;
  auto closefd = [&]() {
    close(cx->fd);
    cx->fd = -1;
  };

  if (lockop) {
    short type = op == SKGMSMR_WLOCK ? F_WRLCK : op == SKGMSMR_RLOCK ? F_RDLCK : F_UNLCK;
    if (lock(fd, type) != 0) {
      int err = errno;
      closefd();
      return fail(e, -2, err, "lock1", "sskgmsmr_81");
    }
    return SKGMSMR_OK;
  }

  if (op == SKGMSMR_CREATE) {
    if (lock(fd, F_WRLCK) != 0) {
      int err = errno;
      closefd();
      return fail(e, -2, err, "lock", "sskgmsmr_8");
    }
    const char *what = nullptr, *where = nullptr;
    if (fchmod(fd, 0660) != 0) what = "fchmod", where = "sskgmsmr_9";
    else if (len == 0 || lseek(fd, off_t(len - 1), SEEK_SET) < 0) what = "lseek", where = "sskgmsmr_10";
    else if (write(fd, " ", 1) != 1) what = "write", where = "sskgmsmr_11";
    if (what) {
      int err = errno ? errno : EIO;
      lock(fd, F_UNLCK);
      closefd();
      return fail(e, -2, err, what, where);
    }
  }

  if (access != 0 && access != 1 && access != 2 && access != 4) {
    closefd();
    return fail(e, -2, EINVAL, "skgmpmode", "sskgmsmr_12");
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    closefd();
    return fail(e, -2, err, "stat", "sskgmsmr_17");
  }
  if (uint64_t(st.st_size) != uint64_t(len)) {
    closefd();
    return fail(e, -2, 0, " SMR file size check", "sskgmsmr_18");
  }
  void *m = mmap(nullptr, len, protection(access), MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    int err = errno;
    closefd();
    return fail(e, -2, err, "mmap", "sskgmsmr_13");
  }
  if (addr) *addr = m;
  if (op == SKGMSMR_MAP) return SKGMSMR_OK;
  memset(m, 0, len);
  if (lock(fd, F_UNLCK) != 0) {
    int err = errno;
    munmap(m, len);
    closefd();
    return fail(e, -2, err, "unlock", "sskgmsmr_14");
  }
  return SKGMSMR_OK;
}

int skgmsmrrd(slos *e, uint32_t kind, void *buf, size_t len, const char *home, const char *sid) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  size_t rounded = (len + page - 1) / page * page;
  skgmsmr_cx cx = {0, -1, 0};
  void *m = nullptr;
  if (sskgmsmr_op(e, &cx, SKGMSMR_INIT, 0, home, sid, kind, 0, 0, nullptr) != SKGMSMR_OK) return 0;
  if (sskgmsmr_op(e, &cx, SKGMSMR_MAP, rounded, home, sid, kind, 1, 0, &m) != SKGMSMR_OK) return 0;
  memcpy(buf, m, len);
  sskgmsmr_op(e, &cx, SKGMSMR_UNMAP, rounded, home, sid, kind, 0, 0, &m);
  return 1;
}

}  // extern "C"
