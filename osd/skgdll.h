// Dynamic loading of shared libraries and discovery of the vendor libraries
// that implement one of the runtime's pluggable interfaces. Every operation
// clears the caller's slos first and returns 0 or the code it stored.
#ifndef QUILL_OSD_SKGDLL_H
#define QUILL_OSD_SKGDLL_H

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>

#include "osd/skgcb.h"
#include "platform/runtime/slrt.h"

extern "C" {

typedef void *(*skgdllalloc)(void *mctx, size_t size, const char *label);
typedef void (*skgdllfree)(void *mctx, void *mem, const char *label);

struct skgdlllnk {
  skgdlllnk *next;
  skgdlllnk *prev;
};

struct skgdllld;

enum : uint32_t {
  SKGDLL_CTX_TAG = 0xABBAABBA,
  SKGDLL_HDL_TAG = 0xFEEDBAC, SKGDLL_HDL_FREED = 0xFEEDBD6,
  SKGDLL_LD_TAG = 0xBACDEF,
  SKGDLL_LEP_TAG = 0xFEDCBA00, SKGDLL_LEP_FREED = 0xFEDCBA2A,
};

struct skgdllctx {
  uint32_t tag;
  const skgcb *cbs;
  skgcbctx *cbctx;
  skgdllalloc alloc;
  skgdllfree free;
  void *mctx;
  skgdllld *ld;              // the running discovery, or null
  skgdlllnk handles;         // open libraries, newest first
};

struct skgdllhdl {
  uint32_t tag;
  void *dlh;
  skgdllctx *ctx;
  skgdlllnk link;
};

// One discovered file or directory; begins with its own error record.
struct skgdlllep {
  slos se;
  char *path;
  uint16_t pathlen;
  skgdllctx *ctx;
  skgdlllnk link;
  struct stat st;
  int isdir;
  uint32_t tag;
};

struct skgdllld {
  uint32_t tag;
  skgdllctx *ctx;
  uint32_t spare[2];
  skgdlllnk found;
  skgdlllnk *cursor;
  DIR *dirp;
  struct dirent *ent;
  skgdlllep *curdir;
  skgdlllnk pending;
  skgdlllnk failed;
  skgdlllnk scanned;
  int32_t nusable;
};

// Names of the interface kinds, by kind number.
extern const char *const skgdllapin[8];

int skgdllInit(slos *se, const skgcb *cbs, skgcbctx *cbctx, skgdllalloc alloc, skgdllfree free,
               void *mctx, skgdllctx **out);
void skgdllDestroy(skgdllctx **ctx);
int skgdllOpen(slos *se, skgdllctx *ctx, const char *name, int absolute, skgdllhdl **out);
int skgdllSym(slos *se, skgdllctx *ctx, skgdllhdl *hdl, const char *sym, void **out);
int skgdllClose(slos *se, skgdllctx *ctx, skgdllhdl **hdl);
int skgdllDiscover(slos *se, skgdllctx *ctx, int32_t kind);
int skgdllIterInit(slos *se, skgdllctx *ctx);
skgdlllep *skgdllIterNext(slos *se, skgdllctx *ctx);
int skgdllIterTerm(slos *se, skgdllctx *ctx);
void skgdllSetSLOSOtherInfo(slos *se, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

#endif
