// Unpacking a package archive: the producing home recreated below an
// unpack directory, the archive's files laid over it, the exported rows
// imported and the sequence recorded in the home's unpack history.
#include "diag/package/dbgpu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpa.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgruapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

using dbgcfr::gp;
using dbgcfr::ok;

// The export files that packaging and its component callbacks write; an
// archive cannot have any other relation of the target home replaced.
const char *const kExportable[] = {
    "ZMW_CONFIGURATION", "ZMW_PACKAGE", "ZMW_PACKAGE_INCIDENT", "ZMW_PACKAGE_FILE", "ZMW_PACKAGE_HISTORY",
    "ZMW_FILE_METADATA", "ZMW_FILE_COPY_LOG", "HM_RUN", "HM_FINDING", "HM_RECOMMENDATION", "HM_FDG_SET",
    "HM_INFO", "HM_MESSAGE", "INCIDENT", "INCCKEY", "INCIDENT_FILE", "PROBLEM", "GXK_USER_ACTION_DEF",
    "GXK_USER_ACTION_PARAMETER_DEF", "GXK_USER_ACTION", "GXK_USER_ACTION_PARAMETER", "GXK_USER_INCIDENT_TYPE",
    "GXK_USER_INCIDENT_ACTION_MAP", "ZJ_USER_ACTIVITY",
};

// The relation name must be followed by exactly ".dmp". "ZMW_PACKAGE_FILE.dmp" also begins with
// ZMW_PACKAGE, but the rest "_FILE.dmp" fails there and the loop goes on to the longer entry. The
// comparison is case-sensitive.
bool exportable(const char *name) {
  for (const char *r : kExportable) {
    size_t n = strlen(r);
    if (strncmp(name, r, n) == 0 && strcmp(name + n, ".dmp") == 0) return true;
  }
  return false;
}

// The first warning passes st->path to take the log's path; later ones pass null and the flag 1,
// so the path stays that of the first call. dbgpUnpackPackage names this path in its final error.
void warn(dbgpfinwarn *st, const char *text) {
  dbgpmWriteWarningFile(st->ctx, st->pkgid, st->seq, DBGPM_FILE_UNPACK_LOG, text, st->warned ? 1 : 0,
                        st->warned ? nullptr : st->path);
  st->warned = 1;
}

// A plain name: not empty, not "." or "..", no separator, backslash or
// control character.
bool plain(const char *s) {
  // The cast to unsigned matters: where char is signed, bytes from 0x80 up, as in UTF-8 names,
  // would be negative and count as control characters.
  for (const char *c = s; *c; ++c)
    if (*c == '/' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) return false;
  return *s && strcmp(s, ".") != 0 && strcmp(s, "..") != 0;
}

}  // namespace

// A document that names a home elsewhere (a ".." or a home outside its
// base) would have the unpack write outside the unpack directory.

std::string dbgpuRelativeHome(dbgc *ctx, const dbgpm_unpmd &md, const char *unpdir) {
  std::string rel = "diag/" + std::string(md.prodname) + "/" + md.prodid + "/" + md.instid;
  size_t bl = strlen(md.base);
  // The base must end at a separator in home: base "/u01/app" accepts "/u01/app/diag/..." but not
  // "/u01/app2/diag/...". Reading home[bl] stays inside the text because strncmp has matched bl
  // characters first. What follows the base must then equal rel exactly, so the home has no extra
  // or missing parts.
  bool good = plain(md.prodname) && plain(md.prodid) && plain(md.instid) && bl > 0 &&
              strncmp(md.home, md.base, bl) == 0 && (md.base[bl - 1] == '/' || md.home[bl] == '/');
  if (good) {
    const char *rest = md.home + bl;
    if (*rest == '/') ++rest;
    good = rel == rest;
  }
  if (!good) {
    char got[DBGPM_PATH_SIZE] = {};
    // Used for the error text alone: the home without its base, or the whole home when that comes
    // out empty.
    dbgpmSubstrRemoveBase(ctx, md.home, md.base, got);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48163, KGE_STR("dbgpUnpackPackage"), KGE_STR(unpdir),
            KGE_STR(*got ? got : md.home));
  }
  return rel;
}

namespace {

int import_cb(const char *dir, void *arg, dbgrf_dir_entry *ent) {
  auto *st = static_cast<dbgpfinwarn *>(arg);
  if (!ent || ent->kind != DBGRF_DE_FILE) return 1;
  dbgpmImportMetadataCb(dir, st, ent);
  // Returning 0 ends the directory listing. This happens for warned 2, while 1 means that a
  // warning was logged and the remaining files are still imported.
  return st->warned == 2 ? 0 : 1;
}

}  // namespace

