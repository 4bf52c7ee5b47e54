// Not yet built: each entry point raises an internal error naming itself.
#include "diag/repository/dbgripvc.h"

#include "diag/core/dbgcint.h"
#include "kernel/kge.h"

#define NOT_BUILT(ctx, fn) kgesin((ctx)->gp, dbgc_fac(ctx), fn "_not_built", 0)

extern "C" {

int dbgripsvsm_schema_versum_matched(dbgc *ctx, const dbgrupctl_rec *row) {
  (void)row;
  NOT_BUILT(ctx, "dbgripsvsm_schema_versum_matched");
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
  (void)name;
  (void)ci;
  NOT_BUILT(ctx, "dbgripsrhci_set");
}

void dbgripgrhci_get(dbgc *ctx, dbgrmmdrh *rh, uint32_t words[2], dbgripci *ci) {
  (void)rh;
  (void)words;
  (void)ci;
  NOT_BUILT(ctx, "dbgripgrhci_get");
}

}  // extern "C"
