// Recording the trace files of a package's time range when it is
// finalized: 20,000 trace files, each with its metadata file, handed over
// by a fixture reader, so 40,000 file rows and 40,000 package-file rows
// go in as insert-if-absent batches of 2000 with ids reserved per batch.
// Measured three ways: the trace callback alone, the whole finalization
// of the package (which also exports the package's rows), and SQLite
// inserting the same rows with INSERT OR IGNORE (a unique file column,
// package files keyed by package and file), one transaction per 2000
// records, synchronous=FULL. Each repetition starts from a fresh home and
// database. QUILL_BENCH_DIR names a directory on a real disk (default
// /var/tmp). Run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=3.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/relbench.h"
#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpm.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "diag/viewer/dbgvf.h"
#include "kernel/kge.h"
#include "tests/support/tracefeed.h"

namespace {

constexpr int kFiles = 20000;

struct Reader {
  std::string dir;
  std::vector<std::string> names;
};
Reader *g_reader = nullptr;

int fixture_trace_files(dbgc *ctx, const ldidate *, const ldidate *, int (*cb)(dbgc *, void *, dbgvf_fentry *),
                        void *cbctx, uint32_t) {
  qt::feed_trace_files(ctx, g_reader->dir, g_reader->names, cb, cbctx);
  return 1;
}

// The home's trace directory with kFiles trace files and their metadata
// files in it.
bool fill_trace_dir(dbgc *ctx, Reader *r) {
  pathinfo pi;
  const char *none = nullptr;
  char buf[1024];
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_TRACE, 0, none, none, none, none, none, nullptr) ||
      !dbgrfgpp_get_pathinfo_pathname(ctx, &pi, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0))
    return false;
  r->dir = buf;
  std::error_code ec;
  std::filesystem::create_directories(r->dir, ec);
  for (int i = 0; i < kFiles; ++i) {
    std::string base = "db1_ora_" + std::to_string(i);
    std::ofstream(r->dir + "/" + base + ".trc") << "t";
    std::ofstream(r->dir + "/" + base + ".trm") << "m";
    r->names.push_back(base + ".trc");
  }
  return true;
}

void print_errors(dbgc *ctx) {
  char buf[2048];
  kgebem(ctx->gp, 1, buf, sizeof buf);
  fprintf(stderr, "%s\n", buf);
}

uint64_t new_package(dbgc *ctx) {
  uint64_t id = 0;
  if (!dbgpCreatePackage(ctx, &id, 2)) {
    print_errors(ctx);
    return 0;
  }
  dbgpm_pkgrec r;
  if (dbgc_protect(ctx, [&] {
        dbgpmReadPkg(ctx, id, &r);
        r.correlation_level = 4;
        dbgpmUpdatePkg(ctx, &r);
      }))
    return 0;
  return id;
}

void quill(benchmark::State &state, bool whole) {
  relbench::Home home("dbgpm");
  if (!home.ctx) return state.SkipWithError("no home");
  // Creation looks for the configuration manager's identifier program
  // under the software home.
  if (!getenv("TALVEK_HOME")) setenv("TALVEK_HOME", home.base.c_str(), 1);
  dbgc *c = home.ctx;
  Reader reader;
  if (!fill_trace_dir(c, &reader)) return state.SkipWithError("no trace directory");
  g_reader = &reader;
  dbgpm_trace_files_seam = fixture_trace_files;
  auto cef = std::make_unique<dbgpcefctx>();
  for (auto _ : state) {
    state.PauseTiming();
    uint64_t id = new_package(c);
    if (!id) {
      print_errors(c);
      return state.SkipWithError("no package");
    }
    *cef = dbgpcefctx{};
    cef->pkgid = id;
    state.ResumeTiming();
    bool ok = whole ? dbgpFinalizePackage(c, id, 0) == 1
                    : dbgc_protect(c, [&] { dbgpmGetTraceTimeRangeAll(c, cef.get()); }) == 0;
    if (!ok) {
      print_errors(c);
      return state.SkipWithError("finalization failed");
    }
  }
  dbgpm_trace_files_seam = nullptr;
  state.SetItemsProcessed(state.iterations() * kFiles * 2);
}

void BM_quill_trace_files(benchmark::State &state) { quill(state, false); }
void BM_quill_finalize_package(benchmark::State &state) { quill(state, true); }

void BM_sqlite_insert_or_ignore(benchmark::State &state) {
  relbench::Base b("dbgpmsql");
  if (!b.ready) return state.SkipWithError("no database");
  sqlite3 *db = b.db;
  sqlite3_exec(db,
               "create table file_metadata(file_id integer primary key, bfile text unique, source integer, "
               "flags integer, incident_id integer);"
               "create table package_file(package_id integer, file_id integer, last_sequence integer, "
               "exclude integer, primary key(package_id, file_id));",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *md = nullptr, *get = nullptr, *pf = nullptr;
  sqlite3_prepare_v2(db, "insert or ignore into file_metadata(bfile, source, flags, incident_id) values(?1, 0, 0, 0)",
                     -1, &md, nullptr);
  sqlite3_prepare_v2(db, "select file_id from file_metadata where bfile = ?1", -1, &get, nullptr);
  sqlite3_prepare_v2(db, "insert or ignore into package_file values(?1, ?2, 0, 0)", -1, &pf, nullptr);
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i)
    for (const char *ext : {".trc", ".trm"})
      paths.push_back("<HVD_HOME>/trace/db1_ora_" + std::to_string(i) + ext);
  int64_t pkg = 0;
  for (auto _ : state) {
    ++pkg;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (i % 2000 == 0) sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
      sqlite3_bind_text(md, 1, paths[i].c_str(), -1, SQLITE_STATIC);
      sqlite3_step(md);
      sqlite3_reset(md);
      sqlite3_bind_text(get, 1, paths[i].c_str(), -1, SQLITE_STATIC);
      int64_t fid = sqlite3_step(get) == SQLITE_ROW ? sqlite3_column_int64(get, 0) : 0;
      sqlite3_reset(get);
      if (!fid) return state.SkipWithError("no file id");
      sqlite3_bind_int64(pf, 1, pkg);
      sqlite3_bind_int64(pf, 2, fid);
      if (sqlite3_step(pf) != SQLITE_DONE) return state.SkipWithError("insert failed");
      sqlite3_reset(pf);
      if (i % 2000 == 1999 || i + 1 == paths.size())
        if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) return state.SkipWithError("commit");
    }
  }
  sqlite3_finalize(md);
  sqlite3_finalize(get);
  sqlite3_finalize(pf);
  state.SetItemsProcessed(state.iterations() * kFiles * 2);
}

BENCHMARK(BM_quill_trace_files)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_quill_finalize_package)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_sqlite_insert_or_ignore)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
