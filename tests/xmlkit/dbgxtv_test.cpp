// XSLT, XML Schema validation and file URLs served from under a prefix:
// the manifest transform, missing and escaping URLs, links below the
// prefix, a stylesheet that tries to write, documents that name outside
// files or expand entities, many transforms on private heaps, and
// extension elements no module serves, whose lookups must leave nothing in
// a call's memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/xmlkit/dbgxtv.h"
#include "repository/xml_env.h"
#include "support/testheap.h"

namespace fs = std::filesystem;

namespace {

using xt::Raised;
using xt::raised;

const char kManifestXsl[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"xml\"/>"
    "<xsl:template match=\"/\"><html><body><xsl:value-of select=\"/m/name\"/></body></html>"
    "</xsl:template></xsl:stylesheet>";

// Exactly one name inside m, since the occurrence counts default to one: a second name, another
// child or another root is invalid. doc.xml conforms to it.
const char kSchema[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"m\"><xs:complexType><xs:sequence>"
    "<xs:element name=\"name\" type=\"xs:string\"/>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>";

// The transform's result is a document of its own.
const char kOutput[] = "<?xml version=\"1.0\"?>\n<html><body>pkg1</body></html>\n";

// Googletest builds a new fixture object for each test, so SetUp writes the base files again every
// time.
class Xslt : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies use ctx() without
    // checking it.
    ASSERT_EQ(repo.rc(), 0);
    prefix = repo.tmp() + "/pfx";
    fs::create_directories(prefix + "/incpkg");
    xt::put(prefix + "/incpkg/manifest.xsl", kManifestXsl);
    xt::put(prefix + "/incpkg/m.xsd", kSchema);
    // The source document lies beside the prefix, not below it: tests read it by path, while
    // stylesheets and schemas come by URL.
    xt::put(repo.tmp() + "/doc.xml", "<m><name>pkg1</name></m>");
  }
  dbgc *ctx() { return repo.ctx(); }
  // Installs a handler over prefix on tk.
  dbgxtv_fhldr *install(xt::Tk &tk, const std::string &p) {
    // Stays null if the install raises; the failure is recorded below and the caller still goes on
    // with the pointer.
    dbgxtv_fhldr *h = nullptr;
    Raised r = raised(tk.k(), [&] {
      h = dbgxtvInstallFileUrlHandler(tk.k(), &tk.t, ctx(), tk.t.heap, p.data(), uint32_t(p.size()));
    });
    EXPECT_EQ(r.err, 0) << r.stack;
    return h;
  }
  // Applies uri to doc.xml; the output's text or the errors.
  Raised apply(const char *uri, std::string *out, dbgxtv_xslctx *keep = nullptr) {
    xt::Tk tk(ctx());
    EXPECT_EQ(tk.read(repo.tmp() + "/doc.xml").err, 0);
    dbgxtv_fhldr *h = install(tk, prefix);
    dbgxtv_xslctx xsl;
    // Initialised before the transform is tried, so the destroy further down has a valid context
    // even when the transform raises.
    dbgxtvInitXsltCtx(tk.k(), &tk.t, &xsl);
    Raised r = raised(tk.k(), [&] {
      XmlNode *o = dbgxtvApplyXslt(tk.k(), &tk.t, &xsl, uri);
      // Reached only once the transform has returned, so after a failure the caller's string is
      // still as it was passed in.
      if (out) *out = tk.text(o);
    });
    // Copied before the destroy, so the caller sees the state the transform left. Afterwards its
    // pointers are fit only for comparing with null.
    if (keep) *keep = xsl;
    // Errors of the teardown are caught apart and dropped, which leaves r describing the transform
    // alone.
    raised(tk.k(), [&] { dbgxtvDestroyXsltCtx(tk.k(), &tk.t, &xsl); });
    dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, h);
    return r;
  }
  rt::Repo repo;
  std::string prefix;
};

TEST_F(Xslt, ManifestStylesheetIsServedFromUnderThePrefix) {
  std::string out;
  Raised r = apply("file:///incpkg/manifest.xsl", &out);
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(out, kOutput);
}

