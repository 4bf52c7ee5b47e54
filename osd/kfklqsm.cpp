// The vendor storage-library back end: a library loaded at run time that
// discovers, opens and transfers to disks through its "vxs_" entry points.
#include <cctype>
#include <cstring>

#include "osd/kfkl.h"
#include "osd/kfklvxs.h"
#include "platform/runtime/slrt.h"

namespace {

// Any non-zero nargs sends exactly one number, a; with nargs 0 the value of a is ignored.
void errtag(const kfklmodctx *m, const char *tag, int nargs = 0, uint64_t a = 0) {
  if (!m || !m->cbk || !m->cbk->error_skgcb) return;
  if (nargs) m->cbk->error_skgcb(m->cbctx, tag, 1, SKGCB_ARG_NUM, a);
  else m->cbk->error_skgcb(m->cbctx, tag, 0);
}

void copyz(char *dst, size_t room, const char *src) {
  size_t n = strnlen(src, room - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Stops at the terminator or at room, whichever comes first. The cast matters because toupper is
// undefined for negative char values.
void upcase(char *s, size_t room) {
  for (size_t i = 0; i < room && s[i]; i++) s[i] = char(toupper(static_cast<unsigned char>(s[i])));
}

// The order must match slot(): kfklLoadLib resolves name i into slot i, so a name moved in one
// list alone would put a function behind the wrong pointer type.
const char *const kSyms[12] = {"vxs_version", "vxs_init",    "vxs_fini",    "vxs_error",
                               "vxs_discover", "vxs_fetch",  "vxs_open",    "vxs_close",
                               "vxs_io",      "vxs_ioerror", "vxs_iowarn",  "vxs_cancel"};

void **slot(kfklsymtab &t, int i) {
  void **s[12] = {&t.version, &t.init, &t.fini,  &t.error,   &t.discover, &t.fetch,
                  &t.open,    &t.close, &t.io,   &t.ioerror, &t.iowarn,   &t.cancel};
  return s[i];
}

}  // namespace

extern "C" {

// Also serves to undo a half-finished load. Everything is cleared even when the close fails,
// because the entry points and the handle must not be used once the library is gone.
void kfklCloseLib(kfklctx *ctx) {
  if (ctx->lib) {
    slos se;
    // The failure is reported while ctx->name still holds the library's name; it is emptied just
    // below.
    if (skgdllClose(&se, ctx->mod->dll, &ctx->lib) != 0 && ctx->cb && ctx->cb->libclose)
      ctx->cb->libclose(ctx->cb->word, ctx->name, se.otherinfo_slos);
  }
  ctx->lib = nullptr;
  ctx->name[0] = 0;
  ctx->vhandle = nullptr;
  memset(&ctx->vx, 0, sizeof ctx->vx);
}

int kfklSym(kfklctx *ctx, const char *sym, void **out) {
  slos se;
  *out = nullptr;
  // A lookup that succeeds but yields a null address counts as a missing symbol too, so a 1 from
  // here means *out can be called.
  if (skgdllSym(&se, ctx->mod->dll, ctx->lib, sym, out) != 0 || !*out) {
    if (ctx->cb && ctx->cb->nosym) ctx->cb->nosym(ctx->cb->word, sym, ctx->name, se.otherinfo_slos);
    return 0;
  }
  return 1;
}

// Sends the interface number in vwords[0] and receives the library's two version words in
// vwords[1] and vwords[2], which kfklLoadLib later hands to vxs_init. Returns 1 only for answer 0;
// the raw answer goes out through *answer either way.
int kfklLibVersion(kfklctx *ctx, int *answer) {
  ctx->name[0] = 0;
  auto fn = reinterpret_cast<vxs_version_fn>(ctx->vx.version);
  int r = *answer = fn(ctx->vwords[0], &ctx->vwords[1], ctx->name, &ctx->vwords[2]);
  // The library writes this buffer, so the terminator is forced before the name is used as a
  // string.
  ctx->name[sizeof ctx->name - 1] = 0;
  if (r == 0) return 1;
  if (r == 1) {
    if (ctx->cb && ctx->cb->version) ctx->cb->version(ctx->cb->word, ctx->name, 1);
    return 0;
  }
  const char *t = r == 2   ? "driver/agent not installed"
                  : r == 3 ? "permission to access vxslib denied"
                  : r == 4 ? "Other error not listed occurred"
                           : "Unknown error code";
  if (ctx->cb && ctx->cb->versionerr) ctx->cb->versionerr(ctx->cb->word, t);
  return 0;
}

// Returns 0 for code 0 and 1 for any other code, whether or not the failure could be described, so
// a call's result can be passed straight in.
int kfklQsmError(kfklctx *ctx, int code, const char *call) {
  if (code == 0) return 0;
  if (!ctx->vx.error) {
    errtag(ctx->mod, "kfklQsmError");
    return 1;
  }
  // Starting from zeros lets an untouched buffer read as empty; the host then gets the return
  // value of vxs_error instead of a text.
  char text[256] = {0};
  int r = reinterpret_cast<vxs_error_fn>(ctx->vx.error)(ctx->vhandle, code, text);
  text[sizeof text - 1] = 0;
  if (!ctx->cb) return 1;
  if (text[0]) {
    if (ctx->cb->vendortext) ctx->cb->vendortext(ctx->cb->word, call, 0, text);
  } else if (ctx->cb->vendorfail) {
    ctx->cb->vendorfail(ctx->cb->word, call, r);
  }
  return 1;
}

// Opens the library, settles the version, resolves the other entry points and calls vxs_init, in
// that order. Each failure after the open goes through kfklCloseLib, so a 0 leaves no library
// loaded.
int kfklLoadLib(kfklctx *ctx, const char *path, void *word, kfklcheckfn check, kfklreportfn report) {
  slos se;
  if (skgdllOpen(&se, ctx->mod->dll, path, 1, &ctx->lib) != 0 || !ctx->lib) {
    ctx->lib = nullptr;
    if (ctx->cb && ctx->cb->libload) ctx->cb->libload(ctx->cb->word, path, se.otherinfo_slos);
    return 0;
  }
  copyz(ctx->name, sizeof ctx->name, path);
  if (!kfklSym(ctx, kSyms[0], &ctx->vx.version)) {
    kfklCloseLib(ctx);
    return 0;
  }
  ctx->vwords[0] = 1;
  // A check that returns 0 accepts the version without asking the library. With no check, or a
  // non-zero result, vxs_version is called and its answer decides.
  if (!check || check(word, ctx->vwords[0], &ctx->vwords[1]) != 0) {
    int answer = 0;
    int ok = kfklLibVersion(ctx, &answer);
    // Called before the answer is judged, so the caller hears of a refused version as well.
    if (report)
      report(word, answer, ctx->vwords[1], ctx->vwords[2], ctx->name, ctx->vwords[0], ctx->vwords[2]);
    if (!ok) {
      kfklCloseLib(ctx);
      return 0;
    }
  } else {
    copyz(ctx->name, sizeof ctx->name, path);
  }
  // Starts at 1 because vxs_version, entry 0, had to be resolved earlier for the version exchange.
  for (int i = 1; i < 12; i++) {
    if (!kfklSym(ctx, kSyms[i], slot(ctx->vx, i))) {
      kfklCloseLib(ctx);
      return 0;
    }
  }
  int r = reinterpret_cast<vxs_init_fn>(ctx->vx.init)(ctx->vwords[1], ctx->vwords[2], &ctx->vhandle);
  if (r != 0) {
    // Must come before the close, which clears the vxs_error pointer this call relies on.
    kfklQsmError(ctx, r, "vxs_init");
    kfklCloseLib(ctx);
    return 0;
  }
  return 1;
}

// vxs_fini has to run while the library is still mapped, hence before the close. A second call
// finds ctx->lib null and does nothing.
void kfklUnloadLib(kfklctx *ctx) {
  if (!ctx->lib) return;
  if (!ctx->vx.fini) errtag(ctx->mod, "kfklUnloadLib");
  else kfklQsmError(ctx, reinterpret_cast<vxs_fini_fn>(ctx->vx.fini)(ctx->vhandle), "vxs_fini");
  kfklCloseLib(ctx);
}

int kfklQsmDiscover(kfklctx *ctx, const char *str, const char *path, int) {
  // The library is loaded on the first discovery and kept for later ones until kfklQsmTerm.
  if (!ctx->name[0] || !ctx->lib) {
    if (!kfklLoadLib(ctx, path, nullptr, nullptr, nullptr)) return 0;
  }
  int r = reinterpret_cast<vxs_discover_fn>(ctx->vx.discover)(ctx->vhandle, str ? str : "");
  if (r == 0) return 1;
  kfklQsmError(ctx, r, "vxs_discover");
  return 0;
}

// Returns 1 with a filled record, or 0 both at the end of the scan and on failure, so the caller
// can't tell these apart by the result.
int kfklQsmScanNext(kfklctx *ctx, kfkldisk *rec) {
  if (!ctx->vx.fetch) {
    errtag(ctx->mod, "kfklQsmScanNext");
    return 0;
  }
  auto fetch = reinterpret_cast<vxs_fetch_fn>(ctx->vx.fetch);
  memset(static_cast<void *>(rec), 0, sizeof *rec);
  // A library that keeps failing would hold the scan for ever: give up
  // after a bounded number of tries.
  int r = 0;
  // Counting starts at 0 and the test comes after the failure, so the scan gives up on the 101st
  // failed fetch, with each one reported. The record is zeroed again after a failure so no partial
  // data survives into the next try.
  for (int tries = 0; (r = fetch(ctx->vhandle, &rec->d)) != 0; tries++) {
    kfklQsmError(ctx, r, "vxs_fetch");
    memset(static_cast<void *>(rec), 0, sizeof *rec);
    if (tries >= 100) return 0;
  }
  // The library marks the end of its list by a zero sector size, which the zeroed record also
  // shows if nothing was filled in.
  if (rec->d.sectsz == 0) return 0;
  if ((rec->d.flags & (KFKL_LABEL | KFKL_VENDOR)) == (KFKL_LABEL | KFKL_VENDOR)) {
    errtag(ctx->mod, "kfklQsmScanNext01", 1, rec->d.flags);
    return 0;
  }
  rec->d.flags |= KFKL_VENDOR;
  if (rec->d.label[0]) rec->d.flags |= KFKL_LABEL | KFKL_VENDOR;
  rec->d.label[sizeof rec->d.label - 1] = 0;
  rec->d.name2[sizeof rec->d.name2 - 1] = 0;
  if (rec->d.flags & KFKL_LABEL) upcase(rec->d.label, 31);
  if (rec->d.flags & KFKL_NAME2) upcase(rec->d.name2, sizeof rec->d.name2);
  // The 128-bit product can't wrap before the division. For example, 2097152 sectors of 512 bytes
  // make 1073741824 bytes, or 1024 MB.
  unsigned __int128 bytes = (unsigned __int128)rec->d.nsect * rec->d.sectsz;
  unsigned __int128 mb = bytes / 1048576;
  // A size beyond 32 bits of megabytes is reported and stored as 0, but the disk is still
  // returned; a sizemb of 0 therefore doesn't mean an empty disk.
  if (mb > 0xFFFFFFFFu) {
    if (ctx->cb && ctx->cb->largesize)
      ctx->cb->largesize(ctx->cb->word, rec->d.name, uint32_t(uint64_t(mb)), uint32_t(uint64_t(mb) >> 32));
    rec->sizemb = 0;
  } else {
    rec->sizemb = uint32_t(mb);
  }
  rec->links.next = rec->links.prev = &rec->links;
  return 1;
}

void kfklQsmScanTerm(kfklctx *) {}
void kfklQsmTerm(kfklctx *ctx) { kfklUnloadLib(ctx); }

// The library is given the device's own copy of the descriptor, so the scan record isn't touched
// by the open. It fills dev->dh, which names the disk in later transfers and in the close.
int kfklQsmOpen(kfkldevctx *dev, kfkldisk *rec) {
  kfklctx *ctx = dev->ctx;
  dev->desc = rec->d;
  dev->sectsz = rec->d.sectsz;
  dev->vhandle = ctx->vhandle;
  if (!ctx->vx.open) {
    errtag(ctx->mod, "kfklQsmOpen");
    return 0;
  }
  int r = reinterpret_cast<vxs_open_fn>(ctx->vx.open)(ctx->vhandle, &dev->desc, dev->dh);
  if (r == 0) return 1;
  kfklQsmError(ctx, r, "vxs_open");
  return 0;
}

// Returns 0 on success, 2 for a failed read and 3 for a failed write.
static int qsmio(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len, bool write) {
  kfklctx *ctx = dev->ctx;
  const int fail = write ? 3 : 2;
  if (!ctx->vx.io || !ctx->vx.ioerror) {
    errtag(ctx->mod, "kfklQsmIO01");
    return fail;
  }
  // A transfer off the sector grid would land on other bytes than asked.
  if (!dev->sectsz || off % dev->sectsz || len % dev->sectsz) return fail;
  auto io = reinterpret_cast<vxs_io_fn>(ctx->vx.io);
  kfklvio rq;
  memset(&rq, 0, sizeof rq);
  rq.op = write ? 2 : 1;
  rq.dh[0] = dev->dh[0];
  rq.dh[1] = dev->dh[1];
  // With 512-byte sectors, off 1024 and len 4096 give first 2 and count 8.
  rq.first = off / dev->sectsz;
  rq.count = len / dev->sectsz;
  rq.buf = buf;
  kfklvio *one = &rq;
  int out = 0;
  for (;;) {
    // Status bits left from a busy round would end the wait below at once, so they are cleared
    // before each submission.
    rq.status = 0;
    int r = io(ctx->vhandle, &one, 1, &one, 1, 0, 0, -1, &out);
    if (r != 0) {
      kfklQsmError(ctx, r, "vxs_io");
      errtag(ctx->mod, "kfklQsmIO02", 1, uint64_t(uint32_t(r)));
      return fail;
    }
    // A zero return only means the call worked; the request may still be running. These calls pass
    // nothing to submit, so they wait without issuing the transfer twice.
    while (!(rq.status & VXS_FINISHED)) {
      r = io(ctx->vhandle, nullptr, 0, &one, 1, 0, 0, -1, &out);
      if (r != 0) {
        kfklQsmError(ctx, r, "vxs_io");
        errtag(ctx->mod, "kfklQsmIO02", 1, uint64_t(uint32_t(r)));
        return fail;
      }
    }
    // A finished but busy request was not carried out: after a pause the whole request is
    // submitted again, with no limit on the number of rounds.
    if (!(rq.status & VXS_BUSY)) break;
    slerc se{};
    sltrusleep(&se, 3000, 0);
  }
  if (rq.status & VXS_FAILED) {
    char text[256] = {0};
    int r = reinterpret_cast<vxs_ioerror_fn>(ctx->vx.ioerror)(ctx->vhandle, &rq, text);
    text[sizeof text - 1] = 0;
    if (ctx->cb && ctx->cb->vendortext && text[0]) ctx->cb->vendortext(ctx->cb->word, "vxs_ioerror", r, text);
    else if (ctx->cb && ctx->cb->vendorfail) ctx->cb->vendorfail(ctx->cb->word, "vxs_ioerror", r);
    return fail;
  }
  // Finished without the done bit counts as a failure, even when the failed bit is clear.
  return (rq.status & VXS_DONE) ? 0 : fail;
}

int kfklQsmRead(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len) {
  return qsmio(dev, buf, off, len, false);
}
int kfklQsmWrite(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len) {
  return qsmio(dev, const_cast<void *>(buf), off, len, true);
}

int kfklQsmClose(kfkldevctx *dev) {
  kfklctx *ctx = dev->ctx;
  if (!ctx->vx.close) {
    errtag(ctx->mod, "kfklQsmClose");
    return 0;
  }
  int r = reinterpret_cast<vxs_close_fn>(ctx->vx.close)(ctx->vhandle, dev->dh[0], dev->dh[1]);
  return kfklQsmError(ctx, r, "vxs_close");
}

// The initialisers are positional, so their order must follow the members of kfklops.
const kfklops kfklQsmOps = {kfklQsmOpen, kfklQsmRead, kfklQsmWrite, kfklQsmClose,
                            kfklQsmDiscover, kfklQsmScanNext, kfklQsmScanTerm, kfklQsmTerm};

}  // extern "C"
