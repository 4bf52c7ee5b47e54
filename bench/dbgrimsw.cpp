// Sweeping staged incidents (problem, incident row, 3 keys, 2 files each),
// portable (arg 1) and old-style (arg 0), against SQLite inserting the same
// rows in one transaction with synchronous=FULL. Staging runs outside the
// timing; --benchmark_min_time sets how many are swept.
// QUILL_BENCH_DIR names a directory on a real disk (default /var/tmp).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/incpeer.h"
#include "bench/relbench.h"
#include "diag/core/dbgcapi.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/incident/dbgrim.h"

namespace {

// Leaves one complete staged incident under the given id, ready for dbgrimswi_sweep_incident to be
// called with the same id. The handle is cleared first, so one handle serves for any number of
// calls. Returns false at the first step that fails, without undoing the earlier ones.
bool stage(dbgc *c, dbgriichd *h, uint64_t id) {
  std::string key = incpeer::problem_key(id);
  dbgrim_init_ichd(c, h);
  dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, "comp", nullptr, nullptr, nullptr, nullptr, key.data(),
                      uint16_t(key.size()), 0);
  dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/bench", nullptr, "bench incident");
  // The staged incident is begun with its id before the creation, which itself is passed 0. If the
  // begin fails, the creation is not tried.
  if (!dbgrimbsi_begin_staged_inc(c, &h->hdr, id) || !dbgrim_create_incident(c, &h->hdr, 0)) return false;
  const char *kn[] = {"SID", "MODULE", "ECID"}, *kv[] = {"42", "payroll", "e-1"};
  // Unlike the immediate creation in bench/dbgrim.cpp, the keys are packed after the incident is
  // created, under its real id, and need a dbgriminmd_ins_incmd call of their own to be written.
  for (int k = 0; k < 3; ++k)
    dbgrimpimd_pack_incmd(c, &h->ika, id, kn[k], uint16_t(strlen(kn[k])), kv[k], uint16_t(strlen(kv[k])), 0);
  if (!dbgriminmd_ins_incmd(c, h, &h->ika, DBGRIM_KF_STAGED)) return false;
  for (const char *f : {"a", "b"}) {
    std::string name = std::string(f) + "_i" + std::to_string(id) + ".trc";
    // The name goes into the file record inside the shared handle, so each file must be added
    // before the next name overwrites it. Id 7 gives a_i7.trc and b_i7.trc.
    dbgrfsff_set_fileinfo_fullname(c, &h->hdr.ifr.bfile.location.file, name.c_str());
    // dbgrimaif_add_incfile is run under dbgc_protect, and a nonzero result from the protection
    // counts as the failure.
    if (dbgc_protect(c, [&] { dbgrimaif_add_incfile(c, h); })) return false;
  }
  // Success is exactly 1 here; another nonzero result is reported as a failure too.
  return dbgrimesi_end_staged_inc(c, &h->hdr, id) == 1;
}

void BM_quill_sweep_incident(benchmark::State &state) {
  relbench::Home home("dbgrimsw");
  if (!home.ctx) return state.SkipWithError("no home");
  dbgc *c = home.ctx;
  dbgdPrsCtx *ph = nullptr;
  dbgdInitParse(c, &ph);
  // The event is parsed once, ahead of the loop, so all incidents of a run are staged in the same
  // form.
  std::string ev = state.range(0) ? "enable_xml_inc_staging level=1" : "enable_xml_inc_staging level=0";
  dbgdParseCmd(c, nullptr, nullptr, ph, ev.data(), uint32_t(ev.size()), 0, 0, nullptr);
  auto h = std::make_unique<dbgriichd>();
  // Raised before each staging, so ids run 1, 2, 3 and no staged incident is swept twice in a run.
  uint64_t id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The result is kept and looked at after the clock runs again, together with that of the
    // sweep.
    bool ok = stage(c, h.get(), ++id);
    state.ResumeTiming();
    uint32_t st = 0;
    // A true return is not enough: the sweep must also have set st to 1 for this incident.
    if (!ok || !dbgrimswi_sweep_incident(c, id, &st) || st != 1) return state.SkipWithError("sweep failed");
  }
  dbgdEndParse(c, &ph);
  state.SetItemsProcessed(state.iterations());
}

