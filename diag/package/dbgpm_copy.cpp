// Packaging store: a package's small files by their descriptor (opened,
// read whole into a buffer: the configuration and identifier texts) and
// copies of packaging files into a directory.
#include "diag/package/dbgpm.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

using namespace dbgpmi;

namespace dbgpmi {

uint32_t read_closing(dbgc *ctx, filedesc *fd, char *buf, uint32_t want) {
  uint32_t got = 0;
  int err = dbgc_protect(ctx, [&] {
    while (got < want) {
      uint32_t n = want - got;
      ok(ctx, dbgrfrsf_read_stream_file(ctx, fd, buf + got, &n));
      if (n == 0) break;
      got += n;
    }
  });
  dbgrfcf_close_file(ctx, fd);
  if (err) kgerse(gp(ctx));
  return got;
}

void phys_path_to(dbgc *ctx, const fileloc *fl, char *out) {
  char buf[DBGPM_PATH_SIZE + 80];
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0));
  size_t len = strnlen(buf, DBGPM_PATH_SIZE - 1);
  memcpy(out, buf, len);
  out[len] = 0;
}

}  // namespace dbgpmi

extern "C" {

// ---------------------------------------------------------- small files

int dbgpmOpenZmwFile(dbgc *ctx, dbgpm_fname *fn, uint32_t opflags, filedesc *fd, uint32_t *size) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgpmGetDirName(ctx, fn, &fl.path);
  dbgpmGetFileName(ctx, fn, &fl.file, nullptr);
  if (opflags == DBGRF_OF_READ) {
    if (!dbgrfcfe_check_file_existence(ctx, &fl, 0)) return 0;
    uint64_t sz = 0;
    ok(ctx, dbgrffs_file_size(ctx, &fl, &sz, 0));
    if (size) *size = uint32_t(sz);
  }
  dbgrfifd_init_filedesc(ctx, fd);
  ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, opflags, fd));
  return 1;
}

void dbgpmReadZmwFile(dbgc *ctx, dbgpm_fname *fn, char *buf, uint32_t *len) {
  filedesc fd;
  uint32_t size = 0, want = *len, got = 0;
  if (dbgpmOpenZmwFile(ctx, fn, DBGRF_OF_READ, &fd, &size)) {
    if (size < want) want = size;
    got = read_closing(ctx, &fd, buf, want);
  }
  buf[got] = 0;
  *len = got;
}

void dbgpmReadConfigText(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t nodir, char *buf, uint32_t *len) {
  dbgpm_fname fn;
  dbgpmSetupNameConfig(ctx, &fn, pkgid, seq, nodir);
  dbgpmReadZmwFile(ctx, &fn, buf, len);
}

void dbgpmReadGuidText(dbgc *ctx, uint64_t pkgid, uint32_t nodir, char *buf, uint32_t *len) {
  dbgpm_fname fn;
  dbgpmSetupNameGuid(ctx, &fn, pkgid, nodir);
  dbgpmReadZmwFile(ctx, &fn, buf, len);
}

}  // extern "C"

// ------------------------------------------------------------- copies out

namespace {

// Copies src to the same file name in dir (a full path), replacing a file
// there whole; out (513 bytes) takes the target's physical path.
void copy_to_dir(dbgc *ctx, const fileloc *src, const char *dir, char *out) {
  fileloc to;
  memset(&to, 0, sizeof to);
  ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &to.path, dir, nullptr));
  to.file = src->file;
  ok(ctx, dbgrfcf_copy_file(ctx, src, &to, DBGRF_CP_OVERWRITE));
  if (out) ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &to, out, DBGPM_PATH_SIZE, DBGRF_FORM_PHYS, 0, 0));
}

}  // namespace

extern "C" {

void dbgpmCopyFileFromHvd(dbgc *ctx, dbgpm_fname *fn, const char *dir, char *out) {
  fileloc src;
  memset(&src, 0, sizeof src);
  dbgpmGetDirName(ctx, fn, &src.path);
  dbgpmGetFileName(ctx, fn, &src.file, nullptr);
  copy_to_dir(ctx, &src, dir, out);
}

void dbgpmCopyConfig(dbgc *ctx, uint64_t pkgid, uint32_t seq, const char *dir, char *out) {
  dbgpm_fname fn;
  dbgpmSetupNameConfig(ctx, &fn, pkgid, seq, 0);
  dbgpmCopyFileFromHvd(ctx, &fn, dir, out);
}

void dbgpmCopyGuid(dbgc *ctx, uint64_t pkgid, const char *dir, char *out) {
  dbgpm_fname fn;
  dbgpmSetupNameGuid(ctx, &fn, pkgid, 0);
  dbgpmCopyFileFromHvd(ctx, &fn, dir, out);
}

uint32_t dbgpmManifestFileTypeFromExt(uint32_t extkind) {
  return extkind == 1 ? DBGPM_FILE_MANIFEST_HTML : extkind == 2 ? DBGPM_FILE_MANIFEST_TXT : DBGPM_FILE_MANIFEST;
}

void dbgpmCopyManifest(dbgc *ctx, uint64_t pkgid, const char *dir, uint32_t extkind, char *out) {
  dbgpm_fname fn;
  dbgpmSetupNameManifest(ctx, &fn, pkgid, 0, dbgpmManifestFileTypeFromExt(extkind), 0);
  dbgpmCopyFileFromHvd(ctx, &fn, dir, out);
}

void dbgpmCopyFileFromPackage(dbgc *ctx, const char *name, const char *dir, char *out) {
  fileloc src;
  memset(&src, 0, sizeof src);
  ok(ctx, dbgrfspn_set_pathinfo_nulldir(ctx, &src.path));
  ok(ctx, dbgrfsff_set_fileinfo_fullname(ctx, &src.file, name));
  copy_to_dir(ctx, &src, dir, out);
}

}  // extern "C"
