// Internal to the archiver's files (diag/package/dbgpa*.cpp): running a
// child program, the zip failures, the package file rows of a package and
// a path's physical form. The public interface stays diag/package/dbgpa.h.
#ifndef QUILL_DIAG_PACKAGE_DBGPAI_H
#define QUILL_DIAG_PACKAGE_DBGPAI_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"

namespace dbgpai {

using dbgcfr::gp;

// How a child runs: its directory, standard output, a descriptor it
// inherits, and a file-size limit (0 none).
struct SpawnOpts {
  const char *cwd = nullptr;
  int outfd = -1;
  int keepfd = -1;
  // A descriptor whose lock the child holds for as long as it runs.
  int lockfd = -1;
  uint64_t fsize = 0;
  bool nostdin = false;
  // Work the parent does while the child runs; the child is waited for
  // before its failure is raised.
  const std::function<void()> *during = nullptr;
};

// Runs argv in a child: the raw wait status. Everything the child needs
// is prepared before fork.
int spawn(dbgc *ctx, const char *const *argv, const SpawnOpts &o);

[[noreturn]] void raise_zip(dbgc *ctx, int32_t err, int arg, int status);

// One zip run in dir, with work done while it runs; its failure decoded.
void zip_run(dbgc *ctx, const std::vector<const char *> &argv, const char *dir,
             const std::function<void()> *during = nullptr);

// Every package file row of a package: fn(row).
template <class F>
void each_pkgfile(dbgc *ctx, uint64_t pkgid, F &&fn) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1");
  pred.althome = dbgpmReadOnlyHome(ctx);
  dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_SEQ, 1);
  dbgpm_pkgfilerec rec;
  std::vector<dbgpm_pkgfilerec> rows;
  dbgrip_each_row(ctx, DBGPM_RID_PKGFILE, &pred, &rec, [&] {
    rows.push_back(rec);
    return false;
  });
  for (auto &r : rows) fn(r);
}

// The physical form of a path.
inline std::string phys(dbgc *ctx, const pathinfo *pi) {
  char buf[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, pi, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  return buf;
}

}  // namespace dbgpai

#endif