// Each iteration writes seven rows in one transaction: a problem inserted or updated, an incident,
// three keys and two files. There is thus one commit for each incident, as there is one sweep on
// the other side.
void BM_sqlite_insert_incident(benchmark::State &state) {
  relbench::Base b("dbgrimswsql");
  if (!b.ready) return state.SkipWithError("no database");
  sqlite3 *db = b.db;
  sqlite3_exec(db,
               "create table problem(problem_id integer primary key, problem_key text unique, "
               "last_incident integer, lastinc_time text);"
               "create table incident(incident_id integer primary key, problem_id integer, create_time text, "
               "status integer, error_facility text, error_number integer);"
               "create table incckey(incident_id integer, key_name text, key_value text, flags integer);"
               "create index ickey on incckey(incident_id, key_name);"
               "create table incident_file(incident_id integer, owner integer, flags integer, bfile text);"
               "create index ifile on incident_file(incident_id);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *up = nullptr, *pid = nullptr, *key = nullptr, *inc = nullptr, *fil = nullptr;
  // A repeated key updates the existing problem: incidents 1 and 51 share one row, which then
  // holds last_incident 51.
  sqlite3_prepare_v2(db,
                     "insert into problem(problem_key, last_incident, lastinc_time) values(?1, ?2, datetime('now')) "
                     "on conflict(problem_key) do update set last_incident = ?2, lastinc_time = datetime('now')",
                     -1, &up, nullptr);
  sqlite3_prepare_v2(db, "select problem_id from problem where problem_key = ?1", -1, &pid, nullptr);
  sqlite3_prepare_v2(db, "insert into incckey values(?1, ?2, ?3, 0)", -1, &key, nullptr);
  sqlite3_prepare_v2(db, "insert into incident values(?1, ?2, datetime('now'), 2, 'DUD', 600)", -1, &inc, nullptr);
  sqlite3_prepare_v2(db, "insert into incident_file values(?1, 0, 0, ?2)", -1, &fil, nullptr);
  int64_t id = 0;
  for (auto _ : state) {
    ++id;
    std::string pk = incpeer::problem_key(uint64_t(id));
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    int64_t p = incpeer::problem(up, pid, pk, id);
    sqlite3_bind_int64(inc, 1, id);
    sqlite3_bind_int64(inc, 2, p);
    sqlite3_step(inc);
    sqlite3_reset(inc);
    // The same names and values as in stage(); change both places together, or the two sides no
    // longer store the same keys.
    const char *kn[] = {"SID", "MODULE", "ECID"}, *kv[] = {"42", "payroll", "e-1"};
    incpeer::keys(key, id, kn, kv, 3);
    for (const char *f : {"a", "b"}) {
      // Just the path text is stored, for id 7 incident/incdir_7/a.trc and
      // incident/incdir_7/b.trc; the loop makes no such files.
      std::string name = std::string("incident/incdir_") + std::to_string(id) + "/" + f + ".trc";
      sqlite3_bind_int64(fil, 1, id);
      // SQLITE_TRANSIENT has SQLite copy the text. A binding outlives sqlite3_reset, while name is
      // gone at the end of this pass.
      sqlite3_bind_text(fil, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(fil);
      sqlite3_reset(fil);
    }
    if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) return state.SkipWithError("commit");
  }
  // A statement added above must be added to this list as well.
  for (sqlite3_stmt *s : {up, pid, key, inc, fil}) sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations());
}

// Arg(1) runs first, then Arg(0); each is a run with a home of its own.
BENCHMARK(BM_quill_sweep_incident)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sqlite_insert_incident)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
