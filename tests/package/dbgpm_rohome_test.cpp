// The read-only home of the packaging debug setting, problem-key checks,
// the package-file read by file handle and the current-directory paths.
#include <unistd.h>

#include <cstdlib>

#include "diag/home/dbgrfr.h"
#include "diag/home/dbgrfs.h"
#include "pkg_env.h"

using pkt::PkgTest;

using pkt::RoSetting;

TEST_F(PkgTest, ReadOnlyHomeSettingIsReadAsTheInterpreterHandsItDown) {
  // The second argument of RoSetting comes back as the read-only home and the third as the base;
  // the optional last one switches the setting on or off.
  EXPECT_EQ(dbgpmReadOnlyHome(ctx()), nullptr);  // no interpreter
  {
    // The braces end this object before the next RoSetting is made, so the setting that is off
    // cannot overlap the one that is on.
    RoSetting env("/h/ro", "/b", 0);
    EXPECT_EQ(dbgpmReadOnlyHome(ctx()), nullptr);  // setting off
  }
  RoSetting env("/h/ro", "/b");
  ASSERT_NE(dbgpmReadOnlyHome(ctx()), nullptr);
  EXPECT_STREQ(dbgpmReadOnlyHome(ctx()), "/h/ro");
  EXPECT_STREQ(dbgpmReadOnlyBase(ctx()), "/b");
}

// Each value counts only when it is not empty and its zero byte lies
// within the size handed down.
TEST_F(PkgTest, ReadOnlyHomeSettingTakesOnlyValuesEndedWithinIt) {
  // The values are built with an explicit length so that zero bytes inside them survive. In the
  // six bytes of the first row, bytes 0 to 2 are the home and 3 to 5 the base. In the five-byte
  // row the base lacks its zero byte within the size, so only the home counts. An empty home
  // leaves the base unread as well.
  struct Case {
    std::string values;
    const char *home, *base;  // null: none
  } cases[] = {
      {std::string("/h\0/b\0", 6), "/h", "/b"},
      {std::string("\0/b\0", 4), nullptr, nullptr},
      {std::string("/h\0\0", 4), "/h", nullptr},
      {std::string("/h\0/b", 5), "/h", nullptr},
      {std::string("/h", 2), nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    uint32_t flags = DBGPM_RO_HOME_SET;
    // A std::string keeps a zero byte just behind its data, so in the last row, "/h" with size 2,
    // a zero does follow the text. It lies outside the size handed down and must not count.
    dbgpmSetReadOnlySetting(&flags, reinterpret_cast<const uint8_t *>(c.values.data()), c.values.size());
    const char *home = dbgpmReadOnlyHome(ctx()), *base = dbgpmReadOnlyBase(ctx());
    // Nulls and a zero size take the place of flags and the row's bytes, so that no address of
    // this round's locals stays handed down.
    dbgpmSetReadOnlySetting(nullptr, nullptr, 0);
    // A null is turned into a word first, because building a std::string from a null pointer is
    // undefined.
    EXPECT_EQ(home ? std::string(home) : "(none)", c.home ? c.home : "(none)");
    EXPECT_EQ(base ? std::string(base) : "(none)", c.base ? c.base : "(none)");
  }
}

// One package row and one history row go into the current home before the setting is switched on.
// Reading both under the setting then shows which home each relation is looked for in, and the
// last read shows that the package row was in the current home throughout.
TEST_F(PkgTest, ReadOnlyHomeTakesPackageRowsButNotTheHistory) {
  // A second home with the directories of the current one and no relations.
  std::string ro = repo.tmp() + "/rob/diag/kalvo/db/db1";
  // Running find inside the home yields relative names, so the same tree grows below the new path.
  // Only directories are made; a relation file there would let the package read succeed and defeat
  // the test.
  ASSERT_EQ(system(("cd '" + repo.home() + "' && find . -type d -exec mkdir -p '" + ro + "/{}' \\;").c_str()), 0);
  dbgpm_pkgrec p = pkt::pkg("here");
  // The insert fills in p.package_id, which the history row and the later reads depend on.
  ASSERT_EQ(run_call([&] { dbgpmInsertPkg(ctx(), &p); }), "");
  dbgpm_pkghistrec h{};
  h.package_id = p.package_id;
  h.sequence = 4;
  ASSERT_EQ(run_call([&] { dbgpmInsertPkgHist(ctx(), &h); }), "");
  dbgpm_pkgrec back;
  dbgpm_pkghistrec hb;
  int found = 0;
  {
    RoSetting env(ro, repo.tmp());
    // The package table is looked for in the read-only home, where it is
    // missing; the history still comes from the current home.
    EXPECT_NE(run_call([&] { dbgpmReadPkg(ctx(), p.package_id, &back); }), "");
    ASSERT_EQ(run_call([&] { found = dbgpmReadPkgHistLst(ctx(), p.package_id, &hb); }), "");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(hb.sequence, 4u);
    // Writing a package under the setting has to raise as well.
    EXPECT_NE(run_call([&] { dbgpmInsertPkg(ctx(), &p); }), "");
  }
  // The setting ended with the block above, so the same id is found again.
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkg(ctx(), p.package_id, &back); }), "");
  EXPECT_EQ(found, 1);
}

