// The XML Schema writer: occurrence bounds, complex types, groups,
// restrictions and annotations in the written file, a schema the library
// accepts, and an unwritable location.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "diag/xmlkit/dbgrxsd.h"
#include "diag/xmlkit/dbgxtv.h"
#include "repository/xml_env.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

using xt::Raised;
using xt::raised;

// Each test gets its own fixture and so its own repository, which means file names have to differ
// only within one test.
class Xsd : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a repository that did not open.
  void SetUp() override { ASSERT_EQ(repo.rc(), 0); }
  dbgc *ctx() { return repo.ctx(); }
  // Builds with body and writes the schema to name; close's result.
  int make(const std::string &name, const std::function<void(dbgrxsd_ctx *)> &body,
           const std::string &dir = "") {
    // An empty dir stands for the repository's temporary directory, the one place flat() reads
    // from. A test that passes another dir has to look at the file itself.
    fileloc fl = xt::loc(ctx(), dir.empty() ? repo.tmp() : dir, name);
    dbgrxsd_ctx *x = nullptr;
    EXPECT_EQ(dbgrxsd_open_xsd(ctx(), &fl, &x), 1) << repo.take_errors();
    // The body runs under raised(), so a kernel error inside it is recorded here and control still
    // reaches the close below.
    Raised r = raised(ctx()->gp, [&] { body(x); });
    EXPECT_EQ(r.err, 0) << r.stack;
    // The result goes back unchecked because a failing close is what one test wants. The close
    // takes the address of x and has to null it, whether or not the write worked.
    int rc = dbgrxsd_close_xsd(ctx(), &x);
    EXPECT_EQ(x, nullptr);
    return rc;
  }
  // The file without indentation.
  std::string flat(const std::string &name) {
    std::string s = qt::read_file(repo.tmp() + "/" + name), out;
    // Spaces are dropped from a line start up to the first other character, and newlines are
    // dropped everywhere. "  <a b>\n</a>" becomes "<a b></a>": the space inside the tag stays,
    // since lead is false by then.
    bool lead = true;
    for (char ch : s) {
      if (ch == '\n') {
        lead = true;
        continue;
      }
      if (lead && ch == ' ') continue;
      lead = false;
      out += ch;
    }
    return out;
  }
  rt::Repo repo;
};

// The schema start tag as it looks with children in it. A schema without children closes in the
// same tag, so the test for that case cuts the final ">" and appends "/>".
const std::string kHead =
    "<?xml version=\"1.0\"?><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";

// One is the default for both bounds in XML Schema, so leaving the attribute out says the same
// thing. Each bound is judged alone: 0 and 1 give minOccurs and no maxOccurs.
TEST_F(Xsd, OccurrenceBoundsAreWrittenOnlyWhenNotOne) {
  dbgc *c = ctx();
  // The last case, 4294967294, is one below the largest uint32_t and has to be printed as a number
  // rather than as "unbounded".
  struct Case {
    uint32_t min, max;
    const char *attrs;
  } cases[] = {
      {1, 1, ""},
      {0, DBGRXSD_UNBOUNDED, " minOccurs=\"0\" maxOccurs=\"unbounded\""},
      {0, 1, " minOccurs=\"0\""},
      {2, 4294967294u, " minOccurs=\"2\" maxOccurs=\"4294967294\""},
  };
  int i = 0;
  for (const Case &cs : cases) {
    std::string name = "occ" + std::to_string(i++) + ".xsd";
    EXPECT_EQ(make(name, [&](dbgrxsd_ctx *x) {
                dbgrxsd_add_element_with_type(c, x, dbgrxsd_root(c, x), "e", cs.min, cs.max,
                                              "xs:string", nullptr);
              }),
              1);
    EXPECT_EQ(flat(name), kHead + "<xs:element name=\"e\"" + cs.attrs +
                              " type=\"xs:string\"/></xs:schema>");
  }
}

