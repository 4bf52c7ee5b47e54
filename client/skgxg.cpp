// OS services of the group-membership service (skgxg.h): home directory, data
// and trace files, time, memory and abort, with the 0/-1/-2/-3 result
// convention.
#include "client/skgxg.h"

#include "platform/runtime/slbase.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The group keeps access to the cluster stack's data and trace files; others
// get none.
constexpr mode_t kDirMode = 0770;
constexpr mode_t kFileMode = 0660;

int fail(slerc *e, int32_t code, int err) {
  e->slercoer = code;
  if (code != 9991 && code != 9995) e->slercerrno = err;
  return -1;
}

// Holds the process's file-creation mask at 0 for one call.
struct MaskZero {
  mode_t old = umask(0);
  ~MaskZero() { umask(old); }
};

// A data-file name stays inside the home: no directory part, not "." or "..".
bool name_ok(const char *name) {
  return name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// <home>/<name>.dat with the name right-aligned in its width; false when
// the path would not fit.
bool data_path(const char *home, const char *name, int width, char *out) {
  int n = snprintf(out, SKGXG_PATH_MAX, "%s/%*s.dat", home, width, name);
  return n > 0 && n < SKGXG_PATH_MAX;
}

bool make_dir(const char *dir) { return slrt_mkdir_ok(dir, kDirMode) == 0; }

}  // namespace

extern "C" {

size_t skgxgohdir(const char *home, size_t len, char *path) {
  if (len >= SKGXG_PATH_MAX) return 0;
  if (!home || len == 0) {
    home = "?/qemb_home";
    len = strlen(home);
  }
  std::string out;
  if (home[0] == '?') {
    char sw[SKGXG_PATH_MAX];
    slerc e{};
    int n = slzgetevar(&e, "TALVEK_HOME", strlen("TALVEK_HOME"), sw, sizeof sw, 0);
    if (n <= 0 || size_t(n) >= sizeof sw) return 0;
    out.assign(sw, size_t(n));
    const char *rest = home + 1;
    size_t rlen = len - 1;
    if (!out.empty() && out.back() == '/' && rlen && rest[0] == '/') {
      ++rest;
      --rlen;
    }
    out.append(rest, rlen);
  } else {
    out.assign(home, len);
  }
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (out.size() >= SKGXG_PATH_MAX) return 0;
  memcpy(path, out.c_str(), out.size() + 1);
  return out.size();
}

int skgxgcd(slerc *e, const char *dir) {
  e->slercoer = 0;
  if (chdir(dir ? dir : "?/qemb_home") != 0) return fail(e, 9992, errno);
  return 0;
}

static bool now(uint64_t *ns) {
  uint64_t t = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  if (t == SLRT_CLOCK_FAILED) return false;
  *ns = t;
  return true;
}

int skgxgtm(slerc *e, int64_t *secs) {
  e->slercoer = 0;
  uint64_t ns;
  if (!now(&ns)) return fail(e, 9992, EINVAL);
  *secs = int64_t(ns / 1000000000u);
  return 0;
}

int skgxgts(slerc *e, char *buf, size_t *len) {
  e->slercoer = 0;
  if (*len <= 10) {
    *len = 11;
    return fail(e, 9991, 0);
  }
  uint64_t ns;
  if (!now(&ns)) return fail(e, 9992, EINVAL);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%05d.%03d: ", int((ns / 1000000000u) % 1800),
           int((ns / 1000000u) % 1000));
  // A buffer of exactly 11 bytes gets the stamp without terminator.
  memcpy(buf, stamp, 11);
  if (*len > 11) buf[11] = '\0';
  *len = 11;
  return 0;
}

int64_t skgxguid(slerc *e) {
  e->slercoer = 0;
  uint64_t ns;
  if (!now(&ns)) {
    fail(e, 9990, EINVAL);
    return 0;
  }
  return int64_t(ns / 1000000000u);
}

void skgxgabort(void) { abort(); }

void *skgxgalo(size_t size) { return ssMemMalloc(size); }

void skgxgfre(void *block) { ssMemFree(block); }

int skgxgget(slerc *e, const char *home, size_t hlen, const char *name, int width, void *buf, size_t *len) {
  e->slercoer = 0;
  char dir[SKGXG_PATH_MAX], path[SKGXG_PATH_MAX];
  if (!skgxgohdir(home, hlen, dir)) return -1;
  if (!name_ok(name)) return fail(e, 9994, EINVAL);
  if (!data_path(dir, name, width, path)) return fail(e, 9994, ENAMETOOLONG);
  int fd = ssOswOpen(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return -2;
    return fail(e, 9994, errno);
  }
  int rc = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    rc = fail(e, 9993, errno);
  } else if (*len < size_t(st.st_size)) {
    *len = size_t(st.st_size);
    rc = -1;
  } else {
    ssize_t n = read(fd, buf, size_t(st.st_size));
    if (n < 0) rc = fail(e, 9992, errno);
    else if (n < st.st_size) rc = fail(e, 9991, 0);
    else *len = size_t(st.st_size);
  }
  ssOswClose(fd);
  return rc;
}

