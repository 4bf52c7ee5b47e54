// Memory-service modules built later than the realm code: memory-file
// granules, large-memory windows and the memory-locking process. A file that
// calls one marks it `#pragma weak <name>` and tests it before the call; an
// absent module answers as the callers document (its back end cannot be
// chosen, its ranges are never windows, dynamic locking stays off).
#ifndef QUILL_OSD_SSKGMUP_H
#define QUILL_OSD_SSKGMUP_H

#include <cstddef>
#include <cstdint>

#include "osd/skgm.h"

extern "C" {

struct skgm_area_desc;

// Memory-file granules.
int32_t sskgm_fileget(slerc *e, skgm_cx *ctx, uint32_t key, uint64_t size, int create, int shmflags);
void *sskgm_fileatt(slerc *e, skgm_cx *ctx, int32_t id, void *addr, int attflags);
int sskgm_filedt(slerc *e, skgm_cx *ctx, void *addr, int32_t id);
int sskgm_filerm(slerc *e, skgm_cx *ctx, int32_t id);
int sskgm_filesz(slerc *e, skgm_cx *ctx, int32_t id, uint64_t *size);
uint64_t sskgm_fileget_granule_size(int32_t id);
int sskgm_fileprotect(slerc *e, skgm_cx *ctx, void *addr, uint64_t len, int prot);
int sskgmgranadd(slerc *e, skgm_cx *ctx, void *addr);
int sskgmgranrm(slerc *e, skgm_cx *ctx, void *addr);

// Large-memory windows.
int sskgm_vlminit(void);
uint64_t sskgm_vlmwindowsz(uint32_t sizelo, uint32_t sizehi, uint64_t granule);
int32_t sskgm_vlmget(uint32_t key, uint32_t sizelo, uint32_t sizehi, int shmflags, int winflags,
                     uint64_t granule);
int sskgm_vlmfile(int32_t id);
int sskgm_vlmsegsz(int32_t id, uint64_t *size);
uint64_t sskgm_vlmget_granule_size(int32_t id, int shmflags);
void *sskgm_vlmatw(int32_t id, void *addr, int shmflags, uint64_t winlen, uint64_t bufsize, uint32_t nbufs,
                   skgmvlmwcb **wcb);
int sskgm_vlmdtw(void *addr, skgmvlmwcb *wcb);
int sskgm_vlmrm(int32_t id);
int sskgm_vlmmap(skgmvlmwcb *wcb, uint32_t n, void **addr, int mode);
int sskgm_vlmunmap(skgmvlmwcb *wcb, uint32_t n);
int sskgm_vlmgetvaddr(skgmvlmwcb *wcb, uint32_t n, void **addr);
int sskgm_getnextbuf(int32_t n, int32_t *next, int32_t *prev, skgmvlmwcb *wcb);
int sskgm_vlmprotect(void *addr, uint64_t len, int prot);

// The memory-locking process.
int skgdism_available(void);
int sskgmdism_preprocess(slerc *e, skgm_cx *ctx, uint32_t nareas, const skgm_area_desc *areas);
int sskgmdism_create_lckmstr(slerc *e, skgm_cx *ctx, void *arealist);
int sskgmdism_comm(slerc *e, skgm_cx *ctx, void *arealist, uint32_t op, int32_t segid, uintptr_t base,
                   uint32_t flags, uintptr_t start, uint64_t len, uint32_t location, void *report);

}  // extern "C"

#endif
