// The archiver against the installed zip and unzip, and fixture programs
// standing in for them to answer every exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "diag/package/dbgpa.h"
#include "diag/home/dbgrf.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

void spit(const std::string &p, const std::string &text, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << text;
  chmod(p.c_str(), mode);
}
size_t lines_of(const std::string &s) {
  size_t n = 0;
  for (char ch : s) n += ch == '\n';
  return n;
}
bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}
std::string run(const std::string &cmd) {
  std::string out;
  FILE *f = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// PATH set to a directory of fixture programs for the length of a test.
class PathFront {
 public:
  explicit PathFront(const std::string &dir) : old_(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~PathFront() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class Archiver : public pkt::SelHomeTest {
 protected:
  void SetUp() override {
    pkt::SelHomeTest::SetUp();
    if (HasFatalFailure()) return;
    bin = repo.tmp() + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  }
  std::string bin;
};

}  // namespace

TEST_F(Archiver, ManyLongNamesAreSplitOverSeveralRunsOfOneArchive) {
  // A zip that logs each run and hands over to the real one.
  std::string real = run("command -v zip");
  real.erase(real.find_last_not_of('\n') + 1);
  ASSERT_FALSE(real.empty());
  spit(bin + "/zip", "#!/bin/sh\necho run >> '" + repo.tmp() + "/runs'\nexec '" + real + "' \"$@\"\n", 0755);
  PathFront pf(bin);
  std::string dir = "diag/many";
  ASSERT_EQ(mkdir((base() + "/" + dir).c_str(), 0700), 0);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back(dir + "/" + std::string(60, char('a' + i % 26)) + "_" + std::to_string(i) + ".trc");
    spit(base() + "/" + names.back(), "file " + std::to_string(i));
  }
  std::vector<const char *> list;
  for (auto &n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  std::string arch = repo.tmp() + "/many.zip";
  ASSERT_EQ(run_call([&] { dbgpaArchive(ctx(), list.data(), arch.c_str(), 0, 0); }), "");
  // 300 names of about 80 characters: about 24 per run.
  size_t runs = lines_of(qt::read_file(repo.tmp() + "/runs"));
  EXPECT_GE(runs, 10u);
  EXPECT_LE(runs, 15u);
  std::string listing = run("unzip -Z -1 '" + arch + "'");
  for (auto &n : names) EXPECT_NE(listing.find(n + "\n"), std::string::npos) << n;
}

TEST_F(Archiver, AnEmptyListMakesNoArchive) {
  const char *none[] = {nullptr};
  std::string arch = repo.tmp() + "/none.zip";
  ASSERT_EQ(run_call([&] { dbgpaArchive(ctx(), none, arch.c_str(), 0, 0); }), "");
  EXPECT_FALSE(exists(arch));
}

TEST_F(Archiver, ExitStatusesMapToThePackagingErrors) {
  struct Case {
    int code;
    const char *zip;    // "" success
    const char *unzip;
  } cases[] = {
      {0, "", ""},
      {1, "49450(0,256)", ""},
      {2, "49451(2,512)", "49451(2,512)"},
      {3, "49451(3,", "49451(3,"},
      {4, "49452(4,", "49452(4,"},
      {7, "49450(7,", "49452(7,"},
      {8, "49450(8,", "49450(0,"},
      {9, "49450(9,", "49454(9,"},
      {10, "49450(10,", "49454(10,"},
      {11, "49451(11,", "49454(11,"},
      {12, "49453(12,", "49450(0,"},
      {13, "49454(13,", "49450(0,"},
      {14, "49455(14,", "49450(0,"},
      {16, "49453(16,", "49450(0,"},
      {17, "49450(0,", "49450(0,"},
      {18, "49455(18,", "49450(0,"},
      {19, "49450(0,", "49450(0,"},
      {50, "49450(0,", "49456(50,"},
      {51, "49450(0,", "49451(51,"},
      {80, "49450(0,", "49450(80,"},
      {82, "49450(0,", "49450(82,"},
      {83, "49450(0,", "49450(0,"},
  };
  // unzip really extracts, then answers the code.
  std::string real = run("command -v unzip");
  real.erase(real.find_last_not_of('\n') + 1);
  ASSERT_FALSE(real.empty());
  std::string src = repo.tmp() + "/src";
  ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
  spit(src + "/metadata.xml", "<PACKAGE/>");
  std::string arch = repo.tmp() + "/m.zip";
  ASSERT_EQ(system(("cd '" + src + "' && zip -qq '" + arch + "' metadata.xml").c_str()), 0);
  PathFront pf(bin);
  std::string f = "diag/one.trc";
  spit(base() + "/" + f, "x");
  const char *list[] = {f.c_str(), nullptr};
  std::string into = repo.tmp() + "/into";
  ASSERT_EQ(mkdir(into.c_str(), 0700), 0);
  for (const Case &c : cases) {
    std::string exit = "#!/bin/sh\nexit " + std::to_string(c.code) + "\n";
    spit(bin + "/zip", exit, 0755);
    spit(bin + "/unzip", "#!/bin/sh\n'" + real + "' \"$@\" >/dev/null 2>&1\n" + exit.substr(10), 0755);
    std::string ez = run_call([&] { dbgpaArchive(ctx(), list, "/nowhere/a.zip", 0, 0); });
    std::string eu = run_call([&] { dbgpaExtractFile(ctx(), arch.c_str(), "metadata.xml", into.c_str()); });
    if (*c.zip)
      EXPECT_NE(ez.find(c.zip), std::string::npos) << c.code << ": " << ez;
    else
      EXPECT_EQ(ez, "") << c.code;
    if (*c.unzip)
      EXPECT_NE(eu.find(c.unzip), std::string::npos) << c.code << ": " << eu;
    else
      EXPECT_EQ(eu, "") << c.code;
  }
  // A program killed by a signal: the last row.
  spit(bin + "/zip", "#!/bin/sh\nkill -9 $$\n", 0755);
  EXPECT_NE(run_call([&] { dbgpaArchive(ctx(), list, "/nowhere/a.zip", 0, 0); }).find("49450(0,9)"),
            std::string::npos);
}

TEST_F(Archiver, PathsWithShellCharactersArchiveAndExtractVerbatim) {
  std::string dir = "diag/q";
  ASSERT_EQ(mkdir((base() + "/" + dir).c_str(), 0700), 0);
  std::vector<std::string> names = {dir + "/a\"b.trc", dir + "/$(touch pwned).trc", dir + "/`touch pwned2`.trc",
                                    dir + "/sp ace's.trc"};
  for (auto &n : names) spit(base() + "/" + n, n);
  std::vector<const char *> list;
  for (auto &n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  std::string arch = repo.tmp() + "/q\"$(x).zip";
  ASSERT_EQ(run_call([&] { dbgpaArchive(ctx(), list.data(), arch.c_str(), 0, 0); }), "");
  std::string out = repo.tmp() + "/out `y`";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(run_call([&] { dbgpaUnpackHome(ctx(), arch.c_str(), out.c_str(), "diag/q"); }), "");
  for (auto &n : names) EXPECT_EQ(qt::read_file(out + "/" + n), n);
  EXPECT_FALSE(exists(base() + "/pwned"));
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists("pwned2"));
  // One member, named literally, into a directory of the caller under
  // its bare name.
  std::string one = repo.tmp() + "/one";
  ASSERT_EQ(mkdir(one.c_str(), 0700), 0);
  ASSERT_EQ(run_call([&] { dbgpaExtractFile(ctx(), arch.c_str(), names[1].c_str(), one.c_str()); }), "");
  EXPECT_EQ(qt::read_file(one + "/$(touch pwned).trc"), names[1]);
  EXPECT_EQ(run("ls -A '" + one + "'"), "$(touch pwned).trc\n");
}

// Members whose names unzip takes as patterns are matched literally, and
// runs of members by size keep many files with a low limit within it.
TEST_F(Archiver, PatternCharactersAndRunsBySize) {
  std::string dir = "diag/w";
  ASSERT_EQ(mkdir((base() + "/" + dir).c_str(), 0700), 0);
  std::vector<std::string> names = {dir + "/a*b.trc", dir + "/a?b.trc", dir + "/[ab].trc", dir + "/a\\b.trc",
                                    dir + "/axb.trc"};
  for (size_t i = 0; i < names.size(); ++i) spit(base() + "/" + names[i], std::string(1000 * (i + 1), 'k'));
  std::vector<const char *> list;
  for (auto &n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  std::string arch = repo.tmp() + "/w.zip";
  ASSERT_EQ(run_call([&] { dbgpaArchive(ctx(), list.data(), arch.c_str(), 0, 0); }), "");
  // The backslash name is refused; the others are taken one by one.
  std::string one = repo.tmp() + "/one";
  ASSERT_EQ(mkdir(one.c_str(), 0700), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string e = run_call([&] { dbgpaExtractFile(ctx(), arch.c_str(), names[i].c_str(), one.c_str()); });
    std::string leaf = names[i].substr(names[i].rfind('/') + 1);
    if (names[i].find('\\') != std::string::npos) {
      EXPECT_NE(e.find("49461"), std::string::npos) << e;
      continue;
    }
    EXPECT_EQ(e, "") << names[i];
    EXPECT_EQ(qt::read_file(one + "/" + leaf).size(), 1000 * (i + 1)) << names[i];
    EXPECT_EQ(run("ls -A '" + one + "' | wc -l"), std::to_string(1) + "\n") << names[i];
    unlink((one + "/" + leaf).c_str());
  }
  // Five files of up to 5000 bytes under a limit of 16000: more than one
  // run, all within the limit.
  names.erase(names.begin() + 3);
  list.clear();
  for (auto &n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  std::string arch2 = repo.tmp() + "/w2.zip";
  ASSERT_EQ(run_call([&] { dbgpaArchive(ctx(), list.data(), arch2.c_str(), 0, 0); }), "");
  setenv(DBGPA_UNPACK_LIMIT_VAR, "16000", 1);
  std::string out = repo.tmp() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  std::string e = run_call([&] { dbgpaUnpackHome(ctx(), arch2.c_str(), out.c_str(), "diag/w"); });
  unsetenv(DBGPA_UNPACK_LIMIT_VAR);
  ASSERT_EQ(e, "");
  for (auto &n : names) EXPECT_EQ(qt::read_file(out + "/" + n).size(), qt::read_file(base() + "/" + n).size()) << n;
  EXPECT_EQ(run("ls -A '" + out + "'"), "diag\n");
}

// A run after the first names its own few members: one that only
// excluded the members after it would have unzip meet, and look up on
// disk, every file the earlier runs wrote.
TEST_F(Archiver, ALaterRunNamesItsOwnMembers) {
  std::string dir = "diag/r";
  ASSERT_EQ(mkdir((base() + "/" + dir).c_str(), 0700), 0);
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back(dir + "/s" + std::to_string(i) + ".trc");
    spit(base() + "/" + names.back(), std::string(100, 's'));
  }
  for (int i = 0; i < 2; ++i) {
    names.push_back(dir + "/big" + std::to_string(i) + ".trc");
    spit(base() + "/" + names.back(), std::string(6000, 'b'));
  }
  std::vector<const char *> list;
  for (auto &n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  std::string arch = repo.tmp() + "/r.zip";
  ASSERT_EQ(run_call([&] { dbgpaArchive(ctx(), list.data(), arch.c_str(), 0, 0); }), "");
  // An unzip that logs the arguments of each run and hands over to the real
  // one. A run may write no file larger than its largest member, the log
  // too: the log leaves out the staging directory, whose length is the
  // temporary directory's.
  std::string real = run("command -v unzip");
  real.erase(real.find_last_not_of('\n') + 1);
  ASSERT_FALSE(real.empty());
  spit(bin + "/unzip",
       "#!/bin/sh\nl=; skip=\nfor a do\n  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
       "  if [ \"$a\" = -d ]; then skip=1; continue; fi\n  l=\"$l $a\"\ndone\n"
       "echo \"$l\" >> '" + repo.tmp() + "/unzips'\nexec '" + real + "' \"$@\"\n",
       0755);
  PathFront pf(bin);
  // 200 files of 100 bytes fit one run under 40,000 bytes; the two large ones need another.
  setenv(DBGPA_UNPACK_LIMIT_VAR, "40000", 1);
  std::string out = repo.tmp() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  std::string e = run_call([&] { dbgpaUnpackHome(ctx(), arch.c_str(), out.c_str(), "diag/r"); });
  unsetenv(DBGPA_UNPACK_LIMIT_VAR);
  ASSERT_EQ(e, "");
  for (auto &n : names) EXPECT_EQ(qt::read_file(out + "/" + n).size(), qt::read_file(base() + "/" + n).size()) << n;
  std::vector<std::string> runs;
  std::string log = qt::read_file(repo.tmp() + "/unzips");
  for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) runs.push_back(log.substr(at, nl - at));
  ASSERT_EQ(runs.size(), 2u) << log;
  EXPECT_NE(runs[0].find(" -x "), std::string::npos) << runs[0];
  EXPECT_EQ(runs[1].find(" -x "), std::string::npos) << runs[1];
  EXPECT_NE(runs[1].find("big0.trc"), std::string::npos) << runs[1];
  EXPECT_NE(runs[1].find("big1.trc"), std::string::npos) << runs[1];
  EXPECT_EQ(runs[1].find("s0.trc"), std::string::npos) << runs[1];
}

TEST_F(Archiver, IdentifierFileByTheProgramsExitStatus) {
  std::string sw = repo.tmp() + "/sw";
  ASSERT_EQ(system(("mkdir -p '" + sw + "/wvt/lib'").c_str()), 0);
  software_home(sw);
  dbgpm_pkgrec p = pkt::pkg("guid");
  ASSERT_EQ(run_call([&] { dbgpmInsertPkg(ctx(), &p); }), "");
  pathinfo pi;
  ASSERT_EQ(run_call([&] { dbgpmCreateDirectory(ctx(), DBGPM_DIR_PKG, p.package_id, 0, nullptr, &pi); }), "");
  std::string guid = home() + "/incpkg/pkg_" + std::to_string(p.package_id) + "/yrb_guid.txt";
  struct Case {
    int code;       // -1: no program
    int answer;
    int status;     // -1: not written
    bool file;
  } cases[] = {{0, 1, 0, true}, {4, 1, 1, false}, {3, 0, -1, false}, {-1, 0, -1, false}};
  for (const Case &c : cases) {
    unlink(guid.c_str());
    std::string prog = sw + "/wvt/lib/" DBGPA_GUID_PROGRAM;
    unlink(prog.c_str());
    if (c.code >= 0) spit(prog, "#!/bin/sh\necho \"id-$1\"\nexit " + std::to_string(c.code) + "\n", 0755);
    uint32_t status = 77;
    int answer = -1;
    ASSERT_EQ(run_call([&] { answer = dbgpaCreateGuidText(ctx(), p.package_id, &status); }), "") << c.code;
    EXPECT_EQ(answer, c.answer) << c.code;
    EXPECT_EQ(status, c.status < 0 ? 77u : uint32_t(c.status)) << c.code;
    EXPECT_EQ(exists(guid), c.file) << c.code;
    if (c.file) {
      EXPECT_EQ(qt::read_file(guid), "id-db\n");
    }
  }
  // Without a status output the file is recorded as a package file.
  spit(sw + "/wvt/lib/" DBGPA_GUID_PROGRAM, "#!/bin/sh\necho \"id-$1\"\n", 0755);
  int answer = 0;
  ASSERT_EQ(run_call([&] { answer = dbgpaCreateGuidText(ctx(), p.package_id, nullptr); }), "");
  EXPECT_EQ(answer, 1);
  uint64_t id = 0;
  ASSERT_EQ(run_call([&] { id = dbgpmUpsertFileString(ctx(), p.package_id, DBGPM_EXCLUDE_KEEP, 2, 0, guid.c_str(), 0); }),
            "");
  dbgpm_pkgfilerec pf;
  dbgpm_filemdrec md;
  int found = 0;
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkgFileId(ctx(), p.package_id, id, &pf); }), "");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(pf.exclude, 0u);
  ASSERT_EQ(run_call([&] { dbgpmReadFileMetadata(ctx(), id, &md); }), "");
  EXPECT_EQ(md.source, 0u);  // the first recording's source
}
