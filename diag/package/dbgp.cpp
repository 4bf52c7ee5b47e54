// Packaging API: reading and setting the packaging parameters.
#include "diag/package/dbgp.h"

#include <cstring>
#include <string>

#include <sys/stat.h>

#include "diag/core/dbgcint.h"
#include "diag/incident/dbgrim.h"
#include "diag/package/dbgpa.h"
#include "diag/repository/file/dbgrf.h"
#include "diag/repository/file/dbgrfr.h"
#include "diag/repository/file/dbgrfs.h"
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

namespace {

void log_copy(dbgc *ctx, uint64_t fileid, uint32_t op, const char *external, uint64_t pkgid, uint64_t iid) {
  alignas(8) dbgpm_copylogrec log;
  memset(&log, 0, sizeof log);
  log.file_id = fileid;
  log.operation = op;
  size_t n = strlen(external);
  if (n > sizeof log.external_file - 2) n = sizeof log.external_file - 2;
  memcpy(log.external_file, external, n);
  log.external_file_len = uint16_t(n);
  log.package_id = pkgid;
  log.incident_id = iid;
  dbgpmInsertCopyLog(ctx, &log);
}

std::string phys(dbgc *ctx, const fileloc *fl) {
  char buf[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0)) kgerse(ctx->gp);
  return buf;
}

}  // namespace

extern "C" {

int dbgpCopyFileIn(dbgc *ctx, uint64_t pkgid, uint64_t iid, const char *src, const char *newname,
                   uint32_t overwrite, uint64_t fileid) {
  return api(ctx, [&] {
    kgsmp *g = ctx->gp;
    if (!src) kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
    if (pkgid) dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    dbgpmVerifyFile(ctx, src, 1, 0);
    if (fileid && !pkgid && !overwrite) kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    if (iid) dbgpmVerifyIidsFlood(ctx, &iid, 1, 1);
    fileloc from, to;
    if (!dbgrfcsf_convert_string_fileloc(ctx, src, 0, &from)) kgerse(g);
    memset(&to, 0, sizeof to);
    if (iid) {
      dbgrim_setup_incdir_name(ctx, &to.path, iid);
    } else if (pkgid) {
      dbgpm_fname fn{};
      fn.dirkind = DBGPM_DIR_PKG;
      fn.pkgid = pkgid;
      dbgpmGetDirName(ctx, &fn, &to.path);
    } else if (!dbgrfspn_set_pathinfo_nulldir(ctx, &to.path)) {
      kgerse(g);
    }
    // The copy keeps to the target directory: a name with a directory part
    // is refused by the file layer (48177).
    char name[DBGPM_PATH_SIZE];
    if (newname) {
      snprintf(name, sizeof name, "%s", newname);
    } else {
      const char *slash = strrchr(src, '/');
      snprintf(name, sizeof name, "%s", slash ? slash + 1 : src);
    }
    if (!dbgrfsff_set_fileinfo_fullname(ctx, &to.file, name)) kgerse(g);
    if (dbgrfcfe_check_file_existence(ctx, &to, 0) && !overwrite)
      kgesec1(g, dbgc_fac(ctx), DBGP_ERR_EXISTS, KGE_STR(phys(ctx, &to).c_str()));
    // Written to a temporary name and renamed over the target, so a failed
    // copy leaves the old file whole.
    if (!dbgrfcf_copy_file(ctx, &from, &to, DBGRF_CP_OVERWRITE)) kgerse(g);
    alignas(8) dbgpm_filemdrec md;
    dbgpmInitFileMetadata(ctx, &md);
    memcpy(md.bfile, &to, sizeof to);
    md.incident_id = iid;
    dbgpmUpsertFileMetadata(ctx, &md);
    if (pkgid) {
      if (fileid) dbgpmSetExcludeStatus(ctx, pkgid, fileid, 1);
      if (!dbgpAddFileLocs(ctx, pkgid, &to, 1)) kgerse(g);
      dbgpmSetExcludeStatus(ctx, pkgid, md.file_id, 0);
    }
    log_copy(ctx, md.file_id, 2, src, pkgid, iid);
  });
}

int dbgpCopyFileOut(dbgc *ctx, uint64_t pkgid, const char *src, const char *target, uint32_t overwrite,
                    uint64_t fileid) {
  return api(ctx, [&] {
    kgsmp *g = ctx->gp;
    if (!src && !fileid) kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(3));
    if (!target) kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
    if (pkgid) dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    if (src) {
      dbgpmVerifyPathPrefix(ctx, src, 0);
      dbgpmVerifyFile(ctx, src, 1, 0);
    }
    if (!dbgpmCheckFile(ctx, target, 2, 0)) {
      if (!dbgpmCheckFile(ctx, target, 2, 1)) kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(target));
      struct stat st;
      if (lstat(target, &st) == 0 && !overwrite) kgesec1(g, dbgc_fac(ctx), DBGP_ERR_EXISTS, KGE_STR(target));
    } else if (!overwrite) {
      kgesec1(g, dbgc_fac(ctx), DBGP_ERR_EXISTS, KGE_STR(target));
    }
    alignas(8) dbgpm_filemdrec md;
    if (src) {
      char rel[DBGPM_PATH_SIZE];
      dbgpmConvertPathToRelAlt(ctx, src, rel, 0);
      dbgpmInitFileMetadata(ctx, &md);
      fileloc fl;
      if (!dbgrfcsf_convert_string_fileloc(ctx, rel, 0, &fl)) kgerse(g);
      memcpy(md.bfile, &fl, sizeof fl);
      dbgpmUpsertFileMetadata(ctx, &md);
    } else if (!dbgpmReadFileMetadata(ctx, fileid, &md)) {
      kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_NUM(fileid));
    }
    fileloc from, to;
    memcpy(&from, md.bfile, sizeof from);
    if (!dbgrfcsf_convert_string_fileloc(ctx, target, 0, &to)) kgerse(g);
    if (!dbgrfcf_copy_file(ctx, &from, &to, DBGRF_CP_OVERWRITE)) kgerse(g);
    log_copy(ctx, md.file_id, 1, target, pkgid, md.incident_id);
  });
}

}  // extern "C"
