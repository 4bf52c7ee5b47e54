// The frame context's push and pop pair, on and off, against a plain vector
// of the same records; and a relation scan of 20,000 rows with a 1 %
// predicate (every fetch pushes and pops the relation handle) with the
// frame context on and off. QUILL_BENCH_DIR names a directory on a real
// disk (default /var/tmp).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/relbench.h"
#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgec.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"

namespace {

constexpr int kRows = 20000;
const char kLoc[] = "FILE:bench LINE:1 FUNCTION:bench() ID:dbgec*";

struct Rel : relbench::Home {
  bool ok = false;
  Rel() : Home("dbgec_bench") {
    if (!ctx) return;
    ok = relbench::fill_row_relation(ctx, "BENCHFC", relbench::make_rows(kRows, 41, 100));
  }
};
Rel &rel() {
  static Rel r;
  return r;
}

// Switches the frame context off for the life of the object.
struct Off {
  dbgc *ctx;
  explicit Off(dbgc *c, bool off) : ctx(off ? c : nullptr) {
    if (ctx) ctx->flags &= ~uint32_t(DBGC_FLG_FCFC);
  }
  ~Off() {
    if (ctx) ctx->flags |= DBGC_FLG_FCFC;
  }
};

void BM_PushPop(benchmark::State &state) {
  Rel &r = rel();
  if (!r.ctx || !dbgecIsOn(r.ctx)) return state.SkipWithError("no frame context");
  Off off(r.ctx, state.range(0) == 0);
  int obj = 0;
  for (auto _ : state) {
    uint64_t id = 0;
    dbgecPushPtr_int(r.ctx, 0x1060019, &obj, kLoc, &id);
    dbgecPop(r.ctx, id);
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) ? "on" : "off");
}
BENCHMARK(BM_PushPop)->Arg(1)->Arg(0);

void BM_VectorPushPop(benchmark::State &state) {
  std::vector<dbgecRec> v;
  v.reserve(1024);
  int obj = 0;
  for (auto _ : state) {
    dbgecRec rec{};
    rec.kind = DBGEC_KIND_PTR;
    rec.loc = kLoc;
    rec.attr = 0x1060019;
    rec.v.ptr = &obj;
    v.push_back(rec);
    benchmark::DoNotOptimize(v.data());
    if (v.back().loc == kLoc) v.pop_back();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VectorPushPop);

void BM_Scan(benchmark::State &state) {
  Rel &r = rel();
  if (!r.ok) return state.SkipWithError("set-up failed");
  Off off(r.ctx, state.range(0) == 0);
  dbgc *ctx = r.ctx;
  for (auto _ : state) {
    dbgrmmdrh *rh = nullptr;
    relbench::RowBufs b;
    bool ok = relbench::open_row_scan(ctx, "BENCHFC", DBGRMMD_READ, &rh, &b);
    if (!rh) return state.SkipWithError("open failed");
    ok = ok && dbgrmqmp_predicate(ctx, rh, "STATUS = 42", DBGRME_CANNED_NONE);
    int64_t n = ok ? relbench::fetch_rows(ctx, rh, [] { return true; }) : -1;
    ok = n >= 0 && ok;
    ok = relbench::close_row_scan(ctx, &rh) && ok;
    if (!ok) return state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetLabel(state.range(0) ? "on" : "off");
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
