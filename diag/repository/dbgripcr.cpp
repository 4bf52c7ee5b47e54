// Not yet built: each entry point raises an internal error naming itself.
#include "diag/repository/dbgripcr.h"

#include "diag/core/dbgcint.h"
#include "kernel/kge.h"

#define NOT_BUILT(ctx, fn) kgesin((ctx)->gp, dbgc_fac(ctx), fn "_not_built", 0)

extern "C" {

int dbgripacrr_autocrea_regrltn(dbgc *ctx, uint32_t opts) {
  (void)opts;
  NOT_BUILT(ctx, "dbgripacrr_autocrea_regrltn");
}

int dbgripacrr2_autocrea_regrltn_2(dbgc *ctx, uint32_t opts, uint32_t phase) {
  (void)opts;
  (void)phase;
  NOT_BUILT(ctx, "dbgripacrr2_autocrea_regrltn_2");
}

void dbgriporc_openrel_wcreate(dbgc *ctx, dbgripitcx *itcx) {
  (void)itcx;
  NOT_BUILT(ctx, "dbgriporc_openrel_wcreate");
}

uint32_t dbgripgacrc_get_autocrea_rc(dbgc *ctx, dbgripitcx *itcx) {
  (void)itcx;
  NOT_BUILT(ctx, "dbgripgacrc_get_autocrea_rc");
}

void dbgripc1r_create_one_rltn(dbgc *ctx, const dbgripri *ri, uint32_t opts, uint32_t fflags) {
  (void)ri;
  (void)opts;
  (void)fflags;
  NOT_BUILT(ctx, "dbgripc1r_create_one_rltn");
}

int dbgripcr3_create_relation_3(dbgc *ctx, const dbgripri *ri, uint32_t opts, uint32_t fflags, dbgrmmdrh **slot, const char *althome) {
  (void)ri;
  (void)opts;
  (void)fflags;
  (void)slot;
  (void)althome;
  NOT_BUILT(ctx, "dbgripcr3_create_relation_3");
}

int dbgripcr2_create_relation_2(dbgc *ctx, uint32_t rid, uint32_t opts, uint32_t fflags, dbgrmmdrh **slot, const char *althome) {
  (void)rid;
  (void)opts;
  (void)fflags;
  (void)slot;
  (void)althome;
  NOT_BUILT(ctx, "dbgripcr2_create_relation_2");
}

void dbgripckbr_create_key_by_rifp(dbgc *ctx, const dbgripri *ri, uint32_t kflags, dbgrmmdrh **slot) {
  (void)ri;
  (void)kflags;
  (void)slot;
  NOT_BUILT(ctx, "dbgripckbr_create_key_by_rifp");
}

void dbgripcrk_create_key(dbgc *ctx, uint32_t rid, uint32_t kflags, dbgrmmdrh **slot) {
  (void)rid;
  (void)kflags;
  (void)slot;
  NOT_BUILT(ctx, "dbgripcrk_create_key");
}

void dbgripcfr_create_for_repair(dbgc *ctx, const char *name) {
  (void)name;
  NOT_BUILT(ctx, "dbgripcfr_create_for_repair");
}

void dbgripxiam_exec_initact_main(dbgc *ctx, uint32_t rid) {
  (void)rid;
  NOT_BUILT(ctx, "dbgripxiam_exec_initact_main");
}

void dbgripxia_exec_init_action(dbgc *ctx, uint32_t rid) {
  (void)rid;
  NOT_BUILT(ctx, "dbgripxia_exec_init_action");
}

int dbgripdr2_destroy_relation_2(dbgc *ctx, uint32_t rid, uint32_t opts, const char *althome) {
  (void)rid;
  (void)opts;
  (void)althome;
  NOT_BUILT(ctx, "dbgripdr2_destroy_relation_2");
}

int dbgripdrr_destroy_reg_rltn(dbgc *ctx) {
  NOT_BUILT(ctx, "dbgripdrr_destroy_reg_rltn");
}

void dbgriprae_record_alert_errmsg(dbgc *ctx, const char *what) {
  (void)what;
  NOT_BUILT(ctx, "dbgriprae_record_alert_errmsg");
}

}  // extern "C"
