// The viewer's front door: what the layers above use of it. Read-back
// trace records and their positions (dbgte.h) and their plain reads for the
// interpreter (dbgtea.h); the trace parser and navigator; the merge of trace
// files and alert logs and its filling through file selection; the viewer
// file handle with file selection by name, time window and incident; the
// DEBUG layer "viewer". The interpreter's services come down through the
// table dbgvf_ci of the upward header dbgvf_up.h; the general-configuration
// report (dbggcr.h), which packaging reaches through its own upward header,
// and the parsed path expressions (dbgtpe.h) are the viewer's own.
#ifndef QUILL_DIAG_VIEWER_DBGVFAPI_H
#define QUILL_DIAG_VIEWER_DBGVFAPI_H

#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgtea.h"
#include "diag/viewer/dbgtm.h"
#include "diag/viewer/dbgtn.h"
#include "diag/viewer/dbgtp.h"
#include "diag/viewer/dbgvf.h"
#include "diag/viewer/dbgvfm.h"
#include "diag/viewer/dbgvt.h"

#endif
