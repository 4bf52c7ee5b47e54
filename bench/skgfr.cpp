// Synchronous 4096-byte block transfers through the disk-file layer's queued
// requests against plain pwrite/pread with O_DIRECT on the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <unistd.h>

#include "osd/skgfr.h"

namespace {

constexpr uint32_t kBlk = 4096;
constexpr int32_t kBlocks = 256;

struct Setup {
  std::string dir, file;
  skgfrctx ctx{};
  skgfrpost post{};
  skgffib fib{};
  skgfiov iov{};
  int fd = -1;
  void *buf = nullptr;
  bool ok = false;

  Setup() {
    char t[] = "/var/tmp/skgfrbenchXXXXXX";
    if (!mkdtemp(t)) return;
    dir = t;
    file = dir + "/bench.dbf";
    slerc se{};
    skgfrpini(&se, &ctx, &post, 0, nullptr, nullptr);
    skgfrsetioparam(&se, &ctx, "directio");
    skgfrcre(&se, &ctx, file.c_str(), file.size(), SKGF_FT_REPOSITORY, kBlk, kBlocks, 1);
    if (se.slercoer) return;
    fib.lblksiz = kBlk;
    fib.ftype = SKGF_FT_REPOSITORY;
    fib.fibflags = SKGF_FIB_NOHDR;
    if (skgfifi(&se, &ctx, &fib, file.c_str(), file.size()) != 1) return;
    skgfofi(&se, &ctx, &fib, &iov, 0, 0x2);
    if (se.slercoer) return;
    fd = open(file.c_str(), O_RDWR | O_DIRECT);
    buf = aligned_alloc(kBlk, kBlk);
    memset(buf, 0x5a, kBlk);
    ok = fd >= 0 && (iov.sys.caps & SKGF_CAP_DIRECT);
  }
  ~Setup() {
    slerc se{};
    if (iov.sys.seal == SKGF_SEAL) skgfcfi(&se, &ctx, &iov);
    if (fd >= 0) close(fd);
    free(buf);
    if (!dir.empty())
      nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 8,
           FTW_DEPTH | FTW_PHYS);
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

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
  rq.buf = s.buf;
  rq.len = kBlk;
  sb.se = &se;
  sb.rq = &rq;
  skgfrrq_append(&hdr, &rq);
  uint32_t blk = 0;
  for (auto _ : state) {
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
    off_t off = off_t(blk % kBlocks) * kBlk;
    blk++;
    ssize_t r = write ? pwrite(s.fd, s.buf, kBlk, off) : pread(s.fd, s.buf, kBlk, off);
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
