// Packaging API: parameters, package files, package creation and naming,
// and the incidents and problems a package holds.
#include "diag/package/dbgp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "diag/core/dbgcapi.h"
#include "diag/health/dbghm_up.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/package/dbgpa.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "platform/nls/ldi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

// Id 0 and missing outputs are argument errors; an unreadable parameter
// is 49406.
void get_row(dbgc *ctx, uint32_t id, const void *out, dbgpm_confrec *rec) {
  // The numbers passed with the error are the caller's argument positions, ctx being 1: the id is
  // argument 2 and the output argument 3. A new caller has to keep that order for its errors to
  // point at the right argument.
  if (id == 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
  if (!out) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(3));
  if (!dbgpmGetConfig(ctx, id, rec)) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NO_PARAM, KGE_NUM(id));
}

// The checks every file call makes: a package id, at most 100 items,
// a package that exists.
void file_args(dbgc *ctx, uint64_t pkgid, uint16_t count) {
  // Position 2 is the package id and position 4 the count, so this fits entry points declared as
  // (ctx, pkgid, list, count). A count of 100 passes and 101 is refused; a count of 0 passes too,
  // and the callers' loops then do nothing.
  if (pkgid == 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
  if (count > 100) kgesec3(ctx->gp, dbgc_fac(ctx), DBGP_ERR_TOO_MANY, KGE_NUM(4), KGE_NUM(count), KGE_NUM(100));
  dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
}

// An entry point's work runs in one transaction, in an error frame.
template <class F>
int api(dbgc *ctx, F &&f) {
  // Errors raised inside f end in this frame and reach the caller as the returned int, with 0
  // meaning failure. Code in this file that calls an entry point from within another one has to
  // test that result and raise again, as dbgpCopyFileIn does with dbgpAddFileLocs.
  return dbgcfr::framed(ctx, [&] { dbgpm_in_one_xaction(ctx, f); });
}

// A package is created with its contents or not at all: when adding them
// fails, the package made for them goes too and the failure is reported.
template <class F>
void filled(dbgc *ctx, uint64_t id, uint64_t *pkgid, F &&fill) {
  // dbgc_protect returns nonzero when the work raised an error, so the ordinary path leaves here
  // with *pkgid untouched.
  if (!dbgc_protect(ctx, fill)) return;
  // The error stack's top is noted before the cleanup. If the deletion fails as well, its errors
  // are dropped back to this mark, and the final kgerse raises the failure of fill and not that of
  // the cleanup.
  int32_t top = kgetop(ctx->gp);
  if (dbgc_protect(ctx, [&] { dbgpmDeletePkgCascade(ctx, &id, 1); })) kge::drop_to(ctx->gp, top);
  *pkgid = 0;
  kgerse(ctx->gp);
}

}  // namespace

extern "C" {

// A value out of bounds is not refused but moved to the nearest bound: with a minimum of 10 and a
// maximum of 50, 80 is stored as 50 and 3 as 10. The row is read first because the bounds are in
// it and because the whole record is written back.
int dbgpSetConfigValue(dbgc *ctx, uint32_t id, uint32_t value) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    dbgpm_confrec rec{};
    // The local record doubles as the output argument here, so the check for a missing output
    // cannot fire; this call has no output of its own.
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

// The row is read into a local record and *value is set last, so on failure the caller's variable
// keeps what it held.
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
      // The location is copied as raw bytes into the record's bfile area; the record is aligned to
      // 8 for that reason among its other fields' needs, and the same pattern is used wherever
      // this file builds file metadata.
      memcpy(md.bfile, &locs[i], sizeof locs[i]);
      // An excluded file is included again.
      dbgpmRecordPkgFile(ctx, pkgid, &md, 0);
    }
  });
}

