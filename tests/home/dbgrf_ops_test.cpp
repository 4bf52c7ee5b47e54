// Whole-file operations: copy, move, remove, permissions and file times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/home/dbgrfs.h"
#include "repository/repo_env.h"

namespace fs = std::filesystem;

namespace {

class Ops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0);
    old_umask_ = umask(022);
  }
  void TearDown() override { umask(old_umask_); }
  dbgc *ctx() { return repo.ctx(); }
  fileloc tmp(const std::string &name) {
    fileloc fl{};
    EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &fl.path, repo.tmp().c_str(), nullptr), 1);
    EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, name.c_str()), 1);
    return fl;
  }
  std::string path(const std::string &name) { return repo.tmp() + "/" + name; }
  void put(const std::string &name, const std::string &data, mode_t mode = 0644) {
    std::ofstream(path(name)) << data;
    chmod(path(name).c_str(), mode);
  }
  // Only the files the test made are left beside the repository base.
  size_t leftovers() {
    size_t n = 0;
    for (auto &e : fs::directory_iterator(repo.tmp()))
      if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
    return n;
  }

  rt::Repo repo;
  mode_t old_umask_ = 022;
};

TEST_F(Ops, CopyTable) {
  put("src", std::string(10000, 'q'), 0751);
  put("empty", "", 0640);
  put("target", "keep me", 0600);
  struct Case {
    const char *src, *dst;
    uint32_t flags;
    std::string errors;
    std::string want;  // content of dst afterwards
    int mode;          // permission bits of dst afterwards, -1 not checked
  } cases[] = {
      {"src", "new", 0, "", std::string(10000, 'q'), 0751 & ~022},
      {"empty", "new2", 0, "", "", 0640},
      {"src", "target", 0, "48199 48149", "keep me", 0600},
      {"src", "target", 1, "", std::string(10000, 'q'), 0600},
      {"missing", "new3", 0, "48199 48149", "", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + "->" + c.dst);
    fileloc s = tmp(c.src), d = tmp(c.dst);
    int r = dbgrfcf_copy_file(ctx(), &s, &d, c.flags);
    EXPECT_EQ(r, c.errors.empty() ? 1 : 0);
    EXPECT_EQ(repo.take_errors(), c.errors);
    if (c.mode >= 0) {
      EXPECT_EQ(qt::read_file(path(c.dst)), c.want);
      EXPECT_EQ(int(fs::status(path(c.dst)).permissions()), c.mode);
    } else {
      EXPECT_FALSE(fs::exists(path(c.dst)));
    }
  }
  EXPECT_EQ(leftovers(), 0u);
  slerc rec;
  EXPECT_EQ(sdbgrfucf_copy_file(&rec, path("src").c_str(), path("target").c_str(), 0), 1);
  EXPECT_EQ(rec.slercerrno, EEXIST);
  EXPECT_EQ(rec.slercose[0], 2u);
  EXPECT_EQ(sdbgrfucf_copy_file(&rec, path("src").c_str(), nullptr, 0), 1);
  EXPECT_EQ(rec.slercose[0], 8u);
}

