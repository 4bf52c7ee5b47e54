// skgoprint against fmt with compiled formats (and snprintf) on the kinds of
// lines traces and messages print, and the epoch time stamp against a bare
// clock read. fmt writes unbounded into the buffer, which is large enough:
// its fastest form, stricter than its bounded format_to_n.
#include "osd/skgo.h"
#include "osd/sl.h"

#include <benchmark/benchmark.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstdio>
#include <ctime>

namespace {

// Every formatter writes here. The fmt calls pass no size, so a longer line added to them must
// still fit in 512 bytes.
char buf[512];
// Volatile makes each pass load the arguments again, so the compiler cannot treat them as
// constants and fold the formatting away.
volatile uint32_t pid = 4242, tid = 3086;
volatile uint64_t addr = 0x7f3a12345678ull, seq = 123456789012ull;
// Here the pointer is volatile, not the characters: each use reloads the address.
const char *volatile fac = "DUD";
const char *volatile text = "relation HM_RUN opened for write";

void BM_skgoprint_ids(benchmark::State &st) {
  // After the format come the number of arguments and then a byte size before each value: two
  // arguments, 4 bytes for pid and 4 for tid. A changed format needs its count and sizes changed
  // with it.
  for (auto _ : st) benchmark::DoNotOptimize(skgoprint(buf, sizeof buf, "%u_%u", 2, 4, pid, 4, tid));
}
void BM_snprintf_ids(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "%u_%u", pid, tid));
}

void BM_fmt_ids(benchmark::State &st) {
  // format_to returns the end of the output, so subtracting buf gives the length, the counterpart
  // of snprintf's result. It writes no terminating NUL.
  for (auto _ : st) benchmark::DoNotOptimize(fmt::format_to(buf, FMT_COMPILE("{}_{}"), uint32_t(pid), uint32_t(tid)) - buf);
}

// Six size and value pairs: 8 for the pointers and 64-bit numbers, 4 for the ints. 48210 already
// fills the five digits of %05d, so the line starts "DUD-48210: ".
void BM_skgoprint_trace(benchmark::State &st) {
  for (auto _ : st)
    benchmark::DoNotOptimize(skgoprint(buf, sizeof buf, "%s-%05d: %s (seq %llu at 0x%llx, pid %d)\n", 6, 8,
                                       fac, 4, 48210, 8, text, 8, seq, 8, addr, 4, pid));
}
void BM_snprintf_trace(benchmark::State &st) {
  for (auto _ : st)
    benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "%s-%05d: %s (seq %llu at 0x%llx, pid %d)\n", fac, 48210,
                                      text, (unsigned long long)seq, (unsigned long long)addr, int(pid)));
}

// The casts copy the volatile variables into plain values, the types fmt has formatters for.
void BM_fmt_trace(benchmark::State &st) {
  for (auto _ : st)
    benchmark::DoNotOptimize(fmt::format_to(buf, FMT_COMPILE("{}-{:05}: {} (seq {} at 0x{:x}, pid {})\n"),
                                              (const char *)fac, 48210, (const char *)text, uint64_t(seq),
                                              uint64_t(addr), int(pid))
                             - buf);
}

void BM_skgoprint_padded(benchmark::State &st) {
  for (auto _ : st)
    benchmark::DoNotOptimize(skgoprint(buf, sizeof buf, "%-20s|%08x|%12lld|%.8s", 4, 8, text, 4, tid, 8,
                                       int64_t(-987654321), 8, text));
}
void BM_snprintf_padded(benchmark::State &st) {
  for (auto _ : st)
    benchmark::DoNotOptimize(
        snprintf(buf, sizeof buf, "%-20s|%08x|%12lld|%.8s", text, unsigned(tid), -987654321ll, text));
}

// Numbers align right by default in fmt, so {:12} pads on the left as %12lld does.
void BM_fmt_padded(benchmark::State &st) {
  for (auto _ : st)
    benchmark::DoNotOptimize(fmt::format_to(buf, FMT_COMPILE("{:<20}|{:08x}|{:12}|{:.8}"),
                                              (const char *)text, uint32_t(tid), int64_t(-987654321),
                                              (const char *)text)
                             - buf);
}

// Width 5 with two decimals turns 3.14159 into " 3.14", one space of padding.
void BM_skgoprint_float(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(skgoprint(buf, sizeof buf, "load %5.2f", 1, 8, 3.14159));
}
void BM_snprintf_float(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "load %5.2f", 3.14159));
}

void BM_fmt_float(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(fmt::format_to(buf, FMT_COMPILE("load {:5.2f}"), 3.14159) - buf);
}

// The general conversion at its default precision, served from the
// shortest digits.
volatile double ratio = 0.0123456789;
// The default precision is six significant digits, so the value prints as 0.0123457.
void BM_skgoprint_float_g(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(skgoprint(buf, sizeof buf, "ratio %g", 1, 8, double(ratio)));
}
void BM_snprintf_float_g(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "ratio %g", double(ratio)));
}
void BM_fmt_float_g(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(fmt::format_to(buf, FMT_COMPILE("ratio {:g}"), double(ratio)) - buf);
}

void BM_skgstmGetEpochTs(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(skgstmGetEpochTs());
}
// The baseline for the time stamp. Passing ts to DoNotOptimize keeps the filled structure alive,
// since nothing else reads it.
void BM_clock_gettime(benchmark::State &st) {
  for (auto _ : st) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    benchmark::DoNotOptimize(ts);
  }
}

// Registered peer by peer, so that rivals for the same line stand together in the report.
BENCHMARK(BM_skgoprint_ids);
BENCHMARK(BM_snprintf_ids);
BENCHMARK(BM_fmt_ids);
BENCHMARK(BM_skgoprint_trace);
BENCHMARK(BM_snprintf_trace);
BENCHMARK(BM_fmt_trace);
BENCHMARK(BM_skgoprint_padded);
BENCHMARK(BM_snprintf_padded);
BENCHMARK(BM_fmt_padded);
BENCHMARK(BM_skgoprint_float);
BENCHMARK(BM_snprintf_float);
BENCHMARK(BM_fmt_float);
BENCHMARK(BM_skgoprint_float_g);
BENCHMARK(BM_snprintf_float_g);
BENCHMARK(BM_fmt_float_g);
BENCHMARK(BM_skgstmGetEpochTs);
BENCHMARK(BM_clock_gettime);

}  // namespace

BENCHMARK_MAIN();
