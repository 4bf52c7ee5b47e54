// Randomised transactions over several keyed relations: each round a child
// inserts rows into some of them inside one transaction and then commits,
// rolls back, or is killed at a random page write. After every round each
// relation's full scan equals the model of committed rows, and keyed
// queries return exactly the rows of the full scan that match. Readers in
// other processes never see the rows of a transaction that rolls back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "osd/skgapi.h"
#include "osd/sskgfr.h"
#include "platform/kdb/kdb.h"
#include "repository/io_count.h"
#include "repository/rel_make.h"
#include "repository/xact_env.h"
#include "support/powercut.h"

namespace {

using rt::Made;

// Catalogue relations, so that recovery can name their files.
const char *const kRels[] = {"INCIDENT", "PROBLEM", "HM_RUN"};
constexpr int kNRels = 3;

struct Row {
  int32_t a;
  std::optional<int64_t> b;
  std::optional<std::string> t;
  bool operator<(const Row &o) const { return std::tie(a, b, t) < std::tie(o.a, o.b, o.t); }
  bool operator==(const Row &o) const { return std::tie(a, b, t) == std::tie(o.a, o.b, o.t); }
};
using Bag = std::map<Row, int>;

std::string show(const Row &r) {
  return "(" + std::to_string(r.a) + "," + (r.b ? std::to_string(*r.b) : "null") + "," + (r.t ? *r.t : "null") + ")";
}

void make(rt::Repo &repo, const char *name) {
  // The home's set-up made a catalogue relation of this name.
  if (!dbgrmmddr_destroy_relation_full(repo.ctx(), name, DBGRMMD_DF_SET, nullptr)) repo.take_errors();
  Made m(repo);
  ASSERT_EQ(m.fields({{"A", 4, 4}, {"B", 2, 8}, {"T", 9, 8}, {"PAD", 9, 120}}), "");
  ASSERT_EQ(m.create(name), "");
  ASSERT_EQ(m.open(name), "");
  ASSERT_EQ(m.key("KA", {"A"}), "");
  ASSERT_EQ(m.key("KAB", {"A", "B"}), "");
  ASSERT_EQ(m.key("KT", {"T"}), "");
}

int insert(dbgc *ctx, dbgrmmdrh *rh, const Row &r) {
  int32_t a = r.a;
  int64_t b = r.b.value_or(0);
  std::string t = r.t.value_or(""), pad(100, 'q');
  void *vals[4] = {&a, &b, t.data(), pad.data()};
  uint16_t lens[4] = {4, uint16_t(r.b ? 8 : 0), uint16_t(r.t ? t.size() : 0), uint16_t(pad.size())};
  return dbgrmdmir_insert_record(ctx, rh, vals, lens);
}

// A handle on a stored relation: 1, or 0 with the error kept.
int open_rel(dbgc *ctx, const char *name, int32_t mode, dbgrmmdrh **rh) {
  return dbgrmmdora_open_record_access_full(ctx, name, rh, mode, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                            nullptr);
}

// Rows of a query, or of a full scan when text is null; keyed tells
// whether a key was used, and nokey forbids one.
std::string query(dbgc *ctx, const char *name, const char *text, bool nokey, Bag *out, bool *keyed) {
  dbgrmmdrh *rh = nullptr;
  if (!open_rel(ctx, name, DBGRMMD_READ, &rh)) return rt::newest_error(ctx);
  int32_t a = 0;
  int64_t b = 0;
  char t[9] = {}, pad[121] = {};
  uint16_t lens[4] = {};
  void *vals[4] = {&a, &b, t, pad};
  std::string err;
  if (dbgc_protect(ctx, [&] {
        dbgrmmddb_define_buffers(ctx, rh, vals, lens);
        dbgrmqmis_init_scan(ctx, rh);
      }))
    err = rt::newest_error(ctx);
  if (err.empty() && text && dbgrmqmp_predicate(ctx, rh, text, DBGRME_CANNED_NONE) != 1)
    err = rt::newest_error(ctx);
  auto *scan = static_cast<dbgrmqmss *>(rh->scan);
  if (err.empty() && nokey) scan->flags = uint16_t(scan->flags | DBGRMQM_SF_JOINED);
  while (err.empty()) {
    uint32_t res = 0;
    if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) err = rt::newest_error(ctx);
    else if (res & DBGRMQM_EOD) break;
    else ++(*out)[Row{a, lens[1] ? std::optional<int64_t>(b) : std::nullopt,
                      lens[2] ? std::optional<std::string>(std::string(t, lens[2])) : std::nullopt}];
  }
  if (keyed && scan) *keyed = (scan->flags & DBGRMQM_SF_KEY) != 0;
  if (dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); }) && err.empty()) err = rt::newest_error(ctx);
  if (!dbgrmmdcra_close_record_access(ctx, &rh, 1) && err.empty()) err = rt::newest_error(ctx);
  return err;
}

struct Pred {
  const char *text;
  bool (*match)(const Row &);
};
const Pred kPreds[] = {
    {"A = 3", [](const Row &r) { return r.a == 3; }},
    {"A >= 12", [](const Row &r) { return r.a >= 12; }},
    {"A < -10", [](const Row &r) { return r.a < -10; }},
    {"A between 2 and 9", [](const Row &r) { return r.a >= 2 && r.a <= 9; }},
    {"A >= -2 and A <= 4", [](const Row &r) { return r.a >= -2 && r.a <= 4; }},
    {"A = 5 and B = 1", [](const Row &r) { return r.a == 5 && r.b && *r.b == 1; }},
    {"A = -4 and B is null", [](const Row &r) { return r.a == -4 && !r.b; }},
    {"T = 'bb'", [](const Row &r) { return r.t && *r.t == "bb"; }},
};

// One round in a child: 0 committed, 10 rolled back, -SIGKILL killed (a
// kill after the commit returned counts as committed: 20).
int g_kill_at = 0, g_writes = 0;
int kill_write(int, size_t *, uint64_t) {
  if (++g_writes == g_kill_at) raise(SIGKILL);
  return 0;
}

int g_syncs = 0;
int kill_sync(int) {
  if (++g_syncs == g_kill_at) raise(SIGKILL);
  return 0;
}

struct Plan {
  std::vector<std::pair<int, Row>> rows;   // relation, row
  int end;                                 // 0 commit, 1 rollback, 2 kill
  int kill_at;
  bool at_sync = false;                    // kill at the kill_at-th fsync, not write
};

// One transaction in a child over write handles on rels: work runs
// between its begin and its end (a rollback when rollback is set), with a
// kill at the kill_at-th file write (or fsync, at_sync) when kill_at > 0.
// The child tells the parent once the end returned. 0 committed, 10 rolled
// back, 20 killed after the commit returned, -signal killed, else the step
// that failed.
int run_child_xact(rt::Repo &repo, uint64_t seq, const std::vector<const char *> &rels, int kill_at, bool at_sync,
                   bool rollback, const std::function<bool(dbgc *, dbgrmmdrh **)> &work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::string base = repo.base();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    qt::on_own_thread([&] {
      rt::RepoOpts o;
      o.base = base.c_str();
      rt::Repo child(o);
      dbgc *ctx = child.ctx();
      xt::set_next_seq(ctx, seq);
      std::vector<dbgrmmdrh *> rh(rels.size(), nullptr);
      for (size_t i = 0; i < rels.size(); ++i)
        if (!open_rel(ctx, rels[i], DBGRMMD_WRITE, &rh[i])) _exit(3);
      auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
      if (!dbgrmxcbt_begin_transaction(ctx, xs, nullptr)) _exit(4);
      if (kill_at > 0 && at_sync) {
        g_kill_at = kill_at;
        sskgfr_set_sync(kill_sync);
      } else if (kill_at > 0) {
        g_kill_at = kill_at;
        g_writes = 0;
        static const sskgfr_faults faults = {kill_write, nullptr, nullptr, nullptr};
        sskgfr_set_faults(&faults);
      }
      if (!work(ctx, rh.data())) _exit(5);
      if (!dbgrmxcct_commit_transaction_real(ctx, xs, rollback ? DBGRMXC_ROLLBACK : DBGRMXC_COMMIT)) _exit(6);
      char c = rollback ? 'r' : 'c';
      (void)!write(fds[1], &c, 1);
      for (auto &h : rh)
        if (!dbgrmmdcra_close_record_access(ctx, &h, 1)) _exit(7);
      _exit(rollback ? 10 : 0);
    });
    _exit(9);
  }
  close(fds[1]);
  char c = 0;
  bool said = read(fds[0], &c, 1) == 1;
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFSIGNALED(st)) return said && c == 'c' ? 20 : -WTERMSIG(st);
  return WEXITSTATUS(st);
}

int run_round(rt::Repo &repo, const Plan &plan, uint64_t seq) {
  return run_child_xact(repo, seq, std::vector<const char *>(std::begin(kRels), std::end(kRels)),
                        plan.end == 2 ? plan.kill_at : 0, plan.at_sync, plan.end == 1, [&](dbgc *ctx, dbgrmmdrh **rh) {
                          for (const auto &[r, row] : plan.rows)
                            if (!insert(ctx, rh[r], row)) return false;
                          return true;
                        });
}

class XactRandom : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  void TearDown() override { dbgrmfl_keep_lock_pages(1); }
  rt::Repo repo;
};

