// The XML toolkit: typed getters and their sentinels, building and
// serialising, file reads and writes with their flags, library failures as
// kernel errors, XPath, moving and cloning children, the trace dump, and
// many private-heap contexts made and destroyed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "diag/xmlkit/dbgxtk.h"
#include "diag/home/dbgrfs.h"
#include "kernel/kghsc.h"
#include "repository/xml_env.h"

namespace {

using xt::Raised;
using xt::raised;

// Every test has its own repository, whose temporary directory holds the files named through
// path().
class Toolkit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0); }
  dbgc *ctx() { return repo.ctx(); }
  std::string path(const std::string &name) { return repo.tmp() + "/" + name; }
  rt::Repo repo;
};

// The attributes of r serve the attribute getters and its eleven child elements the node value
// getters. A new child changes the count of 11 checked below.
const char kGetterDoc[] =
    "<r a1=\"abc\" a2=\"18446744073709551614\" a3=\"  7\" a4=\"000000000000000000000007\""
    " a5=\"-1\" a6=\"\">"
    "<u>18446744073709551614</u><s>-5</s><m>-9223372036854775808</m><e><x/></e>"
    "<c><!--note-->42</c><d><![CDATA[17]]></d><long>000000000000000000000007</long>"
    "<big>100000000000000000000000000</big><neg>-1</neg><txt>abc</txt><none/></r>";

// A missing or malformed number is an answer, not an error: the getter returns DBGXTK_NONUM and
// raises nothing. A caller that needs to tell the two apart has to fetch the string.
TEST_F(Toolkit, AttributeNumbersAnswerSentinelsForMissingOrMalformedValues) {
  xt::put(path("g.xml"), kGetterDoc);
  xt::Tk tk(ctx());
  Raised r = tk.read(path("g.xml"));
  ASSERT_EQ(r.err, 0) << r.stack;
  XmlNode *root = tk.root();
  struct Case {
    const char *attr;
    uint64_t want;
  } cases[] = {
      {"a1", DBGXTK_NONUM},                     // not a number
      {"missing", DBGXTK_NONUM},                // no such attribute
      {"a2", 18446744073709551614ull},          // one below all ones
      {"a3", 7},                                // leading blanks
      {"a4", DBGXTK_NONUM},                     // longer than the 23-byte buffer
      {"a5", DBGXTK_NONUM},                     // negative
      {"a6", DBGXTK_NONUM},                     // empty
  };
  for (const Case &c : cases) {
    // Starting from 0 means the sentinel has to come from the getter.
    uint64_t got = 0;
    Raised e = raised(tk.k(), [&] { got = dbgxtkGetAttrNum(tk.k(), tk.x(), root, c.attr); });
    EXPECT_EQ(e.err, 0) << c.attr << e.stack;
    EXPECT_EQ(got, c.want) << c.attr;
  }
  // A deliberately wrong length: the getter has to replace 99 by 3 for the string below to compare
  // equal.
  uint32_t len = 99;
  const char *s = nullptr;
  raised(tk.k(), [&] { s = dbgxtkGetAttrStr(tk.k(), tk.x(), root, "a1", &len); });
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s, len), "abc");
  // s still points at "abc" from the call before, so the null checked next is this call's own
  // answer.
  raised(tk.k(), [&] { s = dbgxtkGetAttrStr(tk.k(), tk.x(), root, "missing", &len); });
  EXPECT_EQ(s, nullptr);
  // Caller errors are named internal errors.
  Raised e = raised(tk.k(), [&] { dbgxtkGetAttrNum(tk.k(), tk.x(), nullptr, "a1"); });
  // A null element is a mistake of the caller and raises, unlike the missing attribute above. The
  // text searched for is the function's name and the number of the check that refused.
  EXPECT_NE(e.err, 0);
  EXPECT_NE(e.stack.find("dbgxtkGetAttrNum:1"), std::string::npos) << e.stack;
}

