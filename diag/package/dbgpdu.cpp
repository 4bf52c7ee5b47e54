// Interpreter routines of unpacking and of the package documents: UNPACK
// FILE and UNPACK PACKAGE, the unpack log printed, and the documents
// printed through one display routine.
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgv_up.h"
#include "diag/package/dbgpd.h"
#include "diag/package/dbgpdoc.h"
#include "diag/package/dbgpu.h"
#include "kernel/kgapi.h"

#pragma weak dbgvciso_output

namespace {

using dbgcfr::gp;

// dbgvciso_output is a weak symbol, so its address is null in a program that does not link it. The
// test then drops the output, and the routines below still run to their end.
template <class... A>
void out(dbgc *ctx, const char *fmt, A... a) {
  if (dbgvciso_output) dbgvciso_output(ctx, fmt, a...);
}

// A zeroed buffer of the heap stack for one printed document.
template <class F>
void with_buffer(dbgc *ctx, size_t size, F &&body) {
  char *buf = static_cast<char *>(kghstack_alloc(gp(ctx), size, "dbgpd"));
  memset(buf, 0, size);
  // The body runs protected so that the buffer goes back to the heap stack before an error is
  // raised again. Raising straight from the body would skip the free.
  int err = dbgc_protect(ctx, [&] { body(buf); });
  kghstack_free(gp(ctx), buf);
  if (err) kgerse(gp(ctx));
}

// The buffer's whole size goes to the operation, which keeps the zero
// byte inside it; a document that does not fit is reported by its length.
template <class L, class Op>
void print_doc(dbgc *ctx, size_t size, Op &&op) {
  with_buffer(ctx, size, [&](char *buf) {
    // The length goes in as the capacity and comes back as the document's length, so it must be
    // read again after the call.
    L len = L(size);
    int32_t before = kgetop(gp(ctx));
    if (!op(buf, &len)) {
      // Just one failure is absorbed: DBGP_ERR_TOO_MANY with a length of at least the buffer's
      // size. Its errors are dropped back to the earlier depth, and the display routine then
      // reports the two sizes. Other failures go on to the caller.
      if (kgegec(gp(ctx), 1) != DBGP_ERR_TOO_MANY || size_t(len) < size) kgerse(gp(ctx));
      kge::drop_to(gp(ctx), before);
    }
    dbgpdDisplayFileBuffer(ctx, buf, len, int32_t(size));
  });
}

template <class Op>
void print32(dbgc *ctx, size_t size, Op &&op) {
  print_doc<int32_t>(ctx, size, op);
}

// The metadata getters take a 16-bit length, so the size passed here must fit in int16_t; 1001
// does, the manifest's 4194305 would not.
template <class Op>
void print16(dbgc *ctx, size_t size, Op &&op) {
  print_doc<int16_t>(ctx, size, op);
}

// lstat does not follow a symbolic link, so a link fails the regular-file test even when its
// target is a readable archive.
bool readable_file(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

}  // namespace

extern "C" {

// A length above the size means the text is not complete, so the sizes are printed instead: size
// 33 and length 40 give "Buffer too small (33/40)".
void dbgpdDisplayFileBuffer(dbgc *ctx, const char *text, int32_t len, int32_t size) {
  if (size < len) {
    out(ctx, "Buffer too small (%d/%d)\n", size, len);
    return;
  }
  static const char rule[] = "----------------------------------------------------------";
  static_assert(sizeof rule == 59);
  out(ctx, "%s\n", rule);
  // The text is passed as arguments and never as the format, so a percent sign in a document
  // prints as itself.
  for (int32_t i = 0; i < len; ++i) out(ctx, "%c", text[i]);
  out(ctx, "\n");
  out(ctx, "%s\n", rule);
}

void dbgpdGetManifestFile(dbgc *ctx, const char *archive) {
  print32(ctx, 4194305, [&](char *b, int32_t *l) {
    return dbgpGetManifestFromPackage(ctx, archive, nullptr, nullptr, b, l, 0);
  });
}

void dbgpdGetManifestHvd(dbgc *ctx, uint64_t pkgid) {
  print32(ctx, 4194305, [&](char *b, int32_t *l) {
    return dbgpGetManifestFromHvd(ctx, pkgid, nullptr, nullptr, b, l, 2);
  });
}

void dbgpdGetMetadataFile(dbgc *ctx, const char *archive) {
  print16(ctx, 1001, [&](char *b, int16_t *l) {
    return dbgpGetMetadataFromPackage(ctx, archive, nullptr, nullptr, b, l);
  });
}

void dbgpdGetMetadataHvd(dbgc *ctx) {
  print16(ctx, 1001, [&](char *b, int16_t *l) { return dbgpGetMetadataFromHvd(ctx, nullptr, b, l); });
}

void dbgpdGetConfigHvd(dbgc *ctx, uint64_t pkgid, uint32_t seq) {
  print32(ctx, 4194305, [&](char *b, int32_t *l) {
    return dbgpGetConfigFromHvd(ctx, pkgid, seq, nullptr, nullptr, b, l);
  });
}

void dbgpdGetConfigFile(dbgc *ctx, const char *archive) {
  print32(ctx, 8388609, [&](char *b, int32_t *l) {
    return dbgpGetConfigFromPackage(ctx, archive, nullptr, nullptr, b, l);
  });
}

void dbgpdGetGuidHvd(dbgc *ctx, uint64_t pkgid) {
  print32(ctx, 33, [&](char *b, int32_t *l) { return dbgpGetGuidFromHvd(ctx, pkgid, nullptr, nullptr, b, l); });
}

void dbgpdGetGuidFile(dbgc *ctx, const char *archive) {
  print32(ctx, 33, [&](char *b, int32_t *l) {
    return dbgpGetGuidFromPackage(ctx, archive, nullptr, nullptr, b, l);
  });
}

// The path is the first argument of the newest error, so this must run before the caller drops the
// errors. With no error, or an argument that is not text, nothing is printed.
void dbgpdReadWarningFile(dbgc *ctx) {
  int32_t top = kgetop(gp(ctx));
  if (top <= 0) return;
  int32_t type = 0;
  uint64_t value = 0;
  const char *text = nullptr;
  if (!kgegep(gp(ctx), 1, 1, &type, &value, &text) || type != 1 || !text) return;
  char path[DBGPM_PATH_SIZE];
  // The argument comes with its length, so it is cut to the buffer and given its own zero byte.
  size_t n = value < DBGPM_PATH_SIZE - 1 ? size_t(value) : DBGPM_PATH_SIZE - 1;
  memcpy(path, text, n);
  path[n] = 0;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; the log is
  // then left out without an error.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char piece[513];
  for (;;) {
    ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // The piece has no zero byte of its own; the precision keeps the print within the bytes read.
    out(ctx, "%.*s", int(got), piece);
  }
  out(ctx, "\n");
  close(fd);
}

void dbgpdUnpackFile(dbgc *ctx, const char *archive, const char *dir, uint32_t force) {
  out(ctx, "Unpacking file %s into ", archive ? archive : "");
  if (dir)
    out(ctx, "target %s", dir);
  else
    out(ctx, "current working directory");
  if (force) out(ctx, " with force option");
  out(ctx, "\n");
  int32_t mark = kgetop(gp(ctx));
  int err = dbgc_protect(ctx, [&] {
    // A zero return is turned into a raised error, so both ways of failing arrive in err.
    if (!dbgpUnpackPackage(ctx, archive, dir, force)) kgerse(gp(ctx));
  });
  if (!err) return;
  // DBGP_ERR_UNPACK_WARN counts as a finished unpack: its message and log are printed, then the
  // stack returns to its depth at the start and the caller sees success.
  if (kgetop(gp(ctx)) > 0 && kgegec(gp(ctx), 1) == DBGP_ERR_UNPACK_WARN) {
    char msg[512];
    size_t n = kgebse(gp(ctx), kgetop(gp(ctx)) - 1, msg, sizeof msg);
    if (n >= sizeof msg) n = strnlen(msg, sizeof msg - 1);
    out(ctx, "%.*s\n", int(n), msg);
    dbgpdReadWarningFile(ctx);
    kge::drop_to(gp(ctx), mark);
    return;
  }
  kgerse(gp(ctx));
}

// Archives are taken from the current directory in number order, name_COM_1.zip before
// name_INC_1.zip, then number 2 and so on. The first number with neither file ends the loop, so
// with 1 and 3 present, 3 is not reached. An error from one unpack ends the run.
uint32_t dbgpdUnpackPackage(dbgc *ctx, const char *name, const char *dir, uint32_t force) {
  for (uint32_t n = 1;; ++n) {
    char file[DBGPM_PATH_SIZE] = {};
    bool found = false;
    for (const char *mode : {"COM", "INC"}) {
      char base[65];
      int w = snprintf(base, sizeof base, "%s_%s_%u.zip", name ? name : "", mode, n);
      // snprintf returns the length the full name needs, so a name that would be cut is passed
      // over instead of being looked up in short form.
      if (w < 0 || w >= int(sizeof base)) continue;
      // The directory is fetched anew for each candidate because the previous try appended its
      // file name to this buffer.
      if (!getcwd(file, sizeof file)) return 0;
      size_t used = strlen(file);
      if (used + 1 + strlen(base) >= sizeof file) continue;
      snprintf(file + used, sizeof file - used, "/%s", base);
      if (readable_file(file)) {
        found = true;
        break;
      }
    }
    if (!found) return 0;
    dbgpdUnpackFile(ctx, file, dir, force);
  }
}

}  // extern "C"