void run_random(rt::Repo &repo, bool keyed_too) {
  for (const char *n : kRels) make(repo, n);
  dbgc *ctx = repo.ctx();
  std::mt19937 rng(4137);
  Bag model[kNRels];
  int ends[3] = {}, kills = 0;
  static const char *const texts[] = {"a", "bb", "bcd", "c", "zz"};
  for (int round = 0; round < 36; ++round) {
    Plan plan;
    plan.end = int(rng() % 3);
    // Kill points among the first 10 writes: a transaction of this test
    // makes few writes, its images going out with its batches.
    plan.kill_at = 1 + int(rng() % 40) / 4;
    int n = 1 + int(rng() % 70);
    for (int i = 0; i < n; ++i) {
      Row r{int32_t(rng() % 41) - 20, std::nullopt, std::nullopt};
      if (rng() % 6) r.b = int64_t(rng() % 7) - 3;
      if (rng() % 5) r.t = texts[rng() % 5];
      plan.rows.emplace_back(int(rng() % kNRels), r);
    }
    int rc = run_round(repo, plan, 10000 + uint64_t(round) * 10);
    ASSERT_TRUE(rc == 0 || rc == 10 || rc == 20 || rc == -SIGKILL) << "round " << round << " rc " << rc;
    if (rc == 0 || rc == 20) {
      for (const auto &[r, row] : plan.rows) ++model[r][row];
    }
    ++ends[rc == 10 ? 1 : rc == -SIGKILL ? 2 : 0];
    kills += rc == -SIGKILL;
    // Now and then recovery puts every image back and removes the files.
    if (round % 5 == 4) {
      ASSERT_EQ(dbgrmxcr_rollback(ctx, 0), 1) << rt::newest_error(ctx);
    }
    for (int i = 0; i < kNRels; ++i) {
      std::string where = std::string(kRels[i]) + " round " + std::to_string(round);
      Bag full;
      ASSERT_EQ(query(ctx, kRels[i], nullptr, false, &full, nullptr), "") << where;
      ASSERT_EQ(full, model[i]) << where;
      for (const Pred &p : kPreds) {
        if (!keyed_too) break;
        Bag keyed, scanned, want;
        bool used = false;
        ASSERT_EQ(query(ctx, kRels[i], p.text, false, &keyed, &used), "") << where << " " << p.text;
        ASSERT_EQ(query(ctx, kRels[i], p.text, true, &scanned, nullptr), "") << where << " " << p.text;
        for (const auto &[row, k] : model[i])
          if (p.match(row)) want[row] = k;
        EXPECT_TRUE(used) << where << " " << p.text;
        EXPECT_EQ(scanned, want) << where << " " << p.text;
        if (keyed != scanned) {
          for (const auto &[row, k] : scanned) {
            auto it = keyed.find(row);
            int got = it == keyed.end() ? 0 : it->second;
            if (got != k) ADD_FAILURE() << where << " " << p.text << " " << show(row) << " keyed " << got << " of " << k;
          }
        }
        EXPECT_EQ(keyed, scanned) << where << " " << p.text;
      }
    }
  }
  // Each ending happened, and kills landed inside transactions.
  EXPECT_GT(ends[0], 3);
  EXPECT_GT(ends[1], 3);
  EXPECT_GT(kills, 3);
}

TEST_F(XactRandom, CommitsRollbacksAndKillsLeaveExactlyTheCommittedRows) { run_random(repo, false); }

// A transaction that fills the open data page closes it (range entries, a
// full mark) and moves the space map's last data page: undone, the map
// must come back with the pages it describes.
TEST_F(XactRandom, KeyedQueriesStayExact) { run_random(repo, true); }

// Dirty reads: a writer process inserts a row into a data page that holds
// committed rows, keeps its transaction open for a moment and rolls back,
// over and over; two reader processes query meanwhile (full scans, keyed
// and range queries), and none of them may ever see the uncommitted row.
// The readers meet the stamped pages while the rollback puts them back.
constexpr int32_t kDirtyA = 5;
constexpr const char *kDirtyT = "dirty";
constexpr auto kDirtyRun = std::chrono::milliseconds(2500);

// Runs body in a forked child, in a thread of its own over a repository
// at the parent's base; body writes its report to fd and answers the exit
// status.
pid_t in_child(rt::Repo &repo, int fd, const std::function<int(rt::Repo &, int)> &body) {
  return rt::fork_child(repo.base(), [&](rt::Repo &child) { return body(child, fd); });
}

int dirty_writer(rt::Repo &r, int fd) {
  dbgc *ctx = r.ctx();
  xt::set_next_seq(ctx, 50000);
  dbgrmmdrh *rh = nullptr;
  if (!open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh)) return 3;
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  std::mt19937 rng(77);
  int rounds = 0;
  auto end = std::chrono::steady_clock::now() + kDirtyRun;
  while (std::chrono::steady_clock::now() < end) {
    if (!dbgrmxcbt_begin_transaction(ctx, xs, nullptr)) return 4;
    if (!insert(ctx, rh, Row{kDirtyA, 1, std::string(kDirtyT)})) return 5;
    usleep(useconds_t(2000 + rng() % 30000));
    if (!dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_ROLLBACK)) return 6;
    ++rounds;
    usleep(useconds_t(rng() % 3000));
  }
  if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) return 7;
  return write(fd, &rounds, sizeof rounds) == sizeof rounds ? 0 : 8;
}

// What a reader saw: queries of each kind, queries that showed the
// uncommitted row, queries whose rows differ otherwise from the committed
// ones, and failed queries.
struct Seen {
  int queries[3];
  int dirty, wrong, failed;
};

int dirty_reader(rt::Repo &r, int fd, const Bag &committed) {
  dbgc *ctx = r.ctx();
  static const Pred kinds[] = {
      {nullptr, [](const Row &) { return true; }},
      {"A = 5", [](const Row &x) { return x.a == 5; }},
      {"A between 3 and 9", [](const Row &x) { return x.a >= 3 && x.a <= 9; }},
  };
  Seen s{};
  auto end = std::chrono::steady_clock::now() + kDirtyRun;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    const Pred &p = kinds[i % 3];
    Bag got, want;
    bool keyed = false;
    if (!query(ctx, "INCIDENT", p.text, false, &got, &keyed).empty()) {
      ++s.failed;
      continue;
    }
    ++s.queries[i % 3];
    for (const auto &[row, k] : committed)
      if (p.match(row)) want[row] = k;
    bool dirty = false;
    for (const auto &[row, k] : got) dirty |= row.t && *row.t == kDirtyT;
    s.dirty += dirty;
    s.wrong += !dirty && got != want;
    // The two predicates go through the key.
    s.wrong += p.text && !keyed;
  }
  return write(fd, &s, sizeof s) == sizeof s ? 0 : 8;
}

// Rows {i % 20, i, "c"} for i below n put into INCIDENT outside a
// transaction, counted into committed.
void insert_committed(dbgc *ctx, int32_t n, Bag *committed) {
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
  for (int32_t i = 0; i < n; ++i) {
    Row row{i % 20, i, std::string("c")};
    ASSERT_EQ(insert(ctx, rh, row), 1) << rt::newest_error(ctx);
    ++(*committed)[row];
  }
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
}

TEST_F(XactRandom, ReadersNeverSeeRowsOfATransactionThatRollsBack) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  Bag committed;
  // Two pages and a part: the writer's row lands on a page with rows.
  ASSERT_NO_FATAL_FAILURE(insert_committed(ctx, 60, &committed));

  int fds[3][2];
  pid_t pids[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pipe(fds[i]), 0);
    pids[i] = in_child(repo, fds[i][1], i == 0 ? std::function<int(rt::Repo &, int)>(dirty_writer)
                                               : [&](rt::Repo &r, int fd) { return dirty_reader(r, fd, committed); });
    close(fds[i][1]);
  }
  int rounds = 0;
  EXPECT_EQ(read(fds[0][0], &rounds, sizeof rounds), ssize_t(sizeof rounds));
  Seen seen[2] = {};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read(fds[i + 1][0], &seen[i], sizeof seen[i]), ssize_t(sizeof seen[i]));
  for (int i = 0; i < 3; ++i) {
    int st = 0;
    EXPECT_EQ(waitpid(pids[i], &st, 0), pids[i]);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child " << i << " status " << st;
    close(fds[i][0]);
  }
  EXPECT_GT(rounds, 20);
  for (const Seen &s : seen) {
    for (int q : s.queries) EXPECT_GT(q, 5);
    EXPECT_EQ(s.dirty, 0) << "of " << s.queries[0] + s.queries[1] + s.queries[2];
    EXPECT_EQ(s.wrong, 0);
    EXPECT_EQ(s.failed, 0);
  }
  // Nothing of the writer stays.
  Bag full;
  ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &full, nullptr), "");
  EXPECT_EQ(full, committed);
}


// Batches. A transaction holds the pages it changes and writes them out a
// batch at a time: the images of a batch are synced once, before any of
// its pages. A small bound makes several batches of a few pages.
struct BatchBound {
  uint32_t old = dbgrmxc_batch_pages;
  explicit BatchBound(uint32_t n) { dbgrmxc_batch_pages = n; }
  ~BatchBound() { dbgrmxc_batch_pages = old; }
};

