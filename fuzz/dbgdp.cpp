// Event-setting texts as a user writes them: parsed and applied to a real
// context's active event group, listed, and each listing applied again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "fuzz/driver/fuzzctx.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "kernel/kge.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fz::Base base;
  if (size > 2048) return 0;
  dbgc *ctx = fz::new_ctx(base, false);
  dbgdPrsCtx *h = nullptr;
  if (dbgdInitParse(ctx, &h) != 1) std::abort();
  const char *text = reinterpret_cast<const char *>(data);
  uint32_t flags = 0;
  dbgdParseCmd(ctx, nullptr, nullptr, h, size ? text : "", uint32_t(size), 0, 0, &flags);
  kgeres_where(ctx->gp, "fuzz");
  std::vector<std::string> listed;
  dbgdEventNode *cur = nullptr;
  char buf[DBGD_STMT_MAXLEN];
  for (int i = 0; i < 64; i++) {
    uint32_t len = 0;
    if (dbgdGetNxtEventStmt(ctx, nullptr, &cur, buf, &len) != 1 || !cur) break;
    if (len > sizeof buf) std::abort();
    listed.emplace_back(buf, len);
  }
  // What the listing gives back is a text the parser must take again.
  for (const std::string &s : listed) {
    dbgdParseCmd(ctx, nullptr, nullptr, h, s.data(), uint32_t(s.size()), 0, 0, &flags);
    kgeres_where(ctx->gp, "fuzz");
  }
  dbgdEndParse(ctx, &h);
  if (dbgc_rls_diagctx(5, &ctx) != 0) std::abort();
  return 0;
}
