// The memory service: its per-process context, initialisation, the stack-room
// check that every protected block asks first, and page protection.
#ifndef QUILL_OSD_SKGM_H
#define QUILL_OSD_SKGM_H

#include <cstddef>
#include <cstdint>

#include "osd/skgcb.h"
#include "osd/skgsn.h"
#include "platform/runtime/slrt.h"

extern "C" {

enum {
  SKGM_TAG = 0xACC01ADEu,
  SKGM_TAG_RESET = 1u,

  // Option bits of openv.
  SKGM_OPT_NOSTACKCHK = 0x1u,      // skip the stack-room check
  SKGM_OPT_SEGWARNED = 0x4u,       // segment-size warning written once
  SKGM_OPT_DISM = 0x200000u,       // dynamic locking of shared memory in use
  SKGM_OPT_RDONLY = 0x800000u,     // the last attach was read-only
  SKGM_OPT_HOOKGROUP = 0xF00000u,  // cleared by the realm hooks

  // Error codes of the memory service.
  SKGM_EEXIST = 27100,
  SKGM_ENOTFOUND = 27101,
  SKGM_ENOROOM = 27102,
  SKGM_EINVAL = 27103,
  SKGM_EREMOVE = 27120,
  SKGM_EQUERY = 27121,
  SKGM_EPROTECT = 27122,
  SKGM_EATTACH = 27123,
  SKGM_EDETACH = 27124,
  SKGM_ECREATE = 27125,
  SKGM_ELOCK = 27126,
  SKGM_EPAGESIZE = 27128,
  SKGM_EMAPINFO = 27129,
  SKGM_EUNMAPINFO = 27130,
  SKGM_ELOOKUPINFO = 27131,
  SKGM_EGETRLIMIT = 27133,
  SKGM_ESETRLIMIT = 27134,
  SKGM_ESTACKSMALL = 27135,
  SKGM_EMPMT = 27136,
  SKGM_EGRANDIR = 845,

  // Protection modes.
  SKGM_PROT_NONE = 0,
  SKGM_PROT_READ = 1,
  SKGM_PROT_WRITE = 2,
  SKGM_PROT_EXEC = 3,
  SKGM_PROT_RW = 4,
  SKGM_PROT_RWX = 5,
};

// Records of the realm, address-slot, window and memory-file services.
typedef struct skgmrealm skgmrealm;
typedef struct skgmaddrmap skgmaddrmap;
typedef struct skgmvlmwcb skgmvlmwcb;
typedef struct skgmgranule skgmgranule;

// The memory-service context: zeroed by the host (except mode), initialised by
// skgminit, ended by skgmreset.
struct skgm_cx {
  const skgcb *cb;           // the host's OS-layer callback table
  skgcbctx *hostctx;         // passed first to every callback
  uint32_t areaflags;        // mask of the area flags a caller may set
  uint32_t realmflags;       // mask of realm flags
  uint32_t mapsize;          // map unit of large-memory window areas
  uint32_t protectsize;      // system page size
  uint32_t lcmsize;          // lcm(mapsize, protectsize)
  uint32_t seglen;           // segment length granule
  uint64_t largestsize;      // largest segment size
  uint64_t smallestsize;     // sub-area size
  uint64_t maxrealmsize;     // limit on a realm's total size
  uintptr_t stacklimit;      // address beyond which the stack may not grow
  int32_t stackdir;          // +1 upward, -1 downward
  uint32_t mode;             // permission bits of created segments
  skgmrealm *realms;         // realm handles created or attached
  skgsnctx numa;             // the NUMA context
  uint32_t magic;            // SKGM_TAG once initialised, 1 after reset
  uint32_t sharedmmu;        // attached realms with a dynamically locked area
  uint32_t shareddec;        // set while such a realm is being detached
  skgmaddrmap *addrmap;      // address-slot map, allocated on first use
  uint32_t openv;            // option bits
  uint32_t vlmdebug;         // VLM_DEBUG trace bits
  skgmvlmwcb *vlmwcb;        // large-memory window control block
  uint32_t hugetlb;          // bit 0 enabled, 1 a segment used them, 2 still usable
  skgmgranule *granules;     // attached memory-file segments
  uint32_t ngranules;
  uint32_t memtgtdebug;      // MEM_TGT_DEBUG trace bits
  uint32_t storagekind;      // 3 System V, 1 memory files, 2 windows
  uint32_t bcprotect;        // block cache protection asked for
};

int skgminit(slerc *e, skgm_cx *ctx, const skgcb *cb, skgcbctx *hostctx);
int skgmreset(slerc *e, skgm_cx *ctx);
int skgmcheck(skgm_cx *ctx);
uint64_t skgmqsubareasize(void);
uint64_t skgmqsubareasz_range(skgm_cx *ctx, uint64_t *minsz, uint64_t *maxsz);
int skgmsetsubareasz(slerc *e, skgm_cx *ctx, uint64_t size);
uint64_t skgmqprvtmaxalloc(slerc *e, skgm_cx *ctx);
int skgm_set_dism_flag(skgm_cx *ctx, int flag);
uint64_t skgm_set_stack_limit(slerc *e, skgm_cx *ctx, uint64_t bytes);
uint64_t skgm_get_stack_limit(slerc *e, skgm_cx *ctx);
size_t skgmmpsz(void);
int skgmmprt(void *ctx, void *addr, size_t len, int32_t mode);
uint64_t skgmlcm(uint64_t a, uint64_t b);
uint32_t skgm_sga_va_limit(void);

// The stack-room check: 1 when `bytes` of stack remain (after calling fn(arg)
// when fn is given), 0 with 27102 when not, 0 with 27103 on bad arguments.
int skgmstack(slerc *e, skgm_cx *ctx, size_t bytes, void (*fn)(void *), void *arg);

// Protects the whole pages inside [addr, addr + len) with a mode 0 to 5.
int skgmpprotect(slerc *e, skgm_cx *ctx, void *addr, size_t len, int32_t mode, int32_t *modeout);

}  // extern "C"

#endif