TEST_F(Xsd, TypesGroupsRestrictionsAndAnnotationsNestAsCalled) {
  dbgc *c = ctx();
  ASSERT_EQ(make("t.xsd",
                 [&](dbgrxsd_ctx *x) {
                   XmlNode *root = dbgrxsd_root(c, x);
                   // The 1 is what turns into use="required" in the expected text.
                   dbgrxsd_attr a{"id", "xs:unsignedInt", 1, nullptr};
                   XmlNode *ct = nullptr;
                   // Two nodes come back. The result is the xs:choice, where child elements go,
                   // and ct receives the xs:complexType around it. The attribute is written after
                   // the choice although it is handed over in this call, before the choice has any
                   // children.
                   XmlNode *g = dbgrxsd_add_complex_type(c, x, root, DBGRXSD_CHOICE, &a, "rowT",
                                                         "a row", &ct);
                   EXPECT_NE(a.node, nullptr);
                   EXPECT_NE(ct, nullptr);
                   // A null type leaves the type attribute out, and the markup characters in the
                   // documentation have to come out escaped.
                   dbgrxsd_add_element_with_type(c, x, g, "v", 0, 1, nullptr, "val<ue>");
                   dbgrxsd_bounds b{1, 99};
                   dbgrxsd_add_restriction(c, x, root, &b, "xs:int");
                   // Null tells the first call to make the simpleType and its restriction. The
                   // calls after it find holder set and add to the same restriction, so A, B and C
                   // end up in one type instead of three.
                   XmlNode *holder = nullptr;
                   for (const char *v : {"A", "B", "C"}) {
                     const char *p = v;
                     dbgrxsd_add_restrictionString(c, x, root, &holder, &p);
                   }
                   dbgrxsd_add_group(c, x, root, DBGRXSD_ALL, 0, 1);
                   // A null comment adds nothing: the expected text ends right after the xs:all.
                   dbgrxsd_add_comment(c, x, root, nullptr);
                 }),
            1);
  EXPECT_EQ(flat("t.xsd"),
            kHead +
                "<xs:complexType name=\"rowT\"><xs:annotation><xs:documentation>a row"
                "</xs:documentation></xs:annotation><xs:choice><xs:element name=\"v\" "
                "minOccurs=\"0\"><xs:annotation><xs:documentation>val&lt;ue&gt;</xs:documentation>"
                "</xs:annotation></xs:element></xs:choice><xs:attribute name=\"id\" "
                "type=\"xs:unsignedInt\" use=\"required\"/></xs:complexType>"
                "<xs:simpleType><xs:restriction base=\"xs:int\"><xs:minInclusive value=\"1\"/>"
                "<xs:maxInclusive value=\"99\"/></xs:restriction></xs:simpleType>"
                "<xs:simpleType><xs:restriction base=\"xs:string\"><xs:enumeration value=\"A\"/>"
                "<xs:enumeration value=\"B\"/><xs:enumeration value=\"C\"/></xs:restriction>"
                "</xs:simpleType><xs:all minOccurs=\"0\"/></xs:schema>");
}

TEST_F(Xsd, AWrittenSchemaValidatesDocuments) {
  dbgc *c = ctx();
  ASSERT_EQ(make("r.xsd",
                 [&](dbgrxsd_ctx *x) {
                   // No type name is given here because the type is nested: the complex type added
                   // next becomes a child of this element.
                   XmlNode *e = dbgrxsd_add_element_with_type(c, x, dbgrxsd_root(c, x), "rows", 1,
                                                              1, nullptr, nullptr);
                   XmlNode *seq = dbgrxsd_add_complex_type(c, x, e, DBGRXSD_SEQUENCE, nullptr,
                                                           nullptr, nullptr, nullptr);
                   // A lower bound of 0 is what makes the empty <rows/> valid.
                   XmlNode *row = dbgrxsd_add_element_with_type(c, x, seq, "row", 0,
                                                                DBGRXSD_UNBOUNDED, nullptr, nullptr);
                   // The two invalid documents break this attribute in different ways: one leaves
                   // out the required id, the other gives a value that is no unsigned integer.
                   dbgrxsd_attr a{"id", "xs:unsignedInt", 1, nullptr};
                   dbgrxsd_add_complex_type(c, x, row, DBGRXSD_SEQUENCE, &a, nullptr, nullptr,
                                            nullptr);
                 }),
            1);
  struct Case {
    const char *doc;
    bool valid;
  } cases[] = {{"<rows><row id='1'/><row id='2'/></rows>", true},
               {"<rows/>", true},
               {"<rows><row/></rows>", false},
               {"<rows><row id='x'/></rows>", false}};
  for (const Case &cs : cases) {
    xt::put(repo.tmp() + "/d.xml", cs.doc);
    // A new toolkit for each document keeps a schema or an error of one case from reaching the
    // next.
    xt::Tk tk(ctx());
    ASSERT_EQ(tk.read(repo.tmp() + "/d.xml").err, 0);
    dbgxtv_fhldr *h = nullptr;
    raised(tk.k(), [&] {
      h = dbgxtvInstallFileUrlHandler(tk.k(), &tk.t, ctx(), tk.t.heap, repo.tmp().data(),
                                      uint32_t(repo.tmp().size()));
    });
    // Validity shows as the absence of a raised error; the call hands back nothing that is checked
    // here.
    Raised r = raised(tk.k(), [&] { dbgxtvApplySchema(tk.k(), &tk.t, "file:///r.xsd"); });
    EXPECT_EQ(r.err == 0, cs.valid) << cs.doc << r.stack;
    dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, h);
  }
}

