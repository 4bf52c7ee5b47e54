// File locations: setters, name rules, extensions, generated and temporary
// names, marker files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "diag/home/dbgrf.h"
#include "platform/runtime/slrt.h"
#include "repository/repo_env.h"

namespace {

// The fixture has no SetUp check, so a repository that failed to open shows first in
// ContextIsReady; the other tests on this fixture use ctx() without looking at rc().
class Loc : public ::testing::Test {
 protected:
  rt::Repo repo;
  dbgc *ctx() { return repo.ctx(); }
  // Turns a location into the physical path that the tests compare. A failed call is reported but
  // does not end the test, and buf starts empty so there is still text to return.
  std::string phys(const fileloc &fl) {
    char buf[600] = "";
    EXPECT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0), 1)
        << repo.take_errors();
    return buf;
  }
};

TEST_F(Loc, ContextIsReady) { ASSERT_EQ(repo.rc(), 0); }

// File names against their fields: what fits, what is refused and with
// which errors on the stack.
TEST_F(Loc, FileNameRulesAndErrors) {
  struct Case {
    int setter;            // 0 name with service, 1 name with extension, 2 full name
    std::string name;
    int ok;
    std::string errors;
  };
  // The lengths sit on each side of the limits: 64 characters fit a plain name and 65 do not,
  // while a full name takes 68 but not 69.
  std::string n64(64, 'a'), n65(65, 'a'), n68(68, 'b'), n69(69, 'b');
  // A name that is too long leaves two errors, the length error 48125 and then 48177 with the
  // name. A slash or an empty name breaks no length limit, so 48177 stands alone.
  const Case cases[] = {
      {0, n64, 1, ""},
      {0, n65, 0, "48125(1,65,65) 48177(" + n65 + ")"},
      {1, n64, 1, ""},
      {1, n65, 0, "48125(1,65,65) 48177(" + n65 + ")"},
      {2, n68, 1, ""},
      {2, n69, 0, "48125(1,69,69) 48177(" + n69 + ")"},
      {0, "a/b", 0, "48177(a/b)"},
      {2, "/abs", 0, "48177(/abs)"},
      {0, "", 0, "48177()"},
      {0, "alert.log", 1, ""},
  };
  for (const Case &c : cases) {
    fileinfo fi{};
    int r = c.setter == 0   ? dbgrfsfn_set_fileinfo_namesvc(ctx(), &fi, 1, c.name.c_str())
            : c.setter == 1 ? dbgrfsfe_set_fileinfo_fileext(ctx(), &fi, 2, c.name.c_str())
                            : dbgrfsff_set_fileinfo_fullname(ctx(), &fi, c.name.c_str());
    EXPECT_EQ(r, c.ok) << c.name;
    // The whole stack text is compared, and taking it must also empty it: the 64-character
    // extension row expects no errors right after the 65-character row has failed.
    EXPECT_EQ(repo.take_errors(), c.errors) << c.name;
  }
}

TEST_F(Loc, ValidityAndParentReferences) {
  // The test is wider than a ".." path component: "..x" and "a..b/c" count as well. Dots inside a
  // name pass when no slash follows them, as in "a..b" and "x/y..z".
  const std::pair<const char *, int> parent[] = {
      {"..x", 1}, {"a/../b", 1}, {"x/..", 1}, {"a..b/c", 1}, {"a..b", 0}, {"x/y..z", 0}, {"abc", 0}};
  for (auto &[name, want] : parent) EXPECT_EQ(sdbgrf_parent_dir(name), want) << name;
  const std::pair<const char *, int> valid[] = {
      {"#NULL#", 1}, {"a..b", 1}, {"..x", 0}, {"a/b", 0}, {"a\\b", 0}, {"x.trc", 1}};
  for (auto &[name, want] : valid) {
    slerc rec;
    // A stale code is planted so that a valid name proves the call resets the record to 0 instead
    // of leaving it untouched.
    rec.slercoer = 99;
    EXPECT_EQ(sdbgrfivf_is_valid_filename(ctx(), &rec, name), want) << name;
    EXPECT_EQ(rec.slercoer, want ? 0 : 48934) << name;
  }
}

