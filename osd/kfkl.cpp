// Storage-library interface (kfkl.h): disk discovery and block I/O through the
// UFS, WQX or a loaded vendor library back end.
#include "osd/kfkl.h"
#include "osd/kfkli.h"

#include <cstdarg>
#include <cstring>

#include "osd/lfi.h"
#include "platform/runtime/slrt.h"

using namespace kfkli;

extern "C" {

kfklmodctx *kfklInit(const skgcb *cbk, skgcbctx *cbctx, void *actx, kfklalloc alloc,
                     kfklrelease release) {
  kfklmodctx tmp{alloc, release, actx, cbk, cbctx, nullptr, nullptr};
  auto *m = static_cast<kfklmodctx *>(alloc(actx, sizeof(kfklmodctx), "kfklmodctx"));
  if (!m) {
    err0(&tmp, "kfklInit00");
    return nullptr;
  }
  *m = tmp;
  m->fr = static_cast<skgfrctx *>(alloc(actx, sizeof(skgfrctx), "skgfrctx"));
  if (!m->fr) {
    err0(m, "kfklInit01");
    release(actx, m, "kfklmodctx");
    return nullptr;
  }
  // Device discovery reads the context's limits and flags: start from zero.
  memset(static_cast<void *>(m->fr), 0, sizeof(skgfrctx));
  m->fr->cbk = cbk;
  m->fr->cbctx = cbctx;
  slos se;
  if (skgdllInit(&se, cbk, cbctx, alloc, release, actx, &m->dll) != 0 || !m->dll) {
    release(actx, m->fr, "skgfrctx");
    release(actx, m, "kfklmodctx");
    return nullptr;
  }
  return m;
}

void kfklTerm(kfklmodctx *m) {
  if (!m) return;
  skgdllDestroy(&m->dll);
  m->release(m->actx, m->fr, "skgfrctx");
  m->release(m->actx, m, "kfklmodctx");
}

kfklctx *kfklInitCtx(kfklmodctx *mod, void *word, lfictx *lfi, const kfklcb *cb, void *actx,
                     kfklalloc alloc, kfklrelease release) {
  auto *c = static_cast<kfklctx *>(alloc(actx, sizeof(kfklctx), "kfklctx"));
  if (!c) return nullptr;
  memset(static_cast<void *>(c), 0, sizeof *c);
  c->magic = KFKL_MAGIC;
  c->word = word;
  c->lfi = lfi;
  c->mod = mod;
  c->ops = kfklUfsOps;
  c->cb = cb;
  c->actx = actx;
  c->alloc = alloc;
  c->release = release;
  return c;
}

void kfklTermCtx(kfklctx *ctx) {
  if (!ctx) return;
  if (checkmagic(ctx)) {
    if (ctx->ops.term) ctx->ops.term(ctx);
    // A cell scan, or a storage-server scan followed by another kind,
    // leaves a client context the current back end's term does not own.
    if (ctx->server) kfklWqxTerm(ctx);
    // Likewise a vendor library loaded by an earlier scan.
    if (ctx->lib) kfklUnloadLib(ctx);
    ctx->magic = 0;
  }
  ctx->release(ctx->actx, ctx, "kfklctx");
}

int kfklScanInit(kfklctx *ctx, const char *str, const char *kind, int flag) {
  if (!checkmagic(ctx)) return 0;
  if (!kind || !*kind || !strcmp(kind, "UFS")) ctx->ops = kfklUfsOps;
  else if (!strcmp(kind, "WQX")) ctx->ops = kfklWqxOps;
  else ctx->ops = kfklQsmOps;
  int r = ctx->ops.discover(ctx, str, kind, flag);
  if (r == 0) {
    ctx->ops = kfklUfsOps;
    return 0;
  }
  return r;
}

int kfklScanNext(kfklctx *ctx, kfkldisk *rec) {
  if (!checkmagic(ctx)) return 0;
  return ctx->ops.scannext(ctx, rec);
}

void kfklScanTerm(kfklctx *ctx) {
  if (checkmagic(ctx)) ctx->ops.scanterm(ctx);
}

kfkldevctx *kfklOpen(kfklctx *ctx, kfkldisk *rec) {
  if (!checkmagic(ctx)) return nullptr;
  auto *d = static_cast<kfkldevctx *>(ctx->alloc(ctx->actx, sizeof(kfkldevctx), "kfkldevctx"));
  if (!d) return nullptr;
  memset(static_cast<void *>(d), 0, sizeof *d);
  d->ctx = ctx;
  d->ops = ctx->ops;
  if (!rec || !(rec->d.flags & KFKL_OWNIO)) {
    d->ops.open = kfklUfsOps.open;
    d->ops.read = kfklUfsOps.read;
    d->ops.write = kfklUfsOps.write;
    d->ops.close = kfklUfsOps.close;
  }
  if (!rec || d->ops.open(d, rec) != 1) {
    kfklClose(d);
    return nullptr;
  }
  return d;
}

int kfklRead(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len) {
  if (!dev || !checkmagic(dev->ctx)) return 2;
  if (uintptr_t(buf) % 512) errn(dev->ctx->mod, "kfklRead00", uintptr_t(buf));
  return dev->ops.read(dev, buf, off, len);
}

int kfklWrite(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len) {
  if (!dev || !checkmagic(dev->ctx)) return 3;
  if (uintptr_t(buf) % 512) errn(dev->ctx->mod, "kfklWrite00", uintptr_t(buf));
  return dev->ops.write(dev, buf, off, len);
}

void kfklClose(kfkldevctx *dev) {
  if (!dev) return;
  kfklctx *ctx = dev->ctx;
  if (dev->ops.close) dev->ops.close(dev);
  ctx->release(ctx->actx, dev, "kfkldevctx");
}

int kfklCmp(const void *a, const void *b) {
  const auto *x = *static_cast<const kfkldisk *const *>(a);
  const auto *y = *static_cast<const kfkldisk *const *>(b);
  const char *p = (x->d.flags & KFKL_BYPATH) ? x->d.path : x->d.label;
  const char *q = (y->d.flags & KFKL_BYPATH) ? y->d.path : y->d.label;
  size_t pn = (x->d.flags & KFKL_BYPATH) ? sizeof x->d.path : sizeof x->d.label;
  size_t qn = (y->d.flags & KFKL_BYPATH) ? sizeof y->d.path : sizeof y->d.label;
  int r = strncmp(p, q, pn < qn ? pn : qn);  // strncmp compares as unsigned char
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int kfklHasBlock0(const void *buf, size_t len) { return skgfrchkhdr0(0, buf, len) ? 1 : 0; }

// ---- vendor libraries installed on the host ----

int kfklLibScanInit(kfklctx *ctx) {
  if (!checkmagic(ctx)) return 0;
  slos se;
  int r = skgdllDiscover(&se, ctx->mod->dll, 1);
  if (r != 0) {
    errn(ctx->mod, "kfklLibScanInit00", uint64_t(uint32_t(r)));
    return 0;
  }
  return 1;
}

int kfklLibScanNext(kfklctx *ctx, const char **path) {
  if (path) *path = nullptr;
  if (!checkmagic(ctx)) return 0;
  for (;;) {
    slos se;
    skgdlllep *e = skgdllIterNext(&se, ctx->mod->dll);
    if (!e) return 0;
    if (!e->path || e->pathlen != strlen(e->path)) {
      err0(ctx->mod, "kfklLibFetchNext01");
      continue;
    }
    int32_t state = e->se.category_slos;
    if (state == 0) {
      if (path) *path = e->path;
      return 1;
    }
    // An entry never carries these: the discovery itself is broken.
    if (state == 6 || state == 14 || state > 15) {
      errn(ctx->mod, "kfklLibFetchNext00", uint64_t(uint32_t(state)));
      return 0;
    }
  }
}

int kfklLibScanTerm(kfklctx *ctx) {
  if (!checkmagic(ctx)) return 0;
  slos se;
  return skgdllIterTerm(&se, ctx->mod->dll) == 0 ? 1 : 0;
}

// ---- plain files and devices ----

int kfklUfsOpen(kfkldevctx *dev, kfkldisk *rec) {
  kfklctx *ctx = dev->ctx;
  dev->lfi = ctx->lfi;
  dev->lname = lfimknam(ctx->lfi, nullptr, rec->d.path, nullptr, 2);
  if (!dev->lname) {
    errt(ctx->mod, "kfklUfsOpen00", rec->d.path);
    return 0;
  }
  if (!rec->d.sectsz) {
    errtn(ctx->mod, "kfklUfsOpen01", rec->d.path, 0);
    return 0;
  }
  dev->sectsz = rec->d.sectsz;
  lfihdl *h = dev->lhdl = lfifini(ctx->lfi, LFI_READ | LFI_WRITE, 2, 1, int(dev->sectsz), 6, nullptr);
  if (!h) {
    errt(ctx->mod, "kfklUfsOpen02", rec->d.path);
    return 0;
  }
  return lfiopn(ctx->lfi, h, dev->lname) == 0 ? 1 : 0;
}

// An offset off the sector grid cannot be reached by a sector seek; moving
// to the sector below would put the bytes in the wrong place.
static int ufsseek(kfkldevctx *dev, uint64_t off) {
  if (!dev->lhdl || !dev->sectsz || off % dev->sectsz) return -2;
  return int(lfilsek(dev->lfi, dev->lhdl, off / dev->sectsz));
}

int kfklUfsRead(kfkldevctx *dev, void *buf, uint64_t off, uint32_t len) {
  if (ufsseek(dev, off) == -2) return 1;
  int64_t r = lfird(dev->lfi, dev->lhdl, buf, len);
  // A read that stops short would hand back bytes the caller never got.
  if (r == -2 || (len && r != int64_t(len))) return 2;
  return 0;
}

int kfklUfsWrite(kfkldevctx *dev, const void *buf, uint64_t off, uint32_t len) {
  if (ufsseek(dev, off) == -2) return 1;
  return lfiwr(dev->lfi, dev->lhdl, buf, len) == -2 ? 3 : 0;
}

int kfklUfsClose(kfkldevctx *dev) {
  if (dev->lhdl) lficls(dev->lfi, dev->lhdl);
  if (dev->lname) lfifno(dev->lfi, dev->lname);
  dev->lhdl = nullptr;
  dev->lname = nullptr;
  return 1;
}

int kfklUfsDiscover(kfklctx *ctx, const char *str, const char *, int filecheck) {
  kfklmodctx *m = ctx->mod;
  char val[256];
  slerc ee{};
  if (slzgetevar(&ee, "QSM_INSTALL_TEST", strlen("QSM_INSTALL_TEST"), val, sizeof val, 0) > 0) {
    if (m->cbk && m->cbk->trace_skgcb) m->cbk->trace_skgcb(m->cbctx, "QSM_INSTALL_TEST is set.\n");
    filecheck = 0;
  }
  copyz(ctx->name, sizeof ctx->name, "ufs");
  slerc se{};
  skgfrdsc *l = skgfrdscdevs(&se, m->fr, str ? str : "", ctx->actx, ctx->alloc, ctx->release, filecheck);
  if (se.slercoer || !l) {
    if (ctx->cb && ctx->cb->dscfail) ctx->cb->dscfail(ctx->cb->word, &se, str ? str : "");
    ctx->dsc = l;
    kfklUfsScanTerm(ctx);
    return 0;
  }
  ctx->dsc = l;
  ctx->cursor = l->head.prev != &l->head ? l->head.prev : nullptr;
  return 1;
}

int kfklUfsScanNext(kfklctx *ctx, kfkldisk *rec) {
  kfklmodctx *m = ctx->mod;
  if (!ctx->dsc) {
    err0(m, "kfklUfsScanNext0");
    return 0;
  }
  while (ctx->cursor) {
    auto *st = reinterpret_cast<skgfrstat *>(ctx->cursor);
    ctx->cursor = ctx->cursor->prev != &ctx->dsc->head ? ctx->cursor->prev : nullptr;
    if (st->status.slercoer || !(st->flags & 0x8) || st->size <= 3) {
      if (ctx->cb && ctx->cb->unusable) ctx->cb->unusable(ctx->cb->word, &st->status, st->path);
      continue;
    }
    memset(static_cast<void *>(rec), 0, sizeof *rec);
    rec->d.flags = KFKL_OWNIO | KFKL_BYPATH;
    copyz(rec->d.path, sizeof rec->d.path, st->path);
    if (st->flags & 0x1) {
      rec->d.flags |= KFKL_LABEL;
      copyz(rec->d.label, sizeof rec->d.label, st->label);
    }
    if (st->flags & 0x2) {
      rec->d.flags |= KFKL_NAME;
      copyz(rec->d.name, sizeof rec->d.name, st->name);
    }
    rec->sizemb = st->size;
    if ((st->flags & 0x4) && st->sectsz) rec->d.sectsz = st->sectsz;
    else errtn(m, "kfklUfsScanNext", st->path, st->flags);
    int64_t emu = 0;
    if (m->cbk && m->cbk->getparam_skgcb) {
      int32_t idx = 0;
      if (!m->cbk->getparam_skgcb(m->cbctx, "_vxs_emulate_nfs_disk", &idx, &emu, nullptr, nullptr, 0))
        emu = 0;
    }
    if ((st->flags & 0x10) || emu) rec->d.flags |= KFKL_NFS;
    if (rec->d.sectsz) {
      rec->d.nsect = uint64_t(st->size) * 1048576 / rec->d.sectsz;
      rec->d.maxio = 0x2000000 / rec->d.sectsz;
    }
    selflink(rec);
    return 1;
  }
  return 0;
}

void kfklUfsScanTerm(kfklctx *ctx) {
  skgfrdsc *l = ctx->dsc;
  ctx->dsc = nullptr;
  ctx->cursor = nullptr;
  if (!l) return;
  if (l->dscstr) ctx->release(ctx->actx, l->dscstr, "DSC string");
  for (skgfrlnk *p = l->head.next; p && p != &l->head;) {
    skgfrlnk *n = p->next;
    auto *st = reinterpret_cast<skgfrstat *>(p);
    if (st->path) ctx->release(ctx->actx, st->path, "Path string");
    ctx->release(ctx->actx, st, "Stat structure");
    p = n;
  }
  ctx->release(ctx->actx, l, "DSC struct");
}

void kfklUfsTerm(kfklctx *) {}

const kfklops kfklUfsOps = {kfklUfsOpen, kfklUfsRead, kfklUfsWrite, kfklUfsClose,
                            kfklUfsDiscover, kfklUfsScanNext, kfklUfsScanTerm, kfklUfsTerm};

}  // extern "C"
