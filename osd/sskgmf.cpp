// Memory-file granules: /dev/shm files mapped side by side under a one-page
// System V descriptor segment; release, residency, protection by re-mapping,
// and the /dev/shm checks.
#include "osd/sskgmf.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "osd/sskgm.h"

namespace {

const int kSync = 0x1000;  // O_DSYNC
const char *const kDfArgs[] = {"/bin/df", "-k", "/dev/shm", nullptr};
const char *const kLsArgs[] = {"/bin/ls", "-alrt", "/dev/shm", nullptr};
const char *const *df_args = kDfArgs;
const char *const *ls_args = kLsArgs;

__attribute__((format(printf, 2, 3))) void mtrace(skgm_cx *ctx, const char *fmt, ...) {
  if (!ctx || !(ctx->memtgtdebug & 1)) return;
  va_list ap;
  va_start(ap, fmt);
  sskgm_vtrace(ctx, fmt, ap);
  va_end(ap);
}

void alert(skgm_cx *ctx, const char *text) { sskgm_alert(ctx, "%s", text); }

// 27xxx with the errno and the three information words.
void info(slerc *e, skgm_cx *ctx, int32_t code, int err, long a, long b, long c) {
  sskgm_oserr(e, ctx, code, err, uint32_t(a), b, c);
}

// "/dev/shm/tvk_<sid>_<id>"; false when the instance id is unusable.
bool prefix(char *buf, size_t size, int32_t id) {
  const char *sid = getenv("TALVEK_SID");
  if (!sskgm_sid_ok(sid) || 12 + strlen(sid) + 19 > 256) return false;
  int n = snprintf(buf, size, "/dev/shm/tvk_%s_%d", sid, int(id));
  return n > 0 && size_t(n) < size;
}

void granule_name(char *buf, size_t size, const char *pfx, uint32_t i) {
  if (snprintf(buf, size, "%s_%u", pfx, i) >= int(size)) buf[0] = '\0';
}

uint64_t count_of(uint64_t size, uint64_t g) { return g ? (size + g - 1) / g : 0; }

bool read_desc(int32_t id, sskgm_filedesc *d) {
  void *p = shmat(id, nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void *>(-1)) return false;
  memcpy(d, p, sizeof *d);
  shmdt(p);
  return true;
}

// A descriptor another process wrote: granule size a whole number of pages,
// a size that is not 0 and a total that fits.
bool desc_ok(const sskgm_filedesc &d) {
  uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  if (d.gran == 0 || d.gran % page != 0 || d.size == 0 || d.size > (uint64_t(1) << 46)) return false;
  return count_of(d.size, d.gran) <= 0x100000;
}

skgmgranule *slot_of_addr(skgm_cx *ctx, uintptr_t a, uint32_t *slot = nullptr) {
  if (!ctx->granules) return nullptr;
  for (uint32_t i = 0; i < ctx->ngranules; ++i) {
    skgmgranule &g = ctx->granules[i];
    if (g.base && a >= g.base && a - g.base < g.gran * g.count) {
      if (slot) *slot = i;
      return &g;
    }
  }
  return nullptr;
}

void free_table_if_empty(skgm_cx *ctx) {
  for (uint32_t i = 0; i < ctx->ngranules; ++i)
    if (ctx->granules[i].base) return;
  ssMemFree(ctx->granules);
  ctx->granules = nullptr;
  ctx->ngranules = 0;
}

// Runs a program by execv and hands each output line to fn.
template <typename F>
bool run_lines(const char *const *argv, F fn) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execv(argv[0], const_cast<char *const *>(argv));
    _exit(127);
  }
  close(fds[1]);
  char line[512];
  size_t n = 0;
  char buf[1024];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR)) {
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        line[n] = '\0';
        fn(line);
        n = 0;
      } else if (n + 1 < sizeof line) {
        line[n++] = buf[i];
      }
    }
  }
  if (n) {
    line[n] = '\0';
    fn(line);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

int open_granule(const char *pfx, uint32_t i, int flags) {
  char name[300];
  granule_name(name, sizeof name, pfx, i);
  return sskgm_open_shared(name, flags, 0660);
}

// The descriptor of granule i of a slot: the kept one, or a fresh open
// (*opened set) of the file; -1 with errno.
int granule_fd(skgmgranule &g, const char *pfx, uint32_t i, bool *opened) {
  *opened = false;
  if (g.fds && g.fds[i] >= 0) return g.fds[i];
  int fd = open_granule(pfx, i, O_RDWR | kSync);
  if (fd >= 0) *opened = true;
  return fd;
}

}  // namespace

