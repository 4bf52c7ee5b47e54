// The time-ordered merge: records per second of a merge of F trace files
// of R records each (their times interleaved) plus an alert log of A
// messages, against "sort -m" over the same records written one per line
// with their time stamps in front (what a user would try with the text).
// The ratio of the two items-per-second figures is the merge's cost
// against the peer; the merge's time per item is the cost per advance.
// Sizes: QUILL_BENCH_MERGE_FILES (64), QUILL_BENCH_MERGE_RECS (100000),
// QUILL_BENCH_MERGE_ALERTS (100000).
//
//   build/bench/bench_dbgtm --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/repository/alert/dbgrl.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgtm.h"
#include "kernel/kge.h"
#include "platform/runtime/slrt.h"

extern char **environ;

namespace {

// The start of the year 2000 as nanoseconds since 1970, written as microseconds times 1000.
constexpr uint64_t kEpoch2000ns = 946684800000000ull * 1000;
// The simulated time, in microseconds after that start. At 1000000 the clock reads one second past
// it.
uint64_t g_us = 0;
uint64_t benchClock() { return kEpoch2000ns + g_us * 1000; }

// An unset variable gives the default, but text that is not a number gives 0, as strtoull does.
uint64_t envNum(const char *name, uint64_t dflt) {
  const char *v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : dflt;
}

struct Env {
  dbgc *ctx = nullptr;
  std::string base, traceDir, home, textDir;
  uint64_t files = envNum("QUILL_BENCH_MERGE_FILES", 64), recs = envNum("QUILL_BENCH_MERGE_RECS", 100000),
           alerts = envNum("QUILL_BENCH_MERGE_ALERTS", 100000);
  Env() {
    char t[] = "/tmp/dbgtm_bench_XXXXXX";
    base = mkdtemp(t) ? t : "";
    if (base.empty() || dbgc_new_diagctx(7, &ctx) || dbgc_iset_hvd_par(7, ctx, base.c_str(), 1, "prod", "inst") ||
        dbgc_iset_hvd_enable(7, ctx, 1, nullptr) || dbgc_init_all(7, ctx)) {
      // A null ctx is how the benchmarks learn that the set-up failed.
      ctx = nullptr;
      return;
    }
    home = dbgr_cur_home(ctx)->homedir;
    textDir = base + "/text";
    std::filesystem::create_directories(textDir);
    // From here until the old clock is put back, records are stamped with the times set in g_us.
    slrt_clock_fn old = slrt_set_clock(SLRT_CLOCK_REALTIME, benchClock);
    // Each round has one microsecond slot per trace file and one more for the alert log: with 64
    // files, slots 0 to 63 and 64.
    const uint64_t step = files + 1;
    for (uint64_t f = 0; f < files; f++) {
      std::string name = "m" + std::to_string(f) + ".trc";
      FILE *txt = std::fopen((textDir + "/" + std::to_string(f)).c_str(), "w");
      dbgtfFile w{};
      g_us = 1000000 + f;
      dbgtfdFileInit(ctx, &w, nullptr, name.c_str(), 0);
      dbgtfFilePush(ctx, &w);
      for (uint64_t k = 0; k < recs; k++) {
        // Times rise within a file, as a merge needs of its inputs, and no two files share one.
        // With 64 files, record 2 of file 3 falls at 1000000 + 2 * 65 + 3 = 1000133.
        g_us = 1000000 + k * step + f;
        dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_FRESHTS, 0, "fn", nullptr,
                    DBGT_TEXT("file %u record %u\n"), 2, DBGA_UB4, uint32_t(f), DBGA_UB4, uint32_t(k));
        // The zero padding to 20 digits makes text order the same as time order, which sort -m
        // depends on.
        if (txt) std::fprintf(txt, "%020llu file %u record %u\n", (unsigned long long)g_us, unsigned(f), unsigned(k));
      }
      char buf[600];
      // Asked for while the file is still open. The directory part is kept for BM_Merge, which
      // adds the files by name.
      dbgtfdFileGetName(ctx, &w, buf, sizeof buf, 0);
      traceDir = std::string(buf).substr(0, std::string(buf).rfind('/'));
      dbgtfFile *out;
      // w is local to this pass, so it must leave the context's stack of files before it goes out
      // of scope.
      dbgtfFilePop(ctx, &out);
      w.cbk_dbgtfFile(ctx, &w, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
      if (txt) std::fclose(txt);
    }
    FILE *txt = std::fopen((textDir + "/alert").c_str(), "w");
    for (uint64_t k = 0; k < alerts; k++) {
      // Spreads the messages over the time span of the records. With the default sizes, message 1
      // falls at 1000000 + 65 + 64 = 1000129, just after record 1 of the last file at 1000128.
      // Multiplying before dividing keeps the spacing exact when the sizes don't divide evenly.
      g_us = 1000000 + k * step * recs / (alerts ? alerts : 1) + files;
      std::string text = "alert message " + std::to_string(k);
      dbgrlWriteAlertText(ctx, nullptr, text.data(), uint32_t(text.size()));
      if (txt) std::fprintf(txt, "%020llu %s\n", (unsigned long long)g_us, text.c_str());
    }
    // With no alerts the file exists but is empty, so the sort command can always name it.
    if (txt) std::fclose(txt);
    slrt_set_clock(SLRT_CLOCK_REALTIME, old);
  }
  ~Env() {
    // The context is released before the directory it works in is removed.
    if (ctx) dbgc_rls_diagctx(7, &ctx);
    if (!base.empty()) std::filesystem::remove_all(base);
  }
};

Env &env() {
  static Env e;
  return e;
}

void BM_Merge(benchmark::State &st) {
  Env &e = env();
  if (!e.ctx) {
    st.SkipWithError("no context");
    return;
  }
  uint64_t items = 0;
  for (auto _ : st) {
    // Built and torn down in each pass, so the time includes adding the files as well as the
    // merge.
    dbgtm_ctx m;
    if (!dbgtmCtxInit(e.ctx, &m, e.ctx->heap)) {
      st.SkipWithError("init");
      return;
    }
    pathinfo loc{};
    dbgrfspfa_set_pathinfo_fullpathalt(e.ctx, &loc, e.traceDir.c_str(), nullptr);
    for (uint64_t f = 0; f < e.files; f++)
      dbgtmAddTrcFileByName(e.ctx, &m, &loc, ("m" + std::to_string(f) + ".trc").c_str(), nullptr, DBGTM_ADD_RECS);
    if (e.alerts) dbgtmAddAlertByHome(e.ctx, &m, e.home.c_str(), nullptr);
    dbgtm_rec *r = nullptr;
    uint64_t n = 0;
    while (dbgtmGetNext(e.ctx, &m, &r)) n++;
    kgeres_where(e.ctx->gp, "bench");
    dbgtmCtxTerm(e.ctx, &m);
    // Counts the records the merge really returned, where the sort side computes its number from
    // the sizes.
    items += n;
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(int64_t(items));
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: sort -m over the text files, run by argument vector.
void BM_SortMerge(benchmark::State &st) {
  Env &e = env();
  if (!e.ctx) {
    st.SkipWithError("no context");
    return;
  }
  std::vector<std::string> args = {"sort", "-m"};
  for (uint64_t f = 0; f < e.files; f++) args.push_back(e.textDir + "/" + std::to_string(f));
  args.push_back(e.textDir + "/alert");
  std::vector<char *> argv;
  // These pointers go into the strings of args, so args must be complete by now and must not
  // change before the last spawn.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : st) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Sends the output to /dev/null, so writing the result costs next to nothing.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "sort", &fa, nullptr, argv.data(), environ) != 0) {
      st.SkipWithError("sort");
      return;
    }
    int status = 0;
    // Waits for the child, so each pass covers the complete sort.
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(e.files * e.recs + e.alerts));
}
// Wall-clock time is needed because the work happens in a child process, whose CPU time the
// benchmark's own does not include.
BENCHMARK(BM_SortMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
