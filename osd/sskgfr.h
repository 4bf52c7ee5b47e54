// Disk-file layer, Linux half: what the portable half asks of the system,
// and the fault-injection seam that tests use to make writes, opens and
// directory creation fail.
#ifndef QUILL_OSD_SSKGFR_H
#define QUILL_OSD_SSKGFR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "osd/skgapi.h"

// Test seam. Each hook returns 0 to let the call go ahead, or an errno to
// make it fail without doing anything. The write hook may also lower *len to
// turn the call into a short write; the open hook also answers for the
// access checks of device candidates. sleep replaces the retry pause of opens.
struct sskgfr_faults {
  int (*write)(int fd, size_t *len, uint64_t offset);
  int (*open)(const char *path, int flags);
  int (*mkdir)(const char *path);
  void (*sleep)(unsigned seconds);
};
// Installs the hooks (null removes them); returns the previous set.
const sskgfr_faults *sskgfr_set_faults(const sskgfr_faults *hooks);
// The same for reads: read sees each synchronous read, submit each
// asynchronous submission of count requests before the kernel does (an
// errno refuses the whole submission).
struct sskgfr_readfaults {
  int (*read)(int fd, size_t len, uint64_t offset);
  int (*submit)(int count);
};
const sskgfr_readfaults *sskgfr_set_readfaults(const sskgfr_readfaults *hooks);
// Whether read hooks are installed.
bool sskgfr_read_seam_on();

extern "C" {
// Test seam of fsync: asked before each fsync of a file or directory; 0
// lets it go ahead, an errno fails it, SSKGFR_SYNC_SKIP reports it done
// without asking the disk (for fuzz runs, whose files need not last).
// Returns the previous hook.
#define SSKGFR_SYNC_SKIP (-1)
typedef int (*sskgfr_sync_fn)(int fd);
sskgfr_sync_fn sskgfr_set_sync(sskgfr_sync_fn fn);
// The syncs declared in skgapi.h ask it; sskgfr_syncing_fs answers 1 while
// it is asked for an sskgfr_syncfs.
int sskgfr_syncing_fs(void);
// 1 while the sync hook is asked for an sskgfr_fdatasync.
int sskgfr_syncing_data(void);
}

// The asynchronous context kept between users and the many-run read are
// declared in skgapi.h.

// Power-cut seam. A test arms it over one directory tree (a forked child,
// since the cut ends the process). From then on each write, fsync,
// fdatasync, rename, unlink and directory creation that goes through this
// layer is a step; at step cut_at, before that step happens, the tree is
// rebuilt as a power cut leaves it and the process exits with
// SSKGFR_PC_EXIT, so nothing after the cut reaches the disk.
//
// The model drops everything after the last sync of each file and of each
// directory: the tree as it was when armed counts as durable; a file's
// bytes are those of its last fsync (a file never synced is empty), a
// directory's names those of its last fsync (a create, rename or unlink no
// directory sync made durable is undone; a new directory never synced is
// empty). Files are followed by inode, so a synced file renamed in a synced
// directory keeps its bytes under its new name. keep may let chosen paths
// (relative to the root) keep their live state instead, to try the other
// combinations the kernel allows. A sskgfr_syncfs of the file system that
// holds the tree makes the whole tree as it is durable. Only syncs through
// sskgfr_fsync, sskgfr_fdatasync and sskgfr_syncfs count as syncs (while armed they only tell the model and
// leave the disk alone); the creation of a file is no step of its own (its
// first write or sync is). Writes through O_SYNC or O_DSYNC descriptors
// count as synced once done.
#define SSKGFR_PC_EXIT 75
struct sskgfr_powercut {
  const char *root;
  uint32_t cut_at;  // 0: count steps only
  int (*keep)(const char *rel, int dir, void *arg);
  // Seen before each step (W write, S sync, R rename, U unlink, M mkdir)
  // with its descriptor (-1 for a step by path).
  void (*step)(char kind, uint32_t n, int fd, void *arg);
  void (*on_cut)(void *arg);                        // after the rebuild
  void *arg;
};
extern "C" {
// Takes the tree as durable and starts counting; null disarms. 0 or errno.
int sskgfr_powercut_arm(const sskgfr_powercut *pc);
uint32_t sskgfr_powercut_steps(void);
// Cuts at once, as if the next step were the chosen one.
[[noreturn]] void sskgfr_powercut_now(void);
void sskgfr_pc_step(char kind, int fd, const char *path);
void sskgfr_pc_synced(int fd);
void sskgfr_pc_synced_fs(int fd);
}
// Its steps by the layers above (sskgfr_pc_point), whether it is armed and
// the directory changes through it are declared in skgapi.h.
extern std::atomic<bool> sskgfr_pc_armed_;

// Test seam of the kernel wait: replaces io_getevents (null: the real one).
typedef int (*sskgfr_getevents_fn)(io_context_t ctx, long min, long max, struct io_event *ev,
                                   struct timespec *tmo);
extern "C" sskgfr_getevents_fn sskgfr_set_getevents(sskgfr_getevents_fn fn);

