// Rows per second of the result formatter writing relation rows of six
// columns (two numbers, a time stamp, three texts) in the TEXT layout into
// a stream that drops its bytes, against SQLite stepping the same rows out
// of an in-memory table and printing each in column form (fixed widths, as
// its shell's column mode does) into the same kind of sink. Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/relbench.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvm.h"
#include "platform/nls/ldi.h"

namespace {

constexpr int kRows = 1000000;
uint64_t g_sink = 0;

// Leaves *count as it came in and returns 0; the bytes are counted and never looked at.
int nullWrite(kgsmp *, kghsrs_stream *, uint32_t *count, const void *) {
  g_sink += *count;
  return 0;
}
int nullType(kgsmp *, kghsrs_stream *) { return 98; }
// Filled by position, so the entries must keep the order of the members in kghsrs_cbk. Just the
// type and write entries are local.
const kghsrs_cbk kNull = {nullType, kghsrsnull_read, kghsrsnull_readcbk, kghsrsnull_readinto, nullWrite,
                          kghsrsnull_writecbk, kghsrsnull_writefrom, kghsrsnull_getptr, nullptr,
                          kghsrsnull_flush, kghsrsnull_close, kghsrsnull_bufsize, kghsrsnull_mark,
                          kghsrsnull_release, kghsrsnull_jump};

// Sixteen rows of values built before the timing starts and used by both benchmarks, so neither
// loop pays for making strings. Entry 3, for example, has id 1023757, status 3, "component_3",
// "DUD 48001 [problem key 39]" and 13 x's.
struct Source {
  uint64_t id[16];
  uint32_t status[16];
  ldidate ts;
  std::string a[16], b[16], c[16];
  Source() {
    // The same moment as the text literal in the SQLite insert below.
    LdiDateConstructN(&ts, 2026, 12, 16, 4, 30, 0, 0, nullptr, LDI_TSTZ);
    for (int i = 0; i < 16; ++i) {
      id[i] = 1000000 + uint64_t(i) * 7919;
      status[i] = uint32_t(i % 8);
      a[i] = "component_" + std::to_string(i);
      b[i] = "DUD 48001 [problem key " + std::to_string(i * 13) + "]";
      c[i] = std::string(size_t(10 + i), 'x');
    }
  }
};

void BM_quill_text_rows(benchmark::State &state) {
  relbench::Home home("dbgvcir");
  if (!home.ctx) return state.SkipWithError("no context");
  dbgc *ctx = home.ctx;
  Source src;
  kghsrs_stream out{0, &kNull};
  // Sized once here, because the next pointers set below point into the vector and would dangle if
  // it grew.
  std::vector<dbgvmcol> cols(6);
  const char *names[6] = {"INCIDENT_ID", "STATUS", "CREATE_TIME", "COMPONENT", "PROBLEM_KEY", "ECID"};
  uint32_t types[6] = {1, 3, 8, 9, 9, 9};
  uint16_t widths[6] = {8, 4, 20, 64, 550, 64};
  for (int i = 0; i < 6; ++i) {
    cols[i].name = names[i];
    cols[i].type = types[i];
    cols[i].width = widths[i];
    cols[i].next = i < 5 ? &cols[i + 1] : nullptr;
  }
  // One handle serves every row: it points at the head of the column list, and the row loop
  // changes just the value and vlen of the columns.
  dbgvmhdl h{};
  h.relname = "incident";
  h.first = &cols[0];
  for (auto _ : state) {
    dbgvcir_ctx rc;
    dbgvcir_init_ctx(ctx, &rc, DBGVCIR_MODE_TEXT, DBGVCIR_KIND_RELATION, 0, &out);
    // 59 is also the width the SQLite side prints its three text columns with; keep the two alike.
    dbgvcir_set_column_text(ctx, &rc, 59);
    for (int r = 0; r < kRows; ++r) {
      // The low four bits of r, so row 17 uses entry 1 again and each entry is written 62,500
      // times per pass.
      int k = r & 15;
      cols[0].value = &src.id[k], cols[0].vlen = 8;
      cols[1].value = &src.status[k], cols[1].vlen = 4;
      cols[2].value = &src.ts, cols[2].vlen = 20;
      // The texts differ in length from row to row, so vlen is set along with the pointer. The
      // pointers lead into src, which has to stay alive and unchanged while the rows are written.
      cols[3].value = src.a[k].data(), cols[3].vlen = uint16_t(src.a[k].size());
      cols[4].value = src.b[k].data(), cols[4].vlen = uint16_t(src.b[k].size());
      cols[5].value = src.c[k].data(), cols[5].vlen = uint16_t(src.c[k].size());
      dbgvcir_write_record(ctx, &rc, &h);
    }
    dbgvcir_term_ctx(ctx, &rc);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_sqlite_column_rows(benchmark::State &state) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return state.SkipWithError("no database");
  Source src;
  sqlite3_exec(db, "create table incident(incident_id integer, status integer, create_time text, component text, "
                   "problem_key text, ecid text)", nullptr, nullptr, nullptr);
  // One transaction around all the inserts, so SQLite does not commit once per row. The whole load
  // happens before the timed loop.
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  sqlite3_stmt *ins = nullptr;
  sqlite3_prepare_v2(db, "insert into incident values(?1, ?2, '2026-12-16 04:30:00.000000 +00:00', ?3, ?4, ?5)", -1,
                     &ins, nullptr);
  for (int r = 0; r < kRows; ++r) {
    int k = r & 15;
    sqlite3_bind_int64(ins, 1, int64_t(src.id[k]));
    sqlite3_bind_int(ins, 2, int(src.status[k]));
    // SQLITE_STATIC makes SQLite use the string in place instead of copying it, which holds
    // because src outlives the statement.
    sqlite3_bind_text(ins, 3, src.a[k].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, src.b[k].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, src.c[k].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    // A statement that has been stepped must be reset before new values can be bound to it. The
    // old bindings stay, but the next row overwrites all five.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_stmt *sel = nullptr;
  sqlite3_prepare_v2(db, "select * from incident", -1, &sel, nullptr);
  char line[1024];
  for (auto _ : state) {
    while (sqlite3_step(sel) == SQLITE_ROW) {
      // A line comes to 263 characters: 20, 20, 40 and three times 59, plus five spaces and the
      // newline, well inside the buffer. The time stamp has 33 characters, so its column, which
      // has no upper limit, stays at 40. The text pointers are valid until the next step, and the
      // line is finished by then.
      int n = snprintf(line, sizeof line, "%-20lld %-20d %-40s %-59.59s %-59.59s %-59.59s\n",
                       static_cast<long long>(sqlite3_column_int64(sel, 0)), sqlite3_column_int(sel, 1),
                       reinterpret_cast<const char *>(sqlite3_column_text(sel, 2)),
                       reinterpret_cast<const char *>(sqlite3_column_text(sel, 3)),
                       reinterpret_cast<const char *>(sqlite3_column_text(sel, 4)),
                       reinterpret_cast<const char *>(sqlite3_column_text(sel, 5)));
      g_sink += uint64_t(n);
    }
    // Puts the query back before its first row for the next iteration.
    sqlite3_reset(sel);
  }
  // The statement goes first, since sqlite3_close refuses to close a connection that still has one
  // open.
  sqlite3_finalize(sel);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Without UseRealTime the library works out rows per second from CPU time, for both sides alike.
BENCHMARK(BM_quill_text_rows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_sqlite_column_rows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
