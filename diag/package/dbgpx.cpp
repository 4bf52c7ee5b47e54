// Packaging exports: relation rows written as export files into a
// package sequence's export directory and recorded as package files.
#include "diag/package/dbgpx.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgruapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;
using dbgcfr::ok;

// The package's file ids, from its ZMW_PACKAGE_FILE rows.
std::vector<uint64_t> package_file_ids(dbgc *ctx, uint64_t pkgid) {
  std::vector<uint64_t> ids;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1");
  if (const char *ro = dbgpmReadOnlyHome(ctx)) pred.althome = ro;
  dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_SEQ, 1);
  alignas(8) dbgpm_pkgfilerec rec;
  dbgrip_each_row(ctx, DBGPM_RID_PKGFILE, &pred, &rec, [&] {
    ids.push_back(rec.file_id);
    return false;
  });
  return ids;
}

// Rows of rid whose file is one of the package's: "file_id in :1". A
// package without files matches no row (file ids start at 1).
void export_package_files(dbgc *ctx, dbgpcefctx *cef, uint32_t rid) {
  std::vector<uint64_t> ids = package_file_ids(ctx, cef->pkgid);
  if (ids.size() > 0xffff) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpxExportFiles_1", 1, KGE_NUM(ids.size()));
  uint64_t none = 0;
  dbgrmevec vec{uint16_t(ids.size()), DBGRM_T_SEQ, 0, 0, ids.data()};
  dbgrippred pred;
  if (ids.empty()) {
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "file_id = :1");
    dbgrippred_add_bind(ctx, &pred, &none, 8, DBGRM_T_SEQ, 1);
  } else {
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "file_id in :1");
    dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 1);
  }
  if (const char *ro = dbgpmReadOnlyHome(ctx)) pred.althome = ro;
  dbgpxExportMetadata(ctx, cef, rid, &pred);
}

// The exports written for the finalization under way, not yet synced.
struct Pending {
  dbgc *ctx;
  const dbgpcefctx *cef;
  fileloc *locs;
  uint32_t count, cap;
};
thread_local Pending t_pending{nullptr, nullptr, nullptr, 0, 0};

// Exports of finalizations done in the operation under way, handed over
// unsynced: the operation syncs them (dbgpxFlushDeferred) before its rows
// commit, with its published directories.
struct Deferred {
  dbgc *ctx;
  fileloc *locs;
  uint32_t count, cap;
};
thread_local Deferred t_deferred{nullptr, nullptr, 0, 0};

bool collecting(dbgc *ctx, const dbgpcefctx *cef) { return t_pending.ctx == ctx && t_pending.cef == cef; }

void grow(dbgc *ctx, fileloc **locs, uint32_t count, uint32_t *cap, uint32_t need) {
  if (need <= *cap) return;
  uint32_t n = *cap ? *cap * 2 : 32;
  while (n < need) n *= 2;
  auto *fresh = static_cast<fileloc *>(kghalf(gp(ctx), ctx->heap, sizeof(fileloc) * n, 0, 0, "pending exports"));
  if (count) memcpy(fresh, *locs, sizeof(fileloc) * count);
  if (*locs) kghfrf(gp(ctx), ctx->heap, *locs, "pending exports");
  *locs = fresh;
  *cap = n;
}

void remember(dbgc *ctx, const fileloc *fl) {
  // A second pass writes the same name again: one sync serves both.
  for (uint32_t i = 0; i < t_pending.count; ++i)
    if (!memcmp(&t_pending.locs[i], fl, sizeof *fl)) return;
  grow(ctx, &t_pending.locs, t_pending.count, &t_pending.cap, t_pending.count + 1);
  t_pending.locs[t_pending.count++] = *fl;
}

}  // namespace

