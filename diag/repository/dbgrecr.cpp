// The schema steps of import and repair: destroy and create from the
// catalogue, and the repair creation.
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgripcr.h"
#include "kernel/kge.h"

namespace {

// Drops the errors above the mark when the newest is code; 1 when it did.
bool drop_if(dbgc *ctx, int32_t mark, int32_t code) {
  kgsmp *gp = ctx->gp;
  if (kgetop(gp) <= mark || kgeerr(gp, kgetop(gp) - 1) != code) return false;
  while (kgetop(gp) > mark) kgedec(gp, 1);
  return true;
}

constexpr int32_t kNoFile = 48119, kExists = 48209;

}  // namespace

extern "C" {

void dbgree_recreate(dbgc *ctx, uint32_t rid) {
  int32_t mark = kgetop(ctx->gp);
  if (!dbgripdr2_destroy_relation_2(ctx, rid, 0, nullptr) && !drop_if(ctx, mark, kNoFile)) kgerse(ctx->gp);
  mark = kgetop(ctx->gp);
  if (!dbgripcr2_create_relation_2(ctx, rid, 0, 0, nullptr, nullptr) && !drop_if(ctx, mark, kExists))
    kgerse(ctx->gp);
}

void dbgree_repair_create(dbgc *ctx, const char *name) { dbgripcfr_create_for_repair(ctx, name); }

}  // extern "C"
