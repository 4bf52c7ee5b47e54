// The front door of diag/repository/alert: what the layers above use of
// the alert log. It includes the writer with its per-context state and the
// tables it shares with the reader (dbgrl.h), and the reader (dbgrlr.h).
// The folder has no upward header.
#ifndef QUILL_DIAG_REPOSITORY_ALERT_DBGRLAPI_H
#define QUILL_DIAG_REPOSITORY_ALERT_DBGRLAPI_H

#include "diag/repository/alert/dbgrl.h"
#include "diag/repository/alert/dbgrlr.h"

#endif
