// Compact stream: a byte sequence in a chain of small data elements. The
// newest element works in an area inside the descriptor; elements left
// behind move to heap buffers of exactly their size, so a finished chain
// holds no slack and the descriptor can be thrown away.
#ifndef QUILL_KERNEL_KGHSC_H
#define QUILL_KERNEL_KGHSC_H

#include <cstdint>

#include "kernel/kghsrs.h"

extern "C" {

struct kghscDataElem {
  uint8_t flags;              // KGHSC_EL_*
  uint16_t size;
  uint8_t *data;
  kghscDataElem *next;
};
enum : uint8_t { KGHSC_EL_FREEABLE = 1, KGHSC_EL_BUFFREEABLE = 2, KGHSC_EL_WORKAREA = 4 };

enum { KGHSC_WORKSZ = 1000, KGHSC_MINELEM = 22 };

struct kghsc_compact_stream {
  kghsrs_stream hdr;          // prov: 0
  kghscDataElem *first;
  kghscDataElem *cur;
  int32_t elstart;
  int32_t cursor;
  int32_t pos;
  int32_t len;
  int32_t cap;
  uint16_t elsize;
  kghds *heap;
  uint16_t flags;             // KGHSC_*
  uint8_t work[KGHSC_WORKSZ];
  kghscDataElem embedded;
};
enum : uint16_t {
  KGHSC_CREATE = 0x01,
  KGHSC_EMPTY = 0x02,
  KGHSC_FIXED = 0x04,
  KGHSC_FREEABLE = 0x08,
  KGHSC_OWNBUFS = 0x10,
  KGHSC_EMBEDDED = 0x20,
};

extern const kghsrs_cbk kghscCbk;

kghsc_compact_stream *kghscInit(kgsmp *ctx, kghsc_compact_stream *d, kghscDataElem *first, int32_t len,
                                kghds *heap, uint32_t elsize, uint32_t flags);
int kghscType(kgsmp *ctx, kghsrs_stream *s);
int kghscRead(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf);
int kghscWrite(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf);
int kghscWriteFrom(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *src);
int kghscGetPtr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len);
int kghscSeek(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin);
uint32_t kghscMaxBufSize(kgsmp *ctx, kghsrs_stream *s);

void kghscEnd(kgsmp *ctx, kghsc_compact_stream *d, int freeit, kghscDataElem **first, int32_t *len,
              int32_t *cap);
void kghscReset(kgsmp *ctx, kghsc_compact_stream *d);
uint32_t kghscGetDataSize(kgsmp *ctx, const kghscDataElem *first);
void kghscCopyData(kgsmp *ctx, const kghscDataElem *src, kghds *heap, int permanent, kghscDataElem **dst);
void kghscCopyStream(kgsmp *ctx, kghsc_compact_stream *dst, kghsc_compact_stream *src);
void *kghscExtractData(kgsmp *ctx, const kghscDataElem *chain, uint32_t from, int32_t len, kghds *heap,
                       uint32_t flags, void **dst);
void *kghscUnsegmentData(kgsmp *ctx, const kghscDataElem *chain, uint32_t *len, int *allocated);
// Dumps go to the generic context's trace output; level 5 adds the data.
void kghscDump(kgsmp *ctx, void *dmpctx, kghsc_compact_stream *d, const char *name, int level);
void kghscDumpData(kgsmp *ctx, void *dmpctx, kghscDataElem *chain, uint32_t from, uint32_t to);

}  // extern "C"

#endif
