// Packaging as a user meets it, each repetition from a fresh home:
// - one incident with a 10 MB dump: create a package of it and generate
//   the archive, against `zip` of the same files (the archive's members)
//   run once from the base; the syncs of the packaging run (a sync of a
//   whole file system counts as one) are counted at the OS layer's sync
//   seam and reported as the "syncs" counter;
// - recording N named files into a package (ADD FILE, 100 names a call)
//   for N = 1,000, 5,000 and 20,000: the time per file must not grow
//   with N; against SQLite INSERT OR IGNORE of the same paths.
// QUILL_BENCH_DIR names a directory on a real disk (default /var/tmp).
// Run with TALVEK_HOME set to an empty directory, and
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/relbench.h"
#include "diag/core/dbgcapi.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpa.h"
#include "kernel/kge.h"
#include "osd/sskgfr.h"

namespace {

std::atomic<uint64_t> g_syncs{0};
// With QUILL_BENCH_SYNCS set, what each sync was for goes to stderr.
int count_sync(int fd) {
  g_syncs.fetch_add(1);
  if (getenv("QUILL_BENCH_SYNCS")) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    fprintf(stderr, "sync%s %s\n", sskgfr_syncing_fs() ? " of the file system through" : "", path);
    if (strstr(path, getenv("QUILL_BENCH_SYNCS"))) {
      void *frames[24];
      int k = backtrace(frames, 24);
      backtrace_symbols_fd(frames, k, 2);
    }
  }
  return 0;
}

// A pseudo-random body: zip has to work on it as on a real dump.
void write_dump(const std::string &path, size_t bytes) {
  std::ofstream f(path, std::ios::binary);
  uint64_t x = 0x9e3779b97f4a7c15ull;
  std::string line;
  for (size_t n = 0; n < bytes;) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    char buf[64];
    int k = snprintf(buf, sizeof buf, "0x%016llx dump word %llu\n", (unsigned long long)x,
                     (unsigned long long)(x % 1000));
    f.write(buf, k);
    n += size_t(k);
  }
}

// A fresh home with one incident whose directory holds a 10 MB dump.
struct IncidentHome : relbench::Home {
  std::string home, incdir;
  explicit IncidentHome(const char *prefix) : Home(prefix) {
    if (!ctx) return;
    home = base + "/diag/kalvo/db/db1";
    kgsmp *gp = ctx->gp;
    kge_protect(gp, [&] { kgesin(gp, dbgc_fac(ctx), "bench package incident", 0); }, [](int) {});
    kgeres_where(gp, "bench");
    incdir = home + "/incident/incdir_1";
    write_dump(incdir + "/bench_dump_i1.trc", 10u << 20);
  }
};

bool run_quiet(const std::string &cmd) { return system(cmd.c_str()) == 0; }

// The user's road: a package of incident 1, generated into the base.
// A failure shows its error stack on stderr.
bool package_incident(IncidentHome &h) {
  uint64_t one = 1, id = 0;
  uint32_t seq = 0;
  if (dbgpCreatePackage(h.ctx, &id, 1) && dbgpAddIncidents(h.ctx, id, &one, 1, 0) &&
      dbgpGeneratePackage(h.ctx, id, 0, h.base.c_str(), &seq))
    return true;
  char stack[2048];
  kgebem(h.ctx->gp, 1, stack, sizeof stack);
  fprintf(stderr, "packaging failed:\n%s\n", stack);
  return false;
}

void BM_package_incident(benchmark::State &state) {
  uint64_t syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<IncidentHome> hold(std::in_place, "dbgppkg");
    IncidentHome &h = *hold;
    if (!h.ctx) return state.SkipWithError("no home");
    g_syncs = 0;
    sskgfr_sync_fn prev = sskgfr_set_sync(count_sync);
    state.ResumeTiming();
    // Marks for `strace -f -e trace=access,fsync,fdatasync,syncfs,sync_file_range`:
    // the syncs between them are the packaging's.
    access("/quill-bench-package-begin", F_OK);
    bool ok = package_incident(h);
    access("/quill-bench-package-end", F_OK);
    state.PauseTiming();
    sskgfr_set_sync(prev);
    syncs += g_syncs;
    if (!ok) return state.SkipWithError("packaging failed");
    hold.reset();
    state.ResumeTiming();
  }
  state.counters["syncs"] = benchmark::Counter(double(syncs), benchmark::Counter::kAvgIterations);
}

