// No-access chunks: while a granule moves between two pools piece by piece,
// each pool covers the other's pieces with class-5 chunks that no search
// takes and no walk enters.
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kghgranint.h"

using namespace kghgran;

extern "C" {
const char *const kgh_noaccess_comment = "KGH: NO ACCESS";
}

namespace {

// The list links nodes, not chunks, so the node's offset is taken off to reach its chunk. The list
// head lies in the granule itself and must not be passed here.
kghnac *of_part(kghlst *n) { return reinterpret_cast<kghnac *>(cp(n) - offsetof(kghnac, node)); }

}  // namespace

extern "C" {

const char *kgh_get_noaccess_comment(void) { return kgh_noaccess_comment; }

// Returns addr when the range lies wholly in the chunk's payload, otherwise null, also for a class
// not listed. Both offsets count from the chunk's start, so a range right behind a no-access
// header gives soff equal to KGH_NACHDR.
void *kghrange_check(kgsmp *, kghds *, void *chunk, void *addr, size_t size, size_t *soff, size_t *eoff) {
  kghword h = static_cast<kghchk *>(chunk)->hdr;
  size_t hs;
  switch (ccls(h)) {
    case KGH_CLS_PERM: hs = KGH_PRMHDR; break;
    case KGH_CLS_FREE:
    case KGH_CLS_FREEABLE: hs = KGH_FRBHDR; break;
    case KGH_CLS_RECR: hs = KGH_RCRHDR; break;
    case KGH_CLS_MFREE: hs = KGH_MFRHDR; break;
    case KGH_CLS_NOACC: hs = KGH_NACHDR; break;
    default: return nullptr;
  }
  uintptr_t c = up(chunk), a = up(addr), end = c + csz(h);
  // The first test catches a size that wraps the address round, which would otherwise look like a
  // small end.
  if (a + size < a || end < a || end < a + size || a < c + hs) return nullptr;
  if (soff) *soff = a - c;
  if (eoff) *eoff = a + size - c;
  return addr;
}

// Gives the heap the first size bytes of the area and covers the rest with one no-access chunk. A
// pool takes the granule passed in; another heap takes the xsz bytes at nex and ignores that
// argument.
void kghadd_noacc_ex(kgsmp *ctx, kghre *, kghds *heap, void *granule, size_t size) {
  bool pool = heap->flg & KGHF_POOL;
  if (kghrlog_ && !heap->opc) heap->opc = 4;   // undone word by word
  char *x = pool ? cp(granule) : cp(heap->nex);
  size_t total = pool ? kghsgp(ctx)->gransz : heap->xsz;
  size_t hs = pool ? KGH_NWEXHDR : KGH_EXTHDR;
  if (size > total || size < hs + KGH_NACHDR + KGH_MINCHK || (size & (KGH_WORD - 1)))
    nfail(ctx, heap, "kghadd_noacc_ex_1", x);
  if (total - hs > KGH_MAXCHK) fail(ctx, heap, 17152, x);
  kghnwex *g = reinterpret_cast<kghnwex *>(x);
  if (pool) {
    kgh_init_nwex(ctx, heap, g);
  } else {
    reinterpret_cast<kghext *>(x)->heap = heap;
    reinterpret_cast<kghext *>(x)->next = heap->ext;
  }
  kghword rsv = pool && (g->f2 & KGH_NW_RSVMEM) ? KGH_RSV : 0;
  size_t usable = total - hs;
  kghchk *f = reinterpret_cast<kghchk *>(x + hs);
  kghnac *na = nullptr;
  size_t fsz = usable, nsz = 0;
  if (size != total) {
    // The no-access header comes out of the heap's own share, so its payload starts exactly at x +
    // size. If total were 4096, size 1024 and the two headers 64 and 32 bytes, fsz would be 928
    // and nsz 3104, together the usable 4032.
    fsz = size - hs - KGH_NACHDR;
    nsz = total - size + KGH_NACHDR;
  }
  if (pool) g->freeb = (uint32_t)usable;
  put(KGHL_HDO, &f->prev, (kghchk *)nullptr);
  f->hdr = KGH_CLS_FREE | rsv | (nsz ? 0 : KGH_LAST) | fsz | KGH_MAGIC;
  if (nsz) {
    na = reinterpret_cast<kghnac *>(cp(f) + fsz);
    na->hdr = KGH_CLS_NOACC | rsv | KGH_LAST | nsz | KGH_MAGIC;
    put(KGHL_HDO, &na->prev, f);
    if (pool) {
      link_back(ctx, heap, &g->part, &na->node);
    } else {
      na->node.back = na->node.fwd = &na->node;
    }
  }
  kghmkfree(ctx, heap, nullptr, f, fsz);
  put(KGHL_HDO, &heap->ext, reinterpret_cast<kghext *>(x));
  put(KGHL_HDO, &heap->nex, (void *)nullptr);
  stat_tell(ctx, heap, 1, 1, x, total, 0, heap->name);
  if (nsz) {
    stat_tell(ctx, heap, 0, 1, na, nsz, KGH_NOACC_STAT, kgh_noaccess_comment);
    if (pool) put(KGHL_U4O, &g->freeb, (uint32_t)(g->freeb - nsz));
  }
}

int kghfree_noaccess(kgsmp *ctx, kghre *re, kghds *heap, void *granule, void *addr, size_t size) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghnac *C = nullptr;
  size_t s = 0, e = 0;
  kghCycle cyc;
  for (kghlst *n = g->part.fwd; n != &g->part; n = n->fwd) {
    if (cyc.step(n)) nfail(ctx, heap, "KGHLKREM1", n);
    if (kghrange_check(ctx, heap, of_part(n), addr, size, &s, &e)) {
      C = of_part(n);
      break;
    }
  }
  if (!C) return 0;
  if (kghrlog_ && !heap->opc) heap->opc = 4;   // undone word by word
  size_t csize = csz(C->hdr);
  size_t F = e - s, T = csize - e;
  // Pieces are whole words, and every piece left behind must hold at least
  // a chunk header: a range too short for the free chunk and the header of
  // the no-access chunk behind it would give a negative size.
  if ((s | F) & (KGH_WORD - 1)) return 0;
  if (s != KGH_NACHDR && F < KGH_MINCHK) return 0;
  if (T && F + (s == KGH_NACHDR ? KGH_NACHDR : 0) < KGH_NACHDR + KGH_MINCHK) return 0;
  // Read before C's header is rewritten: a C that shrinks loses KGH_LAST, which passes to the
  // final piece.
  kghword last = C->hdr & KGH_LAST;
  kghword rsv = (g->f2 & KGH_NW_RSVMEM) ? KGH_RSV : 0;
  kghchk *fc;
  kghchk *fprev;
  if (s == KGH_NACHDR) {
    // The range starts right behind C's header, so that header joins the free chunk. C must leave
    // the list before its memory is reused.
    unlink(ctx, heap, &C->node);
    F += KGH_NACHDR;
    fc = reinterpret_cast<kghchk *>(C);
    fprev = C->prev;
  } else {
    put(KGHL_SZO, &C->hdr, (kghword)(KGH_CLS_NOACC | (C->hdr & KGH_RSV) | s | KGH_MAGIC));
    fc = static_cast<kghchk *>(addr);
    fprev = reinterpret_cast<kghchk *>(C);
  }
  kghchk *after = last ? nullptr : reinterpret_cast<kghchk *>(cp(C) + csize);
  if (T) {
    // The new header is cut from the end of the freed range, so the tail's payload stays where it
    // was. If the header were 32 bytes, freeing 256 at the front of an 800-byte chunk would leave
    // T at 512 and F at 288, then 256; nc would take 544 bytes.
    F -= KGH_NACHDR;
    kghnac *nc = reinterpret_cast<kghnac *>(cp(fc) + F);
    put(KGHL_SZO, &nc->hdr, (kghword)(KGH_CLS_NOACC | rsv | last | (T + KGH_NACHDR) | KGH_MAGIC));
    put(KGHL_HDO, &nc->prev, fc);
    link_back(ctx, heap, &g->part, &nc->node);
    if (after) put(KGHL_HDO, &after->prev, reinterpret_cast<kghchk *>(nc));
  } else if (after) {
    put(KGHL_HDO, &after->prev, fc);
  }
  put(KGHL_SZO, &fc->hdr, (kghword)(KGH_CLS_FREE | rsv | (T ? 0 : last) | F | KGH_MAGIC));
  put(KGHL_HDO, &fc->prev, fprev);
  kghfrmrg(ctx, re, heap, fc, F);
  // F is exactly what the no-access chunks counted as allocated lost.
  if (F) {
    stat_tell(ctx, heap, 0, 0, addr, F, KGH_NOACC_STAT, kgh_noaccess_comment);
    put(KGHL_U4O, &g->freeb, (uint32_t)(g->freeb + F));
  }
  return 0;
}

}  // extern "C"
