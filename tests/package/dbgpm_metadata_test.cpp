// The metadata document of a package sequence (written, read back from a
// file and from an archive), the target form over the unpack history and
// the code tables.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "diag/home/dbgr.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

// An existing file is truncated. The stream's destructor flushes and closes it, so the text can be
// read back as soon as the call returns.
void spit(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
}

// Counts directory entries without "." and "..". A directory that does not open counts as 0.
int entries(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++n;
    closedir(d);
  }
  return n;
}

// One string per element, already tagged, so a test case can replace one element, empty it or drop
// it and leave the rest of the document valid. The defaults describe an incremental sequence 3 of
// package 12.
struct Fields {
  std::string id = "<PACKAGE_ID>12</PACKAGE_ID>";
  std::string name = "<PACKAGE_NAME>pk</PACKAGE_NAME>";
  std::string mode = "<MODE>Incremental</MODE>";
  std::string seq = "<SEQUENCE>3</SEQUENCE>";
  std::string last = "<LAST_COMPLETE>2</LAST_COMPLETE>";
  // The two trailing slashes are deliberate: the reader test expects "/b/base" back, while
  // HVD_HOME has none and must come back unchanged.
  std::string base = "<HVD_BASE>/b/base//</HVD_BASE>";
  std::string home = "<HVD_HOME>/b/base/diag/x/y/z</HVD_HOME>";
  std::string pn = "<PROD_NAME>kalvo</PROD_NAME>";
  std::string pid = "<PROD_ID>db</PROD_ID>";
  std::string iid = "<INST_ID>db1</INST_ID>";
  // Empty means the document has no FINALIZED element at all, which the reader must take as
  // finalized.
  std::string fin = "";
  std::string doc() const {
    return "<?xml version=\"1.0\"?><PACKAGE>" + id + name + mode + seq + last + "<DATE>x</DATE>" + base + home +
           pn + pid + iid + "<YRB_GUID/>" + fin + "</PACKAGE>";
  }
};

class MetadataTest : public pkt::SelHomeTest {
 protected:
  // The id is taken from the record after the insert, so callers must use the returned value and
  // not assume a number. EXPECT is used because gtest's ASSERT macros need a function that returns
  // void.
  uint64_t make_pkg(const std::string &name, uint32_t last_seq = 0, uint32_t last_complete = 0) {
    dbgpm_pkgrec p = pkt::pkg(name);
    p.last_sequence = last_seq;
    p.last_complete_sequence = last_complete;
    EXPECT_EQ(run_call([&] { dbgpmInsertPkg(ctx(), &p); }), "");
    return p.package_id;
  }
  // Writes the history row that the source form is built from. A failed ASSERT here leaves only
  // this helper, not the calling test.
  void hist(uint64_t pkgid, uint32_t seq, uint32_t mode, bool dated) {
    dbgpm_pkghistrec h;
    memset(&h, 0, sizeof h);
    h.package_id = pkgid;
    h.sequence = seq;
    h.mode = mode;
    h.status = 3;
    // Only the length is set, with no date bytes: DBGPM_LEN_NOW gives a dated row, and 0 gives one
    // whose document says "No date".
    h.archive_time.len = dated ? uint16_t(DBGPM_LEN_NOW) : uint16_t(0);
    ASSERT_EQ(run_call([&] { dbgpmUpsertPkgHist(ctx(), &h); }), "");
  }
  std::string seq_file(uint64_t pkgid, uint32_t seq, const char *name) {
    return home() + "/incpkg/pkg_" + std::to_string(pkgid) + "/seq_" + std::to_string(seq) + "/" + name;
  }
  // Returns the error text, empty on success. The record is filled with 0xAB first, so a field the
  // reader never sets shows up as garbage instead of passing for a zero.
  std::string read_doc(const std::string &text, dbgpm_unpmd *md) {
    std::string path = repo.tmp() + "/md.xml";
    spit(path, text);
    memset(md, 0xAB, sizeof *md);
    return run_call([&] { dbgpmReadMetadataXMLFile(ctx(), md, path.c_str()); });
  }
};