extern "C" {

void sskgm_test_devshm_cmds(const char *const *df, const char *const *ls) {
  df_args = df ? df : kDfArgs;
  ls_args = ls ? ls : kLsArgs;
}

int sskgm_open_shared(const char *path, int flags, uint32_t mode) {
  int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int sskgm_filenm(slerc *, skgm_cx *, char *buf, size_t size, int32_t id) { return prefix(buf, size, id) ? 0 : -1; }

size_t sskgm_get_full_filename(slerc *, skgm_cx *, char *buf, const char *pfx, uint32_t granule) {
  int n = snprintf(buf, 300, "%s_%u", pfx, granule);
  return n > 0 ? size_t(n) : 0;
}

int sskgm_filecre(slerc *, skgm_cx *ctx, int32_t id, uint64_t size) {
  uint64_t g = sskgmqsubareasz();
  uint64_t count = count_of(size, g);
  mtrace(ctx, "sskgm_filecre: %d, %d, %llu, %llu\n", int(id), int(count), (unsigned long long)g,
         (unsigned long long)size);
  char pfx[300];
  if (!prefix(pfx, sizeof pfx, id)) return -1;
  for (uint64_t i = 0; i < count; ++i) {
    char name[300];
    granule_name(name, sizeof name, pfx, uint32_t(i));
    int fd = sskgm_open_shared(name, O_RDWR | O_CREAT | kSync, ctx->mode & 0777);
    // The segment's mode holds whatever the umask takes away.
    if (fd >= 0 && fchmod(fd, ctx->mode & 0777) != 0) {
      close(fd);
      fd = -1;
    }
    if (fd < 0) {
      int err = errno;
      sskgm_file_del_on_err(nullptr, ctx, id, uint32_t(i));
      errno = err;
      return -1;
    }
    if (ftruncate(fd, off_t(g)) != 0) {
      int err = errno;
      mtrace(ctx, "sskgm_filecre: ret %d, %d, %d, %llu, %llu\n", int(id), fd, int(i), (unsigned long long)g,
             (unsigned long long)size);
      close(fd);
      sskgm_file_del_on_err(nullptr, ctx, id, uint32_t(i + 1));
      errno = err;
      return -1;
    }
    close(fd);
  }
  return 0;
}

void sskgm_file_del_on_err(slerc *, skgm_cx *, int32_t id, uint32_t count) {
  char pfx[300];
  if (!prefix(pfx, sizeof pfx, id)) return;
  for (uint32_t i = 0; i < count; ++i) {
    int fd = open_granule(pfx, i, O_RDWR);
    if (fd < 0) continue;
    close(fd);
    char name[300];
    granule_name(name, sizeof name, pfx, i);
    unlink(name);
  }
}

int32_t sskgm_fileget(slerc *e, skgm_cx *ctx, uint32_t key, uint64_t size, int create, int shmflags) {
  int32_t id = shmget(key_t(key), size_t(sysconf(_SC_PAGESIZE)), shmflags);
  if (id < 0) return -1;
  char pfx[300];
  if (!prefix(pfx, sizeof pfx, id)) {
    if (create) shmctl(id, IPC_RMID, nullptr);
    errno = EINVAL;
    return -1;
  }
  if (!create) {
    char name[300];
    granule_name(name, sizeof name, pfx, 0);
    struct stat st;
    return lstat(name, &st) == 0 && S_ISREG(st.st_mode) ? id : -1;
  }
  void *p = shmat(id, nullptr, 0);
  int where = 0, err = 0;
  if (p == reinterpret_cast<void *>(-1)) {
    err = errno;
    where = 1;
    p = nullptr;
  } else if (sskgm_filecre(e, ctx, id, size) != 0) {
    err = errno;
    where = 2;
  }
  if (where) {
    if (p) shmdt(p);
    shmctl(id, IPC_RMID, nullptr);
    info(e, ctx, SKGM_EREMOVE, err, id, long(key), where);
    errno = err;
    return -1;
  }
  ctx->bcprotect = 0;
  uint32_t flag = 0;
  if (sskgm_param_text_is(ctx, "_db_block_cache_protect", "medium", "true")) {
    ctx->bcprotect = 1;
    flag = 1;
  }
  sskgm_filedesc d = {id, size, sskgmqsubareasz(), flag};
  memcpy(p, &d, sizeof d);
  mtrace(ctx, "sskgm_fileget: %d, %d, %llu, %llu, %d\n", int(id), create, (unsigned long long)d.gran,
         (unsigned long long)size, int(flag));
  shmdt(p);
  return id;
}

void *sskgm_fileatt(slerc *e, skgm_cx *ctx, int32_t id, void *addr, int attflags) {
  void *const failed = reinterpret_cast<void *>(-1);
  int prot = (attflags & SHM_RDONLY) ? PROT_READ : PROT_READ | PROT_WRITE;
  sskgm_filedesc d;
  if (!read_desc(id, &d)) {
    info(e, ctx, SKGM_EATTACH, errno, id, 0, 1);
    return failed;
  }
  if (!desc_ok(d)) {
    info(e, ctx, SKGM_EATTACH, EINVAL, id, 0, 7);
    errno = EINVAL;
    return failed;
  }
  if (!ctx->granules) {
    // The table of attached segments is process memory of the OS layer.
    ctx->granules = static_cast<skgmgranule *>(ssMemCalloc(SSKGM_GRAN_SLOTS, sizeof(skgmgranule)));
    if (!ctx->granules) {
      info(e, ctx, SKGM_EATTACH, ENOMEM, id, 0, 13);
      errno = ENOMEM;
      return failed;
    }
    ctx->ngranules = 0;
  }
  uint64_t g = d.gran, count = count_of(d.size, g), total = count * g;
  ctx->smallestsize = g;
  ctx->bcprotect = d.bcprotect;
  mtrace(ctx, "sskgm_fileatt: %p, %llu, %llu, %d, %llu, %x\n", addr, (unsigned long long)d.size,
         (unsigned long long)g, int(count), (unsigned long long)total, unsigned(attflags));
  uint32_t slot = SSKGM_GRAN_MAXATT;
  for (uint32_t i = 0; i < SSKGM_GRAN_MAXATT; ++i)
    if (!ctx->granules[i].base) {
      slot = i;
      break;
    }
  if (slot == SSKGM_GRAN_MAXATT) {
    info(e, ctx, SKGM_EATTACH, EMFILE, id, long(count), 12);
    free_table_if_empty(ctx);
    errno = EMFILE;
    return failed;
  }
  // The reservation is kept and the granules are mapped over it, so no
  // other mapping can slip into the range between the steps. A requested
  // address that is taken is refused, as a segment attach refuses it.
  int rflags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (addr ? MAP_FIXED_NOREPLACE : 0);
  void *res = mmap(addr, size_t(total), PROT_NONE, rflags, -1, 0);
  if (res == MAP_FAILED || (addr && res != addr)) {
    int err = res == MAP_FAILED ? errno : EEXIST;
    if (res != MAP_FAILED) munmap(res, size_t(total));
    info(e, ctx, SKGM_EATTACH, err, id, long(total), 8);
    free_table_if_empty(ctx);
    errno = err;
    return failed;
  }
  char *base = static_cast<char *>(res);
  int32_t *fds = nullptr;
  auto undo = [&](int err, long v, long where) {
    munmap(base, size_t(total));
    if (fds) {
      for (uint64_t i = 0; i < count; ++i)
        if (fds[i] >= 0) close(fds[i]);
      ssMemFree(fds);
    }
    info(e, ctx, SKGM_EATTACH, err, id, v, where);
    free_table_if_empty(ctx);
    errno = err;
    return failed;
  };
  char pfx[300];
  if (!prefix(pfx, sizeof pfx, id)) return undo(EINVAL, 0, 9);
  if (ctx->bcprotect) {
    // The kept granule descriptors of this attach, freed at its detach.
    fds = static_cast<int32_t *>(ssMemMalloc(size_t(count) * sizeof(int32_t)));
    if (!fds) return undo(ENOMEM, 0, 13);
    for (uint64_t i = 0; i < count; ++i) fds[i] = -1;
  }
  for (uint64_t i = 0; i < count; ++i) {
    int fd = open_granule(pfx, uint32_t(i), O_RDWR | kSync);
    if (fd < 0) return undo(errno, long(i), 10);
    if (fds) {
      int high = fcntl(fd, F_DUPFD_CLOEXEC, 256);
      if (high < 0) {
        int err = errno;
        close(fd);
        return undo(err, fd, 16);
      }
      close(fd);
      fd = high;
      fds[i] = fd;
    }
    void *m = mmap(base + i * g, size_t(g), prot, MAP_SHARED | MAP_FIXED, fd, 0);
    if (m == MAP_FAILED) {
      int err = errno;
      if (!fds) close(fd);
      return undo(err, long(i), 14);
    }
    if (!fds) close(fd);
  }
  skgmgranule &s = ctx->granules[slot];
  s.id = id;
  s.count = uint32_t(count);
  s.base = reinterpret_cast<uintptr_t>(base);
  s.gran = g;
  s.fds = fds;
  if (slot + 1 > ctx->ngranules) ctx->ngranules = slot + 1;
  mtrace(ctx, "sskgm_fileatt: %d, %d\n", int(ctx->ngranules), int(id));
  return base;
}

int sskgm_filedt(slerc *e, skgm_cx *ctx, void *addr, int32_t id) {
  uint32_t slot = 0;
  skgmgranule *s = nullptr;
  for (uint32_t i = 0; ctx->granules && i < ctx->ngranules; ++i)
    if (ctx->granules[i].id == id && ctx->granules[i].base) {
      s = &ctx->granules[i];
      slot = i;
      break;
    }
  if (!s) {
    uint32_t n = ctx->ngranules;
    ssMemFree(ctx->granules);
    ctx->granules = nullptr;
    ctx->ngranules = 0;
    info(e, ctx, SKGM_EDETACH, EINVAL, id, long(n), 5);
    mtrace(ctx, "sskgm_filedte2: %llu, %d\n", (unsigned long long)EINVAL, int(n));
    errno = EINVAL;
    return -1;
  }
  mtrace(ctx, "sskgm_filedt: %d, %d, %llu, %p, %d\n", int(id), int(slot), (unsigned long long)s->count, addr,
         int(ctx->ngranules));
  for (uint32_t i = 0; i < s->count; ++i) {
    if (munmap(reinterpret_cast<void *>(s->base + i * s->gran), size_t(s->gran)) != 0) {
      int err = errno;
      info(e, ctx, SKGM_EDETACH, err, id, long(slot), 4);
      mtrace(ctx, "sskgm_filedte1: %llu, %d\n", (unsigned long long)err, int(i));
      errno = err;
      return -1;
    }
    if (s->fds && s->fds[i] >= 0) close(s->fds[i]);
  }
  ssMemFree(s->fds);
  memset(s, 0, sizeof *s);
  free_table_if_empty(ctx);
  return 0;
}

int sskgm_filedel(slerc *e, skgm_cx *ctx, int32_t id) {
  mtrace(ctx, "sskgm_filedel1: %d, %d\n", int(id), int(ctx->ngranules));
  sskgm_filedesc d;
  if (!read_desc(id, &d)) {
    int err = errno;
    shmctl(id, IPC_RMID, nullptr);
    info(e, ctx, SKGM_EREMOVE, err, id, 23, 1);
    return -1;
  }
  if (!desc_ok(d)) {
    info(e, ctx, SKGM_EREMOVE, EINVAL, id, 23, 1);
    errno = EINVAL;
    return -1;
  }
  uint64_t count = count_of(d.size, d.gran);
  char pfx[300];
  if (!prefix(pfx, sizeof pfx, id)) {
    info(e, ctx, SKGM_EREMOVE, EINVAL, id, long(count), 9);
    errno = EINVAL;
    return -1;
  }
  mtrace(ctx, "sskgm_filedel: %d, %d\n", int(id), int(count));
  skgmgranule *att = nullptr;
  for (uint32_t i = 0; ctx->granules && i < ctx->ngranules; ++i)
    if (ctx->granules[i].id == id && ctx->granules[i].base) att = &ctx->granules[i];
  int rc = 0;
  for (uint64_t i = 0; i < count; ++i) {
    char name[300];
    granule_name(name, sizeof name, pfx, uint32_t(i));
    if (att && att->fds && i < att->count && att->fds[i] >= 0) {
      // The kept descriptor stays with the mapping until its detach.
    } else {
      int fd = open_granule(pfx, uint32_t(i), O_RDWR | kSync);
      if (fd < 0) {
        info(e, ctx, SKGM_EREMOVE, errno, id, long(i), 10);
        rc = -1;
        continue;
      }
      close(fd);
    }
    unlink(name);
  }
  return rc;
}

int sskgm_filerm(slerc *e, skgm_cx *ctx, int32_t id) {
  int r = sskgm_filedel(e, ctx, id);
  int err = errno;
  mtrace(ctx, "sskgm_filerm: %d, %d, %d\n", int(id), r, r ? err : 0);
  if (r != 0) {
    info(e, ctx, SKGM_EREMOVE, err, id, 0, 11);
    shmctl(id, IPC_RMID, nullptr);
    errno = err;
    return -1;
  }
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    info(e, ctx, SKGM_EREMOVE, errno, id, 0, 3);
    return -1;
  }
  return 0;
}

int sskgm_filesz(slerc *, skgm_cx *, int32_t id, uint64_t *size) {
  sskgm_filedesc d;
  if (!read_desc(id, &d)) return -1;
  *size = d.size;
  return 0;
}

uint64_t sskgm_fileget_granule_size(int32_t id) {
  sskgm_filedesc d;
  return read_desc(id, &d) ? d.gran : 0;
}

int32_t sskgm_get_gran_number(skgm_cx *ctx, void *addr, int32_t *id) {
  uint32_t slot = 0;
  skgmgranule *s = slot_of_addr(ctx, reinterpret_cast<uintptr_t>(addr), &slot);
  if (!s) {
    *id = 0;
    return -1;
  }
  int32_t gran = int32_t((reinterpret_cast<uintptr_t>(addr) - s->base) / s->gran);
  *id = s->id;
  mtrace(ctx, "\nsskgm_getgrannum ret: %d, %d, %p, %llu. (%d: %p, %d)\n", int(gran), int(s->id), addr,
         (unsigned long long)s->gran, int(slot), reinterpret_cast<void *>(s->base), int(s->count));
  return gran;
}

int32_t *sskgm_get_filedes_array(skgm_cx *ctx, int32_t id) {
  for (uint32_t i = 0; ctx->granules && i < ctx->ngranules; ++i)
    if (ctx->granules[i].id == id && ctx->granules[i].base) return ctx->granules[i].fds;
  return nullptr;
}

int sskgmgranadd(slerc *e, skgm_cx *ctx, void *addr) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  uint32_t slot = 0;
  skgmgranule *s = slot_of_addr(ctx, a, &slot);
  if (!s) {
    info(e, ctx, SKGM_EINVAL, errno, long(ctx->ngranules), 0, 6);
    return -1;
  }
  uint32_t gran = uint32_t((a - s->base) / s->gran);
  uint64_t g = s->gran;
  mtrace(ctx, "sskgm_granadd: %d, %u, %u, %p, %p, %p, %u\n", int(gran), s->count, slot, addr,
         reinterpret_cast<void *>(s->base), reinterpret_cast<void *>(s->base + s->count * g), ctx->ngranules);
  char pfx[300];
  if (!prefix(pfx, sizeof pfx, s->id)) {
    info(e, ctx, SKGM_EINVAL, EINVAL, long(slot), s->id, 1);
    return -1;
  }
  bool opened = false;
  int fd = granule_fd(*s, pfx, gran, &opened);
  if (fd < 0) {
    info(e, ctx, SKGM_EINVAL, errno, long(slot), s->id, 2);
    return -1;
  }
  auto done = [&](int rc) {
    if (opened) close(fd);
    return rc;
  };
  if (ftruncate(fd, off_t(g)) != 0) {
    info(e, ctx, SKGM_EINVAL, errno, long(gran), s->id, 3);
    return done(-1);
  }
  uint64_t avail = 0, used = 0;
  sskgm_devshm_stats(&avail, &used);
  if (avail < g) {
    mtrace(ctx, "sskgm_granadd err: %llu, %llu\n", (unsigned long long)avail, (unsigned long long)g);
    if (ctx->cb && ctx->cb->alert_skgcb) {
      sskgm_alert(ctx, "WARNING: size of /dev/shm is now %llu bytes.", (unsigned long long)avail);
      alert(ctx, "It is too small for the instance to function correctly.");
      alert(ctx, "Please set /dev/shm to be greater than the sum total of");
      alert(ctx, "MEMORY_TARGET/MAX_MAX_TARGET across all instances on this");
      alert(ctx, "machine for Auto-memory feature to work.\n");
    }
    info(e, ctx, SKGM_EGRANDIR, ENOSPC, long(avail), long(gran), 34);
    return done(-1);
  }
  uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  mtrace(ctx, "sskgm_granadd: ps%d, %d\n", int(page), int(g / page));
  // A word per page makes the file system allocate every page now, before
  // the host relies on the memory.
  const uint32_t zero = 0;
  for (uint64_t off = 0; off < g; off += page) {
    ssize_t w = pwrite(fd, &zero, sizeof zero, off_t(off));
    if (w != ssize_t(sizeof zero)) {
      int err = w < 0 ? errno : ENOSPC;
      mtrace(ctx, "sskgm_granadd: write fail %d, %d, %d, %llu, %llu, %d, %llu\n", int(w), fd, int(gran),
             (unsigned long long)off, (unsigned long long)g, err, (unsigned long long)page);
      info(e, ctx, SKGM_EINVAL, err, long(w), 4, 35);
      return done(-1);
    }
  }
  if (fsync(fd) != 0) {
    int err = errno;
    mtrace(ctx, "sskgm_granadd: sync fail %d, %d, %d, %llu, %llu\n", fd, -1, int(gran), (unsigned long long)g,
           (unsigned long long)page);
    info(e, ctx, SKGM_EINVAL, err, fd, -1, 36);
    return done(-1);
  }
  return done(0);
}

