// 1,000 blocks of 4096 bytes written with O_DIRECT: queued at once as
// asynchronous requests through the disk-file layer and collected with its
// wait, against one synchronous pwrite per block on the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "osd/skgfr.h"

namespace {

constexpr uint32_t kBlk = 4096;
constexpr int kCount = 1000;

struct Setup {
  std::string dir, file;
  skgfrctx ctx{};
  skgfrpost post{};
  skgffib fib{};
  skgfiov iov{};
  int fd = -1;
  uint8_t *mem = nullptr;
  bool ok = false;
  std::vector<skgfrrq> rq;
  std::vector<skgfiosb> sb;
  std::vector<slerc> se;

  Setup() : rq(kCount), sb(kCount), se(kCount) {
    char t[] = "/var/tmp/skgfraioXXXXXX";
    if (!mkdtemp(t)) return;
    dir = t;
    file = dir + "/bench.dbf";
    slerc e{};
    skgfrpini(&e, &ctx, &post, 0, nullptr, nullptr);
    skgfrsetioparam(&e, &ctx, "setall");
    int32_t lim = 0;
    skgfrsaiolmt(&e, &ctx, 2048, &lim);
    skgfrcre(&e, &ctx, file.c_str(), file.size(), SKGF_FT_REPOSITORY, kBlk, kCount, 1);
    if (e.slercoer || lim <= 0) return;
    fib.lblksiz = kBlk;
    fib.ftype = SKGF_FT_REPOSITORY;
    fib.fibflags = SKGF_FIB_NOHDR;
    if (skgfifi(&e, &ctx, &fib, file.c_str(), file.size()) != 1) return;
    skgfofi(&e, &ctx, &fib, &iov, 4096, 0x2);
    if (e.slercoer) return;
    fd = open(file.c_str(), O_RDWR | O_DIRECT);
    mem = static_cast<uint8_t *>(aligned_alloc(kBlk, size_t(kBlk) * kCount));
    memset(mem, 0x5a, size_t(kBlk) * kCount);
    ok = fd >= 0 && (iov.sys.caps & SKGF_CAP_DIRECT) && iov.maxaio > 0;
  }
  ~Setup() {
    slerc e{};
    if (iov.sys.seal == SKGF_SEAL) skgfcfi(&e, &ctx, &iov);
    int32_t out;
    if (ctx.aioctx) skgfrsaiolmt(&e, &ctx, 0, &out);
    skgfrpdstry(&ctx);
    if (fd >= 0) close(fd);
    free(mem);
    if (!dir.empty())
      nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 8,
           FTW_DEPTH | FTW_PHYS);
  }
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
