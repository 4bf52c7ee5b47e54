// Interpreter output: the same text to the spool file and the terminal,
// the output stream of result displays, SPOOL, SET TERMOUT and ECHO.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

[[noreturn]] void badArg(dbgc *ctx, int pos) {
  kgesec1(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(pos));
}

// Spool first, then the terminal, as the flags say.
void emit(dbgc *ctx, const char *buf, size_t len) {
  cienv *env = cienvp;
  if (!env || !len) return;
  if ((env->flags & CIENV_SPOOL) && env->spool_file) {
    uint32_t n = uint32_t(len);
    if (!dbgrfasf_append_stream_file(ctx, &env->spool_file->fd, buf, &n)) kgerse(ctx->gp);
  }
  if (env->flags & CIENV_TERMOUT) {
    uint32_t n = uint32_t(len);
    if (!dbgrfsf_standard_fileio(ctx, 1, const_cast<char *>(buf), &n)) kgerse(ctx->gp);
  }
}

// Formats into an 8096-byte buffer; longer text is cut, never written past it.
size_t format(char *buf, const char *fmt, va_list ap) {
  int n = vsnprintf(buf, DBGVCI_OUTBUF, fmt, ap);
  if (n < 0) return 0;
  return size_t(n) >= DBGVCI_OUTBUF ? DBGVCI_OUTBUF - 1 : size_t(n);
}

// A formatted output call: none without a context; a format is required.
bool usable(dbgc *ctx, const char *fmt) {
  if (!ctx) return false;
  if (!fmt) badArg(ctx, 2);
  return true;
}

// Formats and writes the text; the written length. Without a running
// interpreter (components' own tests) the text is only counted, or with
// to_trace goes where it went before the interpreter existed: the trace
// output.
int vout(dbgc *ctx, bool to_trace, const char *fmt, va_list ap) {
  char buf[DBGVCI_OUTBUF];
  size_t n = format(buf, fmt, ap);
  if (!cienvp) return to_trace ? dbgc_trcprintf(ctx, "%s", buf) : int(n);
  emit(ctx, buf, n);
  return int(n);
}

void writeOutputFile(dbgc *ctx, const void *data, uint32_t len, bool internal) {
  cienv *env = cienvp;
  auto *of = static_cast<dbgvcis_outfile *>(env->output_file);
  env->flags &= ~CIENV_OUTPUT_FILE_PENDING;
  const char *p = static_cast<const char *>(data);
  while (len) {
    ssize_t n = of && of->fd >= 0 ? ::write(of->fd, p, len) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (internal) kgesin(ctx->gp, dbgc_fac(ctx), "dbgvcis_ostream_write_2", 0);
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgvcis_ostream_write_1", 0);
    }
    p += n;
    len -= uint32_t(n);
  }
}

int ostreamType(kgsmp *, kghsrs_stream *) { return DBGVCI_OSTREAM_TYPE; }
int ostreamSeek(kgsmp *, kghsrs_stream *, int32_t, int) { return 0; }
uint32_t ostreamBufsize(kgsmp *, kghsrs_stream *) { return uint32_t(-1); }
int ostreamMark(kgsmp *, kghsrs_stream *, uint64_t *) { return 0; }
int ostreamRelease(kgsmp *, kghsrs_stream *, uint64_t) { return 0; }
int ostreamJump(kgsmp *, kghsrs_stream *, uint64_t) { return 0; }

}  // namespace

