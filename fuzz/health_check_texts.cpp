// Health-check texts from outside: parameter texts "name=value;..." as a
// health check hands them in, validated, constructed into a list and
// written back; message templates with their arguments expanded into
// buffers of every small size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/health/dbghmo.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

void params(dbgc *ctx, const char *text, uint32_t len) {
  uint32_t count = 0;
  dbghmo_infolist *l = nullptr;
  int err = dbgc_protect(ctx, [&] { dbghmo_infolist_construct_object(ctx, 2, 7, text, len, dbghmo_alloc, &l); });
  int verr = dbgc_protect(ctx, [&] { dbghmo_infolist_validate_text(ctx, 2, 7, text, len, &count); });
  kgeres_where(ctx->gp, "fuzz");
  if (err) {
    if (l) std::abort();  // a refused text leaves nothing behind
    return;
  }
  if (verr || !l || l->num_used != count) std::abort();
  // What was taken is written back byte for byte.
  char *out = nullptr;
  uint32_t n = 0;
  if (dbgc_protect(ctx, [&] { dbghmo_infolist_get_textvalue_object(ctx, l, dbghmo_alloc, &out, &n); })) std::abort();
  if (n != len + 1 || memcmp(out, text, len) != 0 || out[len] != 0) std::abort();
  dbghmo_free(ctx, out, "fuzz");
  uint32_t eq = 0;
  dbghmo_compare_ifl_objects(l, l, &eq);
  if (eq != 1) std::abort();
  if (!dbghmo_infolist_free_object(ctx, dbghmo_free, &l)) std::abort();
}

void expand(const uint8_t *data, size_t size) {
  if (size == 0) return;
  // Template and five arguments separated by 0x01; the first byte sizes
  // the output buffer.
  size_t outsz = data[0];
  std::vector<std::string> parts(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 1 && parts.size() < 6)
      parts.emplace_back();
    else
      parts.back().push_back(char(data[i]));
  }
  parts.resize(6);
  std::vector<char> out(outsz + 16, '\x7f');
  uint32_t n = dbghmo_sprintf(out.data(), outsz, parts[0].c_str(), nullptr, nullptr, parts[1].c_str(),
                              parts[2].c_str(), parts[3].c_str(), parts[4].c_str(), parts[5].c_str());
  if (outsz == 0) {
    if (n != 0 || out[0] != '\x7f') std::abort();
    return;
  }
  if (n >= outsz || out[n] != 0) std::abort();
  for (size_t i = outsz; i < out.size(); ++i)
    if (out[i] != '\x7f') std::abort();  // nothing past the buffer
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fz::Base base;
  static dbgc *ctx = fz::new_ctx(base, false, DBGC_OPT_NO_CALLSTACK);
  if (size < 1 || size > 4096) return 0;
  if (data[0] & 1)
    expand(data + 1, size - 1);
  else
    params(ctx, reinterpret_cast<const char *>(data + 1), uint32_t(size - 1));
  return 0;
}
