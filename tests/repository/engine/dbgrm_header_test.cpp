// What writers leave besides rows. The relation header: inside a
// transaction the closes of per-statement handles leave it to the end,
// which writes it once and syncs it with the file; a handle still open at
// the commit gets its header written there and its close writes and syncs
// nothing; every change moves the stamp on disk, even past a stamp another
// process raised. And the outcome of another's transaction, asked once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/home/dbgrf.h"
#include "osd/sskgfr.h"
#include "repository/rel_make.h"
#include "support/powercut.h"
#include "repository/xact_env.h"

namespace {

using rt::Made;
using rt::Repo;
using rt::disk_stamp;

// NAME: ID (UB4), NOTE (TEXT 30), with key KID (ID) when keyed.
void make(Repo &repo, const char *name, bool keyed) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NOTE", 9, 30}}), "");
  ASSERT_EQ(m.create(name), "");
  ASSERT_EQ(m.open(name), "");
  if (keyed) {
    ASSERT_EQ(m.key("KID", {"ID"}), "");
  }
}

bool open_w(dbgc *ctx, const char *name, dbgrmmdrh **rh) {
  return dbgrmmdora_open_record_access_full(ctx, name, rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr) == 1;
}
bool insert(dbgc *ctx, dbgrmmdrh *rh, uint32_t id) {
  std::string note = "n" + std::to_string(id);
  void *vals[2] = {&id, note.data()};
  uint16_t lens[2] = {4, uint16_t(note.size())};
  return dbgrmdmir_insert_record(ctx, rh, vals, lens) == 1;
}
bool close_h(dbgc *ctx, dbgrmmdrh **rh) { return dbgrmmdcra_close_record_access(ctx, rh, 1) == 1; }

size_t count_rows(dbgc *ctx, const char *name) {
  dbgrmmdrh *rh = nullptr;
  if (!dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                          nullptr))
    return 0;
  uint32_t id = 0;
  char note[31];
  void *vals[2] = {&id, note};
  uint16_t lens[2] = {};
  size_t n = 0;
  bool ok = dbgrmmddb_define_buffers(ctx, rh, vals, lens) == 1;
  for (uint32_t res = 0; ok && dbgrmqmf_fetch(ctx, rh, &res, nullptr) && !(res & DBGRMQM_EOD);) ++n;
  dbgrmmdcra_close_record_access(ctx, &rh, 1);
  return n;
}

// Header writes (page 0) and syncs of one file, in order: "H" and "S".
struct Watch {
  static inline ino_t ino = 0;
  static inline std::string *log = nullptr;
  static bool mine(int fd) {
    struct stat st;
    return log && fstat(fd, &st) == 0 && st.st_ino == ino;
  }
  static int on_write(int fd, size_t *, uint64_t off) {
    if (off == 0 && mine(fd)) *log += 'H';
    return 0;
  }
  static int on_sync(int fd) {
    if (mine(fd)) *log += 'S';
    return 0;
  }
  const sskgfr_faults hooks{on_write, nullptr, nullptr, nullptr};
  const sskgfr_faults *old_faults;
  sskgfr_sync_fn old_sync;
  std::string seen;
  explicit Watch(const std::string &path) {
    struct stat st;
    ino = stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    log = &seen;
    old_faults = sskgfr_set_faults(&hooks);
    old_sync = sskgfr_set_sync(on_sync);
  }
  // What happened since the last take.
  std::string take() { return std::exchange(seen, std::string()); }
  ~Watch() {
    sskgfr_set_sync(old_sync);
    sskgfr_set_faults(old_faults);
    log = nullptr;
  }
};

class Header : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  std::string file(const char *name) { return repo.home() + "/metadata/" + name + ".hms"; }
  dbgrmxcxh **xs() { return reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction); }
  Repo repo;
};

