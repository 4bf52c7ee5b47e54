// The storage-server back end of the storage library, and the scan of the
// storage-server cells, over the storage-server client.
#include <cstring>

#include "osd/kfkl.h"
#include "osd/kfkli.h"

using namespace kfkli;

namespace {

// The type of blk depends on op: a wqx_result for 1 (read) and 2 (write), a wqx_errblk for 0
// (start-up) and 3 (cell scan). The offset is split low half first, so 0x100000200 goes out as
// 0x200 and 1.
void servercb(const kfklctx *ctx, const void *blk, int op, const char *what, uint64_t off,
              uint32_t bytes) {
  if (ctx->cb && ctx->cb->server)
    ctx->cb->server(ctx->cb->word, blk, op, what, uint32_t(off), uint32_t(off >> 32), bytes);
}

// One transfer: issue it, wait for it, and judge the result.
int wqxio(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len, bool write) {
  kfklctx *ctx = dev->ctx;
  const int fail = write ? 3 : 2;
  // A device that isn't open fails quietly, without a report to the host.
  if (!dev->server || !dev->sfh) return fail;
  // The server moves whole sectors; a tail would be dropped unnoticed.
  if (len % WQX_SECTOR) return fail;
  uint32_t nsect = len / WQX_SECTOR;
  wqx_iooptions opt;
  memset(&opt, 0, sizeof opt);
  memcpy(opt.version, kxdvers_wqxiorm_curversion, sizeof opt.version);
  opt.mode = 3;
  // Links the two halves of the transfer: the read or write call gets it first, then wqx_wait uses
  // it to find the request.
  wqx_iostate st;
  memset(&st, 0, sizeof st);
  int32_t s = write ? wqx_write(dev->server, dev->sfh, uint32_t(off), uint32_t(off >> 32), nsect,
                                WQX_SECTOR, buf, &opt, &st)
                    : wqx_read(dev->server, dev->sfh, uint32_t(off), uint32_t(off >> 32), nsect,
                               WQX_SECTOR, buf, &opt, &st);
  // Nothing was started, so there is nothing to wait for; this path makes no server callback.
  if (s != WQX_OK) return fail;
  wqx_result res;
  memset(&res, 0, sizeof res);
  s = wqx_wait(dev->server, &st, -1, &res);
  // Both must be good: s tells whether the wait worked, res.w[1] how the transfer itself ended.
  if (s == WQX_OK && res.w[1] == 0) {
    // Compares bytes 4 to 7 of the buffer with the word the server returned; the length test
    // ensures those bytes exist. A mismatch is reported to the host, but the write still returns
    // 0.
    if (write && len >= 8) {
      uint32_t sent;
      memcpy(&sent, static_cast<const uint8_t *>(buf) + 4, sizeof sent);
      if (res.w[5] != sent) errnn(ctx->mod, "kfklWqxWrite01", res.w[5], sent);
    }
    return 0;
  }
  // When the wait failed without a status in the result, its own code is put there, so the host
  // doesn't get a failure that carries status 0.
  if (s != WQX_OK && res.w[1] == 0) res.w[1] = uint32_t(s);
  servercb(ctx, &res, write ? 2 : 1, dev->desc.path, off, WQX_SECTOR * nsect);
  return fail;
}

}  // namespace

