// Undone transactions that closed the open data page and opened a new one:
// the space map comes back with the pages, so that keyed queries return
// exactly the committed rows, whoever undoes the transaction (its owner's
// rollback with its write handle still open, a writer or a reader meeting
// a dead owner's stamp), and through handles that were open across it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diag/home/dbgrfl.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "osd/sskgfr.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "repository/dbgrm_query2.h"
#include "kernel/kgh.h"
#include "repository/xact_env.h"
#include "support/powercut.h"

namespace {

using q2::H;
using q2::Rec;
using q2::Tab;

constexpr const char *kRel = "INCIDENT";
constexpr uint32_t kCommitted = 9;   // 600-byte rows: the last data page stays open
constexpr uint32_t kUndone = 12;     // enough to close it and open the next

Rec committed_row(uint32_t i) { return Rec{i, int32_t(i), "c", 600}; }

int insert(dbgc *ctx, H &h, const Rec &r) {
  h.set(r);
  void *vals[4] = {&h.id, &h.v, h.t, h.pad.data()};
  return dbgrmdmir_insert_record(ctx, h.rh, vals, h.lens);
}

// A write names its file and its first page.
int record_write(int fd, size_t *, uint64_t off) {
  if (xt::events) xt::events->push_back("write " + xt::fd_name(fd) + "@" + std::to_string(off / DBGRM_PAGE_SIZE));
  return 0;
}

std::vector<Rec> sorted(std::vector<Rec> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The rows of a keyed range query (the key is checked to be used) or of a
// full scan (an OR keeps the key out) through an open handle.
std::vector<Rec> query(dbgc *ctx, H &h, bool keyed) {
  const char *pred = keyed ? "ID >= 0 and ID < 10000" : "ID >= 0 or ID < 0";
  if (!dbgrmqmrq_reset_query_full(ctx, h.rh, 1) || !dbgrmqmp_predicate(ctx, h.rh, pred, DBGRME_CANNED_NONE)) {
    ADD_FAILURE() << rt::newest_error(ctx);
    return {};
  }
  std::vector<Rec> out = h.all();
  EXPECT_EQ(h.err, "");
  EXPECT_EQ((h.scan()->flags & DBGRMQM_SF_KEY) != 0, keyed);
  return sorted(out);
}

class XactMap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    xt::set_next_seq(ctx(), 7000);
    // A relation of the catalogue, so that transactions know it by number.
    ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), kRel, DBGRMMD_DF_SET, nullptr), 1) << repo.take_errors();
    Tab tab(repo, kRel, 700, true, xt::objid_of(ctx(), kRel));
    for (uint32_t i = 0; i < kCommitted; ++i)
      ASSERT_EQ(tab.insert(committed_row(i)), 1) << rt::newest_error(ctx());
    map_before = tab.m.page(kRel, DBGRM_MAP_PAGE);
    tab.m.close();
    for (uint32_t i = 0; i < kCommitted; ++i) want.push_back(committed_row(i));
  }
  dbgc *ctx() { return repo.ctx(); }
  std::string bi_path(uint64_t seq) { return repo.home() + "/metadata/BI" + std::to_string(seq) + ".bi"; }
  bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  off_t file_size(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::vector<uint8_t> map_now() {
    rt::Made m(repo);
    return m.page(kRel, DBGRM_MAP_PAGE);
  }
  // Keyed and full results through a fresh reader.
  void expect_fresh_reader_exact(const char *when) {
    H r(ctx(), kRel);
    ASSERT_TRUE(r.ok) << rt::newest_error(ctx());
    EXPECT_EQ(query(ctx(), r, true), want) << when;
    EXPECT_EQ(query(ctx(), r, false), want) << when;
  }
  // In a forked child: a write handle on the relation in a transaction of
  // this number; body makes the changes and ends the child.
  template <class F>
  [[noreturn]] void owner_child(uint64_t seq, F &&body) {
    std::string base = repo.base();
    qt::on_own_thread([&] {
      rt::RepoOpts o;
      o.base = base.c_str();
      rt::Repo child(o);
      dbgc *c = child.ctx();
      xt::set_next_seq(c, seq);
      H w(c, kRel, DBGRMMD_WRITE);
      if (!w.ok) _exit(3);
      auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
      if (!dbgrmxcbt_begin_transaction(c, xs, nullptr) || (*xs)->seq != seq) _exit(4);
      body(c, w, xs);
    });
    _exit(9);
  }
  // A child opens a write handle, inserts the undone rows in a transaction
  // of this number and dies by SIGKILL before it ends.
  void killed_owner(uint64_t seq) {
    pid_t pid = fork();
    if (pid == 0) owner_child(seq, [&](dbgc *c, H &w, dbgrmxcxh **xs) {
      for (uint32_t i = 0; i < kUndone; ++i)
        if (insert(c, w, Rec{100 + i, 0, "u", 600}) != 1) _exit(5);
      // Its pages on disk, as a full batch leaves them.
      if (dbgc_protect(c, [&] { dbgrmxc_flush(c, *xs); })) _exit(6);
      raise(SIGKILL);
    });
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    ASSERT_TRUE(exists(bi_path(seq)));
    ASSERT_NE(map_now(), map_before) << "the transaction changed the map";
  }

  // What a stopped owner's transaction does: rows inserted (600 bytes,
  // ids from first) and committed ids in [del_lo, del_hi) deleted.
  struct Change {
    const char *what;
    uint32_t first, inserts, del_lo, del_hi;
    bool deletes(uint32_t id) const { return id >= del_lo && id < del_hi; }
  };
  static bool apply(dbgc *c, H &w, const Change &ch) {
    if (ch.del_hi) {
      std::string pred = "ID >= " + std::to_string(ch.del_lo) + " and ID < " + std::to_string(ch.del_hi);
      if (!dbgrmqmrq_reset_query_full(c, w.rh, 1) || !dbgrmqmp_predicate(c, w.rh, pred.c_str(), DBGRME_CANNED_NONE))
        return false;
      for (int got; (got = w.next()) != 0;)
        if (got < 0 || dbgrmdmdr_delete_record(c, w.rh, 0) != 1) return false;
    }
    for (uint32_t i = 0; i < ch.inserts; ++i)
      if (insert(c, w, Rec{ch.first + i, 0, "u", 600}) != 1) return false;
    return true;
  }
  static std::vector<Rec> after(std::vector<Rec> rows, const Change &ch) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const Rec &r) { return ch.deletes(r.id); }), rows.end());
    for (uint32_t i = 0; i < ch.inserts; ++i) rows.push_back(Rec{ch.first + i, 0, "u", 600});
    return sorted(rows);
  }
  // A child makes the change in transaction seq and stops before it ends:
  // it says so with one byte on the pipe it returns the read end of, and
  // commits when the parent writes 'c' on *cmd.
  pid_t stopped_owner(uint64_t seq, const Change &ch, int *cmd) {
    int up[2], down[2];
    if (pipe(up) || pipe(down)) return -1;
    pid_t pid = fork();
    if (pid == 0) owner_child(seq, [&](dbgc *c, H &w, dbgrmxcxh **xs) {
      close(up[0]);
      close(down[1]);
      if (!apply(c, w, ch)) _exit(5);
      // Its pages on disk, as a full batch leaves them: readers meet its
      // stamps.
      if (dbgc_protect(c, [&] { dbgrmxc_flush(c, *xs); })) _exit(8);
      char b = 'r';
      if (write(up[1], &b, 1) != 1 || read(down[0], &b, 1) != 1 || b != 'c') _exit(6);
      _exit(dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) == 1 ? 0 : 7);
    });
    close(up[1]);
    close(down[0]);
    char b = 0;
    bool ready = read(up[0], &b, 1) == 1 && b == 'r';
    close(up[0]);
    *cmd = down[1];
    if (!ready) {
      int st = 0;
      waitpid(pid, &st, 0);
      ADD_FAILURE() << "the owner stopped early: " << st;
      close(down[1]);
      return -1;
    }
    return pid;
  }

  rt::Repo repo;
  std::vector<uint8_t> map_before;
  std::vector<Rec> want;
};

