// The file layer's debug driver: each sub-command on a temporary home, its
// report and its effect on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "selftest/dbgrfd.h"
#include "repository/repo_env.h"
#include "support/printcap.h"

namespace fs = std::filesystem;

namespace {

std::string g_out;
constexpr auto capture = qt::print_into<&g_out, int, dbgc>;

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0);
    fs::create_directories(thome + "/log");
    fs::create_directories(thome + "/work");
    fs::create_directories(tmpd);
  }
  dbgc *ctx() { return repo.ctx(); }
  // Runs DEBUG hds w1 [w2 [w3]]; the output, and the errors it left in err.
  std::string run(const char *w1, const char *w2 = nullptr, const char *w3 = nullptr,
                  int want = 1) {
    g_out.clear();
    const char *words[4] = {"hds", w1, w2, w3};
    EXPECT_EQ(dbgrfd_debug_words(ctx(), words, capture), want) << g_out;
    err = repo.take_errors();
    if (want == 1) {
      EXPECT_EQ(err, "") << w1;
    }
    return g_out;
  }
  std::string home() { return repo.home(); }
  std::string trc(const std::string &n) { return home() + "/trace/" + n; }
  rt::Repo repo;
  std::string thome = repo.tmp() + "/talvek";
  rt::Env env{"TALVEK_HOME", thome.c_str()};
  rt::Env sid{"TALVEK_SID", "dbgrfdsid"};
  // The shared temporary directory the driver makes its own directory in.
  std::string tmpd = repo.tmp() + "/shared";
  rt::Env tmpenv{"TMPDIR", tmpd.c_str()};
  std::string err;
};

TEST_F(Driver, InvalidInput) {
  for (const char *w : {static_cast<const char *>(nullptr), "nosuch", "writealert", "relative",
                        "hvdhomevalid", "setcwd"})
    EXPECT_EQ(run(w), "INVALID debug hds input\n") << (w ? w : "(none)");
  struct {
    const char *w1, *w2, *line;
  } invalid[] = {
      {"block", nullptr, "Invalid block option\n"},   {"stream", "bogus", "Invalid stream option\n"},
      {"trunc", nullptr, "Invalid Trunc option\n"},   {"bfile", "x", "Invalid bfile option\n"},
      {"fullpath", "x", "Invalid fullpath action\n"}, {"convstr", nullptr, "Invalid convstr action\n"},
      {"getpath", "x", "Invalid getpath action\n"},   {"listdir", "x", "Invalid listdir action\n"},
      {"clhome", "x", "Invalid clhome action\n"},     {"perms", "x", "Invalid permissions action\n"},
  };
  for (auto &c : invalid) {
    std::string o = run(c.w1, c.w2);
    ASSERT_GE(o.size(), strlen(c.line)) << c.w1;
    EXPECT_EQ(o.substr(o.size() - strlen(c.line)), c.line) << c.w1;
  }
}

// The device-full action never fills the user's disk: its 128 KiB blocks
// are above what the block layer takes (the open fails with 27035), and
// its writes stop after a bounded count in any case.
TEST_F(Driver, BlockErrorLeavesTheDiskAlone) {
  ASSERT_NE(run("block", "create").find("Success - block create\n"), std::string::npos);
  std::string file;
  for (auto &e : fs::recursive_directory_iterator(home()))
    if (e.path().filename().string().rfind("dbgrfd_block", 0) == 0) file = e.path();
  ASSERT_FALSE(file.empty());
  uintmax_t before = fs::file_size(file);
  std::string out = run("block", "error", nullptr, 0);
  EXPECT_NE(err.find("27035"), std::string::npos) << err;
  EXPECT_EQ(out.find("Failure after"), std::string::npos) << out;
  EXPECT_EQ(fs::file_size(file), before);
}

