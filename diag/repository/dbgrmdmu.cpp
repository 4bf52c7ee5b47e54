// Update and delete of the current row, the key ranges they keep valid,
// moved rows and the removal of a deleted row's files.
#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrmqm.h"
#include "diag/repository/dbgrx.h"
#include "kernel/kge.h"

extern "C" {

// Raises an internal error from each entry point that gets a context, and stops the process from
// the three that do not. Nothing is read from or written to the handle, page or row arguments. The
// tag passed to kgesin begins with the function's own name, so the reported error tells which
// entry was reached.
int dbgrmdmur_update_record(dbgc *ctx, dbgrmmdrh *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdmur_update_record_not_built", 0);
}

// No value is returned after the call, so this relies on kgesin leaving by way of the error and
// not coming back.
int dbgrmdmdr_delete_record(dbgc *ctx, dbgrmmdrh *, int32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdmdr_delete_record_not_built", 0);
}

void dbgrmdmdo_do_op(dbgc *ctx, dbgrmmdrh *, dbgrmblpd *, int32_t, int32_t, kdrhd *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdmdo_do_op_not_built", 0);
}

void dbgrmdmmr_move_record(dbgc *ctx, dbgrmmdrh *, dbgrmblpd *, int32_t, kdrhd *, const uint8_t *const *, const uint16_t *, const uint8_t *, uint32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdmmr_move_record_not_built", 0);
}

void dbgrmdmpk_purge_key(dbgc *ctx, dbgrmmdrh *, dbgrmblpd *, const dbgrmbldpl *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdmpk_purge_key_not_built", 0);
}

void dbgrmdmrf_remove_files(dbgc *ctx, dbgrmmdrh *, const uint8_t *const *, const uint16_t *, const uint8_t *, uint32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdmrf_remove_files_not_built", 0);
}

// Without a dbgc there is no error context to raise through, so the trap ends the process and
// dbgc_protect cannot turn it into a return code.
int dbgrmdmuck_update_changes_key(const dbgrmmdrh *, const kdrhd *, const kdrhd *, const uint8_t *const *,
                                  const uint8_t *const *, const uint16_t *, const uint16_t *, const uint8_t *,
                                  const uint8_t *) {
  __builtin_trap();   // dbgrmdmuck_update_changes_key_not_built
}

int dbgrmdmar_adjust_range(int32_t, const uint8_t *, uint8_t *, uint32_t *, int32_t) {
  __builtin_trap();   // dbgrmdmar_adjust_range_not_built
}

uint32_t dbgrmdmki_key_image(const dbgrmmdrh *, int32_t, const uint8_t *const *, const uint16_t *, const uint8_t *,
                             uint32_t, uint8_t *) {
  __builtin_trap();   // dbgrmdmki_key_image_not_built
}

}  // extern "C"