// Statements of a transaction that each open the relation, insert a row
// and close it: no close syncs the relation file; the commit syncs it
// before the removal of the images that commits; a rollback after such
// statements puts every row back.
TEST_F(XactMap, StatementsLeaveTheRelationSyncToTheEndOfTheirTransaction) {
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  auto statements = [&](uint32_t first) {
    for (uint32_t i = 0; i < 3; ++i) {
      H w(ctx(), kRel, DBGRMMD_WRITE);
      ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
      ASSERT_EQ(insert(ctx(), w, Rec{first + i, 0, "s", 600}), 1) << rt::newest_error(ctx());
    }
  };
  auto count = [](const std::vector<std::string> &ev, const std::string &what) {
    return std::count(ev.begin(), ev.end(), what);
  };
  std::vector<std::string> ev;
  sskgfr_sync_fn old_sync = sskgfr_set_sync(xt::record_sync);
  xt::events = &ev;
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
  std::string bi = "sync BI" + std::to_string((*xs)->seq) + ".bi";
  statements(300);
  EXPECT_EQ(count(ev, "sync INCIDENT.hms"), 0);
  // Their pages wait for the commit: no close syncs the images either.
  EXPECT_EQ(count(ev, bi), 0);
  size_t at_commit = ev.size();
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  std::vector<std::string> commit(ev.begin() + long(at_commit), ev.end());
  // The images are synced once, before the pages; the relation once,
  // before the removal that commits.
  EXPECT_EQ(count(commit, bi), 1);
  EXPECT_EQ(count(commit, "sync INCIDENT.hms"), 1);
  ASSERT_FALSE(commit.empty());
  EXPECT_EQ(commit.back(), "sync metadata");
  EXPECT_EQ(count(commit, "sync INCIDENT.hms"),
            std::count(commit.begin(), commit.end() - 1, std::string("sync INCIDENT.hms")));
  for (uint32_t i = 0; i < 3; ++i) want.push_back(Rec{300 + i, 0, "s", 600});
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
  statements(400);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx());
  xt::events = nullptr;
  sskgfr_set_sync(old_sync);
  std::sort(want.begin(), want.end());
  expect_fresh_reader_exact("after a commit and a rollback of statements");
}

