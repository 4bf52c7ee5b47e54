// What the layers above use of the OS layer: its module headers (system
// library, safe access, formatter, memory, processes and their strings and
// information, call-stack trace and stack walking, the callback table,
// fatal signals, local pipes, small region files, the real-free allocator,
// core dumps, the file library and the disk-file layer), and of the
// disk-file layer's Linux half the durable directory changes and syncs
// through its seams, the power-cut step, the asynchronous context kept
// between users and the many-run read. The rest of the Linux half (its
// fault seams, tracing macros and block helpers) stays in sskgfr.h, inside
// osd; osd/skg_up.h declares the calls into the layers above.
#ifndef QUILL_OSD_SKGAPI_H
#define QUILL_OSD_SKGAPI_H

#include <cstdint>

#include "osd/kgds.h"
#include "osd/lfi.h"
#include "osd/sl.h"
#include "osd/slrac.h"
#include "osd/skgcb.h"
#include "osd/skgdbg.h"
#include "osd/skgds.h"
#include "osd/skgesig.h"
#include "osd/skgfr.h"
#include "osd/skgm.h"
#include "osd/skgmrf.h"
#include "osd/skgmsmr.h"
#include "osd/skgo.h"
#include "osd/skgp.h"
#include "osd/skgpinfo.h"
#include "osd/skgpstr.h"
#include "osd/skgznp.h"

extern "C" {
// Syncs through the sync seam of sskgfr.h: 0, or the errno.
int sskgfr_fsync(int fd);
// fdatasync of a regular file: its data and what reading it back needs
// (its size) reach the disk, not its times.
int sskgfr_fdatasync(int fd);
// The directory's entries reach the disk (opened without following a link).
int sskgfr_fsync_dir(const char *path);
// syncfs of the file system that holds fd: every file and directory on it
// reaches the disk.
int sskgfr_syncfs(int fd);

// The asynchronous context a process keeps between its users: setting one
// up and tearing it down costs far more than a read. sskgfr_aio_park hands
// ctx's context (nothing in flight) to the process's one idle slot, or
// releases it when the slot is taken; ctx is left with none either way.
// sskgfr_aio_adopt gives ctx the idle context when it was made with limit
// (1), else leaves ctx alone (0). A forked child never sees its parent's
// idle context; the one idle at exit is released by a helper that shares
// the process's memory, so that the exit does not wait for the kernel's
// teardown of it.
void sskgfr_aio_park(skgfrctx *ctx);
int sskgfr_aio_adopt(skgfrctx *ctx, int32_t limit);
// Reads n block runs (descriptor, buffer, length, byte offset each) at once
// and waits for all, with no asynchronous context of the process: through
// an io_uring ring of the process's own, which costs nothing at its end.
// 1 when the ring ran them, res[i] each one's byte count or -errno; 0 when
// no ring can take them now (none free, the kernel gives none, or a read
// seam is installed): nothing was read, the caller reads another way.
int sskgfr_read_many(uint32_t n, const int *fds, void *const *bufs, const uint32_t *lens, const int64_t *offs,
                     int32_t *res);
// The asynchronous depth of a file opened before ctx had a context, asked
// for again now that it may have one (up to maxaio); returns what it got.
uint32_t sskgfr_aio_recaps(skgfrctx *ctx, skgfiov *iov, uint32_t maxaio);

// Steps of the power-cut seam of sskgfr.h made by the layers above, by
// descriptor or by path (-1 / null): nothing while no cut is armed.
void sskgfr_pc_point(char kind, int fd, const char *path);
// 1 while a power cut is armed.
int sskgfr_powercut_armed(void);
// Directory changes through the seam: renameat2, unlinkat and mkdirat.
int sskgfr_rename(int odfd, const char *from, int ndfd, const char *to, unsigned flags);
int sskgfr_unlink(int dfd, const char *name, int flags);
int sskgfr_mkdir(int dfd, const char *name, unsigned mode);
}

#endif