// The last argument picks the home that the path is measured against: 1 the read-only one, 0 the
// current one. Both are written with the same <HVD_HOME> prefix, so the result does not tell them
// apart. The trace files named here are never created.
TEST_F(PkgTest, ConvertPathToRelAltUsesTheReadOnlyHomeWhenAsked) {
  std::string ro = repo.tmp() + "/rohome";
  ASSERT_EQ(mkdir(ro.c_str(), 0700), 0);
  RoSetting env(ro, repo.tmp());
  char out[DBGPM_PATH_SIZE];
  ASSERT_EQ(run_call([&] { dbgpmConvertPathToRelAlt(ctx(), (ro + "/trace/x.trc").c_str(), out, 1); }), "");
  EXPECT_STREQ(out, "<HVD_HOME>/trace/x.trc");
  ASSERT_EQ(run_call([&] { dbgpmConvertPathToRelAlt(ctx(), (repo.home() + "/trace/y.trc").c_str(), out, 0); }),
            "");
  EXPECT_STREQ(out, "<HVD_HOME>/trace/y.trc");
  // A path of the current home is not inside the read-only home.
  EXPECT_NE(run_call([&] { dbgpmConvertPathToRelAlt(ctx(), (repo.home() + "/trace/y.trc").c_str(), out, 1); })
                .find("49424"),
            std::string::npos);
}

namespace {

class PkgKeys : public PkgTest {
 protected:
  void SetUp() override {
    PkgTest::SetUp();
    // Problems 10 "k-ten", 20 "k-twenty", 30 "k-thirty"; package 9 holds 10 and 20.
    const std::pair<uint64_t, const char *> prb[] = {{10, "k-ten"}, {20, "k-twenty"}, {30, "k-thirty"}};
    // The record is laid out by hand: the id in the first 8 bytes, the key text at offset 88
    // without a terminator, and its length as two bytes at offset 640. The offsets must agree with
    // the problem relation.
    for (auto [id, key] : prb) {
      alignas(8) uint8_t rec[DBGPM_PRBREC_SIZE] = {};
      memcpy(rec, &id, 8);
      uint16_t n = uint16_t(strlen(key));
      memcpy(rec + 88, key, n);
      memcpy(rec + 640, &n, 2);
      ASSERT_EQ(run_call([&] { dbgpmInsertAny(ctx(), 3, rec); }), "");
    }
    for (uint64_t p : {10, 20}) {
      // Package 9 gets incident 11 of problem 10 and incident 21 of problem 20. Problem 30 exists
      // but stays outside the package.
      dbgpm_pkgincrec r = pkt::pinc(9, p + 1, 0, 0, p);
      ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &r); }), "");
    }
  }
};

}  // namespace

TEST_F(PkgKeys, ProblemKeysExistAndBelongToThePackage) {
  alignas(8) uint8_t rec[DBGPM_PRBREC_SIZE];
  int found = 0;
  ASSERT_EQ(run_call([&] { found = dbgpmReadPrbByPkey(ctx(), "k-twenty", rec); }), "");
  ASSERT_EQ(found, 1);
  uint64_t id;
  memcpy(&id, rec, 8);
  EXPECT_EQ(id, 20u);
  // "k-t" begins all three stored keys, so finding nothing shows that the whole key must match.
  ASSERT_EQ(run_call([&] { found = dbgpmReadPrbByPkey(ctx(), "k-t", rec); }), "");
  EXPECT_EQ(found, 0);

  struct Case {
    std::vector<const char *> keys;
    const char *err;  // "" passes
  } keys[] = {
      {{"k-ten"}, ""},
      {{"nope"}, "49430(nope)"},
      {{"k-ten", "k-thirty"}, ""},
      {{"k-ten", "missing", "k-thirty"}, "49430(missing)"},
      {{"k-ten", "k-ten"}, "49430(k-ten)"},  // a repeat: the first key
      {{}, ""},
  };
  for (const Case &c : keys) {
    // An empty list passes a count of 0, and its data() may be null.
    std::string e = run_call([&] { dbgpmVerifyPkeys(ctx(), c.keys.data(), uint16_t(c.keys.size())); });
    if (*c.err)
      EXPECT_NE(e.find(c.err), std::string::npos) << e;
    else
      EXPECT_EQ(e, "");
  }
  // A key that exists but is not held is named in the error. With a repeated or unknown key there
  // is no such problem to name, so the argument stays empty.
  Case inpkg[] = {
      {{"k-ten", "k-twenty"}, ""},
      {{"k-thirty"}, "49432(k-thirty)"},                // none held: the first key
      {{"k-ten", "k-thirty"}, "49432(k-thirty)"},       // the key of the problem not held
      {{"k-ten", "k-ten"}, "49432()"},                  // every problem held, a key repeated
      {{"k-twenty", "nokey"}, "49432()"},
  };
  for (const Case &c : inpkg) {
    std::string e = run_call([&] { dbgpmVerifyPkeysPkg(ctx(), 9, c.keys.data(), uint16_t(c.keys.size())); });
    // The messages print c.keys[0], so each row of this table needs at least one key.
    if (*c.err)
      EXPECT_NE(e.find(c.err), std::string::npos) << c.keys[0] << ": " << e;
    else
      EXPECT_EQ(e, "") << c.keys[0];
  }
}

