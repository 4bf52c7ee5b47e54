// The front door of diag/extractor: what the layers above use of it. It
// includes the extractor's post, invocation and phases (dbge.h), its host
// interface (dbgeh.h), the frame context (dbgec.h), the incident context
// (dbgemd.h), flood-control counting (dbgefg.h), user actions and their
// exports (dbgeum.h, dbgup.h), general configuration capture (dbggc.h),
// the console's records (dbguems.h) and the delimiter-separated line
// parser (dbgucsv.h). The folder has no upward header; action packs, fast
// rules, flood-control decisions and its own dumps are the folder's own.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEAPI_H
#define QUILL_DIAG_EXTRACTOR_DBGEAPI_H

#include "diag/extractor/dbge.h"
#include "diag/extractor/dbgec.h"
#include "diag/extractor/dbgefg.h"
#include "diag/extractor/dbgeh.h"
#include "diag/extractor/dbgemd.h"
#include "diag/extractor/dbgeum.h"
#include "diag/extractor/dbggc.h"
#include "diag/extractor/dbgucsv.h"
#include "diag/extractor/dbguems.h"
#include "diag/extractor/dbgup.h"

#endif
