// Problem-key impacts: the impacts a library declares for a problem key,
// looked up by the key's text.
#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgemd.h"
#include "kernel/kgapi.h"

extern "C" {

// Resolves a problem key's text to its declared row and hands out the impacts: four fixed ones in
// slots 0 to 3 and one worked out by the row's callback in slot 4.
int dbgepkiGetImpacts(dbgc *ctx, const char *pkey, dbgex_errdesc *desc, uint32_t *impacts) {
  if (!ctx || !pkey) return 0;
  uint32_t gid = dbgfcsNameToGid(ctx, DBGF_KIND_PKIMP, nullptr, pkey);
  if (!gid) return 0;
  auto *row = static_cast<const PKImpDef *>(dbgfcsIlcsGetDef(ctx, gid));
  // A gid found by name must have a row, so a missing one is an internal error, not an answer of
  // 0.
  if (!row) kgesin(ctx->gp, dbgc_fac(ctx), "dbgepkiGetImpacts:nulldef", 1, KGE_HEX(gid));
  if (impacts) {
    for (int i = 0; i < 4; ++i) impacts[i] = row->impacts[i];
    // The callback works on the error descriptor; without either of them slot 4 becomes 0, which
    // dbgemdIsIncImpact never matches.
    impacts[4] = row->impact && desc ? row->impact(desc) : 0;
  }
  return 1;
}

int dbgepkiDumpDef(dbgc *ctx, const void *row) {
  auto *r = static_cast<const PKImpDef *>(row);
  if (!r) return dbgc_trcprintf(ctx, "ProblemKey Impacts (NULL)\n");
  return dbgc_trcprintf(ctx,
                        "ProblemKey Impacts: %s { flg=%lX, Cbf=%p, Imp1=%lX, Imp2=%lX, Imp3=%lX,        Imp4=%lX }\n",
                        r->probkey ? r->probkey : "", (unsigned long)r->flags, reinterpret_cast<void *>(r->impact),
                        (unsigned long)r->impacts[0], (unsigned long)r->impacts[1], (unsigned long)r->impacts[2],
                        (unsigned long)r->impacts[3]);
}

}  // extern "C"
