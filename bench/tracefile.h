// One trace file for the trace readers' benchmarks: a context on a fresh
// base, "bench.trc" written by the caller's loop until it holds
// QUILL_BENCH_TRACE_MB MiB (default 1024), and the plain parser's pass
// over it, the reference the other readers are measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgtp.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"

namespace tracebench {

struct TraceFile {
  dbgc *ctx = nullptr;
  std::string base, path;
  uint64_t bytes = 0;
  // tmpl: the base's mkdtemp template. write(ctx, i) writes the i-th run
  // of records; the file's size is read after every `every` runs.
  template <class Write>
  TraceFile(const char *tmpl, uint32_t every, Write write) {
    std::string t = tmpl;
    base = mkdtemp(t.data()) ? t : "";
    if (base.empty() || dbgc_new_diagctx(7, &ctx) || dbgc_iset_hvd_par(7, ctx, base.c_str(), 1, "prod", "inst") ||
        dbgc_iset_hvd_enable(7, ctx, 1, nullptr) || dbgc_init_all(7, ctx)) {
      ctx = nullptr;
      return;
    }
    const char *mb = std::getenv("QUILL_BENCH_TRACE_MB");
    uint64_t want = uint64_t(mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
    dbgtfFile w{};
    dbgtfdFileInit(ctx, &w, nullptr, "bench.trc", 0);
    dbgtfFilePush(ctx, &w);
    uint64_t pos = 0;
    for (uint32_t i = 0; pos < want; i++) {
      write(ctx, i);
      if (i % every == 0) dbgtfFileTell(ctx, &w, DBGTF_CH_DATA, &pos);
    }
    char buf[600];
    dbgtfdFileGetName(ctx, &w, buf, sizeof buf, 0);
    path = buf;
    dbgtfFile *out;
    dbgtfFilePop(ctx, &out);
    w.cbk_dbgtfFile(ctx, &w, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) bytes = uint64_t(st.st_size);
  }
  ~TraceFile() {
    if (ctx) dbgc_rls_diagctx(7, &ctx);
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
  TraceFile(const TraceFile &) = delete;
  TraceFile &operator=(const TraceFile &) = delete;
};

// Full passes of the plain parser over the file.
inline void plain_parser(benchmark::State &state, TraceFile &e) {
  if (!e.ctx) {
    state.SkipWithError("no context");
    return;
  }
  uint64_t recs = 0;
  for (auto _ : state) {
    dbgtfFile r{};
    dbgtfdFileInit(e.ctx, &r, nullptr, "bench.trc", 0);
    auto *p = static_cast<dbgtp_ctx *>(kghalf(e.ctx->gp, e.ctx->heap, sizeof(dbgtp_ctx), 1, 0, "bench parser"));
    dbgtpCtxInit(e.ctx, p, e.ctx->heap);
    dbgtpAddFile(e.ctx, p, &r);
    dbgte_rec *rec;
    uint64_t n = 0;
    while (dbgtpFetchIter(e.ctx, p, &rec) == 1) n++;
    benchmark::DoNotOptimize(n);
    recs += n;
    dbgtpCtxTerm(e.ctx, p);
    kghfrf(e.ctx->gp, e.ctx->heap, p, "bench parser");
    r.cbk_dbgtfFile(e.ctx, &r, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  }
  state.SetBytesProcessed(int64_t(e.bytes * state.iterations()));
  state.counters["records/s"] = benchmark::Counter(double(recs), benchmark::Counter::kIsRate);
}

}  // namespace tracebench
