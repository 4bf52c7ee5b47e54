// The package manifest in its three forms: sections, incidents and
// problems with and without their rows, files in batches, the error
// message text, the stylesheet and the text width.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diag/repository/catalog/dbgripst.h"
#include "platform/nls/ldi.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

// Each search resumes one character after the start of the last hit, not after its end, so
// overlapping hits count: "aa" is found twice in "aaa".
size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class Manifest : public pkt::SelHomeTest {
 protected:
  // A failed ASSERT in the base SetUp leaves only that function, so it must be asked for here
  // before the repository is used. The software home is needed as well, because creating a package
  // without it is refused.
  void SetUp() override {
    pkt::SelHomeTest::SetUp();
    if (HasFatalFailure()) return;
    software_home(repo.tmp());
  }
  uint64_t create() {
    uint64_t id = 0;
    EXPECT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
    return id;
  }
  // Builds the path where a manifest is expected: package 7, sequence 1 and "xml" give
  // incpkg/pkg_7/seq_1/manifest_7_1.xml below the home. The tests pass sequence 1 because a new
  // package is still at sequence 0 and its manifest is written for the next one.
  std::string file(uint64_t id, uint32_t seq, const char *ext) {
    return home() + "/incpkg/pkg_" + std::to_string(id) + "/seq_" + std::to_string(seq) + "/manifest_" +
           std::to_string(id) + "_" + std::to_string(seq) + "." + ext;
  }
  // Writes an incident row directly, so a manifest has an error text to show without a real
  // incident. The record is zeroed first, which leaves the arguments beyond args at length 0.
  // Texts are copied without a terminating zero; the length beside each one bounds it.
  void incident(uint64_t iid, uint64_t pid, std::vector<std::string> args) {
    dbgricr r;
    memset(&r, 0, sizeof r);
    r.iid = iid;
    r.pid = pid;
    ASSERT_EQ(LdiDateConstructN(&r.creatm, 2024, 3, 5, 7, 8, 9, 0, nullptr, LDI_TSTZ), 0);
    r.creatm_len = sizeof r.creatm;
    memcpy(r.errfac, "DUD", 3);
    r.errfac_len = 3;
    r.errnum = 48001;
    for (size_t i = 0; i < args.size(); ++i) {
      memcpy(r.errargv[i].text, args[i].data(), args[i].size());
      r.errargv[i].len = uint16_t(args[i].size());
    }
    ASSERT_EQ(run_call([&] { dbgpmInsertAny(ctx(), 2, &r); }), "");
  }
};

TEST_F(Manifest, ErrorMessageText) {
  std::string a64(64, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"a", "b"}, "DUD-48001 [a] [b]"},
      {{}, "DUD-48001"},
      {{"a", "", "c"}, "DUD-48001 [a]"},  // up to the first empty argument
      {std::vector<std::string>(13, "x"), "DUD-48001" + std::string(12 * 0, ' ') +
                                              " [x] [x] [x] [x] [x] [x] [x] [x] [x] [x] [x] [x]"},
  };
  // The cases fix where the text stops: at the first empty argument, so "a", "", "c" gives only
  // [a], and after twelve arguments, so thirteen times "x" prints twelve. The arrays hold 13
  // entries for that last case.
  for (const Case &c : cases) {
    const char *args[13];
    uint16_t lens[13];
    for (size_t i = 0; i < c.args.size(); ++i) args[i] = c.args[i].data(), lens[i] = uint16_t(c.args[i].size());
    char buf[600];
    dbgpfErrorText("DUD", 3, 48001, args, lens, uint32_t(c.args.size()), buf);
    EXPECT_EQ(std::string(buf), c.want);
  }
  // Eight 64-character arguments pass 549 characters: the eighth ends it.
  const char *args[12];
  uint16_t lens[12];
  for (int i = 0; i < 12; ++i) args[i] = a64.data(), lens[i] = 64;
  char buf[600];
  dbgpfErrorText("DUD", 3, 48001, args, lens, 12, buf);
  // Each argument adds a blank, two brackets and 64 characters, 67 in all, after the 9 of
  // "DUD-48001". Eight make 9 + 536 = 545; a ninth would make 612, over the limit of 549.
  EXPECT_EQ(strlen(buf), 9u + 8 * 67);
  EXPECT_LE(strlen(buf), 549u);
}

