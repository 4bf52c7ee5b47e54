// Package documents from the current home or from a package archive, and
// where a package's files lie inside an archive.
#include "diag/package/dbgpdoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpa.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

using dbgcfr::framed;
using dbgcfr::gp;
using dbgcfr::ok;

// Appends comp to path (DBGPM_PATH_SIZE bytes) with the file-name builder;
// a path that would not fit records 7411 and raises 48164.
void append(dbgc *ctx, char *path, const char *comp, const char *who) {
  slerc e;
  slercClear(&e);
  char out[DBGPM_PATH_SIZE];
  slgfn(&e, path, comp, nullptr, nullptr, out, sizeof out);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR(who), KGE_STR(path), KGE_STR(comp));
  }
  memcpy(path, out, strlen(out) + 1);
}

void verify_dir(dbgc *ctx, const char *dir) {
  if (dir && !dbgpmCheckFile(ctx, dir, 0, 0)) {
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(dir));
  }
}

void archive_args(dbgc *ctx, const char *archive, const char *dir) {
  if (!archive) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
  dbgpmVerifyFile(ctx, archive, 1, 0);
  verify_dir(ctx, dir);
}

// A package file that exists in the home.
bool hvd_file_exists(dbgc *ctx, dbgpm_fname *fn) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgpmGetDirName(ctx, fn, &fl.path);
  dbgpmGetFileName(ctx, fn, &fl.file, nullptr);
  return dbgrfcfe_check_file_existence(ctx, &fl, 0) != 0;
}

// A caller's document buffer: *len is the buffer's size, the zero byte
// included, so that a host passing its whole size is never written past.
// A document of size bytes that does not fit is refused with 49402 (the
// length's argument position, the size, the room for text); *len then
// carries the size so that a display can report it.
template <class L>
void check_fits(dbgc *ctx, uint64_t size, L *len, uint32_t argpos) {
  uint64_t room = *len > 0 ? uint64_t(*len) - 1 : 0;
  if (size <= room) return;
  *len = size > uint64_t(std::numeric_limits<L>::max()) ? std::numeric_limits<L>::max() : L(size);
  kgesec3(gp(ctx), dbgc_fac(ctx), DBGP_ERR_TOO_MANY, KGE_NUM(argpos), KGE_NUM(size), KGE_NUM(room));
}

// A packaging file of the home (or of the current directory, by the
// descriptor) into a caller's buffer; a missing file leaves it as it was.
template <class L>
void read_doc(dbgc *ctx, dbgpm_fname *fn, char *buf, L *len, uint32_t argpos) {
  filedesc fd;
  uint32_t size = 0;
  if (!dbgpmOpenZmwFile(ctx, fn, DBGRF_OF_READ, &fd, &size)) return;
  dbgrfcf_close_file(ctx, &fd);
  check_fits(ctx, size, len, argpos);
  uint32_t n = uint32_t(*len) - 1;
  dbgpmReadZmwFile(ctx, fn, buf, &n);
  *len = L(n);
}

// The whole file into buf (a caller's buffer of *len bytes, refused when
// it does not fit).
template <class L>
void read_whole(dbgc *ctx, const std::string &path, char *buf, L *len, uint32_t argpos) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(path.c_str()));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(path.c_str()));
  }
  if (dbgc_protect(ctx, [&] { check_fits(ctx, uint64_t(st.st_size), len, argpos); })) {
    close(fd);
    kgerse(gp(ctx));
  }
  uint32_t cap = uint32_t(st.st_size), got = 0;
  while (got < cap) {
    ssize_t n = read(fd, buf + got, cap - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += uint32_t(n);
  }
  close(fd);
  buf[got] = 0;
  *len = L(got);
}

// Copies src into dir under name, replacing a file of that name but never
// writing through a link; the copy's path into out (DBGPM_PATH_SIZE).
void copy_into(dbgc *ctx, const std::string &src, const char *dir, const char *name, char *out) {
  std::string dst = std::string(dir) + "/" + name;
  if (dst.size() >= DBGPM_PATH_SIZE)
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpGetMetadataFromPackage"), KGE_STR(dir), KGE_STR(name));
  int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(src.c_str()));
  sskgfr_unlink(AT_FDCWD, dst.c_str(), 0);
  int o = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  bool bad = o < 0;
  char b[8192];
  ssize_t n;
  while (!bad && (n = read(in, b, sizeof b)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      bad = true;
      break;
    }
    for (ssize_t w = 0; w < n;) {
      ssize_t m = write(o, b + w, size_t(n - w));
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) {
        bad = true;
        break;
      }
      w += m;
    }
  }
  close(in);
  if (o >= 0) close(o);
  if (bad) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(dir));
  if (out) memcpy(out, dst.c_str(), dst.size() + 1);
}

