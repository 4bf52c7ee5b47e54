// 100,000 inserts in one transaction into a relation with a key, against
// SQLite (synchronous=FULL) with the same schema: ID UB8 key, CREATE_TIME
// JTIM, STATUS UB4, NAME TEXT 64, NOTE TEXT 200. Both commit once at the
// end and start from an empty table each iteration. Run with
// --benchmark_repetitions to interleave the two. QUILL_BENCH_DIR names a
// directory on a real disk (default /var/tmp). Further down: small
// transactions, one row or a few per commit.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "osd/sskgfr.h"
#include "platform/nls/ldi.h"

#include "bench/relbench.h"

namespace {

constexpr int kRows = 100000;

using relbench::Row;

const std::vector<Row> &rows() {
  static std::vector<Row> r = relbench::make_rows(kRows, 38, 7);
  return r;
}

using Store = relbench::Home;

void BM_RelationStore(benchmark::State &state) {
  Store s("dbgrmdm");
  if (!s.ctx) {
    state.SkipWithError("no repository");
    return;
  }
  dbgc *ctx = s.ctx;
  const std::vector<Row> &r = rows();
  for (auto _ : state) {
    dbgrmmddr_destroy_relation_full(ctx, "BENCHREL", DBGRMMD_DF_SET, nullptr);
    kgeres_where(ctx->gp, "bench");
    if (!relbench::fill_row_relation(ctx, "BENCHREL", r)) {
      state.SkipWithError("relation store failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SQLite(benchmark::State &state) {
  std::string dir = relbench::bench_dir("dbgrmdm");
  if (dir.empty()) {
    state.SkipWithError("no directory");
    return;
  }
  const std::vector<Row> &r = rows();
  std::string path = dir + "/bench.db";
  for (auto _ : state) {
    std::filesystem::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      state.SkipWithError("sqlite open");
      break;
    }
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE benchrel (id INTEGER PRIMARY KEY, create_time BLOB, status INTEGER, "
                 "name TEXT, note TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO benchrel VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    bool ok = true;
    for (int i = 0; ok && i < kRows; ++i) {
      const Row &row = r[size_t(i)];
      relbench::sqlite_bind_row(st, row, row.id);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!ok) {
      state.SkipWithError("sqlite insert");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Small transactions: each iteration is one transaction of state.range(0)
// rows (1: every insert commits on its own) into a relation that keeps
// growing, against SQLite with its rollback journal (journal_mode=DELETE)
// and synchronous FULL (2) or NORMAL (1). The relation store's counters
// give its writes and fsyncs per row, through the file layer's seams.
std::atomic<uint64_t> g_writes{0}, g_syncs{0};
int count_write(int, size_t *, uint64_t) {
  g_writes.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
int count_sync(int) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void BM_StoreSmallTx(benchmark::State &state) {
  Store s("dbgrmdm");
  if (!s.ctx) {
    state.SkipWithError("no repository");
    return;
  }
  dbgc *ctx = s.ctx;
  const std::vector<Row> &r = rows();
  const int batch = int(state.range(0));
  dbgrmmdrh *rh = nullptr;
  bool ok = relbench::create_row_relation(ctx, "BENCHREL", kRows, &rh);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  static const sskgfr_faults counting = {count_write, nullptr, nullptr, nullptr};
  const sskgfr_faults *old_faults = sskgfr_set_faults(&counting);
  sskgfr_sync_fn old_sync = sskgfr_set_sync(count_sync);
  g_writes = 0;
  g_syncs = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    ok = ok && dbgrmxcbt_begin_transaction(ctx, xs, nullptr);
    for (int i = 0; ok && i < batch; ++i, ++n) {
      Row row = r[n % kRows];
      row.id = n + 1;
      ok = relbench::insert_row(ctx, rh, row);
    }
    ok = ok && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
    if (!ok) {
      state.SkipWithError("relation store failed");
      break;
    }
  }
  sskgfr_set_sync(old_sync);
  sskgfr_set_faults(old_faults);
  if (n) {
    state.counters["writes/row"] = double(g_writes) / double(n);
    state.counters["fsyncs/row"] = double(g_syncs) / double(n);
  }
  if (rh) dbgrmmdcra_close_record_access(ctx, &rh, 1);
  state.SetItemsProcessed(int64_t(n));
}

void BM_SQLiteSmallTx(benchmark::State &state) {
  std::string dir = relbench::bench_dir("dbgrmdm");
  if (dir.empty()) {
    state.SkipWithError("no directory");
    return;
  }
  const std::vector<Row> &r = rows();
  const int batch = int(state.range(0));
  std::string path = dir + "/bench.db";
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("sqlite open");
    return;
  }
  std::string sync = state.range(1) == 2 ? "FULL" : "NORMAL";
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  sqlite3_exec(db, ("PRAGMA synchronous=" + sync).c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE benchrel (id INTEGER, create_time BLOB, status INTEGER, name TEXT, note TEXT);"
               "CREATE INDEX byid ON benchrel(id)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO benchrel VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
  uint64_t n = 0;
  bool ok = true;
  for (auto _ : state) {
    ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < batch; ++i, ++n) {
      const Row &row = r[n % kRows];
      relbench::sqlite_bind_row(st, row, n + 1);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    if (!ok) {
      state.SkipWithError("sqlite insert");
      break;
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(int64_t(n));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_RelationStore)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
// Rows per transaction 1, 10, 100; SQLite's second argument is its sync mode.
BENCHMARK(BM_StoreSmallTx)->Unit(benchmark::kMicrosecond)->Arg(1)->Iterations(300);
BENCHMARK(BM_SQLiteSmallTx)->Unit(benchmark::kMicrosecond)->Args({1, 2})->Args({1, 1})->Iterations(300);
// Enough transactions that a run spans many page fills and the disk's
// moment-to-moment speed averages out.
BENCHMARK(BM_StoreSmallTx)->Unit(benchmark::kMicrosecond)->Arg(10)->Arg(100)->Iterations(600);
BENCHMARK(BM_SQLiteSmallTx)->Unit(benchmark::kMicrosecond)->Args({10, 2})->Args({10, 1})->Args({100, 2})
    ->Args({100, 1})->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
