// 100,000 inserts in one transaction into a relation with a key, against
// SQLite (synchronous=FULL) with the same schema: ID UB8 key, CREATE_TIME
// JTIM, STATUS UB4, NAME TEXT 64, NOTE TEXT 200. Both commit once at the
// end and start from an empty table each iteration. Run with
// --benchmark_repetitions to interleave the two. QUILL_BENCH_DIR names a
// directory on a real disk (default /var/tmp).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrmdm.h"
#include "diag/repository/dbgrmmd.h"
#include "diag/repository/dbgrmmdh.h"
#include "diag/repository/dbgrmxc.h"
#include "platform/nls/ldi.h"

namespace {

constexpr int kRows = 100000;

struct Row {
  uint64_t id;
  ldidate created;
  uint32_t status;
  std::string name, note;
};

const std::vector<Row> &rows() {
  static std::vector<Row> r = [] {
    std::vector<Row> v(kRows);
    std::mt19937_64 rng(38);
    ldidate now{};
    sLdiGetDate(&now, LDI_TSTZ, 0, 0);
    for (int i = 0; i < kRows; ++i) {
      v[i].id = uint64_t(i) + 1;
      v[i].created = now;
      v[i].status = uint32_t(rng() % 7);
      v[i].name = "name-" + std::to_string(rng() % 1000000);
      v[i].note = std::string(20 + rng() % 150, char('a' + i % 26));
    }
    return v;
  }();
  return r;
}

std::string bench_dir() {
  const char *d = getenv("QUILL_BENCH_DIR");
  std::string tmpl = std::string(d ? d : "/var/tmp") + "/dbgrmdm_bench_XXXXXX";
  if (!mkdtemp(tmpl.data())) return "";
  return tmpl;
}

struct Store {
  std::string base = bench_dir();
  dbgc *ctx = nullptr;
  Store() {
    if (base.empty() || dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par1(5, ctx, base.c_str(), 1, "db", "db1", 0) ||
        dbgc_iset_hvd_enable(5, ctx, 1, nullptr) || dbgc_init_all(5, ctx))
      ctx = nullptr;
  }
  ~Store() {
    if (ctx) dbgc_rls_diagctx(5, &ctx);
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
};

void BM_RelationStore(benchmark::State &state) {
  Store s;
  if (!s.ctx) {
    state.SkipWithError("no repository");
    return;
  }
  dbgc *ctx = s.ctx;
  const std::vector<Row> &r = rows();
  for (auto _ : state) {
    dbgrmmddr_destroy_relation_full(ctx, "BENCHREL", DBGRMMD_DF_SET, nullptr);
    kgeres_where(ctx->gp, "bench");
    dbgrmmdrh *rh = nullptr;
    bool ok = dbgrmmdcf_create_field(ctx, &rh, "ID", 1, 8, 2, nullptr, 0) &&
              dbgrmmdcf_create_field(ctx, &rh, "CREATE_TIME", 8, 20, 1, nullptr, 0) &&
              dbgrmmdcf_create_field(ctx, &rh, "STATUS", 3, 4, 1, nullptr, 0) &&
              dbgrmmdcf_create_field(ctx, &rh, "NAME", 9, 64, 1, nullptr, 0) &&
              dbgrmmdcf_create_field(ctx, &rh, "NOTE", 9, 200, 1, nullptr, 0) &&
              dbgrmmdcrf_create_relation_full(ctx, &rh, "BENCHREL", kRows, 1, DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE,
                                              nullptr, nullptr) &&
              dbgrmmdora_open_record_access_full(ctx, "BENCHREL", &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                                 DBGRMMD_OF_STORED, nullptr);
    const char *key[] = {"ID"};
    ok = ok && dbgrmmdck_create_key(ctx, rh, "BYID", 1, key, 0);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
    ok = ok && dbgrmxcbt_begin_transaction(ctx, xs, nullptr);
    for (int i = 0; ok && i < kRows; ++i) {
      Row row = r[size_t(i)];
      void *vals[5] = {&row.id, &row.created, &row.status, row.name.data(), row.note.data()};
      uint16_t lens[5] = {8, 20, 4, uint16_t(row.name.size()), uint16_t(row.note.size())};
      ok = dbgrmdmir_insert_record(ctx, rh, vals, lens);
    }
    ok = ok && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
    ok = dbgrmmdcra_close_record_access(ctx, &rh, 1) && ok;
    if (!ok) {
      state.SkipWithError("relation store failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SQLite(benchmark::State &state) {
  std::string dir = bench_dir();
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
      sqlite3_bind_int64(st, 1, int64_t(row.id));
      sqlite3_bind_blob(st, 2, &row.created, sizeof row.created, SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, row.status);
      sqlite3_bind_text(st, 4, row.name.data(), int(row.name.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 5, row.note.data(), int(row.note.size()), SQLITE_STATIC);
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

BENCHMARK(BM_RelationStore)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
