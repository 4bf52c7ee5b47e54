// Relation files kept open between queries: the next read takes the kept
// descriptor, and a file destroyed, purged or made again (here or in
// another process) is never read through an old one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/home/dbgrfk.h"
#include "diag/home/dbgrfs.h"
#include "osd/sskgfr.h"
#include "repository/rel_make.h"

namespace {

using rt::Made;
using rt::Repo;

int open_fds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;   // the directory's own
}

// NAME: ID (UB4), NOTE (TEXT 30), key KID (ID), one row per id.
void make(Repo &repo, const char *name, const std::vector<uint32_t> &ids) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NOTE", 9, 30}}), "");
  ASSERT_EQ(m.create(name), "");
  ASSERT_EQ(m.open(name), "");
  ASSERT_EQ(m.key("KID", {"ID"}), "");
  for (uint32_t id : ids) {
    std::string note = "note" + std::to_string(id);
    void *vals[2] = {&id, note.data()};
    uint16_t lens[2] = {4, uint16_t(note.size())};
    ASSERT_EQ(dbgrmdmir_insert_record(repo.ctx(), m.rh, vals, lens), 1) << rt::newest_error(repo.ctx());
  }
}

// Every ID of the relation, by a full read; {0} when the read fails.
std::vector<uint32_t> ids_of(dbgc *ctx, const char *name, const char *pred = nullptr) {
  dbgrmmdrh *rh = nullptr;
  if (!dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                          nullptr)) {
    ADD_FAILURE() << rt::newest_error(ctx);
    return {0};
  }
  uint32_t id = 0;
  char note[31];
  void *vals[2] = {&id, note};
  uint16_t lens[2] = {};
  std::vector<uint32_t> out;
  bool ok = dbgrmmddb_define_buffers(ctx, rh, vals, lens) && (!pred || dbgrmqmp_predicate(ctx, rh, pred, DBGRME_CANNED_NONE));
  for (uint32_t res = 0; ok;) {
    if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) {
      ok = false;
      break;
    }
    if (res & DBGRMQM_EOD) break;
    out.push_back(id);
  }
  if (!ok) ADD_FAILURE() << rt::newest_error(ctx);
  if (!dbgrmmdcra_close_record_access(ctx, &rh, 1)) ADD_FAILURE() << rt::newest_error(ctx);
  return ok ? out : std::vector<uint32_t>{0};
}

bool destroy(dbgc *ctx, const char *name) {
  return dbgrmmddr_destroy_relation_full(ctx, name, DBGRMMD_DF_SET, nullptr) == 1;
}

class KeptFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  Repo repo;
};

TEST_F(KeptFile, AReadTakesTheDescriptorTheLastOneLeft) {
  make(repo, "KEPT", {1, 2, 3});
  ASSERT_EQ(ids_of(ctx(), "KEPT"), (std::vector<uint32_t>{1, 2, 3}));
  uint32_t parked = dbgrfk_parked(ctx());
  ASSERT_GT(parked, 0u);
  int fds = open_fds();
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(dbgrmmdora_open_record_access_full(ctx(), "KEPT", &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                               DBGRMMD_OF_STORED, nullptr),
            1)
      << rt::newest_error(ctx());
  // Lent to the handle, no new descriptor, and registered as the handle's.
  EXPECT_EQ(dbgrfk_parked(ctx()), parked - 1);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), DBGRF_SLOT_BLOCK), 1u);
  ASSERT_EQ(dbgrmmdcra_close_record_access(ctx(), &rh, 1), 1) << rt::newest_error(ctx());
  EXPECT_EQ(dbgrfk_parked(ctx()), parked);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), DBGRF_SLOT_BLOCK), 0u);
  EXPECT_EQ(ids_of(ctx(), "KEPT", "ID = 2"), (std::vector<uint32_t>{2}));
  EXPECT_EQ(open_fds(), fds);
}

