// A repository lock get/release pair without contention, as the relation
// engine takes one per operation, against what a program would write by
// hand: open the lock file, take a descriptor record lock, close (and the
// same with an unlock and an unlink before the close). Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/repository/dbgrfl.h"

namespace {

struct Ctx {
  dbgc *ctx = nullptr;
  std::string base;
  Ctx() {
    char tmpl[] = "/tmp/dbgrflck_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    base = tmpl;
    if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par1(5, ctx, base.c_str(), 1, "db", "db1", 0) ||
        dbgc_iset_hvd_enable(5, ctx, 1, nullptr) || dbgc_init_all(5, ctx))
      ctx = nullptr;
  }
  ~Ctx() {
    if (ctx) dbgc_rls_diagctx(5, &ctx);
  }
};
Ctx &env() {
  static Ctx c;
  return c;
}

// Argument: the keep flag. The relation engine keeps its lock files (1);
// an unkept file is created at the get and removed at the release (0).
void BM_RepositoryLockPair(benchmark::State &state) {
  dbgc *ctx = env().ctx;
  if (!ctx) {
    state.SkipWithError("no context");
    return;
  }
  int keep = int(state.range(0));
  for (auto _ : state) {
    dbgrf_lck_hdl *h = nullptr;
    if (!dbgrfgl_get_lock(ctx, 0, "BM", 1, 2, "bench", &h, keep, nullptr) ||
        !dbgrfrl_release_lock(ctx, "BM", 1, 2, "bench", &h)) {
      state.SkipWithError("lock failed");
      return;
    }
  }
}
BENCHMARK(BM_RepositoryLockPair)->Arg(1)->Arg(0);

void BM_HandWrittenFileLockPair(benchmark::State &state) {
  std::string path = env().base + "/hand_1_2.lck";
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      state.SkipWithError("lock failed");
      return;
    }
    fl.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &fl);
    unlink(path.c_str());
    close(fd);
  }
}
BENCHMARK(BM_HandWrittenFileLockPair);

// Open, lock, close: the close drops the descriptor's lock.
void BM_OpenOfdLockClose(benchmark::State &state) {
  std::string path = env().base + "/hand_3_4.lck";
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      state.SkipWithError("lock failed");
      return;
    }
    close(fd);
  }
}
BENCHMARK(BM_OpenOfdLockClose);

}  // namespace

BENCHMARK_MAIN();