// The writes and fsyncs of the home's files: at each write of a relation
// page, the before-image slots written since the last fsync of the image
// file must not name that page.
struct SyncLog {
  int bi_fd = -1;
  std::vector<uint32_t> unsynced;   // image slots written since the last sync
  int bi_syncs = 0, slots = 0, page_writes = 0, violations = 0, unreadable = 0;
};
SyncLog *g_log = nullptr;

bool is_bi(const std::string &n) { return n.size() > 5 && n.compare(0, 2, "BI") == 0 && n.find(".bi") != n.npos; }

int log_write(int fd, size_t *len, uint64_t off) {
  if (!g_log) return 0;
  std::string n = xt::fd_name(fd, "");
  // Pages that follow each other may go out in one write: each is checked.
  uint32_t pages = len && *len > DBGRM_PAGE_SIZE ? uint32_t(*len / DBGRM_PAGE_SIZE) : 1;
  if (is_bi(n)) {
    // A batch's images may go out in one write: each slot counts.
    g_log->bi_fd = fd;
    for (uint32_t p = 0; p < pages; ++p) g_log->unsynced.push_back(uint32_t(off / DBGRM_PAGE_SIZE) + p);
    g_log->slots += int(pages);
  } else if (n == "INCIDENT.hms") {
    ++g_log->page_writes;
    for (uint32_t p = 0; p < pages; ++p) {
      uint32_t page = uint32_t(off / DBGRM_PAGE_SIZE) + p;
      for (uint32_t slot : g_log->unsynced) {
        // The image file is read as it is written: directly, so aligned.
        alignas(4096) static uint8_t copy[DBGRM_PAGE_SIZE];
        if (pread(g_log->bi_fd, copy, sizeof copy, off_t(slot) * DBGRM_PAGE_SIZE) != ssize_t(sizeof copy)) {
          ++g_log->unreadable;
          continue;
        }
        uint32_t saved;
        memcpy(&saved, copy + DBGRMXC_OFF_SLOT, 4);
        if (saved == page) ++g_log->violations;
      }
    }
  }
  return 0;
}
int log_sync(int fd) {
  if (g_log && is_bi(xt::fd_name(fd, ""))) {
    ++g_log->bi_syncs;
    g_log->unsynced.clear();
  }
  return 0;
}

TEST_F(XactRandom, EachBatchSyncsItsImagesBeforeItsFirstPage) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  BatchBound bound(3);
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
  Bag committed;
  SyncLog log;
  static const sskgfr_faults faults = {log_write, nullptr, nullptr, nullptr};
  const sskgfr_faults *old_faults = sskgfr_set_faults(&faults);
  sskgfr_sync_fn old_sync = sskgfr_set_sync(log_sync);
  g_log = &log;
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  bool ok = dbgrmxcbt_begin_transaction(ctx, xs, nullptr);
  // Some eight data pages and their key pages.
  for (int32_t i = 0; ok && i < 200; ++i) {
    Row row{i % 37, i, std::string(i % 2 ? "x" : "yy")};
    ok = insert(ctx, rh, row);
    ++committed[row];
  }
  ok = ok && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
  g_log = nullptr;
  sskgfr_set_sync(old_sync);
  sskgfr_set_faults(old_faults);
  ASSERT_TRUE(ok) << rt::newest_error(ctx);
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
  EXPECT_EQ(log.violations, 0);
  EXPECT_EQ(log.unreadable, 0);
  // Several batches, each with one sync of its images, not one per page.
  EXPECT_GT(log.slots, 8);
  EXPECT_GE(log.bi_syncs, 3);
  EXPECT_LT(log.bi_syncs, log.slots);
  Bag full, keyed;
  bool used = false;
  ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &full, nullptr), "");
  EXPECT_EQ(full, committed);
  ASSERT_EQ(query(ctx, "INCIDENT", "A = 3", false, &keyed, &used), "");
  EXPECT_TRUE(used);
  Bag want;
  for (const auto &[row, k] : committed)
    if (row.a == 3) want[row] = k;
  EXPECT_EQ(keyed, want);
}

// A write handle closed inside a transaction writes its held pages and
// leaves its file's sync to the commit (no sync as it closes); the rows
// stay the transaction's until it commits.
std::map<std::string, int> *g_syncs_by_name = nullptr;
int count_sync(int fd) {
  if (g_syncs_by_name) ++(*g_syncs_by_name)[xt::fd_name(fd, "?")];
  return 0;
}

TEST_F(XactRandom, AHandleClosedInATransactionLeavesItsSyncToTheCommit) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
  Bag rows;
  for (int32_t h = 0; h < 3; ++h) {
    dbgrmmdrh *rh = nullptr;
    ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
    for (int32_t i = 0; i < 20; ++i) {
      Row row{h, i, "closed"};
      ASSERT_TRUE(insert(ctx, rh, row)) << rt::newest_error(ctx);
      ++rows[row];
    }
    std::map<std::string, int> syncs;
    g_syncs_by_name = &syncs;
    sskgfr_sync_fn old_sync = sskgfr_set_sync(count_sync);
    int closed = dbgrmmdcra_close_record_access(ctx, &rh, 1);
    sskgfr_set_sync(old_sync);
    g_syncs_by_name = nullptr;
    ASSERT_EQ(closed, 1) << rt::newest_error(ctx);
    int relation_syncs = 0;
    for (const auto &[name, n] : syncs)
      if (name.rfind("INCIDENT", 0) == 0) relation_syncs += n;
    EXPECT_EQ(relation_syncs, 0) << "handle " << h;
    Bag seen;
    ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &seen, nullptr), "");
    EXPECT_EQ(seen, rows) << "handle " << h;
  }
  std::map<std::string, int> syncs;
  g_syncs_by_name = &syncs;
  sskgfr_sync_fn old_sync = sskgfr_set_sync(count_sync);
  int committed = dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
  sskgfr_set_sync(old_sync);
  g_syncs_by_name = nullptr;
  ASSERT_EQ(committed, 1) << rt::newest_error(ctx);
  EXPECT_GE(syncs["INCIDENT.hms"], 1);
  Bag full;
  ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &full, nullptr), "");
  EXPECT_EQ(full, rows);
}

// A transaction's first row on the page the handle inserted into last
// reads that page and the root map in one submission and nothing alone;
// its later rows read nothing. Refused submissions read them one by one.
// Every committed row is there either way. With the pages kept under the
// handle's hold of the lock, those of them that were read or written in
// the hold are not read again: the rest go in the one submission.
TEST_F(XactRandom, FirstRowOfATransactionReadsItsPageAndTheMapTogether) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  dbgrmmdrh *rh = nullptr;
  dbgrmfl_keep_lock_pages(0);
  ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
  Bag rows;
  Row first{-1, 0, "hint"};
  ASSERT_EQ(insert(ctx, rh, first), 1) << rt::newest_error(ctx);
  ++rows[first];
  int kept_rounds = 0;
  for (int refused : {0, EAGAIN, 0, ENOSYS, 1, 1}) {
    SCOPED_TRACE(refused);
    bool keep = refused == 1;
    if (keep && rh) {
      // Held again with the copies kept.
      ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
      dbgrmfl_keep_lock_pages(1);
      ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
      Row hint{-2, int32_t(rows.size()), "hint"};
      ASSERT_EQ(insert(ctx, rh, hint), 1) << rt::newest_error(ctx);
      ++rows[hint];
    }
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
    for (int32_t i = 0; i < 3; ++i) {
      Row row{refused, i, keep ? "kept" : "tx"};
      uint64_t hits = dbgrmfl_lock_page_hits(ctx);
      rt::IoCount io(keep ? 0 : refused);
      ASSERT_EQ(insert(ctx, rh, row), 1) << rt::newest_error(ctx);
      ++rows[row];
      if (i == 0 && keep) {
        // First held again after holds that kept nothing: the data page
        // and the map the row before read are kept, the rest go to the
        // disk together. Held again after that: all six were read or
        // written in the holds before, and nothing is read.
        int kept = int(dbgrmfl_lock_page_hits(ctx) - hits);
        EXPECT_EQ(kept, kept_rounds == 0 ? 2 : 6);
        EXPECT_EQ(io.submits, kept < 6 ? std::vector<int>{6 - kept} : std::vector<int>{});
        EXPECT_EQ(io.reads, 0);
      } else if (i == 0) {
        // The data page and the map, the header and the three keys' root
        // pages (no page filled yet: no last key page is known).
        EXPECT_EQ(io.submits, std::vector<int>{6});
        EXPECT_EQ(io.reads, refused ? 2 : 0);
      } else {
        EXPECT_TRUE(io.submits.empty());
        EXPECT_EQ(io.reads, 0);
      }
    }
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx);
    Bag seen;
    ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &seen, nullptr), "");
    EXPECT_EQ(seen, rows);
    kept_rounds += keep;
  }
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
}

// The relation opened for writing, with rows of 130 bytes inserted
// outside a transaction: 40 fill a page and more.
void open_seeded(dbgc *ctx, dbgrmmdrh **rh, Bag *rows) {
  ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, rh), 1) << rt::newest_error(ctx);
  for (int32_t i = 0; i < 40; ++i) {
    Row r{i, i, "seed"};
    ASSERT_EQ(insert(ctx, *rh, r), 1) << rt::newest_error(ctx);
    ++(*rows)[r];
  }
}