TEST_F(Xslt, UrlsThatMissOrLeaveThePrefixFail) {
  // A working stylesheet, so a refusal below must come from where the file lies and not from what
  // it holds.
  xt::put(repo.tmp() + "/outside.xsl", kManifestXsl);
  fs::create_symlink(repo.tmp() + "/outside.xsl", prefix + "/incpkg/link.xsl");
  // Three kinds of refusal are told apart: a missing file or a link, a path that climbs or carries
  // a "!/" part, and a URL with no file name. The climbing URLs aim at a real file: from
  // prefix/incpkg, "../../outside.xsl" goes up to prefix and then to tmp, where outside.xsl is.
  // The %2e%2e form checks that the escapes are seen as dots.
  struct Case {
    const char *uri;
    int32_t err;
  } cases[] = {
      {"file:///incpkg/missing.xsl", DBGXTK_ERR_URL_OPEN},
      {"file:///incpkg/link.xsl", DBGXTK_ERR_URL_OPEN},  // a link is not followed out
      {"file:///../outside.xsl", DBGXTK_ERR_URL_PATH},
      {"file:///incpkg/../../outside.xsl", DBGXTK_ERR_URL_PATH},
      {"file:///%2e%2e/outside.xsl", DBGXTK_ERR_URL_PATH},
      {"file:///incpkg/x.xsl!/elsewhere", DBGXTK_ERR_URL_PATH},
      {"file:///incpkg/", DBGXTK_ERR_URL_PARTS},
  };
  for (const Case &c : cases) {
    dbgxtv_xslctx xsl{};
    Raised r = apply(c.uri, nullptr, &xsl);
    EXPECT_EQ(r.newest(), c.err) << c.uri << r.stack;
    // A refused URL must leave no stylesheet in the context.
    EXPECT_EQ(xsl.stylesheet, nullptr) << c.uri;
  }
  // Anything but a file URL is not served at all.
  for (const char *uri : {"http://localhost/x.xsl", "/etc/passwd", "incpkg/manifest.xsl"}) {
    // The last of these names an existing file below the prefix, yet without a scheme it is
    // refused like the others.
    Raised r = apply(uri, nullptr);
    EXPECT_NE(r.stack.find("dbgxtvApplyXslt:1"), std::string::npos) << uri << r.stack;
  }
}

// Inodes of the files the file layer read from, through its read seam.
std::vector<std::pair<dev_t, ino_t>> &files_read() {
  // One list for the whole process: it keeps growing until a test clears it.
  static std::vector<std::pair<dev_t, ino_t>> v;
  return v;
}
// Notes device and inode rather than a name, so a file is recognised whatever path or link led to
// it. The length is left alone, and a descriptor that fstat rejects is just not noted.
int note_read(int fd, size_t *) {
  struct stat st;
  if (fstat(fd, &st) == 0) files_read().emplace_back(st.st_dev, st.st_ino);
  return 0;
}
bool was_read(const std::string &path) {
  struct stat st;
  // A path that does not exist counts as not read, so a false result says something only about
  // files that were created. stat follows links, which gives the identity of the file behind them.
  if (stat(path.c_str(), &st) != 0) return false;
  for (auto [dev, ino] : files_read())
    if (dev == st.st_dev && ino == st.st_ino) return true;
  return false;
}

