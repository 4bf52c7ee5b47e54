// The front door of diag/home: what the layers above use of the
// repository file layer. It includes the repository context and homes
// (dbgr.h), file locations (dbgrf.h), stream files (dbgrfs.h), file
// references (dbgrfr.h), locks (dbgrfl.h), the trace-location stack
// (dbgrft.h), the home iterator (dbgrfah.h), block files and the kept
// block files (dbgrfb.h, dbgrfk.h) and the process services of the Unix
// half (sdbgrfp.h), and declares the shared helpers: the context's
// repository state, the short error record, framed calls, and the opens,
// walks and removals confined below a directory without following links.
// The upward header is dbgr_up.h; the layer's own helpers (the wait
// brackets, home parsing, the private-base check) stay in dbgrint.h.
#ifndef QUILL_DIAG_HOME_DBGRAPI_H
#define QUILL_DIAG_HOME_DBGRAPI_H

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfah.h"
#include "diag/home/dbgrfb.h"
#include "diag/home/dbgrfk.h"
#include "diag/home/dbgrfl.h"
#include "diag/home/dbgrfr.h"
#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrft.h"
#include "diag/home/sdbgrfp.h"
#include "kernel/kgapi.h"

inline dbgrhvdctx *dbgr_hvd(dbgc *ctx) {
  return ctx ? static_cast<dbgrhvdctx *>(ctx->hvdctx) : nullptr;
}
inline bool dbgr_ready(dbgc *ctx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  return h && (h->flags & DBGR_F_READY);
}

// Short error record of the file layer: number, errno, location.
inline void dbgr_rec(slerc *rec, int32_t code, int32_t err, uint32_t loc) {
  slercClear(rec);
  rec->slercoer = code;
  rec->slercerrno = err;
  rec->slercose[0] = loc;
}

// Copies text into a buffer of size bytes, cut to size - 1.
inline void dbgr_copy(char *dst, size_t size, const char *src) {
  if (!size) return;
  size_t n = strlen(src);
  if (n > size - 1) n = size - 1;
  memmove(dst, src, n);
  dst[n] = '\0';
}

// Runs body (returning 1 or 0) inside an error frame; an error raised in it
// is kept and 0 returned.
template <class F>
inline int dbgr_framed(dbgc *ctx, F &&body) {
  return dbgcfr::framed_rc(ctx, body);
}

// Raises the short error record as the error of its code.
[[noreturn]] inline void dbgr_signal_rec(dbgc *ctx, const slerc *rec) {
  if (rec->slercoer == 0) kgesin(ctx->gp, dbgc_fac(ctx), "dbgr_signal_rec", 0);
  kgersc(ctx->gp, rec);
  kgerse(ctx->gp);
}

// A location read back from a stored reference (a home-logical path with
// its home named in the text).
bool dbgr_stored_ref(const fileloc *fl);
// Walks the directories of rel below the directory dfd (taken over) one
// component at a time, following no link. Returns the descriptor of the
// last directory (O_PATH) and points *last at rel's last component, or -1
// with errno (ENOENT when a directory is missing, ELOOP or ENOTDIR at a
// link, EACCES at an empty, "." or ".." component).
__attribute__((visibility("hidden"))) int dbgr_walk_below(int dfd, const char *rel,
                                                           const char **last);
// Syncs the directory holding path (its entries reach the disk): 0 or the
// errno.
__attribute__((visibility("hidden"))) int dbgr_sync_dir_of(const char *path);
// Removes the file name in the directory dfd without following a link:
// 0, DBGRF_RM_MISSING when it is missing and flags allow it, or 1 with
// the record filled.
__attribute__((visibility("hidden"))) int dbgr_remove_file_at(slerc *rec, int dfd, const char *name,
                                                              uint32_t flags);
// Removes the directory name in the directory dfd recursively without
// following a link, as sdbgrfurdr_rmdir_recursive does: 0, or 1 with the
// record filled.
__attribute__((visibility("hidden"))) int dbgr_rmdir_at(slerc *rec, int dfd, const char *name,
                                                        uint32_t flags);
// Opens the directory of such a location's file one component at a time
// below its home (which must lie in the context's base), following no
// link, and writes a path to the file through that directory to via.
// Returns the directory's descriptor (the caller closes it), or -1 with
// errno.
int dbgr_open_stored_dir(dbgc *ctx, const fileloc *fl, const char *phys, char *via, size_t size);
// Opens the directory of path's file below the directory root, which path
// must lie in: root itself is trusted, each directory below it is opened
// one at a time without following a link. Writes a path to the file
// through that directory to via and returns the directory's descriptor
// (the caller closes it), or -1 with errno (ELOOP or ENOTDIR at a link).
// Hidden: helpers of the layer are no entry points of the agent.
__attribute__((visibility("hidden"))) int dbgr_open_dir_below(const char *root, const char *path,
                                                              char *via, size_t size);
// Opens a stream file as dbgrfosf_open_stream_file does, confined below the
// directory root: the file's physical path must lie below root, and no
// directory under root nor the file itself may be a link. Raises nothing:
// 0 with the errors recorded on failure.
struct filedesc;
__attribute__((visibility("hidden"))) int dbgr_open_stream_below(dbgc *ctx, const fileloc *fl,
                                                                 const char *root, uint32_t opflags,
                                                                 filedesc *fd);
// Opens a stream file as sdbgrfofs_open_file_streamloc does, confined
// below the directory root as dbgr_open_stream_below is. Raises nothing:
// 0 with rec filled on failure.
__attribute__((visibility("hidden"))) int dbgr_open_streamloc_below(dbgc *ctx, slerc *rec, const fileloc *fl,
                                                                    uint32_t opflags, filedesc *fd,
                                                                    const char *root);
#endif
