// The home iterator over bases and other directories, its depth rules and
// close, and the home test on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/home/dbgrfah.h"
#include "repository/repo_env.h"

namespace fs = std::filesystem;

namespace {

class HomeIter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0); }
  dbgc *ctx() { return repo.ctx(); }
  // A home: <base>/diag/<type>/<id>/<inst> with one service directory.
  static std::string home(const std::string &base, const std::string &rel,
                          const char *svc = "trace") {
    std::string h = base + "/diag/" + rel;
    fs::create_directories(h + "/" + svc);
    return h;
  }
  static void marker(const std::string &base) {
    fs::create_directories(base + "/diag");
    std::ofstream(base + "/diag/hvdci_dir.mif") << "x";
  }
  // Every home the iterator yields from start (null: the default base), as
  // paths relative to their base.
  std::vector<std::string> homes(const std::string *start) {
    pathinfo pi;
    memset(&pi, 0, sizeof pi);
    if (start) {
      EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, start->c_str(), nullptr), 1);
    }
    dbgrf_ahictx *it = nullptr;
    EXPECT_EQ(dbgrfahio_hvdhome_iterator_open(ctx(), start ? &pi : nullptr, &it), 1)
        << repo.take_errors();
    std::vector<std::string> out;
    if (!it) return out;
    for (int i = 0; i < 50; ++i) {
      hvdhome h;
      int done = -1;
      EXPECT_EQ(dbgrfahif_hvdhome_iterator_fetch(ctx(), it, &h, &done), 1) << repo.take_errors();
      if (done) break;
      out.push_back(h.relpath);
    }
    // Done stays done.
    hvdhome h;
    int done = 0;
    EXPECT_EQ(dbgrfahif_hvdhome_iterator_fetch(ctx(), it, &h, &done), 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(dbgrfahic_hvdhome_iterator_close(ctx(), &it), 1);
    EXPECT_EQ(it, nullptr);
    return out;
  }
  rt::Repo repo;
};

TEST_F(HomeIter, BaseWithMarkerYieldsEachHomeOnceInWalkOrder) {
  std::string b = repo.tmp() + "/b2";
  marker(b);
  home(b, "kalvo/A/1");
  home(b, "kalvo/B/2", "incident");
  home(b, "kalvo/B/3");
  fs::create_directories(b + "/diag/kalvo/C/4/notasvc");  // no service directory
  fs::create_directories(b + "/diag/kalvo/D/5/x/y");      // too deep to count
  std::vector<std::string> got = homes(&b);
  std::vector<std::string> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"diag/kalvo/A/1", "diag/kalvo/B/2",
                                              "diag/kalvo/B/3"}));
  // Depth first: the homes of one product id come together.
  auto pos = [&](const std::string &s) { return std::find(got.begin(), got.end(), s) - got.begin(); };
  EXPECT_EQ(std::abs(pos("diag/kalvo/B/2") - pos("diag/kalvo/B/3")), 1);
}

TEST_F(HomeIter, DefaultBaseIsTheCurrentHomesBase) {
  home(repo.base(), "kalvo/other/o1");
  std::vector<std::string> got = homes(nullptr);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"diag/kalvo/db/db1", "diag/kalvo/other/o1"}));
}

TEST_F(HomeIter, HomeItselfYieldsOnlyItself) {
  std::string b = repo.tmp() + "/b3";
  std::string h = home(b, "kalvo/A/1");
  home(b, "kalvo/A/1/trace/deeper");
  EXPECT_EQ(homes(&h), (std::vector<std::string>{"diag/kalvo/A/1"}));
}

TEST_F(HomeIter, NonBaseStopsAtTheDepthOfTheFirstHome) {
  // Started at <b>/diag: product ids at depth 1, homes at depth 2; a
  // home-shaped directory one level deeper under another tree is skipped.
  std::string b = repo.tmp() + "/b4";
  home(b, "kalvo/A/1");
  home(b, "kalvo/A/2");
  std::string start = b + "/diag";
  std::vector<std::string> got = homes(&start);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"diag/kalvo/A/1", "diag/kalvo/A/2"}));

  // Started above diag (no marker): the walk looks one level deeper.
  std::vector<std::string> above = homes(&b);
  std::sort(above.begin(), above.end());
  EXPECT_EQ(above, got);
}

TEST_F(HomeIter, ValidHomeTest) {
  std::string b = repo.tmp() + "/b5";
  std::string good = home(b, "kalvo/A/1", "metadata");
  fs::create_directories(b + "/diag/kalvo/A/2");
  fs::create_directories(repo.tmp() + "/x/y/z/trace");  // not <base>/diag/<type>/<id>/<inst>
  struct {
    std::string path;
    int write;
    int want;
  } cases[] = {
      {good, 0, 1},
      {good, 1, 1},
      {b + "/diag/kalvo/A/2", 0, 0},
      {b + "/diag/kalvo/A", 0, 0},
      {repo.tmp() + "/x/y/z", 0, 0},
      {repo.tmp() + "/missing", 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dbgrfivah_is_valid_hvdhome(ctx(), c.path.c_str(), c.write), c.want);
    EXPECT_EQ(repo.take_errors(), "");
  }
  // A read-only home is valid for reading only: the check reads the
  // owner's mode bits, which hold for root too.
  fs::permissions(good, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(dbgrfivah_is_valid_hvdhome(ctx(), good.c_str(), 0), 1);
  EXPECT_EQ(dbgrfivah_is_valid_hvdhome(ctx(), good.c_str(), 1), 0);
  fs::permissions(good, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(HomeIter, CloseAfterFirstFetchAndNullClose) {
  std::string b = repo.tmp() + "/b6";
  marker(b);
  home(b, "kalvo/A/1");
  home(b, "kalvo/A/2");
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, b.c_str(), nullptr), 1);
  dbgrf_ahictx *it = nullptr;
  ASSERT_EQ(dbgrfahio_hvdhome_iterator_open(ctx(), &pi, &it), 1);
  hvdhome h;
  int done = 1;
  ASSERT_EQ(dbgrfahif_hvdhome_iterator_fetch(ctx(), it, &h, &done), 1);
  EXPECT_EQ(done, 0);
  EXPECT_NE(it->walk, nullptr);
  EXPECT_EQ(dbgrfahic_hvdhome_iterator_close(ctx(), &it), 1);
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(dbgrfahic_hvdhome_iterator_close(ctx(), &it), 1);
  // The walk's open directory streams were closed with it.
  int fds = 0;
  for (auto &e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string().rfind(b, 0) == 0) ++fds;
  }
  EXPECT_EQ(fds, 0);
}

TEST_F(HomeIter, OpenOnMissingDirectoryFailsCleanly) {
  std::string m = repo.tmp() + "/nothing/here";
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, m.c_str(), nullptr), 1);
  dbgrf_ahictx *it = nullptr;
  ASSERT_EQ(dbgrfahio_hvdhome_iterator_open(ctx(), &pi, &it), 1);
  hvdhome h;
  int done = 0;
  // The walk cannot read the start: the fetch fails and the iterator is done.
  EXPECT_EQ(dbgrfahif_hvdhome_iterator_fetch(ctx(), it, &h, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_NE(repo.take_errors().find("48118"), std::string::npos);
  EXPECT_EQ(dbgrfahif_hvdhome_iterator_fetch(ctx(), it, &h, &done), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(dbgrfahic_hvdhome_iterator_close(ctx(), &it), 1);
}

}  // namespace
