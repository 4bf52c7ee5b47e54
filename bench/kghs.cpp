// Streams and segmented arrays against what a user would pick instead:
// small-record writes through a file stream (alone and under a stream
// cache) against stdio fwrite, and random reads of a segmented array
// against std::vector. Run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving so the peers alternate.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/kghsfs.h"
#include "kernel/kghssc.h"
#include "kernel/kghssg.h"
#include "tests/kernel/kgh_host.h"

namespace {

using kghtest::Host;

constexpr size_t kRecord = 64;

std::string TempDir() {
  char tmpl[] = "/tmp/quillbenchXXXXXX";
  const char *p = mkdtemp(tmpl);
  return p ? p : "/tmp";
}

void BM_FileStreamWrite(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  const std::string dir = TempDir();
  kghsfsCtx s;
  if (kghsfsInit(ctx, &s, dir.c_str(), "fs.dat", nullptr, 0, 0x02) != 0) {
    state.SkipWithError("open");
    return;
  }
  char rec[kRecord];
  memset(rec, 'r', sizeof rec);
  for (auto _ : state) {
    uint32_t n = kRecord;
    s.hdr.cbk->write(ctx, &s.hdr, &n, rec);
  }
  kghsfsCloseAndDelete(ctx, &s);
  rmdir(dir.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}
BENCHMARK(BM_FileStreamWrite);

// The usual arrangement: a stream cache over a file stream with an attached
// buffer; records go into the buffer inline, a full buffer is one write.
void BM_CachedFileStreamWrite(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  const std::string dir = TempDir();
  std::vector<char> buf(65536);
  kghsfsCtx s;
  if (kghsfsInit(ctx, &s, dir.c_str(), "cfs.dat", buf.data(), uint32_t(buf.size()), 0x02) != 0) {
    state.SkipWithError("open");
    return;
  }
  kghsscStreamCache c;
  kghsscInitStreamCache(ctx, &c, &s.hdr, nullptr, 0, KGHSSC_F_WRITE);
  char rec[kRecord];
  memset(rec, 'r', sizeof rec);
  for (auto _ : state) {
    uint32_t n = kRecord;
    kghssc_writen(ctx, &c, rec, &n);
  }
  kghssc_close(ctx, &c.hdr);
  kghsfsCloseAndDelete(ctx, &s);
  rmdir(dir.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}
BENCHMARK(BM_CachedFileStreamWrite);

void BM_StdioFwrite(benchmark::State &state) {
  const std::string dir = TempDir();
  const std::string path = dir + "/stdio.dat";
  FILE *f = fopen(path.c_str(), "w");
  char rec[kRecord];
  memset(rec, 'r', sizeof rec);
  for (auto _ : state) fwrite(rec, 1, kRecord, f);
  fclose(f);
  unlink(path.c_str());
  rmdir(dir.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kRecord);
}
BENCHMARK(BM_StdioFwrite);

constexpr uint32_t kItems = 1 << 20;

std::vector<uint32_t> Indexes() {
  std::vector<uint32_t> v(1 << 16);
  uint32_t x = 7;
  for (uint32_t &i : v) {
    x = x * 1103515245u + 12345u;
    i = (x >> 4) % kItems;
  }
  return v;
}

void BM_SegmentedArrayRandomRead(benchmark::State &state) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghssg a;
  kghssgai(ctx, &a, host.top(), kItems, 4, 1024, kItems, KGHSSG_FREEABLE, "bench", nullptr);
  for (uint32_t i = 0; i < kItems; ++i) *static_cast<uint32_t *>(kghssg_item(ctx, &a, i)) = i;
  const std::vector<uint32_t> idx = Indexes();
  size_t k = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    sum += *static_cast<uint32_t *>(kghssg_item(ctx, &a, idx[k++ & 0xFFFF]));
  }
  benchmark::DoNotOptimize(sum);
  kghssgfr(ctx, &a, nullptr, "bench");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentedArrayRandomRead);

void BM_VectorRandomRead(benchmark::State &state) {
  std::vector<uint32_t> v(kItems);
  for (uint32_t i = 0; i < kItems; ++i) v[i] = i;
  const std::vector<uint32_t> idx = Indexes();
  size_t k = 0;
  uint64_t sum = 0;
  for (auto _ : state) sum += v[idx[k++ & 0xFFFF]];
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorRandomRead);

}  // namespace

BENCHMARK_MAIN();