TEST_F(MetadataTest, CodeTablesAndTheirRefusals) {
  // Each row gives either a text or an error tag. An unknown code is not handled alike everywhere:
  // correlation level 3 yields an empty string without an error, while mode 2, status 7, type 2
  // and boolean 2 raise the internal error.
  struct Case {
    const char *(*fn)(dbgc *, uint32_t);
    uint32_t code;
    const char *text;  // null: the internal error tag
    const char *tag;
  } cases[] = {
      {dbgpmGetPkgModeStr, 0, "Complete", nullptr},      {dbgpmGetPkgModeStr, 1, "Incremental", nullptr},
      {dbgpmGetPkgModeStr, 2, nullptr, "dbgpmGetPkgModeStr_1"},
      {dbgpmGetPkgStatStr, 0, "New", nullptr},           {dbgpmGetPkgStatStr, 4, "Generated", nullptr},
      {dbgpmGetPkgStatStr, 6, "Uploaded", nullptr},      {dbgpmGetPkgStatStr, 0x7fffffff, "Invalid", nullptr},
      {dbgpmGetPkgStatStr, 7, nullptr, "dbgpmGetPkgStatStr_1"},
      {dbgpmGetCorrLvlStr, 1, "Basic", nullptr},         {dbgpmGetCorrLvlStr, 2, "Typical", nullptr},
      {dbgpmGetCorrLvlStr, 4, "All", nullptr},           {dbgpmGetCorrLvlStr, 3, "", nullptr},
      {dbgpmGetIncTypeStr, 0, "Main", nullptr},          {dbgpmGetIncTypeStr, 1, "Correlated", nullptr},
      {dbgpmGetIncTypeStr, 2, nullptr, "dbgpmGetIncTypeStr_1"},
      {dbgpmGetBooleanStr, 1, "TRUE", nullptr},          {dbgpmGetBooleanStr, 0, "FALSE", nullptr},
      {dbgpmGetBooleanStr, 2, nullptr, "dbgpmGetBooleanStr_1"},
  };
  for (const Case &c : cases) {
    // Reset for each row, so a pointer from the row before cannot satisfy the null check.
    const char *got = nullptr;
    std::string err = run_call([&] { got = c.fn(ctx(), c.code); });
    if (c.text) {
      EXPECT_EQ(err, "") << c.code;
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.text);
    } else {
      EXPECT_NE(err.find(c.tag), std::string::npos) << err;
    }
  }
}

TEST_F(MetadataTest, SourceFormWritesEveryElementInOrderAndReadsBack) {
  uint64_t id = make_pkg("mypkg");
  hist(id, 1, 0, true);
  ASSERT_EQ(run_call([&] { dbgpmCreateSourceMetadata(ctx(), id, nullptr); }), "");
  std::string path = seq_file(id, 1, "metadata.xml");
  std::string text = qt::read_file(path);
  const char *order[] = {"PACKAGE_ID", "PACKAGE_NAME", "MODE",    "SEQUENCE", "LAST_COMPLETE",
                         "DATE",       "HVD_BASE",     "HVD_HOME", "PROD_NAME", "PROD_ID",
                         "INST_ID",    "YRB_GUID",     "FINALIZED"};
  // Order is checked by searching for each element from just past the one before, so an element
  // that is present but too early is not found. The names are matched without the closing bracket,
  // so an empty element such as "<YRB_GUID/>" counts too.
  size_t at = text.find("<PACKAGE>");
  ASSERT_NE(at, std::string::npos) << text;
  for (const char *e : order) {
    size_t p = text.find(std::string("<") + e, at);
    ASSERT_NE(p, std::string::npos) << e << "\n" << text;
    at = p + 1;
  }
  EXPECT_EQ(text.find("No date"), std::string::npos) << "a dated row shows its date";
  dbgpm_unpmd md;
  ASSERT_EQ(run_call([&] { dbgpmReadMetadataXMLFile(ctx(), &md, path.c_str()); }), "");
  EXPECT_EQ(md.pkgid, id);
  EXPECT_STREQ(md.name, "mypkg");
  EXPECT_EQ(md.mode, 0);
  EXPECT_EQ(md.seq, 1u);
  // The package was inserted with last complete 0, so this 1 must come from the sequence itself,
  // whose mode is 0 (complete).
  EXPECT_EQ(md.last_complete, 1u) << "a complete sequence names itself";
  hvdhome *h = DBGR_GET_HVDHOME(ctx(), repo.hvd()->cursel);
  EXPECT_STREQ(md.base, h->basedir);
  EXPECT_STREQ(md.home, h->homedir);
  EXPECT_STREQ(md.prodname, h->prodname);
  EXPECT_STREQ(md.prodid, h->prodid);
  EXPECT_STREQ(md.instid, h->instid);
  EXPECT_EQ(md.finalized, 1u);
}

