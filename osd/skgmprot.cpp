// Protection and locking of realm ranges, protection tokens, and the window
// calls of large-memory areas.
#include <cerrno>

#include "osd/skgmrlm.h"
#include "osd/sskgm.h"
#include "osd/skgdism.h"
#include "osd/sskgmf.h"
#include "osd/sskgmvlm.h"

namespace {

bool area_ok(const skgm_handle *h, uint32_t area) { return area + 1 < h->hdr.nareas; }

// A window call failed: 27103 with the information words.
void winfail(slerc *e, int err, uint32_t info, uint32_t v1, uint32_t v2) {
  e->slercoer = SKGM_EINVAL;
  e->slercerrno = err;
  e->slercose[0] = info;
  e->slercose[1] = v1;
  e->slercose[2] = v2;
}

bool window_args(skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t offset, uint32_t len) {
  if (!area_ok(h, area) || !(h->areas[area].desc.flags & SKGM_AF_VLM) || len == 0) return false;
  return offset < h->areas[area].desc.size / ctx->mapsize;
}

void *map_window(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t offset, uint32_t len,
                 void **addrout, bool ro) {
  if (addrout) *addrout = nullptr;
  if (!sskgmhcheck(e, ctx, 0, h, 10)) return nullptr;
  if (!window_args(ctx, h, area, offset, len)) {
    winfail(e, EINVAL, SKGM_EMAPINFO, 0, ro ? 2 : 1);
    return nullptr;
  }
  bool rdonly = ro || (h->hdr.desc.flags & SKGM_RF_RDONLY);
  void *addr = nullptr;
  int r = sskgm_vlmmap(ctx->vlmwcb, offset / len, &addr, rdonly ? 1 : 0);
  if (ctx->vlmdebug & 0x2)
    sskgm_trace(ctx,
                ro ? "skgmmap_ro(1): where=%d, ret=%d = vlmmap(wcb=%p,  offset=%d / length=%d, saddr=%p)\n"
                   : "skgmmap(1): where=%d,ret=%d = vlmmap(wcb=%p,  offset=%d / length=%d, saddr=%p)\n",
                0, r, static_cast<void *>(ctx->vlmwcb), int(offset), int(len), addr);
  if (r >= 0) {
    if (addrout) *addrout = addr;
    return addr;
  }
  if (ctx->vlmdebug & 0x2)
    sskgm_trace(ctx,
                ro ? "skgmmap_ro(2):  ERROR where=%d,ret=%d =vlmmap(wcb=%p, offset=%d / length=%d, saddr=%p)\n"
                   : "skgmmap(2):  ERROR where=%d, ret=%d = vlmmap(wcb=%p, offset=%d / length=%d, saddr=%p)\n",
                0, r, static_cast<void *>(ctx->vlmwcb), int(offset), int(len), addr);
  winfail(e, errno, SKGM_EMAPINFO, uint32_t(r), ro ? 2 : 1);
  return nullptr;
}

}  // namespace

extern "C" {

int skgmsprotcheck(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, size_t len) {
  if (!skgmhcheck(e, ctx, 0, h, 5)) return 0;
  if (len == 0 || !area_ok(h, area)) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 7, len, area);
    return 0;
  }
  return 1;
}

int skgmsprotect(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, void *addr, size_t len, int32_t mode,
                 int32_t *modeout) {
  if (mode < 0 || mode > 5 || !modeout) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 22, uint64_t(int64_t(mode)), modeout != nullptr);
    return 0;
  }
  if (!skgmsprotcheck(e, ctx, h, area, len)) return 0;
  uintptr_t start = 0;
  size_t plen = 0;
  if (!sskgm_pages(ctx, addr, len, &start, &plen)) {
    *modeout = SKGM_PROT_RW;
    return 1;
  }
  return sskgmprotect(e, ctx, h->areas[area].desc.flags, reinterpret_cast<void *>(start), plen, mode, modeout);
}

int skgmsgprotectmethod(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, size_t len, uintptr_t,
                        int32_t *method) {
  if (!skgmsprotcheck(e, ctx, h, area, len)) return 0;
  if (!method) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 27);
    return 0;
  }
  *method = 1;
  return 1;
}