TEST_F(Toolkit, NodeValuesFindTheFirstTextOrCdataChild) {
  xt::put(path("g.xml"), kGetterDoc);
  xt::Tk tk(ctx());
  ASSERT_EQ(tk.read(path("g.xml")).err, 0);
  // One text is read through both number getters, each with its own range and sentinel. "-5" is no
  // unsigned number but a good signed one, and 18446744073709551614 is the reverse, being too
  // large for int64_t.
  struct Case {
    const char *elem;
    uint64_t unum;
    int64_t snum;
    const char *text;                        // null: no text found
  } cases[] = {
      {"u", 18446744073709551614ull, DBGXTK_NOSNUM, "18446744073709551614"},
      {"s", DBGXTK_NONUM, -5, "-5"},
      {"m", DBGXTK_NONUM, INT64_MIN, "-9223372036854775808"},
      {"e", DBGXTK_NONUM, DBGXTK_NOSNUM, nullptr},   // only an element child
      {"c", 42, 42, "42"},                           // a comment, then the text
      {"d", 17, 17, "17"},                           // CDATA
      {"long", DBGXTK_NONUM, 7, "000000000000000000000007"},  // fits only the signed buffer
      {"big", DBGXTK_NONUM, DBGXTK_NOSNUM, "100000000000000000000000000"},
      {"neg", DBGXTK_NONUM, -1, "-1"},
      {"txt", DBGXTK_NONUM, DBGXTK_NOSNUM, "abc"},
      {"none", DBGXTK_NONUM, DBGXTK_NOSNUM, nullptr},  // no children
  };
  for (const Case &c : cases) {
    uint32_t n = 0;
    XmlNodeList *l = nullptr;
    Raised r = raised(tk.k(), [&] { l = dbgxtkGetChildren(tk.k(), &tk.t, tk.root(), c.elem, &n); });
    ASSERT_EQ(r.err, 0) << r.stack;
    ASSERT_EQ(n, 1u) << c.elem;
    XmlNode *el = XmlDomGetNodeListItem(tk.x(), l, 0);
    // Preset so that the 0 expected for an element without text has to be stored by the call.
    uint32_t len = 77;
    const char *t = dbgxtkGetNodeValueText(tk.k(), &tk.t, el, &len);
    if (c.text) {
      ASSERT_NE(t, nullptr) << c.elem;
      EXPECT_EQ(std::string(t, len), c.text);
    } else {
      EXPECT_EQ(t, nullptr) << c.elem;
      EXPECT_EQ(len, 0u);
    }
    EXPECT_EQ(dbgxtkGetNodeValueNum(tk.k(), &tk.t, el), c.unum) << c.elem;
    EXPECT_EQ(dbgxtkGetNodeValueSignedNum(tk.k(), &tk.t, el), c.snum) << c.elem;
  }
  uint32_t n = 0;
  // A null name selects children of every name.
  dbgxtkGetChildren(tk.k(), &tk.t, tk.root(), nullptr, &n);
  EXPECT_EQ(n, 11u);
  dbgxtkGetChildren(tk.k(), &tk.t, tk.root(), "nosuch", &n);
  // n held 11 from the call before, so an empty selection has to set it to 0 rather than leave it
  // alone.
  EXPECT_EQ(n, 0u);
}

