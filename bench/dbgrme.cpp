// Predicate evaluation per row: integer =, case-blind TEXT =, LIKE and
// regexp_like through compiled predicates, against the same tests written
// in plain C++ (an integer compare, a case-blind compare, fnmatch, and a
// pattern compiled once with regcomp and run with regexec per row). Both
// sides read the same rows, cycled from a small table.
#include <benchmark/benchmark.h>

#include <fnmatch.h>
#include <regex.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/repository/engine/dbgrme.h"

namespace {

// A zero length marks a null column: the plain tests check lu8 or lt against 0 before they look at
// the value.
struct Row {
  uint64_t u8;
  char t[32];
  int16_t lu8 = 8, lt = 0;
  char flag = 'T';
  int16_t lflag = 1;
};

const char *const kWords[] = {"incident_1042", "Problem_Key_7", "alert log", "INCIDENT_9", "trace file 12",
                              "incident_77", "health check", "Incident_5"};
// Must stay a power of two, because the loops pick a row with i & (kRows - 1), and must not exceed
// the number of words, because fill() indexes kWords with it.
constexpr int kRows = 8;
Row g_rows[kRows];
// The one row under test. Its address never changes, so a predicate compiled once against its
// fields sees each new row as soon as it is copied in here.
Row g_cur;

void fill() {
  for (int i = 0; i < kRows; ++i) {
    // Gives 0, 7, 14 up to 49, so "u8 = 21" holds for row 3 alone, one row in eight.
    g_rows[i].u8 = uint64_t(i * 7);
    // The longest word has 13 characters, so it fits the 32-byte buffer with its terminator.
    strcpy(g_rows[i].t, kWords[i]);
    g_rows[i].lt = int16_t(strlen(kWords[i]));
  }
}

// Resolves a column name to addresses inside g_cur, together with width and type. An unknown name
// sets DBGRME_EF_UNRES and leaves the other outputs untouched.
void nameCb(dbgc *, const char *name, void *, void **data, int16_t **lenp, int16_t *width, uint32_t *type,
            uint32_t *flags, int16_t *) {
  if (!strcmp(name, "u8")) {
    *data = &g_cur.u8, *lenp = &g_cur.lu8, *width = 8, *type = DBGRM_T_UB8;
  } else if (!strcmp(name, "t")) {
    *data = g_cur.t, *lenp = &g_cur.lt, *width = 32, *type = DBGRM_T_TEXT;
  } else if (!strcmp(name, "flag")) {
    *data = &g_cur.flag, *lenp = &g_cur.lflag, *width = 1, *type = DBGRM_T_BOOL;
  } else {
    *flags |= DBGRME_EF_UNRES;
  }
}

struct Runtime {
  dbgc *ctx = nullptr;
  std::string dir;
  Runtime() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/benchdbgrmeXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par(5, ctx, tmpl, 1, "prod", "inst") || dbgc_init_all(5, ctx))
      abort();
    fill();
  }
  ~Runtime() { rmdir(dir.c_str()); }
};
Runtime &rt() {
  // Built on the first call and shared by all the benchmarks after it.
  static Runtime r;
  return r;
}

void evalPred(benchmark::State &state, const char *text) {
  dbgc *ctx = rt().ctx;
  dbgrmepst *st = nullptr;
  // Compiled before the timed loop, so only evaluation is measured.
  if (!dbgrme_predicate(ctx, &st, text, nameCb, nullptr, DBGRME_CANNED_NONE)) {
    state.SkipWithError("compile failed");
    return;
  }
  uint64_t hits = 0;
  int i = 0;
  for (auto _ : state) {
    // The row copy is inside the timed loop here and in plain(), so both sides pay for it equally.
    g_cur = g_rows[i++ & (kRows - 1)];
    uint32_t r = 0;
    dbgrme_eval(ctx, st, &r);
    hits += r;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations()));
  dbgrme_delete_predicate(ctx, &st);
}

template <class F>
void plain(benchmark::State &state, F &&test) {
  // Called for its side effect: it fills g_rows. Without it, a plain benchmark run alone through a
  // filter would test only empty rows.
  rt();
  uint64_t hits = 0;
  int i = 0;
  for (auto _ : state) {
    g_cur = g_rows[i++ & (kRows - 1)];
    // Forces the copied row into memory, so the compiler can't fold the test from the source
    // table.
    benchmark::DoNotOptimize(g_cur);
    hits += test(g_cur) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_IntEq_Dbgrme(benchmark::State &s) { evalPred(s, "u8 = 21"); }
void BM_IntEq_Plain(benchmark::State &s) {
  plain(s, [](const Row &r) { return r.lu8 != 0 && r.u8 == 21; });
}
void BM_TextEq_Dbgrme(benchmark::State &s) { evalPred(s, "t = 'INCIDENT_77'"); }
void BM_TextEq_Plain(benchmark::State &s) {
  // The length test comes first, so the case-blind compare runs only for 11-character words.
  // "incident_77" passes both.
  plain(s, [](const Row &r) { return r.lt == 11 && strncasecmp(r.t, "INCIDENT_77", 11) == 0; });
}
void BM_Like_Dbgrme(benchmark::State &s) { evalPred(s, "t like 'incident%7'"); }
void BM_Like_Plain(benchmark::State &s) {
  plain(s, [](const Row &r) { return r.lt != 0 && fnmatch("incident*7", r.t, 0) == 0; });
}
// flag is 'T' in each row, so comparing the result with it keeps the rows that match the pattern.
void BM_Regexp_Dbgrme(benchmark::State &s) { evalPred(s, "regexp_like(t, '^inc.*[0-9]+$') = flag"); }
void BM_Regexp_Plain(benchmark::State &s) {
  regex_t re;
  regcomp(&re, "^inc.*[0-9]+$", REG_EXTENDED | REG_NOSUB);
  plain(s, [&](const Row &r) {
    regmatch_t m[1];
    // With REG_STARTEND, m[0] is an input: it bounds the text to bytes 0 to lt, so regexec need
    // not look for the terminator. "incident_77" gives the range 0 to 11.
    m[0].rm_so = 0;
    m[0].rm_eo = r.lt;
    return r.lt != 0 && regexec(&re, r.t, 1, m, REG_STARTEND) == 0;
  });
  regfree(&re);
}

BENCHMARK(BM_IntEq_Dbgrme);
BENCHMARK(BM_IntEq_Plain);
BENCHMARK(BM_TextEq_Dbgrme);
BENCHMARK(BM_TextEq_Plain);
BENCHMARK(BM_Like_Dbgrme);
BENCHMARK(BM_Like_Plain);
BENCHMARK(BM_Regexp_Dbgrme);
BENCHMARK(BM_Regexp_Plain);

}  // namespace

BENCHMARK_MAIN();