// Power loss, through the file layer's power-cut seam, at every write and
// sync of a transaction of statements that each open the relation, insert
// and close it; the keep hook tries what else a cut may leave: the
// relation's unsynced writes, the image file's, the directories as they
// are. A fresh reader after recovery finds the old rows or, once the
// removal of the images was synced, every new one; never a mix.
struct StmtCut {
  int commit;    // a directory sync ran after the image file was gone
  int finished;  // the commit returned before the cut
};
StmtCut *g_sc = nullptr;
int g_sc_variant = 0;
uint32_t g_sc_at = 0;
std::string g_sc_bi;
int sc_keep(const char *rel, int dir, void *) {
  if (dir) return g_sc_variant & 4;
  const char *slash = strrchr(rel, '/');
  const char *name = slash ? slash + 1 : rel;
  if (!strcmp(name, "INCIDENT.hms")) return g_sc_variant & 1;
  if (!strncmp(name, "BI", 2)) return g_sc_variant & 2;
  return 0;
}
void sc_step(char kind, uint32_t n, int fd, void *) {
  struct stat st;
  if (kind == 'S' && n != g_sc_at && fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
      stat(g_sc_bi.c_str(), &st) != 0)
    g_sc->commit = 1;
}

// Runs body in a child over the base, its next transaction numbered seq,
// cut at step at: body arms the seam once its set-up is done and returns 0
// when its work is done, and the cut comes then, before the repository
// closes (what the work left unsynced is lost even when it returned).
qt::CutRun cut_child(const std::string &base, uint32_t at, uint64_t seq, void (*step)(char, uint32_t, int, void *),
                     const std::function<int(dbgc *, const qt::Arm &)> &body) {
  return qt::power_cut_run_armed(
      base, at,
      [&](const qt::Note &, const qt::Arm &arm) {
        return xt::child_repo(base, seq, [&](rt::Repo &child) {
          int rc = body(child.ctx(), arm);
          if (rc == 0) sskgfr_powercut_now();
          return rc;
        });
      },
      sc_keep, nullptr, step);
}
std::string failure(const qt::CutRun &cut) {
  return "code " + std::to_string(cut.code) + (cut.notes.empty() ? "" : " " + cut.notes.back());
}

