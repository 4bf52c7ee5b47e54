// Package paths: the logical home and base forms and the boundary checks,
// which resolve "..", "." and symbolic links before comparing.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "diag/repository/catalog/dbgripeach.h"
#include "diag/home/dbgrfr.h"
#include "pkg_env.h"

using pkt::PkgTest;
using Paths = pkt::SelHomeTest;

TEST_F(Paths, PathPrefixChecksStayInsideTheHomeAndBase) {
  std::string h = home(), b = base();
  ASSERT_EQ(mkdir((b + "/outside").c_str(), 0700), 0);
  ASSERT_EQ(symlink((b + "/outside").c_str(), (h + "/trace/escape").c_str()), 0);
  struct Case {
    std::string path;
    uint32_t homeflag;
    int in;
  } cases[] = {
      {h + "/trace/x.trc", 1, 1},
      {h, 1, 1},
      {"<HVD_HOME>", 1, 1},
      {"<HVD_HOME>/trace/x.trc", 1, 1},
      {"<HVD_HOMEX>/trace", 1, 0},           // not followed by "/" or the end
      {"<HVD_HOME>/../../../../etc", 1, 0},  // the text prefix alone would pass
      {h + "/../../../../../etc", 0, 0},
      {h + "/../../../../etc", 0, 1},        // the base itself
      {h + "/trace/../incpkg", 1, 1},
      {h + "/trace/escape/file", 1, 0},      // a link that leads out of the home
      {h + "x/trace", 1, 0},                 // a separator boundary
      {"<HVD_BASE>/outside", 0, 1},
      {"<HVD_BASE>/outside", 1, 0},
      {"<HVD_HOME>/x", 0, 1},
      {"/etc", 0, 0},
      {"relative/path", 1, 0},
  };
  for (const Case &c : cases) {
    int in = -1;
    ASSERT_EQ(run_call([&] { in = dbgpmCheckPathPrefix(ctx(), c.path.c_str(), c.homeflag); }), "") << c.path;
    EXPECT_EQ(in, c.in) << c.path << " home " << c.homeflag;
    std::string e = run_call([&] { dbgpmVerifyPathPrefix(ctx(), c.path.c_str(), c.homeflag); });
    if (c.in)
      EXPECT_EQ(e, "");
    else
      EXPECT_NE(e.find("49424(" + c.path + ")"), std::string::npos) << e;
  }
}

TEST_F(Paths, PathsConvertToTheHomeForm) {
  std::string h = home();
  struct Case {
    std::string path, rel;
  } cases[] = {
      {"<HVD_HOME>/trace/x.trc", "<HVD_HOME>/trace/x.trc"},
      {h + "/trace/x.trc", "<HVD_HOME>/trace/x.trc"},
      {"<HVD_BASE>/diag/kalvo/db/db1/trace/x.trc", "<HVD_HOME>/trace/x.trc"},
      {h + "/trace/../alert", "<HVD_HOME>/alert"},
      {h, "<HVD_HOME>"},
  };
  for (const Case &c : cases) {
    char out[DBGPM_PATH_SIZE] = "";
    ASSERT_EQ(run_call([&] { dbgpmConvertPathToRelAlt(ctx(), c.path.c_str(), out, 0); }), "") << c.path;
    EXPECT_EQ(std::string(out), c.rel);
  }
  char out[DBGPM_PATH_SIZE];
  EXPECT_NE(run_call([&] { dbgpmConvertPathToRelAlt(ctx(), "/etc/passwd", out, 0); }).find("49424"),
            std::string::npos);

  int yes = -1;
  ASSERT_EQ(run_call([&] { yes = dbgpmCheckPath(ctx(), "<HVD_HOME>/trace"); }), "");
  EXPECT_EQ(yes, 1);
  ASSERT_EQ(run_call([&] { yes = dbgpmCheckPath(ctx(), (h + "/nothere").c_str()); }), "");
  EXPECT_EQ(yes, 0);
  EXPECT_NE(run_call([&] { dbgpmVerifyPath(ctx(), "<HVD_HOME>/nothere"); }).find("49428(<HVD_HOME>/nothere)"),
            std::string::npos);
}

