// Health-check schema: HM_RUN, HM_FINDING, HM_RECOMMENDATION, HM_FDG_SET,
// HM_INFO and HM_MESSAGE in this order; the first failure stops the walk.
#include "diag/health/dbghms.h"

#include "diag/core/dbgcapi.h"
#include "diag/health/dbghmm.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "kernel/kgapi.h"

extern "C" {

int dbghms_create_hm_schema(dbgc *ctx) {
  int err = dbgc_protect(ctx, [&] {
    for (uint32_t rid = DBGHMM_RID_RUN; rid <= DBGHMM_RID_MSG; ++rid)
      if (!dbgripcr2_create_relation_2(ctx, rid, DBGRIPCR_EXISTS_OK, 0, nullptr, nullptr)) kgerse(ctx->gp);
  });
  return err ? 0 : 1;
}

int dbghms_destroy_hm_schema(dbgc *ctx) {
  int err = dbgc_protect(ctx, [&] {
    for (uint32_t rid = DBGHMM_RID_RUN; rid <= DBGHMM_RID_MSG; ++rid)
      if (!dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr)) kgerse(ctx->gp);
  });
  return err ? 0 : 1;
}

}  // extern "C"
