// Not yet built: each entry point raises an internal error naming itself.
#include "diag/repository/dbgripsq.h"

#include "diag/core/dbgcint.h"
#include "kernel/kge.h"

#define NOT_BUILT(ctx, fn) kgesin((ctx)->gp, dbgc_fac(ctx), fn "_not_built", 0)

extern "C" {

int dbgripasq_alloc_newseq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t *out, uint32_t count) {
  (void)rid;
  (void)rh;
  (void)out;
  (void)count;
  NOT_BUILT(ctx, "dbgripasq_alloc_newseq");
}

int dbgripglsq_get_lastseq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t *out) {
  (void)rid;
  (void)rh;
  (void)out;
  NOT_BUILT(ctx, "dbgripglsq_get_lastseq");
}

int dbgripglsq2_get_lastseq_2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t *out) {
  (void)rid;
  (void)home;
  (void)rh;
  (void)out;
  NOT_BUILT(ctx, "dbgripglsq2_get_lastseq_2");
}

int dbgripssq_set_seq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t value, int force) {
  (void)rid;
  (void)rh;
  (void)value;
  (void)force;
  NOT_BUILT(ctx, "dbgripssq_set_seq");
}

int dbgripssq2_set_seq2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t value, int force) {
  (void)rid;
  (void)home;
  (void)rh;
  (void)value;
  (void)force;
  NOT_BUILT(ctx, "dbgripssq2_set_seq2");
}

void dbgripsqo_sequence_op(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint32_t code, uint64_t *value, uint32_t count, const char *home) {
  (void)rid;
  (void)rh;
  (void)code;
  (void)value;
  (void)count;
  (void)home;
  NOT_BUILT(ctx, "dbgripsqo_sequence_op");
}

}  // extern "C"
