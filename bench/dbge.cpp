// The cost of the extractor on a recorded internal error, in a home on a
// real disk (QUILL_BENCH_DIR, default /var/tmp) with the repository enabled
// and flood control loaded: one error it skips, one that makes an incident
// (staged, dumped, swept into its rows, alerted), and one that flood
// control suppresses completely; against the same error with no extractor
// bound to the error stack, and against the syncs an incident makes, done
// alone on the same disk (for each file sync a write and a sync of the same
// kind, of a new file where the incident's file was new, else of a file
// appended to; a create and a sync of the directory for each directory
// sync). BM_IncidentDiskAlone adds the incident's direct-I/O reads and
// writes, each a wait for the disk, made again at their offsets in files of
// the same open flags: the disk's whole share of an incident.
// Run the cases interleaved: --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true.
// System calls of one incident: strace -f over
// --benchmark_filter='BM_Incident/', counting what lies between two of the
// case's own getrusage(RUSAGE_THREAD) calls (each counted sync adds an fstat
// of the case's own).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbge.h"
#include "diag/extractor/dbgef.h"
#include "diag/extractor/dbgefcs.h"
#include "kernel/kge.h"
#include "osd/sskgfr.h"

namespace {

// A sync of the incident being measured: of a directory, or of a file by
// fsync or fdatasync, one synced before (by an earlier incident) or new;
// or a direct-I/O read or write (io) of len bytes at offset in file number
// file (flags: its open flags that matter to the disk).
struct Sync {
  bool dir = false, data = false, fresh = false;
  bool io = false, write = false;
  int flags = 0;
  size_t len = 0, file = 0;
  uint64_t offset = 0;
};
std::vector<Sync> g_syncs;
std::set<std::pair<dev_t, ino_t>> g_synced;  // every file synced so far
bool g_count_syncs = false;
int count_sync(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  bool fresh = g_synced.insert({st.st_dev, st.st_ino}).second;
  if (g_count_syncs) g_syncs.push_back({S_ISDIR(st.st_mode), sskgfr_syncing_data() != 0, fresh});
  return 0;
}
// The files read or written directly, numbered in the order first seen.
std::vector<std::pair<dev_t, ino_t>> g_io_files;
void count_io(int fd, size_t len, uint64_t offset, bool write) {
  int fl = fcntl(fd, F_GETFL);
  struct stat st;
  if (!g_count_syncs || fl < 0 || !(fl & O_DIRECT) || offset == ~uint64_t(0) || fstat(fd, &st) != 0) return;
  std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  size_t file = 0;
  while (file < g_io_files.size() && g_io_files[file] != id) ++file;
  if (file == g_io_files.size()) g_io_files.push_back(id);
  Sync w;
  w.io = true;
  w.write = write;
  w.flags = fl & (O_DIRECT | O_SYNC);
  w.len = len;
  w.file = file;
  w.offset = offset;
  g_syncs.push_back(w);
}
int count_write(int fd, size_t *len, uint64_t offset) {
  count_io(fd, *len, offset, true);
  return 0;
}
int count_read(int fd, size_t len, uint64_t offset) {
  count_io(fd, len, offset, false);
  return 0;
}
const sskgfr_readfaults kCountReads = {count_read, nullptr};
const sskgfr_faults kCountWrites = {count_write, nullptr, nullptr, nullptr};

std::string bench_dir() {
  const char *d = getenv("QUILL_BENCH_DIR");
  std::string tmpl = std::string(d ? d : "/var/tmp") + "/gxkbench_XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  return tmpl;
}

struct Home {
  dbgc *ctx = nullptr;
  std::string dir = bench_dir();
  std::vector<Sync> incident_syncs;  // the syncs of one incident
  Home() {
    dbgc_new_diagctx(5, &ctx);
    dbgc_iset_hvd_par(5, ctx, dir.c_str(), 1, "prod", "inst");
    dbgc_iset_hvd_enable(5, ctx, 1, nullptr);
    if (dbgc_init_all(5, ctx) != 0) abort();
    // The bench process owns its fixed area: flood control with the
    // library's rules, enabled.
    uint32_t f = ctx->flags;
    ctx->flags &= ~uint32_t(DBGC_FLG_PRIVENV);
    dbgefcsInit(ctx, 1, 0, 0);
    ctx->flags = f;
    sskgfr_set_sync(count_sync);
    sskgfr_set_faults(&kCountWrites);
    sskgfr_set_readfaults(&kCountReads);
  }
  // Incident directories made so far.
  size_t incidents() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir + "/diag/kalvo/prod/inst/incident", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      n += it->path().filename().string().rfind("incdir_", 0) == 0;
    return n;
  }
  ~Home() {
    sskgfr_set_sync(nullptr);
    sskgfr_set_faults(nullptr);
    sskgfr_set_readfaults(nullptr);
    dbgefcsFree(ctx);
    dbgc_rls_diagctx(5, &ctx);
    std::filesystem::remove_all(dir);
  }
};

