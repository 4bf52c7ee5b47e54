// Package directories and file names: descriptors turned into locations of
// the packaging service directory of a temporary home.
#include <sys/stat.h>

#include "diag/home/dbgrf.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

class PkgNames : public pkt::SelHomeTest {
 protected:
  // A package with the given name and last sequence.
  uint64_t make(const std::string &name, uint32_t last) {
    dbgpm_pkgrec r = pkt::pkg(name);
    EXPECT_EQ(run_call([&] { dbgpmInsertPkg(ctx(), &r); }), "");
    r.last_sequence = last;
    EXPECT_EQ(run_call([&] { dbgpmUpdatePkg(ctx(), &r); }), "");
    return r.package_id;
  }
  std::string dir(dbgpm_fname fn) {
    pathinfo pi;
    char buf[513] = "";
    std::string e = run_call([&] {
      dbgpmGetDirName(ctx(), &fn, &pi);
      if (!dbgrfgpp_get_pathinfo_pathname(ctx(), &pi, buf, sizeof buf, 1, 0, 0)) kgerse(ctx()->gp);
    });
    return e.empty() ? std::string(buf) : "error " + e;
  }
  std::string file(dbgpm_fname fn) {
    char buf[DBGPM_ARCHNAME_SIZE] = "";
    std::string e = run_call([&] { dbgpmGetFileName(ctx(), &fn, nullptr, buf); });
    return e.empty() ? std::string(buf) : "error " + e;
  }
  std::string svc() { return home() + "/incpkg"; }
};

dbgpm_fname desc(uint32_t dirkind, uint32_t filekind, uint64_t pkgid, uint32_t seq, uint32_t mode = 0,
                 uint32_t nodir = 0) {
  dbgpm_fname fn{};
  fn.dirkind = dirkind;
  fn.filekind = filekind;
  fn.pkgid = pkgid;
  fn.seq = seq;
  fn.archmode = mode;
  fn.nodir = nodir;
  return fn;
}

}  // namespace

TEST_F(PkgNames, DescriptorsNameTheirDirectories) {
  uint64_t p = make("mypkg", 2);
  std::string pd = svc() + "/pkg_" + std::to_string(p);
  EXPECT_EQ(dir(desc(DBGPM_DIR_SEQ, 0, p, 0)), pd + "/seq_3") << "sequence 0 is the next one";
  EXPECT_EQ(dir(desc(DBGPM_DIR_SEQ, 0, p, 5)), pd + "/seq_5");
  EXPECT_EQ(dir(desc(DBGPM_DIR_EXPORT, 0, p, 0)), pd + "/seq_0/export") << "the next-sequence rule is kind 3 only";
  EXPECT_EQ(dir(desc(DBGPM_DIR_PKG, 0, p, 0)), pd);
  EXPECT_EQ(dir(desc(DBGPM_DIR_SVC, 0, 0, 0)), svc());
  EXPECT_EQ(dir(desc(DBGPM_DIR_BASE, 0, 0, 0)), base());
  // Unsigned sequences: never printed negative.
  EXPECT_EQ(dir(desc(DBGPM_DIR_SEQ, 0, p, 2147483648u)), pd + "/seq_2147483648");
  EXPECT_EQ(dir(desc(DBGPM_DIR_SEQ, 0, p, 5, 0, 1)), ".") << "the current directory";
  EXPECT_NE(dir(desc(9, 0, p, 5)).find("dbgpmGetDirName_1"), std::string::npos);
}

TEST_F(PkgNames, FileKindsGiveTheirNames) {
  uint64_t p = make("mypkg", 2);
  uint64_t q = make("other", 0);
  struct Case {
    dbgpm_fname fn;
    std::string name;
  } cases[] = {
      {desc(0, 1, p, 2, 1), "mypkg_INC_2.zip"},
      {desc(0, 1, p, 2, 0), "mypkg_COM_2.zip"},
      {desc(0, 1, p, 0, 0), "mypkg_COM_3.zip"},
      {desc(3, 2, q, 0), "manifest_" + std::to_string(q) + "_1.xml"},
      {desc(3, 7, q, 4), "manifest_" + std::to_string(q) + "_4.html"},
      {desc(3, 8, q, 4), "manifest_" + std::to_string(q) + "_4.txt"},
      {desc(3, 3, q, 4), "metadata.xml"},
      {desc(3, 4, q, 4), "config.xml"},
      {desc(2, 5, q, 0), "yrb_guid.txt"},
      {desc(6, 6, 0, 0), "manifest.xsl"},
      {desc(3, 9, q, 1), "unpack.log"},
      {desc(3, 10, q, 1), "finalize.log"},
  };
  for (const Case &c : cases) EXPECT_EQ(file(c.fn), c.name);
  EXPECT_NE(file(desc(0, 1, p, 2, 2)).find("dbgpmGetFileName_2"), std::string::npos);
  EXPECT_NE(file(desc(0, 11, p, 2)).find("dbgpmGetFileName_3"), std::string::npos);
  // An archive name past the file layer's 68 characters is refused.
  uint64_t l = make(std::string(70, 'x'), 0);
  EXPECT_NE(file(desc(0, 1, l, 1)).find("48125"), std::string::npos);
  uint64_t m = make(std::string(58, 'y'), 0);
  EXPECT_EQ(file(desc(0, 1, m, 1)), std::string(58, 'y') + "_COM_1.zip");
  // The fileinfo form: the name as written.
  fileinfo fi;
  dbgpm_fname fn = desc(3, 3, q, 1);
  ASSERT_EQ(run_call([&] { dbgpmGetFileName(ctx(), &fn, &fi, nullptr); }), "");
  EXPECT_STREQ(fi.fullname, "metadata.xml");
}