int dbgpAddFilesInt(dbgc *ctx, uint64_t pkgid, dbgpm_pkgfilerec *recs, uint16_t count) {
  return api(ctx, [&] {
    file_args(ctx, pkgid, count);
    for (uint16_t i = 0; i < count; ++i) {
      // The package id is written into the caller's own records, so the array is changed by the
      // call and whatever package id it held is overwritten.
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
    dbgpmRecordFileNames(ctx, pkgid, paths, count, 0, 2);
  });
}

int dbgpRemoveFileNames(dbgc *ctx, uint64_t pkgid, const char *const *paths, uint16_t count) {
  return api(ctx, [&] {
    file_args(ctx, pkgid, count);
    // All paths are verified in a pass of their own, so one bad path raises before any file is
    // marked excluded.
    for (uint16_t i = 0; i < count; ++i) dbgpmVerifyFile(ctx, paths[i], 1, 0);
    // The file stays listed, explicitly excluded.
    dbgpmRecordFileNames(ctx, pkgid, paths, count, 1, 2);
  });
}

// This works on file metadata alone and takes no package, which is why the count is reported as
// argument 3 and file_args is not used. All paths are verified before the first row is written.
int dbgpFlagUserData(dbgc *ctx, const char *const *paths, uint16_t count) {
  return api(ctx, [&] {
    if (count > 100) kgesec3(ctx->gp, dbgc_fac(ctx), DBGP_ERR_TOO_MANY, KGE_NUM(3), KGE_NUM(count), KGE_NUM(100));
    for (uint16_t i = 0; i < count; ++i) dbgpmVerifyFile(ctx, paths[i], 1, 0);
    for (uint16_t i = 0; i < count; ++i) {
      char rel[DBGPM_PATH_SIZE];
      // The path is turned into its relative form before it becomes a file location, as
      // dbgpCopyFileOut does for its source.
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
  // Longer names are cut to two bytes less than the field. As the record was zeroed, the text
  // stays terminated, and external_file_len gives the cut length, not the original one.
  if (n > sizeof log.external_file - 2) n = sizeof log.external_file - 2;
  memcpy(log.external_file, external, n);
  log.external_file_len = uint16_t(n);
  log.package_id = pkgid;
  log.incident_id = iid;
  dbgpmInsertCopyLog(ctx, &log);
}

std::string phys(dbgc *ctx, const fileloc *fl) {
  char buf[DBGPM_PATH_SIZE + 80];
  // The buffer has 80 bytes more than a path of DBGPM_PATH_SIZE. A location that cannot be turned
  // into a physical name raises the pending error, so callers always get a usable string.
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0)) kgerse(ctx->gp);
  return buf;
}

}  // namespace

extern "C" {

// Copies an outside file into the repository, records its metadata and, when a package is given,
// makes the copy part of it. Arguments are checked before anything is touched, then the target is
// put together from a directory and a name. The metadata and the log row are written after the
// copy has succeeded, so they do not describe a copy that failed.
int dbgpCopyFileIn(dbgc *ctx, uint64_t pkgid, uint64_t iid, const char *src, const char *newname,
                   uint32_t overwrite, uint64_t fileid) {
  return api(ctx, [&] {
    kgsmp *g = ctx->gp;
    if (!src) kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
    if (pkgid) dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    dbgpmVerifyFile(ctx, src, 1, 0);
    // A file id names the file being replaced. Without a package to exclude it from, it is
    // accepted only together with overwrite; otherwise the package id counts as the missing
    // argument.
    if (fileid && !pkgid && !overwrite) kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    if (iid) dbgpmVerifyIidsFlood(ctx, &iid, 1, 1);
    fileloc from, to;
    if (!dbgrfcsf_convert_string_fileloc(ctx, src, 0, &from)) kgerse(g);
    memset(&to, 0, sizeof to);
    // The incident decides the directory first, even when a package is given too; the package's
    // own directory is used only without an incident, and with neither the location gets the null
    // directory.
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
      // Without a new name the last component of the source is kept: "/tmp/in/a.trc" becomes
      // "a.trc", and a source with no slash is used whole.
      const char *slash = strrchr(src, '/');
      snprintf(name, sizeof name, "%s", slash ? slash + 1 : src);
    }
    if (!dbgrfsff_set_fileinfo_fullname(ctx, &to.file, name)) kgerse(g);
    // The existence check is where overwrite is enforced. The copy below always passes
    // DBGRF_CP_OVERWRITE, so taking this check out would let existing files be replaced unasked.
    if (dbgrfcfe_check_file_existence(ctx, &to, 0) && !overwrite)
      kgesec1(g, dbgc_fac(ctx), DBGP_ERR_EXISTS, KGE_STR(phys(ctx, &to).c_str()));
    // Written to a temporary name and renamed over the target, so a failed
    // copy leaves the old file whole.
    if (!dbgrfcf_copy_file(ctx, &from, &to, DBGRF_CP_OVERWRITE)) kgerse(g);
    alignas(8) dbgpm_filemdrec md;
    dbgpmInitFileMetadata(ctx, &md);
    memcpy(md.bfile, &to, sizeof to);
    md.incident_id = iid;
    // The metadata row has to be written before the package steps and the log, which both use
    // md.file_id.
    dbgpmUpsertFileMetadata(ctx, &md);
    if (pkgid) {
      // The order matters when the new copy replaces the same file: the old id is excluded first,
      // then the location is added, and the last call clears the exclusion of the new id. If both
      // ids are equal the file ends up included; with the calls reversed it would end up excluded.
      if (fileid) dbgpmSetExcludeStatus(ctx, pkgid, fileid, 1);
      if (!dbgpAddFileLocs(ctx, pkgid, &to, 1)) kgerse(g);
      dbgpmSetExcludeStatus(ctx, pkgid, md.file_id, 0);
    }
    // Operation 2 stands for a copy in and names the source; dbgpCopyFileOut logs operation 1 and
    // names the target.
    log_copy(ctx, md.file_id, 2, src, pkgid, iid);
  });
}

// The file to copy is given by path or by id. When both are given the path wins and fileid is not
// looked at.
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
      // lstat looks at the name itself and does not follow a link, so a link whose target is gone
      // still counts as an existing target and needs overwrite.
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
      // A source given by path gets its metadata row written here, which gives the log row below a
      // file id even if the file had not been recorded before.
      dbgpmUpsertFileMetadata(ctx, &md);
    } else if (!dbgpmReadFileMetadata(ctx, fileid, &md)) {
      kgesec1(g, dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_NUM(fileid));
    }
    fileloc from, to;
    memcpy(&from, md.bfile, sizeof from);
    if (!dbgrfcsf_convert_string_fileloc(ctx, target, 0, &to)) kgerse(g);
    // Whether the target may be replaced was settled above, so the copy itself is told to
    // overwrite in every case.
    if (!dbgrfcf_copy_file(ctx, &from, &to, DBGRF_CP_OVERWRITE)) kgerse(g);
    // The incident id comes from the metadata, not from the caller: a file found by id brings the
    // one stored in its row.
    log_copy(ctx, md.file_id, 1, target, pkgid, md.incident_id);
  });
}

}  // extern "C"

// ------------------------------------------------ creation and naming

namespace {

using dbgcfr::gp;

// Marked noreturn so that callers can go on to use the argument without an else branch; kgesec1
// must not come back here.
[[noreturn]] void arg_missing(dbgc *ctx, uint32_t pos) {
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(pos));
}
void too_many(dbgc *ctx, uint32_t pos, uint64_t n, uint64_t max) {
  // The limit itself is allowed: with a maximum of 100, 100 passes and 101 raises.
  if (n > max) kgesec3(gp(ctx), dbgc_fac(ctx), DBGP_ERR_TOO_MANY, KGE_NUM(pos), KGE_NUM(n), KGE_NUM(max));
}

// A new package row with its directories. The id is taken first and the
// directories made before the row is written, so a row that exists
// always has them.
uint64_t create_pkg(dbgc *ctx, uint32_t flags, uint32_t level) {
  dbgpm_pkgrec rec;
  memset(&rec, 0, sizeof rec);
  rec.flags = flags;
  rec.correlation_level = level;
  const char *ro = dbgpmReadOnlyHome(ctx);
  // With a read-only home the id is taken through the variant that is given that home; both
  // variants fill in rec.package_id, which the directory calls below depend on.
  int got = ro ? dbgripasq2_alloc_newseq_2(ctx, DBGPM_RID_PKG, ro, nullptr, &rec.package_id, 1)
               : dbgripasq_alloc_newseq(ctx, DBGPM_RID_PKG, nullptr, &rec.package_id, 1);
  if (!got) kgerse(gp(ctx));
  pathinfo pi;
  dbgpmCreateDirectory(ctx, DBGPM_DIR_PKG, rec.package_id, 0, nullptr, &pi);
  // The first generation of a package uses sequence 1, because last_sequence starts at 0 in the
  // zeroed record; its directory is made here.
  dbgpmCreateDirectory(ctx, DBGPM_DIR_SEQ, rec.package_id, 1, nullptr, &pi);
  // A length of DBGPM_LEN_NOW marks the time as one to be filled in at insertion; no value is set
  // here.
  rec.creation_time.len = DBGPM_LEN_NOW;
  dbgpmInsertAny(ctx, DBGPM_RID_PKG, &rec);
  return rec.package_id;
}

