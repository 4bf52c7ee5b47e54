// The tracing self-tests' byte-count filler (test 17: a numbered record and
// a free-text line per 20 bytes counted) writing 100,000,000 bytes into the
// default trace file, against the same lines written with fprintf and with
// spdlog's basic file sink. Bytes per second are the counted bytes.
//
//   build/bench/bench_dbgtu --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag/core/dbgc.h"
#include "selftest/dbgtu.h"

namespace {

// The same count twice: BM_Filler hands it to dbgtuBasic as text, while the loops and the byte
// rates use the number. Change both together.
constexpr uint64_t kBytes = 100000000;
constexpr const char *kBytesText = "100000000";

struct Ctx {
  dbgc *ctx = nullptr;
  std::string base;
  Ctx() {
    // mkdtemp writes the new name into its argument, so the template has to be a writable array.
    // The calls after it run left to right and stop at the first non-zero result, which leaves ctx
    // null for BM_Filler to test.
    char t[] = "/tmp/dbgtu_bench_XXXXXX";
    base = mkdtemp(t) ? t : "";
    if (dbgc_new_diagctx(7, &ctx) || dbgc_iset_hvd_par(7, ctx, base.c_str(), 1, "prod", "inst") ||
        dbgc_iset_hvd_enable(7, ctx, 1, nullptr) || dbgc_init_all(7, ctx))
      ctx = nullptr;
  }
  ~Ctx() {
    if (ctx) dbgc_rls_diagctx(7, &ctx);
    std::string cmd = "rm -rf '" + base + "'";
    if (std::system(cmd.c_str()) != 0) base.clear();
  }
};
// Built on first use and shared, so the two peers write their files under the same temporary
// directory as the context's base.
Ctx &env() {
  static Ctx c;
  return c;
}
void discard(const char *) {}

void BM_Filler(benchmark::State &state) {
  Ctx &c = env();
  if (!c.ctx) {
    state.SkipWithError("no context");
    return;
  }
  for (auto _ : state) {
    dbgtuBasic(c.ctx, discard, 17, kBytesText, nullptr, nullptr);
    // The test 18 call runs with the clock stopped, so just the filler is timed.
    state.PauseTiming();
    dbgtuBasic(c.ctx, discard, 18, "all", nullptr, nullptr);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_Filler)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Fprintf(benchmark::State &state) {
  std::string path = env().base + "/fprintf.txt";
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "w");
    uint32_t r = 1;
    // Each pass counts 20 bytes: seven digits and " : " make 10, the text with its newline 10
    // more. That gives 5,000,000 passes, and r ends at 5,000,001, still within seven digits.
    for (uint64_t n = 0; n < kBytes; n += 20) {
      std::fprintf(f, "%-7u : ", ++r);
      std::fputs("123456789\n", f);
    }
    std::fclose(f);
    unlink(path.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_Fprintf)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Spdlog(benchmark::State &state) {
  std::string path = env().base + "/spdlog.txt";
  for (auto _ : state) {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(path, true);
    spdlog::logger log("bench", sink);
    // Just the message, without the time, level and logger name of the default pattern.
    log.set_pattern("%v");
    uint32_t r = 1;
    for (uint64_t n = 0; n < kBytes; n += 20) {
      log.info("{:<7} : ", ++r);
      log.info("123456789");
    }
    log.flush();
    unlink(path.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_Spdlog)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
