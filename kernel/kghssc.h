// Stream cache: a buffered stream over another stream. Small reads and
// writes cost an inline pointer test and a copy; the cache is entered only
// at buffer boundaries. It can frame the data: chunked transfer coding for
// writing and reading, a read limit, and record-marked fragments for
// reading. Also the OS stream, a thin stream over a caller's file object.
#ifndef QUILL_KERNEL_KGHSSC_H
#define QUILL_KERNEL_KGHSSC_H

#include <cstdint>
#include <cstring>

#include "kernel/kghsrs.h"

extern "C" {

typedef void (*kghsscTraceCbk)(kgsmp *ctx, const void *addr, uint32_t len);

struct kghsscStreamCache {
  kghsrs_stream hdr;          // prov: the record itself
  kghsrs_stream *under;       // null: closed
  uint32_t bufsz;
  uint8_t mode;               // KGHSSC_M_*
  uint8_t buffered;
  uint8_t chdrlen;            // write chunked: bytes of a size line
  uint8_t flags;              // KGHSSC_F_*
  uint32_t offset;
  uint32_t remaining;
  uint8_t *start;
  uint8_t *cur;
  uint8_t *end;
  kghsscTraceCbk trace;
  uint8_t *fillend;           // read: end of the bytes the last refill brought
};

enum : uint8_t {
  KGHSSC_M_READ = 1,
  KGHSSC_M_RCHUNK = 2,
  KGHSSC_M_RLIMIT = 3,
  KGHSSC_M_RFRAG = 4,
  KGHSSC_M_WRITE = 6,
  KGHSSC_M_WCHUNK = 7,
};
enum : uint8_t {
  KGHSSC_F_WRITE = 0x01,
  KGHSSC_F_EOD3113 = 0x02,
  KGHSSC_F_LASTFRAG = 0x04,
  KGHSSC_F_PINNED = 0x08,
};

extern const kghsrs_cbk kghsscCallbacks;

int kghsscInitStreamCache(kgsmp *ctx, kghsscStreamCache *c, kghsrs_stream *under, void *buf, uint32_t size,
                          uint8_t flags);
int kghssc_type(kgsmp *ctx, kghsrs_stream *s);
int kghssc_read(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf);
int kghssc_readcbk(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_rdcb cb, void *cbctx);
int kghssc_readinto(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *dst);
int kghssc_write(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf);
int kghssc_writecbk(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_wrcb cb, void *cbctx);
int kghssc_writefrom(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *src);
int kghssc_getptr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len);
int kghssc_seek(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin);
int kghssc_flush(kgsmp *ctx, kghsrs_stream *s, int final);
void kghssc_close(kgsmp *ctx, kghsrs_stream *s);
uint32_t kghssc_bufsize(kgsmp *ctx, kghsrs_stream *s);
int kghssc_mark(kgsmp *ctx, kghsrs_stream *s, uint64_t *pos);
int kghssc_release(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);
int kghssc_jump(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);

int kghssc_writebuf(kgsmp *ctx, kghsscStreamCache *c, uint32_t *count, const void *data, int final,
                    int textcopy);
int kghssc_readbuf(kgsmp *ctx, kghsscStreamCache *c, uint32_t *count, void *buf);
int kghssc_read1(kgsmp *ctx, kghsscStreamCache *c, uint8_t *byte);
int kghssc_write1(kgsmp *ctx, kghsscStreamCache *c, uint8_t byte);
int kghssc_write2(kgsmp *ctx, kghsscStreamCache *c, const void *two);
int kghssc_putcbn(kgsmp *ctx, kghsscStreamCache *c, uint64_t value);
uint64_t kghssc_getcbn(kgsmp *ctx, kghsscStreamCache *c);
int kghssc_fillbuffer(kgsmp *ctx, kghsscStreamCache *c);
int kghssc_getbuffer(kgsmp *ctx, kghsscStreamCache *c);
int kghsscReadFragmentHeader(kgsmp *ctx, kghsscStreamCache *c);

int kghsscGet(kgsmp *ctx, kghsscStreamCache *c, uint8_t *local, uint32_t size, const uint8_t **addr,
              uint32_t *len, uint8_t delim);
int kghsscSkip(kgsmp *ctx, kghsscStreamCache *c, uint32_t *count);
int kghsscSetWriteChunked(kgsmp *ctx, kghsscStreamCache *c);
int kghsscSetReadChunked(kgsmp *ctx, kghsscStreamCache *c, int on);
void kghsscSetLimited(kgsmp *ctx, kghsscStreamCache *c, uint32_t limit);
void kghsscSetUnlimited(kgsmp *ctx, kghsscStreamCache *c);
int kghsscSetReadFragmented(kgsmp *ctx, kghsscStreamCache *c, int on);
void kghsscPinBuffer(kgsmp *ctx, kghsscStreamCache *c);
void kghsscUnpinBuffer(kgsmp *ctx, kghsscStreamCache *c);
void kghsscStartTrace(kgsmp *ctx, kghsscStreamCache *c, kghsscTraceCbk cb);
void kghsscStopTrace(kgsmp *ctx, kghsscStreamCache *c);
uint32_t kghsscGetOffset(kgsmp *ctx, kghsscStreamCache *c);

// The cache as a sequential provider (offsets are ignored), so that a
// conversion stream can write into it: handle {kghssc_convproc, cache}.
struct kghsproc;
extern const kghsproc kghssc_convproc;

// OS stream over a caller's file object, whose first word is its table of
// file functions: read at word 2, write at word 4, flush at word 9.
typedef int (*kghsosRdWr)(kgsmp *ctx, void *file, uint32_t pos, void *buf, uint32_t *count);
typedef int (*kghsosFlush)(kgsmp *ctx, void *file);
struct kghsosStream {
  kghsrs_stream hdr;          // prov: the file object
  uint32_t pos;
};
extern const kghsrs_cbk kghsosCallbacks;
kghsosStream *kghsosInit(kghsosStream *s, void *file, uint32_t pos);
int kghsos_type(kgsmp *ctx, kghsrs_stream *s);
int kghsos_read(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf);
int kghsos_write(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf);
int kghsos_getptr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len);
int kghsos_seek(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin);
int kghsos_flush(kgsmp *ctx, kghsrs_stream *s, int below);
void kghsos_close(kgsmp *ctx, kghsrs_stream *s);
uint32_t kghsos_bufsize(kgsmp *ctx, kghsrs_stream *s);
int kghsos_mark(kgsmp *ctx, kghsrs_stream *s, uint64_t *pos);
int kghsos_release(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);
int kghsos_jump(kgsmp *ctx, kghsrs_stream *s, uint64_t pos);

}  // extern "C"

// The inline paths: the cache is entered only when the buffer cannot serve.
inline int kghssc_readn(kgsmp *ctx, kghsscStreamCache *c, void *buf, uint32_t *n) {
  if (*n < uint32_t(c->end - c->cur)) {
    memcpy(buf, c->cur, *n);
    c->cur += *n;
    return 0;
  }
  return kghssc_readbuf(ctx, c, n, buf);
}
inline int kghssc_writen(kgsmp *ctx, kghsscStreamCache *c, const void *buf, uint32_t *n) {
  if (*n < uint32_t(c->end - c->cur)) {
    memcpy(c->cur, buf, *n);
    c->cur += *n;
    return 0;
  }
  return kghssc_writebuf(ctx, c, n, buf, 0, 0);
}

#endif
