// Shared by the heap layer's checks, dumps and scans: the chunk-header
// decoder, and a cycle watch for walks of lists that damaged memory may have
// closed into a loop.
#ifndef QUILL_KERNEL_KGHWALK_H
#define QUILL_KERNEL_KGHWALK_H

#include <cstddef>
#include <cstdint>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kgsm.h"
#include "osd/skgapi.h"

namespace kghchunk {

inline char *cp(const void *p) { return const_cast<char *>(static_cast<const char *>(p)); }
inline uintptr_t up(const void *p) { return reinterpret_cast<uintptr_t>(p); }
inline size_t csz(kghword h) { return h & KGH_SZ_MASK; }
inline uint32_t ccls(kghword h) { return (uint32_t)h & KGH_CLS_MASK; }
inline bool cvalid(kghword h) { return (h & KGH_MAGIC_MASK) == KGH_MAGIC; }
// Probed, so a damaged address is answered false instead of faulting.
inline bool readable(const void *p, size_t n) { return n == 0 || slrac(p, n) == 0; }
// A header that cannot be read, or is not word aligned, has no magic.
inline bool hdr_ok(const void *c) {
  return c && !(up(c) & (KGH_WORD - 1)) && readable(c, 2 * KGH_WORD) && cvalid(*static_cast<const kghword *>(c));
}

// A heap error report, then the internal error; a report that comes back
// (recursive) must still end the caller's walk.
[[noreturn]] inline void fail(kgsmp *ctx, kghds *h, int num, const void *addr) {
  kgherror(ctx, h, num, addr);
  kgesin(ctx, ctx->kgefac_, "kgherror", 2, KGE_NUM(num), KGE_HEX(up(addr)));
}
[[noreturn]] inline void nfail(kgsmp *ctx, kghds *h, const char *name, const void *addr) {
  kghnerror(ctx, h, name, addr);
  kgesin(ctx, ctx->kgefac_, name, 1, KGE_HEX(up(addr)));
}

// Pieces of a checked permanent chunk in order: its own part, each record
// (header and comment words, then the caller's bytes; inner true), the
// trailer and the unused rest.
template <class Out>
void cpm_pieces(kghprm *p, Out &&out) {
  size_t U = p->used & 0x7fffffffu, Z = csz(p->hdr);
  size_t slack = U < Z ? Z - U : 0;
  size_t toff = ((U + 3) & ~(size_t)3) - 2 * KGH_WORD;
  char *P = cp(p);
  bool sound = toff >= KGH_PRMHDR && toff < Z;
  kghword *T = reinterpret_cast<kghword *>(P + toff);
  size_t O = sound ? csz(T[0]) : 0;
  sound = sound && cvalid(T[0]) && O >= KGH_PRMHDR && O < U && O < Z && P + O < cp(T) && !(up(P + O) & 3);
  if (sound) {
    out(P, O, "permanent memory", false);
    for (char *v = P + O; v < cp(T);) {
      kghword vh = *reinterpret_cast<kghword *>(v);
      size_t s = csz(vh);
      if (!cvalid(vh) || !s || (up(v) & 3) || v + s <= P + O || v + s > cp(T)) {
        out(v, (size_t)(cp(T) - v), "corrupted permanent memory", true);
        break;
      }
      out(v, s, reinterpret_cast<const char *const *>(v)[1], true);
      v += s;
    }
    out(cp(T), 2 * KGH_WORD, "CPM trailer", true);
  } else {
    out(P, U, "corrupted permanent memory", false);
  }
  if (slack) out(P + U, slack, "free permanent memory", true);
}

}  // namespace kghchunk

// Remembers one element and compares every later one with it, doubling
// the distance each time it moves on; step answers true once the walk has
// come back to the remembered element.
struct kghCycle {
  uint64_t count = 1, bound = 2;
  const void *seen = nullptr;
  bool step(const void *e) {
    if (++count == bound) {
      seen = e;
      bound *= 2;
      count = 0;
      return false;
    }
    return e == seen;
  }
};

#endif