TEST_F(Driver, StreamLifecycle) {
  std::string f = trc("dbgrfd_stream.trc");
  std::string o = run("stream", "append");
  EXPECT_EQ(o, "HVD Stream Access on: " + home() + "/trace, dbgrfd_stream.trc\n"
               "HVD Stream Access on: " + f + "\nSuccess - stream append\n");
  std::string data = "Hello World\nEmployee #1, Debug hds stream line\n";
  EXPECT_EQ(qt::read_file(f), data);

  o = run("stream", "read");
  EXPECT_NE(o.find("Here is the output:\nOutput Buffer: 0, Hello Wo\nOutput Buffer: 0, " +
                   data.substr(8) + "\nError with reading the file: 48102\nSuccess - stream read\n"),
            std::string::npos)
      << o;
  o = run("stream", "seek");
  EXPECT_NE(o.find("Current position: 10\nHere is the output:\nOutput Buffer: " + data.substr(10) +
                   "\nAfter Read position: " + std::to_string(data.size()) +
                   "\nError with reading the file: 48102\nAfter Read position2: " +
                   std::to_string(data.size()) + "\nFinished - stream seek\n"),
            std::string::npos)
      << o;
  EXPECT_NE(run("stream", "size").find("The size of the file is: " + std::to_string(data.size()) +
                                       "\nSuccess - stream size\n"),
            std::string::npos);

  // Refusals: their error is the result.
  o = run("stream", "wrong", nullptr, 0);
  EXPECT_NE(o.find("Error with reading the file: 481"), std::string::npos) << o;
  EXPECT_NE(err.find("48134"), std::string::npos) << err;
  run("stream", "chkopen", nullptr, 0);
  EXPECT_NE(err.find("48133"), std::string::npos) << err;

  run("copyfile");
  EXPECT_EQ(qt::read_file(home() + "/metadata/dbgrfd_copy.hms"), data);
  EXPECT_NE(run("perms", "readonly").find("Success - perms readonly"), std::string::npos);
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms(0664));
  run("perms", "nullp", nullptr, 0);
  EXPECT_NE(err.find("48142"), std::string::npos) << err;

  EXPECT_NE(run("stream", "remove").find("Success - stream remove"), std::string::npos);
  EXPECT_FALSE(fs::exists(f));
  run("stream", "remove", nullptr, 0);  // the first, strict removal fails now
  EXPECT_NE(err.find("48119"), std::string::npos) << err;
  run("stream", "size", nullptr, 0);
  EXPECT_NE(err.find("48120"), std::string::npos) << err;
}

