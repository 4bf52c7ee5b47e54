// The XML toolkit's document reader: the bytes as a document read from a
// repository file into a private-heap context, queried with XPath (the
// first line as the expression when it does not start a document) and
// serialised again. Nothing outside may come in: a document that names
// /etc/passwd must not bring its text along.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/xmlkit/dbgxtk.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzxml.h"
#include "kernel/kge.h"

namespace {

struct Env : fz::RepoCtx {
  std::string file = base.dir() + "/in.xml";
};

Env &env() {
  static Env e;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  Env &e = env();
  dbgc *ctx = e.ctx;
  kgsmp *k = ctx->gp;
  std::string in(reinterpret_cast<const char *>(data), size);
  std::string expr = "//*[@*]";
  if (!in.empty() && in[0] != '<') {
    size_t nl = in.find('\n');
    expr = in.substr(0, nl == std::string::npos ? in.size() : nl);
    in = nl == std::string::npos ? "" : in.substr(nl + 1);
    expr = expr.substr(0, strnlen(expr.c_str(), expr.size()));
  }
  std::ofstream(e.file, std::ios::binary | std::ios::trunc) << in;
  dbgxtk_ctx t{};
  fz::xml_begin(ctx, &t);
  kge_protect(
      k,
      [&] {
        dbgxtkReadFromFile(k, &t, ctx, e.file.c_str(), size & 1 ? DBGXTK_READ_DISCARD_WS : 0);
        uint32_t len = 0;
        char *text = dbgxtkWriteNodeToTvktext(k, t.xctx, t.heap, t.doc, &len);
        if (strlen(text) != len) __builtin_trap();
        if (strstr(text, "root:x:") && in.find("root:x:") == std::string::npos) __builtin_trap();
        XmlXPathCtx *slot = nullptr;
        dbgxtkInitXPathCtx(k, &slot, t.xctx, t.doc);
        kge_protect(
            k,
            [&] {
              XmlXPathObject *o = dbgxtkEvaluateXPath(k, &slot, expr.c_str());
              size_t n = XmlXPathGetObjectNSetNum(o);
              for (size_t i = 0; i < n && i < 16; ++i) {
                XmlNode *node = XmlXPathGetObjectNSetNode(o, i);
                if (XmlDomGetNodeType(t.xctx, node) == XMLDOM_ELEMENT) {
                  uint32_t l = 0;
                  dbgxtkGetNodeValueText(k, &t, node, &l);
                  dbgxtkGetNodeValueNum(k, &t, node);
                  dbgxtkGetChildren(k, &t, node, nullptr, &l);
                }
              }
            },
            [](int) {});
        dbgxtkFreeXPathCtx(k, &slot);
      },
      [](int) {});
  fz::xml_end(ctx, &t);
  return 0;
}
