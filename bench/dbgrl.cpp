// Alert messages per second: one dbgrlWraCom_int of a 100-byte text into
// log.xml of a fresh home, against syslog(3) of the same text, and against
// what a program would write by hand: open with O_APPEND, write the same
// bytes the alert log wrote, fsync and close; and the same without fsync,
// which is this design's floor (the alert log does not sync). Run with
// --benchmark_repetitions to interleave. The syslog benchmark's label says
// whether a daemon listened on /dev/log.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/benchhome.h"
#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "osd/skgo.h"

namespace {

const std::string kText(100, 't');

// On a real disk, so that fsync costs what it costs.
struct Env : benchhome::Home {
  std::string msg;  // one message as the alert log wrote it
  Env() : Home("dbgrl_bench") {
    if (!ctx) return;
    write_one();
    std::string log = base + "/diag/kalvo/db/db1/alert/log.xml";
    std::ifstream f(log, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string all = ss.str();
    size_t last = all.rfind("<msg ");
    if (last != std::string::npos) msg = all.substr(last);
  }
  int write_one() {
    return dbgrlWraCom_int(ctx, nullptr, 5, 0, 0, 16, "%s", "bench", 1, 1, SKGO_W8, kText.c_str());
  }
};
Env &env() {
  static Env e;
  return e;
}

bool syslog_daemon_listens() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, "/dev/log");
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

void BM_AlertLogMessage(benchmark::State &state) {
  Env &e = env();
  if (!e.ctx) {
    state.SkipWithError("no context");
    return;
  }
  for (auto _ : state) {
    if (!e.write_one()) {
      state.SkipWithError("alert not written");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlertLogMessage);

void BM_Syslog(benchmark::State &state) {
  state.SetLabel(syslog_daemon_listens() ? "daemon listening" : "no daemon on /dev/log");
  openlog("dbgrl_bench", LOG_NDELAY, LOG_USER);
  for (auto _ : state) syslog(LOG_INFO, "%s", kText.c_str());
  closelog();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Syslog);

template <bool Sync>
void hand_written(benchmark::State &state) {
  Env &e = env();
  if (e.msg.empty()) {
    state.SkipWithError("no message");
    return;
  }
  // Beside log.xml, so that both walk the same path.
  std::string path = e.base + (Sync ? "/diag/kalvo/db/db1/alert/hand_sync.xml" : "/diag/kalvo/db/db1/alert/hand.xml");
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0 || write(fd, e.msg.data(), e.msg.size()) != ssize_t(e.msg.size())) {
      state.SkipWithError("write failed");
      return;
    }
    if (Sync) fsync(fd);
    close(fd);
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
void BM_HandWrittenAppendFsync(benchmark::State &state) { hand_written<true>(state); }
void BM_HandWrittenAppend(benchmark::State &state) { hand_written<false>(state); }
BENCHMARK(BM_HandWrittenAppendFsync);
BENCHMARK(BM_HandWrittenAppend);

}  // namespace

BENCHMARK_MAIN();
