// Writer processes on one relation: concurrent transactions each commit
// every row once, a writer waiting for another's transaction goes on when
// that owner is killed and finds none of its rows, and transaction numbers
// stay unique across processes and above every number a killed process
// used.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "repository/dbgrm_query2.h"
#include "repository/xact_env.h"

namespace {

using q2::H;
using q2::Rec;
using q2::Tab;

constexpr const char *kRel = "INCIDENT";

// Memory the children write and the parent reads.
template <class T>
struct SharedArr {
  explicit SharedArr(size_t n) : n(n) {
    void *m = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    p = m == MAP_FAILED ? nullptr : static_cast<T *>(m);
    if (p) std::fill(p, p + n, T{});
  }
  ~SharedArr() {
    if (p) munmap(p, n * sizeof(T));
  }
  size_t n;
  T *p;
};

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

int insert(dbgc *ctx, H &h, const Rec &r) {
  h.set(r);
  void *vals[4] = {&h.id, &h.v, h.t, h.pad.data()};
  return dbgrmdmir_insert_record(ctx, h.rh, vals, h.lens);
}

// Forks a child whose body runs on a repository of its own over `base`;
// the child exits with the body's answer.
pid_t fork_child(const std::string &base, const std::function<int(dbgc *)> &body) {
  return rt::fork_child(base, [&](rt::Repo &child) { return body(child.ctx()); });
}

int wait_exit(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// One transaction inserting `rows` through a handle open across it, or
// opened and closed around each insert (as a session's statements do).
// 0 when committed, 1 when a lock was not granted in time (rolled back,
// to be tried again), else a failure code.
int one_tx(dbgc *c, const std::vector<Rec> &rows, bool per_row) {
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
  if (!dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 10;
  bool ok = true;
  {
    std::unique_ptr<H> h;
    for (size_t i = 0; ok && i < rows.size(); ++i) {
      if (!h || per_row) {
        h.reset();
        h = std::make_unique<H>(c, kRel, DBGRMMD_WRITE);
        ok = h->ok != 0;
      }
      ok = ok && insert(c, *h, rows[i]) == 1;
    }
    ok = ok && dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT);
  }
  if (ok) return 0;
  bool busy = kgegec(c->gp, 1) == 48132;
  if (*xs) dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_ROLLBACK);
  kgeres_where(c->gp, "test");
  return busy ? 1 : 11;
}

// One_tx until it commits; a writer kept out beyond the lock time-out
// tries again, as a session would.
int tx_until_done(dbgc *c, const std::vector<Rec> &rows, bool per_row) {
  for (;;) {
    int r = one_tx(c, rows, per_row);
    if (r != 1) return r;
  }
}

std::vector<uint32_t> ids_of(const std::vector<Rec> &rows) {
  std::vector<uint32_t> ids;
  for (const Rec &r : rows) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class Conc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    // A relation of the catalogue, so that transactions know it by number.
    ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), kRel, DBGRMMD_DF_SET, nullptr), 1) << repo.take_errors();
    Tab tab(repo, kRel, 700, true, xt::objid_of(ctx(), kRel));
    tab.m.close();
  }
  dbgc *ctx() { return repo.ctx(); }
  std::vector<uint32_t> stored_ids() {
    H h(ctx(), kRel);
    EXPECT_TRUE(h.ok) << rt::newest_error(ctx());
    std::vector<Rec> all = h.ok ? h.all() : std::vector<Rec>{};
    EXPECT_EQ(h.err, "");
    return ids_of(all);
  }
  std::string bi_path(uint64_t seq) { return repo.home() + "/metadata/BI" + std::to_string(seq) + ".bi"; }

  rt::Repo repo;
};

// Every writer's rows arrive once, whether writers hold the relation for
// a whole transaction or open it per insert between which the others'
// transactions would meet theirs.
TEST_F(Conc, ConcurrentWritersCommitEveryRowOnce) {
  struct Case {
    const char *what;
    int writers, txs, rows;
    bool per_row;
  };
  const Case cases[] = {
      {"handle per transaction", 4, 5, 4, false},
      {"handle per insert", 4, 5, 4, true},
  };
  uint32_t base_id = 1;
  std::vector<uint32_t> want = stored_ids();
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    std::vector<pid_t> kids;
    for (int w = 0; w < cs.writers; ++w) {
      uint32_t first = base_id + uint32_t(w * cs.txs * cs.rows);
      for (int i = 0; i < cs.txs * cs.rows; ++i) want.push_back(first + uint32_t(i));
      kids.push_back(fork_child(repo.base(), [&, first](dbgc *c) {
        for (int t = 0; t < cs.txs; ++t) {
          std::vector<Rec> rows;
          for (int i = 0; i < cs.rows; ++i)
            rows.push_back(Rec{first + uint32_t(t * cs.rows + i), int32_t(w), "w", 100});
          if (int r = tx_until_done(c, rows, cs.per_row)) return r;
        }
        return 0;
      }));
    }
    base_id += uint32_t(cs.writers * cs.txs * cs.rows);
    for (pid_t k : kids) EXPECT_EQ(wait_exit(k), 0);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(stored_ids(), want);
  }
}