// Level 0 asks for the configured level, parameter 6, and an unreadable parameter is an internal
// error here. The id goes to *out before the GUID text is made, so that filled can set it back to
// 0 when that step fails and the package is deleted again.
uint64_t create_package(dbgc *ctx, uint64_t *out, uint32_t level) {
  if (!out) arg_missing(ctx, 2);
  if (level == 0) {
    dbgpm_confrec c;
    if (!dbgpmGetConfig(ctx, 6, &c)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpCreatePackage_1", 1, KGE_NUM(6));
    level = c.value;
  }
  uint64_t id = create_pkg(ctx, 0, level);
  *out = id;
  filled(ctx, id, out, [&] { dbgpaCreateGuidText(ctx, id, nullptr); });
  return id;
}

// The name is built from the problem key of one incident chosen from the list by
// dbgpmGetSingleExtremeInc. When the list is empty, nothing is chosen or the key comes back empty,
// the default name is asked for with no key.
void name_from_incs(dbgc *ctx, const uint64_t *iids, uint16_t count, char *out) {
  dbgpmVerifyIidsFlood(ctx, iids, count, 0);
  char key[DBGPM_PKEY_MAX + 1] = "";
  alignas(8) uint8_t inc[DBGPM_INCREC_SIZE];
  if (count && dbgpmGetSingleExtremeInc(ctx, 1, iids, count, inc)) {
    uint64_t pid;
    // The incident record is handled as raw bytes, with the problem id in the eight bytes at
    // offset 8; memcpy avoids an unaligned or aliased read.
    memcpy(&pid, inc + 8, sizeof pid);
    dbgpmGetPkeyForPid(ctx, pid, key);
  }
  dbgpmGetDefName(ctx, key[0] ? key : nullptr, nullptr, out);
}

// Copies len bytes of text, stopping at a zero byte, the rest zeroed.
void copy_text(char *dst, size_t cap, const char *src, int16_t len) {
  // cap is used for clearing only, so len must not exceed it; the callers limit len to 100 for
  // names and 300 for descriptions before they get here. A len of zero or less leaves dst all
  // zero.
  memset(dst, 0, cap);
  for (int16_t i = 0; i < len && src[i]; ++i) dst[i] = src[i];
}

}  // namespace

extern "C" {

int dbgpCreatePackage(dbgc *ctx, uint64_t *pkgid, uint32_t level) {
  return api(ctx, [&] { create_package(ctx, pkgid, level); });
}

// Unlike dbgpCreatePackage, this makes a bare package with flag 0x2, without the GUID text and
// without taking a level from the caller.
int dbgpCreatePackageCorrelated(dbgc *ctx, uint64_t *pkgid, char *homedir) {
  return api(ctx, [&] {
    if (!pkgid) arg_missing(ctx, 2);
    uint32_t level = 2;
    dbgpm_confrec c;
    int got = 0;
    // An unreadable level parameter falls back to Typical.
    if (dbgc_protect(ctx, [&] { got = dbgpmGetConfig(ctx, 6, &c); }))
      kgeres_where(gp(ctx), "dbgpCreatePackageCorrelated");
    else if (got)
      level = c.value;
    *pkgid = create_pkg(ctx, 0x2, level);
    if (homedir) {
      hvdhome *h = dbgpmCurHome(ctx);
      // The caller's buffer must hold DBGP_HOMEDIR_SIZE bytes, as no size is passed in; with no
      // current home it gets an empty string.
      snprintf(homedir, DBGP_HOMEDIR_SIZE, "%s", h ? h->homedir : "");
    }
  });
}

int dbgpGetPackageNameFromInc(dbgc *ctx, const uint64_t *iids, uint16_t count, char *name) {
  return api(ctx, [&] {
    if (!name) arg_missing(ctx, 4);
    too_many(ctx, 3, count, 100);
    name_from_incs(ctx, iids, count, name);
  });
}

// The problems are first turned into at most 100 incidents, and the name then comes from those
// just as in dbgpGetPackageNameFromInc. n goes in as the room in iids and comes out as the number
// found; if it is 0 the default name without a key is used.
int dbgpGetPackageNameFromPid(dbgc *ctx, const uint64_t *pids, uint16_t count, char *name) {
  return api(ctx, [&] {
    if (!name) arg_missing(ctx, 4);
    too_many(ctx, 3, count, 100);
    dbgpmVerifyPids(ctx, pids, count);
    uint64_t iids[100];
    uint16_t n = 100;
    dbgpmGetIncsForPid(ctx, pids, count, iids, &n);
    name_from_incs(ctx, iids, n, name);
  });
}

int dbgpNamePackage(dbgc *ctx, uint64_t pkgid, const char *name, int16_t len) {
  return api(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    if (!name) arg_missing(ctx, 3);
    too_many(ctx, 4, uint64_t(len < 0 ? 0 : len), 100);
    dbgpm_pkgrec rec;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &rec, nullptr);
    // A nonzero last_sequence means an archive has been generated, and its file name was built
    // from the package name, so the name is fixed from then on.
    if (rec.last_sequence) {
      // Both names are copied into terminated strings for the message, since neither the caller's
      // text nor the stored field has to end in a zero byte within its length.
      std::string given(name, strnlen(name, size_t(len < 0 ? 0 : len)));
      std::string stored(rec.name, strnlen(rec.name, rec.name_len));
      kgesec2(gp(ctx), dbgc_fac(ctx), DBGP_ERR_RENAME, KGE_STR(given.c_str()), KGE_STR(stored.c_str()));
    }
    copy_text(rec.name, sizeof rec.name, name, len < 0 ? 0 : len);
    rec.name_len = uint16_t(len < 0 ? 0 : len);
    dbgpmUpdatePkg(ctx, &rec);
  });
}

// The description may be changed at any time, also after a generation, as no file name depends on
// it.
int dbgpDescribePackage(dbgc *ctx, uint64_t pkgid, const char *text, int16_t len) {
  return api(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    if (!text) arg_missing(ctx, 3);
    too_many(ctx, 4, uint64_t(len < 0 ? 0 : len), 300);
    dbgpm_pkgrec rec;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &rec, nullptr);
    copy_text(rec.description, sizeof rec.description, text, len < 0 ? 0 : len);
    rec.description_len = uint16_t(len < 0 ? 0 : len);
    dbgpmUpdatePkg(ctx, &rec);
  });
}

int dbgpSetCorrelationLevel(dbgc *ctx, uint64_t pkgid, uint32_t level) {
  return api(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    // 0 is not a level that can be set; it is reported as a missing argument.
    if (level == 0) arg_missing(ctx, 3);
    dbgpm_pkgrec rec;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &rec, nullptr);
    // The level may change only while nothing has been generated and the package's status is still
    // 0.
    if (rec.last_sequence || rec.status) kgesec0(gp(ctx), dbgc_fac(ctx), DBGP_ERR_LEVEL_FIXED);
    rec.correlation_level = level;
    dbgpmUpdatePkg(ctx, &rec);
  });
}

}  // extern "C"

// ------------------------------------------------------------ contents

