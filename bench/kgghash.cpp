// kgghash against xxHash's XXH3 (inlined, as a user would include it) over
// short keys of the sizes the framework hashes (names and identifiers).
#include "kernel/kgg.h"

#include <benchmark/benchmark.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <string>
#include <vector>

namespace {

// Builds 1024 keys of len lowercase letters before timing starts. For i = 1 and len = 4 the sums
// 31, 38, 45 and 52, taken modulo 26, give "fmta"; the keys repeat after every 26.
std::vector<std::string> keys(size_t len) {
  std::vector<std::string> out;
  for (int i = 0; i < 1024; ++i) {
    std::string k(len, 'a');
    for (size_t j = 0; j < len; ++j) k[j] = char('a' + (i * 31 + j * 7) % 26);
    out.push_back(k);
  }
  return out;
}

void BM_kgghash(benchmark::State &state) {
  auto ks = keys(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 1024 keys without a division, so it must change together
    // with the count in keys(), which has to stay a power of two.
    const std::string &k = ks[i++ & 1023];
    benchmark::DoNotOptimize(kgghash(k.data(), uint32_t(k.size()), 0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_XXH3(benchmark::State &state) {
  auto ks = keys(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const std::string &k = ks[i++ & 1023];
    benchmark::DoNotOptimize(XXH3_64bits(k.data(), k.size()));
  }
  // Each iteration hashes one key of range(0) bytes, so this product yields a bytes-per-second
  // figure comparable between the hashes at equal length.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_kgghash2(benchmark::State &state) {
  auto ks = keys(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const std::string &k = ks[i++ & 1023];
    benchmark::DoNotOptimize(kgghash2(k.data(), uint32_t(k.size()), 0, 0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_kgghash)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_XXH3)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_kgghash2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK_MAIN();
