// The power-cut seam: what a cut keeps of writes, syncs, renames, unlinks
// and new directories, where the cut falls, and the keep hook.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "osd/sskgfr.h"
#include "support/powercut.h"
#include "support/testutil.h"

namespace {

struct Tree {
  std::string root;
  std::string p(const std::string &rel) const { return root + "/" + rel; }
};

// Writes text through the layer's transfer routine; optionally syncs it.
void put(const Tree &t, const std::string &rel, const std::string &text, bool sync) {
  int fd = open(t.p(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  size_t done = 0;
  ASSERT_EQ(sskgfr_pio(fd, const_cast<char *>(text.data()), text.size(), 0, true, &done), ssize_t(text.size()));
  if (sync) {
    ASSERT_EQ(sskgfr_fsync(fd), 0);
  }
  close(fd);
}
void syncdir(const Tree &t, const std::string &rel) { ASSERT_EQ(sskgfr_fsync_dir(t.p(rel).c_str()), 0); }
// One sync of the file system, through a descriptor of rel.
void syncfs_at(const Tree &t, const std::string &rel) {
  int fd = open(t.p(rel).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sskgfr_syncfs(fd), 0);
  close(fd);
}
std::string state(const Tree &t, const std::string &rel) {
  return qt::exists(t.p(rel)) ? "[" + qt::read_file(t.p(rel)) + "]" : "none";
}

struct Case {
  const char *name;
  void (*work)(const Tree &);
  const char *rel;
  const char *after;  // the file's state after the cut
};

const Case kCases[] = {
    {"unsynced write of an old file is lost", [](const Tree &t) { put(t, "old", "new bytes", false); }, "old", "[old]"},
    {"synced write of an old file stays", [](const Tree &t) { put(t, "old", "new bytes", true); }, "old",
     "[new bytes]"},
    {"synced new file without a directory sync is gone", [](const Tree &t) { put(t, "f", "x", true); }, "f", "none"},
    {"new name made durable without the file's sync is empty",
     [](const Tree &t) {
       put(t, "f", "x", false);
       syncdir(t, "");
     },
     "f", "[]"},
    {"file and directory synced is whole",
     [](const Tree &t) {
       put(t, "f", "x", true);
       syncdir(t, "");
     },
     "f", "[x]"},
    {"rename without a directory sync is undone: new name",
     [](const Tree &t) { ASSERT_EQ(sskgfr_rename(AT_FDCWD, t.p("old").c_str(), AT_FDCWD, t.p("n").c_str(), 0), 0); },
     "n", "none"},
    {"rename without a directory sync is undone: old name",
     [](const Tree &t) { ASSERT_EQ(sskgfr_rename(AT_FDCWD, t.p("old").c_str(), AT_FDCWD, t.p("n").c_str(), 0), 0); },
     "old", "[old]"},
    {"synced file renamed in a synced directory keeps its bytes",
     [](const Tree &t) {
       put(t, "tmp", "doc", true);
       ASSERT_EQ(sskgfr_rename(AT_FDCWD, t.p("tmp").c_str(), AT_FDCWD, t.p("old").c_str(), 0), 0);
       syncdir(t, "");
     },
     "old", "[doc]"},
    {"unsynced file renamed over an old one leaves an empty file",
     [](const Tree &t) {
       put(t, "tmp", "doc", false);
       ASSERT_EQ(sskgfr_rename(AT_FDCWD, t.p("tmp").c_str(), AT_FDCWD, t.p("old").c_str(), 0), 0);
       syncdir(t, "");
     },
     "old", "[]"},
    {"unlink without a directory sync is undone",
     [](const Tree &t) { ASSERT_EQ(sskgfr_unlink(AT_FDCWD, t.p("old").c_str(), 0), 0); }, "old", "[old]"},
    {"unlink made durable", [](const Tree &t) {
       ASSERT_EQ(sskgfr_unlink(AT_FDCWD, t.p("old").c_str(), 0), 0);
       syncdir(t, "");
     },
     "old", "none"},
    {"new directory whose parent was not synced is gone",
     [](const Tree &t) {
       ASSERT_EQ(sskgfr_mkdir(AT_FDCWD, t.p("d").c_str(), 0700), 0);
       put(t, "d/f", "x", true);
       syncdir(t, "d");
     },
     "d/f", "none"},
    {"new directory synced with its parent keeps its synced file",
     [](const Tree &t) {
       ASSERT_EQ(sskgfr_mkdir(AT_FDCWD, t.p("d").c_str(), 0700), 0);
       put(t, "d/f", "x", true);
       syncdir(t, "d");
       syncdir(t, "");
     },
     "d/f", "[x]"},
    {"file system sync keeps an unsynced file in an unsynced new directory",
     [](const Tree &t) {
       ASSERT_EQ(sskgfr_mkdir(AT_FDCWD, t.p("d").c_str(), 0700), 0);
       put(t, "d/f", "x", false);
       syncfs_at(t, "sub");
     },
     "d/f", "[x]"},
    {"file system sync keeps a rename and an unsynced write",
     [](const Tree &t) {
       put(t, "tmp", "doc", false);
       ASSERT_EQ(sskgfr_rename(AT_FDCWD, t.p("tmp").c_str(), AT_FDCWD, t.p("n").c_str(), 0), 0);
       syncfs_at(t, "old");
     },
     "n", "[doc]"},
    {"sync of another file system keeps nothing of the tree",
     [](const Tree &t) {
       put(t, "old", "v2", false);
       int fd = open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       ASSERT_GE(fd, 0);
       EXPECT_EQ(sskgfr_syncfs(fd), 0);
       close(fd);
     },
     "old", "[old]"},
    {"write after a file system sync is lost",
     [](const Tree &t) {
       put(t, "old", "v2", false);
       syncfs_at(t, "");
       put(t, "old", "v3", false);
     },
     "old", "[v2]"},
    {"synced subdirectory of an old directory", [](const Tree &t) {
       put(t, "sub/g", "y", true);
       syncdir(t, "sub");
     },
     "sub/g", "[y]"},
};

TEST(PowerCut, CutKeepsWhatSyncsMadeDurable) {
  for (const Case &c : kCases) {
    qt::TempDir dir;
    Tree t{dir.path()};
    std::ofstream(t.p("old")) << "old";
    ASSERT_EQ(mkdir(t.p("sub").c_str(), 0700), 0);
    qt::CutRun r = qt::power_cut_run(t.root, 0, [&](const qt::Note &) {
      c.work(t);
      if (::testing::Test::HasFailure()) return 1;
      sskgfr_powercut_now();
    });
    EXPECT_EQ(r.end, qt::CutRun::CUT) << c.name << " code " << r.code;
    EXPECT_EQ(state(t, c.rel), c.after) << c.name;
    // What the cut did not touch stays.
    EXPECT_TRUE(qt::exists(t.p("sub"))) << c.name;
  }
}

// The cut falls before the chosen step: cut at the sync, the write is lost;
// one further, it is kept; a note made before the cut reaches the parent.
// One past the last step cuts just after the work returned.
TEST(PowerCut, CutFallsBeforeTheChosenStepAndStepsAreCounted) {
  qt::TempDir dir;
  Tree t{dir.path()};
  std::ofstream(t.p("old")) << "old";
  auto work = [&](const qt::Note &note) {
    put(t, "old", "v2", true);   // W S
    note("synced");
    put(t, "old", "v3", false);  // W
    return 0;
  };
  qt::CutRun full = qt::power_cut_run(t.root, 0, work);
  ASSERT_EQ(full.end, qt::CutRun::DONE);
  EXPECT_EQ(full.steps, 3u);
  EXPECT_EQ(qt::read_file(t.p("old")), "v3");
  const char *want[] = {"", "old", "old", "v2", "v2"};
  for (uint32_t at = 1; at <= 4; ++at) {
    std::ofstream(t.p("old"), std::ios::trunc) << "old";
    qt::CutRun r = qt::power_cut_run(t.root, at, work);
    EXPECT_EQ(r.end, qt::CutRun::CUT) << at;
    EXPECT_EQ(qt::read_file(t.p("old")), want[at]) << at;
    EXPECT_EQ(r.notes.size(), at >= 3 ? 1u : 0u) << at;
  }
}

// The keep hook lets a chosen path keep its unsynced state.
TEST(PowerCut, KeepHookKeepsChosenPaths) {
  qt::TempDir dir;
  Tree t{dir.path()};
  std::ofstream(t.p("a")) << "a0";
  std::ofstream(t.p("b")) << "b0";
  auto keep_a = [](const char *rel, int, void *) { return strcmp(rel, "a") == 0 ? 1 : 0; };
  qt::CutRun r = qt::power_cut_run(
      t.root, 0,
      [&](const qt::Note &) -> int {
        put(t, "a", "a1", false);
        put(t, "b", "b1", false);
        sskgfr_powercut_now();
      },
      keep_a);
  EXPECT_EQ(r.end, qt::CutRun::CUT);
  EXPECT_EQ(qt::read_file(t.p("a")), "a1");
  EXPECT_EQ(qt::read_file(t.p("b")), "b0");
}

// The sync hook: an errno fails the sync, SSKGFR_SYNC_SKIP reports it done
// without the disk (a closed descriptor would fail fsync), 0 lets it go.
TEST(SyncHook, FailsSkipsOrPassesEachSync) {
  struct Case {
    sskgfr_sync_fn hook;
    int want;
  } cases[] = {
      {[](int) { return EIO; }, EIO},
      {[](int) { return SSKGFR_SYNC_SKIP; }, 0},
      {[](int) { return 0; }, EBADF},
  };
  for (const Case &c : cases) {
    sskgfr_sync_fn old = sskgfr_set_sync(c.hook);
    EXPECT_EQ(sskgfr_fsync(-1), c.want);
    EXPECT_EQ(sskgfr_fdatasync(-1), c.want);
    EXPECT_EQ(sskgfr_syncfs(-1), c.want);
    sskgfr_set_sync(old);
  }
}

}  // namespace