TEST_F(XactMap, PowerLossDuringStatementsLeavesOldOrCommittedRows) {
  void *mem = mmap(nullptr, sizeof(StmtCut), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  g_sc = static_cast<StmtCut *>(mem);
  int olds = 0, news = 0;
  bool finished = false;
  for (uint32_t at = 1; at < 400 && !finished; ++at) {
    for (int variant : {0, 1, 5, 6}) {
      uint64_t seq = 100000 + uint64_t(at) * 10 + uint64_t(variant);
      std::vector<Rec> added = want;
      for (uint32_t i = 0; i < 3; ++i) added.push_back(Rec{uint32_t(1000 + at * 10 + variant) * 4 + i, 0, "s", 600});
      std::sort(added.begin(), added.end());
      g_sc_bi = bi_path(seq);
      g_sc_variant = variant;
      g_sc_at = at;
      g_sc->commit = 0;
      g_sc->finished = 0;
      qt::CutRun cut = cut_child(repo.base(), at, seq, sc_step, [&](dbgc *c, const qt::Arm &arm) {
        arm();
        auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
        if (!dbgrmxcbt_begin_transaction(c, xs, nullptr) || (*xs)->seq != seq) return 4;
        for (size_t i = want.size(); i < added.size(); ++i) {
          H w(c, kRel, DBGRMMD_WRITE);
          if (!w.ok || insert(c, w, added[i]) != 1) return 5;
        }
        if (dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) != 1) return 6;
        g_sc->finished = 1;
        return 0;
      });
      std::string where = "cut " + std::to_string(at) + " variant " + std::to_string(variant);
      ASSERT_EQ(cut.end, qt::CutRun::CUT) << where << " " << failure(cut);
      if (g_sc->finished) {
        finished = true;
        EXPECT_EQ(g_sc->commit, 1) << where;
      }
      ASSERT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << rt::newest_error(ctx());
      EXPECT_FALSE(exists(g_sc_bi)) << where;
      H r(ctx(), kRel);
      ASSERT_TRUE(r.ok) << rt::newest_error(ctx());
      std::vector<Rec> seen = query(ctx(), r, false);
      if (g_sc->commit) EXPECT_EQ(seen, added) << where;
      else EXPECT_TRUE(seen == want || seen == added) << where;
      EXPECT_EQ(query(ctx(), r, true), seen) << where;
      olds += seen == want;
      news += seen == added;
      if (seen == added) want = added;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(olds, 20);
  EXPECT_GT(news, 0);
  munmap(mem, sizeof(StmtCut));
  g_sc = nullptr;
}

// A transaction makes the next one's image file as it begins, and its
// commit's directory sync puts that entry on disk with the removal: the
// process's next transaction writes its images there with no directory
// sync of its own. Power loss at every step of a first
// transaction of statements (which makes that file) and of a second (which
// uses it), with the keep hook's combinations: recovery leaves the old
// rows, the first's or both's, never a mix; once a commit's directory sync
// ran, at least its rows; and no image file of either, nor one made ahead.
struct SpareCut {
  int commits;   // commits whose directory sync ran after their file was gone
  int finished;  // both commits returned before the cut
};
SpareCut *g_sp = nullptr;
std::string g_sp_bi[2];
uint32_t g_sp_at = 0;
void sp_step(char kind, uint32_t n, int fd, void *) {
  struct stat st;
  if (kind != 'S' || n == g_sp_at || fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || g_sp->commits >= 2)
    return;
  if (stat(g_sp_bi[g_sp->commits].c_str(), &st) != 0) ++g_sp->commits;
}

TEST_F(XactMap, PowerLossAroundTheImageFileMadeAheadLeavesWholeTransactions) {
  void *mem = mmap(nullptr, sizeof(SpareCut), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  g_sp = static_cast<SpareCut *>(mem);
  int seen_kind[3] = {0, 0, 0};
  bool finished = false;
  for (uint32_t at = 1; at < 600 && !finished; ++at) {
    for (int variant : {0, 1, 5, 6}) {
      // The child's numbers: seq alone, then a block of two (seq + 1 and
      // the one made ahead, seq + 2).
      uint64_t seq = 300000 + uint64_t(at) * 40 + uint64_t(variant) * 4;
      std::vector<Rec> after[2];
      after[0] = want;
      for (uint32_t i = 0; i < 2; ++i) after[0].push_back(Rec{uint32_t(5000 + at * 40 + variant * 4 + i), 0, "a", 600});
      after[1] = after[0];
      for (uint32_t i = 2; i < 4; ++i) after[1].push_back(Rec{uint32_t(5000 + at * 40 + variant * 4 + i), 0, "b", 600});
      std::sort(after[0].begin(), after[0].end());
      std::sort(after[1].begin(), after[1].end());
      g_sp_bi[0] = bi_path(seq + 1);
      g_sp_bi[1] = bi_path(seq + 2);
      g_sc_variant = variant;
      g_sp_at = at;
      g_sp->commits = 0;
      g_sp->finished = 0;
      qt::CutRun cut = cut_child(repo.base(), at, seq, sp_step, [&](dbgc *c, const qt::Arm &arm) {
        auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
        // The first number's transaction, before the cuts: it leaves the
        // block empty, so the next one reserves two.
        if (!dbgrmxcbt_begin_transaction(c, xs, nullptr) || (*xs)->seq != seq ||
            dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) != 1)
          return 4;
        arm();
        for (uint32_t t = 0; t < 2; ++t) {
          // The second writes into the file the first made ahead.
          if (t == 1 && !exists(g_sp_bi[1])) return 7;
          if (!dbgrmxcbt_begin_transaction(c, xs, nullptr) || (*xs)->seq != seq + 1 + t) return 5;
          for (uint32_t i = 0; i < 2; ++i) {
            H w(c, kRel, DBGRMMD_WRITE);
            if (!w.ok || insert(c, w, Rec{uint32_t(5000 + at * 40 + variant * 4 + t * 2 + i), 0, t ? "b" : "a", 600}) != 1)
              return 6;
          }
          if (dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) != 1) return 8;
        }
        g_sp->finished = 1;
        return 0;
      });
      std::string where = "cut " + std::to_string(at) + " variant " + std::to_string(variant);
      ASSERT_EQ(cut.end, qt::CutRun::CUT) << where << " " << failure(cut);
      if (g_sp->finished) {
        finished = true;
        EXPECT_EQ(g_sp->commits, 2) << where;
      }
      ASSERT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << rt::newest_error(ctx());
      for (uint64_t k = seq; k <= seq + 3; ++k) EXPECT_FALSE(exists(bi_path(k))) << where << " BI" << k;
      H r(ctx(), kRel);
      ASSERT_TRUE(r.ok) << rt::newest_error(ctx());
      std::vector<Rec> seen = query(ctx(), r, false);
      int kind = seen == want ? 0 : seen == after[0] ? 1 : seen == after[1] ? 2 : -1;
      ASSERT_NE(kind, -1) << where;
      EXPECT_GE(kind, g_sp->commits) << where;
      // With the directories as their last sync left them, exactly the
      // transactions whose commit synced its directory.
      if (!(variant & 4)) {
        EXPECT_EQ(kind, g_sp->commits) << where;
      }
      EXPECT_EQ(query(ctx(), r, true), seen) << where;
      ++seen_kind[kind];
      want = seen;
    }
  }
  EXPECT_TRUE(finished);
  // Cuts fell before the first commit, between the two and after both.
  EXPECT_GT(seen_kind[0], 0);
  EXPECT_GT(seen_kind[1], 0);
  EXPECT_GT(seen_kind[2], 0);
  munmap(mem, sizeof(SpareCut));
  g_sp = nullptr;
}

// The owner rolls back with its write handle still open: the pages and the
// map go back at once, and queries through that handle and a fresh one
// return every committed row.
TEST_F(XactMap, OwnerRollbackRestoresTheMapAndRefreshesItsHandles) {
  H w(ctx(), kRel, DBGRMMD_WRITE);
  ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
  // The handle's scan holds the map from before the transaction.
  ASSERT_EQ(query(ctx(), w, true), want);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
  uint64_t seq = (*xs)->seq;
  for (uint32_t i = 0; i < kUndone; ++i) ASSERT_EQ(insert(ctx(), w, Rec{100 + i, 0, "u", 600}), 1);
  // Queried inside the transaction, the scan now holds the changed map.
  ASSERT_EQ(query(ctx(), w, true).size(), kCommitted + kUndone);
  // Its pages on disk, as a full batch leaves them.
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmxc_flush(ctx(), *xs); }), 0) << rt::newest_error(ctx());
  ASSERT_NE(map_now(), map_before);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx());
  EXPECT_EQ(map_now(), map_before);
  // Every image went back, so none is kept.
  EXPECT_FALSE(exists(bi_path(seq)));
  EXPECT_EQ(query(ctx(), w, true), want);
  EXPECT_EQ(query(ctx(), w, false), want);
  expect_fresh_reader_exact("after rollback");
  // Inserts through the same handle land where both scans find them.
  for (uint32_t i = 0; i < kUndone; ++i) {
    Rec r{200 + i, 1, "n", 600};
    ASSERT_EQ(insert(ctx(), w, r), 1) << rt::newest_error(ctx());
    want.push_back(r);
  }
  EXPECT_EQ(query(ctx(), w, true), want);
  expect_fresh_reader_exact("after new inserts");
}