// A link to a directory anywhere after the prefix is not followed, however
// the URL reaches the library: the file behind it is never read.
TEST_F(Xslt, LinkedDirectoriesBelowThePrefixAreNotFollowed) {
  const std::string out_dir = repo.tmp() + "/outside";
  fs::create_directories(out_dir);
  // Valid and with the marker in its output, so following the link would show up in the result
  // instead of failing for another reason.
  const std::string secret_xsl =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><o>TOPSECRET</o></xsl:template></xsl:stylesheet>";
  xt::put(out_dir + "/secret.xml", "<s>TOPSECRET</s>");
  xt::put(out_dir + "/x.xsl", secret_xsl);
  xt::put(out_dir + "/x.xsd", kSchema);
  fs::create_directories(prefix + "/incpkg/sub");
  // The link is placed at three depths: as the first part of the path, below one directory and
  // below two.
  fs::create_directory_symlink(out_dir, prefix + "/incpkg/lnkdir");
  fs::create_directory_symlink(out_dir, prefix + "/incpkg/sub/lnkdir");
  fs::create_directory_symlink(out_dir, prefix + "/lnktop");
  auto xsl = [](const std::string &body) {
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" +
           body + "</xsl:stylesheet>";
  };
  xt::put(prefix + "/incpkg/doc.xsl",
          xsl("<xsl:template match=\"/\"><o><xsl:copy-of "
              "select=\"document('file:///incpkg/lnkdir/secret.xml')\"/></o></xsl:template>"));
  xt::put(prefix + "/incpkg/inc.xsl",
          xsl("<xsl:include href=\"lnkdir/x.xsl\"/>"));
  xt::put(prefix + "/incpkg/deep.xsl",
          xsl("<xsl:include href=\"sub/lnkdir/x.xsl\"/>"));
  xt::put(prefix + "/incpkg/inc.xsd",
          "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
          "<xs:include schemaLocation=\"lnkdir/x.xsd\"/></xs:schema>");

  sdbgrfu_faults seam{note_read, nullptr};
  const sdbgrfu_faults *old = sdbgrfu_set_faults(&seam);
  struct Case {
    const char *name;
    const char *uri;
    bool schema;
  } cases[] = {
      {"document()", "file:///incpkg/doc.xsl", false},
      {"xsl:include", "file:///incpkg/inc.xsl", false},
      {"xsl:include two levels down", "file:///incpkg/deep.xsl", false},
      {"stylesheet URL", "file:///incpkg/lnkdir/x.xsl", false},
      {"stylesheet URL, link first", "file:///lnktop/x.xsl", false},
      {"xs:include", "file:///incpkg/inc.xsd", true},
  };
  for (const Case &c : cases) {
    // Otherwise a read made in an earlier case would be charged to this one.
    files_read().clear();
    std::string out;
    Raised r;
    if (c.schema) {
      xt::Tk tk(ctx());
      ASSERT_EQ(tk.read(repo.tmp() + "/doc.xml").err, 0);
      dbgxtv_fhldr *h = install(tk, prefix);
      r = raised(tk.k(), [&] { dbgxtvApplySchema(tk.k(), &tk.t, c.uri); });
      dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, h);
    } else {
      r = apply(c.uri, &out);
    }
    // The whole list of errors is searched, because the refused open may lie beneath errors raised
    // on top of it.
    EXPECT_NE(std::find(r.nums.begin(), r.nums.end(), DBGXTK_ERR_URL_OPEN), r.nums.end())
        << c.name << r.stack;
    EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << c.name << out;
    // Output without the marker does not prove that the file stayed closed, so the reads
    // themselves are checked as well.
    for (const char *f : {"/secret.xml", "/x.xsl", "/x.xsd"})
      EXPECT_FALSE(was_read(out_dir + f)) << c.name << f;
  }

  // Real directories at any depth are served, and so is a prefix that is
  // itself reached through a link (the caller's own choice).
  fs::create_directories(prefix + "/incpkg/sub/deeper/inner");
  // The parts form a chain: ok.xsl includes inner/part.xsl, whose template takes "nested" from
  // data.xml through document(). The expected <o>nested</o> appears only if all three were served.
  xt::put(prefix + "/incpkg/sub/data.xml", "<d>nested</d>");
  xt::put(prefix + "/incpkg/sub/deeper/inner/part.xsl",
          xsl("<xsl:template match=\"/\"><o><xsl:value-of "
              "select=\"document('file:///incpkg/sub/data.xml')/d\"/></o></xsl:template>"));
  xt::put(prefix + "/incpkg/sub/deeper/ok.xsl", xsl("<xsl:include href=\"inner/part.xsl\"/>"));
  xt::put(prefix + "/incpkg/sub/part.xsd", kSchema);
  xt::put(prefix + "/incpkg/ok.xsd",
          "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
          "<xs:include schemaLocation=\"sub/part.xsd\"/></xs:schema>");
  fs::create_directory_symlink(prefix, repo.tmp() + "/pfxlink");
  for (const std::string &p : {prefix, repo.tmp() + "/pfxlink"}) {
    files_read().clear();
    xt::Tk tk(ctx());
    ASSERT_EQ(tk.read(repo.tmp() + "/doc.xml").err, 0);
    dbgxtv_fhldr *h = install(tk, p);
    dbgxtv_xslctx x;
    dbgxtvInitXsltCtx(tk.k(), &tk.t, &x);
    std::string out;
    Raised r = raised(tk.k(), [&] {
      out = tk.text(dbgxtvApplyXslt(tk.k(), &tk.t, &x, "file:///incpkg/sub/deeper/ok.xsl"));
    });
    EXPECT_EQ(r.err, 0) << p << r.stack;
    EXPECT_NE(out.find("<o>nested</o>"), std::string::npos) << p << out;
    raised(tk.k(), [&] { dbgxtvDestroyXsltCtx(tk.k(), &tk.t, &x); });
    r = raised(tk.k(), [&] { dbgxtvApplySchema(tk.k(), &tk.t, "file:///incpkg/ok.xsd"); });
    EXPECT_EQ(r.err, 0) << p << r.stack;
    // This also shows that the hook records reads, which gives the negative checks above their
    // meaning. Through pfxlink the file has the same inode, so the path under prefix matches in
    // both rounds.
    EXPECT_TRUE(was_read(prefix + "/incpkg/sub/part.xsd")) << p;
    dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, h);
  }
  sdbgrfu_set_faults(old);
}