TEST_F(Driver, TruncAndMove) {
  run("trunc", "nocreate", nullptr, 0);
  EXPECT_NE(err, "");
  EXPECT_NE(run("trunc", "create").find("Success - trunc create\n"), std::string::npos);
  EXPECT_EQ(qt::read_file(trc("truncfile.trc")), "Truncate File, create");
  run("trunc", "nocreate");
  EXPECT_EQ(qt::read_file(trc("truncfile.trc")), "Truncate File, nocreate");
  run("trunc", "error", nullptr, 0);
  EXPECT_NE(err.find("48112"), std::string::npos) << err;
  EXPECT_NE(run("movefile").find("Success - move file\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(trc("truncfile.trc")));
  EXPECT_EQ(qt::read_file(home() + "/alert/truncfile2.xml"), "Truncate File, nocreate");
}

TEST_F(Driver, BfileCycles) {
  std::string o = run("bfile", "svctype");
  EXPECT_NE(o.find("Bfile #1 - Name: <HVD_HOME>/incident/inc123/dbgrfd_bfile.trc#200\n"
                   "Bfile #1 - Comp Size: 43, Full Size: 48\n"
                   "Filehdl #2: " + home() + "/incident/inc123, dbgrfd_bfile.trc, 200\n"
                   "Bfile #3 - Name: <HVD_HOME>/incident/inc123/dbgrfd_bfile.trc#200\n"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("Success - bfile svctype\n"), std::string::npos);
  EXPECT_EQ(o.find("Invalid dbgrfstb"), std::string::npos);

  // A home outside the context's own base does not come back from its text.
  o = run("bfile", "svctype_alt", nullptr, 0);
  EXPECT_NE(o.find("Name: <HVD_HOME>/trace/trc123/dbgrfd_bfile.trc!" + tmpd + "/dbgrfd."),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("/diag/kalvo/a1/a2#200\n"), std::string::npos) << o;
  EXPECT_EQ(o.find("Filehdl #2"), std::string::npos) << o;
  EXPECT_NE(err.find("48107"), std::string::npos) << err;
  EXPECT_NE(run("bfile", "clntaddr").find("<HVD_HOME>/dbgrfd_dir/subdir/dbgrfd_bfile.trc#200"),
            std::string::npos);
  EXPECT_NE(run("bfile", "fullpath_1").find("Success - bfile fullpath_1"), std::string::npos);
  // A reference outside every home does not come back from its text.
  o = run("bfile", "fullpath", nullptr, 0);
  EXPECT_NE(o.find("Bfile #1 - Name: " + tmpd + "/dbgrfd."), std::string::npos) << o;
  EXPECT_NE(o.find("/dbgrfd/dir1/dir2/dbgrfd_bfile.trc#200"), std::string::npos) << o;
  EXPECT_NE(err.find("48107"), std::string::npos) << err;

  o = run("bfilenull");
  EXPECT_EQ(o,
            "Bfile #1 - Name: <bfile_null>#0\nBfile #1 - Comp Size: 12, Full Size: 15\n"
            "Filehdl #2, Null FileHdl - 3030392048\n"
            "Bfile #3 - Name: <bfile_null>#0\nBfile #3 - Comp Size: 12, Full Size: 15\n"
            "Filehdl #4, Null FileHdl - 3030392048\nSuccess - bfilenull\n");
  EXPECT_EQ(run("nullvals"), "Success - nullvals\n");
}

// The lstat of a path as far as a write would change it; "" when absent.
std::string lstat_state(const std::string &p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Names outside the home are made in a directory of the run's own, never
// under a fixed name in a shared directory another user could plant.
TEST_F(Driver, NamesOutsideTheHomeLiveInAPrivateDirectoryOfTheRun) {
  // The old fixed names in /tmp: looked at only, never written by the test.
  const std::vector<std::string> fixed = {"/tmp/dbgrfd_fullpath.txt", "/tmp/dbgrfd_fil3.txt",
                                          "/tmp/diag", "/tmp/dbgrfd"};
  std::vector<std::string> before;
  for (const std::string &f : fixed) before.push_back(lstat_state(f));
  // Planted at the old names in the shared directory the driver uses now:
  // a file and a link to a file of the planter's.
  std::string precious = repo.tmp() + "/precious";
  std::ofstream(precious) << "mine\n";
  std::ofstream(tmpd + "/dbgrfd_fil3.txt") << "planted\n";
  ASSERT_EQ(symlink(precious.c_str(), (tmpd + "/dbgrfd_fullpath.txt").c_str()), 0);
  fs::create_directories(tmpd + "/diag/kalvo/a1/a2");
  fs::create_directories(tmpd + "/dbgrfd/dir1/dir2");

  struct Case {
    const char *w1, *w2;
    int want;
    const char *file;  // the name the action uses in its directory
  } cases[] = {
      {"fullpath", "absolute", 1, "/dbgrfd_fullpath.txt"},
      {"convstr", "absolute", 1, "/dbgrfd_fil3.txt"},
      {"bfile", "svctype_alt", 0, "/diag/kalvo/a1/a2"},
      {"bfile", "fullpath", 0, "/dbgrfd/dir1/dir2/dbgrfd_bfile.trc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.w1) + " " + c.w2);
    std::string o = run(c.w1, c.w2, nullptr, c.want);
    // The run's directory: <TMPDIR>/dbgrfd.XXXXXX, gone when the run ends.
    std::string prefix = tmpd + "/dbgrfd.";
    size_t at = o.find(prefix);
    ASSERT_NE(at, std::string::npos) << o;
    std::string priv = o.substr(at, prefix.size() + 6);
    EXPECT_NE(o.find(priv + c.file), std::string::npos) << o;
    EXPECT_FALSE(fs::exists(fs::symlink_status(priv))) << priv;
  }
  for (size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(lstat_state(fixed[i]), before[i]) << fixed[i];
  EXPECT_EQ(qt::read_file(precious), "mine\n");
  EXPECT_TRUE(fs::is_symlink(tmpd + "/dbgrfd_fullpath.txt"));
  EXPECT_EQ(qt::read_file(tmpd + "/dbgrfd_fil3.txt"), "planted\n");
  EXPECT_TRUE(fs::is_empty(tmpd + "/diag/kalvo/a1/a2"));
  EXPECT_TRUE(fs::is_empty(tmpd + "/dbgrfd/dir1/dir2"));
  // Nothing else is left behind in the shared directory.
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(tmpd)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dbgrfd", "dbgrfd_fil3.txt", "dbgrfd_fullpath.txt", "diag"}));
}

TEST_F(Driver, PathsAndStrings) {
  std::string o = run("getpath", "hvdhome");
  EXPECT_NE(o.find("Path: <HVD_HOME>/trace\nFile: dbgrfd_stream.trc\n"), std::string::npos) << o;
  o = run("getpath", "hvdbase");
  EXPECT_NE(o.find("Path: <HVD_BASE>/diag/kalvo/db/db1/trace\n"), std::string::npos) << o;
  o = run("getpath", "full");
  EXPECT_NE(o.find("Path: " + home() + "/trace\n"), std::string::npos) << o;
  o = run("getpath", "basehome");
  EXPECT_NE(o.find("File: zmwfile1.zmw\n"), std::string::npos) << o;

  o = run("convstr", "relative");
  EXPECT_NE(o.find("Input String: <HVD_HOME>/alert/fil1.txt\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home() + "/alert/fil1.txt"));
  run("convstr", "thome");
  EXPECT_EQ(qt::read_file(thome + "/log/fil2.txt"), "Convert String Information:\n");
  run("convstr", "toolong", nullptr, 0);
  EXPECT_NE(err.find("48125(2,760,526)"), std::string::npos) << err;

  run("fullpath", "relative");
  EXPECT_EQ(qt::read_file(home() + "/alert/dbgrfd_fullpath.txt"), "Full Path Information:\n");
  run("hm");
  EXPECT_EQ(qt::read_file(home() + "/hm/hm_file.hm"), "Health Monitor Information:\n");
  run("incident");
  run("incident");  // the directory exists the second time: passed over
  EXPECT_EQ(qt::read_file(home() + "/incident/inc12345/incfile.inc"),
            "Incident Information:\nIncident Information:\n");
  // The location's file is made in the shared temporary directory; the
  // driver takes it back, so runs do not pile files up there.
  std::string loc = run("temploc");
  EXPECT_NE(loc.find("Success - temploc"), std::string::npos);
  size_t on = loc.find("temploc on: "), comma = loc.find(", ", on), eol = loc.find('\n', on);
  ASSERT_TRUE(on != std::string::npos && comma < eol) << loc;
  std::string made = loc.substr(on + 12, comma - on - 12) + "/" + loc.substr(comma + 2, eol - comma - 2);
  EXPECT_NE(made.find("_temp_"), std::string::npos) << made;
  EXPECT_FALSE(fs::exists(made)) << made;
}

TEST_F(Driver, DirectoriesAndHomes) {
  EXPECT_EQ(run("createdir"), "Success - createdir\n");
  EXPECT_TRUE(fs::is_directory(home() + "/newdir"));
  run("createdir", nullptr, nullptr, 0);
  EXPECT_NE(err.find("48136"), std::string::npos) << err;
  std::ofstream(home() + "/newdir/x") << "x";
  run("removedir", nullptr, nullptr, 0);
  EXPECT_TRUE(fs::exists(home() + "/newdir"));
  EXPECT_EQ(run("removedir", "recursive"), "Success - removedir\n");
  EXPECT_FALSE(fs::exists(home() + "/newdir"));
  EXPECT_EQ(run("removedir", "ignore"), "Success - removedir\n");

  std::ofstream(trc("only.trc")) << "";
  std::string o = run("listdir", "tracedir");
  EXPECT_NE(o.find("DirEnt Name: only.trc\nDirEnt Type: File\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Success - listdir tracedir"), std::string::npos);

  EXPECT_EQ(run("hvdhomevalid", home().c_str()), "Valid HVD Home - " + home() + "\n");
  EXPECT_EQ(run("hvdhomevalid", "/nonexistent"), "Invalid HVD Home - /nonexistent\n");
  EXPECT_EQ(run("listhomes"), "diag/kalvo/db/db1\n");
  fs::create_directories(thome + "/log/b/diag/kalvo/p/i/trace");
  EXPECT_EQ(run("listhomes", "b"), "diag/kalvo/p/i\n");
  EXPECT_NE(run("hvdid").find("hvd id - "), std::string::npos);
  o = run("hvdhomebuild");
  EXPECT_EQ(o.rfind("build hvd home - " + thome + "/work/diag/dakrun/", 0), 0u) << o;
}

TEST_F(Driver, LocksAndOpenFiles) {
  EXPECT_EQ(run("lock"), "Success - lock\n");
  EXPECT_FALSE(fs::exists(home() + "/lck/LF_0_0.lck"));
  EXPECT_TRUE(fs::exists(home() + "/lck/LF_1_2.lck"));
  EXPECT_EQ(run("open_locks"),
            "Testing Number of Open Locks\nNum Open Locks: 0\nNum Open Locks: 1\nNum Open Locks: 2\n"
            "Num Open Locks: 3\nNum Open Locks: 2\nNum Open Locks: 1\nNum Open Locks: 0\n"
            "Success - open_locks\n");
  // Files the context keeps open (its trace file and metadata file) are
  // not the command's: it closes what it opened.
  uint32_t before = dbgrfnof_num_open_files(ctx(), 6);
  std::string o = run("open_files");
  EXPECT_NE(o.find("Num Open Files: 0\nNum Open Files: 1\nNum Open Files: 2\nNum Open Files: 3\n"),
            std::string::npos) << o;
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 6), before);
  run("clearerror", "yes", nullptr, 0);
  EXPECT_EQ(err, "48138");
}

TEST_F(Driver, ClientHomeSelection) {
  run("stream", "append");
  EXPECT_NE(run("clhome", "default").find("Output Buffer: Hello World"), std::string::npos);
  EXPECT_NE(run("clhome", "seta").find("Success - clhome seta"), std::string::npos);
  // The client home does not exist: the read's open fails and is raised.
  std::string o = run("clhome", "client", nullptr, 0);
  EXPECT_NE(o.find("clhome client on: /non-exist/"), std::string::npos) << o;
  EXPECT_NE(err.find("48121"), std::string::npos) << err;
  run("clhome", "default");
  EXPECT_NE(run("clhome", "unseta").find("Success - clhome unseta"), std::string::npos);
}

TEST_F(Driver, PrivateContexts) {
  std::string o = run("deferinit", "kalvo", "trace");
  EXPECT_NE(o.find("Start Deferred Init Test\nDeferred dbgc_init_all() Success\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Finished Deferred Init Test\n"), std::string::npos) << o;
  o = run("clientinit", nullptr, repo.tmp().c_str());
  EXPECT_NE(o.find("Start Client Init Test\n"), std::string::npos);
  EXPECT_NE(o.find("Finished Client Init Test\n"), std::string::npos) << o;
  EXPECT_NE(o.find("HVD Base: "), std::string::npos) << o;
}

constexpr auto capture_gp = qt::print_into<&g_out, int, kgsmp>;

// The two private-context tests as entries of their own print through the
// context's output; without the statement reader linked in they run with
// no words (the defaults: product type 8, no action; no base directory).
TEST_F(Driver, PrivateContextEntries) {
  dbgc_printf_fn saved = ctx()->printf_out;
  ctx()->printf_out = capture_gp;
  struct Case {
    int (*entry)(dbgc *, dbgvgstmt *);
    std::vector<const char *> lines;
  } cases[] = {
      {dbgrfd_test_defer_init,
       {"Start Deferred Init Test\n", "Deferred dbgc_init_all() Success\n",
        "Error: directory does not exist after (none) action\n", "Finished Deferred Init Test\n"}},
      {dbgrfd_test_client_init, {"Start Client Init Test\n", "HVD Base: ", "Finished Client Init Test\n"}},
  };
  for (const Case &c : cases) {
    g_out.clear();
    EXPECT_EQ(c.entry(ctx(), nullptr), 1);
    EXPECT_EQ(repo.take_errors(), "");
    size_t at = 0;
    for (const char *l : c.lines) {
      size_t f = g_out.find(l, at);
      EXPECT_NE(f, std::string::npos) << l << " in\n" << g_out;
      if (f != std::string::npos) at = f;
    }
  }
  ctx()->printf_out = saved;
}

}  // namespace
