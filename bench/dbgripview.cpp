// The incident view against SQLite: 10,000 INCIDENT rows, INC_METER_INFO
// rows for every second one, read through the view vincident (an outer
// join of the two with the status decoded) into its declared 1508-byte
// record, against SQLite's LEFT JOIN of the same two tables giving the
// same columns (the decode as a CASE) with an index on the joined key.
// Run with --benchmark_repetitions to interleave them. QUILL_BENCH_DIR
// names a directory on a real disk (default /var/tmp).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "platform/nls/ldi.h"

#include "bench/relbench.h"
#include "tests/repository/incrow.h"

namespace {

// Given both as the size of the loaded set and as the row count for each scan. The two agree
// because the join yields exactly one row per incident: ids are unique in both tables, and an
// incident without meter info still comes out once.
constexpr int kIncidents = 10000;
constexpr uint32_t kIncRid = 2, kMeterRid = 48;
// Byte offsets into the view's record. The status text starts at 1456 and its two-byte length at
// 1488, which leaves 32 bytes for the text. The scan reads at these offsets unchecked, so they
// must follow any change to the view's layout.
constexpr uint16_t kViewSize = 1508, kViewStatus = 64, kViewStatusStr = 1456,
                   kViewStatusLen = 1488;

using Inc = incrow::Incident;

std::vector<Inc> make_incidents() {
  std::vector<Inc> v(kIncidents);
  // The fixed seed gives the same rows on every run, apart from the creation time. Adding,
  // removing or reordering a draw changes every value drawn after it.
  std::mt19937_64 rng(65);
  ldidate now{};
  sLdiGetDate(&now, LDI_TSTZ, 0, 0);
  for (int i = 0; i < kIncidents; ++i) {
    Inc &c = v[size_t(i)];
    // Ids run from 1 to 10000 without repeats, which the unique indexes on the SQLite side depend
    // on.
    c.id = uint64_t(i) + 1;
    c.pid = 1 + rng() % 500;
    // Values 0 to 8. The query's CASE names 0 to 7, so 8 exercises its ELSE branch,
    // 'illegal_status'.
    c.status = uint32_t(rng() % 9);
    c.flags = uint32_t(rng() % 16);
    c.flood = uint32_t(rng() % 2);
    c.number = uint32_t(600 + rng() % 1000);
    c.impact = uint32_t(rng() % 4);
    c.fac = "ORA";
    c.arg1 = "arg-" + std::to_string(rng() % 1000000);
    c.comp = "comp" + std::to_string(rng() % 40);
    c.created = now;
  }
  return v;
}

// The rows are built before the constructor body runs, so both loaders read the same finished
// vector. A failure in the first loader skips the second and leaves loaded false, which both
// benchmarks test before scanning.
struct Stores : relbench::Base {
  std::vector<Inc> incs = make_incidents();
  bool loaded = false;
  Stores() : relbench::Base("dbgripview") {
    loaded = ready && load_quill() && load_sqlite();
  }

  bool load_quill() {
    for (uint32_t rid : {kIncRid, kMeterRid})
      if (!dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr) ||
          !dbgripcr2_create_relation_2(ctx, rid, 0, 0, nullptr, nullptr))
        return false;
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    uint8_t b[incrow::kIncSize];
    for (size_t i = 0; i < incs.size(); ++i) {
      incrow::pack_incident(b, incs[i]);
      // The last argument is true for the final row only, here i = 9999.
      if (!dbgrip_insdrv(ctx, &it, kIncRid, b, i + 1 == incs.size())) return false;
    }
    // The same iterator context served the other relation, so it is cleared again before the first
    // meter row.
    dbgripclr_clear_itcx(&it);
    uint8_t m[incrow::kMeterSize];
    // Takes i = 1, 3, ... 9999, that is ids 2, 4, ... 10000: 5000 rows. load_sqlite picks the same
    // rows with i % 2, and the two choices must stay alike for the joins to match.
    for (size_t i = 1; i < incs.size(); i += 2) {
      incrow::pack_meter(m, incs[i].id, incs[i].pid, 1);
      // True only at i = 9999, where 10001 >= 10000; at 9997 the sum is still 9999. With an odd
      // number of incidents it would also mark the last meter row.
      if (!dbgrip_insdrv(ctx, &it, kMeterRid, m, i + 2 >= incs.size())) return false;
    }
    return true;
  }