// A writer is the first to meet a dead owner's changes: it puts the whole
// transaction back, map included, while it holds the relation.
// Inserts check only what they change: a held data page damaged since is
// caught whole when its batch goes out, before any page of it reaches the
// file.
TEST_F(XactMap, ABatchHoldingADamagedPageIsNotWritten) {
  H w(ctx(), kRel, DBGRMMD_WRITE);
  ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(insert(ctx(), w, Rec{100 + i, 0, "u", 600}), 1);
  dbgrmxchd *hd = (*xs)->held;
  ASSERT_NE(hd, nullptr);
  uint8_t *data = nullptr;
  uint32_t no = 0;
  for (uint32_t i = 0; i < hd->n && !data; ++i) {
    uint8_t *p = hd->pages + size_t(i) * DBGRM_PAGE_SIZE;
    if (p[2] == DBGRM_KIND_DATA) data = p, no = hd->page[i];
  }
  ASSERT_NE(data, nullptr);
  std::vector<uint8_t> before = rt::Made(repo).page(kRel, no);
  uint8_t *body = data + DBGRM_HDR_SIZE;
  uint32_t d = kdbdhoff(body);
  ASSERT_NE(d, 0u);
  body[d + 10] = uint8_t(body[d + 10] + 1);   // the available space no longer adds up
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrmxc_flush(ctx(), *xs); }), 0);
  EXPECT_NE(rt::newest_error(ctx()).find("dbgrmblcb_check_block_1"), std::string::npos) << rt::newest_error(ctx());
  repo.take_errors();
  EXPECT_EQ(rt::Made(repo).page(kRel, no), before);
  EXPECT_EQ(map_now(), map_before);
  // Mended, the batch goes out; rolled back, the committed rows remain.
  body[d + 10] = uint8_t(body[d + 10] - 1);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmxc_flush(ctx(), *xs); }), 0) << rt::newest_error(ctx());
  EXPECT_NE(rt::Made(repo).page(kRel, no), before);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx());
  expect_fresh_reader_exact("after rollback");
}

