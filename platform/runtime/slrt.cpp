// Runtime library core (slrt.h): error records, environment, console output,
// descriptor and memory wrappers, the clock seam, mutexes and text routines.
#include "platform/runtime/slrt.h"
#include "platform/runtime/slmem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cctype>

namespace {

void copy_cut(char *dst, size_t room, const char *src) {
  if (!src) src = "";
  size_t n = strnlen(src, room - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

uint64_t clock_read(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
uint64_t real_ns() { return clock_read(CLOCK_REALTIME); }
uint64_t mono_ns() { return clock_read(CLOCK_MONOTONIC); }

std::atomic<slrt_clock_fn> clocks[SLRT_CLOCK_COUNT] = {&real_ns, &mono_ns};
const slrt_clock_fn default_clocks[SLRT_CLOCK_COUNT] = {&real_ns, &mono_ns};

}  // namespace

extern "C" {

void slosFillErr(slos *e, int32_t code, uint32_t err, const char *opname, const char *loc) {
  e->category_slos = code;
  e->depinfo_slos = err;
  copy_cut(e->opname_slos, sizeof e->opname_slos, opname);
  copy_cut(e->location_slos, sizeof e->location_slos, loc);
}

void slosFillInt(slos *e, const char *loc) {
  e->category_slos = -1;
  e->depinfo_slos = 0;
  e->opname_slos[0] = '\0';
  copy_cut(e->location_slos, sizeof e->location_slos, loc);
}

void slosOtherInfo(slos *e, const char *text) {
  copy_cut(e->otherinfo_slos, sizeof e->otherinfo_slos, text);
}

int slosDep2Mesg(uint32_t err, char *buf, size_t size) {
  if (!buf || size == 0 || err == 0) return 0;
  char tmp[256];
  const char *msg = strerror_r(int(err), tmp, sizeof tmp);
  if (!msg || !*msg) return 0;
  copy_cut(buf, size, msg);
  return 1;
}

int slosDep2String(uint32_t err, char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  int n = snprintf(buf, size, "%u", err);
  return n < 0 ? 0 : n;
}

size_t slcgems(slerc *e, char *buf, size_t size) {
  if (!e || e->slercerrno == 0 || !slosDep2Mesg(uint32_t(e->slercerrno), buf, size)) return 0;
  return strlen(buf);
}

int slzgetevar(slerc *e, const char *name, size_t namelen, char *buf, size_t room, int flags) {
  (void)flags;
  if (e) slercClear(e);
  if (!name || !buf || room == 0) return -1;
  char key[256];
  if (namelen == 0 || namelen >= sizeof key) return -1;
  memcpy(key, name, namelen);
  key[namelen] = '\0';
  const char *v = getenv(key);
  if (!v) return 0;
  size_t n = strlen(v);
  if (n >= room) {
    // A value that does not fit is an error rather than a silently cut path.
    if (e) { e->slercoer = 7; e->slercnparms = 1; e->slercparms = uint32_t(n); }
    buf[0] = '\0';
    return -1;
  }
  memcpy(buf, v, n + 1);
  return int(n);
}

int slzvprintf(const char *fmt, va_list ap) {
  int n = vfprintf(stdout, fmt, ap);
  fflush(stdout);
  return n;
}

int slzprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = slzvprintf(fmt, ap);
  va_end(ap);
  return n;
}

int ssOswOpen(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = mode_t(va_arg(ap, int));
    va_end(ap);
  }
  return open(path, flags, mode);
}
int ssOswClose(int fd) { return close(fd); }
int ssOswSocket(int domain, int type, int protocol) { return socket(domain, type, protocol); }
int ssOswPipe(int fds[2]) { return pipe(fds); }
int ssOswDup(int fd) { return dup(fd); }
int ssOswDup2(int fd, int fd2) { return dup2(fd, fd2); }
FILE *ssOswFopen(const char *path, const char *mode) { return fopen(path, mode); }
int ssOswFclose(FILE *f) { return fclose(f); }
FILE *ssOswPopen(const char *command, const char *mode) { return popen(command, mode); }
int ssOswPclose(FILE *f) { return pclose(f); }
const uint32_t vsnnum = 0x0C100000;  // release 12.1
void *ssOswDlopen(const char *file, int mode) { return dlopen(file, mode); }
int ssOswDlclose(void *handle) { return dlclose(handle); }
int ssOswPthread_mutex_trylock(pthread_mutex_t *m) { return pthread_mutex_trylock(m); }
int ssOswPthread_mutex_unlock(pthread_mutex_t *m) { return pthread_mutex_unlock(m); }

void *ssMemMalloc(size_t bytes) { return malloc(bytes ? bytes : 1); }
void *ssMemCalloc(size_t count, size_t bytes) { return calloc(count ? count : 1, bytes ? bytes : 1); }
void *ssMemRealloc(void *p, size_t bytes) { return realloc(p, bytes ? bytes : 1); }
void ssMemFree(void *p) { free(p); }
void ssMemFree_shared(void *p) { free(p); }

int ssMemPrefault(void *p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  return to > from && madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE) == 0 ? 1 : 0;
#else
  (void)p;
  (void)bytes;
  return 0;
#endif
}

// A thread's slots, found by their three words; a node's address never
// changes, so the slot address handed out stays good until the thread ends.
namespace {
struct tls_slot {
  const void *ns, *desc;
  uintptr_t key;
  void *value;
  tls_slot *next;
};
struct tls_slots {
  tls_slot *head = nullptr;
  ~tls_slots() {
    while (head) {
      tls_slot *n = head->next;
      free(head);
      head = n;
    }
  }
};
thread_local tls_slots t_slots;
}  // namespace

void **slts_tls_getaddr(const void *ns, const void *desc, uintptr_t key) {
  for (tls_slot *s = t_slots.head; s; s = s->next)
    if (s->ns == ns && s->desc == desc && s->key == key) return &s->value;
  tls_slot *s = static_cast<tls_slot *>(calloc(1, sizeof(tls_slot)));
  if (!s) return nullptr;
  *s = tls_slot{ns, desc, key, nullptr, t_slots.head};
  t_slots.head = s;
  return &s->value;
}

void sltspin(void) {}
void sltsima(pthread_mutex_t *m) { pthread_mutex_lock(m); }
void sltsimr(pthread_mutex_t *m) { pthread_mutex_unlock(m); }

uint64_t slrt_clock_ns(int clock_id) {
  if (clock_id < 0 || clock_id >= SLRT_CLOCK_COUNT) clock_id = SLRT_CLOCK_REALTIME;
  return clocks[clock_id].load(std::memory_order_relaxed)();
}

slrt_clock_fn slrt_set_clock(int clock_id, slrt_clock_fn fn) {
  if (clock_id < 0 || clock_id >= SLRT_CLOCK_COUNT) return nullptr;
  return clocks[clock_id].exchange(fn ? fn : default_clocks[clock_id]);
}

uint32_t sltrgcs(int32_t *err) {
  if (err) *err = 0;
  return uint32_t(slrt_clock_ns(SLRT_CLOCK_MONOTONIC) / 10000000ull);
}
uint64_t sltrgatime64(void) { return slrt_clock_ns(SLRT_CLOCK_REALTIME) / 1000000ull; }
uint64_t sltrgftime64(void) { return slrt_clock_ns(SLRT_CLOCK_REALTIME) / 1000ull; }

int sltrusleep(slerc *e, uint64_t usec, int flags) {
  (void)flags;
  if (e) slercClear(e);
  timespec ts{time_t(usec / 1000000ull), long((usec % 1000000ull) * 1000ull)};
  while (nanosleep(&ts, &ts) != 0) {
    if (errno != EINTR) {
      if (e) { e->slercoer = 7200; e->slercerrno = errno; }
      return -1;
    }
  }
  return 0;
}

// Loaded libraries call this with the sprintf contract (no size); calls in
// the tree go through the header's sized form.
#undef lstprintf
int lstprintf(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsprintf(buf, fmt, ap);
  va_end(ap);
  return n;
}

int lstclo(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = toupper(static_cast<unsigned char>(*a));
    int cb = toupper(static_cast<unsigned char>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

char *lstmup(char *dst, const char *src, size_t len) {
  for (size_t i = 0; i < len; ++i) dst[i] = char(toupper(static_cast<unsigned char>(src[i])));
  return dst;
}

int lmebco(const char *a, size_t alen, const char *b, size_t blen) {
  if (alen != blen) return 1;
  return memcmp(a, b, alen) == 0 ? 0 : 1;
}

void lbivand(uint8_t *result, const uint8_t *a, const uint8_t *b, size_t bits) {
  size_t bytes = bits / 8;
  for (size_t i = 0; i < bytes; ++i) result[i] = a[i] & b[i];
  if (bits % 8) {
    uint8_t mask = uint8_t((1u << (bits % 8)) - 1u);
    result[bytes] = uint8_t((result[bytes] & ~mask) | (a[bytes] & b[bytes] & mask));
  }
}

char *lstlo(char *dst, const char *src) {
  size_t i = 0;
  for (; src[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    dst[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  dst[i] = 0;
  return dst;
}

int lmebucp(const void *a, size_t alen, const void *b, size_t blen) {
  size_t n = alen < blen ? alen : blen;
  int c = n ? std::memcmp(a, b, n) : 0;
  if (c) return c < 0 ? -1 : 1;
  return alen == blen ? 0 : alen < blen ? -1 : 1;
}

}  // extern "C"
