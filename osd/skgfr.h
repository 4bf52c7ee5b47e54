// Disk-file layer: block files, raw and block devices read and written in
// whole blocks, synchronously or through the kernel's asynchronous I/O.
// Every operation takes the caller's slerc first and the layer's context
// second; nothing is printed except through the host's callback table.
#ifndef QUILL_OSD_SKGFR_H
#define QUILL_OSD_SKGFR_H

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <libaio.h>
#include <sys/uio.h>

#include "osd/skgcb.h"
#include "platform/runtime/slrt.h"

extern "C" {

// Doubly linked list links; a head points to itself in both links when empty.
struct skgfrlnk {
  skgfrlnk *next;
  skgfrlnk *prev;
};

// Option bits of skgfrctx.flags.
enum : uint32_t {
  SKGFR_AIOREADY = 0x1,      // an asynchronous context exists
  SKGFR_LISTIO = 0x2,        // list submission allowed
  SKGFR_ASYNC = 0x40,        // asynchronous I/O on regular files
  SKGFR_DIRECT = 0x80,       // O_DIRECT on file systems
  SKGFR_CHKREQ = 0x100,      // validate every queued request
  SKGFR_CLUSTER = 0x200,     // clustered database
  SKGFR_TRACE = 0x400,       // entry traces and dumps
  SKGFR_NOBLKWORD = 0x800,   // no block-word copy after a transfer
  SKGFR_AIOLIMFAIL = 0x1000, // the last asynchronous context creation failed
  SKGFR_EAGAINWARN = 0x2000, // the resource warning has been written
  SKGFR_VECAIOOK = 0x4000,   // vectored asynchronous reads work
  SKGFR_VECAIOBAD = 0x8000,  // vectored asynchronous reads do not work
  SKGFR_SYNCREDO = 0x10000,  // redo every asynchronous completion synchronously
  SKGFR_FLAG8 = 0x20000,     // recorded only
};

// The layer's per-process context, owned by the caller.
struct skgfrctx {
  const skgcb *cbk;          // host callbacks, or null: no traces, warnings, parameters
  skgcbctx *cbctx;           // passed back as first callback argument
  int32_t sigwinchslot;      // SIGWINCH registration slot
  uint64_t limfsiz;          // file-size limit in bytes; all ones: unlimited
  skgfrlnk donelist;         // completed asynchronous requests not yet handed out
  skgfrlnk sparelist;        // unused
  int32_t aiopend;           // asynchronous requests submitted and not reaped
  int32_t aiodone;           // status blocks on donelist
  int32_t iolimit;           // list-I/O limit
  int32_t maxopen;           // most open files, -1 no limit
  int32_t nopen;             // files open through the layer
  uint32_t flags;            // SKGFR_* bits
  io_context_t aioctx;       // libaio context, 0 when none
  uint32_t spare;
  int32_t aiolimit;          // most asynchronous requests in flight, 0 none
  skgfrlnk syncdone;         // asynchronous requests completed at submission
  uint16_t fdsoft;           // 40 per cent of the open-files limit
  int16_t fdspare;           // -1
  DIR *fddir;                // "/proc/self/fd/" for the descriptor dump
  uint32_t openretries;      // EIO attempts of the last open (16 bits used)
  int32_t openerrno;         // their errno
};

// The post handle filled by skgfrpini and used by skgfrpst.
struct skgfrpost {
  uint32_t pid;              // the process that made the context
  uint32_t word;             // the caller's word, unchanged
};

// File types with a meaning to the layer.
enum : int32_t {
  SKGF_FT_ZEROBASED = 15,    // blocks count from 0
  SKGF_FT_SWAPPED = 19,      // header in the other byte order
  SKGF_FT_REPOSITORY = 29,
};

// skgffib.fibflags
enum : uint8_t {
  SKGF_FIB_NOHDR = 0x1,      // no header block
  SKGF_FIB_NONFSCHK = 0x2,   // skip the NFS mount check
  SKGF_FIB_NODIRECT = 0x10,  // neither a direct-I/O file system nor a device
  SKGF_FIB_SERRREAD = 0x20,  // simulated failures apply to reads only
};

// The seal that marks a valid identification block or I/O vector.
enum : uint32_t { SKGF_SEAL = 0x5eadf11e };

struct skgffibsys {
  uint32_t seal;
  uint32_t uftype;           // st_mode
  uint32_t blk1off;          // byte offset of block 1
  int32_t lastblk;           // blocks including the header, -1 unknown
  uint32_t sysflags;
  char devid[20];            // st_dev in decimal
};

// File identification block.
struct skgffib {
  uint32_t pblksiz;          // sector size
  uint32_t lblksiz;          // logical block size, 0: from the header
  int32_t filsiz;            // data blocks, -1 unknown
  int32_t maxvec;            // most buffers of a vector request
  int32_t ftype;             // caller's file type
  uint32_t fnamelen;
  char fname[513];           // normalised name
  uint32_t serr;             // simulated-failure count (16 bits used)
  uint8_t fibflags;          // SKGF_FIB_*
  skgffibsys sys;
};
static_assert(sizeof(skgffib) == 588, "identification block size");

// skgfiovsys.caps
enum : uint32_t { SKGF_CAP_NOAIO = 0x10, SKGF_CAP_DIRECT = 0x20, SKGF_CAP_VECAIO = 0x40 };
// skgfiovsys.syncflags: the owner synced what it keeps (or drops the file),
// so its close need not sync again.
enum : uint32_t { SKGF_SYNC_NOCLOSE = 0x10 };

struct skgfiovsys {
  uint32_t seal;
  int32_t fd;                // 0 when closed
  uint32_t syncflags;        // 4 (or 8): writes are synchronous already; SKGF_SYNC_NOCLOSE
  int32_t aiopend;           // asynchronous requests of this file in flight
  int64_t offset;            // block at the file position after a vectored transfer, -1 unknown
  uint32_t caps;             // SKGF_CAP_*
};

// I/O vector of an open file.
struct skgfiov {
  skgffib *fib;
  uint32_t maxaio;           // 0: synchronous only
  uint32_t ivflags;          // caller's open flags; bit 0 set by a refused close
  skgfiovsys sys;
};

struct skgfiosb;

// Request element; elements form a circular list through the request header.
struct skgfrrq {
  skgfrrq *next;
  skgfrrq *prev;
  skgfiov *iov;
  skgfiosb *iosb;
  uint32_t blockno;          // from 1; from 0 for file type 15
  uint32_t blkword;          // second word of the first block, with rqflags 0x4
  void *buf;                 // buffer, or the iovec pair list of a vector element
  uint32_t len;              // bytes, or pairs for a vector element
  uint32_t rqflags;          // SKGF_RQ_*
};
// Byte offset of block blockno (numbered as requests number them) of the
// file iov is open on.
extern "C" int64_t skgfr_block_offset(const skgfiov *iov, uint32_t blockno);

// Request header: first and last element; an empty request points to itself.
struct skgfrrqh {
  skgfrrq *next;
  skgfrrq *prev;
};

enum : uint32_t { SKGF_RQ_BLKWORD = 0x4, SKGF_RQ_BLKWORDV = 0x8, SKGF_RQ_VECTOR = 0x10 };

// Request flags of skgfqio.
enum : uint32_t {
  SKGF_ASYNC = 0x1, SKGF_VECTOR = 0x2, SKGF_READ = 0x4, SKGF_WRITE = 0x8, SKGF_PREPIOCB = 0x10
};

// skgfiosb.status
enum : int32_t {
  SKGF_ST_QUEUED = 1, SKGF_ST_DONE = 2, SKGF_ST_FAILED = 3, SKGF_ST_NOTQUEUED = 4,
  SKGF_ST_REJECTED = 6
};

struct skgfiosbsys {
  skgfrlnk link;             // on donelist or syncdone; to itself when on none
  uint32_t qstatus;          // 0x1 reaped, 0x2 completed in a failed list call, 0x4 handling pending
  uint64_t aiostart;         // start time of an asynchronous transfer
  struct iocb iocb;          // kernel request block; its data word points to itself
  int32_t aiores;            // completion result
  int32_t aiostate;          // 0 not submitted, 1 complete, 2 in flight
  uint32_t nbytes;           // bytes expected (pairs for a vector)
  skgfiovsys *iovsys;        // counts this request in its aiopend
};

// I/O status block of a request element.
struct skgfiosb {
  int32_t status;            // SKGF_ST_*
  slerc *se;                 // receives the element's error
  uint32_t *tim;             // null, or receives the elapsed time
  skgfrrq *rq;               // the element this block belongs to
  skgfiosbsys sys;
};

// Header block (block 0), current layout: the fixed fields before the name.
#pragma pack(push, 4)
struct skgfrhb10 {
  uint8_t b0;                // kept from an old header, else zero
  uint8_t fmtcode;           // 0x22 + 0x20 * log2(size / 512), or 0x02
  uint16_t zero2;
  uint32_t marker;           // 0xffc00000 (above 16384: current layout)
  uint32_t zero8;
  uint16_t zero12;
  uint8_t zero14;
  uint8_t zero15;
  uint16_t chksum;
  uint16_t zero18;
  uint32_t blksz;
  uint32_t nblocks;          // blocks after the header
  uint32_t magic;            // 0x7a7b7c7d
  uint32_t fmode;            // st_mode
  uint32_t hflags;           // bit 0: a snapshot source name follows at 44
  uint32_t zero40;
};
// Old layout.
struct skgfrhbpre10 {
  uint8_t b0;
  uint8_t fmtcode;           // 0x02
  uint16_t zero2;
  uint32_t blksz;            // 16384 or less marks this layout
  uint32_t nblocks;
  uint32_t magic;            // 0x5a5b5c5d
  uint32_t fmode;
  uint16_t chksum;
  uint16_t zero22;
};
#pragma pack(pop)
static_assert(sizeof(skgfrhb10) == 44, "current header fields");
static_assert(offsetof(skgfrhb10, fmtcode) == 1 && offsetof(skgfrhb10, marker) == 4 &&
              offsetof(skgfrhb10, zero12) == 12 && offsetof(skgfrhb10, chksum) == 16 &&
              offsetof(skgfrhb10, blksz) == 20 && offsetof(skgfrhb10, nblocks) == 24 &&
              offsetof(skgfrhb10, magic) == 28 && offsetof(skgfrhb10, fmode) == 32 &&
              offsetof(skgfrhb10, hflags) == 36 && offsetof(skgfrhb10, zero40) == 40,
              "current header offsets");
static_assert(sizeof(skgfrhbpre10) == 24, "old header fields");
static_assert(offsetof(skgfrhbpre10, blksz) == 4 && offsetof(skgfrhbpre10, nblocks) == 8 &&
              offsetof(skgfrhbpre10, magic) == 12 && offsetof(skgfrhbpre10, fmode) == 16 &&
              offsetof(skgfrhbpre10, chksum) == 20,
              "old header offsets");

enum : uint32_t {
  SKGFR_MAGIC = 0x7a7b7c7d, SKGFR_MAGIC_PRE10 = 0x5a5b5c5d, SKGFR_MARKER = 0xffc00000,
  SKGFR_SNAPNAME_OFF = 44, SKGFR_SNAPNAME_MAX = 513
};

// Context, options and limits.
void skgfrpini(slerc *se, skgfrctx *ctx, skgfrpost *post, uint32_t word, const skgcb *cbk,
               skgcbctx *cbctx);
void skgfrsini(slerc *se, skgfrctx *ctx, skgfrpost *post, uint32_t flags, uint32_t w1,
               uint32_t w2);
void skgfrsetioparam(slerc *se, skgfrctx *ctx, const char *text);
int skgfrioparamcb(uint32_t w1, char **textp, uint32_t *lenp, uint32_t w2,
                   void *(*alloc)(void *actx, size_t size), void *actx);
int skgfrpdstry(skgfrctx *ctx);
uint32_t skgfrgsz(int32_t kind);
int32_t skgfrofl(slerc *se, skgfrctx *ctx, int32_t needed);
void skgfrsaiolmt(slerc *se, skgfrctx *ctx, int32_t limit, int32_t *outlimit);
void skgfrpst(slerc *se, uint32_t w, const skgfrpost *post);
int skgfrcan(...);
int skgfrqib(uint32_t w, int32_t kind);
int skgfgmsn(uint32_t *out);
int skgfrnms(uint32_t *out);
void skgfrfms(uint32_t *out);
void skgfib_revoke(...);
void skgfrsigwinch(int sig);

// Header block.
int skgfrchkhdr0(uint32_t w, const void *buf, size_t len);
void skgfrhblk_cvtpre10(skgfrctx *ctx, void *block);
void skgfrhblk_writepre10(skgfrctx *ctx, const void *image, void *out);
void skgfrbcvt(skgfrctx *ctx, void *block, size_t size);
void skgfrfhblk(slerc *se, skgfrctx *ctx, void *block, uint32_t nblocks, uint32_t blksz,
                int32_t ftype);
void skgfrfhblk_snapshot(slerc *se, skgfrctx *ctx, void *block, uint32_t nblocks,
                         uint32_t blksz, int32_t ftype, char *name, size_t namelen);
int skgfrsnapflg(slerc *se, skgfrctx *ctx, void *block, char *outname);
uint32_t skgfrgbsz(slerc *se, skgfrctx *ctx, int32_t ftype, void *block);
void skgfrupd_blk0_v10(slerc *se, skgfrctx *ctx, skgfiov *iov);
void skgfr_getsfile(slerc *se, uint32_t w, skgfiov *iov, size_t size, char *outname);
void skgfr_putsfile(slerc *se, skgfrctx *ctx, skgfiov *iov, size_t size, const char *name,
                    size_t namelen);
int64_t skgfgb1off(slerc *se, const char *name, size_t namelen);
int32_t skgfglbsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype);