int skgmsgprotecttrans2gen(slerc *e, skgm_cx *ctx, uintptr_t, uint32_t v1, uint32_t v2, uint32_t v3,
                           skgm_prot_token *token) {
  if (!token) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 24);
    return 0;
  }
  *token = skgm_prot_token{v1, -1, 0, v3, v2, SKGM_PROT_TOKEN_TAG};
  return 1;
}

int skgmsgprotecttrans2ptr(slerc *e, skgm_cx *ctx, uintptr_t, const skgm_prot_token *token, uint32_t *v1,
                           uint32_t *v2, uint32_t *v3) {
  if (!token || token->tag != SKGM_PROT_TOKEN_TAG || !v1 || !v2 || !v3) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 25, token ? token->tag : 0);
    return 0;
  }
  *v1 = token->v1;
  *v2 = token->v2;
  *v3 = token->v3;
  return 1;
}

int sskgmlockchk(slerc *, skgm_cx *ctx, skgm_handle *, uint32_t, int32_t *result) {
  if ((ctx->openv & SKGM_OPT_DISM) && !skgdism_available() && result) *result = 0;
  return 1;
}

int sskgmlock(slerc *e, skgm_cx *ctx, void *addr, size_t len, uint32_t op, int32_t *result, void *lockarg) {
  if (result) *result = 1;
  if (!(ctx->openv & SKGM_OPT_DISM) || !(op == 16 || (op & 0x20))) return 1;
  if (!skgdism_available()) {
    slerc r;
    slercClear(&r);
    sskgmdism_create_lckmstr(&r, ctx, ctx->realms);
    if (!skgdism_available()) return 1;
  }
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  for (skgm_handle *h = ctx->realms; h; h = h->next)
    for (uint32_t i = 0; i < h->hdr.nsubs; ++i) {
      if (i > 0 && h->subs[i].segid == h->subs[i - 1].segid) continue;
      uintptr_t base = h->subs[i].addr, segend = base + h->subs[i].segsize;
      if (base == 0 || base > a || segend <= a) continue;
      uint64_t g = uint32_t(ctx->smallestsize);
      uintptr_t s = a, t = a + len;
      if (g) {
        uintptr_t sd = s / g * g, tu = (t + g - 1) / g * g;
        if (sd >= base) s = sd;
        if (tu <= segend) t = tu;
      }
      if (sskgmdism_comm(e, ctx, ctx->realms, op & 0x20 ? 32 : 16, int32_t(h->subs[i].segid), base, 0x8000, s,
                         t - s, 0, lockarg) &&
          result)
        *result = int32_t(op);
      return 1;
    }
  sskgm_oserr(e, ctx, SKGM_ELOCK, 0, 2, 0, long(a), long(len));
  return 0;
}

int skgmslock(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, void *addr, size_t len, uint32_t op,
              int32_t *result, void *lockarg) {
  if (!skgmhcheck(e, ctx, 0, h, 5)) return 0;
  if (op == 64) return sskgmlockchk(e, ctx, h, op, result);
  if (!addr || len == 0 || !area_ok(h, area)) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 17, len, area);
    return 0;
  }
  const skgm_area_ent &ent = h->areas[area];
  if (ent.desc.flags & SKGM_AF_LOCK) return 1;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  for (uint32_t s = 0; s < ent.nsubs; ++s) {
    uint32_t i = ent.firstsub + s;
    uintptr_t lo = h->addrs[i];
    uint64_t sz = h->subs[i].size;
    if (a < lo || a - lo >= sz) continue;
    if (a - lo + len > sz) {
      sskgm_invalid(e, ctx, "SKGMINVALID", 18, i);
      return 0;
    }
    uintptr_t start = 0;
    size_t plen = 0;
    if (sskgm_pages(ctx, addr, len, &start, &plen))
      return sskgmlock(e, ctx, reinterpret_cast<void *>(start), plen, op, result, lockarg) ? 1 : 0;
    return 1;
  }
  sskgm_invalid(e, ctx, "SKGMINVALID", 19, a);
  return 0;
}