// Sub-directory names come from outside data: each must be a plain name
// of at most 30 characters.
TEST_F(Loc, SubdirectoryNames) {
  std::string n30(30, 'd'), n31(31, 'd');
  struct Case {
    // Says how many of the names are used. With 1, a null second name does no harm; with 2, the
    // same null is refused.
    uint32_t count;
    const char *d1, *d2;
    int ok;
  } cases[] = {
      {1, n30.c_str(), nullptr, 1}, {1, n31.c_str(), nullptr, 0}, {2, "a", nullptr, 0},
      {1, "..", nullptr, 0},        {1, "a/b", nullptr, 0},       {1, "", nullptr, 0},
      {2, "a", "b", 1},             {6, "a", "b", 0},
  };
  for (const Case &c : cases) {
    pathinfo pi{};
    EXPECT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(ctx(), &pi, 3, c.count, c.d1, c.d2, "c", "d",
                                                    "e", nullptr),
              c.ok)
        << c.count << " " << (c.d1 ? c.d1 : "null");
    EXPECT_EQ(repo.take_errors(), c.ok ? "" : "48138");
  }
  pathinfo pi{};
  // With no address and no names, the path comes out as the home directory itself.
  ASSERT_EQ(dbgrfspc_set_pathinfo_clntaddralt(ctx(), &pi, 0, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr),
            1);
  char buf[445];
  ASSERT_EQ(dbgrfgpp_get_pathinfo_pathname(ctx(), &pi, buf, sizeof buf, 1, 0, 0), 1);
  EXPECT_EQ(std::string(buf), repo.home());
}

TEST_F(Loc, AlternateHomeText) {
  pathinfo pi{};
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, "<HVD_HOME>/trace", "/x/diag/kalvo/db/db1"), 1);
  EXPECT_STREQ(pi.text, "<HVD_HOME>/trace!/x/diag/kalvo/db/db1");
  // The relative path has 16 characters and the "!" sits at offset 16, so the alternate home
  // starts at 17.
  EXPECT_EQ(pi.altoff, 17);
  EXPECT_EQ(pi.kind, uint32_t(DBGRF_PI_FULL));
  char buf[445];
  ASSERT_EQ(dbgrfgpp_get_pathinfo_pathname(ctx(), &pi, buf, sizeof buf, 1, 0, 0), 1) << repo.take_errors();
  // The placeholder is replaced by the alternate home stored in the text, not by the home of the
  // context.
  EXPECT_STREQ(buf, "/x/diag/kalvo/db/db1/trace");

  // An alternate home is only accepted with a path that starts at the placeholder; an absolute
  // path has nothing for it to replace.
  EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, "/abs/trace", "/x/diag/kalvo/db/db1"), 0);
  EXPECT_EQ(repo.take_errors(), "48001(dbgrfspa_set_pathinfo_fullpathalt_rel)");
  std::string longalt(450, 'a');
  EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, "<HVD_HOME>/x", longalt.c_str()), 0);
  // The length counts both parts and the separator: 12 + 1 + 450 = 463, above the 455 characters
  // that the text holds.
  EXPECT_EQ(repo.take_errors(), "48001(dbgrfspa_set_pathinfo_fullpathalt_len,463)");

  // Without an alternate home a long path is cut silently.
  std::string longpath(500, 'p');
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, longpath.c_str(), nullptr), 1);
  EXPECT_EQ(strlen(pi.text), 455u);
  EXPECT_EQ(pi.altoff, -1);
}

