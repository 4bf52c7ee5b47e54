// The general-configuration report: dump groups of an incident's trace
// file, written by the capture and by hand, read back into the document
// that packaging stores as "config.xml" in the package's next sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/extractor/dbggc.h"
#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/home/dbgrf.h"
#include "diag/xmlkit/dbgxtk.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbggcr.h"
#include "package/pkg_env.h"
#include "viewer/viewer_env.h"

namespace {

// The test sources are registered and unregistered under this library number, which is not the
// number 6 that the environment uses for its own context.
constexpr uint32_t kTestLib = 12;
// A type code has the entry kind above bit 3 and the value type in the low four bits. One goes in
// front of each value in the argument triples that begin() and trc() pass on, so the reader can
// tell a string from a number.
constexpr int kStr = (DBGA_KIND_ATTR << 4) | DBGA_T_STR;
constexpr int kUb4 = (DBGA_KIND_ATTR << 4) | DBGA_T_UB4;

// The capture hands its own state through the untyped pointer, and the callback adds its items to
// it. The two categories differ, 0 and 7, so the report has to carry the number along with the
// name and value; kItemsXml is this function's output as the document shows it, and the two change
// together.
int srcItems(dbgc *, void *state, const char *source) {
  auto *st = static_cast<dbggcCapState *>(state);
  dbggcAddConfItem(st, 0, source, "os", 0, "linux", 0);
  dbggcAddConfItem(st, 7, source, "cpus", 0, "8", 0);
  return 1;
}
// Succeeds without adding an item. The first test uses it to check that such a source leaves no
// trace of its name in the document.
int srcEmpty(dbgc *, void *, const char *) { return 1; }
const DBGGCSourceDef kItems = {0, srcItems, "test items"};
const DBGGCSourceDef kEmpty = {0, srcEmpty, "no items"};

// Members are public because the malformed cases call them through a Report pointer from inside a
// derived test class, where protected access would not compile. A test writes groups inside
// incidentFile(), runs a report for that incident number and compares what written() reads back.
class Report : public ::testing::Test {
 public:
  // The third argument turns the repository on, so records end in a real trace file that can be
  // moved to an incident directory. With true and -1 the in-memory setting is left as it is.
  tt::Env e{true, -1, true};
  dbgtfFile w{};
  // Message texts built at run time stay here until the fixture goes, so the pointer given to a
  // trace call does not refer to a temporary string.
  std::vector<std::string> texts;
  // Held by pointer because it can be made only in SetUp, once the temporary directory of e has
  // its path.
  std::unique_ptr<rt::Env> softwareHome;
  static const void *const kTab[3];

  void SetUp() override {
    // A software home without the identifier program: packages are made
    // without the identifier file.
    softwareHome = std::make_unique<rt::Env>("TALVEK_HOME", e.dir.path());
    // The 3 matches the length of kTab, and slot 0 is null, so the two sources sit in slots 1 and
    // 2. A new source needs the array bound, this number and the definition of kTab changed
    // together.
    dbgfcsIlcsRegister(e.ctx, kTestLib, DBGF_KIND_GCSOURCE, 1, sizeof(DBGGCSourceDef), 3, kTab);
  }
  void TearDown() override {
    // Runs while e is still alive, since fixture members are destroyed after TearDown. The
    // library, kind and table repeat those of the registration.
    dbgfcsIlcsUnRegister(e.ctx, kTestLib, DBGF_KIND_GCSOURCE, kTab);
    softwareHome.reset();
  }

