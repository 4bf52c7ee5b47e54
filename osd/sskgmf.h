// Memory-file granules: a segment made of /dev/shm files, one per granule,
// mapped side by side and named by a one-page System V descriptor segment.
#ifndef QUILL_OSD_SSKGMF_H
#define QUILL_OSD_SSKGMF_H

#include <cstddef>
#include <cstdint>

#include "osd/skgm.h"

extern "C" {

#pragma pack(push, 4)
// The start of the descriptor segment, shared by every attaching process.
struct sskgm_filedesc {
  int32_t id;          // the descriptor segment's id
  uint64_t size;       // segment size in bytes
  uint64_t gran;       // granule size in bytes
  uint32_t bcprotect;  // 1: granule descriptors are kept open
};
#pragma pack(pop)
static_assert(sizeof(sskgm_filedesc) == 24, "memory-file descriptor");
static_assert(offsetof(sskgm_filedesc, size) == 4 && offsetof(sskgm_filedesc, gran) == 12 &&
                  offsetof(sskgm_filedesc, bcprotect) == 20,
              "memory-file descriptor offsets");

// One attached memory-file segment of this process.
struct skgmgranule {
  int32_t id;       // descriptor segment id
  uint32_t count;   // granules
  uintptr_t base;   // 0 when the slot is free
  uint64_t gran;    // granule size it was mapped with
  int32_t *fds;     // kept granule descriptors (bcprotect), else null
};

enum { SSKGM_GRAN_SLOTS = 128, SSKGM_GRAN_MAXATT = 127 };

int32_t sskgm_fileget(slerc *e, skgm_cx *ctx, uint32_t key, uint64_t size, int create, int shmflags);
int sskgm_filecre(slerc *e, skgm_cx *ctx, int32_t id, uint64_t size);
void sskgm_file_del_on_err(slerc *e, skgm_cx *ctx, int32_t id, uint32_t count);
void *sskgm_fileatt(slerc *e, skgm_cx *ctx, int32_t id, void *addr, int attflags);
int sskgm_filedt(slerc *e, skgm_cx *ctx, void *addr, int32_t id);
int sskgm_filedel(slerc *e, skgm_cx *ctx, int32_t id);
int sskgm_filerm(slerc *e, skgm_cx *ctx, int32_t id);
int sskgm_filesz(slerc *e, skgm_cx *ctx, int32_t id, uint64_t *size);
uint64_t sskgm_fileget_granule_size(int32_t id);
int sskgm_filenm(slerc *e, skgm_cx *ctx, char *buf, size_t size, int32_t id);
size_t sskgm_get_full_filename(slerc *e, skgm_cx *ctx, char *buf, const char *prefix, uint32_t granule);
int32_t sskgm_get_gran_number(skgm_cx *ctx, void *addr, int32_t *id);
int32_t *sskgm_get_filedes_array(skgm_cx *ctx, int32_t id);
int sskgmgranadd(slerc *e, skgm_cx *ctx, void *addr);
int sskgm_willneed_bstore(slerc *e, skgm_cx *ctx, void *addr);
int sskgmgranrm(slerc *e, skgm_cx *ctx, void *addr);
int sskgm_free_bstore(slerc *e, skgm_cx *ctx, void *addr);
int sskgm_fileprotect(slerc *e, skgm_cx *ctx, void *addr, uint64_t len, int prot);
void sskgm_devshm_stats(uint64_t *avail, uint64_t *used);
int sskgm_can_create_shmfs_file(void);
int sskgm_memory_target_supported(skgm_cx *ctx, uint64_t size);
int skgm_memory_target_supported(skgm_cx *ctx, uint64_t size);
int sskgm_dump_shmfiles(skgm_cx *ctx);
int skgm_dump_shmfiles(skgm_cx *ctx);

// The fields of the first "/dev/shm" line of df output: 1 found, else 0.
int sskgm_parse_df(const char *out, uint64_t *avail, uint64_t *used);
// One line of the /dev/shm listing in its trace form: 1 when it names one of
// our files (out holds the text), else 0.
int sskgm_parse_ls(const char *line, char *out, size_t size);

// Opens a file in a directory other users may write: no link is followed and
// only a regular file of this user is accepted (else -1, EPERM).
int sskgm_open_shared(const char *path, int flags, uint32_t mode);

// Test seams: the df and ls argument vectors (null restores /bin/df -k
// /dev/shm and /bin/ls -alrt /dev/shm).
void sskgm_test_devshm_cmds(const char *const *df, const char *const *ls);

}  // extern "C"

#endif
