// Package deletion and the packaging row of the repository's retention
// purge: packages are marked purged first, then every marked package is
// deleted (directory, then its rows).
#include <cstring>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpm.h"
#include "diag/package/dbgpmi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgruapi.h"
#include "diag/repository/upkeep/dbgru_up.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

using dbgcfr::gp;
using dbgcfr::ok;

// Marked or deleted in groups of at most this many ids, which is also the length of the id arrays
// on the stack below.
constexpr uint16_t kBatch = 100;
// Set by dbgpmSetPurged and looked for by dbgpmCleanupPurgedPackages, so both have to use the same
// bit.
constexpr uint32_t kPurgedFlag = 0x4;
constexpr uint32_t kUploaded = 6;
// The parameter id of PURGE_ENABLED in dbgpConfDeft.
constexpr uint32_t kPurgeEnabled = 7;


}  // namespace

extern "C" {

// The subdirectory of each package is worked out from its id and removed with all it holds.
// dbgpmDeletePkgCascade calls this before it touches a row, so a run that ends here leaves the
// package row in place and can be repeated.
void dbgpmDeletePkgDir(dbgc *ctx, const uint64_t *pkgids, uint16_t count) {
  // The directory goes with the rows: in the read-only home when the rows
  // are deleted there, never another home's package of the same id.
  const char *alt = dbgpmReadOnlyHome(ctx);
  for (uint16_t i = 0; i < count; ++i) {
    char pkgdir[DBGPM_SUBDIR_SIZE] = "";
    dbgpmGetSubDirs(ctx, 2, pkgids[i], pkgdir);
    pathinfo pi;
    ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGPM_SVC_INCPKG, 1, pkgdir, nullptr, nullptr, nullptr,
                                                  nullptr, alt));
    ok(ctx, dbgrfrd_remove_directory(ctx, &pi, DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK));
  }
}

void dbgpmDeletePkgCascade(dbgc *ctx, const uint64_t *pkgids, uint16_t count) {
  // Ends here for an empty batch, before a delete with an empty id list could be built.
  if (!count) return;
  dbgpmDeletePkgDir(ctx, pkgids, count);
  // The package row goes last: a package whose other rows survive a crash
  // is still found (and still marked) by the next cleanup.
  static const uint32_t order[] = {DBGPM_RID_PKGFILE, DBGPM_RID_PKGINC, DBGPM_RID_PKGHIST, DBGPM_RID_PKG};
  for (uint32_t rid : order) dbgpmDeleteAny(ctx, rid, pkgids, count);
}

// Changes one bit in the row buffer, so the other columns are written back as they were read.
uint32_t dbgpmSetPurgedCb(dbgc *, dbgripitcx *itcx, void *, uint32_t) {
  auto *r = static_cast<dbgpm_pkgrec *>(itcx->buf);
  r->flags |= kPurgedFlag;
  return DBGRIP_CB_PERFORM;
}

void dbgpmSetPurged(dbgc *ctx, const uint64_t *pkgids, uint16_t count) {
  if (!count) return;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id in :1 and flags ~= :2");
  // The list bind points at the caller's array, and count tells how many ids are in it.
  dbgrmevec vec{count, DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(pkgids)};
  uint32_t bit = kPurgedFlag;
  dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 1);
  dbgrippred_add_bind(ctx, &pred, &bit, 4, DBGRM_T_UB4, 2);
  alignas(8) dbgpm_pkgrec work;
  memset(&work, 0, sizeof work);
  dbgpmi::rows_written(DBGPM_RID_PKG);
  ok(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGPM_RID_PKG, &work, &pred, dbgpmSetPurgedCb, nullptr));
}

