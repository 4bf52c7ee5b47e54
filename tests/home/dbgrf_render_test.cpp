// Rendering of locations into physical and logical paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "diag/home/dbgrf.h"
#include "home/home_env.h"
#include "repository/repo_env.h"

namespace {

class Render : public ht::PathTest {
 protected:
  // Renders with the OS half; "ERR<code>" on failure, "UNTOUCHED" when the
  // buffer keeps its previous content.
  std::string render(const pathinfo &pi, int form, uint32_t flags = 0, size_t size = 445) {
    char buf[445];
    strcpy(buf, "UNTOUCHED");
    slerc rec;
    if (!sdbgrfcvp_convert_pathinfo(ctx(), &rec, &pi, buf, size, form, 0, flags))
      return "ERR" + std::to_string(rec.slercoer);
    return buf;
  }
};

TEST_F(Render, FormsAgainstTheHome) {
  ASSERT_EQ(repo.rc(), 0);
  pathinfo svc{}, hrel{};
  ASSERT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(ctx(), &svc, 1, 1, "x", nullptr, nullptr, nullptr,
                                                  nullptr, nullptr),
            1);
  ASSERT_EQ(dbgrfspc_set_pathinfo_clntaddr(ctx(), &hrel, 2, "trace", "x", nullptr, nullptr, nullptr), 1);
  pathinfo fp = full("<HVD_HOME>/trace/y");
  const std::string h = repo.home();
  struct Row {
    int form;
    uint32_t flags;
    std::string kind1, kind3;
  } rows[] = {
      {1, 0, h + "/trace/x", h + "/trace/y"},
      {2, 0, "<HVD_HOME>/trace/x", "<HVD_HOME>/trace/y"},
      {3, 0, "<HVD_BASE>/diag/kalvo/db/db1/trace/x", "<HVD_BASE>/diag/kalvo/db/db1/trace/y"},
      {3, DBGRF_RF_RELATIVE, "diag/kalvo/db/db1/trace/x", "diag/kalvo/db/db1/trace/y"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(render(svc, r.form, r.flags), r.kind1) << r.form << "/" << r.flags;
    EXPECT_EQ(render(hrel, r.form, r.flags), r.kind1) << r.form << "/" << r.flags;
    EXPECT_EQ(render(fp, r.form, r.flags), r.kind3) << r.form << "/" << r.flags;
  }
  // The physical path of a full path under the home renders back to its
  // logical forms.
  pathinfo p = full(h + "/trace/y");
  EXPECT_EQ(render(p, 2), "<HVD_HOME>/trace/y");
  EXPECT_EQ(render(p, 3), "<HVD_BASE>/diag/kalvo/db/db1/trace/y");
  EXPECT_EQ(render(p, 3, DBGRF_RF_RELATIVE), "diag/kalvo/db/db1/trace/y");
}

TEST_F(Render, FullPathEdges) {
  const std::string h = repo.home();
  char cwd[445];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  rt::Env x("QT_REPO_X", "/e/../f");
  rt::Env y("QT_REPO_Y", "/from/env");
  struct Case {
    std::string path;
    int form;
    uint32_t flags;
    std::string want;
  } cases[] = {
      {h, 2, 0, "<HVD_HOME>"},
      {h, 2, DBGRF_RF_RELATIVE, "UNTOUCHED"},
      {h + "x/y", 2, 0, h + "x/y"},
      {"<HVD_HOME>/trace/y", 2, 0, "<HVD_HOME>/trace/y"},
      {"<HVD_BASE>/x/y", 3, DBGRF_RF_RELATIVE, "x/y"},
      {"<HVD_BASE>", 3, DBGRF_RF_RELATIVE, "UNTOUCHED"},
      {"<HVD_BASE>/x", 1, 0, repo.base() + "/x"},
      {"<HVD_HOMEx/y", 1, 0, std::string(cwd) + "/<HVD_HOMEx/y"},
      {"/a/b///", 1, 0, "/a/b"},
      {"/", 1, 0, "/"},
      {".", 1, 0, cwd},
      {"a/b", 1, 0, std::string(cwd) + "/a/b"},
      {"+x", 1, 0, "+x"},
      {"/a//b/./c", 1, 0, "/a/b/c"},
      {"/a/../b", 1, 0, "ERR48175"},
      {"$QT_REPO_X/g", 1, 0, "ERR48175"},
      {"$QT_REPO_Y/g", 1, 0, "/from/env/g"},
      {"$QT_REPO_UNSET/g", 1, 0, "ERR7217"},
  };
  for (const Case &c : cases) EXPECT_EQ(render(full(c.path), c.form, c.flags), c.want) << c.path;
}

// A path read back from stored data is only taken in its logical form or
// as a plain name, and nothing in it is expanded.
TEST_F(Render, StoredPathsAreNotExpanded) {
  rt::Env y("QT_REPO_Y", "/from/env");
  EXPECT_EQ(render(full("/etc/passwd"), 1, DBGRF_RF_STORED), "ERR48175");
  EXPECT_EQ(render(full("a/b"), 1, DBGRF_RF_STORED), "ERR48175");
  EXPECT_EQ(render(full("<HVD_HOME>/trace/$QT_REPO_Y"), 1, DBGRF_RF_STORED),
            repo.home() + "/trace/$QT_REPO_Y");
  EXPECT_EQ(render(full("<HVD_HOME>/trace/../../x"), 1, DBGRF_RF_STORED), "ERR48175");
  // A full path carried with an alternate home is stored data as well.
  pathinfo pi{};
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, "<HVD_HOME>/t/$QT_REPO_Y", "/o/diag/kalvo/p/i"), 1);
  EXPECT_EQ(render(pi, 1), "/o/diag/kalvo/p/i/t/$QT_REPO_Y");
}