int sskgm_willneed_bstore(slerc *e, skgm_cx *ctx, void *addr) { return sskgmgranadd(e, ctx, addr); }

int sskgmgranrm(slerc *e, skgm_cx *ctx, void *addr) {
  int32_t id = 0;
  int32_t gran = sskgm_get_gran_number(ctx, addr, &id);
  if (gran < 0) {
    info(e, ctx, SKGM_EINVAL, EINVAL, -1, id, 1);
    return -1;
  }
  skgmgranule *s = slot_of_addr(ctx, reinterpret_cast<uintptr_t>(addr));
  char pfx[300];
  if (!prefix(pfx, sizeof pfx, id)) {
    info(e, ctx, SKGM_EINVAL, EINVAL, gran, id, 2);
    return -1;
  }
  bool opened = false;
  int fd = granule_fd(*s, pfx, uint32_t(gran), &opened);
  if (fd < 0) {
    info(e, ctx, SKGM_EINVAL, errno, gran, id, 3);
    mtrace(ctx, "File access error info: %d, %llu, %d\n", int(ctx->bcprotect), (unsigned long long)ctx->smallestsize,
           int(ctx->ngranules));
    sskgm_dump_shmfiles(ctx);
    return -1;
  }
  int r = ftruncate(fd, 0);
  if (r != 0) info(e, ctx, SKGM_EINVAL, errno, gran, id, 4);
  if (opened) close(fd);
  return r;
}

