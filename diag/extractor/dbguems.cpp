// Schema of the console's relations 56 to 58.
#include "diag/extractor/dbguems.h"

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr uint32_t kRids[] = {DBGUEMS_RID_UACT, DBGUEMS_RID_DIAGJOB, DBGUEMS_RID_TARGET};
constexpr uint32_t kExistOk = 1;

}  // namespace

int dbguems_createSchema(dbgc *ctx) {
  if (!ctx) return 0;
  return dbgc_protect(ctx, [&] {
           for (uint32_t rid : kRids)
             if (!dbgripcr2_create_relation_2(ctx, rid, kExistOk, 0, nullptr, nullptr)) kgerse(ctx->gp);
         })
             ? 0
             : 1;
}

int dbguems_deleteSchema(dbgc *ctx) {
  if (!ctx) return 0;
  return dbgc_protect(ctx, [&] {
           for (uint32_t rid : kRids)
             if (!dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr)) kgerse(ctx->gp);
         })
             ? 0
             : 1;
}
