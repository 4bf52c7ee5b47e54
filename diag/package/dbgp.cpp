// Packaging API: reading and setting the packaging parameters.
#include "diag/package/dbgp.h"

#include <cstring>

#include "diag/core/dbgcint.h"
#include "kernel/kge.h"

namespace {

// Id 0 and missing outputs are argument errors; an unreadable parameter
// is 49406.
void get_row(dbgc *ctx, uint32_t id, const void *out, dbgpm_confrec *rec) {
  if (id == 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
  if (!out) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(3));
  if (!dbgpmGetConfig(ctx, id, rec)) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NO_PARAM, KGE_NUM(id));
}

}  // namespace

extern "C" {

int dbgpSetConfigValue(dbgc *ctx, uint32_t id, uint32_t value) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    dbgpm_confrec rec;
    get_row(ctx, id, &rec, &rec);
    // Zero bounds mean no bound on that side.
    if (rec.minimum && value < rec.minimum)
      value = rec.minimum;
    else if (rec.maximum && value > rec.maximum)
      value = rec.maximum;
    rec.value = value;
    dbgpmUpsertConfPrm(ctx, &rec);
  });
  return err ? 0 : 1;
}

int dbgpGetConfigValue(dbgc *ctx, uint32_t id, uint32_t *value) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    dbgpm_confrec rec;
    get_row(ctx, id, value, &rec);
    *value = rec.value;
  });
  return err ? 0 : 1;
}

int dbgpGetConfigInfo(dbgc *ctx, uint32_t id, dbgpm_confrec *out) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    dbgpm_confrec rec;
    get_row(ctx, id, out, &rec);
    *out = rec;
  });
  return err ? 0 : 1;
}

}  // extern "C"