TEST_F(PkgTest, SubstrRemoveBaseAppendsTheRestBehindTheBase) {
  struct Case {
    const char *pre, *path, *base, *out;
  } cases[] = {
      {"", "/b/diag/x", "/b", "diag/x"},
      {"zip ", "/b/diag/x", "/b/", "zip diag/x"},
      {"", "/bx/diag", "/b", ""},  // a separator boundary
      {"", "/b", "/b", ""},
      {"", "/other/y", "/b", ""},
  };
  for (const Case &c : cases) {
    char out[DBGPM_PATH_SIZE];
    // The call appends to what the buffer already holds, so it must be a terminated string
    // beforehand. "zip " followed by "/b/diag/x" without "/b/" gives "zip diag/x".
    snprintf(out, sizeof out, "%s", c.pre);
    dbgpmSubstrRemoveBase(ctx(), c.path, c.base, out);
    EXPECT_STREQ(out, c.out) << c.path;
  }
}

TEST_F(PkgTest, StripSepAndCurrentDirectoryPaths) {
  char out[DBGPM_PATH_SIZE];
  std::string d = repo.tmp() + "/unp";
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(run_call([&] { dbgpmConvertPathStripSep(ctx(), (d + "///").c_str(), out, sizeof out); }), "");
  EXPECT_EQ(std::string(out), d);
  // The path would resolve to the existing directory, yet the ".." is refused rather than
  // resolved.
  EXPECT_NE(run_call([&] { dbgpmConvertPathStripSep(ctx(), (d + "/../unp").c_str(), out, sizeof out); })
                .find("48175"),
            std::string::npos);

  // The working directory belongs to the whole process. It is remembered here and restored before
  // the results are checked, because a failed ASSERT in between would return and leave later tests
  // in the trace directory.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string trace = repo.home() + "/trace";
  ASSERT_EQ(chdir(trace.c_str()), 0);
  std::string cur, file, longname(600, 'n');
  std::string e1 = run_call([&] {
    dbgpmGetCurrentPath(ctx(), out, sizeof out);
    // Both calls write to the same buffer, so the first result is copied out before the second
    // call.
    cur = out;
    dbgpmGetCwdFilepath(ctx(), "a.zip", out);
    file = out;
  });
  // A name of 600 characters is too long for the path. The error text also carries
  // dbgpGeneratePackage, although the function is called directly here.
  std::string e2 = run_call([&] { dbgpmGetCwdFilepath(ctx(), longname.c_str(), out); });
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(e1, "");
  EXPECT_EQ(cur, "<HVD_HOME>/trace");
  EXPECT_EQ(file, "<HVD_HOME>/trace/a.zip");
  EXPECT_NE(e2.find("48164"), std::string::npos) << e2;
  EXPECT_NE(e2.find("dbgpGeneratePackage"), std::string::npos) << e2;
}

TEST_F(PkgTest, PackageFileByFileHandle) {
  dbgpm_pkgfilerec r{5, 77, 2, 0};
  ASSERT_EQ(run_call([&] { dbgpmInsertPkgFile(ctx(), &r); }), "");
  filehdl fh;
  // The handle is only initialised and names no file, which is enough because the read is refused
  // whatever the handle holds.
  ASSERT_EQ(run_call([&] { dbgrfifh_init_filehdl(ctx(), &fh); }), "");
  dbgpm_pkgfilerec back;
  // The handle is compared with the numeric file_id column, a pairing the
  // record layer refuses; callers use the file-id read instead.
  EXPECT_NE(run_call([&] { dbgpmReadPkgFile(ctx(), 5, &fh, &back); }).find("48249"), std::string::npos);
  int found = 0;
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkgFileId(ctx(), 5, 77, &back); }), "");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(back.last_sequence, 2u);
}
