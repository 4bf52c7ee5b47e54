// SHOW ALERT over a 100 MB log.xml, run as the real hvdci with its output
// thrown away, against grep -c and tail -n 10 over the same file; SHOW
// INCIDENT over 1,000 and 10,000 incidents against the sqlite3 shell over
// the same rows; and hvdci's start-up against the sqlite3 shell's. Each
// round runs every program once, one after the other, so a load on the
// machine hits all of them alike. One diagnostic context a process: run
// SHOW ALERT and SHOW INCIDENT with --benchmark_filter, one at a time.
// QUILL_BENCH_DIR names the disk (default /var/tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/procbench.h"
#include "bench/relbench.h"
#include "diag/repository/alert/dbgrl.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "tests/repository/incrow.h"

namespace {

namespace fs = std::filesystem;
using procbench::hvdciPath;
using procbench::rounds;
using procbench::runTimed;

// The log: messages written by the alert log writer, their bytes repeated
// up to 100 MB.
struct AlertLog {
  relbench::Home home{"alertbench"};
  std::string log, homepath, hvdci;
  bool ready = false;

  AlertLog() {
    if (!home.ctx) return;
    for (int i = 0; i < 2000; ++i) {
      std::string t = "bench message " + std::to_string(i) + std::string(size_t(i % 120), 'x');
      dbgrlWriteAlertText(home.ctx, nullptr, t.data(), uint32_t(t.size()));
    }
    for (auto &e : fs::recursive_directory_iterator(home.base))
      if (e.path().filename() == "log.xml") log = e.path().string();
    if (log.empty()) return;
    // <base>/<homepath>/alert/log.xml
    homepath = fs::path(log).parent_path().parent_path().string().substr(home.base.size() + 1);
    std::ifstream in(log, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t first = body.find("<msg");
    if (first == std::string::npos) return;
    std::string msgs = body.substr(first);
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (size_t size = body.size(); size < (size_t(100) << 20); size += msgs.size()) out << msgs;
    out.close();
    hvdci = hvdciPath();
    ready = !hvdci.empty();
  }
};

AlertLog &theLog() {
  static AlertLog l;
  return l;
}

void BM_ShowAlertAgainstGrepAndTail(benchmark::State &state) {
  AlertLog &l = theLog();
  if (!l.ready) return state.SkipWithError("no log or no hvdci");
  std::string set = "set base " + l.home.base + "; set homepath " + l.homepath + "; ";
  const std::vector<std::vector<std::string>> progs = {
      {l.hvdci, "exec=" + set + "show alert -term"},
      {"/bin/grep", "-c", "<msg", l.log},
      {"/usr/bin/tail", "-n", "10", l.log},
      {l.hvdci, "exec=" + set + "show alert -tail 10"},
  };
  // Once, kept: the commands list what they should.
  std::string seen = l.home.base + "/seen.txt";
  auto lines = [&](const std::string &want) {
    std::ifstream in(seen);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(want, 0) == 0;
    return n;
  };
  if (runTimed(progs[3], seen.c_str()) < 0 || lines("bench message ") != 11)
    return state.SkipWithError("-tail 10 did not list 11 messages");
  if (runTimed(progs[0], seen.c_str()) < 0 || lines("bench message ") < 2000 * 50)
    return state.SkipWithError("-term did not list the log");
  fs::remove(seen);
  double sum[4] = {};
  if (!rounds(state, progs, sum, l.home.base + "/out.txt")) return;
  double it = double(state.iterations());
  state.counters["show_alert_term_s"] = sum[0] / it;
  state.counters["grep_c_s"] = sum[1] / it;
  state.counters["tail_n10_s"] = sum[2] / it;
  state.counters["show_alert_tail10_s"] = sum[3] / it;
  state.counters["term_over_grep"] = sum[0] / sum[1];
  state.counters["tail10_over_tail"] = sum[3] / sum[2];
  state.counters["MB"] = double(fs::file_size(l.log)) / (1 << 20);
}
BENCHMARK(BM_ShowAlertAgainstGrepAndTail)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// Incidents in a home (every second one with its meter row) and an SQLite
// database file with the same rows for the shell: 1,000 of them, copied
// aside to a base of their own, then 10,000 in the home. One diagnostic
// context per process, so one home made twice.
struct IncHomes {
  struct Set {
    std::string base, db;
  } k1, k10;
  relbench::Home home{"showinc"};
  std::string homepath;
  bool ready = false;