TEST_F(Loc, ExtensionsAppendedTestedAndRemoved) {
  char buf[69];
  // Either trailing number can select the extension: 1 in the first place gives .trc, 18 in the
  // second gives .tmp. The name alert.log keeps its own ending although a code is passed.
  sdbgrfaf_append_fileext(ctx(), buf, sizeof buf, "alert.log", 0, 1);
  EXPECT_STREQ(buf, "alert.log");
  sdbgrfaf_append_fileext(ctx(), buf, sizeof buf, "x", 1, 0);
  EXPECT_STREQ(buf, "x.trc");
  sdbgrfaf_append_fileext(ctx(), buf, sizeof buf, "x", 0, 18);
  EXPECT_STREQ(buf, "x.tmp");
  std::string errs;
  // This failure is raised, not returned, so the call runs under kge_protect, and the handler
  // copies the stack text before kgeres_where is called.
  int err = kge_protect(repo.gp(), [&] { sdbgrfaf_append_fileext(ctx(), buf, sizeof buf, "x", 8, 0); },
                        [&](int) { errs = kge_stack_text(repo.gp()); });
  kgeres_where(repo.gp(), "test");
  EXPECT_NE(err, 0);
  EXPECT_EQ(errs, "48001(sdbgrfaf:1,0)");

  fileloc fl{};
  ASSERT_EQ(dbgrfsfn_set_fileinfo_namesvc(ctx(), &fl.file, 1, "x"), 1);
  EXPECT_EQ(dbgrfcfe_check_fileloc_ext(ctx(), &fl, 1), 1);
  EXPECT_EQ(dbgrfcfe_check_fileloc_ext(ctx(), &fl, 2), 0);
  // Here the name brings its own extension, and the check for code 1 matches the .trc in it. In
  // the case before, .trc followed from the service number.
  ASSERT_EQ(dbgrfsfe_set_fileinfo_fileext(ctx(), &fl.file, 3, "x.trc"), 1);
  EXPECT_EQ(dbgrfcfe_check_fileloc_ext(ctx(), &fl, 1), 1);
  ASSERT_EQ(dbgrfsfe_set_fileinfo_fileext(ctx(), &fl.file, 1, "x"), 1);
  EXPECT_EQ(dbgrfcfe_check_fileloc_ext(ctx(), &fl, 1), 1);
  EXPECT_EQ(dbgrfcfe_check_fileloc_ext(ctx(), &fl, 2), 0);
  // For a full name the text after the last dot decides, so "a.b.xml" matches code 2 and a name
  // without a dot does not.
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, "a.b.xml"), 1);
  EXPECT_EQ(dbgrfcfe_check_fileloc_ext(ctx(), &fl, 2), 1);
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, "noext"), 1);
  EXPECT_EQ(dbgrfcfe_check_fileloc_ext(ctx(), &fl, 2), 0);

  struct Rm {
    const char *name;
    uint32_t ext;
    const char *kept;
    // Removal needs an exact, case-sensitive match and a name with no further dot, so "a.b.trc"
    // stays whole. When nothing is removed, the name is still copied to the buffer.
    int removed;
  } rms[] = {{"a.trc", 1, "a", 1}, {"a.b.trc", 1, "a.b.trc", 0}, {"a.TRC", 1, "a.TRC", 0}, {"a", 0, "a", 0}};
  for (const Rm &r : rms) {
    EXPECT_EQ(sdbgrfrf_remove_fileext(ctx(), r.name, r.ext, buf, sizeof buf), r.removed) << r.name;
    EXPECT_STREQ(buf, r.kept);
  }
}

// The clock counts nanoseconds, while generated names carry whole seconds, so this value appears
// in them as 1700000000.
uint64_t fixed_clock() { return 1700000000ull * 1000000000ull; }

TEST_F(Loc, GeneratedNames) {
  slrt_clock_fn old = slrt_set_clock(SLRT_CLOCK_REALTIME, fixed_clock);
  fileinfo fi{};
  ASSERT_EQ(dbgrfsfg_set_fileinfo_genname(ctx(), &fi, 18, "temp", DBGRF_GEN_TIME), 1);
  EXPECT_STREQ(fi.fullname, "db1_temp_1700000000.tmp");
  // The prefix is cut to 10 characters, "averylongp", and without the time flag the name has no
  // seconds part.
  ASSERT_EQ(dbgrfsfg_set_fileinfo_genname(ctx(), &fi, 1, "averylongprefix", 0), 1);
  EXPECT_STREQ(fi.prefix, "averylongp");
  EXPECT_STREQ(fi.fullname, "db1_averylongp.trc");
  slrt_set_clock(SLRT_CLOCK_REALTIME, old);
}