extern "C" {

int dbgvcis_ostream_write(kgsmp *gp, kghsrs_stream *, uint32_t *count, const void *data);
int dbgvcis_ostream_flush(kgsmp *gp, kghsrs_stream *, int);

const kghsrs_cbk dbgvcis_ostream_cbk = {
    ostreamType,         kghsrsnull_read,      kghsrsnull_readcbk,  kghsrsnull_readinto,
    dbgvcis_ostream_write, kghsrsnull_writecbk, kghsrsnull_writefrom, kghsrsnull_getptr,
    ostreamSeek,         dbgvcis_ostream_flush, kghsrsnull_close,    ostreamBufsize,
    ostreamMark,         ostreamRelease,       ostreamJump,
};

int dbgvciso_output(dbgc *ctx, const char *fmt, ...) {
  if (!usable(ctx, fmt)) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vout(ctx, true, fmt, ap);
  va_end(ap);
  return n;
}

void dbgvcisob_output_buf(dbgc *ctx, const char *buf, size_t len) {
  if (!ctx) return;
  if (!buf) badArg(ctx, 2);
  emit(ctx, buf, len);
}

size_t dbgvcis_error_text(dbgc *ctx, char *out, size_t size) {
  // The repository's scans stop on the interrupt key with the error of a
  // stopped scan, which tells of the test setting that stops one too: when
  // the user pressed the key, the report says so instead.
  constexpr int32_t kErrScanStopped = 48223;
  if (dbgvci_user_interrupt_pending() && kgeiserr(ctx->gp, kErrScanStopped) &&
      kgegec(ctx->gp, 1) != DBGVCI_ERR_INTERRUPT) {
    kgeres_where(ctx->gp, "dbgvcis_error_text_intr");
    kgerec0(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_INTERRUPT);
  }
  char text[DBGVCI_ERRBUF + 1];
  size_t n = kgebem(ctx->gp, 1, text, DBGVCI_ERRBUF);
  if (n > DBGVCI_ERRBUF) n = DBGVCI_ERRBUF;
  text[n] = '\0';
  return dbgvu_shown_text(text, n, out, size);
}

void dbgvcis_print_err(dbgc *ctx, uint32_t, uint32_t) {
  // Escaped control bytes take four characters each.
  char text[4 * DBGVCI_ERRBUF + 1];
  size_t n = dbgvcis_error_text(ctx, text, sizeof text);
  kgeres_where(ctx->gp, "dbgvcis_print_err");
  // The message lines end in a newline each; one more ends the report.
  while (n && text[n - 1] == '\n') text[--n] = '\0';
  dbgvciso_output(ctx, "%s\n", text);
}

int dbgvcis_debug_outcbf(kgsmp *gp, const char *fmt, ...) {
  dbgc *ctx = gp ? gp->dbgc_ : nullptr;
  if (!usable(ctx, fmt)) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vout(ctx, false, fmt, ap);
  va_end(ap);
  return n;
}

int dbgvcis_debug_outcbfN(kgsmp *gp, const char *fmt, int32_t count, ...) {
  dbgc *ctx = gp ? gp->dbgc_ : nullptr;
  if (!ctx || !cienvp) return 0;
  if (!fmt) badArg(ctx, 2);
  char buf[1024];
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  va_end(ap);
  size_t len = std::strlen(buf);
  emit(ctx, buf, len);
  return n < 0 ? int(len) : n;
}

void dbgvcis_ostream_init(dbgc *ctx) {
  cienv *env = cienvp;
  if (env->flags & CIENV_OSTREAM_OPEN) dbgvcis_ostream_term(ctx);
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvcis_ostream), 1, "dbgvcis_ostream_init_1");
  auto *os = static_cast<dbgvcis_ostream *>(p);
  os->hdr.prov = 0;
  os->hdr.cbk = &dbgvcis_ostream_cbk;
  os->size = DBGVCI_OSTREAM_BUF;
  os->zero = 0;
  env->ostream = os;
  dbgvuma_memory_alloc(ctx, &p, sizeof(kghsscStreamCache), 1, "dbgvcis_ostream_init_2");
  env->ostream_cache = static_cast<kghsscStreamCache *>(p);
  kghsscInitStreamCache(ctx->gp, env->ostream_cache, &os->hdr, os->buf, DBGVCI_OSTREAM_BUF,
                        KGHSSC_F_WRITE);
  env->flags |= CIENV_OSTREAM_OPEN;
}

int dbgvcis_ostream_term(dbgc *ctx) {
  cienv *env = cienvp;
  if (!env || !(env->flags & CIENV_OSTREAM_OPEN)) return 0;
  env->flags &= ~CIENV_OSTREAM_OPEN;
  kghssc_flush(ctx->gp, &env->ostream_cache->hdr, 0);
  dbgvumf_memory_free(ctx, env->ostream_cache, "dbgvcis_ostream_term_2");
  dbgvumf_memory_free(ctx, env->ostream, "dbgvcis_ostream_term_1");
  env->ostream_cache = nullptr;
  env->ostream = nullptr;
  return 0;
}