int skgxgput(slerc *e, const char *home, size_t hlen, const char *name, int width, const void *data,
             size_t len, uint32_t flags) {
  e->slercoer = 0;
  MaskZero mask;
  char dir[SKGXG_PATH_MAX], path[SKGXG_PATH_MAX];
  if (!skgxgohdir(home, hlen, dir)) return -1;
  if (!make_dir(dir)) return fail(e, 9999, errno);
  if (!name_ok(name)) return fail(e, 9997, EINVAL);
  if (!data_path(dir, name, width, path)) return fail(e, 9997, ENAMETOOLONG);
  if (flags & SKGXG_DELETE) {
    if (unlink(path) == 0) return 0;
    if (errno == ENOENT) return -2;
    return fail(e, 9998, errno);
  }
  int of = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  if (flags & SKGXG_CREATE) {
    of |= O_CREAT;
    if (flags & SKGXG_EXCL) of |= O_EXCL;
  }
  int fd = ssOswOpen(path, of, kFileMode);
  if (fd < 0) {
    if (errno == EEXIST && (of & O_EXCL)) return -3;
    if (errno == ENOENT && !(flags & SKGXG_CREATE) && (flags & SKGXG_TRUNC)) return -2;
    return fail(e, 9997, errno);
  }
  int rc = 0;
  ssize_t n = write(fd, data, len);
  if (n < 0) rc = fail(e, 9996, errno);
  else if (size_t(n) < len) rc = fail(e, 9995, 0);
  ssOswClose(fd);
  return rc;
}

int skgxgfopen(slerc *e, const char *path, size_t len, skgxgfile *f, uint32_t flags) {
  e->slercoer = 0;
  if (!path || len >= SKGXG_PATH_MAX) return fail(e, 9997, ENAMETOOLONG);
  char p[SKGXG_PATH_MAX];
  memcpy(p, path, len);
  p[len] = '\0';
  MaskZero mask;
  if (flags & SKGXG_CREATE) {
    char d[SKGXG_PATH_MAX];
    memcpy(d, p, len + 1);
    char *slash = strrchr(d, '/');
    if (slash && slash != d) {
      *slash = '\0';
      if (!make_dir(d)) return fail(e, 9999, errno);
    }
  }
  int of = O_CLOEXEC;
  if (flags & (SKGXG_WRITE | SKGXG_APPEND)) of |= O_WRONLY;
  else of |= O_RDONLY;
  if (flags & SKGXG_APPEND) of |= O_APPEND;
  if (flags & SKGXG_CREATE) of |= O_CREAT;
  if (flags & SKGXG_EXCL) of |= O_EXCL;
  if (flags & SKGXG_TRUNC) of |= O_TRUNC;
  int fd = ssOswOpen(p, of, kFileMode);
  if (fd < 0) {
    if (errno == ENOENT) return -2;
    if (errno == EEXIST) return -3;
    return fail(e, 9997, errno);
  }
  f->fd = fd;
  f->stream = nullptr;
  f->flags = flags;
  return 0;
}

int skgxgfclose(slerc *e, skgxgfile *f) {
  e->slercoer = 0;
  // Reading to the end already closed the stream with its descriptor; a
  // second close could hit a descriptor reused since.
  if (!f->stream && f->fd < 0) return 0;
  int rc = f->stream ? ssOswFclose(f->stream) : ssOswClose(f->fd);
  f->stream = nullptr;
  f->fd = -1;
  if (rc != 0) return fail(e, 9999, errno);
  return 0;
}

int skgxgfgets(slerc *e, skgxgfile *f, char *buf, size_t *len) {
  e->slercoer = 0;
  if (f->flags & SKGXG_EOF) return -1;
  // A read takes at most length - 2 characters: a shorter buffer would
  // take none and answer an empty line for ever.
  if (*len < 3) return -1;
  if (!f->stream) {
    const char *mode = (f->flags & SKGXG_READ) ? "r" : (f->flags & SKGXG_WRITE) ? "w"
                       : (f->flags & SKGXG_APPEND) ? "a" : nullptr;
    f->stream = mode ? fdopen(f->fd, mode) : nullptr;
    if (!f->stream) {
      f->flags |= SKGXG_EOF;
      return -1;
    }
  }
  int room = *len - 1 > size_t(INT32_MAX) ? INT32_MAX : int(*len - 1);
  if (!fgets(buf, room, f->stream)) {
    ssOswFclose(f->stream);
    f->stream = nullptr;
    f->fd = -1;
    f->flags |= SKGXG_EOF;
    return -1;
  }
  *len = strlen(buf);
  return 0;
}

int skgxgfprintf(slerc *e, skgxgfile *f, const char *fmt, ...) {
  e->slercoer = 0;
  char line[SKGXG_LINE_MAX];
  size_t used = 0;
  if (f->flags & SKGXG_STAMP) {
    size_t sl = sizeof line;
    slerc te{};
    if (skgxgts(&te, line, &sl) == 0) used = sl;
  }
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line + used, sizeof line - used, fmt, ap);
  va_end(ap);
  if (n < 0) return -1;
  // A longer line is cut at the buffer.
  size_t total = std::min(used + size_t(n), sizeof line - 1);
  if ((f->flags & SKGXG_STAMP) && (total == 0 || line[total - 1] != '\n')) {
    if (total == sizeof line - 1) line[total - 1] = '\n';
    else line[total++] = '\n';
  }
  ssize_t w = write(f->fd, line, total);
  if (w < 0 || size_t(w) != total) return fail(e, 9997, w < 0 ? errno : EIO);
  return 0;
}

int skgxgtfnam(slerc *e, const char *home, size_t hlen, const char *name, int width, char *buf, size_t *len) {
  e->slercoer = 0;
  char dir[SKGXG_PATH_MAX];
  if (!skgxgohdir(home, hlen, dir)) return -1;
  std::string out(SKGXG_PATH_MAX, '\0');
  int n = snprintf(out.data(), out.size(), "%s/%*s_%ld.trc", dir, width, name ? name : "", long(getpid()));
  if (n < 0 || n >= int(out.size())) return -1;
  // The name needs room for its terminator too.
  if (*len > size_t(n)) {
    memcpy(buf, out.data(), size_t(n) + 1);
    *len = size_t(n);
    return 0;
  }
  *len = size_t(n);
  return -1;
}

}  // extern "C"