// The archive operations for one member of the sequence or package.
void from_package(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf, int32_t *len,
                  uint32_t kind, uint32_t filekind, const char *who) {
  archive_args(ctx, archive, dir);
  dbgpm_unpmd md;
  memset(&md, 0, sizeof md);
  dbgpmGetUnpMetadata(ctx, &md, archive);
  char member[DBGPM_PATH_SIZE];
  dbgpmGetUnpDirName(ctx, kind, &md, nullptr, nullptr, member);
  char name[DBGPM_FNAME_SIZE] = {};
  dbgpm_fname fn;
  if (filekind == DBGPM_FILE_GUID)
    dbgpmSetupNameGuid(ctx, &fn, md.pkgid, 1);
  else if (filekind == DBGPM_FILE_CONFIG)
    dbgpmSetupNameConfig(ctx, &fn, md.pkgid, md.seq, 1);
  else
    dbgpmSetupNameManifest(ctx, &fn, md.pkgid, md.seq, filekind, 1);
  fileinfo fi;
  dbgpmGetFileName(ctx, &fn, &fi, name);
  append(ctx, member, name, who);
  // The member goes into a private directory, never the process's own.
  dbgpaPrivDir priv(ctx);
  dbgpaExtractFile(ctx, archive, member, priv.path());
  std::string file = priv.file(name);
  if (dir) copy_into(ctx, file, dir, name, nullptr);
  if (buf && len && *len >= 1) read_whole(ctx, file, buf, len, 6);
  if (outpath) {
    if (dir) {
      std::string p = std::string(dir) + "/" + name;
      if (p.size() > 444) kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR(who), KGE_STR(dir), KGE_STR(name));
      memcpy(outpath, p.c_str(), p.size() + 1);
    } else {
      snprintf(outpath, DBGPM_FNAME_SIZE, "%s", name);
    }
  }
}

// The identifier and configuration documents of the home.
void from_hvd(dbgc *ctx, dbgpm_fname *fn, const char *dir, char *outpath, char *buf, int32_t *len,
              uint32_t argpos, void (*copy)(dbgc *, dbgpm_fname *, const char *, char *)) {
  if (!hvd_file_exists(ctx, fn)) return;
  if (buf && len && *len >= 1) read_doc(ctx, fn, buf, len, argpos);
  if (dir) {
    verify_dir(ctx, dir);
    copy(ctx, fn, dir, outpath);
  }
}

}  // namespace

extern "C" {

void dbgpmGetUnpHome(dbgc *ctx, const dbgpm_unpmd *md, char *path) {
  for (const char *c : {"diag", md->prodname, md->prodid, md->instid}) append(ctx, path, c, "dbgpmGetUnpHome");
}

void dbgpmGetUnpDirName(dbgc *ctx, uint32_t kind, const dbgpm_unpmd *md, void *, pathinfo *pi, char *out) {
  if (!md) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(3));
  if (!pi && !out) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetUnpDirName_2", 0);
  char path[DBGPM_PATH_SIZE] = {};
  dbgpmGetUnpHome(ctx, md, path);
  append(ctx, path, dbgfcsHvdSvcDefTab[DBGPM_SVC_INCPKG].dir, "dbgpmGetUnpDirName");
  char sub[DBGPM_SUBDIR_SIZE] = {};
  dbgpmGetSubDirs(ctx, 2, md->pkgid, sub);
  append(ctx, path, sub, "dbgpmGetUnpDirName");
  if (kind != 2) {
    dbgpmGetSubDirs(ctx, 3, md->seq, sub);
    append(ctx, path, sub, "dbgpmGetUnpDirName");
    if (kind != 3) append(ctx, path, "export", "dbgpmGetUnpDirName");
  }
  if (out) memcpy(out, path, strlen(path) + 1);
  if (pi) ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, pi, path, nullptr));
}

