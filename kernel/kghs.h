// Heap-sequential providers: offset-addressed access to a body of bytes,
// whatever holds it (one buffer, a bounded buffer, a segmented byte array,
// a window onto another provider). A handle pairs a provider table with its
// data and may carry a position, so it also serves as a sequential data
// stream. On top sits a character-set conversion stream.
#ifndef QUILL_KERNEL_KGHS_H
#define QUILL_KERNEL_KGHS_H

#include <cstdint>

#include "kernel/kghssg.h"

extern "C" {

struct kgsmp;
struct kghds;
struct kghshdl;
struct lxglo;

// Status codes of providers.
enum { KGHS_OK = 0, KGHS_CONV = 1, KGHS_END = 2, KGHS_NOTSUP = 3 };

struct kghsproc {
  int (*type)(kgsmp *ctx, kghshdl *h);
  int (*gptr)(kgsmp *ctx, kghshdl *h, uint32_t off, uint32_t *avail, void **addr);
  int (*read)(kgsmp *ctx, kghshdl *h, uint32_t off, void *buf, uint32_t *count);
  int (*fread)(kgsmp *ctx, kghshdl *h, uint32_t off, void **buf, uint32_t *count);
  int (*write)(kgsmp *ctx, kghshdl *h, uint32_t off, const void *buf, uint32_t *count);
  int (*set)(kgsmp *ctx, kghshdl *h, uint32_t off, int byte, uint32_t *count);
  int (*move)(kgsmp *ctx, kghshdl *h, uint32_t dst, uint32_t src, uint32_t *count);
  int (*copy)(kgsmp *ctx, kghshdl *h, uint32_t dst, kghshdl *src, uint32_t srcoff, uint32_t *count);
  int (*page)(kgsmp *ctx, kghshdl *h, uint32_t *off, void **addr, uint32_t *len);
  int (*flush)(kgsmp *ctx, kghshdl *h);
  int (*dsread)(kgsmp *ctx, kghshdl *h, void *buf, uint32_t *count);
  int (*dswrite)(kgsmp *ctx, kghshdl *h, const void *buf, uint32_t *count);
  int (*dsskip)(kgsmp *ctx, kghshdl *h, uint32_t count);
  int (*dscopy)(kgsmp *ctx, kghshdl *h, kghshdl *other, uint32_t *count);
  int (*dsreset)(kgsmp *ctx, kghshdl *h);
};

struct kghshdl {
  const kghsproc *proc;
  void *data;
  uint32_t pos;
  uint32_t limit;
  uint32_t flags;            // KGHSHDL_LIMITED
};
enum { KGHSHDL_LIMITED = 1 };

// Provider data.
struct kghsssdata {          // window: bytes [start, last] of an inner provider
  kghshdl *inner;
  uint32_t start;
  uint32_t last;
};
struct kghsbcadata {         // bounded array
  uint8_t *base;
  uint32_t cap;
  uint32_t len;
};

extern const kghsproc kghscaproc;   // type 0: data is the base address
extern const kghsproc kghssaproc;   // type 1: data is a kghssg of bytes
extern const kghsproc kghsssproc;   // type 4: data is a kghsssdata
extern const kghsproc kghsbcaproc;  // type 5: data is a kghsbcadata
extern const kghsproc kghsccproc;   // type 11: data is a kghscbc

void kghsbcainit(kghshdl *h, kghsbcadata *d, void *base, uint32_t cap, uint32_t len);

// Defaults shared by the tables.
int kghsdspage(kgsmp *ctx, kghshdl *h, uint32_t *off, void **addr, uint32_t *len);
int kghsdflush(kgsmp *ctx, kghshdl *h);
int kghsdsread(kgsmp *ctx, kghshdl *h, void *buf, uint32_t *count);
int kghsdswrite(kgsmp *ctx, kghshdl *h, const void *buf, uint32_t *count);
int kghsdsskip(kgsmp *ctx, kghshdl *h, uint32_t count);
int kghsdscopy(kgsmp *ctx, kghshdl *h, kghshdl *other, uint32_t *count);
int kghsdsreset(kgsmp *ctx, kghshdl *h);

void kghssdump(kgsmp *ctx, kghshdl *h, uint32_t off, uint32_t len);

// Character-set conversion.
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
