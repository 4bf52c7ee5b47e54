// Before-image transactions: begin, commit and rollback with their files
// and locks, a left-over file, saving pages once, readers and writers that
// meet the stamp of a rolled-back, committed or running transaction, key
// pages, the order of syncs, recovery, the relation lock of a repair whose
// file fails to sync, and children killed at every page write of a
// transaction.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "osd/sskgfr.h"
#include "repository/xact_env.h"
#include "support/powercut.h"
#include "support/testutil.h"

namespace {

using Rows = std::vector<std::string>;
using xt::Table;

const uint32_t kFirst = 11;
const std::vector<Rows> kOld = {{"a1", "a2"}, {"b1"}, {"c1", "c2", "c3"}, {"d1"}, {"e1", "e2"}};

std::string meta_dir(rt::Repo &repo) { return repo.home() + "/metadata"; }
bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}
std::string bi_path(rt::Repo &repo, uint64_t seq) { return meta_dir(repo) + "/BI" + std::to_string(seq) + ".bi"; }
off_t file_size(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// In a forked child: a repository over the parent's base whose next
// transaction takes number `seq`, and the table open for writing; `body`
// runs with them and ends the child.
template <class F>
[[noreturn]] void child_writer(const std::string &base, uint64_t seq, F &&body) {
  xt::child_repo(base, seq, [&](rt::Repo &child) {
    Table t(child);
    t.open(DBGRMMD_WRITE);
    body(child, t);
    return 9;
  });
  _exit(9);
}

// The table's write handle joins a new transaction.
bool begin_on(rt::Repo &r, Table &t, dbgrmxcxh **xh) {
  if (!dbgrmxcbt_begin_transaction(r.ctx(), xh, nullptr)) return false;
  t.rel.rh->xaction = *xh;
  dbgrmxc_attach(r.ctx(), *xh, t.rel.rh);
  return true;
}

// One new row on every old page, committed; the child's exit status says
// how far it got.
[[noreturn]] void append_all_and_commit(rt::Repo &r, Table &t, dbgrmxcxh *xh) {
  for (uint32_t i = 0; i < kOld.size(); ++i)
    if (t.append(kFirst + i, "k" + std::to_string(i))) _exit(4);
  if (!dbgrmxcct_commit_transaction_real(r.ctx(), &xh, DBGRMXC_COMMIT)) _exit(5);
  _exit(0);
}

// Whether the BI lock of a number is free: taken and given back at once.
bool bi_lock_free(dbgc *ctx, uint64_t seq) {
  dbgrf_lck_hdl *h = nullptr;
  int ok = dbgrfgl_get_lock(ctx, 0, "BI", uint32_t(seq), uint32_t(seq >> 32), "test", &h, 0, nullptr);
  if (!ok) {
    kgeres_where(ctx->gp, "test");
    return false;
  }
  dbgrfrl_release_lock(ctx, "BI", uint32_t(seq), uint32_t(seq >> 32), "test", &h);
  return true;
}

class Xact : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    xt::set_next_seq(ctx(), 1000);
  }
  dbgc *ctx() { return repo.ctx(); }
  dbgrmxcxh *begin() {
    dbgrmxcxh *xh = nullptr;
    EXPECT_EQ(dbgrmxcbt_begin_transaction(ctx(), &xh, nullptr), 1) << repo.take_errors();
    return xh;
  }
  void end(dbgrmxcxh **xh, uint32_t mode) {
    EXPECT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xh, mode), 1) << repo.take_errors();
    EXPECT_EQ(*xh, nullptr);
  }
  // Every data page as a reader sees it through a new handle.
  std::vector<Rows> read_all(int32_t mode = DBGRMMD_READ) {
    Table t(repo);
    t.open(mode);
    std::vector<Rows> out;
    for (uint32_t i = 0; i < kOld.size(); ++i) out.push_back(t.rows(kFirst + i));
    return out;
  }
  std::vector<Rows> disk_all(Table &t) {
    std::vector<Rows> out;
    for (uint32_t i = 0; i < kOld.size(); ++i) out.push_back(xt::page_rows(t.rel.disk(kFirst + i).data()));
    return out;
  }
  bool disk_stamped(Table &t, uint32_t page) { return dbgrmxc_stamp_of(t.rel.disk(page).data()) != 0; }
  // Rolls back while another writer holds the relation: the owner cannot
  // put its images back, so the file and the stamps stay for later readers.
  void end_busy(dbgrmxcxh **xh) {
    dbgrmlmlr *lock = nullptr;
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmlmal_acquire_lock(ctx(), &lock, xt::kRel, DBGRMLM_MODE, 0, nullptr); }),
              0);
    end(xh, DBGRMXC_ROLLBACK);
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmlmrl_release_lock(ctx(), &lock); }), 0);
  }

  rt::Repo repo;
};

