// The HTML-to-text renderer: the bytes as a document read by the toolkit,
// rendered at widths 2, 20 and 132 with a UTF-8 language. The text that
// comes back is whole characters of the input's text only, and no longer
// than the work the document can ask for.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/xmlkit/dbgxtvh.h"
#include "diag/xmlkit/dbgxutl.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzxml.h"
#include "kernel/kge.h"
#include "kernel/kghsc.h"

namespace {

struct Env : fz::RepoCtx {
  std::string file = base.dir() + "/in.xml";
  alignas(8) char lidbuf[LXLHD_SIZE] = {};
  lxlhd *lid = nullptr;
  lxglo *glo = nullptr;
  Env() {
    if (!ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    glo = static_cast<lxglo *>(ctx->nls.glo);
    lid = lxhLaToId("AMERICAN_AMERICA.UTF8", 0, reinterpret_cast<lxlhd *>(lidbuf), 0, glo);
    if (!lid) std::abort();
  }
};

Env &env() {
  static Env e;
  return e;
}

// True when s is well-formed UTF-8.
bool whole_chars(const std::string &s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > s.size()) return false;
    for (size_t j = 1; j < n; ++j)
      if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  Env &e = env();
  dbgc *ctx = e.ctx;
  kgsmp *k = ctx->gp;
  std::string in(reinterpret_cast<const char *>(data), size);
  std::ofstream(e.file, std::ios::binary | std::ios::trunc) << in;
  dbgxtk_ctx t{};
  fz::xml_begin(ctx, &t);
  bool read = kge_protect(k, [&] { dbgxtkReadFromFile(k, &t, ctx, e.file.c_str(), 0); },
                          [](int) {}) == 0;
  kgeres_where(k, "fuzz");
  for (uint32_t width : {2u, 20u, 132u}) {
    if (!read) break;
    kghds *h = nullptr;
    std::string out;
    kge_protect(
        k,
        [&] {
          dbgxutlHeapAlloc(k, ctx->heap, &h, 1);
          kghsc_compact_stream *s =
              dbgxtvTransformHtmlToText(k, t.xctx, t.doc, e.lid, e.glo, width, h);
          if (s->len)
            out.assign(
                static_cast<char *>(kghscExtractData(k, s->first, 0, s->len, h, 0, nullptr)),
                size_t(s->len));
          kghscDataElem *first = nullptr;
          int32_t len = 0, cap = 0;
          kghscEnd(k, s, 1, &first, &len, &cap);
        },
        [](int) {});
    kgeres_where(k, "fuzz");
    if (kge_protect(k, [&] { dbgxutlHeapFree(k, ctx->heap, &h); }, [](int) {})) std::abort();
    // The parser hands over UTF-8: a cut inside a character would show here.
    if (!whole_chars(out)) __builtin_trap();
    // Every table line is at most one cell line per byte of input wide and
    // a cell renders at most 2^8 times: far below this for 16 KiB.
    if (out.size() > (size_t(1) << 30)) __builtin_trap();
  }
  fz::xml_end(ctx, &t);
  return 0;
}
