// Synchronous 4096-byte block transfers through the disk-file layer's queued
// requests against plain pwrite/pread with O_DIRECT on the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "bench/blockfile.h"
#include "osd/skgfr.h"

namespace {

constexpr uint32_t kBlk = 4096;
constexpr int32_t kBlocks = 256;

using Setup = blockbench::BlockFile;
// The function-local static sets the block file up on the first call and keeps it until exit, so
// all four benchmarks share one descriptor and one buffer.
Setup &setup() {
  static Setup s({"/var/tmp/skgfrbenchXXXXXX", kBlk, kBlocks, 1, "directio", 0, 0});
  return s;
}

// Builds one request outside the timed loop and resubmits it on each pass with a new block number;
// flags pick the direction.
void qio(benchmark::State &state, uint32_t flags) {
  Setup &s = setup();
  if (!s.ok) {
    state.SkipWithError("O_DIRECT block file not available under /var/tmp");
    return;
  }
  skgfrrqh hdr;
  skgfrrq rq{};
  skgfiosb sb{};
  slerc se{};
  skgfrrq_init(&hdr);
  rq.iov = &s.iov;
  rq.iosb = &sb;
  rq.buf = s.mem;
  rq.len = kBlk;
  // Request and status block point at each other. Both are locals, as is the error record, so
  // flags must stay without SKGF_ASYNC: no transfer may outlive this call.
  sb.se = &se;
  sb.rq = &rq;
  skgfrrq_append(&hdr, &rq);
  uint32_t blk = 0;
  for (auto _ : state) {
    // Block numbers start at 1: blk 255 gives 256, blk 256 wraps to 1.
    rq.blockno = blk % kBlocks + 1;
    blk++;
    if (skgfqio(&s.ctx, &hdr, flags) != 0) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlk);
}

void plain(benchmark::State &state, bool write) {
  Setup &s = setup();
  if (!s.ok) {
    state.SkipWithError("O_DIRECT block file not available under /var/tmp");
    return;
  }
  uint32_t blk = 0;
  for (auto _ : state) {
    // Whole multiples of kBlk keep the offset aligned for O_DIRECT, from 0 up to 255 * 4096 =
    // 1044480.
    off_t off = off_t(blk % kBlocks) * kBlk;
    blk++;
    ssize_t r = write ? pwrite(s.fd, s.mem, kBlk, off) : pread(s.fd, s.mem, kBlk, off);
    if (r != ssize_t(kBlk)) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlk);
}

void BM_skgfqio_write(benchmark::State &state) { qio(state, SKGF_WRITE); }
void BM_pwrite_direct(benchmark::State &state) { plain(state, true); }
void BM_skgfqio_read(benchmark::State &state) { qio(state, SKGF_READ); }
void BM_pread_direct(benchmark::State &state) { plain(state, false); }

BENCHMARK(BM_skgfqio_write);
BENCHMARK(BM_pwrite_direct);
BENCHMARK(BM_skgfqio_read);
BENCHMARK(BM_pread_direct);

}  // namespace

BENCHMARK_MAIN();
