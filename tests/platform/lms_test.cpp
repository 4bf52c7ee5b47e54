/*
 * Exercises message lookup end to end: a test points TALVEK_HOME at a TempHome, may write
 * catalogues into its mesg directory, opens a handle with lmsaicmt, reads texts with lmsagbf and
 * closes with lmsatrm. The home has to be in place before the open, because that is when a
 * catalogue is chosen. Where no suitable file is installed, the texts come from the build tree,
 * whose files are also read directly through kMessages. One test walks those repository files
 * without a handle, and the last one covers language handles and global areas on its own.
 */
#include "support/testutil.h"
#include "qt_paths.h"
#include "platform/nls/lms.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

const std::string kMessages = std::string(QUILL_TESTS_DIR) + "/../platform/messages";

// A temporary software home; restores TALVEK_HOME when done.
class TempHome {
 public:
  TempHome() {
    std::string tmpl_s = qt::temp_root() + "/lms_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer;
    // dir_ takes a copy that outlives tmpl_s.
    char *tmpl = tmpl_s.data();
    dir_ = mkdtemp(tmpl);
    const char *old = getenv("TALVEK_HOME");
    // Keeps an unset variable apart from one set to an empty text, so the destructor can unset it
    // again. The old value is copied before setenv, which may invalidate the pointer getenv
    // returned.
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("TALVEK_HOME", dir_.c_str(), 1);
    mkdir((dir_ + "/mesg").c_str(), 0755);
  }
  ~TempHome() {
    if (had_) setenv("TALVEK_HOME", old_.c_str(), 1);
    else unsetenv("TALVEK_HOME");
    std::string cmd;
    // rmdir removes only empty directories, so the entries go first, then mesg, then the home.
    // Skipping names with a leading dot passes over "." and ".."; a subdirectory or dot file in
    // mesg would keep both directories on disk.
    DIR *d = opendir((dir_ + "/mesg").c_str());
    while (d) {
      dirent *e = readdir(d);
      if (!e) break;
      if (e->d_name[0] != '.') unlink((dir_ + "/mesg/" + e->d_name).c_str());
    }
    if (d) closedir(d);
    rmdir((dir_ + "/mesg").c_str());
    rmdir(dir_.c_str());
  }
  void write(const std::string &name, const std::string &body) {
    // The temporary stream is flushed and closed at the end of this statement, so a following open
    // sees the complete body. An existing file of the same name is replaced.
    std::ofstream(dir_ + "/mesg/" + name, std::ios::binary | std::ios::trunc) << body;
  }

 private:
  std::string dir_, old_;
  bool had_ = false;
};

// A second, simpler reader that gives expected values independent of the library. "00300 third"
// becomes key 300 with text "third"; lines that do not start with a digit are skipped. A repeated
// number would keep its last text here, whereas the library keeps the first, so the comparison
// relies on the numbers being unique in the file.
std::map<uint32_t, std::string> read_catalogue(const std::string &path) {
  std::map<uint32_t, std::string> m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])))
      m[uint32_t(std::stoul(line.substr(0, line.find(' '))))] = line.substr(line.find(' ') + 1);
  return m;
}

