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
#include "osd/slrac.h"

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