Home &home() {
  static Home h;
  return h;
}

void record(dbgc *ctx, const char *text) {
  kgsmp *gp = ctx->gp;
  kge_protect(gp, [&] { kgesin(gp, dbgc_fac(ctx), text, 0); }, [](int) {});
  kgeres_where(gp, "bench");
}

// CPU time of this thread so far, in microseconds: user and system apart.
struct Cpu {
  double user = 0, sys = 0;
  static Cpu now() {
    struct rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return {double(ru.ru_utime.tv_sec) * 1e6 + double(ru.ru_utime.tv_usec),
            double(ru.ru_stime.tv_sec) * 1e6 + double(ru.ru_stime.tv_usec)};
  }
  void add_since(const Cpu &from) {
    Cpu t = now();
    user += t.user - from.user;
    sys += t.sys - from.sys;
  }
  void report(benchmark::State &st) const {
    double n = double(st.iterations());
    st.counters["cpu_us"] = benchmark::Counter((user + sys) / n);
    st.counters["user_us"] = benchmark::Counter(user / n);
    st.counters["sys_us"] = benchmark::Counter(sys / n);
  }
};

void BM_NoExtractor(benchmark::State &st) {
  dbgc *ctx = home().ctx;
  auto saved = dbgc_hook.post_error;
  dbgc_hook.post_error = nullptr;
  for (auto _ : st) record(ctx, "bench error");
  dbgc_hook.post_error = saved;
}

void BM_Skipped(benchmark::State &st) {
  dbgc *ctx = home().ctx;
  dbgeSetSkipList(ctx, 1);
  for (auto _ : st) record(ctx, "bench error");
  dbgeSetSkipList(ctx, 0);
}

// A problem of its own per error, so flood control lets each through.
void BM_Incident(benchmark::State &st) {
  Home &h = home();
  static uint64_t n = 0;
  Cpu cpu;
  size_t syncs = 0, io = 0, before = h.incidents();
  for (auto _ : st) {
    std::string text = "bench incident " + std::to_string(++n);
    g_syncs.clear();
    g_count_syncs = true;
    Cpu c0 = Cpu::now();
    record(h.ctx, text.c_str());
    cpu.add_since(c0);
    g_count_syncs = false;
    for (const Sync &s : g_syncs) (s.io ? io : syncs) += 1;
    h.incident_syncs = g_syncs;
  }
  if (h.incidents() - before != size_t(st.iterations())) return st.SkipWithError("not every error made an incident");
  cpu.report(st);
  st.counters["syncs"] = benchmark::Counter(double(syncs) / double(st.iterations()));
  st.counters["direct_io"] = benchmark::Counter(double(io) / double(st.iterations()));
}

// The same problem again and again: past the flood-control limits of the
// library's rules every occurrence is completely flood controlled.
void BM_Suppressed(benchmark::State &st) {
  Home &h = home();
  static bool warm = false;
  if (!warm) {
    for (int i = 0; i < 60; ++i) record(h.ctx, "bench flood");
    warm = true;
  }
  size_t before = h.incidents();
  for (auto _ : st) record(h.ctx, "bench flood");
  if (h.incidents() != before) st.SkipWithError("an incident was made");
}