TEST_F(Paths, BaseRelativePathsAndFileChecks) {
  std::string h = home();
  char saved[DBGPM_PATH_SIZE];
  char before[DBGPM_PATH_SIZE];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  int yes = -1;
  ASSERT_EQ(run_call([&] { yes = dbgpmCheckPathFromBase(ctx(), "diag/kalvo/db/db1/trace", saved); }), "");
  EXPECT_EQ(yes, 1);
  EXPECT_STREQ(saved, before);
  char now[DBGPM_PATH_SIZE];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, before) << "the working directory is never changed";
  ASSERT_EQ(run_call([&] { yes = dbgpmCheckPathFromBase(ctx(), "diag/nothere", nullptr); }), "");
  EXPECT_EQ(yes, 0);
  char out[DBGPM_PATH_SIZE];
  ASSERT_EQ(run_call([&] { dbgpmConvertPathToAbs(ctx(), "diag/kalvo", out); }), "");
  EXPECT_STREQ(out, "diag/kalvo") << "valid relative to the base: kept";
  EXPECT_NE(run_call([&] { dbgpmConvertPathToAbs(ctx(), "no/such/dir", out); }).find("49428"), std::string::npos);

  std::string f = h + "/trace/x.trc";
  struct Case {
    std::string path;
    uint32_t access, dirflag;
    int ok;
  } cases[] = {
      {f, 0, 0, 0}, {f, 0, 1, 1},  // missing file in a writable directory
      {h + "/nodir/x", 0, 1, 0}, {h + "/trace", 0, 0, 0},  // a directory is no file
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run_call([&] { yes = dbgpmCheckFile(ctx(), c.path.c_str(), c.access, c.dirflag); }), "");
    EXPECT_EQ(yes, c.ok) << c.path << " " << c.dirflag;
  }
  FILE *fp = fopen(f.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  ASSERT_EQ(run_call([&] { yes = dbgpmCheckFile(ctx(), "<HVD_HOME>/trace/x.trc", 2, 0); }), "");
  EXPECT_EQ(yes, 1);
  ASSERT_EQ(symlink(f.c_str(), (h + "/trace/link.trc").c_str()), 0);
  ASSERT_EQ(run_call([&] { yes = dbgpmCheckFile(ctx(), (h + "/trace/link.trc").c_str(), 0, 0); }), "");
  EXPECT_EQ(yes, 0) << "a symbolic link is not taken";
  EXPECT_NE(run_call([&] { dbgpmVerifyFile(ctx(), "<HVD_HOME>/none", 0, 0); }).find("49427(<HVD_HOME>/none)"),
            std::string::npos);
}

// Within one ADD FILE the directory of sibling names is resolved once:
// a leaf that is itself a link out of the home is still refused after a
// plain sibling, as is a name under a linked directory.
TEST_F(Paths, NamesOfOneCallAreCheckedLeafByLeaf) {
  std::string h = home(), b = base();
  ASSERT_EQ(mkdir((b + "/outside").c_str(), 0700), 0);
  FILE *fp = fopen((b + "/outside/x.trc").c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  ASSERT_EQ(symlink((b + "/outside").c_str(), (h + "/trace/escape").c_str()), 0);
  ASSERT_EQ(symlink((b + "/outside/x.trc").c_str(), (h + "/trace/out.trc").c_str()), 0);
  for (const char *n : {"/trace/a.trc", "/trace/b.trc"}) {
    fp = fopen((h + n).c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
  }
  const char *had = getenv("TALVEK_HOME");
  std::string saved = had ? had : "";
  setenv("TALVEK_HOME", b.c_str(), 1);
  uint64_t id = 0;
  std::string made = rc(dbgpCreatePackage(ctx(), &id, 1));
  if (had)
    setenv("TALVEK_HOME", saved.c_str(), 1);
  else
    unsetenv("TALVEK_HOME");
  ASSERT_EQ(made, "");
  std::string a = h + "/trace/a.trc", bb = h + "/trace/./b.trc", out = h + "/trace/out.trc",
              esc = h + "/trace/escape/x.trc";
  // In one operation, in this order: each answer as if asked alone.
  struct Case {
    std::string path;
    int in;
  } cases[] = {{a, 1}, {out, 0}, {a, 1}, {esc, 0}, {bb, 1}, {h + "/trace/new.trc", 1}};
  ASSERT_EQ(run_call([&] {
              dbgpm_in_one_xaction(ctx(), [&] {
                for (const Case &c : cases) EXPECT_EQ(dbgpmCheckPathPrefix(ctx(), c.path.c_str(), 1), c.in) << c.path;
              });
            }),
            "");
  std::vector<const char *> bad = {a.c_str(), esc.c_str()}, good = {a.c_str(), bb.c_str()};
  EXPECT_NE(rc(dbgpAddFileNames(ctx(), id, bad.data(), 2)), "");
  ASSERT_EQ(rc(dbgpAddFileNames(ctx(), id, good.data(), 2)), "");
  // Both siblings are stored in the home form.
  std::vector<std::string> stored;
  ASSERT_EQ(run_call([&] {
              dbgrippred pred;
              dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
              alignas(8) dbgpm_filemdrec rec;
              dbgrip_each_row(ctx(), DBGPM_RID_FILEMD, &pred, &rec, [&] {
                char text[DBGRF_BFILE_BUF];
                dbgpmFileRefText(ctx(), &rec, text);
                stored.push_back(text);
                return false;
              });
            }),
            "");
  int siblings = 0;
  for (const std::string &s : stored) {
    EXPECT_EQ(s.find("outside"), std::string::npos) << s;
    if (s.find("trace/a.trc") != std::string::npos || s.find("trace/b.trc") != std::string::npos) ++siblings;
  }
  EXPECT_EQ(siblings, 2);
}
