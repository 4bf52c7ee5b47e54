// Joins against SQLite's indexed join over the same data: 1,000 driving
// rows (ID, REF UB8) each matching one of 100,000 keyed rows (ID UB8 key,
// NAME TEXT 64, NOTE TEXT 100), joined on REF = ID by nested loop (the
// joined query re-run per driving row through its key) and by sort-merge
// (both sides sorted, walked once). Run with --benchmark_repetitions to
// interleave them. QUILL_BENCH_DIR names a directory on a real disk
// (default /var/tmp).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "bench/relbench.h"
#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmj.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"

namespace {

constexpr int kDriving = 1000, kKeyed = 100000;

// The driving rows' references, spread over the keyed rows.
std::vector<uint64_t> refs() {
  // The fixed seed gives the same references on each call, so both stores load the same data.
  // Values lie in 1 to 100,000, the IDs of BIG, so each one has a match. A repeated value does no
  // harm, as it still yields one pair per driving row.
  std::mt19937_64 rng(42);
  std::vector<uint64_t> v(kDriving);
  for (auto &x : v) x = 1 + rng() % kKeyed;
  return v;
}

struct Stores : relbench::Base {
  bool ok = false;

  // Adds the fields to *rh, creates the relation from them, then opens it for writing through the
  // same handle. Each step runs only if those before it succeeded. Every field entry holds a name,
  // then a type code and a width; a null key leaves the relation without one.
  bool make(const char *name, const std::vector<std::pair<const char *, std::pair<uint32_t, uint16_t>>> &fields,
            uint32_t rows, const char *key, dbgrmmdrh **rh) {
    bool good = true;
    for (auto &[n, t] : fields) good = good && dbgrmmdcf_create_field(ctx, rh, n, t.first, t.second, 1, nullptr, 0);
    good = good && dbgrmmdcrf_create_relation_full(ctx, rh, name, rows, 1, DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE,
                                                   nullptr, nullptr) &&
           dbgrmmdora_open_record_access_full(ctx, name, rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                              DBGRMMD_OF_STORED, nullptr);
    const char *k[] = {key};
    return good && (!key || dbgrmmdck_create_key(ctx, *rh, "BYID", 1, k, 0));
  }

  Stores() : Base("dbgrmj_bench") {
    if (!ready) return;
    std::vector<uint64_t> r = refs();
    dbgrmmdrh *drv = nullptr, *big = nullptr;
    // Only BIG gets a key, on the joined column. DRV is read from end to end and needs none.
    ok = make("DRV", {{"ID", {1, 8}}, {"REF", {1, 8}}}, kDriving, nullptr, &drv) &&
         make("BIG", {{"ID", {1, 8}}, {"NAME", {9, 64}}, {"NOTE", {9, 100}}}, kKeyed, "ID", &big);
    // The context keeps the transaction under another pointer type. Begin and commit must both be
    // given this same slot.
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
    // One transaction covers the inserts into both relations.
    ok = ok && dbgrmxcbt_begin_transaction(ctx, xs, nullptr);
    std::string note(60, 'n');
    for (int i = 0; ok && i < kKeyed; ++i) {
      uint64_t id = uint64_t(i) + 1;
      std::string name = "name-" + std::to_string(id);
      void *vals[3] = {&id, name.data(), note.data()};
      uint16_t lens[3] = {8, uint16_t(name.size()), uint16_t(note.size())};
      ok = dbgrmdmir_insert_record(ctx, big, vals, lens);
    }
    for (int i = 0; ok && i < kDriving; ++i) {
      uint64_t id = uint64_t(i) + 1, ref = r[size_t(i)];
      void *vals[2] = {&id, &ref};
      uint16_t lens[2] = {8, 8};
      ok = dbgrmdmir_insert_record(ctx, drv, vals, lens);
    }
    ok = ok && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
    // The close stands before "&& ok" so that it runs even after a failed load, while the earlier
    // failure is still kept.
    ok = dbgrmmdcra_close_record_access(ctx, &drv, 1) && ok;
    ok = dbgrmmdcra_close_record_access(ctx, &big, 1) && ok;
    if (!ok) return;
    sqlite3_exec(db, "CREATE TABLE drv (id INTEGER, ref INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE big (id INTEGER, name TEXT, note TEXT)", nullptr, nullptr, nullptr);
    // The counterpart of the BYID key, so both sides can find a row of big by its ID.
    sqlite3_exec(db, "CREATE INDEX big_id ON big(id)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO big VALUES (?, ?, ?)", -1, &st, nullptr);
    for (int i = 0; ok && i < kKeyed; ++i) {
      std::string name = "name-" + std::to_string(i + 1);
      sqlite3_bind_int64(st, 1, i + 1);
      // name dies at the end of each pass while the binding lives on, so SQLite must take a copy.
      // note outlives the statement and can be bound without one.
      sqlite3_bind_text(st, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, note.data(), int(note.size()), SQLITE_STATIC);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    // Finalized here because st is about to be reused for the second insert.
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "INSERT INTO drv VALUES (?, ?)", -1, &st, nullptr);
    for (int i = 0; ok && i < kDriving; ++i) {
      sqlite3_bind_int64(st, 1, i + 1);
      sqlite3_bind_int64(st, 2, int64_t(r[size_t(i)]));
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // COMMIT is the left operand, so it is issued even when an insert failed.
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  }
};

Stores &stores() {
  static Stores s;
  return s;
}

// A handle with its buffers and scan, closed at the end.
struct Handle {
  dbgc *ctx;
  // Stays null unless the open succeeds; the destructor relies on that.
  dbgrmmdrh *rh = nullptr;
  uint64_t a = 0, b = 0;
  // Each buffer is one byte larger than its column's declared width of 64 or 100.
  char name[65], note[101];
  uint16_t lens[3] = {};
  bool ok;
  Handle(dbgc *c, const char *rel, bool big) : ctx(c) {
    // The second column is REF in DRV but NAME in BIG, hence the choice of buffer. DRV has two
    // fields, so the third slot serves BIG alone.
    void *vals[3] = {&a, big ? static_cast<void *>(name) : &b, note};
    // dbgc_protect returns 0 on success, so its result is negated to fit the chain.
    ok = dbgrmmdora_open_record_access_full(ctx, rel, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr) &&
         dbgrmmddb_define_buffers(ctx, rh, vals, lens) && !dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); });
  }
  ~Handle() {
    if (!rh) return;
    // The scan ends before the handle it runs on is closed.
    dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); });
    dbgrmmdcra_close_record_access(ctx, &rh, 1);
  }
};