TEST_F(Manifest, SectionsIncidentsProblemsAndForms) {
  uint64_t id = create();
  incident(11, 7, {"a", "b"});
  // Incident 11 is a main incident of problem 7, incident 12 a correlated one of problem 9. Only
  // 11 has an incident row and neither problem has a row, which gives one error message and two
  // problem keys as (NOT AVAILABLE) below.
  dbgpm_pkgincrec main = pkt::pinc(id, 11, 0, 0, 7), corr = pkt::pinc(id, 12, 1, 0, 9);
  ASSERT_EQ(run_call([&] {
              dbgpmInsertPkgInc(ctx(), &main);
              dbgpmInsertPkgInc(ctx(), &corr);
            }),
            "");
  char path[DBGPM_PATH_SIZE] = "";
  // One call writes the xml, html and txt forms. The last argument only chooses whose path is
  // handed back: 0 for xml, 1 for html, 2 for txt.
  ASSERT_EQ(rc(dbgpCreateManifest(ctx(), id, 0, nullptr, path, 0, 0)), "");
  EXPECT_EQ(std::string(path), file(id, 1, "xml"));
  std::string x = qt::read_file(file(id, 1, "xml"));
  const char *order[] = {"<MANIFEST PACKAGE_ID=\"" , "<TITLE>Manifest for package ", "<PACKAGE_DETAILS>",
                         "<CONTENTS_SUMMARY>", "<HVD_DETAILS>", "<MAIN_PROBLEMS>", "<CORRELATED_PROBLEMS>",
                         "<MAIN_INCIDENTS>", "<CORRELATED_INCIDENTS>", "<FILES"};
  // Each search starts at the last tag found, so a section that is present but out of order fails
  // as a missing one does.
  size_t at = 0;
  for (const char *o : order) {
    size_t p = x.find(o, at);
    ASSERT_NE(p, std::string::npos) << o << "\n" << x;
    at = p;
  }
  // No history row yet for the next sequence.
  EXPECT_NE(x.find("<SEQUENCE>0</SEQUENCE>"), std::string::npos) << x;
  EXPECT_NE(x.find("<PACKAGE_MODE>Complete</PACKAGE_MODE>"), std::string::npos);
  EXPECT_NE(x.find("<PACKAGE_STATUS>New</PACKAGE_STATUS>"), std::string::npos);
  EXPECT_NE(x.find("<ARCHIVE_TIME/>"), std::string::npos);
  EXPECT_NE(x.find("<PACKAGE_FLAGS>Flags: (No flags set)</PACKAGE_FLAGS>"), std::string::npos);
  EXPECT_NE(x.find("<CORRELATION_LEVEL>Typical</CORRELATION_LEVEL>"), std::string::npos);
  EXPECT_NE(x.find("<ERROR_MESSAGE>DUD-48001 [a] [b]</ERROR_MESSAGE>"), std::string::npos) << x;
  EXPECT_EQ(count(x, "<ERROR_MESSAGE>(NOT AVAILABLE)</ERROR_MESSAGE>"), 1u) << "incident 12 has no row";
  EXPECT_EQ(count(x, "<PROBLEM_KEY>(NOT AVAILABLE)</PROBLEM_KEY>"), 2u) << "neither problem has a row";
  EXPECT_NE(x.find("<MAIN_INCIDENTS>1</MAIN_INCIDENTS>"), std::string::npos);
  EXPECT_NE(x.find("<CORRELATED_INCIDENTS>1</CORRELATED_INCIDENTS>"), std::string::npos);
  std::string h = qt::read_file(file(id, 1, "html"));
  EXPECT_NE(h.find("<h1>Manifest for package"), std::string::npos) << h;
  EXPECT_NE(h.find("Correlated incidents"), std::string::npos);
  std::string t = qt::read_file(file(id, 1, "txt"));
  EXPECT_NE(t.find("DUD-48001 [a] [b]"), std::string::npos) << t;
  // The stylesheet: written once, 0660, an edited one used as it is.
  std::string xsl = home() + "/incpkg/manifest.xsl";
  struct stat st;
  ASSERT_EQ(stat(xsl.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  std::string edited = qt::read_file(xsl);
  size_t p = edited.find("<h2>Files</h2>");
  ASSERT_NE(p, std::string::npos);
  // 14 is the length of "<h2>Files</h2>". The next manifest must show the changed heading, which
  // proves that the existing stylesheet was read and not written anew.
  edited.replace(p, 14, "<h2>Edited files</h2>");
  std::ofstream(xsl) << edited;
  char tpath[DBGPM_PATH_SIZE] = "";
  ASSERT_EQ(rc(dbgpCreateManifest(ctx(), id, 0, nullptr, tpath, 0, 2)), "");
  EXPECT_EQ(std::string(tpath), file(id, 1, "txt"));
  EXPECT_NE(qt::read_file(file(id, 1, "html")).find("Edited files"), std::string::npos);
  // A copy into a destination directory.
  std::string dest = repo.tmp() + "/dest";
  std::filesystem::create_directories(dest);
  char cpath[DBGPM_PATH_SIZE] = "";
  ASSERT_EQ(rc(dbgpCreateManifest(ctx(), id, 0, dest.c_str(), cpath, 0, 1)), "");
  // rfind with position 0 can match only at the start, so this asks whether the path begins with
  // the destination.
  EXPECT_EQ(std::string(cpath).rfind(dest, 0), 0u) << cpath;
  EXPECT_NE(qt::read_file(cpath).find("<h1>"), std::string::npos);
  EXPECT_NE(rc(dbgpCreateManifest(ctx(), 0, 0, nullptr, nullptr, 0, 0)).find("49401(2)"), std::string::npos);
  EXPECT_NE(rc(dbgpCreateManifest(ctx(), id, 0, (repo.tmp() + "/none").c_str(), nullptr, 0, 0)).find("49428"),
            std::string::npos);
}

// Bit 1 wins over bit 2, so flags 3 reads as a main remote package. A value with neither bit, such
// as 4, leaves the bare prefix, while 0 has a text of its own.
TEST_F(Manifest, FlagsAndStatusTexts) {
  struct Case {
    uint32_t flags;
    const char *want;
  } cases[] = {{0, "Flags: (No flags set)"}, {1, "Flags: Main remote package"}, {3, "Flags: Main remote package"},
               {2, "Flags: Correlated remote package"}, {4, "Flags: "}};
  for (const Case &c : cases) {
    char buf[64];
    dbgpfGetFlags(c.flags, buf);
    EXPECT_STREQ(buf, c.want);
  }
  const char *st[] = {"New", "Finalizing", "Finalized", "Generating", "Generated", "Uploading", "Uploaded", "Invalid"};
  // Status 8 lies past the table and must give the same "Invalid" as 7.
  for (uint32_t i = 0; i < 9; ++i) {
    char buf[16];
    dbgpfGetStatus(i, buf);
    EXPECT_STREQ(buf, st[i < 8 ? i : 7]);
  }
}

TEST_F(Manifest, ManyFilesAndTheTextWidth) {
  uint64_t id = create();
  std::string dir = home() + "/trace/many";
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < 4500; ++i) {
    paths.push_back(dir + "/file_with_a_rather_long_name_" + std::to_string(i) + ".trc");
    std::ofstream(paths.back()) << "x";
  }
  // Files are named 100 at a time because a call with 101 is refused. 4500 is a multiple of 100,
  // so the inner loop stays inside paths, and paths no longer grows, so the pointers in v stay
  // valid.
  for (size_t at = 0; at < paths.size(); at += 100) {
    std::vector<const char *> v;
    for (size_t i = at; i < at + 100; ++i) v.push_back(paths[i].c_str());
    ASSERT_EQ(rc(dbgpAddFileNames(ctx(), id, v.data(), uint16_t(v.size()))), "");
  }
  ASSERT_EQ(rc(dbgpCreateManifest(ctx(), id, 0, nullptr, nullptr, 0, 0)), "");
  std::string x = qt::read_file(file(id, 1, "xml"));
  EXPECT_EQ(count(x, "<FILE>"), 4500u) << "three batches, all listed";
  // The home may be written escaped or as a raw tag. The two counts are added, so either form is
  // accepted as long as every file has one.
  EXPECT_EQ(count(x, "<LOCATION>&lt;HVD_HOME&gt;/trace/many</LOCATION>") + count(x, "<LOCATION><HVD_HOME>"), 4500u)
      << x.substr(0, 2000);
  // At a line end the comma expression first saves the longest line in w and then resets cur to 0.
  // The last max covers a final line without a line end: "ab\nabc" gives 3.
  auto widest = [](const std::string &t) {
    size_t w = 0, cur = 0;
    for (char c : t) cur = c == '\n' ? (w = std::max(w, cur), 0) : cur + 1;
    return std::max(w, cur);
  };
  // Width 0 stands for the default of 80. The lower bound of 60 shows that the text really uses
  // that width; the second manifest asks for 40.
  size_t w80 = widest(qt::read_file(file(id, 1, "txt")));
  EXPECT_LE(w80, 80u);
  EXPECT_GT(w80, 60u);
  ASSERT_EQ(rc(dbgpCreateManifest(ctx(), id, 0, nullptr, nullptr, 40, 0)), "");
  EXPECT_LE(widest(qt::read_file(file(id, 1, "txt"))), 40u);
}

}  // namespace
