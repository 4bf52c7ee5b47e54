// Packaging API: reading and setting the packaging parameters.
#include "diag/package/dbgp.h"

#include <cstring>

#include "diag/core/dbgcint.h"
#include "diag/repository/file/dbgrfr.h"
#include "kernel/kge.h"

namespace {

// Id 0 and missing outputs are argument errors; an unreadable parameter
// is 49406.
void get_row(dbgc *ctx, uint32_t id, const void *out, dbgpm_confrec *rec) {
  if (id == 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
  if (!out) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(3));
  if (!dbgpmGetConfig(ctx, id, rec)) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NO_PARAM, KGE_NUM(id));
}

// The checks every file call makes: a package id, at most 100 items,
// a package that exists.
void file_args(dbgc *ctx, uint64_t pkgid, uint16_t count) {
  if (pkgid == 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
  if (count > 100) kgesec3(ctx->gp, dbgc_fac(ctx), DBGP_ERR_TOO_MANY, KGE_NUM(4), KGE_NUM(count), KGE_NUM(100));
  dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
}

template <class F>
int api(dbgc *ctx, F &&f) {
  if (!ctx) return 0;
  return dbgc_protect(ctx, f) ? 0 : 1;
}

}  // namespace

extern "C" {

int dbgpSetConfigValue(dbgc *ctx, uint32_t id, uint32_t value) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    dbgpm_confrec rec;
    get_row(ctx, id, &rec, &rec);
    // Zero bounds mean no bound on that side.
    if (rec.minimum && value < rec.minimum)
      value = rec.minimum;
    else if (rec.maximum && value > rec.maximum)
      value = rec.maximum;
    rec.value = value;
    dbgpmUpsertConfPrm(ctx, &rec);
  });
  return err ? 0 : 1;
}

int dbgpGetConfigValue(dbgc *ctx, uint32_t id, uint32_t *value) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    dbgpm_confrec rec;
    get_row(ctx, id, value, &rec);
    *value = rec.value;
  });
  return err ? 0 : 1;
}

int dbgpGetConfigInfo(dbgc *ctx, uint32_t id, dbgpm_confrec *out) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    dbgpm_confrec rec;
    get_row(ctx, id, out, &rec);
    *out = rec;
  });
  return err ? 0 : 1;
}

int dbgpAddFileLocs(dbgc *ctx, uint64_t pkgid, const fileloc *locs, uint16_t count) {
  return api(ctx, [&] {
    file_args(ctx, pkgid, count);
    for (uint16_t i = 0; i < count; ++i) {
      alignas(8) dbgpm_filemdrec md;
      dbgpmInitFileMetadata(ctx, &md);
      memcpy(md.bfile, &locs[i], sizeof locs[i]);
      dbgpmUpsertFileMetadata(ctx, &md);
      // An excluded file is included again.
      dbgpm_pkgfilerec pf{pkgid, md.file_id, 0, 0};
      dbgpmUpsertPkgFile(ctx, &pf);
    }
  });
}

int dbgpAddFilesInt(dbgc *ctx, uint64_t pkgid, dbgpm_pkgfilerec *recs, uint16_t count) {
  return api(ctx, [&] {
    file_args(ctx, pkgid, count);
    for (uint16_t i = 0; i < count; ++i) {
      recs[i].package_id = pkgid;
      dbgpmUpsertPkgFile(ctx, &recs[i]);
    }
  });
}

int dbgpAddFileNames(dbgc *ctx, uint64_t pkgid, const char *const *paths, uint16_t count) {
  return api(ctx, [&] {
    file_args(ctx, pkgid, count);
    // Every path is checked before the first is recorded.
    for (uint16_t i = 0; i < count; ++i) {
      dbgpmVerifyPathPrefix(ctx, paths[i], 0);
      dbgpmVerifyFile(ctx, paths[i], 1, 0);
    }
    for (uint16_t i = 0; i < count; ++i) dbgpmUpsertFileString(ctx, pkgid, 0, 2, 0, paths[i], 0);
  });
}

int dbgpRemoveFileNames(dbgc *ctx, uint64_t pkgid, const char *const *paths, uint16_t count) {
  return api(ctx, [&] {
    file_args(ctx, pkgid, count);
    for (uint16_t i = 0; i < count; ++i) dbgpmVerifyFile(ctx, paths[i], 1, 0);
    // The file stays listed, explicitly excluded.
    for (uint16_t i = 0; i < count; ++i) dbgpmUpsertFileString(ctx, pkgid, 1, 2, 0, paths[i], 0);
  });
}

int dbgpFlagUserData(dbgc *ctx, const char *const *paths, uint16_t count) {
  return api(ctx, [&] {
    if (count > 100) kgesec3(ctx->gp, dbgc_fac(ctx), DBGP_ERR_TOO_MANY, KGE_NUM(3), KGE_NUM(count), KGE_NUM(100));
    for (uint16_t i = 0; i < count; ++i) dbgpmVerifyFile(ctx, paths[i], 1, 0);
    for (uint16_t i = 0; i < count; ++i) {
      char rel[DBGPM_PATH_SIZE];
      dbgpmConvertPathToRelAlt(ctx, paths[i], rel, 0);
      alignas(8) dbgpm_filemdrec md;
      dbgpmInitFileMetadata(ctx, &md);
      fileloc fl;
      if (!dbgrfcsf_convert_string_fileloc(ctx, rel, 0, &fl)) kgerse(ctx->gp);
      memcpy(md.bfile, &fl, sizeof fl);
      md.flags = 0x1;
      dbgpmUpsertFileMetadata(ctx, &md);
    }
  });
}

}  // extern "C"