TEST_F(XactMap, WriterMeetingADeadOwnerRestoresTheWholeTransaction) {
  killed_owner(7100);
  H w(ctx(), kRel, DBGRMMD_WRITE);
  ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
  EXPECT_EQ(query(ctx(), w, true), want);
  EXPECT_FALSE(exists(bi_path(7100)));
  EXPECT_EQ(map_now(), map_before);
  EXPECT_EQ(query(ctx(), w, false), want);
  for (uint32_t i = 0; i < kUndone; ++i) {
    Rec r{300 + i, 2, "w", 600};
    ASSERT_EQ(insert(ctx(), w, r), 1) << rt::newest_error(ctx());
    want.push_back(r);
  }
  EXPECT_EQ(query(ctx(), w, true), want);
  expect_fresh_reader_exact("after the writer's inserts");
}

// The same with a full scan first: the writer meets a data page's stamp
// before it loads any map.
TEST_F(XactMap, WriterScanningFirstRestoresTheMapToo) {
  killed_owner(7150);
  H w(ctx(), kRel, DBGRMMD_WRITE);
  ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
  EXPECT_EQ(query(ctx(), w, false), want);
  EXPECT_FALSE(exists(bi_path(7150)));
  EXPECT_EQ(map_now(), map_before);
  EXPECT_EQ(query(ctx(), w, true), want);
}

// A reader's first query after the owner died is keyed: it takes the last
// data page from the map before it reads any stamped page, so the map
// must come back before it is used.
TEST_F(XactMap, ReaderKeyedFirstAfterADeadOwnerSeesExactlyTheCommittedRows) {
  killed_owner(7200);
  H r(ctx(), kRel);
  ASSERT_TRUE(r.ok) << rt::newest_error(ctx());
  EXPECT_EQ(query(ctx(), r, true), want);
  EXPECT_FALSE(exists(bi_path(7200)));
  EXPECT_EQ(map_now(), map_before);
  EXPECT_EQ(query(ctx(), r, false), want);
}

// A reader whose scan loaded the map while the owner still ran, and that
// meets the owner's first stamp only after it died, reads the map again.
TEST_F(XactMap, ReaderThatLoadedTheMapBeforeTheOwnerDiedReloadsIt) {
  xt::set_next_seq(ctx(), 7300);
  H r(ctx(), kRel);
  ASSERT_TRUE(r.ok) << rt::newest_error(ctx());
  {
    // The owner, in this process: its stamps are another handle's.
    H w(ctx(), kRel, DBGRMMD_WRITE);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
    for (uint32_t i = 0; i < kUndone; ++i) ASSERT_EQ(insert(ctx(), w, Rec{100 + i, 0, "u", 600}), 1);
    dbgrmxcxh *own = *xs;
    // Its pages on disk, as a full batch leaves them.
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmxc_flush(ctx(), own); }), 0) << rt::newest_error(ctx());
    *xs = nullptr;
    // The reader's key scan takes the changed map's last data page.
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), r.rh, "ID >= 0 and ID < 1000", DBGRME_CANNED_NONE), 1);
    auto *ss = r.scan();
    dbgrmsmhwm_ldb(ctx(), &ss->sd, &r.rh->fref, &ss->hwm_dba, DBGRMSM_LDB_GET);
    // The owner ends without commit and without putting anything back:
    // its lock goes and its file stays, as when it dies.
    dbgrf_lck_hdl *lock = own->lock;
    ASSERT_EQ(dbgrfrl_release_lock(ctx(), "BI", uint32_t(own->seq), uint32_t(own->seq >> 32), "test", &lock), 1);
    own->lock = nullptr;
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmflcf_close_file(ctx(), &own->bif); }), 0);
    for (uint32_t i = 0; i < own->nhandles; ++i) own->handles[i]->xaction = nullptr;
    if (own->held) {
      kghfrf(ctx()->gp, ctx()->heap, own->held->raw, "held pages");
      kghfrf(ctx()->gp, ctx()->heap, own->held, "held pages");
    }
    kghfrf(ctx()->gp, ctx()->heap, own, "xaction handle");
  }
  ASSERT_TRUE(exists(bi_path(7300)));
  std::vector<Rec> got = sorted(r.all());
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.scan()->flags & DBGRMQM_SF_KEY);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(exists(bi_path(7300)));
  EXPECT_EQ(map_now(), map_before);
}