TEST_F(Toolkit, BuildingLeavesAndAttributesSerialisesAsWritten) {
  xt::Tk tk(ctx());
  kgsmp *k = tk.k();
  XmlNode *root = nullptr;
  Raised r = raised(k, [&] {
    // Passing the document as parent makes this the root element. Null data with length 0 gives an
    // element without content, to be filled by the calls that follow.
    root = dbgxtkCreateLeafElementText(k, &tk.t, tk.t.doc, "xs:root", nullptr, 0, 0);
    // The unsigned sentinel is written as an empty element. Reading an empty element gives the
    // sentinel again, so "no number" survives a round trip.
    dbgxtkCreateLeafElementNum(k, &tk.t, root, "allones", DBGXTK_NONUM);
    dbgxtkCreateLeafElementNum(k, &tk.t, root, "u", 18446744073709551614ull);
    dbgxtkCreateLeafElementSignedNum(k, &tk.t, root, "m1", -1);
    dbgxtkCreateLeafElementSignedNum(k, &tk.t, root, "min", INT64_MIN);
    // The signed sentinel follows the same rule and gives <max/>, while the other end of the
    // range, INT64_MIN, is an ordinary number and is printed.
    dbgxtkCreateLeafElementSignedNum(k, &tk.t, root, "max", DBGXTK_NOSNUM);
    // In element text the quote stays as it is; in the attribute q below it becomes &quot;,
    // because there it would end the value.
    dbgxtkCreateLeafElementText(k, &tk.t, root, "esc", "a<b&c>\"d", 8, 0);
    // The last argument asks for a CDATA section, in which "<" stands unescaped.
    dbgxtkCreateLeafElementText(k, &tk.t, root, "cd", "x<y", 3, 1);
    // The length decides, not the terminator: 3 of the 6 characters are taken.
    dbgxtkCreateLeafElementText(k, &tk.t, root, "part", "abcdef", 3, 0);
    XmlNode *e = dbgxtkCreateLeafElementText(k, &tk.t, root, "attrs", nullptr, 0, 0);
    // An attribute with the sentinel is still added, with an empty value, so the name remains
    // visible in the document.
    dbgxtkAddAttrNum(k, &tk.t, e, "none", DBGXTK_NONUM);
    dbgxtkAddAttrNum(k, &tk.t, e, "n", 42);
    dbgxtkAddAttrText(k, &tk.t, e, "q", "a\"b<", 4);
    // The caller's format sets the digits: 1.5 through "%.2f" is "1.50".
    dbgxtkAddAttrDouble(k, &tk.t, e, "d", "%.2f", 1.5);
  });
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(tk.text(root),
            "<xs:root><allones/><u>18446744073709551614</u><m1>-1</m1>"
            "<min>-9223372036854775808</min><max/><esc>a&lt;b&amp;c&gt;\"d</esc>"
            "<cd><![CDATA[x<y]]></cd><part>abc</part>"
            "<attrs none=\"\" n=\"42\" q=\"a&quot;b&lt;\" d=\"1.50\"/></xs:root>");
  // Data without a name: the text node, appended to the parent.
  XmlNode *t = nullptr;
  // With no name there is no element to make, and the returned node is the text itself, placed
  // after the last child of root.
  r = raised(k, [&] { t = dbgxtkCreateLeafElementText(k, &tk.t, root, nullptr, "tail", 4, 0); });
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(XmlDomGetNodeType(tk.x(), t), XMLDOM_TEXT);
  EXPECT_NE(tk.text(root).find("d=\"1.50\"/>tail</xs:root>"), std::string::npos) << tk.text(root);
}

TEST_F(Toolkit, CallerErrorsAreNamedInternalErrors) {
  xt::Tk tk(ctx());
  kgsmp *k = tk.k();
  XmlNode *root = nullptr;
  // A good element, so the cases that pass root are refused for another argument. It also shows
  // afterwards whether a refused call left something behind.
  raised(k, [&] { root = dbgxtkCreateLeafElementText(k, &tk.t, tk.t.doc, "r", nullptr, 0, 0); });
  struct Case {
    const char *tag;
    std::function<void()> call;
  } cases[] = {
      {"dbgxtkCreateLeafElementText:2", [&] { dbgxtkCreateLeafElementText(k, &tk.t, root, nullptr, nullptr, 0, 0); }},
      {"dbgxtkCreateLeafElementText:1", [&] { dbgxtkCreateLeafElementText(k, nullptr, root, "a", nullptr, 0, 0); }},
      {"dbgxtkAddAttrText:1", [&] { dbgxtkAddAttrText(k, &tk.t, nullptr, "a", "b", 1); }},
      {"dbgxtkAddAttrDouble:1", [&] { dbgxtkAddAttrDouble(k, &tk.t, root, nullptr, "%g", 1.0); }},
      {"dbgxtkGetAttrStr:1", [&] { dbgxtkGetAttrStr(k, tk.x(), root, "a", nullptr); }},
      {"dbgxtkInstallDocument:1", [&] { dbgxtkInstallDocument(k, nullptr, nullptr, 1); }},
      {"dbgxtkDestroyXmlCtx:1", [&] { dbgxtkDestroyXmlCtx(k, nullptr); }},
      {"dbgxtkInitXPathCtx:1", [&] { XmlXPathCtx *s; dbgxtkInitXPathCtx(k, &s, tk.x(), nullptr); }},
      {"dbgxtkInitXmlCtx:1", [&] { dbgxtk_ctx c; dbgxtkInitXmlCtx(k, &c, nullptr, 0, nullptr, nullptr, nullptr); }},
  };
  // The number after the colon tells the checks of one function apart: for
  // dbgxtkCreateLeafElementText a null context is 1, and name and data both null is 2.
  for (const Case &c : cases) {
    Raised e = raised(k, c.call);
    EXPECT_NE(e.err, 0) << c.tag;
    EXPECT_NE(e.stack.find(c.tag), std::string::npos) << c.tag << ": " << e.stack;
  }
  // Nothing was added by the failed calls.
  EXPECT_EQ(tk.text(root), "<r/>");
  // Without language handles and without a user context to take them
  // from, the context cannot be made; destroying what was begun is safe.
  ASSERT_EQ(k->kgsmup_, nullptr);
  // Zeroed first, so that members the failing call did not reach are null when the destroy looks
  // at them.
  dbgxtk_ctx c{};
  // The heap is given this time, which gets the call past check 1 and on to the language handles,
  // where check 2 refuses it.
  Raised e = raised(k, [&] { dbgxtkInitXmlCtx(k, &c, ctx()->heap, 0, nullptr, nullptr, nullptr); });
  EXPECT_NE(e.stack.find("dbgxtkInitXmlCtx:2"), std::string::npos) << e.stack;
  EXPECT_EQ(raised(k, [&] { dbgxtkDestroyXmlCtx(k, &c); }).err, 0);
  EXPECT_EQ(c.mctx, nullptr);
}

