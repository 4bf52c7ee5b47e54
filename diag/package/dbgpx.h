// Packaging exports: the one routine that writes a relation's rows as an
// export file into a package sequence and records it as a package file,
// and the export callbacks of the finalization table. Each raises.
#ifndef QUILL_DIAG_PACKAGE_DBGPX_H
#define QUILL_DIAG_PACKAGE_DBGPX_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgpcefctx;
struct dbgrippred;
struct fileloc;

int dbgpxExportMetadata(dbgc *ctx, dbgpcefctx *cef, uint32_t rid, dbgrippred *pred);
int dbgpxAddExpBfileToPkg(dbgc *ctx, const fileloc *fl, uint64_t pkgid);
int dbgpxExportPackage(dbgc *ctx, dbgpcefctx *cef, uint32_t rid);
int dbgpxExportZmwConfig(dbgc *ctx, dbgpcefctx *cef);
int dbgpxExportZmwPkg(dbgc *ctx, dbgpcefctx *cef);
int dbgpxExportZmwPkgIncident(dbgc *ctx, dbgpcefctx *cef);
int dbgpxExportZmwPkgFile(dbgc *ctx, dbgpcefctx *cef);
int dbgpxExportZmwPkgHist(dbgc *ctx, dbgpcefctx *cef);
int dbgpxExportZmwFileMd(dbgc *ctx, dbgpcefctx *cef);
int dbgpxExportZmwFileCopyLog(dbgc *ctx, dbgpcefctx *cef);
int dbgpxExportHmSchema(dbgc *ctx, dbgpcefctx *cef);
// Between CollectExports and SyncExports or DropExports, an export for
// cef is written unsynced and remembered: SyncExports brings every such
// file to disk, each once, then their directory, before the sequence is
// relied on; DropExports forgets them (a finalization that failed).
// Outside, each export is synced as it is written. Inside a packaging
// operation SyncExports hands the files to the operation instead, which
// syncs them (FlushDeferred) with its published directories before its
// rows commit, also when it fails.
void dbgpxCollectExports(dbgc *ctx, const dbgpcefctx *cef);
void dbgpxSyncExports(dbgc *ctx, const dbgpcefctx *cef);
void dbgpxDropExports(dbgc *ctx);
void dbgpxFlushDeferred(dbgc *ctx);
// The deferred exports of ctx: how many, whether each is a regular file on
// the file system of device dev (reached without following a link), and
// forgetting them once a sync of that whole file system brought them to disk.
uint32_t dbgpxDeferredCount(dbgc *ctx);
int dbgpxDeferredOnDev(dbgc *ctx, uint64_t dev);
void dbgpxForgetDeferred(dbgc *ctx);

// Test seam: when set, told of every export made (relation, predicate or
// null, rows written) before its file is recorded.
extern void (*dbgpx_export_seam)(dbgc *ctx, uint32_t rid, dbgrippred *pred, uint32_t rows);

}  // extern "C"

#endif
