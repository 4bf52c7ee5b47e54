// Character-set conversion streams over a heap-sequential provider. A
// conversion context turns data in its from-set into data in its to-set:
// a read converts what the provider underneath holds, a write what the
// caller hands in before it goes down. It keeps an incomplete multi-byte
// character of one write for the next, so callers may cut their data
// anywhere, and skips a byte-order mark at the start of what it reads.
// Two forms share the context: the sequential stream handle (kghscbchdl,
// reads counted in bytes and characters) and a provider of type 11
// (kghsccproc), whose offsets must follow on from the last read or write,
// since a conversion cannot seek.
#ifndef QUILL_KERNEL_KGHSCBC_H
#define QUILL_KERNEL_KGHSCBC_H

#include <cstdint>

#include "kernel/kghs.h"

extern "C" {

extern const kghsproc kghsccproc;   // type 11: data is a kghscbc

struct kghscbc;
struct kghscbchdl;
struct kghscbcproc {
  int (*type)(kgsmp *ctx, kghscbchdl *h);
  int (*read)(kgsmp *ctx, kghscbchdl *h, void *buf, uint32_t *bytes, uint32_t *chars);
  int (*write)(kgsmp *ctx, kghscbchdl *h, const void *buf, uint32_t *bytes, uint32_t *chars);
  int (*skip)(kgsmp *ctx, kghscbchdl *h, uint32_t count);
  int (*flush)(kgsmp *ctx, kghscbchdl *h);
  int (*reset)(kgsmp *ctx, kghscbchdl *h);
  int (*copy)(kgsmp *ctx, kghscbchdl *dst, kghscbchdl *src, uint32_t *count);
};
struct kghscbchdl {
  const kghscbcproc *proc;
  kghscbc *cbc;
};
extern const kghscbcproc kghscbcproc_tab;
enum { KGHSCBC_FIXED2 = 1000 };   // the fixed 2-byte set

void kghscbcinit(kgsmp *ctx, kghscbchdl *h, kghds *heap, kghshdl *under, uint32_t bufsz, int32_t fromid,
                 int32_t toid, lxglo *glo, void *nlsdata);
void kghsccinit(kgsmp *ctx, kghshdl *h, kghds *heap, kghshdl *under, uint32_t bufsz, int32_t fromid,
                int32_t toid, lxglo *glo, void *nlsdata);
void kghscbcss2c(kgsmp *ctx, kghscbchdl *h, kghds *heap, kghshdl *prov, uint32_t bufsz, int32_t fromid,
                 int32_t toid, lxglo *glo, void *nlsdata);
void kghscbcuss2c(kgsmp *ctx, kghscbchdl *h, kghds *heap, kghshdl *prov, uint32_t limit, uint32_t bufsz,
                  int32_t fromid, int32_t toid, lxglo *glo, void *nlsdata);
int kghscbctype(kgsmp *ctx, kghscbchdl *h);
int kghscbcread(kgsmp *ctx, kghscbchdl *h, void *buf, uint32_t *bytes, uint32_t *chars);
int kghscbcwrite(kgsmp *ctx, kghscbchdl *h, const void *buf, uint32_t *bytes, uint32_t *chars);
int kghscbcskip(kgsmp *ctx, kghscbchdl *h, uint32_t count);
int kghscbcflush(kgsmp *ctx, kghscbchdl *h);
int kghscbcreset(kgsmp *ctx, kghscbchdl *h);
int kghscbccopy(kgsmp *ctx, kghscbchdl *dst, kghscbchdl *src, uint32_t *count);
void kghsccseek(kgsmp *ctx, kghshdl *h, uint32_t off);
int kghsccreset(kgsmp *ctx, kghshdl *h);

}  // extern "C"

#endif