// A writer that meets a transaction still running on the relation waits
// for it; when the owner is killed -9 the writer goes on, the owner's rows
// are gone and its before-image file is undone and removed.
TEST_F(Conc, WaitingWriterGoesOnWhenOwnerIsKilled) {
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  ASSERT_EQ(tx_until_done(ctx(), {Rec{1, 0, "c", 100}, Rec{2, 0, "c", 100}}, false), 0) << rt::newest_error(ctx());
  ASSERT_EQ(*xs, nullptr);
  int ready[2], started[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(started), 0);
  SharedArr<uint64_t> owner_seq(1);
  ASSERT_NE(owner_seq.p, nullptr);
  // The owner inserts through statements that close the relation between
  // them, then stops inside its transaction.
  pid_t owner = fork_child(repo.base(), [&](dbgc *c) {
    auto **oxs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
    if (!dbgrmxcbt_begin_transaction(c, oxs, nullptr)) return 20;
    owner_seq.p[0] = (*oxs)->seq;
    for (uint32_t i = 0; i < 30; ++i) {
      H h(c, kRel, DBGRMMD_WRITE);
      if (!h.ok || insert(c, h, Rec{100 + i, 0, "u", 600}) != 1) return 21;
    }
    // Its pages on disk, as a full batch leaves them: the waiter meets them.
    if (dbgc_protect(c, [&] { dbgrmxc_flush(c, *oxs); })) return 22;
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  });
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  ASSERT_TRUE(exists(bi_path(owner_seq.p[0])));
  pid_t waiter = fork_child(repo.base(), [&](dbgc *c) {
    (void)!write(started[1], "s", 1);
    return tx_until_done(c, {Rec{200, 0, "w", 100}, Rec{201, 0, "w", 100}}, true);
  });
  ASSERT_EQ(read(started[0], &b, 1), 1);
  // Still waiting while the owner lives (it stops forever).
  EXPECT_EQ(waitpid(waiter, nullptr, WNOHANG), 0);
  kill(owner, SIGKILL);
  EXPECT_EQ(wait_exit(owner), 128 + SIGKILL);
  EXPECT_EQ(wait_exit(waiter), 0);
  EXPECT_EQ(stored_ids(), (std::vector<uint32_t>{1, 2, 200, 201}));
  EXPECT_FALSE(exists(bi_path(owner_seq.p[0])));
  for (int fd : {ready[0], ready[1], started[0], started[1]}) close(fd);
}

// A transaction keeps the relation lock of a write handle that closed in
// it to its end: another process cannot take the lock between the
// transaction's statements, the next statement of the transaction (or any
// taker in its context) gets the kept lock at once, and the end gives it
// back, so that the other process then gets it.
TEST_F(Conc, ATransactionKeepsTheRelationLockOfItsClosedHandles) {
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  // 0 when another process got the lock with no wait, 1 when it timed out.
  auto elsewhere = [&] {
    return wait_exit(fork_child(repo.base(), [](dbgc *c) {
      dbgrmlmlr *lr = nullptr;
      if (!dbgc_protect(c, [&] { dbgrmlmal_acquire_lock(c, &lr, kRel, DBGRMLM_MODE, 0, nullptr); })) {
        dbgrmlmrl_release_lock(c, &lr);
        return 0;
      }
      return kgegec(c->gp, 1) == 48132 ? 1 : 2;
    }));
  };
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    ASSERT_EQ(elsewhere(), 0);
    ASSERT_TRUE(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr)) << rt::newest_error(ctx());
    uint32_t id = commit ? 501 : 601;
    for (int stmt = 0; stmt < 3; ++stmt) {
      {
        H h(ctx(), kRel, DBGRMMD_WRITE);
        ASSERT_TRUE(h.ok) << rt::newest_error(ctx());
        ASSERT_EQ(insert(ctx(), h, Rec{id++, 1, "k", 100}), 1) << rt::newest_error(ctx());
      }
      EXPECT_EQ(elsewhere(), 1) << "statement " << stmt;
    }
    // A taker in the transaction's own context gets the kept lock; its
    // release gives it back for good.
    dbgrmlmlr *lr = nullptr;
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmlmal_acquire_lock(ctx(), &lr, kRel, DBGRMLM_MODE, 0, nullptr); }), 0);
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmlmrl_release_lock(ctx(), &lr); }), 0);
    EXPECT_EQ(elsewhere(), 0);
    {
      H h(ctx(), kRel, DBGRMMD_WRITE);
      ASSERT_TRUE(h.ok) << rt::newest_error(ctx());
      ASSERT_EQ(insert(ctx(), h, Rec{id++, 1, "k", 100}), 1) << rt::newest_error(ctx());
    }
    EXPECT_EQ(elsewhere(), 1);
    ASSERT_TRUE(dbgrmxcct_commit_transaction_real(ctx(), xs, commit ? DBGRMXC_COMMIT : DBGRMXC_ROLLBACK))
        << rt::newest_error(ctx());
    EXPECT_EQ(elsewhere(), 0);
  }
  std::vector<uint32_t> ids = stored_ids();
  for (uint32_t id = 501; id < 505; ++id) EXPECT_TRUE(std::count(ids.begin(), ids.end(), id)) << id;
  for (uint32_t id = 601; id < 605; ++id) EXPECT_FALSE(std::count(ids.begin(), ids.end(), id)) << id;
}