TEST_F(Xslt, StylesheetsCannotReadOutsideOrWriteFiles) {
  std::string victim = repo.tmp() + "/written.txt";
  xt::put(repo.tmp() + "/secret.xml", "<s>TOPSECRET</s>");
  struct Case {
    const char *name;
    std::string body;
  } cases[] = {
      {"document", "<xsl:template match=\"/\"><o><xsl:copy-of select=\"document('../../secret.xml')\"/>"
                   "<xsl:copy-of select=\"document('file:///" + repo.tmp() + "/secret.xml')\"/></o>"
                   "</xsl:template>"},
      {"write", "<xsl:template match=\"/\"><xsl:document href=\"" + victim +
                    "\" method=\"text\">x</xsl:document><o/></xsl:template>"},
      {"include", "<xsl:include href=\"../../secret.xml\"/><xsl:template match=\"/\"><o/></xsl:template>"},
  };
  for (const Case &c : cases) {
    // The xsl:document element comes from the XSLT 1.1 draft, hence the version given here.
    xt::put(prefix + "/incpkg/bad.xsl",
            "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" +
                c.body + "</xsl:stylesheet>");
    std::string out;
    Raised r = apply("file:///incpkg/bad.xsl", &out);
    EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << c.name << out;
    // A document() call that finds nothing may still let the transform finish, so that case is
    // judged only by its output. The other two must raise.
    if (std::string(c.name) != "document") {
      EXPECT_NE(r.err, 0) << c.name;
    }
    EXPECT_FALSE(fs::exists(victim)) << c.name;
  }
}

TEST_F(Xslt, OutsideEntitiesAndDtdsLoadNothing) {
  xt::put(prefix + "/secret.txt", "TOPSECRET");
  // Loading this DTD would betray itself in two ways: as a default attribute on m and as the text
  // of the inner entity.
  xt::put(prefix + "/secret.dtd", "<!ATTLIST m leak CDATA \"TOPSECRET\"><!ENTITY inner \"TOPSECRET\">");
  xt::put(repo.tmp() + "/abs.txt", "TOPSECRET");
  // Four ways to name an outside file: an external DTD, an entity with a file URL, an entity with
  // a plain path and a parameter entity that pulls in the DTD.
  std::string docs[] = {
      "<!DOCTYPE m SYSTEM \"file:///secret.dtd\"><m>&inner;</m>",
      "<!DOCTYPE m [<!ENTITY e SYSTEM \"file:///secret.txt\">]><m>&e;</m>",
      "<!DOCTYPE m [<!ENTITY e SYSTEM \"" + repo.tmp() + "/abs.txt\">]><m>&e;</m>",
      "<!DOCTYPE m [<!ENTITY % p SYSTEM \"file:///secret.dtd\"> %p;]><m a='&inner;'/>",
  };
  for (const std::string &d : docs) {
    xt::put(repo.tmp() + "/ent.xml", d);
    xt::Tk tk(ctx());
    dbgxtv_fhldr *h = install(tk, prefix);
    Raised r = tk.read(repo.tmp() + "/ent.xml");
    // Both outcomes are accepted: a parse that leaves the entity out, or a failure with the
    // library's general error. A different error number fails the test.
    if (r.err == 0) {
      std::string text = tk.text(tk.t.doc);
      EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << d << "\n" << text;
    } else {
      EXPECT_EQ(r.newest(), DBGXTK_ERR_XML_FAILED) << d << r.stack;
    }
    dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, h);
  }
}

