// Recording N files into a package and archiving them with zip in batched
// runs, against one `zip -r` of the same tree. QUILL_BENCH_DIR names a
// directory on a real disk (default /var/tmp).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/relbench.h"
#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpa.h"
#include "diag/package/dbgpm.h"

namespace {

// The tree: <home>/trace/bench/f_<i>.trc, 64 bytes each.
std::vector<std::string> make_tree(const std::string &home, int n) {
  std::string dir = home + "/trace/bench";
  mkdir(dir.c_str(), 0700);
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    paths.push_back(dir + "/f_" + std::to_string(i) + ".trc");
    std::ofstream(paths.back()) << std::string(63, 'x') << '\n';
  }
  return paths;
}

void BM_quill_record_and_archive(benchmark::State &state) {
  relbench::Home home("dbgpa");
  if (!home.ctx) return state.SkipWithError("no home");
  dbgc *c = home.ctx;
  std::string h = home.base + "/diag/kalvo/db/db1";
  std::vector<std::string> paths = make_tree(h, int(state.range(0)));
  int run = 0;
  for (auto _ : state) {
    dbgpm_pkgrec pkg{};
    std::string arch = home.base + "/q_" + std::to_string(run++) + ".zip";
    std::vector<std::string> rel;
    int err = dbgc_protect(c, [&] {
      dbgpmInsertPkg(c, &pkg);
      for (auto &p : paths) dbgpmUpsertFileString(c, pkg.package_id, 0, 2, 0, p.c_str(), 0);
    });
    if (err) return state.SkipWithError("recording failed");
    for (auto &p : paths) rel.push_back(p.substr(home.base.size() + 1));
    std::vector<const char *> list;
    for (auto &r : rel) list.push_back(r.c_str());
    list.push_back(nullptr);
    if (dbgc_protect(c, [&] { dbgpaArchive(c, list.data(), arch.c_str(), 0, 0); }))
      return state.SkipWithError("archive failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_zip_r(benchmark::State &state) {
  relbench::Home home("dbgpazip");
  if (!home.ctx) return state.SkipWithError("no home");
  std::string h = home.base + "/diag/kalvo/db/db1";
  make_tree(h, int(state.range(0)));
  int run = 0;
  for (auto _ : state) {
    std::string arch = home.base + "/r_" + std::to_string(run++) + ".zip";
    const char *const argv[] = {"zip", "-r", "-qq", arch.c_str(), "diag/kalvo/db/db1/trace/bench", nullptr};
    int st = 0;
    if (dbgc_protect(home.ctx, [&] { st = dbgpaExecv(home.ctx, argv, home.base.c_str(), nullptr); }) || st)
      return state.SkipWithError("zip failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_quill_record_and_archive)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zip_r)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