TEST_F(Render, FixedKindsAndMissingHome) {
  pathinfo null{}, cwd{};
  null.altoff = -1;
  dbgrfspn_set_pathinfo_nulldir(ctx(), &cwd);
  for (int form : {1, 2, 3}) {
    EXPECT_EQ(render(null, form), "#NULL#");
    EXPECT_EQ(render(cwd, form), ".");
  }
  // A zero-filled directory part names an empty alternate home.
  pathinfo zero{};
  std::string errs;
  int err = kge_protect(repo.gp(), [&] { render(zero, 1); }, [&](int) { errs = kge_stack_text(repo.gp()); });
  kgeres_where(repo.gp(), "test");
  EXPECT_NE(err, 0);
  EXPECT_NE(errs.find("7202"), std::string::npos) << errs;

  uint32_t saved = repo.hvd()->flags;
  repo.hvd()->flags &= ~uint32_t(DBGR_F_READY);
  EXPECT_EQ(render(null, 1), "ERR48168");
  EXPECT_EQ(render(cwd, 1), "ERR48168");
  char buf[445];
  EXPECT_EQ(dbgrfgpp_get_pathinfo_pathname(ctx(), &cwd, buf, sizeof buf, 1, 0, 0), 0);
  EXPECT_EQ(repo.take_errors(), "48168");
  repo.hvd()->flags = saved;

  // A null location renders as #NULL#/#NULL#.
  fileloc fl{};
  fl.path.altoff = -1;
  slerc rec;
  ASSERT_EQ(sdbgrfcfpf_convert_fileloc_pfname(ctx(), &rec, &fl, buf, sizeof buf, 1, 0, 0), 1);
  EXPECT_STREQ(buf, "#NULL#/#NULL#");
}

TEST_F(Render, JoinsThatDoNotFit) {
  pathinfo svc{};
  ASSERT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(ctx(), &svc, 1, 1, "sub", nullptr, nullptr, nullptr,
                                                  nullptr, nullptr),
            1);
  size_t hl = repo.home().size();
  EXPECT_EQ(render(svc, 1, 0, hl + 7), "ERR7411");
  EXPECT_EQ(render(svc, 1, 0, hl + 11), repo.home() + "/trace/sub");
  pathinfo longp = full("/" + std::string(444, 'q'));
  std::string errs;
  kge_protect(repo.gp(), [&] { render(longp, 1); }, [&](int) { errs = kge_stack_text(repo.gp()); });
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(errs, "48001(sdbgrfcvp_4)");
}

