// Migration of stored relations and the schema changes it is built from.
#include "diag/repository/dbgrmmdmr.h"

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "kernel/kge.h"

namespace {

// Answers each migration or schema call with 0 after raising an internal error under the caller's
// tag. The error is raised inside dbgc_protect, whose nonzero result becomes 0, so callers must
// test the return value and do not see the error propagate.
int not_built(dbgc *ctx, const char *tag) {
  return dbgc_protect(ctx, [&] { kgesin(ctx->gp, dbgc_fac(ctx), tag, 0); }) ? 0 : 1;
}

}  // namespace

extern "C" {

int dbgrmmdmr_migrate_relation(dbgc *ctx, dbgrmmdrh *, const char *, dbgrmmdkdef *, int16_t, uint32_t, uint32_t) {
  return not_built(ctx, "dbgrmmdmr_migrate_relation_not_built");
}

int dbgrmmdaf_add_field(dbgc *ctx, dbgrmmdrh *, const dbgrmmdfd *, uint32_t) {
  return not_built(ctx, "dbgrmmdaf_add_field_not_built");
}

int dbgrmmddk_delete_key(dbgc *ctx, dbgrmmdrh *, const char *) {
  return not_built(ctx, "dbgrmmddk_delete_key_not_built");
}

int dbgrmmddk_disable_key(dbgc *ctx, dbgrmmdrh *, int16_t) {
  return not_built(ctx, "dbgrmmddk_disable_key_not_built");
}

}  // extern "C"
