// The page checksum over a page body against a plain loop taking the
// exclusive-or of the same bytes as 16-bit words.
//
// Run with repetitions interleaved, e.g.
//   build/bench/bench_dbgrmblcs --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "diag/repository/engine/dbgrmbl.h"

namespace {

// Pages of a small relation, read one after another.
struct Pages {
  std::vector<uint8_t> bytes;
  Pages() : bytes(size_t(DBGRM_PAGE_SIZE) * 64) {
    std::mt19937 rng(1);
    for (auto &b : bytes) b = uint8_t(rng());
  }
  const uint8_t *body(size_t i) const { return bytes.data() + (i % 64) * DBGRM_PAGE_SIZE + DBGRM_HDR_SIZE; }
};
const Pages &pages() {
  static Pages p;
  return p;
}

void BM_PageChecksum(benchmark::State &state) {
  const Pages &p = pages();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dbgrmblcs_check_sum(p.body(i++), DBGRM_BODY_SIZE));
  state.SetBytesProcessed(int64_t(state.iterations()) * DBGRM_BODY_SIZE);
}
BENCHMARK(BM_PageChecksum);

// What a program would write: the body's words in place, the count fixed,
// built as the compiler builds it best (vectorised).
typedef uint16_t __attribute__((may_alias)) word16;
__attribute__((noinline, optimize("O3"))) uint16_t plainXor16(const uint8_t *p) {
  const word16 *w = reinterpret_cast<const word16 *>(p);
  uint16_t x = 0;
  for (size_t i = 0; i < DBGRM_BODY_SIZE / 2; ++i) x ^= w[i];
  return x;
}

void BM_PlainXor16(benchmark::State &state) {
  const Pages &p = pages();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(plainXor16(p.body(i++)));
  state.SetBytesProcessed(int64_t(state.iterations()) * DBGRM_BODY_SIZE);
}
BENCHMARK(BM_PlainXor16);

}  // namespace

BENCHMARK_MAIN();