int sskgm_free_bstore(slerc *e, skgm_cx *ctx, void *addr) { return sskgmgranrm(e, ctx, addr); }

int sskgm_fileprotect(slerc *, skgm_cx *ctx, void *addr, uint64_t len, int prot) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  skgmgranule *s = slot_of_addr(ctx, a);
  if (!s) {
    mtrace(ctx, "sskgm_fileprot: gran\n");
    return -1;
  }
  if (ctx->bcprotect && !s->fds) {
    mtrace(ctx, "sskgm_fileprot: prot\n");
    return -1;
  }
  char pfx[300];
  if (!prefix(pfx, sizeof pfx, s->id)) {
    mtrace(ctx, "sskgm_fileprot: filenm\n");
    return -1;
  }
  uint64_t g = s->gran;
  uintptr_t end = s->base + g * s->count;
  if (len > end - a) len = end - a;
  // Head (to the end of its granule), whole granules, tail: each part is
  // mapped again from its own granule file.
  uintptr_t pos = a, stop = a + len;
  bool head = true;
  while (pos < stop) {
    uint32_t gi = uint32_t((pos - s->base) / g);
    uintptr_t gstart = s->base + uint64_t(gi) * g;
    uintptr_t pend = gstart + g < stop ? gstart + g : stop;
    bool opened = false;
    int fd = granule_fd(*s, pfx, gi, &opened);
    if (fd < 0) {
      if (head) mtrace(ctx, "sskgm_fileprot: open\n");
      else mtrace(ctx, "sskgm_fileprot: open j\n");
      return -1;
    }
    void *m = mmap(reinterpret_cast<void *>(pos), pend - pos, prot, MAP_SHARED | MAP_FIXED, fd, off_t(pos - gstart));
    int err = errno;
    if (opened && close(fd) != 0) {
      mtrace(ctx, "sskgm_fileprot: fd end er %d\n", errno);
      return -errno;
    }
    if (m == MAP_FAILED) {
      if (head) mtrace(ctx, "sskgm_fileprot: map, %d, %d\n", err, int(gi));
      else mtrace(ctx, "sskgm_fileprot: map %d\n", err);
      return -err;
    }
    head = false;
    pos = pend;
  }
  return 0;
}

