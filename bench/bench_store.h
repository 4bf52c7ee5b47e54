// Shared by the relation store benchmarks: a scratch directory on a real
// disk (QUILL_BENCH_DIR, default /var/tmp) and SQLite's keyed lookups.
#ifndef QUILL_BENCH_BENCH_STORE_H
#define QUILL_BENCH_BENCH_STORE_H

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchstore {

inline std::string bench_dir(const char *name) {
  const char *d = getenv("QUILL_BENCH_DIR");
  std::string tmpl = std::string(d ? d : "/var/tmp") + "/" + name + "_bench_XXXXXX";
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

}  // namespace benchstore

#endif
