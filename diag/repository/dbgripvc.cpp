// Not yet built: each entry point raises an internal error naming itself.
#include "diag/repository/dbgripvc.h"

#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrmmdh.h"
#include "diag/repository/dbgrupctl.h"
#include "kernel/kge.h"

#define NOT_BUILT(ctx, fn) kgesin((ctx)->gp, dbgc_fac(ctx), fn "_not_built", 0)

namespace {

// Counted in the sum: registered, stored, not a test relation, view or
// fetched relation, and not left out on purpose.
constexpr uint32_t kNotSummed = DBGRIP_F_TEST | DBGRIP_F_NOTSTORED | DBGRIP_F_PARSED | DBGRIP_F_PUBLIC |
                                DBGRIP_F_NOVERSUM;

}  // namespace

extern "C" {

uint32_t dbgripgsvs_get_schema_versum(void) {
  uint32_t sum = 0;
  for (const dbgripri *ri = dbgriprit; ri->rid != DBGRIP_RID_END; ++ri)
    if ((ri->flag & DBGRIP_F_REGISTERED) && !(ri->flag & kNotSummed) && !ri->fcb) sum += ri->ver;
  return sum;
}


int dbgripsvsm_schema_versum_matched(dbgc *ctx, const dbgrupctl_rec *row) {
  (void)ctx;
  if (row->hvdschmv_summary == 0) return row->hvdschm_version == DBGRIPVC_SCHEMA_VERSION;
  return row->hvdschmv_summary == dbgripgsvs_get_schema_versum();
}

int dbgripchvdv_check_hvd_version(dbgc *ctx, const char *name) {
  (void)name;
  NOT_BUILT(ctx, "dbgripchvdv_check_hvd_version");
}

int dbgripnsm_need_schema_migration(dbgc *ctx, uint32_t sum) {
  (void)sum;
  NOT_BUILT(ctx, "dbgripnsm_need_schema_migration");
}

void dbgripmsn_migrate_schema_main(dbgc *ctx, uint32_t sum, int swallow) {
  (void)sum;
  (void)swallow;
  NOT_BUILT(ctx, "dbgripmsn_migrate_schema_main");
}

int dbgripams_automigr_schema(dbgc *ctx, uint32_t opts) {
  (void)opts;
  NOT_BUILT(ctx, "dbgripams_automigr_schema");
}

int dbgripmr_migrate_relation(dbgc *ctx, uint32_t rid, uint32_t opts) {
  (void)rid;
  (void)opts;
  NOT_BUILT(ctx, "dbgripmr_migrate_relation");
}

void dbgripcfd_create_flddefs(dbgc *ctx, const dbgripri *ri, dbgrmmdrh **defs, uint32_t max, uint32_t *count) {
  (void)ri;
  (void)defs;
  (void)max;
  (void)count;
  NOT_BUILT(ctx, "dbgripcfd_create_flddefs");
}

void dbgripckd_create_keydefs(dbgc *ctx, const dbgripri *ri, dbgrmmdkdef *defs, uint32_t max, uint32_t *count) {
  (void)ri;
  (void)defs;
  (void)max;
  (void)count;
  NOT_BUILT(ctx, "dbgripckd_create_keydefs");
}

uint32_t dbgriprvc_rltn_version_check(dbgc *ctx, dbgripitcx *itcx, int first) {
  (void)itcx;
  (void)first;
  NOT_BUILT(ctx, "dbgriprvc_rltn_version_check");
}

int dbgriphokm_home_okto_migrate(dbgc *ctx, dbgripitcx *itcx) {
  (void)itcx;
  NOT_BUILT(ctx, "dbgriphokm_home_okto_migrate");
}

void dbgripsrhci_set(dbgc *ctx, const char *name, const dbgripci *ci) {
  uint32_t w[2] = {uint32_t(ci->state) << 16 | ci->spare1, ci->spare2};
  if (!dbgrmmdci_client_info_op(ctx, nullptr, name, w, 1)) kgerse(ctx->gp);
}

void dbgripgrhci_get(dbgc *ctx, dbgrmmdrh *rh, uint32_t words[2], dbgripci *ci) {
  if (!dbgrmmdci_client_info_op(ctx, rh, nullptr, words, 0)) kgerse(ctx->gp);
  ci->state = uint16_t(words[0] >> 16);
  ci->spare1 = uint16_t(words[0]);
  ci->spare2 = words[1];
}

}  // extern "C"