  bool fill(int n, const std::string &dir, Set *set) {
    dbgc *ctx = home.ctx;
    constexpr uint32_t kIncRid = 2, kMeterRid = 48;
    for (uint32_t rid : {kIncRid, kMeterRid})
      if (!dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr) ||
          !dbgripcr2_create_relation_2(ctx, rid, 0, 0, nullptr, nullptr))
        return false;
    ldidate now{};
    sLdiGetDate(&now, LDI_TSTZ, 0, 0);
    std::string sql = "CREATE TABLE incident (incident_id INTEGER PRIMARY KEY, problem_id INTEGER, create_time TEXT,"
                      " status INTEGER, error_facility TEXT, error_number INTEGER, error_arg1 TEXT,"
                      " signalling_component TEXT);\n"
                      "CREATE TABLE inc_meter_info (incident_id INTEGER PRIMARY KEY, problem_id INTEGER,"
                      " flags INTEGER);\nBEGIN;\n";
    dbgripitcx it, mit;
    dbgripclr_clear_itcx(&it);
    dbgripclr_clear_itcx(&mit);
    uint8_t b[incrow::kIncSize], m[incrow::kMeterSize];
    for (int i = 0; i < n; ++i) {
      incrow::Incident c{};
      c.id = uint64_t(i) + 1;
      c.pid = 1 + uint64_t(i) % 500;
      c.status = 2;
      c.number = 600;
      c.fac = "DUD";
      c.arg1 = "arg-" + std::to_string(i);
      c.comp = "comp" + std::to_string(i % 40);
      c.created = now;
      incrow::pack_incident(b, c);
      if (!dbgrip_insdrv(ctx, &it, kIncRid, b, i + 1 == n)) return false;
      sql += "INSERT INTO incident VALUES (" + std::to_string(c.id) + "," + std::to_string(c.pid) +
             ",'2026-12-18 08:00:00.000000 +00:00',2,'DUD',600,'" + c.arg1 + "','" + c.comp + "');\n";
      if (i % 2) {
        incrow::pack_meter(m, c.id, c.pid, 1);
        if (!dbgrip_insdrv(ctx, &mit, kMeterRid, m, i + 2 >= n)) return false;
        sql += "INSERT INTO inc_meter_info VALUES (" + std::to_string(c.id) + "," + std::to_string(c.pid) + ",1);\n";
      }
    }
    // As when the incidents were made one by one: the relation's sequence
    // handed out their ids.
    if (!dbgripssq_set_seq(ctx, kIncRid, nullptr, uint64_t(n), 0)) return false;
    sql += "COMMIT;\n";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (dir != home.base) fs::copy(home.base + "/diag", dir + "/diag", fs::copy_options::recursive, ec);
    if (ec) return false;
    set->base = dir;
    set->db = dir + "/peer.db";
    std::ofstream(dir + "/peer.sql") << sql;
    return runTimed({"/usr/bin/sqlite3", set->db, ".read " + dir + "/peer.sql"}) >= 0;
  }

