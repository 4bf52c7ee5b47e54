// Queries against SQLite (synchronous=FULL, index on ID) over the same
// 100,000 rows (ID UB8 key, CREATE_TIME JTIM, STATUS UB4, NAME TEXT 64,
// NOTE TEXT 200): 10,000 random keyed lookups (open with cached metadata,
// define, bind, predicate, fetch, close against one prepared statement),
// a full scan with a 1 % predicate on STATUS, the same with an IN list of
// 64 constants, an ORDER BY NAME of all
// rows, and a retention purge of half the rows (ID <= 50,000, in a
// transaction; SQLite: DELETE ... WHERE in one, each iteration on a fresh
// copy of the files). The counter "pages" is the relation file reads per
// lookup or per query. Run with
// --benchmark_repetitions to interleave them. QUILL_BENCH_DIR names a
// directory on a real disk (default /var/tmp).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/relbench.h"
#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "platform/nls/ldi.h"


namespace {

constexpr int kRows = 100000, kLookups = 10000;

using relbench::Row;

std::vector<uint64_t> lookups() {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> v(kLookups);
  for (auto &x : v) x = 1 + rng() % kRows;
  return v;
}

// Both stores, filled once.
struct Stores : relbench::Base {
  bool ok = false;
  Stores() : Base("relation_queries") {
    if (!ready) return;
    std::vector<Row> r = relbench::make_rows(kRows, 41, 100);
    ok = relbench::fill_row_relation(ctx, "BENCHQ", r);
    if (!ok) return;
    sqlite3_exec(db, "CREATE TABLE benchq (id INTEGER, create_time BLOB, status INTEGER, name TEXT, note TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE INDEX benchq_id ON benchq(id)", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO benchq VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Row &row : r) {
      relbench::sqlite_bind_row(st, row, row.id);
      ok = ok && sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_finalize(st);
  }
};

Stores &stores() {
  static Stores s;
  return s;
}

// Pages the queries read from the relation file, open to close.
uint64_t g_pages = 0;

// One query on the relation (predicate text or null, ORDER BY field or
// null): rows found, or -1 on an error.
int64_t run_query(dbgc *ctx, const char *text, uint64_t *bind, const char *order = nullptr) {
  dbgrmmdrh *rh = nullptr;
  relbench::RowBufs b;
  bool ok = relbench::open_row_scan(ctx, "BENCHQ", DBGRMMD_READ, &rh, &b);
  if (!rh) return -1;
  ok = ok && (!bind || dbgrmqmb_bind(ctx, rh, bind, DBGRM_T_UB8, 8, 1)) &&
            (!text || dbgrmqmp_predicate(ctx, rh, text, DBGRME_CANNED_NONE)) &&
            (!order || dbgrmqmo_order_by(ctx, rh, &order, 1, 1, 0, 0));
  int64_t n = ok ? relbench::fetch_rows(ctx, rh, [] { return true; }) : -1;
  ok = n >= 0 && ok;
  ok = dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); }) == 0 && ok;
  g_pages += rh->fref.reads;
  ok = dbgrmmdcra_close_record_access(ctx, &rh, 1) && ok;
  return ok ? n : -1;
}

void BM_KeyedLookup_Store(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::vector<uint64_t> ids = lookups();
  g_pages = 0;
  for (auto _ : state)
    for (uint64_t id : ids)
      if (run_query(s.ctx, "ID = :1", &id) != 1) return state.SkipWithError("lookup failed");
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["pages"] = double(g_pages) / double(state.iterations() * kLookups);
}

// The same lookups through one handle whose query is set once and run
// again for each new bound value (a soft reset), as SQLite's prepared
// statement is.
void BM_KeyedLookupPrepared_Store(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::vector<uint64_t> ids = lookups();
  dbgc *ctx = s.ctx;
  dbgrmmdrh *rh = nullptr;
  relbench::RowBufs b;
  uint64_t want = 0;
  bool ok = relbench::open_row_scan(ctx, "BENCHQ", DBGRMMD_READ, &rh, &b);
  if (!rh) return state.SkipWithError("open failed");
  ok = ok && dbgrmqmb_bind(ctx, rh, &want, DBGRM_T_UB8, 8, 1) && dbgrmqmp_predicate(ctx, rh, "ID = :1", DBGRME_CANNED_NONE);
  for (auto _ : state) {
    for (uint64_t v : ids) {
      want = v;
      ok = ok && dbgrmqmrq_reset_query_full(ctx, rh, 0) &&
           relbench::fetch_rows(ctx, rh, [&] { return b.id == v; }) == 1;
      if (!ok) break;
    }
    if (!ok) break;
  }
  relbench::close_row_scan(ctx, &rh);
  if (!ok) return state.SkipWithError("lookup failed");
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_KeyedLookup_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  relbench::sqlite_lookups(state, s.db, "SELECT id, create_time, status, name, note FROM benchq WHERE id = ?",
                             lookups());
}

void BM_Scan1Pct_Store(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  g_pages = 0;
  for (auto _ : state)
    if (run_query(s.ctx, "STATUS = 42", nullptr) <= 0) return state.SkipWithError("scan failed");
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["pages"] = double(g_pages) / double(state.iterations());
}

