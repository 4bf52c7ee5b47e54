// Stand-in for the storage-server client. It serves the calls the storage
// library makes over local files: the directory named by QUILL_WQX_ROOT
// holds one sub-directory per cell and, in each cell, one regular file per
// disk. A disk's server path is "o/<cell>/<disk>"; its sectors are 512
// bytes. Without that directory there are no storage servers.
#ifndef QUILL_PLATFORM_WQX_WQX_H
#define QUILL_PLATFORM_WQX_WQX_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Status words. Every call answers one; 0 is success.
enum : int32_t {
  WQX_OK = 0,
  WQX_NONE = 1,       // nothing there: no servers, no match, end of a list
  WQX_EARG = 2,       // bad argument, path or discovery string
  WQX_ENOENT = 3,     // no such disk
  WQX_EIO = 4,        // the transfer failed or came up short
  WQX_EKEY = 5,       // the security key does not match the client's
  WQX_EVERSION = 6,   // the request's version words are not the client's
  WQX_ESTATE = 7,     // the call does not fit the state (nothing open, nothing pending)
};

enum : uint32_t { WQX_SECTOR = 512, WQX_KEYLEN = 32 };

struct wqx_ctx;
struct wqx_file;

// Filled by wqx_initialize when it fails.
struct wqx_errblk {
  int32_t status;
  int32_t oserr;
  char text[256];
};

// One disk as discovery describes it (the storage library's description
// layout: flags, label, name, path, second name, sector size, sector count,
// largest transfer in sectors).
struct wqx_disk {
  uint32_t flags;
  char label[32];
  char name[64];
  char path[256];
  char name2[64];
  uint32_t sectsz;
  uint64_t nsect;
  uint32_t maxio;
};

struct wqx_cell {
  char name[64];
};

// The options of one transfer: the client's version words and a mode byte.
struct wqx_iooptions {
  uint32_t version[4];
  uint8_t mode;
  uint8_t spare[79];
};
static_assert(sizeof(wqx_iooptions) == 96, "transfer options are 96 bytes");

// One issued transfer, owned by the caller until wqx_wait has answered.
struct wqx_iostate {
  int32_t op;          // 1 read, 2 write
  int32_t pending;
  wqx_file *fh;
  uint64_t off;
  uint32_t nsect;
  uint32_t sectsz;
  void *buf;
};

// The result of a transfer: [0] operation, [1] status (0 success),
// [2] errno, [3] bytes moved, [5] for a write the second 32-bit word of the
// first sector as the server stored it.
struct wqx_result {
  uint32_t w[8];
};

// The version words a transfer's options must carry.
extern const uint32_t kxdvers_wqxiorm_curversion[4];

// Makes a client context in *ctx; WQX_NONE when there are no storage servers.
int32_t wqx_initialize(wqx_ctx **ctx, int32_t a, int32_t b, int32_t version, int32_t cells,
                       wqx_errblk *eb);
int32_t wqx_finalize(wqx_ctx *ctx);
// The text of the client's last failure ("" when none).
const char *wqx_errtext(const wqx_ctx *ctx);

// Disk discovery: the string is a pattern over server paths ("" all disks);
// WQX_NONE when nothing matches. fetch answers WQX_NONE at the end.
int32_t wqx_discovery_open(wqx_ctx *ctx, const char *str);
int32_t wqx_discovery_fetch(wqx_ctx *ctx, wqx_disk *out, uint32_t *fetched);
int32_t wqx_discovery_close(wqx_ctx *ctx);

// Cell discovery; a fetched cell stays valid until the discovery is closed.
// close answers 1 when it closed a discovery, 0 when none was open.
int32_t wqx_cell_discovery_open(wqx_ctx *ctx);
int32_t wqx_cell_discovery_fetch(wqx_ctx *ctx, const wqx_cell **out);
int32_t wqx_cell_discovery_close(wqx_ctx *ctx);

// The client's security key, which wqx_open must be given back.
int32_t wqxsec_getkey(wqx_ctx *ctx, uint8_t *key, uint32_t room, uint32_t *len);

// Opens a disk by server path; mode 3 reads and writes.
int32_t wqx_open(wqx_ctx *ctx, const char *path, int32_t mode, int32_t a, int32_t b,
                 const uint8_t *key, uint32_t keylen, wqx_file **fh);
int32_t wqx_close(wqx_ctx *ctx, wqx_file *fh);

// Issue a transfer of nsect sectors at a byte offset given as two words, low
// first; wqx_wait completes it (timeout -1: no limit) and fills the result.
int32_t wqx_read(wqx_ctx *ctx, wqx_file *fh, uint32_t offlo, uint32_t offhi, uint32_t nsect,
                 uint32_t sectsz, void *buf, const wqx_iooptions *opt, wqx_iostate *st);
int32_t wqx_write(wqx_ctx *ctx, wqx_file *fh, uint32_t offlo, uint32_t offhi, uint32_t nsect,
                  uint32_t sectsz, const void *buf, const wqx_iooptions *opt, wqx_iostate *st);
int32_t wqx_wait(wqx_ctx *ctx, wqx_iostate *st, int32_t timeout, wqx_result *res);

// Test seam of the stand-in only: the next call of the named function
// ("wqx_initialize", "wqx_discovery_open", "wqx_discovery_fetch",
// "wqx_cell_discovery_open", "wqxsec_getkey", "wqx_open", "wqx_read",
// "wqx_write", "wqx_wait") answers the status instead of working;
// "wqx_wait_check" makes the next write's stored check word differ.
// Status 0 clears every armed failure.
void wqx_standin_fail(const char *call, int32_t status);

}  // extern "C"

#endif
