// Packaging API: the parameter operations. Each takes the diagnostic
// context first and answers 1, or 0 with the error kept on the error stack
// (0 at once for a null context).
#ifndef QUILL_DIAG_PACKAGE_DBGP_H
#define QUILL_DIAG_PACKAGE_DBGP_H

#include <cstdint>

#include "diag/package/dbgpm.h"

extern "C" {

int dbgpSetConfigValue(dbgc *ctx, uint32_t id, uint32_t value);
int dbgpGetConfigValue(dbgc *ctx, uint32_t id, uint32_t *value);
int dbgpGetConfigInfo(dbgc *ctx, uint32_t id, dbgpm_confrec *rec);

// Package files: locations, prepared rows, named files (ADD FILE), named
// files excluded (REMOVE FILE) and files flagged as user data.
struct fileloc;
int dbgpAddFileLocs(dbgc *ctx, uint64_t pkgid, const fileloc *locs, uint16_t count);
int dbgpAddFilesInt(dbgc *ctx, uint64_t pkgid, dbgpm_pkgfilerec *recs, uint16_t count);
int dbgpAddFileNames(dbgc *ctx, uint64_t pkgid, const char *const *paths, uint16_t count);
int dbgpRemoveFileNames(dbgc *ctx, uint64_t pkgid, const char *const *paths, uint16_t count);
int dbgpFlagUserData(dbgc *ctx, const char *const *paths, uint16_t count);
// COPY IN into the incident's or the package's directory (or the current
// one), recorded and logged; COPY OUT of a home file to an outside path.
int dbgpCopyFileIn(dbgc *ctx, uint64_t pkgid, uint64_t iid, const char *src, const char *newname,
                   uint32_t overwrite, uint64_t fileid);
int dbgpCopyFileOut(dbgc *ctx, uint64_t pkgid, const char *src, const char *target, uint32_t overwrite,
                    uint64_t fileid);


// Creation and naming. A package id out; level 0 takes the default
// level parameter; names at most 100, descriptions 300 characters; a
// default name needs DBGPM_DEFNAME_SIZE bytes.
enum : int32_t { DBGP_ERR_RENAME = 49405, DBGP_ERR_LEVEL_FIXED = 49417 };
enum : uint32_t { DBGP_HOMEDIR_SIZE = 444 };
int dbgpCreatePackage(dbgc *ctx, uint64_t *pkgid, uint32_t level);
int dbgpCreatePackageCorrelated(dbgc *ctx, uint64_t *pkgid, char *homedir);
int dbgpGetPackageNameFromInc(dbgc *ctx, const uint64_t *iids, uint16_t count, char *name);
int dbgpGetPackageNameFromPid(dbgc *ctx, const uint64_t *pids, uint16_t count, char *name);
int dbgpNamePackage(dbgc *ctx, uint64_t pkgid, const char *name, int16_t len);
int dbgpDescribePackage(dbgc *ctx, uint64_t pkgid, const char *text, int16_t len);
int dbgpSetCorrelationLevel(dbgc *ctx, uint64_t pkgid, uint32_t level);

// Contents: incidents named (Main, with their correlated incidents when
// correlate is set), problems, problem keys, a time range, the last N
// seconds, the newest incidents of the package's problems; removal
// excludes. dbgpAddIncidentsInt raises.
struct ldidate;
void dbgpAddIncidentsInt(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count, uint32_t correlate,
                         uint32_t corrcall);
int dbgpAddIncidents(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count, uint32_t correlate);
int dbgpRemoveIncidents(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count);
int dbgpAddProblems(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count, uint32_t correlate);
int dbgpAddProblemKeys(dbgc *ctx, uint64_t pkgid, const char *const *keys, uint16_t count, uint32_t correlate);
int dbgpRemoveProblems(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count);
int dbgpRemoveProblemKeys(dbgc *ctx, uint64_t pkgid, const char *const *keys, uint16_t count);
int dbgpAddTimeRange(dbgc *ctx, uint64_t pkgid, const ldidate *start, const ldidate *end);
int dbgpAddSeconds(dbgc *ctx, uint64_t pkgid, uint32_t seconds);
int dbgpAddNewContents(dbgc *ctx, uint64_t pkgid);

// Creation with contents: the items verified before anything is made.
int dbgpCreatePackageFromInc(dbgc *ctx, uint64_t *pkgid, uint32_t level, const uint64_t *iids, uint16_t count);
int dbgpCreatePackageFromPid(dbgc *ctx, uint64_t *pkgid, uint32_t level, const uint64_t *pids, uint16_t count);
int dbgpCreatePackageFromPkey(dbgc *ctx, uint64_t *pkgid, uint32_t level, const char *const *keys,
                              uint16_t count);
int dbgpCreatePackageFromTime(dbgc *ctx, uint64_t *pkgid, uint32_t level, const ldidate *begin,
                              const ldidate *end);
int dbgpCreatePackageFromSeconds(dbgc *ctx, uint64_t *pkgid, uint32_t level, uint32_t seconds);

// Finalization of the package's next sequence (mode 0 complete, 1
// incremental). A component that failed leaves 49441 naming finalize.log;
// the finalization itself stays committed.
int dbgpFinalizePackage(dbgc *ctx, uint64_t pkgid, uint32_t mode);

// Generation: one call makes the package's next sequence and, when the
// archive size limit splits it, further incremental sequences, up to
// MAX_SPLIT_SEQS, plus one metadata sequence. A name that cannot be an
// archive name (a "/", a leading "-", over 68 characters with its suffix)
// is refused with 49402 before anything is written.
enum : int32_t { DBGP_ERR_SPLIT_LIMIT = 49421 };
int dbgpGeneratePackage(dbgc *ctx, uint64_t pkgid, uint32_t mode, const char *target, uint32_t *firstseq);
void dbgpGeneratePackageInt(dbgc *ctx, uint64_t pkgid, uint32_t mode, const char *target, dbgpgenctx *gen,
                            dbgpfinwarn *warn);
int dbgpGetPackageSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, uint64_t *size);
int dbgpGetIncidentSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, const uint64_t *iids, uint64_t *sizes,
                        uint16_t count);
int dbgpSetUploadStatus(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t status);
int dbgpSetUploadTime(dbgc *ctx, uint64_t pkgid, uint32_t seq, const ldidate *ts);

}  // extern "C"

#endif