TEST_F(Xsd, AnUnwritableLocationFailsAfterTracingTheDocument) {
  dbgc *c = ctx();
  xt::Trace trace;
  // These directories are not created. The open inside make() still has to succeed, so the failure
  // belongs to the close.
  std::string missing = repo.tmp() + "/no/such/dir";
  int rc = make(
      "u.xsd",
      [&](dbgrxsd_ctx *x) {
        dbgrxsd_add_element_with_type(c, x, dbgrxsd_root(c, x), "lost", 1, 1, nullptr, nullptr);
      },
      missing);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(kgetop(c->gp), 0);  // the error stays for the caller
  repo.take_errors();
  EXPECT_FALSE(fs::exists(missing + "/u.xsd"));
  // Although no file exists, the document itself can be found in the trace. Bounds of 1 and 1
  // leave just the name attribute.
  EXPECT_NE(xt::Trace::text().find("<xs:element name=\"lost\"/>"), std::string::npos)
      << xt::Trace::text();
  // A bad group kind is refused.
  EXPECT_EQ(make("g.xsd",
                 [&](dbgrxsd_ctx *x) {
                   // The inner raised() catches the refusal, so the check in make() sees a body
                   // without errors and the schema is still closed and written, without children.
                   Raised r = raised(c->gp, [&] { dbgrxsd_add_group(c, x, dbgrxsd_root(c, x), 3, 1, 1); });
                   EXPECT_NE(r.stack.find("dbgrxsd_add_group:1"), std::string::npos) << r.stack;
                 }),
            1);
  EXPECT_EQ(flat("g.xsd"), kHead.substr(0, kHead.size() - 1) + "/>");
}

// SIGKILL cannot be caught, so the child gets no chance to finish or tidy up. Whatever a reported
// close promised must already be in the file.
TEST_F(Xsd, ASchemaCloseReportedIsCompleteAfterAKill) {
  dbgc *c = ctx();
  for (int round = 0; round < 8; ++round) {
    std::string dir = repo.tmp() + "/kill" + std::to_string(round);
    fs::create_directories(dir);
    qt::PipedChild child = qt::fork_piped();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
      // The child stays in this loop until it is killed or a step fails. It leaves through _exit,
      // so neither the fixture's destructor nor the test runner's shutdown runs twice.
      for (uint32_t i = 0;; ++i) {
        fileloc fl = xt::loc(c, dir, "s" + std::to_string(i) + ".xsd");
        dbgrxsd_ctx *x = nullptr;
        if (!dbgrxsd_open_xsd(c, &fl, &x)) _exit(2);
        for (int e = 0; e < 50; ++e)
          dbgrxsd_add_element_with_type(c, x, dbgrxsd_root(c, x), "e", 0, e, "xs:string", "d");
        if (!dbgrxsd_close_xsd(c, &x)) _exit(3);
        // The index is sent after the close has returned, so a number in the pipe means that
        // schema was reported complete. The parent checks no schema beyond the last number it got.
        if (write(child.fd, &i, sizeof i) != sizeof i) _exit(4);
      }
    }
    // Kill at a different point each round: after some closes and a pause.
    uint32_t last = 0, got = 0;
    // Round 0 waits for one report and round 7 for 22, since n runs from 0 to round * 3 inclusive.
    for (int n = 0; n <= round * 3 && read(child.fd, &got, sizeof got) == sizeof got; ++n) last = got;
    usleep(useconds_t(round * 700));
    // Reports already in the pipe outlive the child, so reading goes on after the kill and raises
    // last to the final one.
    kill(child.pid, SIGKILL);
    while (read(child.fd, &got, sizeof got) == sizeof got) last = got;
    close(child.fd);
    int status = 0;
    // Reaps the child and shows how it ended. An exit with 2, 3 or 4 means its open, close or
    // write failed before the kill, and the check below then stops the test.
    waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // Every schema whose close was reported is whole and reads back.
    for (uint32_t i = 0; i <= last; ++i) {
      std::string path = dir + "/s" + std::to_string(i) + ".xsd";
      std::string text = qt::read_file(path);
      // The closing tag and its newline are 13 characters. A shorter file would make size() - 13
      // wrap around, so the test stops here first.
      ASSERT_GE(text.size(), 13u) << path;
      EXPECT_EQ(text.substr(text.size() - 13), "</xs:schema>\n") << path;
      xt::Tk tk(c);
      ASSERT_EQ(tk.read(path).err, 0) << path;
      uint32_t n = 0;
      dbgxtkGetChildren(tk.k(), &tk.t, tk.root(), "xs:element", &n);
      // Each schema got 50 elements, so a file that parses but lost some of them is caught too.
      EXPECT_EQ(n, 50u) << path;
    }
  }
}

}  // namespace