TEST_F(Xslt, EntityExpansionStaysBounded) {
  // Entity a0 holds 40 characters and each later one refers ten times to the one before: a1 stands
  // for 400, a2 for 4000, and a11 for 40 * 10^11, or 4 * 10^12 characters, from a file of about
  // 700.
  std::string d = "<!DOCTYPE m [<!ENTITY a0 \"0123456789012345678901234567890123456789\">";
  for (int i = 1; i < 12; ++i)
    d += "<!ENTITY a" + std::to_string(i) + " \"" + std::string() +
         [&] {
           std::string s;
           for (int j = 0; j < 10; ++j) s += "&a" + std::to_string(i - 1) + ";";
           return s;
         }() +
         "\">";
  d += "]><m>&a11;</m>";
  xt::put(repo.tmp() + "/lol.xml", d);
  xt::Tk tk(ctx());
  auto t0 = std::chrono::steady_clock::now();
  Raised r = tk.read(repo.tmp() + "/lol.xml");
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 5.0);
  // The parser may refuse the document or keep it unexpanded; what counts is that neither time nor
  // text grows with the nominal size.
  if (r.err == 0)
    EXPECT_LT(tk.text(tk.t.doc).size(), 100000u);
  else
    EXPECT_EQ(r.newest(), DBGXTK_ERR_XML_FAILED) << r.stack;
}

TEST_F(Xslt, SchemaValidationPassesOrFailsWithItsTag) {
  struct Case {
    const char *doc;
    bool valid;
  } cases[] = {
      {"<m><name>x</name></m>", true},
      {"<m><bad/></m>", false},
      {"<m><name>x</name><name>y</name></m>", false},
      {"<other/>", false},
  };
  for (const Case &c : cases) {
    xt::put(repo.tmp() + "/v.xml", c.doc);
    xt::Tk tk(ctx());
    ASSERT_EQ(tk.read(repo.tmp() + "/v.xml").err, 0);
    dbgxtv_fhldr *h = install(tk, prefix);
    Raised r = raised(tk.k(), [&] { dbgxtvApplySchema(tk.k(), &tk.t, "file:///incpkg/m.xsd"); });
    if (c.valid) {
      EXPECT_EQ(r.err, 0) << c.doc << r.stack;
    } else {
      // The tag marks a document that was checked and found invalid, as opposed to a schema that
      // could not be opened.
      EXPECT_NE(r.stack.find("dbgxtvApplySchema:2"), std::string::npos) << c.doc << r.stack;
    }
    // A second schema on the same Tk, after a pass or a failure, shows that the first run left it
    // usable.
    r = raised(tk.k(), [&] { dbgxtvApplySchema(tk.k(), &tk.t, "file:///incpkg/none.xsd"); });
    EXPECT_EQ(r.newest(), DBGXTK_ERR_URL_OPEN) << r.stack;
    dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, h);
  }
}

// Validation errors reach a handler given to the schema context, with
// their position.
struct Reports {
  // Must be set before validation starts, since on_invalid asks this context for the position.
  XmlSchemaCtx *s = nullptr;
  std::vector<std::string> msgs;
  std::vector<uint32_t> lines;
};
void on_invalid(void *ctx, const char *msg) {
  Reports *r = static_cast<Reports *>(ctx);
  // The position has to be fetched here, inside the handler: once it has returned,
  // XmlSchemaErrorWhere gives zeros. The message is copied into a string for the same test to read
  // later.
  uint32_t line = 0, col = 0;
  XmlSchemaErrorWhere(r->s, &line, &col);
  r->msgs.push_back(msg);
  r->lines.push_back(line);
}

