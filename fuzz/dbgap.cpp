// Attribute text read back out of trace files: name=value text and
// old-format records with bracketed metadata, then newline conversion of
// the text with the attributes found in it. Input: the record text, then
// after the first 0x1e byte (when present) its metadata text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "fuzz/driver/fuzzctx.h"
#include "diag/trace/dbga.h"
#include "kernel/kge.h"

namespace {

bool inside(const char *p, uint32_t n, const char *b, size_t len) {
  return !p || (p >= b && p + n <= b + len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fz::Base base;
  if (size > 4096) return 0;
  static dbgc *ctx = fz::new_ctx(base, false);
  const char *in = reinterpret_cast<const char *>(data);
  const char *sep = static_cast<const char *>(std::memchr(in, 0x1e, size));
  std::vector<char> text(in, sep ? sep : in + size);
  std::string meta = sep ? std::string(sep + 1, in + size) : std::string();
  uint32_t tlen = uint32_t(text.size());
  dbgaParsedAttr a[16];
  uint32_t n = 0;
  dbgaParseNA(ctx, text.data(), tlen, a, 16, &n);
  if (n > 16) std::abort();
  for (uint32_t i = 0; i < n; i++)
    if ((a[i].byref && !inside(a[i].valp, a[i].vlen, text.data(), tlen)) ||
        !inside(a[i].cname, a[i].cnamel, text.data(), tlen))
      std::abort();
  uint32_t m = 0;
  dbgaParseFmt(ctx, text.data(), tlen, meta.data(), uint32_t(meta.size()), a + n, 16 - n, &m);
  if (m > 16 - n) std::abort();
  for (uint32_t i = n; i < n + m; i++)
    if ((a[i].byref && !inside(a[i].valp, a[i].vlen, text.data(), tlen)) ||
        !inside(a[i].sname, a[i].snamel, text.data(), tlen))
      std::abort();
  // Converting the text's newlines moves the attributes found in it; one
  // that cannot be moved is an internal error, which must unwind cleanly.
  uint32_t out = 0;
  kge_protect(ctx->gp, [&] { dbgaParseConvNewlineOsToGen(ctx->gp, text.data(), tlen, &out, a, n + m); },
              [](int) {});
  kgeres_where(ctx->gp, "fuzz");
  if (out > tlen) std::abort();
  return 0;
}