TEST_F(PkgNames, BuildersAndDirectoryCreation) {
  uint64_t p = make("mypkg", 0);
  dbgpm_fname fn;
  dbgpmSetupNameManifest(ctx(), &fn, p, 2, DBGPM_FILE_MANIFEST_HTML, 0);
  EXPECT_EQ(fn.dirkind, 3u);
  EXPECT_EQ(fn.filekind, 7u);
  dbgpmSetupNameExport(ctx(), &fn, p, 1, 0);
  EXPECT_EQ(fn.dirkind, 5u);
  EXPECT_EQ(fn.filekind, 0u);
  dbgpmSetupNameArchive(ctx(), &fn, p, 1, 1);
  EXPECT_EQ(fn.dirkind, 0u);
  EXPECT_EQ(fn.filekind, 1u);
  EXPECT_EQ(fn.archmode, 1u);
  dbgpmSetupNameGuid(ctx(), &fn, p, 0);
  EXPECT_EQ(fn.dirkind, 2u);
  EXPECT_EQ(fn.filekind, 5u);

  pathinfo pi;
  std::string pd = svc() + "/pkg_" + std::to_string(p);
  struct stat st;
  // The sequence directory needs its package directory first.
  EXPECT_NE(run_call([&] { dbgpmCreateDirectory(ctx(), DBGPM_DIR_SEQ, p, 1, nullptr, &pi); }), "");
  ASSERT_EQ(run_call([&] { dbgpmCreateDirectory(ctx(), DBGPM_DIR_PKG, p, 0, nullptr, &pi); }), "");
  ASSERT_EQ(run_call([&] { dbgpmCreateDirectory(ctx(), DBGPM_DIR_SEQ, p, 1, nullptr, &pi); }), "");
  ASSERT_EQ(run_call([&] { dbgpmCreateDirectory(ctx(), DBGPM_DIR_EXPORT, p, 1, nullptr, &pi); }), "");
  ASSERT_EQ(run_call([&] { dbgpmCreateDirectory(ctx(), DBGPM_DIR_SEQ, p, 1, nullptr, &pi); }), "")
      << "an existing directory is fine";
  ASSERT_EQ(stat((pd + "/seq_1/export").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  std::string prod;
  ASSERT_EQ(run_call([&] { prod = dbgpmGetProdName(ctx()); }), "");
  EXPECT_EQ(prod, "kalvo");
}

TEST_F(PkgNames, SmallFilesReadUpToTheirLength) {
  uint64_t p = make("mypkg", 0);
  pathinfo pi;
  ASSERT_EQ(run_call([&] {
              dbgpmCreateDirectory(ctx(), DBGPM_DIR_PKG, p, 0, nullptr, &pi);
              dbgpmCreateDirectory(ctx(), DBGPM_DIR_SEQ, p, 1, nullptr, &pi);
            }),
            "");
  dbgpm_fname fn;
  dbgpmSetupNameConfig(ctx(), &fn, p, 1, 0);
  char buf[200];
  memset(buf, 'z', sizeof buf);
  uint32_t len = 32;
  ASSERT_EQ(run_call([&] { dbgpmReadZmwFile(ctx(), &fn, buf, &len); }), "");
  EXPECT_EQ(len, 0u) << "a missing file is empty";
  EXPECT_EQ(buf[0], 0);

  std::string content;
  for (int i = 0; i < 100; ++i) content += char('a' + i % 26);
  std::string path = svc() + "/pkg_" + std::to_string(p) + "/seq_1/config.xml";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  len = 32;
  ASSERT_EQ(run_call([&] { dbgpmReadZmwFile(ctx(), &fn, buf, &len); }), "");
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(std::string(buf), content.substr(0, 32));
  len = 150;
  ASSERT_EQ(run_call([&] { dbgpmReadZmwFile(ctx(), &fn, buf, &len); }), "");
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(std::string(buf), content);
}
