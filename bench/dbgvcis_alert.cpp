// SHOW ALERT over a 100 MB log.xml, run as the real hvdci with its output
// thrown away, against grep -c and tail -n 10 over the same file; and
// hvdci's start-up against the sqlite3 shell's. Each round runs every
// program once, one after the other, so a load on the machine hits all of
// them alike.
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

#include "bench/relbench.h"
#include "diag/repository/alert/dbgrl.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// The hvdci of this build tree, empty when there is none.
std::string hvdciPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string p = (fs::path(self).parent_path().parent_path() / "hvdci").string();
  return fs::exists(p) ? p : "";
}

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

// Seconds the program took, its output to out (/dev/null by default); -1
// when it failed.
double runTimed(const std::vector<std::string> &args, const char *out = "/dev/null") {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return -1;
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(st) || (WEXITSTATUS(st) != 0 && WEXITSTATUS(st) != 1)) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

// Runs every program once per round, adding each one's seconds to sum;
// false, the state told, when one failed.
bool rounds(benchmark::State &state, const std::vector<std::vector<std::string>> &progs, double *sum) {
  for (auto _ : state) {
    for (size_t i = 0; i < progs.size(); ++i) {
      double s = runTimed(progs[i]);
      if (s < 0) {
        state.SkipWithError(("failed: " + progs[i][0]).c_str());
        return false;
      }
      sum[i] += s;
    }
  }
  return true;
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
  if (!rounds(state, progs, sum)) return;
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

// hvdci from its start to its end with nothing to do, against the sqlite3
// shell doing the same over an empty database: each round runs both.
void BM_StartupAgainstTheSqliteShell(benchmark::State &state) {
  std::string hvdci = hvdciPath();
  if (hvdci.empty() || !fs::exists("/usr/bin/sqlite3")) return state.SkipWithError("no hvdci or no sqlite3");
  const std::vector<std::vector<std::string>> progs = {{hvdci, "exec=exit"}, {"/usr/bin/sqlite3", ":memory:", ".quit"}};
  double sum[2] = {};
  if (!rounds(state, progs, sum)) return;
  double it = double(state.iterations());
  state.counters["hvdci_ms"] = 1000 * sum[0] / it;
  state.counters["sqlite3_ms"] = 1000 * sum[1] / it;
  state.counters["hvdci_over_sqlite3"] = sum[0] / sum[1];
}
BENCHMARK(BM_StartupAgainstTheSqliteShell)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