// The relation made again with other rows, by this process or by a child,
// in each of the ways it can go: the reader sees the new file's rows.
TEST_F(KeptFile, AFileMadeAgainIsReadThroughANewDescriptor) {
  enum How { kDestroy, kPurgeAndRemake, kOtherProcess, kOtherProcessWhileLent };
  for (How how : {kDestroy, kPurgeAndRemake, kOtherProcess, kOtherProcessWhileLent}) {
    SCOPED_TRACE(how);
    std::string name = "AGAIN" + std::to_string(int(how));
    make(repo, name.c_str(), {1, 2, 3});
    ASSERT_EQ(ids_of(ctx(), name.c_str()), (std::vector<uint32_t>{1, 2, 3}));
    dbgrmmdrh *lent = nullptr;
    if (how == kOtherProcessWhileLent) {
      ASSERT_EQ(dbgrmmdora_open_record_access_full(ctx(), name.c_str(), &lent, DBGRMMD_READ, nullptr, nullptr,
                                                   nullptr, DBGRMMD_OF_STORED, nullptr),
                1);
    }
    if (how == kOtherProcess || how == kOtherProcessWhileLent) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        bool ok = destroy(ctx(), name.c_str());
        if (!ok) fprintf(stderr, "child: %s\n", rt::newest_error(ctx()).c_str());
        if (ok) make(repo, name.c_str(), {7, 8});
        _exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
      }
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
      // Only the cached metadata goes: the kept descriptor is left for the
      // check against the path to find out.
      ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmmd_drop_cached(ctx(), name.c_str(), 1, nullptr); }), 0);
    } else {
      if (how == kPurgeAndRemake) {
        ASSERT_EQ(dbgrmmdpr_purge_relation(ctx(), name.c_str()), 1);
      }
      ASSERT_TRUE(destroy(ctx(), name.c_str())) << rt::newest_error(ctx());
      make(repo, name.c_str(), {7, 8});
    }
    if (lent) {
      ASSERT_EQ(dbgrmmdcra_close_record_access(ctx(), &lent, 1), 1);
    }
    EXPECT_EQ(ids_of(ctx(), name.c_str()), (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(ids_of(ctx(), name.c_str(), "ID = 8"), (std::vector<uint32_t>{8}));
  }
}

// Files (by inode) synced since the test's hook went in.
std::vector<ino_t> *g_synced = nullptr;
int note_sync(int fd) {
  struct stat st;
  if (g_synced && fstat(fd, &st) == 0) g_synced->push_back(st.st_ino);
  return 0;
}
ino_t ino_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A write handle's descriptor is kept as well, and the next write open
// takes it; what each handle wrote reaches the disk all the same: synced
// by its close, or by the commit of the transaction it wrote in, before
// that returns.
TEST_F(KeptFile, AWriterTakesTheDescriptorAndWhatItWroteIsStillSynced) {
  struct Case {
    const char *name;
    bool in_tx;
  };
  for (const Case &c : {Case{"WKEPT", false}, Case{"WKEPTTX", true}}) {
    SCOPED_TRACE(c.name);
    make(repo, c.name, {1});
    const ino_t ino = ino_of(repo.home() + "/metadata/" + c.name + ".hms");
    ASSERT_NE(ino, 0u);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
    if (c.in_tx) {
      ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
    }
    std::vector<uint32_t> want{1};
    int fds = -1;
    for (uint32_t id = 2; id <= 4; ++id) {
      std::vector<ino_t> synced;
      g_synced = &synced;
      sskgfr_sync_fn old = sskgfr_set_sync(note_sync);
      uint32_t parked = dbgrfk_parked(ctx());
      dbgrmmdrh *rh = nullptr;
      bool opened = dbgrmmdora_open_record_access_full(ctx(), c.name, &rh, DBGRMMD_WRITE, nullptr, nullptr,
                                                       nullptr, DBGRMMD_OF_STORED, nullptr) == 1;
      // From the second open on, the descriptor the last close left: no
      // new one (the first close in a transaction keeps one for its sync).
      if (opened && id > 2) {
        EXPECT_EQ(dbgrfk_parked(ctx()), parked - 1) << id;
      }
      if (opened && id > 3) {
        EXPECT_EQ(open_fds(), fds) << id;
      }
      if (opened) fds = open_fds();
      std::string note = "w" + std::to_string(id);
      void *vals[2] = {&id, note.data()};
      uint16_t lens[2] = {4, uint16_t(note.size())};
      bool ok = opened && dbgrmdmir_insert_record(ctx(), rh, vals, lens) == 1;
      ok = dbgrmmdcra_close_record_access(ctx(), &rh, 1) == 1 && ok;
      sskgfr_set_sync(old);
      g_synced = nullptr;
      ASSERT_TRUE(ok) << rt::newest_error(ctx());
      want.push_back(id);
      // Outside a transaction the close synced the relation file.
      if (!c.in_tx) {
        EXPECT_NE(std::count(synced.begin(), synced.end(), ino), 0) << id;
      }
      EXPECT_GE(dbgrfk_parked(ctx()), 1u);
    }
    if (c.in_tx) {
      std::vector<ino_t> synced;
      g_synced = &synced;
      sskgfr_sync_fn old = sskgfr_set_sync(note_sync);
      int done = dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT);
      sskgfr_set_sync(old);
      g_synced = nullptr;
      ASSERT_EQ(done, 1) << rt::newest_error(ctx());
      EXPECT_NE(std::count(synced.begin(), synced.end(), ino), 0);
    }
    EXPECT_EQ(ids_of(ctx(), c.name), want);
  }
}

