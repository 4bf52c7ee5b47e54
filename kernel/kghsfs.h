// File stream: a stream over a file of the portable file library, with a
// lazy mode that opens the file only around each write or flush, callbacks
// around writes, an error callback, timing statistics another thread may
// sample, and a simulated-error mode for tests of error paths. Also builds
// the names of the capture-and-replay work files.
#ifndef QUILL_KERNEL_KGHSFS_H
#define QUILL_KERNEL_KGHSFS_H

#include <cstdint>

#include "kernel/kghsrs.h"

extern "C" {

struct lfictx;
struct lfipth;
struct lfinam;
struct lfihdl;

// The caller's statistics block.
struct kghsfsStats {
  volatile uint32_t state;   // 0 idle, 1 reading, 2 writing
  uint32_t other[7];         // not the stream's
  uint64_t reads, rbytes, rtime;
  uint64_t writes, wbytes, wtime;
};

typedef void (*kghsfsWrBegin)(int zero);
typedef void (*kghsfsWrEnd)(int *status);
typedef void (*kghsfsErrCbk)(void *arg);

struct kghsfsCtx {
  kghsrs_stream hdr;         // prov: the record itself
  lfictx *lfi;
  lfipth *path;
  lfinam *name;
  lfihdl *hdl;               // null when not open
  uint16_t oflags;
  char dir[201];
  char fname[31];
  void *buf;
  uint32_t bufsz;
  kghsfsWrBegin wrbegin;
  kghsfsWrEnd wrend;
  kghsfsErrCbk errcb;
  void *errarg;
  kghsfsStats *stats;
  uint16_t simcnt;
  uint8_t state;             // KGHSFS_*
};

enum : uint8_t {
  KGHSFS_SIMERR = 0x01,
  KGHSFS_NOTOPEN = 0x02,
  KGHSFS_LAZY = 0x04,
  KGHSFS_FAILED = 0x08,      // a write, flush or seek failed; later ones report it
};

extern const kghsrs_cbk kghsfsCbk;

int kghsfsInit(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf, uint32_t bufsz,
               uint16_t oflags);
int kghsfsInitWithCbk(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf,
                      uint32_t bufsz, uint16_t oflags, kghsfsErrCbk cb, void *arg);
int kghsfsInitSimulateError(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf,
                            uint32_t bufsz, uint16_t oflags, kghsfsErrCbk cb, void *arg);
int kghsfsInitLazyLfi(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf,
                      uint32_t bufsz, uint16_t oflags);
int kghsfsInitWithCbkLazyLfi(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf,
                             uint32_t bufsz, uint16_t oflags, kghsfsErrCbk cb, void *arg);
int kghsfsInitSTDOUT(kgsmp *ctx, kghsfsCtx *s, void *buf, uint32_t bufsz);
int kghsfsAddWriteBeginCbk(kghsfsCtx *s, kghsfsWrBegin cb);
int kghsfsAddWriteEndCbk(kghsfsCtx *s, kghsfsWrEnd cb);
void kghsfsAddStats(kgsmp *ctx, kghsfsCtx *s, kghsfsStats *block);

int kghsfsType(kgsmp *ctx, kghsrs_stream *s);
int kghsfsRead(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf);
int kghsfsWrite(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf);
int kghsfsGetPtr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len);
int kghsfsSeek(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin);
int kghsfsFlush(kgsmp *ctx, kghsrs_stream *s, int below);
void kghsfsClose(kgsmp *ctx, kghsrs_stream *s);
uint32_t kghsfsMaxBufSize(kgsmp *ctx, kghsrs_stream *s);

int kghsfsCloseAndDelete(kgsmp *ctx, kghsfsCtx *s);
uint64_t kghsfsFileLength(kghsfsCtx *s);

int kghsfsLfiOpen(lfictx *lfi, kghsfsCtx *s, const char *dir, const char *fname, uint16_t oflags);
void kghsfsLfiClose(kghsfsCtx *s);
void kghsfsFreeCtx(kgsmp *ctx, kghsrs_stream *s);

// Work-file names.
struct kghsfsNewfile {
  int32_t kind;
  char prefix[21];
  char namepart[21];
  char ext[11];
  char fname[31];
};
int kghsfsNewfileStr(kghsfsNewfile *rec, int32_t kind, const char *name);
int kghsfsNewfileInt(kghsfsNewfile *rec, int32_t kind, uint64_t id);
void kghsfsUb8ToString(uint64_t value, char *out);

}  // extern "C"

#endif