// A transaction that fills data pages reads the header its commit stamps
// and the key pages its range entries go to with its first row: no page
// is read alone after it. Its commit writes the pages it held, several
// runs of them, with one submission; what it wrote reads back.
TEST_F(XactRandom, PageFillingTransactionReadsWithItsFirstRowAndWritesWithOneSubmission) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  dbgrmmdrh *rh = nullptr;
  Bag rows;
  // What is read when no page is kept under the lock's hold.
  dbgrmfl_keep_lock_pages(0);
  ASSERT_NO_FATAL_FAILURE(open_seeded(ctx, &rh, &rows));
  for (int tx = 0; tx < 3; ++tx) {
    SCOPED_TRACE(tx);
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
    rt::IoCount io;
    for (int32_t i = 0; i < 40; ++i) {
      Row r{100 * (tx + 1) + i, i, "fill"};
      ASSERT_EQ(insert(ctx, rh, r), 1) << rt::newest_error(ctx);
      ++rows[r];
    }
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx);
    ASSERT_EQ(io.submits.size(), 2u);
    EXPECT_GE(io.submits[0], 6) << "the first row's reads";
    EXPECT_GE(io.submits[1], 2) << "the commit's runs of held pages";
    std::string alone;
    for (uint64_t off : io.page_reads) alone += " " + std::to_string(off / 4096);
    EXPECT_EQ(alone, "") << "pages read alone";
    Bag seen;
    ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &seen, nullptr), "");
    EXPECT_EQ(seen, rows);
    for (const char *where : {"A = 101", "T = 'fill'"}) {
      Bag keyed;
      bool used = false;
      ASSERT_EQ(query(ctx, "INCIDENT", where, false, &keyed, &used), "") << where;
      EXPECT_TRUE(used) << where;
      Bag want;
      for (const auto &[r, k] : rows)
        if ((where[0] == 'A' && r.a == 101) || (where[0] == 'T' && r.t == "fill")) want[r] = k;
      EXPECT_EQ(keyed, want) << where;
    }
  }
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
}

// The write seam sees the commit's writes submitted together one by one:
// the one it refuses fails the commit with its error (not written again
// behind it), and the rollback leaves the rows as before the transaction.
int g_refuse_at = 0, g_rel_writes = 0;
int refuse_rel_write(int fd, size_t *, uint64_t) {
  if (xt::fd_name(fd).rfind("INCIDENT", 0) != 0) return 0;
  return ++g_rel_writes == g_refuse_at ? EIO : 0;
}

TEST_F(XactRandom, WriteRefusedInTheCommitsSubmissionFailsTheCommit) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  dbgrmmdrh *rh = nullptr;
  Bag rows;
  ASSERT_NO_FATAL_FAILURE(open_seeded(ctx, &rh, &rows));
  for (int at : {1, 2}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(insert(ctx, rh, Row{1000 + i, i, "gone"}), 1) << rt::newest_error(ctx);
    g_rel_writes = 0;
    g_refuse_at = at;
    static const sskgfr_faults faults = {refuse_rel_write, nullptr, nullptr, nullptr};
    const sskgfr_faults *old = sskgfr_set_faults(&faults);
    int committed = dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
    sskgfr_set_faults(old);
    EXPECT_EQ(committed, 0);
    EXPECT_EQ(g_rel_writes, at) << "no write of the relation after the refused one";
    repo.take_errors();
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx);
    Bag seen;
    ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &seen, nullptr), "");
    EXPECT_EQ(seen, rows);
  }
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
}

// A transaction of several batches killed at each of its writes in turn:
// the relation reads as before it (full and keyed) until the commit.
TEST_F(XactRandom, TransactionOfManyBatchesKilledAtEveryWrite) {
  for (const char *n : kRels) make(repo, n);
  dbgc *ctx = repo.ctx();
  BatchBound bound(2);
  Bag model;
  for (int32_t i = 0; i < 30; ++i) ++model[Row{i % 11, i, std::string("old")}];
  {
    Plan seed{{}, 0, 0};
    for (const auto &[row, k] : model) seed.rows.emplace_back(0, row);
    ASSERT_EQ(run_round(repo, seed, 90000), 0);
  }
  Plan plan{{}, 2, 0};
  for (int32_t i = 0; i < 150; ++i) plan.rows.emplace_back(0, Row{i % 23 - 5, i % 4, std::string("new")});
  int kills = 0;
  bool committed = false;
  for (int at = 1; at < 400 && !committed; ++at) {
    plan.kill_at = at;
    int rc = run_round(repo, plan, 90010 + uint64_t(at) * 10);
    ASSERT_TRUE(rc == 0 || rc == 20 || rc == -SIGKILL) << "kill at " << at << " rc " << rc;
    if (rc != -SIGKILL) {
      committed = true;
      for (const auto &[r, row] : plan.rows) ++model[row];
    } else {
      ++kills;
    }
    if (at % 7 == 0) {
      ASSERT_EQ(dbgrmxcr_rollback(ctx, 0), 1) << rt::newest_error(ctx);
    }
    std::string where = "kill at " + std::to_string(at);
    Bag full;
    ASSERT_EQ(query(ctx, kRels[0], nullptr, false, &full, nullptr), "") << where;
    ASSERT_EQ(full, model) << where;
    for (const Pred &p : {kPreds[0], kPreds[3]}) {
      Bag keyed, want;
      bool used = false;
      ASSERT_EQ(query(ctx, kRels[0], p.text, false, &keyed, &used), "") << where << " " << p.text;
      for (const auto &[row, k] : model)
        if (p.match(row)) want[row] = k;
      EXPECT_TRUE(used) << where;
      ASSERT_EQ(keyed, want) << where << " " << p.text;
    }
  }
  EXPECT_TRUE(committed);
  // Every batch had kill points: far more than one per page.
  EXPECT_GT(kills, 20);
}

// The order of a transaction's writes and fsyncs, as the OS layer sees
// them: each file write (with its pages) and fsync, and at a directory
// fsync whether the image file still exists.
struct Ev {
  char kind;          // 'W' write, 'S' file fsync, 'D' directory fsync
  std::string name;
  bool bi_there;
  uint64_t page, count;   // of a write
};
std::vector<Ev> *g_ev = nullptr;
std::string g_ev_bi;   // path of the transaction's image file
int ev_write(int fd, size_t *len, uint64_t off) {
  if (g_ev) g_ev->push_back(Ev{'W', xt::fd_name(fd, ""), false, off / DBGRM_PAGE_SIZE, *len / DBGRM_PAGE_SIZE});
  return 0;
}
int ev_sync(int fd) {
  if (!g_ev) return 0;
  std::string n = xt::fd_name(fd, "");
  bool dir = n == "metadata";
  g_ev->push_back(Ev{dir ? 'D' : 'S', n, dir && access(g_ev_bi.c_str(), F_OK) == 0, 0, 0});
  return 0;
}

// Every batch of a transaction larger than the bound: the images written
// before any live page are synced before it (the file's directory entry
// as the transaction began), and at commit the relation is synced after
// its last write and before the removal of the image file is made durable.
TEST_F(XactRandom, SyncOrderOfEveryBatchAndOfTheCommit) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  BatchBound bound(3);
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  std::vector<Ev> ev;
  static const sskgfr_faults faults = {ev_write, nullptr, nullptr, nullptr};
  const sskgfr_faults *old_faults = sskgfr_set_faults(&faults);
  sskgfr_sync_fn old_sync = sskgfr_set_sync(ev_sync);
  g_ev = &ev;
  int began = dbgrmxcbt_begin_transaction(ctx, xs, nullptr);
  if (!began) {
    g_ev = nullptr;
    sskgfr_set_sync(old_sync);
    sskgfr_set_faults(old_faults);
  }
  ASSERT_EQ(began, 1) << rt::newest_error(ctx);
  std::string bi = "BI" + std::to_string((*xs)->seq) + ".bi";
  g_ev_bi = repo.home() + "/metadata/" + bi;
  Bag committed;
  bool ok = true;
  for (int32_t i = 0; ok && i < 300; ++i) {
    Row row{i % 53, i, std::string(i % 3 ? "x" : "yy")};
    ok = insert(ctx, rh, row);
    ++committed[row];
  }
  ok = ok && dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT);
  g_ev = nullptr;
  sskgfr_set_sync(old_sync);
  sskgfr_set_faults(old_faults);
  ASSERT_TRUE(ok) << rt::newest_error(ctx);
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);

  const std::string rel = "INCIDENT.hms";
  int batches = 0, last_rel_write = -1, removal = -1;
  bool images_unsynced = false, dir_synced = false, in_batch = false;
  for (int i = 0; i < int(ev.size()); ++i) {
    const Ev &e = ev[size_t(i)];
    if (e.kind == 'W' && e.name == bi) {
      images_unsynced = true;
      in_batch = false;
    } else if (e.kind == 'S' && e.name == bi) {
      images_unsynced = false;
    } else if (e.kind == 'D' && !dir_synced && !images_unsynced) {
      dir_synced = true;
    } else if (e.kind == 'D' && !e.bi_there && removal < 0) {
      removal = i;
    } else if (e.kind == 'W' && e.name == rel) {
      EXPECT_FALSE(images_unsynced) << "live write " << i << " before its images were synced";
      EXPECT_TRUE(dir_synced) << "live write " << i << " before the image file's entry was synced";
      EXPECT_LT(removal, 0) << "live write " << i << " after the removal";
      if (!in_batch) ++batches;
      in_batch = true;
      last_rel_write = i;
    }
  }
  // Several batches, and a removal made durable once the relation was.
  EXPECT_GE(batches, 3);
  ASSERT_GT(removal, last_rel_write);
  bool rel_synced = false;
  for (int i = last_rel_write + 1; i < removal; ++i)
    rel_synced = rel_synced || (ev[size_t(i)].kind == 'S' && ev[size_t(i)].name == rel);
  EXPECT_TRUE(rel_synced) << "the relation was not synced before the image file went";
  EXPECT_EQ(access(g_ev_bi.c_str(), F_OK), -1);
  Bag full;
  ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &full, nullptr), "");
  EXPECT_EQ(full, committed);
}