  bool load_sqlite() {
    std::string cols = "incident_id INTEGER, problem_id INTEGER, create_time BLOB, close_time BLOB, status INTEGER, "
                       "flags INTEGER, flood_controlled INTEGER, error_facility TEXT, error_number INTEGER";
    for (int i = 1; i <= 12; ++i) cols += ", error_arg" + std::to_string(i) + " TEXT";
    cols += ", signalling_component TEXT, signalling_subcomponent TEXT, suspect_component TEXT, "
            "suspect_subcomponent TEXT, ecid TEXT, impact INTEGER";
    // The chain stops at the first failing statement, and good then keeps the insert loop from
    // running. BEGIN comes last, so all inserts share one transaction instead of committing row by
    // row.
    bool good = sqlite3_exec(db, ("CREATE TABLE incident (" + cols + ")").c_str(), nullptr, nullptr, nullptr) ==
                    SQLITE_OK &&
                sqlite3_exec(db, "CREATE UNIQUE INDEX inc_iidkey ON incident(incident_id)", nullptr, nullptr,
                             nullptr) == SQLITE_OK &&
                sqlite3_exec(db,
                             "CREATE TABLE inc_meter_info (incident_id INTEGER, problem_id INTEGER, flags INTEGER, "
                             "create_time BLOB, impact1 INTEGER, impact2 INTEGER, impact3 INTEGER, "
                             "impact4 INTEGER, severity INTEGER)",
                             nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "CREATE UNIQUE INDEX incmeter_info_idkey ON inc_meter_info(incident_id)", nullptr,
                             nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Null until prepared, and sqlite3_finalize accepts null, so the clean-up below works on every
    // path.
    sqlite3_stmt *ins = nullptr, *met = nullptr;
    // Columns not named here, such as close_time and error_arg2 to error_arg12, stay NULL.
    sqlite3_prepare_v2(db,
                       "INSERT INTO incident (incident_id, problem_id, create_time, status, flags, "
                       "flood_controlled, error_facility, error_number, error_arg1, signalling_component, impact) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO inc_meter_info (incident_id, problem_id, flags) VALUES (?, ?, 1)", -1, &met,
                       nullptr);
    for (size_t i = 0; good && i < incs.size(); ++i) {
      const Inc &c = incs[i];
      sqlite3_bind_int64(ins, 1, int64_t(c.id));
      sqlite3_bind_int64(ins, 2, int64_t(c.pid));
      // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds because incs does
      // not change while the statements are in use.
      sqlite3_bind_blob(ins, 3, &c.created, 20, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 4, c.status);
      sqlite3_bind_int64(ins, 5, c.flags);
      sqlite3_bind_int64(ins, 6, c.flood);
      sqlite3_bind_text(ins, 7, c.fac.data(), int(c.fac.size()), SQLITE_STATIC);
      sqlite3_bind_int64(ins, 8, c.number);
      sqlite3_bind_text(ins, 9, c.arg1.data(), int(c.arg1.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 10, c.comp.data(), int(c.comp.size()), SQLITE_STATIC);
      sqlite3_bind_int64(ins, 11, c.impact);
      good = sqlite3_step(ins) == SQLITE_DONE;
      // A stepped statement must be reset before it can be bound again. Old bindings survive the
      // reset, but the next row overwrites all eleven.
      sqlite3_reset(ins);
      if (i % 2) {
        sqlite3_bind_int64(met, 1, int64_t(c.id));
        sqlite3_bind_int64(met, 2, int64_t(c.pid));
        good = good && sqlite3_step(met) == SQLITE_DONE;
        sqlite3_reset(met);
      }
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(met);
    // COMMIT stands left of the &&, so it runs even after a failed insert and no transaction is
    // left open; the result is still false then.
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && good;
  }
};

// Built on the first call and shared by both benchmarks, so loading happens once and before either
// scan. A failed load is not tried again.
Stores &stores() {
  static Stores s;
  return s;
}

// The view's columns, in its order, from the two tables.
const char *kLeftJoin =
    "SELECT i.incident_id, i.problem_id, i.create_time, i.close_time, i.status, i.flags, i.flood_controlled, "
    "i.error_facility, i.error_number, i.error_arg1, i.error_arg2, i.error_arg3, i.error_arg4, i.error_arg5, "
    "i.error_arg6, i.error_arg7, i.error_arg8, i.signalling_component, i.signalling_subcomponent, "
    "i.suspect_component, i.suspect_subcomponent, i.ecid, i.impact, NULL, "
    "CASE i.status WHEN 0 THEN 'empty' WHEN 1 THEN 'collecting' WHEN 2 THEN 'ready' WHEN 3 THEN 'tracking' "
    "WHEN 4 THEN 'closed' WHEN 5 THEN 'data_removed' WHEN 6 THEN 'purged' WHEN 7 THEN 'incomplete' "
    "ELSE 'illegal_status' END, m.flags, i.error_arg9, i.error_arg10, i.error_arg11, i.error_arg12 "
    "FROM incident i LEFT JOIN inc_meter_info m ON i.incident_id = m.incident_id";

void BM_ViewIncident_Quill(benchmark::State &state) {
  Stores &s = stores();
  if (!s.loaded) return state.SkipWithError("set-up failed");
  // Static storage lets the lambda below read the buffer without capturing it, though it has an
  // empty capture list.
  static uint8_t rec[kViewSize];
  relbench::iterator_scans(state, s.ctx, DBGRIP_RID_END, "vincident", rec, kIncidents, [] {
    // Copied out with memcpy because the record is a plain byte array; this avoids alignment and
    // aliasing trouble.
    uint32_t st;
    uint16_t len;
    memcpy(&st, rec + kViewStatus, 4);
    memcpy(&len, rec + kViewStatusLen, 2);
    return uint64_t(st) + len + uint8_t(rec[kViewStatusStr]);
  });
}

void BM_ViewIncident_SQLite(benchmark::State &state) {
  Stores &s = stores();
  if (!s.loaded) return state.SkipWithError("set-up failed");
  relbench::sqlite_scans(state, s.db, kLeftJoin, kIncidents, [](sqlite3_stmt *st) {
    // Every column taken, as a caller filling the view's record would.
    for (int c = 0; c < 30; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(st, c));
    // Column 24, counted from 0, is the decoded status; 23 is the literal NULL before it. The text
    // is fetched before sqlite3_column_bytes, so the length is that of the UTF-8 text.
    const unsigned char *str = sqlite3_column_text(st, 24);
    // Mirrors the sum taken from the view's record. For status 2 it is 2 + 5 + 114 = 121: the
    // status, the length of 'ready' and the code of 'r'.
    return uint64_t(sqlite3_column_int64(st, 4)) + uint64_t(sqlite3_column_bytes(st, 24)) + (str ? str[0] : 0);
  });
}

BENCHMARK(BM_ViewIncident_Quill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewIncident_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which must be in the global one.
BENCHMARK_MAIN();