// Identification, open and close.
int skgfifi(slerc *se, skgfrctx *ctx, skgffib *fib, const char *name, size_t namelen);
void skgfofi(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, uint32_t maxaio,
             uint32_t flags);
void skgfcfi(slerc *se, skgfrctx *ctx, skgfiov *iov);
void skgfsync(slerc *se, skgfrctx *ctx, skgfiov *iov);
void skgfrfb(slerc *se, skgfrctx *ctx, skgffib *fib);
int skgfask(slerc *se, skgfrctx *ctx, skgfiov *iov, int32_t question);
void skgfrser(slerc *se, skgfrctx *ctx, skgffib *fib, uint32_t count, int readsonly);
int skgfdli(slerc *se, uint32_t w, skgffib *fib, char *out);
int skgfdlndv(slerc *se, uint32_t w, skgffib *fib, uint32_t *out);
int skgfrmms(slerc *se, uint32_t w, skgfiov *iov);
int64_t skgfgfsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen);
uint32_t skgfgpsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen);
int skgfifi_failure_check(slerc *se);
int skgfofi_failure_check(slerc *se);
int skgfr_cfsdirectio(skgfrctx *ctx, const char *name);
int skgfr_cfsdirectiofd(skgfrctx *ctx, int fd);
int32_t skgfr_get_read_blk_size(const char *name, size_t namelen);
int skgfr_chkasynciov(skgfrctx *ctx, int fd);