extern "C" {

void dbgpxCollectExports(dbgc *ctx, const dbgpcefctx *cef) {
  dbgpxDropExports(ctx);
  t_pending.ctx = ctx;
  t_pending.cef = cef;
}

void dbgpxDropExports(dbgc *) {
  if (t_pending.locs) kghfrf(gp(t_pending.ctx), t_pending.ctx->heap, t_pending.locs, "pending exports");
  t_pending = Pending{nullptr, nullptr, nullptr, 0, 0};
}

void dbgpxSyncExports(dbgc *ctx, const dbgpcefctx *cef) {
  if (!collecting(ctx, cef)) return;
  int err = dbgc_protect(ctx, [&] {
    if (!t_pending.count) return;
    // Every export lies in the sequence's export directory: its entry is
    // synced once, with the last file or with the operation's other
    // published files.
    char last[DBGPM_PATH_SIZE + 80];
    ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &t_pending.locs[t_pending.count - 1], last, sizeof last,
                                               DBGRF_FORM_PHYS, 0, 0));
    bool later = dbgpmPublishDirLater(ctx, last);
    // Inside an operation they need only be on disk before its rows
    // commit: a generation syncs them while zip runs.
    if (later && (!t_deferred.ctx || t_deferred.ctx == ctx)) {
      t_deferred.ctx = ctx;
      grow(ctx, &t_deferred.locs, t_deferred.count, &t_deferred.cap, t_deferred.count + t_pending.count);
      memcpy(t_deferred.locs + t_deferred.count, t_pending.locs, sizeof(fileloc) * t_pending.count);
      t_deferred.count += t_pending.count;
      return;
    }
    for (uint32_t i = 0; i < t_pending.count; ++i)
      ok(ctx, dbgrfsyfl_sync_fileloc(ctx, &t_pending.locs[i], !later && i + 1 == t_pending.count, 0));
  });
  dbgpxDropExports(ctx);
  if (err) kgerse(gp(ctx));
}

void dbgpxFlushDeferred(dbgc *ctx) {
  if (t_deferred.ctx != ctx) return;
  Deferred d = t_deferred;
  t_deferred = Deferred{nullptr, nullptr, 0, 0};
  // Every file is tried; the first failure is raised.
  int first = 0;
  for (uint32_t i = 0; i < d.count; ++i) {
    int32_t top = kgetop(gp(ctx));
    if (dbgc_protect(ctx, [&] { ok(ctx, dbgrfsyfl_sync_fileloc(ctx, &d.locs[i], 0, 0)); }) && first++)
      kge::drop_to(gp(ctx), top);
  }
  if (d.locs) kghfrf(gp(ctx), ctx->heap, d.locs, "pending exports");
  if (first) kgerse(gp(ctx));
}

uint32_t dbgpxDeferredCount(dbgc *ctx) { return t_deferred.ctx == ctx ? t_deferred.count : 0; }

int dbgpxDeferredOnDev(dbgc *ctx, uint64_t dev) {
  if (t_deferred.ctx != ctx) return 1;
  for (uint32_t i = 0; i < t_deferred.count; ++i) {
    char path[DBGPM_PATH_SIZE + 80];
    struct stat st;
    int32_t top = kgetop(gp(ctx));
    int err = dbgc_protect(ctx, [&] {
      ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &t_deferred.locs[i], path, sizeof path, DBGRF_FORM_PHYS, 0, 0));
    });
    // A name that cannot be rendered is left to the sync of each file.
    if (err) {
      kge::drop_to(gp(ctx), top);
      return 0;
    }
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_dev) != dev)
      return 0;
  }
  return 1;
}

void dbgpxForgetDeferred(dbgc *ctx) {
  if (t_deferred.ctx != ctx) return;
  if (t_deferred.locs) kghfrf(gp(ctx), ctx->heap, t_deferred.locs, "pending exports");
  t_deferred = Deferred{nullptr, nullptr, 0, 0};
}

void (*dbgpx_export_seam)(dbgc *ctx, uint32_t rid, dbgrippred *pred, uint32_t rows) = nullptr;