// Readers while another process's transaction runs: keyed and full
// results are the committed rows, since the map, like the data and key
// pages, comes from before the transaction. Once the owner commits a
// reader sees its rows; once it is killed, the committed rows stay.
TEST_F(XactMap, ReadersDuringAnotherProcesssTransactionSeeTheCommittedRows) {
  // Each change is killed first, then committed: the next starts from the
  // rows it left.
  const Change changes[] = {
      {"inserts", 100, kUndone, 0, 0},
      {"deletes", 0, 0, 0, 3},
      {"deletes and inserts", 200, kUndone, 3, 6},
  };
  uint64_t seq = 7400;
  for (const Change &ch : changes) {
    for (bool commit : {false, true}) {
      SCOPED_TRACE(std::string(ch.what) + (commit ? ", committed" : ", killed"));
      int cmd = -1;
      pid_t pid = stopped_owner(++seq, ch, &cmd);
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(exists(bi_path(seq)));
      if (ch.inserts) {
        EXPECT_NE(map_now(), map_before) << "the transaction changed the map";
      }
      expect_fresh_reader_exact("while the owner runs");
      // Readers leave the running transaction alone.
      EXPECT_TRUE(exists(bi_path(seq)));
      int st = 0;
      if (commit) {
        char b = 'c';
        ASSERT_EQ(write(cmd, &b, 1), 1);
      } else {
        kill(pid, SIGKILL);
      }
      close(cmd);
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      if (commit) {
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        want = after(want, ch);
      } else {
        ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
      }
      expect_fresh_reader_exact(commit ? "after commit" : "after the owner was killed");
      EXPECT_FALSE(exists(bi_path(seq)));
      map_before = map_now();
    }
  }
}

}  // namespace

// A transaction keeps the map pages it read or wrote: rows added to the
// open page do not read the map from disk again, and the copy follows the
// transaction's own map changes, its rollback and its commit.
TEST_F(XactMap, ATransactionReadsItsMapOnceAndKeepsItInStep) {
  H w(ctx(), kRel, DBGRMMD_WRITE);
  ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
  ASSERT_EQ(insert(ctx(), w, Rec{500, 0, "s", 8}), 1) << rt::newest_error(ctx());
  uint32_t reads = w.rh->fref.reads;
  for (uint32_t i = 1; i < 40; ++i) ASSERT_EQ(insert(ctx(), w, Rec{500 + i, 0, "s", 8}), 1);
  // Read per row, the map alone would take 39 reads; a new data page and
  // its key page take a few.
  EXPECT_LT(w.rh->fref.reads - reads, 10u) << "the map was read again per row";
  // New data pages change the map; undone, it is the one from before.
  for (uint32_t i = 0; i < kUndone; ++i) ASSERT_EQ(insert(ctx(), w, Rec{100 + i, 0, "u", 600}), 1);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmxc_flush(ctx(), *xs); }), 0) << rt::newest_error(ctx());
  ASSERT_NE(map_now(), map_before);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx());
  EXPECT_EQ(map_now(), map_before);
  EXPECT_EQ(query(ctx(), w, true), want);
  // The next transaction starts from the map on disk, not the undone copy.
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
  for (uint32_t i = 0; i < 2 * kUndone; ++i) {
    Rec r{200 + i, 1, "n", 600};
    ASSERT_EQ(insert(ctx(), w, r), 1) << rt::newest_error(ctx());
    want.push_back(r);
  }
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  want = sorted(want);
  EXPECT_EQ(query(ctx(), w, true), want);
  expect_fresh_reader_exact("after the commit");
  // Outside a transaction the handle reads the map as it is on disk.
  Rec last{400, 3, "o", 600};
  ASSERT_EQ(insert(ctx(), w, last), 1) << rt::newest_error(ctx());
  want.push_back(last);
  want = sorted(want);
  expect_fresh_reader_exact("after an insert outside a transaction");
}

// Range inserts start from the key's root page: a transaction reads it once
// and keeps its copy in step while the chain's tail moves on, through a
// write handle and the one opened after it in the same transaction, so that
// keyed reads find exactly the rows of a commit and none of a rollback.
TEST_F(XactMap, ATransactionKeepsItsKeyRootInStepAcrossHandles) {
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  for (bool commit : {false, true}) {
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
    std::vector<Rec> rows = want;
    // Six rows a data page and a range entry each: key pages fill.
    for (uint32_t h = 0, id = 20; h < 2; ++h) {
      H w(ctx(), kRel, DBGRMMD_WRITE);
      ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
      for (uint32_t i = 0; i < 1500; ++i, ++id) {
        Rec r{id, int32_t(i), "k", 600};
        ASSERT_EQ(insert(ctx(), w, r), 1) << id << ": " << rt::newest_error(ctx());
        rows.push_back(r);
      }
      EXPECT_EQ(query(ctx(), w, true), sorted(rows)) << commit << " handle " << h;
    }
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, commit ? DBGRMXC_COMMIT : DBGRMXC_ROLLBACK), 1)
        << rt::newest_error(ctx());
    if (commit) want = sorted(rows);
    expect_fresh_reader_exact(commit ? "after the commit" : "after the rollback");
  }
}

// A write handle closed inside a transaction that then rolls back leaves
// the page it inserted into last to no later handle: the next insert goes
// where the restored map says, not past its end.
TEST_F(XactMap, AHandleClosedBeforeARollbackLeavesItsLastPageBehind) {
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
  {
    H w(ctx(), kRel, DBGRMMD_WRITE);
    ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
    for (uint32_t i = 0; i < 10 * kUndone; ++i) ASSERT_EQ(insert(ctx(), w, Rec{100 + i, 0, "u", 600}), 1);
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmxc_flush(ctx(), *xs); }), 0) << rt::newest_error(ctx());
  }
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx());
  EXPECT_EQ(map_now(), map_before);
  H w(ctx(), kRel, DBGRMMD_WRITE);
  ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
  for (uint32_t i = 0; i < 2; ++i) {
    Rec r{50 + i, 5, "n", 600};
    ASSERT_EQ(insert(ctx(), w, r), 1) << rt::newest_error(ctx());
    want.push_back(r);
  }
  want = sorted(want);
  expect_fresh_reader_exact("after the inserts");
}