// zip of the very files the package archive holds, from the base.
void BM_zip_same_files(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<IncidentHome> hold(std::in_place, "dbgppkgzip");
    IncidentHome &h = *hold;
    if (!h.ctx) return state.SkipWithError("no home");
    if (!package_incident(h)) return state.SkipWithError("setup");
    std::string list = h.base + "/members";
    if (!run_quiet("cd '" + h.base + "' && unzip -Z1 *_COM_1.zip | grep -v '^metadata.xml$' > '" + list + "'"))
      return state.SkipWithError("list");
    std::string cmd = "cd '" + h.base + "' && zip -qq -n .zip:.tar:.gz peer.zip -@ < '" + list + "'";
    state.ResumeTiming();
    if (!run_quiet(cmd)) return state.SkipWithError("zip failed");
    state.PauseTiming();
    hold.reset();
    state.ResumeTiming();
  }
}

// The peer of recording: the same paths as rows of a keyed SQLite table,
// INSERT OR IGNORE, a transaction per 100 as the package takes them.
void BM_sqlite_record_files(benchmark::State &state) {
  const long n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::string base = relbench::bench_dir("dbgppkgsql");
    if (base.empty()) return state.SkipWithError("no directory");
    std::string dir = base + "/trace/rec";
    std::vector<std::string> paths;
    for (long i = 0; i < n; ++i) paths.push_back(dir + "/f_" + std::to_string(i) + ".trc");
    sqlite3 *db = nullptr;
    if (sqlite3_open((base + "/files.db").c_str(), &db) != SQLITE_OK) return state.SkipWithError("open");
    sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE f(path TEXT PRIMARY KEY, id INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO f VALUES(?1, ?2)", -1, &st, nullptr);
    state.ResumeTiming();
    for (size_t at = 0; at < paths.size(); at += 100) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      for (size_t i = at; i < paths.size() && i < at + 100; ++i) {
        sqlite3_bind_text(st, 1, paths[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, int64_t(i + 1));
        sqlite3_step(st);
        sqlite3_reset(st);
      }
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return state.SkipWithError("commit");
    }
    state.PauseTiming();
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// N files named into one package, 100 a call.
void BM_record_files(benchmark::State &state) {
  const long n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<relbench::Home> hold(std::in_place, "dbgppkgrec");
    relbench::Home &h = *hold;
    if (!h.ctx) return state.SkipWithError("no home");
    std::string dir = h.base + "/diag/kalvo/db/db1/trace/rec";
    mkdir(dir.c_str(), 0700);
    std::vector<std::string> paths;
    for (long i = 0; i < n; ++i) {
      paths.push_back(dir + "/f_" + std::to_string(i) + ".trc");
      std::ofstream(paths.back()) << "x\n";
    }
    uint64_t id = 0;
    if (!dbgpCreatePackage(h.ctx, &id, 1)) return state.SkipWithError("create");
    state.ResumeTiming();
    for (size_t at = 0; at < paths.size(); at += 100) {
      std::vector<const char *> v;
      for (size_t i = at; i < paths.size() && i < at + 100; ++i) v.push_back(paths[i].c_str());
      if (!dbgpAddFileNames(h.ctx, id, v.data(), uint16_t(v.size())))
        return state.SkipWithError("packaging failed");
    }
    // The home goes outside the measured time.
    state.PauseTiming();
    hold.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_package_incident)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zip_same_files)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sqlite_record_files)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_record_files)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
