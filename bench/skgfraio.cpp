// 1,000 blocks of 4096 bytes written with O_DIRECT: queued at once as
// asynchronous requests through the disk-file layer and collected with its
// wait, against one synchronous pwrite per block on the same file. The
// exit of a process that kept an idle asynchronous context, against the
// exit of one that made none.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "bench/blockfile.h"
#include "osd/skgapi.h"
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

// The exit of a process, from its last step to its parent's wait ending:
// arg 1, a process whose disk-file context had its asynchronous context
// (kept idle at the end, as a command's last context leaves it); arg 0,
// the same process without one.
void BM_ExitAfterAsyncIO(benchmark::State &state) {
  const bool aio = state.range(0) != 0;
  for (auto _ : state) {
    int p[2];
    if (pipe(p) != 0) return state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      skgfrctx ctx{};
      skgfrpost post{};
      slerc e{};
      skgfrpini(&e, &ctx, &post, 0, nullptr, nullptr);
      int32_t lim = 0;
      if (aio) skgfrsaiolmt(&e, &ctx, 64, &lim);
      char ok = aio && lim <= 0 ? 'n' : 'y';
      if (ctx.aioctx) sskgfr_aio_park(&ctx);
      skgfrpdstry(&ctx);
      if (write(p[1], &ok, 1) != 1) _exit(2);
      exit(0);
    }
    close(p[1]);
    char ok = 'n';
    bool got = read(p[0], &ok, 1) == 1;
    auto t0 = std::chrono::steady_clock::now();
    int st = 0;
    waitpid(pid, &st, 0);
    auto t1 = std::chrono::steady_clock::now();
    close(p[0]);
    if (!got || ok != 'y' || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
      return state.SkipWithError("no asynchronous context here");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_ExitAfterAsyncIO)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_AsyncQueuedWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncPwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
