// Packaging archiver: the physical size of a package, from its package
// file rows and their metadata.
#include "diag/package/dbgpa.h"

#include <cstring>

#include "diag/package/dbgpai.h"
#include "diag/package/dbgpm.h"
#include "kernel/kgapi.h"

using namespace dbgpai;

extern "C" {

// Adds up the file sizes of one package by visiting its file rows, reading each file's metadata
// and keeping the files that pass the include check. With a count of zero the sum goes to *sizes;
// otherwise each size is added to the entry of its incident, so the caller sets the starting
// values, and the return value is 0.
uint32_t dbgpaGetPhysicalPackageSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, const uint64_t *iids,
                                     uint64_t *sizes, uint16_t count, uint32_t *lastseq) {
  if (!sizes || (count && !iids)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaGetPhysicalPackageSize_1", 0);
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, pkgid, &pkg))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaGetPhysicalPackageSize_2", 1, KGE_NUM(pkgid));
  if (lastseq) *lastseq = pkg.last_sequence;
  // A package with no sequence yet has no history to match, so hist stays zeroed.
  if (pkg.last_sequence == 0) mode = 0;
  dbgpm_pkghistrec hist;
  memset(&hist, 0, sizeof hist);
  if (mode && (!dbgpmReadPkgHistLst(ctx, pkgid, &hist) || hist.sequence != pkg.last_sequence))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaGetPhysicalPackageSize_3", 1, KGE_NUM(pkgid));
  uint64_t total = 0;
  each_pkgfile(ctx, pkgid, [&](const dbgpm_pkgfilerec &pf) {
    alignas(8) dbgpm_filemdrec md;
    if (!dbgpmReadFileMetadata(ctx, pf.file_id, &md)) return;
    int slot = -1;
    if (count) {
      // Only an incident's own files count toward its size.
      if (md.source != 1) return;
      // The first match wins: with ids {7, 7}, only sizes[0] grows.
      for (uint16_t i = 0; i < count && slot < 0; ++i)
        if (iids[i] == md.incident_id) slot = i;
      if (slot < 0) return;
    }
    if (!dbgpmCheckInclude(ctx, pkgid, mode, &hist, &pf, &md)) return;
    uint64_t size = 0;
    uint32_t found = 0;
    dbgpmGetFileSize(ctx, &md, &size, &found);
    if (slot >= 0)
      sizes[slot] += size;
    else
      total += size;
  });
  if (!count) *sizes = total;
  // Only the low 32 bits are returned; *sizes keeps all 64.
  return uint32_t(total);
}

}  // extern "C"