  // Reading the stack also resets it, so a second call does not return the same text. The
  // malformed cases rely on this: each one sees the messages of its own report alone.
  std::string err() {
    std::string t = kge_stack_text(e.ctx->gp);
    kgeres_where(e.ctx->gp, "test");
    return t;
  }
  // A new empty package of the store.
  uint64_t newPackage() {
    // Starts at zero so that the second check shows the call really stored an id.
    uint64_t id = 0;
    EXPECT_EQ(dbgpCreatePackage(e.ctx, &id, 2), 1) << err();
    EXPECT_NE(id, 0u);
    return id;
  }
  // Physical paths of the "config.xml" files recorded in the package's
  // file rows.
  std::vector<std::string> configRows(uint64_t pkgid) {
    // Works in two passes: the rows are copied out while the package's files are walked, and their
    // metadata is read after the walk has ended. Each read runs in its own protected call, so an
    // error becomes a failed expectation here instead of unwinding through the test.
    std::vector<std::string> paths;
    std::vector<dbgpm_pkgfilerec> rows;
    int failed = dbgc_protect(e.ctx, [&] {
      pkt::each_pkg_file(e.ctx, pkgid, [&](const dbgpm_pkgfilerec &pf) { rows.push_back(pf); });
    });
    EXPECT_EQ(failed, 0) << err();
    for (const dbgpm_pkgfilerec &r : rows) {
      dbgpm_filemdrec md;
      int found = 0;
      EXPECT_EQ(dbgc_protect(e.ctx, [&] { found = dbgpmReadFileMetadata(e.ctx, r.file_id, &md); }), 0) << err();
      // A file row without metadata fails the test, but the loop goes on so the remaining rows are
      // still looked at.
      if (!found) {
        ADD_FAILURE() << "no metadata row for file " << r.file_id;
        continue;
      }
      fileloc fl;
      // The metadata row carries the file location as raw bytes; copying them into a real object
      // avoids alignment and aliasing trouble.
      memcpy(&fl, md.bfile, sizeof fl);
      // The full name wins when it is not empty; otherwise the short name is compared.
      std::string name = fl.file.fullname[0] ? fl.file.fullname : fl.file.name;
      if (name != "config.xml") continue;
      char buf[DBGPM_PATH_SIZE + 80];
      EXPECT_EQ(dbgrfgfpf_get_fileloc_pathfilename(e.ctx, &fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0), 1) << err();
      paths.push_back(buf);
    }
    return paths;
  }
  // Every "config.xml" file under the test's base.
  std::vector<std::string> configFiles() {
    // Directory iteration has no fixed order, so comparing two of these lists is dependable with
    // at most one file in them, as in the packaging test.
    std::vector<std::string> v;
    for (const auto &d : std::filesystem::recursive_directory_iterator(e.dir.path()))
      if (d.is_regular_file() && d.path().filename() == "config.xml") v.push_back(d.path().string());
    return v;
  }
  // The document written for the package: recorded once, in the directory
  // of its next sequence, read back with the whitespace between tags
  // removed and without the XML declaration.
  std::string written(uint64_t pkgid) {
    // Uses expectations with an early return because the fatal assertions of the test library need
    // a function returning void. Without the return, a package with no row would be indexed at
    // rows[0].
    std::vector<std::string> rows = configRows(pkgid);
    EXPECT_EQ(rows.size(), 1u);
    if (rows.size() != 1) return "";
    dbgpm_pkgrec pkg;
    int found = 0;
    EXPECT_EQ(dbgc_protect(e.ctx, [&] { found = dbgpmReadPkg(e.ctx, pkgid, &pkg); }), 0) << err();
    EXPECT_EQ(found, 1);
    if (found != 1) return "";
    // The document belongs to the sequence after the last one recorded: package 3 with
    // last_sequence 0 must end in /pkg_3/seq_1/config.xml.
    std::string tail = "/pkg_" + std::to_string(pkgid) + "/seq_" + std::to_string(pkg.last_sequence + 1) + "/config.xml";
    // The size test comes first, since the subtraction in the compare would wrap around for a path
    // shorter than the tail.
    EXPECT_TRUE(rows[0].size() > tail.size() && rows[0].compare(rows[0].size() - tail.size(), tail.size(), tail) == 0)
        << rows[0];
    std::ifstream in(rows[0], std::ios::binary);
    EXPECT_TRUE(in.good()) << rows[0];
    std::stringstream ss;
    ss << in.rdbuf();
    std::string doc = std::regex_replace(ss.str(), std::regex("^<\\?xml[^>]*\\?>\\s*"), "");
    // Drops whitespace only where it stands between two tags. Line breaks inside an element's text
    // stay, so the newline that ends an error stack can still be compared.
    doc = std::regex_replace(doc, std::regex(">\\s+<"), "><");
    return std::regex_replace(doc, std::regex("\\s+$"), "");
  }
  // Nothing written for the package, nor anywhere under the base.
  void nothingWritten(uint64_t pkgid, const std::string &what) {
    // The second check covers the whole base directory, so this helper fits only a test in which
    // no report has yet written a document for any package.
    EXPECT_TRUE(configRows(pkgid).empty()) << what;
    EXPECT_TRUE(configFiles().empty()) << what;
  }
  // Writes a trace file through the trace writer and places it with its
  // metadata file in the directory of incident iid.
  template <class F>
  void incidentFile(uint64_t iid, const char *name, F &&body) {
    // The body runs while the writer is active, so whatever it traces, a configuration capture
    // included, lands in this file. For a path P/trace/rep_1.trc and incident 5, the file moves to
    // P/incident/incdir_5/rep_1.trc. No incident row is made, only the directory.
    std::string path = vt::write_trace(e.ctx, w, name, body);
    std::string trace = path.substr(0, path.rfind('/'));
    std::string inc = trace.substr(0, trace.rfind('/')) + "/incident/incdir_" + std::to_string(iid);
    std::filesystem::create_directories(inc);
    // Cuts the four characters of the .trc extension; the rest names both the trace and its
    // metadata file.
    std::string stem = path.substr(0, path.size() - 4), base = stem.substr(stem.rfind('/') + 1);
    // The directory has to exist before the renames. They throw when a source file is absent, so a
    // trace closed without its metadata file ends the test here.
    std::filesystem::rename(path, inc + "/" + base + ".trc");
    std::filesystem::rename(stem + ".trm", inc + "/" + base + ".trm");
  }
  // The text shows the typed arguments that follow n as (type, value,
  // attribute) triples.
  template <class... A>
  void begin(dbgtGrp *g, const char *name, const char *fmt = "", int n = 0, A... args) {
    // The parts are separated by the byte 1: source position, group name, then the visible text,
    // which repeats the name before the format. The count n is in triples, so the three attributes
    // of a numbered frame are nine arguments.
    texts.push_back(std::string("dbggcr_test.cpp:1\x01") + name + "\x01" + name + fmt + "\n");
    dbgtGrpB_int(g, DBGT_GRP_DUMP, e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, texts.back().c_str(), n,
                 args...);
  }
  // Takes the same object that begin() opened, which has to live until then; nested groups are
  // closed innermost first.
  void end(dbgtGrp *g) { dbgtGrpE_int(g, "fn", DBGT_TEXT(""), 0); }
  template <class... A>
  void trc(const std::string &s, int n = 0, A... args) {
    // A plain record has one separator, between the position and the text, as there is no group
    // name to give.
    texts.push_back("dbggcr_test.cpp:1\x01" + s);
    dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, texts.back().c_str(), n, args...);
  }
  void errorStack(const std::vector<std::string> &lines) {
    dbgtGrp g{};
    begin(&g, "Error Stack");
    // Each line becomes a record of its own, so the report has to join the records of the group to
    // give the full stack.
    for (const std::string &l : lines) trc(l + "\n");
    end(&g);
  }
  // A frame group with its raw names, optionally the normalized ones and
  // the call type.
  void frame(uint32_t nbr, const char *caller, const char *callee, bool norm, bool type) {
    // With nbr 0 the number attribute is left out altogether, not written as zero, which lets a
    // test see what index the report then uses.
    dbgtGrp f{};
    if (nbr)
      begin(&f, "call_stack_frame_dump", " [%d] (%s -> %s)", 3, kUb4, int(nbr),
            int(DBGGCR_ATTR_FRAME_NBR), kStr, caller, int(DBGGCR_ATTR_CALLER_RAW), kStr, callee, int(DBGGCR_ATTR_CALLEE_RAW));
    else
      begin(&f, "call_stack_frame_dump", " (%s -> %s)", 2, kStr, caller, int(DBGGCR_ATTR_CALLER_RAW), kStr, callee,
            int(DBGGCR_ATTR_CALLEE_RAW));
    // A record without attributes inside the frame; its text must not show up in the document.
    trc("frame pointers\n");
    // Fixed names unlike any raw name, so the document shows which pair the report preferred.
    if (norm)
      trc("normalized: %s -> %s\n", 2, kStr, "f_norm", int(DBGGCR_ATTR_CALLER_NORM), kStr, "g_norm",
          int(DBGGCR_ATTR_CALLEE_NORM));
    // Call type, signal mark and component come in one record; a malformed case below leaves the
    // signal mark out of it.
    if (type)
      trc("CALL TYPE: %s   ERROR SIGNALED: %s   COMPONENT: %s\n", 3, kStr, "call", int(DBGGCR_ATTR_CALL_TYPE), kStr,
          "yes", int(DBGGCR_ATTR_SIGNAL_ERR), kStr, "diag", int(DBGGCR_ATTR_COMPONENT));
    end(&f);
  }
  void incidentHeader(const char *pk) {
    dbgtGrp g{};
    // The problem key travels as an attribute of the opening record. The text traced inside the
    // group is there to be ignored.
    begin(&g, "incident_dump", " (%s)", 1, kStr, pk, int(DBGGCR_ATTR_PK));
    trc("inside the header\n");
    end(&g);
  }
  // The part of the document that the test library's sources gave.
  static std::string testSources(const std::string &doc) {
    // The 9 is the length of the closing SOURCE tag, which keeps that tag in the result. Gives the
    // first match, or an empty string when the source is not in the text.
    size_t at = doc.find("<SOURCE><SOURCE_NAME>test items");
    return at == std::string::npos ? "" : doc.substr(at, doc.find("</SOURCE>", at) + 9 - at);
  }
};
const void *const Report::kTab[3] = {nullptr, &kItems, &kEmpty};