// Per-statement handles of a transaction: no close touches the header;
// the end writes it once, before the file's last sync, with a stamp above
// the one before the transaction. A rollback leaves a moved stamp too.
TEST_F(Header, HandlesClosedInATransactionLeaveTheHeaderToItsEnd) {
  for (uint32_t mode : {DBGRMXC_COMMIT, DBGRMXC_ROLLBACK}) {
    for (bool keyed : {true, false}) {
      std::string name = std::string("HDRTX") + (mode == DBGRMXC_COMMIT ? "C" : "R") + (keyed ? "K" : "P");
      SCOPED_TRACE(name);
      make(repo, name.c_str(), keyed);
      const std::string path = file(name.c_str());
      const uint64_t before = disk_stamp(path);
      Watch w(path);
      ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs(), nullptr), 1) << rt::newest_error(ctx());
      for (uint32_t id = 1; id <= 4; ++id) {
        dbgrmmdrh *rh = nullptr;
        bool ok = open_w(ctx(), name.c_str(), &rh) && insert(ctx(), rh, id);
        ok = close_h(ctx(), &rh) && ok;
        ASSERT_TRUE(ok) << rt::newest_error(ctx());
      }
      EXPECT_EQ(w.take(), "");
      EXPECT_EQ(disk_stamp(path), before);
      ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs(), mode), 1) << rt::newest_error(ctx());
      std::string end = w.take();
      // Once, for the rows and the key pages alike.
      EXPECT_EQ(std::count(end.begin(), end.end(), 'H'), 1) << end;
      EXPECT_EQ(end.back(), 'S') << end;
      EXPECT_GT(disk_stamp(path), before);
      EXPECT_EQ(count_rows(ctx(), name.c_str()), mode == DBGRMXC_COMMIT ? 4u : 0u);
    }
  }
}

// A handle still open at the commit: the commit writes its header and
// syncs it; its close then writes and syncs nothing. Written to after the
// commit, the close writes the header, above the commit's, and syncs it.
TEST_F(Header, AHandleOpenAtTheCommitClosesWithoutWritingItsHeaderAgain) {
  for (bool write_after : {false, true}) {
    std::string name = write_after ? "HDROPENW" : "HDROPEN";
    SCOPED_TRACE(name);
    make(repo, name.c_str(), true);
    const std::string path = file(name.c_str());
    const uint64_t before = disk_stamp(path);
    Watch w(path);
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs(), nullptr), 1) << rt::newest_error(ctx());
    dbgrmmdrh *rh = nullptr;
    ASSERT_TRUE(open_w(ctx(), name.c_str(), &rh)) << rt::newest_error(ctx());
    ASSERT_TRUE(insert(ctx(), rh, 1) && insert(ctx(), rh, 2)) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs(), DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
    std::string end = w.take();
    EXPECT_EQ(std::count(end.begin(), end.end(), 'H'), 1) << end;
    EXPECT_EQ(end.back(), 'S') << end;
    const uint64_t committed = disk_stamp(path);
    EXPECT_GT(committed, before);
    if (write_after) {
      ASSERT_TRUE(insert(ctx(), rh, 3)) << rt::newest_error(ctx());
      w.take();
    }
    ASSERT_TRUE(close_h(ctx(), &rh)) << rt::newest_error(ctx());
    std::string at_close = w.take();
    if (write_after) {
      ASSERT_NE(at_close.find('H'), std::string::npos) << at_close;
      EXPECT_EQ(at_close.back(), 'S') << at_close;
      EXPECT_GT(disk_stamp(path), committed);
    } else {
      EXPECT_EQ(at_close, "");
      EXPECT_EQ(disk_stamp(path), committed);
    }
    EXPECT_EQ(count_rows(ctx(), name.c_str()), write_after ? 3u : 2u);
  }
}

