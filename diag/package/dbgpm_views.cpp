// Packaging store: the callbacks of the packaging views' functions (a
// file reference as text, a file's size and time by reference or path,
// the full and incremental size of an incident in a package).
#include "diag/package/dbgpm.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpa.h"
#include "diag/package/dbgpmi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

using namespace dbgpmi;

// ------------------------------------------------------- view functions

namespace {

// A zero length stands for null; the data bytes are left as they were.
void set_null(dbgripafreq *req) { req->result->len = 0; }

// Validation sees only the argument count: one column, or two.
bool validate(dbgc *ctx, dbgripafreq *req, uint16_t argc) {
  // True tells the callback to return at once: the request was a validation, has another mode than
  // compute, or has no result to fill. Callbacks therefore call this before they touch args or
  // result.
  if (req->mode == DBGRIPAF_VALIDATE) {
    if (req->argc != argc) kgesec0(gp(ctx), dbgc_fac(ctx), int32_t(req->errnum));
    return true;
  }
  return req->mode != DBGRIPAF_COMPUTE || !req->result;
}

// A file reference argument: the handle itself, or its stored text.
bool bfile_arg(dbgc *ctx, const dbgripafel *a, fileloc *fl) {
  // A missing or empty argument gives false, so callbacks can pass args[0] unchecked and answer
  // null.
  if (!a || !a->data || a->len <= 0) return false;
  // The length decides the form: sizeof(fileloc) bytes or more are taken as the binary location,
  // anything shorter as text, which is zero-ended in a local buffer before it is converted.
  if (size_t(a->len) >= sizeof(fileloc)) {
    memcpy(fl, a->data, sizeof *fl);
  } else {
    char text[DBGPM_PATH_SIZE + 16];
    size_t n = size_t(a->len) < sizeof text - 1 ? size_t(a->len) : sizeof text - 1;
    memcpy(text, a->data, n);
    text[n] = 0;
    filehdl fh;
    ok(ctx, dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fh, text));
    *fl = fh.location;
  }
  // A zero first word is an empty reference.
  uint32_t first;
  memcpy(&first, fl, sizeof first);
  return first != 0;
}

bool path_arg(dbgc *ctx, const dbgripafel *a, fileloc *fl) {
  if (!a || !a->data || a->len <= 0) return false;
  char text[DBGPM_PATH_SIZE];
  // Keeps one byte for the zero, so a longer path is cut to DBGPM_PATH_SIZE - 1 bytes.
  size_t n = size_t(a->len) < sizeof text - 1 ? size_t(a->len) : sizeof text - 1;
  memcpy(text, a->data, n);
  text[n] = 0;
  if (!text[0]) return false;
  bool got = false;
  // An error raised by the conversion is caught here and got stays false, so the callback answers
  // null instead of failing.
  if (dbgc_protect(ctx, [&] { got = dbgrfcsf_convert_string_fileloc(ctx, text, 0, fl) != 0; }))
    kgeres_where(gp(ctx), "dbgpmVIPF");
  return got;
}

void size_of(dbgc *ctx, dbgripafreq *req, const fileloc *fl) {
  uint64_t size = 0;
  bool got = false;
  if (dbgc_protect(ctx, [&] { got = dbgrffs_file_size(ctx, fl, &size, 0) != 0; })) kgeres_where(gp(ctx), "dbgpmVIPF");
  if (!got) return set_null(req);
  memcpy(req->result->data, &size, sizeof size);
  req->result->len = sizeof size;
}

// The status-change time as text in the context's date format.
void time_of(dbgc *ctx, dbgripafreq *req, const fileloc *fl) {
  ldidate d;
  bool got = false;
  // Only the look-up is protected; an error raised by the date formatting below reaches the
  // caller.
  if (dbgc_protect(ctx, [&] { got = dbgrfgft_get_file_time(ctx, fl, &d, 1) != 0; })) kgeres_where(gp(ctx), "dbgpmVIPF");
  if (!got) return set_null(req);
  char text[101];
  // len goes in as the buffer's size and comes back as the text's length without the closing zero,
  // hence the len + 1 bytes copied below.
  uint32_t len = sizeof text;
  dbgpmDateToStrInt(ctx, &d, text, &len, nullptr);
  memcpy(req->result->data, text, len + 1);
  req->result->len = int16_t(len);
}

void pkg_size(dbgc *ctx, dbgripafreq *req, uint32_t mode) {
  if (validate(ctx, req, 2)) return;
  uint64_t iid, pkgid;
  // The incident id comes first and the package id second. Each must be exactly 8 bytes wide, or
  // the copies below would not match the argument; otherwise the answer is null.
  if (!req->args[0] || !req->args[1] || req->args[0]->len != 8 || req->args[1]->len != 8) return set_null(req);
  memcpy(&iid, req->args[0]->data, 8);
  memcpy(&pkgid, req->args[1]->data, 8);
  uint64_t size = 0;
  dbgpaGetPhysicalPackageSize(ctx, pkgid, mode, &iid, &size, 1, nullptr);
  memcpy(req->result->data, &size, sizeof size);
  req->result->len = sizeof size;
}

}  // namespace

extern "C" {

void dbgpmVIPFBfileStrCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!bfile_arg(ctx, req->args[0], &fl)) return set_null(req);
  char text[DBGPM_PATH_SIZE];
  // ok stands outside any protection here, so a failed path look-up is not turned into null as a
  // failed size or time look-up is.
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, text, 445, DBGRF_FORM_PHYS, 0, DBGRF_RF_STORED));
  size_t n = strlen(text);
  memcpy(req->result->data, text, n + 1);
  req->result->len = int16_t(n);
}

void dbgpmVIPFBfileSzCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!bfile_arg(ctx, req->args[0], &fl)) return set_null(req);
  size_of(ctx, req, &fl);
}

void dbgpmVIPFBfileTsCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!bfile_arg(ctx, req->args[0], &fl)) return set_null(req);
  time_of(ctx, req, &fl);
}

void dbgpmVIPFFileSzCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!path_arg(ctx, req->args[0], &fl)) return set_null(req);
  size_of(ctx, req, &fl);
}

// Shares the whole path of dbgpmVIPFFileSzCbf, so a change there changes this answer too.
void dbgpmVPHFSPackageHistoryFileSizeCbf(dbgc *ctx, dbgripafreq *req) { dbgpmVIPFFileSzCbf(ctx, req); }

void dbgpmVIPFFileTsCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!path_arg(ctx, req->args[0], &fl)) return set_null(req);
  time_of(ctx, req, &fl);
}

// This callback and the next differ only in the mode handed to pkg_size: 0 here, 1 for the
// incremental size.
void dbgpmFSFullSzDetailCbf(dbgc *ctx, dbgripafreq *req) { pkg_size(ctx, req, 0); }
void dbgpmISIncrementalSzDetailCbf(dbgc *ctx, dbgripafreq *req) { pkg_size(ctx, req, 1); }

}  // extern "C"
