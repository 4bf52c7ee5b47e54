// Concurrent writers on one relation: N processes (fork; N = 1, 2, 4, 8)
// each insert their share of a fixed total of rows in transactions of 10
// rows, against SQLite (rollback journal, synchronous=FULL, busy_timeout)
// doing the same work. Each iteration runs both, one after the other, so
// the two share the machine's state. The second argument opens the
// relation per insert, as a session's statements do; the counters give the rows per second
// of each, their ratio (ours / SQLite, higher is better; also as the
// minimum and median of the iterations' own ratios) and the retries
// per run: a writer whose lock wait timed out (48132, SQLITE_BUSY) and
// started its transaction again. QUILL_BENCH_DIR names a directory on a
// real disk (default /var/tmp).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kge.h"

#include "bench/procbench.h"
#include "bench/relbench.h"

namespace {

constexpr int kTotal = 800;       // rows per run, shared by the writers
constexpr int kPerTx = 10;
constexpr const char *kRel = "CONCREL";

using relbench::Row;

const std::vector<Row> &rows() {
  static std::vector<Row> r = relbench::make_rows(kTotal, 41, 7);
  return r;
}

// What the children report back through shared memory.
struct Shared {
  std::atomic<uint64_t> retries;
  std::atomic<uint32_t> failed;
};

// A forked child works in a thread of its own: the parent's diagnostic
// context belongs to the thread that forked.
template <class F>
pid_t spawn(const int *start, F body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(start[1]);   // the parent's close alone ends the read
  char go;
  (void)!read(start[0], &go, 1);
  std::thread t(body);
  t.join();
  _exit(0);
}

// Forks n writers, lets them go at once and waits for all; the wall time
// in seconds from the start to the last exit.
template <class F>
double run_writers(int n, F body) {
  int p[2];
  if (pipe(p) != 0) return -1;
  std::vector<pid_t> kids;
  for (int w = 0; w < n; ++w) kids.push_back(spawn(p, [&body, w] { body(w); }));
  auto t0 = std::chrono::steady_clock::now();
  close(p[1]);   // every child's read returns
  close(p[0]);
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writer w of n: rows w, w+n, ... in transactions of kPerTx. Each
// transaction begins, opens the relation (waiting for its lock), inserts,
// commits and closes; with per_row set it opens and closes the relation
// around each insert instead, as statements of a session do. A lock wait
// that times out starts the transaction again.
void store_writer(const std::string &base, int w, int n, bool per_row, Shared *sh) {
  dbgc *ctx = nullptr;
  if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par1(5, ctx, base.c_str(), 1, "db", "db1", 0) ||
      dbgc_iset_hvd_enable(5, ctx, 1, nullptr) || dbgc_init_all(5, ctx)) {
    sh->failed.fetch_add(1);
    return;
  }
  const std::vector<Row> &r = rows();
  std::vector<int> mine;
  for (int i = w; i < kTotal; i += n) mine.push_back(i);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  for (size_t at = 0; at < mine.size();) {
    size_t end = std::min(mine.size(), at + kPerTx);
    dbgrmmdrh *rh = nullptr;
    auto open = [&] {
      return dbgrmmdora_open_record_access_full(ctx, kRel, &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                                DBGRMMD_OF_STORED, nullptr) != 0;
    };
    bool ok = dbgrmxcbt_begin_transaction(ctx, xs, nullptr);
    bool opened = ok && open();
    ok = opened;
    for (size_t i = at; ok && i < end; ++i) {
      if (per_row && i > at) ok = open();
      Row row = r[size_t(mine[i])];
      ok = ok && relbench::insert_row(ctx, rh, row);
      if (per_row && rh) ok = dbgrmmdcra_close_record_access(ctx, &rh, 1) && ok;
    }
    ok = ok && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
    if (rh) ok = dbgrmmdcra_close_record_access(ctx, &rh, 1) && ok;
    if (ok) {
      at = end;
      continue;
    }
    // A lock not granted in time, or a running transaction met: the
    // session rolls back and tries again. Anything else ends the writer.
    int32_t code = kgegec(ctx->gp, 1);
    bool busy = code == 48132 || code == DBGRMXC_ERR_BUSY;
    if (!busy) fprintf(stderr, "writer %d: error %d\n", w, int(code));
    if (*xs) dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_ROLLBACK);
    kgeres_where(ctx->gp, "bench");
    if (!busy || sh->retries.load() > 5000) {
      sh->failed.fetch_add(1);
      return;
    }
    sh->retries.fetch_add(1);
  }
}

