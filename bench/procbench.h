// Whole programs timed from a benchmark: the hvdci of this build tree, one
// run of a program with its output to a file, and rounds that run every
// program of a list once each, so that a load on the machine hits all of
// them alike.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace procbench {

// The hvdci of this build tree (QUILL_BENCH_HVDCI names another, to set
// two builds side by side), empty when there is none.
inline std::string hvdciPath() {
  if (const char *other = getenv("QUILL_BENCH_HVDCI")) return std::filesystem::exists(other) ? other : "";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string p = (std::filesystem::path(self).parent_path().parent_path() / "hvdci").string();
  return std::filesystem::exists(p) ? p : "";
}

// Seconds the program took, its output to out (/dev/null by default); -1
// when it failed.
inline double runTimed(const std::vector<std::string> &args, const char *out = "/dev/null") {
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

// Runs every program once per round, adding each one's seconds to sum
// (and, given per, keeping each round's seconds of program i in per[i]);
// false, the state told, when one failed. Output goes to the file out:
// grep stops at its first match when it writes to /dev/null.
inline bool rounds(benchmark::State &state, const std::vector<std::vector<std::string>> &progs, double *sum,
                   const std::string &out, std::vector<std::vector<double>> *per = nullptr) {
  if (per) per->assign(progs.size(), {});
  for (auto _ : state) {
    for (size_t i = 0; i < progs.size(); ++i) {
      double s = runTimed(progs[i], out.c_str());
      if (s < 0) {
        state.SkipWithError(("failed: " + progs[i][0]).c_str());
        return false;
      }
      sum[i] += s;
      if (per) (*per)[i].push_back(s);
    }
  }
  return true;
}

// The ratio a / b of each round, as its minimum and median: a round's two
// programs met the same machine.
struct Ratio {
  double min = 0, median = 0;
};
inline Ratio roundRatios(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i] > 0) r.push_back(a[i] / b[i]);
  if (r.empty()) return {};
  std::sort(r.begin(), r.end());
  size_t m = r.size() / 2;
  return {r.front(), r.size() % 2 ? r[m] : (r[m - 1] + r[m]) / 2};
}
inline void ratioCounters(benchmark::State &state, const std::string &name, const std::vector<double> &a,
                          const std::vector<double> &b) {
  Ratio r = roundRatios(a, b);
  state.counters[name + "_min"] = r.min;
  state.counters[name + "_med"] = r.median;
}

}  // namespace procbench
