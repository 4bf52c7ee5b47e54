// A program with a diagnostic context: the internal error it raises becomes
// an incident in its home <base>/diag/kalvo/app/<instance, default app1>.
#include <cstdio>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "kernel/kge.h"

int main(int argc, char **argv) {
  const uint32_t lib = 5;  // this program's library id
  dbgc *ctx = nullptr;
  if (argc < 2 || dbgc_new_diagctx(lib, &ctx) != 0 ||
      dbgc_iset_hvd_par1(lib, ctx, argv[1], 1, "app", argc > 2 ? argv[2] : "app1", 0) != 0 ||
      dbgc_iset_hvd_enable(lib, ctx, 1, nullptr) != 0 || dbgc_init_all(lib, ctx) != 0)
    return std::fprintf(stderr, "usage: hvd_incident <base directory> [instance id]\n"), 1;
  kge_protect(ctx->gp, [&] { kgesin(ctx->gp, dbgc_fac(ctx), "app_check_failed", 1, KGE_NUM(42)); },
              [&](int) { kgeres_where(ctx->gp, "main"); });
  dbgc_destroy_diagctx(lib, &ctx);
  return 0;
}
