// A SOAP 1.2 message with 100 body entries built, written and read back:
// through the SOAP layer, and as the same DOM work done directly with
// libxml2 (same tree, same indented output, same parse options). Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <string>

#include "client/xmlsoap.h"

namespace {

constexpr int kEntries = 100;
const char *const kEnv = "http://www.w3.org/2003/05/soap-envelope";

void *m_alloc(void *, size_t n) { return malloc(n); }
void m_free(void *, void *p) { free(p); }

void BM_soap_layer(benchmark::State &state) {
  TvkMem *mem = TvkMemInit(nullptr, m_alloc, m_free);
  int err = 0;
  XmlCtx *x = XmlCreate(&err, "b", "memory_context", mem, nullptr);
  xmlsoapctx *c = XmlSoapCreateCtx(x, &err, &state, nullptr);
  std::string buf(1 << 20, '\0');
  for (auto _ : state) {
    XmlNode *m = XmlSoapCreateMsg(c, &err);
    for (int i = 0; i < kEntries; ++i) {
      XmlNode *e = XmlSoapAddBodyElement(c, m, "p:Item", "urn:p", &err);
      XmlDomAddTextElem(x, e, "urn:p", "p:Value", "some value");
    }
    size_t n = XmlSaveDom(x, &err, m, "buffer", buf.data(), "buffer_length", XMLP_NUM(buf.size()),
                          "indent_step", XMLP_NUM(1), "eol", "\r\n", nullptr);
    XmlNode *back = XmlLoadDom(x, &err, "buffer", buf.data(), "buffer_length", XMLP_NUM(n),
                               "discard_whitespace", XMLP_NUM(1), nullptr);
    if (!back) return state.SkipWithError("parse failed");
    XmlSoapDestroyMsg(c, back);
    XmlSoapDestroyMsg(c, m);
  }
  XmlSoapDestroyCtx(c);
  XmlDestroy(x);
  TvkMemTerm(mem);
  state.SetItemsProcessed(state.iterations());
}

void BM_libxml2_direct(benchmark::State &state) {
  xmlKeepBlanksDefault(0);
  std::string buf(1 << 20, '\0');
  for (auto _ : state) {
    xmlDocPtr d = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewDocNode(d, nullptr, BAD_CAST "Envelope", nullptr);
    xmlDocSetRootElement(d, root);
    xmlNsPtr env = xmlNewNs(root, BAD_CAST kEnv, BAD_CAST "env");
    xmlSetNs(root, env);
    xmlNewChild(root, env, BAD_CAST "Header", nullptr);
    xmlNodePtr body = xmlNewChild(root, env, BAD_CAST "Body", nullptr);
    for (int i = 0; i < kEntries; ++i) {
      xmlNodePtr e = xmlNewChild(body, nullptr, BAD_CAST "Item", nullptr);
      xmlNsPtr p = xmlNewNs(e, BAD_CAST "urn:p", BAD_CAST "p");
      xmlSetNs(e, p);
      xmlNewTextChild(e, p, BAD_CAST "Value", BAD_CAST "some value");
    }
    xmlChar *out = nullptr;
    int n = 0;
    xmlDocDumpFormatMemory(d, &out, &n, 1);
    xmlDocPtr back = xmlReadMemory(reinterpret_cast<const char *>(out), n, nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!back) return state.SkipWithError("parse failed");
    xmlFree(out);
    xmlFreeDoc(back);
    xmlFreeDoc(d);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_soap_layer);
BENCHMARK(BM_libxml2_direct);
BENCHMARK_MAIN();
