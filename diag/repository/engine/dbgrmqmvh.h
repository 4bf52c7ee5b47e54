// The frame of an exported operation on one relation handle: an error
// frame, the handle checked (48200, 48229) and registered with the frame
// context while the body runs. 1, or 0 with the error kept.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMVH_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMVH_H

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "kernel/kgapi.h"

namespace dbgrmqmv {

template <class F>
int on_handle(dbgc *ctx, dbgrmmdrh *rh, const char *where, F &&body) {
  uint64_t id = 0;
  bool pushed = false;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    dbgrmmd_check_handle(ctx, rh);
    id = dbgrmmd_push(ctx, rh, where);
    pushed = true;
    body();
  });
  if (pushed) dbgrmmd_pop(ctx, id);
  return err ? 0 : 1;
}

}  // namespace dbgrmqmv

#endif
