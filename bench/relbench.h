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

#include "diag/core/dbgc.h"

namespace relbench {

// A fresh directory on a real disk (QUILL_BENCH_DIR, default /var/tmp);
// empty when it cannot be made.
inline std::string bench_dir(const char *prefix) {
  const char *d = getenv("QUILL_BENCH_DIR");
  std::string tmpl = std::string(d ? d : "/var/tmp") + "/" + prefix + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) return "";
  return tmpl;
}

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

struct Base {
  std::string base;
  dbgc *ctx = nullptr;
  sqlite3 *db = nullptr;
  bool ready = false;   // the context and the database are open

  explicit Base(const char *prefix) {
    base = bench_dir(prefix);
    if (base.empty()) return;
    if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par1(5, ctx, base.c_str(), 1, "db", "db1", 0) ||
        dbgc_iset_hvd_enable(5, ctx, 1, nullptr) || dbgc_init_all(5, ctx))
      return;
    std::string path = base + "/bench.db";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    ready = true;
  }
  ~Base() {
    if (db) sqlite3_close(db);
    if (ctx) dbgc_rls_diagctx(5, &ctx);
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
  Base(const Base &) = delete;
  Base &operator=(const Base &) = delete;
};

}  // namespace relbench

#endif