TEST(MessageFiles, BuildTreeCopyGivesTheCataloguedTexts) {
  TempHome home;  // no catalogue there: the build tree's copy is used
  lmshd h;
  int32_t err = -1;
  ASSERT_NE(lmsaicmt(&h, 0, "KALVO", "dud", 0, nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, LMS_OK);
  auto expected = read_catalogue(kMessages + "/dud.msg");
  ASSERT_FALSE(expected.empty());
  char buf[512];
  for (const auto &[num, text] : expected) {
    // With a caller's buffer the result is that buffer itself. The comparison below needs the
    // whole text, so a catalogue text of 512 bytes or more would be cut and fail.
    EXPECT_EQ(lmsagbf(&h, num, buf, sizeof buf), buf);
    EXPECT_EQ(h.sts_lmshd, LMS_OK);
    EXPECT_EQ(std::string(buf), text) << num;
    // With no buffer the result points to storage that is not the caller's; it is copied into a
    // string at once, before another lookup.
    EXPECT_EQ(std::string(lmsagbf(&h, num, nullptr, 0)), text);
  }
  lmsatrm(&h);
}

TEST(MessageFiles, InstalledCopyWinsAndMustNameItsFacility) {
  TempHome home;
  home.write("dud.msg", "facility DUD\nproduct KALVO\n# c\n\n07217 installed %s text\r\n48001 x\n");
  char buf[64];
  lmshd h;
  // Product and facility match without regard to case: "kalvo" finds "product KALVO", and "DUD"
  // finds dud.msg. The CR before the newline is not part of the text.
  ASSERT_NE(lmsaicmt(&h, 0, "kalvo", "DUD", 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(lmsagbf(&h, 7217, buf, sizeof buf), "installed %s text");
  lmsatrm(&h);

  // A file that names another facility is not this facility's catalogue.
  home.write("dud.msg", "facility TVK\nproduct KALVO\n07217 wrong file\n");
  // The open still succeeds because the search goes on to the build tree's copy. Its text for 7217
  // is not fixed here, so the check only says that the installed one was not used.
  ASSERT_NE(lmsaicmt(&h, 0, "KALVO", "DUD", 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_STRNE(lmsagbf(&h, 7217, buf, sizeof buf), "wrong file");
  lmsatrm(&h);

  // A changed file is read again by the next open.
  home.write("dud.msg", "facility DUD\nproduct KALVO\n07217 second version, longer\n");
  ASSERT_NE(lmsaicmt(&h, 0, "KALVO", "DUD", 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(lmsagbf(&h, 7217, buf, sizeof buf), "second version, longer");
  lmsatrm(&h);
}

// Where the names stand does not matter: after a long comment head, or
// after the texts. The texts are read at the first lookup; a file changed
// by then to name another facility shows none of its texts.
TEST(MessageFiles, NamesAnywhereAndTextsReadAtTheFirstLookup) {
  const std::string longHead = "# " + std::string(5000, 'c') + "\n# second comment\n";
  struct Case {
    const char *what;
    std::string body;
  } cases[] = {
      {"names after a long head", longHead + "facility DUD\nproduct KALVO\n07217 after the head\n"},
      {"names after the texts", "07217 before the names\nfacility DUD\nproduct KALVO\n"},
      {"a name on each side", "facility DUD\n07217 between the names\nproduct KALVO\n"},
  };
  // Runs parallel to cases: the text at an index belongs to the file body at the same index.
  const char *want[] = {"after the head", "before the names", "between the names"};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].what);
    TempHome home;
    home.write("dud.msg", cases[i].body);
    lmshd h;
    ASSERT_NE(lmsaicmt(&h, 0, "KALVO", "DUD", 0, nullptr, nullptr, nullptr), nullptr);
    char buf[64];
    EXPECT_STREQ(lmsagbf(&h, 7217, buf, sizeof buf), want[i]);
    lmsatrm(&h);
  }

  TempHome home;
  home.write("dud.msg", "facility DUD\nproduct KALVO\n07217 first text\n");
  lmshd h;
  ASSERT_NE(lmsaicmt(&h, 0, "KALVO", "DUD", 0, nullptr, nullptr, nullptr), nullptr);
  // Same size and second, another facility: the open's names stand, so
  // the texts of the file as it is now are not this catalogue's.
  home.write("dud.msg", "facility TVK\nproduct KALVO\n07217 other text\n");
  char buf[64];
  EXPECT_STREQ(lmsagbf(&h, 7217, buf, sizeof buf), "message 7217 not found");
  EXPECT_EQ(h.sts_lmshd, LMS_NOTFOUND);
  lmsatrm(&h);
}

// The line forms a catalogue may hold, read from one file: numbers out of
// order, a repeated number (the first text wins), a bare number, CR LF and
// tab endings, lines that are not texts, and a last line with no newline.
TEST(MessageFiles, LineFormsOfACatalogue) {
  TempHome home;
  // Blanks, tabs and CR at the end of a name line are dropped, and a tab separates as well as a
  // space does. 00500x is no number, 99999999999 does not fit in 32 bits, and the commented 00600
  // must not count as a text.
  home.write("dud.msg",
             "facility DUD \r\nproduct\tKALVO\n"
             "00300 third\n00100 first\r\n00200\tsecond\n00100 first again\n"
             "00400\n00500x not a text\n99999999999 too large\n# 00600 comment\n"
             "00700 %s and %2!s of seven\n00800 no newline at the end");
  lmshd h;
  ASSERT_NE(lmsaicmt(&h, 0, "KALVO", "DUD", 0, nullptr, nullptr, nullptr), nullptr);
  struct Case {
    uint32_t number;
    const char *text;
  } cases[] = {
      {100, "first"},
      {200, "second"},
      {300, "third"},
      {400, ""},
      {500, "message 500 not found"},
      {600, "message 600 not found"},
      {700, "%s and %2!s of seven"},
      {800, "no newline at the end"},
  };
  // small holds five characters and the terminator, so "second" comes back as "secon" while
  // "first" just fits. The not-found text is cut in the same way: "messa".
  char buf[64], small[6];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(lmsagbf(&h, c.number, buf, sizeof buf), c.text);
    EXPECT_STREQ(lmsagbf(&h, c.number, nullptr, 0), c.text);
    lmsagbf(&h, c.number, small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(c.text).substr(0, sizeof small - 1));
  }
  lmsatrm(&h);
}

TEST(MessageFiles, UnknownNumbersAndFilesGiveTheNotFoundText) {
  TempHome home;
  char buf[64];
  lmshd h;
  ASSERT_NE(lmsaicmt(&h, 0, "KALVO", "DUD", 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(lmsagbf(&h, 99999, buf, sizeof buf), "message 99999 not found");
  EXPECT_EQ(h.sts_lmshd, LMS_NOTFOUND);
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so it would print as a negative
  // number if it were formatted as signed.
  EXPECT_STREQ(lmsagbf(&h, 4000000000u, nullptr, 0), "message 4000000000 not found");
  char small[8];
  lmsagbf(&h, 99999, small, sizeof small);
  EXPECT_STREQ(small, "message");
  // A found number after a missing one clears the status.
  lmsagbf(&h, 7217, buf, sizeof buf);
  EXPECT_EQ(h.sts_lmshd, LMS_OK);
  lmsatrm(&h);

  // An unknown facility, names with path characters, an empty name and an overlong one are all
  // refused alike. The failed open still leaves a handle that lookups and lmsatrm accept.
  const char *bad[] = {"NOSUCHFAC", "../dud", "", "a/b", "WAYTOOLONGFACILITYNAME"};
  for (const char *fac : bad) {
    int32_t err = 0;
    EXPECT_EQ(lmsaicmt(&h, 0, "KALVO", fac, 0, nullptr, nullptr, &err), nullptr) << fac;
    EXPECT_EQ(err, LMS_NOFILE);
    EXPECT_STREQ(lmsagbf(&h, 7217, buf, sizeof buf), "message 7217 not found");
    EXPECT_EQ(h.sts_lmshd, LMS_NOTFOUND);
    lmsatrm(&h);
  }
  int32_t err = 0;
  // The facility alone is not enough: DUD exists in the build tree, but not for this product.
  EXPECT_EQ(lmsaicmt(&h, 0, "OTHER", "DUD", 0, nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, LMS_NOFILE);
  // Not even a handle: still a text, never a crash.
  EXPECT_STREQ(lmsagbf(nullptr, 5, buf, sizeof buf), "message 5 not found");
  lmsagbf(&h, 5, buf, 0);  // size 0 writes nothing
}

TEST(MessageFiles, CacheServesTheRightCatalogue) {
  TempHome home;
  home.write("aaa.msg", "facility AAA\nproduct KALVO\n00001 first of aaa\n00002 second of aaa\n");
  home.write("bbb.msg", "facility BBB\nproduct KALVO\n00001 first of bbb\n");
  // The spare byte lets the cache start at area + 1 with its full minimum size. Of two
  // neighbouring addresses one is odd, so the pair covers an unaligned start or an unaligned
  // refusal.
  char area[LMS_CACHE_MIN + 1];
  EXPECT_EQ(lmsacin(area, LMS_CACHE_MIN - 1, 1), 1);
  ASSERT_EQ(lmsacin(area + 1, LMS_CACHE_MIN, 1), 0);  // any alignment
  lmshd a, b;
  ASSERT_NE(lmsaicmt(&a, 0, "KALVO", "AAA", 0, nullptr, nullptr, nullptr), nullptr);
  ASSERT_NE(lmsaicmt(&b, 0, "KALVO", "BBB", 0, nullptr, nullptr, nullptr), nullptr);
  ASSERT_EQ(lmsacbn(&a, area + 1, 0), 0);
  char buf[64];
  // The second round repeats lookups the cache has already seen, so both found texts and the
  // missing number 3 must come out the same from a filled cache.
  for (int round = 0; round < 2; ++round) {
    EXPECT_STREQ(lmsagbf(&a, 1, buf, sizeof buf), "first of aaa");
    EXPECT_STREQ(lmsagbf(&a, 2, buf, sizeof buf), "second of aaa");
    EXPECT_STREQ(lmsagbf(&a, 3, buf, sizeof buf), "message 3 not found");
  }
  // Both handles now share one cache and use the same numbers. Number 1 must give each its own
  // text, and number 2, cached for AAA, must stay unknown to BBB; an entry therefore has to be
  // matched by catalogue as well as by number.
  ASSERT_EQ(lmsacbn(&b, area + 1, 0), 0);
  EXPECT_STREQ(lmsagbf(&b, 1, buf, sizeof buf), "first of bbb");
  EXPECT_STREQ(lmsagbf(&b, 2, buf, sizeof buf), "message 2 not found");
  EXPECT_STREQ(lmsagbf(&a, 1, buf, sizeof buf), "first of aaa");
  char raw[LMS_CACHE_MIN] = {};
  EXPECT_EQ(lmsacbn(&a, raw, 0), 1);  // never set up
  lmsatrm(&a);
  lmsatrm(&b);
}

// Every catalogue of the repository is well formed: it names its facility
// and the product, and its numbers rise strictly with printable texts.
TEST(MessageFiles, RepositoryCataloguesAreWellFormed) {
  DIR *d = opendir(kMessages.c_str());
  ASSERT_NE(d, nullptr);
  int files = 0;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    // Five characters are the shortest name with something before ".msg"; this also drops "." and
    // "..".
    if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") continue;
    ++files;
    SCOPED_TRACE(name);
    std::string fac = name.substr(0, name.size() - 4);
    for (char &c : fac) c = char(toupper(static_cast<unsigned char>(c)));
    std::ifstream in(kMessages + "/" + name);
    std::string line, facility, product;
    // Starting below zero allows 0 as a first number, and a file without any text is caught by the
    // last >= 0 check after the loop.
    long last = -1;
    int lineno = 0;
    while (std::getline(in, line)) {
      ++lineno;
      SCOPED_TRACE(lineno);
      if (line.empty() || line[0] == '#') continue;
      // Stricter than the library's reader: tabs and CR, which it accepts, fail here.
      for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "non-printable byte";
      if (isdigit(static_cast<unsigned char>(line[0]))) {
        size_t sp = line.find(' ');
        ASSERT_NE(sp, std::string::npos);
        // The first character that is not a digit must be the first space, so "00500x text" fails
        // although it contains a space.
        ASSERT_EQ(line.find_first_not_of("0123456789"), sp);
        long num = std::stol(line.substr(0, sp));
        EXPECT_GT(num, last) << "numbers must rise strictly";
        last = num;
        EXPECT_GT(line.size(), sp + 1) << "empty text";
        EXPECT_NE(line.back(), ' ');
      } else if (line.rfind("facility ", 0) == 0) {
        facility = line.substr(9);
      } else if (line.rfind("product ", 0) == 0) {
        product = line.substr(8);
      } else {
        ADD_FAILURE() << "unknown line: " << line;
      }
    }
    EXPECT_EQ(facility, fac);
    EXPECT_EQ(product, "KALVO");
    EXPECT_GE(last, 0);
  }
  closedir(d);
  EXPECT_GE(files, 1);
}

TEST(Language, HandlesAndGlobalAreas) {
  // An area set up the way the error stack does it: zeroed, data word 2.
  alignas(8) unsigned char raw[LXGLO_SIZE] = {};
  lxglo *g = reinterpret_cast<lxglo *>(raw);
  // The data word and the pointer to it are filled in before lxinitc, which is given no area to
  // copy from.
  g->lxglodat = lxdobl;
  g->lxglodp = &g->lxglodat;
  ASSERT_EQ(lxinitc(g, nullptr, 0, 0), 0);
  EXPECT_NE(g->lxglosts, 0u);

  // A length of 0 means the name runs to its terminator; 25 ends exactly after "US7ASCII", which
  // hides " trailing". A missing character set gives US7ASCII, and a territory that does not go
  // with the language is refused.
  struct Name { const char *name; size_t len; bool ok; uint16_t cs; };
  const Name names[] = {
      {"AMERICAN_AMERICA.US7ASCII", 25, true, LX_US7ASCII},
      {"AMERICAN_AMERICA.US7ASCII trailing", 25, true, LX_US7ASCII},
      {"american_america.utf8", 0, true, LX_UTF8},
      {"AMERICAN", 0, true, LX_US7ASCII},
      {".UTF8", 0, true, LX_UTF8},
      {"FRENCH_FRANCE.US7ASCII", 0, false, 0},
      {"AMERICAN_AMERICA.EBCDIC", 0, false, 0},
      {"AMERICAN_FRANCE", 0, false, 0},
  };
  for (const Name &n : names) {
    SCOPED_TRACE(n.name);
    alignas(8) unsigned char hb[LXLHD_SIZE];
    lxlhd *h = lxhLaToId(n.name, n.len, reinterpret_cast<lxlhd *>(hb), 0, g);
    EXPECT_EQ(h != nullptr, n.ok);
    if (!h) continue;
    EXPECT_EQ(h->lxlhdcs, n.cs);
    EXPECT_EQ((h->lxlhdflg & LXH_SINGLE_BYTE) != 0, n.cs == LX_US7ASCII);
  }
  lxlterm(g);
  EXPECT_EQ(g->lxglosts, 0u);

  int32_t st = -1;
  lxglo *own = lxlinit(nullptr, 1, &st);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(st, 0);
  alignas(8) unsigned char other[LXGLO_SIZE] = {};
  EXPECT_EQ(lxinitc(reinterpret_cast<lxglo *>(other), own, 0, 0), 0);  // copy from an area
  alignas(8) unsigned char unset[LXGLO_SIZE] = {};  // an area never set up
  // The source has to be an area that was set up; a zeroed one gives 5 instead of a copy.
  EXPECT_EQ(lxinitc(reinterpret_cast<lxglo *>(other), unset, 0, 0), 5);
  EXPECT_EQ(lxlterm(own), 0);
}

}  // namespace
