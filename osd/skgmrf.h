// The real-free allocator: process-private memory mapped from /dev/zero that
// can really be handed back to the system while its addresses stay reserved.
// Range operations (used by the buddy allocator) and a block heap over
// growing segments.
#ifndef QUILL_OSD_SKGMRF_H
#define QUILL_OSD_SKGMRF_H

#include <cstddef>
#include <cstdint>

#include "platform/runtime/slrt.h"

extern "C" {

enum {
  SKGMRF_MAGIC = 0xFEFE0001u,
  SKGMRF_KIND = 5,
  SKGMRF_MAXSEGS = 255,
  SKGMRF_DESC_LIMIT = 0x40000,
  SKGMRF_CHUNK = 1024,         // descriptors per directory chunk

  // Caller flags.
  SKGMRF_NOACCESS = 0x1,       // discarded pages become inaccessible
  SKGMRF_SMALLTABLE = 0x2,     // size the descriptor table for 1024 blocks

  // Block descriptor flags.
  SKGMRF_ALLOC = 0x2,
  SKGMRF_FREE = 0x10,
  SKGMRF_GIVEN = 0x20,         // with FREE: pages given back
  SKGMRF_UNMAPPED = 0x40,      // with FREE|GIVEN: the segment is unmapped
};

// Process-wide: 5 enables the alignment of large mappings.
extern uint32_t sskgmrf_algn_flags;

struct skgmrf_cbtab {
  void (*print)(void *ctx, const char *fmt, ...);
};

// The caller's configuration block (35 words): print table, its context,
// the unit the block size must be a multiple of; the rest is carried.
struct skgmrf_conf {
  const skgmrf_cbtab *cb;
  void *cbctx;
  uintptr_t w2, w3, w4;
  uintptr_t unit;
  uintptr_t rest[29];
};

struct skgmrf_params {
  uint64_t maxsize;
  uint64_t blksize;
};

struct skgmrf_blk {
  uint32_t flags;
  uint32_t size;   // blocks
  uint32_t next;
  uint32_t prev;
};
static_assert(sizeof(skgmrf_blk) == 16, "block descriptor");

struct skgmrf_seg {
  uint32_t first;      // first block number
  uintptr_t start;
  uintptr_t end;
  uint64_t foff;       // file offset of start in /dev/zero
};

struct skgmrf_heap {
  uint32_t magic;
  uint32_t flags;      // caller flags, kind in bits 24-27
  uint64_t blksz;
  uint32_t shift;
  skgmrf_blk *dir[256];
  uint32_t avail;      // descriptors available
  uint32_t limit;
  uint32_t nalloc;
  uint64_t balloc;
  uint32_t nfreeable;
  uint64_t bfreeable;
  uint32_t nfree;
  uint64_t bfree;
  uint64_t *reg1;      // allocated + freeable bytes
  uint64_t *reg2;      // freeable bytes
  int fd;
  skgmrf_conf conf;
  uint32_t nsegs;
  skgmrf_seg segs[SKGMRF_MAXSEGS + 1];   // 1 .. 255
  uint64_t nextsegsz;
  uint64_t nextfoff;   // next free offset in /dev/zero
};

int skgmrf_init(slerc *e);
int sskgmrf_init(slerc *e);
int sskgmrf_destroy(slerc *e, int fd);
void *skgmrf_maprange(slerc *e, int fd, void *addr, size_t len, uint64_t foff, size_t align);
void *sskgmrf_maprange(slerc *e, int fd, void *addr, size_t len, uint64_t foff, size_t align);
int skgmrf_unmaprange(slerc *e, void *addr, size_t len);
int sskgmrf_unmaprange(slerc *e, void *addr, size_t len);
int sskgmrf_validaterange(slerc *e, void *addr, int fd, size_t len, uint64_t foff, int accessible,
                          uint32_t heapflags);

skgmrf_heap *skgmrf_create(slerc *e, const skgmrf_conf *conf, const skgmrf_params *params, uint32_t flags);
void *skgmrf_alloc(slerc *e, skgmrf_heap *h, size_t bytes);
void skgmrf_free(slerc *e, skgmrf_heap *h, void *addr);
int skgmrf_release(slerc *e, skgmrf_heap *h, size_t bytes, size_t *released);
void skgmrf_destroy(slerc *e, skgmrf_heap *h);
void *skgmrf_extend(slerc *e, skgmrf_heap *h, size_t len);
uint32_t skgmrf_addrtoblkno(skgmrf_heap *h, const void *addr);
void *skgmrf_blknotoaddr(skgmrf_heap *h, uint32_t blk);
uint32_t skgmrf_blknotosegno(skgmrf_heap *h, uint32_t blk);
void skgmrf_statreg(slerc *e, skgmrf_heap *h, uint64_t *w1, uint64_t *w2);
int skgmrf_statunreg(slerc *e, skgmrf_heap *h);
void skgmrf_dump(skgmrf_heap *h, int level);
// The descriptor of block b (heap tests and dumps read it).
skgmrf_blk *skgmrf_desc(skgmrf_heap *h, uint32_t b);

}  // extern "C"

#endif
