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
#include "diag/home/dbgrfl.h"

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

// Opens the file and takes a descriptor lock over all of it; -1 on failure.
int openLocked(const std::string &path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Argument 1: unlock and unlink before the close.
void BM_HandWrittenFileLockPair(benchmark::State &state) {
  bool remove = state.range(0) != 0;
  std::string path = env().base + (remove ? "/hand_1_2.lck" : "/hand_3_4.lck");
  for (auto _ : state) {
    int fd = openLocked(path);
    if (fd < 0) {
      state.SkipWithError("lock failed");
      return;
    }
    if (remove) {
      struct flock fl {};
      fl.l_type = F_UNLCK;
      fl.l_whence = SEEK_SET;
      fcntl(fd, F_OFD_SETLK, &fl);
      unlink(path.c_str());
    }
    close(fd);  // drops the descriptor's lock
  }
}
BENCHMARK(BM_HandWrittenFileLockPair)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
