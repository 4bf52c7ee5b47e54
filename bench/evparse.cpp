// Event-specification parsing: the lexer alone, and the whole parse of
// typical setting texts (store routines that accept everything, so that the
// figure is the language's own cost).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "diag/core/dbgdp.h"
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

}  // namespace

BENCHMARK_MAIN();
