// Directory operations and walks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrf.h"
#include "home/home_env.h"
#include "repository/repo_env.h"

namespace fs = std::filesystem;

namespace {

// Tests that walk or remove directories share a tree whose links lead outside it, so that
// following a link can be told from handling the link itself.
class Dir : public ht::PathTest {
 protected:
  std::string tree() {
    // t/x, t/b/y, t/b/c/z, t/.h/w, t/link -> outside, t/fifo
    std::string t = repo.tmp() + "/t";
    fs::create_directories(t + "/b/c");
    fs::create_directories(t + "/.h");
    for (const char *f : {"/x", "/b/y", "/b/c/z", "/.h/w"}) std::ofstream(t + f) << "data";
    std::ofstream(repo.tmp() + "/outside") << "keep";
    fs::create_directories(repo.tmp() + "/outdir");
    std::ofstream(repo.tmp() + "/outdir/keep") << "keep";
    symlink((repo.tmp() + "/outside").c_str(), (t + "/link").c_str());
    // A second link, to a directory and one level down, catches code that checks only the top
    // level: following it would reach the file in outdir.
    symlink((repo.tmp() + "/outdir").c_str(), (t + "/b/dirlink").c_str());
    // Neither this fifo nor the links appear in the walks' expected entries, where kind 1 stands
    // with the directories and 2 with the regular files.
    mkfifo((t + "/fifo").c_str(), 0600);
    return t;
  }
};

struct Seen {
  std::vector<std::string> entries;  // "depth:kind:name"
  std::string stop_at;
};

// The return value steers the walk: 1 for the entry named by stop_at, 0 for the others. The
// resumable walk takes 1 as a sign not to enter that directory.
int record(const char *, void *arg, dbgrf_dir_entry *ent) {
  auto *s = static_cast<Seen *>(arg);
  s->entries.push_back(std::to_string(ent->depth) + ":" + std::to_string(ent->kind) + ":" + ent->name);
  return s->stop_at == ent->name ? 1 : 0;
}

// The order in which a directory returns its entries is not defined, so both sides of a comparison
// are sorted. The list is taken by value to leave the caller's order alone.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The iterator has a descriptor of its own open while it counts. That adds the same amount to each
// call, so only the difference between two calls means something.
int open_fds() {
  int n = 0;
  for (auto &e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

TEST_F(Dir, CreateCheckRemove) {
  ASSERT_EQ(repo.rc(), 0);
  std::string d = repo.tmp() + "/newdir";
  pathinfo pi = full(d);
  ASSERT_EQ(dbgrfcd_create_directory(ctx(), &pi), 1) << repo.take_errors();
  EXPECT_TRUE(fs::is_directory(d));
  // The directory exists now, so the second creation must fail and leave its one error.
  EXPECT_EQ(dbgrfcd_create_directory(ctx(), &pi), 0);
  EXPECT_EQ(repo.take_errors(), "48136(" + d + ")");
  pathinfo deep = full(repo.tmp() + "/no/such");
  // The parent is missing too: only the last part of a path is created.
  EXPECT_EQ(dbgrfcd_create_directory(ctx(), &deep), 0);
  EXPECT_EQ(repo.take_errors(), "48189 48116(" + repo.tmp() + "/no/such)");

  EXPECT_EQ(dbgrfcde_check_dir_existence(ctx(), &pi, 1), 1);
  EXPECT_EQ(dbgrfcde_check_dir_existence(ctx(), &pi, 2), 1);
  // Write and search permission without read: access 1 is refused, while access 0 still finds the
  // directory.
  chmod(d.c_str(), 0300);
  EXPECT_EQ(dbgrfcde_check_dir_existence(ctx(), &pi, 1), 0);
  EXPECT_EQ(dbgrfcde_check_dir_existence(ctx(), &pi, 0), 1);
  chmod(d.c_str(), 0700);
  EXPECT_EQ(dbgrfcde_check_dir_existence(ctx(), &deep, 0), 0);
  pathinfo bad{};  // cannot be rendered: still no error left behind
  EXPECT_EQ(dbgrfcde_check_dir_existence(ctx(), &bad, 0), 0);
  EXPECT_EQ(repo.take_errors(), "");
  // An error the caller already holds stays where it was, whatever the
  // check meets.
  kgerec0(repo.gp(), dbgc_fac(ctx()), 48114);
  // Three paths times three access values make nine checks, some that pass and some that fail. Not
  // one may add to or clear the error recorded above.
  for (const pathinfo *p : {&pi, &deep, &bad})
    for (int access : {0, 1, 2}) dbgrfcde_check_dir_existence(ctx(), p, access);
  // With no permission left, access 2 has to fail as well. The mode is restored afterwards so that
  // the removals below work on an ordinary directory.
  chmod(d.c_str(), 0);
  EXPECT_EQ(dbgrfcde_check_dir_existence(ctx(), &pi, 2), 0);
  chmod(d.c_str(), 0700);
  EXPECT_EQ(repo.take_errors(), "48114");

  EXPECT_EQ(dbgrfrd_remove_directory(ctx(), &pi, 0), 1);
  EXPECT_FALSE(qt::exists(d));
  // The directory is already gone here. The flag turns a missing start into success; the next
  // call, without it, gets an error for the same path.
  EXPECT_EQ(dbgrfrd_remove_directory(ctx(), &pi, DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK), 1);
  EXPECT_EQ(dbgrfrd_remove_directory(ctx(), &pi, DBGRF_RD_RECURSIVE), 0);
  EXPECT_EQ(repo.take_errors(), "48193 48117(" + d + ")");
}

// Removal meets links to a file and to a directory outside the tree: the
// links go, what they point at stays.
TEST_F(Dir, RecursiveRemovalDoesNotFollowLinks) {
  std::string t = tree();
  pathinfo pi = full(t);
  // Without the recursive flag a directory with content is refused, and its content has to stay
  // for the recursive removal that follows.
  EXPECT_EQ(dbgrfrd_remove_directory(ctx(), &pi, 0), 0);
  EXPECT_EQ(repo.take_errors(), "48195 48117(" + t + ")");
  ASSERT_EQ(dbgrfrd_remove_directory(ctx(), &pi, DBGRF_RD_RECURSIVE), 1) << repo.take_errors();
  EXPECT_FALSE(qt::exists(t));
  EXPECT_EQ(qt::read_file(repo.tmp() + "/outside"), "keep");
  EXPECT_EQ(qt::read_file(repo.tmp() + "/outdir/keep"), "keep");
  // A start directory that is itself a link is not entered.
  std::string l = repo.tmp() + "/startlink";
  symlink((repo.tmp() + "/outdir").c_str(), l.c_str());
  pathinfo lp = full(l);
  // The error is the one a missing start directory gives, so a link does not count as a directory
  // here.
  EXPECT_EQ(dbgrfrd_remove_directory(ctx(), &lp, DBGRF_RD_RECURSIVE), 0);
  EXPECT_EQ(repo.take_errors(), "48193 48117(" + l + ")");
  EXPECT_EQ(qt::read_file(repo.tmp() + "/outdir/keep"), "keep");
}

// A batch large enough to run on helper threads: every job's directory
// and files go, links inside are removed and not followed, a directory or
// file already gone (removed by another before its turn) is no failure,
// and a start directory that is a link stays with what it points at.
TEST_F(Dir, BatchRemovalTakesEveryJobAndFollowsNoLink) {
  const std::string root = repo.tmp() + "/batch", out = repo.tmp() + "/outdir";
  fs::create_directories(out);
  std::ofstream(out + "/keep") << "keep";
  std::ofstream(repo.tmp() + "/outside") << "keep";
  constexpr int kJobs = 300;
  std::vector<std::string> paths;
  // The jobs keep c_str() pointers into these strings. Without the reserve a growing vector would
  // move the strings and leave the earlier jobs with dangling pointers.
  paths.reserve(3 * kJobs);
  std::vector<dbgrf_rmjob> jobs(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    std::string d = root + "/d" + std::to_string(i), f = root + "/f" + std::to_string(i);
    // Jobs 7, 57 and so on up to 257 get a link in place of a directory, six in all. Jobs 3, 13,
    // 23 and so on get nothing, and the two groups do not overlap.
    if (i % 50 == 7) {
      fs::create_directories(root);
      fs::create_directory_symlink(out, d);  // the directory itself a link
    } else if (i % 10 != 3) {  // else already gone
      fs::create_directories(d + "/sub");
      std::ofstream(d + "/a.trc") << i;
      std::ofstream(d + "/sub/b.trm") << i;
      fs::create_directory_symlink(out, d + "/lnk");
      fs::create_symlink(repo.tmp() + "/outside", d + "/sub/flnk");
    }
    // Only odd jobs have a file, and the ".gone" path is not created for any, so the batch meets
    // missing files throughout.
    if (i % 2) std::ofstream(f) << i;
    paths.push_back(d);
    paths.push_back(f);
    paths.push_back(f + ".gone");
    // A job holds up to three paths, a mark for each that says whether it is a directory, and the
    // number in use. Here the first path is a directory and the other two are files.
    jobs[i] = dbgrf_rmjob{{paths[3 * i].c_str(), paths[3 * i + 1].c_str(), paths[3 * i + 2].c_str()}, {1, 0, 0}, 3};
  }
  ASSERT_EQ(dbgrfrmj_remove_jobs(ctx(), jobs.data(), kJobs, DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK), 1)
      << repo.take_errors();
  std::vector<std::string> left;
  for (auto &e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
  std::vector<std::string> links;
  for (int i = 7; i < kJobs; i += 50) links.push_back("d" + std::to_string(i));
  // Only the six links may remain, which also shows that the directories, files and inner links of
  // the other jobs are gone.
  EXPECT_EQ(sorted(left), sorted(links));
  for (auto &l : links) EXPECT_TRUE(fs::is_symlink(root + "/" + l));
  EXPECT_EQ(qt::read_file(out + "/keep"), "keep");
  EXPECT_EQ(qt::read_file(repo.tmp() + "/outside"), "keep");
  // An empty batch is a success and not an error.
  EXPECT_EQ(dbgrfrmj_remove_jobs(ctx(), jobs.data(), 0, DBGRF_RD_RECURSIVE), 1);
}

// A failed removal stops the batch and raises what the single removal of
// that path raises, for the earliest failed job; every job before it is
// done.
TEST_F(Dir, BatchRemovalRaisesTheEarliestFailure) {
  const std::string root = repo.tmp() + "/batch";
  constexpr int kJobs = 300;
  struct Case {
    int file_fails;  // a job whose file is a directory (-1: none)
    int dir_fails;   // a job whose directory is missing, with no start allowed
    bool dir_first;
    bool on = false;  // every job from file_fails on fails: helpers meet failures at once
  };
  // In the first case job 40 fails on its file and job 150 on its directory, so 40 must be
  // reported. The second turns this round, with 60 before 200. The others put the failure in the
  // very first job, in the last one, and in every job from 100 on.
  for (Case c : {Case{40, 150, false}, Case{200, 60, true}, Case{-1, 0, true}, Case{kJobs - 1, -1, false},
                 Case{100, -1, false, true}}) {
    // Each case starts from an empty root, since the batch before it removed an unknown number of
    // the later jobs.
    fs::remove_all(root);
    fs::create_directories(root);
    std::vector<std::string> paths;
    // Reserved for the same reason as in the batch above: the jobs point into these strings.
    paths.reserve(2 * kJobs);
    std::vector<dbgrf_rmjob> jobs(kJobs);
    for (int i = 0; i < kJobs; ++i) {
      std::string d = root + "/d" + std::to_string(i), f = root + "/f" + std::to_string(i);
      if (i != c.dir_fails) {
        fs::create_directories(d);
        std::ofstream(d + "/x") << i;
      }
      // A directory where the job expects a file can't be removed as one, which makes the job fail
      // at its second path.
      if (i == c.file_fails || (c.on && i > c.file_fails))
        fs::create_directories(f);
      else
        std::ofstream(f) << i;
      paths.push_back(d);
      paths.push_back(f);
      jobs[i] = dbgrf_rmjob{{paths[2 * i].c_str(), paths[2 * i + 1].c_str(), nullptr}, {1, 0, 0}, 2};
    }
    int failed = c.dir_first ? c.dir_fails : c.file_fails;
    std::string single;
    if (c.dir_first) {
      // The expected text comes from a real single removal of the same path. The directory does
      // not exist, so trying it first changes nothing for the batch.
      pathinfo pi = full(paths[2 * failed]);
      EXPECT_EQ(dbgrfrd_remove_directory(ctx(), &pi, DBGRF_RD_RECURSIVE), 0);
      single = repo.take_errors();
      EXPECT_EQ(single, "48193 48117(" + paths[2 * failed] + ")");
    } else {
      single = "48190 48119(" + paths[2 * failed + 1] + ",0)";
    }
    // NOSTART_OK is left out here, so that a missing directory counts as a failure.
    EXPECT_EQ(dbgrfrmj_remove_jobs(ctx(), jobs.data(), kJobs, DBGRF_RD_RECURSIVE), 0);
    EXPECT_EQ(repo.take_errors(), single) << failed;
    // Only jobs before the failed one are checked. Later ones may or may not be done, depending on
    // how far the helpers had come.
    for (int i = 0; i < failed; ++i) {
      EXPECT_FALSE(qt::exists(paths[2 * i])) << i;
      EXPECT_FALSE(qt::exists(paths[2 * i + 1])) << i;
    }
    // This holds for both kinds of failure: a file that is really a directory stays, and a job
    // that fails on its directory does not go on to its file.
    EXPECT_TRUE(qt::exists(paths[2 * failed + 1])) << "the failed job's file";
  }
}

// The batch's helper threads share a parent directory with another
// writer: while one thread makes and removes files of its own beside the
// jobs, the batch takes every job and leaves that writer's files alone.
TEST_F(Dir, BatchRemovalBesideAnotherWriterInTheSameDirectory) {
  const std::string root = repo.tmp() + "/batch";
  constexpr int kJobs = 200, kOthers = 400;
  std::vector<std::string> paths;
  paths.reserve(kJobs);
  std::vector<dbgrf_rmjob> jobs(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    std::string d = root + "/d" + std::to_string(i);
    fs::create_directories(d + "/sub");
    std::ofstream(d + "/a.trc") << i;
    std::ofstream(d + "/sub/b.trm") << i;
    paths.push_back(d);
    jobs[i] = dbgrf_rmjob{{paths[i].c_str(), nullptr, nullptr}, {1, 0, 0}, 1};
  }
  // The root exists before the thread starts, because the jobs' directories were made in it. Odd
  // files are removed again and even ones stay, so 200 remain.
  std::thread other([&] {
    for (int i = 0; i < kOthers; ++i) {
      std::string f = root + "/other" + std::to_string(i);
      std::ofstream(f) << i;
      if (i % 2) fs::remove(f);
    }
  });
  int rc = dbgrfrmj_remove_jobs(ctx(), jobs.data(), kJobs, DBGRF_RD_RECURSIVE);
  // The join comes before the ASSERT: returning from the test with the thread still joinable would
  // end the whole process.
  other.join();
  ASSERT_EQ(rc, 1) << repo.take_errors();
  std::vector<std::string> left, want;
  for (auto &e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
  for (int i = 0; i < kOthers; i += 2) want.push_back("other" + std::to_string(i));
  EXPECT_EQ(sorted(left), sorted(want));
}

TEST_F(Dir, FullWalkByDepth) {
  std::string t = tree();
  pathinfo pi = full(t);
  // Depth 0 stays at the top level, while depth 1 already reaches z inside c, the same as depth 5.
  // The directory .h is reported, but w inside it is not, unlike in the resumable walk.
  struct Case {
    uint32_t depth;
    std::vector<std::string> want;
  } cases[] = {
      {0, {"0:1:.h", "0:1:b", "0:2:x"}},
      {1, {"0:1:.h", "0:1:b", "0:2:x", "1:1:c", "1:2:y", "2:2:z"}},
      {5, {"0:1:.h", "0:1:b", "0:2:x", "1:1:c", "1:2:y", "2:2:z"}},
  };
  for (const Case &c : cases) {
    Seen s;
    ASSERT_EQ(dbgrfld_list_directory(ctx(), &pi, &s, c.depth, record), 1) << repo.take_errors();
    EXPECT_EQ(sorted(s.entries), sorted(c.want)) << c.depth;
  }
  pathinfo missing = full(t + "/nope");
  Seen s;
  EXPECT_EQ(dbgrfld_list_directory(ctx(), &missing, &s, 0, record), 0);
  EXPECT_EQ(repo.take_errors(), "48193 48118(" + t + "/nope)");
}

TEST_F(Dir, EntryRecord) {
  std::string t = repo.tmp() + "/e";
  fs::create_directories(t);
  // Longer than the 64 characters the entry record is expected to keep, so the name has to come
  // back cut and still terminated.
  std::string longname(70, 'n');
  std::ofstream(t + "/" + longname) << "x";
  dbgrf_dir_entry got{};
  // The callback copies the whole record out through arg, so that it can be checked after the
  // walk. A lambda without captures converts to the plain function pointer the walk takes.
  auto cb = [](const char *, void *arg, dbgrf_dir_entry *ent) {
    *static_cast<dbgrf_dir_entry *>(arg) = *ent;
    return 0;
  };
  pathinfo pi = full(t);
  ASSERT_EQ(dbgrfld_list_directory(ctx(), &pi, &got, 0, cb), 1);
  EXPECT_EQ(std::string(got.name), std::string(64, 'n'));
  EXPECT_EQ(std::string(got.dir), t);
  EXPECT_EQ(got.kind, DBGRF_DE_FILE);
}

class Resumable : public Dir {
 protected:
  // Runs the walk to its end, or closes it after `close_after` entries.
  std::vector<std::string> walk(const std::string &start, uint32_t maxdepth, const std::string &stop,
                                int close_after = -1) {
    Seen s;
    s.stop_at = stop;
    pathinfo pi = full(start);
    dbgrf_dir_state *st = dbgrf_dir_state_init(ctx(), &pi, &s, record, maxdepth);
    int done = 0;
    // One entry at most is expected from each call, and the state carries the position between
    // calls. The default close_after of -1 matches no call number, so the walk then runs until
    // done is set.
    for (int calls = 0; !done; ++calls) {
      if (calls == close_after) {
        // Setting done before the call asks the walk to close, so this call must add no entry.
        done = 1;
        EXPECT_EQ(dbgrflds_list_dir_state(ctx(), st, &done), 1);
        break;
      }
      EXPECT_EQ(dbgrflds_list_dir_state(ctx(), st, &done), 1) << repo.take_errors();
      // Keeps a walk that does not finish from looping for ever; the test tree gives seven entries
      // at most.
      if (calls > 100) break;
    }
    return s.entries;
  }
};

TEST_F(Resumable, DepthFirstOnePerCall) {
  std::string t = tree();
  auto all = walk(t, 100, "");
  EXPECT_EQ(sorted(all), sorted({"0:1:.h", "1:2:w", "0:1:b", "1:1:c", "2:2:z", "1:2:y", "0:2:x"}));
  // Depth first: everything below b comes straight after b.
  auto b = std::find(all.begin(), all.end(), "0:1:b") - all.begin();
  // The three entries after b are compared as a set, because c and y may come in either order.
  std::set<std::string> below(all.begin() + b + 1, all.begin() + b + 4);
  EXPECT_EQ(below, (std::set<std::string>{"1:1:c", "2:2:z", "1:2:y"}));

  auto top = walk(t, 0, "");
  EXPECT_EQ(sorted(top), sorted({"0:1:.h", "0:1:b", "0:2:x"}));

  // Stopping at b leaves out what lies below it, but the walk goes on with b's neighbours.
  auto pruned = walk(t, 100, "b");
  for (const char *below_b : {"1:1:c", "1:2:y", "2:2:z"})
    EXPECT_EQ(std::find(pruned.begin(), pruned.end(), below_b), pruned.end()) << below_b;
  EXPECT_NE(std::find(pruned.begin(), pruned.end(), "0:2:x"), pruned.end());
  EXPECT_NE(std::find(pruned.begin(), pruned.end(), "0:1:.h"), pruned.end());
}

TEST_F(Resumable, ClosedHalfWayReleasesStreams) {
  std::string t = tree();
  int before = open_fds();
  // Four of the seven entries are taken before the close, so the walk is left part of the way
  // through the tree. Equal descriptor counts then show that the close released its directory
  // streams.
  auto some = walk(t, 100, "", 4);
  EXPECT_EQ(some.size(), 4u);
  EXPECT_EQ(open_fds(), before);
  // A nonexistent start fails the call, keeps the error and can be closed.
  Seen s;
  pathinfo pi = full(t + "/nope");
  dbgrf_dir_state *st = dbgrf_dir_state_init(ctx(), &pi, &s, record, 3);
  int done = 0;
  EXPECT_EQ(dbgrflds_list_dir_state(ctx(), st, &done), 0);
  EXPECT_EQ(repo.take_errors(), "48193 48118(" + t + "/nope)");
  // The failure does not dispose of the state. One more call on it succeeds, adds no new error
  // check here, and reports the walk as done.
  EXPECT_EQ(dbgrflds_list_dir_state(ctx(), st, &done), 1);
  EXPECT_EQ(done, 1);
}

TEST_F(Dir, WorkingDirectory) {
  char here[445];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  char old[445];
  // On entry len is the size of the buffer, on return the length of the old path without its
  // terminator, so it is set again before each call.
  size_t len = sizeof old;
  sdbgrfsd_set_directory(ctx(), repo.tmp().c_str(), old, &len);
  EXPECT_STREQ(old, here);
  EXPECT_EQ(len, strlen(here));
  char now[445];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), repo.tmp());
  std::string errs;
  len = sizeof old;
  // The function returns no status: a failure is raised as an error and lands in the second
  // lambda, which copies the text while the stack still holds it.
  kge_protect(repo.gp(), [&] { sdbgrfsd_set_directory(ctx(), "/no/such/dir", old, &len); },
              [&](int) { errs = kge_stack_text(repo.gp()); });
  // Clears the caught error, so that it does not stay on the stack for later calls.
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(errs, "48150");
  len = sizeof old;
  // The working directory belongs to the whole process, so it is put back for the tests that run
  // after this one.
  sdbgrfsd_set_directory(ctx(), here, old, &len);
}

}  // namespace
