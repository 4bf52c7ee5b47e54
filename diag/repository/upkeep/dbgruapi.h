// The front door of diag/repository/upkeep: what the layers above use of
// it. It includes the retention purge and its service table (dbgrup.h)
// and the relation export files (dbgree.h). The upward header is
// dbgru_up.h; the external relations' fetch callbacks (dbgrxcb.h) are the
// folder's own.
#ifndef QUILL_DIAG_REPOSITORY_UPKEEP_DBGRUAPI_H
#define QUILL_DIAG_REPOSITORY_UPKEEP_DBGRUAPI_H

#include "diag/repository/upkeep/dbgree.h"
#include "diag/repository/upkeep/dbgrup.h"

#endif
