// Packaging store: the directories and file names of a package (the
// service directory, pkg_<id>, seq_<n>, its export and named directories;
// archives, manifests and the fixed documents), their setup records and
// the product name of the home.
#include "diag/package/dbgpm.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

using namespace dbgpmi;

extern "C" {

// ----------------------------------------------------- directories, names

void dbgpmGetSubDirs(dbgc *ctx, uint32_t kind, uint64_t number, char *buf) {
  // The caller's buffer must hold DBGPM_SUBDIR_SIZE bytes, since that is the bound used for each
  // write below. Kind 1 leaves it untouched, so it must already contain a valid string if it is
  // read afterwards.
  if (!buf) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
  switch (kind) {
    case 1: break;
    // Package 42 gives "pkg_42".
    case 2: snprintf(buf, DBGPM_SUBDIR_SIZE, "pkg_%llu", (unsigned long long)number); break;
    // Unsigned: a sequence above 2147483647 is not printed negative.
    case 3: snprintf(buf, DBGPM_SUBDIR_SIZE, "seq_%u", uint32_t(number)); break;
    // Unlike kinds 2 and 3, this one appends: buf must hold a terminated string on entry, and
    // "pkg_42/" becomes "pkg_42/export". The bound subtracts what is already there and one byte
    // for the terminator.
    case 5: strncat(buf, "export", DBGPM_SUBDIR_SIZE - 1 - strlen(buf)); break;
    default: kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetSubDirs_1", 1, KGE_NUM(kind));
  }
}

void dbgpmGetDirName(dbgc *ctx, dbgpm_fname *fn, pathinfo *pi) {
  if (!pi) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetDirName_2", 0);
  // Decided before anything else, so a nameless directory costs no package read and its dirkind is
  // not checked.
  if (fn->nodir) {
    ok(ctx, dbgrfspn_set_pathinfo_nulldir(ctx, pi));
    return;
  }
  uint32_t seq = fn->seq;
  // Sequence 0 stands for the one after the last recorded: with last_sequence 4 the path ends in
  // seq_5. If the package row is not found, seq stays 0 and the path ends in seq_0.
  if (fn->dirkind == DBGPM_DIR_SEQ && seq == 0) {
    dbgpm_pkgrec pkg;
    if (dbgpmReadPkg(ctx, fn->pkgid, &pkg)) seq = pkg.last_sequence + 1;
  }
  // Both names are built ahead of the switch, whatever the kind; the base and service directories
  // simply ignore them.
  char pkgdir[DBGPM_SUBDIR_SIZE] = "", seqdir[DBGPM_SUBDIR_SIZE] = "";
  dbgpmGetSubDirs(ctx, 2, fn->pkgid, pkgdir);
  dbgpmGetSubDirs(ctx, 3, seq, seqdir);
  const char *none = nullptr;
  switch (fn->dirkind) {
    case DBGPM_DIR_BASE: {
      hvdhome *h = dbgpmCurHome(ctx);
      ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, pi, h ? h->basedir : "", nullptr));
      break;
    }
    case DBGPM_DIR_SVC:
      // The number after DBGPM_SVC_INCPKG equals how many directory names follow it: 0 here, 1 for
      // the package, 2 for the sequence, 3 for a directory inside the sequence. The two must
      // change together.
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 0, none, none, none, none, none,
                                                    nullptr));
      break;
    case DBGPM_DIR_PKG:
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 1, pkgdir, none, none, none, none,
                                                    nullptr));
      break;
    case DBGPM_DIR_SEQ:
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 2, pkgdir, seqdir, none, none, none,
                                                    nullptr));
      break;
    case DBGPM_DIR_NAMED:
      // A null dirname is passed as an empty string, because the count of 3 still includes it.
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 3, pkgdir, seqdir,
                                                    fn->dirname ? fn->dirname : "", none, none, nullptr));
      break;
    case DBGPM_DIR_EXPORT:
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 3, pkgdir, seqdir, "export", none,
                                                    none, nullptr));
      break;
    default: kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetDirName_1", 1, KGE_NUM(fn->dirkind));
  }
}

