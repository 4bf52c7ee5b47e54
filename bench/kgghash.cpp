// kgghash against FNV-1a over short keys of the sizes the framework hashes
// (names and identifiers).
#include "kernel/kgg.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

uint32_t fnv1a(const void *key, uint32_t length) {
  const unsigned char *p = static_cast<const unsigned char *>(key);
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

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
    const std::string &k = ks[i++ & 1023];
    benchmark::DoNotOptimize(kgghash(k.data(), uint32_t(k.size()), 0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_fnv1a(benchmark::State &state) {
  auto ks = keys(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const std::string &k = ks[i++ & 1023];
    benchmark::DoNotOptimize(fnv1a(k.data(), uint32_t(k.size())));
  }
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
BENCHMARK(BM_fnv1a)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_kgghash2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK_MAIN();