// The two flags act separately. NOINDENT joins the elements but keeps the newline after the
// declaration and the one at the end; NOEOL takes those two away as well.
TEST_F(Toolkit, WriteFlagsChooseIndentAndLineEnds) {
  struct Case {
    uint32_t flags;
    const char *want;
  } cases[] = {
      {0, "<?xml version=\"1.0\"?>\n<r>\n    <a>1</a>\n    <b/>\n</r>\n"},
      {DBGXTK_WRITE_NOINDENT, "<?xml version=\"1.0\"?>\n<r><a>1</a><b/></r>\n"},
      {DBGXTK_WRITE_NOINDENT | DBGXTK_WRITE_NOEOL, "<?xml version=\"1.0\"?><r><a>1</a><b/></r>"},
  };
  int i = 0;
  for (const Case &c : cases) {
    xt::Tk tk(ctx());
    kgsmp *k = tk.k();
    std::string out = path("w" + std::to_string(i++) + ".xml");
    Raised r = raised(k, [&] {
      XmlNode *root = dbgxtkCreateLeafElementText(k, &tk.t, tk.t.doc, "r", nullptr, 0, 0);
      dbgxtkCreateLeafElementNum(k, &tk.t, root, "a", 1);
      dbgxtkCreateLeafElementText(k, &tk.t, root, "b", nullptr, 0, 0);
      dbgxtkWriteToFile(k, &tk.t, ctx(), out.c_str(), c.flags);
    });
    ASSERT_EQ(r.err, 0) << r.stack;
    EXPECT_EQ(qt::read_file(out), c.want) << c.flags;
    // And the file reads back into an equal document.
    xt::Tk back(ctx());
    // Discarding white space removes the indentation that the first case wrote between elements.
    // Without the flag it would come back as text nodes and the three cases would not compare
    // equal.
    ASSERT_EQ(back.read(out, DBGXTK_READ_DISCARD_WS).err, 0);
    EXPECT_EQ(back.text(back.root()), "<r><a>1</a><b/></r>");
  }
}