// The package stands at sequence 4, last complete 4, and the history row is sequence 5. With mode
// 1 the document names 4 as last complete, with mode 0 it names 5. An all-zero generation context
// still gives finalized 1, while the two contexts with a flag set give 0.
TEST_F(MetadataTest, IncrementalContinuationAndUndatedSequences) {
  struct Case {
    const char *what;
    uint32_t mode;
    bool dated;
    dbgpgenctx gen;
    uint32_t last_complete, finalized;
    bool nodate;
  } cases[] = {
      {"incremental names the package's last complete", 1, true, {}, 4, 1, false},
      {"no archive time", 0, false, {}, 5, 1, true},
      {"continuation of a split", 1, true, dbgpgenctx{5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 0, false},
      {"first pass reached its limit", 0, true, dbgpgenctx{5, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 5, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t id = make_pkg("p", 4, 4);
    hist(id, 5, c.mode, c.dated);
    ASSERT_EQ(run_call([&] { dbgpmCreateSourceMetadata(ctx(), id, &c.gen); }), "");
    std::string path = seq_file(id, 5, "metadata.xml");
    EXPECT_EQ(qt::read_file(path).find("No date") != std::string::npos, c.nodate) << qt::read_file(path);
    dbgpm_unpmd md;
    ASSERT_EQ(run_call([&] { dbgpmReadMetadataXMLFile(ctx(), &md, path.c_str()); }), "");
    EXPECT_EQ(md.mode, int32_t(c.mode));
    EXPECT_EQ(md.seq, 5u);
    EXPECT_EQ(md.last_complete, c.last_complete);
    EXPECT_EQ(md.finalized, c.finalized);
  }
}

TEST_F(MetadataTest, SourceFormNeedsPackageAndHistoryRow) {
  // No package 777 is made here, so the package lookup fails first, with tag 1. The second call
  // has a package but no history row and gets tag 2.
  EXPECT_NE(run_call([&] { dbgpmCreateSourceMetadata(ctx(), 777, nullptr); }).find("dbgpCreateUnpackMetadata_1"),
            std::string::npos);
  uint64_t id = make_pkg("p");
  EXPECT_NE(run_call([&] { dbgpmCreateSourceMetadata(ctx(), id, nullptr); }).find("dbgpCreateUnpackMetadata_2"),
            std::string::npos);
}

TEST_F(MetadataTest, ReaderTakesTheDocumentsFieldsOrRefusesIt) {
  // In rows with an expected error, mode and finalized are placeholders, because the loop moves on
  // before it compares them.
  struct Case {
    const char *what;
    Fields f;
    const char *err;  // null: read
    int32_t mode;
    uint32_t finalized;
  };
  std::vector<Case> cases;
  cases.push_back({"no FINALIZED reads as finalized", Fields{}, nullptr, 1, 1});
  Fields f0;
  f0.fin = "<FINALIZED>0</FINALIZED>";
  cases.push_back({"FINALIZED 0", f0, nullptr, 1, 0});
  Fields f7;
  f7.fin = "<FINALIZED>7</FINALIZED>";
  // The value is reduced to a flag: 7 reads back as 1, and only 0 gives 0.
  cases.push_back({"FINALIZED other than 0", f7, nullptr, 1, 1});
  Fields fm;
  fm.mode = "<MODE>Partial</MODE>";
  cases.push_back({"unknown mode", fm, nullptr, DBGPM_MODE_INVALID, 1});
  Fields fc;
  fc.mode = "<MODE>Complete</MODE>";
  cases.push_back({"complete", fc, nullptr, 0, 1});
  Fields fl;
  // Together with the 103-character case below this pins the limit exactly: 104 is refused, 103 is
  // read.
  fl.name = "<PACKAGE_NAME>" + std::string(104, 'n') + "</PACKAGE_NAME>";
  cases.push_back({"name over 103 characters", fl, "PACKAGE_NAME", 0, 0});
  Fields fl2;
  fl2.name = "<PACKAGE_NAME>" + std::string(103, 'n') + "</PACKAGE_NAME>";
  cases.push_back({"name of 103 characters", fl2, nullptr, 1, 1});
  Fields fb;
  // The slash plus 366 letters makes 367 characters, over the limit of 365.
  fb.base = "<HVD_BASE>/" + std::string(366, 'b') + "</HVD_BASE>";
  cases.push_back({"base over 365 characters", fb, "HVD_BASE", 0, 0});
  Fields fi;
  fi.pid = "<PROD_ID>" + std::string(31, 'i') + "</PROD_ID>";
  cases.push_back({"product id over 30 characters", fi, "PROD_ID", 0, 0});
  Fields fp;
  fp.pn = "<PROD_NAME>kalvokalv</PROD_NAME>";
  cases.push_back({"product name over 8 characters", fp, "PROD_NAME", 0, 0});
  Fields fx;
  fx.iid = "";
  cases.push_back({"missing instance id", fx, "INST_ID", 0, 0});
  Fields fmm;
  fmm.mode = "";
  cases.push_back({"missing mode", fmm, "MODE", 0, 0});
  Fields fme;
  // An element that is present but empty is not the same as a missing one: "<MODE/>" reads as the
  // invalid mode, while leaving MODE out is an error that names it.
  fme.mode = "<MODE/>";
  cases.push_back({"empty mode", fme, nullptr, DBGPM_MODE_INVALID, 1});
  Fields fs;
  fs.seq = "";
  cases.push_back({"missing sequence", fs, "SEQUENCE", 0, 0});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dbgpm_unpmd md;
    std::string err = read_doc(c.f.doc(), &md);
    if (c.err) {
      // A refusal must carry the error number and also name the offending element, so one bad
      // field cannot pass for another.
      EXPECT_NE(err.find("19202"), std::string::npos) << err;
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
      continue;
    }
    ASSERT_EQ(err, "");
    EXPECT_EQ(md.pkgid, 12u);
    EXPECT_EQ(md.mode, c.mode);
    EXPECT_EQ(md.seq, 3u);
    EXPECT_EQ(md.last_complete, 2u);
    EXPECT_STREQ(md.base, "/b/base") << "trailing separators are dropped";
    EXPECT_STREQ(md.home, "/b/base/diag/x/y/z");
    EXPECT_EQ(md.finalized, c.finalized);
  }
  dbgpm_unpmd md;
  EXPECT_NE(read_doc("<PACKAGE><PACKAGE_ID>1</PACK", &md), "") << "a broken document is an error";
}

TEST_F(MetadataTest, ArchiveMetadataIsReadInAPrivateDirectory) {
  std::string src = repo.tmp() + "/src";
  mkdir(src.c_str(), 0700);
  Fields f;
  spit(src + "/metadata.xml", f.doc());
  // The blank in the name puts a path with a space through the reader, and is why the zip command
  // quotes its paths.
  std::string zipfile = repo.tmp() + "/a b.zip";
  // Changing into the source directory first stores the member as plain "metadata.xml", without a
  // leading path.
  std::string cmd = "cd '" + src + "' && zip -qq '" + zipfile + "' metadata.xml";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string tmp = repo.tmp() + "/t";
  mkdir(tmp.c_str(), 0700);
  const char *old = getenv("TMPDIR");
  // Copied because setenv may invalidate the string getenv returned. Afterwards the old pointer is
  // only tested for null, to tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A file of that name in the current directory is no longer touched.
  std::string work = repo.tmp() + "/cwd";
  mkdir(work.c_str(), 0700);
  // The current directory and TMPDIR belong to the whole process. Results are therefore kept in
  // strings and checked only after both are restored, so a failed read cannot leave later tests in
  // this directory.
  ASSERT_EQ(chdir(work.c_str()), 0);
  spit("metadata.xml", "mine");
  dbgpm_unpmd md;
  std::string err = run_call([&] { dbgpmGetUnpMetadata(ctx(), &md, zipfile.c_str()); });
  std::string left = qt::read_file("metadata.xml");
  // A missing archive fails, and leaves nothing behind either.
  std::string err2 = run_call([&] { dbgpmGetUnpMetadata(ctx(), &md, "nosuch.zip"); });
  ASSERT_EQ(chdir(cwd), 0);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_EQ(err, "");
  // The same record went through the failed second call, so these values also show that the
  // failure left the first result in place.
  EXPECT_EQ(md.pkgid, 12u);
  EXPECT_STREQ(md.prodid, "db");
  EXPECT_EQ(left, "mine");
  EXPECT_NE(err2, "");
  // Checked after both calls, so it covers cleanup on success and on failure.
  EXPECT_EQ(entries(tmp), 0) << "the private directory is removed";
}

TEST_F(MetadataTest, UnpackHistoryGapsAndTheTargetForm) {
  struct Row {
    uint32_t seq, mode, force, other = 0;  // other: a second package's row
  };
  struct Case {
    const char *what;
    std::vector<Row> rows;
    // Gaps count only above the last complete sequence. Rows 1, 3, 7 miss 2 and 4 to 6, giving
    // first 2 and last 6, although 3 between them is present. With 5 complete, the missing 3 and 4
    // no longer matter. Likewise a forced 1 below a complete 2 leaves LAST_FORCED empty.
    int64_t last_complete, last_forced, last_non_forced, first_missing, last_missing;  // -1: empty
  } cases[] = {
      {"1 2 5 6 incremental", {{1, 1, 0}, {2, 1, 0}, {5, 1, 0}, {6, 1, 0}}, -1, -1, 6, 3, 4},
      {"5 complete hides the gap", {{1, 1, 0}, {2, 1, 0}, {5, 0, 0}, {6, 1, 0}}, 5, -1, 6, -1, -1},
      {"repeated sequence is no gap", {{1, 0, 0}, {2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1}}, 1, 3, 2, -1, -1},
      {"two gaps", {{1, 1, 0}, {3, 1, 0}, {7, 1, 0}}, -1, -1, 7, 2, 6},
      {"forced below complete", {{1, 1, 1}, {2, 0, 0}}, 2, -1, 2, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts on a new schema and deletes the unpack rows of packages 1 and 2, so rows of
    // the case before do not shift its maxima or gaps.
    ASSERT_EQ(run_call([&] {
                dbgpmDestroySchema(ctx());
                dbgpmCreateSchema(ctx());
                dbgpmCreateUnpackHistory(ctx());
                const uint64_t ids[] = {1, 2};
                dbgpmDeleteAny(ctx(), DBGPM_RID_UNPHIST, ids, 2);
              }),
              "");
    uint64_t id = make_pkg("unp");
    for (const Row &r : c.rows) {
      dbgpm_unphistrec u;
      memset(&u, 0, sizeof u);
      // The second package exists only as an id in the history, with no package record behind it.
      // Its sequence 2 repeats the first package's 2 and must not disturb the gap search.
      u.package_id = id + r.other;
      u.sequence = r.seq;
      u.mode = r.mode;
      u.force = r.force;
      u.archive_time.len = DBGPM_LEN_NOW;
      ASSERT_EQ(run_call([&] { dbgpmInsertPkgUnpHist(ctx(), &u); }), "");
    }
    char buf[2048];
    // The length goes in as the buffer's size and comes back as the document's length, so it is
    // set anew for each case.
    int16_t len = sizeof buf;
    ASSERT_EQ(run_call([&] { dbgpmCreateTargetMetadata(ctx(), buf, &len); }), "");
    ASSERT_GT(len, 0);
    std::string doc(buf, size_t(len));
    auto expect = [&](const char *elem, int64_t v) {
      std::string full = std::string("<") + elem + ">" + std::to_string(v) + "</" + elem + ">";
      std::string empty = std::string("<") + elem + "/>";
      if (v < 0)
        EXPECT_NE(doc.find(empty), std::string::npos) << elem << "\n" << doc;
      else
        EXPECT_NE(doc.find(full), std::string::npos) << elem << "\n" << doc;
    };
    expect("PACKAGE_ID", int64_t(id));
    expect("LAST_COMPLETE", c.last_complete);
    expect("LAST_FORCED", c.last_forced);
    expect("LAST_NON_FORCED", c.last_non_forced);
    expect("FIRST_MISSING", c.first_missing);
    expect("LAST_MISSING", c.last_missing);
    // This also fails if the name is missing, since npos is not less than a position.
    EXPECT_LT(doc.find("<PACKAGE_NAME>unp</PACKAGE_NAME>"), doc.find("LAST_COMPLETE"));
    dbgpm_unphistrec top;
    ASSERT_EQ(run_call([&] { EXPECT_EQ(dbgpmReadPkgUnpHistLst(ctx(), &top), 1); }), "");
    // Compares with the last row listed, so a new case must list its rows in ascending sequence.
    EXPECT_EQ(top.sequence, c.rows.back().seq);
  }
}

// The schema is rebuilt without dbgpmCreateUnpackHistory. The Safe read must then report 0 rows
// and clear the record, which starts as 0xAB, while the target form must fail.
TEST_F(MetadataTest, HomeWithoutUnpackHistory) {
  dbgpm_unphistrec r;
  memset(&r, 0xAB, sizeof r);
  int found = 1;
  ASSERT_EQ(run_call([&] {
              dbgpmDestroySchema(ctx());
              dbgpmCreateSchema(ctx());
              found = dbgpmReadPkgUnpHistLstSafe(ctx(), &r);
            }),
            "");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(r.package_id, 0u);
  char buf[256];
  int16_t len = sizeof buf;
  EXPECT_NE(run_call([&] { dbgpmCreateTargetMetadata(ctx(), buf, &len); }).find("49407"), std::string::npos);
}

TEST_F(MetadataTest, MetadataTextAndManifestReadsStayInTheBuffer) {
  std::string work = repo.tmp() + "/cwd2";
  mkdir(work.c_str(), 0700);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(work.c_str()), 0);
  // dbgpmReadMetadata and dbgpmRemoveMetadataFile take no path and work on metadata.xml in the
  // current directory, hence the chdir, undone before the first check of their results.
  spit("metadata.xml", std::string(40, 'm'));
  char buf[64];
  memset(buf, 'X', sizeof buf);
  // A size of 11 leaves room for 10 of the 40 characters and a terminator at index 10. The X at
  // index 11 must survive, which shows nothing is written past the given size even though the
  // array is larger.
  int16_t len = 11;
  std::string err = run_call([&] { dbgpmReadMetadata(ctx(), buf, &len); });
  int16_t len2 = sizeof buf;
  char big[64];
  std::string err2 = run_call([&] { dbgpmReadMetadata(ctx(), big, &len2); });
  std::string err3 = run_call([&] { dbgpmRemoveMetadataFile(ctx()); });
  bool gone = access("metadata.xml", F_OK) != 0;
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(err, "");
  EXPECT_EQ(len, 10);
  EXPECT_EQ(buf[10], 0);
  EXPECT_EQ(buf[11], 'X');
  ASSERT_EQ(err2, "");
  EXPECT_EQ(len2, 40);
  EXPECT_EQ(std::string(big), std::string(40, 'm'));
  EXPECT_EQ(err3, "");
  EXPECT_TRUE(gone);

  // A manifest that is not there reads as empty; one that is, cut to fit.
  uint64_t id = make_pkg("m");
  char mbuf[16];
  int16_t mlen = sizeof mbuf;
  ASSERT_EQ(run_call([&] { dbgpmReadManifest(ctx(), id, 1, 0, mbuf, &mlen, DBGPM_FILE_MANIFEST); }), "");
  EXPECT_EQ(mlen, 0);
  std::string dir = home() + "/incpkg/pkg_" + std::to_string(id) + "/seq_1";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  spit(dir + "/manifest_" + std::to_string(id) + "_1.txt", std::string(100, 't'));
  // Must be set again, because the read of the absent manifest left it at 0. With 16 bytes, 15 of
  // the 100 characters fit before the terminator.
  mlen = sizeof mbuf;
  ASSERT_EQ(run_call([&] { dbgpmReadManifest(ctx(), id, 1, 0, mbuf, &mlen, DBGPM_FILE_MANIFEST_TXT); }), "");
  EXPECT_EQ(mlen, 15);
  EXPECT_EQ(std::string(mbuf), std::string(15, 't'));
}

}  // namespace
