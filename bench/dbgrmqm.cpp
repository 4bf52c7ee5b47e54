// Queries against SQLite (synchronous=FULL, index on ID) over the same
// 100,000 rows (ID UB8 key, CREATE_TIME JTIM, STATUS UB4, NAME TEXT 64,
// NOTE TEXT 200): 10,000 random keyed lookups (open with cached metadata,
// define, bind, predicate, fetch, close against one prepared statement),
// and a full scan with a 1 % predicate on STATUS. Run with
// --benchmark_repetitions to interleave them. QUILL_BENCH_DIR names a
// directory on a real disk (default /var/tmp).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/language/dbgrme.h"
#include "diag/repository/dbgrmdm.h"
#include "diag/repository/dbgrmqm.h"
#include "diag/repository/dbgrmxc.h"
#include "platform/nls/ldi.h"

namespace {

constexpr int kRows = 100000, kLookups = 10000;

// Creates a fresh directory for each run, so old data can't mix in. An empty result means mkdtemp
// failed, and Stores then gives up before it opens anything.
std::string bench_dir() {
  const char *d = getenv("QUILL_BENCH_DIR");
  std::string tmpl = std::string(d ? d : "/var/tmp") + "/dbgrmqm_bench_XXXXXX";
  if (!mkdtemp(tmpl.data())) return "";
  return tmpl;
}

struct Row {
  uint64_t id;
  ldidate created;
  uint32_t status;
  std::string name, note;
};

std::vector<Row> make_rows() {
  std::vector<Row> v(kRows);
  // A fixed seed, so each run loads the same ids, statuses, names and notes.
  std::mt19937_64 rng(41);
  ldidate now{};
  // Read once: all rows share one creation time.
  sLdiGetDate(&now, LDI_TSTZ, 0, 0);
  // IDs run from 1 without gaps. STATUS is 0 to 99, so a test for one value keeps about 1,000 of
  // the 100,000 rows. Names have at most 11 characters and notes 20 to 169, within the declared 64
  // and 200. The braces evaluate the random calls from left to right, which keeps the rows
  // reproducible.
  for (int i = 0; i < kRows; ++i)
    v[size_t(i)] = Row{uint64_t(i) + 1, now, uint32_t(rng() % 100), "name-" + std::to_string(rng() % 1000000),
                       std::string(20 + rng() % 150, char('a' + i % 26))};
  return v;
}

std::vector<uint64_t> lookups() {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> v(kLookups);
  // Stays within 1 to kRows, so each lookup must find exactly one row. IDs may repeat.
  for (auto &x : v) x = 1 + rng() % kRows;
  return v;
}

// Both stores, filled once.
struct Stores {
  std::string base = bench_dir();
  dbgc *ctx = nullptr;
  sqlite3 *db = nullptr;
  // Stays false on an early return; the benchmarks check it before they touch either store.
  bool ok = false;
  Stores() {
    // Each call returns 0 on success, and the first failure stops the rest.
    if (base.empty() || dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par1(5, ctx, base.c_str(), 1, "db", "db1", 0) ||
        dbgc_iset_hvd_enable(5, ctx, 1, nullptr) || dbgc_init_all(5, ctx))
      return;
    std::vector<Row> r = make_rows();
    dbgrmmdrh *rh = nullptr;
    ok = dbgrmmdcf_create_field(ctx, &rh, "ID", 1, 8, 2, nullptr, 0) &&
         dbgrmmdcf_create_field(ctx, &rh, "CREATE_TIME", 8, 20, 1, nullptr, 0) &&
         dbgrmmdcf_create_field(ctx, &rh, "STATUS", 3, 4, 1, nullptr, 0) &&
         dbgrmmdcf_create_field(ctx, &rh, "NAME", 9, 64, 1, nullptr, 0) &&
         dbgrmmdcf_create_field(ctx, &rh, "NOTE", 9, 200, 1, nullptr, 0) &&
         dbgrmmdcrf_create_relation_full(ctx, &rh, "BENCHQ", kRows, 1, DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE, nullptr,
                                         nullptr) &&
         dbgrmmdora_open_record_access_full(ctx, "BENCHQ", &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr);
    const char *key[] = {"ID"};
    // The key on ID that the "ID = :1" lookups are meant to use.
    ok = ok && dbgrmmdck_create_key(ctx, rh, "BYID", 1, key, 0);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
    // All the rows go in under one transaction, as they do on the SQLite side.
    ok = ok && dbgrmxcbt_begin_transaction(ctx, xs, nullptr);
    for (int i = 0; ok && i < kRows; ++i) {
      // Works on a copy, so the insert gets writable buffers while r keeps its values for the
      // SQLite load below.
      Row row = r[size_t(i)];
      void *vals[5] = {&row.id, &row.created, &row.status, row.name.data(), row.note.data()};
      // Fixed columns pass their declared widths; text columns pass the actual length, without a
      // terminator.
      uint16_t lens[5] = {8, 20, 4, uint16_t(row.name.size()), uint16_t(row.note.size())};
      ok = dbgrmdmir_insert_record(ctx, rh, vals, lens);
    }
    ok = ok && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
    // Closed even if the load failed, with the earlier result kept.
    ok = dbgrmmdcra_close_record_access(ctx, &rh, 1) && ok;
    std::string path = base + "/bench.db";
    ok = ok && sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    if (!ok) return;
    // Set before the load, so it also holds for the commit below.
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE benchq (id INTEGER, create_time BLOB, status INTEGER, name TEXT, note TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE INDEX benchq_id ON benchq(id)", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO benchq VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    // Without this, each insert would commit, and sync to disk, on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Row &row : r) {
      sqlite3_bind_int64(st, 1, int64_t(row.id));
      // SQLITE_STATIC makes no copy. That works because r outlives the statement, which is
      // finalized before the constructor ends.
      sqlite3_bind_blob(st, 2, &row.created, sizeof row.created, SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, row.status);
      sqlite3_bind_text(st, 4, row.name.data(), int(row.name.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 5, row.note.data(), int(row.note.size()), SQLITE_STATIC);
      ok = ok && sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_finalize(st);
  }
  // Both stores are closed before their directory is deleted. The error_code form of remove_all
  // reports a file system error through ec rather than throwing out of the destructor.
  ~Stores() {
    if (db) sqlite3_close(db);
    if (ctx) dbgc_rls_diagctx(5, &ctx);
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
};

Stores &stores() {
  static Stores s;
  return s;
}

// One query on the relation: rows found, or -1 on an error.
int64_t run_query(dbgc *ctx, const char *text, uint64_t *bind) {
  dbgrmmdrh *rh = nullptr;
  if (!dbgrmmdora_open_record_access_full(ctx, "BENCHQ", &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                          DBGRMMD_OF_STORED, nullptr))
    return -1;
  uint64_t id = 0;
  ldidate created;
  uint32_t status = 0;
  // One byte more than the declared widths of 64 and 200.
  char name[65], note[201];
  void *vals[5] = {&id, &created, &status, name, note};
  uint16_t lens[5] = {};
  int64_t n = 0;
  // Stops at the first step that fails. The loop below then sees !ok before it fetches anything
  // and goes straight to the closing calls.
  bool ok = dbgrmmddb_define_buffers(ctx, rh, vals, lens) &&
            dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); }) == 0 &&
            (!bind || dbgrmqmb_bind(ctx, rh, bind, DBGRM_T_UB8, 8, 1)) &&
            dbgrmqmp_predicate(ctx, rh, text, DBGRME_CANNED_NONE);
  for (;;) {
    uint32_t res = 0;
    if (!ok || !dbgrmqmf_fetch(ctx, rh, &res, nullptr)) {
      ok = false;
      break;
    }
    // The fetch that reports the end brings no row, so it is not counted.
    if (res & DBGRMQM_EOD) break;
    ++n;
  }
  // The scan is closed before the record access, and both closes are tried even after an error.
  ok = dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); }) == 0 && ok;
  ok = dbgrmmdcra_close_record_access(ctx, &rh, 1) && ok;
  return ok ? n : -1;
}

