// The front door of diag/incident: what the layers above use of the
// incident store. It includes the store (dbgrim.h), the incident-id cache
// (dbgrimidc.h), show incident (dbgrimsi.h), problem update and the export
// of the incident relations (dbgrimx.h) and the incident meter (dbgrig.h).
// The upward header is dbgrim_up.h; the incident views' functions
// (dbgrimv.h) are the folder's own.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMAPI_H
#define QUILL_DIAG_INCIDENT_DBGRIMAPI_H

#include "diag/incident/dbgrig.h"
#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrimidc.h"
#include "diag/incident/dbgrimsi.h"
#include "diag/incident/dbgrimx.h"

#endif