int skgmsvalidate(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uintptr_t addr, size_t len,
                  uint32_t flags, int32_t *lockres, void *lockarg) {
  if (!skgmhcheck(e, ctx, 0, h, 5)) return 0;
  if ((flags & 0x3) == 0x3) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 20, flags);
    return 0;
  }
  if (addr == 0 || len == 0) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 21, addr, len);
    return 0;
  }
  void *a = reinterpret_cast<void *>(addr);
  int32_t res = 0;
  if (flags & 0x1) {
    if ((flags & 0x20000) && sskgmgranadd(e, ctx, a) != 0) return 0;
    if (!(flags & 0x10)) return 1;
    int r = skgmslock(e, ctx, h, area, a, len, 16, &res, lockarg);
    if (lockres) *lockres = r != 0 ? 1 : 0;
    return r;
  }
  if (flags & 0x2) {
    if ((flags & 0x40000) && sskgmgranrm(e, ctx, a) != 0) return 0;
    if (!(flags & 0x20)) return 1;
    int r = skgmslock(e, ctx, h, area, a, len, 0x20 | (flags & 0x10000), &res, lockarg);
    if (lockres) *lockres = r != 0 ? 1 : 0;
    return r;
  }
  return 1;
}

void *skgmmap(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t offset, uint32_t len,
              void **addrout) {
  return map_window(e, ctx, h, area, offset, len, addrout, false);
}

void *skgmmap_ro(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t offset, uint32_t len,
                 void **addrout) {
  return map_window(e, ctx, h, area, offset, len, addrout, true);
}

int skgmunmap(slerc *e, skgm_cx *ctx, skgm_handle *h, uint32_t area, uint32_t offset, uint32_t len) {
  if (!sskgmhcheck(e, ctx, 0, h, 11)) return 0;
  if (!window_args(ctx, h, area, offset, len)) {
    winfail(e, EINVAL, SKGM_EUNMAPINFO, 0, 0);
    return 0;
  }
  int r = sskgm_vlmunmap(ctx->vlmwcb, offset / len);
  if (ctx->vlmdebug & 0x2)
    sskgm_trace(ctx, "skgmunmap(1): where=%d, ret=%d = vlmunmap(wcb=%p, offset=%d / length=%d)\n", 0, r,
                static_cast<void *>(ctx->vlmwcb), int(offset), int(len));
  if (r != 0 && (ctx->vlmdebug & 0x4)) {
    sskgm_trace(ctx, "skgmunmap(2):  WARN where=%d,ret=%d = vlmunmap(wcb=%p, offset=%d / length=%d)\n", 0, r,
                static_cast<void *>(ctx->vlmwcb), int(offset), int(len));
    sskgm_trace(ctx, "skgmunmap(3):  WARN    offset=%d,setting ret=%d to 0 and ignoring return\n", int(offset), r);
  }
  return 1;
}

void *skgmvaddress(slerc *e, skgm_cx *ctx, skgm_handle *h, uintptr_t, uint32_t offset, uint32_t len) {
  if (!sskgmhcheck(e, ctx, 0, h, 12)) return nullptr;
  void *addr = nullptr;
  int r = len ? sskgm_vlmgetvaddr(ctx->vlmwcb, offset / len, &addr) : -1;
  if (ctx->vlmdebug & 0x8)
    sskgm_trace(ctx, "skgmvaddress(1):ret=%d = vlmgetvaddr(wcb=%p, offset=%d / length=%d,saddr=%p)\n", r,
                static_cast<void *>(ctx->vlmwcb), int(offset), int(len), addr);
  if (r == 0) return addr;
  if (ctx->vlmdebug & 0x1)
    sskgm_trace(ctx, "skgmvaddress(4):ERROR  ret=%d = vlmgetvaddr(wcb=%p, offset=%d / length=%d,saddr=%p)\n", r,
                static_cast<void *>(ctx->vlmwcb), int(offset), int(len), addr);
  winfail(e, errno, SKGM_ELOOKUPINFO, uint32_t(r), 0);
  return nullptr;
}

int skgmgnxt(slerc *, int32_t pos, int32_t *next, int32_t *prev, skgm_cx *ctx) {
  return sskgm_getnextbuf(pos, next, prev, ctx->vlmwcb);
}

uint64_t skgmwindowsz(uint64_t size, uint64_t unit) {
  if (unit == 0) return 0;
  return sskgm_vlmwindowsz(uint32_t(size), uint32_t(size >> 32), unit) / unit;
}

uint64_t skgmqlmapsize(skgm_cx *ctx) {
  if (ctx->mapsize == 0) return 0;
  return sskgm_vlmwindowsz(0xffffffffu, 0xffffffffu, 0) / ctx->mapsize / ctx->mapsize;
}

}  // extern "C"
