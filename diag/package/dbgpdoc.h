// Package documents (identifier, configuration, manifest, metadata) from
// the current home or from a package archive, and the directories of a
// package's files inside an archive.
#ifndef QUILL_DIAG_PACKAGE_DBGPDOC_H
#define QUILL_DIAG_PACKAGE_DBGPDOC_H

#include <cstdint>

#include "diag/package/dbgpm.h"

extern "C" {

// Buffers hold *len + 1 bytes; *len comes back as the document's length.
int dbgpGetGuidFromHvd(dbgc *ctx, uint64_t pkgid, const char *dir, char *outpath, char *buf, int32_t *len);
int dbgpGetGuidFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                           int32_t *len);
int dbgpGetConfigFromHvd(dbgc *ctx, uint64_t pkgid, uint32_t seq, const char *dir, char *outpath, char *buf,
                         int32_t *len);
int dbgpGetConfigFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                             int32_t *len);
int dbgpGetManifestFromHvd(dbgc *ctx, uint64_t pkgid, const char *dir, char *outpath, char *buf, int32_t *len,
                           uint32_t format);
int dbgpGetManifestFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                               int32_t *len, uint32_t format);
int dbgpGetMetadataFromHvd(dbgc *ctx, const char *dir, char *buf, int16_t *len);
int dbgpGetMetadataFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                               int16_t *len);

struct dbgpm_unpmd;
struct pathinfo;
void dbgpmGetUnpHome(dbgc *ctx, const dbgpm_unpmd *md, char *path);
// kind 2: the package directory, 3: the sequence's, else its export one.
void dbgpmGetUnpDirName(dbgc *ctx, uint32_t kind, const dbgpm_unpmd *md, void *unused, pathinfo *pi, char *out);

}  // extern "C"

#endif
