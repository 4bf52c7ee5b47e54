// Date contexts (ldx.h): language, error callback and default format of a
// caller's dates over ldi.cpp.
#include "platform/nls/ldx.h"

#include <cstring>

extern "C" {

int32_t ldxini(ldxctx *ctx, lxglo *glo, lxlhd *lang, ldxerrcb cb, void *arg) {
  if (!ctx) return LDI_EARG;
  memset(ctx, 0, sizeof *ctx);
  ctx->glo = glo;
  ctx->lang = lang;
  ctx->errcb = cb;
  ctx->errarg = arg;
  ctx->magic = LDX_MAGIC;
  return LDI_OK;
}

int32_t ldxsto(ldxctx *ctx, const char *fmt, size_t len, void *out, size_t size) {
  if (!ctx || ctx->magic != LDX_MAGIC || !out) return LDI_EARG;
  // Only the used part of the compiled form is kept, so a buffer smaller
  // than a whole parsed format serves for short formats.
  ldifmt f;
  int32_t rc = LdiParseForOutput(ctx->glo, ctx->lang, fmt, len, &f, sizeof f);
  if (rc == LDI_OK && size_t(f.len) + 2 > size) rc = LDI_EROOM;
  if (rc != LDI_OK) {
    if (ctx->errcb) ctx->errcb(ctx->errarg, LDX_EFORMAT);
    return rc;
  }
  memcpy(out, &f, size_t(f.len) + 2);
  ctx->outfmt = static_cast<const ldifmt *>(out);
  return LDI_OK;
}

int32_t LdiInitDef(lxglo *, lxlhd *, ldidef *out) {
  if (!out) return LDI_EARG;
  out->kind = LDI_TSTZ;
  out->fprec = 6;
  out->tz = lditz{0, 0, LDI_TZ_LOCAL};
  return LDI_OK;
}

}  // extern "C"

namespace {

const char kDefaultFormat[] = "DD-MON-YY HH24:MI:SS";

int32_t fail(ldxctx *ctx, int32_t rc) {
  if (ctx && ctx->errcb) ctx->errcb(ctx->errarg, rc);
  return rc;
}

}  // namespace

extern "C" {

int32_t sldxgd(ldxctx *ctx, ldidate *out, uint8_t *jdat) {
  if (!out) return LDI_EARG;
  if (int32_t rc = sLdiGetDate(out, LDI_DATE, 0, 0)) return fail(ctx, rc);
  return jdat ? ldxite(ctx, out, jdat) : LDI_OK;
}

int32_t ldxite(ldxctx *ctx, const ldidate *in, uint8_t *jdat) {
  if (!jdat) return LDI_EARG;
  ldidate d;
  if (int32_t rc = LdiDateToLDX(nullptr, nullptr, in, &d)) return fail(ctx, rc);
  size_t n = 0;
  if (int32_t rc = LdiDateToArray(&d, jdat, LDI_JDAT_SIZE, 0, 0, &n, 0)) return fail(ctx, rc);
  return n == LDI_JDAT_SIZE ? LDI_OK : fail(ctx, LDI_EDATE);
}

int32_t ldxeti(ldxctx *ctx, const uint8_t *jdat, ldidate *out) {
  if (!jdat || !out) return LDI_EARG;
  if (int32_t rc = LdiDateFromArray(jdat, LDI_DATE, 0, 0, out, 0)) return fail(ctx, rc);
  return LDI_OK;
}

int32_t ldxstd(ldxctx *ctx, uint8_t *jdat, const uint8_t *dflt, const char *text, size_t len,
               const ldxctx *fmtctx) {
  if (!jdat || !text) return LDI_EARG;
  const ldifmt *fmt = fmtctx && fmtctx->outfmt ? fmtctx->outfmt : ctx ? ctx->outfmt : nullptr;
  ldifmt own;
  if (!fmt) {
    LdiParseForOutput(nullptr, nullptr, kDefaultFormat, sizeof kDefaultFormat - 1, &own, sizeof own);
    fmt = &own;
  }
  ldidate ref, d;
  if (dflt) {
    if (int32_t rc = ldxeti(ctx, dflt, &ref)) return rc;
    ref.hour = ref.minute = ref.second = 0;  // only the date is a default here
  }
  int32_t rc = LdiDateFromString(nullptr, nullptr, 0, text, len, fmt, LDI_DATE, nullptr, dflt ? &ref : nullptr, &d,
                                 nullptr, 0);
  if (rc) return fail(ctx, rc);
  return ldxite(ctx, &d, jdat);
}

int32_t ldxdts(ldxctx *ctx, char *out, size_t cap, const ldidate *in, const void *fmt) {
  const ldifmt *f = static_cast<const ldifmt *>(fmt);
  if (!f && ctx) f = ctx->outfmt;
  ldifmt own;
  if (!f) {
    LdiParseForOutput(nullptr, nullptr, kDefaultFormat, sizeof kDefaultFormat - 1, &own, sizeof own);
    f = &own;
  }
  size_t n = 0;
  if (int32_t rc = LdiDateToString(nullptr, nullptr, in, 0, f, out, cap, &n)) {
    fail(ctx, rc);
    return -1;
  }
  return int32_t(n);
}

int32_t ldxdtd(ldxctx *ctx, const ldidate *in, int32_t *day, int32_t *sec) {
  if (!in || !day || !sec) return LDI_EARG;
  ldidate wall, first;
  if (int32_t rc = LdiDateToLDX(nullptr, nullptr, in, &wall)) return fail(ctx, rc);
  if (int32_t rc = LdiDateConstructN(&first, -4712, 1, 1, 0, 0, 0, 0, nullptr, LDI_DATE)) return fail(ctx, rc);
  ldiinter d;
  if (int32_t rc = LdiDateDateSubtract(nullptr, nullptr, &wall, &first, &d, 0)) return fail(ctx, rc);
  *day = int32_t(d.sec / 86400 + 1);
  *sec = int32_t(d.sec % 86400);
  return LDI_OK;
}

}  // extern "C"