// The syncs of one incident alone, each of its kind (fsync or fdatasync)
// on what it syncs: a directory just added to, a new file just written, or
// a file synced before just appended to (a file of its own for each such
// sync of the incident). With io, also its direct-I/O reads and writes, in
// their order, each at its offset in a file of its own with the same open
// flags, kept open: opening is not the disk's time.
void replay(benchmark::State &st, bool io) {
  Home &h = home();
  if (h.incident_syncs.empty()) {
    // The first incidents of a home also make its directories and open
    // its relations for the first time: those of the fifth are those of
    // any later one.
    for (int w = 1; w <= 5; ++w) {
      std::string text = "bench incident warm " + std::to_string(w);
      g_syncs.clear();
      g_count_syncs = true;
      record(h.ctx, text.c_str());
      g_count_syncs = false;
    }
    h.incident_syncs = g_syncs;
    if (h.incident_syncs.empty()) return st.SkipWithError("the incident made no sync");
  }
  std::string dir = h.dir + (io ? "/disk" : "/syncs");
  mkdir(dir.c_str(), 0700);
  static uint64_t n = 0;
  char block[4096] = {};
  std::vector<int> iofd;
  size_t most = 4096;
  for (const Sync &s : h.incident_syncs) {
    if (!s.io || !io) continue;
    most = std::max(most, s.len);
    while (iofd.size() <= s.file) {
      std::string f = dir + "/io" + std::to_string(iofd.size());
      iofd.push_back(open(f.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | s.flags, 0600));
      if (iofd.back() < 0) return st.SkipWithError("open");
    }
  }
  // Reads find what the writes left, or the file grown to the offset.
  std::unique_ptr<char, decltype(&std::free)> page(
      static_cast<char *>(std::aligned_alloc(4096, (most + 4095) & ~size_t(4095))), &std::free);
  if (!page) return st.SkipWithError("memory");
  std::memset(page.get(), 0, most);
  for (const Sync &s : h.incident_syncs)
    if (s.io && io && !s.write && pwrite(iofd[s.file], page.get(), s.len, off_t(s.offset)) != ssize_t(s.len))
      return st.SkipWithError("write");
  Cpu cpu;
  for (auto _ : st) {
    Cpu c0 = Cpu::now();
    size_t i = 0;
    for (const Sync &s : h.incident_syncs) {
      ++i;
      if (s.io) {
        if (!io) continue;
        ssize_t r = s.write ? pwrite(iofd[s.file], page.get(), s.len, off_t(s.offset))
                            : pread(iofd[s.file], page.get(), s.len, off_t(s.offset));
        if (r != ssize_t(s.len)) return st.SkipWithError("direct I/O");
        continue;
      }
      if (!s.dir && !s.fresh) {
        std::string f = dir + "/kept" + std::to_string(i);
        int fd = open(f.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
        struct stat fs;
        // Appended to, as the log is; kept short now and then.
        if (fd < 0 || fstat(fd, &fs) != 0 || (fs.st_size >= (1 << 20) && ftruncate(fd, 0) != 0))
          return st.SkipWithError("open");
        if (write(fd, block, sizeof block) != ssize_t(sizeof block) || (s.data ? fdatasync(fd) : fsync(fd)) != 0)
          return st.SkipWithError("sync");
        close(fd);
        continue;
      }
      std::string f = dir + "/f" + std::to_string(++n);
      int fd = open(f.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return st.SkipWithError("open");
      if (!s.dir) {
        if (write(fd, block, sizeof block) != ssize_t(sizeof block) || (s.data ? fdatasync(fd) : fsync(fd)) != 0)
          return st.SkipWithError("sync");
        close(fd);
      } else {
        close(fd);
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0 || fsync(dfd) != 0) return st.SkipWithError("dir sync");
        close(dfd);
      }
      unlink(f.c_str());
    }
    cpu.add_since(c0);
  }
  for (int fd : iofd) close(fd);
  cpu.report(st);
  size_t full = 0, ios = 0;
  for (const Sync &s : h.incident_syncs) full += !s.io && !s.dir && !s.data, ios += s.io;
  st.counters["syncs"] = benchmark::Counter(double(h.incident_syncs.size() - ios));
  if (io) st.counters["direct_io"] = benchmark::Counter(double(ios));
  st.counters["full_fsyncs"] = benchmark::Counter(double(full));
}
void BM_IncidentSyncsAlone(benchmark::State &st) { replay(st, false); }
void BM_IncidentDiskAlone(benchmark::State &st) { replay(st, true); }

}  // namespace

BENCHMARK(BM_NoExtractor);
BENCHMARK(BM_Skipped);
BENCHMARK(BM_Incident)->Iterations(200)->UseRealTime();
BENCHMARK(BM_IncidentSyncsAlone)->Iterations(200)->UseRealTime();
BENCHMARK(BM_IncidentDiskAlone)->Iterations(200)->UseRealTime();
BENCHMARK(BM_Suppressed);
BENCHMARK_MAIN();