void dbgpmGetFileName(dbgc *ctx, dbgpm_fname *fn, fileinfo *fi, char *buf) {
  // Either output may be null, but not both. With only fi given, the name is built in scratch and
  // handed on at the end.
  if (!fi && !buf) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetDirName_2", 0);
  // An archive name may take 68 characters (the file layer's limit).
  char scratch[DBGPM_ARCHNAME_SIZE];
  char *out = buf ? buf : scratch;
  uint32_t kind = fn->filekind, seq = fn->seq;
  dbgpm_pkgrec pkg;
  // Zeroed so that name_len and last_sequence are defined even when dbgpmReadPkg returns without
  // filling the record.
  memset(&pkg, 0, sizeof pkg);
  // Only these kinds carry a sequence or the package's name, so the fixed documents need no
  // package read.
  if (kind == 1 || kind == 2 || kind == 7 || kind == 8) {
    if (dbgpmReadPkg(ctx, fn->pkgid, &pkg) && seq == 0) seq = pkg.last_sequence + 1;
  }
  // Indexed by file kind. The null slots belong to kinds that the switch builds itself or rejects;
  // a new fixed name needs both an entry here and its case label below.
  static const char *const fixed[] = {nullptr, nullptr, nullptr, "metadata.xml", "config.xml", "yrb_guid.txt",
                                      "manifest.xsl", nullptr, nullptr, "unpack.log", "finalize.log"};
  unsigned long long id = (unsigned long long)fn->pkgid;
  switch (kind) {
    case 1: {
      char name[DBGPM_FNAME_SIZE];
      // The stored name is copied by its length and terminated here, cut to fit name if longer.
      size_t n = pkg.name_len < sizeof name - 1 ? pkg.name_len : sizeof name - 1;
      memcpy(name, pkg.name, n);
      name[n] = 0;
      if (fn->archmode > 1) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileName_2", 1, KGE_NUM(fn->archmode));
      // The extra 32 bytes cover "_COM_", up to ten digits, ".zip" and the terminator, so len is
      // the true length and the check below sees the whole name. Package "abc", sequence 3,
      // archmode 1 gives "abc_INC_3.zip".
      char full[DBGPM_FNAME_SIZE + 32];
      int len = snprintf(full, sizeof full, "%s_%s_%u.zip", name, fn->archmode ? "INC" : "COM", seq);
      // A name the file layer cannot hold is refused, not cut short.
      if (len >= int(DBGPM_ARCHNAME_SIZE)) kgesec1(gp(ctx), dbgc_fac(ctx), 48125, KGE_STR(full));
      memcpy(out, full, size_t(len) + 1);
      break;
    }
    case 2: snprintf(out, DBGPM_FNAME_SIZE, "manifest_%llu_%u.xml", id, seq); break;
    case 7: snprintf(out, DBGPM_FNAME_SIZE, "manifest_%llu_%u.html", id, seq); break;
    case 8: snprintf(out, DBGPM_FNAME_SIZE, "manifest_%llu_%u.txt", id, seq); break;
    case 3: case 4: case 5: case 6: case 9: case 10: snprintf(out, DBGPM_FNAME_SIZE, "%s", fixed[kind]); break;
    default: kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileName_3", 1, KGE_NUM(kind));
  }
  if (fi) ok(ctx, dbgrfsff_set_fileinfo_fullname(ctx, fi, out));
}