TEST_F(Xact, CommitAndRollbackRemoveTheFileAndFreeTheLock) {
  // A rollback keeps the file only while an image could not go back.
  for (uint32_t mode : {DBGRMXC_COMMIT, DBGRMXC_ROLLBACK}) {
    dbgrmxcxh *xh = begin();
    ASSERT_NE(xh, nullptr);
    uint64_t seq = xh->seq;
    EXPECT_EQ(std::string(xh->fname), "BI" + std::to_string(seq));
    EXPECT_TRUE(exists(bi_path(repo, seq)));
    EXPECT_FALSE(bi_lock_free(ctx(), seq));
    EXPECT_NE(xh->tag, 0u);
    end(&xh, mode);
    EXPECT_FALSE(exists(bi_path(repo, seq))) << mode;
    EXPECT_TRUE(bi_lock_free(ctx(), seq));
  }
  Table t(repo);
  t.create(kFirst, kOld);
  for (bool busy : {false, true}) {
    dbgrmxcxh *xh = begin();
    uint64_t seq = xh->seq;
    // The next transaction's file, made as this one began; an end that
    // syncs no directory cannot hand it out, and removes it.
    uint64_t spare = xh->next_spare;
    if (busy) {
      ASSERT_NE(spare, 0u);
      EXPECT_TRUE(exists(bi_path(repo, spare)));
    }
    t.rel.rh->xaction = xh;
    ASSERT_EQ(t.append(kFirst, "x"), 0) << t.rel.last_errors;
    t.rel.rh->xaction = nullptr;
    if (busy)
      end_busy(&xh);
    else
      end(&xh, DBGRMXC_ROLLBACK);
    if (busy) {
      EXPECT_FALSE(exists(bi_path(repo, spare)));
    }
    EXPECT_EQ(exists(bi_path(repo, seq)), busy);
    EXPECT_EQ(disk_stamped(t, kFirst), busy);
    EXPECT_TRUE(bi_lock_free(ctx(), seq));
    EXPECT_EQ(read_all(), kOld);
  }
  // Dropping a real transaction's handle does nothing; an empty slot neither.
  dbgrmxcxh *xh = begin();
  dbgrmxcxh *keep = xh;
  EXPECT_EQ(dbgrmxcct_commit_transaction_real(ctx(), &xh, DBGRMXC_DROP), 1);
  EXPECT_EQ(xh, keep);
  end(&xh, DBGRMXC_COMMIT);
  EXPECT_EQ(dbgrmxcct_commit_transaction_real(ctx(), &xh, DBGRMXC_COMMIT), 1);
}

// Nothing to roll back: the lock taken to find that out is given back,
// or later checks would take the number for a running transaction.
TEST_F(Xact, InternalRollbackOfAMissingFileGivesTheLockBack) {
  EXPECT_FALSE(exists(bi_path(repo, 4242)));
  EXPECT_EQ(dbgrmxcir_internal_rollback(ctx(), 4242, 0), 1) << repo.take_errors();
  EXPECT_TRUE(bi_lock_free(ctx(), 4242));
}

