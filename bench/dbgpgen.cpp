// Generating a package of N files (20,000 files of 52,429 bytes, 1 GB in
// all, by default) into one archive, against one `zip -r` of the same
// tree. QUILL_BENCH_DIR names a directory on a real disk (default
// /var/tmp); QUILL_BENCH_FILES and QUILL_BENCH_BYTES shrink the tree.
// Run with TALVEK_HOME set to an empty directory (no identifier program).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/relbench.h"
#include "diag/core/dbgcapi.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpa.h"

namespace {

long env_num(const char *name, long dflt) {
  const char *v = getenv(name);
  return v && *v ? strtol(v, nullptr, 10) : dflt;
}

std::vector<std::string> make_tree(const std::string &home) {
  long n = env_num("QUILL_BENCH_FILES", 20000), bytes = env_num("QUILL_BENCH_BYTES", 52429);
  std::string dir = home + "/trace/bench";
  mkdir((home + "/trace").c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::vector<std::string> paths;
  std::string body(size_t(bytes), 'x');
  for (long i = 0; i < n; ++i) {
    paths.push_back(dir + "/f_" + std::to_string(i) + ".trc");
    std::ofstream(paths.back()) << body;
  }
  return paths;
}

void BM_generate(benchmark::State &state) {
  relbench::Home home("dbgpgen");
  if (!home.ctx) return state.SkipWithError("no home");
  dbgc *c = home.ctx;
  std::vector<std::string> paths = make_tree(home.base + "/diag/kalvo/db/db1");
  uint64_t id = 0;
  if (!dbgpCreatePackage(c, &id, 1) || !dbgpNamePackage(c, id, "bench", 5)) return state.SkipWithError("create");
  for (size_t at = 0; at < paths.size(); at += 100) {
    std::vector<const char *> v;
    for (size_t i = at; i < paths.size() && i < at + 100; ++i) v.push_back(paths[i].c_str());
    if (!dbgpAddFileNames(c, id, v.data(), uint16_t(v.size()))) return state.SkipWithError("add");
  }
  for (auto _ : state) {
    if (!dbgpGeneratePackage(c, id, 0, home.base.c_str(), nullptr)) return state.SkipWithError("generate");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}

void BM_zip_r(benchmark::State &state) {
  relbench::Home home("dbgpgenzip");
  if (!home.ctx) return state.SkipWithError("no home");
  std::vector<std::string> paths = make_tree(home.base + "/diag/kalvo/db/db1");
  int run = 0;
  for (auto _ : state) {
    std::string arch = home.base + "/r_" + std::to_string(run++) + ".zip";
    const char *const argv[] = {"zip", "-r", "-qq", "-n", ".zip:.tar:.gz", arch.c_str(),
                                "diag/kalvo/db/db1/trace/bench", nullptr};
    int st = 0;
    if (dbgc_protect(home.ctx, [&] { st = dbgpaExecv(home.ctx, argv, home.base.c_str(), nullptr); }) || st)
      return state.SkipWithError("zip failed");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}

}  // namespace

BENCHMARK(BM_generate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zip_r)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