namespace {

void content_args(dbgc *ctx, uint64_t pkgid, uint16_t count, dbgpm_pkgrec *rec) {
  if (pkgid == 0) arg_missing(ctx, 2);
  too_many(ctx, 4, count, 100);
  dbgpmVerifyPkgFetchErr(ctx, pkgid, rec, nullptr);
}

// Declared ahead because add_incidents and correlate_and_add call each other. The recursion is one
// level deep: the inner call passes correlate as 0 and therefore does not correlate again.
void add_incidents(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count, uint32_t correlate,
                   uint32_t corrcall);

// Finds the incidents related to the given ones and adds them. Shared correlation keys are used at
// every level, and closeness in time only at levels 2 and 4. The local arrays hold 100 entries, so
// the caller must not pass more than 100 incidents.
void correlate_and_add(dbgc *ctx, const dbgpm_pkgrec &pkg, const uint64_t *iids, uint16_t count) {
  static_assert(DBGPM_CKEY_SLOT == 81);
  char names[100][DBGPM_CKEY_SLOT], values[100][DBGPM_CKEY_SLOT];
  uint16_t nkeys = 50;
  dbgpmGetIncCorrKey(ctx, iids, count, 2, names, values, &nkeys);
  uint64_t bykey[100];
  uint16_t nkey = 100;
  dbgpmUseIncCorrKey(ctx, iids, count, names, values, nkeys, bykey, &nkey);
  uint16_t n = nkey;
  if (pkg.correlation_level == 2 || pkg.correlation_level == 4) {
    ldidate starts[100], ends[100];
    // nwin goes in as the number of incidents and comes out as the number of time windows, which
    // may therefore differ from count in the next call.
    uint16_t nwin = count;
    dbgpmGetIncCorrTime(ctx, iids, &nwin, starts, ends);
    uint64_t bytime[100];
    uint16_t ntime = 100;
    dbgpmUseIncCorrTime(ctx, iids, count, starts, ends, nwin, bytime, &ntime);
    uint16_t cap = 100;
    // The merged list lands in bykey, and cap comes back as its length, at most 100. Without the
    // time search, bykey is only sorted, and n is then updated by that call.
    dbgpmMergeArrays(ctx, bykey, nkey, bytime, ntime, &cap);
    n = cap;
  } else if (n) {
    dbgpmSortArray(ctx, bykey, &n);
  }
  // The related incidents go in with corrcall set, so their rows carry DBGPM_EXCLUDE_KEEP where
  // directly added ones carry 0.
  if (n) add_incidents(ctx, pkg.package_id, bykey, n, 0, 1);
}

void add_incidents(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count, uint32_t correlate,
                   uint32_t corrcall) {
  dbgpm_pkgrec pkg;
  dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
  dbgpmVerifyIidsFlood(ctx, iids, count, 1);
  // Related incidents are written before the given ones. An incident that is in both lists is
  // therefore written last by the loop below, with the values of one that was asked for.
  if (correlate) correlate_and_add(ctx, pkg, iids, count);
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t pid = dbgpmGetPidForInc(ctx, iids[i]);
    // An incident without a problem id gets no row and is passed over silently; the rest of the
    // list still goes in.
    if (pid == 0) continue;
    // The last two values depend on the call: with correlate they are 0 and 0, without it 1 and 0,
    // and for the inner correlation call 1 and DBGPM_EXCLUDE_KEEP.
    dbgpm_pkgincrec row{pkgid, pid, iids[i], correlate ? 0u : 1u,
                        correlate ? 0u : corrcall ? uint32_t(DBGPM_EXCLUDE_KEEP) : 0u};
    dbgpmGetIncFiles(ctx, &row);
    dbgpmUpsertPkgInc(ctx, &row);
    // The update time is set for each row written, so a call that adds nothing leaves it as it
    // was.
    dbgpmSetPkgUpdateTime(ctx, pkgid);
  }
}

// Removal does not delete: the row stays with exclude set to 1 and the incident's files are
// excluded with it. An incident whose row cannot be read is skipped.
void remove_incidents(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count) {
  dbgpmVerifyIidsPkg(ctx, pkgid, iids, count);
  for (uint16_t i = 0; i < count; ++i) {
    dbgpm_pkgincrec row;
    if (!dbgpmReadPkgInc(ctx, pkgid, iids[i], &row)) continue;
    row.exclude = 1;
    dbgpmExcludeIncFiles(ctx, &row);
    dbgpmUpsertPkgInc(ctx, &row);
  }
}

void add_problems(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count, uint32_t correlate) {
  dbgpmVerifyPids(ctx, pids, count);
  uint64_t iids[100];
  uint16_t n = 100;
  dbgpmGetIncsForPid(ctx, pids, count, iids, &n);
  // Problems without incidents add nothing and raise no error; at most 100 incidents are taken
  // over all the problems together.
  if (n) add_incidents(ctx, pkgid, iids, n, correlate, 0);
}

// The problem ids of the keys that have a problem, in the given order.
uint16_t pids_of_keys(dbgc *ctx, const char *const *keys, uint16_t count, uint64_t *pids) {
  uint16_t n = 0;
  alignas(8) uint8_t prb[DBGPM_PRBREC_SIZE];
  for (uint16_t i = 0; i < count; ++i)
    if (dbgpmReadPrbByPkey(ctx, keys[i], prb)) memcpy(&pids[n++], prb, sizeof(uint64_t));
  return n;
}

// Every incident of the package that belongs to the problems, removed in
// lists of at most 100.
void remove_problems(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count) {
  dbgpmVerifyPidsPkg(ctx, pkgid, pids, count);
  std::vector<uint64_t> all(UINT16_MAX);
  // The count is 16 bits wide, so the buffer is made for the largest value it can hold, 65535.
  uint16_t n = UINT16_MAX;
  dbgpmGetPrbIncArray(ctx, pkgid, pids, count, all.data(), &n);
  // The step is the smaller of 100 and what is left: 250 incidents go in lists of 100, 100 and 50.
  // This also makes at stop exactly at n; with n at 65535 a fixed step of 100 would wrap round the
  // 16-bit index and the loop would not end.
  for (uint16_t at = 0; at < n; at = uint16_t(at + (n - at < 100 ? n - at : 100)))
    remove_incidents(ctx, pkgid, all.data() + at, uint16_t(n - at < 100 ? n - at : 100));
}

// The package is read before the incidents go in, to learn whether it has a name. A default name
// is given only if it has none and incidents were found, so a user's name is kept. The time range
// is recorded even when no incident falls in it.
void add_time_range(dbgc *ctx, uint64_t pkgid, const ldidate *start, const ldidate *end) {
  dbgpm_pkgrec pkg;
  dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
  uint64_t iids[100];
  uint16_t n = 100;
  dbgpmPickIncTimeRange(ctx, start, end, iids, &n);
  if (n) {
    add_incidents(ctx, pkgid, iids, n, 1, 0);
    if (pkg.name_len == 0) dbgpmSetDefPkgName(ctx, pkgid);
  }
  dbgpmSetPkgTimeRange(ctx, pkgid, start, end);
}

// end is the current time with zone, and start is that time less the interval: 3600 seconds give
// the last hour. Both failures are internal errors that carry the date routine's code.
void last_seconds(dbgc *ctx, uint32_t seconds, ldidate *start, ldidate *end) {
  if (int32_t rc = sLdiGetDate(end, LDI_TSTZ, 0, 0))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpAddSeconds_1", 1, KGE_NUM(rc));
  ldiinter iv;
  dbgpmGetIntervalFromSeconds(ctx, &iv, seconds);
  if (int32_t rc = LdiDateInterSubtract(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd),
                                        end, &iv, start))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpAddSeconds_2", 1, KGE_NUM(rc));
}

}  // namespace

