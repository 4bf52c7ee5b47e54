// Packaging store: dates as packaging prints and stores them (an interval
// of seconds, a timestamp as text in the context's or a given format, a
// timestamp on the interpreter output).
#include "diag/package/dbgpm.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgv_up.h"
#include "diag/package/dbgpmi.h"
#include "kernel/kgapi.h"

#pragma weak dbgvciso_output

using namespace dbgpmi;

extern "C" {

// ------------------------------------------------------------------ dates

void dbgpmGetIntervalFromSeconds(dbgc *ctx, ldiinter *out, uint32_t seconds) {
  interval(ctx, seconds, LDIU_SECOND, out, "dbgpmGetIntervalFromSeconds_1");
}

}  // extern "C"

namespace dbgpmi {

void interval(dbgc *ctx, uint32_t value, int32_t unit, ldiinter *out, const char *tag) {
  char num[16];
  int n = snprintf(num, sizeof num, "%u", value);
  if (int32_t rc = LdiInterFromString(num, size_t(n), unit, out)) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(rc));
}

constexpr const char *kDefaultDateFmt = "YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM";

// The timestamp as text in buf (65 bytes); the library's status or 0.
int32_t date_text(dbgc *ctx, const ldidate *d, const char *fmt, char *buf, size_t *n, const char **tag) {
  auto *glo = static_cast<lxglo *>(ctx->nls.glo);
  auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
  ldifmt pf;
  // The context's parsed trace format, unless the caller names one.
  if (!fmt && !ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  const ldifmt *use = fmt ? nullptr : static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]);
  if (!use) {
    const char *text = fmt ? fmt : kDefaultDateFmt;
    if (int32_t rc = LdiParseForOutput(glo, lang, text, strlen(text), &pf, sizeof pf)) {
      *tag = "dbgpmDateToStrInt_1";
      return rc;
    }
    use = &pf;
  }
  *tag = "dbgpmDateToStrInt_3";
  return LdiDateToString(glo, lang, d, 9, use, buf, 65, n);
}

}  // namespace dbgpmi

extern "C" {

uint32_t dbgpmDateToStrInt(dbgc *ctx, const ldidate *d, char *buf, uint32_t *len, const char *fmt) {
  char text[65];
  size_t n = 0;
  const char *tag = nullptr;
  if (int32_t rc = date_text(ctx, d, fmt, text, &n, &tag)) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(rc));
  if (n + 1 > *len) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmDateToStrInt_4", 2, KGE_NUM(n), KGE_NUM(*len));
  memcpy(buf, text, n);
  buf[n] = 0;
  *len = uint32_t(n);
  return uint32_t(n);
}

void dbgpmDumpLdiTime(dbgc *ctx, const ldidate *d) {
  char text[65];
  size_t n = 0;
  const char *tag = nullptr;
  int32_t rc = date_text(ctx, d, nullptr, text, &n, &tag);
  if (!dbgvciso_output) return;
  if (rc)
    dbgvciso_output(ctx, "Debug: dbgpmDumpLdiTime error = %d\n", rc);
  else
    dbgvciso_output(ctx, "'%s'\n", text);
}

}  // extern "C"