// Every page of a relation file passes the page checks: no corrupt marker,
// its own number, a matching checksum, a sound body on data and key pages.
void expect_pages_clean(rt::Repo &repo, const char *name, const std::string &where) {
  Made m(repo);
  std::ifstream f(m.path(name), std::ios::binary);
  std::vector<uint8_t> page(DBGRM_PAGE_SIZE);
  uint32_t no = 0;
  for (; f.read(reinterpret_cast<char *>(page.data()), DBGRM_PAGE_SIZE); ++no) {
    dbgrmph h;
    memcpy(&h, page.data(), sizeof h);
    if (no == 0 || h.btyp == 0) continue;   // the file header; a page never written
    EXPECT_NE(h.corrupt, DBGRM_CORRUPT) << where << " page " << no;
    EXPECT_EQ(h.dba, no) << where;
    if (no >= DBGRM_FIRST_CHECKED && h.sp2 && (h.sp3 & DBGRM_SP3_CSUM)) {
      EXPECT_EQ(dbgrmblcs_check_sum(page.data() + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE), h.sp2) << where << " page " << no;
    }
    if (h.typ == DBGRM_KIND_DATA || h.typ == DBGRM_KIND_KEY) {
      EXPECT_EQ(kdb4chk1(page.data() + DBGRM_HDR_SIZE, 0, 10, DBGRM_BODY_SIZE, nullptr, nullptr, nullptr), 0)
          << where << " page " << no;
    }
  }
  EXPECT_GT(no, uint32_t(DBGRM_FIRST_CHECKED)) << where;
}

// A transaction of many batches killed at each of its fsyncs in turn (the
// batch boundaries: each batch's image sync, the directory's, the
// relation's at commit): the relation reads as before it or, once the
// removal of its image file was synced, with all its rows; never a part.
// Its pages pass their checks before and after recovery.
TEST_F(XactRandom, TransactionOfManyBatchesKilledAtEverySyncIsAllOrNothing) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  BatchBound bound(2);
  Bag before;
  Plan seed{{}, 0, 0};
  for (int32_t i = 0; i < 30; ++i) {
    Row r{i % 11, i, std::string("old")};
    ++before[r];
    seed.rows.emplace_back(0, r);
  }
  ASSERT_EQ(run_round(repo, seed, 95000), 0);
  Plan plan{{}, 2, 0, true};
  Bag after = before;
  for (int32_t i = 0; i < 150; ++i) {
    Row r{i % 23 - 5, i % 4, std::string("new")};
    ++after[r];
    plan.rows.emplace_back(0, r);
  }
  Bag model = before;
  int kills = 0, commits_seen = 0;
  bool done = false;
  for (int at = 1; at < 200 && !done; ++at) {
    plan.kill_at = at;
    int rc = run_round(repo, plan, 95010 + uint64_t(at) * 10);
    ASSERT_TRUE(rc == 0 || rc == 20 || rc == -SIGKILL) << "kill at " << at << " rc " << rc;
    done = rc != -SIGKILL;
    kills += !done;
    std::string where = "kill at sync " + std::to_string(at);
    Bag full;
    ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &full, nullptr), "") << where;
    ASSERT_TRUE(full == model || full == after) << where;
    if (full == after) {
      // Committed (killed after the removal was durable): the next round
      // starts from these rows.
      ++commits_seen;
      model = after;
      for (int32_t i = 0; i < 150; ++i) ++after[plan.rows[size_t(i)].second];
    }
    expect_pages_clean(repo, "INCIDENT", where);
    ASSERT_EQ(dbgrmxcr_rollback(ctx, 0), 1) << rt::newest_error(ctx);
    Bag keyed, want;
    bool used = false;
    ASSERT_EQ(query(ctx, "INCIDENT", "A between 2 and 9", false, &keyed, &used), "") << where;
    for (const auto &[row, k] : model)
      if (row.a >= 2 && row.a <= 9) want[row] = k;
    EXPECT_TRUE(used) << where;
    EXPECT_EQ(keyed, want) << where;
    expect_pages_clean(repo, "INCIDENT", where + " after recovery");
  }
  EXPECT_TRUE(done);
  EXPECT_GE(commits_seen, 1);
  // A kill point at every batch's sync: more than one per batch bound.
  EXPECT_GT(kills, 10);
}

// The owner rolls back a transaction of many batches, most of its pages
// already written: every data page reads as before, the map is the one
// from before, and no image file stays.
TEST_F(XactRandom, RollbackOfManyBatchesPutsEveryPageBack) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  Plan seed{{}, 0, 0};
  Bag before;
  for (int32_t i = 0; i < 40; ++i) {
    Row r{i % 13, i, std::string("old")};
    ++before[r];
    seed.rows.emplace_back(0, r);
  }
  ASSERT_EQ(run_round(repo, seed, 96000), 0);
  std::vector<std::vector<uint8_t>> pages_before;
  {
    Made m(repo);
    std::ifstream f(m.path("INCIDENT"), std::ios::binary);
    std::vector<uint8_t> p(DBGRM_PAGE_SIZE);
    while (f.read(reinterpret_cast<char *>(p.data()), DBGRM_PAGE_SIZE)) pages_before.push_back(p);
  }
  BatchBound bound(2);
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
  uint64_t seq = (*xs)->seq;
  std::string bi = repo.home() + "/metadata/BI" + std::to_string(seq) + ".bi";
  for (int32_t i = 0; i < 400; ++i) ASSERT_EQ(insert(ctx, rh, Row{i % 17 - 3, i, std::string("new")}), 1);
  // Batches went out: pages on disk carry the transaction's stamp.
  uint32_t changed = 0;
  {
    Made m(repo);
    std::ifstream f(m.path("INCIDENT"), std::ios::binary);
    std::vector<uint8_t> p(DBGRM_PAGE_SIZE);
    while (f.read(reinterpret_cast<char *>(p.data()), DBGRM_PAGE_SIZE)) changed += dbgrmxc_stamp_of(p.data()) == seq;
  }
  EXPECT_GT(changed, 4u);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx);
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
  EXPECT_EQ(access(bi.c_str(), F_OK), -1);
  Made m(repo);
  for (uint32_t no = 0; no < pages_before.size(); ++no) {
    std::vector<uint8_t> now = m.page("INCIDENT", no);
    const auto *h = reinterpret_cast<const dbgrmph *>(pages_before[no].data());
    if (h->typ == DBGRM_KIND_DATA) {
      EXPECT_EQ(xt::page_rows(now.data()), xt::page_rows(pages_before[no].data())) << "page " << no;
      // A stale stamp of the committed rows may go; none of the undone.
      EXPECT_NE(dbgrmxc_stamp_of(now.data()), seq) << "page " << no;
    } else if (h->typ == DBGRM_KIND_MAP) {
      // The same map, but for the spare header bytes a stale stamp uses.
      std::vector<uint8_t> was = pages_before[no];
      memset(was.data() + offsetof(dbgrmph, reserved), 0, sizeof(dbgrmph::reserved));
      memset(now.data() + offsetof(dbgrmph, reserved), 0, sizeof(dbgrmph::reserved));
      EXPECT_EQ(now, was) << "map page " << no;
    } else if (h->typ == DBGRM_KIND_FREE) {
      // Opened by the transaction, it comes back free or as an empty data page.
      EXPECT_TRUE(now[2] == DBGRM_KIND_FREE || (now[2] == DBGRM_KIND_DATA && xt::page_rows(now.data()).empty()))
          << "page " << no;
    }
  }
  expect_pages_clean(repo, "INCIDENT", "after rollback");
  Bag full, keyed, want;
  bool used = false;
  ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &full, nullptr), "");
  EXPECT_EQ(full, before);
  ASSERT_EQ(query(ctx, "INCIDENT", "A >= 12", false, &keyed, &used), "");
  for (const auto &[row, k] : before)
    if (row.a >= 12) want[row] = k;
  EXPECT_TRUE(used);
  EXPECT_EQ(keyed, want);
}

}  // namespace