// The library's memory is not zeroed for it: with the heap filling every
// new chunk with 0xff, a document read, added to and written reads back as
// it does over clean memory, and the file holds the same bytes.
TEST_F(Toolkit, DocumentsReadAndWrittenAlikeOverFilledMemory) {
  // Mixes escapes, CDATA, a comment, plain text beside elements and a namespace, so that many
  // kinds of node are allocated over the filled memory.
  const char kDoc[] =
      "<?xml version=\"1.0\"?>\n<Staging_Document v=\"1\" name=\"a&amp;b\"><s id=\"7\"><![CDATA[x<y]]></s>"
      "<!--note--><e/>text<n>18446744073709551615</n><ns:q xmlns:ns=\"urn:q\" ns:a=\"&lt;\"/></Staging_Document>";
  xt::put(path("fill.xml"), kDoc);
  std::string text[2], file[2];
  for (uint32_t level : {0u, 2u}) {
    int i = level ? 1 : 0;
    // Set before the toolkit is made, so its first allocations are filled too. The inner block
    // ends before the level goes back to 0, which puts the destruction of both toolkits under the
    // same setting.
    kghpgp(ctx()->gp)->cf = level;
    {
      xt::Tk tk(ctx());
      kgsmp *k = tk.k();
      std::string out = path("fill" + std::to_string(i) + ".xml");
      Raised r = raised(k, [&] {
        dbgxtkReadFromFile(k, &tk.t, ctx(), path("fill.xml").c_str(), 0);
        // Fetched after the read, since it is the read that puts the document in place.
        XmlNode *root = XmlDomGetDocElem(tk.x(), tk.t.doc);
        dbgxtkCreateLeafElementNum(k, &tk.t, root, "added", 42);
        dbgxtkCreateLeafElementText(k, &tk.t, root, "t", "a<b", 3, 0);
        dbgxtkWriteToFile(k, &tk.t, ctx(), out.c_str(), 0);
      });
      // An ASSERT would return from the test before cf is set back to 0.
      EXPECT_EQ(r.err, 0) << level << r.stack;
      file[i] = qt::read_file(out);
      xt::Tk back(ctx());
      EXPECT_EQ(back.read(out).err, 0) << level;
      text[i] = back.text(back.root());
    }
    kghpgp(ctx()->gp)->cf = 0;
  }
  // Pins down the content of the first run. The comparisons after it would also hold for two
  // results that were wrong in the same way.
  EXPECT_NE(text[0].find("<added>42</added><t>a&lt;b</t></Staging_Document>"), std::string::npos) << text[0];
  EXPECT_EQ(text[1], text[0]);
  EXPECT_EQ(file[1], file[0]);
}

TEST_F(Toolkit, MalformedInputFailsWithTheLibraryMessageAndKeepsTheDocument) {
  xt::put(path("good.xml"), "<a><b>1</b></a>");
  xt::Tk tk(ctx());
  ASSERT_EQ(tk.read(path("good.xml")).err, 0);
  // The current document. A failed read must leave this very pointer in place, and the tree behind
  // it unchanged.
  XmlNode *before = tk.t.doc;
  // In order: crossed tags, a missing end tag, an empty file, a repeated attribute, an undeclared
  // entity and a second root element.
  const char *bad[] = {"<a><b>1</a>", "<a>", "", "<a x='1' x='2'/>", "<a>&undefined;</a>",
                       "<?xml version=\"1.0\"?><a/><b/>"};
  for (const char *text : bad) {
    xt::put(path("bad.xml"), text);
    Raised r = tk.read(path("bad.xml"));
    ASSERT_NE(r.err, 0) << text;
    // Two errors are stacked: the general failure on top and, beneath it, the one that carries the
    // library's message.
    EXPECT_EQ(r.newest(), DBGXTK_ERR_XML_FAILED) << text << r.stack;
    EXPECT_EQ(r.below(), DBGXTK_ERR_XML) << text << r.stack;
    EXPECT_EQ(tk.t.doc, before);
    EXPECT_EQ(tk.text(tk.root()), "<a><b>1</b></a>");
  }
  // The message of 19202 starts with a newline and carries the library's text.
  xt::put(path("bad.xml"), "<a><b>1</a>");
  Raised r = tk.read(path("bad.xml"));
  EXPECT_NE(r.stack.find("19202(\n"), std::string::npos) << r.stack;
  // A missing file is the file layer's error, raised again.
  r = tk.read(path("nosuch.xml"));
  // The file layer's errors are those from 48000 to 48999, so dividing by 1000 gives 48. An empty
  // list is turned into 0, which fails the check without calling back() on nothing.
  EXPECT_EQ(r.nums.empty() ? 0 : r.nums.back() / 1000, 48) << r.stack;
  EXPECT_EQ(tk.t.doc, before);
}

