// Unpacking a package of N small members as a user meets it (UNPACK FILE
// into an empty directory: the checks, the staging, the move into place
// with its syncs, the import of the rows), the archive's part of it alone
// (the same without the home and the import), against `unzip` alone
// extracting the same archive into an empty directory; N = 10,000, 20,000, 30,000
// and 50,000 show whether the time per member stays flat. Also naming
// 2,500 to 50,000 small files into a package and generating it.
// The archives are made by the system itself, each before its first run:
// an incident raised by an internal error and N small files named into
// its package (ADD FILE), generated as one complete sequence.
// QUILL_BENCH_DIR names a directory on a real disk (default /var/tmp);
// QUILL_BENCH_ARCHIVES, when set, one that keeps the archives for the
// next run. Each round starts with the disk synced. Run with TALVEK_HOME
// set to an empty directory, and
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/relbench.h"
#include "diag/core/dbgcapi.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpa.h"
#include "diag/package/dbgpu.h"
#include "kernel/kge.h"

namespace {

namespace fs = std::filesystem;

std::string error_stack(dbgc *ctx) {
  char stack[2048];
  kgebem(ctx->gp, 1, stack, sizeof stack);
  return stack;
}

// The archives by member count, each made in a home of its own that goes
// when its archive is made (one diagnostic context at a time).
std::string g_archives;
std::map<long, std::string> g_archive;

std::string archive_in(const std::string &dir) {
  std::error_code ec;
  for (auto &e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".zip") return e.path().string();
  return "";
}

// A home with an incident and n small files in directories of 1,000.
struct Tree {
  relbench::Home h{"dbgpumk"};
  std::vector<std::string> paths;
  explicit Tree(long n) {
    if (!h.ctx) return;
    dbgc *ctx = h.ctx;
    std::string home = h.base + "/diag/kalvo/db/db1";
    kgsmp *gp = ctx->gp;
    kge_protect(gp, [&] { kgesin(gp, dbgc_fac(ctx), "bench unpack incident", 0); }, [](int) {});
    kgeres_where(gp, "bench");
    for (long i = 0; i < n; ++i) {
      std::string dir = home + "/trace/rec_" + std::to_string(i / 1000);
      if (i % 1000 == 0) mkdir(dir.c_str(), 0750);
      paths.push_back(dir + "/f_" + std::to_string(i) + ".trc");
      std::ofstream(paths.back()) << "trace line of file " << i << '\n' << std::string(64 + i % 200, 'x') << '\n';
    }
  }
  // The package of the incident and every file, named (ADD FILE, 100 at a
  // time) and generated as one complete sequence into out.
  bool package(const std::string &out) {
    dbgc *ctx = h.ctx;
    uint64_t one = 1, id = 0;
    uint32_t seq = 0;
    bool ok = ctx && dbgpCreatePackage(ctx, &id, 1) && dbgpAddIncidents(ctx, id, &one, 1, 0);
    for (size_t at = 0; ok && at < paths.size(); at += 100) {
      std::vector<const char *> v;
      for (size_t i = at; i < paths.size() && i < at + 100; ++i) v.push_back(paths[i].c_str());
      ok = dbgpAddFileNames(ctx, id, v.data(), uint16_t(v.size()));
    }
    ok = ok && mkdir(out.c_str(), 0750) == 0 && dbgpGeneratePackage(ctx, id, 0, out.c_str(), &seq);
    if (!ok && ctx) fprintf(stderr, "packaging failed:\n%s\n", error_stack(ctx).c_str());
    return ok;
  }
};

// The archive of a package of an incident and n small files, generated
// into the archive directory: its path, or empty. One kept from an earlier
// run is taken as it is.
std::string make_archive(long n) {
  std::string kept = archive_in(g_archives + "/" + std::to_string(n));
  if (!kept.empty()) return kept;
  Tree t(n);
  std::string out = g_archives + "/" + std::to_string(n);
  return t.package(out) ? archive_in(out) : "";
}

// The context that unpacks; it goes while an archive is made.
std::optional<relbench::Home> g_unpacker;

relbench::Home *unpacker() {
  if (!g_unpacker) g_unpacker.emplace("dbgpu");
  return g_unpacker->ctx ? &*g_unpacker : nullptr;
}

// The archive of n members, made at its first use (outside the timing).
const std::string &archive_of(long n) {
  auto it = g_archive.find(n);
  if (it != g_archive.end()) return it->second;
  g_unpacker.reset();
  return g_archive[n] = make_archive(n);
}

size_t regular_files(const std::string &dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto &e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().string().find("/trace/rec_") != std::string::npos) ++n;
  return n;
}

