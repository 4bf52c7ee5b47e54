// The repository debug driver's readers of DEBUG words: the text after
// "debug hmi " is parsed as a DEBUG statement, then its words go through
// the number and text readers, the scan options (with and without a
// relation word) and the help listing. Errors are cleared, so each input
// starts from the same context.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvd.h"
#include "diag/language/dbgvg.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"
#include "selftest/dbgrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  dbgc *ctx = fz::quiet_ctx();
  kgsmp *gp = ctx->gp;
  std::string text = "debug hmi " + std::string(reinterpret_cast<const char *>(data), size);
  dbgvgstmt st{};
  if (dbgvgsi_stmt_init(ctx, &st) != 1) std::abort();
  if (dbgvgp_parse(ctx, &st, text.c_str(), nullptr) == 1) {
    uint16_t n = dbgvdgpc_get_param_count(&st);
    const char *words[DBGRID_MAX_WORDS];
    for (auto &w : words) w = "";
    for (uint16_t i = 0; i <= n && i < DBGRID_MAX_WORDS; ++i) dbgrid_get_debug_strprm(&st, i, &words[i], "");
    static dbgrid_scaninfo si;
    for (uint16_t start : {0, 2, 3})
      for (int rel : {0, 1}) {
        dbgc_protect(ctx, [&] { dbgrid_extract_scaninfo(ctx, &st, words, &si, start, rel); });
        kgeres_where(gp, "fuzz");
      }
    dbgc_protect(ctx, [&] { dbgriddhi_dump_helpinfo(ctx, &st); });
    kgeres_where(gp, "fuzz");
  }
  kgeres_where(gp, "fuzz");
  if (dbgvgsc_stmt_cleanup(ctx, &st) != 1) std::abort();
  return 0;
}