namespace {

// A transaction of another process that deletes rows on pages mid-file
// and adds rows at the end, held open: full scans of many pages, which read runs of pages
// ahead and keep them across fetch calls, show exactly the committed rows;
// a scan that read ahead before the owner rolls back and goes on after it
// shows them too.
int open_owner(rt::Repo &r, int fd, int go) {
  dbgc *ctx = r.ctx();
  xt::set_next_seq(ctx, 60000);
  // Batches of one page: the changed pages go to the file, stamped, while
  // the transaction runs.
  dbgrmxc_batch_pages = 1;
  dbgrmmdrh *rh = nullptr;
  if (!open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh)) return 3;
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  if (!dbgrmxcbt_begin_transaction(ctx, xs, nullptr)) return 4;
  int32_t a = 0;
  int64_t b = 0;
  char t[9] = {}, pad[121] = {};
  uint16_t lens[4] = {};
  void *vals[4] = {&a, &b, t, pad};
  if (!dbgrmmddb_define_buffers(ctx, rh, vals, lens) || dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); }) ||
      !dbgrmqmp_predicate(ctx, rh, "A = 7 and B >= 1500 and B < 1700", DBGRME_CANNED_NONE))
    return 5;
  int deleted = 0;
  for (;;) {
    uint32_t res = 0;
    if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) return 6;
    if (res & DBGRMQM_EOD) break;
    if (!dbgrmdmdr_delete_record(ctx, rh, 0)) return 7;
    ++deleted;
  }
  for (int i = 0; i < 40; ++i)
    if (!insert(ctx, rh, Row{kDirtyA, i, std::string(kDirtyT)})) return 8;
  char c = deleted == 10 ? 'y' : 'n';
  if (write(fd, &c, 1) != 1 || read(go, &c, 1) != 1) return 9;
  if (!dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_ROLLBACK)) return 10;
  return 0;
}

}  // namespace

TEST_F(XactRandom, LongScansWithRunsNeverShowAnOpenTransactionsRows) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  Bag committed;
  ASSERT_NO_FATAL_FAILURE(insert_committed(ctx, 3000, &committed));
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = in_child(repo, ready[1], [&](rt::Repo &r, int fd) { return open_owner(r, fd, go[0]); });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // One row per fetch call; every row is examined, so runs are read.
  struct Scan {
    dbgc *ctx;
    dbgrmmdrh *rh = nullptr;
    int32_t a = 0;
    int64_t b = 0;
    char t[9] = {}, pad[121] = {};
    uint16_t lens[4] = {};
    Bag got;
    explicit Scan(dbgc *c, const char *pred) : ctx(c) {
      void *vals[4] = {&a, &b, t, pad};
      EXPECT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_READ, &rh), 1);
      EXPECT_EQ(dbgrmmddb_define_buffers(ctx, rh, vals, lens), 1);
      EXPECT_EQ(dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); }), 0);
      EXPECT_EQ(dbgrmqmp_predicate(ctx, rh, pred, DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx);
      static_cast<dbgrmqmss *>(rh->scan)->flags |= DBGRMQM_SF_JOINED;   // no key: a full scan
    }
    // Up to n rows; false at the end of data.
    bool take(int n) {
      for (int i = 0; i < n; ++i) {
        uint32_t res = 0;
        EXPECT_EQ(dbgrmqmf_fetch(ctx, rh, &res, nullptr), 1) << rt::newest_error(ctx);
        if (res & DBGRMQM_EOD) return false;
        ++got[Row{a, lens[1] ? std::optional<int64_t>(b) : std::nullopt,
                  lens[2] ? std::optional<std::string>(std::string(t, lens[2])) : std::nullopt}];
      }
      return true;
    }
    ~Scan() {
      dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); });
      dbgrmmdcra_close_record_access(ctx, &rh, 1);
    }
  };
  auto only = [&](bool (*keep)(const Row &)) {
    Bag b;
    for (auto &[r, n] : committed)
      if (keep(r)) b[r] = n;
    return b;
  };
  for (int round = 0; round < 3; ++round) {
    Scan all(ctx, "A >= 0");
    while (all.take(50)) {
    }
    EXPECT_EQ(all.got, committed);
    auto *ss = static_cast<dbgrmqmss *>(all.rh->scan);
    EXPECT_GT(ss->pages_read, 80u);
    EXPECT_LT(all.rh->fref.reads * 4, ss->pages_read) << "runs were read";
    Scan some(ctx, "A = 7 or A = 5");
    while (some.take(10)) {
    }
    EXPECT_EQ(some.got, only([](const Row &r) { return r.a == 7 || r.a == 5; }));
  }
  // A scan reads ahead, the owner rolls back, the scan goes on.
  Scan mid(ctx, "A >= 0");
  ASSERT_TRUE(mid.take(200));
  auto *ss = static_cast<dbgrmqmss *>(mid.rh->scan);
  EXPECT_GT(ss->ra.count, 1u);
  ASSERT_EQ(write(go[1], "r", 1), 1);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  while (mid.take(50)) {
  }
  EXPECT_EQ(mid.got, committed);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

namespace {

// A purge of INCIDENT through the write handle rh (every row when pred is
// null): 1 or 0. pages: the data pages it took; reads: the relation file
// reads it made (a run counts once); keyed: whether it walked a key.
struct PurgeRun {
  uint32_t pages = 0, reads = 0;
  bool keyed = false;
};
int purge(dbgc *ctx, dbgrmmdrh *rh, const char *pred, PurgeRun *out) {
  int32_t a = 0;
  int64_t b = 0;
  char t[9] = {}, pad[121] = {};
  uint16_t lens[4] = {};
  void *vals[4] = {&a, &b, t, pad};
  uint32_t before = rh->fref.reads;
  bool ok = dbgrmmddb_define_buffers(ctx, rh, vals, lens) && dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); }) == 0 &&
            (!pred || dbgrmqmp_predicate(ctx, rh, pred, DBGRME_CANNED_NONE)) && dbgrmqmpfr_purge_for_retention(ctx, rh);
  if (auto *ss = static_cast<dbgrmqmss *>(rh->scan)) {
    out->pages = ss->pages_read;
    out->keyed = (ss->flags & DBGRMQM_SF_KEY) != 0;
  }
  out->reads = rh->fref.reads - before;
  if (rh->scan && dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); })) ok = false;
  return ok ? 1 : 0;
}

Bag without(const Bag &b, bool (*gone)(const Row &)) {
  Bag out;
  for (const auto &[row, k] : b)
    if (!gone(row)) out[row] = k;
  return out;
}
bool a_le_0(const Row &r) { return r.a <= 0; }

// Full and keyed reads of INCIDENT agree with the model.
void expect_rows(rt::Repo &repo, const Bag &model, const std::string &where) {
  dbgc *ctx = repo.ctx();
  Bag full;
  ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &full, nullptr), "") << where;
  EXPECT_EQ(full, model) << where;
  for (const Pred &p : {kPreds[1], kPreds[3], kPreds[4]}) {
    Bag keyed;
    bool used = false;
    ASSERT_EQ(query(ctx, "INCIDENT", p.text, false, &keyed, &used), "") << where << " " << p.text;
    EXPECT_TRUE(used) << where << " " << p.text;
    Bag want;
    for (const auto &[row, k] : model)
      if (p.match(row)) want[row] = k;
    EXPECT_EQ(keyed, want) << where << " " << p.text;
  }
}

// A child purges INCIDENT (pred as in purge) in one transaction and
// commits; killed at its kill_at-th file write when kill_at > 0. 0
// committed, 20 killed after the commit returned, -SIGKILL killed.
int run_purge_round(rt::Repo &repo, const char *pred, int kill_at, uint64_t seq) {
  return run_child_xact(repo, seq, {"INCIDENT"}, kill_at, false, false, [&](dbgc *ctx, dbgrmmdrh **rh) {
    PurgeRun run;
    return purge(ctx, rh[0], pred, &run) == 1;
  });
}

}  // namespace

// Writers of two processes take turns, a transaction each, the child's of
// more rows than a page holds. Once the page the parent inserted into last
// is full, the space map gives the parent's next transaction the open page
// the child's finished transaction stamped: the run read ahead for the
// map's pages serves it, checked as a read of it alone is, and no page of
// the run is read again alone. Every row of both writers is there, full
// and keyed.
TEST_F(XactRandom, WriterTakesTheOpenPageAnotherProcessLeftFromItsRun) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  // As with many writers: no page is kept from one hold of the lock to the next.
  dbgrmfl_keep_lock_pages(0);
  Bag rows;
  // Turns whose first insert read a run of the map's pages.
  int runs = 0;
  for (int turn = 0; turn < 4; ++turn) {
    SCOPED_TRACE(turn);
    dbgrmmdrh *rh = nullptr;
    ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
    {
      rt::IoCount io;
      for (int32_t i = 0; i < 5; ++i) {
        Row r{1000 * turn + i, i, "mine"};
        ASSERT_EQ(insert(ctx, rh, r), 1) << rt::newest_error(ctx);
        ++rows[r];
      }
      std::string twice;
      for (uint64_t off : io.page_reads)
        for (const auto &[first, len] : io.long_reads)
          if (off >= first && off < first + len) twice += " " + std::to_string(off / 4096);
      EXPECT_EQ(twice, "") << "pages of a run read again alone";
      runs += !io.long_reads.empty();
    }
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx);
    ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
    // The child's turn: more rows than a page holds.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = in_child(repo, fds[1], [turn](rt::Repo &r, int) {
      dbgc *c = r.ctx();
      xt::set_next_seq(c, 70000 + uint64_t(turn) * 100);
      auto **cx = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
      dbgrmmdrh *w = nullptr;
      if (!open_rel(c, "INCIDENT", DBGRMMD_WRITE, &w) || !dbgrmxcbt_begin_transaction(c, cx, nullptr)) return 3;
      for (int32_t i = 0; i < 40; ++i)
        if (insert(c, w, Row{1000 * turn + 100 + i, i, "theirs"}) != 1) return 4;
      if (!dbgrmxcct_commit_transaction_real(c, cx, DBGRMXC_COMMIT)) return 5;
      return dbgrmmdcra_close_record_access(c, &w, 1) ? 0 : 6;
    });
    close(fds[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
    for (int32_t i = 0; i < 40; ++i) ++rows[Row{1000 * turn + 100 + i, i, "theirs"}];
  }
  EXPECT_GT(runs, 0);
  // Read at the end: a reader's close clears the stamps the writers meet.
  expect_rows(repo, rows, "after the turns");
}