void BM_KeyedLookup_Store(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  // lookups() uses a fixed seed, so both keyed benchmarks ask for the same IDs in the same order.
  std::vector<uint64_t> ids = lookups();
  for (auto _ : state)
    for (uint64_t id : ids)
      if (run_query(s.ctx, "ID = :1", &id) != 1) return state.SkipWithError("lookup failed");
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_KeyedLookup_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  std::vector<uint64_t> ids = lookups();
  sqlite3_stmt *st = nullptr;
  // Prepared once outside the timing, so each lookup costs a bind, the steps and a reset, where
  // the store's side opens and closes its handle every time.
  sqlite3_prepare_v2(s.db, "SELECT id, create_time, status, name, note FROM benchq WHERE id = ?", -1, &st, nullptr);
  for (auto _ : state)
    for (uint64_t id : ids) {
      sqlite3_bind_int64(st, 1, int64_t(id));
      int n = 0;
      while (sqlite3_step(st) == SQLITE_ROW) ++n;
      // Needed before the next bind, which SQLite refuses on a statement still in progress.
      sqlite3_reset(st);
      if (n != 1) return state.SkipWithError("lookup failed");
    }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// The test "<= 0" catches both an error (-1) and a scan that matched nothing.
void BM_Scan1Pct_Store(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (run_query(s.ctx, "STATUS = 42", nullptr) <= 0) return state.SkipWithError("scan failed");
  // Counts the rows scanned, not the 1 % that match.
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Scan1Pct_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  sqlite3_stmt *st = nullptr;
  // status has no index, so SQLite has to read the whole table as well.
  sqlite3_prepare_v2(s.db, "SELECT id, create_time, status, name, note FROM benchq WHERE status = 42", -1, &st,
                     nullptr);
  for (auto _ : state) {
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_reset(st);
    if (n <= 0) return state.SkipWithError("scan failed");
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_KeyedLookup_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedLookup_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan1Pct_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan1Pct_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