const char kItemsXml[] =
    "<SOURCE><SOURCE_NAME>test items</SOURCE_NAME>"
    "<ITEM><CATEGORY>0</CATEGORY><NAME>os</NAME><VALUE>linux</VALUE></ITEM>"
    "<ITEM><CATEGORY>7</CATEGORY><NAME>cpus</NAME><VALUE>8</VALUE></ITEM></SOURCE>";

// The groups are written in the order problem key, configuration, error stack, unrelated dump,
// call stack, and the document is expected to keep that order without the unrelated one.
TEST_F(Report, TheFourGroupsOfAnIncidentBecomeTheDocument) {
  incidentFile(5, "rep_1.trc", [&] {
    trc("before any group\n");
    incidentHeader("DUD 48001 [kgh]");
    // A fatal assertion inside the lambda leaves only the lambda, so the file is still closed and
    // moved afterwards.
    ASSERT_EQ(dbggcCaptureConfigCat(e.ctx, DBGGC_CAT_ALL), 1) << err();
    errorStack({"DUD-48001: internal error", "DUD-48002: second line"});
    dbgtGrp other{};
    begin(&other, "Other Dump");
    trc("not reported\n");
    end(&other);
    dbgtGrp cs{};
    begin(&cs, "call_stack_binary_dump");
    // The three frames cover a full one, one with raw names alone and no number, and one with raw
    // names plus the call type record.
    frame(1, "main()+10", "f()", true, true);
    frame(0, "f()+4", "g()", false, false);
    frame(3, "g()+1", "h()", false, true);
    end(&cs);
  });
  uint64_t pkgid = newPackage();
  ASSERT_EQ(dbggcCreateReportXML(e.ctx, 5, pkgid), 1) << err();
  // Only this package's configuration file is written.
  ASSERT_EQ(configFiles().size(), 1u);
  const std::string doc = written(pkgid);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(doc.rfind("<CAPTURE><PROBLEM_KEY>DUD 48001 [kgh]</PROBLEM_KEY><GENERIC_CONFIGURATION>", 0), 0u) << doc;
  // The library's own source comes first; a source without items has no
  // SOURCE.
  EXPECT_NE(doc.find("<SOURCE_NAME>generic GC</SOURCE_NAME><ITEM><CATEGORY>0</CATEGORY><NAME>item "),
            std::string::npos)
      << doc;
  EXPECT_EQ(testSources(doc), kItemsXml);
  EXPECT_EQ(doc.find("no items"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("not reported"), std::string::npos) << doc;
  size_t es = doc.find("</GENERIC_CONFIGURATION><ERROR_STACK>");
  ASSERT_NE(es, std::string::npos) << doc;
  // The 24 skips the closing tag of the configuration element, and the comparison runs from the
  // error stack to the end of the document. The second frame also shows that component, call type
  // and signal mark are not carried over from the first, unlike the index.
  EXPECT_EQ(doc.substr(es + 24),
            "<ERROR_STACK>DUD-48001: internal error\nDUD-48002: second line\n</ERROR_STACK>"
            "<CALL_STACK>"
            "<FRAME><INDEX>1</INDEX><CALLER>f_norm</CALLER><CALLEE>g_norm</CALLEE><COMPONENT>diag</COMPONENT>"
            "<CALL_TYPE>call</CALL_TYPE><SIGNALING>yes</SIGNALING></FRAME>"
            // Without a number a frame takes the previous one's.
            "<FRAME><INDEX>1</INDEX><CALLER>f()+4</CALLER><CALLEE>g()</CALLEE><COMPONENT/><CALL_TYPE/><SIGNALING/>"
            "</FRAME>"
            "<FRAME><INDEX>3</INDEX><CALLER>g()+1</CALLER><CALLEE>h()</CALLEE><COMPONENT>diag</COMPONENT>"
            "<CALL_TYPE>call</CALL_TYPE><SIGNALING>yes</SIGNALING></FRAME>"
            "</CALL_STACK></CAPTURE>");
}

TEST_F(Report, TwoCapturesAndNoneAtAll) {
  incidentFile(6, "rep_2.trc", [&] {
    // Two captures into one trace must give two configuration elements, not one merged element;
    // the third search below proves there are no more.
    ASSERT_EQ(dbggcCaptureConfigCat(e.ctx, DBGGC_CAT_ALL), 1) << err();
    ASSERT_EQ(dbggcCaptureConfigCat(e.ctx, DBGGC_CAT_ALL), 1) << err();
  });
  uint64_t pkgid = newPackage();
  ASSERT_EQ(dbggcCreateReportXML(e.ctx, 6, pkgid), 1) << err();
  const std::string doc = written(pkgid);
  size_t first = doc.find("<GENERIC_CONFIGURATION>");
  ASSERT_NE(first, std::string::npos) << doc;
  size_t second = doc.find("<GENERIC_CONFIGURATION>", first + 1);
  ASSERT_NE(second, std::string::npos) << doc;
  EXPECT_EQ(doc.find("<GENERIC_CONFIGURATION>", second + 1), std::string::npos) << doc;
  // Cutting the text at the second element makes the helper look at the second capture, as it
  // returns the first match it meets.
  EXPECT_EQ(testSources(doc.substr(second)), kItemsXml);
  // A trace without any of the groups: only the root.
  incidentFile(7, "rep_3.trc", [&] { trc("plain\n"); });
  // A second report for the same package replaces its file.
  ASSERT_EQ(dbggcCreateReportXML(e.ctx, 7, pkgid), 1) << err();
  // written() insists on exactly one recorded file, so this also proves that the earlier row was
  // replaced and not joined by another.
  EXPECT_EQ(written(pkgid), "<CAPTURE/>");
}

TEST_F(Report, ALongErrorStackIsCut) {
  // 50 lines of 100 characters: 5000 in all.
  std::vector<std::string> lines(50, std::string(99, 'e'));
  // The first letters run through the alphabet, so a lost or swapped line changes the text.
  for (size_t i = 0; i < lines.size(); ++i) lines[i][0] = char('A' + i % 26);
  // One that fits exactly is not marked: 40 lines of 100 and one of 86.
  std::vector<std::string> exact(40, std::string(99, 'x'));
  // 85 characters and the newline make 86, which brings the total to 40 * 100 + 86 = 4086, the
  // limit asserted below.
  exact.push_back(std::string(85, 'y'));
  incidentFile(8, "rep_4.trc", [&] {
    errorStack(lines);
    // Follows the cut stack in the same file, so a count or mark left over from the first group
    // would spoil this one.
    errorStack(exact);
  });
  uint64_t pkgid = newPackage();
  ASSERT_EQ(dbggcCreateReportXML(e.ctx, 8, pkgid), 1) << err();
  std::string all;
  for (const std::string &l : lines) all += l + "\n";
  std::string fits;
  for (const std::string &l : exact) fits += l + "\n";
  ASSERT_EQ(fits.size(), size_t(DBGGCR_ESMAX));
  // The cut falls inside a line: 40 whole lines and the first 86 characters of the next are kept,
  // then the mark and a newline.
  std::string want = "<CAPTURE><ERROR_STACK>" + all.substr(0, DBGGCR_ESMAX) + "{trunc}\n</ERROR_STACK><ERROR_STACK>" +
                     fits + "</ERROR_STACK></CAPTURE>";
  EXPECT_EQ(written(pkgid), want);
}

TEST_F(Report, MalformedGroupsEndTheReportWithoutADocument) {
  // The tag is the text expected in the error stack, which tells the refused groups apart; a zero
  // result alone would not show which check stopped the report.
  struct Case {
    const char *tag;
    std::function<void(Report *)> write;
  };
  const Case cases[] = {
      {"dbggcGCXMLRepSrc_source",
       [](Report *t) {
         // A source group that lacks the attribute naming its source.
         dbgtGrp g{}, s{};
         t->begin(&g, "General Configuration");
         t->begin(&s, "General Configuration Source");
         t->end(&s);
         t->end(&g);
       }},
      {"dbggcGCXMLRepSrc_value",
       [](Report *t) {
         // The item has its category and name but no value attribute.
         dbgtGrp g{}, s{};
         t->begin(&g, "General Configuration");
         t->begin(&s, "General Configuration Source", " [%s]", 1, kStr, "src", int(DBGGC_ATTR_SOURCE));
         t->trc("[%04u]: %s\n", 2, kUb4, 0, int(DBGGC_ATTR_CATEGORY), kStr,
                "n", int(DBGGC_ATTR_NAME));
         t->end(&s);
         t->end(&g);
       }},
      {"dbggcGCXMLRepSrc_callee1",
       [](Report *t) {
         // The frame names its caller and no callee.
         dbgtGrp cs{}, f{};
         t->begin(&cs, "call_stack_binary_dump");
         t->begin(&f, "call_stack_frame_dump", " (%s)", 1, kStr, "a()", int(DBGGCR_ATTR_CALLER_RAW));
         t->end(&f);
         t->end(&cs);
       }},
      {"dbggcGCXMLRepSrc_signal",
       [](Report *t) {
         // The call type record is there but without the signal attribute, so a frame may omit the
         // record as a whole but not this part of it.
         dbgtGrp cs{};
         t->begin(&cs, "call_stack_binary_dump");
         dbgtGrp f{};
         t->begin(&f, "call_stack_frame_dump", " (%s -> %s)", 2, kStr, "a()", int(DBGGCR_ATTR_CALLER_RAW), kStr, "b()",
                  int(DBGGCR_ATTR_CALLEE_RAW));
         t->trc("CALL TYPE: %s COMPONENT: %s\n", 2, kStr, "call", int(DBGGCR_ATTR_CALL_TYPE), kStr, "diag",
                int(DBGGCR_ATTR_COMPONENT));
         t->end(&f);
         t->end(&cs);
       }},
      {"dbggcProbKeyXMLRepSrc_name",
       [](Report *t) {
         // An incident group without its problem key.
         dbgtGrp g{};
         t->begin(&g, "incident_dump");
         t->end(&g);
       }},
  };
  uint64_t pkgid = newPackage();
  uint64_t iid = 20;
  for (const Case &c : cases) {
    // Every case gets an incident number and file name of its own, so no report can read the
    // groups of an earlier case.
    incidentFile(iid, ("bad_" + std::to_string(iid) + ".trc").c_str(), [&] { c.write(this); });
    EXPECT_EQ(dbggcCreateReportXML(e.ctx, iid, pkgid), 0) << c.tag;
    EXPECT_NE(err().find(c.tag), std::string::npos) << c.tag;
    nothingWritten(pkgid, c.tag);
    iid++;
  }
}

TEST_F(Report, PackagingEntriesAndTheSwitchInTheOptions) {
  ASSERT_EQ(dbgripacrr_autocrea_regrltn(e.ctx, 0), 1) << err();
  dbgriichd h{};
  // The steps build on one header: it is initialized, given the incident's facts, then the alert,
  // which reads the key from it, and stored last. The incident number is read from it after that.
  ASSERT_EQ(dbgrim_init_ichd(e.ctx, &h), 1) << err();
  const char pk[] = "DUD 600";
  ASSERT_EQ(dbgrim_pack_incinfo(e.ctx, &h.hdr, "DUD", 600, 0, 0, "comp", nullptr, "comp", nullptr, nullptr, pk,
                                uint16_t(sizeof pk - 1), 0),
            1)
      << err();
  ASSERT_EQ(dbgrim_pack_alert(e.ctx, &h.hdr, 2, h.hdr.pkey, "/some/path", nullptr, "test message"), 1) << err();
  ASSERT_EQ(dbgrim_create_incident(e.ctx, &h.hdr, 0), 1) << err();
  uint64_t iid = h.hdr.iid;
  incidentFile(iid, "pkg_1.trc", [&] { incidentHeader("DUD 600"); });
  // The packaging callback reports the incident the package is finalized
  // for; none, or one without a row, gives nothing.
  auto cef = std::make_unique<dbgpcefctx>();
  cef->ctx = e.ctx;
  cef->pkgid = newPackage();
  EXPECT_EQ(dbggcCreateReportPkg(e.ctx, cef.get()), 0);
  // Only one incident was created, so a number 100 higher has no row.
  EXPECT_EQ(dbggcCreateReportInc(e.ctx, iid + 100, cef->pkgid), 0);
  nothingWritten(cef->pkgid, "no incident");
  // Both refusals must be quiet: they return 0 and leave no error behind.
  EXPECT_EQ(kgetop(e.ctx->gp), 0) << err();
  cef->driving_iid = iid;
  EXPECT_EQ(dbggcCreateReportPkg(e.ctx, cef.get()), 1) << err();
  EXPECT_EQ(configFiles().size(), 1u);
  EXPECT_EQ(written(cef->pkgid), "<CAPTURE><PROBLEM_KEY>DUD 600</PROBLEM_KEY></CAPTURE>");
  // With no general configuration in the options no document is written.
  ASSERT_EQ(dbgc_iset_options(tt::Env::kLib, e.ctx, DBGGC_OPT_NOGC), 0);
  // Taken before the call because the document of the first package is still on disk; the check is
  // that nothing was added to it.
  std::vector<std::string> before = configFiles();
  cef->pkgid = newPackage();
  EXPECT_EQ(dbggcCreateReportPkg(e.ctx, cef.get()), 1) << err();
  EXPECT_TRUE(configRows(cef->pkgid).empty());
  EXPECT_EQ(configFiles(), before);
}

}  // namespace