// Create, resize and delete.
void skgfrcre(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype,
              uint32_t blksz, int32_t nblocks, uint32_t flags);
void skgfrsz(slerc *se, skgfrctx *ctx, skgffib *fib, int32_t nblocks);
// Creates a new file of nblocks blocks without a header block and opens it
// (skgfofi's maxaio and flags) with one open: for a caller that makes a
// file per use, what skgfrcre, skgfifi and skgfofi do in some twenty
// calls. The caller sets fib's block size, type and flags
// (SKGF_FIB_NOHDR). 1, or 0 with the error in se (27038: it exists).
int skgfrcreo(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, const char *name, size_t namelen,
              int32_t nblocks, uint32_t maxaio, uint32_t flags);
// Identifies an existing regular file without a header block and opens it
// (skgfofi's maxaio and flags) with one open: what skgfifi and skgfofi do
// in some dozen calls. The caller sets fib's block size, type and flags
// (SKGF_FIB_NOHDR). 1 when opened; 0 when the file is not one it takes
// (missing, not regular, not whole blocks, on NFS, over the limits), with
// nothing open and se clear: skgfifi and skgfofi then say why.
int skgfrifo(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, const char *name, size_t namelen,
             uint32_t maxaio, uint32_t flags);
int skgfrdel(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype,
             uint32_t flags);
