// Homes made by real internal errors (each incident with its dump and
// trace files, its problem, its correlation keys and its alert, swept into
// the relations) from several processes, as the programs of a host make
// them, timed as whole programs: SHOW INCIDENT over 1,000 and 10,000
// incidents and SHOW INCIDENT -ALL over 1,000 against the sqlite3 shell
// over the same rows, and PURGE of every incident of homes of 100,
// 1,000 and 10,000 against the sqlite3 shell deleting the same rows and rm
// removing the same incident directories. Each round runs every program
// once, one after the other, so a load on the machine hits all of them
// alike.
//
// Making a home costs 30 to 70 ms an incident (10,000: several minutes):
// QUILL_BENCH_HOMES names a directory where the homes are kept between runs
// (made there when missing); without it they are made under
// QUILL_BENCH_DIR (default /var/tmp) and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/procbench.h"
#include "bench/relbench.h"
#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "kernel/kge.h"

namespace {

namespace fs = std::filesystem;
using procbench::hvdciPath;
using procbench::runTimed;

constexpr const char *kHomePath = "diag/kalvo/db/db1";

// In a child of its own (one diagnostic context a process): n internal
// errors named after the child's number, each a problem of its own, then
// every staged incident swept. Returns the child's pid, or -1.
pid_t startIncidents(const std::string &base, int child, int n) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  dbgc *ctx = nullptr;
  if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par1(5, ctx, base.c_str(), 1, "db", "db1", 0) ||
      dbgc_iset_hvd_enable(5, ctx, 1, nullptr) || dbgc_init_all(5, ctx))
    _exit(2);
  kgsmp *gp = ctx->gp;
  for (int i = 0; i < n; ++i) {
    std::string where = "bench_check_" + std::to_string(child) + "_" + std::to_string(i);
    kge_protect(gp, [&] { kgesin(gp, dbgc_fac(ctx), where.c_str(), 1, KGE_NUM(i)); }, [](int) {});
    kgeres_where(gp, "bench");
  }
  uint32_t stopped = 0;
  int ok = dbgripssor_sweep_stgobj_range(ctx, DBGRIPST_FID_INCIDENT, 0, 0, DBGRIPSW_NOLIMIT, &stopped, nullptr, 8);
  dbgc_destroy_diagctx(5, &ctx);
  _exit(ok ? 0 : 3);
}

bool reaped(pid_t pid) {
  if (pid < 0) return false;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// n incidents written as programs on a host write them: the first process
// makes the home, then the others run side by side, each adding its share.
// first names the process number the children start at.
bool makeIncidents(const std::string &base, int n, int procs, int first = 0) {
  int share = n / procs;
  if (!reaped(startIncidents(base, first, share + n % procs))) return false;
  std::vector<pid_t> kids;
  for (int i = 1; i < procs; ++i) kids.push_back(startIncidents(base, first + i, share));
  bool ok = true;
  for (pid_t k : kids) ok = reaped(k) && ok;
  return ok;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string showCmd(const std::string &base, const std::string &what) {
  return "exec=set base " + base + "; set homepath " + kHomePath + "; " + what;
}

// A home of n real incidents and an SQLite database of what SHOW INCIDENT
// -ALL lists of it (incident, problem key, creation time), for the peer.
struct RealHome {
  std::string base, db;
  int n = 0;
  long maxid = 0;   // the largest incident id
  bool ready = false;

  // count incidents by procs processes, then extra more by one process of
  // its own.
  bool make(const std::string &dir, int count, int procs, int extra) {
    n = count + extra;
    base = dir;
    db = dir + "/peer.db";
    std::string hvdci = hvdciPath();
    if (hvdci.empty()) return false;
    if (!fs::exists(db)) {
      // A kept home is used as it is (remove it to have it made again).
      std::error_code ec;
      if (!fs::exists(dir + "/diag")) {
        fs::create_directories(dir, ec);
        if (ec || !makeIncidents(dir, count, procs) || (extra && !makeIncidents(dir, extra, 1, procs)))
          return false;
      }
      // The listing gives the rows the peer holds, as hvdci reads them.
      std::string list = dir + "/list.txt";
      if (runTimed({hvdci, showCmd(dir, "show incident -all")}, list.c_str()) < 0) return false;
      std::istringstream in(slurp(list));
      std::map<std::string, int> pids;
      std::string sql =
          "PRAGMA journal_mode=DELETE; CREATE TABLE problem (problem_id INTEGER PRIMARY KEY, problem_key TEXT);\n"
          "CREATE TABLE incident (incident_id INTEGER PRIMARY KEY, problem_id INTEGER, create_time TEXT);\n"
          "BEGIN;\n";
      int rows = 0;
      for (std::string line; std::getline(in, line);) {
        // "<id> <key ...] > <yyyy-mm-dd hh:mm:ss.ffffff +00:00>"
        size_t close = line.find(']');
        if (line.empty() || !isdigit(static_cast<unsigned char>(line[0])) || close == std::string::npos) continue;
        std::string id = line.substr(0, line.find(' '));
        size_t ks = line.find_first_not_of(' ', id.size());
        std::string key = line.substr(ks, close + 1 - ks);
        size_t ts = line.find_first_not_of(' ', close + 1);
        std::string t = line.substr(ts, line.find_last_not_of(' ') + 1 - ts);
        auto [it, fresh] = pids.emplace(key, int(pids.size()) + 1);
        if (fresh)
          sql += "INSERT INTO problem VALUES (" + std::to_string(it->second) + ",'" + key + "');\n";
        sql += "INSERT INTO incident VALUES (" + id + "," + std::to_string(it->second) + ",'" + t + "');\n";
        ++rows;
      }
      sql += "COMMIT;\n";
      if (rows != n) return false;
      std::ofstream(dir + "/peer.sql") << sql;
      if (runTimed({"/usr/bin/sqlite3", db + ".part", ".read " + dir + "/peer.sql"}) < 0) return false;
      fs::rename(db + ".part", db, ec);
      if (ec) return false;
    }
    // Several writers take their ids from blocks of the sequence: the ids
    // run past the count, with gaps.
    std::istringstream in(slurp(dir + "/list.txt"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])) && line.find(']') != std::string::npos)
        maxid = std::max(maxid, std::stol(line));
    ready = maxid > 0;
    return ready;
  }
};

