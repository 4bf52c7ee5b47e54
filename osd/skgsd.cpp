// Shared-segment dumps: segment files and "diagmdata" in a directory named
// after the clock, read back and mapped at the recorded addresses.
#include "osd/skgsd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osd/skgmdmp.h"
#include "osd/skgmrlm.h"

namespace {

const int kSync = 0x1000;  // O_DSYNC
const char *test_time = nullptr;

int fail(slerc *e, int err, uint32_t loc = 0) {
  e->slercerrno = err;
  if (loc) e->slercose[0] = loc;
  return 0;
}

// A failure, then the close of its file: the close's errno and location win,
// the first errno moves to the second word.
int fail_close(slerc *e, int err, uint32_t loc, int fd, uint32_t loc2) {
  if (close(fd) != 0) {
    e->slercose[1] = uint32_t(err);
    return fail(e, errno, loc2);
  }
  return fail(e, err, loc);
}

bool copy_field(char *dst, size_t size, const char *src) {
  size_t n = src ? strlen(src) : 0;
  if (n >= size) return false;
  memcpy(dst, src ? src : "", n);
  dst[n] = '\0';
  return true;
}

// "Dec_13_18:42:27_2026": ctime without the weekday and the newline, every
// white-space character as "_".
bool clock_text(char *out, size_t size) {
  char buf[64];
  if (test_time) {
    snprintf(buf, sizeof buf, "%s", test_time);
  } else {
    time_t t = time(nullptr);
    if (t == time_t(-1) || !ctime_r(&t, buf)) return false;
  }
  const char *p = test_time ? buf : buf + 4;
  size_t n = strcspn(p, "\n");
  if (n + 1 > size) return false;
  for (size_t i = 0; i < n; ++i) out[i] = (p[i] == ' ' || p[i] == '\t') ? '_' : p[i];
  out[n] = '\0';
  return true;
}

bool write_all(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Reads "<dir>/diagmdata" into a new handle.
int read_meta(slerc *e, const char *dir, skgsd_hdl **hp) {
  slercClear(e);
  *hp = nullptr;
  char path[600];
  if (!dir || snprintf(path, sizeof path, "%s/diagmdata", dir) >= int(sizeof path)) return fail(e, ENAMETOOLONG);
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(e, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(sizeof(skgsd_meta)) ||
      st.st_size > off_t(sizeof(skgsd_meta) + 0x100000 * sizeof(skgsd_ent))) {
    close(fd);
    return fail(e, EINVAL);
  }
  size_t n = size_t(st.st_size);
  // The image is read whole, checked, then copied into handle and table.
  auto *img = static_cast<char *>(ssMemMalloc(n));
  if (!img) {
    close(fd);
    return fail(e, ENOMEM);
  }
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, img + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  close(fd);
  if (got != n || !skgsd_meta_ok(img, n)) {
    ssMemFree(img);
    return fail(e, got != n ? EIO : EINVAL);
  }
  auto *h = static_cast<skgsd_hdl *>(ssMemCalloc(1, sizeof(skgsd_hdl)));
  uint32_t count = reinterpret_cast<skgsd_meta *>(img)->count;
  auto *t = count ? static_cast<skgsd_ent *>(ssMemCalloc(count, sizeof(skgsd_ent))) : nullptr;
  if (!h || (count && !t)) {
    ssMemFree(h);
    ssMemFree(t);
    ssMemFree(img);
    return fail(e, ENOMEM);
  }
  memcpy(&h->m, img, sizeof h->m);
  if (count) memcpy(t, img + sizeof h->m, count * sizeof(skgsd_ent));
  for (uint32_t i = 0; i < count; ++i) t[i].fd = -1;
  h->table = t;
  ssMemFree(img);
  *hp = h;
  return 1;
}

// The file of an entry, in the directory the metadata was read from.
int seg_file(const char *dir, const skgsd_ent &en) {
  if (en.addr == 0 || en.size > (uint64_t(1) << 40)) {
    errno = EINVAL;
    return -1;
  }
  char path[600];
  if (snprintf(path, sizeof path, "%s/%lx", dir, (unsigned long)en.addr) >= int(sizeof path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < en.size) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Private copies at the recorded addresses; a range already in use is
// refused, never replaced.
int cowmap(slerc *e, skgsd_hdl *h, const char *dir) {
  for (uint32_t i = 0; i < h->m.count; ++i) {
    skgsd_ent &en = h->table[i];
    if (en.size == 0) continue;
    int fd = seg_file(dir, en);
    if (fd < 0) return fail(e, errno);
    void *want = reinterpret_cast<void *>(uintptr_t(en.addr));
    void *m = mmap(want, size_t(en.size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED_NOREPLACE, fd, 0);
    int err = errno;
    if (m != MAP_FAILED && m != want) {
      munmap(m, size_t(en.size));
      m = MAP_FAILED;
      err = EEXIST;
    }
    if (m == MAP_FAILED) {
      if (close(fd) != 0) {
        e->slercose[1] = uint32_t(errno);
      }
      return fail(e, err);
    }
    close(fd);
  }
  return 1;
}

}  // namespace

extern "C" {

void skgsd_test_time(const char *text) { test_time = text; }

void skgsdfree(skgsd_hdl *h) {
  if (!h) return;
  ssMemFree(h->table);
  ssMemFree(h);
}

int skgsd_meta_ok(const void *image, size_t n) {
  if (n < sizeof(skgsd_meta)) return 0;
  skgsd_meta m;
  memcpy(&m, image, sizeof m);
  if (!memchr(m.path, 0, sizeof m.path) || !memchr(m.home, 0, sizeof m.home) || !memchr(m.sid, 0, sizeof m.sid))
    return 0;
  return n == sizeof(skgsd_meta) + uint64_t(m.count) * sizeof(skgsd_ent) ? 1 : 0;
}

int sskgsdinit(slerc *e, skgsd_hdl **hp, const char *dir, skgm_cx *, void *, int) {
  slercClear(e);
  *hp = nullptr;
  // The handle and, later, its table: runtime allocator memory of the dump.
  auto *h = static_cast<skgsd_hdl *>(ssMemCalloc(1, sizeof(skgsd_hdl)));
  if (!h) return fail(e, ENOMEM);
  char when[32];
  if (!clock_text(when, sizeof when)) {
    ssMemFree(h);
    e->slercoer = 7206;
    return fail(e, errno);
  }
  char path[1100];
  int n = snprintf(path, sizeof path, "%s%s%s", dir ? dir : "", dir ? "/" : "", when);
  if (n < 0 || !copy_field(h->m.path, sizeof h->m.path, path) || !copy_field(h->m.home, sizeof h->m.home, getenv("TALVEK_HOME")) ||
      !copy_field(h->m.sid, sizeof h->m.sid, getenv("TALVEK_SID"))) {
    ssMemFree(h);
    return fail(e, ENAMETOOLONG);
  }
  if (mkdir(h->m.path, 0750) != 0) {
    int err = errno;
    ssMemFree(h);
    return fail(e, err);
  }
  char key[1100];
  int kl = snprintf(key, sizeof key, "%s%s", h->m.home, h->m.sid);
  h->m.key = skgmhash(key, uint32_t(kl));
  *hp = h;
  return 1;
}

int skgsdinit(slerc *e, skgsd_hdl **hp, const char *dir, skgm_cx *ctx, void *realm, int kind) {
  if (kind == 0 || kind == 1) {
    if (!sskgsdinit(e, hp, dir, ctx, realm, kind)) return 0;
  } else {
    slercClear(e);
    if (!*hp) return fail(e, EINVAL);
  }
  if (kind == 1) return 1;
  skgsd_ent *t = nullptr;
  uint32_t n = skgmrtshi(e, ctx, static_cast<skgm_handle *>(realm), &t);
  if (n == 0) return fail(e, EINVAL);
  ssMemFree((*hp)->table);
  (*hp)->table = t;
  (*hp)->m.count = n;
  return 1;
}

int sskgsdwrseg(slerc *e, skgsd_hdl *h) {
  slercClear(e);
  size_t plen = strnlen(h->m.path, sizeof h->m.path);
  int mode = O_CREAT | O_RDWR | O_TRUNC | kSync | O_LARGEFILE | O_NOFOLLOW | O_CLOEXEC;
  for (uint32_t i = 0; i < h->m.count; ++i) {
    skgsd_ent &en = h->table[i];
    if (en.size == 0) continue;
    if (plen + 16 > 513) return fail(e, ENAMETOOLONG, 1);
    char path[600];
    snprintf(path, sizeof path, "%s/%llx", h->m.path, (unsigned long long)en.addr);
    int fd = open(path, mode, 0660);
    if (fd < 0) return fail(e, errno, 4);
    if (fchmod(fd, 0660) != 0) return fail_close(e, errno, 8, fd, 10);
    en.fd = fd;
    en.written = 0;
    const char *src = reinterpret_cast<const char *>(uintptr_t(en.addr));
    while (en.written < en.size) {
      size_t chunk = en.size - en.written > (1u << 20) ? (1u << 20) : size_t(en.size - en.written);
      ssize_t w = write(fd, src + en.written, chunk);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        en.fd = -1;
        return fail_close(e, w < 0 ? errno : ENOSPC, 12, fd, 16);
      }
      en.written += uint64_t(w);
    }
    en.fd = -1;
    if (close(fd) != 0) return fail(e, errno, 20);
  }
  if (plen + 11 > 513) return fail(e, ENAMETOOLONG, 1);
  char path[600];
  snprintf(path, sizeof path, "%s/diagmdata", h->m.path);
  int fd = open(path, mode, 0660);
  if (fd < 0) return fail(e, errno, 24);
  if (fchmod(fd, 0660) != 0) return fail_close(e, errno, 28, fd, 30);
  skgsd_meta m = h->m;
  m.table = 0;
  if (!write_all(fd, &m, sizeof m)) return fail_close(e, errno, 32, fd, 36);
  if (h->m.count && !write_all(fd, h->table, h->m.count * sizeof(skgsd_ent))) return fail_close(e, errno, 40, fd, 44);
  if (close(fd) != 0) return fail(e, errno, 44);
  return 1;
}

int skgsdwrseg(slerc *e, skgsd_hdl *h) { return sskgsdwrseg(e, h); }

int sskgsdcowmpd(slerc *e, const char *dir, skgsd_hdl **hp) {
  if (!read_meta(e, dir, hp)) return 0;
  return cowmap(e, *hp, dir);
}

int skgsdcowmpd(slerc *e, const char *dir, skgsd_hdl **hp) { return sskgsdcowmpd(e, dir, hp); }

int sskgsdcowmap(slerc *e, skgsd_hdl *h) {
  slercClear(e);
  return cowmap(e, h, h->m.path);
}

int skgsdcowmap(slerc *e, skgsd_hdl *h) { return sskgsdcowmap(e, h); }

int sskgsdsegmap(slerc *e, const char *dir, skgsd_hdl **hp) {
  if (!read_meta(e, dir, hp)) return 0;
  skgsd_hdl *h = *hp;
  // Only segments made here are ever removed, never ids read from the file.
  for (uint32_t i = 0; i < h->m.count; ++i) h->table[i].segid = uint32_t(-1);
  for (uint32_t i = 0; i < h->m.count; ++i) {
    skgsd_ent &en = h->table[i];
    if (en.size == 0) continue;
    int fd = seg_file(dir, en);
    if (fd < 0) return fail(e, errno);
    // Entry i under key + i, so that every segment of a dump can exist at
    // once; large pages when the system has them.
    key_t key = key_t(h->m.key + i);
    int id = shmget(key, size_t(en.size), IPC_CREAT | IPC_EXCL | 0x800 | 0660);
    if (id < 0 && (errno == EPERM || errno == ENOMEM || errno == EINVAL || errno == ENOSYS))
      id = shmget(key, size_t(en.size), IPC_CREAT | IPC_EXCL | 0660);
    if (id < 0) {
      int err = errno;
      close(fd);
      return fail(e, err);
    }
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) == 0) {
      ds.shm_perm.uid = getuid();
      ds.shm_perm.gid = getgid();
      ds.shm_perm.mode = 0660;
      shmctl(id, IPC_SET, &ds);
    }
    void *want = reinterpret_cast<void *>(uintptr_t(en.addr));
    void *m = shmat(id, want, 0);
    if (m == reinterpret_cast<void *>(-1)) {
      int err = errno;
      shmctl(id, IPC_RMID, nullptr);
      close(fd);
      return fail(e, err);
    }
    en.segid = uint32_t(id);
    uint64_t got = 0;
    while (got < en.size) {
      ssize_t r = read(fd, static_cast<char *>(m) + got, size_t(en.size - got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        e->slercerrno = r < 0 ? errno : EIO;
        break;
      }
      got += uint64_t(r);
    }
    close(fd);
  }
  return 1;
}

int skgsdsegmap(slerc *e, const char *dir, skgsd_hdl **hp) { return sskgsdsegmap(e, dir, hp); }

int sskgsdsegunmap(slerc *e, skgsd_hdl *h) {
  slercClear(e);
  int ok = 1;
  for (uint32_t i = 0; i < h->m.count; ++i) {
    skgsd_ent &en = h->table[i];
    if (en.size == 0 || en.segid == uint32_t(-1)) continue;
    if (shmdt(reinterpret_cast<void *>(uintptr_t(en.addr))) != 0 && ok) ok = fail(e, errno);
    if (shmctl(int(en.segid), IPC_RMID, nullptr) != 0 && ok) ok = fail(e, errno);
  }
  return ok;
}

int skgsdsegunmap(slerc *e, skgsd_hdl *h) { return sskgsdsegunmap(e, h); }

}  // extern "C"
