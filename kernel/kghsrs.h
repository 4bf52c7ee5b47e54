// Streams: every stream record starts with a provider word and a pointer to
// its provider's table of 15 operations, so one piece of reading or writing
// code serves arrays, heap segments, element chains, files and caches.
// Counts travel by address (in: asked, out: done); conditions come back as
// status codes.
#ifndef QUILL_KERNEL_KGHSRS_H
#define QUILL_KERNEL_KGHSRS_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

struct kgsmp;
struct kghds;
struct kghsrs_cbk;

// Status codes.
enum {
  KGHSRS_OK = 0,
  KGHSRS_NOOP = 1,   // not supported here, or no layer below
  KGHSRS_END = 2,    // end of data, out of range, or a failed file operation
  KGHSRS_FAIL = 3,   // the layer below failed, or bad framing
};

// Provider type codes.
enum {
  KGHSRS_TYPE_CACHE = 5,
  KGHSRS_TYPE_ARRAY = 6,
  KGHSRS_TYPE_OS = 11,
  KGHSRS_TYPE_SEGARRAY = 12,
  KGHSRS_TYPE_COMPACT = 15,
  KGHSRS_TYPE_FILE = 18,
};

struct kghsrs_stream {
  uintptr_t prov;               // owned by the provider
  const kghsrs_cbk *cbk;
};

typedef void (*kghsrs_rdcb)(void *cbctx, const void *addr, uint16_t len, int z1, int z2);
typedef void (*kghsrs_wrcb)(void *cbctx, void *addr, uint16_t *len, int *done);

struct kghsrs_cbk {
  int (*type)(kgsmp *ctx, kghsrs_stream *s);
  int (*read)(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf);
  int (*readcbk)(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_rdcb cb, void *cbctx);
  int (*readinto)(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *dst);
  int (*write)(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf);
  int (*writecbk)(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_wrcb cb, void *cbctx);
  int (*writefrom)(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *src);
  int (*getptr)(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len);
  int (*seek)(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin);
  int (*flush)(kgsmp *ctx, kghsrs_stream *s, int below);
  void (*close)(kgsmp *ctx, kghsrs_stream *s);
  uint32_t (*bufsize)(kgsmp *ctx, kghsrs_stream *s);
  int (*mark)(kgsmp *ctx, kghsrs_stream *s, uint64_t *pos);
  int (*release)(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);
  int (*jump)(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);
};

enum { KGHSRS_SEEK_CUR = 1, KGHSRS_SEEK_SET = 2 };

// The shared null operations and the default read-into.
int kghsrsnull_read(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf);
int kghsrsnull_readcbk(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_rdcb cb, void *cbctx);
int kghsrsnull_readinto(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *dst);
int kghsrsnull_write(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf);
int kghsrsnull_writecbk(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_wrcb cb, void *cbctx);
int kghsrsnull_writefrom(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *src);
int kghsrsnull_getptr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len);
int kghsrsnull_flush(kgsmp *ctx, kghsrs_stream *s, int below);
void kghsrsnull_close(kgsmp *ctx, kghsrs_stream *s);
uint32_t kghsrsnull_bufsize(kgsmp *ctx, kghsrs_stream *s);
int kghsrsnull_mark(kgsmp *ctx, kghsrs_stream *s, uint64_t *pos);
int kghsrsnull_release(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);
int kghsrsnull_jump(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);
int kghsrsdflt_readinto(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *dst);

int kghsrs_printf(kgsmp *ctx, kghsrs_stream *s, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int kghsrs_vprintf(kgsmp *ctx, kghsrs_stream *s, const char *fmt, va_list ap);

// Array stream over one caller buffer of at most 65535 bytes; the caller
// fills all four fields and the table.
struct kghsrsar {
  kghsrs_stream hdr;            // prov: the buffer
  uint16_t pos;
  uint16_t len;
};
extern kghsrs_cbk kghsrsarCbks;  // filled in by the caller
int kghsrsar_type(kgsmp *ctx, kghsrs_stream *s);
int kghsrsar_read(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf);
int kghsrsar_readcbk(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_rdcb cb, void *cbctx);
int kghsrsar_readinto(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *dst);
int kghsrsar_write(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf);
int kghsrsar_writecbk(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_wrcb cb, void *cbctx);
int kghsrsar_writefrom(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *src);
int kghsrsar_getptr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len);
int kghsrsar_seek(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin);
uint32_t kghsrsar_bufsize(kgsmp *ctx, kghsrs_stream *s);

// Segmented-array stream.
struct kghsrssg {
  kghsrssg *next;
  uint8_t *data;
  uint32_t used;
  uint32_t cap;
  uint32_t cursor;
};
struct kghsrssa {
  kghsrs_stream hdr;            // prov: the current segment
  uint32_t pos;
  uint32_t len;
  kghds *heap;
  kghsrssg first;
  uint32_t mode;                // KGHSRSSA_*
};
enum { KGHSRSSA_WRITE = 1, KGHSRSSA_SAMECAP = 2 };
enum { KGHSRSSA_SEGSZ = 4000 };
extern const kghsrs_cbk kghsrssaCbks;
kghsrssa *kghsrssaInit(kgsmp *ctx, kghsrssa *s, kghds *heap, void *buf, uint32_t size, uint32_t mode);
void kghsrssaSetMode(kghsrssa *s, uint32_t mode);
int kghsrssa_type(kgsmp *ctx, kghsrs_stream *s);
int kghsrssa_read(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf);
int kghsrssa_write(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf);
int kghsrssa_getptr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len);
int kghsrssa_seek(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin);
uint32_t kghsrssa_bufsize(kgsmp *ctx, kghsrs_stream *s);
int kghsrssa_mark(kgsmp *ctx, kghsrs_stream *s, uint64_t *pos);
int kghsrssa_release(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);
int kghsrssa_jump(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);

}  // extern "C"

#endif
