// Heap debugging aids: page-aligned chunks.
#include "kernel/kgh.h"

#include "kernel/kgsm.h"

extern "C" {

kghchk *kghpgaln(kgsmp *ctx, void *rec, kghds *heap, kghchk *chunk, size_t hdr, uint32_t cls, uint32_t alflags) {
  const uintptr_t p = kghpgp(ctx)->pgsz;
  if ((cls & KGHAL_CLASS) == KGHAL_RECR && (alflags & KGHAL_TYPE) == KGHAL_SUBEXT) hdr += KGH_EXTHDR;
  uintptr_t c = reinterpret_cast<uintptr_t>(chunk);
  size_t s = chunk->hdr & KGH_SZ_MASK;
  // The memory starts on the first page boundary that leaves a free chunk in front.
  uintptr_t P = (c + hdr + KGH_MINCHK + p - 1) / p * p;
  size_t front = (size_t)(P - hdr - c);
  kghchk *t = kghbshrt(ctx, rec, heap, chunk, s - front, 1);
  size_t e = (size_t)(c + s - P);
  if (e % p) {
    // Whole pages only, and what is cut off is at least a free chunk.
    size_t keep = e % p < KGH_MINCHK ? (e - KGH_MINCHK) / p * p : e / p * p;
    kghtshrt(ctx, rec, heap, t, hdr + keep, 1);
  }
  return t;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Overrun protection, page protection, heap names and comments.

#include <cstdio>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kghwalk.h"
#include "osd/skgapi.h"

namespace {

using kghchunk::cp;
using kghchunk::csz;
using kghchunk::cvalid;
using kghchunk::fail;
using kghchunk::nfail;

inline int (*protect_slot(kgsmp *ctx))(kgsmp *, void *, size_t, int32_t) {
  return ctx->kgsfpt_ ? ctx->kgsfpt_->protect : nullptr;
}

// A settings field takes at most its size less one characters: longer text is cut.
void copy_field(char *dst, size_t size, const char *src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  memset(dst + n, 0, size - n);
}

inline bool name_eq(const kghds *h, const char *name) { return strncmp(h->name, name, 16) == 0; }

}  // namespace

extern "C" {

void kgh_set_chkhp_comment(kgsmp *ctx, const char *cmt, const char *heap, uint32_t descend, int all, int fixed) {
  if (fixed && !descend) kgeasnmierr(ctx, ctx->kgefac_, "kgh_selective_overrun_prot_1", 0);
  kghmprotpg_t *mp = kghmprotpgp(ctx);
  copy_field(mp->cmt, sizeof mp->cmt, cmt);
  copy_field(mp->heap, sizeof mp->heap, heap);
  mp->fixed = fixed ? 1 : 0;
  mp->all = all ? 1 : 0;
  mp->descend = descend;
  mp->marker = 0xdeadbeefu;
}

int kgh_selective_overrun_protect(kgsmp *ctx, kghds *h, const char *cmt) {
  kghmprotpg_t *mp = kghmprotpgp(ctx);
  if (mp->marker != 0xdeadbeefu) return 1;
  if (mp->fixed && (h->fl2 & KGHF2_PROTUNSET))
    for (kghds *a = h; a; a = a->parent) a->fl2 &= (uint8_t)~KGHF2_PROTUNSET;
  if (mp->all && mp->fixed) return 1;
  if (h->fl2 & KGHF2_PROTUNSET) {
    if (name_eq(h, mp->heap)) {
      h->fl2 = (uint8_t)((h->fl2 | KGHF2_PROTSEL) & ~KGHF2_PROTUNSET);
      kghds *below = h;   // the heaps between h and a chosen ancestor
      for (kghds *a = h->parent; a; a = a->parent) {
        a->fl2 &= (uint8_t)~KGHF2_PROTUNSET;
        if (name_eq(a, mp->heap)) {
          a->fl2 |= KGHF2_PROTSEL;
          if (mp->descend)
            for (kghds *b = below->parent; b != a; b = b->parent) b->fl2 |= KGHF2_PROTSEL;
          below = a;
        }
      }
    } else {
      kghds *anc = nullptr;
      for (kghds *a = h->parent; a && !anc; a = a->parent)
        if (name_eq(a, mp->heap)) anc = a;
      if (anc) {
        anc->fl2 = (uint8_t)((anc->fl2 | KGHF2_PROTSEL) & ~KGHF2_PROTUNSET);
        for (kghds *b = h; b != anc; b = b->parent) {
          b->fl2 &= (uint8_t)~KGHF2_PROTUNSET;
          if (mp->descend) b->fl2 |= KGHF2_PROTSEL;
        }
      }
      for (kghds *a = h; a; a = a->parent) a->fl2 &= (uint8_t)~KGHF2_PROTUNSET;
    }
  }
  if (h->fl2 & KGHF2_PROTSEL) return 1;
  if (!cmt) return 0;
  size_t n = strnlen(cmt, 14);
  return strncmp(mp->cmt, cmt, n < 14 ? n + 1 : 14) == 0 ? 1 : 0;
}

kghchk *kghprend(kgsmp *ctx, void *rec, kghds *heap, kghchk *chunk) {
  const uintptr_t p = kghpgp(ctx)->pgsz;
  uintptr_t c = reinterpret_cast<uintptr_t>(chunk);
  size_t s = csz(chunk->hdr);
  size_t r = s - 2 * p;
  uintptr_t Q = (c + r - KGH_MINCHK + p - 1) / p * p;
  uintptr_t start = Q + 2 * KGH_MINCHK - r;
  kghchk *t = kghbshrt(ctx, rec, heap, chunk, (size_t)(c + s - start), 1);
  kghtshrt(ctx, rec, heap, t, r - 2 * KGH_MINCHK + p, 1);
  if (auto prot = protect_slot(ctx)) {
    heap->flg |= KGHF_PROT;
    prot(ctx, reinterpret_cast<void *>(Q), p, 1);
  }
  return t;
}

int kghprt(kgsmp *ctx, kghds *heap, void *mem, uint32_t cls, int mode) {
  uint32_t hs = kghgchsz()[(cls >> 12) & 7];
  kghword *hdr = reinterpret_cast<kghword *>(cp(mem) - hs);
  if (!hs) fail(ctx, heap, 17170, mem);
  if (!cvalid(*hdr)) fail(ctx, heap, 17114, hdr);
  if (*hdr & KGH_JAVA) return 0;
  size_t len = csz(*hdr) - hs;
  if ((cls & KGHAL_CLASS) == KGHAL_RECR && reinterpret_cast<kghrcr *>(hdr)->type == KGHAL_SUBEXT) {
    mem = cp(mem) + KGH_EXTHDR;
    len -= KGH_EXTHDR;
  } else if ((cls & KGHAL_CLASS) != KGHAL_FREEABLE && (cls & KGHAL_CLASS) != KGHAL_MFREE &&
             (cls & KGHAL_CLASS) != KGHAL_RECR) {
    fail(ctx, heap, 17170, mem);
  }
  const uintptr_t p = kghpgp(ctx)->pgsz;
  if (reinterpret_cast<uintptr_t>(mem) % p) fail(ctx, heap, 17166, mem);
  if (len % p) fail(ctx, heap, 17167, mem);
  auto prot = protect_slot(ctx);
  return prot ? prot(ctx, mem, len, mode) : 0;
}

void kghprh(kgsmp *ctx, kghds *h, int mode, void *latch) {
  if (!(h->flg & KGHF_PGALN)) fail(ctx, h, 17168, h);
  if (!h->parent) nfail(ctx, h, "kghprh1", h);
  if (!protect_slot(ctx)) return;
  for (kghext *x = h->ext; x;) {
    kghword *first = reinterpret_cast<kghword *>(x + 1);
    if ((h->flg & KGHF_JAVA) && slrac(x, 64) == 0 && (*first & KGH_JAVA)) {
      x = x->next;
      continue;
    }
    // The holder in the parent: a freeable chunk, or the recreatable sub-heap holder.
    kghword fh = *reinterpret_cast<kghword *>(cp(x) - KGH_FRBHDR);
    const kghrcr *rh = reinterpret_cast<const kghrcr *>(cp(x) - KGH_RCRHDR);
    bool frb = cvalid(fh) && (fh & KGH_CLS_MASK) == KGH_CLS_FREEABLE &&
               !(fh == reinterpret_cast<uintptr_t>(latch) && rh->type == KGHAL_SUBEXT && cvalid(rh->hdr) &&
                 (rh->hdr & KGH_CLS_MASK) == KGH_CLS_RECR);
    uint32_t cls = frb ? KGHAL_FREEABLE : KGHAL_RECR;
    void *mem = x;
    kghext *next;
    if ((mode & 0xf) == 1) {
      if ((mode & 0x10) && slrac(&x->next, sizeof x->next) == 0) kghprt(ctx, h->parent, mem, cls, 0x12);
      next = x->next;
      kghprt(ctx, h->parent, mem, cls, mode);
    } else {
      kghprt(ctx, h->parent, mem, cls, mode);
      next = x->next;
    }
    x = next;
  }
}

void kgh_update_comment(kgsmp *, kghds *h, const char *prefix, const char *suffix) {
  if (!h || !prefix || !suffix) return;
  char buf[15];
  snprintf(buf, sizeof buf, "%s%c%s", prefix, '^', suffix);
  memset(h->name, 0, sizeof h->name);
  memcpy(h->name, buf, strnlen(buf, 14));
}

void kgh_overwrite_comment(kgsmp *ctx, void *mem, uint32_t cls, const char *cmt) {
  if ((cls & KGHAL_CLASS) != KGHAL_FREEABLE) return;
  kghfrb *f = reinterpret_cast<kghfrb *>(cp(mem) - KGH_FRBHDR);
  if (!cvalid(f->hdr)) kgeasnmierr(ctx, ctx->kgefac_, "kgh_overwrite_comment:kghhdmag", 0);
  if ((f->hdr & KGH_CLS_MASK) == KGH_CLS_FREEABLE) f->cmt = cmt;
}

}  // extern "C"

void kgh_unprotect_chunk(kgsmp *ctx, kghds *heap, kghchk *c) {
  if (heap->flg & KGHF_PROT) kghupend(ctx, c, csz(c->hdr));
}

void kgh_unprotect_extent(kgsmp *ctx, kghds *heap, kghext *x) {
  if (!(heap->flg & KGHF_PROT)) return;
  for (kghchk *c = reinterpret_cast<kghchk *>(x + 1);;) {
    kghword h = c->hdr;
    if (!cvalid(h) || csz(h) < KGH_FRBHDR) return;
    if ((h & KGH_CLS_MASK) != KGH_CLS_FREE) kghupend(ctx, c, csz(h));
    if (h & KGH_LAST) return;
    c = reinterpret_cast<kghchk *>(cp(c) + csz(h));
  }
}


// ---------------------------------------------------------------------------
// Checked permanent memory: each allocation behind a record with its comment,
// the chunk closed by a trailer that names the first record.

extern "C" {

void *kghaddcpm(kgsmp *, void *, kghds *, int, int, kghprm *p, size_t n) {
  char *e = cp(p) + KGH_ROUND(p->used & 0x7fffffffu);
  if (!(p->used & 0x80000000u)) {
    kghword *rec = reinterpret_cast<kghword *>(e);
    rec[0] = (kghword)(e - cp(p)) | KGH_MAGIC;
    rec[1] = 0;
    p->used = (KGH_ROUND(p->used) + 2 * KGH_WORD) | 0x80000000u;
    e += 2 * KGH_WORD;
  }
  p->used = ((p->used & 0x7fffffffu) + KGH_ROUND(n) + 2 * KGH_WORD) | 0x80000000u;
  return e;
}

void kghcompletecpm(kgsmp *ctx, void *, kghds *heap, void *mem, kghprm *p, const char *cmt) {
  kghword *v = reinterpret_cast<kghword *>(cp(mem) - 2 * KGH_WORD);
  if (!cvalid(v[0]) || !csz(v[0])) nfail(ctx, heap, "kghcompletecpm CPM1", v);
  kghword *t = reinterpret_cast<kghword *>(cp(p) + KGH_ROUND(p->used & 0x7fffffffu) - 2 * KGH_WORD);
  kghword first = v[0];
  v[0] = (kghword)(cp(t) - cp(v)) | KGH_MAGIC;
  v[1] = reinterpret_cast<kghword>(cmt);
  t[0] = first;
  t[1] = 0;
}

}  // extern "C"