extern "C" {

// The bare form for callers that already run in an error frame and a transaction: errors are
// raised through it and not returned. It does not check the count, so the caller keeps the list to
// 100 incidents at most.
void dbgpAddIncidentsInt(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count, uint32_t correlate,
                         uint32_t corrcall) {
  add_incidents(ctx, pkgid, iids, count, correlate, corrcall);
}

int dbgpAddIncidents(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count, uint32_t correlate) {
  return api(ctx, [&] {
    dbgpm_pkgrec rec;
    content_args(ctx, pkgid, count, &rec);
    add_incidents(ctx, pkgid, iids, count, correlate, 0);
  });
}

int dbgpRemoveIncidents(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count) {
  return api(ctx, [&] {
    dbgpm_pkgrec rec;
    content_args(ctx, pkgid, count, &rec);
    remove_incidents(ctx, pkgid, iids, count);
  });
}

int dbgpAddProblems(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count, uint32_t correlate) {
  return api(ctx, [&] {
    dbgpm_pkgrec rec;
    content_args(ctx, pkgid, count, &rec);
    add_problems(ctx, pkgid, pids, count, correlate);
  });
}

int dbgpAddProblemKeys(dbgc *ctx, uint64_t pkgid, const char *const *keys, uint16_t count, uint32_t correlate) {
  return api(ctx, [&] {
    dbgpm_pkgrec rec;
    content_args(ctx, pkgid, count, &rec);
    // Keys are verified before they are turned into ids; pids_of_keys would drop an unknown key
    // silently.
    dbgpmVerifyPkeys(ctx, keys, count);
    uint64_t pids[100];
    uint16_t n = pids_of_keys(ctx, keys, count, pids);
    add_problems(ctx, pkgid, pids, n, correlate);
  });
}

int dbgpRemoveProblems(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count) {
  return api(ctx, [&] {
    dbgpm_pkgrec rec;
    content_args(ctx, pkgid, count, &rec);
    remove_problems(ctx, pkgid, pids, count);
  });
}

int dbgpRemoveProblemKeys(dbgc *ctx, uint64_t pkgid, const char *const *keys, uint16_t count) {
  return api(ctx, [&] {
    dbgpm_pkgrec rec;
    content_args(ctx, pkgid, count, &rec);
    // The check is against this package's contents, not only against the known problems, before
    // the keys are turned into ids.
    dbgpmVerifyPkeysPkg(ctx, pkgid, keys, count);
    uint64_t pids[100];
    uint16_t n = pids_of_keys(ctx, keys, count, pids);
    remove_problems(ctx, pkgid, pids, n);
  });
}

int dbgpAddTimeRange(dbgc *ctx, uint64_t pkgid, const ldidate *start, const ldidate *end) {
  return api(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    if (!start) arg_missing(ctx, 3);
    if (!end) arg_missing(ctx, 4);
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    add_time_range(ctx, pkgid, start, end);
  });
}

int dbgpAddSeconds(dbgc *ctx, uint64_t pkgid, uint32_t seconds) {
  return api(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    if (seconds == 0) arg_missing(ctx, 3);
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    ldidate start, end;
    last_seconds(ctx, seconds, &start, &end);
    add_time_range(ctx, pkgid, &start, &end);
  });
}

int dbgpAddNewContents(dbgc *ctx, uint64_t pkgid) {
  return api(ctx, [&] {
    if (pkgid == 0) arg_missing(ctx, 2);
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    uint64_t pids[100], iids[100];
    uint16_t np = 100, n = 0;
    dbgpmPickPidForPkg(ctx, pkgid, pids, &np);
    // Each problem gets the room that is left: if the first one fills 30 entries, the next is
    // offered 70 starting at iids + 30. room comes back as the number written, and the loop ends
    // when 100 are collected, whatever problems remain.
    for (uint16_t i = 0; i < np && n < 100; ++i) {
      uint16_t room = uint16_t(100 - n);
      dbgpmPickIncForPid(ctx, pids[i], iids + n, &room, 0);
      n = uint16_t(n + room);
    }
    if (n) add_incidents(ctx, pkgid, iids, n, 1, 0);
  });
}

// ----------------------------------------------- creation with contents

int dbgpCreatePackageFromInc(dbgc *ctx, uint64_t *pkgid, uint32_t level, const uint64_t *iids, uint16_t count) {
  return api(ctx, [&] {
    if (!pkgid) arg_missing(ctx, 2);
    too_many(ctx, 5, count, 100);
    // The ids are verified before the package is created, so a wrong id fails without a package
    // having to be made and deleted again.
    dbgpmVerifyIidsFlood(ctx, iids, count, 1);
    uint64_t id = create_package(ctx, pkgid, level);
    dbgpmVerifyPkgFetchErr(ctx, id, nullptr, "dbgpCreatePackageFromInc_1");
    filled(ctx, id, pkgid, [&] {
      add_incidents(ctx, id, iids, count, 1, 0);
      // The default name is set after the contents are in, and inside filled, so that a failure in
      // naming also removes the package.
      dbgpmSetDefPkgName(ctx, id);
    });
  });
}

int dbgpCreatePackageFromPid(dbgc *ctx, uint64_t *pkgid, uint32_t level, const uint64_t *pids, uint16_t count) {
  return api(ctx, [&] {
    if (!pkgid) arg_missing(ctx, 2);
    too_many(ctx, 5, count, 100);
    dbgpmVerifyPids(ctx, pids, count);
    uint64_t id = create_package(ctx, pkgid, level);
    dbgpmVerifyPkgFetchErr(ctx, id, nullptr, "dbgpCreatePackageFromPid_1");
    filled(ctx, id, pkgid, [&] {
      add_problems(ctx, id, pids, count, 1);
      dbgpmSetDefPkgName(ctx, id);
    });
  });
}

int dbgpCreatePackageFromPkey(dbgc *ctx, uint64_t *pkgid, uint32_t level, const char *const *keys,
                              uint16_t count) {
  return api(ctx, [&] {
    if (!pkgid) arg_missing(ctx, 2);
    too_many(ctx, 5, count, 100);
    dbgpmVerifyPkeys(ctx, keys, count);
    uint64_t id = create_package(ctx, pkgid, level);
    dbgpmVerifyPkgFetchErr(ctx, id, nullptr, "dbgpCreatePackageFromPkey_1");
    filled(ctx, id, pkgid, [&] {
      uint64_t pids[100];
      uint16_t n = pids_of_keys(ctx, keys, count, pids);
      // n may be 0 when no key has a problem; the problem list is then empty, but the package is
      // still created and named.
      add_problems(ctx, id, pids, n, 1);
      dbgpmSetDefPkgName(ctx, id);
    });
  });
}

int dbgpCreatePackageFromTime(dbgc *ctx, uint64_t *pkgid, uint32_t level, const ldidate *begin,
                              const ldidate *end) {
  return api(ctx, [&] {
    if (!pkgid) arg_missing(ctx, 2);
    if (!begin) arg_missing(ctx, 3);
    if (!end) arg_missing(ctx, 4);
    uint64_t id = create_package(ctx, pkgid, level);
    dbgpmVerifyPkgFetchErr(ctx, id, nullptr, "dbgpCreatePackageFromTime_1");
    filled(ctx, id, pkgid, [&] {
      add_time_range(ctx, id, begin, end);
      // add_time_range names the package only when it found incidents; this call gives a name to a
      // package whose time range turned out empty as well.
      dbgpmSetDefPkgName(ctx, id);
    });
  });
}

