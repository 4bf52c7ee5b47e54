// The shared pools of the pool and granule tests: a shared context whose
// latches live in a fork-surviving mapping and whose granules come from
// the test's own arena, and a pool root of eight size classes over it.
#ifndef QUILL_TESTS_KERNEL_KGH_SGA_H
#define QUILL_TESTS_KERNEL_KGH_SGA_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgh.h"
#include "kernel/kghpool.h"
#include "kgh_host.h"
#include "support/latchhost.h"

namespace kghtest {

inline const uint32_t kSgaSizes[8] = {64, 128, 256, 512, 1024, 2048, 4096, 8192};
inline const uint32_t kSgaClasses[8] = {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000};

// Makes sms the shared context of ctx: its pool latch and eight child
// latches (kept in clat) from lh, the latch numbers the heap layer reads,
// granules of gran bytes from alloc, the granule epoch in *epoch.
inline void InstallSga(kgsmp *ctx, Host &host, qt::LatchHost &lh, kgsms *sms, kgslt **clat, uint32_t *epoch,
                       size_t gran, kghextalo_t alloc) {
  sms->kghlat_p = lh.latch();
  clat[0] = sms->kghlat_p;
  for (int i = 1; i < 8; ++i) clat[i] = lh.latch();
  sms->kghclat_ = clat;
  for (int i = 0; i < 95; ++i) (&sms->kghla01_)[i] = 1000 + i;
  ctx->kgsmsp_ = sms;
  kghsga_init(ctx, gran, epoch);
  host.mem()->base.sga_alloc = alloc;
}

// Makes the pool root at root, of nsp subpools whose blocks lie at blocks,
// with kghspsrc on.
inline kghds *SgaPool(kgsmp *ctx, void *root, void *blocks, unsigned nsp, const char *name) {
  kghds *h = reinterpret_cast<kghds *>(root);
  kghspini(ctx, h, 4096, nullptr, KGHMEM_SGA, KGH_NOHET, KGH_NOSTAT, 0, 8, kSgaSizes, kSgaClasses, 0, blocks, nsp, 0,
           0, name);
  kghspsrc(ctx, h, 1);
  return h;
}

}  // namespace kghtest

#endif