// A copy killed at any point leaves the target whole (old or new) and at
// most its own temporary file, which the next copy to that target removes.
TEST_F(Ops, KilledCopyLeavesTheTargetWholeAndNoTemporaryForLong) {
  std::string big(8 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  put("big", big);
  put("copy", "old");
  for (int delay_us : {0, 200, 1000, 3000, 8000, 20000}) {
    SCOPED_TRACE(delay_us);
    pid_t pid = fork();
    if (pid == 0) {
      slerc rec;
      _exit(sdbgrfucf_copy_file(&rec, path("big").c_str(), path("copy").c_str(), 1));
    }
    usleep(useconds_t(delay_us));
    kill(pid, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    std::string now = qt::read_file(path("copy"));
    EXPECT_TRUE(now == "old" || now == big) << now.size();
  }
  slerc rec;
  ASSERT_EQ(sdbgrfucf_copy_file(&rec, path("big").c_str(), path("copy").c_str(), 1), 0);
  EXPECT_EQ(qt::read_file(path("copy")), big);
  EXPECT_EQ(leftovers(), 0u) << "temporaries of killed copies are removed by the next copy";
  // A temporary of a live process (ours) and one that is no regular file
  // are left alone.
  std::string live = path("copy") + "." + std::to_string(getpid()) + ".7.tmp";
  put("copy." + std::to_string(getpid()) + ".7.tmp", "in flight");
  ASSERT_EQ(sdbgrfucf_copy_file(&rec, path("big").c_str(), path("copy").c_str(), 1), 0);
  EXPECT_TRUE(fs::exists(live));
  fs::remove(live);
}

TEST_F(Ops, FailedCopyKeepsTheOldTarget) {
  // A directory passes the stat and the open; the read fails.
  fs::create_directories(path("srcdir"));
  put("target", "old", 0644);
  fileloc s = tmp("srcdir"), d = tmp("target");
  EXPECT_EQ(dbgrfcf_copy_file(ctx(), &s, &d, 1), 0);
  EXPECT_EQ(repo.take_errors(), "48199 48149");
  EXPECT_EQ(qt::read_file(path("target")), "old");
  EXPECT_EQ(leftovers(), 0u);
  slerc rec;
  EXPECT_EQ(sdbgrfucf_copy_file(&rec, path("srcdir").c_str(), path("target").c_str(), 1), 1);
  EXPECT_EQ(rec.slercose[0], 6u);
  EXPECT_EQ(rec.slercerrno, EISDIR);
  // A target directory that does not exist.
  put("src", "data");
  EXPECT_EQ(sdbgrfucf_copy_file(&rec, path("src").c_str(), path("nodir/t").c_str(), 1), 1);
  EXPECT_EQ(rec.slercose[0], 5u);
  EXPECT_EQ(rec.slercerrno, ENOENT);
  // A link at the target is replaced, not written through.
  put("victim", "untouched");
  symlink(path("victim").c_str(), path("lnk").c_str());
  EXPECT_EQ(sdbgrfucf_copy_file(&rec, path("src").c_str(), path("lnk").c_str(), 1), 0);
  EXPECT_EQ(qt::read_file(path("victim")), "untouched");
  EXPECT_FALSE(fs::is_symlink(path("lnk")));
  EXPECT_EQ(qt::read_file(path("lnk")), "data");
}

TEST_F(Ops, MoveTable) {
  struct Case {
    bool src_exists, dst_exists;
    uint32_t flags;
    std::string errors;
    uint32_t loc;  // location of the OS record, when it fails
  } cases[] = {
      {true, false, 0, "", 0},        {false, false, 0x1, "", 0},
      {false, false, 0, "48192 48148", 1}, {true, true, 0, "48192 48148", 2},
      {true, true, 0x2, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.src_exists) + std::to_string(c.dst_exists) + std::to_string(c.flags));
    fs::remove(path("a"));
    fs::remove(path("b"));
    if (c.src_exists) put("a", "A");
    if (c.dst_exists) put("b", "B");
    fileloc a = tmp("a"), b = tmp("b");
    int r = dbgrfmf_move_file0(ctx(), &a, &b, c.flags);
    EXPECT_EQ(r, c.errors.empty() ? 1 : 0);
    if (c.errors.empty()) {
      EXPECT_EQ(repo.take_errors(), "");
      EXPECT_FALSE(fs::exists(path("a")));
      EXPECT_EQ(fs::exists(path("b")), c.src_exists);
      if (c.src_exists) {
        EXPECT_EQ(qt::read_file(path("b")), "A");
      }
    } else {
      EXPECT_EQ(kgegec(repo.gp(), 2), 48192);
      EXPECT_EQ(repo.take_errors(), c.errors);
      if (c.dst_exists) {
        EXPECT_EQ(qt::read_file(path("b")), "B");
      }
    }
    slerc rec;
    if (!c.errors.empty()) {
      if (c.src_exists) put("a", "A");
      EXPECT_EQ(sdbgrfumf_move_file(&rec, path("a").c_str(), path("b").c_str(), c.flags), 1);
      EXPECT_EQ(rec.slercose[0], c.loc);
    }
  }
}

TEST_F(Ops, MoveRecreatesMissingServiceDirectoryOnce) {
  put("m", "moved");
  fileloc src = tmp("m"), dst{};
  dbgrf_set_pathinfo_svctype0(&dst.path, DBGR_SVC_TRACE, nullptr);
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &dst.file, "m.trc"), 1);
  char p[600];
  ASSERT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &dst, p, sizeof p, 1, 0, 0), 1);
  fs::remove_all(fs::path(p).parent_path());
  ASSERT_EQ(dbgrfmf_move_file(ctx(), &src, &dst), 1) << repo.take_errors();
  EXPECT_EQ(repo.take_errors(), "");
  EXPECT_EQ(qt::read_file(p), "moved");
  EXPECT_EQ(repo.hvd()->recreates, 1u);
}