struct Homes {
  std::string root;
  bool keep = false;
  std::map<std::string, RealHome> homes;

  Homes() {
    if (const char *k = getenv("QUILL_BENCH_HOMES")) {
      root = k;
      keep = true;
    } else {
      root = relbench::bench_dir("realinc");
    }
  }
  ~Homes() {
    std::error_code ec;
    if (!keep && !root.empty()) fs::remove_all(root, ec);
  }
  // n incidents by procs processes, plus extra by one more.
  RealHome *get(int n, int procs, int extra = 0) {
    std::string name = "home" + std::to_string(n) + "x" + std::to_string(procs);
    if (extra) name += "+" + std::to_string(extra);
    RealHome &h = homes[name];
    if (!h.ready && !root.empty()) h.make(root + "/" + name, n, procs, extra);
    return h.ready ? &h : nullptr;
  }
};

Homes &homes() {
  static Homes h;
  return h;
}

// What SHOW INCIDENT lists: newest first, at most 50 (none with -all).
std::string peerShow(bool all) {
  return std::string("SELECT i.incident_id, p.problem_key, i.create_time FROM incident i LEFT JOIN problem p ON "
                     "i.problem_id = p.problem_id ORDER BY i.incident_id DESC") +
         (all ? ";" : " LIMIT 50;");
}

// Lines of the file that start with an id and hold a problem key: the
// rows listed.
size_t rowLines(const std::string &path) {
  std::istringstream in(slurp(path));
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += !line.empty() && isdigit(static_cast<unsigned char>(line[0])) && line.find(']') != std::string::npos;
  return n;
}

