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

}  // extern "C"

#endif