int dbgpCreatePackageFromSeconds(dbgc *ctx, uint64_t *pkgid, uint32_t level, uint32_t seconds) {
  return api(ctx, [&] {
    if (!pkgid) arg_missing(ctx, 2);
    if (seconds == 0) arg_missing(ctx, 3);
    // last_seconds passes ctx->nls.glo to the date subtraction, so the date support is set up
    // first if it is not there yet.
    if (!ctx->nls.glo) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
    ldidate begin, end;
    // The range is fixed before the package is created, so a failing date routine leaves no
    // package behind.
    last_seconds(ctx, seconds, &begin, &end);
    uint64_t id = create_package(ctx, pkgid, level);
    dbgpmVerifyPkgFetchErr(ctx, id, nullptr, "dbgpCreatePackageFromTime_1");
    filled(ctx, id, pkgid, [&] {
      add_time_range(ctx, id, &begin, &end);
      dbgpmSetDefPkgName(ctx, id);
    });
  });
}

// Runs in an error frame only, not through api and its single transaction.
int dbgpFinalizePackage(dbgc *ctx, uint64_t pkgid, uint32_t mode) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    if (pkgid == 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    dbgpfinwarn warn;
    memset(&warn, 0, sizeof warn);
    dbgpFinalizePackageInt(ctx, pkgid, mode, nullptr, &warn);
    // The warning is raised after finalization has completed, so a return of 0 with
    // DBGP_ERR_FINALIZE_WARN does not mean that the work was left undone.
    if (warn.warned) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_FINALIZE_WARN, KGE_STR(warn.path));
  });
  return err ? 0 : 1;
}

}  // extern "C"

// ------------------------------------------------------------- generation

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "diag/home/dbgrapi.h"

namespace {

// The default stands in only for a row that cannot be read; a stored 0 is returned as 0.
uint64_t gen_param(dbgc *ctx, uint32_t id, uint64_t dflt) {
  dbgpm_confrec rec;
  return dbgpmGetConfig(ctx, id, &rec) ? rec.value : dflt;
}

// The archive name is made of the package name: it must stay one file
// name that no program takes for an option.
void check_archive_name(dbgc *ctx, const dbgpm_pkgrec &pkg, uint32_t seq, uint32_t mode) {
  std::string name(pkg.name, strnlen(pkg.name, pkg.name_len < sizeof pkg.name ? pkg.name_len : sizeof pkg.name));
  char full[DBGPM_FNAME_SIZE + 160];
  // snprintf returns the length the full name would have, even if the buffer cut it, so the length
  // test holds for any name. Package "web" with sequence 3 gives "web_COM_3.zip" in mode 0 and
  // "web_INC_3.zip" otherwise.
  int len = snprintf(full, sizeof full, "%s_%s_%u.zip", name.c_str(), mode ? "INC" : "COM", seq);
  if (name.find('/') != std::string::npos || (!name.empty() && name[0] == '-') ||
      len >= int(DBGPM_ARCHNAME_SIZE))
    kgesec3(ctx->gp, dbgc_fac(ctx), DBGP_ERR_TOO_MANY, KGE_NUM(2), KGE_STR(name.c_str()),
            KGE_NUM(DBGPM_ARCHNAME_SIZE - 1));
}

// A generation writes its archive under a name of ours, in a directory of
// ours inside the output directory ("<prefix><pid>_<n>", where zip's own
// temporary lands too), and gives it its final name only once it is
// synced: a cut never leaves a broken archive under a final name.
constexpr char kGenDir[] = ".dbgpgen_";

void remove_gen_dir(int dfd, const char *name) {
  int sfd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sfd < 0) return;
  DIR *d = fdopendir(sfd);
  // Once fdopendir succeeds the stream owns sfd and closedir closes it; only on failure must it be
  // closed by hand.
  if (!d) {
    close(sfd);
    return;
  }
  // Only what a generation makes there: its archive and zip's temporary
  // ("zi" and six characters); anything else keeps the directory.
  while (dirent *e = readdir(d)) {
    const char *n = e->d_name;
    if (!strcmp(n, ".") || !strcmp(n, "..")) continue;
    size_t len = strlen(n);
    bool ours = (len > 4 && !strcmp(n + len - 4, ".zip")) || (len == 8 && !strncmp(n, "zi", 2));
    struct stat st;
    if (ours && fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      (void)sskgfr_unlink(dirfd(d), n, 0);
  }
  closedir(d);
  (void)sskgfr_unlink(dfd, name, AT_REMOVEDIR);
}

// The directories of generations whose processes are gone: ours only,
// never through a link.
void remove_stale_gen_dirs(int dfd) {
  // closedir closes the descriptor it was given, so the stream works on a duplicate and the
  // caller's dfd stays open.
  int lfd = dup(dfd);
  DIR *d = lfd < 0 ? nullptr : fdopendir(lfd);
  if (!d) {
    if (lfd >= 0) close(lfd);
    return;
  }
  // Names are collected first and removed after the stream is closed, so the directory does not
  // change while it is being read.
  std::vector<std::string> stale;
  while (dirent *e = readdir(d)) {
    const char *n = e->d_name;
    if (strncmp(n, kGenDir, sizeof kGenDir - 1) != 0) continue;
    const char *p = n + sizeof kGenDir - 1;
    char *end = nullptr;
    long pid = strtol(p, &end, 10);
    // The name must read as prefix, process id, underscore, number, and nothing after:
    // ".dbgpgen_1234_7" belongs to process 1234, while ".dbgpgen_1234" and ".dbgpgen_1234_7x" are
    // left alone.
    if (end == p || *end != '_' || pid <= 0) continue;
    p = end + 1;
    strtoul(p, &end, 10);
    if (end == p || *end) continue;
    // Signal 0 only tests for the process. ESRCH alone proves it gone; EPERM, for one, means it
    // runs under another user. Our own process id is skipped, as another generation in this
    // process may still be using its directory.
    if (pid == long(getpid()) || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    stale.emplace_back(n);
  }
  closedir(d);
  for (const std::string &n : stale) remove_gen_dir(dfd, n.c_str());
}

// The system's error goes onto the stack first as 48121, and the package error naming the path is
// raised on top of it, so both are seen.
[[noreturn]] void raise_archive(dbgc *ctx, int e, const char *path) {
  slerc rec;
  dbgr_rec(&rec, 48121, e, 1);
  kgersc(ctx->gp, &rec);
  kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(path));
}

// The output directory (the user's may be reached through a link) and the
// generation's own directory in it.
struct GenDir {
  int dfd = -1;
  char name[40] = "";
  std::string tmp;  // the archive's path while it is written
  // name tells whether there is a directory to remove: make clears it when the directory was not
  // created, and publish clears it after removing the directory itself.
  ~GenDir() {
    if (dfd < 0) return;
    if (name[0]) remove_gen_dir(dfd, name);
    close(dfd);
  }
  void make(dbgc *ctx, const char *dir, const char *archive_name) {
    dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) raise_archive(ctx, errno, dir);
    // Left-overs are cleared before our own directory is made, using the same open descriptor, so
    // every step works on one directory even if its path is changed meanwhile.
    remove_stale_gen_dirs(dfd);
    static std::atomic<unsigned> counter;
    // The counter is shared by all generations of the process, which gives each its own directory
    // name even when they run at the same time.
    snprintf(name, sizeof name, "%s%ld_%u", kGenDir, long(getpid()), ++counter);
    if (sskgfr_mkdir(dfd, name, 0700) != 0) {
      // errno is saved before anything else can change it, and name is cleared so that the
      // destructor does not remove a directory that this object did not make.
      int e = errno;
      name[0] = 0;
      raise_archive(ctx, e, dir);
    }
    tmp = std::string(dir) + "/" + name + "/" + archive_name;
  }
  // Synced under our name, then given the final one; our emptied
  // directory goes before the output directory's sync keeps both.
  void publish(dbgc *ctx, const char *archive, const char *archive_name) {
    std::string rel = std::string(name) + "/" + archive_name;
    int fd = openat(dfd, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int e = fd < 0 ? errno : sskgfr_fsync(fd);
    if (fd >= 0) close(fd);
    if (!e && sskgfr_rename(dfd, rel.c_str(), dfd, archive_name, 0) != 0) e = errno;
    if (!e) {
      // This must follow the rename: remove_gen_dir deletes every ".zip" it finds, and before the
      // rename that would be the new archive.
      remove_gen_dir(dfd, name);
      name[0] = 0;
      e = sskgfr_fsync(dfd);
    }
    if (e) raise_archive(ctx, e, archive);
  }
};

}  // namespace

