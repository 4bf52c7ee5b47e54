// Stylesheets and schemas from outside bytes: the bytes are served as a
// stylesheet and as a schema through the file-URL handler and applied to a
// manifest, and validated once more with a schema error handler. A
// transform may not write files.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/xmlkit/dbgxtv.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzxml.h"
#include "kernel/kge.h"

namespace {

// Three stages run over one parsed manifest: the transform, the toolkit's schema check, and the
// XML library's schema calls made directly. Each stage has its own kge_protect, so an error raised
// in one does not keep the next from running. The diagnostic context and its directory are built
// once and serve all inputs, while the XML context and the URL handler are made and torn down for
// each.
const char kManifest[] =
    "<manifest><package id=\"1\"><file name=\"a.trc\"/><file name=\"b&amp;c\"/></package>"
    "</manifest>";

// The RepoCtx part is constructed first, so base.dir() is ready when prefix is built from it.
struct Env : fz::RepoCtx {
  std::string prefix = base.dir() + "/pfx";
  Env() {
    mkdir(prefix.c_str(), 0700);
    std::ofstream(base.dir() + "/doc.xml") << kManifest;
  }
};

Env &env() {
  static Env e;
  return e;
}

int g_reports = 0;
void on_invalid(void *, const char *msg) {
  if (!msg) __builtin_trap();
  ++g_reports;
}

// lstat does not follow links, so a dangling symlink counts as existing too.
bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  Env &e = env();
  dbgc *ctx = e.ctx;
  kgsmp *k = ctx->gp;
  std::string in(reinterpret_cast<const char *>(data), size);
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // anything opens it.
  std::ofstream(e.prefix + "/f.xsl", std::ios::binary | std::ios::trunc) << in;
  std::ofstream(e.prefix + "/f.xsd", std::ios::binary | std::ios::trunc) << in;
  dbgxtk_ctx t{};
  fz::xml_begin(ctx, &t);
  dbgxtv_fhldr *h = nullptr;
  kge_protect(
      k,
      [&] {
        dbgxtkReadFromFile(k, &t, ctx, (e.base.dir() + "/doc.xml").c_str(), 0);
        h = dbgxtvInstallFileUrlHandler(k, &t, ctx, t.heap, e.prefix.data(), uint32_t(e.prefix.size()));
      },
      [](int) {});
  // Still null when the manifest read or the install raised; neither takes the input's bytes, so
  // the set-up itself has failed.
  if (!h) std::abort();
  dbgxtv_xslctx xsl;
  dbgxtvInitXsltCtx(k, &t, &xsl);
  kge_protect(
      k,
      [&] {
        XmlNode *out = dbgxtvApplyXslt(k, &t, &xsl, "file:///f.xsl");
        uint32_t len = 0;
        dbgxtkWriteNodeToTvktext(k, t.xctx, t.heap, out, &len);
      },
      [](int) {});
  kge_protect(k, [&] { dbgxtvDestroyXsltCtx(k, &t, &xsl); }, [](int) {});
  kge_protect(k, [&] { dbgxtvApplySchema(k, &t, "file:///f.xsd"); }, [](int) {});
  // The library's own schema handler.
  kge_protect(
      k,
      [&] {
        int err = 0;
        XmlSchemaCtx *s = dbgxutl::call(k, [&] { return XmlSchemaCreate(t.xctx, &err, nullptr); });
        // Leaves only the lambda; the handler and XML context are still released below.
        if (!s) return;
        XmlSchemaSetErrorHandler(s, on_invalid, nullptr);
        if (dbgxutl::call(k, [&] { return XmlSchemaLoad(s, "file:///f.xsd", nullptr); }) == 0)
          dbgxutl::call(k, [&] { return XmlSchemaValidate(s, t.xctx, XmlDomGetDocElem(t.xctx, t.doc)); });
        dbgxutl::call(k, [&] {
          XmlSchemaDestroy(s);
          return 0;
        });
      },
      [](int) {});
  dbgxtvFreeFileUrlHandler(k, &t, h);
  fz::xml_end(ctx, &t);
  if (exists("/tmp/quill_fuzz_must_not_exist.txt")) __builtin_trap();
  return 0;
}