int sskgm_parse_df(const char *out, uint64_t *avail, uint64_t *used) {
  *avail = *used = 0;
  for (const char *p = out; p && *p;) {
    const char *nl = strchr(p, '\n');
    size_t n = nl ? size_t(nl - p) : strlen(p);
    char line[512];
    if (n >= sizeof line) n = sizeof line - 1;
    memcpy(line, p, n);
    line[n] = '\0';
    if (strstr(line, "/dev/shm")) {
      char fs[512], use[512], mnt[512];
      long long blocks = 0;
      unsigned long long u = 0, av = 0;
      if (sscanf(line, "%511s %lld %llu %llu %511s %511s", fs, &blocks, &u, &av, use, mnt) >= 4) {
        *avail = av <= UINT64_MAX / 1024 ? av * 1024 : UINT64_MAX;
        *used = u <= UINT64_MAX / 1024 ? u * 1024 : UINT64_MAX;
        return 1;
      }
      return 0;
    }
    p = nl ? nl + 1 : nullptr;
  }
  return 0;
}

void sskgm_devshm_stats(uint64_t *avail, uint64_t *used) {
  *avail = *used = 0;
  bool found = false;
  run_lines(df_args, [&](const char *line) {
    if (!found && strstr(line, "/dev/shm")) found = sskgm_parse_df(line, avail, used) != 0;
  });
}