extern "C" {

void dbgpmImportMetadataCb(const char *dir, dbgpfinwarn *st, dbgrf_dir_entry *ent) {
  if (!ent || ent->kind != DBGRF_DE_FILE) return;
  dbgc *ctx = st->ctx;
  // Errors are kept for the listing's caller: a failed warning stops the
  // listing and is raised once it returned.
  int err = dbgc_protect(ctx, [&] {
    if (!exportable(ent->name)) {
      char text[512];
      snprintf(text, sizeof text, "Warning while importing file %s:\nnot an export file of a package\n", ent->name);
      warn(st, text);
      return;
    }
    slerc e;
    slercClear(&e);
    char path[DBGPM_PATH_SIZE];
    slgfn(&e, dir, ent->name, nullptr, nullptr, path, sizeof path);
    if (e.slercoer) {
      kgersc(gp(ctx), &e);
      kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpmImportMetadataCb"), KGE_STR(dir), KGE_STR(ent->name));
    }
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, path, 0, &fl));
    int32_t mark = kgetop(gp(ctx));
    dbgreimst *hdl = nullptr;
    uint32_t rows = 0;
    // The import has its own protection, so one bad file becomes a warning and the next file still
    // gets its turn. Its errors are dropped after the warning is written; if writing raises, the
    // outer protection catches that.
    int failed = dbgc_protect(ctx, [&] { ok(ctx, dbgre_imp(ctx, &hdl, &fl, &rows, 1)); });
    dbgpmForgetFileRefs(ctx);
    if (!failed) return;
    char text[512];
    snprintf(text, sizeof text, "Warning while importing file %s:\n", ent->name);
    warn(st, text);
    kge::drop_to(gp(ctx), mark);
  });
  // Errors while building the path or file location arrive here as well, since they are raised
  // outside the import's own protection. They stop the listing in the same way.
  if (err) st->warned = 2;
}

void dbgpmImportMetadata(dbgc *ctx, uint64_t pkgid, uint32_t seq, dbgpfinwarn *st) {
  st->ctx = ctx;
  st->warned = 0;
  st->pkgid = pkgid;
  st->seq = seq;
  st->path[0] = 0;
  dbgpm_fname fn{};
  dbgpmSetupNameExport(ctx, &fn, pkgid, seq, 0);
  pathinfo pi;
  dbgpmGetDirName(ctx, &fn, &pi);
  // A missing export directory is a warning, not a failure: the unpack goes on without imported
  // rows and reports it at the end.
  if (!dbgrfcde_check_dir_existence(ctx, &pi, 0)) {
    warn(st, "Export directory doesn't exist");
    return;
  }
  ok(ctx, dbgrfld_list_directory(ctx, &pi, st, 0, import_cb));
  // The error kept by the callback is raised here, after the listing has returned. warned goes
  // back to 1, so callers see no value but 0 or 1.
  if (st->warned == 2) {
    st->warned = 1;
    kgerse(gp(ctx));
  }
}

