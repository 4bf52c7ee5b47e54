// Seeds of fuzz/xmlurl.cpp: replies built and saved by the SOAP layer
// itself (a body and a fault, of each version), behind the HTTP heads a
// peer answers with (a length, chunks, the end of the connection).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/xmlsoap.h"
#include "fuzz/driver/fuzzsoap.h"
#include "fuzz/seeds/seeds.h"
#include "platform/xml/xml.h"

namespace {

// Builds one good reply and one fault for each of two SOAP versions, saves them as text and wraps
// them in HTTP answers framed in three ways. The first byte of a seed carries the version in bit 0
// and the harness's reply buffer in bits 1-2. Chunks hold up to 100 bytes, so a body of 250 gets
// the hex sizes 64, 64 and 32, then the closing 0.
std::string chunked(const std::string &body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 100) {
    std::string part = body.substr(at, 100);
    char len[16];
    snprintf(len, sizeof len, "%zx\r\n", part.size());
    out += len + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

fzs::Reg reg("xmlurl", [](fzs::Out &out) {
  int err = -1;
  fz::SoapCtx soap;
  XmlCtx *x = soap.x;
  for (int v = 0; v < 2; ++v) {
    xmlsoapctx *c = soap.c[v];
    const char *mime = v ? "application/soap+xml" : "text/xml";
    // A failed save gives an empty string, which the check before the first put turns into a
    // failed run.
    auto save = [&](XmlNode *m) {
      char buf[8192];
      int e = -1;
      size_t n = XmlSaveDom(x, &e, m, "buffer", buf, "buffer_length", XMLP_NUM(sizeof buf), "indent_step",
                            XMLP_NUM(1), "eol", "\r\n", nullptr);
      return std::string(buf, e ? 0 : n);
    };
    XmlNode *ok = XmlSoapCreateMsg(c, &err);
    XmlNode *h = XmlSoapAddHeaderElement(c, ok, "t:Trans", "urn:t", &err);
    XmlSoapSetMustUnderstand(c, h, 1);
    XmlNode *b = XmlSoapAddBodyElement(c, ok, "r:Ok", "urn:r", &err);
    XmlDomAddTextElem(x, b, "urn:r", "r:Value", "42");
    XmlNode *fault = XmlSoapCreateMsg(c, &err);
    XmlSoapSetFault(c, fault, "http://node", v ? "env:Receiver" : "env:Server", "no such operation", "en",
                    "http://role", nullptr);
    XmlSoapAddFaultReason(c, fault, "keine solche Operation", "de");
    std::string okb = save(ok), fb = save(fault);
    if (okb.empty() || fb.empty()) return fprintf(stderr, "messages not saved\n"), false;
    const std::string tag(1, char(v)), ver = v ? "12" : "11";
    auto head = [&](const char *status, const std::string &extra) {
      // Each header in extra brings its own line end, so the last one here makes the blank line
      // that closes the head.
      return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + mime + "; charset=UTF-8\r\n" + extra + "\r\n";
    };
    out.put("reply" + ver + "_length", tag + head("200 OK", "Content-Length: " + std::to_string(okb.size()) + "\r\n") + okb);
    // v | 4 puts 2 in bits 1-2, which picks the caller's buffer of 700 bytes.
    out.put("reply" + ver + "_chunked", std::string(1, char(v | 4)) + head("200 OK", "Transfer-Encoding: chunked\r\n") +
                                            chunked(okb));
    // v | 2 picks the 64-byte buffer. With no length given, the body ends where the connection
    // closes.
    out.put("fault" + ver + "_close", std::string(1, char(v | 2)) + head("500 Internal Server Error", "Connection: close\r\n") + fb);
    XmlSoapDestroyMsg(c, ok);
    XmlSoapDestroyMsg(c, fault);
  }
  return true;
});

}  // namespace