TEST_F(Render, OsHelpers) {
  char buf[445];
  slos os;
  slosClear(&os);
  EXPECT_EQ(sdbgrfutmp_get_tmp_dir(&os, buf, 9), 1);
  EXPECT_EQ(os.category_slos, -1);
  EXPECT_EQ(os.depinfo_slos, 48419u);
  EXPECT_STREQ(os.opname_slos, "buffer too small");
  EXPECT_STREQ(os.otherinfo_slos, "/var/tmp/");
  slosClear(&os);
  EXPECT_EQ(sdbgrfutmp_get_tmp_dir(&os, buf, 10), 0);
  EXPECT_STREQ(buf, "/var/tmp");
  slosClear(&os);
  EXPECT_EQ(sdbgrfuhome_get_home_dir(&os, nullptr, 10), 1);
  EXPECT_STREQ(os.otherinfo_slos, "(!phome_dir || (szhome_dir_len <= 0))");
  {
    rt::Env home("HOME", nullptr);
    slosClear(&os);
    EXPECT_EQ(sdbgrfuhome_get_home_dir(&os, buf, sizeof buf), 1);
    EXPECT_STREQ(os.opname_slos, "HOME not set");
  }
  {
    rt::Env home("HOME", "/h/me");
    EXPECT_EQ(sdbgrfuhome_get_home_dir(&os, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/h/me");
  }

  sdbgrfalp_append_logical_dirpath(ctx(), buf, 5, "d", "n", 0);
  EXPECT_STREQ(buf, "d/n");
  sdbgrfalp_append_logical_dirpath(ctx(), buf, 3, "d", "n", 1);
  EXPECT_STREQ(buf, "d/");
  std::string errs;
  kge_protect(repo.gp(), [&] { sdbgrfalp_append_logical_dirpath(ctx(), buf, 4, "d", "n", 0); },
              [&](int) { errs = kge_stack_text(repo.gp()); });
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(errs, "48162(sdbgrfalp_1,4,4)");

  uint16_t len = 69;
  ASSERT_EQ(dbgrfcfl_convert_file_logical(ctx(), "ABC.TRC", 8, buf, &len), 1);
  EXPECT_STREQ(buf, "abc.trc");
  EXPECT_EQ(len, 7);
  len = 6;
  EXPECT_EQ(sdbgrfucpl_convert_path_logical(ctx(), "/a/b/", 6, buf, &len, 0), 4);
  EXPECT_STREQ(buf, "/a/b");
  len = 3;
  EXPECT_EQ(sdbgrfucpl_convert_path_logical(ctx(), "/a/b/", 6, buf, &len, 0), 0);
  EXPECT_EQ(len, 0);

  EXPECT_EQ(sdbgrfcpp_check_path_prefix("/b/diag", "/b/diag", 7), 1);
  EXPECT_EQ(sdbgrfcpp_check_path_prefix("/b/diag/x", "/b/diag", 7), 1);
  EXPECT_EQ(sdbgrfcpp_check_path_prefix("/b/diagx", "/b/diag", 7), 0);
  EXPECT_EQ(sdbgrfcpp_check_path_prefix("<HVD_HOME>/x", "<HVD_HOME>", 10), 0);
}

TEST_F(Render, HomeMembershipAndGetters) {
  fileloc fl{};
  const std::string h = repo.home();
  struct Case {
    int kind;
    std::string text;
    int want;
  } cases[] = {
      {1, "", 1}, {2, "", 1}, {3, "<HVD_HOME>/x", 1}, {3, h + "/trace", 1},
      {3, h + "x", 0}, {3, "/elsewhere", 0}, {4, "", 0}, {0, "", 0},
  };
  for (const Case &c : cases) {
    memset(&fl, 0, sizeof fl);
    fl.path.kind = uint32_t(c.kind);
    fl.path.svc = 1;
    fl.path.altoff = -1;
    strcpy(fl.path.text, c.text.c_str());
    EXPECT_EQ(dbgrfiaf_is_hvdhome_fileloc(ctx(), &fl), c.want) << c.kind << " " << c.text;
  }
  // With an alternate home too.
  dbgrf_set_pathinfo_svctype0(&fl.path, 1, "/other/diag/kalvo/a/b");
  EXPECT_EQ(dbgrfiaf_is_hvdhome_fileloc(ctx(), &fl), 1);

  char buf[445];
  ASSERT_EQ(dbgrfgcdp_get_cdump_path(ctx(), buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), h + "/cdump");
  pathfile pf;
  ASSERT_EQ(dbgrfsfln_set_fileloc_namesvcalt(ctx(), &fl, 2, "log", nullptr), 1);
  EXPECT_EQ(std::string(dbgrfgpn_getloc_pathname(ctx(), &fl, &pf)), h + "/alert");
  EXPECT_STREQ(dbgrfgfn_getloc_filename(ctx(), &fl, &pf), "log.xml");
  fl.file.kind = 9;
  std::string errs;
  kge_protect(repo.gp(), [&] { dbgrfgfn_getloc_filename(ctx(), &fl, &pf); },
              [&](int) { errs = kge_stack_text(repo.gp()); });
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(errs, "");  // the getter clears what its framed call kept
  EXPECT_EQ(dbgrfgfn_getloc_filename(ctx(), &fl, &pf), nullptr);
  EXPECT_EQ(repo.take_errors(), "");

  uint16_t len = 445;
  ASSERT_EQ(dbgrfcpl_convert_path_logical(ctx(), "<HVD_HOME>/Trace/", 17, buf, &len, 1), 1);
  EXPECT_EQ(std::string(buf), [&] {
    std::string s = h + "/trace";
    for (char &c : s) c = char(tolower(c));
    return s;
  }());
}

}  // namespace
