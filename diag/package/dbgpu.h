// Unpacking a package archive into a recreated home below an unpack
// directory, with its exported rows imported and the sequence recorded.
#ifndef QUILL_DIAG_PACKAGE_DBGPU_H
#define QUILL_DIAG_PACKAGE_DBGPU_H

#include <cstdint>

#include "diag/package/dbgpm.h"

extern "C" {

enum : int32_t {
  DBGP_ERR_HOME_EXISTS = 49408,
  DBGP_ERR_FIRST_NOT_COMPLETE = 49409,
  DBGP_ERR_OTHER_PKG = 49412,
  DBGP_ERR_OTHER_NAME = 49413,
  DBGP_ERR_SEQ_GAP = 49414,
  DBGP_ERR_SEQ_OLD = 49415,
  DBGP_ERR_UNPACK_WARN = 49440,
};

// dir null: the current directory. 1, or 0 with the error kept.
int dbgpUnpackPackage(dbgc *ctx, const char *archive, const char *dir, uint32_t force);
// The import warning state is that of finalization: context, warned
// flag, package, sequence and the log's path once written.
struct dbgrf_dir_entry;
void dbgpmImportMetadata(dbgc *ctx, uint64_t pkgid, uint32_t seq, dbgpfinwarn *st);
void dbgpmImportMetadataCb(const char *dir, dbgpfinwarn *st, dbgrf_dir_entry *ent);

}  // extern "C"

#include <string>

// The producing home's path relative to its base, "diag/<product>/<id>/
// <instance>", from the archive's metadata; a document naming a home
// anywhere else is refused (48163).
std::string dbgpuRelativeHome(dbgc *ctx, const dbgpm_unpmd &md, const char *unpdir);

#endif