// Another process raised the stamp well past what this context has cached:
// a change here still moves the stamp on disk, in a transaction or not.
TEST_F(Header, AChangeMovesTheStampPastOneRaisedElsewhere) {
  for (bool in_tx : {true, false}) {
    std::string name = in_tx ? "HDRSTALET" : "HDRSTALE";
    SCOPED_TRACE(name);
    make(repo, name.c_str(), false);
    const std::string path = file(name.c_str());
    // The metadata cached here, before the other process writes.
    ASSERT_EQ(count_rows(ctx(), name.c_str()), 0u);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (uint32_t id = 100; id < 106 && ok; ++id) {
        dbgrmmdrh *rh = nullptr;
        ok = open_w(ctx(), name.c_str(), &rh) && insert(ctx(), rh, id);
        ok = close_h(ctx(), &rh) && ok;
      }
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const uint64_t raised = disk_stamp(path);
    if (in_tx) {
      ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs(), nullptr), 1) << rt::newest_error(ctx());
    }
    dbgrmmdrh *rh = nullptr;
    bool ok = open_w(ctx(), name.c_str(), &rh) && insert(ctx(), rh, 1);
    ok = close_h(ctx(), &rh) && ok;
    if (in_tx) ok = dbgrmxcct_commit_transaction_real(ctx(), xs(), DBGRMXC_COMMIT) == 1 && ok;
    ASSERT_TRUE(ok) << rt::newest_error(ctx());
    EXPECT_GT(disk_stamp(path), raised);
    EXPECT_EQ(count_rows(ctx(), name.c_str()), 7u);
  }
}

}  // namespace

namespace {

std::string header_bytes(const std::string &path) {
  std::string h(112, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, h.data(), h.size(), 0) != ssize_t(h.size())) ADD_FAILURE() << path;
  if (fd >= 0) close(fd);
  return h;
}

// The relation dropped and made again after a handle closed in the
// transaction: the end leaves the new file's header as its creation wrote
// it, and the new relation reads as made.
TEST_F(Header, ARelationMadeAgainInTheTransactionKeepsItsOwnHeader) {
  const char *name = "HDRAGAIN";
  make(repo, name, true);
  const std::string path = file(name);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs(), nullptr), 1) << rt::newest_error(ctx());
  dbgrmmdrh *rh = nullptr;
  bool ok = open_w(ctx(), name, &rh) && insert(ctx(), rh, 1) && insert(ctx(), rh, 2);
  ok = close_h(ctx(), &rh) && ok;
  ASSERT_TRUE(ok) << rt::newest_error(ctx());
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs(), DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  // Again, with the drop and the new relation inside; the handle holds no
  // page, so the end opens the file by its name.
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs(), nullptr), 1) << rt::newest_error(ctx());
  ok = open_w(ctx(), name, &rh);
  ok = close_h(ctx(), &rh) && ok;
  ASSERT_TRUE(ok) << rt::newest_error(ctx());
  ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), name, DBGRMMD_DF_SET, nullptr), 1) << rt::newest_error(ctx());
  {
    // Made without a handle of its own in the transaction.
    Made m(repo);
    ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NOTE", 9, 30}}), "");
    ASSERT_EQ(m.create(name, 777), "");
  }
  const std::string made = header_bytes(path);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs(), DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  EXPECT_EQ(header_bytes(path), made);
  EXPECT_EQ(count_rows(ctx(), name), 0u);
}

}  // namespace