// Test seam of the NFS check: the mount table read instead of
// "/proc/mounts", the stat of the mount-point walk and the file-system type
// of a descriptor (each null: the system's own).
struct sskgfr_nfsseam {
  const char *mounts;
  int (*stat)(const char *path, struct stat *st);
  long (*fstype)(int fd);
};
extern "C" {
const sskgfr_nfsseam *sskgfr_set_nfsseam(const sskgfr_nfsseam *seam);
long sskgfr_fstype(int fd);  // f_type of the descriptor's file system, -1 on failure
}

// Trace lines go to the host with their format and values. SKGFR_TRC only
// with the trace bit, SKGFR_CBTRC whenever the host has a trace writer.
// The unevaluated printf keeps the compiler's format checks.
inline bool sskgfr_tracing(const skgfrctx *ctx) {
  return ctx && ctx->cbk && ctx->cbk->trace_skgcb && (ctx->flags & SKGFR_TRACE);
}
inline bool sskgfr_cbtracing(const skgfrctx *ctx) {
  return ctx && ctx->cbk && ctx->cbk->trace_skgcb;
}
#define SKGFR_TRC(ctx, ...)                                                   \
  do {                                                                        \
    (void)sizeof(printf(__VA_ARGS__));                                        \
    if (sskgfr_tracing(ctx)) (ctx)->cbk->trace_skgcb((ctx)->cbctx, __VA_ARGS__); \
  } while (0)
#define SKGFR_CBTRC(ctx, ...)                                                 \
  do {                                                                        \
    (void)sizeof(printf(__VA_ARGS__));                                        \
    if (sskgfr_cbtracing(ctx)) (ctx)->cbk->trace_skgcb((ctx)->cbctx, __VA_ARGS__); \
  } while (0)
#define SKGFR_ALERT(ctx, ...)                                                 \
  do {                                                                        \
    (void)sizeof(printf(__VA_ARGS__));                                        \
    if ((ctx) && (ctx)->cbk && (ctx)->cbk->alert_skgcb)                       \
      (ctx)->cbk->alert_skgcb((ctx)->cbctx, __VA_ARGS__);                     \
  } while (0)

// Addresses in traces are printed in full.
inline unsigned long sskgfr_addr(const void *p) { return (unsigned long)(uintptr_t)p; }

// Host parameter as a number; false when the host has no lookup or does not
// know the name (the value is then dflt).
bool sskgfr_getnum(const skgfrctx *ctx, const char *name, int64_t *value, int64_t dflt,
                   size_t lastarg);

// Clock of transfer timings and the elapsed time between two readings.
uint64_t sskgfr_now();
uint32_t sskgfr_elapsed(uint64_t start, uint64_t end);

// Whole transfers: retried after EINTR and continued after a partial
// transfer. Returns the bytes moved; -1 when a call failed (errno set, *done
// the bytes moved before). offset -1 uses the descriptor's position.
ssize_t sskgfr_pio(int fd, void *buf, size_t len, int64_t offset, bool write, size_t *done);
ssize_t sskgfr_vio(int fd, const struct iovec *iov, int cnt, int64_t offset, bool write,
                   size_t *done);

// Name normalisation into room bytes (the layer's 513-byte areas); the
// normaliser's code is returned, 0 on success.
int32_t sskgfr_normalise(const char *name, size_t len, char *out, size_t room, size_t *outlen);

// Header block fill shared by the fill entry point, create and resize
// (alloc is the location word of a failed work-block allocation); reports
// whether the old layout was written.
bool sskgfr_fillhdr(slerc *se, skgfrctx *ctx, void *block, uint32_t nblocks, uint32_t blksz,
                    int32_t ftype, uint32_t alloc);
uint8_t sskgfr_fmtcode(uint32_t blksz);
bool sskgfr_hdrvalid(const void *block);  // current layout fields

// The status block of a kernel request block.
inline skgfiosbsys *sskgfr_sysof(struct iocb *cb) {
  return reinterpret_cast<skgfiosbsys *>(reinterpret_cast<char *>(cb) - offsetof(skgfiosbsys, iocb));
}
inline skgfiosb *sskgfr_iosbof(skgfiosbsys *sys) {
  return reinterpret_cast<skgfiosb *>(reinterpret_cast<char *>(sys) - offsetof(skgfiosb, sys));
}
inline void sskgfr_lnkinit(skgfrlnk *l) { l->next = l->prev = l; }
inline void sskgfr_lnkunlink(skgfrlnk *l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  sskgfr_lnkinit(l);
}

inline uint32_t sskgfr_get32(const void *b, size_t off) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t *>(b) + off, 4);
  return v;
}
inline void sskgfr_put32(void *b, size_t off, uint32_t v) {
  memcpy(static_cast<uint8_t *>(b) + off, &v, 4);
}
inline void sskgfr_put16(void *b, size_t off, uint16_t v) {
  memcpy(static_cast<uint8_t *>(b) + off, &v, 2);
}

// Sets the record's code, errno and location words.
inline void sskgfr_err(slerc *se, int32_t code, int32_t err = 0, uint32_t w0 = 0,
                       uint32_t w1 = 0, uint32_t w2 = 0) {
  se->slercoer = code;
  se->slercerrno = err;
  se->slercose[0] = w0;
  se->slercose[1] = w1;
  se->slercose[2] = w2;
}

#endif
