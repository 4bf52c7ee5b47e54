// Row access against SQLite (journal on: the default rollback journal,
// synchronous=FULL, one transaction for the load): 100,000 INCIDENT rows
// inserted through one iterator context, 10,000 random lookups by
// incident_id (a fresh context per lookup: open, bind, fetch, stop), and a
// full scan of every row into the record buffer. SQLite holds the same
// columns the rows fill, with an index on incident_id. Run with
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
#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmmdh.h"

#include "bench/relbench.h"

namespace {

constexpr int kRows = 100000, kLookups = 10000;
// The relation id of INCIDENT, used alike for the catalogue entry, the inserts and the iterators.
constexpr uint32_t kInc = 2;
// Byte offsets into an INCIDENT record of kSize bytes; they must agree with the layout the engine
// uses for the relation. The facility has the 12 bytes from 76 up to its length at 88, whereas the
// length of the first argument, at 96, stands just before its text at 98.
constexpr uint16_t kSize = 1324, kStatus = 64, kFac = 76, kFacLen = 88, kNum = 92, kArg1 = 98, kArg1Len = 96;

struct Row {
  uint64_t id;
  uint32_t status, number;
  std::string fac, arg1;
};

// The seed is fixed, so both stores are loaded with the same rows in every run. Ids run from 1 to
// kRows without gaps, which lookups() relies on. The argument text is at most 49 bytes: 4 for the
// prefix, up to 6 digits and up to 39 letters.
std::vector<Row> make_rows() {
  std::vector<Row> v(kRows);
  std::mt19937_64 rng(48);
  for (int i = 0; i < kRows; ++i)
    v[size_t(i)] = Row{uint64_t(i) + 1, uint32_t(rng() % 4), uint32_t(rng() % 60000), "ORA",
                       "arg-" + std::to_string(rng() % 1000000) + std::string(rng() % 40, 'x')};
  return v;
}

// Lays a row out as the record the engine takes. The buffer is cleared first because the caller
// reuses it: a shorter text would otherwise keep the tail of the one before, and the columns not
// set here would not be zero.
void fill(uint8_t *b, const Row &r) {
  memset(b, 0, kSize);
  memcpy(b, &r.id, 8);
  memcpy(b + kStatus, &r.status, 4);
  memcpy(b + kNum, &r.number, 4);
  uint16_t n = uint16_t(r.fac.size()), a = uint16_t(r.arg1.size());
  memcpy(b + kFac, r.fac.data(), n);
  memcpy(b + kFacLen, &n, 2);
  memcpy(b + kArg1, r.arg1.data(), a);
  memcpy(b + kArg1Len, &a, 2);
}

// INCIDENT made from its catalogue entry, with its key.
bool create_incident(dbgc *ctx) {
  const dbgripri *ri = dbgrip_get_rinfo_full(ctx, 0, kInc, nullptr, DBGRIP_OBJID_END);
  // Handed by address to the field, relation and open calls in turn, so their order matters. Each
  // step runs only while ok holds, and a missing catalogue entry leaves the field loop before it
  // touches f.
  dbgrmmdrh *rh = nullptr;
  bool ok = ri != nullptr;
  for (const dbgripfi *f = ok ? ri->fifp : nullptr; ok && f->fid != DBGRIP_ID_END; ++f)
    ok = dbgrmmdcf_create_field(ctx, &rh, f->fname, f->dtyp, f->size, 1, nullptr, 0);
  ok = ok && dbgrmmdcrf_create_relation_full(ctx, &rh, ri->rname, kRows, ri->ver,
                                             DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE, nullptr, nullptr);
  ok = ok && dbgrmmdora_open_record_access_full(ctx, ri->rname, &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                                DBGRMMD_OF_STORED, nullptr);
  // Made while the relation is still empty, so the inserts that follow have to maintain the key,
  // as SQLite has to maintain its index.
  ok = ok && dbgrmmdck_create_key(ctx, rh, ri->kifp[0].kname, 1, ri->kifp[0].kfn, 0);
  // The close stands left of the && so that an opened relation is closed even when the key could
  // not be created.
  if (rh) ok = dbgrmmdcra_close_record_access(ctx, &rh, 1) && ok;
  return ok;
}

// Both stores side by side under one directory, filled from the same rows. ok is set at the very
// end of the constructor, so a benchmark that sees it true has a working context and an open
// database.
struct Stores {
  std::string base = relbench::bench_dir("dbgrip");
  dbgc *ctx = nullptr;
  sqlite3 *db = nullptr;
  std::vector<Row> rows = make_rows();
  bool ok = false;
  Stores() {
    if (base.empty() || dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par1(5, ctx, base.c_str(), 1, "db", "db1", 0) ||
        dbgc_iset_hvd_enable(5, ctx, 1, nullptr) || dbgc_init_all(5, ctx))
      return;
    std::string path = base + "/bench.db";
    // SQLite usually hands back a connection even when the open fails; the destructor closes
    // whatever is there.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    ok = true;
  }
  // Both stores are closed before the directory that holds their files is removed.
  ~Stores() {
    if (db) sqlite3_close(db);
    if (ctx) dbgc_rls_diagctx(5, &ctx);
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
  // Empties both and loads them again.
  bool load_quill() {
    // The result is not tested: what counts is that create_incident succeeds afterwards.
    dbgrmmddr_destroy_relation_full(ctx, "INCIDENT", 1, nullptr);
    kgeres_where(ctx->gp, "bench");
    if (!create_incident(ctx)) return false;
    // One context carries all the inserts; the last argument of dbgrip_insdrv is true for the
    // final row alone, i = 99,999.
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    static uint8_t rec[kSize];
    for (int i = 0; i < kRows; ++i) {
      fill(rec, rows[size_t(i)]);
      if (!dbgrip_insdrv(ctx, &it, kInc, rec, i == kRows - 1)) return false;
    }
    return true;
  }
  bool load_sqlite() {
    sqlite3_exec(db, "DROP TABLE IF EXISTS incident", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE incident (incident_id INTEGER, status INTEGER, error_facility TEXT, "
                 "error_number INTEGER, error_arg1 TEXT)",
                 nullptr, nullptr, nullptr);
    // Created before the rows go in, so its upkeep is part of the insert time.
    sqlite3_exec(db, "CREATE INDEX inc_iidkey ON incident(incident_id)", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO incident VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    bool good = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const Row &r : rows) {
      sqlite3_bind_int64(st, 1, int64_t(r.id));
      sqlite3_bind_int64(st, 2, r.status);
      // SQLITE_STATIC spares a copy: the strings belong to rows, which outlives the statement.
      sqlite3_bind_text(st, 3, r.fac.data(), int(r.fac.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 4, r.number);
      sqlite3_bind_text(st, 5, r.arg1.data(), int(r.arg1.size()), SQLITE_STATIC);
      // After one failure no further row is stepped, and good stays false to the end.
      good = good && sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    // COMMIT comes first in the expression so that it is issued even after a failed insert.
    good = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && good;
    sqlite3_finalize(st);
    return good;
  }
  bool loaded = false;
  // Loads both stores unless that has been done, so the read benchmarks can run in any order or
  // alone. The callers do this ahead of their timed loops.
  bool ensure_loaded() {
    if (!loaded) loaded = load_quill() && load_sqlite();
    return loaded;
  }
};

// Built at the first call and destroyed at program exit, so all benchmarks share one context and
// one database.
Stores &stores() {
  static Stores s;
  return s;
}

// The same list for both stores, from a fixed seed. A remainder of 0 gives id 1 and 99,999 gives
// 100,000, so each id has exactly one row; an id may come up more than once.
std::vector<uint64_t> lookups() {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> v(kLookups);
  for (auto &x : v) x = 1 + rng() % kRows;
  return v;
}

// The timed part covers dropping and recreating the relation and its key as well as the inserts,
// as load_sqlite does for its table.
void BM_Insert100k_Quill(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (!s.load_quill()) return state.SkipWithError("insert failed");
  // Makes the next read benchmark load both stores again before its own timing starts.
  s.loaded = false;
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Insert100k_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (!s.load_sqlite()) return state.SkipWithError("insert failed");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Lookup_Quill(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok || !s.ensure_loaded()) return state.SkipWithError("set-up failed");
  std::vector<uint64_t> ids = lookups();
  static uint8_t rec[kSize];
  for (auto _ : state)
    for (uint64_t id : ids) {
      dbgrippred p;
      dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, "incident_id = :1");
      // Binds by address, and id stays in scope until the iterator loop below is done.
      dbgrippred_add_bind(s.ctx, &p, &id, 8, DBGRM_T_SEQ, 1);
      dbgripitcx it;
      dbgripclr_clear_itcx(&it);
      int n = 0;
      for (;;) {
        if (!dbgrip_relation_iterator(s.ctx, &it, kInc, nullptr, 1, rec, &p)) return state.SkipWithError("lookup");
        // The call that reaches the end brings no row, so the test precedes the count. A lookup
        // that finds its row takes two calls: one for the row, one for the end.
        if (it.flags & DBGRIPIT_EOD) break;
        ++n;
      }
      if (n != 1) return state.SkipWithError("lookup count");
    }
  // One iteration is the whole list, so the reported time is for 10,000 lookups and the item rate
  // is per lookup.
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_Lookup_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok || !s.ensure_loaded()) return state.SkipWithError("set-up failed");
  relbench::sqlite_lookups(state, s.db, "SELECT * FROM incident WHERE incident_id = ?", lookups());
}

void BM_FullScan_Quill(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok || !s.ensure_loaded()) return state.SkipWithError("set-up failed");
  // Static, so the lambda below can read it without a capture.
  static uint8_t rec[kSize];
  relbench::iterator_scans(state, s.ctx, kInc, nullptr, rec, kRows, [] {
    uint32_t st;
    memcpy(&st, rec + kStatus, 4);
    return st;
  });
}

void BM_FullScan_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok || !s.ensure_loaded()) return state.SkipWithError("set-up failed");
  // Columns count from 0, so 1 is status, the same field the other scan reads from its record.
  relbench::sqlite_scans(state, s.db, "SELECT * FROM incident", kRows,
                         [](sqlite3_stmt *st) { return uint64_t(sqlite3_column_int64(st, 1)); });
}

// One iteration already loads all 100,000 rows.
BENCHMARK(BM_Insert100k_Quill)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert100k_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Lookup_Quill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan_Quill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