extern "C" {

// Returns 1 on every path; trouble shows up only in the reports and as a scan that yields no
// disks.
int kfklWqxDiscover(kfklctx *ctx, const char *str, const char *, int) {
  copyz(ctx->name, sizeof ctx->name, "WQX");
  if (!str) str = "";
  // The client is started once and shared with the cell scan; it stays up across scans until
  // kfklWqxTerm.
  if (!ctx->server) {
    wqx_errblk eb;
    memset(&eb, 0, sizeof eb);
    int32_t s = wqx_initialize(&ctx->server, 0, 0, 4, 0, &eb);
    if (s != WQX_OK) {
      // kfklWqxScanNext takes a null server as an empty scan, so it must not be left holding a
      // value from a failed start.
      ctx->server = nullptr;
      // No storage servers is no failure: the scan is just empty.
      if (s != WQX_NONE) servercb(ctx, &eb, 0, str, 0, 0);
      return 1;
    }
  }
  int32_t s = wqx_discovery_open(ctx->server, str);
  if (s != WQX_OK && s != WQX_NONE) errn(ctx->mod, "kfklWqxDiscover3", uint64_t(uint32_t(s)));
  return 1;
}

// Returns 0 at the end of the list and on a failed fetch alike; only the failure is reported.
int kfklWqxScanNext(kfklctx *ctx, kfkldisk *rec) {
  if (!ctx->server) return 0;
  wqx_disk d;
  memset(&d, 0, sizeof d);
  uint32_t got = 0;
  int32_t s = wqx_discovery_fetch(ctx->server, &d, &got);
  if (s != WQX_OK && s != WQX_NONE) errn(ctx->mod, "kfklWqxScanNext3", uint64_t(uint32_t(s)));
  // A failed fetch leaves nothing to describe.
  if (s != WQX_OK || !got) return 0;
  memset(static_cast<void *>(rec), 0, sizeof *rec);
  rec->d.flags = KFKL_SERVER | KFKL_BYPATH | KFKL_OWNIO;
  memcpy(rec->d.label, d.label, sizeof rec->d.label);
  memcpy(rec->d.name, d.name, sizeof rec->d.name);
  memcpy(rec->d.path, d.path, sizeof rec->d.path);
  memcpy(rec->d.name2, d.name2, sizeof rec->d.name2);
  // The copies above are of fixed width and may fill a field completely, so each one gets a
  // terminator.
  rec->d.label[sizeof rec->d.label - 1] = 0;
  rec->d.name[sizeof rec->d.name - 1] = 0;
  rec->d.path[sizeof rec->d.path - 1] = 0;
  rec->d.name2[sizeof rec->d.name2 - 1] = 0;
  rec->d.sectsz = d.sectsz;
  rec->d.nsect = d.nsect;
  rec->d.maxio = d.maxio;
  unsigned __int128 mb = (unsigned __int128)d.nsect * d.sectsz / 1048576;
  // A size past 32 bits of megabytes becomes 0, as in kfklQsmScanNext, but here without telling
  // the host.
  rec->sizemb = mb > 0xFFFFFFFFu ? 0 : uint32_t(mb);
  selflink(rec);
  return 1;
}

// Ends the listing only; the client stays up, since opened disks use the same server handle.
void kfklWqxScanTerm(kfklctx *ctx) {
  if (ctx->server) wqx_discovery_close(ctx->server);
}

// Devices hold copies of this server pointer, so they must be closed before it is finalized.
void kfklWqxTerm(kfklctx *ctx) {
  if (ctx->server) wqx_finalize(ctx->server);
  ctx->server = nullptr;
  ctx->cell = nullptr;
}

// Relies on an earlier discovery having started the client; it doesn't start one itself.
int kfklWqxOpen(kfkldevctx *dev, kfkldisk *rec) {
  kfklctx *ctx = dev->ctx;
  dev->desc = rec->d;
  dev->sectsz = rec->d.sectsz;
  if (!ctx->server) {
    errt(ctx->mod, "kfklWqxOpen3", rec->d.path);
    return 0;
  }
  dev->server = ctx->server;
  uint8_t key[WQX_KEYLEN];
  uint32_t keylen = 0;
  int32_t s = wqxsec_getkey(ctx->server, key, sizeof key, &keylen);
  if (s != WQX_OK) {
    errn(ctx->mod, "kfklWqxOpen6", uint64_t(uint32_t(s)));
    return 0;
  }
  s = wqx_open(ctx->server, dev->desc.path, 3, 0, 0, key, keylen, &dev->sfh);
  // The key is wiped before the result is examined, so it doesn't linger on the stack whether the
  // open worked or not.
  memset(key, 0, sizeof key);
  if (s != WQX_OK) {
    // A null sfh is what makes wqxio and kfklWqxClose treat the device as not open.
    dev->sfh = nullptr;
    errn(ctx->mod, "kfklWqxOpen5", uint64_t(uint32_t(s)));
    return 0;
  }
  return 1;
}

int kfklWqxRead(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len) {
  return wqxio(dev, buf, off, len, false);
}

int kfklWqxWrite(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len) {
  return wqxio(dev, const_cast<void *>(buf), off, len, true);
}

// Clearing both pointers makes a second close harmless. The server is only forgotten here, because
// the context owns it.
int kfklWqxClose(kfkldevctx *dev) {
  if (dev->server && dev->sfh) wqx_close(dev->server, dev->sfh);
  dev->server = nullptr;
  dev->sfh = nullptr;
  return 1;
}

const kfklops kfklWqxOps = {kfklWqxOpen, kfklWqxRead, kfklWqxWrite, kfklWqxClose,
                            kfklWqxDiscover, kfklWqxScanNext, kfklWqxScanTerm, kfklWqxTerm};

// ---- storage-server cells ----

int kfklCellScanInit(kfklctx *ctx) {
  if (!checkmagic(ctx)) return 0;
  if (!ctx->server) {
    wqx_errblk eb;
    memset(&eb, 0, sizeof eb);
    // Unlike in kfklWqxDiscover, any status but WQX_OK is a failure here, including WQX_NONE.
    if (wqx_initialize(&ctx->server, 0, 0, 4, 1, &eb) != WQX_OK) {
      ctx->server = nullptr;
      servercb(ctx, &eb, 0, "wqx_initialize", 0, 0);
      return 0;
    }
  }
  ctx->cell = nullptr;
  int32_t s = wqx_cell_discovery_open(ctx->server);
  if (s != WQX_OK) {
    // The host hears of the failure in one of two ways: as text through libload if it has that
    // callback, otherwise as an error block filled in by hand for the server callback.
    if (ctx->cb && ctx->cb->libload) {
      ctx->cb->libload(ctx->cb->word, "cell open", wqx_errtext(ctx->server));
    } else {
      wqx_errblk eb;
      memset(&eb, 0, sizeof eb);
      eb.status = s;
      copyz(eb.text, sizeof eb.text, wqx_errtext(ctx->server));
      servercb(ctx, &eb, 3, "wqx_cell_discovery_open", 0, 0);
    }
    return 0;
  }
  // The scan runs one cell ahead: ctx->cell holds the cell that the next call will return. If the
  // first fetch fails the scan is empty, but starting it still counts as success.
  if (wqx_cell_discovery_fetch(ctx->server, &ctx->cell) != WQX_OK) ctx->cell = nullptr;
  return 1;
}

// Hands out the held cell and fetches its successor. With cells A and B, the calls return A, then
// B, then null; a failed fetch ends the list in the same way.
const wqx_cell *kfklCellScanNext(kfklctx *ctx) {
  if (!checkmagic(ctx)) return nullptr;
  const wqx_cell *cur = ctx->cell;
  if (cur) {
    const wqx_cell *next = nullptr;
    if (wqx_cell_discovery_fetch(ctx->server, &next) != WQX_OK) next = nullptr;
    ctx->cell = next;
  }
  return cur;
}

// Drops the held cell and closes the listing, but leaves the client running for disk scans and
// open devices.
int kfklCellScanTerm(kfklctx *ctx) {
  if (!checkmagic(ctx) || !ctx->server) return 0;
  ctx->cell = nullptr;
  return wqx_cell_discovery_close(ctx->server) != 0 ? 1 : 0;
}

}  // extern "C"
