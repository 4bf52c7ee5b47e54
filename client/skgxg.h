// OS services of the group-membership service: its home directory, small
// data files there, trace files and stamped trace lines, time, memory and
// abort. Results: 0, -1, -2 (no such file), -3 (file exists); the error
// record's code and errno words tell the cause.
#ifndef QUILL_CLIENT_SKGXG_H
#define QUILL_CLIENT_SKGXG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/runtime/slrt.h"

extern "C" {

enum : uint32_t {
  SKGXG_EOF = 0x1,             // set by skgxgfgets at the end or on failure
  SKGXG_READ = 0x10000,
  SKGXG_WRITE = 0x20000,
  SKGXG_APPEND = 0x40000,
  SKGXG_CREATE = 0x80000,
  SKGXG_EXCL = 0x100000,
  SKGXG_TRUNC = 0x200000,
  SKGXG_DELETE = 0x400000,
  SKGXG_STAMP = 0x800000,
};

enum { SKGXG_PATH_MAX = 512, SKGXG_LINE_MAX = 2000 };

struct skgxgfile {
  int32_t fd;
  FILE *stream;
  uint32_t flags;
};

size_t skgxgohdir(const char *home, size_t len, char *path);
int skgxgcd(slerc *e, const char *dir);
int skgxgtm(slerc *e, int64_t *secs);
int skgxgts(slerc *e, char *buf, size_t *len);
int64_t skgxguid(slerc *e);
[[noreturn]] void skgxgabort(void);
void *skgxgalo(size_t size);
void skgxgfre(void *block);
int skgxgget(slerc *e, const char *home, size_t hlen, const char *name, int width, void *buf, size_t *len);
int skgxgput(slerc *e, const char *home, size_t hlen, const char *name, int width, const void *data,
             size_t len, uint32_t flags);
int skgxgfopen(slerc *e, const char *path, size_t len, skgxgfile *f, uint32_t flags);
int skgxgfclose(slerc *e, skgxgfile *f);
int skgxgfgets(slerc *e, skgxgfile *f, char *buf, size_t *len);
int skgxgfprintf(slerc *e, skgxgfile *f, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int skgxgtfnam(slerc *e, const char *home, size_t hlen, const char *name, int width, char *buf, size_t *len);

}  // extern "C"

#endif