// A purge in a transaction that holds its pages reads its data pages in
// runs, and sees through them what the transaction changed before it (new
// rows on held pages, pages written out with earlier batches): every row
// it selects goes, every other stays, keyed and full.
TEST_F(XactRandom, PurgeReadsRunsAndSeesItsTransactionsOwnChanges) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  // A bound below the pages the purge changes: batches go out during it.
  BatchBound bound(40);
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open_rel(ctx, "INCIDENT", DBGRMMD_WRITE, &rh), 1) << rt::newest_error(ctx);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  Bag model;
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
  for (int32_t i = 0; i < 1200; ++i) {
    Row row{i % 41 - 20, i, std::string("old")};
    ASSERT_EQ(insert(ctx, rh, row), 1) << rt::newest_error(ctx);
    ++model[row];
  }
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx);

  // Keyed: rows this transaction added (held, some on new pages, some
  // written out with a full batch) go with the committed ones.
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
  for (int32_t i = 0; i < 300; ++i) {
    Row row{i % 41 - 20, i % 5, std::string("new")};
    ASSERT_EQ(insert(ctx, rh, row), 1) << rt::newest_error(ctx);
    ++model[row];
  }
  PurgeRun run;
  ASSERT_EQ(purge(ctx, rh, "A <= 0", &run), 1) << rt::newest_error(ctx);
  EXPECT_TRUE(run.keyed);
  // Some fifty pages, far fewer reads (space-map and key pages among
  // them): the data pages came in runs.
  EXPECT_GT(run.pages, 30u);
  EXPECT_LT(run.reads * 2, run.pages) << run.reads << " reads for " << run.pages << " pages";
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx, xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx);
  model = without(model, a_le_0);
  expect_rows(repo, model, "after the keyed purge");
  expect_pages_clean(repo, "INCIDENT", "after the keyed purge");

  // Without a predicate (the walk over the space map): rows added in the
  // same transaction go too, and a rollback brings every row back.
  for (uint32_t mode : {uint32_t(DBGRMXC_ROLLBACK), uint32_t(DBGRMXC_COMMIT)}) {
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx, xs, nullptr), 1) << rt::newest_error(ctx);
    for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(insert(ctx, rh, Row{i % 7, i, std::string("late")}), 1);
    PurgeRun all;
    ASSERT_EQ(purge(ctx, rh, nullptr, &all), 1) << rt::newest_error(ctx);
    EXPECT_FALSE(all.keyed);
    EXPECT_LT(all.reads * 2, all.pages) << all.reads << " reads for " << all.pages << " pages";
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx, xs, mode), 1) << rt::newest_error(ctx);
    if (mode == DBGRMXC_COMMIT) model.clear();
    expect_rows(repo, model, mode == DBGRMXC_COMMIT ? "after purging every row" : "after a rolled-back purge");
  }
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx, &rh, 1), 1) << rt::newest_error(ctx);
}

// A purge of many batches killed at each of its writes in turn: the
// relation reads as before it (full and keyed), before and after recovery,
// until the commit; then without the purged rows.
TEST_F(XactRandom, PurgeKilledAtEveryWriteLeavesAllOrNothing) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  BatchBound bound(4);
  Bag before;
  {
    Plan seed{{}, 0, 0};
    for (int32_t i = 0; i < 1400; ++i) {
      Row r{i % 41 - 20, i % 6, std::string("old")};
      ++before[r];
      seed.rows.emplace_back(0, r);
    }
    ASSERT_EQ(run_round(repo, seed, 97000), 0);
  }
  const Bag after = without(before, a_le_0);
  int kills = 0;
  bool committed = false;
  for (int at = 1; at < 600 && !committed; ++at) {
    std::string where = "purge killed at write " + std::to_string(at);
    int rc = run_purge_round(repo, "A <= 0", at, 97010 + uint64_t(at) * 10);
    ASSERT_TRUE(rc == 0 || rc == 20 || rc == -SIGKILL) << where << " rc " << rc;
    committed = rc != -SIGKILL;
    kills += !committed;
    expect_rows(repo, committed ? after : before, where);
    if (at % 3 == 0 || committed) {
      ASSERT_EQ(dbgrmxcr_rollback(ctx, 0), 1) << rt::newest_error(ctx);
      expect_rows(repo, committed ? after : before, where + " after recovery");
    }
    expect_pages_clean(repo, "INCIDENT", where);
  }
  EXPECT_TRUE(committed);
  // Every batch of the purge had kill points.
  EXPECT_GT(kills, 20);
}

namespace {

// Pages of a relation file, as on disk, that carry a stamp: data pages and
// space maps, which a full scan reads.
int stamped_pages(rt::Repo &repo, const char *name) {
  std::ifstream in(repo.home() + "/metadata/" + name + ".hms", std::ios::binary);
  std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  for (size_t off = 0; off + DBGRM_PAGE_SIZE <= all.size(); off += DBGRM_PAGE_SIZE) {
    const auto *p = reinterpret_cast<const uint8_t *>(all.data() + off);
    const auto *h = reinterpret_cast<const dbgrmph *>(p);
    if (h->typ == DBGRM_KIND_MAP) {
      // The stamp of a map sits in its header's spare bytes.
      for (uint8_t b : h->reserved) n += b != 0;
    } else if (h->typ == DBGRM_KIND_DATA) {
      n += dbgrmxc_stamp_of(p) != 0;
    }
  }
  return n;
}

// A full scan of INCIDENT in a process of its own: 0 when it lists want,
// with the transactions the process learned were over by asking in *asked.
int fresh_reader(rt::Repo &repo, const Bag &want, uint64_t *asked) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = in_child(repo, fds[1], [&](rt::Repo &r, int fd) {
    Bag got;
    // The count goes on from the parent's.
    uint64_t was = dbgrmxc_outcomes();
    if (!query(r.ctx(), "INCIDENT", nullptr, false, &got, nullptr).empty()) return 3;
    uint64_t n = dbgrmxc_outcomes() - was;
    if (write(fd, &n, sizeof n) != sizeof n) return 8;
    return got == want ? 0 : 4;
  });
  close(fds[1]);
  *asked = ~uint64_t(0);
  (void)!read(fds[0], asked, sizeof *asked);
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

// Three transactions of other processes commit 25 rows each into INCIDENT,
// over 60 rows put in outside a transaction: their stamps stay on the pages.
void committed_by_others(rt::Repo &repo, Bag *model) {
  make(repo, "INCIDENT");
  ASSERT_NO_FATAL_FAILURE(insert_committed(repo.ctx(), 60, model));
  for (int k = 0; k < 3; ++k) {
    std::vector<Row> rows;
    for (int i = 0; i < 25; ++i) rows.push_back(Row{100 + k, i, std::string("x")});
    int rc = run_child_xact(repo, 20000 + uint64_t(k) * 10, {"INCIDENT"}, 0, false, false,
                            [&](dbgc *ctx, dbgrmmdrh **rh) {
                              for (const Row &r : rows)
                                if (!insert(ctx, rh[0], r)) return false;
                              return true;
                            });
    ASSERT_EQ(rc, 0) << k;
    for (const Row &r : rows) ++(*model)[r];
  }
}

}  // namespace

