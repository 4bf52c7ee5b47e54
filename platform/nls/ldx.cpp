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