int dbgpUnpackPackage(dbgc *ctx, const char *archive, const char *dir, uint32_t force) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    if (!archive) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    dbgpmVerifyFile(ctx, archive, 1, 0);
    char unpdir[DBGPM_PATH_SIZE];
    if (dir) {
      struct stat sb;
      if (stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode)) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(dir));
      dbgpmConvertPathStripSep(ctx, dir, unpdir, sizeof unpdir);
    } else if (!getcwd(unpdir, sizeof unpdir)) {
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR("."));
    }
    dbgpm_unpmd md;
    memset(&md, 0, sizeof md);
    dbgpmGetUnpMetadata(ctx, &md, archive);
    const dbgfpsProdDef *def = dbgfps_get_proddef_by_name(ctx, md.prodname);
    if (!def) kgerse(gp(ctx));
    dbgrhvdctx *hvd = dbgr_hvd(ctx);
    // The context's current home is noted before the switch to the target. The path is copied into
    // a string because the switch changes the client home it is read from.
    bool had_client = hvd && (hvd->flags & DBGR_F_CLIENT);
    std::string saved = had_client && hvd->clienthome ? hvd->clienthome->homedir : "";
    int32_t sel = hvd ? hvd->cursel : 0;
    std::string rel = dbgpuRelativeHome(ctx, md, unpdir);
    char target[DBGP_HOMEDIR_SIZE];
    {
      slerc e;
      slercClear(&e);
      slgfn(&e, unpdir, rel.c_str(), nullptr, nullptr, target, sizeof target);
      if (e.slercoer) {
        kgersc(gp(ctx), &e);
        kgesec3(gp(ctx), dbgc_fac(ctx), 48163, KGE_STR("dbgpUnpackPackage"), KGE_STR(unpdir), KGE_STR(rel.c_str()));
      }
    }
    ok(ctx, dbgvgsh2_set_homepath_2(ctx, target));
    dbgpfinwarn st{};
    // From here on the context points to the target home, so errors are held until the earlier
    // home is restored below.
    int ferr = dbgc_protect(ctx, [&] {
      dbgpm_unphistrec last;
      int hist = dbgpmReadPkgUnpHistLstSafe(ctx, &last);
      // Without history the archive must start a new home: the target may not exist yet and the
      // mode must be 0. force skips these tests and the ones for an existing history.
      if (!force && !hist) {
        struct stat sb;
        if (stat(target, &sb) == 0)
          kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_HOME_EXISTS, KGE_STR(target));
        if (md.mode != 0)
          kgesec2(gp(ctx), dbgc_fac(ctx), DBGP_ERR_FIRST_NOT_COMPLETE, KGE_NUM(md.seq), KGE_NUM(uint32_t(md.mode)));
      }
      if (!force && hist) {
        dbgpm_pkgrec pkg;
        int have = dbgpmReadPkg(ctx, md.pkgid, &pkg);
        if (last.package_id != md.pkgid)
          kgesec2(gp(ctx), dbgc_fac(ctx), DBGP_ERR_OTHER_PKG, KGE_NUM(md.pkgid), KGE_NUM(last.package_id));
        // The stored name is compared by length and bytes, without relying on a zero byte. For the
        // error text the length is limited to the field before the name is copied.
        if (have && (pkg.name_len != strlen(md.name) || memcmp(pkg.name, md.name, pkg.name_len) != 0)) {
          std::string rowname(pkg.name, pkg.name_len < sizeof pkg.name ? pkg.name_len : sizeof pkg.name);
          kgesec2(gp(ctx), dbgc_fac(ctx), DBGP_ERR_OTHER_NAME, KGE_STR(md.name), KGE_STR(rowname.c_str()));
        }
        // After sequence 3 the next expected is 4. An archive with 3 is refused as old, 4 is
        // accepted in any mode, and 6 is accepted only with mode 0, because other modes may not
        // leave a gap.
        uint32_t expect = last.sequence + 1;
        if (md.seq < expect)
          kgesec2(gp(ctx), dbgc_fac(ctx), DBGP_ERR_SEQ_OLD, KGE_NUM(md.seq), KGE_NUM(expect));
        if (md.seq > expect && md.mode != 0)
          kgesec2(gp(ctx), dbgc_fac(ctx), DBGP_ERR_SEQ_GAP, KGE_NUM(md.seq), KGE_NUM(expect));
      }
      // A hostile archive is refused before the home is built.
      dbgpaCheckArchive(ctx, archive, unpdir, rel.c_str());
      // The flag is set for the build, unpack and import, and is cleared right after the protected
      // part, whether that succeeded or failed.
      ctx->flags |= DBGC_FLG_UNPACK;
      hvdhome home;
      memset(&home, 0, sizeof home);
      ok(ctx, dbgrbah_build_hvd_home(ctx, unpdir, int32_t(def->id), md.prodid, md.instid, 0, &home, 1));
      // The archive is laid over the home just built, and the import follows because it reads
      // export files that the archive brings. An archive that is not finalized has its import
      // skipped.
      dbgpaUnpackHome(ctx, archive, unpdir, rel.c_str());
      if (md.finalized) dbgpmImportMetadata(ctx, md.pkgid, md.seq, &st);
      ok(ctx, dbgripacrr_autocrea_regrltn(ctx, 1));
      if (!hist) ok(ctx, dbgpmCreateUnpackHistory(ctx));
      dbgpm_unphistrec row;
      memset(&row, 0, sizeof row);
      row.package_id = md.pkgid;
      row.sequence = md.seq;
      row.mode = uint32_t(md.mode);
      row.archive_time.len = DBGPM_LEN_NOW;
      row.force = force ? 1 : 0;
      row.flags = 0;
      ok(ctx, dbgpmUpsertPkgUnpHist(ctx, &row));
      // Raised last, when the history row is already written. The function then returns 0 although
      // the files are in place, and the next unpack counts this sequence as done.
      if (st.warned) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_UNPACK_WARN, KGE_STR(st.path));
    });
    ctx->flags &= ~uint32_t(DBGC_FLG_UNPACK);
    // The context goes back to the client home it had (none, or one that
    // was set but not selected) and to the home it had selected.
    int rerr = dbgc_protect(ctx, [&] {
      // The selected home is set again after the client home, for reading and for writing. If
      // there was no client home, or it had no path, the one set for the unpack is removed.
      if (had_client && !saved.empty()) {
        ok(ctx, dbgrsca_set_client_hvdhome(ctx, saved.c_str()));
        ok(ctx, dbgrsarh_set_hvdread_homeloc(ctx, sel));
        ok(ctx, dbgrsawh_set_hvdwrite_homeloc(ctx, sel));
      } else {
        ok(ctx, dbgruca_unset_client_hvdhome(ctx));
      }
    });
    if (ferr || rerr) kgerse(gp(ctx));
  });
  return err ? 0 : 1;
}

}  // extern "C"
