// The event language's calls into tracing, bound by name when the tracing
// layer is linked in.
#include "diag/core/dbgd_up.h"

#pragma weak dbgtCtrl_intEvalCtrlEvent
#pragma weak dbgtCtrl_intEvalCtrlFlags
#pragma weak dbgtCtrl_intEvalTraceFilters
#pragma weak dbgtTrc_int
#pragma weak dbgtCtrlVerifyCbk
#pragma weak dbgtCtrlTargetsCbk
#pragma weak dbgtGrpB_int
#pragma weak dbgtGrpE_int

extern "C" {

#define DBGD_TRC_SLOTS                                                                  \
  {                                                                                     \
    dbgtCtrl_intEvalCtrlEvent, dbgtCtrl_intEvalCtrlFlags, dbgtCtrl_intEvalTraceFilters, \
        dbgtTrc_int, dbgtCtrlVerifyCbk, dbgtCtrlTargetsCbk, dbgtGrpB_int, dbgtGrpE_int  \
  }
const dbgd_trc_ops dbgd_trc_default = DBGD_TRC_SLOTS;
// Constant-initialised, so that it is filled before any static constructor.
dbgd_trc_ops dbgd_trc = DBGD_TRC_SLOTS;
#undef DBGD_TRC_SLOTS

int dbgdTrcVerifyCbk(dbgc *ctx, dbgdArgBlock *b) {
  return dbgd_trc.verify ? dbgd_trc.verify(ctx, b) : 1;
}

int dbgdTrcTargetsCbk(dbgc *ctx, kghds *heap, dbgdArgBlock *b, void **state, const char **name,
                      uint64_t *target) {
  if (dbgd_trc.targets) return dbgd_trc.targets(ctx, heap, b, state, name, target);
  *name = nullptr;
  *target = 0;
  return 0;
}

}  // extern "C"