int skgfrddel(slerc *se, const char *name, size_t namelen);
void skgfr_create_path(skgfrctx *ctx, slerc *se, const char *path, size_t pathlen);
int skgfr_getsoftlinkname(skgfrctx *ctx, slerc *se, const char *path, char *out, size_t room);
int skgfrfcs(slerc *se, skgfrctx *ctx, const char *first, const char *second);

// Queued requests.
int skgfqio(skgfrctx *ctx, skgfrrqh *hdr, uint32_t flags);
int skgfqio_failure_check(uint32_t w1, uint32_t w2, uint32_t w3, slerc *se);
int skgfr_aiorw64(skgfrctx *ctx, int fd, void *buf, size_t len, uint64_t offset,
                  skgfiosbsys *sys, int write);
int skgfr_lio_listio64(skgfrctx *ctx, int mode, struct iocb **list, int count, uint32_t w);
void skgfr_setwrc(skgfrctx *ctx, skgfiosb *iosb);

// Completion handling that submission relies on.
int skgfr_error64(skgfrctx *ctx, struct iocb *cb);
long skgfr_return64(skgfrctx *ctx, struct iocb *cb);
int skgfr_reap64(skgfrctx *ctx, struct timespec *tmo, int minimum, struct iocb **outlist,
                 uint32_t w, int *outcount, int deferred);
void skgfrciohdlr(skgfrctx *ctx, skgfiosbsys *sys, struct iocb *cb, int err, uint32_t flags);
int skgfr_suspend64(skgfrctx *ctx, struct iocb **list, int count, struct timespec *tmo);
void skgfr_aio_warning(skgfrctx *ctx);