// Numbers handed out by processes beginning transactions at once are all
// different, and rise within each process.
TEST_F(Conc, TransactionNumbersUniqueAcrossProcesses) {
  constexpr int kWriters = 4, kEach = 25;
  SharedArr<uint64_t> seqs(kWriters * kEach);
  ASSERT_NE(seqs.p, nullptr);
  uint64_t before = xt::next_seq(ctx());
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w)
    kids.push_back(fork_child(repo.base(), [&, w](dbgc *c) {
      auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
      for (int i = 0; i < kEach; ++i) {
        if (!dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 30;
        seqs.p[w * kEach + i] = (*xs)->seq;
        if (!dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT)) return 31;
      }
      return 0;
    }));
  for (pid_t k : kids) EXPECT_EQ(wait_exit(k), 0);
  std::set<uint64_t> seen;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) {
      uint64_t s = seqs.p[w * kEach + i];
      EXPECT_GE(s, before);
      EXPECT_TRUE(seen.insert(s).second) << "number " << s << " handed out twice";
      if (i) {
        EXPECT_GT(s, seqs.p[w * kEach + i - 1]);
      }
    }
  // The sequence on disk lies past every number handed out.
  EXPECT_GT(xt::next_seq(ctx()), *seen.rbegin());
}

// A process killed at each of its file writes, while it reserves numbers
// and uses them in transactions: no later process is handed a number the
// killed one had (the reservation is on disk before a number is used).
TEST_F(Conc, NumbersStayAboveWhatAKilledProcessUsed) {
  constexpr int kTxs = 8;
  SharedArr<uint64_t> got(kTxs);
  ASSERT_NE(got.p, nullptr);
  std::set<uint64_t> used;
  bool finished = false;
  for (int at = 1; !finished && at < 200; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    std::fill(got.p, got.p + kTxs, 0);
    int st = xt::killed_child(repo.base(), at, [&](rt::Repo &child) {
      dbgc *c = child.ctx();
      auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
      for (int i = 0; i < kTxs; ++i) {
        if (!dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 40;
        got.p[i] = (*xs)->seq;
        H h(c, kRel, DBGRMMD_WRITE);
        if (!h.ok || insert(c, h, Rec{uint32_t(1000 * at + i), 0, "k", 50}) != 1) return 41;
        if (!dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT)) return 42;
      }
      return 0;
    });
    finished = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (!finished) {
      ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    }
    for (int i = 0; i < kTxs; ++i) {
      if (got.p[i]) {
        EXPECT_TRUE(used.insert(got.p[i]).second) << "number " << got.p[i] << " handed out again";
      }
    }
    // A fresh process's next number lies above all of them.
    SharedArr<uint64_t> next(1);
    pid_t k = fork_child(repo.base(), [&](dbgc *c) {
      auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
      if (!dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 50;
      next.p[0] = (*xs)->seq;
      return dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) ? 0 : 51;
    });
    ASSERT_EQ(wait_exit(k), 0);
    ASSERT_NE(next.p[0], 0u);
    if (!used.empty()) {
      EXPECT_GT(next.p[0], *used.rbegin());
    }
    EXPECT_TRUE(used.insert(next.p[0]).second);
  }
  EXPECT_TRUE(finished) << "the child was still killed after 200 writes";
}

}  // namespace
