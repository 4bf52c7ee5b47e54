// The executable's path and the list of shared libraries it depends on, read
// from the ELF dynamic sections, recorded and later compared with the disk.
#ifndef QUILL_OSD_SSKGPLIB_H
#define QUILL_OSD_SSKGPLIB_H

#include <cstddef>
#include <cstdint>

#include "osd/skgpw.h"

extern "C" {

// One recorded library, allocated in one piece with its path after the fields.
struct sskgplib {
  char *path_sskgplib;
  uint32_t len_sskgplib;
  uint32_t size_sskgplib;
  uint32_t inode_sskgplib;
  uint32_t mtime_sskgplib;
  sskgplib *next_sskgplib;
};

// sskgpgetexecname flags
enum : uint32_t { SSKGPEXE_PROCSELF = 0x1u, SSKGPEXE_ALERT = 0x2u };

int sskgpgetexecname(slos *se, skgpctx *ctx, char *buf, size_t size, uint32_t flags);
void sskgpgetdeplibs(skgpctx *ctx, const char *path, sskgplib **head, skgpalloc_fn alloc);
// Returns 0 when the run must end (no memory), else 1.
int sskgpgetdeplibs_sub(skgpctx *ctx, const char *top, const char *file, uint64_t size,
                        sskgplib **head, skgpalloc_fn alloc, uint32_t *msgflags);
void sskgpchkdeplibs(skgpctx *ctx, const sskgplib *list);

}  // extern "C"

#endif
