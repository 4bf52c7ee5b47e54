// kgghte insert and lookup against absl::flat_hash_map over the same keys,
// reserved ahead and keyed by views of the elements' own keys, as a user
// would set it up. Insert times building, filling and destroying a table.
#include "kernel/kgghte.h"
#include "tests/kernel/kgh_host.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <string_view>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Elem {
  char key[16];
  kgghteLink link;
  int id;
};

// A generic context with a process heap, as the heap tests build it.
kghtest::Host &host() {
  static kghtest::Host h;
  return h;
}
kgsmp *ctx() { return host().ctx(); }

// Class 1 tops out at 4096 buckets; larger tables take a larger class.
uint32_t classFor(size_t n) { return n <= 4096 ? 1 : 3; }

std::vector<Elem> makeElems(size_t n) {
  std::vector<Elem> v(n);
  for (size_t i = 0; i < n; ++i) {
    snprintf(v[i].key, sizeof v[i].key, "key%012zu", i * 2654435761u % 1000000007u);
    v[i].id = int(i);
  }
  return v;
}

void BM_kgghte_insert(benchmark::State &state) {
  auto elems = makeElems(size_t(state.range(0)));
  for (auto _ : state) {
    kghds *heap = host().top();
    kgghte *t = kgghteInit(ctx(), heap, classFor(elems.size()), offsetof(Elem, link), offsetof(Elem, key), 16, nullptr, 0);
    for (Elem &e : elems) kgghteAdd(ctx(), t, &e);
    benchmark::DoNotOptimize(t);
    kgghteDestroy(ctx(), t);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_flat_hash_map_insert(benchmark::State &state) {
  auto elems = makeElems(size_t(state.range(0)));
  for (auto _ : state) {
    absl::flat_hash_map<std::string_view, Elem *> m;
    m.reserve(elems.size());
    for (Elem &e : elems) m.emplace(std::string_view(e.key, 16), &e);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_kgghte_find(benchmark::State &state) {
  auto elems = makeElems(size_t(state.range(0)));
  kghds *heap = host().top();
  kgghte *t = kgghteInit(ctx(), heap, classFor(elems.size()), offsetof(Elem, link), offsetof(Elem, key), 16, nullptr, 0);
  for (Elem &e : elems) kgghteAdd(ctx(), t, &e);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kgghteFind(ctx(), t, elems[i].key));
    if (++i == elems.size()) i = 0;
  }
  kgghteDestroy(ctx(), t);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_flat_hash_map_find(benchmark::State &state) {
  auto elems = makeElems(size_t(state.range(0)));
  absl::flat_hash_map<std::string_view, Elem *> m;
  m.reserve(elems.size());
  for (Elem &e : elems) m.emplace(std::string_view(e.key, 16), &e);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(std::string_view(elems[i].key, 16)));
    if (++i == elems.size()) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_kgghte_insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_flat_hash_map_insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_kgghte_find)->Arg(1000)->Arg(100000);
BENCHMARK(BM_flat_hash_map_find)->Arg(1000)->Arg(100000);
BENCHMARK_MAIN();