// A fresh, empty directory in the unpacking context's base.
std::string fresh(const char *stem) {
  static int n = 0;
  std::string d = unpacker()->base + "/" + stem + "_" + std::to_string(++n);
  mkdir(d.c_str(), 0750);
  return d;
}

// Times one unpack per iteration into a fresh directory, then checks that
// every member arrived; `run` gives "" or what failed.
template <class Run>
void timed_unpacks(benchmark::State &state, const char *stem, Run run) {
  const std::string &archive = archive_of(state.range(0));
  relbench::Home *u = archive.empty() ? nullptr : unpacker();
  if (!u) return state.SkipWithError("no package");
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = fresh(stem);
    // The archive and what the last round wrote and removed on disk, so
    // that neither side pays for the other's writeback.
    sync();
    state.ResumeTiming();
    std::string failed = run(u->ctx, archive, dir);
    state.PauseTiming();
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    if (regular_files(dir) != size_t(state.range(0))) return state.SkipWithError("files missing");
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::string unpack_failed(dbgc *ctx) {
  fprintf(stderr, "unpack failed:\n%s\n", error_stack(ctx).c_str());
  return "unpack failed";
}

void BM_unpack_package(benchmark::State &state) {
  timed_unpacks(state, "unpack", [](dbgc *ctx, const std::string &archive, const std::string &dir) {
    // Marks for `strace -f`: the calls between them are the unpack's.
    access("/quill-bench-unpack-begin", F_OK);
    int ok = dbgpUnpackPackage(ctx, archive.c_str(), dir.c_str(), 0);
    access("/quill-bench-unpack-end", F_OK);
    return ok ? std::string() : unpack_failed(ctx);
  });
}

// The archive's part of an unpack: its members checked, staged and moved
// below an empty directory, every member but "metadata.xml".
void BM_unpack_archive(benchmark::State &state) {
  timed_unpacks(state, "archive", [](dbgc *ctx, const std::string &archive, const std::string &dir) {
    int err = dbgc_protect(ctx, [&] { dbgpaUnpack(ctx, archive.c_str(), dir.c_str()); });
    return err ? unpack_failed(ctx) : std::string();
  });
}

// The same archive extracted by unzip alone, as a user would by hand.
void BM_unzip_alone(benchmark::State &state) {
  timed_unpacks(state, "unzip", [](dbgc *, const std::string &archive, const std::string &dir) {
    pid_t pid = fork();
    if (pid == 0) {
      execlp("unzip", "unzip", "-qq", "-o", archive.c_str(), "-d", dir.c_str(), "-x", "metadata.xml",
             static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status == 0 ? std::string() : std::string("unzip failed");
  });
}

}  // namespace

// Naming n small files into a package and generating it: the time per
// file should stay flat from 2,500 to 50,000.
void BM_generate_package(benchmark::State &state) {
  g_unpacker.reset();
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<Tree>(state.range(0));
    std::string out = t->h.base + "/gen_" + std::to_string(++round);
    state.ResumeTiming();
    if (!t->package(out)) return state.SkipWithError("packaging failed");
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_generate_package)->Arg(2500)->Arg(10000)->Arg(20000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unpack_package)->Arg(10000)->Arg(20000)->Arg(30000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unpack_archive)->Arg(10000)->Arg(20000)->Arg(30000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unzip_alone)->Arg(10000)->Arg(20000)->Arg(30000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Making the 50,000 takes a while: QUILL_BENCH_ARCHIVES names a
  // directory that keeps the archives for the next run.
  const char *keep = getenv("QUILL_BENCH_ARCHIVES");
  g_archives = keep ? keep : relbench::bench_dir("dbgpuzip");
  if (g_archives.empty() || (keep && mkdir(keep, 0750) != 0 && errno != EEXIST)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  g_unpacker.reset();
  benchmark::Shutdown();
  std::error_code ec;
  if (!keep) fs::remove_all(g_archives, ec);
  return 0;
}
