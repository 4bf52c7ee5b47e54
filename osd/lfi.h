// Portable file library: path and name objects, file handles opened by
// name, and the process's standard handles. Reads and writes answer the
// bytes moved, -1 at the end of input and -2 on a failure; writes go
// through the disk-file layer's transfer routine, so its fault seam reaches
// them.
#ifndef QUILL_OSD_LFI_H
#define QUILL_OSD_LFI_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct lpmpctx;
struct lfictx;
struct lfipth;
struct lfinam;
struct lfihdl;

// Open flags.
enum {
  LFI_READ = 0x01,
  LFI_WRITE = 0x02,    // create or truncate, then write; with LFI_READ: update in place
  LFI_RDWR = 0x04,
  LFI_APPEND = 0x10,   // create if missing, write at the end
};

// The calling thread's file library context, from the process context.
lfictx *lfigctx(lpmpctx *pm);
// Standard handles: 0 input, 1 output, 2 error; null for another number.
lfihdl *lfistd(lfictx *ctx, int which);

lfipth *lfimkpth(lfictx *ctx, lfipth *unused, const char *dir, int kind);
lfinam *lfimknam(lfictx *ctx, lfipth *path, const char *name, const char *ext, int kind);
// recsz: the record size that lfilsek seeks by.
lfihdl *lfifini(lfictx *ctx, uint32_t flags, int kind, int bufsz, int recsz, int z2, const char *who);
int lfiopn(lfictx *ctx, lfihdl *hdl, lfinam *name);
int64_t lfird(lfictx *ctx, lfihdl *hdl, void *buf, size_t count);
int64_t lfiwr(lfictx *ctx, lfihdl *hdl, const void *buf, size_t count);
int lfiflu(lfictx *ctx, lfihdl *hdl);
// Seeks by a magnitude: from the current position when rel, else from the
// start; forward 0 moves backwards. 0 on success.
int lfiskbn(lfictx *ctx, lfihdl *hdl, int rel, uint64_t magnitude, int z, int forward);
// Seeks to a record of the size given to lfifini: 0, or -2 on a failure.
int64_t lfilsek(lfictx *ctx, lfihdl *hdl, uint64_t record);
int lficls(lfictx *ctx, lfihdl *hdl);
void lfifno(lfictx *ctx, lfinam *name);
void lfifpo(lfictx *ctx, lfipth *path);
int lfidlb(lfictx *ctx, lfinam *name);
uint64_t lfilenn(lfictx *ctx, lfinam *name);
const char *lfinampath(const lfinam *name);

}  // extern "C"

#endif