// A kernel stream whose write raises a kernel error.
int failing_write(kgsmp *k, kghsrs_stream *, uint32_t *, const void *) {
  // Control leaves through the raise, so this function produces no result.
  kgesec0(k, k->kgefac_, 48181);
}
// The other way to fail: nothing written, a nonzero result and no kernel error raised.
int refusing_write(kgsmp *, kghsrs_stream *, uint32_t *len, const void *) {
  *len = 0;
  return 3;
}

// The library runs between the toolkit and the callback. An error raised in the callback has to
// arrive at the caller as itself, not replaced by a general XML failure.
TEST_F(Toolkit, AnErrorRaisedInsideACallbackIsTheOperationsError) {
  xt::Tk tk(ctx());
  kgsmp *k = tk.k();
  XmlNode *root = nullptr;
  raised(k, [&] { root = dbgxtkCreateLeafElementText(k, &tk.t, tk.t.doc, "r", "x", 1, 0); });
  for (int which = 0; which < 2; ++which) {
    kghsrs_cbk cbk{};
    // The remaining callbacks stay null from the braces above; the stream offers a write and
    // nothing else.
    cbk.write = which == 0 ? failing_write : refusing_write;
    kghsrs_stream s{0, &cbk};
    Raised r = raised(k, [&] { dbgxtkWriteNodeToStream(k, tk.x(), tk.t.heap, root, &s); });
    ASSERT_NE(r.err, 0);
    if (which == 0) {
      // The number raised in failing_write is the newest error, so nothing was stacked on top of
      // it.
      EXPECT_EQ(r.newest(), 48181) << r.stack;
    } else {
      // A write that reports failure without an error: the save fails.
      EXPECT_NE(r.stack.find("dbgxtkWriteToStream:2"), std::string::npos) << r.stack;
    }
  }
  // A read from a descriptor that is not open: the file layer's error.
  filedesc fd;
  // Initialised but not opened, so the descriptor has a defined state and the read is refused by
  // the file layer.
  dbgrfifd_init_filedesc(ctx(), &fd);
  XmlNode *before = tk.t.doc;
  Raised r = raised(k, [&] { dbgxtkReadFromOFile(k, &tk.t, tk.t.heap, ctx(), &fd, 0); });
  ASSERT_NE(r.err, 0);
  EXPECT_NE(r.newest(), DBGXTK_ERR_XML_FAILED) << r.stack;
  EXPECT_EQ(r.newest() / 1000, 48) << r.stack;
  EXPECT_EQ(tk.t.doc, before);
}

TEST_F(Toolkit, XPathSelectsNodesAndReportsSyntaxErrors) {
  xt::put(path("p.xml"), "<r><i n='1'/><i n='2'/><j/></r>");
  xt::Tk tk(ctx());
  ASSERT_EQ(tk.read(path("p.xml")).err, 0);
  kgsmp *k = tk.k();
  XmlXPathCtx *slot = nullptr;
  // The document is the context node, and the context made here is shared by all the expressions
  // below, including those that follow a failed one.
  ASSERT_EQ(raised(k, [&] { dbgxtkInitXPathCtx(k, &slot, tk.x(), tk.t.doc); }).err, 0);
  struct Case {
    const char *expr;
    size_t count;
  } cases[] = {{"/r/i", 2}, {"//j", 1}, {"/r/i[@n='2']", 1}, {"//none", 0}};
  for (const Case &c : cases) {
    XmlXPathObject *o = nullptr;
    Raised r = raised(k, [&] { o = dbgxtkEvaluateXPath(k, &slot, c.expr); });
    ASSERT_EQ(r.err, 0) << c.expr << r.stack;
    // An expression that matches nothing still gives an object, with a count of 0, and no error.
    EXPECT_EQ(XmlXPathGetObjectNSetNum(o), c.count) << c.expr;
  }
  XmlXPathObject *o = nullptr;
  raised(k, [&] { o = dbgxtkEvaluateXPath(k, &slot, "/r/i[@n='2']"); });
  // Reads the attribute of the selected node to show that the predicate picked the second i and
  // not just some single node.
  EXPECT_EQ(dbgxtkGetAttrNum(k, tk.x(), XmlXPathGetObjectNSetNode(o, 0), "n"), 2u);
  for (const char *bad : {"count(/a", "/r/[", "///"}) {
    Raised r = raised(k, [&] { dbgxtkEvaluateXPath(k, &slot, bad); });
    // A bad expression gives one error, where a malformed document gives two.
    EXPECT_EQ(r.newest(), DBGXTK_ERR_XPATH) << bad << r.stack;
    EXPECT_EQ(r.nums.size(), 1u) << r.stack;  // nothing of the library beneath
  }
  dbgxtkFreeXPathCtx(k, &slot);
  // A set slot therefore does not prove that the context is still alive; after the free it must
  // not be evaluated again. The null slot on the next line is accepted and has no effect.
  EXPECT_NE(slot, nullptr);  // the slot keeps its value
  dbgxtkFreeXPathCtx(k, nullptr);
}

