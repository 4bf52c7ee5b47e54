// The interpreter's DML executor.
#include "diag/repository/dbgrdm.h"

#include <strings.h>

#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrf.h"
#include "diag/repository/dbgrfr.h"
#include "diag/repository/dbgrmf.h"
#include "kernel/kge.h"
#include "platform/nls/lx.h"

namespace {

kgefa *fac(dbgc *ctx) { return dbgc_fac(ctx); }

[[noreturn]] void bad_value(dbgc *ctx, const char *fname, uint32_t type, const char *text) {
  kgesec3(ctx->gp, fac(ctx), DBGRDM_ERR_VALUE, KGE_STR(fname), KGE_NUM(type), KGE_STR(text));
}

// A whole decimal integer: an optional sign (only when negative values are
// allowed), digits and nothing else, within [lo, hi].
bool whole(const char *t, bool sign, int64_t lo, uint64_t hi, uint64_t *mag, bool *neg) {
  *neg = false;
  if (sign && (*t == '-' || *t == '+')) *neg = *t++ == '-';
  if (!*t) return false;
  uint64_t v = 0;
  for (; *t; ++t) {
    if (*t < '0' || *t > '9') return false;
    uint32_t d = uint32_t(*t - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *mag = v;
  if (*neg) return v <= uint64_t(-(lo + 1)) + 1;
  return v <= hi;
}

}  // namespace

extern "C" {

int dbgrdm_is_null(const char *text) { return text && strcasecmp(text, "NULL") == 0; }

void dbgrdm_convert(dbgc *ctx, const char *fname, uint32_t type, uint32_t size, uint32_t notnull,
                    const char *text, void *out, uint16_t *len, const ldidate *now) {
  if (dbgrdm_is_null(text)) {
    if (notnull) kgesec1(ctx->gp, fac(ctx), DBGRDM_ERR_NOTNULL, KGE_STR(fname));
    *len = 0;
    return;
  }
  uint64_t mag;
  bool neg;
  switch (type) {
    case DBGRM_T_UB8:
    case DBGRM_T_SEQ:
      if (!whole(text, false, 0, UINT64_MAX, &mag, &neg)) bad_value(ctx, fname, type, text);
      memcpy(out, &mag, 8);
      *len = 8;
      return;
    case DBGRM_T_SB8: {
      if (!whole(text, true, INT64_MIN, INT64_MAX, &mag, &neg)) bad_value(ctx, fname, type, text);
      int64_t v = neg ? int64_t(0 - mag) : int64_t(mag);
      memcpy(out, &v, 8);
      *len = 8;
      return;
    }
    case DBGRM_T_UB4: {
      if (!whole(text, false, 0, UINT32_MAX, &mag, &neg)) bad_value(ctx, fname, type, text);
      uint32_t v = uint32_t(mag);
      memcpy(out, &v, 4);
      *len = 4;
      return;
    }
    case DBGRM_T_SB4: {
      if (!whole(text, true, INT32_MIN, INT32_MAX, &mag, &neg)) bad_value(ctx, fname, type, text);
      int32_t v = neg ? int32_t(int64_t(0) - int64_t(mag)) : int32_t(mag);
      memcpy(out, &v, 4);
      *len = 4;
      return;
    }
    case DBGRM_T_JTIM: {
      if (strcasecmp(text, "SYSTIMESTAMP") == 0) {
        *len = DBGRDM_LEN_SYSTIME;
        return;
      }
      if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
      if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
      auto *glo = static_cast<lxglo *>(ctx->nls.glo);
      auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
      lditz tz{};
      ldidate d{};
      int32_t rc = LdiDateExtractTZ(glo, lang, now, &tz);
      if (!rc)
        rc = LdiDateFromString(glo, lang, 0, text, strlen(text),
                               static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), LDI_TSTZ, &tz,
                               now, &d, ctx->nls.datectx, 0);
      if (rc) bad_value(ctx, fname, type, text);
      memcpy(out, &d, sizeof d);
      *len = sizeof d;
      return;
    }
    case DBGRM_T_TEXT: {
      size_t n = strlen(text);
      uint32_t most = size ? size - 1 : 0;
      if (n > most) kgesec2(ctx->gp, fac(ctx), DBGRDM_ERR_TOOLONG, KGE_STR(fname), KGE_NUM(most));
      memcpy(out, text, n);
      *len = uint16_t(n);
      return;
    }
    case DBGRM_T_BFILE: {
      if (strlen(text) > DBGRF_PATHTEXT_LEN) bad_value(ctx, fname, type, text);
      filehdl fh;
      dbgrfifh_init_filehdl(ctx, &fh);
      if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fh.location.path, text, nullptr)) kgerse(ctx->gp);
      memcpy(out, &fh, sizeof fh);
      *len = 808;
      return;
    }
    default:
      // No conversion for this type: refused rather than stored as NULL.
      bad_value(ctx, fname, type, text);
  }
}

}  // extern "C"
