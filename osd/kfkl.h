// Storage-library interface: discovery of candidate disks and block I/O on
// them through one of three back ends chosen by name: plain files and
// devices ("UFS"), storage servers ("WQX"), or a vendor storage library
// loaded at run time (any other kind: the library's path).
#ifndef QUILL_OSD_KFKL_H
#define QUILL_OSD_KFKL_H

#include <cstddef>
#include <cstdint>

#include "osd/skgcb.h"
#include "osd/skgdll.h"
#include "osd/skgfr.h"
#include "platform/wqx/wqx.h"

extern "C" {

struct lfictx;
struct lfinam;
struct lfihdl;

typedef void *(*kfklalloc)(void *actx, size_t size, const char *comment);
typedef void (*kfklrelease)(void *actx, void *mem, const char *comment);

enum : uint32_t { KFKL_MAGIC = 0x4B464B4C };

// Disk record flags.
enum : uint32_t {
  KFKL_OWNIO = 0x1, KFKL_NAME = 0x4, KFKL_NAME2 = 0x8, KFKL_BYPATH = 0x20, KFKL_LABEL = 0x800,
  KFKL_VENDOR = 0x1000, KFKL_SERVER = 0x2000, KFKL_NFS = 0x8000,
};

struct kfkllnk {
  kfkllnk *next;
  kfkllnk *prev;
};

// The disk description a back end fills; vendor libraries fill it whole.
struct kfkldesc {
  uint32_t flags;
  char label[32];
  char name[64];
  char path[256];
  char name2[64];
  uint32_t sectsz;
  uint64_t nsect;
  uint32_t maxio;            // largest transfer, in sectors
};

struct kfkldisk {
  uint32_t sizemb;
  kfkllnk links;
  kfkldesc d;
};
static_assert(sizeof(kfkldisk) >= 444, "a disk record holds at least 444 bytes");

struct kfklctx;
struct kfkldevctx;

struct kfklops {
  int (*open)(kfkldevctx *dev, kfkldisk *rec);
  int (*read)(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len);
  int (*write)(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len);
  int (*close)(kfkldevctx *dev);
  int (*discover)(kfklctx *ctx, const char *str, const char *kind, int flag);
  int (*scannext)(kfklctx *ctx, kfkldisk *rec);
  void (*scanterm)(kfklctx *ctx);
  void (*term)(kfklctx *ctx);
};

// The caller's report functions; each gets the context word first.
struct kfklcb {
  void *word;
  void (*libload)(void *w, const char *name, const char *text);
  void (*version)(void *w, const char *name, int one);
  void (*versionerr)(void *w, const char *text);
  void (*libclose)(void *w, const char *name, const char *text);
  void (*nosym)(void *w, const char *sym, const char *lib, const char *text);
  void (*vendorfail)(void *w, const char *call, int code);
  void (*vendortext)(void *w, const char *call, int code, const char *text);
  void (*dscfail)(void *w, const slerc *se, const char *str);
  void (*unusable)(void *w, const slerc *status, const char *path);
  void (*largesize)(void *w, const char *name, uint32_t lo, uint32_t hi);
  void (*server)(void *w, const void *errblk, int op, const char *what, uint32_t offlo,
                 uint32_t offhi, uint32_t bytes);
};

struct kfklmodctx {
  kfklalloc alloc;
  kfklrelease release;
  void *actx;
  const skgcb *cbk;
  skgcbctx *cbctx;
  skgdllctx *dll;
  skgfrctx *fr;
};

// Vendor library entry points, in lookup order.
struct kfklsymtab {
  void *version, *init, *fini, *error, *discover, *fetch, *open, *close, *io, *ioerror, *iowarn,
      *cancel;
};

struct kfklctx {
  uint32_t magic;
  void *word;
  lfictx *lfi;
  kfklmodctx *mod;
  char name[64];
  skgdllhdl *lib;
  kfklsymtab vx;
  kfklops ops;
  const kfklcb *cb;
  void *vhandle;
  uint32_t vwords[3];        // interface word, then the two version words
  void *actx;
  kfklalloc alloc;
  kfklrelease release;
  wqx_ctx *server;
  const wqx_cell *cell;
  skgfrdsc *dsc;
  skgfrlnk *cursor;
};

struct kfkldevctx {
  uint32_t sectsz;
  lfinam *lname;
  lfihdl *lhdl;
  lfictx *lfi;
  void *vhandle;
  uint32_t dh[2];
  kfkldesc desc;
  kfklctx *ctx;
  kfklops ops;
  wqx_ctx *server;
  wqx_file *sfh;
};

kfklmodctx *kfklInit(const skgcb *cbk, skgcbctx *cbctx, void *actx, kfklalloc alloc,
                     kfklrelease release);
void kfklTerm(kfklmodctx *mod);
kfklctx *kfklInitCtx(kfklmodctx *mod, void *word, lfictx *lfi, const kfklcb *cb, void *actx,
                     kfklalloc alloc, kfklrelease release);
void kfklTermCtx(kfklctx *ctx);
int kfklScanInit(kfklctx *ctx, const char *str, const char *kind, int flag);
int kfklScanNext(kfklctx *ctx, kfkldisk *rec);
void kfklScanTerm(kfklctx *ctx);
kfkldevctx *kfklOpen(kfklctx *ctx, kfkldisk *rec);
int kfklRead(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len);
int kfklWrite(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len);
void kfklClose(kfkldevctx *dev);
int kfklCmp(const void *a, const void *b);
int kfklHasBlock0(const void *buf, size_t len);

// Vendor libraries installed on the host. A path handed out stays valid
// until kfklLibScanTerm.
int kfklLibScanInit(kfklctx *ctx);
int kfklLibScanNext(kfklctx *ctx, const char **path);
int kfklLibScanTerm(kfklctx *ctx);

// Storage-server cells. Next hands back each cell in turn, null at the end;
// a cell stays valid until kfklCellScanTerm.
int kfklCellScanInit(kfklctx *ctx);
const wqx_cell *kfklCellScanNext(kfklctx *ctx);
int kfklCellScanTerm(kfklctx *ctx);

// Vendor library loading: the check function answers nonzero to ask the
// library's version; the report function hears the version exchange.
typedef int (*kfklcheckfn)(void *word, uint32_t iface, uint32_t *ver);
typedef void (*kfklreportfn)(void *word, int answer, uint32_t ver1, uint32_t ver2, const char *name,
                             uint32_t iface, uint32_t last);
int kfklLoadLib(kfklctx *ctx, const char *path, void *word, kfklcheckfn check, kfklreportfn report);
void kfklUnloadLib(kfklctx *ctx);
void kfklCloseLib(kfklctx *ctx);
int kfklSym(kfklctx *ctx, const char *sym, void **out);
int kfklLibVersion(kfklctx *ctx, int *answer);
int kfklQsmError(kfklctx *ctx, int code, const char *call);

int kfklQsmOpen(kfkldevctx *dev, kfkldisk *rec);
int kfklQsmRead(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len);
int kfklQsmWrite(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len);
int kfklQsmClose(kfkldevctx *dev);
int kfklQsmDiscover(kfklctx *ctx, const char *str, const char *path, int flag);
int kfklQsmScanNext(kfklctx *ctx, kfkldisk *rec);
void kfklQsmScanTerm(kfklctx *ctx);
void kfklQsmTerm(kfklctx *ctx);

extern const kfklops kfklUfsOps;
extern const kfklops kfklWqxOps;
extern const kfklops kfklQsmOps;

int kfklWqxOpen(kfkldevctx *dev, kfkldisk *rec);
int kfklWqxRead(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len);
int kfklWqxWrite(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len);
int kfklWqxClose(kfkldevctx *dev);
int kfklWqxDiscover(kfklctx *ctx, const char *str, const char *kind, int flag);
int kfklWqxScanNext(kfklctx *ctx, kfkldisk *rec);
void kfklWqxScanTerm(kfklctx *ctx);
void kfklWqxTerm(kfklctx *ctx);

int kfklUfsOpen(kfkldevctx *dev, kfkldisk *rec);
int kfklUfsRead(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len);
int kfklUfsWrite(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len);
int kfklUfsClose(kfkldevctx *dev);
int kfklUfsDiscover(kfklctx *ctx, const char *str, const char *kind, int filecheck);
int kfklUfsScanNext(kfklctx *ctx, kfkldisk *rec);
void kfklUfsScanTerm(kfklctx *ctx);
void kfklUfsTerm(kfklctx *ctx);

}  // extern "C"

#endif