// Deletes marked packages whoever marked them, also those left over from an earlier run. With
// onebatch set the scan ends after the first full batch; otherwise it goes on to the last row.
void dbgpmCleanupPurgedPackages(dbgc *ctx, uint32_t onebatch) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "flags &= :1");
  uint32_t bit = kPurgedFlag;
  dbgrippred_add_bind(ctx, &pred, &bit, 4, DBGRM_T_UB4, 1);
  uint64_t ids[kBatch];
  uint16_t n = 0;
  bool done = false;
  dbgpm_pkgrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_PKG, &pred, &rec, [&] {
    ids[n++] = rec.package_id;
    if (n < kBatch) return false;
    dbgpmDeletePkgCascade(ctx, ids, n);
    n = 0;
    done = onebatch != 0;
    // True ends the scan. n is 0 by then, so the call after the loop has nothing left to do.
    return done;
  });
  if (n) dbgpmDeletePkgCascade(ctx, ids, n);
}

int dbgpmPurgeSvcCb(dbgc *ctx, dbgrup_purge_ctx *pc) {
  dbgpm_confrec conf;
  // dbgpmGetConfig seeds missing parameters itself, so a failure here means that the row is absent
  // even after seeding.
  if (!dbgpmGetConfig(ctx, kPurgeEnabled, &conf)) dbgc_ierr(ctx, "dbgpmPurgeSvcCb_1", 1, uint64_t(kPurgeEnabled));
  // With purging turned off nothing is marked and packages marked earlier stay too.
  if (conf.value == 0) return 1;
  ldidate cutoff;
  ok(ctx, dbgrupgxa_get_expage(ctx, pc, &cutoff));
  uint32_t automatic = pc ? pc->automatic : 0;

  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id > 0");
  // The loop below relies on this order: the rows of a package stand together, the highest
  // sequence first.
  pred.obyopt[0] = -1;
  pred.obycnt = 2;
  pred.obylst[0] = "PACKAGE_ID";
  pred.obylst[1] = "SEQUENCE";
  uint64_t ids[kBatch];
  uint16_t n = 0;
  uint64_t last = 0;
  bool seen = false;
  dbgpm_pkghistrec h;
  dbgrip_each_row(ctx, DBGPM_RID_PKGHIST, &pred, &h, [&] {
    // Only the highest sequence of a package decides.
    if (seen && h.package_id == last) return false;
    seen = true;
    last = h.package_id;
    // The package is noted in last before this test, so a newer sequence that is not uploaded
    // protects it. With sequence 2 in another status and sequence 1 uploaded, sequence 2 decides
    // and 1 is skipped.
    if (h.status != kUploaded) return false;
    ldidate up;
    static_assert(sizeof up == sizeof h.upload_time.val);
    memcpy(&up, h.upload_time.val, sizeof up);
    int32_t order = 0;
    if (int32_t rc = LdiDateCompare(&cutoff, &up, &order))
      dbgc_ierr(ctx, "dbgpmPurgeSvcCb_1", 1, uint64_t(int64_t(rc)));
    // An upload at exactly the cutoff gives order 0 and is kept.
    if (order <= 0) return false;
    ids[n++] = h.package_id;
    if (n < kBatch) return false;
    dbgpmSetPurged(ctx, ids, n);
    n = 0;
    // An automatic purge stops after one full batch, as the cleanup below does; any other run
    // takes all the rows.
    return automatic != 0;
  });
  if (n) dbgpmSetPurged(ctx, ids, n);
  dbgpmCleanupPurgedPackages(ctx, automatic);
  return 1;
}

// Deletes at once, with no regard to PURGE_ENABLED, upload status or the purged mark. Errors
// raised inside, such as for id 0 or an unknown package, are caught and come back as 0.
int dbgpDeletePackage(dbgc *ctx, uint64_t pkgid) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    if (!pkgid) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
    dbgpm_pkgrec rec;
    dbgpmVerifyPkgFetchErr(ctx, pkgid, &rec, nullptr);
    dbgpmDeletePkgCascade(ctx, &pkgid, 1);
  });
  return err ? 0 : 1;
}

}  // extern "C"
