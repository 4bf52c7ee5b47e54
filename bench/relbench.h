// The relation-store benchmarks' repository: a fresh base on a real disk
// (QUILL_BENCH_DIR, default /var/tmp), a stand-alone diagnostic context
// over it, and an SQLite database in the same base for the peer; all of it
// goes when the benchmark ends.
#ifndef QUILL_BENCH_RELBENCH_H
#define QUILL_BENCH_RELBENCH_H

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <random>

#include "bench/benchhome.h"
#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "platform/nls/ldi.h"

namespace relbench {

using benchhome::bench_dir;
using benchhome::Home;

// Each id must find exactly one row through the prepared statement.
inline void sqlite_lookups(benchmark::State &state, sqlite3 *db, const char *sql, const std::vector<uint64_t> &ids) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  for (auto _ : state)
    for (uint64_t id : ids) {
      sqlite3_bind_int64(st, 1, int64_t(id));
      int n = 0;
      while (sqlite3_step(st) == SQLITE_ROW) ++n;
      sqlite3_reset(st);
      if (n != 1) {
        sqlite3_finalize(st);
        return state.SkipWithError("lookup failed");
      }
    }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * int64_t(ids.size()));
}

// Each pass reads every row of a relation or view (by id, or by name with
// DBGRIP_RID_END) through a fresh iterator context into `rec`; `value`
// reads what a caller would of the row. A pass must see `rows` rows.
template <class F>
void iterator_scans(benchmark::State &state, dbgc *ctx, uint32_t rid, const char *name, void *rec, int rows,
                    F value) {
  for (auto _ : state) {
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    uint64_t sum = 0;
    int n = 0;
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, &it, rid, name, DBGRIP_MODE_READ, rec, nullptr))
        return state.SkipWithError("scan failed");
      if (it.flags & DBGRIPIT_EOD) break;
      sum += value();
      ++n;
    }
    if (n != rows) return state.SkipWithError("scan count");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

// Each pass steps the statement to its end; `value` reads a row. A pass
// must see `rows` rows.
template <class F>
void sqlite_scans(benchmark::State &state, sqlite3 *db, const char *sql, int rows, F value) {
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return state.SkipWithError("prepare");
  for (auto _ : state) {
    uint64_t sum = 0;
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += value(st);
      ++n;
    }
    sqlite3_reset(st);
    if (n != rows) {
      sqlite3_finalize(st);
      return state.SkipWithError("scan count");
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * rows);
}

// The home and an SQLite database beside it for the peer.
struct Base : Home {
  sqlite3 *db = nullptr;
  bool ready = false;   // the context and the database are open

  explicit Base(const char *prefix) : Home(prefix) {
    if (!ctx) return;
    std::string path = base + "/bench.db";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    ready = true;
  }
  ~Base() {
    if (db) sqlite3_close(db);
  }
};

// The benchmark row: ID UB8 key, CREATE_TIME date, STATUS UB4, NAME and
// NOTE texts.
struct Row {
  uint64_t id;
  ldidate created;
  uint32_t status;
  std::string name, note;
};

// n rows from a seeded generator: ids 1..n, statuses below `statuses`.
inline std::vector<Row> make_rows(int n, uint64_t seed, uint32_t statuses) {
  std::vector<Row> v(static_cast<size_t>(n));
  std::mt19937_64 rng(seed);
  ldidate now{};
  sLdiGetDate(&now, LDI_TSTZ, 0, 0);
  for (int i = 0; i < n; ++i)
    v[size_t(i)] = Row{uint64_t(i) + 1, now, uint32_t(rng() % statuses), "name-" + std::to_string(rng() % 1000000),
                       std::string(20 + rng() % 150, char('a' + i % 26))};
  return v;
}

