// Entry points and data of layers above that packaging reads: the
// interpreter environment (its packaging test setting, the read-only
// home), the incident directory name of the incident store's writer and
// the trace metadata file of trace reading. Weak references: unbound or
// null means no interpreter, no incident directory, no metadata file.
#ifndef QUILL_DIAG_PACKAGE_DBGPUP_H
#define QUILL_DIAG_PACKAGE_DBGPUP_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct cienv;

// The interpreter environment; null when no interpreter runs.
extern cienv *cienvp __attribute__((weak));

// Trace reading: the metadata file (".trm") of a trace file, its name
// into name (*size: 512 in, the name's length out, 0 when there is none).
// Unbound: no metadata file.
int dbgvf_get_trace_meta_file(dbgc *ctx, const char *dir, uint32_t dirlen, const char *file, uint32_t filelen,
                              char *name, uint32_t *size) __attribute__((weak));

// Finalization rows of layers that may not be linked in: the extractor
// host's configuration report of the driving incident and the health-check
// store's export of the runs of the package. Unbound: the row is skipped.
struct dbgpcefctx;
int dbggcCreateReportPkg(dbgc *ctx, dbgpcefctx *cef) __attribute__((weak));
int dbghmp_exp_run_schema_and_reports(dbgc *ctx, dbgpcefctx *cef) __attribute__((weak));

// Trace reading: the trace files whose span overlaps a window, each handed
// to cb; and the process trace file an incident file was cut from (its
// base name into out, 513 bytes; 1 found). Unbound: no trace files.
struct ldidate;
struct dbgvf_fentry;
typedef int (*dbgvf_filecb)(dbgc *ctx, void *cbctx, dbgvf_fentry *fe);
int dbgvf_get_trace_file_by_timerange(dbgc *ctx, const ldidate *begin, const ldidate *end, dbgvf_filecb cb,
                                      void *cbctx, uint32_t flags) __attribute__((weak));
int dbgvf_get_procfile_from_incfile(dbgc *ctx, char *out, const char *dir, const char *name) __attribute__((weak));

// Generation, unpacking, package documents, manifests, sizes, upload
// marks and remote correlation keys, built beside the commands that call
// them. Unbound: the command or debug operation is refused (48427).
struct ldidate;
int dbgpGeneratePackage(dbgc *ctx, uint64_t pkgid, uint32_t mode, const char *dir, uint32_t *seq)
    __attribute__((weak));
int dbgpUnpackPackage(dbgc *ctx, const char *archive, const char *dir, uint32_t force) __attribute__((weak));
void dbgpdUnpackFile(dbgc *ctx, const char *archive, const char *dir, uint32_t force) __attribute__((weak));
int dbgpdUnpackPackage(dbgc *ctx, const char *name, const char *dir, uint32_t force) __attribute__((weak));
void dbgpdGetManifestHvd(dbgc *ctx, uint64_t pkgid) __attribute__((weak));
void dbgpdGetManifestFile(dbgc *ctx, const char *archive) __attribute__((weak));
void dbgpdGetMetadataHvd(dbgc *ctx) __attribute__((weak));
void dbgpdGetMetadataFile(dbgc *ctx, const char *archive) __attribute__((weak));
void dbgpdGetConfigHvd(dbgc *ctx, uint64_t pkgid, uint32_t seq) __attribute__((weak));
void dbgpdGetConfigFile(dbgc *ctx, const char *archive) __attribute__((weak));
void dbgpdGetGuidHvd(dbgc *ctx, uint64_t pkgid) __attribute__((weak));
void dbgpdGetGuidFile(dbgc *ctx, const char *archive) __attribute__((weak));
int dbgpGetManifestFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                               uint32_t *len, uint32_t format) __attribute__((weak));
int dbgpCreateManifest(dbgc *ctx, uint64_t pkgid, uint32_t incremental, const char *dir, char *path,
                       uint16_t width, uint32_t form) __attribute__((weak));
int dbgpGetPackageSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, uint64_t *size) __attribute__((weak));
int dbgpGetIncidentSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, const uint64_t *iids, uint64_t *sizes,
                        uint16_t count) __attribute__((weak));
int dbgpSetUploadStatus(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t status) __attribute__((weak));
int dbgpSetUploadTime(dbgc *ctx, uint64_t pkgid, uint32_t seq, const ldidate *ts) __attribute__((weak));
int dbgpGetRemoteCk(dbgc *ctx, uint64_t pkgid, const char *path) __attribute__((weak));
int dbgpChkRemoteCk(dbgc *ctx, const char *path, uint32_t *found) __attribute__((weak));
int dbgpUseRemoteCk(dbgc *ctx, uint64_t pkgid, const char *path) __attribute__((weak));
int dbgpRegisterCorrelatedPackage(dbgc *ctx, uint64_t pkgid, uint64_t corrid, const char *home,
                                  const char *target, const char *type) __attribute__((weak));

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