TEST_F(Xslt, ASchemaErrorHandlerHearsEachViolation) {
  xt::put(repo.tmp() + "/v.xml", "<m>\n<bad/>\n</m>");
  xt::Tk tk(ctx());
  ASSERT_EQ(tk.read(repo.tmp() + "/v.xml").err, 0);
  dbgxtv_fhldr *h = install(tk, prefix);
  Reports rep;
  // Starting at -1 shows that a later 0 was really stored by the calls.
  int err = -1, load = -1, valid = -1;
  Raised r = raised(tk.k(), [&] {
    rep.s = dbgxutl::call(tk.k(), [&] { return XmlSchemaCreate(tk.x(), &err, nullptr); });
    EXPECT_EQ(XmlSchemaSetErrorHandler(rep.s, on_invalid, &rep), 0);
    load = dbgxutl::call(tk.k(), [&] { return XmlSchemaLoad(rep.s, "file:///incpkg/m.xsd", nullptr); });
    valid = dbgxutl::call(tk.k(), [&] { return XmlSchemaValidate(rep.s, tk.x(), tk.root()); });
  });
  // With a handler of its own set, the violation is reported through it and through the return
  // value, and nothing is raised.
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(err, 0);
  EXPECT_EQ(load, 0);
  EXPECT_NE(valid, 0);
  ASSERT_EQ(rep.msgs.size(), 1u);
  EXPECT_NE(rep.msgs[0].find("bad"), std::string::npos) << rep.msgs[0];
  EXPECT_EQ(rep.lines[0], 2u);
  // Nonzero to begin with, so the zero below proves that the call wrote it.
  uint32_t line = 9, col = 9;
  EXPECT_EQ(XmlSchemaErrorWhere(rep.s, &line, &col), 0);  // outside the handler
  EXPECT_EQ(line, 0u);
  XmlSchemaDestroy(rep.s);
  dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, h);
}

TEST_F(Xslt, HandlerServesOneFileAtATimeAndHonoursThePrefixLength) {
  xt::Tk tk(ctx());
  // The string runs on past the prefix, but only prefix.size() is passed: the handler must go by
  // the length and not look for a terminator.
  std::string longer = prefix + "/ignored";
  dbgxtv_fhldr *h = nullptr;
  raised(tk.k(), [&] {
    h = dbgxtvInstallFileUrlHandler(tk.k(), &tk.t, ctx(), tk.t.heap, longer.data(),
                                    uint32_t(prefix.size()));
  });
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(h->prefix, h->prefixlen), prefix);
  // The URL is given already split, and the callbacks are called directly, without the XML library
  // between them and the test.
  XmlUrlParts parts{"file:///incpkg/manifest.xsl", "file", "", "incpkg", "manifest.xsl"};
  EXPECT_EQ(dbgxtvOpenFileUrlStreamCbk(h, &parts), 0);
  // A second open while the first file is open is refused, the open file
  // stays the handler's.
  EXPECT_EQ(dbgxtvOpenFileUrlStreamCbk(h, &parts), 1);
  EXPECT_EQ(kgegec(tk.k(), 1), DBGXTK_ERR_URL_OPEN);
  // Takes the error of the refused open off again; the check further down that no error remains
  // depends on it.
  kgeres_where(tk.k(), "test");
  EXPECT_TRUE(dbgrfifo_is_filedesc_open(ctx(), &h->fd));
  char buf[4096];
  void *data = nullptr;
  size_t len = 0;
  int eoi = 0;
  // The buffer is larger than the stylesheet, so one read returns all of it. The end is reported
  // by the next read, with a length of 0 and eoi set.
  EXPECT_EQ(dbgxutlReadFileStreamCbk(h, nullptr, nullptr, buf, sizeof buf, &data, &len, &eoi), 0);
  EXPECT_EQ(std::string(static_cast<char *>(data), len), kManifestXsl);
  EXPECT_EQ(dbgxutlReadFileStreamCbk(h, nullptr, nullptr, buf, sizeof buf, &data, &len, &eoi), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(eoi, 1);
  EXPECT_EQ(kgetop(tk.k()), 0);  // end of file left no error behind
  EXPECT_EQ(dbgxutlCloseFileStreamCbk(h, nullptr), 0);
  // No directory path in the URL, which is refused as a matter of its parts before a file is
  // looked for.
  XmlUrlParts none{"file:x", "file", nullptr, "", "x"};
  EXPECT_EQ(dbgxtvOpenFileUrlStreamCbk(h, &none), 1);
  EXPECT_EQ(kgegec(tk.k(), 1), DBGXTK_ERR_URL_PARTS);
  kgeres_where(tk.k(), "test");
  dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, h);
  dbgxtvFreeFileUrlHandler(tk.k(), &tk.t, nullptr);
  // A context that never ran a transform can be destroyed, and so can a null one.
  dbgxtv_xslctx xsl;
  dbgxtvInitXsltCtx(tk.k(), &tk.t, &xsl);
  EXPECT_EQ(raised(tk.k(), [&] { dbgxtvDestroyXsltCtx(tk.k(), &tk.t, &xsl); }).err, 0);
  EXPECT_EQ(raised(tk.k(), [&] { dbgxtvDestroyXsltCtx(tk.k(), &tk.t, nullptr); }).err, 0);
}