TEST_F(Toolkit, AppendChildrenMovesOrClones) {
  for (int clone = 0; clone < 2; ++clone) {
    xt::put(path("c.xml"), "<r><src><a/>t<b x='1'><c/></b></src><dst><z/></dst></r>");
    xt::Tk tk(ctx());
    ASSERT_EQ(tk.read(path("c.xml")).err, 0);
    kgsmp *k = tk.k();
    uint32_t n = 0;
    // The name occurs once in this document, so item 0 is the node wanted and n is not looked at.
    XmlNode *src = XmlDomGetNodeListItem(tk.x(), dbgxtkGetChildren(k, &tk.t, tk.root(), "src", &n), 0);
    XmlNode *dst = XmlDomGetNodeListItem(tk.x(), dbgxtkGetChildren(k, &tk.t, tk.root(), "dst", &n), 0);
    Raised r = raised(k, [&] { dbgxtkAppendChildren(k, &tk.t, dst, src, clone); });
    ASSERT_EQ(r.err, 0) << r.stack;
    // The children follow the z that was there, in their old order, with the text between them and
    // the subtree of b included.
    EXPECT_EQ(tk.text(dst), "<dst><z/><a/>t<b x=\"1\"><c/></b></dst>");
    // Cloning leaves the source as it was; moving empties it.
    EXPECT_EQ(tk.text(src), clone ? "<src><a/>t<b x=\"1\"><c/></b></src>" : "<src/>");
    // Moving a node below itself is refused, not looped on.
    if (!clone) {
      // dst is itself a child of the root, so moving the root's children under dst would put dst
      // inside itself.
      r = raised(k, [&] { dbgxtkAppendChildren(k, &tk.t, dst, tk.root(), 0); });
      EXPECT_NE(r.stack.find("dbgxtkAppendChildren:2"), std::string::npos) << r.stack;
    }
  }
}

TEST_F(Toolkit, DumpWritesTheNodeIntoTheTrace) {
  xt::Tk tk(ctx());
  kgsmp *k = tk.k();
  XmlNode *root = nullptr;
  raised(k, [&] {
    root = dbgxtkCreateLeafElementText(k, &tk.t, tk.t.doc, "dump", nullptr, 0, 0);
    dbgxtkCreateLeafElementText(k, &tk.t, root, "v", "a&b", 3, 0);
  });
  xt::Trace trace;
  Raised r = raised(k, [&] { dbgxtkDumpNode(k, tk.x(), tk.t.heap, root); });
  ASSERT_EQ(r.err, 0) << r.stack;
  // The dump stands on lines of its own, and its text is escaped as in a file.
  EXPECT_NE(xt::Trace::text().find("\n<dump><v>a&amp;b</v></dump>\n"), std::string::npos)
      << xt::Trace::text();
  // The text buffer is terminated and as long as said.
  uint32_t len = 0;
  char *s = nullptr;
  raised(k, [&] { s = dbgxtkWriteNodeToTvktext(k, tk.x(), tk.t.heap, root, &len); });
  ASSERT_NE(s, nullptr);
  // The length leaves out the terminator: it equals strlen, not the size of the buffer.
  EXPECT_EQ(strlen(s), len);
  EXPECT_STREQ(s, "<dump><v>a&amp;b</v></dump>");
}