// SHOW INCIDENT over 1,000 incidents written by 3 processes, 10,000 by 8,
// and 10,000 by one process plus one by a second, and SHOW INCIDENT -ALL
// over the 1,000, each against the sqlite3 shell over the same rows. The
// ratios are those of each round's pair, as minimum and median.
void BM_ShowIncidentRealHomes(benchmark::State &state) {
  RealHome *k1 = homes().get(1000, 3), *k10 = homes().get(10000, 8), *k10s = homes().get(10000, 1, 1);
  if (!k1 || !k10 || !k10s || !fs::exists("/usr/bin/sqlite3"))
    return state.SkipWithError("no homes, hvdci or sqlite3");
  // hvdci takes a directory "diag" where it starts for a base of its own
  // (a source tree's is one): the programs start where the homes lie.
  if (chdir(homes().root.c_str()) != 0) return state.SkipWithError("cannot go to the homes' directory");
  std::string hvdci = hvdciPath();
  auto show = [&](RealHome *h, const char *what) {
    return std::vector<std::string>{hvdci, showCmd(h->base, what)};
  };
  auto peer = [](RealHome *h, bool all) {
    return std::vector<std::string>{"/usr/bin/sqlite3", "-readonly", h->db, peerShow(all)};
  };
  const std::vector<std::vector<std::string>> progs = {
      show(k1, "show incident"),   peer(k1, false), show(k10, "show incident"),      peer(k10, false),
      show(k10s, "show incident"), peer(k10s, false), show(k1, "show incident -all"), peer(k1, true)};
  // Once, kept: each lists the rows it should.
  const size_t want[] = {50, 50, 50, 50, 50, 50, 1000, 1000};
  std::string seen = homes().root + "/seen.txt";
  for (size_t i = 0; i < progs.size(); ++i)
    if (runTimed(progs[i], seen.c_str()) < 0 || rowLines(seen) != want[i])
      return state.SkipWithError(("listed something else: " + progs[i].back()).c_str());
  double sum[8] = {};
  std::vector<std::vector<double>> per;
  if (!procbench::rounds(state, progs, sum, seen, &per)) return;
  double it = double(state.iterations());
  const char *names[] = {"hvdci_1k_ms",      "sqlite3_1k_ms",      "hvdci_10k_ms",    "sqlite3_10k_ms",
                         "hvdci_10k1p1_ms",  "sqlite3_10k1p1_ms",  "hvdci_all_1k_ms", "sqlite3_all_1k_ms"};
  for (int i = 0; i < 8; ++i) state.counters[names[i]] = 1000 * sum[i] / it;
  procbench::ratioCounters(state, "show_over_sqlite3_1k", per[0], per[1]);
  procbench::ratioCounters(state, "show_over_sqlite3_10k", per[2], per[3]);
  procbench::ratioCounters(state, "show_over_sqlite3_10k1p1", per[4], per[5]);
  procbench::ratioCounters(state, "show_10k_over_1k", per[2], per[0]);
  procbench::ratioCounters(state, "all_over_sqlite3_1k", per[6], per[7]);
}
BENCHMARK(BM_ShowIncidentRealHomes)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every file under dir on disk, as a home a user lists has long been.
bool syncTree(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = syncfs(fd) == 0;
  close(fd);
  return ok;
}

// PURGE of every incident of a copy of the home (the copy is made and
// synced untimed; 10,000 written by 8 processes, the others by 3), against the sqlite3 shell deleting the same rows of a copy of its
// database and rm removing the same incident directories.
void BM_PurgeEveryIncident(benchmark::State &state) {
  const int n = int(state.range(0));
  RealHome *h = homes().get(n, n >= 10000 ? 8 : 3);
  if (!h || !fs::exists("/usr/bin/sqlite3") || !fs::exists("/bin/rm")) return state.SkipWithError("no home");
  std::string hvdci = hvdciPath();
  std::string work = homes().root + "/purge" + std::to_string(n);
  double purge = 0, peer = 0, rm = 0;
  std::vector<double> purges, peers;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    fs::copy(h->base + "/diag", work + "/diag", fs::copy_options::recursive, ec);
    fs::copy(h->base + "/diag", work + "/rmcopy", fs::copy_options::recursive, ec);
    fs::copy_file(h->db, work + "/peer.db", ec);
    if (ec || !syncTree(work)) return state.SkipWithError("copy failed");
    state.ResumeTiming();
    double a = runTimed({hvdci, showCmd(work, "purge -i 1 " + std::to_string(h->maxid))});
    double b = runTimed({"/usr/bin/sqlite3", "-cmd", "PRAGMA synchronous=FULL", work + "/peer.db",
                         "DELETE FROM incident; DELETE FROM problem;"});
    double c = runTimed({"/bin/rm", "-rf", work + "/rmcopy/kalvo/db/db1/incident"});
    if (a < 0 || b < 0 || c < 0) return state.SkipWithError("a program failed");
    purge += a, peer += b, rm += c;
    purges.push_back(a);
    peers.push_back(b);
    state.PauseTiming();
    std::string left = work + "/left.txt";
    if (runTimed({hvdci, showCmd(work, "show incident -all")}, left.c_str()) < 0 || rowLines(left) != 0)
      return state.SkipWithError("incidents left after the purge");
    state.ResumeTiming();
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  double it = double(state.iterations());
  state.counters["purge_s"] = purge / it;
  state.counters["purge_ms_per_incident"] = 1000 * purge / it / n;
  state.counters["sqlite3_s"] = peer / it;
  state.counters["rm_dirs_s"] = rm / it;
  state.counters["purge_over_rm"] = purge / rm;
  procbench::ratioCounters(state, "purge_over_sqlite3", purges, peers);
}
BENCHMARK(BM_PurgeEveryIncident)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(2)->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