extern "C" {

// Produces one archive, the next sequence of the package. It settles the output directory,
// finalizes the sequence if needed, writes the metadata and manifest, builds the archive in a
// private directory, publishes it and only then records history and package as generated. gen
// carries state from one sequence of a run to the next; dbgpGeneratePackage calls this once per
// sequence.
void dbgpGeneratePackageInt(dbgc *ctx, uint64_t pkgid, uint32_t mode, const char *target, dbgpgenctx *gen,
                            dbgpfinwarn *warn) {
  kgsmp *k = ctx->gp;
  dbgpm_pkgrec pkg;
  dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
  char dir[DBGPM_PATH_SIZE];
  if (target) {
    std::string abs = target;
    // A relative target is taken from the current directory: "out" in "/tmp" becomes "/tmp/out".
    // The result has to fit dir whole, since a cut path would name another directory.
    if (abs.empty() || abs[0] != '/') {
      char cwd[PATH_MAX];
      if (!getcwd(cwd, sizeof cwd)) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(target));
      abs = std::string(cwd) + "/" + abs;
    }
    if (abs.size() >= sizeof dir) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(target));
    dbgpmVerifyPath(ctx, abs.c_str());
    snprintf(dir, sizeof dir, "%s", abs.c_str());
  } else {
    if (!getcwd(dir, sizeof dir)) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR("."));
  }
  uint32_t seq = pkg.last_sequence + 1;
  // A package that has a name is checked now, before finalization does its work; one without a
  // name is checked after finalization has given it one.
  if (pkg.name_len) check_archive_name(ctx, pkg, seq, mode);
  dbgpm_pkghistrec hist;
  int have = dbgpmReadPkgHist(ctx, pkgid, seq, &hist);
  // Set by the first sequence of a run only; the later ones find it set and use it as their base.
  if (gen->first_seq == 0) gen->first_seq = seq;
  // A sequence whose history already has status 2 or more is not finalized again. After a
  // finalization both records are read anew, because the copies held here are older than what it
  // wrote.
  if (!have || hist.status < 2) {
    dbgpFinalizePackageInt(ctx, pkgid, mode, gen, warn);
    if (!dbgpmReadPkgHist(ctx, pkgid, seq, &hist))
      kgesin(k, dbgc_fac(ctx), "dbgpGeneratePackage_1", 2, KGE_NUM(pkgid), KGE_NUM(seq));
    if (!dbgpmReadPkg(ctx, pkgid, &pkg)) kgesin(k, dbgc_fac(ctx), "dbgpGeneratePackage_3", 1, KGE_NUM(pkgid));
    // Finalization names a package that had no name.
    check_archive_name(ctx, pkg, seq, mode);
  }
  hist.mode = mode;
  hist.status = 3;
  if (gen->split) hist.flags |= 0x1;
  dbgpmUpsertPkgHist(ctx, &hist);

  dbgpmCreateSourceMetadata(ctx, pkgid, gen);
  dbgpfCreateManifest(ctx, pkgid, mode, nullptr, 0, 0);

  char name[DBGPM_ARCHNAME_SIZE];
  dbgpm_fname fn{};
  dbgpmSetupNameArchive(ctx, &fn, pkgid, seq, mode);
  dbgpmGetFileName(ctx, &fn, nullptr, name);
  char archive[DBGPM_PATH_SIZE];
  int n = snprintf(archive, sizeof archive, "%s/%s", dir, name);
  if (n < 0 || n >= int(sizeof archive)) {
    slerc e;
    dbgr_rec(&e, 48164, ENAMETOOLONG, 1);
    kgersc(k, &e);
    kgesec3(k, dbgc_fac(ctx), 48164, KGE_STR("dbgpGeneratePackage"), KGE_STR(dir), KGE_STR(name));
  }
  // A left-over of an interrupted run is not grown: it was never
  // reported as generated. Through the seam, as every change of a name.
  sskgfr_unlink(AT_FDCWD, archive, 0);
  GenDir gd;
  gd.make(ctx, dir, name);

  // These results belong to one pass and are reset for each; first_seq, split and continuation
  // stay as they are for the run.
  gen->archive_bytes = 0;
  gen->more_files = 0;
  gen->first_pass_full = 0;
  // One zip run takes the whole archive once everything is known.
  dbgpa_pending pending;
  gen->pending = &pending;
  // pending lives on this stack frame, so errors are held back until gen->pending is cleared;
  // otherwise gen, which outlives this call, would keep a pointer to a dead object.
  int err = dbgc_protect(ctx, [&] {
    dbgpaGeneratePhysicalPackage(ctx, &pkg, mode, gd.tmp.c_str(), gen);
    if (gen->more_files || gen->first_pass_full) gen->split = 1;
    // The metadata document is written again before the run takes it.
    if (gen->first_pass_full) dbgpmCreateSourceMetadata(ctx, pkgid, gen);
    dbgpaFlushArchive(ctx, gd.tmp.c_str(), &pkg, gen);
  });
  gen->pending = nullptr;
  if (err) kgerse(k);
  // The sequence's documents (exports, metadata, manifests) are whole on
  // disk before their archive is.
  dbgpmPublishFlush(ctx);
  gd.publish(ctx, archive, name);

  // Status 4 and the archive's path are written only after publish has returned, so the history
  // does not name an archive that is not in place.
  hist.status = 4;
  memset(hist.physical_file, 0, sizeof hist.physical_file);
  size_t alen = strnlen(archive, sizeof hist.physical_file - 1);
  memcpy(hist.physical_file, archive, alen);
  hist.physical_file_len = uint16_t(alen);
  if (gen->split) {
    hist.flags |= 0x1;
    // With first_seq 4 and a run of 4, 5 and 6, sequences 5 and 6 record 4 as their base, and 4
    // itself records none; the package then keeps 4 as last_base_sequence.
    if (seq > gen->first_seq) hist.base_sequence = gen->first_seq;
  }
  if (gen->continuation) hist.flags |= 0x2;
  if (gen->metadata_seq) hist.flags |= 0x4;
  dbgpmUpsertPkgHist(ctx, &hist);

  pkg.status = 4;
  pkg.last_sequence = seq;
  // Only a complete generation, mode 0, moves this mark; incremental ones advance last_sequence
  // alone.
  if (mode == 0) pkg.last_complete_sequence = seq;
  if (gen->split && seq == gen->first_seq) pkg.last_base_sequence = seq;
  dbgpmUpdatePkg(ctx, &pkg);
}

