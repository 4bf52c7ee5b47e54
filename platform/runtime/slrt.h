// Runtime library layer: error records, environment, console output,
// descriptor and memory wrappers, clocks, mutexes and text routines that the
// OS layer and everything above it call.
#ifndef QUILL_PLATFORM_RUNTIME_SLRT_H
#define QUILL_PLATFORM_RUNTIME_SLRT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

extern "C" {

// The OS error record filled by process, pipe, signal, loader and memory
// region services. The caller clears category_slos and otherinfo_slos[0]
// before each call.
struct slos {
  int32_t category_slos;     // 0 none, -1 internal, -2 soft, else a module number
  char opname_slos[33];      // failing operation or system call
  char location_slos[13];    // location tag, cut to fit
  char otherinfo_slos[161];  // additional information
  uint32_t depinfo_slos;     // errno at the failure
};

// The short error record of seven 32-bit words.
struct slerc {
  int32_t slercoer;          // error code, 0 none
  int32_t slercerrno;        // errno
  uint32_t slercose[3];      // location number, value, spare
  int32_t slercnparms;       // count of parameters
  uint32_t slercparms;       // one parameter
};
static_assert(sizeof(slerc) == 28, "slerc is seven 32-bit words");

inline void slosClear(slos *e) { e->category_slos = 0; e->otherinfo_slos[0] = '\0'; }
inline void slercClear(slerc *e) { *e = slerc{}; }

void slosFillErr(slos *e, int32_t code, uint32_t err, const char *opname, const char *loc);
void slosFillInt(slos *e, const char *loc);
void slosOtherInfo(slos *e, const char *text);
size_t slcgems(slerc *e, char *buf, size_t size);
int slosDep2Mesg(uint32_t err, char *buf, size_t size);
int slosDep2String(uint32_t err, char *buf, size_t size);

// Environment and console.
int slzgetevar(slerc *e, const char *name, size_t namelen, char *buf, size_t room, int flags);
int slzprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int slzvprintf(const char *fmt, va_list ap);

// Wrappers of the same-named C library calls; they fail as those do.
int ssOswOpen(const char *path, int flags, ...);
int ssOswClose(int fd);
int ssOswSocket(int domain, int type, int protocol);
int ssOswPipe(int fds[2]);
int ssOswDup(int fd);
int ssOswDup2(int fd, int fd2);
FILE *ssOswFopen(const char *path, const char *mode);
int ssOswFclose(FILE *f);
FILE *ssOswPopen(const char *command, const char *mode);
int ssOswPclose(FILE *f);
void *ssOswDlopen(const char *file, int mode);
// The runtime's version word; its most significant byte is the release
// number that short library names carry.
extern const uint32_t vsnnum;
int ssOswDlclose(void *handle);
int ssOswPthread_mutex_trylock(pthread_mutex_t *m);
int ssOswPthread_mutex_unlock(pthread_mutex_t *m);

// Memory.
void *ssMemMalloc(size_t bytes);
void *ssMemCalloc(size_t count, size_t bytes);
void *ssMemRealloc(void *p, size_t bytes);
void ssMemFree(void *p);
void ssMemFree_shared(void *p);

// Threads and clocks.
// The calling thread's slot for (namespace, descriptor, key): a pointer-sized
// word, null at a thread's first use, kept until the thread ends.
void **slts_tls_getaddr(const void *ns, const void *desc, uintptr_t key);
void sltspin(void);
void sltsima(pthread_mutex_t *m);
void sltsimr(pthread_mutex_t *m);
uint32_t sltrgcs(int32_t *err);     // centiseconds
uint64_t sltrgatime64(void);        // milliseconds since the epoch
uint64_t sltrgftime64(void);        // microseconds since the epoch
int sltrusleep(slerc *e, uint64_t usec, int flags);

// Clock seam: every clock read of the runtime goes through these. Tests
// install their own functions to move time without waiting.
enum slrt_clock_id { SLRT_CLOCK_REALTIME = 0, SLRT_CLOCK_MONOTONIC = 1, SLRT_CLOCK_COUNT = 2 };
typedef uint64_t (*slrt_clock_fn)(void);   // nanoseconds
uint64_t slrt_clock_ns(int clock_id);
slrt_clock_fn slrt_set_clock(int clock_id, slrt_clock_fn fn);  // null restores; returns the old one

// Texts.
int lstprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int lstclo(const char *a, const char *b);
char *lstmup(char *dst, const char *src, size_t len);
int lmebco(const char *a, size_t alen, const char *b, size_t blen);
void lbivand(uint8_t *result, const uint8_t *a, const uint8_t *b, size_t bits);
// Lower-cases a NUL-terminated text into dst (which may be src); returns dst.
char *lstlo(char *dst, const char *src);
// Byte order of two counted byte strings (a shorter one first on equal
// bytes): negative, 0 when equal, positive. JNUM and JDAT values order so.
int lmebucp(const void *a, size_t alen, const void *b, size_t blen);

}  // extern "C"

// A destination whose size the compiler can see is never overrun: the text
// is cut to fit (snprintf's rule); elsewhere the sprintf contract stands.
__attribute__((format(printf, 3, 4))) inline int lstprintf_sized(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = size == size_t(-1) ? vsprintf(buf, fmt, ap) : vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
#define lstprintf(buf, ...) lstprintf_sized((buf), __builtin_object_size((buf), 1), __VA_ARGS__)

#endif