// The temporary directory is shared: a name planted there first (here a
// link to a file of ours) is neither followed nor reused.
TEST(LocTemp, TemporaryFilesAreMadeExclusively) {
  // The process id keeps names of parallel test runs apart in the shared directory. With process
  // 123 the planted name is /var/tmp/qt123_temp_1700000000.tmp.
  std::string inst = "qt" + std::to_string(getpid());
  rt::RepoOpts o;
  o.instid = inst.c_str();
  rt::Repo repo(o);
  ASSERT_EQ(repo.rc(), 0);
  slrt_clock_fn old = slrt_set_clock(SLRT_CLOCK_REALTIME, fixed_clock);
  std::string planted = "/var/tmp/" + inst + "_temp_1700000000.tmp";
  std::string target = repo.tmp() + "/target";
  // The link dangles on purpose: an open that followed it would create the target, which the check
  // below would then find.
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);

  fileloc a{}, b{};
  ASSERT_EQ(dbgrfbft_build_fileloc_temp(repo.ctx(), &a), 1) << repo.take_errors();
  // The clock still stands at the same second, so the time alone cannot tell the second name from
  // the first.
  ASSERT_EQ(dbgrfbft_build_fileloc_temp(repo.ctx(), &b), 1) << repo.take_errors();
  slrt_set_clock(SLRT_CLOCK_REALTIME, old);
  EXPECT_FALSE(qt::exists(target));
  EXPECT_STREQ(a.path.text, "/var/tmp");
  EXPECT_EQ(a.file.kind, uint32_t(DBGRF_FI_GEN));
  EXPECT_STRNE(a.file.fullname, b.file.fullname);
  for (const fileloc *f : {&a, &b}) {
    std::string p = std::string("/var/tmp/") + f->file.fullname;
    EXPECT_NE(p, planted);
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report a regular file behind
    // it.
    ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(p.c_str());
  }
  unlink(planted.c_str());
}

TEST_F(Loc, MarkerFiles) {
  fileloc fl{};
  ASSERT_EQ(dbgrfaif_hvd_internal_fileloc(ctx(), &fl), 1);
  EXPECT_EQ(phys(fl), repo.home() + "/metadata/HVD_INTERNAL.mif");
  fileloc m{};
  ASSERT_EQ(dbgrfamfi_hvdci_magic_fileloc_i(ctx(), repo.base().c_str(), &m), 1);
  EXPECT_EQ(phys(m), repo.base() + "/diag/hvdci_dir.mif");
  std::string big(450, 'z');
  // The base is too long to take the diag directory, so building the location fails and the error
  // names both parts.
  EXPECT_EQ(dbgrfamfi_hvdci_magic_fileloc_i(ctx(), big.c_str(), &m), 0);
  EXPECT_EQ(repo.take_errors(), "7411 48163(dbgrfamfi_1," + big + ",diag)");
  rt::Env home("TALVEK_HOME", repo.tmp().c_str());
  ASSERT_EQ(dbgrfamf_hvdci_magic_fileloc(ctx(), &m), 1);
  // The location keeps "?" unexpanded; it becomes the TALVEK_HOME directory only when the physical
  // path is built, so the variable must still be set then.
  EXPECT_STREQ(m.path.text, "?/log/diag");
  EXPECT_EQ(phys(m), repo.tmp() + "/log/diag/hvdci_dir.mif");
}

TEST_F(Loc, WholeLocationSetters) {
  fileloc fl{};
  dbgrf_set_fileloc_namesvc0(&fl, 1, "n", nullptr);
  EXPECT_EQ(phys(fl), repo.home() + "/trace/n.trc");
  ASSERT_EQ(dbgrfsflnd_set_fileloc_namesvcdir(ctx(), &fl, 3, "f", 2, "incdir_1", "ua", nullptr, nullptr,
                                              nullptr),
            1);
  EXPECT_EQ(phys(fl), repo.home() + "/incident/incdir_1/ua/f.inc");
  // Setting the directory part leaves the file part alone.
  ASSERT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(ctx(), &fl.path, 7, 0, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr),
            1);
  // The directory now comes from service 7, but the extension stays .inc because the file part was
  // set with service 3.
  EXPECT_EQ(phys(fl), repo.home() + "/incpkg/f.inc");
  fileloc null{};
  // Zero initialisation would leave 0 here, whereas -1 is the value that stands for no alternate
  // home.
  null.path.altoff = -1;
  dbgrfspn_set_pathinfo_nulldir(ctx(), &null.path);
  EXPECT_EQ(phys(null), "./#NULL#");
}

}  // namespace