// Creates the row's relation with its key on ID and opens it for writing.
inline bool create_row_relation(dbgc *ctx, const char *name, int rows, dbgrmmdrh **rh) {
  bool ok = dbgrmmdcf_create_field(ctx, rh, "ID", 1, 8, 2, nullptr, 0) &&
            dbgrmmdcf_create_field(ctx, rh, "CREATE_TIME", 8, 20, 1, nullptr, 0) &&
            dbgrmmdcf_create_field(ctx, rh, "STATUS", 3, 4, 1, nullptr, 0) &&
            dbgrmmdcf_create_field(ctx, rh, "NAME", 9, 64, 1, nullptr, 0) &&
            dbgrmmdcf_create_field(ctx, rh, "NOTE", 9, 200, 1, nullptr, 0) &&
            dbgrmmdcrf_create_relation_full(ctx, rh, name, uint32_t(rows), 1, DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE,
                                            nullptr, nullptr) &&
            dbgrmmdora_open_record_access_full(ctx, name, rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                               DBGRMMD_OF_STORED, nullptr);
  const char *key[] = {"ID"};
  return ok && dbgrmmdck_create_key(ctx, *rh, "BYID", 1, key, 0);
}

// The store takes non-const value pointers: the row is the caller's copy.
inline bool insert_row(dbgc *ctx, dbgrmmdrh *rh, Row &r) {
  void *vals[5] = {&r.id, &r.created, &r.status, r.name.data(), r.note.data()};
  uint16_t lens[5] = {8, 20, 4, uint16_t(r.name.size()), uint16_t(r.note.size())};
  return dbgrmdmir_insert_record(ctx, rh, vals, lens) != 0;
}

// Creates the row's relation and inserts `rows` in one transaction; the
// handle is closed again.
inline bool fill_row_relation(dbgc *ctx, const char *name, const std::vector<Row> &rows) {
  dbgrmmdrh *rh = nullptr;
  bool ok = create_row_relation(ctx, name, int(rows.size()), &rh);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  ok = ok && dbgrmxcbt_begin_transaction(ctx, xs, nullptr);
  for (size_t i = 0; ok && i < rows.size(); ++i) {
    Row row = rows[i];
    ok = insert_row(ctx, rh, row);
  }
  ok = ok && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
  return dbgrmmdcra_close_record_access(ctx, &rh, 1) && ok;
}

// Binds the row to an INSERT of its five columns, with `id` for its own.
inline void sqlite_bind_row(sqlite3_stmt *st, const Row &row, uint64_t id) {
  sqlite3_bind_int64(st, 1, int64_t(id));
  sqlite3_bind_blob(st, 2, &row.created, sizeof row.created, SQLITE_STATIC);
  sqlite3_bind_int64(st, 3, row.status);
  sqlite3_bind_text(st, 4, row.name.data(), int(row.name.size()), SQLITE_STATIC);
  sqlite3_bind_text(st, 5, row.note.data(), int(row.note.size()), SQLITE_STATIC);
}

// A row read back: the buffers a handle defines for it.
struct RowBufs {
  uint64_t id = 0;
  ldidate created;
  uint32_t status = 0;
  char name[65], note[201];
  void *vals[5] = {&id, &created, &status, name, note};
  uint16_t lens[5] = {};
  RowBufs() = default;
  RowBufs(const RowBufs &) = delete;
  RowBufs &operator=(const RowBufs &) = delete;
};

// Opens the row's relation (mode DBGRMMD_READ or DBGRMMD_WRITE) with b's
// buffers defined and a scan begun. False on an error, *rh then set if the
// open went through.
inline bool open_row_scan(dbgc *ctx, const char *name, int32_t mode, dbgrmmdrh **rh, RowBufs *b) {
  *rh = nullptr;
  return dbgrmmdora_open_record_access_full(ctx, name, rh, mode, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                            nullptr) &&
         dbgrmmddb_define_buffers(ctx, *rh, b->vals, b->lens) &&
         dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, *rh); }) == 0;
}

// Ends the scan of an open handle and closes it; false on an error.
inline bool close_row_scan(dbgc *ctx, dbgrmmdrh **rh) {
  bool ok = dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, *rh, 0); }) == 0;
  return dbgrmmdcra_close_record_access(ctx, rh, 1) && ok;
}

// Fetches every row of the scan set up on rh; each() sees the defined
// buffers after each row, false from it fails the scan. Rows fetched, or
// -1 on an error.
template <class F>
int64_t fetch_rows(dbgc *ctx, dbgrmmdrh *rh, F each) {
  for (int64_t n = 0;; ++n) {
    uint32_t res = 0;
    if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) return -1;
    if (res & DBGRMQM_EOD) return n;
    if (!each()) return -1;
  }
}

}  // namespace relbench

#endif
