// Not yet built: each entry point raises an internal error naming itself.
#include "diag/repository/dbgrupctl.h"

#include "diag/core/dbgcint.h"
#include "kernel/kge.h"

// Raises an internal error from each control-record entry point, before any argument other than
// the context is used. The string conversion differs: it raises nothing and returns 0 without
// reading its text, so a caller cannot tell that result from a converted zero.
#define NOT_BUILT(ctx, fn) kgesin((ctx)->gp, dbgc_fac(ctx), fn "_not_built", 0)

extern "C" {

int dbgrupctl_init(dbgc *ctx) {
  NOT_BUILT(ctx, "dbgrupctl_init");
}

int dbgruprac_read_hvdctl(dbgc *ctx, dbgrupctl_rec *rec) {
  (void)rec;
  NOT_BUILT(ctx, "dbgruprac_read_hvdctl");
}

void dbgrupsacp_setup_hvdctl_query(dbgc *ctx, dbgrippred *pred) {
  (void)pred;
  NOT_BUILT(ctx, "dbgrupsacp_setup_hvdctl_query");
}

int dbgrupuac_update_hvdcntl(dbgc *ctx, dbgrippred *pred, dbgrupctl_rec *rec) {
  (void)pred;
  (void)rec;
  NOT_BUILT(ctx, "dbgrupuac_update_hvdcntl");
}

int dbgrupsac_set_hvd_control(dbgc *ctx, const dbgrupctl_list *list) {
  (void)list;
  NOT_BUILT(ctx, "dbgrupsac_set_hvd_control");
}

int dbgrupspp_set_pgpol(dbgc *ctx, int32_t shortp, int32_t longp) {
  (void)shortp;
  (void)longp;
  NOT_BUILT(ctx, "dbgrupspp_set_pgpol");
}

int dbgruprfid_refresh_hvdid(dbgc *ctx) {
  NOT_BUILT(ctx, "dbgruprfid_refresh_hvdid");
}

int dbgrupusv_update_schema_version(dbgc *ctx, uint32_t sum) {
  (void)sum;
  NOT_BUILT(ctx, "dbgrupusv_update_schema_version");
}

// A plain const at namespace scope is local to its file in C++; extern gives this one external
// linkage even without an earlier declaration.
extern const uint32_t dbgructl_default_hvdv = 1;
uint64_t dbgrup_conv_str2ub8(const char *text) {
  (void)text;
  return 0;
}

}  // extern "C"
