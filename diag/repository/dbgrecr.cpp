// The schema steps of import and repair: destroy and create from the
// catalogue, and the repair creation.
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgripcr.h"
#include "kernel/kge.h"

namespace {

constexpr int32_t kNoFile = 48119, kExists = 48209;

}  // namespace

extern "C" {

// dbgree.h pulls in the row access header, whose declarations of the
// schema calls this file makes differ; these two are declared there.
int dbgree_drop_top(dbgc *ctx, int32_t mark, int32_t code);
void dbgree_recreate(dbgc *ctx, uint32_t rid);
void dbgree_repair_create(dbgc *ctx, const char *name);

int dbgree_drop_top(dbgc *ctx, int32_t mark, int32_t code) {
  kgsmp *gp = ctx->gp;
  if (kgetop(gp) <= mark || kgeerr(gp, kgetop(gp) - 1) != code) return 0;
  while (kgetop(gp) > mark) kgedec(gp, 1);
  return 1;
}

void dbgree_recreate(dbgc *ctx, uint32_t rid) {
  int32_t mark = kgetop(ctx->gp);
  if (!dbgripdr2_destroy_relation_2(ctx, rid, 0, nullptr) && !dbgree_drop_top(ctx, mark, kNoFile)) kgerse(ctx->gp);
  mark = kgetop(ctx->gp);
  if (!dbgripcr2_create_relation_2(ctx, rid, 0, 0, nullptr, nullptr) && !dbgree_drop_top(ctx, mark, kExists))
    kgerse(ctx->gp);
}

void dbgree_repair_create(dbgc *ctx, const char *name) { dbgripcfr_create_for_repair(ctx, name); }

}  // extern "C"