namespace {

// A map stamped by a transaction this process found finished through a
// data page is not asked after again: transaction numbers are never handed
// out twice. (The image file made afterwards stands for the question: an
// answer taken from the disk would find it and put its slots back.)
TEST_F(Header, AMapStampOfATransactionFoundFinishedIsNotAskedAfter) {
  const char *name = "HDRMAP";
  make(repo, name, false);
  const uint64_t seq = 987654;
  const std::string bi = repo.home() + "/metadata/BI" + std::to_string(seq) + ".bi";
  std::vector<uint8_t> raw(2 * 4096);
  uint8_t *buf = raw.data() + (4096 - reinterpret_cast<uintptr_t>(raw.data()) % 4096) % 4096;
  auto check = [&] {
    dbgrmflfr fr;
    uint32_t put = 0;
    int err = dbgc_protect(ctx(), [&] {
      dbgrmflcfr_create_file_reference(ctx(), name, &fr, nullptr, DBGR_SVC_METADATA, nullptr);
      dbgrmflof_open_file(ctx(), &fr, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
      memset(buf, 0, 4096);
      buf[2] = DBGRM_KIND_MAP;
      memcpy(buf + offsetof(dbgrmph, reserved), &seq, 6);
      put = dbgrmxc_check_map(ctx(), &fr, buf, 5);
      dbgrmflcf_close_file(ctx(), &fr);
    });
    EXPECT_EQ(err, 0) << rt::newest_error(ctx());
    return put;
  };
  // A data page of it, and no image file: finished.
  memset(buf, 0, 4096);
  buf[2] = DBGRM_KIND_DATA;
  const uint32_t tag = 77;
  const uint16_t flg = DBGRM_BI_STAMPED;
  memcpy(buf + DBGRMXC_OFF_TAG, &tag, 4);
  memcpy(buf + DBGRMXC_OFF_SEQ, &seq, 8);
  memcpy(buf + DBGRMXC_OFF_FLG, &flg, 2);
  dbgrmxcxh *slot = nullptr;
  EXPECT_EQ(dbgrmxcxa_xaction_active(ctx(), &slot, buf, 0, nullptr), uint32_t(DBGRMXC_FINISHED));
  EXPECT_EQ(dbgrmxcct_commit_transaction_real(ctx(), &slot, DBGRMXC_DROP), 1);
  const uint32_t before = dbgrmxc_maps_put_back();
  int fd = open(bi.c_str(), O_CREAT | O_WRONLY, 0640);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(check(), 0u);
  EXPECT_EQ(dbgrmxc_maps_put_back(), before);
  struct stat st;
  EXPECT_EQ(stat(bi.c_str(), &st), 0);
  unlink(bi.c_str());
}

}  // namespace

namespace {

// Power loss at every step of a transaction of per-statement handles, in
// the ways a cut may leave the files (the relation's unsynced writes, the
// image file's, the directories): its rows are all there or none, and once
// its end reached the disk, so did the header an uncut run leaves.
struct PcShared {
  int commit;
};
PcShared *g_pc = nullptr;
int g_pc_variant = 0;
uint32_t g_pc_at = 0;
std::string g_pc_bi;
int pc_keep(const char *rel, int dir, void *) {
  if (dir) return g_pc_variant & 4;
  const char *slash = strrchr(rel, '/');
  const char *name = slash ? slash + 1 : rel;
  if (!strcmp(name, "HDRPC.hms")) return g_pc_variant & 1;
  if (!strncmp(name, "BI", 2)) return g_pc_variant & 2;
  return 0;
}
void pc_step(char kind, uint32_t n, int fd, void *) {
  struct stat st;
  if (kind == 'S' && n != g_pc_at && fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
      stat(g_pc_bi.c_str(), &st) != 0)
    g_pc->commit = 1;
}

TEST_F(Header, PowerLossAtEveryStepOfPerStatementHandles) {
  void *mem = mmap(nullptr, sizeof(PcShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  g_pc = static_cast<PcShared *>(mem);
  const char *name = "HDRPC";
  const std::string path = file(name);
  int olds = 0, news = 0;
  bool finished = false;
  // Round 0 runs uncut: its steps, and the header every committed round
  // must leave.
  uint64_t committed = 0;
  uint32_t steps = 0;
  for (uint32_t at = 0; at < 400 && !finished; ++at) {
    for (int variant : {0, 1, 5, 6}) {
      if (at == 0 && variant) continue;
      SCOPED_TRACE("cut " + std::to_string(at) + " variant " + std::to_string(variant));
      ASSERT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << repo.take_errors();
      if (dbgrmmdce_check_exists(ctx(), name)) {
        ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), name, DBGRMMD_DF_SET, nullptr), 1) << repo.take_errors();
      }
      {
        // Without a key, no key-range index moves the stamp at the commit;
        // sized for the rows, no growth of the file does.
        Made m(repo);
        ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NOTE", 9, 30}}), "");
        ASSERT_EQ(m.create(name, 50), "");
      }
      const uint64_t before = disk_stamp(path);
      const uint64_t seq = 500000 + uint64_t(at) * 10 + uint64_t(variant);
      g_pc_bi = repo.home() + "/metadata/BI" + std::to_string(seq) + ".bi";
      g_pc_variant = variant;
      g_pc_at = at;
      g_pc->commit = 0;
      const std::string base = repo.base();
      auto work = [&](const qt::Note &) {
        return xt::child_repo(base, seq, [&](rt::Repo &child) {
          dbgc *c = child.ctx();
          auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
          if (!dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
          for (uint32_t id = 1; id <= 3; ++id) {
            dbgrmmdrh *rh = nullptr;
            bool ok = open_w(c, name, &rh) && insert(c, rh, id);
            if (!close_h(c, &rh) || !ok) return 4;
          }
          return dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) ? 0 : 5;
        });
      };
      qt::CutRun r = qt::power_cut_run(base, at, work, pc_keep, nullptr, pc_step);
      if (at == 0) {
        ASSERT_EQ(r.end, qt::CutRun::DONE) << r.code;
        steps = r.steps;
        committed = disk_stamp(path);
        ASSERT_GT(committed, before);
        continue;
      }
      ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code;
      // Past the work's steps the cut comes after it returned.
      if (at > steps) finished = true;
      ASSERT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << repo.take_errors();
      size_t rows = count_rows(ctx(), name);
      EXPECT_TRUE(rows == 0 || rows == 3) << rows;
      if (g_pc->commit) {
        EXPECT_EQ(rows, 3u);
        EXPECT_EQ(disk_stamp(path), committed);
      }
      olds += rows == 0;
      news += rows == 3;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(olds, 10);
  EXPECT_GT(news, 2);
  munmap(mem, sizeof(PcShared));
  g_pc = nullptr;
}

// A handle outside any transaction: its close makes the row last. Cut at
// every step of open, insert and close, the relation reads as before or
// with the row; once the close returned, with the row.
TEST_F(Header, RowOfAHandleOutsideATransactionOutlivesAPowerCutOnceClosed) {
  const char *name = "NOXPC";
  {
    Made m(repo);
    ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NOTE", 9, 30}}), "");
    ASSERT_EQ(m.create(name, 50), "");
  }
  const std::string base = repo.base();
  // In a thread of its own: the child's first thread keeps the parent's context.
  auto work = [&](const qt::Note &note) -> int {
    int rc = 0;
    qt::on_own_thread([&] {
      rt::RepoOpts o;
      o.base = base.c_str();
      rt::Repo child(o);
      dbgrmmdrh *rh = nullptr;
      if (child.rc() || !open_w(child.ctx(), name, &rh)) {
        rc = 1;
        return;
      }
      bool ok = insert(child.ctx(), rh, 7);
      if (!close_h(child.ctx(), &rh) || !ok) {
        rc = 2;
        return;
      }
      note("closed");
    });
    return rc;
  };
  qt::CutRun count = qt::power_cut_run(base, 0, work);
  ASSERT_EQ(count.end, qt::CutRun::DONE) << count.code << " " << (count.notes.empty() ? "" : count.notes.back());
  ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), name, DBGRMMD_DF_SET, nullptr), 1) << repo.take_errors();
  bool kept_after_close = false;
  for (uint32_t at = 1; at <= count.steps + 1; ++at) {
    SCOPED_TRACE("cut " + std::to_string(at));
    if (dbgrmmdce_check_exists(ctx(), name)) {
      ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), name, DBGRMMD_DF_SET, nullptr), 1) << repo.take_errors();
    }
    {
      Made m(repo);
      ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NOTE", 9, 30}}), "");
      ASSERT_EQ(m.create(name, 50), "");
    }
    qt::CutRun r = qt::power_cut_run(base, at, work);
    ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code;
    ASSERT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << repo.take_errors();
    size_t rows = count_rows(ctx(), name);
    EXPECT_LE(rows, 1u);
    if (r.notes == std::vector<std::string>{"closed"}) {
      EXPECT_EQ(rows, 1u);
      kept_after_close = true;
    }
  }
  EXPECT_TRUE(kept_after_close);
}

}  // namespace
