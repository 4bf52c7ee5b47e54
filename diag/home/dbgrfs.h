// Repository file layer: stream files and the descriptor that block files
// share with them, the open-file registry and its dumps, and whole-file
// operations (copy, move, remove, permissions, file times).
#ifndef QUILL_DIAG_HOME_DBGRFS_H
#define QUILL_DIAG_HOME_DBGRFS_H

#include <cstddef>
#include <cstdint>

#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "platform/nls/ldi.h"
#include "platform/runtime/slrt.h"

extern "C" {

struct dbgc;

enum : uint32_t { DBGRF_MAGIC_BEG = 0x805d7a25u, DBGRF_MAGIC_END = 0xd629b751u };
enum { DBGRF_PFNAME_LEN = 512 };
enum { DBGRF_ACCESS_BLOCK = 1, DBGRF_ACCESS_STREAM = 2 };
enum { DBGRF_ST_OPEN = 0x1 };

// Stream open flags.
enum {
  DBGRF_OF_READ = 0x1,
  DBGRF_OF_APPEND = 0x2,
  DBGRF_OF_CREATE = 0x8,
  DBGRF_OF_EXCL = 0x10,
  DBGRF_OF_NEWLINE = 0x20,
  DBGRF_OF_REFUSE_OPEN = 0x40,
  DBGRF_OF_TRUNC = 0x80,
  DBGRF_OF_SHARED = 0x100,
  DBGRF_OF_SOFTEOF = 0x200,
  DBGRF_OF_FOLLOW = 0x1000,
  DBGRF_OF_NOSETUP = 0x2000,
  DBGRF_OF_X4000 = 0x4000,
};
// Access mode bits of the stream descriptor.
enum {
  DBGRF_AM_READ = 0x1,
  DBGRF_AM_RDWR = 0x2,
  DBGRF_AM_APPEND = 0x4,
  DBGRF_AM_FOLLOW = 0x10,
  DBGRF_AM_X40 = 0x40,
};

// Block open flags.
enum {
  DBGRF_BOF_READ = 0x1,
  DBGRF_BOF_RDWR = 0x4,
  DBGRF_BOF_CREATE = 0x8,
  DBGRF_BOF_EXCL = 0x10,
  DBGRF_BOF_REFUSE_OPEN = 0x40,
  DBGRF_BOF_SYNC = 0x400,
  DBGRF_BOF_NOSETUP = 0x2000,
  DBGRF_BOF_NFSCHK = 0x8000,
};
// Access mode bits of a block file.
enum {
  DBGRF_BAM_READ = 0x1,
  DBGRF_BAM_RDWR = 0x2,
  DBGRF_BAM_SYNC = 0x8,
  DBGRF_BAM_NFSCHK = 0x20,
};

// Error numbers of stream files, block files and file operations.
enum {
  DBGRF_ERR_READ = 48101,
  DBGRF_ERR_EOF = 48102,
  DBGRF_ERR_APPEND = 48103,
  DBGRF_ERR_SHORTRB = 48104,
  DBGRF_ERR_SHORTWB = 48105,
  DBGRF_ERR_FLAGS = 48112,
  DBGRF_ERR_SHORTWR = 48113,
  DBGRF_ERR_CLOSE = 48114,
  DBGRF_ERR_SEEK = 48115,
  DBGRF_ERR_REMOVE = 48119,
  DBGRF_ERR_SIZE = 48120,
  DBGRF_ERR_OPEN = 48121,
  DBGRF_ERR_BOPEN = 48122,
  DBGRF_ERR_DEVFULL = 48124,
  DBGRF_ERR_FEXISTS = 48126,
  DBGRF_ERR_NOFILE = 48127,
  DBGRF_ERR_SYMLINK = 48128,
  DBGRF_ERR_TELL = 48131,
  DBGRF_ERR_STILLOPEN = 48133,
  DBGRF_ERR_NOTOPEN = 48134,
  DBGRF_ERR_PERMKIND = 48142,
  DBGRF_ERR_CHMOD = 48143,
  DBGRF_ERR_STDIO = 48144,
  DBGRF_ERR_MOVE = 48148,
  DBGRF_ERR_COPY = 48149,
  DBGRF_ERR_FTIME = 48151,
  DBGRF_ERR_SIZEMISS = 48166,
  DBGRF_ERR_OSOPEN = 48180,
  DBGRF_ERR_OSWRITE = 48181,
  DBGRF_ERR_OSREAD = 48182,
  DBGRF_ERR_OSCLOSE = 48183,
  DBGRF_ERR_OSSEEK = 48184,
  DBGRF_ERR_OSSIZE = 48185,
  DBGRF_ERR_NOTREG = 48186,
  DBGRF_ERR_OWNER = 48191,
  DBGRF_ERR_OSMOVE = 48192,
  DBGRF_ERR_OSCHMOD = 48198,
  DBGRF_ERR_OSCOPY = 48199,
};

// OS part of a stream file.
struct sdbgrf_streamds {
  int32_t fd;                          // -1 when an open failed
  uint16_t access;
  int64_t opensize;                    // the file's size when opened, -1 unknown
};

// OS part of a block file; filled by the block-file layer.
struct sdbgrf_blockds {
  uint32_t bsize;
  uint32_t nblocks_open;
  uint32_t nblocks;
  uint32_t aiowant;   // asynchronous depth still to ask for at the first request
  void *ioctx;
  void *fib;
  void *iov;
};

// A caller's write buffer for a stream file opened for appending (see
// dbgrfawb_attach_wbuf).
struct dbgrf_wbuf {
  char *data;
  uint32_t size;
  uint32_t used;
};

// The open-file descriptor, owned by the caller.
struct filedesc {
  uint32_t magicbeg;
  dbgr_openent *slot;                  // registry slot while open
  uint32_t access;                     // DBGRF_ACCESS_*
  uint32_t opflags;
  uint32_t status;
  char path[DBGRF_PFNAME_LEN + 1];
  uint32_t bsize;
  uint32_t bcount;
  sdbgrf_streamds sds;
  sdbgrf_blockds bds;
  dbgrf_wbuf *wbuf;                    // appends gathered here, or null
  uint32_t magicend;
};

// A file position: offset x direction bytes from whence (0 start, 1 the
// current position, 2 the end). Packed to 12 bytes so that a file handle
// is 808 bytes: the BFILE slot of every stored record layout.
struct __attribute__((packed, aligned(4))) seekloc {
  uint64_t offset;
  uint8_t whence;
  int8_t direction;
};

// ---------------------------------------------------------------------------
// Descriptors and stream files.

void dbgrfifd_init_filedesc(dbgc *ctx, filedesc *fd);
void dbgrfpfd_prep_filedesc(dbgc *ctx, filedesc *fd, uint32_t access, uint32_t opflags);
int dbgrfifo_is_filedesc_open(dbgc *ctx, const filedesc *fd);
void dbgrfaf_abort_file(dbgc *ctx, filedesc *fd);

int dbgrfosf_open_stream_file(dbgc *ctx, const fileloc *fl, uint32_t opflags, filedesc *fd);
// A stream file written under a temporary name beside fl and put in its
// place only once complete, so that a failure never costs the old file:
// open (for appending; the descriptor's path is the temporary's), then
// either replace (sync, rename over fl, sync the directory; an existing
// file only with overwrite) or discard (close and remove the temporary).
// Each returns 1, or 0 with the error on the stack. With DBGRF_RT_DIRLATER
// in overwrite the directory is left for the caller to sync (one sync for
// several files published together, before anything names them).
enum { DBGRF_RT_DIRLATER = 0x100 };
int dbgrfotsf_open_temp_stream_file(dbgc *ctx, const fileloc *fl, filedesc *fd);
int dbgrfrtsf_replace_temp_stream_file(dbgc *ctx, filedesc *fd, const fileloc *fl, uint32_t overwrite);
void dbgrfdtsf_discard_temp_stream_file(dbgc *ctx, filedesc *fd);
// The file's bytes (and with dir its directory entry) reach the disk.
int dbgrfsysf_sync_stream_file(dbgc *ctx, filedesc *fd, int dir);
// The same for a closed file named by its location (opened without
// following a link); a missing file is no failure with missing_ok.
int dbgrfsyfl_sync_fileloc(dbgc *ctx, const fileloc *fl, int dir, int missing_ok);
void dbgrfof_open_file(dbgc *ctx, filedesc *fd, const fileloc *fl, int create, int truncate,
                       uint16_t access, uint32_t bsize, uint32_t bcount);
int dbgrfrsf_read_stream_file(dbgc *ctx, filedesc *fd, void *buf, uint32_t *len);
int dbgrfasf_append_stream_file(dbgc *ctx, filedesc *fd, const void *data, uint32_t *len);
// Gathers the appends of an open stream file in the caller's buffer, so
// that a document written piece by piece goes out in few writes: the
// buffer is written when it fills, before a seek, tell, read or sync of
// the file, and when the file is closed. The buffer must outlive the
// attachment (a close or a flush with detach ends it).
void dbgrfawb_attach_wbuf(dbgc *ctx, filedesc *fd, dbgrf_wbuf *wb, char *data, uint32_t size);
// Writes what the buffer holds; with detach the file writes directly
// again. 1, or 0 with the error kept (the buffer is emptied either way).
int dbgrffwb_flush_wbuf(dbgc *ctx, filedesc *fd, int detach);
int64_t dbgrfwsf_write_stream_file(dbgc *ctx, slerc *rec, filedesc *fd, const void *data,
                                   size_t len);
int dbgrfssf_seek_stream_file(dbgc *ctx, filedesc *fd, const seekloc *sl);
int dbgrftf_tell_file(dbgc *ctx, filedesc *fd, seekloc *sl);
int dbgrfcf_close_file(dbgc *ctx, filedesc *fd);
int dbgrfcfe_check_file_existence(dbgc *ctx, const fileloc *fl, int access);
int dbgrffs_file_size(dbgc *ctx, const fileloc *fl, uint64_t *size, int missing);
int dbgrfsf_standard_fileio(dbgc *ctx, int stream, void *buf, uint32_t *len);
int dbgrf_printf(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dbgrfces_clear_error_stack(dbgc *ctx);

int sdbgrfofs_open_file_streamloc(dbgc *ctx, slerc *rec, const fileloc *fl, uint32_t opflags,
                                  filedesc *fd);
int sdbgrfsso_set_stream_options(slerc *rec, uint32_t opflags, uint16_t *access, int *create,
                                 int *truncate);
int sdbgrfof_open_file(dbgc *ctx, slerc *rec, const fileloc *fl, filedesc *fd, int create,
                       int truncate, uint16_t access, int isblock);
int sdbgrfcf_close_file(dbgc *ctx, slerc *rec, filedesc *fd);
int sdbgrfsf_seek_file(dbgc *ctx, slerc *rec, filedesc *fd, uint64_t offset, uint8_t whence,
                       int8_t direction, uint64_t *pos);
int sdbgrffs_file_sz(dbgc *ctx, slerc *rec, const fileloc *fl, uint64_t *size);
int64_t sdbgrfrf_read_file(dbgc *ctx, slerc *rec, filedesc *fd, void *buf, size_t size);
int64_t sdbgrfwf_write_file(dbgc *ctx, slerc *rec, filedesc *fd, const void *data, size_t len,
                            int *devfull);

int sdbgrfuof_open_file(slerc *rec, sdbgrf_streamds *sds, const char *path, int create,
                        int truncate, uint16_t access, int permkind, int unused);
int sdbgrfucf_close_file(slerc *rec, sdbgrf_streamds *sds);
int sdbgrfusf_seek_file(slerc *rec, sdbgrf_streamds *sds, uint64_t offset, uint8_t whence,
                        int8_t direction, uint64_t *pos);
int sdbgrfufs_file_sz(slerc *rec, const char *path, uint64_t *size);
int sdbgrfufe_file_exists(slerc *rec, const char *path, uint16_t access);
int sdbgrfucs_check_symlink(slerc *rec, const char *path, uint16_t access);
int64_t sdbgrfurf_read_file(slerc *rec, sdbgrf_streamds *sds, void *buf, size_t size);
int64_t sdbgrfuwf_write_file(slerc *rec, sdbgrf_streamds *sds, const void *data, size_t len,
                             int *devfull);

// Test seam of the stream primitives: each hook returns 0 to let the call
// go ahead or an errno to fail it; the write hook may lower *len to make a
// short write. Reachable from test code only.
struct sdbgrfu_faults {
  int (*read)(int fd, size_t *len);
  int (*write)(int fd, size_t *len);
};
const sdbgrfu_faults *sdbgrfu_set_faults(const sdbgrfu_faults *hooks);

// ---------------------------------------------------------------------------
// Block files: whole blocks of the size given at open, numbered from 0.
// blocks and bufsize are in and out: asked for, then the bytes moved. A
// write past the end extends the file. Close with dbgrfcf_close_file.

int dbgrfobf_open_block_file(dbgc *ctx, const fileloc *fl, uint32_t opflags, uint32_t bsize,
                             uint32_t bcount, filedesc *fd);
int dbgrfrbf_read_block_file(dbgc *ctx, filedesc *fd, uint32_t blockno, uint32_t *blocks,
                             void *buf, uint32_t *bufsize);
int dbgrfwbf_write_block_file(dbgc *ctx, filedesc *fd, uint32_t blockno, uint32_t *blocks,
                              const void *buf, uint32_t *bufsize);
// Blocks of one file read together: one submission, one wait, each block
// into its own buffer (aligned to 512 bytes). 1 when every block came
// whole; 0 when the file cannot read them so (no asynchronous I/O here, the
// kernel refused the requests, a block lies past the known end) or one
// failed: nothing is raised and the caller reads them one by one, which
// reports what is wrong. At most DBGRF_MANY_BLOCKS blocks.
enum { DBGRF_MANY_BLOCKS = 16 };
int dbgrfrmb_read_many_blocks(dbgc *ctx, filedesc *fd, uint32_t n, const uint32_t *blocknos, void *const *bufs);
// Runs of blocks of one file written together: counts[i] blocks from
// blocknos[i] out of bufs[i] (aligned to 512 bytes), with one submission
// and one wait where the file can take them so, else one write each. A
// run the kernel did not take or cut short goes again as one write. 1 when
// all are written; 0 with the error raised as dbgrfwbf_write_block_file
// raises it for the first run that failed (runs after it may be written
// or not). At most DBGRF_MANY_BLOCKS runs.
int dbgrfwmr_write_many_runs(dbgc *ctx, filedesc *fd, uint32_t n, const uint32_t *blocknos, const uint32_t *counts,
                             void *const *bufs);

// ---------------------------------------------------------------------------
// Open-file registry and dumps. Kinds: 0 stream, 1 block, 2 lock.

enum { DBGRF_REG_STREAM = 0, DBGRF_REG_BLOCK = 1, DBGRF_REG_LOCK = 2 };
enum { DBGRF_SLOT_USED = 0x1, DBGRF_SLOT_STREAM = 0x2, DBGRF_SLOT_BLOCK = 0x4,
       DBGRF_SLOT_LOCK = 0x8 };
// The count a switched-off registry answers: it no longer knows what is
// open, so it must not read as "nothing".
enum : uint32_t { DBGRF_NOF_UNKNOWN = 0xffffffffu };

void dbgrfafr_add_fileref(dbgc *ctx, int kind, void *obj, const char *path);
int dbgrfsfr_set_fileref(dbgc *ctx, dbgr_openent *slot, int kind, void *obj, uint32_t index,
                         const char *path);
void dbgrfrfr_remove_fileref(dbgc *ctx, int kind, void *obj);
uint32_t dbgrfnof_num_open_files(dbgc *ctx, int mask);
void dbgrfdof_dump_open_files(dbgc *ctx, int mask);
void dbgrfdf_dump_filedesc(dbgc *ctx, int n, int kind, const filedesc *fd);
void sdbgrfuds_dump_streamds(dbgc *ctx, const sdbgrf_streamds *sds);
void sdbgrfbdb_dump_blockds(dbgc *ctx, const sdbgrf_blockds *bds);

// ---------------------------------------------------------------------------
// File operations.

enum { DBGRF_CP_OVERWRITE = 0x1 };
enum { DBGRF_MV_NOSRC_OK = 0x1, DBGRF_MV_REPLACE = 0x2 };
enum { DBGRF_RM_NOFILE_OK = 0x2 };
enum { DBGRF_RM_MISSING = 4 };

int dbgrfcf_copy_file(dbgc *ctx, const fileloc *src, const fileloc *dst, uint32_t flags);
int dbgrfmf_move_file0(dbgc *ctx, const fileloc *src, const fileloc *dst, uint32_t flags);
int dbgrfmf_move_file(dbgc *ctx, const fileloc *src, const fileloc *dst);
int dbgrfrmfi_remove_file_i(dbgc *ctx, const fileloc *fl, int kind, uint32_t flags,
                            const char *tag);
int dbgrfcp_change_permissions(dbgc *ctx, const fileloc *fl, int permkind);
int dbgrfgft_get_file_time(dbgc *ctx, const fileloc *fl, ldidate *out, int kind);

int sdbgrfucf_copy_file(slerc *rec, const char *src, const char *dst, uint32_t flags);
// A new file "<path>.<pid>.<n>.tmp" beside path (O_EXCL, no link followed),
// after removing those that dead processes left; the descriptor or -1.
int sdbgrfuot_open_temp(const char *path, uint32_t mode, char *tmp, size_t size);
// Syncs and closes fd (open on tmp), renames tmp over dst (refused when dst
// exists, unless overwrite) and syncs the directory (not with
// DBGRF_RT_DIRLATER in overwrite). 0, or the errno with
// tmp removed; *renaming tells a failed rename from a failed sync or close.
int sdbgrfurt_replace_by_temp(int fd, const char *tmp, const char *dst, uint32_t overwrite, int *renaming);
int sdbgrfmf_move_file(dbgc *ctx, slerc *rec, const fileloc *src, const fileloc *dst,
                       uint32_t flags);
int sdbgrfumf_move_file(slerc *rec, const char *src, const char *dst, uint32_t flags);
int sdbgrfurf_remove_file(slerc *rec, const char *path, uint32_t flags);
int sdbgrfucp_change_perms(slerc *rec, const char *path, int permkind);
int sdbgrfugft_get_file_time(const char *path, ldidate *out, int kind);
int sdbgrfuctl_convert_time_to_ldi(int64_t secs, ldidate *out);

}  // extern "C"

#endif