namespace {

// A transaction that opens a new data page changes the map as well: the
// map's image goes out with the batch's other images under their one sync
// (the image file's entry was synced as the transaction began), and no page
// of the relation, map included, is written before it. The
// commit syncs the relation once and the removal once; the image file is
// not synced again on its way out.
TEST_F(XactMap, ATransactionChangingTheMapSyncsItsImagesOnce) {
  uint32_t old_pages = uint32_t(file_size(repo.home() + "/metadata/" + kRel + ".hms") / DBGRM_PAGE_SIZE);
  ASSERT_GT(old_pages, uint32_t(DBGRM_MAP_PAGE));
  H w(ctx(), kRel, DBGRMMD_WRITE);
  ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  std::vector<std::string> ev;
  static const sskgfr_faults faults = {record_write, nullptr, nullptr, nullptr};
  const sskgfr_faults *old_faults = sskgfr_set_faults(&faults);
  sskgfr_sync_fn old_sync = sskgfr_set_sync(xt::record_sync);
  xt::events = &ev;
  bool ok = dbgrmxcbt_begin_transaction(ctx(), xs, nullptr) == 1;
  std::string bi = ok ? "BI" + std::to_string((*xs)->seq) + ".bi" : "";
  for (uint32_t i = 0; ok && i < kUndone; ++i) {
    Rec r{100 + i, 0, "n", 600};
    ok = insert(ctx(), w, r) == 1;
    want.push_back(r);
  }
  ok = ok && dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT) == 1;
  xt::events = nullptr;
  sskgfr_set_sync(old_sync);
  sskgfr_set_faults(old_faults);
  ASSERT_TRUE(ok) << rt::newest_error(ctx());
  ASSERT_NE(map_now(), map_before) << "the transaction changed the map";
  const std::string rel = std::string("write ") + kRel + ".hms@", relsync = std::string("sync ") + kRel + ".hms";
  auto first = [&](const std::string &e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
  auto last = [&](const std::string &e) { return ev.rend() - std::find(ev.rbegin(), ev.rend(), e) - 1; };
  auto count = [&](const std::string &e) { return std::count(ev.begin(), ev.end(), e); };
  std::string trace;
  for (const std::string &e : ev) trace += e + "\n";
  EXPECT_EQ(count("sync " + bi), 1) << trace;
  EXPECT_EQ(count(relsync), 1) << trace;
  EXPECT_EQ(count("sync metadata"), 2) << trace;   // the new file's entry, the removal
  // The entry as the transaction began, before any image.
  ptrdiff_t bisync = first("sync " + bi), entry = first("sync metadata");
  EXPECT_LT(entry, bisync) << trace;
  EXPECT_LT(entry, first("write " + bi + "@0")) << trace;
  // The map and every page that held rows before go out after the sync;
  // pages past the old end (formatted for the relation to grow into) hold
  // nothing an image would undo.
  ptrdiff_t map_write = first(rel + std::to_string(DBGRM_MAP_PAGE)), last_rel = -1;
  EXPECT_LT(map_write, ptrdiff_t(ev.size())) << "the map was not written\n" << trace;
  EXPECT_GT(map_write, bisync) << trace;
  uint32_t live_pages = 0;
  for (ptrdiff_t i = 0; i < ptrdiff_t(ev.size()); ++i) {
    if (ev[i].rfind(rel, 0) != 0) continue;
    last_rel = i;
    uint32_t page = uint32_t(std::stoul(ev[i].substr(rel.size())));
    if (page >= old_pages) continue;
    ++live_pages;
    EXPECT_GT(i, bisync) << ev[i] << "\n" << trace;
  }
  EXPECT_GE(live_pages, 2u) << "the old last data page and the map\n" << trace;
  for (ptrdiff_t i = bisync; i < ptrdiff_t(ev.size()); ++i)
    EXPECT_NE(ev[i].rfind("write " + bi + "@", 0), 0u) << "an image after the sync\n" << trace;
  EXPECT_LT(last_rel, first(relsync)) << trace;
  EXPECT_LT(first(relsync), last("sync metadata")) << trace;
  EXPECT_EQ(last("sync metadata"), ptrdiff_t(ev.size()) - 1) << trace;
  EXPECT_FALSE(exists(bi_path(std::stoull(bi.substr(2)))));
  want = sorted(want);
  expect_fresh_reader_exact("after the commit");
}

}  // namespace