// Each pass steps the statement to its end over the whole table; a pass
// whose row count good() refuses fails the benchmark with `what`.
template <class Good>
void sqlite_passes(benchmark::State &state, const char *sql, Good good, const char *what) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(s.db, sql, -1, &st, nullptr);
  for (auto _ : state) {
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_reset(st);
    if (!good(n)) {
      sqlite3_finalize(st);
      return state.SkipWithError(what);
    }
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Scan1Pct_SQLite(benchmark::State &state) {
  sqlite_passes(state, "SELECT id, create_time, status, name, note FROM benchq WHERE status = 42",
                [](int n) { return n > 0; }, "scan failed");
}

// A full scan with an IN list of 64 constants, one of which (42) is a
// STATUS value (1 % of the rows).
std::string in_list() {
  std::string s = "42";
  for (int i = 1; i < 64; ++i) s += ", " + std::to_string(1000 + 7 * i);
  return s;
}

void BM_InList_Store(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::string text = "STATUS in (" + in_list() + ")";
  g_pages = 0;
  for (auto _ : state)
    if (run_query(s.ctx, text.c_str(), nullptr) <= 0) return state.SkipWithError("scan failed");
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["pages"] = double(g_pages) / double(state.iterations());
}

void BM_InList_SQLite(benchmark::State &state) {
  std::string text = "SELECT id, create_time, status, name, note FROM benchq WHERE status IN (" + in_list() + ")";
  sqlite_passes(state, text.c_str(), [](int n) { return n > 0; }, "scan failed");
}

// Every row ordered by NAME.
void BM_OrderBy_Store(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  g_pages = 0;
  for (auto _ : state)
    if (run_query(s.ctx, nullptr, nullptr, "NAME") != kRows) return state.SkipWithError("order by failed");
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["pages"] = double(g_pages) / double(state.iterations());
}

void BM_OrderBy_SQLite(benchmark::State &state) {
  sqlite_passes(state, "SELECT id, create_time, status, name, note FROM benchq ORDER BY name",
                [](int n) { return n == kRows; }, "order by failed");
}

bool copy_file(const std::string &from, const std::string &to) {
  std::error_code ec;
  if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec)) return false;
  // The copy's write-back is set-up: leave none of it for the timed work to flush.
  int fd = ::open(to.c_str(), O_RDONLY);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return synced;
}

// The relation's file and a pristine copy of it; the database likewise.
struct PurgeFiles {
  std::string rel, rel_copy, db, db_copy;
  bool ok = false;
  explicit PurgeFiles(Stores &s) {
    dbgrmmdrh *rh = nullptr;
    if (!dbgrmmdora_open_record_access_full(s.ctx, "BENCHQ", &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr))
      return;
    char buf[600] = {};
    bool got = dbgrfgfpf_get_fileloc_pathfilename(s.ctx, &rh->fref.loc, buf, 512, 1, 0, 0);
    dbgrmmdcra_close_record_access(s.ctx, &rh, 1);
    rel = buf;
    rel_copy = s.base + "/rel.copy";
    db = s.base + "/bench.db";
    db_copy = s.base + "/db.copy";
    ok = got && copy_file(rel, rel_copy) && copy_file(db, db_copy);
  }
};

void BM_RetentionPurgeHalf_Store(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  PurgeFiles f(s);
  if (!f.ok) return state.SkipWithError("copy failed");
  dbgc *ctx = s.ctx;
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  for (auto _ : state) {
    dbgrmmdrh *rh = nullptr;
    relbench::RowBufs b;
    bool ok = dbgrmxcbt_begin_transaction(ctx, xs, nullptr) &&
              relbench::open_row_scan(ctx, "BENCHQ", DBGRMMD_WRITE, &rh, &b) &&
              dbgrmqmp_predicate(ctx, rh, "ID <= 50000", DBGRME_CANNED_NONE) &&
              dbgrmqmpfr_purge_for_retention(ctx, rh);
    if (rh) ok = relbench::close_row_scan(ctx, &rh) && ok;
    ok = *xs && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT) && ok;
    state.PauseTiming();
    dbgrmmdpr_purge_relation(ctx, "BENCHQ");
    bool back = copy_file(f.rel_copy, f.rel);
    state.ResumeTiming();
    if (!ok || !back) return state.SkipWithError("purge failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows / 2);
}

void BM_RetentionPurgeHalf_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  PurgeFiles f(s);
  if (!f.ok) return state.SkipWithError("copy failed");
  sqlite3_close(s.db);
  s.db = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    bool back = copy_file(f.db_copy, f.db);
    sqlite3 *db = nullptr;
    bool ok = back && sqlite3_open(f.db.c_str(), &db) == SQLITE_OK;
    if (ok) sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    ok = ok && sqlite3_exec(db, "BEGIN; DELETE FROM benchq WHERE id <= 50000; COMMIT", nullptr, nullptr, nullptr) ==
                   SQLITE_OK;
    ok = ok && sqlite3_changes(db) == kRows / 2;
    state.PauseTiming();
    if (db) sqlite3_close(db);
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("delete failed");
  }
  copy_file(f.db_copy, f.db);
  sqlite3_open(f.db.c_str(), &s.db);
  state.SetItemsProcessed(state.iterations() * kRows / 2);
}

BENCHMARK(BM_KeyedLookup_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedLookup_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedLookupPrepared_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan1Pct_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan1Pct_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InList_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InList_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderBy_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderBy_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetentionPurgeHalf_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetentionPurgeHalf_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
