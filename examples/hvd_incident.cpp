// A program with a diagnostic context: the internal error it raises becomes
// an incident in its home <base>/diag/kalvo/app/<instance, default app1>,
// and the program says which.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "kernel/kgapi.h"

// The incident this run's error made: the newest one carrying this
// process's id as its second argument (a run of its own may run beside).
uint64_t my_incident(dbgc *ctx, long pid) {
  uint64_t id = 0;
  char where[64];
  std::snprintf(where, sizeof where, "error_arg2 = '%ld'", pid);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, where);
  pred.obyopt[0] = -1;
  pred.obylst[0] = "incident_id";
  pred.obycnt = 1;
  alignas(8) unsigned char row[4096];
  dbgrip_each_row(ctx, DBGRIM_RID_INCIDENT, &pred, row, [&] { return std::memcpy(&id, row, 8), true; });
  return id;
}

int main(int argc, char **argv) {
  const uint32_t lib = 5;  // this program's library id
  dbgc *ctx = nullptr;
  if (argc < 2 || dbgc_new_diagctx(lib, &ctx) != 0 ||
      dbgc_iset_hvd_par1(lib, ctx, argv[1], 1, "app", argc > 2 ? argv[2] : "app1", 0) != 0 ||
      dbgc_iset_hvd_enable(lib, ctx, 1, nullptr) != 0 || dbgc_init_all(lib, ctx) != 0)
    return std::fprintf(stderr, "usage: hvd_incident <base directory> [instance id]\n"), 1;
  const long pid = long(getpid());
  kge_protect(ctx->gp, [&] { kgesin(ctx->gp, dbgc_fac(ctx), "app_check_failed", 1, KGE_NUM(pid)); },
              [&](int) { kgeres_where(ctx->gp, "main"); });
  uint64_t id = 0;
  int failed = kge_protect(ctx->gp, [&] { id = my_incident(ctx, pid); }, [&](int) { kgeres_where(ctx->gp, "main"); });
  hvdhome *home = DBGR_GET_HVDHOME(ctx, 0);
  if (failed || id == 0 || !home)
    std::fprintf(stderr, "hvd_incident: the error made no incident\n");
  else
    std::printf("Incident %" PRIu64 " made in the home %s\n", id, home->homedir);
  dbgc_destroy_diagctx(lib, &ctx);
  return failed || id == 0 || !home ? 2 : 0;
}
