/*
 * Drives the SOAP layer through its public calls and checks the node trees, error numbers and
 * serialised bytes it gives back, then makes HTTP calls to a child process on a loopback port. The
 * base fixture sets up a memory context and an XML context for every test; the derived one adds a
 * builder for a message with one header entry and one body entry. A test makes a SOAP context on
 * that XML context, builds or parses messages, and destroys them before the SOAP context, since
 * destroying a message needs a live one. The peer process takes its reply from a file and leaves
 * the request in another, so a test writes the reply before a call and reads the record after it.
 */
#include "qt_paths.h"
#include "client/xmlsoap.h"

#include <chrono>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testheap.h"
#include "support/testutil.h"

namespace {

// Both callbacks ignore their first argument, so they need no state. They belong together: what
// one hands out has to go back through the other, to the same heap and under the same tag.
void *mem_alloc(void *, size_t n) { return qt::heap_alloc(n, "soap test"); }
void mem_free(void *, void *p) { qt::heap_free(p, "soap test"); }

// A context created without properties is recognised by this namespace on the envelope it makes.
const char *const kNs12 = "http://www.w3.org/2003/05/soap-envelope";
const char *const kNs11 = "http://schemas.xmlsoap.org/soap/envelope/";

class Soap : public ::testing::Test {
 public:
  // The memory context comes first because the XML context is created on top of it. A fatal
  // failure here makes GoogleTest skip the test body.
  void SetUp() override {
    mem_ = TvkMemInit(nullptr, mem_alloc, mem_free);
    int err = -1;
    x_ = XmlCreate(&err, "t", "memory_context", mem_, nullptr);
    ASSERT_NE(x_, nullptr);
  }
  // Reverse order of SetUp: the XML context was given mem_ to work with, so it has to go while
  // mem_ still exists.
  void TearDown() override {
    XmlDestroy(x_);
    TvkMemTerm(mem_);
  }
  // The property list is name and value pairs ended by a null. The fixture pointer serves as the
  // caller word, which must not be null: a null one is refused with error 1. The caller owns the
  // result and ends it with XmlSoapDestroyCtx.
  xmlsoapctx *ctx(const char *version) {
    int err = -1;
    xmlsoapctx *c = XmlSoapCreateCtx(x_, &err, this, "version", version, nullptr);
    EXPECT_EQ(err, 0);
    return c;
  }
  // Serialises a node with one space of indent per level and CR LF line ends, the layout the
  // expected texts are written in. It takes a whole message or a single entry, and the text has to
  // fit the 8192 bytes on the stack. The string is built from the returned length, not from a
  // terminating zero.
  std::string save(XmlNode *n) {
    char buf[8192];
    int err = -1;
    size_t len = XmlSaveDom(x_, &err, n, "buffer", buf, "buffer_length", XMLP_NUM(sizeof buf),
                            "indent_step", XMLP_NUM(1), "eol", "\r\n", nullptr);
    EXPECT_EQ(err, 0);
    return std::string(buf, len);
  }
  // Whitespace between elements is dropped, so the indentation that save() writes does not come
  // back as extra child nodes. The failure message shows the text that was refused. Callers
  // release the result with XmlSoapDestroyMsg.
  XmlNode *parse(const std::string &s) {
    int err = -1;
    XmlNode *d = XmlLoadDom(x_, &err, "buffer", s.data(), "buffer_length", XMLP_NUM(s.size()),
                            "discard_whitespace", XMLP_NUM(1), nullptr);
    EXPECT_EQ(err, 0) << s;
    return d;
  }
  TvkMem *mem_ = nullptr;
  XmlCtx *x_ = nullptr;
};

}  // namespace