// A finished transaction costs readers nothing once one reader learned it:
// the first reader that finds the relation free of writers clears the
// stamps on disk; while a writer of another process holds it (here with a
// transaction running) the stamps stay, and every reader sees exactly the
// committed rows throughout.
TEST_F(XactRandom, TheFirstReaderOfAFreeRelationClearsStampsOfFinishedTransactions) {
  Bag model;
  ASSERT_NO_FATAL_FAILURE(committed_by_others(repo, &model));
  dbgc *ctx = repo.ctx();
  int stamped = stamped_pages(repo, "INCIDENT");
  ASSERT_GT(stamped, 0);

  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t owner = in_child(repo, ready[1], [&](rt::Repo &r, int fd) {
    close(hold[1]);
    dbgc *c = r.ctx();
    xt::set_next_seq(c, 30000);
    dbgrmmdrh *rh = nullptr;
    if (!open_rel(c, "INCIDENT", DBGRMMD_WRITE, &rh)) return 3;
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
    if (!dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 4;
    for (int i = 0; i < 5; ++i)
      if (!insert(c, rh, Row{200, i, std::string("r")})) return 5;
    if (write(fd, "r", 1) != 1) return 8;
    char end = 0;
    if (read(hold[0], &end, 1) != 1) return 9;
    if (!dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT)) return 6;
    return dbgrmmdcra_close_record_access(c, &rh, 1) ? 0 : 7;
  });
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the writer never began its transaction";
  close(ready[0]);
  uint64_t asked = 0;
  EXPECT_EQ(fresh_reader(repo, model, &asked), 0);
  Bag got;
  ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &got, nullptr), "");
  EXPECT_EQ(got, model);
  // The running transaction's stamp came on top of the others.
  EXPECT_GE(stamped_pages(repo, "INCIDENT"), stamped);
  ASSERT_EQ(write(hold[1], "c", 1), 1);
  close(hold[1]);
  int st = 0;
  waitpid(owner, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  for (int i = 0; i < 5; ++i) ++model[Row{200, i, std::string("r")}];

  // Free now: the first reader asks and clears, the next one asks nothing.
  EXPECT_EQ(fresh_reader(repo, model, &asked), 0);
  EXPECT_GT(asked, 0u);
  EXPECT_EQ(stamped_pages(repo, "INCIDENT"), 0);
  EXPECT_EQ(fresh_reader(repo, model, &asked), 0);
  EXPECT_EQ(asked, 0u);
  // Recovery finds nothing to put back; keyed reads agree with the scan.
  ASSERT_EQ(dbgrmxcr_rollback(ctx, 0), 1) << rt::newest_error(ctx);
  got.clear();
  ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &got, nullptr), "");
  EXPECT_EQ(got, model);
  Bag keyed;
  bool used = false;
  ASSERT_EQ(query(ctx, "INCIDENT", "A between 100 and 200", false, &keyed, &used), "");
  EXPECT_TRUE(used);
  Bag want;
  for (const auto &[row, k] : model)
    if (row.a >= 100) want[row] = k;
  EXPECT_EQ(keyed, want);
}

namespace {

// The clearing reader of a process of its own, killed at its n-th file
// write (SIGKILL) or cut off at its n-th step by the power-cut seam: each
// state it leaves reads as the committed rows, in pages that stay sound,
// and a later reader clears what is left.
int g_pc_variant = 0;
int pc_keep(const char *rel, int dir, void *) {
  if (dir) return g_pc_variant & 2;
  const char *slash = strrchr(rel, '/');
  return !strcmp(slash ? slash + 1 : rel, "INCIDENT.hms") ? g_pc_variant & 1 : 0;
}

}  // namespace

TEST_F(XactRandom, AClearingReaderKilledOrCutAtEveryStepLeavesTheCommittedRows) {
  Bag model;
  ASSERT_NO_FATAL_FAILURE(committed_by_others(repo, &model));
  dbgc *ctx = repo.ctx();
  const std::string home = repo.home(), saved = repo.base() + "/saved.hms";
  const std::string rel = home + "/metadata/INCIDENT.hms";
  ASSERT_GT(stamped_pages(repo, "INCIDENT"), 0);
  ASSERT_EQ(system(("cp " + rel + " " + saved).c_str()), 0);
  auto check = [&](const std::string &where) {
    Bag got;
    EXPECT_EQ(query(ctx, "INCIDENT", nullptr, false, &got, nullptr), "") << where;
    EXPECT_EQ(got, model) << where;
  };
  auto reader = [&](rt::Repo &r) {
    Bag got;
    if (!query(r.ctx(), "INCIDENT", nullptr, false, &got, nullptr).empty()) return 3;
    return got == model ? 0 : 4;
  };
  // Killed at each write.
  int kills = 0;
  for (int at = 1; at < 400; ++at) {
    ASSERT_EQ(system(("cp " + saved + " " + rel).c_str()), 0);
    int st = xt::killed_child(repo.base(), at, reader);
    std::string where = "kill at " + std::to_string(at);
    if (WIFEXITED(st)) {
      ASSERT_EQ(WEXITSTATUS(st), 0) << where;
      EXPECT_EQ(stamped_pages(repo, "INCIDENT"), 0) << where;
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << where;
    ++kills;
    check(where);
  }
  EXPECT_GE(kills, 3);
  // Cut at each step, keeping the relation's unsynced writes or not, the
  // directory's changes or not.
  auto work = [&](const qt::Note &) {
    int rc = 9;
    qt::on_own_thread([&] {
      rt::RepoOpts o;
      o.base = repo.base().c_str();
      rt::Repo child(o);
      rc = reader(child);
    });
    return rc;
  };
  ASSERT_EQ(system(("cp " + saved + " " + rel + " && sync").c_str()), 0);
  qt::CutRun count = qt::power_cut_run(repo.base(), 0, work, pc_keep);
  ASSERT_EQ(count.end, qt::CutRun::DONE) << count.code;
  EXPECT_EQ(stamped_pages(repo, "INCIDENT"), 0);
  for (uint32_t at = 1; at <= count.steps; ++at) {
    for (int variant : {0, 1, 3}) {
      ASSERT_EQ(system(("cp " + saved + " " + rel + " && sync").c_str()), 0);
      g_pc_variant = variant;
      qt::CutRun cut = qt::power_cut_run(repo.base(), at, work, pc_keep);
      std::string where = "cut " + std::to_string(at) + " variant " + std::to_string(variant);
      ASSERT_EQ(cut.end, qt::CutRun::CUT) << where << " " << cut.code;
      check(where);
      EXPECT_EQ(dbgrmxcr_rollback(ctx, 0), 1) << rt::newest_error(ctx);
      check(where + " recovered");
    }
  }
  EXPECT_GT(count.steps, 3u);
}

// The owner's end removes its image file, and a reader that then finds
// the file gone clears the stamps, before the removal is synced: a power
// cut must not bring the file back over cleared pages, whose recovery
// would undo the transaction only where the stamps stayed. Cut at every
// step of the removal and the clearing read, the relation reads, after
// recovery, as before the transaction or as after it, never a mix.
TEST_F(XactRandom, PowerLossNeverUndoesATransactionOnlyWhereAReaderLeftItsStamps) {
  make(repo, "INCIDENT");
  dbgc *ctx = repo.ctx();
  Bag before, after;
  ASSERT_NO_FATAL_FAILURE(insert_committed(ctx, 60, &before));
  after = before;
  const std::string meta = repo.home() + "/metadata/", base = repo.base();
  // The transaction as its commit leaves it just before the file goes:
  // pages written and synced, the image file still there (kept aside).
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(Row{300, i, std::string("t")});
  int rc = run_child_xact(repo, 40000, {"INCIDENT"}, 0, false, false, [&](dbgc *c, dbgrmmdrh **rh) {
    for (const Row &r : rows)
      if (!insert(c, rh[0], r)) return false;
    auto *xh = static_cast<dbgrmxcxh *>(c->rel_xaction);
    dbgrmxc_flush(c, xh);
    std::string bi = meta + "BI" + std::to_string(xh->seq) + ".bi";
    return system(("cp " + bi + " " + base + "/saved.bi && echo " + std::to_string(xh->seq) + " > " + base +
                   "/saved.seq")
                      .c_str()) == 0;
  });
  ASSERT_EQ(rc, 0);
  for (const Row &r : rows) ++after[r];
  std::string seq;
  std::ifstream(base + "/saved.seq") >> seq;
  ASSERT_FALSE(seq.empty());
  const std::string bi = meta + "BI" + seq + ".bi", rel = meta + "INCIDENT.hms";
  ASSERT_EQ(system(("cp " + rel + " " + base + "/saved.hms").c_str()), 0);
  ASSERT_GT(stamped_pages(repo, "INCIDENT"), 0);
  auto restore = [&] {
    return system(("cp " + base + "/saved.hms " + rel + " && cp " + base + "/saved.bi " + bi + " && sync").c_str());
  };
  auto work = [&](const qt::Note &) {
    // The owner's removal, its directory not synced.
    if (sskgfr_unlink(AT_FDCWD, bi.c_str(), 0) != 0) return 2;
    int res = 9;
    qt::on_own_thread([&] {
      rt::RepoOpts o;
      o.base = base.c_str();
      rt::Repo child(o);
      Bag got;
      res = query(child.ctx(), "INCIDENT", nullptr, false, &got, nullptr).empty() && got == after ? 0 : 3;
    });
    return res;
  };
  ASSERT_EQ(restore(), 0);
  qt::CutRun count = qt::power_cut_run(base, 0, work, pc_keep);
  ASSERT_EQ(count.end, qt::CutRun::DONE) << count.code;
  EXPECT_EQ(stamped_pages(repo, "INCIDENT"), 0);
  int olds = 0, news = 0;
  for (uint32_t at = 1; at <= count.steps + 1; ++at) {
    for (int variant : {0, 1, 3}) {
      ASSERT_EQ(restore(), 0);
      g_pc_variant = variant;
      qt::CutRun cut = qt::power_cut_run(base, at, work, pc_keep);
      std::string where = "cut " + std::to_string(at) + " variant " + std::to_string(variant);
      ASSERT_EQ(cut.end, qt::CutRun::CUT) << where << " " << cut.code;
      ASSERT_EQ(dbgrmxcr_rollback(ctx, 0), 1) << rt::newest_error(ctx);
      Bag got;
      ASSERT_EQ(query(ctx, "INCIDENT", nullptr, false, &got, nullptr), "") << where;
      EXPECT_TRUE(got == before || got == after) << where << ": " << got.size() << " rows";
      // Once the work ran to its end, the removal was made to last.
      if (at > count.steps) {
        EXPECT_EQ(got, after) << where;
      }
      olds += got == before;
      news += got == after;
    }
  }
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}
