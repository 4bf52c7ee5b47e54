// Heap-sequential providers: offset-addressed access to a body of bytes,
// whatever holds it (one buffer, a bounded buffer, a segmented byte array,
// a window onto another provider). A handle pairs a provider table with its
// data and may carry a position, so it also serves as a sequential data
// stream. The character-set conversion stream on top is kernel/kghscbc.h.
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

}  // extern "C"

#endif