TEST_F(Xact, LeftOverFileMakesBeginTakeTheNextNumber) {
  ASSERT_EQ(system(("mkdir -p " + meta_dir(repo) + " && touch " + bi_path(repo, 1000)).c_str()), 0);
  dbgrmxcxh *xh = begin();
  ASSERT_NE(xh, nullptr);
  EXPECT_EQ(xh->seq, 1001u);
  EXPECT_TRUE(bi_lock_free(ctx(), 1000));
  end(&xh, DBGRMXC_COMMIT);
  EXPECT_TRUE(exists(bi_path(repo, 1000)));
}

TEST_F(Xact, RolledBackChangesAreInvisibleAndTheFirstReaderPutsTheImagesBack) {
  Table t(repo);
  t.create(kFirst, kOld);
  dbgrmxcxh *xh = begin();
  uint64_t seq = xh->seq;
  t.rel.rh->xaction = xh;
  // Page kFirst changed twice: one image, the one before the first change.
  ASSERT_EQ(t.append(kFirst, "new1"), 0) << t.rel.last_errors;
  ASSERT_EQ(t.append(kFirst, "new2"), 0) << t.rel.last_errors;
  ASSERT_EQ(t.append(kFirst + 2, "new3"), 0) << t.rel.last_errors;
  EXPECT_EQ(xh->next_slot, 2u);
  EXPECT_EQ(t.rel.rh->stats.before_images, 2u);
  // The image file may be sized ahead; slots after the two images stay
  // blank, which recovery passes over.
  {
    off_t size = file_size(bi_path(repo, seq));
    ASSERT_GE(size, 2 * 4096);
    ASSERT_EQ(size % 4096, 0);
    std::ifstream in(bi_path(repo, seq), std::ios::binary);
    std::vector<char> all(static_cast<size_t>(size));
    in.read(all.data(), size);
    for (off_t slot = 0; slot < size / 4096; ++slot) {
      bool blank = true;
      for (off_t i = slot * 4096; i < (slot + 1) * 4096 && blank; ++i) blank = all[size_t(i)] == 0;
      EXPECT_EQ(blank, slot >= 2) << "slot " << slot;
    }
  }
  // The transaction sees its own changes.
  EXPECT_EQ(t.rows(kFirst), (Rows{"a1", "a2", "new1", "new2"}));
  t.rel.rh->xaction = nullptr;
  end_busy(&xh);

  EXPECT_TRUE(disk_stamped(t, kFirst));
  EXPECT_TRUE(exists(bi_path(repo, seq)));
  // The first handle to meet a stamp of the finished owner puts every saved
  // image back on disk, clears the stamps and removes the file.
  EXPECT_EQ(read_all(), kOld);
  EXPECT_EQ(disk_all(t), kOld);
  EXPECT_FALSE(disk_stamped(t, kFirst));
  EXPECT_FALSE(disk_stamped(t, kFirst + 2));
  EXPECT_FALSE(exists(bi_path(repo, seq)));
  EXPECT_EQ(read_all(DBGRMMD_WRITE), kOld);
  // Recovery then finds nothing left to do.
  EXPECT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << repo.take_errors();
  EXPECT_EQ(read_all(), kOld);
}

TEST_F(Xact, CommittedChangesStayAndTheirStaleStampsGo) {
  Table t(repo);
  t.create(kFirst, kOld);
  dbgrmxcxh *xh = begin();
  t.rel.rh->xaction = xh;
  dbgrmxc_attach(ctx(), xh, t.rel.rh);
  ASSERT_EQ(t.append(kFirst + 1, "b2"), 0) << t.rel.last_errors;
  end(&xh, DBGRMXC_COMMIT);
  EXPECT_EQ(t.rel.rh->xaction, nullptr);
  std::vector<Rows> now = kOld;
  now[1].push_back("b2");
  EXPECT_TRUE(disk_stamped(t, kFirst + 1));
  EXPECT_EQ(read_all(), now);
  EXPECT_TRUE(disk_stamped(t, kFirst + 1));
  EXPECT_EQ(read_all(DBGRMMD_WRITE), now);
  EXPECT_FALSE(disk_stamped(t, kFirst + 1));
}