// One join: pairs found, or -1 on an error.
int64_t run_join(dbgc *ctx, uint32_t hint) {
  // Both handles close themselves on every return path, the joined one first, since destruction
  // runs in reverse order of declaration.
  Handle d(ctx, "DRV", false), j(ctx, "BIG", true);
  const char *dn[] = {"REF"}, *jn[] = {"ID"};
  if (!d.ok || !j.ok || !dbgrmjoj_open_join(ctx, d.rh, nullptr, dn, 1, DBGRMJ_DRIVING, hint, 1, DBGRMJ_K_INNER) ||
      !dbgrmjoj_open_join(ctx, d.rh, j.rh, jn, 1, DBGRMJ_JOINED, 0, 0, 0))
    return -1;
  int64_t n = 0;
  for (;;) {
    uint32_t res = 0;
    if (!dbgrmqmf_fetch(ctx, d.rh, &res, nullptr)) return -1;
    if (res & DBGRMQM_EOD) return n;
    for (;;) {
      if (!dbgrmqmf_fetch(ctx, j.rh, &res, nullptr)) return -1;
      // Any other result means this driving row has no more matches, so the outer loop moves on.
      if (res != DBGRMJ_A_ROW) break;
      ++n;
    }
  }
}

// Differs from the sort-merge run only in the hint. Each driving row has one match, so any count
// but 1,000 means the join went wrong and the timing is dropped.
void BM_Join_NestedLoop(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (run_join(s.ctx, DBGRMJ_H_NL) != kDriving) return state.SkipWithError("join failed");
  // Items are driving rows, so the rates of the three joins compare directly.
  state.SetItemsProcessed(state.iterations() * kDriving);
}

void BM_Join_SortMerge(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (run_join(s.ctx, DBGRMJ_H_SM) != kDriving) return state.SkipWithError("join failed");
  state.SetItemsProcessed(state.iterations() * kDriving);
}

void BM_Join_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.ok) return state.SkipWithError("set-up failed");
  sqlite3_stmt *st = nullptr;
  // The ORDER BY makes SQLite deliver the pairs sorted by REF, so that ordering is part of its
  // timed work.
  sqlite3_prepare_v2(s.db,
                     "SELECT drv.id, drv.ref, big.id, big.name, big.note FROM drv JOIN big ON big.id = drv.ref "
                     "ORDER BY drv.ref",
                     -1, &st, nullptr);
  for (auto _ : state) {
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    // Rewinds the prepared statement for the next pass without compiling it again.
    sqlite3_reset(st);
    if (n != kDriving) return state.SkipWithError("join failed");
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kDriving);
}

BENCHMARK(BM_Join_NestedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join_SortMerge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