  IncHomes() {
    if (!home.ctx || hvdciPath().empty()) return;
    for (auto &e : fs::recursive_directory_iterator(home.base))
      if (e.path().filename() == "metadata") homepath = e.path().parent_path().string().substr(home.base.size() + 1);
    ready = !homepath.empty() && fill(1000, home.base + "/k1", &k1) && fill(10000, home.base, &k10);
  }
};

IncHomes &incHomes() {
  static IncHomes h;
  return h;
}

// The peer's statement: what SHOW INCIDENT lists, newest first, at most 50.
// Column mode as an option: a dot command in the statement's argument
// would take the whole text as its own arguments and fail.
const char *kPeerShow =
    "SELECT i.incident_id, i.problem_id, i.create_time, i.error_facility, i.error_number, "
    "i.error_arg1, i.signalling_component, m.flags FROM incident i LEFT JOIN inc_meter_info m "
    "ON i.incident_id = m.incident_id ORDER BY i.incident_id DESC LIMIT 50;";

// SHOW INCIDENT (its default: the newest 50) over 1,000 incidents against
// the shell over the same rows, and the same over 10,000.
void BM_ShowIncidentAgainstTheSqliteShell(benchmark::State &state) {
  IncHomes &h = incHomes();
  // One diagnostic context a process: run it alone (--benchmark_filter).
  if (!h.ready || !fs::exists("/usr/bin/sqlite3"))
    return state.SkipWithError("set-up failed (alone, with --benchmark_filter=ShowIncident?)");
  IncHomes::Set &small = h.k1, &big = h.k10;
  std::string hvdci = hvdciPath();
  auto show = [&](IncHomes::Set &set) {
    return std::vector<std::string>{hvdci, "exec=set base " + set.base + "; set homepath " + h.homepath +
                                               "; show incident"};
  };
  auto peer = [](IncHomes::Set &set) {
    return std::vector<std::string>{"/usr/bin/sqlite3", "-header", "-column", set.db, kPeerShow};
  };
  const std::vector<std::vector<std::string>> progs = {
      show(small), peer(small), show(big), peer(big)};
  // Once, kept: hvdci lists the newest 50.
  std::string seen = small.base + "/seen.txt";
  if (runTimed(progs[0], seen.c_str()) < 0) return state.SkipWithError("show incident failed");
  std::ifstream in(seen);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (out.find("50 rows fetched") == std::string::npos || out.find("1000 ") == std::string::npos)
    return state.SkipWithError(("show incident listed something else: " + out.substr(0, 400)).c_str());
  // The peer too: a failing shell would only time its start-up.
  if (runTimed(progs[1], seen.c_str()) < 0) return state.SkipWithError("the sqlite3 shell failed");
  std::ifstream pin(seen);
  size_t peerLines = 0;
  for (std::string line; std::getline(pin, line);) peerLines += !line.empty();
  if (peerLines != 52) return state.SkipWithError("the sqlite3 shell did not list 50 rows");
  double sum[4] = {};
  if (!rounds(state, progs, sum, small.base + "/out.txt")) return;
  double it = double(state.iterations());
  state.counters["hvdci_1k_ms"] = 1000 * sum[0] / it;
  state.counters["sqlite3_1k_ms"] = 1000 * sum[1] / it;
  state.counters["hvdci_10k_ms"] = 1000 * sum[2] / it;
  state.counters["sqlite3_10k_ms"] = 1000 * sum[3] / it;
  state.counters["hvdci_over_sqlite3_1k"] = sum[0] / sum[1];
  state.counters["hvdci_10k_over_1k"] = sum[2] / sum[0];
}
BENCHMARK(BM_ShowIncidentAgainstTheSqliteShell)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// hvdci from its start to its end with nothing to do, against the sqlite3
// shell doing the same over an empty database: each round runs both.
void BM_StartupAgainstTheSqliteShell(benchmark::State &state) {
  std::string hvdci = hvdciPath();
  if (hvdci.empty() || !fs::exists("/usr/bin/sqlite3")) return state.SkipWithError("no hvdci or no sqlite3");
  const std::vector<std::vector<std::string>> progs = {{hvdci, "exec=exit"}, {"/usr/bin/sqlite3", ":memory:", ".quit"}};
  double sum[2] = {};
  if (!rounds(state, progs, sum, "/dev/null")) return;
  double it = double(state.iterations());
  state.counters["hvdci_ms"] = 1000 * sum[0] / it;
  state.counters["sqlite3_ms"] = 1000 * sum[1] / it;
  state.counters["hvdci_over_sqlite3"] = sum[0] / sum[1];
}
BENCHMARK(BM_StartupAgainstTheSqliteShell)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