TEST_F(KeptFile, AChildAfterForkReadsItsOwnDescriptors) {
  make(repo, "FORKED", {4, 5, 6});
  ASSERT_EQ(ids_of(ctx(), "FORKED"), (std::vector<uint32_t>{4, 5, 6}));
  uint32_t parked = dbgrfk_parked(ctx());
  ASSERT_GT(parked, 0u);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // What the child inherited is not lent to it.
    bool ok = dbgrfk_parked(ctx()) == 0;
    ok = ok && ids_of(ctx(), "FORKED", "ID = 5") == std::vector<uint32_t>{5};
    ok = ok && ids_of(ctx(), "FORKED") == std::vector<uint32_t>{4, 5, 6} && dbgrfk_parked(ctx()) >= 1;
    if (!ok) fprintf(stderr, "child: %s\n", rt::newest_error(ctx()).c_str());
    _exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The parent's descriptors are untouched by the child's.
  EXPECT_EQ(dbgrfk_parked(ctx()), parked);
  EXPECT_EQ(ids_of(ctx(), "FORKED"), (std::vector<uint32_t>{4, 5, 6}));
}

TEST(KeptFiles, TheTableIsBoundedAndClosedWithTheContext) {
  int before = open_fds();
  {
    Repo repo;
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    const uint32_t n = DBGRFK_SLOTS + 3;
    for (uint32_t i = 0; i < n; ++i) make(repo, ("BOUND" + std::to_string(i)).c_str(), {i + 1});
    for (uint32_t i = 0; i < n; ++i)
      ASSERT_EQ(ids_of(repo.ctx(), ("BOUND" + std::to_string(i)).c_str()), (std::vector<uint32_t>{i + 1}));
    EXPECT_EQ(dbgrfk_parked(repo.ctx()), uint32_t(DBGRFK_SLOTS));
    // The newest stayed; the oldest went and is opened again.
    int fds = open_fds();
    EXPECT_EQ(ids_of(repo.ctx(), ("BOUND" + std::to_string(n - 1)).c_str()), (std::vector<uint32_t>{n}));
    EXPECT_EQ(open_fds(), fds);
    EXPECT_EQ(ids_of(repo.ctx(), "BOUND0"), (std::vector<uint32_t>{1}));
    EXPECT_EQ(dbgrfk_parked(repo.ctx()), uint32_t(DBGRFK_SLOTS));
    EXPECT_EQ(open_fds(), fds);
  }
  EXPECT_EQ(open_fds(), before);
}

}  // namespace