void sqlite_writer(const std::string &path, int w, int n, Shared *sh) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sh->failed.fetch_add(1);
    return;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO concrel VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
  const std::vector<Row> &r = rows();
  std::vector<int> mine;
  for (int i = w; i < kTotal; i += n) mine.push_back(i);
  for (size_t at = 0; at < mine.size();) {
    size_t end = std::min(mine.size(), at + kPerTx);
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (size_t i = at; ok && i < end; ++i) {
      const Row &row = r[size_t(mine[i])];
      relbench::sqlite_bind_row(st, row, row.id);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
      at = end;
      continue;
    }
    int code = sqlite3_errcode(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED) {
      sh->failed.fetch_add(1);
      break;
    }
    sh->retries.fetch_add(1);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Rows in the relation with distinct ids, or 0 on an error.
uint64_t count_store(dbgc *ctx) {
  dbgrmmdrh *rh = nullptr;
  relbench::RowBufs b;
  bool ok = relbench::open_row_scan(ctx, kRel, DBGRMMD_READ, &rh, &b);
  if (!rh) {
    kgeres_where(ctx->gp, "bench");
    return 0;
  }
  std::vector<bool> seen(kTotal + 1);
  int64_t got = !ok ? -1 : relbench::fetch_rows(ctx, rh, [&] {
    if (b.id == 0 || b.id > uint64_t(kTotal) || seen[b.id]) return false;
    seen[b.id] = true;
    return true;
  });
  ok = got >= 0 && ok;
  uint64_t n = got > 0 ? uint64_t(got) : 0;
  ok = relbench::close_row_scan(ctx, &rh) && ok;
  if (!ok) kgeres_where(ctx->gp, "bench");
  return ok ? n : 0;
}

void BM_ConcurrentWriters(benchmark::State &state) {
  const int n = int(state.range(0));
  const bool per_row = state.range(1) != 0;
  Shared *sh = static_cast<Shared *>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (sh == MAP_FAILED) return state.SkipWithError("mmap");
  double store_s = 0, sqlite_s = 0;
  uint64_t store_retries = 0, sqlite_retries = 0;
  std::vector<double> store_each, sqlite_each;
  rows();
  for (auto _ : state) {
    relbench::Home home("dbgrmconc");
    if (!home.ctx) return state.SkipWithError("no repository");
    dbgrmmdrh *rh = nullptr;
    bool ok = relbench::create_row_relation(home.ctx, kRel, kTotal, &rh) &&
              dbgrmmdcra_close_record_access(home.ctx, &rh, 1);
    if (!ok) return state.SkipWithError("create failed");
    sh->retries = 0;
    sh->failed = 0;
    std::string base = home.base;
    double ts = run_writers(n, [&](int w) { store_writer(base, w, n, per_row, sh); });
    store_s += ts;
    store_retries += sh->retries;
    if (sh->failed) return state.SkipWithError("a store writer failed");
    uint64_t got = count_store(home.ctx);
    if (got != uint64_t(kTotal)) return state.SkipWithError(("store rows " + std::to_string(got)).c_str());

    // QUILL_BENCH_ONLY=store leaves SQLite out, for system-call counts.
    const char *only = getenv("QUILL_BENCH_ONLY");
    if (only && !strcmp(only, "store")) {
      state.SetIterationTime(ts);
      continue;
    }
    std::string path = home.base + "/conc.db";
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; CREATE TABLE concrel (id INTEGER, create_time BLOB, status INTEGER,"
                 " name TEXT, note TEXT); CREATE INDEX byid ON concrel(id)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    sh->retries = 0;
    double tq = run_writers(n, [&](int w) { sqlite_writer(path, w, n, sh); });
    sqlite_s += tq;
    sqlite_retries += sh->retries;
    store_each.push_back(ts);
    sqlite_each.push_back(tq);
    if (sh->failed) return state.SkipWithError("an SQLite writer failed");
    state.SetIterationTime(ts + tq);
  }
  munmap(sh, sizeof(Shared));
  double it = double(state.iterations());
  double ours = kTotal * it / store_s, theirs = sqlite_s > 0 ? kTotal * it / sqlite_s : 0;
  state.counters["store_rows/s"] = ours;
  state.counters["sqlite_rows/s"] = theirs;
  if (theirs > 0) state.counters["ours/sqlite"] = ours / theirs;
  // Throughput ratio of each iteration's pair: SQLite's time over ours.
  procbench::ratioCounters(state, "ours/sqlite", sqlite_each, store_each);
  state.counters["store_retries"] = double(store_retries) / it;
  state.counters["sqlite_retries"] = double(sqlite_retries) / it;
  state.counters["store_ms"] = store_s * 1000 / it;
  state.counters["sqlite_ms"] = sqlite_s * 1000 / it;
}

// Writers 1, 2, 4, 8; second argument 1: the relation opened per insert.
BENCHMARK(BM_ConcurrentWriters)->ArgsProduct({{1, 2, 4, 8}, {0, 1}})->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