int dbgpxAddExpBfileToPkg(dbgc *ctx, const fileloc *fl, uint64_t pkgid) {
  char text[DBGPM_PATH_SIZE + 80], rel[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, text, sizeof text, DBGRF_FORM_PHYS, 0, 0));
  dbgpmConvertPathToRelAlt(ctx, text, rel, 1);
  alignas(8) dbgpm_filemdrec md;
  dbgpmInitFileMetadata(ctx, &md);
  fileloc loc;
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, rel, 0, &loc));
  memcpy(md.bfile, &loc, sizeof loc);
  md.flags |= 0x2;
  dbgpmRecordPkgFile(ctx, pkgid, &md, 0);
  return 1;
}

int dbgpxExportMetadata(dbgc *ctx, dbgpcefctx *cef, uint32_t rid, dbgrippred *pred) {
  const dbgripri *ri = dbgrip_rinfo_rid(ctx, rid);
  if (!ri || !ri->rname) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpxExportMetadata_1", 1, KGE_NUM(rid));
  dbgrippred all;
  dbgrippredi_init_pred_2(&all, DBGRIP_NOPRED, nullptr);
  dbgreexst *st = nullptr;
  uint32_t rows = 0;
  fileloc out;
  memset(&out, 0, sizeof out);
  bool defer = collecting(ctx, cef);
  ok(ctx, dbgre_exp(ctx, &st, ri->rname, pred ? pred : &all, cef->dest, nullptr, 1,
                    DBGREE_F_BEGIN | DBGREE_F_ROWS | DBGREE_F_END | (defer ? uint32_t(DBGREE_F_NOSYNC) : 0u), &rows, &out));
  if (defer) remember(ctx, &out);
  if (dbgpx_export_seam) dbgpx_export_seam(ctx, rid, pred, rows);
  return dbgpxAddExpBfileToPkg(ctx, &out, cef->pkgid);
}

int dbgpxExportPackage(dbgc *ctx, dbgpcefctx *cef, uint32_t rid) {
  uint64_t pkgid = cef->pkgid;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1");
  if (const char *ro = dbgpmReadOnlyHome(ctx)) pred.althome = ro;
  dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_UB8, 1);
  return dbgpxExportMetadata(ctx, cef, rid, &pred);
}

int dbgpxExportZmwConfig(dbgc *ctx, dbgpcefctx *cef) { return dbgpxExportMetadata(ctx, cef, DBGPM_RID_CONF, nullptr); }
int dbgpxExportZmwPkg(dbgc *ctx, dbgpcefctx *cef) { return dbgpxExportPackage(ctx, cef, DBGPM_RID_PKG); }
int dbgpxExportZmwPkgIncident(dbgc *ctx, dbgpcefctx *cef) { return dbgpxExportPackage(ctx, cef, DBGPM_RID_PKGINC); }
int dbgpxExportZmwPkgFile(dbgc *ctx, dbgpcefctx *cef) { return dbgpxExportPackage(ctx, cef, DBGPM_RID_PKGFILE); }
int dbgpxExportZmwPkgHist(dbgc *ctx, dbgpcefctx *cef) { return dbgpxExportPackage(ctx, cef, DBGPM_RID_PKGHIST); }

// Only the package's own files: the whole relation would hand every other
// package's paths and copy targets to whoever receives this one.
int dbgpxExportZmwFileMd(dbgc *ctx, dbgpcefctx *cef) {
  export_package_files(ctx, cef, DBGPM_RID_FILEMD);
  return 1;
}
int dbgpxExportZmwFileCopyLog(dbgc *ctx, dbgpcefctx *cef) {
  export_package_files(ctx, cef, DBGPM_RID_COPYLOG);
  return 1;
}

int dbgpxExportHmSchema(dbgc *ctx, dbgpcefctx *cef) {
  for (uint32_t rid = 26; rid <= 31; ++rid) dbgpxExportMetadata(ctx, cef, rid, nullptr);
  return 1;
}

}  // extern "C"