int dbgpGetGuidFromHvd(dbgc *ctx, uint64_t pkgid, const char *dir, char *outpath, char *buf, int32_t *len) {
  return framed(ctx, [&] {
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    dbgpm_fname fn;
    dbgpmSetupNameGuid(ctx, &fn, pkgid, 0);
    from_hvd(ctx, &fn, dir, outpath, buf, len, 6, dbgpmCopyFileFromHvd);
  });
}

int dbgpGetConfigFromHvd(dbgc *ctx, uint64_t pkgid, uint32_t seq, const char *dir, char *outpath, char *buf,
                         int32_t *len) {
  return framed(ctx, [&] {
    dbgpmVerifyPkgFetchErr(ctx, pkgid, nullptr, nullptr);
    dbgpm_fname fn;
    dbgpmSetupNameConfig(ctx, &fn, pkgid, seq, 0);
    from_hvd(ctx, &fn, dir, outpath, buf, len, 7, dbgpmCopyFileFromHvd);
  });
}

int dbgpGetManifestFromHvd(dbgc *ctx, uint64_t pkgid, const char *dir, char *outpath, char *buf, int32_t *len,
                           uint32_t format) {
  return framed(ctx, [&] {
    dbgpm_pkgrec pkg;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
    uint32_t seq = pkg.last_sequence ? pkg.last_sequence : 1;
    uint32_t kind = dbgpmManifestFileTypeFromExt(format);
    dbgpm_fname fn;
    dbgpmSetupNameManifest(ctx, &fn, pkgid, seq, kind, 0);
    char name[DBGPM_FNAME_SIZE] = {};
    fileinfo fi;
    dbgpmGetFileName(ctx, &fn, &fi, name);
    if (outpath) snprintf(outpath, DBGPM_FNAME_SIZE, "%s", name);
    // A package never generated has no manifest yet: make it first.
    filedesc probe;
    uint32_t size = 0;
    if (dbgpmOpenZmwFile(ctx, &fn, DBGRF_OF_READ, &probe, &size))
      dbgrfcf_close_file(ctx, &probe);
    else
      dbgpfCreateManifest(ctx, pkgid, 0, nullptr, 0, 0);
    if (buf && len && *len >= 1) read_doc(ctx, &fn, buf, len, 6);
    if (dir) {
      verify_dir(ctx, dir);
      dbgpmCopyFileFromHvd(ctx, &fn, dir, outpath);
    }
  });
}

int dbgpGetMetadataFromHvd(dbgc *ctx, const char *dir, char *buf, int16_t *len) {
  return framed(ctx, [&] {
    if (buf && len && *len >= 1) {
      // The zero byte takes the last byte of the caller's buffer.
      int16_t room = int16_t(*len - 1);
      if (room > 0) dbgpmCreateTargetMetadata(ctx, buf, &room);
      buf[room] = 0;
      *len = room;
    }
    verify_dir(ctx, dir);
  });
}

int dbgpGetGuidFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                           int32_t *len) {
  return framed(ctx, [&] {
    from_package(ctx, archive, dir, outpath, buf, len, 2, DBGPM_FILE_GUID, "dbgpGetGuidFromPackage");
  });
}

int dbgpGetConfigFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                             int32_t *len) {
  return framed(ctx, [&] {
    from_package(ctx, archive, dir, outpath, buf, len, 3, DBGPM_FILE_CONFIG, "dbgpGetConfigFromPackage");
  });
}

int dbgpGetManifestFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                               int32_t *len, uint32_t format) {
  return framed(ctx, [&] {
    from_package(ctx, archive, dir, outpath, buf, len, 3, dbgpmManifestFileTypeFromExt(format),
                 "dbgpGetManifestFromPackage");
  });
}

// "metadata.xml" is taken into a private directory rather than the
// process's current one, so nothing of it is left behind.
int dbgpGetMetadataFromPackage(dbgc *ctx, const char *archive, const char *dir, char *outpath, char *buf,
                               int16_t *len) {
  return framed(ctx, [&] {
    archive_args(ctx, archive, dir);
    dbgpaPrivDir pd(ctx);
    dbgpaExtractMetadata(ctx, archive, pd.path());
    std::string file = pd.file("metadata.xml");
    if (dir) copy_into(ctx, file, dir, "metadata.xml", outpath);
    if (buf && len && *len >= 1) read_whole(ctx, file, buf, len, 6);
  });
}

}  // extern "C"