void dbgpmCreateDirectory(dbgc *ctx, uint32_t dirkind, uint64_t pkgid, uint32_t seq, const char *dirname,
                          pathinfo *pi) {
  dbgpm_fname fn{};
  fn.dirkind = dirkind;
  fn.pkgid = pkgid;
  fn.seq = seq;
  fn.dirname = dirname;
  dbgpmGetDirName(ctx, &fn, pi);
  // An existing directory returns here, so nothing is noted or synced for it.
  if (dbgrfcde_check_dir_existence(ctx, pi, 0)) return;
  ok(ctx, dbgrfcd_create_directory(ctx, pi));
  // The new name lives in its parent: it reaches the disk before the rows
  // that name what the directory will hold, with the operation's other
  // directories or, outside one, now.
  char path[DBGPM_PATH_SIZE + 80];
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, pi, path, sizeof path, DBGRF_FORM_PHYS, 0, 0));
  // Trailing slashes must go first, as the parent is found by cutting at the last slash:
  // "/d/pkg_7/seq_2/" would otherwise yield the directory itself instead of "/d/pkg_7".
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
  // Takes the full path and notes its parent for the flush that precedes the commit. It returns 0
  // outside an operation, with a read-only home or when its list is full, and the parent is then
  // synced below.
  if (dbgpmPublishDirLater(ctx, path)) return;
  char *slash = strrchr(path, '/');
  if (!slash || slash == path) return;
  *slash = 0;
  if (int e = sskgfr_fsync_dir(path)) sync_failed(ctx, e, path);
}

// Sets just these four fields; filekind, dirname and archmode keep what the caller had in them.
void dbgpmSetupNamePkgSeq(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  fn->dirkind = DBGPM_DIR_SEQ;
  fn->pkgid = pkgid;
  fn->seq = seq;
  fn->nodir = nodir;
}

namespace {
// Clears the whole record first, so no dirname or archmode survives from an earlier use of the
// same fn.
void setup(dbgpm_fname *fn, uint32_t dirkind, uint32_t filekind, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  *fn = dbgpm_fname{};
  fn->dirkind = dirkind;
  fn->filekind = filekind;
  fn->pkgid = pkgid;
  fn->seq = seq;
  fn->nodir = nodir;
}
}  // namespace

void dbgpmSetupNameConfig(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  setup(fn, DBGPM_DIR_SEQ, DBGPM_FILE_CONFIG, pkgid, seq, nodir);
}
void dbgpmSetupNameMetadata(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  setup(fn, DBGPM_DIR_SEQ, DBGPM_FILE_METADATA, pkgid, seq, nodir);
}
void dbgpmSetupNameManifest(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t kind, uint32_t nodir) {
  // The caller's kind goes through unchecked; dbgpmGetFileName maps 2, 7 and 8 to the xml, html
  // and txt manifests.
  setup(fn, DBGPM_DIR_SEQ, kind, pkgid, seq, nodir);
}
void dbgpmSetupNameExport(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  // File kind 0 means the record names a directory only: dbgpmGetFileName raises an error for it.
  setup(fn, DBGPM_DIR_EXPORT, 0, pkgid, seq, nodir);
}
void dbgpmSetupNameGuid(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t nodir) {
  // The file sits directly in the package directory, so sequence 0 is unused and triggers no
  // lookup.
  setup(fn, DBGPM_DIR_PKG, DBGPM_FILE_GUID, pkgid, 0, nodir);
}
void dbgpmSetupNameManifestXsl(dbgc *, dbgpm_fname *fn) { setup(fn, DBGPM_DIR_SVC, DBGPM_FILE_XSL, 0, 0, 0); }
// Does not clear the record, so dirname keeps its old value. A seq of 0 is resolved later, in
// dbgpmGetFileName, to the next sequence.
void dbgpmSetupNameArchive(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t mode) {
  fn->dirkind = 0;
  fn->nodir = 0;
  fn->filekind = DBGPM_FILE_ARCHIVE;
  fn->pkgid = pkgid;
  fn->seq = seq;
  fn->archmode = mode;
}

// Returns the home's own string, not a copy, so the caller must neither free it nor keep it longer
// than the home. A missing home or product name raises an error instead of returning null.
const char *dbgpmGetProdName(dbgc *ctx) {
  hvdhome *h = dbgpmCurHome(ctx);
  if (!h || !h->prodname) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetProdName:1", 0);
  return h->prodname;
}

}  // extern "C"
