// Entry points of layers above that packaging calls: trace reading (the
// metadata file of a trace file, the trace files of a window, the process
// trace file of an incident file) and the extractor host's configuration
// report, all defined in the viewer. Plain prototypes: a file that calls
// one marks it `#pragma weak <name>`, and unbound means no trace files, no
// metadata file, no report row; the viewer, which defines them, includes
// this header, so a mismatch does not compile. (The interpreter hands its
// read-only home setting down through dbgpmSetReadOnlySetting.)
#ifndef QUILL_DIAG_PACKAGE_DBGP_UP_H
#define QUILL_DIAG_PACKAGE_DBGP_UP_H

#include <cstddef>
#include <cstdint>

#include "diag/health/dbghmapi.h"

extern "C" {

struct dbgc;

// Trace reading: the metadata file (".trm") of a trace file, its name
// into name (*size: 512 in, the name's length out, 0 when there is none).
// Unbound: no metadata file.
int dbgvf_get_trace_meta_file(dbgc *ctx, const char *dir, uint32_t dirlen, const char *file, uint32_t filelen,
                              char *name, uint32_t *size);

// Finalization row of trace reading: the extractor host's configuration
// report of the driving incident. Unbound: the row is skipped. (The
// health-check store's row, a layer below, is a direct call.)
struct dbgpcefctx;
int dbggcCreateReportPkg(dbgc *ctx, dbgpcefctx *cef);

// Trace reading: the trace files whose span overlaps a window, each handed
// to cb; and the process trace file an incident file was cut from (its
// base name into out, 513 bytes; 1 found). Unbound: no trace files.
struct ldidate;
struct dbgvf_fentry;
typedef int (*dbgvf_filecb)(dbgc *ctx, void *cbctx, dbgvf_fentry *fe);
int dbgvf_get_trace_file_by_timerange(dbgc *ctx, const ldidate *begin, const ldidate *end, dbgvf_filecb cb,
                                      void *cbctx, uint32_t flags);
int dbgvf_get_procfile_from_incfile(dbgc *ctx, char *out, const char *dir, const char *name);

}  // extern "C"

#endif