int dbgpGeneratePackage(dbgc *ctx, uint64_t pkgid, uint32_t mode, const char *target, uint32_t *firstseq) {
  return api(ctx, [&] {
    kgsmp *k = ctx->gp;
    if (pkgid == 0) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    dbgpgenctx gen{};
    gen.file_limit = gen_param(ctx, 8, 2097152000u);
    gen.archive_limit = gen_param(ctx, 9, 2097152000u);
    // A single file may not be allowed more than a whole archive, so the file limit is brought
    // down to the archive limit.
    if (gen.archive_limit < gen.file_limit) gen.file_limit = gen.archive_limit;
    gen.metadata_limit = gen_param(ctx, 10, 209715200u);
    uint64_t splits = gen_param(ctx, 11, 5), mdseqs = gen_param(ctx, 12, 1);
    // One of the allowed sequences is set aside for metadata. With the defaults 5 and 1, 4 are
    // left for contents; with 3 and 4 the second value becomes 1 and 2 are left; a limit of 1
    // leaves none for metadata. Later mdseqs serves only as a yes or no.
    if (mdseqs >= splits) mdseqs = splits != 1 ? 1 : 0;
    if (mdseqs) --splits;

    dbgpfinwarn first, scratch, mdwarn;
    memset(&first, 0, sizeof first);
    memset(&scratch, 0, sizeof scratch);
    memset(&mdwarn, 0, sizeof mdwarn);
    dbgpGeneratePackageInt(ctx, pkgid, mode, target, &gen, &first);
    uint64_t count = 1;
    bool full = gen.first_pass_full != 0;
    if (splits >= 2) {
      // The first sequence already counts, so a limit of 4 allows three continuations. They always
      // run in mode 1, whatever mode was asked for, and end early when no files are left or
      // nothing fits.
      while (gen.more_files && !gen.nothing_fits && count < splits) {
        gen.continuation = 1;
        dbgpGeneratePackageInt(ctx, pkgid, 1, target, &gen, &scratch);
        ++count;
        // Each pass resets first_pass_full, so it is gathered here: one full pass anywhere in the
        // run calls for the metadata sequence.
        full = full || gen.first_pass_full;
      }
    }
    // The metadata sequence clears the flag: files left over must still
    // be reported.
    bool left = gen.more_files != 0;
    if (full && mdseqs) {
      gen.continuation = 0;
      gen.metadata_seq = 1;
      dbgpGeneratePackageInt(ctx, pkgid, 1, target, &gen, &mdwarn);
    }
    // Stored before any warning is raised, so the caller learns the first sequence even when the
    // call then reports an error.
    if (firstseq) *firstseq = gen.first_seq;
    bool raised = false;
    // The warnings are only recorded at first and raised together at the end, so that one does not
    // hide another. Those of the continuation passes go to scratch and are not reported.
    if (mdwarn.warned) kgerec1(k, dbgc_fac(ctx), DBGP_ERR_FINALIZE_WARN, KGE_STR(mdwarn.path)), raised = true;
    if (first.warned) kgerec1(k, dbgc_fac(ctx), DBGP_ERR_FINALIZE_WARN, KGE_STR(first.path)), raised = true;
    if (count >= splits && left)
      kgerec1(k, dbgc_fac(ctx), DBGP_ERR_SPLIT_LIMIT, KGE_NUM(count)), raised = true;
    if (raised) kgerse(k);
  });
}

int dbgpGetPackageSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, uint64_t *size) {
  return api(ctx, [&] {
    if (pkgid == 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    if (!size) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    *size = 0;
    // No incident list and a count of 0 ask for one total; dbgpGetIncidentSize passes its list and
    // gets one size per incident.
    dbgpaGetPhysicalPackageSize(ctx, pkgid, mode, nullptr, size, 0, nullptr);
  });
}

int dbgpGetIncidentSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, const uint64_t *iids, uint64_t *sizes,
                        uint16_t count) {
  return api(ctx, [&] {
    if (pkgid == 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    if (!sizes) kgesec1(ctx->gp, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    dbgpmVerifyIidsPkg(ctx, pkgid, iids, count);
    // sizes must have count entries, in the order of iids; they are cleared after the ids are
    // verified, so a wrong id leaves the array as it was.
    memset(sizes, 0, sizeof(uint64_t) * count);
    dbgpaGetPhysicalPackageSize(ctx, pkgid, mode, iids, sizes, count, nullptr);
  });
}

int dbgpSetUploadStatus(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t status) {
  return api(ctx, [&] {
    kgsmp *k = ctx->gp;
    if (pkgid == 0) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    if (seq == 0) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(3));
    if (status == 0) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
    dbgpm_pkgrec pkg;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
    dbgpm_pkghistrec hist;
    if (!dbgpmReadPkgHist(ctx, pkgid, seq, &hist))
      kgesin(k, dbgc_fac(ctx), "dbgpSetUploadStatus_2", 1, KGE_NUM(pkgid));
    hist.status = status;
    dbgpmUpsertPkgHist(ctx, &hist);
    // The package's own status follows its latest sequence only: with last_sequence 5, a status
    // for sequence 3 changes just that history row, and one for 5 changes the package as well.
    if (seq >= pkg.last_sequence) {
      pkg.status = status;
      dbgpmUpdatePkg(ctx, &pkg);
    }
  });
}

int dbgpSetUploadTime(dbgc *ctx, uint64_t pkgid, uint32_t seq, const ldidate *ts) {
  return api(ctx, [&] {
    kgsmp *k = ctx->gp;
    if (pkgid == 0) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    if (seq == 0) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(3));
    if (!ts) kgesec1(k, dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    dbgpm_pkghistrec hist;
    if (!dbgpmReadPkgHist(ctx, pkgid, seq, &hist))
      kgesin(k, dbgc_fac(ctx), "dbgpSetUploadTime_1", 1, KGE_NUM(pkgid));
    // The stored time is a value with a length; the length is set along with the bytes because a
    // zero length in the row would not cover them.
    memcpy(hist.upload_time.val, ts, sizeof *ts);
    hist.upload_time.len = sizeof *ts;
    dbgpmUpsertPkgHist(ctx, &hist);
  });
}

}  // extern "C"
