// The front door of diag/health: what the layers above use of the
// health-check store. It includes the schema of its relations (dbghms.h),
// their records (dbghmm.h), the health-check objects (dbghmo.h), run
// reports (dbghmr.h) and package finalization (dbghmp.h). The upward
// header is dbghm_up.h; what the objects' files share (dbghmoint.h) is the
// folder's own.
#ifndef QUILL_DIAG_HEALTH_DBGHMAPI_H
#define QUILL_DIAG_HEALTH_DBGHMAPI_H

#include "diag/health/dbghmm.h"
#include "diag/health/dbghmo.h"
#include "diag/health/dbghmp.h"
#include "diag/health/dbghmr.h"
#include "diag/health/dbghms.h"

#endif
