// SOAP reply bodies over arbitrary bytes, read as a call reads what the
// peer sent: the first byte picks the context's version (bit 0) and the
// HTTP status (bit 1: 500, else 200); an accepted reply is then walked
// through every reader a caller uses on it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/xmlsoap.h"
#include "fuzz/driver/fuzzsoap.h"
#include "platform/xml/xml.h"

namespace {

using Ctx = fz::SoapCtx;

void walk(xmlsoapctx *c, XmlCtx *x, XmlNode *msg) {
  int err = 0;
  XmlSoapGetEnvelope(c, msg, &err);
  if (XmlNode *h = XmlSoapGetHeader(c, msg, &err)) {
    int n = 0;
    for (XmlNode *e = XmlDomGetFirstChild(x, h); e && n < 32; e = XmlDomGetNextSibling(x, e), ++n) {
      int role = 0, flag = 0;
      XmlSoapGetRole(c, e, &role);
      XmlSoapGetMustUnderstand(c, e, &flag);
      XmlSoapGetRelay(c, e, &flag);
    }
  }
  if (XmlNode *b = XmlSoapGetBody(c, msg, &err)) {
    int n = 0;
    for (XmlNode *e = XmlDomGetFirstChild(x, b); e && n < 32; e = XmlDomGetNextSibling(x, e), ++n) {
      const char *t = nullptr;
      XmlSoapGetText(x, e, &t);
    }
  }
  XmlSoapGetBodyElement(c, msg, "urn:r", "Ok", &err);
  XmlSoapHasFault(c, msg, &err);
  const char *code = nullptr, *reason = nullptr, *lang = nullptr, *node = nullptr, *role = nullptr;
  XmlNode *detail = nullptr;
  XmlSoapGetFault(c, msg, &code, &reason, &lang, &node, &role, &detail);
  unsigned reasons = XmlSoapGetReasonNum(c, msg);
  for (unsigned i = 1; i <= reasons && i <= 8; ++i) {
    const char *l = nullptr;
    if (XmlSoapGetReasonLang(c, msg, i, &l) == 0 && l) {
      lang = l;
      XmlSoapGetFault(c, msg, &code, &reason, &lang, &node, &role, &detail);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static Ctx ctx;
  xmlsoapctx *c = ctx.c[data[0] & 1];
  int status = data[0] & 2 ? 500 : 200;
  int err = 0;
  XmlNode *reply = XmlSoapReadReply(c, reinterpret_cast<const char *>(data) + 1, size - 1, status, "fuzz", &err);
  if (!reply) {
    if (!err) __builtin_trap();
    return 0;
  }
  if (err) __builtin_trap();
  walk(c, ctx.x, reply);
  XmlSoapDestroyMsg(c, reply);
  return 0;
}
