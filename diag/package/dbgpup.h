// Entry points and data of layers above that packaging reads: the
// interpreter environment (its packaging test setting, the read-only
// home), the incident directory name of the incident store's writer and
// the trace metadata file of trace reading. Weak references: unbound or
// null means no interpreter, no incident directory, no metadata file. The
// interpreter environment is a plain declaration that each reading file
// marks `#pragma weak`: the interpreter includes this header too.
#ifndef QUILL_DIAG_PACKAGE_DBGPUP_H
#define QUILL_DIAG_PACKAGE_DBGPUP_H

#include <cstddef>
#include <cstdint>

#include "diag/health/dbghmapi.h"

extern "C" {

struct dbgc;
struct cienv;

// The interpreter environment; null when no interpreter runs.
extern cienv *cienvp;

// Trace reading: the metadata file (".trm") of a trace file, its name
// into name (*size: 512 in, the name's length out, 0 when there is none).
// Unbound: no metadata file.
int dbgvf_get_trace_meta_file(dbgc *ctx, const char *dir, uint32_t dirlen, const char *file, uint32_t filelen,
                              char *name, uint32_t *size) __attribute__((weak));

// Finalization row of trace reading: the extractor host's configuration
// report of the driving incident. Unbound: the row is skipped. (The
// health-check store's row, a layer below, is a direct call.)
struct dbgpcefctx;
int dbggcCreateReportPkg(dbgc *ctx, dbgpcefctx *cef) __attribute__((weak));

// Trace reading: the trace files whose span overlaps a window, each handed
// to cb; and the process trace file an incident file was cut from (its
// base name into out, 513 bytes; 1 found). Unbound: no trace files.
struct ldidate;
struct dbgvf_fentry;
typedef int (*dbgvf_filecb)(dbgc *ctx, void *cbctx, dbgvf_fentry *fe);
int dbgvf_get_trace_file_by_timerange(dbgc *ctx, const ldidate *begin, const ldidate *end, dbgvf_filecb cb,
                                      void *cbctx, uint32_t flags) __attribute__((weak));
int dbgvf_get_procfile_from_incfile(dbgc *ctx, char *out, const char *dir, const char *name) __attribute__((weak));

}  // extern "C"

// Where the packaging test setting sits in cienv (the interpreter's
// record; its test checks these against the real layout): a flag word
// (bit 0x1: read-only home set) and 810 bytes holding the read-only
// home's path and then the alternate base directory, each ended by a
// zero byte.
enum : size_t {
  DBGPUP_CIENV_ZMW_FLAGS = 4264,
  DBGPUP_CIENV_ZMW_VALUES = 4268,
  DBGPUP_ZMW_VALUES_SIZE = 810,
};
enum : uint32_t { DBGPUP_ZMW_READONLY = 0x1 };

#endif