int dbgvcis_ostream_write(kgsmp *gp, kghsrs_stream *, uint32_t *count, const void *data) {
  dbgc *ctx = gp->dbgc_;
  cienv *env = cienvp;
  if (!env || !count || !*count) return 0;
  if (env->flags & CIENV_OUTPUT_FILE)
    writeOutputFile(ctx, data, *count, true);
  else
    dbgvcisob_output_buf(ctx, static_cast<const char *>(data), *count);
  return 0;
}

// The cache hands every buffered byte to the write operation when it
// flushes, so nothing is left here to write twice.
int dbgvcis_ostream_flush(kgsmp *, kghsrs_stream *, int) { return 0; }

const char *dbgvcisgsf_get_spool_fname(dbgvgstmt *stmt) { return dbgvggf_get_fname(stmt, 0); }

void dbgvciss_spool_status(dbgc *ctx, dbgvgstmt *) {
  cienv *env = cienvp;
  if ((env->flags & CIENV_SPOOL) && env->spool_file) {
    char name[DBGRF_FULLNAME_LEN + 2];
    if (!dbgrfgff_get_fileinfo_filename(ctx, &env->spool_file->loc.file, name, sizeof name)) kgerse(ctx->gp);
    dbgvciso_output(ctx, "Current spooling to %s\n", name);
  } else {
    dbgvciso_output(ctx, "Not spooling\n");
  }
}

void dbgvciss_spool(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  if (env->flags & CIENV_SPOOL) return dbgvciss_spool_status(ctx, stmt);
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    const char *name = dbgvcisgsf_get_spool_fname(stmt);
    if (!name) badArg(ctx, 2);
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvcis_spool), 1, "spool file");
    env->spool_file = static_cast<dbgvcis_spool *>(p);
    dbgrfifd_init_filedesc(ctx, &env->spool_file->fd);
    if (!dbgrfcsf_convert_string_fileloc(ctx, name, 10, &env->spool_file->loc)) kgerse(gp);
    bool append = stmt->pctx_dbgvgstmt.cmd_dbgvpctx.opt2_dbgvpcmd & DBGVP_O2_APPEND;
    uint32_t mode = append ? 0x200a : 0x2088;
    if (!dbgrfosf_open_stream_file(ctx, &env->spool_file->loc, mode, &env->spool_file->fd)) kgerse(gp);
    env->flags |= CIENV_SPOOL;
  }, [&](int) { kgekeep(gp); });
  if (!err) return;
  if (env->spool_file) {
    dbgvumf_memory_free(ctx, env->spool_file, "spool file");
    env->spool_file = nullptr;
  }
  // Named as the user wrote it: a path refused before it was resolved has
  // no other name.
  const char *name = dbgvcisgsf_get_spool_fname(stmt);
  kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_SPOOL, KGE_STR(name ? name : ""));
}

void dbgvcisso_spool_off(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  if (!(env->flags & CIENV_SPOOL)) return dbgvciss_spool_status(ctx, stmt);
  env->flags &= ~CIENV_SPOOL;
  dbgvcis_spool *sp = env->spool_file;
  env->spool_file = nullptr;
  int ok = dbgrfcf_close_file(ctx, &sp->fd);
  dbgvumf_memory_free(ctx, sp, "DBGVCISSO: spool file");
  if (!ok) kgerse(ctx->gp);
}

void dbgvcisso_setterm_on(void) {
  if (cienvp) cienvp->flags |= CIENV_TERMOUT;
}

void dbgvcisso_setterm_off(void) {
  if (cienvp) cienvp->flags &= ~CIENV_TERMOUT;
}

void dbgvcise_echo(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  if ((c.opt1_dbgvpcmd & DBGVP_O1_ECHO) && c.echo_dbgvpcmd) dbgvciso_output(ctx, "%s\n", c.echo_dbgvpcmd);
}

}  // extern "C"
