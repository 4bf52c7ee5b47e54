// Create-view texts through the view parse: split into column list and
// select part, the select parsed again and built into a definition (fields,
// function texts, qualified names, hints, row-source templates) on a
// sub-heap, as for a view text a query carries. No relation is read and
// nothing is cached; the sub-heap is freed and errors cleared after each
// input.
#include <cstdint>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripv.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"

namespace {

dbgc *context() {
  static fz::Base base;
  static dbgc *ctx = fz::new_ctx(base, false, DBGC_OPT_NO_CALLSTACK);
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  dbgc *ctx = context();
  kgsmp *gp = ctx->gp;
  std::string text(reinterpret_cast<const char *>(data), size);
  auto *h = static_cast<kghds *>(kghalf(gp, ctx->heap, KGH_DS_SIZE(1), 1, 0, "fuzz view heap hdl"));
  kghini(gp, h, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "fuzz view heap");
  dbgripri def;
  memset(&def, 0, sizeof def);
  def.rid = DBGRIP_RID_END;
  def.rname = "t_fuzz";
  def.flag = DBGRIP_F_CALLERTEXT;
  def.vtext = text.c_str();
  int rc = 0;
  if (!dbgc_protect(ctx, [&] { rc = dbgrippvc_parse_view_via_cache(ctx, h, nullptr, "t_fuzz", &def); }) && rc) {
    // What the row sources read must be there and in range.
    if (!def.fifp || !def.vifp || !def.rsobp || def.fcnt == 0 || def.fcnt > DBGRIP_MAX_FIELDS) __builtin_trap();
    for (uint16_t i = 0; i < def.fcnt; ++i)
      if (def.fifp[i].vfunc && strlen(def.fifp[i].vfunc) >= DBGRIPV_FUNC_BUF) __builtin_trap();
    uint16_t n = 0;
    while (def.rsobp[n].idx != DBGRIP_RID_END) ++n;
    if (n == 0 || n > DBGRIP_MAX_RSOB) __builtin_trap();
  }
  kghfrh(gp, h);
  kghfrf(gp, ctx->heap, h, "fuzz view heap hdl");
  kgeres_where(gp, "fuzz");
  return 0;
}
