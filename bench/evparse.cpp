// Event-setting parsing: the lexer alone, the whole parse of typical
// setting texts (store routines that accept everything, so that the figure
// is the language's own cost), and parse-and-apply of setting texts on a
// diagnostic context's event group.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgdp.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/core/dbgdpsm.h"
#include "diag/core/qcpl.h"

namespace {

const char *const kTexts[] = {
    "trace[diag_events] disk=high",
    "10046 trace name context forever, level 12",
    "sql_trace [sql: sql_id=g3yc1js3g2689 | sql_id=7ujay4u33g337] wait=true, plan_stat=never",
    "942 {process: 14534} incident(table_missing)",
};

int ok(dbgdPrsCtx *) { return 1; }
int okOn(dbgdPrsCtx *, int) { return 1; }
int okNum(dbgdPrsCtx *, const char *) { return 1; }
int okName(dbgdPrsCtx *, const char *, const char *, const void **def, dbgdpNodeRoom *) {
  static const int row = 0;
  *def = &row;
  return 1;
}
int okTargets(dbgdPrsCtx *, const void *, dbgdpLstHd *) { return 1; }
int okDef(dbgdPrsCtx *, const void *) { return 1; }
uint32_t allKinds(const void *) { return 0x104; }
const char *noName(const void *) { return ""; }
const dbgdpStoreTab kAccept = {okOn, okNum, okName, okTargets, okDef, okDef, ok, ok, allKinds, noName};

// A stand-alone context whose kernel context serves the calls made
// without a diagnostic context (heaps and error stack).
struct Runtime {
  dbgc *ctx = nullptr;
  Runtime() {
    if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par(5, ctx, "/tmp/evparse_bench", 1, "prod", "inst") ||
        dbgc_init_all(5, ctx))
      ctx = nullptr;
    dbgdpsmSetKgsmp(ctx ? ctx->gp : nullptr);
  }
  ~Runtime() {
    dbgdpsmSetKgsmp(nullptr);
    if (ctx) dbgc_rls_diagctx(5, &ctx);
  }
};

void BM_Lexer(benchmark::State &state) {
  const std::string text = kTexts[state.range(0)];
  lxlhd lang;
  lxhLaToId("AMERICAN_AMERICA.US7ASCII", 0, &lang, 0, nullptr);
  qcplspc spc[2] = {{"|", 1}, {"@", 1}};
  qcplLexer lx;
  for (auto _ : state) {
    qcplits_lx(nullptr, &lx, text.c_str(), uint32_t(text.size()), &lang, nullptr, spc);
    while (qcplgte(nullptr, &lx) == 0 && lx.code_qcplLexer != QCPL_EOT) {
    }
    benchmark::DoNotOptimize(lx.code_qcplLexer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lexer)->DenseRange(0, 3);

void BM_Parse(benchmark::State &state) {
  const std::string text = kTexts[state.range(0)];
  Runtime rt;
  if (!rt.ctx) {
    state.SkipWithError("no diagnostic context");
    return;
  }
  void *heap = dbgdpsmHeapNew(nullptr, nullptr, "bench heap");
  dbgdPrsCtx *pc = nullptr;
  dbgdpInitPrsCtx(nullptr, &pc, heap, nullptr, nullptr, nullptr, 0);
  dbgdpSetStoreTab(&kAccept);
  for (auto _ : state) {
    int r = dbgdpParseEvent(nullptr, pc, text.data(), uint32_t(text.size()));
    if (!r) state.SkipWithError("text not parsed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  dbgdpSetStoreTab(nullptr);
  dbgdpFreePrsCtx(nullptr, &pc);
  dbgdpsmHeapFree(nullptr, nullptr, &heap);
}
BENCHMARK(BM_Parse)->DenseRange(0, 3);

// Settings applied to the context's active group; each text replaces the
// setting the previous iteration made, so the group stays the same size.
// Tracing diag_events also traces every later parse (the second text).
const char *const kApply[] = {
    "trace[diag_fmwk] disk=high",
    "trace[diag_events] disk=high",
    "10046 trace name context forever, level 12",
};

int errNumbers(dbgc *, const char *name, uint32_t num, uint32_t *gid, uint64_t *target) {
  if (name) return 0;
  *gid = 0x4160001;
  *target = num;
  return 1;
}

void BM_ParseAndApply(benchmark::State &state) {
  const std::string text = kApply[state.range(0)];
  dbgc *ctx = nullptr;
  if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par(5, ctx, "/tmp/evparse_bench", 1, "prod", "inst") ||
      dbgc_init_all(5, ctx)) {
    state.SkipWithError("no diagnostic context");
    return;
  }
  dbgdPrsCtx *h = nullptr;
  dbgdInitParseCbks(ctx, &h, nullptr, errNumbers, nullptr);
  for (auto _ : state) {
    int r = dbgdParseCmdDiag(ctx, h, text.data(), uint32_t(text.size()), nullptr);
    if (!r) state.SkipWithError("text not applied");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  if (dbgdGetNumEvents(dbgdGetActiveEventGrp(ctx)) != 1) state.SkipWithError("settings not replaced");
  dbgdEndParse(ctx, &h);
  dbgc_rls_diagctx(5, &ctx);
}
BENCHMARK(BM_ParseAndApply)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
