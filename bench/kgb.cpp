// The buddy allocator against mmap/munmap for 64 KiB and 1 MiB pieces of a
// private instance, and address-range lookups over 1, 16 and 256 ranges.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <vector>

#include "kernel/kgb.h"
#include "kernel/kgsrf.h"
#include "kernel/kgt.h"
#include "tests/kernel/kgh_host.h"

namespace {

// Members are built in declaration order, so the host context and the table's storage exist before
// the constructor body uses them. The context then keeps a raw pointer into the vector, which must
// not be resized afterwards.
struct Private {
  kghtest::Host host;
  kgs_process_t area{};
  std::vector<unsigned char> table = std::vector<unsigned char>(KGT_HEADER_SIZE + 64 * sizeof(kgt_entry_t));
  kgb_instance_t inst{};
  Private() {
    kgs_init_process(host.ctx(), &area, "bench");
    auto *t = reinterpret_cast<kgt_table_t *>(table.data());
    kgt_init(host.ctx(), t, table.size(), 0, 65536);
    host.ctx()->kgt_pga_table_ = t;
    kgb_params_t p{1, 65536, 0x3FFFFFFFFFFFFFFFull, 64u << 20, 0, 0, nullptr};
    kgb_create(host.ctx(), &inst, &p);
  }
};

void BM_kgb(benchmark::State &state) {
  // Static, so the instance is built once, outside the timed loop, and both sizes run on the same
  // one.
  static Private pv;
  uint64_t size = uint64_t(state.range(0));
  for (auto _ : state) {
    void *a, *h;
    kgb_alloc(pv.host.ctx(), &pv.inst, &a, size, &h, "bench");
    static_cast<char *>(a)[0] = 1;
    kgb_free(pv.host.ctx(), &pv.inst, &a, &h, "bench");
  }
}

void BM_mmap(benchmark::State &state) {
  size_t size = size_t(state.range(0));
  for (auto _ : state) {
    void *a = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Each pass has a fresh mapping, so this write takes a page fault; only the first page is
    // touched, whatever the size.
    static_cast<char *>(a)[0] = 1;
    munmap(a, size);
  }
}

void BM_kgt_lookup(benchmark::State &state) {
  kghtest::Host host;
  kgs_process_t area{};
  kgs_init_process(host.ctx(), &area, "bench");
  int n = int(state.range(0));
  std::vector<unsigned char> mem(KGT_HEADER_SIZE + size_t(n) * sizeof(kgt_entry_t));
  auto *t = reinterpret_cast<kgt_table_t *>(mem.data());
  kgt_init(host.ctx(), t, mem.size(), 0, 65536);
  std::vector<kgs_slab_control_t> controls(16);
  for (int i = 0; i < n; ++i) {
    // Ranges are 1 MiB long and start 16 MiB apart, the first at 0x1000000.
    auto *start = reinterpret_cast<char *>(uintptr_t(i + 1) << 24);
    kgt_add(host.ctx(), t, start, start + (1 << 20), controls.data());
  }
  host.ctx()->kgt_pga_table_ = t;
  uint64_t i = 0;
  for (auto _ : state) {
    // Takes the ranges in turn, with an offset below 1 MiB so that each address lies inside one:
    // with 16 ranges, i = 17 gives 0x2000000 + 17, in the second.
    auto *a = reinterpret_cast<char *>((uintptr_t(i % uint64_t(n)) + 1) << 24) + (i & 0xFFFFF);
    benchmark::DoNotOptimize(kgt_find_slab_control(host.ctx(), 1, a));
    ++i;
  }
  // mem is destroyed before host, so the context must drop its pointer to the table first.
  host.ctx()->kgt_pga_table_ = nullptr;
}

}  // namespace

BENCHMARK(BM_kgb)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_mmap)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_kgt_lookup)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK_MAIN();
