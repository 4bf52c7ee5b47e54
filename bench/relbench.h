// The relation-store benchmarks' repository: a fresh base on a real disk
// (QUILL_BENCH_DIR, default /var/tmp), a stand-alone diagnostic context
// over it, and an SQLite database in the same base for the peer; all of it
// goes when the benchmark ends.
#ifndef QUILL_BENCH_RELBENCH_H
#define QUILL_BENCH_RELBENCH_H

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "diag/core/dbgc.h"

namespace relbench {

struct Base {
  std::string base;
  dbgc *ctx = nullptr;
  sqlite3 *db = nullptr;
  bool ready = false;   // the context and the database are open

  explicit Base(const char *prefix) {
    const char *d = getenv("QUILL_BENCH_DIR");
    std::string tmpl = std::string(d ? d : "/var/tmp") + "/" + prefix + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    base = tmpl;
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