// Stylesheets whose extension elements or functions no module serves. The
// library's lookup of such a namespace must not leave a table behind in
// the memory of the call that made it: the next lookup would read a heap
// that is gone.
struct ExtCase {
  const char *name;
  const char *body;     // the templates
  // Only left_by_transform() parses this text; the fixture test runs on doc.xml and skips entries
  // with a different document.
  const char *doc;      // the source document
};
// Declaring both prefixes as extension elements keeps <e:thing/> from being copied to the output
// as a literal element. The stylesheet is left open: users append a body and the closing tag.
const char kExtHead[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
    " xmlns:e=\"urn:x-unknown\" xmlns:exsl=\"http://exslt.org/common\""
    " extension-element-prefixes=\"e exsl\">";
// The first two entries carry out an extension element and so fail; the third only asks whether
// something is available, which is answered with false.
const ExtCase kExtCases[] = {
    {"unknown element", "<xsl:template match=\"/\"><o><e:thing/></o></xsl:template>", "<m/>"},
    {"exsl:document",
     "<xsl:template match=\"/\"><o><exsl:document href=\"written.txt\" method=\"text\">x"
     "</exsl:document></o></xsl:template>",
     "<m/>"},
    {"availability",
     "<xsl:template match=\"/\"><o><xsl:value-of select=\"function-available('e:f')\"/>"
     "<xsl:value-of select=\"element-available('e:g')\"/></o></xsl:template>",
     "<m/>"},
    {"catalog PI", "<xsl:template match=\"/\"><o/></xsl:template>",
     "<?oasis-xml-catalog catalog=\"file:///nonexistent/catalog.xml\"?><m/>"},
};

TEST_F(Xslt, UnservedExtensionsFailAlikeOnEveryTransform) {
  // The relative href would resolve beside the stylesheet, so this is where a written file would
  // turn up.
  std::string victim = prefix + "/incpkg/written.txt";
  for (const ExtCase &c : kExtCases) {
    if (std::string(c.doc) != "<m/>") continue;  // these run on doc.xml
    xt::put(prefix + "/incpkg/ext.xsl", std::string(kExtHead) + c.body + "</xsl:stylesheet>");
    std::string first;
    // Something left behind by one lookup could only harm a later one, so a single round would not
    // show it; every round is compared with the first.
    for (int i = 0; i < 10; ++i) {
      std::string out;
      Raised r = apply("file:///incpkg/ext.xsl", &out);
      // The same outcome each time: the same failure or the same output.
      std::string got = r.err ? r.stack : out;
      if (i == 0) first = got;
      ASSERT_EQ(got, first) << c.name << " round " << i;
      if (std::string(c.name) != "availability") {
        EXPECT_EQ(r.newest(), DBGXTK_ERR_XML_FAILED) << c.name << r.stack;
        EXPECT_NE(r.stack.find("failed to find extension"), std::string::npos) << c.name << r.stack;
      } else {
        EXPECT_EQ(r.err, 0) << r.stack;
        EXPECT_NE(out.find("<o>falsefalse</o>"), std::string::npos) << out;
      }
    }
    EXPECT_FALSE(fs::exists(victim)) << c.name;
  }
}

// The library layer's promise, checked at its own interface in a fresh
// process (tables made on first use are made once per process): after a
// context is destroyed, nothing the library allocated in its memory is
// left.
struct Src {
  std::string data;
  size_t at = 0;
};
int src_read(void *sctx, void *, void *, void *buf, size_t cap, void **data, size_t *len,
             int *eoi) {
  Src *s = static_cast<Src *>(sctx);
  // at never passes the size, so the subtraction cannot wrap. Ten bytes with a cap of 4 go out as
  // 4, 4 and 2, and eoi is set together with the last 2; empty data gives length 0 and eoi at
  // once.
  size_t n = std::min(cap, s->data.size() - s->at);
  memcpy(buf, s->data.data() + s->at, n);
  s->at += n;
  *data = buf;
  *len = n;
  *eoi = s->at == s->data.size();
  return 0;
}
// The context's memory comes from the counted test heap, so whatever the library leaves behind
// shows in qt::heap_live().
void *mem_alloc(void *, size_t n) { return qt::heap_alloc(n, "xml test memory"); }
void mem_free(void *, void *p) { qt::heap_free(p, "xml test memory"); }

// The chunks one transform of c leaves in the context's memory.
long left_by_transform(const ExtCase &c) {
  // Counted before the memory context exists, so that context's own blocks must be gone at the end
  // as well.
  long before = qt::heap_live();
  TvkMem *m = TvkMemInit(nullptr, mem_alloc, mem_free);
  int err = 0;
  XmlCtx *x = XmlCreate(&err, "t", "memory_context", m, nullptr);
  // Both sources are locals that the streams point to, and they stay alive until the streams are
  // ended.
  Src ss{std::string(kExtHead) + c.body + "</xsl:stylesheet>"}, doc{c.doc};
  TvkStream *s1 = TvkStreamInit(&ss, nullptr, &err, "tvkmem_context", m, "read",
                                reinterpret_cast<void *>(src_read), nullptr);
  TvkStream *s2 = TvkStreamInit(&doc, nullptr, &err, "tvkmem_context", m, "read",
                                reinterpret_cast<void *>(src_read), nullptr);
  XmlNode *style = XmlLoadDom(x, &err, "stream", s1, nullptr);
  XmlNode *d = XmlLoadDom(x, &err, "stream", s2, nullptr);
  // Setup failures give -1, which the caller treats as a failure just like leftover chunks.
  if (!style || !d) return -1;
  XmlXslProc *p = XmlXslCreate(x, style, "file:///s.xsl", &err);
  if (!p) return -1;
  // The result is ignored, since some of these transforms are bound to fail; only the memory
  // matters here.
  XmlXslProcess(p, d, 0);
  // The memory context goes last, because the XML context and both streams were created on it.
  XmlXslDestroy(p);
  TvkStreamTerm(s1);
  TvkStreamTerm(s2);
  XmlDestroy(x);
  TvkMemTerm(m);
  return qt::heap_live() - before;
}

TEST(XslLibrary, LookupsOfUnservedNamespacesLeaveNothingInTheCallsMemory) {
  // In this style the child runs the test binary afresh, so each case starts in a process where no
  // first-use table exists yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const ExtCase &c : kExtCases) {
    // The count goes to stderr so that a failure shows how many chunks were left; _exit then ends
    // the child without exit handlers.
    EXPECT_EXIT(
        {
          long left = left_by_transform(c);
          fprintf(stderr, "left %ld\n", left);
          _exit(left == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "left 0")
        << c.name;
  }
}

TEST_F(Xslt, ManyTransformsOnPrivateHeaps) {
  uint64_t inuse0 = 0, inuse = 0, total = 0;
  for (int i = 0; i < 1000; ++i) {
    // The baseline is taken after the first transform, so memory that first use allocates and
    // keeps is not counted. The other 999 must leave the amount in use exactly there.
    if (i == 1) kgh_heap_sizes(ctx()->gp, ctx()->heap, &inuse0, &total);
    std::string out;
    Raised r = apply("file:///incpkg/manifest.xsl", &out);
    ASSERT_EQ(r.err, 0) << r.stack;
    ASSERT_EQ(out, kOutput);
  }
  kgh_heap_sizes(ctx()->gp, ctx()->heap, &inuse, &total);
  EXPECT_EQ(inuse, inuse0);
}

}  // namespace
