// The catalogue's front door: what the layers above use of it. The
// catalogue and its lookups; row access (iterators, predicates, the DML
// and insert drivers, callback scans); schema creation, versions and
// migration; sequences; views and explain plans; the staging documents,
// their file names and the sweep; the control row; component
// invalidation; the interpreter's query handle; checks and dumps for
// support engineers. The calls into the layers above are declared in the
// upward header dbgrip_up.h; the run-time view sources (dbgriprs.h) and the
// row access and staging helpers (dbgripiti.h, dbgripsti.h) are the
// catalogue's own.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPAPI_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPAPI_H

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripdmp.h"
#include "diag/repository/catalog/dbgripdo.h"
#include "diag/repository/catalog/dbgripeach.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "diag/repository/catalog/dbgripv.h"
#include "diag/repository/catalog/dbgripvc.h"
#include "diag/repository/catalog/dbgripxp.h"
#include "diag/repository/catalog/dbgruinv.h"
#include "diag/repository/catalog/dbgrupctl.h"
#include "diag/repository/catalog/dbgvmhdl.h"

#endif
