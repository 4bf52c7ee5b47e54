// Trace files: formatted records written through a trace point to a trace
// file (the text and its metadata entry, both handed to the system before
// the call returns), against the same lines written with fprintf to a FILE*
// (with and without a flush per line), with spdlog's basic file sink flushed
// on every record, and against the floor of the trace file's own rules: the
// same text formatted by snprintf and two write calls.
//
// Each benchmark also reports the user and system CPU time it spent per
// record (usr_ns, sys_ns), which tells formatting from system calls.
//
// Run with repetitions interleaved, e.g.
//   build/bench/bench_dbgtf --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"

namespace {

// User and system CPU time of this thread, in ns.
struct Cpu {
  double usr = 0, sys = 0;
  static Cpu now() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return {ru.ru_utime.tv_sec * 1e9 + ru.ru_utime.tv_usec * 1e3, ru.ru_stime.tv_sec * 1e9 + ru.ru_stime.tv_usec * 1e3};
  }
};
// Reports the CPU time per item spent in and out of the kernel.
struct CpuSplit {
  benchmark::State &state;
  Cpu start = Cpu::now();
  explicit CpuSplit(benchmark::State &s) : state(s) {}
  ~CpuSplit() {
    Cpu end = Cpu::now();
    double n = double(state.iterations() ? state.iterations() : 1);
    state.counters["usr_ns"] = (end.usr - start.usr) / n;
    state.counters["sys_ns"] = (end.sys - start.sys) / n;
  }
};

struct Ctx {
  dbgc *ctx = nullptr;
  std::string base;
  dbgtfFile file{};
  Ctx() {
    char t[] = "/tmp/dbgtf_bench_XXXXXX";
    base = mkdtemp(t) ? t : "";
    if (dbgc_new_diagctx(7, &ctx) || dbgc_iset_hvd_par(7, ctx, base.c_str(), 1, "prod", "inst") ||
        dbgc_iset_hvd_enable(7, ctx, 1, nullptr) || dbgc_init_all(7, ctx)) {
      ctx = nullptr;
      return;
    }
    dbgtfdFileInit(ctx, &file, nullptr, "bench.trc", 0);
    dbgtfFilePush(ctx, &file);
  }
  ~Ctx() {
    if (!ctx) return;
    dbgtfFile *out;
    dbgtfFilePop(ctx, &out);
    file.cbk_dbgtfFile(ctx, &file, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    dbgc_rls_diagctx(7, &ctx);
    std::string cmd = "rm -rf '" + base + "'";
    if (std::system(cmd.c_str()) != 0) base.clear();
  }
};
Ctx &env() {
  static Ctx c;
  return c;
}

void BM_TraceFileRecord(benchmark::State &state) {
  Ctx &c = env();
  if (!c.ctx) {
    state.SkipWithError("no context");
    return;
  }
  uint32_t i = 0;
  if (c.file.type_dbgtfFile != DBGTF_TYPE_HVD) {
    state.SkipWithError("no repository");
    return;
  }
  CpuSplit cpu(state);
  for (auto _ : state) {
    dbgtTrc_int(c.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_P_COMP, 0, "bench", nullptr,
                DBGT_TEXT("record %u of the benchmark, value=%s\n"), 2, DBGA_UB4, i++, DBGA_STR, "something");
  }
  state.SetItemsProcessed(state.iterations());
  if (c.file.err_dbgtfFile) state.SkipWithError("the trace file failed");
}
BENCHMARK(BM_TraceFileRecord);

// Lines through fprintf into a file of the base, flushed after each when
// `flush` is set.
void fprintf_lines(benchmark::State &state, const char *file, bool flush) {
  Ctx &c = env();
  std::string path = c.base + "/" + file;
  FILE *f = std::fopen(path.c_str(), "a");
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  uint32_t i = 0;
  CpuSplit cpu(state);
  for (auto _ : state) {
    std::fprintf(f, "%s: record %u of the benchmark, value=%s\n", "diag_zrv", i++, "something");
    if (flush) std::fflush(f);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}

void BM_Fprintf(benchmark::State &state) { fprintf_lines(state, "fprintf.txt", false); }
BENCHMARK(BM_Fprintf);

// fprintf with a flush per line: what a reader of the file sees at once.
void BM_FprintfFlushed(benchmark::State &state) { fprintf_lines(state, "fprintf_flushed.txt", true); }
BENCHMARK(BM_FprintfFlushed);

void BM_SpdlogFlushEach(benchmark::State &state) {
  Ctx &c = env();
  auto log = spdlog::basic_logger_mt("bench_flush_each", c.base + "/spdlog.txt");
  log->set_pattern("%v");
  log->flush_on(spdlog::level::trace);
  uint32_t i = 0;
  CpuSplit cpu(state);
  for (auto _ : state) log->info("{}: record {} of the benchmark, value={}", "diag_zrv", i++, "something");
  spdlog::drop("bench_flush_each");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogFlushEach);

// The floor: the same line formatted by snprintf, then two writes: the
// text and a metadata entry of the length the trace file writes for most
// of these records (5 bytes; a time-stamp entry now and then is longer).
// Argument 1 adds the position read back after the text's write, which a
// trace file that other writers may share needs for the entry. Argument 2
// writes as the trace file does: files beside it, opened with its flags,
// each starting with a header of its length, so that the system's share
// differs in nothing but the bytes.
void BM_FormatAndTwoWrites(benchmark::State &state) {
  bool tell = state.range(0) == 1, same = state.range(0) == 2;
  Ctx &c = env();
  std::string dir = c.base;
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode = 0640;
  if (same) {
    char name[600];
    if (!c.ctx || !dbgtfdFileGetName(c.ctx, &c.file, name, sizeof name, DBGTFD_NAME_DIR)) {
      state.SkipWithError("no trace file");
      return;
    }
    dir = name;
    flags |= O_NONBLOCK | O_NOFOLLOW;
    mode = 0660;
  }
  int text = open((dir + "/floor.trc").c_str(), flags, mode);
  int meta = open((dir + "/floor.trm").c_str(), flags | (same ? O_TRUNC : 0), mode);
  if (text < 0 || meta < 0) {
    state.SkipWithError("no file");
    return;
  }
  bool ok = true;
  if (same) {
    char hdr[72];
    std::memset(hdr, 'h', sizeof hdr);
    hdr[sizeof hdr - 1] = '\n';
    ok &= write(text, hdr, sizeof hdr) == ssize_t(sizeof hdr);
    ok &= write(meta, hdr, 44) == 44;
  }
  char line[2048];
  static const char entry[] = "!0Ar\n";
  uint32_t i = 0;
  CpuSplit cpu(state);
  for (auto _ : state) {
    int n = std::snprintf(line, sizeof line, "%s: record %u of the benchmark, value=%s\n", "diag_zrv", i++,
                          "something");
    ok &= write(text, line, size_t(n)) == n;
    if (tell) ok &= lseek(text, 0, SEEK_CUR) > 0;
    ok &= write(meta, entry, sizeof entry - 1) == ssize_t(sizeof entry - 1);
  }
  close(text);
  close(meta);
  if (!ok) state.SkipWithError("a write failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatAndTwoWrites)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
