// Packaging's front door: what the layers above use of it. The packaging
// API (create, add, remove, finalize, generate, parameters) and the store
// whose records and operations it takes and hands out (dbgpm.h); zip and
// unzip and the identifier file; the interpreter's routines of the
// parameters and their output; the package documents; remote correlation
// keys; unpacking. The calls into the layers above are declared in the
// upward header dbgp_up.h; the store files' shared helpers (dbgpmi.h) and
// the exports into a package sequence (dbgpx.h) are packaging's own.
#ifndef QUILL_DIAG_PACKAGE_DBGPAPI_H
#define QUILL_DIAG_PACKAGE_DBGPAPI_H

#include "diag/package/dbgp.h"
#include "diag/package/dbgpa.h"
#include "diag/package/dbgpd.h"
#include "diag/package/dbgpdo.h"
#include "diag/package/dbgpdoc.h"
#include "diag/package/dbgpm.h"
#include "diag/package/dbgpt.h"
#include "diag/package/dbgpu.h"

#endif