// Waiting for and collecting completions. Timeouts are in hundredths of a
// second: -1 waits without end (in 600-second slices), 0 polls.
int skgfrwat(slerc *se, skgfrctx *ctx, int count, skgfiosb **out, uint32_t wait, int timeout);
int skgfnxtio(slerc *se, skgfrctx *ctx, skgfiosb **out);
skgfiosb *skgfgiod(skgfrctx *ctx);
void skgfrchk(skgfrctx *ctx, skgfiosb *iosb);
int skgfospo(slerc *se, skgfrctx *ctx, int count, int wait, uint32_t flags, int timeout);
int skgfrliopo(slerc *se, skgfrctx *ctx, int count, int wait, int interruptible, int timeout);

// NFS mount options of the file system holding name (on device dev): 1 when
// they make writes safe for files of ftype, else 0 with the record filled.
int skgfrnfschk(slerc *se, skgfrctx *ctx, const char *name, uint64_t dev, int32_t ftype);

// Whole-file locks (POSIX record locks over the whole file, never waited for).
void skgfglk(slerc *se, skgfrctx *ctx, skgfiov *iov, int share);
void skgfrlk(slerc *se, skgfrctx *ctx, skgfiov *iov);
int skgfglk_failure_check(slerc *se, skgfrctx *ctx, skgfiov *iov, int share);

// Device sizes.
uint64_t skgfgrs(int fd, int bruteforce);
int skgfgrswpc(int fd, uint64_t *size);
int skgfgrsbdev(int fd, uint64_t *size);
int skgfgrsraw(int fd, uint64_t *size);
int skgfgrsbid(uint32_t major, uint32_t minor, uint64_t *size);
int skgfgrsobid(uint32_t major, uint32_t minor);
uint64_t skgfgrsbs(int fd);

// Device discovery. The caller's memory functions allocate every piece of
// the list (with the comments "Discovery struct", "DSC string", "skgfrstat"
// and "Dev path") and the caller releases them.
typedef void *(*skgfralloc)(void *actx, size_t size, const char *comment);
typedef void (*skgfrrelease)(void *actx, void *mem, const char *comment);
struct skgfrstat {
  skgfrlnk links;
  char *path;
  slerc status;              // the candidate's check, code 0 when usable
  uint16_t flags;            // 0x1 label, 0x2 name, 0x4 sector size, 0x8 size, 0x10 file on NFS
  char name[64];
  char label[32];
  uint32_t sectsz;
  uint32_t size;             // MiB
};
struct skgfrdsc {
  skgfrlnk head;             // skgfrstat records, the last match first
  char *dscstr;              // the normalised discovery string
};
skgfrdsc *skgfrdscdevs(slerc *se, skgfrctx *ctx, const char *str, void *actx, skgfralloc alloc,
                       skgfrrelease release, int filecheck);
const char *skgfrdscstr(void);
int skgfrdevstat(slerc *se, skgfrctx *ctx, skgfrstat *rec, int filecheck);
int skgfr_dev_used(int fd);
int skgfr_dev_nasty(const char *path);
int skgfr_check_vxsdisk(const char *name, size_t namelen, slerc *se);
int skgfrsfe(slerc *se, const char *pattern, size_t patlen, int dirsonly, void *cbctx,
             int (*cb)(void *cbctx, const char *path, size_t len));
int skgfrsftw(slerc *se, const char *path, size_t pathlen, const char *prefix, size_t prefixlen,
              int dirsonly, void *cbctx, int (*cb)(void *cbctx, const char *path, size_t len));
int64_t skgfr_get_free_storage_space(slerc *se, uint32_t w, skgffib *fib, skgfiov *iov,
                                     const char *path, uint64_t *devno);

// Dumps.
void skgftrq(skgfrctx *ctx, skgfrrqh *hdr, uint32_t flags);
void skgftfb(skgfrctx *ctx, skgffib *fib);
void skgftiv(skgfrctx *ctx, skgfiov *iov);
void skgftis(skgfrctx *ctx, skgfiosb *iosb);
void skgftbf(skgfrctx *ctx, const void *buf, uint32_t len, uint32_t flags);
void skgfdfdtr(skgfrctx *ctx);

}  // extern "C"

// Building requests.
inline void skgfrrq_init(skgfrrqh *h) {
  h->next = h->prev = reinterpret_cast<skgfrrq *>(h);
}
inline void skgfrrq_append(skgfrrqh *h, skgfrrq *e) {
  skgfrrq *end = reinterpret_cast<skgfrrq *>(h);
  e->next = end;
  e->prev = h->prev;
  if (h->prev == end) h->next = e; else h->prev->next = e;
  h->prev = e;
}

#endif
