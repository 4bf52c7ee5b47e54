// Immediate incident creation (problem upsert, two correlation keys, the
// incident row, its directory and the alert message) against SQLite doing
// the same four inserts (problem upserted by its key, two keys, incident)
// in one transaction with synchronous=FULL, plus the mkdir of the
// incident's directory. Problem keys cycle over 50, so most creations
// update a problem row. QUILL_BENCH_DIR names a directory on a real disk
// (default /var/tmp).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "bench/incpeer.h"
#include "bench/relbench.h"
#include "diag/incident/dbgrim.h"

namespace {

// Times one whole creation for each iteration: the header is packed from nothing, then
// dbgrim_create_incident writes it out. The home is set up before the loop and is not timed.
void BM_quill_create_incident(benchmark::State &state) {
  relbench::Home home("dbgrim");
  if (!home.ctx) return state.SkipWithError("no home");
  dbgc *c = home.ctx;
  auto h = std::make_unique<dbgriichd>();
  int i = 0;
  for (auto _ : state) {
    // The counter starts at 0 here and at 1 in the SQLite peer, so the two walk the same cycle of
    // keys one step apart.
    std::string key = incpeer::problem_key(uint64_t(i++));
    dbgrim_init_ichd(c, h.get());
    dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, "comp", nullptr, nullptr, nullptr, nullptr, key.data(),
                        uint16_t(key.size()), 0);
    // The numbers after the strings are their lengths, counted by hand: 3 for SID and 2 for 42,
    // then 6 for MODULE and 7 for payroll. Change them together with the text.
    dbgrimpimd_pack_incmd(c, &h->ika, 0, "SID", 3, "42", 2, 1);
    dbgrimpimd_pack_incmd(c, &h->ika, 0, "MODULE", 6, "payroll", 7, 1);
    // Takes the problem key out of the header, so it has to follow dbgrim_pack_incinfo, which was
    // given the key.
    dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/bench", nullptr, "bench incident");
    if (!dbgrim_create_incident(c, &h->hdr, 0)) return state.SkipWithError("creation failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_sqlite_create_incident(benchmark::State &state) {
  relbench::Base b("dbgrimsql");
  if (!b.ready) return state.SkipWithError("no database");
  sqlite3 *db = b.db;
  // The unique constraint on problem_key is what the upsert's conflict clause refers to; without
  // it SQLite refuses to prepare that statement.
  sqlite3_exec(db,
               "create table problem(problem_id integer primary key, problem_key text unique, "
               "first_incident integer, firstinc_time text, last_incident integer, lastinc_time text);"
               "create table incident(incident_id integer primary key, problem_id integer, create_time text, "
               "status integer, error_facility text, error_number integer, signalling_component text);"
               "create table incckey(incident_id integer, key_name text, key_value text, flags integer);"
               "create index ickey on incckey(incident_id, key_name);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *up = nullptr, *pid = nullptr, *key = nullptr, *inc = nullptr;
  // ?2 fills both the first and the last incident of a new problem, but a conflict changes the
  // last one only. With 50 keys, incident 51 meets the row of incident 1, which keeps
  // first_incident 1 and gets last_incident 51.
  sqlite3_prepare_v2(db,
                     "insert into problem(problem_key, first_incident, firstinc_time, last_incident, lastinc_time) "
                     "values(?1, ?2, datetime('now'), ?2, datetime('now')) on conflict(problem_key) do update set "
                     "last_incident = ?2, lastinc_time = datetime('now')",
                     -1, &up, nullptr);
  // The id is read back by key because an upsert that ends as an update does not set SQLite's last
  // insert rowid.
  sqlite3_prepare_v2(db, "select problem_id from problem where problem_key = ?1", -1, &pid, nullptr);
  sqlite3_prepare_v2(db, "insert into incckey values(?1, ?2, ?3, 1)", -1, &key, nullptr);
  sqlite3_prepare_v2(db,
                     "insert into incident values(?1, ?2, datetime('now'), 2, 'DUD', 600, 'comp')", -1, &inc,
                     nullptr);
  std::string incarea = b.base + "/incident";
  // mkdir makes a single level, so the parent of the incdir_ directories must exist before the
  // loop.
  mkdir(incarea.c_str(), 0775);
  int64_t id = 0;
  for (auto _ : state) {
    ++id;
    std::string pk = incpeer::problem_key(uint64_t(id));
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    int64_t p = incpeer::problem(up, pid, pk, id);
    const char *kn[] = {"SID", "MODULE"}, *kv[] = {"42", "payroll"};
    incpeer::keys(key, id, kn, kv, 2);
    sqlite3_bind_int64(inc, 1, id);
    sqlite3_bind_int64(inc, 2, p);
    if (sqlite3_step(inc) != SQLITE_DONE) return state.SkipWithError("insert failed");
    // A statement that has been stepped must be reset before the next iteration can bind new
    // values to it.
    sqlite3_reset(inc);
    if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) return state.SkipWithError("commit");
    std::string dir = incarea + "/incdir_" + std::to_string(id);
    mkdir(dir.c_str(), 0775);
  }
  // Finalized before b goes out of scope, since sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(up);
  sqlite3_finalize(pid);
  sqlite3_finalize(key);
  sqlite3_finalize(inc);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_quill_create_incident)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sqlite_create_incident)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