TEST_F(Toolkit, NlsDumpValidatesTheHandles) {
  xt::Tk tk(ctx());
  xt::Trace trace;
  // The first run uses the repository's own handles, which pass validation, so the object header
  // is not dumped.
  dbgxtkDumpNLSCtx(tk.k(), "US7ASCII", static_cast<lxlhd *>(ctx()->nls.lxhnd),
                   static_cast<lxglo *>(ctx()->nls.glo));
  std::string good = xt::Trace::text();
  EXPECT_EQ(good.find("dbgxtkDumpNLSCtx dump begin\n"), 0u) << good;
  EXPECT_NE(good.find("  default_input_encoding=US7ASCII\n"), std::string::npos) << good;
  EXPECT_NE(good.find("  after validate handles res=1 objt=0\n"), std::string::npos) << good;
  EXPECT_EQ(good.find("dumping NLS object header"), std::string::npos) << good;
  // Emptied so that the searches below cannot match lines of the first dump.
  xt::Trace::text().clear();
  lxlhd bogus;
  // Every byte is 0x5a, so the handle points to real memory whose content is no valid header. The
  // dump has to report that and still reach its end line.
  memset(&bogus, 0x5a, sizeof bogus);
  dbgxtkDumpNLSCtx(tk.k(), "X", &bogus, static_cast<lxglo *>(ctx()->nls.glo));
  std::string bad = xt::Trace::text();
  EXPECT_NE(bad.find("  after validate handles res=0 objt=1\n"), std::string::npos) << bad;
  EXPECT_NE(bad.find("  dumping NLS object header\n"), std::string::npos) << bad;
  EXPECT_NE(bad.find("  lxhddump for dataLid=@"), std::string::npos) << bad;
  EXPECT_NE(bad.find("dbgxtkDumpNLSCtx dump end\n"), std::string::npos) << bad;
}

TEST_F(Toolkit, ManyPrivateHeapContextsReturnTheirMemory) {
  xt::put(path("m.xml"), "<r><i n='1'>one</i><i n='2'>two</i></r>");
  uint64_t inuse0 = 0, inuse = 0, total = 0;
  for (int i = 0; i < 2000; ++i) {
    // The baseline is taken in the second round, after one context has come and gone, so that
    // memory taken once and kept does not count as growth.
    if (i == 1) kgh_heap_sizes(ctx()->gp, ctx()->heap, &inuse0, &total);
    // Destroyed at the end of each round, which is what gives the memory back.
    xt::Tk tk(ctx());
    ASSERT_EQ(tk.read(path("m.xml")).err, 0);
    kgsmp *k = tk.k();
    XmlXPathCtx *slot = nullptr;
    Raised r = raised(k, [&] {
      dbgxtkInitXPathCtx(k, &slot, tk.x(), tk.t.doc);
      XmlXPathObject *o = dbgxtkEvaluateXPath(k, &slot, "//i");
      // Raised as an error so that it reaches the check after raised() along with its stack.
      if (XmlXPathGetObjectNSetNum(o) != 2) kgesin(k, k->kgefac_, "count", 0);
      dbgxtkCreateLeafElementNum(k, &tk.t, tk.root(), "x", uint64_t(i));
      // The XPath context is freed while the toolkit it was made from still exists; tk goes away
      // at the end of the round.
      dbgxtkFreeXPathCtx(k, &slot);
    });
    ASSERT_EQ(r.err, 0) << r.stack;
    // Rounds 0, 500, 1000 and 1500 also fail a parse, so what a half-read document took is part of
    // the measurement.
    if (i % 500 == 0) {
      xt::put(path("bad.xml"), "<r>");
      EXPECT_EQ(tk.read(path("bad.xml")).newest(), DBGXTK_ERR_XML_FAILED);
    }
  }
  // Everything the contexts took went back to the caller's heap.
  kgh_heap_sizes(ctx()->gp, ctx()->heap, &inuse, &total);
  // Exact equality: a single chunk left behind in any round after the first would show here.
  EXPECT_EQ(inuse, inuse0);
}

}  // namespace