TEST_F(Xact, KeyPagesAreSavedAndRestoredWithTheirData) {
  Table t(repo);
  t.create(kFirst, kOld);
  std::vector<uint8_t> key_before = t.rel.disk(DBGRM_FIRST_KEY_PAGE);
  std::vector<uint8_t> data_before = t.rel.disk(kFirst);
  dbgrmxcxh *xh = begin();
  t.rel.rh->xaction = xh;
  // A range entry for the data page goes onto the root key page.
  t.rel.add_key(0, 2, {0});
  rt::PageBuf kp;
  ASSERT_TRUE(t.rel.read(DBGRM_FIRST_KEY_PAGE, &kp, DBGRM_KIND_KEY));
  ASSERT_EQ(t.append(kFirst, "zz"), 0) << t.rel.last_errors;
  uint8_t *mn = nullptr, *mx = nullptr;
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  ASSERT_EQ(t.rel.run([&] {
              rt::PageBuf dp;
              dbgrmblpd pd{dp.b, kFirst, DBGRM_KIND_DATA, 0};
              dbgrmblrp_read_page(ctx(), t.rel.rh, &pd);
              dbgrmblkp_key_page(ctx(), t.rel.rh, 0, dp.b, &mn, &mx);
              uint32_t kpno = 0;
              dbgrmblir_insert_range(ctx(), t.rel.rh, 0, 2, mn, mx, kFirst, &sd, &kpno);
              dbgrmbl_free_images(ctx(), &mn, &mx);
            }),
            0)
      << t.rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
  EXPECT_GE(xh->next_slot, 2u);
  EXPECT_TRUE(disk_stamped(t, DBGRM_FIRST_KEY_PAGE));
  t.rel.rh->xaction = nullptr;
  end(&xh, DBGRMXC_ROLLBACK);
  // The reader gets the key page as it was: its body equals the old one.
  Table r(repo);
  r.open(DBGRMMD_READ);
  rt::PageBuf got;
  ASSERT_TRUE(r.rel.read(DBGRM_FIRST_KEY_PAGE, &got, DBGRM_KIND_KEY));
  EXPECT_EQ(memcmp(got.b + 60, key_before.data() + 60, 4096 - 60), 0);
  ASSERT_TRUE(r.rel.read(kFirst, &got));
  EXPECT_EQ(memcmp(got.b + 60, data_before.data() + 60, 4096 - 60), 0);
}