int sskgm_can_create_shmfs_file(void) {
  struct stat st;
  return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int sskgm_memory_target_supported(skgm_cx *ctx, uint64_t size) {
  bool talk = ctx && ctx->cb;
  if (!sskgm_can_create_shmfs_file()) {
    if (talk) {
      const char *fmt =
          "WARNING: MEMORY_TARGET feature needs /dev/shm to be size at least %llu bytes. Please check the size and "
          "permission to create files in this directory for MEMORY_TARGET to work correctly.\n";
      if (ctx->cb->alert_skgcb) ctx->cb->alert_skgcb(ctx->hostctx, fmt, (unsigned long long)size);
      if (ctx->cb->trace_skgcb) ctx->cb->trace_skgcb(ctx->hostctx, fmt, (unsigned long long)size);
    }
    return -2;
  }
  uint64_t avail = 0, used = 0;
  sskgm_devshm_stats(&avail, &used);
  if (avail == 0 && size == 0) return -4;
  if (avail >= size) return 1;
  if (talk) {
    const char *fmt =
        "WARNING: You are trying to use the MEMORY_TARGET feature. This feature requires the /dev/shm file system "
        "to be mounted for at least %llu bytes. /dev/shm is either not mounted or is mounted with available space "
        "less than this size. Please fix this so that MEMORY_TARGET can work as expected. Current available is %llu "
        "and used is %llu bytes. Ensure that the mount point is /dev/shm for this directory.\n";
    if (ctx->cb->alert_skgcb)
      ctx->cb->alert_skgcb(ctx->hostctx, fmt, (unsigned long long)size, (unsigned long long)avail,
                           (unsigned long long)used);
    if (ctx->cb->trace_skgcb)
      ctx->cb->trace_skgcb(ctx->hostctx, fmt, (unsigned long long)size, (unsigned long long)avail,
                           (unsigned long long)used);
  }
  sskgm_dump_shmfiles(ctx);
  return -4;
}

int skgm_memory_target_supported(skgm_cx *ctx, uint64_t size) { return sskgm_memory_target_supported(ctx, size); }

int sskgm_parse_ls(const char *line, char *out, size_t size) {
  char l[81];
  snprintf(l, sizeof l, "%s", line);
  if (!strstr(l, "tvk_")) return 0;
  char perm[81], owner[81], group[81], month[81], time[81], name[81];
  int links = 0, day = 0;
  long long fsize = 0;
  if (sscanf(l, "%80s %d %80s %80s %lld %80s %d %80s %80s", perm, &links, owner, group, &fsize, month, &day, time,
             name) != 9)
    return 0;
  snprintf(out, size, "%s %s %d %s %lld %s           \n", owner, month, day, time, fsize, name);
  return 1;
}

int sskgm_dump_shmfiles(skgm_cx *ctx) {
  if (!ctx || !ctx->cb || !ctx->cb->trace_skgcb) return 2;
  bool any = false;
  bool ran = run_lines(ls_args, [&](const char *line) {
    any = true;
    char out[300];
    if (sskgm_parse_ls(line, out, sizeof out)) ctx->cb->trace_skgcb(ctx->hostctx, "%s", out);
  });
  if (!ran && !any) {
    ctx->cb->trace_skgcb(ctx->hostctx, "WARNING: unable to open /dev/shm. %d", int(ctx->ngranules));
    return 3;
  }
  uint64_t avail = 0, used = 0;
  sskgm_devshm_stats(&avail, &used);
  ctx->cb->trace_skgcb(ctx->hostctx, "devshm available %llu bytes, used %llu bytes\n", (unsigned long long)avail,
                       (unsigned long long)used);
  return 0;
}

int skgm_dump_shmfiles(skgm_cx *ctx) { return sskgm_dump_shmfiles(ctx); }

}  // extern "C"
