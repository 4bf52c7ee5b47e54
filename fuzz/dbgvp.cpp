// The query language front end over arbitrary text: the first byte picks
// the kind of text (predicate, select, function, trace path, display path
// or statement), the rest is the text. Trees are dumped and freed, errors
// cleared, so each input starts from the same context.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/language/dbgve.h"
#include "diag/language/dbgvp.h"
#include "kernel/kge.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kgsm.h"

namespace {

int quiet(kgsmp *, const char *, ...) { return 0; }

dbgc *context() {
  static dbgc *ctx = nullptr;
  static kgsf table;
  if (!ctx) {
    static fz::Base base;   // removed at exit
    if (dbgc_new_diagctx(6, &ctx) || dbgc_iset_hvd_par(6, ctx, base.dir().c_str(), 1, "prod", "inst") ||
        dbgc_init_all(6, ctx))
      std::abort();
    // Dumps go nowhere.
    table = *ctx->gp->kgsfpt_;
    table.trace_printf = quiet;
    ctx->gp->kgsfpt_ = &table;
  }
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  dbgc *ctx = context();
  kgsmp *gp = ctx->gp;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const char *t = text.c_str();
  switch (data[0] % 6) {
    case 0: {
      dbgve_pred *root = nullptr;
      kghds *heap = nullptr;
      if (dbgvepp_parse_pred(ctx, t, &root, DBGVE_NOT_CANNED, &heap)) {
        dbgved_dump(ctx, root);
        dbgvec_cleanup(ctx, root, &heap);
      }
      if (heap) __builtin_trap();
      break;
    }
    case 1: {
      dbgvpctx *pctx = nullptr;
      kghds *heap = nullptr;
      if (dbgveps_parse_select(ctx, t, &pctx, &heap)) dbgvecs_cleanup_select(ctx, &pctx, &heap);
      if (heap) __builtin_trap();
      break;
    }
    case 2: {
      dbgve_elem *e = nullptr;
      kghds *heap = nullptr;
      if (dbgvepf_parse_function(ctx, t, &e, &heap)) {
        dbgved_dump_element(ctx, e);
        dbgvecf_clean_function(ctx, e, &heap);
      }
      if (heap) __builtin_trap();
      break;
    }
    default: {
      int mode = data[0] % 6 == 3 ? DBGVP_MODE_PATH : data[0] % 6 == 4 ? DBGVP_MODE_DISPLAY : DBGVP_MODE_STMT;
      dbgvpctx pc;
      dbgvpi_init(ctx, &pc, nullptr);
      kge_protect(gp, [&] { dbgvpp_parse(ctx, &pc, t, nullptr, mode, 0); }, [&](int) { kgekeep(gp); });
      dbgvpc_cleanup(ctx, &pc);
      break;
    }
  }
  kgeres_where(gp, "fuzz");
  return 0;
}
