// Block files, OS level: whole blocks at a block number through the
// disk-file layer, with direct I/O asked for. One I/O context per
// repository context; its single status block allows one transfer at a
// time, and files opened only for reading may read a few blocks at once
// asynchronously. These calls fill a short error record and never raise.
#ifndef QUILL_DIAG_HOME_DBGRFB_H
#define QUILL_DIAG_HOME_DBGRFB_H

#include <cstddef>
#include <cstdint>

#include "diag/home/dbgrfs.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

extern "C" {

struct kgsmp;

typedef void *(*sdbgrfb_alloc_fn)(kgsmp *gp, size_t size, const char *comment);
typedef void (*sdbgrfb_free_fn)(kgsmp *gp, void *addr, const char *comment);

// Block-file I/O context of a repository context.
struct sdbgrfb_ioctx {
  skgfrctx fctx;                       // the disk-file layer's process context
  skgfrpost sysarea;
  skgcb cbt;                           // second slot: the alert writer
  kgsmp *gp;
  sdbgrfb_alloc_fn alloc;
  sdbgrfb_free_fn free;
  skgfiosb *iosb;                      // the one status block of every request
  int32_t aiopid;                      // the process whose asynchronous context fctx holds, 0 none
};

int sdbgrfbibc_init_blockfile_context(slerc *rec, sdbgrfb_ioctx *io, kgsmp *gp);
int sdbgrfbdbc_delete_blockfile_context(slerc *rec, sdbgrfb_ioctx *io);
int sdbgrfbobf_open_block_file(slerc *rec, sdbgrf_blockds *bds, const char *path, uint32_t bsize,
                               uint32_t bcount, int create, uint16_t access, sdbgrfb_ioctx *io);
int sdbgrfbcbf_close_block_file(slerc *rec, sdbgrf_blockds *bds);
int sdbgrfbibf_io_block_file(slerc *rec, sdbgrf_blockds *bds, uint32_t blockno, uint32_t bytes,
                             void *buf, int read, int *devfull);
// Single blocks read with one asynchronous submission and one wait: 1
// when all came whole, else 0 with every request collected (see
// dbgrfrmb_read_many_blocks).
int sdbgrfbrmb_read_many_blocks(sdbgrf_blockds *bds, uint32_t n, const uint32_t *blocknos, void *const *bufs);
// Runs of counts[i] blocks (1 each when counts is null) from blocknos[i],
// each with its buffer, read or written with one submission and one wait;
// every run lies inside the file as last seen. 1 when all came whole, 0
// when not, with each run's outcome in state (when given): done; to go
// again (the kernel did not take it, or it came back short); failed, with
// its errno. -1 when the file cannot take them at once: nothing was tried.
enum : uint8_t { SDBGRFB_RUN_DONE, SDBGRFB_RUN_AGAIN, SDBGRFB_RUN_FAILED };
struct sdbgrfb_run {
  uint8_t state;
  int32_t err;
};
int sdbgrfbmio_many_io(sdbgrf_blockds *bds, uint32_t n, const uint32_t *blocknos, const uint32_t *counts,
                       void *const *bufs, int write, sdbgrfb_run *state);
// One read of contiguous blocks in flight while its caller goes on. The
// record, its buffer and the file stay put until the read is collected;
// closing the file collects it too (a collected read is not waited for
// again).
struct sdbgrfb_aread {
  skgfrrq rq;
  skgfiosb sb;
  slerc rec;
  sdbgrfb_ioctx *io;
  uint32_t bytes;
  int32_t busy;
};
// 1 when the read of count blocks from blockno into buf is in flight; 0
// when this file or context cannot read so (the caller reads at once).
int sdbgrfbsar_start_read(sdbgrf_blockds *bds, uint32_t blockno, uint32_t count, void *buf, sdbgrfb_aread *ar);
// Waits for the read: 1 when every block came whole, else 0.
int sdbgrfbcar_collect_read(sdbgrfb_aread *ar);
// The same for an open block file of the framework; the collection waits
// as a block-file read.
int dbgrfsar_start_read(dbgc *ctx, filedesc *fd, uint32_t blockno, uint32_t blocks, void *buf, sdbgrfb_aread *ar);
int dbgrfcar_collect_read(dbgc *ctx, sdbgrfb_aread *ar);
void *sdbgrfbahm_allocate_heap_memory(kgsmp *gp, size_t size, const char *comment);
void sdbgrfbfhm_free_heap_memory(kgsmp *gp, void *addr, const char *comment);

}  // extern "C"

#endif
