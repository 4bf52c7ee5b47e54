// Latched shared-pool allocation and free against a private heap, one
// process: the private heap; a pool heap without latches (no logging); a
// pool heap under its subpool latch with every store logged; and the bare
// latch get and release, so the logging's own share can be told apart.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <cstdlib>
#include <memory>

#include "kernel/kghpool.h"
#include "tests/kernel/kgh_host.h"

namespace {

// Times 16 allocations and 16 frees per iteration on a heap, or one latch get and release. Each
// benchmark keeps its own static Setup, which builds both a pool heap and a private heap, and
// hands one of them to the shared loop. With the latched flag, Setup also routes the host's latch
// callbacks to pthread mutexes, whose addresses travel as latch pointers.
constexpr size_t kGran = 1 << 20;

// Returns 1 once the mutex is held and 0 if locking fails, the reverse of the pthread convention.
int LGet(kgsmp *, kgslt *l, int32_t, void *, uintptr_t) {
  return pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(l)) == 0;
}
void LFree(kgsmp *, kgslt *l) { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(l)); }

void *GranAlloc(kgsmp *, kghds *, size_t, size_t, size_t *outsz, void **outaddr, uint32_t flags, uintptr_t,
                const char *) {
  // Refused requests leave both out parameters untouched.
  if (flags & 0x30000000u) return nullptr;
  // Every granule is aligned to its own size, 1 MiB, whatever size was asked for.
  void *p = aligned_alloc(kGran, kGran);
  *outaddr = p;
  *outsz = kGran;
  return p;
}

const uint32_t kSizes[8] = {64, 128, 256, 512, 1024, 2048, 4096, 8192};
const uint32_t kClasses[8] = {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000};

struct Setup {
  kghtest::Host host;
  std::unique_ptr<kgsms> sms = std::make_unique<kgsms>();
  pthread_mutex_t mtx[8];
  // These point into mtx of the same object, so a Setup must stay where it was built.
  kgslt *clat[8];
  std::vector<unsigned char> root = std::vector<unsigned char>(KGH_POOL_ROOT_SIZE + 64);
  std::vector<unsigned char> blocks = std::vector<unsigned char>(7 * KGH_SPB_SIZE + 64);
  kghds *r = nullptr;
  kghds *priv = nullptr;
  explicit Setup(bool latched) {
    kgsmp *ctx = host.ctx();
    memset(sms.get(), 0, sizeof(kgsms));
    for (int i = 0; i < 8; ++i) {
      pthread_mutex_init(&mtx[i], nullptr);
      clat[i] = reinterpret_cast<kgslt *>(&mtx[i]);
    }
    sms->kghlat_p = clat[0];
    sms->kghclat_ = clat;
    ctx->kgsmsp_ = sms.get();
    if (latched) {
      host.sf()->latch_get = LGet;
      host.sf()->latch_free = LFree;
    }
    kghsga_init(ctx, kGran, nullptr);
    host.mem()->base.sga_alloc = GranAlloc;
    // Rounds up to a 64-byte boundary: an address ending in 0x10 moves to 0x40. The shift is at
    // most 63 bytes, which the 64 spare bytes in the vector cover.
    r = reinterpret_cast<kghds *>((reinterpret_cast<uintptr_t>(root.data()) + 63) & ~uintptr_t(63));
    void *b = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(blocks.data()) + 63) & ~uintptr_t(63));
    kghspini(ctx, r, 4096, nullptr, KGHMEM_SGA, KGH_NOHET, KGH_NOSTAT, 0, 8, kSizes, kClasses, 0, b, 1, 0, 0, "sga");
    kghspsrc(ctx, r, 1);
    priv = host.NewDesc(8);
    kghini(ctx, priv, 65536, nullptr, KGHMEM_PGA, KGH_NOHET, KGH_NOSTAT, 8, kSizes, kClasses, 0, "private");
  }
};

void Run(benchmark::State &state, kgsmp *ctx, kghds *h) {
  void *slot[16] = {};
  for (auto _ : state) {
    for (auto &s : slot) kghalo(ctx, h, 200, 0x7fffffff, nullptr, &s, KGHAL_FREEABLE, 0, "bench");
    for (auto &s : slot) kghfre(ctx, h, &s, KGHAL_FREEABLE, "bench");
  }
  // One item is an allocation together with its free.
  state.SetItemsProcessed(state.iterations() * 16);
}

void BM_private(benchmark::State &state) {
  // Static, so repeated calls by the library reuse one heap and set-up stays outside the timed
  // loop.
  static Setup s(false);
  Run(state, s.host.ctx(), s.priv);
}
void BM_pool_unlatched(benchmark::State &state) {
  static Setup s(false);
  Run(state, s.host.ctx(), s.r);
}
void BM_pool_latched_logged(benchmark::State &state) {
  static Setup s(true);
  Run(state, s.host.ctx(), s.r);
}
void BM_latch_pair(benchmark::State &state) {
  static Setup s(true);
  kgsmp *ctx = s.host.ctx();
  // Looked up once before the loop, so only the get and release are timed.
  kghds *h = kghspb_heap(kghpoolof(s.r)->sp[1], 0);
  for (auto _ : state) {
    kgh_latch_get(ctx, h, 1, nullptr, 0);
    kgh_latch_rel(ctx, 1);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_private);
BENCHMARK(BM_pool_unlatched);
BENCHMARK(BM_pool_latched_logged);
BENCHMARK(BM_latch_pair);

}  // namespace

BENCHMARK_MAIN();
