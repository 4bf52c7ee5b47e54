// 1,000 blocks of 4096 bytes written with O_DIRECT: queued at once as
// asynchronous requests through the disk-file layer and collected with its
// wait, against one synchronous pwrite per block on the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

#include "bench/blockfile.h"
#include "osd/skgfr.h"

namespace {

constexpr uint32_t kBlk = 4096;
constexpr int kCount = 1000;

// The requests, their status blocks and errors, one per block.
struct Setup : blockbench::BlockFile {
  std::vector<skgfrrq> rq;
  std::vector<skgfiosb> sb;
  std::vector<slerc> se;
  Setup()
      : BlockFile({"/var/tmp/skgfraioXXXXXX", kBlk, kCount, kCount, "setall", 2048, 4096}),
        rq(kCount),
        sb(kCount),
        se(kCount) {}
};

Setup &setup() {
  static Setup s;
  return s;
}

void BM_AsyncQueuedWrites(benchmark::State &state) {
  Setup &s = setup();
  if (!s.ok) {
    state.SkipWithError("no O_DIRECT asynchronous I/O here");
    return;
  }
  for (auto _ : state) {
    skgfrrqh hdr;
    skgfrrq_init(&hdr);
    for (int i = 0; i < kCount; i++) {
      s.rq[i] = skgfrrq{};
      s.sb[i] = skgfiosb{};
      s.rq[i].iov = &s.iov;
      s.rq[i].iosb = &s.sb[i];
      s.rq[i].blockno = uint32_t(i + 1);
      s.rq[i].buf = s.mem + size_t(i) * kBlk;
      s.rq[i].len = kBlk;
      s.sb[i].se = &s.se[i];
      s.sb[i].rq = &s.rq[i];
      skgfrrq_append(&hdr, &s.rq[i]);
    }
    if (skgfqio(&s.ctx, &hdr, SKGF_WRITE | SKGF_ASYNC) != 0) {
      state.SkipWithError("submission failed");
      return;
    }
    slerc e{};
    skgfiosb *done = nullptr;
    int n = 0;
    while (skgfrwat(&e, &s.ctx, kCount - n, &done, 0, -1) == 1) {
      n++;
      while (skgfnxtio(&e, &s.ctx, &done) == 1 && done) n++;
    }
    if (n != kCount) {
      state.SkipWithError("not every write completed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kCount * kBlk);
}

void BM_SyncPwrite(benchmark::State &state) {
  Setup &s = setup();
  if (!s.ok) {
    state.SkipWithError("no O_DIRECT here");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kCount; i++)
      if (pwrite(s.fd, s.mem + size_t(i) * kBlk, kBlk, off_t(i) * kBlk) != ssize_t(kBlk)) {
        state.SkipWithError("pwrite failed");
        return;
      }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kCount * kBlk);
}

BENCHMARK(BM_AsyncQueuedWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncPwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
