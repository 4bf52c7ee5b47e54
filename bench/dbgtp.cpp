// Reading a trace file back: records per second and bytes per second of the
// trace parser over a trace file of the new format (mixed record sizes,
// written once by the trace writer), side by side with what a user would
// reach for over the same .trc: `grep -c ''` and a plain buffered line read.
// The file's size in MiB comes from QUILL_BENCH_TRACE_MB (default 1024).
//
//   build/bench/bench_dbgtp --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/tracefile.h"
#include "diag/trace/dbga.h"

extern char **environ;

namespace {

// Sizes from a few bytes to a few hundred, some records without arguments,
// some free text.
void write_flat(dbgc *ctx, uint32_t i) {
  static const std::string pad(600, 'x');
  static const char *const fns[] = {"read_block", "write_block", "scan_relation", "open_file", "close_file"};
  uint32_t n = (i * 2654435761u) % 37 == 0 ? 500 : (i * 40503u) % 160;
  if (i % 50 == 0) {
    dbgtfPutStrLen(ctx, "free text line between records\n", 31);
  } else if (i % 3 == 0) {
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, fns[i % 5], nullptr, DBGT_TEXT("plain record\n"), 0);
  } else {
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, fns[i % 5], nullptr, DBGT_TEXT("rec %u blk=%u %s\n"), 3,
                DBGA_UB4, i, DBGA_UB4, i * 7, DBGA_STR, pad.c_str() + (600 - n));
  }
}

using Env = tracebench::TraceFile;
Env &env() {
  static Env e("/tmp/dbgtp_bench_XXXXXX", 4096, write_flat);
  return e;
}

void BM_TraceParser(benchmark::State &state) { tracebench::plain_parser(state, env()); }
BENCHMARK(BM_TraceParser)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A plain buffered line read of the .trc.
void BM_LineRead(benchmark::State &state) {
  Env &e = env();
  uint64_t lines = 0;
  for (auto _ : state) {
    FILE *f = std::fopen(e.path.c_str(), "r");
    if (!f) {
      state.SkipWithError("open");
      return;
    }
    char *line = nullptr;
    size_t cap = 0;
    uint64_t n = 0;
    while (getline(&line, &cap, f) > 0) n++;
    std::free(line);
    std::fclose(f);
    lines += n;
  }
  state.SetBytesProcessed(int64_t(e.bytes * state.iterations()));
  state.counters["lines/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LineRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// grep -c '' over the .trc, run without a shell.
void BM_GrepCount(benchmark::State &state) {
  Env &e = env();
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char a0[] = "grep", a1[] = "-c", a2[] = "";
    char *argv[] = {a0, a1, a2, const_cast<char *>(e.path.c_str()), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "grep", &fa, nullptr, argv, environ) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      state.SkipWithError("spawn");
      return;
    }
    int st = 0;
    waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  state.SetBytesProcessed(int64_t(e.bytes * state.iterations()));
}
BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