class SoapT : public Soap {
 public:
  using Soap::ctx;
  using Soap::save;
  // Builds the message that several tests start from: a t:Trans header entry with role "next" and
  // mustUnderstand set, and a p:Op body entry holding p:Arg. p:Arg reuses the prefix its parent
  // declares, so the serialised text has a single declaration of urn:p. The caller destroys the
  // message.
  XmlNode *build(xmlsoapctx *c) {
    int err = -1;
    XmlNode *m = XmlSoapCreateMsg(c, &err);
    EXPECT_EQ(err, 0);
    XmlNode *h = XmlSoapAddHeaderElement(c, m, "t:Trans", "urn:t", &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(XmlSoapSetRole(c, h, XMLSOAP_ROLE_NEXT), 0);
    EXPECT_EQ(XmlSoapSetMustUnderstand(c, h, 1), 0);
    XmlNode *b = XmlSoapAddBodyElement(c, m, "p:Op", "urn:p", &err);
    EXPECT_EQ(err, 0);
    EXPECT_NE(XmlDomAddTextElem(x_, b, "urn:p", "p:Arg", "42"), nullptr);
    return m;
  }
};

// The comparison is byte for byte, so attribute order, indentation and line ends all count. The
// versions differ in the envelope namespace and in how the role is written: env:role with one URI
// in 1.2, env:actor with another in 1.1. mustUnderstand is written as "true" in both.
TEST_F(SoapT, NewMessagesSerialiseExactlyInBothVersions) {
  struct Case {
    const char *version, *expect;
  } cases[] = {
      {"1.2",
       "<?xml version=\"1.0\"?>\r\n"
       "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">\r\n"
       " <env:Header>\r\n"
       "  <t:Trans xmlns:t=\"urn:t\" "
       "env:role=\"http://www.w3.org/2003/05/soap-envelope/role/next\" "
       "env:mustUnderstand=\"true\"/>\r\n"
       " </env:Header>\r\n"
       " <env:Body>\r\n"
       "  <p:Op xmlns:p=\"urn:p\">\r\n"
       "   <p:Arg>42</p:Arg>\r\n"
       "  </p:Op>\r\n"
       " </env:Body>\r\n"
       "</env:Envelope>\r\n"},
      {"1.1",
       "<?xml version=\"1.0\"?>\r\n"
       "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
       " <env:Header>\r\n"
       "  <t:Trans xmlns:t=\"urn:t\" "
       "env:actor=\"http://schemas.xmlsoap.org/soap/actor/next\" "
       "env:mustUnderstand=\"true\"/>\r\n"
       " </env:Header>\r\n"
       " <env:Body>\r\n"
       "  <p:Op xmlns:p=\"urn:p\">\r\n"
       "   <p:Arg>42</p:Arg>\r\n"
       "  </p:Op>\r\n"
       " </env:Body>\r\n"
       "</env:Envelope>\r\n"},
  };
  for (const Case &k : cases) {
    xmlsoapctx *c = ctx(k.version);
    XmlNode *m = build(c);
    EXPECT_EQ(save(m), k.expect) << k.version;
    // What was written reads back as the same message.
    XmlNode *back = parse(save(m));
    int err = -1, role = 0, mu = 0;
    // Entries are looked up by namespace and local name, not by the prefix they were written with.
    XmlNode *h = XmlSoapGetHeaderElement(c, back, "urn:t", "Trans", &err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(XmlSoapGetRole(c, h, &role), 0);
    EXPECT_EQ(role, XMLSOAP_ROLE_NEXT);
    EXPECT_EQ(XmlSoapGetMustUnderstand(c, h, &mu), 0);
    EXPECT_EQ(mu, 1);
    EXPECT_NE(XmlSoapGetBodyElement(c, back, "urn:p", "Op", &err), nullptr);
    // Messages go before the context: once the context is destroyed, XmlSoapDestroyMsg answers 700
    // and releases nothing through it.
    EXPECT_EQ(XmlSoapDestroyMsg(c, back), 0);
    EXPECT_EQ(XmlSoapDestroyMsg(c, m), 0);
    EXPECT_EQ(XmlSoapDestroyCtx(c), 0);
  }
}

TEST_F(SoapT, ContextCreationChecksItsArguments) {
  int err = -1;
  xmlsoapctx *c = XmlSoapCreateCtx(x_, &err, this, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(err, 0);
  // No properties: SOAP 1.2.
  XmlNode *m = XmlSoapCreateMsg(c, &err);
  EXPECT_EQ(XmlDomGetNamespaceURI(x_, XmlSoapGetEnvelope(c, m, &err)), std::string(kNs12));
  XmlSoapDestroyMsg(c, m);
  XmlSoapDestroyCtx(c);

  // The order of the rows matters for the check after the loop. The last row has no XML context to
  // store its error in, so the row before it, without a caller word, is the last to leave an error
  // in x_. A null name already ends the property list.
  struct Case {
    const char *what;
    XmlCtx *x;
    void *caller;
    const char *name;
    const char *value;
    int err;
  } cases[] = {
      {"version 1.3", x_, this, "version", "1.3", 711},
      {"unknown property", x_, this, "colour", "red", 19},
      {"no caller word", x_, nullptr, nullptr, nullptr, 1},
      {"no XML context", nullptr, this, nullptr, nullptr, 1},
  };
  for (const Case &k : cases) {
    // Reset for each row, so a call that leaves err alone cannot pass on the number of the row
    // before.
    err = -1;
    EXPECT_EQ(XmlSoapCreateCtx(k.x, &err, k.caller, k.name, k.value, nullptr), nullptr) << k.what;
    EXPECT_EQ(err, k.err) << k.what;
  }
  // Errors raised through the XML library are stored in its context: the
  // missing caller word was the last.
  EXPECT_EQ(XmlErrGet(x_, nullptr), 1);
  // A further refusal replaces the stored error: 1 from the loop becomes 711.
  XmlSoapCreateCtx(x_, &err, this, "version", "2.0", nullptr);
  EXPECT_EQ(XmlErrGet(x_, nullptr), 711);
}

TEST_F(SoapT, FindingEnvelopeHeaderAndBody) {
  xmlsoapctx *c12 = ctx("1.2");
  // Each row lists the error expected from the envelope, header and body lookups, 0 meaning found.
  // A failed envelope check, 711 for the other version or 718 for a wrong root, shows up unchanged
  // in the other two. With a good envelope they fail on their own: 720 for no header, 721 for no
  // body. A foreign element in front of the body does not hide it.
  struct Case {
    const char *what, *doc;
    int env, hdr, body;
  } cases[] = {
      {"1.1 message to a 1.2 context",
       "<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Header/><e:Body/>"
       "</e:Envelope>",
       711, 711, 711},
      {"root not Envelope",
       "<e:Letter xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Body/></e:Letter>", 718,
       718, 718},
      {"envelope of no namespace", "<Envelope><Body/></Envelope>", 718, 718, 718},
      {"body only",
       "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Body/></e:Envelope>", 0,
       720, 0},
      {"comments before header and body",
       "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><!--a--><e:Header/>"
       "<!--b--><e:Body/></e:Envelope>",
       0, 0, 0},
      {"header of another namespace",
       "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><Header/><e:Body/>"
       "</e:Envelope>",
       0, 720, 0},
      {"no body after the header",
       "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Header/></e:Envelope>",
       0, 0, 721},
  };
  for (const Case &k : cases) {
    XmlNode *d = parse(k.doc);
    ASSERT_NE(d, nullptr);
    int err = -1;
    XmlNode *n = XmlSoapGetEnvelope(c12, d, &err);
    EXPECT_EQ(err, k.env) << k.what;
    // A node comes back exactly when the error is 0, so callers may test either one.
    EXPECT_EQ(n != nullptr, k.env == 0) << k.what;
    n = XmlSoapGetHeader(c12, d, &err);
    EXPECT_EQ(err, k.hdr) << k.what;
    EXPECT_EQ(n != nullptr, k.hdr == 0) << k.what;
    n = XmlSoapGetBody(c12, d, &err);
    EXPECT_EQ(err, k.body) << k.what;
    if (!k.body) {
      EXPECT_EQ(XmlDomGetLocalName(x_, n), std::string("Body")) << k.what;
    }
    XmlSoapDestroyMsg(c12, d);
  }
  int err = -1;
  EXPECT_EQ(XmlSoapGetBody(c12, nullptr, &err), nullptr);
  EXPECT_EQ(err, 1);
  XmlSoapDestroyCtx(c12);
}

TEST_F(SoapT, EntriesAndTheirAttributes) {
  xmlsoapctx *c = ctx("1.2");
  int err = -1;
  XmlNode *m = XmlSoapCreateMsg(c, &err);
  // An unprefixed name declares the default namespace.
  XmlNode *b = XmlSoapAddBodyElement(c, m, "Op", "urn:q", &err);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(save(m).find("<Op xmlns=\"urn:q\"/>"), std::string::npos) << save(m);
  // A declaration name that does not fit the work area: 719, nothing added.
  std::string before = save(m);
  // The declaration name is "xmlns:" plus the prefix. 6 + 1018 = 1024 characters are refused,
  // while 6 + 1017 = 1023 characters are accepted below.
  std::string longq = std::string(1018, 'p') + ":X";
  EXPECT_EQ(XmlSoapAddBodyElement(c, m, longq.c_str(), "urn:l", &err), nullptr);
  EXPECT_EQ(err, 719);
  // Comparing the serialised text shows that the refused call left no half-built element or
  // declaration in the message.
  EXPECT_EQ(save(m), before);
  std::string fits = std::string(1017, 'p') + ":X";
  EXPECT_NE(XmlSoapAddBodyElement(c, m, fits.c_str(), "urn:l", &err), nullptr);
  // A name that is not there gives 723, while a null local name is an argument error, 1. A null
  // namespace is allowed and finds entries that are in no namespace, as the lookups of a and b
  // further down do.
  EXPECT_EQ(XmlSoapGetBodyElement(c, m, "urn:q", "Nope", &err), nullptr);
  EXPECT_EQ(err, 723);
  EXPECT_EQ(XmlSoapGetBodyElement(c, m, "urn:q", nullptr, &err), nullptr);
  EXPECT_EQ(err, 1);

  XmlNode *h = XmlSoapAddHeaderElement(c, m, "t:H", "urn:t", &err);
  int role = 0;
  EXPECT_EQ(XmlSoapGetRole(c, h, &role), 0);
  EXPECT_EQ(role, 3);  // absent
  // The rows run in sequence on one header entry. Role 2 is set a second time so that 0 has
  // something to remove; after that the entry reads 3, the value for an absent role. The refused 5
  // and -1 leave it that way, which is why the saved entry has no role text at the end.
  struct RoleCase {
    int set, result, read;
  } roles[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {2, 0, 2}, {0, 0, 3}, {5, 701, 3}, {-1, 701, 3}};
  for (const RoleCase &k : roles) {
    EXPECT_EQ(XmlSoapSetRole(c, h, k.set), k.result) << k.set;
    EXPECT_EQ(XmlSoapGetRole(c, h, &role), 0);
    EXPECT_EQ(role, k.read) << k.set;
  }
  EXPECT_EQ(save(h).find("role"), std::string::npos);

  // Received values: "1" is true, anything else false; a foreign role is 4.
  XmlNode *d = parse(
      "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Header>"
      "<a e:mustUnderstand='1' e:relay='0' e:role='urn:someone'/>"
      "<b e:mustUnderstand='yes' e:relay='true'/></e:Header><e:Body/></e:Envelope>");
  XmlNode *a = XmlSoapGetHeaderElement(c, d, nullptr, "a", &err);
  XmlNode *bb = XmlSoapGetHeaderElement(c, d, nullptr, "b", &err);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(bb, nullptr);
  int f = -1;
  EXPECT_EQ(XmlSoapGetMustUnderstand(c, a, &f), 0);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(XmlSoapGetRelay(c, a, &f), 0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(XmlSoapGetMustUnderstand(c, bb, &f), 0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(XmlSoapGetRelay(c, bb, &f), 0);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(XmlSoapGetRole(c, a, &role), 0);
  EXPECT_EQ(role, 4);
  // A zero flag takes an earlier true away.
  EXPECT_EQ(XmlSoapSetRelay(c, bb, 0), 0);
  EXPECT_EQ(XmlSoapGetRelay(c, bb, &f), 0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(XmlSoapSetMustUnderstand(c, a, 0), 0);
  EXPECT_EQ(XmlSoapGetMustUnderstand(c, a, &f), 0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(XmlSoapSetMustUnderstand(c, nullptr, 1), 1);

  xmlsoapctx *c11 = ctx("1.1");
  XmlNode *m11 = XmlSoapCreateMsg(c11, &err);
  XmlNode *h11 = XmlSoapAddHeaderElement(c11, m11, "t:H", "urn:t", &err);
  // Relay belongs to SOAP 1.2: setting it through a 1.1 context is refused with 711, while reading
  // it succeeds and gives 0.
  EXPECT_EQ(XmlSoapSetRelay(c11, h11, 1), 711);
  EXPECT_EQ(XmlSoapGetRelay(c11, h11, &f), 0);
  EXPECT_EQ(f, 0);
  XmlSoapDestroyMsg(c11, m11);
  XmlSoapDestroyCtx(c11);
  XmlSoapDestroyMsg(c, d);
  XmlSoapDestroyMsg(c, m);
  XmlSoapDestroyCtx(c);
}

TEST_F(SoapT, FaultsRoundTripInBothVersions) {
  for (const char *v : {"1.2", "1.1"}) {
    SCOPED_TRACE(v);
    xmlsoapctx *c = ctx(v);
    bool v12 = std::string(v) == "1.2";
    int err = -1;
    XmlNode *m = build(c);
    // The answer 0 comes with a reason in err: 706 says the message is sound but carries no fault.
    EXPECT_EQ(XmlSoapHasFault(c, m, &err), 0);
    EXPECT_EQ(err, 706);
    // The element is put in urn:d, and its declaration is added by hand as an attribute, so that
    // the prefix d is bound when the saved text is parsed again.
    XmlNode *det = XmlDomCreateElemNS(x_, m, "urn:d", "d:Why");
    ASSERT_EQ(XmlDomSetAttrNS(x_, det, XMLNS_XMLNS, "xmlns:d", "urn:d"), 0);
    ASSERT_EQ(XmlSoapSetFault(c, m, "urn:node", "env:Sender", "bad input", "en",
                              v12 ? "urn:role" : nullptr, det),
              0);
    // Written and read back, the fault says what was set.
    XmlNode *back = parse(save(m));
    EXPECT_EQ(XmlSoapHasFault(c, back, &err), 1);
    EXPECT_EQ(err, 0);
    const char *code = nullptr, *reason = nullptr, *lang = nullptr, *node = nullptr,
               *role = nullptr;
    XmlNode *detail = nullptr;
    ASSERT_EQ(XmlSoapGetFault(c, back, &code, &reason, &lang, &node, &role, &detail), 0);
    EXPECT_STREQ(code, "env:Sender");
    EXPECT_STREQ(reason, "bad input");
    EXPECT_STREQ(node, "urn:node");
    // Both versions were given the language "en", but a 1.1 fault hands back no language. The role
    // was passed for 1.2 alone.
    if (v12) {
      EXPECT_STREQ(lang, "en");
      EXPECT_STREQ(role, "urn:role");
      // SOAP 1.2: the fault is the body's only child.
      int e2 = -1;
      EXPECT_EQ(XmlSoapGetBodyElement(c, back, "urn:p", "Op", &e2), nullptr);
    } else {
      EXPECT_EQ(lang, nullptr);
      EXPECT_EQ(role, nullptr);
      // SOAP 1.1 keeps what the body held.
      int e2 = -1;
      EXPECT_NE(XmlSoapGetBodyElement(c, back, "urn:p", "Op", &e2), nullptr);
    }
    // What comes back is the detail container; the element given to XmlSoapSetFault is its first
    // child.
    ASSERT_NE(detail, nullptr);
    XmlNode *why = XmlDomGetFirstChild(x_, detail);
    EXPECT_STREQ(XmlDomGetLocalName(x_, why), "Why");
    XmlSoapDestroyMsg(c, back);
    XmlSoapDestroyMsg(c, m);
    XmlSoapDestroyCtx(c);
  }
}

// A second fault in a 1.1 body takes the place of the first instead of joining it, and the p:Op
// entry stays. No language is needed here, whereas 1.2 refuses a fault without one. Reason texts
// by language are 1.2 matters: adding one gives 711 and the count is 0.
TEST_F(SoapT, SoapOneOneReplacesTheFirstFault) {
  xmlsoapctx *c = ctx("1.1");
  int err = -1;
  XmlNode *m = build(c);
  ASSERT_EQ(XmlSoapSetFault(c, m, nullptr, "env:Client", "first", nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(XmlSoapSetFault(c, m, nullptr, "env:Server", "second", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(XmlSoapHasFault(c, m, &err), 1);
  const char *code = nullptr;
  EXPECT_EQ(XmlSoapGetFault(c, m, &code, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(code, "env:Server");
  EXPECT_NE(XmlSoapGetBodyElement(c, m, "urn:p", "Op", &err), nullptr);
  EXPECT_EQ(XmlSoapAddFaultReason(c, m, "x", "de"), 711);
  EXPECT_EQ(XmlSoapGetReasonNum(c, m), 0u);
  XmlSoapDestroyMsg(c, m);
  XmlSoapDestroyCtx(c);
}

TEST_F(SoapT, ReasonTextsByLanguage) {
  xmlsoapctx *c = ctx("1.2");
  int err = -1;
  XmlNode *m = XmlSoapCreateMsg(c, &err);
  // In 1.2 a reason text needs a language; without one nothing is set, and the next call starts
  // the fault afresh.
  EXPECT_EQ(XmlSoapSetFault(c, m, nullptr, "env:Receiver", "r", nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(XmlSoapSetFault(c, m, nullptr, "env:Receiver", "broken", "en", nullptr, nullptr), 0);
  EXPECT_EQ(XmlSoapAddFaultReason(c, m, "kaputt", "de"), 0);
  // One text per language: a second "de" is refused with 724, so the count stays at 2 and "kaputt"
  // is kept.
  EXPECT_EQ(XmlSoapAddFaultReason(c, m, "defekt", "de"), 724);
  EXPECT_EQ(XmlSoapGetReasonNum(c, m), 2u);
  const char *l = nullptr;
  // Reason texts are numbered from 0, so 1 is the second text, "de", and 2 is past the end and
  // gives 707.
  EXPECT_EQ(XmlSoapGetReasonLang(c, m, 1, &l), 0);
  EXPECT_STREQ(l, "de");
  EXPECT_EQ(XmlSoapGetReasonLang(c, m, 2, &l), 707);

  // The language argument goes both ways: it names the language asked for and comes back as that
  // of the text found. Null asks for the first text, here "en". For "fr" the result is 707 and the
  // last two columns are not looked at.
  struct Case {
    const char *ask;
    int result;
    const char *reason, *lang;
  } cases[] = {{"de", 0, "kaputt", "de"}, {nullptr, 0, "broken", "en"}, {"fr", 707, "", ""}};
  for (const Case &k : cases) {
    const char *reason = "", *lang = k.ask;
    EXPECT_EQ(XmlSoapGetFault(c, m, nullptr, &reason, &lang, nullptr, nullptr, nullptr),
              k.result);
    if (!k.result) {
      EXPECT_STREQ(reason, k.reason);
      EXPECT_STREQ(lang, k.lang);
    }
  }
  XmlSoapDestroyMsg(c, m);
  XmlSoapDestroyCtx(c);
}

TEST_F(SoapT, ReceivedFaultsOfTheWrongShape) {
  xmlsoapctx *c = ctx("1.2");
  // The fragments use the prefix e, which is bound by the envelope text here. That text leaves
  // Envelope and Body open; the loop closes them after the body of each row.
  const std::string env = "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Body>";
  const std::string code = "<e:Code><e:Value>e:Sender</e:Value></e:Code>";
  const std::string reason = "<e:Reason><e:Text xml:lang='en'>r</e:Text></e:Reason>";
  // has is the error left by XmlSoapHasFault, get the result of XmlSoapGetFault. Trouble around
  // the fault, such as a neighbour (714) or a second fault (713), makes XmlSoapGetFault answer 1.
  // Trouble inside it leaves has at 0 and shows up in get, for example 715 when the children are
  // foreign or out of order.
  struct Case {
    const char *what;
    std::string body;
    int has, get;
  } cases[] = {
      {"fault and another element", "<e:Fault>" + code + reason + "</e:Fault><x/>", 714, 1},
      {"two faults", "<e:Fault>" + code + reason + "</e:Fault><e:Fault/>", 713, 1},
      {"detail before node",
       "<e:Fault>" + code + reason + "<e:Detail/><e:Node>n</e:Node></e:Fault>", 0, 715},
      {"foreign child", "<e:Fault>" + code + reason + "<z/></e:Fault>", 0, 715},
      {"reason first", "<e:Fault>" + reason + code + "</e:Fault>", 0, 715},
      {"code without value", "<e:Fault><e:Code><v>x</v></e:Code>" + reason + "</e:Fault>", 0,
       717},
      {"text without language",
       "<e:Fault>" + code + "<e:Reason><e:Text>r</e:Text></e:Reason></e:Fault>", 0, 707},
      {"comment then text",
       "<e:Fault><e:Code><e:Value><!--c-->e:Sender</e:Value></e:Code>" + reason + "</e:Fault>",
       0, 0},
      {"two texts split by an element",
       "<e:Fault><e:Code><e:Value>a<i/>b</e:Value></e:Code>" + reason + "</e:Fault>", 0, 716},
  };
  for (const Case &k : cases) {
    XmlNode *d = parse(env + k.body + "</e:Body></e:Envelope>");
    ASSERT_NE(d, nullptr) << k.what;
    int err = -1;
    EXPECT_EQ(XmlSoapHasFault(c, d, &err), k.has == 0) << k.what;
    EXPECT_EQ(err, k.has) << k.what;
    const char *cd = nullptr;
    EXPECT_EQ(XmlSoapGetFault(c, d, &cd, nullptr, nullptr, nullptr, nullptr, nullptr), k.get)
        << k.what;
    if (!k.get) {
      EXPECT_STREQ(cd, "e:Sender") << k.what;
    }
    XmlSoapDestroyMsg(c, d);
  }
  XmlSoapDestroyCtx(c);
}

// Without a fault there is nowhere to put a detail, and the call answers 1. After a fault was set
// with no detail, the first call makes the detail element and the second adds to it, hence two
// children under one detail.
TEST_F(SoapT, DetailAddedTwiceMakesOneDetail) {
  for (const char *v : {"1.2", "1.1"}) {
    xmlsoapctx *c = ctx(v);
    int err = -1;
    XmlNode *m = XmlSoapCreateMsg(c, &err);
    EXPECT_EQ(XmlSoapAddFaultSubDetail(c, m, XmlDomCreateElemNS(x_, m, nullptr, "a")), 1);
    ASSERT_EQ(XmlSoapSetFault(c, m, nullptr, "c", "r", "en", nullptr, nullptr), 0);
    EXPECT_EQ(XmlSoapAddFaultSubDetail(c, m, XmlDomCreateElemNS(x_, m, nullptr, "a")), 0);
    EXPECT_EQ(XmlSoapAddFaultSubDetail(c, m, XmlDomCreateElemNS(x_, m, nullptr, "b")), 0);
    XmlNode *detail = nullptr;
    ASSERT_EQ(XmlSoapGetFault(c, m, nullptr, nullptr, nullptr, nullptr, nullptr, &detail), 0) << v;
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(XmlDomNumChildNodes(x_, detail), 2u) << v;
    XmlSoapDestroyMsg(c, m);
    XmlSoapDestroyCtx(c);
  }
}

TEST_F(SoapT, DestroyedContextsAndConnectionsAnswer700) {
  xmlsoapctx *c = ctx("1.2");
  int err = -1;
  XmlNode *m = XmlSoapCreateMsg(c, &err);
  // Fetched while the context is still alive, because the calls after its destruction need an
  // element to be given.
  XmlNode *b = XmlSoapGetBody(c, m, &err);
  ASSERT_EQ(XmlSoapDestroyCtx(c), 0);
  // The record is gone; none of these may read it (the memory checkers
  // builds say so).
  int f = 0;
  const char *t = nullptr;
  EXPECT_EQ(XmlSoapDestroyCtx(c), 700);
  EXPECT_EQ(XmlSoapCreateMsg(c, &err), nullptr);
  EXPECT_EQ(err, 700);
  EXPECT_EQ(XmlSoapGetBody(c, m, &err), nullptr);
  EXPECT_EQ(err, 700);
  EXPECT_EQ(XmlSoapAddBodyElement(c, m, "a", nullptr, &err), nullptr);
  EXPECT_EQ(err, 700);
  EXPECT_EQ(XmlSoapSetRole(c, b, 1), 700);
  EXPECT_EQ(XmlSoapGetMustUnderstand(c, b, &f), 700);
  EXPECT_EQ(XmlSoapSetFault(c, m, nullptr, "c", "r", "en", nullptr, nullptr), 700);
  EXPECT_EQ(XmlSoapGetFault(c, m, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 700);
  EXPECT_EQ(XmlSoapHasFault(c, m, &err), 0);
  EXPECT_EQ(err, 700);
  EXPECT_EQ(XmlSoapDestroyMsg(c, m), 700);
  // This call answers 1 for a destroyed context, not 700 like its neighbours.
  EXPECT_EQ(XmlSoapGetBoolean(c, b, "relay", &f), 1);
  // The destroyed context is noticed before the address is tried: the same port gives 708 with a
  // live context.
  EXPECT_EQ(XmlSoapCreateConnection(c, &err, 1, "http://127.0.0.1:1/", nullptr, 0, nullptr, 0,
                                    nullptr),
            nullptr);
  EXPECT_EQ(err, 700);
  int ue = -1;
  // Asking for the last error of a destroyed context succeeds and reports none.
  EXPECT_EQ(XmlSoapError(c, nullptr, nullptr, &ue, &t), 0);
  EXPECT_EQ(ue, 0);
  // The message belongs to the XML context and outlives the SOAP context.
  XmlFreeDocument(x_, m);
}

// The HTTP peer, a real process on a loopback port.
class Peer {
 public:
  // The reply file is written before the fork, so it is there when the peer starts. The peer is
  // told the paths of its port, record and reply files on its command line, and the constructor
  // returns once the port file has content or 30 seconds have passed.
  explicit Peer(const qt::TempDir &dir) : dir_(dir) {
    reply(
        "<?xml version='1.0'?>\n<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'>\n"
        "  <e:Body>\n    <r:Ok xmlns:r='urn:r'>fine</r:Ok>\n  </e:Body>\n</e:Envelope>\n");
    std::string prog = std::string(QUILL_FIXTURE_DIR) + "/soappeer";
    std::string pf = dir_ / "port", rec = dir_ / "record", rep = dir_ / "reply";
    pid_ = fork();
    if (pid_ == 0) {
      // Has the kernel kill the peer if the test process dies without running the destructor.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl(prog.c_str(), prog.c_str(), pf.c_str(), rec.c_str(), rep.c_str(),
            static_cast<char *>(nullptr));
      // Reached when the program could not be started. _exit leaves without running the exit
      // handlers and stream flushes the child inherited from the test process.
      _exit(127);
    }
    // Polls every 10 ms. An empty result means the peer has not written its port yet.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         port_.empty() && std::chrono::steady_clock::now() < end;) {
      port_ = qt::read_file(pf);
      if (port_.empty()) usleep(10000);
    }
    EXPECT_FALSE(port_.empty()) << "the SOAP peer never wrote its port";
  }
  ~Peer() { stop(); }
  // Kills and reaps the peer, so that no zombie is left. pid_ goes back to -1, which lets the
  // destructor call this again after an explicit stop.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::string url() const { return "http://127.0.0.1:" + port_ + "/soap"; }
  // Written to a second file and renamed over the real one, so the peer reads either the old reply
  // or the whole new one. The inner block closes the stream first; without it the rename could
  // expose text still held in the stream's buffer.
  void reply(const std::string &s) const {
    std::string tmp = dir_ / "reply.tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << s;
    }
    rename(tmp.c_str(), (dir_ / "reply").c_str());
  }
  std::string record() const { return qt::read_file(dir_ / "record"); }

 private:
  // Held by reference: the directory has to be declared before the peer, so that it outlives it.
  const qt::TempDir &dir_;
  pid_t pid_ = -1;
  std::string port_;
};

TEST_F(SoapT, CallsAgainstAPeerProcess) {
  // A proxy named in the environment could take the loopback request away from the peer, so the
  // variables go before the connection is made.
  for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
    unsetenv(v);
  qt::TempDir dir;
  Peer peer(dir);
  // With no port the address would read exactly like this. The check in the constructor does not
  // stop the test; this one does.
  ASSERT_NE(peer.url(), "http://127.0.0.1:/soap");
  xmlsoapctx *c = ctx("1.2");
  int err = -1;
  xmlsoapcon *con = XmlSoapCreateConnection(c, &err, 1, peer.url().c_str(), nullptr, 0, nullptr,
                                            0, "X-Trace: 7", nullptr);
  ASSERT_NE(con, nullptr) << err;
  XmlNode *m = build(c);
  XmlNode *r = XmlSoapCall(c, con, m, &err);
  ASSERT_NE(r, nullptr) << err;
  EXPECT_EQ(err, 0);
  // What went over the wire.
  std::string rec = peer.record();
  // save() lays the message out as the call does, so its text can be compared with the request
  // body and its size with Content-Length.
  std::string body = save(m);
  EXPECT_EQ(rec.rfind("POST /soap HTTP/1.1\r\n", 0), 0u) << rec;
  EXPECT_NE(rec.find("\r\nContent-Type: application/soap+xml; charset=UTF-8\r\n"),
            std::string::npos)
      << rec;
  EXPECT_NE(rec.find("\r\nX-Trace: 7\r\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(rec.substr(rec.find("\r\n\r\n") + 4), body);
  // The reply was parsed without its whitespace.
  XmlNode *ok = XmlSoapGetBodyElement(c, r, "urn:r", "Ok", &err);
  ASSERT_NE(ok, nullptr);
  const char *t = nullptr;
  EXPECT_EQ(XmlSoapGetText(x_, ok, &t), 0);
  EXPECT_STREQ(t, "fine");
  XmlNode *bd = XmlSoapGetBody(c, r, &err);
  // The reply has line breaks and spaces around r:Ok; one child means that none of them became
  // text nodes.
  EXPECT_EQ(XmlDomNumChildNodes(x_, bd), 1u);
  XmlSoapDestroyMsg(c, r);

  // Replies the layer refuses: not well formed, asking for an outside
  // document type, larger than any message.
  struct Bad {
    // A reply file that starts with a "status" line sets the HTTP status of the answer. The HTML
    // page parses as XML, so it fails on its root element with 718. An ordinary envelope with
    // status 503 is refused with 709, although the same body without that status is accepted.
    const char *what;
    std::string reply;
    int err;
  } bad[] = {
      {"malformed", "<e:Envelope", 709},
      {"external entity",
       "<?xml version='1.0'?><!DOCTYPE e [<!ENTITY x SYSTEM 'file:///etc/hostname'>]>"
       "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Body>&x;</e:Body>"
       "</e:Envelope>",
       709},
      {"too large", std::string(XMLURL_MAX_REPLY + 1, ' '), 703},
      {"an error page", "status 500 Internal Server Error\n<html><body>broken</body></html>", 718},
      {"a document that is no envelope", "<r:Ok xmlns:r='urn:r'>fine</r:Ok>", 718},
      {"an envelope of the other version",
       "<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body/></e:Envelope>", 711},
      {"an error status without a fault",
       "status 503 Service Unavailable\n<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'>"
       "<e:Body><r:Ok xmlns:r='urn:r'>fine</r:Ok></e:Body></e:Envelope>",
       709},
  };
  // All rows use one connection, so a refused reply must not spoil it for the next call. Each
  // error is also expected in the XML context.
  for (const Bad &k : bad) {
    peer.reply(k.reply);
    err = -1;
    EXPECT_EQ(XmlSoapCall(c, con, m, &err), nullptr) << k.what;
    EXPECT_EQ(err, k.err) << k.what;
    EXPECT_EQ(XmlErrGet(x_, nullptr), k.err) << k.what;
  }
  // A fault may come with an error status: the caller reads it.
  peer.reply(
      "status 500 Internal Server Error\n<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Body>"
      "<e:Fault><e:Code><e:Value>e:Receiver</e:Value></e:Code><e:Reason><e:Text xml:lang='en'>down</e:Text>"
      "</e:Reason></e:Fault></e:Body></e:Envelope>");
  err = -1;
  r = XmlSoapCall(c, con, m, &err);
  ASSERT_NE(r, nullptr) << err;
  EXPECT_EQ(err, 0);
  EXPECT_EQ(XmlSoapHasFault(c, r, &err), 1) << err;
  XmlSoapDestroyMsg(c, r);
  peer.reply(std::string(XMLURL_MAX_REPLY + 1, ' '));
  EXPECT_EQ(XmlSoapCall(c, con, m, &err), nullptr);
  int ue = -1;
  const char *um = nullptr;
  // The result is the SOAP layer's own number, 703, while the out parameter carries the
  // transport's reason for it.
  EXPECT_EQ(XmlSoapError(c, con, nullptr, &ue, &um), 703);
  EXPECT_EQ(ue, XMLURL_TOO_BIG);
  EXPECT_EQ(XmlSoapDestroyConnection(c, con), 0);
  EXPECT_EQ(XmlSoapDestroyConnection(c, con), 700);
  EXPECT_EQ(XmlSoapCall(c, con, m, &err), nullptr);
  EXPECT_EQ(err, 700);
  XmlSoapDestroyMsg(c, m);
  XmlSoapDestroyCtx(c);
}

TEST_F(SoapT, ConnectionsRefusedAtCreation) {
  for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
    unsetenv(v);
  qt::TempDir dir;
  Peer peer(dir);
  xmlsoapctx *c = ctx("1.2");
  std::string url = peer.url();
  // Rows that test the kind or the header line use the live peer's address, so the argument under
  // test is the one thing wrong with them. An empty url stands for a null pointer. The 708 for
  // port 1 shows that the peer is already contacted when the connection is created.
  struct Case {
    const char *what;
    int kind;
    std::string url;
    const char *line;
    int err;
  } cases[] = {
      {"kind 2", 2, url, nullptr, 702},
      {"no URL", 1, "", nullptr, 1},
      {"file scheme", 1, "file:///etc/passwd", nullptr, 708},
      {"ftp scheme", 1, "ftp://127.0.0.1/x", nullptr, 708},
      {"refused connection", 1, "http://127.0.0.1:1/", nullptr, 708},
      {"header line with CR LF", 1, url, "X-A: 1\r\nX-Injected: 2", 712},
      {"header line without a colon", 1, url, "X-A 1", 712},
  };
  for (const Case &k : cases) {
    int err = -1;
    xmlsoapcon *con = XmlSoapCreateConnection(c, &err, k.kind, k.url.empty() ? nullptr : k.url.c_str(),
                                              nullptr, 0, nullptr, 0, k.line, nullptr);
    EXPECT_EQ(con, nullptr) << k.what;
    EXPECT_EQ(err, k.err) << k.what;
  }
  XmlSoapDestroyCtx(c);
}

TEST_F(SoapT, MessageBufferOfSizeZeroHasTheContextsSize) {
  for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
    unsetenv(v);
  qt::TempDir dir;
  Peer peer(dir);
  xmlsoapctx *c = ctx("1.2");
  int err = -1;
  xmlsoapcon *con = XmlSoapCreateConnection(c, &err, 1, peer.url().c_str(), nullptr, 0, nullptr,
                                            0, nullptr);
  ASSERT_NE(con, nullptr);
  // A message just under 65536 bytes goes; one just over does not.
  XmlNode *m = XmlSoapCreateMsg(c, &err);
  XmlNode *b = XmlSoapGetBody(c, m, &err);
  // Measured before the padding goes in, because save() has room for no more than 8192 bytes.
  size_t base = save(m).size();
  // Brings the message to 200 bytes below 65536, which leaves room for the pad element's tags and
  // indentation. The 400 characters added later then carry it past the limit.
  std::string pad(65536 - base - 200, 'x');
  XmlNode *e = XmlDomAddTextElem(x_, b, nullptr, "pad", pad.c_str());
  XmlNode *r = XmlSoapCall(c, con, m, &err);
  EXPECT_NE(r, nullptr) << err;
  XmlSoapDestroyMsg(c, r);
  XmlDomAddTextElem(x_, e, nullptr, "more", std::string(400, 'y').c_str());
  EXPECT_EQ(XmlSoapCall(c, con, m, &err), nullptr);
  // The number comes from the XML library's save step, not from the SOAP layer's own range.
  EXPECT_EQ(err, XMLERR_SAVE);
  XmlSoapDestroyMsg(c, m);
  EXPECT_EQ(XmlSoapDestroyConnection(c, con), 0);
  XmlSoapDestroyCtx(c);
}