TEST_F(Ops, RemoveAndPermissions) {
  put("r", "x");
  fileloc r = tmp("r");
  EXPECT_EQ(dbgrfrmfi_remove_file_i(ctx(), &r, 2, 0, "dbgrfrmsf"), 1);
  EXPECT_FALSE(fs::exists(path("r")));
  EXPECT_EQ(dbgrfrmfi_remove_file_i(ctx(), &r, 2, 0x2, "dbgrfrmsf"), 1);
  EXPECT_EQ(repo.take_errors(), "");
  EXPECT_EQ(dbgrfrmfi_remove_file_i(ctx(), &r, 1, 0, "dbgrfrmbf"), 0);
  EXPECT_EQ(kge_is_oserr(repo.gp(), 2), 1);
  EXPECT_EQ(repo.take_errors(), "48190 48119(" + path("r") + ",0)");
  slerc rec;
  EXPECT_EQ(sdbgrfurf_remove_file(&rec, path("r").c_str(), 0x2), DBGRF_RM_MISSING);
  EXPECT_EQ(sdbgrfurf_remove_file(&rec, path("r").c_str(), 0), 1);
  EXPECT_EQ(rec.slercerrno, ENOENT);

  put("p", "x", 0600);
  fileloc p = tmp("p");
  for (auto [kind, mode] : {std::pair{1, 0660}, {2, 0664}, {3, 0666}, {4, 0775}}) {
    ASSERT_EQ(dbgrfcp_change_permissions(ctx(), &p, kind), 1);
    EXPECT_EQ(int(fs::status(path("p")).permissions()), mode);
  }
  EXPECT_EQ(dbgrfcp_change_permissions(ctx(), &p, 5), 0);
  EXPECT_EQ(repo.take_errors(), "48142 48143");
  EXPECT_EQ(sdbgrfucp_change_perms(&rec, path("p").c_str(), 5), 1);
  EXPECT_EQ(rec.slercose[0], 5u);
  fileloc none = tmp("none");
  EXPECT_EQ(dbgrfcp_change_permissions(ctx(), &none, 1), 0);
  EXPECT_EQ(repo.take_errors(), "48198 48143");
}

// The displacement of a file time follows the zone in force on its date.
TEST_F(Ops, FileTimesCarryTheOffsetOfTheirDate) {
  const char *old = getenv("TZ");
  std::string saved = old ? old : "";
  put("t", "x");
  // 2026-01-15 12:00:00 UTC and 2026-07-15 12:00:00 UTC.
  const time_t winter = 1768478400, summer = 1784116800;
  struct Case {
    const char *tz;
    time_t when;
    int hours, minutes, wall_hour;
  } cases[] = {
      {"UTC0", winter, 0, 0, 12},
      {"IST-5:30", winter, 5, 30, 17},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 1, 0, 13},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 2, 0, 14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.when));
    setenv("TZ", c.tz, 1);
    tzset();
    struct timeval tv[2] = {{c.when, 0}, {c.when, 0}};
    ASSERT_EQ(utimes(path("t").c_str(), tv), 0);
    fileloc fl = tmp("t");
    ldidate d{};
    ASSERT_EQ(dbgrfgft_get_file_time(ctx(), &fl, &d, 2), 1) << repo.take_errors();
    EXPECT_EQ(d.tzhour, c.hours);
    EXPECT_EQ(d.tzminute, c.minutes);
    EXPECT_EQ(d.hour, c.wall_hour);
    ldidate a{};
    ASSERT_EQ(dbgrfgft_get_file_time(ctx(), &fl, &a, 3), 1);
    EXPECT_EQ(a.hour, c.wall_hour);
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  fileloc fl = tmp("t"), none = tmp("none");
  ldidate d{};
  EXPECT_EQ(dbgrfgft_get_file_time(ctx(), &fl, &d, 4), 0);
  EXPECT_EQ(repo.take_errors(), "48151");
  EXPECT_EQ(dbgrfgft_get_file_time(ctx(), &none, &d, 2), 0);
  EXPECT_EQ(repo.take_errors(), "48151");
}

// A move that may replace renames at once; only a failed rename asks
// whether the source was there, so a missing source still answers as
// before (nothing done with flag 0x1, location 1 without), and any other
// failure is the rename's own (location 3) with the source left in place.
TEST_F(Ops, ReplacingMoveTellsAMissingSourceFromAFailedRename) {
  struct Case {
    bool src_exists;
    const char *dst;
    uint32_t flags;
    int result;      // of sdbgrfumf_move_file
    uint32_t loc;
    int err;
  } cases[] = {
      {true, "b", 0x2, 0, 0, 0},          {true, "b", 0x3, 0, 0, 0},
      {false, "b", 0x3, 0, 0, 0},         {false, "b", 0x2, 1, 1, ENOENT},
      {true, "no/b", 0x2, 1, 3, ENOENT},  {true, "no/b", 0x3, 1, 3, ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.dst) + " " + std::to_string(c.src_exists) + " " + std::to_string(c.flags));
    fs::remove(path("a"));
    put("b", "B");
    if (c.src_exists) put("a", "A");
    slerc rec;
    EXPECT_EQ(sdbgrfumf_move_file(&rec, path("a").c_str(), path(c.dst).c_str(), c.flags), c.result);
    if (c.result) {
      EXPECT_EQ(rec.slercoer, 48192);
      EXPECT_EQ(rec.slercose[0], c.loc);
      EXPECT_EQ(rec.slercerrno, c.err);
      EXPECT_EQ(qt::read_file(path("b")), "B");
    } else {
      EXPECT_EQ(rec.slercoer, 0);
      EXPECT_EQ(qt::read_file(path("b")), c.src_exists ? "A" : "B");
    }
    EXPECT_EQ(fs::exists(path("a")), c.src_exists && c.result != 0);
  }
}

}  // namespace