// A child that keeps a transaction open on a page until told to end it.
struct Owner {
  pid_t pid = -1;
  int go[2] = {-1, -1}, ready[2] = {-1, -1};
  void start(rt::Repo &repo, uint64_t seq, uint32_t page) {
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    std::string base = repo.base();
    pid = fork();
    if (pid == 0) child_writer(base, seq, [&](rt::Repo &child, Table &t) {
      dbgrmxcxh *xh = nullptr;
      int ok = begin_on(child, t, &xh) && t.append(page, "running") == 0;
      char c = ok ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(go[0], &c, 1);
      ok = dbgrmxcct_commit_transaction_real(child.ctx(), &xh, c == 'c' ? DBGRMXC_COMMIT : DBGRMXC_ROLLBACK);
      _exit(ok ? 0 : 3);
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
  }
  int finish(char how) {
    (void)!write(go[1], &how, 1);
    int st = 0;
    waitpid(pid, &st, 0);
    for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(Xact, RunningTransactionOfAnotherProcess) {
  Table t(repo);
  t.create(kFirst, kOld);
  Owner owner;
  owner.start(repo, 5000, kFirst + 3);
  // A reader sees the old rows and leaves the page alone.
  EXPECT_EQ(read_all(), kOld);
  EXPECT_TRUE(disk_stamped(t, kFirst + 3));
  // A writer neither waits nor writes the image back: 48132.
  {
    Table w(repo);
    w.open(DBGRMMD_WRITE);
    EXPECT_EQ(w.rows(kFirst + 3), Rows{"<error>"});
    EXPECT_NE(w.rel.last_errors.find("48132"), std::string::npos) << w.rel.last_errors;
    EXPECT_TRUE(disk_stamped(t, kFirst + 3));
  }
  // A writer that waits sees the outcome once the owner commits.
  pid_t ender = fork();
  if (ender == 0) {
    usleep(300000);
    _exit(owner.finish('c'));
  }
  Table w(repo);
  w.open(DBGRMMD_WRITE);
  w.rel.rh->flags |= DBGRMMD_HF_WAIT;
  std::vector<Rows> now = kOld;
  now[3].push_back("running");
  EXPECT_EQ(w.rows(kFirst + 3), now[3]) << w.rel.last_errors;
  int st = 0;
  waitpid(ender, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  waitpid(owner.pid, nullptr, 0);
  EXPECT_FALSE(disk_stamped(t, kFirst + 3));
}

// The fsyncs and page writes of one transaction go to xt::events.
// A write names its file, and "(sync)" when the descriptor writes through
// to the disk (O_SYNC).
int record_write(int fd, size_t *, uint64_t) {
  if (!xt::events) return 0;
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key, flags;
  while (info >> key && key != "flags:") {
  }
  info >> flags;
  bool osync = (std::stoul(flags, nullptr, 8) & O_SYNC) == O_SYNC;
  xt::events->push_back("write " + xt::fd_name(fd) + (osync ? " (sync)" : ""));
  return 0;
}

TEST_F(Xact, SyncOrderOfACommit) {
  Table t(repo);
  t.create(kFirst, kOld);
  std::vector<std::string> ev;
  static const sskgfr_faults faults = {record_write, nullptr, nullptr, nullptr};
  const sskgfr_faults *old_faults = sskgfr_set_faults(&faults);
  sskgfr_sync_fn old_sync = sskgfr_set_sync(xt::record_sync);
  xt::events = &ev;
  dbgrmxcxh *xh = begin();
  std::string bi = "BI" + std::to_string(xh->seq) + ".bi";
  t.rel.rh->xaction = xh;
  dbgrmxc_attach(ctx(), xh, t.rel.rh);
  ASSERT_EQ(t.append(kFirst, "s1"), 0) << t.rel.last_errors;
  ASSERT_EQ(t.append(kFirst, "s2"), 0) << t.rel.last_errors;
  end(&xh, DBGRMXC_COMMIT);
  xt::events = nullptr;
  sskgfr_set_sync(old_sync);
  sskgfr_set_faults(old_faults);
  // Writes are plain; the file's entry is synced as the transaction begins
  // and the image before the page it undoes is overwritten (a second change
  // saves nothing), commit writes the header of the handle still open and
  // syncs the relation before the removal, and the removal is synced.
  const std::vector<std::string> want = {
      "write HMS_XACTION.hms",         // the transaction's number,
      "sync HMS_XACTION.hms",          // kept before it is used
      "sync metadata",                 // the new file's entry
      "write " + bi,
      "sync " + bi,                    // the image, before the page
      "write INCIDENT.hms",
      "write INCIDENT.hms",
      "write INCIDENT.hms",            // the open handle's header
      "sync INCIDENT.hms",             // the rows, before the removal
      "sync metadata",                 // the removal: the commit point
  };
  EXPECT_EQ(ev, want);
}

TEST_F(Xact, RecoveryModeOneDeletesWithoutRepairAndSparesARunningOwner) {
  Table t(repo);
  t.create(kFirst, kOld);
  dbgrmxcxh *xh = begin();
  uint64_t dead = xh->seq;
  t.rel.rh->xaction = xh;
  ASSERT_EQ(t.append(kFirst, "gone"), 0) << t.rel.last_errors;
  t.rel.rh->xaction = nullptr;
  end_busy(&xh);
  Owner owner;
  owner.start(repo, 7000, kFirst + 1);
  EXPECT_EQ(dbgrmxcr_rollback(ctx(), 1), 1) << repo.take_errors();
  EXPECT_FALSE(exists(bi_path(repo, dead)));
  EXPECT_TRUE(exists(bi_path(repo, 7000)));
  // Not repaired: the page still carries the change and its stamp, which
  // now reads as committed.
  EXPECT_TRUE(disk_stamped(t, kFirst));
  EXPECT_EQ(owner.finish('r'), 0);
  // Full recovery repairs the owner's rollback and removes its file.
  EXPECT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << repo.take_errors();
  EXPECT_FALSE(exists(bi_path(repo, 7000)));
  EXPECT_EQ(disk_all(t)[1], kOld[1]);
  EXPECT_FALSE(disk_stamped(t, kFirst + 1));
}

TEST_F(Xact, RecoveryKeepsTheFileOfAnUnknownRelation) {
  Table t(repo);
  t.create(kFirst, kOld);
  t.rel.rs->objid = 0x7ffffff0;   // in no catalogue entry
  dbgrmxcxh *xh = begin();
  uint64_t seq = xh->seq;
  t.rel.rh->xaction = xh;
  ASSERT_EQ(t.append(kFirst, "x"), 0) << t.rel.last_errors;
  t.rel.rh->xaction = nullptr;
  end(&xh, DBGRMXC_ROLLBACK);
  EXPECT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << repo.take_errors();
  EXPECT_TRUE(exists(bi_path(repo, seq)));
  EXPECT_EQ(read_all(), kOld);
}

// Kill points: a child changes a row on every data page inside one
// transaction and is killed at its n-th page write. Afterwards a reader
// sees exactly the old rows, a writer repairs the pages, and recovery
// removes the file.
int g_kill_at = 0, g_writes = 0;
int kill_write(int, size_t *, uint64_t) {
  if (++g_writes == g_kill_at) raise(SIGKILL);
  return 0;
}

int run_child(rt::Repo &repo, int kill_at, uint64_t seq) {
  std::string base = repo.base();
  pid_t pid = fork();
  if (pid == 0) child_writer(base, seq, [&](rt::Repo &child, Table &t) {
    g_kill_at = kill_at;
    g_writes = 0;
    static const sskgfr_faults faults = {kill_write, nullptr, nullptr, nullptr};
    sskgfr_set_faults(&faults);
    dbgrmxcxh *xh = nullptr;
    if (!begin_on(child, t, &xh)) _exit(3);
    append_all_and_commit(child, t, xh);
  });
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return WEXITSTATUS(st);
}

TEST_F(Xact, ChildKilledAtEveryPageWriteLeavesExactlyTheOldRows) {
  std::vector<Rows> committed = kOld;
  for (uint32_t i = 0; i < kOld.size(); ++i) committed[i].push_back("k" + std::to_string(i));
  int kills = 0;
  rt::Repo &r = repo;
  for (int at = 1; at < 100; ++at) {
    unlink((meta_dir(r) + "/INCIDENT.hms").c_str());
    Table t(r);
    t.create(kFirst, kOld);
    int rc = run_child(r, at, 100 + uint64_t(at) * 10);
    std::string bi = bi_path(r, 100 + uint64_t(at) * 10);
    if (rc == 0) {
      // Past the last write: the transaction committed.
      Table rd(r);
      rd.open(DBGRMMD_READ);
      for (uint32_t i = 0; i < kOld.size(); ++i) EXPECT_EQ(rd.rows(kFirst + i), committed[i]) << at;
      EXPECT_FALSE(exists(bi));
      break;
    }
    ASSERT_EQ(rc, -SIGKILL) << at;
    ++kills;
    {
      Table rd(r);
      rd.open(DBGRMMD_READ);
      for (uint32_t i = 0; i < kOld.size(); ++i) EXPECT_EQ(rd.rows(kFirst + i), kOld[i]) << "reader, kill " << at;
    }
    if (at % 2) {
      // A writer repairs what it reads; recovery then removes the file.
      Table w(r);
      w.open(DBGRMMD_WRITE);
      for (uint32_t i = 0; i < kOld.size(); ++i) EXPECT_EQ(w.rows(kFirst + i), kOld[i]) << "writer, kill " << at;
    }
    EXPECT_EQ(dbgrmxcr_rollback(r.ctx(), 0), 1) << r.take_errors();
    EXPECT_FALSE(exists(bi)) << at;
    for (uint32_t i = 0; i < kOld.size(); ++i) {
      EXPECT_EQ(xt::page_rows(t.rel.disk(kFirst + i).data()), kOld[i]) << "disk, kill " << at;
      EXPECT_FALSE(disk_stamped(t, kFirst + i)) << at;
    }
  }
  // Every image and page write of the five pages was a kill point.
  EXPECT_GE(kills, 10);
}

}  // namespace

namespace {

// Power loss, through the file layer's power-cut seam: a child runs the
// transaction of the kill test and is cut at its n-th step. The seam drops
// what no sync made durable; the keep hook tries the other combinations a
// cut may leave: the relation's unsynced writes, the before-image file's,
// the directories as they are. Each must read as the old rows or, once
// the commit's directory sync ran, as the committed rows; never a mix.
struct PlShared {
  int commit;  // a directory sync ran after the image file was removed
};
PlShared *g_pl = nullptr;
int g_pl_variant = 0;
uint32_t g_pl_at = 0;
std::string g_pl_bi;  // full path of the transaction's file

int pl_keep(const char *rel, int dir, void *) {
  if (dir) return g_pl_variant & 4;
  const char *slash = strrchr(rel, '/');
  const char *name = slash ? slash + 1 : rel;
  if (!strcmp(name, "INCIDENT.hms")) return g_pl_variant & 1;
  if (!strncmp(name, "BI", 2)) return g_pl_variant & 2;
  return 0;
}
void pl_step(char kind, uint32_t n, int fd, void *) {
  struct stat st;
  if (kind == 'S' && n != g_pl_at && fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !exists(g_pl_bi))
    g_pl->commit = 1;
}

}  // namespace

TEST_F(Xact, PowerLossAtEveryWriteAndSyncLeavesOldOrCommittedRows) {
  void *mem = mmap(nullptr, sizeof(PlShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  g_pl = static_cast<PlShared *>(mem);
  std::vector<Rows> committed = kOld;
  for (uint32_t i = 0; i < kOld.size(); ++i) committed[i].push_back("k" + std::to_string(i));
  rt::Repo &r = repo;
  std::string rel = meta_dir(r) + "/INCIDENT.hms";
  int olds = 0, news = 0;
  bool finished = false;
  const std::string base = r.base();
  uint64_t seq = 0;
  // The child's transaction.
  auto work = [&](const qt::Note &) {
    return xt::child_repo(base, seq, [&](rt::Repo &child) {
      Table w(child);
      w.open(DBGRMMD_WRITE);
      dbgrmxcxh *xh = nullptr;
      if (!begin_on(child, w, &xh)) return 3;
      for (uint32_t i = 0; i < kOld.size(); ++i)
        if (w.append(kFirst + i, "k" + std::to_string(i))) return 4;
      return dbgrmxcct_commit_transaction_real(child.ctx(), &xh, DBGRMXC_COMMIT) ? 0 : 5;
    });
  };
  // Uncut, it counts the steps.
  uint32_t steps = 0;
  {
    unlink(rel.c_str());
    seq = 99990;
    g_pl_bi = bi_path(r, seq);
    g_pl_variant = 0;
    g_pl_at = 0;
    Table t(r);
    t.create(kFirst, kOld);
    qt::CutRun count = qt::power_cut_run(base, 0, work, pl_keep, nullptr, pl_step);
    ASSERT_EQ(count.end, qt::CutRun::DONE) << count.code;
    steps = count.steps;
  }
  for (uint32_t at = 1; at <= steps + 1; ++at) {
    // Bits: 1 keep the relation's unsynced writes, 2 the image file's, 4
    // the directories as they are. All kept is the kill test's case.
    for (int variant : {0, 1, 5, 6}) {
      unlink(rel.c_str());
      seq = 100000 + uint64_t(at) * 10 + uint64_t(variant);
      g_pl_bi = bi_path(r, seq);
      g_pl_variant = variant;
      g_pl_at = at;
      Table t(r);
      t.create(kFirst, kOld);
      g_pl->commit = 0;
      qt::CutRun cut = qt::power_cut_run(base, at, work, pl_keep, nullptr, pl_step);
      ASSERT_EQ(cut.end, qt::CutRun::CUT) << at << " " << cut.code;
      // Past the work's steps the cut comes after it returned.
      if (at > steps) finished = true;
      bool commit_point = g_pl->commit;
      std::vector<Rows> seen;
      {
        Table rd(r);
        rd.open(DBGRMMD_READ);
        for (uint32_t i = 0; i < kOld.size(); ++i) seen.push_back(rd.rows(kFirst + i));
      }
      std::string where = "cut " + std::to_string(at) + " variant " + std::to_string(variant);
      if (commit_point) EXPECT_EQ(seen, committed) << where;
      else EXPECT_TRUE(seen == kOld || seen == committed) << where;
      olds += seen == kOld;
      news += seen == committed;
      // Recovery leaves the same rows and no file.
      EXPECT_EQ(dbgrmxcr_rollback(r.ctx(), 0), 1) << r.take_errors();
      EXPECT_FALSE(exists(g_pl_bi)) << where;
      Table rd(r);
      rd.open(DBGRMMD_READ);
      for (uint32_t i = 0; i < kOld.size(); ++i) EXPECT_EQ(rd.rows(kFirst + i), seen[i]) << where;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(olds, 20);
  EXPECT_GT(news, 4);
  munmap(mem, sizeof(PlShared));
  g_pl = nullptr;
}

namespace {

// From its nth sync on, every sync of one file fails with EIO.
struct FailSyncsFrom {
  static inline ino_t ino = 0;
  static inline int seen = 0, from = 0;
  static int on_sync(int fd) {
    struct stat st;
    if (!ino || fstat(fd, &st) != 0 || st.st_ino != ino) return 0;
    return ++seen >= from ? EIO : 0;
  }
  sskgfr_sync_fn old;
  FailSyncsFrom(const std::string &path, int n) {
    struct stat st;
    ino = stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    seen = 0;
    from = n;
    old = sskgfr_set_sync(on_sync);
  }
  ~FailSyncsFrom() {
    sskgfr_set_sync(old);
    ino = 0;
  }
};

class XactRepair : public Xact, public ::testing::WithParamInterface<int> {};

// A reader that puts a finished transaction's images back gives the
// relation lock back whichever sync of the relation file fails (the
// page's, or the one its close makes): a lock kept would stop every later
// writer of the relation in this process.
TEST_P(XactRepair, FailedSyncOfTheRelationFileGivesTheLockBack) {
  Table t(repo);
  t.create(kFirst, kOld);
  dbgrmxcxh *xh = begin();
  t.rel.rh->xaction = xh;
  ASSERT_EQ(t.append(kFirst, "new1"), 0) << t.rel.last_errors;
  t.rel.rh->xaction = nullptr;
  end_busy(&xh);
  ASSERT_TRUE(disk_stamped(t, kFirst));
  {
    FailSyncsFrom fail(meta_dir(repo) + "/" + xt::kRel + ".hms", GetParam());
    ASSERT_NE(FailSyncsFrom::ino, 0u);
    Table r(repo);
    r.open(DBGRMMD_READ);
    EXPECT_EQ(r.rows(kFirst), kOld[0]);
    EXPECT_GE(FailSyncsFrom::seen, GetParam()) << "the repair made fewer syncs than the case fails";
  }
  // Time-out 0: a lock still held fails at once (48132).
  dbgrmlmlr *lock = nullptr;
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmlmal_acquire_lock(ctx(), &lock, xt::kRel, DBGRMLM_MODE, 0, nullptr); }),
            0)
      << "the repair left the relation lock held: " << repo.take_errors();
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmlmrl_release_lock(ctx(), &lock); }), 0) << repo.take_errors();
}

INSTANTIATE_TEST_SUITE_P(FirstFailingSync, XactRepair, ::testing::Values(1, 2));

}  // namespace
